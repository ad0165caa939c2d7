// Checks of the fixtures against libcups itself: what the raster writer writes is what the
// filter's libcups calls read back, and the PPD writer's entries yield the intended texts.
// The runner is checked with a stand-in child that does on demand what the tests need.
#include <cups/ppd.h>
#include <cups/raster.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/filter_runner.h"
#include "tests/support/ppd_writer.h"
#include "tests/support/raster_writer.h"

namespace vtest {
namespace {

// Holds a raster file open for libcups reading and owns both the descriptor and the stream. raster
// is null when the file could not be opened or libcups found no raster stream in it, so tests
// check it before reading. Keep one object per file: a copy would close the same handles again.
struct RasterReader {
    explicit RasterReader(const std::string& path)
        : fd(open(path.c_str(), O_RDONLY | O_CLOEXEC)),
          raster(fd >= 0 ? cupsRasterOpen(fd, CUPS_RASTER_READ) : nullptr) {}
    ~RasterReader() {
        // cupsRasterClose frees the stream but leaves the descriptor open, so the descriptor is
        // closed separately, and after the stream that reads from it.
        if (raster) cupsRasterClose(raster);
        if (fd >= 0) close(fd);
    }
    // Must stay declared before raster: members are initialised in declaration order, and the
    // initialiser of raster reads fd.
    int fd;
    cups_raster_t* raster;
};

// The parameter is the write mode. The three formats must read back alike, except for the two
// fields that PWG raster drops.
class RasterRoundTrip : public ::testing::TestWithParam<cups_mode_t> {};

TEST_P(RasterRoundTrip, LibcupsReadsBackHeadersAndLines) {
    TempDir dir;
    // Only the height is overridden, so the width and the bytes per line still come from the
    // paper: 595 x 600 / 72 = 4958.3, cut to 4958. With 40 lines the page stays at 198320 bytes.
    PageSpec first{.numCopies = 2,
                   .collate = true,
                   .duplex = true,
                   .tumble = true,
                   .mediaType = 3,
                   .cupsHeight = 40};
    // Differing resolutions show a mix-up of the two axes: the width becomes 612 x 300 / 72 =
    // 2550, while the height would default to 792 x 150 / 72 = 1650 if it were not set to 500.
    PageSpec second{.widthPt = 612,
                    .heightPt = 792,
                    .xDpi = 300,
                    .yDpi = 150,
                    .colorSpace = CUPS_CSPACE_W,
                    .cupsHeight = 500};
    PageSpec third{.widthPt = 420, .heightPt = 595, .xDpi = 100, .yDpi = 100};
    const std::vector<RasterPage> pages = {MakePage(first, GradientLines()),
                                           MakePage(second, TextLikeLines()),
                                           MakePage(third, PageNumberLines(3))};
    const std::string path = dir.File("job.ras");
    WriteRasterFile(path, pages, GetParam());

    RasterReader reader(path);
    ASSERT_NE(reader.raster, nullptr);
    cups_page_header2_t header;
    ASSERT_TRUE(cupsRasterReadHeader2(reader.raster, &header));
    // A4 at 600 dpi: the whole paper is 4958 x 7016 pixels.
    EXPECT_EQ(header.PageSize[0], 595u);
    EXPECT_EQ(header.PageSize[1], 842u);
    EXPECT_EQ(header.HWResolution[0], 600u);
    EXPECT_EQ(header.HWResolution[1], 600u);
    EXPECT_EQ(header.NumCopies, 2u);
    EXPECT_EQ(header.Duplex, CUPS_TRUE);
    EXPECT_EQ(header.Tumble, CUPS_TRUE);
    // PWG raster has no room for these two: libcups writes and reads them as 0.
    const bool pwg = GetParam() == CUPS_RASTER_WRITE_PWG;
    EXPECT_EQ(header.Collate, pwg ? CUPS_FALSE : CUPS_TRUE);
    EXPECT_EQ(header.cupsMediaType, pwg ? 0u : 3u);
    // The first page keeps the default colour space of PageSpec, CUPS_CSPACE_SW, whose numeric
    // value in libcups is 18.
    EXPECT_EQ(header.cupsColorSpace, 18);
    EXPECT_EQ(header.cupsColorOrder, CUPS_ORDER_CHUNKED);
    EXPECT_EQ(header.cupsBitsPerColor, 8u);
    EXPECT_EQ(header.cupsBitsPerPixel, 8u);
    EXPECT_EQ(header.cupsWidth, 4958u);
    EXPECT_EQ(header.cupsHeight, 40u);
    EXPECT_EQ(header.cupsBytesPerLine, 4958u);

    for (size_t n = 0; n < pages.size(); ++n) {
        SCOPED_TRACE("page " + std::to_string(n + 1));
        // The first header was already read for the detailed checks above. Reading again here
        // would skip the lines of page 1 and leave the loop one page ahead.
        if (n > 0) {
            ASSERT_TRUE(cupsRasterReadHeader2(reader.raster, &header));
        }
        EXPECT_EQ(header.PageSize[0], pages[n].header.PageSize[0]);
        EXPECT_EQ(header.HWResolution[1], pages[n].header.HWResolution[1]);
        EXPECT_EQ(header.cupsColorSpace, pages[n].header.cupsColorSpace);
        // These two must stop the test on a mismatch: the read buffer is sized from the page's own
        // header, but the loop below indexes it with the values read from the stream.
        ASSERT_EQ(header.cupsHeight, pages[n].header.cupsHeight);
        ASSERT_EQ(header.cupsBytesPerLine, pages[n].header.cupsBytesPerLine);
        // Runs the page's generator a second time, so a LineFiller has to give the same bytes for
        // the same line on every call.
        const std::vector<uint8_t> expected = PagePixels(pages[n]);
        std::vector<uint8_t> read(expected.size());
        for (uint32_t y = 0; y < header.cupsHeight; ++y) {
            ASSERT_EQ(
                cupsRasterReadPixels(reader.raster, &read[size_t{y} * header.cupsBytesPerLine],
                                     header.cupsBytesPerLine),
                header.cupsBytesPerLine);
        }
        // Comparing inside EXPECT_TRUE keeps the pixel data out of the failure message.
        EXPECT_TRUE(read == expected);
    }
    // header still holds the last page read, the one with no size overrides, so this checks the
    // truncation of both default sizes.
    EXPECT_EQ(header.cupsWidth, 583u);   // A5 at 100 dpi: 420 x 100 / 72 = 583.3
    EXPECT_EQ(header.cupsHeight, 826u);  // 595 x 100 / 72 = 826.4
    // With the lines of all pages consumed, a further header must not be found: the writer leaves
    // nothing behind the last page that reads as another one.
    EXPECT_FALSE(cupsRasterReadHeader2(reader.raster, &header));
}

INSTANTIATE_TEST_SUITE_P(Modes, RasterRoundTrip,
                         ::testing::Values(CUPS_RASTER_WRITE, CUPS_RASTER_WRITE_COMPRESSED,
                                           CUPS_RASTER_WRITE_PWG));

// The bad-input tests rely on libcups passing such a header through unchanged.
TEST(RasterWriter, KeepsAHeaderWhoseValuesDisagree) {
    TempDir dir;
    const std::string path = dir.File("odd.ras");
    const std::vector<RasterPage> pages = {
        MakePage({.cupsWidth = 100, .cupsHeight = 3, .cupsBytesPerLine = 50}, BlackLines())};
    WriteRasterFile(path, pages);

    RasterReader reader(path);
    ASSERT_NE(reader.raster, nullptr);
    cups_page_header2_t header;
    ASSERT_TRUE(cupsRasterReadHeader2(reader.raster, &header));
    EXPECT_EQ(header.PageSize[0], 595u);
    EXPECT_EQ(header.cupsWidth, 100u);
    EXPECT_EQ(header.cupsHeight, 3u);
    EXPECT_EQ(header.cupsBytesPerLine, 50u);
    // Starts as 0x55 so that the zeros expected in the first line can come only from the stream,
    // not from a fresh buffer.
    std::vector<uint8_t> line(50, 0x55);
    for (int y = 0; y < 3; ++y) {
        ASSERT_EQ(cupsRasterReadPixels(reader.raster, line.data(), 50), 50u);
        EXPECT_EQ(line, std::vector<uint8_t>(50, 0));
    }
    EXPECT_FALSE(cupsRasterReadHeader2(reader.raster, &header));
}

// A cut stream is a prefix of the whole one, and libcups finds no page in a stream cut
// inside its first header, nor in an empty file: the filter's "no pages" cases.
TEST(RasterWriter, CutAndEmptyStreamsHoldNoPage) {
    TempDir dir;
    const std::vector<RasterPage> pages = NumberedPages({.xDpi = 100, .yDpi = 100}, 2);
    const std::string whole = RasterBytes(pages);
    WriteRasterFile(dir.File("whole.ras"), pages);
    EXPECT_TRUE(ReadFileBytes(dir.File("whole.ras")) == whole);

    WriteTruncatedRasterFile(dir.File("cut.ras"), pages, 100);
    EXPECT_EQ(ReadFileBytes(dir.File("cut.ras")), whole.substr(0, 100));
    // Tests the boundary: a cut at exactly the full length would remove nothing, so it has to be
    // refused as well.
    EXPECT_THROW(WriteTruncatedRasterFile(dir.File("no.ras"), pages, whole.size()),
                 std::runtime_error);
    WriteEmptyFile(dir.File("empty.ras"));
    EXPECT_EQ(ReadFileBytes(dir.File("empty.ras")), "");

    for (const char* name : {"cut.ras", "empty.ras"}) {
        SCOPED_TRACE(name);
        RasterReader reader(dir.File(name));
        cups_page_header2_t header;
        // The two files may fail at different steps. cupsRasterOpen needs the sync word at the
        // start, which the empty file lacks; the cut file has it but runs out inside the header.
        // The null check comes first so that no header is read from a missing stream.
        EXPECT_TRUE(reader.raster == nullptr || !cupsRasterReadHeader2(reader.raster, &header));
    }
}

// A page cut inside its lines is the whole stream's prefix, however many lines its header
// claims: the header reads back as written and the lines end early.
TEST(RasterWriter, CutPageEndsInsideItsLines) {
    TempDir dir;
    const PageSpec small{.xDpi = 100, .yDpi = 100};
    const std::vector<RasterPage> pages = NumberedPages(small, 2);
    const std::string whole = RasterBytes(pages, CUPS_RASTER_WRITE_PWG);
    // A PWG raster stream starts with one 4-byte sync word, and each page then has a 1796-byte
    // header in front of its lines.
    constexpr size_t kSyncBytes = 4, kHeaderBytes = 1796;
    // The first page written alone gives the sync word, its header and its lines, so the size of
    // that stream is the offset of the second header in the whole one. Adding one header length
    // gives the place where the lines of page 2 begin.
    const size_t secondHeaderEnd =
        RasterBytes(std::span(pages).first(1), CUPS_RASTER_WRITE_PWG).size() + kHeaderBytes;
    // The 30 bytes are counted in the encoded stream, not in pixels, so the cut need not fall on
    // the end of a line.
    WriteCutPageRasterFile(dir.File("cut.pwg"), pages, 30, CUPS_RASTER_WRITE_PWG);
    EXPECT_TRUE(ReadFileBytes(dir.File("cut.pwg")) == whole.substr(0, secondHeaderEnd + 30));
    // The limit counts from the last header, and the line data behind it is shorter than the whole
    // stream, so this length cannot be reached.
    EXPECT_THROW(
        WriteCutPageRasterFile(dir.File("no.pwg"), pages, whole.size(), CUPS_RASTER_WRITE_PWG),
        std::runtime_error);

    // In full this page would hold 4960 x 2^31 bytes, over 10 TB. Use it only with the cutting
    // writer: PagePixels or WriteRasterFile would try to produce every line.
    const std::vector<RasterPage> tall = {
        MakePage({.cupsWidth = 4960, .cupsHeight = 2147483648u}, WhiteLines())};
    WriteCutPageRasterFile(dir.File("tall.pwg"), tall, 192, CUPS_RASTER_WRITE_PWG);
    // 4 + 1796 + 192 = 1992 bytes. The cut at 0 below ends right behind the header, at 1800.
    EXPECT_EQ(ReadFileBytes(dir.File("tall.pwg")).size(), kSyncBytes + kHeaderBytes + 192);
    WriteCutPageRasterFile(dir.File("header.pwg"), tall, 0, CUPS_RASTER_WRITE_PWG);
    EXPECT_EQ(ReadFileBytes(dir.File("header.pwg")).size(), kSyncBytes + kHeaderBytes);
    RasterReader reader(dir.File("tall.pwg"));
    ASSERT_NE(reader.raster, nullptr);
    cups_page_header2_t header;
    ASSERT_TRUE(cupsRasterReadHeader2(reader.raster, &header));
    EXPECT_EQ(header.cupsWidth, 4960u);
    // 2^31 is one more than a signed 32-bit number can hold, so it comes back intact only if the
    // height is handled as unsigned throughout.
    EXPECT_EQ(header.cupsHeight, 2147483648u);
}

TEST(RasterWriter, PageNumberPagesCarryTheirNumberInBlackDots) {
    for (const uint32_t n : {0u, 1u, 7u}) {
        SCOPED_TRACE("page " + std::to_string(n));
        const RasterPage page = MakePage({.xDpi = 150, .yDpi = 150}, PageNumberLines(n));
        uint64_t black = 0;
        // Counts pixels that are neither black nor white. There must be none, because a gray pixel
        // could turn into marked dots in halftoning and spoil the page number.
        uint64_t other = 0;
        for (const uint8_t pixel : PagePixels(page)) {
            if (pixel == 0) {
                ++black;
            } else if (pixel != 255) {
                ++other;
            }
        }
        EXPECT_EQ(black, PageNumberMarkedDots(n));
        EXPECT_EQ(other, 0u);
    }
    // The loop compares the generator and the dot count only with each other. This fixed product,
    // 1792, also catches a change that moves both together.
    EXPECT_EQ(PageNumberMarkedDots(7), 7u * 4 * 64);
}

// ---- PPD writer ----

struct PpdDeleter {
    // unique_ptr calls its deleter only for a non-null pointer, so a failed ppdOpenFile does not
    // lead to a ppdClose.
    void operator()(ppd_file_t* ppd) const { ppdClose(ppd); }
};
using PpdPtr = std::unique_ptr<ppd_file_t, PpdDeleter>;

// What the filter's call yields for keyword: the text, or "(null)".
std::string Localize(ppd_file_t* ppd, const char* keyword) {
    char text[1024];
    const char* yielded = ppdLocalizeIPPReason(ppd, keyword, nullptr, text, sizeof text);
    // Copies the text before the local buffer goes away. The word for a null result keeps a
    // missing entry apart from an entry with an empty text, which the cases below expect as "".
    return yielded ? std::string(yielded) : std::string("(null)");
}

TEST(PpdWriter, LibcupsOpensItWithModelNameAndMargins) {
    TempDir dir;
    WritePpdFile(dir.File("a.ppd"),
                 {.modelName = "Velquin TM52 Series", .hwMargins = {{12, 13.5f, 14.25f, 0.1f}}});
    PpdPtr ppd(ppdOpenFile(dir.File("a.ppd").c_str()));
    ASSERT_NE(ppd, nullptr);
    EXPECT_STREQ(ppd->modelname, "Velquin TM52 Series");
    // The margins are compared exactly, so the decimal text in the PPD has to parse back to the
    // same float, even for 0.1f, which has no exact binary form.
    EXPECT_EQ(ppd->custom_margins[0], 12.0f);
    EXPECT_EQ(ppd->custom_margins[1], 13.5f);
    EXPECT_EQ(ppd->custom_margins[2], 14.25f);
    EXPECT_EQ(ppd->custom_margins[3], 0.1f);
    // Entries that the spec leaves unset must not appear in the PPD at all, not even with an empty
    // text.
    for (const char* keyword : {"PlatForm", "SupportManualDuplex", "MDuplex"}) {
        EXPECT_EQ(Localize(ppd.get(), keyword), "(null)") << keyword;
    }

    WritePpdFile(dir.File("b.ppd"), {});
    PpdPtr plain(ppdOpenFile(dir.File("b.ppd").c_str()));
    ASSERT_NE(plain, nullptr);
    EXPECT_STREQ(plain->modelname, "Velquin RZ41 Series");
    for (const float margin : plain->custom_margins) EXPECT_EQ(margin, 0.0f);
}

TEST(PpdWriter, IppReasonEntriesYieldTheirTexts) {
    // Collects characters with a meaning of their own in PPD or URI syntax (double quotes,
    // percent, plus, angle brackets) and one two-byte UTF-8 letter. All must survive the way
    // through the file and back.
    const std::string longText =
        "Turn the printed stack over: put it back in tray 1 \"face down\", then press Go. "
        "100% + <ok> \xC3\xA9";
    struct Case {
        const char* keyword;
        std::string text;
    };
    // The lengths 80 and 81 lie on either side of what a PPD translation string can hold:
    // PPD_MAX_TEXT is 81 with the terminating zero. Leading and trailing blanks and the empty text
    // are further edge cases.
    const std::vector<Case> cases = {
        {"PlatForm", "PLATFORM_Z"},
        {"PlatForm", "platform_c"},
        {"SupportManualDuplex", "TRUE"},
        {"SupportManualDuplex", "true"},
        {"MDuplex", "Please turn the printed pages over (face down) and put them back."},
        {"MDuplex", std::string(80, 'A')},
        {"MDuplex", std::string(81, 'B')},
        {"MDuplex", "  blanks around  "},
        {"MDuplex", longText},
        {"MDuplex", ""},
    };
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.keyword) + " = \"" + c.text + "\"");
        // A fresh spec per case leaves the other entries unset, so a text from an earlier case
        // cannot carry over.
        PpdSpec ppdSetup;
        const std::string keyword = c.keyword;
        if (keyword == "PlatForm") {
            ppdSetup.platForm = c.text;
        } else if (keyword == "SupportManualDuplex") {
            ppdSetup.supportManualDuplex = c.text;
        } else {
            ppdSetup.mDuplex = c.text;
        }
        WritePpdFile(dir.File("r.ppd"), ppdSetup);
        PpdPtr ppd(ppdOpenFile(dir.File("r.ppd").c_str()));
        ASSERT_NE(ppd, nullptr);
        EXPECT_EQ(Localize(ppd.get(), c.keyword), c.text);
    }
    // The form real PPDs use for a short text.
    EXPECT_EQ(IppReasonLine("PlatForm", "PLATFORM_Z"),
              "*cupsIPPReason PlatForm/PLATFORM_Z: \"\"\n");
}

