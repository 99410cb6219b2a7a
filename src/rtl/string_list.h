// An ordered list of UTF-16 lines that is saved as one text file.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "rtl/encoding.h"

namespace rtl {

class TStringList {
 public:
  // Appends a line at the end and returns its index.
  int Add(std::u16string line);

  // Creates or empties the file and writes the encoding's preamble, then every
  // line followed by CR LF. Raises EFCreateError or EWriteError; the file is
  // closed on every path.
  void SaveToFile(std::u16string_view file_name, const TEncoding& encoding) const;

 private:
  std::vector<std::u16string> lines_;
};

}  // namespace rtl
