// The real platform's conversions, where the C library decides the bytes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <iconv.h>
#include <langinfo.h>
#include <linux/fuse.h>
#include <sched.h>
#include <signal.h>
#include <sys/auxv.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <ucontext.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <tuple>

#include "platform/platform.h"
#include "platform/posix_system_calls.h"
#include "rtl/exceptions.h"
#include "rtl/text.h"

namespace {

class PosixPlatformTest : public testing::Test {
 protected:
  void TearDown() override {
    std::setlocale(LC_ALL, "C");
    platform::system_calls = calls_;
  }
  platform::Platform& system_ = platform::Native();
  // The table of system calls, which a test may change, as it was before.
  const platform::SystemCalls calls_ = platform::system_calls;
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

// Where no conversion to the locale's codeset can be opened (no descriptor or no
// memory for its module), each unit beyond ASCII is "?"; UTF-8 needs none.
TEST_F(PosixPlatformTest, EncodeWithoutAConversionReplacesWhatIsNotAscii) {
  ASSERT_NE(std::setlocale(LC_ALL, "C.UTF-8"), nullptr);
  platform::system_calls.iconv_open = [](const char*, const char*) {
    errno = EMFILE;
    return reinterpret_cast<iconv_t>(-1);
  };
  EXPECT_EQ(platform::EncodeText(system_, u"caf\u00E9 \u2603\r\n", 0), "caf? ?\r\n");
  EXPECT_EQ(platform::EncodeText(system_, u"caf\u00E9", platform::kUtf8CodePage), "caf\xC3\xA9");
}

// Too little room: the whole characters that fit, nothing past the room, and the
// size that the whole conversion needs.
TEST_F(PosixPlatformTest, EncodeTellsTheSizeWhenTheRoomIsShort) {
  ASSERT_NE(std::setlocale(LC_ALL, "C.UTF-8"), nullptr);
  const std::u16string text = u"xéééé plain";
  const std::pair<std::size_t, std::string> fits[] = {
      {0, ""}, {1, "x"}, {3, "x\xC3\xA9"}, {8, "x\xC3\xA9\xC3\xA9\xC3\xA9"}};
  for (platform::CodePage code_page : {platform::CodePage{0}, platform::kUtf8CodePage}) {
    for (const auto& [room, written] : fits) {
      std::string bytes(16, '#');
      EXPECT_EQ(system_.Encode(text, code_page, bytes.data(), room), 15u)
          << code_page << " " << room;
      EXPECT_EQ(bytes.substr(0, written.size()), written) << code_page << " " << room;
      EXPECT_EQ(bytes.substr(room), std::string(16 - room, '#')) << code_page << " " << room;
    }
  }
  // Units that no conversion takes, "?" in the locale's codeset: one met with the
  // room just full, and two whose first fills it.
  const std::u16string lone(1, static_cast<char16_t>(0xD800));
  const std::tuple<std::u16string, std::size_t, std::string, std::size_t> lone_units[] = {
      {u"xé" + lone + u"z", 3, "x\xC3\xA9", 5}, {u"xé" + lone + lone + u"z", 4, "x\xC3\xA9?", 6}};
  for (const auto& [units, room, written, size] : lone_units) {
    std::string bytes(8, '#');
    EXPECT_EQ(system_.Encode(units, 0, bytes.data(), room), size) << room;
    EXPECT_EQ(bytes, written + std::string(8 - written.size(), '#')) << room;
  }
  // In a codeset of one byte a character (C, where é is one "?"): the whole
  // characters that fit, and the count of all.
  ASSERT_NE(std::setlocale(LC_ALL, "C"), nullptr);
  std::string one_byte(4, '#');
  EXPECT_EQ(system_.Encode(u"x\u00E9\u00E9", 0, one_byte.data(), 2), 3u);
  EXPECT_EQ(one_byte, "x?##");
  ASSERT_NE(std::setlocale(LC_ALL, "C.UTF-8"), nullptr);
  // Past the room, more than the 64 bytes that one round of counting takes.
  std::string bytes(300, '#');
  EXPECT_EQ(system_.Encode(std::u16string(100, u'\u00E9'), 0, bytes.data(), 2), 200u);
  EXPECT_EQ(bytes, "\xC3\xA9" + std::string(298, '#'));
}

// What the C library breaks the clock's reading down to, as the test gives it.
std::tm broken_down;
bool broken_down_fails;
std::time_t asked_to_break_down;
clockid_t clock_read;

int ReadClock(clockid_t clock, timespec* now) {
  clock_read = clock;
  *now = {1463493789, 999999999};
  return 0;
}

std::tm* BreakDown(const std::time_t* time, std::tm* local) {
  asked_to_break_down = *time;
  if (broken_down_fails) return nullptr;
  *local = broken_down;
  return local;
}

// The real-time clock broken down in the zone: second 60 of a zone that counts
// leap seconds is second 59, and the milliseconds are cut. A time that the C
// library cannot break down, or whose year a reading cannot hold, reads as
// year 0, which no date accepts.
TEST_F(PosixPlatformTest, LocalTimeIsTheClockBrokenDownInTheZone) {
  struct Case {
    const char* name;
    bool fails;
    int year;
    int second;
    platform::ClockReading reading;
  };
  const Case cases[] = {
      {"a time", false, 2016, 9, {2016, 5, 17, 14, 3, 9, 999}},
      {"second 60", false, 2016, 60, {2016, 5, 17, 14, 3, 59, 999}},
      {"year 0", false, 0, 9, {0, 5, 17, 14, 3, 9, 999}},
      {"year 65535", false, 65535, 9, {65535, 5, 17, 14, 3, 9, 999}},
      {"year -1", false, -1, 9, {}},
      {"year 65536", false, 65536, 9, {}},
      {"not broken down", true, 2016, 9, {}},
  };
  platform::system_calls.clock_gettime = ReadClock;
  platform::system_calls.localtime_r = BreakDown;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    broken_down = {};
    broken_down.tm_year = c.year - 1900;
    broken_down.tm_mon = 4;
    broken_down.tm_mday = 17;
    broken_down.tm_hour = 14;
    broken_down.tm_min = 3;
    broken_down.tm_sec = c.second;
    broken_down_fails = c.fails;
    const platform::ClockReading got = system_.LocalTime();
    const auto fields = [](const platform::ClockReading& r) {
      return std::tuple(r.year, r.month, r.day, r.hour, r.minute, r.second, r.millisecond);
    };
    EXPECT_EQ(fields(got), fields(c.reading));
    EXPECT_EQ(clock_read, CLOCK_REALTIME);
    EXPECT_EQ(asked_to_break_down, 1463493789);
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

// Points standard output at another descriptor for its lifetime.
class StandardOutputRedirect {
 public:
  explicit StandardOutputRedirect(int descriptor) {
    std::fflush(stdout);
    saved_ = dup(STDOUT_FILENO);
    dup2(descriptor, STDOUT_FILENO);
  }
  ~StandardOutputRedirect() {
    dup2(saved_, STDOUT_FILENO);
    close(saved_);
  }
  StandardOutputRedirect(const StandardOutputRedirect&) = delete;
  StandardOutputRedirect& operator=(const StandardOutputRedirect&) = delete;

 private:
  int saved_;
};

// Gives a signal another handler for its lifetime.
class SignalHandler {
 public:
  SignalHandler(int signal, void (*handler)(int)) : signal_(signal) {
    struct sigaction action = {};
    action.sa_handler = handler;
    sigaction(signal, &action, &saved_);
  }
  ~SignalHandler() { sigaction(signal_, &saved_, nullptr); }
  SignalHandler(const SignalHandler&) = delete;
  SignalHandler& operator=(const SignalHandler&) = delete;

 private:
  int signal_;
  struct sigaction saved_ = {};
};

// Standard output to a file that may grow to 3 bytes: a short write goes on with
// the rest, whose failure is the write's; a single byte is written too.
TEST_F(PosixPlatformTest, WriteStandardOutputGoesOnAfterAShortWrite) {
  char path[] = "/tmp/buildstamp-stdout.XXXXXX";
  const int file = mkstemp(path);
  ASSERT_GE(file, 0);
  platform::OsError single = 0;
  platform::OsError beyond = 0;
  {
    const StandardOutputRedirect redirect(file);
    const SignalHandler ignore(SIGXFSZ, SIG_IGN);
    rlimit limit{};
    getrlimit(RLIMIT_FSIZE, &limit);
    const rlimit small{3, limit.rlim_max};
    single = system_.WriteStandardOutput("x", 1);
    setrlimit(RLIMIT_FSIZE, &small);
    beyond = system_.WriteStandardOutput("abcdef", 6);
    setrlimit(RLIMIT_FSIZE, &limit);
  }
  close(file);
  std::ifstream written(path, std::ios::binary);
  const std::string bytes{std::istreambuf_iterator<char>(written), {}};
  unlink(path);
  EXPECT_EQ(single, 0u);
  EXPECT_EQ(beyond, static_cast<platform::OsError>(EFBIG));
  EXPECT_EQ(bytes, "xab");
}

// Does nothing, so that the signal only interrupts: an ignored one would not.
void OnlyInterrupt(int) {}

// Standard output to a pipe that is full: a signal cuts the write after the
// bytes that went, and the rest follows them, in order.
TEST_F(PosixPlatformTest, WriteStandardOutputGoesOnAfterASignalCutsAWrite) {
  int pipe_ends[2];
  ASSERT_EQ(pipe(pipe_ends), 0);
  const int capacity = fcntl(pipe_ends[1], F_GETPIPE_SZ);
  ASSERT_GT(capacity, 0);
  // A pattern whose period does not divide the pipe's size, so that bytes sent
  // again from the start differ from the rest.
  std::string bytes(static_cast<std::size_t>(capacity) * 3, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>('a' + i % 23);
  const SignalHandler interrupt(SIGUSR1, OnlyInterrupt);
  const pthread_t writer = pthread_self();
  std::atomic<bool> write_returned = false;
  std::string received;
  std::thread reader([&] {
    // A full pipe holds the writer inside its write, where the signal cuts it.
    int queued = 0;
    while (!write_returned && ioctl(pipe_ends[0], FIONREAD, &queued) == 0 && queued < capacity) {
      usleep(1000);
    }
    pthread_kill(writer, SIGUSR1);
    char chunk[4096];
    while (received.size() < bytes.size()) {
      const ssize_t length = read(pipe_ends[0], chunk, sizeof chunk);
      if (length <= 0) break;
      received.append(chunk, static_cast<std::size_t>(length));
    }
  });
  platform::OsError error = 0;
  {
    const StandardOutputRedirect redirect(pipe_ends[1]);
    error = system_.WriteStandardOutput(bytes.data(), bytes.size());
  }
  write_returned = true;
  close(pipe_ends[1]);
  reader.join();
  close(pipe_ends[0]);
  EXPECT_EQ(error, 0u);
  EXPECT_EQ(received.size(), bytes.size());
  EXPECT_TRUE(received == bytes)
      << "the bytes differ first at "
      << std::mismatch(received.begin(), received.end(), bytes.begin(), bytes.end()).first -
             received.begin();
}

fuse_attr NodeAttributes(std::uint64_t node) {
  fuse_attr attributes = {};
  attributes.ino = node;
  attributes.mode = node == FUSE_ROOT_ID ? S_IFDIR | 0755 : S_IFREG | 0666;
  attributes.nlink = 1;
  return attributes;
}

// Serves a file system whose every name is an empty file that takes no byte
// of a write and reports no error, as a FUSE file system may, and whose flush at
// each close fails, as a network file system's does when the server cannot store
// the data it was sent.
void ServeFilesTakingNothing(int device) {
  // The least the kernel takes, and room for a write of the most it is told.
  char request[FUSE_MIN_READ_BUFFER];
  for (;;) {
    fuse_in_header header = {};
    if (read(device, request, sizeof request) < static_cast<ssize_t>(sizeof header)) return;
    std::memcpy(&header, request, sizeof header);
    union {
      fuse_init_out init;
      fuse_entry_out entry;
      fuse_attr_out attributes;
      fuse_open_out open;
      fuse_write_out write;
    } reply = {};
    std::size_t reply_size = 0;
    int error = 0;
    switch (header.opcode) {
      case FUSE_INIT:
        reply.init.major = FUSE_KERNEL_VERSION;
        reply.init.minor = FUSE_KERNEL_MINOR_VERSION;
        reply.init.max_write = 4096;
        reply_size = sizeof reply.init;
        break;
      case FUSE_LOOKUP:
        reply.entry.nodeid = FUSE_ROOT_ID + 1;
        reply.entry.attr = NodeAttributes(reply.entry.nodeid);
        reply_size = sizeof reply.entry;
        break;
      case FUSE_GETATTR:
        reply.attributes.attr = NodeAttributes(header.nodeid);
        reply_size = sizeof reply.attributes;
        break;
      case FUSE_OPEN:
        reply.open.open_flags = FOPEN_DIRECT_IO;
        reply_size = sizeof reply.open;
        break;
      case FUSE_WRITE:
        reply_size = sizeof reply.write;
        break;
      case FUSE_FLUSH:
        error = -EIO;
        break;
      case FUSE_RELEASE:
        break;
      case FUSE_FORGET:
      case FUSE_INTERRUPT:
        continue;
      default:
        error = -ENOSYS;
    }
    fuse_out_header out = {static_cast<std::uint32_t>(sizeof out + reply_size), error,
                           header.unique};
    iovec parts[] = {{&out, sizeof out}, {&reply, reply_size}};
    writev(device, parts, 2);
  }
}

struct NothingTaken {
  char failure[128];
  platform::WriteResult file;
  platform::OsError output;
  platform::OsError close;
};

// In a child: mounts a file system that takes nothing in a mount namespace of
// its own, writes to a file of it through both write paths and closes it. The file
// system is served by a process of its own, since closing the file asks the
// server; it ends with the child.
NothingTaken WriteWhereNothingIsTaken(platform::Platform& system, const char* folder) {
  NothingTaken result = {};
  const auto fail = [&](const char* step) {
    std::snprintf(result.failure, sizeof result.failure, "%s: %s", step, std::strerror(errno));
    return result;
  };
  if (unshare(CLONE_NEWNS) != 0) return fail("unshare");
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return fail("private");
  const int device = open("/dev/fuse", O_RDWR | O_CLOEXEC);
  if (device < 0) return fail("/dev/fuse");
  const std::string options = "fd=" + std::to_string(device) +
                              ",rootmode=40000,user_id=" + std::to_string(getuid()) +
                              ",group_id=" + std::to_string(getgid());
  if (mount("buildstamp-test", folder, "fuse", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
    return fail("mount");
  }
  const pid_t writer = getpid();
  if (fork() == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() == writer) ServeFilesTakingNothing(device);
    _exit(0);
  }
  close(device);
  const int file = open((std::string(folder) + "/unit.pas").c_str(), O_WRONLY);
  if (file < 0) return fail("open");
  // errno holds an earlier call's error, as it may in a run.
  errno = EINTR;
  result.file = system.WriteFile(file, "abc", 3);
  dup2(file, STDOUT_FILENO);
  errno = EINTR;
  result.output = system.WriteStandardOutput("abc", 3);
  result.close = system.CloseFile(file);
  return result;
}

// A write that takes no byte and reports no error: to a file, the count of
// nothing and no error, for the caller to judge; to standard output, a failure,
// since nothing more will go. A failed flush is the close's error.
TEST_F(PosixPlatformTest, AFileSystemThatTakesNothingAndFailsItsFlush) {
  if (geteuid() != 0) GTEST_SKIP() << "mounting a file system of the test's own needs root";
  char folder[] = "/tmp/buildstamp-fuse.XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  int channel[2];
  ASSERT_EQ(pipe(channel), 0);
  std::fflush(stdout);
  const pid_t child = fork();
  if (child == 0) {
    // A write that never ends fails the test instead of holding it.
    alarm(60);
    const NothingTaken result = WriteWhereNothingIsTaken(system_, folder);
    _exit(write(channel[1], &result, sizeof result) == sizeof result ? 0 : 1);
  }
  close(channel[1]);
  NothingTaken result = {};
  const ssize_t received = read(channel[0], &result, sizeof result);
  close(channel[0]);
  int status = 0;
  waitpid(child, &status, 0);
  rmdir(folder);
  ASSERT_EQ(received, static_cast<ssize_t>(sizeof result)) << "child status " << status;
  ASSERT_STREQ(result.failure, "");
  EXPECT_EQ(result.file.written, 0u);
  EXPECT_EQ(result.file.error, 0u);
  EXPECT_EQ(result.output, static_cast<platform::OsError>(EIO));
  EXPECT_EQ(result.close, static_cast<platform::OsError>(EIO));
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

  const std::pair<std::uintptr_t, std::uintptr_t> nowhere[] = {
      {0, 0}, {0xFFF, 0}, {0x1000, 0}, {0x1001, 1}, {0x5000, 0x4000}};
  for (const auto& [address, offset] : nowhere) {
    const platform::CodeLocation location = system_.LocateCode(address);
    EXPECT_EQ(ModuleName(location), u"unit_tests") << std::hex << address;
    EXPECT_EQ(location.offset, offset) << std::hex << address;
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

// A SIGFPE that the processor raises for no integer division (a floating-point
// trap, of which the program unmasks none) is a fault of no class of its own. The
// handler is called as the kernel calls it, with what the kernel would give.
TEST_F(PosixPlatformTest, ASigfpeOfNoIntegerDivisionIsAFaultOfNoClass) {
  system_.PrepareProcess(ThrowFault);
  struct sigaction action = {};
  ASSERT_EQ(sigaction(SIGFPE, nullptr, &action), 0);
  siginfo_t info = {};
  info.si_signo = SIGFPE;
  info.si_code = FPE_FLTDIV;
  ucontext_t context = {};
  ASSERT_EQ(getcontext(&context), 0);
  try {
    action.sa_sigaction(SIGFPE, &info, &context);
    ADD_FAILURE() << "no fault";
  } catch (const Fault& fault) {
    EXPECT_EQ(fault.kind, platform::FaultKind::kOther);
  }
}

// Ends a child that a failed check left behind.
class ChildEnder {
 public:
  explicit ChildEnder(pid_t child) : child_(child) {}
  ~ChildEnder() {
    if (child_ == 0) return;
    kill(child_, SIGKILL);
    waitpid(child_, nullptr, 0);
  }
  ChildEnder(const ChildEnder&) = delete;
  ChildEnder& operator=(const ChildEnder&) = delete;
  void Ended() { child_ = 0; }

 private:
  pid_t child_;
};

// A fault signal that no fault raised (another process sent it) gets its default
// action back and is raised again, which ends the process as the signal would
// have. The test traces a child that sends itself one, and keeps the signal
// raised again from ending it, so that the child can tell what it then holds.
TEST_F(PosixPlatformTest, AFaultSignalThatNoFaultRaisedGetsItsDefaultActionBack) {
  std::fflush(stdout);
  const pid_t child = fork();
  if (child == 0) {
    if (ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) _exit(2);
    raise(SIGSTOP);
    system_.PrepareProcess(ThrowFault);
    kill(getpid(), SIGSEGV);
    struct sigaction action = {};
    sigaction(SIGSEGV, nullptr, &action);
    // exit, not _exit: a coverage build writes its counters at the exit.
    std::exit(action.sa_handler == SIG_DFL ? 0 : 1);
  }
  ChildEnder ender(child);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  if (WIFEXITED(status) && WEXITSTATUS(status) == 2) {
    ender.Ended();
    GTEST_SKIP() << "no process can be traced here (qemu's user mode)";
  }
  ASSERT_TRUE(WIFSTOPPED(status) && WSTOPSIG(status) == SIGSTOP) << status;
  ptrace(PTRACE_CONT, child, nullptr, 0);
  // The signal that kill sent: on to the handler.
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSTOPPED(status) && WSTOPSIG(status) == SIGSEGV) << status;
  ptrace(PTRACE_CONT, child, nullptr, SIGSEGV);
  // The handler's own, which would end the child: kept from it.
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSTOPPED(status) && WSTOPSIG(status) == SIGSEGV) << status;
  siginfo_t raised = {};
  ptrace(PTRACE_GETSIGINFO, child, nullptr, &raised);
  EXPECT_EQ(raised.si_code, SI_TKILL);
  // Untraced to its end: a leak checker cannot look at a traced process.
  ptrace(PTRACE_DETACH, child, nullptr, 0);
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ender.Ended();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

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