TEST(PpdWriter, PassesCupstestppd) {
    // The tool is optional on a build machine, so its absence skips the test instead of failing
    // it.
    if (access("/usr/bin/cupstestppd", X_OK) != 0) GTEST_SKIP() << "cupstestppd is not installed";
    TempDir dir;
    WritePpdFile(dir.File("t.ppd"), {.platForm = "PLATFORM_Z",
                                     .mDuplex = "Turn the stack over.",
                                     .hwMargins = {{12, 12, 12, 12}},
                                     .cupsFilter = false});
    const RunResult result = RunFilter(
        {.argv = std::vector<std::string>{"/usr/bin/cupstestppd", "-q", dir.File("t.ppd")}});
    EXPECT_TRUE(result.ExitedWith(0)) << result.Describe() << result.out;
}

// ---- Filter runner, with the stand-in child ----

RunOptions FakeRun(const std::string& mode) {
    RunOptions options;
    options.program = VTEST_FAKE_FILTER_PATH;
    options.env = {{"VTEST_MODE", mode}};
    options.timeout = std::chrono::seconds(60);
    return options;
}

// Megabytes on both pipes at once would stall a runner that reads them in turn.
TEST(FilterRunner, CapturesBothStreamsArgumentsEnvironmentAndStatus) {
    TempDir dir;
    std::string input(3 << 20, '\0');
    // The term i * 7 repeats every 256 bytes, so all blocks of 4096 would look the same. Adding i
    // / 4096 shifts each block by one from the block before, which makes a lost, doubled or
    // swapped neighbour visible.
    for (size_t i = 0; i < input.size(); ++i) input[i] = static_cast<char>(i * 7 + i / 4096);
    WriteBytesFile(dir.File("in"), input);
    // Kept apart from dir, because the child's TMPDIR is searched for leftovers and the input file
    // should not be among them.
    TempDir tmp;

    RunOptions options = FakeRun("echo");
    options.args.file = "job.ras";
    options.ppd = "/x/y.ppd";
    options.tmpDir = tmp.path();
    options.env.push_back({"VTEST_STATUS", "5"});
    options.env.push_back({"VTEST_LEAVE", "1"});
    options.stdinFile = dir.File("in");
    const RunResult result = RunFilter(options);

    EXPECT_TRUE(result.ExitedWith(5)) << result.Describe();
    EXPECT_TRUE(result.out == input) << result.out.size() << " bytes";
    // The runner passes the test's own sanitizer settings on to the child.
    std::string sanitizers;
    // A variable that is not set adds no line. The order of the names has to match the order in
    // which the child receives them, as the result goes into an exact comparison.
    for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
        if (const char* value = std::getenv(name))
            sanitizers += std::string("env:") + name + "=" + value + "\n";
    }
    // The expected start of stderr: the arguments, with the defaults of the run options except for
    // the file, then PPD, TMPDIR and the sanitizer settings, and last the variables of options.env
    // in the order they were added.
    const std::string head = std::string("arg0=") + VTEST_FAKE_FILTER_PATH +
                             "\narg1=1\narg2=user\narg3=title\narg4=1\narg5=\narg6=job.ras\n"
                             "env:PPD=/x/y.ppd\nenv:TMPDIR=" +
                             tmp.path() + "\n" + sanitizers +
                             "env:VTEST_MODE=echo\nenv:VTEST_STATUS=5\nenv:VTEST_LEAVE=1\n";
    EXPECT_EQ(result.err.substr(0, head.size()), head);
    // After that head the child copies its input to stderr too. Only the length is compared here;
    // the bytes themselves are checked on stdout.
    EXPECT_EQ(result.err.size(), head.size() + input.size());
    EXPECT_EQ(result.tmpLeft, std::vector<std::string>{"left-behind"});
}

