// The monitor handler run against a plant database, with what it sends seen
// on a real broker: registrations with their edge cases and failures, the
// attachment lists, and the dashboard rows of the machines a client watches.
#include "handlers/monitoring/thread_mensagem_connect_monitor.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/event_loop.h"
#include "core/thread_pool.h"
#include "framework/data/connection/connection_pool.h"
#include "messaging/client_protocol.h"
#include "messaging/dataset_transport.h"
#include "runtime/controle.h"
#include "support/client_helpers.h"
#include "support/database_helpers.h"
#include "support/fixtures.h"
#include "support/handler_plant.h"
#include "support/mosquitto_broker.h"
#include "support/mqtt_spy.h"

namespace vyn {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Esquecer clears the watch registry of kTerminal and kOutro alone, so a test that registers under
// a third name must remove those entries itself or later tests may see them.
constexpr const char* kTerminal = "VYNCONNECT_MON1";  // the sender of the requests
constexpr const char* kOutro = "VYNCONNECT_MON2";     // another terminal

// The column type decides how a cell reads: most bodies carry integer codes, and the cases that
// need a machine such as "A1" declare COD_MAQUINA with Texto instead.
Column Inteiro(const char* name) { return Column{name, FieldType::dtInt32}; }
Column Texto(const char* name) { return Column{name, FieldType::dtAnsiString, 20}; }

// A body as terminals send it.
std::string Corpo(std::vector<Column> colunas, std::vector<MemTable::Row> linhas) {
  // Columns go in before rows because a row is a bare list of values matched to the columns by
  // position. Under Registros, {5, 1} therefore means employee 5 on machine 1.
  MemTable t;
  for (Column& c : colunas) t.AddColumn(std::move(c));
  for (MemTable::Row& r : linhas) t.AppendRow(std::move(r));
  return VYNFDTransport::ConvertToString(t);
}
std::string Registros(std::vector<MemTable::Row> linhas) {
  return Corpo({Inteiro("COD_FUNCIONARIO"), Inteiro("COD_MAQUINA")}, std::move(linhas));
}
// The body of "registrar.funcionario", which takes the employee from Parametro1 and only the
// machines from the table. For "registrar" the same body is a table lacking COD_FUNCIONARIO.
std::string Maquinas(std::vector<MemTable::Row> linhas) { return Corpo({Inteiro("COD_MAQUINA")}, std::move(linhas)); }

using test::Tabela;

// A watch entry of this plant, as the tests compare them.
struct Entrada {
  // The employee and the machine are texts, so a NULL cell (empty) stays distinct from machine 0
  // ("0"). For "registrar", codigo comes from Parametro1 and dispositivo from Parametro3.
  int codigo;
  std::string dispositivo, funcionario, maquina;
  bool supervisor;
};

// Runs the handler directly on the test's thread and then looks at three results: the watch
// registry, the messages published and the error file. The registry is reached through static
// calls and outlives a test, so it is cleared before and after each one.
class MonitorHandler : public test::HandlerPlant {
 protected:
  MonitorHandler() : HandlerPlant("monitor") {}
  void SetUp() override {
    CriarPlanta({"monitor_cases.sql"});
    // A second Holding over the same data. It lets the tests show that entries are told apart by
    // plant name rather than by database.
    outraPlanta_ = alias_ + "_OUTRA";
    // Both plants record their watchers in this database.
    for (const std::string& name : {alias_, outraPlanta_}) Definir(name);
    // The fixed date becomes part of the error file's name, which BlocosDeErro spells out as
    // _20240213; the two must change together.
    PastaDeErros(EncodeDateTime(2024, 2, 13, 10, 11, 12, 345));
    Esquecer();
    Conectar({kTerminal, kOutro});
  }
  void TearDown() override {
    Esquecer();
    Encerrar();
  }

  static void Esquecer() {
    for (const char* user : {kTerminal, kOutro}) ControleMonitoramentoMaquina::DeleteByUserName(user);
  }

