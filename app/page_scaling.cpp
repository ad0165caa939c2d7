// print-scaling of PDF and PostScript pages.
#include "app/page_scaling.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

#include "app/job_settings.h"

namespace {

// Whether Ghostscript rendered the page at the paper's size (its sizes are whole points).
bool SameSize(const cups_page_header2_t& page, const AppMedia& media) {
    // Both sides are whole points, so a difference under 1.0 means equal: 595 matches 595, not
    // 596.
    return std::fabs(static_cast<double>(page.PageSize[0]) - media.widthPt) < 1.0 &&
           std::fabs(static_cast<double>(page.PageSize[1]) - media.heightPt) < 1.0;
}

}  // namespace

// PlanScaling makes the same test, so sizes may be empty whenever this is false.
bool NeedsPageSizes(PageScaling scaling, const AppMedia* media) {
    return scaling == PageScaling::kFill && media;
}

ScalingPlan PlanScaling(PageScaling scaling, const AppMedia* media, int dpi,
                        std::span<const PageSizePt> sizes) {
    ScalingPlan plan;
    plan.ownSize = scaling == PageScaling::kNone;
    plan.renderDpi = dpi;
    if (!NeedsPageSizes(scaling, media)) return plan;
    // One renderDpi serves the whole job, so pages of mixed sizes, or none, keep the plain plan.
    const bool oneSize =
        !sizes.empty() && std::all_of(sizes.begin(), sizes.end(),
                                      [&](const PageSizePt& size) { return size == sizes[0]; });
    if (oneSize && sizes[0].width > 0 && sizes[0].height > 0) {
        // The larger ratio covers the paper both ways, and the excess is cut. A 420x595 page on
        // 595x842 paper gives max(1.4167, 1.4151), so 600 dpi renders at 850.
        const double cover = std::max(media->widthPt / static_cast<double>(sizes[0].width),
                                      media->heightPt / static_cast<double>(sizes[0].height));
        if (std::fabs(cover - 1.0) > 0.002) {
            plan.ownSize = plan.fill = true;
            plan.renderDpi = dpi * cover;
        }
    }
    return plan;
}

// A filled page is placed even at the paper's own size, since it was rendered at another
// resolution.
bool PlacesPage(const ScalingPlan& plan, const cups_page_header2_t& rendered,
                const AppMedia* media) {
    return plan.ownSize && media && (plan.fill || !SameSize(rendered, *media));
}

// Width and bytes per line are equal: one byte per dot, which PagePlacer relies on when it shifts
// by bytes.
void SizeForPaper(cups_page_header2_t& header, const AppMedia& media, int dpi) {
    header.HWResolution[0] = header.HWResolution[1] = static_cast<unsigned>(dpi);
    header.cupsWidth = header.cupsBytesPerLine =
        Pixels(media.widthPt - media.left - media.right, dpi);
    header.cupsHeight = Pixels(media.heightPt - media.top - media.bottom, dpi);
}

PagePlacer::PagePlacer(const cups_page_header2_t& rendered, const cups_page_header2_t& paper,
                       const AppMedia& media, double dpi, double renderDpi, bool wholePage,
                       LineReader read)
    : width_(rendered.cupsBytesPerLine),
      height_(rendered.cupsHeight),
      outWidth_(paper.cupsBytesPerLine),
      line_(rendered.cupsBytesPerLine),
      reader_(std::move(read)) {
    // Where the page's raster starts, less where the paper's does, in the paper's dots:
    // the page's sheet is centred on the paper's.
    auto shift = [&](double paperPt, unsigned pagePt, double margin) {
        // Negative when the page is larger than the paper: (842 * 600 - 595 * 850) / 144 is about
        // -3.8 dots.
        const double sheet = (paperPt * dpi - pagePt * renderDpi) / 2.0 / 72.0;
        // A raster that is not the whole page already starts inside the margin, at the page's own
        // resolution.
        const double cut = wholePage ? 0.0 : margin * renderDpi / 72.0;
        return std::lround(sheet + cut - margin * dpi / 72.0);
    };
    shiftX_ = shift(media.widthPt, rendered.PageSize[0], media.left);
    shiftY_ = shift(media.heightPt, rendered.PageSize[1], media.top);
}

// Call with y rising: lines are read forward only, and an earlier y would come out blank (255).
bool PagePlacer::Line(unsigned y, uint8_t* out) {
    std::memset(out, 255, outWidth_);
    const long want = static_cast<long>(y) - shiftY_;
    if (want < 0) return true;
    // With shiftY_ at -104, the first call reads 105 lines and keeps the last.
    while (read_ <= want && read_ < static_cast<long>(height_))
        if (!ReadLine()) return false;
    if (want != read_ - 1) return true;  // below the page
    // A negative shiftX_ skips the page's left bytes, a positive one leaves paper blank; n is zero
    // or less when they don't overlap.
    const long from = std::max(0L, -shiftX_), to = std::max(0L, shiftX_);
    const long n = std::min(static_cast<long>(width_) - from, static_cast<long>(outWidth_) - to);
    if (n > 0) std::memcpy(out + to, line_.data() + from, static_cast<size_t>(n));
    return true;
}

// Takes the lines the paper had no room for, leaving the reader at the page's end.
bool PagePlacer::Finish() {
    while (read_ < static_cast<long>(height_))
        if (!ReadLine()) return false;
    return true;
}

bool PagePlacer::ReadLine() {
    if (!reader_(line_.data(), width_)) return false;
    ++read_;
    return true;
}
