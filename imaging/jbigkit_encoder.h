// The same images through JBIG-KIT's encoder: the reference our own encoder is tested
// against, the baseline of the benchmarks, and the product's encoder when it is built with
// -DVELQUIN_JBIG=jbigkit.
#pragma once

#include <cstdint>
#include <vector>

#include "imaging/jbig_encoder.h"

// Appends the image JBIG-KIT writes for yd lines of ceil(xd / 8) bytes to out. JBIG-KIT
// clears the bits behind the width in the bitmap itself. Returns 1 after the image was
// encoded, 0 when memory ran out (out then holds a partial image).
int EncodeJbigKit(const uint8_t* bitmap, const JbigParams& params, std::vector<uint8_t>& out);
