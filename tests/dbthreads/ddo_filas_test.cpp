// The scheduling run after its merge, on a real plant database and a clock
// the test holds: queues grouped around the current job, first tasks locked,
// queues renumbered around pins and cut to length, previous processes and
// queue notes on the processes, queue figures and bottleneck flags of
// machines and service types, tasks suspended in front of a full queue, and
// the whole run in one list transaction that a stop leaves untouched.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "core/regional.h"
#include "dbthreads/db_thread_ddo.h"
#include "dbthreads_plant.h"
#include "support/client_helpers.h"

namespace vyn::dbthreads {
namespace {

using test::Data;

// Fixture for the steps of the run taken one at a time. Its helpers write plain rows and read
// results back through conn_, while the thread under test works through alias_, so a check sees
// only what the step has stored.
class DdoFilasTest : public test::DBThreadsPlant {
 protected:
  DdoFilasTest() : DBThreadsPlant("ddo_filas") {}
  void SetUp() override {
    CriarPlanta();
    // Plants keep the machines' queue as a decimal.
    Exec("alter table TKPI_MAQUINA alter column QTDE_OP_FILA type double precision");
    // Times in the tests are offsets from this one reading, and the thread reads the same value
    // through relogio_. No result depends on how long a test takes.
    agora_ = Now();
    relogio_.Definir(agora_);
    // Service type 10 on machines 5, 6 and 8 (9 inactive), 20 on machine 7.
    Exec("insert into TTP_MAQU (COD_EMPRESA, CODIGO, TIPO, INATIVO) values (1, 10, 'Torno', 0), (1, 20, 'Fresa', 0), "
         "(1, 30, 'Solda', 0)");
    // Machine 9 shares type 10 with three active machines, so a sum divided by four instead of
    // three would show. It still has an indicator row, because some figures and flags are written
    // to inactive machines too.
    Exec("insert into TMAQUINA (COD_EMPRESA, CODIGO, NOME, INATIVO, COD_TP_MAQUINA) values (1, 5, 'Torno A', 0, 10), "
         "(1, 6, 'Torno B', 0, 10), (1, 8, 'Torno C', 0, 10), (1, 9, 'Torno velho', 1, 10), (1, 7, 'Fresa B', 0, 20)");
    for (int m : {5, 6, 7, 8, 9})
      Exec("insert into TKPI_MAQUINA (COD_EMPRESA, COD_MAQUINA) values (1, :M)", {{"M", m}});
    // Type 30 gets an indicator row but no machine, the case where a division by the machine count
    // has nothing to divide by; its queue figures are expected to stay null.
    for (int t : {10, 20, 30}) Exec("insert into TKPI_TP_MAQU (COD_EMPRESA, COD_TP_MAQU) values (1, :T)", {{"T", t}});
    // The sub-orders and tasks of these tests hang from this single order 100, so a value set on
    // the order is shared by all of them.
    Exec("insert into TOS (COD_EMPRESA, CODIGO, N_OS, TITULO, APROVADO) values (1, 100, '100', 'Eixo', 1)");
  }
  void Exec(const std::string& sql, const data::Params& p = {}) { conn_.Execute(sql, p); }
  // The thread is built but not started, so a test calls a step directly and it runs on the test's
  // own thread. Each thread built here writes to the same log_, whose lines add up over a test.
  std::unique_ptr<DBThreadDdo> Thread() {
    return std::make_unique<DBThreadDdo>(alias_, "00:05:00", log_, nullptr, false, false, relogio_.Funcao());
  }

