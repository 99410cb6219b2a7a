// The whole program on the real POSIX platform, in-process, over a kernel of the
// test's own: each call of the platform's table of system calls goes to the real
// one, on a folder of the test's in place of the output folder, but for the
// answers that a case gives in the kernel's place. Each case checks what a user
// gets: the status, the report, what is left at the unit's path, and that every
// descriptor of the unit was closed, once.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/posix_system_calls.h"

int BuildStampMain();

namespace {

constexpr char kOutputFolder[] =
    BUILDSTAMP_DRIVE_ROOT "/vessa/8.corvan/Corvan.KDP/Pandor/EXE_Velmora";
constexpr char kWindowsPath[] =
    "C:\\vessa\\8.corvan\\Corvan.KDP\\Pandor\\EXE_Velmora\\BuildInfo.pas";

// 2024-05-17 14:03:09.250 in UTC.
constexpr timespec kNow = {1715954589, 250000000};
const std::string kUnit =
    "\xEF\xBB\xBF"
    "unit BuildInfo;\r\n\r\ninterface\r\n\r\nconst\r\n  BUILD_DT = '2024-05-17 14:03:09';\r\n"
    "\r\nimplementation\r\n\r\nend.\r\n";
// Longer than the new unit, so that a part of it left behind shows.
const std::string kEarlierUnit(200, '#');

// The calls that a case may answer: those on the unit's path or descriptors, and
// those on standard output.
enum class Call {
  kOpen,    // open without O_CREAT
  kCreate,  // open with O_CREAT
  kReadlink,
  kFstat,
  kFlock,
  kFtruncate,
  kWrite,
  kClose,
  kOutputFstat,
  kOutputWrite,
};

// The answer to the calls of one kind from the `from`th to the `to`th, counted
// from 1; to every later one where `to` is kEvery. A result below 0 fails with
// the error. A write of n bytes or more takes the first n of them; a readlink of
// n bytes gives a target of n letters.
constexpr int kEvery = 0;
struct Answer {
  Call call;
  long result;
  int error;
  int from;
  int to;
};

Answer Fail(Call call, int error, int from = 1, int to = -1) {
  return {call, -1, error, from, to < 0 ? from : to};
}
Answer Take(Call call, long bytes, int from = 1, int to = -1) {
  return {call, bytes, 0, from, to < 0 ? from : to};
}

struct Kernel {
  platform::SystemCalls real;
  std::string folder;  // in place of the output folder
  std::vector<Answer> answers;
  std::map<Call, int> calls;
  std::set<int> unit_descriptors;  // open now
  std::vector<int> other_closes;   // descriptors the run did not open
  std::string output;              // what reached standard output
  std::string error;               // and standard error
};
Kernel kernel;

const Answer* AnswerTo(Call call) {
  const int count = ++kernel.calls[call];
  for (const Answer& answer : kernel.answers) {
    if (answer.call == call && count >= answer.from &&
        (answer.to == kEvery || count <= answer.to)) {
      return &answer;
    }
  }
  return nullptr;
}

// The path in the test's folder for a path in the output folder, or nothing.
std::optional<std::string> InTestFolder(const char* path) {
  const std::string_view folder = kOutputFolder;
  const std::string_view given = path;
  if (!given.starts_with(folder) || given.substr(folder.size(), 1) != "/") return std::nullopt;
  return kernel.folder + std::string(given.substr(folder.size()));
}

bool IsUnits(int descriptor) { return kernel.unit_descriptors.contains(descriptor); }

int Refused(const Answer& answer) {
  errno = answer.error;
  return -1;
}

int Open(const char* path, int flags, mode_t mode) {
  const std::optional<std::string> mapped = InTestFolder(path);
  if (!mapped) return kernel.real.open(path, flags, mode);
  if (const Answer* answer = AnswerTo((flags & O_CREAT) != 0 ? Call::kCreate : Call::kOpen)) {
    return Refused(*answer);
  }
  const int descriptor = kernel.real.open(mapped->c_str(), flags, mode);
  if (descriptor >= 0) kernel.unit_descriptors.insert(descriptor);
  return descriptor;
}

ssize_t Readlink(const char* path, char* target, std::size_t size) {
  const std::optional<std::string> mapped = InTestFolder(path);
  if (!mapped) return kernel.real.readlink(path, target, size);
  if (const Answer* answer = AnswerTo(Call::kReadlink)) {
    if (answer->result < 0) return Refused(*answer);
    const std::size_t length = std::min(static_cast<std::size_t>(answer->result), size);
    std::fill_n(target, length, 'x');
    return static_cast<ssize_t>(length);
  }
  return kernel.real.readlink(mapped->c_str(), target, size);
}

int Fstat(int descriptor, struct stat* status) {
  if (descriptor == STDOUT_FILENO) {
    if (const Answer* answer = AnswerTo(Call::kOutputFstat)) return Refused(*answer);
    *status = {};
    status->st_mode = S_IFREG | 0644;
    return 0;
  }
  if (IsUnits(descriptor)) {
    if (const Answer* answer = AnswerTo(Call::kFstat)) return Refused(*answer);
  }
  return kernel.real.fstat(descriptor, status);
}

int Flock(int descriptor, int operation) {
  if (IsUnits(descriptor)) {
    if (const Answer* answer = AnswerTo(Call::kFlock)) return Refused(*answer);
  }
  return kernel.real.flock(descriptor, operation);
}

int Ftruncate(int descriptor, off_t length) {
  if (IsUnits(descriptor)) {
    if (const Answer* answer = AnswerTo(Call::kFtruncate)) return Refused(*answer);
  }
  return kernel.real.ftruncate(descriptor, length);
}

ssize_t Write(int descriptor, const void* bytes, std::size_t count) {
  const auto* text = static_cast<const char*>(bytes);
  if (descriptor == STDERR_FILENO) {
    kernel.error.append(text, count);
    return static_cast<ssize_t>(count);
  }
  const bool output = descriptor == STDOUT_FILENO;
  if (output || IsUnits(descriptor)) {
    if (const Answer* answer = AnswerTo(output ? Call::kOutputWrite : Call::kWrite)) {
      if (answer->result < 0) return Refused(*answer);
      count = std::min(count, static_cast<std::size_t>(answer->result));
    }
  }
  if (!output) return kernel.real.write(descriptor, bytes, count);
  kernel.output.append(text, count);
  return static_cast<ssize_t>(count);
}

// Linux releases a descriptor even when its close fails. A descriptor that the
// run did not open is never closed for real: it is the test program's.
int Close(int descriptor) {
  if (kernel.unit_descriptors.erase(descriptor) == 0) {
    kernel.other_closes.push_back(descriptor);
    errno = EBADF;
    return -1;
  }
  const int closed = kernel.real.close(descriptor);
  if (const Answer* answer = AnswerTo(Call::kClose)) return Refused(*answer);
  return closed;
}

int ClockGettime(clockid_t clock, timespec* now) {
  if (clock != CLOCK_REALTIME) return kernel.real.clock_gettime(clock, now);
  *now = kNow;
  return 0;
}

// Sets an environment variable for its lifetime.
class ScopedVariable {
 public:
  ScopedVariable(const char* name, const char* value) : name_(name) {
    if (const char* was = std::getenv(name)) was_ = was;
    setenv(name, value, 1);
  }
  ~ScopedVariable() {
    if (was_) {
      setenv(name_, was_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }
  ScopedVariable(const ScopedVariable&) = delete;
  ScopedVariable& operator=(const ScopedVariable&) = delete;

 private:
  const char* name_;
  std::optional<std::string> was_;
};

enum class Start { kNoUnit, kEarlierUnit, kReadOnlyUnit };

// What a run leaves at the unit's path: nothing, the earlier file, or the first
// bytes of the new unit, all of them for kWhole.
constexpr long kNothing = -2;
constexpr long kEarlier = -1;
constexpr long kWhole = 105;
constexpr long kMark = 3;

struct Case {
  const char* name;
  Start start;
  std::vector<Answer> answers;
  int status;
  std::string report;  // standard output
  // The class and message of the last-resort report on standard error; empty: none.
  std::string last_resort;
  long left;
};

std::string CreateFailure(const std::string& text) {
  return "EFCreateError: Cannot create file \"" + std::string(kWindowsPath) + "\". " + text +
         "\r\n";
}
std::string WriteFailure(const std::string& text) {
  return "EWriteError: Stream write error" + (text.empty() ? "" : ": " + text) + "\r\n";
}

// The class and message of a last-resort report of the test program, as
// "CLASS: MESSAGE"; a report of another shape as it is.
std::string ClassAndMessage(const std::string& report) {
  const std::string head = "Exception ";
  const std::string module = " in module unit_tests at ";
  const std::size_t module_at = report.find(module);
  const std::size_t line_end = report.find("\r\n");
  // The code address: eight hexadecimal digits and a full stop.
  if (!report.starts_with(head) || module_at == std::string::npos ||
      line_end != module_at + module.size() + 9 || !report.ends_with(".\r\n\r\n")) {
    return report;
  }
  return report.substr(head.size(), module_at - head.size()) + ": " +
         report.substr(line_end + 2, report.size() - line_end - 2 - 5);
}

class PosixFilePath : public testing::Test {
 protected:
  void SetUp() override {
    char folder[] = "/tmp/buildstamp-file-path.XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    folder_ = folder;
    unit_ = folder_ + "/BuildInfo.pas";
    tzset();
    real_ = platform::system_calls;
    // The kernel of the test's own; the rest of the table is the C library's.
    platform::system_calls.open = Open;
    platform::system_calls.readlink = Readlink;
    platform::system_calls.fstat = Fstat;
    platform::system_calls.flock = Flock;
    platform::system_calls.ftruncate = Ftruncate;
    platform::system_calls.write = Write;
    platform::system_calls.close = Close;
    platform::system_calls.clock_gettime = ClockGettime;
  }

  void TearDown() override {
    platform::system_calls = real_;
    std::remove(unit_.c_str());
    rmdir(folder_.c_str());
    std::setlocale(LC_ALL, "C");
  }

  // Runs the program from the start given, answering as the case says.
  void Run(const Case& run) {
    const char* const starts[] = {"no unit", "an earlier unit", "a read-only unit"};
    SCOPED_TRACE(std::string(run.name) + ", over " + starts[static_cast<int>(run.start)]);
    std::remove(unit_.c_str());
    if (run.start != Start::kNoUnit) {
      std::ofstream(unit_, std::ios::binary) << kEarlierUnit;
      chmod(unit_.c_str(), run.start == Start::kReadOnlyUnit ? 0444 : 0644);
    }
    kernel = Kernel{};
    kernel.real = real_;
    kernel.folder = folder_;
    kernel.answers = run.answers;
    EXPECT_EQ(BuildStampMain(), run.status);
    EXPECT_EQ(kernel.output, run.report);
    EXPECT_EQ(ClassAndMessage(kernel.error), run.last_resort);
    EXPECT_EQ(Left(), run.left == kEarlier   ? std::optional(kEarlierUnit)
                      : run.left == kNothing ? std::nullopt
                                             : std::optional(kUnit.substr(0, run.left)));
    EXPECT_TRUE(kernel.unit_descriptors.empty()) << "a descriptor of the unit left open";
    EXPECT_TRUE(kernel.other_closes.empty()) << "a close of a descriptor the run did not open";
  }

  void EachFailsTheCreate(Call call, Start start, std::initializer_list<int> errors, long left);

  std::optional<std::string> Left() const {
    std::ifstream file(unit_, std::ios::binary);
    if (!file) return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(file), {});
  }

  // The clock's zone and the system's texts are fixed; the program's start-up reads both.
  const ScopedVariable locale_{"LC_ALL", "C"};
  const ScopedVariable zone_{"TZ", "UTC"};
  platform::SystemCalls real_{};
  std::string folder_;
  std::string unit_;
};

TEST_F(PosixFilePath, TheUnitIsWrittenOverWhateverWasThere) {
  const Case cases[] = {
      {"no unit", Start::kNoUnit, {}, 0, "", "", kWhole},
      {"an earlier unit", Start::kEarlierUnit, {}, 0, "", "", kWhole},
      {"a read-only unit",
       Start::kReadOnlyUnit,
       {},
       1,
       CreateFailure("Permission denied"),
       "",
       kEarlier},
  };
  for (const Case& run : cases) Run(run);
}

// The system's text for each error that a case gives, in the C locale: the text
// that the report must quote.
const std::map<int, std::string> kSystemText = {
    {EACCES, "Permission denied"},
    {EAGAIN, "Resource temporarily unavailable"},
    {EBADF, "Bad file descriptor"},
    {EBUSY, "Device or resource busy"},
    {EDQUOT, "Disk quota exceeded"},
    {EFBIG, "File too large"},
    {EINTR, "Interrupted system call"},
    {EINVAL, "Invalid argument"},
    {EIO, "Input/output error"},
    {EISDIR, "Is a directory"},
    {ELOOP, "Too many levels of symbolic links"},
    {EMFILE, "Too many open files"},
    {ENAMETOOLONG, "File name too long"},
    {ENFILE, "Too many open files in system"},
    {ENODEV, "No such device"},
    {ENOENT, "No such file or directory"},
    {ENOMEM, "Cannot allocate memory"},
    {ENOSPC, "No space left on device"},
    {ENOTDIR, "Not a directory"},
    {ENXIO, "No such device or address"},
    {EOPNOTSUPP, "Operation not supported"},
    {EOVERFLOW, "Value too large for defined data type"},
    {EPERM, "Operation not permitted"},
    {EROFS, "Read-only file system"},
    {ESTALE, "Stale file handle"},
    {ETXTBSY, "Text file busy"},
};

// Each error given in place of the first call of its kind fails the create,
// with its text; what is left is as given.
void PosixFilePath::EachFailsTheCreate(Call call, Start start, std::initializer_list<int> errors,
                                       long left) {
  for (const int error : errors) {
    Run({strerrorname_np(error),
         start,
         {Fail(call, error)},
         1,
         CreateFailure(kSystemText.at(error)),
         "",
         left});
  }
}

// The errors that open(2) gives on a file system for a name that is there, each
// a failed create that leaves the file as it was.
TEST_F(PosixFilePath, EachRefusedOpenOfAnExistingUnitFailsTheCreate) {
  EachFailsTheCreate(Call::kOpen, Start::kEarlierUnit,
                     {EACCES,  EPERM,  EROFS,  EISDIR,    ETXTBSY,    ELOOP,  ENAMETOOLONG,
                      ENOTDIR, ENXIO,  ENODEV, EOVERFLOW, EFBIG,      EINTR,  EIO,
                      ENOMEM,  EMFILE, ENFILE, EBUSY,     EOPNOTSUPP, ESTALE, EAGAIN},
                     kEarlier);
}

// The errors that open(2) with O_CREAT gives on a file system where no name is
// there: a failed create, and nothing made.
TEST_F(PosixFilePath, EachRefusedCreateFailsIt) {
  EachFailsTheCreate(Call::kCreate, Start::kNoUnit,
                     {ENOENT, EACCES, EPERM, EROFS, ENOSPC, EDQUOT, ENOTDIR, EISDIR, ELOOP,
                      ENAMETOOLONG, EINVAL, EMFILE, ENFILE, ENOMEM, EINTR, EIO, EOPNOTSUPP, ESTALE},
                     kNothing);
}

// A name that another process makes after the open found none: the create finds
// it there, and it is opened as an existing file on the next attempt, whatever
// readlink says of it, unless its target is too long to be read whole.
TEST_F(PosixFilePath, ANameMadeBetweenTheOpens) {
  const Answer made_in_between = Fail(Call::kOpen, ENOENT);
  const Case cases[] = {
      {"writable", Start::kEarlierUnit, {made_in_between}, 0, "", "", kWhole},
      {"read-only",
       Start::kReadOnlyUnit,
       {made_in_between},
       1,
       CreateFailure("Permission denied"),
       "",
       kEarlier},
      {"readlink fails with EIO",
       Start::kEarlierUnit,
       {made_in_between, Fail(Call::kReadlink, EIO)},
       0,
       "",
       "",
       kWhole},
      {"readlink fails with EACCES",
       Start::kEarlierUnit,
       {made_in_between, Fail(Call::kReadlink, EACCES)},
       0,
       "",
       "",
       kWhole},
      {"a link whose target fills the room of 4096 bytes",
       Start::kEarlierUnit,
       {made_in_between, Take(Call::kReadlink, 4096)},
       1,
       CreateFailure("File name too long"),
       "",
       kEarlier},
  };
  for (const Case& run : cases) Run(run);
}

// A name that keeps changing under the run: each open finds nothing and each
// create finds a name. The run gives up after one attempt for each link that the
// system follows (40 on Linux) and one more, with the system's own error.
TEST_F(PosixFilePath, ANameThatKeepsChangingIsGivenUpAfterAsManyAttemptsAsLinksFollowed) {
  for (const Start start : {Start::kNoUnit, Start::kEarlierUnit}) {
    Run({"every open finds nothing, every create a name",
         start,
         {Fail(Call::kOpen, ENOENT, 1, kEvery), Fail(Call::kCreate, EEXIST, 1, kEvery)},
         1,
         CreateFailure("Too many levels of symbolic links"),
         "",
         start == Start::kNoUnit ? kNothing : kEarlier});
    EXPECT_EQ(kernel.calls[Call::kOpen], 41);
    EXPECT_EQ(kernel.calls[Call::kCreate], 41);
  }
}

// The open has let the run write the file: a status that cannot be read does not
// stop it.
TEST_F(PosixFilePath, AStatusOfTheUnitThatCannotBeReadLeavesItToTheOpen) {
  const std::pair<const char*, int> refusals[] = {
      {"EIO", EIO}, {"EOVERFLOW", EOVERFLOW}, {"ENOMEM", ENOMEM}};
  for (const auto& [name, error] : refusals) {
    Run({name, Start::kEarlierUnit, {Fail(Call::kFstat, error)}, 0, "", "", kWhole});
  }
}

// A file system that offers no locks at all lets nobody hold the file: the unit
// is written without the hold. Another holder (EWOULDBLOCK) and every other
// error of the lock fail the create before the file is emptied.
TEST_F(PosixFilePath, ALockThatNoFileSystemHereOffersAndOneThatFails) {
  for (const Start start : {Start::kNoUnit, Start::kEarlierUnit}) {
    const std::pair<const char*, int> no_locks[] = {
        {"ENOLCK", ENOLCK}, {"EOPNOTSUPP, which is ENOTSUP", EOPNOTSUPP}, {"ENOSYS", ENOSYS}};
    for (const auto& [name, error] : no_locks) {
      Run({name, start, {Fail(Call::kFlock, error)}, 0, "", "", kWhole});
    }
    // Another holder's is EWOULDBLOCK, which is EAGAIN; a file that the run made
    // stays, empty.
    EachFailsTheCreate(Call::kFlock, start,
                       {EWOULDBLOCK, EIO, EACCES, EINVAL, EINTR, ENOMEM, EBADF},
                       start == Start::kNoUnit ? 0 : kEarlier);
  }
}

// An append-only or immutable file refuses it with EPERM.
TEST_F(PosixFilePath, EachRefusedTruncationFailsTheCreate) {
  EachFailsTheCreate(Call::kFtruncate, Start::kEarlierUnit,
                     {EPERM, EACCES, EROFS, ETXTBSY, EFBIG, EINVAL, EINTR, EIO}, kEarlier);
}

// The mark is the first write and the text the second. Only the first request
// of each may write nothing and be asked again; a part written is followed by
// the rest; the failure is the last request's, and what was written stays.
TEST_F(PosixFilePath, ShortZeroAndFailedWritesOfTheUnit) {
  const std::string disk_full = "No space left on device";
  const Case cases[] = {
      {"the mark refused once",
       Start::kEarlierUnit,
       {Fail(Call::kWrite, ENOSPC)},
       0,
       "",
       "",
       kWhole},
      {"the mark refused twice",
       Start::kEarlierUnit,
       {Fail(Call::kWrite, ENOSPC, 1, 2)},
       1,
       WriteFailure(disk_full),
       "",
       0},
      {"the mark refused, then over quota",
       Start::kEarlierUnit,
       {Fail(Call::kWrite, ENOSPC), Fail(Call::kWrite, EDQUOT, 2)},
       1,
       WriteFailure("Disk quota exceeded"),
       "",
       0},
      {"the mark refused twice: EFBIG",
       Start::kEarlierUnit,
       {Fail(Call::kWrite, EFBIG, 1, 2)},
       1,
       WriteFailure("File too large"),
       "",
       0},
      {"the mark refused twice: EIO",
       Start::kEarlierUnit,
       {Fail(Call::kWrite, EIO, 1, 2)},
       1,
       WriteFailure("Input/output error"),
       "",
       0},
      {"the mark refused twice: EINTR",
       Start::kEarlierUnit,
       {Fail(Call::kWrite, EINTR, 1, 2)},
       1,
       WriteFailure("Interrupted system call"),
       "",
       0},
      {"nothing of the mark, then the rest",
       Start::kEarlierUnit,
       {Take(Call::kWrite, 0)},
       0,
       "",
       "",
       kWhole},
      {"nothing of the mark twice",
       Start::kEarlierUnit,
       {Take(Call::kWrite, 0, 1, 2)},
       1,
       WriteFailure(""),
       "",
       0},
      {"a byte of the mark, then the rest",
       Start::kEarlierUnit,
       {Take(Call::kWrite, 1)},
       0,
       "",
       "",
       kWhole},
      {"a byte of the mark, then nothing",
       Start::kEarlierUnit,
       {Take(Call::kWrite, 1), Take(Call::kWrite, 0, 2)},
       1,
       WriteFailure(""),
       "",
       1},
      {"two bytes of the mark, then the disk full",
       Start::kEarlierUnit,
       {Take(Call::kWrite, 2), Fail(Call::kWrite, ENOSPC, 2)},
       1,
       WriteFailure(disk_full),
       "",
       2},
      {"the text refused once",
       Start::kEarlierUnit,
       {Fail(Call::kWrite, ENOSPC, 2)},
       0,
       "",
       "",
       kWhole},
      {"the text refused twice",
       Start::kEarlierUnit,
       {Fail(Call::kWrite, ENOSPC, 2, 3)},
       1,
       WriteFailure(disk_full),
       "",
       kMark},
      {"nothing of the text, then the rest",
       Start::kEarlierUnit,
       {Take(Call::kWrite, 0, 2)},
       0,
       "",
       "",
       kWhole},
      {"nothing of the text twice",
       Start::kEarlierUnit,
       {Take(Call::kWrite, 0, 2, 3)},
       1,
       WriteFailure(""),
       "",
       kMark},
      {"50 bytes of the text, then the rest",
       Start::kEarlierUnit,
       {Take(Call::kWrite, 50, 2)},
       0,
       "",
       "",
       kWhole},
      {"50 bytes of the text, then the disk full",
       Start::kEarlierUnit,
       {Take(Call::kWrite, 50, 2), Fail(Call::kWrite, ENOSPC, 3)},
       1,
       WriteFailure(disk_full),
       "",
       kMark + 50},
      {"50 bytes of the text, then nothing",
       Start::kEarlierUnit,
       {Take(Call::kWrite, 50, 2), Take(Call::kWrite, 0, 3)},
       1,
       WriteFailure(""),
       "",
       kMark + 50},
      {"a byte at a time", Start::kNoUnit, {Take(Call::kWrite, 1, 1, kEvery)}, 0, "", "", kWhole},
  };
  for (const Case& run : cases) Run(run);
}

// A file system that sends the data on at the close reports a failed write
// there: a failed save, unless a failure came first, which stands.
TEST_F(PosixFilePath, AFailedCloseFailsTheSaveUnlessAFailureCameFirst) {
  const Case cases[] = {
      {"EIO",
       Start::kEarlierUnit,
       {Fail(Call::kClose, EIO)},
       1,
       WriteFailure("Input/output error"),
       "",
       kWhole},
      {"ENOSPC",
       Start::kNoUnit,
       {Fail(Call::kClose, ENOSPC)},
       1,
       WriteFailure("No space left on device"),
       "",
       kWhole},
      {"EDQUOT",
       Start::kEarlierUnit,
       {Fail(Call::kClose, EDQUOT)},
       1,
       WriteFailure("Disk quota exceeded"),
       "",
       kWhole},
      {"EINTR",
       Start::kEarlierUnit,
       {Fail(Call::kClose, EINTR)},
       1,
       WriteFailure("Interrupted system call"),
       "",
       kWhole},
      {"after the mark was refused twice",
       Start::kEarlierUnit,
       {Fail(Call::kWrite, ENOSPC, 1, 2), Fail(Call::kClose, EIO)},
       1,
       WriteFailure("No space left on device"),
       "",
       0},
      {"after a failed hold",
       Start::kEarlierUnit,
       {Fail(Call::kFlock, EACCES), Fail(Call::kClose, EIO)},
       1,
       CreateFailure("Permission denied"),
       "",
       kEarlier},
      // Linux has released the descriptor: the report finds no standard output.
      {"EIO, with standard output closed",
       Start::kEarlierUnit,
       {Fail(Call::kClose, EIO), Fail(Call::kOutputFstat, EBADF, 1, kEvery)},
       1,
       "",
       "EInOutError: I/O error 105",
       kWhole},
  };
  for (const Case& run : cases) Run(run);
}

// The report goes out when its 128 bytes of buffer are full, and the rest at the
// end of the run, whose failure nothing reports: a short report's failed write
// is lost; a long one's is reported on standard error. A part written is
// followed by the rest.
TEST_F(PosixFilePath, TheReportOnAStandardOutputThatFails) {
  // 126 bytes: the folder is missing; 134: the name is a loop of links.
  const Answer short_report = Fail(Call::kCreate, ENOENT);
  const Answer long_report = Fail(Call::kOpen, ELOOP);
  const std::string loop = CreateFailure("Too many levels of symbolic links");
  const Case cases[] = {
      {"standard output closed",
       Start::kNoUnit,
       {short_report, Fail(Call::kOutputFstat, EBADF, 1, kEvery)},
       1,
       "",
       "EInOutError: I/O error 105",
       kNothing},
      {"a short report, every write refused",
       Start::kNoUnit,
       {short_report, Fail(Call::kOutputWrite, EBADF, 1, kEvery)},
       1,
       "",
       "",
       kNothing},
      {"a long report, every write refused: EBADF",
       Start::kEarlierUnit,
       {long_report, Fail(Call::kOutputWrite, EBADF, 1, kEvery)},
       1,
       "",
       "EInOutError: I/O error 9",
       kEarlier},
      {"a long report, every write refused: ENOSPC",
       Start::kEarlierUnit,
       {long_report, Fail(Call::kOutputWrite, ENOSPC, 1, kEvery)},
       1,
       "",
       "EInOutError: Disk full",
       kEarlier},
      {"a long report, every write refused: EDQUOT",
       Start::kEarlierUnit,
       {long_report, Fail(Call::kOutputWrite, EDQUOT, 1, kEvery)},
       1,
       "",
       "EInOutError: Disk full",
       kEarlier},
      {"a long report, every write refused: EPIPE",
       Start::kEarlierUnit,
       {long_report, Fail(Call::kOutputWrite, EPIPE, 1, kEvery)},
       1,
       "",
       "EInOutError: I/O error 32",
       kEarlier},
      {"a long report, every write refused: EIO",
       Start::kEarlierUnit,
       {long_report, Fail(Call::kOutputWrite, EIO, 1, kEvery)},
       1,
       "",
       "EInOutError: I/O error 5",
       kEarlier},
      {"a long report, every write refused: EAGAIN",
       Start::kEarlierUnit,
       {long_report, Fail(Call::kOutputWrite, EAGAIN, 1, kEvery)},
       1,
       "",
       "EInOutError: I/O error 11",
       kEarlier},
      {"a long report, every write refused: EFBIG",
       Start::kEarlierUnit,
       {long_report, Fail(Call::kOutputWrite, EFBIG, 1, kEvery)},
       1,
       "",
       "EInOutError: I/O error 27",
       kEarlier},
      {"a long report, nothing of any write taken",
       Start::kEarlierUnit,
       {long_report, Take(Call::kOutputWrite, 0, 1, kEvery)},
       1,
       "",
       "EInOutError: I/O error 5",
       kEarlier},
      {"a long report, 10 bytes of each write taken",
       Start::kEarlierUnit,
       {long_report, Take(Call::kOutputWrite, 10, 1, kEvery)},
       1,
       loop,
       "",
       kEarlier},
      {"a long report, 10 bytes taken, then the disk full",
       Start::kEarlierUnit,
       {long_report, Take(Call::kOutputWrite, 10), Fail(Call::kOutputWrite, ENOSPC, 2, kEvery)},
       1,
       loop.substr(0, 10),
       "EInOutError: Disk full",
       kEarlier},
  };
  for (const Case& run : cases) Run(run);
}

}  // namespace
