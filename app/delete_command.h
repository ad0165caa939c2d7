// The "delete" sub-command, done by the app rather than PAPPL's main loop.
#pragma once

#include <string>

// PAPPL 1.3.1 gives a printer added while the server runs a printer-id attribute of 0 (the
// id is picked after the attribute is made), and its own "delete -d NAME" reads that
// attribute and gives up. This one takes the printer's id from the server's list of
// configured printers, which carries the real ids, and deletes it by that id.
//
// Handles "delete -d NAME" (also "-dNAME" and "-o printer-name=NAME") sent to the server
// on socketPath, or, when that is not there, on fallbackPath. Returns the exit status, or
// -1 when PAPPL's main loop should take the command: for other arguments, and when no
// server answers (PAPPL then starts one, which loads every printer with its real id).
int DeletePrinterCommand(const char* program, int argc, char* argv[],
                         const std::string& socketPath, const std::string& fallbackPath);
