// Threshold screening of the gray page. The screen is chosen once per page; each line walks
// one row of thresholds, eight pixels (one output byte) at a time.
#include "imaging/halftone.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "imaging/screens.h"

namespace {

constexpr int32_t kPlatformC = 1;
constexpr int32_t kPlatformZ = 2;
constexpr int32_t kPlatformM = 3;

constexpr char kNewHalftoneModel[] = "Velquin RZ90 Plus Series";
constexpr char kNewHalftoneLine[] = "DEBUG: EXTERNAL IMPORT NEW_HALFTONE\n";
constexpr char kOldHalftoneLine[] = "DEBUG: NO NEED TO EXTERNAL IMPORT NEW_HALFTONE\n";

struct Screen {
    const uint8_t* cells;
    uint32_t stride;  // row length in the table
    uint32_t period;  // where the phase counters wrap
};

Screen ChooseScreen(int32_t platform, bool newHalftone, bool dpi1200) {
    if (platform == kPlatformC && dpi1200) return {Screen28.data(), 28, 16};
    if (platform == kPlatformZ && newHalftone)
        return {dpi1200 ? Screen96B.data() : Screen96A.data(), 96, 96};
    if (platform == kPlatformZ && dpi1200) return {Screen16B.data(), 16, 16};
    return {Screen16A.data(), 16, 16};
}

// Little-endian loads of eight (four) 0/1 or level bytes, byte 0 lowest.
inline uint64_t Load64(const uint8_t* p) {
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = v << 8 | p[i];
    return v;
}
inline uint64_t Load32(const uint8_t* p) {
    return uint64_t(p[0]) | uint64_t(p[1]) << 8 | uint64_t(p[2]) << 16 | uint64_t(p[3]) << 24;
}

// 1-bit value of one pixel: marked when the gray lies below the threshold.
inline uint8_t Bit(uint8_t g, uint8_t t) {
    return g < t ? 1 : 0;
}

// 2-bit level of one pixel from its darkness beyond the threshold.
inline uint8_t Level(uint8_t g, uint8_t t) {
    int e = g == 0 ? 255 : (255 - g) - t;
    return TwoBitLevels[e < 0 ? 0 : e];
}

// One 1-bit line of a width that is a multiple of 8: the portable kernel. The compare loop
// vectorises; eight 0/1 bytes are gathered into one output byte by a multiplication that
// moves byte i to bit 7 - i. The kernels do not count: the marked dots of a line are the set
// bits of its output bytes, counted afterwards by CountMarkedDots.
void ScreenLine1Portable(const uint8_t* g, const uint8_t* t, uint32_t width, uint8_t* out,
                         uint8_t* marks, uint8_t invert) {
    for (uint32_t x = 0; x < width; ++x) marks[x] = g[x] < t[x] ? 1 : 0;
    for (uint32_t x = 0; x < width; x += 8) {
        const uint64_t v = Load64(marks + x);
        *out++ = uint8_t((v * 0x8040201008040201ull) >> 56) ^ invert;
    }
}

#if defined(__SSE2__)
// The same with SSE2 (part of every x86-64 processor): 16 pixels per compare, the byte order
// of the compare mask turned round by a table.
uint8_t ReversedBits(uint8_t b) {
    b = uint8_t((b & 0xF0) >> 4 | (b & 0x0F) << 4);
    b = uint8_t((b & 0xCC) >> 2 | (b & 0x33) << 2);
    return uint8_t((b & 0xAA) >> 1 | (b & 0x55) << 1);
}

struct BitReverseTable {
    uint8_t v[256];
    BitReverseTable() {
        for (int i = 0; i < 256; ++i) v[i] = ReversedBits(uint8_t(i));
    }
};
const BitReverseTable kBitReverse;

void ScreenLine1Sse2(const uint8_t* g, const uint8_t* t, uint32_t width, uint8_t* out,
                     uint8_t* marks, uint8_t invert) {
    const __m128i flip = _mm_set1_epi8(char(0x80));
    uint32_t x = 0;
    for (; x + 16 <= width; x += 16) {
        // Unsigned g < t as a signed compare of both moved by 128.
        const __m128i gv =
            _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(g + x)), flip);
        const __m128i tv =
            _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(t + x)), flip);
        const unsigned mask = unsigned(_mm_movemask_epi8(_mm_cmplt_epi8(gv, tv)));
        *out++ = kBitReverse.v[mask & 0xFF] ^ invert;
        *out++ = kBitReverse.v[mask >> 8] ^ invert;
    }
    if (x < width) ScreenLine1Portable(g + x, t + x, width - x, out, marks, invert);
}
#endif

