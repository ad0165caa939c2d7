// Points the output channel at an in-memory file for the length of a test and gives back
// what the printer would have received; or at a pipe that takes only a given number of
// bytes, so that a chosen send fails.
#pragma once

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <vector>

#include "imaging/halftone.h"
#include "output/channel.h"
#include "output/error_text.h"
#include "output/job_state.h"

class ChannelCapture {
  public:
    ChannelCapture() {
        ResetChannel();
        ResetErrorText();
        ResetJobState();
        fd_ = memfd_create("printer-stream", 0);
        SetOutputFd(fd_);
    }
    ~ChannelCapture() {
        SetOutputFd(1);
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
class LimitedChannel {
  public:
    explicit LimitedChannel(size_t room) {
        ResetChannel();
        ResetErrorText();
        ResetJobState();
        int fds[2];
        (void)pipe(fds);
        read_ = fds[0];
        write_ = fds[1];
        fcntl(write_, F_SETPIPE_SZ, 4096);
        fcntl(write_, F_SETFL, O_NONBLOCK);
        std::vector<uint8_t> fill(4096 - room, 0xEE);
        if (!fill.empty()) (void)write(write_, fill.data(), fill.size());
        SetOutputFd(write_);
    }
    ~LimitedChannel() {
        SetOutputFd(1);
        close(read_);
        close(write_);
    }

  private:
    int read_ = -1;
    int write_ = -1;
};
