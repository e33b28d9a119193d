// Creating a production process in a sub-order: its sequence, its times, the
// two rows written together, codes that are never given twice, and
// creations racing in one sub-order.
#include "production/bl_servico.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

#include "framework/data/connection/connection.h"
#include "runtime/bl_funcoes_db.h"
#include "support/database_helpers.h"
#include "support/fixtures.h"

namespace vyn {
namespace {

TDateTime Hora(int h, int m, int s) { return EncodeTime(h, m, s); }

// The row a terminal sends: sub-order 1/100/2, service type 3.
MemTable Entrada(TDateTime unitario, int qtde, TDateTime setup = Hora(0, 20, 0)) {
  // The time per piece and the quantity vary from test to test, while the setup time defaults to
  // 20 minutes. AppendRow fills by position, so its values must stay in the order of the AddColumn
  // calls.
  MemTable t;
  t.AddColumn(Column{"COD_EMPRESA", FieldType::dtInt32});
  t.AddColumn(Column{"COD_OS", FieldType::dtInt32});
  t.AddColumn(Column{"COD_OS_AUX", FieldType::dtInt32});
  t.AddColumn(Column{"COD_TP_SERVICO", FieldType::dtInt32});
  t.AddColumn(Column{"TIPOSERVICO", FieldType::dtWideString, 60});
  t.AddColumn(Column{"TEMPO_SETUP", FieldType::dtTime});
  t.AddColumn(Column{"TEMPO_UNITARIO", FieldType::dtTime});
  t.AddColumn(Column{"QTDE", FieldType::dtInt32});
  t.AppendRow({1, 100, 2, 3, "Usinagem", Value::FromDateTime(setup), Value::FromDateTime(unitario), qtde});
  return t;
}

// Gives each test its own database with order 100 and its sub-orders 2 and 3, known generator
// values and a stopped clock, so that codes, sequences and dates can be checked as exact values.
class ProcessCreation : public ::testing::Test {
 protected:
  void SetUp() override {
    // The code generator keeps state in the process between calls. Codes left over from an earlier
    // test would not match a new database whose generator starts again at 1000.
    UBLFuncoes::EsquecerIncrementos();
    db_ = test::FreshDatabase(test::SharedCluster(), "serv");
    conn_ = Conectar();
    conn_.Execute("insert into TOS_AUX (COD_EMPRESA, COD_OS, CODIGO) values (1, 100, 2), (1, 100, 3)");
    // VALOR is the last number given out, so the first process code is 1001 and the first AUT_ is
    // 7001.
    conn_.Execute("insert into TGENERAT (COD_EMPRESA, TABELA, VALOR) values (1, 'TPRO_PRO', 1000), "
                  "(1, 'TPRO_PROAUT_', 7000)");
    // The time of 16:45:30 is deliberate: a launch date that kept its time part would differ from
    // the plain date expected later.
    BLServico::SetClock([] { return EncodeDateTime(2024, 3, 5, 16, 45, 30, 0); });
  }
  void TearDown() override {
    // The clock is shared by the whole class and outlives the fixture, so it has to be taken back
    // here along with the generator's memory.
    BLServico::SetClock(nullptr);
    UBLFuncoes::EsquecerIncrementos();
  }

  // Opens a new connection on each call, which lets the racing threads work in separate database
  // sessions.
  data::Connection Conectar() { return data::Connection::Direct(test::PgParams(test::SharedCluster(), db_)); }
  // Codes such as X2-10 are unique per sub-order and sequence, and their letter keeps them apart
  // from the numeric codes the generator gives.
  void Processos(const std::vector<int>& sequencias, int osAux = 2) {
    for (int s : sequencias)
      conn_.Execute("insert into TPRO_PRO (COD_EMPRESA, CODIGO, COD_OS, COD_OS_AUX, SEQ) values (1, :C, 100, :A, :S)",
                    {{"C", "X" + std::to_string(osAux) + "-" + std::to_string(s)}, {"A", osAux}, {"S", s}});
  }
  int64_t Count(const std::string& sql) { return conn_.QueryValue(sql).AsInteger(); }

