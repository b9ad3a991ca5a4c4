/*
 * Checks date parsing, the choice of the finished time and the handling of missing midnights.
 * Tests that depend on local time set their own zone first, so the results do not vary with the
 * machine.
 */
#include "app/commands/book_local_date.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

namespace bq::app::commands {
namespace {

// Sets TZ for one test and restores it.
class ScopedTimeZone {
 public:
  // The old value is copied before setenv, which may invalidate the pointer from getenv. tzset
  // makes the C library take up the new zone.
  explicit ScopedTimeZone(const char* zone) {
    if (const char* old = std::getenv("TZ")) saved_ = old;
    setenv("TZ", zone, 1);
    tzset();
  }
  // Calls tzset again after restoring, or the library could go on using the test's zone.
  ~ScopedTimeZone() {
    if (saved_) {
      setenv("TZ", saved_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }

 private:
  std::optional<std::string> saved_;
};

TEST(BookLocalDate, Parsing) {
  struct Case {
    const char* text;
    std::optional<LocalDate> date;
  };
  // The day comes last, so "29-02-2020" reads as year 29 with day 2020 and fails. In "2020--02-29"
  // the month part is empty.
  const Case cases[] = {
      {"2020-02-29", LocalDate{2020, 2, 29}},
      {"2024-1-5", LocalDate{2024, 1, 5}},
      {"2021-02-29", std::nullopt},
      {"2020-13-01", std::nullopt},
      {"2020-00-10", std::nullopt},
      {"29-02-2020", std::nullopt},
      {"2020/02/29", std::nullopt},
      {"2020-02-29x", std::nullopt},
      {"2020--02-29", std::nullopt},
      {"+2020-02-29", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    auto parsed = parse_local_date(c.text);
    if (c.date) {
      ASSERT_TRUE(parsed) << c.text;
      EXPECT_EQ(*parsed, *c.date) << c.text;
    } else {
      ASSERT_FALSE(parsed) << c.text;
      EXPECT_EQ(parsed.error().display(), "invalid local date") << c.text;
    }
  }
}

TEST(BookLocalDate, FinishedTimesInUtc) {
  ScopedTimeZone zone("UTC");
  // 12:30 is 45000 seconds into the day, so midnight is 1718454600 - 45000 = 1718409600.
  const int64_t now = 1718454600;  // 2024-06-15 12:30 UTC
  struct Case {
    std::optional<std::string> text;
    std::optional<int64_t> at;
    const char* error;
  };
  // The first three cases all mean today: no text, blank text and today's date with blanks around
  // it. The day after is already refused.
  const Case cases[] = {
      {std::nullopt, 1718409600, nullptr},
      {"   ", 1718409600, nullptr},
      {" 2024-06-15 ", 1718409600, nullptr},
      {"2020-02-29", 1582934400, nullptr},
      {"2024-06-16", std::nullopt, "finished date cannot be in the future"},
      {"2024-13-01", std::nullopt, "invalid local date"},
  };
  for (const auto& c : cases) {
    auto at = finished_at_for(c.text, now);
    if (c.at) {
      ASSERT_TRUE(at) << c.text.value_or("<none>");
      EXPECT_EQ(*at, *c.at);
    } else {
      ASSERT_FALSE(at);
      EXPECT_EQ(at.error().display(), c.error);
    }
  }
}

TEST(BookLocalDate, AMidnightTheClockSkipsIsAmbiguous) {
  // Beirut moves from 00:00 to 01:00 on 2024-03-31.
  ScopedTimeZone zone("Asia/Beirut");
  // Read as standard time, 00:00 comes back as 01:00; read as daylight time, it comes back as
  // 23:00 of the day before. Neither is a midnight of that date.
  auto skipped = local_midnight_timestamp({2024, 3, 31});
  ASSERT_FALSE(skipped);
  EXPECT_EQ(skipped.error().display(), "ambiguous local midnight");
  auto before = local_midnight_timestamp({2024, 3, 30});
  ASSERT_TRUE(before);
  EXPECT_EQ(*before, 1711749600);
  auto after = local_midnight_timestamp({2024, 4, 1});
  ASSERT_TRUE(after);
  // Two calendar days after the midnight above but only 47 hours, 169200 seconds, because of the
  // skipped hour.
  EXPECT_EQ(*after, 1711918800);
}

}  // namespace
}  // namespace bq::app::commands
