/*
 * Sets up and clears away what a database thread needs to run in a test. A derived fixture calls
 * CriarPlanta before any other helper, because it opens conn_ and registers alias_. The helpers
 * write rows through conn_, while the threads under test reach the same database through the
 * connection manager under alias_. RelogioTeste gives those threads a function that reads its time
 * under a lock, so a test can move the time while they run. The log folder is a setting of the
 * whole process, which TearDown resets along with the definition and the temporary folder.
 */
#pragma once
// For the database threads' tests: a fresh plant database with the threads'
// fixture under a connection definition of the test's own, companies and
// settings rows, helpers that add orders, sub-orders, processes and reports,
// a clock the test moves, and the threads' log folder in a temporary folder.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "core/datetime.h"
#include "dbthreads/db_thread.h"
#include "dbthreads/valores_sql.h"
#include "framework/data/connection/connection.h"
#include "framework/data/connection/connection_pool.h"
#include "support/database_helpers.h"
#include "support/fixtures.h"

namespace vyn::test {

// A clock that stands still until the test moves it.
class RelogioTeste {
 public:
  explicit RelogioTeste(TDateTime inicio) : agora_(inicio) {}
  TDateTime operator()() const {
    std::lock_guard l(m_);
    return agora_;
  }
  void Definir(TDateTime v) {
    std::lock_guard l(m_);
    agora_ = v;
  }
  // The step is in days, so Hora(0, 20) moves the clock twenty minutes.
  void Avancar(TDateTime dias) {
    std::lock_guard l(m_);
    agora_ += dias;
  }
  dbthreads::Relogio Funcao() {
    // The function keeps a pointer to this clock, so the clock must outlive each thread that got
    // it. In return, every move is seen by all of them.
    return [this] { return (*this)(); };
  }

 private:
  mutable std::mutex m_;
  TDateTime agora_;
};

// A time of day is a fraction of a day, 08:00 being a third, and Dia gives whole days, so their
// sum is a moment.
inline TDateTime Hora(int h, int m, int s = 0) { return EncodeTime(h, m, s); }
inline TDateTime Dia(int y, int mo, int d) { return EncodeDate(y, mo, d); }
inline Value Data(TDateTime v) { return Value::FromDateTime(v); }

class DBThreadsPlant : public ::testing::Test {
 protected:
  explicit DBThreadsPlant(std::string nome) : nome_(std::move(nome)) {}

  // The plant database with `fixtures` and then the threads' fixture, and
  // companies 1 (sharing nothing) and the settings row of company 1.
  void CriarPlanta(const std::vector<const char*>& fixtures = {}) {
    db_ = FreshDatabase(SharedCluster(), nome_);
    // The process id keeps parallel test processes apart and the counter keeps the tests of one
    // process apart. Reusing a name would matter, since some results are cached per definition.
    alias_ = "DBT_" + nome_ + "_" + std::to_string(getpid()) + "_" + std::to_string(++Sequencia());
    // Opened outside the connection manager, so the in-use count of alias_ shows the threads'
    // links alone.
    conn_ = data::Connection::Direct(PgParams(SharedCluster(), db_));
    for (const char* f : fixtures) LoadFixture(conn_, f);
    conn_.Execute("insert into TEMPRESA (CODIGO, MANTER_SINC_MAQUINA, MANTER_SINC_FUNCIONARIO, "
                  "MANTER_SINC_CLIENTE_FORNE, JUV_INDUSTRIAL) values (1, 0, 0, 0, 0)");
    conn_.Execute("insert into TCFG_SER (COD_EMPRESA, DDO_ATIVO, DDO_ATUALI_DT_NECESSIDADE) values (1, 0, 0)");
    data::ConnectionManager::Instance().AddDefinition(alias_, PgParams(SharedCluster(), db_));
    pasta_ = std::filesystem::temp_directory_path() / ("vyn_dbt_" + alias_);
    // Process ids come round again, so a folder left by an earlier run may bear this name.
    std::filesystem::remove_all(pasta_);
    std::filesystem::create_directories(pasta_);
    // "Log" itself is not created here; that is left to the code that writes the log.
    dbthreads::LogThread::SetPastaLog((pasta_ / "Log").string());
  }
  void TearDown() override {
    // An empty alias_ means that creating the database failed, so there is nothing to undo.
    if (alias_.empty()) return;
    data::ConnectionManager::Instance().RemoveDefinition(alias_);
    dbthreads::LogThread::SetPastaLog("");
    std::filesystem::remove_all(pasta_);
  }

