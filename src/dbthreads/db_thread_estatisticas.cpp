/*
 * Runs the daily, weekly and monthly statistics on one thread. Execute polls the three kinds in
 * that order; Executar decides whether one is due, reserves the shared statistics flag, reconnects
 * and calls the kind's walk. The walk goes from the base date to the current period and hands
 * those to be calculated to CalcularPeriodo, which finds or creates the TKPI row, fills it through
 * the four figure groups and moves the progress key. Intervals sit behind a mutex and requests are
 * atomics, so other threads can change them while a run is going.
 */
#include "dbthreads/db_thread_estatisticas.h"

#include <chrono>
#include <cmath>
#include <optional>
#include <stdexcept>

#include "core/bl_funcoes.h"
#include "runtime/chave_semana.h"
#include "core/regional.h"
#include "core/types.h"
#include "dbthreads/dbthread_utils.h"
#include "messaging/client_protocol.h"

namespace vyn::dbthreads {
namespace {

constexpr std::chrono::milliseconds kPoll{100};
constexpr const char* kChaveDiario = "DT_ULT_CALC_ESTATISTICA_DIARIO";
constexpr const char* kChaveSemanal = "DT_ULT_CALC_ESTATISTICA_SEMANAL";
constexpr const char* kChaveMensal = "DT_ULT_CALC_ESTATISTICA_MENSAL";

// The settings key and default of each kind's interval, in kind order.
struct Configuracao {
  // Also the name the constructor gives in its error when the stored text is no time; the setters
  // give propriedade instead.
  const char* chave;
  const char* padrao;
  const char* propriedade;
};
constexpr Configuracao kIntervalos[] = {
    {"INTERVALO_ESTA_DIARIO", "01:00:00", "IntervaloExecDiario"},
    {"INTERVALO_ESTA_SEMANAL", "03:00:00", "IntervaloExecSemanal"},
    {"INTERVALO_ESTA_MENSAL", "04:00:00", "IntervaloExecMensal"},
};

// Raised when Terminate cuts a walk short: the rest of the run is skipped.
class Interrompido : public ErroRegistrado {
 public:
  // Being an ErroRegistrado, it passes through the handlers without an error entry:
  // CalcularPeriodo rethrows it and Executar only keeps its text.
  Interrompido() : ErroRegistrado("cálculo de estatísticas interrompido") {}
};

std::string Aspas(const std::string& texto) { return "\"" + texto + "\""; }

// Whether more than the interval passed, in whole milliseconds (no rounding
// noise at the announced moment).
bool Passou(TDateTime decorrido, TDateTime intervalo) {
  // TDateTime counts days, so the factor turns it into milliseconds. The comparison is strict:
  // with an interval of 01:00:00, 3600000 ms elapsed is not yet due and 3600001 ms is.
  return std::llround(decorrido * 86400000.0) > std::llround(intervalo * 86400000.0);
}

}  // namespace

// ---- periods -------------------------------------------------------------------------

Periodo PeriodoDia(TDateTime dia) {
  Periodo p;
  p.tipo = TipoPeriodo::kDia;
  p.inicio = DateOf(dia);
  p.fim = p.inicio + 1;
  // The year is the calendar year although the week is the ISO one, so the two can belong to
  // different years: 1 January 2027 gives ano 2027 with semana 53, a week of 2026.
  const DateTimeParts d = DecodeDateTime(p.inicio);
  p.ano = d.year;
  p.mes = d.month;
  p.dia = d.day;
  p.semana = ChaveSemanaDe(p.inicio).Semana;
  return p;
}

Periodo PeriodoSemana(TDateTime dia) {
  Periodo p;
  p.tipo = TipoPeriodo::kSemana;
  // DayOfWeek counts from Sunday = 1, so Monday gives (2 + 5) % 7 = 0 and Sunday gives (1 + 5) % 7
  // = 6, which puts Sunday at the end of its week.
  const int semana = (DayOfWeek(dia) + 5) % 7;  // days since Monday
  p.inicio = DateOf(dia) - semana;
  p.fim = p.inicio + 7;
  const DateTimeParts d = DecodeDateTime(p.inicio);
  // Year and week must come from the same ISO key, while month and day are those of the Monday.
  // The week of Monday 30 December 2024 gets ano 2025 and semana 1, but mes 12 and dia 30.
  const ChaveSemana chave = ChaveSemanaDe(p.inicio);
  p.ano = chave.Ano;
  p.mes = d.month;
  p.semana = chave.Semana;
  p.dia = d.day;
  return p;
}

Periodo PeriodoMes(TDateTime dia) {
  Periodo p;
  p.tipo = TipoPeriodo::kMes;
  const DateTimeParts d = DecodeDateTime(dia);
  p.inicio = EncodeDate(d.year, d.month, 1);
  // December has to roll into January of the next year, since month 13 does not exist.
  p.fim = d.month == 12 ? EncodeDate(d.year + 1, 1, 1) : EncodeDate(d.year, d.month + 1, 1);
  p.ano = d.year;
  p.mes = d.month;
  p.semana = ChaveSemanaDe(p.inicio).Semana;
  p.dia = 1;
  return p;
}

std::string NomeTipoPeriodo(int tipo) {
  switch (tipo) {
    case 0:
      return "Anual";
    case 1:
      return "Mensal";
    case 2:
      return "Semanal";
    default:
      return "Diário";
  }
}

// ---- one kind --------------------------------------------------------------------------

struct DBThreadEstatisticas::Tipo {
  // Position in kIntervalos, intervalos_, valores_ and execucoes_, which all share the order
  // daily, weekly, monthly.
  int indice;
  const char* palavra;  // in the run's lines
  const char* anuncio;  // in the start-up lines
  std::atomic<bool>* pedido;
  void (DBThreadEstatisticas::*loop)(int, TDateTime);
  // When the loop started or the last run of this kind ended; the interval is measured from here.
  TDateTime ultima = 0;
};

DBThreadEstatisticas::DBThreadEstatisticas(std::string connectionDef, std::shared_ptr<ListaLog> log,
                                           std::shared_ptr<ClientProtocol> cliente, bool integracao, Relogio relogio)
    : DBMsgThread(connectionDef, std::move(log), std::move(cliente), integracao, std::move(relogio), "01:00:00") {
  data::Connection& c = SQLConnection();
  dtBaseCalculo_ = DateOf(LerDataColetor(c, "DT_BASE_ESTATI"));
  for (int k = 0; k < 3; ++k) {
    const Configuracao& cfg = kIntervalos[k];
    // A text that is no time throws here and fails the construction, so the loop never works with
    // an interval it could not read.
    DefinirIntervalo(k, cfg.chave, LerConfiguracaoColetor(kSecaoColetor, cfg.chave, cfg.padrao, c));
  }
  ForceExecuteDiario = false;
  ForceExecuteSemanal = false;
  ForceExecuteMensal = false;
  SetNomeArquivo(connectionDef + ".TDBThreadEstatisticas");
}

// Encerrar has to be called here: by the time the base destructor runs, the intervals, flags and
// counters that Execute uses are already destroyed.
DBThreadEstatisticas::~DBThreadEstatisticas() { Encerrar(); }

void DBThreadEstatisticas::DefinirIntervalo(int k, const std::string& nome, const std::string& texto) {
  // Parsed before the lock is taken and before anything is stored, so an invalid text leaves the
  // previous interval in force. Text and value then change under one lock and stay a pair.
  const std::optional<TDateTime> valor = LerHorario(texto);
  if (!valor) throw std::invalid_argument(nome + " inválido: \"" + texto + "\" não é um horário");
  std::lock_guard lock(intervalosMutex_);
  intervalos_[k] = texto;
  valores_[k] = *valor;
}

std::string DBThreadEstatisticas::Intervalo(int k) const {
  // The text is copied out under the lock, since a setter on another thread may replace it at any
  // moment.
  std::lock_guard lock(intervalosMutex_);
  return intervalos_[k];
}

TDateTime DBThreadEstatisticas::ValorIntervalo(int k) const {
  std::lock_guard lock(intervalosMutex_);
  return valores_[k];
}

std::string DBThreadEstatisticas::IntervaloExecDiario() const { return Intervalo(0); }
std::string DBThreadEstatisticas::IntervaloExecSemanal() const { return Intervalo(1); }
std::string DBThreadEstatisticas::IntervaloExecMensal() const { return Intervalo(2); }
void DBThreadEstatisticas::SetIntervaloExecDiario(const std::string& t) {
  DefinirIntervalo(0, kIntervalos[0].propriedade, t);
}
void DBThreadEstatisticas::SetIntervaloExecSemanal(const std::string& t) {
  DefinirIntervalo(1, kIntervalos[1].propriedade, t);
}
void DBThreadEstatisticas::SetIntervaloExecMensal(const std::string& t) {
  DefinirIntervalo(2, kIntervalos[2].propriedade, t);
}

// ---- the loop ----------------------------------------------------------------------------

void DBThreadEstatisticas::Execute() {
  // The array order is also the order of execution within a pass. The entries live as long as the
  // loop, which is what carries ultima from one run to the next.
  Tipo tipos[] = {
      {0, "diarias", "diarias", &ForceExecuteDiario, &DBThreadEstatisticas::CalcularEstatisticasDiarias},
      {1, "Semanais", "semanais", &ForceExecuteSemanal, &DBThreadEstatisticas::CalcularEstatisticasSemanais},
      {2, "Mensais", "mensais", &ForceExecuteMensal, &DBThreadEstatisticas::CalcularEstatisticasMensais},
  };
  const TDateTime inicio = Agora();
  for (Tipo& t : tipos) {
    // Counting from the start of the loop means that the first run comes one full interval later,
    // unless it is requested earlier.
    t.ultima = inicio;
    LogMessage(std::string("Iniciando cálculo de estatísticas ") + t.anuncio + "...");
    LogMessage("");
    LogMessage("\tPróxima execução às " + FormatDateTime("hh:nn:ss", inicio + ValorIntervalo(t.indice)) + " (Daqui a " +
               Intervalo(t.indice) + "hrs).");
    LogMessage("");
  }
  while (!Terminated()) {
    RelatarTransacao();
    // Requests are not consumed while waiting here, so one made outside the permitted hours or
    // during another statistics run is still there when the pass goes on.
    if (EstatisticaEmExecucao() || !HorarioPermiteExecucao(Agora())) {
      Dormir(kPoll);
      continue;
    }
    // Taken for this pass: a forced run that fails waits for its interval.
    const bool forcar = ForceExecute.exchange(false);
    // The counter is a running total for this thread; the difference taken after the pass gives
    // the rows that this pass changed.
    const int64_t linhasAntes = data::Connection::LinhasAlteradasNestaThread();
    bool executou = false;
    std::string erros;
    for (Tipo& t : tipos) {
      if (Terminated()) break;
      // Three outcomes: no value means the kind did not run, an empty text means it completed, and
      // any other text is its error.
      const std::optional<std::string> erro = Executar(t, forcar);
      if (!erro) continue;
      executou = true;
      // A pass can run up to three kinds but is recorded once, so their errors are joined with the
      // kind in front, as in "diarias: x; Mensais: y".
      if (!erro->empty()) erros += (erros.empty() ? "" : "; ") + std::string(t.palavra) + ": " + *erro;
    }
    // After a pass with a run the loop looks again at once; it sleeps only when nothing ran, which
    // keeps an idle thread from spinning.
    if (executou)
      RegistrarExecucao(std::move(erros), data::Connection::LinhasAlteradasNestaThread() - linhasAntes);
    else
      Dormir(kPoll);
  }
}

void DBThreadEstatisticas::RelatarTransacao() {
  const std::shared_ptr<ClientProtocol> cliente = MsgConnection();
  // Called between passes, when no run of this thread is in progress; it reports a transaction
  // still open on the connection at that point.
  if (!cliente || !ConexaoEmTransacao()) return;
  ProtMsg m;
  m.Mensagem = "Transação em Estatisticas";
  cliente->SendMessage(m, cliente->NomeInstancia() + "_TRANSACAO");
}

// Nothing when not due (or another statistics run holds the flag); else
// the run's error, empty when it completed.
std::optional<std::string> DBThreadEstatisticas::Executar(Tipo& t, bool forcar) {
  const bool devida = Passou(Agora() - t.ultima, ValorIntervalo(t.indice)) || t.pedido->load() || forcar;
  if (!devida) return std::nullopt;
  // On failure ultima and the kind's own request are untouched, so the kind stays due and is tried
  // again on the next pass. Only the general force has already been consumed by Execute, which is
  // why it is moved to the kind's request.
  if (!ReservarEstatistica()) {
    if (forcar) t.pedido->store(true);  // the forced run still comes
    return std::nullopt;
  }
  t.pedido->store(false);  // a request from now on gives one more run
  const TDateTime inicio = Agora();
  std::string erro;
  try {
    LogMessage("");
    LogMessage(std::string("Iniciando cálculo estatísticas ") + t.palavra + " em " +
               Aspas(FormatDateTime("dd/mm/yyyy hh:nn:ss", inicio)));
    LogMessage("");
    // Inside the try, so a failed reconnection becomes the run's error and the code below still
    // releases the flag.
    Reconectar();
    (this->*t.loop)(kEmpresaPadrao, DtBaseCalculo());
  } catch (const ErroRegistrado& e) {
    // Errors of this type are not logged again; only their text goes into the run's record.
    erro = e.what();
  } catch (const std::exception& e) {
    erro = e.what();
    LogErro({std::string("\t\tERRO ao executar cálculo de estatísticas ") + t.palavra + "!", "", "\t\t" + erro, ""});
  } catch (...) {
    erro = "erro desconhecido";
  }
  FinalizarExecucao(t, inicio);
  // The interval counts from the end of the run, failed or not: an hourly kind that runs from
  // 10:00 to 10:20 is next due just after 11:20.
  t.ultima = Agora();
  DefinirEstatisticaEmExecucao(false);
  // Raised after the flag is released, so whoever sees the new count no longer finds the flag held
  // by this run.
  ++execucoes_[t.indice];
  return erro;
}

void DBThreadEstatisticas::FinalizarExecucao(Tipo& t, TDateTime inicio) {
  try {
    LogMessage(std::string("Terminando cálculo de estatísticas ") + t.palavra + " em " +
               Aspas(FormatDateTime("dd/mm/yyyy hh:nn:ss", Agora())));
    LogMessage("");
    LogMessage("\tTempo decorrido: " + FormatDateTime("hh:nn:ss.zzz", Agora() - inicio) + " hrs.");
    LogMessage("");
    LogMessage("Aguardando " + Intervalo(t.indice) + "hrs. para próximo cálculo de estatísticas " + t.palavra + "...");
    LogMessage("");
    LogMessage("---");
  } catch (...) {
    // A host list that fails does not keep the flag taken.
  }
}

void DBThreadEstatisticas::InterromperSeTerminado() const {
  // Checked before each period and each figure group, so a stop waits for the group in progress
  // and then ends the whole walk.
  if (Terminated()) throw Interrompido();
}

// ---- the period walks ----------------------------------------------------------------------

void DBThreadEstatisticas::CalcularEstatisticasDiarias(int empresa, TDateTime base) {
  LogMessage("Excluindo itens inválidos da tabela de estatísticas...");
  LogMessage("");
  ExcluirKpiOsInvalidos();
  LogMessage("Verificando existência de indicadores...");
  LogMessage("");
  LogMessage("\tCalculando estatísticas diárias para a empresa...");
  LogMessage("");
  // Exclusive end, tomorrow at 00:00, so today is included. It is fixed once: a walk that crosses
  // midnight leaves the new day to the next run.
  const TDateTime fim = DateOf(Agora()) + 1;
  for (TDateTime dia = DateOf(base); dia < fim; dia += 1) {
    InterromperSeTerminado();
    const Periodo p = PeriodoDia(dia);
    // True on days 7, 14, 21 and 28, which limits the log to about four progress entries a month.
    const bool marco = p.dia % 7 == 0;  // the walk's progress lines
    const std::string texto = Aspas(FormatDateTime("dd/mm/yyyy", dia));
    if (marco) {
      LogMessage("\t\tCalculando estatísticas diárias da empresa para o dia " + texto);
      LogMessage("");
    }
    // Read again for each day because CalcularPeriodo moves the key during the walk.
    const TDateTime ultimo = LerDataColetor(SQLConnection(), kChaveDiario);
    const int n = static_cast<int>(dia);
    // The key holds the start of the last calculated day. With the key at 10 March, 9 March ends
    // at 10 March 00:00, which is not greater, and is skipped; 10 March ends on the 11th and is
    // calculated again, as it may have been incomplete the first time. The second condition
    // includes today even if the key lies ahead.
    if (p.fim > ultimo || IsCurrentDay(n, n, n, Agora())) {
      CalcularPeriodo(empresa, p, kChaveDiario,
                      "\t\t\tErro ao calcular estatísticas diárias (" + DateTimeToStr(dia) + ") da empresa!");
    } else if (marco) {
      LogMessage("\t\t\tDia " + texto + " já calculado anteriormente, seguindo para o próximo dia...");
      LogMessage("");
    }
  }
  LogMessage("\tCalculo de estatísticas diárias para a empresa terminado com sucesso!");
  LogMessage("");
}

void DBThreadEstatisticas::CalcularEstatisticasSemanais(int empresa, TDateTime base) {
  LogMessage("\tCalculando estatísticas semanais para a empresa...");
  LogMessage("");
  const TDateTime fim = PeriodoSemana(Agora()).fim;
  // The base is first moved back to its Monday, so steps of 7 days stay on Mondays.
  for (TDateTime segunda = PeriodoSemana(base).inicio; segunda < fim; segunda += 7) {
    InterromperSeTerminado();
    const Periodo p = PeriodoSemana(segunda);
    const std::string texto = Aspas(std::to_string(p.semana) + "/" + std::to_string(p.ano));
    LogMessage("\t\tCalculando estatísticas da empresa para a semana " + texto);
    LogMessage("");
    const TDateTime ultimo = LerDataColetor(SQLConnection(), kChaveSemanal);
    // Same rule as for days: the week whose Monday is in the key ends 7 days after it and is
    // calculated again, while the week before ends exactly at the key and is skipped. Comparing
    // ISO keys keeps the current week included across a change of year.
    if (p.fim > ultimo || ChaveSemanaDe(segunda) == ChaveSemanaDe(Agora())) {
      CalcularPeriodo(empresa, p, kChaveSemanal,
                      "\t\t\tErro ao calcular estatísticas semanais da empresa (" + texto + ")");
    } else {
      LogMessage("\t\t\tSemana " + texto + " já calculada anteriormente, seguindo para a próxima semana...");
      LogMessage("");
    }
  }
  LogMessage("\tCalculo de estatísticas semanais para a empresa terminado com sucesso!");
  LogMessage("");
}

void DBThreadEstatisticas::CalcularEstatisticasMensais(int empresa, TDateTime base) {
  LogMessage("\tCalculando estatísticas mensais para a empresa...");
  LogMessage("");
  const TDateTime fim = PeriodoMes(Agora()).fim;
  // Months differ in length, so each step goes to the end of the current period, which is the
  // first day of the next month.
  for (TDateTime primeiro = PeriodoMes(base).inicio; primeiro < fim; primeiro = PeriodoMes(primeiro).fim) {
    InterromperSeTerminado();
    const Periodo p = PeriodoMes(primeiro);
    const std::string texto = Aspas(std::to_string(p.mes) + "/" + std::to_string(p.ano));
    LogMessage("\t\tCalculando estatísticas para o mês da empresa " + texto);
    LogMessage("");
    const TDateTime ultimo = LerDataColetor(SQLConnection(), kChaveMensal);
    const int n = static_cast<int>(primeiro);
    // With the key at 1 March, February ends at the key and is skipped, and March, ending on 1
    // April, is calculated again.
    if (p.fim > ultimo || IsCurrentMonth(n, n, Agora())) {
      CalcularPeriodo(empresa, p, kChaveMensal, "\t\t\tErro ao calcular estatística mensal da empresa (" + texto + ")");
    } else {
      LogMessage("\t\t\tMês " + texto + " já calculado anteriormente, seguindo para o próximo mês...");
      LogMessage("");
    }
  }
  LogMessage("\tCalculo de estatísticas mensais para a empresa terminado com sucesso!");
  LogMessage("");
}

void DBThreadEstatisticas::CalcularPeriodo(int empresa, const Periodo& p, const char* chave, const std::string& erro) {
  try {
    // Outside the inner try on purpose of control flow: without a row code the groups have nothing
    // to fill, so a failure here ends the run instead of being logged as the period's error.
    const std::string codigo = ObterCodigoKpi(empresa, p);
    try {
      InterromperSeTerminado();
      CalcularEstatisticasServicos(empresa, codigo, p.inicio, p.fim);
      InterromperSeTerminado();
      CalcularEstatisticasOrdensServico(empresa, codigo, p.inicio, p.fim);
      InterromperSeTerminado();
      CalcularEstatisticasProcessosProdutivos(empresa, codigo, p.inicio, p.fim);
      InterromperSeTerminado();
      CalcularEstatisticasOee(empresa, codigo, p);
    } catch (const ErroRegistrado&) {
      throw;
    } catch (const std::exception& e) {
      // An ordinary error is logged and absorbed: the groups left in this period are skipped, the
      // key moves on and the walk continues with the next period.
      LogErro({erro, "", std::string("\t\t\t") + e.what(), ""});
    }
  } catch (...) {
    // The key moves on all the same; the run then ends.
    GravarDataColetor(SQLConnection(), chave, p.inicio);
    throw;
  }
  // The key gets the start of the period, not its end, so the next run takes up this period again;
  // that also covers one cut short by Terminate.
  GravarDataColetor(SQLConnection(), chave, p.inicio);
}

// ---- rows ------------------------------------------------------------------------------

void DBThreadEstatisticas::ExcluirKpiOsInvalidos() {
  // A failed cleanup is only logged, and the daily walk goes on with the leftover rows in place.
  try {
    SQLConnection().Execute(
        "delete from TKPI_OS where not exists (select 1 from TOS O where O.COD_EMPRESA = TKPI_OS.COD_EMPRESA and "
        "O.CODIGO = TKPI_OS.COD_OS)");
    LogMessage("\tItens inválidos da tabela de estatísticas excluídos com sucesso!");
    LogMessage("");
  } catch (const std::exception& e) {
    LogErro({"\tErro ao excluir itens inválidos da tabela de estatísticas!", "", std::string("\t") + e.what(), ""});
  }
}

std::string DBThreadEstatisticas::ObterCodigoKpi(int empresa, const Periodo& p) {
  data::Connection& c = SQLConnection();
  const int tipo = static_cast<int>(p.tipo);
  // Columns that do not apply to the kind are stored as 0: a month row has SEMANA 0 and DIA 0, a
  // week row has DIA 0.
  const int semana = p.tipo == TipoPeriodo::kMes ? 0 : p.semana;
  const int dia = p.tipo == TipoPeriodo::kDia ? p.dia : 0;
  data::Params chave{{"COD_EMPRESA", empresa}, {"TIPO_INDICADOR", tipo}, {"ANO", p.ano}};
  std::string onde = "COD_EMPRESA = :COD_EMPRESA and TIPO_INDICADOR = :TIPO_INDICADOR and ANO = :ANO";
  // The search uses only the columns that identify the kind. For a week that is year and week; its
  // MES is merely the month of the Monday and is written but not searched.
  if (p.tipo == TipoPeriodo::kMes || p.tipo == TipoPeriodo::kDia) {
    onde += " and MES = :MES";
    chave.Set("MES", p.mes);
  }
  if (p.tipo == TipoPeriodo::kSemana || p.tipo == TipoPeriodo::kDia) {
    onde += " and SEMANA = :SEMANA";
    chave.Set("SEMANA", semana);
  }
  if (p.tipo == TipoPeriodo::kDia) {
    onde += " and DIA = :DIA";
    chave.Set("DIA", dia);
  }
  const MemTable linhas = c.Query("select CODIGO from TKPI where " + onde, chave);
  // The first row with a non-blank code wins, so several rows for the same period do not lead to
  // another insert.
  for (size_t k = 0; k < linhas.RowCount(); ++k)
    if (const std::string codigo = Trim(linhas.Get(k, "CODIGO").AsString()); !codigo.empty()) return codigo;
  const std::string codigo = UBLFuncoes::GeraCodigoTempo();
  // Added only after the select, which has no such parameter; the update below needs it along with
  // the search keys.
  chave.Set("CODIGO", codigo);
  if (!linhas.IsEmpty()) {
    // A row of the period written without a code (another program's): it
    // gets one instead of a second row of the same period.
    c.Execute("update TKPI set CODIGO = :CODIGO where " + onde + " and (CODIGO is null or CODIGO = '')", chave);
    return codigo;
  }
  c.Execute(
      "insert into TKPI( COD_EMPRESA, CODIGO, TIPO_INDICADOR, ANO, MES, SEMANA, DIA) values ( :COD_EMPRESA, "
      ":CODIGO, :TIPO_INDICADOR, :ANO, :MES, :SEMANA, :DIA)",
      {{"COD_EMPRESA", empresa},
       {"CODIGO", codigo},
       {"TIPO_INDICADOR", tipo},
       {"ANO", p.ano},
       {"MES", p.mes},
       {"SEMANA", semana},
       {"DIA", dia}});
  return codigo;
}

// ---- figure plumbing ---------------------------------------------------------------------

MemTable DBThreadEstatisticas::Figura(const char* rotina, const std::string& sql, const data::Params& params) {
  // A failing query costs only its own figure. The caller gets an empty table and cannot tell the
  // failure from a query without rows; the difference is visible only in the log.
  try {
    return SQLConnection().Query(sql, params);
  } catch (const std::exception& e) {
    LogErroCalculo(rotina, e);
    return {};
  }
}

void DBThreadEstatisticas::LogErroCalculo(const std::string& rotina, const std::exception& e) {
  LogErro({"\t\tErro no cálculo: " + Aspas(rotina), "", std::string("\t\t") + e.what()});
}

void DBThreadEstatisticas::Atualizar(const std::string& sql, const data::Params& params, const char* erro) {
  LogMessage("\t\t\t\t\tAtualizando dados...");
  LogMessage("");
  // The failure stays within this group's update, so the remaining groups of the period still run.
  try {
    SQLConnection().Execute(sql, params);
  } catch (const std::exception& e) {
    LogErro({erro, "", std::string("\t\t\t\t\t") + e.what(), ""});
  }
}

}  // namespace vyn::dbthreads
