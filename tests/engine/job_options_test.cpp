#include "engine/job_options.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "engine/cups_binding.h"

namespace {

int32_t Parsed(const char* text, JobOptionIndex index, JobOptions options = DefaultJobOptions()) {
    ParsedOptions parsed(text);
    ParseJobOptions(options, parsed);
    return options[index].value;
}

TEST(JobOptions, Defaults) {
    JobOptions options = DefaultJobOptions();
    ParsedOptions none("");
    ParseJobOptions(options, none);
    for (int i = 0; i < kJobOptionCount; ++i)
        EXPECT_EQ(options[i].value, i == kOptDensity ? 2 : 0) << options[i].name;
}

TEST(JobOptions, Conversions) {
    struct Case {
        const char* text;
        JobOptionIndex index;
        int32_t value;
    };
    const Case cases[] = {
        {"Duplex=DuplexTumble", kOptDuplex, 2},
        {"Duplex=two-sided-long-edge", kOptDuplex, 1},
        {"Duplex=duplexnotumble", kOptDuplex, 1},
        {"Duplex=None", kOptDuplex, 0},
        {"Sides=two-sided-short-edge", kOptSides, 2},
        {"Sides=two-sided-short-edge", kOptDuplex, 0},
        {"InputSlot=Tray1", kOptInputSlot, 0},
        {"InputSlot=manualfeed", kOptInputSlot, 1},
        {"InputSlot=AutoFeed", kOptInputSlot, 2},
        {"Density=4", kOptDensity, 4},
        {"Density=abc", kOptDensity, 0},
        {"Density=' -3x'", kOptDensity, -3},
        {"ImageRotation=TRUE", kOptImageRotation, 1},
        {"ImageRotation=false", kOptImageRotation, 0},
        {"ImageRotation=1", kOptImageRotation, 0},
        {"ManualDuplex=true outputorder=True", kOptOutputOrder, 1},
        {"DPI1200=yes", kOptDpi1200, 0},
    };
    for (const Case& c : cases) EXPECT_EQ(Parsed(c.text, c.index), c.value) << c.text;
}

// BlankBackPage, the PPDs' name for the blank-back-page choice, sets the outputorder entry
// as outputorder does; outputorder still works alone. A "true" from either name switches the
// entry on, a "false" from the other leaves it on; neither touches another entry.
TEST(JobOptions, BlankBackPageSetsTheOutputOrderEntry) {
    struct Case {
        const char* text;
        int32_t outputOrder;
    };
    const Case cases[] = {
        {"BlankBackPage=true", 1},
        {"blankbackpage=TRUE", 1},
        {"BlankBackPage=false", 0},
        {"BlankBackPage=1", 0},
        {"outputorder=true", 1},
        {"BlankBackPage=true outputorder=false", 1},
        {"BlankBackPage=false outputorder=true", 1},
        {"BlankBackPage=false outputorder=false", 0},
    };
    for (const Case& c : cases) {
        JobOptions options = DefaultJobOptions();
        ParsedOptions parsed(c.text);
        ParseJobOptions(options, parsed);
        for (int i = 0; i < kJobOptionCount; ++i)
            EXPECT_EQ(options[i].value,
                      i == kOptOutputOrder ? c.outputOrder : (i == kOptDensity ? 2 : 0))
                << c.text << ": " << options[i].name;
    }
}

TEST(JobOptions, TrueFlagsStayTrueOtherOptionsAreStoredAgain) {
    JobOptions options = DefaultJobOptions();
    ParsedOptions first("NegativePrint=true Density=4 Duplex=DuplexTumble");
    ParseJobOptions(options, first);
    ParsedOptions later("NegativePrint=false Density=1");
    ParseJobOptions(options, later);
    EXPECT_EQ(options[kOptNegativePrint].value, 1);
    EXPECT_EQ(options[kOptDensity].value, 1);
    EXPECT_EQ(options[kOptDuplex].value, 2);
}

// The queue's defaults go under the job's options by name, before either is converted: a
// "false" of the job undoes a "true" of the queue, and the job's outputorder stands for its
// BlankBackPage (one entry under two names). Names compare without case.
TEST(JobOptions, QueueDefaultsGoUnderTheJobsOptions) {
    struct Case {
        const char* job;
        std::vector<std::pair<std::string, std::string>> queue;
        JobOptionIndex index;
        int32_t value;
    };
    const Case cases[] = {
        {"", {{"TonerMode", "True"}}, kOptTonerMode, 1},
        {"TonerMode=False", {{"TonerMode", "True"}}, kOptTonerMode, 0},
        {"tonermode=false", {{"TonerMode", "True"}}, kOptTonerMode, 0},
        {"", {{"Density", "4"}}, kOptDensity, 4},
        {"Density=1", {{"Density", "4"}}, kOptDensity, 1},
        {"", {{"InputSlot", "ManualFeed"}}, kOptInputSlot, 1},
        {"InputSlot=Auto", {{"InputSlot", "ManualFeed"}}, kOptInputSlot, 0},
        {"", {{"Duplex", "DuplexTumble"}}, kOptDuplex, 2},
        {"Duplex=None", {{"Duplex", "DuplexTumble"}}, kOptDuplex, 0},
        {"", {{"BlankBackPage", "true"}}, kOptOutputOrder, 1},
        {"outputorder=false", {{"BlankBackPage", "true"}}, kOptOutputOrder, 0},
        {"BlankBackPage=false", {{"BlankBackPage", "true"}}, kOptOutputOrder, 0},
        {"Density=3", {{"TonerMode", "True"}}, kOptTonerMode, 1},
    };
    for (const Case& c : cases) {
        JobOptions options = DefaultJobOptions();
        ParsedOptions parsed(c.job);
        ApplyQueueDefaults(parsed, c.queue);
        ParseJobOptions(options, parsed);
        EXPECT_EQ(options[c.index].value, c.value) << c.job << " over " << c.queue[0].first;
    }
}

// The PPD names the queue's defaults are looked up under: every entry's own, and the PPDs'
// BlankBackPage.
TEST(JobOptions, QueueDefaultsAreLookedUpForEveryEntry) {
    const std::span<const char* const> names = JobOptionPpdNames();
    const JobOptions defaults = DefaultJobOptions();
    ASSERT_EQ(names.size(), size_t{kJobOptionCount} + 1);
    for (int i = 0; i < kJobOptionCount; ++i) EXPECT_STREQ(names[i], defaults[i].name);
    EXPECT_STREQ(names[kJobOptionCount], "BlankBackPage");
}

}  // namespace
