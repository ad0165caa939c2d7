// The lines of a client's raster page as the engine takes them.
#include "app/raster_lines.h"

bool ConvertibleRaster(const cups_page_header2_t& h) {
    switch (h.cupsColorSpace) {
        case CUPS_CSPACE_W:
        case CUPS_CSPACE_SW:
        case CUPS_CSPACE_K:
            // Equal depths mean one sample per pixel, so ToGray8 can find a pixel from x alone.
            return (h.cupsBitsPerColor == 1 || h.cupsBitsPerColor == 8 ||
                    h.cupsBitsPerColor == 16) &&
                   h.cupsBitsPerPixel == h.cupsBitsPerColor;
        case CUPS_CSPACE_RGB:
        case CUPS_CSPACE_SRGB:
        case CUPS_CSPACE_ADOBERGB:
            return h.cupsBitsPerColor == 8 && h.cupsBitsPerPixel == 24 &&
                   h.cupsColorOrder == CUPS_ORDER_CHUNKED;
        default:
            return false;
    }
}

void ToGray8(const cups_page_header2_t& h, const unsigned char* in, uint8_t* out) {
    const unsigned width = h.cupsWidth;
    const bool black = h.cupsColorSpace == CUPS_CSPACE_K;
    if (h.cupsColorSpace == CUPS_CSPACE_RGB || h.cupsColorSpace == CUPS_CSPACE_SRGB ||
        h.cupsColorSpace == CUPS_CSPACE_ADOBERGB) {
        // The weights add up to 100, so white stays white: 255 * 100 / 100 = 255.
        for (unsigned x = 0; x < width; ++x, in += 3)
            out[x] = static_cast<uint8_t>((in[0] * 30 + in[1] * 59 + in[2] * 11) / 100);
        return;
    }
    for (unsigned x = 0; x < width; ++x) {
        uint8_t v;
        // The leftmost pixel is the highest bit: x = 10 tests 0x20 of in[1].
        if (h.cupsBitsPerColor == 1)
            v = (in[x / 8] & (0x80 >> (x % 8))) ? 255 : 0;
        else if (h.cupsBitsPerColor == 16)
            v = in[2 * x];  // big-endian: the high byte
        else
            v = in[x];
        // K counts ink, so 0 (no ink) becomes 255, white.
        out[x] = black ? static_cast<uint8_t>(255 - v) : v;
    }
}

bool LineHalver::TakeLine(unsigned y, const uint8_t* in, uint8_t* out) {
    const size_t width = pairSums_.size();
    // An even line only fills pairSums_, so its odd line must come next; the last line of a page
    // of odd height yields no output.
    if (y % 2 == 0) {
        for (size_t x = 0; x < width; ++x)
            pairSums_[x] = static_cast<uint16_t>(in[2 * x] + in[2 * x + 1]);
        return false;
    }
    // Adding 2 rounds to nearest: a sum of 6 gives 8 / 4 = 2, and the largest, 1020, gives 255.
    for (size_t x = 0; x < width; ++x)
        out[x] = static_cast<uint8_t>((pairSums_[x] + in[2 * x] + in[2 * x + 1] + 2) / 4);
    return true;
}
