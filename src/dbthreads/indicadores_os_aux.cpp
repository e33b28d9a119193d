// The indicator row of one sub-order (TKPI_OS_AUX), computed after its
// processes' rows: hours, progress, first and last work, waits, produced,
// setup and stop hours, the share of value-adding time, the chain's hours,
// the latest starts and delivery forecasts; the processes' planned windows;
// with the scheduling active its planned dates and the material need dates;
// and its planning note.
#include <cstdlib>
#include <map>

#include "core/bl_funcoes.h"

#include "dbthreads/db_thread_indicadores.h"
#include "dbthreads/dbthread_utils.h"
#include "dbthreads/planejamento.h"
#include "dbthreads/valores_sql.h"

namespace vyn::dbthreads {
namespace {

// Binds the three names that kDaOSAux refers to; callers add their own parameters to the result.
data::Params ChavesOSAux(int empresa, int os, int osAux) {
  return {{"COD_EMPRESA", empresa}, {"COD_OS", os}, {"COD_OS_AUX", osAux}};
}

// Fits both TPRO_PRO and TKPI_PRO_PRO, as long as the query aliases the table as P.
constexpr const char* kDaOSAux = " P.COD_EMPRESA = :COD_EMPRESA and P.COD_OS = :COD_OS and P.COD_OS_AUX = :COD_OS_AUX";

// The order's sub-orders as the walks read them, the order's own dates, and
// each sub-order's due date as stored (NULL: none).
struct Ordem {
  DadosOrdem dados;
  std::vector<SubOrdem> tabela;
  // Kept apart from tabela, where a missing due date is replaced by the order's; the forecasts
  // must still tell the two cases apart.
  std::map<int, Value> dtPrevistaPropria;
};

// Loads all the sub-orders, not just the one being calculated, because the chain walks follow
// parents and predecessors. The project columns are selected only when fabrica is true, so reading
// them below has to sit under the same test.
Ordem CarregarOrdem(data::Connection& c, int empresa, int os, bool calcula, bool fabrica) {
  Ordem o;
  const data::Params chaves{{"COD_EMPRESA", empresa}, {"COD_OS", os}};
  const MemTable ordem =
      c.Query("select DT_PREVISTA, DT_APROVACAO from TOS where COD_EMPRESA = :COD_EMPRESA and CODIGO = :COD_OS", chaves);
  // An order that isn't found leaves both dates at their defaults.
  if (!ordem.IsEmpty()) {
    o.dados.dtPrevista = ordem.Get(0, "DT_PREVISTA").AsDateTime();
    o.dados.dtAprovacao = ordem.Get(0, "DT_APROVACAO").AsDateTime();
  }
  o.dados.calculaInicioMinimo = calcula;
  // PCP_OS_HR_PREVISTA comes from the stored indicator rows. For the sub-order under calculation
  // that is the value from before this run, since GravarOSAux stores the new one only after the
  // planning. The left join keeps sub-orders that have no indicator row yet.
  const MemTable t = c.Query(
      std::string("select A.CODIGO, A.OS_PAI, A.PREDECESSORA1, A.PREDECESSORA2, A.DT_PREVISTA, ") +
          (fabrica ? "A.PRJ_TASKINDEXFIELD, A.PRJ_PREDECESSORAS, " : "") +
          "K.PCP_OS_HR_PREVISTA, (select sum(P.TOTAL_HRS) from TPRO_PRO P join TTP_MAQU T on T.COD_EMPRESA = "
          "P.COD_EMPRESA and T.CODIGO = P.COD_TP_SERVICO where P.COD_EMPRESA = A.COD_EMPRESA and P.COD_OS = A.COD_OS "
          "and P.COD_OS_AUX = A.CODIGO and T.SERVICO_TERCEIRO = 1) as HORAS_TERCEIROS from TOS_AUX A left join "
          "TKPI_OS_AUX K on K.COD_EMPRESA = A.COD_EMPRESA and K.COD_OS = A.COD_OS and K.COD_OS_AUX = A.CODIGO where "
          "A.COD_EMPRESA = :COD_EMPRESA and A.COD_OS = :COD_OS order by A.CODIGO",
      chaves);
  for (size_t r = 0; r < t.RowCount(); ++r) {
    SubOrdem s;
    s.osAux = static_cast<int>(t.Get(r, "CODIGO").AsInteger());
    s.osPai = static_cast<int>(t.Get(r, "OS_PAI").AsInteger());
    s.predecessora1 = static_cast<int>(t.Get(r, "PREDECESSORA1").AsInteger());
    s.predecessora2 = static_cast<int>(t.Get(r, "PREDECESSORA2").AsInteger());
    const Value prevista = t.Get(r, "DT_PREVISTA");
    o.dtPrevistaPropria[s.osAux] = prevista;
    // A sub-order without a due date of its own inherits the order's.
    s.dtPrevista = TemData(prevista.AsDateTime()) ? prevista.AsDateTime() : o.dados.dtPrevista;
    s.horasPrevistas = t.Get(r, "PCP_OS_HR_PREVISTA").AsFloat();
    // Outsourced processes have their TOTAL_HRS multiplied by 24, so a sum of 2 becomes 48;
    // horasPrevistas is taken as stored.
    s.horasTerceiros = t.Get(r, "HORAS_TERCEIROS").AsFloat() * 24;
    if (fabrica) {
      s.taskIndex = static_cast<int>(t.Get(r, "PRJ_TASKINDEXFIELD").AsInteger());
      s.predecessoras = TextoParaListaInteiros(t.Get(r, "PRJ_PREDECESSORAS").AsString());
    }
    o.tabela.push_back(std::move(s));
  }
  return o;
}

// Each process of the order with its transit hours, by sub-order in SEQ order.
struct ProcessoPlanejado {
  std::string codigo;
  Horas transito;
};
// The configuration tables are left-joined so that a process without a queue or subgroup setting
// is still listed; an inner join would drop it from the chain's hours and leave it without a
// planned window.
std::map<int, std::vector<ProcessoPlanejado>> CarregarTransitos(data::Connection& c, int empresa, int os, int tipo,
                                                                double fator) {
  const MemTable t = c.Query(
      "select P.COD_OS_AUX, P.CODIGO, P.TP_SERVICO_COMO_SER_TER, P.FINALIZADO, P.TOTAL_HRS, F.TEMPO_TAKT, "
      "F.DESVIO_PADRAO, F.DESVIO_PADRAO_DESPERDICIO, F.TEMPO_DESPERDICIO, G.TEMPO_TAKT as TAKT_SUB_GRUPO, "
      "G.DESVIO_PADRAO as DESVIO_SUB_GRUPO from TPRO_PRO P left join TCFG_FILA_DDO F on F.COD_EMPRESA = "
      "P.COD_EMPRESA and F.COD_TP_MAQU = P.COD_TP_SERVICO left join TSERV_TE S on S.COD_EMPRESA = P.COD_EMPRESA and "
      "S.AUT_ = P.COD_SERV_TERCEIRO left join TSUB_GRUPO_SERV_TER G on G.COD_EMPRESA = S.COD_EMPRESA and G.CODIGO "
      "= S.COD_SUB_GRUPO_SERV_TER where P.COD_EMPRESA = :COD_EMPRESA and P.COD_OS = :COD_OS order by P.COD_OS_AUX, "
      "P.SEQ, P.CODIGO",
      {{"COD_EMPRESA", empresa}, {"COD_OS", os}});
  std::map<int, std::vector<ProcessoPlanejado>> out;
  for (size_t r = 0; r < t.RowCount(); ++r) {
    ProcessoTransito p;
    p.comoTerceiro = t.Get(r, "TP_SERVICO_COMO_SER_TER").AsInteger() == 1;
    p.finalizado = t.Get(r, "FINALIZADO").AsInteger() != 0;
    p.totalHrs = t.Get(r, "TOTAL_HRS").AsFloat();
    p.takt = t.Get(r, "TEMPO_TAKT").AsFloat();
    p.desvio = t.Get(r, "DESVIO_PADRAO").AsFloat();
    p.desvioDesperdicio = t.Get(r, "DESVIO_PADRAO_DESPERDICIO").AsFloat();
    p.tempoDesperdicio = t.Get(r, "TEMPO_DESPERDICIO").AsFloat();
    p.taktSubGrupo = t.Get(r, "TAKT_SUB_GRUPO").AsFloat();
    p.desvioSubGrupo = t.Get(r, "DESVIO_SUB_GRUPO").AsFloat();
    // The entry is created by the sub-order's first process, so a sub-order without processes has
    // no key at all; PlanejarOSAux relies on this when it looks its own up.
    out[static_cast<int>(t.Get(r, "COD_OS_AUX").AsInteger())].push_back(
        {t.Get(r, "CODIGO").AsString(), TempoAtravessamento(p, tipo, fator)});
  }
  return out;
}

// Adds up total and remaining hours separately: processes with totals 5 and 8, of which 0 and 8
// remain, give 13 and 8. Sub-orders without processes are absent from the result, not present with
// zeros.
std::map<int, Horas> SomasPorSubOrdem(const std::map<int, std::vector<ProcessoPlanejado>>& transitos) {
  std::map<int, Horas> somas;
  for (const auto& [osAux, processos] : transitos)
    for (const ProcessoPlanejado& p : processos) {
      somas[osAux].total += p.transito.total;
      somas[osAux].restante += p.transito.restante;
    }
  return somas;
}

}  // namespace

// The figures read for the sub-order's row.
struct DBThreadIndicadores::FigurasOSAux {
  // LerFigurasOSAux fills the hours, progress, work dates, wait, produced hours and value-adding
  // share; PlanejarOSAux adds the accumulated hours, latest starts and forecasts; GravarOSAux then
  // stores them all.
  double prevista = 0, realizada = 0, restante = 0;
  int percentual = 0;
  TDateTime primeiro = kSemData, ultimo = kSemData;
  double espera = 0, produzidas = 0, agregado = 0, acumulado = 0;
  InicioMinimo inicio;
  // 0 stands for no forecast, whereas the work dates above start from kSemData.
  TDateTime previsao = 0, previsaoResto = 0;
};

// First and last work and the waits come from TKPI_PRO_PRO, so CalcularProcesso has to have run
// for the sub-order's processes; otherwise these figures reflect their previous state.
DBThreadIndicadores::FigurasOSAux DBThreadIndicadores::LerFigurasOSAux(data::Connection& c, int empresa, int os,
                                                                       int osAux, TDateTime agora) {
  const data::Params chaves = ChavesOSAux(empresa, os, osAux);
  const std::string texto = TextoChaves(empresa, os, osAux);
  const auto soma = [&](const char* nome, const std::string& sql) {
    return Consultar(nome, texto, 0.0, [&] { return c.QueryValue(sql, chaves).AsFloat(); });
  };
  const auto data = [&](const char* nome, const std::string& sql) {
    return Consultar(nome, texto, kSemData, [&] { return DataOuSem(c.QueryValue(sql, chaves)); });
  };
  // Outsourced processes are left out; one whose service type has no TTP_MAQU row counts as
  // in-house. Finished hours reuse the text with one more condition, so it must end in the where
  // clause.
  const std::string horas =
      std::string("select sum(coalesce(P.TOTAL_HRS, 0)) from TPRO_PRO P left join TTP_MAQU T on T.COD_EMPRESA = "
                  "P.COD_EMPRESA and T.CODIGO = P.COD_TP_SERVICO where") +
      kDaOSAux + " and coalesce(T.SERVICO_TERCEIRO, 0) = 0";
  const std::string doKpi = " from TKPI_PRO_PRO P where" + std::string(kDaOSAux);
  FigurasOSAux f;
  f.prevista = soma("TOSAUX_GetHorasPrevistas", horas);
  f.realizada = soma("TOSAUX_GetHorasRealizadas", horas + " and P.FINALIZADO = 1");
  f.restante = f.prevista - f.realizada;
  // The fraction is cut, not rounded: 199 of 200 hours is 99.5 and becomes 99, so unfinished work
  // doesn't show as 100. A sub-order with no hours planned satisfies 0 >= 0 and counts as
  // complete, unlike in CalcularOS, where it gives 0.
  f.percentual = f.realizada >= f.prevista
                     ? 100
                     : static_cast<int>(UBLFuncoes::ParteInteira(f.realizada / (f.prevista == 0 ? 1 : f.prevista) * 100));
  f.primeiro = data("TOSAUX_GetDtPrimeiroApontamento", "select min(P.PCP_DT_PRIMEIRO_APONT)" + doKpi);
  f.ultimo = data("TOSAUX_GetDtUltimoApontamento", "select max(P.PCP_DT_ULTIMO_APONT)" + doKpi);
  // Starts from TPRO_PRO, so indicator rows whose process no longer exists add no waiting time.
  f.espera = soma("TOSAUX_GetTempoEspera",
                  "select sum(K.PCP_TEMPO_ESPERA) from TPRO_PRO P left join TKPI_PRO_PRO K on K.COD_EMPRESA = "
                  "P.COD_EMPRESA and K.COD_OS = P.COD_OS and K.COD_OS_AUX = P.COD_OS_AUX and K.COD_PROCESSO = "
                  "P.CODIGO where" +
                      std::string(kDaOSAux));
  // Counts entries whose machine type isn't a stop reason. It runs outside Consultar: an exception
  // here leaves CalcularOSAux before anything is stored for the sub-order.
  f.produzidas = c.QueryValue("select sum(coalesce(C.TOTAL_HS, 0)) from TCTRL_PH C join TTP_MAQU T on "
                              "T.COD_EMPRESA = C.COD_EMPRESA and T.CODIGO = C.COD_TP_MAQUINA where C.COD_EMPRESA = "
                              ":COD_EMPRESA and C.COD_OS = :COD_OS and C.COD_OS_AUX = :COD_OS_AUX and "
                              "coalesce(T.MOTIVO_PARADA, 0) = 0",
                              chaves)
                     .AsFloat();
  // The span ends at the last work once the sub-order is complete and at the present moment while
  // it is still open, so the share of an open one falls as time passes without production. 30
  // produced hours in a span of 120 give 25; a span under one hour can count as 0 and then yields
  // 0 instead of a division by zero.
  const auto h = static_cast<double>(std::abs(HorasInteirasEntre(f.primeiro, f.percentual >= 100 ? f.ultimo : agora)));
  f.agregado = h == 0 ? 0 : f.produzidas / h * 100;
  return f;
}

// Besides completing f, this writes to the database: the material need dates and the planned
// window of each process. Both are derived from the latest start, so they follow its calculation.
void DBThreadIndicadores::PlanejarOSAux(data::Connection& c, int empresa, int os, int osAux, bool calcula,
                                        TDateTime agora, FigurasOSAux& f) {
  // Starting values handed to LerConfiguracaoDDO by reference. Only fator and tipo are used
  // afterwards, for the transit hours; the two flags are there because the call takes them.
  double fator = 2.0;
  int tipo = 1;
  bool autoHoras = false, autoNivel = false;
  LerConfiguracaoDDO(c, empresa, fator, tipo, autoHoras, autoNivel);
  const Ordem ordem = CarregarOrdem(c, empresa, os, calcula, IsFactory());
  f.acumulado = HorasAcumuladasCadeia(ordem.tabela, osAux);
  const auto transitos = CarregarTransitos(c, empresa, os, tipo, fator);
  const TDateTime limite = LimiteEntrega(ordem.tabela, osAux, ordem.dados, IsFactory());
  // The chain's hours are walked only when a latest start is wanted; otherwise empty hours are
  // passed along with calcula = false.
  f.inicio = CalcularInicioMinimo(
      limite, calcula, calcula ? HorasCadeia(ordem.tabela, SomasPorSubOrdem(transitos), osAux, IsFactory()) : Horas{});
  // The forecasts if the chain started now: from its own due date, so a
  // sub-order without one, or without a latest start, has none.
  const auto propria = ordem.dtPrevistaPropria.find(osAux);
  const auto previsao = [&](TDateTime inicioMinimo) {
    if (propria == ordem.dtPrevistaPropria.end() || propria->second.IsNull() || inicioMinimo <= 0) return 0.0;
    // Moves the distance between latest start and due date so that it begins now. With due day
    // 110, latest start 100 and today 105, the forecast is 115; if the remaining work could start
    // as late as 106, its forecast is 109.
    return agora + (propria->second.AsDateTime() - inicioMinimo);
  };
  f.previsao = previsao(f.inicio.cadeia);
  f.previsaoResto = previsao(f.inicio.resto);

  // Materials are needed one day before the chain's latest start. This comes before the return
  // below, so a sub-order without processes gets its need date too.
  if (DDOAtivo() && DDOAtualizarDtNecessidade()) GravarDtNecessidade(c, empresa, os, osAux, f.inicio.cadeia - 1.0);
  // The processes laid end to end from the latest start.
  const auto achados = transitos.find(osAux);
  if (achados == transitos.end()) return;
  std::vector<double> horasTransito;
  for (const ProcessoPlanejado& p : achados->second) horasTransito.push_back(p.transito.total);
  // Window k belongs to process k: both lists follow the SEQ order in which CarregarTransitos read
  // the processes, and the loop below pairs them by index alone.
  const auto janelas = PlanejarProcessos(f.inicio.cadeia, horasTransito);
  for (size_t k = 0; k < janelas.size(); ++k) {
    data::Params p = ChavesOSAux(empresa, os, osAux);
    p.Set("COD_PROCESSO", achados->second[k].codigo);
    p.Set("AGORA", Value::FromDateTime(agora));
    DefinirData(p, "INICIO", janelas[k].first);
    DefinirData(p, "FIM", janelas[k].second);
    // Not caught here: a failure goes up through CalcularOSAux, and the sub-order's own row is
    // then not stored. CalcularOSAux later takes the minimum and maximum of these dates.
    c.Execute(
        "update TKPI_PRO_PRO set DT_INCIO_PREVISTO = :INICIO, DT_TERMINO_PREVISTO = :FIM, PCP_DT_ULT_ATU_INDICADOR "
        "= :AGORA where COD_EMPRESA = :COD_EMPRESA and COD_OS = :COD_OS and COD_OS_AUX = :COD_OS_AUX and "
        "COD_PROCESSO = :COD_PROCESSO",
        p);
  }
}

// Updates an existing row and inserts none. Setup and stop hours aren't in f: subselects inside
// the statement compute them from TCTRL_PH.
void DBThreadIndicadores::GravarOSAux(data::Connection& c, int empresa, int os, int osAux, TDateTime agora,
                                      const FigurasOSAux& f) {
  data::Params p = ChavesOSAux(empresa, os, osAux);
  p.Set("AGORA", Value::FromDateTime(agora));
  p.Set("PREVISTA", f.prevista);
  p.Set("REALIZADA", f.realizada);
  p.Set("RESTANTE", f.restante);
  p.Set("PERCENTUAL", f.percentual);
  DefinirData(p, "PRIMEIRO", f.primeiro);
  DefinirData(p, "ULTIMO", f.ultimo);
  p.Set("ESPERA", f.espera);
  p.Set("ACUMULADO", f.acumulado);
  DefinirData(p, "INICIO_MINIMO", f.inicio.cadeia);
  DefinirData(p, "INICIO_RESTO", f.inicio.resto);
  p.Set("PRODUZIDAS", f.produzidas);
  p.Set("AGREGADO", f.agregado);
  DefinirData(p, "PREVISAO", f.previsao);
  DefinirData(p, "PREVISAO_RESTO", f.previsaoResto);
  p.Set("EMPRESA_PADRAO", kEmpresaPadrao);
  try {
    // In the stop hours, the coalesce to -1 matters when no setup code is configured: comparing
    // with NULL is never true in SQL and would discard all the stops.
    c.Execute(
        "update TKPI_OS_AUX set PCP_DT_ULT_ATU_INDICADOR = :AGORA, PCP_OS_HR_PREVISTA = :PREVISTA, "
        "PCP_OS_HR_REALIZADA = :REALIZADA, PCP_OS_HR_RESTANTES = :RESTANTE, PCP_OS_PERCENTUAL = :PERCENTUAL, "
        "PCP_OS_DT_PRIMEIRO_APONT = :PRIMEIRO, PCP_OS_DT_ULTIMO_APONT = :ULTIMO, PCP_TEMPO_ESPERA = :ESPERA, "
        "PCP_TEMPO_TOT_ACUMULADO = :ACUMULADO, PCP_DT_INICIO_MINIMO = :INICIO_MINIMO, PCP_DT_INI_MINIMO_PP_REST = "
        ":INICIO_RESTO, PCP_TOTAL_HRS_PRODUCAO = :PRODUZIDAS, PCP_PERC_VL_AGREGADO = :AGREGADO, "
        "PCP_TOTAL_HRS_SETUP = (select sum(C.TOTAL_HS) from TCTRL_PH C where C.COD_EMPRESA = :COD_EMPRESA and "
        "C.COD_OS = :COD_OS and C.COD_OS_AUX = :COD_OS_AUX and C.COD_TP_MAQUINA = (select S.COD_MOT_PAR_SETUP from "
        "TCFG_SER S where S.COD_EMPRESA = :EMPRESA_PADRAO)), PCP_TOTAL_HRS_MP = (select sum(C.TOTAL_HS) from "
        "TCTRL_PH C join TTP_MAQU T on T.COD_EMPRESA = C.COD_EMPRESA and T.CODIGO = C.COD_TP_MAQUINA where "
        "C.COD_EMPRESA = :COD_EMPRESA and C.COD_OS = :COD_OS and C.COD_OS_AUX = :COD_OS_AUX and T.MOTIVO_PARADA = 1 "
        "and C.COD_TP_MAQUINA <> coalesce((select S.COD_MOT_PAR_SETUP from TCFG_SER S where S.COD_EMPRESA = "
        "C.COD_EMPRESA), -1)), PCP_DT_PREVIS_ENTREGA_DDO = :PREVISAO, PCP_DT_PREVIS_ENT_PP_REST = :PREVISAO_RESTO "
        "where COD_EMPRESA = :COD_EMPRESA and COD_OS = :COD_OS and COD_OS_AUX = :COD_OS_AUX",
        p);
  } catch (const std::exception& e) {
    Falhou("\t\tErro atualizando indicadores da tabela de Ordens de Serviços (TOS_AUX)!", e);
  }
}

// The order of the steps matters: the planning completes the figures before they are stored, and
// it writes the process windows that the planned dates below are aggregated from. One reading of
// the clock serves all the steps, so the timestamps written here agree.
void DBThreadIndicadores::CalcularOSAux(data::Connection& c, int empresa, int os, int osAux, bool calcula) {
  const TDateTime agora = Agora();
  FigurasOSAux f = LerFigurasOSAux(c, empresa, os, osAux, agora);
  PlanejarOSAux(c, empresa, os, osAux, calcula, agora, f);
  GravarOSAux(c, empresa, os, osAux, agora, f);
  // The sub-order runs from its earliest process start to its latest process end; CalcularOS
  // aggregates these two columns in turn.
  if (DDOAtivo()) {
    data::Params d = ChavesOSAux(empresa, os, osAux);
    d.Set("AGORA", Value::FromDateTime(agora));
    c.Execute(
        "update TKPI_OS_AUX set DT_INICIO_PRESVISTO = (select min(P.DT_INCIO_PREVISTO) from TKPI_PRO_PRO P where" +
            std::string(kDaOSAux) + "), DT_PREV_CON_OS = (select max(P.DT_TERMINO_PREVISTO) from TKPI_PRO_PRO P where" +
            kDaOSAux +
            "), PCP_DT_ULT_ATU_INDICADOR = :AGORA where COD_EMPRESA = :COD_EMPRESA and COD_OS = :COD_OS and "
            "COD_OS_AUX = :COD_OS_AUX",
        d);
  }
  // Called whether or not the scheduling is active. The first flag says whether blob columns are
  // varbinary in this database.
  GravarInformacaoDDOOSAux(c, TipoCampoBlob() == ETipoCampoBlob::tcVarbinary, empresa, os, osAux,
                           "Aguardando início de produção.", false, false);
}

// Each update has its own try block, so a failure on the material list doesn't keep the request
// items from being updated. Errors are logged and not passed on, which lets the caller finish the
// indicators.
void DBThreadIndicadores::GravarDtNecessidade(data::Connection& c, int empresa, int os, int osAux, TDateTime data) {
  data::Params p = ChavesOSAux(empresa, os, osAux);
  DefinirData(p, "DT_NECESSIDADE", data);
  const auto erro = [&](const char* linha, const std::exception& e) {
    LogErro({linha, "", std::string("\t\t\t") + e.what(), ""});
  };
  try {
    c.Execute(
        "update TLIS_MAT set DT_NECESSIDADE = :DT_NECESSIDADE where COD_EMPRESA = :COD_EMPRESA and COD_OS = :COD_OS "
        "and COD_OS_AUX = :COD_OS_AUX",
        p);
  } catch (const std::exception& e) {
    erro("\t\tErro ao atualizar data da necessidade na lista de materiais!", e);
  }
  try {
    // Request items are reached through tsol_max_os, which links them to sub-orders. An item
    // linked to several takes the date of the one calculated last.
    c.Execute(
        "update tsol_max set DT_NECESSIDADE = :DT_NECESSIDADE where cod_empresa = :COD_EMPRESA and guid_linha in "
        "(select O.guid_pai from tsol_max_os O where O.cod_empresa = :COD_EMPRESA and O.cod_os = :COD_OS and "
        "O.cod_os_aux = :COD_OS_AUX)",
        p);
  } catch (const std::exception& e) {
    erro("\t\tErro ao atualizar data da necessidade no item da solicitação de materiais!", e);
  }
}

}  // namespace vyn::dbthreads
