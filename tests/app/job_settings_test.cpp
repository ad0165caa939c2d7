// The options text and page headers the app gives the engine.
#include "app/job_settings.h"

#include <gtest/gtest.h>

#include "engine/cups_binding.h"
#include "engine/job_options.h"

namespace {

TEST(JobSettings, DarknessInFiveDensitySteps) {
    struct Case {
        int darkness, density;
    } cases[] = {{-100, 0}, {-76, 0}, {-75, 1}, {-50, 1}, {-26, 1}, {-25, 2}, {0, 2},
                 {24, 2},   {25, 3},  {50, 3},  {74, 3},  {75, 4},  {100, 4}, {250, 4}};
    for (const Case& c : cases) EXPECT_EQ(DensityStep(c.darkness), c.density) << c.darkness;
}

TEST(JobSettings, MediaSourcesAreThePpdInputSlots) {
    EXPECT_STREQ(InputSlotChoice("auto"), "Auto");
    EXPECT_STREQ(InputSlotChoice("manual"), "ManualFeed");
    EXPECT_STREQ(InputSlotChoice("tray-1"), "AutoFeed");
    EXPECT_STREQ(InputSlotChoice("by-pass-tray"), "Auto");
    EXPECT_EQ(MediaPositionOf("auto"), 0);
    EXPECT_EQ(MediaPositionOf("manual"), 1);
    EXPECT_EQ(MediaPositionOf("tray-1"), 2);
}

TEST(JobSettings, OptionsTextUsesThePpdKeywords) {
    const AppModel* c = FindAppModel("velquin-la31");
    const AppModel* z = FindAppModel("velquin-rz41");
    const AppModel* m = FindAppModel("velquin-tm10");
    ASSERT_TRUE(c && z && m);
    JobSettings s;
    EXPECT_EQ(BuildOptionsText(*c, s, FindMediaByPwgName(*c, "iso_a4_210x297mm"), 600),
              "PageSize=A4 Resolution=600dpi InputSlot=Auto Duplex=None Collate=false Density=2 "
              "TonerMode=false ManualDuplex=false outputorder=false NegativePrint=false "
              "DPI1200=false FeedLongEdge=false ImageRotation=false");
    s.sides = JobSides::kShortEdge;
    s.collate = true;
    s.mediaSource = "manual";
    s.darkness = 100;
    s.tonerSave = s.fineMode = s.fineHalftone = s.longEdgeFeed = s.rotate180 = true;
    s.negativePrint = s.blankBackAfterEvenPages = true;
    EXPECT_EQ(BuildOptionsText(*z, s, nullptr, 600),
              "Resolution=600dpi InputSlot=ManualFeed Duplex=DuplexTumble Collate=true Density=4 "
              "TonerMode=true ManualDuplex=false outputorder=true NegativePrint=true "
              "DPI1200=true FineMode=true FeedLongEdge=true ImageRotation=true");
    // PLATFORM_M has neither Duplex nor FineMode.
    s.manualDuplex = true;
    EXPECT_EQ(BuildOptionsText(*m, s, FindMediaByPwgName(*m, "na_letter_8.5x11in"), 600),
              "PageSize=Letter Resolution=600dpi InputSlot=ManualFeed Collate=true Density=4 "
              "TonerMode=true ManualDuplex=true outputorder=true NegativePrint=true "
              "DPI1200=true FeedLongEdge=true ImageRotation=true");
}

// A job with the printer's defaults prints as a CUPS queue whose PPD is as generated: the
// app's default settings, as the options text it gives the engine, set every entry of the
// filter's job options to the filter's own default (which the generated PPDs' defaults are
// too), on every model.
TEST(JobSettings, DefaultSettingsAreTheFiltersDefaults) {
    const JobOptions builtIn = DefaultJobOptions();
    for (const AppModel& model : AppModels()) {
        SCOPED_TRACE(model.driverName);
        // From a table of other values, so that an entry the text leaves out shows.
        JobOptions options = DefaultJobOptions();
        for (JobOption& option : options) option.value = 7;
        // True flags are only ever switched on by the text; they start from the defaults.
        for (int i : {kOptManualDuplex, kOptTonerMode, kOptFeedLongEdge, kOptOutputOrder,
                      kOptDpi1200, kOptNegativePrint, kOptImageRotation, kOptCollate, kOptFineMode})
            options[i].value = builtIn[i].value;
        const ParsedOptions parsed(
            BuildOptionsText(model, JobSettings{}, &model.media.front(), 600).c_str());
        ParseJobOptions(options, parsed);
        for (int i = 0; i < kJobOptionCount; ++i) {
            if (i == kOptSides || (i == kOptDuplex && !model.duplexOption)) continue;
            EXPECT_EQ(options[i].value, builtIn[i].value) << options[i].name;
        }
        // Each true flag the model offers is given, as "false".
        for (const char* flag : {"ManualDuplex", "TonerMode", "FeedLongEdge", "outputorder",
                                 "NegativePrint", "ImageRotation", "Collate"})
            EXPECT_STREQ(parsed.Get(flag), "false") << flag;
    }
}

// The header Ghostscript's cups device wrote through cupsfilter for vqla31.ppd, A4, 1200 dpi,
// two copies, Duplex=DuplexNoTumble and InputSlot=ManualFeed.
TEST(JobSettings, PageHeaderIsTheOneOfTheCupsChain) {
    const AppModel* c = FindAppModel("velquin-la31");
    ASSERT_NE(c, nullptr);
    JobSettings s;
    s.copies = 2;
    s.sides = JobSides::kLongEdge;
    s.mediaSource = "manual";
    cups_page_header2_t h =
        BuildPageHeader(s, *FindMediaByPwgName(*c, "iso_a4_210x297mm"), 1200, 1200);
    EXPECT_EQ(h.PageSize[0], 595u);
    EXPECT_EQ(h.PageSize[1], 842u);
    EXPECT_EQ(h.HWResolution[0], 1200u);
    EXPECT_EQ(h.HWResolution[1], 1200u);
    EXPECT_EQ(h.ImagingBoundingBox[0], 10u);
    EXPECT_EQ(h.ImagingBoundingBox[1], 14u);
    EXPECT_EQ(h.ImagingBoundingBox[2], 586u);
    EXPECT_EQ(h.ImagingBoundingBox[3], 828u);
    EXPECT_EQ(h.Margins[0], 10u);
    EXPECT_EQ(h.Margins[1], 14u);
    EXPECT_EQ(h.cupsWidth, 9600u);
    EXPECT_EQ(h.cupsHeight, 13560u);
    EXPECT_EQ(h.cupsBytesPerLine, 9600u);
    EXPECT_EQ(h.cupsBitsPerColor, 8u);
    EXPECT_EQ(h.cupsBitsPerPixel, 8u);
    EXPECT_EQ(h.cupsColorOrder, CUPS_ORDER_CHUNKED);
    EXPECT_EQ(h.cupsColorSpace, CUPS_CSPACE_SW);
    EXPECT_EQ(h.NumCopies, 2u);
    EXPECT_EQ(h.Collate, CUPS_FALSE);
    EXPECT_EQ(h.Duplex, CUPS_TRUE);
    EXPECT_EQ(h.Tumble, CUPS_FALSE);
    EXPECT_EQ(h.MediaPosition, 1u);
    EXPECT_EQ(h.ManualFeed, CUPS_FALSE);
    EXPECT_EQ(h.cupsMediaType, 0u);
    EXPECT_FLOAT_EQ(h.cupsPageSize[0], 595.0f);
    EXPECT_FLOAT_EQ(h.cupsImagingBBox[0], 9.5f);
    EXPECT_FLOAT_EQ(h.cupsImagingBBox[3], 827.8f);
    EXPECT_STREQ(h.cupsPageSizeName, "A4");
}

TEST(JobSettings, CustomSizeIsTheWholeSheet) {
    JobSettings s;
    s.collate = true;
    s.copies = 3;
    cups_page_header2_t h = BuildCustomPageHeader(s, 300, 400, 600, 600);
    EXPECT_EQ(h.PageSize[0], 300u);
    EXPECT_EQ(h.PageSize[1], 400u);
    EXPECT_EQ(h.cupsWidth, 2500u);
    EXPECT_EQ(h.cupsHeight, 3333u);
    EXPECT_EQ(h.NumCopies, 3u);
    EXPECT_EQ(h.Collate, CUPS_TRUE);
}

}  // namespace
