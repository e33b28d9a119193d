#pragma once
// The form the framework's screens descend from: a script engine with the
// screen's components registered on demand, the common look and start-up
// behaviour (first focusable control, first tabs, "Verdana" 8, the 1024x768
// check of screens that need it), the fields users defined in
// TCAMPO_PERSONALIZADO placed beside existing controls (once per form),
// and helpers to bring a control on a hidden tab into view, find a tab by
// caption and lock the screen's grids. The script hook runs at creation
// (1), show (0) and activation (2) when a company module is registered.
// Descendants build their controls in their constructor and then call
// FormCreate; a form that did not is created on its first show. GUI thread
// only.
#include <QDialog>
#include <QPointer>
#include <QStringList>

#include <memory>

#include <string>
#include <vector>

#include "core/dataset/dataset.h"

#include "framework/ui/screens/funcoes_script.h"
#include "framework/util/adm.h"

namespace vyn::data {
class TTB;
}

namespace vyn::ui {

inline constexpr const char kResolucaoMinima[] = "Resolução mínima para essa tela deve ser 1024x768";

class TTTela : public QDialog {
  Q_OBJECT
  Q_PROPERTY(bool XTelaAuxilar MEMBER XTelaAuxilar)
  Q_PROPERTY(bool xHabilitaAtalhoMenu MEMBER xHabilitaAtalhoMenu)
  Q_PROPERTY(bool x1024 MEMBER x1024)
  Q_PROPERTY(QString xCodModulo MEMBER xCodModulo)

 public:
  explicit TTTela(QWidget* pai = nullptr);
  ~TTTela() override;

  bool XTelaAuxilar = false;  // opened as an auxiliary screen
  int XChamarRecados = 0;
  int xPosicaoArray = 0;
  bool xHabilitaAtalhoMenu = false;  // menu shortcuts enabled
  QString xCodModulo;
  bool x1024 = false;  // needs at least 1024 by 768 pixels
  QString Dev;
  QStringList ListaScript;
  util::TAdm Adm;

  // The screen's engine, made on first use.
  TVYNScripter& Scripter();

  // The creation steps (once): active control, the creation hook, first
  // tabs, the resolution check, the font.
  void FormCreate();
  bool Criado() const { return criado_; }
  // The control that gets the focus when the form is shown.
  QWidget* ActiveControl() const { return activeControl_; }
  void SetActiveControl(QWidget* controle);

  // The screen's script hook; nothing in the base form.
  virtual void ExecutaScritp(data::TTB* TBEmpresa, int TipoExecucao, const std::string& NomeRegraValidar) {}
  virtual void VerificaBotoes() {}

  void RegistraLibaryScript(TVYNScripter& xscripter) { RegistrarBibliotecasScript(xscripter); }
  // The form, then each named component it holds, then the company
  // module's components as "dmEmpresa_" + name, of the classes scripts
  // reach; each name joins the completion list once.
  virtual void RegistraComponenteScript(TVYNScripter& xscripter);
  const QStringList& ListaAutoCompletar() const { return autoCompletar_; }
  // The script colouring for an editor's document (owned by it), its
  // completion list holding the names registered so far.
  TEstilizadorScript* EstilizadorScript(QTextDocument* documento);

  int ShowModal() { return exec(); }
  int ShowModalNormalizeTopMosts(bool pTelaAuxiliar);

  // Every tab above the control comes forward, then each control on the
  // path takes the focus when it can, the control last.
  void SetFocusVYN(QWidget* componente);
  // The first visible tab of a framework page control captioned exactly
  // so is brought into view; false when there is none.
  bool FindTabByCaption(const QString& pCaption);
  // Each grid of the screen is locked once, however often this runs; the
  // end step unlocks every locked one.
  void BeginUpdateTodosComponentes();
  void EndUpdateTodosComponentes();

  // The user-defined fields of the form's name (at the first show): false
  // and an error box when a row names a missing control or data source.
  bool AdicionaCamposPersonalizados();

 public slots:
  // Unless it is an MDI child: system menu and maximize button, single
  // border, maximized.
  void MaximaTela();
  // Closes the form (for descendants that drop a timer on it).
  void TimerTimer() { close(); }

 protected:
  void showEvent(QShowEvent* e) override;
  void changeEvent(QEvent* e) override;
  // An edit not saved is asked about before the screen goes (closed, or
  // Escape).
  void closeEvent(QCloseEvent* e) override;
  void reject() override;
  // The datasets of the screen's navigators, asked about on closing.
  virtual std::vector<DataSet*> DadosAoFechar() const;
  virtual void FormShow();
  virtual void FormActivate();

 private:
  void Hook(int tipo);
  std::unique_ptr<TVYNScripter> scripter_;
  QStringList autoCompletar_;
  QPointer<QWidget> activeControl_;
  bool criado_ = false;
  bool mostrado_ = false;
  bool camposAdicionados_ = false;
};

}  // namespace vyn::ui
