/*
 * Shows a dataset in a table view, searches it through a modal form over the same data source, and
 * writes its rows to files. Entries of the Selected list become model columns, and the
 * dictionary's read-only marks go on afterwards, because setting the columns replaces the earlier
 * ones. The current row and the dataset's record move each other, with a flag that stops the echo.
 * The search form shares that record, so the grid bookmarks it before loading the form and returns
 * to it unless the search is accepted. Both exports build a text table from the model and hand it
 * to a writer.
 */
#include "framework/ui/grid/tb_grid.h"

#include <QApplication>
#include <QDate>
#include <QDesktopServices>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QHelpEvent>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QPushButton>
#include <QScreen>
#include <QTime>
#include <QTimer>
#include <QToolTip>
#include <QUrl>
#include <QVBoxLayout>

#include <exception>
#include <numeric>
#include <typeinfo>

#include "core/register_log.h"
#include "framework/data/dictionary/dicionario.h"
#include "framework/data/tb/tb.h"
#include "framework/ui/controls/controles_combo.h"
#include "framework/ui/controls/controles_edit.h"
#include "framework/ui/globais_ui.h"
#include "framework/ui/grid/exporta_tabela.h"
#include "framework/ui/grid/grid_exportacao.h"
#include "framework/ui/grid/juv_cxgrid.h"
#include "framework/util/notifier.h"
#include "framework/util/texto_pastas.h"

