// The relevant-event thread end to end: the server started as the README
// starts it on the sample plant and vyn-dbthreads run once with the thread
// on it, through a private broker, PostgreSQL and the router stand-in. The
// bottleneck lathe's event is written, announced to the server, and reaches
// the supervisor watching the lathe; "ultimas" lists it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <algorithm>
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

// Packs one employee and machine pair as a dataset in text form, the shape in which the monitor
// request carries what to watch.
std::string Registros(int funcionario, int maquina) {
  MemTable t;
  t.AddColumn(Column{"COD_FUNCIONARIO", FieldType::dtInt32});
  t.AddColumn(Column{"COD_MAQUINA", FieldType::dtInt32});
  t.AppendRow({Value(funcionario), Value(maquina)});
  return VYNFDTransport::ConvertToString(t);
}

class FatosThroughTheServer : public test::ServerProcessTest {
 protected:
  // The sample data and the bottleneck flag go in before Launch. The supervisor connects last,
  // once the server is serving and can take its registration.
  void SetUp() override {
    const std::string plantDb = test::FreshDatabase(test::SharedCluster(), "fatos_e2e");
    plant_ = data::Connection::Direct(test::PgParams(test::SharedCluster(), plantDb));
    for (const std::string& f : test::SamplePlantFixtures()) test::LoadFixture(plant_, f);
    // The lathe is a bottleneck as the scheduling thread's queue step leaves it.
    plant_.Execute("update TKPI_MAQUINA set GARGALO = 1 where COD_EMPRESA = 1 and COD_MAQUINA = 1");
    const std::string pid = std::to_string(getpid());
    Prepare("vyn_fatos_e2e_" + pid, "FATOSE2E" + pid, plantDb, "\n[Servidor]\nMaxHandlers=1\n");
    // Prepare's fatal assertions end Prepare alone, so SetUp has to stop by itself.
    if (HasFatalFailure()) return;
    Launch();
    ASSERT_TRUE(WaitServing(alias_ + "_serverjuv")) << Output();
    supervisor_ = Peer("VYNCONNECT_S1", "SUPERVISOR");
  }
  // The outputs are printed while the fixture's folder is still in use, and the supervisor is
  // dropped before Finish.
  void TearDown() override {
    if (HasFailure()) std::cerr << "server output:\n" << Output() << "\nvyn-dbthreads output:\n" << HostOutput();
    supervisor_.reset();
    Finish();
  }

  // Inside this class Peer means this function, so the type has to be written test::Peer.
  std::unique_ptr<test::Peer> Peer(const std::string& nome, const std::string& grupo) {
    return ConnectPeer(nome, grupo);
  }
  template <class... A>
  void Send(test::Peer& de, A&&... a) {
    SendToServer(de, std::forward<A>(a)...);
  }
  // Captures copies, because the returned predicate outlives the arguments it was made from.
  static auto Com(const std::string& tipo, const std::string& acao) {
    return [tipo, acao](const ProtMsg& m) { return m.Tipo == tipo && m.Acao == acao; };
  }

  // Blocks until the single pass is over, so the rows can be queried as soon as it returns.
  int RunHost() {
    return test::WaitDbThreadsHost(
        *test::StartDbThreadsHost(ini_, alias_, "fatos", {"--once"}, folder_ / "dbthreads.out"));
  }
  std::string HostOutput() const { return test::FileText(folder_ / "dbthreads.out"); }
  data::Connection plant_;
  std::unique_ptr<test::Peer> supervisor_;
};

TEST_F(FatosThroughTheServer, ABottleneckEventReachesTheWatchingSupervisor) {
  Send(*supervisor_, "apontamento.monitor", "registrar", "8", "SP", "SUP-1", Registros(4, 1));
  // The status reply shows that the server has taken the registration. Without this wait the host
  // could announce the event before anyone watches the lathe.
  ASSERT_TRUE(supervisor_->TakeMatching(Com("maquina", "status.maquina")));

  ASSERT_EQ(RunHost(), 0) << HostOutput();

  const MemTable linha = plant_.Query(
      "select CODIGO, AREA, NOME_MAQUINA from TFATOS_RELEVANTES where COD_MAQUINA = 1 and CONTROLE1 = 6");
  ASSERT_EQ(linha.RowCount(), 1u) << HostOutput();
  EXPECT_EQ(linha.Get(0, "AREA").AsString(), "Produção");
  EXPECT_EQ(linha.Get(0, "NOME_MAQUINA").AsString(), "Torno CNC Romi GL 240");
  // The pass writes other events too, so the code of this row is what singles out its alert.
  const std::string codigo = linha.Get(0, "CODIGO").AsString();
  // The milling service type's idleness event too.
  EXPECT_EQ(plant_.QueryValue("select count(*) from TFATOS_RELEVANTES where COD_MAQUINA = 2 and CONTROLE1 = 10")
                .AsInteger(),
            1);

  // The type and action are compared first, and && stops there if they differ, so the content is
  // decoded as a dataset just for relevant-event alerts.
  const auto alerta = supervisor_->TakeMatching([&](const ProtMsg& m) {
    return m.Tipo == "fatos.relevantes" && m.Acao == "alerta" &&
           Tabela(m.Mensagem).Get(0, "CODIGO").AsString() == codigo;
  });
  ASSERT_TRUE(alerta) << supervisor_->Dump() << HostOutput();
  // The server doesn't pass the thread's alert on as it came. The thread sends the row's code,
  // while the supervisor gets the area here and the whole row as a dataset, with the text under
  // MENSAGEM and not DESCRICAO.
  EXPECT_EQ(alerta->Parametro1, "Produção");
  const MemTable fato = Tabela(alerta->Mensagem);
  ASSERT_EQ(fato.RowCount(), 1u);
  EXPECT_EQ(fato.Get(0, "CONTROLE1").AsString(), "6");
  EXPECT_EQ(fato.Get(0, "GRAVIDADE").AsInteger(), 5);
  EXPECT_EQ(fato.Get(0, "COD_MAQUINA").AsInteger(), 1);
  EXPECT_EQ(fato.Get(0, "AREA").AsString(), "Produção");
  EXPECT_EQ(fato.Get(0, "MENSAGEM").AsString(), "Máq: Torno CNC Romi GL 240 em gargalo de produção.");

  Send(*supervisor_, "fatos.relevantes", "ultimas", "", "", "", "1");
  const auto ultimas = supervisor_->TakeMatching(Com("fatos.relevantes", "ultimas.result"));
  ASSERT_TRUE(ultimas) << supervisor_->Dump();
  const MemTable lista = Tabela(ultimas->Mensagem);
  // Any row may match, since the list can hold the pass's other events and its order is not part
  // of this check.
  bool listado = false;
  for (size_t r = 0; r < lista.RowCount(); ++r)
    listado = listado || lista.Get(r, "MENSAGEM").AsString() == "Máq: Torno CNC Romi GL 240 em gargalo de produção.";
  EXPECT_TRUE(listado) << ultimas->Mensagem;
}

}  // namespace
}  // namespace vyn
