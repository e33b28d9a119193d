#pragma once
// The advanced search window: the user composes conditions over a table
// and its child tables (the filter control), runs the search, picks a row
// of the result grid, and OK repositions the caller's table on it. The
// conditions and the grid's layout are saved together as named views; one
// may be the default, loaded when the window opens.
//
// ExecutaPesquisaAvancada opens it for a table's advanced search request
// (TTB::PesquisaAvancada's window). GUI thread only.
#include <QAction>
#include <QCheckBox>
#include <QDialog>
#include <QGroupBox>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QSplitter>
#include <QToolButton>

#include <memory>
#include <string>

#include "framework/data/tb/componentes.h"
#include "framework/data/tb/tb.h"

namespace vyn::ui {

class TJUVcxGrid;
class TcxGridDBTableView;
class TVYNcxFilterControl;

inline constexpr const char* kSecaoPesqAvancada = "NOME_PESQ_PADRAO_AVANCADO";
inline constexpr const char* kChavePesqTabPrincipal = "PESQ_TAB_PRINCIPAL";

class TFMPesqPadraoAvancada final : public QDialog {
 public:
  // For `Tabela`; a non-blank `pNomeVisao` names the view to load (else the
  // default one). Dictionary and database errors of the binding reach the caller.
  TFMPesqPadraoAvancada(QWidget* owner, data::TTB& Tabela, const std::string& pNomeVisao);
  ~TFMPesqPadraoAvancada() override;

  data::TTB* FTabela;
  bool FMudouVisao = false;  // a view was saved or deleted

  void MontaMenuVisoes(bool pExecutaPadrao, const std::string& pNomeVisao);
  // The preference's section without the table name.
  std::string NomeSessaoNomePesquisa() const;
  void VisaoClick(QAction* item);

  void acPesquisarExecute();
  void acExpandeTelaExecute();
  void BtnOkClick();
  void BitBtn2Click();
  void bOpcaoClick();
  void FormActivate();
  bool FormCloseQuery();
  void SalvarClick();
  void GerenciarClick();
  void Limpar1Click();
  // Every close stores the check box's choice first.
  void done(int resultado) override;

  // acExpandeTela's image: 16 while "Condição" shows, 17 while hidden.
  int ImagemExpandeTela() const { return grpCondicao->isHidden() ? 17 : 16; }

  QLabel* Panel1;
  QGroupBox* grpCondicao;
  TVYNcxFilterControl* VYNcxFilterControl1;
  QCheckBox* cbSomenteDadosTabelaPrincipal;
  QPushButton* btnPesquisa;
  QSplitter* Splitter1;
  QGroupBox* GroupBox2;
  QToolButton* SpeedButton1;
  TJUVcxGrid* JUVcxGrid1;
  TcxGridDBTableView* cxTableView;
  QWidget* Panel2;
  QPushButton *BtnOk, *BitBtn2;
  QToolButton* bOpcao;
  std::unique_ptr<data::TTB> TBPesquisa;
  data::TDS DSPesquisa;
  QMenu* popMVisoes;
  QMenu* mSelecionar;
  QAction *mBarra, *Salvar, *Gerenciar, *N1, *Limpar1;
  QAction *acExpandeTela, *acPesquisar;

 protected:
  void changeEvent(QEvent* evento) override;
  void showEvent(QShowEvent* evento) override;
  void hideEvent(QHideEvent* evento) override;
  // Escape from any control closes (the form sees keys first).
  bool eventFilter(QObject* objeto, QEvent* evento) override;

 private:
  void CarregaVisao(QAction* item, const std::string& nome);
  void RemoveColunasOrcamento();
  void AjustaAbertura();
  bool ajustada_ = false;
};

// The condition list's rows shown at the opening size, at least.
inline constexpr int kLinhasCondicaoVisiveis = 6;

// Opens the window modally on `tabela`: ok when a record was chosen and the
// table reopened on it (valores: its key values, in key order); visaoMudou
// when views were saved or deleted. An error opening it is shown; nothing
// is chosen then.
data::TTB::TRespostaPesquisa ExecutaPesquisaAvancada(data::TTB& tabela, const std::string& pNomeVisao,
                                                     QWidget* parent = nullptr);

}  // namespace vyn::ui
