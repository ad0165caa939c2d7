// PAPPL 1.3.1: after SIGTERM the main loop waits until no printer has an active job, held and
// queued jobs included, and gives up only after 60 seconds (system.c, papplSystemRun).
// Seen as: a server with a held job took a full minute to stop (systemd's stop timeout).
// Mended upstream: not yet known. Goes when: PAPPL waits only for the jobs that print.
// Test: tests/app/stop_start.sh.
#include "app/pappl131/quick_shutdown.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <vector>

#include "app/pappl131/printer_jobs.h"

namespace {

volatile sig_atomic_t gTerminate = 0;
// PAPPL's own handlers of SIGTERM and SIGINT.
struct sigaction gPapplTerm = {};
struct sigaction gPapplInt = {};
bool (*gSave)(pappl_system_t*) = nullptr;

// Notes the signal and hands it to PAPPL's own handler, which starts its shutdown.
void OnTerminate(int sig) {
    gTerminate = 1;
    const struct sigaction& pappl = sig == SIGINT ? gPapplInt : gPapplTerm;
    if (pappl.sa_handler != SIG_DFL && pappl.sa_handler != SIG_IGN) pappl.sa_handler(sig);
}

// PAPPL sets its handlers as its main loop starts; this runs on the loop's first pass.
bool WrapHandlers(pappl_system_t*, void*) {
    struct sigaction ours {};
    ours.sa_handler = OnTerminate;
    sigemptyset(&ours.sa_mask);
    ours.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &ours, &gPapplTerm);
    sigaction(SIGINT, &ours, &gPapplInt);
    return false;
}

void NotePrinter(pappl_printer_t* printer, void* data) {
    static_cast<std::vector<pappl_printer_t*>*>(data)->push_back(printer);
}

// When the last look found no job printing (0: not yet, or one was printing).
std::atomic<int64_t> gIdleAt{0};
std::atomic<bool> gLooking{false};

int64_t Now() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void LookForPrinting(pappl_system_t* system) {
    std::vector<pappl_printer_t*> printers;
    papplSystemIteratePrinters(system, NotePrinter, &printers);
    for (pappl_printer_t* printer : printers)
        if (PrinterIsPrinting(printer)) {
            gIdleAt = 0;
            return;
        }
    gIdleAt = Now();
}

// Looks (off the loop) whether a job prints; once a fresh look found none, the state is
// saved and the server exits, from the main loop, where no other save can run meanwhile.
bool StopWhenIdle(pappl_system_t* system, void*) {
    if (!gTerminate) return true;
    const int64_t idleAt = gIdleAt;
    if (idleAt && Now() - idleAt < 1500 && !gLooking) {
        papplLog(system, PAPPL_LOGLEVEL_INFO,
                 "Stopping: no job is printing; held and queued jobs are kept for the next start.");
        if (gSave) gSave(system);
        // PAPPL's own shutdown would wait for the held jobs; nothing else is left to do.
        _exit(0);
    }
    RunOffMainLoop(gLooking, [system] { LookForPrinting(system); });
    return true;
}

}  // namespace

void StopOnTermWithoutPrinting(pappl_system_t* system, bool (*save)(pappl_system_t* system)) {
    gSave = save;
    papplSystemAddTimerCallback(system, 0, 0, WrapHandlers, nullptr);
    papplSystemAddTimerCallback(system, 0, 1, StopWhenIdle, nullptr);
}
