/*
 * Turns the local clock and the user's locale into date-time text. LoadFormatSettings stores the
 * locale's separator in the global FormatSettings, but FormatDateTime reads only the settings
 * passed to it, so a caller wanting the locale's separator must load first and then pass that
 * global. Now checks a clock reading before copying it into a TDateTime. FormatDateTime walks its
 * pattern one run of equal characters at a time.
 */
#include "rtl/date_time.h"

#include "platform/platform.h"
#include "rtl/exceptions.h"
#include "rtl/text.h"

namespace rtl {

TFormatSettings FormatSettings;

void LoadFormatSettings() {
  platform::Platform& system = platform::Current();
  system.SelectUserLocale();
  std::optional<std::u16string> item = system.TimeSeparatorItem();
  // A missing item, or one longer than two code units, falls back to a colon; of a two-unit item
  // only the first unit is kept.
  if (!item || item->size() > 2) {
    FormatSettings.TimeSeparator = u':';
  } else {
    FormatSettings.TimeSeparator = item->empty() ? u'\0' : (*item)[0];
  }
}

namespace {

bool IsLeapYear(unsigned year) { return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0); }

unsigned DaysInMonth(unsigned year, unsigned month) {
  constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

void AppendNumber(std::u16string& text, unsigned value, std::size_t width) {
  TDecimalBuffer buffer;
  const std::u16string_view digits = DecimalDigits(value, buffer);
  if (digits.size() < width) text.append(width - digits.size(), u'0');
  text += digits;
}

char16_t Lower(char16_t c) { return c >= u'A' && c <= u'Z' ? c + (u'a' - u'A') : c; }

bool IsLowerCaseLetter(char16_t c) { return c >= u'a' && c <= u'z'; }

}  // namespace

TDateTime Now() {
  const platform::ClockReading clock = platform::Current().LocalTime();
  // DaysInMonth indexes its table with month - 1, so the month's range must be tested before the
  // day: the short-circuit keeps month 0 or 13 out of the table.
  if (clock.year < 1 || clock.year > 9999 || clock.month < 1 || clock.month > 12 || clock.day < 1 ||
      clock.day > DaysInMonth(clock.year, clock.month)) {
    Raise(EConvertError(u"Invalid argument to date encode"));
  }
  if (clock.hour > 23 || clock.minute > 59 || clock.second > 59 || clock.millisecond > 999) {
    Raise(EConvertError(u"Invalid argument to time encode"));
  }
  return TDateTime{clock.year,   clock.month,  clock.day,        clock.hour,
                   clock.minute, clock.second, clock.millisecond};
}

std::u16string FormatDateTime(std::u16string_view pattern, const TDateTime& value,
                              const TFormatSettings& settings) {
  std::u16string text;
  char16_t last_letter = u'\0';
  for (std::size_t i = 0; i < pattern.size();) {
    // Runs ignore case, so "Hh" is one run of two; the default branch copies from the pattern
    // itself and so keeps the original case.
    const char16_t c = Lower(pattern[i]);
    std::size_t count = 1;
    while (i + count < pattern.size() && Lower(pattern[i + count]) == c) ++count;
    // Short fields are unpadded; longer ones take two digits, the year four.
    const std::size_t width = count == 1 ? 1 : 2;
    switch (c) {
      case u'y':
        if (count <= 2) {
          AppendNumber(text, value.year % 100, 2);
        } else {
          AppendNumber(text, value.year, 4);
        }
        break;
      case u'm':
        // Straight after an hour, "m" means the minute.
        AppendNumber(text, last_letter == u'h' ? value.minute : value.month, width);
        break;
      case u'd':
        AppendNumber(text, value.day, width);
        break;
      case u'h':
        AppendNumber(text, value.hour, width);
        break;
      case u'n':
        AppendNumber(text, value.minute, width);
        break;
      case u's':
        AppendNumber(text, value.second, width);
        break;
      case u':':
        for (std::size_t k = 0; k < count && settings.TimeSeparator != u'\0'; ++k) {
          text += settings.TimeSeparator;
        }
        break;
      default:
        text.append(pattern.substr(i, count));
        break;
    }
    // The pattern's letters of either case reach here lowered.
    if (IsLowerCaseLetter(c)) last_letter = c;
    i += count;
  }
  return text;
}

}  // namespace rtl
