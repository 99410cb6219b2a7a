#include "platform/platform.h"

namespace platform {
namespace {
Platform* installed = nullptr;
}  // namespace

Platform& Current() { return installed != nullptr ? *installed : Native(); }

std::string ReplaceNonAscii(std::u16string_view text) {
  std::string bytes;
  for (char16_t unit : text) bytes += unit < 0x80 ? static_cast<char>(unit) : '?';
  return bytes;
}

Platform* Install(Platform* platform) {
  Platform* previous = installed;
  installed = platform;
  return previous;
}

}  // namespace platform
