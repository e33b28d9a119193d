// The production operation handler run against a plant database, with what
// it sends seen on a real broker: starts, ends and piece counts, a close
// that fails, reports that do not parse, and terminals racing on one machine.
#include "handlers/terminal/thread_mensagem_apontamento.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/event_loop.h"
#include "core/thread_pool.h"
#include "framework/data/connection/connection_pool.h"
#include "handlers/shared/thread_mensagem_compartilhado.h"
#include "production/bl_apontamento.h"
#include "messaging/client_protocol.h"
#include "runtime/bl_funcoes_db.h"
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

// The client id that Conectar is given, the sender of each request and the key under which replies
// are looked up in Publicadas, so all three must stay the same text.
constexpr const char* kTerminal = "VYNCONNECT_TERM1";

// The day is fixed at 1 March 2024, the date Arquivo puts in the log file names; moving one
// without the other makes the log checks look for the wrong file.
TDateTime At(int hour, int minute = 0) { return EncodeDateTime(2024, 3, 1, hour, minute, 0, 0); }

// Each test seeds reports with Abrir, runs one request with Executar, then compares three results:
// the open rows in TAPONTA_ABERTO, the closed rows in TCTRL_PH and the messages Publicadas
// collects.
class ApontamentoHandler : public test::HandlerPlant {
 protected:
  ApontamentoHandler() : HandlerPlant("apont") {}
  void SetUp() override {
    UBLFuncoes::EsquecerIncrementos();
    CriarPlanta();
    // The rows depend on each other. Employee 99 and type 90 are the ones TCFG_SER names for
    // unattended machines and for setup, machine 7 has sensor 70 while machine 9 has none, and
    // OP100 and OP101 belong to the same order 100 at SEQ 10 and 20, which the integration
    // messages quote.
    for (const char* sql : {
             "insert into TFUNCION (COD_EMPRESA, CODIGO, INDENTIFICACAO, NOME) values "
             "(1, 25, 'F025', 'José da Silva'), (1, 99, 'MAQ', 'Máquina desassistida')",
             // 7 closes its whole group; 9 closes per process.
             "insert into TMAQUINA (COD_EMPRESA, CODIGO, NOME, COD_TP_MAQUINA, EXECUTA_VARIOS_SERVICOS, "
             "NAO_FECHAR_TODOS_APONTAME, INATIVO, COD_SENSOR, TEMPO_MINIMO_PERG_PARADA) values "
             "(1, 7, 'Torno CNC 7', 3, 0, 0, 0, 70, 0), (1, 9, 'Solda 9', 3, 1, 1, 0, null, 0)",
             "insert into TTP_MAQU (COD_EMPRESA, CODIGO, TIPO, MOTIVO_PARADA) values "
             "(1, 3, 'Usinagem', 0), (1, 90, 'Setup', 1)",
             "insert into TOS_AUX (COD_EMPRESA, COD_OS, CODIGO, COD_OS_COMPLETO) values (1, 100, 2, '100-2')",
             "insert into TPRO_PRO (COD_EMPRESA, CODIGO, TOTAL_HRS, COD_OS, COD_OS_AUX, SEQ, HS_REALIZADAS, "
             "COD_TP_SERVICO) values (1, 'OP100', 2.5, 100, 2, 10, 0, 3), (1, 'OP101', 4, 100, 2, 20, 0, 3)",
             "insert into TCFG_SER (COD_EMPRESA, COD_FUN_MAQ_DESASSISTIDA, COD_MOT_PAR_SETUP) values (1, 99, 90)",
         })
      conn_.Execute(sql);
    Definir(alias_);
    PastaDeErros(At(11));
    ThreadMensagemApontamento::SetPastaLog((folder_ / "Log").string());
    // With the clock held at 11:00, a close that falls back to the current time can be told from
    // one at a given time such as 10:15.
    BLApontamento::SetClock([] { return At(11); });
    ThreadMensagemCompartilhado::SetClock([] { return At(11); });
    Conectar({kTerminal, Sap(), alias_ + "_DeviceServer", alias_ + "_serverjuv"});
  }
  // The log folder and the clocks are static settings that outlive the fixture, so they are put
  // back for whatever test runs next in the process.
  void TearDown() override {
    Encerrar();
    ThreadMensagemApontamento::SetPastaLog("");
    BLApontamento::SetClock(nullptr);
    ThreadMensagemCompartilhado::SetClock(nullptr);
  }

  std::string Sap() const { return "Service.Dynamic." + alias_ + "_INTEGRACAOSAP"; }

