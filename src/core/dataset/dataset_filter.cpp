/*
 * Compiles the text of a filter into a tree of conditions and evaluates that tree against single
 * rows. The text is first split completely into tokens; a recursive descent parser then builds the
 * nodes, turning field names into column positions and the literals of comparisons into the kind
 * of the field they meet. Unreadable text is refused at that stage with std::invalid_argument.
 * Matching walks the finished tree and reads cells by position, so a row must have the column
 * layout of the table the filter was compiled against.
 */
#include "core/dataset/dataset_filter.h"

#include <cctype>
#include <charconv>
#include <stdexcept>
#include <vector>

#include "core/dataset/dataset_index.h"
#include "core/dataset/mem_table_cursor.h"
#include "core/regional.h"

namespace vyn {

// The kind decides which members count: kOr and kAnd use left and right, kNot only left, kCompare
// op with a and b, kLike a, b and negated, kIsNull a and negated, kConstant only constant.
struct DataSetFilter::Node {
  enum class Kind { kOr, kAnd, kNot, kCompare, kIsNull, kLike, kConstant };
  struct Operand {
    bool isField = false;
    size_t column = 0;
    Value literal;
  };
  Kind kind = Kind::kConstant;
  std::string op;        // of a comparison
  bool negated = false;  // is not null, not like
  // With the default kind this makes a fresh node match every row, which is what the constructor
  // relies on for blank text.
  bool constant = true;
  std::unique_ptr<Node> left, right;
  Operand a, b;
};

namespace {

using Node = DataSetFilter::Node;

enum class TokenKind { kName, kString, kNumber, kOperator, kOpen, kClose, kEnd };

// The text is already decoded: no quotes or brackets around it, doubled quotes reduced to one. pos
// counts from 0, while messages show it plus 1.
struct Token {
  TokenKind kind;
  std::string text;
  size_t pos;
};

[[noreturn]] void Refuse(std::string_view text, const std::string& why) {
  throw std::invalid_argument("filter '" + std::string(text) + "': " + why);
}

bool IsDigit(char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; }

// The point belongs to a name, so T.NAME is one token. Digits do too, but a token that starts with
// one has been taken as a number before this is asked.
bool IsNameChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '.'; }

class Lexer {
 public:
  explicit Lexer(std::string_view text) : text_(text) {}

  std::vector<Token> Run() {
    std::vector<Token> tokens;
    for (;;) {
      while (pos_ < text_.size() && std::isspace(static_cast<unsigned char>(text_[pos_]))) ++pos_;
      if (pos_ >= text_.size()) break;
      tokens.push_back(Next());
    }
    // The closing kEnd lets the parser look at the current token without a bounds check, since it
    // steps only over tokens it has found to be of another kind.
    tokens.push_back({TokenKind::kEnd, "", text_.size()});
    return tokens;
  }

 private:
  // Expects pos_ on a character that is not blank and leaves it just behind the token. Numbers are
  // tried before names because IsNameChar accepts digits and points as well.
  Token Next() {
    const size_t start = pos_;
    const char c = text_[pos_];
    if (c == '(' || c == ')') {
      ++pos_;
      return {c == '(' ? TokenKind::kOpen : TokenKind::kClose, std::string(1, c), start};
    }
    if (c == '\'') return {TokenKind::kString, String(), start};
    if (c == '[') return {TokenKind::kName, Bracketed(), start};
    const bool digitNext = pos_ + 1 < text_.size() && IsDigit(text_[pos_ + 1]);
    // The first character is taken unseen, which lets a minus sign in. The rest may hold several
    // points: 1.2.3 becomes one token here and is refused in Operand.
    if (IsDigit(c) || ((c == '-' || c == '.') && digitNext))
      return {TokenKind::kNumber, Run([](char ch) { return IsDigit(ch) || ch == '.'; }, 1), start};
    if (IsNameChar(c)) return {TokenKind::kName, Run(IsNameChar, 0), start};
    // Operators of two characters come first; otherwise "<=" would be read as "<" followed by "=".
    static constexpr std::string_view kOps[] = {"<>", "<=", ">=", "!=", "=", "<", ">"};
    for (std::string_view op : kOps)
      if (text_.substr(pos_, op.size()) == op) {
        pos_ += op.size();
        // Both spellings of "not equal" leave here as "<>", so Compare has to know only one.
        return {TokenKind::kOperator, std::string(op == "!=" ? "<>" : op), start};
      }
    Refuse(text_, "unexpected '" + std::string(1, c) + "' at position " + std::to_string(start + 1));
  }

