/*
 * Checks the job prologue that Prnt_StartDoc writes for platforms C, Z and M, and its errors when
 * a send fails. The fixture fixes the time, host name and job parameters, so the expected bytes
 * can be written out by hand. A capture copies the clock when it opens, which is why the clock is
 * set in SetUp, before a test makes its capture. The model name may be changed later, because
 * SetModelName also updates the live stream.
 */
#include <gtest/gtest.h>

#include <string>

#include "channel_capture.h"
#include "printer/host_clock.h"
#include "printer/stream.h"

namespace {

using Bytes = std::vector<uint8_t>;

// FixedHost takes no arguments, so a test changes the host name through this variable, and SetUp
// restores it.
std::string hostForTest = "printhost";

// 7 March 2026, 09:05:30.
std::tm FixedTime() {
    // tm counts years from 1900 and months from zero, so 2 is March; the stream carries 2026 and
    // 3.
    std::tm t{};
    t.tm_year = 2026 - 1900;
    t.tm_mon = 2;
    t.tm_mday = 7;
    t.tm_hour = 9;
    t.tm_min = 5;
    t.tm_sec = 30;
    return t;
}
std::string FixedHost() {
    return hostForTest;
}

class StartDocTest : public ::testing::Test {
  protected:
    void SetUp() override {
        SetHostClock({FixedTime, FixedHost});
        hostForTest = "printhost";
        doc.jobId = 42;
        doc.duplexBits = 0x20;
        doc.platformBits = 0x10;
        doc.density = 2;
        doc.fineMode = 1;
    }
    // The clock setting outlives the test, so other tests in the process would otherwise keep the
    // fixed time.
    void TearDown() override { SetHostClock(SystemHostClock()); }
    static Bytes Of(const std::string& s) { return Bytes(s.begin(), s.end()); }
    static void Append(Bytes& b, const Bytes& more) { b.insert(b.end(), more.begin(), more.end()); }
    DocParams doc;
};

TEST_F(StartDocTest, PlatformCPrologue) {
    ChannelCapture capture;
    ASSERT_EQ(Prnt_StartDoc(Out(), doc, PLATFORM_C), 1);
    Bytes expected = {0x1B, 0xFF, 0x2D, 0x31, 0x32, 0x33, 0x34, 0x35, 0x58, 0x0B, 0x04, 0x16, 0xDB};
    Append(expected, Of("\x1b%-12345X@PJL\r\n@PJL EOJ\r\n\x1b%-12345X\r\n"));
    Append(expected, Of("versions=3.1.2.1"));
    Append(expected, {0, 0});
    Append(expected, Of("\x1b%-12345X@PJL\r\n@PJL ENTER LANGUAGE=PL\r\n"));
    // 2A is job 42, and 30 combines the duplex bits 0x20 with the platform bits 0x10.
    Append(expected, {0, 0, 0x0B, 0x06, 0x11, 0x2A, 0x30, 0x84, 0, 0});
    Append(expected, {0x0B, 0x05, 0x19, 0x00, 0xD7, 0, 0});
    Append(expected, {0x0B, 0x05, 0x15, 0x02, 0xD9});
    // The date is the year 2026 = 0x07EA with its low byte first, then month 3 and day 7.
    Append(expected, {0x0B, 0x08, 0x1F, 0xEA, 0x07, 0x03, 0x07, 0xD3});
    Bytes got = capture.Take();
    EXPECT_EQ(got.size(), 136u);
    EXPECT_EQ(got, expected);
}

TEST_F(StartDocTest, PlatformZPrologueByModel) {
    struct Case {
        const char* model;
        size_t lengthWithoutHost;
        bool versionLine;
        uint8_t tonerLength;
    };
    const Case cases[] = {{"Velquin RZ41 Series", 113, false, 0},
                          {"Velquin RZ10 Series", 175, true, 36},
                          {"Velquin RZ20-RZ30 Series", 153, false, 40}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.model);
        ChannelCapture capture;
        SetModelName(c.model);
        ASSERT_EQ(Prnt_StartDoc(Out(), doc, PLATFORM_Z), 1);
        Bytes got = capture.Take();
        // The base length is 113. RZ10 adds the 26-byte version line and a 36-byte toner command,
        // 175 in all; RZ20-RZ30 adds only its 40-byte toner command, 153.
        EXPECT_EQ(got.size(), c.lengthWithoutHost + hostForTest.size());

        Bytes expected = Of("\x1b%-12345X@PJL\r\n");
        if (c.versionLine) Append(expected, Of("@PJL LANGUAGEVERSION=1.0\r\n"));
        // The job time puts minutes before hours, then day, month and year, so 09:05 reads 05:09.
        // The seconds are not sent.
        Append(expected, Of("@PJL JOBTIME=05:09:07:03:2026\r\n@PJL JOBOWNER=printhost\r\n"));
        Append(expected, Of("@PJL ENTER LANGUAGE=PL\r\n"));
        Append(expected, {0, 0, 0x0B, 0x05, 0x1F, 0x01, 0xD0, 0, 0});
        // Unlike on platform C, the option bits come before the job number, which takes four bytes
        // here.
        Append(expected, {0x0B, 0x09, 0x11, 0x30, 0x2A, 0x00, 0x00, 0x00, 0x81, 0, 0});
        Append(expected, {0x0B, 0x05, 0x15, 0x02, 0xD9, 0, 0});
        ASSERT_GE(got.size(), expected.size());
        EXPECT_EQ(Bytes(got.begin(), got.begin() + expected.size()), expected);
        if (c.tonerLength) {
            // The toner command ends the prologue, whole and with a checksum that closes it.
            Bytes tail(got.end() - c.tonerLength, got.end());
            EXPECT_EQ(tail[0], 0x0B);
            EXPECT_EQ(tail[1], c.tonerLength);
            EXPECT_EQ(tail[2], 0x1E);
            uint8_t sum = 0;
            for (uint8_t b : tail) sum = uint8_t(sum + b);
            EXPECT_EQ(sum, 0);
            EXPECT_EQ(tail.back(), c.tonerLength == 36 ? 0xC8 : 0x59);
            EXPECT_EQ(tail[c.tonerLength == 36 ? 32 : 31], 0x20);
            EXPECT_EQ(tail[c.tonerLength == 36 ? 33 : 32], c.tonerLength == 36 ? 0x0A : 0x08);
        }
    }
}

