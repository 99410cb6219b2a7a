// The one-line report of a caught failure on standard output.
#pragma once

#include "rtl/exceptions.h"

namespace rtl {

// Writes the class name, ": ", the message and CR LF, then runs the I/O check:
// raises EInOutError when the line could not be written.
void WriteFailureReport(const Exception& failure);

}  // namespace rtl
