/*
 * Drives Prnt_EndPage and the two duplex senders and compares what they write, return and record
 * as errors. The dot count and image checksum are read from the stream, so a test sets them on
 * Out() after making the capture and before the call. Coverage comes back through the
 * PageEndParams argument as well as in the platform C bytes. Several tests index into the captured
 * stream by position, so a change in the length of an earlier command shifts their offsets.
 */
#include <gtest/gtest.h>

#include "channel_capture.h"
#include "printer/stream.h"

namespace {

using Bytes = std::vector<uint8_t>;

TEST(EndPage, PlatformCSequence) {
    ChannelCapture capture;
    Out().imageDataChecksum = 0x5C;
    Out().DotCount = 10000000;
    PageEndParams p{1, 0, 600, 210, 2, 0};
    ASSERT_EQ(Prnt_EndPage(Out(), p, PLATFORM_C), 1);
    EXPECT_EQ(p.coverage, 10000u);
    // 31 bytes in all: 9 for the opening sequence, then the checksum, coverage and form feed
    // commands of 6, 6 and 4 bytes, each behind two zero bytes. Coverage 10000 is 0x2710, sent low
    // byte first as 10 27.
    EXPECT_EQ(capture.Take(),
              (Bytes{0x1B, 0xFF, 0x2D, 0x31, 0x32, 0x33, 0x34, 0x35, 0x58, 0,    0,
                     0x0B, 0x06, 0x1A, 0x5C, 0x00, 0x79, 0,    0,    0x0B, 0x06, 0x1E,
                     0x10, 0x27, 0x9A, 0,    0,    0x0B, 0x04, 0x18, 0xD9}));
}

TEST(EndPage, CoverageFactors) {
    struct Case {
        uint64_t dots;
        uint32_t resolution;
        int32_t widthMm;
        int32_t density;
        uint32_t coverage;
    };
    // The expected values fit dots / 1000 times a width factor (2 up to 124 mm, 1.5 from 126 to
    // 174, 1 at exactly 125 and from 175) and a density factor (0.7 for 0 and 1, 1.2 for 3 and 4,
    // otherwise 1), divided by 4 at exactly 1200 dpi. The fraction is dropped only at the end:
    // 1234.567 * 1.5 * 0.7 / 4 = 324.07 gives 324, whereas starting from a whole 1234 would give
    // 323. The wrapping case leaves 96000 - 65536 = 30464.
    const Case cases[] = {
        {10000000, 600, 210, 2, 10000},
        {1234567, 1200, 148, 0, 324},
        {1234567, 600, 125, 3, 1481},
        {1234567, 600, 124, 3, 2962},
        {1000000, 600, 126, 2, 1500},
        {1000000, 600, 174, 2, 1500},
        {1000000, 600, 175, 2, 1000},
        {1000000, 600, 210, 5, 1000},
        {1000000, 600, 210, -1, 1000},
        {1000000, 1199, 210, 2, 1000},
        {1000000, 2400, 210, 2, 1000},
        {1000000, 600, 210, 1, 700},
        {40000000, 600, 100, 4, (96000) & 0xFFFF},  // wraps to 16 bits
        {0, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        ChannelCapture capture;
        Out().DotCount = c.dots;
        PageEndParams p{1, 0, c.resolution, c.widthMm, c.density, 0};
        ASSERT_EQ(Prnt_EndPage(Out(), p, PLATFORM_C), 1);
        EXPECT_EQ(p.coverage, c.coverage)
            << c.dots << " " << c.resolution << " " << c.widthMm << " " << c.density;
    }
}

TEST(EndPage, BlankPageCoverageCommand) {
    ChannelCapture capture;
    Out().DotCount = 0;
    PageEndParams p{6, 0, 0, 0, 0, 0};
    ASSERT_EQ(Prnt_EndPage(Out(), p, PLATFORM_C), 1);
    Bytes got = capture.Take();
    // The coverage command starts at 9 + 2 + 6 + 2 = 19. A blank page still sends it, with a value
    // of zero.
    EXPECT_EQ(Bytes(got.begin() + 19, got.begin() + 25),
              (Bytes{0x0B, 0x06, 0x1E, 0x00, 0x00, 0xD1}));
}

TEST(EndPage, MachineDuplexAfterOddPagesOnly) {
    for (int page = 1; page <= 3; ++page) {
        ChannelCapture capture;
        PageEndParams p{page, 1, 600, 210, 2, 0};
        ASSERT_EQ(Prnt_EndPage(Out(), p, PLATFORM_C), 1);
        Bytes got = capture.Take();
        Bytes tail(got.end() - 6, got.end());
        // On odd pages the duplex command follows the form feed, so it is the last thing sent; on
        // even pages the form feed stays last.
        if (page % 2)
            EXPECT_EQ(tail, (Bytes{0, 0, 0x0B, 0x04, 0x40, 0xB1})) << page;
        else
            EXPECT_EQ(Bytes(got.end() - 4, got.end()), (Bytes{0x0B, 0x04, 0x18, 0xD9})) << page;
    }
}

TEST(EndPage, PlatformZAndM) {
    {
        ChannelCapture capture;
        PageEndParams p{1, 1, 600, 210, 2, 77};
        ASSERT_EQ(Prnt_EndPage(Out(), p, PLATFORM_Z), 1);
        EXPECT_EQ(capture.Take(), (Bytes{0, 0, 0x0B, 0x04, 0x18, 0xD9}));
        // Platform Z neither sends nor computes coverage here, so the caller's value survives.
        EXPECT_EQ(p.coverage, 77u);
    }
    {
        ChannelCapture capture;
        PageEndParams p{1, 1, 600, 210, 2, 0};
        ASSERT_EQ(Prnt_EndPage(Out(), p, PLATFORM_M), 1);
        EXPECT_EQ(capture.Take(), (Bytes{0, 0, 0, 0x10, 0, 0, 0, 3, 0, 0, 0, 0, 0, 0, 0x5A, 0x5A}));
    }
}

TEST(EndPage, FailedMachineDuplexLeavesBothMessages) {
    LimitedChannel channel(31 + 2);  // everything but machineDuplexCmd
    PageEndParams p{1, 1, 600, 210, 2, 0};
    EXPECT_EQ(Prnt_EndPage(Out(), p, PLATFORM_C), 0);
    EXPECT_STREQ(Out().channel.ErrorText.Text(),
                 "Prnt_EndPage() :: MachineDuplexCmd Fail .\n"
                 "SendMachineDuplexCmd() :: send machineDuplexCmd Fail 0 ==  \n");
}

TEST(EndPage, FailuresByDialect) {
    struct Case {
        int32_t platform;
        size_t room;
        const char* message;
    };
    // Rooms are running totals of the platform C sequence: 11 is 9 + 2, and 19 adds the 6-byte
    // checksum command and its separator. Page 2 without duplex keeps the duplex command out of
    // these cases.
    const Case cases[] = {
        {PLATFORM_C, 0, "Prnt_EndPage() :: send UEL_CMD_C Fail 0 ==  \n"},
        {PLATFORM_C, 11, "Prnt_EndPage() :: send cmdImageDataChenksum Fail 0 ==  \n"},
        {PLATFORM_C, 19, "Prnt_EndPage() :: send cmdCoverage Fail 0 ==  \n"},
        {PLATFORM_Z, 2, "Prnt_EndPage() :: send formFeedCmd Fail 0 ==  \n"},
        {PLATFORM_M, 0, "Prnt_EndPage() :: send END_PAGE_CMD Fail 0 ==  \n"},
    };
    for (const Case& c : cases) {
        LimitedChannel channel(c.room);
        PageEndParams p{2, 0, 600, 210, 2, 0};
        EXPECT_EQ(Prnt_EndPage(Out(), p, c.platform), 0);
        EXPECT_STREQ(Out().channel.ErrorText.Text(), c.message);
    }
}

TEST(DuplexCommands, MachineDuplexParity) {
    ChannelCapture capture;
    EXPECT_EQ(SendMachineDuplexCmd(Out(), 2, 1), 1);
    EXPECT_TRUE(capture.Take().empty());
    // The command goes out when the page's parity matches the last argument, 1 for odd and 0 for
    // even; a skipped command also returns 1. In C++ -3 % 2 is -1, so a test for == 1 would miss
    // this page.
    EXPECT_EQ(SendMachineDuplexCmd(Out(), -3, 1), 1);
    EXPECT_EQ(capture.Take(), (Bytes{0, 0, 0x0B, 0x04, 0x40, 0xB1}));
    EXPECT_EQ(SendMachineDuplexCmd(Out(), 4, 0), 1);
    EXPECT_EQ(capture.Take(), (Bytes{0, 0, 0x0B, 0x04, 0x40, 0xB1}));
}

TEST(DuplexCommands, ManualDuplexPerDialectNeverSpooled) {
    ChannelCapture capture;
    char name[] = "/tmp/velquin-spool-XXXXXX";
    int spool = mkstemp(name);
    unlink(name);
    Out().channel.AttachSpool(SpoolKind::kCopies, dup(spool), "");
    EXPECT_EQ(SendManualDuplexCmd(Out(), PLATFORM_C), 1);
    EXPECT_EQ(SendManualDuplexCmd(Out(), PLATFORM_Z), 1);
    EXPECT_EQ(SendManualDuplexCmd(Out(), PLATFORM_M), 1);
    EXPECT_EQ(SendManualDuplexCmd(Out(), 0), 0);
    EXPECT_EQ(capture.Take(),
              (Bytes{0x0B, 0x04, 0x30, 0xC1, 0x0B, 0x04, 0x1B, 0xD6, 0, 0, 0,    0x10,
                     0,    0,    0,    0x0B, 0,    0,    0,    0,    0, 0, 0x5A, 0x5A}));
    EXPECT_EQ(lseek(spool, 0, SEEK_END), 0);
    Out().channel.RemoveSpool(SpoolKind::kCopies);
    close(spool);
}

}  // namespace
