// Lookup fields of the dataset wrapper on PostgreSQL: one statement per
// lookup table and condition, the fill on change of a feeding field, and
// the pushes of copied values; the statement texts for SQL Server.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "framework/data/framework_fixture.h"
#include "framework/data/tb/tb.h"
#include "support/log_lines.h"

namespace vyn::data {
namespace {

// Edits go through the wrapper on conn_, while Conta and Texto read what the database holds. That
// separates a value shown in the record from one really stored in a copy.
class TBLookupTest : public test::FrameworkDatabase {
 protected:
  void SetUp() override {
    FrameworkDatabase::SetUp();
    test::LoadFixture(direct_, "framework_tb_gravacao.sql");
    conn_ = Nova("DM");
    conn_->Open();
    ASSERT_TRUE(conn_->Connected());
  }
  void TearDown() override {
    conn_.reset();
    FrameworkDatabase::TearDown();
  }
  std::unique_ptr<TTB> Tabela(const std::string& tabela) {
    auto tb = std::make_unique<TTB>("tb" + tabela);
    tb->SetConnection(conn_.get());
    tb->SetTableName(tabela);
    tb->_TabelaVaziaPrimeiraExecucao = false;
    // The key order makes the lowest key the current record after Open. Tests that do not call
    // Locate work on that record.
    tb->SetIndexFieldNamesTB("COD_EMPRESA;CODIGO");
    tb->Loaded();
    tb->Open();
    return tb;
  }
  std::string Texto(const std::string& sql) { return direct_.QueryValue(sql).AsString(); }
  std::unique_ptr<TJUVConnection> conn_;
};

TEST_F(TBLookupTest, FieldsOfOneTableAndConditionShareOneStatement) {
  auto tb = Tabela("TITEM");
  // TITEM has three lookup fields but two statements: the two fields of TGRUPO have the same table
  // and condition and travel as lists, in which the position pairs each returned column with the
  // field it fills.
  ASSERT_EQ(tb->XCDLookup().size(), 2u);
  const TLookupTabela& grupo = tb->XCDLookup()[0];
  EXPECT_EQ(grupo.XLookup_arquivo, "TGRUPO");
  EXPECT_EQ(grupo.XCamposRetorno, "TGRUPO.DESCRICAO;TGRUPO.SIGLA");
  EXPECT_EQ(grupo.XCamposPreencher, "DESC_GRUPO;SIGLA_GRUPO");
  EXPECT_EQ(grupo.XWhere, "TGRUPO.COD_EMPRESA = :COD_EMPRESA and TGRUPO.CODIGO = :COD_GRUPO");
  EXPECT_EQ(tb->XCDLookup()[1].XCamposRetorno, "TMARCA.NOME");
  // The tag of a feeding field is the number of its statement counted from 1, so tag 1 belongs to
  // XCDLookup()[0] and tag 2 to XCDLookup()[1].
  EXPECT_EQ(tb->FieldByName("COD_GRUPO").tag, 1);
  EXPECT_EQ(tb->FieldByName("COD_MARCA").tag, 2);
  const auto& aux = tb->XTBTempLookupAux();
  const auto empresa = std::find_if(aux.begin(), aux.end(), [](const auto& e) { return e.first == "COD_EMPRESA"; });
  ASSERT_NE(empresa, aux.end());
  // COD_EMPRESA feeds both statements and has one entry for each lookup field: two for statement
  // 1, which fills two fields, and one for statement 2.
  EXPECT_EQ(empresa->second, (std::vector<int>{1, 1, 2}));
}

TEST_F(TBLookupTest, ChangingAFeedingFieldFillsItsLookups) {
  struct Caso {
    const char* nome;
    bool inserindo;
    const char* campo;
    Value valor;
    const char* descGrupo;
    const char* sigla;
    const char* marca;
  };
  // A feeding value without a matching row clears the lookups instead of leaving the old texts. A
  // change of company refills both statements during an edit but does nothing during an insert,
  // where the texts of company 1 stay although the company is now 2.
  const Caso casos[] = {
      {"grupo", false, "COD_GRUPO", Value(int64_t{2}), "TINTAS", "TIN", "Acme Ltda"},
      {"grupo sem linha", false, "COD_GRUPO", Value(int64_t{99}), "", "", "Acme Ltda"},
      {"texto vazio vira NULL", false, "COD_MARCA", Value(std::string()), "FERRAGENS", "FER", ""},
      {"empresa na edição: as duas", false, "COD_EMPRESA", Value(int64_t{2}), "OUTRA EMPRESA", "OUT", "Acme Filial"},
      {"empresa na inclusão: nada", true, "COD_EMPRESA", Value(int64_t{2}), "FERRAGENS", "FER", "Acme Ltda"},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    auto tb = Tabela("TITEM");
    ASSERT_TRUE(tb->Locate("CODIGO", {Value(int64_t{1})}));
    if (c.inserindo) {
      // The company is set first, so the group and the brand that follow are looked up in company
      // 1. That gives the new record the same starting texts as record 1 in the edit cases.
      tb->Append();
      tb->FieldByName("COD_EMPRESA").SetValue(Value(int64_t{1}));
      tb->FieldByName("COD_GRUPO").SetValue(Value(int64_t{1}));
      tb->FieldByName("COD_MARCA").SetValue(Value("ACME"));
    } else {
      tb->Edit();
    }
    tb->FieldByName(c.campo).SetValue(c.valor);
    EXPECT_EQ(tb->FieldByName("DESC_GRUPO").AsString(), c.descGrupo);
    EXPECT_EQ(tb->FieldByName("SIGLA_GRUPO").AsString(), c.sigla);
    EXPECT_EQ(tb->FieldByName("NOME_MARCA").AsString(), c.marca);
    tb->Cancel();
  }
}

TEST_F(TBLookupTest, SuspendedFillingChangesNothing) {
  auto tb = Tabela("TITEM");
  tb->_IgnoraCalcFields = true;
  tb->Edit();
  tb->FieldByName("COD_GRUPO").SetValue(Value(int64_t{2}));
  EXPECT_EQ(tb->FieldByName("DESC_GRUPO").AsString(), "FERRAGENS");
  tb->_IgnoraCalcFields = false;
  // The group code set during the suspension was kept, only its texts were not fetched. This call,
  // made after the flag is cleared, catches up without the field changing again.
  tb->DoOnCalcFields_validate(0);
  EXPECT_EQ(tb->FieldByName("DESC_GRUPO").AsString(), "TINTAS");
}

TEST_F(TBLookupTest, AnEditedLookupValueIsPushedToTheCopiesAfterItsSend) {
  auto grupo = Tabela("TGRUPO");
  // Located by company and code, since the same group code may occur in more than one company.
  ASSERT_TRUE(grupo->Locate("COD_EMPRESA;CODIGO", {Value(int64_t{1}), Value(int64_t{1})}));
  grupo->Edit();
  grupo->FieldByName("DESCRICAO").SetValue(Value("FERRO"));
  grupo->FieldByName("SIGLA").SetValue(Value("FRR"));
  EXPECT_TRUE(grupo->Grava());
  // The request for the push is used up by the send, so a later Grava does not repeat it.
  EXPECT_FALSE(grupo->XAtualizaLookupFisico);
  EXPECT_EQ(Texto("select DESC_GRUPO from TITEM where CODIGO = 1"), "FERRO");
  EXPECT_EQ(Texto("select SIGLA_GRUPO from TITEM where CODIGO = 1"), "FER");  // not marked for the push
  // Item 2 belongs to another group and must not be touched by the push.
  EXPECT_EQ(Texto("select DESC_GRUPO from TITEM where CODIGO = 2"), "TINTAS");
  EXPECT_EQ(Conta("select count(*) from TGRUPO where DESCRICAO = 'FERRO'"), 1);
}

TEST_F(TBLookupTest, APushWithoutCopiesDoesNothingAndAFailingOneIsLogged) {
  auto marca = Tabela("TMARCA");
  marca->AtualizaLookupFisicoRegistroPosicionado();  // NOME is copied but not pushed
  EXPECT_EQ(Texto("select NOME_MARCA from TITEM where CODIGO = 1"), "Acme Ltda");
  // Renaming the column behind the wrapper's back makes the update of DESC_GRUPO fail in the
  // database, without any change to the lookup definitions.
  direct_.Execute("alter table TITEM rename column DESC_GRUPO to DESC_VELHA");
  auto grupo = Tabela("TGRUPO");
  spy_->Limpar();
  auto log = std::make_shared<test::LinhasDoLog>();
  // The log is captured only around the call and detached right after it, so the single line
  // expected can only come from the failed push and later tests do not write to this object.
  RegisterLog::SetProperties(log, "", "", 0);
  EXPECT_NO_THROW(grupo->AtualizaLookupFisicoRegistroPosicionado());
  RegisterLog::SetProperties(nullptr, "", "", 0);
  EXPECT_TRUE(spy_->Caixas().empty());  // no debugging process named
  const std::vector<std::string> linhas = log->Linhas();
  ASSERT_EQ(linhas.size(), 1u);
  EXPECT_NE(linhas[0].find("Erro ao atualizar o lookup \"DESC_GRUPO\" da tabela \"TITEM\" "), std::string::npos)
      << linhas[0];
  EXPECT_NE(linhas[0].find("desc_grupo"), std::string::npos) << "the database's own message: " << linhas[0];
  EXPECT_EQ(Texto("select SIGLA_GRUPO from TITEM where CODIGO = 1"), "FER") << "the other copies still go";
}

TEST_F(TBLookupTest, PhysicalCopiesOfOneRowAreReadAgain) {
  direct_.Execute("update TGRUPO set DESCRICAO = 'NOVA', SIGLA = 'NV' where COD_EMPRESA = 1 and CODIGO = 1");
  direct_.Execute("update TMARCA set NOME = 'Acme S/A' where COD_EMPRESA = 1");
  auto tb = Tabela("TGRUPO");
  // The second and third arguments pair key fields and values by position, here company 1 and code
  // 1. All three copied texts of that item are read again from their source tables, while item 2
  // keeps its old text.
  tb->AtualizaLookupFisico("TITEM", "COD_EMPRESA;CODIGO", "1;1");
  EXPECT_EQ(Texto("select DESC_GRUPO || '/' || SIGLA_GRUPO || '/' || NOME_MARCA from TITEM where CODIGO = 1"),
            "NOVA/NV/Acme S/A");
  EXPECT_EQ(Texto("select DESC_GRUPO from TITEM where CODIGO = 2"), "TINTAS");
  // A name that is no plain name goes in quoted: one table's name, never
  // a statement of its own.
  EXPECT_NO_THROW(tb->AtualizaLookupFisico("TITEM; drop table TITEM", "CODIGO", "1"));
  EXPECT_EQ(Texto("select DESC_GRUPO from TITEM where CODIGO = 1"), "NOVA");
  // One that no quoting makes a name is refused.
  for (const std::string ruim : {std::string(), std::string("TITEM\n; drop table TITEM")})
    EXPECT_THROW(tb->AtualizaLookupFisico(ruim, "CODIGO", "1"), std::invalid_argument) << ruim;
}

// A table whose name is no plain name opens quoted, and its copies are
// read again under the same rule.
TEST_F(TBLookupTest, ATableThatOpensUnderAQuotedNameAlsoUpdatesItsCopies) {
  direct_.Execute("create table \"TITEM-2\" as select * from TITEM");
  // A temporary table lives in one session, so all steps that use S run on direct_. It lets the
  // field definitions be copied with a new ARQUIVO without naming their other columns.
  direct_.Execute("create temporary table S as select * from SATRIB where ARQUIVO = 'TITEM'");
  direct_.Execute("update S set ARQUIVO = 'TITEM-2'");
  direct_.Execute("insert into SATRIB select * from S");
  direct_.Execute("insert into SLOOKUP select 'TITEM-2', CAMPO, CAMPOPAI, CAMPOFILHO from SLOOKUP where ARQUIVO = 'TITEM'");
  direct_.Execute("update TGRUPO set DESCRICAO = 'NOVA', SIGLA = 'NV' where COD_EMPRESA = 1 and CODIGO = 1");
  auto copia = Tabela("TITEM-2");
  ASSERT_TRUE(copia->Active());
  EXPECT_EQ(copia->RecordCount(), 2);
  auto grupo = Tabela("TGRUPO");
  EXPECT_NO_THROW(grupo->AtualizaLookupFisico("TITEM-2", "COD_EMPRESA;CODIGO", "1;1"));
  // Only the copy named in the call gets the new texts. The original TITEM has the same keys and
  // keeps FERRAGENS, which the next check confirms.
  EXPECT_EQ(Texto("select DESC_GRUPO || '/' || SIGLA_GRUPO from \"TITEM-2\" where CODIGO = 1"), "NOVA/NV");
  EXPECT_EQ(Texto("select DESC_GRUPO from TITEM where CODIGO = 1"), "FERRAGENS") << "only the table named";
}

TEST(TBGravacaoTextos, StatementsForSqlServer) {
  const SqlDialect& d = DialectFor(DriverKind::kMSSQL);
  TLookupTabela l{"TGRUPO", "TGRUPO.COD_EMPRESA = :COD_EMPRESA and TGRUPO.CODIGO = :COD_GRUPO",
                  "TGRUPO.DESCRICAO;TGRUPO.SIGLA", "DESC_GRUPO;SIGLA_GRUPO", "TGRUPO.SIGLA", {}, {}, {}, {}};
  // The texts are compared whole, so the double blank after from is part of what is expected.
  EXPECT_EQ(SqlLookup(l, d),
            "select TGRUPO.DESCRICAO,TGRUPO.SIGLA from  TGRUPO where TGRUPO.COD_EMPRESA = :COD_EMPRESA and "
            "TGRUPO.CODIGO = :COD_GRUPO");
  EXPECT_EQ(SqlPushLookup("TITEM", "DESC_GRUPO", {"COD_EMPRESA", "COD_GRUPO"}, d),
            "update TITEM set DESC_GRUPO = :pValor where (COD_EMPRESA = :pK0) and (COD_GRUPO = :pK1)");
  // Names that are no plain names go in quoted, each part on its own.
  l.XCamposRetorno = "TGRUPO.DESCRICAO;x);drop table y";
  // The list is cut at each semicolon before quoting. The text meant as a second statement thus
  // becomes two column names, [x)] and [drop table y], while the plain dotted name stays bare.
  EXPECT_EQ(SqlLookup(l, d).rfind("select TGRUPO.DESCRICAO,[x)],[drop table y] from  TGRUPO where ", 0), 0u);
  l.XCamposRetorno = "TGRUPO.DESCRICAO;T GRUPO.DESCRIÇÃO";
  // A dotted name is quoted part by part; brackets around the whole would turn the dot into a
  // character of a single name.
  EXPECT_EQ(SqlLookup(l, d).rfind("select TGRUPO.DESCRICAO,[T GRUPO].[DESCRIÇÃO] from  TGRUPO where ", 0), 0u);
  // A closing bracket inside a name is doubled, as SQL Server requires, so it cannot end the
  // quoted name early.
  EXPECT_EQ(SqlPushLookup("TITEM 2", "DESC]GRUPO", {"COD_EMPRESA"}, d),
            "update [TITEM 2] set [DESC]]GRUPO] = :pValor where (COD_EMPRESA = :pK0)");
  l.XCamposRetorno = "TGRUPO.DESCRICAO;x\r\n";
  EXPECT_THROW(SqlLookup(l, d), std::invalid_argument);
  const std::string h = SqlHistorico(d);
  EXPECT_NE(h.find("cast(:INFO_ANTERIOR as varbinary(max)),    cast(:INFO_NOVA as varbinary(max)),    "
                   "cast(:OBS as varbinary(max)))"),
            std::string::npos);
  EXPECT_NE(SqlHistorico(DialectFor(DriverKind::kPG)).find("cast(:OBS as bytea)"), std::string::npos);
  // SQL Server needs no separate lock statement here, because the insert below carries the lock as
  // a table hint and holds it to the end of the transaction.
  EXPECT_EQ(SqlTravaLogVyn(d), "");
  // The next CODIGO is computed inside the insert: an empty log starts at 0, and a maximum of 7
  // gives 8.
  EXPECT_EQ(SqlLogVyn(d),
            "insert into TLOG_VYN (COD_EMPRESA, TABELA, USUARIO, CODIGO, CHAVE_PRIMARIA, DATA, OPERACAO, HORA, LOG) "
            "select 1, :TABELA, :USUARIO, coalesce(max(CODIGO) + 1, 0), :CHAVE_PRIMARIA, :DATA, :OPERACAO, :HORA, "
            ":LOG from TLOG_VYN with (tablockx, holdlock)");
}

}  // namespace
}  // namespace vyn::data
