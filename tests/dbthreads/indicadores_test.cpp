// The indicator run on a real plant database, on a clock the test holds:
// which orders a run takes, the figures of processes, sub-orders and orders,
// the planned dates copied back, the notes, and the lines it logs.
#include "dbthreads/db_thread_indicadores.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>

#include "core/regional.h"
#include "dbthreads_plant.h"

namespace vyn::dbthreads {
namespace {

using test::Dia;
using test::Hora;

class IndicadoresTest : public test::DBThreadsPlant {
 protected:
  IndicadoresTest() : DBThreadsPlant("indicadores") {}
  void SetUp() override { CriarPlanta(); }

  // The thread, not started: the test runs its calculation itself.
  std::unique_ptr<DBThreadIndicadores> Thread(bool fabrica = false) {
    return std::make_unique<DBThreadIndicadores>(alias_, "00:20:00", log_, nullptr, false, fabrica, relogio_.Funcao());
  }
  double Kpi(const std::string& coluna, int os, int osAux) {
    return Valor("select " + coluna + " from TKPI_OS_AUX where COD_EMPRESA = 1 and COD_OS = :OS and COD_OS_AUX = :X",
                 {{"OS", os}, {"X", osAux}})
        .AsFloat();
  }
  Value KpiOs(const std::string& coluna, int os) {
    return Valor("select " + coluna + " from TKPI_OS where COD_EMPRESA = 1 and COD_OS = :OS", {{"OS", os}});
  }
  Value KpiProcesso(const std::string& coluna, int os, int osAux, const std::string& processo) {
    return Valor("select " + coluna +
                     " from TKPI_PRO_PRO where COD_EMPRESA = 1 and COD_OS = :OS and COD_OS_AUX = :X and COD_PROCESSO "
                     "= :P",
                 {{"OS", os}, {"X", osAux}, {"P", processo}});
  }
  std::string Log() const {
    std::string out;
    for (const std::string& l : log_->Linhas()) out += l + "\n";
    return out;
  }

  test::RelogioTeste relogio_{Dia(2024, 3, 4) + Hora(10, 0)};
  std::shared_ptr<ListaLogMemoria> log_ = std::make_shared<ListaLogMemoria>();
};

TEST_F(IndicadoresTest, ASubOrderWaitingForItsFirstWork) {
  Ordem(10, "10", Dia(2024, 3, 20), Dia(2024, 3, 1));
  SubOrdem(10, 1);
  Processo(10, 1, "P1", 1, 3.5, 1);
  Processo(10, 1, "P2", 2, 3.5, 0);
  auto t = Thread();
  t->CalcularIndicadores();
  EXPECT_DOUBLE_EQ(Kpi("PCP_OS_HR_PREVISTA", 10, 1), 7);
  EXPECT_DOUBLE_EQ(Kpi("PCP_OS_HR_RESTANTES", 10, 1), 3.5);
  EXPECT_DOUBLE_EQ(Kpi("PCP_OS_PERCENTUAL", 10, 1), 50);
  EXPECT_EQ(Valor("select convert_from(PCP_INFORMACOES_DDO, 'WIN1252') from TKPI_OS_AUX").AsString(),
            "Aguardando início de produção.");
  EXPECT_NE(Log().find("\tIndicadores de 1 serviço(s) calculado(s) com êxito!"), std::string::npos) << Log();
}

}  // namespace
}  // namespace vyn::dbthreads
