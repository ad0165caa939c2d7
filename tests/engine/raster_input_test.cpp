// The raster input's pipe: a pipe from the filter before is widened to 1 MB where the kernel
// allows it, so that the sender is not held up by the job's pauses; a wider one stays as it
// is.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "engine/cups_binding.h"

namespace {

constexpr int kWide = 1024 * 1024;

int PipeMaxSize() {
    std::ifstream in("/proc/sys/fs/pipe-max-size");
    int size = 0;
    in >> size;
    return size;
}

// The pipe's size once a raster input has been opened on its read end (the write end is
// closed first: the input meets the end of the stream at once).
int SizeAfterOpening(int fds[2]) {
    close(fds[1]);
    { RasterInput input(fds[0], {}); }
    const int size = fcntl(fds[0], F_GETPIPE_SZ);
    close(fds[0]);
    return size;
}

TEST(RasterInput, WidensAPipeWhereTheKernelAllows) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const int before = fcntl(fds[0], F_GETPIPE_SZ);
    const int after = SizeAfterOpening(fds);
    EXPECT_GE(after, before);
    // Anyone may reach the system's limit.
    if (PipeMaxSize() >= kWide) {
        EXPECT_EQ(after, kWide);
    }
}

TEST(RasterInput, LeavesAWiderPipeAsItIs) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    if (fcntl(fds[0], F_SETPIPE_SZ, 2 * kWide) < 0) {
        close(fds[0]);
        close(fds[1]);
        GTEST_SKIP() << "the kernel gives no 2 MB pipe here";
    }
    const int wide = fcntl(fds[0], F_GETPIPE_SZ);
    EXPECT_EQ(SizeAfterOpening(fds), wide);
}

}  // namespace
