/*
 * Walks the text once, switching between quoted runs and #n segments: a, tab, b becomes 'a'#9'b'.
 */
#include "pascal_literal.h"

#include "rtl/text.h"

std::u16string PascalStringLiteral(std::u16string_view text) {
  std::u16string literal;
  bool quoted = false;
  for (char16_t unit : text) {
    if (unit < u' ') {
      if (quoted) literal += u'\'';
      quoted = false;
      literal += u'#' + rtl::IntToStr(unit);
      continue;
    }
    if (!quoted) literal += u'\'';
    quoted = true;
    literal += unit;
    if (unit == u'\'') literal += unit;
  }
  // Only empty text gets here with nothing written.
  if (literal.empty()) return u"''";
  if (quoted) literal += u'\'';
  return literal;
}
