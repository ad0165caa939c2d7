// print-scaling: the plan from the job's choice and the document's page sizes, and pages
// rendered at their own size put on the paper.
#include "app/page_scaling.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

constexpr AppMedia kA4 = {"A4", "iso_a4_210x297mm", 595, 842, 9.5f, 14.2f, 9.5f, 14.2f};

TEST(PageScaling, PlanFromScalingAndPageSizes) {
    const std::vector<PageSizePt> a4 = {{595, 842}, {595, 842}};
    const std::vector<PageSizePt> a5 = {{420, 595}};
    const std::vector<PageSizePt> letter = {{612, 792}};
    const std::vector<PageSizePt> mixed = {{420, 595}, {595, 842}};
    const std::vector<PageSizePt> nearA4 = {{594, 842}};  // within 0.2 %
    const std::vector<PageSizePt> empty = {{0, 842}};
    struct Case {
        const char* name;
        PageScaling scaling;
        const AppMedia* media;
        std::vector<PageSizePt> sizes;
        bool needsSizes, ownSize, fill;
        double renderDpi;
    } cases[] = {
        {"fit", PageScaling::kFit, &kA4, {}, false, false, false, 600},
        {"none", PageScaling::kNone, &kA4, {}, false, true, false, 600},
        {"none, custom size", PageScaling::kNone, nullptr, {}, false, true, false, 600},
        {"fill, custom size", PageScaling::kFill, nullptr, {}, false, false, false, 600},
        {"fill, pages of the paper's size", PageScaling::kFill, &kA4, a4, true, false, false, 600},
        {"fill, pages nearly so", PageScaling::kFill, &kA4, nearA4, true, false, false, 600},
        // A5 covers A4 across: 595 / 420.
        {"fill, smaller pages", PageScaling::kFill, &kA4, a5, true, true, true, 600 * 595 / 420.0},
        // Letter covers A4 from top to bottom: 842 / 792.
        {"fill, other pages", PageScaling::kFill, &kA4, letter, true, true, true,
         600 * 842 / 792.0},
        {"fill, pages of two sizes", PageScaling::kFill, &kA4, mixed, true, false, false, 600},
        {"fill, quick run failed", PageScaling::kFill, &kA4, {}, true, false, false, 600},
        {"fill, a page without size", PageScaling::kFill, &kA4, empty, true, false, false, 600},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(NeedsPageSizes(c.scaling, c.media), c.needsSizes) << c.name;
        const ScalingPlan plan = PlanScaling(c.scaling, c.media, 600, c.sizes);
        EXPECT_EQ(plan.ownSize, c.ownSize) << c.name;
        EXPECT_EQ(plan.fill, c.fill) << c.name;
        EXPECT_DOUBLE_EQ(plan.renderDpi, c.renderDpi) << c.name;
    }
}

cups_page_header2_t RenderedPage(unsigned widthPt, unsigned heightPt) {
    cups_page_header2_t h{};
    h.PageSize[0] = widthPt;
    h.PageSize[1] = heightPt;
    return h;
}

