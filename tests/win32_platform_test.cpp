// The real Win32 platform, where the system decides the bytes and the texts.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>
#undef CreateFile

#include <gtest/gtest.h>
#include <malloc.h>

#include <cstring>
#include <iterator>
#include <string>
#include <string_view>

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

// With too little room the count is the whole text's all the same, so that the
// caller can ask again with enough; the bytes go where they fit, and never past
// the room. In a code page the system cannot convert to, every unit beyond ASCII
// becomes "?".
TEST_F(Win32PlatformTest, EncodeCountsTheWholeTextWhateverTheRoom) {
  struct Case {
    platform::CodePage code_page;
    std::u16string text;
    std::string bytes;
  };
  const Case cases[] = {
      {1252, u"\u00E9", "\xE9"},      {1252, u"caf\u00E9", "caf\xE9"},
      {932, u"\u6642x", "\x8E\x9Ex"}, {65001, u"\u00E9\u00E9", "\xC3\xA9\xC3\xA9"},
      {12345, u"caf\u00E9", "caf?"},
  };
  for (const Case& c : cases) {
    for (std::size_t room = 0; room <= c.bytes.size() + 1; ++room) {
      char got[8];
      std::memset(got, '#', sizeof got);
      EXPECT_EQ(system_.Encode(c.text, c.code_page, got, room), c.bytes.size())
          << "code page " << c.code_page << ", room " << room;
      if (room >= c.bytes.size()) {
        EXPECT_EQ(std::string(got, c.bytes.size()), c.bytes) << "code page " << c.code_page;
      }
      EXPECT_EQ(std::string(got + room, sizeof got - room), std::string(sizeof got - room, '#'))
          << "code page " << c.code_page << ", room " << room;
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

// Some system texts have inserts, such as "%1" for a file's name, with nothing
// to put in them here: they stand as they are.
TEST_F(Win32PlatformTest, ASystemTextWithInsertsKeepsThem) {
  const std::u16string text = system_.ErrorText(ERROR_BAD_EXE_FORMAT);
  EXPECT_NE(text.find(u"%1"), std::u16string::npos) << testing::PrintToString(text);
}

// The run-time error notice may come before the output channel has opened (no
// test of this program opens it): it goes to the standard output of the moment.
TEST_F(Win32PlatformTest, StandardOutputTakesTheNoticeBeforeTheChannelOpens) {
  HANDLE reader = nullptr, writer = nullptr;
  ASSERT_TRUE(CreatePipe(&reader, &writer, nullptr, 0));
  const HANDLE saved_output = GetStdHandle(STD_OUTPUT_HANDLE);
  SetStdHandle(STD_OUTPUT_HANDLE, writer);
  const platform::OsError error = system_.WriteStandardOutput("notice", 6);
  SetStdHandle(STD_OUTPUT_HANDLE, saved_output);
  CloseHandle(writer);
  char got[16];
  DWORD count = 0;
  ReadFile(reader, got, sizeof got, &count, nullptr);
  CloseHandle(reader);
  EXPECT_EQ(error, 0u);
  EXPECT_EQ(std::string(got, count), "notice");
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

// A write to standard output that fails gives the system's code, whichever it
// is: here that of a volume, which takes no write of one byte (under Wine
// ERROR_INVALID_FUNCTION, the code 1).
TEST_F(Win32PlatformTest, AFailedWriteToStandardOutputGivesTheSystemsCode) {
  const HANDLE volume =
      CreateFileW(L"\\\\.\\C:", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                  nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(volume, INVALID_HANDLE_VALUE) << GetLastError();
  DWORD written = 0;
  ASSERT_FALSE(WriteFile(volume, "x", 1, &written, nullptr));
  const DWORD system_error = GetLastError();
  const HANDLE saved_output = GetStdHandle(STD_OUTPUT_HANDLE);
  SetStdHandle(STD_OUTPUT_HANDLE, volume);
  const platform::OsError error = system_.WriteStandardOutput("x", 1);
  SetStdHandle(STD_OUTPUT_HANDLE, saved_output);
  CloseHandle(volume);
  EXPECT_EQ(error, system_error);
}

[[gnu::noinline]] void TrapAnOverflow() { asm volatile("int $4"); }

// The overflow trap (INTO's vector) from the program's own code: mingw-w64's
// frame handler would continue it, and the program would go on as if nothing had
// happened. The program's handler sees it first.
TEST_F(Win32PlatformTest, AnOverflowTrapInTheProgramIsAFailure) {
  system_.PrepareProcess(ThrowKind);
  try {
    TrapAnOverflow();
    ADD_FAILURE() << "the program went on after the trap";
  } catch (platform::FaultKind kind) {
    EXPECT_EQ(kind, platform::FaultKind::kOther);
  }
}

[[noreturn]] void ThrowDataAddress(platform::FaultKind, std::uintptr_t, std::uintptr_t data) {
  throw data;
}

#if defined(__i386__)
// A function whose last byte is a load from the address it is given, which
// faults; the unwinder finds the frame by the byte before the return address.
// Directly after it comes a function that takes its return address from the top
// of the stack, where this one has put a zero.
extern "C" void LoadAtItsLastByte(const void* address) asm("buildstamp_load_at_its_last_byte");
asm(R"(
  .text
buildstamp_load_at_its_last_byte:
  .cfi_startproc
  pushl %esi
  .cfi_adjust_cfa_offset 4
  .cfi_rel_offset %esi, 0
  movl 8(%esp), %esi
  pushl $0
  .cfi_adjust_cfa_offset 4
  lodsb
  .cfi_endproc
buildstamp_after_the_last_byte:
  .cfi_startproc
  ret
  .cfi_endproc
)");

TEST_F(Win32PlatformTest, AFaultAtAFunctionsLastByteIsCaughtInItsCaller) {
  system_.PrepareProcess(ThrowKind);
  try {
    LoadAtItsLastByte(nullptr);
    ADD_FAILURE() << "the load did not fault";
  } catch (platform::FaultKind kind) {
    EXPECT_EQ(kind, platform::FaultKind::kAccessViolation);
  }
}
#endif

// No dialog box may hold up a build: none for a drive without its disk, a fault,
// or a file that cannot be found.
TEST_F(Win32PlatformTest, TheSystemShowsTheProcessNoDialogBox) {
  SetErrorMode(0);
  system_.PrepareProcess(ThrowKind);
  const UINT no_dialog_box =
      SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX;
  EXPECT_EQ(GetErrorMode() & no_dialog_box, no_dialog_box) << std::hex << GetErrorMode();
}

EXCEPTION_RECORD offered_record;
CONTEXT offered_context;

LONG WINAPI RecordTheOffer(EXCEPTION_POINTERS* offer) {
  offered_record = *offer->ExceptionRecord;
  offered_context = *offer->ContextRecord;
  return EXCEPTION_EXECUTE_HANDLER;
}

// What a crash report is made of: the process's filter sees the offer first, as
// the system's reporting does after it. The failure is the program's own
// exception, which cannot be continued, at the failure's address, with the
// thread's registers.
TEST_F(Win32PlatformTest, AnEscapedFailureIsOfferedAsTheProgramsOwnException) {
  const LPTOP_LEVEL_EXCEPTION_FILTER saved_filter = SetUnhandledExceptionFilter(RecordTheOffer);
  system_.OfferEscapedFailure(0x1234);
  SetUnhandledExceptionFilter(saved_filter);
  EXPECT_EQ(offered_record.ExceptionCode, 0xE0425354u);
  EXPECT_EQ(offered_record.ExceptionFlags, static_cast<DWORD>(EXCEPTION_NONCONTINUABLE));
  EXPECT_EQ(offered_record.ExceptionAddress, reinterpret_cast<void*>(0x1234));
  EXPECT_EQ(offered_context.ContextFlags & CONTEXT_CONTROL, static_cast<DWORD>(CONTEXT_CONTROL));
}

// Every other round the system function faults after it has put values of its
// own in the registers that the caller keeps (Wine's GetCurrentDirectoryW copies
// with esi and edi). A child's task: the locks that the system function held
// stay taken when the failure leaves it, which would stop later tests.
UINT FaultInSystemCodeAndGoOn() {
  platform::Native().PrepareProcess(ThrowDataAddress);
  const ULONG_PTR read_of_address_16[] = {0, 16};
  wchar_t* volatile nowhere = nullptr;
  unsigned caught = 0, sum = 0;
  for (unsigned round = 1; round <= 8; ++round) {
    try {
      if (round % 2 == 1) {
        RaiseException(EXCEPTION_ACCESS_VIOLATION, 0, 2, read_of_address_16);
      } else {
        GetCurrentDirectoryW(MAX_PATH, nowhere);
      }
    } catch (std::uintptr_t data_address) {
      if (data_address == (round % 2 == 1 ? 16u : 0u)) ++caught;
      sum += round;
    }
  }
  return caught == 8 && sum == 36 ? 0 : 1;
}

DWORD WINAPI FaultInSystemCodeWhenTold(void* go) {
  WaitForSingleObject(go, INFINITE);
  GetCurrentDirectoryW(MAX_PATH, nullptr);
  return 0;
}

// A child's task: another thread faults in system code while the program's
// thread waits inside a call into system code. The fault is that thread's own:
// the program's call is not unwound for it, and the process ends as it does for
// a failure that nothing catches.
UINT FaultInSystemCodeOnAnotherThread() {
  platform::Native().PrepareProcess(ThrowDataAddress);
  const HANDLE go = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  const HANDLE thread = CreateThread(nullptr, 0, FaultInSystemCodeWhenTold, go, 0, nullptr);
  try {
    // Told only once this thread waits, so the fault comes during the call.
    SignalObjectAndWait(go, thread, INFINITE, FALSE);
  } catch (std::uintptr_t) {
    return 1;
  }
  return 0;
}

// What this program does when a test starts it again as a child: the task that
// BUILDSTAMP_CHILD_TASK names, before any test or test environment has thrown,
// and then it ends, with the task's status.
[[maybe_unused]] const bool ran_as_a_child = [] {
  wchar_t task[64] = {};
  if (GetEnvironmentVariableW(L"BUILDSTAMP_CHILD_TASK", task, std::size(task)) == 0) return false;
  const std::wstring_view name = task;
  UINT status = 0;
  if (name == L"offer an escaped failure") platform::Native().OfferEscapedFailure(0x1234);
  if (name == L"fault in system code") status = FaultInSystemCodeAndGoOn();
  if (name == L"fault on another thread") status = FaultInSystemCodeOnAnotherThread();
  ExitProcess(status);
}();

// Starts this program again as a child with a task, and no standard handles.
PROCESS_INFORMATION StartChild(const wchar_t* task, DWORD creation_flags) {
  wchar_t program[MAX_PATH];
  PROCESS_INFORMATION child{};
  if (GetModuleFileNameW(nullptr, program, MAX_PATH) == 0) return child;
  wchar_t command_line[] = L"unit_tests";
  // The child must not take the test runner's mark of a run that ended early.
  wchar_t unfinished_mark[MAX_PATH] = {};
  const bool marked =
      GetEnvironmentVariableW(L"TEST_PREMATURE_EXIT_FILE", unfinished_mark, MAX_PATH) != 0;
  SetEnvironmentVariableW(L"TEST_PREMATURE_EXIT_FILE", nullptr);
  SetEnvironmentVariableW(L"BUILDSTAMP_CHILD_TASK", task);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  CreateProcessW(program, command_line, nullptr, nullptr, FALSE, creation_flags, nullptr, nullptr,
                 &startup, &child);
  SetEnvironmentVariableW(L"BUILDSTAMP_CHILD_TASK", nullptr);
  if (marked) SetEnvironmentVariableW(L"TEST_PREMATURE_EXIT_FILE", unfinished_mark);
  return child;
}

// Runs this program again as a child with a task, and gives how it ended.
DWORD ChildExitCode(const wchar_t* task) {
  const PROCESS_INFORMATION child = StartChild(task, 0);
  if (child.hProcess == nullptr) {
    ADD_FAILURE() << "the child did not start: " << GetLastError();
    return STILL_ACTIVE;
  }
  DWORD status = STILL_ACTIVE;
  if (WaitForSingleObject(child.hProcess, 60000) == WAIT_OBJECT_0) {
    GetExitCodeProcess(child.hProcess, &status);
  } else {
    ADD_FAILURE() << "the child hangs";
    TerminateProcess(child.hProcess, 1);
  }
  CloseHandle(child.hThread);
  CloseHandle(child.hProcess);
  return status;
}

// A failure raised from a call into system code resumes the caller as the call
// left it: what lives in registers across the calls of a loop (on x86, ebx, esi,
// edi and ebp are the caller's) is intact where each failure is caught.
TEST(Win32Child, AFailureRaisedInSystemCodeLeavesTheCallersValues) {
  EXPECT_EQ(ChildExitCode(L"fault in system code"), 0u)
      << "1: a failure lost or a value changed; else how the child ended";
}

TEST(Win32Child, AFaultInSystemCodeOnAnotherThreadStaysThatThreads) {
  const DWORD status = ChildExitCode(L"fault on another thread");
  EXPECT_NE(status, 1u) << "raised as the program's thread's failure";
  EXPECT_NE(status, 0u) << "lost";
}

// With a debugger attached the unhandled-exception filter leaves the failure to
// it: the debugger sees it raised as the program's own exception, which cannot
// be continued.
TEST(Win32Child, ADebuggerTakesOverAnEscapedFailure) {
  const PROCESS_INFORMATION child =
      StartChild(L"offer an escaped failure", DEBUG_ONLY_THIS_PROCESS);
  ASSERT_NE(child.hProcess, nullptr) << GetLastError();

  DWORD offered_flags = 0;
  unsigned offers_seen = 0;
  for (bool running = true; running;) {
    DEBUG_EVENT event{};
    ASSERT_TRUE(WaitForDebugEvent(&event, 60000)) << "the child hangs";
    DWORD answer = DBG_CONTINUE;
    switch (event.dwDebugEventCode) {
      case CREATE_PROCESS_DEBUG_EVENT:
        CloseHandle(event.u.CreateProcessInfo.hFile);
        break;
      case LOAD_DLL_DEBUG_EVENT:
        CloseHandle(event.u.LoadDll.hFile);
        break;
      case EXCEPTION_DEBUG_EVENT: {
        const EXCEPTION_RECORD& record = event.u.Exception.ExceptionRecord;
        if (record.ExceptionCode == 0xE0425354 && event.u.Exception.dwFirstChance) {
          ++offers_seen;
          offered_flags = record.ExceptionFlags;
        }
        // The system's breakpoint when the child starts is the debugger's own.
        if (record.ExceptionCode != EXCEPTION_BREAKPOINT) answer = DBG_EXCEPTION_NOT_HANDLED;
        break;
      }
      case EXIT_PROCESS_DEBUG_EVENT:
        running = false;
        break;
    }
    ContinueDebugEvent(event.dwProcessId, event.dwThreadId, answer);
  }
  CloseHandle(child.hThread);
  CloseHandle(child.hProcess);
  EXPECT_EQ(offers_seen, 1u);
  EXPECT_EQ(offered_flags, static_cast<DWORD>(EXCEPTION_NONCONTINUABLE));
}

// A file of that name in the system's folder for temporary files.
std::wstring TemporaryFile(const wchar_t* name) {
  wchar_t folder[MAX_PATH];
  const DWORD length = GetTempPathW(MAX_PATH, folder);
  return std::wstring(folder, length) + name;
}

// A created file is open for reading as well as writing, as a Pascal program's
// Rewrite opens it: what was written reads back through the same handle.
TEST_F(Win32PlatformTest, ACreatedFileReadsBackWhatWasWritten) {
  const std::wstring path = TemporaryFile(L"buildstamp-read-back.pas");
  const platform::OpenResult created = system_.CreateFile(std::u16string(path.begin(), path.end()));
  ASSERT_EQ(created.error, 0u);
  const HANDLE file = reinterpret_cast<HANDLE>(created.handle);
  EXPECT_EQ(system_.WriteFile(created.handle, "unit", 4).written, 4u);
  SetFilePointer(file, 0, nullptr, FILE_BEGIN);
  char bytes[8] = {};
  DWORD read = 0;
  const BOOL read_back = ReadFile(file, bytes, sizeof bytes, &read, nullptr);
  const DWORD error = GetLastError();
  system_.CloseFile(created.handle);
  DeleteFileW(path.c_str());
  EXPECT_TRUE(read_back) << "error " << error;
  EXPECT_EQ(std::string(bytes, read), "unit");
}

// A failed close gives the system's code, for the save to report: here a
// handle closed already.
TEST_F(Win32PlatformTest, AFailedCloseGivesTheSystemsCode) {
  const std::wstring path = TemporaryFile(L"buildstamp-close.pas");
  const platform::OpenResult created = system_.CreateFile(std::u16string(path.begin(), path.end()));
  ASSERT_EQ(created.error, 0u);
  EXPECT_EQ(system_.CloseFile(created.handle), 0u);
  EXPECT_EQ(system_.CloseFile(created.handle),
            static_cast<platform::OsError>(ERROR_INVALID_HANDLE));
  DeleteFileW(path.c_str());
}

TEST_F(Win32PlatformTest, AnAbsolutePathIsItsOwnFullPath) {
  const std::u16string path = u"C:\\vessa\\8.corvan\\Corvan.KDP\\BuildInfo.pas";
  EXPECT_EQ(system_.FullPathName(path), path);
}

// One direction of the heap's traffic on a thread of its own, started before the
// heap is locked, since a new thread takes blocks of the heap as it starts. The
// blocks are too large for the small-block front end (Windows' own, and Wine's
// in Wine 10), which serializes by other means than the heap's lock.
constexpr std::size_t kLockedBlockSize = 48 * 1024;

struct HeapTraffic {
  platform::Platform& system;
  bool take;  // else give back
  void* blocks[64] = {};
  HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HANDLE go = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  volatile LONG done = 0;
};

DWORD WINAPI RunHeapTraffic(LPVOID parameter) {
  HeapTraffic& traffic = *static_cast<HeapTraffic*>(parameter);
  SetEvent(traffic.ready);
  WaitForSingleObject(traffic.go, INFINITE);
  for (void*& block : traffic.blocks) {
    if (traffic.take) {
      block = traffic.system.Allocate(kLockedBlockSize);
    } else {
      traffic.system.Free(block);
    }
  }
  traffic.done = 1;
  return 0;
}

// The program's own code has one thread, but the system's threads (a console
// control handler's, the loader's) use the process heap too: the program takes
// and gives back its blocks under the heap's lock, and waits while another
// thread holds it.
TEST_F(Win32PlatformTest, BlocksComeAndGoUnderTheProcessHeapsLock) {
  HeapTraffic take{system_, true};
  HeapTraffic give{system_, false};
  for (void*& block : give.blocks) block = system_.Allocate(kLockedBlockSize);
  for (HeapTraffic* traffic : {&take, &give}) {
    const HANDLE thread = CreateThread(nullptr, 0, RunHeapTraffic, traffic, 0, nullptr);
    ASSERT_NE(thread, nullptr);
    WaitForSingleObject(traffic->ready, INFINITE);
    ASSERT_TRUE(HeapLock(GetProcessHeap()));
    SetEvent(traffic->go);
    Sleep(100);
    const LONG done_while_locked = traffic->done;
    HeapUnlock(GetProcessHeap());
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
    CloseHandle(traffic->ready);
    CloseHandle(traffic->go);
    EXPECT_EQ(done_while_locked, 0) << (traffic->take ? "taking" : "giving back");
    EXPECT_EQ(traffic->done, 1);
  }
  for (void* block : take.blocks) system_.Free(block);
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
