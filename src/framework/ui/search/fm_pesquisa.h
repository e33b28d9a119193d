#pragma once
// The generic search window over any dictionary table: the table's search
// definitions (SPESQ) in a list, a text or date box, how the text matches,
// active or inactive records, sound-alike matching, and the rows found in a
// grid with saved views. The statement comes from the engine
// (pesquisa_sentenca.h) with the typed text bound. The user's last choices
// are kept per company and user in TINI.
//
// How a caller uses it (TTB::Pesquisa's window, the search components):
//   TFMPesquisa f(parent);
//   f.SetConexaoConsulta(c); f.SetConexaoResultado(c);   // or one table: SetTabelaResultado
//   f.Xtabela = "TPRODUTO"; f.XCodEmpresa = 1; ...
//   f.exec();
//   if (f.XOK && !f.xIgnorarPesquisa) read f.Resultado()'s current record.
// ExecutaPesquisaGenerica does exactly this for a TTB's search request.
//
// Steps run on Enter (or "Pesq."), never per key. GUI thread only.
#include <QButtonGroup>
#include <QCheckBox>
#include <QDateEdit>
#include <QDialog>
#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTableWidget>
#include <QVBoxLayout>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "framework/data/tb/componentes.h"
#include "framework/data/search/pesquisa_sentenca.h"
#include "framework/data/tb/tb.h"

namespace vyn::ui {

class TJUVcxGrid;
class TcxGridDBTableView;

// A group box of exclusive choices, indexed from 0 (-1: none).
class TRadioGroup final : public QGroupBox {
 public:
  TRadioGroup(const QString& titulo, const QStringList& itens, QWidget* parent = nullptr);
  int ItemIndex() const { return grupo_.checkedId(); }
  // An index outside the items chooses none.
  void SetItemIndex(int indice);
  QRadioButton* Item(int indice) const;

 private:
  QButtonGroup grupo_;
};

// Twins of the window (the product search, ...) change what TVariante
// holds and the virtual steps.
class TFMPesquisa : public QDialog {
 public:
  explicit TFMPesquisa(QWidget* parent = nullptr);
  ~TFMPesquisa() override;

  // ---- what the caller sets ----
  void SetConexaoConsulta(data::TJUVConnection* conexao) { conexaoConsulta_ = conexao; }  // qPequisa, qPesqAux
  void SetConexaoResultado(data::TJUVConnection* conexao);                                // XTB
  // A table of the caller's that receives the results (DSXTB's data set);
  // nullptr: the window's own XTB.
  void SetTabelaResultado(data::TTB* tabela);
  std::string Xtabela;
  std::string XNomePesquisa;
  int XCodEmpresa = 0;
  std::string Xfiltro2;
  data::Params Xfiltro2Params;  // bound values of Xfiltro2
  bool xFiltrado = false;
  // The two extra buttons: shown when their caption is not empty. Their
  // clicks call UserButtom1 with (the button, nil) unless the caller
  // connects other handlers to the buttons.
  QPushButton* BtnUserButton1;
  QPushButton* BtnUserButton2;
  using TBotaoUsuario = std::function<void(const void* sender, DataSet* lookupTable)>;
  TBotaoUsuario UserButtom1, UserButtom2;

  // ---- what the caller reads ----
  bool XOK = false;
  bool xIgnorarPesquisa = false;
  // The table the rows were found in (XTB or the caller's), on the chosen record.
  data::TTB& Resultado() const { return *static_cast<data::TTB*>(DSXTB.DataSet); }

  // ---- state ----
  bool XGravarNomePesquisa = false;
  std::string XNomePesquisaSalva;
  std::string XCamposSelect;
  std::unique_ptr<data::TTB> XTB;
  data::TDS DSXTB;

  // Loads the definitions of `Tabela` and the saved choices; `NomePesquisa`
  // (a short name) preselects "Tabela_P_" + it.
  void Pesquisa(const std::string& Tabela, const std::string& NomePesquisa);
  // The definitions listed, and the current one (nullptr when none).
  const std::vector<data::TDefinicaoPesquisa>& Definicoes() const { return definicoes_; }
  const data::TDefinicaoPesquisa* DefinicaoAtual() const;
  void SelecionaDefinicao(int indice);

