// Jobs that were waiting when the server stopped start once it runs again.
#pragma once

#include <pappl/pappl.h>

// Adds the timer that, at the main loop's start, has each printer with jobs look at its queue.
void StartQueuedJobsAtStart(pappl_system_t* system);
