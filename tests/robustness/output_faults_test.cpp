// Faults of what the filter writes to: the printer connection closes (before the job, in the
// middle of a page, in the middle of a replay of copies or of manual duplex) or refuses a
// write, and the spool folder cannot be written or fills up. The filter stops with one ERROR
// line and status 1, removes its spool files and ends. A broken printer connection leaves a
// stream cut at its end; a spool that fails leaves the printer a finished document.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "tests/robustness/robustness_checks.h"

namespace vtest::robustness {
namespace {

// A5 pages of a grey ramp: large after screening and JBIG (a hundred kilobytes and more a
// page), so that the printer stream is far longer than what a pipe holds and a closed
// connection is always met by a write. The raster is compressed, so the files stay small.
std::vector<RasterPage> RampPages(uint32_t count, PageSpec page = {}) {
    page.widthPt = 420;
    page.heightPt = 595;
    std::vector<RasterPage> pages;
    for (uint32_t n = 0; n < count; ++n) pages.push_back(MakePage(page, GradientLines()));
    return pages;
}

// Where a page of the reference stream starts, and where the one after it starts.
size_t PageStart(const vdecode::DecodeResult& decoded, size_t index) {
    return decoded.pages.at(index).offset;
}
size_t MiddleOfPage(const vdecode::DecodeResult& decoded, size_t index) {
    const size_t start = PageStart(decoded, index);
    return start + (PageStart(decoded, index + 1) - start) / 2;
}

struct ClosedOutputCase {
    std::string name;
    std::string model;
    std::vector<RasterPage> pages;
    std::string options;
    // Bytes read before the connection closes, from the decoded stream of the same job run
    // to its end; nullptr: closed before the filter writes anything.
    std::function<size_t(const vdecode::DecodeResult&)> closeAt;
    bool stopsBeforeLastPage;  // the break comes while pages are still being read
};

const PageSpec kCollated = {.numCopies = 3, .collate = true};
const PageSpec kTwoCollated = {.numCopies = 2, .collate = true};

const ClosedOutputCase kClosedOutputCases[] = {
    {"BeforeTheJob", std::string(kModelRZ41), RampPages(2), "", nullptr, true},
    {"MiddleOfPage2PlatformZ", std::string(kModelRZ41), RampPages(5), "",
     [](const auto& d) { return MiddleOfPage(d, 1); }, true},
    {"MiddleOfPage2PlatformC", std::string(kModelLA31), RampPages(5), "",
     [](const auto& d) { return MiddleOfPage(d, 1); }, true},
    {"MiddleOfPage2PlatformM", std::string(kModelTM10), RampPages(5), "",
     [](const auto& d) { return MiddleOfPage(d, 1); }, true},
    // Stream: pages 1 2 | 1 2 | 1 2 (two passes from the copies spool).
    {"MiddleOfCopiesReplay", std::string(kModelRZ41), RampPages(2, kCollated), "",
     [](const auto& d) { return MiddleOfPage(d, 2); }, false},
    // Stream: pages 1 3 | 1 3 (odd-page spool) | manual-duplex command | 4 2 | 4 2.
    {"MiddleOfOddPageReplay", std::string(kModelRZ41), RampPages(4, kTwoCollated),
     "ManualDuplex=true", [](const auto& d) { return MiddleOfPage(d, 2); }, false},
    // Stream: pages 1 3 | manual-duplex command | 4 2 (even-page spool, last to first).
    {"MiddleOfEvenPageReplay", std::string(kModelRZ41), RampPages(4), "ManualDuplex=true",
     [](const auto& d) { return MiddleOfPage(d, 2); }, false},
};

void PrintTo(const ClosedOutputCase& c, std::ostream* out) {
    *out << c.name;
}

class ClosedOutputTest : public RobustnessTest,
                         public ::testing::WithParamInterface<ClosedOutputCase> {};

TEST_P(ClosedOutputTest, FilterStopsSendingReportsAndCleansUp) {
    const ClosedOutputCase& c = GetParam();
    const std::string ppd = dir_.File("printer.ppd");
    WritePpdFile(ppd, {.modelName = c.model});
    RunOptions options = Job(ppd, WriteRaster("job.ras", c.pages, CUPS_RASTER_WRITE_COMPRESSED));
    options.args.options = c.options;

    size_t closeAt = 0;
    if (c.closeAt) {
        const RunResult reference = RunJob(options);
        ASSERT_TRUE(reference.ExitedWith(0)) << reference.Describe();
        const vdecode::DecodeResult decoded = Decode(reference.out);
        ASSERT_TRUE(decoded.ok) << decoded.error;
        closeAt = c.closeAt(decoded);
        // A pipe holds 64 KiB and the runner reads 64 KiB at a time: the filter must still
        // have much more to write when the connection closes.
        ASSERT_GT(reference.out.size(), closeAt + 256 * 1024);
    }
    options.closeStdoutAfter = closeAt;
    options.ignoreSigpipe = false;  // the filter must cope with SIGPIPE itself
    const RunResult result = RunJob(options);

    EXPECT_TRUE(result.ExitedWith(1)) << result.Describe();
    ExpectErrorLines(result, {{"printer"}});
    ExpectCleanEnd(result);
    if (c.stopsBeforeLastPage) {
        EXPECT_LT(CountLines(result, "PAGE:"), c.pages.size())
            << "the filter went on reading and imaging pages for a printer that is gone\n"
            << result.Describe();
    }
    EXPECT_EQ(CountLines(result, "INFO: Ready to print."), 0u) << result.Describe();
}

INSTANTIATE_TEST_SUITE_P(Close, ClosedOutputTest, ::testing::ValuesIn(kClosedOutputCases),
                         [](const auto& info) { return info.param.name; });

// A printer descriptor whose writes fail with another error than a closed connection (a full
// disk behind a file device): the job fails with a line naming the error and the page, and no
// replayed copy is reported as printed.
TEST_F(RobustnessTest, PrinterWriteErrorFailsTheJob) {
    for (const char* options : {"", "ManualDuplex=true"}) {
        SCOPED_TRACE(options);
        RunOptions run = Job(ppdZ_, WriteRaster("job.ras", RampPages(2, kCollated),
                                                CUPS_RASTER_WRITE_COMPRESSED));
        run.args.options = options;
        run.stdoutPath = "/dev/full";
        const RunResult result = RunJob(run);
        EXPECT_TRUE(result.ExitedWith(1)) << result.Describe();
        ExpectErrorLines(result, {{"Writing to the printer failed (No space left on device)",
                                   "page 1"}});
        EXPECT_EQ(CountLines(result, "INFO: Ready to print."), 0u) << result.Describe();
        ExpectCleanEnd(result);
    }
}

// The jobs that need spool files, and one that needs none.
struct SpoolJob {
    std::string name;
    std::vector<RasterPage> pages;
    std::string options;
    bool needsSpool;
};

std::vector<SpoolJob> SpoolJobs() {
    return {
        {"collated copies", RampPages(2, {.numCopies = 3, .collate = true}), "", true},
        {"manual duplex", RampPages(4), "ManualDuplex=true", true},
        {"manual duplex with collated copies", RampPages(3, {.numCopies = 3, .collate = true}),
         "ManualDuplex=true", true},
        {"uncollated copies, no spool", RampPages(2, {.numCopies = 3}), "", false},
    };
}

class SpoolFolderTest : public RobustnessTest {
  protected:
    RunResult RunSpoolJob(const SpoolJob& job, const std::string& tmpDir) {
        RunOptions options =
            Job(ppdZ_, WriteRaster("job.ras", job.pages, CUPS_RASTER_WRITE_COMPRESSED));
        options.args.options = job.options;
        options.tmpDir = tmpDir;
        return RunJob(options);
    }
};

// TMPDIR where no file can be made: the job that needs a spool cannot print what was asked
// and fails at once with a line that names the spool; a job without spools prints.
TEST_F(SpoolFolderTest, SpoolFolderNotWritable) {
    std::vector<std::pair<std::string, std::string>> folders = {
        {"TMPDIR that does not exist", dir_.File("no-such-folder")},
    };
    const std::string file = dir_.File("a-file");
    WriteBytesFile(file, "not a folder\n");
    folders.emplace_back("TMPDIR that is a file", file);
    // Permissions do not stop root from writing.
    if (geteuid() != 0) {
        const std::string readOnly = dir_.File("read-only");
        ASSERT_EQ(mkdir(readOnly.c_str(), 0500), 0);
        folders.emplace_back("TMPDIR of mode 0500", readOnly);
    }

    for (const auto& [folderName, folder] : folders) {
        for (const SpoolJob& job : SpoolJobs()) {
            SCOPED_TRACE(folderName + ", " + job.name);
            const RunResult result = RunSpoolJob(job, folder);
            if (job.needsSpool) {
                EXPECT_TRUE(result.ExitedWith(1)) << result.Describe();
                ExpectErrorLines(result, {{"spool"}});
                // The spools are made before the document start: the printer got nothing.
                EXPECT_EQ(result.out.size(), 0u) << result.Describe();
            } else {
                EXPECT_TRUE(result.ExitedWith(0)) << result.Describe();
                ExpectErrorLines(result, {});
            }
            ExpectCleanEnd(result, folder == file ? std::string() : folder);
            if (!job.needsSpool) ExpectWholeStream(result);
        }
    }
}

// A tmpfs of 64 KiB as TMPDIR: the spools of these jobs need megabytes. Mounting needs root
// (and a system that lets root mount), so elsewhere the case is skipped.
class FullSpoolFolderTest : public SpoolFolderTest {
  protected:
    void SetUp() override {
        SpoolFolderTest::SetUp();
        if (geteuid() != 0)
            GTEST_SKIP() << "a full TMPDIR needs a tiny tmpfs, and mounting one "
                            "needs root; running as uid "
                         << geteuid();
        tmpfs_ = dir_.File("tiny-tmpfs");
        ASSERT_EQ(mkdir(tmpfs_.c_str(), 0700), 0);
        if (mount("velquin-test", tmpfs_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=64k") != 0)
            GTEST_SKIP() << "cannot mount a tmpfs here (" << std::strerror(errno)
                         << "), so a full TMPDIR cannot be made";
        mounted_ = true;
    }
    void TearDown() override {
        if (mounted_ && umount(tmpfs_.c_str()) != 0) umount2(tmpfs_.c_str(), MNT_DETACH);
        SpoolFolderTest::TearDown();
    }

    std::string tmpfs_;
    bool mounted_ = false;
};

TEST_F(FullSpoolFolderTest, SpoolFolderFillsUp) {
    for (const SpoolJob& job : SpoolJobs()) {
        SCOPED_TRACE(job.name);
        const RunResult result = RunSpoolJob(job, tmpfs_);
        if (job.needsSpool) {
            EXPECT_TRUE(result.ExitedWith(1)) << result.Describe();
            ExpectErrorLines(result, {{"spool"}});
            EXPECT_EQ(CountLines(result, "INFO: Ready to print."), 0u) << result.Describe();
            // The page being sent and the document are finished on the printer, and the
            // ERROR line comes after them.
            ExpectWholeStream(result);
            EXPECT_GT(result.err.find("ERROR:"), result.err.rfind("PAGE:")) << result.Describe();
        } else {
            EXPECT_TRUE(result.ExitedWith(0)) << result.Describe();
            ExpectErrorLines(result, {});
            ExpectWholeStream(result);
        }
        ExpectCleanEnd(result, tmpfs_);
    }
}

}  // namespace
}  // namespace vtest::robustness
