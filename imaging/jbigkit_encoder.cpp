#include "imaging/jbigkit_encoder.h"

#include <cstdio>
#include <new>

extern "C" {
#include <jbig.h>
}

namespace {

// Where the encoder's pieces go. The callback is called from inside JBIG-KIT, so no
// exception may leave it: a piece that cannot be stored marks the image as failed.
struct Sink {
    std::vector<uint8_t>* out;
    bool failed = false;
};

void AppendToSink(unsigned char* data, size_t len, void* file) {
    auto* sink = static_cast<Sink*>(file);
    if (sink->failed) return;
    try {
        sink->out->insert(sink->out->end(), data, data + len);
    } catch (const std::bad_alloc&) {
        sink->failed = true;
    }
}

int Encode(const uint8_t* bitmap, const JbigParams& params,
           void (*callback)(unsigned char*, size_t, void*), void* file) {
    std::vector<unsigned char*> planes;
    try {
        // JBIG-KIT only reads the planes of a single-layer image; every plane is the bitmap.
        planes.assign(params.p, const_cast<unsigned char*>(bitmap));
    } catch (const std::bad_alloc&) {
        return 0;
    }
    jbg_enc_state state;
    jbg_enc_init(&state, static_cast<unsigned long>(params.xd),
                 static_cast<unsigned long>(params.yd), params.p, planes.data(), callback, file);
    jbg_enc_layers(&state, 0);
    jbg_enc_lrange(&state, params.dl, -1);
    jbg_enc_options(&state, params.order, params.options, static_cast<unsigned long>(params.l0),
                    params.mx, 0);
    jbg_enc_out(&state);
    jbg_enc_free(&state);
    return 1;
}

}  // namespace

int EncodeJbigKit(const uint8_t* bitmap, const JbigParams& params, std::vector<uint8_t>& out) {
    Sink sink{&out};
    if (!Encode(bitmap, params, AppendToSink, &sink)) return 0;
    return sink.failed ? 0 : 1;
}
