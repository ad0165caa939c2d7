// The delete sub-command's side of deleting a printer that is printing.
#pragma once

#include <cups/cups.h>

#include <string>

// Before a printer with jobs is deleted over the command socket: stops it taking jobs,
// cancels them and waits until none is left (at most a minute). resource and uri are the
// printer's resource path and IPP URI on the server.
void EndPrinterJobs(http_t* http, const std::string& resource, const std::string& uri);