  // Execute returns once the request is handled, so the registry and the error file can be read at
  // once. Published messages arrive through the broker and have to be waited for, which Publicadas
  // does.
  void Executar(const std::string& acao, const std::string& p1, const std::string& p2, const std::string& p3,
                const std::string& corpo, const std::string& origem = kTerminal) {
    HandlerContext c = Contexto(Pedido(origem, "apontamento.monitor", acao));
    c.message.Parametro1 = p1;
    c.message.Parametro2 = p2;
    c.message.Parametro3 = p3;
    c.message.Mensagem = corpo;
    // Kept so that the list tests can show that an answer has an ID of its own and not the
    // request's.
    pedido_ = c.message;
    ThreadMensagemConnectMonitor(c).Execute();
  }

  // An entry registered before the request, as another handler made it.
  void Registrado(const std::string& user, int codigo, const std::string& holding, const std::string& funcionario,
                  const std::string& maquina, const std::string& dispositivo = "D0") {
    // Supervisor and Vision are not set here, so a seeded entry keeps the type's defaults; the
    // expected entries count on both being false.
    RMonitoramentoMaquina e;
    e.UserName = user;
    e.Codigo = codigo;
    e.Holding = holding;
    e.Dispositivo = dispositivo;
    e.Funcionario = funcionario;
    e.Maquina = maquina;
    // Update also records the watch in the plant's TMONITORAMENTO, so entries seeded here show up
    // in queries on that table next to those the handler made.
    ControleMonitoramentoMaquina::Update(e);
  }

  // What the client published to `user` since the spy was last cleared: a
  // message of the test's own, sent last, marks the end, since the one send
  // worker publishes in the order handed over.
  std::vector<ProtMsg> Publicadas(const std::string& user) { return Para(Enviadas(user), user); }
  // "Acao P1" of each.
  static std::vector<std::string> Resumo(const std::vector<ProtMsg>& msgs) {
    // A message with an empty Parametro1 keeps the blank after its action, as in
    // "vision.maquinas.tarefa.result ", and expected texts must end in that blank too.
    std::vector<std::string> out;
    for (const ProtMsg& m : msgs) out.push_back(m.Acao + " " + m.Parametro1);
    return out;
  }

  // Returns the entries in the registry's order and fails the test for any entry of another plant.
  // An empty expectation thus covers the sender's entries of both plants.
  std::vector<Entrada> Entradas(const std::string& user) const {
    std::vector<Entrada> out;
    for (const RMonitoramentoMaquina& e : ControleMonitoramentoMaquina::GetByUserName(user)) {
      EXPECT_EQ(e.Holding, alias_);
      EXPECT_FALSE(e.Vision);
      out.push_back({e.Codigo, e.Dispositivo, e.Funcionario, e.Maquina, e.Supervisor});
    }
    return out;
  }
  static void ExpectEntradas(const std::vector<Entrada>& got, const std::vector<Entrada>& want) {
    // The size check keeps the loop from indexing past the shorter list. ASSERT_EQ leaves only
    // this helper, so the calling test goes on after a mismatch; it also requires the helper to
    // return void.
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < got.size(); ++i) {
      SCOPED_TRACE("entry " + std::to_string(i));
      EXPECT_EQ(got[i].codigo, want[i].codigo);
      EXPECT_EQ(got[i].dispositivo, want[i].dispositivo);
      EXPECT_EQ(got[i].funcionario, want[i].funcionario);
      EXPECT_EQ(got[i].maquina, want[i].maquina);
      EXPECT_EQ(got[i].supervisor, want[i].supervisor);
    }
  }

  // The steps of the handler's error lines, in order.
  std::vector<std::string> BlocosDeErro() const {
    // The name is made of the handler's class, the plant's alias and the date set in SetUp. While
    // nothing has failed the result is an empty list, which tests use as their check for no
    // errors.
    std::istringstream in(Arquivo("TThreadMensagemConnectMonitor" + alias_ + "_20240213.txt"));
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);) {
      // A line holding "] Bloco: 5 Execute Error : ..." yields "5": the first marker is 9
      // characters long, so the step starts at at + 9 and ends where the second marker begins.
      const size_t at = line.find("] Bloco: ");
      const size_t end = line.find(" Execute Error : ");
      // A line without both markers fails the test and is left out of the result, so an error text
      // that broke over two lines would be noticed here.
      EXPECT_TRUE(at != std::string::npos && end != std::string::npos) << line;
      if (at != std::string::npos && end != std::string::npos) out.push_back(line.substr(at + 9, end - at - 9));
    }
    return out;
  }

  std::string outraPlanta_;
  ProtMsg pedido_;
};

