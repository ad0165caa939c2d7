// The decoder against streams written out as the printers receive them: the fixed texts and
// commands of each dialect byte for byte, real JBIG images of a known picture, and damaged
// copies that must stop at the right offset.
#include "tools/decode/stream_decoder.h"

#include <gtest/gtest.h>
#include <png.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <span>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "tests/tools/stream_builder.h"

namespace vtest {
namespace {

using vdecode::DecodeResult;
using vdecode::DecodeStream;
using vdecode::Dialect;
using vdecode::Element;
using vdecode::ElementKind;

// The hex escape ends at the percent sign, which is no hex digit, so the text is nine characters
// long. PLATFORM_M streams open with it, and the PJL header and end-of-job text contain it.
constexpr std::string_view kUel = "\x1b%-12345X";
// Nine bytes like kUel, except that the second is 0xFF instead of 0x25. PLATFORM_C opens with this
// form and also sends it behind each page's image, where its bytes count towards the image
// checksum.
const Bytes kUelC = {0x1B, 0xFF, 0x2D, 0x31, 0x32, 0x33, 0x34, 0x35, 0x58};
// Three lines of 15, 10 and 11 bytes, 36 in all. The decoder gives each its own text element, so
// the last element of a PLATFORM_C stream is the bare UEL line.
constexpr std::string_view kEndOfJob = "\x1b%-12345X@PJL\r\n@PJL EOJ\r\n\x1b%-12345X\r\n";
constexpr std::string_view kPjlHeader = "\x1b%-12345X@PJL\r\n";
constexpr std::string_view kEnterLanguage = "@PJL ENTER LANGUAGE=PL\r\n";

// cmdPageSpec of page 1: paper 1, media 0, 60/60, tray 1, no flags, 1 copy, offsets 0.
const Bytes kPageSpecPage1 = {0x0B, 0x12, 0x12, 0x01, 0x00, 0x3C, 0x3C, 0x01, 0x00,
                              0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x55};
// Eight zero bytes hold four 16-bit sizes. 0B + 0C + 13 is 2A, so the last byte has to be D6 to
// bring the 8-bit sum back to 0.
const Bytes kCustomPaperNone = {0x0B, 0x0C, 0x13, 0, 0, 0, 0, 0, 0, 0, 0, 0xD6};
const Bytes kFormFeed = {0x0B, 0x04, 0x18, 0xD9};
const Bytes kResetCmd = {0x0B, 0x04, 0x17, 0xDA};

// The 14 parameter bytes give a command of 18 bytes in which only the page number varies. For page
// 1 the result has to equal the handwritten kPageSpecPage1, which ProloguesHaveTheirWireLengths
// compares byte for byte.
Bytes PageSpec(uint16_t page) {
    return Framed(
        0x12, Cat({{0x01, 0x00, 0x3C, 0x3C, 0x01, 0x00}, Le16(1), Le16(0), Le16(0), Le16(page)}));
}

// ---- PLATFORM_C ------------------------------------------------------------------------------

void PrologueC(Stream& s) {
    // The parts add up to the 136 bytes that ProloguesHaveTheirWireLengths expects: 67 up to the
    // separator behind the version text, 41 for the PJL lines and their separator, and 28 for the
    // commands after them.
    s.Add(kUelC).Add({0x0B, 0x04, 0x16, 0xDB}).Text(kEndOfJob).Text("versions=3.1.2.1").Sep();
    s.Text(kPjlHeader).Text(kEnterLanguage).Sep();
    // Here the job number is a single byte in front of the flags. PLATFORM_Z uses the same code
    // 0x11 with the flags first and a 32-bit job number.
    s.Mark("jobSpec").Add({0x0B, 0x06, 0x11, 0x2A, 0x30, 0x84}).Sep();  // job 42, flags 0x30
    s.Add({0x0B, 0x05, 0x19, 0x00, 0xD7}).Sep();                        // cmdTonerSave 0
    s.Add({0x0B, 0x05, 0x15, 0x02, 0xD9});                              // cmdDensity 2
    // Follows cmdDensity without a separator. The year is stored low byte first: EA 07 is 0x07EA,
    // or 2026.
    s.Add({0x0B, 0x08, 0x1F, 0xEA, 0x07, 0x03, 0x07, 0xD3});            // 7 March 2026
    // Taken before any separator, since PageC writes its own leading one. Tests use this mark to
    // insert bytes between the prologue and the first page.
    s.Mark("prologueEnd");
}

// The image is encoded before anything is appended, because cmdRasterImage needs its size and the
// later checksum command needs its bytes. The tag is put in front of each mark name; two pages
// with the same tag in one stream would overwrite each other's offsets.
void PageC(Stream& s, const Picture& pic, uint16_t number, const std::string& tag) {
    // The 768 lines per stripe are announced again in cmdRasterImage below, so the two numbers
    // have to change together.
    const Bytes bie = EncodeJbig(pic.bits, pic.lineBits, pic.lines, 768, 8, 0, 0x08);
    // An 8-bit sum that wraps at 256. It runs over the image and then over the nine bytes of kUelC
    // sent behind it; leaving out the second loop would give a value the decoder rejects.
    uint8_t sum = 0;
    for (uint8_t b : bie) sum = uint8_t(sum + b);
    for (uint8_t b : kUelC) sum = uint8_t(sum + b);
    // From this separator to the raster mark there are 42 bytes: 18 + 12 + 4 for the three
    // commands and four separators of 2.
    s.Sep().Mark(tag + "pageSpec").Add(PageSpec(number)).Sep();
    s.Mark(tag + "customPaper").Add(kCustomPaperNone).Sep();
    s.Mark(tag + "hostUse").Add({0x0B, 0x04, 0x32, 0xBF}).Sep();
    // The last four parameter bytes are the image size. The image follows at once, without a
    // separator, because the decoder counts its bytes from the end of this command.
    s.Mark(tag + "raster")
        .Add(Framed(0x0C, Cat({{0x00, 0x20},
                               Le16(pic.lineBits),
                               Le16(pic.lines),
                               Le16(pic.lineBits),
                               Le16(768),
                               Le32(uint32_t(bie.size()))})));
    // The distance between the bie and uel marks is exactly the image size, which is what
    // PlatformCPage expects as compressedBytes.
    s.Mark(tag + "bie").Add(bie).Mark(tag + "uel").Add(kUelC).Sep();
    // The sum goes in the first parameter byte, at offset 3 of the command, and the second stays
    // 0. A damage case patches that offset.
    s.Mark(tag + "checksum").Add(Framed(0x1A, {sum, 0x00})).Sep();
    // A fixed value that does not depend on the picture: 10 27 is 0x2710, or 10000.
    s.Mark(tag + "coverage").Add({0x0B, 0x06, 0x1E, 0x10, 0x27, 0x9A}).Sep();  // coverage 10000
    // The end mark sits directly behind the form feed with no separator, so whatever follows the
    // page brings its own where one is wanted.
    s.Mark(tag + "formFeed").Add(kFormFeed).Mark(tag + "end");
}

// The leading separator is needed because PageC stops right at its form feed. The end-of-job text
// follows the reset command without one.
void EndDocC(Stream& s) {
    s.Sep().Mark("queryStatus").Add({0x0B, 0x05, 0x31, 0x80, 0x3F}).Sep();
    s.Mark("reset").Add(kResetCmd).Text(kEndOfJob);
}

// ---- PLATFORM_Z ------------------------------------------------------------------------------

const Bytes kTonerParamRZ10 =
    Cat({{0x0B, 0x24, 0x1E, 0x00, 0x1E, 0x24, 0x26, 0x2F, 0x50, 0x06, 0x20, 0x20, 0x20, 0x28, 0x2C},
         Bytes(18, 0x20),
         {0x0A, 0x00, 0xC8}});
// Four bytes longer than the RZ10 table, 40 against 36, under the same code 0x1E.
// FieldsOfTheCommands expects the decoder to give both the same name.
const Bytes kTonerParamRZ20 =
    Cat({{0x0B, 0x28, 0x1E, 0x00, 0x17, 0x26, 0x00, 0x30, 0x40, 0x20, 0x17, 0x20, 0x20, 0x00, 0x00},
         Bytes(17, 0x20),
         {0x08, 0x0A, 0x00, 0x00, 0x00, 0x00, 0x00, 0x59}});

// The prologue of model "Velquin RZ10 Series" on host "host".
void PrologueZ(Stream& s) {
    // With the four-letter host the text lines come to 116 bytes. The separator behind them adds 2
    // and the commands with their separators 61, which makes the 179 bytes checked as 175 + 4.
    s.Text(kPjlHeader).Text("@PJL LANGUAGEVERSION=1.0\r\n");
    // The minute comes before the hour: PlatformZPageInBands reads 05 as the minute, 09 as the
    // hour and the last field as the year.
    s.Text("@PJL JOBTIME=").Text("05:09:07:03:2026\r\n");
    s.Text("@PJL JOBOWNER=").Text("host").Text("\r\n");
    s.Text(kEnterLanguage).Sep();
    s.Add({0x0B, 0x05, 0x1F, 0x01, 0xD0}).Sep();                          // cmdFineMode 1
    // The flags 0x30 come first and the job number takes four bytes, low byte first, unlike the
    // two-byte form in PrologueC.
    s.Add({0x0B, 0x09, 0x11, 0x30, 0x2A, 0x00, 0x00, 0x00, 0x81}).Sep();  // job 42
    s.Add({0x0B, 0x05, 0x15, 0x02, 0xD9}).Sep();                          // cmdDensity 2
    s.Add(kTonerParamRZ10).Mark("prologueEnd");
}

// Counts whole thousands of dots, rounded down, and spreads them over three bytes of 6, 6 and 4
// bits. For 1,234,567 dots k is 1234: the low six bits are 18 (0x12), the next six 19 (0x13) and
// the top four 0. Bits of k above the sixteenth are dropped.
Bytes CoverageZ(uint64_t dots) {
    const uint64_t k = dots / 1000;
    return Framed(0x19, {uint8_t(k & 0x3F), uint8_t((k >> 6) & 0x3F), uint8_t((k >> 12) & 0x0F)});
}

// Unlike PageC, the page carries its dot count in front of the raster command and its image as
// separate bands, each with its own header and its own complete JBIG image. There is no image
// checksum command.
void PageZ(Stream& s, const Picture& pic, uint16_t number, const std::string& tag) {
    s.Sep().Mark(tag + "pageSpec").Add(PageSpec(number)).Sep().Add(kCustomPaperNone).Sep();
    s.Mark(tag + "coverageZ").Add(CoverageZ(pic.Marked())).Sep();
    // The last eight parameter bytes, which hold image width, stripe lines and data size on
    // PLATFORM_C, are zero here. The band headers carry the sizes instead.
    s.Mark(tag + "raster")
        .Add(Framed(0x0C, Cat({{0x00, 0x20}, Le16(pic.lineBits), Le16(pic.lines), Bytes(8, 0)})));
    for (uint32_t band = 0, first = 0; first < pic.lines; ++band, first += 256) {
        const uint32_t lines = std::min<uint32_t>(256, pic.lines - first);
        // The stripe length passed to the encoder is the band's own line count, so each band is
        // one stripe. BandHeader writes the same number as both l0 and yd.
        const Bytes bie =
            EncodeJbig(pic.Rows(first, lines), pic.lineBits, lines, lines, 0, 3, 0x58);
        const std::string b = tag + "band" + std::to_string(band);
        // The header is followed directly by its image, and the image by the next header, with no
        // separators between. The distance from one band's bie mark to the next band mark is
        // therefore the image length.
        s.Mark(b).Add(BandHeader(band, pic.lineBits, lines, uint32_t(bie.size())));
        s.Mark(b + "bie").Add(bie);
    }
    // This separator accounts for the 2 that tests subtract from the formFeed mark to find the end
    // of the last band's image.
    s.Sep().Mark(tag + "formFeed").Add(kFormFeed).Mark(tag + "end");
}

// No separator is written in front of the reset command, and there is no status query as in
// EndDocC.
void EndDocZ(Stream& s) {
    s.Mark("reset").Add(kResetCmd).Text(kEndOfJob);
}

// ---- PLATFORM_M ------------------------------------------------------------------------------

const Bytes kTonerParamChunk = [] {
    // The size is the 16-byte header plus 36 values of 2 bytes, 88 in all. The item count stays 0
    // because the body is a plain table and not StreamItems.
    Bytes b = ChunkHeader(88, 17);
    // The position in this list is the number in the decoded field name, counted from 0: t1 is 81
    // and t33 is 400. Inserting a value would shift the names behind it and make the size above
    // wrong.
    for (uint16_t v : {0,   81,  115, 110, 150, 122, 100, 150, 200, 100, 81,  100,
                       100, 100, 100, 100, 100, 100, 100, 100, 100, 100, 100, 100,
                       120, 135, 150, 180, 200, 120, 150, 190, 350, 400, 100, 100}) {
        b = Cat({b, Be16(v)});
    }
    return b;
}();
// 0x34 is 52 bytes: the 16-byte header with type 0 and item count 3, then three items of 12 bytes,
// which the header gives as 0x24 item bytes.
const Bytes kStartDoc = {0x00, 0x00, 0x00, 0x34, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                         0x03, 0x00, 0x24, 0x5A, 0x5A, 0x00, 0x00, 0x00, 0x0C, 0x00, 0x00,
                         0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x0C, 0x00,
                         0x01, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x0C,
                         0x00, 0x02, 0x01, 0x00, 0x00, 0x00, 0x00, 0x01};
// A chunk without a body still counts its own header, so its size is 0x10. This one and the next
// two differ only in the type byte: 6, 3 and 0x0B.
const Bytes kJbigEnd = {0, 0, 0, 0x10, 0, 0, 0, 0x06, 0, 0, 0, 0, 0, 0, 0x5A, 0x5A};
const Bytes kEndPage = {0, 0, 0, 0x10, 0, 0, 0, 0x03, 0, 0, 0, 0, 0, 0, 0x5A, 0x5A};
const Bytes kManualDuplexChunk = {0, 0, 0, 0x10, 0, 0, 0, 0x0B, 0, 0, 0, 0, 0, 0, 0x5A, 0x5A};
// Two elements in one constant: a 16-byte chunk of type 1 and the nine bytes of kUel. The decoder
// reports the second as UEL_CMD, at nine bytes before the end of the stream.
const Bytes kEndDocM = {0x00, 0x00, 0x00, 0x10, 0x00, 0x00, 0x00, 0x01, 0x00,
                        0x00, 0x00, 0x00, 0x00, 0x00, 0x5A, 0x5A, 0x1B, 0x25,
                        0x2D, 0x31, 0x32, 0x33, 0x34, 0x35, 0x58};
// Written out by hand, though Item(0x0003, 9) would give the same bytes, so that one item on the
// wire is checked without the helper. kDensity2 does the same for id 0xFF00.
const Bytes kPaperSize9 = {0x00, 0x00, 0x00, 0x0C, 0x00, 0x03, 0x01, 0x00, 0x00, 0x00, 0x00, 0x09};
const Bytes kDensity2 = {0x00, 0x00, 0x00, 0x0C, 0xFF, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x02};

// PLATFORM_M streams have no separators between their parts. The lengths are 9 + 4 + 88 + 52 = 153
// bytes.
void PrologueM(Stream& s) {
    s.Text(kUel).Text("JZJZ").Add(kTonerParamChunk).Mark("startDoc").Add(kStartDoc);
    s.Mark("prologueEnd");
}

// Filled by position in the tests, so the order of the fields matters: {64, 40, 2} is a page of
// 2-bit pixels and {64, 40, 1, true} one with a custom paper size.
struct PageM {
    uint32_t imgWidth;  // IMG_WIDTH_PARAM: bits per line
    uint32_t imgHeight;
    // Bits per pixel. StartPage divides the width by it, so it must not be 0 and should divide
    // imgWidth evenly.
    uint32_t depth = 1;
    bool custom = false;
};

// Builds the header and items of START_PAGE_CMD. A normal page has 14 items and 16 + 12 * 14 = 184
// bytes; a custom size adds three items and makes it 220.
Bytes StartPage(const PageM& p) {
    // Has to equal the number of items appended below, since both the chunk size and the header's
    // item count come from it.
    const uint32_t items = p.custom ? 17 : 14;
    Bytes b = ChunkHeader(16 + 12 * items, 2, items);
    // A custom page sends paper size 0 and then its unit, width and height as three further items.
    b = Cat({b, p.custom ? Item(0x0003, 0) : kPaperSize9});
    if (p.custom) b = Cat({b, Item(0x001A, 0), Item(0x0018, 4000), Item(0x0019, 6000)});
    // The width is sent twice: item 0x000C in bits per line and item 0x0011 in pixels. For 64 bits
    // at depth 2 they are 64 and 32.
    return Cat({b, Item(0x0004, 1), Item(0x0005, 1), Item(0x0006, 0), Item(0x0007, 1),
                Item(0x0008, 600), Item(0x0009, 600), Item(0x0016, 0), Item(0x000C, p.imgWidth),
                Item(0x000D, p.imgHeight), Item(0x0010, p.depth),
                Item(0x0011, p.imgWidth / p.depth), Item(0x0012, p.imgHeight), kDensity2});
}

// The 20 bytes behind the header have the layout of the header that begins a JBIG image. The 256
// lines per stripe, order 3 and options 0x5C repeat what BieM passes to the encoder, so the two
// functions must be changed together.
Bytes JbigParam(uint32_t xd, uint32_t yd) {
    return Cat({ChunkHeader(36, 4),
                {0x00, 0x00, 0x01, 0x00},
                Be32(xd),
                Be32(yd),
                Be32(256),
                {0x00, 0x00, 0x03, 0x5C}});
}

// One page: START_PAGE_CMD, JBIG_PARAM_CMD, the image in slices, JBIG_END_CMD, END_PAGE_CMD.
void PageMStream(Stream& s, const PageM& p, const Bytes& bie, const std::string& tag,
                 size_t slice = 65536) {
    // The page declares its size twice, here and in JBIG_PARAM_CMD, and the image repeats it in
    // its own header. Tests that want these to disagree write the chunks themselves instead of
    // calling this function.
    s.Mark(tag + "startPage").Add(StartPage(p));
    s.Mark(tag + "jbigParam").Add(JbigParam(p.imgWidth, p.imgHeight));
    // With the default slice an image of 70,000 bytes gives one chunk with 65536 bytes and one
    // with 4464. The slice must not be 0, or the loop would not advance. An empty image would
    // produce no data chunk at all.
    for (size_t at = 0, k = 0; at < bie.size(); at += slice, ++k) {
        const size_t n = std::min(slice, bie.size() - at);
        // The chunk size includes the 16-byte header, so a full slice is announced as 65552, or 00
        // 01 00 10. The mark points at the header, and the image bytes start 16 further on.
        s.Mark(tag + "jbigData" + std::to_string(k)).Add(ChunkHeader(uint32_t(16 + n), 5));
        s.Add(Bytes(bie.begin() + at, bie.begin() + at + n));
    }
    s.Mark(tag + "jbigEnd").Add(kJbigEnd).Mark(tag + "endPage").Add(kEndPage);
}

// Passes lineBits and not the pixel width, so a picture with 2 bits per pixel is encoded as a
// one-bit image twice as wide. The remaining settings have to match JbigParam.
Bytes BieM(const Picture& pic) {
    return EncodeJbig(pic.bits, pic.lineBits, pic.lines, 256, 0, 3, 0x5C);
}

void EndDocM(Stream& s) {
    s.Mark("endDoc").Add(kEndDocM);
}

// ---- the streams of one page that most tests start from --------------------------------------

const Picture kPic = TestPicture(64, 40);
// Both this picture and kPic are 64 bits wide, so a row is exactly 8 bytes without padding bits
// and can be compared whole.
const Picture kBandPic = TestPicture(64, 300);  // two bands: 256 lines and 44

// The empty tag leaves the page's marks with their plain names, such as "raster" or "formFeed",
// which the damage cases rely on.
Stream OnePageC() {
    Stream s;
    PrologueC(s);
    PageC(s, kPic, 1, "");
    EndDocC(s);
    return s;
}

// Uses the 300-line picture so that the page has two bands, which the band damage cases and
// PlatformZPageInBands need.
Stream OnePageZ() {
    Stream s;
    PrologueZ(s);
    PageZ(s, kBandPic, 1, "");
    EndDocZ(s);
    return s;
}

// The size given here has to be that of kPic, because it goes into the page chunks while the image
// comes from the picture itself.
Stream OnePageM() {
    Stream s;
    PrologueM(s);
    PageMStream(s, {64, 40}, BieM(kPic), "");
    EndDocM(s);
    return s;
}

// Holds functions and not finished streams, so each test builds its own copy and can change it
// without affecting another. The names label the failure messages.
const std::vector<std::pair<std::string, std::function<Stream()>>> kOnePageStreams = {
    {"PLATFORM_C", OnePageC}, {"PLATFORM_Z", OnePageZ}, {"PLATFORM_M", OnePageM}};

// Returns the first element of that name at or after index `from`, or null if there is none. The
// pointer refers into the result's vector, so it is good only while that result is alive and its
// elements are unchanged.
const Element* FindElement(const DecodeResult& r, std::string_view name, size_t from = 0) {
    for (size_t i = from; i < r.elements.size(); ++i) {
        if (r.elements[i].name == name) return &r.elements[i];
    }
    return nullptr;
}

// The ASSERT lines leave only this function, not the calling test. They have to come first: the
// pixel loop runs over the expected size and would read outside a smaller bitmap.
void ExpectPicture(const vdecode::Bitmap& got, const Picture& want) {
    ASSERT_EQ(got.width, want.Width());
    ASSERT_EQ(got.height, want.lines);
    ASSERT_EQ(got.bitsPerPixel, want.bitsPerPixel);
    // Compares the packed rows as they are, so the decoder's rows must have the same byte length
    // and the same padding as those of Picture.
    EXPECT_EQ(got.data, want.bits);
    // Mismatches are counted and reported once, which keeps a shifted picture from printing a
    // failure for each dot. The loop also checks the decoder's own Pixel function.
    int wrong = 0;
    for (uint32_t y = 0; y < want.lines; ++y) {
        for (uint32_t x = 0; x < want.Width(); ++x) wrong += got.Pixel(x, y) != want.Pixel(x, y);
    }
    EXPECT_EQ(wrong, 0);
}

// ---- the streams as the printers receive them --------------------------------------------------

TEST(DecodeStream, ProloguesHaveTheirWireLengths) {
    // Only marks and sizes are compared here and no decoder runs, so a failure points to the
    // stream builders and not to the decoder.
    Stream c, z, m;
    PrologueC(c);
    PrologueZ(z);
    PrologueM(m);
    EXPECT_EQ(c.At("prologueEnd"), 136u);
    EXPECT_EQ(z.At("prologueEnd"), 175u + 4);  // "Velquin RZ10 Series", a 4-letter host name
    EXPECT_EQ(m.At("prologueEnd"), 153u);
    Stream pc = OnePageC();
    // Checks PageSpec, and with it the checksum made by Framed, against the command written out by
    // hand.
    EXPECT_EQ(
        Bytes(pc.bytes.begin() + pc.At("pageSpec"), pc.bytes.begin() + pc.At("pageSpec") + 18),
        kPageSpecPage1);
    EXPECT_EQ(pc.At("raster") - pc.At("prologueEnd"), 42u);  // page header with separators
}

TEST(DecodeStream, PlatformCPage) {
    const Stream s = OnePageC();
    // The result owns the elements and pages that the pointers and references below refer to, so
    // it has to stay in scope for the whole test.
    const DecodeResult r = DecodeStream(s.bytes);
    ASSERT_TRUE(r.ok) << r.error << " at " << r.errorOffset;
    EXPECT_EQ(r.dialect, Dialect::kPlatformC);
    EXPECT_TRUE(r.warnings.empty());

    ASSERT_FALSE(r.elements.empty());
    EXPECT_EQ(r.elements[0].kind, ElementKind::kUel);
    EXPECT_EQ(r.elements[0].name, "UEL_CMD_C");
    const Element* version = FindElement(r, "version");
    ASSERT_NE(version, nullptr);
    EXPECT_EQ(version->text, "versions=3.1.2.1");
    const Element* jobSpec = FindElement(r, "cmdJobSpec");
    ASSERT_NE(jobSpec, nullptr);
    EXPECT_EQ(jobSpec->offset, s.At("jobSpec"));
    EXPECT_EQ(jobSpec->Value("jobId"), 42);
    EXPECT_EQ(jobSpec->Value("flags"), 0x30);
    const Element* raster = FindElement(r, "cmdRasterImage");
    ASSERT_NE(raster, nullptr);
    EXPECT_EQ(raster->Value("lineBits"), 64);
    EXPECT_EQ(raster->Value("lineCount"), 40);
    EXPECT_EQ(raster->Value("stripeLines"), 768);
    // Element pages are indexes into r.pages counted from 0, while pageNumber below is the number
    // sent in cmdPageSpec and starts at 1.
    EXPECT_EQ(raster->page, 0);

    ASSERT_EQ(r.pages.size(), 1u);
    const vdecode::Page& page = r.pages[0];
    EXPECT_TRUE(page.complete);
    EXPECT_EQ(page.pageNumber, 1);
    EXPECT_EQ(page.copies, 1);
    EXPECT_EQ(page.paperSize, 1);
    EXPECT_EQ(page.hResolution, 60);
    EXPECT_EQ(page.vResolution, 60);
    EXPECT_EQ(page.inputTray, 1);
    EXPECT_EQ(page.feedFlags, 0);
    EXPECT_EQ(page.coverage, 10000);
    // Counts the image alone: the UEL behind it is part of the checksum but not of the compressed
    // size.
    EXPECT_EQ(page.compressedBytes, s.At("uel") - s.At("bie"));
    EXPECT_EQ(page.jbigImages, 1);
    EXPECT_EQ(page.markedDots, kPic.Marked());
    EXPECT_EQ(page.offset, s.At("pageSpec"));
    // lastElement is an index into r.elements and includes the form feed, so a page runs from its
    // cmdPageSpec through its formFeedCmd.
    EXPECT_EQ(r.elements[page.lastElement].name, "formFeedCmd");
    ExpectPicture(page.bitmap, kPic);

    // The stream closes with the status query, the reset and the three end-of-job lines.
    ASSERT_GE(r.elements.size(), 3u);
    EXPECT_EQ(r.elements.back().kind, ElementKind::kText);
    EXPECT_EQ(r.elements.back().text, "\x1b%-12345X\r\n");
    EXPECT_NE(FindElement(r, "queryStatusCmd"), nullptr);
}

TEST(DecodeStream, PlatformZPageInBands) {
    const Stream s = OnePageZ();
    const DecodeResult r = DecodeStream(s.bytes);
    ASSERT_TRUE(r.ok) << r.error << " at " << r.errorOffset;
    EXPECT_EQ(r.dialect, Dialect::kPlatformZ);
    EXPECT_TRUE(r.warnings.empty());

    const Element* jobTime = nullptr;
    for (const Element& e : r.elements) {
        // The PJL lines are matched by the start of their text, since they differ in content and
        // not in kind.
        if (e.kind == ElementKind::kText && e.text.starts_with("@PJL JOBTIME=")) jobTime = &e;
    }
    ASSERT_NE(jobTime, nullptr);
    EXPECT_EQ(jobTime->text, "@PJL JOBTIME=05:09:07:03:2026\r\n");
    EXPECT_EQ(jobTime->Value("minute"), 5);
    EXPECT_EQ(jobTime->Value("hour"), 9);
    EXPECT_EQ(jobTime->Value("year"), 2026);
    EXPECT_NE(FindElement(r, "cmdTonerParamRZ10"), nullptr);

    const Element* band0 = FindElement(r, "cmdBandHeader");
    ASSERT_NE(band0, nullptr);
    // The difference of the two pointers is the index of the first band header. Adding 1 starts
    // the search behind it; otherwise the same element would be found again.
    const Element* band1 = FindElement(r, "cmdBandHeader", size_t(band0 - r.elements.data()) + 1);
    ASSERT_NE(band1, nullptr);
    EXPECT_EQ(band0->offset, s.At("band0"));
    EXPECT_EQ(band0->Value("yd"), 256);
    EXPECT_EQ(band1->Value("band"), 1);
    // The 300 lines split into 256 and 44, and the second header gives 44 both as image height and
    // as stripe length.
    EXPECT_EQ(band1->Value("yd"), 44);
    EXPECT_EQ(band1->Value("l0"), 44);
    EXPECT_EQ(band1->Value("length"), int64_t(s.At("formFeed") - 2 - s.At("band1bie")));

    ASSERT_EQ(r.pages.size(), 1u);
    const vdecode::Page& page = r.pages[0];
    EXPECT_EQ(page.pageNumber, 1);
    EXPECT_EQ(page.jbigImages, 2);
    // The first bracket is the image of band 0, which ends where the header of band 1 begins. The
    // second is the image of band 1, less the separator before the form feed. The band headers are
    // left out.
    EXPECT_EQ(page.compressedBytes,
              (s.At("band1") - s.At("band0bie")) + (s.At("formFeed") - 2 - s.At("band1bie")));
    EXPECT_EQ(page.kiloDots, int(kBandPic.Marked() / 1000));
    ExpectPicture(page.bitmap, kBandPic);
    EXPECT_EQ(page.markedDots, kBandPic.Marked());
}

TEST(DecodeStream, PlatformMPage) {
    const Stream s = OnePageM();
    const DecodeResult r = DecodeStream(s.bytes);
    ASSERT_TRUE(r.ok) << r.error << " at " << r.errorOffset;
    EXPECT_EQ(r.dialect, Dialect::kPlatformM);

    std::vector<std::string> chunks;
    for (const Element& e : r.elements) {
        // StreamItems are elements too but of another kind, so the list below holds the chunks
        // alone, in stream order.
        if (e.kind == ElementKind::kChunk) chunks.push_back(e.name);
    }
    EXPECT_EQ(chunks, (std::vector<std::string>{"TONER_PARAM", "START_DOC_CMD", "START_PAGE_CMD",
                                                "JBIG_PARAM_CMD", "JBIG_DATA_CMD", "JBIG_END_CMD",
                                                "END_PAGE_CMD", "END_DOC_CMD"}));
    const Element* toner = FindElement(r, "TONER_PARAM");
    ASSERT_NE(toner, nullptr);
    EXPECT_EQ(toner->Value("t1"), 81);
    EXPECT_EQ(toner->Value("t33"), 400);
    const Element* density = FindElement(r, "DENSITY_PARAM");
    ASSERT_NE(density, nullptr);
    // The id is read as an unsigned 16-bit number, so FF 00 has to come out as 65280 and not as a
    // negative value.
    EXPECT_EQ(density->Value("id"), 0xFF00);
    EXPECT_EQ(density->Value("value"), 2);
    EXPECT_EQ(r.elements.back().name, "UEL_CMD");
    EXPECT_EQ(r.elements.back().offset, s.bytes.size() - 9);

    ASSERT_EQ(r.pages.size(), 1u);
    const vdecode::Page& page = r.pages[0];
    // The chunks written for a PLATFORM_M page contain neither a page number nor feed flags, and
    // the decoder shows such absent values as -1.
    EXPECT_EQ(page.pageNumber, -1);
    EXPECT_EQ(page.paperSize, 9);
    EXPECT_EQ(page.copies, 1);
    EXPECT_EQ(page.hResolution, 600);
    EXPECT_EQ(page.density, 2);
    EXPECT_EQ(page.feedFlags, -1);
    // The size of the image alone, without the 16-byte headers of the data chunks.
    EXPECT_EQ(page.compressedBytes, BieM(kPic).size());
    ExpectPicture(page.bitmap, kPic);
    EXPECT_EQ(r.elements[page.firstElement].name, "START_PAGE_CMD");
    EXPECT_EQ(r.elements[page.lastElement].name, "END_PAGE_CMD");
}

// More PLATFORM_M pages: the custom size, 2-bit pixels, a whole white page, slices.
TEST(DecodeStream, PlatformMPageKinds) {
    {
        Stream s;
        PrologueM(s);
        // The fourth value asks for a custom page: the paper size is then 0, and the 4000 x 6000
        // comes from its own items.
        PageMStream(s, {64, 40, 1, true}, BieM(kPic), "");
        EndDocM(s);
        const DecodeResult r = DecodeStream(s.bytes);
        ASSERT_TRUE(r.ok) << r.error << " at " << r.errorOffset;
        EXPECT_EQ(r.pages[0].paperSize, 0);
        EXPECT_EQ(r.pages[0].paperWidth, 4000);
        EXPECT_EQ(r.pages[0].paperHeight, 6000);
        EXPECT_NE(FindElement(r, "CUSTOM_PAPER_UNIT_PARAM"), nullptr);
    }
    {
        // 1200-dpi mode: 32 pixels of 2 bits, sent as a 64-bit-wide JBIG image.
        const Picture gray = TestPicture(32, 40, 2);
        Stream s;
        PrologueM(s);
        PageMStream(s, {64, 40, 2}, BieM(gray), "");
        EndDocM(s);
        const DecodeResult r = DecodeStream(s.bytes);
        ASSERT_TRUE(r.ok) << r.error << " at " << r.errorOffset;
        // The page gives the width in pixels, 64 bits / 2 = 32, although the JBIG image is 64
        // wide.
        EXPECT_EQ(r.pages[0].imageWidth, 32);
        ExpectPicture(r.pages[0].bitmap, gray);
        EXPECT_EQ(r.pages[0].markedDots, gray.Marked());
    }
    {
        // An all-white page of 4800 x 6720 behind the JBIG_PARAM_CMD written out in full.
        const Picture white{4800, 6720, 1, Bytes(600 * 6720, 0)};
        // Built without PageMStream, because the parameter chunk is to be compared with bytes
        // written by hand: 0x12C0 is 4800 and 0x1A40 is 6720.
        Stream s;
        PrologueM(s);
        s.Add(StartPage({4800, 6720}));
        s.Add({0x00, 0x00, 0x00, 0x24, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00, 0x00,
               0x00, 0x00, 0x5A, 0x5A, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x12, 0xC0,
               0x00, 0x00, 0x1A, 0x40, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x03, 0x5C});
        const Bytes bie = BieM(white);
        // One data chunk is enough, since blank rows compress to a small fraction of the 65536
        // bytes a slice may hold.
        s.Add(ChunkHeader(uint32_t(16 + bie.size()), 5)).Add(bie).Add(kJbigEnd).Add(kEndPage);
        EndDocM(s);
        const DecodeResult r = DecodeStream(s.bytes);
        ASSERT_TRUE(r.ok) << r.error << " at " << r.errorOffset;
        EXPECT_EQ(r.pages[0].bitmap.width, 4800u);
        EXPECT_EQ(r.pages[0].bitmap.height, 6720u);
        EXPECT_EQ(r.pages[0].markedDots, 0u);
    }
    {
        // A picture that does not compress: its image needs a full slice and a last one.
        Picture noise{1024, 600, 1, Bytes(128 * 600)};
        // A fixed seed gives the same picture in each run. The product wraps in 32 bits, and bits
        // 16 to 23 are used because the low bits of such a generator repeat after a short cycle.
        uint32_t seed = 12345;
        for (uint8_t& b : noise.bits) b = uint8_t((seed = seed * 1103515245 + 12345) >> 16);
        const Bytes bie = BieM(noise);
        // Keeps the test meaningful: if the image fitted into one slice, or needed three, the
        // checks below would not show a full slice followed by a last one.
        ASSERT_GT(bie.size(), 65536u);
        ASSERT_LT(bie.size(), 2 * 65536u);
        Stream s;
        PrologueM(s);
        PageMStream(s, {1024, 600}, bie, "");
        EndDocM(s);
        const DecodeResult r = DecodeStream(s.bytes);
        ASSERT_TRUE(r.ok) << r.error << " at " << r.errorOffset;
        // The full slice's chunk size is 65536 + 16 = 65552, so the second and fourth bytes of the
        // header are 01 and 10.
        EXPECT_EQ(s.bytes[s.At("jbigData0") + 1], 0x01);  // chunkSize 00 01 00 10
        EXPECT_EQ(s.bytes[s.At("jbigData0") + 3], 0x10);
        ExpectPicture(r.pages[0].bitmap, noise);

        // Only the last slice may be shorter than 65536 bytes.
        Stream cut;
        PrologueM(cut);
        // The first slice holds 40000 bytes. That alone could be a last slice, so the fault shows
        // only when a second data chunk follows, and the offset is the start of that chunk.
        PageMStream(cut, {1024, 600}, bie, "", 40000);
        EndDocM(cut);
        const DecodeResult bad = DecodeStream(cut.bytes);
        EXPECT_FALSE(bad.ok);
        EXPECT_EQ(bad.errorOffset, cut.At("jbigData1"));
    }
}

// The printer gets 00 00 from the keep-alive wherever the filter pauses between elements.
TEST(DecodeStream, KeepAlivePairsBetweenElements) {
    // Each entry lists its marks in stream order, which the backward loop below depends on.
    // PLATFORM_M is not in the table, since its streams have no separators.
    for (const auto& [name, build, places] :
         std::vector<std::tuple<std::string, std::function<Stream()>, std::vector<std::string>>>{
             {"PLATFORM_C", OnePageC, {"prologueEnd", "customPaper", "raster", "end"}},
             {"PLATFORM_Z", OnePageZ, {"prologueEnd", "coverageZ", "end"}}}) {
        SCOPED_TRACE(name);
        const Stream s = build();
        const DecodeResult plain = DecodeStream(s.bytes);
        ASSERT_TRUE(plain.ok);
        Bytes bytes = s.bytes;
        bytes.insert(bytes.end(), {0x00, 0x00, 0x00, 0x00});  // after the end-of-job text
        // Counts separators in pairs of zero bytes: the four bytes at the end are 2, and six bytes
        // at each mark are 3 more. PLATFORM_C with four marks gets 14, PLATFORM_Z with three gets
        // 11.
        size_t added = 2;
        // Going from the last mark to the first keeps the remaining offsets right, because an
        // insertion moves only the bytes behind it.
        for (auto it = places.rbegin(); it != places.rend(); ++it) {
            bytes.insert(bytes.begin() + s.At(*it), {0x00, 0x00, 0x00, 0x00, 0x00, 0x00});
            added += 3;
        }
        const DecodeResult r = DecodeStream(bytes);
        ASSERT_TRUE(r.ok) << r.error << " at " << r.errorOffset;
        auto separators = [](const DecodeResult& d) {
            size_t n = 0;
            for (const Element& e : d.elements) n += e.kind == ElementKind::kSeparator;
            return n;
        };
        // The plain stream already has separators of its own, so only the difference is known in
        // advance.
        EXPECT_EQ(separators(r), separators(plain) + added);
        ExpectPicture(r.pages.at(0).bitmap, name == "PLATFORM_C" ? kPic : kBandPic);
    }
}

// Odd pages, the operator pause, even pages: the pause stands between the two passes.
TEST(DecodeStream, ManualDuplexPositions) {
    const Bytes bieM = BieM(kPic);
    for (Dialect d : {Dialect::kPlatformC, Dialect::kPlatformZ, Dialect::kPlatformM}) {
        SCOPED_TRACE(vdecode::DialectName(d));
        // Each page gets its own tag, and the pages are appended in printing order 1, 3, 2, so the
        // decoder has to report them in stream order and not sorted by number.
        Stream s;
        if (d == Dialect::kPlatformC) {
            PrologueC(s);
            PageC(s, kPic, 1, "p1");
            PageC(s, kPic, 3, "p3");
            s.Add({0x0B, 0x04, 0x30, 0xC1});
            PageC(s, kPic, 2, "p2");
            EndDocC(s);
        } else if (d == Dialect::kPlatformZ) {
            PrologueZ(s);
            PageZ(s, kPic, 1, "p1");
            PageZ(s, kPic, 3, "p3");
            s.Add({0x0B, 0x04, 0x1B, 0xD6});
            PageZ(s, kPic, 2, "p2");
            EndDocZ(s);
        } else {
            PrologueM(s);
            PageMStream(s, {64, 40}, bieM, "p1");
            PageMStream(s, {64, 40}, bieM, "p3");
            s.Add(kManualDuplexChunk);
            PageMStream(s, {64, 40}, bieM, "p2");
            EndDocM(s);
        }
        const DecodeResult r = DecodeStream(s.bytes);
        ASSERT_TRUE(r.ok) << r.error << " at " << r.errorOffset;
        ASSERT_EQ(r.pages.size(), 3u);
        // The vector has one entry, 2: two pages were finished when the pause came.
        EXPECT_EQ(r.manualDuplexAfter, std::vector<size_t>{2});
        const Element* pause =
            FindElement(r, d == Dialect::kPlatformM ? "MANUAL_DUPLEX_CMD" : "manualDuplexCmd");
        ASSERT_NE(pause, nullptr);
        // The pause belongs to neither page around it, which the decoder shows as page -1. The two
        // comparisons below then check its place by element index.
        EXPECT_EQ(pause->page, -1);
        EXPECT_GT(pause - r.elements.data(), ptrdiff_t(r.pages[1].lastElement));
        EXPECT_LT(pause - r.elements.data(), ptrdiff_t(r.pages[2].firstElement));
        if (d != Dialect::kPlatformM) {
            EXPECT_EQ(r.pages[0].pageNumber, 1);
            EXPECT_EQ(r.pages[1].pageNumber, 3);
            EXPECT_EQ(r.pages[2].pageNumber, 2);
        }
    }
}

// A long-edge page's blank partner is sent turned against its START_PAGE_CMD: accepted, noted.
TEST(DecodeStream, TurnedBlankPageOfPlatformMIsNoted) {
    // 40 dots are 5 bytes per row, so 64 rows take 320 zero bytes.
    const Picture turned{40, 64, 1, Bytes(5 * 64, 0)};
    Stream s;
    PrologueM(s);
    // START_PAGE_CMD says 64 x 40 while JBIG_PARAM_CMD and the image say 40 x 64. The decoded
    // bitmap follows the image, and the difference gives one warning instead of an error.
    s.Add(StartPage({64, 40})).Add(JbigParam(40, 64));
    const Bytes bie = BieM(turned);
    s.Add(ChunkHeader(uint32_t(16 + bie.size()), 5)).Add(bie).Add(kJbigEnd).Add(kEndPage);
    EndDocM(s);
    const DecodeResult r = DecodeStream(s.bytes);
    ASSERT_TRUE(r.ok) << r.error << " at " << r.errorOffset;
    EXPECT_EQ(r.warnings.size(), 1u);
    EXPECT_EQ(r.pages[0].bitmap.width, 40u);
}

TEST(DecodeStream, CoverageZThatDisagreesWithThePictureIsNoted) {
    Stream s = OnePageZ();
    const size_t at = s.At("coverageZ");
    // Byte 3 is the lowest six bits of the count. A picture of 64 x 300 has at most 19,200 dots,
    // so the value is at most 19 and adding 1 cannot overflow into the next field. The checksum is
    // repaired, which leaves the count as the only disagreement.
    PatchFramed(s.bytes, at, 3, uint8_t(s.bytes[at + 3] + 1));
    const DecodeResult r = DecodeStream(s.bytes);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.warnings.size(), 1u);
}

// ---- page by page -------------------------------------------------------------------------------

// Page k of a many-page stream: a picture of its own height, so that no two pages are alike;
// from the third page on it is longer than one 256-line band of PLATFORM_Z.
Picture ManyPagesPicture(size_t k) {
    // Page 0 has 250 lines. Page 2 has 256 and exactly fills one band; page 3 has 259 and needs a
    // second band of 3 lines.
    return TestPicture(64, uint32_t(250 + 3 * k));
}

// A stream of `count` pages in the given dialect, page k holding ManyPagesPicture(k).
Stream ManyPages(Dialect d, size_t count) {
    // The tag "p" plus the index counts from 0, while the page number sent to the printer is k +
    // 1. PLATFORM_M pages carry no number.
    Stream s;
    if (d == Dialect::kPlatformC) PrologueC(s);
    if (d == Dialect::kPlatformZ) PrologueZ(s);
    if (d == Dialect::kPlatformM) PrologueM(s);
    for (size_t k = 0; k < count; ++k) {
        const Picture pic = ManyPagesPicture(k);
        const std::string tag = "p" + std::to_string(k);
        if (d == Dialect::kPlatformC) PageC(s, pic, uint16_t(k + 1), tag);
        if (d == Dialect::kPlatformZ) PageZ(s, pic, uint16_t(k + 1), tag);
        if (d == Dialect::kPlatformM) PageMStream(s, {pic.lineBits, pic.lines}, BieM(pic), tag);
    }
    if (d == Dialect::kPlatformC) EndDocC(s);
    if (d == Dialect::kPlatformZ) EndDocZ(s);
    if (d == Dialect::kPlatformM) EndDocM(s);
    return s;
}

// Pages whose bitmap still owns memory.
size_t LiveBitmaps(const DecodeResult& r) {
    size_t n = 0;
    // Looks at the capacity because a vector that was merely cleared has size 0 but still holds
    // its memory.
    for (const vdecode::Page& p : r.pages) n += p.bitmap.data.capacity() > 0;
    return n;
}

// Taken page by page, a long stream holds one bitmap at a time: each page is handed over
// whole, the one before it has been released by then, and what is left of every page in the
// result is what the decode that keeps the bitmaps says about it.
TEST(DecodeStream, PageByPageHoldsOneBitmapAtATime) {
    constexpr size_t kPages = 12;
    for (Dialect d : {Dialect::kPlatformC, Dialect::kPlatformZ, Dialect::kPlatformM}) {
        SCOPED_TRACE(vdecode::DialectName(d));
        const Stream s = ManyPages(d, kPages);
        const std::string last = "p" + std::to_string(kPages - 1);
        const bool m = d == Dialect::kPlatformM;
        // Halfway between the start and the end of the last page, so the cut leaves the eleven
        // pages before it whole and the twelfth unfinished.
        const size_t cut =
            (s.At(last + (m ? "startPage" : "pageSpec")) + s.At(last + (m ? "endPage" : "end"))) /
            2;
        // The whole stream, and the stream cut inside its last page.
        for (const size_t size : {s.bytes.size(), cut}) {
            const std::span<const uint8_t> bytes = std::span(s.bytes).first(size);
            const bool whole = size == s.bytes.size();
            SCOPED_TRACE(whole ? "whole stream" : "cut inside the last page");
            size_t handed = 0;
            vdecode::DecodeOptions options;
            options.keepBitmaps = false;
            // The callback refers to `handed`, which therefore has to outlive the decode call. A
            // failed ASSERT in here leaves only the callback, and the decode goes on.
            options.pageDone = [&](const DecodeResult& soFar, size_t index) {
                // The counter is compared first and raised afterwards, so the indexes have to
                // arrive as 0, 1, 2 and so on, with none left out or repeated.
                EXPECT_EQ(index, handed++);
                ASSERT_EQ(soFar.pages.size(), index + 1);
                const vdecode::Page& page = soFar.pages[index];
                EXPECT_TRUE(page.complete);
                EXPECT_TRUE(page.bitmap.HasPixels());
                ExpectPicture(page.bitmap, ManyPagesPicture(index));
                // The one bitmap is that of the page just handed over; the pages before it are
                // still in the list, but without memory for their pixels.
                EXPECT_EQ(LiveBitmaps(soFar), 1u);
            };
            const DecodeResult streamed = DecodeStream(bytes, options);
            EXPECT_EQ(streamed.ok, whole) << streamed.error;
            // The page that was cut never completes, so it is not handed over: 11 calls instead of
            // 12.
            EXPECT_EQ(handed, whole ? kPages : kPages - 1);
            EXPECT_EQ(LiveBitmaps(streamed), 0u);

            const DecodeResult kept = DecodeStream(bytes);
            ASSERT_EQ(streamed.pages.size(), kept.pages.size());
            // At least as many, not exactly: the unfinished page of the cut stream may have a
            // bitmap too when bitmaps are kept.
            EXPECT_GE(LiveBitmaps(kept), handed);
            for (size_t k = 0; k < kept.pages.size(); ++k) {
                EXPECT_FALSE(streamed.pages[k].bitmap.HasPixels());
                EXPECT_EQ(vdecode::FormatPageSummary(streamed.pages[k], k),
                          vdecode::FormatPageSummary(kept.pages[k], k));
                // The checksum stands in for the picture itself, which can no longer be compared
                // once the bitmap has been released.
                EXPECT_EQ(streamed.pages[k].imageChecksum, kept.pages[k].imageChecksum);
            }
            EXPECT_EQ(streamed.elements.size(), kept.elements.size());
            EXPECT_EQ(streamed.error, kept.error);
            EXPECT_EQ(streamed.errorOffset, kept.errorOffset);
        }
    }
}

// ---- damaged streams ---------------------------------------------------------------------------

struct Damage {
    // Shown in the failure trace; the leading letter names the dialect of the stream.
    const char* name;
    std::function<Stream()> build;
    // Damages the stream and returns the offset where the decoder must stop.
    std::function<size_t(Stream&)> apply;
    // Searched for inside the error text, so that a case cannot pass because of a different fault
    // found at the same offset.
    const char* says;  // a piece of the error text
};

// The marks are not adjusted: offsets before `at` stay right, those behind it are too small by the
// inserted length. In the PLATFORM_M stray byte case the chunk header moves by one, so the decoder
// sees the wrong signature at 14 bytes from the insertion.
size_t Insert(Stream& s, size_t at, const Bytes& b) {
    s.bytes.insert(s.bytes.begin() + at, b.begin(), b.end());
    return at;
}

// The new size is also the expected error offset, since a stream that stops early is reported at
// its end.
size_t Cut(Stream& s, size_t at) {
    s.bytes.resize(at);
    return at;
}

const std::vector<Damage> kDamages = {
    {"C checksum of cmdPageSpec", OnePageC,
     [](Stream& s) {
         // The 18th and last byte of cmdPageSpec is its checksum, and that byte is where the
         // decoder reports the mismatch.
         s.bytes[s.At("pageSpec") + 17] ^= 0x01;
         return s.At("pageSpec") + 17;
     },
     "checksum"},
    {"C cmdImageDataChenksum value", OnePageC,
     [](Stream& s) {
         const size_t at = s.At("checksum");
         // PatchFramed repairs the command's own checksum, so the frame is valid and only the
         // comparison with the image can fail.
         PatchFramed(s.bytes, at, 3, uint8_t(s.bytes[at + 3] + 1));
         return at + 3;
     },
     "cmdImageDataChenksum"},
    {"C stray byte", OnePageC, [](Stream& s) { return Insert(s, s.At("hostUse"), {0x42}); },
     "unexpected byte 0x42"},
    {"C lone 00", OnePageC, [](Stream& s) { return Insert(s, s.At("formFeed"), {0x00}); },
     "lone 00"},
    {"C stream cut in the JBIG data", OnePageC, [](Stream& s) { return Cut(s, s.At("bie") + 10); },
     "announces"},
    {"C stream cut before the document end", OnePageC,
     [](Stream& s) { return Cut(s, s.At("queryStatus")); }, "resetCmd"},
    {"C JBIG width differs from cmdRasterImage", OnePageC,
     [](Stream& s) {
         // In a JBIG image the width is a big-endian number at bytes 4 to 7. Flipping this bit
         // turns 64 into 72, and the error is given at the start of the field.
         s.bytes[s.At("bie") + 7] ^= 0x08;
         return s.At("bie") + 4;
     },
     "XD"},
    {"C page without formFeedCmd", OnePageC,
     [](Stream& s) {
         // The form feed's 4 bytes are gone, so the status query lies 4 bytes before its mark. The
         // decoder meets it while the page is still open.
         s.bytes.erase(s.bytes.begin() + s.At("formFeed"), s.bytes.begin() + s.At("end"));
         return s.At("queryStatus") - 4;
     },
     "inside"},
    {"C command of PLATFORM_Z", OnePageC,
     [](Stream& s) {
         return Insert(s, s.At("prologueEnd"), {0x0B, 0x04, 0x1B, 0xD6});
     },
     "not a command of PLATFORM_C"},
    {"Z command of PLATFORM_C", OnePageZ,
     [](Stream& s) {
         return Insert(s, s.At("formFeed"), {0x0B, 0x04, 0x32, 0xBF});
     },
     "not a command of PLATFORM_Z"},
    {"Z unknown command", OnePageZ,
     [](Stream& s) { return Insert(s, s.At("prologueEnd"), Framed(0x99, {})); }, "unknown command"},
    {"Z band lengths disagree", OnePageZ,
     [](Stream& s) {
         // Bytes 23 to 26 of the band header are the first length and bytes 27 to 30 the second.
         // The first is changed, but the disagreement is noticed, and reported, at the second.
         PatchFramed(s.bytes, s.At("band0"), 23, uint8_t(s.bytes[s.At("band0") + 23] + 1));
         return s.At("band0") + 27;
     },
     "second length"},
    {"Z band index", OnePageZ,
     [](Stream& s) {
         // Changes the index from 1 to 2. Byte 36 is the lowest byte of the band index, and the
         // repaired checksum lets the decoder get as far as checking it.
         PatchFramed(s.bytes, s.At("band1"), 36, 2);
         return s.At("band1") + 36;
     },
     "band index"},
    {"Z last band missing", OnePageZ,
     [](Stream& s) {
         // Removes the header and the image of band 1 but keeps the separator before the form
         // feed. Only 256 of the 300 lines have arrived by then, so the decoder still expects a
         // band at this place.
         s.bytes.erase(s.bytes.begin() + s.At("band1"), s.bytes.begin() + s.At("formFeed") - 2);
         return s.At("band1");
     },
     "cmdBandHeader of band 1"},
    {"M signature of END_PAGE_CMD", OnePageM,
     [](Stream& s) {
         // The signature is the last two bytes of the 16-byte chunk header. The second is changed,
         // and the error is given at the first.
         s.bytes[s.At("endPage") + 15] = 0x5B;
         return s.At("endPage") + 14;
     },
     "signature"},
    {"M stream cut in a chunk", OnePageM, [](Stream& s) { return Cut(s, s.At("jbigData0") + 30); },
     "announces"},
    {"M itemSize", OnePageM,
     [](Stream& s) {
         // The third item of the page: 16 bytes of header and two items of 12 before it. Byte 3 is
         // the low byte of the item's size.
         const size_t item = s.At("startPage") + 16 + 2 * 12;
         s.bytes[item + 3] = 13;
         return item;
     },
     "itemSize"},
    {"M paramFlag", OnePageM,
     [](Stream& s) {
         // The sixth item. Its flag is at byte 6, behind the 4-byte size and the 2-byte id.
         const size_t item = s.At("startPage") + 16 + 5 * 12;
         s.bytes[item + 6] = 0x02;
         return item + 6;
     },
     "paramFlag"},
    {"M stray byte before a chunk", OnePageM,
     [](Stream& s) { return Insert(s, s.At("jbigEnd"), {0x42}) + 14; }, "signature"},
    {"M JBIG width differs from JBIG_PARAM_CMD", OnePageM,
     [](Stream& s) {
         // The image starts behind the 16-byte chunk header and its width at byte 4, so the low
         // byte is at 16 + 7 and the reported field at 20.
         s.bytes[s.At("jbigData0") + 16 + 7] ^= 0x08;
         return s.At("jbigData0") + 20;
     },
     "XD"},
    {"M missing END_DOC_CMD", OnePageM, [](Stream& s) { return Cut(s, s.At("endDoc")); },
     "END_DOC_CMD"},
    {"M unknown chunk type", OnePageM,
     [](Stream& s) {
         // Byte 7 is the low byte of the chunk type, which begins at byte 4. The signature and
         // size stay right, so the type is what is rejected.
         s.bytes[s.At("endPage") + 7] = 0x09;
         return s.At("endPage") + 4;
     },
     "unknown chunk type 9"},
};

TEST(DecodeStream, DamagedStreamsStopAtTheFault) {
    for (const Damage& d : kDamages) {
        SCOPED_TRACE(d.name);
        Stream s = d.build();
        // The offset must be worked out together with the damage, because it may depend on bytes
        // read or moved by it. Decoding comes afterwards.
        const size_t where = d.apply(s);
        const DecodeResult r = DecodeStream(s.bytes);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.errorOffset, where) << r.error;
        EXPECT_NE(r.error.find(d.says), std::string::npos) << r.error;
        // What came before the fault is kept, and nothing from behind it.
        ASSERT_FALSE(r.elements.empty());
        EXPECT_LE(r.elements.back().offset, where);
    }
}

