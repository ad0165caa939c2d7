#include "output/channel.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <csignal>

#include "output/error_text.h"
#include "output/job_state.h"

namespace {

off_t SizeOf(int fd) {
    return lseek(fd, 0, SEEK_END);
}

class ChannelTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ResetChannel();
        ResetErrorText();
        ResetJobState();
        out = memfd_create("out", 0);
        copies = memfd_create("copies", 0);
        odd = memfd_create("odd", 0);
        even = memfd_create("even", 0);
        SetOutputFd(out);
    }
    void TearDown() override {
        ResetChannel();
        SetOutputFd(1);
        for (int fd : {out, copies, odd, even}) close(fd);
    }
    int out = -1, copies = -1, odd = -1, even = -1;
    const uint8_t block[5] = {1, 2, 3, 4, 5};
};

TEST_F(ChannelTest, RoutingByDestinationAndParity) {
    struct Case {
        int toStdout;
        int toSpool;
        bool copiesOpen, oddOpen, evenOpen;
        int page;
        int result;
        off_t outBytes, copiesBytes, oddBytes, evenBytes;
    };
    const Case cases[] = {
        {1, 1, false, false, false, 1, 1, 5, 0, 0, 0},  // no spool open: stdout only
        {1, 0, true, true, true, 1, 1, 5, 0, 0, 0},     // job-level block: stdout only
        {0, 0, true, true, true, 1, 0, 0, 0, 0, 0},     // nowhere to go
        {1, 1, true, false, false, 2, 1, 5, 5, 0, 0},   // collated copies
        {1, 1, false, true, true, 3, 1, 5, 0, 5, 0},    // manual duplex, odd page
        {0, 1, true, true, true, 4, 1, 0, 5, 0, 5},     // manual duplex, even page
    };
    for (const Case& c : cases) {
        SetUp();
        toStdout = c.toStdout;
        copiesSpoolFd = c.copiesOpen ? copies : 0;
        oddSpoolFd = c.oddOpen ? odd : 0;
        evenSpoolFd = c.evenOpen ? even : 0;
        pageCounter = c.page;
        EXPECT_EQ(SendDataToFile(block, 5, c.toSpool), c.result) << c.page;
        EXPECT_EQ(SizeOf(out), c.outBytes);
        EXPECT_EQ(SizeOf(copies), c.copiesBytes);
        EXPECT_EQ(SizeOf(odd), c.oddBytes);
        EXPECT_EQ(SizeOf(even), c.evenBytes);
        EXPECT_EQ(busySending, 1);
        TearDown();
    }
}

TEST_F(ChannelTest, EvenPagesCountTheirBytes) {
    evenSpoolFd = even;
    toStdout = 0;
    pageCounter = 4;
    SendDataToFile(block, 5, 1);
    SendDataToFile(block, 3, 1);
    pageCounter = 2;
    SendDataToFile(block, 2, 1);
    ASSERT_GE(evenPageSizes.size(), 2u);
    EXPECT_EQ(evenPageSizes[0], 2);
    EXPECT_EQ(evenPageSizes[1], 8);
    // Pages past 2048 keep their sizes too.
    pageCounter = 4000;
    SendDataToFile(block, 4, 1);
    ASSERT_EQ(evenPageSizes.size(), 2000u);
    EXPECT_EQ(evenPageSizes[1999], 4);
}

TEST_F(ChannelTest, NullAndEmptyBlocks) {
    PrependErrorText("older\n");
    EXPECT_EQ(SendDataToFile(nullptr, 5, 1), 0);
    EXPECT_STREQ(ErrorText(), "SendDataToFile() :: NULL == pData");
    EXPECT_EQ(SendDataToFile(block, 0, 1), 0);
    EXPECT_EQ(SizeOf(out), 0);
}

TEST_F(ChannelTest, Insert00AndItsFailure) {
    EXPECT_EQ(Insert00(), 1);
    EXPECT_EQ(SizeOf(out), 2);
    toStdout = 0;
    PrependErrorText("before\n");
    EXPECT_EQ(Insert00(), 0);
    EXPECT_STREQ(ErrorText(), "Insert00() :: Send 00 00 to file Fail0 ==  \nbefore\n");
}

TEST_F(ChannelTest, ClosedPrinterConnectionFailsAtOnce) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    close(fds[0]);
    std::signal(SIGPIPE, SIG_IGN);
    SetOutputFd(fds[1]);
    EXPECT_EQ(SendDataToFile(block, 5, 1), 0);
    EXPECT_EQ(outputBroken, 1);
    EXPECT_EQ(SendDataToFile(block, 5, 1), 0);
    close(fds[1]);
}

TEST_F(ChannelTest, SpoolThatCannotBeWrittenIsReported) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    copiesSpoolFd = fds[0];  // a read-only descriptor refuses every write
    pageCounter = 1;
    EXPECT_EQ(SendDataToFile(block, 5, 1), 0);
    EXPECT_EQ(spoolWriteFailed, 1);
    EXPECT_EQ(spoolWriteFailedFd, fds[0]);
    close(fds[0]);
    close(fds[1]);
}

TEST_F(ChannelTest, KeepAliveSpeaksOnlyWhenIdle) {
    struct sigaction action {};
    action.sa_handler = OnKeepAliveTimer;
    sigemptyset(&action.sa_mask);
    sigaction(SIGALRM, &action, nullptr);
    toStdout = 0;  // the filler goes to the printer whatever toStdout says
    copiesSpoolFd = copies;
    busySending = 1;
    raise(SIGALRM);
    EXPECT_EQ(SizeOf(out), 0);
    busySending = 0;
    raise(SIGALRM);
    EXPECT_EQ(SizeOf(out), 2);
    uint8_t bytes[2] = {0xFF, 0xFF};
    ASSERT_EQ(pread(out, bytes, 2, 0), 2);
    EXPECT_EQ(bytes[0], 0);
    EXPECT_EQ(bytes[1], 0);
    EXPECT_EQ(SizeOf(copies), 0);
    signal(SIGALRM, SIG_DFL);
}

}  // namespace
