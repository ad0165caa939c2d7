// The page image: the halftoned bitmap JBIG-compressed in memory, then framed for the
// dialect (one image on PLATFORM_C, 256-line bands on PLATFORM_Z, 64 KiB chunks on
// PLATFORM_M).
#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <functional>
#include <new>
#include <system_error>
#include <thread>

#include "imaging/halftone.h"
#include "output/channel.h"
#include "printer/framing.h"
#include "printer/stream.h"

uint32_t imageDataChecksum = 0;

namespace {

constexpr const char* kOp = "Prnt_SendPage";
constexpr uint32_t kBandLines = 256;
constexpr uint32_t kSliceBytes = 65536;
// Sum of the nine bytes of UEL_CMD_C, which PLATFORM_C sends right after the page data; the
// printer's image checksum covers them.
constexpr uint8_t kUelCmdCSum = [] {
    uint8_t sum = 0;
    for (uint8_t b : kUelCmdC) sum = uint8_t(sum + b);
    return sum;
}();
static_assert(kUelCmdCSum == 0x9E);

JbigParams DialectParams(const PageData& data, int32_t platform) {
    JbigParams p;
    p.p = 1;
    p.xd = data.lineBits;
    switch (platform) {
        case PLATFORM_C:
            p.dl = 0;
            p.yd = data.lineCount;
            p.l0 = data.stripeLines;
            p.mx = 8;
            p.order = 0;
            p.options = 0x08;
            break;
        case PLATFORM_Z:
            p.dl = 255;
            p.l0 = kBandLines;
            p.order = 3;
            p.options = 0x58;
            break;
        default:
            p.dl = 0;
            p.yd = data.lineCount;
            p.l0 = 256;
            p.order = 3;
            p.options = 0x5C;
            break;
    }
    return p;
}

void SetImageDataChecksum(const uint8_t* image, size_t length) {
    uint8_t sum = 0;
    for (size_t i = 0; i < length; ++i) sum = static_cast<uint8_t>(sum + image[i]);
    imageDataChecksum = static_cast<uint8_t>(sum + kUelCmdCSum);
}

int SendRasterImage(const PageData& d) {
    std::array<uint8_t, 18> cmd{};
    cmd[3] = d.imageFormat;
    cmd[4] = d.imageFlags1 | d.imageFlags2 | d.imageFlags3;
    PutLe16(&cmd[5], d.lineBits);
    PutLe16(&cmd[7], d.lineCount);
    PutLe16(&cmd[9], d.imageWidth);
    PutLe16(&cmd[11], static_cast<uint32_t>(d.stripeLines));
    PutLe32(&cmd[13], d.dataSize);
    FrameCommand(cmd, 0x0C);
    if (SendDataToFile(cmd.data(), cmd.size(), 1)) return 1;
    RecordFailure(kOp, "send cmdRasterImage Fail .  \n");
    return 0;
}

int SendCompressed(const uint8_t* data, size_t length) {
    if (SendDataToFile(data, static_cast<int32_t>(length), 1)) return 1;
    RecordFailure(kOp, "Send compressed data and cmd fail.  \n");
    return 0;
}

int SendPageC(PageData& d, const std::vector<uint8_t>& out) {
    if (!SendRasterImage(d)) return 0;
    return SendCompressed(out.data(), out.size());
}

int SendPageZ(PageData& d, const std::vector<uint8_t>& out) {
    d.dataSize = 0;
    // Coverage in thousands of dots, in bit groups 0-5, 6-11 and 12-15.
    std::array<uint8_t, 7> coverage{};
    coverage[3] = static_cast<uint8_t>((DotCount / 1000) & 0x3F);
    coverage[4] = static_cast<uint8_t>((DotCount / 64000) & 0x3F);
    coverage[5] = static_cast<uint8_t>((DotCount / 4096000) & 0x0F);
    FrameCommand(coverage, 0x19);
    if (!SendOrRecord(kOp, "cmdCoverage", coverage, 1)) return 0;
    Insert00();
    if (!SendRasterImage(d)) return 0;
    return SendCompressed(out.data(), out.size());
}

}  // namespace

std::array<uint8_t, 48> BandHeader(const JbigParams& p, uint32_t jbigLength, uint32_t bandIndex) {
    std::array<uint8_t, 48> h{};
    h[5] = p.p;
    PutLe32(&h[7], static_cast<uint32_t>(p.xd));
    PutLe32(&h[11], static_cast<uint32_t>(p.l0));
    PutLe32(&h[15], static_cast<uint32_t>(p.yd));
    h[19] = p.mx;
    h[20] = p.my;
    h[21] = p.order;
    h[22] = p.options;
    PutLe32(&h[23], jbigLength);
    PutLe32(&h[27], jbigLength);
    h[36] = static_cast<uint8_t>(bandIndex);
    h[37] = static_cast<uint8_t>(bandIndex >> 8);
    h[38] = static_cast<uint8_t>(bandIndex >> 16);
    h[39] = 3;
    FrameCommand(h, 0x1A);
    return h;
}

