#pragma once
// The task-list scheduling thread: rebuilds the machine task lists
// (TLISTA_TAREFA) from the unfinished processes of the approved open orders.
// Each run decides, per process and capable machine, whether it may be
// queued now; explains every refusal in the planning notes of the sub-order
// and the process; replaces the unpinned part of the list, groups, locks,
// renumbers and cuts its queues and computes the queue and bottleneck
// figures of machines and service types in one transaction, so readers see
// the old list with its figures or the new one, never a half; refreshes the
// open operations' forecasts; and tells the server that the
// lists changed ("apontamento.maquina"/"reload.ddo"). Runs hold the
// calculation flag shared with the indicator thread; one scheduling thread
// per plant database.
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/dataset/mem_table.h"
#include "core/types.h"
#include "dbthreads/db_thread.h"
#include "dbthreads/kpi_rotinas.h"

namespace vyn::dbthreads {

// The scheduling settings of company 1 (TCFG_SER), read at every run.
struct CfgServico {
  bool DDO_ATIVO = false;  // the column holds 1 or 2
  std::optional<int> DDO_OTIMIZAR_COM_QNTS_OP;  // the longest queue kept; null keeps them all
  int DDO_METODO_DISTR_OP = 0;
  bool DDO_AGRUPAR_OS = false;
  std::string DDO_AGRUPAR_OS_CAMPO = "TOS_AUX.CAMPO_ADICIONAL10";
  int DDO_TP_TEMPO_ATRAVESSA = 0;
  bool DDO_UTILIZAR_TRANSF_LOTE = false;
  bool DDO_TRAVAR_TAREFAS_INI = false;
  bool DDO_CONSID_DT_ENTREGA_MAT = false;
  bool DDO_IGNORA_MAT_CANCEL_COM = false;
};

// The qualified column a grouping code stands for (1..23; any other code
// the last sub-order field).
std::string CampoAgrupamentoDDO(int64_t codigo);

// One active machine of company 1 and its scheduling rules (1 = on).
struct MaquinaDDO {
  int COD_EMPRESA = 0;
  int COD_MAQUINA = 0;
  int DDO_CONSID_INI_MAIS_CEDO = 0;
  int DDO_CONSID_DT_ENTREGA_MAT = 0;
  int DDO_CONSID_DEPEND_ORDENS = 0;
  int DDO_AGUARDAR_OP_ANTERIOR = 0;
};
using MaquinasDDO = std::vector<MaquinaDDO>;

// The total-time text "h:m:s" less the setup's time of day, each part two
// digits at least ("00:00:00" when the setup is longer; fractions truncate
// to whole seconds). Throws std::invalid_argument for a text that is not
// three numbers.
std::string CalcularTempoOperacao(std::string_view total, TDateTime setup);

// The text cut to `maximo` characters (UTF-8), never inside a character.
std::string CortarTexto(const std::string& texto, size_t maximo = 250);

// A sub-order's check result, as the per-run caches keep it.
struct ResultadoVerificacao {
  bool pendente = false;
  std::string texto;
};
using ChaveSubOrdem = std::tuple<int, int, int>;
using CacheVerificacao = std::map<ChaveSubOrdem, ResultadoVerificacao>;

// The engine-specific statements of a run; tests read their SQL Server text.
namespace sql_ddo {
// The run's temporary task table, local to the session on both engines.
std::string TabelaTemporaria(data::DriverKind kind);
std::vector<std::string> CriarTabelaTemporaria(data::DriverKind kind);
std::string ApagarTabelaTemporaria(data::DriverKind kind);
// Gives the rows of TLISTA_TAREFA the codes n, n + 1, ... in one statement.
std::string Renumerar(data::DriverKind kind, int n);
// The budget codes of the process's order (TOS alias O), each followed by
// "|", ascending; '' on the older system generation.
std::string ExpressaoOrcamentos(data::DriverKind kind, ETipoSistema tipo);
}  // namespace sql_ddo

class DBThreadDdo : public DBMsgThread, public virtual ::vyn::DBThreadDdo {
 public:
  // Opens the connection; the first run comes one minute after the start.
  DBThreadDdo(std::string connectionDef, std::string intervaloExecucao, std::shared_ptr<ListaLog> log,
              std::shared_ptr<ClientProtocol> cliente, bool integracao, bool isFactory, Relogio relogio = {});
  ~DBThreadDdo() override;

  void ExecultarAposThreadIndicadores() override;
  void VincularIndicadores(::vyn::DBThreadIndicadores& indicadores) override;
  // The indicator thread's end-of-run event; none skips the wait.
  void SetEvtIndicadorRecalculado(std::shared_ptr<EventoManual> evento);
  bool AguardarThreadIndicadores() const { return aguardarIndicadores_.load(); }
  bool IsFactory() const { return isFactory_; }
  ETipoSistema TipoSistema() const { return tipoSistema_; }
  // Tests stand in for the older generation of the business system.
  void SetTipoSistema(ETipoSistema tipo) { tipoSistema_ = tipo; }

