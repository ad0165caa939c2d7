#include "imaging/halftone.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <iostream>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// The first two rows of the 16 x 16 screen of most pages, as the printer maker prints them.
const uint8_t kScreen16ARows[2][16] = {
    {6, 82, 233, 254, 251, 226, 70, 5, 7, 85, 235, 255, 252, 228, 73, 5},
    {55, 121, 165, 218, 211, 152, 114, 49, 57, 122, 167, 220, 213, 156, 115, 47}};
// Row 0 of the 1200-dpi screen of PLATFORM_C (read with period 16).
const uint8_t kScreen28Row0[16] = {2,   6,   24,  166, 223, 252, 255, 254,
                                   250, 220, 163, 22,  5,   2,   2,   6};

// The job's side of screening: the printer model (which chooses the screen family) and the
// page's dot count.
std::string model;
uint64_t DotCount = 0;
void SetModelName(const char* name) {
    model = name;
}

// Runs the halftoner as job control does; returns the log line the page gets.
std::string Halftone(const Bytes& gray, uint32_t width, uint32_t lines, Bytes& out,
                     int32_t negative, int32_t dpi1200, int32_t platform) {
    const bool newHalftone = UsesNewHalftone(model.c_str(), platform);
    HalftonePage(gray.empty() ? nullptr : gray.data(), width, lines, out.data(), width, negative,
                 dpi1200, platform, newHalftone, DotCount);
    return ScreenFamilyLine(newHalftone);
}

int Bit(const Bytes& out, size_t index) {
    return out[index / 8] >> (7 - index % 8) & 1;
}

TEST(Halftone, BlackAndWhiteOnEveryScreen) {
    struct Case {
        const char* model;
        int32_t platform, dpi1200;
    };
    const Case cases[] = {{"Velquin LA31 Series", 1, 0},      {"Velquin LA31 Series", 1, 1},
                          {"Velquin RZ41 Series", 2, 0},      {"Velquin RZ41 Series", 2, 1},
                          {"Velquin RZ90 Plus Series", 2, 0}, {"Velquin RZ90 Plus Series", 2, 1},
                          {"Velquin TM10 Series", 3, 0}};
    for (const Case& c : cases) {
        SetModelName(c.model);
        const uint32_t w = 192, h = 192;
        for (uint8_t g : {uint8_t(0), uint8_t(255)}) {
            Bytes gray(w * h, g), out(w * h / 8, 0);
            DotCount = 0;
            Halftone(gray, w, h, out, 0, c.dpi1200, c.platform);
            for (uint8_t b : out) ASSERT_EQ(b, g == 0 ? 0xFF : 0x00) << c.model << c.dpi1200;
            if (c.platform != 3) {
                EXPECT_EQ(DotCount, g == 0 ? uint64_t(w) * h : 0u);
            }
        }
    }
}

TEST(Halftone, MarksStrictlyBelowTheThreshold) {
    SetModelName("Velquin LA31 Series");
    const uint32_t w = 16, h = 2;
    // Every pixel at its threshold, then one below it.
    for (int delta : {0, -1}) {
        Bytes gray(w * h), out(w * h / 8, 0);
        for (uint32_t y = 0; y < h; ++y)
            for (uint32_t x = 0; x < w; ++x)
                gray[y * w + x] = uint8_t(kScreen16ARows[y][x] + delta);
        Halftone(gray, w, h, out, 0, 0, 1);
        for (size_t i = 0; i < w * h; ++i) EXPECT_EQ(Bit(out, i), delta == 0 ? 0 : 1) << i;
    }
}

TEST(Halftone, GradientAgainstThePrintedScreenWithBothKernels) {
    SetModelName("Velquin TM10 Series");
    // 56 pixels: three 16-pixel groups and a tail of 8 on every line.
    const uint32_t w = 56, h = 2;
    for (bool portable : {false, true}) {
        UsePortableHalftoneKernel(portable);
        for (int32_t negative : {0, 1}) {
            Bytes gray(w * h), out(w * h / 8, 0);
            for (uint32_t i = 0; i < w * h; ++i) gray[i] = uint8_t(i * 37 % 256);
            Halftone(gray, w, h, out, negative, 0, 3);
            for (uint32_t y = 0; y < h; ++y)
                for (uint32_t x = 0; x < w; ++x)
                    ASSERT_EQ(Bit(out, y * w + x),
                              (gray[y * w + x] < kScreen16ARows[y][x % 16] ? 1 : 0) ^ negative)
                        << portable << " " << x << "," << y;
        }
    }
    UsePortableHalftoneKernel(false);
}

