// The platform on Windows: the Win32 calls by name, with their own flags, code
// pages and error codes, and the processor's faults, raised as the program's
// failures. The 32-bit program's calls into system code are recorded apart, in
// win32_x86_system_calls.cpp.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>
// The platform's own CreateFile is meant below, not the Win32 macro.
#undef CreateFile

#include <algorithm>
#include <climits>
#include <cstring>
#include <string_view>

#include "platform/platform.h"
#include "platform/win32_x86_system_calls.h"

namespace platform {
namespace {

static_assert(sizeof(wchar_t) == sizeof(char16_t));

const wchar_t* Wide(const char16_t* text) { return reinterpret_cast<const wchar_t*>(text); }
wchar_t* Wide(char16_t* text) { return reinterpret_cast<wchar_t*>(text); }

// The code of the failures of this program when they are offered to the system.
constexpr DWORD kEscapedFailureCode = 0xE0425354;

// Room the stack keeps for raising a stack overflow: the trip wire lies this far
// above the end of the stack, and the system keeps as much in reserve.
constexpr std::uintptr_t kStackReserve = 64 * 1024;
constexpr std::uintptr_t kPageSize = 4096;

FaultHandler fault_handler = nullptr;
std::uintptr_t stack_trip_wire = 0;

// The fault that RaisePendingFault raises, recorded by the exception handler.
struct PendingFault {
  FaultKind kind;
  std::uintptr_t code_address;
  std::uintptr_t data_address;
  // The head of the chain of SEH frames to go back to, when the frames of
  // system code are left behind; nullptr when the chain stays as it is.
  void* exception_list;
};
PendingFault pending_fault;

// Runs in place of the faulting instruction, or of the call into system code
// that faulted, as if it had been called from there, so that the failure
// unwinds the program's frames and try blocks from that point.
[[gnu::noinline]] void RaisePendingFault() {
#if defined(__i386__)
  // The chain's head is the first word of the thread's information block.
  if (pending_fault.exception_list != nullptr) {
    asm volatile("movl %0, %%fs:0" : : "r"(pending_fault.exception_list) : "memory");
  }
#endif
  fault_handler(pending_fault.kind, pending_fault.code_address, pending_fault.data_address);
}

// A guard page early in the stack, so that an overflow arrives while there is
// still room to raise it; Wine leaves almost nothing when its own guard fires.
void ArmStackTripWire() {
  MEMORY_BASIC_INFORMATION stack{};
  // The thread's own stack is there to query.
  if (VirtualQuery(&stack, &stack, sizeof stack) == 0) return;  // GCOVR_EXCL_BR_LINE: it is
  const auto page = reinterpret_cast<std::uintptr_t>(stack.AllocationBase) + kStackReserve;
  // GCOVR_EXCL_BR_START: the page is the stack's own, to commit
  if (VirtualAlloc(reinterpret_cast<void*>(page), kPageSize, MEM_COMMIT,
                   PAGE_READWRITE | PAGE_GUARD) != nullptr) {
    // GCOVR_EXCL_BR_STOP
    stack_trip_wire = page;
  }
}

bool IsProcessorFault(const EXCEPTION_RECORD& record, FaultKind& kind) {
  switch (record.ExceptionCode) {
    case EXCEPTION_ACCESS_VIOLATION:
    case EXCEPTION_IN_PAGE_ERROR:
      kind = FaultKind::kAccessViolation;
      return true;
    case EXCEPTION_STACK_OVERFLOW:
      kind = FaultKind::kStackOverflow;
      return true;
    case EXCEPTION_GUARD_PAGE: {
      const std::uintptr_t address = record.ExceptionInformation[1];
      kind = FaultKind::kStackOverflow;
      // GCOVR_EXCL_BR_START: armed at the start, it is the program's one guard page
      return stack_trip_wire != 0 && address - stack_trip_wire < kPageSize;
      // GCOVR_EXCL_BR_STOP
    }
    case EXCEPTION_INT_DIVIDE_BY_ZERO:
      kind = FaultKind::kDivisionByZero;
      return true;
    case EXCEPTION_ARRAY_BOUNDS_EXCEEDED:
    case EXCEPTION_DATATYPE_MISALIGNMENT:
    case EXCEPTION_FLT_DENORMAL_OPERAND:
    case EXCEPTION_FLT_DIVIDE_BY_ZERO:
    case EXCEPTION_FLT_INEXACT_RESULT:
    case EXCEPTION_FLT_INVALID_OPERATION:
    case EXCEPTION_FLT_OVERFLOW:
    case EXCEPTION_FLT_STACK_CHECK:
    case EXCEPTION_FLT_UNDERFLOW:
    case EXCEPTION_ILLEGAL_INSTRUCTION:
    case EXCEPTION_INT_OVERFLOW:
    case EXCEPTION_PRIV_INSTRUCTION:
      kind = FaultKind::kOther;
      return true;
    default:
      return false;
  }
}

// Notes a processor fault for RaisePendingFault; false for everything else, C++
// throws included, which passes on.
bool RecordFault(const EXCEPTION_RECORD& record) {
  FaultKind kind;
  if (!IsProcessorFault(record, kind)) return false;
  const auto code_address = reinterpret_cast<std::uintptr_t>(record.ExceptionAddress);
  const std::uintptr_t data_address =
      kind == FaultKind::kAccessViolation ? record.ExceptionInformation[1] : 0;
  pending_fault = {kind, code_address, data_address, nullptr};
  return true;
}

// Raises the pending fault in place of the faulting instruction.
LONG ResumeAtFault(CONTEXT& context) {
  // The return address lies inside the faulting instruction, so the unwinder
  // finds that instruction's frame and try range.
  const std::uintptr_t return_address = pending_fault.code_address + 1;
#if defined(__x86_64__)
  std::uintptr_t stack_pointer = context.Rsp - sizeof return_address;
  if (stack_pointer % 16 != 8) stack_pointer -= 8;
  *reinterpret_cast<std::uintptr_t*>(stack_pointer) = return_address;
  context.Rsp = stack_pointer;
  context.Rip = reinterpret_cast<std::uintptr_t>(&RaisePendingFault);
#elif defined(__i386__)
  const std::uintptr_t stack_pointer = context.Esp - sizeof return_address;
  *reinterpret_cast<std::uintptr_t*>(stack_pointer) = return_address;
  context.Esp = stack_pointer;
  context.Eip = reinterpret_cast<std::uintptr_t>(&RaisePendingFault);
#else
#error "no fault redirection for this processor"
#endif
  return EXCEPTION_CONTINUE_EXECUTION;
}

// The loaded module that holds a code address, or nullptr when none does.
HMODULE ModuleAt(std::uintptr_t address) {
  HMODULE module = nullptr;
  if (address == 0 || !GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                                              GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                                          reinterpret_cast<LPCWSTR>(address), &module)) {
    return nullptr;
  }
  return module;
}

bool IsInProgram(const void* code) {
  return ModuleAt(reinterpret_cast<std::uintptr_t>(code)) == GetModuleHandleW(nullptr);
}

// First in line for every exception of the process: a fault in the program's
// own code becomes its failure at once.
LONG CALLBACK OnFaultInProgram(EXCEPTION_POINTERS* exception) {
  const EXCEPTION_RECORD& record = *exception->ExceptionRecord;
  // The program's own code raises no exception but the processor's faults: a C++
  // throw is raised in system code.
  if (!IsInProgram(record.ExceptionAddress) || !RecordFault(record)) {  // GCOVR_EXCL_BR_LINE: all
    return EXCEPTION_CONTINUE_SEARCH;
  }
  return ResumeAtFault(*exception->ContextRecord);
}

// Last in line: a fault in system code that the system code did not handle
// itself. Some system functions catch faults of their own on purpose.
LONG WINAPI OnUnhandledFault(EXCEPTION_POINTERS* exception) {
  if (!RecordFault(*exception->ExceptionRecord)) return EXCEPTION_CONTINUE_SEARCH;
#if defined(__i386__)
  // Raised from the program's call, whose frames the unwinder knows.
  if (InSystemCall()) {
    pending_fault.exception_list = ResumeAtSystemCall(*exception->ContextRecord, RaisePendingFault);
    return EXCEPTION_CONTINUE_EXECUTION;
  }
#endif
  return ResumeAtFault(*exception->ContextRecord);
}

// The file name of a module, without its folder, into `name`. The path may be as
// long as the system allows paths to be (a deep folder, where long paths are
// enabled); it is read into static room, so a report needs neither memory nor stack.
std::size_t ModuleFileName(HMODULE module, char16_t* name, std::size_t capacity) {
  static char16_t path[32768];
  const DWORD length = GetModuleFileNameW(module, Wide(path), std::size(path));
  // A module's name is a whole path, with backslashes, that fits the room.
  if (length == 0 || length >= std::size(path)) return 0;  // GCOVR_EXCL_BR_LINE: it fits
  std::size_t start = length;
  // GCOVR_EXCL_BR_START: a whole path, with backslashes
  while (start > 0 && path[start - 1] != u'\\' && path[start - 1] != u'/') --start;
  // GCOVR_EXCL_BR_STOP
  const std::size_t count = std::min<std::size_t>(length - start, capacity);
  std::memcpy(name, path + start, count * sizeof(char16_t));
  return count;
}

class Win32Platform final : public Platform {
 public:
  void* Allocate(std::size_t size) override {
    // Nothing here asks for no bytes.
    return HeapAlloc(GetProcessHeap(), 0, size != 0 ? size : 1);  // GCOVR_EXCL_BR_LINE: bytes asked
  }

