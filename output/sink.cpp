/*
 * Writes the printer stream to a file descriptor, leaving retries to the caller.
 */
#include "output/sink.h"

#include <unistd.h>

#include <cerrno>

ssize_t FdSink::Write(const uint8_t* data, size_t length) {
    return write(fd_, data, length);
}

void FdSink::WriteFromSignal(const uint8_t* data, size_t length) {
    // The interrupted code may be about to read errno, so the handler must leave it unchanged.
    const int saved = errno;
    ssize_t ignored = write(fd_, data, length);
    (void)ignored;
    errno = saved;
}
