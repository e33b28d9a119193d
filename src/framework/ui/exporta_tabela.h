#pragma once
// Writers of a grid's data to a file: SYLK, HTML, tab-separated text and
// XML, each with the export's title above the column titles. They throw
// std::runtime_error naming the file when it cannot be written.
#include <string>
#include <vector>

namespace vyn::ui {

struct CelulaExportada {
  std::string texto;
  bool numero = false;  // written as a number where the format has them
};

struct TabelaExportada {
  std::string titulo;                 // empty: no title line
  std::vector<std::string> colunas;   // captions
  std::vector<int> larguras;          // best fit, in characters, per column
  std::vector<std::vector<CelulaExportada>> linhas;
};

enum class FormatoExportacao { Sylk = 1, Html = 2, Texto = 3, Xml = 4 };

// Widths from the longest text of each column (captions included).
void AjustaLarguras(TabelaExportada& tabela);
void EscreveTabela(const TabelaExportada& tabela, FormatoExportacao formato, const std::string& arquivo);
// The file's contents as EscreveTabela writes them.
std::string TabelaComoTexto(const TabelaExportada& tabela, FormatoExportacao formato);

}  // namespace vyn::ui
