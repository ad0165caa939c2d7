// The command line of a Ghostscript run of the Printer Application: the CUPS chain's
// gstoraster for one paper size and resolution (the cups device, 8-bit gray, the imageable
// area of the paper), with each choice named rather than put at a position of the list.
#pragma once

#include <array>
#include <string>
#include <vector>

struct GhostscriptCommand {
    int dpi = 600;           // the paper's resolution
    double renderDpi = 600;  // the resolution Ghostscript renders at: dpi, unless scaled
    double widthPt = 0;      // the paper's size in points (rounded to whole points)
    double heightPt = 0;
    std::string sizeName = "Custom";  // the PPD's name of the paper size (cupsPageSizeName)
    std::array<float, 4> margins{};   // the paper's margins: left, bottom, right, top in points
    // Each page at the size it asks for, unscaled, rather than fitted to the paper.
    bool ownSize = false;
    // The margins are cut from the page (HWMargins); without, the whole page is rendered.
    bool cutMargins = true;

    // The arguments, program name first.
    std::vector<std::string> Args() const;
    // How the page meets the paper: "-dFitPage" fits it, "-dNOMEDIAATTRS" keeps its size.
    std::string ScalingOption() const;
    // The PostScript that sets the cut margins ("<</.HWMargins[...] /Margins[0 0]>>...").
    std::string MarginsProgram() const;
    // The quick run that finds the size of each page: each page at its own size, at a few
    // dots per inch, with nothing cut.
    GhostscriptCommand PageSizeRun() const;
};
