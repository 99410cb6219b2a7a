// The buffered text channel on standard output, and the pending I/O error code
// that its failed writes leave for the I/O check.
#pragma once

#include <cstddef>
#include <string_view>

#include "platform/platform.h"

namespace rtl {

class TTextOutput {
 public:
  static constexpr std::size_t kBufferSize = 128;

  // Closed, with nothing held: the state at process start.
  void Reset();

  // Converts the text to the channel's code page and buffers it. Opens the
  // channel first if need be. Failures only set the pending I/O error code.
  void Write(std::u16string_view text);
  // CR LF; on a character device the line then goes out at once.
  void WriteLineEnd();
  // Writes out whatever the buffer holds, in one call.
  void Flush();

 private:
  bool Open();
  void Append(std::string_view bytes);
  bool WriteBuffer();

  bool open_ = false;
  bool flush_at_line_end_ = false;
  platform::CodePage code_page_ = 0;
  char buffer_[kBufferSize] = {};
  std::size_t count_ = 0;
};

// The standard-output channel.
extern TTextOutput Output;

// The error of the last failed open or write of the channel; code 0 while nothing
// failed. It belongs to the program's one thread; a plain variable, since
// thread-local storage can take heap memory at its first use on some systems.
extern platform::InOutError PendingIoError;

// Raises EInOutError for a pending I/O error code, and resets it.
void IoCheck();

// The I/O error of a standard output that cannot be used at all.
constexpr platform::InOutError kStandardOutputUnusable{105, true};

}  // namespace rtl
