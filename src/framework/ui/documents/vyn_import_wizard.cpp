/*
 * Brings the rows of a spreadsheet into an open table, either through a four-page wizard or in one
 * call without pages. In the wizard, leaving the first page fills planilha_, the sheet combo is an
 * index into planilha_.abas, the column page turns that sheet's headers into field combos, and
 * leaving it hands the chosen names to ImportaAba. The outcome stays in resumo_ and importou_,
 * which the Execute of the wrapper reads once the dialog has closed. Exceptions from reading or
 * importing end as an error box and a false result.
 */
#include "framework/ui/documents/vyn_import_wizard.h"

#include <QComboBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTableWidget>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWizardPage>

#include <functional>

#include "framework/util/notifier.h"
#include "framework/ui/controls/controles_comum.h"

namespace vyn::ui {
namespace {

// Limits the preview only; ImportaAba is given the whole sheet.
constexpr int kLinhasPrevia = 10;

void Erro(const std::string& texto) { util::MsgErro("Erro: " + texto, "Erro", 385, 860); }

// A page whose checks and filling are the wizard's.
class PaginaAssistente : public QWizardPage {
 public:
  PaginaAssistente(const QString& titulo, const QString& texto) {
    setTitle(titulo);
    setSubTitle(texto);
  }
  // Left empty, the page can always be passed; a false result keeps the wizard on the page.
  std::function<bool()> valida;
  std::function<void()> inicia;
  bool validatePage() override { return !valida || valida(); }
  // QWizard calls this when the page is reached by going forward, so going back and forward again
  // runs inicia anew.
  void initializePage() override {
    if (inicia) inicia();
  }
};

QString Q(const std::string& s) { return QString::fromStdString(s); }

// Shows the error box itself, so callers just return false.
bool TabelaAberta(const data::TTB* tb) {
  if (tb && tb->Active()) return true;
  Erro("a tabela de destino não está aberta");
  return false;
}

}  // namespace

// Keeps tb by reference, so the table must outlive the wizard.
TFMImportaPlanilha::TFMImportaPlanilha(data::TTB& tb, const std::string& arquivo, QWidget* pai)
    : QWizard(pai), tb_(tb) {
  setObjectName("FMImportaPlanilha");
  setWindowTitle("Importação de dados");
  setWizardStyle(QWizard::ClassicStyle);
  setOption(QWizard::NoBackButtonOnLastPage);
  setButtonText(QWizard::BackButton, "< Voltar");
  setButtonText(QWizard::NextButton, "Avançar >");
  setButtonText(QWizard::CommitButton, "Importar");
  setButtonText(QWizard::FinishButton, "Concluir");
  setButtonText(QWizard::CancelButton, "Cancelar");

  auto* pArquivo = new PaginaAssistente("Arquivo", "Escolha a planilha a importar (.csv, .xlsx ou .xls).");
  Arquivo = new QLineEdit(Q(arquivo), pArquivo);
  Arquivo->setObjectName("Arquivo");
  auto* procurar = new QToolButton(pArquivo);
  procurar->setObjectName("Procurar");
  procurar->setText("...");
  connect(procurar, &QToolButton::clicked, this, [this] { EscolheArquivo(); });
  auto* linha = new QHBoxLayout;
  linha->addWidget(Arquivo);
  linha->addWidget(procurar);
  auto* fa = new QFormLayout(pArquivo);
  fa->addRow("Arquivo:", linha);
  pArquivo->valida = [this] { return LeArquivo(); };
  // QWizard moves on to the next higher page id, so the order of the Pagina enum is the order of
  // the pages.
  setPage(pgArquivo, pArquivo);

  auto* pAba = new PaginaAssistente("Folha", "Escolha a folha; a primeira linha preenchida dá os nomes das colunas.");
  Aba = new QComboBox(pAba);
  RodaSoComFoco(*Aba);
  Aba->setObjectName("Aba");
  Previa = new QTableWidget(pAba);
  Previa->setObjectName("Previa");
  Previa->setEditTriggers(QAbstractItemView::NoEditTriggers);
  connect(Aba, &QComboBox::currentIndexChanged, this, [this] { MostraAba(); });
  auto* va = new QVBoxLayout(pAba);
  va->addWidget(Aba);
  va->addWidget(Previa);
  pAba->valida = [this] {
    // The index is -1 while the combo is empty, so it is tested before it is used on abas.
    const int i = Aba->currentIndex();
    if (i >= 0 && !Cabecalhos(planilha_.abas[static_cast<size_t>(i)]).empty()) return true;
    Erro("a folha não tem dados");
    return false;
  };
  setPage(pgAba, pAba);

  auto* pColunas = new PaginaAssistente("Colunas", "Associe cada coluna da planilha a um campo (vazio: não importar).");
  // After a commit page the wizard offers no way back, so the same rows cannot be imported twice
  // by returning here. A failed Importa stays on the page and can be tried again.
  pColunas->setCommitPage(true);
  Colunas = new QTableWidget(0, 2, pColunas);
  Colunas->setObjectName("Colunas");
  Colunas->setHorizontalHeaderLabels({"Coluna da planilha", "Campo"});
  Colunas->horizontalHeader()->setStretchLastSection(true);
  Colunas->setEditTriggers(QAbstractItemView::NoEditTriggers);
  auto* vc = new QVBoxLayout(pColunas);
  vc->addWidget(Colunas);
  pColunas->inicia = [this] { MontaColunas(); };
  pColunas->valida = [this] { return Importa(); };
  setPage(pgColunas, pColunas);

  auto* pResumo = new PaginaAssistente("Resumo", "Resultado da importação.");
  TextoFinal = new QPlainTextEdit(pResumo);
  TextoFinal->setObjectName("TextoFinal");
  TextoFinal->setReadOnly(true);
  auto* vr = new QVBoxLayout(pResumo);
  vr->addWidget(TextoFinal);
  // Read when the page is shown, not when it is built: Importa has set resumo_ by then.
  pResumo->inicia = [this] { TextoFinal->setPlainText(Q(TextoResumo(resumo_))); };
  setPage(pgResumo, pResumo);
}

void TFMImportaPlanilha::EscolheArquivo() {
  const QString f = QFileDialog::getOpenFileName(this, "Importar planilha", Arquivo->text(),
                                                 "Planilhas (*.csv *.xlsx *.xls);;Todos os arquivos (*)");
  if (!f.isEmpty()) Arquivo->setText(f);
}

bool TFMImportaPlanilha::LeArquivo() {
  const std::string caminho = Arquivo->text().trimmed().toStdString();
  if (caminho.empty()) {
    Erro("escolha o arquivo");
    return false;
  }
  try {
    // When LePlanilha throws, planilha_ is not assigned and still matches the sheets listed in
    // Aba.
    planilha_ = LePlanilha(caminho);
  } catch (const std::exception& e) {
    Erro(e.what());
    return false;
  }
  // clear() and the first addItem would each fire currentIndexChanged and redraw the preview from
  // a half-filled list. With the signals blocked, MostraAba has to be called by hand below.
  const QSignalBlocker sem(Aba);
  Aba->clear();
  for (const AbaPlanilha& a : planilha_.abas) Aba->addItem(Q(a.nome));
  Aba->setCurrentIndex(0);
  MostraAba();
  return true;
}

// Redraws the preview for the sheet chosen in Aba; without a valid sheet the table is emptied.
void TFMImportaPlanilha::MostraAba() {
  Previa->clear();
  const int i = Aba->currentIndex();
  if (i < 0 || static_cast<size_t>(i) >= planilha_.abas.size()) {
    Previa->setRowCount(0);
    Previa->setColumnCount(0);
    return;
  }
  const AbaPlanilha& a = planilha_.abas[static_cast<size_t>(i)];
  const int linhas = std::min<int>(kLinhasPrevia, static_cast<int>(a.linhas.size()));
  size_t colunas = 0;
  // Rows may differ in length, so the widest of the shown ones sets the column count: rows of 3, 5
  // and 2 cells give 5 columns, and the short rows leave their last cells without an item.
  for (int l = 0; l < linhas; ++l) colunas = std::max(colunas, a.linhas[static_cast<size_t>(l)].size());
  Previa->setRowCount(linhas);
  Previa->setColumnCount(static_cast<int>(colunas));
  for (int l = 0; l < linhas; ++l) {
    const auto& cels = a.linhas[static_cast<size_t>(l)];
    for (size_t c = 0; c < cels.size(); ++c)
      Previa->setItem(l, static_cast<int>(c), new QTableWidgetItem(Q(TextoCelula(cels[c]))));
  }
}

// Builds one row per header, with the field matched by name preselected. Running it again discards
// choices made by hand. campos is read by the index of titulos, so MapeiaPorCabecalho must give
// one entry per header, blank ones included.
void TFMImportaPlanilha::MontaColunas() {
  const AbaPlanilha& a = planilha_.abas[static_cast<size_t>(std::max(0, Aba->currentIndex()))];
  const std::vector<std::string> titulos = Cabecalhos(a);
  const std::vector<std::string> campos = MapeiaPorCabecalho(titulos, tb_);
  Colunas->setRowCount(static_cast<int>(titulos.size()));
  for (size_t i = 0; i < titulos.size(); ++i) {
    const int l = static_cast<int>(i);
    Colunas->setItem(l, 0, new QTableWidgetItem(Q(titulos[i])));
    auto* combo = new QComboBox(Colunas);
    RodaSoComFoco(*combo);
    // Index 0 is the blank entry that leaves the column out.
    combo->addItem("", QString());
    for (size_t f = 0; f < tb_.FieldCount(); ++f) {
      const Field& campo = tb_.FieldAt(f);
      if (campo.Kind() != FieldKind::fkData) continue;
      const QString nome = Q(campo.Name()), rotulo = Q(campo.DisplayLabel());
      // The label is for the user and the item data carries the field name: name "NOME" with label
      // "Nome" reads "Nome (NOME)", while equal ones are shown once.
      combo->addItem(rotulo == nome ? nome : rotulo + " (" + nome + ")", nome);
    }
    // findData gives -1 for a name not in the list, which max turns into 0, the blank entry.
    combo->setCurrentIndex(std::max(0, combo->findData(Q(campos[i]))));
    // The table takes ownership of the combo and drops the one set there before.
    Colunas->setCellWidget(l, 1, combo);
  }
}

// Position in the result is the row in Colunas and so the column's place among the headers; a
// column left out keeps its place as an empty string.
std::vector<std::string> TFMImportaPlanilha::CamposEscolhidos() const {
  std::vector<std::string> campos;
  for (int l = 0; l < Colunas->rowCount(); ++l) {
    const auto* combo = qobject_cast<QComboBox*>(Colunas->cellWidget(l, 1));
    campos.push_back(combo ? combo->currentData().toString().toStdString() : std::string());
  }
  return campos;
}

bool TFMImportaPlanilha::Importa() {
  // Tested here as well, because the wizard can be created directly, without the check in Execute.
  if (!TabelaAberta(&tb_)) return false;
  try {
    resumo_ =
        ImportaAba(tb_, planilha_.abas[static_cast<size_t>(std::max(0, Aba->currentIndex()))], CamposEscolhidos());
  } catch (const std::exception& e) {
    Erro(e.what());
    return false;
  }
  // Reached only when ImportaAba returned without throwing; refused rows alone do not prevent it.
  importou_ = true;
  return true;
}

bool TVYNImportWizard::Execute() {
  // Cleared first, so a false result does not carry the summary of an earlier run.
  Resumo = {};
  if (!TabelaAberta(DataSet)) return false;
  TFMImportaPlanilha w(*DataSet, FileName);
  w.exec();
  Resumo = w.Resumo();
  // The result of exec() is not used: once the rows are in, closing the summary page by any button
  // still counts as imported.
  return w.Importou();
}

bool TVYNImportXLS::Execute() {
  Resumo = {};
  if (!TabelaAberta(DataSet)) return false;
  try {
    const Planilha p = LePlanilha(FileName);
    // aba points into p, so p has to live until ImportaAba is done.
    const AbaPlanilha* aba = &p.abas.front();
    if (!SheetName.empty()) {
      // Null marks a name not found. Case is ignored, so "vendas" finds "Vendas"; the loop runs
      // on, so of several matches the last one counts.
      aba = nullptr;
      for (const AbaPlanilha& a : p.abas)
        if (QString::compare(Q(a.nome), Q(SheetName), Qt::CaseInsensitive) == 0) aba = &a;
      // Caught just below, so a missing sheet is reported in the same box as a file that cannot be
      // read.
      if (aba == nullptr) throw ErroPlanilha("a planilha não tem a folha \"" + SheetName + "\"");
    }
    Resumo = ImportaAba(*DataSet, *aba, MapeiaPorCabecalho(Cabecalhos(*aba), *DataSet));
  } catch (const std::exception& e) {
    Erro(e.what());
    return false;
  }
  util::MsgInfo(TextoResumo(Resumo), 396, 860);
  return true;
}

}  // namespace vyn::ui
