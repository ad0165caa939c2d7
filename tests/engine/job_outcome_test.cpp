/*
 * Runs sets of job events through DecideOutcome and checks the exit status and closing line that
 * ExitStatus and FinalLine derive from the result. Each case names the events it is about and
 * leaves the others at their defaults, so a row shows what those events alone bring about.
 */
#include "engine/job_outcome.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct OutcomeCase {
    const char* name;
    JobEvents events;
    int status;
    const char* line;  // null: the job ends without a line of its own
};

// A failure outweighs pages printed; pages printed outweigh nothing to print only when none
// was lost.
TEST(JobOutcome, StatusAndLastLineFollowWhatHappened) {
    const OutcomeCase cases[] = {
        {"printed", {.pages = 2}, 0, "INFO: Ready to print.\n"},
        {"no pages", {.pages = 0}, 1, "ERROR: No pages found!\n"},
        {"page lost", {.pages = 2, .pageLost = true}, 1, nullptr},
        {"raster broken", {.pages = 1, .rasterBroken = true}, 1, nullptr},
        {"raster broken before any page",
         {.pages = 0, .rasterBroken = true},
         1,
         "ERROR: No pages found!\n"},
        {"unknown model", {.pages = 0, .modelUnsupported = true}, 1, nullptr},
        {"spools not made", {.pages = 1, .spoolsNotCreated = true}, 1, nullptr},
        {"printer failed", {.pages = 3, .printerFailed = true}, 1, nullptr},
        {"spool failed", {.pages = 3, .spoolFailed = true, .pageLost = true}, 1, nullptr},
    };
    for (const OutcomeCase& c : cases) {
        const JobOutcome outcome = DecideOutcome(c.events);
        EXPECT_EQ(ExitStatus(outcome), c.status) << c.name;
        const char* line = FinalLine(outcome);
        // A std::string must not be built from a null pointer, so null on either side becomes
        // "(none)". That also keeps a job without a closing line distinct from one with an empty
        // line.
        EXPECT_EQ(std::string(line ? line : "(none)"), std::string(c.line ? c.line : "(none)"))
            << c.name;
    }
}

}  // namespace
