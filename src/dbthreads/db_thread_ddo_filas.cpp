// The queues of machines and service types taken from the merged list, the
// bottleneck and idleness flags against the limits of TCFG_FILA_DDO, and
// the tasks suspended because their next operation would only feed a full
// queue. A maximum of 0 or null is no limit.
#include <map>
#include <tuple>
#include <utility>
#include <vector>

#include "dbthreads/db_thread_ddo.h"
#include "dbthreads/dbthread_utils.h"

namespace vyn::dbthreads {
namespace {

// Two parameters per task, far below SQL Server's 2,100 per statement.
constexpr size_t kTarefasPorExclusao = 500;

bool Converter(ETipoCampoBlob t) { return t == ETipoCampoBlob::tcVarbinary; }
int Inteiro(const MemTable& t, size_t l, const char* c) { return static_cast<int>(t.Get(l, c).AsInteger(0)); }
double Real(const MemTable& t, size_t l, const char* c) { return t.Get(l, c).AsFloat(0); }

using ChaveTipo = std::pair<int, int>;  // company, machine or service type

// Expects one row per company and key, as the grouped queries deliver; if a key came twice, the
// later row would replace the earlier one and not add to it.
std::map<ChaveTipo, int> Contagens(const MemTable& t, const char* chave, const char* valor) {
  std::map<ChaveTipo, int> m;
  for (size_t k = 0; k < t.RowCount(); ++k)
    m[{Inteiro(t, k, "COD_EMPRESA"), Inteiro(t, k, chave)}] = Inteiro(t, k, valor);
  return m;
}

// A key that is absent reads as a value-initialised result, 0 for the counts, and the map is left
// unchanged. A machine or type without queued tasks thus needs no case of its own.
template <typename M>
auto Ler(const M& m, const ChaveTipo& k) -> typename M::mapped_type {
  const auto it = m.find(k);
  return it == m.end() ? typename M::mapped_type{} : it->second;
}

// The two rules of a queue against its limits (missing values count as 0).
struct Fila {
  double operacoes = 0, horas = 0;
  double minOp = 0, maxOp = 0, minHoras = 0, maxHoras = 0;
  // Exceeding one of the two limits is enough, and the comparison is strict: with a maximum of 10,
  // a queue of 10 is no bottleneck and one of 10.5 is. TratarGargalosOperacoes is stricter and
  // suspends as soon as the maximum is reached.
  bool Gargalo() const { return (maxOp > 0 && operacoes > maxOp) || (maxHoras > 0 && horas > maxHoras); }
  // A minimum of 0 does not flag an empty queue, since 0 is not below 0. Both rules can hold at
  // once, for example with too many operations that add up to too few hours.
  bool Ociosa() const { return operacoes < minOp || horas < minHoras; }
};

// The values fill Fila by position, in the order its fields are declared. All six are doubles, so
// reordering the fields or this list would swap limits without a compile error.
Fila LerFila(const MemTable& t, size_t l) {
  return {Real(t, l, "QTDE_OP_FILA"),        Real(t, l, "QTDE_HRS_MEDIA_FILA"), Real(t, l, "QTDE_MINIMA_OP_FILA"),
          Real(t, l, "QTDE_MAXIMA_OP_FILA"), Real(t, l, "QTDE_MINIMA_HRS_FILA"), Real(t, l, "QTDE_MAXIMA_HRS_FILA")};
}

// Whoever uses this list must join TCFG_FILA_DDO under the alias F; LerFila then reads the columns
// by these names.
constexpr const char* kLimites =
    "F.QTDE_MINIMA_OP_FILA, F.QTDE_MAXIMA_OP_FILA, F.QTDE_MINIMA_HRS_FILA, F.QTDE_MAXIMA_HRS_FILA";

}  // namespace

// The later steps only ever set GARGALO, PREVISAO_OCIOSIDADE and FORMADOR_GARGALO to 1. Without
// this reset before them, a flag from an earlier run would stay on after its cause has gone.
void DBThreadDdo::ResetarGargalosMaquinas() {
  data::Connection& c = SQLConnection();
  c.Execute("update TKPI_MAQUINA set QTDE_ESPERA_GARGALO = 0, PREVISAO_OCIOSIDADE = 0, GARGALO = 0, FORMADOR_GARGALO "
            "= 0 where COD_EMPRESA in " + GetListaEmpresas(c));
}

// The counterpart for service types, needed for the same reason: AtualizarGargalosTiposServico and
// MarcarTipoFormadorGargalo never clear a flag.
void DBThreadDdo::ResetarGargalosTiposServico() {
  data::Connection& c = SQLConnection();
  c.Execute("update TKPI_TP_MAQU set QTDE_ESPERA_GARGALO = 0, PREVISAO_OCIOSIDADE = 0, GARGALO = 0, FORMADOR_GARGALO "
            "= 0 where COD_EMPRESA in " + GetListaEmpresas(c));
}

// Covers the rows of every company, unlike the two resets above. It matters because
// AtualizarFilaMaquinas writes no hours for machines whose type has nothing queued; these keep
// whatever value is already in the row.
void DBThreadDdo::ZerarFilasMaquinas() {
  SQLConnection().Execute(
      "update TKPI_MAQUINA set QTDE_HRS_FILA_TRAV_MAQ = 0, QTDE_HRS_MEDIA_FILA = 0, QTDE_OP_FILA = 0");
}

void DBThreadDdo::AtualizarFilaMaquinas() {
  data::Connection& c = SQLConnection();
  const std::string empresas = GetListaEmpresas(c);
  const std::string ativas =
      "select COD_EMPRESA, CODIGO, COD_TP_MAQUINA from TMAQUINA where coalesce(INATIVO, 0) = 0 and COD_EMPRESA in " +
      empresas;
  const MemTable maquinas = c.Query(ativas + " order by COD_EMPRESA, CODIGO");
  // Active machines per main type, the divisor for both hours and operations below. Machines that
  // serve a type only as an alternative are not counted.
  std::map<ChaveTipo, int> porTipo;
  for (size_t k = 0; k < maquinas.RowCount(); ++k)
    ++porTipo[{Inteiro(maquinas, k, "COD_EMPRESA"), Inteiro(maquinas, k, "COD_TP_MAQUINA")}];
  // Hours: a process queued on several machines counts once per row.
  const MemTable horas = c.Query(
      "select L.COD_EMPRESA, L.COD_TP_SERVICO, coalesce(sum(coalesce(P.TOTAL_HRS, 0)), 0) as HORAS from TLISTA_TAREFA "
      "L left join TPRO_PRO P on P.COD_EMPRESA = L.COD_EMPRESA and P.CODIGO = L.COD_OPERACAO where L.SEQUENCIA > 0 "
      "and L.COD_EMPRESA in " + empresas + " group by L.COD_EMPRESA, L.COD_TP_SERVICO");
  // The hours of a type are spread evenly over its active machines: 40 hours and 4 machines give
  // 10 for each. The update selects by main type alone, so inactive machines of the type receive
  // the figure too.
  for (size_t k = 0; k < horas.RowCount(); ++k) {
    const ChaveTipo tipo{Inteiro(horas, k, "COD_EMPRESA"), Inteiro(horas, k, "COD_TP_SERVICO")};
    const int n = Ler(porTipo, tipo);
    // Guards the division below; a type without an active machine gets no update at all.
    if (n <= 0) continue;
    c.Execute("update TKPI_MAQUINA set QTDE_HRS_MEDIA_FILA = cast(:H as float) where COD_EMPRESA = :E and "
              "COD_MAQUINA in (select M.CODIGO from TMAQUINA M where M.COD_EMPRESA = :E and M.COD_TP_MAQUINA = :T)",
              {{"H", Real(horas, k, "HORAS") / n}, {"E", tipo.first}, {"T", tipo.second}});
  }
  // The fragment ends in an open comparison that the two queries complete with 1 for locked and 0
  // for free tasks. The join to TKPI_PRO_PRO is inner, so a task without a row there is in neither
  // count.
  const std::string tarefas =
      " from TLISTA_TAREFA L join TKPI_PRO_PRO K on K.COD_EMPRESA = L.COD_EMPRESA and K.COD_OS = L.COD_OS and "
      "K.COD_OS_AUX = L.COD_OS_AUX and K.COD_PROCESSO = L.COD_OPERACAO where L.SEQUENCIA > 0 and L.COD_EMPRESA in " +
      empresas + " and coalesce(K.TRAVAR_MAQUINA, 0) = ";
  const std::map<ChaveTipo, int> travadas =
      Contagens(c.Query("select L.COD_EMPRESA, L.COD_MAQUINA, count(*) as N" + tarefas +
                        "1 group by L.COD_EMPRESA, L.COD_MAQUINA"),
                "COD_MAQUINA", "N");
  // Free tasks are counted as rows per service type, so a process queued on three machines counts
  // three times. Dividing by the number of machines afterwards gives each one its share.
  const std::map<ChaveTipo, int> livres =
      Contagens(c.Query("select L.COD_EMPRESA, L.COD_TP_SERVICO, count(*) as N" + tarefas +
                        "0 group by L.COD_EMPRESA, L.COD_TP_SERVICO"),
                "COD_TP_SERVICO", "N");
  for (size_t k = 0; k < maquinas.RowCount(); ++k) {
    const int empresa = Inteiro(maquinas, k, "COD_EMPRESA"), maquina = Inteiro(maquinas, k, "CODIGO");
    const ChaveTipo tipo{empresa, Inteiro(maquinas, k, "COD_TP_MAQUINA")};
    double fila = Ler(travadas, {empresa, maquina});
    // A machine carries its own locked tasks plus an equal share of the free ones: 2 locked, and 9
    // free over 4 machines, give 2 + 2.25 = 4.25. Without the cast the integer division would make
    // the share 2.
    if (const int n = Ler(porTipo, tipo); n > 0) fila += static_cast<double>(Ler(livres, tipo)) / n;
    // A decimal, also where the column holds whole numbers.
    c.Execute("update TKPI_MAQUINA set QTDE_OP_FILA = cast(:Q as float) where COD_EMPRESA = :E and COD_MAQUINA = :M",
              {{"Q", fila}, {"E", empresa}, {"M", maquina}});
  }
}

void DBThreadDdo::AtualizarFilaTiposServico() {
  data::Connection& c = SQLConnection();
  // Used twice below, as the divisor and inside "exists". The two must keep the same condition,
  // because the second is what prevents a division by zero in the first.
  const std::string ativas =
      " from TMAQUINA M where M.COD_EMPRESA = TKPI_TP_MAQU.COD_EMPRESA and M.COD_TP_MAQUINA = TKPI_TP_MAQU.COD_TP_MAQU "
      "and coalesce(M.INATIVO, 0) = 0";
  const std::string empresas = GetListaEmpresas(c);
  // Counts distinct processes, so one that is queued on several machines counts once here: 6
  // processes over 4 active machines give 1.5. The cast to float keeps that fraction. Types
  // without an active machine are not updated.
  c.Execute("update TKPI_TP_MAQU set QTDE_OP_FILA = cast((select count(distinct L.COD_OPERACAO) from TLISTA_TAREFA L "
            "where L.COD_EMPRESA = TKPI_TP_MAQU.COD_EMPRESA and L.COD_TP_SERVICO = TKPI_TP_MAQU.COD_TP_MAQU and "
            "L.SEQUENCIA > 0) as float) / (select count(*)" + ativas + ") where COD_EMPRESA in " + empresas +
            " and exists (select 1" + ativas + ")");
  // Averages the machine hours that AtualizarFilaMaquinas has written, so it must run after that
  // method. There is no "exists" here: a type without active machines gets null, which the later
  // limit check counts as 0.
  c.Execute("update TKPI_TP_MAQU set QTDE_HRS_MEDIA_FILA = (select avg(K.QTDE_HRS_MEDIA_FILA) from TKPI_MAQUINA K "
            "join TMAQUINA M on M.COD_EMPRESA = K.COD_EMPRESA and M.CODIGO = K.COD_MAQUINA where M.COD_EMPRESA = "
            "TKPI_TP_MAQU.COD_EMPRESA and M.COD_TP_MAQUINA = TKPI_TP_MAQU.COD_TP_MAQU and coalesce(M.INATIVO, 0) = 0) "
            "where COD_EMPRESA in " + empresas);
}

// A machine is measured against the limits of its main type. The left join keeps machines whose
// type has no limits; these read as 0 and raise neither flag. Inactive machines are examined as
// well, since nothing here filters them out.
void DBThreadDdo::AtualizarGargalosMaquinas() {
  data::Connection& c = SQLConnection();
  const MemTable t = c.Query(std::string("select M.COD_EMPRESA, M.CODIGO, K.QTDE_OP_FILA, K.QTDE_HRS_MEDIA_FILA, ") +
                             kLimites +
                             " from TMAQUINA M join TKPI_MAQUINA K on K.COD_EMPRESA = M.COD_EMPRESA and K.COD_MAQUINA "
                             "= M.CODIGO left join TCFG_FILA_DDO F on F.COD_EMPRESA = M.COD_EMPRESA and F.COD_TP_MAQU "
                             "= M.COD_TP_MAQUINA where M.COD_EMPRESA in " +
                             GetListaEmpresas(c) + " order by M.COD_EMPRESA, M.CODIGO");
  for (size_t k = 0; k < t.RowCount(); ++k) {
    const Fila f = LerFila(t, k);
    const data::Params chave{{"E", Inteiro(t, k, "COD_EMPRESA")}, {"M", Inteiro(t, k, "CODIGO")}};
    // Two separate tests, because both flags may apply to the same queue.
    if (f.Gargalo())
      c.Execute("update TKPI_MAQUINA set GARGALO = 1 where COD_EMPRESA = :E and COD_MAQUINA = :M", chave);
    if (f.Ociosa())
      c.Execute("update TKPI_MAQUINA set PREVISAO_OCIOSIDADE = 1 where COD_EMPRESA = :E and COD_MAQUINA = :M", chave);
  }
}

// Works like the machine version but skips inactive types. A type without a row in TKPI_TP_MAQU
// drops out through the inner join, as there would be nothing to update.
void DBThreadDdo::AtualizarGargalosTiposServico() {
  data::Connection& c = SQLConnection();
  const MemTable t = c.Query(std::string("select T.COD_EMPRESA, T.CODIGO, K.QTDE_OP_FILA, K.QTDE_HRS_MEDIA_FILA, ") +
                             kLimites +
                             " from TTP_MAQU T join TKPI_TP_MAQU K on K.COD_EMPRESA = T.COD_EMPRESA and K.COD_TP_MAQU "
                             "= T.CODIGO left join TCFG_FILA_DDO F on F.COD_EMPRESA = T.COD_EMPRESA and F.COD_TP_MAQU "
                             "= T.CODIGO where T.COD_EMPRESA in " +
                             GetListaEmpresas(c) + " and coalesce(T.INATIVO, 0) = 0 order by T.COD_EMPRESA, T.CODIGO");
  for (size_t k = 0; k < t.RowCount(); ++k) {
    const Fila f = LerFila(t, k);
    const data::Params chave{{"E", Inteiro(t, k, "COD_EMPRESA")}, {"T", Inteiro(t, k, "CODIGO")}};
    if (f.Gargalo())
      c.Execute("update TKPI_TP_MAQU set GARGALO = 1 where COD_EMPRESA = :E and COD_TP_MAQU = :T", chave);
    if (f.Ociosa())
      c.Execute("update TKPI_TP_MAQU set PREVISAO_OCIOSIDADE = 1 where COD_EMPRESA = :E and COD_TP_MAQU = :T", chave);
  }
}

// Looks one step ahead: each queued task is joined to the process that follows it, and the limits
// are those of that next process's service type. The queue figures must already be up to date.
// They are read once, so suspending one task does not lower the figure by which the next is
// judged. The limit comes from a max() subquery, so several limit rows for one type cannot repeat
// a task.
void DBThreadDdo::TratarGargalosOperacoes() {
  data::Connection& c = SQLConnection();
  const MemTable t = c.Query(
      "select L.COD_EMPRESA, L.CODIGO, L.COD_OS, L.COD_OS_AUX, L.COD_OPERACAO, L.NOME_OPERACAO, P.COD_TP_SERVICO as "
      "TIPO_PROXIMA, TS.TIPO as NOME_TIPO_PROXIMA, (select max(F.QTDE_MAXIMA_OP_FILA) from TCFG_FILA_DDO F where "
      "F.COD_EMPRESA = P.COD_EMPRESA and F.COD_TP_MAQU = P.COD_TP_SERVICO) as MAXIMO, coalesce(K.TRAVAR_MAQUINA, 0) "
      "as TRAVADA, coalesce(K.COD_MAQUINA, 0) as MAQUINA_PROXIMA, coalesce(KT.QTDE_OP_FILA, 0) as FILA_TIPO, "
      "coalesce(KM.QTDE_OP_FILA, 0) as FILA_MAQUINA from TLISTA_TAREFA L join TPRO_PRO P on P.COD_EMPRESA = "
      "L.COD_EMPRESA and P.CODIGO = L.COD_PROXIMA_OPERACAO left join TTP_MAQU TS on TS.COD_EMPRESA = P.COD_EMPRESA "
      "and TS.CODIGO = P.COD_TP_SERVICO left join TKPI_PRO_PRO K on K.COD_EMPRESA = P.COD_EMPRESA and K.COD_OS = "
      "P.COD_OS and K.COD_OS_AUX = P.COD_OS_AUX and K.COD_PROCESSO = P.CODIGO left join TKPI_TP_MAQU KT on "
      "KT.COD_EMPRESA = P.COD_EMPRESA and KT.COD_TP_MAQU = P.COD_TP_SERVICO left join TKPI_MAQUINA KM on "
      "KM.COD_EMPRESA = P.COD_EMPRESA and KM.COD_MAQUINA = K.COD_MAQUINA where coalesce(L.SEQUENCIA, 0) > 0 and "
      "coalesce(L.COD_PROXIMA_OPERACAO, '') <> '' and L.COD_EMPRESA in " +
      GetListaEmpresas(c) +
      " and exists (select 1 from TCFG_FILA_DDO F where F.COD_EMPRESA = P.COD_EMPRESA and F.COD_TP_MAQU = "
      "P.COD_TP_SERVICO) order by L.COD_EMPRESA, L.CODIGO");
  const bool converter = Converter(TipoCampoBlob());
  std::vector<std::pair<int, int>> suspensas;
  for (size_t k = 0; k < t.RowCount(); ++k) {
    const double maximo = Real(t, k, "MAXIMO");
    if (maximo <= 0) continue;  // no limit
    const bool travada = Inteiro(t, k, "TRAVADA") == 1;
    // A next process locked to a machine is judged by that machine's queue, any other by the queue
    // of its type. Reaching the limit is enough: with a maximum of 5, a queue of 5 suspends the
    // task and one of 4.75 does not.
    if ((travada ? Real(t, k, "FILA_MAQUINA") : Real(t, k, "FILA_TIPO")) < maximo) continue;
    // The key belongs to the task being suspended, not to the next process, so the explanation is
    // stored where the work has stopped.
    const ChaveProcesso chave{Inteiro(t, k, "COD_EMPRESA"), Inteiro(t, k, "COD_OS"), Inteiro(t, k, "COD_OS_AUX"),
                              t.Get(k, "COD_OPERACAO").AsString()};
    // Tasks are only collected here and deleted together after the loop, by company and task code.
    suspensas.emplace_back(chave.empresa, Inteiro(t, k, "CODIGO"));
    const std::string texto = "A operação de " + t.Get(k, "NOME_OPERACAO").AsString() +
                              " está suspensa devido a gargalo no(a) " + t.Get(k, "NOME_TIPO_PROXIMA").AsString();
    GravarInformacaoDDOOSAux(c, converter, chave.empresa, chave.os, chave.osAux, texto, true, true);
    GravarInformacaoDDOProcesso(c, converter, chave, texto, true);
    // The mark goes to whichever queue was compared above, the machine for a locked next process
    // and otherwise its type. Several tasks may mark the same row; setting 1 again changes
    // nothing.
    if (travada)
      MarcarMaquinaFormadoraGargalo(chave.empresa, Inteiro(t, k, "MAQUINA_PROXIMA"));
    else
      MarcarTipoFormadorGargalo(chave.empresa, Inteiro(t, k, "TIPO_PROXIMA"));
  }
  // Deletes in batches: 1,200 suspended tasks need three statements, of 500, 500 and 200. With
  // none suspended the loop does not run, so a delete with an empty condition is never sent.
  for (size_t inicio = 0; inicio < suspensas.size(); inicio += kTarefasPorExclusao) {
    std::string condicoes;
    data::Params p;
    for (size_t k = inicio; k < std::min(suspensas.size(), inicio + kTarefasPorExclusao); ++k) {
      // Numbering restarts at 0 in each batch, in step with the fresh parameter set. The condition
      // reads "(COD_EMPRESA = :E0 and CODIGO = :C0) or (COD_EMPRESA = :E1 and CODIGO = :C1)" and
      // so on.
      const std::string n = std::to_string(k - inicio);
      condicoes += (condicoes.empty() ? "" : " or ") + std::string("(COD_EMPRESA = :E") + n + " and CODIGO = :C" + n +
                   ")";
      p.Set("E" + n, Value(suspensas[k].first));
      p.Set("C" + n, Value(suspensas[k].second));
    }
    c.Execute("delete from TLISTA_TAREFA where " + condicoes, p);
  }
}

// The flag stands on the machine ahead that cannot take more work, not on the one whose task was
// suspended. Only ResetarGargalosMaquinas clears it.
void DBThreadDdo::MarcarMaquinaFormadoraGargalo(int empresa, int maquina) {
  SQLConnection().Execute("update TKPI_MAQUINA set FORMADOR_GARGALO = 1 where COD_EMPRESA = :E and COD_MAQUINA = :M",
                          {{"E", empresa}, {"M", maquina}});
}

void DBThreadDdo::MarcarTipoFormadorGargalo(int empresa, int tipo) {
  SQLConnection().Execute("update TKPI_TP_MAQU set FORMADOR_GARGALO = 1 where COD_EMPRESA = :E and COD_TP_MAQU = :T",
                          {{"E", empresa}, {"T", tipo}});
}

// ---- the steps after the merge, in the list transaction ------------------------------

void DBThreadDdo::PosProcessarLista(const MaquinasDDO& maquinas, const CfgServico& cfg) {
  // Runs a method taking company and machine over the whole machine list. The check for shutdown
  // comes before each machine, so a long list can be left between two machines.
  const auto cadaMaquina = [&](void (DBThreadDdo::*passo)(int, int)) {
    for (const MaquinaDDO& m : maquinas) {
      InterromperSeEncerrado();
      (this->*passo)(m.COD_EMPRESA, m.COD_MAQUINA);
    }
  };
  if (cfg.DDO_ATIVO) AgruparOperacoes(cfg);
  if (cfg.DDO_ATIVO && cfg.DDO_TRAVAR_TAREFAS_INI)
    ExecutarPasso(2, "Travando primeira tarefa de cada máquina...", "Erro ao travar primeira tarefa de cada máquina!",
                  [&] { cadaMaquina(&DBThreadDdo::TravarPrimeiraTarefa); });
  // From here to the handling of suspended operations the order is fixed: the type averages read
  // the machine hours, the flags read both sets of queues, and the suspensions compare against
  // those queues.
  ExecutarPasso(2, "Atualizando informações informações de fila de máquinas...",
                "Erro ao atualizar informações de fila de máquinas!", [&] { AtualizarFilaMaquinas(); });
  ExecutarPasso(2, "Atualizando informações informações de tipos de serviço...",
                "Erro ao atualizar informações de fila de tipos de serviço!", [&] { AtualizarFilaTiposServico(); });
  ExecutarPasso(2, "Atualizando informações informações de gargalos de máquinas...",
                "Erro ao atualizar informações de gargalos de máquinas!", [&] { AtualizarGargalosMaquinas(); });
  ExecutarPasso(2, "Atualizando informações informações de gargalos de tipos de serviço...",
                "Erro ao atualizar informações de gargalos de tipos de serviço!",
                [&] { AtualizarGargalosTiposServico(); });
  // The stored queue figures and flags were calculated before this block, so they still include
  // the tasks that are suspended or removed in it.
  if (cfg.DDO_ATIVO) {
    ExecutarPasso(2, "Detectando e tratando gargalos de operações...",
                  "Erro detectando e tratando gargalos de operações!", [&] { TratarGargalosOperacoes(); });
    // The suspension has deleted rows and left holes in the machines' sequences, so the numbers
    // are worked out again before the excess tasks are cut.
    ExecutarPasso(2, "Recalculando seqüência das tarefas...", "Erro recalculando a seqüêcia das tarefas!",
                  [&] { cadaMaquina(&DBThreadDdo::RecalcularSequenciaTarefas); });
    ExecutarPasso(2, "Excluindo tarefas excedentes da lista de tarefas...",
                  "Erro ao excluir tarefas excedentes da lista de tarefas!",
                  [&] { ExcluirTarefasExcedentes(cfg.DDO_OTIMIZAR_COM_QNTS_OP); });
  }
  // These last two steps run with or without DDO_ATIVO, and come after the deletions so that they
  // work on the tasks that remain.
  ExecutarPasso(2, "Atualizando processos anteriores da lista de tarefas...",
                "Erro ao atualizar processos anteriores da lista de tarefas!", [&] { AtualizarProcessosAnteriores(); });
  ExecutarPasso(2, "Apagando tabela auxiliar de tarefas finalizadas...",
                "Erro ao apagar tabela auxiliar de tarefas finalizadas!", [&] { LimparTarefasFinalizadas(); });
}

}  // namespace vyn::dbthreads
