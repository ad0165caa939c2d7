#include "imaging/jbig1_encoder.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <memory>
#include <new>

namespace {

constexpr uint8_t kMarkerEsc = 0xFF;
constexpr uint8_t kMarkerStuff = 0x00;
constexpr uint8_t kMarkerSdnorm = 0x02;
constexpr uint8_t kMarkerAtmove = 0x06;

constexpr uint8_t kLrlTwo = 0x40;
constexpr uint8_t kTpbOn = 0x08;

// The pseudo-pixel of typical prediction is coded in an ordinary context of each template,
// whose probability state it shares.
constexpr unsigned kTpbTwoLineCx = 0x195;
constexpr unsigned kTpbThreeLineCx = 0x0E5;
constexpr unsigned kMxMax = 127;

// ITU-T T.82 Table 24, the probability estimation of the arithmetic coder: for each state,
// the LPS interval size, the next state after an MPS and after an LPS, and whether an LPS
// swaps the sense of the MPS.
struct QeRow {
    uint16_t lsz;
    uint8_t nmps;
    uint8_t nlps;
    uint8_t swtch;
};
constexpr QeRow kQe[113] = {
    {0x5A1D, 1, 1, 1},     {0x2586, 2, 14, 0},    {0x1114, 3, 16, 0},    {0x080B, 4, 18, 0},
    {0x03D8, 5, 20, 0},    {0x01DA, 6, 23, 0},    {0x00E5, 7, 25, 0},    {0x006F, 8, 28, 0},
    {0x0036, 9, 30, 0},    {0x001A, 10, 33, 0},   {0x000D, 11, 35, 0},   {0x0006, 12, 9, 0},
    {0x0003, 13, 10, 0},   {0x0001, 13, 12, 0},   {0x5A7F, 15, 15, 1},   {0x3F25, 16, 36, 0},
    {0x2CF2, 17, 38, 0},   {0x207C, 18, 39, 0},   {0x17B9, 19, 40, 0},   {0x1182, 20, 42, 0},
    {0x0CEF, 21, 43, 0},   {0x09A1, 22, 45, 0},   {0x072F, 23, 46, 0},   {0x055C, 24, 48, 0},
    {0x0406, 25, 49, 0},   {0x0303, 26, 51, 0},   {0x0240, 27, 52, 0},   {0x01B1, 28, 54, 0},
    {0x0144, 29, 56, 0},   {0x00F5, 30, 57, 0},   {0x00B7, 31, 59, 0},   {0x008A, 32, 60, 0},
    {0x0068, 33, 62, 0},   {0x004E, 34, 63, 0},   {0x003B, 35, 32, 0},   {0x002C, 9, 33, 0},
    {0x5AE1, 37, 37, 1},   {0x484C, 38, 64, 0},   {0x3A0D, 39, 65, 0},   {0x2EF1, 40, 67, 0},
    {0x261F, 41, 68, 0},   {0x1F33, 42, 69, 0},   {0x19A8, 43, 70, 0},   {0x1518, 44, 72, 0},
    {0x1177, 45, 73, 0},   {0x0E74, 46, 74, 0},   {0x0BFB, 47, 75, 0},   {0x09F8, 48, 77, 0},
    {0x0861, 49, 78, 0},   {0x0706, 50, 79, 0},   {0x05CD, 51, 48, 0},   {0x04DE, 52, 50, 0},
    {0x040F, 53, 50, 0},   {0x0363, 54, 51, 0},   {0x02D4, 55, 52, 0},   {0x025C, 56, 53, 0},
    {0x01F8, 57, 54, 0},   {0x01A4, 58, 55, 0},   {0x0160, 59, 56, 0},   {0x0125, 60, 57, 0},
    {0x00F6, 61, 58, 0},   {0x00CB, 62, 59, 0},   {0x00AB, 63, 61, 0},   {0x008F, 32, 61, 0},
    {0x5B12, 65, 65, 1},   {0x4D04, 66, 80, 0},   {0x412C, 67, 81, 0},   {0x37D8, 68, 82, 0},
    {0x2FE8, 69, 83, 0},   {0x293C, 70, 84, 0},   {0x2379, 71, 86, 0},   {0x1EDF, 72, 87, 0},
    {0x1AA9, 73, 87, 0},   {0x174E, 74, 72, 0},   {0x1424, 75, 72, 0},   {0x119C, 76, 74, 0},
    {0x0F6B, 77, 74, 0},   {0x0D51, 78, 75, 0},   {0x0BB6, 79, 77, 0},   {0x0A40, 48, 77, 0},
    {0x5832, 81, 80, 1},   {0x4D1C, 82, 88, 0},   {0x438E, 83, 89, 0},   {0x3BDD, 84, 90, 0},
    {0x34EE, 85, 91, 0},   {0x2EAE, 86, 92, 0},   {0x299A, 87, 93, 0},   {0x2516, 71, 86, 0},
    {0x5570, 89, 88, 1},   {0x4CA9, 90, 95, 0},   {0x44D9, 91, 96, 0},   {0x3E22, 92, 97, 0},
    {0x3824, 93, 99, 0},   {0x32B4, 94, 99, 0},   {0x2E17, 86, 93, 0},   {0x56A8, 96, 95, 1},
    {0x4F46, 97, 101, 0},  {0x47E5, 98, 102, 0},  {0x41CF, 99, 103, 0},  {0x3C3D, 100, 104, 0},
    {0x375E, 93, 99, 0},   {0x5231, 102, 105, 0}, {0x4C0F, 103, 106, 0}, {0x4639, 104, 107, 0},
    {0x415E, 99, 103, 0},  {0x5627, 106, 105, 1}, {0x50E7, 107, 108, 0}, {0x4B85, 103, 109, 0},
    {0x5597, 109, 110, 0}, {0x504F, 107, 111, 0}, {0x5A10, 111, 110, 1}, {0x5522, 109, 112, 0},
    {0x59EB, 111, 112, 1},
};

// A context's state is one 32-bit entry: the LSZ of its T.82 state in bits 0-15, and in bits
// 24-31 the state byte (the T.82 state in the low seven bits, the MPS in the high bit 31). One
// load per coded pixel gives everything the step needs; the entries after an MPS that
// renormalises and after an LPS are looked up by the state byte, apart from the coding.
using Entry = uint32_t;

struct EntryTables {
    std::array<Entry, 256> afterMps{};
    std::array<Entry, 256> afterLps{};
};

constexpr Entry MakeEntry(unsigned stateByte) {
    return kQe[stateByte & 0x7F].lsz | Entry(stateByte) << 24;
}

constexpr EntryTables MakeEntryTables() {
    EntryTables t;
    for (unsigned mps = 0; mps < 2; ++mps) {
        for (unsigned s = 0; s < 113; ++s) {
            const QeRow& q = kQe[s];
            const unsigned lpsMps = q.swtch ? 1 - mps : mps;
            t.afterMps[mps << 7 | s] = MakeEntry(mps << 7 | q.nmps);
            t.afterLps[mps << 7 | s] = MakeEntry(lpsMps << 7 | q.nlps);
        }
    }
    return t;
}
constexpr EntryTables kEntries = MakeEntryTables();
constexpr Entry kInitialEntry = MakeEntry(0);

// Where the coded bytes go: a growing buffer written through a pointer, so that the coder's
// registers can stay in the processor's registers while it codes a line.
class ByteBuffer {
  public:
    void Put(uint8_t b) {
        if (len_ == cap_) Grow();
        data_[len_++] = b;
    }
    size_t size() const { return len_; }
    uint8_t* data() { return data_.get(); }
    void Truncate(size_t len) { len_ = len; }
    void Reserve(size_t n) {
        if (n > cap_) Reallocate(n);
    }