// A stream cut anywhere is reported as ending early, at its end, whatever it was cut inside.
TEST(DecodeStream, EveryCutIsFoundAtTheEnd) {
    for (const auto& [name, build] : kOnePageStreams) {
        SCOPED_TRACE(name);
        const Bytes full = build().bytes;
        // Starts at one byte, as the empty stream has its own case in NotAPrinterStream, and stops
        // one byte short of the whole stream, which would decode without an error.
        for (size_t n = 1; n < full.size(); ++n) {
            const DecodeResult r = DecodeStream(std::span(full).first(n));
            ASSERT_FALSE(r.ok) << "cut at " << n;
            ASSERT_EQ(r.errorOffset, n) << r.error;
        }
    }
}

// Every byte of a PLATFORM_C page is covered by a checksum, a fixed value or the frame.
TEST(DecodeStream, EveryChangedByteOfAPlatformCPageIsCaught) {
    const Stream s = OnePageC();
    const DecodeResult clean = DecodeStream(s.bytes);
    // Begins with the separator in front of the page and ends with the checksum of its form feed.
    for (size_t at = s.At("pageSpec") - 2; at < s.At("end"); ++at) {
        size_t element = 0;  // where the element holding the byte starts
        for (const Element& e : clean.elements) {
            // Keeps overwriting the value, so the last element that starts at or before the byte
            // wins. The error must not be reported before that element.
            if (e.offset <= at) element = e.offset;
        }
        // Flipping the lowest bit changes an 8-bit sum by 1 and flipping the highest by 128.
        // Neither can vanish modulo 256, so the checksums have to notice both.
        for (uint8_t flip : {0x01, 0x80}) {
            Bytes bytes = s.bytes;
            bytes[at] ^= flip;
            const DecodeResult r = DecodeStream(bytes);
            ASSERT_FALSE(r.ok) << "byte " << at << " ^ " << int(flip);
            ASSERT_GE(r.errorOffset, element) << r.error;
        }
    }
}