TEST(PageScaling, WhichPagesArePlaced) {
    const ScalingPlan fit{false, false, 600}, none{true, false, 600}, fill{true, true, 700};
    struct Case {
        const char* name;
        ScalingPlan plan;
        const AppMedia* media;
        cups_page_header2_t rendered;
        bool placed;
    } cases[] = {
        {"fit", fit, &kA4, RenderedPage(612, 792), false},
        {"none, the paper's size", none, &kA4, RenderedPage(595, 842), false},
        {"none, another size", none, &kA4, RenderedPage(612, 792), true},
        {"none, custom size", none, nullptr, RenderedPage(612, 792), false},
        {"fill", fill, &kA4, RenderedPage(595, 842), true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(PlacesPage(c.plan, c.rendered, c.media), c.placed) << c.name;
}

TEST(PageScaling, PaperHeaderIsTheImageableArea) {
    cups_page_header2_t h = RenderedPage(612, 792);
    h.HWResolution[0] = h.HWResolution[1] = 700;
    h.cupsWidth = h.cupsBytesPerLine = 5950;
    h.cupsHeight = 7700;
    SizeForPaper(h, kA4, 600);
    EXPECT_EQ(h.HWResolution[0], 600u);
    EXPECT_EQ(h.HWResolution[1], 600u);
    EXPECT_EQ(h.cupsWidth, 4800u);  // (595 - 19) points at 600 dpi
    EXPECT_EQ(h.cupsBytesPerLine, 4800u);
    EXPECT_EQ(h.cupsHeight, 6780u);  // (842 - 28.4) points, rounded
}

// A rendered page whose pixels tell where they are: pixel x of line n is 20 n + x + 1.
struct NumberedPage {
    unsigned width, height;
    unsigned served = 0;       // lines read
    unsigned available = ~0u;  // lines there are before the data ends
    LineReader Reader() {
        return [this](uint8_t* line, unsigned bytes) {
            if (served >= available || served >= height || bytes != width) return false;
            for (unsigned x = 0; x < width; ++x)
                line[x] = static_cast<uint8_t>(20 * served + x + 1);
            ++served;
            return true;
        };
    }
};

// The paper's raster as text, one row per line: "." for white, else the pixel's value.
std::vector<std::string> Place(PagePlacer& placer, unsigned width, unsigned height) {
    std::vector<std::string> rows;
    std::vector<uint8_t> line(width);
    for (unsigned y = 0; y < height; ++y) {
        EXPECT_TRUE(placer.Line(y, line.data()));
        std::string row;
        for (uint8_t v : line) row += v == 255 ? std::string(".") : " " + std::to_string(v);
        rows.push_back(row);
    }
    return rows;
}

// At 72 dpi a point is a dot: a paper of 10 x 8 points with 1-point margins has a raster of
// 8 x 6 dots.
constexpr AppMedia kSmallPaper = {"Small", "om_small_3.5x2.8mm", 10, 8, 1, 1, 1, 1};

cups_page_header2_t Header(unsigned widthPt, unsigned heightPt, unsigned width, unsigned height) {
    cups_page_header2_t h = RenderedPage(widthPt, heightPt);
    h.cupsWidth = h.cupsBytesPerLine = width;
    h.cupsHeight = height;
    return h;
}

TEST(PagePlacer, SmallerPageOnTheMiddleOfThePaper) {
    // A 6 x 4 point page with the paper's margins cut: 4 x 2 dots, 2 dots in from the
    // paper's raster each way.
    NumberedPage page{4, 2};
    PagePlacer placer(Header(6, 4, 4, 2), Header(10, 8, 8, 6), kSmallPaper, 72, 72, false,
                      page.Reader());
    EXPECT_EQ(Place(placer, 8, 6), (std::vector<std::string>{
                                       "........",
                                       "........",
                                       ".. 1 2 3 4..",
                                       ".. 21 22 23 24..",
                                       "........",
                                       "........",
                                   }));
    EXPECT_TRUE(placer.Finish());
    EXPECT_EQ(page.served, 2u);
}

TEST(PagePlacer, LargerPageIsCutAndReadToItsEnd) {
    // A 14 x 12 point page less the margins, 12 x 10 dots: 2 dots of it cut on each side.
    NumberedPage page{12, 10};
    PagePlacer placer(Header(14, 12, 12, 10), Header(10, 8, 8, 6), kSmallPaper, 72, 72, false,
                      page.Reader());
    EXPECT_EQ(Place(placer, 8, 6), (std::vector<std::string>{
                                       " 43 44 45 46 47 48 49 50",
                                       " 63 64 65 66 67 68 69 70",
                                       " 83 84 85 86 87 88 89 90",
                                       " 103 104 105 106 107 108 109 110",
                                       " 123 124 125 126 127 128 129 130",
                                       " 143 144 145 146 147 148 149 150",
                                   }));
    EXPECT_EQ(page.served, 8u);
    EXPECT_TRUE(placer.Finish());
    EXPECT_EQ(page.served, 10u);  // the next page's header comes next
}

TEST(PagePlacer, FilledWholePageAtItsOwnResolution) {
    // Fill: a 5 x 4 point page rendered whole at 144 dpi (10 x 8 dots) covers the 10 x 8
    // point sheet; the paper's margins take a dot off each side.
    NumberedPage page{10, 8};
    PagePlacer placer(Header(5, 4, 10, 8), Header(10, 8, 8, 6), kSmallPaper, 72, 144, true,
                      page.Reader());
    const std::vector<std::string> rows = Place(placer, 8, 6);
    ASSERT_EQ(rows.size(), 6u);
    EXPECT_EQ(rows[0], " 22 23 24 25 26 27 28 29");
    EXPECT_EQ(rows[5], " 122 123 124 125 126 127 128 129");
    EXPECT_TRUE(placer.Finish());
    EXPECT_EQ(page.served, 8u);
}

TEST(PagePlacer, PageDataEndingEarly) {
    NumberedPage page{4, 2};
    page.available = 1;
    PagePlacer placer(Header(6, 4, 4, 2), Header(10, 8, 8, 6), kSmallPaper, 72, 72, false,
                      page.Reader());
    std::vector<uint8_t> line(8);
    EXPECT_TRUE(placer.Line(2, line.data()));
    EXPECT_FALSE(placer.Line(3, line.data()));
    EXPECT_FALSE(placer.Finish());
}

}  // namespace
