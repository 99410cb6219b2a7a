// The real platform's conversions, where the C library decides the bytes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <iconv.h>
#include <langinfo.h>
#include <signal.h>
#include <sys/auxv.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/platform.h"
#include "rtl/exceptions.h"
#include "rtl/text.h"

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
    EXPECT_EQ(platform::EncodeText(system_, text, 0), bytes) << locale;
    EXPECT_EQ(platform::EncodeText(system_, u"plain ASCII\r\n", 0), "plain ASCII\r\n") << locale;
    EXPECT_EQ(platform::EncodeText(system_, text, platform::kUtf8CodePage),
              "caf\xC3\xA9 \xE2\x98\x83 \xE6\x99\x82 \xEF\xBF\xBDx")
        << locale;
  }
}

// The bytes of one text in a codeset as the C library converts it, with "?" for
// what it cannot convert at all.
std::string ConvertedByTheCLibrary(std::u16string_view text, const std::string& codeset) {
  iconv_t converter = iconv_open(codeset.c_str(), "UTF-16LE");
  EXPECT_NE(converter, reinterpret_cast<iconv_t>(-1)) << codeset;
  char out[64];
  char* out_at = out;
  std::size_t out_left = sizeof out;
  auto* in = reinterpret_cast<char*>(const_cast<char16_t*>(text.data()));
  std::size_t in_left = text.size() * sizeof(char16_t);
  const bool converted =
      iconv(converter, &in, &in_left, &out_at, &out_left) != static_cast<std::size_t>(-1) &&
      iconv(converter, nullptr, nullptr, &out_at, &out_left) != static_cast<std::size_t>(-1);
  iconv_close(converter);
  return converted ? std::string(out, out_at) : std::string("?");
}

// Every code point, alone and after a character beyond ASCII, in the codeset of
// each locale that every system has, as the C library converts it; a lone
// surrogate, which no conversion takes, is "?" in the locale's codeset and
// U+FFFD in UTF-8.
TEST_F(PosixPlatformTest, EveryCodePointAsTheCLibraryConvertsIt) {
  for (const char* locale : {"C", "C.UTF-8"}) {
    ASSERT_NE(std::setlocale(LC_ALL, locale), nullptr);
    const std::string codeset = nl_langinfo(CODESET) + std::string("//TRANSLIT");
    for (char32_t point = 0; point <= 0x10FFFF; ++point) {
      std::u16string text;
      if (point >= 0x10000) {
        text = {static_cast<char16_t>(0xD800 + ((point - 0x10000) >> 10)),
                static_cast<char16_t>(0xDC00 + ((point - 0x10000) & 0x3FF))};
      } else {
        text = {static_cast<char16_t>(point)};
      }
      const bool surrogate = point >= 0xD800 && point <= 0xDFFF;
      // The locale's codeset is converted for the BMP only, where its
      // transliteration tables lie; UTF-8 for every code point.
      if (point < 0x10000) {
        const std::string expected = surrogate ? "?" : ConvertedByTheCLibrary(text, codeset);
        const std::string got = platform::EncodeText(system_, text, 0);
        if (got != expected) {
          ADD_FAILURE() << locale << ": U+" << std::hex << unsigned{point} << " gave "
                        << testing::PrintToString(got) << ", expected "
                        << testing::PrintToString(expected);
          break;
        }
      }
      const std::string utf8 = surrogate ? "\xEF\xBF\xBD" : ConvertedByTheCLibrary(text, "UTF-8");
      const std::string got_utf8 = platform::EncodeText(system_, text, platform::kUtf8CodePage);
      if (got_utf8 != utf8) {
        ADD_FAILURE() << "UTF-8: U+" << std::hex << unsigned{point} << " gave "
                      << testing::PrintToString(got_utf8);
        break;
      }
    }
  }
}

// Too little room: what fits, and the size that the whole conversion needs.
TEST_F(PosixPlatformTest, EncodeTellsTheSizeWhenTheRoomIsShort) {
  ASSERT_NE(std::setlocale(LC_ALL, "C.UTF-8"), nullptr);
  const std::u16string text = u"éééé plain";
  for (platform::CodePage code_page : {platform::CodePage{0}, platform::kUtf8CodePage}) {
    for (std::size_t room : {0u, 1u, 3u, 8u}) {
      std::string bytes(16, '#');
      EXPECT_EQ(system_.Encode(text, code_page, bytes.data(), room), 14u) << room;
      EXPECT_EQ(bytes.substr(room), std::string(16 - room, '#')) << room;
    }
  }
}

TEST_F(PosixPlatformTest, ErrorTextIsTheSystemDescription) {
  EXPECT_EQ(system_.ErrorText(ENOENT), u"No such file or directory");
}

