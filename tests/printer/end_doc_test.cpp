/*
 * Compares the bytes, return values and error text of Prnt_EndDoc for platforms M, C and Z with
 * fixed expectations. A capture made on the stack becomes the stream that Out() returns, the call
 * writes into it, and Take() hands back the bytes. The failure cases use a pipe with a chosen room
 * instead, so the first command that no longer fits is the one the error text names.
 */
#include <gtest/gtest.h>

#include <string>

#include "channel_capture.h"
#include "printer/stream.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes EndOfJob() {
    std::string s = "\x1b%-12345X@PJL\r\n@PJL EOJ\r\n\x1b%-12345X\r\n";
    return Bytes(s.begin(), s.end());
}

Bytes Join(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST(EndDoc, StreamsOfEveryDialect) {
    struct Case {
        int32_t platform;
        DocEndParams params;
        Bytes expected;
    };
    const Bytes cTail =
        Join({0, 0, 0x0B, 0x05, 0x31, 0x80, 0x3F, 0, 0, 0x0B, 0x04, 0x17, 0xDA}, EndOfJob());
    // The duplex command leads the platform C stream only when the second parameter is 1 and the
    // page count is odd: {3, 1} gets it, {4, 1} and {3, 0} do not. Platform Z ignores the same {3,
    // 1}.
    const Case cases[] = {
        {PLATFORM_M, {3, 1}, {0, 0,    0,    0x10, 0,    0,    0,    1,    0,    0,    0,    0,   0,
                              0, 0x5A, 0x5A, 0x1B, 0x25, 0x2D, 0x31, 0x32, 0x33, 0x34, 0x35, 0x58}},
        {PLATFORM_C, {4, 1}, cTail},
        {PLATFORM_C, {3, 0}, cTail},
        {PLATFORM_C, {3, 1}, Join({0, 0, 0x0B, 0x04, 0x40, 0xB1}, cTail)},
        {PLATFORM_Z, {3, 1}, Join({0x0B, 0x04, 0x17, 0xDA}, EndOfJob())},
    };
    for (const Case& c : cases) {
        ChannelCapture capture;
        ASSERT_EQ(Prnt_EndDoc(Out(), c.params, c.platform), 1);
        EXPECT_EQ(capture.Take(), c.expected) << c.platform << " " << c.params.pageCount;
    }
}

TEST(EndDoc, PlatformMEndNeverReachesTheSpools) {
    ChannelCapture capture;
    char name[] = "/tmp/velquin-spool-XXXXXX";
    int spool = mkstemp(name);
    unlink(name);
    // The dup leaves the test a descriptor of its own on the unlinked file, so it can still
    // measure the size.
    Out().channel.AttachSpool(SpoolKind::kCopies, dup(spool), "");
    ASSERT_EQ(Prnt_EndDoc(Out(), {1, 0}, PLATFORM_M), 1);
    EXPECT_EQ(lseek(spool, 0, SEEK_END), 0);
    ASSERT_EQ(Prnt_EndDoc(Out(), {1, 0}, PLATFORM_Z), 1);
    // 4 bytes of reset command plus the 36 of EndOfJob(); the platform M end before it added
    // nothing.
    EXPECT_EQ(lseek(spool, 0, SEEK_END), 40);
    Out().channel.RemoveSpool(SpoolKind::kCopies);
    close(spool);
}

TEST(EndDoc, Failures) {
    struct Case {
        int32_t platform;
        DocEndParams params;
        size_t room;
        const char* message;
    };
    // The room is what the commands before the failing one take up: 9 on platform C is a separator
    // (2), the status query (5) and another separator (2).
    const Case cases[] = {
        {PLATFORM_M, {1, 0}, 0, "Prnt_EndDoc() :: send END_DOC_CMD Fail 0 ==  \n"},
        {PLATFORM_M, {1, 0}, 16, "Prnt_EndDoc() :: send UEL_CMD_C Fail 0 ==  \n"},
        {PLATFORM_C, {1, 0}, 2, "Prnt_EndDoc() :: send queryStatusCmd Fail 0 ==  \n"},
        {PLATFORM_C, {1, 0}, 9, "Prnt_EndDoc() :: send resetCmd Fail 0 ==  \n"},
        {PLATFORM_Z, {1, 0}, 4, "Prnt_EndDoc() :: send endOfJobCmd Fail 0 ==  \n"},
        {PLATFORM_C,
         {1, 1},
         2,
         "Prnt_EndDoc() :: MachineDuplexCmd Fail .\n"
         "SendMachineDuplexCmd() :: send machineDuplexCmd Fail 0 ==  \n"},
    };
    for (const Case& c : cases) {
        LimitedChannel channel(c.room);
        EXPECT_EQ(Prnt_EndDoc(Out(), c.params, c.platform), 0);
        EXPECT_STREQ(Out().channel.ErrorText.Text(), c.message);
    }
    ChannelCapture capture;
    EXPECT_EQ(Prnt_EndDoc(Out(), {1, 0}, 0), 0);
    EXPECT_TRUE(capture.Take().empty());
}

}  // namespace
