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

void SetImageDataChecksum(PrinterStream& s, const uint8_t* image, size_t length) {
    uint8_t sum = 0;
    for (size_t i = 0; i < length; ++i) sum = static_cast<uint8_t>(sum + image[i]);
    s.imageDataChecksum = static_cast<uint8_t>(sum + kUelCmdCSum);
}

int SendRasterImage(PrinterStream& s, const PageData& d) {
    std::array<uint8_t, 18> cmd{};
    cmd[3] = d.imageFormat;
    cmd[4] = d.imageFlags1 | d.imageFlags2 | d.imageFlags3;
    PutLe16(&cmd[5], d.lineBits);
    PutLe16(&cmd[7], d.lineCount);
    PutLe16(&cmd[9], d.imageWidth);
    PutLe16(&cmd[11], static_cast<uint32_t>(d.stripeLines));
    PutLe32(&cmd[13], d.dataSize);
    FrameCommand(cmd, 0x0C);
    if (s.channel.SendDataToFile(cmd.data(), cmd.size(), 1)) return 1;
    RecordFailure(s.channel, kOp, "send cmdRasterImage Fail .  \n");
    return 0;
}

int SendCompressed(PrinterStream& s, const uint8_t* data, size_t length) {
    if (s.channel.SendDataToFile(data, static_cast<int32_t>(length), 1)) return 1;
    RecordFailure(s.channel, kOp, "Send compressed data and cmd fail.  \n");
    return 0;
}

int SendPageC(PrinterStream& s, PageData& d, const std::vector<uint8_t>& out) {
    if (!SendRasterImage(s, d)) return 0;
    return SendCompressed(s, out.data(), out.size());
}

int SendPageZ(PrinterStream& s, PageData& d, const std::vector<uint8_t>& out) {
    d.dataSize = 0;
    // Coverage in thousands of dots, in bit groups 0-5, 6-11 and 12-15.
    std::array<uint8_t, 7> coverage{};
    coverage[3] = static_cast<uint8_t>((s.DotCount / 1000) & 0x3F);
    coverage[4] = static_cast<uint8_t>((s.DotCount / 64000) & 0x3F);
    coverage[5] = static_cast<uint8_t>((s.DotCount / 4096000) & 0x0F);
    FrameCommand(coverage, 0x19);
    if (!SendOrRecord(s.channel, kOp, "cmdCoverage", coverage, 1)) return 0;
    s.channel.Insert00();
    if (!SendRasterImage(s, d)) return 0;
    return SendCompressed(s, out.data(), out.size());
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

int SendPageDataM(PrinterStream& s, const JbigParams& p, std::span<const uint8_t> out) {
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
    if (!SendOrRecord(s.channel, kOp, "JBIG_PARAM_CMD", param, 1)) return 0;

    for (size_t offset = 0; offset < out.size(); offset += kSliceBytes) {
        size_t slice = std::min<size_t>(kSliceBytes, out.size() - offset);
        auto chunk = StreamChunk(static_cast<uint32_t>(slice + 16), 5, 0);
        if (!SendOrRecord(s.channel, kOp, "JBIG_DATA_CMD", chunk, 1)) return 0;
        if (!SendCompressed(s, out.data() + offset, slice)) return 0;
    }
    return SendOrRecord(s.channel, kOp, "JBIG_END_CMD", StreamChunk(16, 6, 0), 1);
}

namespace {

unsigned UsableCpus() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
    return std::max(1u, std::thread::hardware_concurrency());
}

// The signals a job handles or may be sent; workers block them so that they reach the thread
// that runs the job (the CUPS filter's SIGTERM flag and keep-alive timer). Faults such as
// SIGSEGV stay deliverable to the thread that causes them.
sigset_t AsynchronousSignals() {
    sigset_t set;
    sigemptyset(&set);
    for (int signal : {SIGTERM, SIGALRM, SIGINT, SIGHUP, SIGPIPE}) sigaddset(&set, signal);
    return set;
}

// Started workers, joined on every way out; the caller's signal mask is back in place as soon
// as the workers are started (or could not be).
class Workers {
  public:
    ~Workers() {
        RestoreMask();
        for (std::thread& t : threads_) t.join();
    }
    void Start(unsigned count, const std::function<void()>& work) {
        const sigset_t blocked = AsynchronousSignals();
        masked_ = pthread_sigmask(SIG_BLOCK, &blocked, &saved_) == 0;
        try {
            threads_.reserve(count);
            for (unsigned t = 0; t < count; ++t) threads_.emplace_back(work);
        } catch (...) {
            // Fewer threads than asked for (system_error, bad_alloc): the caller takes the rest.
        }
        RestoreMask();
    }

  private:
    void RestoreMask() {
        if (masked_) pthread_sigmask(SIG_SETMASK, &saved_, nullptr);
        masked_ = false;
    }
    std::vector<std::thread> threads_;
    sigset_t saved_{};
    bool masked_ = false;
};

// Encodes bands [0, count) with encode(i), on as many worker threads as the process may use
// (one per band at most); the calling thread works too.
void ForEachBand(int threads, uint32_t count, const std::function<void(uint32_t)>& encode) {
    unsigned workers = threads > 0 ? unsigned(threads) : UsableCpus();
    workers = std::min<unsigned>(workers, count);
    if (workers <= 1) {
        for (uint32_t i = 0; i < count; ++i) encode(i);
        return;
    }
    std::atomic<uint32_t> next{0};
    auto work = [&] {
        for (uint32_t i; (i = next.fetch_add(1)) < count;) encode(i);
    };
    Workers pool;
    pool.Start(workers - 1, work);
    work();
}

}  // namespace

