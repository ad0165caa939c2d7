// Ghostscript's raster pipe read in large pieces for a reader that asks for a little at a
// time: libcups reads uncompressed CUPS raster (the cups device writes it) one line per read.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <vector>

class ReadAhead {
  public:
    explicit ReadAhead(size_t size = 1024 * 1024) : ahead_(size) {}
    // As read(2) on fd (EINTR retried): what is left of the last read of the descriptor, else
    // one read of up to the whole buffer, of which the first length bytes go to buffer.
    ssize_t Read(int fd, unsigned char* buffer, size_t length);

  private:
    std::vector<unsigned char> ahead_;
    size_t start_ = 0;
    size_t end_ = 0;
};

// Gives the pipe of fd room for up to 1 MiB, or the most /proc/sys/fs/pipe-max-size allows,
// so that Ghostscript runs on while the job is busy with earlier lines. A pipe the kernel
// keeps at its size (the user's pipe allowance spent) works as before.
void WidenPipe(int fd);