  template <typename Pred>
  std::string Run(Pred pred, size_t skip) {
    const size_t start = pos_;
    pos_ += skip;
    while (pos_ < text_.size() && pred(text_[pos_])) ++pos_;
    return std::string(text_.substr(start, pos_ - start));
  }

  // Starts on the opening quote and ends behind the closing one; 'it''s' yields it's.
  std::string String() {
    std::string out;
    for (++pos_; pos_ < text_.size(); ++pos_) {
      if (text_[pos_] != '\'') {
        out += text_[pos_];
      } else if (pos_ + 1 < text_.size() && text_[pos_ + 1] == '\'') {
        out += '\'';
        // Steps onto the second quote of the pair; the loop's own increment then passes it.
        ++pos_;
      } else {
        ++pos_;
        return out;
      }
    }
    Refuse(text_, "text literal not closed");
  }

  // Everything up to the first ']' is the name, blanks included, so a name with a blank in it can
  // be written this way.
  std::string Bracketed() {
    const size_t close = text_.find(']', pos_);
    if (close == std::string_view::npos) Refuse(text_, "field name not closed by ']'");
    std::string name(text_.substr(pos_ + 1, close - pos_ - 1));
    pos_ = close + 1;
    return name;
  }

  std::string_view text_;
  size_t pos_ = 0;
};

// Precedence lies in the call order Or, And, Not, Condition, the last binding tightest: "A=1 or
// B=2 and not C=3" becomes or(A=1, and(B=2, not(C=3))). The methods share at_, the token to be
// read next.
class Parser {
 public:
  Parser(std::string_view text, const MemTable& table) : text_(text), table_(table), tokens_(Lexer(text).Run()) {}

  std::unique_ptr<Node> Run() {
    auto root = Or();
    // A complete condition followed by more text is an error: "A = 1 B" is refused with unexpected
    // 'B' at position 7.
    if (Peek().kind != TokenKind::kEnd) Unexpected();
    return root;
  }

 private:
  const Token& Peek() const { return tokens_[at_]; }
  const Token& Take() { return tokens_[at_++]; }
  // Only kName tokens can be keywords, so the quoted text 'and' stays a literal.
  bool IsWord(std::string_view word) const { return Peek().kind == TokenKind::kName && SameText(Peek().text, word); }
  bool TakeWord(std::string_view word) {
    if (!IsWord(word)) return false;
    ++at_;
    return true;
  }
  // Reports the token at at_, so it has to be called before stepping over the offending one.
  [[noreturn]] void Unexpected() const {
    const Token& t = Peek();
    if (t.kind == TokenKind::kEnd) Refuse(text_, "unexpected end");
    Refuse(text_, "unexpected '" + t.text + "' at position " + std::to_string(t.pos + 1));
  }

  static std::unique_ptr<Node> Join(Node::Kind kind, std::unique_ptr<Node> l, std::unique_ptr<Node> r) {
    auto n = std::make_unique<Node>();
    n->kind = kind;
    n->left = std::move(l);
    n->right = std::move(r);
    return n;
  }

  // The loop makes chains lean left: "A or B or C" is ((A or B) or C), evaluated in the order
  // written.
  std::unique_ptr<Node> Or() {
    auto left = And();
    while (TakeWord("or")) left = Join(Node::Kind::kOr, std::move(left), And());
    return left;
  }

  std::unique_ptr<Node> And() {
    auto left = Not();
    while (TakeWord("and")) left = Join(Node::Kind::kAnd, std::move(left), Not());
    return left;
  }

  std::unique_ptr<Node> Not() {
    // Calling itself allows repeated "not", and it takes just one condition: "not A=1 and B=2"
    // negates A=1 alone.
    if (TakeWord("not")) return Join(Node::Kind::kNot, Not(), nullptr);
    if (Peek().kind == TokenKind::kOpen) {
      ++at_;
      // Inside parentheses parsing starts again at the lowest precedence. They group whole
      // conditions, not single operands.
      auto inner = Or();
      if (Peek().kind != TokenKind::kClose) Unexpected();
      ++at_;
      return inner;
    }
    return Condition();
  }

  std::unique_ptr<Node> Condition();
  Node::Operand Operand();
  void Convert(Node::Operand& literal, const Node::Operand& field);

