/*
 * Shows one company's accounts as a tree and keeps the tree and the table cursor on the same
 * record. Tabela holds the rows; MontaArvore turns them into items that carry their record number,
 * selecting an item moves Tabela, and SelecionaAtual does the reverse after a search or reload.
 * Whatever reopens Tabela must therefore call MontaArvore again, or the stored numbers would point
 * at other rows. Callers set connection and filters, then call Abre, then run the dialog; the
 * answer is the current record of Tabela together with xOk.
 */
#include "framework/ui/search/fm_pesquisa_plano_contas.h"

#include <QApplication>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QVBoxLayout>

#include "core/regional.h"
#include "core/register_log.h"
#include "framework/ui/controls/controles_combo.h"
#include "framework/ui/controls/controles_edit.h"
#include "framework/ui/search/fm_pesquisa.h"
#include "framework/ui/search/pesquisa_gemeos.h"
#include "framework/util/notifier.h"

namespace vyn::ui {

namespace {

constexpr int kLinhaRole = Qt::UserRole + 1;  // the account's record number in Tabela

void Registra(const std::string& texto) { RegisterLog::Log("Plano de contas: " + texto, LogColor::clRed); }

QPushButton* Botao(const char* texto, QWidget* pai) {
  auto* b = new QPushButton(texto, pai);
  // In a QDialog an auto-default button is pressed by Enter, even while the user is typing in one
  // of the search boxes.
  b->setAutoDefault(false);
  return b;
}

}  // namespace

// Compares every number with every other and keeps the longest matching prefix. For "2.1.3" among
// "2" and "2.1", the prefix "2." (length 2) matches first, then "2.1." (length 4) replaces it, so
// the parent is "2.1". The dot keeps "2.1" from claiming "2.10", since "2.1." does not begin it.
std::vector<int> PaisPlanoContas(const std::vector<std::string>& numeros) {
  std::vector<int> pais(numeros.size(), -1);
  for (size_t i = 0; i < numeros.size(); ++i) {
    size_t melhor = 0;
    for (size_t j = 0; j < numeros.size(); ++j) {
      const std::string prefixo = Trim(numeros[j]) + ".";
      // A blank number would yield the bare prefix "." and is no parent. Prefixes no longer than
      // the best so far are skipped, so when two rows carry the same number the first becomes the
      // parent.
      if (j == i || Trim(numeros[j]).empty() || prefixo.size() <= melhor) continue;
      if (Trim(numeros[i]).rfind(prefixo, 0) == 0) {
        pais[i] = static_cast<int>(j);
        melhor = prefixo.size();
      }
    }
  }
  return pais;
}

TFMPesquisaPlanoContas::TFMPesquisaPlanoContas(QWidget* parent) : QDialog(parent) {
  setObjectName("FMPesquisaPlanoContas");
  setWindowTitle("Plano de Contas");
  TBEmpresa = std::make_unique<data::TTB>("TBEmpresa");
  TBEmpresa->SetTableName("TEMPRESA");
  DSEmpresa.DataSet = TBEmpresa.get();
  Tabela = std::make_unique<data::TTB>("Tabela");
  Tabela->SetTableName("TTP_MOVI");
  // Accounts are a detail of the company row: COD_EMPRESA, the first index field, follows CODIGO
  // of TBEmpresa. Moving TBEmpresa decides which accounts are read.
  Tabela->SetMasterSource(TBEmpresa.get());
  Tabela->MasterFields = "CODIGO";
  Tabela->SetIndexFieldNamesTB("COD_EMPRESA;NUMERO_CONTA");
  Tabela->_TabelaVaziaPrimeiraExecucao = false;
  dsTabela.DataSet = Tabela.get();
  dsTabela.AutoEdit = false;

  dxDBTreeView1 = new QTreeView(this);
  dxDBTreeView1->setObjectName("dxDBTreeView1");
  dxDBTreeView1->setModel(&arvore);
  dxDBTreeView1->setHeaderHidden(true);
  dxDBTreeView1->setEditTriggers(QAbstractItemView::NoEditTriggers);
  edNumeroConta = new QLineEdit(this);
  edNomeConta = new QLineEdit(this);
  edCodIntegracao = new QLineEdit(this);
  edNumeroConta->setObjectName("edNumeroConta");
  edNomeConta->setObjectName("edNomeConta");
  edCodIntegracao->setObjectName("edCodIntegracao");
  RGAtivos = new TRadioGroup("Ativo/Inativo", {"Ativo", "Inativo", "Todos"}, this);
  RGAtivos->SetItemIndex(0);
  GBItemSelecionado = new QGroupBox(" Item Selecionado ", this);
  TBComboBox1 = new TTBComboBox(GBItemSelecionado);
  // Each pair links the text shown to the code held in TIPO_CONTA, so a row with "5" reads
  // "Receita".
  for (const auto& [texto, valor] :
       {std::pair{"Custo Fixo", "0"}, std::pair{"Custo variavel", "1"}, std::pair{"Despesa fixa", "2"},
        std::pair{"Despesa Variavel", "3"}, std::pair{"Investimento", "4"}, std::pair{"Receita", "5"},
        std::pair{"Outros Movimentos Financeiros", "6"}, std::pair{"Definido pelo CC", "7"}})
    TBComboBox1->AdicionaItem(texto, valor);
  TBEdit2 = new TTBEdit(GBItemSelecionado);
  TBEdit1 = new TTBEdit(GBItemSelecionado);
  TBEdit3 = new TTBEdit(GBItemSelecionado);
  for (const auto& [controle, campo] : {std::pair<EditDados*, const char*>{TBEdit2, "NUMERO_CONTA"},
                                        std::pair<EditDados*, const char*>{TBEdit1, "NOME"},
                                        std::pair<EditDados*, const char*>{TBEdit3, "CODIGO_INTEGRACAO"}}) {
    controle->SetDataSource(&dsTabela);
    controle->SetDataField(campo);
    controle->SetReadOnly(true);
  }
  TBComboBox1->SetDataSource(&dsTabela);
  TBComboBox1->SetDataField("TIPO_CONTA");
  TBComboBox1->SetReadOnly(true);
  BtnOk = Botao("&Ok", this);
  BtnCancelar = Botao("&Cancelar", this);
  BtnPesqPadrao = Botao("Pesq. Padrão", this);

  auto* busca = new QFormLayout;
  busca->addRow("Nº Conta:", edNumeroConta);
  busca->addRow("Nome Conta:", edNomeConta);
  busca->addRow("Cód. Integração (Cód. Plano de Contas Contabil):", edCodIntegracao);
  auto* topo = new QHBoxLayout;
  topo->addLayout(busca, 1);
  topo->addWidget(RGAtivos);
  auto* item = new QFormLayout(GBItemSelecionado);
  item->addRow("Tipo de Conta: ", TBComboBox1);
  item->addRow("Nº Conta: ", TBEdit2);
  item->addRow("", TBEdit1);
  item->addRow("Cód. Integração (Cód. Plano de Contas Contábil):", TBEdit3);
  auto* botoes = new QHBoxLayout;
  botoes->addWidget(BtnPesqPadrao);
  botoes->addStretch();
  botoes->addWidget(BtnOk);
  botoes->addWidget(BtnCancelar);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(topo);
  layout->addWidget(dxDBTreeView1, 1);
  layout->addWidget(GBItemSelecionado);
  layout->addLayout(botoes);

  // Clearing the model makes the current index invalid, and its data is then an invalid QVariant;
  // that and a number beyond the present rows leave Tabela where it is.
  connect(dxDBTreeView1->selectionModel(), &QItemSelectionModel::currentChanged, this, [this](const QModelIndex& i) {
    const QVariant linha = i.data(kLinhaRole);
    if (linha.isValid() && Tabela->Active() && linha.toULongLong() < Tabela->RecordCount())
      Tabela->MoveTo(linha.toULongLong());
  });
  connect(dxDBTreeView1, &QTreeView::doubleClicked, this, [this] { BtnOkClick(); });
  connect(BtnOk, &QPushButton::clicked, this, [this] { BtnOkClick(); });
  connect(BtnCancelar, &QPushButton::clicked, this, [this] { reject(); });
  connect(BtnPesqPadrao, &QPushButton::clicked, this, [this] { BtnPesqPadraoClick(); });
  connect(RGAtivos->Item(0)->group(), &QButtonGroup::idClicked, this, [this] { RGAtivosClick(); });
  for (const auto& [caixa, campo] : {std::pair{edNumeroConta, "numero_conta"}, std::pair{edNomeConta, "NOME"},
                                     std::pair{edCodIntegracao, "CODIGO_INTEGRACAO"}}) {
    // The lambda takes its own copies of the two pointers. The field names are string literals, so
    // the pointer stays valid as long as the connection does.
    QLineEdit* c = caixa;
    const char* f = campo;
    // textEdited reports only the user's typing, not text set by code.
    connect(c, &QLineEdit::textEdited, this, [this, c, f] { Localiza(c, f); });
  }
}

// The controls are children deleted by the QObject base, after the members dsTabela and Tabela are
// gone. Detaching them here keeps them from reaching a destroyed source during their own
// destruction.
TFMPesquisaPlanoContas::~TFMPesquisaPlanoContas() {
  for (EditDados* e : std::initializer_list<EditDados*>{TBEdit1, TBEdit2, TBEdit3}) e->SetDataSource(nullptr);
  TBComboBox1->SetDataSource(nullptr);
  Tabela->SetMasterSource(nullptr);
}

void TFMPesquisaPlanoContas::SetConexao(data::TJUVConnection* conexao) {
  TBEmpresa->SetConnection(conexao);
  Tabela->SetConnection(conexao);
}

// The company must be positioned first, because opening Tabela reads the accounts of the current
// master row.
void TFMPesquisaPlanoContas::Abre(int empresa) {
  TBEmpresa->PosicionaTB("codigo = :empresa", data::Params{{"empresa", Value(static_cast<int64_t>(empresa))}}, false);
  Tabela->Close();
  Tabela->Open();
  MontaArvore();
}

// The vector index, the entry in pais and the number stored under kLinhaRole are all the same
// record number r. An inactive table leaves an empty tree.
void TFMPesquisaPlanoContas::MontaArvore() {
  arvore.clear();
  if (!Tabela->Active()) return;
  const Field& numero = Tabela->FieldByName("NUMERO_CONTA");
  const Field& nome = Tabela->FieldByName("NOME");
  std::vector<std::string> numeros;
  for (size_t r = 0; r < Tabela->RecordCount(); ++r) numeros.push_back(Tabela->RecordValue(r, numero).AsString());
  const std::vector<int> pais = PaisPlanoContas(numeros);
  std::vector<QStandardItem*> itens(numeros.size());
  // All items are created before any is attached, so a parent's pointer exists whatever its place
  // in the list. Once attached, the model owns them, and the next clear() deletes them.
  for (size_t r = 0; r < numeros.size(); ++r) {
    itens[r] = new QStandardItem(QString::fromStdString(numeros[r] + " - " + Tabela->RecordValue(r, nome).AsString()));
    itens[r]->setData(static_cast<qulonglong>(r), kLinhaRole);
  }
  // Rows come ordered by number, so a parent is listed before its children.
  for (size_t r = 0; r < numeros.size(); ++r) {
    QStandardItem* pai = pais[r] >= 0 ? itens[static_cast<size_t>(pais[r])] : arvore.invisibleRootItem();
    pai->appendRow(itens[r]);
  }
  dxDBTreeView1->expandAll();
  SelecionaAtual();
}

// Searches all levels for the item whose stored number equals RecNo and stops at the first. Making
// it current fires currentChanged, which moves Tabela to the record it is already on.
void TFMPesquisaPlanoContas::SelecionaAtual() {
  if (!Tabela->Active() || Tabela->IsEmpty()) return;
  const qulonglong atual = Tabela->RecNo();
  const QModelIndexList achados =
      arvore.match(arvore.index(0, 0), kLinhaRole, atual, 1, Qt::MatchExactly | Qt::MatchRecursive);
  if (!achados.isEmpty()) dxDBTreeView1->setCurrentIndex(achados.front());
}

// Runs at each keystroke, so a failed lookup is logged instead of interrupting the typing with a
// message. When nothing matches, the selection stays as it was.
void TFMPesquisaPlanoContas::Localiza(QLineEdit* caixa, const char* campo) {
  try {
    if (Tabela->Active() && Tabela->Locate(campo, {Value(caixa->text().toStdString())}, {false, true}))
      SelecionaAtual();
  } catch (const std::exception& e) {
    Registra(e.what());
  }
  // Focus passes through the tree and returns to the box; with nothing selected and the caret at
  // the end, the next key appends to the text instead of replacing it.
  dxDBTreeView1->setFocus();
  caixa->setFocus();
  caixa->deselect();
  caixa->setCursorPosition(static_cast<int>(caixa->text().size()));
}

// Changes only FFiltro3, so the payable or receivable condition held in SqlFilter is left alone. A
// NULL in INATIVO counts as active. With the radio group explicitly hidden nothing is filtered or
// reopened, and the rows read by Abre stay.
void TFMPesquisaPlanoContas::RGAtivosClick() {
  if (RGAtivos->isHidden()) return;
  Tabela->Close();
  switch (RGAtivos->ItemIndex()) {
    case 0:
      Tabela->FFiltro3 = " ((INATIVO is NULL) or (INATIVO = 0)) ";
      break;
    case 1:
      Tabela->FFiltro3 = " (INATIVO = 1) ";
      break;
    default:
      Tabela->FFiltro3.clear();
  }
  Tabela->FFiltro3Params = {};
  Tabela->SetSqlFiltered(true);
  Tabela->Open();
  MontaArvore();
}

// Shared by the button, a double click on the tree and the generic search, so the same rule
// decides in each case. "lancavel" equal to 0 marks a group; an empty or closed table does
// nothing.
void TFMPesquisaPlanoContas::BtnOkClick() {
  if (!Tabela->Active() || Tabela->IsEmpty()) return;
  if (xPesquisa || Tabela->FieldByName("lancavel").AsInteger() != 0) {
    xOk = true;
    accept();
    return;
  }
  util::MsgInfo("Não é permitido selecionar grupos de contas", 396, 860);
}

void TFMPesquisaPlanoContas::BtnPesqPadraoClick() {
  const bool filtrada = Tabela->SqlFiltered();
  const std::string filtro = Tabela->SqlFilter();
  Tabela->_Filtro2 = filtro;  // the generic search honours the kind's filter
  Tabela->_Filtro2Params = {};
  bool escolheu = false;
  Value codigo;
  try {
    escolheu = Tabela->Pesquisa("NOME");
    // The code is copied out now because the Close below discards the record it is read from.
    if (escolheu && Tabela->Active() && !Tabela->IsEmpty()) codigo = Tabela->FieldByName("codigo").AsValue();
  } catch (const std::exception& e) {
    util::MsgErro(e.what(), "Erro", 396, 860);
  }
  Tabela->Close();
  Tabela->_Filtro2.clear();
  Tabela->_Filtro2Params = {};
  // The filter text and its flag saved on entry go back before Open, so the rebuilt tree has the
  // condition of the account kind again.
  Tabela->SetSqlFilter(filtro);
  Tabela->SetSqlFiltered(filtrada);
  Tabela->Open();
  MontaArvore();
  // The record is found again by its code, since its record number may differ after reopening. If
  // the reopened rows lack it, the dialog simply stays open; if it is a group, BtnOkClick applies
  // its usual check.
  if (escolheu && !codigo.IsNull() && Tabela->Locate("codigo", {codigo})) {
    SelecionaAtual();
    BtnOkClick();
  }
}

// The first show reloads the rows through RGAtivosClick, so the list starts with the active
// accounts, the option preselected in the constructor. Later shows keep the filter and the tree.
void TFMPesquisaPlanoContas::showEvent(QShowEvent* evento) {
  QDialog::showEvent(evento);
  if (mostrada_) return;
  mostrada_ = true;
  xOk = false;
  RGAtivosClick();
  dxDBTreeView1->setFocus();
}

std::string ExecutaPesquisaPlanoContas(TPesquisaGeral& c) {
  using enum TTTelaPesquisa;
  const TTTelaPesquisa t = c.TipoTelaPesquisa;
  if (t != tpPlanoContasPagar && t != tpPlanoContasReceber && t != tpPlanoContasTodos) {
    Registra("tipo de pesquisa que não é do plano de contas");
    return {};
  }
  const std::optional<TContextoPesquisa> x = ContextoDoComponente(c);
  if (!x) return {};
  TFMPesquisaPlanoContas f(QApplication::activeWindow());
  f.SetConexao(x->conexao);
  // The filters and flags from here on are set before Abre, because Abre opens the table and
  // builds the tree from what it returns.
  f.Tabela->_Filtro2 = c._WhereAdicional;
  f.XSelecionaGrupoPlanoContas = c._SelecionaGrupoPlanoContas;
  f.xPesquisa = t == tpPlanoContasTodos;
  // The general kind gets no TIPO condition, so accounts of both types are listed.
  if (t != tpPlanoContasTodos) f.Tabela->SetSqlFilter(t == tpPlanoContasPagar ? "TIPO = 'S'" : "TIPO = 'E'");
  f.Tabela->SetSqlFiltered(true);
  f.setWindowTitle(t == tpPlanoContasPagar     ? "Plano de Contas - Pagar"
                   : t == tpPlanoContasReceber ? "Plano de Contas - Receber"
                                               : "Plano de Contas - Geral");
  f.Abre(x->empresa);
  f.exec();
  // The key is read from the dialog's own table, so this has to happen while f is still alive.
  return ChaveEscolhida(f.xOk, *f.Tabela);
}

}  // namespace vyn::ui
