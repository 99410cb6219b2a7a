// The conversions that every platform shares.
#include "platform/platform.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(SharedConversions, ReplaceNonAsciiKeepsAsciiAndMarksEveryOtherUnit) {
  const struct {
    std::u16string text;
    std::string bytes;
  } cases[] = {
      {u"plain \x7F", "plain \x7F"},
      // The first unit beyond ASCII, Latin-1, a noncharacter, and a pair of surrogates.
      {u"\u0080 \u00E9 \uFFFF \U0001D11E", "? ? ? ??"},
  };
  for (const auto& [text, bytes] : cases) {
    char got[32];
    const std::size_t size = platform::ReplaceNonAscii(text, got, sizeof got);
    EXPECT_EQ(std::string(got, size), bytes);
  }
}

TEST(SharedConversions, EncodeUtf8AtTheEdgesOfTheSurrogateRanges) {
  // High surrogates are D800 to DBFF, low ones DC00 to DFFF: a unit on either side
  // of an edge is paired, left alone or replaced by U+FFFD (EF BF BD).
  const struct {
    std::u16string text;
    std::string bytes;
  } cases[] = {
      {{0xD7FF, 0xDC00}, "\xED\x9F\xBF\xEF\xBF\xBD"},
      {{0xD800, 0xDC00}, "\xF0\x90\x80\x80"},
      {{0xDBFF, 0xDFFF}, "\xF4\x8F\xBF\xBF"},
      {{0xDBFF, 0xDBFF}, "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {{0xDC00, 0xDC00}, "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {{0xD800, 0xE000}, "\xEF\xBF\xBD\xEE\x80\x80"},
      {{0xDFFF, 0xFFFF}, "\xEF\xBF\xBD\xEF\xBF\xBF"},
  };
  for (const auto& [text, bytes] : cases) {
    char got[16];
    const std::size_t size = platform::EncodeUtf8(text, got, sizeof got);
    EXPECT_EQ(std::string(got, size), bytes)
        << "units " << std::hex << int{text[0]} << " " << int{text[1]};
  }
}

TEST(SharedConversions, EncodeUtf8ReadsNoUnitPastTheText) {
  // The text ends with a high surrogate, and the unit after it in memory, which is
  // not part of the text, would make a pair with it.
  const std::u16string pair = u"\U00010000";
  char got[8];
  const std::size_t size =
      platform::EncodeUtf8(std::u16string_view(pair).substr(0, 1), got, sizeof got);
  EXPECT_EQ(std::string(got, size), "\xEF\xBF\xBD");
}

// A text whose bytes pass the 512 that are encoded on the stack: all of them.
TEST(SharedConversions, EncodeTextTakesTheWholeOfALongText) {
  std::u16string text;
  std::string bytes;
  for (int i = 0; i < 300; ++i) {
    text += u"\u00E9";
    bytes += "\xC3\xA9";
  }
  EXPECT_EQ(platform::EncodeText(platform::Native(), text, platform::kUtf8CodePage), bytes);
}

}  // namespace