  std::string_view text_;
  const MemTable& table_;
  std::vector<Token> tokens_;
  size_t at_ = 0;
};

// Reads one literal or field and steps over it only at the end, so that the errors raised on the
// way still refer to this token. The words true, false and null are tested before the columns and
// win over fields of the same name.
Node::Operand Parser::Operand() {
  const Token& t = Peek();
  Node::Operand o;
  if (t.kind == TokenKind::kString) {
    o.literal = Value(t.text);
  } else if (t.kind == TokenKind::kNumber) {
    double d = 0;
    const auto [end, ec] = std::from_chars(t.text.data(), t.text.data() + t.text.size(), d);
    // from_chars stops at the first character it cannot use, so a number counts only if the end of
    // the token was reached.
    if (ec != std::errc() || end != t.text.data() + t.text.size()) Refuse(text_, "'" + t.text + "' is no number");
    // The point decides the kind: 5 is kept as an integer, 5.0 as a double.
    if (t.text.find('.') == std::string::npos)
      o.literal = Value(static_cast<int64_t>(d));
    else
      o.literal = Value(d);
  } else if (t.kind == TokenKind::kName && (SameText(t.text, "true") || SameText(t.text, "false"))) {
    o.literal = Value(SameText(t.text, "true"));
  } else if (t.kind == TokenKind::kName && SameText(t.text, "null")) {
    o.literal = Value();
  } else if (t.kind == TokenKind::kName) {
    const auto column = table_.FindColumn(t.text);
    if (!column) Refuse(text_, "field '" + t.text + "' not found");
    o.isField = true;
    o.column = *column;
  } else {
    Unexpected();
  }
  ++at_;
  return o;
}

// Acts only on a literal that stands against a field, and leaves NULL as it is. Converting here
// means a date text is parsed once at compile time rather than for each row.
void Parser::Convert(Node::Operand& literal, const Node::Operand& field) {
  if (literal.isField || !field.isField || literal.literal.IsNull()) return;
  const Column& column = table_.Columns()[field.column];
  auto v = ValueForColumn(column, literal.literal);
  if (!v) Refuse(text_, "'" + literal.literal.AsString() + "' is no value for field '" + column.name + "'");
  literal.literal = std::move(*v);
}

std::unique_ptr<Node> Parser::Condition() {
  auto n = std::make_unique<Node>();
  n->a = Operand();
  if (TakeWord("is")) {
    n->kind = Node::Kind::kIsNull;
    n->negated = TakeWord("not");
    if (!TakeWord("null")) Unexpected();
    return n;
  }
  n->negated = TakeWord("not");
  if (TakeWord("like")) {
    n->kind = Node::Kind::kLike;
    n->b = Operand();
    return n;
  }
  // A "not" behind the operand is valid only before "like"; "A not = 1" is refused at the
  // operator.
  if (n->negated || Peek().kind != TokenKind::kOperator) Unexpected();
  n->kind = Node::Kind::kCompare;
  n->op = Take().text;
  n->b = Operand();
  // The literal may stand on either side, so both directions are tried; the one that does not
  // apply returns at once.
  Convert(n->b, n->a);
  Convert(n->a, n->b);
  return n;
}

// Returns a reference into the row or the node, without a copy; it is valid as long as both are.
const Value& Resolve(const Node::Operand& o, const MemTable::Row& row) { return o.isField ? row[o.column] : o.literal; }

bool Compare(const std::string& op, int c) {
  if (op == "=") return c == 0;
  if (op == "<>") return c != 0;
  if (op == "<") return c < 0;
  if (op == ">") return c > 0;
  if (op == "<=") return c <= 0;
  return c >= 0;
}

// There are two truth values, not the three of SQL. With A NULL, "A = 1" is false and therefore
// "not A = 1" is true, whereas "A not like 'x'" is false, because the NULL test comes before the
// negation.
bool Evaluate(const Node& n, const MemTable::Row& row, bool ci) {
  switch (n.kind) {
    case Node::Kind::kOr:
      return Evaluate(*n.left, row, ci) || Evaluate(*n.right, row, ci);
    case Node::Kind::kAnd:
      return Evaluate(*n.left, row, ci) && Evaluate(*n.right, row, ci);
    case Node::Kind::kNot:
      return !Evaluate(*n.left, row, ci);
    case Node::Kind::kIsNull:
      // The inequality works as an exclusive or: a NULL cell gives true for "is null" and false
      // for "is not null".
      return Resolve(n.a, row).IsNull() != n.negated;
    case Node::Kind::kLike: {
      const Value& a = Resolve(n.a, row);
      const Value& b = Resolve(n.b, row);
      if (a.IsNull() || b.IsNull()) return false;
      return LikeMatch(a.AsString(), b.AsString(), ci) != n.negated;
    }
    case Node::Kind::kCompare: {
      const Value& a = Resolve(n.a, row);
      const Value& b = Resolve(n.b, row);
      if (a.IsNull() || b.IsNull()) return false;
      return Compare(n.op, CompareValues(a, b, ci));
    }
    case Node::Kind::kConstant:
      return n.constant;
  }
  return false;
}

char Fold(char c, bool ci) { return ci ? static_cast<char>(std::toupper(static_cast<unsigned char>(c))) : c; }

}  // namespace

