// Turns the raster header, the job options and the model into the page's geometry and into
// the records of the printer-stream operations, and decides how the page is turned.
#pragma once

#include <cups/raster.h>

#include <array>
#include <cstdint>
#include <functional>
#include <string>

#include "engine/job_options.h"
#include "engine/media.h"
#include "printer/records.h"

// Largest page the filter accepts: Legal, the largest paper of every model, at 1200 dpi in
// both directions (4928 x 8192 printable pixels at 600 dpi, doubled). Anything larger is
// not a page these printers can take.
inline constexpr int64_t kMaxPageWidth = 2 * 4928;
inline constexpr int64_t kMaxPageHeight = 2 * 8192;

// Job-wide values the derivation reads and keeps.
struct JobContext {
    int32_t platform = 0;
    const MediaTable* mediaTable = nullptr;
    std::array<float, 4> margins{};  // PPD hardware margins: left, bottom, right, top
    int32_t supportManualDuplex = 0;
    int32_t duplexType = 0;  // 1 once automatic short-edge duplex became manual duplex
    int32_t twoBitMode = 0;  // sticky: once 1, 1 for the rest of the job
    JobOptions options = DefaultJobOptions();
};

// The page as job control keeps it (before any 90-degree turn).
struct PageGeometry {
    uint32_t width = 0;     // pixels per line
    uint32_t height = 0;    // lines
    uint16_t feedFlag = 0;  // 0x40: fed long edge first, turned by 90 degrees
};

// Fills DocParams from the command line and the options (first page).
DocParams MakeDocParams(const char* jobIdArg, const char* titleArg, const JobContext& job);

// Derives the page geometry and PageParams. Returns false, with a description in error,
// when the page's size cannot be printed (outside every printer's reach).
bool DerivePage(const cups_page_header2_t& header, JobContext& job, int32_t pageNumber,
                PageGeometry& geometry, PageParams& params, std::string& error);

// Whether the page is turned by 180 degrees before screening.
bool NeedsRotate180(const JobContext& job, int32_t pageNumber, uint16_t feedFlag);

// PageData for a bitmap of width x height pixels (after any turn).
PageData MakePageData(uint32_t width, uint32_t height, int32_t twoBitMode,
                      const cups_page_header2_t& header, int32_t platform);

PageEndParams MakePageEndParams(const cups_page_header2_t& header, const JobContext& job,
                                int32_t pageNumber);

DocEndParams MakeDocEndParams(const JobContext& job, int32_t pageCount);

// Applies the automatic-to-manual duplex change of PLATFORM_Z printers without a duplex
// unit; logs the two DEBUG lines of the change.
void ApplyManualDuplexConversion(JobContext& job, const std::function<void(const char*)>& log);
