// What a printer is doing, from PAPPL's public job lists, and a way for the main loop's
// timers to look: shared by the work-arounds that must know whether a printer prints.
#pragma once

#include <pappl/pappl.h>

#include <atomic>
#include <functional>

// Whether one of the printer's active jobs is processing (PAPPL's own busy test is on its
// private processing job, which is set and cleared together with that job's state).
// Takes the printer's lock.
bool PrinterIsPrinting(pappl_printer_t* printer);

// PAPPL 1.3.1 runs the timers with the system's lock held, and a client thread that aborts
// a job holds the printer's lock while it waits for the system's: a timer that takes a
// printer's lock can hang the server. Such work runs on a thread of its own; while the last
// one still runs (running is set), the next is left out.
void RunOffMainLoop(std::atomic<bool>& running, std::function<void()> work);
