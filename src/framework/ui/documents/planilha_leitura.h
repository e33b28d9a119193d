#pragma once
// Spreadsheets read for import: CSV, Excel 2007+ (.xlsx) and Excel 97-2003
// (.xls), each into the same plain cells. No widgets: the readers can be
// tested and fuzzed without a screen. A file that cannot be read throws
// ErroPlanilha with a text for the user; nothing half-read is returned.
#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace vyn::ui {

class ErroPlanilha : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct CelulaPlanilha {
  enum class Tipo { Vazia, Texto, Numero, Data, Logico };
  Tipo tipo = Tipo::Vazia;
  std::string texto;  // Texto
  double numero = 0;  // Numero; Data on the day scale (1899-12-30 = 0); Logico 0 or 1
};

struct AbaPlanilha {
  std::string nome;
  // Row by row from the sheet's first row; a row's trailing empty cells are
  // not kept, and rows with nothing are empty.
  std::vector<std::vector<CelulaPlanilha>> linhas;
};

struct Planilha {
  std::vector<AbaPlanilha> abas;  // in the workbook's order; a CSV has one
};

// Cells (an empty row counting as one) a workbook may hold in all, so that
// a crafted file cannot take all memory (about 100 MB; a sheet of 100,000
// rows of 20 columns fits).
inline constexpr size_t kMaxCelulasPlanilha = 2'000'000;

// By the name's extension (any case): .csv/.txt, .xlsx, .xls.
Planilha LePlanilha(const std::string& caminho);
// UTF-8 (a BOM is skipped) or, when not valid UTF-8, Windows-1252; the
// separator is the first line's most frequent of ";", "," and tab. Fields
// are quoted with "..." ("" inside). All cells are text.
Planilha LeCsv(std::string_view bytes, const std::string& nomeAba = "CSV");
Planilha LeXlsx(const std::string& caminho);
Planilha LeXlsxMemoria(std::string_view bytes);
Planilha LeXls(const std::string& caminho);

// The cell as text: numbers with the decimal comma, dates dd/mm/yyyy (and
// the time when there is one), booleans "true"/"false".
std::string TextoCelula(const CelulaPlanilha& celula);

}  // namespace vyn::ui
