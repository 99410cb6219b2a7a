/*
 * Drives the run-time's buffered standard output, its I/O check and its last-resort report against
 * a fake platform that records writes and returns chosen errors. The fixture tests send a failure
 * report through the shared rtl::Output, look at what reached the fake, then flush and look again.
 * The I/O check turns a code held in rtl::PendingIoError into an EInOutError and clears it. Output
 * and pending error are both global, so the fixture resets them before each test. The LastResort
 * tests go through rtl::RunProgram instead and read what lands on standard error.
 */
#include <gtest/gtest.h>

#include <climits>

#include "fake_platform.h"
#include "rtl/exceptions.h"
#include "rtl/failure_report.h"
#include "rtl/runtime.h"
#include "rtl/text_output.h"

using rtl::Exception;

namespace {

// A failure report line of exactly `length` bytes: "Exception: " and CR LF around x's.
Exception FailureOfLineLength(std::size_t length) {
  // 11 bytes of prefix and 2 of line end make the 13, so a length of 29 gives 16 x's. A length
  // below 13 would wrap around.
  return Exception(std::u16string(length - 13, u'x'));
}

class ChannelTest : public testing::Test {
 protected:
  void SetUp() override {
    rtl::Output.Reset();
    rtl::PendingIoError = {};
  }
  void TearDown() override { rtl::Output.Reset(); }

  // Runs the report step; returns the I/O check's error code, or 0.
  int Report(const Exception& failure) {
    // Only the I/O check's exception becomes a code; another type escapes and fails the test.
    try {
      rtl::WriteFailureReport(failure);
      return 0;
    } catch (const rtl::EInOutError& failure) {
      EXPECT_EQ(failure.ClassName(), u"EInOutError");
      return failure.ErrorCode();
    }
  }

  std::vector<std::size_t> WriteSizes() const {
    std::vector<std::size_t> sizes;
    for (const std::string& write : fake_.output_writes) sizes.push_back(write.size());
    return sizes;
  }

  // As a member it is built before SetUp and destroyed after TearDown, so both resets of the
  // channel run while the fake exists.
  FakePlatform fake_;
};

struct BufferCase {
  platform::StreamKind kind;
  std::size_t line_length;
  // Sizes of the writes made by the time the report step returns.
  std::vector<std::size_t> during_report;
  // Sizes of all writes once flushed, those of the report step included.
  std::vector<std::size_t> after_shut_down;
};

TEST_F(ChannelTest, LineGoesOutIn128BytePiecesAndTheRestAtTheEnd) {
  using enum platform::StreamKind;
  // A file holds back what does not fill 128 bytes: 300 gives 128 and 128 at once and 44 at the
  // flush. A line of exactly 128 leaves nothing to flush. A character device gets its remainder
  // within the report step.
  const BufferCase cases[] = {
      {kFileOrPipe, 29, {}, {29}},
      {kFileOrPipe, 128, {128}, {128}},
      {kFileOrPipe, 129, {128}, {128, 1}},
      {kFileOrPipe, 300, {128, 128}, {128, 128, 44}},
      {kCharacterDevice, 29, {29}, {29}},
      {kCharacterDevice, 300, {128, 128, 44}, {128, 128, 44}},
      // Past the 512 bytes that a text is encoded into on the stack.
      {kFileOrPipe, 600, {128, 128, 128, 128}, {128, 128, 128, 128, 88}},
  };
  for (const BufferCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "line of " << c.line_length);
    fake_.output_kind = c.kind;
    fake_.output_writes.clear();
    fake_.output.clear();
    rtl::Output.Reset();
    const Exception failure = FailureOfLineLength(c.line_length);
    EXPECT_EQ(Report(failure), 0);
    EXPECT_EQ(WriteSizes(), c.during_report);
    rtl::Output.Flush();
    EXPECT_EQ(WriteSizes(), c.after_shut_down);
    EXPECT_EQ(fake_.output, "Exception: " + std::string(c.line_length - 13, 'x') + "\r\n");
  }
}

struct WriteFailureCase {
  const char* name;
  // One entry for each write in turn; 0 lets that write succeed.
  std::deque<platform::OsError> errors;
  // Counted from the start of the line, so 128 covers the 11 bytes of prefix and 117 x's.
  std::size_t bytes_before_line_end;  // of the x's that reached the handle before CR LF
  int reported;
};

TEST_F(ChannelTest, FailedWriteDropsTheBufferAndTheRestOfItsText) {
  const WriteFailureCase cases[] = {
      {"first piece", {32}, 0, 32},
      {"middle piece", {0, 32}, 128, 32},
      {"last piece, written at the end", {0, 0, 32}, 256, 0},
  };
  for (const WriteFailureCase& c : cases) {
    SCOPED_TRACE(c.name);
    fake_.output.clear();
    fake_.output_errors = c.errors;
    rtl::Output.Reset();
    EXPECT_EQ(Report(FailureOfLineLength(300)), c.reported);
    rtl::Output.Flush();
    const std::string line = "Exception: " + std::string(287, 'x');
    // After a failure during the report, the line end is still written as a text of its own and
    // goes out at the flush. In the last case it sits in the failing 44-byte piece and is lost
    // with it.
    const std::string expected =
        line.substr(0, c.bytes_before_line_end) + (c.reported != 0 ? "\r\n" : "");
    EXPECT_EQ(fake_.output, expected);
  }
}

