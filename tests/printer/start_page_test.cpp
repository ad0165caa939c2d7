/*
 * Checks the bytes Prnt_StartPage sends for a page on PLATFORM_C, PLATFORM_Z and PLATFORM_M, and
 * what it leaves in DotCount and ErrorText. The tests vary the page from LetterPage, put a
 * ChannelCapture or LimitedChannel in place before the call, and then compare the captured bytes
 * or the error text. Out() is shared between tests, so those that check DotCount first give it a
 * nonzero value.
 */
#include <gtest/gtest.h>

#include "channel_capture.h"
#include "printer/stream.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The fields not set here must get their values from PageParams itself; the zero bytes expected
// below depend on that.
PageParams LetterPage() {
    PageParams p;
    p.paperSize = 1;
    p.hResolution = 60;
    p.vResolution = 60;
    p.inputTray = 1;
    p.copies = 1;
    p.pageNumber = 1;
    return p;
}

// The caller must keep from + n within b, as the iterators are not checked.
Bytes Slice(const Bytes& b, size_t from, size_t n) {
    return Bytes(b.begin() + from, b.begin() + from + n);
}

TEST(StartPage, PlatformCHeader) {
    ChannelCapture capture;
    Out().DotCount = 99;
    ASSERT_EQ(Prnt_StartPage(Out(), LetterPage(), PLATFORM_C), 1);
    EXPECT_EQ(Out().DotCount, 0u);
    // Two zero bytes stand before, between and after the commands. Byte 1 of a command is its full
    // length and its last byte brings the sum to 0 modulo 256: 0x0B + 0x04 + 0x32 = 0x41, so 0xBF.
    EXPECT_EQ(
        capture.Take(),
        (Bytes{0,    0,    0x0B, 0x12, 0x12, 0x01, 0x00, 0x3C, 0x3C, 0x01, 0x00, 0x01, 0x00, 0x00,
               0x00, 0x00, 0x00, 0x01, 0x00, 0x55, 0,    0,    0x0B, 0x0C, 0x13, 0,    0,    0,
               0,    0,    0,    0,    0,    0xD6, 0,    0,    0x0B, 0x04, 0x32, 0xBF, 0,    0}));
}

TEST(StartPage, FeedFlagReachesOnlyPlatformC) {
    PageParams p = LetterPage();
    p.feedFlags = 0x40;
    p.paperSize = 6;
    p.extraFlags1 = 0x01;
    p.extraFlags2 = 0x02;
    {
        ChannelCapture capture;
        ASSERT_EQ(Prnt_StartPage(Out(), p, PLATFORM_C), 1);
        Bytes got = capture.Take();
        // 0x40, 0x01 and 0x02 share this one byte. The 2 skips the leading separator.
        EXPECT_EQ(got[2 + 8], 0x43);
    }
    // Cleared so that the next two blocks see feedFlags alone.
    p.extraFlags1 = p.extraFlags2 = 0;
    {
        ChannelCapture capture;
        ASSERT_EQ(Prnt_StartPage(Out(), p, PLATFORM_C), 1);
        Bytes got = capture.Take();
        EXPECT_EQ(got[2 + 8], 0x40);
        // The checksum follows the fields: paper size 6 adds 5 and the flag 0x40 to the 0xAB of
        // the plain page, giving 0xF0, and 0x100 - 0xF0 = 0x10.
        EXPECT_EQ(got[2 + 17], 0x10);
    }
    {
        ChannelCapture capture;
        ASSERT_EQ(Prnt_StartPage(Out(), p, PLATFORM_Z), 1);
        Bytes got = capture.Take();
        EXPECT_EQ(got.size(), 36u);
        EXPECT_EQ(got[2 + 8], 0x00);
        // No hostUseCmd: the header ends with the separator after cmdCustomPaper.
        EXPECT_EQ(Slice(got, 22, 14),
                  (Bytes{0x0B, 0x0C, 0x13, 0, 0, 0, 0, 0, 0, 0, 0, 0xD6, 0, 0}));
    }
}

TEST(StartPage, CustomPaperOnlyForTheDialectsCustomCode) {
    PageParams p = LetterPage();
    p.paperWidth = 4960;
    p.paperHeight = 7016;
    p.imageWidth = 4928;
    p.imageHeight = 6784;
    // Sizes go low byte first: 4960 is 0x1360, sent as 0x60, 0x13.
    const Bytes custom = {0x0B, 0x0C, 0x13, 0x60, 0x13, 0x68, 0x1B, 0x40, 0x13, 0x80, 0x1A, 0xF3};
    const Bytes blank = {0x0B, 0x0C, 0x13, 0, 0, 0, 0, 0, 0, 0, 0, 0xD6};
    struct Case {
        int32_t platform;
        uint16_t paperSize;
        // A reference is enough because custom and blank outlive the cases.
        const Bytes& expected;
    };
    const Case cases[] = {
        {PLATFORM_C, 255, custom}, {PLATFORM_C, 0, blank}, {PLATFORM_Z, 255, blank}};
    for (const Case& c : cases) {
        ChannelCapture capture;
        p.paperSize = c.paperSize;
        ASSERT_EQ(Prnt_StartPage(Out(), p, c.platform), 1);
        EXPECT_EQ(Slice(capture.Take(), 22, 12), c.expected) << c.platform << " " << c.paperSize;
    }
}

