/*
 * Runs the plain search window: the user picks one of a table's search definitions, enters a text
 * or a date, and the chosen record's key values go back to the requester. ExecutaPesquisaGenerica
 * fills in the form and runs it; the first show loads definitions and preferences in Pesquisa(),
 * then ConfiguraColunas() opens the result table empty so that its columns exist, and
 * ExecutaPesquisa() later opens it with the real statement. Definitions come over the query
 * connection, while results and stored preferences use the result table's connection. Rows land in
 * the form's own XTB unless the requester hands over a table. XOK, not the dialog code, tells the
 * requester whether a record was chosen.
 */
#include "framework/ui/search/fm_pesquisa.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QRadioButton>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "core/regional.h"
#include "core/register_log.h"
#include "framework/data/dictionary/dicionario.h"
#include "framework/data/facade/tini_rotinas.h"
#include "framework/ui/grid/juv_cxgrid.h"
#include "framework/ui/search/colunas_pesquisa.h"
#include "framework/util/db/orcamento_colunas.h"
#include "framework/util/globais.h"
#include "framework/util/notifier.h"

namespace vyn::ui {

namespace {

constexpr const char* kDicaFonetica =
    "Executa a pesquisa pela fonética da palavra. Exemplos \"Luiz\"e \"Luis\", \"Brasil\" e \"Brazil\". OBS: Ao "
    "ativar essa pesquisa a performance poderá ser prejudicada.";
// In pixels. It applies both to the empty columns and to the fit after the first search, so one
// long text field does not push the others out of view.
constexpr int kLarguraMaximaColuna = 400;

QString Q(const std::string& texto) { return QString::fromStdString(texto); }

// For failures that are not put in front of the user, such as a preference that could not be
// stored; a failing search shows a message box instead.
void Registra(const std::string& texto) { RegisterLog::Log("Pesquisa: " + texto, LogColor::clRed); }

// Accepts null, so the result of FindField can be passed without a check.
bool CampoData(const Field* f) {
  return f != nullptr && (f->DataType() == FieldType::dtDate || f->DataType() == FieldType::dtDateTime ||
                          f->DataType() == FieldType::dtDateTimeStamp);
}

// The SQL-wait cursor for the time of a statement.
class CursorSql {
 public:
  // Tied to the object's lifetime, so the cursor also goes back to normal when opening the
  // statement throws.
  CursorSql() { Muda(true); }
  ~CursorSql() { Muda(false); }

