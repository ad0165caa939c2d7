// The server's resident memory goes back down after busy periods: glibc's malloc keeps
// what a burst of client and job threads took, in one arena per thread, unless told.
#pragma once

#include <pappl/pappl.h>

// Caps the number of malloc arenas; call first thing in main, before any thread starts.
void CapMallocArenas();

// Gives the free memory back to the system once jobs have ended and the server is quiet
// (malloc_trim from a timer on the main loop).
void TrimMemoryAfterJobs(pappl_system_t* system);
