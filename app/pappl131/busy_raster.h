// Raster jobs that a printing printer cannot take are refused before PAPPL makes them, so
// that busy answers leave nothing in the job history.
#pragma once

#include <pappl/pappl.h>

// For a Print-Job of PWG or Apple raster to a printer that is printing (or holding new
// jobs), from the authentication callback: answers server-error-busy (or
// server-error-not-accepting-jobs) as PAPPL would, but before the job exists. Returns true
// when it has answered.
bool RefuseBusyRaster(pappl_client_t* client);

// A raster job that PAPPL still made and aborted as busy, because the printer began to
// print between the check above and PAPPL's own, gets a message that says why (a timer on
// the main loop, fed by the job-created events).
void ExplainBusyRaster(pappl_system_t* system);
