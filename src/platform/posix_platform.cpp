// The platform on Linux and other POSIX systems: the C library's and the
// kernel's calls (those of the file, the standard handles, the clock and the
// conversions through the table of posix_system_calls.h), the locale's items in
// its codeset, and the processor's faults, which come as signals.
#include <fcntl.h>
#include <iconv.h>
#include <langinfo.h>
#include <link.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <ucontext.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <cwchar>
#include <cwctype>
#include <memory>

#include "platform/platform.h"
#include "platform/posix_system_calls.h"
#include "platform/time_format.h"

namespace platform {
namespace {

constexpr char kDriveRoot[] = BUILDSTAMP_DRIVE_ROOT;
constexpr const char* kUtf16 = std::endian::native == std::endian::little ? "UTF-16LE" : "UTF-16BE";

FaultHandler fault_handler = nullptr;

bool IsAscii(std::u16string_view text) {
  for (char16_t unit : text) {
    if (unit >= 0x80) return false;
  }
  return true;
}

// The UTF-16 code units of a code point; returns their number, 1 or 2.
std::size_t ToUtf16(char32_t code_point, char16_t* units) {
  if (code_point < 0x10000) {
    units[0] = static_cast<char16_t>(code_point);
    return 1;
  }
  code_point -= 0x10000;
  units[0] = static_cast<char16_t>(0xD800 + (code_point >> 10));
  units[1] = static_cast<char16_t>(0xDC00 + (code_point & 0x3FF));
  return 2;
}

// Text in the locale's codeset to UTF-16; nothing when it is not valid there.
std::optional<std::u16string> DecodeLocaleText(std::string_view bytes) {
  std::u16string text;
  // Every codeset a locale can have keeps ASCII as it is. The bytes are read as
  // unsigned, since char is unsigned on some processors (arm64 among them).
  if (std::all_of(bytes.begin(), bytes.end(), [](unsigned char byte) { return byte < 0x80; })) {
    return text.assign(bytes.begin(), bytes.end());
  }
  std::mbstate_t state{};
  while (!bytes.empty()) {
    wchar_t character;
    std::size_t length = std::mbrtowc(&character, bytes.data(), bytes.size(), &state);
    if (length == static_cast<std::size_t>(-1) || length == static_cast<std::size_t>(-2)) {
      return std::nullopt;
    }
    // A NUL reads as no bytes: the texts are C strings, which hold none.
    if (length == 0) length = 1;  // GCOVR_EXCL_BR_LINE: no NUL in a C string
    char16_t units[2];
    text.append(units, ToUtf16(static_cast<char32_t>(character), units));
    bytes.remove_prefix(length);
  }
  return text;
}

bool IsLetterOrDigit(char16_t unit) {
  if (unit < 0x80) {
    return (unit >= u'0' && unit <= u'9') || (unit >= u'A' && unit <= u'Z') ||
           (unit >= u'a' && unit <= u'z');
  }
  const auto character = static_cast<wint_t>(unit);
  // glibc's digits are ASCII's alone, which are judged above.
  return std::iswalpha(character) || std::iswdigit(character);  // GCOVR_EXCL_BR_LINE: no digit
}

// The fault handler runs here, so that it can run when the stack is exhausted.
alignas(16) char alternate_stack[64 * 1024];

// Links followed before the open gives up, as the system's own open does.
constexpr int kMaxLinks = 40;

// An access this close to the stack pointer ran into the end of the stack.
constexpr std::uintptr_t kStackOverflowReach = 64 * 1024;

struct FaultContext {
  std::uintptr_t code_address;
  std::uintptr_t stack_pointer;
};

FaultContext ContextOf(const ucontext_t& context) {
  const mcontext_t& machine = context.uc_mcontext;
#if defined(__x86_64__)
  return {static_cast<std::uintptr_t>(machine.gregs[REG_RIP]),
          static_cast<std::uintptr_t>(machine.gregs[REG_RSP])};
#elif defined(__i386__)
  return {static_cast<std::uintptr_t>(machine.gregs[REG_EIP]),
          static_cast<std::uintptr_t>(machine.gregs[REG_ESP])};
#elif defined(__aarch64__)
  return {static_cast<std::uintptr_t>(machine.pc), static_cast<std::uintptr_t>(machine.sp)};
#else
#error "where a fault's context keeps the code address and the stack pointer"
#endif
}

void OnFault(int signal, siginfo_t* info, void* context) {
  // Sent by another process (kill, sigqueue): no fault at a code position, so
  // the signal takes its default action.
  if (info->si_code <= 0) {
    struct sigaction default_action = {};
    default_action.sa_handler = SIG_DFL;
    sigaction(signal, &default_action, nullptr);
    raise(signal);
    return;
  }
  const FaultContext fault = ContextOf(*static_cast<ucontext_t*>(context));
  const auto data_address = reinterpret_cast<std::uintptr_t>(info->si_addr);
  FaultKind kind = FaultKind::kOther;
  if (signal == SIGSEGV || signal == SIGBUS) {
    const std::uintptr_t distance = data_address > fault.stack_pointer
                                        ? data_address - fault.stack_pointer
                                        : fault.stack_pointer - data_address;
    kind = distance < kStackOverflowReach ? FaultKind::kStackOverflow : FaultKind::kAccessViolation;
  }
  if (signal == SIGFPE && info->si_code == FPE_INTDIV) kind = FaultKind::kDivisionByZero;
  fault_handler(kind, fault.code_address, data_address);  // GCOVR_EXCL_BR_LINE: never returns
}

struct ModuleSearch {
  std::uintptr_t address;
  bool found;
  bool is_program;
  const char* name;
  std::uintptr_t image_start;
};

int FindModule(dl_phdr_info* info, std::size_t, void* data) {
  auto* search = static_cast<ModuleSearch*>(data);
  std::uintptr_t lowest = UINTPTR_MAX;
  bool contains = false;
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)& segment = info->dlpi_phdr[i];
    if (segment.p_type != PT_LOAD) continue;
    std::uintptr_t start = info->dlpi_addr + segment.p_vaddr;
    if (start < lowest) lowest = start;
    if (search->address >= start && search->address - start < segment.p_memsz) contains = true;
  }
  if (!contains) return 0;
  search->found = true;
  // glibc names the program by an empty string, and every module by some string.
  search->is_program =
      info->dlpi_name == nullptr || info->dlpi_name[0] == '\0';  // GCOVR_EXCL_BR_LINE: a name
  search->name = info->dlpi_name;
  search->image_start = lowest;
  return 1;
}

