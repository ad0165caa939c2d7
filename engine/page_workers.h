// The worker threads of one job: the pages read are compressed on them (each PLATFORM_Z band
// a task of its own) while the job goes on reading, and the job's thread joins in whenever it
// waits for a page. The workers block the signals the job handles or may be sent, and are
// joined when the object goes, on every path.
#pragma once

#include <sys/eventfd.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

class PageWorkers {
  public:
    // Up to `threads` workers, started with the first task; with 0 every task runs on the
    // job's thread while it waits.
    explicit PageWorkers(unsigned threads) : wanted_(threads) {}
    ~PageWorkers();
    PageWorkers(const PageWorkers&) = delete;
    PageWorkers& operator=(const PageWorkers&) = delete;

    void Submit(std::function<void()> task);
    // Runs queued tasks on the calling thread, or waits for the workers, until done() is true.
    // done is looked at with the workers' lock held.
    void HelpUntil(const std::function<bool()>& done);
    unsigned threads() const { return wanted_; }

  private:
    void Start();
    void Work();
    void RunFirstTask(std::unique_lock<std::mutex>& lock);

    unsigned wanted_;
    bool started_ = false;
    bool stopping_ = false;
    std::mutex mutex_;
    std::condition_variable changed_;  // a task was queued or finished, or the workers stop
    std::deque<std::function<void()>> tasks_;
    std::vector<std::thread> threads_;
};

// Tells the job's thread that a page's data is compressed, through a descriptor that it
// polls beside its raster input while it waits for the input. fd() is -1 when the system
// gave no eventfd; then nobody is told.
class PageDoneEvent {
  public:
    PageDoneEvent() : fd_(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}
    ~PageDoneEvent() {
        if (fd_ >= 0) close(fd_);
    }
    PageDoneEvent(const PageDoneEvent&) = delete;
    PageDoneEvent& operator=(const PageDoneEvent&) = delete;
    // Called from any thread.
    void Notify() {
        const uint64_t one = 1;
        if (fd_ >= 0) (void)!write(fd_, &one, sizeof one);
    }
    int fd() const { return fd_; }

  private:
    int fd_;
};
