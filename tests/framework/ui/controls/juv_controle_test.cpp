// The self-building field control and the page control over the dataset
// wrapper on PostgreSQL: the editor of each dictionary kind, the read-only
// and caption rules, the search button's bound filter, the lookup combo
// box's query and its check of what is typed, the pages that build on
// first show, and the messages of what cannot be built.
#include <gtest/gtest.h>
#include <QCheckBox>
#include <QComboBox>
#include <QLayout>
#include <QLineEdit>
#include <QSpinBox>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <memory>
#include <string>
#include <typeindex>
#include <vector>

#include "core/datetime.h"
#include "framework/data/framework_fixture.h"
#include "framework/data/facade/juv_connection.h"
#include "framework/data/tb/tb.h"
#include "framework/ui/controls/controles_combo.h"
#include "framework/ui/controls/controles_data.h"
#include "framework/ui/controls/controles_edit.h"
#include "framework/ui/controls/controles_tela.h"
#include "framework/ui/controls/juv_controle.h"
#include "framework/ui/controls/rotinas_controles.h"
#include "framework/ui/documents/vyn_word.h"
#include "framework/ui/na_janela.h"
#include "framework/ui/vinculo_test_dados.h"
#include "framework/util/globais.h"
#include "support/janela.h"
#include "support/log_lines.h"

namespace vyn::ui {
namespace {

// Runs the event queue through `voltas` rounds of posted calls.
void RodaFila(int voltas = 4) {
  // Each round is a zero timer that posts the next one, so RodaFila(4) passes through the event
  // loop four times before `feito` turns true. Tests call it before checking that something did
  // not happen: work that was wrongly posted gets its chance to run first. The lambdas capture
  // these locals by reference, so both must outlive the posted calls.
  bool feito = false;
  std::function<void(int)> volta = [&](int n) {
    if (n == 0)
      feito = true;
    else
      QTimer::singleShot(0, [&, n] { volta(n - 1); });
  };
  volta(voltas);
  ASSERT_TRUE(test::Ate([&] { return feito; }));
}

// Search component that shows no window. At Execute it copies what the control has prepared into a
// Registro and returns a canned key, so a test can check both the request sent and what the
// control does with the answer.
class PesquisaFalsa : public TPesquisaGeral {
 public:
  // Kept by the test rather than inside the component, because the factory hands the component
  // over by unique_ptr and it may be gone when the test looks. `criados` counts factory calls, not
  // constructions, so a call without a table counts too.
  struct Registro {
    int criados = 0;
    std::optional<TTTelaPesquisa> tipoTela;
    data::TTB* empresa = nullptr;
    std::string filtro2, nomePesquisa;
    data::Params params;
    size_t linhas = 0;
    std::string resposta;  // the chosen key
  };
  PesquisaFalsa(Registro& r, data::TTB& tabela) : r_(r), tabela_(tabela) {}
  void SetConnection(data::TJUVConnection*) override {}
  void SetNomePesquisa(const std::string& nome) override { r_.nomePesquisa = nome; }
  // The filter and its parameters are copied first, then the table is opened with them, so
  // `linhas` is the number of rows the database itself lets through. The answer does not depend on
  // those rows: `resposta` is returned even if the filter finds nothing, and an empty one means
  // that nothing was chosen.
  std::string Execute() override {
    r_.empresa = _TBEmpresa;
    r_.filtro2 = tabela_._Filtro2;
    r_.params = tabela_._Filtro2Params;
    tabela_.Open();
    r_.linhas = tabela_.RecordCount();
    return r_.resposta;
  }

 private:
  Registro& r_;
  data::TTB& tabela_;
};

// Fixture with one open table, TJUV_CAMPOS, behind the data source `fonte_`, and one visible
// window that parents the controls. Much of what the controls consult is process-wide (default
// connection, company table, factories, globals), so SetUp sets or clears it and TearDown puts it
// back to empty for the next test.
class JUVControleTest : public test::FrameworkDatabase {
 protected:
  // The order matters. The application must exist before any widget, the fixture script runs
  // before the wrapper connection opens, and the default connection is in place before a table or
  // control is created. If the connection fails, the ASSERT ends SetUp and the test body is
  // skipped, but TearDown still runs, so it has to cope with members that are still null.
  void SetUp() override {
    test::Aplicacao();
    FrameworkDatabase::SetUp();
    SetFabricaVYNWord(nullptr);  // a desktop start earlier in the process installed the real one
    data::TTB::SetJanelaPesquisa(nullptr);
    SetFabricaPesquisaJUV(nullptr);
    linhas_ = std::make_shared<test::LinhasDoLog>();
    RegisterLog::SetProperties(linhas_, "", "", 0);
    test::LoadFixture(direct_, "framework_juv.sql");
    conn_ = Nova("DM");
    conn_->Open();
    ASSERT_TRUE(conn_->Connected());
    data::SetXConexaoPadrao(conn_.get());
    // Lookup parameters read these two values: the parameter test expects COD_EMPRESA 1 and
    // COD_USUARIO 99. The user number matches none of the other numbers bound there, so a mix-up
    // of the two would show.
    util::Globais().XCodEmpresa = 1;
    util::Globais().XCodUsuario = 99;
    tb_ = Tabela("TJUV_CAMPOS");
    fonte_.DataSet = tb_.get();
    janela_ = std::make_unique<QWidget>();
    janela_->resize(600, 500);
    janela_->show();
  }
  // Undone from the outside in: the window goes first, and with it the controls that point at
  // `fonte_`, then the table, then the connection the table uses. The global pointers are cleared
  // while their targets still exist, so none is left dangling between tests.
  void TearDown() override {
    janela_.reset();
    SetFabricaPesquisaJUV(nullptr);
    SetFabricaVYNWord(nullptr);
    data::SetXTBEmpresa(nullptr);
    data::SetXConexaoPadrao(nullptr);
    util::Globais().XCodEmpresa = 0;
    util::Globais().XCodUsuario = 0;
    fonte_.DataSet = nullptr;
    tb_.reset();
    conn_.reset();
    RegisterLog::SetProperties(nullptr, "", "", 0);
    FrameworkDatabase::TearDown();
  }
  // Opens a table ordered by company and code. That order makes the first record predictable and
  // lets tests reach a known second one with Next(). All settings come before Open(). The caller
  // owns the table and must drop it before `conn_`, whose raw pointer it holds.
  std::unique_ptr<data::TTB> Tabela(const std::string& nome) {
    auto tb = std::make_unique<data::TTB>("tb" + nome);
    tb->SetConnection(conn_.get());
    tb->SetTableName(nome);
    tb->_TabelaVaziaPrimeiraExecucao = false;
    tb->SetIndexFieldNamesTB("COD_EMPRESA;CODIGO");
    tb->Loaded();
    tb->Open();
    return tb;
  }
  // The name is set before binding because the control's message boxes carry it, as in
  // "JUVControle ctlLOOKUP_RUIM: ...". Setting the source after the field is what makes the
  // control build, so the editor can be read as soon as this returns, except on a page not shown
  // yet. The parent widget owns the result.
  TJUVControle* Controle(const std::string& campo, QWidget* pai = nullptr) {
    auto* c = new TJUVControle(pai ? pai : janela_.get());
    c->setObjectName(QString::fromStdString("ctl" + campo));
    c->SetDataField(campo);
    c->SetDataSource(&fonte_);
    c->show();
    return c;
  }
  // The field's dictionary entry changed in memory.
  void MudaPropriedade(const std::string& campo, const std::string& propriedade) {
    // The dictionary is published as a const object, so it is not edited in place: the tables are
    // copied, the one field is changed, and the whole copy is published as the new dictionary. A
    // field name that matches nothing publishes an unchanged copy without complaint. Callers do
    // this before they create the control.
    data::TArrayOfTabela tabelas = data::XTabelasSistema()->Tabelas();
    for (auto& t : tabelas)
      if (t.NomeTabela == "TJUV_CAMPOS")
        for (auto& f : t.Campos)
          if (f.Campo == campo) f.PropriedadeControle = propriedade;
    data::PublicaTabelasSistema(std::make_shared<const data::Dicionario>(std::move(tabelas)));
  }
  // Gives each box as "title: text". The spy gathers boxes over the whole test, so a test that
  // provokes several in turn calls spy_->Limpar() between them.
  std::vector<std::string> Caixas() {
    std::vector<std::string> r;
    for (const auto& c : spy_->Caixas()) r.push_back(c.titulo + ": " + c.texto);
    return r;
  }
  bool LogTem(const std::string& trecho) const {
    for (const auto& l : linhas_->Linhas())
      if (l.find(trecho) != std::string::npos) return true;
    return false;
  }
  // The fake search component answering `resposta`; with `comEmpresa` the
  // company table it asserts is there.
  void InstalaPesquisa(PesquisaFalsa::Registro& r, std::string resposta = {}, bool comEmpresa = true) {
    // The factory holds `r` by reference, so the record must live as long as the factory is
    // installed and used; TearDown removes it. With `comEmpresa` false the company table stays
    // null, which is the case the missing-table test needs.
    r.resposta = std::move(resposta);
    if (comEmpresa) data::SetXTBEmpresa(&empresa_);
    SetFabricaPesquisaJUV([&r](TTTelaPesquisa tipo, data::TTB* tabela) -> std::unique_ptr<TPesquisaGeral> {
      ++r.criados;
      r.tipoTela = tipo;
      return tabela ? std::make_unique<PesquisaFalsa>(r, *tabela) : nullptr;
    });
  }