namespace vyn::ui {

// Not an owner: the form lives on PesquisaGrid's stack. PesquisaGrid sets this just before exec
// and clears it after; the form's destructor clears it too, which covers an exception leaving
// exec.
TFMTBGridPesquisa* FMTBGridPesquisa = nullptr;

namespace {

// Keeps empty pieces and returns at least one: "a;;b" gives "a", "", "b", and an empty text gives
// one empty piece. Callers rely on this when they read piece 0 unchecked.
std::vector<std::string> Parte(const std::string& texto, char separador) {
  std::vector<std::string> r;
  size_t inicio = 0;
  while (true) {
    const size_t fim = texto.find(separador, inicio);
    r.push_back(texto.substr(inicio, fim == std::string::npos ? std::string::npos : fim - inicio));
    if (fim == std::string::npos) return r;
    inicio = fim + 1;
  }
}

std::string Trim(std::string s) {
  const size_t a = s.find_first_not_of(" \t\r\n");
  // A text of blanks only ends here, so find_last_not_of below is sure to find a character.
  if (a == std::string::npos) return {};
  return s.substr(a, s.find_last_not_of(" \t\r\n") - a + 1);
}

// Case is ignored so that "DADOS.XML" counts as ending in ".xml" and the exports do not append a
// second extension.
bool TerminaCom(const std::string& texto, const std::string& fim) {
  return QString::fromStdString(texto).endsWith(QString::fromStdString(fim), Qt::CaseInsensitive);
}

// The columns of a Selected list; its titles' "~" become blanks.
std::vector<ModeloDataSet::Coluna> ColunasDe(const std::vector<std::string>& selected) {
  std::vector<ModeloDataSet::Coluna> colunas;
  for (const std::string& entrada : selected) {
    // An entry "NOME<TAB>30<TAB>Nome~Cliente" gives field NOME, width 30 and title "Nome Cliente".
    // Missing pieces leave what DoCampo set.
    const std::vector<std::string> partes = Parte(entrada, '\t');
    if (Trim(partes[0]).empty()) continue;
    ModeloDataSet::Coluna c = ModeloDataSet::Coluna::DoCampo(Trim(partes[0]));
    // Text that is not a whole number becomes 0, which SetColumnAttributes takes as "leave the
    // view's width alone".
    if (partes.size() > 1) c.largura = QString::fromStdString(partes[1]).trimmed().toInt();
    if (partes.size() > 2) c.titulo = QString::fromStdString(partes[2]).replace('~', ' ').toStdString();
    colunas.push_back(std::move(c));
  }
  return colunas;
}

// The view's current row follows the dataset's record and moves it.
void LigaCursor(QTableView& view, ModeloDataSet& modelo, bool& seguindo) {
  // The handlers hold references to the view, the model and the flag, so all three must live as
  // long as the connection does.
  modelo.aoRolar = [&view, &modelo, &seguindo](int linha) {
    // Without the flag the two handlers would call each other: setCurrentIndex raises
    // currentRowChanged, which moves the dataset, which scrolls the view again.
    if (seguindo) return;
    seguindo = true;
    // Scrolling keeps the user's column; with no current cell column() is -1 and the first column
    // is used.
    const int coluna = std::max(view.currentIndex().column(), 0);
    if (linha >= 0 && modelo.columnCount() > 0) view.setCurrentIndex(modelo.index(linha, coluna));
    seguindo = false;
  };
  // The selection model belongs to the model set on the view, so setModel has to come before this
  // connection; a later setModel would bring a selection model that lacks it.
  QObject::connect(view.selectionModel(), &QItemSelectionModel::currentRowChanged, &view,
                   [&modelo, &seguindo](const QModelIndex& atual, const QModelIndex&) {
                     if (seguindo || !atual.isValid()) return;
                     seguindo = true;
                     modelo.MoveParaLinha(atual.row());
                     seguindo = false;
                   });
}

void CaixaDeErro(const std::string& texto) {
  QApplication::beep();
  util::MsgErro(texto, "Erro", 0, 0);
}

// The default save dialog over a "description | pattern|..." filter.
bool PerguntaArquivo(const std::string& filtro, std::string& arquivo, int& indice) {
  const std::vector<std::string> partes = Parte(filtro, '|');
  QStringList filtros;
  // Descriptions sit at the even positions and the patterns between them are skipped, since
  // QFileDialog reads the wildcards from the parentheses in the description. A last piece without
  // a partner is dropped.
  for (size_t i = 0; i + 1 < partes.size(); i += 2) filtros << QString::fromStdString(Trim(partes[i]));
  QFileDialog dialogo(QApplication::activeWindow());
  dialogo.setAcceptMode(QFileDialog::AcceptSave);
  dialogo.setNameFilters(filtros);
  // On cancel the caller's file and index stay untouched.
  if (dialogo.exec() != QDialog::Accepted || dialogo.selectedFiles().isEmpty()) return false;
  arquivo = dialogo.selectedFiles().first().toStdString();
  // The list counts from 0 and callers from 1, so the second filter gives 2. A filter not found
  // gives -1 + 1 = 0, which the callers turn into their first format.
  indice = static_cast<int>(filtros.indexOf(dialogo.selectedNameFilter())) + 1;
  return true;
}

std::string TituloExportacao() {
  return "Data/Hora : " + QDate::currentDate().toString("dd/MM/yyyy").toStdString() + " " +
         QTime::currentTime().toString("hh:mm:ss").toStdString();
}

bool Numerico(FieldType tipo) {
  switch (tipo) {
    case FieldType::dtInt16:
    case FieldType::dtInt32:
    case FieldType::dtInt64:
    case FieldType::dtSingle:
    case FieldType::dtDouble:
    case FieldType::dtCurrency:
    case FieldType::dtBCD:
    case FieldType::dtFmtBCD:
      return true;
    default:
      return false;
  }
}

// A table as the spreadsheet writer takes it: each cell's value beside its text.
GradeExportada GradeDaTabela(TabelaExportada tabela, const ModeloDataSet& modelo, const std::vector<int>& linhas) {
  // The rows must be the ones the table was built from, in the same order, or the values would
  // stand beside the wrong texts.
  GradeExportada g;
  DataSet* dados = modelo.Dados();
  for (const int l : linhas) {
    std::vector<Value> valores;
    for (int c = 0; c < modelo.columnCount(); ++c) {
      const Field* campo = modelo.CampoDaColuna(c);
      // A column without a field, a closed dataset or a row past the last record still adds an
      // empty value, so each row keeps one value per column.
      valores.push_back(campo && dados && dados->Active() && static_cast<size_t>(l) < dados->RecordCount()
                            ? dados->RecordValue(static_cast<size_t>(l), *campo)
                            : Value());
    }
    g.valores.push_back(std::move(valores));
  }
  // Read before the table is moved into the result below. A width of 20 becomes 140.
  for (const int largura : tabela.larguras) g.larguras.push_back(largura * 7);
  g.tabela = std::move(tabela);
  return g;
}

}  // namespace

TabelaExportada TabelaDoModelo(const ModeloDataSet& modelo, const std::string& titulo) {
  std::vector<int> linhas(static_cast<size_t>(modelo.rowCount()));
  // Lists every model row in its own order: three rows give 0, 1, 2.
  std::iota(linhas.begin(), linhas.end(), 0);
  return TabelaDoModelo(modelo, titulo, linhas);
}

TabelaExportada TabelaDoModelo(const ModeloDataSet& modelo, const std::string& titulo, const std::vector<int>& linhas) {
  TabelaExportada t;
  t.titulo = titulo;
  std::vector<bool> numero;
  for (int c = 0; c < modelo.columnCount(); ++c) {
    t.colunas.push_back(modelo.headerData(c, Qt::Horizontal, Qt::DisplayRole).toString().toStdString());
    const Field* campo =
        modelo.Dados() ? modelo.Dados()->FindField(modelo.Colunas()[static_cast<size_t>(c)].campo) : nullptr;
    // Decided once per column. Only stored numeric fields shown as plain text count as numbers; a
    // check box or list column shows something other than the stored number.
    numero.push_back(campo && campo->Kind() == FieldKind::fkData && Numerico(campo->DataType()) &&
                     modelo.Colunas()[static_cast<size_t>(c)].tipo == ModeloDataSet::TipoColuna::Texto);
  }
  for (const int l : linhas) {
    std::vector<CelulaExportada> linha;
    for (int c = 0; c < modelo.columnCount(); ++c) {
      CelulaExportada cel{modelo.Texto(l, c).toStdString()};
      // An empty cell in a numeric column is not marked as a number, as it has no digits to write.
      cel.numero = numero[static_cast<size_t>(c)] && !cel.texto.empty();
      linha.push_back(std::move(cel));
    }
    t.linhas.push_back(std::move(linha));
  }
  AjustaLarguras(t);
  return t;
}

// ---- TTBGrid -------------------------------------------------------------------

TTBGrid::TTBGrid(QWidget* pai) : QTableView(pai), modelo_(new ModeloDataSet(this)) {
  modelo_->Editavel = true;  // each column's read-only state decides
  // Must precede LigaCursor, which connects to the selection model created here.
  setModel(modelo_);
  LigaCursor(*this, *modelo_, seguindo_);
  opcoes_ = dgEnterToTab | dgAllowInsert | dgShowCellHint;
  // Both hooks are plain members, so a caller can replace them after construction; the search
  // form's export uses the same two.
  dialogoSalvar = PerguntaArquivo;
  abreArquivo = [](const std::string& arquivo) {
    QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(arquivo)));
  };
  setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed |
                  QAbstractItemView::AnyKeyPressed);
  Set_Aparencia(TAparencia::TAAzul);
}

