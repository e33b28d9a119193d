#pragma once
// The statistics thread: keeps one TKPI row of company 1 per day, week and
// month from the base date (DT_BASE_ESTATI) to the current period, filled
// with counts, hours, waits and best and worst performers of services,
// service orders, production processes and machines of every company of
// GetListaEmpresas. Each kind (daily, weekly, monthly) runs on its own
// interval; a run walks every period from the base date and recalculates
// the last calculated one (its progress key in TINI) and every later one.
// Runs hold the statistics flag, so two statistics threads never overlap.
//
// Periods are half-open: from the first day 00:00 up to the next period's
// start. Week rows carry the ISO week and its ISO week-year (ChaveSemana),
// as the dashboards read them; day and month rows the calendar year.
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/dataset/mem_table.h"
#include "dbthreads/db_thread.h"

namespace vyn::dbthreads {

// TKPI.TIPO_INDICADOR of a period row.
enum class TipoPeriodo { kAno = 0, kMes = 1, kSemana = 2, kDia = 3 };

// A period: its first day, the day after its last, and its row's keys.
struct Periodo {
  TipoPeriodo tipo = TipoPeriodo::kDia;
  TDateTime inicio = 0;  // 00:00 of the first day
  TDateTime fim = 0;     // 00:00 of the next period's first day
  int ano = 0;           // the ISO week-year for weeks
  int mes = 0;
  int semana = 0;  // ISO week of the first day
  int dia = 0;     // day of the month of the first day
};
Periodo PeriodoDia(TDateTime dia);
// The week holding `dia`, from its Monday.
Periodo PeriodoSemana(TDateTime dia);
// The month holding `dia`, from its first day.
Periodo PeriodoMes(TDateTime dia);

// The TOEE columns the rankings read.
inline constexpr const char* kColunasOee[] = {"PERFORMANCE", "DISPONIBILIDADE", "QUALIDADE", "OEE"};
// The best (desc) or worst (asc, NULLs first) machine of the period's TOEE
// rows by `coluna` (one of kColunasOee, else std::invalid_argument); takes
// :TIPO, :ANO and, by kind, :MES, :SEMANA, :DIA.
std::string SqlCalcularOee(const data::SqlDialect& d, const std::string& empresas, const std::string& coluna, bool pior,
                           TipoPeriodo tipo);
// "Anual", "Mensal", "Semanal", "Diário".
std::string NomeTipoPeriodo(int tipo);

class DBThreadEstatisticas : public DBMsgThread, public virtual ::vyn::DBThreadEstatisticas {
 public:
  // Opens the connection and reads DT_BASE_ESTATI (its date) and the three
  // intervals of SERVIDOR_COLETOR; an interval that is no time fails the
  // construction, naming key and value.
  DBThreadEstatisticas(std::string connectionDef, std::shared_ptr<ListaLog> log,
                       std::shared_ptr<ClientProtocol> cliente, bool integracao, Relogio relogio = {});
  ~DBThreadEstatisticas() override;

  TDateTime DtBaseCalculo() const { return dtBaseCalculo_; }
  // "hh:nn:ss"; a text that is no time throws std::invalid_argument, the
  // last valid value staying.
  std::string IntervaloExecDiario() const;
  std::string IntervaloExecSemanal() const;
  std::string IntervaloExecMensal() const;
  void SetIntervaloExecDiario(const std::string& texto);
  void SetIntervaloExecSemanal(const std::string& texto);
  void SetIntervaloExecMensal(const std::string& texto);

  // One run of that kind at the next pass, even before its interval;
  // ForceExecute asks for all three. Taken when the run starts.
  std::atomic<bool> ForceExecuteDiario{false};
  std::atomic<bool> ForceExecuteSemanal{false};
  std::atomic<bool> ForceExecuteMensal{false};

  // Runs of each kind finished (completed or not).
  uint64_t ExecucoesDiarias() const { return execucoes_[0].load(); }
  uint64_t ExecucoesSemanais() const { return execucoes_[1].load(); }
  uint64_t ExecucoesMensais() const { return execucoes_[2].load(); }

  // The period loops, on the thread's connection (also for tests and the
  // benchmark, from the thread that would run them).
  void CalcularEstatisticasDiarias(int empresa, TDateTime base);
  void CalcularEstatisticasSemanais(int empresa, TDateTime base);
  void CalcularEstatisticasMensais(int empresa, TDateTime base);
  // The row of the period for the company, created when missing.
  std::string ObterCodigoKpi(int empresa, const Periodo& p);
  void ExcluirKpiOsInvalidos();

  // The four figure groups of one period row. Each catches its own errors.
  void CalcularEstatisticasServicos(int empresa, const std::string& codigo, TDateTime inicio, TDateTime fim);
  void CalcularEstatisticasOrdensServico(int empresa, const std::string& codigo, TDateTime inicio, TDateTime fim);
  void CalcularEstatisticasProcessosProdutivos(int empresa, const std::string& codigo, TDateTime inicio, TDateTime fim);
  void CalcularEstatisticasOee(int empresa, const std::string& codigo, const Periodo& p);

 protected:
  void Execute() override;

 private:
  struct Tipo;
  std::optional<std::string> Executar(Tipo& tipo, bool forcar);
  void FinalizarExecucao(Tipo& tipo, TDateTime inicio);
  void RelatarTransacao();
  // The period's row and its four groups; the progress key is set to the
  // period's start whatever happened. `erro` is the period's error line.
  void CalcularPeriodo(int empresa, const Periodo& p, const char* chave, const std::string& erro);
  void InterromperSeTerminado() const;

  // One figure's query: its table, or (its error logged under the
  // routine's name) an empty one.
  MemTable Figura(const char* rotina, const std::string& sql, const data::Params& params);
  // The same after its announcement line.
  MemTable FiguraAnunciada(const char* anuncio, const char* rotina, const std::string& sql, const data::Params& params);
  // Setup, production, wait and stop hours of the period.
  void CalcularHorasProcessos(data::Params& p, const std::string& empresas, const data::Params& periodo);
  void LogErroCalculo(const std::string& rotina, const std::exception& e);
  // Runs the group's update; its failure logs `erro` and the message.
  void Atualizar(const std::string& sql, const data::Params& params, const char* erro);
  double CalcularOee(const Periodo& p, bool pior, const std::string& coluna, const std::string& empresas, int& maquina,
                     std::string& nome);

  TDateTime dtBaseCalculo_ = 0;
  mutable std::mutex intervalosMutex_;
  std::string intervalos_[3];
  TDateTime valores_[3] = {0, 0, 0};
  std::atomic<uint64_t> execucoes_[3] = {0, 0, 0};
  void DefinirIntervalo(int k, const std::string& nome, const std::string& texto);
  std::string Intervalo(int k) const;
  TDateTime ValorIntervalo(int k) const;
};

}  // namespace vyn::dbthreads
