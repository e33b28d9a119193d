/*
 * Implements the grid: a container of table views, each showing a dataset through a chain of
 * source model, text filter and grouping. Rows travel up that chain for display, and ParaModelo
 * and DaView translate indexes between its ends. The current row and the dataset's record follow
 * each other, with movendo_ keeping one move from answering the other. A view's look is turned
 * into marked JSON by ArmazenaLayout and put back by Aplica, which also restores the columns after
 * a model reset. The container sets the views up in Loaded, keeps named layouts under the key from
 * ChaveVisao, and deals with the last layout in BeforeDestruction.
 */
#include "framework/ui/grid/juv_cxgrid.h"
#include "framework/ui/grid/grid_caixa_grupos.h"
#include "framework/ui/grid/grid_linha_nova.h"
#include "framework/ui/grid/grid_menu_cabecalho.h"
#include "framework/ui/grid/grid_menu_visoes.h"

#include <QHeaderView>
#include <QJsonArray>
#include <QJsonDocument>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStyleOptionHeader>
#include <QTimer>

#include <algorithm>
#include <exception>
#include <stdexcept>
#include <type_traits>
#include <utility>
#include <variant>

#include "core/regional.h"
#include "core/register_log.h"
#include "framework/data/facade/juv_connection.h"
#include "framework/data/tb/tb.h"
#include "framework/data/facade/tini_visoes.h"
#include "framework/ui/controls/controles_comum.h"
#include "framework/ui/controls/rotinas_controles.h"
#include "framework/util/globais.h"
#include "framework/util/notifier.h"
#include "framework/util/processos_arquivos.h"

namespace vyn::ui {
namespace {

constexpr const char* kFormPesquisaAvancada = "FMPesqPadraoAvancada";
constexpr const char* kChaveSemTabela = "{D9904051-0243-4668-A19F-BB6FAE146EDC}";
constexpr qsizetype kTamanhoChave = 215;

void Registra(const std::string& texto) { RegisterLog::Log("Grade: " + texto, LogColor::clRed); }

// The other operations need the default connection.
data::TJUVConnection& ConexaoPadrao() {
  data::TJUVConnection* conexao = data::XConexaoPadrao();
  // Saving, deleting and default handling throw without a connection; VisaoViewListar and
  // VisaoViewCarregar check for themselves and return instead.
  if (!conexao) throw std::runtime_error("sem conexão padrão");
  return *conexao;
}

// The suffix of company and user (the user alone with per-user settings).
std::string Sufixo() {
  const util::GlobaisFramework& g = util::Globais();
  // For company 3 and user 7 this gives "_7" with per-user settings and "_3;7" without them.
  if (g.XPreferenciasPorUsuario) return "_" + std::to_string(g.XCodUsuario);
  return "_" + std::to_string(g.XCodEmpresa) + ";" + std::to_string(g.XCodUsuario);
}

// At most 215 characters: a longer text becomes its MD5.
std::string Limita(const std::string& texto) {
  const QString t = QString::fromStdString(texto);
  // The length is counted in QString's UTF-16 units, not in bytes. A text of 215 is kept as it is;
  // one of 216 is replaced whole by its hash, so such a key no longer shows its form or user.
  if (t.size() > kTamanhoChave) return util::md5Texto(texto);
  return texto;
}

}  // namespace

// The band header: painted from the column header's sections, so it
// follows scrolling, resizing and moving columns.
class TCabecalhoBandas final : public QWidget {
 public:
  // Stays hidden until SetBandas brings at least one band.
  explicit TCabecalhoBandas(TcxGridDBTableView& view) : QWidget(&view), view_(view) { setVisible(false); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    // RetanguloBanda answers in viewport coordinates, while this widget starts at the view's left
    // edge, over the row header; the difference is that header's width.
    const int deslocamento = view_.verticalHeader()->isVisible() ? view_.verticalHeader()->width() : 0;
    for (size_t b = 0; b < view_.Bandas().size(); ++b) {
      QRect r = view_.RetanguloBanda(b);
      if (r.isEmpty()) continue;
      r.translate(deslocamento, 0);
      r.setHeight(height() - 1);
      QStyleOptionHeader opcao;
      opcao.initFrom(this);
      opcao.rect = r;
      opcao.text = QString::fromStdString(view_.Bandas()[b].caption);
      opcao.textAlignment = Qt::AlignCenter;
      style()->drawControl(QStyle::CE_Header, &opcao, &p, this);
    }
  }

