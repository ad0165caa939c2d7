// A printer stream for the length of a test: its channel writes into an in-memory file and
// gives back what the printer would have received; or into a pipe that takes only a given
// number of bytes, so that a chosen send fails. Out() is the stream of the innermost capture
// alive, so tests read like the stream operations they call.
#pragma once

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "output/channel.h"
#include "printer/stream.h"

namespace capture_detail {
struct Settings {
    HostClock clock = SystemHostClock();
    int bandEncoderThreads = 0;
    std::string modelName;
};
inline Settings& Defaults() {
    static Settings settings;
    return settings;
}
inline PrinterStream*& Current() {
    static PrinterStream* current = nullptr;
    return current;
}
}  // namespace capture_detail

// The stream of the innermost capture alive.
inline PrinterStream& Out() {
    return *capture_detail::Current();
}

// Settings the next captures start with.
inline void SetHostClock(const HostClock& clock) {
    capture_detail::Defaults().clock = clock;
}
inline void SetBandEncoderThreads(int threads) {
    capture_detail::Defaults().bandEncoderThreads = threads;
}
// The model of the current capture's stream (and of the next ones).
inline void SetModelName(const char* name) {
    capture_detail::Defaults().modelName = name;
    if (capture_detail::Current())
        capture_detail::Current()->modelName = capture_detail::Defaults().modelName.c_str();
}

class StreamCapture {
  protected:
    void Open(int fd) {
        sink_ = std::make_unique<FdSink>(fd);
        channel_ = std::make_unique<OutputChannel>(*sink_);
        stream_ = std::make_unique<PrinterStream>(*channel_);
        const auto& settings = capture_detail::Defaults();
        stream_->clock = settings.clock;
        stream_->bandEncoderThreads = settings.bandEncoderThreads;
        stream_->modelName = settings.modelName.c_str();
        previous_ = capture_detail::Current();
        capture_detail::Current() = stream_.get();
    }
    void Close() {
        capture_detail::Current() = previous_;
        stream_.reset();
        channel_.reset();
        sink_.reset();
    }

  private:
    std::unique_ptr<FdSink> sink_;
    std::unique_ptr<OutputChannel> channel_;
    std::unique_ptr<PrinterStream> stream_;
    PrinterStream* previous_ = nullptr;
};

class ChannelCapture : public StreamCapture {
  public:
    ChannelCapture() {
        fd_ = memfd_create("printer-stream", 0);
        Open(fd_);
    }
    ~ChannelCapture() {
        Close();
        close(fd_);
    }
    // Everything written so far; the capture starts empty again.
    std::vector<uint8_t> Take() {
        off_t size = lseek(fd_, 0, SEEK_END);
        std::vector<uint8_t> bytes(static_cast<size_t>(size));
        if (size > 0) (void)pread(fd_, bytes.data(), bytes.size(), 0);
        (void)ftruncate(fd_, 0);
        lseek(fd_, 0, SEEK_SET);
        return bytes;
    }

  private:
    int fd_ = -1;
};

// A printer connection that takes `room` more bytes and then refuses every block that does
// not fit (a pipe of one page, filled up, never read).
class LimitedChannel : public StreamCapture {
  public:
    explicit LimitedChannel(size_t room) {
        int fds[2];
        (void)pipe(fds);
        read_ = fds[0];
        write_ = fds[1];
        fcntl(write_, F_SETPIPE_SZ, 4096);
        fcntl(write_, F_SETFL, O_NONBLOCK);
        std::vector<uint8_t> fill(4096 - room, 0xEE);
        if (!fill.empty()) (void)write(write_, fill.data(), fill.size());
        Open(write_);
    }
    ~LimitedChannel() {
        Close();
        close(read_);
        close(write_);
    }

  private:
    int read_ = -1;
    int write_ = -1;
};
