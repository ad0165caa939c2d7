// The job is cancelled (SIGTERM, as CUPS sends it) at random moments of jobs of every shape:
// while the filter starts, reads, images or sends a page, replays copies or manual duplex,
// or waits for more input. Every run ends by itself with the status the page count gives,
// leaves no spool file, and the printer stream is whole up to its last complete element.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <optional>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "tests/robustness/robustness_checks.h"

namespace vtest::robustness {
namespace {

using Ms = std::chrono::milliseconds;

struct JobShape {
    const char* name;
    std::string_view model;
    std::vector<RasterPage> (*pages)();
    const char* options;
    bool onStdin;
    // With onStdin: the input stops after the first page until the signal is sent (the
    // previous filter is still working on page 2).
    bool holdAfterFirstPage;
};

// A6 pages keep the many runs (and the decoding of what they print) short.
constexpr PageSpec kA6 = {.widthPt = 298, .heightPt = 420};
constexpr PageSpec kA6Collated = {.widthPt = 298, .heightPt = 420, .numCopies = 3, .collate = true};

std::vector<RasterPage> TextPages() {
    return {MakePage(kA6, TextLikeLines()), MakePage(kA6, GradientLines()),
            MakePage(kA6, TextLikeLines())};
}
std::vector<RasterPage> CollatedPages() {
    return {MakePage(kA6Collated, GradientLines()), MakePage(kA6Collated, TextLikeLines())};
}
std::vector<RasterPage> ManualDuplexPages() {
    return {MakePage(kA6Collated, GradientLines()), MakePage(kA6Collated, TextLikeLines()),
            MakePage(kA6Collated, GradientLines())};
}

// PLATFORM_C and PLATFORM_M wait 10 seconds after a manual-duplex job for the operator, so
// manual duplex is cancelled on PLATFORM_Z only, where it does not wait.
const JobShape kShapes[] = {
    {"PlatformZ", kModelRZ41, TextPages, "", false, false},
    {"PlatformC", kModelLA31, TextPages, "", false, false},
    {"PlatformM", kModelTM10, TextPages, "", false, false},
    {"PlatformZStdin", kModelRZ41, TextPages, "", true, false},
    {"PlatformMStdinHeld", kModelTM10, TextPages, "", true, true},
    {"CollatedCopies", kModelRZ41, CollatedPages, "", false, false},
    {"ManualDuplexCollated", kModelRZ41, ManualDuplexPages, "ManualDuplex=true", false, false},
    {"AutomaticDuplexBlankPage", kModelLA31, TextPages, "Duplex=DuplexNoTumble", false, false},
};

constexpr int kRandomRunsPerShape = 5;

// VELQUIN_CANCEL_SEED picks other moments; the default keeps the runs repeatable.
unsigned Seed() {
    const char* text = std::getenv("VELQUIN_CANCEL_SEED");
    return text ? static_cast<unsigned>(std::strtoul(text, nullptr, 10)) : 20240611u;
}

void PrintTo(const JobShape& shape, std::ostream* out) {
    *out << shape.name;
}

class CancelTest : public RobustnessTest, public ::testing::WithParamInterface<JobShape> {};

TEST_P(CancelTest, EndsCleanlyWhereverTheSignalComes) {
    const JobShape& shape = GetParam();
    const std::string ppd = dir_.File("printer.ppd");
    WritePpdFile(ppd, {.modelName = std::string(shape.model)});
    const std::vector<RasterPage> pages = shape.pages();
    const std::string raster = WriteRaster("job.ras", pages, CUPS_RASTER_WRITE_COMPRESSED);

    RunOptions job = Job(ppd, raster);
    job.args.options = shape.options;
    if (shape.onStdin) {
        job.args.file.reset();
        job.stdinData = ReadFileBytes(raster);
        if (shape.holdAfterFirstPage) {
            job.stdinHoldAt =
                RasterBytes(std::vector<RasterPage>{pages[0]}, CUPS_RASTER_WRITE_COMPRESSED).size();
        }
    }

    // How long the whole job takes here (sanitized builds are slower): the moments are
    // spread over it, and a little beyond it.
    Ms length{0};
    if (!shape.holdAfterFirstPage) {
        const auto start = std::chrono::steady_clock::now();
        const RunResult reference = RunJob(job);
        length = std::chrono::duration_cast<Ms>(std::chrono::steady_clock::now() - start);
        ASSERT_TRUE(reference.ExitedWith(0)) << reference.Describe();
        ExpectWholeStream(reference);
    } else {
        length = Ms(1000);
    }

    // Random moments, and the moments the job's own status lines mark: a page header just
    // read, a page being read, the end of the input before the replays.
    struct Moment {
        std::string what;
        std::optional<Ms> after;
        std::optional<std::string> onStderr;
    };
    std::vector<Moment> moments;
    std::mt19937 random(Seed() ^ static_cast<unsigned>(std::hash<std::string>{}(shape.name)));
    std::uniform_int_distribution<int64_t> spread(0, length.count() * 11 / 10);
    for (int run = 0; run < kRandomRunsPerShape; ++run) {
        const Ms delay(spread(random));
        moments.push_back({"SIGTERM after " + std::to_string(delay.count()) + " ms of a " +
                               std::to_string(length.count()) + " ms job (seed " +
                               std::to_string(Seed()) + ")",
                           delay, std::nullopt});
    }
    std::vector<std::string> lines = {"PAGE: 1 ", "INFO: Printing page 1"};
    if (!shape.holdAfterFirstPage) {
        lines.insert(lines.end(), {"INFO: Printing page 2", "PAGE: " + std::to_string(pages.size()),
                                   "DEBUG: cupsRasterReadHeader2 return failure/end-of-file."});
    }
    for (const std::string& line : lines) {
        moments.push_back({std::string("SIGTERM on \"") + line + "\"", std::nullopt, line});
    }

    for (const Moment& moment : moments) {
        SCOPED_TRACE(moment.what);
        RunOptions options = job;
        options.sigtermAfter = moment.after;
        options.sigtermOnStderr = moment.onStderr;
        const RunResult result = RunJob(options);

        ExpectStopsBetweenElements(result);
        // A signal that comes before the filter has installed its handler ends it as it
        // would end any program; it has then done nothing yet.
        if (result.termSignal == SIGTERM) {
            EXPECT_EQ(result.errSizeAtSigterm, 0u) << result.Describe();
            EXPECT_EQ(result.out.size(), 0u) << result.Describe();
            continue;
        }
        // A cancel is not an error: no ERROR line, except for a job cancelled before its
        // first page, which has no page to show.
        if (CountLines(result, "PAGE:") > 0) {
            EXPECT_TRUE(result.ExitedWith(0)) << result.Describe();
            ExpectErrorLines(result, {});
            ASSERT_FALSE(result.ErrLines().empty());
            EXPECT_EQ(result.ErrLines().back(), kReady) << result.Describe();
        } else {
            EXPECT_TRUE(result.ExitedWith(1)) << result.Describe();
            ExpectErrorLines(result, {{kNoPagesFound}});
            EXPECT_EQ(result.out.size(), 0u) << result.Describe();
        }
    }
}

// The signal comes just as a replay starts, with megabytes of spool still to send: the
// moment where a stop in the middle of a page would leave the printer a page cut short
// followed by more commands.
TEST_F(RobustnessTest, CancelAsAReplayStarts) {
    const PageSpec twoCollated = {.numCopies = 2, .collate = true};
    struct Case {
        const char* name;
        std::vector<RasterPage> pages;
        const char* options;
        const char* signalOn;  // the status line written right before the replay
    };
    const std::vector<Case> cases = {
        {"copies replay",
         {MakePage(twoCollated, GradientLines()), MakePage(twoCollated, GradientLines()),
          MakePage(twoCollated, GradientLines())},
         "",
         "DEBUG: cupsRasterReadHeader2 return failure/end-of-file."},
        // The operator text (none in this PPD) comes right before the odd-page replay.
        {"odd-page replay",
         {MakePage(twoCollated, GradientLines()), MakePage(twoCollated, GradientLines()),
          MakePage(twoCollated, GradientLines())},
         "ManualDuplex=true",
         "\nINFO:\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RunOptions options =
            Job(ppdZ_, WriteRaster("job.ras", c.pages, CUPS_RASTER_WRITE_COMPRESSED));
        options.args.options = c.options;
        options.sigtermOnStderr = c.signalOn;
        const RunResult result = RunJob(options);
        EXPECT_TRUE(result.sigtermSent) << result.Describe();
        EXPECT_TRUE(result.ExitedWith(0)) << result.Describe();
        ExpectErrorLines(result, {});
        ExpectStopsBetweenElements(result);
    }
}

INSTANTIATE_TEST_SUITE_P(Shapes, CancelTest, ::testing::ValuesIn(kShapes),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vtest::robustness
