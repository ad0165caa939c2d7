// Reader of PLATFORM_M streams: the UEL and "JZJZ", then StreamChunks (16-byte big-endian
// header, signature 5A 5A) carrying 12-byte StreamItems or a raw payload, then END_DOC_CMD and
// the closing UEL. A page's JBIG image arrives in JBIG_DATA_CMD slices of at most 65536 bytes.
#include <array>
#include <utility>
#include <vector>

#include "tools/decode/decoder_context.h"

namespace vdecode::detail {
namespace {

// Walks a print stream once from front to back, checking its structure and filling the result in
// the shared Context as it goes. A loop takes one chunk at a time: the header is checked for form,
// then for its place in the document, its items are read, and a handler for the chunk type stores
// what it carries. The state of the open page's image is reset at each page start, filled by the
// parameter and data chunks, and decoded when the image end arrives. Chunk order therefore
// matters, and the place check enforces it before a handler runs. The first failed check ends the
// walk with the stream offset of the offending bytes.
constexpr std::string_view kUel = "\x1b%-12345X";
constexpr std::string_view kMagic = "JZJZ";
constexpr size_t kChunkHeader = 16;
constexpr size_t kItemSize = 12;
constexpr uint16_t kSignature = 0x5A5A;
// Both the upper limit of one slice and the mark of a full one: CheckPlace accepts a further slice
// only when the previous one had exactly this length.
constexpr size_t kMaxSlice = 65536;

// These are the values of the type word at header offset 4. A value added here also needs a case
// in ChunkName, or ReadChunk rejects it as unknown.
enum ChunkType : uint32_t {
    kStartDoc = 0,
    kEndDoc = 1,
    kStartPage = 2,
    kEndPage = 3,
    kJbigParam = 4,
    kJbigData = 5,
    kJbigEnd = 6,
    kManualDuplex = 11,
    kTonerParam = 17,
};

// Doubles as the test for known types: ReadChunk treats nullptr as an unknown chunk and stops, so
// the default case must not return a placeholder text.
const char* ChunkName(uint32_t type) {
    switch (type) {
        case kStartDoc:
            return "START_DOC_CMD";
        case kEndDoc:
            return "END_DOC_CMD";
        case kStartPage:
            return "START_PAGE_CMD";
        case kEndPage:
            return "END_PAGE_CMD";
        case kJbigParam:
            return "JBIG_PARAM_CMD";
        case kJbigData:
            return "JBIG_DATA_CMD";
        case kJbigEnd:
            return "JBIG_END_CMD";
        case kManualDuplex:
            return "MANUAL_DUPLEX_CMD";
        case kTonerParam:
            return "TONER_PARAM";
        default:
            return nullptr;
    }
}

// Parameter ids of START_PAGE_CMD.
enum ParamId : uint16_t {
    kPaperSize = 0x0003,
    kCopies = 0x0004,
    kInputTray = 0x0005,
    kMediaType = 0x0006,
    kChannelNum = 0x0007,
    kHResolution = 0x0008,
    kVResolution = 0x0009,
    kImgWidth = 0x000C,
    kImgHeight = 0x000D,
    kVideoDepth = 0x0010,
    kVideoWidth = 0x0011,
    kVideoHeight = 0x0012,
    kRet = 0x0016,
    kCustomWidth = 0x0018,
    kCustomHeight = 0x0019,
    kCustomPaperUnit = 0x001A,
    kDensity = 0xFF00,
};

// Unlike ChunkName this never returns nullptr, because ReadItem builds a label from the id before
// StartPage has checked it. An id outside the list thus still gets a readable element, and
// StartPage then rejects it.
const char* PageParamName(uint16_t id) {
    switch (id) {
        case kPaperSize:
            return "PAPER_SIZE_PARAM";
        case kCopies:
            return "COPIES_PARAM";
        case kInputTray:
            return "INPUT_TRAY_PARAM";
        case kMediaType:
            return "MEDIA_TYPE_PARAM";
        case kChannelNum:
            return "CHANNEL_NUM_PARAM";
        case kHResolution:
            return "H_RESOLUTION_PARAM";
        case kVResolution:
            return "V_RESOLUTION_PARAM";
        case kImgWidth:
            return "IMG_WIDTH_PARAM";
        case kImgHeight:
            return "IMG_HEIGHT_PARAM";
        case kVideoDepth:
            return "VIDEO_DEPTH_PARAM";
        case kVideoWidth:
            return "VIDEO_WIDTH_PARAM";
        case kVideoHeight:
            return "VIDEO_HEIGHT_PARAM";
        case kRet:
            return "RET_PARAM";
        case kCustomWidth:
            return "CUSTOM_WIDTH_PARAM";
        case kCustomHeight:
            return "CUSTOM_HEIGHT_PARAM";
        case kCustomPaperUnit:
            return "CUSTOM_PAPER_UNIT_PARAM";
        case kDensity:
            return "DENSITY_PARAM";
        default:
            return "unknown parameter";
    }
}

// The items of START_PAGE_CMD in the order the printer receives them; the three custom-size
// items stand right behind PAPER_SIZE_PARAM when the paper size is custom (code 0).
constexpr std::array<uint16_t, 17> kCustomPageOrder = {
    kPaperSize, kCustomPaperUnit, kCustomWidth, kCustomHeight, kCopies, kInputTray,
    kMediaType, kChannelNum,      kHResolution, kVResolution,  kRet,    kImgWidth,
    kImgHeight, kVideoDepth,      kVideoWidth,  kVideoHeight,  kDensity};
// Same sequence as above without the three custom-size ids. StartPage picks between the two by
// item count alone, so their lengths must stay different and agree with the 14 and 17 in
// CheckShape.
constexpr std::array<uint16_t, 14> kPageOrder = {
    kPaperSize, kCopies,   kInputTray, kMediaType,  kChannelNum, kHResolution, kVResolution,
    kRet,       kImgWidth, kImgHeight, kVideoDepth, kVideoWidth, kVideoHeight, kDensity};

// The 36 toner parameters of TONER_PARAM, big-endian 16-bit each.
constexpr std::array<uint16_t, 36> kTonerValues = {
    0,   81,  115, 110, 150, 122, 100, 150, 200, 100, 81,  100, 100, 100, 100, 100, 100, 100,
    100, 100, 100, 100, 100, 100, 120, 135, 150, 180, 200, 120, 150, 190, 350, 400, 100, 100};

// One decoded item. The offset is kept so that checks made after all items are read can still
// point at the exact bytes: at + 4 for the id, at + 8 for the value.
struct Item {
    size_t at = 0;
    uint16_t id = 0;
    uint32_t value = 0;
};

// Ties a position in the joined image to one in the stream. The two drift apart by a chunk header
// at each slice boundary, so one fixed offset could not translate between them.
struct Slice {
    size_t bieOffset;     // where the slice starts in the page's JBIG image
    size_t streamOffset;  // where its payload lies in the stream
};

class ChunkReader {
  public:
    // Only a reference is held, so the context must outlive the reader.
    explicit ChunkReader(Context& ctx) : ctx(ctx) {}

