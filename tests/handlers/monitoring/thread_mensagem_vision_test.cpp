// The dashboard handler run against a plant database, with what it sends
// seen on a real broker: device registration and numbering (also twenty at
// once), log-in with the indicator work it starts, the plant layout and the
// reload request.
#include "handlers/monitoring/thread_mensagem_vision.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "runtime/chave_semana.h"
#include "handlers/monitoring/dashboard_plant.h"
#include "messaging/client_protocol.h"
#include "runtime/controle.h"
#include "support/database_helpers.h"
#include "support/fixtures.h"

namespace vyn {
namespace {

using test::Tabela;

// Calls the handler directly against a plant database and a real broker, then collects what was
// sent with Enviadas and splits it by recipient with Para. The spy keeps the messages of earlier
// requests, so a test with several steps clears it in between. Two more pieces of state are set up
// or checked beside the messages: the registry vision_, which ties a panel to a key, and the watch
// entries held by ControleMonitoramentoMaquina. Requests that fail, or that are answered without
// starting the indicators, are recognised by their lines in the error file.
class DashboardHandler : public test::DashboardPlant {
 protected:
  DashboardHandler() : DashboardPlant("vision") {}

  // Runs on the caller's own thread, so the handler's direct answers are out when it returns; work
  // it hands to the pool may still follow.
  void Executar(const ProtMsg& m) { ThreadMensagemVision(ContextoDe(m)).Execute(); }

  // The default of -1 keeps a null from reading as 0, which is a valid count.
  int64_t Inteiro(const std::string& sql) { return conn_.QueryValue(sql).AsInteger(-1); }

