// Records kept alike in every company, on the private PostgreSQL: the flag
// guard, copies edited or inserted per company, excluded and missing
// fields, tables and databases taking turns in the kept copy, deletions,
// names that are not plain refused, and the company pick list.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "framework/data/framework_fixture.h"
#include "framework/data/tb/tb.h"
#include "framework/util/db/sincronismo.h"
#include "framework/util/globais.h"

namespace vyn::util {
namespace {

// The fixture has two sides. Tests seed and check rows through `direct_`, while the functions
// under test run on the wrapper `conn_` or on one opened by the test itself, so a check reads what
// the database really holds and not what a dataset has in memory.
class SincronismoTest : public test::FrameworkDatabase {
 protected:
  void SetUp() override {
    FrameworkDatabase::SetUp();
    test::LoadFixture(direct_, "framework_sincronismo.sql");
    // Four companies with a gap at code 4, so a walk from 1 to the highest code would not pass for
    // the real list. Companies 2, 3 and 5 have SINC_PRODUTO at 0 or null and still receive copies
    // below: company 1's flag is the one that counts.
    direct_.Execute("insert into TEMPRESA (CODIGO, NOME, SINC_PRODUTO, SINC_OUTRO) values (1, 'MATRIZ', 1, 0),"
                    " (2, 'FILIAL A', 0, 0), (3, 'FILIAL B', null, null), (5, 'FILIAL C', 0, 0)");
    conn_ = Nova("DM");
    conn_->Open();
    ASSERT_TRUE(conn_->Connected());
    // The list of excluded fields is global, so the value found here is put back in TearDown. The
    // `emplace()` leaves a list that exists but is empty: no field is excluded, and a test can
    // `push_back` into it directly.
    excluidos_ = Globais().XCamposNaoSincronizar;
    Globais().XCamposNaoSincronizar.emplace();
  }
  void TearDown() override {
    Globais().XCamposNaoSincronizar = excluidos_;
    // The wrappers in `fontes_` hold a plain pointer to the connection, so they go first, then the
    // connection, and the base class ends last.
    fontes_.clear();
    conn_.reset();
    FrameworkDatabase::TearDown();
  }
  // A wrapper open on the rows of `filtro`, on `conexao` (the test's by default).
  data::TTB& Abre(const std::string& tabela, const std::string& filtro, data::TJUVConnection* conexao = nullptr) {
    auto tb = std::make_unique<data::TTB>("tb" + tabela);
    tb->SetConnection(conexao ? conexao : conn_.get());
    tb->SetTableName(tabela);
    tb->Loaded();
    tb->_TabelaVaziaPrimeiraExecucao = false;
    // The filter has to be in place before `Open`, since the functions under test take their
    // values from the rows this wrapper is open on.
    tb->SetSqlFilter(filtro);
    tb->SetSqlFiltered(true);
    tb->Open();
    // The vector owns the wrappers through pointers, so a later call may grow it without moving
    // them. References returned earlier stay good, which lets a test hold two sources at once,
    // until `fontes_` is cleared.
    fontes_.push_back(std::move(tb));
    return *fontes_.back();
  }
  // "empresa:descricao:preco:obs" per row of the code, by company.
  std::string Produto(int codigo, const std::string& tabela = "TSINC_PRODUTO", data::Connection* banco = nullptr) {
    // PRECO may be named only for TSINC_PRODUTO; for another table, such as TSINC_RESUMO, a
    // constant '-' keeps the text in the same four places.
    const std::string preco = tabela == "TSINC_PRODUTO" ? "coalesce(cast(PRECO as varchar), '-')" : "'-'";
    return (banco ? *banco : direct_)
        .QueryValue("select coalesce(string_agg(COD_EMPRESA || ':' || coalesce(DESCRICAO, '-') || ':' || " + preco +
                        " || ':' || coalesce(OBS, '-'), ' ' order by COD_EMPRESA), '') from " + tabela +
                        " where CODIGO = :C",
                    {{"C", codigo}})
        .AsString();
  }
  std::unique_ptr<data::TJUVConnection> conn_;
  // Declared after `conn_`, so it is also destroyed before it.
  std::vector<std::unique_ptr<data::TTB>> fontes_;
  std::optional<std::vector<std::string>> excluidos_;
};

TEST_F(SincronismoTest, TheFlagOfCompanyOneTurnsItOn) {
  EXPECT_TRUE(ConfiguradoSincronizacao(*conn_, "SINC_PRODUTO"));
  // The column exists and holds 0 in company 1; the next check shows that null reads the same way,
  // as off.
  EXPECT_FALSE(ConfiguradoSincronizacao(*conn_, "SINC_OUTRO"));
  direct_.Execute("update TEMPRESA set SINC_OUTRO = null where CODIGO = 1");
  EXPECT_FALSE(ConfiguradoSincronizacao(*conn_, "SINC_OUTRO"));
  // A column that does not exist is an error and not a flag that is off, so a misspelt name cannot
  // silently stop the copying.
  EXPECT_THROW(ConfiguradoSincronizacao(*conn_, "SEM_COLUNA"), std::exception);
  // `ValidaSincronizacao` takes the open row as well as the flag: with the same column, the row of
  // company 1 passes and the row of company 2 does not.
  EXPECT_TRUE(ValidaSincronizacao(Abre("TEMPRESA", "CODIGO = 1"), "SINC_PRODUTO"));
  EXPECT_FALSE(ValidaSincronizacao(Abre("TEMPRESA", "CODIGO = 2"), "SINC_PRODUTO")) << "another company's screen";
  direct_.Execute("delete from TEMPRESA where CODIGO = 1");
  EXPECT_FALSE(ConfiguradoSincronizacao(*conn_, "SINC_PRODUTO")) << "no master row";
}

TEST_F(SincronismoTest, EveryOtherCompanyGetsTheRecordEditedOrInserted) {
  // Values are company, code, description, price and OBS. Company 2 already has code 10 and must
  // be edited, companies 3 and 5 lack it and must get a new row, and the quote in the description
  // has to survive the copy. Code 11 is there to show that the key includes the code.
  direct_.Execute("insert into TSINC_PRODUTO values (1, 10, 'PARAFUSO O''RING', 2.5, 'NOVA'),"
                  " (2, 10, 'VELHO', 1, 'FICA?'), (2, 11, 'OUTRO', 7, null), (1, 11, 'OUTRO MATRIZ', 8, null)");
  SincronizaCadastro("TSINC_PRODUTO", 0, "SINC_PRODUTO", Abre("TSINC_PRODUTO", "COD_EMPRESA = 1 and CODIGO = 10"), "");
  // With no field excluded, even the OBS company 2 had ('FICA?') is replaced by 'NOVA'.
  EXPECT_EQ(Produto(10), "1:PARAFUSO O'RING:2.5:NOVA 2:PARAFUSO O'RING:2.5:NOVA 3:PARAFUSO O'RING:2.5:NOVA "
                         "5:PARAFUSO O'RING:2.5:NOVA");
  EXPECT_EQ(Produto(11), "1:OUTRO MATRIZ:8:- 2:OUTRO:7:-") << "another code is left alone";

  // listed fields keep each company's value; a new copy leaves them empty
  Globais().XCamposNaoSincronizar->push_back("OBS");
  direct_.Execute("update TSINC_PRODUTO set DESCRICAO = 'ARRUELA', OBS = 'SO MATRIZ' where COD_EMPRESA = 1");
  // Removing company 5's copy makes the next call do both kinds of work: it edits companies 2 and
  // 3 and inserts into 5.
  direct_.Execute("delete from TSINC_PRODUTO where COD_EMPRESA = 5");
  SincronizaCadastro("TSINC_PRODUTO", 0, "SINC_PRODUTO", Abre("TSINC_PRODUTO", "COD_EMPRESA = 1 and CODIGO = 10"), "");
  // DESCRICAO changes everywhere, while OBS is left out: 2 and 3 keep 'NOVA' from the first call,
  // and 5, which is new, has null, shown as '-'.
  EXPECT_EQ(Produto(10), "1:ARRUELA:2.5:SO MATRIZ 2:ARRUELA:2.5:NOVA 3:ARRUELA:2.5:NOVA 5:ARRUELA:2.5:-");
}

TEST_F(SincronismoTest, NothingIsWrittenWithoutTheFlagACompanyOrAnotherCompany) {
  direct_.Execute("insert into TSINC_PRODUTO values (0, 10, 'SEM EMPRESA', 1, null), (1, 10, 'MATRIZ', 1, null)");
  // The source row belongs to company 0, so it has no company to copy from and the call returns
  // without writing, though the flag is on.
  SincronizaCadastro("TSINC_PRODUTO", 0, "SINC_PRODUTO", Abre("TSINC_PRODUTO", "COD_EMPRESA = 0"), "");
  SincronizaCadastro("TSINC_PRODUTO", 0, "SINC_OUTRO", Abre("TSINC_PRODUTO", "COD_EMPRESA = 1"), "");
  EXPECT_EQ(Produto(10), "0:SEM EMPRESA:1:- 1:MATRIZ:1:-");
  // Company 1 is now alone, with its flag still on. There is no target left, and that is no error.
  direct_.Execute("delete from TEMPRESA where CODIGO > 1");
  SincronizaCadastro("TSINC_PRODUTO", 0, "SINC_PRODUTO", Abre("TSINC_PRODUTO", "COD_EMPRESA = 1"), "");
  EXPECT_EQ(Produto(10), "0:SEM EMPRESA:1:- 1:MATRIZ:1:-");
}

// The rows of TSINC_PARAM are company, value and type, with the company as the whole key, so the
// extra condition decides which row of a target counts as its copy.
TEST_F(SincronismoTest, ACompanyOnlyKeyFindsTheFirstRowOfTheExtraCondition) {
  direct_.Execute("insert into TSINC_PARAM values (1, 'MATRIZ', 'A'), (2, 'ANTES', 'A'), (3, 'OUTRO TIPO', 'B')");
  // The extra condition carries its own leading "and" here, unlike the one given to
  // `SincronizaExcluir` further down, which is a bare condition.
  SincronizaCadastro("TSINC_PARAM", 0, "SINC_PRODUTO", Abre("TSINC_PARAM", "COD_EMPRESA = 1"), " and TIPO = 'A'");
  // Company 2 has a row of type A and is edited, and 5 has none and gets one. Company 3's row is
  // of type B, so it is not found and an insert is tried; the key refuses it, its old row stays,
  // and company 5 still has its copy.
  EXPECT_EQ(direct_.QueryValue("select string_agg(COD_EMPRESA || ':' || VALOR || ':' || TIPO, ' ' order by"
                               " COD_EMPRESA) from TSINC_PARAM")
                .AsString(),
            "1:MATRIZ:A 2:MATRIZ:A 3:OUTRO TIPO:B 5:MATRIZ:A")
      << "company 3 has no row of the condition: the copy inserted there collides with its key";
  // The collision shows up as one error box and not as an exception: the call above returned
  // normally.
  const auto caixas = spy_->Caixas();
  ASSERT_EQ(caixas.size(), 1u);
  EXPECT_EQ(caixas[0].tipo, TipoCaixa::Erro);
}

TEST_F(SincronismoTest, AFieldTheTargetLacksIsSkippedAndTablesTakeTurns) {
  direct_.Execute("insert into TSINC_PRODUTO values (1, 10, 'PRODUTO', 2.5, 'P'), (1, 20, 'SEGUNDO', 3, null)");
  // TSINC_RESUMO has company, code, description and OBS but no price. Company 1's row differs from
  // the source on purpose: it must come out unchanged, since the source's own company is not a
  // target even when the target is another table.
  direct_.Execute("insert into TSINC_RESUMO values (1, 10, 'RESUMO', 'R'), (3, 10, 'VELHO', 'V')");
  // The first round inserts most copies and the second finds them and edits them. The target
  // changes from TSINC_RESUMO to TSINC_PRODUTO and back, so fields or key values kept from the
  // call before would show up as wrong rows.
  for (int vez = 0; vez < 2; ++vez) {
    SCOPED_TRACE(vez);
    SincronizaCadastro("TSINC_RESUMO", 0, "SINC_PRODUTO", Abre("TSINC_PRODUTO", "CODIGO = 10"), "");
    SincronizaCadastro("TSINC_PRODUTO", 0, "SINC_PRODUTO", Abre("TSINC_PRODUTO", "CODIGO = 20"), "");
    SincronizaCadastro("TSINC_PRODUTO", 0, "SINC_PRODUTO", Abre("TSINC_PRODUTO", "CODIGO = 10"), "");
  }
  EXPECT_EQ(Produto(10, "TSINC_RESUMO"), "1:RESUMO:-:R 2:PRODUTO:-:P 3:PRODUTO:-:P 5:PRODUTO:-:P")
      << "the price has no column there";
  EXPECT_EQ(Produto(10), "1:PRODUTO:2.5:P 2:PRODUTO:2.5:P 3:PRODUTO:2.5:P 5:PRODUTO:2.5:P");
  EXPECT_EQ(Produto(20), "1:SEGUNDO:3:- 2:SEGUNDO:3:- 3:SEGUNDO:3:- 5:SEGUNDO:3:-");
}

TEST_F(SincronismoTest, AFailedCopyLeavesTheNextCallWorking) {
  // Code 10 has a null OBS, which TSINC_RESUMO requires, so its copy must fail; code 20 has all it
  // needs and follows on the same table.
  direct_.Execute("insert into TSINC_PRODUTO values (1, 10, 'SEM OBS', 1, null), (1, 20, 'COM OBS', 2, 'O')");
  direct_.Execute("insert into TSINC_RESUMO values (1, 10, 'R', 'R')");
  EXPECT_THROW(SincronizaCadastro("TSINC_RESUMO", 0, "SINC_PRODUTO", Abre("TSINC_PRODUTO", "CODIGO = 10"), ""),
               std::exception)
      << "the required OBS stays empty";
  // Company 1's row is still alone: the failed call left no partial copy in another company.
  EXPECT_EQ(Produto(10, "TSINC_RESUMO"), "1:R:-:R");
  SincronizaCadastro("TSINC_RESUMO", 0, "SINC_PRODUTO", Abre("TSINC_PRODUTO", "CODIGO = 20"), "");
  // There is no row for company 1, because TSINC_RESUMO had none for code 20 and the source's
  // company is skipped.
  EXPECT_EQ(Produto(20, "TSINC_RESUMO"), "2:COM OBS:-:O 3:COM OBS:-:O 5:COM OBS:-:O");

  // a table the dictionary does not know has no key to find its copies by
  direct_.Execute("create table TSINC_SOLTA (COD_EMPRESA integer, CODIGO integer)");
  // Company 2's code 99 is the bait: if its copy were looked up by company alone, this row would
  // be overwritten with code 1.
  direct_.Execute("insert into TSINC_SOLTA values (1, 1), (2, 99)");
  try {
    SincronizaCadastro("TSINC_SOLTA", 0, "SINC_PRODUTO", Abre("TSINC_SOLTA", "COD_EMPRESA = 1"), "");
    ADD_FAILURE() << "copied without a key";
  } catch (const DataSetError& e) {
    // The message names the table, so the missing dictionary entry can be found from the error
    // text.
    EXPECT_STREQ(e.what(), "TSINC_SOLTA não tem índice primário no dicionário");
  }
  EXPECT_EQ(Conta("select count(*) from TSINC_SOLTA where CODIGO = 99"), 1);
}

TEST_F(SincronismoTest, TheKeptCopyFollowsTheConnectionOfEachCall) {
  const std::string outro = test::FreshDatabase(test::SharedCluster(), "fw");
  data::Connection direto = data::Connection::Direct(test::PgParams(test::SharedCluster(), outro));
  test::LoadFixture(direto, "framework_dicionario.sql");
  test::LoadFixture(direto, "framework_sincronismo.sql");
  // This database has companies 1 and 7, a different list from the first one, so a company list
  // kept from the other connection would leave 7 without its copy or write to 2, 3 and 5.
  direto.Execute("insert into TEMPRESA (CODIGO, NOME, SINC_PRODUTO) values (1, 'M', 1), (7, 'S', 0)");
  // The alias has to be in the settings before `segunda` opens, as that is how it finds the second
  // database.
  EscreveAlias(ini_, "PG2", outro);
  auto segunda = std::make_unique<data::TJUVConnection>("DM2");
  segunda->SetAlias("PG2");
  segunda->Open();
  ASSERT_TRUE(segunda->Connected());
  direct_.Execute("insert into TSINC_PRODUTO values (1, 10, 'BANCO UM', 1, null)");
  direto.Execute("insert into TSINC_PRODUTO values (1, 10, 'BANCO DOIS', 2, null)");
  // Two rounds switch from the first database to the second, back, and to the second again. Table
  // name and fields are the same on both sides, so the connection is the one thing that tells the
  // calls apart.
  for (int vez = 0; vez < 2; ++vez) {
    SincronizaCadastro("TSINC_PRODUTO", 0, "SINC_PRODUTO", Abre("TSINC_PRODUTO", "COD_EMPRESA = 1"), "");
    SincronizaCadastro("TSINC_PRODUTO", 0, "SINC_PRODUTO",
                       Abre("TSINC_PRODUTO", "COD_EMPRESA = 1", segunda.get()), "");
  }
  EXPECT_EQ(Produto(10), "1:BANCO UM:1:- 2:BANCO UM:1:- 3:BANCO UM:1:- 5:BANCO UM:1:-");
  EXPECT_EQ(Produto(10, "TSINC_PRODUTO", &direto), "1:BANCO DOIS:2:- 7:BANCO DOIS:2:-");
  // The wrappers made on `segunda` must go before it does, so they are cleared here and not left
  // to TearDown, which runs after this local connection is gone.
  fontes_.clear();
  segunda.reset();
  direto.Close();
}

TEST_F(SincronismoTest, CallsFromTwoThreadsTakeTurns) {
  direct_.Execute("insert into TSINC_PRODUTO select 1, g, 'P' || g, g, null from generate_series(1, 20) g");
  // OBS is filled with 'O' because TSINC_RESUMO requires it; a null would make the copies fail for
  // a reason that has nothing to do with threads.
  direct_.Execute("insert into TSINC_RESUMO select 1, g, 'R' || g, 'O' from generate_series(1, 20) g");
  auto segunda = Nova("DM2");
  segunda->Open();
  ASSERT_TRUE(segunda->Connected());
  // Both threads may count a failure, hence the atomic. The thread body captures it by reference,
  // so both joins have to come before the test returns.
  std::atomic<int> falhas{0};
  const auto corre = [&](data::TJUVConnection* conexao, const std::string& tabela) {
    // The `try` is the body of the loop: a failed code is counted and the next one still runs. An
    // exception that left the thread function would end the whole test program.
    for (int codigo = 1; codigo <= 20; ++codigo) try {
      // The source is a local and does not come from `Abre`, because that adds to `fontes_`, a
      // vector two threads must not change at once.
      data::TTB fonte("fonte");
      fonte.SetConnection(conexao);
      fonte.SetTableName(tabela);
      fonte.Loaded();
      fonte._TabelaVaziaPrimeiraExecucao = false;
      fonte.SetSqlFilter("COD_EMPRESA = 1 and CODIGO = " + std::to_string(codigo));
      fonte.SetSqlFiltered(true);
      fonte.Open();
      SincronizaCadastro(tabela, 0, "SINC_PRODUTO", fonte, "");
    } catch (const std::exception&) {
      ++falhas;
    }
  };
  // Each thread has a connection and a table of its own, so what they share is inside
  // `SincronizaCadastro`.
  std::thread a(corre, conn_.get(), "TSINC_PRODUTO");
  std::thread b(corre, segunda.get(), "TSINC_RESUMO");
  a.join();
  b.join();
  EXPECT_EQ(falhas, 0);
  // 20 codes in 4 companies make 80 rows; fewer would mean a lost copy.
  EXPECT_EQ(Conta("select count(*) from TSINC_PRODUTO"), 80);
  EXPECT_EQ(Conta("select count(*) from TSINC_RESUMO"), 80);
  // Each row is joined to company 1's row of the same code, its own rows included. A copy holding
  // values from another code or from the other thread's table (say 'R5' where 'P5' belongs) finds
  // no partner and brings the count below 80.
  EXPECT_EQ(Conta("select count(*) from TSINC_PRODUTO p join TSINC_PRODUTO m on m.COD_EMPRESA = 1 and"
                  " m.CODIGO = p.CODIGO and m.DESCRICAO = p.DESCRICAO and m.PRECO = p.PRECO"),
            80);
  EXPECT_EQ(Conta("select count(*) from TSINC_RESUMO p join TSINC_RESUMO m on m.COD_EMPRESA = 1 and"
                  " m.CODIGO = p.CODIGO and m.DESCRICAO = p.DESCRICAO"),
            80);
}

// A name that is not plain goes in quoted, so it names no more than one
// table or column (none here: each call fails and changes nothing); one
// that no quoting makes a name is refused before any statement.
TEST_F(SincronismoTest, NamesThatAreNotPlainAreQuotedAndThoseNoQuotingMakesRefused) {
  direct_.Execute("insert into TSINC_PRODUTO values (1, 10, 'P', 1, null), (2, 10, 'Q', 1, null)");
  data::TTB& fonte = Abre("TSINC_PRODUTO", "COD_EMPRESA = 1");
  data::TTB& empresa = Abre("TEMPRESA", "CODIGO = 1");
  // Pasted into a statement as they are, these names would end it, widen its condition or comment
  // out its rest. Quoted, each is one name that does not exist. The last one brings its own
  // quotes, which become part of the name.
  const std::vector<std::function<void()>> quotadas = {
      [&] { ConfiguradoSincronizacao(*conn_, "1 as x from tsinc_produto; delete from tsinc_produto; select 1"); },
      [&] { SincronizaCadastro("TSINC_PRODUTO where 1=1", 0, "SINC_PRODUTO", fonte, ""); },
      [&] { SincronizaCadastro("TSINC_PRODUTO", 0, "SINC_PRODUTO from tempresa --", fonte, ""); },
      [&] { SincronizaExcluir(empresa, "TSINC_PRODUTO", "CODIGO = CODIGO or 1", Value(int64_t{10}), "SINC_PRODUTO", ""); },
      [&] { SincronizaExcluir(empresa, "TSINC_PRODUTO;", "CODIGO", Value(int64_t{10}), "SINC_PRODUTO", ""); },
      [&] { SincronizaExcluirComCodigoString(empresa, "sistema.TSINC_PRODUTO x", "", "10", "SINC_PRODUTO"); },
      [&] { SincronizaCadastroComCodigoString("TSINC_CODIGO", "A", "\"SINC_PRODUTO\"", fonte, "", "", ""); },
  };
  for (size_t i = 0; i < quotadas.size(); ++i) {
    SCOPED_TRACE(i);
    // The exception type is left open on purpose: the failure may come from the database or from a
    // dataset. The rows are checked after each call, so a change is pinned to its index.
    EXPECT_THROW(quotadas[i](), std::exception);
    EXPECT_EQ(Produto(10), "1:P:1:- 2:Q:1:-");
  }
  // Here the name itself is impossible: empty, with a line break or a tab, or with an empty part
  // between two dots.
  const std::vector<std::function<void()>> recusadas = {
      [&] { ConfiguradoSincronizacao(*conn_, ""); },
      [&] { SincronizaCadastro("TSINC_PRODUTO\n", 0, "SINC_PRODUTO", fonte, ""); },
      [&] { SincronizaExcluir(empresa, "TSINC_PRODUTO", "CODIGO\t", Value(int64_t{10}), "SINC_PRODUTO", ""); },
      [&] { SincronizaExcluirComCodigoString(empresa, "sistema..TSINC_PRODUTO", "", "10", "SINC_PRODUTO"); },
  };
  for (size_t i = 0; i < recusadas.size(); ++i) {
    SCOPED_TRACE(i);
    try {
      recusadas[i]();
      ADD_FAILURE() << "accepted";
    } catch (const std::invalid_argument& e) {
      // `rfind` from position 0 compares the start of the text, so the rest of the message is free
      // to quote the name.
      EXPECT_EQ(std::string(e.what()).rfind("Nome inválido: ", 0), 0u) << e.what();
    }
  }
  EXPECT_EQ(Produto(10), "1:P:1:- 2:Q:1:-");
}

// A reserved word (PostgreSQL keeps it in lower case, as an unquoted name
// would be) and a table named with its schema reach their columns.
TEST_F(SincronismoTest, ReservedWordsAndDottedNamesReachTheirColumns) {
  direct_.Execute("alter table TEMPRESA add column \"user\" smallint");
  direct_.Execute("update TEMPRESA set \"user\" = 1 where CODIGO = 1");
  // Without quotes, `user` is PostgreSQL's name for the current role and not this column; quoted
  // as "USER" it would not match the lower-case column either.
  EXPECT_TRUE(ConfiguradoSincronizacao(*conn_, "USER"));
  direct_.Execute("create table TSINC_PALAVRA (COD_EMPRESA integer, \"order\" integer)");
  direct_.Execute("insert into TSINC_PALAVRA values (1, 10), (2, 10), (3, 10), (2, 11)");
  data::TTB& empresa = Abre("TEMPRESA", "CODIGO = 1");
  // Key 10 goes from companies 2 and 3; the last argument keeps company 1's row. Company 2's row
  // with 11 stays because the key differs.
  SincronizaExcluir(empresa, "public.TSINC_PALAVRA", "ORDER", Value(int64_t{10}), "USER", "", 1);
  EXPECT_EQ(direct_.QueryValue("select string_agg(COD_EMPRESA || ':' || \"order\", ' ' order by COD_EMPRESA, \"order\")"
                               " from TSINC_PALAVRA")
                .AsString(),
            "1:10 2:11");
  direct_.Execute("insert into TSINC_CODIGO (COD_EMPRESA, CODIGO) values (1, 'A'), (2, 'A'), (2, 'B')");
  SincronizaExcluirComCodigoString(empresa, "public.TSINC_CODIGO", "", "A", "USER");
  // Deleting by code text spares no company: both 'A' rows go, company 1's too, and (2, 'B') is
  // left. `SincronizaExcluir` above kept the row of company 1.
  EXPECT_EQ(Conta("select count(*) from TSINC_CODIGO"), 1);
}

TEST_F(SincronismoTest, CodesFindTheirCopyByTheCaseOfTheConditions) {
  struct Caso {
    const char* nome;
    const char* codigo;
    const char* a;
    const char* b;
    const char* c;
  };
  // Company 2 has the record: found, it is edited; a copy inserted there
  // would break its key. Company 3 lacks it and gets it.
  const Caso casos[] = {
      {"the code, trimmed", " AB'1 ", "", "", ""},
      {"the code and B = C", "AB'1", "", "TIPO", "'T'"},
      {"A alone", "ignorado", "CODIGO = 'AB''1'", "", ""},
      {"A and C", "ignorado", "CODIGO = 'AB''1'", "", "TIPO = 'T'"},
  };
  // SINC_OUTRO is off in the fixture, so it is turned on for this test; the calls below pass that
  // column as their flag.
  direct_.Execute("update TEMPRESA set SINC_OUTRO = 1 where CODIGO = 1");
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    direct_.Execute("delete from TSINC_CODIGO");
    // Company 2's 'ZZ' must keep its 'ANTIGO': it would change if the copy were looked up by
    // company without the code.
    direct_.Execute("insert into TSINC_CODIGO values (1, 'AB''1', 'NOVO', 'T'), (2, 'AB''1', 'ANTIGO', 'T'),"
                    " (2, 'ZZ', 'ANTIGO', 'T')");
    SincronizaCadastroComCodigoString("TSINC_CODIGO", c.codigo, "SINC_OUTRO", Abre("TSINC_CODIGO", "COD_EMPRESA = 1"),
                                      c.a, c.b, c.c);
    EXPECT_EQ(direct_
                  .QueryValue("select string_agg(COD_EMPRESA || ':' || CODIGO || ':' || DESCRICAO || ':' || TIPO,"
                              " ' ' order by COD_EMPRESA, CODIGO) from TSINC_CODIGO")
                  .AsString(),
              "1:AB'1:NOVO:T 2:AB'1:NOVO:T 2:ZZ:ANTIGO:T 3:AB'1:NOVO:T 5:AB'1:NOVO:T");
  }
}

TEST_F(SincronismoTest, DeletesReachEveryCompanyButTheGivenOne) {
  // Loads the same four rows before each case, since a case may delete some. Company 2's code 10
  // has an OBS, for the case with a condition, and code 11 must outlive them all.
  const auto carrega = [&] {
    direct_.Execute("delete from TSINC_PRODUTO");
    direct_.Execute("insert into TSINC_PRODUTO values (1, 10, 'A', 1, null), (2, 10, 'A', 1, 'X'),"
                    " (3, 10, 'A', 1, null), (2, 11, 'B', 1, null)");
  };
  data::TTB& matriz = Abre("TEMPRESA", "CODIGO = 1");
  data::TTB& filial = Abre("TEMPRESA", "CODIGO = 2");
  struct Caso {
    const char* nome;
    data::TTB* fonte;
    const char* coluna;
    const char* extra;
    int empresa;
    bool valida;
    const char* restam;  // empresa:codigo
  };
  // With "OBS is null" company 2's row survives, as its OBS is 'X'. Keeping company 3 means that
  // company 1's own row goes too. The last case repeats the branch's screen with validation off,
  // and the delete then runs.
  const Caso casos[] = {
      {"the scripts' form", &matriz, "SINC_PRODUTO", "", 1, true, "1:10 2:11"},
      {"with an extra condition", &matriz, "SINC_PRODUTO", "OBS is null", 1, true, "1:10 2:10 2:11"},
      {"kept in another company", &matriz, "SINC_PRODUTO", "", 3, true, "3:10 2:11"},
      {"flag off", &matriz, "SINC_OUTRO", "", 1, true, "1:10 2:10 3:10 2:11"},
      {"not company 1's screen", &filial, "SINC_PRODUTO", "", 1, true, "1:10 2:10 3:10 2:11"},
      {"not validated", &filial, "SINC_PRODUTO", "", 1, false, "1:10 2:11"},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    carrega();
    SincronizaExcluir(*c.fonte, "TSINC_PRODUTO", "CODIGO", Value(int64_t{10}), c.coluna, c.extra, c.empresa, c.valida);
    EXPECT_EQ(direct_
                  .QueryValue("select string_agg(COD_EMPRESA || ':' || CODIGO, ' ' order by CODIGO, COD_EMPRESA)"
                              " from TSINC_PRODUTO")
                  .AsString(),
              c.restam);
  }
  try {
    SincronizaExcluir(matriz, "TSINC_PRODUTO", "CODIGO", Value(), "SINC_PRODUTO", "");
    ADD_FAILURE() << "a NULL key passed";
  } catch (const std::runtime_error& e) {
    // A null key is refused with an error before it can pass for a delete that found nothing. The
    // table name follows the text without a space.
    EXPECT_STREQ(e.what(), "Erro na chamada da função de sincronismoTSINC_PRODUTO");
  }
  // a failing delete is raised whatever the connection's setting
  carrega();
  // With this setting off, a failed delete could go unnoticed. The column SEM does not exist, so
  // the statement fails; it must still throw, and the setting must afterwards be as the caller
  // left it.
  conn_->SetExibeMsgErroExecuteDirect(false);
  EXPECT_THROW(SincronizaExcluir(matriz, "TSINC_PRODUTO", "CODIGO", Value(int64_t{10}), "SINC_PRODUTO", "SEM = 1"),
               std::exception);
  EXPECT_FALSE(conn_->GetExibeMsgErroExecuteDirect());
  EXPECT_EQ(Conta("select count(*) from TSINC_PRODUTO"), 4);
}

TEST_F(SincronismoTest, DeletesByCodeTextReachEveryCompany) {
  direct_.Execute("insert into TSINC_CODIGO values (1, 'AB''1', 'A', null), (2, 'AB''1', 'A', null),"
                  " (2, 'AB', 'B', null), (1, '10', 'A', null), (2, '10', 'A', null)");
  // the scripts give the key as a number, whatever the column
  SincronizaExcluir(Abre("TEMPRESA", "CODIGO = 1"), "TSINC_CODIGO", "CODIGO", Value(int64_t{10}), "SINC_PRODUTO", "");
  // No company was given in the call, and the row left is company 1's: that is the default one to
  // keep. The number 10 matched the text '10'.
  EXPECT_EQ(Conta("select count(*) from TSINC_CODIGO where CODIGO = '10'"), 1);
  direct_.Execute("delete from TSINC_CODIGO where CODIGO = '10'");
  SincronizaExcluirComCodigoString(Abre("TEMPRESA", "CODIGO = 2"), "TSINC_CODIGO", "", "AB'1", "SINC_PRODUTO");
  EXPECT_EQ(Conta("select count(*) from TSINC_CODIGO"), 3) << "not company 1's screen";
  // Now both AB'1 rows go, company 1's included, and 'AB' stays: the code is compared whole and
  // not by its beginning.
  SincronizaExcluirComCodigoString(Abre("TEMPRESA", "CODIGO = 1"), "TSINC_CODIGO", "", "AB'1", "SINC_PRODUTO");
  EXPECT_EQ(direct_.QueryValue("select string_agg(CODIGO, ',') from TSINC_CODIGO").AsString(), "AB");
}

TEST_F(SincronismoTest, TheMessageNamesCompanyOne) {
  // The source is open on TSINC_PRODUTO, not on TEMPRESA, so the name MATRIZ in the text has to be
  // looked up from company 1's row.
  MsgErroSincronizacao(Abre("TSINC_PRODUTO", "1 = 1"));
  const auto caixas = spy_->Caixas();
  ASSERT_EQ(caixas.size(), 1u);
  EXPECT_EQ(caixas[0].texto, "Para inclusão, alteração ou exclusão desse cadastro favor alterar para empresa MATRIZ");
  EXPECT_EQ(caixas[0].altura, 396);
  EXPECT_EQ(caixas[0].largura, 860);
}

TEST_F(SincronismoTest, ThePickListSelectsTogglesAndJoins) {
  MemTable estrutura;
  estrutura.AddColumn({"codigo", FieldType::dtInt32});
  estrutura.AddColumn({"nome", FieldType::dtAnsiString, 60});
  estrutura.AddColumn({"selecao", FieldType::dtInt32});
  DataSet lista(estrutura);
  lista.Open();
  // A leftover row with code 99, which is no company, shows that loading empties the list first.
  lista.Append();
  lista.FieldByName("codigo").SetValue(Value(int64_t{99}));
  lista.Post();
  data::TTB& atual = Abre("TEMPRESA", "CODIGO = 2");
  CarregaEmpresas(*conn_, lista, atual);
  std::string linhas;
  for (lista.First(); !lista.Eof(); lista.Next())
    linhas += lista.FieldByName("codigo").AsString() + ":" + lista.FieldByName("nome").AsString() + ":" +
              lista.FieldByName("selecao").AsString() + " ";
  // The open company, 2, comes in already selected and the others at 0.
  EXPECT_EQ(linhas, "1:MATRIZ:0 2:FILIAL A:1 3:FILIAL B:0 5:FILIAL C:0 ") << "the old rows are gone";
  lista.First();
  EXPECT_EQ(EmpresasAgrupadas(lista), "2");

  // `recno` is a position counted from 1 and not a company code: row 4 is company 5.
  const auto clica = [&](int recno) {
    lista.First();
    for (int i = 1; i < recno; ++i) lista.Next();
    SelecionaEmpresa(lista, atual);
  };
  clica(2);  // the current company stays selected
  EXPECT_EQ(EmpresasAgrupadas(lista), "2");
  clica(4);
  clica(1);
  clica(1);  // a second click clears it again
  EXPECT_EQ(EmpresasAgrupadas(lista), "2,5");
  clica(2);
  // Moves to the third row, company 3, before joining. The function has to go through the list to
  // collect the codes, so it must return to the row it started on.
  lista.First();
  lista.Next();
  lista.Next();
  EXPECT_EQ(EmpresasAgrupadas(lista), "2,5");
  EXPECT_EQ(lista.FieldByName("codigo").AsInteger(), 3) << "the list stays on its row";
  clica(4);
  // Company 2, the current one, is no longer in the table, so the reload has no row to preselect,
  // and no selection joins to an empty text.
  direct_.Execute("delete from TEMPRESA where CODIGO <> 3");
  CarregaEmpresas(*conn_, lista, atual);
  EXPECT_EQ(EmpresasAgrupadas(lista), "");
}

}  // namespace
}  // namespace vyn::util