// Whatever byte is damaged, the decoder stops inside the stream and never runs past it.
TEST(DecodeStream, DamageAnywhereStaysInsideTheStream) {
    for (const auto& [name, build] : kOnePageStreams) {
        SCOPED_TRACE(name);
        const Bytes full = build().bytes;
        for (size_t at = 0; at < full.size(); ++at) {
            Bytes bytes = full;
            bytes[at] ^= 0xFF;
            const DecodeResult r = DecodeStream(bytes);
            // Some changes still leave a valid stream, a letter in the PJL text for example, so
            // success is allowed here, and only the bounds are checked.
            if (!r.ok) {
                ASSERT_LE(r.errorOffset, bytes.size());
            }
            for (const vdecode::Page& p : r.pages) {
                // Holds for unfinished pages as well: a bitmap that is only partly decoded still
                // has to have memory for its whole stated size.
                ASSERT_EQ(p.bitmap.data.size(), p.bitmap.stride * p.bitmap.height);
            }
        }
    }
}

TEST(DecodeStream, NotAPrinterStream) {
    // The third text begins with a complete UEL, but neither "@PJL" nor "JZJZ" follows it, so the
    // UEL alone must not select a dialect.
    for (const Bytes& b : {Bytes{}, TextBytes("%!PS-Adobe-3.0\n"), TextBytes("\x1b%-12345XPJL")}) {
        const DecodeResult r = DecodeStream(b);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.dialect, Dialect::kUnknown);
    }
}

