// Our JBIG encoder beside JBIG-KIT's on the 1-bit pages of real jobs: reads a PBM page (as
// velquin-decode --pbm writes it) and encodes it with a dialect's header (PLATFORM_Z: its
// 256-line bands) by each encoder, the best of RUNS times. Prints one line per encoder with
// the milliseconds and the ratio to JBIG-KIT, and checks that the bytes are the same.
//   jbig_encoder_bench PAGE.pbm C|Z|M [RUNS]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "imaging/jbig1_encoder.h"
#include "imaging/jbigkit_encoder.h"

namespace {

struct Pbm {
    uint32_t width = 0, height = 0;
    std::vector<uint8_t> bits;
};

bool ReadPbm(const char* path, Pbm& pbm) {
    std::ifstream in(path, std::ios::binary);
    std::string magic;
    in >> magic >> pbm.width >> pbm.height;
    in.get();
    if (!in || magic != "P4" || pbm.width == 0 || pbm.height == 0) return false;
    pbm.bits.resize(size_t(pbm.width + 7) / 8 * pbm.height);
    in.read(reinterpret_cast<char*>(pbm.bits.data()), std::streamsize(pbm.bits.size()));
    return bool(in);
}

using Encoder = int (*)(const uint8_t*, const JbigParams&, std::vector<uint8_t>&);

// The page's images with the dialect's header, as the page-data stage makes them.
std::vector<uint8_t> EncodePage(Encoder encode, const Pbm& page, char dialect) {
    JbigParams p;
    p.xd = page.width;
    p.l0 = dialect == 'C' ? 768 : 256;
    p.mx = dialect == 'C' ? 8 : 0;
    p.order = dialect == 'C' ? 0 : 3;
    p.options = dialect == 'C' ? 0x08 : dialect == 'Z' ? 0x58 : 0x5C;
    const uint32_t unit = dialect == 'Z' ? 256 : page.height;
    const size_t bpl = (page.width + 7) / 8;
    std::vector<uint8_t> out;
    for (uint32_t y = 0; y < page.height; y += unit) {
        JbigParams band = p;
        band.yd = std::min(unit, page.height - y);
        if (dialect == 'Z') band.l0 = band.yd;
        encode(page.bits.data() + y * bpl, band, out);
    }
    return out;
}

double BestMs(Encoder encode, const Pbm& page, char dialect, int runs, std::vector<uint8_t>& out) {
    double best = 1e30;
    for (int r = 0; r < runs; ++r) {
        const auto t0 = std::chrono::steady_clock::now();
        out = EncodePage(encode, page, dialect);
        const auto t1 = std::chrono::steady_clock::now();
        best = std::min(best, std::chrono::duration<double, std::milli>(t1 - t0).count());
    }
    return best;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3 || (argv[2][0] != 'C' && argv[2][0] != 'Z' && argv[2][0] != 'M')) {
        std::fprintf(stderr, "usage: jbig_encoder_bench PAGE.pbm C|Z|M [RUNS]\n");
        return 2;
    }
    Pbm page;
    if (!ReadPbm(argv[1], page)) {
        std::fprintf(stderr, "jbig_encoder_bench: %s is not a binary PBM\n", argv[1]);
        return 2;
    }
    const char dialect = argv[2][0];
    const int runs = argc > 3 ? std::max(1, std::atoi(argv[3])) : 5;
    std::vector<uint8_t> reference, ours;
    const double kit = BestMs(EncodeJbigKit, page, dialect, runs, reference);
    std::printf("JBIG-KIT        %8.1f ms  1.00  %zu bytes\n", kit, reference.size());
    int status = 0;
    for (int portable = FastPextKernel() ? 0 : 1; portable < 2; ++portable) {
        UsePortableJbigKernel(portable != 0);
        const double ms = BestMs(EncodeJbig1, page, dialect, runs, ours);
        std::printf("ours, %-8s  %8.1f ms  %.2f  %s\n", JbigKernelName(), ms, ms / kit,
                    ours == reference ? "same bytes" : "DIFFERENT BYTES");
        if (ours != reference) status = 1;
    }
    return status;
}
