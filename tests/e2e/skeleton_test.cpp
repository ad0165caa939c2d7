// Whole jobs through the built filter, seen from the printing system: the argument check,
// where the raster comes from, the status lines of the page loop and the exit status.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/filter_runner.h"
#include "tests/support/ppd_writer.h"
#include "tests/support/raster_writer.h"

namespace vtest {
namespace {

// Runs the filter on small generated rasters and compares its exit status, error lines, printer
// output and leftover temporary files with what the printing system should see. The fixture writes
// a PPD into a temporary directory before each test. A test then writes its raster there, takes
// run options from Job, changes what its case needs and passes them to RunFilter. The texts below
// are matched exactly, spaces and line ends included.
const std::string kUsage = "ERROR: job-id user title copies options [file]\n";
const std::string kHeaderRead = "DEBUG: cupsRasterReadHeader2 return OK.\n";
const std::string kNoHeader = "DEBUG: cupsRasterReadHeader2 return failure/end-of-file.\n";
// This line has no ERROR: prefix, so a search for ERROR: lines does not find it; a test has to
// compare it by its full text.
const std::string kEndDocFail = "main() :: End doc Fail ! \n";
const std::string kNoPages = "ERROR: No pages found!\n";
const std::string kReady = "INFO: Ready to print.\n";

// Keeps the order of the lines and their line ends, so expected texts need the "\n". No match
// gives an empty vector, which the tests also use to assert that no ERROR: line was written.
std::vector<std::string> LinesStartingWith(const RunResult& result, std::string_view prefix) {
    std::vector<std::string> lines;
    for (const std::string& line : result.ErrLines()) {
        if (line.starts_with(prefix)) lines.push_back(line);
    }
    return lines;
}

// Every job runs on an RZ41 (PLATFORM_Z) PPD unless the test says otherwise.
class SkeletonTest : public ::testing::Test {
  protected:
    // Until this runs, ppd_ is only a path with no file behind it.
    void SetUp() override { WritePpdFile(ppd_, {.modelName = std::string(kModelRZ41)}); }

    // A job with the raster file as its file argument, or on standard input without one.
    RunOptions Job(std::optional<std::string> file = std::nullopt) const {
        RunOptions options;
        options.ppd = ppd_;
        options.args.file = std::move(file);
        return options;
    }

    std::string WriteRaster(const std::string& name, const std::vector<RasterPage>& pages) {
        const std::string path = dir_.File(name);
        WriteRasterFile(path, pages);
        return path;
    }

