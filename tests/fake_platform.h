// A platform that records what the run-time support asks of the system and
// answers as each test scripts it.
#pragma once

#include <cstdlib>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/platform.h"

class FakePlatform final : public platform::Platform {
 public:
  FakePlatform() : previous_(platform::Install(this)) {}
  ~FakePlatform() { platform::Install(previous_); }
  FakePlatform(const FakePlatform&) = delete;
  FakePlatform& operator=(const FakePlatform&) = delete;

  // Memory: when armed, the Nth allocation from then on fails.
  long fail_allocation = 0;
  long allocations = 0;
  bool allocation_failed = false;

  // Locale and clock.
  std::optional<std::u16string> time_separator_item = u":";
  platform::ClockReading clock{2024, 5, 17, 14, 3, 9, 0};
  int clock_reads = 0;

  // Files, by their Windows path.
  std::map<std::u16string, std::string> files;
  platform::OsError create_error = 0;
  // Scripted answers to the next write requests; afterwards every write succeeds.
  std::deque<platform::WriteResult> write_results;
  std::vector<std::size_t> write_requests;
  int open_files = 0;
  // The error code of the next close, which closes the file all the same.
  platform::OsError close_error = 0;
  std::map<platform::OsError, std::u16string> error_texts;

  // Standard handles.
  platform::StreamKind output_kind = platform::StreamKind::kFileOrPipe;
  // Scripted error codes of the next standard-output writes; afterwards they succeed.
  std::deque<platform::OsError> output_errors;
  std::vector<std::string> output_writes;  // every call, failed ones included
  std::string output;                      // what reached standard output
  std::vector<std::string> error_writes;

  void* Allocate(std::size_t size) override;
  void Free(void* block) override { std::free(block); }
  void PrepareProcess(platform::FaultHandler handler) override;
  void SelectUserLocale() override {}
  std::optional<std::u16string> TimeSeparatorItem() override;
  platform::ClockReading LocalTime() override;
  platform::OpenResult CreateFile(std::u16string_view path) override;
  std::u16string FullPathName(std::u16string_view path) override { return std::u16string(path); }
  platform::WriteResult WriteFile(platform::FileHandle file, const void* bytes,
                                  std::size_t count) override;
  platform::OsError CloseFile(platform::FileHandle file) override;
  std::u16string ErrorText(platform::OsError error) override;
  platform::StreamKind OpenStandardOutput() override { return output_kind; }
  platform::OsError WriteStandardOutput(const char* bytes, std::size_t count) override;
  void WriteStandardError(const char* bytes, std::size_t count) override;
  // As on Windows, the system's code is the run-time's.
  platform::InOutError InOutErrorOf(platform::OsError error) override {
    return {static_cast<int>(error), true};
  }
  platform::CodePage OutputCodePage(platform::StreamKind kind) override;
  platform::CodePage ErrorCodePage() override { return 437; }
  // UTF-8 for its code page; for every other, Latin-1 with "?" beyond it.
  std::size_t Encode(std::u16string_view text, platform::CodePage code_page, char* bytes,
                     std::size_t capacity) override;
  std::vector<platform::CodePage> encoded_in;  // the code page of every conversion
  platform::CodeLocation LocateCode(std::uintptr_t address) override;
  void OfferEscapedFailure(std::uintptr_t) override { ++escaped_failures_offered; }
  int escaped_failures_offered = 0;

 private:
  // The fake's own bookkeeping must not use up the allocations a test counts.
  class Unmetered {
   public:
    explicit Unmetered(FakePlatform& fake) : fake_(fake), was_(fake.metered_) {
      fake.metered_ = false;
    }
    ~Unmetered() { fake_.metered_ = was_; }

   private:
    FakePlatform& fake_;
    bool was_;
  };

  platform::Platform* previous_;
  bool metered_ = true;
  std::u16string open_path_;
};

// The platform's code address of the fake module, as LocateCode reports it.
constexpr std::uintptr_t kFakeCodeOffset = 0x1234ABCD;