    // Returns true only through ReadClosingUel; running out of bytes in any other state is a
    // failure, reported at the end of the stream.
    bool Run() {
        // The opening 13 bytes are recorded here without being compared, so the stream must
        // already be known to begin with them.
        ctx.Add(ElementKind::kUel, 0, kUel.size(), "UEL_CMD");
        ctx.Add(ElementKind::kMagic, kUel.size(), kMagic.size(), "JZJZ");
        pos = kUel.size() + kMagic.size();
        while (pos < ctx.Size()) {
            // Tested before the next chunk is read, since what follows END_DOC_CMD has no chunk
            // header and would fail the signature check.
            if (docEnded) return ReadClosingUel();
            if (!ReadChunk()) return false;
        }
        // An open page is reported ahead of the missing END_DOC_CMD because it is the more precise
        // finding. CheckPlace refuses END_DOC_CMD inside a page, so the two conditions below are
        // reached only between pages.
        if (const Page* page = ctx.CurrentPage()) {
            return ctx.Fail(ctx.Size(), "stream ends inside the page of START_PAGE_CMD at offset " +
                                            std::to_string(page->offset) +
                                            "; expected END_PAGE_CMD");
        }
        if (!docEnded) return ctx.Fail(ctx.Size(), "stream ends before END_DOC_CMD");
        return ctx.Fail(ctx.Size(), "stream ends before the closing UEL \\x1b%-12345X");
    }

