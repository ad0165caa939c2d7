/*
 * Builds CUPS raster streams for the tests, from 8-bit gray page headers and fillers that paint
 * one line at a time. The stream writers push each page's header and then its lines through
 * libcups to a descriptor, so a page's pixels are held whole only in PagePixels. A stream can be
 * cut short in two ways: at an offset in its finished bytes, or by a sink that refuses bytes after
 * a chosen point in the last page. Failures to write come out as std::runtime_error.
 */
#include "tests/support/raster_writer.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>

namespace vtest {

namespace {

// Reads errno at the call, so it has to come straight after the call that failed.
std::runtime_error SystemError(const std::string& what) {
    return std::runtime_error(what + ": " + std::strerror(errno));
}

using RasterPtr = std::unique_ptr<cups_raster_t, void (*)(cups_raster_t*)>;

// Writes the page's cupsHeight lines; false when libcups takes no more.
bool WritePageLines(cups_raster_t* raster, const RasterPage& page) {
    const uint32_t bytesPerLine = page.header.cupsBytesPerLine;
    // Such a page consists of its header alone; the filler is never called for it.
    if (bytesPerLine == 0 || page.header.cupsHeight == 0) return true;
    // One buffer serves every line and is not cleared in between: a byte the filler leaves alone
    // keeps its value from the line before.
    std::vector<uint8_t> line(bytesPerLine);
    for (uint32_t y = 0; y < page.header.cupsHeight; ++y) {
        page.fill(y, line);
        if (cupsRasterWritePixels(raster, line.data(), bytesPerLine) != bytesPerLine) return false;
    }
    return true;
}

void WritePageHeader(cups_raster_t* raster, const RasterPage& page) {
    // libcups takes a non-const header, so it gets a copy and the caller's page stays as it was.
    cups_page_header2_t header = page.header;
    if (!cupsRasterWriteHeader2(raster, &header)) {
        throw std::runtime_error("cupsRasterWriteHeader2 failed");
    }
}

// Writes the whole stream to an open descriptor, which stays open.
void WriteRasterStream(int fd, std::span<const RasterPage> pages, cups_mode_t mode) {
    RasterPtr raster(cupsRasterOpen(fd, mode), cupsRasterClose);
    if (!raster) throw std::runtime_error("cupsRasterOpen for writing failed");
    for (const RasterPage& page : pages) {
        WritePageHeader(raster.get(), page);
        if (!WritePageLines(raster.get(), page)) {
            throw std::runtime_error("cupsRasterWritePixels failed");
        }
    }
}

// Where libcups's writes of a cut stream go: a descriptor that takes bytes up to end.
struct CutSink {
    int fd = -1;
    // Bytes accepted so far, counted from the start of the stream. It never passes end, so the
    // subtraction in WriteToCutSink cannot wrap.
    uint64_t written = 0;
    // Limit in the same count as written; while unset, the sink takes everything.
    std::optional<uint64_t> end{};
};

// The write callback for cupsRasterOpenIO. With end 1000 and written 900, a request for 300 bytes
// puts out 100 and returns 100; the next request finds no room and fails with ENOSPC.
ssize_t WriteToCutSink(void* context, unsigned char* data, size_t length) {
    CutSink& sink = *static_cast<CutSink*>(context);
    uint64_t take = length;
    if (sink.end) take = std::min(take, *sink.end - sink.written);
    if (take == 0) {
        errno = ENOSPC;
        return -1;
    }
    // write may take fewer bytes than asked, so the loop goes on until the whole share is out.
    for (uint64_t done = 0; done < take;) {
        const ssize_t n = write(sink.fd, data + done, take - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return -1;
        done += static_cast<uint64_t>(n);
    }
    sink.written += take;
    return static_cast<ssize_t>(take);
}

// A small deterministic hash, so that the text-like layout is the same on every run.
uint32_t Mix(uint32_t a, uint32_t b) {
    // Unsigned arithmetic wraps modulo 2^32, so overflow here is well defined and part of the
    // mixing.
    uint32_t h = a * 0x9E3779B1u ^ (b + 0x7F4A7C15u);
    h ^= h >> 15;
    h *= 0x2C1B3C6Du;
    h ^= h >> 12;
    return h;
}

}  // namespace

uint32_t PaperPixels(uint32_t paperPt, uint32_t dpi) {
    // Widened before multiplying so the product cannot overflow, and divided last to lose less:
    // 612 points at 600 dpi give 5100 pixels, 595 points give 4958 (rounded down).
    return static_cast<uint32_t>(static_cast<uint64_t>(paperPt) * dpi / 72);
}

cups_page_header2_t MakeGrayHeader(const PageSpec& page) {
    // Zeroed first, so every field not set below is 0.
    cups_page_header2_t header{};
    header.PageSize[0] = page.widthPt;
    header.PageSize[1] = page.heightPt;
    header.cupsPageSize[0] = static_cast<float>(page.widthPt);
    header.cupsPageSize[1] = static_cast<float>(page.heightPt);
    header.HWResolution[0] = page.xDpi;
    header.HWResolution[1] = page.yDpi;
    header.NumCopies = page.numCopies;
    header.Collate = page.collate ? CUPS_TRUE : CUPS_FALSE;
    header.Duplex = page.duplex ? CUPS_TRUE : CUPS_FALSE;
    header.Tumble = page.tumble ? CUPS_TRUE : CUPS_FALSE;
    header.cupsMediaType = page.mediaType;
    header.cupsColorSpace = page.colorSpace;
    header.cupsColorOrder = CUPS_ORDER_CHUNKED;
    header.cupsBitsPerColor = 8;
    header.cupsBitsPerPixel = 8;
    header.cupsNumColors = 1;
    header.cupsWidth = page.cupsWidth.value_or(PaperPixels(page.widthPt, page.xDpi));
    header.cupsHeight = page.cupsHeight.value_or(PaperPixels(page.heightPt, page.yDpi));
    // The default is one byte per pixel and reads cupsWidth, which must therefore be set before
    // it. An explicit value is taken unchecked, so a test can make the two disagree.
    header.cupsBytesPerLine = page.cupsBytesPerLine.value_or(header.cupsWidth);
    return header;
}

LineFiller UniformLines(uint8_t gray) {
    return [gray](uint32_t, std::span<uint8_t> line) { std::ranges::fill(line, gray); };
}

LineFiller WhiteLines() {
    return UniformLines(255);
}

LineFiller BlackLines() {
    return UniformLines(0);
}

LineFiller GradientLines() {
    return [](uint32_t, std::span<uint8_t> line) {
        // The divisor is the last index, so the line ends exactly at 255: five pixels become 0,
        // 63, 127, 191, 255. A one-pixel line divides by 1 instead of 0.
        const size_t last = line.size() > 1 ? line.size() - 1 : 1;
        for (size_t x = 0; x < line.size(); ++x) line[x] = static_cast<uint8_t>(x * 255 / last);
    };
}

LineFiller TextLikeLines() {
    // Sizes in pixels at 600 dpi: 12-point leading, glyphs of about 10 points drawn as boxes
    // with a 5-pixel stroke, a blank line after every eleventh line of text.
    constexpr uint32_t kTop = 300;
    constexpr uint32_t kPitch = 100;
    constexpr uint32_t kGlyphHeight = 56;
    constexpr uint32_t kStroke = 5;
    // Each line is computed from y alone. The layout hashes only textLine and k, so all 56 rows of
    // a text line find the same glyphs at the same places.
    return [](uint32_t y, std::span<uint8_t> line) {
        std::ranges::fill(line, 255);
        if (y < kTop) return;
        const uint32_t textLine = (y - kTop) / kPitch;
        const uint32_t row = (y - kTop) % kPitch;
        if (row >= kGlyphHeight || textLine % 12 == 11) return;
        const size_t width = line.size();
        // For a width of 5100, left is 425 and right falls between 3655 and 4675.
        const size_t left = width / 12;
        // Ragged right edge: each line of text ends somewhere in the last fifth.
        const size_t right = width - left - Mix(textLine, 0) % (width / 5 + 1);
        const bool edgeRow = row < kStroke || row >= kGlyphHeight - kStroke;
        size_t x = left;
        // k starts at 1 because Mix(textLine, 0) already set the right edge. Every pass moves x on
        // by at least 32 pixels, so the loop ends.
        for (uint32_t k = 1; x < right; ++k) {
            const uint32_t h = Mix(textLine, k);
            if (h % 7 == 0) {  // a word gap
                x += 36;
                continue;
            }
            const size_t glyphWidth = 24 + h % 17;
            const size_t end = std::min(x + glyphWidth, right);
            for (size_t i = x; i < end; ++i) {
                // The top and bottom 5 rows are solid, the rows between get only the two side
                // strokes. The right stroke is placed by the full glyph width, so a glyph clipped
                // at the right edge loses some or all of it.
                if (edgeRow || i < x + kStroke || i + kStroke >= x + glyphWidth) line[i] = 0;
            }
            x += glyphWidth + 8;
        }
    };
}

LineFiller PageNumberLines(uint32_t pageNumber) {
    return [pageNumber](uint32_t y, std::span<uint8_t> line) {
        std::ranges::fill(line, 255);
        // The box grows with the number, so pages can be told apart by their count of black
        // pixels.
        if (y < pageNumber * kPageNumberBoxLinesPerPage) {
            std::fill_n(line.begin(), std::min<size_t>(kPageNumberBoxWidth, line.size()), 0);
        }
    };
}

uint64_t PageNumberMarkedDots(uint32_t pageNumber) {
    // Counts the full box; it matches PageNumberLines only on a page wide and high enough to hold
    // it.
    return uint64_t{pageNumber} * kPageNumberBoxLinesPerPage * kPageNumberBoxWidth;
}

RasterPage MakePage(const PageSpec& page, LineFiller fill) {
    return RasterPage{MakeGrayHeader(page), std::move(fill)};
}

std::vector<RasterPage> NumberedPages(const PageSpec& page, uint32_t count) {
    std::vector<RasterPage> pages;
    for (uint32_t n = 1; n <= count; ++n) pages.push_back(MakePage(page, PageNumberLines(n)));
    return pages;
}

std::vector<uint8_t> PagePixels(const RasterPage& page) {
    const uint32_t bytesPerLine = page.header.cupsBytesPerLine;
    // A filler that paints every byte from y alone yields the same pixels here as in the written
    // stream.
    std::vector<uint8_t> pixels(static_cast<size_t>(bytesPerLine) * page.header.cupsHeight);
    for (uint32_t y = 0; y < page.header.cupsHeight; ++y) {
        page.fill(y,
                  std::span(pixels).subspan(static_cast<size_t>(y) * bytesPerLine, bytesPerLine));
    }
    return pixels;
}

void WriteRasterFile(const std::string& path, std::span<const RasterPage> pages, cups_mode_t mode) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) throw SystemError("cannot create " + path);
    try {
        WriteRasterStream(fd, pages, mode);
    } catch (...) {
        close(fd);
        throw;
    }
    // Checked because a write error may show only at close. The raster is already closed, as
    // WriteRasterStream ends its life before returning.
    if (close(fd) != 0) throw SystemError("cannot write " + path);
}

