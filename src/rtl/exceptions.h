// The failure classes. Failures are thrown by value and caught by reference; each
// knows the name of its own class and carries a UTF-16 message.
#pragma once

#include <cstdint>
#include <new>
#include <string>
#include <string_view>

#include "platform/platform.h"
#include "rtl/text.h"

namespace rtl {

class Exception {
 public:
  explicit Exception(std::u16string message);
  Exception(const Exception&) = default;
  // The tests that fault on purpose have a copy of it with the edges of their
  // throw points, which is not the copy that runs where the linker keeps another.
  Exception(Exception&&) = default;  // GCOVR_EXCL_BR_LINE: a copy that never runs
  Exception& operator=(const Exception&) = default;
  Exception& operator=(Exception&&) = default;
  virtual ~Exception() = default;

  virtual std::u16string_view ClassName() const { return u"Exception"; }
  virtual std::u16string_view Message() const {
    return literal_.data() != nullptr ? literal_ : message_;
  }
  // The code position at which the failure was raised; 0 until it is.
  std::uintptr_t Address() const { return address_; }
  void SetAddress(std::uintptr_t address) { address_ = address; }

 protected:
  // A message that is a string literal: copying the failure then needs no memory.
  struct Literal {
    const char16_t* text;
  };
  explicit Exception(Literal message);

 private:
  std::u16string message_;
  std::u16string_view literal_;
  std::uintptr_t address_ = 0;
};

// Raises the failure at the code position of this call, which is the raising code's.
template <typename Failure>
[[noreturn, gnu::noinline]] void Raise(Failure failure) {
  failure.SetAddress(reinterpret_cast<std::uintptr_t>(__builtin_return_address(0)));
  throw failure;
}

class EConvertError : public Exception {
 public:
  using Exception::Exception;
  std::u16string_view ClassName() const override { return u"EConvertError"; }
};

class EStreamError : public Exception {
 public:
  using Exception::Exception;
  std::u16string_view ClassName() const override { return u"EStreamError"; }
};

class EFileStreamError : public EStreamError {
 public:
  using EStreamError::EStreamError;
  std::u16string_view ClassName() const override { return u"EFileStreamError"; }
};

class EFCreateError : public EFileStreamError {
 public:
  using EFileStreamError::EFileStreamError;
  std::u16string_view ClassName() const override { return u"EFCreateError"; }
};

class EFilerError : public EStreamError {
 public:
  using EStreamError::EStreamError;
  std::u16string_view ClassName() const override { return u"EFilerError"; }
};

class EWriteError : public EFilerError {
 public:
  using EFilerError::EFilerError;
  std::u16string_view ClassName() const override { return u"EWriteError"; }
};

class EInOutError : public Exception {
 public:
  explicit EInOutError(platform::InOutError error);
  std::u16string_view ClassName() const override { return u"EInOutError"; }
  int ErrorCode() const { return error_code_; }

 private:
  int error_code_;
};

class EHeapException : public Exception {
 public:
  using Exception::Exception;
  std::u16string_view ClassName() const override { return u"EHeapException"; }
};

// Also a std::bad_alloc, so that operator new keeps its contract when it raises it.
class EOutOfMemory : public EHeapException, public std::bad_alloc {
 public:
  EOutOfMemory();
  std::u16string_view ClassName() const override { return u"EOutOfMemory"; }
};

// Processor and system faults, raised in place of the faulting instruction. The
// message lives in the failure itself: between the fault and the throw the heap
// is not to be used, since the faulting code may hold the allocator's lock.
class EExternal : public Exception {
 public:
  EExternal(std::u16string_view message, std::uintptr_t code_address);
  std::u16string_view ClassName() const override { return u"EExternal"; }
  std::u16string_view Message() const override { return text_.View(); }

 private:
  TBoundedText<64> text_;
};

class EAccessViolation : public EExternal {
 public:
  using EExternal::EExternal;
  std::u16string_view ClassName() const override { return u"EAccessViolation"; }
};

class EStackOverflow : public EExternal {
 public:
  using EExternal::EExternal;
  std::u16string_view ClassName() const override { return u"EStackOverflow"; }
};

class EIntError : public EExternal {
 public:
  using EExternal::EExternal;
  std::u16string_view ClassName() const override { return u"EIntError"; }
};

class EDivByZero : public EIntError {
 public:
  using EIntError::EIntError;
  std::u16string_view ClassName() const override { return u"EDivByZero"; }
};

class EExternalException : public EExternal {
 public:
  using EExternal::EExternal;
  std::u16string_view ClassName() const override { return u"EExternalException"; }
};

// The system's text for an error code, without trailing full stops, blanks and
// control characters; empty when the system has none.
std::u16string SysErrorMessage(std::uint32_t error);

}  // namespace rtl