// ---- single commands ---------------------------------------------------------------------------

struct CommandCase {
    Bytes bytes;
    // Needed in each case because a code alone is not enough: 0x1A, for example, is the image
    // checksum on PLATFORM_C and a band header on PLATFORM_Z.
    Dialect dialect;
    const char* name;
    std::vector<std::pair<const char*, int64_t>> fields;
};

TEST(DecodeFramedCommand, FieldsOfTheCommands) {
    const Dialect C = Dialect::kPlatformC, Z = Dialect::kPlatformZ;
    // The order matters in one place: the last check of this test takes the band header from index
    // 4, so new cases belong behind it.
    const std::vector<CommandCase> cases = {
        {kPageSpecPage1,
         C,
         "cmdPageSpec",
         {{"paperSize", 1},
          {"mediaType", 0},
          {"hRes", 60},
          {"vRes", 60},
          {"tray", 1},
          {"flags", 0},
          {"copies", 1},
          {"offX", 0},
          {"offY", 0},
          {"page", 1}}},
        {{0x0B, 0x12, 0x0C, 0x00, 0x20, 0xC0, 0x12, 0x40, 0x1A, 0xC0, 0x12, 0x00, 0x03, 0x40, 0xE2,
          0x01, 0x00, 0x93},
         C,
         "cmdRasterImage",
         {{"format", 0},
          {"flags", 0x20},
          {"lineBits", 4800},
          {"lineCount", 6720},
          {"imageWidth", 4800},
          {"stripeLines", 768},
          {"dataSize", 123456}}},
        {{0x0B, 0x0C, 0x13, 0x60, 0x13, 0x68, 0x1B, 0x40, 0x13, 0x80, 0x1A, 0xF3},
         C,
         "cmdCustomPaper",
         {{"paperWidth", 4960},
          {"paperHeight", 7016},
          {"imageWidth", 4928},
          {"imageHeight", 6784}}},
        {{0x0B, 0x07, 0x19, 0x12, 0x13, 0x00, 0xB0},
         Z,
         "cmdCoverageZ",
         {{"bits0to5", 0x12}, {"bits6to11", 0x13}, {"bits12to15", 0}, {"kiloDots", 1234}}},
        {{0x0B, 0x30, 0x1A, 0x00, 0x00, 0x01, 0x00, 0xC0, 0x12, 0x00, 0x00, 0x00,
          0x01, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x03, 0x58, 0xE8,
          0x03, 0x00, 0x00, 0xE8, 0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
          0x01, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xA1},
         Z,
         "cmdBandHeader",
         {{"planes", 1},
          {"xd", 4800},
          {"l0", 256},
          {"yd", 256},
          {"order", 3},
          {"options", 0x58},
          {"length", 1000},
          {"band", 1}}},
        {{0x0B, 0x06, 0x1A, 0x5C, 0x00, 0x79}, C, "cmdImageDataChenksum", {{"checksum", 0x5C}}},
        {{0x0B, 0x06, 0x1E, 0x10, 0x27, 0x9A}, C, "cmdCoverage", {{"coverage", 10000}}},
        {{0x0B, 0x06, 0x1E, 0x00, 0x00, 0xD1}, C, "cmdCoverage", {{"coverage", 0}}},
        {{0x0B, 0x06, 0x11, 0x2A, 0x30, 0x84}, C, "cmdJobSpec", {{"jobId", 42}, {"flags", 0x30}}},
        {{0x0B, 0x09, 0x11, 0x30, 0x2A, 0x00, 0x00, 0x00, 0x81},
         Z,
         "cmdJobSpec",
         {{"flags", 0x30}, {"jobId", 42}}},
        {{0x0B, 0x08, 0x1F, 0xEA, 0x07, 0x03, 0x07, 0xD3},
         C,
         "cmdSysTime",
         {{"year", 2026}, {"month", 3}, {"day", 7}}},
        {{0x0B, 0x05, 0x15, 0x02, 0xD9}, Z, "cmdDensity", {{"density", 2}}},
        {{0x0B, 0x05, 0x19, 0x00, 0xD7}, C, "cmdTonerSave", {{"tonerSave", 0}}},
        {{0x0B, 0x05, 0x1F, 0x01, 0xD0}, Z, "cmdFineMode", {{"fineMode", 1}}},
        {{0x0B, 0x05, 0x31, 0x80, 0x3F}, C, "queryStatusCmd", {{"status", 0x80}}},
        {{0x0B, 0x04, 0x16, 0xDB}, C, "abortCmd", {}},
        {kResetCmd, Z, "resetCmd", {}},
        {kFormFeed, C, "formFeedCmd", {}},
        {{0x0B, 0x04, 0x1B, 0xD6}, Z, "manualDuplexCmd", {}},
        {{0x0B, 0x04, 0x30, 0xC1}, C, "manualDuplexCmd", {}},
        {{0x0B, 0x04, 0x32, 0xBF}, C, "hostUseCmd", {}},
        {{0x0B, 0x04, 0x40, 0xB1}, C, "machineDuplexCmd", {}},
        {kTonerParamRZ10, Z, "cmdTonerParamRZ10", {}},
        {kTonerParamRZ20, Z, "cmdTonerParamRZ10", {}},
    };
    for (const CommandCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::string error;
        const auto e = vdecode::DecodeFramedCommand(c.bytes, c.dialect, &error);
        ASSERT_TRUE(e.has_value()) << error;
        EXPECT_EQ(e->name, c.name);
        EXPECT_EQ(e->length, c.bytes.size());
        // Only the listed fields are checked, so a decoder that returns further fields still
        // passes.
        for (const auto& [field, value] : c.fields) EXPECT_EQ(e->Value(field), value) << field;
    }
    // The test's own band header writer gives the same 48 bytes.
    EXPECT_EQ(BandHeader(1, 4800, 256, 1000), cases[4].bytes);
}

