/*
 * Gives a dialog its life cycle: script hooks, extra fields read from a database table, a save
 * check before closing, and helpers for focus, grid locking and script registration. A show by the
 * program runs FormCreate, whose body acts once, then FormShow; activation runs FormActivate. Each
 * of the three calls Hook with its own number (1, 0 and 2), which runs a script on the company
 * module's table. RegistraComponenteScript collects the names that EstilizadorScript later offers
 * for completion, so it must run first.
 */
#include "framework/ui/screens/tela.h"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QBoxLayout>
#include <QCloseEvent>
#include <QComboBox>
#include <QGroupBox>
#include <QMdiSubWindow>
#include <QScreen>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTabBar>
#include <QTabWidget>

#include <algorithm>

#include "core/register_log.h"
#include "framework/data/facade/juv_connection.h"
#include "framework/data/facade/vyn_query.h"
#include "framework/ui/controls/controles_comum.h"
#include "framework/ui/controls/controles_tela.h"
#include "framework/ui/controls/juv_controle.h"
#include "framework/ui/controls/rotinas_controles.h"
#include "framework/ui/grid/juv_cxgrid.h"
#include "framework/ui/screens/alcance_script.h"
#include "framework/ui/screens/modulos_dados.h"
#include "framework/ui/screens/vyn_rtti_script.h"
#include "framework/util/notifier.h"

