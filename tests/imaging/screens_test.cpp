// Tests of the threshold screens and the 2-bit level table: the printed thresholds, the
// relations between the screens, the unread cells of Screen28 and the build of the 96 x 96
// supercell screens.
#include "imaging/screens.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <span>
#include <vector>

namespace {

struct ScreenView {
    const char* name;
    std::span<const uint8_t> thresholds;
    int rowLength;
};

const ScreenView kScreen16A = {"Screen16A", Screen16A, 16};
const ScreenView kScreen16B = {"Screen16B", Screen16B, 16};
const ScreenView kScreen28 = {"Screen28", Screen28, 28};
const ScreenView kScreen96A = {"Screen96A", Screen96A, 96};
const ScreenView kScreen96B = {"Screen96B", Screen96B, 96};

int At(const ScreenView& screen, int y, int x) {
    return screen.thresholds[y * screen.rowLength + x];
}

// Threshold at (y, x) of a 96 x 96 screen, the tile repeated in both directions.
int At96(const ScreenView& screen, int y, int x) {
    return At(screen, (y + 96) % 96, (x + 96) % 96);
}

TEST(ScreensTest, PrintedThresholds) {
    struct Case {
        const ScreenView* screen;
        int y;
        int x;
        int threshold;
    };
    const Case cases[] = {
        {&kScreen16A, 0, 0, 6},   {&kScreen16A, 0, 11, 255}, {&kScreen16A, 3, 4, 1},
        {&kScreen16A, 7, 15, 2},  {&kScreen16A, 10, 2, 107}, {&kScreen16A, 12, 9, 222},
        {&kScreen16A, 15, 0, 1},  {&kScreen16B, 0, 0, 5},    {&kScreen16B, 2, 4, 22},
        {&kScreen16B, 6, 0, 17},  {&kScreen16B, 8, 3, 255},  {&kScreen16B, 13, 15, 216},
        {&kScreen16B, 15, 1, 12}, {&kScreen28, 0, 0, 2},     {&kScreen28, 0, 6, 255},
        {&kScreen28, 3, 0, 143},  {&kScreen28, 6, 6, 1},     {&kScreen28, 7, 13, 255},
        {&kScreen28, 10, 15, 84}, {&kScreen28, 13, 7, 254},  {&kScreen28, 14, 7, 255},
        {&kScreen28, 15, 15, 8},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(At(*c.screen, c.y, c.x), c.threshold)
            << c.screen->name << " y = " << c.y << " x = " << c.x;
    }
}

// The thresholds are bytes, so only 0 needs ruling out.
TEST(ScreensTest, EveryThresholdInOneTo255) {
    for (const ScreenView* screen :
         {&kScreen16A, &kScreen16B, &kScreen28, &kScreen96A, &kScreen96B}) {
        for (size_t k = 0; k < screen->thresholds.size(); ++k) {
            ASSERT_GE(screen->thresholds[k], 1) << screen->name << " at " << k;
        }
    }
}

// Screen16B is Screen16A with some low thresholds lowered; the high ones are the same.
TEST(ScreensTest, Screen16BLowersOnlyLowThresholds) {
    int lowered = 0;
    for (int k = 0; k < 16 * 16; ++k) {
        EXPECT_LE(Screen16B[k], Screen16A[k]) << "at " << k;
        if (Screen16A[k] >= 64) {
            EXPECT_EQ(Screen16B[k], Screen16A[k]) << "at " << k;
        }
        lowered += Screen16B[k] < Screen16A[k];
    }
    EXPECT_GT(lowered, 0);
}

// Screen28 is two 14 x 14 cells P (top left) and Q in a checkerboard, P Q / Q P; the unread
// cells continue it, with Q's interior taken from P.
TEST(ScreensTest, Screen28UnreadCellsContinueTheCheckerboard) {
    for (int y = 0; y < 14; ++y) {
        for (int x = 0; x < 14; ++x) {
            EXPECT_EQ(At(kScreen28, y + 14, x + 14), At(kScreen28, y, x)) << y << ", " << x;
            EXPECT_EQ(At(kScreen28, y + 14, x), At(kScreen28, y, x + 14)) << y << ", " << x;
        }
    }
    struct Case {
        int y;
        int x;
        int threshold;  // as printed at the place named
    };
    const Case cases[] = {
        {0, 16, 25},   // Q row 0, printed at y = 14, x = 2
        {1, 20, 248},  // Q row 1, printed at y = 15, x = 6
        {16, 0, 18},   // Q column 0, printed at y = 2, x = 14
        {20, 1, 237},  // Q column 1, printed at y = 6, x = 15
        {5, 19, 7},    // Q interior = P, printed at y = 5, x = 5
        {16, 16, 59},  // P, printed at y = 2, x = 2
        {27, 27, 1},   // P, printed at y = 13, x = 13
    };
    for (const Case& c : cases) {
        EXPECT_EQ(At(kScreen28, c.y, c.x), c.threshold) << "y = " << c.y << " x = " << c.x;
    }
}

TEST(ScreensTest, TwoBitLevels) {
    struct Range {
        int first;
        int last;
        int level;
    };
    const Range ranges[] = {{0, 0, 0}, {1, 23, 1}, {24, 63, 2}, {64, 255, 3}};
    for (const Range& r : ranges) {
        for (int e = r.first; e <= r.last; ++e) EXPECT_EQ(TwoBitLevels[e], r.level) << "e = " << e;
    }
}

// clang-format off
constexpr std::array<std::array<int, 12>, 6> kCorner96A = {{
    { 50,  28,  62,  94, 171, 111,  58,  33,  72,  87, 161, 103},
    { 21,   1,  10, 149, 234, 189,  26,   4,  14, 139, 225, 182},
    { 37,   6,  15,  79, 214, 128,  46,   9,  19,  73, 198, 120},
    { 98, 175, 114,  52,  30,  65,  99, 177, 115,  47,  27,  59},
    {154, 241, 192,  23,   2,  11, 155, 243, 193,  19,   1,   9},
    { 82, 220, 133,  40,   7,  16,  83, 220, 134,  34,   5,  14},
}};
constexpr std::array<std::array<int, 12>, 6> kCorner96B = {{
    { 36,  19,  46,  77, 165,  95,  43,  23,  55,  69, 153,  86},
    { 14,   1,   7, 139, 234, 186,  18,   3,  10, 127, 225, 178},
    { 26,   4,  10,  61, 214, 114,  33,   6,  13,  56, 196, 105},
    { 81, 170,  98,  38,  21,  49,  82, 172, 100,  34,  19,  43},
    {145, 241, 190,  16,   1,   8, 146, 243, 191,  13,   1,   6},
    { 64, 220, 120,  28,   5,  11,  65, 220, 121,  24,   3,  10},
}};
// clang-format on

TEST(ScreensTest, Screen96Corners) {
    for (int y = 0; y < 6; ++y) {
        for (int x = 0; x < 12; ++x) {
            EXPECT_EQ(At(kScreen96A, y, x), kCorner96A[y][x]) << "A y = " << y << " x = " << x;
            EXPECT_EQ(At(kScreen96B, y, x), kCorner96B[y][x]) << "B y = " << y << " x = " << x;
        }
    }
}

// Screen96B is never above Screen96A, mostly below, and the same at the top (the corner keeps
// every threshold from 214 up).
TEST(ScreensTest, Screen96BBelowScreen96A) {
    int lower = 0;
    for (int k = 0; k < 96 * 96; ++k) {
        ASSERT_LE(Screen96B[k], Screen96A[k]) << "at " << k;
        if (Screen96A[k] >= 214) {
            ASSERT_EQ(Screen96B[k], Screen96A[k]) << "at " << k;
        }
        lower += Screen96B[k] < Screen96A[k];
    }
    EXPECT_GT(lower, 96 * 96 / 2);
}

// The 6 x 6 cell is four 3 x 3 sub-blocks, dots and holes in a checkerboard (a 45-degree
// lattice): every sub-block grows in the order of the corner's sub-block of its kind, and the
// sub-block 3 down and 3 across has nearly the same thresholds.
TEST(ScreensTest, Screen96RepeatsEveryThreePixelsDiagonally) {
    // Places (row, column) in a sub-block by rising threshold, as in the corner.
    constexpr int kHoleOrder[9][2] = {{1, 1}, {2, 1}, {1, 2}, {2, 2}, {1, 0},
                                      {0, 1}, {2, 0}, {0, 0}, {0, 2}};
    constexpr int kDotOrder[9][2] = {{2, 0}, {0, 0}, {0, 2}, {2, 2}, {1, 0},
                                     {0, 1}, {1, 2}, {2, 1}, {1, 1}};
    struct Case {
        const ScreenView* screen;
        bool strict;  // Screen96B's tone curve may join neighbouring low thresholds
    };
    for (const Case& c : {Case{&kScreen96A, true}, Case{&kScreen96B, false}}) {
        for (int by = 0; by < 32; ++by) {
            for (int bx = 0; bx < 32; ++bx) {
                const auto& order = (by + bx) % 2 == 0 ? kHoleOrder : kDotOrder;
                for (int k = 0; k + 1 < 9; ++k) {
                    const int t = At96(*c.screen, 3 * by + order[k][0], 3 * bx + order[k][1]);
                    const int next =
                        At96(*c.screen, 3 * by + order[k + 1][0], 3 * bx + order[k + 1][1]);
                    EXPECT_TRUE(c.strict ? t < next : t <= next)
                        << c.screen->name << " sub-block " << by << ", " << bx << " rank " << k;
                }
            }
        }
        for (int y = 0; y < 96; ++y) {
            for (int x = 0; x < 96; ++x) {
                const int t = At96(*c.screen, y, x);
                EXPECT_LE(std::abs(t - At96(*c.screen, y + 3, x + 3)), 32) << y << ", " << x;
                EXPECT_LE(std::abs(t - At96(*c.screen, y + 3, x - 3)), 32) << y << ", " << x;
            }
        }
    }
}

// Number of distinct counts of marked dots (gray g marks where g < threshold) over the 256
// gray levels.
int GrayLevelsRendered(const std::vector<int>& thresholds) {
    std::set<int> counts;
    for (int gray = 0; gray < 256; ++gray) {
        int marked = 0;
        for (int t : thresholds) marked += gray < t;
        counts.insert(marked);
    }
    return static_cast<int>(counts.size());
}

// One 6 x 6 cell renders at most 37 levels (0..36 dots); the supercell many more.
TEST(ScreensTest, Screen96RendersManyMoreLevelsThanOneCell) {
    std::vector<int> cell;
    for (int y = 0; y < 6; ++y) {
        for (int x = 0; x < 6; ++x) cell.push_back(At(kScreen96A, y, x));
    }
    EXPECT_LE(GrayLevelsRendered(cell), 37);
    for (const ScreenView* screen : {&kScreen96A, &kScreen96B}) {
        const std::vector<int> tile(screen->thresholds.begin(), screen->thresholds.end());
        EXPECT_GE(GrayLevelsRendered(tile), 200) << screen->name;
    }
}

}  // namespace