 private:
  TcxGridDBTableView& view_;
};

// ---- find panel --------------------------------------------------------------

TGridFiltro::TGridFiltro(QObject* parent) : QSortFilterProxyModel(parent) {
  // Sorts by the typed value rather than by the displayed text, so that 9 comes before 10.
  setSortRole(Qt::UserRole);
  setSortCaseSensitivity(Qt::CaseInsensitive);
}

int TGridFiltro::ColunaPorNome(const QString& nome) const {
  // With another kind of source model no name can be resolved, and a "name:value" term is then
  // searched as plain text.
  const auto* modelo = dynamic_cast<const ModeloDataSet*>(sourceModel());
  if (!modelo) return -1;
  for (int c = 0; c < modelo->columnCount(); ++c) {
    const Field* campo = modelo->CampoDaColuna(c);
    if (!campo) continue;
    // Either the field name or its label will do, in any case; the leftmost column of the model
    // that matches wins.
    if (nome.compare(QString::fromStdString(campo->Name()), Qt::CaseInsensitive) == 0 ||
        nome.compare(QString::fromStdString(campo->DisplayLabel()), Qt::CaseInsensitive) == 0)
      return c;
  }
  return -1;
}

void TGridFiltro::SetTexto(const QString& texto) {
  texto_ = texto;
  // Splits the panel's text into terms. For +city:"New York" -old, with a column city, the result
  // is a required term "New York" limited to that column and a forbidden term "old" looked for in
  // every column. The column number is resolved here, as the text is set, and not again for each
  // row.
  termos_.clear();
  qsizetype i = 0;
  while (i < texto.size()) {
    if (texto[i].isSpace()) {
      ++i;
      continue;
    }
    Termo termo;
    // The sign counts only at the start of a term; a later one, as in A-1, is part of the word.
    if (texto[i] == '+' || texto[i] == '-') termo.sinal = static_cast<char>(texto[i++].toLatin1());
    QString palavra;
    // column:value, the value possibly a phrase
    const auto lePalavra = [&] {
      QString p;
      if (i < texto.size() && texto[i] == '"') {
        // A phrase without its closing quote runs to the end of the text, so the filter already
        // works while the user is still typing it.
        const qsizetype fim = texto.indexOf('"', i + 1);
        p = texto.mid(i + 1, fim < 0 ? -1 : fim - i - 1);
        i = fim < 0 ? texto.size() : fim + 1;
      } else {
        while (i < texto.size() && !texto[i].isSpace() && texto[i] != ':') p += texto[i++];
      }
      return p;
    };
    palavra = lePalavra();
    if (i < texto.size() && texto[i] == ':') {
      ++i;
      // With no column "obs", obs:x becomes the text "obs:x" again instead of a term that no row
      // could match.
      termo.coluna = ColunaPorNome(palavra);
      if (termo.coluna < 0) palavra += ':';  // not a column: the text as typed
      const QString valor = lePalavra();
      palavra = termo.coluna < 0 ? palavra + valor : valor;
    }
    termo.texto = palavra;
    // A lone sign or a column name still waiting for its value gives an empty term; it is dropped,
    // as an empty text would be contained in every cell.
    if (!termo.texto.isEmpty()) termos_.push_back(std::move(termo));
  }
  // One layout change for the whole new filter: removing or inserting the
  // rows range by range would rebuild the groups and lay the view out once
  // per range.
  invalidate();
}

bool TGridFiltro::Contem(int linha, const Termo& termo) const {
  const QAbstractItemModel* m = sourceModel();
  const auto contem = [&](int c) {
    // Compares what the user sees, the display text, and not the typed value used for sorting.
    return m->index(linha, c).data(Qt::DisplayRole).toString().contains(termo.texto, Qt::CaseInsensitive);
  };
  if (termo.coluna >= 0) return contem(termo.coluna);
  for (int c = 0; c < m->columnCount(); ++c)
    if (contem(c)) return true;
  return false;
}

bool TGridFiltro::filterAcceptsRow(int linha, const QModelIndex&) const {
  // Signed terms must each hold, while of the unsigned ones a single hit is enough. For "ana bia
  // -sp" a row needs ana or bia and must not contain sp. With signed terms alone, or no terms,
  // algumLivre stays false and the row passes.
  bool algumLivre = false, livreAchado = false;
  for (const Termo& termo : termos_) {
    const bool achou = Contem(linha, termo);
    if (termo.sinal == '+' && !achou) return false;
    if (termo.sinal == '-' && achou) return false;
    if (termo.sinal == 0) {
      algumLivre = true;
      livreAchado = livreAchado || achou;
    }
  }
  return !algumLivre || livreAchado;
}

// ---- table view ------------------------------------------------------------

TcxGridDBTableView::TcxGridDBTableView(TJUVcxGrid& grid, const QString& nome)
    : QTableView(&grid),
      grid_(grid),
      findPanel_(new QLineEdit(&grid)),
      rodape_(new QLabel(&grid)),
      cabecalhoBandas_(new TCabecalhoBandas(*this)) {
  setObjectName(nome);
  // The chain is source model, filter, grouping, view. setModel also creates the selection model,
  // so the connection to selectionModel() further down has to come after it.
  filtro_.setSourceModel(&modelo_);
  agrupa_.setSourceModel(&filtro_);
  setModel(&agrupa_);
  caixaGrupos_ = new TCaixaGrupos(*this, &grid);
  InstalaArrasteCabecalho(*this);
  // Group headers span the row; the focused record is shown again.
  connect(&agrupa_, &QAbstractItemModel::modelReset, this, [this] {
    // Spans belong to row numbers, and a reset gives those numbers to other rows, so the old spans
    // go before the new headers get theirs.
    clearSpans();
    for (int r = 0; r < agrupa_.rowCount(); ++r)
      if (agrupa_.EhCabecalho(r)) setSpan(r, 0, 1, std::max(1, agrupa_.columnCount()));
    if (DadosAbertos() && modelo_.rowCount() > 0 && modelo_.aoRolar)
      modelo_.aoRolar(static_cast<int>(modelo_.Dados()->RecNo()));
  });
  setSortingEnabled(true);
  // Turning sorting on sorts by the header's current section at once; section -1 takes that back,
  // and the rows start in the dataset's order.
  horizontalHeader()->setSortIndicator(-1, Qt::AscendingOrder);
  InstalaMenuCabecalho(*this);
  setItemDelegate(new TDelegateFormatacao(*this));
  setSelectionBehavior(QAbstractItemView::SelectRows);
  setSelectionMode(QAbstractItemView::ExtendedSelection);
  findPanel_->setVisible(false);
  // A dataset closed and opened again (or gone before the grid) keeps the
  // user's columns: the header forgets them on every reset.
  connect(&modelo_, &QAbstractItemModel::modelAboutToBeReset, this, [this] {
    // Taken before the reset, while the header still knows the order, widths and visibility. A
    // model without columns is not recorded, or closing the data would overwrite the good layout
    // with an empty one.
    if (modelo_.columnCount() > 0) colunasAntes_ = Layout();
  });
  connect(&modelo_, &QAbstractItemModel::modelReset, this, [this] {
    // Connected after setSourceModel, so the filter has already taken the reset when the layout is
    // applied. It waits for a reset that brings columns; until then colunasAntes_ is kept.
    if (modelo_.columnCount() > 0 && !colunasAntes_.isEmpty()) Aplica(colunasAntes_);
  });
  connect(horizontalHeader(), &QHeaderView::sectionResized, cabecalhoBandas_, [this] { cabecalhoBandas_->update(); });
  connect(horizontalHeader(), &QHeaderView::sectionMoved, cabecalhoBandas_, [this] { cabecalhoBandas_->update(); });
  connect(horizontalScrollBar(), &QScrollBar::valueChanged, cabecalhoBandas_, [this] { cabecalhoBandas_->update(); });
  connect(findPanel_, &QLineEdit::textChanged, this, [this](const QString& t) {
    // The filter comes first, as the three steps after it read its result: the summaries, the
    // record to focus when the current one is hidden, and whether the detail levels still have a
    // master row in sight.
    filtro_.SetTexto(t);
    AtualizaRodape();
    FocoNoQueSeVe();
    AtualizaDetalhes();
  });
  findPanel_->installEventFilter(this);
  rodape_->setVisible(false);
  connect(&filtro_, &QAbstractItemModel::modelReset, this, [this] {
    AtualizaRodape();
    AtualizaDetalhes();
  });
  // A post repaints every row, an edit each cell it sets (and moves rows of
  // a sorted view): the summaries go over the rows once those changes are in.
  connect(&filtro_, &QAbstractItemModel::layoutChanged, this, [this] { AgendaRodape(); });
  connect(&filtro_, &QAbstractItemModel::rowsInserted, this, [this] { AgendaRodape(); });
  connect(&filtro_, &QAbstractItemModel::rowsRemoved, this, [this] { AgendaRodape(); });
  connect(&filtro_, &QAbstractItemModel::dataChanged, this, [this] { AgendaRodape(); });
  // The grid's row and the dataset's record follow each other.
  modelo_.aoRolar = [this](int posicao) { MostraRegistro(posicao); };
  // A post (the navigator's, a move's, a key's) takes what the open editor
  // holds; a text its field does not take stops it, told.
  modelo_.aoGravarRegistro = [this] {
    // The exception is what stops the post; merely returning would let the record be written
    // without the editor's text.
    if (!GravaEditorDaLista(*this)) throw DataSetAbort();
  };
  connect(selectionModel(), &QItemSelectionModel::currentRowChanged, this, [this](const QModelIndex& atual) {
    // The highlight moved, by the user or from code: the dataset has to follow it, or the
    // highlight has to return.
    DataSet* dados = modelo_.Dados();
    const QModelIndex origem = ParaModelo(atual);
    if (!dados || !dados->Active() || !origem.isValid()) return;
    const auto linha = static_cast<size_t>(origem.row());
    // Ends the circle: when MostraRegistro placed the highlight, the dataset is already on that
    // record and must not be moved again.
    if (linha == dados->RecNo()) return;
    // The user's click or key: the selection is the view's to make.
    const bool antes = std::exchange(movendo_, true);
    // While movendo_ is set, MostraRegistro does nothing, so the dataset's answer to this move
    // leaves the user's selection alone. The destructor restores the earlier value on every way
    // out, exceptions included; the earlier value and not false, as moves may be nested.
    struct Volta {
      bool& m;
      bool v;
      ~Volta() { m = v; }
    } volta{movendo_, antes};
    // Refused: the highlight goes back to the record that stayed current.
    const auto volta_destaque = [this] {
      // Put off to the event loop: here movendo_ is still set, so MostraRegistro would return at
      // once, and the selection model is still reporting the change.
      QTimer::singleShot(0, this, [this] {
        if (DataSet* d = modelo_.Dados(); d && d->Active() && !d->IsEmpty()) MostraRegistro(static_cast<int>(d->RecNo()));
      });
    };
    try {
      // Pending edits of the detail levels are posted while their master record is still current.
      GravaNiveis();
      dados->MoveTo(linha);
    } catch (const DataSetAbort&) {
      volta_destaque();  // a step that told the user why
    } catch (const std::exception& e) {
      // Any other failure (a detail's post, the read) is the user's to see.
      Registra(objectName().toStdString() + ": " + e.what());
      util::MsgErro(e.what(), "Erro", 385, 860);
      volta_destaque();
    }
  });
}

void TcxGridDBTableView::SetDataSource(data::TDS* fonte) {
  fonte_ = fonte;
  // A null source leaves the view without a dataset. The dataset is taken from the source now; a
  // later change of the source's DataSet needs another call.
  modelo_.SetDataSet(fonte ? fonte->DataSet : nullptr);
}

void TcxGridDBTableView::SetBandas(std::vector<TBanda> bandas) {
  bandas_ = std::move(bandas);
  QHeaderView* h = horizontalHeader();
  // Brings the banded columns to the left in band order. With columns A B C D and the bands {C}
  // and {A, D} the order becomes C A D B. Names without a column take up no position, and unbanded
  // columns end on the right.
  int destino = 0;
  for (const TBanda& banda : bandas_)
    for (const std::string& campo : banda.campos)
      if (const int coluna = modelo_.ColunaDoCampo(campo); coluna >= 0)
        h->moveSection(h->visualIndex(coluna), destino++);
  cabecalhoBandas_->setVisible(Banded());
  updateGeometries();
  cabecalhoBandas_->update();
}

QRect TcxGridDBTableView::RetanguloBanda(size_t banda) const {
  // Spans from the leftmost to the rightmost visible column of the band: columns at x 40, 60 wide,
  // and x 100, 50 wide, give left 40 and width 110. A band with no column in sight gives an empty
  // rectangle, which the band header does not paint.
  if (banda >= bandas_.size()) return {};
  const QHeaderView* h = horizontalHeader();
  int inicio = 0, fim = 0;
  bool algum = false;
  for (const std::string& campo : bandas_[banda].campos) {
    const int coluna = modelo_.ColunaDoCampo(campo);
    if (coluna < 0 || h->isSectionHidden(coluna)) continue;
    const int x = h->sectionViewportPosition(coluna);
    inicio = algum ? std::min(inicio, x) : x;
    fim = algum ? std::max(fim, x + h->sectionSize(coluna)) : x + h->sectionSize(coluna);
    algum = true;
  }
  return algum ? QRect(inicio, 0, fim - inicio, cabecalhoBandas_->height()) : QRect();
}

void TcxGridDBTableView::updateGeometries() {
  // Qt lays out its own headers first; the bands then make room by pushing the column header down.
  // Without bands Qt's result stands.
  QTableView::updateGeometries();
  if (!Banded()) return;
  // The band header takes a header's height above the column header.
  QHeaderView* h = horizontalHeader();
  const int altura = h->height();
  const QMargins m = viewportMargins();
  // With a column header 24 high the top margin becomes 48: the first 24 for the bands, the next
  // 24 for the column header moved below them.
  setViewportMargins(m.left(), altura * 2, m.right(), m.bottom());
  cabecalhoBandas_->setGeometry(frameWidth(), frameWidth(), width() - 2 * frameWidth(), altura);
  h->move(h->x(), frameWidth() + altura);
  cabecalhoBandas_->update();
}

// A manual find panel opens with Ctrl+F and closes with Escape.
void TcxGridDBTableView::keyPressEvent(QKeyEvent* evento) {
  if (evento->key() == Qt::Key_F && evento->modifiers() == Qt::ControlModifier &&
      modoFindPanel_ != TFindPanelModo::fpdmNever) {
    findPanel_->setVisible(true);
    findPanel_->setFocus();
    return;
  }
  if (const int linha = currentIndex().row(); agrupa_.EhCabecalho(linha)) {
    const int tecla = evento->key();
    // Minus and Left fold the group, Plus and Right unfold it. These keys stop here on a group
    // header and do not reach the table's own navigation.
    if (tecla == Qt::Key_Plus || tecla == Qt::Key_Minus || tecla == Qt::Key_Left || tecla == Qt::Key_Right) {
      Recolhe(linha, tecla == Qt::Key_Minus || tecla == Qt::Key_Left);
      return;
    }
  }
  QTableView::keyPressEvent(evento);
}

// A filter that hid the focused record moves the focus (and the dataset,
// the detail with it) to the first record shown.
void TcxGridDBTableView::MostraRegistro(int posicao) {
  // Highlights the record at a dataset position. While a move that began in the view is under way
  // the highlight is already in place.
  if (movendo_) return;
  const QModelIndex i = DaView(modelo_.index(posicao, 0));
  // A record hidden by the filter or in a folded group has no row here, and the highlight stays
  // where it was.
  if (!i.isValid()) return;
  // A hidden column (the company's, say) is never scrolled to: one in sight.
  int coluna = currentIndex().isValid() ? currentIndex().column() : -1;
  if (coluna < 0 || isColumnHidden(coluna)) coluna = std::max(columnAt(0), 0);
  const QModelIndex alvo = agrupa_.index(i.row(), coluna);
  // When the row is already current and selected, the selection is left untouched, so a repeated
  // notice does not undo a multiple selection.
  if (currentIndex().row() != i.row() || !selectionModel()->isRowSelected(i.row(), QModelIndex()))
    selectionModel()->setCurrentIndex(alvo, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  scrollTo(alvo);
}

int TcxGridDBTableView::LinhaAtual() const {
  // The view row of the dataset's current record, or -1 when there is none or the filter or a
  // folded group hides it.
  DataSet* dados = modelo_.Dados();
  if (!dados || !dados->Active() || dados->IsEmpty() || modelo_.rowCount() == 0) return -1;
  const QModelIndex i = DaView(modelo_.index(static_cast<int>(dados->RecNo()), 0));
  return i.isValid() ? i.row() : -1;
}

bool TcxGridDBTableView::VaiParaLinha(int linha, int passo) {
  const int linhas = agrupa_.rowCount();
  // Moves to a view row by way of the dataset and reports whether the current record ended on that
  // row. Rows outside the view are clamped to its ends, and exceptions of the move go on to the
  // caller.
  if (linhas == 0) return false;
  passo = passo < 0 ? -1 : 1;
  linha = std::clamp(linha, 0, linhas - 1);
  // A group header is no record: the nearest one that is, this way first.
  int r = linha;
  while (r >= 0 && r < linhas && !ParaModelo(agrupa_.index(r, 0)).isValid()) r += passo;
  if (r < 0 || r >= linhas) {
    // Nothing but headers in the chosen direction: searches the other way from the same row before
    // giving up.
    r = linha;
    while (r >= 0 && r < linhas && !ParaModelo(agrupa_.index(r, 0)).isValid()) r -= passo;
    if (r < 0 || r >= linhas) return false;
  }
  // The dataset moves first: a refusal (an edit that does not post) reaches
  // the caller and the highlight stays where the record is.
  DataSet* dados = modelo_.Dados();
  const QModelIndex origem = ParaModelo(agrupa_.index(r, 0));
  // A new record being inserted is left through MoveTo even when the row number equals RecNo; any
  // other state needs no move for the same row.
  if (static_cast<size_t>(origem.row()) != dados->RecNo() || dados->State() == DataSetState::dsInsert) {
    GravaNiveis();
    dados->MoveTo(static_cast<size_t>(origem.row()));
  }
  // RecNo is read again rather than reusing the row: posting on the way may have changed where the
  // records lie.
  if (dados->Active() && !dados->IsEmpty()) MostraRegistro(static_cast<int>(dados->RecNo()));
  return LinhaAtual() == r;
}

void TcxGridDBTableView::VaiParaVizinha(int linhaApagada) {
  // After a deletion the same row number holds the record that followed; past the end,
  // VaiParaLinha clamps it to the last row. If that attempt does not land on its row, a second one
  // searches upwards first.
  if (linhaApagada < 0 || agrupa_.rowCount() == 0) return;
  if (!VaiParaLinha(linhaApagada, 1)) VaiParaLinha(linhaApagada, -1);
}

// A detail level's rows belong to the master's record: their edit is
// posted before the master moves, as moving to another of their rows does
// (a post stopped, or a send refused, keeps the master where it is).
void TcxGridDBTableView::GravaNiveis() {
  // Throws DataSetAbort when a level does not get through, so callers run it before they move the
  // master and the move then does not happen.
  for (int i = 0; i < grid_.ViewCount(); ++i) {
    TcxGridDBTableView* v = grid_.View(i);
    if (v->mestre_ != this) continue;
    // Deeper levels go first, as each depends in turn on this level's current record.
    v->GravaNiveis();
    DataSet* d = v->modelo_.Dados();
    if (!d || !d->Active()) continue;
    GravaEdicaoPendente(*v);
    // The state is asked after GravaEdicaoPendente, and only a record still in edit or insert goes
    // on to be posted here.
    if (d->State() != DataSetState::dsEdit && d->State() != DataSetState::dsInsert) continue;
    d->Post();
    // Still in edit, or its send refused: the send told why.
    const auto* tb = dynamic_cast<const data::TTB*>(d);
    // Post may return without an exception and still not be through: the record is still being
    // edited, or a table that sends its changes itself has some left over.
    if (d->State() != DataSetState::dsBrowse || (tb && tb->_AplicaUpdates && tb->ChangeCount() > 0))
      throw DataSetAbort();
  }
}

void TcxGridDBTableView::AtualizaDetalhes() {
  // True when the master has rows but the filter shows none: the details would otherwise go on
  // showing the rows of a record no longer in sight. A master that is itself hidden passes that on
  // to its own levels.
  const bool vazio = DadosAbertos() && filtro_.rowCount() == 0 && modelo_.rowCount() > 0;
  for (int i = 0; i < grid_.ViewCount(); ++i)
    if (TcxGridDBTableView* v = grid_.View(i); v->mestre_ == this) v->modelo_.SetOculto(vazio || modelo_.Oculto());
}

void TcxGridDBTableView::FocoNoQueSeVe() {
  DataSet* dados = modelo_.Dados();
  if (!dados || !dados->Active() || dados->IsEmpty() || filtro_.rowCount() == 0) return;
  // Only the filter is asked: a record that passes it but lies in a folded group stays current.
  if (filtro_.mapFromSource(modelo_.index(static_cast<int>(dados->RecNo()), 0)).isValid()) return;
  for (int r = 0; r < agrupa_.rowCount(); ++r)
    if (!agrupa_.EhCabecalho(r)) {
      // Changing the current index sets off the currentRowChanged handler, which moves the
      // dataset; no MoveTo is needed here.
      setCurrentIndex(agrupa_.index(r, std::max(currentIndex().column(), 0)));
      return;
    }
  // Every group folded: the first record by the filter's order.
  const QModelIndex primeiro = filtro_.mapToSource(filtro_.index(0, 0));
  // No visible row can take the focus, so the dataset is moved directly. A failure is only logged,
  // as this runs while the user types in the find panel.
  try {
    dados->MoveTo(static_cast<size_t>(primeiro.row()));
  } catch (const std::exception& e) {
    Registra(objectName().toStdString() + ": " + e.what());
  }
}

void TcxGridDBTableView::Recolhe(int linha, bool recolhido) {
  const int depois = agrupa_.SetRecolhido(linha, recolhido);
  // The folding returns the row to make current, or a negative number for none. NoUpdate moves the
  // focus without changing the selected rows.
  if (depois >= 0) selectionModel()->setCurrentIndex(agrupa_.index(depois, 0), QItemSelectionModel::NoUpdate);
}

void TcxGridDBTableView::mousePressEvent(QMouseEvent* evento) {
  const QModelIndex i = indexAt(evento->position().toPoint());
  if (evento->button() == Qt::LeftButton && agrupa_.EhCabecalho(i.row())) {
    const int x = evento->position().toPoint().x() - visualRect(i).left();
    // Only the area of the fold mark, with 4 pixels to spare, folds on a press, and that press
    // does not reach the table. A press elsewhere on the header is handled as on any row.
    if (x < TGridAgrupamento::LarguraMarca(agrupa_.Nivel(i.row())) + 4) {
      Recolhe(i.row(), !agrupa_.Recolhido(i.row()));
      return;
    }
  }
  QTableView::mousePressEvent(evento);
}

void TcxGridDBTableView::mouseDoubleClickEvent(QMouseEvent* evento) {
  const QModelIndex i = indexAt(evento->position().toPoint());
  if (evento->button() == Qt::LeftButton && agrupa_.EhCabecalho(i.row())) {
    const int x = evento->position().toPoint().x() - visualRect(i).left();
    // On the mark the press has folded it already.
    if (x >= TGridAgrupamento::LarguraMarca(agrupa_.Nivel(i.row())) + 4) Recolhe(i.row(), !agrupa_.Recolhido(i.row()));
    return;
  }
  QTableView::mouseDoubleClickEvent(evento);
}

bool TcxGridDBTableView::eventFilter(QObject* objeto, QEvent* evento) {
  if (objeto == findPanel_ && evento->type() == QEvent::KeyPress &&
      static_cast<QKeyEvent*>(evento)->key() == Qt::Key_Escape) {
    // Clearing the text also lifts the filter, through textChanged. The panel itself closes only
    // in manual mode, and the key is consumed so that nothing else reacts to it.
    findPanel_->clear();
    if (modoFindPanel_ == TFindPanelModo::fpdmManual) findPanel_->setVisible(false);
    setFocus();
    return true;
  }
  return QTableView::eventFilter(objeto, evento);
}

QModelIndex TcxGridDBTableView::ParaModelo(const QModelIndex& daView) const {
  // From the view down to the source model, the grouping first. A group header stands for no
  // record and gives an invalid index.
  return filtro_.mapToSource(agrupa_.mapToSource(daView));
}

QModelIndex TcxGridDBTableView::DaView(const QModelIndex& doModelo) const {
  // The way back up, the filter first. The index is invalid when the record has no row in the
  // view, so callers check it before using its row.
  return agrupa_.mapFromSource(filtro_.mapFromSource(doModelo));
}

void TcxGridDBTableView::SetAgrupamento(const std::vector<std::string>& campos) {
  std::vector<int> colunas;
  for (const std::string& c : campos)
    if (const int coluna = modelo_.ColunaDoCampo(c); coluna >= 0) colunas.push_back(coluna);
  agrupa_.SetColunas(std::move(colunas));
}

std::vector<std::string> TcxGridDBTableView::Agrupamento() const {
  std::vector<std::string> campos;
  for (int c : agrupa_.Colunas())
    if (const Field* f = modelo_.CampoDaColuna(c)) campos.push_back(f->Name());
  return campos;
}

void TcxGridDBTableView::SetResumos(std::vector<TResumo> resumos) {
  // Computed at once, unlike changes in the rows, which go through AgendaRodape.
  resumos_ = std::move(resumos);
  AtualizaRodape();
}

Value TcxGridDBTableView::ValorResumo(size_t i) const {
  // An unknown position or a field without a column gives NULL rather than an exception.
  if (i >= resumos_.size()) return {};
  const TResumo& r = resumos_[i];
  const int coluna = modelo_.ColunaDoCampo(r.campo);
  if (coluna < 0) return {};
  int64_t conta = 0;
  double soma = 0, menor = 0, maior = 0;
  // Runs over the filter's rows and not the grouped ones: folded groups still count, rows the
  // filter hides do not.
  for (int linha = 0; linha < filtro_.rowCount(); ++linha) {
    const QVariant v = filtro_.index(linha, coluna).data(Qt::UserRole);
    if (!v.isValid()) continue;  // NULL
    const double x = v.toDouble();
    // The first value starts both limits; beginning from the initial 0 would give a minimum of 0
    // for 5 and 8.
    menor = conta == 0 ? x : std::min(menor, x);
    maior = conta == 0 ? x : std::max(maior, x);
    soma += x;
    ++conta;
  }
  // For the values 4, NULL and 8 the count is 2, the sum 12 and the average 6. With no values the
  // count is 0 and the others are NULL, which also avoids a division by zero.
  switch (r.tipo) {
    case TTipoResumo::skCount:
      return Value(conta);
    case TTipoResumo::skSum:
      return conta ? Value(soma) : Value();
    case TTipoResumo::skMin:
      return conta ? Value(menor) : Value();
    case TTipoResumo::skMax:
      return conta ? Value(maior) : Value();
    case TTipoResumo::skAverage:
      return conta ? Value(soma / static_cast<double>(conta)) : Value();
  }
  return {};
}

void TcxGridDBTableView::AgendaRodape() {
  if (resumos_.empty() || rodapeAgendado_) return;
  // Many changes in one turn of the event loop share a single calculation: the first sets the flag
  // and the timer, the rest return above.
  rodapeAgendado_ = true;
  QTimer::singleShot(0, this, [this] {
    if (rodapeAgendado_) AtualizaRodape();
  });
}

void TcxGridDBTableView::AtualizaRodape() {
  // Indexed by the numeric value of the summary's type, so these captions must stay in the order
  // of TTipoResumo.
  static const char* const nomes[] = {"Soma", "Mín", "Máx", "Contagem", "Média"};
  // Cleared here so that a direct call also settles a scheduled one: the timer then finds the flag
  // down and skips its calculation.
  rodapeAgendado_ = false;
  ++calculosRodape_;
  QStringList partes;
  for (size_t i = 0; i < resumos_.size(); ++i) {
    const int coluna = modelo_.ColunaDoCampo(resumos_[i].campo);
    // A summary whose field has no column now is left out of the text but stays in resumos_, and
    // shows again once the field is back.
    if (!modelo_.CampoDaColuna(coluna)) continue;
    // The column's caption: new data bring new fields, without their labels.
    const Value v = ValorResumo(i);
    partes << modelo_.headerData(coluna, Qt::Horizontal).toString() + " " +
                  QString::fromStdString(std::string(nomes[static_cast<int>(resumos_[i].tipo)]) + ": " +
                                         (v.IsNull() ? std::string() : v.AsString()));
  }
  rodape_->setText(partes.join(QStringLiteral("   ")));
  rodape_->setVisible(!partes.isEmpty());
}

void TcxGridDBTableView::SetRegrasFormatacao(std::vector<TRegraFormatacao> regras) {
  regras_ = std::move(regras);
  // What was prepared from the old rules must not be used to paint with the new ones.
  preparadas_.Invalida();
  viewport()->update();
}

// The model's dataset, which it forgets when the dataset goes (a source may
// still point at it).
bool TcxGridDBTableView::DadosAbertos() const { return modelo_.Dados() && modelo_.Dados()->Active(); }

void TcxGridDBTableView::SetGroupByBox(bool visivel) {
  groupByBox_ = visivel;
  caixaGrupos_->setVisible(visivel);
}

void TcxGridDBTableView::SetFindPanelModo(TFindPanelModo modo) {
  modoFindPanel_ = modo;
  findPanel_->setVisible(modo == TFindPanelModo::fpdmAlways);
  // A panel that can no longer be opened must not go on filtering the rows unseen, so its text
  // goes too.
  if (modo == TFindPanelModo::fpdmNever) findPanel_->clear();
}

QJsonObject TcxGridDBTableView::Layout() const {
  // With the data closed there are no columns to describe; the layout kept from before the reset
  // stands in, so saving at that moment does not lose the user's columns.
  if (modelo_.columnCount() == 0 && !colunasAntes_.isEmpty()) return colunasAntes_;
  QJsonArray colunas;
  const QHeaderView* h = horizontalHeader();
  // Columns are stored by field name with their visual position, so the layout still fits when the
  // dataset brings its fields in another order.
  for (int c = 0; c < modelo_.columnCount(); ++c)
    colunas.append(QJsonObject{{"campo", QString::fromStdString(modelo_.NomeDaColuna(c))},
                               {"posicao", h->visualIndex(c)},
                               {"visivel", !isColumnHidden(c)},
                               {"largura", columnWidth(c)}});
  QJsonArray ordenacao;
  const int secao = h->sortIndicatorSection();
  // Without a sorted column the section yields no field and the list stays empty, which Aplica
  // reads as unsorted.
  if (const Field* campo = modelo_.CampoDaColuna(secao))
    ordenacao.append(QJsonObject{{"campo", QString::fromStdString(campo->Name())},
                                 {"descendente", h->sortIndicatorOrder() == Qt::DescendingOrder}});
  QJsonArray agrupamento;
  for (const std::string& c : Agrupamento()) agrupamento.append(QString::fromStdString(c));
  QJsonArray resumos;
  for (const TResumo& r : resumos_)
    resumos.append(QJsonObject{{"campo", QString::fromStdString(r.campo)}, {"tipo", static_cast<int>(r.tipo)}});
  return {{"colunas", colunas},
          {"ordenacao", ordenacao},
          {"agrupamento", agrupamento},
          {"filtro", filtro_.Texto()},
          {"resumos", resumos},
          {"bandas", BandasParaJson()},
          {"GroupByBox", groupByBox_},
          {"FindPanel", static_cast<int>(modoFindPanel_)},
          {"FormatacaoCondicional", RegrasParaJson(regras_)},
          {"DefaultRowHeight", verticalHeader()->defaultSectionSize()}};
}

std::string TcxGridDBTableView::ArmazenaLayout() {
  // Storing also changes the view: a manual find panel becomes one that is always shown, and the
  // stored text carries that mode.
  if (modoFindPanel_ == TFindPanelModo::fpdmManual) SetFindPanelModo(TFindPanelModo::fpdmAlways);
  return std::string(kMarcaLayout) + "\n" + QJsonDocument(Layout()).toJson(QJsonDocument::Compact).toStdString();
}

bool TcxGridDBTableView::RestauraLayout(const std::string& stream, std::string* erro) {
  const auto falha = [&](const char* motivo) {
    if (erro) *erro = motivo;
    return false;
  };
  // Nothing in the view is touched until the marker and the JSON have both been accepted, so a
  // refused text leaves the current look as it was.
  if (!EhLayoutNosso(stream)) return falha("layout de outro formato");
  // The extra character is the line break after the marker, whose presence EhLayoutNosso has just
  // checked.
  const std::string corpo = stream.substr(std::string(kMarcaLayout).size() + 1);
  QJsonParseError e{};
  const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(corpo), &e);
  if (e.error != QJsonParseError::NoError || !doc.isObject()) return falha("layout danificado");
  Aplica(doc.object());
  return true;
}

void TcxGridDBTableView::Aplica(const QJsonObject& layout) {
  // Columns whose field is gone are left out.
  struct Coluna {
    int coluna;
    int posicao;
  };
  std::vector<Coluna> ordem;
  // Bands first: they move their columns together, the stored order after.
  if (layout.contains("bandas")) AplicaBandas(layout["bandas"]);
  for (const QJsonValue& v : layout["colunas"].toArray()) {
    const QJsonObject c = v.toObject();
    const int coluna = modelo_.ColunaDoCampo(c["campo"].toString().toStdString());
    if (coluna < 0) continue;
    // A column stored without the flag counts as visible, and a width of 0 or less is ignored.
    setColumnHidden(coluna, !c["visivel"].toBool(true));
    if (const int largura = c["largura"].toInt(); largura > 0) setColumnWidth(coluna, largura);
    ordem.push_back({coluna, c["posicao"].toInt()});
  }
  // Sorted before moving, as each moveSection shifts the columns after it; filled from left to
  // right, those already placed stay put. Stored positions 0, 2 and 5 become 0, 1 and 2 when the
  // fields between them are gone, and columns the layout does not know end on the right.
  std::sort(ordem.begin(), ordem.end(), [](const Coluna& a, const Coluna& b) { return a.posicao < b.posicao; });
  QHeaderView* h = horizontalHeader();
  for (size_t i = 0; i < ordem.size(); ++i) h->moveSection(h->visualIndex(ordem[i].coluna), static_cast<int>(i));
  const QJsonArray ordenacao = layout["ordenacao"].toArray();
  const int secao =
      ordenacao.isEmpty() ? -1 : modelo_.ColunaDoCampo(ordenacao[0].toObject()["campo"].toString().toStdString());
  if (secao >= 0)
    sortByColumn(secao, ordenacao[0].toObject()["descendente"].toBool() ? Qt::DescendingOrder : Qt::AscendingOrder);
  else {
    // No stored order, or its field is gone: the arrow is removed and sorting by -1 brings the
    // filter back to the dataset's own order.
    h->setSortIndicator(-1, Qt::AscendingOrder);
    filtro_.sort(-1);
  }
  // A changed text goes through textChanged and so filters, refreshes the summaries and moves the
  // focus. A layout without a filter clears the panel. Sorting and grouping are likewise reset
  // when absent, while absent bands, rules and summaries leave the view's own in place.
  findPanel_->setText(layout["filtro"].toString());
  std::vector<std::string> grupos;
  for (const QJsonValue& v : layout["agrupamento"].toArray()) grupos.push_back(v.toString().toStdString());
  SetAgrupamento(grupos);
  if (layout.contains("GroupByBox")) SetGroupByBox(layout["GroupByBox"].toBool());
  if (layout.contains("FormatacaoCondicional"))
    SetRegrasFormatacao(RegrasDeJson(layout["FormatacaoCondicional"].toArray()));
  if (layout.contains("resumos")) {
    std::vector<TResumo> resumos;
    for (const QJsonValue& v : layout["resumos"].toArray()) {
      const int tipo = v.toObject()["tipo"].toInt(-1);
      // The number comes from stored text; outside the enum it would also index past the captions
      // in AtualizaRodape.
      if (tipo < 0 || tipo > static_cast<int>(TTipoResumo::skAverage)) continue;
      resumos.push_back({v.toObject()["campo"].toString().toStdString(), static_cast<TTipoResumo>(tipo)});
    }
    SetResumos(std::move(resumos));
  }
  // The find panel's mode is set once the restore is over; the row height
  // stored beside it is not applied.
  const int modo = layout["FindPanel"].toInt(static_cast<int>(modoFindPanel_));
  if (modo >= 0 && modo <= static_cast<int>(TFindPanelModo::fpdmAlways))
    QTimer::singleShot(0, this, [this, modo] { SetFindPanelModo(static_cast<TFindPanelModo>(modo)); });
}

QJsonArray TcxGridDBTableView::BandasParaJson() const {
  QJsonArray bandas;
  for (const TBanda& b : bandas_) {
    QJsonArray campos;
    for (const std::string& c : b.campos) campos.append(QString::fromStdString(c));
    bandas.append(QJsonObject{{"caption", QString::fromStdString(b.caption)}, {"campos", campos}});
  }
  return bandas;
}

// Kept as stored, fields the data lack included (LimparCamposInexistentes
// drops them once the layout is in).
void TcxGridDBTableView::AplicaBandas(const QJsonValue& valor) {
  std::vector<TBanda> bandas;
  for (const QJsonValue& v : valor.toArray()) {
    const QJsonObject b = v.toObject();
    TBanda banda{b["caption"].toString().toStdString(), {}};
    for (const QJsonValue& c : b["campos"].toArray())
      if (c.isString() && !c.toString().isEmpty()) banda.campos.push_back(c.toString().toStdString());
    bandas.push_back(std::move(banda));
  }
  SetBandas(std::move(bandas));
}

// ---- grid ------------------------------------------------------------------

TJUVcxGrid::TJUVcxGrid(QWidget* parent)
    : QWidget(parent),
      layout_(new QVBoxLayout(this)),
      aguarde_(new QLabel(QStringLiteral("Por favor aguarde..."), this)) {
  layout_->setContentsMargins(0, 0, 0, 0);
  aguarde_->setAlignment(Qt::AlignCenter);
  aguarde_->setAutoFillBackground(true);
  aguarde_->setVisible(false);
  aoExportGridData = [this] { ExportGridData(); };
  aoImprimirGrid = [this] { ImprimirGrid(); };
}

// Runs in the destructor's body, while the child views still exist; QWidget deletes them only
// afterwards.
TJUVcxGrid::~TJUVcxGrid() { BeforeDestruction(); }

TcxGridDBTableView* TJUVcxGrid::AdicionaView(const QString& nome) {
  auto* view = new TcxGridDBTableView(*this, nome);
  // From top to bottom: group box, find panel, table, summary line. All are children of the grid,
  // which deletes them; views_ only points at them.
  layout_->addWidget(&view->CaixaGrupos());
  layout_->addWidget(&view->FindPanel());
  layout_->addWidget(view);
  layout_->addWidget(&view->Rodape());
  views_.push_back(view);
  return view;
}

TcxGridDBTableView* TJUVcxGrid::AdicionaNivel(TcxGridDBTableView& mestre, const QString& nome) {
  TcxGridDBTableView* detalhe = AdicionaView(nome);
  // The link to the master is all that makes a view a level: GravaNiveis and AtualizaDetalhes find
  // the levels by searching for it.
  detalhe->mestre_ = &mestre;
  return detalhe;
}

bool TJUVcxGrid::PossuiNiveis() const {
  return std::any_of(views_.begin(), views_.end(), [](const TcxGridDBTableView* v) { return v->Mestre(); });
}

TcxGridDBTableView* TJUVcxGrid::View(int i) const {
  return i >= 0 && i < ViewCount() ? views_[static_cast<size_t>(i)] : nullptr;
}

void TJUVcxGrid::Loaded() {
  // One view with closed data makes the whole grid wait, as set-up stores and restores layouts
  // that need the columns.
  const bool espera = std::any_of(views_.begin(), views_.end(), [](auto* v) { return !v->DadosAbertos(); });
  if (!espera) {
    Configura();
    return;
  }
  // The form opens its datasets after it loaded: the set-up waits for that.
  pendente_ = true;
  aguarde_->setGeometry(rect());
  aguarde_->raise();
  aguarde_->setVisible(true);
  // Runs once control is back in the event loop; with the grid as context the call is dropped if
  // the grid is destroyed first.
  QTimer::singleShot(0, this, [this] {
    Configura();
    pendente_ = false;
    aguarde_->setVisible(false);
  });
}

void TJUVcxGrid::Configura() {
  for (TcxGridDBTableView* view : views_) ConfiguraView(*view);
  // A second pass after the set-up, for handlers that arrive in the meantime; ConfiguraView has
  // done the first.
  QTimer::singleShot(0, this, [this] { AtivarValidate(); });
}

void TJUVcxGrid::AtivarValidate() {
  for (TcxGridDBTableView* view : views_) {
    // Taking in the handlers changes no data and so repaints nothing by itself; the viewport is
    // asked to.
    view->Validacao().AtivaIconeErro();
    view->viewport()->update();
  }
}

void TJUVcxGrid::ConfiguraView(TcxGridDBTableView& view) {
  view.setTabKeyNavigation(true);
  view.Validacao().AtivaIconeErro();
  view.setWordWrap(_CellTextMaxLineCount > 1);
  if (view.FindPanelInfoText == QLatin1String("Enter text to search..."))
    view.FindPanelInfoText = QStringLiteral("Digite um texto para filtrar...");
  view.FindPanel().setPlaceholderText(view.FindPanelInfoText);
  view.layoutPadrao_ = view.ArmazenaLayout();
  ConfiguraAcoes(view);
  ConfiguraEditores(view);
  // A view that cannot be loaded is told to the user and the set-up goes on, so the grid opens
  // with its design layout.
  try {
    if (_CarregarMenuVisoesLayout) {
      CriaMenuPopup(view);
      VisaoCriaMenuPopup(*this, view, true);
    }
  } catch (const std::exception& e) {
    util::MsgInfo(std::string("Erro: ") + e.what(), 396, 860);
  }
  // The system default holds the design layout, then the one after set-up.
  view.layoutPadrao_ += view.ArmazenaLayout();
  // Only from here on does BeforeDestruction consider this view's last layout; one closed before
  // its set-up writes nothing.
  view.configurada_ = true;
}

std::string TJUVcxGrid::CalculaChave(TcxGridDBTableView& view) const {
  // Builds the name the layouts are stored under, so any change here makes the existing ones
  // impossible to find. For a form class F and a view v1, company 3 and user 7 without per-user
  // settings, the key is "LG_Fv1_3;7".
  const std::string nomeIni = Trim(_NomeFormINI);
  std::string texto;
  if (QWidget* form = FormDoControle(const_cast<TJUVcxGrid*>(this))) {
    // The form's own C++ class: forms carry no meta-object of their own, so
    // Qt's class name would be the same QDialog for every one.
    texto = nomeIni.empty() ? NomeDaClasse(*form) : nomeIni;
    // The advanced search keeps one layout per table, per company and user.
    if (form->objectName() == QLatin1String(kFormPesquisaAvancada))
      return Limita((tabelaPrincipal_ ? tabelaPrincipal_->TabelaSemDB() : std::string(kChaveSemTabela)) + Sufixo());
  }
  // A fixed name replaces both the class and the view's name, so views of a grid with such a name
  // share one key.
  texto = nomeIni.empty() ? texto + view.objectName().toStdString() : nomeIni;
  // The prefix is added after the limit: a key can have 218 characters, not 215.
  return "LG_" + Limita(texto + Sufixo());
}

std::string TJUVcxGrid::ChaveVisao(TcxGridDBTableView& view) {
  // The kept key is used only while no fixed name is set; with one the key is worked out on each
  // call, so a changed name takes effect at once.
  if (!view.chave_.empty() && Trim(_NomeFormINI).empty()) return view.chave_;
  std::string chave = CalculaChave(view);
  const QWidget* form = FormDoControle(this);
  // The advanced search's key depends on the main table, which may change during the form's life,
  // so it is not kept.
  if (!form || form->objectName() != QLatin1String(kFormPesquisaAvancada)) view.chave_ = chave;
  return chave;
}

void TJUVcxGrid::VisaoViewListar(TcxGridDBTableView& view, std::vector<std::string>* visoes,
                                 bool carregarLayoutPadrao) {
  data::TJUVConnection* conexao = data::XConexaoPadrao();
  if (!conexao) return;
  // The list is optional: with null the caller only wants the default loaded. Without a connection
  // the method returns above and leaves the list as it was.
  if (visoes) visoes->clear();
  bool achouPadrao = false;
  for (const data::TiniVisao& v : data::TiniVisoesListar(*conexao, ChaveVisao(view))) {
    // The automatic last layout is not a view to pick, so it stays out of the names.
    if (visoes && v.chave != cstUltimaVisao) visoes->push_back(v.chave);
    if (!v.padrao) continue;
    achouPadrao = true;
    // Loaded inside the loop: should several views be marked as default, each is applied in turn
    // and the last one read remains.
    if (carregarLayoutPadrao) VisaoViewCarregar(view, v.chave);
  }
  // The last layout is a fallback, used only when no view is marked as default and the settings do
  // not tell to ignore it.
  if (!achouPadrao && carregarLayoutPadrao && !util::Globais().XIgnoraUltimaVisao)
    VisaoViewCarregar(view, cstUltimaVisao);
}

bool TJUVcxGrid::VisaoViewCarregar(TcxGridDBTableView& view, const std::string& nomeVisao) {
  // Fires before anything is looked up, with the name as given, and so also for a view that turns
  // out not to exist. The later event fires only after a successful load, with the name the view
  // was found under.
  if (OnAntesCarregarVisao) OnAntesCarregarVisao(*this, nomeVisao);
  std::string nome = nomeVisao;
  data::TJUVConnection* conexao = data::XConexaoPadrao();
  if (!conexao) {
    Registra("sem conexão padrão: a visão " + nome + " não foi carregada");
    return false;
  }
  const std::string sessao = ChaveVisao(view);
  std::optional<std::string> stream = data::TiniVisaoLer(*conexao, sessao, nome);
  // A menu caption's accelerator marks, when no view has the name as given
  // ("P&D" is a name of its own).
  if (!stream && std::erase(nome, '&') > 0) stream = data::TiniVisaoLer(*conexao, sessao, nome);
  if (!stream) return false;
  if (!EhLayoutNosso(*stream)) {
    RegistraEstrangeira(sessao, nome, "não carregada");
    return false;
  }
  std::string erro;
  // The new-item row is not part of the layout; its state is remembered here and set again after
  // the restore.
  const bool linhaNova = LinhaNovoItemVisivel(view);
  // The restore moves, hides and resizes column by column; painting waits until it is complete.
  view.setUpdatesEnabled(false);
  const bool ok = view.RestauraLayout(*stream, &erro);
  view.setUpdatesEnabled(true);
  if (!ok) {
    util::MsgInfo("Erro: " + erro + " (" + nome + ")", 396, 860);
    return false;
  }
  LimparCamposInexistentes(view);
  SetLinhaNovoItemVisivel(view, linhaNova);
  if (OnDepoisCarregarVisao) OnDepoisCarregarVisao(*this, nome);
  return true;
}

void TJUVcxGrid::LimparCamposInexistentes(TcxGridDBTableView& view) {
  try {
    // Closed data may lack their columns yet: nothing tells a gone field apart.
    if (!view.DadosAbertos() || view.Modelo().columnCount() == 0) return;
    // Works on a copy and hands it to SetBandas only when something was dropped, as that call also
    // moves the columns into band order again.
    std::vector<TBanda> bandas = view.Bandas();
    const size_t antes = bandas.size();
    bool mudou = false;
    for (TBanda& b : bandas)
      mudou |= std::erase_if(b.campos, [&view](const std::string& c) { return view.Coluna(c) < 0; }) > 0;
    std::erase_if(bandas, [](const TBanda& b) { return b.campos.empty(); });
    if (mudou || bandas.size() != antes) view.SetBandas(std::move(bandas));
  } catch (const std::exception& e) {
    util::MsgInfo("Erro na função LimparCamposInexistentes " + objectName().toStdString() + " " + e.what(), 396, 860);
  }
}

void TJUVcxGrid::VisaoViewSalvar(TcxGridDBTableView& view, const std::string& nome) {
  data::TJUVConnection* conexao = &ConexaoPadrao();
  const std::string sessao = ChaveVisao(view);
  const std::optional<std::string> atual = data::TiniVisaoLer(*conexao, sessao, nome);
  if (atual && !EhLayoutNosso(*atual)) {
    // The last layout is saved as the grid closes, when no question should be asked: another
    // program's one is kept and logged. For a view the user named, the user decides.
    if (nome == cstUltimaVisao) {
      RegistraEstrangeira(sessao, nome, "mantida");
      return;
    }
    if (!util::MsgConfirmacao(
            "A visão \"" + nome + "\" foi gravada por outro programa e não pode ser lida aqui. Substituí-la?", 396,
            860))
      return;
  }
  data::TiniVisaoGravar(*conexao, sessao, nome, view.ArmazenaLayout());
}

bool EhLayoutNosso(const std::string& stream) {
  // The line break is part of the test, so a marker that merely begins like ours does not pass.
  const std::string marca = std::string(kMarcaLayout) + "\n";
  return stream.compare(0, marca.size(), marca) == 0;
}

void TJUVcxGrid::RegistraEstrangeira(const std::string& sessao, const std::string& nome, const char* destino) {
  // The set lets each session and name be logged once per grid, however often the view is tried
  // again.
  if (estrangeiras_.insert(sessao + "/" + nome).second)
    Registra("visão " + sessao + " / " + nome + " gravada por outro programa: " + destino);
}

void TJUVcxGrid::VisaoViewDefinirPadrao(TcxGridDBTableView& view, const std::string& nome) {
  data::TJUVConnection* conexao = &ConexaoPadrao();
  if (!data::TiniVisaoDefinirPadrao(*conexao, ChaveVisao(view), nome))
    util::MsgInfo("erro ao definir padrao", 396, 860);
}

bool TJUVcxGrid::VisaoViewExcluir(TcxGridDBTableView& view, const std::string& nome) {
  data::TJUVConnection* conexao = &ConexaoPadrao();
  return data::TiniVisaoExcluir(*conexao, ChaveVisao(view), nome);
}

bool TJUVcxGrid::VisaoViewExitePadrao(TcxGridDBTableView& view) {
  data::TJUVConnection* conexao = &ConexaoPadrao();
  return data::TiniVisaoExistePadrao(*conexao, ChaveVisao(view));
}

void TJUVcxGrid::BeforeDestruction() {
  // May be called before the destructor; the second call must not write again.
  if (fechado_) return;
  fechado_ = true;
  // Checked up front, as the operations below would throw without the default connection.
  if (!_CarregarMenuVisoesLayout || !data::XConexaoPadrao()) return;
  for (TcxGridDBTableView* view : views_) {
    if (!view->configurada_) continue;  // never set up: nothing to compare
    try {
      // Another program's last layout stays as it is, whatever happens here.
      const auto dropaUltima = [this, view] {
        // Deletes the stored last layout only when it exists and is ours.
        const std::optional<std::string> ultima =
            data::TiniVisaoLer(*data::XConexaoPadrao(), ChaveVisao(*view), cstUltimaVisao);
        if (!ultima) return;
        if (EhLayoutNosso(*ultima))
          VisaoViewExcluir(*view, cstUltimaVisao);
        else
          RegistraEstrangeira(ChaveVisao(*view), cstUltimaVisao, "mantida");
      };
      if (VisaoViewExitePadrao(*view) || view->ArmazenaLayout() == view->layoutPadrao_) {
        dropaUltima();
      } else if (_SalvarAutomaticamenteUltimoLayout) {
        VisaoViewSalvar(*view, cstUltimaVisao);
      }
    } catch (const std::exception& e) {
      // Caught for each view, so one failure does not keep the others from being saved and nothing
      // escapes into the destructor.
      Registra(view->objectName().toStdString() + ": a última visão não foi gravada: " + e.what());
    }
  }
}

void TcxGridDBTableView::SetNaCustomizacao(int coluna, bool oferece) {
  // Remembered by field name, as column numbers can change with new data; a number without a
  // column is ignored.
  const std::string nome = modelo_.NomeDaColuna(coluna);
  if (nome.empty()) return;
  if (oferece)
    foraDaCustomizacao_.erase(nome);
  else
    foraDaCustomizacao_.insert(nome);
}

void TJUVcxGrid::CriaCampo(const std::string& campo, bool carregarPropriedades, int view) {
  TcxGridDBTableView* v = View(view);
  // A missing view and a missing field both end as -1, so the one test below covers them.
  const int coluna = v ? v->Coluna(campo) : -1;
  if (coluna < 0) {
    Registra("campo " + campo + " não encontrado na visão " + std::to_string(view));
    return;
  }
  // Shows a column the model already has and offers it for customization again; no field is added
  // to the data.
  v->setColumnHidden(coluna, false);
  v->SetNaCustomizacao(coluna, true);
  if (carregarPropriedades) CarregarPropriedadeCases(*v, false);
}

void TJUVcxGrid::RemoverCampo(const std::string& campo, int view) {
  TcxGridDBTableView* v = View(view);
  const int coluna = v ? v->Coluna(campo) : -1;
  if (coluna < 0) return;
  // The reverse of CriaCampo: hidden and no longer offered, while the field and its values stay in
  // the dataset.
  v->setColumnHidden(coluna, true);
  v->SetNaCustomizacao(coluna, false);
}

int TJUVcxGrid::SelectedRecordCount() const {
  const TcxGridDBTableView* v = View(0);
  // Counts the selected rows that GetValueField numbers from 0; -1 means the grid has no view.
  return v ? static_cast<int>(v->selectionModel()->selectedRows().size()) : -1;
}

void TJUVcxGrid::CriaCampo(const QString& pNomeCampo, bool pCarregarPropriedades, int pView) {
  CriaCampo(pNomeCampo.toStdString(), pCarregarPropriedades, pView);
}

void TJUVcxGrid::RemoverCampo(const QString& pNomeCampo, int pView) { RemoverCampo(pNomeCampo.toStdString(), pView); }

QVariant TJUVcxGrid::GetValueField(int pPosicaoRegistro, const QString& pNomeColuna) const {
  const Value v = GetValueField(pPosicaoRegistro, pNomeColuna.toStdString());
  // Maps by the type the value really holds: NULL becomes an invalid QVariant, a decimal a
  // floating-point number, and types without a branch of their own go out as text.
  return std::visit(
      [&v](const auto& x) -> QVariant {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, std::monostate>)
          return {};
        else if constexpr (std::is_same_v<T, bool>)
          return x;
        else if constexpr (std::is_same_v<T, int64_t>)
          return QVariant::fromValue<qlonglong>(x);
        else if constexpr (std::is_same_v<T, double> || std::is_same_v<T, Value::Decimal>)
          return v.AsFloat();
        else
          return QString::fromStdString(v.AsString());
      },
      v.Raw());
}

