// Our JBIG encoder against JBIG-KIT's, byte for byte, on the images the dialects make and on
// the corners of the format, with every kernel this processor runs.
#include "imaging/jbig1_encoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <random>

#include "tests/support/jbig_reference.h"

namespace {

using vtest::JbigBitmap;
using vtest::JbigDifference;

enum class Dialect { kC, kZ, kM };

// The headers the dialects write (PLATFORM_Z: one band).
JbigParams DialectParams(Dialect d, uint32_t xd, uint32_t yd) {
    JbigParams p;
    p.xd = xd;
    p.yd = yd;
    switch (d) {
        case Dialect::kC:
            p.l0 = 768, p.mx = 8, p.order = 0, p.options = 0x08;
            break;
        case Dialect::kZ:
            p.dl = 255, p.l0 = yd, p.order = 3, p.options = 0x58;
            break;
        case Dialect::kM:
            p.l0 = 256, p.order = 3, p.options = 0x5C;
            break;
    }
    return p;
}

// A bitmap of xd x yd from a pixel function (1 = marked).
JbigBitmap Draw(uint32_t xd, uint32_t yd, const std::function<bool(uint32_t, uint32_t)>& px) {
    const size_t bpl = (xd + 7) / 8;
    JbigBitmap b(bpl * yd, 0);
    for (uint32_t y = 0; y < yd; ++y)
        for (uint32_t x = 0; x < xd; ++x)
            if (px(x, y)) b[y * bpl + x / 8] |= uint8_t(0x80 >> (x % 8));
    return b;
}

// Text: rows of letter-sized blocks with gaps, strokes inside, a margin all round.
JbigBitmap Text(uint32_t xd, uint32_t yd, unsigned seed) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> glyph(4096);
    for (auto& g : glyph) g = uint8_t(rng());
    return Draw(xd, yd, [&](uint32_t x, uint32_t y) {
        if (x < 40 || y < 40 || x + 40 > xd) return false;
        const uint32_t row = (y - 40) / 60, line = (y - 40) % 60;
        if (line >= 36) return false;
        const uint32_t col = (x - 40) / 28, cx = (x - 40) % 28;
        if (cx >= 22 || (row * 7 + col) % 11 == 0) return false;
        const uint8_t g = glyph[(row * 131 + col) % glyph.size()];
        return ((g >> (cx / 3 % 8)) & 1) && ((g >> (line / 5 % 8)) & 1) != 0;
    });
}

// Gray through an 8 x 8 ordered screen (what a screened photo looks like to the coder):
// a smooth picture, or a ramp across the page.
JbigBitmap Screened(uint32_t xd, uint32_t yd, bool ramp, unsigned period = 8) {
    static const int bayer[8][8] = {
        {0, 32, 8, 40, 2, 34, 10, 42},  {48, 16, 56, 24, 50, 18, 58, 26},
        {12, 44, 4, 36, 14, 46, 6, 38}, {60, 28, 52, 20, 62, 30, 54, 22},
        {3, 35, 11, 43, 1, 33, 9, 41},  {51, 19, 59, 27, 49, 17, 57, 25},
        {15, 47, 7, 39, 13, 45, 5, 37}, {63, 31, 55, 23, 61, 29, 53, 21}};
    return Draw(xd, yd, [&](uint32_t x, uint32_t y) {
        double g = ramp ? double(x) / xd
                        : 0.5 + 0.35 * std::sin(x / 97.0) * std::cos(y / 131.0) +
                              0.1 * std::sin((x + y) / 23.0);
        return bayer[y % period % 8][x % period % 8] < int(g * 64);
    });
}

JbigBitmap Noise(uint32_t xd, uint32_t yd, unsigned seed, unsigned density = 128) {
    std::mt19937 rng(seed);
    return Draw(xd, yd, [&](uint32_t, uint32_t) { return (rng() & 255) < density; });
}

// Diagonal stripes of a period: the pixel `period` columns to the left always agrees, which
// moves the adaptive pixel there.
JbigBitmap Stripes(uint32_t xd, uint32_t yd, unsigned period) {
    return Draw(xd, yd, [&](uint32_t x, uint32_t y) { return (x + y) % period < period / 2; });
}

// Dirties the bits behind the width: they must read as white.
void DirtyPadding(JbigBitmap& b, uint32_t xd, uint32_t yd) {
    if (xd % 8 == 0) return;
    const size_t bpl = (xd + 7) / 8;
    for (uint32_t y = 0; y < yd; ++y) b[y * bpl + bpl - 1] |= uint8_t(0xFF >> (xd % 8));
}

