// The service-request, batch-report, preset-station, mobile-terminal and
// alert-app messages end to end: the server started as the README starts
// it, a private broker, PostgreSQL with a small plant and the router
// stand-in; every action is sent by a client of the suite and its answer
// checked field by field.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/codepage.h"
#include "core/datetime.h"
#include "core/regional.h"
#include "handlers/terminal/senha_hash.h"
#include "messaging/client_protocol.h"
#include "messaging/dataset_transport.h"
#include "server/server_process_fixture.h"
#include "support/client_helpers.h"
#include "support/database_helpers.h"
#include "support/fixtures.h"

namespace vyn {
namespace {

using test::Eventually;
using test::Peer;

// The instance name of the terminal that sends the requests of the first three tests.
constexpr const char* kTerminal = "VYNCONNECT_SERV1";
// Names company 1, order 100 and sub-order 2, the same keys the first test uses in its inserts.
// Several answers repeat it as their body.
constexpr const char* kChave = "|1|100|2|";
// The report for a batch action. Its last field holds one entry for each process, split by '#':
// 201 and 202, the two members of group 1.
constexpr const char* kRelato = "1;25;8;4;False;1:201:20#1:202:20";

using test::Tabela;

// A column as texts in row order, so that one comparison covers the number of rows, their values
// and their order.
std::vector<std::string> Coluna(const MemTable& t, const char* coluna) {
  std::vector<std::string> out;
  for (size_t r = 0; r < t.RowCount(); ++r) out.push_back(t.Get(r, coluna).AsString());
  return out;
}

// Runs the real server on a plant loaded from a fixture file, to which the tests add rows of their
// own. Ask sends a request and waits for a named answer; further answers to the same request are
// fetched with Until. The processing peer sees what the server passes on, and app_ exists only in
// the alert test.
class TerminalServicesThroughTheServer : public test::ServerProcessTest {
 protected:
  // The fixture rows are in place before the server starts, but the tests insert more while it
  // runs, so these must be written before the request that reads them.
  void SetUp() override {
    const std::string plantDb = test::FreshDatabase(test::SharedCluster(), "servs");
    plant_ = data::Connection::Direct(test::PgParams(test::SharedCluster(), plantDb));
    test::LoadFixture(plant_, "servicos_terminais_casos.sql");
    const std::string pid = std::to_string(getpid());
    // One handler makes a request wait for the one before it, which the check at the end of the
    // alert test depends on.
    Prepare("vyn_servs_srv_" + pid, "SERVS" + pid, plantDb, "\n[Servidor]\nMaxHandlers=1\n");
    // Prepare's fatal failures do not leave SetUp by themselves.
    if (HasFatalFailure()) return;
    Launch();
    ASSERT_TRUE(WaitServing(alias_ + "_serverjuv")) << Output();
    terminal_ = Conectar(kTerminal, "TERMINAL");
    processamento_ = Conectar(alias_ + "_ProcessamentoServer", "SERVICO");
  }
  // Peers that were never connected are null, as app_ is in most tests, and resetting them does
  // nothing.
  void TearDown() override {
    if (HasFailure()) std::cerr << "server output:\n" << Output();
    terminal_.reset();
    processamento_.reset();
    app_.reset();
    Finish();
  }
  // Makes a peer and returns it once the router knows it. The checks are EXPECT because the fatal
  // ASSERT forms cannot be used in a function that returns a value.
  std::unique_ptr<Peer> Conectar(const std::string& nome, const std::string& grupo) {
    auto p = std::make_unique<Peer>(loop_, broker_.Port(), nome, grupo);
    EXPECT_TRUE(test::ConnectAndRegister(p->Client(), broker_.Port()));
    EXPECT_TRUE(router_.WaitForClient(nome));
    return p;
  }
  // The body comes before the parameters here, so a request with parameters alone must pass an
  // empty body first.
  void Send(Peer& from, const std::string& tipo, const std::string& acao, const std::string& mensagem = "",
            const std::string& p1 = "", const std::string& p2 = "", const std::string& p3 = "") {
    ProtMsg m = ProtMsg::Create();
    m.IDOrigem = from.Client().NomeInstancia();
    m.IDDestino = alias_ + "_serverjuv";
    m.Tipo = tipo;
    m.Acao = acao;
    m.Mensagem = mensagem;
    m.Parametro1 = p1;
    m.Parametro2 = p2;
    m.Parametro3 = p3;
    from.Client().SendMessage(m);
  }
  // Sends a request and waits for its answer, which comes from the server.
  ProtMsg Ask(Peer& from, const std::string& tipo, const std::string& acao, const std::string& resposta,
              const std::string& mensagem = "", const std::string& p1 = "", const std::string& p2 = "",
              const std::string& p3 = "") {
    // Adds the request to any failure message, as many calls share these lines.
    SCOPED_TRACE(tipo + " " + acao);
    Send(from, tipo, acao, mensagem, p1, p2, p3);
    // The answer's name is given in full because it does not always follow from the action:
    // "material.request" is answered by "material.result" and "iniciar" by both "log.result" and
    // "iniciar.result".
    const ProtMsg r = from.Until(tipo, resposta);
    EXPECT_EQ(r.IDOrigem, alias_ + "_serverjuv");
    return r;
  }
  int64_t Count(const std::string& sql) { return plant_.QueryValue(sql).AsInteger(); }

