// Device searches without avahi-daemon: answered, never the server's abort.
#pragma once

#include <pappl/pappl.h>

// Whether avahi-daemon runs (PAPPL's DNS-SD search needs it).
bool HaveDnsSd();

// For the request gate, before authorisation: whether the request is for the web page that
// searches for devices while no avahi-daemon runs (it is answered 404 Not Found).
bool IsUnsafeDeviceSearchPage(pappl_client_t* client);

// For the request gate, once authorised: a PAPPL-Find-Devices while no avahi-daemon runs.
// A search for all devices (or of no type) becomes one for the local devices (USB and the
// like); one that asks for dns-sd or network devices is answered
// client-error-not-possible, "Network device search needs avahi-daemon.". Returns true when
// it has answered.
bool GuardDeviceSearch(pappl_client_t* client);

// The "devices" sub-command while no avahi-daemon runs: says so on stderr and lists the
// local devices as PAPPL does. Returns the exit status, or -1 when PAPPL's main loop should
// take the command.
int ShowDevicesWithoutDnsSd(const char* program, int argc, char* argv[]);

// Takes the add-printer page and its link away while no avahi-daemon runs: from a timer
// callback of the main loop's first pass.
void RemoveDeviceSearchPage(pappl_system_t* system);