// The file name of a path, decoded from the locale's codeset into `name`; a byte
// that does not decode becomes "?". Needs no memory, for a report under exhaustion.
std::size_t CopyBaseName(const char* path, char16_t* name, std::size_t capacity) {
  const char* slash = std::strrchr(path, '/');
  std::string_view bytes = slash != nullptr ? slash + 1 : path;
  std::mbstate_t state{};
  std::size_t length = 0;
  // A file name of at most 255 bytes never fills 256 units.
  while (!bytes.empty() && length + 2 <= capacity) {  // GCOVR_EXCL_BR_LINE: room for a name
    wchar_t character = L'?';
    std::size_t used = std::mbrtowc(&character, bytes.data(), bytes.size(), &state);
    if (used == static_cast<std::size_t>(-1) || used == static_cast<std::size_t>(-2)) {
      character = L'?';
      used = 1;
      state = {};
    }
    length += ToUtf16(static_cast<char32_t>(character), name + length);
    bytes.remove_prefix(used);
  }
  return length;
}

std::size_t ProgramFileName(char16_t* name, std::size_t capacity) {
  char path[4096];
  ssize_t length = system_calls.readlink("/proc/self/exe", path, sizeof path - 1);
  path[length > 0 ? length : 0] = '\0';
  return CopyBaseName(length > 0 ? path : "buildstamp", name, capacity);
}

