// The command line of a Ghostscript run.
#include "app/ghostscript_command.h"

#include <cmath>
#include <cstdio>

namespace {

// Dots per inch of the quick run that only reads the page sizes.
constexpr double kPageSizeDpi = 9;

std::string Points(const char* name, double points) {
    return std::string(name) + std::to_string(static_cast<int>(std::lround(points)));
}

}  // namespace

std::string GhostscriptCommand::ScalingOption() const {
    // FitPage needs the page size the document asks for, which -dNOMEDIAATTRS hides;
    // -dNOMEDIAATTRS without -dFIXEDMEDIA renders each page at the size it asks for.
    return ownSize ? "-dNOMEDIAATTRS" : "-dFitPage";
}

std::string GhostscriptCommand::MarginsProgram() const {
    const double cut = cutMargins ? 1.0 : 0.0;
    char text[160];
    std::snprintf(text, sizeof(text),
                  "<</.HWMargins[%.6f %.6f %.6f %.6f] /Margins[0 0]>>setpagedevice",
                  cut * margins[0], cut * margins[1], cut * margins[2], cut * margins[3]);
    return text;
}

std::vector<std::string> GhostscriptCommand::Args() const {
    char resolution[64];
    if (renderDpi == dpi)
        std::snprintf(resolution, sizeof(resolution), "-r%dx%d", dpi, dpi);
    else
        std::snprintf(resolution, sizeof(resolution), "-r%.4fx%.4f", renderDpi, renderDpi);
    std::vector<std::string> args = {
        "gs",      "-dQUIET",         "-dSAFER",       "-dNOPAUSE",
        "-dBATCH", "-dNOINTERPOLATE", ScalingOption(), "-dShowAcroForm"};
    if (!ownSize) args.push_back("-dFIXEDMEDIA");
    // The raster on standard output, Ghostscript's own talk on standard error.
    args.insert(args.end(), {"-sstdout=%stderr", "-sOutputFile=%stdout"});
    // The cups device: 8-bit gray, white 255, the paper's size and name.
    args.insert(args.end(), {"-sDEVICE=cups", resolution, Points("-dDEVICEWIDTHPOINTS=", widthPt),
                             Points("-dDEVICEHEIGHTPOINTS=", heightPt), "-dcupsBitsPerColor=8",
                             "-dcupsColorOrder=0", "-dcupsColorSpace=18",
                             "-scupsPageSizeName=" + sizeName, "-I/usr/share/cups/fonts"});
    // The margins, then the document on standard input.
    args.insert(args.end(), {"-c", MarginsProgram(), "-f", "-"});
    return args;
}

GhostscriptCommand GhostscriptCommand::PageSizeRun() const {
    GhostscriptCommand run = *this;
    run.ownSize = true;
    run.renderDpi = kPageSizeDpi;
    run.cutMargins = false;
    return run;
}
