// The relevant-event handler against a plant database, with what it sends
// seen on a real broker: the record to the processing server, the dataset
// to the watching supervisor and the alerts to the alert apps.
#include "handlers/terminal/thread_mensagem_fatos_relevantes.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "core/event_loop.h"
#include "runtime/fato_relevante.h"
#include "core/thread_pool.h"
#include "framework/data/connection/connection_pool.h"
#include "handlers/shared/thread_mensagem_compartilhado.h"
#include "messaging/client_protocol.h"
#include "messaging/dataset_transport.h"
#include "runtime/alert_message_control.h"
#include "runtime/controle.h"
#include "runtime/handler_pool.h"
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

// Each test runs one or more requests through the handler against a seeded plant and then reads
// what reached the broker. Pedido builds a request from the terminal, Executar runs it on the
// test's own thread, Publicadas takes what was published so far, and Para picks out one
// destination. Supervisor watches, pending alerts and the handler clock are static state, so SetUp
// prepares them and TearDown undoes them. A test that expects a supervisor message must call
// Supervisionar before Executar.
constexpr const char* kTerminal = "VYNCONNECT_TERM1";
constexpr const char* kSupervisor = "VYN_SUP1";

using test::Tabela;

class FatosRelevantesHandler : public test::HandlerPlant {
 protected:
  FatosRelevantesHandler() : HandlerPlant("fatos") {}
  // The plant comes first because Dados writes through its connection. The error folder and the
  // handler clock are set to the same moment, and its day is the one ErrorLog spells in the file
  // name; change all of them together.
  void SetUp() override {
    CriarPlanta();
    Dados();
    Definir(alias_);
    PastaDeErros(EncodeDateTime(2024, 2, 13, 10, 0, 0, 0));
    ThreadMensagemCompartilhado::SetClock([] { return EncodeDateTime(2024, 2, 13, 10, 0, 0, 0); });
    AlertMessageControl::Limpar();
    Conectar({kTerminal, kSupervisor, Processamento(), App("ana"), App("bia")});
    // Registration follows Limpar, the order the loop over the call types repeats for each of its
    // cases.
    AlertMessageControl::RegistrarCliente(alias_, client_);
  }
  // The supervisor entry, the pending alerts and the clock are static and would leak into the next
  // test. The entry is deleted even when the test registered none, and the clock is released after
  // Encerrar has ended the plant.
  void TearDown() override {
    ControleMonitoramentoMaquina::DeleteByUserName(kSupervisor);
    AlertMessageControl::Limpar();
    Encerrar();
    ThreadMensagemCompartilhado::SetClock(nullptr);
  }

  void Dados() {
    // Room for the nickname that reaches the text's cut.
    Run("alter table TFUNCION alter column APELIDO type varchar(150)");
    // Employee 801 has a three-byte photo and 802 has none, which decides whether IMAGEM is null
    // in the supervisor's dataset. The 140-letter nickname of 802 is long enough to make the
    // maintenance text overflow.
    Run("insert into TFUNCION (COD_EMPRESA, CODIGO, INDENTIFICACAO, APELIDO, NOME, FOTO) values"
        " (1, 801, 'B801', 'JOAO', 'Joao da Silva', '\\x0102ff'), (1, 802, 'B802', '" +
        std::string(140, 'N') + "', 'Longo', null)");
    Run("insert into TMAQUINA (COD_EMPRESA, CODIGO, NOME) values (1, 803, 'PRENSA 01'), (1, 807, 'TORNO 07')");
    Run("insert into TTP_MAQU (COD_EMPRESA, CODIGO, TIPO) values (1, 9, 'FALTA DE MATERIAL')");
    Run("insert into TPRO_PRO (COD_EMPRESA, CODIGO, COD_OS_COMPLETO) values (1, 'PP1', '100-1'), (1, 'PP2', '100-2')");
    Run("insert into CSENHA (COD_EMPRESA, CODIGO, NOME, VYN_ALERT_DT_ATUALIZACAO) values"
        " (1, 1, 'ana', '2024-02-10 08:00'), (1, 2, 'bia', '2024-02-10 08:00')");
    // The two users split the alerts: ana holds action 60 in M44, which the supervisor call and
    // the machine stop reach, while bia holds action 70 in M81, which the stored event with
    // CONTROLE1 70 reaches.
    Run("insert into CNIVEIS_MODULOS (COD_EMPRESA, COD_USUARIO, COD_MODULO, ACAO) values"
        " (1, 1, 'M44', 60), (1, 2, 'M81', 70)");
  }
  void Run(const std::string& sql) { conn_.Execute(sql); }
  std::string Processamento() const { return alias_ + "_ProcessamentoServer"; }
  // This is the full client name on the broker, and the pending alert list stores the same string
  // as its Usuario.
  std::string App(const std::string& user) const { return "vynalert_" + alias_ + "_" + user; }