  // Fits only messages of type "vision" that leave Parametro4 and Parametro5 empty; answers under
  // another type are compared field by field in their tests.
  static void ExpectCampos(const ProtMsg& m, const std::string& acao, const std::string& p1, const std::string& p2,
                           const std::string& p3, const std::string& corpo) {
    EXPECT_EQ(m.Tipo, "vision");
    EXPECT_EQ(m.Acao, acao);
    EXPECT_EQ(m.Parametro1, p1);
    EXPECT_EQ(m.Parametro2, p2);
    EXPECT_EQ(m.Parametro3, p3);
    EXPECT_EQ(m.Parametro4 + m.Parametro5, "");
    EXPECT_EQ(m.Mensagem, corpo);
  }
};

// ---- "registrar" ------------------------------------------------------------

TEST_F(DashboardHandler, NewDevicesAreNumberedAndEveryDeviceGetsItsConfiguration) {
  // Another company's counter is not this one.
  conn_.Execute("insert into TGENERAT (COD_EMPRESA, TABELA, VALOR) values (2, 'TVISION', 40)");
  // Parametro1 is the device's number and Parametro2 its identification; an empty number asks for
  // a new one. Both replies repeat the three parameters as sent. The first has the new number in
  // its body, the second an empty body, as no configuration is linked to the device yet.
  Executar(Mensagem(kPainel, "vision", "registrar", {"", "TV-USINAGEM", "v1"}));
  std::vector<ProtMsg> got = Para(Enviadas(kPainel), kPainel);
  ASSERT_EQ(got.size(), 2u);
  ExpectCampos(got[0], "registrar.result", "", "TV-USINAGEM", "v1", "1");
  ExpectCampos(got[1], "configuracao", "", "TV-USINAGEM", "v1", "");
  EXPECT_EQ(Inteiro("select VALOR from TGENERAT where COD_EMPRESA = 1 and TABELA = 'TVISION'"), 1);
  EXPECT_EQ(Inteiro("select VALOR from TGENERAT where COD_EMPRESA = 2"), 40);
  EXPECT_EQ(Inteiro("select ID_DISPOSITIVO from TVISION where COD_EMPRESA = 1 and CODIGO = 1 and "
                    "IDENTIFICACAO = 'TV-USINAGEM'"),
            1);

  // The next new device; a number that is no integer is no device either.
  spy_.Clear();
  Executar(Mensagem(kPainel, "vision", "registrar", {"", "TV-SOLDA", ""}));
  Executar(Mensagem(kPainel, "vision", "registrar", {"um", "TV-USINAGEM", ""}));
  got = Para(Enviadas(kPainel), kPainel);
  ASSERT_EQ(got.size(), 4u);
  ExpectCampos(got[0], "registrar.result", "", "TV-SOLDA", "", "2");
  // Each registration of a new device sends two messages, so index 2 is the first reply to the
  // second request.
  ExpectCampos(got[2], "registrar.result", "um", "TV-USINAGEM", "", "3");
  EXPECT_EQ(Inteiro("select VALOR from TGENERAT where COD_EMPRESA = 1"), 3);

  // A known device with a configuration: only "configuracao", its row whole.
  conn_.Execute(
      "insert into TCFG_VISION (COD_EMPRESA, CODIGO, DESCRICAO, TEMPO_ATUALIZACAO, EXIBIR_OEE) values "
      "(1, 7, 'Painel da usinagem', 30, 1), (1, 8, 'Outro', 10, 0)");
  // Links device 1 to configuration 7. The identification 'x' is there to be replaced by the one
  // the device sends when it registers.
  conn_.Execute(
      "insert into TCFG_VISION_VISIONS (COD_EMPRESA, COD_VISION, COD_CFG_VISION, ID_VISION) values (1, 1, 7, 'x')");
  spy_.Clear();
  // The space before the number does not stop the device from being recognised, and it is repeated
  // unchanged in the answer.
  Executar(Mensagem(kPainel, "vision", "registrar", {" 1", "TV-USINAGEM", "v2"}));
  got = Para(Enviadas(kPainel), kPainel);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].Acao, "configuracao");
  EXPECT_EQ(got[0].Parametro1 + "|" + got[0].Parametro2 + "|" + got[0].Parametro3, " 1|TV-USINAGEM|v2");
  const MemTable cfg = Tabela(got[0].Mensagem);
  ASSERT_EQ(cfg.RowCount(), 1u);
  EXPECT_EQ(cfg.ColumnCount(), 5u);
  EXPECT_EQ(cfg.Get(0, "DESCRICAO").AsString(), "Painel da usinagem");
  EXPECT_EQ(cfg.Get(0, "TEMPO_ATUALIZACAO").AsInteger(), 30);
  EXPECT_EQ(conn_.QueryValue("select ID_VISION from TCFG_VISION_VISIONS where COD_VISION = 1").AsString(),
            "TV-USINAGEM");
  // Still the three devices from before: one that is recognised adds no row.
  EXPECT_EQ(Inteiro("select count(*) from TVISION"), 3);

  // The number with another identification is a new device.
  spy_.Clear();
  Executar(Mensagem(kPainel, "vision", "registrar", {"1", "TV-NOVA", ""}));
  got = Para(Enviadas(kPainel), kPainel);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].Mensagem, "4");
}

TEST_F(DashboardHandler, TwentyDevicesRegisteringAtOnceGetTwentyNumbers) {
  constexpr int kDispositivos = 20;
  std::vector<std::thread> threads;
  // Every thread runs a whole registration, so all of them contend for the one counter row. The
  // index is captured by value because the loop moves on while threads are starting.
  for (int i = 0; i < kDispositivos; ++i)
    threads.emplace_back(
        [this, i] { Executar(Mensagem(kPainel, "vision", "registrar", {"", "TV-" + std::to_string(i), ""})); });
  for (std::thread& t : threads) t.join();

  // A number given twice would collapse in the set and leave it short of 1 to 20. The counter and
  // the distinct codes then show that none was skipped or stored twice.
  std::set<std::string> numeros;
  for (const ProtMsg& m : Para(Enviadas(kPainel), kPainel))
    if (m.Acao == "registrar.result") numeros.insert(m.Mensagem);
  std::set<std::string> esperados;
  for (int i = 1; i <= kDispositivos; ++i) esperados.insert(std::to_string(i));
  EXPECT_EQ(numeros, esperados);
  EXPECT_EQ(Inteiro("select VALOR from TGENERAT where TABELA = 'TVISION'"), kDispositivos);
  EXPECT_EQ(Inteiro("select count(distinct CODIGO) from TVISION"), kDispositivos);
  EXPECT_EQ(Erros("TThreadMensagemVision"), "");
}

