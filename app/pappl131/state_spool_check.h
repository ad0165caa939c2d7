// Jobs of the state file whose files lie outside the spool folder.
#pragma once

#include <pappl/pappl.h>

#include <string>

// Drops from the state file at statePath, before PAPPL loads it, each job whose file does
// not resolve (realpath) inside the spool folder, with a warning in the log; the files
// themselves are not touched.
void DropJobsOutsideSpool(pappl_system_t* system, const std::string& statePath,
                          const std::string& spool);
