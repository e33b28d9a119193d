// The business routines that read and write the plant database, on the
// private PostgreSQL through a framework connection: the archive of deleted
// financial entries, a material's dimensions, the inspection quota types
// and the connection's one-line description.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "framework/data/framework_fixture.h"
#include "framework/data/tb/tb.h"
#include "framework/util/db/negocio.h"
#include "framework/util/globais.h"

namespace vyn::util {
namespace {

// The routines run on conn_, while rows are prepared and checked through direct_, so a check sees
// only what the routine has really committed. The global user name is swapped for the test because
// the archive records it.
class NegocioDb : public test::FrameworkDatabase {
 protected:
  void SetUp() override {
    FrameworkDatabase::SetUp();
    conn_ = Nova("DM");
    conn_->Open();
    ASSERT_TRUE(conn_->Connected());
    usuario_ = Globais().XUsuario;
    Globais().XUsuario = "ANA";
  }
  void TearDown() override {
    Globais().XUsuario = usuario_;
    // The test's own connection goes before the base class tears down the database it is connected
    // to.
    conn_.reset();
    FrameworkDatabase::TearDown();
  }
  // The payable as a screen holds it: read into a dataset.
  std::unique_ptr<DataSet> Pagar(int codigo) {
    // The row is copied into memory, so the routine receives a dataset that no longer depends on
    // the table.
    auto d = std::make_unique<DataSet>(
        direct_.Query("select * from tpagar where cod_empresa = 1 and codigo = :C", {{"C", codigo}}));
    d->Open();
    return d;
  }
  std::unique_ptr<data::TJUVConnection> conn_;
  std::string usuario_;
};

TEST_F(NegocioDb, ADeletedPayableIsArchivedWithItsPlanRows) {
  direct_.Execute("insert into tpagar (cod_empresa, codigo, cod_fornecedor, fornecedor, cod_aut_pagar, valor, log)"
                  " values (1, 77, 5, 'ACO SA', 900, 12.5, 'criado')");
  // Plan rows belong to the payable by company, supplier and codigo_pagar, which matches
  // cod_aut_pagar (900), not codigo (77). The last three rows each differ in one of these:
  // supplier 6, payable 901 and company 2.
  direct_.Execute("insert into tpag_plan_contas (cod_empresa, codigo, cod_fornecedor, codigo_pagar,"
                  " numero_plano_contas, valor) values (1, 1, 5, 900, '1.01', 10), (1, 2, 5, 900, '1.02', 2.5),"
                  " (1, 3, 6, 900, '9.99', 1), (1, 4, 5, 901, '9.98', 1), (2, 5, 5, 900, '9.97', 1)");
  // The dataset returned by Pagar lives until the end of this statement, long enough for the call.
  // The true argument selects the payable tables.
  EnviaLancamentoFinanceiroParaExclusao(*conn_, *Pagar(77), true, 0);
  const MemTable a = direct_.Query("select * from tpagar_exclusao");
  ASSERT_EQ(a.RowCount(), 1u);
  EXPECT_NE(a.Get(0, "codigo").AsInteger(), 77) << "the archive numbers its own rows";
  EXPECT_EQ(a.Get(0, "cod_aut_pagar").AsInteger(), 900);
  EXPECT_EQ(a.Get(0, "fornecedor").AsString(), "ACO SA");
  EXPECT_EQ(a.Get(0, "log").AsString(), "criado");
  EXPECT_EQ(a.Get(0, "usuario_exclusao").AsString(), "ANA");
  EXPECT_EQ(a.Get(0, "modulo_exclusao").AsString(), "");
  // The moment of deletion is stored in two columns, a whole day and a fraction, so their sum is a
  // complete date and time.
  const TDateTime dia = a.Get(0, "dt_exclusao").AsDateTime(), hora = a.Get(0, "hora_exclusao").AsDateTime();
  EXPECT_EQ(dia, static_cast<int64_t>(dia)) << "the date at 00:00";
  EXPECT_LT(hora, 1.0) << "the time on day 0";
  // An hour of tolerance leaves room for a slow run.
  EXPECT_NEAR(dia + hora, Now(), 1.0 / 24);
  EXPECT_EQ(direct_.QueryValue("select string_agg(numero_plano_contas, ',' order by codigo)"
                               " from tpag_plan_contas_exclusao")
                .AsString(),
            "1.01,1.02")
      << "only the entry's own rows";
}

// The entry and its plan rows are archived in one transaction. The first plan row fits and the
// second fails, so work already done has to be undone.
TEST_F(NegocioDb, AnArchiveFailingHalfwayLeavesNothing) {
  direct_.Execute("insert into tpagar (cod_empresa, codigo, cod_fornecedor, cod_aut_pagar) values (1, 78, 5, 902)");
  // the second plan row does not fit the archive's column
  direct_.Execute("insert into tpag_plan_contas (cod_empresa, codigo, cod_fornecedor, codigo_pagar,"
                  " numero_plano_contas) values (1, 1, 5, 902, '1.01'), (1, 2, 5, 902, 'MUITO-LONGO-1234')");
  EXPECT_THROW(EnviaLancamentoFinanceiroParaExclusao(*conn_, *Pagar(78), true, 0), data::DatabaseError);
  EXPECT_EQ(Conta("select count(*) from tpagar_exclusao"), 0);
  EXPECT_EQ(Conta("select count(*) from tpag_plan_contas_exclusao"), 0);
  // A transaction left open would make the later call on this same connection fail or join it.
  EXPECT_FALSE(conn_->InTransaction());
  // the connection goes on
  direct_.Execute("update tpag_plan_contas set numero_plano_contas = '1.02' where codigo = 2");
  // With the long number shortened, the same call succeeds, which shows that the failed attempt
  // left nothing in the way.
  EnviaLancamentoFinanceiroParaExclusao(*conn_, *Pagar(78), true, 0);
  EXPECT_EQ(Conta("select count(*) from tpag_plan_contas_exclusao"), 2);
}

TEST_F(NegocioDb, AReceivableGoesToItsOwnArchive) {
  direct_.Execute("insert into treceber (cod_empresa, codigo, cod_cliente, cliente, cod_aut_receber, valor)"
                  " values (1, 3, 8, 'ACME', 40, 9)");
  direct_.Execute("insert into trec_plan_contas (cod_empresa, codigo, cod_cliente, codigo_receber,"
                  " numero_plano_contas, valor) values (1, 1, 8, 40, '2.01', 9)");
  auto d = std::make_unique<DataSet>(direct_.Query("select * from treceber"));
  d->Open();
  // The false argument selects the receivable tables, whose plan rows are matched by
  // codigo_receber (40).
  EnviaLancamentoFinanceiroParaExclusao(*conn_, *d, false, 0);
  EXPECT_EQ(direct_.QueryValue("select cliente from treceber_exclusao").AsString(), "ACME");
  EXPECT_EQ(direct_.QueryValue("select numero_plano_contas from trec_plan_contas_exclusao").AsString(), "2.01");
  EXPECT_EQ(Conta("select count(*) from tpagar_exclusao"), 0);
}

TEST_F(NegocioDb, TheDimensionsInWordsLeaveOutTheUnlabelledOnes) {
  // Type 1 labels only its first and third dimensions, type 2 only its second. The rows of company
  // 2 share the codes and would show up in the text if the company were not part of the search.
  direct_.Execute("insert into ttipo_me (cod_empresa, codigo, descricao, descricao_d1, descricao_d2, descricao_d3,"
                  " descricao_d4) values (1, 1, 'CHAPA', 'mm esp', '', 'mm larg', null),"
                  " (1, 2, 'O''RING', null, 'mm', null, null), (2, 1, 'OUTRA', 'x', 'x', 'x', 'x')");
  direct_.Execute("insert into tformato_me (cod_empresa, codigo, descricao) values (1, 4, ' RET'), (2, 4, 'X')");
  // 9 and 7 are left out because their labels are empty and null. Numbers are written with a
  // decimal comma and without needless zeros.
  EXPECT_EQ(DescricaoMedidasME(1, 1, 4, 2.5, 9, 1200, 7, *conn_), "CHAPA RET -   2,5 mm esp   x   1200 mm larg");
  // The "x" belongs to the second dimension, so it stays even though the first one is left out.
  EXPECT_EQ(DescricaoMedidasME(1, 2, 4, 1, 3.25, 0, 0, *conn_), "O'RING RET -      x   3,25 mm");
  EXPECT_EQ(DescricaoMedidasME(1, 9, 4, 1, 1, 1, 1, *conn_), "") << "no such type";
  EXPECT_TRUE(spy_->Eventos().empty());
  // Dropping the column makes the query itself fail. That gives an empty text too, but with one
  // message, whereas an unknown type stays silent.
  direct_.Execute("alter table tformato_me drop column descricao");
  EXPECT_EQ(DescricaoMedidasME(1, 1, 4, 1, 1, 1, 1, *conn_), "");
  const auto eventos = spy_->Eventos();
  ASSERT_EQ(eventos.size(), 1u);
  EXPECT_EQ(eventos[0].rfind("mensagem ", 0), 0u) << eventos[0];
}

TEST_F(NegocioDb, TheTwoQuotaTypesAreMadeOncePerCompany) {
  // Company 1 already has a type with code 1. Its own name must survive, and only code 0 is added.
  direct_.Execute("insert into TTIPO_COTA (COD_EMPRESA, CODIGO, NOME) values (1, 1, 'PROPRIO')");
  VerificaTipoDeCotaInspecao(*conn_, 1);
  // The repeated call finds both codes and adds nothing; company 2 starts empty and receives both.
  VerificaTipoDeCotaInspecao(*conn_, 1);
  VerificaTipoDeCotaInspecao(*conn_, 2);
  EXPECT_EQ(direct_.QueryValue("select string_agg(COD_EMPRESA || ':' || CODIGO || ':' || NOME, ','"
                               " order by COD_EMPRESA, CODIGO) from TTIPO_COTA")
                .AsString(),
            "1:0:NORMAL,1:1:PROPRIO,2:0:NORMAL,2:1:REINSPEÇÃO");
}

TEST_F(NegocioDb, TheConnectionInOneLineNeverShowsThePassword) {
  const data::ConnectionParams p = test::PgParams(test::SharedCluster(), database_);
  const std::string texto = TipoBancoString(*conn_);
  EXPECT_EQ(texto, "tbPostgreSQL " + p.user + " " + p.server + " " + database_);
  // SQL Server shows host and database apart, while Interbase joins host, path and database into
  // "srv:/dados/plant". The path is set in both cases but appears only in the second.
  for (auto [tipo, esperado] : {std::pair{TTipoBanco::tbSQLServer, "tbSQLServer sa srv,1433 plant"},
                                std::pair{TTipoBanco::tbInterbase, "tbInterbase sa srv:/dados/plant"}}) {
    data::TAlias a;
    a.Alias = "SENHA";
    a.TipoBanco = tipo;
    a.HostName = "srv,1433";
    if (tipo == TTipoBanco::tbInterbase) a.HostName = "srv";
    a.Path = "/dados/";
    a.DataBase = "plant";
    a.UserName = "sa";
    a.Password = "segredo123";
    data::TJUVConnection c;
    // The alias is registered and then selected by name. No Open call is made, so the text comes
    // from the settings alone.
    c.AdicionaAlias(a, false, ini_);
    c.SetAlias("SENHA");
    EXPECT_EQ(TipoBancoString(c), esperado);
  }
}


// Prepares one client row and a dictionary in which PERC is marked as not to be duplicated, so the
// copy has a field to leave out for that reason alone.
class DuplicaTB : public test::FrameworkDatabase {
 protected:
  void SetUp() override {
    FrameworkDatabase::SetUp();
    test::LoadFixture(direct_, "framework_tb.sql");
    direct_.Execute("update SATRIB set bloquear_duplicacao = 1 where arquivo = 'TCLIENTE' and nome = 'PERC'");
    direct_.Execute("insert into TCLIENTE (COD_EMPRESA, CODIGO, NOME, VALOR, PERC, QTDE, GUID) values"
                    " (1, 1, 'ANA', 1.5, 10, 2, '{A}')");
    conn_ = Nova("DM");
    conn_->Open();
    ASSERT_TRUE(conn_->Connected());
  }
  void TearDown() override {
    conn_.reset();
    FrameworkDatabase::TearDown();
  }
  std::unique_ptr<data::TJUVConnection> conn_;
};

TEST_F(DuplicaTB, TheWrappersCopyLeavesGuidBlockedAndKeyFields) {
  // The wrapper is local to the test, so it is destroyed before TearDown releases the connection
  // it points to.
  data::TTB tb("tbCliente");
  tb.SetConnection(conn_.get());
  tb.SetTableName("TCLIENTE");
  tb.Loaded();
  tb.Open();
  tb.Close();
  tb.Open();  // the first open is empty
  ASSERT_EQ(tb.RecordCount(), 1u);
  // The extra field to leave out is given in lower case and still matches QTDE.
  DuplicaRegistro(tb, "qtde");
  ASSERT_EQ(tb.State(), DataSetState::dsInsert);
  // PERC is empty because of the dictionary, COD_EMPRESA and CODIGO because they are the key, and
  // QTDE because the caller named it.
  for (const char* c : {"PERC", "COD_EMPRESA", "CODIGO", "QTDE"}) EXPECT_TRUE(tb.FieldByName(c).IsNull()) << c;
  const std::string guid = tb.FieldByName("GUID").AsString();
  EXPECT_NE(guid, "{A}") << "the new record keeps the identifier its new-record step drew";
  EXPECT_EQ(guid.size(), 15u);
  EXPECT_EQ(tb.FieldByName("NOME").AsString(), "ANA");
  EXPECT_DOUBLE_EQ(tb.FieldByName("VALOR").AsFloat(), 1.5);
  // The copy was left in insert state for the user to complete; cancelling drops it without
  // writing a row.
  tb.Cancel();
}

}  // namespace
}  // namespace vyn::util
