/*
 * Checks how a raster page header and the job's state become the parameters sent for a page, its
 * data, its end and the document. Job builds the state from a model name and an option string,
 * Header builds a page header, and Derive runs DerivePage on the two. DerivePage can change the
 * job's options, so tests that derive several pages from one job depend on their order. Further
 * tests cover which pages are turned by 180 degrees and how duplex becomes manual duplex.
 */
#include "engine/page_params.h"

#include <gtest/gtest.h>

#include "engine/cups_binding.h"

namespace {

cups_page_header2_t Header(uint32_t wPt, uint32_t hPt, uint32_t xdpi, uint32_t ydpi) {
    cups_page_header2_t h{};
    h.PageSize[0] = wPt;
    h.PageSize[1] = hPt;
    h.HWResolution[0] = xdpi;
    h.HWResolution[1] = ydpi;
    h.NumCopies = 1;
    return h;
}

// The model is looked up first because it sets both the table and the platform. The 12 point
// margins matter only for sizes missing from the table, where the printable area is worked out
// from them.
JobContext Job(const char* model, const char* options = "") {
    JobContext job;
    job.mediaTable = LookupModel(model, job.platform);
    ParsedOptions parsed(options);
    ParseJobOptions(job.options, parsed);
    job.margins = {12, 12, 12, 12};
    return job;
}

struct Derived {
    PageGeometry g;
    PageParams p;
    bool ok;
    std::string error;
};

// Takes the job by reference, not as a copy, so that an option switched on by one page is still on
// for the next call.
Derived Derive(JobContext& job, const cups_page_header2_t& h, int page = 1) {
    Derived d;
    d.ok = DerivePage(h, job, page, d.g, d.p, d.error);
    return d;
}

TEST(PageParams, A4OnPlatformCAt600And1200) {
    JobContext job = Job("Velquin LA31 Series");
    auto h600 = Header(595, 842, 600, 600);
    Derived d = Derive(job, h600);
    ASSERT_TRUE(d.ok);
    EXPECT_EQ(d.g.width, 4800u);
    EXPECT_EQ(d.g.height, 6780u);
    // Resolutions are carried in tens of dpi: 600 becomes 60 and 1200 becomes 120.
    EXPECT_EQ(d.p.hResolution, 60);
    EXPECT_EQ(d.p.vResolution, 60);
    // Paper sizes are the full sheet in dots, cut down to whole numbers: 595 * 600 / 72 = 4958.3
    // gives 4958, and 842 * 600 / 72 = 7016.7 gives 7016.
    EXPECT_EQ(d.p.paperWidth, 4958);
    EXPECT_EQ(d.p.paperHeight, 7016);
    // A stripe has 768 lines at 600 dpi and half as many, 384, at 1200 dpi.
    EXPECT_EQ(MakePageData(d.g.width, d.g.height, 0, h600, 1).stripeLines, 768u);
    // Cut down as well, not rounded: 595 points are 209.9 mm, and 209 is expected.
    EXPECT_EQ(MakePageEndParams(h600, job, 1).paperWidthMm, 209);

    auto h1200 = Header(595, 842, 1200, 1200);
    d = Derive(job, h1200);
    EXPECT_EQ(d.g.width, 9600u);
    EXPECT_EQ(d.g.height, 13560u);
    EXPECT_EQ(d.p.hResolution, 120);
    EXPECT_EQ(d.p.paperWidth, 9916);
    EXPECT_EQ(MakePageData(d.g.width, d.g.height, 0, h1200, 1).stripeLines, 384u);
    PageData data = MakePageData(d.g.width, d.g.height, 0, h1200, 1);
    EXPECT_EQ(data.imageWidth, 9600);
    EXPECT_EQ(data.imageFlags3, 0x20);
}

TEST(PageParams, PlatformZIgnoresTheRasterResolution) {
    JobContext job = Job("Velquin RZ41 Series");
    // The header asks for 1200 dpi, yet the width stays at the table's 4736 dots and both
    // resolutions at 60. On platform 2 the page data also leaves image width and stripe lines at
    // 0.
    auto h = Header(595, 842, 1200, 1200);
    Derived d = Derive(job, h);
    EXPECT_EQ(d.g.width, 4736u);
    EXPECT_EQ(d.p.hResolution, 60);
    EXPECT_EQ(d.p.vResolution, 60);
    PageData data = MakePageData(d.g.width, d.g.height, 0, h, 2);
    EXPECT_EQ(data.imageWidth, 0);
    EXPECT_EQ(data.stripeLines, 0u);
}

TEST(PageParams, LongEdgeA5OnPlatformM) {
    JobContext job = Job("Velquin TM10 Series", "FeedLongEdge=true DPI1200=true");
    auto h = Header(420, 595, 600, 600);
    Derived d = Derive(job, h);
    EXPECT_EQ(d.g.feedFlag, 0x40);
    EXPECT_EQ(d.p.feedFlags, 0x40);
    EXPECT_EQ(d.p.paperSize, 61);
    // Feeding by the long edge swaps the page parameters to 4736 x 3264, while the geometry
    // checked below keeps 3264 x 4736. Code that uses both must not assume they have the same
    // orientation.
    EXPECT_EQ(d.p.imageWidth, 4736);
    EXPECT_EQ(d.p.imageHeight, 3264);
    EXPECT_EQ(d.p.paperWidth, 4958);  // exchanged with the height
    EXPECT_EQ(d.p.twoBitMode, 1);
    EXPECT_EQ(d.g.width, 3264u);  // job control turns the page itself
    // The third argument selects two bits per dot: 4736 dots take 9472 bits with it and 4736
    // without.
    EXPECT_EQ(MakePageData(4736, 3264, 1, h, 3).lineBits, 9472);
    EXPECT_EQ(MakePageData(4736, 3264, 0, h, 3).lineBits, 4736);
}

TEST(PageParams, LandscapeA5TurnsFeedLongEdgeOnForTheJob) {
    JobContext job = Job("Velquin RZ41 Series");
    Derived d = Derive(job, Header(421, 595, 600, 600));
    EXPECT_EQ(d.p.paperSize, 18);
    EXPECT_EQ(d.g.width, 3264u);
    EXPECT_EQ(d.g.height, 4736u);
    EXPECT_EQ(job.options[kOptFeedLongEdge].value, 1);
    // A "false" does not clear a flag that is already on, so the option set by the 421 point page
    // survives this parse. The plain 420 point A5 page that follows is therefore fed by its long
    // edge too.
    ParsedOptions again("FeedLongEdge=false");
    ParseJobOptions(job.options, again);
    d = Derive(job, Header(420, 595, 600, 600), 2);
    EXPECT_EQ(d.g.feedFlag, 0x40);
    // Other sizes are never fed long edge first.
    d = Derive(job, Header(595, 842, 600, 600), 3);
    EXPECT_EQ(d.g.feedFlag, 0);
}

// With AutoFeed the tray depends on both the media type and the platform: type 1 goes to tray 1 on
// LA31 and RZ41 but to tray 2 on TM10.
TEST(PageParams, TraysByMediaTypeAndDialect) {
    struct Case {
        const char* model;
        uint32_t mediaType;
        uint16_t tray;
    };
    const Case cases[] = {
        {"Velquin LA31 Series", 0, 2}, {"Velquin LA31 Series", 5, 2}, {"Velquin LA31 Series", 2, 1},
        {"Velquin LA31 Series", 1, 1}, {"Velquin RZ41 Series", 1, 1}, {"Velquin TM10 Series", 1, 2},
        {"Velquin TM10 Series", 3, 1},
    };
    for (const Case& c : cases) {
        JobContext job = Job(c.model, "InputSlot=AutoFeed");
        auto h = Header(595, 842, 600, 600);
        h.cupsMediaType = c.mediaType;
        EXPECT_EQ(Derive(job, h).p.inputTray, c.tray) << c.model << " " << c.mediaType;
    }
}

TEST(PageParams, CopiesAndDensity) {
    JobContext job = Job("Velquin LA31 Series", "TonerMode=true Density=4");
    auto h = Header(595, 842, 600, 600);
    h.NumCopies = 3;
    // Collated copies leave the page's own count at 1; with collation off, the same header gives
    // 3.
    h.Collate = CUPS_TRUE;
    Derived d = Derive(job, h);
    EXPECT_EQ(d.p.copies, 1);
    // TonerMode forces the density to 0 in the page and document parameters, but the page end
    // parameters still carry the 4 that was asked for.
    EXPECT_EQ(d.p.density, 0);
    EXPECT_EQ(MakeDocParams("7", "t", job).density, 0);
    EXPECT_EQ(MakePageEndParams(h, job, 1).density, 4);
    h.Collate = CUPS_FALSE;
    EXPECT_EQ(Derive(job, h).p.copies, 3);
}

TEST(PageParams, FallbackForUnknownSizes) {
    JobContext job = Job("Velquin LA31 Series");
    Derived d = Derive(job, Header(300, 400, 600, 600));
    ASSERT_TRUE(d.ok);
    EXPECT_EQ(d.g.width, 2304u);
    EXPECT_EQ(d.g.height, 3136u);
    EXPECT_EQ(d.p.paperSize, 255);
}

TEST(PageParams, SizesNoPrinterCanTakeAreRejected) {
    struct Case {
        uint32_t wPt, hPt;
        std::array<float, 4> margins;
    };
    // In order: an empty sheet, side margins that add up to 400 points on a 300 point sheet, a
    // size whose dot count exceeds 32 bits, a sheet of about 10833 x 16667 dots at 600 dpi, and a
    // huge negative margin that would inflate the width.
    const Case cases[] = {
        {0, 0, {0, 0, 0, 0}},
        {300, 400, {200, 0, 200, 0}},
        {4000000000u, 4000000000u, {0, 0, 0, 0}},
        {1300, 2000, {0, 0, 0, 0}},
        {300, 400, {-1e30f, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        JobContext job = Job("Velquin RZ41 Series");
        job.margins = c.margins;
        Derived d = Derive(job, Header(c.wPt, c.hPt, 600, 600), 3);
        EXPECT_FALSE(d.ok) << c.wPt;
        // rfind with position 0 can match only at the start, so this tests for a prefix. The 3 in
        // it is the page number given to Derive.
        EXPECT_EQ(d.error.rfind("ERROR: Page 3: the paper size ", 0), 0u) << d.error;
    }
    // Legal at 1200 dpi on PLATFORM_C, the largest page, is still taken.
    JobContext job = Job("Velquin LA31 Series");
    EXPECT_TRUE(Derive(job, Header(612, 1008, 1200, 1200)).ok);
}

TEST(Orientation, TurnsByDuplexModeRotationAndParity) {
    struct Case {
        const char* options;
        const char* model;
        uint16_t feed;
        int32_t duplexType;
        const char* turned;  // pages 1..6
    };
    // ImageRotation inverts the answer for every page: "-x-x-x" becomes "x-x-x-". For manual
    // duplex on LA31, even pages are turned only when fed by the long edge (0x40). On RZ41 it is
    // the other way round for duplexType 0, and duplexType 1 swaps it again.
    const Case cases[] = {
        {"Duplex=DuplexNoTumble", "Velquin LA31 Series", 0, 0, "-x-x-x"},
        {"Duplex=DuplexNoTumble ImageRotation=true", "Velquin LA31 Series", 0, 0, "x-x-x-"},
        {"Duplex=DuplexTumble", "Velquin LA31 Series", 0, 0, "------"},
        {"Duplex=DuplexTumble ImageRotation=true", "Velquin LA31 Series", 0, 0, "xxxxxx"},
        {"ManualDuplex=true", "Velquin LA31 Series", 0x40, 0, "-x-x-x"},
        {"ManualDuplex=true", "Velquin LA31 Series", 0, 0, "------"},
        {"ManualDuplex=true ImageRotation=true", "Velquin LA31 Series", 0, 0, "xxxxxx"},
        {"ManualDuplex=true", "Velquin RZ41 Series", 0, 0, "-x-x-x"},
        {"ManualDuplex=true", "Velquin RZ41 Series", 0x40, 0, "------"},
        {"ManualDuplex=true", "Velquin RZ41 Series", 0x40, 1, "-x-x-x"},
        {"ManualDuplex=true ImageRotation=true", "Velquin RZ41 Series", 0, 1, "xxxxxx"},
        {"", "Velquin TM10 Series", 0, 0, "------"},
        {"ImageRotation=true", "Velquin TM10 Series", 0, 0, "xxxxxx"},
    };
    for (const Case& c : cases) {
        JobContext job = Job(c.model, c.options);
        // Set by hand because ApplyManualDuplexConversion, which otherwise fills it in, is not run
        // here.
        job.duplexType = c.duplexType;
        std::string turned;
        for (int page = 1; page <= 6; ++page)
            turned += NeedsRotate180(job, page, c.feed) ? 'x' : '-';
        EXPECT_EQ(turned, c.turned) << c.options << " " << c.model << " " << c.feed;
    }
}

TEST(DocParams, TitleJobNumberAndFlags) {
    JobContext job = Job("Velquin LA31 Series", "FineMode=true Density=3");
    DocParams doc = MakeDocParams("42abc", "Report", job);
    // Only the leading digits count: "42abc" gives job 42.
    EXPECT_EQ(doc.jobId, 42);
    // Seven characters are compared so that the zero byte after "Report" is included.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(doc.jobTitle.data()), 7),
              std::string("Report\0", 7));
    EXPECT_EQ(doc.jobTitle[31], 0);
    EXPECT_EQ(doc.fineMode, 1);
    EXPECT_EQ(doc.platformBits, 0x10);
    EXPECT_EQ(doc.density, 3);
    EXPECT_EQ(doc.duplexBits, 0);

    std::string longTitle(40, 'T');
    doc = MakeDocParams("1", longTitle.c_str(), job);
    // The title field holds 32 bytes. A title of 40 characters is cut to 32 and fills the field
    // with no terminating zero, so readers must go by its length.
    EXPECT_EQ(std::string(doc.jobTitle.begin(), doc.jobTitle.end()), std::string(32, 'T'));

    JobContext m = Job("Velquin TM10 Series", "Duplex=DuplexTumble");
    EXPECT_EQ(MakeDocParams("1", "", m).platformBits, 0);
    EXPECT_EQ(MakeDocParams("1", "", m).duplexBits, 0x20);

    JobContext z = Job("Velquin RZ41 Series", "ManualDuplex=true");
    // On this platform manual duplex sets the duplex bits only while supportManualDuplex is 0;
    // with support they are cleared.
    EXPECT_EQ(MakeDocParams("1", "", z).duplexBits, 0x20);
    z.supportManualDuplex = 1;
    EXPECT_EQ(MakeDocParams("1", "", z).duplexBits, 0);
}

TEST(ManualDuplexConversion, OnlyPlatformZWithSupport) {
    struct Case {
        const char* model;
        int32_t support;
        const char* options;
        int32_t manual, duplex, type;
    };
    // When converted, Duplex drops to 0 and ManualDuplex becomes 1, so the binding edge would be
    // lost; duplexType keeps it, as 1 for tumble and 0 for no tumble. Without support, or on
    // another platform, Duplex keeps its 2.
    const Case cases[] = {
        {"Velquin RZ41 Series", 1, "Duplex=DuplexTumble", 1, 0, 1},
        {"Velquin RZ41 Series", 1, "Duplex=DuplexNoTumble", 1, 0, 0},
        {"Velquin RZ41 Series", 0, "Duplex=DuplexTumble", 0, 2, 0},
        {"Velquin LA31 Series", 1, "Duplex=DuplexTumble", 0, 2, 0},
    };
    for (const Case& c : cases) {
        JobContext job = Job(c.model, c.options);
        job.supportManualDuplex = c.support;
        ApplyManualDuplexConversion(job, [](const char*) {});
        EXPECT_EQ(job.options[kOptManualDuplex].value, c.manual);
        EXPECT_EQ(job.options[kOptDuplex].value, c.duplex);
        EXPECT_EQ(job.duplexType, c.type);
    }
}

}  // namespace