  std::shared_ptr<test::LinhasDoLog> linhas_;
  std::unique_ptr<data::TJUVConnection> conn_;
  std::unique_ptr<data::TTB> tb_;
  data::TDS fonte_;
  std::unique_ptr<QWidget> janela_;
  // Only its address matters to the tests: it is what the fake search is expected to find as the
  // company table. It gets no connection or table name and is not opened here.
  data::TTB empresa_{"tbEmpresa"};
};

TEST_F(JUVControleTest, EachKindBuildsItsEditorAndCaption) {
  // Without a loaded dictionary each case below would fail for the same reason, so the test stops
  // here with one clear failure.
  ASSERT_FALSE(data::XTabelasSistema()->Vazio());
  struct Caso {
    const char* campo;
    // The comparison is by exact class, not by dynamic_cast, so an editor of a derived class would
    // fail. This separates kinds whose editors could share a base.
    std::type_index classe;  // typeid(void): no editor
    const char* label;       // nullptr: no label
    int itens = -1;          // of a list editor
  };
  const Caso casos[] = {
      {"NOME", typeid(TJUVcxDBTextEdit), "Nome do registro"},
      {"ATIVO", typeid(TJUVcxDBCheckBox), nullptr},
      {"ATIVO2", typeid(TJUVcxDBCheckBox), nullptr},  // "checkbox": the kind is upper-cased
      {"SITUACAO", typeid(TJUVcxDBImageComboBox), "Situação", 2},
      {"SITUACAO2", typeid(TJUVcxDBImageComboBox), "Situação maiúscula", 0},  // "LISTA" gets no values loaded
      {"QTDE", typeid(TJUVcxDBSpinEdit), "Quantidade"},
      {"COD_GRUPO", typeid(TJUVcxDBButtonEdit), "Grupo"},
      {"NOME_GRUPO", typeid(TJUVcxDBComboBox), "Nome do grupo"},
      {"DATA", typeid(TJUVcxDBDateEdit), "Data"},
      {"DATA_HORA", typeid(TJUVcxDBDateEdit), "Data e hora"},
      {"HORA", typeid(TJUVcxDBTimeEdit), "Hora"},
      {"OBS", typeid(TJUVcxDBMemo), "Observação"},
      {"TEXTO_RTF", typeid(TJUVcxDBRichEdit), "Texto"},
      {"FOTO", typeid(TJUVcxDBImage), "Foto"},
      {"VALOR", typeid(TJUVcxDBCalcEdit), "Valor"},    // empty kind, ftCurrency
      {"NUMERO", typeid(TJUVcxDBTextEdit), "Número"},  // empty kind, ftInteger
      {"OUTRO", typeid(void), "Outro"},                // an unknown kind: the label only
  };
  for (const Caso& caso : casos) {
    SCOPED_TRACE(caso.campo);
    int eventos = 0;
    // The handler is attached before the control is bound, because binding builds at once;
    // attached later, it would miss the one event counted here.
    auto* c = new TJUVControle(janela_.get());
    c->OnDepoisCriarControles = [&](TJUVControle&) { ++eventos; };
    c->SetDataField(caso.campo);
    c->SetDataSource(&fonte_);
    EXPECT_EQ(eventos, 1);
    EXPECT_TRUE(c->XJaFoiCriadoComponentes);
    EXPECT_FALSE(c->MolduraPontilhada());
    // With an unknown kind the control still counts as built and still raises its event, though it
    // has no editor. A field missing from the dictionary behaves differently: there
    // XJaFoiCriadoComponentes stays false.
    if (caso.classe == typeid(void)) {
      EXPECT_EQ(c->_Controle(), nullptr);
    } else {
      ASSERT_NE(c->_Controle(), nullptr);
      // typeid on a reference to a polymorphic object yields its dynamic class. Applied to the
      // pointer it would yield QWidget*, the same for each kind.
      const QWidget& editor = *c->_Controle();
      EXPECT_EQ(std::type_index(typeid(editor)), caso.classe);
      EXPECT_EQ(c->_Controle()->parentWidget(), c);
    }
    if (caso.label) {
      ASSERT_NE(c->_CapionLabel(), nullptr);
      EXPECT_EQ(c->_CapionLabel()->text().toStdString(), caso.label);
    } else {
      EXPECT_EQ(c->_CapionLabel(), nullptr);
    }
    // The default of -1 skips this check for kinds without a list. The static_cast is valid
    // because only the two image combo box cases give a count.
    if (caso.itens >= 0) EXPECT_EQ(static_cast<QComboBox*>(c->_Controle())->count(), caso.itens);
    c->Loaded();  // built once: the form's load step builds nothing again
    EXPECT_EQ(eventos, 1);
    delete c;
  }
}

TEST_F(JUVControleTest, EditorsAreSetUpAndBoundToTheField) {
  auto* nome = Controle("NOME");
  EXPECT_EQ(static_cast<QLineEdit*>(nome->_Controle())->text(), "PRIMEIRO");
  EXPECT_EQ(nome->_Controle()->toolTip(), "O nome");
  EXPECT_EQ(nome->_CapionLabel()->toolTip(), "O nome");
  EXPECT_EQ(nome->_Controle()->height(), 24);

  auto* ativo = Controle("ATIVO");
  auto* check = dynamic_cast<TJUVcxDBCheckBox*>(ativo->_Controle());
  ASSERT_NE(check, nullptr);
  EXPECT_EQ(check->text(), "Ativo");
  EXPECT_EQ(check->ValueChecked(), "S");
  EXPECT_EQ(check->ValueUnchecked(), "N");
  EXPECT_EQ(check->DisplayChecked, "Sim");
  EXPECT_EQ(check->DisplayUnchecked, "Não");
  EXPECT_TRUE(check->isChecked());
  // With AutoEdit the click itself may put the dataset into edit. The box starts checked from "S",
  // so one click unchecks it and writes ValueUnchecked, "N", to the field, not the display text
  // "Não".
  fonte_.AutoEdit = true;
  check->click();
  EXPECT_EQ(tb_->FieldByName("ATIVO").AsString(), "N");

  auto* situacao = Controle("SITUACAO");
  auto* lista = static_cast<QComboBox*>(situacao->_Controle());
  // Each list item keeps two values: the text shown and, as item data, the code stored in the
  // field. The second item is stored as "I", while the current record shows as "Ativa".
  EXPECT_EQ(lista->itemText(0), "Ativa");
  EXPECT_EQ(lista->itemData(1).toString(), "I");
  EXPECT_EQ(lista->currentText(), "Ativa");

  auto* dataHora = Controle("DATA_HORA");
  EXPECT_TRUE(static_cast<TJUVcxDBDateEdit*>(dataHora->_Controle())->_DataEHora());
  EXPECT_EQ(static_cast<QDateTimeEdit*>(dataHora->_Controle())->displayFormat(), "dd/MM/yyyy HH:mm");
  auto* data = Controle("DATA");
  EXPECT_EQ(static_cast<QDateTimeEdit*>(data->_Controle())->displayFormat(), "dd/MM/yyyy");
  auto* hora = Controle("HORA");
  EXPECT_EQ(static_cast<QDateTimeEdit*>(hora->_Controle())->displayFormat(), "HH:mm");
  auto* foto = Controle("FOTO");
  EXPECT_EQ(static_cast<TJUVcxDBImage*>(foto->_Controle())->FitMode(), ModoAjusteImagem::ifmFit);
  auto* valor = Controle("VALOR");
  EXPECT_EQ(static_cast<QLineEdit*>(valor->_Controle())->text(), "1,5");
}

// A change of the read-only or caption rule must reach an editor that already exists, without
// building it again. The editor pointers taken here are therefore kept across the changes.
TEST_F(JUVControleTest, ReadOnlyAndCaptionRules) {
  auto* situacao = Controle("SITUACAO");  // SomenteLeitura in the dictionary
  auto* lista = dynamic_cast<TJUVcxDBImageComboBox*>(situacao->_Controle());
  ASSERT_NE(lista, nullptr);
  EXPECT_TRUE(lista->ReadOnly());
  // The forced value wins over the dictionary's read-only flag. Going back to troDefinidoFrameWork
  // brings the flag back, so forcing must not overwrite what the dictionary said.
  situacao->Set_TipoReadOnly(TTipoReadOnly::troForcarReadOnlyFalse);
  EXPECT_FALSE(lista->ReadOnly());
  situacao->Set_TipoReadOnly(TTipoReadOnly::troDefinidoFrameWork);
  EXPECT_TRUE(lista->ReadOnly());

  auto* nome = Controle("NOME");
  auto* edit = dynamic_cast<TJUVcxDBTextEdit*>(nome->_Controle());
  EXPECT_FALSE(edit->ReadOnly());
  nome->Set_TipoReadOnly(TTipoReadOnly::troForcarReadOnlyTrue);
  EXPECT_TRUE(edit->ReadOnly());

  // The abbreviated form replaces "Nome do registro" by the dictionary's "Nome" and keeps the
  // hint. A caption given by the caller replaces the text and drops the hint as well, since that
  // hint described the dictionary's caption.
  nome->Set_TipoDoDisplay(TTipoDisplay::tpdAbreviado);
  EXPECT_EQ(nome->_CapionLabel()->text(), "Nome");
  EXPECT_EQ(nome->_CapionLabel()->toolTip(), "O nome");
  nome->SetLabelCaption("Outro texto");
  EXPECT_EQ(nome->_CapionLabel()->text(), "Outro texto");
  EXPECT_EQ(nome->_CapionLabel()->toolTip(), "");

  // A check box carries its own caption and has no separate label, so the abbreviation has to land
  // in the box's text.
  auto* ativo = Controle("ATIVO");
  ativo->Set_TipoDoDisplay(TTipoDisplay::tpdAbreviado);
  EXPECT_EQ(static_cast<QCheckBox*>(ativo->_Controle())->text(), "At");
  EXPECT_EQ(ativo->_CapionLabel(), nullptr);

  // A control whose caption rule is set before it is bound uses it at once.
  auto* abreviado = new TJUVControle(janela_.get());
  abreviado->Set_TipoDoDisplay(TTipoDisplay::tpdAbreviado);
  abreviado->SetDataField("QTDE");
  abreviado->SetDataSource(&fonte_);
  EXPECT_EQ(abreviado->_CapionLabel()->text(), "Qt");
}

TEST_F(JUVControleTest, AQuerysResultIsLookedUpByItsTables) {
  // A query's result has no single table name to look up in the dictionary. `Tabelas` gives the
  // candidates in order: TOUTRA does not supply QTDE, so the search goes on to TJUV_CAMPOS and
  // finds the spin editor and the caption "Quantidade" there.
  data::VYNQuery query(conn_.get(), "qCampos");
  query.SetSQL("select CODIGO, NOME, QTDE from TJUV_CAMPOS order by CODIGO");
  query.Tabelas = {"TOUTRA", "TJUV_CAMPOS"};  // the first that holds the field
  query.Open();
  DadosDaQuery dados(query);
  dados.Open();
  // This source is local to the test, unlike `fonte_`, so the control is deleted at the end of the
  // test, before the source and the dataset under it go out of scope.
  data::TDS fonte{&dados, false};
  auto* c = new TJUVControle(janela_.get());
  c->SetDataField("QTDE");
  c->SetDataSource(&fonte);
  ASSERT_NE(dynamic_cast<TJUVcxDBSpinEdit*>(c->_Controle()), nullptr);
  EXPECT_EQ(c->_CapionLabel()->text(), "Quantidade");
  EXPECT_EQ(static_cast<QSpinBox*>(c->_Controle())->value(), 5);
  EXPECT_TRUE(Caixas().empty());

  // Forced, the editor is built again in place of the former one.
  int eventos = 0;
  c->OnDepoisCriarControles = [&](TJUVControle&) { ++eventos; };
  // The forced build runs through the event queue, so the test waits for the event instead of
  // looking at once. One spin box and three layout entries afterwards show that the former editor,
  // label and spacer were removed and not just covered by new ones.
  c->ForcarCriarComponentes();
  ASSERT_TRUE(test::Ate([&] { return eventos == 1; }));
  ASSERT_NE(c->_Controle(), nullptr);
  EXPECT_EQ(c->findChildren<QSpinBox*>().size(), 1);
  EXPECT_EQ(c->layout()->count(), 3);  // label, editor, spacer
  delete c;
}

TEST_F(JUVControleTest, AFieldTheDictionaryLacksBuildsNothingAndStillTellsSo) {
  int eventos = 0;
  auto* c = new TJUVControle(janela_.get());
  c->OnDepoisCriarControles = [&](TJUVControle&) { ++eventos; };
  c->SetDataField("NAO_EXISTE");
  c->SetDataSource(&fonte_);
  // Binding has already tried to build. The load step gives it a second occasion, yet the event
  // count must stay at one, even though the control is not marked as built. The table is found
  // (position 0 or above); only the field is not (-1).
  c->Loaded();
  EXPECT_EQ(c->_Controle(), nullptr);
  EXPECT_EQ(c->_CapionLabel(), nullptr);
  EXPECT_EQ(c->XPosCampo(), -1);
  EXPECT_GE(c->XPosTabela(), 0);
  EXPECT_FALSE(c->XJaFoiCriadoComponentes);
  EXPECT_EQ(eventos, 1);
  EXPECT_TRUE(Caixas().empty());
}

TEST_F(JUVControleTest, BindingProblemsShowTheirBoxes) {
  // The boxes of a control bound to NOME of `dados`.
  auto caixas = [&](DataSet& dados, const char* nome) {
    // The spy is cleared first so that the returned list holds this control's boxes alone. The
    // control is deleted inside the lambda because it points at the local data source. Callers
    // compare the whole list, so a second box would fail as surely as a missing one.
    spy_->Limpar();
    data::TDS fonte{&dados, false};
    auto* c = new TJUVControle(janela_.get());
    c->setObjectName(nome);
    c->SetDataField("NOME");
    c->SetDataSource(&fonte);
    EXPECT_EQ(c->_Controle(), nullptr);
    delete c;
    return Caixas();
  };
  // Not a wrapper nor a query's result.
  DataSet plano(test::Produtos());
  plano.Open();
  EXPECT_EQ(caixas(plano, "ctlPlano"),
            std::vector<std::string>{"JUVControle ctlPlano: Necessário Ligar ao componente TTB"});
  // A wrapper without a connection, and no default one.
  data::SetXConexaoPadrao(nullptr);
  data::TTB semConexao("tbSem");
  semConexao.SetTableName("TJUV_CAMPOS");
  EXPECT_EQ(caixas(semConexao, "ctlSem"), std::vector<std::string>{"JUVControle ctlSem: Necessário connection"});

  // A lookup whose settings lack parts.
  data::SetXConexaoPadrao(conn_.get());
  // The settings are split at "|" into the field, the query and the return fields. The first case
  // has no return fields, the second has an empty query, the third has separators with nothing
  // between them, and the last is empty. They all end in the same message.
  for (const char* propriedade : {"NOME|select NOME from TJUV_GRUPO", "NOME||COD_GRUPO=CODIGO", "|||", ""}) {
    SCOPED_TRACE(propriedade);
    spy_->Limpar();
    MudaPropriedade("LOOKUP_RUIM", propriedade);
    auto* l = Controle("LOOKUP_RUIM");
    EXPECT_FALSE(l->XJaFoiCriadoComponentes);
    ASSERT_EQ(Caixas().size(), 1u);
    EXPECT_EQ(Caixas()[0],
              "JUVControle ctlLOOKUP_RUIM: Erro no componente ControleVYN ActiveChange: Erro definindo lookup");
    delete l;
  }
}

TEST_F(JUVControleTest, ClosedDatasetAndUnboundControlDoNoHarm) {
  // The editor kind comes from the dictionary, not from the open dataset, so a control on a closed
  // table is still built, with an empty text. The last check on Active() makes sure that none of
  // the calls in between opened the table.
  tb_->Close();
  auto* nome = Controle("NOME");
  ASSERT_NE(nome->_Controle(), nullptr);  // the dictionary still names the editor
  EXPECT_EQ(static_cast<QLineEdit*>(nome->_Controle())->text(), "");
  auto* grupo = Controle("COD_GRUPO");
  fonte_.AutoEdit = true;
  grupo->Pesquisa();  // nothing to search from
  auto* lookup = Controle("NOME_GRUPO");
  EXPECT_NO_THROW(lookup->AbreListaLookup());  // nothing is bound but NULLs
  EXPECT_EQ(static_cast<QComboBox*>(lookup->_Controle())->count(), 0);
  lookup->ValidaLookup("X");
  EXPECT_FALSE(tb_->Active());

  auto* solto = new TJUVControle(janela_.get());
  EXPECT_TRUE(solto->MolduraPontilhada());
  // These two calls post their work, so the queue is run before the direct calls. Without that, a
  // failure inside the posted work would go unnoticed.
  solto->ForcarCriarComponentes();
  solto->ForcarPesquisa();
  RodaFila();
  solto->AbreListaLookup();
  solto->ValidaLookup("X");
  solto->Loaded();
  EXPECT_EQ(solto->_Controle(), nullptr);
  solto->SetDataField("NOME");
  EXPECT_FALSE(solto->MolduraPontilhada());
  solto->SetDataSource(nullptr);
  EXPECT_TRUE(Caixas().empty());
}

// Follows one search from the record to the fake component and back: the record's value becomes a
// bound parameter, the component answers with a key, and the row of that key supplies the fields
// to copy.
TEST_F(JUVControleTest, SearchBindsTheRecordsValuesAndCopiesTheChosenOnes) {
  PesquisaFalsa::Registro r;
  InstalaPesquisa(r);
  auto* grupo = Controle("COD_GRUPO");

  // Browsing without AutoEdit: nothing.
  grupo->Pesquisa();
  EXPECT_EQ(r.criados, 0);
  EXPECT_EQ(tb_->State(), DataSetState::dsBrowse);

  // The second record's group type holds a quote.
  fonte_.AutoEdit = true;
  // The quote is the point of this record. Pasted into the filter text, O'BRIEN would end the SQL
  // string early; as the parameter pJuvFiltro1 it arrives unchanged.
  tb_->Next();
  ASSERT_EQ(tb_->FieldByName("TIPO_GRUPO").AsString(), "O'BRIEN");
  std::vector<std::string> retornos;
  // The handler's text becomes the first condition and the one from the field's settings is added
  // after it, which gives "COD_EMPRESA = 1 and TIPO = :pJuvFiltro1".
  grupo->OnAntesInicarPesquisa = [](TJUVControle&, const std::string& campo, std::string& filtro) {
    EXPECT_EQ(campo, "COD_GRUPO");
    filtro = "COD_EMPRESA = 1";
  };
  grupo->OnDepoisPesquisa = [&](TJUVControle&, const std::string& campo, const std::string& valor) {
    retornos.push_back(campo + "=" + valor);
  };
  // The key holds its parts separated by ";". Here 4 is the group's code, so COD_GRUPO becomes 4
  // and NOME_GRUPO becomes the name in that same row, D'AGUA.
  r.resposta = "1;4";
  grupo->Pesquisa();
  EXPECT_EQ(r.criados, 1);
  EXPECT_EQ(r.tipoTela, TTTelaPesquisa::tpFornecedor);
  EXPECT_EQ(r.empresa, &empresa_);
  EXPECT_EQ(r.nomePesquisa, "GRUPOS");
  EXPECT_EQ(r.filtro2, "COD_EMPRESA = 1 and TIPO = :pJuvFiltro1");
  ASSERT_NE(r.params.Find("pJuvFiltro1"), nullptr);
  EXPECT_EQ(r.params.Find("pJuvFiltro1")->value.AsString(), "O'BRIEN");
  EXPECT_EQ(r.linhas, 1u);  // only D'AGUA has that type
  EXPECT_EQ(tb_->State(), DataSetState::dsEdit);
  EXPECT_EQ(tb_->FieldByName("COD_GRUPO").AsInteger(), 4);
  EXPECT_EQ(tb_->FieldByName("NOME_GRUPO").AsString(), "D'AGUA");
  // The handler runs once for each copied field, but is told the searched field both times; only
  // the value differs, first the code 4, then the name.
  EXPECT_EQ(retornos, (std::vector<std::string>{"COD_GRUPO=4", "COD_GRUPO=D'AGUA"}));

  // Nothing chosen: nothing copied.
  tb_->Cancel();
  r.resposta = "";
  grupo->Pesquisa();
  EXPECT_TRUE(tb_->FieldByName("COD_GRUPO").IsNull());

  // Through the event queue, and Alt+Down on the editor.
  r.resposta = "1;4";
  tb_->Cancel();
  grupo->ForcarPesquisa();
  // The third creation: the first search made one component and the search with the empty answer
  // made the second. The Alt+Down below makes the fourth.
  ASSERT_TRUE(test::Ate([&] { return r.criados == 3; }));
  tb_->Cancel();
  grupo->_Controle()->setFocus();
  janela_->activateWindow();
  ASSERT_TRUE(test::Ate([&] { return grupo->_Controle()->hasFocus(); }));
  QTest::keyClick(grupo->_Controle(), Qt::Key_Down, Qt::AltModifier);
  EXPECT_EQ(r.criados, 4);
}

TEST_F(JUVControleTest, SearchNeedsTheDefaultConnectionAndCompanyTable) {
  PesquisaFalsa::Registro r;
  InstalaPesquisa(r, {}, false);
  fonte_.AutoEdit = true;
  auto* grupo = Controle("COD_GRUPO");
  // A direct call lets the exception reach the caller, while the same failure through the event
  // queue has no caller to catch it and ends as a message box. Both paths are checked with the
  // same text. `criados` stays at 0, so the check comes before any component is made.
  try {
    grupo->Pesquisa();
    ADD_FAILURE() << "no exception";
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), "XTBEmpresa não atribuido em funcoes");
  }
  tb_->Cancel();
  grupo->ForcarPesquisa();
  ASSERT_TRUE(test::Ate([&] { return !Caixas().empty(); }));
  EXPECT_NE(Caixas()[0].find("XTBEmpresa não atribuido em funcoes"), std::string::npos);
  EXPECT_EQ(r.criados, 0);