// Each case starts with one old entry of the sender in this plant and one in the other. Both must
// be gone afterwards, even when the request fails, so the removal comes before the body and
// Parametro1 are read.
TEST_F(MonitorHandler, RegistrationCases) {
  struct Caso {
    const char* nome;
    std::string p1, p2, p3, corpo;
    std::vector<Entrada> entradas;  // the sender's entries afterwards
    std::vector<std::string> envios;
    std::string bloco;  // the step of the one error line; empty: none
  };
  // The step numbers show how far a request got: 3 for an unreadable body, 4 for Parametro1, 5 for
  // a missing column, 6 for a row that cannot be recorded. Parametro1 is converted per row, so
  // "sete" with an empty table raises nothing. A failure also ends the rows after it: in the last
  // case {5, 1} is never registered.
  const Caso casos[] = {
      {"an empty table drops the sender's entries and registers none", "7", "", "T", Registros({}), {}, {}, ""},
      {"each row is registered and its machine's status pushed", "7", "", "TAB-1",
       Registros({{5, 1}, {5, 2}}),
       {{7, "TAB-1", "5", "1", false}, {7, "TAB-1", "5", "2", false}},
       {"status.info.result 1", "status.maquina 1", "status.info.result 2", "status.maquina 2"}, ""},
      {"SP between blanks marks a supervisor", "7", "  SP ", "T", Registros({{5, 1}}),
       {{7, "T", "5", "1", true}}, {"status.info.result 1", "status.maquina 1"}, ""},
      {"sp in lower case does not", "7", "sp", "T", Registros({{5, 1}}), {{7, "T", "5", "1", false}},
       {"status.info.result 1", "status.maquina 1"}, ""},
      {"an employee watched without a machine is registered without a push", "7", "", "T",
       Registros({{5, Value()}}), {{7, "T", "5", "", false}}, {}, ""},
      {"machine 0 is registered without a push", "7", "", "T", Registros({{5, 0}}), {{7, "T", "5", "0", false}}, {},
       ""},
      {"a machine text that is no number is registered without a push", "7", "", "T",
       Corpo({Inteiro("COD_FUNCIONARIO"), Texto("COD_MAQUINA")}, {{5, "A1"}}), {{7, "T", "5", "A1", false}}, {}, ""},
      {"a P1 that is no integer ends the request at the first row", "sete", "", "T", Registros({{5, 1}}), {}, {},
       "4"},
      {"a P1 that is no integer is never read without rows", "sete", "", "T", Registros({}), {}, {}, ""},
      {"a body that is no dataset text ends the request", "7", "", "T", "isto não é uma tabela", {}, {}, "3"},
      {"a table without COD_FUNCIONARIO ends the request", "7", "", "T", Maquinas({{1}}), {}, {}, "5"},
      {"a table without COD_MAQUINA ends the request", "7", "", "T", Corpo({Inteiro("COD_FUNCIONARIO")}, {{5}}), {},
       {}, "5"},
      // The registry keeps the entry it could not record in TMONITORAMENTO.
      {"a row with neither code stays registered but ends the request", "7", "", "T",
       Registros({{Value(), Value()}, {5, 1}}), {{7, "T", "", "", false}}, {}, "6"},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    Esquecer();
    // No case uses the device "ANTIGO", so an old entry that survived the request could not pass
    // for a new one.
    Registrado(kTerminal, 7, alias_, "", "2", "ANTIGO");
    Registrado(kTerminal, 7, outraPlanta_, "", "1", "ANTIGO");
    // Cleared after the seeding, so that only what the request itself publishes is counted.
    spy_.Clear();
    // The error file grows over all the cases of the loop. The count taken before the run shows
    // whether this case added its one line or none.
    const size_t erros = BlocosDeErro().size();
    Executar("registrar", c.p1, c.p2, c.p3, c.corpo);
    ExpectEntradas(Entradas(kTerminal), c.entradas);
    EXPECT_EQ(Resumo(Publicadas(kTerminal)), c.envios);
    const std::vector<std::string> blocos = BlocosDeErro();
    // A wrong count ends the whole test and not just this case, which also keeps back() from being
    // called on an empty list.
    ASSERT_EQ(blocos.size(), erros + (c.bloco.empty() ? 0 : 1));
    if (!c.bloco.empty()) {
      EXPECT_EQ(blocos.back(), c.bloco);
    }
  }
}

