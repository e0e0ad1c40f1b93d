#pragma once
// Root-locale simple case mapping: one code point to one code point, so lengths never change.
// ANSI text maps through the code page; a character whose mapped form has no byte stays as it is.

#include <string>
#include <string_view>

namespace platform {

std::u16string UpperCaseWide(std::u16string_view text);
std::u16string LowerCaseWide(std::u16string_view text);
std::string UpperCaseAnsi(std::string_view text);
std::string LowerCaseAnsi(std::string_view text);

// The same upper-casing into memory the caller provides (text.size() units; it may
// be the text's own memory), for callers that must not allocate.
void UpperCaseWideTo(std::u16string_view text, char16_t* out);
void UpperCaseAnsiTo(std::string_view text, char* out);

}  // namespace platform
