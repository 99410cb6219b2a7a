#include "rtl/date_time.h"

#include <gtest/gtest.h>

#include "fake_platform.h"
#include "rtl/exceptions.h"

using rtl::TDateTime;
using rtl::TFormatSettings;

namespace {

constexpr char16_t kPattern[] = u"yyyy-mm-dd hh:nn:ss";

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
    TFormatSettings settings;
    settings.TimeSeparator = c.separator;
    EXPECT_EQ(rtl::FormatDateTime(kPattern, c.value, settings), c.expected);
  }
}

TEST(FormatDateTime, MAfterAnHourIsTheMinuteAndShortFieldsAreUnpadded) {
  const TDateTime value{2024, 7, 5, 9, 3, 7, 0};
  EXPECT_EQ(rtl::FormatDateTime(u"d/m/yy h:m", value, TFormatSettings{}), u"5/7/24 9:3");
}

struct ClockCase {
  platform::ClockReading reading;
  const char16_t* failure;  // nullptr when the reading is valid
};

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
  rtl::FormatSettings = TFormatSettings{};
}

}  // namespace
