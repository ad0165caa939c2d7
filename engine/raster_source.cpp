// The wait of a job for its raster input, shared by the descriptor and the in-memory sources.
#include "engine/raster_source.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

namespace {

// How long a cancelled job waits for input that has gone silent, and the slices of the wait.
constexpr int kSilenceAfterCancelMs = 1000;
constexpr int kPollSliceMs = 100;

}  // namespace

InputWait::Result InputWait::Until(int dataFd) {
    for (;;) {
        struct pollfd p[2] = {{dataFd, POLLIN, 0}, {onIdle_ ? wakeFd_ : -1, POLLIN, 0}};
        // The first poll only looks: with nothing there, the idle handler runs before the wait.
        const int ready = poll(p, 2, idle_ || !onIdle_ ? kPollSliceMs : 0);
        if (ready < 0) {
            if (errno == EINTR) continue;
            return Result::kFailed;
        }
        if (ready == 0 && !idle_ && onIdle_) {
            idle_ = true;
            onIdle_();
            continue;
        }
        if (ready > 0) {
            if (p[1].revents != 0) {
                uint64_t count;
                while (read(wakeFd_, &count, sizeof count) < 0 && errno == EINTR) {
                }
                idle_ = true;
                onIdle_();
            }
            if (p[0].revents != 0) return Result::kReady;
            continue;
        }
        if (isCancelled_ && isCancelled_()) {
            silentMs_ += kPollSliceMs;
            if (silentMs_ >= kSilenceAfterCancelMs) return Result::kEnded;
        }
    }
}