std::atomic<bool> usePortableKernel{false};

void ScreenLine1Dispatch(const uint8_t* g, const uint8_t* t, uint32_t width, uint8_t* out,
                         uint8_t* marks, uint8_t invert) {
#if defined(__SSE2__)
    if (!usePortableKernel) return ScreenLine1Sse2(g, t, width, out, marks, invert);
#endif
    ScreenLine1Portable(g, t, width, out, marks, invert);
}

// Set bits of n bytes, a 64-bit word at a time, the last word padded with zeros.
template <typename CountWord>
inline uint64_t CountBits(const uint8_t* p, size_t n, CountWord countWord) {
    uint64_t count = 0;
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        uint64_t v;
        std::memcpy(&v, p + i, 8);
        count += countWord(v);
    }
    if (i < n) {
        uint64_t v = 0;
        std::memcpy(&v, p + i, n - i);
        count += countWord(v);
    }
    return count;
}

// The portable count: the bit-parallel sum of pairs, nibbles and bytes.
uint64_t CountBitsPortable(const uint8_t* p, size_t n) {
    return CountBits(p, n, [](uint64_t v) {
        v -= (v >> 1) & 0x5555555555555555ull;
        v = (v & 0x3333333333333333ull) + ((v >> 2) & 0x3333333333333333ull);
        v = (v + (v >> 4)) & 0x0F0F0F0F0F0F0F0Full;
        return (v * 0x0101010101010101ull) >> 56;
    });
}

#if defined(__x86_64__) || defined(__i386__)
// The same with the processor's popcnt instruction, which the build does not assume (it is
// not in every x86-64): this function alone is compiled for it, and is used only where the
// processor reports it.
__attribute__((target("popcnt"))) uint64_t CountBitsHardware(const uint8_t* p, size_t n) {
    uint64_t count = 0;
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        uint64_t v;
        std::memcpy(&v, p + i, 8);
        count += uint64_t(__builtin_popcountll(v));
    }
    if (i < n) {
        uint64_t v = 0;
        std::memcpy(&v, p + i, n - i);
        count += uint64_t(__builtin_popcountll(v));
    }
    return count;
}

bool ProcessorHasPopcnt() {
    static const bool has = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("popcnt") != 0;
    }();
    return has;
}
#else
uint64_t CountBitsHardware(const uint8_t* p, size_t n) {
    return CountBitsPortable(p, n);
}
bool ProcessorHasPopcnt() {
    return false;
}
#endif

std::atomic<bool> usePortableDotCount{false};

// The marked dots of a screened 1-bit line: the set bits of its output bytes.
uint64_t CountMarkedDots(const uint8_t* out, size_t bytes) {
    if (ProcessorHasPopcnt() && !usePortableDotCount.load(std::memory_order_relaxed))
        return CountBitsHardware(out, bytes);
    return CountBitsPortable(out, bytes);
}

// Lines whose width is a whole number of output bytes. Each line is compared with a row of
// thresholds laid out for the whole width (made once per page), giving one 0/1 byte per
// pixel in a loop the compiler vectorises; eight such bytes are then gathered into one
// output byte by a multiplication that moves byte i to bit 7 - i.
class WholeByteScreener {
  public:
    // False when the working rows could not be allocated. countDots: whether Run counts the
    // marked dots (only 1-bit pages that report toner coverage need them).
    bool Init(const Screen& s, uint32_t width, bool twoBit, uint8_t invert, bool countDots) {
        s_ = s;
        width_ = width;
        twoBit_ = twoBit;
        invert_ = invert;
        countDots_ = countDots && !twoBit;
        try {
            rows_.resize(size_t(s.period) * width);
            marks_.resize(size_t(width) + 8);
        } catch (const std::bad_alloc&) {
            return false;
        }
        for (uint32_t py = 0; py < s.period; ++py) {
            const uint8_t* cells = s.cells + size_t(py) * s.stride;
            uint8_t* row = &rows_[size_t(py) * width];
            for (uint32_t x = 0, px = 0; x < width; ++x) {
                row[x] = cells[px];
                if (++px == s.period) px = 0;
            }
        }
        return true;
    }

