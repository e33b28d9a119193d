#pragma once
// The C library's locale of a program with a desktop toolkit.

namespace vyn {

// For a program whose toolkit took the locale from the environment (a
// QApplication does, when it is made): the C library's numbers stay in the
// "C" form, as database drivers format and read decimals with it, and text
// stays UTF-8 when the environment names a locale that is not installed.
// Call it right after the toolkit starts, before any connection opens.
void KeepCNumericLocale();

}  // namespace vyn
