// The real Win32 platform, where the system decides the bytes and the texts.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>
#undef CreateFile

#include <gtest/gtest.h>
#include <malloc.h>

#include "fake_platform.h"
#include "platform/platform.h"
#include "rtl/exceptions.h"
#include "rtl/runtime.h"

namespace {

class Win32PlatformTest : public testing::Test {
 protected:
  platform::Platform& system_ = platform::Native();
};

// Default flags: best fit where the code page defines one, else its default character.
TEST_F(Win32PlatformTest, EncodeTakesBestFitThenTheDefaultCharacter) {
  struct Case {
    platform::CodePage code_page;
    std::u16string text;
    std::string bytes;
  };
  const Case cases[] = {
      {1252, u"caf\u00E9", "caf\xE9"},
      {1252, u"\u0100 \u6642", "A ?"},
      {437, u"caf\u00E9 \u00C5", "caf\x82 \x8F"},
      {932, u"\u6642 x", "\x8E\x9E x"},
      {65001, u"\u00B7 \U0001F600", "\xC2\xB7 \xF0\x9F\x98\x80"},
      {65001, std::u16string{0xD800, u'x'}, "\xEF\xBF\xBDx"},
      {437, std::u16string(300, u'\u00C5'), std::string(300, '\x8F')},
      {1252, u"plain ASCII\r\n", "plain ASCII\r\n"},
      {1252, u"", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(platform::EncodeText(system_, c.text, c.code_page), c.bytes) << c.code_page;
  }
}

// The bytes of one text as the system converts it with its default flags.
std::string ConvertedByTheSystem(std::u16string_view text, platform::CodePage code_page) {
  char bytes[16];
  const int size =
      WideCharToMultiByte(code_page, 0, reinterpret_cast<const wchar_t*>(text.data()),
                          static_cast<int>(text.size()), bytes, sizeof bytes, nullptr, nullptr);
  return std::string(bytes, static_cast<std::size_t>(size > 0 ? size : 0));
}

// Every UTF-16 unit alone, and in UTF-8 every pair of surrogates too, in the
// ANSI, OEM and Far East code pages that locales give, as the system converts it.
TEST_F(Win32PlatformTest, EveryUnitAsTheSystemConvertsIt) {
  for (platform::CodePage code_page : {1252u, 850u, 437u, 932u, 65001u}) {
    for (unsigned unit = 0; unit <= 0xFFFF; ++unit) {
      const std::u16string text(1, static_cast<char16_t>(unit));
      const std::string got = platform::EncodeText(system_, text, code_page);
      if (got != ConvertedByTheSystem(text, code_page)) {
        ADD_FAILURE() << "code page " << code_page << ": unit " << unit << " gave "
                      << testing::PrintToString(got);
        break;
      }
    }
  }
  for (char32_t point = 0x10000; point <= 0x10FFFF; ++point) {
    const std::u16string pair{static_cast<char16_t>(0xD800 + ((point - 0x10000) >> 10)),
                              static_cast<char16_t>(0xDC00 + ((point - 0x10000) & 0x3FF))};
    const std::string got = platform::EncodeText(system_, pair, 65001);
    if (got != ConvertedByTheSystem(pair, 65001)) {
      ADD_FAILURE() << "code point " << unsigned{point} << " gave " << testing::PrintToString(got);
      break;
    }
  }
}

TEST_F(Win32PlatformTest, SystemErrorTextIsTrimmedAtItsEnd) {
  const std::u16string untrimmed = system_.ErrorText(ERROR_PATH_NOT_FOUND);
  const std::u16string trimmed = rtl::SysErrorMessage(ERROR_PATH_NOT_FOUND);
  ASSERT_FALSE(trimmed.empty());
  EXPECT_TRUE(untrimmed.ends_with(u".\r\n"));
  EXPECT_EQ(untrimmed.substr(0, trimmed.size()), trimmed);
  EXPECT_NE(trimmed.back(), u'.');
  EXPECT_GT(trimmed.back(), u' ');
  EXPECT_EQ(rtl::SysErrorMessage(0x2FFFFFFF), u"");
}

// On Windows the system's code is the key of the run-time's message table.
TEST_F(Win32PlatformTest, WriteErrorsKeepTheSystemsCode) {
  const std::pair<platform::OsError, std::u16string> cases[] = {
      {ERROR_ACCESS_DENIED, u"File access denied"},
      {ERROR_HANDLE_DISK_FULL, u"I/O error 39"},
      {ERROR_NO_DATA, u"I/O error 232"},
  };
  for (const auto& [error, message] : cases) {
    const rtl::EInOutError failure(system_.InOutErrorOf(error));
    EXPECT_EQ(failure.ErrorCode(), static_cast<int>(error));
    EXPECT_EQ(failure.Message(), message);
  }
}

std::u16string ModuleName(const platform::CodeLocation& location) {
  std::u16string name(location.module_name, location.module_name_length);
  for (char16_t& unit : name) unit = unit >= u'A' && unit <= u'Z' ? unit + (u'a' - u'A') : unit;
  return name;
}

TEST_F(Win32PlatformTest, LocateCodeGivesTheModuleAndTheOffsetIntoIt) {
  const auto here = reinterpret_cast<std::uintptr_t>(&ModuleName);
  const platform::CodeLocation inside = system_.LocateCode(here);
  EXPECT_EQ(ModuleName(inside), u"unit_tests.exe");
  EXPECT_EQ(inside.offset, here - reinterpret_cast<std::uintptr_t>(GetModuleHandleW(nullptr)));

  // From the system itself: the program's own calls of it may pass through a stub.
  const auto system_code = reinterpret_cast<std::uintptr_t>(
      GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "GetTickCount"));
  EXPECT_EQ(ModuleName(system_.LocateCode(system_code)), u"kernel32.dll");

  const std::pair<std::uintptr_t, std::uintptr_t> nowhere[] = {
      {0, 0}, {0xFFF, 0}, {0x1000, 0}, {0x1001, 1}, {0x5000, 0x4000}};
  for (const auto& [address, offset] : nowhere) {
    const platform::CodeLocation location = system_.LocateCode(address);
    EXPECT_EQ(ModuleName(location), u"unit_tests.exe") << std::hex << address;
    EXPECT_EQ(location.offset, offset) << std::hex << address;
  }
}

[[noreturn]] void RaiseMarker(platform::FaultKind, std::uintptr_t, std::uintptr_t) { throw 42; }

// Some system functions catch faults of their own on purpose; such a fault is
// not the program's failure.
TEST_F(Win32PlatformTest, AFaultThatSystemCodeHandlesStaysItsOwn) {
  system_.PrepareProcess(RaiseMarker);
  EXPECT_EQ(lstrlenW(reinterpret_cast<LPCWSTR>(16)), 0);
}

[[noreturn]] void ThrowKind(platform::FaultKind kind, std::uintptr_t, std::uintptr_t) {
  throw kind;
}

// The trip wire, 64 KiB into the stack's reservation, is a guard page that stops
// an overflow while there is room left to raise it. Where the system reports its
// touch as the guard page that it is, not as the end of the stack, it is a stack
// overflow all the same. The report is raised here as the system would raise it:
// on another thread the touch would be real, but the program has one thread.
TEST_F(Win32PlatformTest, TheStackTripWireIsAStackOverflow) {
  system_.PrepareProcess(ThrowKind);
  MEMORY_BASIC_INFORMATION stack{};
  ASSERT_NE(VirtualQuery(&stack, &stack, sizeof stack), 0u);
  const auto trip_wire = reinterpret_cast<ULONG_PTR>(stack.AllocationBase) + 64 * 1024;
  constexpr ULONG_PTR kPage = 4096;
  // The trip wire is that one page: the pages on either side are no guard pages.
  for (const ULONG_PTR address : {trip_wire - kPage, trip_wire, trip_wire + kPage}) {
    MEMORY_BASIC_INFORMATION page{};
    ASSERT_NE(VirtualQuery(reinterpret_cast<void*>(address), &page, sizeof page), 0u);
    EXPECT_EQ((page.Protect & PAGE_GUARD) != 0, address == trip_wire)
        << "trip wire + " << static_cast<LONG_PTR>(address - trip_wire);
  }

  // A read of its first byte and of its last alike.
  for (const ULONG_PTR address : {trip_wire, trip_wire + kPage - 1}) {
    const ULONG_PTR read_of_the_trip_wire[] = {0, address};
    try {
      RaiseException(EXCEPTION_GUARD_PAGE, 0, 2, read_of_the_trip_wire);
      ADD_FAILURE() << "not raised: trip wire + " << address - trip_wire;
    } catch (platform::FaultKind kind) {
      EXPECT_EQ(kind, platform::FaultKind::kStackOverflow) << "trip wire + " << address - trip_wire;
    }
  }
}

// Each code the system gives a faulting instruction is a failure of its class,
// raised here as the system would raise it: most of them no instruction of this
// program can cause (the floating-point ones are masked). Left out are the four
// that mingw-w64's start-up code continues in its own frame handler when they
// come from outside the program, as these do, before the filter can see them:
// misaligned data, array bounds, the x87 stack check and INTO's overflow.
TEST_F(Win32PlatformTest, EachProcessorFaultCodeIsAFailureOfItsClass) {
  using platform::FaultKind;
  struct Case {
    DWORD code;
    FaultKind kind;
  };
  const Case cases[] = {
      {EXCEPTION_ACCESS_VIOLATION, FaultKind::kAccessViolation},
      {EXCEPTION_IN_PAGE_ERROR, FaultKind::kAccessViolation},
      {EXCEPTION_STACK_OVERFLOW, FaultKind::kStackOverflow},
      {EXCEPTION_INT_DIVIDE_BY_ZERO, FaultKind::kDivisionByZero},
      {EXCEPTION_FLT_DENORMAL_OPERAND, FaultKind::kOther},
      {EXCEPTION_FLT_DIVIDE_BY_ZERO, FaultKind::kOther},
      {EXCEPTION_FLT_INEXACT_RESULT, FaultKind::kOther},
      {EXCEPTION_FLT_INVALID_OPERATION, FaultKind::kOther},
      {EXCEPTION_FLT_OVERFLOW, FaultKind::kOther},
      {EXCEPTION_FLT_UNDERFLOW, FaultKind::kOther},
      {EXCEPTION_ILLEGAL_INSTRUCTION, FaultKind::kOther},
      {EXCEPTION_PRIV_INSTRUCTION, FaultKind::kOther},
  };
  system_.PrepareProcess(ThrowKind);
  for (const Case& c : cases) {
    // An access violation's record: a read of address 16.
    const ULONG_PTR information[] = {0, 16};
    try {
      RaiseException(c.code, 0, 2, information);
      ADD_FAILURE() << std::hex << c.code << ": not raised as a failure";
    } catch (FaultKind kind) {
      EXPECT_EQ(kind, c.kind) << std::hex << c.code;
    }
  }
}

[[noreturn]] void ThrowDataAddress(platform::FaultKind, std::uintptr_t, std::uintptr_t data) {
  throw data;
}

// A failure raised from a call into system code resumes the caller as the call
// left it: what lives in registers across the calls of a loop (on x86, ebx, esi,
// edi and ebp are the caller's) is intact where each failure is caught.
TEST_F(Win32PlatformTest, AFailureRaisedInSystemCodeLeavesTheCallersValues) {
  system_.PrepareProcess(ThrowDataAddress);
  const ULONG_PTR read_of_address_16[] = {0, 16};
  unsigned caught = 0, sum = 0;
  for (unsigned round = 1; round <= 8; ++round) {
    try {
      RaiseException(EXCEPTION_ACCESS_VIOLATION, 0, 2, read_of_address_16);
    } catch (std::uintptr_t data_address) {
      EXPECT_EQ(data_address, 16u) << "round " << round;
      ++caught;
      sum += round;
    }
  }
  EXPECT_EQ(caught, 8u);
  EXPECT_EQ(sum, 36u);
}

TEST_F(Win32PlatformTest, AnAbsolutePathIsItsOwnFullPath) {
  const std::u16string path = u"C:\\vessa\\8.corvan\\Corvan.KDP\\BuildInfo.pas";
  EXPECT_EQ(system_.FullPathName(path), path);
}

std::size_t CRuntimeHeapBlocksInUse() {
  _HEAPINFO entry{};
  std::size_t blocks = 0;
  while (_heapwalk(&entry) == _HEAPOK) {
    if (entry._useflag == _USEDENTRY) ++blocks;
  }
  return blocks;
}

FakePlatform* platform_out_of_memory = nullptr;
bool out_of_memory_caught = false;
std::size_t heap_blocks_before_raising = 0;
std::size_t heap_blocks_after_raising = 0;

int RaiseOutOfMemoryBetweenHeapCounts() {
  // The thread's first walk may make the C run-time's data for the thread.
  CRuntimeHeapBlocksInUse();
  heap_blocks_before_raising = CRuntimeHeapBlocksInUse();
  platform_out_of_memory->allocations = 0;
  platform_out_of_memory->fail_allocation = 1;
  try {
    // Called by name: a new-expression whose block goes unused may be left out.
    ::operator delete(::operator new(1));
  } catch (const rtl::EOutOfMemory&) {
    out_of_memory_caught = true;
  }
  heap_blocks_after_raising = CRuntimeHeapBlocksInUse();
  return 0;
}

DWORD WINAPI RunProgramOnANewThread(LPVOID) {
  return static_cast<DWORD>(rtl::RunProgram(RaiseOutOfMemoryBetweenHeapCounts));
}

// Out of memory, raising the failure must take none. The C++ run-time here keeps
// each thread's record of the failures in flight in blocks of the C heap, made on
// the record's first use; start-up makes them. A new thread has none yet.
TEST(Win32RunTime, RaisingAFailureAfterStartUpTakesNoMemory) {
  // The process's first throw may set up the unwinder, which is not in question.
  try {
    rtl::Raise(rtl::EConvertError(u"first"));
  } catch (const rtl::Exception&) {
  }
  FakePlatform fake;
  platform_out_of_memory = &fake;
  const HANDLE thread = CreateThread(nullptr, 0, RunProgramOnANewThread, nullptr, 0, nullptr);
  ASSERT_NE(thread, nullptr);
  WaitForSingleObject(thread, INFINITE);
  DWORD status = 1;
  GetExitCodeThread(thread, &status);
  CloseHandle(thread);
  fake.fail_allocation = 0;
  EXPECT_EQ(status, 0u);
  EXPECT_TRUE(out_of_memory_caught);
  EXPECT_EQ(heap_blocks_after_raising, heap_blocks_before_raising);
}

}  // namespace
