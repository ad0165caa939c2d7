// PAPPL 1.3.1: papplPrinterCreate adds a printer without registering it with DNS-SD; PAPPL's
// own Add Printer page and Create-Printer do that with a private call (printer.c,
// system-webif.c, system-ipp.c).
// Seen as: a printer added from the app's own Add Printer page is not found on the network
// until the server restarts.
// Mended upstream: not yet known. Goes when: papplPrinterCreate advertises the printers it
// makes, or PAPPL offers a public call for it.
// Test: tests/app/add_printer_page.sh (adds the printer; the advertisement needs
// avahi-daemon, which the tests do not run).
#pragma once

#include <pappl/pappl.h>

// Registers a printer just made with DNS-SD under its own DNS-SD name: setting the name
// again is the public call that registers it. Only while avahi-daemon runs.
void AdvertiseNewPrinter(pappl_printer_t* printer);
