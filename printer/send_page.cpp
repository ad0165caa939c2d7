// The page image: the halftoned bitmap JBIG-compressed in memory, then framed for the
// dialect (one image on PLATFORM_C, 256-line bands on PLATFORM_Z, 64 KiB chunks on
// PLATFORM_M).

#include <algorithm>
#include <functional>
#include <mutex>
#include <new>

#include "imaging/halftone.h"
#include "output/channel.h"
#include "printer/band_workers.h"
#include "printer/framing.h"
#include "printer/stream.h"

namespace {

// Prnt_SendPage encodes and sends in one call, while a caller that ran a PageEncoder itself hands
// it to SendEncodedPage. On both routes the units must all have gone through EncodeUnit and Finish
// must have joined them before the first byte is sent. The encoder keeps its state to itself and
// never touches the stream: its checksum is copied there by SendEncodedPage or EncodePageBands,
// for the page end to use. A send that fails ends the page at once, with the reason put in
// ErrorText.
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
// The nine bytes add up to 670 (0x29E), of which the low 8 bits stay. A change to kUelCmdC stops
// the build here rather than altering the checksum unnoticed.
static_assert(kUelCmdCSum == 0x9E);

// PLATFORM_Z gets no yd here, because the PageEncoder constructor sets yd and l0 for each band.
// PLATFORM_C alone takes l0 from the page data.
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

bool SendRasterImage(PrinterStream& s, const PageData& d) {
    std::array<uint8_t, 18> cmd{};
    cmd[3] = d.imageFormat;
    cmd[4] = d.imageFlags1 | d.imageFlags2 | d.imageFlags3;
    PutLe16(&cmd[5], d.lineBits);
    PutLe16(&cmd[7], d.lineCount);
    PutLe16(&cmd[9], d.imageWidth);
    // The field has 16 bits, so only the low half of stripeLines is sent.
    PutLe16(&cmd[11], static_cast<uint32_t>(d.stripeLines));
    PutLe32(&cmd[13], d.dataSize);
    FrameCommand(cmd, 0x0C);
    if (s.channel.SendDataToFile(cmd.data(), cmd.size(), true)) return true;
    RecordFailure(s.channel, kOp, "send cmdRasterImage Fail .  \n");
    return false;
}

bool SendCompressed(PrinterStream& s, const uint8_t* data, size_t length) {
    if (s.channel.SendDataToFile(data, static_cast<int32_t>(length), true)) return true;
    RecordFailure(s.channel, kOp, "Send compressed data and cmd fail.  \n");
    return false;
}

bool SendPageC(PrinterStream& s, PageData& d, const std::vector<uint8_t>& out) {
    if (!SendRasterImage(s, d)) return false;
    return SendCompressed(s, out.data(), out.size());
}

bool SendPageZ(PrinterStream& s, PageData& d, const std::vector<uint8_t>& out) {
    // The raster command carries size 0 here, since each band header gives its own length. As d is
    // the caller's record, the size set by SendEncodedPage is lost there too.
    d.dataSize = 0;
    // Coverage in thousands of dots, in bit groups 0-5, 6-11 and 12-15.
    std::array<uint8_t, 7> coverage{};
    // 5,000,000 dots are 5000 thousands, or 1 * 4096 + 14 * 64 + 8, so the bytes are 8, 14 and 1.
    // From 65,536,000 dots on, the value starts again at 0.
    coverage[3] = static_cast<uint8_t>((s.DotCount / 1000) & 0x3F);
    coverage[4] = static_cast<uint8_t>((s.DotCount / 64000) & 0x3F);
    coverage[5] = static_cast<uint8_t>((s.DotCount / 4096000) & 0x0F);
    FrameCommand(coverage, 0x19);
    if (!SendOrRecord(s.channel, kOp, "cmdCoverage", coverage, true)) return false;
    s.channel.Insert00();
    if (!SendRasterImage(s, d)) return false;
    return SendCompressed(s, out.data(), out.size());
}

// Every unit of the page: PLATFORM_Z's bands side by side, the pieces of the one image of the
// other dialects on the calling thread.
void EncodeEveryUnit(PrinterStream& s, PageEncoder& encoder, int32_t platform) {
    // One thread gives the pieces of a single image in order, so none has to wait. More threads
    // would gain nothing there, as only one can code at a time.
    ForEachBand(platform == PLATFORM_Z ? s.bandEncoderThreads : 1, encoder.Units(),
                [&](uint32_t unit) { encoder.EncodeUnit(unit); });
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
    // The index is stored low byte first in 24 bits. A 16-bit line count gives at most 256 bands,
    // so the upper two bytes stay 0.
    h[36] = static_cast<uint8_t>(bandIndex);
    h[37] = static_cast<uint8_t>(bandIndex >> 8);
    h[38] = static_cast<uint8_t>(bandIndex >> 16);
    h[39] = 3;
    FrameCommand(h, 0x1A);
    return h;
}

bool SendPageDataM(PrinterStream& s, const JbigParams& p, std::span<const uint8_t> out) {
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
    if (!SendOrRecord(s.channel, kOp, "JBIG_PARAM_CMD", param, true)) return false;

    // 150000 bytes go out as slices of 65536, 65536 and 18928, with chunk sizes 16 higher for the
    // header. An empty page sends no data chunk, just the parameters and the end chunk.
    for (size_t offset = 0; offset < out.size(); offset += kSliceBytes) {
        size_t slice = std::min<size_t>(kSliceBytes, out.size() - offset);
        auto chunk = StreamChunk(static_cast<uint32_t>(slice + 16), 5, 0);
        if (!SendOrRecord(s.channel, kOp, "JBIG_DATA_CMD", chunk, true)) return false;
        if (!SendCompressed(s, out.data() + offset, slice)) return false;
    }
    return SendOrRecord(s.channel, kOp, "JBIG_END_CMD", StreamChunk(16, 6, 0), true);
}

PageEncoder::PageEncoder(const PageData& data, int32_t platform)
    : data_(data), platform_(platform), params_(DialectParams(data, platform)) {
    const uint32_t lines = data.lineCount;
    units_ = lines / kBandLines + (lines % kBandLines ? 1 : 0);
    if (platform != PLATFORM_Z) {
        // One image, coded in pieces of its lines in order.
        images_.resize(1);
        ok_.assign(1, 0);
        unitParams_.assign(1, params_);
        // Begin is not called for a page without lines; pieceFailed_ then makes EncodePiece leave
        // the image empty.
        if (units_ == 0 || !image_.Begin(data.pBitmap, params_)) pieceFailed_ = true;
        if (units_ == 0) units_ = 1;  // a page without lines still has its one (empty) unit
        given_.assign(units_, 0);
        unitsLeft_ = 1;
        return;
    }
    images_.resize(units_);
    // The vectors get their full size before any unit is coded, and ok_ holds chars rather than
    // packed bits, so threads on different bands write to separate memory without a lock.
    ok_.assign(units_, 0);
    unitParams_.assign(units_, params_);
    for (uint32_t band = 0; band < units_; ++band) {
        // The last band may be short: 7016 lines make 27 bands of 256 and one of 104.
        const uint32_t bandLines = std::min(kBandLines, data.lineCount - band * kBandLines);
        unitParams_[band].yd = bandLines;
        unitParams_[band].l0 = bandLines;
    }
    unitsLeft_ = units_;
}

uint32_t PageEncoder::UnitsWithin(uint32_t lines) const {
    // The last unit may be partial, so it counts only once the whole page is there: of 1000 lines,
    // 999 give 3 units and 1000 give 4.
    if (lines >= data_.lineCount) return units_;
    return lines / kBandLines;
}

bool PageEncoder::EncodeUnit(uint32_t unit) {
    if (platform_ != PLATFORM_Z) return EncodePiece(unit);
    const size_t lineBytes = data_.lineBits / 8;
    const uint8_t* start = data_.pBitmap + size_t(unit) * kBandLines * lineBytes;
    ok_[unit] = EncodeJbigTo(start, unitParams_[unit], images_[unit]) ? 1 : 0;
    // Swapping with an empty vector also frees the memory. The failed band keeps its place in the
    // page, with a header that gives length 0.
    if (!ok_[unit]) std::vector<uint8_t>().swap(images_[unit]);
    // fetch_sub returns the count before the subtraction, so exactly one call sees 1, provided
    // each unit is given once.
    return unitsLeft_.fetch_sub(1) == 1;
}

// The pieces of the one image are coded in order, whichever thread gives them: a piece given
// while another thread codes is left to that thread, which codes every piece given up to then
// before it stops. The thread that codes the last lines closes the image.
bool PageEncoder::EncodePiece(uint32_t unit) {
    std::unique_lock<std::mutex> lock(mutex_);
    given_[unit] = 1;
    while (givenInOrder_ < units_ && given_[givenInOrder_]) ++givenInOrder_;
    // The thread that is coding looks at givenInOrder_ again before it stops, so it will find this
    // piece.
    if (coding_ || closed_) return false;
    coding_ = true;
    for (;;) {
        const bool all = givenInOrder_ == units_;
        // Short of the last piece, the lines given end inside the page.
        const uint32_t target = all ? data_.lineCount : givenInOrder_ * kBandLines;
        // With 700 lines, piece 1 given first leaves the target at 0 and stops here; piece 0 then
        // raises it to 512 and codes both. The last piece must pass even when the target has not
        // moved, or a page without lines would never be closed.
        if (!all && target == linesCoded_) break;
        // Coding runs without the lock so that other threads can hand in pieces meanwhile; coding_
        // keeps them away from image_.
        lock.unlock();
        if (all) {
            ok_[0] = !pieceFailed_ && image_.Finish(images_[0]) ? 1 : 0;
            if (!ok_[0]) std::vector<uint8_t>().swap(images_[0]);
        } else {
            image_.CodeLines(target);
        }
        lock.lock();
        linesCoded_ = target;
        if (all) {
            closed_ = true;
            coding_ = false;
            return true;
        }
    }
    // The lock is held from the check that found nothing new up to here. Releasing it in between
    // could strand a piece whose thread still saw coding_ set.
    coding_ = false;
    return false;
}

bool PageEncoder::Finish() {
    try {
        if (platform_ != PLATFORM_Z) {
            // The whole page is one image.
            bytes_.swap(images_[0]);
            if (ok_[0]) SetChecksum(bytes_.data(), bytes_.size());
            return true;
        }
        // Each band is an image of its own behind its header, in band order.
        for (uint32_t band = 0; band < units_; ++band) {
            const std::vector<uint8_t>& image = images_[band];
            // Each good band overwrites the checksum, so the last one coded successfully counts.
            if (ok_[band]) SetChecksum(image.data(), image.size());
            auto header = BandHeader(unitParams_[band], static_cast<uint32_t>(image.size()), band);
            bytes_.insert(bytes_.end(), header.begin(), header.end());
            bytes_.insert(bytes_.end(), image.begin(), image.end());
            // Each band is freed once copied, so the page is not held twice in full.
            std::vector<uint8_t>().swap(images_[band]);
        }
        if (units_) params_ = unitParams_[units_ - 1];
        return true;
    } catch (const std::bad_alloc&) {
        outOfMemory_ = true;
        return false;
    }
}

void PageEncoder::SetChecksum(const uint8_t* image, size_t length) {
    uint8_t sum = 0;
    for (size_t i = 0; i < length; ++i) sum = static_cast<uint8_t>(sum + image[i]);
    checksum_ = static_cast<uint8_t>(sum + kUelCmdCSum);
    // Zero is a valid checksum, so a flag tells whether one was computed. Without it the stream
    // keeps its earlier value.
    checksumSet_ = true;
}

uint64_t EncodePageBands(PrinterStream& s, PageData& data, JbigParams& params,
                         std::vector<uint8_t>& out, int32_t platform) {
    PageEncoder encoder(data, platform);
    EncodeEveryUnit(s, encoder, platform);
    // The return value is a byte count and cannot report a failure, so lack of memory is thrown.
    if (!encoder.Finish()) throw std::bad_alloc();
    if (encoder.checksumSet()) s.imageDataChecksum = encoder.checksum();
    params = encoder.params();
    out.insert(out.end(), encoder.bytes().begin(), encoder.bytes().end());
    return encoder.bytes().size();
}

bool SendEncodedPage(PrinterStream& s, PageData& data, PageEncoder& encoded, int32_t platform) {
    // The platform must be the one the encoder was built with, since its bytes are already laid
    // out for that dialect.
    if (platform != PLATFORM_C && platform != PLATFORM_Z && platform != PLATFORM_M) return false;
    if (encoded.outOfMemory()) {
        RecordFailure(s.channel, kOp, "malloc Fail .  \n");
        return false;
    }
    if (encoded.checksumSet()) s.imageDataChecksum = encoded.checksum();
    const std::vector<uint8_t>& out = encoded.bytes();
    data.dataSize = static_cast<uint32_t>(out.size());
    switch (platform) {
        case PLATFORM_C:
            return SendPageC(s, data, out);
        case PLATFORM_Z:
            return SendPageZ(s, data, out);
        default:
            return SendPageDataM(s, encoded.params(), out);
    }
}

bool Prnt_SendPage(PrinterStream& s, PageData& data, int32_t platform) {
    if (platform != PLATFORM_C && platform != PLATFORM_Z && platform != PLATFORM_M) return false;
    try {
        PageEncoder encoder(data, platform);
        EncodeEveryUnit(s, encoder, platform);
        // The result can be ignored: SendEncodedPage checks outOfMemory() and records the failure.
        encoder.Finish();
        return SendEncodedPage(s, data, encoder, platform);
    } catch (const std::bad_alloc&) {
        RecordFailure(s.channel, kOp, "malloc Fail .  \n");
        return false;
    }
}
