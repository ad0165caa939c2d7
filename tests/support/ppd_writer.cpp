/*
 * Builds the text of a small PPD from a PpdSpec and writes it to a file. PpdText puts fixed header
 * lines first, then the optional settings of the spec, then the paper sizes and resolutions;
 * IppReasonLine encodes a setting's value so that it survives PPD syntax. Text that would break
 * the syntax is either percent-encoded or refused with std::invalid_argument, so a bad spec throws
 * before WritePpdFile opens its file.
 */
#include "tests/support/ppd_writer.h"

#include <charconv>
#include <fstream>
#include <stdexcept>

namespace vtest {

namespace {

// Width and height in points, 1/72 inch, for the paper upright.
struct PaperSize {
    const char* name;
    int widthPt;
    int heightPt;
};

// Each list of sizes in the PPD is made from this table. A4 has to stay in it, since the defaults
// name it.
constexpr std::array<PaperSize, 4> kPaperSizes{{
    {"A4", 595, 842},
    {"Letter", 612, 792},
    {"Legal", 612, 1008},
    {"A5", 420, 595},
}};

// Shortest text that libcups reads back as the same float.
std::string FloatText(float value) {
    char text[32];
    const auto result = std::to_chars(text, text + sizeof text, value);
    // to_chars writes no terminating zero, so the end comes from result.ptr. It also ignores the
    // locale, so the decimal sign is a point.
    return std::string(text, result.ptr);
}

// A translation string keeps the text as it is: 1 to 80 printable bytes with none that
// ends it (':') or starts a hex run ('<'), and no quote to be safe.
bool FitsTranslation(std::string_view text) {
    if (text.empty() || text.size() > 80) return false;
    for (const char c : text) {
        // Bytes from 0x80 up fail whether char is signed or not: they are either negative or above
        // 0x7E.
        if (c < 0x20 || c > 0x7E || c == ':' || c == '<' || c == '"') return false;
    }
    return true;
}

bool IsUnreserved(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_' || c == '~';
}

// Gives "text:A%3A+50%25" for "A: 50%". A plus sign in the text becomes %2B, so it cannot be
// mistaken for a space.
std::string TextUri(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string uri = "text:";
    for (const char c : text) {
        // Taken as unsigned so that the shift below gives an index from 0 to 15; a negative char
        // would index before kHex.
        const auto byte = static_cast<unsigned char>(c);
        if (IsUnreserved(c)) {
            uri += c;
        } else if (c == ' ') {
            uri += '+';
        } else {
            uri += '%';
            uri += kHex[byte >> 4];
            uri += kHex[byte & 0x0F];
        }
    }
    return uri;
}

// A quote would end the quoted PPD value early, and a line break would split it.
void CheckQuotable(std::string_view what, std::string_view text) {
    if (text.find_first_of("\"\r\n") != std::string_view::npos) {
        throw std::invalid_argument(std::string(what) + " cannot hold quotes or line breaks");
    }
}

// Refuses the characters that separate the parts of a PPD line, since the keyword is written
// without quotes.
void CheckKeyword(std::string_view keyword) {
    if (keyword.empty() || keyword.find_first_of(" \t/:\"\r\n") != std::string_view::npos) {
        throw std::invalid_argument("not a PPD keyword: " + std::string(keyword));
    }
}

}  // namespace

// Uses the simplest form that can hold the text. For MDuplex, an empty text gives `MDuplex: ""`,
// On gives `MDuplex/On: ""`, and a:b gives `MDuplex: "text:a%3Ab"`.
std::string IppReasonLine(std::string_view keyword, std::string_view text) {
    CheckKeyword(keyword);
    std::string line = "*cupsIPPReason " + std::string(keyword);
    if (text.empty()) return line + ": \"\"\n";
    if (FitsTranslation(text)) return line + "/" + std::string(text) + ": \"\"\n";
    return line + ": \"" + TextUri(text) + "\"\n";
}

std::string PpdText(const PpdSpec& ppdSetup) {
    CheckQuotable("the model name", ppdSetup.modelName);
    const std::string& model = ppdSetup.modelName;
    // Without hardware margins these are zeros: the *HWMargins line is left out, but the imageable
    // areas below still use them and cover the full sheet.
    const std::array<float, 4> margins = ppdSetup.hwMargins.value_or(std::array<float, 4>{});

    std::string ppd;
    ppd += "*PPD-Adobe: \"4.3\"\n";
    ppd += "*% Written by the tests of rastertovelquin.\n";
    ppd += "*FormatVersion: \"4.3\"\n";
    ppd += "*FileVersion: \"1.0\"\n";
    ppd += "*LanguageVersion: English\n";
    ppd += "*LanguageEncoding: ISOLatin1\n";
    ppd += "*PCFileName: \"VELQTEST.PPD\"\n";
    ppd += "*Manufacturer: \"Velquin\"\n";
    ppd += "*Product: \"(" + model + ")\"\n";
    ppd += "*ModelName: \"" + model + "\"\n";
    // The PPD format limits ShortNickName to 31 characters.
    ppd += "*ShortNickName: \"" + model.substr(0, 31) + "\"\n";
    ppd += "*NickName: \"" + model + "\"\n";
    ppd += "*PSVersion: \"(3010.000) 0\"\n";
    ppd += "*LanguageLevel: \"3\"\n";
    ppd += "*ColorDevice: False\n";
    ppd += "*DefaultColorSpace: Gray\n";
    ppd += "*FileSystem: False\n";
    ppd += "*Throughput: \"20\"\n";
    ppd += "*LandscapeOrientation: Plus90\n";
    ppd += "*TTRasterizer: Type42\n";
    ppd += "*cupsVersion: 2.4\n";
    ppd += "*cupsModelNumber: 0\n";
    ppd += "*cupsManualCopies: False\n";
    if (ppdSetup.cupsFilter)
        ppd += "*cupsFilter: \"application/vnd.cups-raster 0 rastertovelquin\"\n";
    if (ppdSetup.hwMargins) {
        ppd += "*HWMargins: " + FloatText(margins[0]) + " " + FloatText(margins[1]) + " " +
               FloatText(margins[2]) + " " + FloatText(margins[3]) + "\n";
    }
    // Unset and empty differ: an unset value writes no line, an empty one writes the keyword with
    // an empty value.
    if (ppdSetup.platForm) ppd += IppReasonLine("PlatForm", *ppdSetup.platForm);
    if (ppdSetup.supportManualDuplex) {
        ppd += IppReasonLine("SupportManualDuplex", *ppdSetup.supportManualDuplex);
    }
    if (ppdSetup.mDuplex) ppd += IppReasonLine("MDuplex", *ppdSetup.mDuplex);
    // Written as they are, without any check, so a caller can add lines the spec has no field for.
    for (const std::string& line : ppdSetup.extraLines) ppd += line + "\n";

    for (const char* ui : {"PageSize", "PageRegion"}) {
        ppd += std::string("*OpenUI *") + ui + "/Media Size: PickOne\n";
        ppd += std::string("*OrderDependency: 10 AnySetup *") + ui + "\n";
        ppd += std::string("*Default") + ui + ": A4\n";
        for (const PaperSize& paper : kPaperSizes) {
            ppd += std::string("*") + ui + " " + paper.name + "/" + paper.name +
                   ": \"<</PageSize[" + std::to_string(paper.widthPt) + " " +
                   std::to_string(paper.heightPt) + "]/ImagingBBox null>>setpagedevice\"\n";
        }
        ppd += std::string("*CloseUI: *") + ui + "\n";
    }
    // The margins run left, bottom, right, top, while the area is given by two corners. With 12.5
    // on each side, A4 becomes "12.5 12.5 582.5 829.5".
    ppd += "*DefaultImageableArea: A4\n";
    for (const PaperSize& paper : kPaperSizes) {
        ppd += std::string("*ImageableArea ") + paper.name + "/" + paper.name + ": \"" +
               FloatText(margins[0]) + " " + FloatText(margins[1]) + " " +
               FloatText(static_cast<float>(paper.widthPt) - margins[2]) + " " +
               FloatText(static_cast<float>(paper.heightPt) - margins[3]) + "\"\n";
    }
    ppd += "*DefaultPaperDimension: A4\n";
    for (const PaperSize& paper : kPaperSizes) {
        ppd += std::string("*PaperDimension ") + paper.name + "/" + paper.name + ": \"" +
               std::to_string(paper.widthPt) + " " + std::to_string(paper.heightPt) + "\"\n";
    }
    // 8-bit gray (cupsColorSpace 18, chunked) is what the filter reads.
    ppd += "*OpenUI *Resolution/Resolution: PickOne\n";
    ppd += "*OrderDependency: 20 AnySetup *Resolution\n";
    ppd += "*DefaultResolution: 600dpi\n";
    for (const int dpi : {600, 1200}) {
        const std::string d = std::to_string(dpi);
        ppd += "*Resolution " + d + "dpi/" + d + " DPI: \"<</HWResolution[" + d + " " + d +
               "]/cupsBitsPerColor 8/cupsColorOrder 0/cupsColorSpace 18>>setpagedevice\"\n";
    }
    ppd += "*CloseUI: *Resolution\n";
    return ppd;
}

void WritePpdFile(const std::string& path, const PpdSpec& ppdSetup) {
    const std::string text = PpdText(ppdSetup);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    // Closing flushes the buffer, so the test below also catches a write that fails only now, such
    // as on a full disk, besides a failed open.
    out.close();
    if (!out) throw std::runtime_error("cannot write " + path);
}

}  // namespace vtest
