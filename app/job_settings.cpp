// The options text and page header of a job.
#include "app/job_settings.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "app/velquin_options.h"

namespace {

// Expresses a job's settings in two forms that have to agree: a line of NAME=value options and a
// CUPS raster page header. Both header builders start from zeros, fill in the geometry, let
// SetGray8 set the raster layout and finish with ApplyJobSettings, which also works alone on a
// header made elsewhere. No state is kept between calls.
const char* Flag(bool on) {
    return on ? "true" : "false";
}

// One 8-bit gray channel takes one byte per pixel, so the bytes per line equal the width, without
// padding.
void SetGray8(cups_page_header2_t& h, unsigned width, unsigned height) {
    h.cupsWidth = width;
    h.cupsHeight = height;
    h.cupsBitsPerColor = 8;
    h.cupsBitsPerPixel = 8;
    h.cupsBytesPerLine = width;
    h.cupsColorOrder = CUPS_ORDER_CHUNKED;
    h.cupsColorSpace = CUPS_CSPACE_SW;
    h.cupsNumColors = 1;
    h.cupsBorderlessScalingFactor = 1.0f;
}

}  // namespace

// Rounds to the nearest pixel: 595 points at 600 dpi are 4958.33, so 4958. Negative lengths become
// 0 first, since converting them to unsigned would give a huge size.
unsigned Pixels(double points, int dpi) {
    return static_cast<unsigned>(std::lround(std::max(points, 0.0) * dpi / 72.0));
}

const char* InputSlotChoice(const std::string& mediaSource) {
    if (mediaSource == "manual") return "ManualFeed";
    if (mediaSource == "tray-1") return "AutoFeed";
    return "Auto";
}

// Tests the same names as InputSlotChoice; a source added to only one of them would make the
// options text and the header disagree.
int MediaPositionOf(const std::string& mediaSource) {
    if (mediaSource == "manual") return 1;
    if (mediaSource == "tray-1") return 2;
    return 0;
}

// Clamping first keeps the sum within 25 to 225, so the integer division yields 0 to 4. For
// example, -100 gives 25 / 50 = 0, 0 gives 125 / 50 = 2 and 100 gives 225 / 50 = 4; step 2 covers
// -25 to 24.
int DensityStep(int darkness) {
    return (std::clamp(darkness, -100, 100) + 125) / 50;
}

std::string BuildOptionsText(const AppModel& model, const JobSettings& s, const AppMedia* media,
                             int resolution) {
    std::string text;
    auto add = [&text](const char* name, const std::string& value) {
        // Separates the pairs without a leading space. Values go in unquoted, so they must not
        // contain spaces themselves.
        if (!text.empty()) text += ' ';
        text += name;
        text += '=';
        text += value;
    };
    // Without a listed paper size the text carries no PageSize and starts with Resolution.
    if (media) add("PageSize", media->ppdName);
    add("Resolution", std::to_string(resolution) + "dpi");
    add("InputSlot", InputSlotChoice(s.mediaSource));
    if (model.duplexOption)
        add("Duplex", s.sides == JobSides::kLongEdge    ? "DuplexNoTumble"
                      : s.sides == JobSides::kShortEdge ? "DuplexTumble"
                                                        : "None");
    add("Collate", Flag(s.collate));
    add("Density", std::to_string(DensityStep(s.darkness)));
    // The vendor options the model offers (DPI1200 under one of its two names).
    for (const VelquinOption& option : kVelquinOptions) {
        // Skips options that have no keyword in the text or that this model lacks; the rest are
        // written even when false. The member pointer picks the option's bool in the settings.
        if (!option.textName || !option.hasIt(model)) continue;
        add(option.textName, Flag(s.*option.member));
    }
    return text;
}

void ApplyJobSettings(cups_page_header2_t& h, const JobSettings& s) {
    // A count below 1 prints once; a negative one would otherwise wrap to a huge unsigned number.
    h.NumCopies = static_cast<unsigned>(std::max(1, s.copies));
    h.Collate = s.collate ? CUPS_TRUE : CUPS_FALSE;
    h.Duplex = s.sides != JobSides::kOneSided ? CUPS_TRUE : CUPS_FALSE;
    h.Tumble = s.sides == JobSides::kShortEdge ? CUPS_TRUE : CUPS_FALSE;
    h.MediaPosition = static_cast<unsigned>(MediaPositionOf(s.mediaSource));
    // Stays false even for the "manual" source, which the header expresses through MediaPosition 1
    // alone.
    h.ManualFeed = CUPS_FALSE;
    h.cupsMediaType = 0;
}

