#include "core/vyn_guid.h"

#include <chrono>
#include <cmath>
#include <random>
#include <thread>

#include "core/regional.h"

namespace vyn {

namespace {
std::mt19937_64& Rng() {
  thread_local std::mt19937_64 rng{std::random_device{}()};
  return rng;
}
}  // namespace

int64_t IdTimeValue(TDateTime value) {
  if (!std::isfinite(value)) return 0;
  const long double v = (static_cast<long double>(value) - 41000.0L) * 1000000000.0L;
  if (v <= 0) return 0;
  if (v >= 9.0e18L) return INT64_MAX;
  return static_cast<int64_t>(v);  // truncates toward zero
}

std::string ToBase34(int64_t value) {
  if (value < 0) value = 0;
  std::string digits;
  while (value >= 34) {
    digits.insert(digits.begin(), kIdAlphabet[static_cast<size_t>(value % 34)]);
    value /= 34;
  }
  digits.insert(digits.begin(), kIdAlphabet[static_cast<size_t>(value)]);
  return digits;
}

char RandomIdChar() {
  std::uniform_int_distribution<size_t> pick(0, kIdAlphabet.size() - 1);
  return kIdAlphabet[pick(Rng())];
}

void PadWithRandomId(std::string& code) {
  while (code.size() < kIdLength) code += RandomIdChar();
}

std::string VYNGuid::NewAt(TDateTime value) {
  int64_t v = IdTimeValue(value);
  std::string code;
  while (v > 34) {
    code.insert(code.begin(), kIdAlphabet[static_cast<size_t>(v % 34)]);
    v /= 34;
  }
  PadWithRandomId(code);
  return code;
}

std::string VYNGuid::New() {
  // Codes one thread takes one after another must differ in their time
  // digits: wait for the clock's next millisecond when the last code of this
  // thread took the current one, rather than a whole millisecond every time.
  thread_local TDateTime last = 0;
  TDateTime now = Now();
  for (int i = 0; now == last && i < 50; ++i) {
    std::this_thread::sleep_for(std::chrono::microseconds(100));
    now = Now();
  }
  last = now;
  return NewAt(now);
}

std::string VYNGuid::NewClean() {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::uniform_int_distribution<int> nibble(0, 15);
  std::string out(32, '0');
  for (char& c : out) c = kHex[nibble(Rng())];
  out[12] = '4';                                   // version 4
  out[16] = kHex[8 + (nibble(Rng()) & 3)];         // RFC 4122 variant
  return out;
}

std::string VYNGuid::NewJUV() { return FormatDateTime("yymmddhhnnsszzz", Now()) + New(); }

}  // namespace vyn
