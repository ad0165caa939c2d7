// PAPPL 1.3.1: a system has a single event callback; papplSystemSetEventCallback replaces the
// one before it (system-accessors.c).
// Seen as: the messages of unreadable raster jobs stopped when another part set its callback.
// Mended upstream: not yet known. Goes when: PAPPL lets a system have several callbacks.
// Test: tests/app/bad_formats.sh (raster messages) and tests/app/busy_printer.sh.
#include "app/pappl131/event_dispatch.h"

#include <array>
#include <atomic>

namespace {

constexpr size_t kMaxHandlers = 8;
std::array<std::atomic<EventHandler>, kMaxHandlers> gHandlers{};

void Dispatch(pappl_system_t* system, pappl_printer_t* printer, pappl_job_t* job,
              pappl_event_t event, void*) {
    for (const auto& slot : gHandlers) {
        const EventHandler handler = slot.load();
        if (!handler) break;
        handler(system, printer, job, event);
    }
}

}  // namespace

void AddEventHandler(pappl_system_t* system, EventHandler handler) {
    for (size_t i = 0; i < kMaxHandlers; ++i) {
        if (gHandlers[i].load() == handler) return;
        if (!gHandlers[i].load()) {
            gHandlers[i].store(handler);
            if (i == 0) papplSystemSetEventCallback(system, Dispatch, nullptr);
            return;
        }
    }
    papplLog(system, PAPPL_LOGLEVEL_ERROR, "Too many event handlers; one is left out.");
}
