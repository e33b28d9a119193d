/*
 * Builds a screen that edits one company's products. The constructor opens the company, family and
 * product tables, points one shared data source at the products, then builds the controls on it,
 * so a move to another record reaches them through that source. Steps that must wait until the
 * screen is built are queued in a list, which Loaded() runs in the order they were added. Two
 * extra field links, outside the count of bound controls, keep the title and the family's name in
 * step with the record shown.
 */
#include "vyn_ui_demo_produto.h"

#include <QCloseEvent>
#include <QFont>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

#include <stdexcept>

#include "framework/ui/controls/controles_combo.h"
#include "framework/ui/controls/controles_data.h"
#include "framework/ui/globais_ui.h"
#include "framework/util/email.h"
#include "framework/util/globais.h"
#include "framework/util/notifier.h"

namespace vyn::demo {

// The company table is keyed by its own code and the others by a company column, so filter and
// index are chosen by table name. For company 3, TEMPRESA gets "CODIGO = 3" and TPRODUTO gets
// "COD_EMPRESA = 3". Both are set before Open, so the first read is already limited to that
// company.
std::unique_ptr<data::TTB> TabelaDaEmpresa(const std::string& nome, data::TJUVConnection& conexao,
                                           const std::string& tabela, int empresa) {
  auto tb = std::make_unique<data::TTB>(nome);
  tb->SetConnection(&conexao);
  tb->SetTableName(tabela);
  tb->_TabelaVaziaPrimeiraExecucao = false;
  // A number of ours, not a typed text.
  tb->SetSqlFilter((tabela == "TEMPRESA" ? "CODIGO = " : "COD_EMPRESA = ") + std::to_string(empresa));
  tb->SetSqlFiltered(true);
  tb->SetIndexFieldNamesTB(tabela == "TEMPRESA" ? "CODIGO" : "COD_EMPRESA;CODIGO");
  tb->Loaded();
  tb->Open();
  return tb;
}

// The connection is kept by reference and must outlive the screen.
TelaProduto::TelaProduto(data::TJUVConnection& conexao, int empresa)
    : conexao_(conexao),
      empresa_(TabelaDaEmpresa("tbEmpresa", conexao, "TEMPRESA", empresa)),
      familias_(TabelaDaEmpresa("tbFamilia", conexao, "TFAMILIA", empresa)),
      produtos_(TabelaDaEmpresa("tbProduto", conexao, "TPRODUTO", empresa)),
      familiaMostrada_("vFamilia") {
  // Checked before the company table is published below: a constructor that throws runs no
  // destructor, and the destructor is what sets the published pointer back to null.
  if (empresa_->IsEmpty()) throw std::runtime_error("no company " + std::to_string(empresa) + " in TEMPRESA");
  data::SetXTBEmpresa(empresa_.get());
  // Must come before Monta, whose controls and links are bound to this source as they are created.
  fonte_.DataSet = produtos_.get();
  fonte_.AutoEdit = true;
  setObjectName("FProduto");
  setWindowTitle("Produtos");
  Monta();
}

void TelaProduto::Monta() {
  using namespace vyn::ui;
  auto* layout = new QVBoxLayout(this);
  // Liga names a control after its field, so a name of its own has to be set after the call, as on
  // the next line.
  auto* navegador = Liga(new TTBNavigator(this), "");
  navegador->setObjectName("navProduto");
  aoCarregar_.push_back([navegador] { navegador->Loaded(); });
  layout->addWidget(navegador);
  titulo_ = new TJUVcxLabel(this);
  titulo_->setObjectName("lProduto");
  QFont fonte = titulo_->font();
  fonte.setPointSize(fonte.pointSize() + 3);
  fonte.setBold(true);
  titulo_->setFont(fonte);
  // A long name is cut at the window's edge, never widens it.
  titulo_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  layout->addWidget(titulo_);

  auto* colunas = new QHBoxLayout;
  layout->addLayout(colunas, 1);
  auto* esquerda = new TJUVdxLayoutControl(this);
  auto* direita = new TJUVdxLayoutControl(this);
  detalhes_ = direita;
  colunas->addWidget(esquerda, 1);
  colunas->addWidget(direita, 1);
  // Queued before the editors' own steps, so both layouts are loaded ahead of the controls they
  // hold.
  aoCarregar_.push_back([esquerda, direita] {
    esquerda->Loaded();
    direita->Loaded();
  });

  TdxLayoutGroup& geral = *esquerda->Root()->AddGroup("Produto");
  // The code is the table's counter, given on saving.
  auto* codigo = Edit("CODIGO");
  codigo->SetReadOnly(true);
  // Tab skips the code, which can't be typed, while a click still focuses it.
  codigo->setFocusPolicy(Qt::ClickFocus);
  codigo->setPlaceholderText(QStringLiteral("automático"));
  codigo->setToolTip(QStringLiteral("Código automático: dado ao gravar o produto"));
  QPalette cores = codigo->palette();
  cores.setColor(QPalette::Base, ui::CorQt(util::clCorFundo));
  codigo->setPalette(cores);
  // Item asks the control for its field to find the caption, so the control must already be bound
  // by Liga.
  Item(geral, codigo);
  Item(geral, Edit("NOME"));
  Item(geral, Edit("CODIGO_NA_FABRICA"));
  Item(geral, Edit("REFERENCIA"));
  geral.AddItem("Família (código)", Familia());
  // A second editor of COD_FAMILIA, beside the lookup edit above: both write the same field
  // through the shared source.
  auto* lista = Liga(new TTBLookupCombo, "COD_FAMILIA");
  lista->SetLookup(familias_.get(), "CODIGO", "NOME");
  Item(geral, lista);
  // Items before the binding: a combo's first item becomes current by
  // itself, over the field's value.
  auto* tipo = new TTBComboBox;
  // A field the dictionary doesn't know leaves this list without items.
  if (const auto atrib = AtributoDoCampo("TPRODUTO", "TIPO"))
    for (const auto& v : atrib->ValoresLista) tipo->AdicionaItem(v.Texto, v.Valor);
  Item(geral, Liga(tipo, "TIPO"));
  auto* unidade = new TJUVcxDBComboBox;
  for (const char* u : {"UN", "PC", "KG", "M"}) unidade->AdicionaItem(u);
  Liga(unidade, "UNIDADE");
  aoCarregar_.push_back([unidade] { unidade->Loaded(); });
  Item(geral, unidade);
  auto* peso = Liga(new TJUVcxDBCalcEdit, "PESO");
  aoCarregar_.push_back([peso] { peso->Loaded(); });
  Item(geral, peso);
  auto* estoque = Liga(new TTBSpinEdit, "ESTOQUE_MINIMO");
  estoque->setMaximum(100000);
  Item(geral, estoque);
  auto* inativo = Liga(new TTBCheckBox, "INATIVO");
  inativo->setText(Titulo("INATIVO"));
  // The check box carries its caption itself, so the layout item gets none.
  geral.AddItem(QString(), inativo);
  auto* resumo = new TJUVcxButton;
  resumo->setObjectName("bResumo");
  resumo->setText("Resumo do produto");
  QObject::connect(resumo, &QPushButton::clicked, this, [this] { util::MsgInfo(Resumo(), 220, 460); });
  geral.AddItem(QString(), resumo);
  auto* email = new TJUVcxButton;
  email->setObjectName("bEmail");
  email->setText("E-mail do produto");
  QObject::connect(email, &QPushButton::clicked, this, [this] { Email(); });
  geral.AddItem(QString(), email);

  // MostraAba finds the pages below by these captions, so a changed caption must be changed in its
  // callers too.
  TdxLayoutGroup& abas = *direita->Root()->AddGroup("Detalhes", true);
  TdxLayoutGroup& datas = *abas.AddGroup("Datas");
  Item(datas, Liga(new TJUVcxDBDateEdit, "DT_CADASTRO"));
  auto* revisao = Liga(new TTBData, "DT_REVISAO");
  revisao->Set_DataEHora(true);
  Item(datas, revisao);
  Item(datas, Liga(new TJUVcxDBTimeEdit, "HORA_CORTE"));
  TdxLayoutGroup& textos = *abas.AddGroup("Textos");
  Item(textos, Liga(new TJUVcxDBMemo, "OBS"));
  Item(textos, Liga(new TTBRichEdit, "ESPECIFICACAO"));
  TdxLayoutGroup& foto = *abas.AddGroup("Foto");
  auto* imagem = Liga(new TTBImage, "FOTO");
  imagem->setMinimumSize(160, 120);
  Item(foto, imagem);
  // Called after the last date row, since the filler takes the space below whatever was added
  // before it.
  Sobra(datas);
  TdxLayoutGroup& dicionario = *abas.AddGroup("Dicionário");
  dicionario.AddItem(QString(), CamposDoDicionario());
  dicionario.Seleciona();

  vinculoTitulo_ = std::make_unique<VinculoCampo>("lProduto");
  // The callbacks are set before the link is bound, so a notice sent during binding isn't lost.
  // The link is also stored first, because AoMudarProduto reads its value.
  vinculoTitulo_->aoMudarDados = [this] { AoMudarProduto(); };
  vinculoTitulo_->aoMudarEstado = [this] { AoMudarProduto(); };
  vinculoTitulo_->SetDataField("NOME");
  vinculoTitulo_->SetDataSource(&fonte_);
}

// One self-building field control of each control kind of the
// dictionary: the editor each builds is the dictionary's choice.
QWidget* TelaProduto::CamposDoDicionario() {
  auto* caixa = new QWidget;
  auto* grade = new QGridLayout(caixa);
  grade->setContentsMargins(0, 0, 0, 0);
  // Text, number, spin, check box, list, search, lookup combo, date,
  // date and time, time; then memo, rich text and image, which fill.
  const char* pequenos[] = {"NOME",        "PESO",        "ESTOQUE_MINIMO", "INATIVO",    "TIPO",
                            "COD_FAMILIA", "UNIDADE",     "DT_CADASTRO",    "DT_REVISAO", "HORA_CORTE"};
  int i = 0;
  for (const char* campo : pequenos) {
    // Two fields to a row: DT_CADASTRO, at index 7, goes to row 3, column 1.
    grade->addWidget(CampoDoDicionario(campo), i / 2, i % 2);
    ++i;
  }
  // The first free row, rounded up so that an odd count doesn't share its last row: 10 fields fill
  // rows 0 to 4 and give 5, and 9 would give 5 too.
  const int linha = (i + 1) / 2;
  grade->addWidget(CampoDoDicionario("OBS"), linha, 0);
  grade->addWidget(CampoDoDicionario("ESPECIFICACAO"), linha, 1);
  grade->addWidget(CampoDoDicionario("FOTO"), linha + 1, 0, 1, 2);
  // Just these two rows stretch, so spare height goes to the memo, rich text and image.
  grade->setRowStretch(linha, 1);
  grade->setRowStretch(linha + 1, 1);
  return caixa;
}

// The control enters both lists: Liga's, for the count of bound controls, and campos_, for the
// count of built editors. Liga's name is replaced because the plain editor of the same field
// already has it, such as cNOME.
ui::TJUVControle* TelaProduto::CampoDoDicionario(const std::string& campo) {
  auto* controle = Liga(new ui::TJUVControle, campo);
  controle->setObjectName(QString::fromStdString("JuvCtrl_TPRODUTO_" + campo));  // as a designer names it
  campos_.push_back(controle);
  aoCarregar_.push_back([controle] { controle->Loaded(); });
  return controle;
}

// The family's lookup edit and the label its name is returned to.
QWidget* TelaProduto::Familia() {
  auto* caixa = new QWidget;
  auto* linha = new QHBoxLayout(caixa);
  linha->setContentsMargins(0, 0, 0, 0);
  familia_ = new ui::TTBCustom(caixa);
  familia_->setObjectName("eFamilia");
  familia_->SetConnection(&conexao_);
  familia_->Set_TBEmpresa(empresa_.get());
  familia_->Set_CampoRetorno("CODIGO");
  familia_->Set_CampoRetorno2("NOME");
  familia_->Set_NomeTabela("TFAMILIA");
  nomeFamilia_ = new ui::TJUVcxLabel(caixa);
  nomeFamilia_->setObjectName("lFamilia");
  familia_->Set_ObjetoRetorno2(nomeFamilia_);
  familia_->SetDataSource(&fonte_);
  familia_->SetDataField("COD_FAMILIA");
  // Registered by hand, as this edit is set up and bound without Liga; otherwise ControlesLigados
  // would miss it.
  ligados_.push_back(familia_);
  linha->addWidget(familia_);
  linha->addWidget(nomeFamilia_, 1);
  aoCarregar_.push_back([this] {
    familia_->Loaded();
    familia_->Ajusta();
  });
  familiaMostrada_.aoMudarDados = [this] {
    // The family's name beside the code the edit shows (a record shown, a
    // cancel, a code cleared); a code being typed is checked only when the
    // user leaves the edit.
    const Value codigo = familiaMostrada_.Valor();
    // With 12 in the field and 1 typed so far in the focused edit, the texts differ and the name
    // is left alone. Once the edit shows 12 again, or loses the focus before a change, the name is
    // refreshed.
    if (!familia_->hasFocus() || familia_->text() == QString::fromStdString(codigo.AsString()))
      familia_->MostraRetornos();
  };
  familiaMostrada_.SetDataField("COD_FAMILIA");
  familiaMostrada_.SetDataSource(&fonte_);
  return caixa;
}

void TelaProduto::closeEvent(QCloseEvent* e) {
  // The products are the one table the screen's controls write to, so no other is passed. A false
  // result leaves the event ignored, which keeps the window open.
  if (!ui::GravaAntesDeFechar({produtos_.get()})) {
    e->ignore();
    return;
  }
  QWidget::closeEvent(e);
}

// Runs on a change of data and on a change of state. Insert is tested first because a new product
// has no code until it is saved and would otherwise read as no product.
void TelaProduto::AoMudarProduto() {
  if (produtos_->State() == DataSetState::dsInsert) {
    titulo_->setText(QStringLiteral("Novo produto"));
    return;
  }
  const Value nome = vinculoTitulo_->Valor();
  // The field is read only with a record present; otherwise the null value selects the "Nenhum
  // produto" text.
  const Value codigo = produtos_->Active() && !produtos_->IsEmpty() ? produtos_->FieldByName("CODIGO").AsValue()
                                                                        : Value();
  titulo_->setText(codigo.IsNull() ? QString("Nenhum produto")
                                   : QString::fromStdString(codigo.AsString() + " - " + nome.AsString()));
  // The label may be cut at the window's edge, so the tooltip holds the full text.
  titulo_->setToolTip(titulo_->text());
}

// Lines are parted by '\r', which Email relies on to make its line breaks. The family's name is
// taken from the screen's label, not looked up again.
std::string TelaProduto::Resumo() {
  if (!produtos_->Active() || produtos_->IsEmpty()) return "Nenhum produto.";
  const auto campo = [&](const char* nome) { return produtos_->FieldByName(nome).AsString(); };
  return "Produto " + campo("CODIGO") + ": " + campo("NOME") + "\rFamília: " +
         nomeFamilia_->text().toStdString() + "\rUnidade: " + campo("UNIDADE") + "\rPeso: " + campo("PESO") +
         " kg";
}

// The summary in the framework's HTML mail editor; the demo sends nothing.
void TelaProduto::Email() {
  std::string para, assunto = "Produto " + produtos_->FieldByName("CODIGO").AsString();
  // Escaping comes before the line breaks, or the tags themselves would be escaped: "A & B\r"
  // becomes "A &amp; B<br />".
  std::string html = QString::fromStdString(Resumo()).toHtmlEscaped().replace('\r', "<br />").toStdString();
  std::vector<std::string> anexos;
  if (util::EnviaMailTela(para, assunto, html, true, anexos, util::ConfigEmail().xemail_assinatura_email))
    util::MsgInfo("E-mail para " + para + " (" + assunto + ") editado; a demonstração não o envia.", 220, 460);
}

}  // namespace vyn::demo
