// libFuzzer target for our JBIG encoder: a header and a bitmap from the input, encoded by our
// encoder with every kernel this processor runs and by JBIG-KIT; any difference in the bytes
// is a finding. Headers are those both encoders write (not the private prediction table).
//
// Input: options, width (2 bytes), height, l0, mx, order, planes, row mode, then the pixels,
// repeated to fill the bitmap. The row mode repeats some rows as they are (typical lines for
// typical prediction) and shifts others, which moves the adaptive pixel.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "tests/support/jbig_reference.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    constexpr size_t kHead = 9;
    if (size < kHead + 1) return 0;
    JbigParams p;
    p.options = data[0];
    if ((p.options & 0x07) == 0x06) p.options &= ~0x02;
    p.xd = 1 + (data[1] | data[2] << 8) % 640;
    p.yd = 1 + data[3] % 96;
    p.l0 = data[4];
    p.mx = data[5];
    p.order = data[6];
    p.p = 1 + data[7] % 2;
    const uint8_t rowMode = data[8];
    const uint8_t* pixels = data + kHead;
    const size_t n = size - kHead;

    const size_t bpl = (p.xd + 7) / 8;
    vtest::JbigBitmap bitmap(bpl * p.yd);
    size_t k = 0;
    for (uint64_t y = 0; y < p.yd; ++y) {
        uint8_t* row = &bitmap[y * bpl];
        const uint8_t* above = y > 0 ? row - bpl : nullptr;
        const unsigned choice = (rowMode >> (y % 4 * 2)) & 3;
        if (above && choice == 1) {
            std::copy(above, above + bpl, row);  // the line above again
        } else if (above && choice == 2) {
            for (size_t i = 0; i < bpl; ++i)  // the line above, one pixel to the right
                row[i] = uint8_t(above[i] >> 1 | (i ? above[i - 1] << 7 : 0));
        } else {
            for (size_t i = 0; i < bpl; ++i) row[i] = pixels[k++ % n];
        }
    }
    const std::string difference = vtest::JbigDifference(bitmap, p);
    if (!difference.empty()) {
        std::fprintf(stderr,
                     "%llu x %llu, l0 %llu, mx %u, order %u, options 0x%02X, %u planes: %s\n",
                     (unsigned long long)p.xd, (unsigned long long)p.yd, (unsigned long long)p.l0,
                     p.mx, p.order, p.options, p.p, difference.c_str());
        abort();
    }
    return 0;
}
