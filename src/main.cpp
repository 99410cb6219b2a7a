// buildstamp: writes the Pascal unit BuildInfo, whose constant BUILD_DT holds the
// local date and time of the run.
#include <memory>

#include "pascal_literal.h"
#include "rtl/date_time.h"
#include "rtl/encoding.h"
#include "rtl/exceptions.h"
#include "rtl/failure_report.h"
#include "rtl/runtime.h"
#include "rtl/string_list.h"

using namespace rtl;

namespace {

constexpr char16_t kOutputPath[] =
    u"C:\\vessa\\8.corvan\\Corvan.KDP\\Pandor\\EXE_Velmora\\BuildInfo.pas";

// Lives until the end of the process when a step fails.
std::unique_ptr<TStringList> StrList;

int Run() {
  try {
    StrList = std::make_unique<TStringList>();
    StrList->Add(u"unit BuildInfo;");
    StrList->Add(u"");
    StrList->Add(u"interface");
    StrList->Add(u"");
    StrList->Add(u"const");
    StrList->Add(
        u"  BUILD_DT = " +
        PascalStringLiteral(FormatDateTime(u"yyyy-mm-dd hh:nn:ss", Now(), FormatSettings)) + u";");
    StrList->Add(u"");
    StrList->Add(u"implementation");
    StrList->Add(u"");
    StrList->Add(u"end.");
    StrList->SaveToFile(kOutputPath, TEncoding::UTF8());
    StrList.reset();
    return 0;
  } catch (const Exception& E) {  // GCOVR_EXCL_BR_LINE: every failure is an Exception
    WriteFailureReport(E);
    return 1;
  }
}

}  // namespace

int main() { return RunProgram(Run); }
