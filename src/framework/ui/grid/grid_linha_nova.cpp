/*
 * Shows a one-row strip above a grid view in which a new record is typed straight into the view's
 * dataset. The strip's model shows the dataset's fields only while it is inserting, and its
 * delegate borrows the editors of the view's own delegate. The first real change in an editor
 * starts the insertion with Append; Enter past the last cell, Ctrl+S or leaving the strip with
 * typed content posts it, and Esc cancels it. As a dataset observer the strip repaints on changes,
 * hands over open editor text before a post and forgets a dataset that goes away. Header and
 * scroll bar signals keep its columns lined up with the view's.
 */
#include "framework/ui/grid/grid_linha_nova.h"

#include <QApplication>
#include <QBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QPainter>
#include <QScrollBar>
#include <QTimer>

#include <algorithm>
#include <exception>
#include <optional>

#include "core/regional.h"
#include "framework/ui/grid/grid_acoes.h"
#include "framework/ui/grid/grid_editores.h"
#include "framework/ui/grid/juv_cxgrid.h"
#include "framework/util/notifier.h"

namespace vyn::ui {

namespace {

// What an editor showed when it opened: typing is told by a change.
constexpr const char* kValorInicial = "vynValorInicial";

// No value and a null value give the same invalid QVariant, so an editor that opened empty and
// stayed empty counts as unchanged.
QVariant Marca(const std::optional<Value>& valor) {
  return valor && !valor->IsNull() ? QVariant(QString::fromStdString(valor->AsString())) : QVariant();
}

bool EhEnter(const QKeyEvent& tecla) {
  // The keypad's Enter carries KeypadModifier, so that one is masked out; with Shift, Ctrl or Alt
  // the key is not taken as Enter.
  return (tecla.key() == Qt::Key_Return || tecla.key() == Qt::Key_Enter) &&
         (tecla.modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
}

bool CtrlS(const QKeyEvent& tecla) {
  return tecla.key() == Qt::Key_S && (tecla.modifiers() & ~Qt::KeypadModifier) == Qt::ControlModifier;
}

// As the grid shows a refused change; an abort was told already.
template <class F>
bool Tenta(F&& f) {
  // False covers both an abort and an error already shown, so callers need not tell the user
  // again. Append, Post and Cancel go through here, which keeps their exceptions out of Qt's event
  // handlers.
  try {
    f();
    return true;
  } catch (const DataSetAbort&) {
  } catch (const std::exception& e) {
    util::MsgErro(e.what(), "Erro!", 396, 860);
  }
  return false;
}

}  // namespace

// ---- model --------------------------------------------------------------------------

TModeloLinhaNova::TModeloLinhaNova(TLinhaNovoItem& linha) : linha_(linha) {}

int TModeloLinhaNova::rowCount(const QModelIndex& pai) const { return pai.isValid() ? 0 : 1; }

int TModeloLinhaNova::columnCount(const QModelIndex& pai) const {
  // Columns carry the same numbers as in the view's model, which is why a column index can be
  // passed to the view's delegate and to CampoDaColuna unchanged.
  return pai.isValid() ? 0 : linha_.View().Modelo().columnCount();
}

QVariant TModeloLinhaNova::data(const QModelIndex& indice, int papel) const {
  // Outside an insertion the fields belong to the dataset's current record, which must not appear
  // in the strip.
  if (!indice.isValid() || (papel != Qt::DisplayRole && papel != Qt::EditRole) || !linha_.Inserindo()) return {};
  const Field* f = linha_.View().Modelo().CampoDaColuna(indice.column());
  if (!f) return {};
  // The view's delegate gives the text, so a value reads here as it does in the grid; without that
  // delegate the field's plain text is used.
  if (const TDelegateEditores* d = linha_.Editores()) return d->Texto(f->Name(), f->AsValue(), f->DataType());
  return f->IsNull() ? QString() : QString::fromStdString(f->AsString());
}

QVariant TModeloLinhaNova::headerData(int secao, Qt::Orientation orientacao, int papel) const {
  if (orientacao == Qt::Vertical && papel == Qt::DisplayRole) return QStringLiteral("*");
  return QAbstractTableModel::headerData(secao, orientacao, papel);
}

Qt::ItemFlags TModeloLinhaNova::flags(const QModelIndex& indice) const {
  Qt::ItemFlags f = QAbstractTableModel::flags(indice);
  // Asked afresh each time, so cells stop being editable as soon as inclusion is no longer
  // allowed.
  if (indice.isValid() && linha_.PodeIncluir() && linha_.Editavel(indice.column())) f |= Qt::ItemIsEditable;
  return f;
}

void TModeloLinhaNova::Recarrega() {
  // Nothing is stored here: the reset makes the strip's header count the columns again after the
  // view's model has changed.
  beginResetModel();
  endResetModel();
}

// ---- delegate ----------------------------------------------------------------------------

TDelegateLinhaNova::TDelegateLinhaNova(TLinhaNovoItem& linha) : QStyledItemDelegate(&linha), linha_(linha) {}

QWidget* TDelegateLinhaNova::createEditor(QWidget* pai, const QStyleOptionViewItem&, const QModelIndex& indice) const {
  TDelegateEditores* d = linha_.Editores();
  // The same tests as in flags, plus the need for the view's editor delegate: without it no editor
  // opens.
  if (!d || !linha_.PodeIncluir() || !linha_.Editavel(indice.column())) return nullptr;
  return d->CriaEditor(pai, indice.column());
}

void TDelegateLinhaNova::setEditorData(QWidget* editor, const QModelIndex& indice) const {
  const TDelegateEditores* d = linha_.Editores();
  const Field* f = linha_.View().Modelo().CampoDaColuna(indice.column());
  if (!d || !f) return;
  // Before the insertion the editor opens empty instead of with the current record's value.
  d->MostraNoEditor(editor, *f, linha_.Inserindo() ? f->AsValue() : Value());
  // Read back from the editor and not taken from the field, so that setModelData compares two
  // values obtained in the same way.
  editor->setProperty(kValorInicial, Marca(d->ValorDoEditor(editor, *f)));
}

void TDelegateLinhaNova::setModelData(QWidget* editor, QAbstractItemModel*, const QModelIndex& indice) const {
  const TDelegateEditores* d = linha_.Editores();
  Field* const f = linha_.View().Modelo().CampoDaColuna(indice.column());
  if (!d || !f) return;
  if (!linha_.Inserindo()) {
    const std::optional<Value> valor = d->ValorDoEditor(editor, *f);
    // Opening an editor and leaving it unchanged, or with a text that gives no value, must not
    // create a record.
    if (!valor || Marca(valor) == editor->property(kValorInicial)) return;  // nothing typed
    // The insertion starts before the field is written; otherwise the text would go into the
    // current record. A refused Append leaves the field untouched.
    if (!linha_.ComecaInclusao()) return;
  }
  // Taken after the Append, so values the new record starts with do not count as typed.
  const Value antes = f->AsValue();
  d->GravaDoEditor(editor, *f, *linha_.Dados());
  // The state is asked again because writing the field can run code that ends the insertion.
  // Writing the same value back does not mark the row as typed.
  if (linha_.Inserindo() && !(f->AsValue() == antes)) linha_.MarcaDigitado();
  linha_.viewport()->update();
}

bool TDelegateLinhaNova::eventFilter(QObject* objeto, QEvent* evento) {
  auto* editor = qobject_cast<QWidget*>(objeto);
  const TDelegateEditores* d = linha_.Editores();
  if (editor && evento->type() == QEvent::FocusOut && d && d->Avisando()) return true;  // the box, not a move
  if (editor && evento->type() == QEvent::KeyPress) {
    const auto& tecla = *static_cast<QKeyEvent*>(evento);
    // A key that would leave the cell is swallowed while the editor's text is refused, so the
    // editor stays open on it.
    if (d && SaiDaCelula(tecla) && d->RecusaTexto(editor)) return true;
    if (tecla.key() == Qt::Key_Escape) {
      // Closed without a commit and before Cancela, so the discarded text never reaches the field.
      emit closeEditor(editor, QAbstractItemDelegate::RevertModelCache);
      linha_.Cancela();
      return true;
    }
    if (EhEnter(tecla) || CtrlS(tecla)) {
      // The commit comes first: it runs setModelData, which may start the insertion that Grava or
      // Enter then posts. NoHint keeps the view from moving the current cell, as Enter does that
      // itself.
      emit commitData(editor);
      emit closeEditor(editor, QAbstractItemDelegate::NoHint);
      if (CtrlS(tecla))
        linha_.Grava();
      else
        linha_.Enter();
      return true;
    }
  }
  return QStyledItemDelegate::eventFilter(objeto, evento);
}

// ---- the strip ---------------------------------------------------------------------------

TLinhaNovoItem::TLinhaNovoItem(TJUVcxGrid& grid, TcxGridDBTableView& view)
    : QTableView(&grid),
      view_(view),
      modelo_(*this),
      viewViva_(&view),
      indicador_(view.verticalHeader()),
      barraVertical_(view.verticalScrollBar()) {
  // LinhaNovoItemDaView finds the strip by this name, so both must build it alike.
  setObjectName(view.objectName() + QStringLiteral("NewItemRow"));
  setModel(&modelo_);
  setItemDelegate(new TDelegateLinhaNova(*this));
  // Hidden, but its sections still hold the widths, order and visibility copied from the view.
  horizontalHeader()->hide();
  verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  // The bar is never shown yet still scrolls the strip, its value tied to the view's by the
  // connections below.
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setHorizontalScrollMode(view.horizontalScrollMode());
  setSelectionMode(QAbstractItemView::SingleSelection);
  setSelectionBehavior(QAbstractItemView::SelectItems);
  setTabKeyNavigation(true);
  setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::SelectedClicked |
                  QAbstractItemView::EditKeyPressed | QAbstractItemView::AnyKeyPressed);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  // Exactly one row plus the frame above and below: a 24 pixel row with a 1 pixel frame gives 26.
  setFixedHeight(verticalHeader()->defaultSectionSize() + 2 * frameWidth());
  // Right above the view, under its find panel.
  if (auto* caixa = qobject_cast<QBoxLayout*>(grid.layout())) {
    const int posicao = caixa->indexOf(&view);
    // Inserting at the view's own position pushes the view one place down.
    caixa->insertWidget(posicao, this);
  }
  QHeaderView* h = view.horizontalHeader();
  const auto sincroniza = [this] { SincronizaColunas(); };
  // Kept so that the destructor can cut them before the strip's members go.
  conexoes_ = {
      connect(h, &QHeaderView::sectionMoved, this, sincroniza),
      connect(h, &QHeaderView::sectionResized, this, sincroniza),
      connect(h, &QHeaderView::sectionCountChanged, this, sincroniza),
      connect(h, &QHeaderView::geometriesChanged, this, sincroniza),
      connect(view.model(), &QAbstractItemModel::modelReset, this,
              [this] {
                // The strip's columns are counted again first, so that the sync at the end finds a
                // section for each of the view's columns; the dataset is checked in between
                // because a reset may bring another one.
                modelo_.Recarrega();
                Acompanha(view_.Modelo().Dados());
                SincronizaColunas();
              }),
      connect(view.horizontalScrollBar(), &QScrollBar::valueChanged, this,
              [this](int v) { horizontalScrollBar()->setValue(v); }),
      connect(horizontalScrollBar(), &QScrollBar::valueChanged, this,
              [this](int v) {
                // The two bars set each other, which ends at once because setValue with an
                // unchanged value emits nothing.
                if (viewViva_) view_.horizontalScrollBar()->setValue(v);
              }),
      connect(qApp, &QApplication::focusChanged, this,
              [this](QWidget* antes, QWidget* agora) {
                // Focus usually sits in a child, the open editor, so the parents are climbed to
                // tell whether it is inside.
                const auto dentro = [this](const QWidget* w) {
                  for (; w; w = w->parentWidget())
                    if (w == this) return true;
                  return false;
                };
                // Another window (a message box) is no leaving; the editor's
                // commit runs first.
                if (dentro(antes) && agora && !dentro(agora) && agora->window() == window())
                  QTimer::singleShot(0, this, [this] { SaiuDaLinha(); });
              }),
  };
  // The indicator column and the view's scroll bar keep the cells over the view's.
  indicador_->installEventFilter(this);
  barraVertical_->installEventFilter(this);
  Acompanha(view.Modelo().Dados());
  SincronizaColunas();
}

// While the strip goes, nothing of the view (which may be gone) reaches it.
TLinhaNovoItem::~TLinhaNovoItem() {
  for (const QMetaObject::Connection& c : conexoes_) disconnect(c);
  // The header and the scroll bar may have gone with the view, hence the tests.
  if (indicador_) indicador_->removeEventFilter(this);
  if (barraVertical_) barraVertical_->removeEventFilter(this);
  // DataSetGone clears the pointer, so one still set can be told to stop calling this object.
  if (dados_) dados_->RemoveObserver(this);
}

// Null when the view has some other delegate; callers test for it.
TDelegateEditores* TLinhaNovoItem::Editores() const { return dynamic_cast<TDelegateEditores*>(view_.itemDelegate()); }

// Looks at the dataset's state alone, so an insertion begun outside the strip counts too and is
// shown in it.
bool TLinhaNovoItem::Inserindo() const { return dados_ && dados_->State() == DataSetState::dsInsert; }

bool TLinhaNovoItem::PodeIncluir() const {
  const TNavegadorGrid* n = NavegadorDaView(view_);
  return n && n->Appending && dados_ && dados_->Active() && !view_.Modelo().Oculto();
}

bool TLinhaNovoItem::Editavel(int coluna) const {
  const Field* f = view_.Modelo().CampoDaColuna(coluna);
  if (!f) return false;
  const TDelegateEditores* d = Editores();
  const TPropriedadesEditor* p = d ? d->DoCampo(f->Name()) : nullptr;
  // Image columns are never typed into here, whatever their ReadOnly says.
  if (p && (p->ReadOnly || p->classe == "TcxImageProperties")) return false;
  // The set is searched by upper-case name, so names must be put into it in upper case.
  return !d || !d->SemFoco.count(UpperCase(f->Name()));
}

bool TLinhaNovoItem::ComecaInclusao() {
  if (!PodeIncluir()) return false;
  // An insertion already under way is used as it is; a second Append would leave the record being
  // typed.
  if (Inserindo()) return true;
  DataSet& ds = *dados_;
  // The state is checked after the Append as well, since code run by it may have ended the
  // insertion.
  return Tenta([&ds] { ds.Append(); }) && Inserindo();
}

bool TLinhaNovoItem::Grava() {
  // With nothing to post the answer is true. A call made while a Post is running finds the record
  // still inserting and gets false, without a second Post.
  if (!Inserindo() || gravando_) return !Inserindo();
  gravando_ = true;
  DataSet& ds = *dados_;
  const bool ok = Tenta([&ds] { ds.Post(); });
  gravando_ = false;
  viewport()->update();
  // Success means the dataset has really left the insertion, not merely that Post threw nothing.
  return ok && !Inserindo();
}

void TLinhaNovoItem::Cancela() {
  // Protects other states: an edit of an existing record in the grid is not cancelled from here.
  if (!Inserindo()) return;
  DataSet& ds = *dados_;
  Tenta([&ds] { ds.Cancel(); });
  viewport()->update();
}

int TLinhaNovoItem::PrimeiraEditavel() const {
  const QHeaderView* h = horizontalHeader();
  // Goes by the order on screen, not the model's, as the user may have moved columns. With no
  // editable column the answer is 0.
  for (int vis = 0; vis < h->count(); ++vis)
    if (const int c = h->logicalIndex(vis); !isColumnHidden(c) && Editavel(c)) return c;
  return 0;
}

void TLinhaNovoItem::Enter() {
  const QHeaderView* h = horizontalHeader();
  // Without a current cell this is -1, so the search starts at the first column. With positions 0,
  // 1 and 2 and 1 hidden, Enter goes from 0 to 2, and from 2 it posts.
  const int atual = currentIndex().isValid() ? h->visualIndex(currentIndex().column()) : -1;
  for (int vis = atual + 1; vis < h->count(); ++vis)
    if (const int c = h->logicalIndex(vis); !isColumnHidden(c) && Editavel(c)) {
      setCurrentIndex(modelo_.index(0, c));
      return;
    }
  // Past the last editable cell: posted, and the strip waits for the next.
  if (Inserindo() && Grava()) setCurrentIndex(modelo_.index(0, PrimeiraEditavel()));
}

bool TLinhaNovoItem::TemFoco() const {
  for (const QWidget* w = QApplication::focusWidget(); w; w = w->parentWidget())
    if (w == this) return true;
  return false;
}

void TLinhaNovoItem::FocaPrimeiraEditavel() {
  setFocus(Qt::OtherFocusReason);
  setCurrentIndex(modelo_.index(0, PrimeiraEditavel()));
}

// Left with what the user typed: posted; left untouched (a Tab through it,
// a click elsewhere): no record the user did not make.
void TLinhaNovoItem::SaiuDaLinha() {
  // Runs from a timer after the focus moved, so by now the focus may be back or the record already
  // posted or cancelled.
  if (TemFoco() || !Inserindo()) return;
  if (digitado_)
    Grava();
  else
    Cancela();
}

void TLinhaNovoItem::SincronizaColunas() {
  // A change made below can lead back here; the flag stops that nested run from working on
  // half-copied columns.
  if (sincronizando_) return;
  sincronizando_ = true;
  const QHeaderView* origem = view_.horizontalHeader();
  QHeaderView* h = horizontalHeader();
  // During a reset the two headers may briefly differ in count; only the columns both have are
  // touched.
  const int n = std::min(origem->count(), h->count());
  for (int c = 0; c < n; ++c) {
    // A column being hidden is first shrunk to nothing, then marked.
    const bool oculta = origem->isSectionHidden(c) || origem->sectionSize(c) == 0;
    if (isColumnHidden(c) != oculta) setColumnHidden(c, oculta);
    if (!oculta && columnWidth(c) != origem->sectionSize(c)) setColumnWidth(c, origem->sectionSize(c));
  }
  // Works from left to right: each move brings a section from further right, so places already
  // settled stay put. With the view at 2, 0, 1 and the strip at 0, 1, 2, one move of 2 to the
  // front settles all three.
  for (int vis = 0; vis < n; ++vis) {
    const int c = origem->logicalIndex(vis);
    if (c >= 0 && c < n && h->visualIndex(c) != vis) h->moveSection(h->visualIndex(c), vis);
  }
  const QHeaderView* indicador = view_.verticalHeader();
  verticalHeader()->setVisible(!indicador->isHidden());
  // The same indicator width puts the first cell of both at the same left edge.
  verticalHeader()->setFixedWidth(indicador->width());
  const QScrollBar* barra = view_.verticalScrollBar();
  // The strip has no visible bar, so a margin as wide as the view's takes its place and both show
  // the same width of columns.
  setViewportMargins(0, 0, barra->isVisibleTo(&view_) ? barra->width() : 0, 0);
  horizontalScrollBar()->setValue(view_.horizontalScrollBar()->value());
  sincronizando_ = false;
}

bool TLinhaNovoItem::eventFilter(QObject* objeto, QEvent* evento) {
  if ((objeto == indicador_ || objeto == barraVertical_) &&
      (evento->type() == QEvent::Resize || evento->type() == QEvent::Show || evento->type() == QEvent::Hide))
    SincronizaColunas();
  return QTableView::eventFilter(objeto, evento);
}

// Gets the keys while no editor is open; with one open, the delegate's eventFilter sees them
// first. Enter, Esc and Ctrl+S stop here and do not reach the table's own handling.
void TLinhaNovoItem::keyPressEvent(QKeyEvent* evento) {
  if (EhEnter(*evento)) return Enter();
  if (evento->key() == Qt::Key_Escape) return Cancela();
  if (CtrlS(*evento)) {
    Grava();
    return;
  }
  QTableView::keyPressEvent(evento);
}

void TLinhaNovoItem::paintEvent(QPaintEvent* evento) {
  // An editor can be open before any insertion, and then the cells are drawn normally around it
  // instead of the hint.
  if (Inserindo() || state() == QAbstractItemView::EditingState) return QTableView::paintEvent(evento);
  // The hint spans the row: no column lines across its text.
  QPainter p(viewport());
  p.fillRect(viewport()->rect(), palette().color(QPalette::Base));
  p.setPen(palette().color(QPalette::PlaceholderText));
  p.drawText(viewport()->rect().adjusted(4, 0, -4, 0), Qt::AlignLeft | Qt::AlignVCenter,
             QString::fromUtf8(kDicaLinhaNova));
}

void TLinhaNovoItem::DataChanged(DataSet&, Field*) { viewport()->update(); }

void TLinhaNovoItem::StateChanged(DataSet&) {
  // Clears the mark however the insertion ended, by post or cancel, from here or elsewhere, so the
  // next one starts as untouched.
  if (!Inserindo()) digitado_ = false;
  viewport()->update();
}

// A post asks the controls for what they hold: an open editor's text too
// (one its field does not take stops it, told).
void TLinhaNovoItem::UpdateRecord(DataSet&) {
  // The exception stops the Post; when Grava made the call, Tenta takes it without a box and the
  // record stays in insertion.
  if (state() == QAbstractItemView::EditingState && !GravaEditorDaLista(*this)) throw DataSetAbort();
}

void TLinhaNovoItem::DataSetGone(DataSet&) {
  // Only forgotten, not unregistered, as the dataset itself is going. With the pointer null,
  // Inserindo and PodeIncluir answer false.
  dados_ = nullptr;
  viewport()->update();
}

void TLinhaNovoItem::Acompanha(DataSet* dados) {
  // Called on each model reset, mostly with the same dataset; returning here avoids registering
  // twice.
  if (dados == dados_) return;
  if (dados_) dados_->RemoveObserver(this);
  dados_ = dados;
  if (dados_) dados_->AddObserver(this);
}

// ---- per view ------------------------------------------------------------------------------

TLinhaNovoItem* LinhaNovoItemDaView(const TcxGridDBTableView& view) {
  // The strip is a direct child of the grid, the view's parent; a view without a parent has none.
  // Renaming the view after its strip is made would break this search.
  QWidget* grid = view.parentWidget();
  return grid ? grid->findChild<TLinhaNovoItem*>(view.objectName() + QStringLiteral("NewItemRow"),
                                                 Qt::FindDirectChildrenOnly)
              : nullptr;
}

void AtualizaLinhaNovoItem(TcxGridDBTableView& view) {
  const bool visivel = LinhaNovoItemVisivel(view);
  TLinhaNovoItem* linha = LinhaNovoItemDaView(view);
  // The strip is made the first time it has to be seen; later it is hidden and shown again, not
  // destroyed.
  if (!linha && !visivel) return;
  if (!linha) {
    auto* grid = dynamic_cast<TJUVcxGrid*>(view.parentWidget());
    if (!grid) return;
    linha = new TLinhaNovoItem(*grid, view);
  }
  linha->setVisible(visivel);
}

bool LinhaNovoItemVisivel(const TcxGridDBTableView& view) {
  const TNavegadorGrid* n = NavegadorDaView(view);
  // A view without a navigator counts as not showing the strip.
  return n && n->NewItemRowVisible;
}

void SetLinhaNovoItemVisivel(TcxGridDBTableView& view, bool visivel) {
  // The choice is kept in the navigator, so without one the call stores nothing and the strip does
  // not appear.
  if (TNavegadorGrid* n = NavegadorDaView(view)) n->NewItemRowVisible = visivel;
  AtualizaLinhaNovoItem(view);
}

}  // namespace vyn::ui
