/*
 * Records the intervals of machine sensors in TSEN_APONT and remembers the latest start of each
 * sensor in a list shared between threads. Closing an interval gives back the moment from which
 * the next may start. Writing one first looks up the machine's shift and an exception day of it,
 * then stores the row, and only after that updates the list. The database steps run outside the
 * list's lock, which is held just for each access to the entries.
 */
#include "production/serverjuv_utils.h"

#include <algorithm>
#include <stdexcept>

namespace vyn {
namespace {

// TDateTime counts in days, so a second is this fraction of one.
constexpr double kUmSegundo = 1.0 / 86400.0;

// Dates compared whole: the day of the month alone would take two moments
// a month apart for the same day.
bool MesmaData(TDateTime a, TDateTime b) {
  const DateTimeParts x = DecodeDateTime(a);
  const DateTimeParts y = DecodeDateTime(b);
  return x.year == y.year && x.month == y.month && x.day == y.day;
}

TDateTime MeiaNoiteSeguinte(TDateTime moment) {
  const DateTimeParts p = DecodeDateTime(moment);
  // Encoding the date alone drops the time, and adding a whole day crosses month and year ends by
  // itself: 31/12 at 22:00 gives 01/01 at 00:00.
  return EncodeDate(p.year, p.month, p.day) + 1.0;
}

// A codigo of 0 means that no shift was found; GravarIntervaloSensor relies on it to skip the
// exception lookup.
struct Turno {
  int64_t codigo = 0;
  std::string descricao;
};

// When several machines carry the same sensor, the first by company and code that has a matching
// shift decides. The inner join leaves out machines without one.
Turno TurnoDoSensor(data::Connection& db, int codSensor) {
  const MemTable t = db.Query(
      "select T.CODIGO, T.DESCRICAO from TMAQUINA M "
      "join TTURNOMQ T on T.CODIGO = M.COD_TURNO_MAQ "
      "where M.COD_SENSOR = :COD_SENSOR order by M.COD_EMPRESA, M.CODIGO",
      {{"COD_SENSOR", codSensor}});
  if (t.IsEmpty()) return {};
  return {t.Get(0, "CODIGO").AsInteger(), t.Get(0, "DESCRICAO").AsString()};
}

// An exception day joined with the one detail whose period covers the moment. The two codes are
// stored in separate columns of the interval.
struct DiaExcecao {
  int64_t codigo = 0;
  bool dentroDoTurno = false;
  std::string descricao;
  int64_t codigoDetalhe = 0;
  std::string descricaoDetalhe;
};

// The latest changed detail wins; details never changed (no DT_ALTERACAO)
// come last on both engines, which otherwise disagree on where NULLs sort.
std::optional<DiaExcecao> ExcecaoDoTurno(data::Connection& db, int64_t codTurno, TDateTime inicio) {
  // The dialect supplies the row limit both after select and at the end of the statement, so the
  // query text serves engines that want it in different places.
  const data::SqlDialect& d = db.Dialect();
  const MemTable t = db.Query(
      "select " + d.Top(1) +
          "E.CODIGO, E.TIPO_EXCECAO, E.DESCRICAO, D.CODIGO as COD_DETALHE, D.DESCRICAO as DESCRICAO_DETALHE "
          "from TDIAS_EXCECAO E join TDIAS_EXCECAODET D on D.COD_DIAS_EXCECAO = E.CODIGO "
          "where E.COD_TURNOMQ = :COD_TURNOMQ and E.INATIVO = 0 "
          "and D.DT_INICIO <= :INICIO and D.DT_FIM >= :INICIO "
          "order by case when D.DT_ALTERACAO is null then 1 else 0 end, D.DT_ALTERACAO desc, D.CODIGO desc" +
          d.Limit(1),
      {{"COD_TURNOMQ", codTurno}, {"INICIO", Value::FromDateTime(inicio)}});
  if (t.IsEmpty()) return std::nullopt;
  return DiaExcecao{t.Get(0, "CODIGO").AsInteger(), t.Get(0, "TIPO_EXCECAO").AsInteger() != 0,
                    t.Get(0, "DESCRICAO").AsString(), t.Get(0, "COD_DETALHE").AsInteger(),
                    t.Get(0, "DESCRICAO_DETALHE").AsString()};
}

std::string InicioMotivo(int turno) { return turno != 0 ? "Dentro do turno, " : "Fora do turno, "; }

}  // namespace

void ApontamentosAbertos::Registrar(int codSensor, TDateTime inicio) {
  std::lock_guard lock(mutex_);
  const auto it = std::find_if(itens_.begin(), itens_.end(),
                               [&](const ApontamentoAberto& a) { return a.CodigoSensor == codSensor; });
  if (it != itens_.end())
    it->Inicio = inicio;
  else
    itens_.push_back({codSensor, inicio});
}

std::optional<ApontamentoAberto> ApontamentosAbertos::Localizar(int codSensor) const {
  std::lock_guard lock(mutex_);
  const auto it = std::find_if(itens_.begin(), itens_.end(),
                               [&](const ApontamentoAberto& a) { return a.CodigoSensor == codSensor; });
  if (it == itens_.end()) return std::nullopt;
  return *it;
}

size_t ApontamentosAbertos::Count() const {
  std::lock_guard lock(mutex_);
  return itens_.size();
}

// Returns a snapshot: the copy is made under the lock, and later changes to the list do not show
// in it.
std::vector<ApontamentoAberto> ApontamentosAbertos::Entries() const {
  std::lock_guard lock(mutex_);
  return itens_;
}

double HorasEntre(TDateTime a, TDateTime b) { return (a - b) * 24.0; }

TDateTime FecharIntervaloSensor(data::Connection& connection, int codSensor, TDateTime inicio, TDateTime fim) {
  TDateTime fimGravado = fim;
  TDateTime resultado = fim;
  if (inicio > fim) {
    // For a start of 10:00:05 and an end of 10:00:00, FIM becomes 10:00:06, the result 10:00:07
    // and the interval lasts one second.
    fimGravado = inicio + kUmSegundo;
    resultado = fimGravado + kUmSegundo;
  } else if (!MesmaData(inicio, fim)) {
    // An interval across midnight keeps its real end and all its hours:
    // cutting it at the end of the start's day would leave the time after
    // midnight in no interval, since the caller opens the next one now.
    resultado = MeiaNoiteSeguinte(inicio);
  }
  // The hours are counted from the `inicio` passed in, not from the INICIO of the row, so the
  // caller must pass the start of the open interval. 08:00 to 09:30 stores 1.5. With no open row
  // nothing changes, and the result is returned all the same.
  connection.Execute(
      "update TSEN_APONT set FIM = :FIM, QTDE_HORAS = :QTDE_HORAS "
      "where COD_SENSOR = :COD_SENSOR and FIM is null",
      {{"FIM", Value::FromDateTime(fimGravado)},
       {"QTDE_HORAS", HorasEntre(fimGravado, inicio)},
       {"COD_SENSOR", codSensor}});
  return resultado;
}

void GravarIntervaloSensor(data::Connection& connection, int codSensor, int tipo, TDateTime inicio, int turno,
                           ApontamentosAbertos& lista, const std::string& aplicacao, const std::string& titulo) {
  // The lookups come before any write, so a failure in them leaves both the table and the list as
  // they were.
  const Turno turnoMaquina = TurnoDoSensor(connection, codSensor);

  const bool existe = connection
                          .QueryValue(
                              "select count(*) from TSEN_APONT "
                              "where COD_SENSOR = :COD_SENSOR and INICIO >= :INICIO",
                              {{"COD_SENSOR", codSensor}, {"INICIO", Value::FromDateTime(inicio)}})
                          .AsInteger() > 0;

  // Without a shift there is no exception day of it to look for.
  std::optional<DiaExcecao> excecao;
  if (turnoMaquina.codigo != 0) excecao = ExcecaoDoTurno(connection, turnoMaquina.codigo, inicio);

  int turnoGravado = turno;
  std::string motivo;
  // Codes of 0 are what the row stores when no exception day applies.
  int64_t codExcecao = 0, codExcecaoDet = 0;
  if (excecao) {
    // The exception overrides the caller's `turno`: with `turno` 1 and a TIPO_EXCECAO of 0, the
    // row stores 0 and the reason begins with "Fora do turno, ".
    turnoGravado = excecao->dentroDoTurno ? 1 : 0;
    motivo = InicioMotivo(turnoGravado) + std::to_string(excecao->codigo) + " - " + excecao->descricao + " - " +
             excecao->descricaoDetalhe;
    codExcecao = excecao->codigo;
    codExcecaoDet = excecao->codigoDetalhe;
  } else {
    // With no shift the reason still gets its code and separator, as in "Dentro do turno, 0 - ".
    motivo = InicioMotivo(turno) + std::to_string(turnoMaquina.codigo) + " - " + turnoMaquina.descricao;
  }

  // One set of parameters serves both statements: INICIO selects the row in the update and is a
  // stored value in the insert. A new column has to be added to both.
  const data::Params valores{{"COD_SENSOR", codSensor},
                             {"INICIO", Value::FromDateTime(inicio)},
                             {"TIPO", tipo},
                             {"TURNO", turnoGravado},
                             {"APLICACAO", aplicacao},
                             {"TITULO", titulo},
                             {"MOTIVO_TURNO", motivo},
                             {"COD_EXCECAO", codExcecao},
                             {"COD_EXCECAODET", codExcecaoDet}};
  try {
    // A later row but none at this start would leave the update with
    // nothing to change: the interval is then inserted, so it is never lost.
    int64_t atualizados = 0;
    if (existe)
      atualizados = connection.Execute(
          "update TSEN_APONT set TIPO = :TIPO, TURNO = :TURNO, APLICACAO = :APLICACAO, TITULO = :TITULO, "
          "MOTIVO_TURNO = :MOTIVO_TURNO, COD_EXCECAO = :COD_EXCECAO, COD_EXCECAODET = :COD_EXCECAODET "
          "where COD_SENSOR = :COD_SENSOR and INICIO = :INICIO",
          valores);
    // Covers both cases, no row at or after the start and an update that matched none. The insert
    // names neither FIM nor QTDE_HORAS, which FecharIntervaloSensor fills in later.
    if (atualizados == 0)
      connection.Execute(
          "insert into TSEN_APONT (COD_SENSOR, INICIO, TIPO, TURNO, APLICACAO, TITULO, MOTIVO_TURNO, "
          "COD_EXCECAO, COD_EXCECAODET) values (:COD_SENSOR, :INICIO, :TIPO, :TURNO, :APLICACAO, :TITULO, "
          ":MOTIVO_TURNO, :COD_EXCECAO, :COD_EXCECAODET)",
          valores);
  } catch (const std::exception& e) {
    throw std::runtime_error(std::string("Não foi possível inserir um registro na tsen_apont") + "\r\n" + "Erro: " +
                             e.what());
  }

  // Reached only when the write succeeded; after a failure the list keeps the sensor's previous
  // start.
  RegistrarApontamentoAberto(lista, codSensor, inicio);
}

void RegistrarApontamentoAberto(ApontamentosAbertos& lista, int codSensor, TDateTime inicio) {
  lista.Registrar(codSensor, inicio);
}

// Gives the last start recorded for the sensor, or nullopt when there was none.
// FecharIntervaloSensor does not touch the list and entries are not removed from it, so finding
// one does not prove that the row in the table is still open.
std::optional<ApontamentoAberto> LocalizarApontamentoAberto(const ApontamentosAbertos& lista, int codSensor) {
  return lista.Localizar(codSensor);
}

}  // namespace vyn
