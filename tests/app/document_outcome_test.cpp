// How a PDF or PostScript job ends: the message, reason and result of each end, and which
// end wins when several things went wrong.
#include "app/document_outcome.h"

#include <gtest/gtest.h>

namespace {

// Most rows set several flags at once, so the expected end shows which one DecideOutcome puts
// first. Cancelling beats a failed device, a stopped engine beats a refused page, a refused page
// beats the idle limit, and both limits beat the Ghostscript failure that accompanies them.
TEST(DocumentOutcome, EachEndAndItsPrecedence) {
    struct Case {
        const char* name;
        // Members a row leaves out keep their defaults, and the named ones must follow the order
        // in which DocumentRun declares them or the row does not compile.
        DocumentRun run;
        DocumentEnd end;
        // The two flags vary separately: a cancelled job has a true result, while a refused page
        // or an empty document is a failure without being a format error.
        bool result, formatError;
        // The seconds in a limit's message come from the run, 120 and 7 here. A Ghostscript reason
        // follows a colon; without one the sentence ends at "document".
        const char* message;
    } cases[] = {
        {"printed", {.printed = true, .pages = 2}, DocumentEnd::kPrinted, true, false, ""},
        {"the engine failed at the end", {.pages = 2}, DocumentEnd::kPrinted, false, false, ""},
        {"cancelled",
         {.cancelled = true, .deviceFailed = true, .ghostscriptFailed = true},
         DocumentEnd::kCancelled,
         true,
         false,
         ""},
        {"the device failed",
         {.deviceFailed = true, .printed = true, .idleKilled = true, .pages = 2},
         DocumentEnd::kEngineFailed,
         false,
         false,
         ""},
        {"the engine stopped",
         {.engineStopped = true, .refusedPage = true, .pages = 1},
         DocumentEnd::kEngineFailed,
         false,
         false,
         ""},
        // An engine that stopped but printed leaves what Ghostscript did to say.
        {"the engine stopped after printing",
         {.engineStopped = true, .printed = true, .ghostscriptFailed = true, .pages = 2},
         DocumentEnd::kGhostscriptFailed,
         false,
         true,
         "Unable to read the document."},
        {"a page that is not 8-bit gray",
         {.printed = true, .refusedPage = true, .idleKilled = true},
         DocumentEnd::kRefusedPage,
         false,
         false,
         "Ghostscript did not render 8-bit gray pages."},
        {"no output for too long",
         {.idleKilled = true, .idleSeconds = 120, .ghostscriptFailed = true},
         DocumentEnd::kIdleKilled,
         false,
         true,
         "Ghostscript produced nothing for 120 seconds; the job is stopped."},
        {"the processor time limit",
         {.cpuLimit = true, .cpuSeconds = 7, .ghostscriptFailed = true, .pages = 1},
         DocumentEnd::kCpuLimit,
         false,
         true,
         "Ghostscript used more than 7 seconds of processor time; the job is stopped."},
        {"Ghostscript failed",
         {.ghostscriptFailed = true, .ghostscriptReason = "Error: /undefined in foo"},
         DocumentEnd::kGhostscriptFailed,
         false,
         true,
         "Unable to read the document: Error: /undefined in foo"},
        {"no pages",
         {.printed = true},
         DocumentEnd::kNoPages,
         false,
         false,
         "The document has no pages."},
    };
    for (const Case& c : cases) {
        const DocumentOutcome outcome = DecideOutcome(c.run);
        EXPECT_EQ(outcome.end, c.end) << c.name;
        // The end alone does not tell success: with pages but without the printed flag it is still
        // kPrinted, and the result is false.
        EXPECT_EQ(outcome.result, c.result) << c.name;
        EXPECT_EQ(outcome.formatError, c.formatError) << c.name;
        EXPECT_EQ(outcome.message, c.message) << c.name;
    }
}

}  // namespace
