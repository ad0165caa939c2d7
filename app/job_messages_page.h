// The printer's "Job Messages" web page.
#pragma once

#include <pappl/pappl.h>

// PAPPL 1.3.1's job lists give each job's state and time only, so the reason a job failed
// (its job-state-message: a page too large for the printer, Ghostscript stopped at its
// limit, the printer took no data) shows nowhere on the web. This page lists every job of
// the printer with its state and its message; a link to it sits in the jobs part of the
// printer's page. Like the jobs page, it is for administrators.
//
// PAPPL's printer creation callback: adds the page and its link to a new printer.
void AddJobMessagesPage(pappl_printer_t* printer, void* data);