 private:
  static void Muda(bool esperando) {
    if (const auto n = util::GetNotifier()) n->CursorEsperaSql(esperando);
  }
};

// The view's column of a field: result columns may come back in another
// letter case than the dictionary writes.
std::string NomeDaColuna(TcxGridDBTableView& view, const std::string& campo) {
  // Returns the view's own spelling: "NOME " from the dictionary finds a column "nome" and gives
  // "nome". With no such column the trimmed name comes back in upper case, so the caller has a
  // name to create a column with.
  for (int c = 0; c < view.Modelo().columnCount(); ++c)
    if (SameText(view.Modelo().NomeDaColuna(c), Trim(campo))) return view.Modelo().NomeDaColuna(c);
  return UpperCase(Trim(campo));
}

QPushButton* Botao(const QString& texto, QWidget* parent) {
  auto* b = new QPushButton(texto, parent);
  // Enter belongs to the search box and the grid, not to a default button.
  b->setAutoDefault(false);
  b->setDefault(false);
  return b;
}

}  // namespace

// Each button's id is its position in the list, which is what SetItemIndex() and Item() look up.
TRadioGroup::TRadioGroup(const QString& titulo, const QStringList& itens, QWidget* parent) : QGroupBox(titulo, parent) {
  auto* layout = new QVBoxLayout(this);
  for (int i = 0; i < itens.size(); ++i) {
    auto* r = new QRadioButton(itens[i], this);
    grupo_.addButton(r, i);
    layout->addWidget(r);
  }
}

void TRadioGroup::SetItemIndex(int indice) {
  if (QAbstractButton* b = grupo_.button(indice)) {
    b->setChecked(true);
  } else if (QAbstractButton* marcado = grupo_.checkedButton()) {
    // An exclusive group refuses to uncheck its checked button, so exclusivity is lifted for that
    // moment. An index without a button, such as -1, thus leaves nothing selected.
    grupo_.setExclusive(false);
    marcado->setChecked(false);
    grupo_.setExclusive(true);
  }
}

// The static cast holds because the constructor adds nothing but radio buttons; an unknown index
// gives null.
QRadioButton* TRadioGroup::Item(int indice) const { return static_cast<QRadioButton*>(grupo_.button(indice)); }

// Builds widgets and wiring without touching the database: the connections are set afterwards, and
// the data is loaded at the first show.
TFMPesquisa::TFMPesquisa(QWidget* parent) : QDialog(parent) {
  setObjectName("FMPesquisa");
  setWindowTitle("Pesquisa");
  XTB = std::make_unique<data::TTB>("XTB");
  DSXTB.DataSet = XTB.get();
  DSXTB.AutoEdit = false;

  JUVcxGrid1 = new QTableWidget(0, 1, this);
  JUVcxGrid1->setObjectName("JUVcxGrid1");
  JUVcxGrid1->setHorizontalHeaderLabels({"Pesquisar por"});
  JUVcxGrid1->horizontalHeader()->setStretchLastSection(true);
  JUVcxGrid1->verticalHeader()->setVisible(false);
  JUVcxGrid1->setSelectionBehavior(QAbstractItemView::SelectRows);
  JUVcxGrid1->setSelectionMode(QAbstractItemView::SingleSelection);
  JUVcxGrid1->setEditTriggers(QAbstractItemView::NoEditTriggers);
  JUVcxGrid1->setMaximumWidth(220);
  EPesquisa = new QLineEdit(this);
  EPesquisa->setObjectName("EPesquisa");
  TBData1 = new QDateEdit(this);
  TBData1->setObjectName("TBData1");
  TBData1->setDisplayFormat("dd/MM/yyyy");
  TBData1->setCalendarPopup(true);
  TBData1->setDate(QDate::currentDate());
  // The box's hidden state doubles as the mode: when it is not hidden, ExecutaPesquisa() searches
  // by date. ConfiguraEntrada() switches it.
  TBData1->setVisible(false);
  RGOpcao = new TRadioGroup("Opções", {"Iniciando com", "Exato", "Contendo"}, this);
  RGAtivos = new TRadioGroup("Ativo/Inativo", {"Ativo", "Inativo", "Todos"}, this);
  cbBuscaFonetica = new QCheckBox("Busca Fonética", this);
  cbBuscaFonetica->setToolTip(kDicaFonetica);
  TBGridPesq = new TJUVcxGrid(this);
  TBGridPesq->setObjectName("TBGridPesq");
  // The views menu is built only once the columns are set up.
  TBGridPesq->_CarregarMenuVisoesLayout = false;
  TBGridPesq->_SalvarAutomaticamenteUltimoLayout = true;
  // A search lists records to choose from: moving among them only, no
  // editing buttons and no new-item row.
  TBGridPesq->_NavegadorBotoes = TNavegadorBotoes::nbNavegacao;
  TBGridPesqDBTableView1 = TBGridPesq->AdicionaView("TBGridPesqDBTableView1");
  TBGridPesqDBTableView1->SetDataSource(&DSXTB);
  BtnOk = Botao("&Ok", this);
  BtnCancelar = Botao("&Cancelar", this);
  BtnPesq = Botao("Pesq.", this);
  BtnPesqAvancada = Botao("Pesq. Avançada", this);
  BtnUserButton1 = Botao("", this);
  BtnUserButton1->setObjectName("BtnUserButton1");
  BtnUserButton2 = Botao("", this);
  BtnUserButton2->setObjectName("BtnUserButton2");

  auto* entrada = new QHBoxLayout;
  auto* caixas = new QVBoxLayout;
  caixas->addWidget(EPesquisa);
  caixas->addWidget(TBData1);
  caixas->addWidget(cbBuscaFonetica);
  caixas->addStretch();
  entrada->addLayout(caixas, 1);
  entrada->addWidget(RGOpcao);
  entrada->addWidget(RGAtivos);
  auto* topo = new QHBoxLayout;
  topo->addWidget(JUVcxGrid1);
  topo->addLayout(entrada, 1);
  auto* botoes = new QHBoxLayout;
  for (QPushButton* b : {BtnUserButton1, BtnUserButton2}) botoes->addWidget(b);
  botoes->addStretch();
  for (QPushButton* b : {BtnPesq, BtnPesqAvancada, BtnOk, BtnCancelar}) botoes->addWidget(b);
  layoutPrincipal_ = new QVBoxLayout(this);
  layoutPrincipal_->addLayout(topo);
  layoutPrincipal_->addWidget(TBGridPesq, 1);
  layoutPrincipal_->addLayout(botoes);

  // The two entry boxes and the result view share one filter, and eventFilter() tells them apart
  // by the object.
  EPesquisa->installEventFilter(this);
  TBData1->installEventFilter(this);
  TBGridPesqDBTableView1->installEventFilter(this);
  connect(BtnOk, &QPushButton::clicked, this, [this] { BtnOkClick(); });
  connect(BtnCancelar, &QPushButton::clicked, this, [this] { reject(); });
  connect(BtnPesq, &QPushButton::clicked, this, [this] { ExecutaPesquisa(); });
  connect(BtnPesqAvancada, &QPushButton::clicked, this, [this] { BtnPesqAvancadaClick(); });
  connect(BtnUserButton1, &QPushButton::clicked, this, [this] {
    if (UserButtom1) UserButtom1(BtnUserButton1, nullptr);
  });
  connect(BtnUserButton2, &QPushButton::clicked, this, [this] {
    if (UserButtom1) UserButtom1(BtnUserButton2, nullptr);
  });
  connect(TBGridPesqDBTableView1, &QAbstractItemView::doubleClicked, this, [this] { BtnOkClick(); });
  connect(JUVcxGrid1, &QTableWidget::currentCellChanged, this, [this](int linha, int, int anterior, int) {
    if (linha != anterior) DefinicaoMudou();
  });
}

// XTB and DSXTB are destroyed before QWidget deletes the child widgets, so the view has to let go
// of them here. A table supplied by the requester is released the same way and is not deleted.
TFMPesquisa::~TFMPesquisa() {
  TBGridPesqDBTableView1->SetDataSource(nullptr);
  DSXTB.DataSet = nullptr;
}

// Concerns XTB alone; a table passed to SetTabelaResultado() brings its own connection.
void TFMPesquisa::SetConexaoResultado(data::TJUVConnection* conexao) { XTB->SetConnection(conexao); }

// Null goes back to XTB. The view is bound again because the source object is the same while the
// data set behind it has changed.
void TFMPesquisa::SetTabelaResultado(data::TTB* tabela) {
  DSXTB.DataSet = tabela ? tabela : XTB.get();
  TBGridPesqDBTableView1->SetDataSource(&DSXTB);
}

data::TJUVConnection* TFMPesquisa::ConexaoResultado() const { return Resultado().Connection(); }

// Rows and definicoes_ run in parallel. The pointer goes into that vector, so it is good until
// Pesquisa() loads the definitions again; with no current row it is null.
const data::TDefinicaoPesquisa* TFMPesquisa::DefinicaoAtual() const {
  const int linha = JUVcxGrid1->currentRow();
  return linha >= 0 && linha < static_cast<int>(definicoes_.size()) ? &definicoes_[static_cast<size_t>(linha)]
                                                                    : nullptr;
}

// An index out of range leaves the current row as it is.
void TFMPesquisa::SelecionaDefinicao(int indice) {
  if (indice >= 0 && indice < JUVcxGrid1->rowCount()) JUVcxGrid1->setCurrentCell(indice, 0);
}

std::string TFMPesquisa::Secao(const char* prefixo) const {
  const util::GlobaisFramework& g = util::Globais();
  // Pesquisa() reads the preferences before ConfiguraColunas() has named the result table; until
  // then Xtabela supplies the name.
  const std::string tabela = Resultado().TableName().empty() ? Xtabela : Resultado().TabelaSemDB();
  return data::SecaoPreferenciaPesquisa(prefixo, XCodEmpresa, g.XCodUsuario, g.XPreferenciasPorUsuario, tabela);
}

// Loads the table's definitions, selects one and restores the stored options. It must run before
// ConfiguraColunas(), which works on the selected definition, and it throws when no query
// connection was set.
void TFMPesquisa::Pesquisa(const std::string& Tabela, const std::string& NomePesquisa) {
  // Must come before the first Secao() call, since the company is part of the preference's
  // section.
  if (XCodEmpresa == 0) XCodEmpresa = 1;
  if (conexaoConsulta_ == nullptr) throw std::runtime_error("Connection não definido para qPequisa");
  definicoes_ = data::DefinicoesPesquisa(
      conexaoConsulta_->Link().Query(data::kSqlDefinicoesPesquisa, data::Params{{"arquivo", Value(Tabela)}}));
  std::string nome;
  data::TJUVConnection* ini = ConexaoResultado();
  // A name asked for by the requester is used for this opening and not remembered. Otherwise the
  // user's last choice is read and XGravarNomePesquisa allows storing a new one; with nothing
  // stored, table CLIENTE starts at "CLIENTE_P_NOME".
  if (!Trim(NomePesquisa).empty()) {
    nome = NomeDado(Tabela, NomePesquisa);
  } else {
    XGravarNomePesquisa = true;
    XNomePesquisaSalva = data::LeTINI(Secao(variante_.secaoNome), data::kChaveNomePesquisa, "", ini);
    if (XNomePesquisaSalva.empty()) XNomePesquisaSalva = Tabela + "_P_" + "NOME";
    nome = XNomePesquisaSalva;
  }
  // Holds until the method ends, so filling the list and selecting the first definition do not run
  // DefinicaoMudou().
  const QSignalBlocker bloqueio(JUVcxGrid1);
  JUVcxGrid1->setRowCount(static_cast<int>(definicoes_.size()));
  for (size_t i = 0; i < definicoes_.size(); ++i)
    JUVcxGrid1->setItem(static_cast<int>(i), 0, new QTableWidgetItem(Q(definicoes_[i].Titulo)));
  const bool listada = std::any_of(definicoes_.begin(), definicoes_.end(),
                                   [&](const data::TDefinicaoPesquisa& d) { return SameText(d.NomePesquisa, nome); });
  // The variant's reserve applies just when a requested name is not in the list; a remembered name
  // that has disappeared goes to LocalizaDefinicao() unchanged.
  if (!listada && !Trim(NomePesquisa).empty() && !variante_.definicaoReserva.empty()) nome = variante_.definicaoReserva;
  SelecionaDefinicao(data::LocalizaDefinicao(definicoes_, nome));
  RGOpcao->SetItemIndex(
      data::IndicePreferencia(data::LeTINI(Secao(variante_.secaoOpcao), data::kChaveIndicePesquisa, "0", ini)));
  RGAtivos->SetItemIndex(
      data::IndicePreferencia(data::LeTINI(Secao(variante_.secaoAtivo), data::kChaveIndicePesquisa, "0", ini)));
  // Text that is not a number counts as 0 and leaves the box unchecked.
  cbBuscaFonetica->setChecked(
      StrToIntDef(Trim(data::LeTINI(Secao(variante_.secaoFonetica), data::kChaveFoneticaPesquisa, "0", ini)), 0) != 0);
}

std::string TFMPesquisa::NomeDado(const std::string& Tabela, const std::string& NomePesquisa) const {
  // Table CLIENTE and search CODIGO give "CLIENTE_P_CODIGO", the form in which definitions are
  // named.
  return Tabela + "_P_" + NomePesquisa;
}

// Prepares the result table for the selected definition and opens it without rows, so the grid has
// columns and ConfiguraEntrada() can read field types before any search is made. Without a
// selected definition nothing is changed.
void TFMPesquisa::ConfiguraColunas() {
  const data::TDefinicaoPesquisa* def = DefinicaoAtual();
  if (def == nullptr) return;
  data::TTB& tb = Resultado();
  tb._IgnoraQueryOnBeforeOpen = false;
  tb.SetIndexFieldNamesTB("");
  if (tb.TableName() != def->arquivo) {
    // The name is changed on a closed table, and only when it differs.
    tb.Close();
    tb.SetTableName(def->arquivo);
  }
  // The table name is part of the key, so each searched table has grid layouts of its own.
  TBGridPesq->_NomeFormINI = variante_.prefixoVisoes + def->arquivo;
  tb.PacketRecords = 0;
  tb.Close();
  const MemTable colunas = conexaoConsulta_->Link().Query(
      data::SqlColunasPesquisa(conexaoConsulta_->Link().Dialect()),
      data::Params{{"arquivo", Value(UpperCase(def->arquivo))}});
  std::vector<std::string> nomes;
  principal_.clear();
  for (size_t r = 0; r < colunas.RowCount(); ++r) {
    nomes.push_back(colunas.Get(r, "NOME").AsString());
    // The first column marked as principal wins; further marks are ignored. ExecutaPesquisa() uses
    // it to find the column that gets more width.
    if (principal_.empty() && colunas.Get(r, "PRINCIPAL").AsInteger() == 1) principal_ = nomes.back();
  }
  tb.Prepare();  // the primary key comes from the dictionary entry
  const std::vector<std::string> campos =
      CamposDoSelect(def->arquivo, data::CamposPesquisa(tb.IndicePrimario(), tb._CamposAdicionaisParaPesquisa, nomes));
  XCamposSelect = data::CamposSelectPesquisa(campos);
  // The order was blanked above, so only one that is still blank is filled in: the variant's fixed
  // index if it has one, otherwise one worked out from the fields the connection reports for the
  // table.
  if (Trim(tb.IndexFieldNamesTB()).empty() && !variante_.indicePadrao.empty()) {
    tb.SetIndexFieldNamesTB(variante_.indicePadrao);
  } else if (Trim(tb.IndexFieldNamesTB()).empty()) {
    std::vector<std::string> daTabela;
    if (ConexaoResultado()) ConexaoResultado()->GetFieldNames("", "", def->arquivo, "", daTabela);
    tb.SetIndexFieldNamesTB(data::IndicePadraoPesquisa(def->arquivo, daTabela));
  }
  if (!tb.Active()) {
    tb.Set_CamposSlq(XCamposSelect);
    tb.TabelaVazia();
    // Hiding the box also drops its condition: ExecutaPesquisa() sends -1 for a hidden one.
    RGAtivos->setVisible(data::TJUVConnection::PosCampo(def->arquivo, "INATIVO") >= 0);
  }
  for (const std::string& n : nomes) TBGridPesq->CriaCampo(NomeDaColuna(*TBGridPesqDBTableView1, n), 0);
  for (int c = 0; c < TBGridPesqDBTableView1->model()->columnCount(); ++c)
    if (TBGridPesqDBTableView1->columnWidth(c) > kLarguraMaximaColuna)
      TBGridPesqDBTableView1->setColumnWidth(c, kLarguraMaximaColuna);
  // Kept because ExecutaPesquisa() has to hide the unlisted columns again after it reopens the
  // table.
  colunasPesquisa_ = nomes;
  OcultaColunasForaDaPesquisa();
  // Done once per window, after the columns exist, so that a stored layout has something to apply
  // to.
  if (!visoesMontadas_) {
    visoesMontadas_ = true;
    TBGridPesq->SetTabelaPrincipal(&tb);
    TBGridPesq->_CarregarMenuVisoesLayout = true;
    TBGridPesq->Loaded();
    // The form sees the grid's keys first (Enter is OK here, not the
    // grid's next cell): the filter installed last runs first.
    TBGridPesqDBTableView1->installEventFilter(this);
  }
  ConfiguraEntrada();
}

// The key and extra fields the statement needs but the dictionary keeps
// out of the search stay hidden.
void TFMPesquisa::OcultaColunasForaDaPesquisa() {
  // Works from the view's columns towards the dictionary names: with NOME listed and CODIGO
  // selected just as the key, CODIGO is hidden but its value can still be returned. Columns
  // without a field are left alone.
  ModeloDataSet& modelo = TBGridPesqDBTableView1->Modelo();
  for (int c = 0; c < modelo.columnCount(); ++c) {
    const Field* f = modelo.CampoDaColuna(c);
    const bool listado = f && std::any_of(colunasPesquisa_.begin(), colunasPesquisa_.end(),
                                          [&](const std::string& n) { return SameText(Trim(n), f->Name()); });
    if (f && !listado) TBGridPesqDBTableView1->setColumnHidden(c, true);
  }
  // The cursor stays on a shown column, so the arrows still move it.
  QTableView& v = *TBGridPesqDBTableView1;
  const QModelIndex atual = v.currentIndex();
  if (!atual.isValid() || !v.isColumnHidden(atual.column())) return;
  for (int c = 0; c < modelo.columnCount(); ++c)
    if (!v.isColumnHidden(c)) {
      // NoUpdate moves the current cell and leaves the selection as it was. If no column is shown,
      // the loop ends and the cursor stays where it is.
      v.selectionModel()->setCurrentIndex(modelo.index(atual.row(), c), QItemSelectionModel::NoUpdate);
      return;
    }
}

void TFMPesquisa::ConfiguraEntrada() {
  try {
    const data::TDefinicaoPesquisa* def = DefinicaoAtual();
    if (def == nullptr) return;
    const data::TTB& tb = Resultado();
    // The type is read from the result table's field, so a table that is not open counts as not
    // being a date.
    const bool data = tb.Active() && CampoData(tb.FindField(data::CampoDaEntrada(def->indice)));
    EPesquisa->setVisible(!data);
    TBData1->setVisible(data && variante_.caixaData);
    const std::string campo = data::CampoPesquisa(def->indice);
    // The limit follows the searched field, so it has to be set again whenever another definition
    // is chosen.
    EPesquisa->setMaxLength(data::TamanhoMaximoPesquisa(*data::XTabelasSistema(), def->arquivo, campo));
  } catch (const std::exception& e) {
    TBData1->setVisible(false);
    Registra(e.what());
  }
}

void TFMPesquisa::DefinicaoMudou() {
  // Reacts only once FormShow() has begun and while the list has the focus, that is, to the user's
  // own moves and not to a selection made by code.
  if (tag_ != 1 || !JUVcxGrid1->hasFocus()) return;
  try {
    ConfiguraEntrada();
    if (xFiltrado) {
      ExecutaPesquisa();
      // ExecutaPesquisa() puts the focus on the grid when it finds rows; here it goes back to the
      // text box so the user can go on typing.
      EPesquisa->setFocus();
    }
  } catch (const std::exception& e) {
    Registra(e.what());
  }
}

// Gathers the window's choices into a request, has the statement built and opens the result table
// with it. The table is closed first, its query then gets text and parameters, and Open() comes
// last. An error is shown and leaves the window open for another try.
void TFMPesquisa::ExecutaPesquisa() {
  const data::TDefinicaoPesquisa* def = DefinicaoAtual();
  if (def == nullptr) return;
  data::TTB& tb = Resultado();
  const bool entradaData = !TBData1->isHidden();
  try {
    if (tb.Connection() == nullptr) throw std::runtime_error("Connection não definido para " + tb.Name());
    if (!tb.Active()) util::MsgInfo("tabela fechada", 396, 860);
    // A date is compared as a whole, so the option is moved to "Exato" and the user sees which
    // comparison is used.
    if (entradaData) RGOpcao->SetItemIndex(data::opExato);
    tb.Close();
    tb._IgnoraQueryOnBeforeOpen = true;
    tb._IgnoraCalcFields = true;
    data::TPedidoSentencaPesquisa p;
    p.tabela = tb.TabelaSemDB();
    p.indice = def->indice;
    p.camposSelect = XCamposSelect;
    p.filtro2 = Xfiltro2;
    data::Params depois;
    p.filtroDepois = FiltroDepois(depois);
    p.foneticaEmData = variante_.foneticaEmData;
    p.ativos = RGAtivos->isHidden() ? -1 : RGAtivos->ItemIndex();
    p.fonetica = cbBuscaFonetica->isChecked();
    p.entradaData = entradaData;
    p.codEmpresa = XCodEmpresa == 0 ? 1 : XCodEmpresa;
    data::Params antes;
    p.filtroAntes = FiltroAntes(antes);
    const QDate d = TBData1->date();
    // The date is passed only in date mode; otherwise it is empty and the typed text is what
    // counts.
    p.pesquisa = data::ValorPesquisa(
        RGOpcao->ItemIndex(), EPesquisa->text().toStdString(), EPesquisa->maxLength(),
        entradaData ? std::optional<TDateTime>(EncodeDate(d.year(), d.month(), d.day())) : std::nullopt);
    ultima_ = data::MontaSentencaPesquisa(p, *data::XTabelasSistema(), tb.Connection()->Dialect());
    // The extra filters bring placeholders of their own, so their values are merged into the
    // statement's before the query receives the whole set.
    for (const data::Params::Entry& e : antes.Entries()) ultima_.params.Set(e.name, e.value);
    for (const data::Params::Entry& e : Xfiltro2Params.Entries()) ultima_.params.Set(e.name, e.value);
    // A phonetic statement calls a database function, so the function has to exist before the
    // table is opened.
    if (ultima_.fonetica) tb.Connection()->GaranteFuncaoBuscaFonetica();
    tb.InternalQuery().SetCommandText(ultima_.sql);
    for (const data::Params::Entry& e : depois.Entries()) ultima_.params.Set(e.name, e.value);
    tb.InternalQuery().Parameters() = ultima_.params;
    {
      // The inner block ends the wait cursor right after the opening, before any message box can
      // appear.
      const CursorSql cursor;
      tb.PacketRecords = 10;
      // Calculated fields were switched off for the preparation and must be on again before the
      // rows arrive; the error path below switches them back on as well.
      tb._IgnoraCalcFields = false;
      tb.SetIndexFieldNamesTB(def->indice);
      tb.Open();
    }
    // The view has the result's columns only once it is open.
    if (SameText(p.tabela, "TORCAMENTO")) {
      // The names go to the helper with the grid's name in front and lose those 10 characters
      // again afterwards: "TBGridPesqNOME" is removed as "NOME".
      std::vector<std::string> colunas;
      for (int c = 0; c < TBGridPesqDBTableView1->Modelo().columnCount(); ++c)
        colunas.push_back("TBGridPesq" + TBGridPesqDBTableView1->Modelo().NomeDaColuna(c));
      std::vector<std::string> ficam = colunas;
      util::RemoveColunasValorOrcamento(ficam, *conexaoConsulta_, false);
      for (const std::string& c : colunas)
        if (std::find(ficam.begin(), ficam.end(), c) == ficam.end())
          TBGridPesq->RemoverCampo(c.substr(std::string("TBGridPesq").size()), 0);
    }
    tb.First();
  } catch (const std::exception& e) {
    tb._IgnoraCalcFields = false;
    util::MsgErro(e.what(), "Erro", 396, 860);
    return;
  }
  // With nothing found the focus returns to the text for a new try. With rows it goes to the grid,
  // where Enter means OK.
  if (tb.IsEmpty()) {
    util::ShowMessage("Pesquisa não encontrada");
    if (EPesquisa->isVisible() && EPesquisa->isEnabled()) EPesquisa->setFocus();
  } else if (TBGridPesqDBTableView1->isVisible()) {
    TBGridPesqDBTableView1->setFocus();
  }
  OcultaColunasForaDaPesquisa();
  // At the first rows listed the columns fit them, the main field wider.
  if (!tb.IsEmpty() && !colunasAjustadas_ && TBGridPesqDBTableView1->isVisible()) {
    // Done for the first non-empty result only, so widths the user sets later survive further
    // searches.
    colunasAjustadas_ = true;
    ModeloDataSet& modelo = TBGridPesqDBTableView1->Modelo();
    // Stays -1 when no column carries the main field.
    int principal = -1;
    for (int c = 0; c < modelo.columnCount() && principal < 0; ++c)
      if (const Field* f = modelo.CampoDaColuna(c); f && SameText(f->Name(), Trim(principal_))) principal = c;
    AjustaColunasPesquisa(*TBGridPesqDBTableView1, principal, kLarguraMaximaColuna);
  }
}

// Lets the arrow keys of the entry boxes walk the result while the focus stays where it is. A
// closed table is left alone.
void TFMPesquisa::Posiciona(int passo) {
  data::TTB& tb = Resultado();
  if (!tb.Active()) return;
  passo < 0 ? tb.Prior() : tb.Next();
}

void TFMPesquisa::BtnOkClick() {
  // The window closes either way; with no record listed XOK is false and the requester gets no
  // values.
  XOK = Resultado().Active() && !Resultado().IsEmpty();
  accept();
}

void TFMPesquisa::BtnPesqAvancadaClick() {
  // The window steps aside while the advanced search runs on the same result table, and that
  // search's outcome becomes its own. An error is logged and counts as nothing chosen.
  hide();
  try {
    XOK = Resultado().PesquisaAvancada("");
  } catch (const std::exception& e) {
    Registra(e.what());
    XOK = false;
  }
  done(XOK ? QDialog::Accepted : QDialog::Rejected);
}

// The steps depend on each other: Pesquisa() selects the definition, ConfiguraColunas() names and
// opens the table for it, and the buttons below then ask that table what it offers.
void TFMPesquisa::FormShow() {
  tag_ = 1;
  AntesDeListar();
  Pesquisa(Xtabela, XNomePesquisa);
  ConfiguraColunas();
  const util::GlobaisFramework& g = util::Globais();
  // A button without a caption is not shown. One with a caption is hidden only if both the global
  // option and the table's own flag ask for it.
  BtnUserButton1->setVisible(!BtnUserButton1->text().isEmpty() &&
                             !(g.XOcultaBotoesUsuario && Resultado().ForcarUserButton1));
  BtnUserButton2->setVisible(!BtnUserButton2->text().isEmpty() &&
                             !(g.XOcultaBotoesUsuario && Resultado().ForcarUserButton2));
  if (const QScreen* tela = screen()) {
    const QRect m = tela->geometry();
    // On a 1920 x 1080 screen with alturaTela at 0.5 the height is 540, so the window stands at x
    // 20 and y 540 - 270 = 270, 1880 wide.
    const int altura = static_cast<int>(std::lround(m.height() * variante_.alturaTela));
    setGeometry(m.x() + 20, m.y() + m.height() / 2 - altura / 2, m.width() - 40, altura);
  }
  BtnPesqAvancada->setVisible(Resultado().PossuiPesquisaAvancada(""));
}

void TFMPesquisa::FormActivate() {
  // Both the timer set in showEvent() and the activation event lead here; whichever comes first
  // does the work.
  if (ativado_) return;
  ativado_ = true;
  if (RGAtivos->isHidden()) RGOpcao->setFixedWidth(variante_.larguraOpcao);
  // A date entry takes precedence: it gets the focus and no search is made, even when the
  // requester asked for a filtered opening.
  if (!TBData1->isHidden()) {
    TBData1->setFocus();
  } else if (xFiltrado) {
    ExecutaPesquisa();
    TBGridPesqDBTableView1->setFocus();
  } else {
    EPesquisa->setFocus();
  }
}

void TFMPesquisa::showEvent(QShowEvent* evento) {
  QDialog::showEvent(evento);
  if (mostrada_) return;
  // Set before the loading, so a failed load is not tried again when the window is shown another
  // time.
  mostrada_ = true;
  try {
    FormShow();
  } catch (const std::exception& e) {
    util::MsgErro(e.what(), "Erro", 396, 860);
  }
  // Activation follows the show; offscreen no activation may ever come.
  QTimer::singleShot(0, this, [this] { FormActivate(); });
}

void TFMPesquisa::changeEvent(QEvent* evento) {
  QDialog::changeEvent(evento);
  // An activation that comes before the first show is ignored, because nothing is loaded yet.
  if (evento->type() == QEvent::ActivationChange && isActiveWindow() && mostrada_) FormActivate();
}

void TFMPesquisa::keyPressEvent(QKeyEvent* evento) {
  if (evento->key() == Qt::Key_Escape) {
    // reject() leads to done(), so leaving by Escape stores the preferences too.
    reject();
    return;
  }
  QDialog::keyPressEvent(evento);
}

bool TFMPesquisa::eventFilter(QObject* objeto, QEvent* evento) {
  if (evento->type() != QEvent::KeyPress) return QDialog::eventFilter(objeto, evento);
  const int tecla = static_cast<QKeyEvent*>(evento)->key();
  const bool enter = tecla == Qt::Key_Return || tecla == Qt::Key_Enter;
  if (objeto == TBGridPesqDBTableView1) {
    // Other keys pass through to the grid, which moves its own cursor with the arrows.
    if (!enter) return false;
    BtnOkClick();
    return true;
  }
  // The arrows are consumed here, so in the date box they move through the result instead of
  // changing the date.
  if (tecla == Qt::Key_Up || tecla == Qt::Key_Down) {
    Posiciona(tecla == Qt::Key_Up ? -1 : 1);
    return true;
  }
  if (enter) {
    ExecutaPesquisa();
    return true;
  }
  return false;
}

// Needs an open connection on the result table and otherwise stores nothing. The writes share one
// try block: the first failure is logged, the remaining ones are skipped, and closing goes on.
void TFMPesquisa::GravaPreferencias() {
  data::TJUVConnection* ini = ConexaoResultado();
  if (ini == nullptr || !ini->Connected()) return;
  try {
    const data::TDefinicaoPesquisa* def = DefinicaoAtual();
    // The search name is stored only if the user was free to choose it and has chosen another than
    // the one read at the opening.
    if (XGravarNomePesquisa && def && def->NomePesquisa != XNomePesquisaSalva)
      data::GravaTINI(Secao(variante_.secaoNome), data::kChaveNomePesquisa, def->NomePesquisa, ini);
    data::GravaTINI(Secao(variante_.secaoOpcao), data::kChaveIndicePesquisa, std::to_string(RGOpcao->ItemIndex()), ini);
    if (variante_.gravaAtivo)
      data::GravaTINI(Secao(variante_.secaoAtivo), data::kChaveIndicePesquisa, std::to_string(RGAtivos->ItemIndex()),
                      ini);
    data::GravaTINI(Secao(variante_.secaoFonetica), data::kChaveFoneticaPesquisa,
                    cbBuscaFonetica->isChecked() ? "1" : "0", ini);
  } catch (const std::exception& e) {
    Registra("preferências não gravadas: " + std::string(e.what()));
  }
}

void TFMPesquisa::done(int resultado) {
  // A window never shown has not loaded its options, and saving them would overwrite the user's
  // stored ones with blanks.
  if (mostrada_) GravaPreferencias();
  XTB->_IgnoraQueryOnBeforeOpen = false;
  QDialog::done(resultado);
}

// Everything is handed over before exec(), since the first show already reads it. The form lives
// on the stack, so the values are copied into the answer before it goes.
data::TTB::TRespostaPesquisa ExecutaPesquisaGenerica(data::TTB& tb, const data::TTB::TPedidoPesquisa& pedido,
                                                     QWidget* parent) {
  TFMPesquisa f(parent);
  f.SetConexaoConsulta(pedido.conexaoConsulta);
  f.SetConexaoResultado(pedido.conexaoResultado);
  f.BtnUserButton1->setText(Q(pedido.UserCaption1));
  f.BtnUserButton2->setText(Q(pedido.UserCaption2));
  f.UserButtom1 = tb.UserButtom1;
  f.UserButtom2 = tb.UserButtom2;
  f.XCodEmpresa = pedido.XCodEmpresa;
  f.Xtabela = pedido.tabela;
  f.XNomePesquisa = pedido.NomePesquisa;
  f.Xfiltro2 = pedido.filtro2;
  f.Xfiltro2Params = pedido.filtro2Params;
  // A supplied table replaces XTB as the target, and the connection set above then plays no part
  // in the result.
  if (pedido.resultado) f.SetTabelaResultado(pedido.resultado);
  f.xFiltrado = pedido.trazerFiltrada;
  f.exec();
  data::TTB::TRespostaPesquisa resposta;
  resposta.ignorar = f.xIgnorarPesquisa;
  resposta.ok = f.XOK;
  const data::TTB& resultado = f.Resultado();
  if (resposta.ok && resultado.Active() && !resultado.IsEmpty())
    for (const std::string& campo : pedido.chave) {
      const Field* c = resultado.FindField(campo);
      // A field the result lacks gets an empty Value, so the list keeps one entry per key field in
      // the same order: two key fields with the second missing still give two values.
      resposta.valores.push_back(c ? c->AsValue() : Value());
    }
  return resposta;
}

}  // namespace vyn::ui
