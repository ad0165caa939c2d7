// PAPPL's one event callback, shared: each part of the app that needs to hear of jobs and
// printers adds a handler, and the one callback PAPPL allows calls them all in turn.
#pragma once

#include <pappl/pappl.h>

// A handler runs where PAPPL delivers the event: often in a job's or a client's thread,
// with the printer's and the system's locks held. It only notes what it needs and returns.
using EventHandler = void (*)(pappl_system_t* system, pappl_printer_t* printer, pappl_job_t* job,
                              pappl_event_t event);

// Adds a handler; the first call installs the callback. Handlers are added while the system
// is made, before it runs.
void AddEventHandler(pappl_system_t* system, EventHandler handler);