// errno values that equal a key of the run-time's table (EIO 5, EINTR 4,
// ENETUNREACH 101 on Linux) must not take that key's message.
TEST_F(PosixPlatformTest, WriteErrorsBecomeTheRunTimesIoErrors) {
  const std::pair<int, std::u16string> cases[] = {
      {ENOENT, u"File not found"},
      {EMFILE, u"Too many open files"},
      {ENFILE, u"Too many open files"},
      {EACCES, u"File access denied"},
      {EPERM, u"File access denied"},
      {ENOSPC, u"Disk full"},
      {EDQUOT, u"Disk full"},
      {EIO, u"I/O error " + rtl::IntToStr(EIO)},
      {EINTR, u"I/O error " + rtl::IntToStr(EINTR)},
      {ENETUNREACH, u"I/O error " + rtl::IntToStr(ENETUNREACH)},
      {EPIPE, u"I/O error " + rtl::IntToStr(EPIPE)},
  };
  for (const auto& [error, message] : cases) {
    const rtl::EInOutError failure(system_.InOutErrorOf(static_cast<platform::OsError>(error)));
    EXPECT_EQ(failure.Message(), message) << error;
  }
  EXPECT_EQ(rtl::EInOutError(system_.InOutErrorOf(EIO)).ErrorCode(), EIO);
  EXPECT_EQ(rtl::EInOutError(system_.InOutErrorOf(ENOSPC)).ErrorCode(), 101);
}

// Standard output to a file that may grow to 3 bytes: a short write goes on with
// the rest, whose failure is the write's; a single byte is written too.
TEST_F(PosixPlatformTest, WriteStandardOutputGoesOnAfterAShortWrite) {
  char path[] = "/tmp/buildstamp-stdout.XXXXXX";
  const int file = mkstemp(path);
  ASSERT_GE(file, 0);
  std::fflush(stdout);
  const int saved_output = dup(STDOUT_FILENO);
  dup2(file, STDOUT_FILENO);
  rlimit limit{};
  getrlimit(RLIMIT_FSIZE, &limit);
  const rlimit small{3, limit.rlim_max};
  struct sigaction ignore = {};
  struct sigaction saved_action = {};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGXFSZ, &ignore, &saved_action);

  const platform::OsError single = system_.WriteStandardOutput("x", 1);
  setrlimit(RLIMIT_FSIZE, &small);
  const platform::OsError beyond = system_.WriteStandardOutput("abcdef", 6);

  setrlimit(RLIMIT_FSIZE, &limit);
  sigaction(SIGXFSZ, &saved_action, nullptr);
  dup2(saved_output, STDOUT_FILENO);
  close(saved_output);
  close(file);
  std::ifstream written(path, std::ios::binary);
  const std::string bytes{std::istreambuf_iterator<char>(written), {}};
  unlink(path);
  EXPECT_EQ(single, 0u);
  EXPECT_EQ(beyond, static_cast<platform::OsError>(EFBIG));
  EXPECT_EQ(bytes, "xab");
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

  // The dynamic loader, whose first segment is its first program header: its
  // first byte and one further in, as offsets from where it is loaded.
  const auto loader_base = static_cast<std::uintptr_t>(getauxval(AT_BASE));
  ASSERT_NE(loader_base, 0u);
  for (const std::uintptr_t offset : {0u, 0x100u}) {
    const platform::CodeLocation location = system_.LocateCode(loader_base + offset);
    EXPECT_EQ(ModuleName(location).substr(0, 8), u"ld-linux") << offset;
    EXPECT_EQ(location.offset, offset);
  }

  const std::pair<std::uintptr_t, std::uintptr_t> nowhere[] = {{0, 0}, {0x5000, 0x4000}};
  for (const auto& [address, offset] : nowhere) {
    const platform::CodeLocation location = system_.LocateCode(address);
    EXPECT_EQ(ModuleName(location), u"unit_tests");
    EXPECT_EQ(location.offset, offset);
  }
}

struct Fault {
  platform::FaultKind kind;
  std::uintptr_t code_address;
  std::uintptr_t data_address;
};

[[noreturn]] void ThrowFault(platform::FaultKind kind, std::uintptr_t code_address,
                             std::uintptr_t data_address) {
  throw Fault{kind, code_address, data_address};
}

[[gnu::noinline]] char ReadByte(const volatile char* address) { return *address; }

// A read of a file's mapping past the file's end is a bus error (SIGBUS): an
// access violation like any other, at the instruction that read, of the
// address it read.
TEST_F(PosixPlatformTest, ABusErrorIsAnAccessViolationWhereItHappened) {
  char path[] = "/tmp/buildstamp-mapped.XXXXXX";
  const int file = mkstemp(path);
  ASSERT_GE(file, 0);
  unlink(path);
  const long page = sysconf(_SC_PAGESIZE);
  void* const mapping = mmap(nullptr, page, PROT_READ, MAP_SHARED, file, 0);
  close(file);
  ASSERT_NE(mapping, MAP_FAILED);
  const auto* const byte = static_cast<const volatile char*>(mapping) + 16;
  system_.PrepareProcess(ThrowFault);
  try {
    ReadByte(byte);
    ADD_FAILURE() << "no fault";
  } catch (const Fault& fault) {
    EXPECT_EQ(fault.kind, platform::FaultKind::kAccessViolation);
    EXPECT_EQ(fault.data_address, reinterpret_cast<std::uintptr_t>(byte));
    // Within the few instructions of the function, sanitizers' checks included.
    const auto function = reinterpret_cast<std::uintptr_t>(&ReadByte);
    EXPECT_GE(fault.code_address, function);
    EXPECT_LT(fault.code_address, function + 256);
  }
  munmap(mapping, page);
}

}  // namespace
