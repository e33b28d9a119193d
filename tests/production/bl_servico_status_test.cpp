// The plant-floor lists of the service-order library: each machine's status
// and picture, one machine's queue as compact rows, and the processes that
// have waited longest since their predecessor finished.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "core/regional.h"
#include "framework/data/connection/connection.h"
#include "production/bl_servico.h"
#include "production/view_lista_tarefa.h"
#include "messaging/dataset_transport.h"
#include "support/client_helpers.h"
#include "support/database_helpers.h"
#include "support/fixtures.h"

namespace vyn {
namespace {

using test::Tabela;

// Common base of the three database groups below. Its members are public because some cases are
// lambdas that work on the fixture from outside.
class PlantaServico : public ::testing::Test {
 public:
  // Called from each derived SetUp instead of being SetUp itself, so a group can name the fixture
  // files to load, in order, after the database is created.
  void Criar(const std::vector<const char*>& extras = {}) {
    db_ = test::FreshDatabase(test::SharedCluster(), "servst");
    conn_ = data::Connection::Direct(test::PgParams(test::SharedCluster(), db_));
    for (const char* f : extras) test::LoadFixture(conn_, f);
  }
  std::string db_;
  data::Connection conn_;
};

// ---- machine status --------------------------------------------------------------------------

class StatusMaquinas : public PlantaServico {
 protected:
  void SetUp() override {
    Criar();
    // With MANTER_SINC_MAQUINA at 0, a machine shows just the open reports made under its own
    // company. One test raises it to 1.
    conn_.Execute("insert into TEMPRESA (CODIGO, MANTER_SINC_MAQUINA) values (1, 0)");
    // The 9 set here is what Aberto writes to mark a setup, so the two values must change
    // together.
    conn_.Execute("insert into TCFG_SER (COD_EMPRESA, COD_MOT_PAR_SETUP) values (1, 9)");
    conn_.Execute("insert into TTP_MAQU (COD_EMPRESA, CODIGO, TIPO, SERVICO_TERCEIRO) values"
                  " (1, 5, 'Torno', 0), (1, 6, 'Terceiro', 1), (2, 5, 'Torno', 0)");
  }
  void Maquina(int codigo, int sequencia, int sensorizada, const std::string& sensor = "", int empresa = 1,
               int tipo = 5, int inativo = 0, int naoFechar = 0) {
    // A non-empty sensor is the state text stored in TSENSOR, linked through 'S' plus the machine
    // code. Without one the link is null and no sensor row exists, whatever the SENSORIZADA flag
    // says.
    conn_.Execute(
        "insert into TMAQUINA (COD_EMPRESA, CODIGO, NOME, COD_TP_MAQUINA, SEQUENCIA, SENSORIZADA, IDVYN_SENSOR,"
        " INATIVO, NAO_FECHAR_TODOS_APONTAME) values (:E, :C, :N, :T, :S, :Z, :I, :INA, :NF)",
        {{"E", empresa},
         {"C", codigo},
         {"N", "Maq " + std::to_string(codigo)},
         {"T", tipo},
         {"S", sequencia},
         {"Z", sensorizada},
         {"I", sensor.empty() ? Value() : Value("S" + std::to_string(codigo))},
         {"INA", inativo},
         {"NF", naoFechar}});
    if (!sensor.empty())
      conn_.Execute("insert into TSENSOR (CODIGO, IDVYN, ULTIMO_REG_OPERACAO) values (:C, :I, :R)",
                    {{"C", codigo}, {"I", "S" + std::to_string(codigo)}, {"R", sensor}});
  }
  // kind: "setup", "parada", "trabalho", "ocioso".
  void Aberto(int codigo, int maquina, const std::string& tipo, int empresa = 1) {
    // A setup and a stop both carry MOTIVO_PARADA 1. They differ in COD_TP_MAQUINA, which equals
    // the configured 9 for a setup. An idle report is one with an empty COD_BARR.
    const int tpMaquina = tipo == "setup" ? 9 : 5;
    conn_.Execute(
        "insert into TAPONTA_ABERTO (COD_EMPRESA, CODIGO, CONNECT_ORIGEM, COD_MAQUINA, COD_TP_MAQUINA, COD_BARR,"
        " MOTIVO_PARADA) values (:E, :C, 0, :M, :T, :B, :P)",
        {{"E", empresa},
         {"C", codigo},
         {"M", maquina},
         {"T", tpMaquina},
         {"B", tipo == "ocioso" ? "" : "P" + std::to_string(codigo)},
         {"P", tipo == "parada" || tipo == "setup" ? 1 : 0}});
  }
  MemTable Listar(const std::string& codigos = "") {
    return Tabela(BLServico::CarregarStatusFabricaListaMaquinas(conn_, 1, codigos));
  }
};

// Checks how the sensor state and the open report combine into one picture number, with one
// machine per combination.
TEST_F(StatusMaquinas, ThePictureFollowsTheSensorAndTheProcess) {
  struct Caso {
    int sensorizada;
    const char* sensor;  // "" for no sensor
    const char* apontamento;  // "" for none
    const char* statusSensor;
    const char* statusProcesso;
    int imagem;
  };
  // For flagged machines a working sensor starts at 6 and an error at 3, then a stop adds 1 and a
  // setup adds 2. Otherwise the report decides: 0 for none, 1 for a stop, 2 for work or setup. The
  // fourth row shows that a working sensor is ignored for the picture while the flag is 0.
  const Caso casos[] = {
      {0, "", "", "Não sensorizada", "", 0},
      {0, "", "parada", "Não sensorizada", "wsMaintenance", 1},
      {0, "", "trabalho", "Não sensorizada", "wsWorking", 2},
      {0, "mstWorking", "trabalho", "mstWorking", "wsWorking", 2},
      {1, "mstStop", "setup", "mstStop", "wsSetup", 2},
      {1, "mstStop", "parada", "mstStop", "wsMaintenance", 1},
      {1, "mstWorking", "", "mstWorking", "", 6},
      {1, "mstWorking", "parada", "mstWorking", "wsMaintenance", 7},
      {1, "mstWorking", "setup", "mstWorking", "wsSetup", 8},
      {1, "mstWorking", "ocioso", "mstWorking", "wsIdle", 6},
      {1, "mstError", "", "mstError", "", 3},
      {1, "mstError", "parada", "mstError", "wsMaintenance", 4},
      {1, "mstError", "setup", "mstError", "wsSetup", 5},
      {1, "", "trabalho", "Não sensorizada", "wsWorking", 2},
  };
  int n = 0;
  for (const Caso& c : casos) {
    ++n;
    // The counter serves as both code and sequence, so row r of the result is case r and the
    // checks can index both with the same number.
    Maquina(n, n, c.sensorizada, c.sensor);
    if (*c.apontamento) Aberto(n, n, c.apontamento);
  }
  const MemTable t = Listar();
  ASSERT_EQ(t.RowCount(), std::size(casos));
  for (size_t r = 0; r < t.RowCount(); ++r) {
    SCOPED_TRACE("machine " + std::to_string(r + 1));
    const Caso& c = casos[r];
    EXPECT_EQ(t.Get(r, "COD_MAQUINA").AsInteger(), static_cast<int64_t>(r + 1));
    EXPECT_EQ(t.Get(r, "MAQUINA").AsString(), std::to_string(r + 1) + " - Maq " + std::to_string(r + 1));
    EXPECT_EQ(t.Get(r, "STATUS_SENSOR").AsString(), c.statusSensor);
    EXPECT_EQ(t.Get(r, "STATUS_PROCESSO").AsString(), c.statusProcesso);
    EXPECT_EQ(t.Get(r, "STATUS_IMAGE_INDEX").AsInteger(), c.imagem);
  }
}

// Machine 2 has sequence 10 and machine 1 has 30, so the order follows SEQUENCIA and not the code.
// The excluded ones have sequence 0 or 20 and would land before or between them if let through.
TEST_F(StatusMaquinas, OnlyTheCompanysQualifyingMachinesInTheirSequence) {
  Maquina(1, 30, 0);
  Maquina(2, 10, 0);
  Maquina(4, 0, 0, "", 1, 5, 1);     // inactive
  Maquina(5, 0, 0, "", 1, 5, 0, 1);  // keeps its reports open
  Maquina(6, 0, 0, "", 1, 6);        // a subcontracted service
  Maquina(8, 20, 0, "", 2);          // another company
  const MemTable t = Listar();
  ASSERT_EQ(t.RowCount(), 2u);
  EXPECT_EQ(t.Get(0, "COD_MAQUINA").AsInteger(), 2);
  EXPECT_EQ(t.Get(1, "COD_MAQUINA").AsInteger(), 1);
  EXPECT_EQ(t.Get(0, "COD_EMPRESA").AsInteger(), 1);
  EXPECT_EQ(t.Get(0, "NOME_MAQUINA").AsString(), "Maq 2");
}

// The settings row is a precondition of the whole listing: a company without it gets an empty
// table, not machines lacking a setup status.
TEST_F(StatusMaquinas, WithoutTheSettingsRowNoMachineIsListed) {
  Maquina(1, 1, 0);
  conn_.Execute("delete from TCFG_SER");
  EXPECT_TRUE(Listar().IsEmpty());
}

// Machine 2 has two open reports, inserted with the higher code first, so the stop with code 3
// must win over the setup with code 4 by code and not by insertion.
TEST_F(StatusMaquinas, TheFirstOpenReportDecidesAndSharedMachinesSeeOtherCompanies) {
  Maquina(1, 1, 0);
  Maquina(2, 2, 0);
  Aberto(7, 1, "trabalho", 2);  // made under company 2
  Aberto(4, 2, "setup");
  Aberto(3, 2, "parada");  // the lowest code is the first
  MemTable t = Listar();
  EXPECT_EQ(t.Get(0, "STATUS_PROCESSO").AsString(), "");
  EXPECT_EQ(t.Get(0, "STATUS_IMAGE_INDEX").AsInteger(), 0);
  EXPECT_EQ(t.Get(1, "STATUS_PROCESSO").AsString(), "wsMaintenance");

  // The same report of company 2 now counts for machine 1 and turns its picture from 0 into 2,
  // without any change to the report.
  conn_.Execute("update TEMPRESA set MANTER_SINC_MAQUINA = 1");
  t = Listar();
  EXPECT_EQ(t.Get(0, "STATUS_PROCESSO").AsString(), "wsWorking");
  EXPECT_EQ(t.Get(0, "STATUS_IMAGE_INDEX").AsInteger(), 2);
}

// Codes are split at semicolons and trimmed, and an empty piece at the end is ignored. A blank
// list means no filter, whereas a list of unknown codes gives an empty result.
TEST_F(StatusMaquinas, TheCodeListPicksMachines) {
  for (int c : {1, 3, 5, 7}) Maquina(c, c, 0);
  struct Caso {
    const char* lista;
    std::vector<int64_t> esperadas;
  };
  // The list '7;3;' still returns 3 before 7: it selects machines but does not order them.
  const Caso casos[] = {
      {"", {1, 3, 5, 7}}, {"   ", {1, 3, 5, 7}}, {"3; 7", {3, 7}}, {" 5 ", {5}}, {"7;3;", {3, 7}}, {"99", {}},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(std::string("list \"") + c.lista + "\"");
    const MemTable t = Listar(c.lista);
    std::vector<int64_t> codigos;
    for (size_t r = 0; r < t.RowCount(); ++r) codigos.push_back(t.Get(r, "COD_MAQUINA").AsInteger());
    EXPECT_EQ(codigos, c.esperadas);
  }
}

// One bad piece refuses the whole list, so the user does not get a partial result. A comma is not
// a separator, and 99999999999 is refused although it is all digits, being beyond 32 bits.
TEST_F(StatusMaquinas, ACodeListThatIsNoListIsRefused) {
  Maquina(1, 1, 0);
  for (const char* lista : {"3;x", "1 or 1=1", "3,7", "1.5", "99999999999"}) {
    SCOPED_TRACE(lista);
    try {
      Listar(lista);
      ADD_FAILURE() << "accepted";
    } catch (const std::invalid_argument& e) {
      EXPECT_NE(std::string(e.what()).find("Código de máquina inválido"), std::string::npos) << e.what();
    }
  }
  // The limit is 2000 codes: 2001 are refused and 2000 pass. Each list ends with a semicolon, so
  // the empty last piece is not counted.
  std::string muitas;
  for (int i = 0; i < 2001; ++i) muitas += std::to_string(i) + ";";
  EXPECT_THROW(Listar(muitas), std::invalid_argument);
  muitas.clear();
  for (int i = 0; i < 2000; ++i) muitas += std::to_string(i) + ";";
  // The codes run from 0 to 1999 and just machine 1 exists, hence one row.
  EXPECT_EQ(Listar(muitas).RowCount(), 1u);
}

// ---- machine tasks -------------------------------------------------------------------------

class StatusTarefas : public PlantaServico {
 protected:
  void SetUp() override { Criar({"task_list_cases.sql"}); }
};

// Compares the compact rows with the full task query they are built from, field by field, and then
// checks the form of the four-line text.
TEST_F(StatusTarefas, TheQueueAsCompactRowsWithFourTrimmedLines) {
  // The call passes company 99 while the reference query filters by machine alone. Equal row
  // counts show that the company does not narrow the queue.
  const MemTable t = Tabela(BLServico::CarregarStatusFabricaListaTarefas(conn_, 99, 1));
  const MemTable juv = conn_.Query(ViewListaTarefa::GetSQLListaTarefaJUV(conn_.Dialect()), {{"COD_MAQUINA", 1}});
  // Guards the loop below, which would pass without checking anything if the fixture gave this
  // machine no tasks.
  ASSERT_FALSE(juv.IsEmpty());
  ASSERT_EQ(t.RowCount(), juv.RowCount());
  for (size_t r = 0; r < t.RowCount(); ++r) {
    EXPECT_EQ(t.Get(r, "COD_OPERACAO").AsString(), juv.Get(r, "CODIGO").AsString());
    EXPECT_EQ(t.Get(r, "COD_TAREFA").AsInteger(), juv.Get(r, "TAREFA_CODIGO").AsInteger());
    EXPECT_EQ(t.Get(r, "SEQ").AsInteger(), juv.Get(r, "TAREFA_SEQUENCIA").AsInteger());
    EXPECT_EQ(t.Get(r, "TAREFA_TRAVADA").AsInteger(), juv.Get(r, "TAREFA_TRAVADA").AsInteger());
    EXPECT_EQ(t.Get(r, "MAQUINA_TRAVADA").AsInteger(), juv.Get(r, "MAQUINA_TRAVADA").AsInteger());
    EXPECT_EQ(t.Get(r, "COD_MAQUINA").AsInteger(), 1);
    const std::string d = t.Get(r, "DESCRITIVO").AsString();
    // The lines are trimmed one at a time and joined by a bare carriage return, with none after
    // the last. Readers that split the text depend on that separator.
    EXPECT_EQ(d, Trim(ViewListaTarefa::GetConnectLinha01(juv, r)) + "\r" +
                     Trim(ViewListaTarefa::GetConnectLinha02(juv, r)) + "\r" +
                     Trim(ViewListaTarefa::GetConnectLinha03(juv, r)) + "\r" +
                     Trim(ViewListaTarefa::GetConnectLinha04(juv, r, true, "")));
    EXPECT_EQ(d.find('\n'), std::string::npos);
    EXPECT_NE(d.find("Setup : "), std::string::npos) << "line 4 shows the times";
    // Walks the text from one separator to the next. For the last line find returns npos, which
    // std::min brings down to the end of the text.
    size_t inicio = 0;
    for (int linha = 0; linha < 4; ++linha) {
      const size_t fim = std::min(d.find('\r', inicio), d.size());
      const std::string texto = d.substr(inicio, fim - inicio);
      EXPECT_EQ(texto, Trim(texto)) << "line " << linha + 1;
      inicio = fim + 1;
    }
    // After the fourth line the position is one past the end only if the text stops there. A fifth
    // line would leave it short, and a missing one would push the search past the end.
    EXPECT_EQ(inicio, d.size() + 1) << "four lines";
  }
  EXPECT_TRUE(Tabela(BLServico::CarregarStatusFabricaListaTarefas(conn_, 1, 424242)).IsEmpty());
}

// ---- longest waits -----------------------------------------------------------------------------

class MaioresEsperas : public PlantaServico {
 public:
  // Order 100 is approved and has no blocking flags set, so the sub-orders and processes a test
  // adds to it can qualify.
  void SetUp() override {
    Criar();
    Ordem(100, 1);
  }
  void Ordem(int os, int aprovado) {
    conn_.Execute("insert into TOS (COD_EMPRESA, CODIGO, TITULO, APROVADO, DT_APROVACAO) values (1, :O, 'Eixo', :A,"
                  " '2026-01-05')",
                  {{"O", os}, {"A", aprovado}});
  }
  // A sub-order whose planned start is `inicio` (SQL, may be null).
  void SubOrdem(int os, int aux, const std::string& inicio = "localtimestamp - interval '60 days'") {
    // DT_PREVISTA is left null on purpose, which lets a test see that a missing date is shown as
    // empty text.
    conn_.Execute("insert into TOS_AUX (COD_EMPRESA, COD_OS, CODIGO, COD_OS_COMPLETO, SUBTITULO, DT_PREV_CON_OS,"
                  " DT_PREVISTA) values (1, :O, :A, :C, 'Sub', '2026-02-07', null)",
                  {{"O", os}, {"A", aux}, {"C", std::to_string(os) + "/" + std::to_string(aux)}});
    // The start is pasted in as an SQL expression because the server must evaluate it against its
    // own clock, and a bound parameter would be taken as plain text. The default of 60 days ago
    // makes the sub-order already due.
    conn_.Execute("insert into TKPI_OS_AUX (COD_EMPRESA, COD_OS, COD_OS_AUX, PCP_DT_INICIO_MINIMO) values"
                  " (1, :O, :A, " + inicio + ")",
                  {{"O", os}, {"A", aux}});
  }
  // A process; finished `diasAtras` days ago when that is not negative.
  void Processo(int os, int aux, const std::string& codigo, int seq, double diasAtras, int finalizado,
                const char* tipo = "Torneamento") {
    // The finish is computed from the server's clock, so its distance to the query's current time
    // does not depend on the clock or time zone of the test machine.
    const std::string fim = "localtimestamp - interval '" + std::to_string(diasAtras) + " days'";
    const bool datas = diasAtras >= 0;
    // Date and time of day go to two columns: the date at midnight, and the time on 1899-12-30,
    // day zero of the date count. A negative diasAtras leaves both null.
    conn_.Execute("insert into TPRO_PRO (COD_EMPRESA, CODIGO, COD_OS, COD_OS_AUX, SEQ, COD_TP_SERVICO, TIPOSERVICO,"
                  " FINALIZADO, DT_FINALIZACAO, HR_FINALIZACAO) values (1, :C, :O, :A, :S, 5, :T, :F, " +
                      (datas ? "date_trunc('day', " + fim + ")" : std::string("null")) + ", " +
                      (datas ? "timestamp '1899-12-30' + cast(" + fim + " as time)" : std::string("null")) + ")",
                  {{"C", codigo}, {"O", os}, {"A", aux}, {"S", seq}, {"T", tipo}, {"F", finalizado}});
  }
  // A sub-order whose first process finished `dias` days ago and whose
  // second, `codigo`, waits.
  void Espera(int aux, const std::string& codigo, double dias) {
    // The first process has sequence 10 and the waiting one 20, and the sub-order number keeps one
    // wait apart from another within order 100.
    SubOrdem(100, aux);
    Processo(100, aux, codigo + "-1", 10, dias, 1);
    Processo(100, aux, codigo, 20, -1, 0);
  }
  MemTable Esperas() { return BLServico::CarregarMaioresEsperas(conn_, 1); }
  std::vector<std::string> Operacoes(const MemTable& t) {
    std::vector<std::string> out;
    for (size_t r = 0; r < t.RowCount(); ++r) out.push_back(t.Get(r, "Operacao").AsString());
    return out;
  }
};

TEST_F(MaioresEsperas, TheLongestFirstInDaysWithTheirTexts) {
  SubOrdem(100, 1);
  // 45.6 days are expected as 46, so the wait is rounded and not cut. The long service name is
  // there to check the shortening of the text.
  Processo(100, 1, "A1", 10, 45.6, 1, "Corte a laser de chapas grossas e finas");
  Processo(100, 1, "A2", 20, -1, 0);  // waits for A1
  Processo(100, 1, "A3", 30, -1, 0);  // A2 has no finish dates: A1 is its predecessor
  // A1 has two closed reports with different machines, and the text must name the one from the
  // second, which has both the greater code and the later start.
  conn_.Execute("insert into TCTRL_PH (COD_EMPRESA, CODIGO, COD_OS, COD_OS_AUX, COD_BARR, MAQUINA, DATA, INICIO)"
                " values (1, 1, 100, 1, 'A1', 'Laser velho', '2025-01-01', '1899-12-30 10:00'),"
                " (1, 2, 100, 1, 'A1', 'Laser novo', '2025-01-01', '1899-12-30 11:00')");
  Espera(2, "B2", 9);
  const MemTable t = Esperas();
  // A2 and A3 wait for the same finish and so tie, and they come out in sequence order ahead of
  // the 9 days of B2.
  ASSERT_EQ(Operacoes(t), (std::vector<std::string>{"A2", "A3", "B2"}));
  // The finish was computed by the server, so it is read back to build the expected text instead
  // of being calculated again here.
  const MemTable a1 = conn_.Query("select DT_FINALIZACAO, HR_FINALIZACAO from TPRO_PRO where CODIGO = 'A1'");
  const std::string finalizado = FormatDateTime("dd/mm/yyyy", a1.Get(0, 0).AsDateTime()) + " " +
                                 FormatDateTime("hh:nn:ss", a1.Get(0, 1).AsDateTime());
  EXPECT_EQ(t.Get(0, "TEMPO_PARADO").AsString(), "Finalizado em: " + finalizado + " Parado há: 46 dias");
  // The service type is cut to 30 characters, which ends 'chapas grossas' at 'grossa'.
  EXPECT_EQ(t.Get(0, "INFO_PROCESSO_ANTERIOR").AsString(),
            "A1 Tp.Serviço: Corte a laser de chapas grossa Máq.: Laser novo");
  // The text for A3 names A2, the process directly before it, while its waiting time is counted
  // from A1, the last one with finish dates. The two facts may come from different processes.
  EXPECT_EQ(t.Get(1, "INFO_PROCESSO_ANTERIOR").AsString(), "A2 Tp.Serviço: Torneamento Máq.: ");
  EXPECT_EQ(t.Get(1, "TEMPO_PARADO").AsString(), t.Get(0, "TEMPO_PARADO").AsString());
  EXPECT_NE(t.Get(2, "TEMPO_PARADO").AsString().find(" Parado há: 9 dias"), std::string::npos);
  EXPECT_EQ(t.Get(0, "COD_OS_COMPLETO").AsString(), "100/1");
  // The dates arrive as ready text with a two-digit year. The delivery comes from DT_PREV_CON_OS
  // of the sub-order and the approval from the order.
  EXPECT_EQ(t.Get(0, "DT_ENTREGA").AsString(), "07/02/26");
  EXPECT_EQ(t.Get(0, "DT_APROVACAO").AsString(), "05/01/26");
  EXPECT_EQ(t.Get(0, "DT_PREVISTA").AsString(), "");
  EXPECT_EQ(t.Get(0, "SEQ").AsInteger(), 20);
}

// Each case builds a wait that would be listed and breaks one condition, so an empty result points
// at that condition.
TEST_F(MaioresEsperas, WhatKeepsAProcessOffTheList) {
  struct Caso {
    const char* nome;
    // Takes the fixture as an argument because the table of cases is built from lambdas that
    // capture nothing.
    std::function<void(MaioresEsperas&)> montar;
  };
  const Caso casos[] = {
      {"first process of its sub-order",
       [](MaioresEsperas& m) {
         m.SubOrdem(100, 1);
         m.Processo(100, 1, "X", 10, -1, 0);
       }},
      {"predecessor dated but not finished",
       [](MaioresEsperas& m) {
         m.SubOrdem(100, 1);
         // This predecessor has finish dates from 5 days ago but FINALIZADO 0: the dates alone do
         // not start a wait.
         m.Processo(100, 1, "X-1", 10, 5, 0);
         m.Processo(100, 1, "X", 20, -1, 0);
       }},
      {"itself finished", [](MaioresEsperas& m) {
         m.Espera(1, "X", 5);
         m.conn_.Execute("update TPRO_PRO set FINALIZADO = 1 where CODIGO = 'X'");
       }},
      {"excluded from planning", [](MaioresEsperas& m) {
         m.Espera(1, "X", 5);
         m.conn_.Execute("update TPRO_PRO set NAO_ENVIAR_PLANEJAMENTO = 1 where CODIGO = 'X'");
       }},
      {"an open report", [](MaioresEsperas& m) {
         m.Espera(1, "X", 5);
         // An open report on the process means work has begun, so it no longer waits. The closed
         // report in the next case has the same effect.
         m.conn_.Execute("insert into TAPONTA_ABERTO (COD_EMPRESA, CODIGO, CONNECT_ORIGEM, COD_OS, COD_OS_AUX,"
                         " COD_BARR) values (1, 1, 0, 100, 1, 'X')");
       }},
      {"a closed report", [](MaioresEsperas& m) {
         m.Espera(1, "X", 5);
         m.conn_.Execute("insert into TCTRL_PH (COD_EMPRESA, CODIGO, COD_OS, COD_OS_AUX, COD_BARR) values"
                         " (1, 1, 100, 1, 'X')");
       }},
      {"order not approved", [](MaioresEsperas& m) {
         m.Espera(1, "X", 5);
         m.conn_.Execute("update TOS set APROVADO = 0");
       }},
      {"order concluded", [](MaioresEsperas& m) {
         m.Espera(1, "X", 5);
         m.conn_.Execute("update TOS set CONCLUIDO = 1");
       }},
      {"order cancelled", [](MaioresEsperas& m) {
         m.Espera(1, "X", 5);
         m.conn_.Execute("update TOS set CANCELADO = 1");
       }},
      {"order kept from the scheduler", [](MaioresEsperas& m) {
         m.Espera(1, "X", 5);
         m.conn_.Execute("update TOS set NAO_ENVIAR_PARA_PREACTOR = 1");
       }},
      {"sub-order concluded", [](MaioresEsperas& m) {
         m.Espera(1, "X", 5);
         m.conn_.Execute("update TOS_AUX set CONCLUIDO = 1");
       }},
      {"no planned start", [](MaioresEsperas& m) {
         m.Espera(1, "X", 5);
         m.conn_.Execute("update TKPI_OS_AUX set PCP_DT_INICIO_MINIMO = null");
       }},
      {"planned start in the future", [](MaioresEsperas& m) {
         m.Espera(1, "X", 5);
         // A sub-order planned for tomorrow is not late yet, even though its predecessor finished
         // days ago.
         m.conn_.Execute("update TKPI_OS_AUX set PCP_DT_INICIO_MINIMO = localtimestamp + interval '1 day'");
       }},
      {"planned start at day 1000 or before", [](MaioresEsperas& m) {
         m.Espera(1, "X", 5);
         // Counted from 1899-12-30, 1902-09-26 is day 1000. Starts up to that day are treated as
         // not filled in, so the limit itself is still excluded.
         m.conn_.Execute("update TKPI_OS_AUX set PCP_DT_INICIO_MINIMO = '1902-09-26'");
       }},
      {"another company", [](MaioresEsperas& m) {
         m.Espera(1, "X", 5);
         // Moving just the processes to company 2 is enough, as the query is run for company 1.
         m.conn_.Execute("update TPRO_PRO set COD_EMPRESA = 2");
       }},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    // The cases reuse order 100 and code X, so whatever the previous one added has to go first.
    // The TOS record stays and has its flags reset below.
    for (const char* t : {"TPRO_PRO", "TOS_AUX", "TKPI_OS_AUX", "TAPONTA_ABERTO", "TCTRL_PH"})
      conn_.Execute(std::string("delete from ") + t);
    conn_.Execute("update TOS set APROVADO = 1, CONCLUIDO = 0, CANCELADO = 0, NAO_ENVIAR_PARA_PREACTOR = 0");
    c.montar(*this);
    EXPECT_TRUE(Esperas().IsEmpty());
  }
  // The control: the same wait with nothing against it is listed, also on
  // the day after day 1000.
  for (const char* t : {"TPRO_PRO", "TOS_AUX", "TKPI_OS_AUX"}) conn_.Execute(std::string("delete from ") + t);
  Espera(1, "X", 5);
  // Day 1001 is the first valid start. Together with the excluded day 1000 above it fixes the
  // comparison as strictly greater.
  conn_.Execute("update TKPI_OS_AUX set PCP_DT_INICIO_MINIMO = '1902-09-27'");
  // Without this positive check, a query that returned nothing at all would pass each of the cases
  // above.
  EXPECT_EQ(Operacoes(Esperas()), std::vector<std::string>{"X"});
}

// Waits of 3 to 105 days in steps of 3 are created from shortest to longest, so neither the order
// nor the cut to 30 can come from insertion.
TEST_F(MaioresEsperas, OnlyThe30LongestNumericallyOrdered) {
  for (int i = 1; i <= 35; ++i) Espera(i, "W" + std::to_string(i), i * 3);
  const MemTable t = Esperas();
  ASSERT_EQ(t.RowCount(), 30u);
  EXPECT_EQ(t.Get(0, "Operacao").AsString(), "W35");
  // The 30 longest run from W35 with 105 days to W6 with 18, which leaves out W1 to W5.
  EXPECT_EQ(t.Get(29, "Operacao").AsString(), "W6");
  // Row 26 is W9 with 9 * 3 = 27 days. Sorted as text, the 99 days of W33 would come ahead of the
  // 105 of W35.
  EXPECT_NE(t.Get(26, "TEMPO_PARADO").AsString().find(" 27 dias"), std::string::npos);  // 9 before 100
  // The second overload fills a table owned by the caller and must keep the name it already has.
  MemTable alvo("qryEsperas");
  BLServico::CarregarMaioresEsperas(conn_, 1, alvo);
  EXPECT_EQ(alvo.Name(), "qryEsperas");
  EXPECT_EQ(alvo.RowCount(), 30u);
}

// Checks the statement's text alone, with no server involved. The row limit has to stand at the
// front as 'top 30', since the other dialect's trailing 'limit' is not valid in SQL Server.
TEST(MaioresEsperasSqlServer, TheStatementInSqlServerForm) {
  const std::string sql = BLServico::SQLMaioresEsperas(data::DialectFor(data::DriverKind::kMSSQL));
  EXPECT_EQ(sql.rfind("select top 30 ", 0), 0u);
  EXPECT_NE(sql.find("datediff(second, "), std::string::npos);
  EXPECT_NE(sql.find("getdate()"), std::string::npos);
  EXPECT_EQ(sql.find("limit"), std::string::npos);
  // Company and earliest valid start remain named parameters in this dialect too, so the same
  // binding code serves both databases.
  EXPECT_NE(sql.find(":COD_EMPRESA"), std::string::npos);
  EXPECT_NE(sql.find(":INICIO_MINIMO_VALIDO"), std::string::npos);
}

}  // namespace
}  // namespace vyn