  // Puts the supervisor into the in-memory watch list for one machine, under the name of the
  // plant's own client. Without this entry a test has nobody to receive the dataset.
  void Supervisionar(const std::string& maquina) {
    RMonitoramentoMaquina e;
    e.UserName = kSupervisor;
    e.Codigo = 1;
    e.Holding = client_->Nome();
    e.Maquina = maquina;
    e.Supervisor = true;
    e.Vision = true;  // kept in memory only
    ControleMonitoramentoMaquina::Update(e);
  }

  // Hides the base class's Pedido and fixes the sender and the type, so tests vary just the
  // action, two parameters and the body.
  ProtMsg Pedido(const std::string& acao, const std::string& p1 = "", const std::string& p2 = "",
                 const std::string& mensagem = "") {
    ProtMsg m = HandlerPlant::Pedido(kTerminal, "fatos.relevantes", acao);
    m.Parametro1 = p1;
    m.Parametro2 = p2;
    m.Mensagem = mensagem;
    return m;
  }
  // Execute is called directly instead of through the handler pool, so errors and messages of the
  // run can be checked as soon as this returns.
  void Executar(const ProtMsg& m) { ThreadMensagemFatosRelevantes(Contexto(m)).Execute(); }

  // Everything the client published but its own route notices.
  std::vector<Enviada> Publicadas() {
    std::vector<Enviada> out = Enviadas(kTerminal);
    out.erase(std::remove_if(out.begin(), out.end(), [](const Enviada& e) { return e.destino == "ROUTER"; }),
              out.end());
    // Clearing the spy makes each call return what arrived since the previous one. A test that
    // looks at several destinations must therefore keep one result and filter it, since a second
    // call would find the list empty.
    spy_.Clear();
    return out;
  }
  // The name joins the handler's class name, the plant alias and the day of the fixed clock.
  std::string ErrorLog() const { return Arquivo("TThreadMensagemFatosRelevantes" + alias_ + "_20240213.txt"); }
};

