// The command socket goes when the server stops.
#pragma once

#include <pappl/pappl.h>

#include <string>

// Once the server runs, notes the command socket at path; when the server's process ends
// normally (SIGTERM, SIGINT, the shutdown sub-command), removes it, unless another server
// has made a socket of its own there meanwhile.
void RemoveCommandSocketAtExit(pappl_system_t* system, const std::string& path);
