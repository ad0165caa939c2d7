// How a PDF or PostScript job ends.
#include "app/document_outcome.h"

#include <cstdio>

namespace {

// FilterDocument's return value for an end.
enum class Result { kFails, kSucceeds, kEngines };

struct EndRule {
    DocumentEnd end;
    bool (*applies)(const DocumentRun&);
    Result result;
    bool formatError;
    std::string (*message)(const DocumentRun&);  // nullptr: the message stays
};

std::string WithSeconds(const char* format, int seconds) {
    char text[160];
    std::snprintf(text, sizeof(text), format, seconds);
    return text;
}

// In order of precedence: a cancel wins over everything, the engine's own message (a
// printer that stopped taking data) over what Ghostscript did, and a job that printed
// nothing says so only when nothing else went wrong; else the engine's result stands, with
// its own message where it failed.
constexpr EndRule kEndRules[] = {
    {DocumentEnd::kCancelled, [](const DocumentRun& r) { return r.cancelled; }, Result::kSucceeds,
     false, nullptr},
    {DocumentEnd::kEngineFailed,
     [](const DocumentRun& r) { return r.deviceFailed || (r.engineStopped && !r.printed); },
     Result::kFails, false, nullptr},
    {DocumentEnd::kRefusedPage, [](const DocumentRun& r) { return r.refusedPage; }, Result::kFails,
     false,
     [](const DocumentRun&) -> std::string {
         return "Ghostscript did not render 8-bit gray pages.";
     }},
    {DocumentEnd::kIdleKilled, [](const DocumentRun& r) { return r.idleKilled; }, Result::kFails,
     true,
     [](const DocumentRun& r) {
         return WithSeconds("Ghostscript produced nothing for %d seconds; the job is stopped.",
                            r.idleSeconds);
     }},
    {DocumentEnd::kCpuLimit, [](const DocumentRun& r) { return r.cpuLimit; }, Result::kFails, true,
     [](const DocumentRun& r) {
         return WithSeconds(
             "Ghostscript used more than %d seconds of processor time; the job is stopped.",
             r.cpuSeconds);
     }},
    {DocumentEnd::kGhostscriptFailed, [](const DocumentRun& r) { return r.ghostscriptFailed; },
     Result::kFails, true,
     [](const DocumentRun& r) {
         return "Unable to read the document" +
                (r.ghostscriptReason.empty() ? std::string(".") : ": " + r.ghostscriptReason);
     }},
    {DocumentEnd::kNoPages, [](const DocumentRun& r) { return r.pages == 0; }, Result::kFails,
     false, [](const DocumentRun&) -> std::string { return "The document has no pages."; }},
    {DocumentEnd::kPrinted, [](const DocumentRun&) { return true; }, Result::kEngines, false,
     nullptr},
};

}  // namespace

DocumentOutcome DecideOutcome(const DocumentRun& run) {
    for (const EndRule& rule : kEndRules) {
        if (!rule.applies(run)) continue;
        const bool result =
            rule.result == Result::kEngines ? run.printed : rule.result == Result::kSucceeds;
        return {rule.end, result, rule.formatError,
                rule.message ? rule.message(run) : std::string()};
    }
    return {DocumentEnd::kPrinted, run.printed, false, std::string()};  // not reached
}
