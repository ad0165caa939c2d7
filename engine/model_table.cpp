// The models this driver knows, the dialect each speaks and its media table; the PPD's
// PlatForm fallback for models not listed; and the printable area of a page size.
#include <strings.h>

#include <cmath>
#include <cstring>

#include "engine/media.h"
#include "printer/records.h"

// clang-format off
const std::array<ModelEntry, 47> ModelTable = {{
    {"Velquin LA31 Series",      PLATFORM_C, &MediaTableC1},
    {"Velquin LA32 Series",      PLATFORM_C, &MediaTableC1},
    {"Velquin LB43 Series",      PLATFORM_C, &MediaTableC2},
    {"Velquin LB44 Series",      PLATFORM_C, &MediaTableC2},
    {"Velquin RZ10 Series",      PLATFORM_Z, &MediaTableZ},
    {"Velquin RZ20-RZ30 Series", PLATFORM_Z, &MediaTableZ},
    {"Velquin RZ40 Series",      PLATFORM_Z, &MediaTableZ},
    {"Velquin RZ41 Series",      PLATFORM_Z, &MediaTableZ},
    {"Velquin RZ42 Series",      PLATFORM_Z, &MediaTableZ},
    {"Velquin RZ50 Series",      PLATFORM_Z, &MediaTableZ},
    {"Velquin RZ51 Series",      PLATFORM_Z, &MediaTableZ},
    {"Velquin RZ52 Series",      PLATFORM_Z, &MediaTableZ},
    {"Velquin RZ60 Series",      PLATFORM_Z, &MediaTableZ},
    {"Velquin RZ70 Series",      PLATFORM_Z, &MediaTableZ},
    {"Velquin RZ71 Series",      PLATFORM_Z, &MediaTableZ},
    {"Velquin RZ80 Series",      PLATFORM_Z, &MediaTableZ},
    {"Velquin RZ81 Series",      PLATFORM_Z, &MediaTableZ},
    {"Velquin RZ82 Series",      PLATFORM_Z, &MediaTableZ},
    {"Velquin TM10 Series",      PLATFORM_M, &MediaTableM},
    {"Velquin TM11 Series",      PLATFORM_M, &MediaTableM},
    {"Velquin TM20 Series",      PLATFORM_M, &MediaTableM},
    {"Velquin TM21 Series",      PLATFORM_M, &MediaTableM},
    {"Velquin TM22 Series",      PLATFORM_M, &MediaTableM},
    {"Velquin TM23 Series",      PLATFORM_M, &MediaTableM},
    {"Velquin TM30 Series",      PLATFORM_M, &MediaTableM},
    {"Velquin TM31 Series",      PLATFORM_M, &MediaTableM},
    {"Velquin TM40 Series",      PLATFORM_M, &MediaTableM},
    {"Velquin TM50 Series",      PLATFORM_M, &MediaTableM},
    {"Velquin TM51 Series",      PLATFORM_M, &MediaTableM},
    {"Velquin TM52 Series",      PLATFORM_M, &MediaTableM},
    {"Velquin TM60 Series",      PLATFORM_M, &MediaTableM},
    {"Velquin TM61 Series",      PLATFORM_M, &MediaTableM},
    {"Velquin TM70 Series",      PLATFORM_M, &MediaTableM},
    {"Velquin TM80 Series",      PLATFORM_M, &MediaTableM},
    {"Velquin TM81 Series",      PLATFORM_M, &MediaTableM},
    {"Velquin TM82 Series",      PLATFORM_M, &MediaTableM},
    {"Velquin TM83 Series",      PLATFORM_M, &MediaTableM},
    {"Velquin TM90 Series",      PLATFORM_M, &MediaTableM},
    {"Velquin TM91 Series",      PLATFORM_M, &MediaTableM},
    {"Velquin TM92 Series",      PLATFORM_M, &MediaTableM},
    {"Velquin TM93 Series",      PLATFORM_M, &MediaTableM},
    {"Velquin TP10 Series",      PLATFORM_M, &MediaTableM},
    {"Velquin TP11 Series",      PLATFORM_M, &MediaTableM},
    {"Velquin TP12 Series",      PLATFORM_M, &MediaTableM},
    {"Velquin TP13 Series",      PLATFORM_M, &MediaTableM},
    {"Velquin TP20 Series",      PLATFORM_M, &MediaTableM},
    {"Velquin TP30 Series",      PLATFORM_M, &MediaTableM},
}};
// clang-format on

