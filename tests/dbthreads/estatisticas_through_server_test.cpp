// The statistics thread end to end: the server started as the README starts
// it and vyn-dbthreads run once with the statistics thread on the same
// plant, through a private broker, PostgreSQL and the router stand-in. A
// dashboard then asks the server for the figures and receives this week's
// row as the run wrote it and the month, week and day chart rows.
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
#include <string>
#include <thread>
#include <vector>

#include "runtime/chave_semana.h"
#include "core/datetime.h"
#include "core/regional.h"
#include "framework/data/dictionary/tini.h"
#include "messaging/dataset_transport.h"
#include "dbthreads/dbthreads_host.h"
#include "server/server_process_fixture.h"
#include "support/client_helpers.h"

namespace vyn {
namespace {

using test::Eventually;

// Names the dashboard three times over: as the peer on the broker, as the client the router must
// know, and as IDOrigem of the request. If the three differ, the wait for the client or the reply
// fails.
constexpr const char* kDashboard = "PLANTA_VYN_VISION_ESTAT1";

using test::Tabela;

class EstatisticasThroughTheServer : public test::ServerProcessTest {
 protected:
  // The plant is seeded before Launch, so the server starts on a complete database. The process id
  // in the name and alias keeps test processes running at the same time apart.
  void SetUp() override {
    const std::string plantDb = test::FreshDatabase(test::SharedCluster(), "estat_e2e");
    plant_ = data::Connection::Direct(test::PgParams(test::SharedCluster(), plantDb));
    Semear();
    const std::string pid = std::to_string(getpid());
    Prepare("vyn_estat_e2e_" + pid, "ESTATE2E" + pid, plantDb, "\n[Servidor]\nMaxHandlers=1\n");
    // A fatal assertion inside Prepare leaves just Prepare, so without this check SetUp would go
    // on to launch a server that has no valid setup.
    if (HasFatalFailure()) return;
    Launch();
    ASSERT_TRUE(WaitServing(alias_ + "_serverjuv")) << Output();
  }
  // Both outputs are read before Finish ends the fixture, and the dashboard peer goes first
  // because it was built on loop_ and the broker's port.
  void TearDown() override {
    if (HasFailure()) std::cerr << "server output:\n" << Output() << "\nvyn-dbthreads output:\n" << HostOutput();
    painel_.reset();
    Finish();
  }

  // Today: an order completed, a process finished on the lathe after 2.5
  // hours of work and 0.5 of setup, and this week's OEE of two machines.
  // The statistics cover today's day, week and month only.
  void Semear() {
    // DateOf cuts the time, so the rows carry midnight of today. ANO comes from the week key and
    // not from the decoded date, since the test later compares year and week with the same
    // function.
    const TDateTime hoje = DateOf(Now());
    const ChaveSemana s = ChaveSemanaDe(hoje);
    const DateTimeParts d = DecodeDateTime(hoje);
    const data::Params p{{"HOJE", Value::FromDateTime(hoje)}, {"ANO", s.Ano}, {"SEM", s.Semana}, {"MES", d.month}};
    // The statements share one parameter set, and each takes from it the names it uses. The
    // figures are chosen for easy results: 2.5 hours done over 2 estimated gives 1.25, and machine
    // type 9 is the setup type because COD_MOT_PAR_SETUP is 9, so its 0.5 hours count as setup.
    // OEE is the product of its factors: 0.9 * 0.8 * 1 = 0.72 for the lathe and 0.7 * 0.9 * 0.95 =
    // 0.5985 for the welder.
    for (const char* sql : {
             "insert into TEMPRESA (CODIGO, MANTER_SINC_MAQUINA, MANTER_SINC_FUNCIONARIO, MANTER_SINC_CLIENTE_FORNE) "
             "values (1, 0, 0, 0)",
             "insert into TCFG_SER (COD_EMPRESA, DDO_ATIVO, COD_MOT_PAR_SETUP) values (1, 0, 9)",
             "insert into TTP_MAQU (COD_EMPRESA, CODIGO, TIPO, MOTIVO_PARADA, INATIVO) values (1, 1, 'Torneamento', "
             "0, 0), (1, 9, 'Setup', 1, 0)",
             "insert into TOS (COD_EMPRESA, CODIGO, N_OS, APROVADO, CONCLUIDO, CANCELADO, DT_APROVACAO, DT_PREVISTA, "
             "DT_CONCLUSAO) values (1, 80, '80', 1, 1, 0, :HOJE, :HOJE, :HOJE)",
             "insert into TOS_AUX (COD_EMPRESA, COD_OS, CODIGO, COD_OS_COMPLETO) values (1, 80, 1, '80/1')",
             "insert into TPRO_PRO (COD_EMPRESA, CODIGO, COD_OS, COD_OS_AUX, SEQ, FINALIZADO, HR_ESTIMADAS, "
             "HS_REALIZADAS, DT_FINALIZACAO) values (1, '8001', 80, 1, 1, 1, 2, 2.5, :HOJE)",
             "insert into TKPI_PRO_PRO (COD_EMPRESA, COD_OS, COD_OS_AUX, COD_PROCESSO, PCP_DT_PRIMEIRO_APONT, "
             "PCP_DT_ULTIMO_APONT) values (1, 80, 1, '8001', :HOJE, :HOJE)",
             "insert into TCTRL_PH (COD_EMPRESA, CODIGO, COD_TP_MAQUINA, DATA, DATA_FIM, TOTAL_HS, TOTAL_HS_PARADA) "
             "values (1, 1, 1, :HOJE, :HOJE, 2.5, 0), (1, 2, 9, :HOJE, :HOJE, 0.5, 0.5)",
             "insert into TOEE (COD_EMPRESA, COD_MAQUINA, NOME_MAQUINA, TIPO_INDICADOR, ANO, MES, SEMANA, DIA, "
             "DISPONIBILIDADE, PERFORMANCE, QUALIDADE, OEE) values (1, 1, 'Torno CNC', 2, :ANO, :MES, :SEM, 0, 0.9, "
             "0.8, 1, 0.72), (1, 2, 'Solda MIG', 2, :ANO, :MES, :SEM, 0, 0.7, 0.9, 0.95, 0.5985)",
         })
      plant_.Execute(sql, p);
    VYNIni::TestIniTable(plant_);
    // The base date of today is what holds the run to the current periods; an earlier one would
    // bring in days that have no seeded rows.
    VYNIni::SetValue(plant_, "SERVIDOR_COLETOR", "DT_BASE_ESTATI", DateToISO8601(hoje));
  }

