// The dashboards' task lists with their forecast chain, the quotation of
// each task's order, and today's OEE of every machine.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/regional.h"
#include "handlers/shared/plant_database.h"
#include "handlers/shared/thread_mensagem_compartilhado.h"

namespace vyn {
namespace {

using test::At;
using TMC = ThreadMensagemCompartilhado;

constexpr TDateTime kMinute = 1.0 / 1440;

TEST(TaskDuration, TheTotalTimeTextGivesHoursAndMinutes) {
  const struct {
    const char* text;
    int minutes;
  } cases[] = {
      {"2:30:00", 150},
      {"02:30", 150},
      {"2", 121},  // minutes missing count 1
      {"", 1},
      {" \t ", 1},
      {"abc", 1},  // no hours, minutes missing
      {"2:x", 121},
      {"2:", 121},
      {":45", 45},
      {"x:15:00", 15},
      {"0:00:59", 0},          // seconds are not used
      {" 1:05 ", 65},          // trimmed first
      {"1 :05", 5},            // a part with a blank is no integer
      {"99999999999:10", 10},  // beyond an integer: no hours
      {"-1:30", -30},
  };
  for (const auto& c : cases) EXPECT_NEAR(TMC::DuracaoTarefa(c.text), c.minutes * kMinute, 1e-12) << c.text;
}

class DashboardTasks : public test::PlantDatabase {
 protected:
  void SetUp() override {
    PlantDatabase::SetUp();
    for (const char* sql : {
             "insert into TFUNCION (COD_EMPRESA, CODIGO, NOME) values (1, 1, 'Maria Aparecida Souza')",
             "insert into TOS (COD_EMPRESA, CODIGO, TITULO) values (1, 100, 'Eixo'), (1, 200, 'Flange'), "
             "(1, 300, 'Polia')",
             "insert into TOS_AUX (COD_EMPRESA, COD_OS, CODIGO, N_DESENHO, REVISAO_DESENHO, POSICAO_DESENHO) "
             "values (1, 100, 1, 'D-9', 'A', '1')",
             "insert into TPRO_PRO (COD_EMPRESA, CODIGO, TOTAL_HRS, HS_REALIZADAS) values (1, 'P0', 2, 1)",
             // The task in progress and the queue; order 400 has no TOS row.
             "insert into TLISTA_TAREFA (COD_EMPRESA, CODIGO, COD_MAQUINA, COD_OPERACAO, SEQUENCIA, COD_OS, "
             "COD_OS_AUX, COD_OS_COMPLETO, SUBTITULO, NOME_OPERACAO, TITULO, N_DESENHO, REVISAO_DESENHO, "
             "POSICAO_DESENHO, TOTAL_HRS_TIME, NIVEL_URGENCIA) values "
             "(1, 10, 1, 'P0', 0, 100, 1, '100-1', 'Eixo', 'Tornear', 'Eixo', ' 123 ', 'B', '4', '9:00:00', 2), "
             "(1, 11, 1, 'P1', 1, 100, 1, '100-1', 'Eixo', 'Fresar', 'Eixo', null, null, null, '2:30:00', null), "
             "(1, 12, 1, 'P2', 2, 200, 1, '200-1', 'Flange', 'Furar', 'Flange', null, null, null, '2', 1), "
             "(1, 13, 1, 'P3', 3, 300, 1, '300-1', 'Polia', 'Retificar', 'Polia', null, null, null, '', null), "
             "(1, 14, 1, 'P4', 4, 400, 1, '400-1', null, null, null, null, null, null, null, null), "
             "(1, 15, 1, 'P5', 5, 100, 1, '100-1', 'Eixo', 'Lixar', 'Eixo', null, null, null, 'abc', null), "
             "(1, 16, 1, 'P6', 6, 200, 1, '200-1', 'Flange', 'Pintar', 'Flange', null, null, null, '2:x', null)",
             // Quotations: P88 for order 100, M14 for 300 and 400, another module only for 200.
             "insert into TORCAMENTO (cod_empresa, codigo, N_ORCAMENTO, CLIENTE) values "
             "(1, 1, 'ORC-42', 'Metalúrgica Sul'), (1, 2, 'ORC-7', 'Usinagem Norte'), (1, 3, 'ORC-9', 'Outro')",
             "insert into tos_solicitacao_necessidade (cod_empresa, cod_os, cod_solicitacao, guid_solicitacao) "
             "values (1, 100, 1, 'G100'), (1, 100, 2, 'G100B'), (1, 200, 1, 'G200'), (1, 300, 1, 'G300'), "
             "(1, 400, 1, 'G400')",
             "insert into TSOL_MAX_OS (cod_empresa, codigo, cod_os, guid_pai, modulo_origem) values "
             "(1, 1, 3, 'G100B', 'X99'), (1, 2, 1, 'G100', 'P88'), (1, 3, 3, 'G200', 'C10'), "
             "(1, 4, 2, 'G300', 'M14'), (1, 5, 2, 'G400', 'M14')",
         })
      Run(sql);
    dbNow_ = conn_.QueryValue("select localtimestamp").AsDateTime();
  }

