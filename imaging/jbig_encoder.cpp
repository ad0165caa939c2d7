#include "imaging/jbig_encoder.h"

#include <cstdio>
#include <new>

extern "C" {
#include <jbig.h>
}

std::vector<uint8_t> pJbigOutBuf;
uint32_t jbigOutLen = 0;

void JbigDataOut(unsigned char* data, size_t len, void* /*file*/) {
    // Keeps the buffer and its fill count together; the buffer grows as the image needs.
    pJbigOutBuf.resize(jbigOutLen);
    pJbigOutBuf.insert(pJbigOutBuf.end(), data, data + len);
    jbigOutLen = static_cast<uint32_t>(pJbigOutBuf.size());
}

int EncodeJbig(const uint8_t* bitmap, JbigParams params) {
    std::vector<unsigned char*> planes;
    try {
        // JBIG-KIT only reads the planes of a single-layer image; every plane is the bitmap.
        planes.assign(params.p, const_cast<unsigned char*>(bitmap));
    } catch (const std::bad_alloc&) {
        return 0;
    }
    jbg_enc_state state;
    jbg_enc_init(&state, static_cast<unsigned long>(params.xd),
                 static_cast<unsigned long>(params.yd), params.p, planes.data(), JbigDataOut,
                 stdout);
    jbg_enc_layers(&state, 0);
    jbg_enc_lrange(&state, params.dl, -1);
    jbg_enc_options(&state, params.order, params.options, static_cast<unsigned long>(params.l0),
                    params.mx, 0);
    jbg_enc_out(&state);
    jbg_enc_free(&state);
    return 1;
}
