// The app's take-over of PAPPL's job threads: one job of a printer inside PAPPL's processing
// at a time, from its start to the close of the device at its end.
#pragma once

#include <pappl/pappl.h>

#include <chrono>

// Waits until no thread but the caller's is inside a job of the printer (processing it,
// closing its device, or looking at its queue right after). Returns false when one still is
// after limit.
bool WaitForJobThreadsToLeave(pappl_printer_t* printer, std::chrono::seconds limit);