  // Now the company table is there and the connection is missing, so each requirement is seen to
  // fail by itself, with its own message.
  data::SetXTBEmpresa(&empresa_);
  data::SetXConexaoPadrao(nullptr);
  tb_->Cancel();
  try {
    grupo->Pesquisa();
    ADD_FAILURE() << "no exception";
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), "Connection não atribuido em funcoes");
  }
  data::SetXConexaoPadrao(conn_.get());

  // No search component of that kind: a log line, the table's own window
  // hook (none headless) chooses nothing.
  SetFabricaPesquisaJUV(nullptr);
  tb_->Cancel();
  grupo->Pesquisa();
  EXPECT_TRUE(LogTem("sem componente de pesquisa para tpFornecedor"));
  // The first record's own group code is 1, so this shows that the field was left as it was.
  EXPECT_TRUE(tb_->FieldByName("COD_GRUPO").AsInteger() == 1);
}

// The code check names the definition's table and columns as the engine
// reads them unquoted: one with letters outside ASCII, a reserved word.
TEST_F(JUVControleTest, TheCodeCheckNamesTheSearchTableAsItsDefinitionMadeIt) {
  // "user" is reserved in PostgreSQL and must be quoted to serve as a column name, while the
  // definition below writes a plain USER. The check has to quote the name in the form the engine
  // gave it, and leave the accented table and column names usable as well.
  direct_.Execute("create table TJUV_AÇÃO (CÓDIGO varchar(10), \"user\" integer)");
  direct_.Execute("insert into TJUV_AÇÃO values ('A-7', 1), ('B-8', 2)");
  const std::string definicao = "TJUV_AÇÃO|COD_GRUPO=CÓDIGO|GRUPOS|tpFornecedor|USER=COD_EMPRESA";
  // The last part of the definition compares the search table's column with the record's field,
  // and the record's company is 1. A-7 has 1 and is found; B-8 is in the table but has 2, so it
  // does not count; C-9 is not there at all. Comparing with a filled optional also rejects an
  // answer of "could not tell".
  const struct {
    const char* codigo;
    bool existe;
  } casos[] = {{"A-7", true}, {"B-8", false}, {"C-9", false}};
  for (const auto& c : casos)
    EXPECT_EQ(CodigoDaPesquisaExiste(*tb_, "COD_GRUPO", definicao, c.codigo), std::optional<bool>(c.existe))
        << c.codigo;
}

