// A whole job of each printer language, read back byte for byte: the prologue, every page's
// header, data framing and end, and the end of the document, as the printer receives them.
// The JBIG data itself is checked by decoding it (the picture tests compare it pixel for
// pixel); here only its header and its length and checksum in the framing around it.
#include <unistd.h>

#include <climits>
#include <ctime>
#include <string>
#include <vector>

#include "tests/e2e/e2e_job.h"

namespace vtest::e2e {
namespace {

using vdecode::Dialect;

// Job number 0x12345678: PLATFORM_C sends its low byte, PLATFORM_Z all four, low byte first.
constexpr const char* kJobId = "305419896";

// A white page with a black box of boxWidth x boxHeight pixels in its top left corner.
LineFiller BoxLines(uint32_t boxWidth, uint32_t boxHeight) {
    return [=](uint32_t y, std::span<uint8_t> line) {
        std::fill(line.begin(), line.end(), 255);
        if (y < boxHeight) {
            std::fill_n(line.begin(), std::min<size_t>(boxWidth, line.size()), 0);
        }
    };
}

// One page of the job and what the printer must be told about it.
struct JobPage {
    PageSpec raster;
    uint32_t boxWidth;
    uint32_t boxHeight;
    // Printable area in pixels (media table row, or the margin fallback) and paper code.
    uint32_t width;
    uint32_t height;
    int paperCode;
    bool custom;

