// The indicator thread end to end: the server started as the README starts
// it and vyn-dbthreads run once on the same plant, through a private broker,
// PostgreSQL and the router stand-in. The run's figures reach a supervisor
// through the server's "lista.os", and its notice reaches the server.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/regional.h"
#include "messaging/dataset_transport.h"
#include "dbthreads/dbthreads_host.h"
#include "server/server_process_fixture.h"
#include "support/client_helpers.h"
#include "support/mqtt_spy.h"

namespace vyn {
namespace {

using test::Eventually;

class Supervisor : public test::Peer {
 public:
  using Peer::Peer;
  std::optional<ProtMsg> Until(const std::function<bool(const ProtMsg&)>& match) {
    std::optional<ProtMsg> found;
    Eventually([&] {
      return WithReceived([&](std::vector<ProtMsg>& received) {
        for (const ProtMsg& m : received)
          if (match(m)) {
            found = m;
            return true;
          }
        return false;
      });
    });
    return found;
  }
};

class IndicadoresThroughTheServer : public test::ServerProcessTest {
 protected:
  void SetUp() override {
    const std::string plantDb = test::FreshDatabase(test::SharedCluster(), "dbt_e2e");
    plant_ = data::Connection::Direct(test::PgParams(test::SharedCluster(), plantDb));
    Semear();
    const std::string pid = std::to_string(getpid());
    Prepare("vyn_dbt_e2e_" + pid, "DBTE2E" + pid, plantDb, "\n[Servidor]\nMaxHandlers=1\n");
    if (HasFatalFailure()) return;
    spy_ = std::make_unique<test::MqttSpy>(broker_.Port(), "dbt-e2e-spy");
    spy_->Subscribe("/MSG/#");
    Launch();
    ASSERT_TRUE(WaitServing(alias_ + "_serverjuv")) << Output();
  }
  void TearDown() override {
    if (HasFailure()) std::cerr << "server output:\n" << Output() << "\nvyn-dbthreads output:\n" << HostOutput();
    supervisor_.reset();
    spy_.reset();
    Finish();
  }

  // One order, one sub-order of two processes of 3.5 hours, the first one
  // finished and never worked on the second.
  void Semear() {
    plant_.Execute("insert into TEMPRESA (CODIGO, MANTER_SINC_MAQUINA, MANTER_SINC_FUNCIONARIO, "
                   "MANTER_SINC_CLIENTE_FORNE) values (1, 0, 0, 0)");
    plant_.Execute("insert into TCFG_SER (COD_EMPRESA, DDO_ATIVO) values (1, 0)");
    plant_.Execute("insert into TOS (COD_EMPRESA, CODIGO, N_OS, TITULO, DT_PREVISTA, DT_APROVACAO, APROVADO) values "
                   "(1, 70, '70', 'Eixo', :P, :A, 1)",
                   {{"P", Value::FromDateTime(Now() + 10)}, {"A", Value::FromDateTime(Now() - 5)}});
    plant_.Execute("insert into TOS_AUX (COD_EMPRESA, COD_OS, CODIGO, COD_OS_COMPLETO, SUBTITULO, N_DESENHO) values "
                   "(1, 70, 1, '70/1', 'Eixo', 'D-1')");
    plant_.Execute("insert into TPRO_PRO (COD_EMPRESA, CODIGO, COD_OS, COD_OS_AUX, SEQ, TOTAL_HRS, FINALIZADO) values "
                   "(1, '7001', 70, 1, 1, 3.5, 1), (1, '7002', 70, 1, 2, 3.5, 0)");
  }

  // vyn-dbthreads with the server's settings file, its output in the folder.
  std::unique_ptr<test::ChildProcess> StartHost(const std::vector<std::string>& extra) {
    return test::StartDbThreadsHost(ini_, alias_, "indicadores", extra, folder_ / "dbthreads.out");
  }
  static int WaitHost(test::ChildProcess& host, std::chrono::milliseconds limit = test::kWaitLimit) {
    return test::WaitDbThreadsHost(host, limit);
  }
  int RunHost(const std::vector<std::string>& extra) { return WaitHost(*StartHost(extra)); }
  std::string HostOutput() const { return test::FileText(folder_ / "dbthreads.out"); }
  std::string ClientId(const std::string& instancia) const {
    for (const ProClienteDescricao& d : router_.Clients())
      if (d.NomeInstancia == instancia) return d.ID;
    return {};
  }

