#include "rtl/text_output.h"

#include "rtl/exceptions.h"

namespace rtl {

TTextOutput Output;
platform::InOutError PendingIoError{};

void TTextOutput::Reset() { *this = TTextOutput(); }

bool TTextOutput::Open() {
  platform::Platform& system = platform::Current();
  const platform::StreamKind kind = system.OpenStandardOutput();
  if (kind == platform::StreamKind::kUnusable) {
    PendingIoError = kStandardOutputUnusable;
    return false;
  }
  open_ = true;
  flush_at_line_end_ = kind == platform::StreamKind::kCharacterDevice;
  code_page_ = system.OutputCodePage(kind);
  return true;
}

void TTextOutput::Write(std::u16string_view text) {
  if (!open_ && !Open()) return;
  if (text.empty()) return;
  platform::WithEncodedText(platform::Current(), text, code_page_,
                            [this](std::string_view bytes) { Append(bytes); });
}

// The line's first write has opened the channel, or found that it cannot be.
void TTextOutput::WriteLineEnd() {
  if (!open_ && !Open()) return;  // GCOVR_EXCL_BR_LINE: opened by the line's first write
  Append("\r\n");
  if (flush_at_line_end_) Flush();
}

void TTextOutput::Flush() {
  if (count_ != 0) WriteBuffer();
}

// A failed write loses the buffer and drops the rest of the text being written.
void TTextOutput::Append(std::string_view bytes) {
  for (char byte : bytes) {
    buffer_[count_++] = byte;
    if (count_ == kBufferSize && !WriteBuffer()) return;
  }
}

bool TTextOutput::WriteBuffer() {
  platform::Platform& system = platform::Current();
  const platform::OsError error = system.WriteStandardOutput(buffer_, count_);
  // Emptied before the error is looked at, so a later flush does not send the failed bytes again.
  count_ = 0;
  if (error != 0) {
    PendingIoError = system.InOutErrorOf(error);
    return false;
  }
  return true;
}

void IoCheck() {
  const platform::InOutError error = PendingIoError;
  if (error.code == 0) return;
  // Cleared before raising, since Raise does not return and the next check would report the same
  // error again.
  PendingIoError = {};
  Raise(EInOutError(error));
}

}  // namespace rtl