// Where an ATMOVE marker (FF 06, line, tx, 0) moves the pixel to, in stripe data order.
std::vector<int> Moves(const std::vector<uint8_t>& bie) {
    std::vector<int> tx;
    for (size_t i = 20; i + 7 < bie.size(); ++i)
        if (bie[i] == 0xFF && bie[i + 1] == 0x06 && bie[i + 7] == 0)
            tx.push_back(bie[i + 6]);
        else if (bie[i] == 0xFF)
            ++i;  // a stuffed 0xFF or another marker
    return tx;
}

struct PageCase {
    const char* name;
    Dialect dialect;
    uint32_t xd, yd;
    std::function<JbigBitmap(uint32_t, uint32_t)> make;
};

TEST(Jbig1Encoder, DialectPagesAreJbigKitsBytes) {
    // Page sizes of A4 at 600 dpi (PLATFORM_C at 1200 x 600 has l0 384, set below) and of a
    // 2-bit PLATFORM_M page (twice the pixels).
    const PageCase cases[] = {
        {"C text", Dialect::kC, 4736, 3000, [](uint32_t x, uint32_t y) { return Text(x, y, 1); }},
        {"C photo", Dialect::kC, 4736, 3000,
         [](uint32_t x, uint32_t y) { return Screened(x, y, false); }},
        {"C ramp", Dialect::kC, 2400, 1600,
         [](uint32_t x, uint32_t y) { return Screened(x, y, true); }},
        {"Z text band", Dialect::kZ, 4736, 256,
         [](uint32_t x, uint32_t y) { return Text(x, y, 2); }},
        {"Z photo band", Dialect::kZ, 4736, 256,
         [](uint32_t x, uint32_t y) { return Screened(x, y, false); }},
        {"Z last band", Dialect::kZ, 4736, 113,
         [](uint32_t x, uint32_t y) { return Screened(x, y, true); }},
        {"M text", Dialect::kM, 4736, 1500, [](uint32_t x, uint32_t y) { return Text(x, y, 3); }},
        {"M 2-bit photo", Dialect::kM, 9472, 800,
         [](uint32_t x, uint32_t y) { return Screened(x, y, false, 4); }},
        {"M black", Dialect::kM, 1024, 600,
         [](uint32_t x, uint32_t y) {
             return Draw(x, y, [](uint32_t, uint32_t) { return true; });
         }},
        {"C white", Dialect::kC, 4736, 2000,
         [](uint32_t x, uint32_t y) { return JbigBitmap((x + 7) / 8 * y, 0); }},
        {"C black", Dialect::kC, 4736, 800,
         [](uint32_t x, uint32_t y) { return JbigBitmap((x + 7) / 8 * y, 0xFF); }},
        {"Z noise", Dialect::kZ, 2048, 256, [](uint32_t x, uint32_t y) { return Noise(x, y, 9); }},
    };
    for (const PageCase& c : cases) {
        SCOPED_TRACE(c.name);
        const JbigBitmap bitmap = c.make(c.xd, c.yd);
        EXPECT_EQ(JbigDifference(bitmap, DialectParams(c.dialect, c.xd, c.yd)), "");
    }
    // PLATFORM_C at 1200 x 600 dpi: stripes of 384 lines.
    JbigParams p = DialectParams(Dialect::kC, 4736, 1000);
    p.l0 = 384;
    EXPECT_EQ(JbigDifference(Screened(4736, 1000, false), p), "");
}

TEST(Jbig1Encoder, AdaptivePixelMovesAsJbigKitMovesIt) {
    // Stripes of every period from 2 to 9 pixels, in both templates; periods of 3 and more
    // move the pixel (5 and more in the two-line template), and each move is JBIG-KIT's.
    for (unsigned period = 2; period <= 9; ++period) {
        for (uint8_t options : {uint8_t(0x08), uint8_t(0x48), uint8_t(0x40)}) {
            SCOPED_TRACE("period " + std::to_string(period) + " options " +
                         std::to_string(options));
            JbigParams p = DialectParams(Dialect::kC, 1200, 300);
            p.options = options;
            p.l0 = 100;
            const JbigBitmap bitmap = Stripes(1200, 300, period);
            EXPECT_EQ(JbigDifference(bitmap, p), "");
        }
    }
    // The pixel moves on a screened page of PLATFORM_C and stays on a text page.
    const JbigParams c = DialectParams(Dialect::kC, 4736, 1600);
    EXPECT_FALSE(Moves(vtest::JbigKitImage(Screened(4736, 1600, false, 6), c)).empty());
    EXPECT_TRUE(Moves(vtest::JbigKitImage(Text(4736, 1600, 5), c)).empty());
    EXPECT_EQ(JbigDifference(Screened(4736, 1600, false, 6), c), "");
}

