#include "imaging/rotate.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

namespace {
constexpr uint32_t kTile = 64;
}

// Half a turn reverses the page as one run of bytes: the last line becomes the first and
// each line is read backwards. Done in place, so it needs no second page.
int Rotate180(uint8_t* page, uint32_t width, uint32_t lines) {
    if (page == nullptr || width == 0 || lines == 0) return 0;
    std::reverse(page, page + size_t(width) * lines);
    return 1;
}

// A quarter turn clockwise: destination row r, column k holds source line (lines-1-k),
// byte r. Copied in 64 x 64 tiles so that the strided writes stay within a few cache lines.
int Rotate90(uint8_t* page, uint32_t width, uint32_t lines) {
    if (page == nullptr || width == 0 || lines == 0) return 0;
    const size_t size = size_t(width) * lines;
    std::vector<uint8_t> turned;
    try {
        turned.resize(size);
    } catch (const std::bad_alloc&) {
        return 0;
    }
    uint8_t* dst = turned.data();
    for (uint32_t k0 = 0; k0 < lines; k0 += kTile) {
        const uint32_t k1 = std::min(lines, k0 + kTile);
        for (uint32_t r0 = 0; r0 < width; r0 += kTile) {
            const uint32_t r1 = std::min(width, r0 + kTile);
            for (uint32_t k = k0; k < k1; ++k) {
                const uint8_t* src = page + size_t(lines - 1 - k) * width;
                for (uint32_t r = r0; r < r1; ++r) dst[size_t(r) * lines + k] = src[r];
            }
        }
    }
    std::memcpy(page, dst, size);
    return 1;
}
