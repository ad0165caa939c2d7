// PAPPL 1.3.1: a printer's active jobs are kept sorted by descending job id
// (compare_active_jobs, printer.c), and the scheduler starts the first pending one
// (_papplPrinterCheckJobs, job.c).
// Seen as: five PDFs sent in a burst to one printer printed in the order 1, 5, 4, 3, 2.
// Mended upstream: not yet known. Goes when: PAPPL orders its active jobs by ascending id.
// Test: tests/app/job_order.sh.
//
// When the printer is made, its array of active jobs is replaced by one sorted by ascending
// job id: pending jobs start in the order they were accepted, and held jobs, once released,
// take their place in that order.
#include "app/pappl131/job_order.h"

#include <pthread.h>

namespace {

// PAPPL-PRIVATE: the head of struct _pappl_printer_s of PAPPL 1.3.1 (printer-private.h),
// up to its job arrays; the public types it holds are those of the installed headers.
struct PrinterHead {
    pthread_rwlock_t rwlock;
    pappl_system_t* system;
    int printer_id;
    char *name, *dns_sd_name, *location, *geo_location, *organization, *org_unit;
    pappl_contact_t contact;
    char* resource;
    size_t resourcelen;
    char* uriname;
    ipp_pstate_t state;
    pappl_preason_t state_reasons;
    time_t state_time;
    bool is_accepting, is_stopped, is_deleted;
    char *device_id, *device_uri;
    pappl_device_t* device;
    bool device_in_use;
    char* driver_name;
    pappl_pr_driver_data_t driver_data;
    ipp_t* driver_attrs;
    int num_ready;
    ipp_t* attrs;
    time_t start_time, config_time, status_time;
    char* print_group;
    gid_t print_gid;
    int num_supply;
    pappl_supply_t supply[PAPPL_MAX_SUPPLY];
    pappl_job_t* processing_job;
    bool hold_new_jobs;
    int max_active_jobs, max_completed_jobs, max_preserved_jobs;
    cups_array_t *active_jobs, *all_jobs, *completed_jobs;
    int next_job_id, impcompleted;
};

int CompareJobIds(void* a, void* b, void*) {
    return papplJobGetID(static_cast<pappl_job_t*>(a)) -
           papplJobGetID(static_cast<pappl_job_t*>(b));
}

// Whether the head's fields agree with what PAPPL's accessors say.
bool LayoutMatches(pappl_printer_t* printer, const PrinterHead* head) {
    return head->system == papplPrinterGetSystem(printer) &&
           head->name == papplPrinterGetName(printer) &&
           head->printer_id == papplPrinterGetID(printer) &&
           head->max_active_jobs == papplPrinterGetMaxActiveJobs(printer) &&
           head->next_job_id == papplPrinterGetNextJobID(printer) && head->active_jobs &&
           head->all_jobs && head->completed_jobs &&
           cupsArrayCount(head->active_jobs) == papplPrinterGetNumberOfActiveJobs(printer);
}

}  // namespace

void KeepJobsInOrder(pappl_printer_t* printer) {
    auto* head = reinterpret_cast<PrinterHead*>(printer);
    if (!LayoutMatches(printer, head)) {
        papplLogPrinter(printer, PAPPL_LOGLEVEL_WARN,
                        "Not the printer layout of PAPPL 1.3.1: its jobs keep PAPPL's order.");
        return;
    }
    cups_array_t* ordered = cupsArrayNew3(CompareJobIds, nullptr, nullptr, 0, nullptr, nullptr);
    if (!ordered) return;
    pthread_rwlock_wrlock(&head->rwlock);
    cups_array_t* old = head->active_jobs;
    for (void* job = cupsArrayFirst(old); job; job = cupsArrayNext(old)) cupsArrayAdd(ordered, job);
    head->active_jobs = ordered;
    pthread_rwlock_unlock(&head->rwlock);
    cupsArrayDelete(old);
}
