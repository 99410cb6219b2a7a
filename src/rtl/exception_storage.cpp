// Storage for thrown failures, in place of the C++ run-time's own.
//
// The run-time takes an exception object's storage from malloc, and when malloc
// fails, from an emergency pool that it mallocs itself while the program loads.
// Under a memory limit both can be empty, and a throw then ends in
// std::terminate. A processor fault can also strike inside malloc, with its lock
// held, and the throw that reports it must not call malloc again. So every
// exception object lives in slots reserved in the program image, and only an
// object too large for a slot, or one beyond the slots, goes to the heap.
#include "rtl/exception_storage.h"

#include <cxxabi.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <exception>

namespace {

// Room in front of each object for the run-time's own header, whose size the ABI
// leaves to the implementation (libstdc++: 96 bytes on i686, 128 on x86-64, 160
// with SEH unwinding); it ends where the object starts.
constexpr std::size_t kHeaderRoom = 256;
constexpr std::size_t kObjectRoom = 256;
constexpr std::size_t kSlotSize = kHeaderRoom + kObjectRoom;
// The program holds at most a few failures at once (the caught one, the I/O
// check's, a failure while flushing); the rest are for failures nested in
// destructors and the like.
constexpr std::size_t kSlotCount = 16;
// The largest alignment a thrown object may need, as the compiler assumes.
constexpr std::size_t kAlignment = __BIGGEST_ALIGNMENT__;
static_assert(kHeaderRoom % kAlignment == 0 && kSlotSize % kAlignment == 0);

alignas(kAlignment) unsigned char slots[kSlotCount][kSlotSize];
std::atomic<bool> slot_taken[kSlotCount];

// A zeroed block of kHeaderRoom + object_size bytes.
unsigned char* TakeBlock(std::size_t object_size) {
  if (object_size <= kObjectRoom) {
    for (std::size_t i = 0; i < kSlotCount; ++i) {
      if (!slot_taken[i].exchange(true, std::memory_order_acquire)) {
        std::memset(slots[i], 0, kSlotSize);
        return slots[i];
      }
    }
  }
  void* block = std::calloc(1, kHeaderRoom + object_size);
  // What the run-time itself does when it finds no storage for a failure.
  if (block == nullptr) std::terminate();  // GCOVR_EXCL_BR_LINE: ends the process
  return static_cast<unsigned char*>(block);
}

void ReleaseBlock(unsigned char* block) {
  const auto address = reinterpret_cast<std::uintptr_t>(block);
  const auto first = reinterpret_cast<std::uintptr_t>(slots);
  // The C library's blocks lie on one side of the slots: above them on Linux,
  // below them on Windows.
  if (address >= first && address < first + sizeof slots) {  // GCOVR_EXCL_BR_LINE: one side
    slot_taken[(address - first) / kSlotSize].store(false, std::memory_order_release);
  } else {
    std::free(block);
  }
}

}  // namespace

namespace rtl {

void ReserveExceptionStorage() {
  // The call is declared pure: a result left unused would let the compiler drop it.
  const volatile int failures_in_flight = std::uncaught_exceptions();
  static_cast<void>(failures_in_flight);
}

}  // namespace rtl

namespace __cxxabiv1 {
extern "C" {

void* __cxa_allocate_exception(std::size_t object_size) noexcept {
  return TakeBlock(object_size) + kHeaderRoom;
}

void __cxa_free_exception(void* object) noexcept {
  ReleaseBlock(static_cast<unsigned char*>(object) - kHeaderRoom);
}

// A dependent exception (a rethrown exception_ptr) is a header and no object.
__cxa_dependent_exception* __cxa_allocate_dependent_exception() noexcept {
  return reinterpret_cast<__cxa_dependent_exception*>(TakeBlock(0));
}

void __cxa_free_dependent_exception(__cxa_dependent_exception* header) noexcept {
  ReleaseBlock(reinterpret_cast<unsigned char*>(header));
}

}  // extern "C"
}  // namespace __cxxabiv1
