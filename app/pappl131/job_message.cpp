// PAPPL 1.3.1: papplJobSetMessage frees the job's old job-state-message (job-accessors.c)
// while other threads read it without the job's lock: Get-Job-Attributes
// (ipp_get_job_attributes, job-ipp.c), Get-Jobs (ipp_get_jobs, printer-ipp.c), the answer to
// a raster Print-Job and the job events (_papplJobCopyStateNoLock), and papplJobGetMessage,
// which hands out the pointer itself.
// Seen as: a server that is polled for a job's state while the job prints (every client
// that shows progress does so) reads freed memory as the engine's "Printing page ..." line
// replaces the one before; the sanitized server stops on a heap-use-after-free in
// _papplJobCopyStateNoLock, an unsanitized one may send garbage or crash.
// Mended upstream: Get-Job-Attributes takes the job's lock from PAPPL 1.4.7 on; Get-Jobs
// and papplJobGetMessage still read without it in 1.4.9. Goes when: every reader of the
// message holds the job's lock and keeps no pointer past it, or the setter frees the old
// message only when nobody can still read it.
// Test: tests/app/job_message_race.sh.
//
// papplJobSetMessage is taken over (the executable's definition comes first; every caller
// of the server is the app itself): the new message is put in place under the job's lock as
// before, but the one it replaces is freed only a while later, long after any reader that
// loaded the old pointer has copied it.
#include <pappl/pappl.h>
#include <pthread.h>

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>

#include "app/pappl131/pappl_original.h"

namespace {

// PAPPL-PRIVATE: the head of struct _pappl_job_s of PAPPL 1.3.1 (job-private.h), up to the
// message.
struct JobHead {
    pthread_rwlock_t rwlock;
    pappl_system_t* system;
    pappl_printer_t* printer;
    int job_id;
    const char *name, *username, *format;
    ipp_jstate_t state;
    pappl_jreason_t state_reasons;
    bool is_canceled;
    char* message;
};

// How long a replaced message stays readable.
constexpr auto kRetiredFor = std::chrono::seconds(30);

struct Retired {
    std::chrono::steady_clock::time_point at;
    char* text;
};

// One setter at a time: the message is only ever changed here, so a message read without the
// job's lock below stays the job's until this setter replaces it.
std::mutex gMutex;
std::deque<Retired> gRetired;
bool gLayoutWarned = false;

// Whether the head's fields agree with what PAPPL's accessors say.
bool LayoutMatches(pappl_job_t* job, const JobHead* head) {
    return head->printer == papplJobGetPrinter(job) && head->job_id == papplJobGetID(job) &&
           head->name == papplJobGetName(job) && head->username == papplJobGetUsername(job) &&
           head->format == papplJobGetFormat(job) && head->state == papplJobGetState(job) &&
           head->message == papplJobGetMessage(job);
}

void FreeExpired(std::chrono::steady_clock::time_point now) {
    while (!gRetired.empty() && now - gRetired.front().at >= kRetiredFor) {
        std::free(gRetired.front().text);
        gRetired.pop_front();
    }
}

}  // namespace

extern "C" void papplJobSetMessage(pappl_job_t* job, const char* message, ...) {
    if (!job || !message) return;
    char buffer[1024];
    va_list ap;
    va_start(ap, message);
    std::vsnprintf(buffer, sizeof buffer, message, ap);
    va_end(ap);
    char* text = strdup(buffer);
    if (!text) return;

    std::lock_guard<std::mutex> lock(gMutex);
    auto* head = reinterpret_cast<JobHead*>(job);
    if (!LayoutMatches(job, head)) {
        // Another layout: PAPPL's own setter, with its fault.
        std::free(text);
        if (!gLayoutWarned) {
            gLayoutWarned = true;
            papplLogJob(job, PAPPL_LOGLEVEL_WARN,
                        "Not the job layout of PAPPL 1.3.1: job messages are set by PAPPL.");
        }
        using Setter = void (*)(pappl_job_t*, const char*, ...);
        static const auto real = PapplOriginal<Setter>("papplJobSetMessage");
        if (real) real(job, "%s", buffer);
        return;
    }
    pthread_rwlock_wrlock(&head->rwlock);
    char* old = head->message;
    head->message = text;
    pthread_rwlock_unlock(&head->rwlock);
    const auto now = std::chrono::steady_clock::now();
    FreeExpired(now);
    if (old) gRetired.push_back({now, old});
}
