// The scheduling thread end to end: the server started as the README starts
// it on the sample plant and vyn-dbthreads run once on it, through a private
// broker, PostgreSQL and the router stand-in. The run's "reload.ddo" makes
// the server push the new lists to a terminal, a supervisor and a dashboard
// watching the lathe, and "lista.os" shows why a sub-order was refused.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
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

namespace vyn {
namespace {


using test::Tabela;

std::string Registros(int funcionario, int maquina) {
  MemTable t;
  t.AddColumn(Column{"COD_FUNCIONARIO", FieldType::dtInt32});
  t.AddColumn(Column{"COD_MAQUINA", FieldType::dtInt32});
  t.AppendRow({Value(funcionario), Value(maquina)});
  return VYNFDTransport::ConvertToString(t);
}

class DdoThroughTheServer : public test::ServerProcessTest {
 protected:
  void SetUp() override {
    const std::string plantDb = test::FreshDatabase(test::SharedCluster(), "ddo_e2e");
    plant_ = data::Connection::Direct(test::PgParams(test::SharedCluster(), plantDb));
    for (const std::string& f : test::SamplePlantFixtures()) test::LoadFixture(plant_, f);
    // The welding order may start only the day after tomorrow on its bench.
    plant_.Execute("update TMAQUINA set DDO_CONSID_INI_MAIS_CEDO = 1 where CODIGO = 4");
    plant_.Execute("update TOS set DT_INICIO_MAIS_CEDO = :D where CODIGO = 502",
                   {{"D", Value::FromDateTime(DateOf(Now()) + 2 + EncodeTime(7, 0, 0))}});
    const std::string pid = std::to_string(getpid());
    Prepare("vyn_ddo_e2e_" + pid, "DDOE2E" + pid, plantDb, "\n[Servidor]\nMaxHandlers=1\n");
    if (HasFatalFailure()) return;
    Launch();
    ASSERT_TRUE(WaitServing(alias_ + "_serverjuv")) << Output();
    terminal_ = Peer("VYNCONNECT_T1", "TERMINAL");
    supervisor_ = Peer("VYNCONNECT_S1", "SUPERVISOR");
    dashboard_ = Peer("VYN_VISION_D1", "VISION");
  }
  void TearDown() override {
    if (HasFailure()) std::cerr << "server output:\n" << Output() << "\nvyn-dbthreads output:\n" << HostOutput();
    terminal_.reset();
    supervisor_.reset();
    dashboard_.reset();
    Finish();
  }

  std::unique_ptr<test::Peer> Peer(const std::string& nome, const std::string& grupo) {
    return ConnectPeer(nome, grupo);
  }
  template <class... A>
  void Send(test::Peer& de, A&&... a) {
    SendToServer(de, std::forward<A>(a)...);
  }
  static auto Com(const std::string& tipo, const std::string& acao) {
    return [tipo, acao](const ProtMsg& m) { return m.Tipo == tipo && m.Acao == acao; };
  }

  int RunHost() {
    return test::WaitDbThreadsHost(
        *test::StartDbThreadsHost(ini_, alias_, "ddo", {"--once"}, folder_ / "dbthreads.out"));
  }
  std::string HostOutput() const { return test::FileText(folder_ / "dbthreads.out"); }
  // The process codes of a task table (the pushed lists call them CODIGO).
  static std::vector<std::string> Operacoes(const MemTable& t, const char* coluna = "COD_OPERACAO") {
    std::vector<std::string> out;
    for (size_t k = 0; k < t.RowCount(); ++k) out.push_back(t.Get(k, coluna).AsString());
    return out;
  }

