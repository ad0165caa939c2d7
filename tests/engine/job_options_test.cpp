#include "engine/job_options.h"

#include <gtest/gtest.h>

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

}  // namespace
