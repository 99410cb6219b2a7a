/*
 * Composes the report through the buffered Output channel and leaves failed writes to the closing
 * IoCheck.
 */
#include "rtl/failure_report.h"

#include "rtl/text_output.h"

namespace rtl {

void WriteFailureReport(const Exception& failure) {
  Output.Write(failure.ClassName());
  Output.Write(u": ");
  Output.Write(failure.Message());
  Output.WriteLineEnd();
  IoCheck();
}

}  // namespace rtl
