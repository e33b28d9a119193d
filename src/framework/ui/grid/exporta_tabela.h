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

// A row of a grid with groups and detail levels: a group's caption, a
// detail level's column titles, the summaries, or data; a level's rows are
// written indented by it.
enum class TipoLinhaExportada { Dados, Grupo, Cabecalho, Rodape };
struct InfoLinhaExportada {
  TipoLinhaExportada tipo = TipoLinhaExportada::Dados;
  int nivel = 0;
  std::string fundo, fonte;  // "#rrggbb" of a data row; empty: unchanged
};

struct TabelaExportada {
  std::string titulo;                // empty: no title line
  std::vector<std::string> colunas;  // captions
  std::vector<int> larguras;         // best fit, in characters, per column
  std::vector<std::vector<CelulaExportada>> linhas;
  std::vector<InfoLinhaExportada> info;  // per row; rows past it are data of level 0
  bool simples = false;                  // data only: HTML without colours
  InfoLinhaExportada Info(size_t linha) const { return linha < info.size() ? info[linha] : InfoLinhaExportada{}; }
};

enum class FormatoExportacao { Sylk = 1, Html = 2, Texto = 3, Xml = 4 };

// Widths from the longest text of each column (captions included).
void AjustaLarguras(TabelaExportada& tabela);
void EscreveTabela(const TabelaExportada& tabela, FormatoExportacao formato, const std::string& arquivo);
// The file's contents as EscreveTabela writes them.
std::string TabelaComoTexto(const TabelaExportada& tabela, FormatoExportacao formato);

}  // namespace vyn::ui