TTBGrid::~TTBGrid() = default;

void TTBGrid::SetDataSource(data::TDS* fonte) {
  modelo_->SetDataSource(fonte);
  // Only switches AutoEdit on; a source that already has it keeps it until the grid gains focus,
  // when focusInEvent copies the grid's setting either way.
  if (fonte && XAutoEdit) fonte->AutoEdit = true;
  SetColumnAttributes();
}

void TTBGrid::Set_AutoEdit(bool valor) {
  // Remembered even without a source, so SetDataSource can apply it to one attached later.
  XAutoEdit = valor;
  if (DataSource()) DataSource()->AutoEdit = valor;
}

void TTBGrid::Set_Aparencia(TAparencia valor) {
  FAparecia = valor;
  cor_ = 0xFFFFFF;
  if (valor == TAparencia::TAClassico) {
    corTitulo_ = corRodape_ = CorVyn(QApplication::palette().color(QPalette::Button));
  } else {
    corTitulo_ = 0xDBDBDB;
    // Colours are in BBGGRR order: 0xC08000 is blue 192, green 128, red 0.
    corRodape_ = 0xC08000;
  }
  corAlternada_ = util::Globais().XCorJanelaEstilo;
  AplicaCores();
}

void TTBGrid::AplicaCores() {
  QPalette p = palette();
  p.setColor(QPalette::Base, CorQt(cor_));
  p.setColor(QPalette::AlternateBase, CorQt(corAlternada_));
  setPalette(p);
  setAlternatingRowColors(true);
  for (QHeaderView* h : {horizontalHeader(), verticalHeader()}) {
    QPalette ph = h->palette();
    ph.setColor(QPalette::Button, CorQt(corTitulo_));
    ph.setColor(QPalette::Window, CorQt(corTitulo_));
    h->setPalette(ph);
  }
}

