// The production operation handler finishing processes, starting setups and
// stops and listing stop reasons, against a plant database with what it
// sends seen on a real broker; and the integration service's errors passed
// on to terminals.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "handlers/shared/thread_mensagem_compartilhado.h"
#include "production/bl_apontamento.h"
#include "handlers/terminal/thread_mensagem_apontamento.h"
#include "runtime/bl_funcoes_db.h"
#include "runtime/handler_pool.h"
#include "support/handler_plant.h"
#include "support/wait.h"

namespace vyn {
namespace {

constexpr const char* kTerminal = "VYNCONNECT_TERM1";

TDateTime At(int hour, int minute = 0) { return EncodeDateTime(2024, 3, 1, hour, minute, 0, 0); }

// Each test runs requests through Executar, then takes what was sent with Publicadas and reads the
// tables through conn_. The clocks of the handler side stand at 11:00 and reports are opened at
// 08:00, so nothing depends on the time of the run.
class ParadasHandler : public test::HandlerPlant {
 protected:
  // envios is the number of send workers. The tests on content keep one; ParadasEmOrdem raises it
  // so that sends could overtake each other.
  explicit ParadasHandler(const char* nome = "paradas", size_t envios = 1) : HandlerPlant(nome, envios) {}
  void SetUp() override {
    UBLFuncoes::EsquecerIncrementos();
    CriarPlanta();
    // The service types are chosen to be told apart by the stop list: 40 and 50 are usable
    // reasons, 50 with nulls in both flags, which must count as active and in-house; 51 is
    // inactive, 52 is outsourced, 3 is no stop reason, and 90 is the setup type named by TCFG_SER.
    // OP100 and OP101 share order 100 and differ in SEQ, 10 and 20.
    for (const char* sql : {
             "insert into TFUNCION (COD_EMPRESA, CODIGO, INDENTIFICACAO, NOME) values (1, 25, 'F025', 'José')",
             // 7 closes its whole group; 9 closes per process.
             "insert into TMAQUINA (COD_EMPRESA, CODIGO, NOME, COD_TP_MAQUINA, EXECUTA_VARIOS_SERVICOS, "
             "NAO_FECHAR_TODOS_APONTAME, INATIVO, TEMPO_MINIMO_PERG_PARADA) values "
             "(1, 7, 'Torno CNC 7', 3, 0, 0, 0, 0), (1, 9, 'Solda 9', 3, 1, 1, 0, 0)",
             "insert into TTP_MAQU (COD_EMPRESA, CODIGO, TIPO, MOTIVO_PARADA, INATIVO, SERVICO_TERCEIRO) values "
             "(1, 3, 'Usinagem', 0, 0, 0), (1, 90, 'Setup', 1, 0, 0), (1, 50, 'Falta de material', 1, null, null), "
             "(1, 51, 'Quebra antiga', 1, 1, 0), (1, 52, 'Aguardando terceiro', 1, 0, 1), "
             "(1, 40, 'Ajuste', 1, 0, 0)",
             "insert into TOS_AUX (COD_EMPRESA, COD_OS, CODIGO, COD_OS_COMPLETO) values (1, 100, 2, '100-2')",
             "insert into TPRO_PRO (COD_EMPRESA, CODIGO, TOTAL_HRS, COD_OS, COD_OS_AUX, SEQ, HS_REALIZADAS, "
             "COD_TP_SERVICO) values (1, 'OP100', 2.5, 100, 2, 10, 0, 3), (1, 'OP101', 4, 100, 2, 20, 0, 3)",
             "insert into TCFG_SER (COD_EMPRESA, COD_MOT_PAR_SETUP) values (1, 90)",
         })
      conn_.Execute(sql);
    Definir(alias_);
    PastaDeErros(At(11));
    ThreadMensagemApontamento::SetPastaLog((folder_ / "Log").string());
    BLApontamento::SetClock([] { return At(11); });
    ThreadMensagemCompartilhado::SetClock([] { return At(11); });
    Conectar({kTerminal, Sap(), Processamento(), alias_ + "_serverjuv"});
  }
  void TearDown() override {
    // The relevant events a stop starts run on the server's pool.
    EXPECT_TRUE(test::Eventually(
        [] { return HandlerPool::Instance().Running() + HandlerPool::Instance().Waiting() == 0; }));
    // Comes after the wait, since an event still on the pool sends on the client that is being
    // shut down.
    Encerrar();
    // The log folder and the clocks are static, so they would outlive this test and reach the next
    // one in the same process.
    ThreadMensagemApontamento::SetPastaLog("");
    BLApontamento::SetClock(nullptr);
    ThreadMensagemCompartilhado::SetClock(nullptr);
  }