  data::Connection plant_;
  std::unique_ptr<test::Peer> terminal_, supervisor_, dashboard_;
};

TEST_F(DdoThroughTheServer, AScheduledRunReachesTerminalsSupervisorsAndDashboards) {
  // Everyone watches the lathe (machine 1); each first gets what it asked for.
  Send(*terminal_, "apontamento.monitor", "registrar", "7", "", "TAB-1", Registros(1, 1));
  ASSERT_TRUE(terminal_->TakeMatching(Com("maquina", "status.maquina")));
  Send(*supervisor_, "apontamento.monitor", "registrar", "8", "SP", "SUP-1", Registros(4, 1));
  ASSERT_TRUE(supervisor_->TakeMatching(Com("maquina", "status.maquina")));
  Send(*dashboard_, "indicadores", "vision.maquinas", "", "", "9");
  ASSERT_TRUE(dashboard_->TakeThrough(Com("indicadores", "vision.maquinas.fim")));

  ASSERT_EQ(RunHost(), 0) << HostOutput();
  // Its summary names the rows it wrote and the reload it asked for.
  const std::string saida = HostOutput();
  const size_t resumo = saida.find("\nddo: ran in ");
  ASSERT_NE(resumo, std::string::npos) << saida;
  const std::string linha = saida.substr(resumo + 1, saida.find('\n', resumo + 1) - resumo - 1);
  EXPECT_NE(linha.find(" row(s) changed; sent "), std::string::npos) << linha;
  EXPECT_NE(linha.find("apontamento.maquina/reload.ddo para " + alias_ + "_serverjuv"), std::string::npos) << linha;
  EXPECT_EQ(linha.find("; 0 row(s)"), std::string::npos) << linha;
  EXPECT_EQ(saida.find("ddo| "), std::string::npos) << saida;

  // The list as the thread left it: the running 1003 at 0, the pinned 1001
  // kept although it waits for 1003; the welding task gone (earliest start).
  const MemTable lista = plant_.Query(
      "select COD_MAQUINA, COD_OPERACAO, SEQUENCIA from TLISTA_TAREFA order by COD_MAQUINA, SEQUENCIA");
  ASSERT_EQ(Operacoes(lista), (std::vector<std::string>{"1003", "1001"})) << HostOutput();
  EXPECT_EQ(lista.Get(0, "SEQUENCIA").AsInteger(), 0);

  // The terminal: its operator list with the thread's tasks in order.
  const auto tarefas = terminal_->TakeMatching(Com("apontamento.maquina", "tarefa.result"));
  ASSERT_TRUE(tarefas);
  EXPECT_EQ(tarefas->Parametro1, "1");
  EXPECT_EQ(Operacoes(Tabela(tarefas->Mensagem), "CODIGO"), (std::vector<std::string>{"1003", "1001"}));

  // The supervisor: the recalculation's end, then its list marked "reload.ddo".
  std::vector<ProtMsg> antes;
  const auto sup = supervisor_->TakeThrough(Com("apontamento.maquina", "tarefa.result"), &antes);
  ASSERT_TRUE(sup);
  EXPECT_EQ(sup->Parametro1, "1");
  EXPECT_EQ(sup->Parametro2, "reload.ddo");
  bool fim = false;
  for (const ProtMsg& m : antes) fim = fim || (m.Tipo == "indicadores" && m.Acao == "indicadores.recalcular.fim");
  EXPECT_TRUE(fim) << supervisor_->Dump();
  EXPECT_EQ(Operacoes(Tabela(sup->Mensagem), "CODIGO"), (std::vector<std::string>{"1001"}));  // the queue alone

  // The dashboard: the lathe's lists, then their end mark.
  const auto painel = dashboard_->TakeThrough(Com("indicadores", "vision.maquinas.tarefa.result"));
  ASSERT_TRUE(painel);
  const auto painelFim = dashboard_->TakeThrough(Com("indicadores", "vision.maquinas.fim"));
  ASSERT_TRUE(painelFim);
  EXPECT_EQ(painelFim->Mensagem, "");

  // "lista.os" shows why the welding sub-order waits.
  Send(*supervisor_, "supervisor.servicos", "lista.os", "502", "1");
  const auto os = supervisor_->TakeMatching(Com("supervisor.servicos", "lista.os.result"));
  ASSERT_TRUE(os);
  const MemTable linhas = Tabela(os->Mensagem);
  ASSERT_EQ(linhas.RowCount(), 1u);
  EXPECT_EQ(linhas.Get(0, "PCP_INFORMACOES_DDO").AsString(),
            "Aguardando data de início mais cedo do serviço 502 (" +
                FormatDateTime("dd/mm/yyyy", DateOf(Now()) + 2) + " 07:00:00).");
}

}  // namespace
}  // namespace vyn
