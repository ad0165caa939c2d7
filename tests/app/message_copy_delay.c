// A test shim (LD_PRELOAD) that slows the server's copy of a job's job-state-message into an
// IPP answer: the text is held for VELQUIN_MESSAGE_DELAY_MS before libcups copies it, so
// that the job's next message lands while an answer still holds the one before.
#define _GNU_SOURCE
#include <cups/ipp.h>
#include <dlfcn.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

// The server's own children (Ghostscript) run without the shim.
__attribute__((constructor)) static void LeaveChildrenAlone(void) {
    unsetenv("LD_PRELOAD");
}

ipp_attribute_t* ippAddString(ipp_t* ipp, ipp_tag_t group, ipp_tag_t value_tag, const char* name,
                              const char* language, const char* value) {
    typedef ipp_attribute_t* (*add_fn)(ipp_t*, ipp_tag_t, ipp_tag_t, const char*, const char*,
                                       const char*);
    static add_fn real;
    if (!real) real = (add_fn)dlsym(RTLD_NEXT, "ippAddString");
    static long ms = -1;
    if (ms < 0) {
        const char* text = getenv("VELQUIN_MESSAGE_DELAY_MS");
        ms = text ? atol(text) : 0;
    }
    if (ms > 0 && name && !strcmp(name, "job-state-message")) {
        struct timespec t = {ms / 1000, (ms % 1000) * 1000000L};
        while (nanosleep(&t, &t) != 0) {
        }
    }
    return real(ipp, group, value_tag, name, language, value);
}
