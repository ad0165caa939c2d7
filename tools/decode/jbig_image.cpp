/*
 * Turns one JBIG image into packed pixel rows with JBIG-KIT, and compares two headers field by
 * field. DecodeJbig checks the length, reads the header for its size limit, and only then lets the
 * library work on a copy of the input. CompareJbigHeader is not part of that path, so a caller
 * that expects certain header values has to compare them itself.
 */
#include "tools/decode/jbig_image.h"

#include <array>

#include "tools/decode/decoder_context.h"

extern "C" {
#include <jbig.h>
}

namespace vdecode::detail {
namespace {

// No stream of the driver comes near this (lines are at most 65535 bits by 65535 rows, 512 MiB);
// a damaged header beyond it is refused before the decoder allocates the plane.
constexpr uint64_t kMaxPlaneBytes = uint64_t{1} << 30;

// Frees the decoder state on every way out of DecodeJbig.
class DecoderState {
  public:
    DecoderState() { jbg_dec_init(&state); }
    ~DecoderState() { jbg_dec_free(&state); }
    // The state owns memory that jbg_dec_free releases, so a copied object would free it twice.
    DecoderState(const DecoderState&) = delete;
    DecoderState& operator=(const DecoderState&) = delete;
    jbg_dec_state state;
};

}  // namespace

JbigHeader ReadJbigHeader(std::span<const uint8_t> bytes) {
    JbigHeader h;
    // The indexing is unchecked, which is why DecodeJbig tests the length before calling this.
    h.dl = bytes[0];
    h.d = bytes[1];
    h.p = bytes[2];
    h.reserved = bytes[3];
    h.xd = GetBe32(bytes, 4);
    h.yd = GetBe32(bytes, 8);
    h.l0 = GetBe32(bytes, 12);
    h.mx = bytes[16];
    h.my = bytes[17];
    h.order = bytes[18];
    h.options = bytes[19];
    return h;
}

std::optional<HeaderMismatch> CompareJbigHeader(const JbigHeader& got, const JbigHeader& want,
                                                const char* source) {
    struct FieldPair {
        size_t at;
        const char* name;
        uint32_t got;
        uint32_t want;
        bool hex;
    };
    // Listed in header order, so the first difference found is also the one at the lowest offset.
    // XD 4960 against 4961 gives at = 4, and later differences go unreported.
    const std::array<FieldPair, 11> fields = {{
        {0, "DL", got.dl, want.dl, false},
        {1, "D", got.d, want.d, false},
        {2, "P", got.p, want.p, false},
        {3, "reserved byte", got.reserved, want.reserved, true},
        {4, "XD", got.xd, want.xd, false},
        {8, "YD", got.yd, want.yd, false},
        {12, "L0", got.l0, want.l0, false},
        {16, "MX", got.mx, want.mx, false},
        {17, "MY", got.my, want.my, false},
        {18, "Order", got.order, want.order, true},
        {19, "Options", got.options, want.options, true},
    }};
    for (const FieldPair& f : fields) {
        if (f.got == f.want) continue;
        auto show = [&](uint32_t v) { return f.hex ? Hex(v) : std::to_string(v); };
        return HeaderMismatch{f.at, std::string("JBIG header ") + f.name + " is " + show(f.got) +
                                        ", expected " + show(f.want) + " (" + source + ")"};
    }
    return std::nullopt;
}

bool DecodeJbig(std::span<const uint8_t> bie, JbigPicture& picture, std::string& error,
                size_t& errorAt) {
    if (bie.size() < kJbigHeaderSize) {
        error = "JBIG image of " + std::to_string(bie.size()) + " bytes, shorter than its header";
        errorAt = bie.size();
        return false;
    }
    const JbigHeader header = ReadJbigHeader(bie);
    // Widening to 64 bits first keeps the + 7 and the product from wrapping. An image of 4961 x
    // 7016 needs (4961 + 7) / 8 = 621 bytes a row, 4356936 in all.
    const uint64_t planeBytes = (uint64_t{header.xd} + 7) / 8 * header.yd;
    if (planeBytes > kMaxPlaneBytes) {
        error = "JBIG image of " + std::to_string(header.xd) + " x " + std::to_string(header.yd) +
                " is too large to decode";
        errorAt = 4;
        return false;
    }

    // jbg_dec_in takes a non-const pointer; hand it a copy rather than cast the input.
    std::vector<uint8_t> copy(bie.begin(), bie.end());
    DecoderState dec;
    size_t used = 0;
    const int rc = jbg_dec_in(&dec.state, copy.data(), copy.size(), &used);
    // The library wants more data although it got everything, so the image is cut short. Tested
    // first, or the general branch below would report it.
    if (rc == JBG_EAGAIN) {
        error = "JBIG image ends before its last stripe";
        errorAt = bie.size();
        return false;
    }
    if (rc != JBG_EOK) {
        error = std::string("JBIG decoder: ") + jbg_strerror(rc);
        errorAt = used;
        return false;
    }
    // With 1000 bytes given and used = 990, the message counts 10 bytes and errorAt is 990.
    if (used != bie.size()) {
        error = std::to_string(bie.size() - used) + " bytes after the end of the JBIG image";
        errorAt = used;
        return false;
    }
    // Only plane 0 is copied below, so any other count is refused; offset 2 is P in the header.
    if (jbg_dec_getplanes(&dec.state) != 1) {
        error = "JBIG image has " + std::to_string(jbg_dec_getplanes(&dec.state)) + " planes";
        errorAt = 2;
        return false;
    }
    picture.width = static_cast<uint32_t>(jbg_dec_getwidth(&dec.state));
    picture.height = static_cast<uint32_t>(jbg_dec_getheight(&dec.state));
    const unsigned char* plane = jbg_dec_getimage(&dec.state, 0);
    const size_t size = jbg_dec_getsize(&dec.state);
    if (plane == nullptr) {
        error = "JBIG decoder returned no image";
        errorAt = used;
        return false;
    }
    // The plane belongs to dec and is freed on return, so the rows are copied out, replacing any
    // earlier content.
    picture.rows.assign(plane, plane + size);
    return true;
}

}  // namespace vdecode::detail
