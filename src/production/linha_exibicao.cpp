/*
 * Turns field values into display text and cuts lines by characters instead of bytes. The cutting
 * functions share one helper that finds the byte where the cut falls, and the functions that
 * return a number or a date share their formatting with those that append to a line.
 */
#include "production/linha_exibicao.h"

#include <cmath>
#include <optional>
#include <variant>

#include "core/codepage.h"
#include "core/regional.h"

namespace vyn::exibicao {
namespace {

// The parts of a date a calendar shows; nullopt for any other value.
std::optional<DateTimeParts> PartesExibiveis(const Value& v) {
  const TDateTime d = v.IsNull() ? 0 : v.AsDateTime();
  // Rejects NaN, infinities and days thousands of years away before they are decoded; the year
  // check below then draws the exact limit.
  if (!std::isfinite(d) || std::fabs(d) > 3.0e6) return std::nullopt;
  const DateTimeParts p = DecodeDateTime(d);
  if (p.year < 1 || p.year > 9999) return std::nullopt;
  return p;
}

// Bytes of the first `caracteres` characters.
size_t Corte(std::string_view texto, size_t caracteres) {
  // No text has more characters than bytes.
  if (texto.size() <= caracteres) return texto.size();
  size_t vistos = 0;
  // For "ação" and 2 characters, starts lie at bytes 0, 1, 3 and 5; the third start ends the scan,
  // so 3 bytes are kept.
  for (size_t i = 0; i < texto.size(); ++i) {
    // A character starts at every byte that does not continue a sequence.
    if ((static_cast<unsigned char>(texto[i]) & 0xC0) != 0x80 && vistos++ == caracteres) return i;
  }
  return texto.size();
}

}  // namespace

std::string Cortar(std::string_view texto, size_t caracteres) {
  return std::string(texto.substr(0, Corte(texto, caracteres)));
}

// Corte never returns more than the size, so resize only shortens.
void CortarNoLugar(std::string& texto, size_t caracteres) { texto.resize(Corte(texto, caracteres)); }

void Linha(MemTable& t, size_t row, std::string_view coluna, std::string_view texto, size_t limite) {
  const size_t c = t.ColumnIndex(coluna);
  const int32_t largura = t.Columns()[c].size;
  // The smaller bound wins: limit 40 on a column of 30 cuts at 30. A size of 0 or less sets no
  // bound.
  if (largura > 0 && static_cast<size_t>(largura) < limite) limite = static_cast<size_t>(largura);
  t.Set(row, c, Value(Cortar(texto, limite)));
}

std::string Numero(const Value& v, std::string_view formato) {
  const double n = v.AsFloat(0);
  return FormatFloat(formato, std::isfinite(n) ? n : 0);
}

std::string Data(const Value& v, std::string_view formato) {
  std::string out;
  AcrescentarData(out, v, formato);
  return out;
}

std::string Texto(const Value& v) {
  if (const auto* b = std::get_if<Value::Bytes>(&v.Raw())) return Cp1252ToUtf8(b->data);
  return v.AsString();
}

void AcrescentarData(std::string& linha, const Value& v, std::string_view formato) {
  if (const std::optional<DateTimeParts> p = PartesExibiveis(v)) AppendFormatDateTime(linha, formato, *p);
}

void AcrescentarNumero(std::string& linha, const Value& v, std::string_view formato) {
  linha += Numero(v, formato);
}

void AcrescentarTexto(std::string& linha, const Value& v) {
  if (const auto* texto = std::get_if<std::string>(&v.Raw()))
    linha += *texto;
  else
    linha += v.AsString();
}

std::string_view TextoDoCampo(const Value& v, std::string& reserva) {
  // The view points into `v` or into `reserva`, so both must outlive it and stay unchanged while
  // it is used.
  if (const auto* texto = std::get_if<std::string>(&v.Raw())) return *texto;
  reserva = v.AsString();
  return reserva;
}

}  // namespace vyn::exibicao
