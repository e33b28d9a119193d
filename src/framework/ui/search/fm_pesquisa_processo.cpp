/*
 * Lets the user pick a production process while seeing the service orders tied to it. Three tables
 * form a chain, company to process to order, so moving in the upper grid changes what the lower
 * one shows. Enter in the text box reopens the processes under a prefix filter. Each reload is
 * followed by a pass that applies the dictionary's titles, masks and visible columns to the grids.
 * SetConexao and then Abre must run before the dialog; the result is the current process record
 * together with xOk.
 */
#include "framework/ui/search/fm_pesquisa_processo.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QTimer>
#include <QVBoxLayout>

#include "framework/data/connection/sql_dialect.h"
#include "framework/ui/globais_ui.h"
#include "framework/ui/grid/tb_grid.h"
#include "framework/ui/search/colunas_pesquisa.h"
#include "framework/ui/search/pesquisa_gemeos.h"
#include "framework/util/globais.h"

namespace vyn::ui {

namespace {

// Creates a table without opening it. A null master leaves it standing alone, as the company table
// does; otherwise it keeps a raw pointer to the master, which must outlive the link.
std::unique_ptr<data::TTB> Detalhe(const char* nome, const char* tabela, data::TTB* mestre, const char* mestres,
                                   const char* indice) {
  auto tb = std::make_unique<data::TTB>(nome);
  tb->SetTableName(tabela);
  tb->_TabelaVaziaPrimeiraExecucao = false;
  if (mestre) {
    tb->SetMasterSource(mestre);
    tb->MasterFields = mestres;
  }
  tb->SetIndexFieldNamesTB(indice);
  return tb;
}

TTBGrid* Grade(const char* nome, data::TDS* fonte, QWidget* pai) {
  auto* g = new TTBGrid(pai);
  g->setObjectName(nome);
  g->SetDataSource(fonte);
  g->setAlternatingRowColors(true);
  QPalette p = g->palette();
  p.setColor(QPalette::AlternateBase, CorQt(util::Globais().XCorJanelaEstilo));
  g->setPalette(p);
  return g;
}

// The grid's columns as the dictionary of `tabela` describes them for
// searches: hidden ones out, the rest fitted, the main one wider.
void ArrumaColunas(TTBGrid& grade, const std::string& tabela) {
  ModeloDataSet& modelo = grade.Modelo();
  // Yields an empty name for a column past the end, so the helpers that call it need no range
  // check of their own.
  const auto campo = [&modelo](int c) {
    return c < static_cast<int>(modelo.Colunas().size()) ? modelo.Colunas()[static_cast<size_t>(c)].campo
                                                          : std::string();
  };
  // The delegate is reused on later passes. setItemDelegate does not take ownership, so a new one
  // gets the grid as its parent.
  auto* formatos = dynamic_cast<TDelegadoFormatos*>(grade.itemDelegate());
  if (!formatos) {
    formatos = new TDelegadoFormatos(&grade);
    grade.setItemDelegate(formatos);
  }
  // Masks are keyed by column position, and a reload may change the columns; old entries would
  // format the wrong ones.
  formatos->formatos.clear();
  for (int c = 0; c < static_cast<int>(modelo.Colunas().size()); ++c) {
    const DicionarioColuna d = ColunaDoDicionario(tabela, campo(c));
    if (!d.mascara.empty()) formatos->formatos[c] = d.mascara;
    // A column with no legend keeps its title, and the model is notified only when the text really
    // changes.
    if (!d.legenda.empty() && modelo.ColunaAt(c).titulo != d.legenda) {
      modelo.ColunaAt(c).titulo = d.legenda;
      modelo.ColunaMudou(c);
    }
  }
  // Columns are hidden first, so the fitting works on those that remain.
  OcultaCamposForaDaPesquisa(grade, tabela, campo);
  AjustaColunasPesquisa(grade, modelo.ColunaDoCampo(CampoPrincipalPesquisa(tabela)));
}

}  // namespace

TFMPesquisaPRO_PRO::TFMPesquisaPRO_PRO(QWidget* parent) : TTTela(parent) {
  setObjectName("FMPesquisaPRO_PRO");
  setWindowTitle("Pesquisa por Processo Produtivo");
  x1024 = true;
  // Created from master to detail, because each call needs the pointer of the table above it. An
  // order is reached through the process's COD_EMPRESA and COD_OS, matched with COD_EMPRESA and
  // CODIGO of TOS.
  TBEmpresa = Detalhe("TBEmpresa", "TEMPRESA", nullptr, "", "");
  Tabela = Detalhe("Tabela", "TPRO_PRO.DB", TBEmpresa.get(), "CODIGO", "COD_EMPRESA;CODIGO");
  TBOS = Detalhe("TBOS", "TOS.DB", Tabela.get(), "COD_EMPRESA;COD_OS", "COD_EMPRESA;CODIGO");
  DSEmpresa.DataSet = TBEmpresa.get();
  DSTabela.DataSet = Tabela.get();
  DSOS.DataSet = TBOS.get();
  DSTabela.AutoEdit = DSOS.AutoEdit = false;

  EProcesso = new QLineEdit(this);
  EProcesso->setObjectName("EProcesso");
  TBGrid1 = Grade("TBGrid1", &DSTabela, this);
  GBServicos = new QGroupBox(" Serviços ", this);
  TBGrid2 = Grade("TBGrid2", &DSOS, GBServicos);
  (new QVBoxLayout(GBServicos))->addWidget(TBGrid2);
  // The service orders are read again with each process.
  connect(&TBGrid2->Modelo(), &QAbstractItemModel::modelReset, this, [this] { ArrumaColunas(*TBGrid2, "TOS"); });
  BtnOk = new QPushButton("&Ok", this);
  BtnCancelar = new QPushButton("&Cancelar", this);
  for (QPushButton* b : {BtnOk, BtnCancelar}) b->setAutoDefault(false);

  auto* processo = new QHBoxLayout;
  processo->addWidget(new QLabel("Processo Produtivo", this));
  processo->addWidget(EProcesso, 1);
  processo->addWidget(new QLabel("Digite o processo e pressione <ENTER>", this));
  auto* botoes = new QHBoxLayout;
  botoes->addStretch();
  botoes->addWidget(BtnOk);
  botoes->addWidget(BtnCancelar);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(processo);
  layout->addWidget(TBGrid1, 2);
  layout->addWidget(GBServicos, 1);
  layout->addLayout(botoes);

  EProcesso->installEventFilter(this);
  connect(BtnOk, &QPushButton::clicked, this, [this] {
    xOk = true;
    accept();
  });
  connect(BtnCancelar, &QPushButton::clicked, this, [this] { reject(); });
  SetActiveControl(EProcesso);
}

// The grids are child widgets and are deleted after the data sources and tables, which are
// members, so they are detached first. The details then let go of their masters, from the bottom
// of the chain upwards.
TFMPesquisaPRO_PRO::~TFMPesquisaPRO_PRO() {
  TBGrid1->SetDataSource(nullptr);
  TBGrid2->SetDataSource(nullptr);
  TBOS->SetMasterSource(nullptr);
  Tabela->SetMasterSource(nullptr);
}

void TFMPesquisaPRO_PRO::SetConexao(data::TJUVConnection* conexao) {
  for (data::TTB* tb : {TBEmpresa.get(), Tabela.get(), TBOS.get()}) tb->SetConnection(conexao);
}

// Opens from the top of the chain down: the company row selects the processes, and the current
// process selects the orders. The columns are arranged last, once the grids have data.
void TFMPesquisaPRO_PRO::Abre(int empresa) {
  TBEmpresa->PosicionaTB("codigo = :empresa", data::Params{{"empresa", Value(static_cast<int64_t>(empresa))}}, false);
  Tabela->Close();
  Tabela->Open();
  TBOS->Close();
  TBOS->Open();
  ArrumaGrades();
}

// Typing "12" binds "12%", which finds "12", "120" and "12A" but not "312". An empty box removes
// the condition and lists all the company's processes again. The table is closed before its filter
// changes and reopened afterwards.
void TFMPesquisaPRO_PRO::FiltraProcessos() {
  const std::string texto = EProcesso->text().toStdString();
  Tabela->Close();
  // The LIKE suffix comes from the connection's SQL dialect, so without a connection the condition
  // can't be built.
  if (texto.empty() || Tabela->Connection() == nullptr) {
    Tabela->FFiltro3.clear();
    Tabela->FFiltro3Params = {};
  } else {
    Tabela->FFiltro3 = "codigo like :pro_pro_codigo" + Tabela->Connection()->Dialect().NoLikeEscape();
    Tabela->FFiltro3Params = data::Params{{"pro_pro_codigo", Value(texto + "%")}};
  }
  Tabela->SetSqlFiltered(true);
  Tabela->Open();
  ArrumaGrades();
}

void TFMPesquisaPRO_PRO::FormActivate() {
  TTTela::FormActivate();
  setWindowState(windowState() | Qt::WindowMaximized);
  if (TBOS->Active()) TBOS->Last();
  // Once the window has its size.
  QTimer::singleShot(0, this, [this] { ArrumaGrades(); });
}

void TFMPesquisaPRO_PRO::ArrumaGrades() {
  ArrumaColunas(*TBGrid1, "TPRO_PRO");
  ArrumaColunas(*TBGrid2, "TOS");
}

// Enter is consumed after filtering, so it goes no further and can't act on the dialog while the
// user is still narrowing the list. Other keys pass to the base.
bool TFMPesquisaPRO_PRO::eventFilter(QObject* objeto, QEvent* evento) {
  if (objeto == EProcesso && evento->type() == QEvent::KeyPress) {
    const int tecla = static_cast<QKeyEvent*>(evento)->key();
    if (tecla == Qt::Key_Return || tecla == Qt::Key_Enter) {
      FiltraProcessos();
      return true;
    }
  }
  return TTTela::eventFilter(objeto, evento);
}

// An empty context ends the call with "" before any window is built. The key is taken from the
// current row of f.Tabela, so it is read before f goes out of scope.
std::string ExecutaPesquisaProcessoProdutivo(TPesquisa& c) {
  const std::optional<TContextoPesquisa> x = ContextoDoComponente(c);
  if (!x) return {};
  TFMPesquisaPRO_PRO f(QApplication::activeWindow());
  f.SetConexao(x->conexao);
  f.Abre(x->empresa);
  f.exec();
  return ChaveEscolhida(f.xOk, *f.Tabela);
}

}  // namespace vyn::ui