  // An order (TOS) with its number, due and approval dates.
  void Ordem(int os, const std::string& nOs = "", TDateTime prevista = 0, TDateTime aprovacao = 0,
             int calculaInicio = 0, int empresa = 1) {
    // Without a number of its own the order uses its code: Ordem(1) is stored with N_OS "1".
    data::Params p{{"E", empresa}, {"OS", os}, {"N", nOs.empty() ? std::to_string(os) : nOs}, {"C", calculaInicio}};
    dbthreads::DefinirData(p, "P", prevista);
    dbthreads::DefinirData(p, "A", aprovacao);
    conn_.Execute("insert into TOS (COD_EMPRESA, CODIGO, N_OS, DT_PREVISTA, DT_APROVACAO, PCP_CALCULA_INICIO_MINIMO) "
                  "values (:E, :OS, :N, :P, :A, :C)",
                  p);
  }
  void SubOrdem(int os, int osAux, int pred1 = 0, int pred2 = 0, int pai = 0, int empresa = 1) {
    conn_.Execute("insert into TOS_AUX (COD_EMPRESA, COD_OS, CODIGO, COD_OS_COMPLETO, SUBTITULO, PREDECESSORA1, "
                  "PREDECESSORA2, OS_PAI) values (:E, :OS, :X, :C, :S, :P1, :P2, :PAI)",
                  {{"E", empresa},
                   {"OS", os},
                   {"X", osAux},
                   {"C", std::to_string(os) + "-" + std::to_string(osAux)},
                   {"S", "Peça " + std::to_string(osAux)},
                   {"P1", pred1},
                   {"P2", pred2},
                   {"PAI", pai}});
  }
  void Processo(int os, int osAux, const std::string& codigo, int seq, double horas, int finalizado = 0,
                int tipoServico = 0, int empresa = 1) {
    conn_.Execute("insert into TPRO_PRO (COD_EMPRESA, CODIGO, COD_OS, COD_OS_AUX, SEQ, TOTAL_HRS, FINALIZADO, "
                  "COD_TP_SERVICO) values (:E, :C, :OS, :X, :SEQ, :H, :F, :T)",
                  {{"E", empresa},
                   {"C", codigo},
                   {"OS", os},
                   {"X", osAux},
                   {"SEQ", seq},
                   {"H", horas},
                   {"F", finalizado},
                   {"T", tipoServico}});
  }
  // A closed report of the process from `inicio` to `fim`.
  void Fechado(int os, int osAux, const std::string& processo, TDateTime inicio, TDateTime fim, int maquina = 0,
               int motivoParada = 0, int tipoMaquina = 0) {
    // Each moment is split into a day column and a time column. TOTAL_HS turns days into hours:
    // from 08:00 to 09:00 is 1/24 of a day, times 24 is 1.
    conn_.Execute("insert into TCTRL_PH (COD_EMPRESA, CODIGO, COD_OS, COD_OS_AUX, COD_BARR, DATA, INICIO, DATA_FIM, "
                  "FIM, COD_MAQUINA, MOTIVO_PARADA, COD_TP_MAQUINA, TOTAL_HS) values (1, :N, :OS, :X, :P, :D, :I, "
                  ":DF, :F, :M, :MP, :T, :H)",
                  {{"N", ++relatorios_},
                   {"OS", os},
                   {"X", osAux},
                   {"P", processo},
                   {"D", Data(DateOf(inicio))},
                   {"I", Data(TimeOf(inicio))},
                   {"DF", Data(DateOf(fim))},
                   {"F", Data(TimeOf(fim))},
                   {"M", maquina},
                   {"MP", motivoParada},
                   {"T", tipoMaquina},
                   {"H", (fim - inicio) * 24}});
  }
  void Aberto(int os, int osAux, const std::string& processo, TDateTime inicio, int motivoParada = 0) {
    // An open report has only a start. Its code comes from the same counter as the closed ones, so
    // no code occurs in both tables.
    conn_.Execute("insert into TAPONTA_ABERTO (COD_EMPRESA, CODIGO, COD_OS, COD_OS_AUX, COD_BARR, DATA, INICIO, "
                  "MOTIVO_PARADA) values (1, :N, :OS, :X, :P, :D, :I, :MP)",
                  {{"N", ++relatorios_},
                   {"OS", os},
                   {"X", osAux},
                   {"P", processo},
                   {"D", Data(DateOf(inicio))},
                   {"I", Data(TimeOf(inicio))},
                   {"MP", motivoParada}});
  }
  Value Valor(const std::string& sql, const data::Params& p = {}) { return conn_.QueryValue(sql, p); }

  static int& Sequencia() {
    // A static inside the function gives the whole test program one counter, whichever fixture
    // asks for it.
    static int n = 0;
    return n;
  }

  const std::string nome_;
  std::string db_, alias_;
  data::Connection conn_;
  std::filesystem::path pasta_;
  int relatorios_ = 0;
};

}  // namespace vyn::test
