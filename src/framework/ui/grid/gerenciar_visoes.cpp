/*
 * Copies the saved views into a private in-memory dataset, shows them in a read-only grid and lets
 * the two side buttons change that copy alone. The constructor reads the source dataset and never
 * writes to it, so leaving with Cancel needs no undo. After the dialog closes, the caller asks for
 * the result: names and default marks come from the records still listed, deleted names from the
 * dataset's change log.
 */
#include "framework/ui/grid/gerenciar_visoes.h"

#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QScrollBar>
#include <QVBoxLayout>

#include <algorithm>

#include "framework/data/facade/tini_visoes.h"
#include "framework/ui/grid/modelo_dataset.h"
#include "framework/ui/grid/tb_grid.h"

namespace vyn::ui {

// Only the first ";" separates: "GRADE;Vendas;2024" gives "Vendas;2024", "Vendas" comes back
// whole, and "GRADE;" gives an empty name.
std::string NomeVisaoDaChave(const std::string& chave) {
  const auto p = chave.find(';');
  return p == std::string::npos ? chave : chave.substr(p + 1);
}

namespace {

// The column order is relied on elsewhere: the constructor appends its rows as {name, mark}, and
// Excluidas reads the name as value 0 of a deleted row.
MemTable Estrutura() {
  MemTable t("memVisoes");
  t.AddColumn(Column{"visao", FieldType::dtWideString, 255});
  t.AddColumn(Column{"padrao", FieldType::dtInt32});
  return t;
}

}  // namespace

TFMGerenciarVisoes::TFMGerenciarVisoes(QWidget* owner, DataSet& tabela)
    : QDialog(owner), memVisoes_(std::make_unique<DataSet>(Estrutura())) {
  setWindowTitle(QStringLiteral("Gerenciar Visões"));
  auto* raiz = new QVBoxLayout(this);
  Label1 = new QLabel(QStringLiteral("Gerenciamento de visões"), this);
  raiz->addWidget(Label1);
  auto* GroupBox1 = new QGroupBox(this);
  auto* corpo = new QHBoxLayout(GroupBox1);
  gridVisoes = new TTBGrid(GroupBox1);
  corpo->addWidget(gridVisoes, 1);
  auto* botoes = new QVBoxLayout;
  BitBtn1 = new QPushButton(QStringLiteral("&Definir como padrão"), GroupBox1);
  BitBtn3 = new QPushButton(QStringLiteral("&Excluir"), GroupBox1);
  botoes->addWidget(BitBtn1);
  botoes->addWidget(BitBtn3);
  botoes->addStretch();
  corpo->addLayout(botoes);
  raiz->addWidget(GroupBox1, 1);
  auto* Panel2 = new QHBoxLayout;
  Panel2->addStretch();
  BtnOk = new QPushButton(QStringLiteral("&Ok"), this);
  BitBtn2 = new QPushButton(QStringLiteral("&Cancelar"), this);
  Panel2->addWidget(BtnOk);
  Panel2->addWidget(BitBtn2);
  raiz->addLayout(Panel2);
  connect(BitBtn1, &QPushButton::clicked, this, [this] { BitBtn1Click(); });
  connect(BitBtn3, &QPushButton::clicked, this, [this] { BitBtn3Click(); });
  connect(BtnOk, &QPushButton::clicked, this, &QDialog::accept);
  connect(BitBtn2, &QPushButton::clicked, this, &QDialog::reject);

  // Filled as read, so the change log afterwards holds only the user's work.
  MemTable linhas = Estrutura();
  // An inactive source, or one without CHAVE or SESSAO, gives an empty list and no error.
  if (tabela.Active()) {
    Field* chave = tabela.FindField("CHAVE");
    Field* sessao = tabela.FindField("SESSAO");
    for (size_t i = 0; chave && sessao && i < tabela.RecordCount(); ++i) {
      // The source has no column of its own for the mark: a view is a default one when its SESSAO
      // text contains the suffix, at whatever position.
      const bool padrao = tabela.RecordValue(i, *sessao).AsString().find(data::kSufixoVisaoPadrao) != std::string::npos;
      linhas.AppendRow({NomeVisaoDaChave(tabela.RecordValue(i, *chave).AsString()), padrao ? 1 : 0});
    }
  }
  memVisoes_->SetData(std::move(linhas));
  memVisoes_->Open();
  DSVisoes.DataSet = memVisoes_.get();
  // Each entry is field name, width and title, parted by tabs.
  gridVisoes->SetSelected({"visao\t58\tVisão", "padrao\t10\tPadrão"});
  gridVisoes->SetDataSource(&DSVisoes);
  gridVisoes->Loaded();
  // The default mark as a check box (1 checked, 0 not), read-only as the grid.
  ModeloDataSet& colunas = gridVisoes->Modelo();
  const int padrao = colunas.ColunaDoCampo("padrao");
  for (int c = 0; c < colunas.columnCount(); ++c) colunas.ColunaAt(c).somenteLeitura = true;
  colunas.ColunaAt(padrao).tipo = ModeloDataSet::TipoColuna::CheckBox;
  colunas.ColunaAt(padrao).valorMarcado = "1";
  colunas.ColunaAt(padrao).valorDesmarcado = "0";
  // The column's settings were changed directly through ColunaAt, so the model is told afterwards.
  colunas.ColunaMudou(padrao);
  gridVisoes->setEditTriggers(QAbstractItemView::NoEditTriggers);
  gridVisoes->setSelectionBehavior(QAbstractItemView::SelectRows);
  // Both columns at their widths in view, "Padrão" not behind a scroll bar.
  int largura = gridVisoes->verticalHeader()->sizeHint().width() + 2 * gridVisoes->frameWidth() +
                gridVisoes->verticalScrollBar()->sizeHint().width();
  for (int c = 0; c < colunas.columnCount(); ++c) largura += gridVisoes->columnWidth(c);
  gridVisoes->setMinimumWidth(largura);
  // At least 420 wide, more when the grid's minimum width set above asks for it.
  resize(std::max(420, sizeHint().width()), 320);
  if (owner) move(owner->window()->geometry().center() - rect().center());
}

// Members are destroyed before the QDialog base deletes its child widgets, so the grid outlives
// both DSVisoes and memVisoes_. It has to let go of them here, or it would be left pointing at
// destroyed objects.
TFMGerenciarVisoes::~TFMGerenciarVisoes() {
  gridVisoes->SetDataSource(nullptr);
  DSVisoes.DataSet = nullptr;
}

// Sets the mark to 1 on the rows with the current row's name and to 0 on the others, so one name
// at most stays default. Rows sharing that name are marked together.
void TFMGerenciarVisoes::BitBtn1Click() {
  DataSet& d = *memVisoes_;
  if (d.IsEmpty()) return;
  Field& visao = d.FieldByName("visao");
  Field& padrao = d.FieldByName("padrao");
  // Copied before the walk: the field follows the current record, so its text changes with each
  // Next.
  const std::string nome = visao.AsString();
  d.DisableControls();
  d.First();
  while (!d.Eof()) {
    d.Edit();
    padrao.SetValue(visao.AsString() == nome ? 1 : 0);
    d.Post();
    d.Next();
  }
  // The walk ends past the last record; this goes back to a row with the chosen name before the
  // grid is shown the result.
  d.Locate("visao", {Value(nome)});
  d.EnableControls();
}

void TFMGerenciarVisoes::BitBtn3Click() {
  if (!memVisoes_->IsEmpty()) memVisoes_->Delete();
}

std::vector<std::string> TFMGerenciarVisoes::Nomes() const {
  std::vector<std::string> nomes;
  const DataSet& d = *memVisoes_;
  const Field& visao = d.FieldByName("visao");
  for (size_t i = 0; i < d.RecordCount(); ++i) nomes.push_back(d.RecordValue(i, visao).AsString());
  return nomes;
}

std::vector<std::string> TFMGerenciarVisoes::Padroes() const {
  std::vector<std::string> nomes;
  const DataSet& d = *memVisoes_;
  const Field& padrao = d.FieldByName("padrao");
  // Nomes walks the same records in the same order, so index i means the same row in both.
  const std::vector<std::string> todos = Nomes();
  for (size_t i = 0; i < d.RecordCount(); ++i)
    if (d.RecordValue(i, padrao).AsInteger() == 1) nomes.push_back(todos[i]);
  return nomes;
}

std::vector<std::string> TFMGerenciarVisoes::Excluidas() const {
  std::vector<std::string> nomes;
  // A deleted row is no longer among the records, so its name is taken from the values it had
  // originally; a change without original values is passed over.
  for (const RowChange& c : memVisoes_->Changes())
    if (c.state == RowState::rsDeleted && !c.original.empty()) nomes.push_back(c.original.at(0).AsString());
  return nomes;
}

}  // namespace vyn::ui
