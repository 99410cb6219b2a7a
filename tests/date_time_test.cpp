/*
 * Checks how date and time values are formatted, how a clock reading is validated, and how the
 * time separator is taken from the locale. The clock tests put a reading into a FakePlatform and
 * call Now, which returns the value or raises EConvertError with a message for the date or for the
 * time. Tables cover the chosen edge cases, while the later loops run through the whole calendar,
 * the out-of-range field values and every separator unit. Those loops stop at a mismatch, so that
 * one fault does not flood the log with thousands of failures.
 */
#include "rtl/date_time.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <initializer_list>
#include <utility>

#include "fake_platform.h"
#include "rtl/exceptions.h"

using rtl::TDateTime;
using rtl::TFormatSettings;

namespace {

constexpr char16_t kPattern[] = u"yyyy-mm-dd hh:nn:ss";

// The separator is part of each case because the pattern's ":" only marks its place: with u'.' the
// time reads 09.03.07, and with NUL the digits close up to 090307.
struct FormatCase {
  TDateTime value;
  char16_t separator;
  std::u16string expected;
};

TEST(FormatDateTime, WritesEveryFieldPaddedWithTheLocaleSeparator) {
  const FormatCase cases[] = {
      {{2024, 7, 5, 9, 3, 7, 0}, u':', u"2024-07-05 09:03:07"},
      {{2024, 1, 1, 0, 0, 0, 0}, u':', u"2024-01-01 00:00:00"},
      {{2024, 6, 1, 12, 0, 0, 0}, u':', u"2024-06-01 12:00:00"},
      {{2024, 6, 1, 13, 5, 9, 0}, u':', u"2024-06-01 13:05:09"},
      {{2024, 12, 31, 23, 59, 59, 999}, u':', u"2024-12-31 23:59:59"},
      {{1, 1, 1, 0, 0, 0, 0}, u':', u"0001-01-01 00:00:00"},
      {{9999, 12, 31, 23, 59, 59, 999}, u':', u"9999-12-31 23:59:59"},
      {{2024, 7, 5, 9, 3, 7, 0}, u'.', u"2024-07-05 09.03.07"},
      {{2024, 7, 5, 9, 3, 7, 0}, u'\0', u"2024-07-05 090307"},
      {{2024, 7, 5, 9, 3, 7, 0}, u'\u00B7', u"2024-07-05 09\u00B703\u00B707"},
      {{2024, 7, 5, 9, 3, 7, 0}, u'\'', u"2024-07-05 09'03'07"},
  };
  for (const FormatCase& c : cases) {
    // Fresh settings for each case, so that no separator carries over from the one before.
    TFormatSettings settings;
    settings.TimeSeparator = c.separator;
    EXPECT_EQ(rtl::FormatDateTime(kPattern, c.value, settings), c.expected);
  }
}

// The same letter stands for two fields here: the first m follows d and gives the month 7, the
// second follows h and gives the minute 3.
TEST(FormatDateTime, MAfterAnHourIsTheMinuteAndShortFieldsAreUnpadded) {
  const TDateTime value{2024, 7, 5, 9, 3, 7, 0};
  EXPECT_EQ(rtl::FormatDateTime(u"d/m/yy h:m", value, TFormatSettings{}), u"5/7/24 9:3");
}

// Each pattern formats the value to its expected text.
void ExpectPatterns(const TDateTime& value,
                    std::initializer_list<std::pair<const char16_t*, const char16_t*>> cases) {
  for (const auto& [pattern, expected] : cases) {
    // The pattern is printed with a mismatch because all cases of a call share this one
    // expectation and could not be told apart otherwise.
    EXPECT_EQ(rtl::FormatDateTime(pattern, value, TFormatSettings{}), expected)
        << "pattern: " << testing::PrintToString(std::u16string(pattern));
  }
}

// The year 2005 shows that the short form is padded: "y" gives 05, not 5. A fifth letter adds no
// digit.
TEST(FormatDateTime, AYearOfOneOrTwoLettersHasTwoDigitsAndLongerOnesFour) {
  ExpectPatterns(
      {2005, 7, 5, 9, 3, 7, 0},
      {{u"y", u"05"}, {u"yy", u"05"}, {u"yyy", u"2005"}, {u"yyyy", u"2005"}, {u"yyyyy", u"2005"}});
}

TEST(FormatDateTime, FieldLettersCountInEitherCase) {
  ExpectPatterns({2024, 7, 5, 9, 3, 7, 0}, {{u"YYYY-MM-DD HH:NN:SS", u"2024-07-05 09:03:07"},
                                            {u"D/M/YY H:M", u"5/7/24 9:3"}});
}

// The letters a and z in both cases are the ends of the alphabet, and each of them makes the later
// m the month 7. The characters @, [, ` and { sit directly outside those ranges in ASCII, so they
// must leave m as the minute 3; an off-by-one in the letter test would show here.
TEST(FormatDateTime, AnyLetterAfterTheHourMakesMTheMonthAgain) {
  ExpectPatterns({2024, 7, 5, 9, 3, 7, 0}, {{u"h a m", u"9 a 7"},
                                            {u"h z m", u"9 z 7"},
                                            {u"h A m", u"9 A 7"},
                                            {u"h Z m", u"9 Z 7"},
                                            {u"h @[`{ m", u"9 @[`{ 3"}});
}

struct ClockCase {
  platform::ClockReading reading;
  const char16_t* failure;  // nullptr when the reading is valid
};

// The readings lie on both sides of each limit, including the leap-year rule: 2000 has a 29
// February, 1900 does not. The last reading has both a bad month and a bad hour and expects the
// date message, which fixes the order of the two checks.
TEST(Now, ChecksTheDateBeforeTheTime) {
  constexpr const char16_t* kDate = u"Invalid argument to date encode";
  constexpr const char16_t* kTime = u"Invalid argument to time encode";
  const ClockCase cases[] = {
      {{2024, 2, 29, 0, 0, 0, 0}, nullptr}, {{2000, 2, 29, 0, 0, 0, 0}, nullptr},
      {{2023, 2, 29, 0, 0, 0, 0}, kDate},   {{1900, 2, 29, 0, 0, 0, 0}, kDate},
      {{2023, 4, 31, 0, 0, 0, 0}, kDate},   {{2023, 12, 31, 23, 59, 59, 999}, nullptr},
      {{0, 1, 1, 0, 0, 0, 0}, kDate},       {{10000, 1, 1, 0, 0, 0, 0}, kDate},
      {{2024, 0, 1, 0, 0, 0, 0}, kDate},    {{2024, 13, 1, 0, 0, 0, 0}, kDate},
      {{2024, 1, 0, 0, 0, 0, 0}, kDate},    {{2024, 1, 32, 0, 0, 0, 0}, kDate},
      {{2024, 1, 1, 24, 0, 0, 0}, kTime},   {{2024, 1, 1, 0, 60, 0, 0}, kTime},
      {{2024, 1, 1, 0, 0, 60, 0}, kTime},   {{2024, 1, 1, 0, 0, 0, 1000}, kTime},
      {{2024, 13, 1, 24, 0, 0, 0}, kDate},
  };
  for (const ClockCase& c : cases) {
    FakePlatform fake;
    fake.clock = c.reading;
    // The cases share their expectations, so the trace names the reading that failed.
    SCOPED_TRACE(testing::Message()
                 << c.reading.year << "-" << c.reading.month << "-" << c.reading.day << " "
                 << c.reading.hour << ":" << c.reading.minute << ":" << c.reading.second << "."
                 << c.reading.millisecond);
    if (c.failure == nullptr) {
      const TDateTime value = rtl::Now();
      EXPECT_EQ(value.day, c.reading.day);
      EXPECT_EQ(value.millisecond, c.reading.millisecond);
    } else {
      try {
        rtl::Now();
        ADD_FAILURE() << "no failure";
      } catch (const rtl::EConvertError& failure) {
        EXPECT_EQ(failure.ClassName(), u"EConvertError");
        EXPECT_EQ(failure.Message(), c.failure);
      }
    }
    // Holds for refused readings too: the clock is read once per call, so date and time cannot
    // come from two different moments.
    EXPECT_EQ(fake.clock_reads, 1);
  }
}

TEST(FormatSettings, TimeSeparatorFromTheLocaleItem) {
  const std::pair<std::optional<std::u16string>, char16_t> cases[] = {
      {u":", u':'},   {u".", u'.'},         {u"", u'\0'}, {u"\u00B7x", u'\u00B7'},
      {u"abc", u':'}, {std::nullopt, u':'},
  };
  for (const auto& [item, expected] : cases) {
    FakePlatform fake;
    fake.time_separator_item = item;
    rtl::LoadFormatSettings();
    EXPECT_EQ(rtl::FormatSettings.TimeSeparator, expected);
  }
  // LoadFormatSettings writes to a global, so the defaults are put back for the tests that run
  // after this one.
  rtl::FormatSettings = TFormatSettings{};
}

// Every day of the calendar, against the C++ library's own: each day of the
// years 1 to 9999 is read and written as it stands, the day after each month's
// last is refused, and the time of day runs through every second on the way.
TEST(Calendar, EveryDayOfTheYears1To9999AgainstTheStandardLibrary) {
  using namespace std::chrono;
  FakePlatform fake;
  TFormatSettings settings;
  // Moves on by one second per day. The calendar has 3652059 days, so all 86400 seconds come up,
  // each at least 42 times.
  unsigned second_of_day = 0;
  // A year_month_day has no addition of days, so each step goes through sys_days and back. The
  // loop ends on reaching 1 January 10000.
  for (year_month_day day = year{1} / January / 1; day.year() <= year{9999};
       day = year_month_day{sys_days{day} + days{1}}) {
    const auto y = static_cast<std::uint16_t>(static_cast<int>(day.year()));
    const auto m = static_cast<std::uint16_t>(static_cast<unsigned>(day.month()));
    const auto d = static_cast<std::uint16_t>(static_cast<unsigned>(day.day()));
    const auto hour = static_cast<std::uint16_t>(second_of_day / 3600);
    const auto minute = static_cast<std::uint16_t>(second_of_day / 60 % 60);
    const auto second = static_cast<std::uint16_t>(second_of_day % 60);
    fake.clock = {y, m, d, hour, minute, second, static_cast<std::uint16_t>(second_of_day % 1000)};
    second_of_day = (second_of_day + 1) % 86400;
    char expected[32];
    std::snprintf(expected, sizeof expected, "%04d-%02u-%02u %02u:%02u:%02u",
                  static_cast<int>(day.year()), static_cast<unsigned>(day.month()),
                  static_cast<unsigned>(day.day()), unsigned{hour}, unsigned{minute},
                  unsigned{second});
    std::u16string got;
    try {
      got = rtl::FormatDateTime(kPattern, rtl::Now(), settings);
    } catch (const rtl::EConvertError&) {
      // No formatted date equals this text, so a wrongly refused day fails the comparison below
      // like a wrong result.
      got = u"refused";
    }
    // The pattern gives 19 characters, and the range constructor widens these ASCII characters to
    // UTF-16 and leaves out the terminating NUL.
    if (got != std::u16string(expected, expected + 19)) {
      ADD_FAILURE() << "the clock at " << expected << " gave "
                    << testing::PrintToString(std::u16string(got));
      return;
    }
    // On a month's last day the same reading is tried with the day one higher, such as 29 February
    // 2023 or 32 December. The next round sets the whole clock again, so the change does not last.
    if (day.day() == (day.year() / day.month() / last).day()) {
      fake.clock.day = static_cast<std::uint16_t>(d + 1);
      try {
        rtl::Now();
        ADD_FAILURE() << "the day after " << expected << " was read";
        return;
      } catch (const rtl::EConvertError& failure) {
        EXPECT_EQ(failure.Message(), u"Invalid argument to date encode");
      }
    }
  }
  // Shows that the loop missed no day: one second was added per day, and 3652059 % 86400 leaves
  // 23259.
  EXPECT_EQ(second_of_day,
            (sys_days{year{10000} / 1 / 1} - sys_days{year{1} / 1 / 1}).count() % 86400);
}

// Every clock field beyond its range, each alone: the year up to the
// reading's own limit, the time fields up to theirs.
TEST(Calendar, EveryValueBeyondAFieldsRangeIsRefused) {
  FakePlatform fake;
  // Each field is valid, and the time fields are at their highest, so a refusal can only come from
  // the one field that is replaced below.
  const platform::ClockReading valid{2024, 2, 29, 23, 59, 59, 999};
  constexpr const char16_t* kDate = u"Invalid argument to date encode";
  constexpr const char16_t* kTime = u"Invalid argument to time encode";
  // Month, day, hour, minute, second, millisecond and year, in the order below.
  const std::pair<unsigned, const char16_t*> fields[] = {
      {13, kDate}, {32, kDate},   {24, kTime},    {60, kTime},
      {60, kTime}, {1000, kTime}, {10000, kDate},
  };
  for (std::size_t field = 0; field < std::size(fields); ++field) {
    const auto& [first_refused, message] = fields[field];
    // The counter is wider than the 16-bit field on purpose: a std::uint16_t would wrap from 65535
    // to 0 and the loop would not end.
    for (unsigned value = first_refused; value <= 0xFFFF; ++value) {
      fake.clock = valid;
      // The order must match that of the fields table, since one index picks both the first
      // refused value and the member to overwrite.
      std::uint16_t* const values[] = {
          &fake.clock.month,  &fake.clock.day,         &fake.clock.hour, &fake.clock.minute,
          &fake.clock.second, &fake.clock.millisecond, &fake.clock.year};
      *values[field] = static_cast<std::uint16_t>(value);
      try {
        rtl::Now();
        ADD_FAILURE() << "field " << field << ": the value " << value << " was read";
        // Leaves only the loop over the values, so the remaining fields are still tested.
        break;
      } catch (const rtl::EConvertError& failure) {
        if (failure.Message() != message) {
          ADD_FAILURE() << "field " << field << ": the value " << value << " gave "
                        << testing::PrintToString(std::u16string(failure.Message()));
          break;
        }
      }
    }
  }
}

// The separator is whatever unit the locale gives, written where the pattern
// has ":" and nowhere else; NUL writes none.
TEST(FormatDateTime, EveryUtf16UnitAsTheSeparator) {
  const TDateTime value{2024, 7, 5, 9, 3, 7, 0};
  // The range takes in lone surrogates, quotes and the pattern's own letters, none of which may be
  // treated specially once they are the separator.
  for (unsigned unit = 0; unit <= 0xFFFF; ++unit) {
    TFormatSettings settings;
    settings.TimeSeparator = static_cast<char16_t>(unit);
    const std::u16string separator = unit == 0 ? u"" : std::u16string(1, settings.TimeSeparator);
    const std::u16string expected = u"2024-07-05 09" + separator + u"03" + separator + u"07";
    const std::u16string got = rtl::FormatDateTime(kPattern, value, settings);
    if (got != expected) {
      ADD_FAILURE() << "the unit " << unit << " gave " << testing::PrintToString(got);
      break;
    }
  }
}

}  // namespace
