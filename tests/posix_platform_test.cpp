// The real platform's conversions, where the C library decides the bytes.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>

#include "platform/platform.h"

namespace {

class PosixPlatformTest : public testing::Test {
 protected:
  void TearDown() override { std::setlocale(LC_ALL, "C"); }
  platform::Platform& system_ = platform::Native();
};

TEST_F(PosixPlatformTest, EncodeUsesTheLocaleCodesetAndNeverFails) {
  std::u16string text = u"caf\u00E9 \u2603 \u6642 ";
  text += static_cast<char16_t>(0xD800);  // a lone surrogate
  text += u"x";
  const std::pair<const char*, std::string> cases[] = {
      {"C", "caf? ? ? ?x"},
      {"C.UTF-8", "caf\xC3\xA9 \xE2\x98\x83 \xE6\x99\x82 ?x"},
  };
  for (const auto& [locale, bytes] : cases) {
    ASSERT_NE(std::setlocale(LC_ALL, locale), nullptr);
    EXPECT_EQ(system_.Encode(text, 0), bytes) << locale;
    EXPECT_EQ(system_.Encode(u"plain ASCII\r\n", 0), "plain ASCII\r\n") << locale;
  }
}

TEST_F(PosixPlatformTest, ErrorTextIsTheSystemDescription) {
  EXPECT_EQ(system_.ErrorText(ENOENT), u"No such file or directory");
  EXPECT_EQ(system_.InOutErrorCode(ENOSPC), 101);
  EXPECT_EQ(system_.InOutErrorCode(EPIPE), EPIPE);
}

std::u16string ModuleName(const platform::CodeLocation& location) {
  return {location.module_name, location.module_name_length};
}

TEST_F(PosixPlatformTest, LocateCodeGivesTheModuleAndTheOffsetIntoIt) {
  const auto here = reinterpret_cast<std::uintptr_t>(&ModuleName);
  const platform::CodeLocation inside = system_.LocateCode(here);
  EXPECT_EQ(ModuleName(inside), u"unit_tests");
  EXPECT_LT(inside.offset, here);
  EXPECT_LT(inside.offset, 64u << 20);

  const platform::CodeLocation libc = system_.LocateCode(reinterpret_cast<std::uintptr_t>(&getpid));
  EXPECT_EQ(ModuleName(libc).substr(0, 5), u"libc.");

  const std::pair<std::uintptr_t, std::uintptr_t> nowhere[] = {{0, 0}, {0x5000, 0x4000}};
  for (const auto& [address, offset] : nowhere) {
    const platform::CodeLocation location = system_.LocateCode(address);
    EXPECT_EQ(ModuleName(location), u"unit_tests");
    EXPECT_EQ(location.offset, offset);
  }
}

}  // namespace
