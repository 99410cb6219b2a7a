#include "rtl/string_list.h"

#include "platform/platform.h"
#include "rtl/exceptions.h"

namespace rtl {
namespace {

// Closes the file once on every path out of the save. A failure on its way out
// stays the save's failure, whatever the close then reports.
class FileCloser {
 public:
  explicit FileCloser(platform::FileHandle file) : file_(file) {}
  ~FileCloser() {
    if (open_) platform::Current().CloseFile(file_);
  }
  FileCloser(const FileCloser&) = delete;
  FileCloser& operator=(const FileCloser&) = delete;

  platform::OsError Close() {
    open_ = false;
    return platform::Current().CloseFile(file_);
  }

 private:
  platform::FileHandle file_;
  bool open_ = true;
};

[[noreturn]] void RaiseWriteError(platform::OsError error) {
  std::u16string message = u"Stream write error";
  if (error != 0) message += u": " + SysErrorMessage(error);
  Raise(EWriteError(std::move(message)));
}

// One write request for all the bytes, repeated for the rest when the system
// takes only part. Only the first request may write nothing and be forgiven.
void WriteBuffer(platform::FileHandle file, std::string_view bytes) {
  bool first_request = true;
  while (!bytes.empty()) {
    const platform::WriteResult result =
        platform::Current().WriteFile(file, bytes.data(), bytes.size());
    if (result.written == 0 && !first_request) RaiseWriteError(result.error);
    first_request = false;
    bytes.remove_prefix(std::min(result.written, bytes.size()));
  }
}

}  // namespace

int TStringList::Add(std::u16string line) {
  lines_.push_back(std::move(line));
  return static_cast<int>(lines_.size()) - 1;
}

void TStringList::SaveToFile(std::u16string_view file_name, const TEncoding& encoding) const {
  const platform::OpenResult opened = platform::Current().CreateFile(file_name);
  if (opened.error != 0) {
    Raise(EFCreateError(u"Cannot create file \"" + platform::Current().FullPathName(file_name) +
                        u"\". " + SysErrorMessage(opened.error)));
  }
  FileCloser closer(opened.handle);
  std::u16string text;
  std::size_t length = 0;
  for (const std::u16string& line : lines_) length += line.size() + 2;
  text.reserve(length);
  for (const std::u16string& line : lines_) {
    text += line;
    text += u"\r\n";
  }
  const std::string bytes = encoding.GetBytes(text);
  WriteBuffer(opened.handle, encoding.GetPreamble());
  WriteBuffer(opened.handle, bytes);
  // A file system that sends the data on at the close reports a failed write there.
  const platform::OsError close_error = closer.Close();
  if (close_error != 0) RaiseWriteError(close_error);
}

}  // namespace rtl