// One call per row of the table: the processing server gets the event, the supervisor gets a
// one-row dataset with the same text, and the alert app gets a message if the row says so.
TEST_F(FatosRelevantesHandler, CallsForwardTheEventAndTellTheSupervisor) {
  const std::string longo(140, 'N');
  struct Caso {
    const char* acao;
    const char* funcionario;
    std::string texto;
    bool alertaAna;  // code 60 in module M44
  };
  // In the last row the maintenance text keeps 145 characters after the machine name and its dash:
  // the 140 letters of the nickname and the five of " - CH". The inspection text for the same
  // employee keeps its whole suffix.
  const Caso casos[] = {
      {"chamar.supervisor", "801", "PRENSA 01 - JOAO - CHAMANDO SUPERVISOR!", true},
      {"chamar.manutencao", "801", "PRENSA 01 - JOAO - CHAMANDO MANUTENÇÃO!", false},
      {"chamar.inspecao", "801", "PRENSA 01 - JOAO - CHAMANDO INSPEÇÃO!", false},
      {"chamar.preset", "801", "PRENSA 01 - JOAO - CHAMANDO PRÉ-SET!", false},
      {"chamar.engenharia", "801", "PRENSA 01 - JOAO - CHAMANDO ENGENHARIA!", false},
      // The maintenance cut takes nickname and suffix together.
      {"chamar.inspecao", "802", "PRENSA 01 - " + longo + " - CHAMANDO INSPEÇÃO!", false},
      {"chamar.manutencao", "802", "PRENSA 01 - " + longo + " - CH", false},
  };
  Supervisionar("803");
  for (const Caso& c : casos) {
    SCOPED_TRACE(std::string(c.acao) + " " + c.funcionario);
    // Alerts left pending by an earlier case could hold back a later one, so every case starts
    // from an empty list and registers the client again.
    AlertMessageControl::Limpar();
    AlertMessageControl::RegistrarCliente(alias_, client_);
    const ProtMsg pedido = Pedido(c.acao, "803", c.funcionario);
    Executar(pedido);
    const auto todas = Publicadas();
    // The calls send no answer back to the terminal that asked.
    EXPECT_TRUE(Para(todas, kTerminal).empty());

    const auto proc = Para(todas, Processamento());
    ASSERT_EQ(proc.size(), 1u);
    EXPECT_EQ(proc[0].Acao, c.acao);
    EXPECT_EQ(proc[0].Parametro1, "803");
    EXPECT_EQ(proc[0].Parametro2, c.funcionario);
    TFatoRelevante fato;
    fato.ImportaDeTexto(proc[0].Mensagem);
    EXPECT_EQ(fato.DESCRICAO, c.texto);
    // The event takes the request's ID as its code, and the supervisor's row and the pending alert
    // carry the same value.
    EXPECT_EQ(fato.CODIGO, pedido.ID);
    EXPECT_EQ(fato.COD_MAQUINA, 803);
    EXPECT_EQ(fato.CONTROLE2, "FUNCIONARIO");
    EXPECT_EQ(fato.CONTROLE3, c.funcionario);
    EXPECT_EQ(fato.AREA, "M44");
    EXPECT_EQ(fato.GRAVIDADE, 5);

    const auto sup = Para(todas, kSupervisor);
    ASSERT_EQ(sup.size(), 1u);
    EXPECT_EQ(sup[0].Parametro1, "M44");
    const MemTable t = Tabela(sup[0].Mensagem);
    ASSERT_EQ(t.RowCount(), 1u);
    EXPECT_EQ(t.Get(0, "MENSAGEM").AsString(), c.texto);
    EXPECT_EQ(t.Get(0, "CODIGO").AsString(), pedido.ID);
    // Comparing two booleans checks both directions: 802 must have no image, and 801 must have
    // one.
    EXPECT_EQ(t.Get(0, "IMAGEM").IsNull(), std::string(c.funcionario) == "802");

    const auto ana = Para(todas, App("ana"));
    // Just the supervisor call produces a code that ana's action 60 covers; the other calls share
    // the area M44 and still do not alert her.
    EXPECT_EQ(ana.size(), c.alertaAna ? 1u : 0u);
    EXPECT_TRUE(Para(todas, App("bia")).empty());
  }
}

TEST_F(FatosRelevantesHandler, SupervisorCallAlertReachesTheAlertApp) {
  const ProtMsg pedido = Pedido("chamar.supervisor", "803", "801");
  Executar(pedido);
  const auto ana = Para(Publicadas(), App("ana"));
  ASSERT_EQ(ana.size(), 1u);
  EXPECT_EQ(ana[0].Tipo, "alerta");
  EXPECT_EQ(ana[0].Acao, "alertas");
  EXPECT_EQ(Tabela(ana[0].Mensagem).Get(0, "MENSAGEM").AsString(), "PRENSA 01 - JOAO - CHAMANDO SUPERVISOR!");
  // The test sends no reply for the alert, so it must still be listed as pending, tied to the
  // event and to the app it went to.
  const auto pendentes = AlertMessageControl::Pendentes();
  ASSERT_EQ(pendentes.size(), 1u);
  EXPECT_EQ(pendentes[0].FatoID, pedido.ID);
  EXPECT_EQ(pendentes[0].Usuario, App("ana"));
}

