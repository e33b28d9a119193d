// When the operation open on each machine will end, and whether it has
// used up its estimated hours.
#include "dbthreads/db_thread_ddo.h"
#include "dbthreads/dbthread_utils.h"
#include "production/serverjuv_utils.h"

namespace vyn::dbthreads {

// Machines with nothing open are forecast as free now, in a single update; active machines with an
// open entry are then handled one by one. An inactive machine, or one of an inactive type, that
// has an open entry matches neither and keeps its previous date.
void DBThreadDdo::CalcularConclusaoOperacoesAbertas() {
  LogMessage("\tCalculando data de conclusão de operações em aberto...");
  LogMessage("");
  data::Connection& c = SQLConnection();
  const std::string empresas = GetListaEmpresas(c);
  c.Execute("update TKPI_MAQUINA set DT_PREV_CON_OP_ABERTO = " + c.Dialect().Now() + " where COD_EMPRESA in " +
            empresas +
            " and not exists (select 1 from TAPONTA_ABERTO AB where AB.COD_EMPRESA = TKPI_MAQUINA.COD_EMPRESA and "
            "AB.COD_MAQUINA = TKPI_MAQUINA.COD_MAQUINA)");
  const MemTable maquinas = c.Query(
      "select M.COD_EMPRESA, M.CODIGO from TMAQUINA M join TTP_MAQU T on T.COD_EMPRESA = M.COD_EMPRESA and T.CODIGO = "
      "M.COD_TP_MAQUINA where M.COD_EMPRESA in " +
      empresas +
      " and coalesce(M.INATIVO, 0) = 0 and coalesce(T.INATIVO, 0) = 0 and exists (select 1 from TAPONTA_ABERTO AB "
      "where AB.COD_EMPRESA = M.COD_EMPRESA and AB.COD_MAQUINA = M.CODIGO) order by M.COD_EMPRESA, M.CODIGO");
  for (size_t k = 0; k < maquinas.RowCount(); ++k) {
    const int empresa = static_cast<int>(maquinas.Get(k, "COD_EMPRESA").AsInteger());
    const int maquina = static_cast<int>(maquinas.Get(k, "CODIGO").AsInteger());
    // Besides returning the date, this call writes the machine's flag for exceeded hours.
    const TDateTime previsao = PrevisaoConclusaoOperacaoAberta(empresa, maquina);
    c.Execute("update TKPI_MAQUINA set DT_PREV_CON_OP_ABERTO = :P where COD_EMPRESA = :E and COD_MAQUINA = :M",
              {{"P", Value::FromDateTime(previsao)}, {"E", empresa}, {"M", maquina}});
  }
  LogMessage("\tData de conclusão de operações em aberto calculadas com êxito!");
  LogMessage("");
}

// Forecasts the end from the hours still left on the open operation. Without an open entry, for
// instance when it closed after the machine list was read, the result is the current moment and
// the flag is cleared.
TDateTime DBThreadDdo::PrevisaoConclusaoOperacaoAberta(int empresa, int maquina) {
  data::Connection& c = SQLConnection();
  const TDateTime agora = Agora();
  const MemTable abertos = c.Query(
      "select COD_OS, COD_OS_AUX, COD_BARR, COD_TP_MAQUINA, MOTIVO_PARADA, DATA, INICIO from TAPONTA_ABERTO where "
      "COD_EMPRESA = :E and COD_MAQUINA = :M order by CODIGO",
      {{"E", empresa}, {"M", maquina}});
  TDateTime previsao = agora;
  int ultrapassadas = 0;
  if (!abertos.IsEmpty()) {
    const int setup = GetCodSetup(c);
    // Only the entry with the lowest CODIGO is considered. Its running time counts as work if it
    // is not a stoppage or if it is setup; any other stoppage adds no hours.
    const bool trabalho = abertos.Get(0, "MOTIVO_PARADA").AsInteger(0) == 0 ||
                          abertos.Get(0, "COD_TP_MAQUINA").AsInteger(0) == setup;
    // The day comes from DATA and the time of day from INICIO, so each is stripped of its other
    // half before they are added.
    const TDateTime inicio =
        DateOf(abertos.Get(0, "DATA").AsDateTime()) + TimeOf(abertos.Get(0, "INICIO").AsDateTime());
    const double atual = trabalho ? HorasEntre(agora, inicio) : 0;
    const data::Params chave{{"E", empresa},
                             {"OS", abertos.Get(0, "COD_OS")},
                             {"X", abertos.Get(0, "COD_OS_AUX")},
                             {"P", abertos.Get(0, "COD_BARR")},
                             {"M", maquina},
                             {"SETUP", setup}};
    // Sums the recorded stoppages of this process on this machine, leaving setup out. The -1 keeps
    // rows with a null type in the sum, since a comparison with null would drop them.
    const double paradas =
        c.QueryValue("select coalesce(sum(TOTAL_HS), 0) from TCTRL_PH where COD_EMPRESA = :E and COD_OS = :OS and "
                     "COD_OS_AUX = :X and COD_BARR = :P and COD_MAQUINA = :M and coalesce(MOTIVO_PARADA, 0) = 1 and "
                     "coalesce(COD_TP_MAQUINA, -1) <> :SETUP",
                     chave)
            .AsFloat(0);
    const MemTable p = c.Query("select TOTAL_HRS, HS_REALIZADAS from TPRO_PRO where COD_EMPRESA = :E and COD_OS = "
                               ":OS and COD_OS_AUX = :X and CODIGO = :P",
                               chave);
    const double total = p.IsEmpty() ? 0 : p.Get(0, "TOTAL_HRS").AsFloat(0);
    const double realizadas = p.IsEmpty() ? 0 : p.Get(0, "HS_REALIZADAS").AsFloat(0);
    // Stoppages are taken out of the hours done and the running entry is added. With 10 hours
    // planned, 6 done, 1 stopped and 2 running, 10 - (6 - 1 + 2) leaves 3, so the end is 3/24 of a
    // day from now. With 9 done nothing is left: the flag is set and the forecast stays at now.
    const double restantes = total - (realizadas - paradas + atual);
    if (restantes <= 0)
      ultrapassadas = 1;
    else
      previsao = agora + restantes / 24;
  }
  c.Execute("update TKPI_MAQUINA set HRS_ESTI_ULTRAPASSADAS = :F where COD_EMPRESA = :E and COD_MAQUINA = :M",
            {{"F", ultrapassadas}, {"E", empresa}, {"M", maquina}});
  return previsao;
}

}  // namespace vyn::dbthreads
