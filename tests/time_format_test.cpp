// The time separator read from a C time format, as the locales spell their formats.
#include "platform/time_format.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

namespace {

TEST(TimeSeparatorInFormat, IsTheTextBetweenTheFirstHourAndAMinuteStraightAfterIt) {
  struct Case {
    std::string_view format;
    std::optional<std::string> separator;
    std::string_view twelve_hour_format = "";
  };
  const Case cases[] = {
      // The real locales: C, fi_FI, de_DE, en_US, as_IN, fa_IR, ja_JP, ko_KR (and
      // te_IN below, with its AM/PM marker first).
      {"%H:%M:%S", ":", "%I:%M:%S %p"},
      {"%H.%M.%S", "."},
      {"%T", ":"},
      {"%r", ":", "%I:%M:%S %p"},
      {"%I.%M.%S %p", ".", "%I.%M.%S %p"},
      {"%OH:%OM:%OS", ":"},
      {"%H時%M分%S秒", "時", "%p%I時%M分%S秒"},
      {"%H시 %M분 %S초", "시 ", "%p %I시 %M분 %S초"},
      // Nothing, one character, two and three.
      {"%H%M%S", ""},
      {"%H'%M'%S", "'"},
      {"%H\t%M\t%S", "\t"},
      {"%H %M %S", " "},
      {"%H. %M. %S", ". "},
      {"%H...%M...%S", "..."},
      // Bytes beyond ASCII stay as the codeset has them, for the platform to decode:
      // UTF-8, then "：" in EUC-JP, "─" in KOI8-R and "×" in ISO-8859-1.
      {"%H·%M·%S", "·"},
      {"%H：%M：%S", "："},
      {"%H\xA1\xA7%M\xA1\xA7%S", "\xA1\xA7"},
      {"%H\x80%M\x80%S", "\x80"},
      {"%H\xD7%M\xD7%S", "\xD7"},
      // Letters and digits too, which the platform judges once it has decoded them.
      {"%Hh%Mm%Ss", "h"},
      {"%Hz%Mz%S", "z"},
      {"%Ha%Ma%S", "a"},
      {"%HA%MA%S", "A"},
      {"%HZ%MZ%S", "Z"},
      {"%H0%M0%S", "0"},
      {"%H9%M9%S", "9"},
      // Each hour field; %h is the month's name, and no hour.
      {"%I-%M", "-"},
      {"%k.%M.%S", "."},
      {"%l.%M.%S %p", "."},
      {"%h.%M", std::nullopt},
      // The E and O modifiers, on either field and on others.
      {"%OH.%EM.%OS", "."},
      {"%EI-%OM", "-"},
      {"%Ey %H:%M", ":"},
      {"%H.%OS", std::nullopt},
      // No hour, no minute, or no minute straight after the hour.
      {"", std::nullopt},
      {"%S", std::nullopt},
      {"%M:%S", std::nullopt},
      {"%H h %S", std::nullopt},
      {"%H", std::nullopt},
      // Two hour fields: the first is the one, and no minute follows it.
      {"%I (%H.%M)", std::nullopt},
      // Text, a zone or an AM/PM marker before the hour.
      {"kl. %H-%M %z", "-"},
      {"%Z %I-%M-%S %p", "-"},
      {"%p%I.%M.%S %Z", "."},
      // %% is a percent sign, before the hour and between the fields: "%%H" is
      // no hour, and "%%T" no %T.
      {"%%H %H.%M.%S", "."},
      {"%%%H.%M", "."},
      {"%H%%%M%%%S", "%"},
      {"%H%%T%M", "%T"},
      // A lone % or modifier at the end, before any minute.
      {"%S %", std::nullopt},
      {"%H.%", std::nullopt},
      {"%H.%O", std::nullopt},
      // %T and %R spelled out, as hour fields before a second one; %r is the
      // twelve-hour format, read only through %r.
      {"%R", ":"},
      {"%T (%H.%M)", ":"},
      {"%R (%H.%M)", ":"},
      {"%r", ".", "%I.%M.%S %p"},
      {"%r", std::nullopt},
      {"%H.%M", ".", "%I:%M"},
      // A T, R or r after other text is a letter.
      {"aT bR cr %H.%M.%S", ".", "%I:%M:%S %p"},
      // %n and %t are a newline and a tab, text as any other, before the hour too;
      // any other field between the hour and the minute leaves no minute straight
      // after the hour.
      {"%H%n%M%n%S", "\n"},
      {"%H%t%M%t%S", "\t"},
      {"%H %t%M", " \t"},
      {"%n%H.%M", "."},
      {"%H%S%M", std::nullopt},
      {"%H%p%M", std::nullopt},
      {"%H%Z%M", std::nullopt},
      {"%H%OS%M", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(platform::TimeSeparatorInFormat(c.format, c.twelve_hour_format), c.separator)
        << "format " << testing::PrintToString(c.format) << ", twelve-hour format "
        << testing::PrintToString(c.twelve_hour_format);
  }
}

}  // namespace
