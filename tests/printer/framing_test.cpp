/*
 * Pins down the building blocks of the printer stream, apart from any page or job: the command
 * checksum, the big-endian chunk and item layouts, and the order and size limit of the error text.
 * The other stream tests rely on these same layouts in their expected bytes.
 */
#include "printer/framing.h"

#include <gtest/gtest.h>

#include "channel_capture.h"

namespace {

using Bytes = std::vector<uint8_t>;

TEST(CommandChecksum, ExamplesAndEmptyRun) {
    const uint8_t a[] = {0x0B, 0x04, 0x32};
    const uint8_t b[] = {0x0B, 0x04, 0x16};
    const uint8_t c[] = {0x0B, 0x05, 0x31, 0x80};
    const uint8_t zeroSum[] = {0x80, 0x80};
    // The checksum brings the byte sum to zero modulo 256: 0x0B + 0x04 + 0x32 = 0x41, and 0x41 +
    // 0xBF = 0x100.
    EXPECT_EQ(CommandChecksum(a, 3), 0xBF);
    EXPECT_EQ(CommandChecksum(b, 3), 0xDB);
    EXPECT_EQ(CommandChecksum(c, 4), 0x3F);
    EXPECT_EQ(CommandChecksum(zeroSum, 2), 0x00);
    EXPECT_EQ(CommandChecksum(a, 0), 0);
    EXPECT_EQ(CommandChecksum(a, -1), 0);
}

TEST(StreamChunk, HeaderAndItemLayout) {
    // The total of 52 is the 16-byte header plus three 12-byte items, whose 36 bytes appear again
    // as 00 24. With no items that field is zero, even when the total says a payload follows.
    auto three = StreamChunk(52, 0, 3);
    EXPECT_EQ(Bytes(three.begin(), three.end()),
              (Bytes{0, 0, 0, 0x34, 0, 0, 0, 0, 0, 0, 0, 3, 0x00, 0x24, 0x5A, 0x5A}));
    auto raw = StreamChunk(88, 17, 0);
    EXPECT_EQ(Bytes(raw.begin(), raw.end()),
              (Bytes{0, 0, 0, 0x58, 0, 0, 0, 0x11, 0, 0, 0, 0, 0, 0, 0x5A, 0x5A}));
    auto paper = StreamItem(0x0003, 9);
    EXPECT_EQ(Bytes(paper.begin(), paper.end()),
              (Bytes{0, 0, 0, 0x0C, 0x00, 0x03, 0x01, 0x00, 0, 0, 0, 9}));
    auto density = StreamItem(0xFF00, 2);
    EXPECT_EQ(Bytes(density.begin(), density.end()),
              (Bytes{0, 0, 0, 0x0C, 0xFF, 0x00, 0x01, 0x00, 0, 0, 0, 2}));
}

TEST(SendOrRecord, FailurePutsNewestMessageFirst) {
    LimitedChannel channel(0);
    const uint8_t cmd[] = {0x0B, 0x05, 0x15, 0x02, 0xD9};
    EXPECT_EQ(Out().channel.Insert00(), 0);
    EXPECT_EQ(SendOrRecord(Out().channel, "Prnt_StartDoc", "cmdDensity", cmd, 1), 0);
    EXPECT_STREQ(Out().channel.ErrorText.Text(),
                 "Prnt_StartDoc() :: send cmdDensity Fail 0 ==  \n"
                 "Insert00() :: Send 00 00 to file Fail0 ==  \n");
}

TEST(ErrorText, KeepsTheNewest1023Characters) {
    ErrorRecord record;
    std::string old(1000, 'o');
    record.Prepend(old.c_str());
    record.Prepend(std::string(100, 'n').c_str());
    std::string text = record.Text();
    // 1100 characters are cut to 1023 from the old end, so 923 of the older 1000 remain.
    ASSERT_EQ(text.size(), 1023u);
    EXPECT_EQ(text.substr(0, 100), std::string(100, 'n'));
    EXPECT_EQ(text.substr(100), std::string(923, 'o'));
}

}  // namespace