TEST(DecodeFramedCommand, RejectedCommands) {
    Bytes toner = kTonerParamRZ10;
    // Byte 20 lies in the run of 0x20 bytes that the table must contain. With the checksum
    // repaired, the changed content is the only thing left to reject.
    PatchFramed(toner, 0, 20, 0x21);
    Bytes badSum = kPageSpecPage1;
    badSum[17] = 0x54;
    // Several of these have a correct checksum on purpose. 0B + 05 + 31 + 81 + 3E is 0x100, for
    // instance, so the status value itself has to be refused. The last two cases are a command
    // that is one byte short and one with a byte left over.
    const std::vector<std::tuple<Bytes, Dialect, const char*>> cases = {
        {{0x0B, 0x04, 0x30, 0xC1}, Dialect::kPlatformZ, "not a command of PLATFORM_Z"},
        {{0x0B, 0x04, 0x1B, 0xD6}, Dialect::kPlatformC, "not a command of PLATFORM_C"},
        {{0x0B, 0x07, 0x19, 0x12, 0x13, 0x00, 0xB0}, Dialect::kPlatformC, "not a command"},
        {badSum, Dialect::kPlatformC, "checksum 0x54, expected 0x55"},
        {{0x0B, 0x05, 0x31, 0x81, 0x3E}, Dialect::kPlatformC, "expected 0x80"},
        {toner, Dialect::kPlatformZ, "byte 20"},
        {{0x0B, 0x03, 0x18, 0xDA}, Dialect::kPlatformC, "unknown command"},
        {{0x0B, 0x04, 0x18}, Dialect::kPlatformC, "stream ends"},
        {{0x0B, 0x04, 0x18, 0xD9, 0x00}, Dialect::kPlatformC, "after the formFeedCmd"},
    };
    for (const auto& [bytes, dialect, says] : cases) {
        SCOPED_TRACE(says);
        std::string error;
        EXPECT_FALSE(vdecode::DecodeFramedCommand(bytes, dialect, &error).has_value());
        EXPECT_NE(error.find(says), std::string::npos) << error;
    }
}

