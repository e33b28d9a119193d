#pragma once
// The code-entry lookup edit: the user types a code of a business table (a
// customer, a product...) or presses the edit's button to search for one.
// Leaving the edit checks that the code exists (a product also by its
// manufacturer's part number or its reference) and writes the code into the
// bound field; the button opens the table's search window or the search
// component it holds and takes the chosen record's code. Two fields of the
// record found can be shown in other controls beside it.
//
// It keeps two tables of its own on the connection: the companies and the
// lookup table XTb. What the user typed reaches their conditions as bound
// values only. Problems are shown with MsgInfo and the edit carries on.
// GUI thread only.
#include <QLineEdit>
#include <QPointer>

#include <functional>
#include <memory>
#include <string>

#include "framework/data/tb/componentes.h"
#include "framework/data/tb/tb.h"
#include "framework/ui/controls/vinculo_campo.h"
#include "framework/ui/search/pesquisa.h"

class QAction;

namespace vyn::ui {

inline constexpr char kCodigoNaoEncontrado[] = "Código não encontrado!";

class TTBCustom : public QLineEdit {
 public:
  using TInitDialog = std::function<void(TTBCustom& sender)>;
  using TCloseUp = std::function<void(TTBCustom& sender, bool Accept)>;
  using TUserButtom = TPesquisa::TUserButtom;

  explicit TTBCustom(QWidget* parent = nullptr);
  ~TTBCustom() override;
  TTBCustom(const TTBCustom&) = delete;
  TTBCustom& operator=(const TTBCustom&) = delete;

  // The host calls it once the properties are set; Ajusta gives the edit the
  // look of its parent.
  void Loaded();
  void Ajusta();
  // Builds the internal tables when neither exists.
  void CriaTabela();

  // ---- binding ----
  data::TDS* DataSource() const { return vinculo_.DataSource(); }
  void SetDataSource(data::TDS* fonte) { vinculo_.SetDataSource(fonte); }
  const std::string& DataField() const { return vinculo_.DataField(); }
  void SetDataField(std::string campo) { vinculo_.SetDataField(std::move(campo)); }

  // ---- properties ----
  // The internal tables' connection; the default connection, when there is
  // one, takes its place. Handed on to the search component.
  data::TConnection* Connection() const { return XSQLConnection; }
  void SetConnection(data::TConnection* connection);

  TInitDialog OnInitDialog;              // before a button search
  TUserButtom UserButtom1, UserButtom2;  // the search window's extra buttons
  TCloseUp CloseUp;                      // after a button search: whether a record was chosen

  const std::string& _UserCaption1() const { return XUserCaption1; }
  void Set_UserCaption1(const std::string& caption);
  const std::string& _UserCaption2() const { return XUserCaption2; }
  void Set_UserCaption2(const std::string& caption);
  const std::string& _NomePesquisa() const { return XNomePesquisa; }
  void Set_NomePesquisa(std::string nome) { XNomePesquisa = std::move(nome); }
  // The table codes are looked up in; setting it builds the internal tables
  // while none exist (legacy file extensions are dropped).
  const std::string& _NomeTabela() const { return XNomeTabela; }
  void Set_NomeTabela(const std::string& nome);
  int _CodigoEmpresa() const { return XcodigoEmpresa; }
  // Also puts the company table on that company.
  void SetNomeEmpresa(int codigo);
  // Of the record the last button search found; _Retorno cannot be written.
  const std::string& _Retorno() const { return XRetorno; }
  const std::string& _Retorno2() const { return XRetorno2; }
  void Set_Retorno2(std::string valor) { XRetorno2 = std::move(valor); }
  // The lookup table's field that holds the code ("codigo" once a button
  // search ran without one), and a second field to show.
  const std::string& _CampoRetorno() const { return XCampoRetorno; }
  void Set_CampoRetorno(std::string campo);
  const std::string& _CampoRetorno2() const { return XCampoRetorno2; }
  void Set_CampoRetorno2(std::string campo);
  const std::string& _IndiceTabelaPesquisa() const { return XIndiceTabelaPesquisa; }
  void Set_IndiceTabelaPesquisa(const std::string& indice);
  bool _Grid() const { return x_grid; }
  void Set_Grid(bool grid) { x_grid = grid; }
  // The typed code must exist.
  bool _Obrigatorio() const { return xObrigatorio; }
  void Set_Obrigatorio(bool obrigatorio) { xObrigatorio = obrigatorio; }
  // The open company table; handed on to the search component.
  data::TTB* _TBEmpresa() const { return XTBEmpresaPro; }
  void Set_TBEmpresa(data::TTB* empresa);
  // The button's search component (not owned; the screen clears it before
  // it goes). Receives the connection.
  TPesquisa* _Pesquisa() const { return FPesquisa; }
  void Set_Pesquisa(TPesquisa* pesquisa);
  bool _TrazerPesquisaFiltrada() const { return FTrazerPesquisaFiltrada; }
  void Set_TrazerPesquisaFiltrada(bool on) { FTrazerPesquisaFiltrada = on; }
  // Controls that show _CampoRetorno / _CampoRetorno2 of the record found:
  // only an edit (QLineEdit) or a label (QLabel) is kept, anything else
  // clears the property. A kept control becomes read-only and the code
  // obligatory.
  QWidget* _ObjetoRetorno() const { return FObjetoRetorno; }
  void Set_ObjetoRetorno(QWidget* controle);
  QWidget* _ObjetoRetorno2() const { return FObjetoRetorno2; }
  void Set_ObjetoRetorno2(QWidget* controle);
  // For a code not found; blank gives the default back.
  const std::string& _Mensagem() const { return FMensagem; }
  void Set_Mensagem(const std::string& mensagem);
  // Further fields (";"-separated) the lookup table must carry.
  const std::string& _CamposAdicionaisXTbPesquisa() const { return FCamposAdicionaisXTbPesquisa; }
  void Set_CamposAdicionaisXTbPesquisa(std::string campos) { FCamposAdicionaisXTbPesquisa = std::move(campos); }
  std::string _Text() const { return text().toStdString(); }