int SendPageDataM(const JbigParams& p, std::span<const uint8_t> out) {
    std::array<uint8_t, 36> param{};
    auto header = StreamChunk(36, 4, 0);
    std::copy(header.begin(), header.end(), param.begin());
    param[16] = p.dl;
    param[17] = p.d;
    param[18] = p.p;
    param[19] = 0;
    PutBe32(&param[20], static_cast<uint32_t>(p.xd));
    PutBe32(&param[24], static_cast<uint32_t>(p.yd));
    PutBe32(&param[28], static_cast<uint32_t>(p.l0));
    param[32] = p.mx;
    param[33] = p.my;
    param[34] = p.order;
    param[35] = p.options;
    if (!SendOrRecord(kOp, "JBIG_PARAM_CMD", param, 1)) return 0;

    for (size_t offset = 0; offset < out.size(); offset += kSliceBytes) {
        size_t slice = std::min<size_t>(kSliceBytes, out.size() - offset);
        auto chunk = StreamChunk(static_cast<uint32_t>(slice + 16), 5, 0);
        if (!SendOrRecord(kOp, "JBIG_DATA_CMD", chunk, 1)) return 0;
        if (!SendCompressed(out.data() + offset, slice)) return 0;
    }
    return SendOrRecord(kOp, "JBIG_END_CMD", StreamChunk(16, 6, 0), 1);
}

namespace {

int bandEncoderThreads = 0;

unsigned UsableCpus() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
    return std::max(1u, std::thread::hardware_concurrency());
}

// Encodes bands [0, count) with encode(i), on as many worker threads as the process may use
// (one per band at most). The workers block every signal, so SIGTERM and the keep-alive's
// SIGALRM stay with the main thread.
void ForEachBand(uint32_t count, const std::function<void(uint32_t)>& encode) {
    unsigned workers = bandEncoderThreads > 0 ? unsigned(bandEncoderThreads) : UsableCpus();
    workers = std::min<unsigned>(workers, count);
    if (workers <= 1) {
        for (uint32_t i = 0; i < count; ++i) encode(i);
        return;
    }
    std::atomic<uint32_t> next{0};
    auto work = [&] {
        for (uint32_t i; (i = next.fetch_add(1)) < count;) encode(i);
    };
    sigset_t all, saved;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &saved);
    std::vector<std::thread> threads;
    try {
        for (unsigned t = 1; t < workers; ++t) threads.emplace_back(work);
    } catch (const std::system_error&) {
        // Fewer threads than asked for: the main thread takes the rest.
    }
    pthread_sigmask(SIG_SETMASK, &saved, nullptr);
    work();
    for (std::thread& t : threads) t.join();
}

}  // namespace

void SetBandEncoderThreads(int threads) {
    bandEncoderThreads = threads;
}

uint64_t EncodePageBands(PageData& data, JbigParams& params, std::vector<uint8_t>& out,
                         int32_t platform) {
    const size_t start = out.size();
    const size_t lineBytes = data.lineBits / 8;

    if (platform != PLATFORM_Z) {
        // The whole page is one image, encoded straight into the page output.
        if (EncodeJbigTo(data.pBitmap, params, out))
            SetImageDataChecksum(out.data() + start, out.size() - start);
        else
            out.resize(start);
        return out.size() - start;
    }

    const uint32_t lines = data.lineCount;
    const uint32_t bands = lines / kBandLines + (lines % kBandLines ? 1 : 0);
    std::vector<std::vector<uint8_t>> encoded(bands);
    std::vector<JbigParams> bandParams(bands, params);
    std::vector<char> ok(bands, 0);
    for (uint32_t band = 0; band < bands; ++band) {
        const uint32_t bandLines = std::min(kBandLines, lines - band * kBandLines);
        bandParams[band].yd = bandLines;
        bandParams[band].l0 = bandLines;
    }
    ForEachBand(bands, [&](uint32_t band) {
        const uint8_t* bandStart = data.pBitmap + size_t(band) * kBandLines * lineBytes;
        ok[band] = EncodeJbigTo(bandStart, bandParams[band], encoded[band]) ? 1 : 0;
        if (!ok[band]) encoded[band].clear();
    });

    // Each band is an image of its own behind its header, in band order.
    for (uint32_t band = 0; band < bands; ++band) {
        const std::vector<uint8_t>& image = encoded[band];
        if (ok[band]) SetImageDataChecksum(image.data(), image.size());
        auto header = BandHeader(bandParams[band], static_cast<uint32_t>(image.size()), band);
        out.insert(out.end(), header.begin(), header.end());
        out.insert(out.end(), image.begin(), image.end());
        std::vector<uint8_t>().swap(encoded[band]);
    }
    if (bands) params = bandParams[bands - 1];
    return out.size() - start;
}

int Prnt_SendPage(PageData& data, int32_t platform) {
    if (platform != PLATFORM_C && platform != PLATFORM_Z && platform != PLATFORM_M) return 0;
    std::vector<uint8_t> out;
    JbigParams params = DialectParams(data, platform);
    try {
        data.dataSize = static_cast<uint32_t>(EncodePageBands(data, params, out, platform));
    } catch (const std::bad_alloc&) {
        RecordFailure(kOp, "malloc Fail .  \n");
        return 0;
    }
    switch (platform) {
        case PLATFORM_C:
            return SendPageC(data, out);
        case PLATFORM_Z:
            return SendPageZ(data, out);
        default:
            return SendPageDataM(params, out);
    }
}