    // Must stay declared before ppd_: members are initialized in declaration order, and the
    // initializer of ppd_ calls dir_.File.
    TempDir dir_;
    const std::string ppd_ = dir_.File("rz41.ppd");
};

TEST_F(SkeletonTest, WrongArgumentCountGivesOnlyTheUsageLine) {
    const std::string raster = WriteRaster("job.ras", NumberedPages({}, 1));
    const std::string filter = FilterPath();
    // The counts include the program name. Five required arguments and an optional file make 6 or
    // 7 entries valid, so 5 and 8 are the nearest counts on either side.
    const std::vector<std::vector<std::string>> argvs = {
        {filter, "1", "user", "title", "1"},
        {filter, "1", "user", "title", "1", "", raster, "extra"},
    };
    for (const std::vector<std::string>& argv : argvs) {
        SCOPED_TRACE(std::to_string(argv.size()) + " arguments");
        RunOptions options = Job(raster);
        options.argv = argv;
        // A good raster waits on standard input as well, so lack of input cannot be what makes the
        // job fail.
        options.stdinFile = raster;
        const RunResult result = RunFilter(options);
        EXPECT_TRUE(result.ExitedWith(1)) << result.Describe();
        EXPECT_EQ(result.err, kUsage);
        EXPECT_EQ(result.out.size(), 0u);
    }
}

// The line has the form perror gives it: the text, ": ", the system's description.
TEST_F(SkeletonTest, RasterFileThatCannotBeOpened) {
    const RunResult result = RunFilter(Job(dir_.File("missing.ras")));
    EXPECT_TRUE(result.ExitedWith(1)) << result.Describe();
    // The text itself ends in " - ", and perror's form adds ": " after it, hence the odd " - : ".
    // The description comes from strerror, so the test follows the system's wording.
    EXPECT_EQ(result.err,
              std::string("ERROR: Unable to open raster file - : ") + std::strerror(ENOENT) + "\n");
    EXPECT_EQ(result.out.size(), 0u);
}

// No page header can be read: the document end fails on a job without a dialect, and the
// job ends without pages. The printer hears nothing.
TEST_F(SkeletonTest, StreamWithoutPagesEndsWithNoPagesFound) {
    const std::string empty = dir_.File("empty.ras");
    WriteEmptyFile(empty);
    const std::vector<RasterPage> pages = NumberedPages({}, 1);
    const std::string cut = dir_.File("cut.ras");  // cut inside the first page header
    WriteTruncatedRasterFile(cut, pages, 100);

    // An unset optional means the source is not given, while an empty string in stdinData is a
    // given input of zero bytes. Each case sets just one of the three sources.
    struct Case {
        const char* name;
        std::optional<std::string> file;
        std::optional<std::string> stdinFile;
        std::optional<std::string> stdinData;
    };
    const std::vector<Case> cases = {
        {"empty file argument", empty, {}, {}},
        {"empty standard input", {}, {}, std::string()},
        {"header cut short, file argument", cut, {}, {}},
        {"header cut short, standard input", {}, cut, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RunOptions options = Job(c.file);
        options.stdinFile = c.stdinFile;
        options.stdinData = c.stdinData;
        const RunResult result = RunFilter(options);
        EXPECT_TRUE(result.ExitedWith(1)) << result.Describe();
        // The whole error output is compared, so the order counts too: the failed header read, the
        // failed document end, then the missing pages.
        EXPECT_EQ(result.err, kNoHeader + kEndDocFail + kNoPages);
        EXPECT_EQ(result.out.size(), 0u);
        EXPECT_TRUE(result.tmpLeft.empty());
    }
}

// A progress line every 128 lines, with the share of cupsHeight read so far, truncated.
TEST_F(SkeletonTest, ProgressLinesEvery128Lines) {
    struct Case {
        uint32_t lines;
        std::vector<std::string> progress;
    };
    // Lines are counted from 0, so 300 lines report at 0, 128 and 256: 128 * 100 / 300 = 42.7
    // gives 42, and 256 * 100 / 300 = 85.3 gives 85. With 129 lines the second report is 12800 /
    // 129 = 99.2, so 99. No 100% line is expected.
    const std::vector<Case> cases = {
        {300,
         {"INFO: Printing page 1, 0% complete...\n", "INFO: Printing page 1, 42% complete...\n",
          "INFO: Printing page 1, 85% complete...\n"}},
        {129,
         {"INFO: Printing page 1, 0% complete...\n", "INFO: Printing page 1, 99% complete...\n"}},
        {1, {"INFO: Printing page 1, 0% complete...\n"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.lines) + " lines");
        const std::string raster =
            WriteRaster("page.ras", {MakePage({.cupsHeight = c.lines}, GradientLines())});
        const RunResult result = RunFilter(Job(raster));
        EXPECT_TRUE(result.ExitedWith(0)) << result.Describe();
        EXPECT_EQ(LinesStartingWith(result, "INFO: Printing page"), c.progress);
    }
}

// The job starts with the header dump of its first page, one line per field in a fixed
// order, every value as a signed decimal.
TEST_F(SkeletonTest, FirstPageHeaderIsDumpedInOrder) {
    RasterPage page = MakePage({.xDpi = 600,
                                .yDpi = 1200,
                                .numCopies = 3,
                                .duplex = true,
                                .mediaType = 2,
                                .cupsHeight = 16},
                               TextLikeLines());
    // The four box values differ from each other, so a swapped or repeated element would change
    // the dumped line.
    page.header.ImagingBoundingBox[0] = 10;
    page.header.ImagingBoundingBox[1] = 20;
    page.header.ImagingBoundingBox[2] = 585;
    page.header.ImagingBoundingBox[3] = 822;
    page.header.Margins[0] = 10;
    page.header.Margins[1] = 20;
    page.header.ManualFeed = CUPS_TRUE;
    // All 32 bits set must come out as -1; an unsigned print would give 4294967295.
    page.header.MediaPosition = 0xFFFFFFFFu;
    page.header.Orientation = CUPS_ORIENT_90;
    page.header.cupsCompression = 1;
    const RunResult result = RunFilter(Job(WriteRaster("page.ras", {page})));

    // The width follows from the page size and the horizontal resolution: 595 points * 600 / 72 =
    // 4958.3, cut to 4958, and at 8 bits per pixel a line has as many bytes. The PAGE: line closes
    // the dump with the page number and NumCopies.
    const std::vector<std::string> expected = {
        kHeaderRead,
        "DEBUG: Duplex = 1\n",
        "DEBUG: HWResolution = [ 600 1200 ]\n",
        "DEBUG: ImagingBoundingBox = [ 10 20 585 822 ]\n",
        "DEBUG: Margins = [ 10 20 ]\n",
        "DEBUG: ManualFeed = 1\n",
        "DEBUG: MediaPosition = -1\n",
        "DEBUG: NumCopies = 3\n",
        "DEBUG: Orientation = 1\n",
        "DEBUG: PageSize = [ 595 842 ]\n",
        "DEBUG: cupsWidth = 4958\n",
        "DEBUG: cupsHeight = 16\n",
        "DEBUG: cupsMediaType = 2\n",
        "DEBUG: cupsBitsPerColor = 8\n",
        "DEBUG: cupsBitsPerPixel = 8\n",
        "DEBUG: cupsBytesPerLine = 4958\n",
        "DEBUG: cupsColorOrder = 0\n",
        "DEBUG: cupsColorSpace = 18\n",
        "DEBUG: cupsCompression = 1\n",
        "PAGE: 1 3\n",
    };
    const std::vector<std::string> lines = result.ErrLines();
    // Has to stop the test on a short log, because the range built next would otherwise reach past
    // the end of lines.
    ASSERT_GE(lines.size(), expected.size()) << result.Describe();
    // Only the start of the log is compared, since the status lines of the page loop follow it.
    EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + expected.size()), expected);
    EXPECT_TRUE(result.ExitedWith(0)) << result.Describe();
}

// Two full A4 pages, from a file and from a pipe on standard input as CUPS gives it.
class TwoPageJobTest : public SkeletonTest, public ::testing::WithParamInterface<bool> {};

TEST_P(TwoPageJobTest, CountsBothPagesAndEndsReady) {
    const std::vector<RasterPage> pages = NumberedPages({}, 2);
    RunOptions options = Job();
    if (GetParam()) {
        options.args.file = WriteRaster("job.ras", pages);
    } else {
        options.stdinData = RasterBytes(pages);
    }
    const RunResult result = RunFilter(options);

    EXPECT_TRUE(result.ExitedWith(0)) << result.Describe();
    EXPECT_EQ(LinesStartingWith(result, "PAGE:"),
              (std::vector<std::string>{"PAGE: 1 1\n", "PAGE: 2 1\n"}));
    // Two pages take three header reads: the last one meets the end of the stream and is how the
    // loop learns that no page is left.
    EXPECT_EQ(LinesStartingWith(result, "DEBUG: cupsRasterReadHeader2"),
              (std::vector<std::string>{kHeaderRead, kHeaderRead, kNoHeader}));
    EXPECT_EQ(LinesStartingWith(result, "INFO: Printing page 2, 0%"),
              std::vector<std::string>{"INFO: Printing page 2, 0% complete...\n"});
    EXPECT_EQ(LinesStartingWith(result, "ERROR:"), std::vector<std::string>{});
    // Calling back() on an empty vector is undefined, so an empty log must end the test here.
    ASSERT_FALSE(result.ErrLines().empty());
    EXPECT_EQ(result.ErrLines().back(), kReady);
    EXPECT_GT(result.out.size(), 0u);
    EXPECT_EQ(result.tmpLeft, std::vector<std::string>{}) << "spool files left behind";
}

// The returned name ends the test's full name, as in
// Source/TwoPageJobTest.CountsBothPagesAndEndsReady/Stdin.
INSTANTIATE_TEST_SUITE_P(Source, TwoPageJobTest, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "FileArgument" : "Stdin"; });

TEST_F(SkeletonTest, MissingPpdFailsTheJobWithoutPrinting) {
    const std::string raster = WriteRaster("job.ras", NumberedPages({}, 1));
    // Covers PPD missing from the environment and PPD naming a file that was never written. The
    // raster is good in both cases, so the failure comes from the PPD.
    const std::vector<std::optional<std::string>> ppds = {std::nullopt, dir_.File("no-such.ppd")};
    for (const std::optional<std::string>& ppd : ppds) {
        SCOPED_TRACE(ppd ? "PPD=" + *ppd : "PPD unset");
        RunOptions options = Job(raster);
        options.ppd = ppd;
        const RunResult result = RunFilter(options);
        EXPECT_TRUE(result.ExitedWith(1)) << result.Describe();
        // Only the prefix is checked, which leaves the wording of the message free to differ
        // between the two cases.
        EXPECT_FALSE(LinesStartingWith(result, "ERROR:").empty()) << result.Describe();
        EXPECT_EQ(result.out.size(), 0u);
        EXPECT_TRUE(result.tmpLeft.empty());
    }
}

}  // namespace
}  // namespace vtest