    // Screens `lines` lines, the first of which is line `firstLine` of the page; returns the
    // marked dots (after any inversion), or 0 when they are not counted.
    uint64_t Run(const uint8_t* gray, uint32_t lines, uint32_t firstLine, uint8_t* out) {
        uint64_t marked = 0;
        uint32_t py = firstLine % s_.period;
        uint8_t* m = marks_.data();
        const uint32_t width = width_;
        for (uint32_t y = 0; y < lines; ++y) {
            const uint8_t* t = &rows_[size_t(py) * width];
            const uint8_t* g = gray + size_t(y) * width;
            if (!twoBit_) {
                ScreenLine1Dispatch(g, t, width, out, m, invert_);
                if (countDots_) marked += CountMarkedDots(out, width / 8);
                out += width / 8;
            } else {
                // Level 0..3 from the darkness beyond the threshold: 1 from 1, 2 from 24, 3 from
                // 64 (black always 3).
                for (uint32_t x = 0; x < width; ++x) {
                    const uint8_t dark = uint8_t(255 - g[x]);
                    uint8_t excess = dark > t[x] ? uint8_t(dark - t[x]) : 0;
                    excess = g[x] == 0 ? 255 : excess;
                    m[x] = uint8_t((excess > 0) + (excess >= 24) + (excess >= 64));
                }
                for (uint32_t x = 0; x < width; x += 4) {
                    const uint64_t v = Load32(m + x);
                    *out++ = uint8_t((v * 0x40100401ull) >> 24) ^ invert_;
                }
            }
            if (++py == s_.period) py = 0;
        }
        return marked;
    }

  private:
    Screen s_{};
    uint32_t width_ = 0;
    bool twoBit_ = false;
    uint8_t invert_ = 0;
    bool countDots_ = false;
    std::vector<uint8_t> rows_, marks_;
};

// Any other width: pixels are packed back to back across line ends. A last byte that
// is not complete is not stored (it would lie past the bitmap).
uint64_t ScreenAnyWidth(const uint8_t* gray, uint32_t width, uint32_t lines, uint8_t* out,
                        const Screen& s, bool twoBit, uint8_t invert) {
    const uint64_t bytes = uint64_t(width) * lines / (twoBit ? 4 : 8);
    const uint32_t perByte = twoBit ? 4 : 8;
    const uint8_t levelMask = twoBit ? 3 : 1;
    uint64_t dots = 0;
    uint64_t index = 0;
    uint32_t filled = 0;
    uint8_t byte = 0;
    uint32_t py = 0;
    for (uint32_t y = 0; y < lines; ++y) {
        const uint8_t* row = s.cells + size_t(py) * s.stride;
        const uint8_t* g = gray + size_t(y) * width;
        uint32_t px = 0;
        for (uint32_t x = 0; x < width; ++x) {
            uint8_t v = twoBit ? Level(g[x], row[px]) : Bit(g[x], row[px]);
            v = (v ^ invert) & levelMask;
            if (!twoBit) dots += v;
            byte = uint8_t(byte << (twoBit ? 2 : 1) | v);
            if (++filled == perByte) {
                if (index < bytes) out[index] = byte;
                ++index;
                filled = 0;
                byte = 0;
            }
            if (++px == s.period) px = 0;
        }
        if (++py == s.period) py = 0;
    }
    return dots;
}

// What every page's screening decides before it looks at a pixel.
struct Screening {
    bool newHalftone;  // the RZ90 Plus family's 96-pixel screens
    Screen screen;
    bool twoBit;
    uint8_t invert;
    bool countsDots;  // the page's marked dots go into the toner coverage
    uint32_t PixelsPerByte() const { return twoBit ? 4 : 8; }
};