TEST(Jbig1Encoder, MoveInALaterStripeAndAMoveThatChangesNothing) {
    // Noise in the first stripe (no move), stripes of period 6 from the second on.
    {
        JbigParams p = DialectParams(Dialect::kC, 800, 400);
        p.l0 = 128;
        const JbigBitmap noise = Noise(800, 400, 4), stripes = Stripes(800, 400, 6);
        JbigBitmap b = noise;
        std::copy(stripes.begin() + 100 * 128, stripes.end(), b.begin() + 100 * 128);
        const auto moves = Moves(vtest::JbigKitImage(b, p));
        ASSERT_EQ(moves.size(), 1u);
        EXPECT_EQ(moves[0], 6);
        EXPECT_EQ(JbigDifference(b, p), "");
    }
    // A diagonal pattern that the default pixel (x + 2 in the line above) predicts best: with
    // the counts of the default place above the best candidate's, JBIG-KIT's unsigned
    // arithmetic wraps and it writes a move to tx 0.
    {
        std::mt19937 rng(11);
        std::vector<bool> f(4096);
        for (size_t u = 0; u < f.size(); ++u) f[u] = (u % 8 < 4) != ((rng() % 100) < 5);
        JbigParams p = DialectParams(Dialect::kC, 128, 128);
        p.l0 = 64;
        const JbigBitmap noise = Noise(128, 128, 12);
        const JbigBitmap diag =
            Draw(128, 128, [&](uint32_t x, uint32_t y) { return f[x + 2 * y]; });
        JbigBitmap b = noise;
        std::copy(diag.begin() + 16 * 64, diag.end(), b.begin() + 16 * 64);
        const auto moves = Moves(vtest::JbigKitImage(b, p));
        ASSERT_EQ(moves.size(), 1u);
        EXPECT_EQ(moves[0], 0);
        EXPECT_EQ(JbigDifference(b, p), "");
    }
}

TEST(Jbig1Encoder, SmallAndOddShapes) {
    struct Shape {
        uint32_t xd, yd;
    };
    const Shape shapes[] = {{1, 1},  {1, 300}, {300, 1},  {7, 7},     {9, 40},
                            {13, 5}, {63, 64}, {65, 130}, {1001, 77}, {4737, 20}};
    for (const Shape& s : shapes) {
        for (Dialect d : {Dialect::kC, Dialect::kZ, Dialect::kM}) {
            for (unsigned seed = 0; seed < 3; ++seed) {
                SCOPED_TRACE(std::to_string(s.xd) + " x " + std::to_string(s.yd) + " dialect " +
                             std::to_string(int(d)) + " seed " + std::to_string(seed));
                JbigBitmap b = seed == 0   ? Text(s.xd, s.yd, 1)
                               : seed == 1 ? Noise(s.xd, s.yd, s.xd * 31 + s.yd, 40)
                                           : Stripes(s.xd, s.yd, 5);
                DirtyPadding(b, s.xd, s.yd);
                EXPECT_EQ(JbigDifference(b, DialectParams(d, s.xd, s.yd)), "");
            }
        }
    }
}

TEST(Jbig1Encoder, StripeHeights) {
    // l0 that does not divide the height, l0 above the height, l0 of 1 and 2 (a stripe per
    // line, in both templates), and l0 0 (the library's own choice).
    const JbigBitmap b = Screened(333, 257, false);
    for (uint64_t l0 : {uint64_t(0), uint64_t(1), uint64_t(2), uint64_t(3), uint64_t(100),
                        uint64_t(256), uint64_t(257), uint64_t(1000), uint64_t(0xFFFFFFFF)}) {
        for (uint8_t options : {uint8_t(0x08), uint8_t(0x58), uint8_t(0x00), uint8_t(0x40)}) {
            SCOPED_TRACE("l0 " + std::to_string(l0) + " options " + std::to_string(options));
            JbigParams p = DialectParams(Dialect::kC, 333, 257);
            p.l0 = l0;
            p.options = options;
            EXPECT_EQ(JbigDifference(b, p), "");
        }
    }
}

