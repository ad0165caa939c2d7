// When a job held until a time of day, a day of the week or a given time (job-hold-until,
// job-hold-until-time) may print.
#pragma once

#include <ctime>
#include <optional>

// When a job held at now (local time) with job-hold-until until (nullptr for none) or
// job-hold-until-time untilTime (0 for none) may print: now when its period is on, the
// period's next start otherwise, untilTime for a given time; none for "indefinite", an
// unknown keyword or neither. The periods are PAPPL's: day-time before 18:00, evening and
// night from 18:00 to 06:00, second-shift from 16:00, third-shift before 08:00, weekend
// Saturday and Sunday.
std::optional<time_t> HoldReleaseTime(const char* until, time_t untilTime, time_t now);