  void Free(void* block) override { HeapFree(GetProcessHeap(), 0, block); }

  void PrepareProcess(FaultHandler handler) override {
    fault_handler = handler;
    // No dialog box and no error reporting: every failure ends in a report.
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
    if (exception_handler_ == nullptr) {
      exception_handler_ = AddVectoredExceptionHandler(1, OnFaultInProgram);
    }
    // Not called while a debugger is attached: the debugger then sees the fault.
    SetUnhandledExceptionFilter(OnUnhandledFault);
    ULONG guarantee = kStackReserve;
    SetThreadStackGuarantee(&guarantee);
    ArmStackTripWire();
    ansi_code_page_ = GetACP();
  }

  void SelectUserLocale() override {
    SetThreadLocale(LOCALE_USER_DEFAULT);
    locale_ = GetThreadLocale();
    // GCOVR_EXCL_BR_START: the thread's locale is the user's, there and installed
    if (locale_ == 0) locale_ = 1033;
    if (!IsValidLocale(locale_, LCID_INSTALLED)) locale_ = GetThreadLocale();
    // GCOVR_EXCL_BR_STOP
  }

  // Room for two units and the terminating NUL: a longer item fails to fit.
  std::optional<std::u16string> TimeSeparatorItem() override {
    char16_t item[3];
    const int length = GetLocaleInfoW(locale_, LOCALE_STIME, Wide(item), std::size(item));
    if (length == 0) return std::nullopt;
    return std::u16string(item, static_cast<std::size_t>(length - 1));
  }

