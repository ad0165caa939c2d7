// The work-arounds of PAPPL 1.3.1 that the server installs while it is made: each is in a
// file of its own in this folder, which says what in PAPPL it makes up for.
#pragma once

#include <pappl/pappl.h>

#include <string>

// Busy raster answers before the job is made, the files of deleted printers' jobs removed,
// SIGTERM's stop without waiting for held jobs (save writes the state before that stop), and
// held jobs released when their time comes.
void InstallServerGuards(pappl_system_t* system, const std::string& spoolFolder,
                         bool (*save)(pappl_system_t* system));
