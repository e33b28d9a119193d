#include "framework/data/connection/sql_text.h"

#include <algorithm>
#include <array>
#include <cctype>

namespace vyn::data {
namespace {

constexpr const char* kUnterminatedQuote = "aspas sem fim";
constexpr const char* kUnterminatedComment = "comentário sem fim";
constexpr const char* kSeveral = "mais de um comando";
constexpr const char* kEmpty = "nenhum comando";

bool Letter(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c >= 0x80; }
bool Digit(unsigned char c) { return c >= '0' && c <= '9'; }
bool Space(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// SQL Server's reserved words that open or end a statement, write, or reach
// outside the database: a reserved word cannot be a bare name, so none of
// them belongs in a read.
constexpr std::array kNotInARead = {
    "alter",    "backup",     "begin",       "break",     "bulk",        "checkpoint", "close",
    "commit",   "continue",   "create",      "dbcc",      "deallocate",  "declare",    "delete",
    "deny",     "drop",       "dump",        "exec",      "execute",     "exit",       "fetch",
    "goto",     "grant",      "if",          "insert",    "into",        "kill",       "load",
    "merge",    "open",       "opendatasource", "openquery", "openrowset", "print",   "raiserror",
    "readtext", "reconfigure", "restore",    "return",    "revert",      "revoke",     "rollback",
    "save",     "set",        "setuser",     "shutdown",  "tran",        "transaction", "truncate",
    "update",   "updatetext", "use",         "waitfor",   "while",       "writetext",
};

constexpr std::array kReads = {"select", "with", "values", "table"};

bool RowWord(const std::string& w) { return w == "row" || w == "rows"; }

// The paging clause "offset <n> rows fetch next|first <n> rows only", whose
// "fetch" is no cursor's (a cursor needs "declare", refused on its own).
bool PagingFetch(const std::vector<std::string>& words, size_t at) {
  if (at < 2 || !RowWord(words[at - 1]) || at + 1 >= words.size()) return false;
  if (words[at + 1] != "next" && words[at + 1] != "first") return false;
  if (std::find(words.begin(), words.begin() + static_cast<std::ptrdiff_t>(at - 1), "offset") ==
      words.begin() + static_cast<std::ptrdiff_t>(at - 1))
    return false;
  for (size_t j = at + 2; j + 1 < words.size(); ++j)
    if (RowWord(words[j]) && words[j + 1] == "only") return true;
  return false;
}

class Reader {
 public:
  Reader(std::string_view s, DriverKind kind) : s_(s), pg_(kind == DriverKind::kPG) {}

  SqlText Read() {
    SqlText out;
    bool opening = true;       // only "(" so far
    bool afterEnd = false;     // a ";" was read
    bool anything = false;     // a token other than ";"
    while (i_ < s_.size()) {
      const unsigned char c = At(i_);
      if (Space(c)) {
        ++i_;
        continue;
      }
      if (c == '-' && At(i_ + 1) == '-') {
        SkipLine();
        continue;
      }
      if (c == '/' && At(i_ + 1) == '*') {
        if (!SkipBlockComment()) return Refused(out, kUnterminatedComment);
        continue;
      }
      if (afterEnd) return Refused(out, kSeveral);
      if (c == ';') {
        afterEnd = true;
        ++i_;
        continue;
      }
      anything = true;
      std::string word;
      if (!Token(word)) return Refused(out, unterminated_);
      if (opening && !word.empty()) out.first = word;
      if (!word.empty()) out.words.push_back(std::move(word));
      if (c != '(') opening = false;
    }
    if (!anything) return Refused(out, kEmpty);
    return out;
  }

 private:
  unsigned char At(size_t i) const { return i < s_.size() ? static_cast<unsigned char>(s_[i]) : 0; }

  static SqlText Refused(SqlText& out, const char* why) {
    out.refusal = why;
    return out;
  }

  void SkipLine() {
    while (i_ < s_.size() && s_[i_] != '\n') ++i_;
  }

  // At "/*"; both engines nest them.
  bool SkipBlockComment() {
    int depth = 0;
    while (i_ < s_.size()) {
      if (At(i_) == '/' && At(i_ + 1) == '*') {
        ++depth;
        i_ += 2;
      } else if (At(i_) == '*' && At(i_ + 1) == '/') {
        i_ += 2;
        if (--depth == 0) return true;
      } else {
        ++i_;
      }
    }
    return false;
  }

  // One token from i_; `word` gets it in lower case when it is a word.
  bool Token(std::string& word) {
    const unsigned char c = At(i_);
    if (c == '\'' || c == '"' || (c == '[' && !pg_)) {
      ++i_;
      return Quoted(c == '[' ? ']' : c, false);
    }
    if (c == '$' && pg_) return Dollar();
    if (Digit(c) || (c == '.' && Digit(At(i_ + 1)))) {
      Number();
      return true;
    }
    if (Letter(c) || (!pg_ && (c == '@' || c == '#'))) {
      const size_t start = i_;
      while (i_ < s_.size() && WordChar(At(i_))) ++i_;
      const std::string_view w = s_.substr(start, i_ - start);
      if (At(i_) == '\'' && w.size() == 1) {
        // A prefix of a string: E'' escapes with backslashes on PostgreSQL;
        // N'', B'', X'' quote as plain strings.
        const char p = Lower(w[0]);
        if ((pg_ && p == 'e') || p == 'n' || p == 'b' || p == 'x') {
          ++i_;
          return Quoted('\'', pg_ && p == 'e');
        }
      }
      word.reserve(w.size());
      for (char ch : w) word += Lower(ch);
      return true;
    }
    ++i_;  // an operator or punctuation
    return true;
  }

  bool WordChar(unsigned char c) const {
    return Letter(c) || Digit(c) || c == '$' || (!pg_ && (c == '@' || c == '#'));
  }

  // Digits, a fraction and an exponent; what follows them starts a token of
  // its own (PostgreSQL reads 1e'x' as 1 and the string E'x').
  void Number() {
    if (!pg_ && At(i_) == '0' && (At(i_ + 1) == 'x' || At(i_ + 1) == 'X')) {
      i_ += 2;
      while (std::isxdigit(At(i_))) ++i_;
      return;
    }
    while (Digit(At(i_))) ++i_;
    if (At(i_) == '.') {
      ++i_;
      while (Digit(At(i_))) ++i_;
    }
    if (At(i_) == 'e' || At(i_) == 'E') {
      size_t j = i_ + 1;
      if (At(j) == '+' || At(j) == '-') ++j;
      if (Digit(At(j))) {
        i_ = j;
        while (Digit(At(i_))) ++i_;
      }
    }
  }

  // Just past the opening character; `close` doubled stands for itself, and
  // with `backslash` a backslash takes the next character as it is.
  bool Quoted(unsigned char close, bool backslash) {
    for (;;) {
      if (i_ >= s_.size()) {
        unterminated_ = kUnterminatedQuote;
        return false;
      }
      const unsigned char c = At(i_);
      if (backslash && c == '\\') {
        i_ += 2;
        continue;
      }
      ++i_;
      if (c != close) continue;
      if (At(i_) == close) {
        ++i_;
        continue;
      }
      // PostgreSQL goes on with the same string after blanks holding a line
      // break; it matters for E'' strings alone, whose escapes go on too.
      if (close == '\'' && pg_ && backslash && Continues()) continue;
      return true;
    }
  }

  // After a string's closing quote: blanks and "--" comments with at least
  // one line break, then a quote, make one string on PostgreSQL. Moves past
  // that quote when they do.
  bool Continues() {
    size_t j = i_;
    bool lineBreak = false;
    for (;;) {
      const unsigned char c = At(j);
      if (c == '\n' || c == '\r') {
        lineBreak = true;
        ++j;
      } else if (c == ' ' || c == '\t' || c == '\f') {
        ++j;
      } else if (c == '-' && At(j + 1) == '-') {
        while (j < s_.size() && s_[j] != '\n' && s_[j] != '\r') ++j;
      } else {
        break;
      }
    }
    if (!lineBreak || At(j) != '\'') return false;
    i_ = j + 1;
    return true;
  }

  // At "$": a parameter ($1), a dollar-quoted string ($$...$$, $t$...$t$),
  // or a character of its own.
  bool Dollar() {
    size_t j = i_ + 1;
    if (Digit(At(j))) {
      while (Digit(At(j))) ++j;
      i_ = j;
      return true;
    }
    if (At(j) != '$') {
      if (!Letter(At(j))) {
        ++i_;
        return true;
      }
      while (Letter(At(j)) || Digit(At(j))) ++j;
      if (At(j) != '$') {
        ++i_;
        return true;
      }
    }
    const std::string_view tag = s_.substr(i_, j + 1 - i_);
    const size_t end = s_.find(tag, j + 1);
    if (end == std::string_view::npos) {
      unterminated_ = kUnterminatedQuote;
      return false;
    }
    i_ = end + tag.size();
    return true;
  }

  std::string_view s_;
  bool pg_;
  size_t i_ = 0;
  const char* unterminated_ = kUnterminatedQuote;
};

}  // namespace

SqlText ReadSqlText(std::string_view sql, DriverKind kind) { return Reader(sql, kind).Read(); }

std::string RefusalOfStatement(std::string_view sql, DriverKind kind) { return ReadSqlText(sql, kind).refusal; }

std::string RefusalOfRead(std::string_view sql, DriverKind kind) {
  const SqlText t = ReadSqlText(sql, kind);
  if (!t.refusal.empty()) return t.refusal;
  if (std::find(kReads.begin(), kReads.end(), t.first) == kReads.end())
    return t.first.empty() ? "não começa com select, with, values ou table"
                           : "não é uma leitura (começa com " + t.first + ")";
  if (kind == DriverKind::kPG) return {};
  for (size_t i = 0; i < t.words.size(); ++i) {
    const std::string& w = t.words[i];
    if (w == "fetch" && PagingFetch(t.words, i)) continue;
    if (std::find(kNotInARead.begin(), kNotInARead.end(), w) != kNotInARead.end())
      return "palavra não permitida numa leitura: " + w;
    // A sequence's next value is not given back by a rollback.
    if (w == "next" && i + 2 < t.words.size() && t.words[i + 1] == "value" && t.words[i + 2] == "for")
      return "palavra não permitida numa leitura: next value for";
  }
  return {};
}

}  // namespace vyn::data
