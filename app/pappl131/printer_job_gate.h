// One job at a time in the engine for each printer.
#pragma once

#include <pappl/pappl.h>

// Waits until no other job of printer is in the engine, then lets job in. Returns false,
// without letting it in, when the job is canceled meanwhile; waited tells whether it had
// to wait for another job.
bool EnterPrinterGate(pappl_printer_t* printer, pappl_job_t* job, bool& waited);

// The job of printer that entered the gate has left the engine.
void LeavePrinterGate(pappl_printer_t* printer);
