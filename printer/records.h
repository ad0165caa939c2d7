// The plain records that job control hands to the printer-stream operations, one per
// operation, with the field widths the printer's commands carry.
#pragma once

#include <array>
#include <cstdint>

inline constexpr int32_t PLATFORM_C = 1;  // PJL prologue, "PL" language, one JBIG image
inline constexpr int32_t PLATFORM_Z = 2;  // PJL with job time and owner, 256-line JBIG bands
inline constexpr int32_t PLATFORM_M = 3;  // "JZJZ" big-endian chunk stream

// Prnt_StartDoc
struct DocParams {
    int32_t jobId = 0;
    std::array<uint8_t, 32> jobTitle{};  // not zero-terminated when the title fills it
    int32_t jobSpecBit7 = 0;
    uint8_t duplexBits = 0;
    uint8_t fineMode = 0;
    uint8_t platformBits = 0;
    int32_t jobSpecBit3 = 0;
    int32_t jobSpecBit2 = 0;
    int32_t jobSpecBit1 = 0;
    int32_t jobSpecBit0 = 0;
    int32_t tonerSave = 0;
    uint8_t density = 0;
};

// Prnt_StartPage
struct PageParams {
    uint16_t paperSize = 0;
    uint16_t mediaType = 0;
    uint16_t hResolution = 0;
    uint16_t vResolution = 0;
    uint16_t inputTray = 0;
    uint16_t extraFlags1 = 0;
    uint16_t feedFlags = 0;  // 0x40: long-edge feed
    uint16_t extraFlags2 = 0;
    uint16_t copies = 0;
    uint16_t paperOffsetX = 0;
    uint16_t paperOffsetY = 0;
    uint16_t pageNumber = 0;
    uint16_t paperWidth = 0;
    uint16_t paperHeight = 0;
    uint16_t imageWidth = 0;
    uint16_t imageHeight = 0;
    int32_t twoBitMode = 0;
    uint8_t density = 0;
};

// Prnt_SendPage
struct PageData {
    uint8_t imageFormat = 0;
    uint8_t imageFlags1 = 0;
    uint8_t imageFlags2 = 0;
    uint8_t imageFlags3 = 0;
    uint16_t lineBits = 0;   // bits per bitmap line (the JBIG image width)
    uint16_t lineCount = 0;  // lines of the bitmap
    uint16_t imageWidth = 0;
    uint64_t stripeLines = 0;
    uint32_t dataSize = 0;  // output: compressed bytes
    const uint8_t* pBitmap = nullptr;
};

// Prnt_EndPage
struct PageEndParams {
    int32_t pageNumber = 0;
    int32_t duplex = 0;
    uint32_t resolution = 0;
    int32_t paperWidthMm = 0;
    int32_t density = 0;
    uint32_t coverage = 0;  // output (PLATFORM_C)
};

// Prnt_EndDoc
struct DocEndParams {
    int32_t pageCount = 0;
    int32_t duplex = 0;
};
