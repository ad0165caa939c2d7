// The worker threads that encode a page's bands side by side. They block the signals a job
// handles or may be sent, so that those reach the thread that runs the job, and they are
// joined before the work returns, whatever happens when they are started.
#pragma once

#include <csignal>
#include <cstdint>
#include <functional>
#include <thread>

// Threads the process may run on (its CPU affinity), at least 1.
unsigned UsableCpus();

// SIGTERM, SIGALRM, SIGINT, SIGHUP and SIGPIPE: what the workers block. Faults (SIGSEGV,
// SIGBUS, SIGFPE, ...) stay deliverable to the thread that causes them.
sigset_t AsynchronousSignals();

// Starts one worker thread; it may throw (std::system_error when the system has no thread
// to give, std::bad_alloc).
using WorkerStarter = std::function<std::thread(std::function<void()> work)>;

// Runs work(i) for every i in [0, count), on up to `threads` threads (0: every usable CPU;
// at most one per item), the calling thread among them. Workers that cannot be started
// leave their share to the others. The caller's signal mask is as it was as soon as the
// workers are started.
void ForEachBand(int threads, uint32_t count, const std::function<void(uint32_t)>& work,
                 const WorkerStarter& start = {});
