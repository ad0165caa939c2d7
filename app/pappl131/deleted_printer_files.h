// The spool files of a deleted printer's jobs go with the printer.
#pragma once

#include <pappl/pappl.h>

#include <string>

// Removes, once a printer has been deleted, the files in the spool folder that PAPPL names
// after that printer's id: its jobs' documents and saved attributes, and its own files.
void RemoveDeletedPrinterFiles(pappl_system_t* system, const std::string& spoolFolder);
