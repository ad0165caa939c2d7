// Compares our JBIG encoder with JBIG-KIT's on one bitmap and header, with each line-coding
// kernel this processor can run. Shared by the encoder's tests, its fuzz target and the check
// of every image in the printer streams the whole-job tests read back.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "imaging/jbig_encoder.h"

namespace vtest {

// yd lines of ceil(xd / 8) bytes.
using JbigBitmap = std::vector<uint8_t>;

// JBIG-KIT's image of the bitmap. It is given a copy with one white line in front, so that
// the line it reads before the first one (with l0 = 1 and the three-line template) is white,
// and so that its clearing of the bits behind the width leaves the caller's bitmap alone.
std::vector<uint8_t> JbigKitImage(const JbigBitmap& bitmap, const JbigParams& params);

// "" when our encoder writes JBIG-KIT's bytes with every kernel; else what differs (kernel,
// length, first differing offset and the bytes around it). Our encoder must leave the
// bitmap untouched, and a header it refuses counts as a difference.
std::string JbigDifference(const JbigBitmap& bitmap, const JbigParams& params);

// "" when the image (BIE) is byte for byte what JBIG-KIT writes for the bitmap it decodes to,
// under the same header; else why not. For the images in the printer streams of whole jobs.
std::string JbigKitWouldWrite(std::span<const uint8_t> bie);

}  // namespace vtest
