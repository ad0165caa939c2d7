// A printer's queue in the order its jobs came.
#pragma once

#include <pappl/pappl.h>

// Makes the printer start its jobs in the order they were accepted (by job id). For
// PAPPL's printer-creation callback; logs a warning and leaves the printer as it is when the
// printer's layout is not the one of PAPPL 1.3.1.
void KeepJobsInOrder(pappl_printer_t* printer);