void TTBGrid::SetSelected(std::vector<std::string> selected) {
  selected_ = std::move(selected);
  // Takes effect at once, unlike SetControlType, which only stores its list until the search form
  // reads it.
  SetColumnAttributes();
}

void TTBGrid::SetHint(std::string hint) {
  hint_ = std::move(hint);
  setToolTip(QString::fromStdString(hint_));
}

void TTBGrid::Loaded() {
  corAlternada_ = util::Globais().XCorJanelaEstilo;
  AplicaCores();
  // SetOptions only stores the bits; row selection reaches the view here, so the options have to
  // be set before Loaded.
  if (opcoes_ & dgRowSelect) {
    opcoes_ |= dgAlwaysShowSelection;
    setSelectionBehavior(QAbstractItemView::SelectRows);
  }
  // Cleared on every load, so Options() no longer reports this bit afterwards even if a caller had
  // set it.
  opcoes_ &= ~static_cast<unsigned>(dgAlwaysShowEditor);
  // The search line once, however often the grid is loaded.
  std::string hint = hint_;
  // The first 29 characters are "CTRL+F para pesquisa de grade", the part before the parenthesis,
  // so a line whose bracketed text differs is found too.
  const std::string inicio = std::string(kLinhaPesquisa).substr(0, 29);
  for (size_t p; (p = hint.find(inicio)) != std::string::npos;) {
    const size_t fim = hint.find(')', p);
    // Removes the line up to its closing parenthesis, or to the end of the hint if there is none.
    // Each pass shortens the hint, so the loop ends.
    hint.erase(p, fim == std::string::npos ? std::string::npos : fim - p + 1);
  }
  // Trim also takes off a return left at the end by an earlier load. A hint "Clientes" ends up as
  // "Clientes", a return, then the search line.
  hint = Trim(util::TiraEnter(hint));
  if (!hint.empty()) hint += "\r";
  SetHint(hint + kLinhaPesquisa);
}

void TTBGrid::SetColumnAttributes() {
  // Replaces the columns along with their read-only marks, which is why SetReadOnly runs at the
  // end.
  modelo_->SetColunas(ColunasDe(selected_));
  // Selected widths count characters: at an average of 7 pixels, a width of 30 gives 30 * 7 + 8 =
  // 218 pixels.
  const int media = fontMetrics().averageCharWidth();
  for (int c = 0; c < modelo_->columnCount(); ++c)
    if (modelo_->Colunas()[static_cast<size_t>(c)].largura > 0)
      setColumnWidth(c, modelo_->Colunas()[static_cast<size_t>(c)].largura * media + 8);
  SetReadOnly();
}

void TTBGrid::SetReadOnly() {
  DataSet* dados = modelo_->Dados();
  // The exact type also makes the static_cast below valid.
  if (!dados || typeid(*dados) != typeid(data::TTB)) return;  // exactly a TTB, not a descendant
  const auto dicionario = data::XTabelasSistema();
  const int tabela = dicionario->PosTabela(static_cast<data::TTB*>(dados)->TabelaSemDB());
  // A table the dictionary does not know leaves the columns as they are, and so does an unknown
  // field in the loop.
  if (tabela < 0) return;
  for (int c = 0; c < modelo_->columnCount(); ++c) {
    ModeloDataSet::Coluna& coluna = modelo_->ColunaAt(c);
    if (coluna.campo.empty()) continue;
    const int campo = dicionario->PosCampo(tabela, coluna.campo);
    if (campo < 0) continue;
    const data::TSatrib& atrib = dicionario->Tabelas()[static_cast<size_t>(tabela)].Campos[static_cast<size_t>(campo)];
    // Marks are only ever added here; removing one takes a rebuild through SetColumnAttributes.
    if (!Trim(atrib.TabelaLookup).empty() || atrib.SomenteLeitura) {
      coluna.somenteLeitura = true;
      modelo_->ColunaMudou(c);
    }
  }
}

