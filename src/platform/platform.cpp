// What every platform shares: the one in use, which a test may replace, and the
// conversions to UTF-8 and to ASCII that the implementations fall back on.
#include "platform/platform.h"

namespace platform {
namespace {

// Null stands for the native platform. Install only stores the pointer and never deletes the
// object, so it must outlive its use here.
Platform* installed = nullptr;

constexpr char32_t kReplacementCharacter = 0xFFFD;

bool IsHighSurrogate(char16_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool IsLowSurrogate(char16_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// Bytes that go where there is room, and are counted where there is none.
class ByteSink {
 public:
  ByteSink(char* bytes, std::size_t capacity) : bytes_(bytes), capacity_(capacity) {}
  void Put(char32_t value) {
    if (size_ < capacity_) bytes_[size_] = static_cast<char>(value);
    // Counts past the capacity too, so Size() is the room the whole text needs; with capacity 0,
    // `bytes_` is never touched.
    ++size_;
  }
  std::size_t Size() const { return size_; }

 private:
  char* bytes_;
  std::size_t capacity_;
  std::size_t size_ = 0;
};

void PutUtf8(ByteSink& sink, char32_t code_point) {
  if (code_point < 0x80) {
    sink.Put(code_point);
  } else if (code_point < 0x800) {
    sink.Put(0xC0 | (code_point >> 6));
    sink.Put(0x80 | (code_point & 0x3F));
  } else if (code_point < 0x10000) {
    // U+20AC becomes E2 82 AC: the top 4 bits, then two groups of 6.
    sink.Put(0xE0 | (code_point >> 12));
    sink.Put(0x80 | ((code_point >> 6) & 0x3F));
    sink.Put(0x80 | (code_point & 0x3F));
  } else {
    sink.Put(0xF0 | (code_point >> 18));
    sink.Put(0x80 | ((code_point >> 12) & 0x3F));
    sink.Put(0x80 | ((code_point >> 6) & 0x3F));
    sink.Put(0x80 | (code_point & 0x3F));
  }
}

}  // namespace

Platform& Current() { return installed != nullptr ? *installed : Native(); }

Platform* Install(Platform* platform) {
  Platform* previous = installed;
  installed = platform;
  return previous;
}

std::string EncodeText(Platform& system, std::u16string_view text, CodePage code_page) {
  std::string bytes;
  // The view points into a buffer that ends with WithEncodedText, so the bytes are copied out
  // inside the callback.
  WithEncodedText(system, text, code_page, [&bytes](std::string_view encoded) { bytes = encoded; });
  return bytes;
}

std::size_t ReplaceNonAscii(std::u16string_view text, char* bytes, std::size_t capacity) {
  ByteSink sink(bytes, capacity);
  // Works by unit, so a surrogate pair gives two "?".
  for (char16_t unit : text) sink.Put(unit < 0x80 ? unit : u'?');
  return sink.Size();
}

std::size_t EncodeUtf8(std::u16string_view text, char* bytes, std::size_t capacity) {
  ByteSink sink(bytes, capacity);
  for (std::size_t i = 0; i < text.size(); ++i) {
    char32_t code_point = text[i];
    if (IsHighSurrogate(text[i]) && i + 1 < text.size() && IsLowSurrogate(text[i + 1])) {
      // Each half carries 10 bits: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = U+1F600.
      code_point = 0x10000 + ((code_point - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      // Skips the low half, which would otherwise count as a lone surrogate and add a U+FFFD.
      ++i;
    } else if (IsHighSurrogate(text[i]) || IsLowSurrogate(text[i])) {
      code_point = kReplacementCharacter;
    }
    PutUtf8(sink, code_point);
  }
  // A result above `capacity` means the bytes stored are cut, perhaps inside a character.
  return sink.Size();
}

}  // namespace platform