  // The open report of the task in progress.
  void OpenCurrent() {
    Run("insert into TAPONTA_ABERTO (COD_EMPRESA, CODIGO, CONNECT_ORIGEM, COD_MAQUINA, COD_BARR, COD_FUNCIONARIO, "
        "FUNCIONARIO, DATA, INICIO) values (1, 1, 0, 1, 'P0', 1, 'Maria Aparecida Souza', :D, :I)",
        {{"D", Value::FromDateTime(DateOf(dbNow_))}, {"I", At(1899, 12, 30, 6, 15, 30, 500)}});
  }
  // Reports of order 100 closed on the clock's day (and one the day before).
  void ClosedToday() {
    const TDateTime hoje = DateOf(now_);
    const struct {
      int codigo;
      TDateTime dia;
      int ini, fim;  // hours
    } rows[] = {{1, hoje, 8, 9}, {2, hoje, 10, 11}, {3, hoje, 16, 17} /* after now */, {4, hoje - 1, 12, 13}};
    for (const auto& r : rows)
      Run("insert into TCTRL_PH (COD_EMPRESA, CODIGO, COD_MAQUINA, COD_BARR, COD_OS, COD_OS_AUX, COD_OS_COMPLETO, "
          "SUBTITULO, TP_MAQUINA, DATA, INICIO, DATA_FIM, FIM) values (1, :C, 1, 'PX', 100, 1, '100-1', 'Eixo', "
          "'Serrar', :D, :I, :D, :F)",
          {{"C", r.codigo},
           {"D", Value::FromDateTime(r.dia)},
           {"I", At(1899, 12, 30, r.ini, 0)},
           {"F", At(1899, 12, 30, r.fim, 0)}});
  }

  MemTable Vision(int machine = 1) { return Decode(TMC::GetCacheTarefaVision(conn_, machine)); }

  static void ExpectChain(const MemTable& t, size_t first, TDateTime start) {
    const int minutes[] = {150, 121, 1, 1, 1, 121};
    TDateTime at = start;
    for (size_t k = 0; k < std::size(minutes); ++k) {
      SCOPED_TRACE(k);
      ASSERT_LT(first + k, t.RowCount());
      EXPECT_EQ(t.Get(first + k, "TIPO"), Value("FUT"));
      EXPECT_NEAR(t.Get(first + k, "DT_INICIO_PREVISTO").AsDateTime(), at, 1e-9);
      at += minutes[k] * kMinute;
      EXPECT_NEAR(t.Get(first + k, "DT_TERMINO_PREVISTO").AsDateTime(), at, 1e-9);
    }
    EXPECT_EQ(t.RowCount(), first + std::size(minutes));
  }