TEST(FilterRunner, OwnTmpdirIsReportedAndRemoved) {
    RunOptions options = FakeRun("echo");
    options.env.push_back({"VTEST_LEAVE", "1"});
    const RunResult result = RunFilter(options);
    EXPECT_TRUE(result.ExitedWith(0)) << result.Describe();
    EXPECT_EQ(result.tmpLeft, std::vector<std::string>{"left-behind"});
    // No tmpDir was given, so the path of the runner's own directory is known only from what the
    // child printed. It is cut out between the equals sign and the end of that line.
    const size_t at = result.err.find("env:TMPDIR=");
    ASSERT_NE(at, std::string::npos);
    const size_t start = at + std::strlen("env:TMPDIR=");
    const std::string tmp = result.err.substr(start, result.err.find('\n', at) - start);
    // access returns 0 while the path exists, so any other result means that the directory is
    // gone. Its contents were listed in tmpLeft before that.
    EXPECT_NE(access(tmp.c_str(), F_OK), 0) << tmp << " is still there";
}

TEST(FilterRunner, HeldInputFollowsTheSigtermSentOnAStderrText) {
    RunOptions options = FakeRun("reader");
    options.stdinData = std::string(200000, 'r');
    // The first 65536 bytes go in, the child reports them, that text triggers the SIGTERM, and
    // only then does the rest follow. The child thus has the signal behind it while input is still
    // to come.
    options.stdinHoldAt = 65536;
    options.sigtermOnStderr = "got 65536\n";
    const RunResult result = RunFilter(options);
    EXPECT_TRUE(result.ExitedWith(0)) << result.Describe();
    EXPECT_TRUE(result.sigtermSent);
    // Another report right after the first shows that the child went on reading after the signal.
    // The last line then shows that all 200000 bytes arrived and that it noticed the SIGTERM.
    EXPECT_NE(result.err.find("got 65536\ngot "), std::string::npos) << result.Describe();
    EXPECT_TRUE(result.err.ends_with("total 200000 term 1\n")) << result.Describe();
}

