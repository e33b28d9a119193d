#pragma once
// Time-ordered text codes: the digits of a time value in base 34, padded with
// random characters to a fixed length. Codes of equal length sort in the order
// of the instants they were made at.
#include <cstdint>
#include <string>
#include <string_view>

#include "core/datetime.h"

namespace vyn {

// Digits, then the capital letters without W and Y; ascending code points.
inline constexpr std::string_view kIdAlphabet = "0123456789ABCDEFGHIJKLMNOPQRSTUVXZ";
inline constexpr size_t kIdLength = 15;

// Billionths of a day since day 41000 (1 April 2012), truncated toward zero.
// Instants before that day, and values that are not finite, count as 0.
int64_t IdTimeValue(TDateTime value);

// The base-34 digits of a non-negative value, most significant first.
std::string ToBase34(int64_t value);

// Appends random alphabet characters until the text has kIdLength characters.
void PadWithRandomId(std::string& code);

// A uniformly drawn alphabet character.
char RandomIdChar();

class VYNGuid {
 public:
  // 15-character record key from the current local time, without the most
  // significant base-34 digit; two calls on a thread differ in their time
  // digits (the second waits for the clock's next millisecond if need be).
  static std::string New();
  // The code New() makes for a given instant (no wait).
  static std::string NewAt(TDateTime value);
  // A random GUID as 32 upper-case hexadecimal digits.
  static std::string NewClean();
  // "yymmddhhnnsszzz" of the current local time followed by New().
  static std::string NewJUV();
};

}  // namespace vyn