TEST_F(MonitorHandler, ARegistrationPushesTheStatusToTheSenderAloneAndRecordsTheWatch) {
  // The other terminal already watches machine 1, so a status sent to every watcher of the machine
  // would reach it and fail the check below.
  Registrado(kOutro, 8, alias_, "", "1");
  spy_.Clear();
  Executar("registrar", "7", "", "TAB-1", Registros({{5, 1}}));
  const std::vector<ProtMsg> msgs = Publicadas(kTerminal);
  ASSERT_EQ(msgs.size(), 2u);
  const ProtMsg& info = msgs[0];
  // Status messages carry the client's session as their origin, while the attachment lists come
  // from the alias followed by "_serverjuv".
  EXPECT_EQ(info.IDOrigem, client_->SessionID());
  EXPECT_EQ(info.IDDestino, kTerminal);
  EXPECT_EQ(info.Tipo, "apontamento.maquina");
  EXPECT_EQ(info.Acao, "status.info.result");
  EXPECT_EQ(info.Parametro1, "1");
  // The moment itself is not compared, only its form: "wsIdle#" is 7 characters and the UTC stamp
  // with milliseconds 24, so the text must be 31 long and end in Z.
  EXPECT_EQ(info.Parametro2.rfind("wsIdle#", 0), 0u) << info.Parametro2;
  EXPECT_EQ(info.Parametro2.size(), std::string("wsIdle#2024-03-05T15:00:00.000Z").size()) << info.Parametro2;
  EXPECT_EQ(info.Parametro2.back(), 'Z');
  EXPECT_EQ(Tabela(info.Parametro3).RowCount(), 1u);  // the idle machine's row
  EXPECT_EQ(info.Mensagem, "");                        // no sensor
  const ProtMsg& status = msgs[1];
  EXPECT_EQ(status.Tipo, "maquina");
  EXPECT_EQ(status.Acao, "status.maquina");
  EXPECT_EQ(status.Parametro1, "1");
  EXPECT_EQ(status.Parametro2, "smGargalo");
  EXPECT_EQ(status.Parametro3, "2");
  // The hours are a text with a decimal comma here, whereas the factory schedule gives the same
  // machine's 1.75 as a number in a table.
  EXPECT_EQ(status.Mensagem, "1,75");
  // The other watcher of the machine hears nothing.
  EXPECT_TRUE(Publicadas(kOutro).empty());
  // The watch is recorded in this plant's database.
  const MemTable rows = conn_.Query(
      "select FUNCIONARIO_CODIGO, MONITOR_CODIGO, MONITOR_TIPO from TMONITORAMENTO where HOLDING = :H"
      " order by FUNCIONARIO_CODIGO",
      {{"H", alias_}});
  // One row comes from this request (code 7) and one from the entry seeded for the other terminal
  // (code 8). A watch that names an employee is stored as type F with the employee's code, here 5
  // and not machine 1; one that names a machine alone is type M.
  ASSERT_EQ(rows.RowCount(), 2u);
  EXPECT_EQ(rows.Get(0, "FUNCIONARIO_CODIGO").AsInteger(), 7);
  EXPECT_EQ(rows.Get(0, "MONITOR_CODIGO").AsInteger(), 5);
  EXPECT_EQ(rows.Get(0, "MONITOR_TIPO").AsString(), "F");
  EXPECT_EQ(rows.Get(1, "FUNCIONARIO_CODIGO").AsInteger(), 8);
  EXPECT_EQ(rows.Get(1, "MONITOR_TIPO").AsString(), "M");
}