// ---- pictures ----------------------------------------------------------------------------------

class PictureFiles : public ::testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp replaces the six X characters in place, so this has to be a writable array and
        // not a pointer to a literal.
        char tmpl[] = "/tmp/velquin-decode-test-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
    }
    void TearDown() override { std::filesystem::remove_all(dir); }

    static Bytes ReadFile(const std::string& path) {
        // A file that cannot be opened gives an empty result, so a missing output shows up as a
        // failed comparison in the test.
        std::ifstream f(path, std::ios::binary);
        return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    }
    // The PNG's pixels as 8-bit gray.
    static Bytes ReadPngGray(const std::string& path, uint32_t& width, uint32_t& height) {
        png_image image{};
        image.version = PNG_IMAGE_VERSION;
        if (!png_image_begin_read_from_file(&image, path.c_str())) return {};
        // Must be set before the buffer is sized, because PNG_IMAGE_SIZE computes the number of
        // bytes from the format.
        image.format = PNG_FORMAT_GRAY;
        Bytes pixels(PNG_IMAGE_SIZE(image));
        // A row stride of 0 asks libpng for tightly packed rows, which is why the caller can
        // address a pixel as y * w + x. On failure the width and height are left as the caller set
        // them.
        if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) return {};
        width = image.width;
        height = image.height;
        return pixels;
    }

    std::string dir;
};