  private:
    // Compares byte by byte so that a cut-off stream and a wrong byte get different messages, the
    // latter pointing at the first byte that differs.
    bool ReadClosingUel() {
        for (size_t i = 0; i < kUel.size(); ++i) {
            if (!ctx.Has(pos + i, 1)) {
                return ctx.Fail(ctx.Size(), "stream ends inside the closing UEL");
            }
            if (ctx.in[pos + i] != static_cast<uint8_t>(kUel[i])) {
                return ctx.Fail(pos + i, "byte " + Hex(ctx.in[pos + i]) +
                                             " after END_DOC_CMD; "
                                             "expected the closing UEL \\x1b%-12345X");
            }
        }
        ctx.Add(ElementKind::kUel, pos, kUel.size(), "UEL_CMD");
        pos += kUel.size();
        // The closing UEL must be the very last thing in the stream; even one byte behind it makes
        // the read fail, though the UEL element has been recorded by then.
        if (pos != ctx.Size()) {
            return ctx.Fail(pos, std::to_string(ctx.Size() - pos) + " bytes after the closing UEL");
        }
        return true;
    }

    // Checks run from cheap to dependent: header present, signature, type, item count, size,
    // payload present, place. Later steps read without bounds checks of their own and rely on this
    // order.
    bool ReadChunk() {
        const size_t at = pos;
        // Guards the five header reads below, which cover exactly these 16 bytes.
        if (!ctx.Has(at, kChunkHeader)) {
            return ctx.Fail(ctx.Size(),
                            "stream ends inside the chunk header at offset " + std::to_string(at));
        }
        const uint32_t size = GetBe32(ctx.in, at);
        const uint32_t type = GetBe32(ctx.in, at + 4);
        const uint32_t itemCount = GetBe32(ctx.in, at + 8);
        const uint16_t itemBytes = GetBe16(ctx.in, at + 12);
        const uint16_t signature = GetBe16(ctx.in, at + 14);
        const std::string where = "chunk at offset " + std::to_string(at);
        // Checked before the other header fields are judged, so that a reader that has lost its
        // place reports that instead of a misleading size or type.
        if (signature != kSignature) {
            return ctx.Fail(at + 14, where + ": signature " + HexBytes(ctx.in.subspan(at + 14, 2)) +
                                         ", expected 5A 5A");
        }
        const char* name = ChunkName(type);
        if (name == nullptr) {
            return ctx.Fail(at + 4, where + ": unknown chunk type " + std::to_string(type));
        }
        const std::string label = name;
        // The product is taken in 64 bits because a large 32-bit count times 12 could wrap and
        // match by chance. Example: 14 items must give 168, 17 items 204.
        if (itemBytes != static_cast<uint64_t>(itemCount) * kItemSize) {
            return ctx.Fail(at + 12, label + ": itemBytes " + std::to_string(itemBytes) + " for " +
                                         std::to_string(itemCount) + " items, expected " +
                                         std::to_string(uint64_t{itemCount} * kItemSize));
        }
        if (!CheckShape(at, label, type, size, itemCount)) return false;
        // Comes after CheckShape, which has already bound the size to what the type allows. A
        // passed size is at least 16, so pos moves forward with every chunk and the loop in Run
        // ends.
        if (!ctx.Has(at, size)) {
            return ctx.Fail(ctx.Size(), label + " at offset " + std::to_string(at) + " announces " +
                                            std::to_string(size) +
                                            " bytes; the stream ends after " +
                                            std::to_string(ctx.Size() - at));
        }
        if (!CheckPlace(at, label, type)) return false;

        // The page has to be open before StartPage runs, since that handler writes into
        // ctx.CurrentPage(). CheckPlace has made sure that no other page is open.
        if (type == kStartPage) ctx.OpenPage(at);
        // The chunk is added before its items, so the elements stand in stream order with the
        // container first.
        Element& chunk = ctx.Add(ElementKind::kChunk, at, size, label);
        // Handlers get the index rather than the reference above, because ReadItem adds more
        // elements in between and growth of the list could move the chunk.
        const size_t chunkIndex = ctx.result.elements.size() - 1;
        if (itemCount > 0) chunk.fields.push_back(Field{"items", itemCount});
        std::vector<Item> items;
        for (uint32_t k = 0; k < itemCount; ++k) {
            Item item;
            if (!ReadItem(at + kChunkHeader + k * kItemSize, type, item)) return false;
            items.push_back(item);
        }
        // The next chunk is found from the announced size alone; the handlers below never move
        // pos.
        pos = at + size;
        const size_t payload = at + kChunkHeader;
        switch (type) {
            case kStartDoc:
                return StartDoc(items);
            case kStartPage:
                return StartPage(items);
            case kJbigParam:
                return JbigParam(chunkIndex, payload);
            case kJbigData:
                return JbigData(chunkIndex, payload, size - kChunkHeader);
            case kJbigEnd:
                return JbigEnd(at);
            case kEndPage:
                ctx.ClosePage();
                return true;
            case kEndDoc:
                docEnded = true;
                return true;
            case kManualDuplex:
                // Stores the number of pages so far as the position of the duplex stop. The chunk
                // is refused inside a page, so the count does not fall in the middle of one.
                ctx.result.manualDuplexAfter.push_back(ctx.result.pages.size());
                return true;
            case kTonerParam:
                return TonerParam(chunkIndex, payload);
            default:
                return true;
        }
    }

