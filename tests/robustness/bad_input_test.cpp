// Whole jobs with inputs that anyone who can print can make bad: the PPD the queue was set up
// with, the options text, the title, the job id, and the raster itself (pages this printer
// cannot take, streams that are cut short or are not raster at all). Every case ends with a
// defined status and clear ERROR lines, prints the pages that can be printed, and leaves
// nothing behind.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "tests/robustness/robustness_checks.h"

namespace vtest::robustness {
namespace {

// What standard output must hold at the end of a case.
enum class Printed {
    kNothing,  // not a byte reached the printer
    kWhole,    // a whole stream (every page complete, the document end) with at least one page
};

struct JobCase {
    std::string name;
    std::function<void(RunOptions&)> prepare;  // changes the one-page job on the RZ41 PPD
    int status = 0;
    std::vector<ErrorLine> errors{};
    Printed printed = Printed::kWhole;
};

void ExpectCase(const JobCase& c, const RunResult& result) {
    EXPECT_TRUE(result.ExitedWith(c.status)) << result.Describe();
    ExpectErrorLines(result, c.errors);
    if (c.printed == Printed::kNothing) {
        ExpectCleanEnd(result);
        EXPECT_EQ(result.out.size(), 0u) << "bytes reached the printer";
    } else {
        ExpectWholeStream(result);
        EXPECT_FALSE(Decode(result.out).pages.empty()) << result.Describe();
    }
}

class BadInputTest : public RobustnessTest {
  protected:
    void SetUp() override {
        RobustnessTest::SetUp();
        raster_ = WriteRaster("one-page.ras", NumberedPages({.cupsHeight = 64}, 1));
    }

    void RunCases(const std::vector<JobCase>& cases) {
        for (const JobCase& c : cases) {
            SCOPED_TRACE(c.name);
            RunOptions options = Job(ppdZ_, raster_);
            c.prepare(options);
            ExpectCase(c, RunJob(options));
        }
    }

    std::string raster_;
};

// Without a usable PPD the filter knows neither the model nor its dialect: the job fails at
// once with a line that names the PPD, and the printer hears nothing.
TEST_F(BadInputTest, PpdThatCannotBeUsed) {
    const std::string empty = dir_.File("empty.ppd");
    WriteEmptyFile(empty);
    const std::string text = dir_.File("text.ppd");
    WriteBytesFile(text, "This is a letter, not a printer description.\n");
    const std::string binary = dir_.File("binary.ppd");
    std::string bytes;
    for (int i = 0; i < 4096; ++i) bytes.push_back(static_cast<char>((i * 131 + 7) % 256));
    WriteBytesFile(binary, bytes);
    const std::string folder = dir_.File("folder.ppd");
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);

