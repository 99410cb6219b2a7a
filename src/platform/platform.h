// The one door to the operating system. Everything above this layer is portable;
// a real implementation per system sits beside this file, and tests install fakes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// An error code as the operating system reports it (errno, GetLastError); 0 is none.
using OsError = std::uint32_t;

// A code page number where the system has them; 0 stands for "the locale's own".
using CodePage = std::uint32_t;

// UTF-8, which every system converts to whatever its locale.
constexpr CodePage kUtf8CodePage = 65001;

using FileHandle = std::intptr_t;

struct ClockReading {
  std::uint16_t year, month, day, hour, minute, second, millisecond;
};

struct OpenResult {
  FileHandle handle;
  OsError error;  // the handle is valid only when this is 0
};

struct WriteResult {
  std::size_t written;
  OsError error;
};

// A failed write as the run-time I/O error that it stands for. The code becomes
// the failure's ErrorCode. A mapped code is the run-time's own and takes its
// message from the run-time's table; any other is a system code, shown as a number.
struct InOutError {
  int code;
  bool mapped;
};

enum class StreamKind { kUnusable, kCharacterDevice, kFileOrPipe };

enum class FaultKind { kAccessViolation, kStackOverflow, kDivisionByZero, kOther };

// Called on the faulting thread, in place of the faulting instruction; it never returns.
using FaultHandler = void (*)(FaultKind kind, std::uintptr_t code_address,
                              std::uintptr_t data_address);

// Where a code address lies: the file name of its module and its offset into
// that module's image. Fixed size, so a failure report needs no memory.
struct CodeLocation {
  char16_t module_name[256];
  std::size_t module_name_length;
  std::uintptr_t offset;
};

class Platform {
 public:
  // Memory. Allocate returns nullptr when memory is exhausted.
  virtual void* Allocate(std::size_t size) = 0;
  virtual void Free(void* block) = 0;

  // Process start. Faults become calls of the handler, and a write to a pipe
  // without a reader fails with an error code instead of ending the process.
  virtual void PrepareProcess(FaultHandler handler) = 0;
  virtual void SelectUserLocale() = 0;

  // The locale's time separator item as the system spells it, or nothing when it
  // cannot be read or has no usable form.
  virtual std::optional<std::u16string> TimeSeparatorItem() = 0;

  virtual ClockReading LocalTime() = 0;

  // Files. Path is the Windows form of the path; each system maps it to its own.
  virtual OpenResult CreateFile(std::u16string_view path) = 0;
  // The path in fully expanded form, as the system would resolve it.
  virtual std::u16string FullPathName(std::u16string_view path) = 0;
  virtual WriteResult WriteFile(FileHandle file, const void* bytes, std::size_t count) = 0;
  // Returns the error code of a failed close, or 0. A file system that sends the
  // data on only at the close (NFS, SMB, FUSE) reports a failed write here.
  virtual OsError CloseFile(FileHandle file) = 0;
  // The system's description of an error code, untrimmed; empty when it has none.
  virtual std::u16string ErrorText(OsError error) = 0;

  // Standard handles. Opening standard output takes the handle that later writes
  // use, and tells its kind. A write to it reports its error code, or 0.
  virtual StreamKind OpenStandardOutput() = 0;
  virtual OsError WriteStandardOutput(const char* bytes, std::size_t count) = 0;
  virtual void WriteStandardError(const char* bytes, std::size_t count) = 0;
  // The run-time I/O error for the system error code of a failed standard-output write.
  virtual InOutError InOutErrorOf(OsError error) = 0;

  // The code page of each standard handle.
  virtual CodePage OutputCodePage(StreamKind kind) = 0;
  virtual CodePage ErrorCodePage() = 0;
  // Converts the text in one conversion; characters the code page lacks become
  // its best-fit or default character. The bytes go to `bytes` when they fit in
  // `capacity`, and the result is their number either way, so a caller with too
  // little room can ask again with enough. Short text needs no memory.
  virtual std::size_t Encode(std::u16string_view text, CodePage code_page, char* bytes,
                             std::size_t capacity) = 0;

  virtual CodeLocation LocateCode(std::uintptr_t address) = 0;

  // Offers a failure that escaped the program to the system's facility for
  // crash reports and debuggers. Returns when the system leaves it to the
  // program's last-resort report; when the system takes it over, it decides how
  // the process ends.
  virtual void OfferEscapedFailure(std::uintptr_t code_address) = 0;

 protected:
  ~Platform() = default;
};

// Converts the text in the code page and hands the bytes to `use`: from the stack
// when they are few, so that the usual text needs no memory, else from the heap.
template <typename Use>
void WithEncodedText(Platform& system, std::u16string_view text, CodePage code_page, Use use) {
  char fixed[512];
  const std::size_t size = system.Encode(text, code_page, fixed, sizeof fixed);
  if (size <= sizeof fixed) return use(std::string_view(fixed, size));
  std::string bytes(size, '\0');
  system.Encode(text, code_page, bytes.data(), size);
  use(std::string_view(bytes));
}

// The text in the code page, whatever its length.
std::string EncodeText(Platform& system, std::u16string_view text, CodePage code_page);

// For the implementations, in the form of Encode: the text with every unit beyond
// ASCII as "?", where the system cannot convert it; and UTF-8, with U+FFFD for a
// lone surrogate.
std::size_t ReplaceNonAscii(std::u16string_view text, char* bytes, std::size_t capacity);
std::size_t EncodeUtf8(std::u16string_view text, char* bytes, std::size_t capacity);

// The platform in use: the native one unless a test has installed another.
Platform& Current();
Platform& Native();
// Installs a platform and returns the one it replaces; nullptr restores the native one.
Platform* Install(Platform* platform);

}  // namespace platform