TEST_F(JUVControleTest, MalformedSearchSettingsNeverCrash) {
  PesquisaFalsa::Registro r;
  InstalaPesquisa(r, "1;4");
  fonte_.AutoEdit = true;
  for (const char* propriedade :
       {"", "TJUV_GRUPO", "TJUV_GRUPO|=;COD_GRUPO|GRUPOS", "||||", "NAO_EXISTE|COD_GRUPO=CODIGO|GRUPOS|tpFornecedor",
        "TJUV_GRUPO|COD_GRUPO=NAO_HA|GRUPOS|tpFornecedor",
        "TJUV_GRUPO|COD_GRUPO=CODIGO|GRUPOS|tpFornecedor|TIPO=NAO_HA"}) {
    SCOPED_TRACE(propriedade);
    spy_->Limpar();
    MudaPropriedade("COD_GRUPO", propriedade);
    auto* grupo = Controle("COD_GRUPO");
    // Sent through the queue, because a direct call could throw out of the test. Here a failure
    // may appear as a box or not at all; what is required is that the process survives and that a
    // box, if shown, has text.
    grupo->ForcarPesquisa();
    RodaFila();
    for (const std::string& caixa : Caixas()) EXPECT_FALSE(caixa.empty());
    // A search may have put the dataset into edit before it failed. Cancelling keeps one case's
    // state from reaching the next.
    if (tb_->State() != DataSetState::dsBrowse) tb_->Cancel();
    delete grupo;
  }
  // A kind of no search window is told, and no component is made for it.
  const int criados = r.criados;
  spy_->Limpar();
  MudaPropriedade("COD_GRUPO", "TJUV_GRUPO|COD_GRUPO=CODIGO|GRUPOS|tpNaoExiste");
  auto* grupo = Controle("COD_GRUPO");
  grupo->ForcarPesquisa();
  ASSERT_TRUE(test::Ate([&] { return !Caixas().empty(); }));
  EXPECT_NE(Caixas()[0].find("Tipo de tela de pesquisa desconhecido: tpNaoExiste"), std::string::npos);
  EXPECT_EQ(r.criados, criados);
  if (tb_->State() != DataSetState::dsBrowse) tb_->Cancel();
  delete grupo;
}

