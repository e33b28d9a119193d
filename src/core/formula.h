#pragma once
// The arithmetic of the material formulas kept in the plant's tables
// (format quantities, specific weights): numbers, named values, + - * / ^,
// parentheses and unary signs. Nothing else is evaluated: a formula is data
// from the database, never code.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vyn {

// A named value a formula may use; names compare without regard to letter
// case and may be written bare (D1) or bracketed ([D1]).
using FormulaVariable = std::pair<std::string_view, double>;

inline constexpr size_t kFormulaMaxLength = 1000;
inline constexpr int kFormulaMaxNesting = 64;

// The value of `formula`: numbers with a decimal comma or point ("1,5",
// "2.25"); ^ binds tighter than the signs and groups from the right, so
// -2^2 is -4 and 2^3^2 is 512. A blank formula gives 0. An unknown name, bad
// syntax, a division by zero, a result that is not finite, more than
// kFormulaMaxLength characters or more than kFormulaMaxNesting levels throw
// std::invalid_argument "Fórmula inválida: " + formula + " - " + reason.
double AvaliaFormula(std::string_view formula, const std::vector<FormulaVariable>& variables);

}  // namespace vyn
