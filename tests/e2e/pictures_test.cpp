// Page pictures through the whole filter: a gray page of text and of a smooth shading goes
// through each printer language, and the picture the printer receives, decoded, must equal
// a halftone computed here on its own: the raster placed in the printable area (lines from
// the top left, cut at the printable width and height, white elsewhere), turned as the page
// is fed, screened with the printer's threshold screen typed in below. Bit for bit, in both
// turns, in the 2-bit mode of PLATFORM_M and in negative printing; the dot counts that the
// printer is told for its toner must match the picture too.
#include <algorithm>
#include <array>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "imaging/screens.h"
#include "tests/e2e/e2e_job.h"

namespace vtest::e2e {
namespace {

using vdecode::Dialect;

// clang-format off
// Screen16A: PLATFORM_C and PLATFORM_Z at 600 dpi, PLATFORM_M in both modes.
constexpr std::array<uint8_t, 16 * 16> kScreen16A = {
      6,  82, 233, 254, 251, 226,  70,   5,   7,  85, 235, 255, 252, 228,  73,   5,
     55, 121, 165, 218, 211, 152, 114,  49,  57, 122, 167, 220, 213, 156, 115,  47,
    199, 134, 105,  41,  27,  95, 126, 192, 202, 136, 107,  45,  31,  97, 123, 190,
    243, 180,  18,   3,   1,  13, 172, 238, 244, 182,  19,   3,   1,  12, 170, 237,
    248, 222,  65,   4,  10,  79, 232, 253, 250, 224,  67,   4,   9,  76, 230, 252,
    208, 145, 109,  53,  62, 119, 162, 216, 210, 149, 112,  51,  59, 117, 159, 215,
     22,  88, 131, 197, 206, 142, 102,  38,  24,  91, 128, 195, 204, 139, 100,  34,
      2,  16, 177, 241, 247, 187,  21,   2,   1,  15, 175, 240, 245, 185,  20,   2,
      7,  85, 235, 255, 252, 228,  73,   5,   6,  82, 233, 254, 251, 226,  70,   5,
     57, 122, 167, 220, 213, 156, 115,  47,  55, 121, 165, 218, 211, 152, 114,  49,
    202, 136, 107,  45,  31,  97, 123, 190, 199, 134, 105,  41,  27,  95, 126, 192,
    244, 182,  19,   3,   1,  12, 170, 237, 243, 180,  18,   3,   1,  13, 172, 238,
    250, 224,  67,   4,   9,  76, 230, 252, 248, 222,  65,   4,  10,  79, 232, 253,
    210, 149, 112,  51,  59, 117, 159, 215, 208, 145, 109,  53,  62, 119, 162, 216,
     24,  91, 128, 195, 204, 139, 100,  34,  22,  88, 131, 197, 206, 142, 102,  38,
      1,  15, 175, 240, 245, 185,  20,   2,   2,  16, 177, 241, 247, 187,  21,   2,
};

// Screen16B: PLATFORM_Z with DPI1200.
constexpr std::array<uint8_t, 16 * 16> kScreen16B = {
      5,  82, 233, 254, 251, 226,  70,   4,   5,  85, 235, 255, 252, 228,  73,   4,
     53, 121, 165, 218, 211, 152, 114,  46,  56, 122, 167, 220, 213, 156, 115,  44,
    199, 134, 105,  37,  22,  95, 126, 192, 202, 136, 107,  41,  26,  97, 123, 190,
    243, 180,  14,   2,   1,  10, 172, 238, 244, 182,  15,   2,   1,   9, 170, 237,
    248, 222,  65,   3,   8,  79, 232, 253, 250, 224,  67,   3,   7,  76, 230, 252,
    208, 145, 109,  51,  62, 119, 162, 216, 210, 149, 112,  48,  58, 117, 159, 215,
     17,  88, 131, 197, 206, 142, 102,  33,  19,  91, 128, 195, 204, 139, 100,  29,
      2,  12, 177, 241, 247, 187,  17,   2,   1,  12, 175, 240, 245, 185,  16,   2,
      5,  85, 235, 255, 252, 228,  73,   4,   5,  82, 233, 254, 251, 226,  70,   4,
     56, 122, 167, 220, 213, 156, 115,  44,  53, 121, 165, 218, 211, 152, 114,  46,
    202, 136, 107,  41,  26,  97, 123, 190, 199, 134, 105,  37,  22,  95, 126, 192,
    244, 182,  15,   2,   1,   9, 170, 237, 243, 180,  14,   2,   1,  10, 172, 238,
    250, 224,  67,   3,   7,  76, 230, 252, 248, 222,  65,   3,   8,  79, 232, 253,
    210, 149, 112,  48,  58, 117, 159, 215, 208, 145, 109,  51,  62, 119, 162, 216,
     19,  91, 128, 195, 204, 139, 100,  29,  17,  88, 131, 197, 206, 142, 102,  33,
      1,  12, 175, 240, 245, 185,  16,   2,   2,  12, 177, 241, 247, 187,  17,   2,
};

// Screen28, PLATFORM_C with DPI1200: the 16 x 16 cells that the halftoner reads (its phases
// wrap at 16, so the rest of the 28 x 28 table never prints).
constexpr std::array<uint8_t, 16 * 16> kScreen28 = {
      2,   6,  24, 166, 223, 252, 255, 254, 250, 220, 163,  22,   5,   2,   2,   6,
      4,   8,  51, 100, 199, 233, 247, 245, 232, 196,  97,  49,   7,   4,   4,   9,
     18,  45,  59,  74, 157, 191, 217, 214, 187, 152,  72,  58,  43,  17,  18,  46,
    143,  91,  70,  65,  70,  88, 138, 133,  85,  69,  62,  69,  81, 126, 143,  91,
    209, 183, 118,  67,  55,  40,  15,  13,  35,  54,  66, 114, 180, 207, 210, 183,
    242, 228, 173,  78,  29,   7,   4,   3,   6,  26,  76, 170, 226, 240, 242, 229,
    253, 237, 203, 107,  11,   3,   1,   1,   2,   9, 103, 201, 235, 252, 253, 237,
    254, 248, 219, 161,  20,   5,   1,   2,   5,  23, 166, 222, 252, 255, 254, 249,
    244, 231, 193,  94,  48,   7,   4,   4,   8,  51, 100, 199, 233, 246, 245, 231,
    213, 186, 148,  71,  56,  45,  18,  20,  47,  59,  74, 157, 190, 216, 214, 187,
    131,  82,  69,  61,  69,  82, 128, 148,  94,  71,  64,  70,  88, 138, 131,  84,
     12,  34,  52,  67, 118, 181, 209, 211, 184, 122,  68,  55,  38,  14,  12,  34,
      3,   6,  27,  78, 173, 227, 241, 244, 230, 176,  80,  32,   6,   4,   3,   6,
      1,   2,  11, 105, 203, 237, 253, 254, 238, 206, 112,  12,   3,   1,   1,   2,
      2,   6,  25, 168, 225, 252, 255, 255, 250, 221, 163,  22,   5,   2,   2,   6,
      4,   9,  52, 101, 200, 234, 248, 246, 233, 196,  97,  50,   7,   4,   4,   8,
};

// The top left 6 x 12 corners of the 96 x 96 screens of the RZ90 Plus.
constexpr std::array<uint8_t, 6 * 12> kScreen96ACorner = {
     50,  28,  62,  94, 171, 111,  58,  33,  72,  87, 161, 103,
     21,   1,  10, 149, 234, 189,  26,   4,  14, 139, 225, 182,
     37,   6,  15,  79, 214, 128,  46,   9,  19,  73, 198, 120,
     98, 175, 114,  52,  30,  65,  99, 177, 115,  47,  27,  59,
    154, 241, 192,  23,   2,  11, 155, 243, 193,  19,   1,   9,
     82, 220, 133,  40,   7,  16,  83, 220, 134,  34,   5,  14,
};

constexpr std::array<uint8_t, 6 * 12> kScreen96BCorner = {
     36,  19,  46,  77, 165,  95,  43,  23,  55,  69, 153,  86,
     14,   1,   7, 139, 234, 186,  18,   3,  10, 127, 225, 178,
     26,   4,  10,  61, 214, 114,  33,   6,  13,  56, 196, 105,
     81, 170,  98,  38,  21,  49,  82, 172, 100,  34,  19,  43,
    145, 241, 190,  16,   1,   8, 146, 243, 191,  13,   1,   6,
     64, 220, 120,  28,   5,  11,  65, 220, 121,  24,   3,  10,
};
// clang-format on

struct Screen {
    std::span<const uint8_t> cells;  // row-major, `period` thresholds per row
    uint32_t period;
};

enum class Turn { kNone, kHalf, kQuarter };

// The upper half of the page is text; the lower half a photograph-like shading, a diagonal
// ramp through every gray level and back.
LineFiller PictureLines(uint32_t lines) {
    const LineFiller text = TextLikeLines();
    return [=](uint32_t y, std::span<uint8_t> line) {
        if (y < lines / 2) {
            text(y, line);
            return;
        }
        for (size_t x = 0; x < line.size(); ++x) {
            const uint32_t v = static_cast<uint32_t>(x + 3 * (y - lines / 2)) % 510;
            line[x] = static_cast<uint8_t>(v <= 255 ? v : 510 - v);
        }
    };
}

// The gray page as the printer prints it: width x height pixels, white (255) where the
// raster does not reach.
std::vector<uint8_t> PlacedPage(const RasterPage& page, uint32_t width, uint32_t height) {
    std::vector<uint8_t> gray(size_t{width} * height, 255);
    const std::vector<uint8_t> pixels = PagePixels(page);
    const uint32_t bytesPerLine = page.header.cupsBytesPerLine;
    const uint32_t rows = std::min(page.header.cupsHeight, height);
    const uint32_t cols = std::min(bytesPerLine, width);
    for (uint32_t y = 0; y < rows; ++y) {
        std::copy_n(pixels.begin() + size_t{y} * bytesPerLine, cols,
                    gray.begin() + size_t{y} * width);
    }
    return gray;
}

// A quarter turn clockwise: the bottom line becomes the first column. The page becomes
// height pixels wide and width lines high.
std::vector<uint8_t> QuarterTurn(const std::vector<uint8_t>& gray, uint32_t width,
                                 uint32_t height) {
    std::vector<uint8_t> turned(gray.size());
    for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t x = 0; x < width; ++x) {
            turned[size_t{x} * height + (height - 1 - y)] = gray[size_t{y} * width + x];
        }
    }
    return turned;
}