TEST_F(JUVControleTest, LookupFillsItsListAndChecksWhatIsTyped) {
  fonte_.AutoEdit = true;
  auto* c = Controle("NOME_GRUPO");
  auto* combo = dynamic_cast<TJUVcxDBComboBox*>(c->_Controle());
  ASSERT_NE(combo, nullptr);
  EXPECT_TRUE(c->BotoesLookup().empty());
  EXPECT_EQ(combo->currentText(), "FERRAGENS");
  combo->showPopup();  // the query runs before the drop-down opens
  combo->hidePopup();
  ASSERT_NE(c->QueryLookup(), nullptr);
  ASSERT_EQ(combo->count(), 2);
  EXPECT_EQ(combo->itemText(0), "FERRAGENS");
  EXPECT_EQ(combo->itemText(1), "PINTURA");
  EXPECT_EQ(combo->currentText(), "FERRAGENS");

  // Selecting everything first makes the typed text replace the current one instead of being added
  // to it.
  combo->lineEdit()->selectAll();
  QTest::keyClicks(combo->lineEdit(), "PINTURA");
  // The check is called directly with the typed text, so this part does not depend on focus
  // moving. A text found in the list writes both the shown name and the code of its row: PINTURA
  // and 2.
  c->ValidaLookup(combo->currentText());
  EXPECT_EQ(tb_->FieldByName("NOME_GRUPO").AsString(), "PINTURA");
  EXPECT_EQ(tb_->FieldByName("COD_GRUPO").AsInteger(), 2);
  EXPECT_EQ(combo->currentText(), "PINTURA");

  // A text not in the list: the text and every return field are cleared.
  combo->lineEdit()->selectAll();
  QTest::keyClicks(combo->lineEdit(), "XYZ");
  c->ValidaLookup(combo->currentText());
  EXPECT_TRUE(tb_->FieldByName("COD_GRUPO").IsNull());
  EXPECT_TRUE(tb_->FieldByName("NOME_GRUPO").IsNull());
  EXPECT_EQ(combo->currentText(), "");

  // Leaving the editor closes the query and, later, empties the list.
  auto* outro = Controle("NOME");
  combo->setFocus();
  janela_->activateWindow();
  // Either widget may hold the focus, since an editable combo box can pass it to its line edit.
  ASSERT_TRUE(test::Ate([&] { return combo->hasFocus() || QApplication::focusWidget() == combo->lineEdit(); }));
  outro->_Controle()->setFocus();
  ASSERT_TRUE(test::Ate([&] { return combo->count() == 0; }));
  EXPECT_EQ(c->QueryLookup()->Result().RowCount(), 0u);
}

