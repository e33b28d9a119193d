/*
 * Drives TTBDDL against a live PostgreSQL schema, with the dictionary rows in SATRIB, SINDSEC and
 * SINDSECA as input. The calls go through conn_ and tb_, while direct_ prepares the data and reads
 * the outcome back from the catalogue, so a result does not rest on the return value alone. That
 * matters because CriaTabela and AtualizaTabela return false on success too. Tests change the
 * dictionary between calls to provoke a failure, then check what survived. Message boxes are
 * caught by spy_, and files are kept under root_.
 */
#include "framework/data/tb/tb_ddl.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "framework/data/dictionary/registro.h"
#include "framework/data/tb/tb.h"
#include "framework/data/framework_fixture.h"

namespace vyn::data {
namespace {

namespace fs = std::filesystem;

// conn_, tb_ and ddl_ are built in that order, each over the one before it, and have to be
// released in the opposite order.
class TBDDLTest : public test::FrameworkDatabase {
 protected:
  // The base SetUp comes first, as direct_ and root_ are used right after it. If the connection
  // does not open, the ASSERT ends SetUp and gtest skips the test body, so no test runs with a
  // null ddl_.
  void SetUp() override {
    FrameworkDatabase::SetUp();
    test::LoadFixture(direct_, "framework_ddl.sql");
    cwd_ = fs::current_path();
    fs::current_path(root_);  // erroCria.sql goes to the current folder
    conn_ = Nova("DM");
    conn_->Open();
    ASSERT_TRUE(conn_->Connected());
    tb_ = std::make_unique<TTB>("tb");
    tb_->SetConnection(conn_.get());
    ddl_ = std::make_unique<TTBDDL>(*tb_);
  }
  // Runs even after a failed SetUp, hence the check on cwd_, which is still empty if SetUp stopped
  // before saving it. The old folder is restored before the base class tears down.
  void TearDown() override {
    ddl_.reset();
    tb_.reset();
    conn_.reset();
    if (!cwd_.empty()) fs::current_path(cwd_);
    FrameworkDatabase::TearDown();
  }
  // PostgreSQL folds unquoted names to lower case in its catalogue, so lower() lets the tests
  // write names as the dictionary does. current_schema() leaves out a table of the same name in
  // another schema.
  bool Coluna(const std::string& tabela, const std::string& coluna) {
    return Conta("select count(*) from information_schema.columns where table_schema = current_schema() and "
                 "table_name = lower('" + tabela + "') and column_name = lower('" + coluna + "')") == 1;
  }
  // A column without a default gives "" here instead of null. PostgreSQL returns a default as
  // expression text with its cast, so O'BRIEN reads 'O''BRIEN'::character varying.
  std::string Padrao(const std::string& tabela, const std::string& coluna) {
    return direct_
        .QueryValue("select coalesce(column_default, '') from information_schema.columns where table_schema = "
                    "current_schema() and table_name = lower('" + tabela + "') and column_name = lower('" + coluna +
                    "')")
        .AsString();
  }
  bool Tabela(const std::string& tabela) {
    return Conta("select count(*) from information_schema.tables where table_schema = current_schema() and "
                 "table_name = lower('" + tabela + "')") == 1;
  }
  // No table is asked for, because an index name is unique within a PostgreSQL schema. To check
  // which table an index belongs to, the tests use verificaIndice.
  bool Indice(const std::string& indice) {
    return Conta("select count(*) from pg_indexes where schemaname = current_schema() and indexname = lower('" +
                 indice + "')") == 1;
  }
  fs::path cwd_;
  std::unique_ptr<TJUVConnection> conn_;
  std::unique_ptr<TTB> tb_;
  std::unique_ptr<TTBDDL> ddl_;
};

TEST_F(TBDDLTest, CreatesTheTableTheDictionaryDescribes) {
  EXPECT_EQ(ddl_->Campo("ftInteger", 1), " integer  not null ");  // the table's kind
  EXPECT_EQ(ddl_->DropIndexInstrucao("TDDL_TIPOS", "IX"), "drop index IX");
  // False comes back although the table is made, so the proof is the catalogue check on the next
  // line.
  EXPECT_FALSE(ddl_->CriaTabela(*conn_, "tddl_tipos"));
  ASSERT_TRUE(Tabela("TDDL_TIPOS"));
  EXPECT_EQ(Conta("select count(*) from information_schema.columns where table_name = 'tddl_tipos'"), 24);
  EXPECT_FALSE(Coluna("TDDL_TIPOS", "SOMA"));  // an aggregate is no column
  // 150 is the length CampoDDL falls back on when the dictionary size is empty or 0.
  EXPECT_EQ(direct_.QueryValue("select character_maximum_length from information_schema.columns where "
                               "table_name = 'tddl_tipos' and column_name = 'nome'").AsInteger(), 150);
  EXPECT_EQ(direct_.QueryValue("select character_maximum_length from information_schema.columns where "
                               "table_name = 'tddl_tipos' and column_name = 'sigla'").AsInteger(), 150);
  EXPECT_EQ(Padrao("TDDL_TIPOS", "NOME"), "'O''BRIEN'::character varying");
  EXPECT_EQ(Padrao("TDDL_TIPOS", "TOTAL"), "");  // calculated: no default
  EXPECT_EQ(Padrao("TDDL_TIPOS", "DATA"), "");   // dates take none
  // The two are COD_EMPRESA and CODIGO, the ones written with "not null" in the script below.
  EXPECT_EQ(Conta("select count(*) from information_schema.columns where table_name = 'tddl_tipos' and "
                  "is_nullable = 'NO'"), 2);
  EXPECT_EQ(direct_.QueryValue("select data_type from information_schema.columns where table_name = 'tddl_tipos' "
                               "and column_name = 'hora'").AsString(), "timestamp without time zone");
  // The script is written on success too, despite the name of the file. It is found under root_
  // because SetUp changed the current folder.
  const std::string script = test::LeArquivo(root_ + "/erroCria.sql");
  // rfind with position 0 tests for a prefix, so the columns after NOME are left unchecked.
  EXPECT_EQ(script.rfind("Create Table TDDL_TIPOS (COD_EMPRESA integer  not null ,CODIGO integer  not null ,NOME "
                         "varchar (150) default 'O''BRIEN',", 0), 0u) << script;

  // Existing and no backup: nothing happens to it.
  direct_.Execute("insert into TDDL_TIPOS (COD_EMPRESA, CODIGO) values (1, 1)");
  // The row inserted above is the marker: a table made again would count 0.
  ddl_->CriaTabela(*conn_, "TDDL_TIPOS");
  EXPECT_EQ(Conta("select count(*) from TDDL_TIPOS"), 1);
  // With backup: B + table, made again when it exists.
  ddl_->CriaTabela(*conn_, "TDDL_TIPOS", true);
  ASSERT_TRUE(Tabela("BTDDL_TIPOS"));
  direct_.Execute("insert into BTDDL_TIPOS (COD_EMPRESA, CODIGO) values (1, 1)");
  ddl_->CriaTabela(*conn_, "TDDL_TIPOS", true);
  // Zero rows show that BTDDL_TIPOS was replaced, and also that this backup copies no data, since
  // TDDL_TIPOS still holds its row.
  EXPECT_EQ(Conta("select count(*) from BTDDL_TIPOS"), 0);
  EXPECT_EQ(Conta("select count(*) from TDDL_TIPOS"), 1);
}

TEST_F(TBDDLTest, TablesOutsideTheDictionaryAreRefused) {
  try {
    // The name is passed in lower case and comes back as TNADA in the message.
    ddl_->CriaTabela(*conn_, "tnada");
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "SAtrib da tabela TNADA não existe!");
  }
  // The table now exists but has no dictionary rows. Without the refusal, an update would see A
  // and B as columns to drop and a recreate would lose the table, so both columns are checked
  // afterwards.
  direct_.Execute("create table TNADA (A integer, B integer)");
  EXPECT_THROW(ddl_->AtualizaTabela(*conn_, "TNADA"), std::runtime_error);
  EXPECT_THROW(ddl_->ReCriaTabela(*conn_, "TNADA"), std::runtime_error);
  EXPECT_TRUE(Coluna("TNADA", "A"));
  EXPECT_TRUE(Coluna("TNADA", "B"));
}

// One update has four outcomes: SOBRA is unknown to the dictionary and goes, U_SOBRA is just as
// unknown but its prefix keeps it, SIGLA was dropped by hand and returns, and NOVO is a new entry
// and is added.
TEST_F(TBDDLTest, UpdateAddsAndDropsButKeepsUColumns) {
  ddl_->CriaTabela(*conn_, "TDDL_TIPOS");
  direct_.Execute("alter table TDDL_TIPOS add SOBRA integer default 3");
  direct_.Execute("alter table TDDL_TIPOS add U_SOBRA integer");
  direct_.Execute("create index IX_SOBRA on TDDL_TIPOS (SOBRA)");
  direct_.Execute("alter table TDDL_TIPOS drop column SIGLA");
  direct_.Execute("insert into SATRIB (arquivo, nome, sequencia, Tipo, tamanho, chave_de_pesquisa, valor_padrao) "
                  "values ('TDDL_TIPOS', 'NOVO', 30, 'ftString', 10, 0, 'it''s')");
  // The index name comes from the catalogue, hence the lower case. For NOME the answer is an empty
  // string.
  EXPECT_EQ(ddl_->SQLApagaIndice("TDDL_TIPOS", "SOBRA"), "drop index ix_sobra");
  // SOBRA does have a default, but PostgreSQL gives defaults no constraint name, so there is
  // nothing to drop by name.
  EXPECT_EQ(ddl_->SQLApagaConstraint("TDDL_TIPOS", "SOBRA"), "");
  EXPECT_EQ(ddl_->SQLApagaIndice("TDDL_TIPOS", "NOME"), "");
  EXPECT_FALSE(ddl_->AtualizaTabela(*conn_, "tddl_tipos"));
  EXPECT_FALSE(Coluna("TDDL_TIPOS", "SOBRA"));
  EXPECT_FALSE(Indice("IX_SOBRA"));
  EXPECT_TRUE(Coluna("TDDL_TIPOS", "U_SOBRA"));
  EXPECT_TRUE(Coluna("TDDL_TIPOS", "SIGLA"));
  EXPECT_TRUE(Coluna("TDDL_TIPOS", "NOVO"));
  // The default is upper-cased as well as quoted: it's in the dictionary becomes IT'S in the
  // column, with the apostrophe doubled in the SQL.
  EXPECT_EQ(Padrao("TDDL_TIPOS", "NOVO"), "'IT''S'::character varying");
  EXPECT_FALSE(Coluna("TDDL_TIPOS", "SOMA"));
}

TEST_F(TBDDLTest, AFailingUpdateLeavesTheTableAsItWas) {
  ddl_->CriaTabela(*conn_, "TDDL_TIPOS");
  direct_.Execute("alter table TDDL_TIPOS add SOBRA integer");
  direct_.Execute("insert into TDDL_TIPOS (COD_EMPRESA, CODIGO) values (1, 1)");
  // A key column cannot be added to a table with rows: no value for them.
  direct_.Execute("insert into SATRIB (arquivo, nome, sequencia, Tipo, tamanho, chave_de_pesquisa) "
                  "values ('TDDL_TIPOS', 'OBRIG', 31, 'ftInteger', 0, 1)");
  EXPECT_FALSE(ddl_->AtualizaTabela(*conn_, "TDDL_TIPOS"));
  // SOBRA is not in the dictionary, so a working update would have dropped it. Finding it here
  // shows that the failed step for OBRIG left no half-done update behind.
  EXPECT_TRUE(Coluna("TDDL_TIPOS", "SOBRA"));
  EXPECT_FALSE(Coluna("TDDL_TIPOS", "OBRIG"));
  // A transaction left open would hold its locks and take in whatever the connection runs next.
  EXPECT_FALSE(conn_->InTransaction());
  // Raised when the connection shows its errors.
  conn_->SetExibeMsgErroExecuteDirect(true);
  EXPECT_ANY_THROW(ddl_->AtualizaTabela(*conn_, "TDDL_TIPOS"));
  EXPECT_TRUE(Coluna("TDDL_TIPOS", "SOBRA"));
}

TEST_F(TBDDLTest, ReCreateFailingMidwayKeepsTheTable) {
  ddl_->CriaTabela(*conn_, "TDDL_DUP");
  direct_.Execute("insert into TDDL_DUP values (1, 1, 'A')");
  EXPECT_TRUE(ddl_->ExisteTabela(*conn_, "tddl_dup"));
  // An unknown type word makes the new create statement fail, while the old table still holds its
  // row.
  direct_.Execute("insert into SATRIB (arquivo, nome, sequencia, Tipo, tamanho, chave_de_pesquisa) "
                  "values ('TDDL_DUP', 'RUIM', 9, 'ftNadaDisso', 0, 0)");
  ddl_->ReCriaTabela(*conn_, "TDDL_DUP");
  // The row would be lost if the old table were dropped and that drop were not undone along with
  // the failed create.
  EXPECT_EQ(Conta("select count(*) from TDDL_DUP"), 1);
  EXPECT_FALSE(conn_->InTransaction());
  direct_.Execute("delete from SATRIB where nome = 'RUIM'");
  ddl_->ReCriaTabela(*conn_, "TDDL_DUP");
  EXPECT_TRUE(Tabela("TDDL_DUP"));
  // Recreating starts from an empty table: the rows are not carried over.
  EXPECT_EQ(Conta("select count(*) from TDDL_DUP"), 0);
  // The catalogue is read afresh: a table dropped elsewhere is gone at once.
  direct_.Execute("drop table TDDL_DUP");
  EXPECT_FALSE(ddl_->ExisteTabela(*conn_, "TDDL_DUP"));
  // A missing table is no error here; it is simply created.
  ddl_->ReCriaTabela(*conn_, "TDDL_DUP");
  EXPECT_TRUE(Tabela("TDDL_DUP"));
}

TEST_F(TBDDLTest, PrimaryKeyOverDuplicatesIsReported) {
  ddl_->CriaTabela(*conn_, "TDDL_DUP");
  // Grouped by COD and SEQ, 1/1 and 2/5 occur twice and 3/1 once, so two lines are expected in the
  // message.
  direct_.Execute("insert into TDDL_DUP values (1, 1, 'A'), (1, 1, 'B'), (2, 5, 'C'), (2, 5, 'D'), (3, 1, 'E')");
  std::string msg;
  EXPECT_FALSE(ddl_->CriaIndicePrimario(*conn_, "TDDL_DUP", msg));
  const std::string inicio =
      "Registros encontrados abaixo estão duplicados, impossibilitando a criação da chave primária: \r\n";
  ASSERT_EQ(msg.rfind(inicio, 0), 0u) << msg;
  const std::string linhas = msg.substr(inicio.size());
  // The query that lists the duplicates has no ORDER BY, so either order is accepted. The lines
  // are joined by \r\n with none after the last.
  EXPECT_TRUE(linhas == "COD:1 SEQ:1\r\nCOD:2 SEQ:5" || linhas == "COD:2 SEQ:5\r\nCOD:1 SEQ:1") << linhas;
  EXPECT_FALSE(ddl_->ExisteIndicePrimario(*conn_, "TDDL_DUP"));
  EXPECT_EQ(Conta("select count(*) from TDDL_DUP"), 5);  // reported, never removed

  direct_.Execute("delete from TDDL_DUP where NOME in ('B', 'D')");
  EXPECT_TRUE(ddl_->CriaIndicePrimario(*conn_, "TDDL_DUP", msg));
  // msg still held the duplicates from the first call, so success has to clear it.
  EXPECT_EQ(msg, "");
  EXPECT_TRUE(ddl_->ExisteIndicePrimario(*conn_, "tddl_dup"));
  EXPECT_TRUE(Indice("PK_TDDL_DUP"));
  // An existing key counts as success, so a caller can repeat the call.
  EXPECT_TRUE(ddl_->CriaIndicePrimario(*conn_, "TDDL_DUP", msg));  // already there
}

TEST_F(TBDDLTest, SecondaryIndexesAndTheirFailures) {
  ddl_->CriaTabela(*conn_, "TDDL_DUP");
  ddl_->CriaTabela(*conn_, "TDDL_REF");
  // The name 'A' occurs twice, so the unique index on NOME cannot be made, while the other two
  // can. The failure comes back as text and does not stop them.
  direct_.Execute("insert into TDDL_DUP values (1, 1, 'A'), (1, 2, 'A'), (2, 1, 'B')");
  EXPECT_EQ(ddl_->CriaIndiceSecundarios(*conn_, "tddl_dup"),
            "Erro criando indice secundario UNIQUE IDX_DDL_DUP_NOME do arquivo:TDDL_DUP");
  EXPECT_FALSE(ddl_->verificaIndice("TDDL_DUP", "IDX_DDL_DUP_NOME"));
  EXPECT_TRUE(ddl_->verificaIndice("TDDL_DUP", "idx_ddl_dup_seq"));
  EXPECT_TRUE(ddl_->verificaIndice("TDDL_DUP", "IDX_DDL_COMUM"));
  // The column order inside the index is checked as well: SEQ comes before COD, the reverse of the
  // order in which the table has them.
  EXPECT_EQ(Conta("select count(*) from pg_indexes where indexname = 'idx_ddl_dup_seq' and indexdef like "
                  "'%(seq, cod)'"), 1);
  // Same name on another table: PostgreSQL names indexes per schema.
  EXPECT_EQ(ddl_->CriaIndiceSecundarios(*conn_, "TDDL_REF"),
            "Erro criando indice secundario IDX_DDL_COMUM do arquivo:TDDL_REF (nome já usado na tabela tddl_dup)");
  EXPECT_FALSE(ddl_->verificaIndice("TDDL_REF", "IDX_DDL_COMUM"));
  // A dictionary name that is no plain name never reaches a statement.
  direct_.Execute("insert into SINDSEC values ('TDDL_REF', 'IDX X; drop table TDDL_DUP', 0)");
  // The IDX_DDL_COMUM clash still stands at this point, so the text is searched instead of
  // compared whole.
  EXPECT_NE(ddl_->CriaIndiceSecundarios(*conn_, "TDDL_REF")
                .find("Erro criando indice secundario IDX X; drop table TDDL_DUP do arquivo:TDDL_REF (nome inválido"),
            std::string::npos);
  EXPECT_TRUE(Tabela("TDDL_DUP"));
  direct_.Execute("delete from SINDSEC where ARQUIVO = 'TDDL_REF' and NOME like 'IDX X%'");

  // The names become A, C and B, all different, so the unique index can now be made.
  direct_.Execute("update TDDL_DUP set NOME = 'C' where SEQ = 2");
  EXPECT_EQ(ddl_->CriaIndiceSecundarios(*conn_, "TDDL_DUP"), "");  // dropped and made again
  EXPECT_TRUE(ddl_->verificaIndice("TDDL_DUP", "IDX_DDL_DUP_NOME"));
  // The key 9/9 is new, so only the repeated name 'A' can be the reason for the refusal.
  EXPECT_ANY_THROW(direct_.Execute("insert into TDDL_DUP values (9, 9, 'A')"));

  std::string msg;
  ASSERT_TRUE(ddl_->CriaIndicePrimario(*conn_, "TDDL_DUP", msg));
  // Called without its last argument, it removes the primary key along with the three secondary
  // indexes.
  ddl_->ApagaInidices(*conn_, "TDDL_DUP");
  EXPECT_FALSE(ddl_->ExisteIndicePrimario(*conn_, "TDDL_DUP"));
  for (const char* i : {"IDX_DDL_DUP_NOME", "IDX_DDL_DUP_SEQ", "IDX_DDL_COMUM"}) EXPECT_FALSE(Indice(i)) << i;
}

// A refused name stops only its own index: the others are made and every
// refusal is in the result.
TEST_F(TBDDLTest, AnInvalidIndexAmongOthersIsReportedAndTheRestAreMade) {
  struct Caso {
    const char* nome;
    const char* campo;
    const char* recusado;  // the name the error gives
  };
  // The first three cases are refused for the index name and the last for its column, so there the
  // error quotes "CODIGO desc" although the index name itself is valid.
  const Caso casos[] = {
      {"#IDX_TEMP", "CODIGO", "#IDX_TEMP"},
      {"IDX$REF", "CODIGO", "IDX$REF"},
      {"IDX_REF_B; drop table TDDL_TIPOS", "CODIGO", "IDX_REF_B; drop table TDDL_TIPOS"},
      {"IDX_REF_B", "CODIGO desc", "CODIGO desc"},
  };
  // Created only so that the "drop table" hidden in one of the names would have something to
  // destroy.
  ddl_->CriaTabela(*conn_, "TDDL_TIPOS");
  ddl_->CriaTabela(*conn_, "TDDL_REF");
  // The fixture's own indexes for TDDL_REF are removed, so the result can be compared whole with a
  // single error.
  direct_.Execute("delete from SINDSEC where ARQUIVO = 'TDDL_REF'");
  direct_.Execute("delete from SINDSECA where ARQUIVO = 'TDDL_REF'");
  // The dictionary is read without an ORDER BY, so these two may come before or after the refused
  // one; both have to be made in either case.
  direct_.Execute("insert into SINDSEC values ('TDDL_REF', 'IDX_REF_A', 0), ('TDDL_REF', 'IDX_REF_C', 1)");
  direct_.Execute("insert into SINDSECA values ('TDDL_REF', 'IDX_REF_A', 'NUMERO', 1), "
                  "('TDDL_REF', 'IDX_REF_C', 'COD_EMPRESA', 1), ('TDDL_REF', 'IDX_REF_C', 'NUMERO', 2)");
  for (const Caso& c : casos) {
    // Bound parameters store the odd names as plain data, exactly as written.
    direct_.Execute("insert into SINDSEC values ('TDDL_REF', :n, 0)", {{"n", std::string(c.nome)}});
    direct_.Execute("insert into SINDSECA values ('TDDL_REF', :n, :c, 1)",
                    {{"n", std::string(c.nome)}, {"c", std::string(c.campo)}});
    const std::string r = ddl_->CriaIndiceSecundarios(*conn_, "TDDL_REF");
    EXPECT_EQ(r, "Erro criando indice secundario " + std::string(c.nome) +
                     " do arquivo:TDDL_REF (nome inválido para DDL: '" + c.recusado + "')")
        << c.nome;
    EXPECT_TRUE(Indice("IDX_REF_A")) << c.nome;
    EXPECT_TRUE(Indice("IDX_REF_C")) << c.nome;
    EXPECT_TRUE(Tabela("TDDL_TIPOS")) << c.nome;
    direct_.Execute("delete from SINDSEC where NOME = :n", {{"n", std::string(c.nome)}});
    direct_.Execute("delete from SINDSECA where NOME = :n", {{"n", std::string(c.nome)}});
    // The valid indexes are dropped after each case. Left in place, they would satisfy the Indice
    // checks of the next case without having been made again.
    ddl_->ApagaInidices(*conn_, "TDDL_REF", false);
  }
  // Two refusals: both reported, one a line.
  direct_.Execute("insert into SINDSEC values ('TDDL_REF', 'IDX#1', 0), ('TDDL_REF', 'IDX#2', 0)");
  const std::string r = ddl_->CriaIndiceSecundarios(*conn_, "TDDL_REF");
  EXPECT_NE(r.find("IDX#1 do arquivo:TDDL_REF"), std::string::npos) << r;
  EXPECT_NE(r.find("\r\n"), std::string::npos) << r;
  EXPECT_NE(r.find("IDX#2 do arquivo:TDDL_REF"), std::string::npos) << r;
  EXPECT_TRUE(Indice("IDX_REF_A"));
  EXPECT_TRUE(Indice("IDX_REF_C"));
}

TEST_F(TBDDLTest, ReferencesBlockADelete) {
  ddl_->CriaTabela(*conn_, "TDDL_TIPOS");
  ddl_->CriaTabela(*conn_, "TDDL_REF");
  direct_.Execute("insert into TDDL_TIPOS (COD_EMPRESA, CODIGO) values (1, 10), (1, 11), (2, 10)");
  // This row refers to company 1, code 10. The three rows above differ from one another in the
  // code or in the company alone.
  direct_.Execute("insert into TDDL_REF values (1, 1, 10)");
  tb_->SetTableName("TDDL_TIPOS");
  tb_->_TabelaVaziaPrimeiraExecucao = false;
  tb_->Loaded();
  tb_->Open();
  // Starts with a value so that the later checks show msg being written, and emptied when nothing
  // refers to the record.
  std::string msg = "x";
  ASSERT_TRUE(tb_->Locate("COD_EMPRESA;CODIGO", {Value(1), Value(10)}));
  EXPECT_TRUE(ddl_->TemRestricaoIntegridade(msg, false));
  EXPECT_EQ(msg, "TDDL_REF");
  ASSERT_TRUE(tb_->Locate("COD_EMPRESA;CODIGO", {Value(1), Value(11)}));
  EXPECT_FALSE(ddl_->TemRestricaoIntegridade(msg, false));
  EXPECT_EQ(msg, "");
  ASSERT_TRUE(tb_->Locate("COD_EMPRESA;CODIGO", {Value(2), Value(10)}));
  // Code 10 is in use, but by company 1, so with the company in the key this record is free. The
  // next call leaves the company out, and the same record is then blocked.
  EXPECT_FALSE(ddl_->TemRestricaoIntegridade(msg, false));
  // Shared by synchronised companies: the company is left out of the key.
  EXPECT_TRUE(ddl_->TemRestricaoIntegridade(msg, true));
  EXPECT_TRUE(spy_->Caixas().empty());
}

TEST_F(TBDDLTest, FileUtilitiesStayInTheAliasFolder) {
  const std::string pasta = root_ + "/dados";
  fs::create_directories(pasta + "/sub");
  // Each file tests one limit of the pattern "*.dbf": upper case, lower case, another extension,
  // and a match inside a subfolder.
  for (const char* f : {"A.DBF", "b.dbf", "c.txt", "sub/d.dbf"}) std::ofstream(pasta + "/" + f) << "x";
  ddl_->XPathAlias = pasta;
  EXPECT_FALSE(ddl_->verificatmp());
  std::ofstream(pasta + "/atual.tmp") << "";
  EXPECT_TRUE(ddl_->verificatmp());
  // Empty patterns, parent folders, absolute paths, subfolders and backslashes are all refused
  // with an exception. The files checked below are still complete when the valid pattern runs.
  for (const char* ruim : {"", "../*", "/tmp/*", "sub/*", "..\\x"}) EXPECT_THROW(ddl_->ApagaArquivos(ruim), std::invalid_argument);
  ddl_->ApagaArquivos("*.dbf");
  EXPECT_FALSE(fs::exists(pasta + "/A.DBF"));
  EXPECT_FALSE(fs::exists(pasta + "/b.dbf"));
  EXPECT_TRUE(fs::exists(pasta + "/c.txt"));
  EXPECT_TRUE(fs::exists(pasta + "/sub/d.dbf"));

  EXPECT_EQ(ddl_->PegaSysDir(), "");
  ASSERT_EQ(spy_->Caixas().size(), 1u);
  EXPECT_EQ(spy_->Caixas()[0].texto, "implementar PegaSysDir");
  EXPECT_FALSE(ddl_->VerificaTabelaExiste());
  EXPECT_THROW(TTBDDL::ExisteJanela("", ""), std::runtime_error);
}

TEST_F(TBDDLTest, BackupCopiesTheTableFilesAndMarksTheConfiguration) {
  const char* antes = std::getenv("XDG_CONFIG_HOME");
  // Copied before setenv, which may invalidate the text getenv points at. Afterwards antes only
  // tells whether the variable was set at all, which decides between restoring and unsetting it.
  const std::string anterior = antes ? antes : "";
  ::setenv("XDG_CONFIG_HOME", (root_ + "/config").c_str(), 1);
  const std::string pasta = root_ + "/dados";
  fs::create_directories(pasta);
  std::ofstream(pasta + "/CLIENTE.DB") << "tabela";
  std::ofstream(pasta + "/CLIENTE.MB") << "memo";
  // The setting is stored under the upper-case name of the running program, and /proc/self/exe
  // gives that whatever the test binary is called.
  const std::string exe = [] {
    std::string n = fs::read_symlink("/proc/self/exe").filename().string();
    std::transform(n.begin(), n.end(), n.begin(), ::toupper);
    return n;
  }();
  TRegistro r;
  // Stored with a trailing slash, while XPathAlias is expected without it further down.
  r.Grava("VYN", exe, "RELATORIO", pasta + "/");
  // arquivo is given no connection, so the default one stands in. It is cleared after the backup
  // because TearDown destroys conn_.
  SetXConexaoPadrao(conn_.get());
  TTB arquivo("arquivo");
  arquivo.SetTableName("CLIENTE.DB");
  TTBDDL backup(arquivo);
  backup.CriaBackupTabela();
  SetXConexaoPadrao(nullptr);
  if (antes) ::setenv("XDG_CONFIG_HOME", anterior.c_str(), 1);
  else ::unsetenv("XDG_CONFIG_HOME");
  EXPECT_EQ(backup.XPathAlias, pasta);
  // For files the first letter is replaced, CLIENTE to BLIENTE, whereas a backup table gets a B in
  // front of its full name. The .MB file next to the .DB file is copied too.
  EXPECT_EQ(test::LeArquivo(pasta + "/BACKUP/BLIENTE.DB"), "tabela");
  EXPECT_EQ(test::LeArquivo(pasta + "/BACKUP/BLIENTE.MB"), "memo");
  EXPECT_EQ(direct_.QueryValue("select DADOS from CUSERCFG").AsString(), "-1");
}

}  // namespace
}  // namespace vyn::data

