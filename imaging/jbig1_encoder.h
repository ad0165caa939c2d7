// Our own JBIG1 encoder (ITU-T T.82) for the images the printers take: one plane of one
// resolution layer, sequential stripes, the two- and three-line templates, typical prediction
// and adaptive template moves. For every bitmap and header its output is byte for byte what
// JBIG-KIT 2.1 writes, at a fraction of the time.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "imaging/jbig_encoder.h"

// Appends the image (BIE) of params.yd lines of ceil(params.xd / 8) bytes to out. The bits
// behind the width in each line's last byte are read as white (the bitmap is not changed).
// Returns 1 when the image was written; 0, with out unchanged, when memory ran out or the
// header asks for what no dialect uses and this encoder does not write: no planes, width or
// height, sizes beyond 32 bits, or a private deterministic-prediction table (DPON and DPPRIV
// without DPLAST).
int EncodeJbig1(const uint8_t* bitmap, const JbigParams& params, std::vector<uint8_t>& out);

// The same image coded a few lines at a time, while the lines further down the bitmap are
// still being made: Begin, then CodeLines as lines become ready (each call codes the lines not
// yet coded up to `lines`; only those lines of the bitmap are read), then Finish, which codes
// what is left and appends the image. The bytes are EncodeJbig1's whatever the steps. One
// thread at a time; the calls may move between threads when the caller orders them.
class Jbig1Encoder {
  public:
    Jbig1Encoder();
    ~Jbig1Encoder();
    Jbig1Encoder(const Jbig1Encoder&) = delete;
    Jbig1Encoder& operator=(const Jbig1Encoder&) = delete;
    // False for what EncodeJbig1 refuses (nothing is coded then, and Finish returns 0).
    bool Begin(const uint8_t* bitmap, const JbigParams& params);
    // False when memory ran out (Finish then returns 0).
    bool CodeLines(uint32_t lines);
    uint32_t LinesCoded() const;
    // Returns what EncodeJbig1 returns; out is unchanged on 0.
    int Finish(std::vector<uint8_t>& out);

  private:
    struct State;
    std::unique_ptr<State> state_;
};

// The line-coding kernel gathers each pixel's template with BMI2's pext where the processor
// has a fast one, else with shifts and masks. Tests switch to the portable kernel to check
// both against the same images; it is a setting of the process (atomic), not of a job.
void UsePortableJbigKernel(bool portable);
// Whether this processor runs the pext kernel when it is not switched off.
bool FastPextKernel();
// "pext" or "portable": the kernel the next image will be coded with.
const char* JbigKernelName();
