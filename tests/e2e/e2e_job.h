// What the whole-job tests share: running a job through the built filter (with the check that
// it leaves no spool file in its TMPDIR), reading the printer stream back with the decoder,
// byte builders for the expected commands, a cursor that walks the stream and compares it
// piece by piece, and a short description of every page that a job printed.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/filter_runner.h"
#include "tests/support/jbig_reference.h"
#include "tests/support/ppd_writer.h"
#include "tests/support/raster_writer.h"
#include "tools/decode/stream_decoder.h"

namespace vtest::e2e {

// Model names of the three dialects (and the one with the 96 x 96 screens, which the model
// table does not list: its PPD names its dialect in PlatForm).
inline constexpr std::string_view kModelC = "Velquin LA31 Series";  // MediaTableC1
inline constexpr std::string_view kModelZ = kModelRZ41;             // MediaTableZ
inline constexpr std::string_view kModelM = "Velquin TM10 Series";  // MediaTableM
inline constexpr std::string_view kModelRZ90Plus = "Velquin RZ90 Plus Series";

inline const std::string kReady = "INFO: Ready to print.\n";
inline const std::string kNoMoreHeaders =
    "DEBUG: cupsRasterReadHeader2 return failure/end-of-file.\n";
// Written by the halftoner at the start of every page of a 16 x 16 screen.
inline const std::string kOldHalftoneLine = "DEBUG: NO NEED TO EXTERNAL IMPORT NEW_HALFTONE\n";
inline const std::string kNewHalftoneLine = "DEBUG: EXTERNAL IMPORT NEW_HALFTONE\n";

// ---- bytes -------------------------------------------------------------------------------

using Bytes = std::vector<uint8_t>;

// "0B 04 17 DA" as bytes.
inline Bytes Hex(std::string_view hex) {
    Bytes out;
    unsigned value = 0;
    int digits = 0;
    for (char c : hex) {
        if (c == ' ') continue;
        value = value * 16 + static_cast<unsigned>(c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10);
        if (++digits == 2) {
            out.push_back(static_cast<uint8_t>(value));
            value = 0;
            digits = 0;
        }
    }
    return out;
}

inline Bytes Text(std::string_view text) {
    return Bytes(text.begin(), text.end());
}

inline Bytes Le16(uint32_t v) {
    return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)};
}
inline Bytes Le24(uint32_t v) {
    return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16)};
}
inline Bytes Le32(uint32_t v) {
    return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
            static_cast<uint8_t>(v >> 24)};
}
inline Bytes Be16(uint32_t v) {
    return {static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)};
}
inline Bytes Be32(uint32_t v) {
    return {static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16),
            static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)};
}

inline Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// A framed command from its bytes before the checksum: the checksum makes all bytes of the
// command add up to 0 modulo 256.
inline Bytes Framed(const Bytes& body) {
    uint8_t sum = 0;
    for (uint8_t b : body) sum = static_cast<uint8_t>(sum + b);
    Bytes out = body;
    out.push_back(static_cast<uint8_t>(-sum));
    return out;
}

inline uint32_t GetLe32(const Bytes& b, size_t at) {
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
}
inline uint32_t GetBe32(const Bytes& b, size_t at) {
    return (static_cast<uint32_t>(b[at]) << 24) | (b[at + 1] << 16) | (b[at + 2] << 8) | b[at + 3];
}

inline std::string HexText(std::span<const uint8_t> bytes, size_t limit = 48) {
    std::string out;
    char buf[4];
    for (size_t i = 0; i < bytes.size() && i < limit; ++i) {
        std::snprintf(buf, sizeof buf, "%02X", bytes[i]);
        if (!out.empty()) out += ' ';
        out += buf;
    }
    if (bytes.size() > limit) out += " ... (" + std::to_string(bytes.size()) + " bytes)";
    return out;
}