// The stall is counted from the reader's line about the bytes before it, then the rest follows.
TEST(FilterRunner, StalledInputFollowsAfterTheStall) {
    RunOptions options = FakeRun("reader");
    options.stdinData = std::string(200000, 'r');
    options.stdinStallAt = 65536;
    options.stdinStall = std::chrono::milliseconds(300);
    options.stdinStallFromStderr = "got 65536\n";
    // Taken before the child starts, so the time includes its start and end. That is why only a
    // lower bound is checked: a slow machine can lengthen the run but not shorten the stall.
    const auto start = std::chrono::steady_clock::now();
    const RunResult result = RunFilter(options);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_TRUE(result.ExitedWith(0)) << result.Describe();
    EXPECT_TRUE(result.stdinStalled);
    EXPECT_NE(result.err.find("got 65536\ngot "), std::string::npos) << result.Describe();
    // Here term is 0: a stall alone must not send a signal.
    EXPECT_TRUE(result.err.ends_with("total 200000 term 0\n")) << result.Describe();
    EXPECT_GE(took, std::chrono::milliseconds(300));
}

TEST(FilterRunner, SigtermAfterADelay) {
    RunOptions options = FakeRun("wait-term");
    options.sigtermAfter = std::chrono::milliseconds(100);
    const RunResult result = RunFilter(options);
    // An exit status shows that the child handled the SIGTERM and ended by itself; a child killed
    // by it would have a termSignal instead.
    EXPECT_TRUE(result.ExitedWith(3)) << result.Describe();
    EXPECT_EQ(result.err, "ready\nterminated\n");
}