  ClockReading LocalTime() override {
    SYSTEMTIME now;
    GetLocalTime(&now);
    return ClockReading{now.wYear,   now.wMonth,  now.wDay,         now.wHour,
                        now.wMinute, now.wSecond, now.wMilliseconds};
  }

  OpenResult CreateFile(std::u16string_view path) override {
    const std::u16string terminated(path);
    HANDLE file = CreateFileW(Wide(terminated.c_str()), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                              CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return {-1, GetLastError()};
    return {reinterpret_cast<FileHandle>(file), 0};
  }

  std::u16string FullPathName(std::u16string_view path) override {
    const std::u16string terminated(path);
    char16_t full[1024];
    const DWORD length =
        GetFullPathNameW(Wide(terminated.c_str()), std::size(full), Wide(full), nullptr);
    // The one path is absolute and short.
    if (length == 0 || length >= std::size(full)) return terminated;  // GCOVR_EXCL_BR_LINE: fits
    return std::u16string(full, length);
  }

  WriteResult WriteFile(FileHandle file, const void* bytes, std::size_t count) override {
    DWORD written = 0;
    if (!::WriteFile(reinterpret_cast<HANDLE>(file), bytes, static_cast<DWORD>(count), &written,
                     nullptr)) {
      return {0, GetLastError()};
    }
    return {written, 0};
  }

  OsError CloseFile(FileHandle file) override {
    return CloseHandle(reinterpret_cast<HANDLE>(file)) ? 0 : GetLastError();
  }

  std::u16string ErrorText(OsError error) override {
    char16_t text[1024];
    const DWORD length = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                        nullptr, error, 0, Wide(text), std::size(text), nullptr);
    return std::u16string(text, length);
  }

  StreamKind OpenStandardOutput() override {
    output_handle_ = GetStdHandle(STD_OUTPUT_HANDLE);
    switch (GetFileType(output_handle_)) {
      case FILE_TYPE_CHAR:
        return StreamKind::kCharacterDevice;
      case FILE_TYPE_DISK:
      case FILE_TYPE_PIPE:
        return StreamKind::kFileOrPipe;
      default:
        return StreamKind::kUnusable;
    }
  }