TEST_F(MonitorHandler, ADatabaseFailingMidPushKeepsWhatWasRegisteredBefore) {
  // Registering does not need this table but the status push does, so the request fails between
  // the two. Machine 1 stays registered, machine 2 is never reached, and not even the first status
  // message goes out.
  conn_.Execute("drop table TAPONTA_ABERTO");
  Executar("registrar", "7", "", "T", Registros({{5, 1}, {5, 2}}));
  ExpectEntradas(Entradas(kTerminal), {{7, "T", "5", "1", false}});
  EXPECT_TRUE(Publicadas(kTerminal).empty());
  EXPECT_EQ(BlocosDeErro(), std::vector<std::string>{"8"});
}

// Here Parametro1 names the employee, and the entries removed are his in this plant, even on
// another terminal, not those of the sender. Each new entry carries his code both as codigo and as
// funcionario.
TEST_F(MonitorHandler, EmployeeRegistrationCases) {
  struct Caso {
    const char* nome;
    std::string p1, corpo;
    std::vector<Entrada> entradas;  // the sender's entries afterwards
    std::vector<std::string> envios;
    // True only where Parametro1 is no integer, since the request then stops before the removal.
    bool outroDispositivoFica;  // the employee's entry of another device
    std::string bloco;
  };
  // Some outcomes differ from "registrar" for like input: a Parametro1 that is no integer leaves
  // no error line, a NULL machine is pushed as machine 0, and the text "A1" is registered before
  // its conversion fails, so machine 2 after it is never reached.
  const Caso casos[] = {
      {"a P1 that is no integer does nothing", "sete", Maquinas({{1}}), {{9, "D0", "", "2", false}}, {}, true, ""},
      {"the employee's rows replace his entries of this plant", "7", Maquinas({{1}, {2}}),
       {{9, "D0", "", "2", false}, {7, "TAB", "7", "1", false}, {7, "TAB", "7", "2", false}},
       {"status.info.result 1", "status.maquina 1", "status.info.result 2", "status.maquina 2"}, false, ""},
      {"a table without COD_MAQUINA ends the request after the removal", "7",
       Corpo({Inteiro("COD_FUNCIONARIO")}, {{7}}), {{9, "D0", "", "2", false}}, {}, false, "15"},
      // NULL in an integer column reads as machine 0, whose status is pushed.
      {"a row without a machine is registered and machine 0 pushed", "7", Maquinas({{Value()}}),
       {{9, "D0", "", "2", false}, {7, "TAB", "7", "", false}}, {"status.info.result 0", "status.maquina 0"}, false,
       ""},
      {"a machine text that is no number is registered, then ends the request", "7",
       Corpo({Texto("COD_MAQUINA")}, {{"A1"}, {"2"}}), {{9, "D0", "", "2", false}, {7, "TAB", "7", "A1", false}}, {},
       false, "17"},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    Esquecer();
    // Another person's watch on the sender's own terminal. It must survive in every case and
    // therefore leads each expected list.
    Registrado(kTerminal, 9, alias_, "", "2");
    Registrado(kOutro, 7, alias_, "7", "1", "OUTRO");
    Registrado(kOutro, 7, outraPlanta_, "7", "1", "OUTRO");  // another person of the same code
    spy_.Clear();
    const size_t erros = BlocosDeErro().size();
    // Parametro2 is "SP" in all the cases, yet the expected entries are not supervisors: this
    // action ignores the mark that "registrar" honours.
    Executar("registrar.funcionario", c.p1, "SP", "TAB", c.corpo);
    ExpectEntradas(Entradas(kTerminal), c.entradas);
    EXPECT_EQ(Resumo(Publicadas(kTerminal)), c.envios);
    // Counted by hand because Entradas would fail on the other plant's entry. The conditional
    // picks which of the two counters is incremented.
    size_t aqui = 0, alhures = 0;
    for (const RMonitoramentoMaquina& e : ControleMonitoramentoMaquina::GetByUserName(kOutro))
      ++(e.Holding == alias_ ? aqui : alhures);
    EXPECT_EQ(aqui, c.outroDispositivoFica ? 1u : 0u);
    EXPECT_EQ(alhures, 1u);
    const std::vector<std::string> blocos = BlocosDeErro();
    ASSERT_EQ(blocos.size(), erros + (c.bloco.empty() ? 0 : 1));
    if (!c.bloco.empty()) {
      EXPECT_EQ(blocos.back(), c.bloco);
    }
  }
}