  // Runs the search as Enter does.
  void ExecutaPesquisa();
  // The statement of the last search (empty before one).
  const data::TSentencaPesquisa& UltimaSentenca() const { return ultima_; }

  // ---- controls ----
  QTableWidget* JUVcxGrid1;  // the definitions: one column "Pesquisar por"
  QLineEdit* EPesquisa;
  QDateEdit* TBData1;
  TRadioGroup* RGOpcao;
  TRadioGroup* RGAtivos;
  QCheckBox* cbBuscaFonetica;
  TJUVcxGrid* TBGridPesq;
  TcxGridDBTableView* TBGridPesqDBTableView1;
  QPushButton *BtnOk, *BtnCancelar, *BtnPesq, *BtnPesqAvancada;

  void BtnOkClick();
  void BtnPesqAvancadaClick();
  // Every close: the choices are saved (FormCloseQuery), then XTB's own
  // statement is given up (FormClose).
  void done(int resultado) override;

 protected:
  struct TVariante {
    const char* secaoNome = data::kSecaoNomePesquisa;
    const char* secaoOpcao = data::kSecaoOpcaoPesquisa;
    const char* secaoAtivo = data::kSecaoAtivoPesquisa;
    const char* secaoFonetica = data::kSecaoFoneticaPesquisa;
    bool gravaAtivo = true;
    std::string prefixoVisoes = "PESQ_PADRAO_";  // + table: the grid's saved views
    double alturaTela = 0.7;                     // of the monitor's height
    int larguraOpcao = 250;                      // "Opções" while "Ativo/Inativo" is hidden
    // Without a date box a date field hides the text box instead.
    bool caixaData = true;
    // When set, the client index a result table without one gets.
    std::string indicePadrao;
    // Located when the definition asked for is not listed ("": the first).
    std::string definicaoReserva;
    bool foneticaEmData = false;  // "Busca Fonética" also wraps a date
  };
  TVariante variante_;
  QVBoxLayout* layoutPrincipal_;
  // The definition a caller's name asks for.
  virtual std::string NomeDado(const std::string& Tabela, const std::string& NomePesquisa) const;
  // FormShow's own first steps.
  virtual void AntesDeListar() {}
  // Conditions right after "Where", ending with " and "; values bound in `params`.
  virtual std::string FiltroAntes(data::Params& /*params*/) { return {}; }
  // Conditions after the comparison, each starting with " and "; values bound in `params`.
  virtual std::string FiltroDepois(data::Params& /*params*/) { return {}; }
  // The select list of `tabela` from the key, extra and column fields.
  virtual std::vector<std::string> CamposDoSelect(const std::string& /*tabela*/, std::vector<std::string> campos) {
    return campos;
  }

  void showEvent(QShowEvent* evento) override;
  void changeEvent(QEvent* evento) override;
  void keyPressEvent(QKeyEvent* evento) override;
  bool eventFilter(QObject* objeto, QEvent* evento) override;

 private:
  void FormShow();
  void FormActivate();
  void ConfiguraColunas();
  void ConfiguraEntrada();
  void DefinicaoMudou();
  void GravaPreferencias();
  std::string Secao(const char* prefixo) const;
  data::TJUVConnection* ConexaoResultado() const;
  void Posiciona(int passo);

  data::TJUVConnection* conexaoConsulta_ = nullptr;
  std::vector<data::TDefinicaoPesquisa> definicoes_;
  data::TSentencaPesquisa ultima_;
  int tag_ = 0;  // TBPesquisa's tag: 1 once the window showed
  bool mostrada_ = false, ativado_ = false, visoesMontadas_ = false;
  bool colunasAjustadas_ = false;
  std::string principal_;                     // the dictionary's main search field
  std::vector<std::string> colunasPesquisa_;  // the fields the dictionary shows in the search
  void OcultaColunasForaDaPesquisa();
};

// The generic window for a table's search (TTB::Pesquisa without a search
// component): shown modally, the chosen record's key values read from its
// result table in the request's key order.
data::TTB::TRespostaPesquisa ExecutaPesquisaGenerica(data::TTB& tb, const data::TTB::TPedidoPesquisa& pedido,
                                                     QWidget* parent = nullptr);

}  // namespace vyn::ui