TEST(Jbig1Encoder, HeaderValuesAsJbigKitSettlesThem) {
    // mx from 0 to 255 (too small for the template, the largest moves, the values JBIG-KIT
    // does not take), every order byte, planes, DL and option bits other than TPB and LRLTWO.
    const JbigBitmap b = Stripes(600, 200, 7);
    for (unsigned mx : {0u, 1u, 2u, 3u, 4u, 5u, 8u, 64u, 100u, 126u, 127u, 128u, 200u, 255u}) {
        for (uint8_t options : {uint8_t(0x08), uint8_t(0x48)}) {
            SCOPED_TRACE("mx " + std::to_string(mx) + " options " + std::to_string(options));
            JbigParams p = DialectParams(Dialect::kC, 600, 200);
            p.mx = uint8_t(mx);
            p.l0 = 64;
            p.options = options;
            EXPECT_EQ(JbigDifference(b, p), "");
        }
    }
    // Moves far to the left: stripes of a long period with mx at the top of its range.
    for (unsigned period : {40u, 90u, 126u}) {
        JbigParams p = DialectParams(Dialect::kC, 2000, 120);
        p.mx = 127;
        EXPECT_EQ(JbigDifference(Stripes(2000, 120, period), p), "") << period;
    }
    for (unsigned order = 0; order < 256; order += order < 16 ? 1 : 37) {
        for (uint8_t planes : {uint8_t(1), uint8_t(3)}) {
            JbigParams p = DialectParams(Dialect::kM, 600, 200);
            p.order = uint8_t(order);
            p.p = planes;
            p.l0 = 50;
            EXPECT_EQ(JbigDifference(b, p), "") << "order " << order << " planes " << int(planes);
        }
    }
    for (unsigned options = 0; options < 256; options += 7) {
        if ((options & 7) == 6) continue;  // a private prediction table: refused, below
        JbigParams p = DialectParams(Dialect::kZ, 600, 200);
        p.options = uint8_t(options);
        p.dl = uint8_t(options);
        EXPECT_EQ(JbigDifference(b, p), "") << "options " << options;
    }
}

TEST(Jbig1Encoder, RefusesWhatItDoesNotWrite) {
    const JbigBitmap b(100, 0);
    JbigParams p = DialectParams(Dialect::kM, 80, 10);
    struct Refused {
        const char* what;
        std::function<void(JbigParams&)> change;
    } refused[] = {
        {"no planes", [](JbigParams& q) { q.p = 0; }},
        {"no width", [](JbigParams& q) { q.xd = 0; }},
        {"no height", [](JbigParams& q) { q.yd = 0; }},
        {"a width beyond 32 bits", [](JbigParams& q) { q.xd = 1ULL << 32; }},
        {"a private prediction table", [](JbigParams& q) { q.options = 0x06; }},
    };
    for (const Refused& r : refused) {
        JbigParams q = p;
        r.change(q);
        std::vector<uint8_t> out{1, 2, 3};
        EXPECT_EQ(EncodeJbig1(b.data(), q, out), 0) << r.what;
        EXPECT_EQ(out, (std::vector<uint8_t>{1, 2, 3})) << r.what;
    }
}

// Codes the bitmap in steps of the given line counts (the last step repeats), with the lines
// below each step not yet drawn (poisoned) when the step is coded, as the page's lines are
// still being screened; then finishes.
std::vector<uint8_t> CodeInSteps(const JbigBitmap& bitmap, const JbigParams& p,
                                 const std::vector<uint32_t>& steps) {
    const size_t bpl = (p.xd + 7) / 8;
    JbigBitmap growing(bitmap.size(), 0xA5);
    Jbig1Encoder encoder;
    EXPECT_TRUE(encoder.Begin(growing.data(), p));
    uint32_t lines = 0;
    for (size_t i = 0; lines < p.yd; ++i) {
        lines = uint32_t(std::min<uint64_t>(lines + steps[std::min(i, steps.size() - 1)], p.yd));
        std::copy_n(bitmap.begin(), lines * bpl, growing.begin());
        EXPECT_TRUE(encoder.CodeLines(lines));
        EXPECT_EQ(encoder.LinesCoded(), lines);
    }
    std::vector<uint8_t> out;
    EXPECT_EQ(encoder.Finish(out), 1);
    return out;
}

