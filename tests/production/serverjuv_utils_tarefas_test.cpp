// Supervisors' actions on a machine's task list against a plant database:
// pins, releases and moves with their refusals, moves that meet a list
// changed meanwhile, supervisors acting at once, machine locks, finishing
// a process by hand and the sub-order's history block.
#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/datetime.h"
#include "framework/data/connection/connection.h"
#include "production/bl_apontamento.h"
#include "production/serverjuv_utils.h"
#include "runtime/bl_funcoes_db.h"
#include "support/database_helpers.h"
#include "support/fixtures.h"
#include "support/mqtt_spy.h"

namespace vyn {
namespace {

// Calls the production functions against a PostgreSQL database and judges each call twice: by the
// message it throws and by the rows it leaves behind. The fixture seeds two machines, one order
// and two processes, rebuilds a five-task list and freezes the reporting clock at 17:00, so that
// expected texts and times can be literals. Its small readers turn the task order and the pins
// into short strings that one comparison can check. The tests with threads give each competing
// thread a connection of its own and read the result through the fixture's connection after
// joining them.
constexpr int kMaquina = 5;
// This and the following texts are compared in full with what the production code throws, so an
// accent, a \r or a full stop changed on one side only fails the tests.
constexpr const char* kSomenteTres = "Somente é possível fixar as 3 (três) primeiras tarefas!";
constexpr const char* kFixarIncorreto =
    "Impossível fixar a tarefa atual!\r\rCom essa modificação, tarefas serão fixadas em posições incorretas.";
constexpr const char* kLiberarIncorreto =
    "Impossível liberar a tarefa atual!\r\rCom essa modificação, tarefas serão fixadas em posições incorretas.";
constexpr const char* kInvalida =
    "Erro ao reordenar tarefas!\r\rTarefa informada inválida ou a lista de tarefas atual mudou!\r\rRecarregue a "
    "lista de tarefas e tente novamente.";
constexpr const char* kFixadaAlemDeTres =
    "Erro ao reordenar tarefas!\r\rNão é possível reordenar tarefas fixadas para sequencias maiores que 3!";
// Expected when a move would carry a pin past position 3. With 1, 2 and 3 pinned, moving the fifth
// task to 1 shifts the pins to 2, 3 and 4.
constexpr const char* kDeslocadas =
    "Impossível realocar a tarefa na posição selecionada!\r\rCom essa modificação, tarefas que estão atualmente "
    "fixadas serão deslocadas para posições incorretas!\r\rLibere as tarefas fixadas para conseguir realizar essa "
    "operação.";
// Expected when the pins would stay within the first three positions but leave an unpinned task in
// front of them, as when the only pin goes from 1 to 2.
constexpr const char* kRealocarIncorreto =
    "Impossível realocar a tarefa na posição selecionada!\r\rCom essa modificação, tarefas serão fixadas em "
    "posições incorretas.";
// The answer to a lost race: the list was valid when read but a row had changed by the time it was
// written. The test with two supervisors accepts this text and no other refusal.
constexpr const char* kListaMudou =
    "Não foi possível reordenar a tarefa selecionada!\rA lista de tarefas atual mudou enquanto as alterações "
    "estavam sendo feitas.\r\rRecarregue a lista de tarefas e tente reordenar novamente.";

TDateTime At(int hour, int minute = 0) { return EncodeDateTime(2024, 3, 5, hour, minute, 0, 0); }

// The message of what `f` throws; empty when it throws nothing.
template <class F>
std::string Erro(F&& f) {
  // An empty result stands for success, so an exception whose text is empty would pass for one.
  // Anything not derived from std::exception goes through, and inside a thread that ends the whole
  // program.
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return {};
}

class TarefasDb : public ::testing::Test {
 protected:
  void SetUp() override {
    UBLFuncoes::EsquecerIncrementos();
    // The name must be stored before Conectar runs, because Conectar reads db_ to know where to
    // connect.
    db_ = test::FreshDatabase(test::SharedCluster(), "tarefas");
    conn_ = Conectar();
    // P1 has a machine, an employee and all three times, while P2 has nulls there; the history
    // tests need both to show filled and empty texts. The order, its sub-order and the processes
    // belong to company 1, which the test that finishes P1 for company 2 relies on.
    for (const char* sql : {
             "insert into TMAQUINA (COD_EMPRESA, CODIGO, NOME, COD_TP_MAQUINA, EXECUTA_VARIOS_SERVICOS, "
             "NAO_FECHAR_TODOS_APONTAME, INATIVO) values (1, 5, 'Torno 5', 3, 0, 1, 0), (1, 6, 'Fresa 6', 3, 0, 0, 0)",
             "insert into TFUNCION (COD_EMPRESA, CODIGO, INDENTIFICACAO, APELIDO, NOME) values "
             "(1, 25, 'F025', 'Zé', 'José da Silva')",
             "insert into TTP_MAQU (COD_EMPRESA, CODIGO, TIPO, MOTIVO_PARADA) values (1, 3, 'Usinagem', 0)",
             "insert into TOS (COD_EMPRESA, CODIGO, TITULO, RECALC_INDICADORES_DDO) values (1, 100, 'Eixo', 0)",
             "insert into TOS_AUX (COD_EMPRESA, COD_OS, CODIGO, COD_OS_COMPLETO) values (1, 100, 1, '100-1')",
             "insert into TPRO_PRO (COD_EMPRESA, CODIGO, TOTAL_HRS, COD_OS, COD_OS_AUX, SEQ, HS_REALIZADAS, "
             "COD_TP_SERVICO, COD_MAQUINA, COD_FUNCIONARIO, TEMPO_SETUP_TIME, ESTIMATIVA_TIME_UNI, ESTIMATIVA_TIME) "
             "values (1, 'P1', 1, 100, 1, 10, 0, 3, 5, 25, '1899-12-30 00:20:05', '00:12:00', '01:00:00'), "
             "(1, 'P2', 1, 100, 1, 20, 0, 3, null, null, null, null, null)",
             "insert into TCFG_SER (COD_EMPRESA) values (1)",
         })
      conn_.Execute(sql);
    Lista(5);
    // Finishing a process stamps this moment, 5 March 2024 at 17:00, which the finishing test
    // expects in the date and time columns.
    BLApontamento::SetClock([] { return At(17); });
  }
  // The clock is set through a static call and would outlive this fixture, so it is taken away
  // again after each test.
  void TearDown() override { BLApontamento::SetClock(nullptr); }