// ---- "autenticacao" ---------------------------------------------------------

TEST_F(DashboardHandler, EveryDeviceIsAcceptedButOnlyThisPlantsIndicatorsStart) {
  conn_.Execute(
      "insert into TKPI (COD_EMPRESA, TIPO_INDICADOR, ANO, MES, SEMANA, DIA, OEE) values "
      "(1, 2, 2026, 12, 53, 0, 0.5), (1, 3, 2027, 1, 53, 1, 0.25)");
  // Panel 2 is registered under the key that the last request carries as its ID, so the figures go
  // to panel 2 while panel 1 does the asking.
  vision_->Update(kPainel2, "PAINEIS");
  struct Case {
    std::string p1, p5, corpo;
    bool indicadores;
  };
  // The base name in Parametro5 decides whether the indicators start, and an empty one does not
  // count as this plant's. The body varies too, without any effect on the answer.
  const Case cases[] = {
      {"dev-9", "OUTRA_PLANTA", "senha", false},
      {"", "", "", false},
      {"x", "DBDatabases", "", false},
      {"dev-1", "", "qualquer coisa", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.p5);
    spy_.Clear();
    Executar(Mensagem(kPainel, "vision", "autenticacao", {c.p1, "", "", "", c.p5}, c.corpo));
    const std::vector<ProtMsg> got = Para(Enviadas(kPainel), kPainel);
    ASSERT_EQ(got.size(), 1u);
    ExpectCampos(got[0], "autenticacao.result", c.p1, "True", "", "");
  }
  // Each refusal is one error line, and nothing was started.
  const std::string erros = Erros("TThreadMensagemVision");
  EXPECT_EQ(std::count(erros.begin(), erros.end(), '\n'), 4) << erros;
  EXPECT_NE(erros.find("] Bloco: autenticacao Execute Error : indicadores não iniciados: a base \"OUTRA_PLANTA\""),
            std::string::npos)
      << erros;

  // This plant's own name, in any case: the "tkpi" work follows on the pool.
  std::string alias = alias_;
  // Lower case shows that the base name is compared without regard to case. The unsigned char
  // parameter matters because tolower is undefined for negative values.
  std::transform(alias.begin(), alias.end(), alias.begin(), [](unsigned char ch) { return std::tolower(ch); });
  spy_.Clear();
  ProtMsg m = Mensagem(kPainel, "vision", "autenticacao", {"PAINEIS", "", "", "", alias});
  m.ID = "PAINEIS";
  Executar(m);
  const std::string topico = "/MSG/" + client_->SessionID() + "/" + kPainel2;
  // The indicator work goes on after Execute has returned, so the test has to wait for it. Of its
  // two messages grafico.result is the later one; once it has been seen, tkpi.atualizar is there
  // as well.
  const auto grafico = [&](const test::SpyMessage& s) {
    return s.topic == topico && ProtMsg::Parse(s.payload).Acao == "grafico.result";
  };
  ASSERT_TRUE(spy_.WaitFor(grafico).has_value());
  const std::vector<ProtMsg> painel2 = Para(Enviadas(kPainel2), kPainel2);
  ASSERT_EQ(painel2.size(), 2u);
  EXPECT_EQ(painel2[0].Tipo, "indicadores");
  EXPECT_EQ(painel2[0].Acao, "tkpi.atualizar");
  EXPECT_EQ(Tabela(painel2[0].Mensagem).RowCount(), 1u);
  EXPECT_EQ(painel2[1].Acao, "grafico.result");
  EXPECT_EQ(Tabela(painel2[1].Mensagem).RowCount(), 2u);
  EXPECT_EQ(std::count(erros.begin(), erros.end(), '\n'), 4);
}

// ---- "planta" ---------------------------------------------------------------

