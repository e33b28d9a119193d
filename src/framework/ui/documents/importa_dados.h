#pragma once
// Rows of a spreadsheet posted through a dataset wrapper: the sheet's first
// row that has anything names the columns, each column goes to the field
// its header names (or none), and every later row is one record, posted and
// sent on its own. A row that fails (a value the field refuses, a required
// field left empty, the database refusing it) leaves nothing behind and is
// reported with its reason; the others are kept. No widgets.
#include <string>
#include <vector>

#include "framework/data/tb/tb.h"
#include "framework/ui/documents/planilha_leitura.h"

namespace vyn::ui {

struct RejeicaoImportacao {
  int linha = 0;  // the sheet's row number (1 = the first row)
  std::string motivo;
};

struct ResumoImportacao {
  int lidas = 0;  // rows with anything below the header
  int gravadas = 0;
  std::vector<RejeicaoImportacao> rejeitadas;
};

// The header row's texts (trimmed), one per column, and that row's index
// (-1 when the sheet has nothing).
std::vector<std::string> Cabecalhos(const AbaPlanilha& aba, int* linhaCabecalho = nullptr);
// Per header, the field it names, by field name or display label (case
// ignored); "" for none. A field is given to its first header only.
std::vector<std::string> MapeiaPorCabecalho(const std::vector<std::string>& cabecalhos, const data::TTB& tb);

// Posts the rows below the header through `tb` (open, in browse state),
// `campos[i]` taking column i ("" and columns beyond the list: left out).
// While the rows go, boxes the wrapper would show become their row's
// reason (a file with many bad rows would ask for a click each); the
// wrapper's reconcile handler is put back afterwards. DataSetError when the
// table is not open or is editing, or no column goes to a field.
ResumoImportacao ImportaAba(data::TTB& tb, const AbaPlanilha& aba, const std::vector<std::string>& campos);

// "Linhas lidas: 3, gravadas: 2, rejeitadas: 1" and a line per rejected row.
std::string TextoResumo(const ResumoImportacao& resumo);

}  // namespace vyn::ui