void TTBGrid::FocoCelula(const std::string& pColuna, int pLinha) {
  DataSet* dados = modelo_->Dados();
  // Rows count from 1 for the caller: 5 moves to model row 4, and 0 or less keeps the current
  // record. A row past the end shows a message, yet the column is still focused.
  if (pLinha > 0 && dados && dados->Active()) {
    if (static_cast<size_t>(pLinha) > dados->RecordCount())
      util::MsgInfo("Linha \"" + std::to_string(pLinha) + "\" não encontrada.", 396, 860);
    else
      modelo_->MoveParaLinha(pLinha - 1);
  }
  if (Trim(pColuna).empty()) return;
  const int coluna = modelo_->ColunaDoCampo(Trim(pColuna));
  if (coluna < 0) {
    util::MsgInfo("Coluna \"" + pColuna + "\" não encontrada.", 396, 860);
    return;
  }
  setFocus();
  // LinhaAtual can be negative, in which case the first row is used.
  setCurrentIndex(modelo_->index(std::max(modelo_->LinhaAtual(), 0), coluna));
}

int TTBGrid::TotalLinhas() const {
  DataSet* dados = modelo_->Dados();
  return dados && dados->Active() ? static_cast<int>(dados->RecordCount()) : 0;
}

void TTBGrid::ExportGridData() {
  if (!DataSource()) return CaixaDeErro("TTBGrid Error : Grid sem DataSource!");
  DataSet* dados = modelo_->Dados();
  if (!dados || !dados->Active()) return CaixaDeErro("TTBGrid Error : Inactive Table!");
  try {
    std::string arquivo;
    int indice = 0;
    // A missing hook and a cancelled dialog both end the export with nothing written.
    if (!dialogoSalvar || !dialogoSalvar(kFiltroExportacao, arquivo, indice)) return;
    static const char* const kExtensoes[] = {".slk", ".htm", ".txt", ".xml"};
    // The index picks the extension and is also cast to the format, so the filter text, this array
    // and the enumeration must keep the same order. Anything outside 1 to 4 becomes 1, which keeps
    // the array access in range.
    if (indice < 1 || indice > 4) indice = 1;
    // With index 3, "dados" becomes "dados.txt" while "dados.TXT" stays as typed.
    if (!TerminaCom(arquivo, kExtensoes[indice - 1])) arquivo += kExtensoes[indice - 1];
    EscreveTabela(TabelaDoModelo(*modelo_, TituloExportacao()), static_cast<FormatoExportacao>(indice), arquivo);
    if (abreArquivo) abreArquivo(arquivo);
  } catch (const std::exception& e) {
    CaixaDeErro(std::string("Erro ao Exportar Dados\r\r") + e.what());
  }
}

