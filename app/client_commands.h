// Client sub-commands the app does itself rather than PAPPL's main loop.
#pragma once

#include <string>

// Runs "delete", "jobs" and "options" when their arguments are the printer alone ("-d NAME",
// "-dNAME" or "-o printer-name=NAME"; "jobs" and "options" also without one, for the
// default printer), sent to the
// server on socketPath or, when that is not there, on fallbackPath. Returns the exit
// status, or -1 when PAPPL's main loop should take the command: another command or other
// arguments, and no server answering (RefuseWithoutServer has said so before).
//
// - delete: PAPPL 1.3.1 gives a printer added while the server runs a printer-id attribute
//   of 0 (the id is picked after the attribute is made), and its own delete reads that
//   attribute and gives up. This one takes the id from the server's list of configured
//   printers, which carries the real ids.
// - jobs: PAPPL's lines ("ID STATE USER NAME"), and for an aborted job its message, the
//   reason it failed, in parentheses after the name.
// - options: every option submit -o takes, the Velquin options and sides among them, with
//   its values and default (PAPPL's own list leaves out sides and the vendor options).
// - submit: a file the printers cannot print (text, say) is refused with a message before
//   it is sent (1); otherwise PAPPL's submit runs (-1). PAPPL 1.3.1 lets the app check
//   documents only of the clients its authentication callback sees, which the command
//   socket's are not: such a job used to end "Job aborted.".
int RunClientCommand(const char* program, int argc, char* argv[], const std::string& socketPath,
                     const std::string& fallbackPath);
