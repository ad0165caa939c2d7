#include "engine/job_options.h"

#include <strings.h>

#include <cstdlib>

#include "engine/cups_binding.h"

JobOptions DefaultJobOptions() {
    return {{{"Duplex", 0},
             {"Sides", 0},
             {"ManualDuplex", 0},
             {"Density", 2},
             {"TonerMode", 0},
             {"FeedLongEdge", 0},
             {"outputorder", 0},
             {"DPI1200", 0},
             {"NegativePrint", 0},
             {"InputSlot", 0},
             {"ImageRotation", 0},
             {"Collate", 0},
             {"FineMode", 0}}};
}

namespace {

// The option names that set the same entry as name does (outputorder and BlankBackPage),
// or name alone.
bool JobGivesEntryOf(const ParsedOptions& parsed, const char* name) {
    if (!strcasecmp(name, kBlankBackPageOption) || !strcasecmp(name, "outputorder"))
        return parsed.Get(kBlankBackPageOption) != nullptr || parsed.Get("outputorder") != nullptr;
    return parsed.Get(name) != nullptr;
}

}  // namespace

std::span<const char* const> JobOptionPpdNames() {
    static const auto names = [] {
        std::array<const char*, kJobOptionCount + 1> list{};
        const JobOptions defaults = DefaultJobOptions();
        for (int i = 0; i < kJobOptionCount; ++i) list[i] = defaults[i].name;
        list[kJobOptionCount] = kBlankBackPageOption;
        return list;
    }();
    return names;
}

void ApplyQueueDefaults(ParsedOptions& parsed,
                        const std::vector<std::pair<std::string, std::string>>& defaults) {
    for (const auto& [name, choice] : defaults) {
        if (!JobGivesEntryOf(parsed, name.c_str())) parsed.Add(name.c_str(), choice.c_str());
    }
}

int32_t DuplexModeValue(const char* text) {
    if (!strcasecmp(text, "DuplexNoTumble") || !strcasecmp(text, "two-sided-long-edge")) return 1;
    if (!strcasecmp(text, "DuplexTumble") || !strcasecmp(text, "two-sided-short-edge")) return 2;
    return 0;
}

int32_t InputSlotValue(const char* text) {
    if (!strcasecmp(text, "ManualFeed")) return 1;
    if (!strcasecmp(text, "AutoFeed")) return 2;
    return 0;
}

int32_t DecimalValue(const char* text) {
    // atoi without its undefined behaviour on overflow: the value wraps to 32 bits.
    const char* p = text;
    while (*p == ' ' || (*p >= '\t' && *p <= '\r')) ++p;
    bool negative = false;
    if (*p == '+' || *p == '-') negative = *p++ == '-';
    uint32_t value = 0;
    while (*p >= '0' && *p <= '9') value = value * 10u + static_cast<uint32_t>(*p++ - '0');
    return static_cast<int32_t>(negative ? 0u - value : value);
}

int32_t TrueFlagValue(const char* text, int32_t current) {
    return !strcasecmp(text, "true") ? 1 : current;
}

void ParseJobOptions(JobOptions& options, const ParsedOptions& parsed) {
    // The PPDs offer the blank-back-page choice as BlankBackPage, a name no other CUPS filter
    // reads (pdftopdf takes "outputorder" for its own output order). It sets the outputorder
    // entry the way outputorder itself does, and is applied first, so an outputorder given
    // beside it is applied after it as before. Both are true flags: "true" from either one
    // switches the entry on and "false" from the other does not switch it back.
    if (const char* text = parsed.Get(kBlankBackPageOption))
        options[kOptOutputOrder].value = TrueFlagValue(text, options[kOptOutputOrder].value);
    for (int i = 0; i < kJobOptionCount; ++i) {
        const char* text = parsed.Get(options[i].name);
        if (text == nullptr) continue;
        int32_t& value = options[i].value;
        switch (i) {
            case kOptDuplex:
            case kOptSides:
                value = DuplexModeValue(text);
                break;
            case kOptDensity:
                value = DecimalValue(text);
                break;
            case kOptInputSlot:
                value = InputSlotValue(text);
                break;
            default:
                value = TrueFlagValue(text, value);
                break;
        }
    }
}