TEST_F(PictureFiles, MarkedIsBlack) {
    const Stream c = OnePageC();
    // Copies the bitmap out of the decode result, which is gone at the end of this statement.
    const vdecode::Bitmap one = DecodeStream(c.bytes).pages.at(0).bitmap;
    const Picture grayPic = TestPicture(32, 40, 2);
    Stream m;
    PrologueM(m);
    PageMStream(m, {64, 40, 2}, BieM(grayPic), "");
    EndDocM(m);
    const vdecode::Bitmap two = DecodeStream(m.bytes).pages.at(0).bitmap;

    std::string error;
    ASSERT_TRUE(vdecode::WritePicture(one, vdecode::PictureFormat::kPnm, dir + "/a.pbm", error))
        << error;
    // In PBM a 1 bit is black, as in the printer's data, so the rows are written unchanged behind
    // the header.
    EXPECT_EQ(ReadFile(dir + "/a.pbm"), Cat({TextBytes("P4\n64 40\n"), kPic.bits}));

    ASSERT_TRUE(vdecode::WritePicture(two, vdecode::PictureFormat::kPnm, dir + "/b.pgm", error))
        << error;
    // In PGM 0 is black and the top value, here 3, is white, so each pixel is turned round: a full
    // mark of 3 becomes 0.
    Bytes pgm = TextBytes("P5\n32 40\n3\n");
    for (uint32_t y = 0; y < 40; ++y)
        for (uint32_t x = 0; x < 32; ++x) pgm.push_back(uint8_t(3 - grayPic.Pixel(x, y)));
    EXPECT_EQ(ReadFile(dir + "/b.pgm"), pgm);

    const std::vector<std::pair<const vdecode::Bitmap*, const Picture*>> pngs = {{&one, &kPic},
                                                                                 {&two, &grayPic}};
    for (const auto& [bitmap, pic] : pngs) {
        const std::string path = dir + "/page.png";
        ASSERT_TRUE(vdecode::WritePicture(*bitmap, vdecode::PictureFormat::kPng, path, error))
            << error;
        uint32_t w = 0, h = 0;
        const Bytes gray = ReadPngGray(path, w, h);
        ASSERT_EQ(w, pic->Width());
        ASSERT_EQ(h, pic->lines);
        // The largest pixel value, 1 or 3. The expected gray is 255 * (top - value) / top, so two
        // bits give 255, 170, 85 and 0 for the values 0 to 3.
        const int top = (1 << pic->bitsPerPixel) - 1;
        int wrong = 0;
        for (uint32_t y = 0; y < h; ++y)
            for (uint32_t x = 0; x < w; ++x)
                wrong += gray[y * w + x] != 255 * (top - pic->Pixel(x, y)) / top;
        EXPECT_EQ(wrong, 0);
    }
    EXPECT_STREQ(vdecode::PictureExtension(two, vdecode::PictureFormat::kPnm), "pgm");
    // The folder "missing" does not exist, so the function has to return false.
    EXPECT_FALSE(
        vdecode::WritePicture(one, vdecode::PictureFormat::kPng, dir + "/missing/page.png", error));
}