TEST(StartPage, PlatformMItems) {
    PageParams p = LetterPage();
    p.paperSize = 9;
    p.density = 2;
    p.imageWidth = 4864;
    p.imageHeight = 6368;
    p.twoBitMode = 1;
    ChannelCapture capture;
    Out().DotCount = 5;
    ASSERT_EQ(Prnt_StartPage(Out(), p, PLATFORM_M), 1);
    // Unlike PLATFORM_C, this dialect leaves DotCount as it was.
    EXPECT_EQ(Out().DotCount, 5u);
    Bytes got = capture.Take();
    ASSERT_EQ(got.size(), 184u);
    // Big-endian: 0xB8 = 184 bytes in all, 0x0E = 14 items, 0xA8 = 14 * 12 bytes of items.
    EXPECT_EQ(Slice(got, 0, 16),
              (Bytes{0, 0, 0, 0xB8, 0, 0, 0, 2, 0, 0, 0, 0x0E, 0, 0xA8, 0x5A, 0x5A}));
    EXPECT_EQ(Slice(got, 16, 12), (Bytes{0, 0, 0, 0x0C, 0x00, 0x03, 0x01, 0, 0, 0, 0, 0x09}));
    // Items in order: ids, values.
    const std::pair<uint16_t, uint32_t> items[] = {
        {0x0003, 9},  {0x0004, 1},    {0x0005, 1},    {0x0006, 0},    {0x0007, 1},
        {0x0008, 60}, {0x0009, 60},   {0x0016, 0},    {0x000C, 9728}, {0x000D, 6368},
        {0x0010, 2},  {0x0011, 4864}, {0x0012, 6368}, {0xFF00, 2}};
    for (size_t i = 0; i < 14; ++i) {
        const uint8_t* item = &got[16 + 12 * i];
        EXPECT_EQ(item[4] << 8 | item[5], items[i].first) << i;
        // The cast keeps a top byte of 0x80 or more from overflowing a signed int.
        EXPECT_EQ(uint32_t(item[8]) << 24 | item[9] << 16 | item[10] << 8 | item[11],
                  items[i].second)
            << i;
    }
    EXPECT_EQ(Slice(got, 16 + 12 * 13, 12),
              (Bytes{0, 0, 0, 0x0C, 0xFF, 0x00, 0x01, 0, 0, 0, 0, 2}));
}

TEST(StartPage, PlatformMCustomSizeAndDepth) {
    PageParams p = LetterPage();
    p.paperSize = 0;
    p.paperWidth = 4000;
    p.paperHeight = 5000;
    p.imageWidth = 4864;
    p.twoBitMode = 2;
    ChannelCapture capture;
    ASSERT_EQ(Prnt_StartPage(Out(), p, PLATFORM_M), 1);
    Bytes got = capture.Take();
    // Three more items than the standard size: 16 + 17 * 12 = 220. They come after the first item,
    // so later ones move up by three.
    ASSERT_EQ(got.size(), 220u);
    EXPECT_EQ(Slice(got, 0, 16),
              (Bytes{0, 0, 0, 0xDC, 0, 0, 0, 2, 0, 0, 0, 0x11, 0, 0xCC, 0x5A, 0x5A}));
    auto id = [&](int i) { return got[16 + 12 * i + 4] << 8 | got[16 + 12 * i + 5]; };
    auto value = [&](int i) { return got[16 + 12 * i + 10] << 8 | got[16 + 12 * i + 11]; };
    EXPECT_EQ(id(1), 0x001A);
    EXPECT_EQ(id(2), 0x0018);
    EXPECT_EQ(value(2), 4000);
    EXPECT_EQ(id(3), 0x0019);
    EXPECT_EQ(value(3), 5000);
    EXPECT_EQ(value(11), 4864);  // IMG_WIDTH_PARAM: depth 1 for any twoBitMode but 1
    EXPECT_EQ(value(13), 1);
}

TEST(StartPage, FailureStillResetsDotCount) {
    LimitedChannel channel(2);
    Out().DotCount = 7;
    EXPECT_EQ(Prnt_StartPage(Out(), LetterPage(), PLATFORM_C), 0);
    EXPECT_EQ(Out().DotCount, 0u);
    EXPECT_STREQ(Out().channel.ErrorText.Text(),
                 "Prnt_StartPage() :: send cmdPageSpec Fail 0 ==  \n");
}

TEST(StartPage, MFailureNamesItsItem) {
    // Room for the header and thirteen items, so the fourteenth, 0xFF00, is the one that fails.
    LimitedChannel channel(184 - 12);
    PageParams p = LetterPage();
    EXPECT_EQ(Prnt_StartPage(Out(), p, PLATFORM_M), 0);
    EXPECT_STREQ(Out().channel.ErrorText.Text(),
                 "Prnt_StartPage() :: send DENSITY_PARAM Fail 0 ==  \n");
}

}  // namespace
