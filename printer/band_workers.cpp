#include "printer/band_workers.h"

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <vector>

namespace {

// Started workers, joined on every way out; the caller's signal mask is back in place as soon
// as the workers are started (or could not be).
class Workers {
  public:
    ~Workers() {
        RestoreMask();
        for (std::thread& t : threads_)
            if (t.joinable()) t.join();
    }
    void Start(unsigned count, const std::function<void()>& work, const WorkerStarter& start) {
        const sigset_t blocked = AsynchronousSignals();
        masked_ = pthread_sigmask(SIG_BLOCK, &blocked, &saved_) == 0;
        try {
            threads_.reserve(count);
            for (unsigned t = 0; t < count; ++t)
                threads_.push_back(start ? start(work) : std::thread(work));
        } catch (...) {
            // Fewer threads than asked for (system_error, bad_alloc): the others take the rest.
        }
        RestoreMask();
    }

  private:
    void RestoreMask() {
        if (masked_) pthread_sigmask(SIG_SETMASK, &saved_, nullptr);
        masked_ = false;
    }
    std::vector<std::thread> threads_;
    sigset_t saved_{};
    bool masked_ = false;
};

}  // namespace

unsigned UsableCpus() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
    return std::max(1u, std::thread::hardware_concurrency());
}

sigset_t AsynchronousSignals() {
    sigset_t set;
    sigemptyset(&set);
    for (int signal : {SIGTERM, SIGALRM, SIGINT, SIGHUP, SIGPIPE}) sigaddset(&set, signal);
    return set;
}

void ForEachBand(int threads, uint32_t count, const std::function<void(uint32_t)>& work,
                 const WorkerStarter& start) {
    unsigned workers = threads > 0 ? unsigned(threads) : UsableCpus();
    workers = std::min<unsigned>(workers, count);
    if (workers <= 1) {
        for (uint32_t i = 0; i < count; ++i) work(i);
        return;
    }
    std::atomic<uint32_t> next{0};
    auto take = [&] {
        for (uint32_t i; (i = next.fetch_add(1)) < count;) work(i);
    };
    Workers pool;
    pool.Start(workers - 1, take, start);
    take();
}
