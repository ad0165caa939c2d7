// Look-ups in the generated model table.
#include "app/models.h"

#include <algorithm>
#include <cctype>
#include <cmath>

// Looks up entries in the generated model table by driver name, device ID, paper size or PWG name,
// and checks a raster page's header against a model's papers. The searches run through the table
// in order and return pointers into it, so callers free nothing and get nullptr for no match.
// Device ID matching goes through DeviceIdField for both the printer's ID and each model's.
const AppModel* FindAppModel(std::string_view driverName) {
    for (const AppModel& model : AppModels())
        if (driverName == model.driverName) return &model;
    return nullptr;
}

PrinterDescription DescribePrinter(const AppModel& model) {
    PrinterDescription printer;
    printer.modelName = model.modelName;
    // A null field leaves PrinterDescription's own initial value in place.
    if (model.platForm) printer.platForm = model.platForm;
    if (model.supportManualDuplex) printer.supportManualDuplex = model.supportManualDuplex;
    if (model.mDuplex) printer.mDuplex = model.mDuplex;
    for (int i = 0; i < 4; ++i) printer.margins[i] = model.hwMargins[i];
    return printer;
}

const AppMedia* MatchMedia(const AppModel& model, double widthPt, double heightPt) {
    const AppMedia* best = nullptr;
    double bestDistance = 0;
    for (const AppMedia& media : model.media) {
        double dw = std::fabs(media.widthPt - widthPt), dh = std::fabs(media.heightPt - heightPt);
        // Each side is tested alone and exactly 2 points still passes: 597x840 matches a 595x842
        // paper.
        if (dw > 2.0 || dh > 2.0) continue;
        // On equal distances the earlier paper in the table stays chosen.
        if (!best || dw + dh < bestDistance) {
            best = &media;
            bestDistance = dw + dh;
        }
    }
    return best;
}

const AppMedia* FindMediaByPwgName(const AppModel& model, std::string_view pwgName) {
    for (const AppMedia& media : model.media)
        if (pwgName == media.pwgName) return &media;
    return nullptr;
}

namespace {

std::string_view Trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

bool SameText(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               // tolower is undefined for negative values, which a plain char above 127 can have,
               // hence the casts.
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

}  // namespace

// The result is a view into deviceId, so that text must outlive it. The first field with the key
// wins, even when its value is empty.
std::string_view DeviceIdField(std::string_view deviceId, std::string_view key) {
    while (!deviceId.empty()) {
        const size_t end = deviceId.find(';');
        const std::string_view pair = deviceId.substr(0, end);
        const size_t colon = pair.find(':');
        if (colon != std::string_view::npos && SameText(Trim(pair.substr(0, colon)), key))
            return Trim(pair.substr(colon + 1));
        // A last field without a semicolon ends here; npos + 1 would wrap to 0, remove nothing and
        // loop forever.
        if (end == std::string_view::npos) break;
        deviceId.remove_prefix(end + 1);
    }
    return {};
}

const AppModel* FindAppModelByDeviceId(std::string_view deviceId) {
    std::string_view mfg = DeviceIdField(deviceId, "MFG");
    if (mfg.empty()) mfg = DeviceIdField(deviceId, "MANUFACTURER");
    std::string_view mdl = DeviceIdField(deviceId, "MDL");
    if (mdl.empty()) mdl = DeviceIdField(deviceId, "MODEL");
    // Both are required, as an empty value would equal a field that a model's ID lacks.
    if (mfg.empty() || mdl.empty()) return nullptr;
    for (const AppModel& model : AppModels())
        if (SameText(DeviceIdField(model.deviceId, "MFG"), mfg) &&
            SameText(DeviceIdField(model.deviceId, "MDL"), mdl))
            return &model;
    return nullptr;
}

std::string RasterPageProblem(const AppModel& model, const cups_page_header2_t& h) {
    char text[200];
    if (h.cupsWidth == 0 || h.cupsHeight == 0 || h.cupsBitsPerPixel == 0) {
        std::snprintf(text, sizeof(text), "The page is empty: %ux%u pixels, %u bits per pixel.",
                      h.cupsWidth, h.cupsHeight, h.cupsBitsPerPixel);
        return text;
    }
    // Rounds up to whole bytes: 2550 pixels of 1 bit need 319. The 64-bit product cannot overflow.
    const uint64_t lineBytes = (uint64_t{h.cupsWidth} * h.cupsBitsPerPixel + 7) / 8;
    if (h.cupsBytesPerLine != lineBytes) {
        std::snprintf(text, sizeof(text),
                      "The page's lines are %u bytes, which %u pixels of %u bits cannot be.",
                      h.cupsBytesPerLine, h.cupsWidth, h.cupsBitsPerPixel);
        return text;
    }
    int largestPt = 0;
    for (const AppMedia& m : model.media) largestPt = std::max({largestPt, m.widthPt, m.heightPt});
    // 11/720 is 1.1/72, points to pixels plus a tenth, multiplied first to keep precision: 842
    // points at 600 dpi allow 7718 pixels. The longest side bounds both directions, so landscape
    // pages pass.
    const uint64_t limitX = uint64_t{static_cast<unsigned>(largestPt)} * h.HWResolution[0] * 11 / 720;
    const uint64_t limitY = uint64_t{static_cast<unsigned>(largestPt)} * h.HWResolution[1] * 11 / 720;
    if (h.cupsWidth > limitX || h.cupsHeight > limitY) {
        std::snprintf(text, sizeof(text),
                      "The page is too large for the printer: %ux%u pixels at %ux%u dpi.",
                      h.cupsWidth, h.cupsHeight, h.HWResolution[0], h.HWResolution[1]);
        return text;
    }
    return "";
}
