/*
 * Checks JBIG encoding byte for byte against JBIG-KIT, in two directions. JbigDifference starts
 * from a bitmap and encodes it with both encoders, once for each kernel to be tried;
 * JbigKitWouldWrite starts from a finished image, decodes it with JBIG-KIT and encodes the result
 * again. Both get their reference bytes from JbigKitImage and their wording from Compare, and an
 * empty string means no difference.
 */
#include "tests/support/jbig_reference.h"

#include <algorithm>
#include <cstdio>

#include "imaging/jbig1_encoder.h"
#include "imaging/jbigkit_encoder.h"

extern "C" {
#include <jbig.h>
}

namespace vtest {

std::vector<uint8_t> JbigKitImage(const JbigBitmap& bitmap, const JbigParams& params) {
    // Bytes in a line, rounded up: a width of 20 gives 27 / 8 = 3.
    const size_t bpl = (params.xd + 7) / 8;
    JbigBitmap copy(bpl, 0);
    copy.insert(copy.end(), bitmap.begin(), bitmap.end());
    std::vector<uint8_t> bie;
    EncodeJbigKit(copy.data() + bpl, params, bie);
    return bie;
}

namespace {

std::string Hex(const std::vector<uint8_t>& b, size_t from, size_t to) {
    std::string s;
    char buf[4];
    for (size_t i = from; i < std::min(to, b.size()); ++i) {
        std::snprintf(buf, sizeof buf, "%02X ", b[i]);
        s += buf;
    }
    return s;
}

std::string Compare(const char* kernel, const std::vector<uint8_t>& ours,
                    const std::vector<uint8_t>& ref) {
    if (ours == ref) return "";
    size_t at = 0;
    while (at < ours.size() && at < ref.size() && ours[at] == ref[at]) ++at;
    // Shows up to 8 bytes before the difference and 8 from it on: at 20 the range is 12 to 27, at
    // 3 it starts at 0. When one image is the beginning of the other, the difference lies at the
    // shorter length.
    const size_t from = at >= 8 ? at - 8 : 0;
    return std::string(kernel) + " kernel: " + std::to_string(ours.size()) + " bytes against " +
           std::to_string(ref.size()) + ", first difference at " + std::to_string(at) + ": ours " +
           Hex(ours, from, at + 8) + "| JBIG-KIT " + Hex(ref, from, at + 8);
}

}  // namespace

std::string JbigDifference(const JbigBitmap& bitmap, const JbigParams& params) {
    const std::vector<uint8_t> ref = JbigKitImage(bitmap, params);
    std::string report;
    const bool both = FastPextKernel();
    for (int pass = 0; pass < (both ? 2 : 1); ++pass) {
        // With both kernels the first pass runs the fast one and the second the portable one;
        // otherwise the single pass is portable.
        const bool portable = !both || pass == 1;
        UsePortableJbigKernel(portable);
        const JbigBitmap before = bitmap;
        std::vector<uint8_t> ours;
        const int ok = EncodeJbig1(bitmap.data(), params, ours);
        if (!ok) {
            report += std::string(JbigKernelName()) + " kernel: the header was refused; ";
        } else {
            const std::string d = Compare(JbigKernelName(), ours, ref);
            if (!d.empty()) report += d + "; ";
        }
        if (bitmap != before) report += "the bitmap was changed; ";
    }
    // The kernel choice outlasts this call, so it is set back to false for later encodes.
    UsePortableJbigKernel(false);
    return report;
}

std::string JbigKitWouldWrite(std::span<const uint8_t> bie) {
    if (bie.size() < 20) return "an image of " + std::to_string(bie.size()) + " bytes";
    // Header numbers are big-endian: 00 00 12 C0 reads as 4800.
    auto be32 = [&](size_t at) {
        return uint32_t(bie[at]) << 24 | uint32_t(bie[at + 1]) << 16 | uint32_t(bie[at + 2]) << 8 |
               bie[at + 3];
    };
    JbigParams p;
    p.dl = bie[0];
    p.d = bie[1];
    p.p = bie[2];
    p.xd = be32(4);
    p.yd = be32(8);
    p.l0 = be32(12);
    p.mx = bie[16];
    p.order = bie[18];
    p.options = bie[19];
    if (p.p != 1 || p.d != 0) return "an image of " + std::to_string(p.p) + " planes";
    jbg_dec_state dec;
    jbg_dec_init(&dec);
    jbg_dec_maxsize(&dec, p.xd, p.yd);
    // jbg_dec_in takes a pointer to writable bytes, so it gets a copy of the const input.
    std::vector<uint8_t> copy(bie.begin(), bie.end());
    size_t used = 0;
    const int rc = jbg_dec_in(&dec, copy.data(), copy.size(), &used);
    std::string why;
    if (rc != JBG_EOK) {
        why = std::string("JBIG-KIT cannot decode it: ") + jbg_strerror(rc);
    } else {
        // The decoder owns the image memory, so the pixels are copied out before jbg_dec_free.
        const JbigBitmap bitmap(jbg_dec_getimage(&dec, 0),
                                jbg_dec_getimage(&dec, 0) + jbg_dec_getsize(&dec));
        const std::vector<uint8_t> ref = JbigKitImage(bitmap, p);
        // Compares the whole input, so extra bytes behind the image count as a difference too.
        if (ref != copy) why = Compare("filter", copy, ref);
    }
    jbg_dec_free(&dec);
    return why;
}

}  // namespace vtest
