// Pascal string literals.
#pragma once

#include <string>
#include <string_view>

// The Pascal literal whose value is exactly `text`: quoted, each apostrophe
// doubled, and each control character written as a #n segment outside quotes.
std::u16string PascalStringLiteral(std::u16string_view text);