  private:
    void Grow() { Reallocate(cap_ < 4096 ? 4096 : cap_ * 2); }
    void Reallocate(size_t n) {
        auto bigger = std::make_unique_for_overwrite<uint8_t[]>(n);
        if (len_) std::memcpy(bigger.get(), data_.get(), len_);
        data_ = std::move(bigger);
        cap_ = n;
    }
    std::unique_ptr<uint8_t[]> data_;
    size_t len_ = 0;
    size_t cap_ = 0;
};

// The registers of the arithmetic coder (T.82 6.8, in the layout of its Table 23). The
// coder restarts at every stripe; the probability states outlive it.
struct Coder {
    uint64_t c = 0;
    uint32_t a = 0x10000;
    uint64_t sc = 0;  // 0xFF bytes held back because a carry may still reach them
    int ct = 11;
    int buffer = -1;  // the newest byte that is not 0xFF, not yet written; -1 for none
    ByteBuffer* out = nullptr;

    void Reset() {
        c = 0;
        a = 0x10000;
        sc = 0;
        ct = 11;
        buffer = -1;
    }
};

// The byte that has become ready in register C, with carry propagation over the held back
// 0xFF bytes and a stuffed 0x00 behind every 0xFF written. Returns C without that byte.
[[gnu::noinline]] uint64_t EmitByte(Coder& k, uint64_t c) {
    const uint64_t temp = c >> 19;
    ByteBuffer& out = *k.out;
    if (temp > 0xFF) {
        // The carry reaches the buffered byte; the held back 0xFF bytes become 0x00.
        if (k.buffer >= 0) {
            ++k.buffer;
            out.Put(static_cast<uint8_t>(k.buffer));
            if (k.buffer == kMarkerEsc) out.Put(kMarkerStuff);
        }
        for (; k.sc; --k.sc) out.Put(0x00);
        k.buffer = static_cast<int>(temp & 0xFF);
    } else if (temp == 0xFF) {
        ++k.sc;
    } else {
        if (k.buffer >= 0) out.Put(static_cast<uint8_t>(k.buffer));
        for (; k.sc; --k.sc) {
            out.Put(kMarkerEsc);
            out.Put(kMarkerStuff);
        }
        k.buffer = static_cast<int>(temp);
    }
    return c & 0x7FFFF;
}

// The coder's registers while a line is coded, copied from and back to the Coder: a local
// copy the compiler keeps in processor registers.
struct Regs {
    uint32_t a;
    uint64_t c;
    int ct;
};

// Leading zeros of A (never 0). Every processor with BMI2 has LZCNT, which is faster than
// the BSR the compiler uses for processors without it.
template <bool kLzcnt>
inline int LeadingZeros(uint32_t a) {
#if defined(__x86_64__)
    if (kLzcnt) {
        uint32_t n;
        asm("lzcntl %1, %0" : "=r"(n) : "r"(a));
        return int(n);
    }
#endif
    return __builtin_clz(a);
}

// Codes one pixel in context cx; pixTop holds the pixel in bit 31, where the entry holds the
// MPS. The common step (an MPS that leaves A at 0x8000 or above) is a load, a subtraction and
// two well-predicted branches. After an LPS, or an MPS that leaves A below 0x8000, A and C
// are shifted until A is 0x8000 or more again, writing each byte C fills on the way.
template <bool kLzcnt>
[[gnu::always_inline]] inline void Step(Coder& k, Regs& r, Entry* st, unsigned cx,
                                        uint32_t pixTop) {
    const Entry e = st[cx];
    const uint32_t lsz = e & 0xFFFF;
    r.a -= lsz;
    if (__builtin_expect(int32_t(e ^ pixTop) >= 0, 1)) {
        if (__builtin_expect(r.a >= 0x8000, 1)) return;
        // An MPS interval smaller than the LPS one: the two are exchanged.
        if (r.a < lsz) {
            r.c += r.a;
            r.a = lsz;
        }
        st[cx] = kEntries.afterMps[e >> 24];
    } else {
        if (r.a >= lsz) {
            r.c += r.a;
            r.a = lsz;
        }
        st[cx] = kEntries.afterLps[e >> 24];
    }
    int n = LeadingZeros<kLzcnt>(r.a) - 16;
    while (__builtin_expect(n >= r.ct, 0)) {
        r.a <<= r.ct;
        r.c <<= r.ct;
        n -= r.ct;
        r.c = EmitByte(k, r.c);
        r.ct = 8;
    }
    r.a <<= n;
    r.c <<= n;
    r.ct -= n;
}

// Codes one pixel of value pix in context cx, outside the line kernels.
inline void EncodeBit(Coder& k, Regs& r, Entry* st, unsigned cx, unsigned pix) {
    Step<false>(k, r, st, cx, uint32_t(pix) << 31);
}

// Codes `count` pixels of value pix in one context. While the pixel is the context's MPS and
// A stays at 0x8000 or above, a pixel only takes LSZ from A, so those steps are taken at once.
inline void EncodeRun(Coder& k, Regs& r, Entry* st, unsigned cx, unsigned pix, uint64_t count) {
    while (count) {
        const Entry e = st[cx];
        if ((e >> 31) == pix) {
            const uint64_t lsz = e & 0xFFFF;
            if (r.a >= 0x8000 + lsz) {
                const uint64_t free = (r.a - 0x8000) / lsz;
                if (free >= count) {
                    r.a -= count * lsz;
                    return;
                }
                r.a -= free * lsz;
                count -= free;
            }
        }
        EncodeBit(k, r, st, cx, pix);
        --count;
    }
}

void EncodeOne(Coder& k, Entry* st, unsigned cx, unsigned pix) {
    Regs r{k.a, k.c, k.ct};
    EncodeBit(k, r, st, cx, pix);
    k.a = r.a;
    k.c = r.c;
    k.ct = r.ct;
}

// The end of a stripe's coded data (T.82 6.8.6, as JBIG-KIT 2.1 writes it: the buffered
// byte itself, where Figure 30 has buffer + 1, and the last bytes of C only when they are
// not 0x00).
void Flush(Coder& k) {
    ByteBuffer& out = *k.out;
    uint64_t c = k.c;
    const uint64_t temp = (k.a - 1 + c) & 0xFFFF0000;
    c = temp < c ? temp + 0x8000 : temp;
    c <<= k.ct;
    if (c & 0xF8000000) {
        // One last carry.
        if (k.buffer >= 0) {
            out.Put(static_cast<uint8_t>(k.buffer + 1));
            if (k.buffer + 1 == kMarkerEsc) out.Put(kMarkerStuff);
        }
        // Held back bytes (now 0x00) only when bytes that are not 0x00 follow.
        if (c & 0x7FFF800)
            for (; k.sc; --k.sc) out.Put(0x00);
    } else {
        if (k.buffer >= 0) out.Put(static_cast<uint8_t>(k.buffer));
        for (; k.sc; --k.sc) {
            out.Put(kMarkerEsc);
            out.Put(kMarkerStuff);
        }
    }
    if (c & 0x7FFF800) {
        const uint8_t b1 = static_cast<uint8_t>(c >> 19);
        out.Put(b1);
        if (b1 == kMarkerEsc) out.Put(kMarkerStuff);
        if (c & 0x7F800) {
            const uint8_t b2 = static_cast<uint8_t>(c >> 11);
            out.Put(b2);
            if (b2 == kMarkerEsc) out.Put(kMarkerStuff);
        }
    }
}

// ---- contexts --------------------------------------------------------------------------
//
// A line is coded eight pixels (one bitmap byte) at a time. For the byte at column x0 every
// line the template reaches gives a 21-bit slot of its pixels x0-5 .. x0+15 (bit 20 is x0-5,
// bit 0 is x0+15), and the slots are packed into one machine word: the current line in bits
// 0-20, the line above in 21-41, the line above that in 42-62. The context of pixel x0+k is
// then a fixed set of bits of that word shifted right by k.
//
// Three-line template (bits of the context): 9-7 the line two above at x-1, x, x+1; 6-2 the
// line above at x-2 .. x+2 (bit 2, x+2, is the adaptive pixel's default place); 1-0 the
// current line at x-2, x-1. Two-line template: 9-4 the line above at x-3 .. x+2 (bit 4,
// x+2, the adaptive pixel's default place); 3-0 the current line at x-4 .. x-1.

constexpr uint64_t kThreeLineMask = 0x3ULL << 16 | 0x1FULL << 34 | 0x7ULL << 56;
constexpr uint64_t kTwoLineMask = 0xFULL << 16 | 0x3FULL << 34;
// Without the default adaptive pixel (bit 34, the line above at x+2), for a moved template.
constexpr uint64_t kThreeLineMovedMask = kThreeLineMask & ~(1ULL << 34);
constexpr uint64_t kTwoLineMovedMask = kTwoLineMask & ~(1ULL << 34);

// Bits x0-5 .. x0+15 of a line, for the byte b = x0 / 8 (bytes b-1 .. b+1).
inline uint64_t Slot(const uint8_t* line, size_t b) {
    const uint8_t* p = line + b;
    return (uint64_t(p[-1]) << 16 | uint64_t(p[0]) << 8 | p[1]) & 0x1FFFFF;
}

inline unsigned ContextPortable(uint64_t w, unsigned k, bool twoLine, bool moved, unsigned at) {
    if (twoLine) {
        if (!moved) return unsigned(((w >> (16 - k)) & 0xF) | ((w >> (30 - k)) & 0x3F0));
        return unsigned(((w >> (16 - k)) & 0xF) | ((w >> (30 - k)) & 0x3E0)) | at << 4;
    }
    if (!moved)
        return unsigned(((w >> (16 - k)) & 0x3) | ((w >> (32 - k)) & 0x7C) |
                        ((w >> (49 - k)) & 0x380));
    return unsigned(((w >> (16 - k)) & 0x3) | ((w >> (32 - k)) & 0x78) |
                    ((w >> (49 - k)) & 0x380)) |
           at << 2;
}

#if defined(__x86_64__)
// BMI2's parallel bit extract gathers the template in one instruction. Written as inline
// assembly so that the rest of the encoder needs no processor options; it only runs where
// the processor has the instruction (see DetectFastPext).
inline uint64_t Pext(uint64_t w, uint64_t mask) {
    uint64_t r;
    asm("pextq %2, %1, %0" : "=r"(r) : "r"(w), "r"(mask));
    return r;
}
#else
inline uint64_t Pext(uint64_t, uint64_t) {
    return 0;
}  // never called: no such kernel here
#endif

inline unsigned ContextPext(uint64_t w, unsigned k, bool twoLine, bool moved, unsigned at) {
    if (twoLine) {
        if (!moved) return unsigned(Pext(w, kTwoLineMask >> k));
        const unsigned r = unsigned(Pext(w, kTwoLineMovedMask >> k));
        return (r & 0xF) | (r >> 4) << 5 | at << 4;
    }
    if (!moved) return unsigned(Pext(w, kThreeLineMask >> k));
    const unsigned r = unsigned(Pext(w, kThreeLineMovedMask >> k));
    return (r & 0x3) | (r >> 2) << 3 | at << 2;
}

// Lines are held with this many zero bytes on either side: room for the template at both
// edges and for the adaptive pixel up to 127 columns to the left.
constexpr size_t kGuard = 24;

// Whether a slot's pixels are all white or all black.
inline bool Uniform(uint64_t slot) {
    return slot == 0 || slot == 0x1FFFFF;
}

bool AllBytes(const uint8_t* p, ptrdiff_t from, ptrdiff_t to, uint8_t fill) {
    for (ptrdiff_t i = from; i < to; ++i)
        if (p[i] != fill) return false;
    return true;
}

inline uint64_t Load64(const uint8_t* p) {
    uint64_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// Whether the nine bytes from p all hold fill (0x00 or 0xFF): the eight bytes after a
// uniform one then are uniform too, in that line.
inline bool Keeps(const uint8_t* p, uint8_t fill) {
    return Load64(p) == (fill ? ~uint64_t(0) : 0) && p[8] == fill;
}

struct LineView {
    const uint8_t* cur;
    const uint8_t* prev;
    const uint8_t* prev2;  // the line two above; only the three-line template reads it
};

template <bool kTwoLine, bool kMoved, bool kPext>
inline unsigned Context(uint64_t w, unsigned k, unsigned at) {
    return kPext ? ContextPext(w, k, kTwoLine, kMoved, at)
                 : ContextPortable(w, k, kTwoLine, kMoved, at);
}

// Codes the pixels of one line that typical prediction did not skip. tx is the adaptive
// pixel's offset to the left in the current line, 0 while it sits at its default place.
template <bool kTwoLine, bool kMoved, bool kPext>
void CodeLine(Coder& k, Entry* st, const LineView& v, uint32_t xd, unsigned tx) {
    Regs r{k.a, k.c, k.ct};
    const size_t bytes = (size_t(xd) + 7) / 8;
    const size_t fullBytes = xd / 8;
    // Pixels of one context and one value in a row, not yet coded.
    uint64_t run = 0;
    unsigned runCx = 0, runPix = 0;
    auto flushRun = [&] {
        if (!run) return;
        EncodeRun(k, r, st, runCx, runPix, run);
        run = 0;
    };
    const uint8_t* cur = v.cur;
    const uint8_t* prev = v.prev;
    const uint8_t* prev2 = v.prev2;
    for (size_t b = 0; b < bytes; ++b) {
        const uint64_t sCur = Slot(cur, b), sPrev = Slot(prev, b);
        const uint64_t sPrev2 = kTwoLine ? 0 : Slot(prev2, b);
        const uint64_t w = sCur | sPrev << 21 | sPrev2 << 42;
        unsigned atBits = 0;  // the adaptive pixels of the eight columns, x0 - tx first
        if (kMoved) {
            const ptrdiff_t q = ptrdiff_t(8 * b) - ptrdiff_t(tx);
            const ptrdiff_t qb = q >> 3;
            atBits = ((unsigned(cur[qb]) << 8 | cur[qb + 1]) << (q & 7)) >> 8 & 0xFF;
        }
        const unsigned count = b < fullBytes ? 8 : unsigned(xd - 8 * b);
        if (Uniform(sCur) && Uniform(sPrev) && (kTwoLine || Uniform(sPrev2)) &&
            (!kMoved || atBits == 0 || atBits == 0xFF)) {
            // Every line the template reaches is all white or all black around these eight
            // pixels: one context and one value for all of them, and for the bytes after
            // them as long as every line keeps its colour.
            const unsigned cx = Context<kTwoLine, kMoved, kPext>(w, 0, atBits & 1);
            const unsigned pix = unsigned(sCur & 1);
            if (cx != runCx || pix != runPix) flushRun();
            runCx = cx;
            runPix = pix;
            run += count;
            const uint8_t fCur = sCur ? 0xFF : 0, fPrev = sPrev ? 0xFF : 0;
            const uint8_t fPrev2 = sPrev2 ? 0xFF : 0;
            while (b + 9 < fullBytes && Keeps(cur + b + 1, fCur) && Keeps(prev + b + 1, fPrev) &&
                   (kTwoLine || Keeps(prev2 + b + 1, fPrev2)) &&
                   (!kMoved || AllBytes(cur, (ptrdiff_t(8 * b + 8) - ptrdiff_t(tx)) >> 3,
                                        ptrdiff_t(b + 1), fCur))) {
                run += 64;
                b += 8;
            }
            continue;
        }
        flushRun();
        const unsigned pixels = cur[b];
        if (count == 8) {
#define VELQUIN_JBIG_PIXEL(i)                                                              \
    Step<kPext>(k, r, st, Context<kTwoLine, kMoved, kPext>(w, i, (atBits >> (7 - i)) & 1), \
                pixels << (24 + (i)))
            VELQUIN_JBIG_PIXEL(0);
            VELQUIN_JBIG_PIXEL(1);
            VELQUIN_JBIG_PIXEL(2);
            VELQUIN_JBIG_PIXEL(3);
            VELQUIN_JBIG_PIXEL(4);
            VELQUIN_JBIG_PIXEL(5);
            VELQUIN_JBIG_PIXEL(6);
            VELQUIN_JBIG_PIXEL(7);
#undef VELQUIN_JBIG_PIXEL
        } else {
            for (unsigned i = 0; i < count; ++i)
                Step<kPext>(k, r, st,
                            Context<kTwoLine, kMoved, kPext>(w, i, (atBits >> (7 - i)) & 1),
                            pixels << (24 + i));
        }
    }
    flushRun();
    k.a = r.a;
    k.c = r.c;
    k.ct = r.ct;
}

using LineCoder = void (*)(Coder&, Entry*, const LineView&, uint32_t, unsigned);

struct Kernel {
    LineCoder twoLine, twoLineMoved, threeLine, threeLineMoved;
};
constexpr Kernel kPortableKernel = {CodeLine<true, false, false>, CodeLine<true, true, false>,
                                    CodeLine<false, false, false>, CodeLine<false, true, false>};
constexpr Kernel kPextKernel = {CodeLine<true, false, true>, CodeLine<true, true, true>,
                                CodeLine<false, false, true>, CodeLine<false, true, true>};

// pext is fast on Intel since Haswell and on AMD since Zen 3; Zen 1 and Zen 2 run it in
// microcode, at tens of cycles an instruction, where the portable kernel is faster.
bool DetectFastPext() {
#if defined(__x86_64__)
    __builtin_cpu_init();
    if (!__builtin_cpu_supports("bmi2")) return false;
    if (__builtin_cpu_is("znver1") || __builtin_cpu_is("znver2")) return false;
    return true;
#else
    return false;
#endif
}

std::atomic<bool> usePortableKernel{false};

const Kernel& ChosenKernel() {
    static const bool fastPext = DetectFastPext();
    return fastPext && !usePortableKernel.load(std::memory_order_relaxed) ? kPextKernel
                                                                          : kPortableKernel;
}

// The header as JBIG-KIT 2.1 settles it for one layer: mx above 127 is 127, an mx too small
// for the template is 0, an order beyond the four bits keeps the library's default (ILEAVE +
// SMID), and a forbidden order becomes ILEAVE + SMID.
struct Settings {
    uint32_t xd, yd, l0;
    unsigned planes, mx, order;
    uint8_t options;
    bool twoLine, tpb;
};

bool Settle(const JbigParams& p, Settings& s) {
    if (p.p == 0 || p.xd == 0 || p.yd == 0) return false;
    if (p.xd > 0xFFFFFFFF || p.yd > 0xFFFFFFFF || p.l0 > 0xFFFFFFFF) return false;
    // DPON and DPPRIV without DPLAST would send a private prediction table in the header,
    // which no dialect asks for and this encoder does not write.
    if ((p.options & 0x07) == 0x06) return false;
    s.xd = static_cast<uint32_t>(p.xd);
    s.yd = static_cast<uint32_t>(p.yd);
    s.planes = p.p;
    s.options = p.options;
    s.twoLine = (p.options & kLrlTwo) != 0;
    s.tpb = (p.options & kTpbOn) != 0;
    s.mx = std::min<unsigned>(p.mx, kMxMax);
    if (s.mx && s.mx < (s.twoLine ? 5u : 3u)) s.mx = 0;
    s.order = p.order <= 0x0F ? p.order : 0x03;
    if ((s.order & 0x07) == 0x01 || (s.order & 0x07) == 0x07) s.order = 0x03;
    if (p.l0) {
        s.l0 = static_cast<uint32_t>(p.l0);
    } else {
        // The library's own choice: about 35 stripes, at most 128 lines, at least 2.
        s.l0 = std::clamp<uint32_t>(s.yd / 35, 2, 128);
    }
    return true;
}

void PutBe32(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}

// Codes the stripes of one plane into data, a few lines at a time: lines are coded as they
// are asked for, and a stripe's data is closed with its last line; stripeEnds gets the end of
// each stripe's data. The arithmetic coder, the probability states, the adaptive pixel's
// place and the typical-prediction state carry from line to line and stripe to stripe, so
// the lines of one image are coded in order.
class PlaneEncoder {
  public:
    PlaneEncoder(const uint8_t* bitmap, const Settings& s, ByteBuffer& data)
        : bitmap_(bitmap), s_(s), bpl_((size_t(s.xd) + 7) / 8), data_(data) {
        coder_.out = &data_;
        const size_t stride = bpl_ + 2 * kGuard;
        lines_ = std::make_unique<uint8_t[]>(4 * stride);  // zero-filled: the guards stay 0
        for (size_t i = 0; i < 4; ++i) slot_[i] = lines_.get() + i * stride + kGuard;
        padMask_ = s.xd & 7 ? uint8_t(0xFF << (8 - (s.xd & 7))) : 0xFF;
        kernel_ = &ChosenKernel();
        std::fill(std::begin(st_), std::end(st_), kInitialEntry);
    }

    // Codes the lines from the first one not yet coded up to `lines` (at most the height).
    void CodeLines(uint32_t lines, std::vector<size_t>& stripeEnds) {
        lines = std::min(lines, s_.yd);
        for (; y_ < lines; ++y_) {
            const uint32_t first = y_ - y_ % s_.l0;
            if (y_ == first) BeginStripe();
            CodeLine(y_, y_ - first);
            if (y_ + 1 == s_.yd || y_ + 1 - first == s_.l0) {
                EndStripe();
                stripeEnds.push_back(data_.size());
            }
        }
    }
    uint32_t coded() const { return y_; }

  private:
    // Line y of the bitmap in one of three rotating buffers, with the bits behind the width
    // cleared; lines above the image are white.
    const uint8_t* Line(uint32_t y) const { return slot_[y % 3]; }
    const uint8_t* White() const { return slot_[3]; }
    void Load(uint32_t y) {
        uint8_t* dst = slot_[y % 3];
        std::memcpy(dst, bitmap_ + size_t(y) * bpl_, bpl_);
        dst[bpl_ - 1] &= padMask_;
    }
    unsigned Pixel(const uint8_t* line, ptrdiff_t x) const {
        return (line[x >> 3] >> (7 - (x & 7))) & 1;
    }

    void BeginStripe() {
        stripeStart_ = data_.size();
        coder_.Reset();
        cAll_ = 0;
        std::fill(std::begin(c_), std::end(c_), 0);
        newTx_ = -1;
        newTxLine_ = 0;
        atDetermined_ = s_.mx == 0;
    }

    // Codes line y, line i of its stripe.
    void CodeLine(uint32_t y, uint32_t i) {
        const unsigned tStart = s_.twoLine ? 5 : 3;
        if (!atDetermined_ && cAll_ > 2048) {
            // Is the adaptive pixel better placed in the current line, tx columns left?
            const uint64_t cAll = cAll_;
            const uint64_t* c = c_;
            uint64_t cmin = 0xFFFFFFFF, cmax = 0;
            unsigned tmax = 0;
            for (unsigned t = tStart; t <= s_.mx; ++t) {
                if (c[t] > cmax) cmax = c[t];
                if (c[t] < cmin) cmin = c[t];
                if (c[t] > c[tmax]) tmax = t;
            }
            const uint64_t clmin = std::min(c[0], cmin), clmax = std::max(c[0], cmax);
            const uint64_t ct = c[tx_];
            if (cAll - cmax < (cAll >> 3) && cmax - ct > cAll - cmax && cmax - ct > (cAll >> 4) &&
                cmax - (cAll - ct) > cAll - cmax && cmax - (cAll - ct) > (cAll >> 4) &&
                cmax - cmin > (cAll >> 2) && (tx_ || clmax - clmin > (cAll >> 3))) {
                newTx_ = int(tmax);
                newTxLine_ = i;
                tx_ = tmax;
            }
            atDetermined_ = true;
        }
        Load(y);
        const LineView v{Line(y), y >= 1 ? Line(y - 1) : White(), y >= 2 ? Line(y - 2) : White()};
        if (s_.tpb) {
            // A line equal to the one above is not coded; one bit says whether this line's
            // typicality is the previous line's.
            const bool ltp = std::memcmp(v.cur, v.prev, bpl_) == 0;
            EncodeOne(coder_, st_, s_.twoLine ? kTpbTwoLineCx : kTpbThreeLineCx, ltp == ltpOld_);
            ltpOld_ = ltp;
            if (ltp) return;
        }
        if (!atDetermined_) CountAt(v, c_, cAll_, tStart);
        const Kernel& k = *kernel_;
        LineCoder code = s_.twoLine ? (tx_ ? k.twoLineMoved : k.twoLine)
                                    : (tx_ ? k.threeLineMoved : k.threeLine);
        code(coder_, st_, v, s_.xd, tx_);
    }

    void EndStripe() {
        const size_t start = stripeStart_;
        Flush(coder_);
        // Trailing 0x00 bytes carry nothing; one stays behind a final 0xFF, where it is the
        // stuffing that keeps the 0xFF from reading as a marker.
        size_t len = data_.size();
        while (len > start && data_.data()[len - 1] == 0) --len;
        data_.Truncate(len);
        if (len > start && data_.data()[len - 1] == kMarkerEsc) data_.Put(kMarkerStuff);
        data_.Put(kMarkerEsc);
        data_.Put(kMarkerSdnorm);
        if (newTx_ >= 0) {
            // The move took effect inside this stripe: its marker goes in front of the data.
            uint8_t marker[8] = {kMarkerEsc, kMarkerAtmove, 0, 0, 0, 0, uint8_t(newTx_), 0};
            PutBe32(marker + 2, newTxLine_);
            const size_t n = data_.size() - start;
            data_.Reserve(data_.size() + 8);
            for (int j = 0; j < 8; ++j) data_.Put(0);
            std::memmove(data_.data() + start + 8, data_.data() + start, n);
            std::memcpy(data_.data() + start, marker, 8);
        }
    }

    // Counts, for the adaptive template's decision, how often each candidate place agrees
    // with the pixel, over the columns every candidate can reach.
    void CountAt(const LineView& v, uint64_t* c, uint64_t& cAll, unsigned tStart) const {
        if (s_.xd < 2) return;
        for (ptrdiff_t x = s_.mx; x < ptrdiff_t(s_.xd) - 2; ++x) {
            const unsigned p = Pixel(v.cur, x);
            c[0] += Pixel(v.prev, x + 2) == p;
            for (unsigned t = tStart; t <= s_.mx; ++t) c[t] += Pixel(v.cur, x - t) == p;
            ++cAll;
        }
    }

    const uint8_t* bitmap_;
    const Settings& s_;
    size_t bpl_;
    ByteBuffer& data_;
    Coder coder_;
    Entry st_[1024];
    uint32_t y_ = 0;  // the next line to code
    unsigned tx_ = 0;
    bool ltpOld_ = false;
    // The stripe being coded: where its data begins, the adaptive template's counts and
    // decision, and the move it made (-1: none) with the stripe's line where it took effect.
    size_t stripeStart_ = 0;
    uint64_t cAll_ = 0;
    uint64_t c_[kMxMax + 1] = {};
    int newTx_ = -1;
    uint32_t newTxLine_ = 0;
    bool atDetermined_ = true;
    std::unique_ptr<uint8_t[]> lines_;
    uint8_t* slot_[4];
    uint8_t padMask_;
    const Kernel* kernel_;
};

// The image header (BIH) as JBIG-KIT writes it for the settled header.
std::array<uint8_t, 20> Bih(const Settings& s) {
    std::array<uint8_t, 20> bih{0, 0, uint8_t(s.planes), 0};
    PutBe32(&bih[4], s.xd);
    PutBe32(&bih[8], s.yd);
    PutBe32(&bih[12], s.l0);
    bih[16] = uint8_t(s.mx);
    bih[17] = 0;
    bih[18] = uint8_t(s.order);
    bih[19] = s.options & 0x7F;
    return bih;
}

// Appends the header and every plane's stripes to out. Every plane is the same bitmap, so
// every plane's stripes are the same bytes; the order says whether the planes of a stripe
// follow each other or each plane's stripes do.
void AppendImage(const Settings& s, ByteBuffer& data, const std::vector<size_t>& ends,
                 std::vector<uint8_t>& out) {
    const std::array<uint8_t, 20> bih = Bih(s);
    const unsigned seqIleaveSmid = s.order & 0x07;
    const bool planesInsideStripes =
        seqIleaveSmid == 0x03 || seqIleaveSmid == 0x04 || seqIleaveSmid == 0x06;
    out.reserve(out.size() + 20 + data.size() * s.planes);
    out.insert(out.end(), bih.begin(), bih.end());
    const uint8_t* d = data.data();
    if (s.planes == 1 || !planesInsideStripes) {
        for (unsigned plane = 0; plane < s.planes; ++plane)
            out.insert(out.end(), d, d + data.size());
    } else {
        size_t from = 0;
        for (size_t end : ends) {
            for (unsigned plane = 0; plane < s.planes; ++plane)
                out.insert(out.end(), d + from, d + end);
            from = end;
        }
    }
}

}  // namespace

struct Jbig1Encoder::State {
    Settings settings;
    ByteBuffer data;
    std::vector<size_t> ends;
    std::unique_ptr<PlaneEncoder> plane;
};

Jbig1Encoder::Jbig1Encoder() = default;
Jbig1Encoder::~Jbig1Encoder() = default;

bool Jbig1Encoder::Begin(const uint8_t* bitmap, const JbigParams& params) {
    state_.reset();
    Settings s;
    if (!bitmap || !Settle(params, s)) return false;
    try {
        state_ = std::make_unique<State>();
        state_->settings = s;
        state_->plane = std::make_unique<PlaneEncoder>(bitmap, state_->settings, state_->data);
    } catch (const std::bad_alloc&) {
        state_.reset();
        return false;
    }
    return true;
}

bool Jbig1Encoder::CodeLines(uint32_t lines) {
    if (!state_) return false;
    try {
        state_->plane->CodeLines(lines, state_->ends);
    } catch (const std::bad_alloc&) {
        state_.reset();
        return false;
    }
    return true;
}

uint32_t Jbig1Encoder::LinesCoded() const {
    return state_ ? state_->plane->coded() : 0;
}

int Jbig1Encoder::Finish(std::vector<uint8_t>& out) {
    if (!CodeLines(UINT32_MAX)) return 0;
    const size_t before = out.size();
    try {
        AppendImage(state_->settings, state_->data, state_->ends, out);
    } catch (const std::bad_alloc&) {
        out.resize(before);
        state_.reset();
        return 0;
    }
    state_.reset();
    return 1;
}

int EncodeJbig1(const uint8_t* bitmap, const JbigParams& params, std::vector<uint8_t>& out) {
    Jbig1Encoder encoder;
    if (!encoder.Begin(bitmap, params)) return 0;
    return encoder.Finish(out);
}

void UsePortableJbigKernel(bool portable) {
    usePortableKernel = portable;
}

bool FastPextKernel() {
    static const bool fastPext = DetectFastPext();
    return fastPext;
}

const char* JbigKernelName() {
    return &ChosenKernel() == &kPextKernel ? "pext" : "portable";
}