// Machine 803 is watched here so that a message sent by mistake would have a receiver and show up.
// The two codes that are not numbers must also leave their conversion error in the log.
TEST_F(FatosRelevantesHandler, UnknownEmployeeOrBadCodeProducesNothing) {
  Supervisionar("803");
  Executar(Pedido("chamar.supervisor", "803", "999"));
  Executar(Pedido("chamar.supervisor", "803", "x"));
  Executar(Pedido("chamar.supervisor", "abc", "801"));
  // The body is a list split by semicolons: the second field is the employee, the third the
  // machine, the fourth the stop reason and the sixth the processes. Employee 999 does not exist,
  // so the stop yields no event.
  Executar(Pedido("mparada.begin", "", "", "0;999;803;9;False;1:PP1:1;"));
  Executar(Pedido("desconhecida", "803", "801"));
  EXPECT_TRUE(Publicadas().empty());
  EXPECT_EQ(AlertMessageControl::QuantidadePendentes(), 0u);
  EXPECT_NE(ErrorLog().find("'x' is not a valid integer value"), std::string::npos);
  EXPECT_NE(ErrorLog().find("'abc' is not a valid integer value"), std::string::npos);
}

TEST_F(FatosRelevantesHandler, MachineStopSendsOneEventPerProcessCumulatively) {
  Supervisionar("803");
  // Processes are separated by "#" and each code stands between colons, so this body names PP1 and
  // PP2 and must give two events.
  Executar(Pedido("mparada.begin", "", "", "0;801;803;9;False;1:PP1:1#1:PP2:1;"));
  const auto todas = Publicadas();
  const auto proc = Para(todas, Processamento());
  ASSERT_EQ(proc.size(), 2u);
  TFatoRelevante fato;
  fato.ImportaDeTexto(proc[1].Mensagem);
  // The order number 100-2 is looked up from PP2, and the closing text is the name of stop reason
  // 9.
  EXPECT_EQ(fato.DESCRICAO, "PRENSA 01 - JOAO - 100-2 : - PP: PP2 - FALTA DE MATERIAL");
  const auto sup = Para(todas, kSupervisor);
  ASSERT_EQ(sup.size(), 2u);
  EXPECT_EQ(Tabela(sup[0].Mensagem).RowCount(), 1u);
  // The datasets grow: the first holds the row of PP1, the second holds that row again at index 0
  // followed by the row of PP2.
  const MemTable segunda = Tabela(sup[1].Mensagem);
  ASSERT_EQ(segunda.RowCount(), 2u);
  EXPECT_EQ(segunda.Get(0, "MENSAGEM").AsString(), "PRENSA 01 - JOAO - 100-1 : - PP: PP1 - FALTA DE MATERIAL");
  // Both rows carry the request's ID, so the second alert to ana is pending already.
  EXPECT_EQ(Para(todas, App("ana")).size(), 1u);
}

TEST_F(FatosRelevantesHandler, StartedByAnotherHandlerWithACopyOfItsRequest) {
  ProtMsg pedido = Pedido("chamar.supervisor", "803", "801");
  // The request belongs to another message type. Iniciar works on a copy, and the published event
  // must carry the handler's own type instead of this one.
  pedido.Tipo = "apontamento";
  ASSERT_TRUE(ThreadMensagemFatosRelevantes::Iniciar(Contexto(pedido), pedido));
  const std::string topic = "/MSG/" + client_->SessionID() + "/" + Processamento();
  // Iniciar returns before the work is done, so the test waits for the topic to appear instead of
  // reading the spy at once.
  const auto m = spy_.WaitFor([&](const test::SpyMessage& s) { return s.topic == topic; });
  ASSERT_TRUE(m.has_value());
  EXPECT_EQ(ProtMsg::Parse(m->payload).Tipo, "fatos.relevantes");
  // Its alerts follow on the pool; the plant must outlive them.
  EXPECT_TRUE(test::Eventually([] { return HandlerPool::Instance().Running() + HandlerPool::Instance().Waiting() == 0; }));
  EXPECT_EQ(Para(Publicadas(), App("ana")).size(), 1u);
}

TEST_F(FatosRelevantesHandler, AlertaResendsAStoredEventToItsModulesUsers) {
  // The stored event has CONTROLE1 70, the action bia holds and ana does not.
  Run("insert into TFATOS_RELEVANTES (CODIGO, COD_EMPRESA, COD_MAQUINA, CONTROLE1, AREA, DATA_HORA, DESCRICAO,"
      " GRAVIDADE) values ('F1', 1, 807, 70, 'Compras', '2024-02-12 09:00', 'Falta de insumo', 3)");
  Executar(Pedido("alerta", "801", "", "F1"));
  // A code that is not stored is passed over, which is why bia's count below stays at one.
  Executar(Pedido("alerta", "801", "", "NAO-EXISTE"));
  const auto todas = Publicadas();
  // Sending an event again concerns the alert apps alone; the processing server must not receive
  // it a second time.
  EXPECT_TRUE(Para(todas, Processamento()).empty());
  EXPECT_TRUE(Para(todas, App("ana")).empty());
  const auto bia = Para(todas, App("bia"));
  ASSERT_EQ(bia.size(), 1u);
  EXPECT_EQ(Tabela(bia[0].Mensagem).Get(0, "MENSAGEM").AsString(), "Falta de insumo");
}