    // chunkSize and itemCount as each chunk type has them.
    bool CheckShape(size_t at, const std::string& label, uint32_t type, uint32_t size,
                    uint32_t itemCount) {
        // Types not named here must carry no items, so a nonzero count on, say, END_PAGE_CMD
        // fails.
        uint32_t wantItems = 0;
        if (type == kStartDoc) wantItems = 3;
        // A count of 17 is accepted as it is and any other count is measured against 14, so 15 or
        // 16 items fail.
        if (type == kStartPage) wantItems = itemCount == 17 ? 17 : 14;
        if (itemCount != wantItems) {
            return ctx.Fail(
                at + 8,
                label + ": itemCount " + std::to_string(itemCount) + ", expected " +
                    (type == kStartPage ? std::string("14 or 17") : std::to_string(wantItems)));
        }
        if (type == kJbigData) {
            // The lower bound is tested first because size is unsigned: for a size of 10 the
            // subtraction would wrap to a huge number. An empty slice of exactly 16 bytes is
            // refused too.
            if (size <= kChunkHeader || size - kChunkHeader > kMaxSlice) {
                return ctx.Fail(at, label + ": chunkSize " + std::to_string(size) +
                                        ", expected 16 + 1 to 65536 bytes of JBIG data");
            }
            return true;
        }
        // The count has been checked above, so this stays small: 52 bytes for START_DOC_CMD, 184
        // or 220 for START_PAGE_CMD, and 16 for a bare command.
        uint32_t wantSize = static_cast<uint32_t>(kChunkHeader + itemCount * kItemSize);
        if (type == kJbigParam) wantSize = kChunkHeader + kJbigHeaderSize;
        // 36 values of two bytes behind the header give 88. The size follows the table, so a
        // change in its length changes what is accepted.
        if (type == kTonerParam) wantSize = kChunkHeader + 2 * kTonerValues.size();
        if (size != wantSize) {
            return ctx.Fail(at, label + ": chunkSize " + std::to_string(size) + ", expected " +
                                    std::to_string(wantSize));
        }
        return true;
    }

