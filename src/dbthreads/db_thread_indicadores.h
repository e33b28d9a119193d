#pragma once
// The indicator thread: keeps the planning figures of the manufacturing
// database up to date. Each run recalculates, for a bounded number of the
// least recently updated service orders, the indicators of every process
// (TKPI_PRO_PRO), sub-order (TKPI_OS_AUX) and the order itself (TKPI_OS);
// with the task-list scheduling active it also copies the planned dates
// back into TOS, TOS_AUX and TPRO_PRO. After each successful run it sends
// the server the notice "indicadores"/"tkpi"; after every run it sets its
// end-of-run event, which a scheduling thread of the same process may wait
// on. Runs hold the calculation flag, so they never overlap a scheduling run.
#include <array>
#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "core/dataset/mem_table.h"
#include "core/types.h"
#include "dbthreads/db_thread.h"
#include "dbthreads/kpi_rotinas.h"

namespace vyn::dbthreads {

class DBThreadIndicadores : public DBMsgThread, public virtual ::vyn::DBThreadIndicadores {
 public:
  // Opens the connection and reads the settings: QTDE_SERV_INDICADORES of
  // SERVIDOR_COLETOR (default 10; not an integer fails the construction,
  // naming key and value, as does an interval that is no time) and the
  // scheduling switches of company 1.
  DBThreadIndicadores(std::string connectionDef, std::string intervaloExecucao, std::shared_ptr<ListaLog> log,
                      std::shared_ptr<ClientProtocol> cliente, bool integracao, bool isFactory, Relogio relogio = {});
  ~DBThreadIndicadores() override;

  bool AguardarExecucao() const { return aguardarExecucao_; }
  void SetAguardarExecucao(bool v) { aguardarExecucao_ = v; }
  int QtdeServicosPorExec() const { return qtdeServicosPorExec_; }
  // Throws std::invalid_argument for a negative number, keeping the last.
  void SetQtdeServicosPorExec(int v);
  bool DDOAtivo() const { return ddoAtivo_; }
  void SetDDOAtivo(bool v) { ddoAtivo_ = v; }
  bool DDOAtualizarDtNecessidade() const { return ddoAtualizarDtNecessidade_; }
  bool IsFactory() const { return isFactory_; }
  ETipoSistema TipoSistema() const { return tipoSistema_; }
  // Set after every run and when the thread ends; never reset here.
  std::shared_ptr<EventoManual> EvtIndicadorRecalculado() const { return evento_; }
  // The instance the notice goes to; the client's own when empty (the
  // server hosting the thread itself).
  void SetInstanciaServidor(std::string instancia);

  // One run's calculation on the thread's connection (the loop's body).
  void CalcularIndicadores();

 protected:
  void Execute() override;

 private:
  void PrepararTabelas(data::Connection& c);
  void MarcarServicos(data::Connection& c);
  void LimparCarimbos(data::Connection& c, const std::string& empresas);
  MemTable CarregarServicos(data::Connection& c, const std::string& empresas);
  void CalcularServico(data::Connection& c, int empresa, int os, bool calculaInicioMinimo, size_t posicao,
                       size_t total);
  void CopiarDatas(data::Connection& c, const std::string& empresas);
  void AvisarServidor();

  // Process, sub-order and order figures (indicadores_*.cpp).
  void CalcularProcesso(data::Connection& c, const ChaveProcesso& p, bool terceiro);
  TDateTime TPRO_PRO_GetDtPrimeiroApontamento(data::Connection& c, const ChaveProcesso& p, bool terceiro);
  void CalcularOSAux(data::Connection& c, int empresa, int os, int osAux, bool calculaInicioMinimo);
  struct FigurasOSAux;
  FigurasOSAux LerFigurasOSAux(data::Connection& c, int empresa, int os, int osAux, TDateTime agora);
  void PlanejarOSAux(data::Connection& c, int empresa, int os, int osAux, bool calcula, TDateTime agora,
                     FigurasOSAux& f);
  void GravarOSAux(data::Connection& c, int empresa, int os, int osAux, TDateTime agora, const FigurasOSAux& f);
  void GravarDtNecessidade(data::Connection& c, int empresa, int os, int osAux, TDateTime data);
  void CalcularOS(data::Connection& c, int empresa, int os);
  // planned, realised, remaining, progress, critical and billing ratios, wait
  void GravarOS(data::Connection& c, int empresa, int os, TDateTime agora, const std::array<double, 7>& valores);
  double ValorServico(data::Connection& c, int empresa, int os);

  // A lookup's error: logged with its name and keys; the caller goes on
  // with its default.
  void LogErroConsulta(const std::string& nome, const std::string& chaves, const std::exception& e);
  // Runs `consulta`, or logs its error and gives `padrao`.
  template <class T, class F>
  T Consultar(const std::string& nome, const std::string& chaves, T padrao, F consulta) {
    try {
      return consulta();
    } catch (const std::exception& e) {
      LogErroConsulta(nome, chaves, e);
      return padrao;
    }
  }
  void Falhou(const std::string& linha, const std::exception& e);

  std::atomic<bool> ddoAtivo_{false};
  bool ddoAtualizarDtNecessidade_ = false;
  ETipoSistema tipoSistema_ = ETipoSistema::tsJUV5;
  std::atomic<bool> aguardarExecucao_{true};
  std::atomic<int> qtdeServicosPorExec_{10};
  std::shared_ptr<EventoManual> evento_;
  bool isFactory_ = false;
  mutable std::mutex instanciaMutex_;
  std::string instanciaServidor_;
};

}  // namespace vyn::dbthreads
