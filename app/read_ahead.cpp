/*
 * Serves small reads from one large buffer, reading the descriptor again only when start_ has
 * caught up with end_, and enlarges the pipe behind it.
 */
#include "app/read_ahead.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

ssize_t ReadAhead::Read(int fd, unsigned char* buffer, size_t length) {
    if (start_ == end_) {
        ssize_t n;
        do {
            n = read(fd, ahead_.data(), ahead_.size());
        } while (n < 0 && errno == EINTR);
        if (n <= 0) return n;
        start_ = 0;
        end_ = static_cast<size_t>(n);
    }
    // May give less than length: with 10 bytes left, a request for 100 returns 10.
    const size_t n = std::min(length, end_ - start_);
    std::memcpy(buffer, ahead_.data() + start_, n);
    start_ += n;
    return static_cast<ssize_t>(n);
}

void WidenPipe(int fd) {
    long size = 1024 * 1024;
    if (FILE* max = std::fopen("/proc/sys/fs/pipe-max-size", "re")) {
        long most = 0;
        // An unprivileged request above this limit would fail and leave the pipe unchanged.
        if (std::fscanf(max, "%ld", &most) == 1 && most > 0) size = std::min(size, most);
        std::fclose(max);
    }
    fcntl(fd, F_SETPIPE_SZ, static_cast<int>(size));
}
