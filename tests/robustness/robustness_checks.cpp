/*
 * Runs the filter for a test and turns the outcome into test failures. RunJob completes the
 * options and starts the run; the checks then read the RunResult it returns, standard error line
 * by line and standard output through Decode. ExpectStopsBetweenElements and ExpectWholeStream
 * both begin with ExpectCleanEnd and add a stricter demand on the stream, so a case needs only one
 * of the three. These checks use EXPECT macros, so a failed one is recorded and the test goes on.
 */
#include "tests/robustness/robustness_checks.h"

#include <algorithm>
#include <cstdlib>
#include <span>

namespace vtest::robustness {

std::vector<std::string> ErrorLines(const RunResult& result) {
    std::vector<std::string> lines;
    for (const std::string& line : result.ErrLines()) {
        if (line.starts_with("ERROR:")) lines.push_back(line);
    }
    return lines;
}

void ExpectErrorLines(const RunResult& result, const std::vector<ErrorLine>& expected) {
    const std::vector<std::string> lines = ErrorLines(result);
    std::string shown;
    for (const std::string& line : lines) shown += "  " + line;
    EXPECT_EQ(lines.size(), expected.size()) << "ERROR lines:\n" << shown << result.Describe();
    // Stops at the shorter list, so a wrong count still has its common lines compared: with two
    // lines and one expected, the first is checked.
    for (size_t i = 0; i < lines.size() && i < expected.size(); ++i) {
        for (const std::string& fragment : expected[i]) {
            EXPECT_NE(lines[i].find(fragment), std::string::npos)
                << "ERROR line " << i + 1 << " lacks \"" << fragment << "\": " << lines[i];
        }
    }
}

std::vector<std::pair<std::string, std::string>> SanitizerEnvironment() {
    std::vector<std::pair<std::string, std::string>> env;
    for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
        // An unset variable is left out, not passed on as an empty value.
        if (const char* value = std::getenv(name)) env.emplace_back(name, value);
    }
    return env;
}

RunResult RunJob(RunOptions options) {
    // options is this function's own copy, so a caller can reuse one job for several runs without
    // these entries piling up.
    for (auto& variable : SanitizerEnvironment()) options.env.push_back(std::move(variable));
    // Only a safety net: a filter that hangs is stopped and the case fails on timedOut.
    options.timeout = std::chrono::seconds(90);
    return RunFilter(options);
}

vdecode::DecodeResult Decode(const std::string& out) {
    return vdecode::DecodeStream(
        std::span(reinterpret_cast<const uint8_t*>(out.data()), out.size()));
}

void ExpectCleanEnd(const RunResult& result, const std::string& tmpDir) {
    EXPECT_FALSE(result.timedOut) << "the filter did not end by itself: " << result.Describe();
    for (const char* finding :
         {"AddressSanitizer", "LeakSanitizer", "UndefinedBehaviorSanitizer", "runtime error:"}) {
        // Searches the whole text, as a finding need not start a line.
        EXPECT_EQ(result.err.find(finding), std::string::npos)
            << "sanitizer finding: " << result.Describe();
    }
    const std::vector<std::string> left = tmpDir.empty() ? result.tmpLeft : ListFolder(tmpDir);
    std::string names;
    for (const std::string& name : left) names += " " + name;
    EXPECT_TRUE(left.empty()) << "left in TMPDIR:" << names;

    const vdecode::DecodeResult decoded = Decode(result.out);
    if (!decoded.ok) {
        // Of 1000 bytes, a decoding error at offset 1000 is a cut and passes; one at 400 means
        // broken data and fails.
        EXPECT_EQ(decoded.errorOffset, result.out.size())
            << "the printer stream is broken before its end: " << decoded.error << "\n"
            << result.Describe();
    }
}

void ExpectStopsBetweenElements(const RunResult& result) {
    ExpectCleanEnd(result);
    const vdecode::DecodeResult decoded = Decode(result.out);
    if (decoded.ok) return;
    size_t end = 0;
    for (const vdecode::Element& element : decoded.elements) {
        // If the last whole element starts at 900 and is 60 long, end is 960; output of 1000 bytes
        // then fails, as 40 belong to an unfinished element. Empty output passes with 0.
        end = std::max(end, element.offset + element.length);
    }
    EXPECT_EQ(end, result.out.size())
        << "the stream stops inside an element: " << decoded.error << " (the last whole element "
        << "ends at byte " << end << ")\n"
        << result.Describe();
}

void ExpectWholeStream(const RunResult& result) {
    ExpectCleanEnd(result);
    const vdecode::DecodeResult decoded = Decode(result.out);
    EXPECT_TRUE(decoded.ok) << decoded.error << " at offset " << decoded.errorOffset << "\n"
                            << result.Describe();
    for (size_t i = 0; i < decoded.pages.size(); ++i) {
        EXPECT_TRUE(decoded.pages[i].complete) << "page " << i + 1 << " of the stream";
    }
}

std::vector<uint64_t> CompletePageDots(const vdecode::DecodeResult& decoded) {
    std::vector<uint64_t> dots;
    for (const vdecode::Page& page : decoded.pages) {
        // Skipped pages leave no gap, so an index here can differ from the one in decoded.pages.
        if (page.complete) dots.push_back(page.markedDots);
    }
    return dots;
}

size_t CountLines(const RunResult& result, std::string_view prefix) {
    size_t n = 0;
    for (const std::string& line : result.ErrLines()) {
        // "PAGE: 1" would also count "PAGE: 10"; a trailing space in the prefix prevents that.
        if (line.starts_with(prefix)) ++n;
    }
    return n;
}

// A derived fixture that overrides this must call it first, or the PPD paths stay empty.
void RobustnessTest::SetUp() {
    ppdZ_ = dir_.File("rz41.ppd");
    ppdC_ = dir_.File("la31.ppd");
    ppdM_ = dir_.File("tm10.ppd");
    WritePpdFile(ppdZ_, {.modelName = std::string(kModelRZ41)});
    WritePpdFile(ppdC_, {.modelName = std::string(kModelLA31)});
    WritePpdFile(ppdM_, {.modelName = std::string(kModelTM10)});
}

std::string RobustnessTest::WriteRaster(const std::string& name,
                                        const std::vector<RasterPage>& pages, cups_mode_t mode) {
    // The same name gives the same path, so run a job before writing the next raster under its
    // name.
    const std::string path = dir_.File(name);
    WriteRasterFile(path, pages, mode);
    return path;
}

RunOptions RobustnessTest::Job(const std::string& ppd, const std::string& raster) const {
    RunOptions options;
    options.ppd = ppd;
    options.args.file = raster;
    return options;
}

}  // namespace vtest::robustness
