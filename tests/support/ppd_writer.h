// Writes small PPD files that libcups's ppdOpenFile accepts (and cupstestppd passes): the
// model name, the cupsIPPReason entries the filter reads, the hardware margins, and a few
// paper sizes and resolutions so that cupsfilter and a private cupsd can use them too.
//
// What libcups 2.4 makes of the entries this writer puts in (checked on Debian 12):
// - *ModelName: "<name>" is ppd->modelname, byte for byte.
// - *HWMargins: left bottom right top (points) is ppd->custom_margins[0..3]; written in the
//   shortest form that reads back as the same float. Without the line all four are 0.
// - ppdLocalizeIPPReason(ppd, keyword, NULL, buf, 1024) yields, for an entry
//     *cupsIPPReason PlatForm/PLATFORM_Z: ""
//   the translation string, "PLATFORM_Z". When the value holds text: URIs their decoded
//   texts win over the translation ("+" is a blank, %XX a byte, several are joined with
//   nothing between them, other URIs are skipped). A translation keeps only 80 bytes, ends
//   at a colon, and decodes <hex> runs. So IppReasonLine writes a text of 1 to 80 plain
//   printable bytes without ':', '<' and '"' as the translation (the form real PPDs use),
//   any other non-empty text as one percent-encoded text: URI, which yields it unchanged,
//   and the empty text as an entry with neither (*cupsIPPReason MDuplex: ""), which yields
//   "", not null. Only a keyword the PPD lacks yields null (no standard text comes instead
//   for these keywords). Keywords are matched ignoring case, and the first entry of a
//   keyword wins. A buffer size below 81 yields null whatever the PPD says.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vtest {

inline constexpr std::string_view kModelRZ41 = "Velquin RZ41 Series";  // PLATFORM_Z

struct PpdSpec {
    std::string modelName{kModelRZ41};
    // Texts of the cupsIPPReason entries; an empty optional leaves the entry out.
    std::optional<std::string> platForm{};             // keyword "PlatForm"
    std::optional<std::string> supportManualDuplex{};  // keyword "SupportManualDuplex"
    std::optional<std::string> mDuplex{};              // keyword "MDuplex", the operator text
    // Hardware margins in points: left, bottom, right, top. Empty: no *HWMargins line.
    std::optional<std::array<float, 4>> hwMargins{};
    // *cupsFilter naming rastertovelquin for raster input. cupstestppd fails a PPD whose
    // filter is not installed in CUPS's filter folder, so checks with it turn this off.
    bool cupsFilter = true;
    // Lines added as they are just before the options (other attributes, broken lines).
    std::vector<std::string> extraLines{};
};

// The *cupsIPPReason line that makes ppdLocalizeIPPReason yield exactly text for keyword.
std::string IppReasonLine(std::string_view keyword, std::string_view text);

// The whole PPD as text, and the same written to path (throws std::runtime_error on failure).
std::string PpdText(const PpdSpec& ppdSetup);
void WritePpdFile(const std::string& path, const PpdSpec& ppdSetup);

}  // namespace vtest
