#include "app/test_page.h"

#include <cstdio>

namespace {

// A PostScript string literal of the text: backslashes, parentheses and bytes outside
// printable ASCII escaped.
std::string PsString(std::string_view text) {
    std::string out = "(";
    for (unsigned char c : text) {
        if (c == '(' || c == ')' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c > 0x7E) {
            char octal[8];
            std::snprintf(octal, sizeof octal, "\\%03o", c);
            out += octal;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + ")";
}

std::string Fixed(double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.3f", v);
    return buf;
}

}  // namespace

std::string TestPagePostScript(const AppModel& model, const AppMedia& media,
                               std::string_view version, std::string_view printerName) {
    const double left = media.left, bottom = media.bottom;
    const double right = media.widthPt - media.right, top = media.heightPt - media.top;
    const double width = right - left, height = top - bottom;
    const double bar = 4;  // the frame's thickness in points
    std::string ps = "%!PS-Adobe-3.0\n%%BoundingBox: 0 0 " + std::to_string(media.widthPt) + " " +
                     std::to_string(media.heightPt) + "\n%%Title: Velquin test page\n%%Pages: 1\n" +
                     "%%EndComments\n%%Page: 1 1\n";
    ps += "/L " + Fixed(left) + " def /B " + Fixed(bottom) + " def /W " + Fixed(width) +
          " def /H " + Fixed(height) + " def /T " + Fixed(bar) + " def\n";
    // The frame: four filled bars whose outer edges are the printable area's.
    ps +=
        "0 setgray\n"
        "L B W T rectfill\n"
        "L B H add T sub W T rectfill\n"
        "L B T H rectfill\n"
        "L W add T sub B T H rectfill\n";
    // Corner marks that say which way is up.
    ps +=
        "L T 3 mul add B H add T 6 mul sub moveto 0 T -3 mul rlineto T 3 mul 0 rlineto "
        "closepath fill\n";
    // Text: the model, the driver and its version, the paper, and a line of text.
    const std::string driver = std::string("Velquin Printer Application ") + std::string(version);
    const std::string paper = std::string("Paper ") + media.ppdName + ", printable area " +
                              Fixed(width) + " x " + Fixed(height) + " points";
    ps +=
        "/Helvetica-Bold findfont 28 scalefont setfont\n"
        "L 36 add B H add 60 sub moveto " +
        PsString(model.modelName) + " show\n";
    ps +=
        "/Helvetica findfont 14 scalefont setfont\n"
        "L 36 add B H add 84 sub moveto " +
        PsString(driver + ", driver " + model.driverName) + " show\n";
    ps += "L 36 add B H add 104 sub moveto " +
          PsString("Printer " + std::string(printerName) + ", " +
                   (model.platForm ? model.platForm : "")) +
          " show\n";
    ps += "L 36 add B H add 124 sub moveto " + PsString(paper) + " show\n";
    ps +=
        "/Times-Roman findfont 18 scalefont setfont\n"
        "L 36 add B H add 160 sub moveto " +
        PsString("The quick brown fox jumps over the lazy dog. 0123456789") + " show\n";
    // Gray steps from black to white through the screens, each with its level.
    ps +=
        "/Helvetica findfont 10 scalefont setfont\n"
        "/step W 72 sub 11 div def\n"
        "0 1 10 {\n"
        "  /i exch def\n"
        "  1 i 10 div sub setgray\n"
        "  L 36 add i step mul add B H 2 div add step 72 rectfill\n"
        "  0 setgray\n"
        "  L 36 add i step mul add 2 add B H 2 div add 12 sub moveto\n"
        "  i 10 mul 3 string cvs show (%) show\n"
        "} for\n"
        "0 setgray 0.5 setlinewidth\n"
        "L 36 add B H 2 div add W 72 sub 72 rectstroke\n";
    // A ramp below the steps.
    ps +=
        "0 1 199 {\n"
        "  /i exch def\n"
        "  i 199 div setgray\n"
        "  L 36 add W 72 sub i mul 200 div add B H 2 div add 120 sub W 72 sub 200 div 0.3 add "
        "40 rectfill\n"
        "} for\n";
    ps += "showpage\n%%EOF\n";
    return ps;
}
