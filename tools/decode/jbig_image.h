// One JBIG1 bi-level image entity (BIE) of a page: its 20-byte header read field by field, and
// the whole image decoded with JBIG-KIT's decoder. Internal to the decoder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace vdecode::detail {

inline constexpr size_t kJbigHeaderSize = 20;

// The bi-level image header (BIH): DL D P 0, XD YD L0 big-endian 32-bit, MX MY Order Options.
struct JbigHeader {
    uint8_t dl = 0;
    uint8_t d = 0;
    uint8_t p = 0;
    uint8_t reserved = 0;
    uint32_t xd = 0;
    uint32_t yd = 0;
    uint32_t l0 = 0;
    uint8_t mx = 0;
    uint8_t my = 0;
    uint8_t order = 0;
    uint8_t options = 0;
};

// Reads the header from the first 20 bytes of `bytes` (which must hold them).
JbigHeader ReadJbigHeader(std::span<const uint8_t> bytes);

// The first field in which `got` differs from `want`: the offset of its first byte within the
// header and a message naming the field, both values and `source` (what announced `want`).
struct HeaderMismatch {
    size_t at = 0;
    std::string message;
};
std::optional<HeaderMismatch> CompareJbigHeader(const JbigHeader& got, const JbigHeader& want,
                                                const char* source);

// A decoded plane: `height` rows of (width + 7) / 8 bytes, 1 = marked, MSB first.
struct JbigPicture {
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint8_t> rows;
};

// Decodes the BIE that fills `bie` exactly, no more and no less. The decoder is limited to the
// size in the image's own header, so a damaged image cannot make it allocate more. On failure
// returns false with the reason and the offset within `bie` where decoding stopped.
bool DecodeJbig(std::span<const uint8_t> bie, JbigPicture& picture, std::string& error,
                size_t& errorAt);

}  // namespace vdecode::detail