namespace vyn::data {
namespace {

TEST_F(TBDDLTest, BulkCopySkipsTheRowsThatFail) {
  ddl_->CriaTabela(*conn_, "TDDL_DUP");
  // The first call makes TDDL_DUP and this one, with backup, makes BTDDL_DUP. CriaTabela adds no
  // primary key, so the next statement creates the one that row 1/1 will collide with.
  ddl_->CriaTabela(*conn_, "TDDL_DUP", true);
  direct_.Execute("alter table BTDDL_DUP add constraint PK_BTDDL_DUP primary key (COD, SEQ)");
  direct_.Execute("insert into BTDDL_DUP values (1, 1, 'já')");
  direct_.Execute("insert into TDDL_DUP values (1, 1, 'A'), (1, 2, 'B'), (2, 1, 'C')");
  TTB origem("origem");
  origem.SetConnection(conn_.get());
  origem.SetTableName("TDDL_DUP");
  origem._TabelaVaziaPrimeiraExecucao = false;
  origem.Loaded();
  origem.Open();
  tb_->SetTableName("BTDDL_DUP");
  tb_->Loaded();
  tb_->Open();
  // Rows go from origem into the table behind ddl_, which is tb_. Both are opened beforehand.
  ddl_->AtualizaBanco(origem);
  EXPECT_FALSE(tb_->_VerificaSeCamposObrigatorios);
  // Row 1/1 hits the key and is skipped, 1/2 and 2/1 go in, and with the row already there that
  // makes 3. The old name 'já' shows that the skipped row did not overwrite it.
  EXPECT_EQ(Conta("select count(*) from BTDDL_DUP"), 3);
  EXPECT_EQ(direct_.QueryValue("select NOME from BTDDL_DUP where COD = 1 and SEQ = 1").AsString(), "já");
  EXPECT_EQ(direct_.QueryValue("select NOME from BTDDL_DUP where COD = 2 and SEQ = 1").AsString(), "C");
}

TEST_F(TBDDLTest, FailuresAreShownOnlyWhenTheConnectionRaises) {
  direct_.Execute("insert into SATRIB (arquivo, nome, sequencia, Tipo, tamanho, chave_de_pesquisa) "
                  "values ('TDDL_DUP', 'RUIM', 9, 'ftNadaDisso', 0, 0)");
  ddl_->CriaTabela(*conn_, "TDDL_DUP");  // logged by the connection, not shown
  EXPECT_FALSE(Tabela("TDDL_DUP"));
  EXPECT_TRUE(spy_->Caixas().empty());
  conn_->SetExibeMsgErroExecuteDirect(true);
  // With the flag on, CriaTabela shows the failure and still does not throw, unlike
  // AtualizaTabela, which raises under the same setting.
  EXPECT_NO_THROW(ddl_->CriaTabela(*conn_, "TDDL_DUP"));
  ASSERT_EQ(spy_->Caixas().size(), 2u);
  EXPECT_EQ(spy_->Caixas()[1].texto, "Erro ao criar tabela TDDL_DUP");
  EXPECT_EQ(spy_->Caixas()[1].altura, 396);
  // The unknown type word left no type after the column name, which is why the server rejects the
  // statement. The script is written for a failed create as well.
  EXPECT_NE(test::LeArquivo(root_ + "/erroCria.sql").find(",RUIM )"), std::string::npos);
  // Clears the boxes seen so far, so the next count of 2 belongs to ReCriaTabela alone.
  spy_->Limpar();
  EXPECT_NO_THROW(ddl_->ReCriaTabela(*conn_, "TDDL_DUP"));
  ASSERT_EQ(spy_->Caixas().size(), 2u);
  EXPECT_EQ(spy_->Caixas()[1].texto, "Erro ao criar tabela TDDL_DUP");
}

}  // namespace
}  // namespace vyn::data
