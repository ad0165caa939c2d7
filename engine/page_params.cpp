/*
 * Works out the values of the printer records from the raster header, the job options and the
 * dialect, and decides which pages get a half turn. ApplyManualDuplexConversion has to run before
 * the functions that read the duplex options, because it rewrites them in the shared JobContext.
 * DerivePage sizes a page from the media table or the margins and may change that context too. Its
 * feed flag goes on to NeedsRotate180, and MakePageData takes the bitmap size left after any turn.
 */
#include "engine/page_params.h"

#include <cstdio>
#include <cstring>

#include "engine/cups_binding.h"

namespace {

int32_t Opt(const JobContext& job, JobOptionIndex i) {
    return job.options[i].value;
}

// Toner mode 1 replaces the chosen density with 0 in the document and page records;
// MakePageEndParams passes the option on unchanged.
uint8_t DensityByte(const JobContext& job) {
    return Opt(job, kOptTonerMode) == 1 ? 0 : static_cast<uint8_t>(Opt(job, kOptDensity));
}

// Paper size in dots at the raster's resolution, truncated toward zero, low 16 bits.
uint16_t PaperDots(uint32_t resolution, uint32_t points) {
    // Dividing in floating point keeps part inches: 595 points at 600 dpi give 4958, where whole
    // inches would give 4800.
    double dots = resolution * (points / 72.0);
    return static_cast<uint16_t>(static_cast<int64_t>(dots));
}

}  // namespace

DocParams MakeDocParams(const char* jobIdArg, const char* titleArg, const JobContext& job) {
    DocParams doc;
    doc.jobId = DecimalValue(jobIdArg);
    size_t n = strnlen(titleArg, doc.jobTitle.size());
    std::memcpy(doc.jobTitle.data(), titleArg, n);

    const bool manualDuplex = Opt(job, kOptManualDuplex) == 1;
    // This has to be tested first, since the next condition would set 0x20 for the same job.
    if (job.supportManualDuplex == 1 && job.platform == PLATFORM_Z && manualDuplex)
        doc.duplexBits = 0;
    else if (manualDuplex || Opt(job, kOptDuplex) != 0)
        doc.duplexBits = 0x20;
    doc.fineMode = Opt(job, kOptFineMode) == 1 ? 1 : 0;
    doc.platformBits = job.platform == PLATFORM_M ? 0 : 0x10;
    doc.tonerSave = 0;
    doc.density = DensityByte(job);
    return doc;
}

bool DerivePage(const cups_page_header2_t& header, JobContext& job, int32_t pageNumber,
                PageGeometry& geometry, PageParams& params, std::string& error) {
    const uint32_t pageSize[2] = {header.PageSize[0], header.PageSize[1]};
    PrintableArea area;
    int32_t row = -1;
    // The lookup writes straight into the job option: a 421 x 595 page turns long-edge feed on
    // here, before feedFlag is worked out from it.
    if (job.mediaTable)
        row = FindMediaEntry(pageSize, *job.mediaTable, job.options[kOptFeedLongEdge].value);
    if (row >= 0) {
        const MediaEntry& e = (*job.mediaTable)[row];
        area = {e.widthPx, e.heightPx, e.paperCode, e.paperOffsetX, e.paperOffsetY};
    } else {
        area = MarginFallback(pageSize, job.margins, job.platform);
    }

    int64_t width = area.widthPx;
    int64_t height = area.heightPx;
    uint16_t hCode = 600, vCode = 600;
    // The sizes so far are for 600 dpi. The C dialect doubles each axis that runs at 1200 dpi, so
    // 4928 pixels become 9856, just within kMaxPageWidth; the others keep the 600 dpi size.
    if (job.platform == PLATFORM_C) {
        hCode = header.HWResolution[0] == 1200 ? 120 : 60;
        vCode = header.HWResolution[1] == 1200 ? 120 : 60;
        if (header.HWResolution[0] == 1200) width *= 2;
        if (header.HWResolution[1] == 1200) height *= 2;
    } else if (job.platform == PLATFORM_Z) {
        hCode = vCode = 60;
    }

    // Returning here leaves geometry, params and twoBitMode as they were. Sizes that pass also fit
    // the 16-bit fields filled below.
    if (width < 1 || height < 1 || width > kMaxPageWidth || height > kMaxPageHeight) {
        char text[256];
        std::snprintf(text, sizeof text,
                      "ERROR: Page %d: the paper size %u x %u points (%lld x %lld pixels) is "
                      "not one this printer can print. The page is skipped.\n",
                      pageNumber, pageSize[0], pageSize[1], static_cast<long long>(width),
                      static_cast<long long>(height));
        error = text;
        return false;
    }

    if (Opt(job, kOptDpi1200) == 1 && job.platform == PLATFORM_M) job.twoBitMode = 1;

    const int32_t a5Code = job.platform == PLATFORM_C                                   ? 6
                           : (job.platform == PLATFORM_Z || job.platform == PLATFORM_M) ? 11
                                                                                        : -1;
    const uint16_t feedFlag =
        Opt(job, kOptFeedLongEdge) == 1 && area.paperCode == a5Code ? 0x40 : 0;

    geometry.width = static_cast<uint32_t>(width);
    geometry.height = static_cast<uint32_t>(height);
    geometry.feedFlag = feedFlag;

    params = PageParams{};
    params.paperSize = static_cast<uint16_t>(area.paperCode);
    // A5 fed long edge first has its own code in two dialects: Z goes from 11 to 18 and M from 11
    // to 61, while C stays at 6.
    if (feedFlag) {
        params.paperSize = job.platform == PLATFORM_C ? 6 : job.platform == PLATFORM_Z ? 18 : 61;
    }
    params.mediaType = static_cast<uint16_t>(header.cupsMediaType);
    params.hResolution = hCode;
    params.vResolution = vCode;
    const uint32_t media = header.cupsMediaType;
    if (media == 0 || media == 5 || (media == 1 && job.platform == PLATFORM_M))
        params.inputTray = static_cast<uint16_t>(Opt(job, kOptInputSlot));
    else
        params.inputTray = 1;
    params.feedFlags = feedFlag;
    // Collated copies come from replaying a spool, so the page itself asks for one; passing on 3
    // as well would print 9.
    params.copies = RawField(header.Collate) == 1 ? 1 : static_cast<uint16_t>(header.NumCopies);
    params.paperOffsetX = area.paperOffsetX;
    params.paperOffsetY = area.paperOffsetY;
    params.pageNumber = static_cast<uint16_t>(pageNumber);
    params.paperWidth = PaperDots(header.HWResolution[0], header.PageSize[0]);
    params.paperHeight = PaperDots(header.HWResolution[1], header.PageSize[1]);
    params.imageWidth = static_cast<uint16_t>(width);
    params.imageHeight = static_cast<uint16_t>(height);
    params.twoBitMode = job.twoBitMode;
    params.density = DensityByte(job);
    // The record describes the sheet as it is fed, while geometry keeps the unturned size. A 421 x
    // 595 page at 600 dpi is recorded as 4958 x 3508 dots.
    if (feedFlag) {
        std::swap(params.paperWidth, params.paperHeight);
        std::swap(params.imageWidth, params.imageHeight);
    }
    return true;
}

