// Small text helpers shared by the run-time support.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace rtl {

// Room for the decimal digits of any 64-bit value.
using TDecimalBuffer = std::array<char16_t, 20>;

// The decimal digits of the value, written at the end of the buffer; needs no memory.
std::u16string_view DecimalDigits(unsigned long long value, TDecimalBuffer& buffer);

std::u16string IntToStr(long long value);

// Exactly `count` upper-case hexadecimal digits of the value's low bits.
void WriteHexDigits(std::uintptr_t value, char16_t* digits, std::size_t count);

// Text of at most N code units in place: what does not fit is cut off, and
// nothing is allocated, so it can be composed when memory is exhausted.
template <std::size_t N>
class TBoundedText {
 public:
  void Append(std::u16string_view text) {
    const std::size_t count = std::min(text.size(), N - length_);
    text.copy(units_ + length_, count);
    length_ += count;
  }
  std::u16string_view View() const { return {units_, length_}; }

 private:
  char16_t units_[N];
  std::size_t length_ = 0;
};

}  // namespace rtl