TEST_F(JUVControleTest, LookupParametersAreBoundByType) {
  // A second table acts as the master. It is moved to code 2 so that its CODIGO differs from the
  // company number 1; a parameter filled from the wrong source would then give a different number.
  auto master = Tabela("TJUV_GRUPO");
  master->Next();  // CODIGO 2
  auto* c = Controle("LOOKUP_PARAM");
  // Creating the control does not run the lookup's query, so the missing master shows only when
  // the list is opened. The first call checks the exception's type, the second its text.
  EXPECT_THROW(c->AbreListaLookup(), std::runtime_error);
  try {
    c->AbreListaLookup();
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), "JUVControle Query lookup MASTERFIELD NÃO DEFINIDO");
  }
  tb_->SetMasterSource(master.get());
  const TDateTime antes = Now();
  c->AbreListaLookup();
  const data::Params& p = c->QueryLookup()->Parameters();
  ASSERT_NE(p.Find("NOW"), nullptr);
  EXPECT_TRUE(std::holds_alternative<Value::DateTimeValue>(p.Find("NOW")->value.Raw()));
  // Dates are counted in days, so 1.0 / 86400 is one second. That margin allows the bound time to
  // have lost its fraction of a second.
  EXPECT_GE(p.Find("NOW")->value.AsDateTime(), antes - 1.0 / 86400);
  ASSERT_NE(p.Find("date"), nullptr);
  EXPECT_EQ(p.Find("date")->value.AsDateTime(), DateOf(antes));
  EXPECT_EQ(p.Find("COD_USUARIO")->value, Value(99));
  EXPECT_EQ(p.Find("COD_EMPRESA")->value, Value(1));
  // The MASTERSOURCE_ prefix takes the value from the master's current record, here 2. A plain
  // field name such as QTDE or NOME is read from the control's own record.
  EXPECT_EQ(p.Find("MASTERSOURCE_CODIGO")->value.AsInteger(), 2);
  EXPECT_EQ(p.Find("QTDE")->value.AsInteger(), 5);
  EXPECT_EQ(p.Find("NOME")->value, Value("PRIMEIRO"));
  // Company 1, not the master's code 2, the record's quantity 5 or user 99.
  auto* combo = static_cast<QComboBox*>(c->_Controle());
  std::vector<std::string> itens;
  for (int i = 0; i < combo->count(); ++i) itens.push_back(combo->itemText(i).toStdString());
  EXPECT_EQ(itens, (std::vector<std::string>{"FERRAGENS", "ELETRICA", "D'AGUA"}));

  // A NULL is bound with the field's type: no row passes.
  tb_->Edit();
  // In SQL a comparison with NULL is not true, so the list comes out empty rather than unfiltered.
  // The parameter still needs a type although it has no value, which is why nullType is checked
  // too.
  tb_->FieldByName("QTDE").Clear();
  c->AbreListaLookup();
  const data::Params::Entry* qtde = c->QueryLookup()->Parameters().Find("QTDE");
  ASSERT_NE(qtde, nullptr);
  EXPECT_TRUE(qtde->value.IsNull());
  EXPECT_NE(qtde->nullType, FieldType::dtUnknown);
  EXPECT_EQ(combo->count(), 0);
  // `master` is local and ends with this test, while `tb_` lives on until TearDown. Detaching it
  // here keeps `tb_` from holding a pointer to a destroyed table.
  tb_->SetMasterSource(nullptr);
}

