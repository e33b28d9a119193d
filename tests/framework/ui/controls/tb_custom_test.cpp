// The code-entry lookup edit on PostgreSQL: the leave check (code, part
// number, reference, company, the screen's filter), the button through the
// table's search window or a search component, the return controls, and the
// properties' rules. Typed texts reach the database as bound values only.
#include "framework/ui/controls/tb_custom.h"

#include <gtest/gtest.h>
#include <QApplication>
#include <QFocusEvent>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "framework/data/framework_fixture.h"
#include "framework/data/facade/juv_connection.h"
#include "framework/ui/globais_ui.h"
#include "framework/util/globais.h"
#include "support/janela.h"
#include "support/log_lines.h"

namespace vyn::ui {
namespace {

// Expected for a text that fits two products, whether by part number or by reference. It is
// compared whole, so the embedded quotes and accents have to match what the control shows.
constexpr char kDuplicado[] =
    "\"Número da Peça no Fabricante\" ou \"Referência\" cadastrado em duplicidade. Acesse a pesquisa para "
    "selecionar o correto";
// Also compared whole: the bare carriage returns and the exact spelling are part of the expected
// value.
constexpr char kSemRetorno[] =
    "Caro usuario.\rFavor avisar os programadores do aparecimento desta menssagem.\r\rNão foi colocado "
    "\"código de retorno\"";

// The order line the edit is bound to: its product code as text, so that
// any text can be accepted.
MemTable Itens() {
  // The table lives in memory, so editing and cancelling it never touch PostgreSQL. Its one row
  // starts with a NULL product, which lets a test tell a refused code (still NULL) from an
  // accepted one.
  MemTable t("TITEM");
  t.AddColumn(Column{"COD_PRODUTO", FieldType::dtWideString, 20});
  t.AddColumn(Column{"QTDE", FieldType::dtInt32});
  t.AppendRow({Value(), 1});
  return t;
}

// The table's search window: leaves the result table on the product it is
// told to choose (none: cancelled).
class JanelaFalsa : public data::TTB::TJanelaPesquisa {
 public:
  // Code of the record to settle on. Left empty, Pesquisa hands back a default answer, which the
  // edit takes as a cancelled search.
  std::optional<int> escolha;
  int chamadas = 0;
  data::TTB::TPedidoPesquisa pedido;
  data::TTB* tabela = nullptr;
  // Borrowed from the test, which also lets its OnInitDialog and CloseUp handlers write to it, so
  // one vector shows the order of all three. Null when the order is of no interest.
  std::vector<std::string>* ordem = nullptr;
  data::TTB::TRespostaPesquisa Pesquisa(data::TTB& tb, const data::TTB::TPedidoPesquisa& p) override {
    ++chamadas, pedido = p, tabela = &tb;
    if (ordem) ordem->push_back("janela");
    data::TTB::TRespostaPesquisa r;
    if (escolha) {
      // Moves the caller's own table instead of returning a code: the edit then reads its results
      // from the record the table stands on. If no record has that code, ok carries the failed
      // positioning.
      r.ok = tb.PosicionaTB("codigo = :XESCOLHA", data::Params{{"XESCOLHA", Value(int64_t{*escolha})}}, true);
    }
    return r;
  }
  // This and Pesquisa3 answer with a default and do not count themselves, so chamadas speaks for
  // Pesquisa alone.
  data::TTB::TRespostaPesquisa PesquisaAvancada(data::TTB&, const std::string&) override { return {}; }
  data::TTB::TRespostaPesquisa Pesquisa3(data::TTB&, const std::string&, const std::string&,
                                         const std::string&) override {
    return {};
  }
};

// A search component answering a scripted key; it notes what it was given.
class PesquisaFalsa : public TPesquisaGeral {
 public:
  // The flag is optional and borrowed. It has to outlive the object, because the destructor writes
  // to it; it lets a test see that a search it does not own was released.
  explicit PesquisaFalsa(TTTelaPesquisa tipo, bool* destruida = nullptr) : destruida_(destruida) {
    TipoTelaPesquisa = tipo;
  }
  ~PesquisaFalsa() override {
    if (destruida_) *destruida_ = true;
  }
  std::string resposta;
  int execucoes = 0;
  data::TTB* resultadoNaExecucao = nullptr;
  std::string filtroNaExecucao, nomeNaExecucao;
  bool filtradoNaExecucao = false;
  // Copies the properties while the search runs. Looking at them afterwards would be too late for
  // the result table, which the edit detaches once the search ends.
  std::string Executa() override {
    ++execucoes;
    resultadoNaExecucao = _TTBPesquisa, filtroNaExecucao = xFiltro2, nomeNaExecucao = _NomePesquisa;
    filtradoNaExecucao = _TrazerFiltrado;
    return resposta;
  }

