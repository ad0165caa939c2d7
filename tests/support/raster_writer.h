// Writes real CUPS raster streams through libcups, as the previous filter of a job would:
// 8-bit gray pages (0 black, 255 white) with a header made from a few page facts, pixel
// generators to fill them, and the broken inputs (cut streams, empty files) of the
// robustness tests.
#pragma once

#include <cups/raster.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vtest {

// The facts a test gives about one page. MakeGrayHeader adds the 8-bit gray format; every
// other header field stays 0.
// cupsWidth, cupsHeight and cupsBytesPerLine default to the whole paper at the resolution
// (points x dpi / 72, truncated: 4958 x 7016 for A4 at 600 dpi); set them to make a page
// smaller or larger than the paper, or a header whose values do not agree.
struct PageSpec {
    uint32_t widthPt = 595;   // PageSize[0]
    uint32_t heightPt = 842;  // PageSize[1]
    uint32_t xDpi = 600;      // HWResolution[0]
    uint32_t yDpi = 600;      // HWResolution[1]
    uint32_t numCopies = 1;
    bool collate = false;
    bool duplex = false;
    bool tumble = false;
    uint32_t mediaType = 0;                     // cupsMediaType
    cups_cspace_t colorSpace = CUPS_CSPACE_SW;  // CUPS_CSPACE_W is the other 8-bit gray
    std::optional<uint32_t> cupsWidth{};
    std::optional<uint32_t> cupsHeight{};
    std::optional<uint32_t> cupsBytesPerLine{};  // default: cupsWidth (one byte per pixel)
};

// Pixels of paperPt points at dpi, truncated as the printer's paper size is.
uint32_t PaperPixels(uint32_t paperPt, uint32_t dpi);

// The header of an 8-bit gray chunked page (cupsBitsPerColor and cupsBitsPerPixel 8).
// Tests may change any field of the result before writing it.
cups_page_header2_t MakeGrayHeader(const PageSpec& page);

// Fills one raster line: y is the line number (from 0), line holds cupsBytesPerLine bytes.
using LineFiller = std::function<void(uint32_t y, std::span<uint8_t> line)>;

LineFiller UniformLines(uint8_t gray);
LineFiller WhiteLines();  // 255 everywhere: nothing to print
LineFiller BlackLines();  // 0 everywhere: every dot marked
// A ramp from black at the left edge to white at the right edge, the same on every line.
LineFiller GradientLines();
// Black glyph-sized boxes on a white page in lines of text with blank gaps between them,
// a fixed pseudo-random layout: what a letter looks like to the halftoner and JBIG.
LineFiller TextLikeLines();

// A white page with one black box in its top left corner whose area tells the page number:
// kPageNumberBoxWidth pixels wide and kPageNumberBoxLinesPerPage lines high per page number
// (page 0 is all white). Black marks under every screen and white never does, so after
// halftoning, any turn of the page and the crop to the printable area the page carries
// exactly PageNumberMarkedDots(n) marked dots, as long as the box lies in the printable
// area (up to 600 pages on every paper of the media tables).
inline constexpr uint32_t kPageNumberBoxWidth = 64;
inline constexpr uint32_t kPageNumberBoxLinesPerPage = 4;
LineFiller PageNumberLines(uint32_t pageNumber);
uint64_t PageNumberMarkedDots(uint32_t pageNumber);

// One page of a stream: its header and the generator of its cupsHeight lines.
struct RasterPage {
    cups_page_header2_t header{};
    LineFiller fill{};
};

RasterPage MakePage(const PageSpec& page, LineFiller fill);
// Pages 1 to count, each of page with PageNumberLines of its number.
std::vector<RasterPage> NumberedPages(const PageSpec& page, uint32_t count);

// The lines of a page as the filter will read them: cupsHeight lines of cupsBytesPerLine
// bytes, back to back (for comparing with what a test reads back).
std::vector<uint8_t> PagePixels(const RasterPage& page);

// Writes the pages as one raster stream. mode is CUPS_RASTER_WRITE (version 1, what
// Ghostscript's cups device writes), CUPS_RASTER_WRITE_COMPRESSED (version 2) or
// CUPS_RASTER_WRITE_PWG (which has no room for Collate and cupsMediaType: they arrive as
// 0). A page with cupsBytesPerLine or cupsHeight 0 gets its header and no pixel data.
// Throws std::runtime_error when the stream cannot be written.
void WriteRasterFile(const std::string& path, std::span<const RasterPage> pages,
                     cups_mode_t mode = CUPS_RASTER_WRITE);
// The same stream as bytes in memory (written through a temporary file).
std::string RasterBytes(std::span<const RasterPage> pages, cups_mode_t mode = CUPS_RASTER_WRITE);

// The stream of the pages cut after its first keepBytes bytes: a previous filter that died
// in the middle of the job. Throws when the whole stream is not longer than keepBytes.
void WriteTruncatedRasterFile(const std::string& path, std::span<const RasterPage> pages,
                              size_t keepBytes, cups_mode_t mode = CUPS_RASTER_WRITE);

// The stream of the pages ending lineBytes bytes after the header of its last page: a page
// whose data stops early. The lines are made as they are written, so the header may claim
// far more lines than a file could hold (2^31 of them); a line is written whole or not at
// all, so a header with lines of hundreds of MB should be cut at 0. Throws when the stream
// is not that long.
void WriteCutPageRasterFile(const std::string& path, std::span<const RasterPage> pages,
                            size_t lineBytes, cups_mode_t mode = CUPS_RASTER_WRITE);

// Byte helpers for inputs that are not raster at all.
void WriteEmptyFile(const std::string& path);
void WriteBytesFile(const std::string& path, std::string_view bytes);
std::string ReadFileBytes(const std::string& path);

}  // namespace vtest
