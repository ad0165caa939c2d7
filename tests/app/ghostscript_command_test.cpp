// The Ghostscript command lines of a PDF or PostScript job, argument for argument.
#include "app/ghostscript_command.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// A4 with the margins of a PLATFORM_Z model, at 600 dpi.
GhostscriptCommand A4() {
    // ownSize and cutMargins stay at their defaults here, which is what the fit row runs with:
    // -dFitPage and the margins passed on.
    GhostscriptCommand c;
    c.dpi = 600;
    // Equal to dpi, this prints as a plain -r600x600. The other rows print four decimals, even for
    // a whole number such as 9.0000x9.0000.
    c.renderDpi = 600;
    c.widthPt = 595;
    c.heightPt = 842;
    c.sizeName = "A4";
    c.margins = {9.5f, 14.2f, 9.5f, 14.2f};
    return c;
}

// Each command is built from a few fields, turned into its argument list by Args() and compared as
// one joined string, so a missing, added or reordered argument fails the row.
TEST(GhostscriptCommand, ArgumentsOfEachRun) {
    GhostscriptCommand fit = A4();
    GhostscriptCommand none = A4();
    // This puts -dNOMEDIAATTRS in the place of -dFitPage and drops -dFIXEDMEDIA, which makes the
    // list one argument shorter.
    none.ownSize = true;
    GhostscriptCommand fill = A4();
    fill.ownSize = true;
    // The margins of A4() remain in the struct, but .HWMargins is written as four zeros.
    fill.cutMargins = false;
    // The scale is the larger of the two ratios, 842/792 = 1.063 against 595/612 = 0.972, so the
    // page covers the sheet both ways. 600 times it gives the 637.8788 of the fill row, while the
    // device size stays 595 by 842 points.
    fill.renderDpi = 600 * 842.0 / 792.0;  // a Letter page filling A4
    // With sizeName and margins left unset, the name is passed as Custom and the margins as zeros.
    GhostscriptCommand custom;
    custom.dpi = custom.renderDpi = 1200;
    custom.widthPt = 612.28;
    custom.heightPt = 935.43;
    struct Case {
        const char* name;
        // The page sizes row derives its command from fit, yet PageSizeRun() gives it the own-size
        // arguments, no margins and 9 dpi, where A4 is only about 74 by 105 pixels.
        GhostscriptCommand command;
        const char* args;  // the arguments, separated by " | "
    } cases[] = {
        {"fit", fit,
         "gs | -dQUIET | -dSAFER | -dNOPAUSE | -dBATCH | -dNOINTERPOLATE | -dFitPage | "
         "-dShowAcroForm | -dFIXEDMEDIA | -sstdout=%stderr | -sOutputFile=%stdout | "
         "-sDEVICE=cups | -r600x600 | -dDEVICEWIDTHPOINTS=595 | -dDEVICEHEIGHTPOINTS=842 | "
         "-dcupsBitsPerColor=8 | -dcupsColorOrder=0 | -dcupsColorSpace=18 | "
         "-scupsPageSizeName=A4 | -I/usr/share/cups/fonts | -c | "
         "<</.HWMargins[9.500000 14.200000 9.500000 14.200000] /Margins[0 0]>>setpagedevice | "
         "-f | -"},
        // print-scaling none: each page at its own size, without FIXEDMEDIA.
        {"own size", none,
         "gs | -dQUIET | -dSAFER | -dNOPAUSE | -dBATCH | -dNOINTERPOLATE | -dNOMEDIAATTRS | "
         "-dShowAcroForm | -sstdout=%stderr | -sOutputFile=%stdout | -sDEVICE=cups | "
         "-r600x600 | -dDEVICEWIDTHPOINTS=595 | -dDEVICEHEIGHTPOINTS=842 | "
         "-dcupsBitsPerColor=8 | -dcupsColorOrder=0 | -dcupsColorSpace=18 | "
         "-scupsPageSizeName=A4 | -I/usr/share/cups/fonts | -c | "
         "<</.HWMargins[9.500000 14.200000 9.500000 14.200000] /Margins[0 0]>>setpagedevice | "
         "-f | -"},
        {"fill", fill,
         "gs | -dQUIET | -dSAFER | -dNOPAUSE | -dBATCH | -dNOINTERPOLATE | -dNOMEDIAATTRS | "
         "-dShowAcroForm | -sstdout=%stderr | -sOutputFile=%stdout | -sDEVICE=cups | "
         "-r637.8788x637.8788 | -dDEVICEWIDTHPOINTS=595 | -dDEVICEHEIGHTPOINTS=842 | "
         "-dcupsBitsPerColor=8 | -dcupsColorOrder=0 | -dcupsColorSpace=18 | "
         "-scupsPageSizeName=A4 | -I/usr/share/cups/fonts | -c | "
         "<</.HWMargins[0.000000 0.000000 0.000000 0.000000] /Margins[0 0]>>setpagedevice | "
         "-f | -"},
        // The quick run of fill, which only reads the page sizes.
        {"page sizes", fit.PageSizeRun(),
         "gs | -dQUIET | -dSAFER | -dNOPAUSE | -dBATCH | -dNOINTERPOLATE | -dNOMEDIAATTRS | "
         "-dShowAcroForm | -sstdout=%stderr | -sOutputFile=%stdout | -sDEVICE=cups | "
         "-r9.0000x9.0000 | -dDEVICEWIDTHPOINTS=595 | -dDEVICEHEIGHTPOINTS=842 | "
         "-dcupsBitsPerColor=8 | -dcupsColorOrder=0 | -dcupsColorSpace=18 | "
         "-scupsPageSizeName=A4 | -I/usr/share/cups/fonts | -c | "
         "<</.HWMargins[0.000000 0.000000 0.000000 0.000000] /Margins[0 0]>>setpagedevice | "
         "-f | -"},
        // A size the model does not list: its own points, rounded, and no margins.
        {"custom size", custom,
         "gs | -dQUIET | -dSAFER | -dNOPAUSE | -dBATCH | -dNOINTERPOLATE | -dFitPage | "
         "-dShowAcroForm | -dFIXEDMEDIA | -sstdout=%stderr | -sOutputFile=%stdout | "
         "-sDEVICE=cups | -r1200x1200 | -dDEVICEWIDTHPOINTS=612 | -dDEVICEHEIGHTPOINTS=935 | "
         "-dcupsBitsPerColor=8 | -dcupsColorOrder=0 | -dcupsColorSpace=18 | "
         "-scupsPageSizeName=Custom | -I/usr/share/cups/fonts | -c | "
         "<</.HWMargins[0.000000 0.000000 0.000000 0.000000] /Margins[0 0]>>setpagedevice | "
         "-f | -"},
    };
    for (const Case& c : cases) {
        const std::vector<std::string> args = c.command.Args();
        std::string joined;
        // The setpagedevice program contains spaces but is a single argument, which the " | "
        // separator keeps visible.
        for (const std::string& arg : args) joined += (joined.empty() ? "" : " | ") + arg;
        EXPECT_EQ(joined, c.args) << c.name;
        // The job's log names the scaling and the margins.
        ASSERT_GT(args.size(), 6u) << c.name;
        // Index 6 is the first argument after the six fixed ones, gs to -dNOINTERPOLATE, so it
        // holds the scaling option in either form.
        EXPECT_EQ(c.command.ScalingOption(), args[6]) << c.name;
        // This one is counted from the end, where -f and - follow the program, because the length
        // of the list depends on ownSize.
        EXPECT_EQ(c.command.MarginsProgram(), args[args.size() - 3]) << c.name;
    }
}

}  // namespace