std::string RasterBytes(std::span<const RasterPage> pages, cups_mode_t mode) {
    std::unique_ptr<FILE, int (*)(FILE*)> file(std::tmpfile(), std::fclose);
    if (!file) throw SystemError("cannot create a temporary file");
    const int fd = fileno(file.get());
    WriteRasterStream(fd, pages, mode);
    // Writing left the shared file offset at the end; without the rewind the loop below would read
    // nothing.
    if (lseek(fd, 0, SEEK_SET) != 0) throw SystemError("cannot rewind the temporary file");
    std::string bytes;
    char block[65536];
    for (;;) {
        const ssize_t got = read(fd, block, sizeof block);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) throw SystemError("cannot read the temporary file");
        if (got == 0) break;
        bytes.append(block, static_cast<size_t>(got));
    }
    return bytes;
}

void WriteTruncatedRasterFile(const std::string& path, std::span<const RasterPage> pages,
                              size_t keepBytes, cups_mode_t mode) {
    const std::string bytes = RasterBytes(pages, mode);
    // Equal sizes are refused too, so the file always lacks at least one byte. keepBytes counts
    // from the start of the stream, headers included.
    if (bytes.size() <= keepBytes) {
        throw std::runtime_error("the raster stream has only " + std::to_string(bytes.size()) +
                                 " bytes, nothing to cut after " + std::to_string(keepBytes));
    }
    WriteBytesFile(path, std::string_view(bytes).substr(0, keepBytes));
}