TEST_F(DashboardHandler, TheLayoutIsAnsweredThenEachMachinesRowFollows) {
  for (const char* sql : {
           "insert into TAP_SETOR (COD_EMPRESA, CODIGO, NOME, POS_X, POS_Y) values (1, 1, 'Usinagem', 0, 0), "
           "(1, 2, 'Caldeiraria', 400, 0), (2, 1, 'Outra', 0, 0)",
           // The old machine is inactive; company 2 is another plant.
           "insert into TAP_SETOR_MAQUINAS (COD_EMPRESA, COD_SETOR, COD_MAQUINA, POS_X, POS_Y) values "
           "(1, 1, 1, 10, 20), (1, 2, 2, 410, 20), (1, 1, 4, 30, 20), (2, 1, 6, 0, 0)",
       })
    conn_.Execute(sql);
  Observando(kPainel, "HOLD", "1");  // an earlier entry of its own device stays
  // Parametro4 is the device and Parametro5 the holding that the new watch entries will carry.
  Executar(Mensagem(kPainel, "plantafabrica", "planta", {"p1", "p2", "p3", "DEV-4", "HOLD"}));

  const std::vector<ProtMsg> got = Para(Enviadas(kPainel), kPainel);
  // One layout answer and three messages for each of two machines. The inactive machine 4 and
  // company 2's machine 6 have layout rows but get no messages.
  ASSERT_EQ(got.size(), 7u);
  EXPECT_EQ(got[0].Tipo, "plantafabrica");
  EXPECT_EQ(got[0].Acao, "planta.result");
  EXPECT_EQ(got[0].Parametro2 + "|" + got[0].Parametro3 + "|" + got[0].Parametro4, "p2|p3|");
  const MemTable setores = Tabela(got[0].Mensagem);
  EXPECT_EQ(setores.RowCount(), 2u);
  EXPECT_EQ(setores.ColumnCount(), 7u);
  // The answer brings two tables: the sectors in the body and the machines in Parametro1, in place
  // of the "p1" that was sent.
  const MemTable maquinas = Tabela(got[0].Parametro1);
  ASSERT_EQ(maquinas.RowCount(), 2u);
  std::vector<std::string> colunas;
  for (const Column& c : maquinas.Columns()) colunas.push_back(c.name);
  EXPECT_EQ(colunas, (std::vector<std::string>{"nome", "sensorizada", "informar_tp_servico", "apont_simult",
                                               "cod_empresa", "cod_setor", "cod_maquina", "pos_x", "pos_y"}));
  std::vector<std::string> esperado;
  // The expected sequence is built from the machines as answered, so the messages must follow the
  // layout's own order, whichever that is.
  for (size_t i = 0; i < maquinas.RowCount(); ++i) {
    const std::string codigo = std::to_string(maquinas.Get(i, "COD_MAQUINA").AsInteger());
    esperado.push_back("indicadores vision.maquinas.result " + codigo);
    esperado.push_back("indicadores vision.maquinas.tarefa.result ");
    esperado.push_back("indicadores vision.maquinas.fim " + codigo);
  }
  EXPECT_EQ(Resumo({got.begin() + 1, got.end()}), esperado);
  for (size_t i = 0; i < maquinas.RowCount(); ++i) {
    // Skips the layout answer and steps by three: the first machine's row is at index 1, the
    // second's at index 4.
    const MemTable linha = Tabela(got[1 + 3 * i].Mensagem);
    ASSERT_EQ(linha.RowCount(), 1u);
    EXPECT_EQ(linha.Get(0, "NOME_MAQUINA").AsString(), maquinas.Get(i, "NOME").AsString());
    // Machine 2 differs from machine 1 in each of the three values below, so rows swapped between
    // the machines would show.
    const bool solda = maquinas.Get(i, "COD_MAQUINA").AsInteger() == 2;
    EXPECT_EQ(linha.Get(0, "APONT_SIMULT").AsInteger(), solda ? 1 : 0);
    EXPECT_EQ(linha.Get(0, "SENSORIZADA").AsInteger(), solda ? 0 : 1);
    EXPECT_EQ(linha.Get(0, "STATUS_MAQUINA").AsString(), solda ? "smNormal" : "smGargalo");
  }

  // A multiset keeps repeats, so a machine entered twice in the watch list would fail the
  // comparison.
  std::multiset<std::string> observadas;
  for (const RMonitoramentoMaquina& e : ControleMonitoramentoMaquina::GetByUserName(kPainel)) {
    if (e.Codigo == 9) continue;  // the earlier entry, under its own device
    EXPECT_EQ(e.Holding, "HOLD");
    EXPECT_EQ(e.Dispositivo, "DEV-4");
    EXPECT_EQ(e.Codigo, -1);
    EXPECT_TRUE(e.Vision);
    observadas.insert(e.Maquina);
  }
  EXPECT_EQ(observadas, (std::multiset<std::string>{"1", "2"}));
}