  // Opens a report for employee 25 straight through the business class, without the handler, so no
  // terminal message is involved. The default start of 08:00 lies three hours before the fixed
  // clock.
  void Abrir(const std::string& processo, int maquina, int tipo = 3, TDateTime inicio = At(8)) {
    ASSERT_EQ(BLApontamento::Iniciar(conn_, nullptr, EOrigemApontamento::oaNormal, processo, 25, maquina, tipo, 12,
                                     inicio, {}, "2.4.1", ""),
              1);
  }
  // Runs the handler in the calling thread, which lets the racing test call it from several
  // threads. The report is a list separated by semicolons: employee second, machine third, the
  // team flag fifth, then the process between colons and, where given, the piece counts. p1
  // carries the end time for the end actions.
  void Executar(const std::string& acao, const std::string& relato, const std::string& p1 = "0") {
    ProtMsg m = Pedido(kTerminal, "apontamento", acao);
    m.Mensagem = relato;
    m.Parametro1 = p1;
    m.Parametro3 = "2.5.0";
    ThreadMensagemApontamento(Contexto(m)).Execute();
  }

  // What the client published, by destination.
  std::map<std::string, std::vector<ProtMsg>> Publicadas() {
    // Clearing the spy makes each call return just what came since the last one, so a test with
    // several requests can check them one by one. Indexing the map with a destination that got
    // nothing yields an empty list, which the tests rely on.
    std::map<std::string, std::vector<ProtMsg>> out;
    for (Enviada& e : Enviadas(kTerminal)) out[e.destino].push_back(std::move(e.msg));
    spy_.Clear();
    return out;
  }
  // Keeps the order of arrival and drops other actions, so a test can count one kind of reply
  // whatever else the terminal was sent.
  static std::vector<ProtMsg> DaAcao(const std::vector<ProtMsg>& msgs, const std::string& acao) {
    std::vector<ProtMsg> out;
    for (const ProtMsg& m : msgs)
      if (m.Acao == acao) out.push_back(m);
    return out;
  }
  // Hides the base method to add the fixed date; the qualified call is needed, or it would call
  // itself.
  std::string Arquivo(const std::string& prefixo) const { return HandlerPlant::Arquivo(prefixo + "20240301.txt"); }
  int64_t Count(const std::string& sql) { return conn_.QueryValue(sql).AsInteger(); }
  // Gives each open report as process/employee/machine, such as OP101/25/7, sorted by process so
  // that the lists compare directly.
  std::vector<std::string> Abertos() {
    const MemTable t =
        conn_.Query("select COD_BARR, COD_FUNCIONARIO, COD_MAQUINA from TAPONTA_ABERTO order by COD_BARR");
    std::vector<std::string> out;
    for (size_t r = 0; r < t.RowCount(); ++r)
      out.push_back(t.Get(r, "COD_BARR").AsString() + "/" + t.Get(r, "COD_FUNCIONARIO").AsString() + "/" +
                    t.Get(r, "COD_MAQUINA").AsString());
    return out;
  }
};

// OP100 is opened first in each case, so every start has a report to close. The closed row must
// belong to employee 25 even where the new one opens for 99.
TEST_F(ApontamentoHandler, StartCases) {
  struct Caso {
    const char* nome;
    std::string acao, relato;
    int maquina, tipoAberto;
    std::vector<std::string> abertos;  // after the start
    std::vector<std::string> sap;      // actions the integration service gets
  };
  // In the second case the open report has type 90, the configured setup type, so the integration
  // service gets setup.end before the usual message, whose action is empty. The last two cases
  // start the very process that is already open: it is closed once and opened again.
  const Caso casos[] = {
      {"a plain start closes the machine's report", "operacao.begin", "1;25;7;3;False;1:OP101:5", 7, 3,
       {"OP101/25/7"}, {""}},
      {"after a setup the integration service hears of its end", "operacao.begin", "1;25;7;3;False;1:OP101:5", 7,
       90, {"OP101/25/7"}, {"setup.end", ""}},
      {"an unattended machine opens for its own employee", "maquina.desassistida", "1;25;7;3;False;1:OP101:5", 7,
       3, {"OP101/99/7"}, {""}},
      {"an attended machine starts as a plain one", "maquina.assistida", "1;25;7;3;False;1:OP101:5", 7, 3,
       {"OP101/25/7"}, {""}},
      {"a team report closes per process", "operacao.begin", "1;25;7;3;True;1:OP100:5", 7, 3, {"OP100/25/7"}, {""}},
      {"a machine closing per process closes the named one", "operacao.begin", "1;25;9;3;False;1:OP100:5", 9, 3,
       {"OP100/25/9"}, {""}},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    // Both tables are emptied so that the count of one closed row below belongs to this case
    // alone.
    conn_.Execute("delete from TAPONTA_ABERTO");
    conn_.Execute("delete from TCTRL_PH");
    Abrir("OP100", c.maquina, c.tipoAberto);
    Executar(c.acao, c.relato);
    auto got = Publicadas();
    EXPECT_EQ(Abertos(), c.abertos);
    EXPECT_EQ(Count("select count(*) from TCTRL_PH where COD_FUNCIONARIO = 25 and COD_BARR = 'OP100'"), 1);
    const std::vector<ProtMsg> ok = DaAcao(got[kTerminal], "operacao.processada");
    ASSERT_EQ(ok.size(), 1u);
    EXPECT_EQ(ok[0].Mensagem, "OK");
    EXPECT_EQ(ok[0].Parametro2, std::to_string(c.maquina));
    EXPECT_EQ(ok[0].Parametro3, c.acao);
    std::vector<std::string> sap;
    for (const ProtMsg& m : got[Sap()]) {
      sap.push_back(m.Acao);
      // Parametro3 is the order and the SEQ of the process in the request: OP101 gives 100;20 and
      // OP100 gives 100;10. This holds for setup.end too, which therefore names the process being
      // started and not the one closed.
      EXPECT_EQ(m.Parametro3, c.relato.find("OP101") != std::string::npos ? "100;20" : "100;10");
    }
    EXPECT_EQ(sap, c.sap);
  }
}