cups_page_header2_t BuildPageHeader(const JobSettings& s, const AppMedia& m, int xdpi, int ydpi) {
    cups_page_header2_t h;
    std::memset(&h, 0, sizeof(h));
    // The paper's right and top are margins measured from those edges; the header wants
    // coordinates from the lower left corner.
    const double right = m.widthPt - m.right, top = m.heightPt - m.top;
    h.PageSize[0] = static_cast<unsigned>(m.widthPt);
    h.PageSize[1] = static_cast<unsigned>(m.heightPt);
    h.HWResolution[0] = static_cast<unsigned>(xdpi);
    h.HWResolution[1] = static_cast<unsigned>(ydpi);
    h.ImagingBoundingBox[0] = static_cast<unsigned>(std::lround(m.left));
    h.ImagingBoundingBox[1] = static_cast<unsigned>(std::lround(m.bottom));
    h.ImagingBoundingBox[2] = static_cast<unsigned>(std::lround(right));
    h.ImagingBoundingBox[3] = static_cast<unsigned>(std::lround(top));
    h.Margins[0] = h.ImagingBoundingBox[0];
    h.Margins[1] = h.ImagingBoundingBox[1];
    h.cupsPageSize[0] = static_cast<float>(m.widthPt);
    h.cupsPageSize[1] = static_cast<float>(m.heightPt);
    h.cupsImagingBBox[0] = m.left;
    h.cupsImagingBBox[1] = m.bottom;
    h.cupsImagingBBox[2] = static_cast<float>(right);
    h.cupsImagingBBox[3] = static_cast<float>(top);
    std::snprintf(h.cupsPageSizeName, sizeof(h.cupsPageSizeName), "%s", m.ppdName);
    // Sized from the unrounded points, not from the rounded ImagingBoundingBox: a 595-point width
    // with 12.24-point margins leaves 570.52 points, 4754 pixels at 600 dpi, where the rounded box
    // (12 to 583) would give 4758.
    SetGray8(h, Pixels(right - m.left, xdpi), Pixels(top - m.bottom, ydpi));
    ApplyJobSettings(h, s);
    return h;
}

cups_page_header2_t BuildCustomPageHeader(const JobSettings& s, double widthPt, double heightPt,
                                          int xdpi, int ydpi) {
    cups_page_header2_t h;
    std::memset(&h, 0, sizeof(h));
    h.PageSize[0] = static_cast<unsigned>(std::lround(widthPt));
    h.PageSize[1] = static_cast<unsigned>(std::lround(heightPt));
    h.HWResolution[0] = static_cast<unsigned>(xdpi);
    h.HWResolution[1] = static_cast<unsigned>(ydpi);
    // Only the upper right corner is set; the lower left corner and the margins keep the zeros
    // from memset, so the box spans the sheet.
    h.ImagingBoundingBox[2] = h.PageSize[0];
    h.ImagingBoundingBox[3] = h.PageSize[1];
    h.cupsPageSize[0] = static_cast<float>(widthPt);
    h.cupsPageSize[1] = static_cast<float>(heightPt);
    h.cupsImagingBBox[2] = static_cast<float>(widthPt);
    h.cupsImagingBBox[3] = static_cast<float>(heightPt);
    // The name uses the rounded size, so 300.4 x 500.6 points becomes "Custom.300x501", while the
    // pixels below come from the exact size.
    std::snprintf(h.cupsPageSizeName, sizeof(h.cupsPageSizeName), "Custom.%dx%d",
                  static_cast<int>(h.PageSize[0]), static_cast<int>(h.PageSize[1]));
    SetGray8(h, Pixels(widthPt, xdpi), Pixels(heightPt, ydpi));
    ApplyJobSettings(h, s);
    return h;
}