    // Where in the stream each chunk type may stand.
    bool CheckPlace(size_t at, const std::string& label, uint32_t type) {
        // Null between pages. The first switch below handles the types that belong there, the
        // second those that need an open page.
        const Page* page = ctx.CurrentPage();
        const std::string pageName =
            page ? "the page of START_PAGE_CMD at offset " + std::to_string(page->offset) : "";
        switch (type) {
            case kStartPage:
                if (!docStarted) return ctx.Fail(at, label + " before START_DOC_CMD");
                [[fallthrough]];
            case kStartDoc:
            case kEndDoc:
            case kManualDuplex:
            case kTonerParam:
                if (page) {
                    return ctx.Fail(at, label + " inside " + pageName + "; expected END_PAGE_CMD");
                }
                // Clears the image state of the previous page, including its ended flag and slice
                // list. Without this the next page's JBIG_PARAM_CMD would be refused as a second
                // one.
                if (type == kStartPage) jbig = JbigState{};
                return true;
            default:
                break;
        }
        if (!page) return ctx.Fail(at, label + " outside a page (no START_PAGE_CMD before it)");
        switch (type) {
            case kJbigParam:
                if (jbig.param) return ctx.Fail(at, "second " + label + " in " + pageName);
                return true;
            case kJbigData:
                if (!jbig.param) return ctx.Fail(at, label + " before JBIG_PARAM_CMD");
                if (jbig.ended) return ctx.Fail(at, label + " after JBIG_END_CMD");
                // An image of 70000 bytes must come as 65536 and then 4464; another slice after
                // the 4464 is refused. A full slice may also be the last one, as nothing demands a
                // shorter one at the end.
                if (!jbig.slices.empty() && jbig.lastSlice < kMaxSlice) {
                    return ctx.Fail(at, label + " after a slice of " +
                                            std::to_string(jbig.lastSlice) +
                                            " bytes; only the last slice is shorter than 65536");
                }
                return true;
            case kJbigEnd:
                if (!jbig.param) return ctx.Fail(at, label + " before JBIG_PARAM_CMD");
                if (jbig.ended) return ctx.Fail(at, "second " + label + " in " + pageName);
                // Without this test an image with no data would reach JbigEnd and be reported as
                // too short rather than as missing.
                if (jbig.slices.empty()) return ctx.Fail(at, label + " without JBIG_DATA_CMD");
                return true;
            case kEndPage:
                // A page can close only after its image has ended, so an accepted page has had its
                // image decoded by JbigEnd.
                if (!jbig.ended) return ctx.Fail(at, label + " before JBIG_END_CMD");
                return true;
            default:
                return true;
        }
    }

    // Reads 12 bytes at fixed places: size at 0, id at 4, flag at 6, reserved byte at 7, value at
    // 8. The caller has made sure that the whole chunk lies in the stream, so nothing is checked
    // for length here.
    bool ReadItem(size_t at, uint32_t type, Item& item) {
        const uint32_t itemSize = GetBe32(ctx.in, at);
        if (itemSize != kItemSize) {
            return ctx.Fail(at, "item at offset " + std::to_string(at) + ": itemSize " +
                                    std::to_string(itemSize) + ", expected 12");
        }
        if (ctx.in[at + 6] != 0x01) {
            return ctx.Fail(at + 6, "item at offset " + std::to_string(at) + ": paramFlag " +
                                        Hex(ctx.in[at + 6]) + ", expected 0x01");
        }
        if (ctx.in[at + 7] != 0x00) {
            return ctx.Fail(at + 7, "item at offset " + std::to_string(at) + ": reserved byte " +
                                        Hex(ctx.in[at + 7]) + ", expected 0x00");
        }
        item.at = at;
        item.id = GetBe16(ctx.in, at + 4);
        item.value = GetBe32(ctx.in, at + 8);
        // The element is added before the id is judged, so an item with a wrong id still shows up
        // in the result. The order of ids is the business of StartDoc and StartPage.
        Element& e = ctx.Add(ElementKind::kItem, at, kItemSize,
                             type == kStartDoc ? "TOTAL_PAGE_PARAM" : PageParamName(item.id));
        e.fields.push_back(Field{"id", item.id, 4});
        e.fields.push_back(Field{"value", item.value});
        return true;
    }

    // The ids must count up from zero, so the three items carry 0, 1 and 2. Their values are
    // recorded by ReadItem and not checked.
    bool StartDoc(const std::vector<Item>& items) {
        for (size_t k = 0; k < items.size(); ++k) {
            if (items[k].id != k) {
                return ctx.Fail(items[k].at + 4, "TOTAL_PAGE_PARAM " + std::to_string(k) +
                                                     " has id " + Hex(items[k].id, 4) +
                                                     ", expected " + Hex(k, 4));
            }
        }
        // Set only once the ids are right; CheckPlace refuses any START_PAGE_CMD until then.
        docStarted = true;
        return true;
    }