namespace vyn::ui {

namespace {

// Uses isHidden() and not isVisible(), because FormCreate may run before the form is shown, when
// no child is visible yet.
bool PodeFocar(const QWidget* w) { return w->isEnabled() && !w->isHidden() && (w->focusPolicy() & Qt::TabFocus); }

// Components a script may name: Qt's own inner parts ("qt_..." names, the
// scroll buttons of tab bars, the editors inside spin and combo boxes) are
// not.
bool ComponenteNomeado(const QObject* o, const QObject* form) {
  if (o->objectName().isEmpty() || o->objectName().startsWith(QLatin1String("qt_"))) return false;
  // The walk starts at the parent, so the editor inside a spin box is refused while the spin box
  // itself can still be named.
  for (const QObject* p = o->parent(); p && p != form; p = p->parent())
    if (qobject_cast<const QTabBar*>(p) || qobject_cast<const QAbstractSpinBox*>(p) ||
        qobject_cast<const QComboBox*>(p) || qobject_cast<const QScrollBar*>(p))
      return false;
  return true;
}

QObject* ComponenteDoModulo(const QString& dono, const QString& nome) {
  // Registered modules are tried before top-level windows. The first owner with the name decides,
  // even when it lacks the component and the result is null.
  for (TDataModule* m : ModulosRegistrados())
    if (m->objectName().compare(dono, Qt::CaseInsensitive) == 0) return ComponentePorNome(m, nome);
  for (QWidget* w : QApplication::topLevelWidgets())
    if (w->objectName().compare(dono, Qt::CaseInsensitive) == 0) return ComponentePorNome(w, nome);
  return nullptr;
}

template <typename T>
T* Acima(QWidget* w) {
  for (QWidget* p = w ? w->parentWidget() : nullptr; p; p = p->parentWidget())
    if (auto* t = dynamic_cast<T*>(p)) return t;
  return nullptr;
}

}  // namespace

TTTela::TTTela(QWidget* pai) : QDialog(pai) {
  setObjectName(QStringLiteral("TTela"));
  setWindowTitle(QStringLiteral("TTela"));
}

TTTela::~TTTela() = default;

TVYNScripter& TTTela::Scripter() {
  if (!scripter_) scripter_ = std::make_unique<TVYNScripter>();
  return *scripter_;
}

void TTTela::SetActiveControl(QWidget* controle) {
  // Remembered even while the form is hidden; showEvent then gives it the focus.
  activeControl_ = controle;
  if (controle && isVisible()) controle->setFocus();
}

void TTTela::Hook(int tipo) {
  // Without a registered company module the hooks do nothing.
  if (TdmEmpresa* dm = DmEmpresa()) ExecutaScritp(dm->TBEmpresa, tipo, {});
}

void TTTela::FormCreate() {
  if (criado_) return;
  // Set before the work, so a call arriving while a hook or message box below is running returns
  // at once.
  criado_ = true;
  // A control chosen beforehand wins. Otherwise the form's direct children are tried in order;
  // controls nested in containers are not searched.
  if (!activeControl_)
    for (QObject* filho : children())
      if (auto* w = qobject_cast<QWidget*>(filho); w && !w->isWindow() && PodeFocar(w)) {
        SetActiveControl(w);
        break;
      }
  XTelaAuxilar = false;
  Hook(1);
  AtivaPrimeiraAba(*this);
  xHabilitaAtalhoMenu = true;
  if (x1024) {
    const QScreen* tela = screen() ? screen() : QGuiApplication::primaryScreen();
    // With no screen at all QSize() is -1 by -1, which also counts as too small.
    const QSize area = tela ? tela->geometry().size() : QSize();
    if (area.width() < 1024 || area.height() < 768) {
      util::MsgInfo(kResolucaoMinima, 396, 860);
      // Posted: creation ends first.
      QMetaObject::invokeMethod(this, &QWidget::close, Qt::QueuedConnection);
    }
  }
  setFont(QFont(QStringLiteral("Verdana"), 8));
}

std::vector<DataSet*> TTTela::DadosAoFechar() const {
  std::vector<DataSet*> dados;
  for (const TTBNavigator* nav : findChildren<TTBNavigator*>())
    if (DataSet* ds = nav->Vinculo().Dados(); ds && std::find(dados.begin(), dados.end(), ds) == dados.end())
      dados.push_back(ds);
  return dados;
}

void TTTela::closeEvent(QCloseEvent* e) {
  if (!GravaAntesDeFechar(DadosAoFechar())) {
    e->ignore();
    return;
  }
  QDialog::closeEvent(e);
}

void TTTela::reject() {
  // Escape reaches reject() without a close event, so the check is needed here too.
  // QDialog::closeEvent itself calls reject() on a visible dialog, so one close can run the check
  // twice.
  if (GravaAntesDeFechar(DadosAoFechar())) QDialog::reject();
}

void TTTela::showEvent(QShowEvent* e) {
  QDialog::showEvent(e);
  // Spontaneous shows come from the window system, such as restoring a minimised window, and must
  // not run the hooks again.
  if (e->spontaneous()) return;
  // Centred on the screen the first time (a dialog with a parent is
  // centred on it by Qt).
  if (!mostrado_ && !parentWidget())
    if (const QScreen* tela = screen()) move(tela->availableGeometry().center() - rect().center());
  mostrado_ = true;
  FormCreate();
  if (activeControl_) activeControl_->setFocus();
  FormShow();
}

void TTTela::changeEvent(QEvent* e) {
  QDialog::changeEvent(e);
  // The event also arrives when the window loses activation, hence the second test.
  if (e->type() == QEvent::ActivationChange && isActiveWindow()) FormActivate();
}

void TTTela::FormShow() {
  Hook(0);
  if (!camposAdicionados_) {
    // Set before the attempt, so a failed load isn't repeated on the next show, while hook 0 runs
    // on each one.
    camposAdicionados_ = true;
    AdicionaCamposPersonalizados();
  }
}

void TTTela::FormActivate() {
  Hook(2);
  if (QWidget* ativa = QApplication::activeWindow()) ativa->raise();
}

int TTTela::ShowModalNormalizeTopMosts(bool pTelaAuxiliar) {
  FormCreate();  // its reset of XTelaAuxilar comes first
  XTelaAuxilar = pTelaAuxiliar;
  // Keeps top-most windows from covering the modal form; they are restored once exec returns.
  util::NormalizaTopMost();
  const int r = exec();
  util::RestauraTopMost();
  return r;
}

bool TTTela::AdicionaCamposPersonalizados() {
  // No default connection means no fields to add, which counts as success. An exception in any row
  // ends the loop: fields created by earlier rows stay, and the error is logged, shown and
  // reported as false.
  data::TJUVConnection* conexao = data::XConexaoPadrao();
  if (!conexao) return true;
  try {
    data::VYNQuery q(conexao, "qryCamposPersonalizados");
    q.SetSQL(
        "select DATA_SOURCE, REFERENCIA, POSICAO, CAMPO from TCAMPO_PERSONALIZADO"
        " where PUBLICADO = 1 and FORM = :FORM");
    q.ParamByName("FORM", Value(objectName().toStdString()));
    const MemTable& linhas = q.Open();
    const QString classe = QString::fromStdString(NomeDaClasse(*this)).toUpper();
    TDataSource* fonte = nullptr;
    QWidget* referencia = nullptr;
    for (size_t i = 0; i < linhas.RowCount(); ++i) {
      const QString dataSource = QString::fromStdString(linhas.Get(i, "DATA_SOURCE").AsString()).trimmed();
      const QString nomeReferencia = QString::fromStdString(linhas.Get(i, "REFERENCIA").AsString()).trimmed();
      const bool direita = linhas.Get(i, "POSICAO").AsInteger() != 0;
      const std::string campo = linhas.Get(i, "CAMPO").AsString();

      // "dmEmpresa.dsEmpresa" has its dot at 9, giving owner "dmEmpresa" and source "dsEmpresa".
      // Without a dot the position is -1, so mid(0) keeps the whole text as the source name and
      // the owner is empty.
      const int ponto = dataSource.indexOf('.');
      const QString nomeFonte = dataSource.mid(ponto + 1);
      if (!fonte || fonte->objectName().compare(nomeFonte, Qt::CaseInsensitive) != 0) {
        const QString dono = ponto < 0 ? QString() : dataSource.left(ponto);
        QObject* achado =
            dono.toUpper().contains(classe) ? ComponentePorNome(this, nomeFonte) : ComponenteDoModulo(dono, nomeFonte);
        // The cast gives null both for a missing component and for one of another type, so both
        // end in the same error.
        fonte = qobject_cast<TDataSource*>(achado);
        if (!fonte) throw ErroScript(("Component " + dataSource + " is not a data source").toStdString());
      }
      // Consecutive rows naming the same control reuse it without another search.
      if (!referencia || referencia->objectName().compare(nomeReferencia, Qt::CaseInsensitive) != 0) {
        referencia = qobject_cast<QWidget*>(ComponentePorNome(this, nomeReferencia));
        if (!referencia) throw ErroScript(("Control " + nomeReferencia + " not found").toStdString());
      }

      const QRect r = referencia->geometry();
      const int x = direita ? r.left() + r.width() + 10 : r.left() - 10;
      // For a reference at left 100, top 50, 80 wide and 21 high, the right side gives x 190 and
      // the left side x 90, both with y 29. One taller than 34 keeps its own top.
      const int y = r.height() > 34 ? r.top() : r.top() - 21;
      auto* item = dynamic_cast<TdxLayoutItem*>(referencia->parentWidget());
      auto* layout = item ? Acima<TJUVdxLayoutControl>(item) : nullptr;
      if (item && layout) {
        auto* grupo = Acima<TdxLayoutGroup>(item);
        auto* caixa = item->parentWidget();
        const int indice = caixa && caixa->layout() ? caixa->layout()->indexOf(item) : -1;
        // Inside a layout control the position is an index: a reference at 2 gives 3 for the right
        // side and 2 for the left.
        CriaJUVControle(this, fonte->Fonte(), campo, layout, y, x, direita ? indice + 1 : indice, grupo);
        continue;
      }
      TJUVControle* novo = CriaJUVControle(this, fonte->Fonte(), campo, referencia->parentWidget(), y, x);
      int left = novo->x();
      // The new control's width is known only now, so the left side is finished here: x 90 with a
      // width of 120 gives -30, which is then raised to 0.
      if (!direita) left -= novo->width();
      novo->move(std::max(left, 0), std::max(novo->y(), 0));
    }
    return true;
  } catch (const std::exception& e) {
    RegisterLog::Log(objectName().toStdString() + ": campos personalizados: " + e.what(), LogColor::clRed);
    util::MsgErro(e.what(), "Erro", 396, 860);
    return false;
  }
}

void TTTela::SetFocusVYN(QWidget* componente) {
  if (!componente) return;
  std::vector<QWidget*> caminho;
  for (QWidget* w = componente; w && w != this; w = w->parentWidget()) caminho.push_back(w);
  // Tabs first, from the control up.
  for (QWidget* w : caminho) {
    // QTabWidget keeps its pages in an inner QStackedWidget, so a page's grandparent is the tab
    // widget.
    if (auto* pilha = qobject_cast<QStackedWidget*>(w->parentWidget()))
      if (auto* abas = qobject_cast<QTabWidget*>(pilha->parentWidget())) abas->setCurrentWidget(w);
    if (auto* grupo = dynamic_cast<TdxLayoutGroup*>(w)) grupo->Seleciona();
  }
  // Runs from the outermost container inwards, so the focus ends on the control itself or, if it
  // can't take it, on the nearest ancestor that can.
  for (auto it = caminho.rbegin(); it != caminho.rend(); ++it)
    if ((*it)->isEnabled() && (*it)->focusPolicy() != Qt::NoFocus) (*it)->setFocus();
}

bool TTTela::FindTabByCaption(const QString& pCaption) {
  for (QWidget* w : findChildren<QWidget*>()) {
    auto* paginas = dynamic_cast<TJUVcxPageControl*>(w);
    if (!paginas) continue;
    // The match is exact, including case and any "&" shortcut marker in the tab's text; hidden
    // tabs are skipped and the first match wins.
    for (int i = 0; i < paginas->count(); ++i)
      if (paginas->tabText(i) == pCaption && paginas->isTabVisible(i)) {
        SetFocusVYN(paginas->widget(i));
        return true;
      }
  }
  return false;
}

// A grid with its updates off is the locked one.
void TTTela::BeginUpdateTodosComponentes() {
  for (QWidget* w : findChildren<QWidget*>())
    if (dynamic_cast<TJUVcxGrid*>(w) && w->updatesEnabled()) w->setUpdatesEnabled(false);
}

void TTTela::EndUpdateTodosComponentes() {
  // No count is kept: after two BeginUpdateTodosComponentes calls a single call here unlocks the
  // grids.
  for (QWidget* w : findChildren<QWidget*>())
    if (dynamic_cast<TJUVcxGrid*>(w) && !w->updatesEnabled()) w->setUpdatesEnabled(true);
}

void TTTela::RegistraComponenteScript(TVYNScripter& xscripter) {
  auto lista = [this](const QString& nome) {
    // Keeps the names unique when the form is registered more than once.
    if (!autoCompletar_.contains(nome)) autoCompletar_ << nome;
  };
  xscripter.AddComponent(this);
  lista(objectName());
  for (QObject* c : findChildren<QObject*>())
    if (ComponenteNomeado(c, this) && ObjetoVisivelScript(c)) {
      xscripter.AddComponent(c);
      lista(c->objectName());
    }
  if (TdmEmpresa* dm = DmEmpresa())
    for (QObject* c : dm->children())
      if (ComponenteNomeado(c, &*dm) && ObjetoVisivelScript(c)) {
        // The prefix keeps a module component apart from a form component of the same name:
        // "dsEmpresa" becomes "dmEmpresa_dsEmpresa". Unlike the form's, only the module's direct
        // children are taken.
        const QString nome = "dmEmpresa_" + c->objectName();
        xscripter.AddObject(nome, c);
        lista(nome);
      }
}

TEstilizadorScript* TTTela::EstilizadorScript(QTextDocument* documento) {
  auto* estilo = new TEstilizadorScript(documento);
  // Copies the names known at this moment; a later registration doesn't reach a styler already
  // returned.
  for (const QString& nome : autoCompletar_) estilo->AdicionaAutoCompletar(nome);
  return estilo;
}

void TTTela::MaximaTela() {
  // Inside an MDI area the subwindow owns the frame, and the Qt::Window flag below would detach
  // the form from it.
  if (qobject_cast<QMdiSubWindow*>(parentWidget())) return;
  setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMaximizeButtonHint |
                 Qt::WindowCloseButtonHint);
  setSizeGripEnabled(false);
  // Also needed to show the form again, since setWindowFlags hides it.
  showMaximized();
}

}  // namespace vyn::ui