std::optional<Value> ValueForColumn(const Column& column, const Value& value) {
  const auto* text = std::get_if<std::string>(&value.Raw());
  // Text meant for a text or GUID column, and values that are not text, need no parsing here; a
  // refusal by AsColumnKind turns into nullopt.
  if (text == nullptr || IsTextType(column.type) || column.type == FieldType::dtGUID) {
    try {
      return AsColumnKind(column, value);
    } catch (const std::invalid_argument&) {
      return std::nullopt;
    }
  }
  if (IsDateType(column.type)) {
    if (auto d = TryStrToDateTime(*text)) return Value::FromDateTime(*d);
    if (auto d = TryISO8601ToDate(*text)) return Value::FromDateTime(*d);
    return std::nullopt;
  }
  if (column.type == FieldType::dtBoolean) {
    if (SameText(*text, "true")) return Value(true);
    if (SameText(*text, "false")) return Value(false);
    return std::nullopt;
  }
  if (IsIntegerType(column.type) || IsDecimalType(column.type) || column.type == FieldType::dtDouble ||
      column.type == FieldType::dtSingle) {
    // A decimal comma is accepted as a point: "1,5" is read as 1.5. With a thousands separator,
    // "1.234,5" becomes "1.234.5", which is not consumed to its end and gives nullopt.
    std::string point = *text;
    for (char& c : point)
      if (c == ',') c = '.';
    double d = 0;
    const auto [end, ec] = std::from_chars(point.data(), point.data() + point.size(), d);
    if (point.empty() || ec != std::errc() || end != point.data() + point.size()) return std::nullopt;
    // For decimals the double only proves the text readable; the value is made from the text, so
    // its digits do not pass through binary rounding.
    if (IsDecimalType(column.type)) return Value::FromDecimalText(point);
    try {
      return AsColumnKind(column, Value(d));
    } catch (const std::invalid_argument&) {
      return std::nullopt;
    }
  }
  // For the remaining column types the text is handed back unchanged.
  return value;
}

bool LikeMatch(std::string_view text, std::string_view pattern, bool ci) {
  // Iterative match with one backtrack point for the last '%'.
  size_t t = 0, p = 0, starP = std::string_view::npos, starT = 0;
  while (t < text.size()) {
    // Tested before the plain comparison, so a '%' in the pattern is a wildcard even where the
    // text also has a '%'.
    if (p < pattern.size() && pattern[p] == '%') {
      starP = p++;
      starT = t;
    } else if (p < pattern.size() && (pattern[p] == '_' || Fold(pattern[p], ci) == Fold(text[t], ci))) {
      ++p;
      ++t;
    } else if (starP != std::string_view::npos) {
      // Lets the last '%' swallow one more character and retries behind it. For "banana" like
      // "%na", the match at index 2 leaves text over, so the start moves on until index 4 fits to
      // the end.
      p = starP + 1;
      t = ++starT;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '%') ++p;
  // Trailing '%' may stand for nothing; any other pattern left over means no match. An empty
  // pattern matches only an empty text.
  return p == pattern.size();
}

DataSetFilter::DataSetFilter(std::string_view text, const MemTable& table, bool caseInsensitive)
    : text_(text), root_(std::make_unique<Node>()) {
  caseInsensitive_ = caseInsensitive;
  if (text.find_first_not_of(" \t\r\n") != std::string_view::npos) root_ = Parser(text, table).Run();
}

// These members are defined here because destroying the unique_ptr needs the complete Node. A
// moved-from filter has no root_ and must be assigned anew before Matches is called.
DataSetFilter::~DataSetFilter() = default;
DataSetFilter::DataSetFilter(DataSetFilter&&) noexcept = default;
DataSetFilter& DataSetFilter::operator=(DataSetFilter&&) noexcept = default;

bool DataSetFilter::Matches(const MemTable::Row& row) const { return Evaluate(*root_, row, caseInsensitive_); }

}  // namespace vyn
