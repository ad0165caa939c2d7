#include "output/channel.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <memory>

#include "output/error_text.h"

namespace {

off_t SizeOf(int fd) {
    return lseek(fd, 0, SEEK_END);
}

// A printer connection that fails every write with the given error.
class FailingSink final : public OutputSink {
  public:
    explicit FailingSink(int error) : error_(error) {}
    ssize_t Write(const uint8_t*, size_t) override {
        ++calls;
        errno = error_;
        return -1;
    }
    int calls = 0;

  private:
    int error_;
};

// A printer connection that takes at most `piece` bytes per write.
class ShortWriteSink final : public OutputSink {
  public:
    explicit ShortWriteSink(size_t piece) : piece_(piece) {}
    ssize_t Write(const uint8_t* data, size_t length) override {
        const size_t n = std::min(length, piece_);
        bytes.insert(bytes.end(), data, data + n);
        return static_cast<ssize_t>(n);
    }
    std::vector<uint8_t> bytes;

  private:
    size_t piece_;
};

class ChannelTest : public ::testing::Test {
  protected:
    void SetUp() override {
        out = memfd_create("out", 0);
        copies = memfd_create("copies", 0);
        odd = memfd_create("odd", 0);
        even = memfd_create("even", 0);
        sink = std::make_unique<FdSink>(out);
        ch = std::make_unique<OutputChannel>(*sink);
    }
    void TearDown() override {
        if (!ch) return;
        // The spools are memory files of the test; the channel must not close them.
        ch->copiesSpoolFd = ch->oddSpoolFd = ch->evenSpoolFd = 0;
        ch.reset();
        for (int fd : {out, copies, odd, even}) close(fd);
    }
    int out = -1, copies = -1, odd = -1, even = -1;
    std::unique_ptr<FdSink> sink;
    std::unique_ptr<OutputChannel> ch;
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
        ch->toStdout = c.toStdout;
        ch->copiesSpoolFd = c.copiesOpen ? copies : 0;
        ch->oddSpoolFd = c.oddOpen ? odd : 0;
        ch->evenSpoolFd = c.evenOpen ? even : 0;
        ch->pageCounter = c.page;
        EXPECT_EQ(ch->SendDataToFile(block, 5, c.toSpool), c.result) << c.page;
        EXPECT_EQ(SizeOf(out), c.outBytes);
        EXPECT_EQ(SizeOf(copies), c.copiesBytes);
        EXPECT_EQ(SizeOf(odd), c.oddBytes);
        EXPECT_EQ(SizeOf(even), c.evenBytes);
        EXPECT_EQ(ch->busySending, 1);
        TearDown();
    }
}

TEST_F(ChannelTest, EvenPagesCountTheirBytes) {
    ch->evenSpoolFd = even;
    ch->toStdout = 0;
    ch->pageCounter = 4;
    ch->SendDataToFile(block, 5, 1);
    ch->SendDataToFile(block, 3, 1);
    ch->pageCounter = 2;
    ch->SendDataToFile(block, 2, 1);
    ASSERT_GE(ch->evenPageSizes.size(), 2u);
    EXPECT_EQ(ch->evenPageSizes[0], 2);
    EXPECT_EQ(ch->evenPageSizes[1], 8);
    // Pages past 2048 keep their sizes too.
    ch->pageCounter = 4000;
    ch->SendDataToFile(block, 4, 1);
    ASSERT_EQ(ch->evenPageSizes.size(), 2000u);
    EXPECT_EQ(ch->evenPageSizes[1999], 4);
}

TEST_F(ChannelTest, NullAndEmptyBlocks) {
    ch->ErrorText.Prepend("older\n");
    EXPECT_EQ(ch->SendDataToFile(nullptr, 5, 1), 0);
    EXPECT_STREQ(ch->ErrorText.Text(), "SendDataToFile() :: NULL == pData");
    EXPECT_EQ(ch->SendDataToFile(block, 0, 1), 0);
    EXPECT_EQ(SizeOf(out), 0);
}

TEST_F(ChannelTest, Insert00AndItsFailure) {
    EXPECT_EQ(ch->Insert00(), 1);
    EXPECT_EQ(SizeOf(out), 2);
    ch->toStdout = 0;
    ch->ErrorText.Prepend("before\n");
    EXPECT_EQ(ch->Insert00(), 0);
    EXPECT_STREQ(ch->ErrorText.Text(), "Insert00() :: Send 00 00 to file Fail0 ==  \nbefore\n");
}