 private:
  bool* destruida_;
};

// Fixture with a real database behind the lookup and an in-memory order line in front of it. The
// edit holds plain pointers to the connection, the company table, the source and the return
// controls, so the fixture owns them all and decides the order in which they go.
class LookupEdit : public test::FrameworkFolder {
 protected:
  // The order matters: the application must exist before any widget, the fixture data and the
  // alias before the connection opens, and everything the edit points to before NovoEdit. If the
  // connection fails, the ASSERT ends the set-up and the test body is skipped, but TearDown still
  // runs, which is why it only resets pointers that may be null.
  void SetUp() override {
    test::FrameworkFolder::SetUp();
    test::Aplicacao();
    linhas_ = std::make_shared<test::LinhasDoLog>();
    RegisterLog::SetProperties(linhas_, "", "", 0);
    database_ = test::FreshDatabase(test::SharedCluster(), "ui");
    direct_ = data::Connection::Direct(test::PgParams(test::SharedCluster(), database_));
    test::LoadFixture(direct_, "ui_tb_custom.sql");
    EscreveAlias(programa_ + "/VYN.ini", "PG", database_);
    conn_ = std::make_unique<data::TJUVConnection>("DM");
    conn_->SetAlias("PG");
    conn_->Open();
    ASSERT_TRUE(conn_->Connected());
    empresa_ = Empresa(1);
    itens_ = std::make_unique<DataSet>(Itens());
    itens_->Open();
    fonte_.DataSet = itens_.get();
    nome_ = std::make_unique<QLabel>();
    codigo_ = std::make_unique<QLineEdit>();
    edit_ = NovoEdit();
  }
  // First undoes what is global and would leak into the next test: the search window, the search
  // factory (whose lambda may refer to locals of a finished test) and the colour switch. Then the
  // edit goes before the company table and the connection it points to.
  void TearDown() override {
    data::TTB::SetJanelaPesquisa(nullptr);
    SetFabricaPesquisaJUV(nullptr);
    util::Globais().MudaCor = false;
    edit_.reset();
    empresa_.reset();
    conn_.reset();
    direct_.Close();
    RegisterLog::SetProperties(nullptr, "", "", 0);
    test::FrameworkFolder::TearDown();
  }
  // Gives a company table standing on the given company. The edit only borrows it, so the caller
  // keeps it alive for as long as the edit uses it.
  std::unique_ptr<data::TTB> Empresa(int codigo) {
    auto tb = std::make_unique<data::TTB>("tbEmpresa");
    tb->SetConnection(conn_.get());
    tb->SetTableName("TEMPRESA");
    tb->_TabelaVaziaPrimeiraExecucao = false;
    tb->PosicionaTB("codigo = :C", data::Params{{"C", Value(int64_t{codigo})}}, false);
    return tb;
  }
  // Bound to the order line's product (or another table's code), the code in "codigo", the name shown
  // in a label beside it and the code in an edit.
  std::unique_ptr<TTBCustom> NovoEdit(const std::string& tabela = "TPRODUTO") {
    // The connection and the return fields come before the table name, because naming the table is
    // what builds the lookup tables, and it does so only with a connection and only once.
    auto e = std::make_unique<TTBCustom>();
    e->setObjectName("eProduto");
    e->SetConnection(conn_.get());
    e->Set_TBEmpresa(empresa_.get());
    e->Set_CampoRetorno("codigo");
    e->Set_CampoRetorno2("nome");
    e->Set_NomeTabela(tabela);
    e->Set_ObjetoRetorno(codigo_.get());
    e->Set_ObjetoRetorno2(nome_.get());
    // Must follow the return controls: keeping one of them switches the obligatory code on, and
    // the tests want to start with it off.
    e->Set_Obrigatorio(false);
    e->SetDataSource(&fonte_);
    e->SetDataField("COD_PRODUTO");
    return e;
  }
  // Types the text and tabs out of the edit.
  void Sai(const std::string& texto, Qt::FocusReason motivo = Qt::TabFocusReason) {
    // The focus event is sent straight to the edit, so no window has to be shown or active.
    // sendEvent is synchronous: the leave check has finished when this returns. The reason can be
    // changed because the edit ignores some kinds of focus loss.
    edit_->setText(QString::fromStdString(texto));
    QFocusEvent saida(QEvent::FocusOut, motivo);
    QApplication::sendEvent(edit_.get(), &saida);
  }
  Field& Produto() { return itens_->FieldByName("COD_PRODUTO"); }
  // Returns the texts of the boxes gathered since the spy was last cleared, not just the latest,
  // and checks the fixed size of each on the way. A test that calls Sai several times without
  // Limpar sees them add up.
  std::vector<std::string> Caixas() {
    std::vector<std::string> textos;
    for (const util::Caixa& c : spy_->Caixas()) {
      EXPECT_EQ(c.altura, 396);
      EXPECT_EQ(c.largura, 860);
      textos.push_back(c.texto);
    }
    return textos;
  }
  bool Registrou(const std::string& parte) const {
    for (const std::string& l : linhas_->Linhas())
      if (l.find(parte) != std::string::npos) return true;
    return false;
  }
  // Counts over the direct connection, independent of the one the edit uses.
  int64_t Produtos() { return direct_.QueryValue("select count(*) from TPRODUTO").AsInteger(); }