TEST_F(JUVControleTest, LookupButtonsRunTheAdditionalSearchAndTheUsersHandler) {
  PesquisaFalsa::Registro r;
  InstalaPesquisa(r, "1;3");
  auto* c = Controle("LOOKUP_MAIS");
  const std::vector<QAction*> botoes = c->BotoesLookup();
  ASSERT_EQ(botoes.size(), 2u);
  EXPECT_EQ(botoes[0]->toolTip(), "Pesquisa adicional");
  EXPECT_EQ(botoes[0]->property("Tag").toInt(), 1);
  EXPECT_EQ(botoes[1]->toolTip(), "Mais opções");
  EXPECT_EQ(botoes[1]->property("Tag").toInt(), 2);
  std::vector<int> tags;
  // The handler expects the second button alone: the button with tag 1 runs the control's own
  // additional search and must not reach it.
  c->OnBotoesAdicionaisClick = [&](QAction* sender, int tag) {
    EXPECT_EQ(sender, botoes[1]);
    tags.push_back(tag);
  };
  // Only while editing.
  botoes[0]->trigger();
  botoes[1]->trigger();
  EXPECT_EQ(r.criados, 0);
  EXPECT_TRUE(tags.empty());
  tb_->Edit();
  botoes[1]->trigger();
  EXPECT_EQ(tags, std::vector<int>{2});
  botoes[0]->trigger();
  EXPECT_EQ(r.criados, 1);
  // This filter is written out in the field's settings, unlike the bound one of the ordinary
  // search. The answer "1;3" then copies code 3 and its name, ELETRICA.
  EXPECT_EQ(r.filtro2, "TIPO = 'B'");
  EXPECT_EQ(r.nomePesquisa, "GRUPOS");
  EXPECT_EQ(r.linhas, 1u);
  EXPECT_EQ(tb_->FieldByName("COD_GRUPO").AsInteger(), 3);
  EXPECT_EQ(tb_->FieldByName("NOME_GRUPO").AsString(), "ELETRICA");
}

TEST_F(JUVControleTest, RichTextButtonOpensTheInstalledEditor) {
  auto* c = Controle("TEXTO_RTF");
  auto* botao = c->_Controle()->findChild<QToolButton*>("BotaoRTF");
  ASSERT_NE(botao, nullptr);
  // With no editor installed, the click leaves a log line and the test goes on; only after
  // InstalaVYNWord() does the same button open an editor.
  botao->click();
  EXPECT_TRUE(LogTem("editor de texto do sistema não instalado"));
  InstalaVYNWord();
  tb_->Edit();
  // Has to exist before the click. The editor is opened, filled and closed while click() is still
  // running, as the check of Rodou() right after it shows, so code placed after the click would
  // come too late to type.
  test::NoEditor no([](TFMVYNWordEditor& f) {
    EXPECT_FALSE(f.Editor()->isReadOnly());
    QTest::keyClicks(f.Editor(), "Texto do editor");
    f.acSair->trigger();
  });
  botao->click();
  ASSERT_TRUE(no.Rodou());
  tb_->Post();
  auto* rich = c->findChild<TJUVcxDBRichEdit*>();
  ASSERT_NE(rich, nullptr);
  EXPECT_EQ(rich->toPlainText(), "Texto do editor");
  // rfind with position 0 is a test for a prefix: the field must begin with the RTF header, so the
  // formatted text was stored and not the plain text that the editor shows.
  EXPECT_EQ(tb_->FieldByName("TEXTO_RTF").AsString().rfind("{\\rtf1", 0), 0u);
}

TEST_F(JUVControleTest, RichTextEditorIsReadOnlyWhileBrowsing) {
  auto* c = Controle("TEXTO_RTF");
  InstalaVYNWord();
  bool somenteLeitura = false;
  // Typing is tried even though the editor reports itself read-only, so the test also proves that
  // the keys have no effect: the dataset stays in browse and the field stays null.
  test::NoEditor no([&](TFMVYNWordEditor& f) {
    somenteLeitura = f.Editor()->isReadOnly();
    QTest::keyClicks(f.Editor(), "nada");
    f.acSair->trigger();
  });
  c->AbreEditorRTF();
  ASSERT_TRUE(no.Rodou());
  EXPECT_TRUE(somenteLeitura);
  EXPECT_EQ(tb_->State(), DataSetState::dsBrowse);
  EXPECT_TRUE(tb_->FieldByName("TEXTO_RTF").IsNull());
}

