// PAPPL 1.3.1: after SIGTERM the main loop waits until no printer has an active job, held and
// queued jobs included, and gives up only after 60 seconds (system.c, papplSystemRun).
// Seen as: a server with a held job took a full minute to stop (systemd's stop timeout).
// Mended upstream: not yet known. Goes when: PAPPL waits only for the jobs that print.
// Test: tests/app/stop_start.sh.
#include "app/pappl131/quick_shutdown.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <vector>

#include "app/pappl131/printer_jobs.h"

namespace {

volatile sig_atomic_t gTerminate = 0;
struct sigaction gPapplTerm {
}, gPapplInt{};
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

void StopIfIdle(pappl_system_t* system) {
    std::vector<pappl_printer_t*> printers;
    papplSystemIteratePrinters(system, NotePrinter, &printers);
    for (pappl_printer_t* printer : printers)
        if (PrinterIsPrinting(printer)) return;
    papplLog(system, PAPPL_LOGLEVEL_INFO,
             "Stopping: no job is printing; held and queued jobs are kept for the next start.");
    if (gSave) gSave(system);
    // PAPPL's own shutdown would wait for the held jobs; nothing else is left to do.
    _exit(0);
}

std::atomic<bool> gLooking{false};

bool StopWhenIdle(pappl_system_t* system, void*) {
    if (gTerminate) RunOffMainLoop(gLooking, [system] { StopIfIdle(system); });
    return true;
}

}  // namespace

void StopOnTermWithoutPrinting(pappl_system_t* system, bool (*save)(pappl_system_t* system)) {
    gSave = save;
    papplSystemAddTimerCallback(system, 0, 0, WrapHandlers, nullptr);
    papplSystemAddTimerCallback(system, 0, 1, StopWhenIdle, nullptr);
}
