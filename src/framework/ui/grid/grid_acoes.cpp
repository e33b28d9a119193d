/*
 * Runs what the user can do on a grid's views: the navigator bar, the shortcut keys, duplicating
 * and adding records, full screen, and taking over the columns of an older grid. A navigator click
 * goes through Clica to the grid's CliqueNavegador, which acts by the button's hint; unless that
 * marks it done, a standard button then does its own action in Padrao. Keys reach TeclaNaView
 * through one event filter shared by the views, and that filter also remembers which view had
 * focus last, the one duplication and new records work on. AplicaBotoes turns the grid's button
 * set into the flags on each navigator (Editing, Inserting, Appending, Deleting) that these paths
 * check before they change data.
 */
#include "framework/ui/grid/grid_acoes.h"

#include <QApplication>
#include <QBoxLayout>
#include <QDesktopServices>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QScreen>
#include <QStandardPaths>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <exception>

#include "core/regional.h"
#include "core/register_log.h"
#include "framework/data/tb/tb.h"
#include "framework/ui/globais_ui.h"
#include "framework/ui/grid/grid_linha_nova.h"
#include "framework/ui/grid/grid_menu_visoes.h"
#include "framework/ui/grid/juv_cxgrid.h"
#include "framework/ui/grid/tb_grid.h"
#include "framework/util/db/negocio.h"
#include "framework/util/globais.h"
#include "framework/util/notifier.h"

namespace vyn::ui {

namespace {

// Position in this table is the button's index, as in the two tables below, so the three must be
// kept in the same order as the nbi constants. The delete hint is a shared constant because
// CliqueNavegador recognises that button by its text.
constexpr const char* kHintsPadrao[kBotoesPadrao] = {
    "Primeiro registro", "Página anterior", "Registro anterior", "Próximo registro",
    "Próxima página",    "Último registro", "Inserir registro",  "Adicionar registro",
    kHintApagar,         "Editar registro", "Gravar edição",     "Cancelar edição",
    "Atualizar",         "Salvar marcador", "Ir para marcador",  "Filtrar"};
constexpr const char* kTextosPadrao[kBotoesPadrao] = {"|<", "<<", "<", ">", ">>", ">|", "+",  "++",
                                                      "-",  "E",  "✓", "✗", "↻",  "M",  "→M", "F"};
// The images of the screens' navigator, button by button; the text stays
// for a style without them.
constexpr QStyle::StandardPixmap kIconesPadrao[kBotoesPadrao] = {
    QStyle::SP_MediaSkipBackward,  QStyle::SP_MediaSeekBackward,     QStyle::SP_ArrowLeft,
    QStyle::SP_ArrowRight,         QStyle::SP_MediaSeekForward,      QStyle::SP_MediaSkipForward,
    QStyle::SP_FileDialogNewFolder, QStyle::SP_FileDialogNewFolder,  QStyle::SP_TrashIcon,
    QStyle::SP_FileDialogDetailedView, QStyle::SP_DialogApplyButton, QStyle::SP_DialogCancelButton,
    QStyle::SP_BrowserReload,      QStyle::SP_DialogSaveButton,      QStyle::SP_DialogOpenButton,
    QStyle::SP_FileDialogContentsView};
constexpr int kPagina = 10;

void Registra(const std::string& texto) { RegisterLog::Log("Grade: " + texto, LogColor::clRed); }

// dsSetKey counts as well, so callers post or cancel in that state too.
bool EmEdicao(const DataSet& ds) {
  const DataSetState s = ds.State();
  return s == DataSetState::dsEdit || s == DataSetState::dsInsert || s == DataSetState::dsSetKey;
}

// Null for no view and for a view without a source, so callers need a single check.
DataSet* DadosDaView(const TcxGridDBTableView* view) {
  return view && view->DataSource() ? view->DataSource()->DataSet : nullptr;
}

// Each view's keys, and the view keyboard focus is in.
class FiltroTeclas final : public QObject {
 public:
  FiltroTeclas(QObject* pai, std::function<bool(QObject*, QEvent*)> f) : QObject(pai), f_(std::move(f)) {}
  // True from the function ends the event here; otherwise it goes on to the widget as usual.
  bool eventFilter(QObject* o, QEvent* e) override { return f_(o, e) || QObject::eventFilter(o, e); }