TEST_F(DashboardHandler, AnEmptyLayoutAnswersTwoEmptyTablesAndOtherCombinationsNothing) {
  Executar(Mensagem(kPainel, "plantafabrica", "planta", {"", "p2", "", "DEV", "HOLD"}));
  std::vector<ProtMsg> got = Para(Enviadas(kPainel), kPainel);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].Acao, "planta.result");
  EXPECT_EQ(got[0].Parametro2, "p2");
  EXPECT_EQ(Tabela(got[0].Parametro1).RowCount(), 0u);
  EXPECT_EQ(Tabela(got[0].Mensagem).RowCount(), 0u);
  EXPECT_TRUE(ControleMonitoramentoMaquina::GetByUserName(kPainel).empty());

  // With a machine in the layout, the silence below comes from the combination of type and action
  // and not from an empty plant.
  conn_.Execute("insert into TAP_SETOR_MAQUINAS (COD_EMPRESA, COD_SETOR, COD_MAQUINA) values (1, 1, 1)");
  spy_.Clear();
  // "planta" is served only under "plantafabrica", "registrar" and "autenticacao" only under
  // "vision", and the case of an action's name counts: "Registrar" is not "registrar".
  Executar(Mensagem(kPainel, "vision", "planta", {"", "", "", "DEV", "HOLD"}));
  Executar(Mensagem(kPainel, "plantafabrica", "registrar", {"", "TV", ""}));
  Executar(Mensagem(kPainel, "plantafabrica", "autenticacao", {"", "", "", "", alias_}));
  Executar(Mensagem(kPainel, "vision", "Registrar", {"", "TV", ""}));
  Executar(Mensagem(kPainel, "indicadores", "registrar", {"", "TV", ""}));
  EXPECT_TRUE(Para(Enviadas(kPainel), kPainel).empty());
  EXPECT_EQ(Inteiro("select count(*) from TVISION"), 0);
  EXPECT_TRUE(ControleMonitoramentoMaquina::GetByUserName(kPainel).empty());
  // Such requests are dropped without a line in the error file, unlike those that fail in the
  // database.
  EXPECT_EQ(Erros("TThreadMensagemVision"), "");
}

// ---- "recarregar.configuracao" ----------------------------------------------

TEST_F(DashboardHandler, AReloadReachesEveryDashboardOfTheKeyAndKeepsTheirWatchEntries) {
  vision_->Update(kPainel, "K1");
  vision_->Update(kPainel2, "K1");
  vision_->Update(kPainel3, "K2");
  vision_->Update(kSupervisor, "K1");  // not a dashboard: never registered
  Observando(kPainel, alias_, "1");
  Observando(kPainel2, "K1", "2");
  Observando(kSupervisor, alias_, "1", true);
  // Entries under the client's session are dashboards' only by mistake: they go.
  Observando(kPainel3, client_->SessionID(), "3");
  Observando(kSupervisor, client_->SessionID(), "3", true);

  // The key of the dashboards to reload goes in Parametro4.
  Executar(Mensagem(kSupervisor, "vision", "recarregar.configuracao", {"", "", "", "K1"}));
  // Read once and then split by recipient, so the checks for silence and for delivery look at the
  // same set of messages.
  const std::vector<test::HandlerPlant::Enviada> todas = Enviadas(kSupervisor);
  EXPECT_TRUE(Para(todas, kSupervisor).empty());
  EXPECT_TRUE(Para(todas, kPainel3).empty());
  for (const char* painel : {kPainel, kPainel2}) {
    SCOPED_TRACE(painel);
    const std::vector<ProtMsg> got = Para(todas, painel);
    ASSERT_EQ(got.size(), 1u);
    ExpectCampos(got[0], "programacao.fabrica", "recarregar", "", "", "");
  }
  EXPECT_EQ(ControleMonitoramentoMaquina::GetByUserName(kPainel).size(), 1u);
  EXPECT_EQ(ControleMonitoramentoMaquina::GetByUserName(kPainel2).size(), 1u);
  // Panel 3 loses its entry although its key K2 was not reloaded: what counts is that the entry
  // stood under the client's session. The supervisor keeps both of its own, one of them under that
  // same session.
  EXPECT_TRUE(ControleMonitoramentoMaquina::GetByUserName(kPainel3).empty());
  EXPECT_EQ(ControleMonitoramentoMaquina::GetByUserName(kSupervisor).size(), 2u);
}

