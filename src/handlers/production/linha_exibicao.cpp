/*
 * Turns values into display text and writes it into table cells, cut to what the column holds.
 * Values that cannot be shown become 0 or an empty text instead of an error.
 */
#include "handlers/production/linha_exibicao.h"

#include <cmath>
#include <variant>

#include "core/codepage.h"
#include "core/regional.h"

namespace vyn::exibicao {
namespace {

// The range test comes before decoding, so absurd values never reach DecodeDateTime; day 2958465
// is already the end of year 9999.
bool DataExibivel(TDateTime d) {
  if (!std::isfinite(d) || std::fabs(d) > 3.0e6) return false;
  const int ano = DecodeDateTime(d).year;
  return ano >= 1 && ano <= 9999;
}

}  // namespace

// Counts UTF-8 characters, not bytes: "Ação" cut to 2 gives "Aç", which is three bytes.
std::string Cortar(std::string_view texto, size_t caracteres) {
  size_t vistos = 0;
  for (size_t i = 0; i < texto.size(); ++i) {
    // A character starts at every byte that does not continue a sequence.
    if ((static_cast<unsigned char>(texto[i]) & 0xC0) != 0x80 && vistos++ == caracteres)
      return std::string(texto.substr(0, i));
  }
  return std::string(texto);
}

void Linha(MemTable& t, size_t row, std::string_view coluna, std::string_view texto, size_t limite) {
  const size_t c = t.ColumnIndex(coluna);
  const int32_t largura = t.Columns()[c].size;
  // The narrower limit wins; size 0 means the column sets none.
  if (largura > 0 && static_cast<size_t>(largura) < limite) limite = static_cast<size_t>(largura);
  t.Set(row, c, Value(Cortar(texto, limite)));
}

std::string Numero(const Value& v, std::string_view formato) {
  const double n = v.AsFloat(0);
  return FormatFloat(formato, std::isfinite(n) ? n : 0);
}

std::string Data(const Value& v, std::string_view formato) {
  const TDateTime d = v.IsNull() ? 0 : v.AsDateTime();
  return DataExibivel(d) ? FormatDateTime(formato, d) : std::string();
}

std::string Texto(const Value& v) {
  if (const auto* b = std::get_if<Value::Bytes>(&v.Raw())) return Cp1252ToUtf8(b->data);
  return v.AsString();
}

}  // namespace vyn::exibicao
