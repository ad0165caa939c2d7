// Device searches without avahi-daemon: answered, never the server's abort.
#pragma once

#include <pappl/pappl.h>

// Whether avahi-daemon runs (PAPPL's DNS-SD search needs it).
bool HaveDnsSd();

// For the request gate, before authorisation: whether the request is for the web page that
// searches for devices while no avahi-daemon runs (it is answered 404 Not Found).
bool IsUnsafeDeviceSearchPage(pappl_client_t* client);

// For the request gate, once authorised: a PAPPL-Find-Devices for dns-sd or network devices
// while no avahi-daemon runs is answered client-error-not-possible, "Network device search
// needs avahi-daemon.". Returns true when it has answered. (Every other search leaves DNS-SD
// out by itself while no avahi-daemon runs, and lists the local devices.)
bool GuardDeviceSearch(pappl_client_t* client);

// Takes the add-printer page and its link away while no avahi-daemon runs: from a timer
// callback of the main loop's first pass.
void RemoveDeviceSearchPage(pappl_system_t* system);
