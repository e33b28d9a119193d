// The task-list scheduling thread on a real plant database, on a clock the
// test holds: the texts and statements it builds, one run over a small
// plant (candidates on capable machines, refusals explained, the running
// operation at position 0, pins kept), the sub-order checks, the open
// operations' forecast, a failing candidate query, and the polling loop.
#include "dbthreads/db_thread_ddo.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/regional.h"
#include "dbthreads/db_thread_indicadores.h"
#include "dbthreads_plant.h"
#include "support/client_helpers.h"

namespace vyn::dbthreads {
namespace {

using namespace std::chrono_literals;
using test::Data;
using test::Hora;

// ---- texts and statements ------------------------------------------------------------

TEST(CalcularTempoOperacao, SubtractsTheSetupAndWritesTwoDigitParts) {
  // The setup is taken off in whole seconds and the rest written back as hours, minutes and
  // seconds. 02:10:00 is 7800 s, less a setup of 1800 s leaves 6000 s, written 01:40:00. Hours are
  // not wrapped at 24: 120:00:00 is 432000 s, less 3601 s leaves 428399 s, written 118:59:59.
  struct Caso {
    const char* total;
    TDateTime setup;
    const char* esperado;
  } casos[] = {
      {"02:10:00", EncodeTime(0, 30, 0), "01:40:00"},
      {"02:10:00", 0, "02:10:00"},
      {"2:5:7", 0, "02:05:07"},
      {"120:00:00", EncodeTime(1, 0, 1), "118:59:59"},
      {"00:10:00", EncodeTime(0, 30, 0), "00:00:00"},  // a setup above the total
      {"01:00:30,9", 0, "01:00:30"},                   // fractions truncate to seconds
      {"1,15:0:0", 0, "01:09:00"},                     // 1.15 x 3600 is 4140, not 4139.999...
      {"0:0,7:0", 0, "00:00:42"},
  };
  for (const Caso& c : casos) EXPECT_EQ(CalcularTempoOperacao(c.total, c.setup), c.esperado) << c.total;
  // An empty text, a missing third part and parts that are not numbers throw instead of counting
  // as zero; a scheduling run relies on this to stop on an unreadable total rather than queue a
  // task with a wrong time.
  for (const char* ruim : {"", "02:10", "aa:00:00", "01:xx:00"})
    EXPECT_THROW(CalcularTempoOperacao(ruim, 0), std::invalid_argument) << ruim;
}

// Codes 5 to 14 map to the order's additional field of code minus 4, and 15 to 23 to the
// sub-order's field of code minus 14. The table holds both ends of each range, then zero, a
// negative and codes past the end, which fall back to the sub-order's tenth field instead of
// failing.
TEST(CampoAgrupamentoDDO, MapsEveryCode) {
  const std::pair<int, const char*> casos[] = {
      {1, "TOS_AUX.COD_PECAS"},           {2, "TOS_AUX.N_DESENHO"},
      {3, "TLISTA_TAREFA.COD_INTERNO_PRODUTO"}, {4, "TLISTA_TAREFA.COD_ORCAMENTOS"},
      {5, "TOS.CAMPO_ADICIONAL1"},        {14, "TOS.CAMPO_ADICIONAL10"},
      {15, "TOS_AUX.CAMPO_ADICIONAL1"},   {23, "TOS_AUX.CAMPO_ADICIONAL9"},
      {0, "TOS_AUX.CAMPO_ADICIONAL10"},   {24, "TOS_AUX.CAMPO_ADICIONAL10"},
      {99, "TOS_AUX.CAMPO_ADICIONAL10"},  {-3, "TOS_AUX.CAMPO_ADICIONAL10"},
  };
  for (const auto& [codigo, campo] : casos) EXPECT_EQ(CampoAgrupamentoDDO(codigo), campo) << codigo;
}

TEST(CortarTexto, CutsAtACharacterBoundary) {
  EXPECT_EQ(CortarTexto(std::string(300, 'a')).size(), 250u);
  // The limit of 250 counts characters, not bytes. This text has 251 characters, and its 250th,
  // the ç, takes two bytes in UTF-8: a cut at 250 bytes would split it and leave invalid text. The
  // result keeps the ç whole, 251 bytes long, and drops the ã.
  const std::string acentos = std::string(249, 'a') + "çã";
  EXPECT_EQ(CortarTexto(acentos), std::string(249, 'a') + "ç");
  EXPECT_EQ(CortarTexto("curto"), "curto");
}

TEST(SqlDdo, SqlServerFormsAreSessionLocalAndTSql) {
  using data::DriverKind;
  // In SQL Server the # prefix makes the table private to the session, so two connections can each
  // have one under the same name. The PostgreSQL name goes without it.
  EXPECT_EQ(sql_ddo::TabelaTemporaria(DriverKind::kMSSQL), "#TLISTA_TAREFA_TEMP");
  const std::vector<std::string> criar = sql_ddo::CriarTabelaTemporaria(DriverKind::kMSSQL);
  ASSERT_EQ(criar.size(), 2u);
  // A session's temporary table outlives the statement that made it, so a second run on the same
  // connection would fail at the SELECT INTO unless the old table is dropped first.
  EXPECT_EQ(criar[0], "IF OBJECT_ID('tempdb..#TLISTA_TAREFA_TEMP') IS NOT NULL DROP TABLE #TLISTA_TAREFA_TEMP;");
  // The condition 1 = 0 matches no row: the statement copies the columns of the real list and
  // leaves the new table empty.
  EXPECT_EQ(criar[1], "SELECT * INTO #TLISTA_TAREFA_TEMP FROM TLISTA_TAREFA WHERE 1 = 0;");
  // The variable carries the counter from row to row inside a single UPDATE, so every row gets its
  // own code without a cursor.
  EXPECT_EQ(sql_ddo::Renumerar(DriverKind::kMSSQL, 42),
            "DECLARE @NewCodigo INT = 42; UPDATE TLISTA_TAREFA SET Codigo = @NewCodigo, @NewCodigo = @NewCodigo + 1;");
  // FOR XML PATH('') joins the rows of the subquery into one text, and the ORDER BY inside it
  // fixes the order of the budgets in that text. The older generation gets the SQL literal for an
  // empty text on both databases, so the statement around it keeps the same columns.
  const std::string orc = sql_ddo::ExpressaoOrcamentos(DriverKind::kMSSQL, ETipoSistema::tsJUV5);
  EXPECT_NE(orc.find("order by Z.CODIGO for xml path('')"), std::string::npos) << orc;
  EXPECT_NE(orc.find("SO.MODULO_ORIGEM = 'P88'"), std::string::npos);
  EXPECT_EQ(sql_ddo::ExpressaoOrcamentos(DriverKind::kMSSQL, ETipoSistema::tsJUV4), "''");
  EXPECT_EQ(sql_ddo::ExpressaoOrcamentos(DriverKind::kPG, ETipoSistema::tsJUV4), "''");
  EXPECT_EQ(sql_ddo::TabelaTemporaria(DriverKind::kPG), "TLISTA_TAREFA_TEMP");
}

// ---- a plant -------------------------------------------------------------------------

// The thread with the messages it would send kept instead.
class DdoCaptura : public DBThreadDdo {
 public:
  using DBThreadDdo::DBThreadDdo;
  // The call belongs in this destructor, not in the base's: by the time the base is destroyed the
  // mutex and the vector are gone, and a virtual call would no longer reach the override below.
  ~DdoCaptura() override { Encerrar(); }
  void EnviarProtMsg(const ProtMsg& m) override {
    // The loop's thread may send while the test reads, so both sides take the lock.
    std::lock_guard l(m_);
    enviadas_.push_back(m);
  }
  // Returns a copy made under the lock; a reference would let the test read the vector while a run
  // appends to it.
  std::vector<ProtMsg> Enviadas() const {
    std::lock_guard l(m_);
    return enviadas_;
  }