uint64_t EncodePageBands(PrinterStream& s, PageData& data, JbigParams& params,
                         std::vector<uint8_t>& out, int32_t platform) {
    const size_t start = out.size();
    const size_t lineBytes = data.lineBits / 8;

    if (platform != PLATFORM_Z) {
        // The whole page is one image, encoded straight into the page output.
        if (EncodeJbigTo(data.pBitmap, params, out))
            SetImageDataChecksum(s, out.data() + start, out.size() - start);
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
    ForEachBand(s.bandEncoderThreads, bands, [&](uint32_t band) {
        const uint8_t* bandStart = data.pBitmap + size_t(band) * kBandLines * lineBytes;
        ok[band] = EncodeJbigTo(bandStart, bandParams[band], encoded[band]) ? 1 : 0;
        if (!ok[band]) encoded[band].clear();
    });

    // Each band is an image of its own behind its header, in band order.
    for (uint32_t band = 0; band < bands; ++band) {
        const std::vector<uint8_t>& image = encoded[band];
        if (ok[band]) SetImageDataChecksum(s, image.data(), image.size());
        auto header = BandHeader(bandParams[band], static_cast<uint32_t>(image.size()), band);
        out.insert(out.end(), header.begin(), header.end());
        out.insert(out.end(), image.begin(), image.end());
        std::vector<uint8_t>().swap(encoded[band]);
    }
    if (bands) params = bandParams[bands - 1];
    return out.size() - start;
}

int Prnt_SendPage(PrinterStream& s, PageData& data, int32_t platform) {
    if (platform != PLATFORM_C && platform != PLATFORM_Z && platform != PLATFORM_M) return 0;
    std::vector<uint8_t> out;
    JbigParams params = DialectParams(data, platform);
    try {
        data.dataSize = static_cast<uint32_t>(EncodePageBands(s, data, params, out, platform));
    } catch (const std::bad_alloc&) {
        RecordFailure(s.channel, kOp, "malloc Fail .  \n");
        return 0;
    }
    switch (platform) {
        case PLATFORM_C:
            return SendPageC(s, data, out);
        case PLATFORM_Z:
            return SendPageZ(s, data, out);
        default:
            return SendPageDataM(s, params, out);
    }
}