  // A sub-order with its indicator row and the grouping value in N_DESENHO.
  void SubOrdem(int x, const std::string& desenho = "") {
    Exec("insert into TOS_AUX (COD_EMPRESA, COD_OS, CODIGO, COD_OS_COMPLETO, N_DESENHO, QTDE_PECAS) values (1, 100, "
         ":X, :C, :D, 1)",
         {{"X", x}, {"C", "100/" + std::to_string(x)}, {"D", desenho}});
    Exec("insert into TKPI_OS_AUX (COD_EMPRESA, COD_OS, COD_OS_AUX) values (1, 100, :X)", {{"X", x}});
  }
  // Writes the process and its indicator row together. The lock and its machine go only to the
  // indicator row, which also holds the process note the tests read. A task whose process was not
  // made here has neither hours nor lock.
  void Processo(const std::string& codigo, int x, int seq, int tipo = 10, double horas = 1, int travada = 0,
                int maquina = 0) {
    Exec("insert into TPRO_PRO (COD_EMPRESA, CODIGO, COD_OS, COD_OS_AUX, SEQ, COD_TP_SERVICO, TOTAL_HRS) values (1, "
         ":C, 100, :X, :S, :T, :H)",
         {{"C", codigo}, {"X", x}, {"S", seq}, {"T", tipo}, {"H", horas}});
    Exec("insert into TKPI_PRO_PRO (COD_EMPRESA, COD_OS, COD_OS_AUX, COD_PROCESSO, TRAVAR_MAQUINA, COD_MAQUINA) "
         "values (1, 100, :X, :C, :TR, :M)",
         {{"X", x}, {"C", codigo}, {"TR", travada}, {"M", maquina}});
  }
  // Adds one queue row. The same process may stand in several machines' queues under different
  // codigo values. Position 0 is the machine's current job, and an empty proxima means that
  // nothing follows the operation. Machine and type names are looked up, so both codes must
  // already exist in the plant.
  void Tarefa(int codigo, int maquina, const std::string& processo, int sequencia, int x = 1, int tipo = 10,
              const std::string& proxima = "") {
    Exec("insert into TLISTA_TAREFA (COD_EMPRESA, CODIGO, COD_MAQUINA, NOME_MAQUINA, COD_OPERACAO, SEQUENCIA, COD_OS, "
         "COD_OS_AUX, COD_TP_SERVICO, NOME_OPERACAO, COD_PROXIMA_OPERACAO) values (1, :C, :M, (select NOME from "
         "TMAQUINA where CODIGO = :M), :P, :S, 100, :X, :T, (select TIPO from TTP_MAQU where CODIGO = :T), :N)",
         {{"C", codigo}, {"M", maquina}, {"P", processo}, {"S", sequencia}, {"X", x}, {"T", tipo},
          {"N", proxima}});
  }
  // A pin names a task by machine, sub-order and process and holds no position. The place it
  // protects is whatever SEQUENCIA the task row has when the step runs, and x must match the
  // sub-order given to Tarefa.
  void Pino(int maquina, const std::string& processo, int x = 1) {
    Exec("insert into TLISTA_TAREFA_TRAVA (COD_EMPRESA, COD_OS, COD_OS_AUX, COD_MAQUINA, COD_OPERACAO) values (1, "
         "100, :X, :M, :P)",
         {{"X", x}, {"M", maquina}, {"P", processo}});
  }
  // The machine's queue, process codes in SEQUENCIA order (position 0 left out).
  std::vector<std::string> Fila(int maquina) {
    // CODIGO breaks ties, so the result stays definite when two tasks share a position.
    const MemTable t = conn_.Query(
        "select COD_OPERACAO from TLISTA_TAREFA where COD_MAQUINA = :M and SEQUENCIA > 0 order by SEQUENCIA, CODIGO",
        {{"M", maquina}});
    std::vector<std::string> v;
    for (size_t k = 0; k < t.RowCount(); ++k) v.push_back(t.Get(k, 0).AsString());
    return v;
  }
  // Unlike Fila this includes position 0 and shows the raw numbers, so gaps and duplicates become
  // visible where Fila would only show the order.
  std::vector<int64_t> Posicoes(int maquina) {
    const MemTable t = conn_.Query("select SEQUENCIA from TLISTA_TAREFA where COD_MAQUINA = :M order by SEQUENCIA",
                                   {{"M", maquina}});
    std::vector<int64_t> v;
    for (size_t k = 0; k < t.RowCount(); ++k) v.push_back(t.Get(k, 0).AsInteger());
    return v;
  }
  std::string NotaProcesso(const std::string& processo) {
    // The note is stored as Windows-1252 bytes and must be decoded before it can be compared with
    // the literals here. The lookup is by process code alone, so a test must not reuse a code in
    // two sub-orders.
    return Valor("select convert_from(PCP_INFORMACOES_DDO, 'WIN1252') from TKPI_PRO_PRO where COD_PROCESSO = :P",
                 {{"P", processo}})
        .AsString();
  }
  std::string NotaOSAux(int x) {
    return Valor("select convert_from(PCP_INFORMACOES_DDO, 'WIN1252') from TKPI_OS_AUX where COD_OS_AUX = :X",
                 {{"X", x}})
        .AsString();
  }
  // The column name is joined into the statement because a name cannot be a bound parameter. The
  // raw Value is returned so that a test can tell a figure never written, null, from a 0.
  Value Kpi(const char* coluna, int maquina) {
    return Valor(std::string("select ") + coluna + " from TKPI_MAQUINA where COD_MAQUINA = :M", {{"M", maquina}});
  }
  Value KpiTipo(const char* coluna, int tipo) {
    return Valor(std::string("select ") + coluna + " from TKPI_TP_MAQU where COD_TP_MAQU = :T", {{"T", tipo}});
  }

