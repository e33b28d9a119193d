/*
 * Runs the SQL and date arithmetic behind the indicator and scheduling routines, on the connection
 * the caller passes in and with no state kept between calls. The time routines meet in
 * GetCodProcessoAnterior: a process can start when its predecessor ended, so GetInicioProcesso
 * finds that predecessor and asks GetFimProcesso for its end, falling back on sub-order and order
 * dates for the first process. Ends come from the finalisation date, then from open records in
 * TAPONTA_ABERTO, then from the last TCTRL_PH row. Results go out through reference parameters,
 * which are mostly reset at the start, so a missing row reads as "no date" or an empty text.
 */
#include "dbthreads/kpi_rotinas.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <stdexcept>

#include "core/bl_funcoes.h"
#include "core/regional.h"
#include "dbthreads/dbthread_utils.h"
#include "production/serverjuv_utils.h"

namespace vyn::dbthreads {
namespace {

// The names must match the placeholders in the statements. Some statements, such as those on
// TKPI_OS_AUX and TOS in GetInicioProcesso, name only part of them and still receive the whole
// set.
data::Params Chaves(const ChaveProcesso& p) {
  return {{"COD_EMPRESA", p.empresa}, {"COD_OS", p.os}, {"COD_OS_AUX", p.osAux}, {"COD_PROCESSO", p.processo}};
}

// Fits TAPONTA_ABERTO and TCTRL_PH, which hold the process code in COD_BARR; TPRO_PRO has it in
// CODIGO and TKPI_PRO_PRO in COD_PROCESSO. Callers append further conditions or an order by.
constexpr const char* kDoProcesso =
    " where COD_EMPRESA = :COD_EMPRESA and COD_OS = :COD_OS and COD_OS_AUX = :COD_OS_AUX and COD_BARR = "
    ":COD_PROCESSO";

// A date column's date with a time column's time of day.
TDateTime DataHora(const Value& data, const Value& hora) {
  // Each half is stripped first, so a time in the date column or a date in the time column does
  // not shift the sum: 45000.3 and 2.25 give 45000.25.
  return DateOf(data.AsDateTime()) + TimeOf(hora.AsDateTime());
}

}  // namespace

// ---- indicator rows ------------------------------------------------------------------

bool ExisteKpiMaquina(data::Connection& c, int empresa, int maquina) {
  return c.QueryValue("select count(*) from TKPI_MAQUINA where COD_EMPRESA = :COD_EMPRESA and COD_MAQUINA = :COD",
                      {{"COD_EMPRESA", empresa}, {"COD", maquina}})
             .AsInteger() > 0;
}

// Repeated calls leave an existing row as it is. The insert fills the keys alone, so the other
// columns start at whatever the table defines.
void GarantirKpiMaquina(data::Connection& c, int empresa, int maquina) {
  if (ExisteKpiMaquina(c, empresa, maquina)) return;
  c.Execute("insert into TKPI_MAQUINA (COD_EMPRESA, COD_MAQUINA) values (:COD_EMPRESA, :COD)",
            {{"COD_EMPRESA", empresa}, {"COD", maquina}});
}

bool ExisteKpiTipoMaquina(data::Connection& c, int empresa, int tipoMaquina) {
  return c.QueryValue("select count(*) from TKPI_TP_MAQU where COD_EMPRESA = :COD_EMPRESA and COD_TP_MAQU = :COD",
                      {{"COD_EMPRESA", empresa}, {"COD", tipoMaquina}})
             .AsInteger() > 0;
}

void GarantirKpiTipoMaquina(data::Connection& c, int empresa, int tipoMaquina) {
  if (ExisteKpiTipoMaquina(c, empresa, tipoMaquina)) return;
  c.Execute("insert into TKPI_TP_MAQU (COD_EMPRESA, COD_TP_MAQU) values (:COD_EMPRESA, :COD)",
            {{"COD_EMPRESA", empresa}, {"COD", tipoMaquina}});
}

// ---- planning notes ----------------------------------------------------------------------

namespace {

// "note is null or empty" for a blob column.
std::string NotaVazia(const data::SqlDialect& d, const std::string& coluna) {
  // The outer parentheses keep the "or" together when callers join this with "and"; without them
  // the key conditions would bind to the first half only, and empty notes of other rows would
  // match.
  return "(" + coluna + " is null or " + d.BinaryToText(coluna) + " = '')";
}

}  // namespace

void LimparInformacoesDDOProcessos(data::Connection& c) {
  // The filter on non-null notes keeps rows that are already clear out of the update.
  c.Execute("update TKPI_PRO_PRO set PCP_INFORMACOES_DDO = null where PCP_INFORMACOES_DDO is not null and "
            "COD_EMPRESA in " +
            GetListaEmpresas(c));
}

// Updates an existing TKPI_PRO_PRO row and inserts none, so a process without a row gets no note.
// ValorBlob prepares the bound value and ConverterValorBlob the SQL around its placeholder; the
// two belong together.
void GravarInformacaoDDOProcesso(data::Connection& c, bool converter, const ChaveProcesso& p, const std::string& texto,
                                 bool sobrescrever) {
  const data::SqlDialect& d = c.Dialect();
  data::Params params = Chaves(p);
  params.Set("TEXTO", ValorBlob(texto));
  c.Execute("update TKPI_PRO_PRO set PCP_INFORMACOES_DDO = " + ConverterValorBlob(d, converter, ":TEXTO") +
                " where COD_EMPRESA = :COD_EMPRESA and COD_OS = :COD_OS and COD_OS_AUX = :COD_OS_AUX and "
                "COD_PROCESSO = :COD_PROCESSO" +
                (sobrescrever ? "" : " and " + NotaVazia(d, "PCP_INFORMACOES_DDO")),
            params);
}

// The clearing must come first: run second, it would wipe the completion text just written. A null
// PCP_OS_PERCENTUAL fails the >= 100 test, so such a sub-order stays cleared.
void LimparInformacoesDDOOSAux(data::Connection& c, bool converter) {
  const std::string empresas = GetListaEmpresas(c);
  c.Execute("update TKPI_OS_AUX set PCP_INFORMACOES_DDO = null where PCP_INFORMACOES_DDO is not null and "
            "COD_EMPRESA in " +
            empresas);
  c.Execute("update TKPI_OS_AUX set PCP_INFORMACOES_DDO = " + ConverterValorBlob(c.Dialect(), converter, ":TEXTO") +
                " where PCP_OS_PERCENTUAL >= 100 and COD_EMPRESA in " + empresas,
            {{"TEXTO", ValorBlob("Ordem de serviço já concluída")}});
}

// A null percentage counts as 0, so it takes the text, as 99.5 does, while 100 takes the
// completion note. Without sobrescrever a row that already has a note is left out of the update
// altogether, so its problem flag stays unchanged too. That includes the completed sub-orders
// LimparInformacoesDDOOSAux has just marked.
void GravarInformacaoDDOOSAux(data::Connection& c, bool converter, int empresa, int os, int osAux,
                              const std::string& texto, bool problema, bool sobrescrever) {
  const data::SqlDialect& d = c.Dialect();
  c.Execute("update TKPI_OS_AUX set PCP_OS_COM_PROBLEMA = :PROBLEMA, PCP_INFORMACOES_DDO = case when "
            "coalesce(PCP_OS_PERCENTUAL, 0) < 100 then " +
                ConverterValorBlob(d, converter, ":TEXTO") + " else " +
                ConverterValorBlob(d, converter, ":CONCLUIDA") +
                " end where COD_EMPRESA = :COD_EMPRESA and COD_OS = :COD_OS and COD_OS_AUX = :COD_OS_AUX" +
                (sobrescrever ? "" : " and " + NotaVazia(d, "PCP_INFORMACOES_DDO")),
            {{"PROBLEMA", problema ? 1 : 0},
             {"TEXTO", ValorBlob(texto)},
             {"CONCLUIDA", ValorBlob("Ordem de serviço concluída")},
             {"COD_EMPRESA", empresa},
             {"COD_OS", os},
             {"COD_OS_AUX", osAux}});
}

// ---- predecessor table ----------------------------------------------------------------

void LimparPredecessorasListaTarefa(data::Connection& c) { c.Execute("delete from TLISTA_TAREFA_PREDECESSORAS"); }

namespace {
data::Params ChavesPredecessora(int empresa, int os, int osAux, int predecessora) {
  return {{"COD_EMPRESA", empresa}, {"COD_OS", os}, {"COD_OS_AUX", osAux}, {"PRED", predecessora}};
}
}  // namespace

bool ExistePredecessoraListaTarefa(data::Connection& c, int empresa, int os, int osAux, int predecessora) {
  return c.QueryValue("select count(*) from TLISTA_TAREFA_PREDECESSORAS where COD_EMPRESA = :COD_EMPRESA and "
                      "COD_OS = :COD_OS and COD_OS_AUX = :COD_OS_AUX and COD_OS_AUX_PREDECESSORA = :PRED",
                      ChavesPredecessora(empresa, os, osAux, predecessora))
             .AsInteger() > 0;
}

// Inserts without looking for an existing row; RegistrarPredecessoraListaTarefa is the variant
// that checks first.
void InserirPredecessoraListaTarefa(data::Connection& c, int empresa, int os, int osAux, int predecessora) {
  c.Execute("insert into TLISTA_TAREFA_PREDECESSORAS (COD_EMPRESA, COD_OS, COD_OS_AUX, COD_OS_AUX_PREDECESSORA) "
            "values (:COD_EMPRESA, :COD_OS, :COD_OS_AUX, :PRED)",
            ChavesPredecessora(empresa, os, osAux, predecessora));
}

// Registering the same pair twice leaves the first row in place, so a predecessor repeated in the
// input does no harm.
void RegistrarPredecessoraListaTarefa(data::Connection& c, int empresa, int os, int osAux, int predecessora) {
  if (!ExistePredecessoraListaTarefa(c, empresa, os, osAux, predecessora))
    InserirPredecessoraListaTarefa(c, empresa, os, osAux, predecessora);
}

// For "3; 5;x;7" the parts are "3", " 5", "x" and "7": the blank before 5 is cut, x does not read
// as an integer and is dropped, and the list is 3, 5, 7. Order and duplicates are kept.
std::vector<int> TextoParaListaInteiros(const std::string& texto) {
  std::vector<int> lista;
  size_t inicio = 0;
  for (;;) {
    const size_t fim = texto.find(';', inicio);
    std::string parte = texto.substr(inicio, fim == std::string::npos ? std::string::npos : fim - inicio);
    // For a part made of blanks find_first_not_of gives npos, and erase(0, npos) then empties it.
    parte.erase(0, parte.find_first_not_of(' '));
    if (const auto n = TryStrToInt(parte)) lista.push_back(*n);
    // Tested after the part is handled, so the text behind the last ";" is read too. With a
    // closing ";" inicio equals the length, which substr accepts, giving an empty part.
    if (fim == std::string::npos) break;
    inicio = fim + 1;
  }
  return lista;
}

int GetCodOSAuxPorTaskIndex(data::Connection& c, int empresa, int os, int taskIndex) {
  const Value v = c.QueryValue(
      "select CODIGO from TOS_AUX where COD_EMPRESA = :COD_EMPRESA and COD_OS = :COD_OS and PRJ_TASKINDEXFIELD = "
      ":IDX",
      {{"COD_EMPRESA", empresa}, {"COD_OS", os}, {"IDX", taskIndex}});
  // The chain walks in planejamento.cpp stop at code 0 as well, so this default does not lead them
  // to a sub-order.
  return static_cast<int>(v.AsInteger(0));
}

// ---- scheduling settings -------------------------------------------------------------------

double FatorConfianca(int nivel) {
  static constexpr double kFatores[] = {0.0, 0.26, 0.53, 0.85, 1.29, 1.65, 2.33, 3.09};
  // The range test guards the array index. Level 7 gives 3.09, while 8 or the -1 that
  // LerConfiguracaoDDO passes for a null level gives 2.0.
  return nivel >= 0 && nivel <= 7 ? kFatores[nivel] : 2.0;
}

void LerConfiguracaoDDO(data::Connection& c, int empresa, double& fatorConfianca, int& tipoTempoAtravessamento,
                        bool& calcAutoHorasFilas, bool& nivelConfiancaAuto) {
  fatorConfianca = 2.0;
  tipoTempoAtravessamento = 1;
  const MemTable t = c.Query(
      "select DDO_NIVEL_CONFIANCA, DDO_TP_TEMPO_ATRAVESSA, DDO_DEFINIR_NIV_CONF_AUTO, DDO_CALC_AUTO_HR_FILAS from "
      "TCFG_SER where COD_EMPRESA = :COD_EMPRESA",
      {{"COD_EMPRESA", empresa}});
  // Leaves before the two switches are assigned, so the caller must give them a value beforehand.
  if (t.IsEmpty()) return;
  tipoTempoAtravessamento = static_cast<int>(t.Get(0, "DDO_TP_TEMPO_ATRAVESSA").AsInteger());
  nivelConfiancaAuto = t.Get(0, "DDO_DEFINIR_NIV_CONF_AUTO").AsInteger() == 1;
  calcAutoHorasFilas = t.Get(0, "DDO_CALC_AUTO_HR_FILAS").AsInteger() == 1;
  const Value nivel = t.Get(0, "DDO_NIVEL_CONFIANCA");
  // Null has to be told apart from level 0, which is a valid level with factor 0.0; -1 lies
  // outside the table and brings the default 2.0.
  fatorConfianca = FatorConfianca(nivel.IsNull() ? -1 : static_cast<int>(nivel.AsInteger(-1)));
}

// The slack, planned window less the operation's hours, is cut into thirds. Before the first
// record the level rises one and two thirds after the planned start; afterwards it rises one third
// before the planned end and at the end itself. Example: a window from 08:00 to 17:00 with 6 hours
// of work leaves 3 hours, so a third is 1 hour. Not started, it is 1 from 09:00 and 2 from 10:00;
// started, it is 1 from 16:00 and 2 from 17:00.
int CalcularNivelUrgencia(TDateTime inicioPrevisto, TDateTime fimPrevisto, TDateTime primeiroApontamento,
                          double tempoTakt, double totalHoras, TDateTime agora) {
  // Compared in milliseconds, so that a bound falls exactly on its second.
  const auto ms = [](TDateTime v) { return std::llround(v * kMSecsPerDay); };
  // The absolute value gives a positive window even when the two dates come in reverse order.
  const int64_t janela = std::llabs(ms(fimPrevisto) - ms(inicioPrevisto)) / 1000;
  const auto termo = static_cast<int64_t>(UBLFuncoes::ParteInteira(totalHoras * 3600.0));
  // Dividing before multiplying by 1000 keeps the third in whole seconds: 100 s of slack gives
  // 33000 ms. When the hours exceed the window the third is 0, and the level jumps from 0 straight
  // to 2.
  const int64_t g = std::max<int64_t>(0, janela - termo) / 3 * 1000;
  const int64_t t = ms(agora);
  // Values up to 10000 days, including kSemData, mean that no work has been recorded yet.
  if (primeiroApontamento > 10000) {
    if (t >= ms(fimPrevisto)) return 2;
    if (t >= ms(fimPrevisto) - g) return 1;
    return 0;
  }
  if (t >= ms(inicioPrevisto) + 2 * g) return 2;
  if (t >= ms(inicioPrevisto) + g) return 1;
  return 0;
}

// ---- process times and machines ------------------------------------------------------------

double HorasApontamentoAberto(data::Connection& c, const ChaveProcesso& p, TDateTime agora) {
  // Rows with a stop reason are left out, and a null reason counts as none. Rows open at the same
  // time add up: two opened 2 hours ago give 4 hours.
  const MemTable t = c.Query(std::string("select DATA, INICIO from TAPONTA_ABERTO") + kDoProcesso +
                                 " and coalesce(MOTIVO_PARADA, 0) = 0",
                             Chaves(p));
  double horas = 0;
  for (size_t r = 0; r < t.RowCount(); ++r) horas += HorasEntre(agora, DataHora(t.Get(r, "DATA"), t.Get(r, "INICIO")));
  // The floor of 0 applies to the total, not to single rows.
  return std::max(horas, 0.0);
}

// The closed counterpart of HorasApontamentoAberto, with the same rule on stop reasons;
// GetTemposProcessoAnterior adds the two for the hours worked.
double HorasControlePH(data::Connection& c, const ChaveProcesso& p) {
  const MemTable t = c.Query(std::string("select DATA, INICIO, DATA_FIM, FIM from TCTRL_PH") + kDoProcesso +
                                 " and coalesce(MOTIVO_PARADA, 0) = 0",
                             Chaves(p));
  double horas = 0;
  for (size_t r = 0; r < t.RowCount(); ++r)
    horas += HorasEntre(DataHora(t.Get(r, "DATA_FIM"), t.Get(r, "FIM")), DataHora(t.Get(r, "DATA"), t.Get(r, "INICIO")));
  return std::max(horas, 0.0);
}

// The inner join makes an unknown or inactive service type count as not third-party. The answer
// selects the branch GetFimProcesso takes.
bool ServicoTerceiroProcesso(data::Connection& c, const ChaveProcesso& p) {
  return c.QueryValue("select count(*) from TPRO_PRO P join TTP_MAQU T on T.COD_EMPRESA = P.COD_EMPRESA and "
                      "T.CODIGO = P.COD_TP_SERVICO and coalesce(T.INATIVO, 0) = 0 where P.COD_EMPRESA = :COD_EMPRESA "
                      "and P.COD_OS = :COD_OS and P.COD_OS_AUX = :COD_OS_AUX and P.CODIGO = :COD_PROCESSO and "
                      "T.SERVICO_TERCEIRO = 1",
                      Chaves(p))
             .AsInteger() > 0;
}

// `data` is overwritten even when the result is false, with 0 if the process has no row, so
// callers must go by the return value. Dates up to 1 January 1970 do not count as a finalisation.
bool GetDtFinalizacaoProcesso(data::Connection& c, const ChaveProcesso& p, TDateTime& data) {
  const MemTable t = c.Query(
      "select DT_FINALIZACAO, HR_FINALIZACAO from TPRO_PRO where COD_EMPRESA = :COD_EMPRESA and COD_OS = :COD_OS and "
      "COD_OS_AUX = :COD_OS_AUX and CODIGO = :COD_PROCESSO",
      Chaves(p));
  data = t.IsEmpty() ? 0 : DataHora(t.Get(0, "DT_FINALIZACAO"), t.Get(0, "HR_FINALIZACAO"));
  return data > EncodeDate(1970, 1, 1);
}

// `data` becomes agora whether or not a row exists. Unlike HorasApontamentoAberto, this also
// counts rows with a stop reason, so a stopped process still counts as open.
bool ExisteApontamentoAberto(data::Connection& c, const ChaveProcesso& p, TDateTime& data, TDateTime agora) {
  data = agora;
  return c.QueryValue(std::string("select count(*) from TAPONTA_ABERTO") + kDoProcesso, Chaves(p)).AsInteger() > 0;
}

// End date and end time are separate columns, so both are needed in the sort to find the latest
// row. Top and Limit are both written because dialects place the row limit at different ends of
// the statement. `data` stays untouched when there is no row.
bool GetDtUltimoControlePH(data::Connection& c, const ChaveProcesso& p, TDateTime& data) {
  const data::SqlDialect& d = c.Dialect();
  const MemTable t = c.Query("select " + d.Top(1) + "DATA_FIM, FIM from TCTRL_PH" + kDoProcesso + " order by " +
                                 d.SortDescending("DATA_FIM") + ", " + d.SortDescending("FIM") + d.Limit(1),
                             Chaves(p));
  if (t.IsEmpty()) return false;
  data = DataHora(t.Get(0, "DATA_FIM"), t.Get(0, "FIM"));
  return true;
}

// The order sets the priority: a finalised process keeps that date even if records are still open,
// and an open one ends at agora even if closed rows exist.
TDateTime GetDtFimProcesso(data::Connection& c, const ChaveProcesso& p, TDateTime agora) {
  TDateTime data = kSemData;
  if (GetDtFinalizacaoProcesso(c, p, data)) return data;
  if (ExisteApontamentoAberto(c, p, data, agora)) return data;
  if (GetDtUltimoControlePH(c, p, data)) return data;
  // Returns the constant rather than `data`, which the failed lookups have already set to agora.
  return kSemData;
}

// The inner join skips records whose machine is not in TMAQUINA, so an older record can supply the
// answer. With none left the machine is 0, not the -1 that GetFimProcesso starts from.
void GetMaquinaUltimoControlePH(data::Connection& c, const ChaveProcesso& p, int& maquina, std::string& nome) {
  const data::SqlDialect& d = c.Dialect();
  const MemTable t = c.Query(
      "select " + d.Top(1) +
          "M.CODIGO, M.NOME from TCTRL_PH C join TMAQUINA M on M.COD_EMPRESA = C.COD_EMPRESA and M.CODIGO = "
          "C.COD_MAQUINA where C.COD_EMPRESA = :COD_EMPRESA and C.COD_OS = :COD_OS and C.COD_OS_AUX = :COD_OS_AUX "
          "and C.COD_BARR = :COD_PROCESSO order by " +
          d.SortDescending("C.DATA_FIM") + ", " + d.SortDescending("C.FIM") + d.Limit(1),
      Chaves(p));
  maquina = t.IsEmpty() ? 0 : static_cast<int>(t.Get(0, "CODIGO").AsInteger());
  nome = t.IsEmpty() ? std::string() : t.Get(0, "NOME").AsString();
}

// Takes the highest SEQ below the process's own within the same sub-order, passing over processes
// kept out of planning. With SEQ 10, 20 (kept out) and 30, the process at 30 gets the one at 10.
// The process at 20 gets an empty text, since it must be in planning itself.
std::string GetCodProcessoAnterior(data::Connection& c, const ChaveProcesso& p) {
  try {
    const data::SqlDialect& d = c.Dialect();
    const MemTable t = c.Query(
        "select " + d.Top(1) +
            "A.CODIGO from TPRO_PRO P join TPRO_PRO A on A.COD_EMPRESA = P.COD_EMPRESA and A.COD_OS = P.COD_OS and "
            "A.COD_OS_AUX = P.COD_OS_AUX where P.COD_EMPRESA = :COD_EMPRESA and P.COD_OS = :COD_OS and P.COD_OS_AUX "
            "= :COD_OS_AUX and P.CODIGO = :COD_PROCESSO and coalesce(P.NAO_ENVIAR_PLANEJAMENTO, 0) = 0 and "
            "coalesce(A.NAO_ENVIAR_PLANEJAMENTO, 0) = 0 and A.CODIGO <> P.CODIGO and A.SEQ < P.SEQ order by "
            "A.SEQ desc" +
            d.Limit(1),
        Chaves(p));
    return t.IsEmpty() ? std::string() : t.Get(0, "CODIGO").AsString();
  } catch (const std::exception& e) {
    // The wrapped error is a plain runtime_error, so callers can no longer tell the original
    // exception type and have just its text.
    throw std::runtime_error("Erro ao obter código do processo anterior (Serviço: \"" + std::to_string(p.os) +
                             "\", OS: \"" + std::to_string(p.osAux) + "\", Processo: \"" + p.processo + "\")\r" +
                             e.what());
  }
}

void GetFimProcesso(data::Connection& c, const ChaveProcesso& p, bool terceiro, TDateTime& fim, int& maquina,
                    std::string& nome, TDateTime agora) {
  fim = kSemData;
  maquina = -1;
  nome.clear();
  if (terceiro) {
    const MemTable t = c.Query(
        "select DT_FINALIZACAO from TPRO_PRO where COD_EMPRESA = :COD_EMPRESA and COD_OS = :COD_OS and COD_OS_AUX "
        "= :COD_OS_AUX and CODIGO = :COD_PROCESSO",
        Chaves(p));
    // Third-party work has a date but no time here, so it lasts to the final millisecond of that
    // day; the machine stays -1 and the name empty.
    if (!t.IsEmpty()) fim = DateOf(t.Get(0, "DT_FINALIZACAO").AsDateTime()) + EncodeTime(23, 59, 59, 999);
    return;
  }
  fim = GetDtFimProcesso(c, p, agora);
  GetMaquinaUltimoControlePH(c, p, maquina, nome);
}

void GetInicioProcesso(data::Connection& c, const ChaveProcesso& p, TDateTime& inicio, int& maquina,
                       std::string& nome, TDateTime agora) {
  inicio = kSemData;
  maquina = -1;
  nome.clear();
  const std::string anterior = GetCodProcessoAnterior(c, p);
  // The predecessor's end and machine are taken as they are. If it has no end, the start stays
  // without a date and the sub-order's own dates are not consulted.
  if (!anterior.empty()) {
    const ChaveProcesso a{p.empresa, p.os, p.osAux, anterior};
    GetFimProcesso(c, a, ServicoTerceiroProcesso(c, a), inicio, maquina, nome, agora);
    return;
  }
  const data::Params chaves = Chaves(p);
  const Value minimo = c.QueryValue(
      "select PCP_DT_INICIO_MINIMO from TKPI_OS_AUX where COD_EMPRESA = :COD_EMPRESA and COD_OS = :COD_OS and "
      "COD_OS_AUX = :COD_OS_AUX",
      chaves);
  inicio = minimo.IsNull() ? kSemData : minimo.AsDateTime();
  const data::SqlDialect& d = c.Dialect();
  // Looks at the whole sub-order, not just this process. The left join keeps the first record even
  // if its machine is not in TMAQUINA.
  const MemTable primeiro = c.Query(
      "select " + d.Top(1) +
          "C.DATA, C.INICIO, C.COD_MAQUINA, M.NOME from TCTRL_PH C left join TMAQUINA M on M.COD_EMPRESA = "
          "C.COD_EMPRESA and M.CODIGO = C.COD_MAQUINA where C.COD_EMPRESA = :COD_EMPRESA and C.COD_OS = :COD_OS and "
          "C.COD_OS_AUX = :COD_OS_AUX order by " +
          d.SortAscending("C.DATA") + ", " + d.SortAscending("C.INICIO") + d.Limit(1),
      chaves);
  // Without any record in the sub-order, the order's approval date is the start and no machine is
  // reported.
  if (primeiro.IsEmpty()) {
    inicio = c.QueryValue("select DT_APROVACAO from TOS where COD_EMPRESA = :COD_EMPRESA and CODIGO = :COD_OS", chaves)
                 .AsDateTime();
    return;
  }
  const TDateTime apontamento = DataHora(primeiro.Get(0, "DATA"), primeiro.Get(0, "INICIO"));
  // An earlier record pulls the start forward and brings its machine along. With a minimum of
  // 45010, a first record at 45008.5 gives 45008.5 and that machine, while one at 45012 leaves
  // 45010 and machine -1.
  if (apontamento < inicio) {
    inicio = apontamento;
    maquina = static_cast<int>(primeiro.Get(0, "COD_MAQUINA").AsInteger());
    nome = primeiro.Get(0, "NOME").AsString();
  }
}

// The outputs describe the predecessor, not `p`. Without a predecessor they stay at kSemData and
// zeros.
void GetTemposProcessoAnterior(data::Connection& c, const ChaveProcesso& p, TDateTime& tempoSetup,
                               double& horasRealizadas, double& horasEstimadasUni, double& totalHoras,
                               TDateTime agora) {
  tempoSetup = kSemData;
  horasRealizadas = horasEstimadasUni = totalHoras = 0;
  const std::string anterior = GetCodProcessoAnterior(c, p);
  if (anterior.empty()) return;
  const ChaveProcesso a{p.empresa, p.os, p.osAux, anterior};
  const MemTable t = c.Query(
      "select P.TEMPO_SETUP, P.HR_ESTIMADAS_UNI, P.TOTAL_HRS from TPRO_PRO P join TOS_AUX X on X.COD_EMPRESA = "
      "P.COD_EMPRESA and X.COD_OS = P.COD_OS and X.CODIGO = P.COD_OS_AUX where P.COD_EMPRESA = :COD_EMPRESA and "
      "P.COD_OS = :COD_OS and P.COD_OS_AUX = :COD_OS_AUX and P.CODIGO = :COD_PROCESSO",
      Chaves(a));
  if (!t.IsEmpty()) {
    tempoSetup = t.Get(0, "TEMPO_SETUP").AsDateTime();
    horasEstimadasUni = t.Get(0, "HR_ESTIMADAS_UNI").AsFloat();
    totalHoras = t.Get(0, "TOTAL_HRS").AsFloat();
  }
  // Runs even when the TPRO_PRO query found no row, since the worked hours come from other tables.
  horasRealizadas = HorasControlePH(c, a) + HorasApontamentoAberto(c, a, agora);
}

// Type and name belong to the previous process, whose code is handed back as well; `p` serves only
// to find it.
void GetTipoMaquinaProcesso(data::Connection& c, const ChaveProcesso& p, std::string& processoAnterior,
                            int& tipoMaquina, std::string& nomeTipoMaquina) {
  processoAnterior = GetCodProcessoAnterior(c, p);
  tipoMaquina = 0;
  nomeTipoMaquina.clear();
  if (processoAnterior.empty()) return;
  const MemTable t = c.Query(
      "select COD_TP_SERVICO, TIPOSERVICO from TPRO_PRO where COD_EMPRESA = :COD_EMPRESA and COD_OS = :COD_OS and "
      "COD_OS_AUX = :COD_OS_AUX and CODIGO = :COD_PROCESSO",
      Chaves({p.empresa, p.os, p.osAux, processoAnterior}));
  if (t.IsEmpty()) return;
  tipoMaquina = static_cast<int>(t.Get(0, "COD_TP_SERVICO").AsInteger());
  nomeTipoMaquina = t.Get(0, "TIPOSERVICO").AsString();
}

double HorasDesdeInicioProcesso(data::Connection& c, const ChaveProcesso& p, TDateTime referencia, TDateTime agora) {
  if (!TemData(referencia)) referencia = agora;
  TDateTime inicio;
  int maquina;
  std::string nome;
  GetInicioProcesso(c, p, inicio, maquina, nome, agora);
  // The start must be tested first: kSemData is -1.0, and a reference of 45000 would then yield
  // 45001 days, or 1080024 hours.
  if (!TemData(inicio) || referencia < inicio) return 0;
  return HorasEntre(referencia, inicio);
}

}  // namespace vyn::dbthreads
