// Builds printer streams for the decoder tests, byte by byte as the printers receive them: the
// fixed texts and commands of the three dialects, FramedCommands and StreamChunks with variable
// fields, and real JBIG images made with JBIG-KIT's encoder from a known picture.
#pragma once

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <string>
#include <string_view>
#include <vector>

extern "C" {
#include <jbig.h>
}

namespace vtest {

using Bytes = std::vector<uint8_t>;

inline Bytes Le16(uint32_t v) {
    return {uint8_t(v), uint8_t(v >> 8)};
}
inline Bytes Le32(uint32_t v) {
    return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
}
inline Bytes Be16(uint32_t v) {
    return {uint8_t(v >> 8), uint8_t(v)};
}
inline Bytes Be32(uint32_t v) {
    return {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
}

inline Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

inline Bytes TextBytes(std::string_view s) {
    return Bytes(s.begin(), s.end());
}

// A FramedCommand: 0B, length, code, the parameters, and the byte that makes all sum to 0.
inline Bytes Framed(uint8_t code, const Bytes& params) {
    Bytes out = {0x0B, uint8_t(params.size() + 4), code};
    out.insert(out.end(), params.begin(), params.end());
    uint8_t sum = 0;
    for (uint8_t b : out) sum = uint8_t(sum + b);
    out.push_back(uint8_t(-sum));
    return out;
}

// Sets byte `at` of the FramedCommand starting at `cmd` and repairs its checksum.
inline void PatchFramed(Bytes& stream, size_t cmd, size_t at, uint8_t value) {
    stream[cmd + at] = value;
    const size_t length = stream[cmd + 1];
    uint8_t sum = 0;
    for (size_t i = 0; i + 1 < length; ++i) sum = uint8_t(sum + stream[cmd + i]);
    stream[cmd + length - 1] = uint8_t(-sum);
}

// A StreamChunk header: size, type, item count, item bytes, 5A 5A.
inline Bytes ChunkHeader(uint32_t size, uint32_t type, uint32_t items = 0) {
    return Cat({Be32(size), Be32(type), Be32(items), Be16(items * 12), {0x5A, 0x5A}});
}

// A StreamItem: size 12, id, flag 01, 00, value.
inline Bytes Item(uint16_t id, uint32_t value) {
    return Cat({Be32(12), Be16(id), {0x01, 0x00}, Be32(value)});
}

// The 48-byte cmdBandHeader in front of a PLATFORM_Z band.
inline Bytes BandHeader(uint32_t index, uint32_t xd, uint32_t lines, uint32_t length) {
    return Framed(0x1A, Cat({{0x00, 0x00, 0x01, 0x00},
                             Le32(xd),
                             Le32(lines),
                             Le32(lines),
                             {0x00, 0x00, 0x03, 0x58},
                             Le32(length),
                             Le32(length),
                             {0, 0, 0, 0, 0},
                             {uint8_t(index), uint8_t(index >> 8), uint8_t(index >> 16), 0x03},
                             Bytes(7, 0)}));
}

// A bitmap as the printer receives it: rows of `lineBits` bits, MSB first, 1 = marked.
// With 2 bits per pixel a row holds lineBits / 2 pixels.
struct Picture {
    uint32_t lineBits = 0;
    uint32_t lines = 0;
    int bitsPerPixel = 1;
    Bytes bits;

    uint32_t Width() const { return lineBits / bitsPerPixel; }
    size_t Stride() const { return (lineBits + 7) / 8; }
    int Pixel(uint32_t x, uint32_t y) const {
        const size_t bit = size_t{x} * bitsPerPixel;
        const int shift = 8 - bitsPerPixel - int(bit % 8);
        return (bits[y * Stride() + bit / 8] >> shift) & ((1 << bitsPerPixel) - 1);
    }
    void Set(uint32_t x, uint32_t y, int value) {
        const size_t bit = size_t{x} * bitsPerPixel;
        const int shift = 8 - bitsPerPixel - int(bit % 8);
        bits[y * Stride() + bit / 8] |= uint8_t(value << shift);
    }
    uint64_t Marked() const {
        uint64_t n = 0;
        for (uint32_t y = 0; y < lines; ++y)
            for (uint32_t x = 0; x < Width(); ++x) n += Pixel(x, y) != 0;
        return n;
    }
    Bytes Rows(uint32_t first, uint32_t count) const {
        return Bytes(bits.begin() + first * Stride(), bits.begin() + (first + count) * Stride());
    }
};

// A picture with a diagonal, a filled block and a scatter of dots, so that a row or column
// out of place shows.
inline Picture TestPicture(uint32_t width, uint32_t lines, int bitsPerPixel = 1) {
    Picture p{width * bitsPerPixel, lines, bitsPerPixel,
              Bytes((width * bitsPerPixel + 7) / 8 * lines)};
    for (uint32_t y = 0; y < lines; ++y) {
        for (uint32_t x = 0; x < width; ++x) {
            int v = (x == y % width) || (x >= 8 && x < 24 && y >= 4 && y < 12) ||
                    (x * x + 3 * y) % 7 == 0;
            if (bitsPerPixel == 2) v = v ? 3 : int((x + 2 * y) % 3);
            p.Set(x, y, v);
        }
    }
    return p;
}

inline void CollectJbig(unsigned char* data, size_t length, void* file) {
    auto* out = static_cast<Bytes*>(file);
    out->insert(out->end(), data, data + length);
}

// A BIE of `rows` made by JBIG-KIT's encoder with one layer and the given settings.
inline Bytes EncodeJbig(Bytes rows, uint32_t lineBits, uint32_t lines, uint32_t l0, int mx,
                        int order, int options) {
    Bytes out;
    unsigned char* planes[1] = {rows.data()};
    jbg_enc_state s;
    jbg_enc_init(&s, lineBits, lines, 1, planes, CollectJbig, &out);
    jbg_enc_layers(&s, 0);
    jbg_enc_lrange(&s, 0, -1);
    jbg_enc_options(&s, order, options, l0, mx, 0);
    jbg_enc_out(&s);
    jbg_enc_free(&s);
    return out;
}

// A stream under construction, with named offsets of its parts.
struct Stream {
    Bytes bytes;
    std::map<std::string, size_t> marks;

    Stream& Add(const Bytes& b) {
        bytes.insert(bytes.end(), b.begin(), b.end());
        return *this;
    }
    Stream& Text(std::string_view s) { return Add(TextBytes(s)); }
    Stream& Sep() { return Add({0x00, 0x00}); }
    Stream& Mark(const std::string& name) {
        marks[name] = bytes.size();
        return *this;
    }
    size_t At(const std::string& name) const { return marks.at(name); }
};

}  // namespace vtest