  std::shared_ptr<test::LinhasDoLog> linhas_;
  std::string database_;
  data::Connection direct_;
  std::unique_ptr<data::TJUVConnection> conn_;
  std::unique_ptr<data::TTB> empresa_;
  std::unique_ptr<DataSet> itens_;
  // Keeps a plain pointer to itens_. Tests set AutoEdit here to choose whether a browsing dataset
  // may be put into editing.
  data::TDS fonte_;
  std::unique_ptr<QLabel> nome_;
  std::unique_ptr<QLineEdit> codigo_;
  std::unique_ptr<TTBCustom> edit_;
};

// What is set as the edit's search component: none, one of a non-product type, or one of the
// product type. Only the last makes the leave check try part numbers and references.
enum class Componente { nenhum, simples, produto };

// One typed text and the state expected after leaving. An accepted text is not always kept as
// typed: a part number such as abc-1 ends up in the field as its product code, 101.
struct CasoSaida {
  const char* caso;
  std::string texto;
  bool obrigatorio;
  Componente componente;
  std::optional<std::string> campo;  // the bound field afterwards; nullopt: NULL
  std::string caixa;                 // the one box shown; empty: none
  std::string nome;                  // the label beside the edit
};

TEST_F(LookupEdit, LeavingChecksTheCodeThenPartNumberAndReference) {
  // The check runs when the code is obligatory or the component is a product search; with neither,
  // any text is accepted. The same abc-1 shows the difference: with a product component it becomes
  // 101, with a simple one and an obligatory code it is not found.
  const std::vector<CasoSaida> casos = {
      {"any text without a check", "qualquer coisa", false, Componente::simples, "qualquer coisa", "", ""},
      {"no check without a component", "999", false, Componente::nenhum, "999", "", ""},
      {"code found", "101", true, Componente::nenhum, "101", "", "Parafuso sextavado"},
      {"code not found", "999", true, Componente::nenhum, std::nullopt, "Código não encontrado!", ""},
      {"not a number", "abc", true, Componente::nenhum, std::nullopt, "Código não encontrado!", ""},
      {"part number in lower case", "abc-1", false, Componente::produto, "101", "", "Parafuso sextavado"},
      {"reference", "ref-9", false, Componente::produto, "103", "", "Arruela"},
      {"part number of two products", "dup-7", false, Componente::produto, std::nullopt, kDuplicado, ""},
      {"reference of two products", "dup-r", false, Componente::produto, std::nullopt, kDuplicado, ""},
      {"part numbers only for a product search", "abc-1", true, Componente::simples, std::nullopt,
       "Código não encontrado!", ""},
      {"a quote", "101' or '1'='1", true, Componente::produto, std::nullopt, "Código não encontrado!", ""},
      {"a quote in a part number", "o'b-1", false, Componente::produto, "106", "", "Bucha"},
      {"a percent sign matches only itself", "%", false, Componente::produto, std::nullopt, "Código não encontrado!",
       ""},
      {"a percent sign in a part number", "ab%", false, Componente::produto, "105", "", "Pino"},
  };
  for (const CasoSaida& c : casos) {
    SCOPED_TRACE(c.caso);
    // Cancel throws away what the previous case wrote, so the field is NULL again, and Edit lets
    // the next text through the binding. Without the Cancel a refused code could be confused with
    // a leftover one.
    itens_->Cancel();
    itens_->Edit();
    spy_->Limpar();
    PesquisaFalsa pesquisa(c.componente == Componente::produto ? TTTelaPesquisa::tpProduto
                                                               : TTTelaPesquisa::tpFornecedor);
    edit_->Set_Pesquisa(c.componente == Componente::nenhum ? nullptr : &pesquisa);
    edit_->Set_Obrigatorio(c.obrigatorio);
    // A planted text, so that an empty label afterwards proves it was really cleared or refilled.
    nome_->setText("antes");
    Sai(c.texto);
    if (c.campo) {
      EXPECT_EQ(Produto().AsString(), *c.campo);
      EXPECT_EQ(edit_->_Text(), *c.campo);
    } else {
      EXPECT_TRUE(Produto().IsNull()) << Produto().AsString();
      EXPECT_EQ(edit_->_Text(), "");
    }
    // Compares the whole list, so a second box for the same problem fails as well.
    EXPECT_EQ(Caixas(), c.caixa.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.caixa});
    // Without a check the label shows the lookup table's record, none here.
    EXPECT_EQ(nome_->text().toStdString(), c.nome);
    // Leaving the edit uses the component's type only; running it is left to the button.
    EXPECT_EQ(pesquisa.execucoes, 0);
    // The row count stays the same even after the texts with quotes, which must arrive as values
    // and not as part of a statement.
    EXPECT_EQ(Produtos(), 8);
  }
}

TEST_F(LookupEdit, FoundCodeFillsBothReturnControlsAndCustomMessage) {
  itens_->Edit();
  edit_->Set_Obrigatorio(true);
  Sai("102");
  EXPECT_EQ(Produto().AsString(), "102");
  EXPECT_EQ(codigo_->text().toStdString(), "102");
  EXPECT_EQ(nome_->text().toStdString(), "Porca");
  // Only a search through the button sets this; a code confirmed on leaving does not count as one.
  EXPECT_FALSE(edit_->PesquisaOK);

  // Another company: its own product 101.
  auto filial = Empresa(2);
  // From here the company comes from filial, so the same code 101 leads to another record. This
  // table is local to the test, so the fixture's own is put back before the test ends.
  edit_->Set_TBEmpresa(filial.get());
  Sai("101");
  EXPECT_EQ(nome_->text().toStdString(), "Parafuso da filial");
  // Product 102 is the head office's only.
  edit_->Set_Mensagem("Produto inexistente");
  Sai("102");
  // The list holds this one box only, which also shows that the branch's 101 was accepted without
  // any.
  EXPECT_EQ(Caixas(), std::vector<std::string>{"Produto inexistente"});
  EXPECT_TRUE(Produto().IsNull());
  EXPECT_EQ(codigo_->text().toStdString(), "");
  EXPECT_EQ(nome_->text().toStdString(), "");
  edit_->Set_TBEmpresa(empresa_.get());
}

TEST_F(LookupEdit, NotFoundOutsideEditingAndUnbound) {
  edit_->Set_Obrigatorio(true);
  // Browsing without AutoEdit: the typed code is refused by the binding
  // before any check, and the edit shows the field again.
  Sai("999");
  EXPECT_TRUE(Caixas().empty());
  EXPECT_EQ(edit_->_Text(), "");
  EXPECT_EQ(itens_->State(), DataSetState::dsBrowse);

  // Unbound: a code not found clears the edit, a found one stays as typed.
  edit_->SetDataSource(nullptr);
  Sai("999");
  // Still one box in total, though 999 was typed twice: the attempt refused by the binding added
  // none.
  EXPECT_EQ(Caixas(), std::vector<std::string>{"Código não encontrado!"});
  EXPECT_EQ(edit_->_Text(), "");
  Sai("103");
  EXPECT_EQ(edit_->_Text(), "103");
  EXPECT_EQ(nome_->text().toStdString(), "Arruela");
  // Emptied, the return controls are cleared without a check.
  Sai("");
  EXPECT_EQ(nome_->text().toStdString(), "");
  EXPECT_EQ(codigo_->text().toStdString(), "");
  // The code is obligatory here, yet leaving the edit empty brings no box.
  EXPECT_EQ(Caixas().size(), 1u);
}

TEST_F(LookupEdit, ScreenFilterAppliesToEveryCheck) {
  itens_->Edit();
  edit_->Set_Obrigatorio(true);
  // The filter text and its parameter belong together: the condition names XATIVO and the value is
  // bound separately.
  edit_->XTb()->_Filtro2 = "coalesce(inativo, 0) = :XATIVO";
  edit_->XTb()->_Filtro2Params = data::Params{{"XATIVO", Value(int64_t{0})}};
  // Two rounds, because a filter used up or overwritten by the first check would only show in the
  // second. After the four checks its text must still be the screen's own.
  for (int vez = 0; vez < 2; ++vez) {
    SCOPED_TRACE(vez);
    spy_->Limpar();
    Sai("104");  // inactive
    EXPECT_EQ(Caixas(), std::vector<std::string>{"Código não encontrado!"});
    Sai("101");
    EXPECT_EQ(Produto().AsString(), "101");
  }
  EXPECT_EQ(edit_->XTb()->_Filtro2, "coalesce(inativo, 0) = :XATIVO");
}

TEST_F(LookupEdit, CheckProblemsAreBoxes) {
  itens_->Edit();
  edit_->Set_Obrigatorio(true);
  // The company table is missing: its own message, nothing looked up.
  edit_->Set_TBEmpresa(nullptr);
  Sai("101");
  EXPECT_EQ(Caixas(), std::vector<std::string>{"Propriedade _TBEmpresa do TTBCustom \"eProduto\" está vazia!"});
  EXPECT_EQ(nome_->text().toStdString(), "");
  edit_->Set_TBEmpresa(empresa_.get());

  // No code field named, or one the table lacks.
  for (const std::string campo : {"", "nao_existe"}) {
    SCOPED_TRACE(campo);
    spy_->Limpar();
    // An empty field name and one the table does not have end in the same message, and 101, which
    // does exist, is not looked up.
    edit_->Set_CampoRetorno(campo);
    Sai("101");
    EXPECT_EQ(Caixas(), std::vector<std::string>{kSemRetorno});
  }

  // A box taking the focus for a moment does not leave the edit.
  edit_->Set_CampoRetorno("codigo");
  spy_->Limpar();
  Sai("999", Qt::ActiveWindowFocusReason);
  EXPECT_TRUE(Caixas().empty());
  // The same text with another focus reason does bring the box, so the silence before came from
  // the reason and not from the code.
  Sai("999", Qt::MouseFocusReason);
  EXPECT_EQ(Caixas(), std::vector<std::string>{"Código não encontrado!"});
}

TEST_F(LookupEdit, ButtonSearchesThroughTheTablesWindow) {
  // A product table without a component would go to the installed product search instead, so the
  // table's own window has to be tested with another table.
  edit_ = NovoEdit("TCLIENTE");
  auto janela = std::make_shared<JanelaFalsa>();
  data::TTB::SetJanelaPesquisa(janela);
  std::vector<std::string> ordem;
  janela->ordem = &ordem;
  edit_->OnInitDialog = [&](TTBCustom& e) {
    EXPECT_EQ(&e, edit_.get());
    ordem.push_back("init");
  };
  edit_->CloseUp = [&](TTBCustom&, bool aceito) { ordem.push_back(aceito ? "closeup 1" : "closeup 0"); };
  // Left empty on purpose: the button falls back to "codigo" by itself, where the leave check
  // would complain.
  edit_->Set_CampoRetorno("");
  fonte_.AutoEdit = true;
  janela->escolha = 202;
  edit_->Botao()->trigger();
  // OnInitDialog comes before the window opens and CloseUp after it closes, with true only when a
  // record was chosen.
  EXPECT_EQ(ordem, (std::vector<std::string>{"init", "janela", "closeup 1"}));
  EXPECT_EQ(edit_->_CampoRetorno(), "codigo");
  EXPECT_EQ(janela->tabela, edit_->XTb());
  EXPECT_EQ(janela->pedido.resultado, edit_->XTb()) << "the lookup table is its own search table";
  EXPECT_EQ(janela->pedido.XCodEmpresa, 1);
  EXPECT_EQ(janela->pedido.tabela, "TCLIENTE");
  EXPECT_EQ(janela->pedido.NomePesquisa, "");
  EXPECT_EQ(itens_->State(), DataSetState::dsEdit) << "put into editing by AutoEdit";
  EXPECT_EQ(Produto().AsString(), "202");
  EXPECT_EQ(edit_->_Text(), "202");
  EXPECT_TRUE(edit_->PesquisaOK);
  EXPECT_EQ(edit_->_Retorno(), "202");
  EXPECT_EQ(edit_->_Retorno2(), "Forjaria Norte");
  EXPECT_EQ(codigo_->text().toStdString(), "202");
  EXPECT_EQ(nome_->text().toStdString(), "Forjaria Norte");
  EXPECT_EQ(edit_->_CodigoEmpresa(), 1) << "taken from the company table";
  ASSERT_EQ(edit_->xtbEmpresa()->RecordCount(), 1u);
  EXPECT_EQ(edit_->xtbEmpresa()->FieldByName("nome").AsString(), "MATRIZ");

  // Cancelled: nothing taken.
  ordem.clear();
  // Without a choice the window answers as cancelled. CloseUp is still called, with false, and the
  // 202 taken before stays in the field.
  janela->escolha.reset();
  edit_->DropDown();
  EXPECT_EQ(ordem, (std::vector<std::string>{"init", "janela", "closeup 0"}));
  EXPECT_FALSE(edit_->PesquisaOK);
  EXPECT_EQ(Produto().AsString(), "202");
  EXPECT_TRUE(Caixas().empty());
}

TEST_F(LookupEdit, ButtonDoesNothingOnAReadOnlyEditOrABrowsingSourceWithoutAutoEdit) {
  edit_ = NovoEdit("TCLIENTE");
  auto janela = std::make_shared<JanelaFalsa>();
  // A valid choice is ready, so a search that did open would be seen in the field too, not just in
  // the counters.
  janela->escolha = 201;
  data::TTB::SetJanelaPesquisa(janela);
  int inicios = 0;
  edit_->OnInitDialog = [&](TTBCustom&) { ++inicios; };
  struct Caso {
    const char* caso;
    bool somenteLeitura, autoEdit;
  };
  // Each case leaves a single obstacle: the read-only edit has AutoEdit on, and the browsing
  // source has an edit that can be written to.
  for (const Caso& c : {Caso{"read-only edit", true, true}, Caso{"browsing without AutoEdit", false, false}}) {
    SCOPED_TRACE(c.caso);
    edit_->setReadOnly(c.somenteLeitura);
    fonte_.AutoEdit = c.autoEdit;
    edit_->Botao()->trigger();
    EXPECT_EQ(janela->chamadas, 0);
    EXPECT_EQ(inicios, 0);
    EXPECT_EQ(itens_->State(), DataSetState::dsBrowse);
    EXPECT_TRUE(Produto().IsNull());
  }
}

TEST_F(LookupEdit, ButtonSearchesThroughTheComponent) {
  // Installed only to prove that it stays unused: a component set on the edit takes precedence
  // over the table's window.
  auto janela = std::make_shared<JanelaFalsa>();
  data::TTB::SetJanelaPesquisa(janela);
  PesquisaFalsa pesquisa(TTTelaPesquisa::tpProduto);
  // A stale name, expected to be replaced by the edit's own, which is empty, before the search
  // runs.
  pesquisa._NomePesquisa = "antiga";
  edit_->Set_Pesquisa(&pesquisa);
  EXPECT_EQ(pesquisa._Connection, conn_.get());
  edit_->Set_UserCaption1("Ficha");
  int cliques = 0;
  edit_->UserButtom1 = [&](const void*, DataSet*) { ++cliques; };
  edit_->Set_TrazerPesquisaFiltrada(true);
  edit_->XTb()->_Filtro2 = "coalesce(inativo, 0) = 0";
  bool aceito = false;
  edit_->CloseUp = [&](TTBCustom&, bool a) { aceito = a; };
  itens_->Edit();

  // The answer is split at the semicolon and the part after it, 102, becomes the product code.
  pesquisa.resposta = "1;102";
  edit_->DropDown();
  EXPECT_EQ(pesquisa.execucoes, 1);
  EXPECT_EQ(pesquisa.resultadoNaExecucao, edit_->XTb());
  EXPECT_EQ(pesquisa._TTBPesquisa, nullptr) << "detached after the search";
  EXPECT_EQ(pesquisa.filtroNaExecucao, "coalesce(inativo, 0) = 0");
  EXPECT_EQ(pesquisa.nomeNaExecucao, "");
  EXPECT_TRUE(pesquisa.filtradoNaExecucao);
  EXPECT_EQ(pesquisa.UserCaption1, "FICHA");
  ASSERT_TRUE(pesquisa.UserButtom1);
  // Calls the handler the component was given, to show that it leads back to the edit's own.
  pesquisa.UserButtom1(nullptr, nullptr);
  EXPECT_EQ(cliques, 1);
  EXPECT_TRUE(aceito);
  EXPECT_TRUE(edit_->PesquisaOK);
  EXPECT_EQ(Produto().AsString(), "102");
  EXPECT_EQ(nome_->text().toStdString(), "Porca");
  EXPECT_EQ(edit_->XTb()->_Filtro2, "coalesce(inativo, 0) = 0") << "the screen's filter stays";
  EXPECT_EQ(janela->chamadas, 0);

  // An answer of spaces counts as cancelled just like an empty one: CloseUp gets false and the
  // field keeps 102.
  for (const std::string blank : {"", "  "}) {
    pesquisa.resposta = blank;
    edit_->DropDown();
    EXPECT_FALSE(aceito);
    EXPECT_FALSE(edit_->PesquisaOK);
    EXPECT_EQ(Produto().AsString(), "102");
  }
  EXPECT_EQ(janela->chamadas, 0);
}

TEST_F(LookupEdit, ProductButtonWithoutAComponentUsesTheInstalledProductSearch) {
  auto janela = std::make_shared<JanelaFalsa>();
  // If the edit wrongly fell back to the table's window, 101 would appear in the field.
  janela->escolha = 101;
  data::TTB::SetJanelaPesquisa(janela);
  int fechamentos = 0;
  edit_->CloseUp = [&](TTBCustom&, bool) { ++fechamentos; };
  itens_->Edit();
  // None installed: a log line, no search at all.
  edit_->DropDown();
  EXPECT_TRUE(Registrou("TTBCustom eProduto: a pesquisa de produtos não está instalada"));
  EXPECT_EQ(janela->chamadas, 0);
  // Nothing was opened, so CloseUp is not called at all, unlike in a cancelled search.
  EXPECT_EQ(fechamentos, 0);
  EXPECT_TRUE(Produto().IsNull());
  EXPECT_TRUE(Caixas().empty());

  bool destruida = false;
  PesquisaFalsa* feita = nullptr;
  std::optional<TTTelaPesquisa> tipo;
  data::TTB* empresaDada = nullptr;
  // The lambda writes to locals of this test by reference, so it must not stay installed after it;
  // TearDown takes it out.
  SetFabricaPesquisaJUV([&](TTTelaPesquisa t, data::TTB*) {
    tipo = t;
    auto p = std::make_unique<PesquisaFalsa>(t, &destruida);
    p->resposta = "1;105";
    // Ownership goes to the edit with the return value. This pointer is good only until the search
    // ends, when the edit destroys the object.
    feita = p.get();
    return p;
  });
  // Reads the temporary search while it is alive, and so also shows that it already exists and has
  // its company table when OnInitDialog is called.
  edit_->OnInitDialog = [&](TTBCustom&) { empresaDada = feita ? feita->_TBEmpresa : nullptr; };
  edit_->DropDown();
  EXPECT_EQ(tipo, TTTelaPesquisa::tpProduto);
  EXPECT_EQ(empresaDada, empresa_.get());
  EXPECT_TRUE(destruida) << "the temporary search goes with the search";
  EXPECT_EQ(Produto().AsString(), "105");
  EXPECT_EQ(fechamentos, 1);
  EXPECT_EQ(janela->chamadas, 0);
}

struct CasoNome {
  std::string dado, guardado;
};

TEST_F(LookupEdit, TableNamesLoseLegacyExtensionsAndBuildBothTables) {
  // Extensions are removed repeatedly and in any letter case: TProduto.ADT.DB loses .DB and then
  // .ADT.
  for (const CasoNome& c : {CasoNome{"tproduto.db", "TPRODUTO"}, CasoNome{"tproduto.adt", "TPRODUTO"},
                            CasoNome{"TProduto.ADT.DB", "TPRODUTO"}}) {
    SCOPED_TRACE(c.dado);
    TTBCustom e;
    e.SetConnection(conn_.get());
    // The list is trimmed and upper-cased, and blanks and repeats are dropped. The return fields
    // join it: codigo is added at the end, while Nome is already there, which gives
    // REFERENCIA,NOME,CODIGO.
    e.Set_CamposAdicionaisXTbPesquisa(" referencia; nome;;REFERENCIA");
    e.Set_CampoRetorno("codigo");
    e.Set_CampoRetorno2("Nome");
    e.Set_NomeTabela(c.dado);
    EXPECT_EQ(e._NomeTabela(), c.guardado);
    ASSERT_NE(e.XTb(), nullptr);
    EXPECT_EQ(e.XTb()->TableName(), "TPRODUTO");
    EXPECT_EQ(e.XTb()->_CamposAdicionaisParaPesquisa, "REFERENCIA,NOME,CODIGO");
    EXPECT_EQ(e.XTb()->IndexFieldNamesTB(), "COD_EMPRESA;CODIGO");
    EXPECT_TRUE(e.XTb()->Active());
    EXPECT_TRUE(e.XTb()->IsEmpty()) << "opened empty";
    ASSERT_NE(e.xtbEmpresa(), nullptr);
    EXPECT_EQ(e.DsEmpresa.DataSet, e.xtbEmpresa());
    EXPECT_EQ(e.xtbEmpresa()->FieldCount(), 2u);
    e.SetNomeEmpresa(2);
    ASSERT_EQ(e.xtbEmpresa()->RecordCount(), 1u);
    EXPECT_EQ(e.xtbEmpresa()->FieldByName("nome").AsString(), "FILIAL");
    // Built once: a later name is not taken.
    e.Set_NomeTabela("TEMPRESA");
    EXPECT_EQ(e.XTb()->TableName(), "TPRODUTO");
  }
  // Without a connection the name is only upper-cased and nothing is built.
  TTBCustom solto;
  solto.Set_NomeTabela("tproduto.db");
  // The extension stays, since it is removed only when there is a connection.
  EXPECT_EQ(solto._NomeTabela(), "TPRODUTO.DB");
  EXPECT_EQ(solto.XTb(), nullptr);
  solto.CriaTabela();
  EXPECT_EQ(solto.XTb(), nullptr);
}

TEST_F(LookupEdit, FocusColoursFollowTheBoundDatasetsState) {
  // A global switch that TearDown turns off again. With it on, the colours still change on entry
  // only while the bound dataset is being edited.
  util::Globais().MudaCor = true;
  const QColor antes = edit_->palette().color(QPalette::Base);
  edit_->DoEnter();
  EXPECT_EQ(edit_->palette().color(QPalette::Base), antes) << "browsing: colours stay";
  itens_->Edit();
  edit_->DoEnter();
  EXPECT_EQ(edit_->palette().color(QPalette::Base), clCorHint());
  EXPECT_EQ(edit_->palette().color(QPalette::Text), clCorFonteHint());
  edit_->DoExit();
  EXPECT_EQ(edit_->palette().color(QPalette::Base), clCorDigitacao());
  edit_->setReadOnly(true);
  // A read-only edit goes back to the background colour on leaving, not to the typing colour.
  edit_->DoExit();
  EXPECT_EQ(edit_->palette().color(QPalette::Base), CorQt(util::clCorFundo));
}

// Properties that need no database.
class LookupEditProperties : public ::testing::Test {
 protected:
  // Boxes are recorded: a desktop start earlier in the process would show them.
  void SetUp() override {
    test::Aplicacao();
    // The notifier is global to the process, so the earlier one is kept here and put back in
    // TearDown for the tests that follow.
    anterior_ = util::GetNotifier();
    util::SetNotifier(std::make_shared<test::NotifierSpy>());
  }
  void TearDown() override { util::SetNotifier(anterior_); }
  std::shared_ptr<util::Notifier> anterior_;
};

TEST_F(LookupEditProperties, ReturnControlsMessageCaptionsIndexAndConnection) {
  TTBCustom e;
  EXPECT_EQ(e._Mensagem(), "Código não encontrado!");
  e.Set_Mensagem("Cliente não encontrado");
  EXPECT_EQ(e._Mensagem(), "Cliente não encontrado");
  // A message of blanks only is not kept: the standard text comes back.
  e.Set_Mensagem("   ");
  EXPECT_EQ(e._Mensagem(), "Código não encontrado!");

  // Only edits and labels are kept; a kept one is prepared and makes the
  // code obligatory.
  QFrame painel;
  // A control of an unsupported kind is ignored without side effects: the code does not become
  // obligatory either.
  e.Set_ObjetoRetorno(&painel);
  EXPECT_EQ(e._ObjetoRetorno(), nullptr);
  EXPECT_FALSE(e._Obrigatorio());
  QLineEdit edicao("velho");
  e.Set_ObjetoRetorno(&edicao);
  EXPECT_EQ(e._ObjetoRetorno(), &edicao);
  EXPECT_TRUE(e._Obrigatorio());
  EXPECT_TRUE(edicao.isReadOnly());
  EXPECT_EQ(edicao.text(), "");
  EXPECT_FALSE(edicao.focusPolicy() & Qt::TabFocus);
  EXPECT_EQ(edicao.palette().color(QPalette::Base), CorQt(util::clCorFundo));
  QLabel rotulo("velho");
  e.Set_ObjetoRetorno2(&rotulo);
  EXPECT_EQ(e._ObjetoRetorno2(), &rotulo);
  EXPECT_EQ(rotulo.text(), "");
  // An unsupported control also drops the one kept before, rather than leaving it in place.
  e.Set_ObjetoRetorno2(&painel);
  EXPECT_EQ(e._ObjetoRetorno2(), nullptr);
  {
    // The label is destroyed at the end of this block while the edit still refers to it.
    auto breve = std::make_unique<QLabel>();
    e.Set_ObjetoRetorno2(breve.get());
  }
  EXPECT_EQ(e._ObjetoRetorno2(), nullptr) << "a control that went is forgotten";

  e.Set_UserCaption1("Histórico");
  e.Set_UserCaption2("ficha");
  EXPECT_EQ(e._UserCaption1(), "HISTÓRICO");
  EXPECT_EQ(e._UserCaption2(), "FICHA");
  e.Set_IndiceTabelaPesquisa("");
  // An empty index name falls back to company and code, so the search table is never left without
  // an order.
  EXPECT_EQ(e._IndiceTabelaPesquisa(), "Cod_empresa;codigo");
  e.Set_Retorno2("x");
  EXPECT_EQ(e._Retorno2(), "x");

  // The default connection takes the given one's place.
  data::TJUVConnection dada("dada"), padrao("padrao");
  e.SetConnection(&dada);
  EXPECT_EQ(e.Connection(), &dada);
  // While a default connection is set, SetConnection takes it whatever the caller passes.
  data::SetXConexaoPadrao(&padrao);
  e.SetConnection(&dada);
  // Cleared at once, because the global would otherwise keep pointing to a local object. The edit
  // keeps the connection it has already taken.
  data::SetXConexaoPadrao(nullptr);
  EXPECT_EQ(e.Connection(), &padrao);

  // Unconfigured, leaving and the button do nothing harmful.
  e.Set_Obrigatorio(true);
  // With an obligatory code and a text, leaving would normally start a check, but no table was
  // ever named, so there is nothing to look the code up in.
  e.setText("1");
  e.DoExit();
  e.DropDown();
  e.DoEnter();
}

}  // namespace
}  // namespace vyn::ui
