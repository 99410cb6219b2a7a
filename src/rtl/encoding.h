// Text encodings for saving: UTF-16 text to bytes, with the encoding's preamble.
#pragma once

#include <string>
#include <string_view>

namespace rtl {

class TEncoding {
 public:
  // The shared UTF-8 encoding; its preamble is the byte-order mark EF BB BF.
  static const TEncoding& UTF8();

  std::string_view GetPreamble() const;
  // A lone surrogate becomes U+FFFD, so encoding never fails.
  std::string GetBytes(std::u16string_view text) const;

 private:
  TEncoding() = default;
};

}  // namespace rtl
