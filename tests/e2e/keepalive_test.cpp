// The keep-alive of a slow job: the raster of the first page stalls halfway through its lines
// for longer than the printer's 10-second patience, as when the previous filter is slow to
// render a page. PLATFORM_C and PLATFORM_Z must keep the printer waiting with pairs of zero
// bytes, and only where the filter is idle: between the page start and the page data, never
// inside a command. PLATFORM_M sends none.
// The stalled job is compared with the same job fed without a stall: the printer stream must
// be that one with one or more extra 00 00 pairs at the start of the page data (PLATFORM_C,
// PLATFORM_Z), or the very same bytes (PLATFORM_M). The timer's first tick comes 10 seconds
// after the first page started, and the stall lasts 12 seconds from the moment the filter
// starts reading the page's lines, so at least one tick falls inside it.
#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "tests/e2e/e2e_job.h"

namespace vtest::e2e {
namespace {

using vdecode::Dialect;

constexpr std::chrono::milliseconds kStall{12000};
// Written before the first line of page 1 is read: page start sent, keep-alive armed.
const std::string kReadingPage1 = "INFO: Printing page 1, 0% complete...\n";

// The stream with the bytes that tell when the job ran (cmdSysTime on PLATFORM_C, the job
// time line on PLATFORM_Z) blanked, so that two runs of one job compare equal.
std::string WithoutJobTime(const std::string& stream, const vdecode::DecodeResult& decoded) {
    std::string out = stream;
    for (const vdecode::Element& e : decoded.elements) {
        if (e.name == "cmdSysTime" ||
            (e.kind == vdecode::ElementKind::kText && e.text.starts_with("@PJL JOBTIME="))) {
            out.replace(e.offset, e.length, e.length, '#');
        }
    }
    return out;
}

// Where got first differs from want, with the bytes from there on; empty when they are equal.
std::string Difference(const std::string& got, const std::string& want) {
    if (got == want) return "";
    size_t at = 0;
    while (at < got.size() && at < want.size() && got[at] == want[at]) ++at;
    const auto from = [at](const std::string& s) { return AsBytes(s).subspan(at); };
    return "sizes " + std::to_string(got.size()) + " and " + std::to_string(want.size()) +
           ", first difference at offset " + std::to_string(at) + ": got " +
           HexText(from(got), 24) + ", expected " + HexText(from(want), 24);
}

struct KeepAliveCase {
    const char* name;
    Dialect dialect;
    // The first command of the page data, in front of which the filler pairs go (none on
    // PLATFORM_M).
    const char* pageDataStart;
};

void PrintTo(const KeepAliveCase& c, std::ostream* os) {
    *os << c.name;
}

class KeepAliveTest : public JobTest, public ::testing::WithParamInterface<KeepAliveCase> {};

TEST_P(KeepAliveTest, StalledPageGetsFillerPairsOnlyBeforeItsData) {
    const KeepAliveCase& c = GetParam();
    const std::vector<RasterPage> pages = {MakePage(A6(), TextLikeLines())};
    const cups_page_header2_t& h = pages[0].header;

    RunOptions options;
    options.ppd = WritePpd({.modelName = std::string(ModelOf(c.dialect))});
    options.stdinData = RasterBytes(pages);
    options.timeout = std::chrono::seconds(90);
    const RunResult plain = RunJob(options);
    const vdecode::DecodeResult plainDecoded = ExpectCompleteJob(plain, c.dialect);

    // The stall: halfway through the page's lines, after the page start has gone out.
    options.stdinStallAt = PixelsOffset(pages, 0) + size_t{h.cupsBytesPerLine} * (h.cupsHeight / 2);
    options.stdinStall = kStall;
    options.stdinStallFromStderr = kReadingPage1;
    const RunResult stalled = RunJob(options);
    EXPECT_TRUE(stalled.stdinStalled) << stalled.Describe();
    const vdecode::DecodeResult stalledDecoded = ExpectCompleteJob(stalled, c.dialect);
    ASSERT_TRUE(plainDecoded.ok);

    std::string want = WithoutJobTime(plain.out, plainDecoded);
    const std::string got = WithoutJobTime(stalled.out, stalledDecoded);
    if (!c.pageDataStart) {
        EXPECT_EQ(Difference(got, want), "") << "a PLATFORM_M stream has no keep-alive bytes";
        return;
    }

    const auto dataStart = std::ranges::find(plainDecoded.elements, std::string(c.pageDataStart),
                                             &vdecode::Element::name);
    ASSERT_NE(dataStart, plainDecoded.elements.end()) << c.pageDataStart << " not found";
    ASSERT_GT(got.size(), want.size()) << "no keep-alive pair during a stall of 12 seconds";
    const size_t extra = got.size() - want.size();
    EXPECT_EQ(extra % 2, 0u) << extra << " extra bytes";
    want.insert(dataStart->offset, extra, '\0');
    EXPECT_EQ(Difference(got, want), "") << "expected the unstalled stream with " << extra / 2
                                         << " more 00 00 pairs before " << c.pageDataStart;
}

INSTANTIATE_TEST_SUITE_P(
    Dialects, KeepAliveTest,
    ::testing::Values(KeepAliveCase{"PLATFORM_C", Dialect::kPlatformC, "cmdRasterImage"},
                      KeepAliveCase{"PLATFORM_Z", Dialect::kPlatformZ, "cmdCoverageZ"},
                      KeepAliveCase{"PLATFORM_M", Dialect::kPlatformM, nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vtest::e2e
