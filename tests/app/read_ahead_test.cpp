// The read-ahead on Ghostscript's output: reads of any length give the descriptor's bytes in
// order, and the end of the input as read(2) gives it.
#include "app/read_ahead.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <thread>
#include <vector>

namespace {

class ReadAheadPieces : public testing::TestWithParam<size_t> {};

TEST_P(ReadAheadPieces, GiveTheBytesInOrderThenTheEnd) {
    const size_t piece = GetParam();
    std::vector<unsigned char> sent(300000);
    for (size_t i = 0; i < sent.size(); ++i) sent[i] = static_cast<unsigned char>(i * 7 + i / 251);
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    std::thread writer([&] {
        for (size_t done = 0; done < sent.size();) {
            const ssize_t n =
                write(fds[1], sent.data() + done, std::min<size_t>(4096, sent.size() - done));
            if (n <= 0) break;
            done += size_t(n);
        }
        close(fds[1]);
    });
    ReadAhead ahead(65536);
    std::vector<unsigned char> got, buf(piece);
    for (;;) {
        const ssize_t n = ahead.Read(fds[0], buf.data(), buf.size());
        ASSERT_GE(n, 0);
        if (n == 0) break;
        ASSERT_LE(size_t(n), piece);
        got.insert(got.end(), buf.begin(), buf.begin() + n);
    }
    writer.join();
    close(fds[0]);
    EXPECT_EQ(got, sent);
}

INSTANTIATE_TEST_SUITE_P(Lengths, ReadAheadPieces, testing::Values(1, 4, 4960, 65536, 1 << 20));

}  // namespace