// Every pair of kernel (SSE2, portable) and dot count (popcnt, portable) gives the same
// bitmap, and the dot count is its set bits. 200 pixels a line: 12 groups of 16 and a tail of
// 8 in the kernel, 25 bytes (three words and a part word) in the count.
// A page screened for a model and dialect, at either screen and either polarity.
struct ScreenCase {
    const char* model;
    int32_t platform, dpi1200, negative;
};

TEST(Halftone, KernelsAndDotCountsAgreeOnTheSameBitmaps) {
    const ScreenCase cases[] = {
        {"Velquin LA31 Series", 1, 0, 0},      {"Velquin LA31 Series", 1, 1, 1},
        {"Velquin RZ41 Series", 2, 0, 1},      {"Velquin RZ41 Series", 2, 1, 0},
        {"Velquin RZ90 Plus Series", 2, 0, 0}, {"Velquin TM10 Series", 3, 0, 0}};
    const uint32_t w = 200, h = 40;
    Bytes gray(w * h);
    for (uint32_t i = 0; i < w * h; ++i) gray[i] = uint8_t((i * 2654435761u) >> 24);
    if (!HardwareDotCount()) std::cout << "this processor has no popcnt: both counts portable\n";
    for (const ScreenCase& c : cases) {
        SetModelName(c.model);
        Bytes first;
        for (bool portableKernel : {false, true}) {
            for (bool portableCount : {false, true}) {
                UsePortableHalftoneKernel(portableKernel);
                UsePortableDotCount(portableCount);
                Bytes out(w * h / 8, 0);
                DotCount = 0;
                Halftone(gray, w, h, out, c.negative, c.dpi1200, c.platform);
                uint64_t bits = 0;
                for (size_t i = 0; i < size_t(w) * h; ++i) bits += Bit(out, i);
                // PLATFORM_M keeps no dot count.
                EXPECT_EQ(DotCount, c.platform == 3 ? 0u : bits)
                    << c.model << " " << portableKernel << portableCount;
                if (first.empty()) first = out;
                EXPECT_EQ(out, first) << c.model << " " << portableKernel << portableCount;
            }
        }
    }
    UsePortableHalftoneKernel(false);
    UsePortableDotCount(false);
}

TEST(Halftone, Screen28RepeatsEvery16Pixels) {
    SetModelName("Velquin LA31 Series");
    const uint32_t w = 64, h = 1;
    Bytes gray(w * h), out(w * h / 8, 0);
    for (uint32_t x = 0; x < w; ++x) gray[x] = uint8_t(kScreen28Row0[x % 16] - (x / 16) % 2);
    Halftone(gray, w, h, out, 0, 1, 1);
    for (uint32_t x = 0; x < w; ++x) EXPECT_EQ(Bit(out, x), (x / 16) % 2) << x;
}

TEST(Halftone, NegativePagesMarkAndCountTheBorder) {
    SetModelName("Velquin RZ41 Series");
    const uint32_t w = 32, h = 32;
    Bytes gray(w * h, 255), out(w * h / 8, 0);
    gray[0] = 0;  // one black pixel prints white
    DotCount = 0;
    Halftone(gray, w, h, out, 1, 0, 2);
    EXPECT_EQ(Bit(out, 0), 0);
    EXPECT_EQ(Bit(out, 1), 1);
    EXPECT_EQ(DotCount, uint64_t(w) * h - 1);
}

TEST(Halftone, TwoBitLevels) {
    SetModelName("Velquin TM10 Series");
    const uint32_t w = 16, h = 2;
    struct Case {
        uint8_t gray;
        int32_t negative;
        uint8_t level;
    };
    const Case cases[] = {{0, 0, 3}, {254, 0, 0}, {255, 0, 0}, {0, 1, 0}, {254, 1, 3}, {255, 1, 3}};
    for (const Case& c : cases) {
        Bytes gray(w * h, c.gray), out(w * h / 4, 0);
        Halftone(gray, w, h, out, c.negative, 1, 3);
        const uint8_t expected = uint8_t(c.level * 0x55);
        for (uint8_t b : out) ASSERT_EQ(b, expected) << int(c.gray) << " " << c.negative;
    }
    // Darkness beyond the threshold picks the level: threshold 6 at (0,0), 82 at (1,0).
    Bytes gray(w * h, 255), out(w * h / 4, 0);
    gray[0] = 255 - 6 - 23;   // excess 23: level 1
    gray[1] = 255 - 82 - 24;  // excess 24: level 2
    gray[2] = 255 - 233 - 1;  // excess 1: level 1
    gray[3] = 255 - 254;      // excess below 0: level 0
    Halftone(gray, w, h, out, 0, 1, 3);
    EXPECT_EQ(out[0], 0b01100100);
}

