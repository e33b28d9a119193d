// The supervisor and pool handlers answer nothing to requests that are not
// theirs, and a failing read costs one line in the handler's error file.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "handlers/monitoring/supervisor_plant.h"
#include "handlers/monitoring/thread_mensagem_pool.h"
#include "handlers/monitoring/thread_mensagem_supervisor_filas.h"
#include "handlers/monitoring/thread_mensagem_supervisor_servicos.h"

namespace vyn {
namespace {

class OtherRequests;
using Requisicao = std::pair<const char*, const char*>;  // Tipo, Acao

struct Caso {
  const char* nome;
  // How many messages the handler sent for the request.
  size_t (*executar)(OtherRequests&, const Requisicao&);
  const char* classe;  // names the error file
  std::vector<int> ordens;
  std::vector<Requisicao> alheios;  // not the handler's: no answer, no error
  const char* quebra;               // the SQL that breaks the handler's reads
  std::vector<Requisicao> falhos;   // each then logs one error line
};

class OtherRequests : public test::SupervisorPlant, public ::testing::WithParamInterface<Caso> {
 public:
  OtherRequests() : SupervisorPlant("supoutros") {}
  template <class H>
  static size_t Executar(OtherRequests& t, const Requisicao& p) {
    return t.SupervisorPlant::Executar<H>(p.first, {p.second}).size();
  }
  void Semear(const std::vector<int>& ordens) {
    for (int o : ordens) Ordem(o, agora_);
  }
};

TEST_P(OtherRequests, GetNoAnswerAndADatabaseErrorOneLineInTheErrorFile) {
  const Caso& c = GetParam();
  Semear(c.ordens);
  for (const Requisicao& p : c.alheios) EXPECT_EQ(c.executar(*this, p), 0u) << p.first << " " << p.second;
  EXPECT_EQ(Erros(c.classe), "");

  Sql(c.quebra);
  for (const Requisicao& p : c.falhos) EXPECT_EQ(c.executar(*this, p), 0u) << p.first << " " << p.second;
  const std::string erros = Erros(c.classe);
  for (const Requisicao& p : c.falhos)
    EXPECT_NE(erros.find(std::string("Bloco: ") + p.second + " Execute Error : "), std::string::npos) << erros;
  EXPECT_EQ(static_cast<size_t>(std::count(erros.begin(), erros.end(), '\n')), c.falhos.size()) << erros;
}

INSTANTIATE_TEST_SUITE_P(
    Handlers, OtherRequests,
    ::testing::Values(
        Caso{"Filas", &OtherRequests::Executar<ThreadMensagemServicoSupervisorFilas>,
             "TThreadMensagemServicoSupervisorFilas", {},
             {{"supervisor.operacao", "filas.todas"}, {"supervisor.servicos", "filas"}}, "drop table TKPI_TP_MAQU",
             {{"supervisor.operacao", "filas"}}},
        Caso{"Servicos", &OtherRequests::Executar<ThreadMensagemServicoSupervisor>, "TThreadMensagemServicoSupervisor",
             {7}, {{"supervisor.servicos", "lista.os.todas"}, {"supervisor.operacao", "atrasados"}},
             "alter table TKPI_OS rename to TKPI_OS_OUTRA", {{"supervisor.servicos", "7dias"}}},
        Caso{"Pool", &OtherRequests::Executar<ThreadMensagemPool>, "TThreadMensagemPool", {},
             {{"pool", "produzir.todos"}, {"supervisor.servicos", "normal"}}, "drop table TKPI_OS_AUX",
             {{"pool", "emproducao"}, {"pool", "estatisticas"}}}),
    [](const ::testing::TestParamInfo<Caso>& i) { return std::string(i.param.nome); });

}  // namespace
}  // namespace vyn
