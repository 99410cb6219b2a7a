/*
 * Stands in for the system in tests: calls are answered from scripted fields, and files and
 * standard output are kept in memory for inspection. Since operator new also goes through the
 * installed platform, the fake's own containers would call back into Allocate. Methods that grow
 * them therefore hold an Unmetered guard, which keeps that memory out of the count.
 */
#include "fake_platform.h"

#include <utility>

void* FakePlatform::Allocate(std::size_t size) {
  // Counting starts once fail_allocation is set, and the equality fails a single request: with 3,
  // two succeed, the third returns null and the fourth succeeds again.
  if (metered_ && fail_allocation != 0 && ++allocations == fail_allocation) {
    allocation_failed = true;
    return nullptr;
  }
  // malloc(0) may return null, which callers would take for exhaustion.
  return std::malloc(size != 0 ? size : 1);
}

// Faults come from the processor, so the real handler is the one to test.
void FakePlatform::PrepareProcess(platform::FaultHandler handler) {
  platform::Native().PrepareProcess(handler);
}

std::optional<std::u16string> FakePlatform::TimeSeparatorItem() { return time_separator_item; }

platform::ClockReading FakePlatform::LocalTime() {
  ++clock_reads;
  return clock;
}

platform::OpenResult FakePlatform::CreateFile(std::u16string_view path) {
  if (create_error != 0) return {-1, create_error};
  Unmetered unmetered(*this);
  // Writes carry no path and their handle is ignored, so they land in the file created last.
  open_path_ = path;
  files[open_path_].clear();
  ++open_files;
  return {7, 0};
}

platform::WriteResult FakePlatform::WriteFile(platform::FileHandle, const void* bytes,
                                              std::size_t count) {
  Unmetered unmetered(*this);
  write_requests.push_back(count);
  platform::WriteResult result{count, 0};
  if (!write_results.empty()) {
    result = write_results.front();
    write_results.pop_front();
  }
  // A scripted count must not exceed the request, since that many bytes are read from the caller's
  // buffer.
  files[open_path_].append(static_cast<const char*>(bytes), result.written);
  return result;
}

platform::OsError FakePlatform::CloseFile(platform::FileHandle) {
  --open_files;
  // The error is used up by one close, whereas create_error stays until the test clears it.
  return std::exchange(close_error, 0);
}

std::u16string FakePlatform::ErrorText(platform::OsError error) {
  auto text = error_texts.find(error);
  return text != error_texts.end() ? text->second : u"";
}

platform::OsError FakePlatform::WriteStandardOutput(const char* bytes, std::size_t count) {
  Unmetered unmetered(*this);
  output_writes.emplace_back(bytes, count);
  platform::OsError error = 0;
  // A scripted 0 lets a write through, so {0, 5} fails the second.
  if (!output_errors.empty()) {
    error = output_errors.front();
    output_errors.pop_front();
  }
  if (error == 0) output.append(bytes, count);
  return error;
}

void FakePlatform::WriteStandardError(const char* bytes, std::size_t count) {
  Unmetered unmetered(*this);
  error_writes.emplace_back(bytes, count);
}

platform::CodePage FakePlatform::OutputCodePage(platform::StreamKind kind) {
  return kind == platform::StreamKind::kCharacterDevice ? 850 : 1252;
}

std::size_t FakePlatform::Encode(std::u16string_view text, platform::CodePage code_page,
                                 char* bytes, std::size_t capacity) {
  Unmetered unmetered(*this);
  encoded_in.push_back(code_page);
  if (code_page == platform::kUtf8CodePage) return platform::EncodeUtf8(text, bytes, capacity);
  for (std::size_t i = 0; i < text.size() && i < capacity; ++i) {
    bytes[i] = text[i] < 0x100 ? static_cast<char>(text[i]) : '?';
  }
  // The full length is returned even when capacity cut the output short, so callers must clamp it
  // before using the bytes.
  return text.size();
}

platform::CodeLocation FakePlatform::LocateCode(std::uintptr_t) {
  platform::CodeLocation location{};
  const std::u16string_view name = u"buildstamp";
  name.copy(location.module_name, name.size());
  location.module_name_length = name.size();
  location.offset = kFakeCodeOffset;
  return location;
}
