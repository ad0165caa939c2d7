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
        ch.reset();
        for (int fd : {out, copies, odd, even}) close(fd);
    }
    // The spools are memory files of the test: the channel gets a descriptor of its own for
    // each, which it closes, and the test looks at the file through its own.
    void Attach(SpoolKind kind, int fd) { ch->AttachSpool(kind, dup(fd), ""); }
    int out = -1, copies = -1, odd = -1, even = -1;
    std::unique_ptr<FdSink> sink;
    std::unique_ptr<OutputChannel> ch;
    const uint8_t block[5] = {1, 2, 3, 4, 5};
};

TEST_F(ChannelTest, RoutingByDestinationAndParity) {
    struct Case {
        bool toStdout;
        bool toSpool;
        bool copiesOpen, oddOpen, evenOpen;
        int page;
        bool result;
        off_t outBytes, copiesBytes, oddBytes, evenBytes;
    };
    const Case cases[] = {
        {true, true, false, false, false, 1, true, 5, 0, 0, 0},  // no spool open: stdout only
        {true, false, true, true, true, 1, true, 5, 0, 0, 0},    // job-level block: stdout only
        {false, false, true, true, true, 1, false, 0, 0, 0, 0},  // nowhere to go
        {true, true, true, false, false, 2, true, 5, 5, 0, 0},   // collated copies
        {true, true, false, true, true, 3, true, 5, 0, 5, 0},    // manual duplex, odd page
        {false, true, true, true, true, 4, true, 0, 5, 0, 5},    // manual duplex, even page
    };
    for (const Case& c : cases) {
        SetUp();
        ch->SetToStdout(c.toStdout);
        if (c.copiesOpen) Attach(SpoolKind::kCopies, copies);
        if (c.oddOpen) Attach(SpoolKind::kOdd, odd);
        if (c.evenOpen) Attach(SpoolKind::kEven, even);
        ch->SetPageCounter(c.page);
        EXPECT_EQ(ch->SendDataToFile(block, 5, c.toSpool), c.result) << c.page;
        EXPECT_EQ(SizeOf(out), c.outBytes);
        EXPECT_EQ(SizeOf(copies), c.copiesBytes);
        EXPECT_EQ(SizeOf(odd), c.oddBytes);
        EXPECT_EQ(SizeOf(even), c.evenBytes);
        EXPECT_TRUE(ch->busySending());
        TearDown();
    }
}

TEST_F(ChannelTest, EvenPagesCountTheirBytes) {
    Attach(SpoolKind::kEven, even);
    ch->SetToStdout(false);
    ch->SetPageCounter(4);
    ch->SendDataToFile(block, 5, true);
    ch->SendDataToFile(block, 3, true);
    ch->SetPageCounter(2);
    ch->SendDataToFile(block, 2, true);
    ASSERT_GE(ch->evenPageSizes().size(), 2u);
    EXPECT_EQ(ch->evenPageSizes()[0], 2);
    EXPECT_EQ(ch->evenPageSizes()[1], 8);
    // Pages past 2048 keep their sizes too.
    ch->SetPageCounter(4000);
    ch->SendDataToFile(block, 4, true);
    ASSERT_EQ(ch->evenPageSizes().size(), 2000u);
    EXPECT_EQ(ch->evenPageSizes()[1999], 4);
}

TEST_F(ChannelTest, NullAndEmptyBlocks) {
    ch->ErrorText.Prepend("older\n");
    EXPECT_FALSE(ch->SendDataToFile(nullptr, 5, true));
    EXPECT_STREQ(ch->ErrorText.Text(), "SendDataToFile() :: NULL == pData");
    EXPECT_FALSE(ch->SendDataToFile(block, 0, true));
    EXPECT_EQ(SizeOf(out), 0);
}

TEST_F(ChannelTest, Insert00AndItsFailure) {
    EXPECT_TRUE(ch->Insert00());
    EXPECT_EQ(SizeOf(out), 2);
    ch->SetToStdout(false);
    ch->ErrorText.Prepend("before\n");
    EXPECT_FALSE(ch->Insert00());
    EXPECT_STREQ(ch->ErrorText.Text(), "Insert00() :: Send 00 00 to file Fail0 ==  \nbefore\n");
}

// Every write error but EINTR ends the connection for the job: nothing is offered again, so
// no byte can reach the printer twice.
TEST(ChannelPrinterFailure, AnyWriteErrorBreaksTheConnection) {
    for (int error : {EPIPE, EBADF, ENOSPC, EIO}) {
        FailingSink failing(error);
        OutputChannel ch(failing);
        const uint8_t block[3] = {7, 8, 9};
        EXPECT_FALSE(ch.SendDataToFile(block, 3, true)) << error;
        EXPECT_TRUE(ch.outputBroken());
        EXPECT_EQ(ch.outputErrno(), error);
        EXPECT_FALSE(ch.SendDataToFile(block, 3, true));
        EXPECT_EQ(failing.calls, 1) << "a refused block was written again";
        EXPECT_FALSE(ch.SendKeepAlive());
    }
}

TEST(ChannelPrinterFailure, ShortWritesAreContinued) {
    ShortWriteSink shortWrites(2);
    OutputChannel ch(shortWrites);
    const uint8_t block[5] = {1, 2, 3, 4, 5};
    EXPECT_TRUE(ch.SendDataToFile(block, 5, true));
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
    ch.SetPageCounter(3);
    const uint8_t block[5] = {1, 2, 3, 4, 5};
    EXPECT_TRUE(ch.SendDataToFile(block, 5, true));
    EXPECT_EQ(SizeOf(out), 5);
    const SpoolFailure* failure = ch.spoolWriteFailed();
    ASSERT_NE(failure, nullptr);
    EXPECT_EQ(failure->kind, SpoolKind::kCopies);
    EXPECT_EQ(std::string(failure->name.data()), path);
    EXPECT_EQ(failure->page, 3);
    EXPECT_EQ(ch.SpoolFd(SpoolKind::kCopies), 0);
    EXPECT_NE(access(path.c_str(), F_OK), 0) << "the failed spool was left behind";
    // Later blocks go to the printer alone.
    EXPECT_TRUE(ch.SendDataToFile(block, 5, true));
    EXPECT_EQ(SizeOf(out), 10);
    close(out);
    rmdir(dir);
}

OutputChannel* signalChannel = nullptr;
void OnAlarm(int) {
    signalChannel->SendKeepAliveFromSignal();
}

TEST_F(ChannelTest, KeepAliveSpeaksOnlyWhenIdle) {
    ch->SetToStdout(false);  // the filler goes to the printer whatever toStdout says
    Attach(SpoolKind::kCopies, copies);
    signalChannel = ch.get();
    struct sigaction action {};
    action.sa_handler = OnAlarm;
    sigemptyset(&action.sa_mask);
    sigaction(SIGALRM, &action, nullptr);
    // A new channel is busy: nothing idles before the document start.
    EXPECT_TRUE(ch->busySending());
    raise(SIGALRM);
    EXPECT_FALSE(ch->SendKeepAlive());
    EXPECT_EQ(SizeOf(out), 0);
    { OutputChannel::Busy sending(*ch); }  // a stream operation ends: the channel idles
    EXPECT_FALSE(ch->busySending());
    {
        OutputChannel::Busy sending(*ch);
        raise(SIGALRM);
        EXPECT_FALSE(ch->SendKeepAlive());
        EXPECT_EQ(SizeOf(out), 0);
    }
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
