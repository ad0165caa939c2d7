/*
 * Passes each bitmap and its parameters to one of two encoders, chosen at build time by
 * VELQUIN_JBIG_JBIGKIT, behind a single function.
 */
#include "imaging/jbig_encoder.h"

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
