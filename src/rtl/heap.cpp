#include "rtl/heap.h"

#include <cstdint>
#include <new>
#include <optional>

#include "platform/platform.h"
#include "rtl/exceptions.h"

namespace rtl {
namespace {

std::optional<EOutOfMemory> out_of_memory;

// Raising it needs no memory: its message is a literal, and the thrown copy
// lives in the exception storage that the program reserves.
[[noreturn]] void RaiseOutOfMemory(std::uintptr_t address) {
  // Before start-up has made the shared instance, there is nothing better to raise.
  if (!out_of_memory) throw std::bad_alloc();
  out_of_memory->SetAddress(address);
  throw *out_of_memory;
}

}  // namespace

void CreateOutOfMemory() { out_of_memory.emplace(); }

}  // namespace rtl

void* operator new(std::size_t size) {
  void* block = platform::Current().Allocate(size);
  if (block == nullptr) {
    // The code that asked for the memory is where the failure is raised.
    rtl::RaiseOutOfMemory(reinterpret_cast<std::uintptr_t>(__builtin_return_address(0)));
  }
  return block;
}

void operator delete(void* block) noexcept {
  if (block != nullptr) platform::Current().Free(block);
}

void operator delete(void* block, std::size_t) noexcept { operator delete(block); }