TEST(Jbig1Encoder, LinesCodedInStepsGiveTheWholeImage) {
    struct StepCase {
        const char* name;
        Dialect dialect;
        uint32_t xd, yd;
        uint64_t l0;  // 0: the dialect's
        std::function<JbigBitmap(uint32_t, uint32_t)> make;
    };
    // Heights with a last partial stripe and with whole stripes only, on the headers of the
    // three dialects (PLATFORM_C at 600 and 1200 dpi).
    const StepCase cases[] = {
        {"C photo, partial last stripe", Dialect::kC, 2400, 1700, 0,
         [](uint32_t x, uint32_t y) { return Screened(x, y, false, 6); }},
        {"C text, whole stripes", Dialect::kC, 1600, 1536, 0,
         [](uint32_t x, uint32_t y) { return Text(x, y, 4); }},
        {"C 1200 dpi ramp", Dialect::kC, 1200, 1000, 384,
         [](uint32_t x, uint32_t y) { return Screened(x, y, true); }},
        {"C moves in a later stripe", Dialect::kC, 800, 400, 128,
         [](uint32_t x, uint32_t y) {
             JbigBitmap b = Noise(x, y, 4);
             const JbigBitmap s = Stripes(x, y, 6);
             std::copy(s.begin() + 100 * 128, s.end(), b.begin() + 100 * 128);
             return b;
         }},
        {"Z band, short", Dialect::kZ, 4736, 113, 0,
         [](uint32_t x, uint32_t y) { return Screened(x, y, false); }},
        {"M photo, partial last stripe", Dialect::kM, 1800, 700, 0,
         [](uint32_t x, uint32_t y) { return Screened(x, y, false); }},
        {"M 2-bit noise, odd width", Dialect::kM, 1001, 513, 0,
         [](uint32_t x, uint32_t y) { return Noise(x, y, 7, 60); }},
    };
    for (const StepCase& c : cases) {
        JbigParams p = DialectParams(c.dialect, c.xd, c.yd);
        if (c.l0) p.l0 = c.l0;
        JbigBitmap bitmap = c.make(c.xd, c.yd);
        DirtyPadding(bitmap, c.xd, c.yd);
        const std::vector<uint8_t> reference = vtest::JbigKitImage(bitmap, p);
        std::vector<uint8_t> whole;
        ASSERT_EQ(EncodeJbig1(bitmap.data(), p, whole), 1) << c.name;
        EXPECT_EQ(whole, reference) << c.name;
        const uint32_t stripe = uint32_t(p.l0);
        // A line at a time, stripe by stripe, the engine's 256-line pieces, uneven pieces that
        // end inside stripes, and everything at once.
        const std::vector<std::vector<uint32_t>> stepSets = {
            {1}, {stripe}, {256}, {stripe - 1, stripe + 1, 5}, {97, 300, 1}, {c.yd}};
        for (const auto& steps : stepSets) {
            SCOPED_TRACE(std::string(c.name) + ", first step " + std::to_string(steps[0]));
            EXPECT_EQ(CodeInSteps(bitmap, p, steps), reference);
        }
    }
}

TEST(Jbig1Encoder, LinesCodedInStepsRefuseAsTheWholeImage) {
    // A refused header codes nothing; Finish then gives no image and leaves out alone.
    const JbigBitmap b(100, 0);
    JbigParams p = DialectParams(Dialect::kM, 80, 10);
    p.options = 0x06;
    Jbig1Encoder encoder;
    EXPECT_FALSE(encoder.Begin(b.data(), p));
    EXPECT_FALSE(encoder.CodeLines(10));
    std::vector<uint8_t> out{1, 2, 3};
    EXPECT_EQ(encoder.Finish(out), 0);
    EXPECT_EQ(out, (std::vector<uint8_t>{1, 2, 3}));
}

TEST(Jbig1Encoder, RandomImagesOfTheDialects) {
    // Random pictures of random sizes: blocks of noise, runs and white, which reach every
    // path of the coder (carries, held back 0xFF bytes, trailing zeros at stripe ends).
    std::mt19937 rng(2026);
    for (int n = 0; n < 150; ++n) {
        const uint32_t xd = 1 + rng() % 700, yd = 1 + rng() % 300;
        const unsigned density = rng() % 256, block = 1 + rng() % 64;
        std::vector<uint8_t> kind(4096);
        for (auto& k : kind) k = uint8_t(rng() % 4);
        std::mt19937 px(rng());
        const JbigBitmap b = Draw(xd, yd, [&](uint32_t x, uint32_t y) {
            switch (kind[(y / block * 64 + x / block) % kind.size()]) {
                case 0:
                    return false;
                case 1:
                    return (px() & 255) < density;
                case 2:
                    return (x / 3 + y) % 5 == 0;
                default:
                    return true;
            }
        });
        for (Dialect d : {Dialect::kC, Dialect::kZ, Dialect::kM}) {
            JbigParams p = DialectParams(d, xd, yd);
            if (d != Dialect::kZ) p.l0 = 1 + rng() % 200;
            ASSERT_EQ(JbigDifference(b, p), "") << xd << " x " << yd << " dialect " << int(d);
        }
    }
}

}  // namespace
