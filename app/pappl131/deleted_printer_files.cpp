// PAPPL 1.3.1: deleting a printer frees its pending and held jobs without removing their
// documents, and the attributes file that a save wrote for each (printer.c
// _papplPrinterDelete, job.c _papplJobDelete).
// Seen as: the spool folder keeps the .ipp and document files of jobs that no longer exist.
// Mended upstream: not yet known. Goes when: PAPPL removes a job's files with the job.
// Test: tests/app/busy_printer.sh.
#include "app/pappl131/deleted_printer_files.h"

#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

#include "app/pappl131/event_dispatch.h"

namespace {

std::string gSpoolFolder;
std::mutex gDeletedMutex;
std::vector<int> gDeleted;  // ids of printers whose deletion has begun

void NoteDeletedPrinter(pappl_system_t*, pappl_printer_t* printer, pappl_job_t*,
                        pappl_event_t event) {
    if (!(event & PAPPL_EVENT_PRINTER_DELETED) || !printer) return;
    std::lock_guard<std::mutex> lock(gDeletedMutex);
    gDeleted.push_back(papplPrinterGetID(printer));
}

// PAPPL-PRIVATE: the spool file names of job.c and printer.c, "p<id:05>j<job>-..." for
// jobs and "p<id:05>-..." for the printer's own files.
bool IsPrinterFile(const char* name, int printerId) {
    char prefix[16];
    std::snprintf(prefix, sizeof(prefix), "p%05d", printerId);
    const size_t length = std::strlen(prefix);
    return !std::strncmp(name, prefix, length) && (name[length] == 'j' || name[length] == '-');
}

void RemoveFilesOf(pappl_system_t* system, int printerId) {
    DIR* folder = opendir(gSpoolFolder.c_str());
    if (!folder) return;
    while (const struct dirent* entry = readdir(folder)) {
        if (!IsPrinterFile(entry->d_name, printerId)) continue;
        const std::string path = gSpoolFolder + "/" + entry->d_name;
        if (unlink(path.c_str()) == 0)
            papplLog(system, PAPPL_LOGLEVEL_DEBUG, "Removed '%s' of deleted printer %d.",
                     entry->d_name, printerId);
    }
    closedir(folder);
}

// The event comes before PAPPL frees the printer (and, for a printer deleted by its last
// job, from that job's thread): the files are removed from the main loop once the printer
// is gone.
bool RemoveFiles(pappl_system_t* system, void*) {
    std::vector<int> deleted;
    {
        std::lock_guard<std::mutex> lock(gDeletedMutex);
        deleted.swap(gDeleted);
    }
    std::vector<int> again;
    for (const int id : deleted) {
        if (papplSystemFindPrinter(system, nullptr, id, nullptr))
            again.push_back(id);
        else
            RemoveFilesOf(system, id);
    }
    std::lock_guard<std::mutex> lock(gDeletedMutex);
    gDeleted.insert(gDeleted.end(), again.begin(), again.end());
    return true;
}

}  // namespace

void RemoveDeletedPrinterFiles(pappl_system_t* system, const std::string& spoolFolder) {
    gSpoolFolder = spoolFolder;
    AddEventHandler(system, NoteDeletedPrinter);
    papplSystemAddTimerCallback(system, 0, 1, RemoveFiles, nullptr);
}