TEST_F(StartDocTest, HostNameIsCutAndCleaned) {
    hostForTest = "bad\r\nname-" + std::string(40, 'x');
    ChannelCapture capture;
    SetModelName("Velquin RZ41 Series");
    ASSERT_EQ(Prnt_StartDoc(Out(), doc, PLATFORM_Z), 1);
    // The temporary from Take() lives until the end of this declaration, long enough for the
    // string to copy its bytes.
    std::string text(reinterpret_cast<const char*>(capture.Take().data()), 113 + 31);
    // At most 31 characters of the host name are kept, counted after the line breaks are removed:
    // 8 of "badname-" and 23 of x. A line break left inside would end the PJL line early.
    std::string owner = "@PJL JOBOWNER=badname-" + std::string(23, 'x') + "\r\n";
    EXPECT_NE(text.find(owner), std::string::npos) << text;
}

TEST_F(StartDocTest, PlatformMPrologue) {
    ChannelCapture capture;
    ASSERT_EQ(Prnt_StartDoc(Out(), doc, PLATFORM_M), 1);
    Bytes got = capture.Take();
    // 9 + 4 bytes of opening text, a chunk of 88 and a chunk of 52.
    ASSERT_EQ(got.size(), 153u);
    EXPECT_EQ(Bytes(got.begin(), got.begin() + 13), Of("\x1b%-12345XJZJZ"));
    EXPECT_EQ(Bytes(got.begin() + 13, got.begin() + 29),
              (Bytes{0, 0, 0, 0x58, 0, 0, 0, 0x11, 0, 0, 0, 0, 0, 0, 0x5A, 0x5A}));
    EXPECT_EQ(Bytes(got.begin() + 29, got.begin() + 35), (Bytes{0, 0, 0, 0x51, 0, 0x73}));
    EXPECT_EQ(Bytes(got.begin() + 93, got.begin() + 101),
              (Bytes{0x01, 0x5E, 0x01, 0x90, 0x00, 0x64, 0x00, 0x64}));
    // The second chunk starts at 13 + 88 = 101 and holds three 12-byte items, numbered 0 to 2,
    // with the values 0, 0 and 1.
    EXPECT_EQ(Bytes(got.begin() + 101, got.end()),
              (Bytes{0, 0,    0, 0x34, 0, 0, 0, 0,    0, 0, 0, 3, 0, 0x24, 0x5A, 0x5A, 0, 0,
                     0, 0x0C, 0, 0,    1, 0, 0, 0,    0, 0, 0, 0, 0, 0x0C, 0,    1,    1, 0,
                     0, 0,    0, 0,    0, 0, 0, 0x0C, 0, 2, 1, 0, 0, 0,    0,    1}));
}