Screening MakeScreening(int32_t negativePrint, int32_t dpi1200, int32_t platform,
                        bool newHalftone) {
    Screening sc;
    sc.newHalftone = platform == kPlatformZ && newHalftone;
    sc.screen = ChooseScreen(platform, sc.newHalftone, dpi1200 != 0);
    sc.twoBit = platform == kPlatformM && dpi1200 == 1;
    // Inverting every bit turns a 1-bit value into its complement and a 2-bit level l into 3 - l.
    sc.invert = negativePrint ? 0xFF : 0x00;
    // PLATFORM_M reports no toner coverage, so it keeps no dot count.
    sc.countsDots = platform == kPlatformC || platform == kPlatformZ;
    return sc;
}

void CountDots(const Screening& sc, uint64_t dots, uint64_t& dotCount) {
    if (sc.countsDots) dotCount += dots;
}

constexpr uint32_t kTurnStrip = 64;

// Turns one strip of the page by a quarter: strip row r, column k (of `lines`) is source line
// lines-1-k, byte r0 + r. Blocks of 8 x 8 bytes are turned in registers (eight 64-bit loads,
// three rounds of swaps, eight stores); the rows and columns beyond whole blocks go byte by
// byte.
void TurnStrip(const uint8_t* grayPage, uint32_t width, uint32_t lines, uint32_t r0, uint32_t rows,
               uint8_t* strip) {
    const uint32_t blockRows = rows & ~7u, blockLines = lines & ~7u;
    for (uint32_t k = 0; k < blockLines; k += 8) {
        const uint8_t* src[8];
        for (uint32_t i = 0; i < 8; ++i) src[i] = grayPage + size_t(lines - 1 - k - i) * width + r0;
        for (uint32_t r = 0; r < blockRows; r += 8) {
            uint64_t m[8];
            for (uint32_t i = 0; i < 8; ++i) std::memcpy(&m[i], src[i] + r, 8);
            // m[i] byte j is element (i, j); swap the off-diagonal halves, then quarters, then
            // single bytes, so that m[j] byte i holds it.
            for (uint32_t i = 0; i < 4; ++i) {
                const uint64_t t = ((m[i] >> 32) ^ m[i + 4]) & 0x00000000FFFFFFFFull;
                m[i] ^= t << 32;
                m[i + 4] ^= t;
            }
            for (uint32_t i : {0u, 1u, 4u, 5u}) {
                const uint64_t t = ((m[i] >> 16) ^ m[i + 2]) & 0x0000FFFF0000FFFFull;
                m[i] ^= t << 16;
                m[i + 2] ^= t;
            }
            for (uint32_t i = 0; i < 8; i += 2) {
                const uint64_t t = ((m[i] >> 8) ^ m[i + 1]) & 0x00FF00FF00FF00FFull;
                m[i] ^= t << 8;
                m[i + 1] ^= t;
            }
            for (uint32_t j = 0; j < 8; ++j)
                std::memcpy(strip + size_t(r + j) * lines + k, &m[j], 8);
        }
        for (uint32_t i = 0; i < 8; ++i)
            for (uint32_t r = blockRows; r < rows; ++r)
                strip[size_t(r) * lines + k + i] = src[i][r];
    }
    for (uint32_t k = blockLines; k < lines; ++k) {
        const uint8_t* src = grayPage + size_t(lines - 1 - k) * width + r0;
        for (uint32_t r = 0; r < rows; ++r) strip[size_t(r) * lines + k] = src[r];
    }
}

}  // namespace

const char* ScreenFamilyLine(bool newHalftone) {
    return newHalftone ? kNewHalftoneLine : kOldHalftoneLine;
}

bool UsesNewHalftone(const char* modelName, int32_t platform) {
    // The RZ90 Plus (and models whose name begins like it) print with the 96-pixel screens.
    return platform == kPlatformZ && modelName != nullptr &&
           std::strncmp(modelName, kNewHalftoneModel, sizeof(kNewHalftoneModel) - 1) == 0;
}

