// The entry points of the decoder: dialect detection, the shared result bookkeeping, the
// printed form of elements and pages.
#include "tools/decode/stream_decoder.h"

#include <bit>
#include <cstdio>
#include <new>
#include <utility>
#include <vector>

#include "tools/decode/decoder_context.h"

namespace vdecode {

// The switch has no default, so a compiler that checks enum switches can report a newly added
// dialect; kUnknown and values outside the enum reach the final return.
const char* DialectName(Dialect dialect) {
    switch (dialect) {
        case Dialect::kPlatformC:
            return "PLATFORM_C";
        case Dialect::kPlatformZ:
            return "PLATFORM_Z";
        case Dialect::kPlatformM:
            return "PLATFORM_M";
        case Dialect::kUnknown:
            break;
    }
    return "unknown";
}

const char* ElementKindName(ElementKind kind) {
    switch (kind) {
        case ElementKind::kText:
            return "text";
        case ElementKind::kSeparator:
            return "separator";
        case ElementKind::kUel:
            return "uel";
        case ElementKind::kMagic:
            return "magic";
        case ElementKind::kCommand:
            return "command";
        case ElementKind::kJbigImage:
            return "jbig";
        case ElementKind::kChunk:
            return "chunk";
        case ElementKind::kItem:
            return "item";
    }
    return "?";
}

// Linear search in stored order, so with duplicate names the first field wins. An empty result
// means the field is absent, which differs from a stored 0.
std::optional<int64_t> Element::Value(std::string_view fieldName) const {
    for (const Field& f : fields) {
        if (f.name == fieldName) return f.value;
    }
    return std::nullopt;
}

// Finds the byte that holds the pixel, then shifts the pixel down to the low bits. With 2 bits per
// pixel and x = 5, bit is 10, so the byte is the row's second, the shift is 8 - 2 - 2 = 4 and the
// mask is 3. The guard on the first line also covers released pixels, where indexing data would
// run past its end.
int Bitmap::Pixel(uint32_t x, uint32_t y) const {
    if (x >= width || y >= height || !HasPixels()) return 0;
    const size_t bit = size_t{x} * bitsPerPixel;
    const uint8_t byte = data[size_t{y} * stride + bit / 8];
    const int shift = 8 - bitsPerPixel - static_cast<int>(bit % 8);
    return (byte >> shift) & ((1 << bitsPerPixel) - 1);
}

namespace detail {

// The digits argument is a minimum width, padded with zeros: 64 with 2 digits gives 0x40, and a
// larger value takes more digits. The longest 64-bit value needs 19 bytes with prefix and
// terminator, which fits buf.
std::string Hex(uint64_t value, int digits) {
    char buf[24];
    std::snprintf(buf, sizeof buf, "0x%0*llX", digits, static_cast<unsigned long long>(value));
    return buf;
}

std::string HexBytes(std::span<const uint8_t> bytes) {
    std::string out;
    char buf[4];
    for (uint8_t b : bytes) {
        std::snprintf(buf, sizeof buf, "%02X", b);
        if (!out.empty()) out += ' ';
        out += buf;
    }
    return out;
}

// Only the first failure is recorded, so a caller that fails again while unwinding cannot hide the
// original cause. The result is false in either case, which lets a reader write "return
// Fail(...)". The message must not be empty, because DecodeStream takes an empty error as success.
bool Context::Fail(size_t offset, std::string message) {
    if (result.error.empty()) {
        result.error = std::move(message);
        result.errorOffset = offset;
    }
    return false;
}

// The returned reference points into a vector, so it is valid only until the next Add. The element
// is tagged with the page open at this moment, or -1 between pages.
Element& Context::Add(ElementKind kind, size_t offset, size_t length, std::string name) {
    Element& e = result.elements.emplace_back();
    e.kind = kind;
    e.offset = offset;
    e.length = length;
    e.name = std::move(name);
    e.page = openPage;
    return e;
}

// Must run before the page's first element is added: firstElement is the index that the next Add
// will fill, and Add copies openPage into it. The reference is valid only until another page is
// opened.
Page& Context::OpenPage(size_t offset) {
    openPage = static_cast<int>(result.pages.size());
    Page& page = result.pages.emplace_back();
    page.offset = offset;
    page.firstElement = result.elements.size();
    return page;
}

namespace {

// Pixels of the bitmap that are not 0, padding bits left out.
uint64_t CountMarked(const Bitmap& bm) {
    uint64_t count = 0;
    const size_t rowBits = size_t{bm.width} * bm.bitsPerPixel;
    for (uint32_t y = 0; y < bm.height; ++y) {
        const uint8_t* row = bm.data.data() + size_t{y} * bm.stride;
        // Visits just the bytes that hold pixels. For 13 one-bit pixels the second byte has
        // bitsHere = 5 and the mask becomes F8, which drops the three padding bits.
        for (size_t i = 0; i * 8 < rowBits; ++i) {
            uint8_t byte = row[i];
            const size_t bitsHere = rowBits - i * 8 < 8 ? rowBits - i * 8 : 8;
            byte &= static_cast<uint8_t>(0xFF << (8 - bitsHere));
            if (bm.bitsPerPixel == 1) {
                count += std::popcount(byte);
            } else {
                // Counts two-bit pixels whose level is not 0; levels 1, 2 and 3 each count once.
                for (int s = 6; s >= 0; s -= 2) count += ((byte >> s) & 3) != 0;
            }
        }
    }
    return count;
}

}  // namespace

// Needs an open page whose last element has already been added, since lastElement is taken from
// the end of the list. The dots are counted and pageDone is called before the pixels are released,
// so the callback still sees the whole picture.
void Context::ClosePage() {
    const auto index = static_cast<size_t>(openPage);
    Page& page = result.pages[index];
    page.lastElement = result.elements.size() - 1;
    page.markedDots = CountMarked(page.bitmap);
    page.complete = true;
    openPage = -1;
    if (options.pageDone) options.pageDone(result, index);
    if (!options.keepBitmaps) ReleasePixels(page.bitmap);
}

void ReleasePixels(Bitmap& bitmap) {
    // Swapping with an empty vector frees the memory, whereas clear() would keep the capacity.
    // Size, depth and stride stay, and a second call changes nothing.
    std::vector<uint8_t>().swap(bitmap.data);
}

bool Context::StartsWith(size_t at, std::string_view text) const {
    if (!Has(at, text.size())) return false;
    for (size_t i = 0; i < text.size(); ++i) {
        // The cast matters where char is signed: the FF in an opening would otherwise compare as
        // -1 and never match.
        if (in[at + i] != static_cast<uint8_t>(text[i])) return false;
    }
    return true;
}

// Joins the images of a page from top to bottom. The picture's width counts bits, so 9600 at 2
// bits per pixel gives 4800 pixels and a stride of 1200 bytes. Only the first image sets the
// geometry; later ones must have the same width, because their rows are appended unchanged.
void AppendRows(Page& page, JbigPicture&& picture, int bitsPerPixel) {
    Bitmap& bm = page.bitmap;
    if (bm.height == 0) {
        bm.width = picture.width / bitsPerPixel;
        bm.bitsPerPixel = bitsPerPixel;
        bm.stride = (size_t{picture.width} + 7) / 8;
    }
    if (bm.data.empty()) {
        bm.data = std::move(picture.rows);  // a page of one image needs no second copy
    } else {
        bm.data.insert(bm.data.end(), picture.rows.begin(), picture.rows.end());
    }
    bm.height += picture.height;
}

}  // namespace detail

namespace {

// True when the input is non-empty and shorter than, and the start of, one dialect's opening.
bool IsOpeningPrefix(std::span<const uint8_t> bytes) {
    // A lone 1B matches at once, and the bare nine-byte UEL is a prefix of both longer openings.
    // Empty input is refused here and gets the caller's "not a Velquin printer stream" error at
    // offset 0.
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    for (std::string_view opening :
         {std::string_view("\x1b\xff-12345X"), std::string_view("\x1b%-12345XJZJZ"),
          std::string_view("\x1b%-12345X@PJL\r\n")}) {
        if (!text.empty() && text.size() < opening.size() && opening.starts_with(text)) {
            return true;
        }
    }
    return false;
}

}  // namespace

DecodeResult DecodeStream(std::span<const uint8_t> bytes) {
    return DecodeStream(bytes, DecodeOptions{});
}

// Picks the reader from the opening bytes, lets it fill result through ctx, then settles ok, the
// element list and the bitmaps in that order.
DecodeResult DecodeStream(std::span<const uint8_t> bytes, const DecodeOptions& options) {
    DecodeResult result;
    detail::Context ctx(bytes, result, options);
    constexpr std::string_view kUel = "\x1b%-12345X";
    try {
        if (ctx.StartsWith(0, "\x1b\xff-12345X")) {
            result.dialect = Dialect::kPlatformC;
            detail::ReadFramedStream(ctx, result.dialect);
        } else if (ctx.StartsWith(0, kUel) && ctx.StartsWith(kUel.size(), "JZJZ")) {
            result.dialect = Dialect::kPlatformM;
            detail::ReadChunkStream(ctx);
        } else if (ctx.StartsWith(0, kUel) && ctx.StartsWith(kUel.size(), "@PJL\r\n")) {
            result.dialect = Dialect::kPlatformZ;
            detail::ReadFramedStream(ctx, result.dialect);
        } else if (IsOpeningPrefix(bytes)) {
            ctx.Fail(bytes.size(), "stream ends inside its opening bytes");
        } else {
            // With a valid UEL the fault lies in what follows it, so the error points at offset 9;
            // otherwise it points at the start.
            ctx.Fail(ctx.StartsWith(0, kUel) ? kUel.size() : 0,
                     "not a Velquin printer stream: expected 1B FF \"-12345X\" (PLATFORM_C), or "
                     "\"\\x1b%-12345X\" followed by \"JZJZ\" (PLATFORM_M) or by \"@PJL\\r\\n\" "
                     "(PLATFORM_Z)");
        }
    } catch (const std::bad_alloc&) {
        // Blames the last element begun, which may be only partly filled; the trimming loop below
        // then removes it, as its offset equals errorOffset.
        ctx.Fail(result.elements.empty() ? 0 : result.elements.back().offset,
                 "out of memory while decoding");
    }
    result.ok = result.error.empty();
    if (!result.ok) {
        // A fault found late (a PLATFORM_M image is checked once its last slice is in) points
        // back into the stream; keep only what lies before it.
        while (!result.elements.empty() && result.elements.back().offset >= result.errorOffset) {
            // Elements are in stream order, so trimming from the back is enough. With the error at
            // 500 and elements at 480, 500 and 520, only the one at 480 stays.
            result.elements.pop_back();
        }
    }
    if (!options.keepBitmaps) {
        // Completed pages were released in ClosePage; this pass catches a page still open when
        // decoding stopped.
        for (Page& page : result.pages) detail::ReleasePixels(page.bitmap);
    }
    return result;
}

std::string EscapeText(std::string_view text) {
    std::string out;
    char buf[8];
    for (char ch : text) {
        // Without the unsigned cast, a byte such as FF could be sign-extended and printed with
        // eight hex digits instead of two.
        const auto c = static_cast<unsigned char>(ch);
        if (c == '\r') {
            out += "\\r";
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\\' || c == '"') {
            // Quotes and backslashes are escaped too, because FormatElement puts the result
            // between double quotes.
            out += '\\';
            out += ch;
        } else if (c >= 0x20 && c < 0x7F) {
            out += ch;
        } else {
            std::snprintf(buf, sizeof buf, "\\x%02x", c);
            out += buf;
        }
    }
    return out;
}

namespace {

// Each field brings its own leading space, so the result can be appended directly and no fields
// add nothing.
std::string FieldText(const std::vector<Field>& fields) {
    std::string out;
    for (const Field& f : fields) {
        out += ' ';
        out += f.name;
        out += '=';
        out += f.hexDigits > 0 ? detail::Hex(static_cast<uint64_t>(f.value), f.hexDigits)
                               : std::to_string(f.value);
    }
    return out;
}

}  // namespace

std::string FormatElement(const Element& e) {
    char head[32];
    std::snprintf(head, sizeof head, "%9zu  ", e.offset);
    std::string line = head;
    switch (e.kind) {
        case ElementKind::kText:
            line += e.name + " \"" + EscapeText(e.text) + "\"";
            break;
        case ElementKind::kItem:
            // Items are indented two more spaces to show that they lie inside the chunk printed
            // before them.
            line += "  " + e.name;
            break;
        case ElementKind::kJbigImage:
            line += "JBIG image of " + std::to_string(e.length) + " bytes:";
            break;
        case ElementKind::kChunk:
            line += e.name + " (" + std::to_string(e.length) + " bytes)";
            break;
        default:
            line += e.name;
            break;
    }
    return line + FieldText(e.fields);
}

std::string FormatPageSummary(const Page& page, size_t index) {
    std::string s = "page " + std::to_string(index + 1);
    if (page.pageNumber >= 0) s += " (number " + std::to_string(page.pageNumber) + ")";
    s += ": paperSize " + std::to_string(page.paperSize);
    // The test is above zero because both -1 (not carried) and 0 (not custom) mean there is no
    // custom size to print.
    if (page.paperWidth > 0 || page.paperHeight > 0) {
        s += " (custom " + std::to_string(page.paperWidth) + " x " +
             std::to_string(page.paperHeight) + ")";
    }
    s += ", " + std::to_string(page.bitmap.width) + " x " + std::to_string(page.bitmap.height) +
         " dots at " + std::to_string(page.bitmap.bitsPerPixel) + " bit";
    s += ", copies " + std::to_string(page.copies);
    s +=
        ", resolution " + std::to_string(page.hResolution) + "/" + std::to_string(page.vResolution);
    // The sign check also keeps -1 out of Hex, where it would widen to sixteen F digits.
    if (page.feedFlags >= 0) s += ", flags " + detail::Hex(page.feedFlags);
    s += ", " + std::to_string(page.compressedBytes) + " JBIG bytes in " +
         std::to_string(page.jbigImages) + (page.jbigImages == 1 ? " image" : " images");
    s += ", " + std::to_string(page.markedDots) + " marked dots";
    if (page.kiloDots >= 0) s += " (cmdCoverageZ " + std::to_string(page.kiloDots) + " x 1000)";
    if (page.coverage >= 0) s += ", coverage " + std::to_string(page.coverage);
    if (!page.complete) s += ", incomplete";
    return s;
}

}  // namespace vdecode