void WriteCutPageRasterFile(const std::string& path, std::span<const RasterPage> pages,
                            size_t lineBytes, cups_mode_t mode) {
    // Without a page, sink.end would never be set, and the message further down reads it.
    if (pages.empty()) throw std::runtime_error("no page to cut");
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) throw SystemError("cannot create " + path);
    CutSink sink{fd};
    try {
        // libcups keeps the address of sink, so sink is declared outside the block and outlives
        // the raster.
        RasterPtr raster(cupsRasterOpenIO(WriteToCutSink, &sink, mode), cupsRasterClose);
        if (!raster) throw std::runtime_error("cupsRasterOpenIO for writing failed");
        for (size_t i = 0; i < pages.size(); ++i) {
            WritePageHeader(raster.get(), pages[i]);
            const bool last = i + 1 == pages.size();
            // Set only once the last header is out, so lineBytes counts bytes of that page's lines
            // as they are written, after any compression.
            if (last) sink.end = sink.written + lineBytes;
            if (last && lineBytes == 0) break;
            // A failure with the sink exactly full is the intended cut. On an earlier page end is
            // still unset and compares unequal to any count, so a failure there throws.
            if (!WritePageLines(raster.get(), pages[i]) && sink.written != sink.end) {
                throw std::runtime_error("cupsRasterWritePixels failed");
            }
        }
        // The last page ran out before the limit. Subtracting lineBytes from end gives the count
        // at the end of its header, hence the line bytes really written.
        if (sink.written != sink.end) {
            throw std::runtime_error(
                "the last page has only " + std::to_string(sink.written - (*sink.end - lineBytes)) +
                " bytes of lines, nothing to cut after " + std::to_string(lineBytes));
        }
    } catch (...) {
        close(fd);
        throw;
    }
    if (close(fd) != 0) throw SystemError("cannot write " + path);
}

void WriteEmptyFile(const std::string& path) {
    WriteBytesFile(path, {});
}

void WriteBytesFile(const std::string& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Closing flushes, so the single test below covers failures to open, write and flush.
    out.close();
    if (!out) throw std::runtime_error("cannot write " + path);
}

std::string ReadFileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot open " + path);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace vtest