bool NeedsRotate180(const JobContext& job, int32_t pageNumber, uint16_t feedFlag) {
    const bool rotate = Opt(job, kOptImageRotation) == 1;
    const bool odd = pageNumber % 2 != 0;
    // Back sides come out turned by half a turn relative to the front sides.
    auto backSides = [&] { return rotate ? odd : !odd; };
    // With mode 1 and no rotation, page 2 is turned and page 1 is not. With rotation it is the
    // reverse, as two half turns cancel out on the back. Mode 2 treats both sides alike.
    switch (Opt(job, kOptDuplex)) {
        case 1:
            return backSides();
        case 2:
            return rotate;
        default:
            break;
    }
    if (Opt(job, kOptManualDuplex) == 1) {
        // Feeding long edge first swaps which duplex type needs its back sides turned: on Z, type
        // 0 when fed normally and type 1 when feedFlag is 0x40. Other dialects go by the flag
        // alone.
        bool backSideCase = job.platform == PLATFORM_Z
                                ? (job.duplexType == 0 && feedFlag == 0) ||
                                      (job.duplexType == 1 && feedFlag == 0x40)
                                : feedFlag == 0x40;
        return backSideCase ? backSides() : rotate;
    }
    return rotate;
}

PageData MakePageData(uint32_t width, uint32_t height, int32_t twoBitMode,
                      const cups_page_header2_t& header, int32_t platform) {
    PageData data;
    data.imageFlags3 = 0x20;
    data.lineBits = static_cast<uint16_t>(twoBitMode == 1 ? width * 2 : width);
    data.lineCount = static_cast<uint16_t>(height);
    data.imageWidth = platform == PLATFORM_C ? static_cast<uint16_t>(width) : 0;
    // A line is twice as long at 1200 dpi, so half the lines keep the same number of pixels in a
    // stripe.
    if (platform == PLATFORM_C) data.stripeLines = header.HWResolution[0] == 600 ? 768 : 384;
    return data;
}

PageEndParams MakePageEndParams(const cups_page_header2_t& header, const JobContext& job,
                                int32_t pageNumber) {
    PageEndParams end;
    end.pageNumber = pageNumber;
    end.duplex = Opt(job, kOptDuplex) != 0 ? 1 : 0;
    end.resolution = header.HWResolution[0];
    // The result is cut to whole millimetres: 612 points are 8.5 inches or 215.9 mm, stored as
    // 215.
    float inches = static_cast<float>(header.PageSize[0]) / 72.0f;
    end.paperWidthMm = static_cast<int32_t>(static_cast<double>(inches) * 25.4);
    end.density = Opt(job, kOptDensity);
    return end;
}

DocEndParams MakeDocEndParams(const JobContext& job, int32_t pageCount) {
    return {pageCount, Opt(job, kOptDuplex) != 0 ? 1 : 0};
}

void ApplyManualDuplexConversion(JobContext& job, const std::function<void(const char*)>& log) {
    char line[128];
    std::snprintf(line, sizeof line, "DEBUG: ##platform = %d, ##autoduplex = %d\n", job.platform,
                  Opt(job, kOptDuplex));
    log(line);
    // PLATFORM_Z printers without a duplex unit print both sides by the operator's hand.
    if (job.supportManualDuplex == 1 && Opt(job, kOptDuplex) != 0 && job.platform == PLATFORM_Z) {
        // The type has to be saved before kOptDuplex is cleared, because NeedsRotate180 still
        // needs it. With the option at 0, a second call converts nothing.
        if (Opt(job, kOptDuplex) == 2) job.duplexType = 1;
        job.options[kOptManualDuplex].value = 1;
        job.options[kOptDuplex].value = 0;
        std::snprintf(line, sizeof line, "DEBUG: ##ManualDuplex = %d, type is %d\n", 1,
                      job.duplexType);
        log(line);
    }
}