    uint64_t Dots() const { return uint64_t{boxWidth} * boxHeight; }
    // Paper size in dots at 600 dpi, truncated.
    uint32_t PaperWidth() const { return static_cast<uint32_t>(600 * (raster.widthPt / 72.0)); }
    uint32_t PaperHeight() const { return static_cast<uint32_t>(600 * (raster.heightPt / 72.0)); }
};

// Page 1 is A5, a size of every media table; page 2 is 300 x 400 points, in no table, so its
// printable area comes from the PPD's margins of 12 points: 2304 x 3136.
constexpr PageSpec kA5{.widthPt = 420, .heightPt = 595, .cupsHeight = 1500};
constexpr PageSpec kCustom{.widthPt = 300, .heightPt = 400};

std::vector<JobPage> PagesOf(Dialect dialect) {
    if (dialect == Dialect::kPlatformC) {  // MediaTableC1
        return {{kA5, 1000, 1234, 3328, 4736, 6, false},
                {kCustom, 2000, 3000, 2304, 3136, 255, true}};
    }
    // MediaTableZ and MediaTableM have the same A5 row.
    return {{kA5, 1000, 1234, 3264, 4736, 11, false}, {kCustom, 2000, 3000, 2304, 3136, 0, true}};
}

// Toner use of a PLATFORM_C page at 600 dpi and density 2, in single precision as the
// printer's firmware expects: dots x 1.0 (resolution) x 1.0 (density) x width factor / 1000.
uint16_t CoverageC(uint64_t dots, uint32_t widthPt) {
    const int widthMm =
        static_cast<int>(static_cast<double>(static_cast<float>(widthPt) / 72.0f) * 25.4);
    const float w = widthMm >= 126 && widthMm <= 174 ? 1.5f : widthMm < 125 ? 2.0f : 1.0f;
    float c = 1.0f * static_cast<float>(dots);
    c = c * 1.0f;
    c = c * w;
    c = c / 1000.0f;
    return static_cast<uint16_t>(static_cast<int32_t>(c));
}

// The JBIG header that opens every image: DL 0, D 0, one plane, then XD, YD, L0, MX, MY,
// order and options as each dialect sets them.
Bytes JbigHeader(uint32_t xd, uint32_t yd, uint32_t l0, uint8_t mx, uint8_t order,
                 uint8_t options) {
    return Cat({Hex("00 00 01 00"), Be32(xd), Be32(yd), Be32(l0), {mx, 0x00, order, options}});
}

// Every local time whose minute falls in [from, to], as the PLATFORM_Z job time text:
// minute, hour, day, month, year.
std::vector<Bytes> JobTimeTexts(time_t from, time_t to) {
    std::vector<Bytes> texts;
    for (time_t t = from - from % 60;; t += 60) {
        const time_t at = std::max(t, from);
        if (at > to) break;
        std::tm tm{};
        localtime_r(&at, &tm);
        char buf[64];
        std::snprintf(buf, sizeof buf, "%02d:%02d:%02d:%02d:%04d\r\n", tm.tm_min, tm.tm_hour,
                      tm.tm_mday, tm.tm_mon + 1, tm.tm_year + 1900);
        texts.push_back(Text(buf));
    }
    return texts;
}

// cmdSysTime of every local date in [from, to].
std::vector<Bytes> SysTimeCommands(time_t from, time_t to) {
    std::vector<Bytes> commands;
    for (time_t at : {from, to}) {
        std::tm tm{};
        localtime_r(&at, &tm);
        commands.push_back(
            Framed(Cat({Hex("0B 08 1F"),
                        Le16(tm.tm_year + 1900),
                        {static_cast<uint8_t>(tm.tm_mon + 1), static_cast<uint8_t>(tm.tm_mday)}})));
    }
    return commands;
}

// The host name as the job owner: what gethostname gives, at most 31 characters.
std::string HostName() {
    char name[HOST_NAME_MAX + 1] = {};
    gethostname(name, sizeof name - 1);
    std::string host(name);
    if (host.size() > 31) host.resize(31);
    return host;
}

void TakeOneOf(Wire& wire, const std::vector<Bytes>& choices, const std::string& what) {
    const Bytes got = wire.Take(choices.front().size(), what);
    if (std::find(choices.begin(), choices.end(), got) == choices.end()) {
        wire.Check(got, choices.front(), what + " (none of the times of the run)");
    }
}

// ---- PLATFORM_C ----------------------------------------------------------------------------

void ExpectPrologueC(Wire& w, time_t from, time_t to) {
    w.Expect(Hex("1B FF 2D 31 32 33 34 35 58"), "UEL_CMD_C");
    w.Expect(Hex("0B 04 16 DB"), "abortCmd");
    w.Expect(kEndOfJob, "end-of-job text");
    w.Expect(Text("versions=3.1.2.1"), "version text");
    w.Expect(Hex("00 00"), "separator after the version text");
    w.Expect(Text("\x1b%-12345X@PJL\r\n"), "PJL header");
    w.Expect(Text("@PJL ENTER LANGUAGE=PL\r\n"), "language switch");
    w.Expect(Hex("00 00"), "separator");
    // Job flags: 0x10 for the dialect, no duplex.
    w.Expect(Framed(Hex("0B 06 11 78 10")), "cmdJobSpec");
    w.Expect(Hex("00 00"), "separator");
    w.Expect(Hex("0B 05 19 00 D7"), "cmdTonerSave");
    w.Expect(Hex("00 00"), "separator");
    w.Expect(Hex("0B 05 15 02 D9"), "cmdDensity");
    TakeOneOf(w, SysTimeCommands(from, to), "cmdSysTime");
    if (w.failure().empty() && w.pos() != 136) w.Fail("the prologue is not 136 bytes");
}

// The part of the page header PLATFORM_C and PLATFORM_Z share (600 dpi, tray 1, one copy,
// no flags): separator, cmdPageSpec, separator, cmdCustomPaper.
void ExpectPageSetup(Wire& w, const JobPage& page, const std::string& p, uint16_t number) {
    w.Expect(Hex("00 00"), p + "separator before cmdPageSpec");
    w.Expect(Framed(Cat({Hex("0B 12 12"),
                         {static_cast<uint8_t>(page.paperCode), 0x00, 0x3C, 0x3C, 0x00, 0x00},
                         Le16(1),
                         Le16(0),
                         Le16(0),
                         Le16(number)})),
             p + "cmdPageSpec");
    w.Expect(Hex("00 00"), p + "separator");
    w.Expect(page.custom
                 ? Framed(Cat({Hex("0B 0C 13"), Le16(page.PaperWidth()), Le16(page.PaperHeight()),
                               Le16(page.width), Le16(page.height)}))
                 : Hex("0B 0C 13 00 00 00 00 00 00 00 00 D6"),
             p + "cmdCustomPaper");
}

void ExpectPageC(Wire& w, const JobPage& page, uint16_t number) {
    const std::string p = "page " + std::to_string(number) + ": ";
    ExpectPageSetup(w, page, p, number);
    w.Expect(Hex("00 00 0B 04 32 BF 00 00"), p + "separator, hostUseCmd, separator");

    const Bytes raster = w.Take(18, p + "cmdRasterImage");
    const uint32_t dataSize = raster.size() == 18 ? GetLe32(raster, 13) : 0;
    w.Check(raster,
            Framed(Cat({Hex("0B 12 0C 00 20"), Le16(page.width), Le16(page.height),
                        Le16(page.width), Le16(768), Le32(dataSize)})),
            p + "cmdRasterImage");
    const Bytes jbig = w.Take(dataSize, p + "JBIG image");
    if (jbig.size() >= 20) {
        w.Check(Bytes(jbig.begin(), jbig.begin() + 20),
                JbigHeader(page.width, page.height, 768, 8, 0x00, 0x08), p + "JBIG header");
    }
    // The image checksum covers the JBIG bytes and the 9 bytes of UEL_CMD_C that follow.
    uint8_t checksum = 0x9E;
    for (uint8_t b : jbig) checksum = static_cast<uint8_t>(checksum + b);

    w.Expect(Hex("1B FF 2D 31 32 33 34 35 58 00 00"), p + "UEL_CMD_C and separator");
    w.Expect(Framed(Cat({Hex("0B 06 1A"), {checksum, 0x00}})), p + "cmdImageDataChenksum");
    w.Expect(Hex("00 00"), p + "separator");
    w.Expect(Framed(Cat({Hex("0B 06 1E"), Le16(CoverageC(page.Dots(), page.raster.widthPt))})),
             p + "cmdCoverage");
    w.Expect(Hex("00 00 0B 04 18 D9"), p + "separator and formFeedCmd");
}

// ---- PLATFORM_Z ----------------------------------------------------------------------------

void ExpectPrologueZ(Wire& w, std::string_view model, time_t from, time_t to) {
    const size_t start = w.pos();
    const std::string host = HostName();
    w.Expect(Text("\x1b%-12345X@PJL\r\n"), "PJL header");
    if (model == "Velquin RZ10 Series") {
        w.Expect(Text("@PJL LANGUAGEVERSION=1.0\r\n"), "language version line");
    }
    w.Expect(Text("@PJL JOBTIME="), "job time prefix");
    TakeOneOf(w, JobTimeTexts(from, to), "job time");
    w.Expect(Text("@PJL JOBOWNER=" + host + "\r\n"), "job owner line");
    w.Expect(Text("@PJL ENTER LANGUAGE=PL\r\n"), "language switch");
    w.Expect(Hex("00 00 0B 05 1F 00 D1 00 00"), "separator, cmdFineMode, separator");
    w.Expect(Framed(Hex("0B 09 11 10 78 56 34 12")), "cmdJobSpec");
    w.Expect(Hex("00 00 0B 05 15 02 D9 00 00"), "separator, cmdDensity, separator");
    size_t length = 113 + host.size();
    if (model == "Velquin RZ10 Series") {
        w.Expect(Cat({Hex("0B 24 1E 00 1E 24 26 2F 50 06 20 20 20 28 2C"), Bytes(18, 0x20),
                      Hex("0A 00 C8")}),
                 "cmdTonerParamRZ10 (36 bytes)");
        length = 175 + host.size();
    } else if (model == "Velquin RZ20-RZ30 Series") {
        w.Expect(Cat({Hex("0B 28 1E 00 17 26 00 30 40 20 17 20 20 00 00"), Bytes(17, 0x20),
                      Hex("08 0A 00 00 00 00 00 59")}),
                 "cmdTonerParamRZ10 (40 bytes)");
        length = 153 + host.size();
    }
    if (w.failure().empty() && w.pos() - start != length) {
        w.Fail("the prologue is not " + std::to_string(length) + " bytes");
    }
}

void ExpectPageZ(Wire& w, const JobPage& page, uint16_t number) {
    const std::string p = "page " + std::to_string(number) + ": ";
    ExpectPageSetup(w, page, p, number);
    w.Expect(Hex("00 00"), p + "separator");
    const uint64_t dots = page.Dots();
    w.Expect(Framed(Cat({Hex("0B 07 19"),
                         {static_cast<uint8_t>((dots / 1000) & 0x3F),
                          static_cast<uint8_t>((dots / 64000) & 0x3F),
                          static_cast<uint8_t>((dots / 4096000) & 0x0F)}})),
             p + "cmdCoverageZ");
    w.Expect(Hex("00 00"), p + "separator");
    w.Expect(Framed(Cat({Hex("0B 12 0C 00 20"), Le16(page.width), Le16(page.height),
                         Hex("00 00 00 00 00 00 00 00")})),
             p + "cmdRasterImage");
    for (uint32_t band = 0, line = 0; line < page.height; ++band, line += 256) {
        const std::string b = p + "band " + std::to_string(band) + ": ";
        const uint32_t lines = std::min<uint32_t>(256, page.height - line);
        const Bytes header = w.Take(48, b + "cmdBandHeader");
        const uint32_t length = header.size() == 48 ? GetLe32(header, 23) : 0;
        w.Check(header,
                Framed(Cat({Hex("0B 30 1A 00 00 01 00"), Le32(page.width), Le32(lines), Le32(lines),
                            Hex("00 00 03 58"), Le32(length), Le32(length), Hex("00 00 00 00 00"),
                            Le24(band), Hex("03 00 00 00 00 00 00 00")})),
                b + "cmdBandHeader");
        const Bytes jbig = w.Take(length, b + "JBIG image");
        if (jbig.size() >= 20) {
            w.Check(Bytes(jbig.begin(), jbig.begin() + 20),
                    JbigHeader(page.width, lines, lines, 0, 0x03, 0x58), b + "JBIG header");
        }
    }
    w.Expect(Hex("00 00 0B 04 18 D9"), p + "separator and formFeedCmd");
}

// ---- PLATFORM_M ----------------------------------------------------------------------------

Bytes Item(uint16_t id, uint32_t value) {
    return Cat({Hex("00 00 00 0C"), Be16(id), Hex("01 00"), Be32(value)});
}

void ExpectPrologueM(Wire& w) {
    w.Expect(Text("\x1b%-12345X"), "UEL");
    w.Expect(Text("JZJZ"), "stream magic");
    Bytes toner = Hex("00 00 00 58 00 00 00 11 00 00 00 00 00 00 5A 5A");
    for (uint16_t v : {0,   81,  115, 110, 150, 122, 100, 150, 200, 100, 81,  100,
                       100, 100, 100, 100, 100, 100, 100, 100, 100, 100, 100, 100,
                       120, 135, 150, 180, 200, 120, 150, 190, 350, 400, 100, 100}) {
        const Bytes b = Be16(v);
        toner.insert(toner.end(), b.begin(), b.end());
    }
    w.Expect(toner, "TONER_PARAM");
    w.Expect(Hex("00 00 00 34 00 00 00 00 00 00 00 03 00 24 5A 5A"), "START_DOC_CMD");
    w.Expect(Hex("00 00 00 0C 00 00 01 00 00 00 00 00"), "TOTAL_PAGE_PARAM 0");
    w.Expect(Hex("00 00 00 0C 00 01 01 00 00 00 00 00"), "TOTAL_PAGE_PARAM 1");
    w.Expect(Hex("00 00 00 0C 00 02 01 00 00 00 00 01"), "TOTAL_PAGE_PARAM 2");
    if (w.failure().empty() && w.pos() != 153) w.Fail("the prologue is not 153 bytes");
}

void ExpectPageM(Wire& w, const JobPage& page, uint16_t number) {
    const std::string p = "page " + std::to_string(number) + ": ";
    w.Expect(page.custom ? Hex("00 00 00 DC 00 00 00 02 00 00 00 11 00 CC 5A 5A")
                         : Hex("00 00 00 B8 00 00 00 02 00 00 00 0E 00 A8 5A 5A"),
             p + "START_PAGE_CMD");
    w.Expect(Item(0x0003, page.paperCode), p + "PAPER_SIZE_PARAM");
    if (page.custom) {
        w.Expect(Item(0x001A, 0), p + "CUSTOM_PAPER_UNIT_PARAM");
        w.Expect(Item(0x0018, page.PaperWidth()), p + "CUSTOM_WIDTH_PARAM");
        w.Expect(Item(0x0019, page.PaperHeight()), p + "CUSTOM_HEIGHT_PARAM");
    }
    w.Expect(Cat({Item(0x0004, 1), Item(0x0005, 0), Item(0x0006, 0), Item(0x0007, 1),
                  Item(0x0008, 600), Item(0x0009, 600), Item(0x0016, 0), Item(0x000C, page.width),
                  Item(0x000D, page.height), Item(0x0010, 1), Item(0x0011, page.width),
                  Item(0x0012, page.height), Hex("00 00 00 0C FF 00 01 00"), Be32(2)}),
             p + "COPIES_PARAM to DENSITY_PARAM");
    w.Expect(Cat({Hex("00 00 00 24 00 00 00 04 00 00 00 00 00 00 5A 5A"),
                  JbigHeader(page.width, page.height, 256, 0, 0x03, 0x5C)}),
             p + "JBIG_PARAM_CMD");
    Bytes jbig;
    size_t lastSlice = 65536;
    while (w.failure().empty() && w.Peek(8).size() == 8 &&
           GetBe32(w.Peek(8), 4) == 5) {  // JBIG_DATA_CMD
        if (lastSlice != 65536) w.Fail(p + "a JBIG_DATA_CMD after a short slice");
        const Bytes header = w.Take(16, p + "JBIG_DATA_CMD");
        const uint32_t size = GetBe32(header, 0);
        w.Check(header, Cat({Be32(size), Hex("00 00 00 05 00 00 00 00 00 00 5A 5A")}),
                p + "JBIG_DATA_CMD");
        if (size <= 16 || size > 16 + 65536) w.Fail(p + "JBIG_DATA_CMD of " + std::to_string(size));
        const Bytes slice = w.Take(size - 16, p + "JBIG data");
        jbig.insert(jbig.end(), slice.begin(), slice.end());
        lastSlice = slice.size();
    }
    if (jbig.size() < 20) {
        w.Fail(p + "no JBIG image");
    } else {
        w.Check(Bytes(jbig.begin(), jbig.begin() + 20),
                JbigHeader(page.width, page.height, 256, 0, 0x03, 0x5C), p + "JBIG header");
    }
    w.Expect(Hex("00 00 00 10 00 00 00 06 00 00 00 00 00 00 5A 5A"), p + "JBIG_END_CMD");
    w.Expect(Hex("00 00 00 10 00 00 00 03 00 00 00 00 00 00 5A 5A"), p + "END_PAGE_CMD");
}

// ---- the jobs ------------------------------------------------------------------------------

struct DialectCase {
    const char* name;
    std::string_view model;
    Dialect dialect;
};

void PrintTo(const DialectCase& c, std::ostream* os) {
    *os << c.name;
}

class DialectJobTest : public JobTest, public ::testing::WithParamInterface<DialectCase> {};

// Two pages, one of a media table size and one of a custom size, in each printer language.
TEST_P(DialectJobTest, WholeJobByteForByte) {
    const DialectCase& c = GetParam();
    const std::vector<JobPage> pages = PagesOf(c.dialect);
    std::vector<RasterPage> raster;
    for (const JobPage& page : pages) {
        raster.push_back(MakePage(page.raster, BoxLines(page.boxWidth, page.boxHeight)));
    }
    RunOptions options = Job(WritePpd({.modelName = std::string(c.model),
                                       .hwMargins = std::array<float, 4>{12, 12, 12, 12}}),
                             WriteRaster(raster));
    options.args.jobId = kJobId;
    const time_t from = std::time(nullptr);
    const RunResult result = RunJob(options);
    const time_t to = std::time(nullptr);
    ASSERT_TRUE(result.ExitedWith(0)) << result.Describe();
    EXPECT_EQ(LinesStartingWith(result, "ERROR:"), std::vector<std::string>{});
    EXPECT_EQ(result.ErrLines().back(), kReady);

    const vdecode::DecodeResult decoded = Decode(result);
    EXPECT_TRUE(decoded.ok) << DecodeSummary(decoded);
    EXPECT_EQ(decoded.dialect, c.dialect);
    EXPECT_EQ(decoded.warnings, std::vector<std::string>{});
    ASSERT_EQ(decoded.pages.size(), pages.size()) << DecodeSummary(decoded);
    for (size_t i = 0; i < pages.size(); ++i) {
        SCOPED_TRACE("page " + std::to_string(i + 1));
        const vdecode::Page& got = decoded.pages[i];
        const JobPage& want = pages[i];
        EXPECT_TRUE(got.complete);
        EXPECT_EQ(got.bitmap.width, want.width);
        EXPECT_EQ(got.bitmap.height, want.height);
        EXPECT_EQ(got.bitmap.bitsPerPixel, 1);
        EXPECT_EQ(got.markedDots, want.Dots());
        // The box sits in the top left corner of the printable area.
        EXPECT_EQ(got.bitmap.Pixel(0, 0), 1);
        EXPECT_EQ(got.bitmap.Pixel(want.boxWidth - 1, want.boxHeight - 1), 1);
        EXPECT_EQ(got.bitmap.Pixel(want.boxWidth, 0), 0);
        EXPECT_EQ(got.bitmap.Pixel(0, want.boxHeight), 0);
    }

    Wire w(result.out);
    switch (c.dialect) {
        case Dialect::kPlatformC:
            ExpectPrologueC(w, from, to);
            for (size_t i = 0; i < pages.size(); ++i) ExpectPageC(w, pages[i], i + 1);
            break;
        case Dialect::kPlatformZ:
            ExpectPrologueZ(w, c.model, from, to);
            for (size_t i = 0; i < pages.size(); ++i) ExpectPageZ(w, pages[i], i + 1);
            break;
        default:
            ExpectPrologueM(w);
            for (size_t i = 0; i < pages.size(); ++i) ExpectPageM(w, pages[i], i + 1);
            break;
    }
    w.Expect(DocumentEnd(c.dialect), "document end");
    w.ExpectEnd();
    EXPECT_EQ(w.failure(), "");
}

INSTANTIATE_TEST_SUITE_P(Dialects, DialectJobTest,
                         ::testing::Values(DialectCase{"PlatformC", kModelC, Dialect::kPlatformC},
                                           DialectCase{"PlatformZ", kModelZ, Dialect::kPlatformZ},
                                           DialectCase{"PlatformM", kModelM, Dialect::kPlatformM}),
                         [](const auto& info) { return std::string(info.param.name); });

// The two PLATFORM_Z models with toner parameters of their own: the RZ10 also announces its
// language version. Only the prologue is looked at.
TEST_F(JobTest, PlatformZModelPrologues) {
    const std::vector<RasterPage> raster = {
        MakePage({.widthPt = 420, .heightPt = 595, .cupsHeight = 64}, WhiteLines())};
    const std::string rasterFile = WriteRaster(raster);
    for (std::string_view model : {"Velquin RZ10 Series", "Velquin RZ20-RZ30 Series"}) {
        SCOPED_TRACE(std::string(model));
        RunOptions options = Job(WritePpd({.modelName = std::string(model)}), rasterFile);
        options.args.jobId = kJobId;
        const time_t from = std::time(nullptr);
        const RunResult result = RunJob(options);
        const time_t to = std::time(nullptr);
        EXPECT_TRUE(result.ExitedWith(0)) << result.Describe();
        const vdecode::DecodeResult decoded = Decode(result);
        EXPECT_TRUE(decoded.ok) << DecodeSummary(decoded);
        Wire w(result.out);
        ExpectPrologueZ(w, model, from, to);
        EXPECT_EQ(w.failure(), "");
        EXPECT_TRUE(EndsWith(result.out, DocumentEnd(Dialect::kPlatformZ)));
    }
}

}  // namespace
}  // namespace vtest::e2e
