// Compresses a bi-level bitmap (a page or a band) into one JBIG1 image (BIE, ITU-T T.82)
// in memory: with our own encoder (jbig1_encoder.h), or with JBIG-KIT in a build made with
// -DVELQUIN_JBIG=jbigkit. Both write the same bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

// The fields of the JBIG header (BIH), in its order.
struct JbigParams {
    uint8_t dl = 0;  // lowest resolution layer to send
    uint8_t d = 0;   // differential layers (the encoder always uses 0)
    uint8_t p = 1;   // bit planes
    uint8_t reserved = 0;
    uint64_t xd = 0;  // width in pixels
    uint64_t yd = 0;  // height in lines
    uint64_t l0 = 0;  // lines per stripe
    uint8_t mx = 0;   // largest horizontal offset of the adaptive template pixel
    uint8_t my = 0;   // not passed on: 0 is always used
    uint8_t order = 0;
    uint8_t options = 0;
};

// Encodes yd lines of xd / 8 bytes into one image appended to out (the buffer grows as the
// image needs, so a band whose image is larger than expected is never cut). Returns 1 after
// the band was encoded, 0 when memory ran out (out then holds a partial image). It touches
// no shared state, so bands and pages can be encoded on several threads at once.
int EncodeJbigTo(const uint8_t* bitmap, const JbigParams& params, std::vector<uint8_t>& out);

// One image coded a few lines at a time while the bitmap below them is still being made:
// Begin, CodeLines(n) as the first n lines become ready (only those are read), then Finish,
// which codes the rest and appends the image. The bytes are EncodeJbigTo's. With JBIG-KIT the
// whole image is coded by Finish. One thread at a time; the caller orders the calls.
class JbigImageEncoder {
  public:
    JbigImageEncoder();
    ~JbigImageEncoder();
    JbigImageEncoder(const JbigImageEncoder&) = delete;
    JbigImageEncoder& operator=(const JbigImageEncoder&) = delete;
    // False when the header is refused or memory ran out (Finish then returns 0).
    bool Begin(const uint8_t* bitmap, const JbigParams& params);
    void CodeLines(uint32_t lines);
    // Returns what EncodeJbigTo returns.
    int Finish(std::vector<uint8_t>& out);

  private:
    struct State;
    std::unique_ptr<State> state_;
};
