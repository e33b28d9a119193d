#include "core/factory_funcoes.h"

#include <exception>

#include "core/codepage.h"
#include "core/md5.h"
#include "core/regional.h"

namespace vyn {

std::string Md5HexOf(std::string_view utf8text) {
  if (Trim(utf8text).empty()) return {};
  try {
    return Md5ParaHex(Md5DoTexto(Utf8ToCp1252(utf8text)), true);
  } catch (const std::exception&) {
    return {};
  }
}

std::string FlattenLineBreaks(std::string_view text) {
  // One pass gives the same result as replacing CR LF, then LF, then CR.
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
      out.push_back(' ');
      ++i;
    } else {
      out.push_back(c == '\r' || c == '\n' ? ' ' : c);
    }
  }
  return out;
}

std::string DeriveServicePassword(std::string_view text) {
  return DeriveServicePassword(text, Now());
}

std::string DeriveServicePassword(std::string_view text, TDateTime now) {
  std::string seed;
  seed.reserve(text.size() + 6);
  for (const char c : text) {
    if (c != '.' && c != '-' && c != '/' && c != '@') seed.push_back(c);
  }
  // ISO week with the calendar year, not the ISO year: early in January this
  // pairs week 52 or 53 with the new year, as the factory server expects.
  const int week = IsoWeekOfYear(now);
  seed += std::to_string(week);
  seed += std::to_string(DecodeDateTime(now).year);
  const std::string hash = Md5HexOf(seed);
  if (hash.size() < 8) return {};
  return week % 2 == 0 ? hash.substr(0, 7) : hash.substr(1, 7);
}

}  // namespace vyn
