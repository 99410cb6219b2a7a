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

}  // namespace
