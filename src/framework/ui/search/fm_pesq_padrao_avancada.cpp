/*
 * Lets the user compose conditions over a table, run them into a grid and, on OK, move the
 * caller's table to the chosen row. The filter control and the grid share a separate search table,
 * TBPesquisa, so browsing results moves that table's cursor and not the caller's. A view has two
 * halves under one name, the conditions in the filter control and the layout in the grid, so
 * saving, loading and deleting a view go to both. ExecutaPesquisaAvancada builds the window, runs
 * it modally and reads the key values from the caller's table after OK has positioned it. Closing
 * passes through done(), whichever button or key started it.
 */
#include "framework/ui/search/fm_pesq_padrao_avancada.h"

#include <QActionGroup>
#include <QApplication>
#include <QComboBox>
#include <QHeaderView>
#include <QLineEdit>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QStyle>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <functional>
#include <vector>

#include "core/regional.h"
#include "core/register_log.h"
#include "core/text_utils.h"
#include "framework/data/facade/tini_rotinas.h"
#include "framework/ui/grid/gerenciar_visoes.h"
#include "framework/ui/grid/juv_cxgrid.h"
#include "framework/ui/search/filtro_condicoes.h"
#include "framework/ui/search/vyn_filter_control.h"
#include "framework/ui/search/colunas_pesquisa.h"
#include "framework/util/db/orcamento_colunas.h"
#include "framework/util/globais.h"
#include "framework/util/notifier.h"