inline std::span<const uint8_t> AsBytes(const std::string& s) {
    return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

// The end-of-job text of PLATFORM_C and PLATFORM_Z.
inline const Bytes kEndOfJob = Text("\x1b%-12345X@PJL\r\n@PJL EOJ\r\n\x1b%-12345X\r\n");

// What each dialect sends after the last page (without a final machine duplex command).
inline Bytes DocumentEnd(vdecode::Dialect dialect) {
    switch (dialect) {
        case vdecode::Dialect::kPlatformC:
            return Cat({Hex("00 00 0B 05 31 80 3F 00 00 0B 04 17 DA"), kEndOfJob});
        case vdecode::Dialect::kPlatformZ:
            return Cat({Hex("0B 04 17 DA"), kEndOfJob});
        case vdecode::Dialect::kPlatformM:
            return Hex(
                "00 00 00 10 00 00 00 01 00 00 00 00 00 00 5A 5A 1B 25 2D 31 32 33 34 35 58");
        case vdecode::Dialect::kUnknown:
            break;
    }
    return {};
}

// The stream with the minutes, hours and date of a PLATFORM_Z job time blanked (the clock
// moves between two runs of a job).
// The stream with what it takes from the host masked: the job time, and the owner (the host
// name, which the machine may change between two runs).
inline std::string MaskedHostLines(std::string out) {
    static const std::string kTime = "@PJL JOBTIME=";
    static const std::string kOwner = "@PJL JOBOWNER=";
    if (const size_t at = out.find(kTime); at != std::string::npos)
        for (size_t i = at + kTime.size(); i < out.size() && out[i] != '\r'; ++i) out[i] = 'X';
    if (const size_t at = out.find(kOwner); at != std::string::npos) {
        const size_t from = at + kOwner.size();
        const size_t end = out.find('\r', from);
        if (end != std::string::npos) out.replace(from, end - from, "HOST");
    }
    return out;
}

inline bool EndsWith(const std::string& out, const Bytes& tail) {
    return out.size() >= tail.size() &&
           std::equal(tail.begin(), tail.end(),
                      reinterpret_cast<const uint8_t*>(out.data()) + out.size() - tail.size());
}

// Walks a printer stream from its start: each step compares the next bytes with what the
// printer must receive, or takes bytes whose value the test learns from the stream (JBIG
// data, lengths, the clock). The first difference stops the walk and is kept in failure().
class Wire {
  public:
    explicit Wire(const std::string& stream) : in_(AsBytes(stream)) {}

    // The next bytes are `want`; steps over them.
    void Expect(const Bytes& want, const std::string& what) {
        if (!failure_.empty()) return;
        if (in_.size() - pos_ < want.size()) {
            Fail(what + ": the stream ends; expected " + HexText(want) + ", got " +
                 HexText(in_.subspan(pos_)));
            return;
        }
        const auto got = in_.subspan(pos_, want.size());
        if (!std::equal(want.begin(), want.end(), got.begin())) {
            Fail(what + ": expected " + HexText(want) + ", got " + HexText(got));
            return;
        }
        pos_ += want.size();
    }

    // The next `count` bytes, stepped over; empty once the walk has failed.
    Bytes Take(size_t count, const std::string& what) {
        if (!failure_.empty()) return {};
        if (in_.size() - pos_ < count) {
            Fail(what + ": the stream ends " + std::to_string(in_.size() - pos_) +
                 " bytes on; expected " + std::to_string(count));
            return {};
        }
        Bytes out(in_.begin() + pos_, in_.begin() + pos_ + count);
        pos_ += count;
        return out;
    }

    // The next `count` bytes without stepping over them (fewer at the end of the stream).
    Bytes Peek(size_t count) const {
        const size_t n = std::min(count, in_.size() - pos_);
        return Bytes(in_.begin() + pos_, in_.begin() + pos_ + n);
    }

    // Bytes already taken must equal `want`.
    void Check(const Bytes& got, const Bytes& want, const std::string& what) {
        if (!failure_.empty() || got == want) return;
        Fail(what + ": expected " + HexText(want) + ", got " + HexText(got));
    }

    void ExpectEnd() {
        if (failure_.empty() && pos_ != in_.size()) {
            Fail(std::to_string(in_.size() - pos_) +
                 " bytes after the end: " + HexText(in_.subspan(pos_)));
        }
    }

    void Fail(const std::string& message) {
        if (failure_.empty()) failure_ = "at offset " + std::to_string(pos_) + ": " + message;
    }

    size_t pos() const { return pos_; }
    const std::string& failure() const { return failure_; }

  private:
    std::span<const uint8_t> in_;
    size_t pos_ = 0;
    std::string failure_;
};

// ---- running jobs --------------------------------------------------------------------------

// Runs the job and checks what every job must do whatever its outcome: end by itself, and
// leave nothing in its TMPDIR (every spool file closed and removed).
inline RunResult RunJob(const RunOptions& options) {
    RunResult result = RunFilter(options);
    EXPECT_FALSE(result.timedOut) << result.Describe();
    EXPECT_EQ(result.tmpLeft, std::vector<std::string>{})
        << "spool files left in TMPDIR; " << result.Describe();
    return result;
}

// Every JBIG image of the stream must be what JBIG-KIT writes for its bitmap: the page data
// of PLATFORM_C and PLATFORM_Z as whole images, that of PLATFORM_M from its data chunks.
inline void ExpectJbigKitImages(std::span<const uint8_t> bytes,
                                const vdecode::DecodeResult& decoded) {
    constexpr size_t kChunkHeader = 16;
    std::vector<uint8_t> bie;
    size_t start = 0;
    auto slice = [&](size_t from, size_t to) {
        bie.insert(bie.end(), bytes.begin() + from, bytes.begin() + to);
    };
    for (const vdecode::Element& e : decoded.elements) {
        // PLATFORM_M names its whole image too, over the chunks it lies in.
        const bool image = e.kind == vdecode::ElementKind::kJbigImage &&
                           decoded.dialect != vdecode::Dialect::kPlatformM;
        if (image) {
            bie.clear();
            start = e.offset;
            slice(e.offset, e.offset + e.length);
        } else if (e.kind == vdecode::ElementKind::kChunk && e.name == "JBIG_PARAM_CMD") {
            // A copy of the image's header; the image itself, header and all, is in the data.
            bie.clear();
            start = e.offset;
        } else if (e.kind == vdecode::ElementKind::kChunk && e.name == "JBIG_DATA_CMD") {
            slice(e.offset + kChunkHeader, e.offset + e.length);
        }
        if (image || (e.kind == vdecode::ElementKind::kChunk && e.name == "JBIG_END_CMD")) {
            EXPECT_EQ(vtest::JbigKitWouldWrite(bie), "") << "JBIG image at offset " << start;
        }
    }
}

inline vdecode::DecodeResult Decode(const RunResult& result) {
    vdecode::DecodeResult decoded = vdecode::DecodeStream(AsBytes(result.out));
    ExpectJbigKitImages(AsBytes(result.out), decoded);
    return decoded;
}

// The decoder's verdict and where it stopped, for assertion messages.
inline std::string DecodeSummary(const vdecode::DecodeResult& decoded) {
    std::string s = std::string(vdecode::DialectName(decoded.dialect)) + ", " +
                    std::to_string(decoded.pages.size()) + " pages";
    if (!decoded.ok) {
        s += ", error at offset " + std::to_string(decoded.errorOffset) + ": " + decoded.error;
    }
    return s;
}

inline std::vector<std::string> LinesStartingWith(const RunResult& result,
                                                  std::string_view prefix) {
    std::vector<std::string> lines;
    for (const std::string& line : result.ErrLines()) {
        if (line.starts_with(prefix)) lines.push_back(line);
    }
    return lines;
}

inline size_t CountLines(const RunResult& result, const std::string& line) {
    const std::vector<std::string> lines = result.ErrLines();
    return static_cast<size_t>(std::count(lines.begin(), lines.end(), line));
}

// Where page `index` (from 0) begins in the raster stream of `pages` (as RasterBytes writes it).
inline size_t HeaderOffset(const std::vector<RasterPage>& pages, size_t index) {
    return RasterBytes(std::span(pages).first(index)).size();
}

// Where the first line of page `index` begins: right behind its header.
inline size_t PixelsOffset(const std::vector<RasterPage>& pages, size_t index) {
    const cups_page_header2_t& h = pages[index].header;
    return RasterBytes(std::span(pages).first(index + 1)).size() -
           size_t{h.cupsBytesPerLine} * h.cupsHeight;
}

// A folder with the test's own files (PPDs, raster files), removed at the end.
class JobTest : public ::testing::Test {
  protected:
    std::string WritePpd(const PpdSpec& ppdSetup, const std::string& name = "printer.ppd") {
        const std::string path = dir_.File(name);
        WritePpdFile(path, ppdSetup);
        return path;
    }

    std::string WriteRaster(const std::vector<RasterPage>& pages,
                            const std::string& name = "job.ras") {
        const std::string path = dir_.File(name);
        WriteRasterFile(path, pages);
        return path;
    }

    // A job of the raster file with the options text on the printer of the PPD.
    static RunOptions Job(const std::string& ppd, const std::string& raster,
                          const std::string& optionsText = "") {
        RunOptions options;
        options.ppd = ppd;
        options.args.options = optionsText;
        options.args.file = raster;
        return options;
    }

    TempDir dir_{"velquin-e2e"};
};

// ---- jobs of numbered pages ---------------------------------------------------------------

// The MDuplex text of the manual-duplex printers' PPDs.
inline const std::string kOperatorText =
    "Take out the printed pages, turn the stack over and put it back into the tray";

// A6, a size of every media table; numCopies and collate as a test sets them.
inline PageSpec A6(uint32_t numCopies = 1, bool collate = false) {
    return {.widthPt = 298, .heightPt = 420, .numCopies = numCopies, .collate = collate};
}

inline std::string_view ModelOf(vdecode::Dialect dialect) {
    switch (dialect) {
        case vdecode::Dialect::kPlatformC:
            return kModelC;
        case vdecode::Dialect::kPlatformM:
            return kModelM;
        default:
            return kModelZ;
    }
}

// What every complete job shares: it ends ready with status 0, its stream reads back cleanly
// in its dialect and ends with the document end. Returns the decoded stream.
inline vdecode::DecodeResult ExpectCompleteJob(const RunResult& result, vdecode::Dialect dialect) {
    EXPECT_TRUE(result.ExitedWith(0)) << result.Describe();
    EXPECT_EQ(LinesStartingWith(result, "ERROR:"), std::vector<std::string>{});
    EXPECT_FALSE(result.ErrLines().empty());
    if (!result.ErrLines().empty()) {
        EXPECT_EQ(result.ErrLines().back(), kReady);
    }
    vdecode::DecodeResult decoded = Decode(result);
    EXPECT_TRUE(decoded.ok) << DecodeSummary(decoded);
    EXPECT_EQ(decoded.dialect, dialect);
    EXPECT_EQ(decoded.warnings, std::vector<std::string>{});
    EXPECT_TRUE(EndsWith(result.out, DocumentEnd(dialect))) << "no document end at the end";
    return decoded;
}

// What a page of a job made of PageNumberLines pages looks like after decoding: its page
// number as the page start says it (-1 on PLATFORM_M, which sends none), the number its box
// shows (0 for a blank page, -1 when the marked dots are not a box), and whether it is turned
// by half a turn (the box in the bottom right corner instead of the top left one).
inline std::string PageLabel(const vdecode::Page& page) {
    if (!page.complete) return "incomplete page";
    const uint64_t perPage = PageNumberMarkedDots(1);
    const vdecode::Bitmap& bm = page.bitmap;
    std::string label = page.pageNumber >= 0 ? std::to_string(page.pageNumber) : "page";
    if (page.markedDots == 0) return label + " blank";
    if (page.markedDots % perPage != 0 || bm.width == 0 || bm.height == 0) {
        return label + " with " + std::to_string(page.markedDots) + " stray dots";
    }
    const auto shown = static_cast<int>(page.markedDots / perPage);
    if (page.pageNumber < 0) {
        label = std::to_string(shown);
    } else if (shown != page.pageNumber) {
        label += " showing " + std::to_string(shown);
    }
    if (bm.Pixel(0, 0) == 1) return label;
    if (bm.Pixel(bm.width - 1, bm.height - 1) == 1) return label + " turned";
    return label + " with its box out of place";
}

// The pages of the stream in order, with the duplex commands between them: "1", "4 turned",
// "6 blank", "machineDuplexCmd", "manualDuplexCmd" (MANUAL_DUPLEX_CMD on PLATFORM_M).
inline std::vector<std::string> PageOrder(const vdecode::DecodeResult& decoded) {
    std::vector<std::string> order;
    for (size_t i = 0; i < decoded.elements.size(); ++i) {
        const vdecode::Element& e = decoded.elements[i];
        if (e.page >= 0) {
            const vdecode::Page& page = decoded.pages[e.page];
            if (page.firstElement == i) order.push_back(PageLabel(page));
        } else if (e.name == "machineDuplexCmd" || e.name == "manualDuplexCmd" ||
                   e.name == "MANUAL_DUPLEX_CMD") {
            order.push_back(e.name);
        }
    }
    return order;
}

}  // namespace vtest::e2e