  // Each call gives a separate session on the same database. Row locks and transactions belong to
  // a session, so threads that are meant to compete must not share one.
  data::Connection Conectar() { return data::Connection::Direct(test::PgParams(test::SharedCluster(), db_)); }

  // Tasks 101 to 100 + n at positions 1 to n, none pinned.
  void Lista(int n) {
    // Pin rows name a task by order, sub-order, machine and operation, not by its code. Pins left
    // from an earlier case would therefore attach themselves to the new tasks, which reuse the
    // operations T1, T2 and so on.
    conn_.Execute("delete from TLISTA_TAREFA_TRAVA");
    conn_.Execute("delete from TLISTA_TAREFA");
    // One number ties the three identities together: i = 3 gives task 103, operation T3, position
    // 3. Expected orders such as "105@2" can be read back to the starting position that way.
    for (int i = 1; i <= n; ++i)
      conn_.Execute(
          "insert into TLISTA_TAREFA (COD_EMPRESA, CODIGO, COD_MAQUINA, COD_OPERACAO, SEQUENCIA, COD_OS, COD_OS_AUX) "
          "values (1, :C, :M, :P, :S, 100, 1)",
          {{"C", 100 + i}, {"M", kMaquina}, {"P", "T" + std::to_string(i)}, {"S", i}});
  }
  // Pins the tasks now at the positions, as a pin row would.
  void Fixar(const std::vector<int>& posicoes) {
    // Writes the rows directly instead of calling FixarTarefa, so a test can also start from a
    // state that FixarTarefa refuses, such as position 2 pinned alone. A position without a task
    // adds no row, as the select then finds nothing.
    for (int p : posicoes)
      conn_.Execute(
          "insert into TLISTA_TAREFA_TRAVA (COD_EMPRESA, COD_OS, COD_OS_AUX, COD_MAQUINA, COD_OPERACAO) "
          "select COD_EMPRESA, COD_OS, COD_OS_AUX, COD_MAQUINA, COD_OPERACAO from TLISTA_TAREFA where SEQUENCIA = :S",
          {{"S", p}});
  }
  // The task codes in position order, as "101 102 ...".
  std::string Ordem() {
    // Each code is followed by its stored position, as in "101@1 102@2", so gaps and repeated
    // positions become visible. The second sort key keeps the text stable should two tasks share a
    // position.
    const MemTable t = conn_.Query("select CODIGO, SEQUENCIA from TLISTA_TAREFA order by SEQUENCIA, CODIGO");
    std::string out;
    for (size_t r = 0; r < t.RowCount(); ++r)
      out += (r ? " " : "") + t.Get(r, "CODIGO").AsString() + "@" + t.Get(r, "SEQUENCIA").AsString();
    return out;
  }
  // Positions of the pinned tasks, as "1 2".
  std::string Fixadas() {
    // Reads through the production lookup, so it shows the pins as the application sees them on
    // machine 5. The position comes with the task, since the pin row stores none.
    const MemTable t = AbrirTarefasFixadasMaquina(conn_, kMaquina);
    std::string out;
    for (size_t r = 0; r < t.RowCount(); ++r) out += (r ? " " : "") + t.Get(r, "SEQUENCIA").AsString();
    return out;
  }
  // Serves for single flags as well as for counts: any query whose one value is a number will do.
  int64_t Count(const std::string& sql) { return conn_.QueryValue(sql).AsInteger(); }
  std::string Historico() {
    return conn_.QueryValue("select HISTORICO_PP from TOS_AUX where COD_OS = 100 and CODIGO = 1").AsString();
  }
  // Adds an open report started at 08:00 by employee 25. The start time is stored on 1899-12-30,
  // day zero of TDateTime, so it holds a time of day without a date.
  void Abrir(int codigo, const std::string& processo, int maquina) {
    conn_.Execute(
        "insert into TAPONTA_ABERTO (COD_EMPRESA, CODIGO, CONNECT_ORIGEM, COD_MAQUINA, COD_TP_MAQUINA, COD_BARR, "
        "QTDE, COD_OS, COD_OS_AUX, COD_FUNCIONARIO, DATA, INICIO) values (1, :C, 0, :M, 3, :P, 4, 100, 1, 25, "
        "'2024-03-05', '1899-12-30 08:00')",
        {{"C", codigo}, {"M", maquina}, {"P", processo}});
  }