void TTBGrid::PesquisaGrid() {
  DataSet* dados = modelo_->Dados();
  // The search moves the record of the shared dataset, so it is refused while a record is being
  // inserted or edited.
  if (DataSource() && dados && dados->State() != DataSetState::dsBrowse) {
    util::MsgInfo("Não é possivel pesquisar em inserção/edição", 396, 860);
    return;
  }
  TFMTBGridPesquisa form(window());
  // Taken before the form can move the record; 0 means there is nothing to return to.
  form.MarcaRegistro = dados ? dados->GetBookmark() : 0;
  form.CarregaDados(*this);
  FMTBGridPesquisa = &form;
  // exec blocks, so the hook is queued and runs inside the form's event loop. With the form as
  // context, the call is dropped if the form is gone first.
  if (aoMostrarPesquisa) QTimer::singleShot(0, &form, [this, &form] { aoMostrarPesquisa(form); });
  const int resultado = form.exec();
  FMTBGridPesquisa = nullptr;
  dados = modelo_->Dados();  // the dataset may have gone meanwhile
  // Accepting leaves the dataset on the record found; any other way of closing goes on to restore
  // the marked one.
  if (resultado == QDialog::Accepted || !dados || !dados->Active() || form.MarcaRegistro == 0) return;
  try {
    dados->GotoBookmark(form.MarcaRegistro);
  } catch (const std::exception& e) {
    // If the marked record cannot be reached, the failure is only logged and the user is not
    // interrupted.
    RegisterLog::Log(std::string("Pesquisa de Grade: o registro marcado não existe mais: ") + e.what());
  }
}

void TTBGrid::keyPressEvent(QKeyEvent* e) {
  const bool ctrl = e->modifiers() & Qt::ControlModifier;
  // The key still goes on to QTableView once the search form has closed.
  if (ctrl && e->key() == Qt::Key_F) PesquisaGrid();
  // Enter moves one column to the right, and on the last column it stays put but is still
  // consumed. With Ctrl, or while a cell is being edited, it goes to QTableView instead.
  if ((opcoes_ & dgEnterToTab) && !ctrl && (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) &&
      state() != QAbstractItemView::EditingState && currentIndex().isValid()) {
    const int proxima = currentIndex().column() + 1;
    if (proxima < modelo_->columnCount()) setCurrentIndex(modelo_->index(currentIndex().row(), proxima));
    e->accept();
  } else {
    QTableView::keyPressEvent(e);
  }
  if (FExporta_HTM_XLS && ctrl && (e->modifiers() & Qt::ShiftModifier) && e->key() == Qt::Key_E) ExportGridData();
}

void TTBGrid::focusInEvent(QFocusEvent* e) {
  // Several controls can share one source, so the grid puts its own setting back whenever it gains
  // focus.
  if (DataSource()) DataSource()->AutoEdit = XAutoEdit;
  QTableView::focusInEvent(e);
}

void TTBGrid::mouseDoubleClickEvent(QMouseEvent* e) {
  // The view handles the click first, so OnDblClick runs with the clicked cell already processed.
  QTableView::mouseDoubleClickEvent(e);
  if (OnDblClick) OnDblClick();
}

QString TTBGrid::DicaDaCelula(const QModelIndex& indice) const {
  if (!indice.isValid()) return {};
  const QString texto = modelo_->Texto(indice.row(), indice.column());
  if (texto.isEmpty()) return {};
  const Field* campo = modelo_->Dados()
                           ? modelo_->Dados()->FindField(modelo_->Colunas()[static_cast<size_t>(indice.column())].campo)
                           : nullptr;
  const bool memo = campo && campo->Kind() == FieldKind::fkData &&
                    (campo->DataType() == FieldType::dtMemo || campo->DataType() == FieldType::dtWideMemo ||
                     campo->DataType() == FieldType::dtBlob);
  // Rich text wraps; a memo's hint is at most 300 pixels wide.
  const QString html = texto.toHtmlEscaped().replace('\n', "<br>");
  return memo ? "<table width=\"300\"><tr><td>" + html + "</td></tr></table>" : "<p>" + html + "</p>";
}

bool TTBGrid::viewportEvent(QEvent* e) {
  if (e->type() == QEvent::ToolTip && (opcoes_ & dgShowCellHint)) {
    auto* ajuda = static_cast<QHelpEvent*>(e);
    // The event's position is relative to the viewport, as indexAt expects. Off the cells the
    // index is invalid, the hint is empty and QTableView handles the event.
    const QString dica = DicaDaCelula(indexAt(ajuda->pos()));
    if (!dica.isEmpty()) {
      QToolTip::showText(ajuda->globalPos(), dica, viewport());
      return true;
    }
  }
  return QTableView::viewportEvent(e);
}

// ---- TFMTBGridPesquisa ----------------------------------------------------------

