// Reads a Velquin printer stream (PLATFORM_C, PLATFORM_Z or PLATFORM_M) back into its parts:
// every PJL line, separator, framed command, chunk and item with its decoded fields, and every
// page with its settings and its picture, decoded with JBIG-KIT's own decoder.
// It is written from the wire format alone and shares no code with the filter that writes it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vdecode {

enum class Dialect { kUnknown = 0, kPlatformC = 1, kPlatformZ = 2, kPlatformM = 3 };

// "PLATFORM_C", "PLATFORM_Z", "PLATFORM_M" or "unknown".
const char* DialectName(Dialect dialect);

enum class ElementKind {
    kText,       // a PJL line or the version text; `text` holds its bytes (line end included)
    kSeparator,  // one 00 00 pair (written between commands, and by the keep-alive)
    kUel,        // UEL_CMD "\x1b%-12345X" standing alone (PLATFORM_M) or UEL_CMD_C 1B FF "-12345X"
    kMagic,      // "JZJZ" behind the opening UEL of PLATFORM_M
    kCommand,    // a FramedCommand, cmdBandHeader included
    kJbigImage,  // one JBIG image (BIE) of PLATFORM_C or PLATFORM_Z page data
    kChunk,      // a StreamChunk of PLATFORM_M; `length` covers its items or payload
    kItem,       // a StreamItem; it lies inside the chunk element that precedes it in the list
};

const char* ElementKindName(ElementKind kind);

struct Field {
    std::string name;
    int64_t value = 0;
    int hexDigits = 0;  // printed as hex with this many digits (flag bytes, ids); 0: decimal
};

struct Element {
    ElementKind kind = ElementKind::kText;
    size_t offset = 0;  // first byte in the stream
    size_t length = 0;
    std::string name;  // "cmdPageSpec", "START_PAGE_CMD", "PAPER_SIZE_PARAM", "PJL", "00 00", ...
    std::vector<Field> fields;
    std::string text;  // kText only
    int page = -1;     // index into DecodeResult::pages of the page this element belongs to

    // The value of the first field called `fieldName`, if there is one.
    std::optional<int64_t> Value(std::string_view fieldName) const;
};

// A decoded page picture. Rows run top to bottom, each padded to a whole byte
// (stride = (width * bitsPerPixel + 7) / 8), pixels most significant bit first.
// 1 bit per pixel: 1 = marked (black). 2 bits per pixel (PLATFORM_M in 1200-dpi mode): level 0
// (white) to 3 (black), the level's high bit first.
// A bitmap whose pixels have been released (DecodeOptions::keepBitmaps false) keeps its size
// and depth, and its data is empty.
struct Bitmap {
    uint32_t width = 0;  // pixels per row
    uint32_t height = 0;
    int bitsPerPixel = 1;
    size_t stride = 0;
    std::vector<uint8_t> data;  // stride * height bytes; empty once released

    // The pixel at column x of row y: 0 or 1, or the level 0..3; 0 outside the picture and
    // everywhere once the pixels are released.
    int Pixel(uint32_t x, uint32_t y) const;
    // True while the bitmap holds its pixels (a page of no rows holds none).
    bool HasPixels() const { return height > 0 && data.size() >= stride * height; }
};

struct Page {
    // Page set-up as the stream carries it. Fields a dialect does not carry hold -1.
    int pageNumber = -1;  // C/Z: page field of cmdPageSpec; M: -1
    int copies = -1;
    int paperSize = -1;
    int mediaType = -1;
    int inputTray = -1;
    int hResolution = -1;  // resolution codes as sent (60, 120, ... on C/Z; dpi on M)
    int vResolution = -1;
    int feedFlags = -1;  // C/Z: the page flags byte of cmdPageSpec (0x40 long-edge feed); M: -1
    int density = -1;    // M: DENSITY_PARAM
    // Custom paper: cmdCustomPaper (zero when the size is not custom) or the custom items of M.
    int paperWidth = -1;
    int paperHeight = -1;
    int imageWidth = -1;  // cmdCustomPaper; M: VIDEO_WIDTH_PARAM
    int imageHeight = -1;

