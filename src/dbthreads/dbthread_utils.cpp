/*
 * Gives the periodic database threads free functions that work on the caller's connection and hand
 * results back by value, or fill a list the caller owns. Settings flow from TINI to the ini file
 * and back into TINI. Shift rows flow from the database through the day splitter into interval
 * lists, which the lookup functions then search by sensor id and moment. State shared between
 * threads is a process-wide cache of company lists, plus locks around numbering, date writing and
 * shift reloading. The shift list must be loaded before a lookup can find anything in it.
 */
#include "dbthreads/dbthread_utils.h"

#include <cmath>
#include <map>
#include <mutex>

#include "core/codepage.h"
#include "core/inifile.h"
#include "core/regional.h"
#include "production/serverjuv_utils.h"
#include "runtime/tini.h"

namespace vyn::dbthreads {
namespace {

// The last millisecond that still belongs to the day; one more would be time 0 of the next day and
// would compare as smaller than every start.
TDateTime FimDoDia() { return EncodeTime(23, 59, 59, 999); }

// Adds a separator only when the folder lacks one, in either slash style: "./" gives
// "./VYNColetor.ini", "conf" gives "conf/VYNColetor.ini". An empty folder leaves the bare file
// name.
std::string JuntarCaminho(std::string_view pasta, std::string_view arquivo) {
  if (pasta.empty()) return std::string(arquivo);
  std::string caminho(pasta);
  if (caminho.back() != '/' && caminho.back() != '\\') caminho += '/';
  return caminho + std::string(arquivo);
}

}  // namespace

void ExecutarSQL(data::Connection& conexao, std::string_view sql, const data::Params& params) {
  conexao.Execute(sql, params);
}

MemTable AbrirConsulta(data::Connection& conexao, std::string_view sql, const data::Params& params) {
  return conexao.Query(sql, params);
}

ETipoCampoBlob TipoCampoBlobDoTipo(std::string_view tipoDado) {
  return LowerCase(Trim(tipoDado)) == "image" ? ETipoCampoBlob::tcImage : ETipoCampoBlob::tcVarbinary;
}

ETipoCampoBlob GetTipoCampoBlob(data::Connection& conexao) {
  // Catalogue names are upper case on SQL Server and lower case here.
  const MemTable t = conexao.Query(
      "select DATA_TYPE from INFORMATION_SCHEMA.COLUMNS where upper(TABLE_NAME) = :TABELA and "
      "upper(COLUMN_NAME) = :COLUNA",
      {{"TABELA", "TOS"}, {"COLUNA", "OBS"}});
  // No row means the catalogue does not list the column; the binary type is then assumed, so
  // writers go through the dialect's conversion.
  return t.IsEmpty() ? ETipoCampoBlob::tcVarbinary : TipoCampoBlobDoTipo(t.Get(0, 0).AsString());
}

// Works on SQL text, not on data: the result is spliced into a statement, so `valor` should be a
// parameter name such as ":OBS" rather than the note itself.
std::string ConverterValorBlob(const data::SqlDialect& dialeto, bool converter, std::string_view valor) {
  return converter ? dialeto.TextToBinary(valor) : std::string(valor);
}

Value ValorBlob(std::string_view texto) { return Value::FromBytes(Utf8ToCp1252(texto)); }

std::string GetListaEmpresas(data::Connection& conexao) {
  static std::mutex travaCache;
  static std::map<std::string, std::string> cache;
  // Upper-casing lets spellings of one definition name that differ only in case share an entry; a
  // connection without a name is told apart by its database key.
  const std::string chave = conexao.ConnectionDefName().empty() ? conexao.DatabaseKey()
                                                                 : UpperCase(conexao.ConnectionDefName());
  {
    // The lock is released before the queries, so a slow database does not hold up threads whose
    // list is already cached. Two threads may therefore build the same list at once.
    std::lock_guard lock(travaCache);
    const auto achado = cache.find(chave);
    if (achado != cache.end()) return achado->second;
  }
  const MemTable t = conexao.Query(
      "select CODIGO, MANTER_SINC_MAQUINA, MANTER_SINC_FUNCIONARIO, MANTER_SINC_CLIENTE_FORNE from TEMPRESA "
      "order by CODIGO");
  // Both checks throw before anything is cached, so a failed call leaves no entry and the next
  // call reads TEMPRESA again.
  if (t.IsEmpty())
    throw std::runtime_error("Verifique o cadastro de empresas: nenhuma empresa encontrada na base de dados!");
  std::optional<size_t> padrao;
  for (size_t r = 0; r < t.RowCount(); ++r)
    if (t.Get(r, "CODIGO").AsInteger() == kEmpresaPadrao) padrao = r;
  if (!padrao)
    throw std::runtime_error("Verifique o cadastro de empresas: empresa código \"" + std::to_string(kEmpresaPadrao) +
                             "\" não encontrada na base de dados!");
  // All three switches of company 1 must be 1; a single one that is off narrows the list to
  // company 1. The switches of the other companies are not looked at.
  const bool compartilha = t.Get(*padrao, "MANTER_SINC_MAQUINA").AsInteger() == 1 &&
                           t.Get(*padrao, "MANTER_SINC_FUNCIONARIO").AsInteger() == 1 &&
                           t.Get(*padrao, "MANTER_SINC_CLIENTE_FORNE").AsInteger() == 1;
  std::string lista = "(";
  if (compartilha) {
    for (size_t r = 0; r < t.RowCount(); ++r)
      lista += (r ? ", " : "") + std::to_string(t.Get(r, "CODIGO").AsInteger());
  } else {
    lista += std::to_string(kEmpresaPadrao);
  }
  lista += ")";
  std::lock_guard lock(travaCache);
  // emplace keeps an entry another thread stored meanwhile, and that entry is what gets returned,
  // so all callers see the same list. The return value is copied while the lock is still held.
  return cache.emplace(chave, lista).first->second;
}

void InserirCfgFatoRelevante(data::Connection& conexao, const CfgFatoRelevante& cfg) {
  const bool converter = GetTipoCampoBlob(conexao) == ETipoCampoBlob::tcVarbinary;
  // Only the expression around :OBS varies with the column type; the values themselves are bound
  // as parameters.
  conexao.Execute(
      "insert into TCFG_FATOS_RELEVANTES (COD_EMPRESA, CODIGO, DESCRICAO, ATIVO, INTERVALO_VERIFICACAO, "
      "INTERVALO_REENVIO, TEMPO, OBS) values (:COD_EMPRESA, :CODIGO, :DESCRICAO, :ATIVO, :INTERVALO_VERIFICACAO, "
      ":INTERVALO_REENVIO, :TEMPO, " +
          ConverterValorBlob(conexao.Dialect(), converter, ":OBS") + ")",
      {{"COD_EMPRESA", cfg.CodEmpresa},
       {"CODIGO", cfg.Codigo},
       {"DESCRICAO", cfg.Descricao},
       {"ATIVO", cfg.Ativo ? 1 : 0},
       {"INTERVALO_VERIFICACAO", cfg.IntervaloVerificacao},
       {"INTERVALO_REENVIO", cfg.IntervaloReenvio},
       {"TEMPO", cfg.Tempo},
       {"OBS", ValorBlob(cfg.Obs)}});
}

void InserirCfgPadrao(data::Connection& conexao, int empresa, int codigo) {
  // Must come before the lookup: kind 1 sits at index 0 and kind 11 at index 10, while 0 would
  // turn into a huge unsigned index.
  if (codigo < 1 || codigo > static_cast<int>(kFatosRelevantes.size()))
    throw std::invalid_argument("fato relevante " + std::to_string(codigo) + " desconhecido");
  const DefinicaoFatoRelevante& d = kFatosRelevantes[static_cast<size_t>(codigo - 1)];
  CfgFatoRelevante cfg;
  cfg.CodEmpresa = empresa;
  cfg.Codigo = d.codigo;
  cfg.Ativo = true;
  cfg.Descricao = d.descricao;
  cfg.Obs = d.obs;
  // A time text that cannot be read is stored as 0 instead of failing the insert.
  cfg.IntervaloVerificacao = LerHorario(d.verificacao).value_or(0);
  cfg.IntervaloReenvio = LerHorario(d.reenvio).value_or(0);
  cfg.Tempo = LerHorario(d.tempo).value_or(0);
  InserirCfgFatoRelevante(conexao, cfg);
}

// The number each of these wrappers passes is the kind's position in kFatosRelevantes, counted
// from 1, so reordering that table would change which row they insert.
void InserirCfgTempoSetupUltrapassado(data::Connection& c, int empresa) { InserirCfgPadrao(c, empresa, 1); }
void InserirCfgTempoMotivoParada(data::Connection& c, int empresa) { InserirCfgPadrao(c, empresa, 2); }
void InserirCfgTempoOperacaoUltrapassado(data::Connection& c, int empresa) { InserirCfgPadrao(c, empresa, 3); }
void InserirCfgMaquinaParadaSemJustificativa(data::Connection& c, int empresa) { InserirCfgPadrao(c, empresa, 4); }
void InserirCfgMaquinaTrabalhandoSemApontamento(data::Connection& c, int empresa) { InserirCfgPadrao(c, empresa, 5); }
void InserirCfgMaquinaGargalo(data::Connection& c, int empresa) { InserirCfgPadrao(c, empresa, 6); }
void InserirCfgMaquinaPrevisaoOciosidade(data::Connection& c, int empresa) { InserirCfgPadrao(c, empresa, 7); }
void InserirCfgMaquinaGeradoraGargalo(data::Connection& c, int empresa) { InserirCfgPadrao(c, empresa, 8); }
void InserirCfgTipoServicoGargalo(data::Connection& c, int empresa) { InserirCfgPadrao(c, empresa, 9); }
void InserirCfgTipoServicoPrevisaoOciosidade(data::Connection& c, int empresa) { InserirCfgPadrao(c, empresa, 10); }
void InserirCfgTipoServicoFormadorGargalo(data::Connection& c, int empresa) { InserirCfgPadrao(c, empresa, 11); }

std::optional<TDateTime> LerHorario(std::string_view texto) { return TryStrToTime(texto); }

TDateTime DataUltimaExecucaoInicial(std::string_view intervalo, std::string_view atraso, TDateTime agora) {
  // With an interval of 00:20:00, a delay of 00:05:00 and a start at 10:00, the result is 09:45;
  // twenty minutes after that is 10:05, five minutes past the start.
  return agora - (LerHorario(intervalo).value_or(0) - LerHorario(atraso).value_or(0));
}

std::string LerConfiguracaoColetor(std::string_view secao, std::string_view chave, std::string_view padrao,
                                   data::Connection& conexao, std::string_view arquivo, std::string_view pasta) {
  // Asked with an empty default so that a missing setting can be told from a stored one and the
  // ini file gets its turn.
  std::string valor = VYNIni::GetValue(conexao, secao, chave, "");
  if (!valor.empty()) return valor;
  const IniFile ini(JuntarCaminho(pasta, arquivo));
  valor = ini.ReadString(secao, chave, padrao);
  // The default is stored too, not just a value found in the file. From then on TINI answers
  // first, and later edits of the ini file have no effect on this key.
  if (!valor.empty()) VYNIni::SetValue(conexao, secao, chave, valor);
  return valor;
}

int ProximoCodigo(data::Connection& conexao, std::string_view tabela, std::string_view coluna) {
  std::lock_guard lock(TravaProximoCodigo());
  // Table and column are joined into the text because identifiers cannot be bound as parameters.
  const Value v = conexao.QueryValue("select coalesce(max(" + std::string(coluna) + "), 0) + 1 as max_value from " +
                                     std::string(tabela));
  return static_cast<int>(v.AsInteger(1));
}

TDateTime LerDataColetor(data::Connection& conexao, std::string_view chave) {
  constexpr const char* kPadrao = "2021-01-11T00:00:00.000Z";
  std::optional<TDateTime> data;
  try {
    // Reading a missing key also writes the default into TINI, through LerConfiguracaoColetor. An
    // error here is swallowed and the default date used, whereas an error in the TOS query below
    // reaches the caller.
    data = TryISO8601ToDate(LerConfiguracaoColetor(kSecaoColetor, chave, kPadrao, conexao));
  } catch (const std::exception&) {
  }
  if (!data) data = TryISO8601ToDate(kPadrao);
  // Only the date part is compared, so the marker works with any time of day.
  if (DateOf(*data) == EncodeDate(100, 1, 1))
    data = conexao.QueryValue("select min(DT_APROVACAO) from TOS").AsDateTime();
  return *data;
}

void GravarDataColetor(data::Connection& conexao, std::string_view chave, TDateTime data) {
  // Held across both the table check and the write, so that two writers do not interleave them.
  std::lock_guard lock(TravaDataColetor());
  VYNIni::TestIniTable(conexao);  // writing does not create it
  VYNIni::SetValue(conexao, kSecaoColetor, chave, DateToISO8601(data));
}

int GetCodSetup(data::Connection& conexao) {
  return static_cast<int>(
      conexao.QueryValue("select COD_MOT_PAR_SETUP from TCFG_SER where COD_EMPRESA = :COD_EMPRESA",
                         {{"COD_EMPRESA", kEmpresaPadrao}})
          .AsInteger(0));
}

// ---- machine shifts ------------------------------------------------------------

const TurnoMaquina* LocalizarTurnoMaquina(const std::vector<TurnoMaquina>* turnos, std::string_view id) {
  // The result points into the caller's vector and is valid only until that list changes;
  // CarregarTurnosMaquinas clears it on reload.
  if (!turnos) return nullptr;
  const TurnoMaquina* achado = nullptr;
  for (const TurnoMaquina& t : *turnos)
    if (SameText(Trim(t.Id), Trim(id))) achado = &t;
  return achado;
}

const TurnoMaquinaIntervalo* LocalizarIntervaloTurno(const std::vector<TurnoMaquina>* turnos, std::string_view id,
                                                     TDateTime momento) {
  const TurnoMaquina* turno = LocalizarTurnoMaquina(turnos, id);
  if (!turno) return nullptr;
  const int dia = DayOfWeek(momento);
  // Times are day fractions in floating point; comparing whole milliseconds keeps rounding from
  // pushing a moment off an interval's edge. Where two intervals share an edge, the earlier one in
  // the list wins.
  const int64_t hora = EmMilissegundos(TimeOf(momento));
  for (const TurnoMaquinaIntervalo& i : turno->Intervalos)
    if (i.DiaSemana == dia && EmMilissegundos(i.Inicio) <= hora && hora <= EmMilissegundos(i.Fim)) return &i;
  return nullptr;
}

ETipoTurnoMaquina GetTipoTurnoMaquina(const TurnoMaquinaIntervalo* intervalo) {
  return intervalo ? intervalo->TipoTurnoMaquina : ETipoTurnoMaquina::wsForaDoTurno;
}

// Rows 08:00-12:00 and 13:00-17:00 give five intervals: outside 00:00-08:00, inside 08:00-12:00,
// outside 12:00-13:00, inside 13:00-17:00 and outside 17:00-23:59:59.999. `anterior` carries the
// end of the last row, which is why the rows must come sorted by start.
std::vector<TurnoMaquinaIntervalo> IntervalosDoDia(int diaSemana,
                                                   const std::vector<std::pair<TDateTime, TDateTime>>& linhas) {
  std::vector<TurnoMaquinaIntervalo> dia;
  auto adicionar = [&](TDateTime inicio, TDateTime fim, ETipoTurnoMaquina tipo) {
    dia.push_back({diaSemana, inicio, fim, tipo});
  };
  TDateTime anterior = 0;
  for (const auto& [inicio, fim] : linhas) {
    // Strictly greater, so rows that touch, or a first row starting at midnight, produce no empty
    // gap.
    if (EmMilissegundos(inicio) > EmMilissegundos(anterior))
      adicionar(anterior, inicio, ETipoTurnoMaquina::wsForaDoTurno);
    adicionar(inicio, fim, ETipoTurnoMaquina::wsDentroDoTurno);
    anterior = fim;
  }
  if (linhas.empty() || EmMilissegundos(anterior) < EmMilissegundos(FimDoDia()))
    adicionar(anterior, FimDoDia(), ETipoTurnoMaquina::wsForaDoTurno);
  return dia;
}

namespace {

TurnoMaquina CarregarTurno(data::Connection& conexao, const MemTable& turnos, size_t r) {
  TurnoMaquina turno;
  // The id is the one of the machine's sensor, not of the shift, so lookups go by sensor and
  // machines on the same shift each get their own copy.
  turno.Id = turnos.Get(r, "IDVYN").AsString();
  turno.Codigo = static_cast<int>(turnos.Get(r, "CODIGO").AsInteger());
  turno.Descricao = turnos.Get(r, "DESCRICAO").AsString();
  const MemTable det = conexao.Query(
      "select DIA_SEMANA, INICIO, FIM from TTURNOMQDET where COD_EMPRESA = :COD_EMPRESA and COD_TURNOMQ = :CODIGO "
      "order by DIA_SEMANA, INICIO",
      {{"COD_EMPRESA", kEmpresaPadrao}, {"CODIGO", turno.Codigo}});
  // Weekdays without rows are passed on as well and become one outside interval for the whole day,
  // so the shift covers all seven days. TimeOf drops any date stored with the times.
  for (int dia = 1; dia <= 7; ++dia) {
    std::vector<std::pair<TDateTime, TDateTime>> linhas;
    for (size_t k = 0; k < det.RowCount(); ++k)
      if (det.Get(k, "DIA_SEMANA").AsInteger() == dia)
        linhas.emplace_back(TimeOf(det.Get(k, "INICIO").AsDateTime()), TimeOf(det.Get(k, "FIM").AsDateTime()));
    for (TurnoMaquinaIntervalo& i : IntervalosDoDia(dia, linhas)) turno.Intervalos.push_back(i);
  }
  return turno;
}

}  // namespace

bool CarregarTurnosMaquinas(data::Connection& conexao, std::vector<TurnoMaquina>& turnos) {
  // Does not wait: a caller that finds a reload under way returns at once and keeps its present
  // list.
  std::unique_lock lock(TravaTurnosMaquinas(), std::try_to_lock);
  if (!lock.owns_lock()) return false;
  // Cleared only once the lock is held. If a query below throws, the list stays empty or holds
  // just the shifts loaded so far.
  turnos.clear();
  const MemTable t = conexao.Query(
      "select S.IDVYN, T.CODIGO, T.DESCRICAO from TMAQUINA M "
      "join TTURNOMQ T on T.COD_EMPRESA = M.COD_EMPRESA and T.CODIGO = M.COD_TURNO_MAQ "
      "join TSENSOR S on S.CODIGO = M.COD_SENSOR "
      "where coalesce(M.INATIVO, 0) = 0 and coalesce(M.SENSORIZADA, 0) = 1 and T.COD_EMPRESA = :COD_EMPRESA "
      "order by M.CODIGO",
      {{"COD_EMPRESA", kEmpresaPadrao}});
  for (size_t r = 0; r < t.RowCount(); ++r) turnos.push_back(CarregarTurno(conexao, t, r));
  return true;
}

}  // namespace vyn::dbthreads