const MediaTable* LookupModel(const char* name, int32_t& platform) {
    // The match is exact, letter case included. Each slot of ModelTable has to be filled: an empty
    // one would have a null name, which strcmp must not be given.
    for (const ModelEntry& model : ModelTable) {
        if (std::strcmp(name, model.name) == 0) {
            platform = model.platform;
            return model.table;
        }
    }
    platform = 0;
    return nullptr;
}

// The whole text has to match, so a trailing space already gives null. The text cannot tell the
// two C tables apart and yields MediaTableC1; LookupModel gives MediaTableC2 for the LB43 and LB44
// models.
const MediaTable* PlatformFromText(const char* text, int32_t& platform) {
    if (!strcasecmp(text, "PLATFORM_M")) {
        platform = PLATFORM_M;
        return &MediaTableM;
    }
    if (!strcasecmp(text, "PLATFORM_C")) {
        platform = PLATFORM_C;
        return &MediaTableC1;
    }
    if (!strcasecmp(text, "PLATFORM_Z")) {
        platform = PLATFORM_Z;
        return &MediaTableZ;
    }
    platform = 0;
    return nullptr;
}

// Sizes other than 421 x 595 leave feedLongEdge as the caller set it, so an option already chosen
// survives the lookup.
int32_t FindMediaEntry(const uint32_t pageSize[2], const MediaTable& table, int32_t& feedLongEdge) {
    // A5 in landscape orientation is fed long edge first.
    if (pageSize[0] == 421 && pageSize[1] == 595) {
        feedLongEdge = 1;
        // Row 0 is returned without a look at the table, so every table has to keep A5 first;
        // another size there would lend this page its printable area and paper code.
        return 0;
    }
    // The -1 row is what stops the search, and MediaTable has one slot beyond kMediaRows for it.
    // Sizes must agree to the point: a 595 x 841 page does not match a 595 x 842 row and returns
    // -1.
    for (int32_t i = 0; table[i].widthPt != -1; ++i) {
        if (static_cast<uint32_t>(table[i].widthPt) == pageSize[0] &&
            static_cast<uint32_t>(table[i].heightPt) == pageSize[1])
            return i;
    }
    return -1;
}

namespace {

// Printable pixels at 600 dpi of one side: the paper less both margins in single
// precision, then scaled in double precision and truncated toward zero. Values no
// printer can take come back as -1 (so no out-of-range conversion happens).
int64_t PrintablePixels(uint32_t paperPt, float marginA, float marginB) {
    float printable = static_cast<float>(paperPt);
    printable = printable - marginA;
    printable = printable - marginB;
    double pixels = static_cast<double>(printable) / 72.0 * 600.0;
    // NaN and infinity have to be caught before the cast, which is undefined for them. A result of
    // exactly 0 passes here and is refused by DerivePage.
    if (!std::isfinite(pixels) || pixels < 0.0 || pixels > 1.0e9) return -1;
    return static_cast<int64_t>(pixels);
}

}  // namespace

PrintableArea MarginFallback(const uint32_t pageSize[2], const std::array<float, 4>& margins,
                             int32_t platform) {
    PrintableArea area;
    int64_t width = PrintablePixels(pageSize[0], margins[0], margins[2]);
    int64_t height = PrintablePixels(pageSize[1], margins[1], margins[3]);
    // Widths go up to a multiple of 32, heights to a multiple of 8. A 612 point side with two
    // margins of 13.5 leaves 585 points or 4875 pixels: 4896 as a width, 4880 as a height. The -1
    // is kept apart because rounding would turn it into 0.
    area.widthPx = width < 0 ? -1 : (width + 31) & ~int64_t(31);
    area.heightPx = height < 0 ? -1 : (height + 7) & ~int64_t(7);
    // Neither 255 nor 0 is a code DerivePage takes for A5, so a page sized from its margins never
    // gets the long-edge feed flag, even with the option on.
    area.paperCode = platform == PLATFORM_C ? 255 : 0;
    return area;
}
