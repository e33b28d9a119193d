#pragma once
// The production-process search: the company's production processes, and
// below them the service orders of the current one; Enter in the process
// box lists the processes whose code starts with what was typed (bound).
// A screen of the framework's base that needs 1024 by 768 pixels. The
// caller reads the chosen process from Tabela after the window closed
// with xOk. GUI thread only.
#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>

#include <memory>
#include <string>

#include "framework/data/tb/componentes.h"
#include "framework/data/tb/tb.h"
#include "framework/ui/screens/tela.h"
#include "framework/ui/search/pesquisa.h"

namespace vyn::ui {

class TTBGrid;

class TFMPesquisaPRO_PRO : public TTTela {
 public:
  explicit TFMPesquisaPRO_PRO(QWidget* parent = nullptr);
  ~TFMPesquisaPRO_PRO() override;

  void SetConexao(data::TJUVConnection* conexao);
  // The company `empresa`, its processes and their service orders, open.
  void Abre(int empresa);

  std::unique_ptr<data::TTB> TBEmpresa;  // TEMPRESA
  std::unique_ptr<data::TTB> Tabela;     // TPRO_PRO, detail of TBEmpresa
  std::unique_ptr<data::TTB> TBOS;       // TOS, detail of Tabela
  data::TDS DSEmpresa, DSTabela, DSOS;
  TTBGrid *TBGrid1, *TBGrid2;
  QGroupBox* GBServicos;
  QLineEdit* EProcesso;
  QPushButton *BtnOk, *BtnCancelar;
  bool xOk = false;

  // Enter in the process box: the processes whose code starts with its
  // text, every one of the company for an empty box.
  void FiltraProcessos();
  // The grids' columns as the dictionary shows them in searches.
  void ArrumaGrades();

 protected:
  void FormActivate() override;
  bool eventFilter(QObject* objeto, QEvent* evento) override;
};

// The component's production-process kind: the window for the component's
// company and connection; the chosen process's key values joined by ";",
// "" when nothing was chosen.
std::string ExecutaPesquisaProcessoProdutivo(TPesquisa& componente);

}  // namespace vyn::ui
