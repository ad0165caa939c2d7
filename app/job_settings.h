// A job's IPP settings as the engine takes them: the options text of the CUPS filter (the
// keywords of the PPD's options) and the raster page header that the CUPS raster filters
// write for the model's PPD. Pure functions of the settings and the model, so that the app
// and its tests build the same text and header.
#pragma once

#include <cups/raster.h>

#include <string>

#include "app/models.h"

enum class JobSides { kOneSided, kLongEdge, kShortEdge };

// The settings of one job, gathered from PAPPL's print options and the job's attributes.
struct JobSettings {
    int copies = 1;
    bool collate = false;
    JobSides sides = JobSides::kOneSided;
    std::string mediaSource = "auto";  // "auto", "manual", "tray-1"
    int darkness = 0;                  // print-darkness, -100 .. 100
    // Vendor options.
    bool tonerSave = false;
    bool manualDuplex = false;
    // The printer's duplex unit (PLATFORM_Z) is installed: the printer's setting, as the
    // PPD's installable option OptionDuplexUnit.
    bool duplexUnitInstalled = false;
    bool blankBackAfterEvenPages = false;
    bool negativePrint = false;
    bool fineHalftone = false;
    bool fineMode = false;
    bool longEdgeFeed = false;
    bool rotate180 = false;
};

// Pixels across a length in points at a resolution, as Ghostscript's cups device sizes the
// imageable area (none for a negative length).
unsigned Pixels(double points, int dpi);

// The PPD's InputSlot choice of a PWG media source: "manual" ManualFeed, "tray-1" AutoFeed,
// anything else Auto; and the MediaPosition that choice puts in the page header.
const char* InputSlotChoice(const std::string& mediaSource);
int MediaPositionOf(const std::string& mediaSource);

// The five Density steps of the PPD for print-darkness -100 .. 100 (0 is Normal, 2).
int DensityStep(int darkness);

// The options text of the job, in CUPS option syntax with the PPD's keywords.
std::string BuildOptionsText(const AppModel& model, const JobSettings& settings,
                             const AppMedia* media, int resolution);

// The page header of a page of this paper size and resolution, as the CUPS raster filters
// write it for the model's PPD: the raster covers the imageable area only.
cups_page_header2_t BuildPageHeader(const JobSettings& settings, const AppMedia& media, int xdpi,
                                    int ydpi);

// The page header of a paper size the model does not list (a custom size): the whole sheet.
cups_page_header2_t BuildCustomPageHeader(const JobSettings& settings, double widthPt,
                                          double heightPt, int xdpi, int ydpi);

// Puts the job's settings (copies, collation, duplex, paper source) into a header that
// Ghostscript's cups device wrote, as the CUPS chain does from the PPD.
void ApplyJobSettings(cups_page_header2_t& header, const JobSettings& settings);