TEST_F(ApontamentoHandler, AFailedCloseOpensNothingAndIsReported) {
  conn_.Execute("create function falha() returns trigger as $$ begin raise exception 'falha injetada'; end $$ "
                "language plpgsql");
  // The close writes its row to TCTRL_PH, so an exception on that insert makes it fail inside the
  // database while the opening table still works.
  conn_.Execute("create trigger T_FALHA before insert on TCTRL_PH for each row execute function falha()");
  for (const std::string acao : {"operacao.begin", "apont.peca"}) {
    SCOPED_TRACE(acao);
    // The failed close of the previous round leaves its report open, so it has to go before Abrir
    // opens it again.
    conn_.Execute("delete from TAPONTA_ABERTO");
    Abrir("OP100", 7);
    Executar(acao, "1;25;7;3;False;1:OP101:5;10;2;4");
    auto got = Publicadas();
    // OP100 must still be open and OP101 absent: the start may not go on after a close that
    // failed.
    EXPECT_EQ(Abertos(), std::vector<std::string>{"OP100/25/7"});
    const std::vector<ProtMsg> ok = DaAcao(got[kTerminal], "operacao.processada");
    ASSERT_EQ(ok.size(), 1u);
    EXPECT_NE(ok[0].Mensagem, "OK");
    EXPECT_NE(ok[0].Mensagem.find("FecharTodos Error Trace"), std::string::npos) << ok[0].Mensagem;
  }
}

TEST_F(ApontamentoHandler, EndClosesAtTheGivenTimeWithThePiecesAndTheSensorInterval) {
  // The interval began after the report and has lasted more than two days.
  conn_.Execute("insert into TSEN_APONT (COD_SENSOR, INICIO, TIPO) values (70, '2024-02-20 08:30', 1)");
  Abrir("OP100", 7, 3, EncodeDateTime(2024, 2, 20, 8, 0, 0, 0));
  // The end time comes from Parametro1 in ISO form and its clock reading is kept: 10:15 with a Z
  // is stored as 10:15, not shifted and not the 11:00 of the fixed clock.
  Executar("operacao.end", "1;25;7;3;False;1:OP100:12;10;2;4", "2024-03-01T10:15:00.000Z");
  auto got = Publicadas();
  EXPECT_TRUE(Abertos().empty());
  const MemTable ph = conn_.Query("select FIM, QTDE_PECA_CONFORME from TCTRL_PH");
  ASSERT_EQ(ph.RowCount(), 1u);
  EXPECT_DOUBLE_EQ(TimeOf(ph.Get(0, "FIM").AsDateTime()), EncodeTime(10, 15, 0));
  EXPECT_EQ(ph.Get(0, "QTDE_PECA_CONFORME").AsInteger(), 10);
  const std::vector<ProtMsg> ok = DaAcao(got[kTerminal], "operacao.processada");
  ASSERT_EQ(ok.size(), 1u);
  EXPECT_EQ(ok[0].Mensagem, "OK");
  EXPECT_EQ(ok[0].Parametro1, "3");
  // Its bound was read before the close, so it is closed and told.
  EXPECT_EQ(Count("select count(*) from TSEN_APONT where FIM is null"), 0);
  ASSERT_EQ(got[alias_ + "_DeviceServer"].size(), 1u);
  EXPECT_EQ(got[alias_ + "_DeviceServer"][0].Acao, "operacao.end.iniciar");
  EXPECT_NE(Arquivo("OPERACAOEND").find("Bloco : 22\r\nMensagem: "), std::string::npos);
  EXPECT_NE(Arquivo("OPERACAOEND").find("Codigo apontamento: OP100\r\n"), std::string::npos);
}

