// The generic search's engine: its statements in both dialects, the value
// of :pesquisa, the input a definition asks for, and the searches run on
// PostgreSQL (sound-alikes, accents, hostile values as typed).
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "core/datetime.h"
#include "framework/data/dictionary/dicionario.h"
#include "framework/data/search/fonetica.h"
#include "framework/data/pesquisa_banco.h"
#include "framework/data/search/pesquisa_sentenca.h"
#include "framework/data/connection/sql_dialect.h"

namespace vyn::data {
namespace {

// Turns search requests into SQL and checks the result, first as text and then by running it.
// MontaSentencaPesquisa takes a request, a dictionary and a dialect, and returns the statement,
// its parameters and whether it calls the phonetic function. The text tests use the small
// dictionary of Dic() and need no database. The PostgreSQL tests use the dictionary loaded by the
// connection: Busca finds the field's maximum length, builds the value, builds the statement,
// makes funFonetica when the statement calls it, and only then queries.
TSatrib Campo(const char* nome, const char* tipo, int tamanho = 0) {
  TSatrib a;
  a.Campo = nome, a.Tipo = tipo, a.Tamanho = tamanho;
  return a;
}

TSTabela Tabela(const char* nome, std::vector<TSatrib> campos) {
  TSTabela t;
  t.NomeTabela = nome, t.Campos = std::move(campos);
  return t;
}

// TPRODUTO, TMUNICIPIOS and TEMPRESA as the fixture's dictionary has them,
// and a table whose first field is a string.
const Dicionario& Dic() {
  // Built at the first call and then shared. The field lists steer the statements: TMUNICIPIOS has
  // no COD_EMPRESA, so its searches expect no company condition, and TUNIDADES has one even though
  // its index names only SIGLA.
  static const Dicionario d({
      Tabela("TPRODUTO", {Campo("COD_EMPRESA", "ftInteger"), Campo("CODIGO", "ftInteger"), Campo("NOME", "ftString", 200),
                          Campo("REFERENCIA", "ftString", 10), Campo("INATIVO", "ftSmallint"),
                          Campo("DT_CADASTRO", "ftDateTime"), Campo("GUID", "ftGUID", 38)}),
      Tabela("TMUNICIPIOS", {Campo("CODIGO", "ftInteger"), Campo("NOME", "ftString", 100)}),
      Tabela("TEMPRESA", {Campo("CODIGO", "ftInteger"), Campo("NOME", "ftString", 60)}),
      Tabela("TUNIDADES", {Campo("SIGLA", "ftString", 6), Campo("COD_EMPRESA", "ftInteger")}),
  });
  return d;
}

// The search text already carries its "%", since MontaSentencaPesquisa binds it as given. A case
// that leaves ativos alone expects no INATIVO condition.
TPedidoSentencaPesquisa Pedido(const std::string& tabela, const std::string& indice) {
  TPedidoSentencaPesquisa p;
  p.tabela = tabela, p.indice = indice, p.camposSelect = "CODIGO, NOME", p.pesquisa = "x%";
  return p;
}

// The name is printed when a case fails. The postgres text still holds the $A and $P marks and
// must go through ComAcentos before it is compared.
struct CasoSentenca {
  const char* nome;
  TPedidoSentencaPesquisa pedido;
  const char* sqlServer;
  const char* postgres;
};

// The texts are compared character by character, so doubled spaces count. Each case starts from a
// new Pedido, which keeps the settings of one case out of the next.
std::vector<CasoSentenca> CasosSentenca() {
  std::vector<CasoSentenca> c;
  auto p = Pedido("TPRODUTO", "COD_EMPRESA;NOME");
  p.ativos = 0;
  c.push_back({"string field, active only", p,
               "select CODIGO, NOME from TPRODUTO Where cod_empresa = :cod_empresa and  ((INATIVO is NULL) or "
               "(INATIVO = 0))  and NOME like  :pesquisa  COLLATE Latin1_General_CI_AI  order by COD_EMPRESA,NOME",
               "select CODIGO, NOME from TPRODUTO Where cod_empresa = :cod_empresa and  ((INATIVO is NULL) or "
               "(INATIVO = 0))  and translate(lower(NOME), '$A', '$P') like translate(lower( :pesquisa ), '$A', "
               "'$P') escape '' order by COD_EMPRESA,NOME"});
  p = Pedido("TPRODUTO", "COD_EMPRESA;NOME");
  // filtro2 comes after the company condition and before the INATIVO one, and the builder adds the
  // "and" that joins it.
  p.fonetica = true, p.ativos = 1, p.filtro2 = "CODIGO > 0";
  c.push_back({"phonetic, caller's filter, inactive only", p,
               "select CODIGO, NOME from TPRODUTO Where cod_empresa = :cod_empresa and CODIGO > 0 and  INATIVO = 1  "
               "and dbo.funFonetica(NOME) like  dbo.funFonetica( :pesquisa  COLLATE Latin1_General_CI_AI  )  order "
               "by COD_EMPRESA,NOME",
               "select CODIGO, NOME from TPRODUTO Where cod_empresa = :cod_empresa and CODIGO > 0 and  INATIVO = 1  "
               "and funFonetica(NOME) like  funFonetica( :pesquisa  )  escape '' "
               "order by COD_EMPRESA,NOME"});
  p = Pedido("TPRODUTO", "COD_EMPRESA;CODIGO");
  // With 0 the search keeps records whose INATIVO is null or 0, with 1 those where it is 1, and
  // with 2 it adds no condition at all.
  p.ativos = 2;
  c.push_back({"number field, every record", p,
               "select CODIGO, NOME from TPRODUTO Where cod_empresa = :cod_empresa and CODIGO like  :pesquisa  order "
               "by COD_EMPRESA,CODIGO",
               "select CODIGO, NOME from TPRODUTO Where cod_empresa = :cod_empresa and cast(CODIGO as varchar) ilike "
               " :pesquisa  escape '' order by COD_EMPRESA,CODIGO"});
  p = Pedido("TPRODUTO", "COD_EMPRESA;CODIGO");
  // PostgreSQL does not turn an integer into varchar for a function argument or for like, so the
  // number is cast there. SQL Server converts it by itself and gets the bare field.
  p.fonetica = true;
  c.push_back({"phonetic number field", p,
               "select CODIGO, NOME from TPRODUTO Where cod_empresa = :cod_empresa and dbo.funFonetica(CODIGO) like  "
               "dbo.funFonetica( :pesquisa  )  order by COD_EMPRESA,CODIGO",
               "select CODIGO, NOME from TPRODUTO Where cod_empresa = :cod_empresa and funFonetica(cast(CODIGO as "
               "varchar)) like  funFonetica( :pesquisa  )  escape '' order by COD_EMPRESA,CODIGO"});
  p = Pedido("TPRODUTO", "COD_EMPRESA;DT_CADASTRO");
  // A date is compared with "=", so the PostgreSQL text needs no escape clause here. The phonetic
  // wish is dropped although the request sets it.
  p.entradaData = true, p.fonetica = true;
  c.push_back({"date box: equality, never phonetic", p,
               "select CODIGO, NOME from TPRODUTO Where cod_empresa = :cod_empresa and DT_CADASTRO =  :pesquisa  "
               "order by COD_EMPRESA,DT_CADASTRO",
               "select CODIGO, NOME from TPRODUTO Where cod_empresa = :cod_empresa and DT_CADASTRO =  :pesquisa  "
               "order by COD_EMPRESA,DT_CADASTRO"});
  p = Pedido("TPRODUTO", "COD_EMPRESA;DT_CADASTRO");
  // foneticaEmData brings the function back for a date. Both sides must be wrapped, or a phonetic
  // key would be compared with a plain date.
  p.entradaData = true, p.fonetica = true, p.foneticaEmData = true;
  c.push_back({"date box, phonetic on dates: both sides wrapped, equality", p,
               "select CODIGO, NOME from TPRODUTO Where cod_empresa = :cod_empresa and dbo.funFonetica(DT_CADASTRO) = "
               " dbo.funFonetica( :pesquisa  )  order by COD_EMPRESA,DT_CADASTRO",
               "select CODIGO, NOME from TPRODUTO Where cod_empresa = :cod_empresa and funFonetica(cast(DT_CADASTRO as "
               "varchar)) =  funFonetica( :pesquisa  )  order by COD_EMPRESA,DT_CADASTRO"});
  p = Pedido("TPRODUTO", "COD_EMPRESA;NOME");
  // These two are pasted in as they stand, so the first has to end with its own "and" and the
  // second has to begin with one.
  p.filtroAntes = "modelo = :nf_modelo and ", p.filtroDepois = " and (tipo = 1) ";
  c.push_back({"a window's conditions before and after", p,
               "select CODIGO, NOME from TPRODUTO Where modelo = :nf_modelo and cod_empresa = :cod_empresa and NOME "
               "like  :pesquisa  COLLATE Latin1_General_CI_AI  and (tipo = 1)  order by COD_EMPRESA,NOME",
               "select CODIGO, NOME from TPRODUTO Where modelo = :nf_modelo and cod_empresa = :cod_empresa and "
               "translate(lower(NOME), '$A', '$P') like translate(lower( :pesquisa ), '$A', '$P') escape '' and "
               "(tipo = 1)  order by COD_EMPRESA,NOME"});
  // SIGLA is the first field of its table. PostgreSQL then uses ilike, which ignores case but not
  // accents, in place of the translate pair used for NOME.
  p = Pedido("TUNIDADES", "SIGLA");
  c.push_back({"the first field gets no collation", p,
               "select CODIGO, NOME from TUNIDADES Where cod_empresa = :cod_empresa and SIGLA like  :pesquisa  order "
               "by SIGLA",
               "select CODIGO, NOME from TUNIDADES Where cod_empresa = :cod_empresa and SIGLA ilike  :pesquisa  "
               "escape '' order by SIGLA"});
  p = Pedido("TEMPRESA", "NOME");
  // Neither the active filter nor filtro2 reaches the text for this table, and the condition is on
  // CODIGO although the index is NOME. The index still sets the order.
  p.ativos = 0, p.filtro2 = "CODIGO > 0";
  c.push_back({"companies: by code alone", p,
               "select CODIGO, NOME from TEMPRESA Where CODIGO LIKE :pesquisa order by NOME",
               "select CODIGO, NOME from TEMPRESA Where cast(CODIGO as varchar) LIKE :pesquisa escape '' order by "
               "NOME"});
  p = Pedido("TMUNICIPIOS", "NOME");
  // The condition here is a plain LIKE with no folding on either side, so on PostgreSQL case and
  // accents count for this table.
  p.filtro2 = "UF = 'SP'";
  c.push_back({"a table without companies", p,
               "select CODIGO, NOME from TMUNICIPIOS Where UF = 'SP' and NOME LIKE :pesquisa order by NOME",
               "select CODIGO, NOME from TMUNICIPIOS Where UF = 'SP' and NOME LIKE :pesquisa escape '' order by NOME"});
  p = Pedido("TMUNICIPIOS", "NOME");
  p.fonetica = true;
  c.push_back({"a table without companies, phonetic on both sides", p,
               "select CODIGO, NOME from TMUNICIPIOS Where dbo.funFonetica(NOME) LIKE dbo.funFonetica(:pesquisa) "
               "order by NOME",
               "select CODIGO, NOME from TMUNICIPIOS Where funFonetica(NOME) LIKE funFonetica(:pesquisa) escape '' "
               "order by NOME"});
  // Without a dictionary entry the field's type is unknown, so PostgreSQL casts even NOME. The
  // company condition is left out although the index names COD_EMPRESA, which stays in the order
  // by.
  p = Pedido("TSEMDICIONARIO", "COD_EMPRESA;NOME");
  c.push_back({"a table outside the dictionary", p,
               "select CODIGO, NOME from TSEMDICIONARIO Where NOME LIKE :pesquisa order by COD_EMPRESA,NOME",
               "select CODIGO, NOME from TSEMDICIONARIO Where cast(NOME as varchar) LIKE :pesquisa escape '' order by "
               "COD_EMPRESA,NOME"});
  return c;
}

std::string ComAcentos(std::string texto) {
  // The PostgreSQL texts above write the translate lists as $A and $P.
  const std::string de = "áàâãäåéèêëíìîïóòôõöúùûüçñýÿÁÀÂÃÄÅÉÈÊËÍÌÎÏÓÒÔÕÖÚÙÛÜÇÑÝ";
  // translate pairs the two lists by position, so they must keep the same length and order: a
  // letter with no partner would be deleted from the text. The accented capitals are listed too,
  // so they fold even where lower() leaves them unchanged.
  const std::string para = "aaaaaaeeeeiiiiooooouuuucnyyaaaaaaeeeeiiiiooooouuuucny";
  // Each mark occurs twice in a folded comparison, hence the inner loop. It ends because neither
  // list contains a mark.
  for (const auto& [marca, lista] : {std::pair{std::string("$A"), de}, std::pair{std::string("$P"), para}})
    for (size_t i; (i = texto.find(marca)) != std::string::npos;) texto.replace(i, marca.size(), lista);
  return texto;
}

TEST(PesquisaSentenca, StatementsInBothDialects) {
  for (const CasoSentenca& c : CasosSentenca()) {
    const TSentencaPesquisa ms = MontaSentencaPesquisa(c.pedido, Dic(), DialectFor(DriverKind::kMSSQL));
    const TSentencaPesquisa pg = MontaSentencaPesquisa(c.pedido, Dic(), DialectFor(DriverKind::kPG));
    EXPECT_EQ(ms.sql, c.sqlServer) << c.nome;
    EXPECT_EQ(pg.sql, ComAcentos(c.postgres)) << c.nome;
    // Busca relies on this flag to know whether funFonetica must exist. It is the wish of the
    // request, except that a date box turns it off unless foneticaEmData is set.
    EXPECT_EQ(ms.fonetica, c.pedido.fonetica && (!c.pedido.entradaData || c.pedido.foneticaEmData)) << c.nome;
    // The typed text is bound, the company too where the statement asks for it.
    ASSERT_NE(ms.params.Find("pesquisa"), nullptr) << c.nome;
    // The ASSERT before this line stops the test when the parameter is missing, as Find would then
    // give a null pointer to follow.
    EXPECT_EQ(ms.params.Find("pesquisa")->value.AsString(), "x%") << c.nome;
    EXPECT_EQ(ms.params.Find("cod_empresa") != nullptr, ms.sql.find(":cod_empresa") != std::string::npos) << c.nome;
  }
}

TEST(PesquisaSentenca, DialectPieces) {
  const SqlDialect& ms = DialectFor(DriverKind::kMSSQL);
  const SqlDialect& pg = DialectFor(DriverKind::kPG);
  EXPECT_EQ(ms.Fonetica("X"), "dbo.funFonetica(X)");
  EXPECT_EQ(pg.Fonetica("X"), "funFonetica(X)");
  EXPECT_EQ(ms.CompareIgnoringAccents("A", " = ", ":B"), "A = :B COLLATE Latin1_General_CI_AI ");
  EXPECT_EQ(ms.AccentInsensitiveCollation(), " COLLATE Latin1_General_CI_AI ");
  // PostgreSQL has no collation to append because its folding is done by translate on both
  // operands.
  EXPECT_EQ(pg.AccentInsensitiveCollation(), "");
  EXPECT_EQ(pg.CompareIgnoringAccents("A", " = ", ":B"),
            ComAcentos("translate(lower(A), '$A', '$P') = translate(lower(:B), '$A', '$P')"));
  // With an escape character; without one PostgreSQL's like escapes nothing.
  EXPECT_EQ(ms.CompareIgnoringAccents("A", " LIKE ", ":B", '!'), "A LIKE :B COLLATE Latin1_General_CI_AI  ESCAPE '!'");
  EXPECT_EQ(pg.CompareIgnoringAccents("A", " NOT LIKE ", ":B", '!'),
            ComAcentos("translate(lower(A), '$A', '$P') NOT LIKE translate(lower(:B), '$A', '$P') ESCAPE '!'"));
  // The empty escape is added for like operators, also in lower case and after "not", but not for
  // "=". Without it PostgreSQL would treat a backslash in the typed text as an escape.
  EXPECT_EQ(pg.CompareIgnoringAccents("A", " not like ", ":B"),
            ComAcentos("translate(lower(A), '$A', '$P') not like translate(lower(:B), '$A', '$P') escape ''"));
  EXPECT_EQ(ms.AsText("X"), "X");
  EXPECT_EQ(pg.AsText("X"), "cast(X as varchar)");
  // SQL Server's like has no escape character unless one is named, so there is nothing to switch
  // off.
  EXPECT_EQ(ms.NoLikeEscape(), "");
}

// The option decides where "%" goes, and the maximum limits the whole value, signs included. With
// 10 allowed, opContendo gives eight letters both signs, nine letters only the front one, and ten
// letters none. "ãéí" has three characters but six bytes in UTF-8, so counting bytes against 4
// would wrongly leave out its sign. The option 7 matches no rule and leaves the text alone.
TEST(PesquisaSentenca, ValueOfTheSearch) {
  const struct {
    int opcao;
    const char* texto;
    int maximo;
    const char* valor;
  } casos[] = {
      {opIniciandoCom, "abcdefghij", 10, "abcdefghij"},  // full: no room for "%"
      {opIniciandoCom, "abcdefghi", 10, "abcdefghi%"},
      {opContendo, "abcdefghi", 10, "%abcdefghi"},  // room for one "%" only
      {opContendo, "abcdefgh", 10, "%abcdefgh%"},
      {opContendo, "abcdefghij", 10, "abcdefghij"},
      {opExato, "Luiz%", 10, "Luiz%"},
      {opIniciandoCom, "ãéí", 4, "ãéí%"},  // characters, not bytes
      {opIniciandoCom, "", 30, "%"},
      {7, "abc", 30, "abc"},
  };
  for (const auto& c : casos)
    EXPECT_EQ(ValorPesquisa(c.opcao, c.texto, c.maximo), c.valor) << c.opcao << " " << c.texto;
  // When a date is passed, the typed text is ignored and the value is the date with the month
  // first: 5 March gives 03/05.
  EXPECT_EQ(ValorPesquisa(opExato, "ignored", 30, EncodeDate(2024, 3, 5)), "03/05/2024");
}

// A leading COD_EMPRESA, in either case, is passed over for the field after it, and later fields
// do not matter. The two functions part where no such field exists: for COD_EMPRESA alone,
// CampoDaEntrada still returns it while CampoPesquisa returns nothing.
TEST(PesquisaSentenca, InputOfADefinition) {
  const struct {
    const char* indice;
    const char* entrada;
    const char* campo;
  } casos[] = {
      {"COD_EMPRESA;NOME", "NOME", "NOME"},
      {"NOME", "NOME", "NOME"},
      {"cod_empresa;DT_CADASTRO;NOME", "DT_CADASTRO", "DT_CADASTRO"},
      {"NOME;;X", "NOME", "NOME"},
      {";;DT_CADASTRO", "DT_CADASTRO", ""},
      {"COD_EMPRESA", "COD_EMPRESA", ""},
      {"", "", ""},
  };
  for (const auto& c : casos) {
    EXPECT_EQ(CampoDaEntrada(c.indice), c.entrada) << c.indice;
    EXPECT_EQ(CampoPesquisa(c.indice), c.campo) << c.indice;
  }
  // Strings and GUIDs take their size from the dictionary, found in any letter case. Other types,
  // unknown fields and unknown tables get 30.
  EXPECT_EQ(TamanhoMaximoPesquisa(Dic(), "TPRODUTO", "NOME"), 200);
  EXPECT_EQ(TamanhoMaximoPesquisa(Dic(), "tproduto", "referencia"), 10);
  EXPECT_EQ(TamanhoMaximoPesquisa(Dic(), "TPRODUTO", "GUID"), 38);
  EXPECT_EQ(TamanhoMaximoPesquisa(Dic(), "TPRODUTO", "CODIGO"), 30);
  EXPECT_EQ(TamanhoMaximoPesquisa(Dic(), "TPRODUTO", "NADA"), 30);
  EXPECT_EQ(TamanhoMaximoPesquisa(Dic(), "TNADA", "NOME"), 30);
}

TEST(PesquisaSentenca, PreferencesColumnsAndDefinitions) {
  EXPECT_EQ(SecaoPreferenciaPesquisa(kSecaoOpcaoPesquisa, 1, 12, false, "TPRODUTO"), "OPCAO_PESQ_PADRAO_1;12TPRODUTO");
  // A first number of 0 is written as 1, so both requests share one section.
  EXPECT_EQ(SecaoPreferenciaPesquisa(kSecaoOpcaoPesquisa, 0, 12, false, "TPRODUTO"), "OPCAO_PESQ_PADRAO_1;12TPRODUTO");
  // With the flag set, the first number and its semicolon are left out: the 3 appears nowhere.
  EXPECT_EQ(SecaoPreferenciaPesquisa(kSecaoNomePesquisa, 3, 12, true, "TPRODUTO"), "NOME_PESQ_PADRAO_12TPRODUTO");
  EXPECT_EQ(IndicePreferencia("2"), 2);
  // A saved text that is not a number gives 0 and does not throw.
  EXPECT_EQ(IndicePreferencia("dois"), 0);
  EXPECT_EQ(IndicePreferencia(""), 0);

  // The three sources are joined in order, split at commas or semicolons, trimmed and put in upper
  // case. Blanks are dropped and a repeated name keeps its first place, so " nome " and "codigo"
  // add nothing and only INATIVO is new from the last list.
  EXPECT_EQ(CamposPesquisa("COD_EMPRESA,CODIGO", "nome; ;REFERENCIA", {" nome ", "INATIVO", "codigo", ""}),
            (std::vector<std::string>{"COD_EMPRESA", "CODIGO", "NOME", "REFERENCIA", "INATIVO"}));
  EXPECT_EQ(CamposSelectPesquisa({"COD_EMPRESA", "CODIGO"}), "COD_EMPRESA, CODIGO");
  // The "u_" prefix alone decides this result, since the field list does not hold the company.
  // Other tables get "cod_empresa" only if they have that field.
  EXPECT_EQ(IndicePadraoPesquisa("u_tabela", {"X"}), "u_cod_empresa");
  EXPECT_EQ(IndicePadraoPesquisa("TPRODUTO", {"codigo", "cod_empresa"}), "cod_empresa");
  EXPECT_EQ(IndicePadraoPesquisa("TMUNICIPIOS", {"CODIGO"}), "");

  const std::vector<TDefinicaoPesquisa> defs = {{"TPRODUTO", 1, "TPRODUTO_P_NOME", "Nome", "NOME"},
                                                {"TPRODUTO", 2, "TPRODUTO_P_CODI", "Código", "CODIGO"}};
  EXPECT_EQ(LocalizaDefinicao(defs, "tproduto_p_codi"), 1);
  EXPECT_EQ(LocalizaDefinicao(defs, "TPRODUTO_P_GONE"), 0);  // a saved name no longer there
  // An empty list gives -1, so the result has to be tested before it is used as an index.
  EXPECT_EQ(LocalizaDefinicao({}, "X"), -1);
}

// ---- on PostgreSQL ----

class PesquisaSentencaBanco : public test::PesquisaBanco {
 protected:
  // The codes found by the definition's field for the typed text.
  std::vector<int64_t> Busca(const std::string& indice, const std::string& texto, int opcao, bool fonetica = false,
                             int ativos = 2, int empresa = 1, const std::string& tabela = "TPRODUTO") {
    TPedidoSentencaPesquisa p;
    p.tabela = tabela, p.indice = indice, p.camposSelect = "CODIGO, NOME", p.fonetica = fonetica, p.ativos = ativos;
    p.codEmpresa = empresa;
    // The length comes from the field being searched, because it decides whether a "%" still fits
    // beside the text.
    p.pesquisa = ValorPesquisa(opcao, texto, TamanhoMaximoPesquisa(*XTabelasSistema(), tabela, CampoPesquisa(indice)));
    const TSentencaPesquisa s = MontaSentencaPesquisa(p, *XTabelasSistema(), conn_->Dialect());
    // The function has to exist before the query runs, or PostgreSQL would reject the statement.
    if (s.fonetica) conn_->CriaFuncaoBuscaFonetica();
    const MemTable t = conn_->Link().Query(s.sql, s.params);
    std::vector<int64_t> codigos;
    for (size_t r = 0; r < t.RowCount(); ++r) codigos.push_back(t.Get(r, "CODIGO").AsInteger());
    // The statement orders by the index fields, not by code, so the codes are sorted to compare
    // with ascending lists.
    std::sort(codigos.begin(), codigos.end());
    return codigos;
  }
  using V = std::vector<int64_t>;
};

TEST_F(PesquisaSentencaBanco, SoundAlikesAndAccents) {
  EXPECT_EQ(Busca("COD_EMPRESA;NOME", "Luis", opIniciandoCom, true), V{1});
  // The same text without the phonetic option finds nothing, which shows that the match above
  // comes from sound and not from spelling.
  EXPECT_EQ(Busca("COD_EMPRESA;NOME", "Luis", opIniciandoCom, false), V{});
  EXPECT_EQ(Busca("COD_EMPRESA;NOME", "LUIS", opIniciandoCom, true, 2, 2), V{1});  // company 2's own
  EXPECT_EQ(Busca("COD_EMPRESA;NOME", "parab", opIniciandoCom), V{2});
  EXPECT_EQ(Busca("COD_EMPRESA;NOME", "PARÁBOLA DE ACO", opExato), V{2});
  EXPECT_EQ(Busca("COD_EMPRESA;NOME", "aço", opContendo), V{2});
  EXPECT_EQ(Busca("COD_EMPRESA;NOME", "PARABOLA de aço", opExato, true), V{2});  // funFonetica folds ç itself
  EXPECT_EQ(Busca("NOME", "sao", opIniciandoCom, false, -1, 1, "TMUNICIPIOS"), V{});  // case and accents count here
  EXPECT_EQ(Busca("NOME", "São", opIniciandoCom, false, -1, 1, "TMUNICIPIOS"), V{1});
  // The phonetic function makes case and accents stop counting for this table too.
  EXPECT_EQ(Busca("NOME", "Sao paulo", opIniciandoCom, true, -1, 1, "TMUNICIPIOS"), V{1});
}

TEST_F(PesquisaSentencaBanco, HostileValuesFoundAsTyped) {
  const struct {
    const char* indice;
    const char* texto;
    V codigos;
  } casos[] = {
      {"COD_EMPRESA;NOME", "Chapa 50%", V{3, 8}},  // "%" is the user's own wildcard
      {"COD_EMPRESA;NOME", "Eixo__A", V{4}},
      {"COD_EMPRESA;NOME", "NULL", V{5}},
      {"COD_EMPRESA;NOME", "Tubo 3)", V{6}},
      {"COD_EMPRESA;REFERENCIA", "O'B", V{6}},
      {"COD_EMPRESA;NOME", "x' or '1'='1", V{}},
      {"COD_EMPRESA;NOME", "a\\b", V{}},
  };
  // The texts are bound as parameters, so a quote is an ordinary character and cannot end the SQL
  // string. The backslash in the last case is ordinary as well, thanks to the empty escape.
  for (const auto& c : casos) EXPECT_EQ(Busca(c.indice, c.texto, opExato), c.codigos) << c.texto;
  EXPECT_EQ(Busca("COD_EMPRESA;NOME", "x' or '1'='1", opExato, true), V{});
  // The row count shows that none of the texts above added or removed a product.
  EXPECT_EQ(Conta("select count(*) from TPRODUTO"), 10);
}

TEST_F(PesquisaSentencaBanco, CodesDatesActiveAndCompanies) {
  // The number is compared as text, so "1%" finds 1 and 10.
  EXPECT_EQ(Busca("COD_EMPRESA;CODIGO", "1", opIniciandoCom), (V{1, 10}));
  EXPECT_EQ(Busca("COD_EMPRESA;CODIGO", "1", opExato, true), V{1});
  EXPECT_EQ(Busca("COD_EMPRESA;NOME", "Para", opIniciandoCom, false, 0), V{2});  // the inactive one left out
  EXPECT_EQ(Busca("COD_EMPRESA;NOME", "Para", opIniciandoCom, false, 1), V{7});
  EXPECT_EQ(Busca("COD_EMPRESA;NOME", "Para", opIniciandoCom, false, 2), (V{2, 7}));
  // The index is NOME, yet companies are matched by code, and the typed "%" works as a wildcard
  // even with opExato.
  EXPECT_EQ(Busca("NOME", "1%", opExato, false, -1, 1, "TEMPRESA"), (V{1, 10}));

  // The request is built by hand because Busca has no argument for a date box.
  TPedidoSentencaPesquisa p;
  p.tabela = "TPRODUTO", p.indice = "COD_EMPRESA;DT_CADASTRO", p.camposSelect = "CODIGO", p.entradaData = true;
  p.pesquisa = ValorPesquisa(opExato, "", 30, EncodeDate(2024, 3, 5));
  const TSentencaPesquisa s = MontaSentencaPesquisa(p, *XTabelasSistema(), conn_->Dialect());
  EXPECT_EQ(conn_->Link().Query(s.sql, s.params).RowCount(), 2u);
}

// funFonetica is looked for (and made) once per connect, not per search.
TEST_F(PesquisaSentencaBanco, SoundAlikeFunctionOncePerConnection) {
  // PostgreSQL stores unquoted names in lower case, so the catalogue has to be asked for
  // "funfonetica".
  const auto existe = [&] { return Conta("select count(*) from pg_proc where proname = 'funfonetica'"); };
  EXPECT_EQ(existe(), 0);
  conn_->GaranteFuncaoBuscaFonetica();
  EXPECT_EQ(existe(), 1);
  // Dropped through the other connection, so conn_ does not learn of it and still takes the
  // function as present.
  direct_.Execute("drop function funFonetica(varchar)");
  conn_->GaranteFuncaoBuscaFonetica();
  EXPECT_EQ(existe(), 0) << "asked again on the same connection";
  // Closing and opening again makes the connection forget what it had found, so the next call
  // looks and creates the function anew.
  conn_->Close();
  conn_->Open();
  conn_->GaranteFuncaoBuscaFonetica();
  EXPECT_EQ(existe(), 1) << "a new connect may reach another database";
}

}  // namespace
}  // namespace vyn::data