// The request has no parameters and no body, so the sender's name in IDOrigem alone decides whose
// entries go.
TEST_F(MonitorHandler, StopDropsTheSendersEntriesAndAnswersNothing) {
  Executar("stop", "", "", "", "");  // nothing registered: nothing happens
  Registrado(kTerminal, 7, alias_, "5", "1");
  Registrado(kTerminal, 7, alias_, "5", "2");
  Registrado(kOutro, 8, alias_, "", "1");
  spy_.Clear();
  Executar("stop", "", "", "", "");
  EXPECT_TRUE(Entradas(kTerminal).empty());
  EXPECT_EQ(Entradas(kOutro).size(), 1u);
  EXPECT_TRUE(Publicadas(kTerminal).empty());
  EXPECT_TRUE(BlocosDeErro().empty());
}

// Actions are matched exactly: neither a capital letter nor a trailing blank is forgiven. The
// entry seeded first would be dropped if any of the three requests were carried out.
TEST_F(MonitorHandler, OtherActionsAndTypesDoNothing) {
  Registrado(kTerminal, 7, alias_, "5", "1");
  spy_.Clear();
  Executar("Stop", "", "", "", "");
  // An empty table is the telling body here: a real "registrar" would drop the sender's entries
  // and add none, so the surviving entry proves that the action was not recognised.
  Executar("registrar ", "7", "", "T", Registros({}));
  // Built by hand because Executar always sends the type "apontamento.monitor", and this request
  // needs a valid action under a different type.
  HandlerContext c;
  c.conDefName = alias_;
  c.client = client_;
  c.message = ProtMsg::Create();
  c.message.IDOrigem = kTerminal;
  c.message.Tipo = "apontamento.maquina";
  c.message.Acao = "stop";
  ThreadMensagemConnectMonitor(c).Execute();
  EXPECT_EQ(Entradas(kTerminal).size(), 1u);
  EXPECT_TRUE(Publicadas(kTerminal).empty());
  EXPECT_TRUE(BlocosDeErro().empty());
}