Value TJUVcxGrid::GetValueField(int posicao, const std::string& campo) const {
  TcxGridDBTableView* v = View(0);
  if (!v) return {};
  QModelIndexList linhas = v->selectionModel()->selectedRows();
  // The selection comes in no promised order; sorted, position 0 is the topmost selected row. With
  // rows 8, 2 and 5 selected, position 1 is row 5.
  std::sort(linhas.begin(), linhas.end(), [](const QModelIndex& a, const QModelIndex& b) { return a.row() < b.row(); });
  // A position outside the selection gives -1, while an unknown field or closed data gives NULL,
  // so a caller can tell them apart.
  if (posicao < 0 || posicao >= linhas.size()) return Value(-1);
  // The field name exactly, as a script names it (not in any case).
  const int coluna = v->Coluna(campo);
  const Field* f = v->Modelo().NomeDaColuna(coluna) == campo ? v->Modelo().CampoDaColuna(coluna) : nullptr;
  DataSet* dados = v->Modelo().Dados();
  if (!f || !dados || !dados->Active()) return {};
  const QModelIndex origem = v->ParaModelo(linhas[posicao]);
  if (!origem.isValid() || static_cast<size_t>(origem.row()) >= dados->RecordCount())
    return {};  // a group's header row
  return dados->RecordValue(static_cast<size_t>(origem.row()), *f);
}

}  // namespace vyn::ui
