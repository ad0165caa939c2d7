// The server's state on the disk: written whole beside the state file and renamed over it,
// by a child process, within a second or so of each change.
#pragma once

#include <pappl/pappl.h>

#include <string>

// Makes the app's save callback the system's, for the state file at path, and a timer that
// wakes PAPPL's main loop every second so that it looks for unsaved changes.
void InstallStateSave(pappl_system_t* system, const std::string& path);

// Saves the state now, the way the save callback does. Returns whether it was written.
bool SaveStateNow(pappl_system_t* system);
