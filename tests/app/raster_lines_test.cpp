// Client raster lines as the engine takes them: which pages are turned into 8-bit gray, the
// gray of each format, and the halving of 1200 dpi image pages.
#include "app/raster_lines.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Builds raster headers by hand and feeds them, with literal pixel bytes, to the functions under
// test; no raster file or stream is involved. The first two tests walk tables of such headers,
// naming the case when an expectation fails. The halving test needs no header: one LineHalver
// takes numbered lines in order and keeps state between calls, so its steps cannot be reordered.
cups_page_header2_t Header(cups_cspace_t space, unsigned bitsPerColor, unsigned bitsPerPixel,
                           unsigned width = 4, cups_order_t order = CUPS_ORDER_CHUNKED) {
    // Zeroes the fields not set below, so cupsBytesPerLine and cupsHeight are 0 in each case.
    cups_page_header2_t h{};
    h.cupsColorSpace = space;
    h.cupsBitsPerColor = bitsPerColor;
    h.cupsBitsPerPixel = bitsPerPixel;
    h.cupsColorOrder = order;
    h.cupsWidth = width;
    return h;
}

// Gray and black pass at 1, 8 and 16 bits when the pixel is as wide as its colour; RGB passes only
// as chunked 8-bit.
TEST(RasterLines, ConvertiblePages) {
    struct Case {
        const char* name;
        cups_page_header2_t header;
        bool convertible;
    } cases[] = {
        {"sgray 8", Header(CUPS_CSPACE_SW, 8, 8), true},
        {"gray 1", Header(CUPS_CSPACE_W, 1, 1), true},
        {"black 16", Header(CUPS_CSPACE_K, 16, 16), true},
        {"gray 2", Header(CUPS_CSPACE_W, 2, 2), false},
        {"gray 8 in 16 bits", Header(CUPS_CSPACE_SW, 8, 16), false},
        {"srgb 8", Header(CUPS_CSPACE_SRGB, 8, 24), true},
        {"rgb 8", Header(CUPS_CSPACE_RGB, 8, 24), true},
        {"adobe rgb 8", Header(CUPS_CSPACE_ADOBERGB, 8, 24), true},
        {"rgb 16", Header(CUPS_CSPACE_SRGB, 16, 48), false},
        {"rgb banded", Header(CUPS_CSPACE_SRGB, 8, 24, 4, CUPS_ORDER_BANDED), false},
        {"cmyk", Header(CUPS_CSPACE_CMYK, 8, 32), false},
    };
    for (const Case& c : cases) EXPECT_EQ(ConvertibleRaster(c.header), c.convertible) << c.name;
}

TEST(RasterLines, GrayOfEachFormat) {
    struct Case {
        const char* name;
        cups_page_header2_t header;
        std::vector<uint8_t> in, out;
    } cases[] = {
        {"sgray 8", Header(CUPS_CSPACE_SW, 8, 8), {0, 17, 200, 255}, {0, 17, 200, 255}},
        {"black 8", Header(CUPS_CSPACE_K, 8, 8), {0, 17, 200, 255}, {255, 238, 55, 0}},
        // 1 bit: a set bit is white for gray, black for black.
        {"gray 1",
         Header(CUPS_CSPACE_W, 1, 1, 10),
         {0xA0, 0x40},
         {255, 0, 255, 0, 0, 0, 0, 0, 0, 255}},
        {"black 1", Header(CUPS_CSPACE_K, 1, 1, 3), {0xA0}, {0, 255, 0}},
        // 16 bits, big-endian: the high byte.
        {"gray 16", Header(CUPS_CSPACE_SW, 16, 16, 2), {0x12, 0xFF, 0xFE, 0x01}, {0x12, 0xFE}},
        // (30 R + 59 G + 11 B) / 100, truncated.
        {"srgb",
         Header(CUPS_CSPACE_SRGB, 8, 24, 3),
         {255, 0, 0, 0, 255, 0, 10, 20, 255},
         {76, 150, 42}},
        {"rgb white", Header(CUPS_CSPACE_RGB, 8, 24, 1), {255, 255, 255}, {255}},
    };
    for (const Case& c : cases) {
        // 0x55 (85) is in no expected output, so a pixel left unwritten fails the comparison.
        std::vector<uint8_t> out(c.header.cupsWidth, 0x55);
        // The input has just the bytes its width needs, such as two for ten 1-bit pixels; reading
        // further would overrun the vector.
        ToGray8(c.header, c.in.data(), out.data());
        EXPECT_EQ(out, c.out) << c.name;
    }
}

TEST(RasterLines, HalvingTakesTheMeanOfEach2x2) {
    LineHalver halver;
    // Five pixels across: the fifth is dropped.
    halver.StartPage(2);
    const std::vector<std::vector<uint8_t>> page = {
        {0, 255, 10, 20, 0},
        {255, 255, 30, 41, 0},  // (765 + 2) / 4, (101 + 2) / 4
        {0, 0, 255, 255, 9},
        {0, 1, 255, 255, 9},  // (1 + 2) / 4, 255
    };
    std::vector<uint8_t> out(2, 0x55);
    // The first line of a pair yields nothing and must leave the output untouched.
    EXPECT_FALSE(halver.TakeLine(0, page[0].data(), out.data()));
    EXPECT_EQ(out, (std::vector<uint8_t>{0x55, 0x55}));
    EXPECT_TRUE(halver.TakeLine(1, page[1].data(), out.data()));
    // 767 / 4 and 103 / 4, both truncated.
    EXPECT_EQ(out, (std::vector<uint8_t>{191, 25}));
    EXPECT_FALSE(halver.TakeLine(2, page[2].data(), out.data()));
    EXPECT_TRUE(halver.TakeLine(3, page[3].data(), out.data()));
    EXPECT_EQ(out, (std::vector<uint8_t>{0, 255}));
}

}  // namespace