    Bitmap bitmap;
    size_t compressedBytes = 0;  // JBIG bytes of the page, all bands together
    int jbigImages = 0;          // BIEs of the page (bands on PLATFORM_Z, else 1)
    uint64_t markedDots = 0;     // pixels of the decoded bitmap that are not 0
    int coverage = -1;           // C: value of cmdCoverage
    int kiloDots = -1;           // Z: DotCount / 1000 (16 bits) from cmdCoverageZ
    int imageChecksum = -1;      // C: value of cmdImageDataChenksum

    size_t offset = 0;        // stream offset of cmdPageSpec / START_PAGE_CMD
    size_t firstElement = 0;  // index range in DecodeResult::elements, both included
    size_t lastElement = 0;
    bool complete = false;  // the page reached formFeedCmd / END_PAGE_CMD
};

struct DecodeResult {
    Dialect dialect = Dialect::kUnknown;
    std::vector<Element> elements;  // stream order, up to the error
    std::vector<Page> pages;        // stream order; a page cut short by an error is incomplete
    // For every manual-duplex command (manualDuplexCmd, MANUAL_DUPLEX_CMD): the number of
    // pages that came before it.
    std::vector<size_t> manualDuplexAfter;
    std::vector<std::string> warnings;  // oddities that a printer accepts (dot count mismatch)

    bool ok = false;
    std::string error;       // what was found and what was expected; empty when ok
    size_t errorOffset = 0;  // the first byte that could not be accounted for: the wrong byte
                             // itself (a checksum, a field, a signature), the first byte of an
                             // unknown command or stray run, or the stream length when the
                             // stream ends early
};

// How DecodeStream hands out the page pictures. A job of many pages at 1200 dpi holds tens of
// megabytes of bitmap per page; a caller that looks at each page once (velquin-decode writing
// its picture files) takes the pages as they end and lets the decoder drop them.
struct DecodeOptions {
    // Called for each page that reaches its formFeedCmd / END_PAGE_CMD, once the page's last
    // element is in and its bitmap and dot count are complete; the page is
    // result.pages[index], and `result` holds everything decoded so far. It must not throw.
    std::function<void(const DecodeResult& result, size_t index)> pageDone;
    // true: every page keeps its bitmap in the result. false: a page's pixels are released as
    // soon as pageDone has returned, and those of a page cut short by an error when decoding
    // stops, so that one page's picture is held at a time however long the stream; every
    // other part of the result (sizes, dot counts, checksums, elements) is the same.
    bool keepBitmaps = true;
};

// Reads a whole printer stream. Never throws; a broken stream gives ok false, with everything
// read before the fault kept in the result. The first form keeps every page's bitmap.
DecodeResult DecodeStream(std::span<const uint8_t> bytes);
DecodeResult DecodeStream(std::span<const uint8_t> bytes, const DecodeOptions& options);

// Checks and decodes one FramedCommand of the given dialect (C or Z) that fills `bytes`
// exactly, as DecodeStream does, but without the rules about where in a stream it may stand.
// On failure returns nothing and, when `error` is given, says why.
std::optional<Element> DecodeFramedCommand(std::span<const uint8_t> bytes, Dialect dialect,
                                           std::string* error = nullptr);

// One line for an element, as the tool prints it: offset, name, fields (or escaped text).
std::string FormatElement(const Element& element);
// One line that sums a page up: number, paper, size, copies, compressed bytes, marked dots.
std::string FormatPageSummary(const Page& page, size_t index);
// The text with control and non-ASCII bytes written as \r, \n, \xNN.
std::string EscapeText(std::string_view text);

enum class PictureFormat {
    kPng,  // 1-bit gray, or 2-bit gray for 2-bit pages
    kPnm,  // PBM (P4) for 1-bit pages, PGM (P5, maxval 3) for 2-bit pages
};

// "png", or "pbm"/"pgm" depending on the bitmap's depth.
const char* PictureExtension(const Bitmap& bitmap, PictureFormat format);

// Writes the bitmap as a picture file: marked is black, level 3 is black and level 0 white.
// Returns false, with the reason in `error`, when the file cannot be written.
bool WritePicture(const Bitmap& bitmap, PictureFormat format, const std::string& path,
                  std::string& error);

}  // namespace vdecode