  // The parts of a run, on the thread's connection.
  CfgServico LerConfiguracaoServico();
  MaquinasDDO LerMaquinasDDO();
  void ProcessarListaTarefas(const MaquinasDDO& maquinas, const CfgServico& cfg);
  void CalcularConclusaoOperacoesAbertas();
  TDateTime PrevisaoConclusaoOperacaoAberta(int empresa, int maquina);
  // The candidates; throws ErroRegistrado (logged) when the query fails.
  MemTable CarregarOperacoes();
  MemTable CarregarOperacoesDDO(const CfgServico& cfg);
  void VerificarPredecessoras(int empresa, int os, int osAux, int pred1, int pred2, CacheVerificacao& cache,
                              bool& pendente, std::string& texto);
  void VerificarPredecessorasFactory(int empresa, int os, int osAux, const std::string& predecessoras,
                                     CacheVerificacao& cache, bool& pendente, std::string& texto);
  void VerificarMaterialPendente(int empresa, int os, int osAux, bool ignorarRecusados, CacheVerificacao& cache,
                                 bool& pendente, std::string& texto);
  bool SubOrdemFinalizada(int empresa, int os, int osAux, std::string& texto);
  bool ProcessosAnterioresFinalizados(int empresa, int os, int osAux, const std::string& processo);
  void EnviarRecarregarDDO();

  // After the merge: grouping, first-task locks, resequencing, the cut to
  // length and the previous processes (db_thread_ddo_agrupamento.cpp).
  void AgruparOperacoes(const CfgServico& cfg);
  void AgruparOperacoesMaquina(int empresa, int maquina, const std::string& campo);
  void TravarPrimeiraTarefa(int empresa, int maquina);
  void TravarMaquinaProcessoDDO(int empresa, int os, int osAux, int maquina, const std::string& processo);
  void RecalcularSequenciaTarefas(int empresa, int maquina);
  void ExcluirTarefasExcedentes(std::optional<int> limite);
  void AtualizarProcessosAnteriores();
  void AtualizarInfoFilasProcessos();
  // Queues and bottlenecks of machines and service types (db_thread_ddo_filas.cpp).
  void ResetarGargalosMaquinas();
  void ResetarGargalosTiposServico();
  void AtualizarFilaMaquinas();
  void AtualizarFilaTiposServico();
  void AtualizarGargalosMaquinas();
  void AtualizarGargalosTiposServico();
  void TratarGargalosOperacoes();
  void MarcarMaquinaFormadoraGargalo(int empresa, int maquina);
  void MarcarTipoFormadorGargalo(int empresa, int tipo);

 protected:
  void Execute() override;

 private:
  struct Walk;
  // False when terminated while waiting for the indicator thread.
  bool AguardarIndicadores();
  void ExecutarPasso(int tabs, const char* texto, const char* erro, const std::function<void()>& passo);
  void GarantirKpiMaquinas();
  void GarantirKpiTiposMaquina();
  void AtualizarProcessosComEstatisticas();
  void LimparTarefasFinalizadas();
  MemTable AbrirCandidatos(const std::string& sql, const data::Params& params);
  std::string ColunasCandidatos(const std::string& dataIni, const std::string& dataFim,
                                const std::string& nomeOperacao);
  std::string FiltrosCandidatos();

  // The build (db_thread_ddo_lista.cpp).
  bool GerarListaTarefas(const MemTable& candidatos, const MaquinasDDO& maquinas, const CfgServico& cfg, Walk& w);
  void PrepararLista(const MaquinasDDO& maquinas, Walk& w);
  void CompactarTarefasIniciais();
  void CriarTabelaTemporaria();
  void InserirPrimeiraOperacaoMaquinas(const MaquinasDDO& maquinas, Walk& w);
  bool Avaliar(const MemTable& cand, size_t linha, const MaquinasDDO& maquinas, const CfgServico& cfg, Walk& w);
  // The checks of a candidate; false when it must wait (its notes written).
  bool VerificarDatas(const MemTable& cand, size_t linha, const Operacao& op, const MaquinaDDO& m);
  bool VerificarAnterior(const MemTable& cand, size_t linha, const Operacao& op, const CfgServico& cfg, Walk& w);
  bool VerificarSubOrdem(const MemTable& cand, size_t linha, const Operacao& op, const MaquinaDDO& m,
                         const CfgServico& cfg, Walk& w);
  void GravarNotas(const Operacao& op, const std::string& texto, bool problema);
  void LimparListaTarefas();
  void Mesclar(Walk& w);
  MemTable PrimeiraOperacao(int maquina, bool aberta);
  void EmTransacao(const std::function<void()>& corpo);
  // The list's figures reset, the merge and every step after it that
  // changes the list or its figures, inside the list transaction.
  void ZerarFilasMaquinas();
  void PosProcessarLista(const MaquinasDDO& maquinas, const CfgServico& cfg);
  void InterromperSeEncerrado() const;

  // Candidates and task rows (db_thread_ddo_candidatos.cpp).
  Operacao CriarOperacao(const MemTable& cand, size_t linha, Walk& w);
  void AdicionarOperacao(const Operacao& op, const MemTable& cand, size_t linha, Walk& w);
  void InserirTarefa(const Operacao& op, const MemTable& cand, size_t linha, const std::string& tempo,
                     const std::string& tabela);
  bool ProcessoTravadoMaquina(int empresa, int os, int osAux, const std::string& processo);

  std::atomic<ETipoSistema> tipoSistema_{ETipoSistema::tsJUV5};
  bool isFactory_ = false;
  std::atomic<bool> aguardarIndicadores_{false};
  mutable std::mutex eventoMutex_;
  std::shared_ptr<EventoManual> evtIndicador_;
};

}  // namespace vyn::dbthreads