    // Checks run in dependent steps: the id order first, then the values against each other, and
    // only then is the page written, so a rejected page keeps none of these values.
    bool StartPage(const std::vector<Item>& items) {
        const std::span<const uint16_t> order = items.size() == kCustomPageOrder.size()
                                                    ? std::span<const uint16_t>(kCustomPageOrder)
                                                    : std::span<const uint16_t>(kPageOrder);
        for (size_t k = 0; k < items.size(); ++k) {
            if (items[k].id != order[k]) {
                return ctx.Fail(items[k].at + 4, "START_PAGE_CMD item " + std::to_string(k + 1) +
                                                     " has id " + Hex(items[k].id, 4) +
                                                     ", expected " + Hex(order[k], 4) + " (" +
                                                     PageParamName(order[k]) + ")");
            }
        }
        // Returns a reference into items, valid as long as that vector is. The linear search is
        // cheap for at most 17 entries.
        auto find = [&](uint16_t id) -> const Item& {
            for (const Item& i : items) {
                if (i.id == id) return i;
            }
            return items.front();  // not reached: the order above holds every id
        };
        // Names the item in the message and points at its value, 8 bytes into the item.
        auto expect = [&](uint16_t id, uint32_t want) {
            const Item& i = find(id);
            return i.value == want || ctx.Fail(i.at + 8, std::string(PageParamName(id)) + " is " +
                                                             std::to_string(i.value) +
                                                             ", expected " + std::to_string(want));
        };
        const bool customItems = items.size() == kCustomPageOrder.size();
        const Item& paper = find(kPaperSize);
        // Both directions are wrong: custom items with a nonzero size code, and code 0 without
        // them. Comparing the two flags catches either, and the message tells which it was.
        if (customItems != (paper.value == 0)) {
            return ctx.Fail(paper.at + 8,
                            customItems ? "PAPER_SIZE_PARAM " + std::to_string(paper.value) +
                                              " with the custom-size items, which come only "
                                              "with the custom size 0"
                                        : std::string("PAPER_SIZE_PARAM 0 (custom size) without "
                                                      "the custom-size items"));
        }
        // customItems is tested first because find has no unit item to return in the 14-item form
        // and would fall back to the front item.
        if ((customItems && !expect(kCustomPaperUnit, 0)) || !expect(kChannelNum, 1) ||
            !expect(kRet, 0)) {
            return false;
        }
        const Item& depth = find(kVideoDepth);
        if (depth.value != 1 && depth.value != 2) {
            return ctx.Fail(depth.at + 8, "VIDEO_DEPTH_PARAM is " + std::to_string(depth.value) +
                                              ", expected 1 or 2");
        }
        // The image width counts bits, the video width pixels: a page 2400 pixels wide at depth 2
        // must give an IMG_WIDTH_PARAM of 4800. The height counts rows and does not depend on the
        // depth.
        if (!expect(kImgWidth, find(kVideoWidth).value * depth.value) ||
            !expect(kImgHeight, find(kVideoHeight).value)) {
            return false;
        }
        Page& page = *ctx.CurrentPage();
        page.paperSize = static_cast<int>(paper.value);
        page.copies = static_cast<int>(find(kCopies).value);
        page.inputTray = static_cast<int>(find(kInputTray).value);
        page.mediaType = static_cast<int>(find(kMediaType).value);
        page.hResolution = static_cast<int>(find(kHResolution).value);
        page.vResolution = static_cast<int>(find(kVResolution).value);
        page.density = static_cast<int>(find(kDensity).value);
        // The page gets the width in pixels, while the image state below keeps the width in bits,
        // which is what the JBIG header is compared with.
        page.imageWidth = static_cast<int>(find(kVideoWidth).value);
        page.imageHeight = static_cast<int>(find(kVideoHeight).value);
        // The paper dimensions are set only for custom sizes; for the others the page keeps what
        // it held before.
        if (customItems) {
            page.paperWidth = static_cast<int>(find(kCustomWidth).value);
            page.paperHeight = static_cast<int>(find(kCustomHeight).value);
        }
        jbig.depth = depth.value;
        jbig.imgWidth = find(kImgWidth).value;
        jbig.imgHeight = find(kImgHeight).value;
        return true;
    }

