#pragma once
// The import components screens and scripts drop on a form: the wizard
// (file, sheet, columns matched to the wrapper's fields by header, then the
// rows posted and a summary of what was kept and what was refused) and the
// spreadsheet import without questions. GUI thread only.
#include <QWizard>

#include <string>

#include "framework/data/tb/tb.h"
#include "framework/ui/documents/importa_dados.h"

class QComboBox;
class QLineEdit;
class QPlainTextEdit;
class QTableWidget;

namespace vyn::ui {

class TFMImportaPlanilha : public QWizard {
 public:
  enum Pagina { pgArquivo, pgAba, pgColunas, pgResumo };

  explicit TFMImportaPlanilha(data::TTB& tb, const std::string& arquivo = {}, QWidget* pai = nullptr);

  QLineEdit* Arquivo = nullptr;
  QComboBox* Aba = nullptr;
  QTableWidget* Previa = nullptr;
  // Per sheet column: its header and a combo of the fields ("" = left out).
  QTableWidget* Colunas = nullptr;
  QPlainTextEdit* TextoFinal = nullptr;

  // The field chosen for each column now.
  std::vector<std::string> CamposEscolhidos() const;
  bool Importou() const { return importou_; }
  const ResumoImportacao& Resumo() const { return resumo_; }
  // Public as in QDialog, for screens that close it.
  void done(int resultado) override { QWizard::done(resultado); }

 private:
  bool LeArquivo();
  void MostraAba();
  void MontaColunas();
  bool Importa();
  void EscolheArquivo();

  data::TTB& tb_;
  Planilha planilha_;
  ResumoImportacao resumo_;
  bool importou_ = false;
};

class TVYNImportWizard {
 public:
  virtual ~TVYNImportWizard() = default;
  data::TTB* DataSet = nullptr;
  std::string FileName;  // the file the wizard starts with
  // Shows the wizard modally; true when rows were imported (some may have
  // been refused: see Resumo). An error box without an open table.
  bool Execute();
  ResumoImportacao Resumo;
};

// The export wrapper runs the same import wizard.
class TVYNExport3XLS : public TVYNImportWizard {};

// The import of FileName's sheet (SheetName, or the first) with the
// columns matched by header, no questions asked; the summary in a box.
// False, with "Erro: " and the reason in a box, when the file cannot be
// read, the sheet is missing, no header names a field, or the table is
// not open.
class TVYNImportXLS {
 public:
  data::TTB* DataSet = nullptr;
  std::string FileName, SheetName;
  bool Execute();
  ResumoImportacao Resumo;
};

}  // namespace vyn::ui
