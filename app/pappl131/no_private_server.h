// Client sub-commands with no server: a message that says how to start one, instead of
// PAPPL's main loop starting a private server of its own.
#pragma once

#include <string>

// For a client sub-command that would talk to the server on its command socket (socketPath,
// then fallbackPath) while neither answers: prints that no server runs and how to start one,
// and returns 1. Returns -1 for everything else (a server answers; "server", "devices",
// "drivers", "status", "shutdown", --help or --version; a printer URI given with -u), which
// PAPPL's main loop then runs.
int RefuseWithoutServer(const char* program, int argc, char* argv[], const std::string& socketPath,
                        const std::string& fallbackPath);