  // The lookup table and the company table, or nullptr before they exist.
  data::TTB* XTb() const { return xtb_.get(); }
  data::TTB* xtbEmpresa() const { return tbEmpresa_.get(); }
  data::TDS DsEmpresa;
  bool PesquisaOK = false;  // the last button search chose a record

  // The platform's steps: focus in, focus out and the button (also what the
  // edit's focus changes and its button's click run).
  void DoEnter();
  void DoExit();
  void DropDown();
  QAction* Botao() const { return botao_; }
  // The return controls of the code shown, found in the lookup table
  // without the leave's check, its boxes or a write to the field (for a
  // record just shown).
  void MostraRetornos();

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;

 private:
  void ConstroiTabelas(const std::string& nome);
  // Builds them when missing; a failure is a log line (the check says so).
  void ConstroiSeFaltam();
  bool PesquisaDeProduto() const;
  // The leave check; false when it stopped the leave. `soMostra` only
  // finds the record for the return controls.
  bool VerificaCodigo(const std::string& texto, std::string& mensagem, bool soMostra = false);
  // The check applies to this text.
  bool Verifica(const std::string& texto) const;
  // The check, its own changes not starting it again; a failure of the
  // check itself is a box and counts as found.
  bool VerificaUmaVez(const std::string& texto, std::string& mensagem);
  // Before a post: the code typed and not yet left is written and checked.
  void GravaAntesDoPost();
  void CopiaBotoes(TPesquisa& pesquisa) const;
  void PesquisaBotao();
  void TomaCodigo();
  void AtualizaRetornos();
  QWidget* PreparaRetorno(QWidget* controle);
  // The bound field's value in the edit; the edit's text into the field.
  void MostraCampo();
  void GravaTexto();
  void Registra(const std::string& texto) const;

  VinculoCampo vinculo_;
  QAction* botao_ = nullptr;
  bool saindo_ = false;
  bool verificando_ = false;  // the check runs: its own changes do not start it again
  bool naoVerificado_ = false;  // the last check failed with an error: the post checks again

  data::TConnection* XSQLConnection = nullptr;
  std::string XIndiceTabelaPesquisa;
  int XcodigoEmpresa = 0;
  std::unique_ptr<data::TTB> tbEmpresa_;
  std::string XUserCaption1, XUserCaption2;
  std::string XRetorno, XRetorno2;
  std::string XCampoRetorno, XCampoRetorno2;
  bool x_grid = false;
  std::string XNomeTabela, XNomePesquisa;
  bool xObrigatorio = false;
  TPesquisa* FPesquisa = nullptr;
  bool FTrazerPesquisaFiltrada = false;
  QPointer<QWidget> FObjetoRetorno, FObjetoRetorno2;
  std::string FMensagem = kCodigoNaoEncontrado;
  std::string FCamposAdicionaisXTbPesquisa;
  std::unique_ptr<data::TTB> xtb_;
  data::TTB* XTBEmpresaPro = nullptr;
};

}  // namespace vyn::ui