  test::RelogioTeste relogio_{0};
  // Shared with the threads, so the lines can still be read after a thread is gone.
  std::shared_ptr<ListaLogMemoria> log_ = std::make_shared<ListaLogMemoria>();
  TDateTime agora_ = 0;
};

// ---- grouping --------------------------------------------------------------------------

TEST_F(DdoFilasTest, GroupingPullsTasksSharingAnItemWithTheCurrentJob) {
  // Each row is a queue and the order it should take: tasks sharing an item with the current job
  // move forward and both groups keep their inner order. With X|Y current and Z, Y, y|Z, W queued,
  // T2 and T3 share Y and go ahead of T1 and T4. In the pin case T1 holds position 1, so the
  // matching T2 and T4 take 2 and 3 and T3 ends at 4.
  struct Caso {
    const char* nome;
    const char* atual;                 // the drawing of the job at position 0
    std::vector<const char*> fila;     // drawings of the queue, positions 1, 2, ...
    std::vector<int> pinos;            // pinned positions
    std::vector<const char*> esperada;  // process codes after grouping
  } casos[] = {
      {"same drawing", "X", {"X", "Y", "X"}, {}, {"T1", "T3", "T2"}},
      {"items on both sides, any case", "X|Y", {"Z", "Y", "y|Z", "W"}, {}, {"T2", "T3", "T1", "T4"}},
      {"Windows-1252 letters case-blind", "AÇÃO", {"B", "ação"}, {}, {"T2", "T1"}},
      {"blanks before an item skipped", "A| B", {"C", "B"}, {}, {"T2", "T1"}},
      {"an empty current job groups nothing", "", {"", "Y", ""}, {}, {"T1", "T2", "T3"}},
      {"a pin keeps its place", "X", {"Y", "X", "Z", "X"}, {1}, {"T1", "T2", "T4", "T3"}},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    // The cases reuse the same codes in one database, so the rows of the case before must go
    // first.
    Exec("delete from TLISTA_TAREFA");
    Exec("delete from TLISTA_TAREFA_TRAVA");
    Exec("delete from TOS_AUX");
    Exec("delete from TKPI_OS_AUX");
    SubOrdem(1, c.atual);
    Tarefa(100, 5, "T0", 0, 1);
    for (size_t k = 0; k < c.fila.size(); ++k) {
      // Sub-order 1 belongs to the current job, so task Tk sits in sub-order k + 1: T1 in 2, T2 in
      // 3. Each task needs its own sub-order because the drawing is stored there.
      const int x = static_cast<int>(k) + 2;
      SubOrdem(x, c.fila[k]);
      Tarefa(101 + static_cast<int>(k), 5, "T" + std::to_string(k + 1), static_cast<int>(k) + 1, x);
    }
    // Pinned position p is process Tp in sub-order p + 1, following the numbering above; any other
    // sub-order would leave the pin without a task.
    for (int p : c.pinos) Pino(5, "T" + std::to_string(p), p + 1);
    auto t = Thread();
    t->AgruparOperacoesMaquina(1, 5, "TOS_AUX.N_DESENHO");
    std::vector<std::string> esperada(c.esperada.begin(), c.esperada.end());
    EXPECT_EQ(Fila(5), esperada);
  }
}

TEST_F(DdoFilasTest, GroupingRunsOnlyWhenSwitchedOnAndOnTheConfiguredColumn) {
  // One value for the whole order, used further down to show that a field on which every task
  // matches moves nothing.
  Exec("update TOS set CAMPO_ADICIONAL3 = 'K' where CODIGO = 100");
  SubOrdem(1, "X");
  SubOrdem(2, "Y");
  SubOrdem(3, "X");
  Tarefa(1, 5, "T0", 0, 1);
  Tarefa(2, 5, "T1", 1, 2);
  Tarefa(3, 5, "T2", 2, 3);
  auto t = Thread();
  CfgServico cfg;
  // The number is the one the configuration stores. Value 2 groups by drawing: T2, whose sub-order
  // has the current job's X, passes T1 with its Y.
  cfg.DDO_AGRUPAR_OS_CAMPO = CampoAgrupamentoDDO(2);
  t->AgruparOperacoes(cfg);  // off
  EXPECT_EQ(Fila(5), (std::vector<std::string>{"T1", "T2"}));
  cfg.DDO_AGRUPAR_OS = true;
  t->AgruparOperacoes(cfg);
  EXPECT_EQ(Fila(5), (std::vector<std::string>{"T2", "T1"}));
  // Every task of order 100 shares its additional field: the old order stays.
  cfg.DDO_AGRUPAR_OS_CAMPO = CampoAgrupamentoDDO(7);
  t->AgruparOperacoes(cfg);
  EXPECT_EQ(Fila(5), (std::vector<std::string>{"T2", "T1"}));
  bool linha = false;
  // The log is searched as a whole, because the position of the line depends on how many machines
  // were handled before it.
  for (const std::string& l : log_->Linhas()) linha = linha || l == "\t\tAgrupando operações da máquina \"5\"...";
  EXPECT_TRUE(linha);
}

// ---- locks, resequencing, the cut ------------------------------------------------------------

TEST_F(DdoFilasTest, TheFirstTaskIsLockedAndLeavesTheOtherQueues) {
  // P1 heads the queues of machines 5 and 8, so locking it to one must take it from the other. P2
  // waits in 8 although it is already bound to 6.
  SubOrdem(1);
  Processo("P1", 1, 1);
  Processo("P2", 1, 2, 10, 1, 1, 6);  // locked by a person to machine 6
  Tarefa(1, 5, "P1", 1);
  Tarefa(2, 8, "P1", 1);
  Tarefa(3, 8, "P2", 2);
  Tarefa(4, 6, "P2", 1);
  auto t = Thread();
  t->TravarPrimeiraTarefa(1, 5);
  EXPECT_EQ(Valor("select TRAVAR_MAQUINA from TKPI_PRO_PRO where COD_PROCESSO = 'P1'").AsInteger(), 1);
  // This second flag tells a lock set by the run from one set by a person; both have
  // TRAVAR_MAQUINA at 1.
  EXPECT_EQ(Valor("select MAQ_TRAVADA_PELO_DDO from TKPI_PRO_PRO where COD_PROCESSO = 'P1'").AsInteger(), 1);
  EXPECT_EQ(Valor("select MAQUINA from TKPI_PRO_PRO where COD_PROCESSO = 'P1'").AsString(), "Torno A");
  EXPECT_FALSE(Valor("select PCP_DT_ULT_ATU_INDICADOR from TKPI_PRO_PRO where COD_PROCESSO = 'P1'").IsNull());
  // P1 leaves machine 8; P2 keeps its person's lock and leaves machine 8 too.
  EXPECT_EQ(Fila(5), (std::vector<std::string>{"P1"}));
  EXPECT_TRUE(Fila(8).empty());
  t->TravarPrimeiraTarefa(1, 6);
  // The test never fills this column, so null and 0 both mean that the run did not claim the lock.
  // Claiming it would make a person's choice look like the run's own.
  EXPECT_EQ(Valor("select coalesce(MAQ_TRAVADA_PELO_DDO, 0) from TKPI_PRO_PRO where COD_PROCESSO = 'P2'").AsInteger(),
            0);
  EXPECT_EQ(Fila(6), (std::vector<std::string>{"P2"}));
}

TEST_F(DdoFilasTest, ResequencingFillsTheGapsAroundPins) {
  // A and B are pinned at 1 and 2, so C, D, E and F close up from 4, 7, 8, 9 to 3, 4, 5, 6. The
  // current job stays at 0 and takes no part in the numbering.
  Tarefa(1, 5, "Z", 0);
  Tarefa(2, 5, "A", 1);
  Tarefa(3, 5, "B", 2);
  Tarefa(4, 5, "C", 4);
  Tarefa(5, 5, "D", 7);
  Tarefa(6, 5, "E", 8);
  Tarefa(7, 5, "F", 9);
  Pino(5, "A");
  Pino(5, "B");
  auto t = Thread();
  t->RecalcularSequenciaTarefas(1, 5);
  EXPECT_EQ(Posicoes(5), (std::vector<int64_t>{0, 1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(Fila(5), (std::vector<std::string>{"A", "B", "C", "D", "E", "F"}));
  // A pin at 2 alone: the others take 1, 3, 4.
  Exec("delete from TLISTA_TAREFA_TRAVA");
  Exec("delete from TLISTA_TAREFA where CODIGO > 4");
  // The first pass left C at 3; A now goes behind it to 5, with B pinned at 2. C comes first among
  // the free tasks and takes 1, then A has to step over the pin and takes 3.
  Exec("update TLISTA_TAREFA set SEQUENCIA = 5 where CODIGO = 2");
  Pino(5, "B");
  t->RecalcularSequenciaTarefas(1, 5);
  EXPECT_EQ(Fila(5), (std::vector<std::string>{"C", "B", "A"}));
  EXPECT_EQ(Posicoes(5), (std::vector<int64_t>{0, 1, 2, 3}));
}

TEST_F(DdoFilasTest, TheCutRemovesPositionsAboveTheLimitWithTheirNotes) {
  // The queue holds positions 0 to 7 and the limit counts positions, not rows: 5 keeps 0 to 5,
  // which is six rows, and 0 keeps just the current job. A null limit cuts nothing, unlike 0, and
  // 10 lies beyond the end of the queue.
  struct Caso {
    std::optional<int> limite;
    size_t restantes;  // rows on machine 5, position 0 included
  } casos[] = {{5, 6}, {0, 1}, {std::nullopt, 8}, {10, 8}};
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.limite ? std::to_string(*c.limite) : "null");
    Exec("delete from TLISTA_TAREFA");
    Exec("delete from TOS_AUX");
    Exec("delete from TKPI_OS_AUX");
    Exec("delete from TPRO_PRO");
    Exec("delete from TKPI_PRO_PRO");
    for (int k = 0; k < 8; ++k) {
      // One sub-order for each task, so that a note found on sub-order 8 can only come from the
      // removal of P7.
      SubOrdem(k + 1);
      Processo("P" + std::to_string(k), k + 1, 1);
      Tarefa(k + 1, 5, "P" + std::to_string(k), k, k + 1);
    }
    auto t = Thread();
    t->ExcluirTarefasExcedentes(c.limite);
    EXPECT_EQ(Posicoes(5).size(), c.restantes);
    // P7 holds the last position, so it is gone in each case where the limit cuts at all.
    if (c.limite && c.restantes < 8) {
      const std::string nota = "Operação \"P7\" foi removida da lista de tarefas devido ao limite escolhido de " +
                               std::to_string(*c.limite) + " operação(ões) por fila.";
      EXPECT_EQ(NotaProcesso("P7"), nota);
      EXPECT_EQ(NotaOSAux(8), nota);
      EXPECT_EQ(Valor("select PCP_OS_COM_PROBLEMA from TKPI_OS_AUX where COD_OS_AUX = 8").AsInteger(), 1);
    }
    // The current job survives even a limit of 0, so no case may leave a removal note on it.
    EXPECT_EQ(NotaProcesso("P0"), "");
  }
}

TEST_F(DdoFilasTest, TasksCarryTheirPreviousProcessAndProcessesTheirQueues) {
  SubOrdem(1);
  Processo("P1", 1, 1);
  Processo("P2", 1, 2);
  // P1 comes before P2 in the sub-order and is finished, so its machine and end are what the tasks
  // of P2 should carry.
  Exec("update TPRO_PRO set FINALIZADO = 1 where CODIGO = 'P1'");
  const TDateTime fim = agora_ - 1.0 / 24;
  Fechado(100, 1, "P1", fim - 2.0 / 24, fim, 7);
  Tarefa(1, 5, "P2", 0);
  // The second row of P2 shows that the previous process is filled in for each queue the process
  // stands in, not just the first.
  Tarefa(2, 8, "P2", 3);
  Tarefa(3, 6, "P1", 1);
  SubOrdem(2);
  Processo("P5", 2, 1);
  Tarefa(4, 6, "P5", 2, 2);
  auto t = Thread();
  t->AtualizarProcessosAnteriores();
  const MemTable l =
      conn_.Query("select COD_MAQ_PP_ANTERIOR, NOME_MAQ_PP_ANTERIOR, DT_CONCLU_PP_ANTERIOR from TLISTA_TAREFA where "
                  "COD_OPERACAO = 'P2' order by CODIGO");
  ASSERT_EQ(l.RowCount(), 2u);
  for (size_t k = 0; k < 2; ++k) {
    EXPECT_EQ(l.Get(k, 0).AsInteger(), 7);
    EXPECT_EQ(l.Get(k, 1).AsString(), "Fresa B");
    // A date is a double counted in days, so the comparison allows one second for the rounding on
    // its way through the database.
    EXPECT_NEAR(l.Get(k, 2).AsDateTime(), fim, 1.0 / 86400);
  }
  // The first process of a sub-order with neither minimum start, reports nor approval: none.
  EXPECT_TRUE(Valor("select DT_CONCLU_PP_ANTERIOR from TLISTA_TAREFA where CODIGO = 4").IsNull());
  // With no previous process the machine code is -1, not null, while the date stays null. Code
  // reading these columns has to handle the two differently.
  EXPECT_EQ(Valor("select COD_MAQ_PP_ANTERIOR from TLISTA_TAREFA where CODIGO = 4").AsInteger(), -1);

  // Queue notes: one line per machine, the current job marked; a note of this run stays.
  Exec("update TKPI_PRO_PRO set PCP_INFORMACOES_DDO = convert_to('Já explicado.', 'WIN1252') where COD_PROCESSO = "
       "'P1'");
  t->AtualizarInfoFilasProcessos();
  EXPECT_EQ(NotaProcesso("P2"),
            "Máq.: 5 Torno A - Seq.: 0 (Processo já iniciado ou último apontado)\r\n"
            "Máq.: 8 Torno C - Seq.: 3 (Processo aguardando início)\r\n");
  EXPECT_EQ(NotaProcesso("P1"), "Já explicado.");
  bool progresso = false;
  // The list has four rows but three processes, since P2 stands in two queues, and the progress
  // line counts to 3.
  for (const std::string& linha : log_->Linhas()) progresso = progresso || linha == "\t\tAtualizando 1/3...";
  EXPECT_TRUE(progresso);
}

// ---- queues and bottlenecks ----------------------------------------------------------------

TEST_F(DdoFilasTest, QueuesShareTheUnlockedTasksOfATypeAmongItsActiveMachines) {
  // Twelve unlocked tasks of type 10 (6 distinct processes on two machines
  // each) and one locked to machine 8; position 0 never counts.
  SubOrdem(1);
  // Two hours each and a row on machines 5 and 6. The machine figures below count rows and the
  // type figure counts distinct processes, so these six processes weigh twelve in one and six in
  // the other.
  for (int k = 0; k < 6; ++k) Processo("P" + std::to_string(k), 1, k + 1, 10, 2);
  Processo("L", 1, 9, 10, 3, 1, 8);
  Processo("F", 1, 10, 20, 4);
  int codigo = 0;
  for (int k = 0; k < 6; ++k) {
    Tarefa(++codigo, 5, "P" + std::to_string(k), k + 1);
    Tarefa(++codigo, 6, "P" + std::to_string(k), k + 1);
  }
  Tarefa(++codigo, 8, "L", 1);
  // A current job placed on machine 8. Counting it would make thirteen free rows and spoil both
  // the shares and the hours.
  Tarefa(++codigo, 8, "P0", 0);
  Tarefa(++codigo, 7, "F", 1, 1, 20);
  Tarefa(++codigo, 7, "SEMKPI", 2, 1, 20);  // no indicator row: not counted as an operation
  auto t = Thread();
  t->AtualizarFilaMaquinas();
  t->AtualizarFilaTiposServico();
  // Twelve free rows over the three active machines give 4 to each. Machine 8 adds the row locked
  // to it and reaches 5, although its own queue has a single waiting task.
  EXPECT_DOUBLE_EQ(Kpi("QTDE_OP_FILA", 5).AsFloat(), 4);
  EXPECT_DOUBLE_EQ(Kpi("QTDE_OP_FILA", 8).AsFloat(), 5);
  EXPECT_DOUBLE_EQ(Kpi("QTDE_OP_FILA", 7).AsFloat(), 1);
  EXPECT_TRUE(Kpi("QTDE_OP_FILA", 9).IsNull());  // inactive
  // Hours: (12 x 2 + 3) / 3 machines, the inactive one included in the write.
  EXPECT_DOUBLE_EQ(Kpi("QTDE_HRS_MEDIA_FILA", 5).AsFloat(), 9);
  EXPECT_DOUBLE_EQ(Kpi("QTDE_HRS_MEDIA_FILA", 9).AsFloat(), 9);
  EXPECT_DOUBLE_EQ(Kpi("QTDE_HRS_MEDIA_FILA", 7).AsFloat(), 4);
  // Type 10: 7 distinct processes over 3 machines; 30 has no machine.
  EXPECT_NEAR(KpiTipo("QTDE_OP_FILA", 10).AsFloat(), 7.0 / 3, 1e-9);
  // The type counts distinct process codes in the list, so SEMKPI is included here and the result
  // is 2 over one machine, while the figure of machine 7 leaves it out and stays at 1.
  EXPECT_DOUBLE_EQ(KpiTipo("QTDE_OP_FILA", 20).AsFloat(), 2);
  EXPECT_TRUE(KpiTipo("QTDE_OP_FILA", 30).IsNull());
  EXPECT_DOUBLE_EQ(KpiTipo("QTDE_HRS_MEDIA_FILA", 10).AsFloat(), 9);
  EXPECT_TRUE(KpiTipo("QTDE_HRS_MEDIA_FILA", 30).IsNull());
}

TEST_F(DdoFilasTest, BottleneckAndIdlenessFlagsFollowTheLimits) {
  // Each case sets limits and figures and expects the flags. The comparison is strict: 5 against a
  // maximum of 5 raises nothing, 5.5 does. Operations and hours are judged separately, and one of
  // them past its limit is enough.
  struct Caso {
    const char* nome;
    const char* limites;  // QTDE_MINIMA_OP_FILA, QTDE_MAXIMA_OP_FILA, QTDE_MINIMA_HRS_FILA, QTDE_MAXIMA_HRS_FILA
    double operacoes, horas;
    int gargalo, ociosa;
  } casos[] = {
      {"exactly the maximum", "0, 5, 0, 0", 5, 1, 0, 0},
      {"above the maximum", "0, 5, 0, 0", 5.5, 1, 1, 0},
      {"hours above their maximum", "0, 0, 0, 8", 1, 8.5, 1, 0},
      {"a maximum of 0 is no limit", "0, 0, 0, 0", 50, 50, 0, 0},
      {"null limits are no limit", "null, null, null, null", 50, 50, 0, 0},
      {"below the minimum of operations", "2, 0, 0, 0", 1, 10, 0, 1},
      {"below the minimum of hours", "0, 0, 4, 0", 3, 3.5, 0, 1},
      {"no queue settings", nullptr, 0, 0, 0, 0},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    Exec("delete from TCFG_FILA_DDO");
    // A null pointer means no settings row at all, which is a different case from a row whose
    // limits are null.
    if (c.limites)
      Exec(std::string("insert into TCFG_FILA_DDO (COD_EMPRESA, COD_TP_MAQU, QTDE_MINIMA_OP_FILA, QTDE_MAXIMA_OP_FILA, "
                       "QTDE_MINIMA_HRS_FILA, QTDE_MAXIMA_HRS_FILA) values (1, 10, ") +
           c.limites + ")");
    // The figures are written directly to all rows instead of being computed from a queue, which
    // permits values such as 5.5 and tests the flags apart from the counting.
    Exec("update TKPI_MAQUINA set QTDE_OP_FILA = :O, QTDE_HRS_MEDIA_FILA = :H", {{"O", c.operacoes}, {"H", c.horas}});
    Exec("update TKPI_TP_MAQU set QTDE_OP_FILA = :O, QTDE_HRS_MEDIA_FILA = :H", {{"O", c.operacoes}, {"H", c.horas}});
    auto t = Thread();
    // Flags raised by the case before are still stored, so the reset has to come ahead of the
    // update, as it does in a full run.
    t->ResetarGargalosMaquinas();
    t->ResetarGargalosTiposServico();
    t->AtualizarGargalosMaquinas();
    t->AtualizarGargalosTiposServico();
    for (int m : {5, 9}) {  // inactive machines too
      EXPECT_EQ(Kpi("GARGALO", m).AsInteger(), c.gargalo) << m;
      EXPECT_EQ(Kpi("PREVISAO_OCIOSIDADE", m).AsInteger(), c.ociosa) << m;
    }
    EXPECT_EQ(KpiTipo("GARGALO", 10).AsInteger(), c.gargalo);
    EXPECT_EQ(KpiTipo("PREVISAO_OCIOSIDADE", 10).AsInteger(), c.ociosa);
    // Machine 7 has the same figures as the others but type 20 has no settings row, so limits of
    // type 10 must not reach it.
    EXPECT_EQ(Kpi("GARGALO", 7).AsInteger(), 0);  // another type
  }
}

TEST_F(DdoFilasTest, TasksFeedingAFullQueueAreSuspendedAndTheirFormersMarked) {
  SubOrdem(1);
  SubOrdem(2);
  SubOrdem(3);
  Processo("A1", 1, 1);
  Processo("A2", 1, 2, 20);  // next of A1: type 20, queue 5 of at most 5
  Processo("B1", 2, 1);
  Processo("B2", 2, 2, 20, 1, 1, 7);  // next of B1: locked to machine 7, queue 2 of 5
  Processo("C1", 3, 1);
  Processo("C2", 3, 2, 30);  // next of C1: type 30, maximum 0
  // Reaching the maximum is enough to suspend, while the bottleneck flag needs more than the
  // maximum. Type 20 at 5 of 5 therefore stops A1. Type 30 has the same queue but a maximum of 0,
  // which is no limit, so C1 stays.
  Exec("insert into TCFG_FILA_DDO (COD_EMPRESA, COD_TP_MAQU, QTDE_MAXIMA_OP_FILA) values (1, 20, 5), (1, 30, 0)");
  Exec("update TKPI_TP_MAQU set QTDE_OP_FILA = 5 where COD_TP_MAQU in (20, 30)");
  // B2 is locked, so the queue that matters for B1 is that of machine 7, at 2 of 5, and not that
  // of type 20, which is full.
  Exec("update TKPI_MAQUINA set QTDE_OP_FILA = 2 where COD_MAQUINA = 7");
  Tarefa(1, 5, "A1", 1, 1, 10, "A2");
  Tarefa(2, 5, "B1", 2, 2, 10, "B2");
  Tarefa(3, 5, "C1", 3, 3, 10, "C2");
  Tarefa(4, 6, "A1", 0, 1, 10, "A2");  // position 0 is never suspended
  auto t = Thread();
  t->TratarGargalosOperacoes();
  EXPECT_EQ(Fila(5), (std::vector<std::string>{"B1", "C1"}));
  EXPECT_EQ(Posicoes(6).size(), 1u);
  // The note names the service types, first that of the suspended operation and then that of the
  // full queue.
  EXPECT_EQ(NotaProcesso("A1"), "A operação de Torno está suspensa devido a gargalo no(a) Fresa");
  EXPECT_EQ(NotaOSAux(1), "A operação de Torno está suspensa devido a gargalo no(a) Fresa");
  EXPECT_EQ(KpiTipo("FORMADOR_GARGALO", 20).AsInteger(), 1);
  EXPECT_TRUE(KpiTipo("FORMADOR_GARGALO", 30).IsNull());
  // The locked machine's queue reaches the maximum: B1 goes too and machine 7 is marked.
  Exec("update TKPI_MAQUINA set QTDE_OP_FILA = 5 where COD_MAQUINA = 7");
  t->TratarGargalosOperacoes();
  EXPECT_EQ(Fila(5), (std::vector<std::string>{"C1"}));
  EXPECT_EQ(Kpi("FORMADOR_GARGALO", 7).AsInteger(), 1);
  // Machine 7 held B1 back, yet the note names its type Fresa and not the machine Fresa B.
  EXPECT_EQ(NotaProcesso("B1"), "A operação de Torno está suspensa devido a gargalo no(a) Fresa");
}

TEST_F(DdoFilasTest, ManySuspendedTasksGoInBatchesOfBoundKeys) {
  SubOrdem(1);
  // The rows inserted below all name N as their next operation. It needs a process row because its
  // type, 20, leads to the full queue.
  Processo("N", 1, 2, 20);
  Exec("insert into TCFG_FILA_DDO (COD_EMPRESA, COD_TP_MAQU, QTDE_MAXIMA_OP_FILA) values (1, 20, 1)");
  Exec("update TKPI_TP_MAQU set QTDE_OP_FILA = 3 where COD_TP_MAQU = 20");
  // One statement creates the 1201 rows, a number meant to spread the removal over several
  // batches. A batch left out, or a remainder dropped at the end, would leave codes in the queue.
  Exec("insert into TLISTA_TAREFA (COD_EMPRESA, CODIGO, COD_MAQUINA, COD_OPERACAO, SEQUENCIA, COD_OS, COD_OS_AUX, "
       "COD_TP_SERVICO, NOME_OPERACAO, COD_PROXIMA_OPERACAO) select 1, g, 5, 'Q' || g, g, 100, 1, 10, 'Torno', 'N' "
       "from generate_series(1, 1201) g");
  // Without a next operation it must survive. It shares position 1 with Q1, so a removal that went
  // by position instead of by key would take it too.
  Tarefa(5000, 5, "KEEP", 1, 1, 10, "");
  auto t = Thread();
  t->TratarGargalosOperacoes();
  EXPECT_EQ(Fila(5), (std::vector<std::string>{"KEEP"}));
}

// ---- the whole run ------------------------------------------------------------------------

class DdoRunTest : public DdoFilasTest {
 protected:
  // Type 10's three machines and the rules on; P1..P4 can start on any of them.
  void Planta() {
    Exec("update TCFG_SER set DDO_ATIVO = 1, DDO_METODO_DISTR_OP = 1, DDO_OTIMIZAR_COM_QNTS_OP = 3, "
         "DDO_TRAVAR_TAREFAS_INI = 1, DDO_AGRUPAR_OS = 1, DDO_AGRUPAR_OS_CAMPO = 2");
    // The run cuts the queues at this limit of 1, the number quoted in the removal note.
    Exec("update TCFG_SER set DDO_OTIMIZAR_COM_QNTS_OP = 1");
    // The minimum lies above the maximum so that one queue figure can raise both flags: 2 is below
    // 3 and above 1.
    Exec("insert into TCFG_FILA_DDO (COD_EMPRESA, COD_TP_MAQU, QTDE_MINIMA_OP_FILA, QTDE_MAXIMA_OP_FILA) values "
         "(1, 10, 3, 1)");
    for (int x = 1; x <= 4; ++x) {
      // P1 and P3 get drawing X, P2 and P4 get Y, so grouping has to move P3 ahead of P2.
      SubOrdem(x, x % 2 ? "X" : "Y");
      Exec("update TKPI_OS_AUX set PCP_DT_INICIO_MINIMO = :D where COD_OS_AUX = :X",
           {{"D", Data(agora_ - 2)}, {"X", x}});
      const std::string p = "P" + std::to_string(x);
      Processo(p, x, 1, 10, 2);
      Exec("update TPRO_PRO set TIPOSERVICO = 'Torno', TOTAL_HRS_TIME = '02:00:00', DT_INCIO_PREVISTO = :I, "
           "DT_TERMINO_PREVISTO = :F, AUT_ = :A, HS_REALIZADAS = 0, TRAVAR_MAQUINA = 0 where CODIGO = :P",
           {{"I", Data(agora_ - 1)}, {"F", Data(agora_ + 5)}, {"A", x}, {"P", p}});
    }
  }
  // One complete pass on the calling thread, without Start. Machines and settings are read from
  // the database at each call, so a change to TCFG_SER takes effect in the next one.
  void Rodar(DBThreadDdo& t) { t.ProcessarListaTarefas(t.LerMaquinasDDO(), t.LerConfiguracaoServico()); }
};

TEST_F(DdoRunTest, ARunPostProcessesTheListAndComputesItsFigures) {
  Planta();
  auto t = Thread();
  Rodar(*t);
  // Four processes on each of the three machines, grouped by drawing (X
  // first); each machine's first task locked to it and gone from the other
  // queues; the free P4 renumbered to 2 everywhere, then cut at 1.
  EXPECT_EQ(Fila(5), (std::vector<std::string>{"P1"}));
  EXPECT_EQ(Fila(6), (std::vector<std::string>{"P3"}));
  EXPECT_EQ(Fila(8), (std::vector<std::string>{"P2"}));
  const std::string removida =
      "Operação \"P4\" foi removida da lista de tarefas devido ao limite escolhido de 1 operação(ões) por fila.";
  // Only the start of the note is compared, so text that follows the removal message is allowed.
  EXPECT_EQ(NotaProcesso("P4").rfind(removida, 0), 0u) << NotaProcesso("P4");
  EXPECT_EQ(NotaProcesso("P1"), "Máq.: 5 Torno A - Seq.: 1 (Processo aguardando início)\r\n");
  EXPECT_EQ(Valor("select count(*) from TKPI_PRO_PRO where TRAVAR_MAQUINA = 1 and MAQ_TRAVADA_PELO_DDO = 1")
                .AsInteger(),
            3);
  EXPECT_EQ(Valor("select count(*) from TPRO_PRO where TRAVAR_MAQUINA = 1").AsInteger(), 3);  // copied back
  // Counted before the cut: its locked task and a third of the three free rows.
  for (int m : {5, 6, 8}) {
    EXPECT_DOUBLE_EQ(Kpi("QTDE_OP_FILA", m).AsFloat(), 2) << m;
    EXPECT_DOUBLE_EQ(Kpi("QTDE_HRS_MEDIA_FILA", m).AsFloat(), 4) << m;  // six rows of 2 h over 3 machines
    EXPECT_EQ(Kpi("PREVISAO_OCIOSIDADE", m).AsInteger(), 1) << m;       // 2 < 3
    EXPECT_EQ(Kpi("GARGALO", m).AsInteger(), 1) << m;                   // 2 > 1
  }
  EXPECT_EQ(KpiTipo("GARGALO", 10).AsInteger(), 1);  // 4 processes over 3 machines
  const std::vector<std::string> linhas = log_->Linhas();
  // Gives the place of the first line that matches exactly. A missing line is reported and counts
  // as lying past the end, so the remaining steps are still compared.
  const auto posicao = [&](const std::string& texto) {
    for (size_t k = 0; k < linhas.size(); ++k)
      if (linhas[k] == texto) return k;
    ADD_FAILURE() << "missing: " << texto;
    return linhas.size();
  };
  // The order matters. Flags and suspensions read the figures computed before them, and the cut
  // goes by position, so renumbering must come first: P4 stands fourth until the gaps left by the
  // locks close and it moves to 2. With a limit of 2, cutting first would drop it wrongly.
  const std::vector<std::string> passos = {
      "\t\tResetando informações de gargalos de máquinas e tipos de serviço...",
      "\tPós processando lista de tarefas...",
      "\t\tTravando primeira tarefa de cada máquina...",
      "\t\tAtualizando informações informações de fila de máquinas...",
      "\t\tAtualizando informações informações de tipos de serviço...",
      "\t\tAtualizando informações informações de gargalos de máquinas...",
      "\t\tAtualizando informações informações de gargalos de tipos de serviço...",
      "\t\tDetectando e tratando gargalos de operações...",
      "\t\tRecalculando seqüência das tarefas...",
      "\t\tExcluindo tarefas excedentes da lista de tarefas...",
      "\t\tAtualizando processos anteriores da lista de tarefas...",
      "\t\tApagando tabela auxiliar de tarefas finalizadas...",
      "\t\tAtualizando informações de filas dos processos produtivos...",
      "\tAtualizando dados dos processos produtivos com os valores calculados nas estatísticas...",
  };
  for (size_t k = 1; k < passos.size(); ++k) EXPECT_LT(posicao(passos[k - 1]), posicao(passos[k])) << passos[k];
}

TEST_F(DdoRunTest, WithTheRulesOffOnlyTheFiguresAreComputed) {
  Planta();
  Exec("update TCFG_SER set DDO_ATIVO = 0");
  // With the rules off, the tasks are expected on the machine named by the process, so all four go
  // to machine 5.
  Exec("update TPRO_PRO set COD_MAQUINA = 5");
  auto t = Thread();
  Rodar(*t);
  EXPECT_EQ(Fila(5).size(), 4u);  // no cut, no locks
  EXPECT_EQ(Valor("select count(*) from TKPI_PRO_PRO where TRAVAR_MAQUINA = 1").AsInteger(), 0);
  // Four free rows over the three machines of type 10. Machine 6 gets its share although the rows
  // are on machine 5; had each process been spread over all three machines, the figure would be 4.
  EXPECT_DOUBLE_EQ(Kpi("QTDE_OP_FILA", 6).AsFloat(), 4.0 / 3);
  for (const std::string& l : log_->Linhas()) EXPECT_NE(l, "\tPós processando lista de tarefas...");
}

TEST_F(DdoRunTest, AStopMidPassLeavesTheListAndItsFiguresAsTheyWere) {
  Planta();
  auto t = Thread();
  // A finished run gives the stopped one something to leave intact. Against an empty list, a
  // rollback and a run that did nothing would look the same.
  Rodar(*t);
  // List and figures are read in one statement, so the comparison also catches a stop that
  // restores one and not the other.
  const auto retrato = [&] {
    return conn_.Query("select L.COD_MAQUINA, L.COD_OPERACAO, L.SEQUENCIA, K.QTDE_OP_FILA, K.PREVISAO_OCIOSIDADE from "
                       "TLISTA_TAREFA L join TKPI_MAQUINA K on K.COD_MAQUINA = L.COD_MAQUINA order by 1, 2");
  };
  const MemTable antes = retrato();
  ASSERT_FALSE(antes.IsEmpty());
  // The clock stops the thread when the run asks it for the previous processes.
  std::atomic<DBThreadDdo*> alvo{nullptr};
  std::chrono::steady_clock::time_point parada{};
  // The clock doubles as the trigger: the run calls it in mid-pass, and the last line but one of
  // the log tells which step it has reached. The thread does not exist yet while its own clock is
  // being built, so alvo stays null until it is set and earlier calls merely return the time.
  auto parar = std::make_unique<DBThreadDdo>(alias_, "00:05:00", log_, nullptr, false, false, [&] {
    DBThreadDdo* a = alvo.load();
    const std::vector<std::string> l = log_->Linhas();
    if (a && l.size() >= 2 && l[l.size() - 2] == "\t\tAtualizando processos anteriores da lista de tarefas...") {
      parada = std::chrono::steady_clock::now();
      a->Terminate();
    }
    return agora_;
  });
  // The first run left its locks behind, here and in the two process tables. Clearing them gives
  // the second run free processes to distribute again, so it really rewrites the list before it is
  // stopped.
  Exec("delete from TLISTA_TAREFA_TRAVA");
  Exec("update TKPI_PRO_PRO set TRAVAR_MAQUINA = 0, MAQ_TRAVADA_PELO_DDO = 0");
  Exec("update TPRO_PRO set TRAVAR_MAQUINA = 0, MAQ_TRAVADA_PELO_DDO = 0");
  alvo = parar.get();
  EXPECT_THROW(Rodar(*parar), std::exception);
  // Tells a stop from another failure that also throws. Without the stop, parada would still hold
  // its initial value and the time check below would mean nothing.
  ASSERT_TRUE(parar->Terminated());
  // Within a second; the bound leaves room for a busy machine, a run that goes on still fails.
  EXPECT_LT(std::chrono::steady_clock::now() - parada, std::chrono::seconds(10));
  std::string texto;
  for (const std::string& l : log_->Linhas()) texto += l + "\n";
  // Ending the work in progress may make the database report a cancelled statement; that must not
  // reach the log as an error.
  EXPECT_EQ(texto.find("cancel"), std::string::npos) << "the stop's cancel is no error of the run:\n" << texto;
  const MemTable depois = retrato();
  // The row counts have to agree before the cells are compared, or the loop could read past the
  // end of the shorter result.
  ASSERT_EQ(depois.RowCount(), antes.RowCount());
  for (size_t k = 0; k < antes.RowCount(); ++k)
    for (size_t c = 0; c < antes.ColumnCount(); ++c) EXPECT_EQ(depois.Get(k, c), antes.Get(k, c)) << k << "," << c;
}

TEST_F(DdoRunTest, AReaderSeesWholeListsWithTheirFiguresAcrossTheWholePass) {
  Planta();
  auto t = Thread();
  Rodar(*t);
  const std::string sql =
      "select L.COD_MAQUINA, L.COD_OPERACAO, L.SEQUENCIA, K.QTDE_OP_FILA, K.PREVISAO_OCIOSIDADE, K.QTDE_HRS_MEDIA_FILA "
      "from TLISTA_TAREFA L join TKPI_MAQUINA K on K.COD_MAQUINA = L.COD_MAQUINA order by 1, 2";
  // The clock stands still and the data do not change, so each later run must arrive at this same
  // list. Any difference a reader meets is therefore a half-written state.
  const MemTable esperada = conn_.Query(sql);
  ASSERT_FALSE(esperada.IsEmpty());
  t->Start();
  size_t leituras = 0;
  for (uint64_t n = 1; n <= 8; ++n) {
    // Asks for the next pass at once; waiting for the five-minute interval would make eight runs
    // impractical.
    t->ForceExecute = true;
    while (t->ExecucoesConcluidas() < n) {
      // A single statement sees one state of the database, so rows and figures must come from the
      // same commit. Two separate reads could straddle a commit and differ without any fault in
      // the run.
      const MemTable l = conn_.Query(sql);
      ASSERT_EQ(l.RowCount(), esperada.RowCount()) << "run " << n;
      for (size_t k = 0; k < l.RowCount(); ++k)
        for (size_t c = 0; c < l.ColumnCount(); ++c) ASSERT_EQ(l.Get(k, c), esperada.Get(k, c)) << "run " << n;
      ++leituras;
    }
    // A run that failed and rolled back would also show the reader an unchanged list, so the
    // absence of an error is checked separately.
    EXPECT_TRUE(t->UltimoErro().empty()) << t->UltimoErro();
  }
  // More reads than runs means that at least one run was read more than once while it was pending.
  // With fewer, the comparisons would say little about what a reader sees during a pass.
  EXPECT_GT(leituras, 8u);
}

}  // namespace
}  // namespace vyn::dbthreads
