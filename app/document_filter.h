// PDF and PostScript documents: Ghostscript, started as a child process per job, renders the
// pages as the CUPS chain does for the model's PPD (the cups device with the imageable area
// of the paper size), and the pages go to the job's engine.
#pragma once

#include <pappl/pappl.h>

// The MIME filter callback for application/pdf and application/postscript.
bool FilterDocument(pappl_job_t* job, pappl_device_t* device, void* data);
