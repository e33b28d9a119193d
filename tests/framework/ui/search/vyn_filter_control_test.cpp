// The advanced search's filter control: the WHERE text of condition trees
// in both dialects and the stored form (no database); then on PostgreSQL
// the binding over the dictionary, the rows conditions find (hostile values
// found as typed), the statement modes, the picked record, the failure
// boxes, the views of two users and two tables, and a dictionary cycle.
#include "framework/ui/search/vyn_filter_control.h"

#include <gtest/gtest.h>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "framework/data/framework_fixture.h"
#include "framework/data/facade/juv_connection.h"
#include "framework/data/tb/tb.h"
#include "framework/data/dictionary/tini.h"
#include "framework/ui/grid/grid_editores.h"
#include "framework/ui/grid/juv_cxgrid.h"
#include "framework/util/globais.h"
#include "support/janela.h"
#include "support/log_lines.h"

namespace vyn::ui {
namespace {

using O = TOperadorFiltro;

// A hand-made field list, so the WHERE tests need no dictionary. The name is TABLE__FIELD and
// comes out in SQL with a dot: TPEDIDO__CLIENTE becomes TPEDIDO.CLIENTE. The ft type picks the
// form of the comparison: text is matched without accents or case, numbers are bound as numbers,
// dates are bound inside a cast.
const std::vector<TInfoCampos> kCampos = {
    {"Pedidos:Cliente", "TPEDIDO__CLIENTE", "ftString", "Edit", ""},
    {"Pedidos:Pedido", "TPEDIDO__CODIGO", "ftInteger", "Edit", ""},
    {"Pedidos:Emissão", "TPEDIDO__EMISSAO", "ftDateTime", "Edit", ""},
    {"Itens do pedido:Quantidade", "TPEDIDO_ITEM__QTDE", "ftFloat", "Edit", ""},
};

// Wraps one condition in an AND group, because the trees handed to the control and to
// MontaWhereFiltro have a group at the root; the group gives the outer parentheses in the expected
// texts. A valor of nullopt means SQL NULL, which is not the same as the typed text "NULL".
TNoFiltro Um(std::string campo, O op, std::optional<std::string> valor) {
  TNoFiltro g = TNoFiltro::Grupo();
  g.itens.push_back(TNoFiltro::Condicao(std::move(campo), op, std::move(valor)));
  return g;
}

// ---- the WHERE text, no database ----

struct CasoWhere {
  const char* nome;
  TNoFiltro raiz;
  // A nullptr in sqlServer or postgres means that dialect's text is not compared in this case,
  // while "" is a real expectation: no WHERE text at all.
  const char* sqlServer;
  const char* postgres;
  // The bound values in parameter order, as text. Their count is checked too, so an empty list
  // states that the condition binds nothing, as with the NULL comparisons.
  std::vector<std::string> valores;
};

TEST(FiltroCondicoes, WhereTextsInBothDialectsBindEveryValue) {
  // Builds CODIGO > 2 and (QTDE <= 2,5 or EMISSAO is null), plus an empty group. The inner OR must
  // keep its own parentheses, or SQL's precedence of AND over OR would change what the filter
  // means.
  TNoFiltro ouDentroDeE = TNoFiltro::Grupo();
  ouDentroDeE.itens.push_back(TNoFiltro::Condicao("TPEDIDO__CODIGO", O::foMaior, "2"));
  TNoFiltro ou = TNoFiltro::Grupo(true);
  ou.itens.push_back(TNoFiltro::Condicao("TPEDIDO_ITEM__QTDE", O::foMenorIgual, "2,5"));
  ou.itens.push_back(TNoFiltro::Condicao("TPEDIDO__EMISSAO", O::foIgual, std::nullopt));
  ouDentroDeE.itens.push_back(ou);
  ouDentroDeE.itens.push_back(TNoFiltro::Grupo());  // empty: left out
  // PostgreSQL folds both sides to unaccented lower case.
  const std::string acentos =
      "'áàâãäåéèêëíìîïóòôõöúùûüçñýÿÁÀÂÃÄÅÉÈÊËÍÌÎÏÓÒÔÕÖÚÙÛÜÇÑÝ', "
      "'aaaaaaeeeeiiiiooooouuuucnyyaaaaaaeeeeiiiiooooouuuucny')";
  // Column and parameter must go through the same folding, or a typed "José" could not equal a
  // stored "JOSE". translate swaps each character of its first list for the one at the same
  // position in the second, so the two literals in acentos must stay equally long and in step.
  const std::string dobra = "translate(lower(TPEDIDO.CLIENTE), " + acentos;
  const std::string dobraP = "translate(lower(:pFILTRO1), " + acentos;
  // For LIKE values, the wildcards the user typed get "!" in front and "!" itself is doubled, then
  // the operator adds its own "%". So 5_0%[! under contains becomes %5!_0!%![!!%. In A__B* under
  // begins with, the asterisk turns into one "%" and the operator appends another, giving
  // A!_!_B%%.
  const std::vector<CasoWhere> casos = {
      {"empty", TNoFiltro::Grupo(), "", "", {}},
      {"text equal",
       Um("TPEDIDO__CLIENTE", O::foIgual, "x) or (1=1"),
       "(TPEDIDO.CLIENTE = :pFILTRO1 COLLATE Latin1_General_CI_AI )",
       nullptr,
       {"x) or (1=1"}},
      {"contains escapes wildcards",
       Um("TPEDIDO__CLIENTE", O::foContem, "5_0%[!"),
       "(TPEDIDO.CLIENTE LIKE :pFILTRO1 COLLATE Latin1_General_CI_AI  ESCAPE '!')",
       nullptr,
       {"%5!_0!%![!!%"}},
      // "*" stands for any text, still inside the bound value.
      {"begins with", Um("TPEDIDO__CLIENTE", O::foComecaCom, "A__B*"), nullptr, nullptr, {"A!_!_B%%"}},
      {"contains with an asterisk", Um("TPEDIDO__CLIENTE", O::foContem, "a*b'"), nullptr, nullptr, {"%a%b'%"}},
      {"ends with", Um("TPEDIDO__CLIENTE", O::foTerminaCom, "NULL"), nullptr, nullptr, {"%NULL"}},
      {"text = NULL",
       Um("TPEDIDO__CLIENTE", O::foIgual, std::nullopt),
       "(coalesce(TPEDIDO.CLIENTE, '') = '')",
       "(coalesce(TPEDIDO.CLIENTE, '') = '')",
       {}},
      {"text <> NULL",
       Um("TPEDIDO__CLIENTE", O::foDiferente, std::nullopt),
       "(coalesce(TPEDIDO.CLIENTE, '') <> '')",
       nullptr,
       {}},
      {"number <> NULL",
       Um("TPEDIDO__CODIGO", O::foDiferente, std::nullopt),
       "(TPEDIDO.CODIGO is not null)",
       "(TPEDIDO.CODIGO is not null)",
       {}},
      {"date",
       Um("TPEDIDO__EMISSAO", O::foMaiorIgual, "03/06/2024"),
       "(TPEDIDO.EMISSAO >= cast(:pFILTRO1 as datetime))",
       "(TPEDIDO.EMISSAO >= cast(:pFILTRO1 as timestamp))",
       {"03/06/2024"}},
      {"groups",
       ouDentroDeE,
       "((TPEDIDO.CODIGO > :pFILTRO1) and ((TPEDIDO_ITEM.QTDE <= :pFILTRO2) or (TPEDIDO.EMISSAO is null)))",
       nullptr,
       {"2", "2,5"}},  // numbers bound as numbers (shown the regional way)
  };
  for (const CasoWhere& c : casos) {
    SCOPED_TRACE(c.nome);
    // The SQL Server result also serves the check of the bound values below, so a case with both
    // texts null still tests its parameters.
    const TWhereFiltro ms = MontaWhereFiltro(c.raiz, kCampos, data::DriverKind::kMSSQL);
    if (c.sqlServer) EXPECT_EQ(ms.texto, c.sqlServer);
    if (c.postgres) EXPECT_EQ(MontaWhereFiltro(c.raiz, kCampos, data::DriverKind::kPG).texto, c.postgres);
    // Fatal on purpose: the loop below indexes both lists by the same i, and a shorter parameter
    // list would be read past its end.
    ASSERT_EQ(ms.params.Entries().size(), c.valores.size());
    for (size_t i = 0; i < c.valores.size(); ++i) EXPECT_EQ(ms.params.Entries()[i].value.AsString(), c.valores[i]);
  }
  // Relies on "groups" staying the last case. The text comparison above sees "2,5"; this one reads
  // pFILTRO2 as a number and expects 2.5, so the decimal comma has to be understood, not just
  // carried along.
  EXPECT_DOUBLE_EQ(
      MontaWhereFiltro(casos.back().raiz, kCampos, data::DriverKind::kPG).params.Find("pFILTRO2")->value.AsFloat(),
      2.5);
  // PostgreSQL gets the folding where SQL Server gets a COLLATE clause; the parameter name is the
  // same in both dialects.
  EXPECT_EQ(MontaWhereFiltro(Um("TPEDIDO__CLIENTE", O::foIgual, "a"), kCampos, data::DriverKind::kPG).texto,
            "(" + dobra + " = " + dobraP + ")");
  // The negated form folds both sides as well and names the same escape character, without which
  // the "!" put into the bound value would be matched literally.
  EXPECT_EQ(MontaWhereFiltro(Um("TPEDIDO__CLIENTE", O::foNaoContem, "a"), kCampos, data::DriverKind::kPG).texto,
            "(" + dobra + " NOT LIKE " + dobraP + " ESCAPE '!')");
}

// Field names go into the statement as text and cannot be bound, so a name missing from the field
// list has to be refused. Values that do not fit the field's type, and operators that make no
// sense for it, also throw before there is any SQL to run.
TEST(FiltroCondicoes, BadConditionsAreErrorsNotStatements) {
  const std::vector<std::pair<const char*, TNoFiltro>> casos = {
      {"unknown field", Um("TPEDIDO__CLIENTE; drop table TINI", O::foIgual, "1")},
      {"not a number", Um("TPEDIDO__CODIGO", O::foIgual, "1 or 1=1")},
      {"not a float", Um("TPEDIDO_ITEM__QTDE", O::foMaior, "2x")},
      {"ordering without value", Um("TPEDIDO__CODIGO", O::foMaior, std::nullopt)},
      {"contains on a number", Um("TPEDIDO__CODIGO", O::foContem, "1")},
      {"begins with on a date", Um("TPEDIDO__EMISSAO", O::foComecaCom, "03")},
  };
  for (const auto& [nome, raiz] : casos) {
    SCOPED_TRACE(nome);
    EXPECT_THROW(MontaWhereFiltro(raiz, kCampos, data::DriverKind::kPG), std::invalid_argument);
  }
}

// The stored form is a header line followed by JSON: groups carry grupo and itens, conditions
// carry campo, operador and valor. The sample value holds a double quote, an apostrophe, a brace
// and a line break, which must survive the JSON escaping, and the inner condition checks that a
// null valor comes back as nullopt.
TEST(FiltroCondicoes, StoredFormRoundTripsAndRefusesOthers) {
  TNoFiltro raiz = TNoFiltro::Grupo(true);
  raiz.itens.push_back(TNoFiltro::Condicao("TPEDIDO__CLIENTE", O::foNaoContem, "\"'}\n"));
  TNoFiltro g = TNoFiltro::Grupo();
  g.itens.push_back(TNoFiltro::Condicao("TPEDIDO__CODIGO", O::foIgual, std::nullopt));
  raiz.itens.push_back(g);
  const std::string texto = FiltroParaTexto(raiz);
  // rfind with position 0 can match only at the start, so this is a "begins with" test; the same
  // idiom is used further down.
  EXPECT_EQ(texto.rfind("VYNFILTRO/1\n", 0), 0u);
  TNoFiltro lido;
  ASSERT_TRUE(FiltroDeTexto(texto, lido));
  EXPECT_EQ(lido, raiz);
  // Four ways to be refused: another format without the header, JSON cut short, a root that is a
  // condition instead of a group, and an operator that does not exist.
  for (const char* outro :
       {"<?xml version=\"1.0\"?><BINARY>cxFilter</BINARY>", "VYNFILTRO/1\n{",
        "VYNFILTRO/1\n{\"campo\":\"X\",\"operador\":\"=\",\"valor\":null}",
        "VYNFILTRO/1\n{\"grupo\":\"e\",\"itens\":[{\"campo\":\"X\",\"operador\":\"~\",\"valor\":\"1\"}]}"}) {
    SCOPED_TRACE(outro);
    // Starts as a copy of a filled tree, so a reader that wrote half a result into its out
    // parameter before failing would be noticed.
    TNoFiltro intacto = raiz;
    std::string erro;
    EXPECT_FALSE(FiltroDeTexto(outro, intacto, &erro));
    EXPECT_FALSE(erro.empty());
    EXPECT_EQ(intacto, raiz);
  }
}

// ---- on PostgreSQL ----

class FiltroNoBanco : public test::FrameworkDatabase {
 protected:
  void SetUp() override {
    test::Aplicacao();
    FrameworkDatabase::SetUp();
    test::LoadFixture(direct_, "ui_filtro.sql");
    // Log lines are captured in memory because two tests look for messages that reach the log and
    // no box.
    linhas_ = std::make_shared<test::LinhasDoLog>();
    RegisterLog::SetProperties(linhas_, "", "", 0);
    // The globals are copied before the user code is changed; TearDown puts the whole copy back,
    // which also undoes the user changes made by Controle.
    anterior_ = util::Globais();
    util::Globais().XCodUsuario = 7;
    conexao_ = Aberta("DM");
    anteriorConexao_ = data::XConexaoPadrao();
    data::SetXConexaoPadrao(conexao_.get());
  }
  // Goes from dependents to what they depend on: controls hold raw pointers to the datasets, and
  // the datasets to the connection. The default connection is put back before conexao_ is
  // destroyed, so the global never points at a dead object.
  void TearDown() override {
    controles_.clear();
    tabelas_.clear();
    data::SetXConexaoPadrao(anteriorConexao_);
    conexao_.reset();
    util::Globais() = anterior_;
    RegisterLog::SetProperties(nullptr, "", "", 0);
    FrameworkDatabase::TearDown();
  }
  // A control bound to `tabela` for user `usuario` and company `empresa`.
  TVYNcxFilterControl& Controle(const std::string& tabela = "TPEDIDO", int empresa = 1, int usuario = 7) {
    // The user is set before the control is created and bound, and the control goes on with that
    // user: the views test still works with pedido7 as user 7 after a later call has moved the
    // global to 71.
    util::Globais().XCodUsuario = usuario;
    auto tb = std::make_unique<data::TTB>();
    tb->SetConnection(conexao_.get());
    // The name must be set before SetDataSet, which takes the main table from it; a dataset
    // without one gets an error box and no fields. After binding, the dataset's own TableName is
    // empty, since it then runs the control's select.
    tb->SetTableName(tabela);
    auto c = std::make_unique<TVYNcxFilterControl>();
    c->SetCodEmpresa(empresa);
    c->SetDataSet(tb.get());
    tabelas_.push_back(std::move(tb));
    controles_.push_back(std::move(c));
    // The reference stays valid when later calls add more controls, since the vector moves its
    // unique_ptrs and not the controls themselves.
    return *controles_.back();
  }
  // The orders the criteria find, as "empresa/codigo".
  std::vector<std::string> Achados(TVYNcxFilterControl& c) {
    // With the main table's columns only, the select's distinct folds an order joined to several
    // items into one row, so each order is listed once. The control is left in this mode
    // afterwards.
    c.SetCamposRetorno(TCampoRetorno::crCamposTabelaPrincipal);
    c.AplicaFiltro();
    std::vector<std::string> achados;
    data::TTB& tb = *c.DataSet();
    // A closed dataset means the filter failed; the marker keeps that apart from an empty result,
    // which is a valid answer.
    if (!tb.Active()) return {"(fechada)"};
    for (tb.First(); !tb.Eof(); tb.Next())
      achados.push_back(tb.FieldByName("COD_EMPRESA").AsString() + "/" + tb.FieldByName("CODIGO").AsString());
    // Sorted as text, not as numbers, which is why the expected lists have 1/10 and 1/11 before
    // 1/2.
    std::sort(achados.begin(), achados.end());
    return achados;
  }
  // Counts the rows of one TINI section straight from the table, without going through the control
  // under test.
  int64_t Linhas(const std::string& sessao) {
    return direct_.QueryValue("select count(*) from TINI where SESSAO = :pS", {{"pS", sessao}}).AsInteger();
  }
  // Gives each listed view as its CHAVE, with "*" when the row lies in a PESQPADRAO section,
  // meaning the user's default. A row PESQPADRAO;7 with TPEDIDO;Grandes reads "TPEDIDO;Grandes*".
  // The order is the list's own, so the expectations check it too.
  std::vector<std::string> Nomes(TVYNcxFilterControl& c) {
    std::vector<std::string> nomes;
    auto lista = c.ListaVisoes();
    for (lista->First(); !lista->Eof(); lista->Next())
      nomes.push_back(lista->FieldByName("CHAVE").AsString() +
                      (lista->FieldByName("SESSAO").AsString().find("PESQPADRAO") != std::string::npos ? "*" : ""));
    return nomes;
  }
  std::unique_ptr<data::TJUVConnection> conexao_;
  // Borrowed, not owned: the default connection found at SetUp, kept only to be put back.
  data::TJUVConnection* anteriorConexao_ = nullptr;
  util::GlobaisFramework anterior_;
  std::shared_ptr<test::LinhasDoLog> linhas_;
  // Declared before controles_, so that even the implicit destruction takes the controls down
  // before the datasets they point to.
  std::vector<std::unique_ptr<data::TTB>> tabelas_;
  std::vector<std::unique_ptr<TVYNcxFilterControl>> controles_;
};

TEST_F(FiltroNoBanco, BindingWalksTheSearchableTablesAndJoinsThem) {
  TVYNcxFilterControl& c = Controle();
  std::vector<std::string> nomes, descricoes;
  for (const TInfoCampos& f : c.CamposVisiveis()) nomes.push_back(f.Nome), descricoes.push_back(f.Descricao);
  // Principal fields first, then the search sequence; the blob, the hidden
  // field and the sizes' table (and the notes under it) left out.
  EXPECT_EQ(nomes, (std::vector<std::string>{"TPEDIDO__CLIENTE", "TPEDIDO__CODIGO", "TPEDIDO__EMISSAO",
                                             "TPEDIDO__URGENTE", "TPEDIDO__SITUACAO", "TPEDIDO_ITEM__DESCRICAO",
                                             "TPEDIDO_ITEM__ITEM", "TPEDIDO_ITEM__QTDE"}));
  EXPECT_EQ(descricoes.front(), "Pedidos:Cliente");
  // The key columns come first and without an alias, so they keep their plain names; the
  // searchable fields follow under TABLE__FIELD aliases, which keep equal column names of two
  // tables apart and are the names FindField takes.
  EXPECT_EQ(c.ListaSelect().rfind("TPEDIDO.COD_EMPRESA, TPEDIDO.CODIGO, TPEDIDO.CLIENTE as TPEDIDO__CLIENTE, ", 0), 0u);
  EXPECT_EQ(c.ListaSelectTabelaPrincipal().find("TPEDIDO_ITEM."), std::string::npos);
  EXPECT_EQ(c.Relacionamento(),
            " left outer join TPEDIDO_ITEM on TPEDIDO_ITEM.COD_PEDIDO = TPEDIDO.CODIGO and "
            "TPEDIDO_ITEM.COD_EMPRESA = TPEDIDO.COD_EMPRESA");  // pairs in the parent fields' order
  EXPECT_EQ(c.CamposChave(), "COD_EMPRESA;CODIGO");
  // The dataset is open on no rows with one field per select item.
  data::TTB& tb = *c.DataSet();
  EXPECT_TRUE(tb.TableName().empty());
  ASSERT_TRUE(tb.Active());
  EXPECT_TRUE(tb.IsEmpty());
  EXPECT_NE(tb.FindField("TPEDIDO_ITEM__QTDE"), nullptr);
  EXPECT_EQ(tb.InternalQuery().CommandText(),
            "select " + c.ListaSelect() + " from TPEDIDO " + c.Relacionamento() + " where 1=2");
  // The list field's items, ordered by text.
  EXPECT_EQ(c.ItensLista(c.CamposVisiveis()[4]),
            (std::vector<std::pair<std::string, std::string>>{{"Aberto", "A"}, {"Fechado", "F"}}));

  // A dataset without a table: the box, nothing bound.
  data::TTB vazia;
  vazia.SetConnection(conexao_.get());
  TVYNcxFilterControl sem;
  sem.SetDataSet(&vazia);
  EXPECT_EQ(spy_->Caixas().back().texto, "Tabela principal não encontrada.");
  EXPECT_TRUE(sem.CamposVisiveis().empty());
}

TEST_F(FiltroNoBanco, ConditionsFindTheirRowsWithValuesAsTyped) {
  TVYNcxFilterControl& c = Controle();
  struct Caso {
    const char* nome;
    TNoFiltro raiz;
    std::vector<std::string> achados;
  };
  // Reads as DESCRICAO = parafuso and (CODIGO < 2 or QTDE > 5). Order 1 passes by its code; order
  // 2 can pass only through the quantity, so both branches of the OR are needed for the expected
  // result.
  TNoFiltro ou = TNoFiltro::Grupo(true);
  ou.itens.push_back(TNoFiltro::Condicao("TPEDIDO__CODIGO", O::foMenor, "2"));
  ou.itens.push_back(TNoFiltro::Condicao("TPEDIDO_ITEM__QTDE", O::foMaior, "5"));
  TNoFiltro eComOu = TNoFiltro::Grupo();
  eComOu.itens.push_back(TNoFiltro::Condicao("TPEDIDO_ITEM__DESCRICAO", O::foIgual, "parafuso"));
  eComOu.itens.push_back(ou);
  const std::vector<Caso> casos = {
      {"none: the company's orders",
       TNoFiltro::Grupo(),
       {"1/1", "1/10", "1/11", "1/2", "1/3", "1/4", "1/5", "1/6", "1/7", "1/8", "1/9"}},
      {"accents and case ignored", Um("TPEDIDO__CLIENTE", O::foIgual, "jose avila"), {"1/1", "1/2"}},
      {"contains, accents ignored", Um("TPEDIDO__CLIENTE", O::foContem, "ÁVI"), {"1/1", "1/2"}},
      {"a quote", Um("TPEDIDO__CLIENTE", O::foIgual, "O'Brien"), {"1/3"}},
      {"a percent sign", Um("TPEDIDO__CLIENTE", O::foContem, "%"), {"1/4"}},
      {"two underscores", Um("TPEDIDO__CLIENTE", O::foContem, "__"), {"1/5"}},
      {"an asterisk", Um("TPEDIDO__CLIENTE", O::foIgual, "a*b"), {"1/7"}},
      {"an asterisk in a contains value: any text", Um("TPEDIDO__CLIENTE", O::foContem, "jos*vila"), {"1/1", "1/2"}},
      {"the text NULL", Um("TPEDIDO__CLIENTE", O::foIgual, "NULL"), {"1/8"}},
      {"a parenthesis", Um("TPEDIDO__CLIENTE", O::foIgual, "x) or (1=1"), {"1/9"}},
      {"begins with a parenthesis", Um("TPEDIDO__CLIENTE", O::foComecaCom, "x)"), {"1/9"}},
      {"text = NULL: empty or null", Um("TPEDIDO__CLIENTE", O::foIgual, std::nullopt), {"1/10", "1/11"}},
      {"date = NULL",
       Um("TPEDIDO__EMISSAO", O::foIgual, std::nullopt),
       {"1/10", "1/11", "1/4", "1/5", "1/6", "1/7", "1/8", "1/9"}},
      {"date from", Um("TPEDIDO__EMISSAO", O::foMaiorIgual, "03/06/2024"), {"1/2", "1/3"}},
      {"child table, AND over OR", eComOu, {"1/1", "1/2"}},
      {"check box value", Um("TPEDIDO__URGENTE", O::foIgual, "S"), {"1/1"}},
      {"not contains", Um("TPEDIDO_ITEM__DESCRICAO", O::foNaoContem, "paraf"), {"1/1"}},
  };
  for (const Caso& caso : casos) {
    SCOPED_TRACE(caso.nome);
    // One control serves all the cases, so SetCriterios must replace the whole tree; a condition
    // left over from the previous case would narrow the next result.
    c.SetCriterios(caso.raiz);
    EXPECT_EQ(Achados(c), caso.achados);
  }
  // Failures show up as boxes, so this confirms that none of the hostile values made a statement
  // fail along the way.
  EXPECT_TRUE(spy_->Caixas().empty());
}

TEST_F(FiltroNoBanco, StatementModesAndTheCompanyCondition) {
  TVYNcxFilterControl& c = Controle("TPEDIDO", 2);
  const std::string de = " from TPEDIDO " + c.Relacionamento();
  EXPECT_EQ(c.CommandText(), "select distinct " + c.ListaSelect() + de + " where TPEDIDO.cod_empresa = 2");
  c.SetCriterios(Um("TPEDIDO_ITEM__DESCRICAO", O::foContem, "abc"));
  // Given a Params, CommandText also fills in the values the text refers to; without it, only the
  // text is returned.
  data::Params p;
  const std::string sql = c.CommandText(&p);
  // The filter's part is taken from MontaWhereFiltro itself, so this test checks how the statement
  // is put together; the wording of the conditions is covered by the tests without a database.
  const std::string onde = " where TPEDIDO.cod_empresa = 2 and " +
                           MontaWhereFiltro(c.Criterios(), c.CamposVisiveis(), data::DriverKind::kPG).texto;
  EXPECT_EQ(sql, "select distinct " + c.ListaSelect() + de + onde);
  EXPECT_EQ(p.Entries().at(0).value.AsString(), "%abc%");
  c.SetCamposRetorno(TCampoRetorno::crCamposTabelaPrincipal);
  EXPECT_EQ(c.CommandText(), "select distinct " + c.ListaSelectTabelaPrincipal() + de + onde);
  c.SetCamposRetorno(TCampoRetorno::crTotalRegistroTodasTabelas);
  const std::string total = c.CommandText();
  // The total counts joined rows with no distinct, so an order with two matching items counts
  // twice. Both total modes give this same statement.
  EXPECT_EQ(total, "select count(*) as total" + de + onde);
  c.SetCamposRetorno(TCampoRetorno::crTotalRegistroTabelaPrincipal);
  EXPECT_EQ(c.CommandText(), total);
  // An OR at the top stays inside the company's condition.
  TNoFiltro ou = TNoFiltro::Grupo(true);
  // Without parentheses around the OR, "cod_empresa = 2 and a or b" would let in order 2 of any
  // company.
  ou.itens.push_back(TNoFiltro::Condicao("TPEDIDO__CODIGO", O::foIgual, "1"));
  ou.itens.push_back(TNoFiltro::Condicao("TPEDIDO__CODIGO", O::foIgual, "2"));
  c.SetCriterios(ou);
  c.AplicaFiltro();
  EXPECT_EQ(c.DataSet()->FieldByName("total").AsInteger(), 1);  // company 2 has order 1 only
  // Without a company: no company condition.
  TVYNcxFilterControl& todas = Controle("TPEDIDO", 0);
  EXPECT_EQ(todas.CommandText(), "select distinct " + todas.ListaSelect() + de);
}

TEST_F(FiltroNoBanco, PickedRecordAndFailureBoxes) {
  TVYNcxFilterControl& c = Controle();
  c.SetCriterios(Um("TPEDIDO__CLIENTE", O::foIgual, "O'Brien"));
  c.AplicaFiltro();
  ASSERT_EQ(c.DataSet()->RecordCount(), 1u);
  // The picked record comes back as a condition over the key columns, qualified by the main table
  // and with every value in quotes, numbers included.
  EXPECT_EQ(c.RegistroPosicionado(), "TPEDIDO.COD_EMPRESA = '1' and TPEDIDO.CODIGO = '3'");
  c.SetCriterios(Um("TPEDIDO__CLIENTE", O::foIgual, "ninguém"));
  c.AplicaFiltro();
  // With no row to stand on, the answer is a condition that is never true, so a statement built on
  // it finds nothing instead of everything.
  EXPECT_EQ(c.RegistroPosicionado(), "1=2");
  EXPECT_TRUE(spy_->Caixas().empty());

  struct Caso {
    const char* nome;
    TNoFiltro raiz;
    std::string caixa;
  };
  // Both date cases end in the same fixed message, while the number case shows the error's own
  // text, naming the field by its description, Pedidos:Pedido, and repeating the typed value.
  const std::vector<Caso> casos = {
      {"a date out of range", Um("TPEDIDO__EMISSAO", O::foIgual, "02/30/2024"),
       "Verifique as datas informadas no filtro."},
      {"not a date", Um("TPEDIDO__EMISSAO", O::foIgual, "ontem"), "Verifique as datas informadas no filtro."},
      {"not a number", Um("TPEDIDO__CODIGO", O::foIgual, "dez"),
       "Erro ao executar o filtro: \rValor inválido para Pedidos:Pedido: dez"},
  };
  for (const Caso& caso : casos) {
    SCOPED_TRACE(caso.nome);
    // Boxes pile up in the spy, so they are cleared for each case; otherwise the count of one
    // below would hold only for the first.
    spy_->Limpar();
    c.SetCriterios(caso.raiz);
    c.AplicaFiltro();
    ASSERT_EQ(spy_->Caixas().size(), 1u);
    EXPECT_EQ(spy_->Caixas()[0].texto, caso.caixa);
    EXPECT_EQ(spy_->Caixas()[0].altura, 396);
    // After a failure the dataset stays closed, so rows of an earlier filter cannot be taken for
    // the result of this one.
    EXPECT_FALSE(c.DataSet()->Active());
  }
  // The control works on after a failure.
  c.SetCriterios(Um("TPEDIDO__CODIGO", O::foIgual, "3"));
  EXPECT_EQ(Achados(c), std::vector<std::string>{"1/3"});
}

// A view is a TINI row: SESSAO is PESQUISA or, for the default, PESQPADRAO, followed by the user;
// CHAVE is the table and the view's name. The names here overlap deliberately, 7 with 71 and
// TPEDIDO with TPEDIDO_ITEM, so matching by prefix instead of by the whole part would mix the rows
// up.
TEST_F(FiltroNoBanco, ViewsOfTwoUsersAndTwoTablesStayApart) {
  TVYNcxFilterControl& pedido7 = Controle("TPEDIDO", 1, 7);
  EXPECT_EQ(pedido7.SessaoVisao(), "7");
  pedido7.SetCriterios(Um("TPEDIDO__CLIENTE", O::foIgual, "O'Brien"));
  EXPECT_TRUE(pedido7.SalvaVisao("Clientes"));
  pedido7.SetCriterios(Um("TPEDIDO__CODIGO", O::foMaior, "5"));
  EXPECT_TRUE(pedido7.SalvaVisao("Grandes"));
  pedido7.DefinirPadrao("Grandes");

  TVYNcxFilterControl& item7 = Controle("TPEDIDO_ITEM", 1, 7);
  item7.SalvaVisao("Itens");
  item7.DefinirPadrao("Itens");
  TVYNcxFilterControl& pedido71 = Controle("TPEDIDO", 1, 71);
  pedido71.SetCriterios(Um("TPEDIDO__CODIGO", O::foIgual, "1"));
  pedido71.SalvaVisao("Clientes");
  // The grid's own rows of the same user and table.
  direct_.Execute("insert into TINI (SESSAO, CHAVE, VALOR) values ('GRID;7', 'TPEDIDO;Grandes', null)");

  EXPECT_EQ(Nomes(pedido7), (std::vector<std::string>{"TPEDIDO;Clientes", "TPEDIDO;Grandes*"}));
  EXPECT_EQ(Nomes(item7), std::vector<std::string>{"TPEDIDO_ITEM;Itens*"});  // TPEDIDO's default left it marked
  EXPECT_EQ(Nomes(pedido71), std::vector<std::string>{"TPEDIDO;Clientes"});
  EXPECT_EQ(pedido7.VisaoPadrao(), "Grandes");
  // An empty name means the user has no default view; user 7's default for the same table does not
  // leak to user 71.
  EXPECT_EQ(pedido71.VisaoPadrao(), "");

  // Each user loads their own criteria under the same name.
  EXPECT_TRUE(pedido7.CarregaVisao("Clientes"));
  EXPECT_EQ(Achados(pedido7), std::vector<std::string>{"1/3"});
  EXPECT_TRUE(pedido71.CarregaVisao("Clientes"));
  EXPECT_EQ(Achados(pedido71), std::vector<std::string>{"1/1"});
  // A view that is not found returns false and leaves the current criteria as they were, which the
  // next line confirms by running them.
  EXPECT_FALSE(pedido71.CarregaVisao("Grandes"));                 // 7's
  EXPECT_EQ(Achados(pedido71), std::vector<std::string>{"1/1"});  // unchanged
  // The empty name is not a failed lookup: it succeeds and clears the criteria.
  EXPECT_TRUE(pedido71.CarregaVisao(""));
  EXPECT_TRUE(pedido71.Criterios().Vazio());

  // Saving the default again makes it ordinary; a new default unmarks the old.
  pedido7.SalvaVisao("Grandes");
  EXPECT_EQ(pedido7.VisaoPadrao(), "");
  pedido7.DefinirPadrao("Clientes");
  pedido7.DefinirPadrao("Grandes");
  EXPECT_EQ(Nomes(pedido7), (std::vector<std::string>{"TPEDIDO;Clientes", "TPEDIDO;Grandes*"}));

  // Deleting reaches neither the grid's row, nor 71's, nor another table's.
  pedido7.ExcluirVisao("Grandes");
  pedido7.ExcluirVisao("Clientes");
  EXPECT_TRUE(Nomes(pedido7).empty());
  // This row has the same user and the same CHAVE as the deleted view and differs only in its
  // section, so a delete by CHAVE alone would have removed it.
  EXPECT_EQ(Linhas("GRID;7"), 1);
  EXPECT_EQ(Nomes(pedido71), std::vector<std::string>{"TPEDIDO;Clientes"});
  EXPECT_EQ(Nomes(item7), std::vector<std::string>{"TPEDIDO_ITEM;Itens*"});

  // With users kept per company, the section holds the company.
  direct_.Execute("update TEMPRESA set MANTER_SINC_USUARIO = 1 where CODIGO = 1");
  // The control is created after the update, for company 2. The section now begins with the
  // company, so the views saved under plain "7" are no longer listed.
  TVYNcxFilterControl& porEmpresa = Controle("TPEDIDO", 2, 7);
  EXPECT_TRUE(porEmpresa.UsuarioSincronizado());
  EXPECT_EQ(porEmpresa.SessaoVisao(), "2;7");
  EXPECT_TRUE(Nomes(porEmpresa).empty());
  porEmpresa.SalvaVisao("Dela");
  EXPECT_EQ(Linhas("PESQUISA;2;7"), 1);
}

TEST_F(FiltroNoBanco, ForeignAndDamagedViewsAreNotLoaded) {
  TVYNcxFilterControl& c = Controle();
  const std::string estrangeira = "<?xml version=\"1.0\"?><BINARY>cxFilterControl</BINARY>";
  direct_.Execute("insert into TINI (SESSAO, CHAVE, VALOR) values ('PESQPADRAO;7', 'TPEDIDO;Antiga', :pV)",
                  {{"pV", data::TiniValor(estrangeira)}});
  direct_.Execute("insert into TINI (SESSAO, CHAVE, VALOR) values ('PESQUISA;7', 'TPEDIDO;Quebrada', :pV)",
                  {{"pV", data::TiniValor("VYNFILTRO/1\n{")}});
  c.SetCriterios(Um("TPEDIDO__CODIGO", O::foIgual, "3"));
  const TNoFiltro antes = c.Criterios();
  EXPECT_EQ(Nomes(c), (std::vector<std::string>{"TPEDIDO;Antiga*", "TPEDIDO;Quebrada"}));  // listed
  // Text without the filter's header is treated as another program's format: the load returns
  // false, shows no box and leaves only a log line naming the view.
  EXPECT_FALSE(c.CarregaVisao("Antiga"));
  EXPECT_TRUE(spy_->Caixas().empty());
  bool registrado = false;
  for (const std::string& l : linhas_->Linhas()) registrado |= l.find("TPEDIDO;Antiga") != std::string::npos;
  EXPECT_TRUE(registrado);
  // Here the header is right but the JSON is cut short, so the row counts as the filter's own and
  // damaged, and the user is told in a box.
  EXPECT_FALSE(c.CarregaVisao("Quebrada"));
  ASSERT_EQ(spy_->Caixas().size(), 1u);
  EXPECT_EQ(spy_->Caixas()[0].texto.rfind("Erro: filtro danificado", 0), 0u);
  EXPECT_EQ(c.Criterios(), antes);
  // Overwritten only when the user says so.
  const auto valor = [&] {
    // Looks the row up by CHAVE alone, because saving over a default view makes it ordinary and so
    // changes its SESSAO. The conversion turns the stored bytes back into text.
    return direct_.QueryValue("select convert_from(VALOR, 'WIN1252') from TINI where CHAVE = 'TPEDIDO;Antiga'")
        .AsString();
  };
  // The answer must be set before the call, since SalvaVisao asks while it runs. A "no" returns
  // false and leaves the stored bytes untouched.
  spy_->Responde(2);  // "Não"
  EXPECT_FALSE(c.SalvaVisao("Antiga"));
  EXPECT_EQ(valor(), estrangeira);
  spy_->Responde(1);  // "Sim"
  EXPECT_TRUE(c.SalvaVisao("Antiga"));
  EXPECT_EQ(valor().rfind("VYNFILTRO/1\n", 0), 0u);
  // Cleared first, so that the comparison below can be met only by what the load brings back.
  c.LimpaCriterios();
  EXPECT_TRUE(c.CarregaVisao("Antiga"));
  EXPECT_EQ(c.Criterios(), antes);
}

TEST_F(FiltroNoBanco, ADictionaryCycleIsWalkedOnceWithALogLine) {
  TVYNcxFilterControl& c = Controle("TCICLO_A", 0);
  std::vector<std::string> nomes;
  for (const TInfoCampos& f : c.CamposVisiveis()) nomes.push_back(f.Nome);
  // TCICLO_A appears once although TCICLO_B leads back to it; following the link again would never
  // end and would join the same table twice.
  EXPECT_EQ(nomes, (std::vector<std::string>{"TCICLO_A__CODIGO", "TCICLO_A__NOME", "TCICLO_B__NOME"}));
  EXPECT_EQ(c.Relacionamento(), " left outer join TCICLO_B on TCICLO_B.CODIGO = TCICLO_A.CODIGO");
  int ciclos = 0;
  for (const std::string& l : linhas_->Linhas()) ciclos += l.find("ciclo") != std::string::npos;
  EXPECT_EQ(ciclos, 2);  // the walk and the joins
  c.SetCriterios(Um("TCICLO_B__NOME", O::foIgual, "UM"));
  c.SetCamposRetorno(TCampoRetorno::crTotalRegistroTabelaPrincipal);
  c.AplicaFiltro();
  // A condition on the joined table still works on a cyclic dictionary: the single join is enough
  // to find the one matching row.
  EXPECT_EQ(c.DataSet()->FieldByName("total").AsInteger(), 1);
}

TEST_F(FiltroNoBanco, TheEditorBuildsTheTreeWithCheckBoxAndListEditors) {
  TVYNcxFilterControl& c = Controle();
  int mudancas = 0;
  // Counts the notifications only; the end of the test asks for a minimum and not an exact number,
  // since one user action may notify more than once.
  c.aoMudarCriterios = [&] { ++mudancas; };
  QTreeWidget& arvore = c.Arvore();
  c.BotaoCondicao().click();
  QTreeWidgetItem* raiz = arvore.topLevelItem(0);
  ASSERT_EQ(raiz->childCount(), 1);
  // In a condition's row, column 0 holds the field combo, column 1 the operator combo, and
  // EditorValor gives the value's editor. In a group's row, column 0 holds the and/or combo.
  QTreeWidgetItem* cond = raiz->child(0);
  auto* campo = qobject_cast<QComboBox*>(arvore.itemWidget(cond, 0));
  ASSERT_NE(campo, nullptr);
  EXPECT_EQ(campo->currentText(), QStringLiteral("Pedidos:Cliente"));
  auto* texto = qobject_cast<QLineEdit*>(c.EditorValor(cond));
  ASSERT_NE(texto, nullptr);
  texto->setText(QStringLiteral("O'Brien"));
  // QLineEdit emits textEdited only for typing, not for setText, so the test emits it to stand for
  // the user's keystrokes.
  emit texto->textEdited(texto->text());
  EXPECT_EQ(c.Criterios().itens.at(0).valor, std::optional<std::string>("O'Brien"));

  // A number offers no parts-of-text operators; a contains turns into equals.
  qobject_cast<QComboBox*>(arvore.itemWidget(cond, 1))->setCurrentIndex(6);  // contém
  EXPECT_EQ(c.Criterios().itens.at(0).operador, O::foContem);
  campo->setCurrentIndex(campo->findData(QStringLiteral("TPEDIDO__CODIGO")));
  // The six left are the comparisons: equal, different, greater, less and the two with equality.
  // Index 6, contains, no longer exists for a number, so the condition falls back to equals.
  EXPECT_EQ(qobject_cast<QComboBox*>(arvore.itemWidget(cond, 1))->count(), 6);
  EXPECT_EQ(c.Criterios().itens.at(0).operador, O::foIgual);
  // The value is dropped with the change of field: "O'Brien" was typed for a text field and would
  // be refused for a number.
  EXPECT_EQ(c.Criterios().itens.at(0).valor, std::nullopt);

  // The check-box field: S checked, N unchecked.
  campo->setCurrentIndex(campo->findData(QStringLiteral("TPEDIDO__URGENTE")));
  // Choosing the field is enough to set "N", before any click: an unchecked box stands for that
  // value and not for NULL.
  EXPECT_EQ(c.Criterios().itens.at(0).valor, std::optional<std::string>("N"));
  // The editor is asked for again because its widget type follows the field; the line edit fetched
  // earlier belonged to the text field.
  auto* caixa = qobject_cast<QCheckBox*>(c.EditorValor(cond));
  ASSERT_NE(caixa, nullptr);
  EXPECT_EQ(caixa->text(), QStringLiteral("Sim"));
  caixa->setChecked(true);
  EXPECT_EQ(c.Criterios().itens.at(0).valor, std::optional<std::string>("S"));

  // A group under the main one, OR, with a list condition in it.
  arvore.setCurrentItem(raiz);
  c.BotaoGrupo().click();
  QTreeWidgetItem* grupo = arvore.topLevelItem(0)->child(1);
  // Index 1 turns the group into an OR, as the check of g.ou below confirms. The new condition
  // goes into this group because it is made the current item before the button is clicked.
  qobject_cast<QComboBox*>(arvore.itemWidget(grupo, 0))->setCurrentIndex(1);
  arvore.setCurrentItem(grupo);
  c.BotaoCondicao().click();
  QTreeWidgetItem* daLista = arvore.topLevelItem(0)->child(1)->child(0);
  qobject_cast<QComboBox*>(arvore.itemWidget(daLista, 0))->setCurrentIndex(4);  // Situação
  auto* lista = qobject_cast<QComboBox*>(c.EditorValor(daLista));
  ASSERT_NE(lista, nullptr);
  ASSERT_EQ(lista->count(), 3);  // none, Aberto, Fechado
  EXPECT_EQ(lista->itemText(1), QStringLiteral("Aberto"));
  // The combo shows descriptions but the criteria keep the stored code: index 2 is Fechado, and
  // the condition ends up with "F". Index 0 is the entry for no value.
  lista->setCurrentIndex(2);
  auto* operador = qobject_cast<QComboBox*>(arvore.itemWidget(daLista, 1));
  operador->setCurrentIndex(1);  // diferente de
  const TNoFiltro& g = c.Criterios().itens.at(1);
  EXPECT_TRUE(g.grupo && g.ou);
  EXPECT_EQ(g.itens.at(0), TNoFiltro::Condicao("TPEDIDO__SITUACAO", O::foDiferente, "F"));
  // By now the tree reads URGENTE = S and (SITUACAO <> F), and running it below shows that the
  // editor's tree is the one the filter uses.
  EXPECT_GT(mudancas, 5);
  EXPECT_EQ(Achados(c), std::vector<std::string>{"1/1"});  // urgent, and not closed

  // A loaded view rebuilds the editor; removing a row removes its condition.
  c.SalvaVisao("Editada");
  c.LimpaCriterios();
  EXPECT_EQ(arvore.topLevelItem(0)->childCount(), 0);
  ASSERT_TRUE(c.CarregaVisao("Editada"));
  // The two rows are the check-box condition and the OR group; the list condition is a child of
  // the group and not counted here.
  ASSERT_EQ(arvore.topLevelItem(0)->childCount(), 2);
  EXPECT_TRUE(qobject_cast<QCheckBox*>(c.EditorValor(arvore.topLevelItem(0)->child(0)))->isChecked());
  arvore.setCurrentItem(arvore.topLevelItem(0)->child(0));
  // Removes the current item only, so the group beside it stays and becomes the first entry.
  c.BotaoRemover().click();
  EXPECT_EQ(c.Criterios().itens.size(), 1u);
  EXPECT_TRUE(c.Criterios().itens[0].grupo);
}

TEST_F(FiltroNoBanco, TheResultViewShowsTheSearchableFieldsUnderTheirDescriptions) {
  data::TTB tb;
  tb.SetConnection(conexao_.get());
  tb.SetTableName("TPEDIDO");
  data::TDS fonte{&tb, false};
  TJUVcxGrid grid;
  grid._CarregarMenuVisoesLayout = false;
  TcxGridDBTableView* view = grid.AdicionaView(QStringLiteral("tvResultado"));
  view->SetDataSource(&fonte);
  // Declared after the dataset, the source and the grid, so it is destroyed before them, while
  // everything it is linked to still exists.
  TVYNcxFilterControl c;
  c.SetCodEmpresa(1);
  c.SetLinkComponent(view);
  c.SetDataSet(&tb);
  grid.Loaded();
  // The grid finishes its configuration some time after Loaded, so the test waits for it; columns
  // looked up earlier might not be set up yet.
  ASSERT_TRUE(test::Ate([&] { return !grid.ConfiguracaoPendente(); }));
  c.SetCriterios(Um("TPEDIDO__CODIGO", O::foMenorIgual, "2"));
  c.AplicaFiltro();
  // The mode is not changed here, so item columns are selected too and distinct cannot fold order
  // 1's two items into one row, unlike in Achados.
  ASSERT_EQ(view->Modelo().rowCount(), 3);  // order 1's two items, order 2's one
  const int cliente = view->Coluna("TPEDIDO__CLIENTE");
  // Fatal, because a negative index means the column is missing and the header and visibility
  // checks below would have nothing to look at.
  ASSERT_GE(cliente, 0);
  EXPECT_EQ(view->Modelo().headerData(cliente, Qt::Horizontal, Qt::DisplayRole).toString(),
            QStringLiteral("Pedidos:Cliente"));
  EXPECT_FALSE(view->isColumnHidden(cliente));
  EXPECT_TRUE(view->isColumnHidden(view->Coluna("COD_EMPRESA")));  // the key columns serve the pick only
  auto* delegado = dynamic_cast<TDelegateEditores*>(view->itemDelegate());
  ASSERT_NE(delegado, nullptr);
  // The delegate translates for display only: the rows keep S, N and F, while the user reads the
  // same words that the filter's editors show.
  EXPECT_EQ(delegado->Texto("TPEDIDO__URGENTE", Value("S"), FieldType::dtWideString), QStringLiteral("Sim"));
  EXPECT_EQ(delegado->Texto("TPEDIDO__URGENTE", Value("N"), FieldType::dtWideString), QStringLiteral("Não"));
  EXPECT_EQ(delegado->Texto("TPEDIDO__SITUACAO", Value("F"), FieldType::dtWideString), QStringLiteral("Fechado"));
}

}  // namespace
}  // namespace vyn::ui