  OsError WriteStandardOutput(const char* bytes, std::size_t count) override {
    DWORD written = 0;
    // The run-time error notice may come before the channel has ever opened.
    const HANDLE output =
        output_handle_ != nullptr ? output_handle_ : GetStdHandle(STD_OUTPUT_HANDLE);
    if (::WriteFile(output, bytes, static_cast<DWORD>(count), &written, nullptr)) {
      return 0;
    }
    const DWORD error = GetLastError();
    // A failed write sets its error code.
    return error != 0 ? error : ERROR_WRITE_FAULT;  // GCOVR_EXCL_BR_LINE: never 0
  }

  void WriteStandardError(const char* bytes, std::size_t count) override {
    DWORD written = 0;
    ::WriteFile(GetStdHandle(STD_ERROR_HANDLE), bytes, static_cast<DWORD>(count), &written,
                nullptr);
  }

  // The system's code is the run-time's own: 5 is "File access denied" here.
  InOutError InOutErrorOf(OsError error) override { return {static_cast<int>(error), true}; }

  CodePage OutputCodePage(StreamKind kind) override {
    return kind == StreamKind::kCharacterDevice ? GetConsoleOutputCP() : ansi_code_page_;
  }

  CodePage ErrorCodePage() override { return GetOEMCP(); }

  // Default flags: a character the code page lacks becomes its best-fit
  // character, or else its default character.
  std::size_t Encode(std::u16string_view text, CodePage code_page, char* bytes,
                     std::size_t capacity) override {
    if (text.empty()) return 0;
    const int units = static_cast<int>(text.size());
    const int room = static_cast<int>(std::min<std::size_t>(capacity, INT_MAX));
    if (room > 0) {
      const int size = WideCharToMultiByte(code_page, 0, Wide(text.data()), units, bytes, room,
                                           nullptr, nullptr);
      if (size > 0) return static_cast<std::size_t>(size);
      if (GetLastError() != ERROR_INSUFFICIENT_BUFFER) {
        return ReplaceNonAscii(text, bytes, capacity);
      }
    }
    const int size =
        WideCharToMultiByte(code_page, 0, Wide(text.data()), units, nullptr, 0, nullptr, nullptr);
    if (size <= 0) return ReplaceNonAscii(text, bytes, capacity);
    return static_cast<std::size_t>(size);
  }

  CodeLocation LocateCode(std::uintptr_t address) override {
    CodeLocation location{};
    const std::size_t capacity = std::size(location.module_name);
    if (const HMODULE module = ModuleAt(address); module != nullptr) {
      location.module_name_length = ModuleFileName(module, location.module_name, capacity);
      location.offset = address - reinterpret_cast<std::uintptr_t>(module);
    } else {
      location.module_name_length = ModuleFileName(nullptr, location.module_name, capacity);
      location.offset = address >= 0x1000 ? address - 0x1000 : 0;
    }
    return location;
  }

  // The unhandled-exception filter sees the failure first. A debugger that is
  // attached gets it raised as an exception of its own, and decides the end.
  void OfferEscapedFailure(std::uintptr_t code_address) override {
    EXCEPTION_RECORD record{};
    record.ExceptionCode = kEscapedFailureCode;
    record.ExceptionFlags = EXCEPTION_NONCONTINUABLE;
    record.ExceptionAddress = reinterpret_cast<void*>(code_address);
    CONTEXT context{};
    RtlCaptureContext(&context);
    EXCEPTION_POINTERS pointers{&record, &context};
    // Taken with a debugger, by Win32Child.ADebuggerTakesOverAnEscapedFailure, in a
    // child that the failure ends before it writes its coverage counters.
    // GCOVR_EXCL_BR_START: taken in a child that writes no counters
    if (UnhandledExceptionFilter(&pointers) == EXCEPTION_CONTINUE_SEARCH) {
      RaiseException(kEscapedFailureCode, EXCEPTION_NONCONTINUABLE, 0, nullptr);
    }
    // GCOVR_EXCL_BR_STOP
  }

 private:
  void* exception_handler_ = nullptr;
  HANDLE output_handle_ = nullptr;
  LCID locale_ = 1033;
  CodePage ansi_code_page_ = CP_ACP;
};

constinit Win32Platform native_platform;

}  // namespace

Platform& Native() { return native_platform; }

}  // namespace platform