// Every write error but EINTR ends the connection for the job: nothing is offered again, so
// no byte can reach the printer twice.
TEST(ChannelPrinterFailure, AnyWriteErrorBreaksTheConnection) {
    for (int error : {EPIPE, EBADF, ENOSPC, EIO}) {
        FailingSink failing(error);
        OutputChannel ch(failing);
        const uint8_t block[3] = {7, 8, 9};
        EXPECT_EQ(ch.SendDataToFile(block, 3, 1), 0) << error;
        EXPECT_TRUE(ch.outputBroken);
        EXPECT_EQ(ch.outputErrno, error);
        EXPECT_EQ(ch.SendDataToFile(block, 3, 1), 0);
        EXPECT_EQ(failing.calls, 1) << "a refused block was written again";
        EXPECT_FALSE(ch.SendKeepAlive());
    }
}

TEST(ChannelPrinterFailure, ShortWritesAreContinued) {
    ShortWriteSink shortWrites(2);
    OutputChannel ch(shortWrites);
    const uint8_t block[5] = {1, 2, 3, 4, 5};
    EXPECT_EQ(ch.SendDataToFile(block, 5, 1), 1);
    EXPECT_EQ(shortWrites.bytes, (std::vector<uint8_t>{1, 2, 3, 4, 5}));
}

// A spool that refuses a block is closed and removed; what the printer received keeps its own
// result, and the failure is kept for the job's report.
TEST(ChannelSpoolFailure, FailingSpoolIsDroppedAndThePrinterSendStands) {
    char dir[] = "/tmp/velquin-spool-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string path = std::string(dir) + "/copies";
    int spool = open(path.c_str(), O_RDONLY | O_CREAT, 0600);  // refuses every write
    ASSERT_GE(spool, 0);

    int out = memfd_create("out", 0);
    FdSink sink(out);
    OutputChannel ch(sink);
    ch.AttachSpool(SpoolKind::kCopies, spool, path.c_str());
    ch.pageCounter = 3;
    const uint8_t block[5] = {1, 2, 3, 4, 5};
    EXPECT_EQ(ch.SendDataToFile(block, 5, 1), 1);
    EXPECT_EQ(SizeOf(out), 5);
    EXPECT_TRUE(ch.spoolWriteFailed);
    EXPECT_EQ(ch.spoolWriteFailedKind, SpoolKind::kCopies);
    EXPECT_EQ(std::string(ch.spoolWriteFailedName.data()), path);
    EXPECT_EQ(ch.spoolWriteFailedPage, 3);
    EXPECT_EQ(ch.copiesSpoolFd, 0);
    EXPECT_NE(access(path.c_str(), F_OK), 0) << "the failed spool was left behind";
    // Later blocks go to the printer alone.
    EXPECT_EQ(ch.SendDataToFile(block, 5, 1), 1);
    EXPECT_EQ(SizeOf(out), 10);
    close(out);
    rmdir(dir);
}

OutputChannel* signalChannel = nullptr;
void OnAlarm(int) {
    signalChannel->SendKeepAliveFromSignal();
}

TEST_F(ChannelTest, KeepAliveSpeaksOnlyWhenIdle) {
    ch->toStdout = 0;  // the filler goes to the printer whatever toStdout says
    ch->copiesSpoolFd = copies;
    signalChannel = ch.get();
    struct sigaction action {};
    action.sa_handler = OnAlarm;
    sigemptyset(&action.sa_mask);
    sigaction(SIGALRM, &action, nullptr);
    ch->busySending = 1;
    raise(SIGALRM);
    EXPECT_FALSE(ch->SendKeepAlive());
    EXPECT_EQ(SizeOf(out), 0);
    ch->busySending = 0;
    raise(SIGALRM);
    EXPECT_EQ(SizeOf(out), 2);
    EXPECT_TRUE(ch->SendKeepAlive());
    EXPECT_EQ(SizeOf(out), 4);
    uint8_t bytes[4] = {0xFF, 0xFF, 0xFF, 0xFF};
    ASSERT_EQ(pread(out, bytes, 4, 0), 4);
    EXPECT_EQ(bytes[0] | bytes[1] | bytes[2] | bytes[3], 0);
    EXPECT_EQ(SizeOf(copies), 0);
    signal(SIGALRM, SIG_DFL);
}

}  // namespace