// Parametro1 to Parametro3 are the company, the order and the sub-order. Sub-order 600/1 was
// copied from 400/1, so its list holds drawing 2 of order 400 and drawing 4 of its own.
TEST_F(MonitorHandler, DrawingListsOfASubOrderAndTheOneItWasCopiedFrom) {
  struct Caso {
    const char* nome;
    std::string p1, p2, p3;
    std::vector<int64_t> codigos;  // the drawings, in order
  };
  // A key that is no number is still answered: as -1 it matches nothing, and the table comes back
  // with its five columns and no rows.
  const Caso casos[] = {
      {"the sub-order's own drawings, by code", "1", "500", "1", {1, 3}},
      {"a copied sub-order also lists its original's", "1", "600", "1", {2, 4}},
      {"keys between blanks are read trimmed", " 1 ", " 600", "1 ", {2, 4}},
      {"another company's drawings are its own", "2", "500", "1", {9}},
      {"a key that is no number reads as -1", "x", "500", "1", {}},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    spy_.Clear();
    Executar("desenho.lista", c.p1, c.p2, c.p3, "ignorado");
    const std::vector<ProtMsg> msgs = Publicadas(kTerminal);
    ASSERT_EQ(msgs.size(), 1u);
    const ProtMsg& r = msgs[0];
    EXPECT_NE(r.ID, pedido_.ID);
    EXPECT_EQ(r.IDOrigem, alias_ + "_serverjuv");
    EXPECT_EQ(r.Tipo, "apontamento.monitor");
    EXPECT_EQ(r.Acao, "desenho.lista.result");
    // The parameters return exactly as they were sent, so " 1 " keeps its blanks although the
    // search used the trimmed key.
    EXPECT_EQ(r.Parametro1, c.p1);
    EXPECT_EQ(r.Parametro2, c.p2);
    EXPECT_EQ(r.Parametro3, c.p3);
    const MemTable t = Tabela(r.Mensagem);
    ASSERT_EQ(t.ColumnCount(), 5u);
    for (const char* col : {"COD_EMPRESA", "COD_OS", "COD_OS_AUX", "CODIGO", "NOME_ARQUIVO"})
      EXPECT_TRUE(t.FindColumn(col)) << col;
    std::vector<int64_t> codigos;
    for (size_t i = 0; i < t.RowCount(); ++i) codigos.push_back(t.Get(i, "CODIGO").AsInteger());
    EXPECT_EQ(codigos, c.codigos);
  }
  // The rows carry their own keys: the original's drawing its sub-order's.
  Executar("desenho.lista", "1", "600", "1", "");
  // The spy was not cleared after the last case, so its answer may still be in the list; back()
  // takes the newest one.
  const MemTable t = Tabela(Publicadas(kTerminal).back().Mensagem);
  ASSERT_EQ(t.RowCount(), 2u);
  EXPECT_EQ(t.Get(0, "COD_OS").AsInteger(), 400);
  EXPECT_EQ(t.Get(0, "NOME_ARQUIVO").AsString(), "eixo-original.dwg");
  EXPECT_EQ(t.Get(1, "COD_OS").AsInteger(), 600);
  EXPECT_EQ(t.Get(1, "NOME_ARQUIVO").AsString(), "eixo-copiado.dwg");
}

// The process code in Parametro1 is the only key. Parametro2 is merely handed back, and Parametro3
// is answered empty although the request filled it.
TEST_F(MonitorHandler, InstructionListsOfAProcessAndTheOneItWasCopiedFrom) {
  struct Caso {
    const char* nome;
    std::string processo;
    std::vector<std::string> linhas;  // "process:code:file", in code order
  };
  // Process 2002 is a copy of 2001 and lists instruction 4 of that one before its own 5. Process
  // 3002 has no instructions of its own, so an original that cannot be reached leaves its list
  // empty.
  const Caso casos[] = {
      {"the process's own instructions", "1001", {"1001:1:instrucao-torno.pdf", "1001:2:medidas-torno.pdf"}},
      {"a copy also lists its original's through the sub-order of the original's order", "2002",
       {"2001:4:original.pdf", "2002:5:copia.pdf"}},
      {"an original whose order has no such sub-order adds nothing", "3002", {}},
      {"an unknown process has none", "9999", {}},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    spy_.Clear();
    Executar("instrucao.lista", c.processo, "P2", "P3", "");
    const std::vector<ProtMsg> msgs = Publicadas(kTerminal);
    ASSERT_EQ(msgs.size(), 1u);
    const ProtMsg& r = msgs[0];
    EXPECT_NE(r.ID, pedido_.ID);
    EXPECT_EQ(r.Tipo, "apontamento.monitor");
    EXPECT_EQ(r.Acao, "instrucao.lista.result");
    EXPECT_EQ(r.Parametro1, c.processo);
    EXPECT_EQ(r.Parametro2, "P2");
    EXPECT_EQ(r.Parametro3, "");
    const MemTable t = Tabela(r.Mensagem);
    ASSERT_EQ(t.ColumnCount(), 5u);
    for (const char* col : {"COD_OS", "COD_OS_AUX", "COD_PROCESSO", "CODIGO", "NOME_ARQUIVO"})
      EXPECT_TRUE(t.FindColumn(col)) << col;
    std::vector<std::string> linhas;
    for (size_t i = 0; i < t.RowCount(); ++i)
      linhas.push_back(t.Get(i, "COD_PROCESSO").AsString() + ":" + t.Get(i, "CODIGO").AsString() + ":" +
                       t.Get(i, "NOME_ARQUIVO").AsString());
    // The rows' order is not part of the check, so they are sorted by what follows the first
    // colon, which starts with the code. This is a text comparison and fits codes of one digit:
    // ":10:" would come before ":4:".
    std::sort(linhas.begin(), linhas.end(), [](const std::string& a, const std::string& b) {
      return a.substr(a.find(':')) < b.substr(b.find(':'));
    });
    EXPECT_EQ(linhas, c.linhas);
  }
}

