// The app's own Add Printer web page, which needs no DNS-SD: a printer's name, its device
// URI typed in (socket://, ipp://, ipps://, file://) or picked from the printers found
// (USB printers always; network printers too while avahi-daemon runs), and its model, one
// of the Velquin models, picked for the user from the device ID of a USB printer.
// Administrators only; the form carries PAPPL's session token.
#pragma once

#include <pappl/pappl.h>

// Registers the page and its link on the system's page. withDnsSd: avahi-daemon runs, so
// that a network search does not abort the server.
void AddAddPrinterPage(pappl_system_t* system, bool withDnsSd);
