// What the dialect readers of the decoder share: the byte readers, the running result with its
// first error, and the page pictures built from JBIG images. Internal to the decoder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "tools/decode/jbig_image.h"
#include "tools/decode/stream_decoder.h"

namespace vdecode::detail {

inline uint16_t GetLe16(std::span<const uint8_t> b, size_t at) {
    return static_cast<uint16_t>(b[at] | (b[at + 1] << 8));
}
inline uint32_t GetLe24(std::span<const uint8_t> b, size_t at) {
    return static_cast<uint32_t>(b[at]) | (static_cast<uint32_t>(b[at + 1]) << 8) |
           (static_cast<uint32_t>(b[at + 2]) << 16);
}
inline uint32_t GetLe32(std::span<const uint8_t> b, size_t at) {
    return GetLe24(b, at) | (static_cast<uint32_t>(b[at + 3]) << 24);
}
inline uint16_t GetBe16(std::span<const uint8_t> b, size_t at) {
    return static_cast<uint16_t>((b[at] << 8) | b[at + 1]);
}
inline uint32_t GetBe32(std::span<const uint8_t> b, size_t at) {
    return (static_cast<uint32_t>(b[at]) << 24) | (static_cast<uint32_t>(b[at + 1]) << 16) |
           (static_cast<uint32_t>(b[at + 2]) << 8) | static_cast<uint32_t>(b[at + 3]);
}

// "0x1A" style text of a byte or a wider value.
std::string Hex(uint64_t value, int digits = 2);
// "00 5A" style text of a few bytes.
std::string HexBytes(std::span<const uint8_t> bytes);

// The running decode: the input, the result being filled, and the first failure.
class Context {
  public:
    Context(std::span<const uint8_t> in, DecodeResult& result,
            const DecodeOptions& options = kKeepBitmaps)
        : in(in), result(result), options(options) {}

    // Records the failure (the first one wins) and returns false, so that readers can write
    // `return ctx.Fail(at, "...")`.
    bool Fail(size_t offset, std::string message);

    Element& Add(ElementKind kind, size_t offset, size_t length, std::string name);
    void Warn(std::string message) { result.warnings.push_back(std::move(message)); }

    // Opens a page whose first element is the next one added.
    Page& OpenPage(size_t offset);
    Page* CurrentPage() { return openPage < 0 ? nullptr : &result.pages[openPage]; }
    // Closes the open page after its last element: counts its dots, marks it complete, hands
    // it to the pageDone callback and, unless bitmaps are kept, releases its pixels.
    void ClosePage();

    size_t Size() const { return in.size(); }
    // True when `count` bytes from `at` are in the stream.
    bool Has(size_t at, size_t count) const { return at <= in.size() && count <= in.size() - at; }
    bool StartsWith(size_t at, std::string_view text) const;

    std::span<const uint8_t> in;
    DecodeResult& result;

  private:
    static inline const DecodeOptions kKeepBitmaps{};

    const DecodeOptions& options;
    int openPage = -1;
};

// Frees the pixels of the bitmap and keeps its size and depth.
void ReleasePixels(Bitmap& bitmap);

// Appends the rows of a decoded JBIG image to the page's bitmap (bands of PLATFORM_Z are
// joined in order); the first image's rows are taken over, not copied. `bitsPerPixel` 2 reads
// the image as 2-bit pixels of half its width.
void AppendRows(Page& page, JbigPicture&& picture, int bitsPerPixel);

// The readers of the two framings; each returns false after recording a failure in `ctx`.
bool ReadFramedStream(Context& ctx, Dialect dialect);
bool ReadChunkStream(Context& ctx);

}  // namespace vdecode::detail
