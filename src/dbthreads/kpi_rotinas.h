#pragma once
// Routines the indicator and task-list scheduling threads share: indicator
// rows that must exist, planning notes, the task list's predecessor table,
// a company's scheduling settings, a task's urgency, and when a process can
// start, when it ended and how many hours went into it, following the chain
// of processes of its sub-order.
//
// Keys: company, order and sub-order are integers, the process code a text.
// A date from a date column and a time column is the date of the first plus
// the time of day of the second. Missing dates come back as -1.0; below 1000
// (days) counts as no date. `agora` is the caller's clock. Database errors
// reach the caller.
#include <string>
#include <vector>

#include "core/datetime.h"
#include "framework/data/connection/connection.h"

namespace vyn::dbthreads {

inline constexpr TDateTime kSemData = -1.0;
// Whether a date value stands for a date at all.
inline bool TemData(TDateTime valor) { return valor >= 1000; }

// The keys of one process.
struct ChaveProcesso {
  int empresa = 0;
  int os = 0;
  int osAux = 0;
  std::string processo;
};

// ---- indicator rows ----------------------------------------------------------
bool ExisteKpiMaquina(data::Connection& c, int empresa, int maquina);
void GarantirKpiMaquina(data::Connection& c, int empresa, int maquina);
bool ExisteKpiTipoMaquina(data::Connection& c, int empresa, int tipoMaquina);
void GarantirKpiTipoMaquina(data::Connection& c, int empresa, int tipoMaquina);

// ---- planning notes (blob columns; `converter`: the thread's TipoCampoBlob is tcVarbinary) ----
void LimparInformacoesDDOProcessos(data::Connection& c);
// Without `sobrescrever`, only where the note is null or empty.
void GravarInformacaoDDOProcesso(data::Connection& c, bool converter, const ChaveProcesso& p, const std::string& texto,
                                 bool sobrescrever);
void LimparInformacoesDDOOSAux(data::Connection& c, bool converter);
// The text while the sub-order stands below 100 per cent, else "Ordem de
// serviço concluída"; the problem flag either way.
void GravarInformacaoDDOOSAux(data::Connection& c, bool converter, int empresa, int os, int osAux,
                              const std::string& texto, bool problema, bool sobrescrever);

// ---- the task list's predecessor table -------------------------------------------
void LimparPredecessorasListaTarefa(data::Connection& c);
bool ExistePredecessoraListaTarefa(data::Connection& c, int empresa, int os, int osAux, int predecessora);
void InserirPredecessoraListaTarefa(data::Connection& c, int empresa, int os, int osAux, int predecessora);
void RegistrarPredecessoraListaTarefa(data::Connection& c, int empresa, int os, int osAux, int predecessora);
// The parts between ";" (leading blanks ignored) that read as integers.
std::vector<int> TextoParaListaInteiros(const std::string& texto);
int GetCodOSAuxPorTaskIndex(data::Connection& c, int empresa, int os, int taskIndex);

// ---- scheduling settings -----------------------------------------------------------
// Factor 2.0 and kind 1 unless the company's TCFG_SER row says otherwise;
// without a row the two switches stay as given.
void LerConfiguracaoDDO(data::Connection& c, int empresa, double& fatorConfianca, int& tipoTempoAtravessamento,
                        bool& calcAutoHorasFilas, bool& nivelConfiancaAuto);
// The factor of a confidence level 0..7; 2.0 for any other.
double FatorConfianca(int nivel);
// 0, 1 (urgent) or 2 (late) at `agora`; the operation's hours count in
// whole seconds against the planned window.
int CalcularNivelUrgencia(TDateTime inicioPrevisto, TDateTime fimPrevisto, TDateTime primeiroApontamento,
                          double tempoTakt, double totalHoras, TDateTime agora);

// ---- process times and machines ------------------------------------------------------
double HorasApontamentoAberto(data::Connection& c, const ChaveProcesso& p, TDateTime agora);
double HorasControlePH(data::Connection& c, const ChaveProcesso& p);
bool ServicoTerceiroProcesso(data::Connection& c, const ChaveProcesso& p);
bool GetDtFinalizacaoProcesso(data::Connection& c, const ChaveProcesso& p, TDateTime& data);
bool ExisteApontamentoAberto(data::Connection& c, const ChaveProcesso& p, TDateTime& data, TDateTime agora);
bool GetDtUltimoControlePH(data::Connection& c, const ChaveProcesso& p, TDateTime& data);
TDateTime GetDtFimProcesso(data::Connection& c, const ChaveProcesso& p, TDateTime agora);
void GetMaquinaUltimoControlePH(data::Connection& c, const ChaveProcesso& p, int& maquina, std::string& nome);
// Empty when the process has no previous one in planning. A database
// error comes back wrapped with the keys.
std::string GetCodProcessoAnterior(data::Connection& c, const ChaveProcesso& p);
void GetFimProcesso(data::Connection& c, const ChaveProcesso& p, bool terceiro, TDateTime& fim, int& maquina,
                    std::string& nome, TDateTime agora);
void GetInicioProcesso(data::Connection& c, const ChaveProcesso& p, TDateTime& inicio, int& maquina,
                       std::string& nome, TDateTime agora);
void GetTemposProcessoAnterior(data::Connection& c, const ChaveProcesso& p, TDateTime& tempoSetup,
                               double& horasRealizadas, double& horasEstimadasUni, double& totalHoras,
                               TDateTime agora);
void GetTipoMaquinaProcesso(data::Connection& c, const ChaveProcesso& p, std::string& processoAnterior,
                            int& tipoMaquina, std::string& nomeTipoMaquina);
// Hours from the process's possible start to `referencia` (now when below
// 1000); 0 without a start or when the reference lies before it.
double HorasDesdeInicioProcesso(data::Connection& c, const ChaveProcesso& p, TDateTime referencia, TDateTime agora);

}  // namespace vyn::dbthreads