  std::string db_;
  data::Connection conn_;
};

// The code of the task at a position of machine 5's list (T1 to T5 were
// written at 1 to 5).
std::string Processo(int posicao) { return "T" + std::to_string(posicao); }

// Runs one table of cases through pins, releases and moves. The rule behind the expected results
// is that pinned tasks occupy positions 1 to n without a gap, n being at most 3, and that a
// refused action leaves both order and pins as they were.
TEST_F(TarefasDb, PinsReleasesAndMovesKeepThePinsAPrefix) {
  enum Tipo { kFixar, kLiberar, kMover };
  struct Caso {
    const char* nome;
    std::vector<int> fixadas;
    Tipo tipo;
    int a, b;  // position for a pin or release; task and destination for a move
    // An empty text means that the action must succeed.
    const char* erro;
    std::string ordem, fixadasDepois;
  };
  const std::string inicial = "101@1 102@2 103@3 104@4 105@5";
  // A move shifts the tasks in between by one: 105 to position 2 pushes 102, 103 and 104 to 3, 4
  // and 5, while 102 to position 4 pulls 103 and 104 up to 2 and 3. Pins travel with their tasks,
  // so swapping pinned 101 and 102 still leaves 1 and 2 pinned, but moving pinned 101 to 3 would
  // leave 1 and 2 free and is refused. Some requests succeed without changing anything: pinning
  // twice, releasing an unpinned task, moving to the own position or to 9 in a list of five.
  const Caso casos[] = {
      {"pin 4", {}, kFixar, 4, 0, kSomenteTres, inicial, ""},
      {"pin 4 whatever is pinned", {1, 2, 3}, kFixar, 4, 0, kSomenteTres, inicial, "1 2 3"},
      {"pin 3 without 2", {1}, kFixar, 3, 0, kFixarIncorreto, inicial, "1"},
      {"pin 2 without 1", {}, kFixar, 2, 0, kFixarIncorreto, inicial, ""},
      {"pin 1", {}, kFixar, 1, 0, "", inicial, "1"},
      {"pin 3 after 1 and 2", {1, 2}, kFixar, 3, 0, "", inicial, "1 2 3"},
      {"pin twice", {1}, kFixar, 1, 0, "", inicial, "1"},
      {"release 1 before 2", {1, 2}, kLiberar, 1, 0, kLiberarIncorreto, inicial, "1 2"},
      {"release 2 before 3", {1, 2, 3}, kLiberar, 2, 0, kLiberarIncorreto, inicial, "1 2 3"},
      {"release 1 before 3", {1, 2, 3}, kLiberar, 1, 0, kLiberarIncorreto, inicial, "1 2 3"},
      {"release 3", {1, 2, 3}, kLiberar, 3, 0, "", inicial, "1 2"},
      {"release the only pin", {1}, kLiberar, 1, 0, "", inicial, ""},
      {"release a task not pinned", {1}, kLiberar, 4, 0, "", inicial, "1"},
      {"own position", {}, kMover, 103, 3, "", inicial, ""},
      {"task code 0", {}, kMover, 0, 2, kInvalida, inicial, ""},
      {"unknown task", {}, kMover, 999, 2, kInvalida, inicial, ""},
      {"destination 0", {}, kMover, 103, 0, kInvalida, inicial, ""},
      {"5 to 2 behind the pin", {1}, kMover, 105, 2, "", "101@1 105@2 102@3 103@4 104@5", "1"},
      {"5 to 1 before the pin", {1}, kMover, 105, 1, kRealocarIncorreto, inicial, "1"},
      {"5 to 1 pushes the third pin to 4", {1, 2, 3}, kMover, 105, 1, kDeslocadas, inicial, "1 2 3"},
      {"a pinned task beyond 3", {1}, kMover, 101, 4, kFixadaAlemDeTres, inicial, "1"},
      {"a pinned task within 3", {1}, kMover, 101, 3, kRealocarIncorreto, inicial, "1"},
      {"2 down to 4", {}, kMover, 102, 4, "", "101@1 103@2 104@3 102@4 105@5", ""},
      {"2 beyond the last", {}, kMover, 102, 9, "", inicial, ""},
      {"pinned 1 and 2 swap", {1, 2}, kMover, 102, 1, "", "102@1 101@2 103@3 104@4 105@5", "1 2"},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    // Rebuilding the list makes the cases independent of their order, and makes Processo(c.a)
    // right, since it assumes that operation T plus n stands at position n.
    Lista(5);
    Fixar(c.fixadas);
    const std::string erro = Erro([&] {
      if (c.tipo == kFixar) FixarTarefa(conn_, 1, 100, 1, kMaquina, c.a, Processo(c.a));
      if (c.tipo == kLiberar) LiberarTarefa(conn_, 1, 100, 1, kMaquina, c.a, Processo(c.a));
      if (c.tipo == kMover) ReordenarTarefa(conn_, kMaquina, c.a, c.b);
    });
    EXPECT_EQ(erro, c.erro);
    EXPECT_EQ(Ordem(), c.ordem);
    EXPECT_EQ(Fixadas(), c.fixadasDepois);
    // Counts the raw pin rows, because a row matching no task might not show up in Fixadas. The
    // number comes from the text length: "1 2 3" has 5 characters, (5 + 1) / 2 = 3, and an empty
    // text gives 1 / 2 = 0. This holds only for positions of one digit.
    EXPECT_EQ(Count("select count(*) from TLISTA_TAREFA_TRAVA"), static_cast<int64_t>(c.fixadasDepois.size() + 1) / 2);
    // The next case uses the same connection, so a refusal must not leave its transaction open.
    EXPECT_FALSE(conn_.InTransaction());
  }
}

// The lookup takes a machine and a position but no company. Task and pin are moved to company 2
// together, so they still agree with each other, and the pin must still be found.
TEST_F(TarefasDb, ThePinAtAPositionIsTheTasksWhateverTheCompany) {
  Fixar({2});
  conn_.Execute("update TLISTA_TAREFA_TRAVA set COD_EMPRESA = 2");
  conn_.Execute("update TLISTA_TAREFA set COD_EMPRESA = 2 where SEQUENCIA = 2");
  EXPECT_TRUE(TarefaFixadaNaSequencia(conn_, kMaquina, 2));
  EXPECT_FALSE(TarefaFixadaNaSequencia(conn_, kMaquina, 1));
  EXPECT_FALSE(TarefaFixadaNaSequencia(conn_, 6, 2));
}

TEST_F(TarefasDb, TheLookupsSeeTheChangedLocalCopy) {
  Fixar({1});
  MemTable lista = AbrirListaTarefaMaquina(conn_, kMaquina);
  const MemTable fixadas = AbrirTarefasFixadasMaquina(conn_, kMaquina);
  // For a moment 101 and 102 both stand at position 2. That does no harm, because each change
  // finds its row by task code and not by position.
  AlterarSequenciaTarefa(lista, 101, 2);
  AlterarSequenciaTarefa(lista, 102, 1);
  EXPECT_EQ(SequenciaDaTarefa(lista, 101), 2);
  EXPECT_EQ(TarefaNaSequencia(lista, 1), 102);
  // Zero is the answer for "not found" in both directions, for a position without a task and for a
  // task not in the list.
  EXPECT_EQ(TarefaNaSequencia(lista, 9), 0);
  EXPECT_EQ(SequenciaDaTarefa(lista, 999), 0);
  EXPECT_TRUE(LocalizarTarefa(lista, 105));
  EXPECT_FALSE(LocalizarTarefa(lista, 106));
  // The pins were loaded while 101 stood at 1, yet the pin is now found at 2. The position is
  // taken from the changed list, and the pinned table only tells which task is pinned.
  EXPECT_TRUE(TarefaDaSequenciaFixada(lista, fixadas, 2));
  EXPECT_FALSE(TarefaDaSequenciaFixada(lista, fixadas, 1));
  // The only pin now stands at 2 behind the unpinned 102, so the check refuses the list.
  EXPECT_EQ(Erro([&] { ValidarTarefasFixadas(lista, fixadas); }), kRealocarIncorreto);
  // Only the local copy changed.
  EXPECT_EQ(Ordem(), "101@1 102@2 103@3 104@4 105@5");
}

// Another connection moves task 103 and holds its change open while the
// move runs into it; once that change commits, the move finds the row no
// longer where it read it.
TEST_F(TarefasDb, AMoveThatMeetsARowChangedMeanwhileWritesNothing) {
  data::Connection outra = Conectar();
  // The uncommitted update keeps a row lock on 103, while other sessions still read its old
  // position 3. Moving 105 to 2 has to shift 103, so the move runs into that lock.
  outra.StartTransaction();
  outra.Execute("update TLISTA_TAREFA set SEQUENCIA = 7 where CODIGO = 103");
  std::string erro;
  std::thread mover([&] {
    data::Connection supervisor = Conectar();
    erro = Erro([&] { ReordenarTarefa(supervisor, kMaquina, 105, 2); });
  });
  // The commit has to wait until the move is really blocked. Committed earlier, the new position 7
  // would already be there when the move reads the list, and the changed row would not be met
  // halfway.
  const bool esperando = test::Eventually([&] {
    return Count(
               "select count(*) from pg_stat_activity where datname = current_database() and "
               "wait_event_type = 'Lock'") > 0;
  });
  // Commit and join come before the first ASSERT. Without the commit the move would stay blocked,
  // and an ASSERT that returned before the join would destroy a running std::thread, which
  // terminates the program.
  outra.Commit();
  mover.join();
  ASSERT_TRUE(esperando);
  EXPECT_EQ(erro, kListaMudou);
  // Only the other session's change is there: 103 at 7. Tasks 102, 104 and 105 keep their places,
  // so nothing of the half-done move remains.
  EXPECT_EQ(Ordem(), "101@1 102@2 104@4 105@5 103@7");
}

TEST_F(TarefasDb, AMoveOfARowThatVanishedIsRefusedBeforeWriting) {
  conn_.Execute("delete from TLISTA_TAREFA where CODIGO = 105");
  // The task is already missing when the list is read, so the answer is the one for an invalid
  // task, not the one for a list changed during the move.
  EXPECT_EQ(Erro([&] { ReordenarTarefa(conn_, kMaquina, 105, 1); }), kInvalida);
  EXPECT_EQ(Ordem(), "101@1 102@2 103@3 104@4");
}

// Two threads make 50 random moves each on one list of ten. Losing a race is allowed, but the list
// must end with positions 1 to 10, each used once.
TEST_F(TarefasDb, TwoSupervisorsMovingOneListAtOnceKeepItWhole) {
  constexpr int kTarefas = 10, kVezes = 50;
  Lista(kTarefas);
  Fixar({1, 2});
  std::atomic<int> outras{0};
  auto supervisor = [&](unsigned semente) {
    data::Connection c = Conectar();
    std::minstd_rand aleatorio(semente);
    for (int i = 0; i < kVezes; ++i) {
      // The remainder runs from 0 to 7, which gives tasks 103 to 110 and destinations 3 to 10.
      // Pinned tasks 101 and 102 are neither moved nor pushed, so no refusal because of pins can
      // occur.
      const int tarefa = 103 + static_cast<int>(aleatorio() % (kTarefas - 2));
      const int destino = 3 + static_cast<int>(aleatorio() % (kTarefas - 2));
      const std::string erro = Erro([&] { ReordenarTarefa(c, kMaquina, tarefa, destino); });
      if (!erro.empty() && erro != kListaMudou) {
        ++outras;
        ADD_FAILURE() << erro;
      }
    }
  };
  std::thread a(supervisor, 1u), b(supervisor, 2u);
  a.join();
  b.join();
  EXPECT_EQ(outras.load(), 0);
  const MemTable t = conn_.Query("select SEQUENCIA from TLISTA_TAREFA order by SEQUENCIA");
  ASSERT_EQ(t.RowCount(), static_cast<size_t>(kTarefas));
  // Row r must hold position r + 1, which rules out both a gap and a repeated position.
  for (size_t r = 0; r < t.RowCount(); ++r) EXPECT_EQ(t.Get(r, "SEQUENCIA").AsInteger(), static_cast<int64_t>(r + 1));
  EXPECT_EQ(Fixadas(), "1 2");
}

TEST_F(TarefasDb, APinSentTwiceAtOnceAddsOneRow) {
  constexpr int kRodadas = 50;
  data::Connection c[2] = {Conectar(), Conectar()};
  // Connecting beforehand keeps the time it takes from separating the two pins that are meant to
  // collide.
  for (data::Connection& x : c) x.Open();
  for (int rodada = 0; rodada < kRodadas; ++rodada) {
    SCOPED_TRACE(rodada);
    // Each round starts without pins; otherwise only the first would test two inserts meeting.
    conn_.Execute("delete from TLISTA_TAREFA_TRAVA");
    std::string erros[2];
    std::atomic<int> prontos{0};
    std::thread t[2];
    for (int k = 0; k < 2; ++k)
      t[k] = std::thread([&, k] {
        // Both pins leave together, so their checks meet.
        ++prontos;
        while (prontos.load() < 2) std::this_thread::yield();
        erros[k] = Erro([&] { FixarTarefa(c[k], 1, 100, 1, kMaquina, 1, Processo(1)); });
      });
    for (std::thread& x : t) x.join();
    // Neither caller may see an error: the later pin counts as already done, just as when pinning
    // twice in a row. The checks come after both joins, so leaving early abandons no running
    // thread.
    ASSERT_EQ(erros[0], "");
    ASSERT_EQ(erros[1], "");
    ASSERT_EQ(Count("select count(*) from TLISTA_TAREFA_TRAVA"), 1);
  }
}

TEST_F(TarefasDb, LockingAProcessOnAMachineNamesTheMachine) {
  // P2 starts without a machine, so the code 6 and the name read below can only come from this
  // call.
  TravarMaquinaProcesso(conn_, "P2", 6);
  const MemTable p = conn_.Query(
      "select TRAVAR_MAQUINA, MAQ_TRAVADA_PELO_DDO, COD_MAQUINA, MAQUINA from TPRO_PRO where CODIGO = 'P2'");
  EXPECT_EQ(p.Get(0, "TRAVAR_MAQUINA").AsInteger(), 1);
  EXPECT_EQ(p.Get(0, "MAQ_TRAVADA_PELO_DDO").AsInteger(), 0);
  EXPECT_EQ(p.Get(0, "COD_MAQUINA").AsInteger(), 6);
  EXPECT_EQ(p.Get(0, "MAQUINA").AsString(), "Fresa 6");
  DestravarMaquinaProcesso(conn_, "P2");
  EXPECT_EQ(Count("select TRAVAR_MAQUINA from TPRO_PRO where CODIGO = 'P2'"), 0);
  // An unknown process is reported as an error instead of passing as an update of no rows.
  EXPECT_EQ(Erro([&] { TravarMaquinaProcesso(conn_, "PX", 6); }),
            "Não foi possível travar a máquina no processo informado!");
  EXPECT_EQ(Erro([&] { DestravarMaquinaProcesso(conn_, "PX"); }),
            "Não foi possível destravar a máquina no processo informado!");
}

// The block for P1 as seeded. The employee appears by APELIDO, not by NOME, and the stored times
// without their 1899-12-30 date. The leading line break separates the block from the text before
// it.
const char* const kBlocoP1 =
    "\r\nProcesso: P1 Seq.: 10\r\nTp. Serviço.: 3 - Usinagem\r\nMáq.: 5 - Torno 5\r\nFunc.: 25 - Zé\r\n"
    "Setup: 00:20:05\r\nTempo: Unit.: 00:12:00  Total: 01:00:00\r\n";

TEST_F(TarefasDb, TheHistoryBlockIsAppendedByteForByte) {
  RegistrarHistoricoProcesso(conn_, "Maria", 7, 100, 1, "P1", "Texto um.", false);
  // With the last argument false there is no header, so the user name and code passed in do not
  // appear in the text.
  EXPECT_EQ(Historico(), std::string(kBlocoP1) + "Texto um.\r\n");
  // Nulls are empty texts; an empty text adds no line.
  RegistrarHistoricoProcesso(conn_, "Maria", 7, 100, 1, "P2", "", false);
  EXPECT_EQ(Historico(), std::string(kBlocoP1) + "Texto um.\r\n" +
                             "\r\nProcesso: P2 Seq.: 20\r\nTp. Serviço.: 3 - Usinagem\r\nMáq.:  - \r\nFunc.:  - "
                             "\r\nSetup: \r\nTempo: Unit.:   Total: \r\n");
  // No order, no sub-order, or no such sub-order: nothing.
  const std::string antes = Historico();
  RegistrarHistoricoProcesso(conn_, "Maria", 7, 0, 1, "P1", "x", false);
  RegistrarHistoricoProcesso(conn_, "Maria", 7, 100, 0, "P1", "x", false);
  RegistrarHistoricoProcesso(conn_, "Maria", 7, 100, 9, "P1", "x", false);
  EXPECT_EQ(Historico(), antes);
}

TEST_F(TarefasDb, TheHeaderNamesTheUserAndTheMoment) {
  // Machine, service and employee names are supplied as literals under the column names the block
  // builder reads, so its formatting is tested without the query that normally feeds it.
  const MemTable p = conn_.Query(
      "select P.CODIGO, P.SEQ, P.COD_TP_SERVICO, 'Usinagem' as NOME_TP_SERVICO, P.COD_MAQUINA, 'Torno 5' as "
      "NOME_MAQUINA, P.COD_FUNCIONARIO, 'Zé' as APELIDO, P.TEMPO_SETUP_TIME, P.ESTIMATIVA_TIME_UNI, "
      "P.ESTIMATIVA_TIME from TPRO_PRO P where CODIGO = 'P1'");
  // The header is a line of 41 equals signs, the user with the moment, and a line holding one
  // space. Seconds are dropped, so 09:07:30 becomes 09:07. The block's own leading line break is
  // left out after a header, hence substr(2).
  EXPECT_EQ(BlocoHistoricoProcesso(p, "Maria", 7, "Fim.", true, EncodeDateTime(2024, 3, 5, 9, 7, 30, 0)),
            "\r\n" + std::string(41, '=') + "\r\nUsuário: (7)Maria - 05/03/24 09:07 \r\n \r\n" +
                std::string(kBlocoP1).substr(2) + "Fim.\r\n");
}

// Both threads extend the same text column. If one appended to an outdated copy, a block of the
// other would be lost, so all 40 are looked for.
TEST_F(TarefasDb, AppendsAtOnceKeepEveryBlock) {
  constexpr int kVezes = 20;
  auto escrever = [&](const std::string& quem) {
    data::Connection c = Conectar();
    for (int i = 0; i < kVezes; ++i)
      RegistrarHistoricoProcesso(c, quem, 1, 100, 1, "P1", quem + std::to_string(i), false);
  };
  std::thread a(escrever, "A"), b(escrever, "B");
  a.join();
  b.join();
  const std::string h = Historico();
  // The line breaks on both sides make the match exact; without the closing one, "A1" would also
  // be found in "A10".
  for (const char* quem : {"A", "B"})
    for (int i = 0; i < kVezes; ++i)
      EXPECT_NE(h.find(std::string("\r\n") + quem + std::to_string(i) + "\r\n"), std::string::npos) << quem << i;
}

TEST_F(TarefasDb, FinishingTwiceWritesOneBlockAndFlagsTheOrderTwice) {
  FinalizarProcesso(conn_, 1, 25, kMaquina, "Maria", "P1", "VYN Connect");
  const MemTable p = conn_.Query("select FINALIZADO, DT_FINALIZACAO, HR_FINALIZACAO from TPRO_PRO where CODIGO = 'P1'");
  EXPECT_EQ(p.Get(0, "FINALIZADO").AsInteger(), 1);
  EXPECT_EQ(p.Get(0, "DT_FINALIZACAO").AsDateTime(), EncodeDate(2024, 3, 5));
  // A time is a fraction of a day held in floating point, so it is compared with a tolerance. 1e-9
  // of a day is less than a tenth of a millisecond.
  EXPECT_NEAR(p.Get(0, "HR_FINALIZACAO").AsDateTime(), EncodeTime(17, 0, 0), 1e-9);
  EXPECT_EQ(Count("select count(*) from TLISTA_TAREFA_FINALIZADOS where COD_EMPRESA = 1 and COD_OS = 100 and "
                  "COD_OS_AUX = 1 and COD_PROCESSO = 'P1'"),
            1);
  const std::string bloco = std::string(kBlocoP1) + "Finalizado manualmente através do VYN Connect.\r\n";
  EXPECT_EQ(Historico(), bloco);
  EXPECT_EQ(Count("select RECALC_INDICADORES_DDO from TOS where CODIGO = 100"), 1);

  // Clearing the flag shows whether the second finish sets it again. It must, although it adds
  // neither a history block nor a second finished row.
  conn_.Execute("update TOS set RECALC_INDICADORES_DDO = 0");
  FinalizarProcesso(conn_, 1, 25, kMaquina, "Maria", "P1", "VYN Connect");
  EXPECT_EQ(Historico(), bloco);
  EXPECT_EQ(Count("select count(*) from TLISTA_TAREFA_FINALIZADOS"), 1);
  EXPECT_EQ(Count("select RECALC_INDICADORES_DDO from TOS where CODIGO = 100"), 1);
}

TEST_F(TarefasDb, FinishingClosesTheProcesssReportsOnTheMachineOnly) {
  // Three reports separate the two conditions: same process and machine, other process on the
  // machine, same process on another machine. Only the first may be closed.
  Abrir(1, "P1", kMaquina);
  Abrir(2, "P2", kMaquina);
  Abrir(3, "P1", 6);
  FinalizarProcesso(conn_, 1, 25, kMaquina, "Maria", "P1", "VYN Connect");
  EXPECT_EQ(Count("select count(*) from TAPONTA_ABERTO where COD_BARR = 'P2' and COD_MAQUINA = 5"), 1);
  EXPECT_EQ(Count("select count(*) from TAPONTA_ABERTO where COD_BARR = 'P1' and COD_MAQUINA = 6"), 1);
  EXPECT_EQ(Count("select count(*) from TAPONTA_ABERTO"), 2);
  // The closed report leaves the open table and appears as a row in TCTRL_PH.
  EXPECT_EQ(Count("select count(*) from TCTRL_PH where COD_BARR = 'P1' and COD_MAQUINA = 5"), 1);
  // A blank process closes every report of the machine.
  FecharApontamentosMaquina(conn_, kMaquina, "  ");
  EXPECT_EQ(Count("select count(*) from TAPONTA_ABERTO"), 1);
}

// P1 is no process of company 2, but the close finds it by its code alone.
TEST_F(TarefasDb, AProcessUnknownToTheCompanyStillClosesItsReportsThenFails) {
  Abrir(1, "P1", kMaquina);
  EXPECT_EQ(Erro([&] { FinalizarProcesso(conn_, 2, 25, kMaquina, "Maria", "P1", "VYN Connect"); }),
            "Erro : PP não encontrado.");
  // The close stays in force although the call fails afterwards: the report is gone from the open
  // table and recorded in TCTRL_PH, while the finish itself leaves no trace.
  EXPECT_EQ(Count("select count(*) from TAPONTA_ABERTO"), 0);
  EXPECT_EQ(Count("select count(*) from TCTRL_PH where COD_BARR = 'P1'"), 1);
  EXPECT_EQ(Count("select count(*) from TPRO_PRO where FINALIZADO = 1"), 0);
  EXPECT_EQ(Count("select count(*) from TLISTA_TAREFA_FINALIZADOS"), 0);
  EXPECT_EQ(Count("select RECALC_INDICADORES_DDO from TOS where CODIGO = 100"), 0);
  EXPECT_EQ(Historico(), "");
  // A code no company has, without open reports, fails the same way.
  EXPECT_EQ(Erro([&] { FinalizarProcesso(conn_, 1, 25, kMaquina, "Maria", "PX", "VYN Connect"); }),
            "Erro : PP não encontrado.");
}

// The second finisher must find the work done and return without an error, leaving one finished
// row and one block as if the calls had come one after the other.
TEST_F(TarefasDb, TwoFinishesAtOnceWriteOneRowAndOneBlock) {
  std::string erros[2];
  std::thread t[2];
  for (int k = 0; k < 2; ++k)
    t[k] = std::thread([&, k] {
      data::Connection c = Conectar();
      erros[k] = Erro([&] { FinalizarProcesso(c, 1, 25, kMaquina, "Maria", "P1", "VYN Connect"); });
    });
  for (std::thread& x : t) x.join();
  EXPECT_EQ(erros[0], "");
  EXPECT_EQ(erros[1], "");
  EXPECT_EQ(Count("select count(*) from TLISTA_TAREFA_FINALIZADOS"), 1);
  EXPECT_EQ(Historico(), std::string(kBlocoP1) + "Finalizado manualmente através do VYN Connect.\r\n");
}

TEST_F(TarefasDb, AFailureAfterTheCloseLeavesTheProcessUnfinished) {
  Abrir(1, "P1", kMaquina);
  // Without this column the step that flags the order fails, which happens after the reports have
  // been closed.
  conn_.Execute("alter table TOS drop column RECALC_INDICADORES_DDO");
  // The text comes from the database, so the test only asks that there is one.
  EXPECT_NE(Erro([&] { FinalizarProcesso(conn_, 1, 25, kMaquina, "Maria", "P1", "VYN Connect"); }), "");
  // Closing and finishing do not stand or fall together: the report stays closed, while the
  // finished mark, the list row and the history block are all absent.
  EXPECT_EQ(Count("select count(*) from TAPONTA_ABERTO"), 0);
  EXPECT_EQ(Count("select count(*) from TPRO_PRO where FINALIZADO = 1"), 0);
  EXPECT_EQ(Count("select count(*) from TLISTA_TAREFA_FINALIZADOS"), 0);
  EXPECT_EQ(Historico(), "");
  EXPECT_FALSE(conn_.InTransaction());
}

}  // namespace
}  // namespace vyn