  data::Connection plant_;
  std::unique_ptr<test::MqttSpy> spy_;
  std::unique_ptr<Supervisor> supervisor_;
};

TEST_F(IndicadoresThroughTheServer, OneRunReachesTheSupervisorListAndNotifiesTheServer) {
  ASSERT_EQ(RunHost({"--once"}), 0) << HostOutput();
  // One line for the run, none of its trace.
  const std::string saida = HostOutput();
  EXPECT_EQ(saida.find("indicadores| "), std::string::npos) << saida;
  EXPECT_NE(saida.find("\nindicadores: ran in "), std::string::npos) << saida;
  EXPECT_NE(saida.find(" row(s) changed; sent indicadores/tkpi para " + alias_ + "_serverjuv"), std::string::npos)
      << saida;

  // The notice went to the server's own client through the router's route.
  const std::string servidor = ClientId(alias_ + "_serverjuv");
  ASSERT_FALSE(servidor.empty());
  const auto aviso = spy_->WaitFor([&](const test::SpyMessage& m) {
    const ProtMsg msg = ProtMsg::Parse(m.payload);
    return msg.Tipo == "indicadores" && msg.Acao == "tkpi" && m.topic.size() > servidor.size() &&
           m.topic.compare(m.topic.size() - servidor.size(), servidor.size(), servidor) == 0;
  });
  ASSERT_TRUE(aviso.has_value()) << HostOutput();
  const ProtMsg notice = ProtMsg::Parse(aviso->payload);
  // Routed: addressed to the server's client, from the host's own.
  EXPECT_EQ(notice.IDDestino, servidor);
  EXPECT_EQ(notice.Parametro4, "SERVER");
  EXPECT_EQ(notice.Parametro5, "CONNECT");
  EXPECT_EQ(aviso->topic, "/MSG/" + notice.IDOrigem + "/" + servidor);
  // The host registered with the router under a name of its own.
  const auto registro = spy_->WaitFor([&](const test::SpyMessage& m) {
    const ProtMsg msg = ProtMsg::Parse(m.payload);
    return m.topic == "/MSG/" + notice.IDOrigem + "/ROUTER" && msg.Acao == "add" &&
           ProClienteDescricao::Parse(msg.Mensagem).NomeInstancia == alias_ + "_dbthreads";
  });
  EXPECT_TRUE(registro.has_value());

  supervisor_ = std::make_unique<Supervisor>(loop_, broker_.Port(), "SUPERVISOR_DBT", "SUPERVISOR");
  ASSERT_TRUE(test::ConnectAndRegister(supervisor_->Client(), broker_.Port()));
  ASSERT_TRUE(router_.WaitForClient("SUPERVISOR_DBT"));
  ProtMsg pedido = ProtMsg::Create();
  pedido.IDOrigem = supervisor_->Client().SessionID();
  pedido.IDDestino = alias_ + "_serverjuv";
  pedido.Tipo = "supervisor.servicos";
  pedido.Acao = "lista.os";
  pedido.Parametro1 = "70";
  pedido.Parametro2 = "1";
  supervisor_->Client().SendMessage(pedido);
  const auto resposta = supervisor_->Until([](const ProtMsg& m) { return m.Acao == "lista.os.result"; });
  ASSERT_TRUE(resposta.has_value()) << Output();
  MemTable lista;
  VYNFDTransport::ConvertFromString(lista, resposta->Mensagem);
  ASSERT_EQ(lista.RowCount(), 1u);
  EXPECT_DOUBLE_EQ(lista.Get(0, "PCP_OS_PERCENTUAL").AsFloat(), 50);
  EXPECT_DOUBLE_EQ(lista.Get(0, "PCP_OS_HR_RESTANTES").AsFloat(), 3.5);
  EXPECT_EQ(lista.Get(0, "PCP_INFORMACOES_DDO").AsString(), "Aguardando início de produção.");
  EXPECT_EQ(lista.Get(0, "LINHA_03").AsString(), "Horas Restantes: 3,50 - Perc. Conclusão : 50 %");
}

// --verbose adds the run's own lines: no blank ones, and nothing of a next
// run or a wait.
TEST_F(IndicadoresThroughTheServer, VerboseAddsTheTraceOfTheSingleRun) {
  ASSERT_EQ(RunHost({"--once", "--verbose", "--no-messaging"}), 0) << HostOutput();
  const std::string saida = HostOutput();
  EXPECT_NE(saida.find("indicadores| "), std::string::npos) << saida;
  for (const char* ausente : {"indicadores| \n", "Próxima execução", "Aguardando", "\n\n"})
    EXPECT_EQ(saida.find(ausente), std::string::npos) << ausente << "\n" << saida;
  EXPECT_NE(saida.find("\nindicadores: ran in "), std::string::npos) << saida;
  EXPECT_NE(saida.find("; nothing sent\n"), std::string::npos) << saida;
}

TEST_F(IndicadoresThroughTheServer, ATerminationSignalStopsTheHostWithinItsBound) {
  const auto host = StartHost({});
  ASSERT_TRUE(Eventually([&] { return HostOutput().find("Próxima execução às ") != std::string::npos; }))
      << HostOutput();
  ASSERT_TRUE(host->Signal(SIGTERM)) << "the host ended by itself\n" << HostOutput();
  EXPECT_EQ(WaitHost(*host), 0) << HostOutput();
}

// A mistake of the command line is refused before anything connects (exit
// 2); a plant the default database lacks fails the run (exit 1).
TEST_F(IndicadoresThroughTheServer, AnUnknownPlantOrThreadKindEndsTheHostWithAnError) {
  const std::string semArquivo = (folder_ / "nao_ha.ini").string();
  struct Caso {
    std::string config, alias;
    std::vector<std::string> extra;
    int status;
    std::string linha;
  };
  const Caso casos[] = {
      {ini_, alias_, {"--once", "--thread", "nenhuma"}, 2,
       "vyn-dbthreads: unknown thread kind 'nenhuma' (indicadores, estatisticas, ddo, fatos)\n"},
      {semArquivo, alias_, {"--once"}, 2, "vyn-dbthreads: settings file '" + semArquivo + "' not found\n"},
      {ini_, "NAO_EXISTE", {"--once", "--no-messaging"}, 1, "'NAO_EXISTE'"},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.linha);
    const auto host = test::StartDbThreadsHost(c.config, c.alias, "indicadores", c.extra, folder_ / "dbthreads.out");
    EXPECT_EQ(WaitHost(*host), c.status);
    const std::string out = HostOutput();
    if (c.status == 2) {
      EXPECT_EQ(out, c.linha);  // nothing else: no connection was tried
    } else {
      EXPECT_NE(out.find(c.linha), std::string::npos) << out;
    }
  }
}

}  // namespace
}  // namespace vyn
