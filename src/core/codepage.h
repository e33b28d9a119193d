#pragma once
// Windows-1252, the code page of the suite's Windows hosts. Every byte maps to
// exactly one character and back, including the five bytes Windows leaves
// undefined (they map to the C1 controls of the same value).
#include <cstdint>
#include <string>
#include <string_view>

namespace vyn {

// The Unicode code point of a Windows-1252 byte.
char32_t Cp1252ToCodePoint(unsigned char byte);
// The byte of a code point, or -1 when Windows-1252 has none.
int CodePointToCp1252(char32_t cp);

// Windows-1252 bytes to UTF-8.
std::string Cp1252ToUtf8(std::string_view bytes);
// UTF-8 to Windows-1252; characters the code page lacks, and bytes that are
// not valid UTF-8, become '?'.
std::string Utf8ToCp1252(std::string_view utf8);
// The same, appended to `out`.
void AppendCp1252(std::string& out, std::string_view utf8);

// Whether the text is well-formed UTF-8 (no overlongs, no surrogates).
bool IsValidUtf8(std::string_view text);
// Decodes UTF-8, replacing every invalid sequence with U+FFFD.
std::string SanitizeUtf8(std::string_view text);

// Appends the UTF-8 form of a code point.
void AppendUtf8(std::string& out, char32_t cp);

// UTF-8 <-> UTF-16LE bytes. Invalid UTF-8, unpaired surrogates and a
// trailing odd byte become U+FFFD.
std::string Utf8ToUtf16Le(std::string_view utf8);
std::string Utf16LeToUtf8(std::string_view utf16);
// UTF-16 units of the text as Utf8ToUtf16Le writes it, and the writing itself
// into room for that many units.
size_t Utf16Units(std::string_view utf8);
void WriteUtf16Le(std::string_view utf8, char* out);

}  // namespace vyn
