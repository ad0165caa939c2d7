// Deleting a printer that is printing: its jobs are canceled first and the deletion waits
// for them to end, so that PAPPL deletes an idle printer.
#pragma once

#include <pappl/pappl.h>

// For a Delete-Printer request of an administrator, from the authentication callback:
// when the printer has jobs, stops it taking new ones, cancels them and waits until the
// last has ended. Returns HTTP_STATUS_CONTINUE to let PAPPL delete the printer, or
// HTTP_STATUS_SERVICE_UNAVAILABLE (printer enabled again) when a job did not end in time.
http_status_t PrepareDeletePrinter(pappl_client_t* client);
