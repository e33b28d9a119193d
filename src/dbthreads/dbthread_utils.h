#pragma once
// Routines the periodic database threads share (unit VYN.ServerJUV.Utils):
// statements on the calling thread's connection, how the database stores
// long texts, the companies a calculation covers, the default rows of the
// relevant-event configuration, the first-run time of a thread, the
// collector's settings (TINI first, then "VYNColetor.ini"), numbering, the
// setup stop code and the machine-shift calendar. None keeps a connection of
// its own; database errors reach the caller unless said otherwise.
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/datetime.h"
#include "core/dataset/mem_table.h"
#include "core/types.h"
#include "framework/data/connection/connection.h"

namespace vyn::dbthreads {

// How the database stores long texts such as TOS.OBS.
enum class ETipoCampoBlob { tcImage, tcVarbinary };

// The company whose settings stand for the whole database.
inline constexpr int kEmpresaPadrao = 1;

void ExecutarSQL(data::Connection& conexao, std::string_view sql, const data::Params& params = {});
MemTable AbrirConsulta(data::Connection& conexao, std::string_view sql, const data::Params& params = {});

// "image" (any case, blanks around) as TOS.OBS's type is tcImage; anything
// else, no such column included, tcVarbinary.
ETipoCampoBlob GetTipoCampoBlob(data::Connection& conexao);
ETipoCampoBlob TipoCampoBlobDoTipo(std::string_view tipoDado);
// The SQL expression that writes `valor` (an expression, usually a bound
// parameter holding Windows-1252 bytes) into a long-text column: through the
// dialect's text-to-binary conversion when `converter` is set.
std::string ConverterValorBlob(const data::SqlDialect& dialeto, bool converter, std::string_view valor);
// A note as the bound value of a long-text column: its Windows-1252 bytes.
Value ValorBlob(std::string_view texto);

// The companies a calculation covers as an SQL list, "(1, 3, 7)": every
// company when company 1 shares machines, employees and customers, else
// "(1)". Cached per connection definition for the life of the process.
// Throws when TEMPRESA is empty or lacks company 1.
std::string GetListaEmpresas(data::Connection& conexao);

// One row of TCFG_FATOS_RELEVANTES; times as day fractions.
struct CfgFatoRelevante {
  int CodEmpresa = 0;
  int Codigo = 0;
  bool Ativo = false;
  std::string Descricao;
  std::string Obs;
  TDateTime IntervaloVerificacao = 0;
  TDateTime IntervaloReenvio = 0;
  TDateTime Tempo = 0;
};

// One relevant-event kind: its default configuration row and the format
// its events are written with ("%s" arguments).
struct DefinicaoFatoRelevante {
  int codigo;
  const char* descricao;
  const char* obs;
  const char* formato;
  const char* verificacao;  // hh:nn:ss
  const char* reenvio;
  const char* tempo;
};
// Kinds 1 to 11, in order.
extern const std::array<DefinicaoFatoRelevante, 11> kFatosRelevantes;

void InserirCfgFatoRelevante(data::Connection& conexao, const CfgFatoRelevante& cfg);
// The active default row of the kind (1..11) for the company.
void InserirCfgPadrao(data::Connection& conexao, int empresa, int codigo);
void InserirCfgTempoSetupUltrapassado(data::Connection& conexao, int empresa);
void InserirCfgTempoMotivoParada(data::Connection& conexao, int empresa);
void InserirCfgTempoOperacaoUltrapassado(data::Connection& conexao, int empresa);
void InserirCfgMaquinaParadaSemJustificativa(data::Connection& conexao, int empresa);
void InserirCfgMaquinaTrabalhandoSemApontamento(data::Connection& conexao, int empresa);
void InserirCfgMaquinaGargalo(data::Connection& conexao, int empresa);
void InserirCfgMaquinaPrevisaoOciosidade(data::Connection& conexao, int empresa);
void InserirCfgMaquinaGeradoraGargalo(data::Connection& conexao, int empresa);
void InserirCfgTipoServicoGargalo(data::Connection& conexao, int empresa);
void InserirCfgTipoServicoPrevisaoOciosidade(data::Connection& conexao, int empresa);
void InserirCfgTipoServicoFormadorGargalo(data::Connection& conexao, int empresa);

// A time text ("00:20:00") as a time of day; nullopt for anything else.
std::optional<TDateTime> LerHorario(std::string_view texto);
// agora - (intervalo - atraso): the first run then comes `atraso` after the
// start. Texts that are no time count as 0.
TDateTime DataUltimaExecucaoInicial(std::string_view intervalo, std::string_view atraso, TDateTime agora);

// The collector's settings file and the folder the threads read it from.
inline constexpr const char* kArquivoColetor = "VYNColetor.ini";
inline constexpr const char* kPastaColetor = "./";
inline constexpr const char* kSecaoColetor = "SERVIDOR_COLETOR";

// TINI's value; when empty, the ini file's (or the default), stored into
// TINI when not empty. A missing ini file counts as empty.
std::string LerConfiguracaoColetor(std::string_view secao, std::string_view chave, std::string_view padrao,
                                   data::Connection& conexao, std::string_view arquivo = kArquivoColetor,
                                   std::string_view pasta = kPastaColetor);

// max(coluna) + 1, 1 for an empty table; one caller at a time in the
// process. Table and column are the program's own names.
int ProximoCodigo(data::Connection& conexao, std::string_view tabela, std::string_view coluna);

// The date stored under the key of SERVIDOR_COLETOR ("2021-01-11T00:00:00.000Z"
// when missing or unreadable); a stored 0100-01-01 gives the earliest
// TOS.DT_APROVACAO.
TDateTime LerDataColetor(data::Connection& conexao, std::string_view chave);
// Stores it as "yyyy-mm-ddThh:nn:ss.zzzZ" (local time), one writer at a time.
void GravarDataColetor(data::Connection& conexao, std::string_view chave, TDateTime data);

// TCFG_SER.COD_MOT_PAR_SETUP of company 1; 0 when null or missing.
int GetCodSetup(data::Connection& conexao);

// ---- machine shifts ----------------------------------------------------------

// The last shift whose Id matches (trimmed, case-insensitive); null if none.
const TurnoMaquina* LocalizarTurnoMaquina(const std::vector<TurnoMaquina>* turnos, std::string_view id);
// Its first interval of the moment's weekday (1 = Sunday) that encloses the
// moment's time of day, both ends included; null if none.
const TurnoMaquinaIntervalo* LocalizarIntervaloTurno(const std::vector<TurnoMaquina>* turnos, std::string_view id,
                                                     TDateTime momento);
ETipoTurnoMaquina GetTipoTurnoMaquina(const TurnoMaquinaIntervalo* intervalo);
// The day of a shift from its rows (start, end as times of day, in order):
// inside for each row, outside for the gaps and the rest of the day up to
// 23:59:59.999.
std::vector<TurnoMaquinaIntervalo> IntervalosDoDia(int diaSemana,
                                                   const std::vector<std::pair<TDateTime, TDateTime>>& linhas);
// Reloads the shifts of the sensor-equipped active machines of company 1,
// one per machine. Returns false, the list untouched, when another thread is
// reloading.
bool CarregarTurnosMaquinas(data::Connection& conexao, std::vector<TurnoMaquina>& turnos);

}  // namespace vyn::dbthreads
