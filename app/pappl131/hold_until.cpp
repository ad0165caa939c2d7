// PAPPL 1.3.1: the printer's job check releases a job held until a time while that time is
// still to come (its test of the job's hold time is the wrong way round: _papplPrinterCheckJobs,
// job.c), and nothing releases it once the time has come.
// Seen as: a job sent to print "in the evening" (job-hold-until evening, or a
// job-hold-until-time) printed as soon as another job came or ended; one whose period was
// already on (second-shift in the afternoon) stayed held for good.
// Mended upstream: not in 1.4.9. Goes when: PAPPL releases held jobs when their time comes,
// and only then.
// Test: tests/app/hold_until.sh.
//
// PAPPL's hold and release of a job are taken over (symbols of the executable come before
// libpappl's, and libpappl calls them through its PLT; PAPPL-PRIVATE: that libpappl 1.3.1
// calls them so, and their names): a hold notes when the job may print, by the same periods
// as PAPPL's; a release without a user (PAPPL's job check) before that time leaves the job
// held; a timer releases the jobs whose time has come.
#include "app/pappl131/hold_until.h"

#include <atomic>
#include <map>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

#include "app/pappl131/hold_times.h"
#include "app/pappl131/pappl_original.h"
#include "app/pappl131/printer_jobs.h"

// PAPPL-PRIVATE: a job's hold and release with the job's lock held by the caller (job.c).
extern "C" bool _papplJobHoldNoLock(pappl_job_t* job, const char* username, const char* until,
                                    time_t untilTime);
extern "C" void _papplJobReleaseNoLock(pappl_job_t* job, const char* username);

namespace {

// How often held jobs are looked at, and how long a note of a job no printer lists is kept
// (a job being made is held before its printer lists it).
constexpr int kLookEverySeconds = 5;
constexpr time_t kUnlistedKeptSeconds = 60;

struct Hold {
    time_t releaseAt;
    time_t notedAt;
};

std::mutex gMutex;
// The jobs held until a time, by PAPPL's job object. A note of a job that has gone stays
// until it is dropped below or a job made at the same address is held (which replaces it):
// notes are only looked up for live jobs that PAPPL holds until a time (the job check, and
// the reason job-hold-until-specified below), and each of those was noted when it was held.
std::map<pappl_job_t*, Hold> gHolds;
std::atomic<bool> gLooking{false};

struct Look {
    time_t now;
    int printerId = 0;
    std::set<pappl_job_t*> listed;
    std::vector<std::pair<int, int>> due;  // printer id, job id
};

void NotePrinterId(pappl_printer_t* printer, void* data) {
    static_cast<std::vector<int>*>(data)->push_back(papplPrinterGetID(printer));
}

void NoteDueJob(pappl_job_t* job, void* data) {
    auto* look = static_cast<Look*>(data);
    look->listed.insert(job);
    if (papplJobGetState(job) != IPP_JSTATE_HELD ||
        !(papplJobGetReasons(job) & PAPPL_JREASON_JOB_HOLD_UNTIL_SPECIFIED))
        return;
    std::lock_guard<std::mutex> lock(gMutex);
    const auto it = gHolds.find(job);
    if (it != gHolds.end() && it->second.releaseAt <= look->now)
        look->due.emplace_back(look->printerId, papplJobGetID(job));
}

void ReleaseDueJobs(pappl_system_t* system) {
    // No printer's lock is taken while the system's is held: the printers by id first.
    std::vector<int> printerIds;
    papplSystemIteratePrinters(system, NotePrinterId, &printerIds);
    Look look;
    look.now = time(nullptr);
    for (int id : printerIds) {
        pappl_printer_t* printer = papplSystemFindPrinter(system, nullptr, id, nullptr);
        if (!printer) continue;
        look.printerId = id;
        papplPrinterIterateActiveJobs(printer, NoteDueJob, &look, 1, 0);
    }
    for (const auto& [printerId, jobId] : look.due) {
        pappl_printer_t* printer = papplSystemFindPrinter(system, nullptr, printerId, nullptr);
        pappl_job_t* job = printer ? papplPrinterFindJob(printer, jobId) : nullptr;
        if (job && papplJobRelease(job, nullptr))
            papplLogJob(job, PAPPL_LOGLEVEL_INFO, "Released: the time it was held until has come.");
    }
    std::lock_guard<std::mutex> lock(gMutex);
    for (auto it = gHolds.begin(); it != gHolds.end();) {
        if (!look.listed.count(it->first) && look.now - it->second.notedAt > kUnlistedKeptSeconds)
            it = gHolds.erase(it);
        else
            ++it;
    }
}

// A timer holds the system's lock: the jobs are released from a thread of their own.
bool LookAtHeldJobs(pappl_system_t* system, void*) {
    {
        std::lock_guard<std::mutex> lock(gMutex);
        if (gHolds.empty()) return true;
    }
    RunOffMainLoop(gLooking, [system] { ReleaseDueJobs(system); });
    return true;
}

}  // namespace

extern "C" bool _papplJobHoldNoLock(pappl_job_t* job, const char* username, const char* until,
                                    time_t untilTime) {
    static const auto real =
        PapplOriginal<bool (*)(pappl_job_t*, const char*, const char*, time_t)>(
            "_papplJobHoldNoLock");
    const bool held = real(job, username, until, untilTime);
    const time_t now = time(nullptr);
    const std::optional<time_t> releaseAt = HoldReleaseTime(until, untilTime, now);
    std::lock_guard<std::mutex> lock(gMutex);
    if (releaseAt)
        gHolds[job] = {*releaseAt, now};
    else
        gHolds.erase(job);
    return held;
}

extern "C" void _papplJobReleaseNoLock(pappl_job_t* job, const char* username) {
    static const auto real =
        PapplOriginal<void (*)(pappl_job_t*, const char*)>("_papplJobReleaseNoLock");
    {
        std::lock_guard<std::mutex> lock(gMutex);
        const auto it = gHolds.find(job);
        if (it != gHolds.end()) {
            // PAPPL's job check releases without a user; a user's release always goes ahead.
            if (!username && time(nullptr) < it->second.releaseAt) return;
            gHolds.erase(it);
        }
    }
    real(job, username);
}

void ReleaseHeldJobsOnTime(pappl_system_t* system) {
    papplSystemAddTimerCallback(system, 0, kLookEverySeconds, LookAtHeldJobs, nullptr);
}
