/*
 * Sends small synthetic pages through the page sender and checks the captured stream byte by byte:
 * record headers, lengths, checksums and the compressed image, which JBIG-KIT decodes back to the
 * source bitmap. Expected headers are mostly written out as literal bytes, so a change of field
 * order or byte order shows at once. Each test fills a PageData that points at a bitmap it keeps
 * alive, opens a capture, sends through Out(), then takes the bytes. Encoder thread settings are
 * global and are copied when a capture opens, so they must be set before it. The last tests
 * compare whole-page output with output from worker threads and from units encoded one at a time.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <random>
#include <thread>

#include "channel_capture.h"
#include "printer/stream.h"

extern "C" {
#include <jbig.h>
}

namespace {

using Bytes = std::vector<uint8_t>;

// Only the top byte needs the cast: a byte promotes to int, and 0x80 or more shifted left by 24
// would not fit a signed int.
uint32_t Le32(const uint8_t* p) {
    return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24;
}
// Big-endian counterpart, for the JBIG image header and the PLATFORM_M records: 00 00 12 C0 reads
// as 4800.
uint32_t Be32(const uint8_t* p) {
    return uint32_t(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3];
}
// Adds modulo 256. A record that ends in its checksum byte sums to 0 over its full length, which
// is how the tests check it without recomputing that byte.
uint8_t Sum(const uint8_t* p, size_t n) {
    uint8_t s = 0;
    for (size_t i = 0; i < n; ++i) s = uint8_t(s + p[i]);
    return s;
}

// Decodes one BIE with JBIG-KIT's own decoder.
Bytes DecodeBie(const uint8_t* bie, size_t length, unsigned long& width, unsigned long& height) {
    jbg_dec_state state;
    jbg_dec_init(&state);
    size_t used = 0;
    int result = jbg_dec_in(&state, const_cast<unsigned char*>(bie), length, &used);
    // EXPECT rather than ASSERT, because ASSERT returns without a value and cannot be used in a
    // function that returns one.
    EXPECT_EQ(result, JBG_EOK);
    width = jbg_dec_getwidth(&state);
    height = jbg_dec_getheight(&state);
    // The image memory belongs to the decoder state, so it is copied out before jbg_dec_free
    // releases it.
    Bytes image(jbg_dec_getimage(&state, 0), jbg_dec_getimage(&state, 0) + jbg_dec_getsize(&state));
    jbg_dec_free(&state);
    return image;
}

// JBIG-KIT's image of a bitmap of one plane and one layer (it clears the bits behind the
// width in what it is given, so it gets a copy).
Bytes JbigKitBie(Bytes bitmap, unsigned long xd, unsigned long yd, unsigned long l0, int mx,
                 int order, int options) {
    Bytes out;
    unsigned char* plane = bitmap.data();
    jbg_enc_state state;
    // A lambda without captures converts to the plain function pointer the C library wants; the
    // output vector therefore travels through the void pointer. The encoder delivers its output in
    // several chunks, which are appended in order.
    jbg_enc_init(
        &state, xd, yd, 1, &plane,
        [](unsigned char* data, size_t len, void* file) {
            static_cast<Bytes*>(file)->insert(static_cast<Bytes*>(file)->end(), data, data + len);
        },
        &out);
    jbg_enc_layers(&state, 0);
    // The library takes order and options before l0 and mx, unlike this function's own parameters.
    // The last argument, MY, stays 0.
    jbg_enc_options(&state, order, options, l0, mx, 0);
    jbg_enc_out(&state);
    jbg_enc_free(&state);
    return out;
}

// lineBits must be a multiple of 8, since lines are packed without padding. The seed fixes the
// content, so a failing case can be repeated.
Bytes TestBitmap(uint32_t lineBits, uint32_t lines, unsigned seed) {
    std::mt19937 rng(seed);
    Bytes bitmap(size_t(lineBits) / 8 * lines);
    // Blank and random runs of 97 bytes alternate, one blank to two random: bytes 0 to 96 are
    // zero, 97 to 290 random, 291 to 387 zero again. The encoder thus meets both empty areas and
    // noise.
    for (size_t i = 0; i < bitmap.size(); ++i) bitmap[i] = (i / 97) % 3 ? uint8_t(rng()) : 0;
    return bitmap;
}

// The stream is an 18-byte command followed by a single JBIG image of the whole page, however many
// stripes that page has.
TEST(SendPage, PlatformCIsOneImageBehindRasterImage) {
    Bytes bitmap = TestBitmap(4800, 800, 1);
    PageData d;
    d.imageFlags3 = 0x20;
    d.lineBits = 4800;
    d.lineCount = 800;
    d.imageWidth = 4800;
    d.stripeLines = 768;
    d.pBitmap = bitmap.data();
    ChannelCapture capture;
    ASSERT_EQ(Prnt_SendPage(Out(), d, PLATFORM_C), 1);
    Bytes got = capture.Take();
    // Guards the fixed offsets below: 18 command bytes and the 20-byte image header must be there
    // before they are indexed.
    ASSERT_GT(got.size(), 18u + 20u);
    // Little-endian fields after the first five bytes: C0 12 is 4800 bits per line, 20 03 is 800
    // lines, C0 12 the image width and 00 03 the 768 stripe lines.
    EXPECT_EQ(Bytes(got.begin(), got.begin() + 13), (Bytes{0x0B, 0x12, 0x0C, 0x00, 0x20, 0xC0, 0x12,
                                                           0x20, 0x03, 0xC0, 0x12, 0x00, 0x03}));
    EXPECT_EQ(Le32(&got[13]), got.size() - 18);
    // The send also writes the compressed length back into the caller's PageData.
    EXPECT_EQ(d.dataSize, got.size() - 18);
    EXPECT_EQ(Sum(got.data(), 18), 0);
    const uint8_t* bie = &got[18];
    EXPECT_EQ(Bytes(bie, bie + 4), (Bytes{0, 0, 1, 0}));
    EXPECT_EQ(Be32(bie + 4), 4800u);
    EXPECT_EQ(Be32(bie + 8), 800u);
    // 800 lines in stripes of 768 leave a last stripe of 32 lines; the header still names the full
    // stripe height.
    EXPECT_EQ(Be32(bie + 12), 768u);
    EXPECT_EQ(Bytes(bie + 16, bie + 20), (Bytes{8, 0, 0x00, 0x08}));
    unsigned long w, h;
    EXPECT_EQ(DecodeBie(bie, got.size() - 18, w, h), bitmap);
    EXPECT_EQ(Out().imageDataChecksum, uint8_t(Sum(bie, got.size() - 18) + 0x9E));
}

// The page is cut into bands of 256 lines, each an independent JBIG image behind its own 48-byte
// header. Two whole bands, a short last band (300 = 256 + 44) and a page shorter than one band are
// covered.
TEST(SendPage, PlatformZBands) {
    struct Case {
        uint16_t lines;
        std::vector<uint32_t> bandLines;
    };
    const Case cases[] = {{512, {256, 256}}, {300, {256, 44}}, {100, {100}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lines);
        Bytes bitmap = TestBitmap(1024, c.lines, c.lines);
        PageData d;
        d.imageFlags3 = 0x20;
        d.lineBits = 1024;
        d.lineCount = c.lines;
        d.pBitmap = bitmap.data();
        ChannelCapture capture;
        Out().DotCount = 1234567;
        ASSERT_EQ(Prnt_SendPage(Out(), d, PLATFORM_Z), 1);
        Bytes got = capture.Take();
        // The coverage record comes first; its thousands count is 1234, stored as 0x12 and 0x13
        // because 19 * 64 + 18 = 1234.
        EXPECT_EQ(Bytes(got.begin(), got.begin() + 9),
                  (Bytes{0x0B, 0x07, 0x19, 0x12, 0x13, 0x00, 0xB0, 0, 0}));
        EXPECT_EQ(Bytes(got.begin() + 9, got.begin() + 27),
                  (Bytes{0x0B, 0x12, 0x0C, 0x00, 0x20, 0x00, 0x04, uint8_t(c.lines),
                         uint8_t(c.lines >> 8), 0, 0, 0, 0, 0, 0, 0, 0,
                         uint8_t(-(0x0B + 0x12 + 0x0C + 0x20 + 0x04 + uint8_t(c.lines) +
                                   (c.lines >> 8)))}));
        // No total length is announced here; every band header carries the length of its own
        // image.
        EXPECT_EQ(d.dataSize, 0u);
        size_t at = 27;
        Bytes joined;
        for (size_t band = 0; band < c.bandLines.size(); ++band) {
            // The header must lie within the captured bytes before its length field is used to
            // find the next band.
            ASSERT_LE(at + 48, got.size());
            const uint8_t* h = &got[at];
            EXPECT_EQ(Bytes(h, h + 7), (Bytes{0x0B, 0x30, 0x1A, 0, 0, 1, 0}));
            EXPECT_EQ(Le32(h + 7), 1024u);
            // A short last band announces its real line count, 44 for the page of 300 lines, and
            // is not padded to 256.
            EXPECT_EQ(Le32(h + 11), c.bandLines[band]);
            EXPECT_EQ(Le32(h + 15), c.bandLines[band]);
            EXPECT_EQ(Bytes(h + 19, h + 23), (Bytes{0, 0, 3, 0x58}));
            const uint32_t length = Le32(h + 23);
            EXPECT_EQ(Le32(h + 27), length);
            EXPECT_EQ(h[36] | h[37] << 8 | h[38] << 16, int(band));
            EXPECT_EQ(h[39], 3);
            EXPECT_EQ(Sum(h, 48), 0);
            const uint8_t* bie = h + 48;
            EXPECT_EQ(Be32(bie + 8), c.bandLines[band]);   // YD
            EXPECT_EQ(Be32(bie + 12), c.bandLines[band]);  // L0
            EXPECT_EQ(bie[0], 0);                          // DL 0 although the record says 255
            unsigned long w, hgt;
            Bytes image = DecodeBie(bie, length, w, hgt);
            joined.insert(joined.end(), image.begin(), image.end());
            at += 48 + length;
        }
        // The last band must end exactly at the end of the stream, so stray or missing trailing
        // bytes fail here.
        EXPECT_EQ(at, got.size());
        EXPECT_EQ(joined, bitmap);
    }
}

// The count comes from the stream's DotCount, not from the pixels: the bitmap is blank in every
// case. It is cut to thousands, so 999 gives 0, and 65541 thousands wrap to 5.
TEST(SendPage, CoverageZThousandsInBitGroups) {
    struct Case {
        uint64_t dots;
        Bytes bytes;
    };
    const Case cases[] = {{1234567, {0x12, 0x13, 0x00}},
                          {999, {0, 0, 0}},
                          {65536000 + 5000, {5, 0, 0}}};  // the thousands count wraps at 16 bits
    Bytes bitmap(8 * 8, 0);
    for (const Case& c : cases) {
        PageData d;
        d.lineBits = 64;
        d.lineCount = 8;
        d.pBitmap = bitmap.data();
        ChannelCapture capture;
        Out().DotCount = c.dots;
        ASSERT_EQ(Prnt_SendPage(Out(), d, PLATFORM_Z), 1);
        Bytes got = capture.Take();
        EXPECT_EQ(Bytes(got.begin() + 3, got.begin() + 6), c.bytes) << c.dots;
        EXPECT_EQ(Sum(got.data(), 7), 0);
    }
}

// The whole header in literal bytes: length 1000 appears twice as E8 03 00 00, band index 1 sits
// at offset 36, and the final A1 brings the sum of all 48 bytes to 0 modulo 256.
TEST(SendPage, BandHeaderExample) {
    JbigParams p;
    p.p = 1;
    p.xd = 4800;
    p.yd = 256;
    p.l0 = 256;
    p.order = 3;
    p.options = 0x58;
    auto h = BandHeader(p, 1000, 1);
    EXPECT_EQ(Bytes(h.begin(), h.end()),
              (Bytes{0x0B, 0x30, 0x1A, 0x00, 0x00, 0x01, 0x00, 0xC0, 0x12, 0x00, 0x00, 0x00,
                     0x01, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x03, 0x58, 0xE8,
                     0x03, 0x00, 0x00, 0xE8, 0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                     0x01, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xA1}));
}

// Data is split into slices of at most 65536 bytes, each behind a 16-byte big-endian record,
// between a 36-byte parameter record and a 16-byte end record. Exactly 65536 bytes must give one
// slice, with no empty one after it.
TEST(SendPage, PlatformMSlices) {
    JbigParams p;
    p.p = 1;
    p.xd = 4800;
    p.yd = 6720;
    p.l0 = 256;
    p.order = 3;
    p.options = 0x5C;
    struct Case {
        size_t n;
        std::vector<size_t> slices;
    };
    const Case cases[] = {{65536, {65536}}, {200000, {65536, 65536, 65536, 3392}}, {1000, {1000}}};
    for (const Case& c : cases) {
        Bytes data(c.n);
        for (size_t i = 0; i < c.n; ++i) data[i] = uint8_t(i * 7);
        ChannelCapture capture;
        ASSERT_EQ(SendPageDataM(Out(), p, data), 1);
        Bytes got = capture.Take();
        EXPECT_EQ(
            Bytes(got.begin(), got.begin() + 36),
            (Bytes{0, 0, 0, 0x24, 0,    0,    0, 4, 0,    0,    0, 0, 0, 0, 0x5A, 0x5A, 0, 0,
                   1, 0, 0, 0,    0x12, 0xC0, 0, 0, 0x1A, 0x40, 0, 0, 1, 0, 0,    0,    3, 0x5C}));
        size_t at = 36, offset = 0;
        for (size_t slice : c.slices) {
            // The announced length includes the 16 bytes of the record itself.
            EXPECT_EQ(Be32(&got[at]), slice + 16);
            // The last slice of 200000 bytes announces 3392 + 16 bytes: 00 00 0D 50.
            if (slice == 3392) {
                EXPECT_EQ(Bytes(got.begin() + at, got.begin() + at + 4), (Bytes{0, 0, 0x0D, 0x50}));
            }
            EXPECT_EQ(Bytes(got.begin() + at + 4, got.begin() + at + 16),
                      (Bytes{0, 0, 0, 5, 0, 0, 0, 0, 0, 0, 0x5A, 0x5A}));
            EXPECT_TRUE(std::equal(data.begin() + offset, data.begin() + offset + slice,
                                   got.begin() + at + 16));
            at += 16 + slice;
            offset += slice;
        }
        EXPECT_EQ(Bytes(got.begin() + at, got.end()),
                  (Bytes{0, 0, 0, 0x10, 0, 0, 0, 6, 0, 0, 0, 0, 0, 0, 0x5A, 0x5A}));
    }
}

TEST(SendPage, FailureMessages) {
    Bytes bitmap(8 * 8, 0);
    struct Case {
        int32_t platform;
        size_t room;
        const char* message;
    };
    // The room decides which send fails. PLATFORM_C fits its 18-byte command and then fails on the
    // data; PLATFORM_M fits 36 bytes of parameters, or 36 + 16 = 52 with the first slice's record,
    // before the next block is refused.
    const Case cases[] = {
        {PLATFORM_C, 0, "Prnt_SendPage() :: send cmdRasterImage Fail .  \n"},
        {PLATFORM_C, 18, "Prnt_SendPage() :: Send compressed data and cmd fail.  \n"},
        {PLATFORM_Z, 0, "Prnt_SendPage() :: send cmdCoverage Fail 0 ==  \n"},
        {PLATFORM_M, 0, "Prnt_SendPage() :: send JBIG_PARAM_CMD Fail 0 ==  \n"},
        {PLATFORM_M, 36, "Prnt_SendPage() :: send JBIG_DATA_CMD Fail 0 ==  \n"},
        {PLATFORM_M, 52, "Prnt_SendPage() :: Send compressed data and cmd fail.  \n"},
    };
    for (const Case& c : cases) {
        PageData d;
        d.lineBits = 64;
        d.lineCount = 8;
        d.stripeLines = 768;
        d.pBitmap = bitmap.data();
        LimitedChannel channel(c.room);
        EXPECT_EQ(Prnt_SendPage(Out(), d, c.platform), 0);
        EXPECT_STREQ(Out().channel.ErrorText.Text(), c.message);
    }
}

}  // namespace

namespace {

// 2321 lines make nine full bands and one of 17 lines, enough for several workers to finish out of
// order; the stream must still hold the bands in page order.
TEST(SendPage, BandsOnWorkerThreadsGiveTheSameBytes) {
    Bytes bitmap = TestBitmap(2048, 256 * 9 + 17, 3);
    std::vector<Bytes> streams;
    for (int threads : {1, 4, 0}) {
        // Must precede the capture, which copies the setting into its stream when it opens.
        SetBandEncoderThreads(threads);
        PageData d;
        d.lineBits = 2048;
        d.lineCount = 256 * 9 + 17;
        d.pBitmap = bitmap.data();
        ChannelCapture capture;
        ASSERT_EQ(Prnt_SendPage(Out(), d, PLATFORM_Z), 1);
        streams.push_back(capture.Take());
        // Bytes and checksum alternate in the list: entries 0 and 1 belong to one thread, 2 and 3
        // to four threads, 4 and 5 to the setting 0.
        streams.push_back(Bytes{uint8_t(Out().imageDataChecksum)});
    }
    SetBandEncoderThreads(0);
    EXPECT_EQ(streams[0], streams[2]);
    EXPECT_EQ(streams[0], streams[4]);
    EXPECT_EQ(streams[1], streams[3]);
}

// A page compressed piece by piece, as the engine does while the page's lines are screened,
// gives the bytes and checksum of the page compressed whole: pieces given in line order with
// the lines below them not yet screened, and pieces given in any order on several threads.
TEST(SendPage, PiecesGivenAsLinesComeGiveTheWholePagesBytes) {
    struct PieceCase {
        const char* name;
        int32_t platform;
        uint16_t lines;
        int32_t stripeLines;  // PLATFORM_C
    };
    const PieceCase cases[] = {
        {"C 600 dpi, partial last stripe", PLATFORM_C, 768 * 2 + 300, 768},
        {"C 1200 dpi, whole stripes", PLATFORM_C, 384 * 3, 384},
        {"C shorter than a piece", PLATFORM_C, 100, 768},
        {"Z partial last band", PLATFORM_Z, 256 * 5 + 17, 0},
        {"Z whole bands", PLATFORM_Z, 256 * 3, 0},
        {"M partial last stripe", PLATFORM_M, 256 * 4 + 1, 0},
    };
    for (const PieceCase& c : cases) {
        SCOPED_TRACE(c.name);
        const uint32_t lineBits = 2400;
        const size_t lineBytes = lineBits / 8;
        const Bytes bitmap = TestBitmap(lineBits, c.lines, c.lines);
        auto pageData = [&](const uint8_t* pixels) {
            PageData d;
            d.imageFlags3 = 0x20;
            d.lineBits = lineBits;
            d.lineCount = c.lines;
            d.imageWidth = c.platform == PLATFORM_C ? lineBits : 0;
            d.stripeLines = c.stripeLines;
            d.pBitmap = pixels;
            return d;
        };
        // Finish comes before the send. The checksum is appended as one extra byte, so a single
        // comparison covers both, and it is read while the capture is still alive because Out()
        // refers to that capture's stream.
        auto send = [&](PageEncoder& encoder, PageData d) {
            ChannelCapture capture;
            EXPECT_TRUE(encoder.Finish());
            EXPECT_TRUE(SendEncodedPage(Out(), d, encoder, c.platform));
            Bytes got = capture.Take();
            got.push_back(uint8_t(Out().imageDataChecksum));
            return got;
        };
        SetBandEncoderThreads(1);
        PageData whole = pageData(bitmap.data());
        Bytes expected;
        {
            ChannelCapture capture;
            ASSERT_EQ(Prnt_SendPage(Out(), whole, c.platform), 1);
            expected = capture.Take();
            expected.push_back(uint8_t(Out().imageDataChecksum));
        }
        SetBandEncoderThreads(0);
        // The range stops one byte early to leave out the checksum appended above.
        if (c.platform == PLATFORM_C) {
            // The page is one image behind the 18 bytes of cmdRasterImage, JBIG-KIT's bytes.
            EXPECT_EQ(Bytes(expected.begin() + 18, expected.end() - 1),
                      JbigKitBie(bitmap, lineBits, c.lines, c.stripeLines, 8, 0, 0x08));
        }

        // In line order, 64 lines at a time, the lines below not yet there.
        Bytes growing(bitmap.size(), 0x5A);
        // The encoder is built while the buffer holds only filler, so it must read the pixels when
        // a unit is encoded and not here. A unit encoded before its lines have arrived would take
        // in 0x5A bytes and break the comparison.
        PageEncoder inOrder(pageData(growing.data()), c.platform);
        uint32_t given = 0, finished = 0;
        for (uint32_t lines = 0; lines < c.lines;) {
            // The last step is clamped to the page: 100 lines arrive as 64 and then 100.
            lines = std::min<uint32_t>(lines + 64, c.lines);
            std::copy_n(bitmap.begin(), lines * lineBytes, growing.begin());
            // UnitsWithin tells how many units the lines so far allow. As given only moves
            // forward, each unit is encoded once, and one step may release none.
            for (; given < inOrder.UnitsWithin(lines); ++given)
                finished += inOrder.EncodeUnit(given);
        }
        EXPECT_EQ(given, inOrder.Units());
        // EncodeUnit returns true only for the call that completes the page, so the sum is 1
        // whatever the number of units.
        EXPECT_EQ(finished, 1u);
        EXPECT_EQ(send(inOrder, pageData(growing.data())), expected);

        // In a shuffled order on four threads.
        std::vector<uint32_t> order(whole.lineCount / 256 + (whole.lineCount % 256 ? 1 : 0));
        for (uint32_t i = 0; i < order.size(); ++i) order[i] = i;
        std::shuffle(order.begin(), order.end(), std::mt19937(c.lines));
        PageEncoder shuffled(whole, c.platform);
        // Units are 256 lines high on all three platforms, whatever the stripe height: 1836 lines
        // give seven full units and one of 44 lines, so 8.
        ASSERT_EQ(shuffled.Units(), order.size());
        std::atomic<uint32_t> next{0}, done{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t)
            threads.emplace_back([&] {
                // fetch_add hands each index to exactly one thread. The counter runs past the end
                // as the threads stop, which the bound check absorbs.
                for (uint32_t i; (i = next.fetch_add(1)) < order.size();)
                    done += shuffled.EncodeUnit(order[i]);
            });
        // All threads must have ended before the encoder is finished and sent.
        for (std::thread& t : threads) t.join();
        EXPECT_EQ(done.load(), 1u);
        EXPECT_EQ(send(shuffled, whole), expected);
    }
}

}  // namespace
