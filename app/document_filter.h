// PDF and PostScript documents: Ghostscript, started as a child process per job, renders the
// pages as the CUPS chain does for the model's PPD (the cups device with the imageable area
// of the paper size), and the pages go to the job's engine.
#pragma once

#include <pappl/pappl.h>

// The MIME filter callback for application/pdf and application/postscript.
bool FilterDocument(pappl_job_t* job, pappl_device_t* device, void* data);

// Limits of each Ghostscript run; 0 turns one off. The server's options set them.
struct GhostscriptLimits {
    int cpuSeconds = 300;  // processor time (RLIMIT_CPU)
    long memoryMb = 3072;  // address space (RLIMIT_AS)
    int idleSeconds = 120;  // time without output while the job waits for a page
};
void SetGhostscriptLimits(const GhostscriptLimits& limits);