    // The 20-byte payload is laid out like the JBIG header that must follow in the data.
    bool JbigParam(size_t chunkIndex, size_t at) {
        const JbigHeader h = ReadJbigHeader(ctx.in.subspan(at, kJbigHeaderSize));
        // Starting from a copy means that xd and yd match themselves in the comparison. They vary
        // from page to page and are checked further down against START_PAGE_CMD.
        JbigHeader fixed = h;
        fixed.dl = 0;
        fixed.d = 0;
        fixed.p = 1;
        fixed.reserved = 0;
        fixed.l0 = 256;
        fixed.mx = 0;
        fixed.my = 0;
        fixed.order = 3;       // ILEAVE + SMID
        fixed.options = 0x5C;  // LRLTWO, TPDON, TPBON, DPON
        if (auto m = CompareJbigHeader(h, fixed, "JBIG_PARAM_CMD on PLATFORM_M")) {
            return ctx.Fail(at + m->at, "JBIG_PARAM_CMD payload: " + m->message);
        }
        // Fetched by index, and used before anything else is added to the list.
        Element& e = ctx.result.elements[chunkIndex];
        e.fields = {{"dl", h.dl},
                    {"d", h.d},
                    {"p", h.p},
                    {"xd", h.xd},
                    {"yd", h.yd},
                    {"l0", h.l0},
                    {"mx", h.mx},
                    {"my", h.my},
                    {"order", h.order, 2},
                    {"options", h.options, 2}};
        if (h.xd != jbig.imgWidth || h.yd != jbig.imgHeight) {
            // The blank page added behind a long-edge page is sent turned: its bitmap has the
            // page's height as width. Anything else is a mismatch.
            if (h.xd == jbig.imgHeight * jbig.depth && h.yd * jbig.depth == jbig.imgWidth) {
                ctx.Warn("JBIG_PARAM_CMD at offset " + std::to_string(at - kChunkHeader) +
                         " gives " + std::to_string(h.xd) + " x " + std::to_string(h.yd) +
                         ", START_PAGE_CMD IMG_WIDTH x IMG_HEIGHT turned by 90 degrees");
            } else {
                const bool width = h.xd != jbig.imgWidth;
                // In the header xd lies at byte 4 and yd at byte 8. When both differ, the width is
                // reported.
                return ctx.Fail(at + (width ? 4 : 8),
                                "JBIG_PARAM_CMD " + std::string(width ? "xd " : "yd ") +
                                    std::to_string(width ? h.xd : h.yd) + ", START_PAGE_CMD says " +
                                    (width ? "IMG_WIDTH_PARAM " + std::to_string(jbig.imgWidth)
                                           : "IMG_HEIGHT_PARAM " + std::to_string(jbig.imgHeight)));
            }
        }
        if (jbig.depth == 2 && h.xd % 2 != 0) {
            return ctx.Fail(
                at + 4, "JBIG_PARAM_CMD xd " + std::to_string(h.xd) + " is odd for a 2-bit page");
        }
        // Set last, so that data chunks are let in only behind an accepted header. JbigEnd later
        // compares the header inside the data with the copy kept here.
        jbig.param = true;
        jbig.header = h;
        return true;
    }

    // Collects one slice of the page's JBIG image; the image is checked once it is complete.
    bool JbigData(size_t chunkIndex, size_t payload, size_t length) {
        ctx.result.elements[chunkIndex].fields.push_back(
            Field{"bytes", static_cast<int64_t>(length)});
        // Must come before the insert, as the current size of the image is the offset at which
        // this slice begins.
        jbig.slices.push_back(Slice{jbig.bie.size(), payload});
        const auto slice = ctx.in.subspan(payload, length);
        jbig.bie.insert(jbig.bie.end(), slice.begin(), slice.end());
        jbig.lastSlice = length;
        return true;
    }