// The level of a 2-bit dot from how much darker than the threshold the pixel is.
int TwoBitLevel(int excess) {
    if (excess == 0) return 0;
    if (excess <= 23) return 1;
    if (excess <= 63) return 2;
    return 3;
}

// Screens the gray page: 1 bit per pixel, marked where the gray is below the threshold, or
// the 2-bit level; negative printing inverts either. Rows are packed most significant bit
// first, as the decoder gives them.
vdecode::Bitmap Screened(const std::vector<uint8_t>& gray, uint32_t width, uint32_t lines,
                         const Screen& screen, bool negative, bool twoBit) {
    vdecode::Bitmap bm;
    bm.width = width;
    bm.height = lines;
    bm.bitsPerPixel = twoBit ? 2 : 1;
    bm.stride = (size_t{width} * bm.bitsPerPixel + 7) / 8;
    bm.data.assign(bm.stride * lines, 0);
    for (uint32_t y = 0; y < lines; ++y) {
        const uint8_t* row = screen.cells.data() + size_t{y % screen.period} * screen.period;
        uint8_t* out = bm.data.data() + y * bm.stride;
        for (uint32_t x = 0; x < width; ++x) {
            const int g = gray[size_t{y} * width + x];
            const int t = row[x % screen.period];
            if (twoBit) {
                int level = TwoBitLevel(g == 0 ? 255 : std::max(0, (255 - g) - t));
                if (negative) level = 3 - level;
                out[x / 4] |= static_cast<uint8_t>(level << (6 - 2 * (x % 4)));
            } else if ((g < t) != negative) {
                out[x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
            }
        }
    }
    return bm;
}

uint64_t MarkedDots(const vdecode::Bitmap& bm) {
    uint64_t dots = 0;
    for (uint32_t y = 0; y < bm.height; ++y) {
        for (uint32_t x = 0; x < bm.width; ++x) dots += bm.Pixel(x, y) != 0;
    }
    return dots;
}

// Where two pictures differ: the first differing pixel and how many differ.
std::string Difference(const vdecode::Bitmap& want, const vdecode::Bitmap& got) {
    if (want.width != got.width || want.height != got.height ||
        want.bitsPerPixel != got.bitsPerPixel) {
        return "expected " + std::to_string(want.width) + " x " + std::to_string(want.height) +
               " at " + std::to_string(want.bitsPerPixel) + " bit, got " +
               std::to_string(got.width) + " x " + std::to_string(got.height) + " at " +
               std::to_string(got.bitsPerPixel) + " bit";
    }
    if (want.data == got.data) return "";
    uint64_t count = 0;
    std::string first;
    for (uint32_t y = 0; y < want.height; ++y) {
        for (uint32_t x = 0; x < want.width; ++x) {
            if (want.Pixel(x, y) == got.Pixel(x, y)) continue;
            if (count++ == 0) {
                first = "first at x " + std::to_string(x) + ", y " + std::to_string(y) +
                        ": expected " + std::to_string(want.Pixel(x, y)) + ", got " +
                        std::to_string(got.Pixel(x, y));
            }
        }
    }
    return std::to_string(count) + " pixels differ, " + first;
}

// The toner coverage a PLATFORM_C page reports at density 2, in single precision:
// dots x resolution factor x density factor (1.0) x width factor / 1000.
uint16_t CoverageC(uint64_t dots, uint32_t xDpi, uint32_t widthPt) {
    const int widthMm =
        static_cast<int>(static_cast<double>(static_cast<float>(widthPt) / 72.0f) * 25.4);
    const float r = xDpi == 1200 ? 0.25f : 1.0f;
    const float w = widthMm >= 126 && widthMm <= 174 ? 1.5f : widthMm < 125 ? 2.0f : 1.0f;
    float c = r * static_cast<float>(dots);
    c = c * 1.0f;
    c = c * w;
    c = c / 1000.0f;
    return static_cast<uint16_t>(static_cast<int32_t>(c));
}

enum class ScreenId { k16A, k16B, k28, k96A, k96B };

Screen ScreenOf(ScreenId id) {
    switch (id) {
        case ScreenId::k16A:
            return {kScreen16A, 16};
        case ScreenId::k16B:
            return {kScreen16B, 16};
        case ScreenId::k28:
            return {kScreen28, 16};
        case ScreenId::k96A:
            return {::Screen96A, 96};
        case ScreenId::k96B:
            return {::Screen96B, 96};
    }
    return {kScreen16A, 16};
}

struct PictureCase {
    const char* name;
    std::string_view model;
    Dialect dialect;
    std::string options;
    PageSpec raster;
    // The printable area before any turn: the media table row, or the fallback from the
    // PPD's margins of 12 points, doubled on PLATFORM_C at 1200 dpi.
    uint32_t width;
    uint32_t height;
    ScreenId screen;
    Turn turn = Turn::kNone;
    bool negative = false;
    bool twoBit = false;
    int paperSize = -1;  // as sent, when the case is about it
    int hResolution = 60;
};

void PrintTo(const PictureCase& c, std::ostream* os) {
    *os << c.name;
}

class PictureTest : public JobTest, public ::testing::WithParamInterface<PictureCase> {};

TEST_P(PictureTest, PrintedPictureIsTheScreenedPage) {
    const PictureCase& c = GetParam();
    PpdSpec ppdSetup{.modelName = std::string(c.model),
                     .hwMargins = std::array<float, 4>{12, 12, 12, 12}};
    const bool newHalftone = c.model == kModelRZ90Plus;
    if (newHalftone) ppdSetup.platForm = "PLATFORM_Z";
    const RasterPage page = MakePage(c.raster, PictureLines(MakeGrayHeader(c.raster).cupsHeight));
    const RunResult result = RunJob(Job(WritePpd(ppdSetup), WriteRaster({page}), c.options));
    const vdecode::DecodeResult decoded = ExpectCompleteJob(result, c.dialect);
    EXPECT_EQ(CountLines(result, newHalftone ? kNewHalftoneLine : kOldHalftoneLine), 1u)
        << result.err;
    ASSERT_EQ(decoded.pages.size(), 1u) << DecodeSummary(decoded);
    const vdecode::Page& got = decoded.pages[0];
    EXPECT_EQ(got.hResolution, c.hResolution);
    if (c.paperSize >= 0) {
        EXPECT_EQ(got.paperSize, c.paperSize);
    }

    std::vector<uint8_t> gray = PlacedPage(page, c.width, c.height);
    uint32_t width = c.width;
    uint32_t lines = c.height;
    if (c.turn == Turn::kHalf) {
        std::reverse(gray.begin(), gray.end());  // last line first, each line backwards
    } else if (c.turn == Turn::kQuarter) {
        gray = QuarterTurn(gray, width, lines);
        std::swap(width, lines);
    }
    const vdecode::Bitmap want =
        Screened(gray, width, lines, ScreenOf(c.screen), c.negative, c.twoBit);
    EXPECT_EQ(Difference(want, got.bitmap), "");

    // The toner figures the printer is told count the marked dots of this picture.
    const uint64_t dots = MarkedDots(want);
    EXPECT_GT(dots, 0u);
    if (c.dialect == Dialect::kPlatformZ) {
        EXPECT_EQ(got.kiloDots, static_cast<int>((dots / 1000) % 65536));
    } else if (c.dialect == Dialect::kPlatformC) {
        EXPECT_EQ(got.coverage, CoverageC(dots, c.raster.xDpi, c.raster.widthPt));
    }
}

// Sizes: A4 595 x 842, A5 420 x 595, A6 298 x 420 and B6 354 x 499 points are in every media
// table; 300 x 400 points is in none and gets 2304 x 3136 from the margins.
constexpr PageSpec kA4{};
constexpr PageSpec kA5{.widthPt = 420, .heightPt = 595};
constexpr PageSpec kA6{.widthPt = 298, .heightPt = 420};
constexpr PageSpec kB6{.widthPt = 354, .heightPt = 499};
// A raster smaller than the printable area, so that it has a white border to the right and
// below.
constexpr PageSpec kSmallCustom{
    .widthPt = 300, .heightPt = 400, .cupsWidth = 2000, .cupsHeight = 2800};
constexpr PageSpec kCustom{.widthPt = 300, .heightPt = 400};

INSTANTIATE_TEST_SUITE_P(
    Pictures, PictureTest,
    ::testing::Values(
        // A full A4 page, its raster wider and longer than the printable area.
        PictureCase{"PlatformZ_A4", kModelZ, Dialect::kPlatformZ, "", kA4, 4736, 6780,
                    ScreenId::k16A},
        PictureCase{"PlatformZ_DPI1200", kModelZ, Dialect::kPlatformZ, "DPI1200=true", kCustom,
                    2304, 3136, ScreenId::k16B},
        PictureCase{"PlatformC_A6", kModelC, Dialect::kPlatformC, "", kA6, 2304, 3260,
                    ScreenId::k16A},
        // 1200 dpi doubles the printable area of A6; the raster covers only part of it.
        PictureCase{"PlatformC_1200dpi",
                    kModelC,
                    Dialect::kPlatformC,
                    "DPI1200=true",
                    {.widthPt = 298,
                     .heightPt = 420,
                     .xDpi = 1200,
                     .yDpi = 1200,
                     .cupsWidth = 4000,
                     .cupsHeight = 5000},
                    4608,
                    6520,
                    ScreenId::k28,
                    Turn::kNone,
                    false,
                    false,
                    -1,
                    120},
        PictureCase{"PlatformM_B6", kModelM, Dialect::kPlatformM, "", kB6, 2720, 3936,
                    ScreenId::k16A, Turn::kNone, false, false, -1, 600},
        PictureCase{"PlatformM_TwoBit", kModelM, Dialect::kPlatformM, "DPI1200=true", kA6, 2272,
                    3264, ScreenId::k16A, Turn::kNone, false, true, -1, 600},
        PictureCase{"PlatformZ_ImageRotation", kModelZ, Dialect::kPlatformZ, "ImageRotation=true",
                    kB6, 2720, 3922, ScreenId::k16A, Turn::kHalf},
        // A5 fed long edge first: paper code 18, the page turned by a quarter.
        PictureCase{"PlatformZ_FeedLongEdge", kModelZ, Dialect::kPlatformZ, "FeedLongEdge=true",
                    kA5, 3264, 4736, ScreenId::k16A, Turn::kQuarter, false, false, 18},
        PictureCase{"PlatformC_NegativePrint", kModelC, Dialect::kPlatformC, "NegativePrint=true",
                    kSmallCustom, 2304, 3136, ScreenId::k16A, Turn::kNone, true, false, 255},
        PictureCase{"PlatformM_TwoBitNegativeTurned", kModelM, Dialect::kPlatformM,
                    "DPI1200=true NegativePrint=true ImageRotation=true", kSmallCustom, 2304, 3136,
                    ScreenId::k16A, Turn::kHalf, true, true, 0, 600},
        PictureCase{"RZ90Plus_Screen96A", kModelRZ90Plus, Dialect::kPlatformZ, "", kA6, 2272, 3260,
                    ScreenId::k96A},
        PictureCase{"RZ90Plus_Screen96B_FeedLongEdge", kModelRZ90Plus, Dialect::kPlatformZ,
                    "DPI1200=true FeedLongEdge=true", kA5, 3264, 4736, ScreenId::k96B,
                    Turn::kQuarter, false, false, 18}),
    [](const auto& info) { return std::string(info.param.name); });

// The 96 x 96 screens come from the build's generator; the tests above use them as they are,
// so they must at least be the screens the printer's documentation prints the corners of.
TEST(PictureScreens, GeneratedScreensHaveThePrintedCorners) {
    for (uint32_t y = 0; y < 6; ++y) {
        for (uint32_t x = 0; x < 12; ++x) {
            SCOPED_TRACE("row " + std::to_string(y) + ", column " + std::to_string(x));
            EXPECT_EQ(::Screen96A[y * 96 + x], kScreen96ACorner[y * 12 + x]);
            EXPECT_EQ(::Screen96B[y * 96 + x], kScreen96BCorner[y * 12 + x]);
        }
    }
}

}  // namespace
}  // namespace vtest::e2e
