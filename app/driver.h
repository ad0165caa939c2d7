// The PAPPL side of every Velquin model: the driver list, the driver callback that describes a
// printer to PAPPL (media, sources, duplex, darkness, vendor options), the raster callbacks
// that hand pages to the job's engine, and the job settings read from PAPPL's options.
#pragma once

#include <pappl/pappl.h>

#include <string>
#include <vector>

#include "app/job_settings.h"
#include "app/models.h"

// One driver per model: name "velquin-rz41", description = the PPD's ModelName.
std::vector<pappl_pr_driver_t> VelquinDrivers();

bool VelquinDriverCallback(pappl_system_t* system, const char* driverName, const char* deviceUri,
                           const char* deviceId, pappl_pr_driver_data_t* data, ipp_t** attrs,
                           void* cbdata);

// The driver of an IEEE-1284 device ID ("MFG:Velquin;MDL:RZ41 Series;"), or nullptr.
const char* VelquinAutoAdd(const char* deviceInfo, const char* deviceUri, const char* deviceId,
                           void* data);

// Where test pages are written: the server's spool folder, where PAPPL removes a job's file
// with the job. Set once, before the server runs.
void SetTestPageFolder(const std::string& folder);

// The test-page callback ("Print Test Page" on the printer's web page): writes the printer's
// test page (test_page.h) for its default paper into the test-page folder and returns the
// file's name in buffer, or nullptr when it cannot.
const char* VelquinTestPage(pappl_printer_t* printer, char* buffer, size_t bufsize);

// The model of a job's printer.
const AppModel* ModelOfJob(pappl_job_t* job);

// The job's settings from PAPPL's print options and the job's own attributes.
JobSettings SettingsOfJob(pappl_job_t* job, const pappl_pr_options_t* options);

// The resolution a job is rendered at: the job's printer-resolution when it asks for one the
// model has, 1200 dpi for print-quality high (the job's, else the printer's default) on a
// model that has it, else 600 dpi.
int ResolutionOfJob(pappl_job_t* job, const AppModel& model);

// The labels of the vendor options and their values for the web interface (English).
extern const char* const kVelquinStrings;
