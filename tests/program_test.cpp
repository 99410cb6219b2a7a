#include <gtest/gtest.h>

#include <cstring>

#include "fake_platform.h"
#include "rtl/date_time.h"
#include "rtl/exceptions.h"
#include "rtl/failure_report.h"
#include "rtl/runtime.h"
#include "rtl/string_list.h"

// Runs the program and returns its exit status: 0 once the unit is saved, 1 after a reported
// failure, 217 when start-up itself fails.
int BuildStampMain();

namespace {

constexpr char16_t kOutputPath[] =
    u"C:\\vessa\\8.corvan\\Corvan.KDP\\Pandor\\EXE_Velmora\\BuildInfo.pas";

std::string UnitWithLine6(const std::string& line6) {
  return "\xEF\xBB\xBFunit BuildInfo;\r\n\r\ninterface\r\n\r\nconst\r\n" + line6 +
         "\r\n\r\nimplementation\r\n\r\nend.\r\n";
}

TEST(Program, WritesTheUnitByteForByteAndNothingElse) {
  FakePlatform fake;
  // Spelled out rather than built by UnitWithLine6, so a mistake in that helper cannot hide here.
  // The 105 bytes are the 3 of the byte-order mark and 102 of text, the two write requests
  // expected below.
  const unsigned char expected[] = {
      0xEF, 0xBB, 0xBF, 0x75, 0x6E, 0x69, 0x74, 0x20, 0x42, 0x75, 0x69, 0x6C, 0x64, 0x49, 0x6E,
      0x66, 0x6F, 0x3B, 0x0D, 0x0A, 0x0D, 0x0A, 0x69, 0x6E, 0x74, 0x65, 0x72, 0x66, 0x61, 0x63,
      0x65, 0x0D, 0x0A, 0x0D, 0x0A, 0x63, 0x6F, 0x6E, 0x73, 0x74, 0x0D, 0x0A, 0x20, 0x20, 0x42,
      0x55, 0x49, 0x4C, 0x44, 0x5F, 0x44, 0x54, 0x20, 0x3D, 0x20, 0x27, 0x32, 0x30, 0x32, 0x34,
      0x2D, 0x30, 0x35, 0x2D, 0x31, 0x37, 0x20, 0x31, 0x34, 0x3A, 0x30, 0x33, 0x3A, 0x30, 0x39,
      0x27, 0x3B, 0x0D, 0x0A, 0x0D, 0x0A, 0x69, 0x6D, 0x70, 0x6C, 0x65, 0x6D, 0x65, 0x6E, 0x74,
      0x61, 0x74, 0x69, 0x6F, 0x6E, 0x0D, 0x0A, 0x0D, 0x0A, 0x65, 0x6E, 0x64, 0x2E, 0x0D, 0x0A};
  EXPECT_EQ(BuildStampMain(), 0);
  EXPECT_EQ(fake.files[kOutputPath], std::string(std::begin(expected), std::end(expected)));
  EXPECT_EQ(fake.write_requests, (std::vector<std::size_t>{3, 102}));
  // A date and a time from two readings could fall on either side of midnight, so one reading has
  // to serve both.
  EXPECT_EQ(fake.clock_reads, 1);
  EXPECT_EQ(fake.open_files, 0);
  EXPECT_TRUE(fake.output_writes.empty());
  EXPECT_TRUE(fake.error_writes.empty());
}

TEST(Program, Line6IsAPascalLiteralOfTheTimestamp) {
  // A quote in the separator is doubled, and a tab leaves the quotes as #9. The C++ literal with
  // the middle dot is split because \xB703 would be read as one escape.
  const std::pair<std::optional<std::u16string>, std::string> cases[] = {
      {u".", "  BUILD_DT = '2024-05-17 14.03.09';"},
      {u"", "  BUILD_DT = '2024-05-17 140309';"},
      {u"\u00B7",
       "  BUILD_DT = '2024-05-17 14\xC2\xB7"
       "03\xC2\xB7"
       "09';"},
      {u"'", "  BUILD_DT = '2024-05-17 14''03''09';"},
      {u"\t", "  BUILD_DT = '2024-05-17 14'#9'03'#9'09';"},
  };
  for (const auto& [separator, line6] : cases) {
    FakePlatform fake;
    fake.time_separator_item = separator;
    EXPECT_EQ(BuildStampMain(), 0);
    EXPECT_EQ(fake.files[kOutputPath], UnitWithLine6(line6));
  }
}

TEST(Program, TheLastMillisecondOfADayStaysInThatDay) {
  FakePlatform fake;
  // Rounding 59.999 seconds up would carry into 2025-01-01 00:00:00; the milliseconds have to be
  // dropped.
  fake.clock = {2024, 12, 31, 23, 59, 59, 999};
  EXPECT_EQ(BuildStampMain(), 0);
  EXPECT_EQ(fake.files[kOutputPath], UnitWithLine6("  BUILD_DT = '2024-12-31 23:59:59';"));
}

TEST(Program, AFailedStepIsReportedAndTheStepsAfterItDoNotRun) {
  struct Case {
    const char* name;
    platform::ClockReading clock;
    platform::OsError create_error;
    std::string report;
  };
  const Case cases[] = {
      {"clock outside the calendar",
       {10000, 1, 1, 0, 0, 0, 0},
       0,
       "EConvertError: Invalid argument to date encode\r\n"},
      {"clock time invalid",
       {2024, 1, 1, 24, 0, 0, 0},
       0,
       "EConvertError: Invalid argument to time encode\r\n"},
      {"file cannot be created",
       {2024, 5, 17, 14, 3, 9, 0},
       2,
       "EFCreateError: Cannot create file "
       "\"C:\\vessa\\8.corvan\\Corvan.KDP\\Pandor\\EXE_Velmora\\BuildInfo.pas\". Not found\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakePlatform fake;
    fake.clock = c.clock;
    fake.create_error = c.create_error;
    fake.error_texts[2] = u"Not found.";
    fake.files[kOutputPath] = "earlier unit";
    EXPECT_EQ(BuildStampMain(), 1);
    EXPECT_EQ(fake.output, c.report);
    EXPECT_EQ(fake.files[kOutputPath], "earlier unit");
    EXPECT_TRUE(fake.write_requests.empty());
    EXPECT_TRUE(fake.error_writes.empty());
  }
}

// A file system that sends the data on at the close reports a failed write only
// there: the unit it holds may be short, so the run fails as for any failed write.
TEST(Program, AFailedCloseOfTheUnitIsReportedAsAFailedWrite) {
  FakePlatform fake;
  fake.close_error = 5;
  fake.error_texts[5] = u"Input/output error";
  EXPECT_EQ(BuildStampMain(), 1);
  EXPECT_EQ(fake.output, "EWriteError: Stream write error: Input/output error\r\n");
  EXPECT_EQ(fake.open_files, 0);
  EXPECT_TRUE(fake.error_writes.empty());
}

// The last-resort report and the run-time error notice show where a failure was
// raised, so each raising place must give its own position.
TEST(Program, AFailureCarriesThePositionWhereItWasRaised) {
  FakePlatform fake;
  fake.create_error = 2;
  // Zero marks a failure that was not raised: if a catch below is skipped, its position stays 0
  // and the checks at the end fail.
  std::uintptr_t clock_check = 0;
  std::uintptr_t save = 0;
  try {
    fake.clock = {2024, 13, 1, 0, 0, 0, 0};
    rtl::Now();
  } catch (const rtl::EConvertError& failure) {
    clock_check = failure.Address();
  }
  try {
    rtl::TStringList().SaveToFile(kOutputPath, rtl::TEncoding::UTF8());
  } catch (const rtl::EFCreateError& failure) {
    save = failure.Address();
  }
  EXPECT_NE(clock_check, 0u);
  EXPECT_NE(save, 0u);
  EXPECT_NE(clock_check, save);
}

// Every allocation of a run fails in turn: each run ends in the unit, the one
// out-of-memory line, or the run-time error notice of a failed start-up.
TEST(Program, SurvivesMemoryExhaustionAtEveryAllocation) {
  const std::string unit = UnitWithLine6("  BUILD_DT = '2024-05-17 14:03:09';");
  // The fixed words take 21 characters, the address 8 hexadecimal digits and the line break 2, 31
  // in all; the first character from position 21 on that is no such digit must therefore be at 29.
  auto is_startup_notice = [](const std::string& text) {
    return text.size() == 31 && text.starts_with("Runtime error 217 at ") &&
           text.find_first_not_of("0123456789ABCDEF", 21) == 29 && text.ends_with("\r\n");
  };
  int out_of_memory_reports = 0;
  // The number of allocations is not known here: n rises until a run finishes without reaching its
  // nth allocation, and that run must succeed.
  for (long n = 1;; ++n) {
    SCOPED_TRACE(testing::Message() << "allocation " << n << " fails");
    FakePlatform fake;
    fake.fail_allocation = n;
    const int status = BuildStampMain();
    // Switched off before the checks, since their own strings and messages may allocate.
    fake.fail_allocation = 0;
    if (!fake.allocation_failed) {
      EXPECT_EQ(status, 0);
      EXPECT_EQ(fake.files[kOutputPath], unit);
      // Without this the test would pass even if no run had ever reached the out-of-memory report.
      EXPECT_GT(out_of_memory_reports, 0);
      break;
    }
    EXPECT_TRUE(fake.error_writes.empty());
    EXPECT_EQ(fake.open_files, 0);
    if (status == 217) {
      EXPECT_TRUE(is_startup_notice(fake.output)) << fake.output;
      EXPECT_FALSE(fake.files.contains(kOutputPath));
    } else {
      EXPECT_EQ(status, 1);
      EXPECT_EQ(fake.output, "EOutOfMemory: Out of memory\r\n");
      EXPECT_EQ(fake.output_writes.size(), 1u);
      ++out_of_memory_reports;
    }
    ASSERT_LT(n, 1000) << "the run never completed";
  }
}

TEST(Program, AFailureWhileStartingUpGivesTheRuntimeErrorNotice) {
  FakePlatform fake;
  // Reading a long separator item is the first allocation of the run.
  fake.time_separator_item = u"a separator item too long for the short-string buffer";
  fake.fail_allocation = 1;
  EXPECT_EQ(BuildStampMain(), 217);
  EXPECT_EQ(fake.output_writes,
            (std::vector<std::string>{"Runtime error 217 at 1234ABCD", "\r\n"}));
  EXPECT_TRUE(fake.error_writes.empty());
  EXPECT_EQ(fake.clock_reads, 0);
  EXPECT_TRUE(fake.files.empty());
}

// Faults are deliberate here: keep the sanitizers from stopping them first.
int* volatile nowhere = nullptr;
volatile int zero = 0;

[[gnu::no_sanitize("undefined")]] int BadAccess() { return *nowhere; }
[[gnu::no_sanitize("undefined")]] int DivisionByZero() { return 1 / zero; }
volatile bool keep_calling = true;

// Each call holds at least 512 bytes, and reading frame[0] after the inner call returns keeps that
// call from becoming a jump that would reuse the frame.
int RunOutOfStack(int depth) {
  volatile char frame[512];
  frame[0] = static_cast<char>(depth);
  return keep_calling ? RunOutOfStack(depth + 1) + frame[0] : frame[0];
}

// Called through pointers, so the compiler cannot prove that the calls never throw.
int (*volatile run_out_of_stack)(int) = RunOutOfStack;
int (*volatile trap)() = []() -> int { __builtin_trap(); };

int StackOverflow() { return run_out_of_stack(0); }

// A fault inside the C library, called with a bad pointer.
std::size_t (*volatile string_length)(const char*) = std::strlen;
// Address 16 is 0x10, hence the report that ends in 10, which tells it apart from BadAccess at 00.
int BadAccessInTheCLibrary() {
  return static_cast<int>(string_length(reinterpret_cast<const char*>(16)));
}
int IllegalInstruction() { return trap(); }

// The fault is a template argument so that each instance is a plain function without parameters,
// as the case table and RunProgram take it.
template <int (*Fault)()>
int RunThatFaults() {
  try {
    return Fault();
  } catch (const rtl::Exception& E) {
    rtl::WriteFailureReport(E);
    return 1;
  }
}

// Integer division by zero traps on x86; arm64 divides to 0 without a fault.
#if defined(__aarch64__)
constexpr bool kDivisionByZeroTraps = false;
#else
constexpr bool kDivisionByZeroTraps = true;
#endif

TEST(Program, ProcessorFaultsAreReportedAsFailures) {
  // A data address has as many hexadecimal digits as a pointer has nibbles.
  const std::string zeros(2 * sizeof(std::uintptr_t) - 2, '0');
  struct Case {
    rtl::ProgramRun run;
    int status;
    std::string report;
  };
  const Case cases[] = {
      {RunThatFaults<BadAccess>, 1,
       "EAccessViolation: Access violation: access of address " + zeros + "00\r\n"},
      {RunThatFaults<BadAccessInTheCLibrary>, 1,
       "EAccessViolation: Access violation: access of address " + zeros + "10\r\n"},
      {RunThatFaults<StackOverflow>, 1, "EStackOverflow: Stack overflow\r\n"},
      kDivisionByZeroTraps
          ? Case{RunThatFaults<DivisionByZero>, 1, "EDivByZero: Division by zero\r\n"}
          : Case{RunThatFaults<DivisionByZero>, 0, ""},
      // A trap instruction: ud2 (SIGILL) on x86, brk (SIGTRAP) on arm64.
      {RunThatFaults<IllegalInstruction>, 1, "EExternalException: External exception\r\n"},
  };
  for (const auto& [run, status, report] : cases) {
    // The second round shows that handling a fault leaves the process able to catch the same one
    // again, a stack overflow included.
    for (int repeat = 0; repeat < 2; ++repeat) {
      FakePlatform fake;
      EXPECT_EQ(rtl::RunProgram(run), status);
      EXPECT_EQ(fake.output, report);
    }
  }
}

}  // namespace
