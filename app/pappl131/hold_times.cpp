// When a job held until a period or a time may print.
#include "app/pappl131/hold_times.h"

#include <cstring>

namespace {

// The local time hour:00:00, days after now's date.
time_t At(const struct tm& now, int days, int hour) {
    struct tm at = now;
    // mktime carries a day past the month's end over: 31 January plus 1 becomes 1 February.
    at.tm_mday += days;
    at.tm_hour = hour;
    at.tm_min = at.tm_sec = 0;
    // The flag copied from now may be wrong on the target date; -1 makes mktime work out daylight
    // saving, or the hour could shift.
    at.tm_isdst = -1;
    return mktime(&at);
}

}  // namespace

std::optional<time_t> HoldReleaseTime(const char* until, time_t untilTime, time_t now) {
    if (!until) {
        if (untilTime > 0) return untilTime;
        return std::nullopt;
    }
    struct tm local;
    if (!localtime_r(&now, &local)) return std::nullopt;
    const int hour = local.tm_hour;
    if (!std::strcmp(until, "day-time")) return hour < 18 ? now : At(local, 1, 6);
    if (!std::strcmp(until, "evening") || !std::strcmp(until, "night"))
        return hour < 6 || hour >= 18 ? now : At(local, 0, 18);
    if (!std::strcmp(until, "second-shift")) return hour >= 16 ? now : At(local, 0, 16);
    if (!std::strcmp(until, "third-shift")) return hour < 8 ? now : At(local, 1, 0);
    if (!std::strcmp(until, "weekend")) {
        if (local.tm_wday == 0 || local.tm_wday == 6) return now;
        // Monday to Friday are 1 to 5 here: on Wednesday, 6 - 3 gives Saturday, three days on.
        return At(local, 6 - local.tm_wday, 0);
    }
    // Without a time the caller drops its note, so the timer never releases the job.
    return std::nullopt;
}
