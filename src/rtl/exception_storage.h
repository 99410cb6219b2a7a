// Storage for thrown failures, reserved before any failure can need it.
#pragma once

namespace rtl {

// Makes, at start-up, what the C++ run-time would otherwise make at the first
// throw: its per-thread record of the exceptions in flight. Where thread-local
// storage is emulated on the heap (mingw-w64), that record takes heap memory.
void ReserveExceptionStorage();

}  // namespace rtl