TEST(FilterRunner, KillsAChildThatOutlivesTheTimeout) {
    RunOptions options = FakeRun("hang");
    options.timeout = std::chrono::milliseconds(200);
    const RunResult result = RunFilter(options);
    EXPECT_TRUE(result.timedOut);
    // SIGKILL cannot be caught or ignored, so this end does not depend on the child's cooperation.
    EXPECT_EQ(result.termSignal, SIGKILL);
}

TEST(FilterRunner, ClosedStdoutBreaksTheChildsWrites) {
    RunOptions options = FakeRun("flood");
    // With SIGPIPE ignored, a write to the closed pipe fails with EPIPE instead of ending the
    // child, which can then report the error and exit with 4.
    options.closeStdoutAfter = 0;
    options.ignoreSigpipe = true;
    RunResult result = RunFilter(options);
    EXPECT_TRUE(result.ExitedWith(4)) << result.Describe();
    EXPECT_EQ(result.err, std::string("write failed: ") + std::strerror(EPIPE) + "\n");

    options.closeStdoutAfter = 200000;
    // With the default action the same kind of write kills the child, so the result holds a signal
    // and no exit status.
    options.ignoreSigpipe = false;
    result = RunFilter(options);
    EXPECT_EQ(result.termSignal, SIGPIPE) << result.Describe();
    // What was read before the close is kept. It may exceed the limit, since a single read can
    // carry the count past 200000.
    EXPECT_GE(result.out.size(), 200000u);
}

TEST(FilterRunner, ProgramThatCannotStartThrows) {
    RunOptions options;
    options.program = "/nonexistent/rastertovelquin";
    // A failed start has to be an exception, so that a test cannot take it for an exit status of
    // the program itself.
    EXPECT_THROW(RunFilter(options), std::runtime_error);
}

}  // namespace
}  // namespace vtest
