// A printer's driver attributes for the app's own reading, as a copy that shares nothing with
// the printer's.
#pragma once

#include <pappl/pappl.h>

// The printer's driver attributes, deep-copied; the caller ippDelete()s it.
ipp_t* CopyDriverAttributes(pappl_printer_t* printer);
