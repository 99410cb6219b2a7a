// Memory exhaustion: one EOutOfMemory, created at start-up and raised whenever
// an allocation fails, so that reporting it needs no memory of its own.
#pragma once

namespace rtl {

void CreateOutOfMemory();

}  // namespace rtl
