#include "rtl/runtime.h"

#include <algorithm>

#include "platform/platform.h"
#include "rtl/date_time.h"
#include "rtl/exception_storage.h"
#include "rtl/exceptions.h"
#include "rtl/heap.h"
#include "rtl/text.h"
#include "rtl/text_output.h"

namespace rtl {
namespace {

constexpr int kRuntimeErrorRaised = 217;
constexpr std::size_t kLastResortReportLimit = 1024;

[[noreturn]] void RaiseFault(platform::FaultKind kind, std::uintptr_t code_address,
                             std::uintptr_t data_address) {
  switch (kind) {  // GCOVR_EXCL_BR_LINE: each kind has its case
    case platform::FaultKind::kAccessViolation: {
      char16_t digits[2 * sizeof data_address];
      WriteHexDigits(data_address, digits, std::size(digits));
      TBoundedText<64> message;
      message.Append(u"Access violation: access of address ");
      message.Append({digits, std::size(digits)});
      throw EAccessViolation(message.View(), code_address);
    }
    case platform::FaultKind::kStackOverflow:
      throw EStackOverflow(u"Stack overflow", code_address);
    case platform::FaultKind::kDivisionByZero:
      throw EDivByZero(u"Division by zero", code_address);
    case platform::FaultKind::kOther:
      break;
  }
  throw EExternalException(u"External exception", code_address);
}

void StartUp() {
  Output.Reset();
  PendingIoError = {};
  platform::Current().PrepareProcess(RaiseFault);
  ReserveExceptionStorage();
  CreateOutOfMemory();
  LoadFormatSettings();
}

// Converts and writes in one call. The report is too short for any code page to
// need more room than this, so it needs no memory.
void WriteToStandardError(std::u16string_view text) {
  platform::Platform& system = platform::Current();
  char bytes[4 * kLastResortReportLimit];
  const std::size_t size = system.Encode(text, system.ErrorCodePage(), bytes, sizeof bytes);
  system.WriteStandardError(bytes, std::min(size, sizeof bytes));
}

void WriteLastResortReport(const Exception& failure) {
  platform::Platform& system = platform::Current();
  const platform::CodeLocation location = system.LocateCode(failure.Address());
  char16_t offset[8];
  WriteHexDigits(location.offset, offset, std::size(offset));
  const std::u16string_view message = failure.Message();

  TBoundedText<kLastResortReportLimit> report;
  report.Append(u"Exception ");
  report.Append(failure.ClassName());
  report.Append(u" in module ");
  report.Append({location.module_name, location.module_name_length});
  report.Append(u" at ");
  report.Append({offset, std::size(offset)});
  report.Append(u".\r\n");
  report.Append(message);
  if (!message.empty() && message.back() != u'.') report.Append(u".");
  report.Append(u"\r\n");

  WriteToStandardError(report.View());
  system.WriteStandardError("\r\n", 2);
}

// A failure that escaped the program. Held output goes first; if that fails,
// its failure is the one reported and the earlier one is dropped.
int HandleEscapedFailure(const Exception& failure) {
  try {
    Output.Flush();
    IoCheck();
  } catch (const Exception& flush_failure) {  // GCOVR_EXCL_BR_LINE: all are Exceptions
    return HandleEscapedFailure(flush_failure);
  }
  WriteLastResortReport(failure);
  return 1;
}

// "Runtime error NNN at XXXXXXXX", then CR LF, straight to standard output.
int WriteRuntimeErrorNotice(int error_number, std::uintptr_t code_address) {
  Output.Flush();
  char16_t notice[] = u"Runtime error     at 00000000";
  // The number stands right-aligned in the three columns after "Runtime error ".
  TDecimalBuffer buffer;
  const std::u16string_view number = DecimalDigits(static_cast<unsigned>(error_number), buffer);
  number.copy(notice + 17 - number.size(), number.size());
  // GCOVR_EXCL_BR_START: only the catch-all, which nothing reaches, gives no address
  const std::uintptr_t offset =
      code_address != 0 ? platform::Current().LocateCode(code_address).offset : 0;
  // GCOVR_EXCL_BR_STOP
  WriteHexDigits(offset, notice + 21, 8);
  char bytes[std::size(notice) - 1];
  for (std::size_t i = 0; i < std::size(bytes); ++i) bytes[i] = static_cast<char>(notice[i]);
  platform::Platform& system = platform::Current();
  system.WriteStandardOutput(bytes, std::size(bytes));
  system.WriteStandardOutput("\r\n", 2);
  return error_number;
}

}  // namespace

int RunProgram(ProgramRun run) {
  try {
    StartUp();
  } catch (const Exception& failure) {  // GCOVR_EXCL_BR_LINE: all are Exceptions
    return WriteRuntimeErrorNotice(kRuntimeErrorRaised, failure.Address());
  } catch (...) {
    // A start-up step raises no other kind of failure.
    return WriteRuntimeErrorNotice(kRuntimeErrorRaised, 0);  // GCOVR_EXCL_BR_LINE: never reached
  }
  int exit_status;
  try {
    exit_status = run();
  } catch (const Exception& failure) {  // GCOVR_EXCL_BR_LINE: all are Exceptions
    platform::Current().OfferEscapedFailure(failure.Address());
    exit_status = HandleEscapedFailure(failure);
  }
  // Shut-down: held bytes go out now, and a failure of that write changes nothing.
  Output.Flush();
  return exit_status;
}

}  // namespace rtl