// ---- the tool ----------------------------------------------------------------------------------

// Runs velquin-decode through the shell; returns its exit status and its standard output.
int RunTool(const std::string& args, std::string* out = nullptr) {
    // The process id keeps test programs running at the same time from writing to the same file.
    const std::string outPath = std::filesystem::temp_directory_path() /
                                ("velquin-decode-out-" + std::to_string(::getpid()));
    const std::string cmd =
        std::string(VELQUIN_DECODE_PATH) + " " + args + " >" + outPath + " 2>/dev/null";
    const int rc = std::system(cmd.c_str());
    if (out != nullptr) {
        std::ifstream f(outPath);
        *out = std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    }
    std::filesystem::remove(outPath);
    // A shell that did not end normally gives -1, which is none of the codes the tests expect.
    return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

TEST_F(PictureFiles, ToolPrintsChecksAndWritesPages) {
    const Stream good = OnePageC();
    Stream bad = OnePageC();
    bad.bytes[bad.At("pageSpec") + 17] ^= 0x01;
    const std::string goodPath = dir + "/good.prn", badPath = dir + "/bad.prn";
    // The temporary stream is closed at the end of the statement, so the file is complete before
    // the tool is started.
    std::ofstream(goodPath, std::ios::binary)
        .write(reinterpret_cast<const char*>(good.bytes.data()),
               std::streamsize(good.bytes.size()));
    std::ofstream(badPath, std::ios::binary)
        .write(reinterpret_cast<const char*>(bad.bytes.data()), std::streamsize(bad.bytes.size()));

    std::string out;
    // The exit codes checked below are 0 for a good stream, 1 for a stream with a fault, and 2 for
    // an unknown option, two input files or a file that does not exist.
    EXPECT_EQ(RunTool(goodPath, &out), 0);
    EXPECT_NE(out.find("cmdPageSpec paperSize=1 mediaType=0 hRes=60 vRes=60 tray=1 flags=0x00 "
                       "copies=1 offX=0 offY=0 page=1"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("PJL \"@PJL ENTER LANGUAGE=PL\\r\\n\""), std::string::npos) << out;
    // The first number is the page's place in the stream counted from 1, the second the one sent
    // in cmdPageSpec.
    EXPECT_NE(out.find("page 1 (number 1): paperSize 1, 64 x 40 dots"), std::string::npos) << out;
    EXPECT_NE(out.find("stream OK: 1 pages"), std::string::npos) << out;

    // A single dash makes the tool read the stream from its standard input.
    EXPECT_EQ(RunTool("- <" + goodPath), 0);
    EXPECT_EQ(RunTool(badPath, &out), 1);
    EXPECT_NE(out.find("error at offset " + std::to_string(bad.At("pageSpec") + 17)),
              std::string::npos)
        << out;
    // abortCmd is sent in the prologue, so seeing it shows that the listing before the fault is
    // printed even though the tool ends with 1.
    EXPECT_NE(out.find("abortCmd"), std::string::npos) << "elements before the fault: " << out;

    EXPECT_EQ(RunTool("-o " + dir + " --pbm -q " + goodPath), 0);
    EXPECT_EQ(ReadFile(dir + "/page-001.pbm"), Cat({TextBytes("P4\n64 40\n"), kPic.bits}));
    EXPECT_EQ(RunTool("-o " + dir + " " + goodPath), 0);
    EXPECT_TRUE(std::filesystem::exists(dir + "/page-001.png"));

    EXPECT_EQ(RunTool("--bogus " + goodPath), 2);
    EXPECT_EQ(RunTool(goodPath + " " + badPath), 2);
    EXPECT_EQ(RunTool(dir + "/no-such-file"), 2);
}

// The tool writes each page's picture as the page ends; its listing sums up every page as the
// decode that keeps the bitmaps does.
TEST_F(PictureFiles, ToolWritesEveryPageOfALongStream) {
    constexpr size_t kPages = 5;
    const Stream s = ManyPages(Dialect::kPlatformZ, kPages);
    const std::string path = dir + "/job.prn";
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(s.bytes.data()), std::streamsize(s.bytes.size()));
    std::string out;
    // The folder "pages" is not made by the test, so the tool has to create it. The page summaries
    // are still expected with -q.
    ASSERT_EQ(RunTool("-q --pbm -o " + dir + "/pages " + path, &out), 0);
    const DecodeResult kept = DecodeStream(s.bytes);
    ASSERT_EQ(kept.pages.size(), kPages);
    for (size_t k = 0; k < kPages; ++k) {
        SCOPED_TRACE(k);
        // The leading marker and the line end tie the match to one whole line, so a summary that
        // merely begins the same way does not pass.
        EXPECT_NE(out.find("=== " + vdecode::FormatPageSummary(kept.pages[k], k) + "\n"),
                  std::string::npos)
            << out;
        const Picture pic = ManyPagesPicture(k);
        char name[32];
        // File numbers count from 1 with three digits, so page 0 of the result is page-001.pbm.
        std::snprintf(name, sizeof name, "/pages/page-%03zu.pbm", k + 1);
        EXPECT_EQ(ReadFile(dir + name),
                  Cat({TextBytes("P4\n64 " + std::to_string(pic.lines) + "\n"), pic.bits}));
    }
    // Five pages must leave five files: there may be no extra picture from the end of the
    // document.
    EXPECT_FALSE(std::filesystem::exists(dir + "/pages/page-006.pbm"));
}

}  // namespace
}  // namespace vtest
