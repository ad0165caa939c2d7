// What every robustness case checks after the filter has run, whatever went wrong on
// purpose: the filter ended by itself, left no spool file behind, reported no sanitizer
// finding, and what it wrote to the printer is a printer stream up to its last complete
// element. Also the PPDs of the three dialects and the helpers the cases share.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/filter_runner.h"
#include "tests/support/ppd_writer.h"
#include "tests/support/raster_writer.h"
#include "tools/decode/stream_decoder.h"

namespace vtest::robustness {

inline constexpr std::string_view kModelLA31 = "Velquin LA31 Series";  // PLATFORM_C
inline constexpr std::string_view kModelTM10 = "Velquin TM10 Series";  // PLATFORM_M

inline const std::string kNoPagesFound = "ERROR: No pages found!\n";
inline const std::string kReady = "INFO: Ready to print.\n";

// The lines of standard error that start with "ERROR:", each with its '\n'.
std::vector<std::string> ErrorLines(const RunResult& result);

// One expected ERROR line: every fragment must appear in it.
using ErrorLine = std::vector<std::string>;

// The ERROR lines must be exactly as many as expected and, in order, hold the fragments.
void ExpectErrorLines(const RunResult& result, const std::vector<ErrorLine>& expected);

// Sanitizer options of this process for the filter's environment (the runner passes on
// only what it is given), so that a sanitized filter stops with the sanitizer's status.
std::vector<std::pair<std::string, std::string>> SanitizerEnvironment();

// Runs the filter with the sanitizer environment added and a generous safety-net timeout.
RunResult RunJob(RunOptions options);

// The printer stream as the decoder reads it.
vdecode::DecodeResult Decode(const std::string& out);

// The shared check after every case: the run ended by itself, no sanitizer spoke, no spool
// file is left in the run's TMPDIR (tmpDir: the folder to look at when the case gave the
// run one of its own, else the run's private folder as the runner listed it), and standard
// output decodes up to its last complete element: a stream cut short may fail only at its
// very end.
void ExpectCleanEnd(const RunResult& result, const std::string& tmpDir = {});

// As ExpectCleanEnd, for a job that stopped by itself (a cancel): if the stream ends early,
// it ends between two elements, never inside a command or an image.
void ExpectStopsBetweenElements(const RunResult& result);

// As ExpectCleanEnd, and the stream must also be whole: every page complete, document end
// included.
void ExpectWholeStream(const RunResult& result);

// The marked dots of each complete page of the stream, in stream order.
std::vector<uint64_t> CompletePageDots(const vdecode::DecodeResult& decoded);

// Number of lines of standard error that start with prefix.
size_t CountLines(const RunResult& result, std::string_view prefix);

// A folder for one test: PPDs of the three dialects and the job files.
class RobustnessTest : public ::testing::Test {
  protected:
    void SetUp() override;

    std::string WriteRaster(const std::string& name, const std::vector<RasterPage>& pages,
                            cups_mode_t mode = CUPS_RASTER_WRITE);
    // A job on the given PPD with the raster as its file argument.
    RunOptions Job(const std::string& ppd, const std::string& raster) const;

    TempDir dir_{"velquin-rob"};
    std::string ppdZ_;  // RZ41, PLATFORM_Z, no SupportManualDuplex
    std::string ppdC_;  // LA31, PLATFORM_C
    std::string ppdM_;  // TM10, PLATFORM_M
};

}  // namespace vtest::robustness
