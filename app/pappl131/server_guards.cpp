// The work-arounds of PAPPL 1.3.1 that the server installs while it is made.
#include "app/pappl131/server_guards.h"

#include "app/pappl131/busy_raster.h"
#include "app/pappl131/deleted_printer_files.h"
#include "app/pappl131/hold_until.h"
#include "app/pappl131/quick_shutdown.h"

void InstallServerGuards(pappl_system_t* system, const std::string& spoolFolder,
                         bool (*save)(pappl_system_t* system)) {
    ExplainBusyRaster(system);
    RemoveDeletedPrinterFiles(system, spoolFolder);
    StopOnTermWithoutPrinting(system, save);
    ReleaseHeldJobsOnTime(system);
}
