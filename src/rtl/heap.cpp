#include "rtl/heap.h"

#include <exception>
#include <new>

#include "platform/platform.h"
#include "rtl/exceptions.h"

namespace rtl {
namespace {

std::exception_ptr out_of_memory;

[[noreturn]] void RaiseOutOfMemory() {
  // Before start-up has made the shared instance, there is nothing better to raise.
  if (!out_of_memory) throw std::bad_alloc();
  std::rethrow_exception(out_of_memory);
}

}  // namespace

// Its message is a literal, so making the instance allocates nothing but the
// exception object, which the C++ run-time takes from its emergency pool if need be.
void CreateOutOfMemory() { out_of_memory = std::make_exception_ptr(EOutOfMemory()); }

}  // namespace rtl

void* operator new(std::size_t size) {
  void* block = platform::Current().Allocate(size);
  if (block == nullptr) rtl::RaiseOutOfMemory();
  return block;
}

void operator delete(void* block) noexcept {
  if (block != nullptr) platform::Current().Free(block);
}

void operator delete(void* block, std::size_t) noexcept { operator delete(block); }
