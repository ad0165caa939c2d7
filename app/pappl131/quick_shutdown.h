// SIGTERM stops the server once no job is printing, whatever jobs wait: held and queued
// jobs are saved with the state and come back at the next start.
#pragma once

#include <pappl/pappl.h>

// save writes the state; it is called once, on the main loop, before the server exits.
void StopOnTermWithoutPrinting(pappl_system_t* system, bool (*save)(pappl_system_t* system));