TEST(Halftone, PixelsRunOnAcrossLineEnds) {
    SetModelName("Velquin LA31 Series");
    const uint32_t w = 12, h = 2;
    Bytes gray(w * h), out(w * h / 8, 0);
    for (uint32_t i = 0; i < w * h; ++i) gray[i] = (i % 3 == 0) ? 0 : 255;
    Halftone(gray, w, h, out, 0, 0, 1);
    for (size_t i = 0; i < w * h; ++i) EXPECT_EQ(Bit(out, i), i % 3 == 0 ? 1 : 0) << i;
}

TEST(Halftone, ScreenFamilyByModelPrefixAndItsLogLine) {
    const std::string newLine = "DEBUG: EXTERNAL IMPORT NEW_HALFTONE\n";
    const std::string oldLine = "DEBUG: NO NEED TO EXTERNAL IMPORT NEW_HALFTONE\n";
    struct Case {
        const char* model;
        int32_t platform;
        const std::string& line;
    };
    const Case cases[] = {
        {"Velquin RZ90 Plus Series", 2, newLine}, {"Velquin RZ90 Plus Series II", 2, newLine},
        {"Velquin RZ90 Plus Serie", 2, oldLine},  {"Velquin RZ91 Plus Series", 2, oldLine},
        {"Velquin RZ90 Plus Series", 1, oldLine}, {"Velquin RZ90 Plus Series", 0, oldLine}};
    for (const Case& c : cases) {
        SetModelName(c.model);
        Bytes gray(64, 128), out(8, 0);
        EXPECT_EQ(Halftone(gray, 8, 8, out, 0, 0, c.platform), c.line) << c.model;
    }
    // Nothing to screen: no gray page, no dialect, no lines; nothing is written.
    Bytes out(8, 0);
    Bytes gray(64, 0);
    EXPECT_EQ(HalftonePage(nullptr, 8, 8, out.data(), 8, 0, 0, 1, false, DotCount), 0);
    EXPECT_EQ(HalftonePage(gray.data(), 8, 8, out.data(), 8, 0, 0, 0, false, DotCount), 0);
    EXPECT_EQ(HalftonePage(gray.data(), 8, 0, out.data(), 8, 0, 0, 1, false, DotCount), 1);
    EXPECT_EQ(out, Bytes(8, 0));
}

}  // namespace

#include "imaging/rotate.h"

namespace {

TEST(Halftone, TurnedScreeningEqualsTurningThenScreening) {
    const ScreenCase cases[] = {
        {"Velquin LA31 Series", 1, 0, 0},      {"Velquin LA31 Series", 1, 1, 1},
        {"Velquin RZ90 Plus Series", 2, 0, 0}, {"Velquin RZ41 Series", 2, 1, 0},
        {"Velquin TM10 Series", 3, 1, 0},      {"Velquin TM10 Series", 3, 0, 1}};
    const uint32_t w = 200, h = 136;  // the turned page is 136 pixels wide and 200 lines long
    Bytes gray(w * h);
    for (uint32_t i = 0; i < w * h; ++i) gray[i] = uint8_t((i % w) + (i / w) * 3 + i % 7 * 11);
    for (const ScreenCase& c : cases) {
        SetModelName(c.model);
        const size_t bytes = size_t(w) * h / (c.platform == 3 && c.dpi1200 ? 4 : 8);
        Bytes turned = gray, expected(bytes, 0), got(bytes, 0);
        ASSERT_EQ(Rotate90(turned.data(), w, h), 1);
        DotCount = 0;
        Halftone(turned, h, w, expected, c.negative, c.dpi1200, c.platform);
        const uint64_t expectedDots = DotCount;
        DotCount = 0;
        ASSERT_EQ(HalftonePageTurned(gray.data(), w, h, got.data(), h, c.negative, c.dpi1200,
                                     c.platform, UsesNewHalftone(c.model, c.platform), DotCount),
                  1);
        EXPECT_EQ(got, expected) << c.model << " " << c.dpi1200;
        EXPECT_EQ(DotCount, expectedDots);
    }
    // A turned width that is not a whole number of bytes is left to the caller.
    Bytes out(w * 12 / 8 + 1, 0);
    EXPECT_EQ(HalftonePageTurned(gray.data(), w, 12, out.data(), 12, 0, 0, 1, false, DotCount), -1);
}

}  // namespace
