// The thirteen job options the filter understands, their defaults and their conversion
// from the option text into small integers; outputorder also comes as BlankBackPage, its
// name in the PPDs. The table is kept for the whole job and parsed again on every page, so
// a flag once true stays true.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

class ParsedOptions;

enum JobOptionIndex : int {
    kOptDuplex = 0,
    kOptSides,
    kOptManualDuplex,
    kOptDensity,
    kOptTonerMode,
    kOptFeedLongEdge,
    kOptOutputOrder,
    kOptDpi1200,
    kOptNegativePrint,
    kOptInputSlot,
    kOptImageRotation,
    kOptCollate,
    kOptFineMode,
    kJobOptionCount
};

struct JobOption {
    const char* name;
    int32_t value;
};

using JobOptions = std::array<JobOption, kJobOptionCount>;

JobOptions DefaultJobOptions();

// The conversions, by kind of option.
int32_t DuplexModeValue(const char* text);  // "DuplexNoTumble" 1, "DuplexTumble" 2, else 0
int32_t InputSlotValue(const char* text);   // "Auto" 0, "ManualFeed" 1, "AutoFeed" 2, else 0
int32_t DecimalValue(const char* text);     // as atoi
int32_t TrueFlagValue(const char* text, int32_t current);  // "true" 1, else unchanged

// The PPD option that the filter takes as the outputorder entry (where the blank back page
// of an odd last page goes in manual duplex).
inline constexpr const char kBlankBackPageOption[] = "BlankBackPage";

// The PPD options whose queue defaults the entries start from: each entry's own name, and
// BlankBackPage for outputorder.
std::span<const char* const> JobOptionPpdNames();

// Puts the queue's defaults (PPD option name and choice) under the job's options: a default
// is added only where the job gives that entry under none of its names, so the job's own
// choice wins by name before either is converted ("false" from the job over "true" from
// the queue stays "false").
void ApplyQueueDefaults(ParsedOptions& parsed,
                        const std::vector<std::pair<std::string, std::string>>& defaults);

// Applies every option present in the parsed text to the table; absent ones stay.
// BlankBackPage is applied to the outputorder entry before outputorder itself.
void ParseJobOptions(JobOptions& options, const ParsedOptions& parsed);