  // Runs the host on the same ini and alias as the server and blocks until it exits, so its rows
  // are complete when the exit code comes back.
  int RunHost(const std::vector<std::string>& extra) {
    return test::WaitDbThreadsHost(*test::StartDbThreadsHost(ini_, alias_, "estatisticas", extra, folder_ / "dbthreads.out"));
  }
  std::string HostOutput() const { return test::FileText(folder_ / "dbthreads.out"); }

  data::Connection plant_;
  // Null until the test connects the dashboard, so the reset in TearDown does nothing when an
  // earlier step failed.
  std::unique_ptr<test::Peer> painel_;
};

// The host runs to its end before the dashboard connects. The request therefore finds a finished
// row, and the figures received can be compared exactly.
TEST_F(EstatisticasThroughTheServer, OneRunReachesADashboardThroughTheServer) {
  ASSERT_EQ(RunHost({"--once", "--verbose"}), 0) << HostOutput();
  const std::string saida = HostOutput();
  // These check that the lines are present, not their order. The last one is logged on success, so
  // it shows that the monthly step got to its end.
  for (const char* linha : {"estatisticas| Iniciando cálculo estatísticas diarias em \"",
                            "estatisticas| Iniciando cálculo estatísticas Semanais em \"",
                            "estatisticas| Iniciando cálculo estatísticas Mensais em \"",
                            "estatisticas| \tCalculo de estatísticas mensais para a empresa terminado com sucesso!"})
    EXPECT_NE(saida.find(linha), std::string::npos) << linha << "\n" << saida;
  // The search is case-sensitive, hence the two spellings.
  EXPECT_EQ(saida.find("Erro"), std::string::npos) << saida;
  EXPECT_EQ(saida.find("ERRO"), std::string::npos) << saida;
  // The leading newline ties the match to the start of a line, and the + 1 below drops it again.
  // If no newline follows, find gives npos and substr stops at the end of the text.
  const size_t resumo = saida.find("\nestatisticas: ran in ");
  ASSERT_NE(resumo, std::string::npos) << saida;
  const std::string linha = saida.substr(resumo + 1, saida.find('\n', resumo + 1) - resumo - 1);
  // The "; " in front keeps a count such as 10 from matching as 0 rows.
  EXPECT_EQ(linha.find("; 0 row(s)"), std::string::npos) << linha;

  // The dashboard is heard by the server under the plant's key; asking for
  // the figures with that key as ID and Parametro1 brings both sends.
  painel_ = std::make_unique<test::Peer>(loop_, broker_.Port(), kDashboard, "VISION");
  ASSERT_TRUE(test::ConnectAndRegister(painel_->Client(), broker_.Port()));
  // The request waits until the router knows the dashboard, because the replies are addressed to
  // that name and could otherwise have no one to go to.
  ASSERT_TRUE(router_.WaitForClient(kDashboard));
  ProtMsg pedido = ProtMsg::Create();
  pedido.ID = alias_;
  pedido.IDOrigem = kDashboard;
  pedido.IDDestino = alias_ + "_serverjuv";
  pedido.Tipo = "indicadores";
  pedido.Acao = "tkpi";
  pedido.Parametro1 = alias_;
  painel_->Client().SendMessage(pedido);
  // One request brings two messages, and their order is part of the check: the figures first, then
  // the chart.
  const std::vector<ProtMsg> got = painel_->Take(2);
  ASSERT_EQ(got.size(), 2u) << Output();

  const ChaveSemana semana = ChaveSemanaDe(Now());
  EXPECT_EQ(got[0].IDOrigem, alias_ + "_serverjuv");
  EXPECT_EQ(got[0].Tipo + " " + got[0].Acao, "indicadores tkpi.atualizar");
  const MemTable k = Tabela(got[0].Mensagem);
  // Fatal, because the checks below read row 0.
  ASSERT_EQ(k.RowCount(), 1u);
  // Indicator type 2 is also the type of the seeded OEE rows that carry a week number.
  EXPECT_EQ(k.Get(0, "TIPO_INDICADOR").AsInteger(), 2);
  EXPECT_EQ(k.Get(0, "ANO").AsInteger(), semana.Ano);
  EXPECT_EQ(k.Get(0, "SEMANA").AsInteger(), semana.Semana);
  // The code is generated, so its length is checked and not its value.
  EXPECT_EQ(k.Get(0, "CODIGO").AsString().size(), 15u);
  EXPECT_EQ(k.Get(0, "QTDE_SERVICOS_CONCLU").AsInteger(), 1);
  // The order was due and completed on the same date, so one of one is on time: 100 percent.
  EXPECT_DOUBLE_EQ(k.Get(0, "PERC_SERV_CONC_DT_ENTREGA").AsFloat(), 100);
  EXPECT_EQ(k.Get(0, "QTDE_OP_CONCLU").AsInteger(), 1);
  EXPECT_DOUBLE_EQ(k.Get(0, "PIOR_REL_TMP_PRD").AsFloat(), 1.25);
  EXPECT_EQ(k.Get(0, "PIOR_REL_TMP_PRD_COD_OP").AsString(), "8001");
  EXPECT_DOUBLE_EQ(k.Get(0, "TOTAL_HRS_PRODUCAO").AsFloat(), 2.5);
  EXPECT_DOUBLE_EQ(k.Get(0, "TOTAL_HRS_SETUP").AsFloat(), 0.5);
  // The best OEE is 0.72 against 0.5985, so machine 2 is the worst. The lathe also leads on
  // quality, 1 against 0.95.
  EXPECT_EQ(k.Get(0, "MELHOR_OEE_NOME_MAQ").AsString(), "Torno CNC");
  EXPECT_DOUBLE_EQ(k.Get(0, "MELHOR_OEE").AsFloat(), 0.72);
  EXPECT_EQ(k.Get(0, "PIOR_OEE_COD_MAQ").AsInteger(), 2);
  EXPECT_EQ(k.Get(0, "MELHOR_QUALID_NOME_MAQ").AsString(), "Torno CNC");

  EXPECT_EQ(got[1].Tipo + " " + got[1].Acao, "indicadores grafico.result");
  const MemTable g = Tabela(got[1].Mensagem);
  ASSERT_EQ(g.RowCount(), 3u);
  // Joining the three types checks the row order in one comparison: MES, SEM, DIA. Row 1 is
  // therefore the week, titled week/year, as in 10/2024.
  EXPECT_EQ(g.Get(0, "TIPO").AsString() + g.Get(1, "TIPO").AsString() + g.Get(2, "TIPO").AsString(), "MESSEMDIA");
  EXPECT_EQ(g.Get(1, "TITULO").AsString(), std::to_string(semana.Semana) + "/" + std::to_string(semana.Ano));
  // The chart's figures come from another program of the suite.
  EXPECT_TRUE(g.Get(1, "OEE").IsNull());
}

}  // namespace
}  // namespace vyn