TFMTBGridPesquisa::TFMTBGridPesquisa(QWidget* pai) : QDialog(pai), grid_(new TJUVcxGrid(this)) {
  setObjectName("FMTBGridPesquisa");
  setWindowTitle("Pesquisa de Grade");
  grid_->setObjectName("JUVcxGrid1");
  // One form for every grid's data: no saved layouts of its own; it finds, it does not edit.
  grid_->_CarregarMenuVisoesLayout = false;
  grid_->_NavegadorBotoes = TNavegadorBotoes::nbNavegacao;
  view_ = grid_->AdicionaView("JUVcxGrid1DBTableView1");
  // The model belongs to the view; this is only a shortcut to it.
  modelo_ = &view_->Modelo();
  view_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  view_->SetFindPanelModo(TFindPanelModo::fpdmAlways);
  ok_ = new QPushButton("Ok", this);
  cancelar_ = new QPushButton("Cancelar", this);
  exportar_ = new QPushButton("Exportar dados...", this);
  auto* rodape = new QHBoxLayout;
  rodape->addWidget(exportar_);
  rodape->addStretch();
  rodape->addWidget(ok_);
  rodape->addWidget(cancelar_);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(grid_);
  layout->addLayout(rodape);
  // PesquisaGrid tells the outcomes apart by the dialog result: accept keeps the record found,
  // reject returns to the marked one. A double click on a row counts as Ok.
  connect(ok_, &QPushButton::clicked, this, &QDialog::accept);
  connect(cancelar_, &QPushButton::clicked, this, &QDialog::reject);
  connect(exportar_, &QPushButton::clicked, this, [this] { ExportarDados(); });
  connect(view_, &QTableView::doubleClicked, this, &QDialog::accept);
}

TFMTBGridPesquisa::~TFMTBGridPesquisa() {
  if (FMTBGridPesquisa == this) FMTBGridPesquisa = nullptr;
  // Runs before QWidget's destructor deletes the children, so the view still exists here.
  view_->SetDataSource(nullptr);  // the source outlives the form, not its observers
}

void TFMTBGridPesquisa::CarregaDados(TTBGrid& pGrid) {
  grade_ = &pGrid;
  // Only the timer in showEvent turns painting back on, so this has to be called before the form
  // is shown.
  view_->setUpdatesEnabled(false);  // until shown
  std::vector<ModeloDataSet::Coluna> colunas = ColunasDe(pGrid.Selected());
  if (colunas.empty())
    for (const auto& c : pGrid.Modelo().Colunas()) colunas.push_back(ModeloDataSet::Coluna::DoCampo(c.campo, c.titulo));
  for (auto& c : colunas) c.largura = 0;  // best fit when shown
  modelo_->SetColunas(std::move(colunas));
  view_->SetDataSource(pGrid.DataSource());
  // An entry "ATIVO;CheckBox;S;N" makes column ATIVO a check box, checked for "S" and unchecked
  // for "N". Blank entries and fields without a column are skipped.
  for (const std::string& entrada : pGrid.ControlType()) {
    if (Trim(entrada).empty()) continue;
    const std::vector<std::string> p = Parte(entrada, ';');
    const int col = modelo_->ColunaDoCampo(Trim(p[0]));
    if (col < 0) continue;
    ModeloDataSet::Coluna& c = modelo_->ColunaAt(col);
    // Starts from plain text, so an unknown kind or a control that is not found leaves a readable
    // column.
    c.tipo = ModeloDataSet::TipoColuna::Texto;
    const std::string tipo = p.size() > 1 ? Trim(p[1]) : "";
    const std::string p1 = p.size() > 2 ? p[2] : "", p2 = p.size() > 3 ? p[3] : "";
    if (tipo == "CheckBox") {
      c.tipo = ModeloDataSet::TipoColuna::CheckBox;
      c.valorMarcado = p1;
      c.valorDesmarcado = p2;
    } else if (tipo == "CustomEdit") {
      QWidget* dono = pGrid.window();
      // The control is found by object name among the children of the grid's window, so the name
      // must match the one used on that screen.
      QWidget* controle = dono ? dono->findChild<QWidget*>(QString::fromStdString(Trim(p1))) : nullptr;
      if (auto* combo = dynamic_cast<TTBComboBox*>(controle)) {
        // An item given without a value of its own is a plain text list.
        if (combo->count() > 0 && combo->itemData(0).toString() != combo->itemText(0)) {
          c.tipo = ModeloDataSet::TipoColuna::Lista;
          c.itens.clear();
          // Each pair holds the text shown and then the stored value.
          for (int i = 0; i < combo->count(); ++i)
            c.itens.emplace_back(combo->itemText(i).toStdString(), combo->itemData(i).toString().toStdString());
        }
      } else if (auto* edit = dynamic_cast<EditDados*>(controle)) {
        // The column then shows the field the edit control is bound to; a control without a field
        // leaves the column's own.
        if (!edit->DataField().empty()) c.campo = edit->DataField();
      }
    }
    modelo_->ColunaMudou(col);
  }
  modelo_->SetColunas(modelo_->Colunas());  // a column bound to another field reads it from now
  grid_->Loaded();
}

