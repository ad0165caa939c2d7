// The page header of each dialect.
#include "output/channel.h"
#include "printer/framing.h"
#include "printer/stream.h"

namespace {

constexpr const char* kOp = "Prnt_StartPage";
// A ready-made command: its last byte is the checksum, since 0B 04 32 BF add up to 0x100.
constexpr std::array<uint8_t, 4> kHostUseCmd = {0x0B, 0x04, 0x32, 0xBF};

// The code for a custom size depends on the dialect: 255 on PLATFORM_C, 0 on the other two. A
// paperSize of 0 is therefore an ordinary code on PLATFORM_C.
bool IsCustomSize(const PageParams& p, int32_t platform) {
    return p.paperSize == (platform == PLATFORM_C ? 255 : 0);
}

// Frames both commands before sending either, so their checksums cover the final parameters.
// PLATFORM_C and PLATFORM_Z share the layout and differ in the custom size code, the feed byte and
// the closing host-use command.
bool StartPageCZ(PrinterStream& s, const PageParams& p, int32_t platform) {
    // Starts the dot count afresh for each page; otherwise the coverage SendPageZ derives from it
    // would include earlier pages.
    s.DotCount = 0;

    std::array<uint8_t, 18> pageSpec{};
    // These fields are 16 bits wide in PageParams but one byte here, so values above 255 lose
    // their high byte.
    pageSpec[3] = static_cast<uint8_t>(p.paperSize);
    pageSpec[4] = static_cast<uint8_t>(p.mediaType);
    pageSpec[5] = static_cast<uint8_t>(p.hResolution);
    pageSpec[6] = static_cast<uint8_t>(p.vResolution);
    pageSpec[7] = static_cast<uint8_t>(p.inputTray);
    // Only PLATFORM_C takes the feed direction in the page set-up.
    pageSpec[8] = platform == PLATFORM_C
                      ? static_cast<uint8_t>(p.feedFlags | p.extraFlags1 | p.extraFlags2)
                      : 0;
    PutLe16(&pageSpec[9], p.copies);
    PutLe16(&pageSpec[11], p.paperOffsetX);
    PutLe16(&pageSpec[13], p.paperOffsetY);
    PutLe16(&pageSpec[15], p.pageNumber);
    FrameCommand(pageSpec, 0x12);

    // The paper and image sizes matter to the printer only for a custom size.
    std::array<uint8_t, 12> customPaper{};
    if (IsCustomSize(p, platform)) {
        PutLe16(&customPaper[3], p.paperWidth);
        PutLe16(&customPaper[5], p.paperHeight);
        PutLe16(&customPaper[7], p.imageWidth);
        PutLe16(&customPaper[9], p.imageHeight);
    }
    // The command is framed and sent for standard sizes too, with its four sizes left at 0.
    FrameCommand(customPaper, 0x13);

    s.channel.Insert00();
    if (!SendOrRecord(s.channel, kOp, "cmdPageSpec", pageSpec, true)) return false;
    s.channel.Insert00();
    if (!SendOrRecord(s.channel, kOp, "cmdCustomPaper", customPaper, true)) return false;
    s.channel.Insert00();
    if (platform == PLATFORM_C) {
        if (!SendOrRecord(s.channel, kOp, "hostUseCmd", kHostUseCmd, true)) return false;
        s.channel.Insert00();
    }
    return true;
}

// Collects the items in a list first, because the chunk header goes out ahead of them and must
// already state their number and total size.
bool StartPageM(PrinterStream& s, const PageParams& p) {
    const bool custom = IsCustomSize(p, PLATFORM_M);
    // Only the value 1 selects two bits per dot; any other value means one.
    const uint32_t depth = p.twoBitMode == 1 ? 2 : 1;

    struct Item {
        uint16_t id;
        const char* label;
        uint32_t value;
    };
    // Room for the 14 items each page has and the 3 of a custom size. A new item needs a larger
    // array.
    std::array<Item, 17> items{};
    size_t n = 0;
    items[n++] = {0x0003, "PAPER_SIZE_PARAM", p.paperSize};
    if (custom) {
        items[n++] = {0x001A, "CUSTOM_PAPER_UNIT_PARAM", 0};
        items[n++] = {0x0018, "CUSTOM_WIDTH_PARAM", p.paperWidth};
        items[n++] = {0x0019, "CUSTOM_HEIGHT_PARAM", p.paperHeight};
    }
    items[n++] = {0x0004, "COPIES_PARAM", p.copies};
    items[n++] = {0x0005, "INPUT_TRAY_PARAM", p.inputTray};
    items[n++] = {0x0006, "MEDIA_TYPE_PARAM", p.mediaType};
    items[n++] = {0x0007, "CHANNEL_NUM_PARAM", 1};
    items[n++] = {0x0008, "H_RESOLUTION_PARAM", p.hResolution};
    items[n++] = {0x0009, "V_RESOLUTION_PARAM", p.vResolution};
    items[n++] = {0x0016, "RET_PARAM", 0};
    // The width in bits, while VIDEO_WIDTH_PARAM keeps it in dots: 4960 dots at depth 2 give 9920
    // here.
    items[n++] = {0x000C, "IMG_WIDTH_PARAM", p.imageWidth * depth};
    items[n++] = {0x000D, "IMG_HEIGHT_PARAM", p.imageHeight};
    items[n++] = {0x0010, "VIDEO_DEPTH_PARAM", depth};
    items[n++] = {0x0011, "VIDEO_WIDTH_PARAM", p.imageWidth};
    items[n++] = {0x0012, "VIDEO_HEIGHT_PARAM", p.imageHeight};
    items[n++] = {0xFF00, "DENSITY_PARAM", p.density};

    const auto count = static_cast<uint32_t>(n);
    // A standard page announces 16 + 12 * 14 = 184 bytes, a custom one 16 + 12 * 17 = 220.
    if (!SendOrRecord(s.channel, kOp, "START_PAGE_CMD", StreamChunk(16 + 12 * count, 2, count),
                      true))
        return false;
    // Sends the items in the order they were added. The label is used just for the failure message
    // and isn't part of the stream.
    for (size_t i = 0; i < n; ++i) {
        if (!SendOrRecord(s.channel, kOp, items[i].label, StreamItem(items[i].id, items[i].value),
                          true))
            return false;
    }
    return true;
}

}  // namespace

// An unknown platform returns false before anything is sent or recorded.
bool Prnt_StartPage(PrinterStream& s, const PageParams& params, int32_t platform) {
    switch (platform) {
        case PLATFORM_C:
        case PLATFORM_Z:
            return StartPageCZ(s, params, platform);
        case PLATFORM_M:
            return StartPageM(s, params);
        default:
            return false;
    }
}