  std::string db_;
  data::Connection conn_;
};

TEST_F(ProcessCreation, TheSequenceFollowsTheSubOrdersProcesses) {
  struct Caso {
    const char* nome;
    std::vector<int> existentes;
    int esperada;
  };
  // The expected values fit a search that starts at ten times the number of processes, but at
  // least 10, and moves on by tens while the number is taken. With 20, 30 and 40 there are three
  // processes: 30 and 40 are taken, so 50 comes out although 10 is free.
  const Caso casos[] = {
      {"an empty sub-order starts at 10", {}, 10},
      {"10 and 20 taken: 20 is taken, so 30", {10, 20}, 30},
      {"10 and 40: 20 is free", {10, 40}, 20},
      {"one process at 5: 10 is free", {5}, 10},
      {"20, 30 and 40: from 30 on, 50 is the first free", {20, 30, 40}, 50},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    // The rows go back to none for each case, but the generator does not. Codes therefore keep
    // rising from case to case, and the check below looks the row up by the code returned.
    conn_.Execute("delete from TPRO_PRO");
    conn_.Execute("delete from TKPI_PRO_PRO");
    Processos(c.existentes);
    Processos({10, 20, 30, 40, 50}, 3);  // another sub-order does not count
    std::string codigo;
    int sequencia = 0;
    BLServico::CriarProcessoProdutivo(conn_, Entrada(Hora(0, 10, 0), 1), 0, codigo, sequencia);
    EXPECT_EQ(sequencia, c.esperada);
    EXPECT_EQ(conn_.QueryValue("select SEQ from TPRO_PRO where CODIGO = :C", {{"C", codigo}}).AsInteger(),
              c.esperada);
  }
}

TEST_F(ProcessCreation, TheRowsCarryTheTimesCodesAndTodaysDate) {
  std::string codigo;
  int sequencia = 0;
  // The unit time of 15:30 counts as 15 minutes in the hour figures: 15 / 60 = 0.25, and 0.25 x 6
  // pieces = 1.5 hours, or 01:30:00. The two text estimates still keep their 30 seconds.
  BLServico::CriarProcessoProdutivo(conn_, Entrada(Hora(0, 15, 30), 6, Hora(0, 45, 0)), 0, codigo, sequencia);
  EXPECT_EQ(codigo, "1001");
  const MemTable p = conn_.Query("select * from TPRO_PRO where CODIGO = '1001'");
  ASSERT_EQ(p.RowCount(), 1u);
  EXPECT_EQ(p.Get(0, "COD_EMPRESA").AsInteger(), 1);
  EXPECT_EQ(p.Get(0, "AUT_").AsInteger(), 7001);
  EXPECT_EQ(p.Get(0, "COD_OS").AsInteger(), 100);
  EXPECT_EQ(p.Get(0, "COD_OS_AUX").AsInteger(), 2);
  EXPECT_EQ(p.Get(0, "SEQ").AsInteger(), 10);
  EXPECT_EQ(p.Get(0, "COD_TP_SERVICO").AsInteger(), 3);
  EXPECT_EQ(p.Get(0, "TIPOSERVICO").AsString(), "Usinagem");
  EXPECT_EQ(p.Get(0, "DT_LANCAMENTO").AsDateTime(), EncodeDate(2024, 3, 5));  // no time part
  EXPECT_NEAR(p.Get(0, "TEMPO_SETUP").AsDateTime(), Hora(0, 45, 0), 1e-9);
  EXPECT_NEAR(p.Get(0, "TEMPO_SETUP_TIME").AsDateTime(), Hora(0, 45, 0), 1e-9);
  EXPECT_EQ(p.Get(0, "ESTIMATIVA_TIME").AsString(), "00:15:30");
  EXPECT_EQ(p.Get(0, "ESTIMATIVA_TIME_UNI").AsString(), "00:15:30");
  EXPECT_DOUBLE_EQ(p.Get(0, "HR_ESTIMADAS_UNI").AsFloat(), 0.25);  // the seconds are ignored
  EXPECT_DOUBLE_EQ(p.Get(0, "TOTAL_HRS").AsFloat(), 1.5);
  EXPECT_DOUBLE_EQ(p.Get(0, "HR_ESTIMADAS").AsFloat(), 1.5);
  EXPECT_EQ(p.Get(0, "TOTAL_HRS_TIME").AsString(), "01:30:00");
  const MemTable k = conn_.Query("select COD_EMPRESA, COD_OS, COD_OS_AUX, COD_PROCESSO from TKPI_PRO_PRO");
  ASSERT_EQ(k.RowCount(), 1u);
  EXPECT_EQ(k.Rows()[0], (MemTable::Row{int64_t{1}, int64_t{100}, int64_t{2}, "1001"}));
}

TEST_F(ProcessCreation, WhatCannotBeCreatedWritesNothing) {
  struct Caso {
    const char* nome;
    MemTable entrada;
    std::string erro;
  };
  MemTable semQtde = Entrada(Hora(0, 10, 0), 1);
  MemTable semLinhas = Entrada(Hora(0, 10, 0), 1);
  semLinhas.EmptyRows();
  MemTable semCampo;
  semCampo.AddColumn(Column{"COD_EMPRESA", FieldType::dtInt32});
  semCampo.AppendRow({1});
  // 1 hour x 24 pieces reaches a full day and 1 hour x -1 falls below zero, both outside what a
  // time of day can hold. The last column is a fragment to be found in the error message, not the
  // whole text.
  const Caso casos[] = {
      {"24 hours in all is no time of day", Entrada(Hora(1, 0, 0), 24), "ConverteFloatDateTime"},
      {"a negative quantity neither", Entrada(Hora(1, 0, 0), -1), "ConverteFloatDateTime"},
      {"a row without the fields", semCampo, "COD_OS"},
      {"no row at all", semLinhas, "Nenhum processo informado."},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    // Both start with recognisable values because a failure treats them differently: the code must
    // come back empty, while the sequence must keep its -5.
    std::string codigo = "antes";
    int sequencia = -5;
    try {
      BLServico::CriarProcessoProdutivo(conn_, c.entrada, 0, codigo, sequencia);
      ADD_FAILURE() << "created " << codigo;
    } catch (const std::exception& e) {
      EXPECT_NE(std::string(e.what()).find(c.erro), std::string::npos) << e.what();
    }
    EXPECT_EQ(codigo, "");
    EXPECT_EQ(sequencia, -5);
    EXPECT_EQ(Count("select count(*) from TPRO_PRO"), 0);
    EXPECT_EQ(Count("select count(*) from TKPI_PRO_PRO"), 0);
    EXPECT_FALSE(conn_.InTransaction());
  }
  // Nothing was drawn either.
  EXPECT_EQ(Count("select VALOR from TGENERAT where TABELA = 'TPRO_PRO'"), 1000);
}

// The generator reserves outside the creation's transaction: the failed
// creation's code is a gap, also for a server started afresh.
TEST_F(ProcessCreation, ACodeDrawnByAFailedCreationIsNeverGivenAgain) {
  // The trigger refuses the indicator row, so the creation fails after its code was drawn and its
  // process row was written.
  conn_.Execute(
      "create function recusa_kpi() returns trigger as $$ begin raise exception 'indicador recusado'; end $$ "
      "language plpgsql");
  conn_.Execute("create trigger recusa before insert on TKPI_PRO_PRO for each row execute function recusa_kpi()");
  std::string codigo;
  int sequencia = 0;
  EXPECT_THROW(BLServico::CriarProcessoProdutivo(conn_, Entrada(Hora(0, 10, 0), 1), 0, codigo, sequencia),
               std::exception);
  EXPECT_EQ(Count("select count(*) from TPRO_PRO"), 0);  // its process row went back with it
  conn_.Execute("drop trigger recusa on TKPI_PRO_PRO");

  // 1001 went to the failed creation, so this one gets 1002. The sequence is still 10, because no
  // process row was left in the sub-order.
  BLServico::CriarProcessoProdutivo(conn_, Entrada(Hora(0, 10, 0), 1), 0, codigo, sequencia);
  EXPECT_EQ(codigo, "1002");
  EXPECT_EQ(sequencia, 10);
  UBLFuncoes::EsquecerIncrementos();  // as after a restart
  BLServico::CriarProcessoProdutivo(conn_, Entrada(Hora(0, 10, 0), 1), 0, codigo, sequencia);
  // The stored generator value already lies beyond the numbers held in memory, so forgetting them
  // skips the rest of that range: the next code is above 1501 instead of being 1003.
  EXPECT_GT(std::stoll(codigo), 1001 + 500);
  EXPECT_EQ(sequencia, 20);
  EXPECT_EQ(Count("select count(*) from TPRO_PRO where CODIGO = '1001'"), 0);
}

TEST_F(ProcessCreation, TenCreationsAtOnceInOneSubOrderGetTheirOwnSequencesAndCodes) {
  constexpr int kVezes = 10;
  // The vectors get their full size before the threads start and each thread writes its own index,
  // so no lock is needed. They are read after the joins.
  std::vector<std::string> codigos(kVezes);
  std::vector<int> sequencias(kVezes);
  std::vector<std::string> erros(kVezes);
  std::vector<std::thread> threads;
  for (int i = 0; i < kVezes; ++i)
    threads.emplace_back([&, i] {
      // An exception that leaves a thread function ends the whole program, so its text is kept and
      // checked after the joins.
      try {
        data::Connection c = Conectar();
        BLServico::CriarProcessoProdutivo(c, Entrada(Hora(0, 10, 0), 1), 0, codigos[i], sequencias[i]);
      } catch (const std::exception& e) {
        erros[i] = e.what();
      }
    });
  for (std::thread& t : threads) t.join();
  for (const std::string& e : erros) EXPECT_EQ(e, "");
  EXPECT_EQ(std::set<std::string>(codigos.begin(), codigos.end()).size(), size_t{kVezes});
  // Ten creations must fill 10 to 100 without a gap or a repeat. Two creations that read the same
  // rows before either had written would come out with the same sequence.
  EXPECT_EQ(std::set<int>(sequencias.begin(), sequencias.end()),
            (std::set<int>{10, 20, 30, 40, 50, 60, 70, 80, 90, 100}));
  EXPECT_EQ(Count("select count(distinct SEQ) from TPRO_PRO"), kVezes);
  EXPECT_EQ(Count("select count(*) from TKPI_PRO_PRO"), kVezes);
}

}  // namespace
}  // namespace vyn