    std::vector<JobCase> cases = {
        {"PPD unset", [](RunOptions& o) { o.ppd.reset(); }, 1, {{"PPD"}}, Printed::kNothing},
        {"PPD empty string", [](RunOptions& o) { o.ppd = ""; }, 1, {{"PPD"}}, Printed::kNothing},
    };
    for (const auto& [name, file] : std::vector<std::pair<std::string, std::string>>{
             {"PPD that does not exist", dir_.File("missing.ppd")},
             {"empty PPD", empty},
             {"PPD that is a text but not a PPD", text},
             {"PPD of binary bytes", binary},
             {"PPD that is a folder", folder}}) {
        const std::string path = file;  // clang 14 cannot capture a structured binding
        cases.push_back(
            {name, [path](RunOptions& o) { o.ppd = path; }, 1, {{"PPD", path}}, Printed::kNothing});
    }
    RunCases(cases);
}

// A PPD that opens but does not say which printer it is for.
TEST_F(BadInputTest, PpdWithoutAKnownModel) {
    auto withoutModelName = [](std::string text) {
        const size_t at = text.find("*ModelName:");
        text.erase(at, text.find('\n', at) + 1 - at);
        return text;
    };
    const std::string noModel = dir_.File("no-model.ppd");
    WriteBytesFile(noModel, withoutModelName(PpdText({})));
    const std::string noModelButPlatform = dir_.File("no-model-platform.ppd");
    WriteBytesFile(noModelButPlatform, withoutModelName(PpdText({.platForm = "PLATFORM_Z"})));
    const std::string unknown = dir_.File("unknown.ppd");
    WritePpdFile(unknown, {.modelName = "Acme Laser 9"});

    RunCases({
        {"no model name",
         [&](RunOptions& o) { o.ppd = noModel; },
         1,
         {{"model"}},
         Printed::kNothing},
        // The PlatForm entry names the dialect of a model the driver does not list.
        {"no model name, PlatForm PLATFORM_Z",
         [&](RunOptions& o) { o.ppd = noModelButPlatform; },
         0,
         {},
         Printed::kWhole},
        {"a model of another maker",
         [&](RunOptions& o) { o.ppd = unknown; },
         1,
         {{"model", "Acme Laser 9"}},
         Printed::kNothing},
    });
}

// The options text, the title, the job id, the user and the copies argument are whatever
// the user and the printing system put there; none of them may stop the job.
TEST_F(BadInputTest, ArgumentsAnyUserCanSet) {
    std::string longTitle(10000, 'T');
    std::string bytesTitle;
    for (int i = 0; i < 10000; ++i) bytesTitle.push_back(static_cast<char>(1 + (i * 37) % 255));
    auto options = [](std::string text) {
        return [text](RunOptions& o) { o.args.options = text; };
    };
    auto title = [](std::string text) { return [text](RunOptions& o) { o.args.title = text; }; };
    auto jobId = [](std::string text) { return [text](RunOptions& o) { o.args.jobId = text; }; };

    // Each prints its page with status 0 and no ERROR line.
    const std::vector<JobCase> cases = {
        {"options: unterminated double quote", options("Duplex=\"DuplexNoTumble Density=3")},
        {"options: unterminated single quote", options("Density='4 NegativePrint=true")},
        {"options: quote as a name", options("\"=true '=' \"\"")},
        {"options: backslash at the end", options("InputSlot=Manual\\")},
        {"options: unterminated braces", options("Collate={true ManualDuplex={")},
        {"options: only separators", options("= == === , ,,")},
        {"options: bytes that are not text", options("Density=\x01\xff\xfe \x80=\x7f")},
        {"options: 100000 bytes", options(std::string(100000, 'x') + "=" + std::string(1000, '"'))},
        {"title of 10000 bytes", title(longTitle)},
        {"title of 10000 bytes of every value", title(bytesTitle)},
        {"title with line ends and PJL", title("a\r\n@PJL EOJ\r\n\x1b%-12345X\"'\\")},
        {"empty title", title("")},
        {"job id: letters", jobId("abc")},
        {"job id: empty", jobId("")},
        {"job id: negative", jobId("-1")},
        {"job id: beyond 32 bits", jobId("4294967297")},
        {"job id: 30 digits", jobId("999999999999999999999999999999")},
        {"job id: digits then letters", jobId("12abc")},
        {"user of 10000 bytes", [](RunOptions& o) { o.args.user = std::string(10000, 'u'); }},
        {"copies not a number", [](RunOptions& o) { o.args.copies = "many"; }},
    };
    RunCases(cases);
}

// Input that holds no page at all: the job ends with the line for a job without pages.
TEST_F(BadInputTest, InputThatIsNotRaster) {
    const std::string folder = dir_.File("folder.ras");
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    const std::string garbage = dir_.File("garbage.ras");
    std::string bytes;
    for (int i = 0; i < 100000; ++i) bytes.push_back(static_cast<char>((i * 7919) >> 3));
    WriteBytesFile(garbage, bytes);
    const std::string syncOnly = dir_.File("sync-only.ras");
    WriteBytesFile(syncOnly, "RaS2");
    const std::string syncAndGarbage = dir_.File("sync-garbage.ras");
    WriteBytesFile(syncAndGarbage, "RaSt" + bytes);

    std::vector<JobCase> cases = {{"raster file that is a folder",
                                   [&](RunOptions& o) { o.args.file = folder; },
                                   1,
                                   {{kNoPagesFound}},
                                   Printed::kNothing}};
    for (const auto& [name, file] : std::vector<std::pair<std::string, std::string>>{
             {"bytes that are not raster", garbage},
             {"sync word and nothing else", syncOnly},
             {"sync word and bytes that are not a header", syncAndGarbage}}) {
        const std::string path = file;  // clang 14 cannot capture a structured binding
        cases.push_back({name,
                         [path](RunOptions& o) { o.args.file = path; },
                         1,
                         {{kNoPagesFound}},
                         Printed::kNothing});
        cases.push_back({name + ", on standard input",
                         [path](RunOptions& o) {
                             o.args.file.reset();
                             o.stdinData = ReadFileBytes(path);
                         },
                         1,
                         {{kNoPagesFound}},
                         Printed::kNothing});
    }
    RunCases(cases);
}

// Pages whose header says something this driver cannot print, among pages it can. Each bad
// page gets one ERROR line that names it by its place in the job and says what is wrong; its
// lines are read and dropped, so the page after it arrives whole.
struct BadHeader {
    const char* name;
    std::function<void(cups_page_header2_t&)> spoil;
    std::vector<std::string> fragments;  // what the page's ERROR line says besides "Page N"
};

const std::vector<BadHeader>& BadHeaders() {
    static const std::vector<BadHeader> headers = {
        {"1 bit per pixel",
         [](cups_page_header2_t& h) {
             h.cupsBitsPerColor = h.cupsBitsPerPixel = 1;
             h.cupsBytesPerLine = (h.cupsWidth + 7) / 8;
         },
         {"cupsBitsPerColor 1"}},
        {"16 bits per pixel",
         [](cups_page_header2_t& h) {
             h.cupsBitsPerColor = h.cupsBitsPerPixel = 16;
             h.cupsBytesPerLine = h.cupsWidth * 2;
         },
         {"cupsBitsPerColor 16"}},
        {"RGB, 24 bits per pixel",
         [](cups_page_header2_t& h) {
             h.cupsColorSpace = CUPS_CSPACE_RGB;
             h.cupsNumColors = 3;
             h.cupsBitsPerPixel = 24;
             h.cupsBytesPerLine = h.cupsWidth * 3;
         },
         {"cupsBitsPerPixel 24"}},
        {"color space RGB with 8 bits per pixel",
         [](cups_page_header2_t& h) { h.cupsColorSpace = CUPS_CSPACE_RGB; },
         {"cupsColorSpace 1"}},
        {"color space K (black is 255)",
         [](cups_page_header2_t& h) { h.cupsColorSpace = CUPS_CSPACE_K; },
         {"cupsColorSpace 3"}},
        {"bytes per line larger than the width",
         [](cups_page_header2_t& h) { h.cupsBytesPerLine = h.cupsWidth + 16; },
         {"cupsBytesPerLine"}},
        {"bytes per line smaller than the width",
         [](cups_page_header2_t& h) { h.cupsBytesPerLine = h.cupsWidth / 2; },
         {"cupsBytesPerLine"}},
        {"300 dpi",
         [](cups_page_header2_t& h) {
             h.HWResolution[0] = h.HWResolution[1] = 300;
             h.cupsWidth = h.cupsBytesPerLine = PaperPixels(h.PageSize[0], 300);
         },
         {"HWResolution 300 x 300"}},
        {"600 x 300 dpi",
         [](cups_page_header2_t& h) { h.HWResolution[1] = 300; },
         {"HWResolution 600 x 300"}},
        {"resolution 0",
         [](cups_page_header2_t& h) { h.HWResolution[0] = h.HWResolution[1] = 0; },
         {"HWResolution 0 x 0"}},
        {"width 0 with bytes per line 64",
         [](cups_page_header2_t& h) {
             h.cupsWidth = 0;
             h.cupsBytesPerLine = 64;
         },
         {"cupsBytesPerLine 64"}},
        {"paper size 0 x 0",
         [](cups_page_header2_t& h) { h.PageSize[0] = h.PageSize[1] = 0; },
         {"paper size"}},
        {"paper size of 100000 x 100000 points",
         [](cups_page_header2_t& h) { h.PageSize[0] = h.PageSize[1] = 100000; },
         {"paper size"}},
    };
    return headers;
}

const BadHeader& Bad(std::string_view name) {
    for (const BadHeader& bad : BadHeaders()) {
        if (bad.name == name) return bad;
    }
    throw std::invalid_argument("no bad header called " + std::string(name));
}

// The good pages carry their place in the job as a box whose area the decoder counts.
RasterPage GoodPage(uint32_t place) {
    return MakePage({.cupsHeight = 64}, PageNumberLines(place));
}

RasterPage BadPage(const BadHeader& bad) {
    RasterPage page = MakePage({.cupsHeight = 200}, BlackLines());
    bad.spoil(page.header);
    return page;
}

ErrorLine PageError(int place, const BadHeader& bad) {
    // "ERROR: Page N: ..." for what the header says, "ERROR: Page N has ..." for the paper.
    ErrorLine line = {"ERROR: Page " + std::to_string(place)};
    line.insert(line.end(), bad.fragments.begin(), bad.fragments.end());
    return line;
}

class HeaderValidationTest : public RobustnessTest,
                             public ::testing::WithParamInterface<cups_mode_t> {
  protected:
    RunResult Run(const std::vector<RasterPage>& pages) {
        return RunJob(Job(ppdZ_, WriteRaster("job.ras", pages, GetParam())));
    }
};

// good, bad, good: the two good pages print, one ERROR line for page 2, status 0.
TEST_P(HeaderValidationTest, BadPageAmongGoodPages) {
    for (const BadHeader& bad : BadHeaders()) {
        SCOPED_TRACE(bad.name);
        const RunResult result = Run({GoodPage(1), BadPage(bad), GoodPage(3)});
        EXPECT_TRUE(result.ExitedWith(0)) << result.Describe();
        ExpectErrorLines(result, {PageError(2, bad)});
        ExpectWholeStream(result);
        EXPECT_EQ(CompletePageDots(Decode(result.out)),
                  (std::vector<uint64_t>{PageNumberMarkedDots(1), PageNumberMarkedDots(3)}));
        EXPECT_EQ(CountLines(result, "PAGE:"), 2u) << result.Describe();
    }
}

// A raster taller and wider than its sheet (10 300 lines of 5 200 pixels on Letter at 600 dpi)
// is no reason to refuse the page: the printable area takes what fits, the rest of every line
// and the lines below it are read and dropped, and the next page follows.
TEST_P(HeaderValidationTest, RasterLargerThanItsSheetPrintsCropped) {
    RasterPage large = MakePage(
        {.widthPt = 612, .heightPt = 792, .cupsWidth = 5200, .cupsHeight = 10300}, BlackLines());
    const RunResult result = Run({large, GoodPage(2)});
    EXPECT_TRUE(result.ExitedWith(0)) << result.Describe();
    ExpectErrorLines(result, {});
    ExpectWholeStream(result);
    // Letter on PLATFORM_Z prints 4864 x 6364 dots, every one of them black.
    EXPECT_EQ(CompletePageDots(Decode(result.out)),
              (std::vector<uint64_t>{4864ull * 6364ull, PageNumberMarkedDots(2)}));
}

// Headers that libcups itself refuses to hand over (no bytes per line, no lines): the read
// of the page header fails as at the end of the stream, although the stream goes on. Such a
// page, too, must be reported, and the page after it printed.
TEST_P(HeaderValidationTest, HeaderThatLibcupsRefuses) {
    const std::vector<BadHeader> refused = {
        {"width 0", [](cups_page_header2_t& h) { h.cupsWidth = h.cupsBytesPerLine = 0; }, {}},
        {"height 0", [](cups_page_header2_t& h) { h.cupsHeight = 0; }, {}},
    };
    for (const BadHeader& bad : refused) {
        for (const bool onStdin : {false, true}) {
            SCOPED_TRACE(std::string(bad.name) + (onStdin ? ", standard input" : ", file"));
            RunOptions options =
                Job(ppdZ_,
                    WriteRaster("job.ras", {GoodPage(1), BadPage(bad), GoodPage(3)}, GetParam()));
            if (onStdin) {
                options.stdinData = ReadFileBytes(*options.args.file);
                options.args.file.reset();
            }
            const RunResult result = RunJob(options);
            EXPECT_TRUE(result.ExitedWith(0)) << result.Describe();
            ExpectErrorLines(result, {PageError(2, bad)});
            ExpectWholeStream(result);
            EXPECT_EQ(CompletePageDots(Decode(result.out)),
                      (std::vector<uint64_t>{PageNumberMarkedDots(1), PageNumberMarkedDots(3)}));
        }
    }
}

// Two bad pages in a row are two pages of the job, each with its own number.
TEST_P(HeaderValidationTest, BadPagesInARowAreNamedApart) {
    const BadHeader& bits = Bad("1 bit per pixel");
    const BadHeader& rgb = Bad("RGB, 24 bits per pixel");
    const RunResult result = Run({GoodPage(1), BadPage(bits), BadPage(rgb), GoodPage(4)});
    EXPECT_TRUE(result.ExitedWith(0)) << result.Describe();
    ExpectErrorLines(result, {PageError(2, bits), PageError(3, rgb)});
    ExpectWholeStream(result);
    EXPECT_EQ(CompletePageDots(Decode(result.out)),
              (std::vector<uint64_t>{PageNumberMarkedDots(1), PageNumberMarkedDots(4)}));
}

// Nothing printable: one ERROR line per page, then the line for a job without pages, and
// status 1; the printer hears nothing.
TEST_P(HeaderValidationTest, OnlyBadPages) {
    const BadHeader& bits = Bad("1 bit per pixel");
    const BadHeader& rgb = Bad("RGB, 24 bits per pixel");
    const BadHeader& dpi = Bad("300 dpi");
    const RunResult result = Run({BadPage(bits), BadPage(rgb), BadPage(dpi)});
    EXPECT_TRUE(result.ExitedWith(1)) << result.Describe();
    ExpectErrorLines(result,
                     {PageError(1, bits), PageError(2, rgb), PageError(3, dpi), {kNoPagesFound}});
    ExpectCleanEnd(result);
    EXPECT_EQ(result.out.size(), 0u);
}

INSTANTIATE_TEST_SUITE_P(RasterVersion, HeaderValidationTest,
                         ::testing::Values(CUPS_RASTER_WRITE, CUPS_RASTER_WRITE_COMPRESSED),
                         [](const auto& info) {
                             return info.param == CUPS_RASTER_WRITE ? "Uncompressed" : "Compressed";
                         });

// The yes/no and choice fields of a page header are 32-bit words on the wire; a raster sent
// as it is (application/vnd.cups-raster) can hold any value in them. Such a page prints.
TEST_F(BadInputTest, HeaderFieldsOutsideTheirNamedValues) {
    RasterPage page = MakePage({.cupsHeight = 64}, PageNumberLines(1));
    cups_page_header2_t& h = page.header;
    // Written as raw words, as a raster from outside arrives: the fields' types name only a
    // few values.
    auto set = [](auto& field, uint32_t value) { std::memcpy(&field, &value, sizeof field); };
    set(h.Duplex, 2);
    set(h.Tumble, 0x80000000u);
    set(h.ManualFeed, 7);
    set(h.Collate, 3);
    set(h.Orientation, 9);
    set(h.cupsColorOrder, 5);
    set(h.MirrorPrint, 0xFFFFFFFFu);
    set(h.NegativePrint, 4);
    set(h.LeadingEdge, 11);
    set(h.AdvanceMedia, 12);
    set(h.CutMedia, 13);
    set(h.Jog, 14);
    set(h.InsertSheet, 15);
    set(h.OutputFaceUp, 16);
    set(h.Separations, 17);
    set(h.TraySwitch, 18);
    RunCases({{"header fields outside their named values",
               [&](RunOptions& o) { o.args.file = WriteRaster("odd-fields.ras", {page}); }}});
}

// A previous filter that died in the middle of the job: the stream ends inside a page. The
// page prints with the lines it has (the rest white), the pages before it print, status 0.
TEST_F(BadInputTest, RasterCutShort) {
    const RasterPage one = MakePage({.cupsHeight = 600}, PageNumberLines(1));
    const RasterPage two = MakePage({.cupsHeight = 600}, PageNumberLines(2));
    constexpr size_t kHeaderBytes = sizeof(cups_page_header2_t);
    for (const cups_mode_t mode : {CUPS_RASTER_WRITE, CUPS_RASTER_WRITE_COMPRESSED}) {
        const std::string first = RasterBytes(std::vector<RasterPage>{one}, mode);
        const std::string both = RasterBytes(std::vector<RasterPage>{one, two}, mode);
        const size_t secondData = first.size() + kHeaderBytes;
        struct Cut {
            std::string name;
            size_t keep;
            std::vector<uint64_t> dots;  // of the pages that print
        };
        const std::vector<Cut> cuts = {
            {"inside the lines of page 1",
             4 + kHeaderBytes + (first.size() - 4 - kHeaderBytes) / 2,
             {PageNumberMarkedDots(1)}},
            {"inside the header of page 2",
             first.size() + kHeaderBytes / 2,
             {PageNumberMarkedDots(1)}},
            {"inside the lines of page 2",
             secondData + (both.size() - secondData) / 2 + 1,
             {PageNumberMarkedDots(1), PageNumberMarkedDots(2)}},
            {"after the first byte of the lines of page 2",
             secondData + 1,
             {PageNumberMarkedDots(1), 0}},
        };
        for (const Cut& cut : cuts) {
            for (const bool onStdin : {false, true}) {
                SCOPED_TRACE(
                    std::string(mode == CUPS_RASTER_WRITE ? "uncompressed" : "compressed") +
                    ", cut " + cut.name + (onStdin ? ", standard input" : ", file"));
                const std::string bytes = both.substr(0, cut.keep);
                RunOptions options = Job(ppdZ_, dir_.File("cut.ras"));
                if (onStdin) {
                    options.args.file.reset();
                    options.stdinData = bytes;
                } else {
                    WriteBytesFile(*options.args.file, bytes);
                }
                const RunResult result = RunJob(options);
                EXPECT_TRUE(result.ExitedWith(0)) << result.Describe();
                ExpectErrorLines(result, {});
                ExpectWholeStream(result);
                EXPECT_EQ(CompletePageDots(Decode(result.out)), cut.dots);
            }
        }
    }
}

}  // namespace
}  // namespace vtest::robustness
