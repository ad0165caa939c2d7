// Messages for raster jobs that PAPPL aborts without one.
#pragma once

#include <pappl/pappl.h>

// PAPPL 1.3.1 reads the header of a streamed PWG or Apple raster page itself, and a header
// libcups refuses (no width or height, a line length that does not match the width and
// depth) or a page whose data ends early aborts the job with nothing but a log line: the
// job says only "Job aborted.", and the driver never sees the page. Such jobs get a
// message that says what was wrong with the document.
//
// Installs PAPPL's event callback and a one-second timer. The callback runs while PAPPL
// holds the job's and the printer's locks, so it only notes the job; the timer, on the
// main loop, gives the message.
void ExplainUnreadableRaster(pappl_system_t* system);

// The message of such a job; also of one whose only pages PAPPL dropped before the driver
// saw them (a depth, color order or line length PAPPL does not take).
extern const char kUnreadableRaster[];
