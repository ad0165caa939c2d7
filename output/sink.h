// Where a job's printer stream goes: a small interface with one implementation for a file
// descriptor (the CUPS filter's standard output) and one for a callback (a device of a
// Printer Application). The output channel is the only caller.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>

class OutputSink {
  public:
    virtual ~OutputSink() = default;
    // Writes up to length bytes and returns how many were taken (at least 1), or -1 with
    // errno set. The channel retries EINTR and continues short writes.
    virtual ssize_t Write(const uint8_t* data, size_t length) = 0;
    // Writes the keep-alive pair from a signal handler: an implementation that is used from
    // one must call only async-signal-safe functions here. The result is not looked at.
    virtual void WriteFromSignal(const uint8_t* data, size_t length) { (void)Write(data, length); }
};

// The printer stream on a descriptor, with write(2).
class FdSink final : public OutputSink {
  public:
    explicit FdSink(int fd) : fd_(fd) {}
    ssize_t Write(const uint8_t* data, size_t length) override;
    void WriteFromSignal(const uint8_t* data, size_t length) override;
    int fd() const { return fd_; }

  private:
    int fd_;
};

// The printer stream handed to a function (a device write); it returns what Write returns.
class CallbackSink final : public OutputSink {
  public:
    using WriteFn = std::function<ssize_t(const uint8_t* data, size_t length)>;
    explicit CallbackSink(WriteFn write) : write_(std::move(write)) {}
    ssize_t Write(const uint8_t* data, size_t length) override { return write_(data, length); }

  private:
    WriteFn write_;
};