  data::Connection plant_;
  std::unique_ptr<Peer> terminal_, processamento_, app_;
};

// The body that asks for a new process on order 100, sub-order 2: service type 3, 30 minutes of
// setup, 15 minutes 30 seconds for each piece, 6 pieces. It has no code and no sequence, which the
// server assigns.
std::string NovoProcesso() {
  MemTable t;
  for (const char* c : {"COD_EMPRESA", "COD_OS", "COD_OS_AUX", "COD_TP_SERVICO"})
    t.AddColumn(Column{c, FieldType::dtInt32});
  t.AddColumn(Column{"TIPOSERVICO", FieldType::dtWideString, 60});
  // Times of day serve as durations here, so the setup and unit times are built with EncodeTime.
  t.AddColumn(Column{"TEMPO_SETUP", FieldType::dtTime});
  t.AddColumn(Column{"TEMPO_UNITARIO", FieldType::dtTime});
  t.AddColumn(Column{"QTDE", FieldType::dtInt32});
  t.AppendRow({1, 100, 2, 3, "Usinagem", Value::FromDateTime(EncodeTime(0, 30, 0)),
               Value::FromDateTime(EncodeTime(0, 15, 30)), 6});
  return VYNFDTransport::ConvertToString(t);
}

// Rows are added for one sub-order, and each view of it is then asked for by kChave. The process
// list comes after the insertion because it must show the new process.
TEST_F(TerminalServicesThroughTheServer, ASubOrdersMaterialsServicesAndProcesses) {
  plant_.Execute("insert into TLIS_MAT (COD_EMPRESA, COD_OS, COD_OS_AUX, COD_PRODUTO, COD_INTERNO, PRODUTO, QTDE,"
                 " QTDE_UN, QTDE_ENTREGUE) values (1, 100, 2, 7, 'CH-3', 'Chapa 3 mm', 2, 1, 0)");
  // This and the next two inserts make one material request: number 12, its line S1 for product 7,
  // and the share of S1 that belongs to sub-order 2, tied by GUID_PAI.
  plant_.Execute("insert into TSOL_MAT values (1, 12)");
  plant_.Execute("insert into TSOL_MAX (GUID_LINHA, COD_EMPRESA, COD_SOLICITACAO, COD_PRODUTO, DT_SOLICITACAO,"
                 " SOLICITANTE) values ('S1', 1, 12, 7, '2024-03-01', 'Ana')");
  plant_.Execute("insert into TSOL_MAX_OS (COD_EMPRESA, CODIGO, COD_OS, COD_OS_AUX, GUID_PAI, QTDE) values"
                 " (1, 1, 100, 2, 'S1', 2)");
  plant_.Execute("insert into TSERV_TE (COD_EMPRESA, COD_OS, COD_OS_AUX, AUT_, FORNECEDOR, GRUPO_SERV_TER,"
                 " SUB_GRUPO_SERV_TER, QTDE, UNIDADE, ENVIADO, NF_ENVIO, DT_ENVIO) values"
                 " (1, 100, 2, 1, 'Galvano Sul', 'Tratamento', 'Zincagem', 12, 'PC', 1, 'NF-77', '2024-03-01')");

  // One request brings two answers, the materials and then their tracking. The table travels in
  // Parametro1 and the key comes back as the body.
  ProtMsg r = Ask(*terminal_, "apontamento.servico", "material.request", "material.result", kChave);
  EXPECT_EQ(r.Mensagem, kChave);
  // Quantities are written with four decimals and a comma: QTDE_UN 1 gives 1,0000 and QTDE 2 gives
  // 2,0000.
  EXPECT_EQ(Tabela(r.Parametro1).Get(0, "LINHA_02").AsString(),
            "Tipo : Material  Código: CH-3 Quant. Unit: 1,0000 Quant. Total: 2,0000 Quant. Entregue: 0,0000");
  r = terminal_->Until("apontamento.servico", "rastreio.result");
  EXPECT_EQ(r.Mensagem, kChave);
  // The stored date 2024-03-01 is shown with the day first.
  EXPECT_EQ(Tabela(r.Parametro1).Get(0, "LINHA_01").AsString(), "Solicitação : 12 Data: 01/03/2024");

  r = Ask(*terminal_, "apontamento.servico", "servicoterceiro.request", "servicoterceiro.result", kChave);
  // This answer carries two tables: Parametro1 describes the service with its quantity, and
  // Parametro2 the sending with supplier and invoice. Parametro3 stays empty.
  EXPECT_EQ(Tabela(r.Parametro1).Get(0, "LINHA_01").AsString(), "Tratamento Zincagem Quant.: 12,00 PC");
  EXPECT_EQ(Tabela(r.Parametro2).Get(0, "LINHA_01").AsString(), "Envio : Galvano Sul NF: NF-77");
  EXPECT_EQ(r.Parametro3, "");
  EXPECT_EQ(r.Mensagem, kChave);

  r = Ask(*terminal_, "apontamento.servico", "procprod.incluir", "procprod.incluir.result", NovoProcesso(), "p1",
          "p2", "p3");
  // The first two parameters return unchanged, while "p3" is replaced by the new sequence, 30, and
  // the body by the new process code, 5001.
  EXPECT_EQ(r.Parametro1 + "|" + r.Parametro2 + "|" + r.Parametro3 + "|" + r.Mensagem, "p1|p2|30|5001");
  // The processing server gets the same action with the original "p3", but with the new code in
  // place of the table.
  const ProtMsg plano = processamento_->Until("apontamento.servico", "procprod.incluir");
  EXPECT_EQ(plano.IDOrigem, alias_ + "_serverjuv");
  EXPECT_EQ(plano.Parametro1 + "|" + plano.Parametro2 + "|" + plano.Parametro3 + "|" + plano.Mensagem,
            "p1|p2|p3|5001");
  // The insertion must also create the indicator row of the process, not just the process itself.
  EXPECT_EQ(Count("select count(*) from TKPI_PRO_PRO where COD_PROCESSO = '5001'"), 1);

  r = Ask(*terminal_, "apontamento.servico", "procprod.request", "procprod.result", kChave);
  // The new process is listed after the two the sub-order already had.
  EXPECT_EQ(Coluna(Tabela(r.Parametro1), "CODIGO"), (std::vector<std::string>{"100", "101", "5001"}));
  // Only the start is compared: the setup and unit times exactly as NovoProcesso gave them.
  EXPECT_EQ(Tabela(r.Parametro1).Get(2, "LINHA_02").AsString().rfind("Setup: 00:30:00 - Unitário: 00:15:30", 0), 0u);
  // Uses the same answer name as "procprod.request" but a different text, with sequence, code and
  // service type in the first line.
  r = Ask(*terminal_, "apontamento.servico", "procprod.supervisor", "procprod.result", kChave);
  EXPECT_EQ(Tabela(r.Parametro1).Get(2, "LINHA_01").AsString(), "30 - 5001 - Usinagem");
  EXPECT_EQ(r.Mensagem, kChave);
  // Catches a server that answered everything and then went down.
  ASSERT_TRUE(ServerRunning()) << "the server ended";
}

// Follows group 1 through a start, a close, a second start and a finish. Each action needs the
// state the one before left, and the count of open records swings between 2 and 0.
TEST_F(TerminalServicesThroughTheServer, AGroupIsFoundStartedClosedAndFinished) {
  ProtMsg r = Ask(*terminal_, "apontamento.lote", "pesquisa.maquina", "pesquisa.maquina.result", "", "8", "codigo", "x");
  EXPECT_EQ(r.Parametro1 + "|" + r.Parametro2 + "|" + r.Parametro3, "8|codigo|x");
  EXPECT_EQ(Tabela(r.Mensagem).Get(0, "LINHA_01").AsString(), "8 - Prensa 8");

  r = Ask(*terminal_, "apontamento.lote", "pesquisa.grupo", "pesquisa.grupo.result", "", "8", "y");
  EXPECT_EQ(r.Parametro1 + "|" + r.Parametro2 + "|" + r.Parametro3, "8|y|");
  // Comparing the whole column also shows that machine 8 has just this one group.
  EXPECT_EQ(Coluna(Tabela(r.Mensagem), "LINHA_01"), std::vector<std::string>{"1 - Flanges lote A"});

  r = Ask(*terminal_, "apontamento.lote", "pesquisa.grupo.pp", "pesquisa.grupo.pp.result", "", "1");
  EXPECT_EQ(Coluna(Tabela(r.Mensagem), "COD_PP"), (std::vector<std::string>{"201", "202"}));

  r = Ask(*terminal_, "apontamento.lote", "iniciar", "log.result", kRelato, "1", "", "2.5.0");
  // Searched for inside the text, because the log has more before and after it; its lines end in a
  // carriage return alone.
  EXPECT_NE(r.Mensagem.find(" Termino de \"iniciar apontamentos\"\rFunc.: F025-José da Silva\rMaq. : 8-Prensa 8\r"),
            std::string::npos)
      << r.Mensagem;
  r = terminal_->Until("apontamento.lote", "iniciar.result");
  // The body is the number of records now open, one for each of the two processes.
  EXPECT_EQ(r.Parametro1 + "|" + r.Parametro3 + "|" + r.Mensagem, "1|2.5.0|2");
  EXPECT_EQ(Count("select count(*) from TAPONTA_ABERTO where COD_MAQUINA = 8"), 2);
  // The log is stored as the suite's Windows programs write it.
  const Value log = plant_.QueryValue("select LOG from TAPONT_GRP where CODIGO = 1");
  // Compared as raw bytes in code page 1252, where the "é" of "José" is one byte instead of the
  // two of UTF-8; a UTF-8 search text would not match. std::get throws if the column is not read
  // as bytes.
  EXPECT_NE(std::get<Value::Bytes>(log.Raw()).data.find(Utf8ToCp1252("Func.: F025-José da Silva\r")),
            std::string::npos);

  r = Ask(*terminal_, "apontamento.lote", "fechar", "log.result", kRelato, "1", "", "2.5.0");
  EXPECT_NE(r.Mensagem.find(" Termino de \"fechar apontamentos\""), std::string::npos);
  r = terminal_->Until("apontamento.lote", "fechar.result");
  // No record is left open, which the database confirms below.
  EXPECT_EQ(r.Mensagem, "0");
  EXPECT_EQ(Count("select count(*) from TAPONTA_ABERTO"), 0);
  // The two closed records are now found in TCTRL_PH, one for each process.
  EXPECT_EQ(Count("select count(*) from TCTRL_PH where COD_MAQUINA = 8"), 2);

  // Started again so that finishing has open records to work on.
  EXPECT_EQ(Ask(*terminal_, "apontamento.lote", "iniciar", "iniciar.result", kRelato, "1", "", "2.5.0").Mensagem, "2");
  // Takes the log of this second start; left waiting, it could be mistaken for the log of
  // "finalizar" asked for next.
  terminal_->Until("apontamento.lote", "log.result");
  r = Ask(*terminal_, "apontamento.lote", "finalizar", "log.result", kRelato, "1", "", "2.5.0");
  EXPECT_NE(r.Mensagem.find(" Inicio de \"finalizar apontamentos\""), std::string::npos);
  r = terminal_->Until("apontamento.lote", "finalizar.result");
  EXPECT_EQ(r.Mensagem, "0");
  // Finishing marks both processes as finished, which closing alone is not checked for.
  EXPECT_EQ(Count("select count(*) from TPRO_PRO where CODIGO in ('201', '202') and FINALIZADO = 1"), 2);
  ASSERT_TRUE(ServerRunning()) << "the server ended";
}

// Covers two groups of messages that share one plant: the preset station's tasks, and the searches
// of the mobile terminal.
TEST_F(TerminalServicesThroughTheServer, ThePresetStationAndTheMobileTerminal) {
  plant_.Execute("insert into TLISTA_TAREFA (COD_EMPRESA, CODIGO, COD_MAQUINA, COD_OPERACAO, SEQUENCIA,"
                 " SEQ_OPERACAO, NOME_MAQUINA, COD_OS, COD_OS_AUX, COD_OS_COMPLETO, SUBTITULO, QTDE_PECAS,"
                 " COD_TP_SERVICO, TIPO_SERVICO, DT_PREV_CON_OP_ABERTO) values (1, 1, 7, '100', 1, 10,"
                 " 'Torno CNC 7', 100, 2, '100-2', 'Eixo principal', 12, 3, 'Usinagem', '2024-03-05 14:30')");
  // A record of yesterday, so that machine 7 counts as recently used by employee 25 whenever the
  // test runs; "ultimas.maquinas" below must find it.
  plant_.Execute("insert into TCTRL_PH (COD_EMPRESA, CODIGO, COD_MAQUINA, COD_FUNCIONARIO, DATA) values"
                 " (1, 1, 7, 25, :D)",
                 {{"D", Value::FromDateTime(DateOf(Now()) - 1)}});

  ProtMsg r = Ask(*terminal_, "preset", "lista", "lista.result");
  EXPECT_EQ(Coluna(Tabela(r.Mensagem), "TIPO"), (std::vector<std::string>{"Dobra", "Prensagem", "Usinagem"}));
  // The parameters come back empty here, unlike in "concluir" below, which echoes all three.
  r = Ask(*terminal_, "preset", "tarefas", "tarefas.result", "", "3;7", "0");
  EXPECT_EQ(r.Parametro1 + r.Parametro2 + r.Parametro3, "");
  const MemTable tarefas = Tabela(r.Mensagem);
  ASSERT_EQ(tarefas.RowCount(), 1u);
  // The stored 2024-03-05 14:30 is shown with the day first and with seconds.
  EXPECT_EQ(tarefas.Get(0, "LINHA_03").AsString(), "Torno CNC 7-Prev. Liberação: 05/03/2024 14:30:00");
  r = Ask(*terminal_, "preset", "concluir", "concluir.result", "", "100", "b", "c");
  EXPECT_EQ(r.Parametro1 + "|" + r.Parametro2 + "|" + r.Parametro3 + "|" + r.Mensagem, "100|b|c|1");

  r = Ask(*terminal_, "connectcel", "pesquisa", "pesquisa.result", "", "7");
  // The server fills Parametro2 with the kind of thing the code was found to be: "MAQ" for machine
  // 7, and "PP" for process 201 below.
  EXPECT_EQ(r.Parametro1 + "|" + r.Parametro2 + "|" + r.Parametro3, "7|MAQ|");
  EXPECT_EQ(Coluna(Tabela(r.Mensagem), "NOME"), std::vector<std::string>{"Torno CNC 7"});
  r = Ask(*terminal_, "connectcel", "pesquisa", "pesquisa.result", "", "201");
  EXPECT_EQ(r.Parametro2, "PP");
  EXPECT_EQ(Coluna(Tabela(r.Mensagem), "TITULO_OS"), std::vector<std::string>{"Flange cega"});
  r = Ask(*terminal_, "connectcel", "ultimas.maquinas", "ultimas.maquinas.result", "", "25");
  EXPECT_EQ(r.Parametro1, "25");
  EXPECT_EQ(Coluna(Tabela(r.Mensagem), "CODIGO"), std::vector<std::string>{"7"});
  r = Ask(*terminal_, "connectcel", "pesquisa.maquinas", "pesquisa.maquinas.result", "", "prensa", "", "fmNome");
  EXPECT_EQ(r.Parametro3, "fmNome");
  // The lower-case search text finds "Prensa 8", so case does not matter. Machine 8 comes before
  // 11, which ordering the codes as text would reverse.
  EXPECT_EQ(Coluna(Tabela(r.Mensagem), "CODIGO"), (std::vector<std::string>{"8", "11"}));
  ASSERT_TRUE(ServerRunning()) << "the server ended";
}

// Tries a wrong password, a wrong version and a good login, then reads events. The two refusals
// come first so that the access date can be seen to be still empty after them.
TEST_F(TerminalServicesThroughTheServer, TheAlertAppLogsInAndBrowsesEvents) {
  // The user row holds the hash of the password and not its text, made with the same function the
  // handlers' header offers.
  plant_.Execute("insert into CSENHA (COD_EMPRESA, CODIGO, NOME, SENHA) values (1, 1, 'ana', :H)",
                 {{"H", *terminal::GerarHashSenha("segredo")}});
  plant_.Execute("insert into TFATOS_RELEVANTES (CODIGO, COD_EMPRESA, AREA, DATA_HORA, GRAVIDADE, DESCRICAO) values"
                 " ('F1', 1, 'Produção', '2024-03-01 08:00', 2, 'Máquina parada'),"
                 " ('F2', 1, 'Qualidade', '2024-03-01 09:00', 1, 'Inspeção pedida')");
  // The app's instance name is built from the company's alias and the user.
  app_ = Conectar("vynalert_" + alias_ + "_ana", "ALERT");

  ProtMsg r = Ask(*app_, "alerta", "autenticacao", "autenticacao.result", "125", alias_, "ana", "errada");
  // Here the refusal puts the alias in Parametro2; the refusal for a wrong version below puts the
  // user's name there.
  EXPECT_EQ(r.Parametro1 + "|" + r.Parametro2 + "|" + r.Mensagem, "False|" + alias_ + "|Usuário ou Senha inválidos.");
  // The password is right this time, so the version "118" in the body is what the login fails on.
  r = Ask(*app_, "alerta", "autenticacao", "autenticacao.result", "118", alias_, "ana", "segredo");
  EXPECT_EQ(r.Parametro1 + "|" + r.Parametro2 + "|" + r.Mensagem, "False|ana|Versão incorreta!");
  // A refused login must leave no access date.
  EXPECT_TRUE(plant_.QueryValue("select VYN_ALERT_DT_ATUALIZACAO from CSENHA").IsNull());
  r = Ask(*app_, "alerta", "autenticacao", "autenticacao.result", "125", alias_, "ana", "segredo");
  EXPECT_EQ(r.Parametro1 + "|" + r.Parametro2 + "|" + r.Parametro3 + "|" + r.Mensagem, "True|M44;M81;M82;||");
  // The request carried the password in Parametro3, so this makes sure that the answer does not
  // send it back in any field.
  EXPECT_EQ(r.ToText().find("segredo"), std::string::npos);
  // Polled, because the date may be written after the answer has gone out.
  EXPECT_TRUE(Eventually([&] { return !plant_.QueryValue("select VYN_ALERT_DT_ATUALIZACAO from CSENHA").IsNull(); }));

  r = Ask(*app_, "alerta", "ultimos", "ultimos.result");
  // Newest first: the event of 09:00 comes before that of 08:00.
  EXPECT_EQ(Coluna(Tabela(r.Mensagem), "MENSAGEM"), (std::vector<std::string>{"Inspeção pedida", "Máquina parada"}));
  // Asks for events of one area before 10:00, which leaves the one of 08:00.
  r = Ask(*app_, "alerta", "proximas", "proximas.result", "", "Produção", "", "01/03/2024 10:00:00");
  MemTable proximas;
  VYNFDTransport::OpenDataSetFromString(proximas, r.Mensagem);
  EXPECT_EQ(Coluna(proximas, "MENSAGEM"), std::vector<std::string>{"Máquina parada"});
  r = Ask(*app_, "alerta", "proximas", "proximas.result", "", "", "", "01/03/2024 07:00:00");
  // Both events are later than 07:00. With nothing to give, the body is an empty text and not a
  // table without rows.
  EXPECT_EQ(r.Mensagem, "");

  // A receipt has no answer; the next request is served after it.
  Send(*app_, "alerta", "alertas.entrega", "", "F1");
  Ask(*app_, "alerta", "ultimos", "ultimos.result", "", "Qualidade");
  // The later request has been answered by now, so an answer to the receipt would already have
  // been sent.
  EXPECT_FALSE(app_->Has("alertas.entrega.result"));
  ASSERT_TRUE(ServerRunning()) << "the server ended";
}

}  // namespace
}  // namespace vyn
