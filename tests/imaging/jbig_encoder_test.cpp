/*
 * Encodes packed one-bit bitmaps with EncodeJbigTo and feeds the result to the jbig.h decoder,
 * expecting the same bytes back. Params supplies the settings of a dialect, and Pattern a
 * repeatable bitmap of matching size. Every Decode call starts from a fresh decoder state, so an
 * image has to be complete in itself.
 */
#include "imaging/jbig_encoder.h"

#include <gtest/gtest.h>

#include <random>

extern "C" {
#include <jbig.h>
}

namespace {

using Bytes = std::vector<uint8_t>;

uint32_t Be32(const uint8_t* p) {
    // The first byte is widened before the shift, because a value of 0x80 or more moved up 24 bits
    // would overflow a signed int. Bytes 0, 0, 3, 0xE8 give 3 * 256 + 232 = 1000.
    return uint32_t(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3];
}

// Decodes a whole BIE; returns the bitmap and how many bytes the decoder used.
Bytes Decode(const Bytes& bie, size_t& used) {
    jbg_dec_state state;
    jbg_dec_init(&state);
    used = 0;
    // JBG_EOK means the image is finished; a BIE cut short would give JBG_EAGAIN instead.
    EXPECT_EQ(jbg_dec_in(&state, const_cast<unsigned char*>(bie.data()), bie.size(), &used),
              JBG_EOK);
    // The bitmap belongs to the decoder state, so it is copied out before jbg_dec_free.
    Bytes image(jbg_dec_getimage(&state, 0), jbg_dec_getimage(&state, 0) + jbg_dec_getsize(&state));
    jbg_dec_free(&state);
    return image;
}

Bytes Encode(const Bytes& bitmap, const JbigParams& p) {
    Bytes bie;
    EXPECT_EQ(EncodeJbigTo(bitmap.data(), p, bie), 1);
    return bie;
}

JbigParams Params(int dialect, uint64_t xd, uint64_t yd) {
    JbigParams p;
    p.p = 1;
    p.xd = xd;
    p.yd = yd;
    if (dialect == 1) {
        p.l0 = 768;
        p.mx = 8;
        p.options = 0x08;
    } else if (dialect == 2) {
        p.dl = 255;
        // One stripe covers the whole image, whereas dialect 3 splits 300 lines into 256 + 44.
        p.l0 = yd;
        p.order = 3;
        p.options = 0x58;
    } else {
        p.l0 = 256;
        p.order = 3;
        p.options = 0x5C;
    }
    return p;
}

Bytes Pattern(uint64_t xd, uint64_t yd, unsigned seed) {
    std::mt19937 rng(seed);
    // xd must be a multiple of 8, since lines are packed without padding.
    Bytes b(xd / 8 * yd);
    // Runs of 40 random bytes alternate with 120 bytes of 0x0F.
    for (size_t i = 0; i < b.size(); ++i) b[i] = (i / 40) % 4 == 0 ? uint8_t(rng()) : 0x0F;
    return b;
}

TEST(EncodeJbig, HeaderFieldsPerDialectAndRoundTrip) {
    struct Case {
        int dialect;
        uint64_t xd, yd;
        Bytes tail;  // MX MY Order Options
        uint32_t l0;
    };
    const Case cases[] = {{1, 256, 1000, {8, 0, 0, 0x08}, 768},
                          {2, 256, 44, {0, 0, 3, 0x58}, 44},
                          {3, 512, 300, {0, 0, 3, 0x5C}, 256}};
    for (const Case& c : cases) {
        Bytes bitmap = Pattern(c.xd, c.yd, c.dialect);
        Bytes bie = Encode(bitmap, Params(c.dialect, c.xd, c.yd));
        ASSERT_GE(bie.size(), 20u);
        EXPECT_EQ(Bytes(bie.begin(), bie.begin() + 4), (Bytes{0, 0, 1, 0}));  // DL 0 even for 255
        EXPECT_EQ(Be32(&bie[4]), c.xd);
        EXPECT_EQ(Be32(&bie[8]), c.yd);
        EXPECT_EQ(Be32(&bie[12]), c.l0);
        EXPECT_EQ(Bytes(bie.begin() + 16, bie.begin() + 20), c.tail);
        size_t used;
        EXPECT_EQ(Decode(bie, used), bitmap) << c.dialect;
        // Nothing may follow the last byte the decoder needs.
        EXPECT_EQ(used, bie.size());
    }
}

TEST(EncodeJbig, BlankBitmapStillHasHeaderAndStripes) {
    Bytes blank(64 / 8 * 600, 0);
    Bytes bie = Encode(blank, Params(3, 64, 600));
    EXPECT_GT(bie.size(), 20u);
    size_t used;
    EXPECT_EQ(Decode(bie, used), blank);
}

TEST(EncodeJbig, TwoBandsAreTwoIndependentImages) {
    Bytes a = Pattern(128, 256, 1), b = Pattern(128, 44, 2);
    Bytes first, second;
    ASSERT_EQ(EncodeJbigTo(a.data(), Params(2, 128, 256), first), 1);
    ASSERT_EQ(EncodeJbigTo(b.data(), Params(2, 128, 44), second), 1);
    size_t used;
    EXPECT_EQ(Decode(first, used), a);
    EXPECT_EQ(Decode(second, used), b);
}

TEST(EncodeJbig, NoiseLargerThanTheBitmapIsKeptWhole) {
    // Random dots compress badly; the buffer grows instead of cutting the image.
    std::mt19937 rng(7);
    Bytes noise(1024 / 8 * 256);
    for (auto& v : noise) v = uint8_t(rng());
    Bytes bie = Encode(noise, Params(2, 1024, 256));
    size_t used;
    EXPECT_EQ(Decode(bie, used), noise);
}

}  // namespace