namespace vyn::ui {
namespace {

// Reads the bytes as UTF-8; toStdString() in VisaoClick is the way back, so a view name survives
// the round trip through the menu.
QString Q(const std::string& s) { return QString::fromStdString(s); }

// The first condition row under `item`, depth first through nested groups.
QTreeWidgetItem* PrimeiraCondicao(QTreeWidgetItem* item, const TNoFiltro& grupo) {
  // Tree and criteria are walked side by side, child i against itens[i], so both must list their
  // nodes in the same order. The double bound keeps the index valid when one of them has fewer
  // entries.
  for (int i = 0; i < item->childCount() && static_cast<size_t>(i) < grupo.itens.size(); ++i) {
    const TNoFiltro& no = grupo.itens[static_cast<size_t>(i)];
    if (!no.grupo) return item->child(i);
    // An empty group yields null and the loop goes on with its next sibling: for an empty group
    // followed by condition A, the result is A's row.
    if (QTreeWidgetItem* achado = PrimeiraCondicao(item->child(i), no)) return achado;
  }
  return nullptr;
}

}  // namespace

// Widgets come first, then the signal wiring, then the data binding. The order matters at the end:
// MontaMenuVisoes may load a view at once, and that needs the filter control already tied to its
// company, grid view and data set.
TFMPesqPadraoAvancada::TFMPesqPadraoAvancada(QWidget* owner, data::TTB& Tabela, const std::string& pNomeVisao)
    : QDialog(owner), FTabela(&Tabela), TBPesquisa(std::make_unique<data::TTB>("TBPesquisa")) {
  setObjectName(QStringLiteral("FMPesqPadraoAvancada"));
  setWindowTitle(QStringLiteral("Pesquisa Avançada"));
  resize(682, 580);
  auto* raiz = new QVBoxLayout(this);

  Panel1 = new QLabel(QStringLiteral("Pesquisa Avançada"), this);
  Panel1->setFixedHeight(41);
  QFont titulo = Panel1->font();
  titulo.setBold(true);
  Panel1->setFont(titulo);
  raiz->addWidget(Panel1);

  acPesquisar = new QAction(QStringLiteral("&Pesquisar (F3)"), this);
  acPesquisar->setShortcut(Qt::Key_F3);
  acPesquisar->setShortcutContext(Qt::WindowShortcut);
  // A shortcut works only while its action belongs to a widget. Adding it to the dialog gives F3
  // to the whole window, whichever control has the focus.
  addAction(acPesquisar);
  acExpandeTela = new QAction(this);
  acExpandeTela->setIcon(style()->standardIcon(QStyle::SP_TitleBarMaxButton));

  Splitter1 = new QSplitter(Qt::Vertical, this);
  Splitter1->setHandleWidth(7);
  Splitter1->setOpaqueResize(true);          // live resizing
  Splitter1->setChildrenCollapsible(false);  // no auto-snap
  raiz->addWidget(Splitter1, 1);

  grpCondicao = new QGroupBox(QStringLiteral("Condição"), Splitter1);
  grpCondicao->setMinimumHeight(180);
  auto* condicao = new QVBoxLayout(grpCondicao);
  VYNcxFilterControl1 = new TVYNcxFilterControl(grpCondicao);
  condicao->addWidget(VYNcxFilterControl1, 1);
  auto* linha = new QHBoxLayout;
  cbSomenteDadosTabelaPrincipal =
      new QCheckBox(QStringLiteral("Resultado da pesquisa somente com dados da tabela principal"), grpCondicao);
  cbSomenteDadosTabelaPrincipal->setChecked(true);
  btnPesquisa = new QPushButton(acPesquisar->text(), grpCondicao);
  linha->addWidget(cbSomenteDadosTabelaPrincipal);
  linha->addStretch();
  linha->addWidget(btnPesquisa);
  condicao->addLayout(linha);

  GroupBox2 = new QGroupBox(QStringLiteral("Resultado"), Splitter1);
  GroupBox2->setMinimumHeight(180);
  auto* resultado = new QVBoxLayout(GroupBox2);
  SpeedButton1 = new QToolButton(GroupBox2);
  SpeedButton1->setAutoRaise(true);
  SpeedButton1->setDefaultAction(acExpandeTela);
  resultado->addWidget(SpeedButton1, 0, Qt::AlignRight);
  JUVcxGrid1 = new TJUVcxGrid(GroupBox2);
  JUVcxGrid1->_NavegadorBotoes = TNavegadorBotoes::nbNavegacao;
  // The views of this window are its own menu's: conditions and layout together.
  JUVcxGrid1->_CarregarMenuVisoesLayout = false;
  cxTableView = JUVcxGrid1->AdicionaView(QStringLiteral("cxTableView"));
  cxTableView->setSelectionBehavior(QAbstractItemView::SelectRows);
  // A double click means OK in this grid, so it must not open a cell editor.
  cxTableView->setEditTriggers(QAbstractItemView::NoEditTriggers);
  resultado->addWidget(JUVcxGrid1, 1);
  // 182 goes to the conditions and 580 - 182 = 398 to the result. AjustaAbertura replaces both
  // with measured sizes when the window is first shown.
  Splitter1->setSizes({182, 580 - 182});
  // More room goes to the result; the conditions keep theirs.
  Splitter1->setStretchFactor(0, 0);
  Splitter1->setStretchFactor(1, 1);

  Panel2 = new QWidget(this);
  Panel2->setFixedHeight(41);
  auto* botoes = new QHBoxLayout(Panel2);
  BtnOk = new QPushButton(QStringLiteral("&Ok"), Panel2);
  BitBtn2 = new QPushButton(QStringLiteral("&Cancelar"), Panel2);
  bOpcao = new QToolButton(Panel2);
  bOpcao->setText(QStringLiteral("Opções"));
  bOpcao->setPopupMode(QToolButton::MenuButtonPopup);
  botoes->addStretch();
  // The casts give the braced list a single element type; QPushButton* and QToolButton* side by
  // side would not deduce one.
  for (QWidget* b : {static_cast<QWidget*>(BtnOk), static_cast<QWidget*>(BitBtn2), static_cast<QWidget*>(bOpcao)})
    botoes->addWidget(b);
  raiz->addWidget(Panel2);

  popMVisoes = new QMenu(this);
  mSelecionar = popMVisoes->addMenu(QStringLiteral("Selecionar visão"));
  mSelecionar->menuAction()->setObjectName(QStringLiteral("mSelecionar"));
  mBarra = popMVisoes->addSeparator();
  Salvar = popMVisoes->addAction(QStringLiteral("Salvar visão"));
  Gerenciar = popMVisoes->addAction(QStringLiteral("Gerenciar visões "));
  N1 = popMVisoes->addSeparator();
  Limpar1 = popMVisoes->addAction(QStringLiteral("Limpar condição"));
  bOpcao->setMenu(popMVisoes);
  // A right click on the conditions opens the same menu as the options button.
  VYNcxFilterControl1->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(VYNcxFilterControl1, &QWidget::customContextMenuRequested, this,
          [this](const QPoint& p) { popMVisoes->popup(VYNcxFilterControl1->mapToGlobal(p)); });

  connect(acPesquisar, &QAction::triggered, this, [this] { acPesquisarExecute(); });
  // The button triggers the action instead of calling the search itself, so F3 and the click share
  // one path.
  connect(btnPesquisa, &QPushButton::clicked, acPesquisar, &QAction::trigger);
  connect(acExpandeTela, &QAction::triggered, this, [this] { acExpandeTelaExecute(); });
  connect(BtnOk, &QPushButton::clicked, this, [this] { BtnOkClick(); });
  connect(BitBtn2, &QPushButton::clicked, this, [this] { BitBtn2Click(); });
  connect(bOpcao, &QToolButton::clicked, this, [this] { bOpcaoClick(); });
  connect(cxTableView, &QAbstractItemView::doubleClicked, this, [this](const QModelIndex& i) {
    if (i.isValid()) BtnOkClick();
  });
  connect(Salvar, &QAction::triggered, this, [this] { SalvarClick(); });
  connect(Gerenciar, &QAction::triggered, this, [this] { GerenciarClick(); });
  connect(Limpar1, &QAction::triggered, this, [this] { Limpar1Click(); });

  // Creation: the search table on the caller's connection and table.
  TBPesquisa->SetConnection(Tabela.Connection());
  TBPesquisa->SetTableName(Tabela.TabelaSemDB());
  TBPesquisa->PacketRecords = 1;
  TBPesquisa->_IgnoraQueryOnBeforeOpen = true;
  DSPesquisa.DataSet = TBPesquisa.get();
  DSPesquisa.AutoEdit = false;
  cxTableView->SetDataSource(&DSPesquisa);
  VYNcxFilterControl1->SetCodEmpresa(util::Globais().XCodEmpresa);
  VYNcxFilterControl1->SetLinkComponent(cxTableView);
  VYNcxFilterControl1->SetDataSet(TBPesquisa.get());
  JUVcxGrid1->SetTabelaPrincipal(FTabela);
  JUVcxGrid1->Loaded();
  // With a view name the menu loads that view, otherwise the default one if there is one.
  MontaMenuVisoes(true, pNomeVisao);
  setWindowState(windowState() | Qt::WindowMaximized);
  // Loading the opening view is no change. The flag tells the caller what the user saves or
  // deletes from here on.
  FMudouVisao = false;
  // A table without a stored choice reads as "1", so the box starts checked. FormCloseQuery writes
  // under the same section and key; the two must stay in step.
  cbSomenteDadosTabelaPrincipal->setChecked(data::LeTINI(NomeSessaoNomePesquisa() + FTabela->TabelaSemDB(),
                                                         kChavePesqTabPrincipal, "1", TBPesquisa->Connection()) == "1");
}

// Data members such as DSPesquisa and TBPesquisa are destroyed before QWidget deletes its
// children, so the grid is deleted by hand while both still exist; Qt then drops it from the
// parent's child list. hideEvent has normally taken the event filter off already, and Qt ignores a
// second removal.
TFMPesqPadraoAvancada::~TFMPesqPadraoAvancada() {
  qApp->removeEventFilter(this);
  // The grid's views go before the data source they show.
  delete JUVcxGrid1;
}

// For company 3 and user 12 this gives "NOME_PESQ_PADRAO_AVANCADO_3;12", or
// "NOME_PESQ_PADRAO_AVANCADO_12" when preferences are kept per user. Callers append the table name
// directly, with no separator.
std::string TFMPesqPadraoAvancada::NomeSessaoNomePesquisa() const {
  const util::GlobaisFramework& g = util::Globais();
  return std::string(kSecaoPesqAvancada) + "_" +
         (g.XPreferenciasPorUsuario ? std::string() : std::to_string(g.XCodEmpresa) + ";") +
         std::to_string(g.XCodUsuario);
}

// ---- views ---------------------------------------------------------------------------

void TFMPesqPadraoAvancada::MontaMenuVisoes(bool pExecutaPadrao, const std::string& pNomeVisao) {
  mSelecionar->clear();
  // clear() deletes the actions the menu owns but not the groups, which are the menu's children
  // and would pile up with each rebuild.
  for (QActionGroup* g : mSelecionar->findChildren<QActionGroup*>()) delete g;
  const std::unique_ptr<DataSet> lista = VYNcxFilterControl1->ListaVisoes();
  mSelecionar->menuAction()->setVisible(!lista->IsEmpty());
  mBarra->setVisible(!lista->IsEmpty());
  auto* grupo = new QActionGroup(mSelecionar);
  // Optional exclusivity permits no checked view at all, which VisaoClick needs when the
  // conditions of a view could not be loaded.
  grupo->setExclusionPolicy(QActionGroup::ExclusionPolicy::ExclusiveOptional);
  const std::string prefixo = FTabela->TabelaSemDB() + ";";
  int registro = 0;
  for (lista->First(); !lista->Eof(); lista->Next()) {
    ++registro;
    const std::string chave = lista->FieldByName("CHAVE").AsString();
    // Stored keys are the table name, ";" and the view name: "CLIENTE;Ativos" loses the 8
    // characters of "CLIENTE;" and leaves "Ativos". A key shorter than the prefix gives an empty
    // name, since substr would throw past the end.
    const std::string nome = chave.size() >= prefixo.size() ? chave.substr(prefixo.size()) : std::string();
    // The caption shows the name as it is ("&" is no accelerator here).
    QAction* item = mSelecionar->addAction(Q(nome).replace(QLatin1Char('&'), QStringLiteral("&&")));
    item->setObjectName(QStringLiteral("Visao") + QString::number(registro));
    // The real name travels in the item's data, because the caption may have its "&" doubled.
    item->setData(Q(nome));
    item->setCheckable(true);
    grupo->addAction(item);
    connect(item, &QAction::triggered, this, [this, item] { VisaoClick(item); });
    // A requested name rules out the default: if no listed view matches it exactly, none is
    // loaded. After a save or a delete the menu is rebuilt with false and no name, so the
    // conditions on screen stay as they are.
    if (!Trim(pNomeVisao).empty()) {
      if (nome == pNomeVisao) CarregaVisao(item, nome);
    } else if (pExecutaPadrao && lista->FieldByName("SESSAO").AsString().find("PESQPADRAO") != std::string::npos) {
      CarregaVisao(item, nome);
    }
  }
}

// Used while the menu is being built. The item is checked whatever the load returns, unlike in
// VisaoClick.
void TFMPesqPadraoAvancada::CarregaVisao(QAction* item, const std::string& nome) {
  item->setChecked(true);
  VYNcxFilterControl1->CarregaVisao(nome);
  JUVcxGrid1->VisaoViewCarregar(*cxTableView, nome);
}

void TFMPesqPadraoAvancada::VisaoClick(QAction* item) {
  const std::string nome = item->data().toString().toStdString();
  // Qt has already toggled the item when the click arrives, so clicking the current view again has
  // just unchecked it. Setting the check from the load's result puts it back, or clears it when
  // the load fails.
  item->setChecked(VYNcxFilterControl1->CarregaVisao(nome));
  JUVcxGrid1->VisaoViewCarregar(*cxTableView, nome);
}

void TFMPesqPadraoAvancada::SalvarClick() {
  std::string nome;
  // A blank name asks again; cancelling the question is the way out, and nothing has been saved by
  // then.
  do {
    nome.clear();
    if (!util::InputQuery("Salvar visão", "Digite o nome da visão:", nome)) return;
  } while (Trim(nome).empty());
  // Kept another program's row: its layout stays too.
  if (!VYNcxFilterControl1->SalvaVisao(nome)) return;
  JUVcxGrid1->VisaoViewSalvar(*cxTableView, nome);
  // The rebuild adds the new name to the menu but loads nothing, and leaves no view checked.
  MontaMenuVisoes(false, {});
  FMudouVisao = true;
}

void TFMPesqPadraoAvancada::GerenciarClick() {
  const std::unique_ptr<DataSet> lista = VYNcxFilterControl1->ListaVisoes();
  TFMGerenciarVisoes gerenciador(this, *lista);
  // The manager dialog only collects choices; defaults and deletions are applied here, after it is
  // accepted.
  if (gerenciador.exec() != QDialog::Accepted) return;
  const std::vector<std::string> padroes = gerenciador.Padroes();
  // One view at most becomes the default, so just the first marked name is used. With none marked,
  // this call is skipped.
  if (!padroes.empty()) VYNcxFilterControl1->DefinirPadrao(padroes.front());
  for (const std::string& visao : gerenciador.Excluidas()) {
    // Raised before the deletion, so the caller also hears of a change when a later step fails.
    // Choosing another default does not raise it.
    FMudouVisao = true;
    VYNcxFilterControl1->ExcluirVisao(visao);
    JUVcxGrid1->VisaoViewExcluir(*cxTableView, visao);
  }
  MontaMenuVisoes(false, {});
}

// Acts on the conditions alone: the grid keeps its layout, and the result already listed is not
// searched again here.
void TFMPesqPadraoAvancada::Limpar1Click() { VYNcxFilterControl1->CarregaVisao({}); }

// ---- searching and choosing ----------------------------------------------------------

void TFMPesqPadraoAvancada::acPesquisarExecute() {
  // Painting stops while the search rebuilds the columns and some may be removed, so the user does
  // not see columns appear and vanish.
  JUVcxGrid1->setUpdatesEnabled(false);
  // The check box decides which fields come back, so it must be passed on before the filter is
  // applied.
  VYNcxFilterControl1->SetCamposRetorno(cbSomenteDadosTabelaPrincipal->isChecked()
                                            ? TCampoRetorno::crCamposTabelaPrincipal
                                            : TCampoRetorno::crTodosCamposTodasTabelas);
  VYNcxFilterControl1->AplicaFiltro();
  if (SameText(FTabela->TabelaSemDB(), "TORCAMENTO") && TBPesquisa->Active()) RemoveColunasOrcamento();
  JUVcxGrid1->setUpdatesEnabled(true);
  // The columns fit what was found, the main table's main field wider.
  if (TBPesquisa->Active() && !TBPesquisa->IsEmpty()) {
    // The main column is looked up by its result name: table CLIENTE with main field NOME gives
    // "CLIENTE__NOME".
    const std::string tabela = FTabela->TabelaSemDB();
    AjustaColunasPesquisa(*cxTableView,
                          cxTableView->Modelo().ColunaDoCampo(tabela + "__" + CampoPrincipalPesquisa(tabela)));
  }
}

// The result columns are named TABLE__FIELD (PostgreSQL gives them in lower case).
void TFMPesqPadraoAvancada::RemoveColunasOrcamento() {
  // The names are collected before anything is removed, since removing a grid column shifts the
  // indexes of those after it. Upper case makes them comparable whatever case the database
  // returned.
  std::vector<std::string> colunas;
  for (int c = 0; c < cxTableView->Modelo().columnCount(); ++c)
    colunas.push_back(UpperCase(cxTableView->Modelo().NomeDaColuna(c)));
  // The helper strips names from this copy, and what is missing from it afterwards leaves the
  // grid: with A, B, C listed and A, C left, B is removed.
  std::vector<std::string> ficam = colunas;
  try {
    util::RemoveColunasValorOrcamento(ficam, *FTabela->Connection(), true);
  } catch (const std::exception& e) {
    util::MsgErro(e.what(), "Erro", 396, 860);
    return;
  }
  for (const std::string& c : colunas)
    if (std::find(ficam.begin(), ficam.end(), c) == ficam.end()) JUVcxGrid1->RemoverCampo(c, 0);
}

void TFMPesqPadraoAvancada::BtnOkClick() {
  const std::string condicao = VYNcxFilterControl1->RegistroPosicionado();
  // No row chosen: the caller's table keeps its record.
  if (condicao == "1=2") return done(QDialog::Rejected);
  // Stays false when positioning throws, so after the error message the window closes as rejected
  // and the caller reads no key values.
  bool achou = false;
  try {
    achou = FTabela->PosicionaTB(condicao, false);
  } catch (const std::exception& e) {
    util::MsgErro(e.what(), "Erro", 396, 860);
  }
  done(achou ? QDialog::Accepted : QDialog::Rejected);
}

void TFMPesqPadraoAvancada::BitBtn2Click() { done(QDialog::Rejected); }

void TFMPesqPadraoAvancada::bOpcaoClick() {
  // The button's position is relative to Panel2, and Panel2's to the dialog, so both are added
  // before mapping to the screen. With the button at (600, 8), the panel at (9, 530) and the
  // offset (7, 27), the menu opens at dialog point (616, 565).
  popMVisoes->popup(mapToGlobal(QPoint(bOpcao->x() + Panel2->x() + 7, bOpcao->y() + Panel2->y() + 27)));
}

void TFMPesqPadraoAvancada::acExpandeTelaExecute() {
  // isHidden() looks at the group's own state, while isVisible() would also be false whenever the
  // dialog itself is not on screen. ImagemExpandeTela() reads the same state.
  if (!grpCondicao->isHidden()) {
    grpCondicao->hide();  // the splitter's handle goes with it
    acExpandeTela->setIcon(style()->standardIcon(QStyle::SP_TitleBarNormalButton));
  } else {
    grpCondicao->show();
    acExpandeTela->setIcon(style()->standardIcon(QStyle::SP_TitleBarMaxButton));
  }
}

// ---- the window ----------------------------------------------------------------------

void TFMPesqPadraoAvancada::FormActivate() {
  // The tree takes the focus first as a fallback: each early return below leaves it there. This
  // runs at every activation, so coming back from another window moves the focus again.
  VYNcxFilterControl1->Arvore().setFocus();
  QTreeWidget& arvore = VYNcxFilterControl1->Arvore();
  QTreeWidgetItem* raiz = arvore.topLevelItem(0);
  if (!raiz || !VYNcxFilterControl1->Criterios().grupo) return;
  QTreeWidgetItem* primeira = PrimeiraCondicao(raiz, VYNcxFilterControl1->Criterios());
  if (!primeira) return;
  // The row becomes current before its value editor is focused, so the user can type the value
  // straight away. A condition without an editor leaves the focus in the tree.
  arvore.setCurrentItem(primeira);
  // Two steps on from the row: its value.
  if (QWidget* valor = VYNcxFilterControl1->EditorValor(primeira)) valor->setFocus();
}

bool TFMPesqPadraoAvancada::FormCloseQuery() {
  // A preference that cannot be written is logged and the answer is still true, so a database
  // error does not keep the window open.
  try {
    data::GravaTINI(NomeSessaoNomePesquisa() + FTabela->TabelaSemDB(), kChavePesqTabPrincipal,
                    cbSomenteDadosTabelaPrincipal->isChecked() ? "1" : "0", TBPesquisa->Connection());
  } catch (const std::exception& e) {
    RegisterLog::Log("Pesquisa avançada: a preferência não foi gravada: " + std::string(e.what()), LogColor::clRed);
  }
  return true;
}

// QDialog's accept() and reject() end here too, so closing by the title bar also stores the
// preference.
void TFMPesqPadraoAvancada::done(int resultado) {
  if (FormCloseQuery()) QDialog::done(resultado);
}

void TFMPesqPadraoAvancada::changeEvent(QEvent* evento) {
  QDialog::changeEvent(evento);
  // The event comes both when the window gains and when it loses activation; isActiveWindow()
  // picks out the gain.
  if (evento->type() == QEvent::ActivationChange && isActiveWindow()) FormActivate();
}

void TFMPesqPadraoAvancada::showEvent(QShowEvent* evento) {
  QDialog::showEvent(evento);
  // The filter sits on the application, so it sees the events of all its objects; hideEvent takes
  // it off again. A window can be shown several times, but the sizes are adjusted once, so what
  // the user changed is kept.
  qApp->installEventFilter(this);
  if (!ajustada_) AjustaAbertura();
}

// At the opening: the condition list tall enough for several conditions
// (a row holds its editors), and no result caption cut before the first
// search.
void TFMPesqPadraoAvancada::AjustaAbertura() {
  ajustada_ = true;
  QTreeWidget& arvore = VYNcxFilterControl1->Arvore();
  // Temporary editors give the height the current style wants. If a first row exists and is
  // taller, its height is used instead.
  int linha = std::max(QComboBox().sizeHint().height(), QLineEdit().sizeHint().height());
  if (arvore.topLevelItemCount() > 0) linha = std::max(linha, arvore.visualItemRect(arvore.topLevelItem(0)).height());
  // With a 25 pixel header, 30 pixel rows and a 1 pixel frame this is 25 + 6 * 30 + 2 = 207.
  arvore.setMinimumHeight(arvore.header()->sizeHint().height() + kLinhasCondicaoVisiveis * linha +
                          2 * arvore.frameWidth());
  // The layouts learn the list's new minimum before the group is measured.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
  const int condicao = grpCondicao->minimumSizeHint().height();
  grpCondicao->setMinimumHeight(condicao);
  // The total covers at least both minimums: with a splitter of 460, conditions of 320 and a
  // result minimum of 180 it is 500, split into 320 and 180.
  const int total = std::max(Splitter1->height(), condicao + GroupBox2->minimumHeight());
  Splitter1->setSizes({condicao, total - condicao});
  QHeaderView& cabecalho = *cxTableView->horizontalHeader();
  // Columns only grow here: one already wider than its caption keeps its width.
  for (int c = 0; c < cabecalho.count(); ++c)
    if (!cxTableView->isColumnHidden(c))
      cxTableView->setColumnWidth(c, std::max(cxTableView->columnWidth(c), cabecalho.sectionSizeHint(c)));
}

void TFMPesqPadraoAvancada::hideEvent(QHideEvent* evento) {
  qApp->removeEventFilter(this);
  QDialog::hideEvent(evento);
}

bool TFMPesqPadraoAvancada::eventFilter(QObject* objeto, QEvent* evento) {
  // Qt hands the key to the window's QWindow first, which fails the widget cast below, so the key
  // is handled once it reaches a widget.
  if (evento->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(evento)->key() == Qt::Key_Escape) {
    auto* w = qobject_cast<QWidget*>(objeto);
    // Menus, message boxes and the view manager are windows of their own, so Escape inside them
    // closes them and not this search.
    if (w && w->window() == this) {
      done(QDialog::Rejected);
      return true;
    }
  }
  return QDialog::eventFilter(objeto, evento);
}

// ---- the table's request -------------------------------------------------------------

data::TTB::TRespostaPesquisa ExecutaPesquisaAvancada(data::TTB& tabela, const std::string& pNomeVisao,
                                                     QWidget* parent) {
  data::TTB::TRespostaPesquisa resposta;
  std::unique_ptr<TFMPesqPadraoAvancada> form;
  try {
    // Without a parent the active window becomes the owner, which keeps the dialog in front of it.
    form = std::make_unique<TFMPesqPadraoAvancada>(parent ? parent : QApplication::activeWindow(), tabela, pNomeVisao);
  } catch (const std::exception& e) {
    util::MsgErro(e.what(), "Erro", 396, 860);
    return resposta;
  }
  if (form->VYNcxFilterControl1->Tabela().empty()) return resposta;  // the control told why
  resposta.ok = form->exec() == QDialog::Accepted;
  // Filled in before the cancel check: a user may save a view and then cancel, and the caller
  // still has to know.
  resposta.visaoMudou = form->FMudouVisao;
  if (!resposta.ok) return resposta;
  // The key list is separated by ";" and read from the caller's table, which OK has just
  // positioned. Blank parts and fields the table lacks are skipped, so there may be fewer values
  // than key parts.
  for (const std::string& campo : SplitText(';', tabela.IndicePrimario())) {
    const Field* f = Trim(campo).empty() ? nullptr : tabela.FindField(Trim(campo));
    if (f) resposta.valores.push_back(f->AsValue());
  }
  return resposta;
}

}  // namespace vyn::ui
