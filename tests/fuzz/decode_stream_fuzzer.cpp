// libFuzzer target for the printer-stream decoder: any bytes, as velquin-decode may be given
// them. The decoder must never crash, hang or read outside its input; whatever it reports
// must stay inside the stream and be printable.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "tools/decode/stream_decoder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const vdecode::DecodeResult result = vdecode::DecodeStream(std::span(data, size));
    if (result.errorOffset > size) abort();
    for (const vdecode::Element& element : result.elements) {
        if (element.offset > size || element.length > size - element.offset) abort();
        (void)vdecode::FormatElement(element);
    }
    for (size_t i = 0; i < result.pages.size(); ++i) {
        const vdecode::Page& page = result.pages[i];
        (void)vdecode::FormatPageSummary(page, i);
        // The last pixel of the picture: AddressSanitizer tells if the rows are not all there.
        const vdecode::Bitmap& bitmap = page.bitmap;
        if (bitmap.width > 0 && bitmap.height > 0)
            (void)bitmap.Pixel(bitmap.width - 1, bitmap.height - 1);
    }
    return 0;
}