class PosixPlatform final : public Platform {
 public:
  // A C library may give no block for no bytes, which would read as exhaustion;
  // glibc gives one, and nothing here asks for no bytes.
  void* Allocate(std::size_t size) override {
    return std::malloc(size != 0 ? size : 1);  // GCOVR_EXCL_BR_LINE: bytes always asked
  }

  void Free(void* block) override { std::free(block); }

  void PrepareProcess(FaultHandler handler) override {
    fault_handler = handler;
    stack_t stack{};
    stack.ss_sp = alternate_stack;
    stack.ss_size = sizeof alternate_stack;
    sigaltstack(&stack, nullptr);
    struct sigaction action = {};
    action.sa_sigaction = OnFault;
    // Without SA_NODEFER the signal would stay blocked once the handler throws.
    action.sa_flags = SA_SIGINFO | SA_NODEFER | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    // A trap is a fault too: arm64 raises SIGTRAP for a trap instruction (brk).
    for (int signal : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP}) {
      sigaction(signal, &action, nullptr);
    }
    // A pipe without a reader and a file beyond the size limit make the write
    // fail with its error code, which the run reports, instead of ending it.
    struct sigaction ignore = {};
    ignore.sa_handler = SIG_IGN;
    for (int signal : {SIGPIPE, SIGXFSZ}) sigaction(signal, &ignore, nullptr);
  }

  void SelectUserLocale() override {
    if (std::setlocale(LC_ALL, "") == nullptr) std::setlocale(LC_ALL, "C");
  }

  std::optional<std::u16string> TimeSeparatorItem() override {
    // Copied before the next call, which may reuse the room of the first.
    const std::string time_format = nl_langinfo(T_FMT);
    const std::optional<std::string> text =
        TimeSeparatorInFormat(time_format, nl_langinfo(T_FMT_AMPM));
    if (!text) return std::nullopt;
    std::optional<std::u16string> separator = DecodeLocaleText(*text);
    // A letter or digit is a unit sign or part of a word, not a separator.
    if (separator && !separator->empty() && separator->size() <= 2 &&
        IsLetterOrDigit((*separator)[0])) {
      return std::nullopt;
    }
    return separator;
  }

  ClockReading LocalTime() override {
    timespec now{};
    system_calls.clock_gettime(CLOCK_REALTIME, &now);
    std::tm local{};
    // A time the C library cannot break down, or a year beyond the reading's
    // range, gives year 0, which no check accepts. The range is checked before
    // the year is counted from 1900, which could overflow.
    if (system_calls.localtime_r(&now.tv_sec, &local) == nullptr || local.tm_year < -1900 ||
        local.tm_year > 0xFFFF - 1900) {
      return ClockReading{};
    }
    // A zone that counts leap seconds reads second 60, which Windows never
    // hands out: it is second 59 here.
    const int second = std::min(local.tm_sec, 59);
    return ClockReading{static_cast<std::uint16_t>(local.tm_year + 1900),
                        static_cast<std::uint16_t>(local.tm_mon + 1),
                        static_cast<std::uint16_t>(local.tm_mday),
                        static_cast<std::uint16_t>(local.tm_hour),
                        static_cast<std::uint16_t>(local.tm_min),
                        static_cast<std::uint16_t>(second),
                        static_cast<std::uint16_t>(now.tv_nsec / 1000000)};
  }

  OpenResult CreateFile(std::u16string_view path) override {
    bool created = false;
    const int file = OpenOrCreate(NativePath(path), created);
    if (file < 0) return {-1, static_cast<OsError>(errno)};
    // The lock stands for "shared with no other opener": it must be ours before
    // the file is emptied, so a file in use elsewhere stays as it was. A file
    // that was there before and that nobody may write is read-only, for root too.
    struct stat status = {};
    if (!created && system_calls.fstat(file, &status) == 0 && S_ISREG(status.st_mode) &&
        (status.st_mode & 0222) == 0) {
      errno = EACCES;
    } else if (TakeHold(file) && system_calls.ftruncate(file, 0) == 0) {
      return {file, 0};
    }
    const OsError error = static_cast<OsError>(errno);
    system_calls.close(file);
    return {-1, error};
  }

  WriteResult WriteFile(FileHandle file, const void* bytes, std::size_t count) override {
    ssize_t written = system_calls.write(static_cast<int>(file), bytes, count);
    if (written < 0) return {0, static_cast<OsError>(errno)};
    return {static_cast<std::size_t>(written), 0};
  }

  // The Windows path is absolute already, so its expanded form is itself.
  std::u16string FullPathName(std::u16string_view path) override { return std::u16string(path); }

  // Linux releases the descriptor even when close fails, so it is never tried again.
  OsError CloseFile(FileHandle file) override {
    return system_calls.close(static_cast<int>(file)) == 0 ? 0 : static_cast<OsError>(errno);
  }

  std::u16string ErrorText(OsError error) override {
    return DecodeLocaleText(std::strerror(static_cast<int>(error))).value_or(u"");
  }

  StreamKind OpenStandardOutput() override {
    struct stat status = {};
    if (system_calls.fstat(STDOUT_FILENO, &status) != 0) return StreamKind::kUnusable;
    return S_ISCHR(status.st_mode) ? StreamKind::kCharacterDevice : StreamKind::kFileOrPipe;
  }

  // A short write goes on with the rest, so that a failure of the rest (a full
  // disk, a size limit) is the write's failure and no report is cut silently.
  OsError WriteStandardOutput(const char* bytes, std::size_t count) override {
    while (count > 0) {
      const ssize_t written = system_calls.write(STDOUT_FILENO, bytes, count);
      if (written < 0) return static_cast<OsError>(errno);
      // No progress and no error: nothing more will go.
      if (written == 0) return EIO;
      bytes += written;
      count -= static_cast<std::size_t>(written);
    }
    return 0;
  }

  void WriteStandardError(const char* bytes, std::size_t count) override {
    static_cast<void>(system_calls.write(STDERR_FILENO, bytes, count) >= 0);
  }

  InOutError InOutErrorOf(OsError error) override {
    switch (error) {
      case ENOENT:
        return {2, true};
      case EMFILE:
      case ENFILE:
        return {4, true};
      case EACCES:
      case EPERM:
        return {5, true};
      case ENOSPC:
      case EDQUOT:
        return {101, true};
      default:
        return {static_cast<int>(error), false};
    }
  }

  CodePage OutputCodePage(StreamKind) override { return 0; }

  CodePage ErrorCodePage() override { return 0; }

  std::size_t Encode(std::u16string_view text, CodePage code_page, char* bytes,
                     std::size_t capacity) override {
    if (code_page == kUtf8CodePage) return EncodeUtf8(text, bytes, capacity);
    // Every codeset that a locale can have keeps ASCII as it is.
    if (IsAscii(text)) return ReplaceNonAscii(text, bytes, capacity);
    char target[128];
    std::snprintf(target, sizeof target, "%s//TRANSLIT", nl_langinfo(CODESET));
    iconv_t converter = system_calls.iconv_open(target, kUtf16);
    if (converter == reinterpret_cast<iconv_t>(-1)) return ReplaceNonAscii(text, bytes, capacity);
    const std::unique_ptr<void, int (*)(iconv_t)> closer(converter, iconv_close);
    // Bytes go into the caller's room while it lasts, and are only counted past it.
    std::size_t size = 0;
    bool counting = capacity == 0;
    char scratch[64];
    auto convert = [&](char** in, std::size_t* in_left) {
      char* const start = counting ? scratch : bytes + size;
      char* out = start;
      std::size_t out_left = counting ? sizeof scratch : capacity - size;
      const std::size_t result = iconv(converter, in, in_left, &out, &out_left);
      size += static_cast<std::size_t>(out - start);
      if (result == static_cast<std::size_t>(-1) && errno == E2BIG && !counting) {
        counting = out == start || size == capacity;
      }
      return result;
    };
    auto* in = reinterpret_cast<char*>(const_cast<char16_t*>(text.data()));
    std::size_t in_left = text.size() * sizeof(char16_t);
    while (in_left > 0) {
      if (convert(&in, &in_left) == static_cast<std::size_t>(-1) && errno != E2BIG) {
        // A unit the conversion cannot take, such as a lone surrogate.
        // Counting starts where a character overflows the room, which it then fills.
        if (size < capacity && !counting) bytes[size] = '?';  // GCOVR_EXCL_BR_LINE: room full
        ++size;
        counting = counting || size >= capacity;
        in += sizeof(char16_t);
        in_left -= std::min(in_left, sizeof(char16_t));
      }
    }
    convert(nullptr, nullptr);
    return size;
  }

  CodeLocation LocateCode(std::uintptr_t address) override {
    CodeLocation location{};
    const std::size_t capacity = std::size(location.module_name);
    ModuleSearch search{address, false, false, nullptr, 0};
    dl_iterate_phdr(FindModule, &search);
    if (search.found && !search.is_program) {
      location.module_name_length = CopyBaseName(search.name, location.module_name, capacity);
    } else {
      location.module_name_length = ProgramFileName(location.module_name, capacity);
    }
    if (search.found) {
      location.offset = address - search.image_start;
    } else {
      location.offset = address >= 0x1000 ? address - 0x1000 : 0;
    }
    return location;
  }

  // POSIX has no such facility in the process; a debugger sees the exit.
  void OfferEscapedFailure(std::uintptr_t) override {}

 private:
  // Holds the file against every other opener. A file system that offers no
  // locks at all (NFS without its lock service, some FUSE and network file
  // systems) lets nobody hold it, so the file is written without the hold.
  static bool TakeHold(int file) {
    static_assert(ENOTSUP == EOPNOTSUPP, "one error for an operation not supported");
    if (system_calls.flock(file, LOCK_EX | LOCK_NB) == 0) return true;
    return errno == ENOLCK || errno == EOPNOTSUPP || errno == ENOSYS;
  }

  // Opens the file that is there, or creates it; `created` tells which. A link to
  // a missing file is followed here, so that the file this run brings into being
  // is known as its own; a name that another process made in between is opened
  // as an existing file.
  static int OpenOrCreate(std::string path, bool& created) {
    // One attempt for each link followed or name made by others, and the last one.
    for (int attempt = 0; attempt <= kMaxLinks; ++attempt) {
      int file = system_calls.open(path.c_str(), O_RDWR | O_CLOEXEC, 0);
      if (file >= 0 || errno != ENOENT) return file;
      file = system_calls.open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
      created = file >= 0;
      if (file >= 0 || errno != EEXIST) return file;
      char target[4096];
      const ssize_t length = system_calls.readlink(path.c_str(), target, sizeof target);
      if (length < 0) continue;  // not a link: opened as it is on the next attempt
      if (static_cast<std::size_t>(length) == sizeof target) {
        errno = ENAMETOOLONG;
        return -1;
      }
      const std::string_view link(target, static_cast<std::size_t>(length));
      if (link.starts_with('/')) {
        path = link;
      } else {
        path.replace(path.rfind('/') + 1, std::string::npos, link);
      }
    }
    errno = ELOOP;
    return -1;
  }

  // "C:\folder\file" is <drive root>/folder/file; the case of every name is kept.
  // The one path the tool writes is on drive C:.
  std::string NativePath(std::u16string_view path) {
    std::string native = kDriveRoot;
    path.remove_prefix(2);
    for (char byte : EncodeText(*this, path, 0)) native += byte == '\\' ? '/' : byte;
    return native;
  }
};

constinit PosixPlatform native_platform;

int OpenPath(const char* path, int flags, mode_t mode) { return open(path, flags, mode); }

}  // namespace

constinit SystemCalls system_calls = {
    .open = OpenPath,
    .readlink = readlink,
    .fstat = fstat,
    .flock = flock,
    .ftruncate = ftruncate,
    .write = write,
    .close = close,
    .clock_gettime = clock_gettime,
    .localtime_r = localtime_r,
    .iconv_open = iconv_open,
};

Platform& Native() { return native_platform; }

}  // namespace platform
