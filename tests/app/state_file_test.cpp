// The Job lines of PAPPL 1.3.1's state file: read, changed and taken out of its text.
#include "app/pappl131/state_file.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Runs the job-line filter and the abort rule over small state texts held in memory.
// FilterStateJobLines hands the callback one Job line at a time as a StateJobLine and edits the
// string in place, so each test works on its own copy of this sample. The last test skips the
// filter and sets a StateJobLine's text directly.
constexpr const char* kState =
    "DNSSDName \"Velquin\"\n"
    "<Printer driver=\"velquin-rz41\" id=\"1\" name=\"RZ41\">\n"
    "Job completed=\"1700000100\" format=\"application/pdf\" id=\"3\" name=\"a \\\"b\\\"\" "
    "state=\"9\" username=\"root\"\n"
    "Job format=\"application/pdf\" id=\"4\" name=\"c\" state=\"5\" username=\"root\"\n"
    "</Printer>\n"
    "<Printer driver=\"velquin-la31\" id=\"2\" name=\"LA31\">\n"
    "Job format=\"image/urf\" id=\"5\" name=\"d\\\\e\" state=\"3\" username=\"lp\"\n"
    "</Printer>\n";

TEST(StateFile, JobLinesWithTheirPrinters) {
    struct Seen {
        int printerId;
        std::string id, name;
    };
    std::vector<Seen> seen;
    std::string text = kState;
    // False means that nothing was changed or dropped; the text must then come back byte for byte.
    EXPECT_FALSE(FilterStateJobLines(text, [&](StateJobLine& job) {
        seen.push_back({job.printerId, job.Value("id"), job.Value("name")});
        return true;
    }));
    EXPECT_EQ(text, kState);
    // Stops the test here on a wrong count, since the checks below index seen[0] to seen[2].
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0].printerId, 1);
    EXPECT_EQ(seen[0].id, "3");
    // Value undoes the file's backslash escapes: a \"b\" is read as a "b", and below d\\e as d\e.
    EXPECT_EQ(seen[0].name, "a \"b\"");
    EXPECT_EQ(seen[1].printerId, 1);
    EXPECT_EQ(seen[1].id, "4");
    EXPECT_EQ(seen[2].printerId, 2);
    EXPECT_EQ(seen[2].name, "d\\e");
}

TEST(StateFile, LinesChangedAndDropped) {
    std::string text = std::string(kState) + "Job id=\"9\" state=\"3\"";  // no newline at the end
    EXPECT_TRUE(FilterStateJobLines(text, [](StateJobLine& job) {
        // Returning false takes the whole line out, its newline included.
        if (job.Value("id") == "3") return false;
        // The line carries its own newline, so a replacement must end with one or the next line
        // would join it.
        if (job.Value("id") == "5") job.line = "Job id=\"5\" state=\"7\"\n";
        return true;
    }));
    EXPECT_EQ(text,
              "DNSSDName \"Velquin\"\n"
              "<Printer driver=\"velquin-rz41\" id=\"1\" name=\"RZ41\">\n"
              "Job format=\"application/pdf\" id=\"4\" name=\"c\" state=\"5\" username=\"root\"\n"
              "</Printer>\n"
              "<Printer driver=\"velquin-la31\" id=\"2\" name=\"LA31\">\n"
              "Job id=\"5\" state=\"7\"\n"
              "</Printer>\n"
              "Job id=\"9\" state=\"3\"");
}

TEST(StateFile, ProcessingJobsBecomeAborted) {
    struct Case {
        const char* line;
        bool aborted;
        const char* after;
    } cases[] = {
        {"Job id=\"4\" state=\"5\" username=\"root\"\n", true,
         "Job id=\"4\" state=\"8\" username=\"root\" completed=\"1700000200\"\n"},
        {"Job completed=\"1700000100\" id=\"4\" state=\"5\"\n", true,
         "Job completed=\"1700000100\" id=\"4\" state=\"8\"\n"},
        {"Job id=\"5\" state=\"3\"\n", false, "Job id=\"5\" state=\"3\"\n"},
        {"Job id=\"6\" state=\"9\" name=\"state=5\"\n", false,
         "Job id=\"6\" state=\"9\" name=\"state=5\"\n"},
    };
    for (const Case& c : cases) {
        StateJobLine job;
        job.line = c.line;
        // State 5 becomes 8, and the given time is appended as completed only where the line has
        // none: 1700000100 stays in the second case.
        EXPECT_EQ(job.AbortIfProcessing(1700000200), c.aborted) << c.line;
        EXPECT_EQ(job.line, c.after);
    }
}

}  // namespace
