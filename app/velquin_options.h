// The Velquin vendor options of the Printer Application as one table: what PAPPL offers
// (the IPP attribute, its label and values), which models have it, where a job's value goes
// (the JobSettings member) and what the engine reads (the PPD option of the CUPS chain). The
// driver callback, the job's settings, the strings resource and the options text are loops
// over it; the model-table test checks it against the PPDs.
#pragma once

#include <array>
#include <cstring>

#include "app/job_settings.h"
#include "app/models.h"

enum class VelquinOptionKind {
    kBoolean,  // an IPP boolean
    kKeyword,  // an IPP keyword of two values
};

struct VelquinOption {
    const char* ippName;  // the vendor attribute ("toner-save"), with -default and -supported
    const char* label;    // its label on the web interface
    VelquinOptionKind kind;
    // A keyword's two values and their labels, the default first: the member is true for the
    // second. Unused for a boolean.
    std::array<const char*, 2> values;
    std::array<const char*, 2> valueLabels;
    bool (*hasIt)(const AppModel& model);   // the models whose printers offer it
    bool JobSettings::*member;              // where a job's value goes (true: "true", values[1])
    const char* ppdKeyword;                 // the PPD's option of the same setting
    std::array<const char*, 2> ppdChoices;  // the PPD's choices for false and true
    // The name in the options text of the engine, or null for a setting of the printer (an
    // installable option of the PPD, which the engine takes from the printer description).
    const char* textName;
};

namespace velquin_options_detail {

inline bool IsPlatform(const AppModel& m, const char* platform) {
    return m.platForm && std::strcmp(m.platForm, platform) == 0;
}
constexpr bool Every(const AppModel&) {
    return true;
}
constexpr std::array<const char*, 2> kNoValues{nullptr, nullptr};
constexpr std::array<const char*, 2> kFalseTrue{"false", "true"};

// A job's boolean option whose PPD option is a Boolean of the same name in the options text.
constexpr VelquinOption Boolean(const char* ippName, const char* label,
                                bool (*hasIt)(const AppModel&), bool JobSettings::*member,
                                const char* ppdKeyword) {
    return {ippName,   label,      VelquinOptionKind::kBoolean,
            kNoValues, kNoValues,  hasIt,
            member,    ppdKeyword, kFalseTrue,
            ppdKeyword};
}

}  // namespace velquin_options_detail

// In the order PAPPL lists them. DPI1200 is offered under two names: the finer halftone
// screen of PLATFORM_C and PLATFORM_Z, the 1200-dpi mode of PLATFORM_M.
inline constexpr VelquinOption kVelquinOptions[] = {
    velquin_options_detail::Boolean(
        "toner-save", "Toner Save (Lightest Print, Overrides Print Density)",
        velquin_options_detail::Every, &JobSettings::tonerSave, "TonerMode"),
    velquin_options_detail::Boolean(
        "manual-duplex", "Manual Two-Sided Printing (Turn the Stack by Hand)",
        velquin_options_detail::Every, &JobSettings::manualDuplex, "ManualDuplex"),
    // The engine's own name for BlankBackPage is outputorder.
    {"blank-back-page",
     "Blank Back Page in Manual Two-Sided",
     VelquinOptionKind::kKeyword,
     {"before-even-pages", "after-even-pages"},
     {"Before the Even Pages", "After the Even Pages"},
     velquin_options_detail::Every,
     &JobSettings::blankBackAfterEvenPages,
     "BlankBackPage",
     velquin_options_detail::kFalseTrue,
     "outputorder"},
    velquin_options_detail::Boolean("negative-print", "Negative Print (White on Black)",
                                    velquin_options_detail::Every, &JobSettings::negativePrint,
                                    "NegativePrint"),
    velquin_options_detail::Boolean(
        "fine-halftone", "Fine Halftone Screen",
        [](const AppModel& m) {
            return m.dpi1200Option && !velquin_options_detail::IsPlatform(m, "PLATFORM_M");
        },
        &JobSettings::fineHalftone, "DPI1200"),
    velquin_options_detail::Boolean(
        "high-resolution-mode", "1200 dpi Mode",
        [](const AppModel& m) {
            return m.dpi1200Option && velquin_options_detail::IsPlatform(m, "PLATFORM_M");
        },
        &JobSettings::fineHalftone, "DPI1200"),
    velquin_options_detail::Boolean(
        "fine-mode", "Fine Mode", [](const AppModel& m) { return m.fineModeOption; },
        &JobSettings::fineMode, "FineMode"),
    velquin_options_detail::Boolean("long-edge-feed", "Feed A5 Paper Long Edge First",
                                    velquin_options_detail::Every, &JobSettings::longEdgeFeed,
                                    "FeedLongEdge"),
    velquin_options_detail::Boolean("rotate-180", "Rotate Pages by 180 Degrees",
                                    velquin_options_detail::Every, &JobSettings::rotate180,
                                    "ImageRotation"),
    // The printer's setting: the PPD's installable option, not in the options text.
    {"duplex-unit-installed",
     "Duplex Unit Installed",
     VelquinOptionKind::kBoolean,
     velquin_options_detail::kNoValues,
     velquin_options_detail::kNoValues,
     [](const AppModel& m) { return velquin_options_detail::IsPlatform(m, "PLATFORM_Z"); },
     &JobSettings::duplexUnitInstalled,
     "OptionDuplexUnit",
     {"NotInstalled", "Installed"},
     nullptr},
};
