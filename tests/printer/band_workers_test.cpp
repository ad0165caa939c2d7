#include "printer/band_workers.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <mutex>
#include <set>
#include <system_error>
#include <vector>

namespace {

sigset_t CurrentMask() {
    sigset_t mask;
    pthread_sigmask(SIG_BLOCK, nullptr, &mask);
    return mask;
}

// Every item done once; on the workers the job's signals are blocked and faults are not; the
// caller's mask is the same afterwards; and a worker that cannot be started (the second, say)
// leaves its share to the others instead of ending the process or the caller's signals.
TEST(BandWorkers, BlockOnlyTheJobsSignalsAndSurviveAFailedStart) {
    for (int failAt : {-1, 0, 1}) {
        SCOPED_TRACE(failAt);
        const sigset_t before = CurrentMask();
        const std::thread::id caller = std::this_thread::get_id();
        std::mutex mutex;
        std::vector<int> done(64, 0);
        std::set<std::thread::id> workers;
        bool workerMaskOk = true;
        int started = 0;
        WorkerStarter start = [&](std::function<void()> work) {
            if (started++ == failAt) throw std::system_error(EAGAIN, std::generic_category());
            return std::thread(std::move(work));
        };
        ForEachBand(
            4, 64,
            [&](uint32_t i) {
                std::lock_guard<std::mutex> lock(mutex);
                ++done[i];
                if (std::this_thread::get_id() == caller) return;
                workers.insert(std::this_thread::get_id());
                const sigset_t mask = CurrentMask();
                for (int blocked : {SIGTERM, SIGALRM, SIGINT, SIGHUP, SIGPIPE})
                    workerMaskOk = workerMaskOk && sigismember(&mask, blocked) == 1;
                for (int fault : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT})
                    workerMaskOk = workerMaskOk && sigismember(&mask, fault) == 0;
            },
            start);
        EXPECT_EQ(done, std::vector<int>(64, 1));
        EXPECT_TRUE(workerMaskOk);
        const sigset_t after = CurrentMask();
        for (int signal = 1; signal < NSIG; ++signal)
            EXPECT_EQ(sigismember(&after, signal), sigismember(&before, signal)) << signal;
    }
}

TEST(BandWorkers, OneThreadWorksOnTheCaller) {
    const std::thread::id caller = std::this_thread::get_id();
    bool onCaller = true;
    ForEachBand(1, 5,
                [&](uint32_t) { onCaller = onCaller && std::this_thread::get_id() == caller; });
    EXPECT_TRUE(onCaller);
}

}  // namespace