TEST_F(StartDocTest, NoDialectWritesNothing) {
    ChannelCapture capture;
    EXPECT_EQ(Prnt_StartDoc(Out(), doc, 0), 0);
    EXPECT_EQ(Prnt_StartDoc(Out(), doc, 4), 0);
    EXPECT_TRUE(capture.Take().empty());
    // An unknown platform is reported by the return value alone; the error text stays empty.
    EXPECT_STREQ(Out().channel.ErrorText.Text(), "");
}

TEST_F(StartDocTest, FailedSendsNameTheirCommand) {
    struct Case {
        int32_t platform;
        const char* model;
        size_t room;
        const char* message;
    };
    // Rooms add up what goes out before the failing command. For RZ10 that is the 175 bytes and
    // the 9 of "printhost", less the 36 of the toner command. The platform M room ends after the
    // first 12-byte item, so the items are sent one by one.
    const Case cases[] = {
        {PLATFORM_C, "", 9 + 4 + 36, "Prnt_StartDoc() :: send fw Version Fail 0 ==  \n"},
        {PLATFORM_Z, "Velquin RZ41 Series", 0, "Prnt_StartDoc() :: send PJLheader Fail 0 ==  \n"},
        {PLATFORM_Z, "Velquin RZ10 Series", 175 + 9 - 36,
         "Prnt_StartDoc() :: send cmdTonerParamRZ10 Fail 0 ==  \n"},
        {PLATFORM_M, "", 9 + 4 + 88 + 16 + 12,
         "Prnt_StartDoc() :: send TOTAL_PAGE_PARAM Fail 0 ==  \n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        LimitedChannel channel(c.room);
        SetModelName(c.model);
        EXPECT_EQ(Prnt_StartDoc(Out(), doc, c.platform), 0);
        EXPECT_STREQ(Out().channel.ErrorText.Text(), c.message);
    }
}

TEST_F(StartDocTest, FailedSeparatorThenFailedDensity) {
    // Room for everything up to the separator before cmdDensity.
    LimitedChannel channel(136 - 8 - 5 - 2);
    // The room is 136 less the date (8), density (5) and separator (2) commands. The failed
    // separator does not stop the prologue; the density send after it does, and its newer message
    // comes first.
    EXPECT_EQ(Prnt_StartDoc(Out(), doc, PLATFORM_C), 0);
    EXPECT_STREQ(Out().channel.ErrorText.Text(),
                 "Prnt_StartDoc() :: send cmdDensity Fail 0 ==  \n"
                 "Insert00() :: Send 00 00 to file Fail0 ==  \n");
}

}  // namespace