TEST_F(FatosRelevantesHandler, UltimasListsTheNewestEventsOfTheMachines) {
  for (int i = 0; i < 30; ++i) {
    // The remainder spreads the events over three machines, ten each, with event i at hour i. The
    // newest, i = 29, has remainder 2 and falls on 809, which is not asked for; i = 28 has
    // remainder 1 and falls on 807.
    const int maquina = i % 3 == 0 ? 803 : i % 3 == 1 ? 807 : 809;
    Run("insert into TFATOS_RELEVANTES (CODIGO, COD_EMPRESA, COD_MAQUINA, DATA_HORA, DESCRICAO, GRAVIDADE) values"
        " ('U" + std::to_string(i) + "', 1, " + std::to_string(maquina) + ", timestamp '2024-02-01 00:00' + interval '" +
        std::to_string(i) + " hour', 'e" + std::to_string(i) + "', 5)");
  }
  // This event is newer than the others and on machine 803, so it would come first if the company
  // were not part of the filter.
  Run("insert into TFATOS_RELEVANTES (CODIGO, COD_EMPRESA, COD_MAQUINA, DATA_HORA, DESCRICAO) values"
      " ('OUTRA', 2, 803, '2024-03-01 00:00', 'outra empresa')");
  // A list of blanks gets no answer at all, so the single answer below belongs to the second
  // request.
  Executar(Pedido("ultimas", "", "", "  "));
  Executar(Pedido("ultimas", "", "", "807, 803,803"));
  const auto resp = Para(Publicadas(), kTerminal);
  ASSERT_EQ(resp.size(), 1u);
  EXPECT_EQ(resp[0].Acao, "ultimas.result");
  const MemTable t = Tabela(resp[0].Mensagem);
  // Machines 803 and 807 have ten events each, and naming 803 twice must not repeat its rows.
  ASSERT_EQ(t.RowCount(), 20u);
  EXPECT_EQ(t.Get(0, "MENSAGEM").AsString(), "e28");  // the newest of 803 and 807
  for (size_t r = 0; r < t.RowCount(); ++r) {
    EXPECT_NE(t.Get(r, "COD_MAQUINA").AsInteger(), 809);
    if (r > 0) {
      EXPECT_GT(t.Get(r - 1, "DATA_HORA").AsDateTime(), t.Get(r, "DATA_HORA").AsDateTime());
    }
  }
}

TEST_F(FatosRelevantesHandler, UltimasRefusesTooManyOrBadCodes) {
  std::string muitos;
  // The loop includes the limit itself, giving one code too many: 0 to 2000 are the 2001 codes
  // named in the log. The comma at the end does not count as another code.
  for (size_t i = 0; i <= ThreadMensagemFatosRelevantes::kMaximoMaquinas; ++i) muitos += std::to_string(i) + ",";
  Executar(Pedido("ultimas", "", "", muitos));
  // One bad part refuses the whole list, although 803 before it is valid.
  Executar(Pedido("ultimas", "", "", "803,1 OR 1=1"));
  // Duplicates do not count towards the limit.
  std::string repetidos;
  for (size_t i = 0; i <= ThreadMensagemFatosRelevantes::kMaximoMaquinas; ++i) repetidos += "803,";
  Executar(Pedido("ultimas", "", "", repetidos));
  const auto resp = Para(Publicadas(), kTerminal);
  // Of the three requests just the one with repeated codes is answered.
  ASSERT_EQ(resp.size(), 1u);
  EXPECT_NE(ErrorLog().find("2001 machine codes"), std::string::npos);
  EXPECT_NE(ErrorLog().find("'1 OR 1=1' is not a valid integer value"), std::string::npos);
}

}  // namespace
}  // namespace vyn
