#include "engine/page_workers.h"

#include <pthread.h>

#include "printer/band_workers.h"

PageWorkers::~PageWorkers() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    for (std::thread& t : threads_) t.join();
}

// The workers inherit a mask with the job's signals blocked; the caller's mask is restored
// at once, whether or not every thread could be started.
void PageWorkers::Start() {
    started_ = true;
    const sigset_t blocked = AsynchronousSignals();
    sigset_t saved;
    const bool masked = pthread_sigmask(SIG_BLOCK, &blocked, &saved) == 0;
    try {
        threads_.reserve(wanted_);
        for (unsigned i = 0; i < wanted_; ++i) threads_.emplace_back([this] { Work(); });
    } catch (...) {
        // Fewer workers: the job's thread takes what they leave.
    }
    if (masked) pthread_sigmask(SIG_SETMASK, &saved, nullptr);
}

// Takes the first queued task and runs it with the lock released; everyone waiting hears of
// its end.
void PageWorkers::RunFirstTask(std::unique_lock<std::mutex>& lock) {
    std::function<void()> task = std::move(tasks_.front());
    tasks_.pop_front();
    lock.unlock();
    task();
    lock.lock();
    changed_.notify_all();
}

void PageWorkers::Work() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        changed_.wait(lock, [this] { return stopping_ || !tasks_.empty(); });
        if (tasks_.empty()) return;
        RunFirstTask(lock);
    }
}

void PageWorkers::Submit(std::function<void()> task) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!started_ && wanted_ > 0) Start();
        tasks_.push_back(std::move(task));
    }
    changed_.notify_one();
}

void PageWorkers::HelpUntil(const std::function<bool()>& done) {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!done()) {
        if (!tasks_.empty())
            RunFirstTask(lock);
        else
            changed_.wait(lock);
    }
}
