// The time separator that a C time format (as nl_langinfo gives it) stands for.
// Text in, text out: no system call, so every platform builds it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace platform {

// The literal text between the first hour field of the time format (%H, %I, %k
// or %l, with an optional E or O modifier) and a minute field %M straight after
// it; nothing when there is no such pair. %T and %R stand for %H:%M:%S and
// %H:%M, and %r for the twelve-hour format. The bytes are the format's own, in
// the locale's codeset.
std::optional<std::string> TimeSeparatorInFormat(std::string_view time_format,
                                                 std::string_view twelve_hour_format);

}  // namespace platform