  std::string Sap() const { return "Service.Dynamic." + alias_ + "_INTEGRACAOSAP"; }
  std::string Processamento() const { return alias_ + "_ProcessamentoServer"; }

  // Opens the report beneath the handler, so it sends nothing a test would have to discard. tipo
  // may be a setup or stop type, which is how a machine is put into setup.
  void Abrir(const std::string& processo, int maquina, int tipo = 3) {
    ASSERT_EQ(BLApontamento::Iniciar(conn_, nullptr, EOrigemApontamento::oaNormal, processo, 25, maquina, tipo, 12,
                                     At(8), {}, "2.4.1", ""),
              1);
  }
  // The "0" and "2.5.0" set here are the values that tests later expect to find again, in the
  // planning request and in the version column of an opened report. Without ddo the handler gets a
  // null scheduling thread and must ask the planning side by message.
  void Executar(const std::string& acao, const std::string& relato, const std::string& origem = kTerminal,
                DBThreadDdo* ddo = nullptr) {
    ProtMsg m = Pedido(origem, "apontamento", acao);
    m.Mensagem = relato;
    m.Parametro1 = "0";
    m.Parametro3 = "2.5.0";
    ThreadMensagemApontamento(Contexto(m), ddo).Execute();
  }
  // Groups by destination and keeps the sending order within each. The spy is cleared, so a second
  // call sees just what was sent since. Callers index the map with [], which yields an empty list
  // for a destination that got nothing; that is why they hold it as non-const.
  std::map<std::string, std::vector<ProtMsg>> Publicadas() {
    std::map<std::string, std::vector<ProtMsg>> out;
    for (Enviada& e : Enviadas(kTerminal)) out[e.destino].push_back(std::move(e.msg));
    spy_.Clear();
    return out;
  }
  static std::vector<ProtMsg> DaAcao(const std::vector<ProtMsg>& msgs, const std::string& acao) {
    std::vector<ProtMsg> out;
    for (const ProtMsg& m : msgs)
      if (m.Acao == acao) out.push_back(m);
    return out;
  }
  // The one "operacao.processada" the terminal got.
  static ProtMsg Processada(const std::vector<ProtMsg>& msgs) {
    // Counts as well as finds: a second confirmation fails the test. With none, an empty message
    // is returned, so the caller's checks fail without reading outside the vector.
    const std::vector<ProtMsg> v = DaAcao(msgs, "operacao.processada");
    EXPECT_EQ(v.size(), 1u);
    return v.empty() ? ProtMsg{} : v[0];
  }
  static std::vector<std::string> Acoes(const std::vector<ProtMsg>& msgs) {
    std::vector<std::string> out;
    for (const ProtMsg& m : msgs) out.push_back(m.Acao);
    return out;
  }
  int64_t Count(const std::string& sql) { return conn_.QueryValue(sql).AsInteger(); }
  // Open reports as process/machine/service type.
  std::vector<std::string> Abertos() {
    const MemTable t = conn_.Query("select COD_BARR, COD_MAQUINA, COD_TP_MAQUINA from TAPONTA_ABERTO order by COD_BARR");
    std::vector<std::string> out;
    for (size_t r = 0; r < t.RowCount(); ++r)
      out.push_back(t.Get(r, "COD_BARR").AsString() + "/" + t.Get(r, "COD_MAQUINA").AsString() + "/" +
                    t.Get(r, "COD_TP_MAQUINA").AsString());
    return out;
  }
  // Makes a close fail at its insert into TCTRL_PH, while opening a report, which goes to another
  // table, still works. The trigger stays for the rest of the test and a second call would fail on
  // the existing function, so a case that uses it has to come last in a table.
  void FalharFechamentos() {
    conn_.Execute("create function falha() returns trigger as $$ begin raise exception 'falha injetada'; end $$ "
                  "language plpgsql");
    conn_.Execute("create trigger T_FALHA before insert on TCTRL_PH for each row execute function falha()");
  }
};

TEST_F(ParadasHandler, TerminateClosesFinishesAndListsTheProcessOnce) {
  // The second round terminates a process that is already finished. It must be answered like the
  // first and add another TCTRL_PH row, but no second entry in the list of finished tasks.
  for (int vez = 0; vez < 2; ++vez) {
    SCOPED_TRACE(vez);
    Abrir("OP100", 7);
    Executar("operacao.terminate", "1;25;7;3;False;1:OP100:5;4;1;2");
    auto got = Publicadas();
    EXPECT_TRUE(Abertos().empty());
    const std::vector<ProtMsg> concluir = DaAcao(got[kTerminal], "concluir.result");
    ASSERT_EQ(concluir.size(), 1u);
    EXPECT_EQ(concluir[0].Parametro1, "");
    EXPECT_EQ(concluir[0].Parametro2, "7");
    EXPECT_EQ(concluir[0].Parametro3, "25");
    EXPECT_EQ(concluir[0].Mensagem, "OK");
    const ProtMsg ok = Processada(got[kTerminal]);
    EXPECT_EQ(ok.Parametro1, "3");
    EXPECT_EQ(ok.Parametro2, "7");
    EXPECT_EQ(ok.Parametro3, "operacao.terminate");
    EXPECT_EQ(ok.Mensagem, "OK");
    ASSERT_EQ(got[Processamento()].size(), 1u);
    const ProtMsg& ddo = got[Processamento()][0];
    EXPECT_EQ(ddo.Tipo, "apontamento");
    EXPECT_EQ(ddo.Acao, "ddo.recalcular");
    EXPECT_EQ(ddo.Parametro1, "0");
    EXPECT_EQ(ddo.Parametro3, "2.5.0");
    EXPECT_EQ(ddo.Mensagem, "1;25;7;3;False;1:OP100:5;4;1;2");
    // The integration service gets one message with an empty action in every request checked this
    // way, so this list means that nothing else was sent to it.
    EXPECT_EQ(Acoes(got[Sap()]), std::vector<std::string>{""});
  }
  // The report's tail after the process list is "4;1;2": the 4 lands in the conforming quantity
  // and the 1 in the non-conforming one. The count of 2 is one row per round.
  EXPECT_EQ(Count("select count(*) from TCTRL_PH where COD_BARR = 'OP100' and QTDE_PECA_CONFORME = 4 and "
                  "QTDE_PECA_NAO_CONFORME = 1"),
            2);
  EXPECT_EQ(Count("select count(*) from TPRO_PRO where CODIGO = 'OP100' and FINALIZADO = 1"), 1);
  EXPECT_EQ(Count("select count(*) from TLISTA_TAREFA_FINALIZADOS where COD_EMPRESA = 1 and COD_OS = 100 and "
                  "COD_OS_AUX = 2 and COD_PROCESSO = 'OP100'"),
            1);
  // Counted without a filter too, so an entry under another key would be noticed.
  EXPECT_EQ(Count("select count(*) from TLISTA_TAREFA_FINALIZADOS"), 1);
}

TEST_F(ParadasHandler, TerminateWithASchedulingThreadRunsItInsteadOfAskingThePlanningSide) {
  // The override does nothing; the stub exists so that the handler has a thread object whose
  // ForceExecute flag can be read afterwards.
  struct Ddo : DBThreadDdo {
    void ExecultarAposThreadIndicadores() override {}
  } ddo;
  Abrir("OP100", 7);
  Executar("operacao.terminate", "1;25;7;3;False;1:OP100:5;4;1;2", kTerminal, &ddo);
  auto got = Publicadas();
  EXPECT_EQ(Processada(got[kTerminal]).Mensagem, "OK");
  EXPECT_TRUE(ddo.ForceExecute);
  EXPECT_TRUE(got[Processamento()].empty());
}

TEST_F(ParadasHandler, TerminateFailuresFinishNothing) {
  struct Caso {
    const char* nome;
    std::string relato;
    bool falharFechamento;
    std::string texto;  // the start of the answer
  };
  // Order matters: the trigger of the second case cannot be switched off again, so a row placed
  // after it would fail to close as well.
  const Caso casos[] = {
      {"an unknown process", "1;25;7;3;False;1:OP999:5", false, "Falha ao finalizar: Erro ao localizar o PP : PP OP999 não encontrado!"},
      {"a close that fails", "1;25;7;3;False;1:OP100:5", true, "Falha ao finalizar: FecharTodos Error Trace: "},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    Abrir("OP100", 7);
    if (c.falharFechamento) FalharFechamentos();
    Executar("operacao.terminate", c.relato);
    auto got = Publicadas();
    const ProtMsg r = Processada(got[kTerminal]);
    // On failure Parametro1 carries "apontamento", where the successful terminate above returns
    // the service type, "3".
    EXPECT_EQ(r.Parametro1, "apontamento");
    EXPECT_EQ(r.Parametro2, "7");
    EXPECT_EQ(r.Parametro3, "operacao.terminate");
    // Just the start is compared, because the database's own error text follows the prefix in the
    // second case.
    EXPECT_TRUE(r.Mensagem.starts_with(c.texto)) << r.Mensagem;
    EXPECT_TRUE(DaAcao(got[kTerminal], "concluir.result").empty());
    EXPECT_TRUE(got[Processamento()].empty());
    EXPECT_EQ(Acoes(got[Sap()]), std::vector<std::string>{""});
    EXPECT_EQ(Count("select count(*) from TLISTA_TAREFA_FINALIZADOS"), 0);
    EXPECT_EQ(Count("select count(*) from TPRO_PRO where FINALIZADO = 1"), 0);
  }
  // The failed close left its report running.
  EXPECT_EQ(Abertos(), std::vector<std::string>{"OP100/7/3"});
}

TEST_F(ParadasHandler, TwoTerminalsTerminatingOneProcessAtOnceListItOnce) {
  Abrir("OP100", 7);
  // One process runs on two machines, so both requests have a report of their own to close and
  // meet at finishing OP100. Each terminal is told of its conclusion, hence two concluir.result
  // against one row in the list.
  Abrir("OP100", 9);
  std::thread a([this] { Executar("operacao.terminate", "1;25;7;3;False;1:OP100:5"); });
  std::thread b([this] { Executar("operacao.terminate", "1;25;9;3;False;1:OP100:5"); });
  a.join();
  b.join();
  EXPECT_EQ(Count("select count(*) from TLISTA_TAREFA_FINALIZADOS"), 1);
  const std::vector<ProtMsg> concluir = DaAcao(Publicadas()[kTerminal], "concluir.result");
  EXPECT_EQ(concluir.size(), 2u);
}

TEST_F(ParadasHandler, SetupBeginOpensSetupReportsOrSaysThereIsNoSetupType) {
  // Running reports are not closed first.
  Abrir("OP101", 7);
  Executar("setup.begin", "1;25;7;3;False;1:OP100:5");
  auto got = Publicadas();
  // OP100 is opened with type 90 from the configuration and not with the 3 of the report. OP101
  // stays open on the same machine, although 7 otherwise closes its whole group.
  EXPECT_EQ(Abertos(), (std::vector<std::string>{"OP100/7/90", "OP101/7/3"}));
  ProtMsg ok = Processada(got[kTerminal]);
  EXPECT_EQ(ok.Parametro1, "");
  EXPECT_EQ(ok.Parametro2, "7");
  EXPECT_EQ(ok.Parametro3, "");
  EXPECT_EQ(ok.Mensagem, "OK");
  EXPECT_EQ(conn_.QueryValue("select VERSAO_APONT_ABERTURA from TAPONTA_ABERTO where COD_BARR = 'OP100'").AsString(),
            "2.5.0");

  conn_.Execute("delete from TAPONTA_ABERTO");
  // With no setup type the handler opens nothing and answers "False" once per process, in the
  // order of the report, yet still confirms the operation with "OK".
  conn_.Execute("update TCFG_SER set COD_MOT_PAR_SETUP = null");
  Executar("setup.begin", "1;25;7;3;False;1:OP100:5#1:OP101:3");
  got = Publicadas();
  EXPECT_TRUE(Abertos().empty());
  const std::vector<ProtMsg> setup = DaAcao(got[kTerminal], "setup.result");
  ASSERT_EQ(setup.size(), 2u);
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(setup[i].Parametro1, i == 0 ? "OP100" : "OP101");
    EXPECT_EQ(setup[i].Parametro2, "7");
    EXPECT_EQ(setup[i].Parametro3, "25");
    EXPECT_EQ(setup[i].Mensagem, "False");
  }
  EXPECT_EQ(Processada(got[kTerminal]).Mensagem, "OK");
}

TEST_F(ParadasHandler, StopBeginCases) {
  struct Caso {
    const char* nome;
    std::string relato;
    int tipoAberto;  // 0: the machine is idle
    std::string texto;
    std::vector<std::string> abertos;
    std::vector<std::string> sap;  // actions the integration service gets
    std::string conteudo;          // of the closing report's message
    int64_t fatos;                 // relevant events sent to the processing server
  };
  // The requests name stop type 50, but the closing message for the integration service must carry
  // 3, the process's COD_TP_SERVICO, even when the open report was the setup type 90. The open
  // type decides the action instead: "setup.end" for 90, "operacao.end" for 3. Machine -1 is
  // refused before anything is closed, so its running report survives.
  const Caso casos[] = {
      {"machine -1", "1;25;-1;50;False;1:OP100:5", 3, "Máquina inválida.", {"OP100/7/3"}, {""}, "", 0},
      {"an idle machine", "1;25;7;50;False;1:OP100:5", 0, "OK", {"OP100/7/50"}, {""}, "", 1},
      {"a running report", "1;25;7;50;False;1:OP100:5", 3, "OK", {"OP100/7/50"}, {"operacao.end", ""},
       "1;25;7;3;False;1:OP100:5", 1},
      {"a machine in setup", "1;25;7;50;False;1:OP100:5", 90, "OK", {"OP100/7/50"}, {"setup.end", ""},
       "1;25;7;3;False;1:OP100:5", 1},
      {"a team report", "1;25;7;50;True;1:OP100:5", 3, "OK", {"OP100/7/50"}, {"operacao.end", ""},
       "1;25;7;3;True;1:OP100:5", 1},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    conn_.Execute("delete from TAPONTA_ABERTO");
    if (c.tipoAberto != 0) Abrir("OP100", 7, c.tipoAberto);
    Executar("mparada.begin", c.relato);
    // The event runs on the server's pool and sends on the same client.
    ASSERT_TRUE(test::Eventually(
        [] { return HandlerPool::Instance().Running() + HandlerPool::Instance().Waiting() == 0; }));
    auto got = Publicadas();
    const ProtMsg r = Processada(got[kTerminal]);
    EXPECT_EQ(r.Parametro1, "");
    EXPECT_EQ(r.Parametro3, "");
    EXPECT_EQ(r.Mensagem, c.texto);
    EXPECT_EQ(Abertos(), c.abertos);
    EXPECT_EQ(Acoes(got[Sap()]), c.sap);
    if (c.sap.size() > 1) {
      // "100;10" is the order and the SEQ of OP100. The closing report is element 0 because it
      // leaves before the message with the empty action.
      EXPECT_EQ(got[Sap()][0].Parametro3, "100;10");
      EXPECT_EQ(got[Sap()][0].Mensagem, c.conteudo);
    }
    const std::vector<ProtMsg> fatos = DaAcao(got[Processamento()], "mparada.begin");
    ASSERT_EQ(static_cast<int64_t>(fatos.size()), c.fatos);
    if (!fatos.empty()) {
      EXPECT_EQ(fatos[0].Tipo, "fatos.relevantes");
      EXPECT_NE(fatos[0].Mensagem.find("Falta de material"), std::string::npos) << fatos[0].Mensagem;
    }
    // A row is expected when something was open and the stop was accepted: machine -1 has an open
    // report but sends no event, so 0, and the idle machine had nothing to close, so 0 as well.
    EXPECT_EQ(Count("select count(*) from TCTRL_PH"), c.tipoAberto != 0 && c.fatos > 0 ? 1 : 0);
    conn_.Execute("delete from TCTRL_PH");
  }
}

TEST_F(ParadasHandler, AStopWhoseCloseFailsOpensNothingAndStartsNoEvent) {
  Abrir("OP100", 7);
  FalharFechamentos();
  Executar("mparada.begin", "1;25;7;50;False;1:OP100:5");
  auto got = Publicadas();
  const ProtMsg r = Processada(got[kTerminal]);
  EXPECT_NE(r.Mensagem.find("FecharTodos Error Trace"), std::string::npos) << r.Mensagem;
  // The close comes before the opening, so its failure leaves the old report running and no stop
  // beside it.
  EXPECT_EQ(Abertos(), std::vector<std::string>{"OP100/7/3"});
  EXPECT_EQ(Acoes(got[Sap()]), std::vector<std::string>{""});
  EXPECT_TRUE(got[Processamento()].empty());
}

TEST_F(ParadasHandler, StopReasonsListTheActiveOnesButSetup) {
  // Flattens the answer to "code=text|" pairs, so one comparison covers content, order and number
  // of reasons. "False" is passed through as it stands, because it is no table.
  const auto lista = [&] {
    Executar("mparada.lista", "1;25;7;3;False;1:OP100:5");
    auto got = Publicadas();
    EXPECT_EQ(Processada(got[kTerminal]).Mensagem, "OK");
    const std::vector<ProtMsg> r = DaAcao(got[kTerminal], "mparada.lista.result");
    EXPECT_EQ(r.size(), 1u);
    // Written as std::string and not as "" because the lambda's return type is deduced and has to
    // be the same in each return.
    if (r.empty()) return std::string();
    EXPECT_EQ(r[0].Parametro2, "7");
    EXPECT_EQ(r[0].Parametro3, "25");
    if (r[0].Mensagem == "False") return r[0].Mensagem;
    const MemTable t = test::Tabela(r[0].Mensagem);
    std::string out;
    for (size_t i = 0; i < t.RowCount(); ++i) out += t.Get(i, "CODIGO").AsString() + "=" + t.Get(i, "TIPO").AsString() + "|";
    return out;
  };
  // 51 drops out as inactive, 52 as outsourced and 90 as the setup type; 50 stays in spite of its
  // nulls.
  EXPECT_EQ(lista(), "40=Ajuste - (40)|50=Falta de material - (50)|");
  // Without a configuration row no reason is the setup one.
  conn_.Execute("delete from TCFG_SER");
  EXPECT_EQ(lista(), "40=Ajuste - (40)|50=Falta de material - (50)|90=Setup - (90)|");
  conn_.Execute("update TTP_MAQU set INATIVO = 1");
  // An empty list is answered with the word "False" and not with a table without rows.
  EXPECT_EQ(lista(), "False");
}

TEST_F(ParadasHandler, IntegrationErrorsReachOnlyTerminalsAndOnlyFromOutside) {
  struct Caso {
    const char* nome;
    std::string origem, destino;
    bool repassa;
  };
  // Each refused row changes one thing against the first: the second its destination, the third
  // its origin. Both conditions must hold for an error to be passed on.
  const Caso casos[] = {
      {"from the integration service to a terminal", Sap(), kTerminal, true},
      {"to another instance", Sap(), Processamento(), false},
      {"from a terminal", "VYNCONNECT_OUTRO", kTerminal, false},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    ProtMsg m = Pedido(c.origem, "apontamento", "erro.integracao.sap");
    m.Parametro1 = "E42";
    m.Parametro2 = "7";
    m.Parametro3 = "100;10";
    // The destination travels in Parametro4, and the forwarded message goes to that instance.
    m.Parametro4 = c.destino;
    m.Mensagem = "Ordem bloqueada no SAP";
    ThreadMensagemApontamento(Contexto(m)).Execute();
    auto got = Publicadas();
    const std::vector<ProtMsg> r = DaAcao(got[c.destino], "erro.integracao.sap");
    ASSERT_EQ(r.size(), c.repassa ? 1u : 0u);
    if (c.repassa) {
      EXPECT_EQ(r[0].Tipo, "apontamento");
      // The forwarded message bears this client's own instance name, not that of the integration
      // service it came from.
      EXPECT_EQ(r[0].IDOrigem, client_->NomeInstancia());
      EXPECT_EQ(r[0].Parametro1, "E42");
      EXPECT_EQ(r[0].Parametro2, "7");
      EXPECT_EQ(r[0].Parametro3, "100;10");
      EXPECT_EQ(r[0].Mensagem, "Ordem bloqueada no SAP");
    }
    EXPECT_EQ(Acoes(got[Sap()]), std::vector<std::string>{""});
  }
}

// Several send workers, every other task held back a little: sends handed
// over one by one would overtake each other.
class ParadasEmOrdem : public ParadasHandler {
 protected:
  ParadasEmOrdem() : ParadasHandler("paradas_ordem", 4) {
    // Tasks 0, 2, 4 and so on wait 3 ms and the odd ones run at once. If each message were a task
    // of its own, the second could leave on another worker before the first.
    envios_.SetTaskDelay([this] { return std::chrono::microseconds(tarefas_++ % 2 == 0 ? 3000 : 0); });
  }
  // Atomic because the delay callback may run on several send workers at the same time.
  std::atomic<unsigned> tarefas_{0};
};

TEST_F(ParadasEmOrdem, EachRequestsMessagesLeaveInTheOrderTheHandlerIssuedThem) {
  // Makes setup.begin answer with one setup.result per process, which gives a request with several
  // replies whose order can be checked.
  conn_.Execute("update TCFG_SER set COD_MOT_PAR_SETUP = null");
  struct Caso {
    const char* acao;
    const char* relato;
    std::vector<std::string> respostas;  // to the terminal, pushes aside, in order
  };
  // The cases build on each other within a round: operacao.begin leaves a report open,
  // mparada.begin replaces it with stop type 40, and operacao.terminate ends that one.
  const Caso casos[] = {
      {"mparada.lista", "1;25;7;3;False;1:OP100:5", {"mparada.lista.result", "operacao.processada"}},
      {"setup.begin", "1;25;7;3;False;1:OP100:5#1:OP101:3", {"setup.result", "setup.result", "operacao.processada"}},
      {"operacao.begin", "1;25;7;3;False;1:OP100:5", {"operacao.processada"}},
      {"mparada.begin", "1;25;7;40;False;1:OP100:5", {"operacao.processada"}},
      {"operacao.terminate", "1;25;7;3;False;1:OP100:5;4;1;2", {"concluir.result", "operacao.processada"}},
  };
  // Wrong order shows up by chance of timing, so the table is repeated; the task counter runs on
  // from round to round.
  for (int rodada = 0; rodada < 6; ++rodada) {
    for (const Caso& c : casos) {
      SCOPED_TRACE(std::to_string(rodada) + " " + c.acao);
      // operacao.terminate leaves OP100 finished, so without this the following round would start
      // from a different state.
      conn_.Execute("update TPRO_PRO set FINALIZADO = 0");
      Executar(c.acao, c.relato);
      const std::vector<ProtMsg> terminal = Publicadas()[kTerminal];
      std::vector<std::string> respostas;
      for (const ProtMsg& m : terminal)
        if (m.Tipo == "apontamento") respostas.push_back(m.Acao);
      EXPECT_EQ(respostas, c.respostas);
      // The confirmation comes last, after the pushes it follows.
      ASSERT_FALSE(terminal.empty());
      EXPECT_EQ(terminal.back().Acao, "operacao.processada");
      if (std::string(c.acao) == "setup.begin") {
        const std::vector<ProtMsg> setup = DaAcao(terminal, "setup.result");
        ASSERT_EQ(setup.size(), 2u);
        EXPECT_EQ(setup[0].Parametro1 + "," + setup[1].Parametro1, "OP100,OP101");
      }
    }
    conn_.Execute("delete from TAPONTA_ABERTO");
  }
}

}  // namespace
}  // namespace vyn