    // The stream offset of byte `offset` of the page's JBIG image; the end of the image maps
    // to the JBIG_END_CMD chunk at `endAt`.
    size_t StreamOffset(size_t offset, size_t endAt) const {
        // Also covers an error found past the last byte, and an empty image, for which the slice
        // lookup below would have no entry to start from.
        if (offset >= jbig.bie.size()) return endAt;
        // Searches backwards for the last slice that starts at or before the offset. It stops at
        // slice 0 at the latest, whose bieOffset is 0. Example: slices at image offsets 0 and
        // 65536 with payloads at 300 and 65852 map image byte 65540 to 65852 + 4 = 65856.
        size_t k = jbig.slices.size() - 1;
        while (jbig.slices[k].bieOffset > offset) --k;
        return jbig.slices[k].streamOffset + (offset - jbig.slices[k].bieOffset);
    }

    // Checks and decodes the joined image as a whole, since a header or a coded stripe may run
    // across slices. Error positions are relative to the image and go through StreamOffset.
    bool JbigEnd(size_t at) {
        jbig.ended = true;
        // Needed before ReadJbigHeader, because the slices together may still hold fewer than 20
        // bytes.
        if (jbig.bie.size() < kJbigHeaderSize) {
            return ctx.Fail(at, "the JBIG image of the page has " +
                                    std::to_string(jbig.bie.size()) +
                                    " bytes, too short for its 20-byte header");
        }
        // The image repeats the header announced by JBIG_PARAM_CMD, and the two must agree before
        // decoding starts.
        if (auto m = CompareJbigHeader(ReadJbigHeader(jbig.bie), jbig.header, "JBIG_PARAM_CMD")) {
            return ctx.Fail(StreamOffset(m->at, at), m->message);
        }
        JbigPicture picture;
        std::string error;
        size_t errorAt = 0;
        if (!DecodeJbig(jbig.bie, picture, error, errorAt)) {
            return ctx.Fail(StreamOffset(errorAt, at), error);
        }
        Page& page = *ctx.CurrentPage();
        // The depth goes along because the decoded picture is measured in bits: at depth 2 two of
        // its columns make one pixel.
        AppendRows(page, std::move(picture), static_cast<int>(jbig.depth));
        // Counts the joined image with its 20-byte header but without chunk headers. It has to be
        // read before the image is emptied below.
        page.compressedBytes = jbig.bie.size();
        page.jbigImages = 1;
        jbig.bie = {};
        return true;
    }

    // Accepts only the exact table of values and stops at the first one that differs, pointing at
    // its two bytes. The values before it have been recorded as t0, t1 and so on by then.
    bool TonerParam(size_t chunkIndex, size_t at) {
        Element& e = ctx.result.elements[chunkIndex];
        for (size_t k = 0; k < kTonerValues.size(); ++k) {
            const uint16_t v = GetBe16(ctx.in, at + 2 * k);
            if (v != kTonerValues[k]) {
                return ctx.Fail(at + 2 * k, "TONER_PARAM value " + std::to_string(k) + " is " +
                                                std::to_string(v) + ", expected " +
                                                std::to_string(kTonerValues[k]));
            }
            e.fields.push_back(Field{"t" + std::to_string(k), v});
        }
        return true;
    }

    // The JBIG image of the open page as its chunks arrive.
    struct JbigState {
        // Set once JbigParam has accepted the header. Together with ended it gives the order
        // CheckPlace enforces: parameters, data, end.
        bool param = false;
        bool ended = false;
        // Meaningful only once param is true.
        JbigHeader header;
        uint32_t depth = 1;
        // In bits, so already multiplied by the depth; imgHeight is in rows.
        uint32_t imgWidth = 0;
        uint32_t imgHeight = 0;
        // The payloads of all slices joined without their chunk headers, which is the form the
        // decoder takes.
        std::vector<uint8_t> bie;
        std::vector<Slice> slices;
        // Length of the latest slice, read only when slices is not empty, so the initial 0 never
        // counts as a short slice.
        size_t lastSlice = 0;
    };

    Context& ctx;
    // Offset of the next unread byte. It stands at a chunk start, or at the closing UEL, whenever
    // the loop in Run comes round.
    size_t pos = 0;
    bool docStarted = false;
    bool docEnded = false;
    JbigState jbig;
};

}  // namespace

// Each call uses a fresh reader, so no page or image state carries over. On false, the elements
// and pages added before the failure are not taken back here.
bool ReadChunkStream(Context& ctx) {
    ChunkReader reader(ctx);
    return reader.Run();
}

}  // namespace vdecode::detail
