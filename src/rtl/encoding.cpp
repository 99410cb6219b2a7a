/*
 * Hands out one shared encoding object, built on the first call to UTF8, which converts text
 * through the platform layer.
 */
#include "rtl/encoding.h"

#include "platform/platform.h"

namespace rtl {

const TEncoding& TEncoding::UTF8() {
  static const TEncoding utf8;
  return utf8;
}

std::string_view TEncoding::GetPreamble() const { return "\xEF\xBB\xBF"; }

std::string TEncoding::GetBytes(std::u16string_view text) const {
  return platform::EncodeText(platform::Current(), text, platform::kUtf8CodePage);
}

}  // namespace rtl