 private:
  std::function<bool(QObject*, QEvent*)> f_;
};

}  // namespace

// Climbs from the focused widget to the direct child of the viewport. An editor made of several
// widgets is therefore returned whole, even when an inner one has the focus. Null when the focus
// is not inside a cell's editor of this list.
QWidget* EditorComFoco(const QAbstractItemView& lista) {
  // The window's: still known while a box that just closed left it inactive.
  for (QWidget* w = lista.window()->focusWidget(); w; w = w->parentWidget())
    if (w->parentWidget() == lista.viewport()) return w;
  return nullptr;
}

// Commits what is typed without asking whether the text is acceptable; GravaEditorDaLista is the
// one that asks first.
void GravaEdicaoPendente(TcxGridDBTableView& view) {
  if (QWidget* w = EditorComFoco(view)) emit view.itemDelegate()->commitData(w);
}

// False means one thing only: the delegate refused the text, and nothing was committed. No open
// editor counts as success, so a caller can go straight on to Post.
bool GravaEditorDaLista(QAbstractItemView& lista) {
  QWidget* editor = EditorComFoco(lista);
  if (!editor) return true;
  const TDelegateEditores* editores = dynamic_cast<const TDelegateEditores*>(lista.itemDelegate());
  // The new-item strip hands over its editors' delegate itself, and that one takes precedence over
  // the list's own.
  if (auto* linha = dynamic_cast<TLinhaNovoItem*>(&lista)) editores = linha->Editores();
  if (editores && editores->RecusaTexto(editor, true)) return false;
  emit lista.itemDelegate()->commitData(editor);
  return true;
}

// Finds the list from the focus alone: an editor's parent is the viewport and the viewport's
// parent is the list, hence the two steps up. With no window given, the application's focused
// widget is the start. Focus outside a list returns true, as there is nothing to save.
bool GravaEditorAberto(const QWidget* janela) {
  QWidget* foco = janela ? janela->window()->focusWidget() : QApplication::focusWidget();
  for (QWidget* w = foco; w && w->parentWidget(); w = w->parentWidget())
    if (auto* lista = qobject_cast<QAbstractItemView*>(w->parentWidget()->parentWidget());
        lista && w->parentWidget() == lista->viewport())
      return GravaEditorDaLista(*lista);
  return true;
}

namespace {

// A record and its detail levels' rows go together: in its one send when
// both are wrapper tables (the levels taken as its related tables for this
// delete; a registered detail the wrapper deletes itself), else the
// levels' rows first. A send refused gives them all back, with its box.
void ApagaComNiveis(TcxGridDBTableView& view, DataSet& ds) {
  auto* tb = dynamic_cast<data::TTB*>(&ds);
  std::vector<size_t> vagas;  // the related-table places lent for this delete
  struct Devolve {
    data::TTB* tb;
    std::vector<size_t>& vagas;
    // Runs on every way out, exceptions included, so no lent place keeps a level's table after
    // this delete. With a plain dataset `vagas` stays empty and the null `tb` is never used.
    ~Devolve() {
      for (size_t i : vagas) tb->_XTabelaRelacionada[i] = nullptr;
    }
  } devolve{tb, vagas};
  if (auto* grid = qobject_cast<TJUVcxGrid*>(view.parentWidget()))
    for (int i = 0; i < grid->ViewCount(); ++i) {
      TcxGridDBTableView* nivel = grid->View(i);
      DataSet* d = nivel->Mestre() == &view ? DadosDaView(nivel) : nullptr;
      // A level showing the master's own dataset must be left out: the loop below would empty the
      // very table the record is in.
      if (!d || d == &ds || !d->Active() || nivel->Modelo().Oculto()) continue;
      if (EmEdicao(*d)) d->Cancel();  // its record goes
      auto* detalhe = dynamic_cast<data::TTB*>(d);
      if (tb && detalhe) {
        const auto& registradas = tb->XDataSetRelacionadas();
        if (std::any_of(registradas.begin(), registradas.end(), [&](const data::TTabelaRelaciona& r) {
              return r.Tabela == detalhe && !detalhe->MasterFields.empty();
            }))
          continue;
        auto& relacionadas = tb->_XTabelaRelacionada;
        // Already among the related tables, so no place is lent and none is cleared afterwards.
        if (std::find(relacionadas.begin(), relacionadas.end(), detalhe) != relacionadas.end()) continue;
        // A null entry is a free place. When none is left, control falls through to the loop
        // below, which deletes the level's rows one by one.
        const auto livre = std::find(relacionadas.begin(), relacionadas.end(), nullptr);
        if (livre != relacionadas.end()) {
          *livre = detalhe;
          vagas.push_back(static_cast<size_t>(livre - relacionadas.begin()));
          continue;
        }
      }
      while (!d->IsEmpty()) d->Delete();
    }
  if (!tb) return ds.Delete();
  // Counted before the delete: the deleted rows are given back only when nothing else was pending
  // before it and updates are applied at once. In other cases a refused delete leaves the pending
  // changes alone.
  const size_t pendentes = tb->ChangeCount();
  // Refused (its box told why: the database keeps the record or rows that
  // point at it): what the screen shows is what the database has.
  if (!tb->Apaga("", data::TTipoMensagem::tmsgConfirmacao, true) && pendentes == 0 && tb->_AplicaUpdates)
    tb->DevolveApagados();
}

}  // namespace

// ---- navigator ---------------------------------------------------------------

TNavegadorGrid::TNavegadorGrid(TcxGridDBTableView& view, QWidget* pai)
    : QWidget(pai), view_(view), info_(new QLabel(this)) {
  // NavegadorDaView finds the bar again by this name, so both must build it the same way.
  setObjectName(view.objectName() + QStringLiteral("Navigator"));
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(1);
  for (int i = 0; i < kBotoesPadrao; ++i) {
    auto* b = new QToolButton(this);
    b->setText(QString::fromUtf8(kTextosPadrao[i]));
    b->setIcon(style()->standardIcon(kIconesPadrao[i]));
    b->setToolTip(QString::fromUtf8(kHintsPadrao[i]));
    b->setAutoRaise(true);
    // The buttons from nbiRefresh on start hidden.
    b->setVisible(i < nbiRefresh);
    connect(b, &QToolButton::clicked, this, [this, i] { Clica(i); });
    layout->addWidget(b);
    botoes_.push_back(b);
    // -1 stands for no image in the host's list; the two vectors grow together so that one index
    // serves both.
    imagensBotoes_.push_back(-1);
  }
  layout->addWidget(info_);
  layout->addStretch(1);
}

// Null outside the range, which Hint and Clica rely on to answer a wrong index quietly.
QToolButton* TNavegadorGrid::Botao(int indice) const {
  return indice >= 0 && indice < ButtonCount() ? botoes_[static_cast<size_t>(indice)] : nullptr;
}

int TNavegadorGrid::Imagem(int indice) const {
  return indice >= 0 && indice < ButtonCount() ? imagensBotoes_[static_cast<size_t>(indice)] : -1;
}

std::string TNavegadorGrid::Hint(int indice) const {
  const QToolButton* b = Botao(indice);
  return b ? b->toolTip().toStdString() : std::string();
}

// The image of an added button the host's list has none for: Qt's own
// icon for its hint (a letter would say nothing).
QIcon TNavegadorGrid::ImagemPadrao(const QString& hint) const {
  static const std::pair<const char*, QStyle::StandardPixmap> icones[] = {
      {kHintPainelAgrupar, QStyle::SP_FileDialogListView},
      {kHintPainelFiltro, QStyle::SP_FileDialogInfoView},
      {kHintTelaCheia, QStyle::SP_TitleBarMaxButton},
      {kHintExportar, QStyle::SP_DialogSaveButton},
      {kHintImprimir, QStyle::SP_FileIcon},
      {kHintSelecionarTodos, QStyle::SP_DialogOkButton},
      {kHintDuplicar, QStyle::SP_TitleBarNormalButton},
      {kHintTreinamento, QStyle::SP_DialogHelpButton}};
  // Kept when the hint matches no entry of the table, so a button with a hint of its own still
  // gets a picture.
  QStyle::StandardPixmap escolhido = QStyle::SP_CommandLink;
  for (const auto& [texto, icone] : icones)
    if (hint == QString::fromUtf8(texto)) escolhido = icone;
  QIcon icone = style()->standardIcon(escolhido);
  // A style without that picture: a page, still not a letter.
  if (icone.isNull()) icone = style()->standardIcon(QStyle::SP_FileIcon);
  if (hint == QString::fromUtf8(kHintImprimir)) return QIcon::fromTheme("document-print", icone);
  return icone;
}

// Image numbers count from 1 here: 0 and -1 both lead to the default icon, as does a number for
// which the list returns an empty one.
void TNavegadorGrid::PoeImagem(size_t i) {
  QIcon icone = imagens_ && imagensBotoes_[i] > 0 ? imagens_->Imagem(imagensBotoes_[i]) : QIcon();
  if (icone.isNull()) icone = ImagemPadrao(botoes_[i]->toolTip());
  botoes_[i]->setIcon(icone);
}

// Returns the new button's index, which the click handler also captures; it stays right because
// buttons are only appended. The layout position is the same number, which puts the button after
// the earlier ones and before the counter. The hint has to be set before PoeImagem, which picks
// the default icon by it.
int TNavegadorGrid::AdicionaBotao(const std::string& hint, int imagem) {
  auto* b = new QToolButton(this);
  b->setToolTip(QString::fromStdString(hint));
  b->setText(QString::fromStdString(hint));  // read aloud; the icon is what shows
  b->setToolButtonStyle(Qt::ToolButtonIconOnly);
  b->setAutoRaise(true);
  const int i = ButtonCount();
  connect(b, &QToolButton::clicked, this, [this, i] { Clica(i); });
  static_cast<QHBoxLayout*>(layout())->insertWidget(i, b);
  botoes_.push_back(b);
  imagensBotoes_.push_back(imagem);
  PoeImagem(botoes_.size() - 1);
  return i;
}

// Starts past the standard buttons, which keep the style's icons. The pointer is kept for buttons
// added later, so the list must outlive its use here.
void TNavegadorGrid::SetImagens(ListaImagens* lista) {
  imagens_ = lista;
  for (size_t i = kBotoesPadrao; i < botoes_.size(); ++i) PoeImagem(i);
}

// The grid's handler comes first; OnButtonClick is called from here only on a navigator without
// one. Either can set aDone to hold back the standard action, which added buttons do not have.
// Exceptions end here, and the counter is refreshed whether the action worked or not.
void TNavegadorGrid::Clica(int indice) {
  if (!Botao(indice)) return;
  bool aDone = false;
  try {
    if (aoClicar)
      aoClicar(*this, indice, aDone);
    else if (OnButtonClick)
      OnButtonClick(*this, indice, aDone);
    if (!aDone && indice < kBotoesPadrao) Padrao(indice);
  } catch (const DataSetAbort&) {
    // Stopped by a step that told the user why.
  } catch (const std::exception& e) {
    util::MsgErro(e.what(), "Erro!", 396, 860);
  }
  AtualizaInfo();
}

// The standard action of a standard button. Moves go by the rows the view
// lists, in its order (sorted, filtered, grouped), as the counter counts
// them; what is changed or deleted is the record the view highlights.
void TNavegadorGrid::Padrao(int indice) {
  DataSet* ds = DadosDaView(&view_);
  // A detail level of a record not listed offers nothing.
  if (!ds || !ds->Active() || view_.Modelo().Oculto()) return;
  const int atual = view_.LinhaAtual();
  // A negative row means the current record is not listed: moving forward then starts at the first
  // row and moving back at the last. Otherwise, from row 3 the next-page button asks for row 13,
  // with the step passed along as the direction.
  const auto move = [this, atual](int passo) {
    if (atual < 0)
      passo > 0 ? view_.Primeira() : view_.Ultima();
    else
      view_.VaiParaLinha(atual + passo, passo);
  };
  // Not listed (the find panel hides it): no record the user sees to act on.
  const bool listado = atual >= 0 || ds->State() == DataSetState::dsInsert;
  switch (indice) {
    case nbiFirst:
      view_.Primeira();
      break;
    case nbiPriorPage:
      move(-kPagina);
      break;
    case nbiPrior:
      move(-1);
      break;
    case nbiNext:
      move(1);
      break;
    case nbiNextPage:
      move(kPagina);
      break;
    case nbiLast:
      view_.Ultima();
      break;
    case nbiInsert:
    case nbiAppend:
      if (indice == nbiInsert ? Inserting : Appending) {
        indice == nbiInsert ? ds->Insert() : ds->Append();
        // The new record is typed where it is shown: the new-item strip.
        if (TLinhaNovoItem* linha = LinhaNovoItemDaView(view_); linha && linha->isVisible() && linha->Inserindo())
          linha->FocaPrimeiraEditavel();
      }
      break;
    case nbiDelete:
      // The question comes last in the condition, so the user is asked only when a delete is
      // allowed and there is a record to delete.
      if (Deleting && listado && !ds->IsEmpty() && util::MsgConfirmacao("Apagar registro?", 396, 860)) {
        ApagaComNiveis(view_, *ds);
        // `atual` was taken before the delete, so it is the place where the deleted row stood.
        view_.VaiParaVizinha(atual);
      }
      break;
    case nbiEdit:
      if (Editing && listado) ds->Edit();
      break;
    case nbiPost:
      // A text still in a cell's editor is saved too, or told.
      if (GravaEditorAberto(this) && EmEdicao(*ds)) ds->Post();
      break;
    case nbiCancel:
      if (EmEdicao(*ds)) ds->Cancel();
      break;
    default:
      break;  // refresh, bookmarks and filter: nothing of ours
  }
}

void TNavegadorGrid::AtualizaInfo() {
  // The model's dataset: the model forgets one that went (a source may not).
  const DataSet* ds = view_.Modelo().Dados();
  if (!ds || !ds->Active() || ds->IsEmpty()) {
    info_->setText(QStringLiteral("0 de 0"));
    return;
  }
  // The rows shown (the find panel's filter applied), in the view's order.
  const QModelIndex mostrado = view_.Filtro().mapFromSource(view_.Modelo().index(static_cast<int>(ds->RecNo()), 0));
  // The total counts the rows that pass the filter, not the dataset's records. If the current
  // record is the first of three shown, the text is "1 de 3", wherever it stands in the dataset;
  // if the filter hides it, "0 de 3".
  const int total = view_.Filtro().rowCount();
  info_->setText(total == 0 ? QStringLiteral("0 de 0")
                            : QStringLiteral("%1 de %2").arg(mostrado.isValid() ? mostrado.row() + 1 : 0).arg(total));
}

// Null until ConfiguraAcoes has run for the view. The search stops at direct children, so a
// navigator deeper inside the grid is not taken for this view's.
TNavegadorGrid* NavegadorDaView(const TcxGridDBTableView& view) {
  QWidget* grid = view.parentWidget();
  return grid ? grid->findChild<TNavegadorGrid*>(view.objectName() + QStringLiteral("Navigator"),
                                                 Qt::FindDirectChildrenOnly)
              : nullptr;
}

// ---- the grid's actions ----------------------------------------------------------

void AbreOuMostraEndereco(const QUrl& endereco, const std::function<bool(const QUrl&)>& abre) {
  if (abre(endereco)) return;
  // No browser or handler: the user still gets the address to open himself.
  const QString texto = endereco.isLocalFile() ? endereco.toLocalFile() : endereco.toString();
  util::MsgInfo("Não foi possível abrir o endereço no navegador. Abra-o por conta própria:\n" + texto.toStdString(),
                396, 860);
}

TAcoesGrid::TAcoesGrid() {
  // Only a default: AbreUrl can be replaced, and its users here check that it is set before
  // calling it.
  AbreUrl = [](const QUrl& url) { AbreOuMostraEndereco(url, [](const QUrl& u) { return QDesktopServices::openUrl(u); }); };
}

// The key filter goes before the grid's children, which may still send it
// focus events while they go.
TAcoesGrid::~TAcoesGrid() { delete filtroTeclas_; }

// An unchecked cast: it holds because this class is used as a base of TJUVcxGrid. In this class's
// own constructor and destructor the grid part does not exist, so Grid() must not be called there.
TJUVcxGrid& TAcoesGrid::Grid() { return static_cast<TJUVcxGrid&>(*this); }
const TJUVcxGrid& TAcoesGrid::Grid() const { return static_cast<const TJUVcxGrid&>(*this); }

// The remembered pointer is only compared with the grid's present views, never followed, so one
// left from a view that is gone leads to view 0 instead.
TcxGridDBTableView* TAcoesGrid::ViewAtiva() const {
  for (int i = 0; i < Grid().ViewCount(); ++i)
    if (Grid().View(i) == viewAtiva_) return viewAtiva_;
  return Grid().View(0);
}

void TAcoesGrid::Set_NavegadorBotoes(TNavegadorBotoes valor) {
  Grid()._NavegadorBotoes = valor;
  AplicaBotoes();
}

// One comma anywhere makes the comma the separator; otherwise it is the semicolon. "ID,DATA" gives
// "", "ID" and "DATA", while "A;B,C" gives "", "A;B" and "C". The list starts with an empty item
// even when the text is empty.
void TAcoesGrid::Set_CamposIgnoradosAoDuplicar(const std::string& texto) {
  camposIgnorados_ = Trim(texto);
  listaIgnorados_ = {""};
  const char separador = camposIgnorados_.find(',') != std::string::npos ? ',' : ';';
  size_t inicio = 0;
  // `<=` lets a text ending in a separator yield a last empty item: for "A," the start reaches 2,
  // the text's length, once more before the loop ends.
  while (!camposIgnorados_.empty() && inicio <= camposIgnorados_.size()) {
    size_t fim = camposIgnorados_.find(separador, inicio);
    if (fim == std::string::npos) fim = camposIgnorados_.size();
    listaIgnorados_.push_back(camposIgnorados_.substr(inicio, fim - inicio));
    inicio = fim + 1;
  }
}

// Can be called again for the same view: the navigator and its connections are made only the first
// time, while keys, buttons and menu are brought up to date.
void TAcoesGrid::ConfiguraAcoes(TcxGridDBTableView& view) {
  TJUVcxGrid& grid = Grid();
  if (!NavegadorDaView(view)) {
    auto* navegador = new TNavegadorGrid(view, &grid);
    navegador->aoClicar = [this](TNavegadorGrid& n, int i, bool& aDone) { CliqueNavegador(n, i, aDone); };
    // Under the view's footer.
    if (auto* caixa = qobject_cast<QBoxLayout*>(grid.layout())) {
      // Without the footer in the layout the position is -1, which puts the navigator at the end.
      const int depois = caixa->indexOf(&view.Rodape());
      caixa->insertWidget(depois < 0 ? -1 : depois + 1, navegador);
    }
    QObject::connect(view.selectionModel(), &QItemSelectionModel::currentRowChanged, navegador,
                     [navegador] { navegador->AtualizaInfo(); });
    // Sorting, filtering and reloading can change the counter without the current row changing, so
    // the filter model's signals are followed as well. The navigator is the connections' context,
    // so they end with it.
    const auto conta = [navegador] { navegador->AtualizaInfo(); };
    QObject::connect(&view.Filtro(), &QAbstractItemModel::layoutChanged, navegador, conta);
    QObject::connect(&view.Filtro(), &QAbstractItemModel::rowsInserted, navegador, conta);
    QObject::connect(&view.Filtro(), &QAbstractItemModel::rowsRemoved, navegador, conta);
    QObject::connect(&view.Filtro(), &QAbstractItemModel::modelReset, navegador, conta);
    navegador->AtualizaInfo();
  }
  InstalaTeclas(view, view);
  AplicaBotoes();
  if (grid._CarregarMenuVisoesLayout) PreencheMenu(view, CriaMenuPopup(view));
}

// The views menu repeats the navigator's shown buttons (taken again at
// its next build).
void TAcoesGrid::PreencheMenu(TcxGridDBTableView& view, TMenuVisoes& menu) {
  menu.BotoesNavegador.clear();
  TNavegadorGrid* n = NavegadorDaView(view);
  for (int i = 0; n && i < n->ButtonCount(); ++i) {
    QToolButton* b = n->Botao(i);
    // isHidden tells whether the button itself was hidden. isVisible would also be false for every
    // button while the grid is not yet on screen, and the menu would come out empty.
    if (b->isHidden()) continue;
    // The entry calls Clica with the button's index, so a choice in the menu takes the same path
    // as a click on the bar.
    menu.BotoesNavegador.push_back({n->Hint(i), n->Imagem(i), b->isEnabled(), [n, i](bool&) { n->Clica(i); }});
  }
}

// The filter is created on first use and shared by all views. A widget that is not the view itself
// carries the view's address in a property, from which the filter learns where the key belongs; a
// widget with neither is ignored.
void TAcoesGrid::InstalaTeclas(QWidget& editor, TcxGridDBTableView& view) {
  if (!filtroTeclas_)
    filtroTeclas_ = new FiltroTeclas(&Grid(), [this](QObject* o, QEvent* e) {
      auto* v = dynamic_cast<TcxGridDBTableView*>(o);
      if (!v) v = static_cast<TcxGridDBTableView*>(o->property(kPropriedadeView).value<void*>());
      if (!v) return false;
      // Focus is only noted: the event still goes on to the widget.
      if (e->type() == QEvent::FocusIn) viewAtiva_ = v;
      if (e->type() != QEvent::KeyPress) return false;
      return TeclaNaView(*v, *static_cast<QKeyEvent*>(e));
    });
  if (&editor != &view) editor.setProperty(kPropriedadeView, QVariant::fromValue(static_cast<void*>(&view)));
  editor.installEventFilter(filtroTeclas_);
}

// Brings each view's navigator in line with the grid's button set. With nbDefinidoView the
// buttons, flags and triggers stay as the view has them, and only the new-item row, the extra
// buttons, the menu and the images are refreshed.
void TAcoesGrid::AplicaBotoes() {
  TJUVcxGrid& grid = Grid();
  const TNavegadorBotoes set = grid._NavegadorBotoes;
  for (int v = 0; v < grid.ViewCount(); ++v) {
    TcxGridDBTableView& view = *grid.View(v);
    TNavegadorGrid* n = NavegadorDaView(view);
    if (!n) continue;
    if (set != TNavegadorBotoes::nbDefinidoView) {
      const bool crud = set == TNavegadorBotoes::nbCRUD || set == TNavegadorBotoes::nbCRUDComLinhaInsercao;
      const bool nenhum = set == TNavegadorBotoes::nbNenhum;
      const bool edita = crud || set == TNavegadorBotoes::nbSomenteEdicao;
      for (int i : {nbiFirst, nbiPrior, nbiNext, nbiLast}) n->Botao(i)->setVisible(!nenhum);
      // Hidden in every set, though Appending below still follows the set: the flag governs new
      // records made by key as well, not just this button.
      for (int i : {nbiPriorPage, nbiNextPage, nbiAppend}) n->Botao(i)->setVisible(false);
      n->Botao(nbiInsert)->setVisible(crud);
      n->Botao(nbiInsert)->setEnabled(crud);
      n->Botao(nbiDelete)->setVisible(crud);
      for (int i : {nbiEdit, nbiPost, nbiCancel}) n->Botao(i)->setVisible(edita);
      for (int i = nbiRefresh; i <= nbiFilter; ++i) n->Botao(i)->setVisible(false);
      n->setVisible(!nenhum);
      n->NewItemRowVisible = set == TNavegadorBotoes::nbCRUDComLinhaInsercao;
      n->Appending = n->Inserting = n->Deleting = crud;
      n->Editing = edita;
      n->InfoPanel().setVisible(true);
      // Editing is granted in three places, the navigator's flag, the model and the view's
      // triggers, and they must agree: the flag alone would let the edit button work while the
      // cells stayed closed.
      view.Modelo().Editavel = edita;
      view.setEditTriggers(edita ? QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed |
                                       QAbstractItemView::AnyKeyPressed
                                 : QAbstractItemView::NoEditTriggers);
    }
    AtualizaLinhaNovoItem(view);
    // Before the menu is refilled, since the menu copies the buttons the bar shows at that moment.
    AdicionaBotoes(*n);
    if (TMenuVisoes* menu = MenuPopupDaView(view)) PreencheMenu(view, *menu);
    if (data::TDS* fonte = view.DataSource()) {
      // Typing may start an edit by itself only in the sets that allow editing.
      if (set != TNavegadorBotoes::nbDefinidoView)
        fonte->AutoEdit = set != TNavegadorBotoes::nbNavegacao && set != TNavegadorBotoes::nbNenhum;
      if (GlobaisUi().XListaImagens) n->SetImagens(GlobaisUi().XListaImagens);
    }
  }
}

// Works once per grid: the first view found with a navigator gets the extra buttons, and later
// calls return at once. The options are read at that moment, so one switched on afterwards adds no
// button.
void TAcoesGrid::AdicionaBotoes(TNavegadorGrid& navegador) {
  if (botoesAdicionados_) return;
  botoesAdicionados_ = true;
  const util::GlobaisFramework& g = util::Globais();
  const struct {
    bool ligado;
    const char* hint;
    int imagem;
  } botoes[] = {{_BotaoVisualizarGrupo, kHintPainelAgrupar, g.XImgPainelAgrupar},
                {_BotaoVisualizarPainelPesquisa, kHintPainelFiltro, g.XImgPainelFiltro},
                {_BotaoExpandirTelaCheia, kHintTelaCheia, g.XImgTelaCheia},
                {_BotaoExportar, kHintExportar, g.XImgExportar},
                {_BotaoImprimir, kHintImprimir, g.XImgImprimir},
                {_BotaoSelecionarTodos, kHintSelecionarTodos, g.XImgSelecionarTodos},
                {Grid()._FuncaoDuplicarRegistro, kHintDuplicar, g.XImgDuplicar},
                {_BotaoRecursosUteis, kHintTreinamento, g.XImgTreinamento}};
  for (const auto& b : botoes) {
    if (!b.ligado) continue;
    navegador.AdicionaBotao(b.hint, b.imagem);
    if (!navegador.Imagens()) navegador.SetImagens(GlobaisUi().XListaImagens);
    // Selecting all: several rows at once, each with its check.
    if (std::string_view(b.hint) == kHintSelecionarTodos)
      navegador.View().setSelectionMode(QAbstractItemView::MultiSelection);
  }
}

// Tells the buttons apart by hint, not by index: an added button's index depends on which options
// were on. The actions the grid knows are handled here, and other buttons go to the navigator's
// own OnButtonClick.
void TAcoesGrid::CliqueNavegador(TNavegadorGrid& navegador, int indice, bool& aDone) {
  TJUVcxGrid& grid = Grid();
  TcxGridDBTableView& view = navegador.View();
  const std::string hint = navegador.Hint(indice);
  if (hint == kHintApagar && view.selectionModel()->selectedRows().size() > 1 &&
      !grid._PermitirExclusaoMultiplasLinhas) {
    util::MsgInfo("Não é possível excluir mais de uma linha simultâneamente.", 396, 860);
    // Holds back the standard delete in Clica, which acts on the current record. The handlers
    // below are still called and see the click as done.
    aDone = true;
  }
  if (hint == kHintTelaCheia) {
    TelaCheia(navegador.Botao(indice));
  } else if (hint == kHintExportar) {
    if (aoExportGridData) aoExportGridData();
  } else if (hint == kHintSelecionarTodos) {
    view.selectAll();
  } else if (hint == kHintPainelAgrupar) {
    view.SetGroupByBox(!view.GroupByBox());
  } else if (hint == kHintPainelFiltro) {
    view.SetFindPanelModo(view.FindPanelModo() == TFindPanelModo::fpdmAlways ? TFindPanelModo::fpdmNever
                                                                             : TFindPanelModo::fpdmAlways);
  } else if (hint == kHintImprimir) {
    if (aoImprimirGrid) aoImprimirGrid();
  } else if (hint == kHintDuplicar) {
    // Painting stays off while the record is copied. An error has to turn it on again before it
    // travels on to Clica, which shows the message; otherwise the grid would stay frozen.
    grid.setUpdatesEnabled(false);
    try {
      DuplicarRegistro();
    } catch (...) {
      grid.setUpdatesEnabled(true);
      throw;
    }
    grid.setUpdatesEnabled(true);
  } else if (hint == kHintTreinamento) {
    if (AbreUrl) AbreUrl(QUrl(EnderecoTreinamento));
  } else if (navegador.OnButtonClick) {
    navegador.OnButtonClick(navegador, indice, aDone);
  }
  // Called after the action chosen above but before Clica decides on the standard one.
  if (DepoisCliqueNavegador) DepoisCliqueNavegador(navegador, indice, aDone);
}

// ---- duplication, new record ------------------------------------------------------

void TAcoesGrid::DuplicarRegistro() {
  // Works on the view last focused, so a caller acting for another view must set viewAtiva_ first.
  // Without a navigator that allows editing, inserting or appending, nothing happens and the
  // events are not called.
  TcxGridDBTableView* view = ViewAtiva();
  TNavegadorGrid* n = view ? NavegadorDaView(*view) : nullptr;
  DataSet* ds = DadosDaView(view);
  if (!n || !ds || !ds->Active() || !(n->Editing || n->Inserting || n->Appending)) return;
  if (OnAntesDuplicacao) OnAntesDuplicacao(Grid());
  // The cell's text goes into the record first and the record is posted next, so that the copy is
  // taken from what the user sees.
  GravaEdicaoPendente(*view);
  if (EmEdicao(*ds)) ds->Post();
  std::string ignorados;
  // Every name ends with ";", and the empty first item supplies the leading one: "", "ID" and
  // "DATA" become ";ID;DATA;", where each name stands between two separators.
  for (const std::string& c : listaIgnorados_) ignorados += c + ";";
  util::DuplicaRegistro(*ds, ignorados);
  if (OnDepoisDuplicacao) OnDepoisDuplicacao(Grid());
}

bool TAcoesGrid::ViewPodeInserir(const TcxGridDBTableView& view) const {
  const TNavegadorGrid* n = NavegadorDaView(view);
  return n && (n->Inserting || n->Appending);
}

void TAcoesGrid::BotaoInsert() {
  TcxGridDBTableView* view = ViewAtiva();
  DataSet* ds = DadosDaView(view);
  // A record still being edited stops this, so the key handlers post before they ask for a new
  // one. A dataset found implies a view, which makes `*view` valid here.
  if (!ds || !ds->Active() || !ViewPodeInserir(*view) || EmEdicao(*ds)) return;
  try {
    ds->Append();
  } catch (const std::exception& e) {
    // PostaBotaoInsert runs this from the event loop, with no caller of ours to catch the error,
    // so it ends in the log.
    Registra(std::string("novo registro: ") + e.what());
  }
}

void TAcoesGrid::PostaBotaoInsert() {
  // A zero timer waits until the current key event has been dealt with. The grid is its context,
  // so the call is dropped if the grid is destroyed first.
  QTimer::singleShot(0, &Grid(), [this] { BotaoInsert(); });
}

// ---- keys ----------------------------------------------------------------------

bool TAcoesGrid::TeclaNaView(TcxGridDBTableView& view, QKeyEvent& tecla) {
  // Handling a key can set off another one before this call returns; the inner one is left
  // unhandled. `sai` clears the mark on every return and on exceptions.
  if (emTecla_) return false;
  emTecla_ = true;
  struct Sai {
    bool& b;
    ~Sai() { b = false; }
  } sai{emTecla_};
  // The keypad bit is taken out so that the keypad's Enter counts as a plain one. The test for
  // keypad 5 below needs that bit and reads the key's own modifiers.
  const Qt::KeyboardModifiers mod = tecla.modifiers() & ~Qt::KeypadModifier;
  const bool ctrl = mod == Qt::ControlModifier;
  // Ctrl+Shift+E (or keypad 5) on view 0 exports.
  if (&view == Grid().View(0) && mod == (Qt::ControlModifier | Qt::ShiftModifier) &&
      (tecla.key() == Qt::Key_E || (tecla.key() == Qt::Key_5 && (tecla.modifiers() & Qt::KeypadModifier)))) {
    if (aoExportGridData) aoExportGridData();
    return true;
  }
  // The print button's hint offers Ctrl+Shift+P: it prints as the button does.
  if (&view == Grid().View(0) && mod == (Qt::ControlModifier | Qt::ShiftModifier) && tecla.key() == Qt::Key_P) {
    if (aoImprimirGrid) aoImprimirGrid();
    return true;
  }
  DataSet* ds = DadosDaView(&view);
  const QModelIndex atual = view.currentIndex();
  // True when the current cell's column belongs to a field of an open dataset; view columns are
  // mapped to the model's first.
  const bool colunaDB = ds && ds->Active() && view.Modelo().CampoDaColuna(view.ParaModelo(atual).column());
  try {
    if ((tecla.key() == Qt::Key_Return || tecla.key() == Qt::Key_Enter) && mod == Qt::NoModifier && ds &&
        ds->Active()) {
      // On the record being inserted, past the last editable column.
      const bool semRegistro = !atual.isValid() || ds->State() == DataSetState::dsInsert;
      bool editavelDepois = false;
      const QHeaderView* h = view.horizontalHeader();
      // Walks in visual order, as the user may have moved columns, and skips hidden ones. Without
      // a current cell the loop body never runs.
      for (int vis = h->visualIndex(atual.column()) + 1; atual.isValid() && vis < h->count(); ++vis) {
        const int c = h->logicalIndex(vis);
        if (!view.isColumnHidden(c) && (view.model()->index(atual.row(), c).flags() & Qt::ItemIsEditable))
          editavelDepois = true;
      }
      // Take an inserted record with Nome, Valor and a read-only Total. Enter on Nome finds Valor
      // still editable and just moves there. On Valor nothing editable follows, so the record is
      // posted and a new one is asked for. On an existing record this branch is not taken and
      // Enter moves right.
      if (semRegistro && !editavelDepois && (colunaDB || !atual.isValid())) {
        GravaEdicaoPendente(view);
        if (EmEdicao(*ds)) ds->Post();
        // A new record is asked for only if the dataset really came back to browsing.
        if (ds->State() == DataSetState::dsBrowse) PostaBotaoInsert();
        return true;
      }
      // Else Enter goes to the row's next shown cell (the last one stays).
      for (int vis = h->visualIndex(atual.column()) + 1; atual.isValid() && vis < h->count(); ++vis) {
        const int c = h->logicalIndex(vis);
        if (view.isColumnHidden(c)) continue;
        // Before the current cell changes, while the editor still has the focus by which it is
        // found.
        GravaEdicaoPendente(view);
        view.setCurrentIndex(view.model()->index(atual.row(), c));
        return true;
      }
    }
    if (ctrl && tecla.key() == Qt::Key_S && colunaDB) {
      // If Post throws, the handlers below take over and no new record is queued.
      if (EmEdicao(*ds)) ds->Post();
      PostaBotaoInsert();
      return true;
    }
    if (ctrl && tecla.key() == Qt::Key_D && colunaDB && Grid()._FuncaoDuplicarRegistro) {
      // DuplicarRegistro works on the active view, so the view that got the key is made the active
      // one.
      viewAtiva_ = &view;
      Grid().setUpdatesEnabled(false);
      DuplicarRegistro();
      Grid().setUpdatesEnabled(true);
      return true;
    }
  } catch (const DataSetAbort&) {
    Grid().setUpdatesEnabled(true);  // a step that told the user why
    return true;
  } catch (const std::exception& e) {
    Grid().setUpdatesEnabled(true);
    util::MsgErro(e.what(), "Erro!", 396, 860);
    // Counts as handled even though it failed, so the view does not act on the same key as well.
    return true;
  }
  return false;
}

// ---- full screen -------------------------------------------------------------------

void TAcoesGrid::TelaCheia(QToolButton* botao) {
  // Moves the grid itself into a temporary window and puts it back afterwards. Its place in the
  // layout, stretch, geometry and visibility are therefore read first, while it still sits there.
  TJUVcxGrid& grid = Grid();
  QWidget* pai = grid.parentWidget();
  QLayout* layoutPai = pai ? pai->layout() : nullptr;
  const int posicao = layoutPai ? layoutPai->indexOf(&grid) : -1;
  int linha = 0, coluna = 0, linhas = 1, colunas = 1, esticar = 0;
  if (auto* g = qobject_cast<QGridLayout*>(layoutPai); g && posicao >= 0)
    g->getItemPosition(posicao, &linha, &coluna, &linhas, &colunas);
  if (auto* b = qobject_cast<QBoxLayout*>(layoutPai); b && posicao >= 0) esticar = b->stretch(posicao);
  const QRect geometria = grid.geometry();
  // Asked relative to the parent, so a grid on a page not shown at the moment still counts as
  // visible.
  const bool visivel = grid.isVisibleTo(pai);

  QDialog form(grid.window());
  form.setObjectName(QStringLiteral("FMTelaCheia"));
  form.setWindowTitle(QApplication::applicationName());
  const QScreen* tela = grid.screen() ? grid.screen() : QApplication::primaryScreen();
  const QSize monitor = tela ? tela->size() : QSize(1024, 768);
  // A third of the screen each way, 640 by 360 on one of 1920 by 1080. The window opens maximized,
  // so this is the size it can be brought down to.
  form.setMinimumSize(qRound(monitor.width() / 3.0), qRound(monitor.height() / 3.0));
  form.resize(form.minimumWidth(), qRound(monitor.height() / 3.0));
  form.move(0, 0);
  auto* layout = new QVBoxLayout(&form);
  layout->setContentsMargins(0, 0, 0, 0);
  // The button travels with the grid into the window; disabled, it cannot start a second full
  // screen from there.
  if (botao) botao->setEnabled(false);

  // Given back however the form ends.
  struct Devolve {
    TJUVcxGrid& grid;
    QWidget* pai;
    QLayout* layoutPai;
    int posicao, linha, coluna, linhas, colunas, esticar;
    QRect geometria;
    bool visivel;
    QToolButton* botao;
    // Declared after `form`, this is destroyed before it, so the grid is back with its old parent
    // when the window deletes its children. In the other order the grid would be deleted with the
    // window. A grid that was in no layout comes with a null layoutPai and gets its old geometry
    // back.
    ~Devolve() {
      grid.setParent(pai);
      if (auto* b = qobject_cast<QBoxLayout*>(layoutPai))
        b->insertWidget(posicao, &grid, esticar);
      else if (auto* g = qobject_cast<QGridLayout*>(layoutPai))
        g->addWidget(&grid, linha, coluna, linhas, colunas);
      else if (layoutPai)
        layoutPai->addWidget(&grid);
      else
        grid.setGeometry(geometria);
      // Needed because setParent hides a widget.
      grid.setVisible(visivel);
      if (botao) botao->setEnabled(true);
    }
  } devolve{
      grid,    pai,  posicao >= 0 ? layoutPai : nullptr, posicao, linha, coluna, linhas, colunas, esticar, geometria,
      visivel, botao};
  if (layoutPai && posicao >= 0) layoutPai->removeWidget(&grid);
  layout->addWidget(&grid);
  grid.show();
  form.setWindowState(Qt::WindowMaximized);
  // The grid goes back as soon as this function ends, so a handler used instead of exec must not
  // return while the window is still needed.
  if (aoMostrarTelaCheia)
    aoMostrarTelaCheia(form);
  else
    form.exec();
}

// ---- column import ---------------------------------------------------------------------

std::string TAcoesGrid::_ImportarGrid(TTBGrid& antigo, const QString& pastaDocumentos) {
  // Binds view 0 to the older grid's source, takes over visibility and widths for the fields both
  // know, and writes their titles as update statements to a text file. The script is only written
  // and opened for the user, not run. Returns the file's path, or an empty string when there is
  // nothing to import or the file cannot be written.
  TJUVcxGrid& grid = Grid();
  TcxGridDBTableView* view = grid.View(0);
  data::TDS* fonte = antigo.DataSource();
  if (!view || !fonte || !fonte->DataSet) {
    Registra("importar grade: sem visão ou sem fonte de dados");
    return {};
  }
  view->SetDataSource(fonte);
  DataSet& ds = *fonte->DataSet;
  const auto* tb = dynamic_cast<const data::TTB*>(&ds);
  const std::string tabela = tb ? tb->TabelaSemDB() : ds.Name();
  // Makes a quoted SQL text, doubling the quotes inside: D'Oeste becomes 'D''Oeste'.
  const auto literal = [](const std::string& s) {
    std::string r = "'";
    for (char c : s) r += c == '\'' ? std::string("''") : std::string(1, c);
    return r + "'";
  };
  std::string script = "--rodar update no alias do JUV 5 para mudar display conforme grid importado\n";
  for (const std::string& item : antigo.Selected()) {
    // An entry is field, width and title parted by tabs: "visao\t58\tVisão" gives the field
    // "visao" and, past the second tab, the title "Visão". Without a second tab the title stays
    // empty and the field's display label is used.
    const std::string campo = Trim(item.substr(0, item.find('\t')));
    const Field* f = ds.FindField(campo);
    const int coluna = view->Coluna(campo);
    // A field missing on either side is logged and left out; the others are still imported.
    if (!f || coluna < 0) {
      Registra("importar grade: campo " + campo + " não encontrado");
      continue;
    }
    view->setColumnHidden(coluna, false);
    const int colunaAntiga = antigo.Modelo().ColunaDoCampo(campo);
    if (colunaAntiga >= 0) view->setColumnWidth(coluna, antigo.columnWidth(colunaAntiga));
    // The column's title as the older grid holds it ("~" breaks its lines).
    std::string rotulo;
    if (const size_t t1 = item.find('\t'); t1 != std::string::npos)
      if (const size_t t2 = item.find('\t', t1 + 1); t2 != std::string::npos) rotulo = item.substr(t2 + 1);
    if (rotulo.empty()) rotulo = f->DisplayLabel();
    std::erase(rotulo, '~');
    script += "update SATRIB set DISCRIMINACAO = " + literal(rotulo) + " where ARQUIVO = " + literal(tabela) +
              " and NOME = " + literal(campo) + ";\n";
  }
  const QString pasta =
      pastaDocumentos.isEmpty() ? QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation) : pastaDocumentos;
  // The older grid's object name is part of the file name: a grid called gridVisoes writes
  // updategridVisoes.txt. A later import under the same name replaces the file.
  const QString caminho = QDir(pasta).filePath(QStringLiteral("update") + antigo.objectName() + ".txt");
  QFile::remove(caminho);
  QFile arquivo(caminho);
  if (!arquivo.open(QIODevice::WriteOnly | QIODevice::Text) || arquivo.write(QByteArray::fromStdString(script)) < 0) {
    util::MsgErro("Não foi possível gravar " + caminho.toStdString(), "Erro!", 396, 860);
    return {};
  }
  // Closed before it is opened for the user, so the other program finds the whole text on disk.
  arquivo.close();
  if (AbreUrl) AbreUrl(QUrl::fromLocalFile(caminho));
  return caminho.toStdString();
}

}  // namespace vyn::ui