// Each machine that qualifies gives three messages in a fixed sequence: its row, its tasks and an
// end mark. Of the six watches only machines 2 and 1 qualify, and they go out in the order they
// were registered, not by code.
TEST_F(MonitorHandler, FactoryScheduleSendsEachWatchedMachinesRowOfThisPlantInOrder) {
  Executar("programacao.fabrica", "", "", "", "");  // nothing registered
  EXPECT_TRUE(Publicadas(kTerminal).empty());

  Registrado(kTerminal, 7, alias_, "", "2");
  Registrado(kTerminal, 7, alias_, "5", "");     // an employee: no machine
  Registrado(kTerminal, 7, alias_, "", "99");    // no such machine in company 1
  Registrado(kTerminal, 7, alias_, "", "1");
  Registrado(kTerminal, 7, alias_, "", "3");     // a machine of company 2
  Registrado(kTerminal, 7, outraPlanta_, "", "1");  // another plant's watch
  spy_.Clear();
  Executar("programacao.fabrica", "", "", "", "");
  const std::vector<ProtMsg> msgs = Publicadas(kTerminal);
  EXPECT_EQ(Resumo(msgs), (std::vector<std::string>{"vision.maquinas.result 2", "vision.maquinas.tarefa.result ",
                                                     "vision.maquinas.fim 2", "vision.maquinas.result 1",
                                                     "vision.maquinas.tarefa.result ", "vision.maquinas.fim 1"}));
  // The comparison above does not stop the test when it fails, so the size is asserted before
  // messages 0 to 5 are indexed.
  ASSERT_EQ(msgs.size(), 6u);
  for (const ProtMsg& m : msgs) EXPECT_EQ(m.Tipo, "indicadores");
  // Messages 0 to 2 belong to machine 2 and 3 to 5 to machine 1, so the two machine rows are at 0
  // and 3.
  const MemTable fresa = Tabela(msgs[0].Mensagem);
  ASSERT_EQ(fresa.RowCount(), 1u);
  EXPECT_EQ(fresa.Get(0, "COD_MAQUINA").AsInteger(), 2);
  EXPECT_EQ(fresa.Get(0, "NOME_MAQUINA").AsString(), "Centro de Usinagem");
  EXPECT_EQ(fresa.Get(0, "STATUS_PROCESSO").AsString(), "wsIdle");
  EXPECT_EQ(fresa.Get(0, "STATUS_MAQUINA").AsString(), "smPrevisaoOciosidade");
  EXPECT_EQ(fresa.Get(0, "QTDE_OPERACOES").AsInteger(), 0);
  EXPECT_EQ(fresa.Get(0, "APONT_SIMULT").AsInteger(), 1);
  const MemTable torno = Tabela(msgs[3].Mensagem);
  ASSERT_EQ(torno.RowCount(), 1u);
  EXPECT_EQ(torno.Get(0, "NOME_MAQUINA").AsString(), "Torno CNC");
  EXPECT_EQ(torno.Get(0, "STATUS_MAQUINA").AsString(), "smGargalo");
  EXPECT_EQ(torno.Get(0, "QTDE_OPERACOES").AsInteger(), 2);
  EXPECT_DOUBLE_EQ(torno.Get(0, "QTDE_OPERACOES_HORAS").AsFloat(), 1.75);
  EXPECT_EQ(torno.Get(0, "APONT_SIMULT").AsInteger(), 0);
  EXPECT_EQ(Tabela(msgs[4].Mensagem).RowCount(), 2u);  // the two tasks of machine 1
  EXPECT_EQ(msgs[5].Mensagem, "");
  // The watches without a usable machine are passed over silently: an unknown code or a machine of
  // another company is not an error.
  EXPECT_TRUE(BlocosDeErro().empty());
}

}  // namespace
}  // namespace vyn
