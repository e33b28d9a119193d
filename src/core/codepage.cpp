#include "core/codepage.h"

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

namespace vyn {

namespace {
// 0x80..0x9F; the rest of the page equals Latin-1.
constexpr std::array<char32_t, 32> kHigh = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,  //
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,  //
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  //
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

// Decodes one UTF-8 sequence at text[i]; returns its length, 0 when invalid.
size_t DecodeOne(std::string_view text, size_t i, char32_t& cp) {
  const auto b0 = static_cast<unsigned char>(text[i]);
  if (b0 < 0x80) {
    cp = b0;
    return 1;
  }
  size_t len;
  char32_t min;
  if ((b0 & 0xE0) == 0xC0) {
    len = 2, cp = b0 & 0x1F, min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    len = 3, cp = b0 & 0x0F, min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    len = 4, cp = b0 & 0x07, min = 0x10000;
  } else {
    return 0;
  }
  if (i + len > text.size()) return 0;
  for (size_t k = 1; k < len; ++k) {
    const auto b = static_cast<unsigned char>(text[i + k]);
    if ((b & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return len;
}

// Bodies and cells are mostly ASCII, so eight bytes are tested at a time.
bool AsciiWord(const char* p) {
  uint64_t word;
  std::memcpy(&word, p, 8);
  return (word & 0x8080808080808080ULL) == 0;
}

// How many of the eight bytes of a word, in memory order, come before the
// first with its high bit set; `high` holds the high bits alone, not all 0.
size_t AsciiLead(uint64_t high) {
  if constexpr (std::endian::native == std::endian::little)
    return static_cast<size_t>(std::countr_zero(high)) / 8;
  else
    return static_cast<size_t>(std::countl_zero(high)) / 8;
}

// Copies the next eight bytes to w, which must have room for them, and
// returns how many of them lead as ASCII (8 for all); 0 when fewer than
// eight are left. What follows the ASCII lead in w is to be overwritten.
size_t CopyAsciiLead(const char* in, size_t left, char* w) {
  if (left < 8) return 0;
  uint64_t word;
  std::memcpy(&word, in, 8);
  std::memcpy(w, &word, 8);
  const uint64_t high = word & 0x8080808080808080ULL;
  return high == 0 ? 8 : AsciiLead(high);
}

// Length of the run of ASCII bytes at the start of p[0..n).
size_t AsciiRun(const char* p, size_t n) {
  size_t i = 0;
  while (n - i >= 8 && AsciiWord(p + i)) i += 8;
  while (i < n && static_cast<unsigned char>(p[i]) < 0x80) ++i;
  return i;
}

// The UTF-8 form of every Windows-1252 byte (all of them below U+10000).
struct Utf8Form {
  uint8_t length;
  char bytes[3];
};
constexpr std::array<Utf8Form, 256> MakeUtf8Forms() {
  std::array<Utf8Form, 256> forms{};
  for (int b = 0; b < 256; ++b) {
    const char32_t cp = b >= 0x80 && b < 0xA0 ? kHigh[b - 0x80] : static_cast<char32_t>(b);
    Utf8Form& f = forms[b];
    if (cp < 0x80) {
      f.length = 1;
      f.bytes[0] = static_cast<char>(cp);
    } else if (cp < 0x800) {
      f.length = 2;
      f.bytes[0] = static_cast<char>(0xC0 | (cp >> 6));
      f.bytes[1] = static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      f.length = 3;
      f.bytes[0] = static_cast<char>(0xE0 | (cp >> 12));
      f.bytes[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      f.bytes[2] = static_cast<char>(0x80 | (cp & 0x3F));
    }
  }
  return forms;
}
constexpr std::array<Utf8Form, 256> kUtf8Forms = MakeUtf8Forms();
}  // namespace

char32_t Cp1252ToCodePoint(unsigned char byte) {
  return byte >= 0x80 && byte < 0xA0 ? kHigh[byte - 0x80] : byte;
}

int CodePointToCp1252(char32_t cp) {
  if (cp < 0x80 || (cp >= 0xA0 && cp <= 0xFF)) return static_cast<int>(cp);
  for (size_t i = 0; i < kHigh.size(); ++i)
    if (kHigh[i] == cp) return static_cast<int>(0x80 + i);
  return -1;
}

void AppendUtf8(std::string& out, char32_t cp) {
  char buf[4];
  size_t n;
  if (cp < 0x80) {
    buf[0] = static_cast<char>(cp);
    n = 1;
  } else if (cp < 0x800) {
    buf[0] = static_cast<char>(0xC0 | (cp >> 6));
    buf[1] = static_cast<char>(0x80 | (cp & 0x3F));
    n = 2;
  } else if (cp < 0x10000) {
    buf[0] = static_cast<char>(0xE0 | (cp >> 12));
    buf[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    buf[2] = static_cast<char>(0x80 | (cp & 0x3F));
    n = 3;
  } else {
    buf[0] = static_cast<char>(0xF0 | (cp >> 18));
    buf[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    buf[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    buf[3] = static_cast<char>(0x80 | (cp & 0x3F));
    n = 4;
  }
  out.append(buf, n);
}

std::string Cp1252ToUtf8(std::string_view bytes) {
  const size_t n = bytes.size();
  const char* in = bytes.data();
  const size_t ascii = AsciiRun(in, n);
  if (ascii == n) return std::string(bytes);
  // A short text is written at once into room for its longest form, three
  // bytes a byte.
  constexpr size_t kShort = 256;
  if (n <= kShort) {
    char buf[3 * kShort];
    std::memcpy(buf, in, ascii);
    char* w = buf + ascii;
    for (size_t i = ascii; i < n;) {
      const size_t run = CopyAsciiLead(in + i, n - i, w);
      w += run;
      i += run;
      if (run == 8) continue;
      const Utf8Form& f = kUtf8Forms[static_cast<unsigned char>(in[i++])];
      std::memcpy(w, f.bytes, 3);
      w += f.length;
    }
    return std::string(buf, static_cast<size_t>(w - buf));
  }
  // A long one is sized exactly first: it may be kept for long, as a cell.
  size_t size = n;
  for (size_t i = ascii; i < n; ++i) size += kUtf8Forms[static_cast<unsigned char>(in[i])].length - 1u;
  std::string out(size, '\0');
  char* w = out.data();
  std::memcpy(w, in, ascii);
  w += ascii;
  // What is left to write is never shorter than what is left to read, so
  // there is room for eight bytes whenever eight are left.
  for (size_t i = ascii; i < n;) {
    const size_t run = CopyAsciiLead(in + i, n - i, w);
    w += run;
    i += run;
    if (run == 8) continue;
    const Utf8Form& f = kUtf8Forms[static_cast<unsigned char>(in[i++])];
    w[0] = f.bytes[0];
    if (f.length > 1) w[1] = f.bytes[1];
    if (f.length > 2) w[2] = f.bytes[2];
    w += f.length;
  }
  return out;
}

namespace {

// Writes the Windows-1252 form of the text to w, which has room for as many
// bytes as the text has (it is never longer), and returns the end.
char* WriteCp1252(std::string_view utf8, char* w) {
  const size_t n = utf8.size();
  const size_t ascii = AsciiRun(utf8.data(), n);
  std::memcpy(w, utf8.data(), ascii);
  w += ascii;
  for (size_t i = ascii; i < n;) {
    // Never ahead of the input, so there is room for eight bytes whenever
    // eight are left.
    const size_t run = CopyAsciiLead(utf8.data() + i, n - i, w);
    w += run;
    i += run;
    if (run == 8) continue;
    if (static_cast<unsigned char>(utf8[i]) < 0x80) {
      *w++ = utf8[i++];
      continue;
    }
    char32_t cp = 0;
    const size_t len = DecodeOne(utf8, i, cp);
    if (len == 0) {
      *w++ = '?';
      ++i;
      continue;
    }
    const int b = CodePointToCp1252(cp);
    *w++ = b < 0 ? '?' : static_cast<char>(b);
    i += len;
  }
  return w;
}

}  // namespace

std::string Utf8ToCp1252(std::string_view utf8) {
  if (AsciiRun(utf8.data(), utf8.size()) == utf8.size()) return std::string(utf8);
  std::string out(utf8.size(), '\0');
  out.resize(static_cast<size_t>(WriteCp1252(utf8, out.data()) - out.data()));
  return out;
}

void AppendCp1252(std::string& out, std::string_view utf8) {
  const size_t at = out.size();
  out.resize(at + utf8.size());
  out.resize(static_cast<size_t>(WriteCp1252(utf8, out.data() + at) - out.data()));
}

bool IsValidUtf8(std::string_view text) {
  for (size_t i = 0; i < text.size();) {
    if (text.size() - i >= 8) {
      uint64_t word;
      std::memcpy(&word, text.data() + i, 8);
      const uint64_t high = word & 0x8080808080808080ULL;
      if (high == 0) {
        i += 8;
        continue;
      }
      i += AsciiLead(high);
    } else if (static_cast<unsigned char>(text[i]) < 0x80) {
      ++i;
      continue;
    }
    char32_t cp = 0;
    const size_t len = DecodeOne(text, i, cp);
    if (len == 0) return false;
    i += len;
  }
  return true;
}

std::string SanitizeUtf8(std::string_view text) {
  if (IsValidUtf8(text)) return std::string(text);
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    char32_t cp = 0;
    const size_t len = DecodeOne(text, i, cp);
    if (len == 0) {
      AppendUtf8(out, 0xFFFD);
      ++i;
    } else {
      out.append(text.substr(i, len));
      i += len;
    }
  }
  return out;
}


namespace {

// One code point of UTF-8 from position i; an invalid sequence gives U+FFFD
// and consumes one byte.
char32_t NextCodePoint(std::string_view s, size_t& i) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) {
    ++i;
    return b0;
  }
  size_t len;
  char32_t cp, min;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2, cp = b0 & 0x1F, min = 0x80;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3, cp = b0 & 0x0F, min = 0x800;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4, cp = b0 & 0x07, min = 0x10000;
  } else {
    ++i;
    return 0xFFFD;
  }
  if (s.size() - i < len) {
    ++i;
    return 0xFFFD;
  }
  for (size_t k = 1; k < len; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) {
      ++i;
      return 0xFFFD;
    }
    cp = cp << 6 | (b & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    ++i;
    return 0xFFFD;
  }
  i += len;
  return cp;
}

char* PutUnit(char* out, uint32_t unit) {
  out[0] = static_cast<char>(unit & 0xFF);
  out[1] = static_cast<char>(unit >> 8);
  return out + 2;
}

}  // namespace

// UTF-16 units of the text as Utf8ToUtf16Le writes it.
size_t Utf16Units(std::string_view utf8) {
  size_t units = 0;
  for (size_t i = 0; i < utf8.size();) {
    if (static_cast<unsigned char>(utf8[i]) < 0x80) {
      ++i;
      ++units;
    } else {
      units += NextCodePoint(utf8, i) >= 0x10000 ? 2 : 1;
    }
  }
  return units;
}

// Writes the UTF-16LE form, Utf16Units(utf8) units long.
void WriteUtf16Le(std::string_view utf8, char* out) {
  for (size_t i = 0; i < utf8.size();) {
    const auto b = static_cast<unsigned char>(utf8[i]);
    if (b < 0x80) {
      out = PutUnit(out, b);
      ++i;
      continue;
    }
    const char32_t cp = NextCodePoint(utf8, i);
    if (cp >= 0x10000) {
      const uint32_t v = cp - 0x10000;
      out = PutUnit(out, 0xD800 + (v >> 10));
      out = PutUnit(out, 0xDC00 + (v & 0x3FF));
    } else {
      out = PutUnit(out, cp);
    }
  }
}


std::string Utf8ToUtf16Le(std::string_view utf8) {
  std::string out(2 * Utf16Units(utf8), '\0');
  WriteUtf16Le(utf8, out.data());
  return out;
}

std::string Utf16LeToUtf8(std::string_view utf16) {
  const size_t units = utf16.size() / 2;
  const auto* in = reinterpret_cast<const unsigned char*>(utf16.data());
  auto unit = [in](size_t k) { return static_cast<uint32_t>(in[2 * k]) | static_cast<uint32_t>(in[2 * k + 1]) << 8; };
  // Four units at a time, as most text is ASCII: the bytes of the ASCII
  // units among the next four are written at w, which has room for four, and
  // the count of those that lead (4 for all) is returned; 0 when fewer than
  // four are left. What follows the lead in w is to be overwritten. The masks
  // are laid out for a little-endian word.
  auto asciiLead = [in, units](size_t k, char* w) -> size_t {
    if (std::endian::native != std::endian::little || units - k < 4) return 0;
    uint64_t word;
    std::memcpy(&word, in + 2 * k, 8);
    const auto four = static_cast<uint32_t>((word & 0xFF) | (word >> 8 & 0xFF00) | (word >> 16 & 0xFF0000) |
                                            (word >> 24 & 0xFF000000));
    std::memcpy(w, &four, 4);
    const uint64_t other = word & 0xFF80FF80FF80FF80ULL;
    return other == 0 ? 4 : static_cast<size_t>(std::countr_zero(other)) / 16;
  };
  auto isPair = [&](size_t k) {
    const uint32_t u = unit(k);
    if (u < 0xD800 || u > 0xDBFF || k + 1 >= units) return false;
    const uint32_t low = unit(k + 1);
    return low >= 0xDC00 && low <= 0xDFFF;
  };
  // Writes the whole text at w and returns its end; on the way it may write
  // a few bytes ahead, always within what the rest of the text then fills.
  auto write = [&](char* w) {
    auto put = [&w](uint32_t b) { *w++ = static_cast<char>(b); };
    for (size_t k = 0; k < units;) {
      const size_t lead = asciiLead(k, w);
      w += lead;
      k += lead;
      if (lead == 4) continue;
      uint32_t u = unit(k);
      if (u < 0x80) {
        put(u);
      } else if (u < 0x800) {
        put(0xC0 | (u >> 6));
        put(0x80 | (u & 0x3F));
      } else if (isPair(k)) {
        const uint32_t cp = 0x10000 + ((u - 0xD800) << 10) + (unit(k + 1) - 0xDC00);
        put(0xF0 | (cp >> 18));
        put(0x80 | ((cp >> 12) & 0x3F));
        put(0x80 | ((cp >> 6) & 0x3F));
        put(0x80 | (cp & 0x3F));
        ++k;
      } else {
        if (u >= 0xD800 && u <= 0xDFFF) u = 0xFFFD;
        put(0xE0 | (u >> 12));
        put(0x80 | ((u >> 6) & 0x3F));
        put(0x80 | (u & 0x3F));
      }
      ++k;
    }
    if (utf16.size() % 2) {  // a trailing odd byte is U+FFFD
      put(0xEF);
      put(0xBF);
      put(0xBD);
    }
    return w;
  };

  // A short text is written at once into room for its longest form (three
  // bytes a unit).
  constexpr size_t kShort = 256;
  if (units <= kShort) {
    char buf[3 * kShort + 3];
    return std::string(buf, static_cast<size_t>(write(buf) - buf));
  }
  // A long one is sized exactly first: it may be kept for long, as a cell.
  size_t size = utf16.size() % 2 ? 3 : 0;
  for (size_t k = 0; k < units;) {
    const uint32_t u = unit(k);
    if (u < 0x80) {
      size += 1;
    } else if (u < 0x800) {
      size += 2;
    } else if (isPair(k)) {
      size += 4;
      ++k;
    } else {
      size += 3;  // lone surrogates become U+FFFD, also three bytes
    }
    ++k;
  }
  std::string out(size, '\0');
  write(out.data());
  return out;
}

}  // namespace vyn
