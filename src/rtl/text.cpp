#include "rtl/text.h"

namespace rtl {

std::u16string IntToStr(long long value) {
  unsigned long long magnitude = value < 0 ? 0ULL - static_cast<unsigned long long>(value)
                                           : static_cast<unsigned long long>(value);
  std::u16string digits;
  do {
    digits.insert(digits.begin(), static_cast<char16_t>(u'0' + magnitude % 10));
    magnitude /= 10;
  } while (magnitude != 0);
  if (value < 0) digits.insert(digits.begin(), u'-');
  return digits;
}

void WriteHexDigits(std::uintptr_t value, char16_t* digits, std::size_t count) {
  for (std::size_t i = count; i-- > 0; value >>= 4) digits[i] = u"0123456789ABCDEF"[value & 0xF];
}

std::u16string IntToHex(std::uintptr_t value, std::size_t count) {
  std::u16string digits(count, u'0');
  WriteHexDigits(value, digits.data(), count);
  return digits;
}

bool IsAscii(std::u16string_view text) {
  for (char16_t unit : text) {
    if (unit >= 0x80) return false;
  }
  return true;
}

}  // namespace rtl
