// The audited query, the settings routines and the audit line, the per-user
// value store and the report table list.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>

#include "core/datetime.h"
#include "core/inifile.h"
#include "framework/data/tb/componentes.h"
#include "framework/data/framework_fixture.h"
#include "framework/data/facade/juv_connection.h"
#include "framework/data/dictionary/tini.h"
#include "framework/data/facade/tini_rotinas.h"
#include "framework/data/facade/vyn_query.h"
#include "framework/util/globais.h"

namespace vyn::data {
namespace {

namespace fs = std::filesystem;

// Statements run through conn_, the connection under test, while direct_ prepares and checks the
// data separately, so the checks add no audit lines of their own.
class QueryTest : public test::FrameworkDatabase {
 protected:
  void SetUp() override {
    FrameworkDatabase::SetUp();
    conn_ = Nova("DM");
    conn_->SetCarregarTabelasSistema(false);
    conn_->Open();
    ASSERT_TRUE(conn_->Connected());
    // Two rows with codigo 1 and 2; the row counts expected in the tests start from these.
    direct_.Execute("insert into TSOL_MAX_OS (cod_empresa, codigo, cod_os) values (1, 1, 10), (1, 2, 20)");
  }
  void TearDown() override {
    // The active screen and the user name are global and would leak into the next test's audit
    // lines. The connection is released before the base class tears down the database.
    SetTelaAtiva(nullptr);
    util::Globais().XUsuario.clear();
    conn_.reset();
    FrameworkDatabase::TearDown();
  }
  std::vector<std::string> Linhas() {
    std::vector<std::string> out;
    const MemTable t = direct_.Query("select DESCRICAO from TLOG_SISTEMA order by DATA");
    for (const auto& row : t.Rows()) out.push_back(row[0].AsString());
    return out;
  }
  // The audit prefix when no user and no screen are set: the name is empty, hence the two blanks
  // after "usuario :".
  static std::string Linha(const std::string& texto) {
    return "usuario :  - Tela: Não foi possível identificar a tela - " + texto;
  }
  std::unique_ptr<TJUVConnection> conn_;
};

TEST_F(QueryTest, CommandTextAndExecutionAreBothAudited) {
  VYNQuery q(conn_.get(), "qApaga");
  // :codigo and :CODIGO are one parameter: a single value fills both and the audit line lists it
  // once.
  const std::string sql = "delete from tsol_max_os where codigo = :codigo and coalesce(:obs, '') = '' and codigo = :CODIGO";
  q.SetCommandText(sql);
  EXPECT_EQ(q.CommandText(), sql);
  EXPECT_EQ(q.SQL(), sql);
  EXPECT_EQ(Linhas(), std::vector<std::string>{Linha("Query SetCommandText : " + sql)});
  q.ParamByName("codigo", 1).ParamByName("obs", Value());
  // The null obs becomes '' through coalesce, so the row with codigo 1 matches and is deleted; in
  // the audit line the null shows as an empty text.
  EXPECT_EQ(q.ExecSQL(), 1);
  EXPECT_EQ(Linhas().back(), Linha("Query (qApaga) BeforeExec : " + sql + " / Parametros:  codigo = 1 obs = "));
  EXPECT_EQ(Linhas().size(), 2u);
  EXPECT_EQ(Conta("select count(*) from TSOL_MAX_OS"), 1);
}

TEST_F(QueryTest, WhatCountsAsAuditable) {
  struct Caso {
    const char* sql;
    bool auditavel;
  };
  // Both the word delete and the name of an audited table must occur, in any letter case.
  // DELETED_EM satisfies the first part inside a plain select, while TSOL_MAX is too short to
  // match TSOL_MAX_OS.
  const Caso casos[] = {
      {"delete from TSOL_MAX_OS", true},
      {"SELECT DELETED_EM FROM TSOL_MAX_OS", true},  // a substring test
      {"create trigger t after delete on tsol_max_os", true},
      {"delete from TSOL_MAX", false},
      {"select * from tsol_max_os", false},
      {"", false},
  };
  for (const Caso& k : casos) EXPECT_EQ(VYNQuery::Auditavel(k.sql), k.auditavel) << k.sql;
}

TEST_F(QueryTest, SqlSetDirectlyIsAuditedOnlyBeforeItRuns) {
  VYNQuery q(conn_.get(), "qLista");
  std::vector<std::string> ordem;
  // Records how many audit lines exist when the event fires, which is how the test tells which
  // comes first.
  q.BeforeExecute = [&](VYNQuery&) { ordem.push_back("evento " + std::to_string(Linhas().size())); };
  // The column name DELETE_X makes this harmless select auditable. Unlike SetCommandText, SetSQL
  // writes no line by itself.
  q.SetSQL("select codigo as DELETE_X, cast('a' as varchar(5)) as TEXTO from TSOL_MAX_OS order by codigo");
  EXPECT_TRUE(Linhas().empty());
  const MemTable& t = q.Open();
  EXPECT_EQ(t.RowCount(), 2u);
  EXPECT_EQ(ordem, std::vector<std::string>{"evento 0"});  // the event runs before the line
  EXPECT_EQ(Linhas(), std::vector<std::string>{Linha("Query (qLista) BeforeExec : " + q.SQL())});
  // Text columns come back as wide text (the map rules).
  EXPECT_EQ(t.Columns()[1].type, FieldType::dtWideString);
}

TEST_F(QueryTest, AnAuditLineTooLongForDescricaoStopsTheStatement) {
  VYNQuery q(conn_.get(), "q");
  const std::string longo = "delete from TSOL_MAX_OS /*" + std::string(1000, 'x') + "*/";
  EXPECT_THROW(q.SetCommandText(longo), DatabaseError);
  // The audit line is written before the text is accepted, so a failed audit leaves the query
  // without a command.
  EXPECT_TRUE(q.CommandText().empty());
  q.SetSQL(longo);
  EXPECT_THROW(q.ExecSQL(), DatabaseError);
  // Both rows are still there: the failed audit line stopped the delete before it reached the
  // table.
  EXPECT_EQ(Conta("select count(*) from TSOL_MAX_OS"), 2);
  EXPECT_TRUE(Linhas().empty());
  VYNQuery semConexao;
  EXPECT_THROW(semConexao.Open(), DatabaseError);
}

TEST_F(QueryTest, SettingsRowsWriteOnceAndReadBackThroughBothRoutines) {
  GravaTINI("Pesquisa", "Ultima", "primeira", conn_.get());
  GravaTINI("Pesquisa", "Ultima", "ação €", conn_.get());
  // The second write to the same section and key updates the row instead of adding one.
  EXPECT_EQ(Conta("select count(*) from TINI"), 1);
  EXPECT_EQ(LeTINI("Pesquisa", "Ultima", "x", conn_.get()), "ação €");
  EXPECT_EQ(VYNIni::GetValue(direct_, "Pesquisa", "Ultima", ""), "ação €");
  VYNIni::SetValue(direct_, "Grade", "Visao", "v1");
  EXPECT_EQ(LeTINI("Grade", "Visao", "", conn_.get()), "v1");
  GravaTINI("Grade", "Vazia", "", conn_.get());
  // The row exists but its value is empty, and an empty value reads as the default, just like a
  // missing row.
  EXPECT_EQ(LeTINI("Grade", "Vazia", "padrao", conn_.get()), "padrao");
  EXPECT_EQ(LeTINI("Grade", "Nenhuma", "padrao", conn_.get()), "padrao");
  // No connection: nothing written, an empty text read.
  GravaTINI("Grade", "Nada", "1", nullptr);
  // Without a connection the default is ignored as well.
  EXPECT_EQ(LeTINI("Grade", "Visao", "padrao", nullptr), "");
  // The three rows are Pesquisa/Ultima, Grade/Visao and Grade/Vazia; the write without a
  // connection added none.
  EXPECT_EQ(Conta("select count(*) from TINI"), 3);
  // A missing table is the database's error.
  direct_.Execute("drop table TINI");
  EXPECT_THROW(LeTINI("Grade", "Visao", "", conn_.get()), DatabaseError);
  EXPECT_THROW(GravaTINI("Grade", "Visao", "", conn_.get()), DatabaseError);
}

TEST_F(QueryTest, AuditLineNamesTheUserAndTheActiveScreen) {
  GravaLogSistema(conn_.get(), "sem tela");
  util::Globais().XUsuario = "maria";
  // The screen is given as a function that returns its name, not as a fixed text.
  SetTelaAtiva([] { return std::string("frmPedidos"); });
  const TDateTime antes = Now();
  GravaLogSistema(conn_.get(), "apagou o pedido 7");
  GravaLogSistema(nullptr, "nada");
  EXPECT_EQ(Linhas(), (std::vector<std::string>{Linha("sem tela"), "usuario : maria - Tela: frmPedidos - apagou o pedido 7"}));
  const TDateTime data = direct_.QueryValue("select max(DATA) from TLOG_SISTEMA").AsDateTime();
  // TDateTime counts in days, so 1/86400 is one second of tolerance for rounding in the stored
  // time.
  EXPECT_GE(data, antes - 1.0 / 86400);
  EXPECT_LE(data, Now() + 1.0 / 86400);
}

TEST_F(QueryTest, IniFileRoutinesOnDisk) {
  INIGravaString("Exportar", "Pasta", "/tmp/saida", "opcoes.ini", root_);
  // The folder may end in a slash or not; both forms reach the same file.
  EXPECT_EQ(INILeString("Exportar", "Pasta", "", "opcoes.ini", root_ + "/"), "/tmp/saida");
  EXPECT_EQ(INILeString("Exportar", "Nada", "padrao", "opcoes.ini", root_), "padrao");
  EXPECT_EQ(INILeString("Exportar", "Pasta", "padrao", "outro.ini", root_), "padrao");
  // The explicit length 3 keeps the zero byte inside the name; without it the text would end at
  // "x" and be a valid file name.
  EXPECT_THROW(INIGravaString("a", "b", "c", std::string("x\0y", 3), root_), std::invalid_argument);
}

TEST_F(QueryTest, PerUserValuesReadBackWhatWasWritten) {
  const std::string config = root_ + "/config";
  ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
  TRegistro r;
  r.Grava("Software\\VYN", "Pasta", "Alias PG", "/dados/pg");
  // A new object reads the value, so it must come from the file and not from the memory of r.
  EXPECT_EQ(TRegistro().Ler("Software\\VYN", "Pasta", "Alias PG"), "/dados/pg");
  EXPECT_EQ(TRegistro().Ler("Software\\VYN", "Outra", "Alias PG"), "");
  EXPECT_EQ(TRegistro::Arquivo(), config + "/VYN/registro.ini");
  // The third argument becomes the last part of the section name, after a backslash, and the
  // second is the key.
  EXPECT_EQ(IniFile(TRegistro::Arquivo()).ReadString("Software\\VYN\\Alias PG", "Pasta", ""), "/dados/pg");
  struct stat st {};
  ASSERT_EQ(::stat(TRegistro::Arquivo().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ::unsetenv("XDG_CONFIG_HOME");
  EXPECT_FALSE(conn_->xRegistro.InformacaoGlobal);
}

TEST_F(QueryTest, ReportTableListComesFromTheDefaultConnection) {
  SetXConexaoPadrao(nullptr);
  EXPECT_THROW(TabelasDoRelatorio(), std::runtime_error);
  SetXConexaoPadrao(conn_.get());
  const std::vector<TabelaRelatorio> tabelas = TabelasDoRelatorio();
  // Cleared before the assertions, since a failing ASSERT leaves the test at once and the global
  // would go on pointing to a connection that TearDown destroys.
  SetXConexaoPadrao(nullptr);
  const auto satrib = std::find_if(tabelas.begin(), tabelas.end(), [](const TabelaRelatorio& t) { return t.tabela == "satrib"; });
  ASSERT_NE(satrib, tabelas.end());
  EXPECT_EQ(satrib->owner, "");
  EXPECT_EQ(satrib->maxAlias, 63);
  EXPECT_FALSE(TDS{}.AutoEdit);
}

}  // namespace
}  // namespace vyn::data
