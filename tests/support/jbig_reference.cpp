#include "tests/support/jbig_reference.h"

#include <algorithm>
#include <cstdio>

#include "imaging/jbig1_encoder.h"
#include "imaging/jbigkit_encoder.h"

namespace vtest {

std::vector<uint8_t> JbigKitImage(const JbigBitmap& bitmap, const JbigParams& params) {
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
    UsePortableJbigKernel(false);
    return report;
}

}  // namespace vtest
