/*
 * Forwards one-shot and stepwise JBIG1 encoding to the encoder chosen at compile time. Begin
 * creates the state, CodeLines advances it and Finish consumes it; while it is null, CodeLines
 * does nothing and Finish returns 0.
 */
#include "imaging/jbig_encoder.h"

#include <new>

#if defined(VELQUIN_JBIG_JBIGKIT)
#include "imaging/jbigkit_encoder.h"
#else
#include "imaging/jbig1_encoder.h"
#endif

int EncodeJbigTo(const uint8_t* bitmap, const JbigParams& params, std::vector<uint8_t>& out) {
#if defined(VELQUIN_JBIG_JBIGKIT)
    return EncodeJbigKit(bitmap, params, out);
#else
    return EncodeJbig1(bitmap, params, out);
#endif
}

#if defined(VELQUIN_JBIG_JBIGKIT)
struct JbigImageEncoder::State {
    // Only the pointer is kept, so the bitmap must outlive Finish, which does all the coding.
    const uint8_t* bitmap = nullptr;
    JbigParams params;
};
#else
struct JbigImageEncoder::State {
    Jbig1Encoder encoder;
};
#endif

JbigImageEncoder::JbigImageEncoder() = default;
// Defaulted here because unique_ptr can only delete State where it is complete.
JbigImageEncoder::~JbigImageEncoder() = default;

bool JbigImageEncoder::Begin(const uint8_t* bitmap, const JbigParams& params) {
    state_.reset();
    try {
        state_ = std::make_unique<State>();
    } catch (const std::bad_alloc&) {
        return false;
    }
#if defined(VELQUIN_JBIG_JBIGKIT)
    state_->bitmap = bitmap;
    state_->params = params;
    return true;
#else
    if (state_->encoder.Begin(bitmap, params)) return true;
    state_.reset();
    return false;
#endif
}

void JbigImageEncoder::CodeLines([[maybe_unused]] uint32_t lines) {
#if !defined(VELQUIN_JBIG_JBIGKIT)
    // The result is dropped: after a failure here, Finish returns 0.
    if (state_) state_->encoder.CodeLines(lines);
#endif
}

int JbigImageEncoder::Finish(std::vector<uint8_t>& out) {
    if (!state_) return 0;
#if defined(VELQUIN_JBIG_JBIGKIT)
    const int ok = EncodeJbigKit(state_->bitmap, state_->params, out);
#else
    const int ok = state_->encoder.Finish(out);
#endif
    // Released on failure too, so another image needs a new Begin.
    state_.reset();
    return ok;
}
