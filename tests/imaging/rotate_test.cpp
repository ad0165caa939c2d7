/*
 * Checks in-place quarter and half turns of pages holding one byte per pixel, given as width and
 * number of lines. A success returns 1 and a refused call 0. Rotate90 turns clockwise and leaves a
 * page whose width and line count have changed places, so a caller turning again has to swap them
 * first.
 */
#include "imaging/rotate.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

TEST(Rotate, TwoLinesOfThree) {
    Bytes quarter = {'a', 'b', 'c', 'd', 'e', 'f'};
    ASSERT_EQ(Rotate90(quarter.data(), 3, 2), 1);
    // Now three lines of two: column a, d read bottom to top becomes the first line, d, a.
    EXPECT_EQ(quarter, (Bytes{'d', 'a', 'e', 'b', 'f', 'c'}));
    Bytes half = {'a', 'b', 'c', 'd', 'e', 'f'};
    ASSERT_EQ(Rotate180(half.data(), 3, 2), 1);
    EXPECT_EQ(half, (Bytes{'f', 'e', 'd', 'c', 'b', 'a'}));
}

TEST(Rotate, OneLineAndOneColumn) {
    Bytes line = {1, 2, 3, 4};
    ASSERT_EQ(Rotate90(line.data(), 4, 1), 1);
    EXPECT_EQ(line, (Bytes{1, 2, 3, 4}));  // four lines of one byte, in the same order
    Bytes column = {1, 2, 3, 4};
    ASSERT_EQ(Rotate90(column.data(), 1, 4), 1);
    EXPECT_EQ(column, (Bytes{4, 3, 2, 1}));  // one line, bottom to top
}

TEST(Rotate, FullTurnsGiveThePageBack) {
    for (auto [w, h] : {std::pair<uint32_t, uint32_t>{130, 67}, {64, 64}, {200, 129}, {7, 300}}) {
        Bytes page(size_t(w) * h);
        for (size_t i = 0; i < page.size(); ++i) page[i] = uint8_t(i * 131 + i / w);
        Bytes turned = page;
        uint32_t width = w, lines = h;
        for (int i = 0; i < 4; ++i) {
            ASSERT_EQ(Rotate90(turned.data(), width, lines), 1);
            std::swap(width, lines);
            if (i == 0) {
                // Destination row r, column k holds source line lines-1-k, byte r.
                for (uint32_t r = 0; r < w; r += 13)
                    for (uint32_t k = 0; k < h; k += 7)
                        ASSERT_EQ(turned[size_t(r) * h + k], page[size_t(h - 1 - k) * w + r]);
            }
        }
        EXPECT_EQ(turned, page) << w << "x" << h;
        ASSERT_EQ(Rotate180(turned.data(), w, h), 1);
        EXPECT_EQ(turned[0], page.back());
        ASSERT_EQ(Rotate180(turned.data(), w, h), 1);
        EXPECT_EQ(turned, page);
    }
}

TEST(Rotate, MissingPageOrEmptySide) {
    Bytes page = {1, 2};
    EXPECT_EQ(Rotate90(nullptr, 1, 2), 0);
    EXPECT_EQ(Rotate90(page.data(), 0, 2), 0);
    EXPECT_EQ(Rotate180(page.data(), 2, 0), 0);
    EXPECT_EQ(Rotate180(nullptr, 2, 1), 0);
    // A refused call leaves the page as it was.
    EXPECT_EQ(page, (Bytes{1, 2}));
}

}  // namespace