void TFMTBGridPesquisa::showEvent(QShowEvent* e) {
  // On a 1920 by 1080 screen the form becomes 1840 by 930.
  if (QScreen* tela = screen()) resize(tela->geometry().width() - 80, tela->geometry().height() - 150);
  QDialog::showEvent(e);
  // Queued so that it runs after the show event has been handled; column widths are then fitted to
  // their contents.
  QTimer::singleShot(0, this, [this] {
    view_->setUpdatesEnabled(true);
    view_->resizeColumnsToContents();
  });
}

void TFMTBGridPesquisa::ExportarDados() {
  // The grid is known only after CarregaDados, and its hooks serve this export too.
  if (!grade_ || !grade_->dialogoSalvar) return;
  try {
    std::string arquivo;
    int indice = 0;
    if (!grade_->dialogoSalvar(kFiltroExportacao, arquivo, indice)) return;
    struct Tipo {
      const char* extensao;
      std::optional<FormatoExportacao> formato;
    };
    // The order must follow this form's kFiltroExportacao, which differs from the grid's. An entry
    // without a format is one EscreveTabela is not used for.
    static const Tipo kTipos[] = {{".xml", FormatoExportacao::Xml},
                                  {".txt", FormatoExportacao::Texto},
                                  {".xls", std::nullopt},
                                  {".xlsx", std::nullopt},
                                  {".html", FormatoExportacao::Html}};
    // An index outside the five entries falls back to XML.
    if (indice < 1 || indice > 5) indice = 1;
    const Tipo& tipo = kTipos[indice - 1];
    const bool xlsx = indice == 4;
    // Only .xls is turned away: .xlsx has no format either, but goes to its own writer below.
    if (!tipo.formato && !xlsx) {
      util::MsgErro(
          "Formato " + std::string(tipo.extensao) + " não disponível nesta plataforma; use .xlsx, .xml, .txt ou .html",
          "Erro", 0, 0);
      return;
    }
    if (!TerminaCom(arquivo, tipo.extensao)) arquivo += tipo.extensao;
    // The rows the find panel lets through, in the order shown.
    std::vector<int> linhas;
    // Filter rows are translated to model rows: if the panel shows model rows 7 and 2, in that
    // order, the list is 7, 2.
    for (int r = 0; r < view_->Filtro().rowCount(); ++r)
      linhas.push_back(view_->Filtro().mapToSource(view_->Filtro().index(r, 0)).row());
    TabelaExportada t = TabelaDoModelo(*modelo_, "", linhas);
    // The same row list built the table, so values and texts line up. In the other branch the
    // format is present, since .xls has already returned.
    if (xlsx)
      EscreveXlsx(GradeDaTabela(std::move(t), *modelo_, linhas), true, arquivo);
    else
      EscreveTabela(t, *tipo.formato, arquivo);
    if (grade_->abreArquivo) grade_->abreArquivo(arquivo);
  } catch (const std::exception& e) {
    CaixaDeErro(std::string("Erro ao Exportar Dados\r\r") + e.what());
  }
}

}  // namespace vyn::ui