// A day-first date is not accepted as an end time. The request is not refused for it; the report
// closes at the fixed clock's 11:00.
TEST_F(ApontamentoHandler, AnUnreadableEndTimeClosesNow) {
  Abrir("OP100", 7);
  Executar("mparada.end", "1;25;7;3;False;1:OP100:12", "01/03/2024 10:15");
  auto got = Publicadas();
  EXPECT_TRUE(Abertos().empty());
  EXPECT_DOUBLE_EQ(TimeOf(conn_.QueryValue("select FIM from TCTRL_PH").AsDateTime()), EncodeTime(11, 0, 0));
  ASSERT_EQ(DaAcao(got[kTerminal], "operacao.processada").size(), 1u);
  EXPECT_TRUE(got[alias_ + "_DeviceServer"].empty());  // no sensor interval to close
}

// With machine -1 the terminal gets no reply and the report on machine 7 stays open, yet the
// integration service is still sent its message.
TEST_F(ApontamentoHandler, EndOfMachineMinusOneOnlyLeavesItsEntry) {
  Abrir("OP100", 7);
  Executar("operacao.end", "1;25;-1;3;False;1:OP100:12", "texto");
  auto got = Publicadas();
  EXPECT_TRUE(got[kTerminal].empty());
  EXPECT_EQ(Abertos().size(), 1u);
  EXPECT_NE(Arquivo("OPERACAOEND").find("Bloco : 3\r\n"), std::string::npos);
  EXPECT_EQ(got[Sap()].size(), 1u);
}

TEST_F(ApontamentoHandler, PieceCountClosesWithThePiecesAndReopens) {
  Abrir("OP100", 7);
  Executar("apont.peca", "1;25;7;3;False;1:OP100:12;10;2;4");
  auto got = Publicadas();
  EXPECT_EQ(Abertos(), std::vector<std::string>{"OP100/25/7"});
  // The open list looks the same before and after, so this closed row with 10 pieces is what
  // proves that the report was closed and opened again.
  EXPECT_EQ(Count("select count(*) from TCTRL_PH where QTDE_PECA_CONFORME = 10"), 1);
  const std::vector<ProtMsg> ok = DaAcao(got[kTerminal], "operacao.processada");
  ASSERT_EQ(ok.size(), 1u);
  EXPECT_EQ(ok[0].Mensagem, "OK");
}

TEST_F(ApontamentoHandler, BadReportsAndUnknownActions) {
  // The report stops after the team flag, so no process can be read. The reply then uses the
  // request's action with .result added, not operacao.processada, and the integration service
  // still gets one message.
  Executar("operacao.begin", "1;25;7;3;False");
  auto got = Publicadas();
  const std::vector<ProtMsg> erro = DaAcao(got[kTerminal], "operacao.begin.result");
  ASSERT_EQ(erro.size(), 1u);
  EXPECT_EQ(erro[0].Mensagem.rfind("ERRO:", 0), 0u);
  EXPECT_TRUE(erro[0].Mensagem.ends_with("\r\nBloco Erro: 2")) << erro[0].Mensagem;
  EXPECT_NE(Arquivo("ApontamentoResultError").find("Bloco Erro: 2\r\nMensagem: "), std::string::npos);
  EXPECT_EQ(got[Sap()].size(), 1u);

  Executar("operacao.qualquer", "1;25;7;3;False;1:OP100:12");
  got = Publicadas();
  EXPECT_TRUE(got[kTerminal].empty());
  ASSERT_EQ(got[Sap()].size(), 1u);
  EXPECT_EQ(got[Sap()][0].Acao, "");
}

TEST_F(ApontamentoHandler, TerminalsStartingAtOnceOnOneMachineLeaveOneReport) {
  constexpr int kTerminais = 10;
  std::vector<std::thread> threads;
  for (int i = 0; i < kTerminais; ++i)
    threads.emplace_back([this] { Executar("operacao.begin", "1;25;7;3;False;1:OP101:5"); });
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(Abertos(), std::vector<std::string>{"OP101/25/7"});
  // The machine starts out free, so the first request closes nothing and each of the others closes
  // its predecessor: ten starts give nine closed rows and one open. A lost or doubled close would
  // change this count.
  EXPECT_EQ(Count("select count(*) from TCTRL_PH"), kTerminais - 1);
  const std::vector<ProtMsg> ok = DaAcao(Publicadas()[kTerminal], "operacao.processada");
  EXPECT_EQ(ok.size(), static_cast<size_t>(kTerminais));
  for (const ProtMsg& m : ok) EXPECT_EQ(m.Mensagem, "OK");
}

}  // namespace
}  // namespace vyn
