#include <gtest/gtest.h>

#include "fake_platform.h"
#include "pascal_literal.h"
#include "rtl/encoding.h"
#include "rtl/exceptions.h"
#include "rtl/string_list.h"

using rtl::TEncoding;
using rtl::TStringList;

namespace {

constexpr char16_t kPath[] = u"C:\\out\\Unit.pas";

TEST(Utf8Encoding, EncodesEveryUtf16TextWithoutFailing) {
  const std::pair<std::u16string, std::string> cases[] = {
      {u"2024-05-17", "2024-05-17"},
      {u"\u00B7", "\xC2\xB7"},
      {u"\u6642", "\xE6\x99\x82"},
      {u"\U0001F600", "\xF0\x9F\x98\x80"},
      {std::u16string(1, u'\xD83D') + u"x", "\xEF\xBF\xBDx"},
      {std::u16string(1, u'\xDE00'), "\xEF\xBF\xBD"},
  };
  for (const auto& [text, bytes] : cases) EXPECT_EQ(TEncoding::UTF8().GetBytes(text), bytes);
  EXPECT_EQ(TEncoding::UTF8().GetPreamble(), "\xEF\xBB\xBF");
}

TEST(PascalStringLiteral, ValueIsExactlyTheText) {
  // Control characters stand outside the quotes as # and their decimal code, with no empty quotes
  // beside them: 0x1F before a gives #31'a'. Only the empty text gives ''.
  const std::pair<std::u16string, std::u16string> cases[] = {
      {u"2024-05-17 14:03:09", u"'2024-05-17 14:03:09'"},
      {u"09'03'07", u"'09''03''07'"},
      {u"09\t03\t07", u"'09'#9'03'#9'07'"},
      {u"\x1F"
       u"a",
       u"#31'a'"},
      {u"a\r\n", u"'a'#13#10"},
      {std::u16string(1, u'\0') + u"a", u"#0'a'"},
      {u"", u"''"},
  };
  for (const auto& [text, literal] : cases) EXPECT_EQ(PascalStringLiteral(text), literal);
}

// Encodes to 17 bytes, the size the write tests count on: 7+2 for the first line, 2 for the empty
// one, 4+2 for the last.
TStringList ThreeLines() {
  TStringList list;
  EXPECT_EQ(list.Add(u"unit X;"), 0);
  EXPECT_EQ(list.Add(u""), 1);
  EXPECT_EQ(list.Add(u"end."), 2);
  return list;
}

TEST(SaveToFile, WritesTheMarkThenTheWholeTextAndCloses) {
  FakePlatform fake;
  // Longer than the 20 bytes saved, so anything left of the old content would show.
  fake.files[kPath] = std::string(300, 'x');
  ThreeLines().SaveToFile(kPath, TEncoding::UTF8());
  EXPECT_EQ(fake.files[kPath], "\xEF\xBB\xBFunit X;\r\n\r\nend.\r\n");
  EXPECT_EQ(fake.write_requests, (std::vector<std::size_t>{3, 17}));
  EXPECT_EQ(fake.open_files, 0);
}

TEST(SaveToFile, CreateFailureQuotesThePathAndTheTrimmedSystemText) {
  // Trailing full stops, blanks and control characters go, even mixed; with no system text the
  // message still ends in its own full stop and space.
  const std::pair<std::u16string, std::u16string> cases[] = {
      {u"The system cannot find the path specified.\r\n",
       u"Cannot create file \"C:\\out\\Unit.pas\". The system cannot find the path specified"},
      {u"Access denied..  \t", u"Cannot create file \"C:\\out\\Unit.pas\". Access denied"},
      {u"", u"Cannot create file \"C:\\out\\Unit.pas\". "},
  };
  for (const auto& [system_text, message] : cases) {
    FakePlatform fake;
    fake.create_error = 3;
    fake.error_texts[3] = system_text;
    try {
      ThreeLines().SaveToFile(kPath, TEncoding::UTF8());
      ADD_FAILURE() << "no failure";
    } catch (const rtl::EFileStreamError& failure) {
      EXPECT_EQ(failure.ClassName(), u"EFCreateError");
      EXPECT_EQ(failure.Message(), message);
    }
    EXPECT_TRUE(fake.write_requests.empty());
    EXPECT_FALSE(fake.files.contains(kPath));
  }
}

struct WriteCase {
  const char* name;
  std::deque<platform::WriteResult> results;
  std::vector<std::size_t> requests;
  std::string on_disk;
  const char16_t* failure;  // nullptr for a save that succeeds
  platform::OsError close_error = 0;
};

// The close is the last write on a file system that sends the data on only then;
// after a failed write it is only the close, and the first failure stands.
TEST(SaveToFile, RepeatsPartialWritesAndFailsOnASecondWriteOfNothingOrAFailedClose) {
  const std::string all = "\xEF\xBB\xBFunit X;\r\n\r\nend.\r\n";
  const WriteCase cases[] = {
      {"first request writes nothing", {{0, 0}}, {3, 3, 17}, all, nullptr},
      {"partial writes continue", {{2, 0}, {1, 0}, {4, 0}}, {3, 1, 17, 13}, all, nullptr},
      {"nothing twice, no error code", {{0, 0}, {0, 0}}, {3, 3}, "", u"Stream write error"},
      {"refused twice", {{0, 28}, {0, 28}}, {3, 3}, "", u"Stream write error: Disk is full"},
      {"text refused after the mark",
       {{3, 0}, {0, 28}, {0, 28}},
       {3, 17, 17},
       "\xEF\xBB\xBF",
       u"Stream write error: Disk is full"},
      {"progress, then nothing",
       {{3, 0}, {5, 0}, {0, 28}},
       {3, 17, 12},
       "\xEF\xBB\xBFunit ",
       u"Stream write error: Disk is full"},
      {"the close fails after the whole text",
       {},
       {3, 17},
       all,
       u"Stream write error: Input/output error",
       5},
      {"the close fails after partial writes",
       {{2, 0}, {1, 0}},
       {3, 1, 17},
       all,
       u"Stream write error: Input/output error",
       5},
      {"the close fails after a failed write",
       {{0, 28}, {0, 28}},
       {3, 3},
       "",
       u"Stream write error: Disk is full",
       5},
  };
  for (const WriteCase& c : cases) {
    SCOPED_TRACE(c.name);
    FakePlatform fake;
    fake.error_texts[28] = u"Disk is full.\r\n";
    fake.error_texts[5] = u"Input/output error";
    fake.write_results = c.results;
    fake.close_error = c.close_error;
    if (c.failure == nullptr) {
      ThreeLines().SaveToFile(kPath, TEncoding::UTF8());
    } else {
      try {
        ThreeLines().SaveToFile(kPath, TEncoding::UTF8());
        ADD_FAILURE() << "no failure";
      } catch (const rtl::EFilerError& failure) {
        EXPECT_EQ(failure.ClassName(), u"EWriteError");
        EXPECT_EQ(failure.Message(), c.failure);
      }
    }
    EXPECT_EQ(fake.write_requests, c.requests);
    EXPECT_EQ(fake.files[kPath], c.on_disk);
    EXPECT_EQ(fake.open_files, 0);
  }
}

// Lines shorter than the line break that ends each, and no line at all.
TEST(SaveToFile, EachLineEndsInALineBreakWhateverItsLength) {
  struct Case {
    std::vector<const char16_t*> lines;
    const char* text;
  };
  const Case cases[] = {
      {{}, ""},
      {{u""}, "\r\n"},
      {{u"", u""}, "\r\n\r\n"},
      {{u"a", u"", u"b"}, "a\r\n\r\nb\r\n"},
  };
  for (const Case& c : cases) {
    FakePlatform fake;
    TStringList list;
    for (const char16_t* line : c.lines) list.Add(line);
    list.SaveToFile(kPath, TEncoding::UTF8());
    EXPECT_EQ(fake.files[kPath], std::string("\xEF\xBB\xBF") + c.text)
        << c.lines.size() << " lines";
  }
}

}  // namespace
