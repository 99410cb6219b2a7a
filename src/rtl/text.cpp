/*
 * Turns integers into UTF-16 digits, working from the last digit back to the first.
 */
#include "rtl/text.h"

namespace rtl {

std::u16string_view DecimalDigits(unsigned long long value, TDecimalBuffer& buffer) {
  std::size_t first = buffer.size();
  // The body runs once even for 0, which therefore gives "0".
  do {
    buffer[--first] = static_cast<char16_t>(u'0' + value % 10);
    value /= 10;
  } while (value != 0);
  return {buffer.data() + first, buffer.size() - first};
}

std::u16string IntToStr(long long value) {
  // Negating as unsigned avoids overflow for the lowest value: -9223372036854775808 has the
  // magnitude 9223372036854775808.
  const unsigned long long magnitude = value < 0 ? 0ULL - static_cast<unsigned long long>(value)
                                                 : static_cast<unsigned long long>(value);
  TDecimalBuffer buffer;
  std::u16string text(value < 0 ? u"-" : u"");
  text += DecimalDigits(magnitude, buffer);
  return text;
}

void WriteHexDigits(std::uintptr_t value, char16_t* digits, std::size_t count) {
  for (std::size_t i = count; i-- > 0; value >>= 4) digits[i] = u"0123456789ABCDEF"[value & 0xF];
}

}  // namespace rtl