int HalftonePage(const uint8_t* grayPage, uint32_t width, uint32_t lines, uint8_t* monoBuf,
                 uint32_t /*validWidth*/, int32_t negativePrint, int32_t dpi1200, int32_t platform,
                 bool newHalftone, uint64_t& dotCount) {
    const Screening sc = MakeScreening(negativePrint, dpi1200, platform, newHalftone);
    if (grayPage == nullptr || monoBuf == nullptr || platform == 0) return 0;
    if (lines == 0) return 1;

    WholeByteScreener screener;
    uint64_t dots;
    if (width % sc.PixelsPerByte() == 0 &&
        screener.Init(sc.screen, width, sc.twoBit, sc.invert, sc.countsDots))
        dots = screener.Run(grayPage, lines, 0, monoBuf);
    else
        dots = ScreenAnyWidth(grayPage, width, lines, monoBuf, sc.screen, sc.twoBit, sc.invert);
    CountDots(sc, dots, dotCount);
    return 1;
}

int HalftonePageTurned(const uint8_t* grayPage, uint32_t width, uint32_t lines, uint8_t* monoBuf,
                       uint32_t validWidth, int32_t negativePrint, int32_t dpi1200,
                       int32_t platform, bool newHalftone, uint64_t& dotCount) {
    // The turned page has `width` lines of `lines` pixels.
    const Screening sc = MakeScreening(negativePrint, dpi1200, platform, newHalftone);
    if (grayPage == nullptr || monoBuf == nullptr || platform == 0 || width == 0 || lines == 0 ||
        lines % sc.PixelsPerByte() != 0)
        return -1;
    WholeByteScreener screener;
    std::vector<uint8_t> strip;
    try {
        strip.resize(size_t(kTurnStrip) * lines);
    } catch (const std::bad_alloc&) {
        return -1;
    }
    if (!screener.Init(sc.screen, lines, sc.twoBit, sc.invert, sc.countsDots)) return -1;
    (void)validWidth;

    const size_t outLineBytes = size_t(lines) / sc.PixelsPerByte();
    uint64_t dots = 0;
    for (uint32_t r0 = 0; r0 < width; r0 += kTurnStrip) {
        const uint32_t rows = std::min(kTurnStrip, width - r0);
        TurnStrip(grayPage, width, lines, r0, rows, strip.data());
        dots += screener.Run(strip.data(), rows, r0, monoBuf + size_t(r0) * outLineBytes);
    }
    CountDots(sc, dots, dotCount);
    return 1;
}

struct LineHalftoner::State {
    WholeByteScreener screener;
    Screening screening{};
    size_t lineBytes = 0;
    uint8_t* out = nullptr;
    uint64_t dots = 0;
};

LineHalftoner::LineHalftoner() = default;
LineHalftoner::~LineHalftoner() = default;

bool LineHalftoner::Begin(uint32_t width, uint32_t lines, uint8_t* monoBuf, int32_t negativePrint,
                          int32_t dpi1200, int32_t platform, bool newHalftone) {
    state_.reset();
    const Screening sc = MakeScreening(negativePrint, dpi1200, platform, newHalftone);
    if (monoBuf == nullptr || platform == 0 || width == 0 || lines == 0 ||
        width % sc.PixelsPerByte() != 0)
        return false;
    try {
        state_ = std::make_unique<State>();
    } catch (const std::bad_alloc&) {
        return false;
    }
    State& st = *state_;
    st.screening = sc;
    st.lineBytes = size_t(width) / sc.PixelsPerByte();
    st.out = monoBuf;
    if (!st.screener.Init(sc.screen, width, sc.twoBit, sc.invert, sc.countsDots)) {
        state_.reset();
        return false;
    }
    return true;
}

void LineHalftoner::Line(uint32_t y, const uint8_t* gray) {
    State& st = *state_;
    st.dots += st.screener.Run(gray, 1, y, st.out + size_t(y) * st.lineBytes);
}

void LineHalftoner::End(uint64_t& dotCount) {
    CountDots(state_->screening, state_->dots, dotCount);
    state_.reset();
}

void UsePortableHalftoneKernel(bool portable) {
    usePortableKernel = portable;
}

void UsePortableDotCount(bool portable) {
    usePortableDotCount = portable;
}

bool HardwareDotCount() {
    return ProcessorHasPopcnt();
}
