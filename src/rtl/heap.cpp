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

namespace {

// The code that asked for the memory is where a failure is raised.
void* AllocateOrRaise(std::size_t size, void* caller) {
  void* block = platform::Current().Allocate(size);
  if (block == nullptr) rtl::RaiseOutOfMemory(reinterpret_cast<std::uintptr_t>(caller));
  return block;
}

}  // namespace

// Every form of new and delete that can meet another goes through the platform,
// whatever run-time links the program: a block from one family freed by another
// is heap corruption, and a sanitizer's run-time supplies any form left out here.
// The aligned forms pair only with each other, so the run-time's own serve.
void* operator new(std::size_t size) { return AllocateOrRaise(size, __builtin_return_address(0)); }

void* operator new[](std::size_t size) {
  return AllocateOrRaise(size, __builtin_return_address(0));
}

void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  return platform::Current().Allocate(size);
}

void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  return platform::Current().Allocate(size);
}

void operator delete(void* block) noexcept {
  // The C library frees no block either: a fast path.
  if (block != nullptr) platform::Current().Free(block);  // GCOVR_EXCL_BR_LINE: no null freed
}

void operator delete[](void* block) noexcept { operator delete(block); }
void operator delete(void* block, std::size_t) noexcept { operator delete(block); }
void operator delete[](void* block, std::size_t) noexcept { operator delete(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept { operator delete(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { operator delete(block); }
