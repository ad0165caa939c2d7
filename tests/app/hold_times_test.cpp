// When a held job may print: at once within its period, else at the period's next start; a
// given time as it is; never for indefinite holds and keywords the printer does not know.
#include "app/pappl131/hold_times.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

namespace {

// Seconds since the epoch of a UTC date and time.
time_t Utc(int year, int month, int day, int hour, int minute = 0) {
    struct tm t = {};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    return timegm(&t);
}

// The cases run in UTC, whatever the machine's zone.
class HoldTimes : public ::testing::Test {
  protected:
    void SetUp() override {
        const char* tz = std::getenv("TZ");
        hadTz_ = tz != nullptr;
        if (tz) savedTz_ = tz;
        setenv("TZ", "UTC", 1);
        tzset();
    }
    void TearDown() override {
        if (hadTz_)
            setenv("TZ", savedTz_.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

  private:
    bool hadTz_ = false;
    std::string savedTz_;
};

struct Case {
    const char* until;
    time_t now;
    time_t expected;  // 0: no time, held until released
};

TEST_F(HoldTimes, PeriodsStartAtOnceOrAtTheirNextStart) {
    // 2027-01-04 is a Monday.
    const Case cases[] = {
        {"day-time", Utc(2027, 1, 4, 10), Utc(2027, 1, 4, 10)},
        {"day-time", Utc(2027, 1, 4, 3), Utc(2027, 1, 4, 3)},
        {"day-time", Utc(2027, 1, 4, 19, 30), Utc(2027, 1, 5, 6)},
        {"evening", Utc(2027, 1, 4, 10), Utc(2027, 1, 4, 18)},
        {"evening", Utc(2027, 1, 4, 17, 59), Utc(2027, 1, 4, 18)},
        {"evening", Utc(2027, 1, 4, 18), Utc(2027, 1, 4, 18)},
        {"evening", Utc(2027, 1, 4, 5, 59), Utc(2027, 1, 4, 5, 59)},
        {"night", Utc(2027, 1, 4, 6), Utc(2027, 1, 4, 18)},
        {"second-shift", Utc(2027, 1, 4, 10), Utc(2027, 1, 4, 16)},
        {"second-shift", Utc(2027, 1, 4, 23), Utc(2027, 1, 4, 23)},
        {"third-shift", Utc(2027, 1, 4, 7, 59), Utc(2027, 1, 4, 7, 59)},
        {"third-shift", Utc(2027, 1, 4, 8), Utc(2027, 1, 5, 0)},
        {"third-shift", Utc(2027, 1, 31, 10), Utc(2027, 2, 1, 0)},
        {"weekend", Utc(2027, 1, 4, 10), Utc(2027, 1, 9, 0)},
        {"weekend", Utc(2027, 1, 8, 23), Utc(2027, 1, 9, 0)},
        {"weekend", Utc(2027, 1, 9, 12), Utc(2027, 1, 9, 12)},
        {"weekend", Utc(2027, 1, 10, 23), Utc(2027, 1, 10, 23)},
        {"indefinite", Utc(2027, 1, 4, 10), 0},
        {"lunch-time", Utc(2027, 1, 4, 10), 0},
    };
    for (const Case& c : cases) {
        const std::optional<time_t> at = HoldReleaseTime(c.until, 0, c.now);
        if (c.expected == 0) {
            EXPECT_FALSE(at.has_value()) << c.until << " at " << c.now;
        } else {
            ASSERT_TRUE(at.has_value()) << c.until << " at " << c.now;
            EXPECT_EQ(*at, c.expected) << c.until << " at " << c.now;
        }
    }
}

TEST_F(HoldTimes, AGivenTimeIsKeptAndAKeywordComesFirst) {
    const time_t now = Utc(2027, 1, 4, 10);
    EXPECT_EQ(HoldReleaseTime(nullptr, Utc(2027, 1, 4, 12), now), Utc(2027, 1, 4, 12));
    EXPECT_EQ(HoldReleaseTime(nullptr, Utc(2027, 1, 3, 12), now), Utc(2027, 1, 3, 12));
    EXPECT_FALSE(HoldReleaseTime(nullptr, 0, now).has_value());
    EXPECT_EQ(HoldReleaseTime("evening", Utc(2027, 1, 4, 12), now), Utc(2027, 1, 4, 18));
    EXPECT_FALSE(HoldReleaseTime("indefinite", Utc(2027, 1, 4, 12), now).has_value());
}

}  // namespace
