/*
 * Rewrites a statement in one left-to-right pass, copying the text through except where a name
 * follows a lone colon. Each branch consumes a whole token and moves the index past it, so a colon
 * inside a quoted run, a bracketed name or a comment is never tested as a parameter. A marker and
 * its name are appended in the same step, which keeps the list in marker order.
 */
#include "framework/data/connection/named_params.h"

namespace vyn::data {
namespace {

bool NameStart(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
bool NamePart(char c) { return NameStart(c) || (c >= '0' && c <= '9'); }

// Copies a quoted run from sql[i] (the opening quote) up to and including its
// closing quote; a doubled closing quote is part of the run. Returns the index
// after it (the end when unterminated).
size_t CopyQuoted(std::string_view sql, size_t i, char close, std::string& out) {
  out += sql[i++];
  while (i < sql.size()) {
    const char c = sql[i++];
    out += c;
    if (c == close) {
      // In 'it''s' the quote after t is followed by another, so both are copied and the run ends
      // at the quote after s.
      if (i < sql.size() && sql[i] == close) {
        out += sql[i++];
        continue;
      }
      break;
    }
  }
  return i;
}

}  // namespace

ParsedStatement ParseNamedParams(std::string_view sql) {
  ParsedStatement result;
  result.text.reserve(sql.size());
  size_t i = 0;
  while (i < sql.size()) {
    const char c = sql[i];
    if (c == '\'') {
      i = CopyQuoted(sql, i, '\'', result.text);
    } else if (c == '"') {
      i = CopyQuoted(sql, i, '"', result.text);
    } else if (c == '[') {
      i = CopyQuoted(sql, i, ']', result.text);
    } else if (c == '-' && i + 1 < sql.size() && sql[i + 1] == '-') {
      const size_t end = sql.find('\n', i);
      const size_t stop = end == std::string_view::npos ? sql.size() : end;
      result.text.append(sql.substr(i, stop - i));
      i = stop;
    } else if (c == '/' && i + 1 < sql.size() && sql[i + 1] == '*') {
      const size_t end = sql.find("*/", i + 2);
      const size_t stop = end == std::string_view::npos ? sql.size() : end + 2;
      result.text.append(sql.substr(i, stop - i));
      i = stop;
    } else if (c == ':' && i + 1 < sql.size() && sql[i + 1] == ':') {
      // Both colons are taken at once; otherwise the second one in "x::int" would start a
      // parameter named int.
      result.text += "::";
      i += 2;
    } else if (c == ':' && i + 1 < sql.size() && NameStart(sql[i + 1])) {
      // For ":ID_1)" at index 0, end stops at 5 and the name is the four characters from index 1.
      size_t end = i + 1;
      while (end < sql.size() && NamePart(sql[end])) ++end;
      result.names.emplace_back(sql.substr(i + 1, end - i - 1));
      result.text += '?';
      i = end;
    } else {
      result.text += c;
      ++i;
    }
  }
  return result;
}

}  // namespace vyn::data
