/*
 * Gives exceptions their messages, from a fixed literal, a string moved in or text appended after
 * construction, and turns I/O and system error codes into wording.
 */
#include "rtl/exceptions.h"

#include "platform/platform.h"
#include "rtl/text.h"

namespace rtl {

Exception::Exception(std::u16string message) : message_(std::move(message)) {}

Exception::Exception(Literal message) : literal_(message.text) {}

// A code that the platform did not map is the system's own, shown as a number.
static std::u16string InOutErrorMessage(platform::InOutError error) {
  // A mapped code outside the list leaves the switch for the numbered text, just as an unmapped
  // one does: unmapped 2 gives "I/O error 2", not "File not found".
  if (error.mapped) {
    switch (error.code) {
      case 2:
        return u"File not found";
      case 3:
        return u"Invalid filename";
      case 4:
        return u"Too many open files";
      case 5:
        return u"File access denied";
      case 100:
        return u"Read beyond end of file";
      case 101:
        return u"Disk full";
      case 106:
        return u"Invalid numeric input";
    }
  }
  return u"I/O error " + IntToStr(error.code);
}

EInOutError::EInOutError(platform::InOutError error)
    : Exception(InOutErrorMessage(error)), error_code_(error.code) {}

EOutOfMemory::EOutOfMemory() : EHeapException(Literal{u"Out of memory"}) {}

EExternal::EExternal(std::u16string_view message, std::uintptr_t code_address)
    : Exception(Literal{u""}) {
  SetAddress(code_address);
  text_.Append(message);
}

std::u16string SysErrorMessage(std::uint32_t error) {
  // Trailing full stops, spaces and control characters are stripped, so "Denied." with a line
  // break becomes "Denied"; text made only of these ends up empty.
  std::u16string text = platform::Current().ErrorText(error);
  while (!text.empty() && (text.back() == u'.' || text.back() <= u' ')) text.pop_back();
  return text;
}

}  // namespace rtl