 private:
  mutable std::mutex m_;
  std::vector<ProtMsg> enviadas_;
};

class DdoTest : public test::DBThreadsPlant {
 protected:
  DdoTest() : DBThreadsPlant("ddo") {}
  // The clock is set to one moment and stays there until a test moves it. The plant's dates are
  // written relative to the same agora_, so whether a date has passed does not depend on how long
  // the test takes.
  void SetUp() override {
    CriarPlanta();
    agora_ = Now();
    relogio_.Definir(agora_);
  }
  // The thread is built but not started. A test either calls Rodar, which works on the test's own
  // thread, or Start, which begins the polling loop.
  std::unique_ptr<DdoCaptura> Thread(bool fabrica = false, const std::string& intervalo = "00:05:00") {
    return std::make_unique<DdoCaptura>(alias_, intervalo, log_, nullptr, true, fabrica, relogio_.Funcao());
  }
  void Exec(const std::string& sql, const data::Params& p = {}) { conn_.Execute(sql, p); }

  // Service types 10 (two machines: 5 by its own type, 7 by an alternative)
  // and 30 (none); order 100 approved with two sub-orders; order 200 whose
  // number has an E. P1 can start; P2's type has no machine; P3 runs on 5.
  void Planta() {
    Exec("update TCFG_SER set DDO_ATIVO = 2, DDO_METODO_DISTR_OP = 1, COD_MOT_PAR_SETUP = 50");
    Exec("insert into TTP_MAQU (COD_EMPRESA, CODIGO, TIPO, INATIVO) values (1, 10, 'Torno', 0), (1, 20, 'Fresa', 0), "
         "(1, 30, 'Solda', 0)");
    Exec("insert into TMAQUINA (COD_EMPRESA, CODIGO, NOME, INATIVO, COD_TP_MAQUINA) values (1, 5, 'Torno A', 0, 10), "
         "(1, 7, 'Fresa B', 0, 20)");
    // This row alone makes machine 7 capable of type 10: its own type is 20, so without it P1
    // would be queued on machine 5 and nowhere else.
    Exec("insert into TMAQUINA_TS_ALTERNATIVO (COD_EMPRESA, COD_MAQUINA, COD_TP_SERVICO, TIPO_SERVICO) values "
         "(1, 7, 10, 'Torno')");
    Exec("insert into TOS (COD_EMPRESA, CODIGO, N_OS, TITULO, APROVADO) values (1, 100, '100', 'Eixo', 1), "
         "(1, 200, '200E', 'Estoque', 1)");
    for (const auto& [os, x] : {std::pair{100, 1}, {100, 2}, {200, 1}}) {
      Exec("insert into TOS_AUX (COD_EMPRESA, COD_OS, CODIGO, COD_OS_COMPLETO, SUBTITULO, QTDE_PECAS) values (1, :OS, "
           ":X, :C, 'Peça', 1)",
           {{"OS", os}, {"X", x}, {"C", std::to_string(os) + "/" + std::to_string(x)}});
      // The minimum start lies two days before the test's clock, so it holds nothing back by
      // default. A thread whose clock is set three days back sees it one day ahead and refuses.
      Exec("insert into TKPI_OS_AUX (COD_EMPRESA, COD_OS, COD_OS_AUX, PCP_DT_INICIO_MINIMO) values (1, :OS, :X, :D)",
           {{"OS", os}, {"X", x}, {"D", Data(agora_ - 2)}});
    }
    // P1 and P3 share sub-order 100/1 with sequences 1 and 2, which makes P1 the previous
    // operation of P3 in the checks that wait for it. P2 sits alone in 100/2, so its note about
    // the missing machine does not compete with theirs.
    ProcessoDDO("P1", 100, 1, 1, 10, "02:10:00", EncodeTime(0, 30, 0));
    ProcessoDDO("P2", 100, 2, 1, 30, "01:00:00", 0);
    ProcessoDDO("P3", 100, 1, 2, 10, "10:00:00", 0);
    ProcessoDDO("P4", 200, 1, 1, 10, "01:00:00", 0);
  }
  void ProcessoDDO(const std::string& codigo, int os, int x, int seq, int tipo, const std::string& total,
                   TDateTime setup, int maquina = 5) {
    // TOTAL_HRS is 10 for every process, whatever the text in TOTAL_HRS_TIME says; the two agree
    // for P3 alone, whose forecast is worked out below. The planned window runs from yesterday to
    // five days ahead, and aut_ gives each row a distinct number.
    Exec("insert into TPRO_PRO (COD_EMPRESA, CODIGO, COD_OS, COD_OS_AUX, SEQ, COD_TP_SERVICO, TIPOSERVICO, "
         "COD_MAQUINA, TOTAL_HRS, TOTAL_HRS_TIME, TEMPO_SETUP, DT_INCIO_PREVISTO, DT_TERMINO_PREVISTO, AUT_, "
         "HS_REALIZADAS) values (1, :C, :OS, :X, :S, :T, (select TIPO from TTP_MAQU where CODIGO = :T), :M, :H, :HT, "
         ":SETUP, :INI, :FIM, :AUT, 0)",
         {{"C", codigo}, {"OS", os}, {"X", x}, {"S", seq}, {"T", tipo}, {"M", maquina},
          {"H", 10.0}, {"HT", total}, {"SETUP", Data(setup)}, {"INI", Data(agora_ - 1)}, {"FIM", Data(agora_ + 5)},
          {"AUT", ++aut_}});
    // NotaProcesso reads the process's note from this row, so a process without it would have
    // nowhere to show why it was refused.
    Exec("insert into TKPI_PRO_PRO (COD_EMPRESA, COD_OS, COD_OS_AUX, COD_PROCESSO) values (1, :OS, :X, :C)",
         {{"OS", os}, {"X", x}, {"C", codigo}});
  }
  // The sort fixes the row numbers the tests use: by machine, then by position in its queue, with
  // the operation's code settling ties.
  MemTable Lista() {
    return conn_.Query("select CODIGO, COD_MAQUINA, COD_OPERACAO, SEQUENCIA, TOTAL_HRS_TIME, NOME_OPERACAO, "
                       "COD_ORCAMENTOS from TLISTA_TAREFA order by COD_MAQUINA, SEQUENCIA, COD_OPERACAO");
  }
  std::string NotaOSAux(int os, int x) {
    // The note is stored as bytes in Windows-1252. It is converted in the query because the
    // accented letters would otherwise not compare equal to the UTF-8 texts of the tests.
    return Valor("select convert_from(PCP_INFORMACOES_DDO, 'WIN1252') from TKPI_OS_AUX where COD_OS = :OS and "
                 "COD_OS_AUX = :X",
                 {{"OS", os}, {"X", x}})
        .AsString();
  }
  std::string NotaProcesso(const std::string& processo) {
    return Valor("select convert_from(PCP_INFORMACOES_DDO, 'WIN1252') from TKPI_PRO_PRO where COD_PROCESSO = :P",
                 {{"P", processo}})
        .AsString();
  }
  // One run without the polling loop. Machines and configuration are read anew at each call, so an
  // update made just before takes effect, and an exception of the run reaches the test directly.
  void Rodar(DBThreadDdo& t) { t.ProcessarListaTarefas(t.LerMaquinasDDO(), t.LerConfiguracaoServico()); }