// A control on a page waits until the page is shown, and is built once. The three pages cover the
// page shown first, a page visited later, and a page whose controls sit deeper, inside another
// page control or a layout.
TEST_F(JUVControleTest, PagesBuildTheirFieldControlsOnFirstShowOnly) {
  auto* pc = new TJUVcxPageControl(janela_.get());
  auto* um = new QWidget;
  auto* dois = new QWidget;
  auto* tres = new QWidget;
  pc->addTab(um, "Um");
  pc->addTab(dois, "Dois");
  pc->addTab(tres, "Três");
  auto* c1 = Controle("NOME", um);
  int eventos2 = 0;
  auto* c2 = new TJUVControle(dois);
  c2->OnDepoisCriarControles = [&](TJUVControle&) { ++eventos2; };
  c2->SetDataField("QTDE");
  c2->SetDataSource(&fonte_);
  // Page three: a page control and a layout control, each with a field control.
  auto* interno = new TJUVcxPageControl(tres);
  auto* internoPagina = new QWidget;
  interno->addTab(internoPagina, "Interna");
  auto* c3 = Controle("VALOR", internoPagina);
  auto* layout = new TJUVdxLayoutControl(tres);
  auto* c4 = new TJUVControle(nullptr);
  // The control is created without a parent and gets its place in the layout here, before it is
  // bound. In the other order it would have no page above it when binding decides whether to
  // build.
  layout->Root()->AddItem("", c4);
  c4->SetDataField("NUMERO");
  c4->SetDataSource(&fonte_);
  pc->show();

  ASSERT_TRUE(test::Ate([&] { return c1->_Controle() != nullptr; }));
  EXPECT_EQ(TJUVcxPageControl::Tag(um), 1);
  // The first page is ready by now. The extra rounds give the other pages' controls time to build
  // by mistake before the test claims that they have not.
  RodaFila();
  EXPECT_EQ(c2->_Controle(), nullptr);
  EXPECT_EQ(eventos2, 0);
  EXPECT_EQ(c3->_Controle(), nullptr);  // its outer page was not shown yet
  EXPECT_EQ(c4->_Controle(), nullptr);

  ASSERT_TRUE(pc->FindTabByCaption("Dois"));
  ASSERT_TRUE(test::Ate([&] { return c2->_Controle() != nullptr; }));
  EXPECT_EQ(eventos2, 1);
  QWidget* editor = c2->_Controle();
  // The caption must match in case too. A failed search leaves the current page as it was, hence
  // the index is still 1.
  EXPECT_FALSE(pc->FindTabByCaption("dois"));
  EXPECT_EQ(pc->currentIndex(), 1);
  // Leaving the page and coming back must not build again. The same editor pointer and an event
  // count still at 1 show it together; the count would also catch a new editor that happened to
  // reuse the old address.
  pc->setCurrentIndex(0);
  pc->setCurrentIndex(1);
  RodaFila();
  EXPECT_EQ(c2->_Controle(), editor);
  EXPECT_EQ(eventos2, 1);

  pc->setCurrentIndex(2);
  ASSERT_TRUE(test::Ate([&] { return c3->_Controle() != nullptr && c4->_Controle() != nullptr; }));
  EXPECT_EQ(TJUVcxPageControl::Tag(internoPagina), 1);

  // In a tabbed layout group, a page control is no page's: it builds at once.
  auto* layoutAbas = new TJUVdxLayoutControl(janela_.get());
  TdxLayoutGroup* abas = layoutAbas->Root()->AddGroup("Abas", true);
  auto* noGrupo = new TJUVcxPageControl;
  abas->AddGroup("Aba")->AddItem("", noGrupo);
  auto* noGrupoPagina = new QWidget;
  noGrupo->addTab(noGrupoPagina, "Única");
  auto* c5 = Controle("NOME", noGrupoPagina);
  layoutAbas->show();
  ASSERT_TRUE(test::Ate([&] { return c5->_Controle() != nullptr; }));

  // The first-tab routine takes the framework's page control too.
  AtivaPrimeiraAba(*janela_);
  EXPECT_EQ(pc->currentIndex(), 0);
}

TEST_F(JUVControleTest, CriaJUVControleBuildsAndPlacesTheControl) {
  auto* c = CriaJUVControle(janela_.get(), &fonte_, "NOME", janela_.get(), 30, 40);
  // The number in the name is the window's child count, read here after the control was added, so
  // the control itself is included.
  EXPECT_EQ(c->objectName(), QString("TJUVControle%1").arg(janela_->children().size()));
  EXPECT_EQ(c->parentWidget(), janela_.get());
  // The position is passed as top, then left, while QPoint takes x first: 30, 40 becomes (40, 30).
  EXPECT_EQ(c->pos(), QPoint(40, 30));
  EXPECT_NE(dynamic_cast<TJUVcxDBTextEdit*>(c->_Controle()), nullptr);

  auto* layout = new TJUVdxLayoutControl(janela_.get());
  TdxLayoutGroup* grupo = layout->Root()->AddGroup("Grupo");
  auto* primeiro = CriaJUVControle(janela_.get(), &fonte_, "QTDE", layout, 0, 0, 0, grupo);
  // Created second in the same group, yet expected in front: each control placed this way goes to
  // the start of the group, so a caller that adds several gets them in reverse order.
  auto* antes = CriaJUVControle(janela_.get(), &fonte_, "VALOR", layout, 0, 0, 0, grupo);
  ASSERT_NE(primeiro->_Controle(), nullptr);
  ASSERT_NE(antes->_Controle(), nullptr);
  auto* item = dynamic_cast<TdxLayoutItem*>(antes->parentWidget());
  ASSERT_NE(item, nullptr);
  auto* caixa = item->parentWidget();
  ASSERT_EQ(caixa->layout()->count(), 2);
  EXPECT_EQ(caixa->layout()->itemAt(0)->widget(), item);  // index 0: before the first one

  // On a page not shown yet: built when the page is.
  auto* pc = new TJUVcxPageControl(janela_.get());
  auto* segunda = new QWidget;
  pc->addTab(new QWidget, "A");
  pc->addTab(segunda, "B");
  pc->show();
  auto* naPagina = CriaJUVControle(janela_.get(), &fonte_, "NOME", segunda, 0, 0);
  RodaFila();
  EXPECT_EQ(naPagina->_Controle(), nullptr);
  pc->setCurrentIndex(1);
  ASSERT_TRUE(test::Ate([&] { return naPagina->_Controle() != nullptr; }));

  // A field the dictionary lacks: a control with nothing in it, no box.
  auto* nada = CriaJUVControle(janela_.get(), &fonte_, "NAO_EXISTE", janela_.get(), 0, 0);
  EXPECT_EQ(nada->_Controle(), nullptr);
  EXPECT_EQ(nada->_CapionLabel(), nullptr);
  EXPECT_TRUE(Caixas().empty());
}

TEST_F(JUVControleTest, AutomaticNamesFollowTableAndField) {
  auto* layout = new TJUVdxLayoutControl(janela_.get());
  auto* a = new TJUVControle(nullptr);
  // The layout item wraps the control and is renamed along with it, as the control's name with
  // "lyt_" in front.
  TdxLayoutItem* item = layout->Root()->AddItem("", a);
  a->SetDataField("NOME");
  a->SetDataSource(&fonte_);
  a->NomeiaAutomatico();
  EXPECT_EQ(a->objectName(), "JuvCtrl_TJUV_CAMPOS_NOME");
  EXPECT_EQ(item->objectName(), "lyt_JuvCtrl_TJUV_CAMPOS_NOME");
  // A control must not take its own name for a clash, or each further call would add a number. The
  // second control on the same field does clash, and gets the suffix 1.
  a->NomeiaAutomatico();  // its own name already
  EXPECT_EQ(a->objectName(), "JuvCtrl_TJUV_CAMPOS_NOME");
  auto* b = Controle("NOME");
  b->NomeiaAutomatico();
  EXPECT_EQ(b->objectName(), "JuvCtrl_TJUV_CAMPOS_NOME1");
  auto* c = Controle("NOME");
  // Switched off, the control keeps the name given by the helper, although the automatic name was
  // asked for.
  c->_NomeDoComponenteAutomatico = false;
  c->NomeiaAutomatico();
  EXPECT_EQ(c->objectName(), "ctlNOME");
}

}  // namespace
}  // namespace vyn::ui
