// print-scaling of PDF and PostScript pages, as CUPS does it:
// - auto, auto-fit and fit scale a page of another size than the paper's to fit it
//   (Ghostscript's FitPage, which leaves a page of the paper's size as it is);
// - fill scales the page to cover the paper, cut where it is larger. Ghostscript renders
//   each page at its own size, at the resolution that makes it cover the paper, which a
//   first quick run finds from the page sizes. A document with pages of several sizes is
//   printed as fit;
// - none prints the page unscaled on the middle of the paper, cut where it is larger;
//   Ghostscript renders each page at its own size.
// Pages rendered at their own size are put on the paper by PagePlacer.
#pragma once

#include <cups/raster.h>

#include <compare>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "app/models.h"

// The job's print-scaling: auto and auto-fit print as fit.
enum class PageScaling { kFit, kFill, kNone };

// The size of a page of the document in points, as Ghostscript's quick run gives it.
struct PageSizePt {
    unsigned width = 0, height = 0;
    auto operator<=>(const PageSizePt&) const = default;
};

// How Ghostscript renders the pages: at the paper's size (fitted), or each page at its own
// size at renderDpi, with its margins kept (fill) or cut.
struct ScalingPlan {
    bool ownSize = false;
    bool fill = false;
    double renderDpi = 600;
};

// Whether the plan needs the page sizes of a quick run first: fill on a paper of the model.
bool NeedsPageSizes(PageScaling scaling, const AppMedia* media);

// The plan for a job at dpi on media (nullptr for a custom size); sizes are those of the
// quick run where NeedsPageSizes, empty when it failed.
ScalingPlan PlanScaling(PageScaling scaling, const AppMedia* media, int dpi,
                        std::span<const PageSizePt> sizes);

// Whether a page Ghostscript rendered (its header) is put on the paper by PagePlacer: a page
// rendered at its own size, unless it already has the paper's size and is not filled.
bool PlacesPage(const ScalingPlan& plan, const cups_page_header2_t& rendered,
                const AppMedia* media);

// Makes header the paper's: its imageable area at dpi.
void SizeForPaper(cups_page_header2_t& header, const AppMedia& media, int dpi);

// Reads the next line of a page: bytes bytes into line; false when the page's data ends.
using LineReader = std::function<bool(uint8_t* line, unsigned bytes)>;

// Puts a page Ghostscript rendered at its own size on the middle of the paper, at its own
// scale (renderDpi against the paper's dpi). The paper's raster is the printable part of
// the sheet; the page's is the whole page where wholePage, else the page with the paper's
// margins cut from its sides, as Ghostscript renders it. A line of the paper's raster is
// then a line of the page's, moved by where the page's raster starts on the paper. What
// the page does not cover is white; what lies beyond the paper is cut.
class PagePlacer {
  public:
    PagePlacer(const cups_page_header2_t& rendered, const cups_page_header2_t& paper,
               const AppMedia& media, double dpi, double renderDpi, bool wholePage,
               LineReader read);

    // Line y of the paper's raster into out; false when the page's data ends early.
    bool Line(unsigned y, uint8_t* out);

    // Reads what is left of the page, so that the next page's header comes next.
    bool Finish();

  private:
    bool ReadLine();

    unsigned width_, height_, outWidth_;
    long shiftX_ = 0, shiftY_ = 0;
    long read_ = 0;  // lines of the page read
    std::vector<uint8_t> line_;
    LineReader reader_;
};
