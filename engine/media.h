// Models, dialects and media: which printer language a model speaks, which table gives the
// printable area of each paper size, and the printable area of sizes no table knows.
#pragma once

#include <array>
#include <cstdint>

struct MediaEntry {
    int32_t widthPt;  // -1 ends the table
    int32_t heightPt;
    int32_t widthPx;  // printable width at 600 dpi
    int32_t heightPx;
    int32_t paperCode;
    uint16_t paperOffsetX;
    uint16_t paperOffsetY;
};

inline constexpr int kMediaRows = 23;
using MediaTable = std::array<MediaEntry, kMediaRows + 1>;

extern const MediaTable MediaTableC1;
extern const MediaTable MediaTableC2;
extern const MediaTable MediaTableZ;
extern const MediaTable MediaTableM;

struct ModelEntry {
    const char* name;
    int32_t platform;
    const MediaTable* table;
};

extern const std::array<ModelEntry, 47> ModelTable;

// The media table of the model (null when it is not listed); sets platform (0 when not).
const MediaTable* LookupModel(const char* modelName, int32_t& platform);

// The dialect named by a PPD PlatForm text ("PLATFORM_M", "PLATFORM_C", "PLATFORM_Z", any
// case); null and platform 0 for any other text.
const MediaTable* PlatformFromText(const char* text, int32_t& platform);

// The row of the page size (points, width first), or -1. A 421 x 595 page is A5 fed long
// edge first: it gives row 0 and sets feedLongEdge to 1.
int32_t FindMediaEntry(const uint32_t pageSize[2], const MediaTable& table, int32_t& feedLongEdge);

struct PrintableArea {
    int64_t widthPx = 0;
    int64_t heightPx = 0;
    int32_t paperCode = 0;
    uint16_t paperOffsetX = 0;
    uint16_t paperOffsetY = 0;
};

// The printable area of a size no table row has, from the PPD's hardware margins (points:
// left, bottom, right, top). Values outside every printer's reach come back as they are
// computed (possibly 0 or negative) for the caller to reject.
PrintableArea MarginFallback(const uint32_t pageSize[2], const std::array<float, 4>& margins,
                             int32_t platform);
