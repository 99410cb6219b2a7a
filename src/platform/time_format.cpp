// Reading a C time format for its time separator: the text between the hour
// and the minute.
#include "platform/time_format.h"

namespace platform {
namespace {

// The time format with %T, %R and %r spelled out.
std::string ExpandedTimeFormat(std::string_view format, std::string_view twelve_hour_format) {
  std::string expanded;
  for (std::size_t at = 0; at < format.size(); ++at) {
    const std::string_view rest = format.substr(at);
    if (rest.starts_with("%%")) {
      expanded += "%%";
    } else if (rest.starts_with("%T")) {
      expanded += "%H:%M:%S";
    } else if (rest.starts_with("%R")) {
      expanded += "%H:%M";
    } else if (rest.starts_with("%r")) {
      expanded += twelve_hour_format;
    } else {
      expanded += format[at];
      continue;
    }
    ++at;
  }
  return expanded;
}

// The text between the first hour field and a minute field straight after it.
std::optional<std::string> TextBetweenHourAndMinute(std::string_view format) {
  bool after_hour = false;
  std::string text;
  for (std::size_t at = 0; at < format.size();) {
    if (format[at] != '%') {
      if (after_hour) text += format[at];
      ++at;
      continue;
    }
    std::size_t letter = at + 1;
    if (letter < format.size() && (format[letter] == 'E' || format[letter] == 'O')) ++letter;
    if (letter >= format.size()) break;
    const char conversion = format[letter];
    at = letter + 1;
    if (conversion == '%' || conversion == 'n' || conversion == 't') {
      // A percent sign, a newline and a tab: text, as strftime writes them.
      if (after_hour) text += conversion == 'n' ? '\n' : conversion == 't' ? '\t' : '%';
    } else if (after_hour) {
      if (conversion != 'M') break;
      return text;
    } else {
      after_hour = std::string_view("HIkl").find(conversion) != std::string_view::npos;
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> TimeSeparatorInFormat(std::string_view time_format,
                                                 std::string_view twelve_hour_format) {
  return TextBetweenHourAndMinute(ExpandedTimeFormat(time_format, twelve_hour_format));
}

}  // namespace platform
