// The queue figures end to end: the server on the sample plant, vyn-dbthreads
// run once with the scheduling thread, then a supervisor's "filas.recurso"
// and "filas" through the private broker, PostgreSQL and the router stand-in
// answer each machine's and service type's queue and flags as the run
// computed them. The lathe's type allows one operation and two hours in
// queue, and the lathe's next process is locked to it: the lathe is the
// bottleneck and forms one, so its queued task is suspended.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "messaging/dataset_transport.h"
#include "dbthreads/dbthreads_host.h"
#include "server/server_process_fixture.h"
#include "support/client_helpers.h"

namespace vyn {
namespace {

using test::Tabela;

class DdoFilasThroughTheServer : public test::ServerProcessTest {
 protected:
  void SetUp() override {
    const std::string plantDb = test::FreshDatabase(test::SharedCluster(), "ddo_filas_e2e");
    plant_ = data::Connection::Direct(test::PgParams(test::SharedCluster(), plantDb));
    for (const std::string& f : test::SamplePlantFixtures()) test::LoadFixture(plant_, f);
    plant_.Execute("update TCFG_FILA_DDO set QTDE_MAXIMA_OP_FILA = 1, QTDE_MAXIMA_HRS_FILA = 2 where COD_TP_MAQU = 1");
    plant_.Execute("update TPRO_PRO set TRAVAR_MAQUINA = 1, COD_MAQUINA = 1 where CODIGO = '1002'");
    // The pinned 1001 as an earlier run listed it, with its next process.
    plant_.Execute("update TLISTA_TAREFA set COD_PROXIMA_OPERACAO = '1002' where COD_OPERACAO = '1001'");
    plant_.Execute("delete from TKPI_PRO_PRO where COD_PROCESSO in ('1001', '1002')");
    plant_.Execute("insert into TKPI_PRO_PRO (COD_EMPRESA, COD_OS, COD_OS_AUX, COD_PROCESSO, TRAVAR_MAQUINA, "
                   "COD_MAQUINA) values (1, 500, 1, '1001', 0, 0), (1, 500, 1, '1002', 1, 1)");
    const std::string pid = std::to_string(getpid());
    Prepare("vyn_ddo_filas_e2e_" + pid, "DDOFILAS" + pid, plantDb, "\n[Servidor]\nMaxHandlers=1\n");
    if (HasFatalFailure()) return;
    Launch();
    ASSERT_TRUE(WaitServing(alias_ + "_serverjuv")) << Output();
    supervisor_ = std::make_unique<test::Peer>(loop_, broker_.Port(), "VYNCONNECT_S1", "SUPERVISOR");
    ASSERT_TRUE(test::ConnectAndRegister(supervisor_->Client(), broker_.Port()));
    ASSERT_TRUE(router_.WaitForClient("VYNCONNECT_S1"));
  }
  void TearDown() override {
    if (HasFailure()) std::cerr << "server output:\n" << Output() << "\nvyn-dbthreads output:\n" << HostOutput();
    supervisor_.reset();
    Finish();
  }

  int RunHost() {
    return test::WaitDbThreadsHost(
        *test::StartDbThreadsHost(ini_, alias_, "ddo", {"--once"}, folder_ / "dbthreads.out"));
  }
  std::string HostOutput() const { return test::FileText(folder_ / "dbthreads.out"); }
  MemTable Pedir(const std::string& acao) {
    ProtMsg m = ProtMsg::Create();
    m.IDOrigem = supervisor_->Client().NomeInstancia();
    m.IDDestino = alias_ + "_serverjuv";
    m.Tipo = "supervisor.operacao";
    m.Acao = acao;
    supervisor_->Client().SendMessage(m);
    const auto r = supervisor_->TakeMatching(
        [&](const ProtMsg& x) { return x.Tipo == "supervisor.operacao" && x.Acao == acao + ".result"; });
    EXPECT_TRUE(r) << supervisor_->Dump();
    return r ? Tabela(r->Mensagem) : MemTable();
  }

  data::Connection plant_;
  std::unique_ptr<test::Peer> supervisor_;
};

TEST_F(DdoFilasThroughTheServer, SupervisorsSeeTheQueuesAndBottlenecksTheRunComputed) {
  ASSERT_EQ(RunHost(), 0) << HostOutput();

  struct Figuras {
    double operacoes, horas;
    int gargalo, ociosidade, formador;
  };
  // Lathe (type 1): its pinned 1001 counted, 2.5 h; above 2 h, below 2
  // operations, and the queue of its locked next process is full. Machining
  // centre (2): nothing queued, below its minimum of 1. Bending (3): no
  // queue settings. Welding bench (4): 1006, one hour, within 1 to 3.
  const std::map<std::string, Figuras> esperadas = {
      {"1", {1, 2.5, 1, 1, 1}}, {"2", {0, 0, 0, 1, 0}}, {"3", {0, 0, 0, 0, 0}}, {"4", {1, 1, 0, 0, 0}}};
  const MemTable recursos = Pedir("filas.recurso");
  ASSERT_EQ(recursos.RowCount(), esperadas.size());
  for (size_t k = 0; k < recursos.RowCount(); ++k) {
    const std::string maquina = recursos.Get(k, "CODIGO").AsString();
    SCOPED_TRACE("machine " + maquina);
    ASSERT_TRUE(esperadas.count(maquina));
    const Figuras& e = esperadas.at(maquina);
    EXPECT_DOUBLE_EQ(recursos.Get(k, "QTDE_OP_FILA").AsFloat(), e.operacoes);
    EXPECT_DOUBLE_EQ(recursos.Get(k, "QTDE_HRS_MEDIA_FILA").AsFloat(), e.horas);
    EXPECT_EQ(recursos.Get(k, "GARGALO").AsInteger(), e.gargalo);
    EXPECT_EQ(recursos.Get(k, "PREVISAO_OCIOSIDADE").AsInteger(), e.ociosidade);
    EXPECT_EQ(recursos.Get(k, "FORMADOR_GARGALO").AsInteger(), e.formador);
  }

  // The lathe's type is a bottleneck (status 2) in the service-type queues.
  const MemTable filas = Pedir("filas");
  bool torno = false;
  for (size_t k = 0; k < filas.RowCount(); ++k)
    if (filas.Get(k, "CAMPO_01").AsInteger() == 1) {
      torno = true;
      EXPECT_EQ(filas.Get(k, "CAMPO_04").AsInteger(), 2);
    }
  EXPECT_TRUE(torno);

  // 1001 was suspended in front of the full queue: only the running 1003 is
  // left on the lathe. The note names the task's operation as listed.
  EXPECT_EQ(plant_.QueryValue("select count(*) from TLISTA_TAREFA where COD_MAQUINA = 1 and SEQUENCIA > 0").AsInteger(),
            0);
  EXPECT_EQ(plant_
                .QueryValue("select convert_from(PCP_INFORMACOES_DDO, 'WIN1252') from TKPI_PRO_PRO where "
                            "COD_PROCESSO = '1001'")
                .AsString(),
            "A operação de Tornear acabamento está suspensa devido a gargalo no(a) Torneamento CNC");
}

}  // namespace
}  // namespace vyn
