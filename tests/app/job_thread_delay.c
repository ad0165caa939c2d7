// A test shim (LD_PRELOAD) that holds PAPPL's job threads, so that a request can be made to
// land in the moment between a job thread's creation and its start of the job.
// VELQUIN_JOB_DELAY_MS: how long; VELQUIN_JOB_DELAY_AT: "thread" (before the thread's entry
// runs at all), "process" (after the app's entry, before PAPPL's processing starts) or "end"
// (each time a job thread saves the configuration: at the end of a job, after the printer is
// marked free and before its device is closed).
#define _GNU_SOURCE
#include <dlfcn.h>
#include <pthread.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

typedef void* (*start_fn)(void*);

static __thread int inJobThread;

// The server's own children (Ghostscript) run without the shim.
__attribute__((constructor)) static void LeaveChildrenAlone(void) {
    unsetenv("LD_PRELOAD");
}

static void Hold(const char* where) {
    const char* at = getenv("VELQUIN_JOB_DELAY_AT");
    const char* ms = getenv("VELQUIN_JOB_DELAY_MS");
    if (!at || !ms || strcmp(at, where) != 0) return;
    long m = atol(ms);
    struct timespec t = {m / 1000, (m % 1000) * 1000000L};
    while (nanosleep(&t, &t) != 0) {
    }
}

struct Held {
    start_fn fn;
    void* arg;
};

static void* HeldStart(void* p) {
    struct Held h = *(struct Held*)p;
    free(p);
    Hold("thread");
    return h.fn(h.arg);
}

int pthread_create(pthread_t* thread, const pthread_attr_t* attr, start_fn fn, void* arg) {
    static int (*real)(pthread_t*, const pthread_attr_t*, start_fn, void*);
    if (!real)
        real = (int (*)(pthread_t*, const pthread_attr_t*, start_fn, void*))dlsym(RTLD_NEXT,
                                                                                  "pthread_create");
    start_fn jobEntry = (start_fn)dlsym(RTLD_DEFAULT, "_papplJobProcess");
    if (fn == jobEntry) {
        struct Held* h = malloc(sizeof(*h));
        if (h) {
            h->fn = fn;
            h->arg = arg;
            int status = real(thread, attr, HeldStart, h);
            if (status != 0) free(h);
            return status;
        }
    }
    return real(thread, attr, fn, arg);
}

// The app's job entry reaches PAPPL's through the next definition in the search order: this one.
void* _papplJobProcess(void* job) {
    static start_fn real;
    if (!real) real = (start_fn)dlsym(RTLD_NEXT, "_papplJobProcess");
    inJobThread = 1;
    Hold("process");
    return real(job);
}

void _papplSystemConfigChanged(void* system) {
    static void (*real)(void*);
    if (!real) real = (void (*)(void*))dlsym(RTLD_NEXT, "_papplSystemConfigChanged");
    if (inJobThread) Hold("end");
    real(system);
}