TEST_F(ChannelTest, UnusableStandardOutputWritesNothingAndGives105) {
  fake_.output_kind = platform::StreamKind::kUnusable;
  try {
    rtl::WriteFailureReport(Exception(u"lost"));
    ADD_FAILURE() << "no failure";
  } catch (const rtl::EInOutError& failure) {
    EXPECT_EQ(failure.ErrorCode(), 105);
    EXPECT_EQ(failure.Message(), u"I/O error 105");
  }
  rtl::Output.Flush();
  EXPECT_TRUE(fake_.output_writes.empty());
  // The check that threw has already cleared the code, and the flush adds none.
  EXPECT_EQ(rtl::PendingIoError.code, 0);
}

TEST_F(ChannelTest, MessageIsWrittenUnchangedInTheChannelsCodePage) {
  const std::pair<std::u16string, std::string> cases[] = {
      {u"", "Exception: \r\n"},
      {u"two\r\nlines\nhere", "Exception: two\r\nlines\nhere\r\n"},
      {u"caf\u00E9 \u6642 end", "Exception: caf\xE9 ? end\r\n"},
  };
  for (const auto& [message, bytes] : cases) {
    fake_.output.clear();
    rtl::Output.Reset();
    EXPECT_EQ(Report(Exception(message)), 0);
    rtl::Output.Flush();
    EXPECT_EQ(fake_.output, bytes);
  }
}

// Every field is converted, ASCII too, in the code page of the handle's kind.
TEST_F(ChannelTest, EveryFieldIsConvertedInTheCodePageOfTheHandle) {
  using enum platform::StreamKind;
  for (const auto& [kind, code_page] : {std::pair{kFileOrPipe, 1252u}, {kCharacterDevice, 850u}}) {
    fake_.output_kind = kind;
    fake_.encoded_in.clear();
    rtl::Output.Reset();
    EXPECT_EQ(Report(Exception(u"plain")), 0);
    // A report makes three conversions, hence three equal entries.
    EXPECT_EQ(fake_.encoded_in, (std::vector<platform::CodePage>{code_page, code_page, code_page}));
  }
}

// A system code that the platform does not map is shown as its number, even
// where the number is a key of the run-time's table. A Windows code past the
// largest int arrives negative.
TEST(IoCheck, MessageByErrorCode) {
  const std::pair<platform::InOutError, std::u16string> cases[] = {
      {{2, true}, u"File not found"},
      {{3, true}, u"Invalid filename"},
      {{4, true}, u"Too many open files"},
      {{5, true}, u"File access denied"},
      {{100, true}, u"Read beyond end of file"},
      {{101, true}, u"Disk full"},
      {{106, true}, u"Invalid numeric input"},
      {{105, true}, u"I/O error 105"},
      {{32, true}, u"I/O error 32"},
      {{5, false}, u"I/O error 5"},
      {{101, false}, u"I/O error 101"},
      {{32, false}, u"I/O error 32"},
      {{-1, true}, u"I/O error -1"},
      {{INT_MIN, true}, u"I/O error -2147483648"},
  };
  for (const auto& [error, message] : cases) {
    rtl::PendingIoError = error;
    try {
      rtl::IoCheck();
      ADD_FAILURE() << "no failure for " << error.code;
    } catch (const rtl::EInOutError& failure) {
      EXPECT_EQ(failure.ErrorCode(), error.code);
      EXPECT_EQ(failure.Message(), message);
    }
    EXPECT_EQ(rtl::PendingIoError.code, 0);
  }
  // With no error pending the check returns without throwing.
  rtl::IoCheck();
}

// RunThatThrows takes no arguments, so each case passes its message through this variable.
std::u16string escaping_message;

int RunThatThrows() { rtl::Raise(rtl::EConvertError(escaping_message)); }

TEST(LastResort, ReportsTheEscapedFailureOnStandardError) {
  const std::string head = "Exception EConvertError in module buildstamp at 1234ABCD.\r\n";
  // A full stop is added unless the message is empty or already ends in one. The report is cut at
  // 1024 bytes: the head takes 59, leaving 965 y's and no room for the stop or line end. The
  // closing CR LF is a separate write.
  const std::pair<std::u16string, std::string> cases[] = {
      {u"Stream write error", head + "Stream write error.\r\n"},
      {u"Disk full.", head + "Disk full.\r\n"},
      {u"", head + "\r\n"},
      {u"caf\u00E9", head + "caf\xE9.\r\n"},
      {std::u16string(2000, u'y'), head + std::string(1024 - 59, 'y')},
  };
  for (const auto& [message, report] : cases) {
    FakePlatform fake;
    escaping_message = message;
    EXPECT_EQ(rtl::RunProgram(RunThatThrows), 1);
    EXPECT_EQ(fake.escaped_failures_offered, 1);
    EXPECT_EQ(fake.error_writes, (std::vector<std::string>{report, "\r\n"}));
    EXPECT_EQ(fake.encoded_in, std::vector<platform::CodePage>{437});
    EXPECT_TRUE(fake.output_writes.empty());
  }
}

int RunWhoseReportFails() {
  // The line is 213 bytes, more than one buffer, so a write happens, and can fail, before the run
  // returns.
  rtl::WriteFailureReport(Exception(std::u16string(200, u'x')));
  return 1;
}

TEST(LastResort, FailedFlushReplacesTheFailureAndGivesOneReport) {
  FakePlatform fake;
  // The report's first piece fails; so, with another error, does the write of
  // its held line end, and that later failure is the one reported.
  fake.output_errors = {32, 28};
  EXPECT_EQ(rtl::RunProgram(RunWhoseReportFails), 1);
  // Refused writes are recorded too: the first piece and the line end.
  EXPECT_EQ(fake.output_writes.size(), 2u);
  EXPECT_EQ(
      fake.error_writes,
      (std::vector<std::string>{
          "Exception EInOutError in module buildstamp at 1234ABCD.\r\nI/O error 28.\r\n", "\r\n"}));
}

}  // namespace
