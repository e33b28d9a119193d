#pragma once
// Display lines that handlers compose for the tables they send: a line is
// cut to a number of characters, never inside one (texts are UTF-8), and
// never beyond its column's declared width, so no peer receives a line
// longer than its column. Values copied from the database are no lines:
// they stay whole.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/dataset/mem_table.h"

namespace vyn::exibicao {

// The first `caracteres` characters of the text.
std::string Cortar(std::string_view texto, size_t caracteres);

// Sets the line, cut to `limite` characters and to the column's size when
// it declares one.
void Linha(MemTable& t, size_t row, std::string_view coluna, std::string_view texto, size_t limite = SIZE_MAX);

// A number field as "0.00" or with the given pattern (decimal comma); NULL
// and what is no number or not finite are 0.
std::string Numero(const Value& v, std::string_view formato = "0.00");
// A date field in the given format; NULL is the zero date (30/12/1899), as
// a dataset field reads it; a value no calendar shows is empty text.
std::string Data(const Value& v, std::string_view formato);
// A field as text; stored bytes are Windows-1252 text.
std::string Texto(const Value& v);

// The same, appended to a line being built: no text per field.
void AcrescentarData(std::string& linha, const Value& v, std::string_view formato);
void AcrescentarNumero(std::string& linha, const Value& v, std::string_view formato = "0.00");
// The field as Value::AsString gives it.
void AcrescentarTexto(std::string& linha, const Value& v);
// The same text without a copy when the field holds one; `reserva` keeps
// any other value's text.
std::string_view TextoDoCampo(const Value& v, std::string& reserva);
// Cuts the text itself to its first `caracteres` characters.
void CortarNoLugar(std::string& texto, size_t caracteres);

}  // namespace vyn::exibicao
