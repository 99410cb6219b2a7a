// The local clock, the locale's format settings and the date-time formatter.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace rtl {

// A local date and time to the millisecond, exactly as the clock gave it.
struct TDateTime {
  std::uint16_t year, month, day, hour, minute, second, millisecond;
};

struct TFormatSettings {
  // One UTF-16 code unit; NUL writes no separator at all.
  char16_t TimeSeparator = u':';
};

// Filled once at start-up from the user's locale, and only read afterwards.
extern TFormatSettings FormatSettings;

void LoadFormatSettings();

// Reads the local clock once. Raises EConvertError for a reading outside the
// calendar: the date is checked before the time.
TDateTime Now();

// Formats with the pattern letters y, m, d, h, n and s; ":" is the time separator
// and any other character is copied as it stands.
std::u16string FormatDateTime(std::u16string_view pattern, const TDateTime& value,
                              const TFormatSettings& settings);

}  // namespace rtl