  test::RelogioTeste relogio_{0};
  std::shared_ptr<ListaLogMemoria> log_ = std::make_shared<ListaLogMemoria>();
  TDateTime agora_ = 0;
  int aut_ = 0;
};

TEST_F(DdoTest, ARunQueuesCapableMachinesExplainsRefusalsAndTellsTheServer) {
  Planta();
  // P3 runs on machine 5 now: an open report of two hours, one hour of stops before.
  Exec("insert into TAPONTA_ABERTO (COD_EMPRESA, CODIGO, COD_OS, COD_OS_AUX, COD_BARR, DATA, INICIO, COD_MAQUINA, "
       "COD_TP_MAQUINA, MOTIVO_PARADA) values (1, 1, 100, 1, 'P3', :D, :I, 5, 10, 0)",
       {{"D", Data(DateOf(agora_ - 2.0 / 24))}, {"I", Data(TimeOf(agora_ - 2.0 / 24))}});
  // Six hours are booked on P3, one of them a stop by the next row. With the open report's two
  // hours, 6 - 1 + 2 = 7 of its 10 hours are worked and 3 remain.
  Exec("update TPRO_PRO set HS_REALIZADAS = 6 where CODIGO = 'P3'");
  Exec("insert into TCTRL_PH (COD_EMPRESA, CODIGO, COD_OS, COD_OS_AUX, COD_BARR, COD_MAQUINA, MOTIVO_PARADA, "
       "COD_TP_MAQUINA, TOTAL_HS) values (1, 1, 100, 1, 'P3', 5, 1, 99, 1)");
  // Last run's list: a pinned task whose process is not a candidate, an unpinned one, a pin of nothing.
  ProcessoDDO("P9", 100, 1, 9, 10, "01:00:00", 0);
  // Kept out of planning, P9 cannot come back as a candidate. If it is still listed after the run,
  // the pin kept it.
  Exec("update TPRO_PRO set NAO_ENVIAR_PLANEJAMENTO = 1 where CODIGO = 'P9'");
  Exec("insert into TLISTA_TAREFA (COD_EMPRESA, CODIGO, COD_MAQUINA, COD_OPERACAO, SEQUENCIA, COD_OS, COD_OS_AUX) "
       "values (1, 1, 5, 'P9', 1, 100, 1), (1, 2, 7, 'PX', 1, 100, 1)");
  // The second pin names an operation that is not in the list. The run removes it and leaves the
  // pin of P9, hence the count of 1 checked below.
  Exec("insert into TLISTA_TAREFA_TRAVA (COD_EMPRESA, COD_OS, COD_OS_AUX, COD_MAQUINA, COD_OPERACAO) values "
       "(1, 100, 1, 5, 'P9'), (1, 100, 1, 7, 'ZZ')");
  Exec("insert into TLISTA_TAREFA_FINALIZADOS (COD_EMPRESA, COD_OS, COD_OS_AUX, COD_PROCESSO) values (1, 100, 1, 'P0')");
  // Two budgets reached from order 100.
  Exec("insert into TOS_SOLICITACAO_NECESSIDADE (COD_EMPRESA, COD_OS, GUID_SOLICITACAO) values (1, 100, 'G1'), "
       "(1, 100, 'G2')");
  Exec("insert into TSOL_MAX_OS (COD_EMPRESA, CODIGO, GUID_PAI, MODULO_ORIGEM) values (1, 1, 'G1', 'P88'), "
       "(1, 2, 'G2', 'P88')");
  // The last link from the order to its budgets: the request's GUID leads to G1 and G2 here, and
  // COD_OS then names budgets 55 and 9. They are entered with the higher number first, so the
  // sorted result cannot come from insertion order.
  Exec("insert into TSOL_MAX (GUID_LINHA, COD_EMPRESA, COD_OS) values ('G1', 1, 55), ('G2', 1, 9)");
  Exec("insert into TORCAMENTO (COD_EMPRESA, CODIGO) values (1, 55), (1, 9)");

  auto t = Thread();
  Rodar(*t);

  const MemTable l = Lista();
  // Four rows also means that the unpinned PX of the last run is gone from machine 7 and that the
  // running P3 is not offered to machine 7 as well.
  ASSERT_EQ(l.RowCount(), 4u);
  // Machine 5: the running P3 at 0, the pinned P9 kept, P1 queued; machine 7 (alternative type): P1.
  EXPECT_EQ(l.Get(0, "COD_OPERACAO").AsString(), "P3");
  EXPECT_EQ(l.Get(0, "SEQUENCIA").AsInteger(), 0);
  EXPECT_EQ(l.Get(1, "COD_OPERACAO").AsString(), "P9");  // pinned: keeps 1, P1 renumbered behind it
  EXPECT_EQ(l.Get(1, "SEQUENCIA").AsInteger(), 1);
  EXPECT_EQ(l.Get(2, "COD_OPERACAO").AsString(), "P1");
  EXPECT_EQ(l.Get(2, "SEQUENCIA").AsInteger(), 2);
  EXPECT_EQ(l.Get(2, "TOTAL_HRS_TIME").AsString(), "01:40:00");
  EXPECT_EQ(l.Get(2, "NOME_OPERACAO").AsString(), "Torno");
  // Budgets are sorted as numbers and each is followed by a bar, the last included. Sorted as
  // text, 55 would come before 9.
  EXPECT_EQ(l.Get(2, "COD_ORCAMENTOS").AsString(), "9|55|");
  EXPECT_EQ(l.Get(3, "COD_MAQUINA").AsInteger(), 7);
  EXPECT_EQ(l.Get(3, "COD_OPERACAO").AsString(), "P1");
  // The kept row was renumbered above every new code.
  EXPECT_GT(l.Get(1, "CODIGO").AsInteger(), std::max({l.Get(0, "CODIGO").AsInteger(), l.Get(2, "CODIGO").AsInteger(),
                                                      l.Get(3, "CODIGO").AsInteger()}));
  EXPECT_EQ(Valor("select count(*) from TLISTA_TAREFA_TRAVA").AsInteger(), 1);
  EXPECT_EQ(Valor("select count(*) from TLISTA_TAREFA_FINALIZADOS").AsInteger(), 0);
  // Notes: the first note of a sub-order wins; a type without machine is a problem.
  EXPECT_EQ(NotaOSAux(100, 1), "Aguardando início de produção (Tipo de serviço: Torno).");
  EXPECT_EQ(NotaOSAux(100, 2), "Tipo de serviço \"30 - Solda\" do processo \"P2\" não possui nenhuma máquina "
                               "atrelada. Cadastre máquinas para o respectivo tipo de serviço!");
  EXPECT_EQ(Valor("select PCP_OS_COM_PROBLEMA from TKPI_OS_AUX where COD_OS = 100 and COD_OS_AUX = 2").AsInteger(), 1);
  // The forecast: 10 - (6 - 1 + 2) = 3 hours from now.
  EXPECT_NEAR(Valor("select DT_PREV_CON_OP_ABERTO from TKPI_MAQUINA where COD_MAQUINA = 5").AsDateTime(),
              agora_ + 3.0 / 24, 2.0 / 86400);
  // Seven of ten hours are used, so the estimate is not exceeded.
  EXPECT_EQ(Valor("select HRS_ESTI_ULTRAPASSADAS from TKPI_MAQUINA where COD_MAQUINA = 5").AsInteger(), 0);
  // The server hears of it.
  const std::vector<ProtMsg> enviadas = t->Enviadas();
  ASSERT_EQ(enviadas.size(), 1u);
  EXPECT_EQ(enviadas[0].Tipo, "apontamento.maquina");
  EXPECT_EQ(enviadas[0].Acao, "reload.ddo");
  EXPECT_EQ(enviadas[0].IDDestino, alias_ + "_serverjuv");
}

TEST_F(DdoTest, WithTheRulesOffOnlyTheProcessOwnMachineIsACandidate) {
  Planta();
  // With 3 in place of the plant's 2, the service type is no longer matched against the machines.
  // P2 is therefore queued although its type has no machine, and the alternative type of machine 7
  // brings it nothing.
  Exec("update TCFG_SER set DDO_ATIVO = 3");
  auto t = Thread();
  Rodar(*t);
  const MemTable l = Lista();
  // P1, P2 and P3 on their own machine 5, none on the alternative 7; P4 is order 200E.
  ASSERT_EQ(l.RowCount(), 3u);
  for (size_t k = 0; k < l.RowCount(); ++k) EXPECT_EQ(l.Get(k, "COD_MAQUINA").AsInteger(), 5);
}

TEST_F(DdoTest, AFailingCandidateQueryChangesAndSendsNothing) {
  Planta();
  // An unpinned leftover is the row a successful run would delete, so finding it afterwards shows
  // that the list was not touched.
  Exec("insert into TLISTA_TAREFA (COD_EMPRESA, CODIGO, COD_MAQUINA, COD_OPERACAO, SEQUENCIA) values (1, 1, 5, 'PX', "
       "1)");
  // The missing column makes the database reject the candidate query, a failure in the middle of
  // the run rather than in its preparation.
  Exec("alter table TCFG_FILA_DDO drop column TEMPO_TAKT");
  auto t = Thread();
  EXPECT_THROW(Rodar(*t), ErroRegistrado);
  const MemTable l = Lista();
  ASSERT_EQ(l.RowCount(), 1u);
  EXPECT_EQ(l.Get(0, "COD_OPERACAO").AsString(), "PX");
  EXPECT_TRUE(t->Enviadas().empty());
}

TEST_F(DdoTest, ChecksRefuseWithTheirNotes) {
  Planta();
  // Four checks are switched on together, and P3 also has an unfinished predecessor. The expected
  // note is the one about the order's earliest start, because the first note given to a sub-order
  // stays.
  Exec("update TMAQUINA set DDO_CONSID_INI_MAIS_CEDO = 1, DDO_CONSID_DEPEND_ORDENS = 1, DDO_AGUARDAR_OP_ANTERIOR = 1, "
       "DDO_CONSID_DT_ENTREGA_MAT = 1");
  auto t = Thread();
  // Earliest start of the order the day after tomorrow; the year prints with four digits.
  const TDateTime cedo = DateOf(agora_ + 2) + Hora(7, 0);
  Exec("update TOS set DT_INICIO_MAIS_CEDO = :D where CODIGO = 100", {{"D", Data(cedo)}});
  Rodar(*t);
  EXPECT_EQ(NotaOSAux(100, 1),
            "Aguardando data de início mais cedo do serviço 100 (" + FormatDateTime("dd/mm/yyyy", cedo) + " 07:00:00).");
  // P1 and P3 wait for the date, P2 has no machine and P4 belongs to the order with an E, so no
  // machine gets a task.
  EXPECT_EQ(Lista().RowCount(), 0u);
}

TEST_F(DdoTest, EachCheckRefusesWithItsNoteOrSilently) {
  struct Caso {
    const char* nome;
    std::vector<std::string> preparo;
    TDateTime relogio;     // days from now of the thread's clock
    const char* nota;      // P3's process note, at its start
    bool p3Na5;            // P3 queued on machine 5
  };
  // P3 is observed because it has a previous operation, P1. In the transfer batch case a piece
  // takes 0.5 h and no hours are booked on P1, so not one of its 10 pieces is done: P3 is held
  // back, but without a note.
  const Caso casos[] = {
      {"minimum start between the query and the check", {}, -3, "Aguardando data de início mínimo para a produção : ",
       false},
      {"previous process unfinished",
       {"update TMAQUINA set DDO_AGUARDAR_OP_ANTERIOR = 1"},
       0,
       "PP P3 aguardando conclusão da operação anterior (PP: P1, Tp. Servico: 10-Torno).",
       false},
      {"transfer batch, less than one piece done",
       {"update TMAQUINA set DDO_AGUARDAR_OP_ANTERIOR = 1", "update TCFG_SER set DDO_UTILIZAR_TRANSF_LOTE = 1",
        "update TOS_AUX set QTDE_PECAS = 10", "update TPRO_PRO set HR_ESTIMADAS_UNI = 0.5"},
       0,
       "",
       false},
      {"previous process finished",
       {"update TMAQUINA set DDO_AGUARDAR_OP_ANTERIOR = 1", "update TPRO_PRO set FINALIZADO = 1 where CODIGO = 'P1'"},
       0,
       "Máq.: 5 Torno A - Seq.: 1 (Processo aguardando início)\r\n",  // where it is queued
       true},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    // The fixture is torn down and built again by hand because all cases share one test. Rows and
    // settings of one case would otherwise leak into the next. SetUp also resets the clock, so the
    // case's own shift has to come after it.
    TearDown();
    SetUp();
    Planta();
    for (const std::string& sql : c.preparo) Exec(sql);
    relogio_.Definir(agora_ + c.relogio);
    auto t = Thread();
    Rodar(*t);
    const std::string nota = NotaProcesso("P3");
    // Every text starts with an empty prefix, so a case that expects no note needs a comparison
    // for equality; the prefix check would pass on anything.
    if (*c.nota)
      EXPECT_EQ(nota.rfind(c.nota, 0), 0u) << nota;
    else
      EXPECT_EQ(nota, "");
    // The count is limited to machine 5 because P3 may be queued on machine 7 too, through the
    // alternative type.
    const int64_t p3 = Valor("select count(*) from TLISTA_TAREFA where COD_OPERACAO = 'P3' and COD_MAQUINA = 5")
                           .AsInteger();
    EXPECT_EQ(p3 == 1, c.p3Na5);
  }
}

TEST_F(DdoTest, DependenciesAndMaterialsAreCheckedOncePerSubOrder) {
  Planta();
  auto t = Thread();
  // The two sub-orders stand for the two relations checked: 7 is passed to the check as the
  // predecessor, while 8 names sub-order 1 as its parent. Each gets one unfinished process, which
  // is what makes it pending.
  Exec("insert into TOS_AUX (COD_EMPRESA, COD_OS, CODIGO, COD_OS_COMPLETO, OS_PAI) values (1, 100, 7, '1234/2', 0), "
       "(1, 100, 8, '1234/3', 1)");
  ProcessoDDO("Q7", 100, 7, 1, 10, "01:00:00", 0);
  ProcessoDDO("Q8", 100, 8, 1, 10, "01:00:00", 0);
  CacheVerificacao cache;
  bool pendente = false;
  std::string texto;
  t->VerificarPredecessoras(1, 100, 1, 0, 7, cache, pendente, texto);
  EXPECT_TRUE(pendente);
  EXPECT_EQ(texto, "Aguardando finalização da(s) OS(s) predecessora(s): 1234/2");
  Exec("update TPRO_PRO set FINALIZADO = 1 where CODIGO = 'Q7'");
  // Q7 is finished by now, yet the answer stays pending: a cache keeps what it learned of a
  // sub-order. It must therefore not outlive one run, or finished work would go on blocking.
  t->VerificarPredecessoras(1, 100, 1, 0, 7, cache, pendente, texto);  // answered from the cache
  EXPECT_TRUE(pendente);
  CacheVerificacao nova;
  // An empty cache makes the check look again. Sub-order 7 is now done, and the pending child 8
  // comes to light with a text of its own.
  t->VerificarPredecessoras(1, 100, 1, 0, 7, nova, pendente, texto);
  EXPECT_TRUE(pendente);
  EXPECT_EQ(texto, "Aguardando finalização da OS filho: 1234/3");
  EXPECT_EQ(Valor("select count(*) from TLISTA_TAREFA_PREDECESSORAS where COD_OS_AUX = 1").AsInteger(), 2);

  // Materials: 10 needed, reserved rounded to the line's company precision.
  Exec("update TCFG_SER set PRECISAO_DECI_QTDE = 2");
  // Replaces the single material line, then asks with an empty cache; with a shared one the first
  // answer would be repeated for every quantity. The text is left in texto for the caller.
  const auto material = [&](double reservado) {
    Exec("delete from TLIS_MAT");
    Exec("insert into TLIS_MAT (COD_EMPRESA, COD_OS, COD_OS_AUX, GUID_LINHA, COD_INTERNO, PRODUTO, "
         "AGUARDAR_REC_PROD, TIPO_CONTROLE, QTDE, QTDE_RESERVADA) values (1, 100, 1, 'L1', 'A-1', 'Barra', 1, 1, 10, "
         ":R)",
         {{"R", reservado}});
    CacheVerificacao c;
    t->VerificarMaterialPendente(1, 100, 1, false, c, pendente, texto);
    return pendente;
  };
  EXPECT_FALSE(material(10));
  // At two decimals 9.996 rounds to 10.00 and covers the need, while 9.99 stays as it is and falls
  // short.
  EXPECT_FALSE(material(9.996));
  EXPECT_TRUE(material(9.99));
  EXPECT_EQ(texto, "Aguardando recebimento de material(is): A-1 - Barra");
  Exec("update TCFG_SER set PRECISAO_DECI_QTDE = 1");
  EXPECT_TRUE(material(9.6));  // the company's precision, not a process-wide 0 that makes it 10

  // The older generation: format lines not yet delivered, a refused request left out when asked.
  t->SetTipoSistema(ETipoSistema::tsJUV4);
  Exec("insert into TLIS_MAT_ME (COD_EMPRESA, COD_OS, COD_OS_AUX, COD_TP_MATERIAL, COD_FORMATO_ME, D1, D2, D3, D4, "
       "DESCRICAO_TP_MATERIAL, DESCRICAO_FORMATO_ME) values (1, 100, 1, 3, 4, 10, 20, 0, 0, 'Aço', 'Chapa')");
  // No line identifier links these tables: a request belongs to a material line when type, format
  // and all four dimensions agree.
  Exec("insert into TSOL_MAX_ME_OS (COD_EMPRESA, COD_OS, COD_OS_AUX, COD_SOLICITACAO, COD_TP_MATERIAL, "
       "COD_FORMATO_ME, D1, D2, D3, D4) values (1, 100, 1, 77, 3, 4, 10, 20, 0, 0)");
  // The blanks around the word are deliberate: the status has to be recognised as refused in spite
  // of them.
  Exec("insert into TSOL_AUX_ME (COD_EMPRESA, COD_SOLICITACAO, COD_TP_MATERIAL, COD_FORMATO_ME, D1, D2, D3, D4, "
       "SITUACAO) values (1, 77, 3, 4, 10, 20, 0, 0, ' recusado ')");
  for (bool ignorar : {false, true}) {
    CacheVerificacao c;
    t->VerificarMaterialPendente(1, 100, 1, ignorar, c, pendente, texto);
    EXPECT_EQ(pendente, !ignorar);
    EXPECT_EQ(texto, ignorar ? "" : "Aguardando recebimento de material(is): Aço - Chapa");
  }
}

TEST_F(DdoTest, OnTheOlderGenerationTasksCarryNoBudgets) {
  Planta();
  // The chain from order to budget is complete here, as in the first test, so an empty result
  // comes from the generation and not from missing data.
  Exec("insert into TOS_SOLICITACAO_NECESSIDADE (COD_EMPRESA, COD_OS, GUID_SOLICITACAO) values (1, 100, 'G1')");
  Exec("insert into TSOL_MAX_OS (COD_EMPRESA, CODIGO, GUID_PAI, MODULO_ORIGEM) values (1, 1, 'G1', 'P88')");
  Exec("insert into TSOL_MAX (GUID_LINHA, COD_EMPRESA, COD_OS) values ('G1', 1, 55)");
  Exec("insert into TORCAMENTO (COD_EMPRESA, CODIGO) values (1, 55)");
  auto t = Thread();
  t->SetTipoSistema(ETipoSistema::tsJUV4);
  Rodar(*t);
  const MemTable l = Lista();
  // Without this guard an empty list would pass the loop below without checking a single task.
  ASSERT_FALSE(l.IsEmpty());
  for (size_t k = 0; k < l.RowCount(); ++k) EXPECT_EQ(l.Get(k, "COD_ORCAMENTOS").AsString(), "");
}

TEST_F(DdoTest, TheLoopRunsWhenForcedAndAfterTheIndicatorThread) {
  Planta();
  auto t = Thread();
  t->Start();
  // The first run one minute after the start, then every five minutes.
  EXPECT_FALSE(t->AguardarExecucoes(1, 300ms));
  relogio_.Avancar(61.0 / 86400);
  ASSERT_TRUE(t->AguardarExecucoes(1, test::kWaitLimit)) << t->UltimoErro();
  EXPECT_TRUE(t->UltimoErro().empty()) << t->UltimoErro();
  relogio_.Avancar(4.0 / 1440);
  // Five minutes after the first run have not passed yet: the clock moved 4 minutes, and the next
  // step of 61 seconds brings it to 5:01.
  EXPECT_FALSE(t->AguardarExecucoes(2, 300ms));
  relogio_.Avancar(61.0 / 86400);
  ASSERT_TRUE(t->AguardarExecucoes(2, test::kWaitLimit));
  // A force runs at the next poll and is taken by the run.
  t->ForceExecute = true;
  ASSERT_TRUE(t->AguardarExecucoes(3, test::kWaitLimit));
  EXPECT_FALSE(t->ForceExecute.load());
  // Asked to follow the indicator thread: waits for its end-of-run event.
  auto evento = std::make_shared<EventoManual>();
  // The event is handed over before the request to wait for it. From then on the clock no longer
  // matters for this run; the event releases it.
  t->SetEvtIndicadorRecalculado(evento);
  t->ExecultarAposThreadIndicadores();
  EXPECT_FALSE(t->AguardarExecucoes(4, 300ms));
  evento->SetEvent();
  ASSERT_TRUE(t->AguardarExecucoes(4, test::kWaitLimit));
  EXPECT_FALSE(evento->Sinalizado());  // reset by the wait
  EXPECT_FALSE(t->AguardarThreadIndicadores());
  // Terminated while waiting: leaves at once (within a second; the bound
  // here leaves room for a busy machine, an endless wait still fails).
  t->ExecultarAposThreadIndicadores();
  // Gives the thread time to enter the wait again, so that Terminate below interrupts a waiting
  // thread and not one between two polls.
  EXPECT_FALSE(t->AguardarExecucoes(5, 300ms));  // waiting for the event again
  const auto inicio = std::chrono::steady_clock::now();
  t->Terminate();
  t->WaitFor();
  EXPECT_LT(std::chrono::steady_clock::now() - inicio, test::kWaitLimit);
  bool achou = false;
  for (const std::string& linha : log_->Linhas())
    achou = achou || (linha.rfind("\tPróxima execução às ", 0) == 0 &&
                      linha.find("(Daqui a 00:01:00hrs).") != std::string::npos);
  EXPECT_TRUE(achou);
}

TEST_F(DdoTest, ARunAfterTheIndicatorRunFollowsIt) {
  Planta();
  // Both threads share one clock and one log. The clock stands still in this test, so the force
  // further down is what starts the indicator run, and the shared log shows the order of the two
  // runs.
  auto indicadores = Iniciar<DBThreadIndicadores>(alias_, "00:20:00", log_, nullptr, false, false, relogio_.Funcao());
  auto t = Thread();
  t->VincularIndicadores(*indicadores);
  t->Start();
  t->ExecultarAposThreadIndicadores();
  EXPECT_FALSE(t->AguardarExecucoes(1, 300ms));  // no indicator run yet
  indicadores->ForceExecute = true;
  ASSERT_TRUE(t->AguardarExecucoes(1, test::kWaitLimit));
  // The indicator run signals its end before it counts itself done: waited for.
  ASSERT_TRUE(indicadores->AguardarExecucoes(1, test::kWaitLimit));
  EXPECT_EQ(indicadores->ExecucoesConcluidas(), 1u);
  // In the log the scheduling run starts after the indicator run ended.
  const std::vector<std::string> linhas = log_->Linhas();
  // The starting values make the final comparison fail if either line is missing from the log: the
  // end of the list is never before a position in it, and nothing comes before position 0.
  size_t fimIndicadores = linhas.size(), inicioDdo = 0;
  for (size_t k = 0; k < linhas.size(); ++k) {
    if (linhas[k].rfind("Terminando cálculo de indicadores em ", 0) == 0) fimIndicadores = k;
    if (linhas[k].rfind("Iniciando inclusão na lista de tarefas em ", 0) == 0) inicioDdo = k;
  }
  EXPECT_LT(fimIndicadores, inicioDdo);
}

TEST_F(DdoTest, AReaderOnAnotherConnectionSeesOnlyWholeLists) {
  Planta();
  auto t = Thread();
  // Provides the reference list. The plant does not change afterwards, so each later run has to
  // arrive at the same rows.
  Rodar(*t);
  const MemTable esperada = conn_.Query("select COD_MAQUINA, COD_OPERACAO from TLISTA_TAREFA order by 1, 2");
  ASSERT_EQ(esperada.RowCount(), 4u);  // P1 and P3 on machines 5 and 7
  t->Start();
  const auto igual = [&] {
    const MemTable l = conn_.Query("select COD_MAQUINA, COD_OPERACAO from TLISTA_TAREFA order by 1, 2");
    if (l.RowCount() != esperada.RowCount()) return false;
    for (size_t k = 0; k < l.RowCount(); ++k)
      if (l.Get(k, 0) != esperada.Get(k, 0) || l.Get(k, 1) != esperada.Get(k, 1)) return false;
    return true;
  };
  size_t leituras = 0;
  for (uint64_t n = 1; n <= 10; ++n) {
    t->ForceExecute = true;
    // Reads go on for as long as run n is at work. A run that deleted and refilled the list in
    // separately visible steps would be caught here with missing rows. The clock stands still, so
    // each force brings one run.
    while (t->ExecucoesConcluidas() < n) {
      ASSERT_TRUE(igual()) << "run " << n << ", read " << leituras;
      ++leituras;
    }
    EXPECT_TRUE(t->UltimoErro().empty()) << t->UltimoErro();
  }
  // More than ten reads over ten runs means that at least one run was read more than once; fewer
  // would say little about what a reader sees in the middle of a run.
  EXPECT_GT(leituras, 10u);
}

TEST_F(DdoTest, AnUnreadableTotalTimeEndsTheRunKeepingTheList) {
  Planta();
  auto t = Thread();
  Rodar(*t);
  const int64_t antes = Valor("select count(*) from TLISTA_TAREFA").AsInteger();
  // The text has no colons, so the time calculation throws while the run is building its tasks,
  // with a good list of the previous run in place.
  Exec("update TPRO_PRO set TOTAL_HRS_TIME = '2h10' where CODIGO = 'P1'");
  try {
    Rodar(*t);
    FAIL() << "the run went on";
  } catch (const std::exception& e) {
    EXPECT_EQ(std::string(e.what()).rfind("[CalcularTempoOperacao] Erro: ", 0), 0u) << e.what();
    // The error names sub-order, operation and sequence, enough to find the process whose time
    // must be corrected.
    EXPECT_NE(std::string(e.what()).find("\r\nCod OS Completo: 100/1 Cod Operação: P1 Sequência: 1"),
              std::string::npos)
        << e.what();
  }
  // The failed run leaves the earlier list standing, so the machines keep their queues until the
  // time is corrected.
  EXPECT_EQ(Valor("select count(*) from TLISTA_TAREFA").AsInteger(), antes);
  EXPECT_EQ(t->Enviadas().size(), 1u);  // the first run's only
}

}  // namespace
}  // namespace vyn::dbthreads