  TDateTime dbNow_ = 0;
};

TEST_F(DashboardTasks, ACurrentTaskThatShouldHaveEndedEndsNowAndTheQueueFollows) {
  OpenCurrent();
  // Ten days on: the current task's forecast end (an hour after the
  // database's time) lies in the past.
  now_ = DateOf(dbNow_) + 10 + EncodeTime(15, 0, 0);
  ClosedToday();
  const MemTable t = Vision();
  ASSERT_EQ(t.RowCount(), 9u);

  // The newest previous reports first, start and end as recorded.
  EXPECT_EQ(t.Get(0, "TIPO"), Value("ANT"));
  EXPECT_NEAR(t.Get(0, "DT_INICIO_PREVISTO").AsDateTime(), DateOf(now_) + EncodeTime(10, 0, 0), 1e-9);
  EXPECT_NEAR(t.Get(0, "DT_TERMINO_PREVISTO").AsDateTime(), DateOf(now_) + EncodeTime(11, 0, 0), 1e-9);
  EXPECT_NEAR(t.Get(1, "DT_TERMINO_PREVISTO").AsDateTime(), DateOf(now_) + EncodeTime(9, 0, 0), 1e-9);
  EXPECT_EQ(t.Get(0, "FUNCIONARIO"), Value(""));
  EXPECT_EQ(t.Get(0, "COD_OPERACAO"), Value("PX"));
  EXPECT_EQ(t.Get(0, "TIPO_SERVICO"), Value("Serrar"));
  EXPECT_EQ(t.Get(0, "ITEM_NOME"), Value("Eixo"));
  EXPECT_EQ(t.Get(0, "DESENHO"), Value("[D-9(A)(1)]"));
  EXPECT_EQ(t.Get(0, "TAREFA_RITIMO"), Value(int64_t{0}));

  // The current task: its start, ending now, its operator's name whole.
  EXPECT_EQ(t.Get(2, "TIPO"), Value("ATU"));
  EXPECT_NEAR(t.Get(2, "DT_INICIO_PREVISTO").AsDateTime(), DateOf(dbNow_) + EncodeTime(6, 15, 30, 500), 1e-9);
  EXPECT_NEAR(t.Get(2, "DT_TERMINO_PREVISTO").AsDateTime(), now_, 1e-9);
  EXPECT_EQ(t.Get(2, "FUNCIONARIO"), Value("Maria Aparecida Souza"));
  EXPECT_EQ(t.Columns()[t.ColumnIndex("FUNCIONARIO")].size, 21);  // the stream records the longer size
  EXPECT_EQ(t.Get(2, "DESENHO"), Value("[123(B)(4)]"));
  EXPECT_EQ(t.Get(2, "LINHA_03"), Value("[123(B)(4)]"));
  EXPECT_EQ(t.Get(2, "TAREFA_RITIMO"), Value(int64_t{2}));
  EXPECT_TRUE(t.Get(2, "FUNCIONARIO_FOTO").IsNull());

  ExpectChain(t, 3, now_);
  EXPECT_EQ(t.Get(3, "COD_OPERACAO"), Value("P1"));
  EXPECT_EQ(t.Get(3, "TIPO_SERVICO"), Value("Fresar"));
  EXPECT_EQ(t.Get(3, "DESENHO"), Value("[()()]"));
  EXPECT_EQ(t.Get(6, "SUBTITULO").IsNull(), true);  // a null stays null
}

TEST_F(DashboardTasks, TheQueueStartsWhereTheCurrentTaskWillEnd) {
  OpenCurrent();
  now_ = EncodeDateTime(2020, 1, 6, 10, 0, 0, 0);  // long before the database's time
  const MemTable t = Vision();
  ASSERT_EQ(t.Get(0, "TIPO"), Value("ATU"));
  const TDateTime end = t.Get(0, "DT_TERMINO_PREVISTO").AsDateTime();
  // The database's time plus the hour left of the process.
  EXPECT_NEAR(end, dbNow_ + 1.0 / 24, 5 * kMinute);
  ExpectChain(t, 1, end);
}

TEST_F(DashboardTasks, WithoutCurrentWorkTheQueueStartsNow) {
  ExpectChain(Vision(), 0, now_);
  // Earlier reports of the day do not move the start into the past.
  ClosedToday();
  const MemTable t = Vision();
  ASSERT_EQ(t.Get(1, "TIPO"), Value("ANT"));
  ExpectChain(t, 2, now_);
  // A machine without tasks has an empty table.
  EXPECT_EQ(Vision(9).RowCount(), 0u);
}

TEST_F(DashboardTasks, TheCustomerComesFromTheOrdersQuotationOfTheTwoModules) {
  const MemTable t = Vision();
  const struct {
    const char* operacao;
    const char* cliente;
    const char* numero;
  } want[] = {
      {"P1", "Metalúrgica Sul", "ORC-42"},  // P88; the other request's module does not count
      {"P2", "", ""},                       // another module only
      {"P3", "Usinagem Norte", "ORC-7"},    // M14
      {"P4", "", ""},                       // an order without its TOS row
      {"P5", "Metalúrgica Sul", "ORC-42"},
  };
  ASSERT_GE(t.RowCount(), std::size(want));
  for (size_t k = 0; k < std::size(want); ++k) {
    SCOPED_TRACE(want[k].operacao);
    EXPECT_EQ(t.Get(k, "COD_OPERACAO"), Value(want[k].operacao));
    EXPECT_EQ(t.Get(k, "CLIENTE_NOME"), Value(want[k].cliente));
    EXPECT_EQ(t.Get(k, "ORCAMENTO_NUMERO"), Value(want[k].numero));
  }
}

TEST_F(DashboardTasks, DatabaseErrorsReachTheCaller) {
  Run("drop table TORCAMENTO");
  EXPECT_THROW(TMC::GetCacheTarefaVision(conn_, 1), data::DatabaseError);
  EXPECT_EQ(Vision(9).RowCount(), 0u);  // nothing to look up
}

TEST_F(DashboardTasks, TodaysOeeOfEveryMachine) {
  EXPECT_EQ(TMC::InfoMaquinaOEECompleto(conn_).RowCount(), 0u);
  Run("insert into TOEE (COD_EMPRESA, COD_MAQUINA, TIPO_INDICADOR, ANO, MES, SEMANA, DIA, DISPONIBILIDADE, "
      "PERFORMANCE, QUALIDADE) values (1, 2, 3, 2024, 3, 10, 5, 0.9, 0.8, 0.95), (2, 1, 3, 2024, 3, 10, 5, 0.5, "
      "null, 1), (1, 1, 3, 2024, 3, 10, 5, 0.7, 0.6, 0.99), (1, 1, 3, 2024, 3, 10, 4, 0.1, 0.1, 0.1), "
      "(1, 1, 2, 2024, 3, 10, 5, 0.2, 0.2, 0.2)");
  const MemTable t = TMC::InfoMaquinaOEECompleto(conn_);
  ASSERT_EQ(t.ColumnCount(), 4u);
  EXPECT_EQ(t.Columns()[0].type, FieldType::dtInt32);
  EXPECT_EQ(t.Columns()[1].type, FieldType::dtDouble);
  ASSERT_EQ(t.RowCount(), 3u);
  EXPECT_EQ(t.Get(0, "COD_MAQUINA"), Value(int64_t{1}));
  EXPECT_EQ(t.Get(0, "QUALIDADE"), Value(0.99));
  EXPECT_EQ(t.Get(1, "COD_MAQUINA"), Value(int64_t{2}));
  EXPECT_EQ(t.Get(2, "DISPONIBILIDADE"), Value(0.5));
  EXPECT_TRUE(t.Get(2, "PERFORMANCE").IsNull());
}

}  // namespace
}  // namespace vyn