// ---- failures ---------------------------------------------------------------

TEST_F(DashboardHandler, ADatabaseErrorEndsTheRequestInTheErrorFile) {
  // Each dropped table breaks one request at a different point: "planta" before it has sent
  // anything, "registrar" after its first reply.
  conn_.Execute("drop table TAP_SETOR");
  conn_.Execute("drop table TCFG_VISION_VISIONS");
  Executar(Mensagem(kPainel, "plantafabrica", "planta", {"", "", "", "DEV", "HOLD"}));
  Executar(Mensagem(kPainel, "vision", "registrar", {"", "TV", ""}));
  // The number was given before the configuration failed.
  const std::vector<ProtMsg> got = Para(Enviadas(kPainel), kPainel);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].Acao, "registrar.result");
  const std::string erros = Erros("TThreadMensagemVision");
  EXPECT_NE(erros.find("] Bloco: planta Execute Error : "), std::string::npos) << erros;
  EXPECT_NE(erros.find("] Bloco: registrar Execute Error : "), std::string::npos) << erros;
  // One line for each failed request; the error does not leave Execute, so the second request
  // still runs.
  EXPECT_EQ(std::count(erros.begin(), erros.end(), '\n'), 2) << erros;
}

// ---- the local run's sample plant ------------------------------------------

TEST(SamplePlantDashboards, HaveALayoutAConfiguredDeviceAndThisWeeksFigures) {
  // Uses a database of its own and no handler: what is checked here is the content of the sample
  // files.
  const std::string db = test::FreshDatabase(test::SharedCluster(), "amostra");
  data::Connection conn = data::Connection::Direct(test::PgParams(test::SharedCluster(), db));
  for (const char* f : {"sample_plant.sql", "sample_plant_dashboards.sql"}) test::LoadFixture(conn, f);
  // The week comes from the real clock, because the sample figures have to belong to the week in
  // which the files are loaded. Year and week are taken from one key, so both queries ask for the
  // same pair.
  const ChaveSemana semana = ChaveSemanaDe(Now());
  const data::Params chave{{"ANO", semana.Ano}, {"SEMANA", semana.Semana}};
  EXPECT_EQ(conn.QueryValue("select count(*) from TKPI where TIPO_INDICADOR = 2 and ANO = :ANO and SEMANA = :SEMANA",
                            chave)
                .AsInteger(),
            1);
  EXPECT_EQ(conn.QueryValue("select count(*) from TOEE where TIPO_INDICADOR = 2 and ANO = :ANO and SEMANA = :SEMANA",
                            chave)
                .AsInteger(),
            2);
  // The join counts only placed machines that exist in TMAQUINA, so a layout row that points to an
  // unknown machine would lower the count.
  EXPECT_EQ(conn.QueryValue("select count(*) from TAP_SETOR_MAQUINAS S join TMAQUINA M on M.COD_EMPRESA = "
                            "S.COD_EMPRESA and M.CODIGO = S.COD_MAQUINA")
                .AsInteger(),
            4);
  EXPECT_EQ(conn.QueryValue("select count(*) from TCFG_VISION_MAQUINAS where COD_CFG_VISION = 1").AsInteger(), 2);
}

}  // namespace
}  // namespace vyn
