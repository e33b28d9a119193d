// One scheduling run: the steps in their order, the walk over the
// candidates with its checks, and the merge into TLISTA_TAREFA.
#include <algorithm>

#include "core/regional.h"
#include "dbthreads/db_thread_ddo.h"
#include "dbthreads/db_thread_ddo_walk.h"
#include "dbthreads/dbthread_utils.h"
#include "dbthreads/valores_sql.h"
#include "framework/data/connection/transacao.h"

namespace vyn::dbthreads {
namespace {

constexpr int kLimiteTravamento = 3;  // supervisors pin the first three positions
constexpr int kTentativasTransacao = 5;

// True only for varbinary blob columns. The result is passed to the helpers that clear and store
// the DDO notes, so both sides must derive it from the same column type.
bool Converter(ETipoCampoBlob t) { return t == ETipoCampoBlob::tcVarbinary; }

// Linear search by machine code. The pointer refers into the caller's collection, so it is good
// only while that collection lives unchanged; null means the code is not among the machines of
// this run.
const MaquinaDDO* Localizar(const MaquinasDDO& maquinas, int codigo) {
  for (const MaquinaDDO& m : maquinas)
    if (m.COD_MAQUINA == codigo) return &m;
  return nullptr;
}

// A null cell becomes 0.0, so a caller that must tell a missing date from a zero one has to test
// IsNull itself.
TDateTime Momento(const MemTable& t, size_t l, const char* c) {
  const Value& v = t.Get(l, c);
  return v.IsNull() ? 0.0 : v.AsDateTime();
}

}  // namespace

// Turns the duration into a fraction of a day, which is what FormatDateTime expects. For example,
// 90,500 ms is about 0.00105 of a day and prints as 00:01:30:500. Anything below a millisecond is
// cut off.
std::string FormatarDuracao(std::chrono::steady_clock::duration d) {
  const double ms = static_cast<double>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
  return FormatDateTime("hh:nn:ss:zzz", ms / kMSecsPerDay);
}

// The order of the steps matters. The forecast of open operations only updates TKPI_MAQUINA rows
// and inserts none, so the rows have to exist before it runs. The walk then fills a temporary
// table outside any transaction opened here, and the merge with its post-processing runs as one
// unit. The process figures are refreshed after that unit has ended.
void DBThreadDdo::ProcessarListaTarefas(const MaquinasDDO& maquinas, const CfgServico& cfg) {
  data::Connection& c = SQLConnection();
  GarantirKpiMaquinas();
  GarantirKpiTiposMaquina();
  CalcularConclusaoOperacoesAbertas();
  // Candidates are read into memory once, before the predecessor reset below, so the walk works on
  // this snapshot. With DDO_ATIVO off another loader is used, and Avaliar also skips its date,
  // predecessor and material checks.
  const MemTable candidatos = cfg.DDO_ATIVO ? CarregarOperacoesDDO(cfg) : CarregarOperacoes();
  ExecutarPasso(2, "Resetando informações de predecessoras das OS's...",
                "Erro ao resetar informações de predecessoras das OS's!", [&] { LimparPredecessorasListaTarefa(c); });
  Walk w;
  w.travarIniciais = cfg.DDO_TRAVAR_TAREFAS_INI;
  // False means the thread was asked to stop. Throwing here leaves before the transaction that
  // replaces the list, so a half-finished walk is never merged.
  if (!GerarListaTarefas(candidatos, maquinas, cfg, w)) throw ListaInterrompida();
  // Readers see the previous list, with its figures, until the new one is
  // whole; nothing before the merge reads the figures reset here.
  EmTransacao([&] {
    // This body can run more than once, since EmTransacao restarts it after a database error.
    // Every step in it must therefore give the same result when repeated from the start.
    ZerarFilasMaquinas();
    ExecutarPasso(2, "Resetando informações de gargalos de máquinas e tipos de serviço...",
                  "Erro ao resetar informações de gargalos de máquinas e tipos de serviço!", [&] {
                    ResetarGargalosMaquinas();
                    ResetarGargalosTiposServico();
                  });
    Mesclar(w);
    PosProcessarLista(maquinas, cfg);
  });
  // The temporary table can go only now: Mesclar selects from it, and a restarted transaction
  // would need it again.
  c.Execute(sql_ddo::ApagarTabelaTemporaria(c.Kind()));
  ExecutarPasso(2, "Atualizando informações de filas dos processos produtivos...",
                "Erro ao atualizar informações de filas dos processos produtivos!",
                [&] { AtualizarInfoFilasProcessos(); });
  LogMessage("\tAtualizando dados dos processos produtivos com os valores calculados nas estatísticas...");
  LogMessage("");
  AtualizarProcessosComEstatisticas();
  LogMessage("\t\tAtualização completa!");
  LogMessage("");
  // The reload request goes out last, once the merged list and the process figures are both in
  // place.
  EnviarRecarregarDDO();
}

// Runs the body in its own transaction with up to kTentativasTransacao as the limit handed to
// Repete. The callback answers false when the thread is terminating, so shutdown is not held up by
// further attempts; otherwise it logs the attempt number and the error and answers true.
void DBThreadDdo::EmTransacao(const std::function<void()>& corpo) {
  data::Transacao::Repete(SQLConnection(), data::Transacao::Modo::kPropria, kTentativasTransacao, corpo,
                          [&](int tentativa, const data::DatabaseError& e) {
                            if (Terminated()) return false;
                            LogMessage("\t\tTransação da lista de tarefas reiniciada (" + std::to_string(tentativa) +
                                       "): " + e.what());
                            LogMessage("");
                            return true;
                          });
}

// Evaluates the candidates in row order and returns false when the thread is terminating.
// Avaliar's own result is ignored on purpose of the loop: a refused candidate simply stays out of
// the list and the walk goes on. The Walk object carries the timers, the table name and the
// dependency and material data from one candidate to the next.
bool DBThreadDdo::GerarListaTarefas(const MemTable& cand, const MaquinasDDO& maquinas, const CfgServico& cfg,
                                    Walk& w) {
  LogMessage("\tGerando lista de tarefas...");
  LogMessage("");
  PrepararLista(maquinas, w);
  const auto inicio = std::chrono::steady_clock::now();
  auto anterior = inicio;
  w.candidatos = cand.RowCount();
  for (size_t l = 0; l < cand.RowCount(); ++l) {
    if (Terminated()) return false;
    const size_t n = l + 1;
    // Progress is logged for the first row and every 300th: with 700 candidates, at 1, 300 and
    // 600. The first time shown runs from the previous progress line, the second from the start of
    // the walk.
    if (n == 1 || n % 300 == 0) {
      const auto agora = std::chrono::steady_clock::now();
      LogMessage("\t\tProcessando " + std::to_string(n) + "/" + std::to_string(cand.RowCount()) +
                 " operações... \\Tempo: " + FormatarDuracao(agora - anterior) +
                 " //Tempo acumulado: " + FormatarDuracao(agora - inicio));
      LogMessage("");
      anterior = agora;
    }
    Avaliar(cand, l, maquinas, cfg, w);
  }
  // Block 0 covers the loop alone; the time spent in PrepararLista falls before the clock starts.
  w.blocos[0] += std::chrono::steady_clock::now() - inicio;
  // Tested once more because a stop may arrive while the last candidate is being evaluated, after
  // the check at the top of the loop.
  return !Terminated();
}

// Clears the old notes before the walk writes new ones. The temporary table must exist and
// w.tabela must be set before the first operations of the machines are added, and those go in
// ahead of all candidates.
void DBThreadDdo::PrepararLista(const MaquinasDDO& maquinas, Walk& w) {
  data::Connection& c = SQLConnection();
  const data::SqlDialect& d = c.Dialect();
  const std::string empresas = GetListaEmpresas(c);
  LimparInformacoesDDOProcessos(c);
  LimparInformacoesDDOOSAux(c, Converter(TipoCampoBlob()));
  CriarTabelaTemporaria();
  w.tabela = sql_ddo::TabelaTemporaria(c.Kind());
  InserirPrimeiraOperacaoMaquinas(maquinas, w);
  // Shared tail of the correlated subqueries below, tying a KPI row to its process by company,
  // order, sub-order and process code. The final exists uses the same tail, so a KPI row without a
  // process is left alone instead of having its four columns set to null. Rows whose indicator
  // date is null or more than a day old are not touched either.
  const std::string p =
      " from TPRO_PRO P where P.COD_EMPRESA = TKPI_PRO_PRO.COD_EMPRESA and P.COD_OS = TKPI_PRO_PRO.COD_OS and "
      "P.COD_OS_AUX = TKPI_PRO_PRO.COD_OS_AUX and P.CODIGO = TKPI_PRO_PRO.COD_PROCESSO";
  c.Execute("update TKPI_PRO_PRO set TRAVAR_MAQUINA = (select P.TRAVAR_MAQUINA" + p +
            "), MAQ_TRAVADA_PELO_DDO = (select P.MAQ_TRAVADA_PELO_DDO" + p + "), COD_MAQUINA = (select P.COD_MAQUINA" +
            p + "), MAQUINA = (select P.MAQUINA" + p + ") where COD_EMPRESA in " + empresas +
            " and PCP_DT_ULT_ATU_INDICADOR >= " + d.AddDays(d.Now(), "-1") + " and exists (select 1" + p + ")");
}

void DBThreadDdo::CriarTabelaTemporaria() {
  data::Connection& c = SQLConnection();
  for (const std::string& sql : sql_ddo::CriarTabelaTemporaria(c.Kind())) c.Execute(sql);
}

// Closes gaps among the pinned positions, machine by machine. The loop must go upwards, because
// each move frees the position that the next pass fills. With positions 2 and 3 taken and 1 empty,
// the first pass moves 2 to 1 and the second moves 3 to 2. Positions above kLimiteTravamento are
// not moved.
void DBThreadDdo::CompactarTarefasIniciais() {
  for (int a = 1; a < kLimiteTravamento; ++a)
    SQLConnection().Execute(
        "update TLISTA_TAREFA set SEQUENCIA = SEQUENCIA - 1 where SEQUENCIA = :PROXIMA and not exists (select 1 "
        "from TLISTA_TAREFA X where X.COD_MAQUINA = TLISTA_TAREFA.COD_MAQUINA and X.SEQUENCIA = :POSICAO)",
        {{"PROXIMA", a + 1}, {"POSICAO", a}});
}

// Finds the latest operation of a machine, either among the open entries (alias AB) or in the
// history (alias H). Both variants select the same column list, so CriarOperacao can read the row
// like a candidate. History counts only if it ended within the last seven days and is not
// finished; open entries have no age limit. Process, order, sub-order and machine are inner joins,
// so a missing one excludes the entry, while a missing service type passes as active. Top and
// Limit are both called because dialects place the row limit differently.
MemTable DBThreadDdo::PrimeiraOperacao(int maquina, bool aberta) {
  data::Connection& c = SQLConnection();
  const data::SqlDialect& d = c.Dialect();
  const std::string r = aberta ? "AB" : "H";
  const std::string sql =
      "select " + d.Top(1) + r + ".COD_EMPRESA as EMPRESA_APONT, " + r + ".COD_MAQUINA as MAQUINA_APONT, " +
      ColunasCandidatos(r + ".DATA", d.Now(), "TS.TIPO") + " from " + (aberta ? "TAPONTA_ABERTO AB" : "TCTRL_PH H") +
      " join TPRO_PRO P on P.COD_EMPRESA = " + r + ".COD_EMPRESA and P.COD_OS = " + r + ".COD_OS and P.COD_OS_AUX = " +
      r + ".COD_OS_AUX and P.CODIGO = " + r + ".COD_BARR join TOS O on O.COD_EMPRESA = P.COD_EMPRESA and O.CODIGO = "
      "P.COD_OS join TOS_AUX A on A.COD_EMPRESA = P.COD_EMPRESA and A.COD_OS = P.COD_OS and A.CODIGO = P.COD_OS_AUX "
      "join TMAQUINA M on M.COD_EMPRESA = " + r + ".COD_EMPRESA and M.CODIGO = " + r + ".COD_MAQUINA left join "
      "TTP_MAQU TS on TS.COD_EMPRESA = " + r + ".COD_EMPRESA and TS.CODIGO = " + r + ".COD_TP_MAQUINA" +
      " left join TKPI_PRO_PRO KP on KP.COD_EMPRESA = P.COD_EMPRESA and KP.COD_OS = P.COD_OS and KP.COD_OS_AUX = "
      "P.COD_OS_AUX and KP.COD_PROCESSO = P.CODIGO left join TMAQUINA MA on MA.COD_EMPRESA = P.COD_EMPRESA and "
      "MA.CODIGO = KP.PCP_COD_MAQ_PP_ANTERIOR left join TKPI_OS_AUX KA on KA.COD_EMPRESA = P.COD_EMPRESA and KA.COD_OS "
      "= P.COD_OS and KA.COD_OS_AUX = P.COD_OS_AUX left join TCFG_FILA_DDO F on F.COD_EMPRESA = P.COD_EMPRESA and "
      "F.COD_TP_MAQU = P.COD_TP_SERVICO left join TKPI_MAQUINA KM on KM.COD_EMPRESA = P.COD_EMPRESA and "
      "KM.COD_MAQUINA = P.COD_MAQUINA where " + r + ".COD_EMPRESA in " + GetListaEmpresas(c) + " and " + r +
      ".COD_MAQUINA = :MAQUINA and coalesce(P.FINALIZADO, 0) = 0 and coalesce(M.INATIVO, 0) = 0 and "
      "coalesce(O.APROVADO, 0) = 1 and coalesce(O.CANCELADO, 0) = 0" +
      (aberta ? " and coalesce(TS.INATIVO, 0) = 0 order by AB.DATA desc, AB.INICIO desc"
              : " and H.DATA_FIM > " + d.AddDays(d.Now(), "-7") +
                    " and coalesce(H.FINALIZADO, 0) = 0 order by H.DATA_FIM desc, H.FIM desc") +
      d.Limit(1);
  return c.Query(sql, {{"MAQUINA", maquina}});
}

// Gives each machine the operation it is busy with, or else its latest unfinished one from the
// history. A machine with neither gets no row here.
void DBThreadDdo::InserirPrimeiraOperacaoMaquinas(const MaquinasDDO& maquinas, Walk& w) {
  for (const MaquinaDDO& m : maquinas) {
    LogMessage("\tInserindo primeira operação da máquina \"" + std::to_string(m.COD_MAQUINA) + "\"...");
    LogMessage("");
    MemTable t = PrimeiraOperacao(m.COD_MAQUINA, true);
    if (t.IsEmpty()) {
      t = PrimeiraOperacao(m.COD_MAQUINA, false);
      // The query filters by machine code across all the listed companies, so the history row
      // found may belong to another company's machine with the same code. Such a row is dropped
      // and the machine goes without a first operation.
      if (!t.IsEmpty() && (t.Get(0, "EMPRESA_APONT").AsInteger() != m.COD_EMPRESA ||
                           t.Get(0, "MAQUINA_APONT").AsInteger() != m.COD_MAQUINA))
        t.EmptyRows();
    }
    if (t.IsEmpty()) continue;
    Operacao op = CriarOperacao(t, 0, w);
    // Position 0 puts this operation ahead of the pinned positions, which start at 1. It has to be
    // set before the operation is added.
    op.SEQUENCIA = 0;
    AdicionarOperacao(op, t, 0, w);
  }
}

// Stores the same text twice, on the sub-order and on the process, so the reason can be found from
// either. The problema flag reaches only the sub-order record; the process call passes a fixed
// true.
void DBThreadDdo::GravarNotas(const Operacao& op, const std::string& texto, bool problema) {
  data::Connection& c = SQLConnection();
  const bool converter = Converter(TipoCampoBlob());
  GravarInformacaoDDOOSAux(c, converter, op.COD_EMPRESA, op.COD_OS, op.COD_OS_AUX, texto, problema, false);
  GravarInformacaoDDOProcesso(c, converter, {op.COD_EMPRESA, op.COD_OS, op.COD_OS_AUX, op.COD_OPERACAO}, texto, true);
}

// Decides on one candidate and returns true only if it was added. The checks run in sequence and
// the first refusal ends the evaluation, so an operation gets the note of the first obstacle, not
// a list of all of them.
bool DBThreadDdo::Avaliar(const MemTable& t, size_t l, const MaquinasDDO& maquinas, const CfgServico& cfg, Walk& w) {
  Operacao op;
  {
    // The inner scope ends the timer before the machine lookup, so block 2 measures CriarOperacao
    // alone.
    Cronometro c(w.blocos[2]);
    op = CriarOperacao(t, l, w);
  }
  const MaquinaDDO* m = Localizar(maquinas, op.COD_MAQUINA);
  if (!m) {
    Cronometro c(w.blocos[1]);
    GravarNotas(op,
                "Tipo de serviço \"" + std::to_string(op.COD_TP_SERVICO) + " - " + op.NOME_OPERACAO +
                    "\" do processo \"" + op.COD_OPERACAO +
                    "\" não possui nenhuma máquina atrelada. Cadastre máquinas para o respectivo tipo de serviço!",
                true);
    return false;
  }
  // A process locked to a machine is accepted only on that machine: locked to 12, its candidate
  // for 15 is refused here, without a note. A null lock counts as 0 and restricts nothing.
  if (t.Get(l, "TRAVAR_MAQUINA").AsInteger(0) == 1 &&
      t.Get(l, "COD_MAQUINA_PROCESSO_PROD").AsInteger(0) != op.COD_MAQUINA)
    return false;
  if (cfg.DDO_ATIVO) {
    if (!VerificarDatas(t, l, op, *m)) return false;
    if (m->DDO_AGUARDAR_OP_ANTERIOR == 1 && !VerificarAnterior(t, l, op, cfg, w)) return false;
    if (!VerificarSubOrdem(t, l, op, *m, cfg, w)) return false;
  }
  Cronometro c(w.blocos[8]);
  AdicionarOperacao(op, t, l, w);
  return true;
}

// Holds an operation back while a start date lies in the future. A date equal to the current
// moment no longer blocks.
bool DBThreadDdo::VerificarDatas(const MemTable& t, size_t l, const Operacao& op, const MaquinaDDO& m) {
  const TDateTime agora = Agora();
  const TDateTime minimo = Momento(t, l, "PCP_DT_INICIO_MINIMO");
  if (!t.Get(l, "PCP_DT_INICIO_MINIMO").IsNull() && minimo > agora) {
    GravarNotas(op,
                "Aguardando data de início mínimo para a produção : " + FormatDateTime("dd/mm/yyyy hh:nn:ss", minimo) +
                    ".",
                false);
    return false;
  }
  // The minimum start above applies to every machine; the earliest start below applies only where
  // the machine asks for it.
  if (m.DDO_CONSID_INI_MAIS_CEDO != 1) return true;
  // A missing date counts as the oldest one.
  const Value& daOS = t.Get(l, "DT_INICIO_MAIS_CEDO_OS_AUX");
  TDateTime limite = daOS.IsNull() ? -1e9 : daOS.AsDateTime();
  std::string rotulo = "da ordem de serviço " + op.COD_OS_COMPLETO;
  const Value& doServico = t.Get(l, "DT_INICIO_MAIS_CEDO_OS");
  // The later of the two dates decides, and the label follows it so that the note names the right
  // source. With the sub-order at day 10, the service at day 12 and today day 11, the limit is 12
  // and the note blames the service. On a tie the sub-order's label stays. If both are null, the
  // limit remains far in the past and the operation passes.
  if (!doServico.IsNull() && doServico.AsDateTime() > limite) {
    limite = doServico.AsDateTime();
    rotulo = "do serviço " + std::to_string(op.COD_OS);
  }
  if (limite <= agora) return true;
  GravarNotas(op,
              "Aguardando data de início mais cedo " + rotulo + " (" + FormatDateTime("dd/mm/yyyy hh:nn:ss", limite) +
                  ").",
              false);
  return false;
}

// Checks the dependencies between orders first, then the pending material, and reports only the
// first one that blocks. Both helpers answer through pendente and texto, and both receive data
// kept in the Walk for the whole run.
bool DBThreadDdo::VerificarSubOrdem(const MemTable& t, size_t l, const Operacao& op, const MaquinaDDO& m,
                                    const CfgServico& cfg, Walk& w) {
  bool pendente = false;
  std::string texto;
  if (m.DDO_CONSID_DEPEND_ORDENS == 1) {
    Cronometro c(w.blocos[6]);
    // The factory variant takes its predecessors as one text field, the other as two integer codes
    // in which null becomes 0.
    if (IsFactory())
      VerificarPredecessorasFactory(op.COD_EMPRESA, op.COD_OS, op.COD_OS_AUX, t.Get(l, "PREDECESSORAS").AsString(),
                                    w.dependencias, pendente, texto);
    else
      VerificarPredecessoras(op.COD_EMPRESA, op.COD_OS, op.COD_OS_AUX,
                             static_cast<int>(t.Get(l, "PREDECESSORA1").AsInteger(0)),
                             static_cast<int>(t.Get(l, "PREDECESSORA2").AsInteger(0)), w.dependencias, pendente, texto);
    if (pendente) {
      Cronometro n(w.blocos[7]);
      GravarNotas(op, texto, true);
      return false;
    }
  }
  // The material check runs only if the service settings, the machine and the order all ask for it
  // and the row does not opt out. A null order setting counts as 0 and so skips the check.
  if (!cfg.DDO_CONSID_DT_ENTREGA_MAT || m.DDO_CONSID_DT_ENTREGA_MAT != 1 ||
      t.Get(l, "DDO_CONSID_DT_ENTREGA_MAT_OS").AsInteger(0) != 1 ||
      t.Get(l, "IGNORAR_PREV_ENTREGA_MAT").AsInteger(0) != 0)
    return true;
  VerificarMaterialPendente(op.COD_EMPRESA, op.COD_OS, op.COD_OS_AUX, cfg.DDO_IGNORA_MAT_CANCEL_COM, w.materiais,
                            pendente, texto);
  if (!pendente) return true;
  GravarNotas(op, texto, true);
  return false;
}

// Passes when the preceding processes are finished. Otherwise the operation may still start early,
// overlapping the previous one, if it has more than one piece and batch transfer is enabled.
bool DBThreadDdo::VerificarAnterior(const MemTable& t, size_t l, const Operacao& op, const CfgServico& cfg, Walk& w) {
  const ChaveProcesso chave{op.COD_EMPRESA, op.COD_OS, op.COD_OS_AUX, op.COD_OPERACAO};
  std::string anterior;
  {
    Cronometro c(w.blocos[3]);
    anterior = GetCodProcessoAnterior(SQLConnection(), chave);
  }
  if (ProcessosAnterioresFinalizados(op.COD_EMPRESA, op.COD_OS, op.COD_OS_AUX, anterior)) return true;
  if (op.QTDE_PECAS <= 1 || !cfg.DDO_UTILIZAR_TRANSF_LOTE) {
    Cronometro c(w.blocos[5]);
    std::string processo, nome;
    int tipo = 0;
    GetTipoMaquinaProcesso(SQLConnection(), chave, processo, tipo, nome);
    GravarNotas(op,
                "PP " + op.COD_OPERACAO + " aguardando conclusão da operação anterior (PP: " + processo +
                    ", Tp. Servico: " + std::to_string(tipo) + "-" + nome + ").",
                false);
    return false;
  }
  Cronometro c(w.blocos[4]);
  TDateTime s0 = 0;
  double r0 = 0, u0 = 0, t0 = 0;
  GetTemposProcessoAnterior(SQLConnection(), chave, s0, r0, u0, t0, Agora());
  const double t1 = op.TOTAL_HRS, s1 = Momento(t, l, "TEMPO_SETUP"), u1 = op.HR_ESTIMADAS_UNI;
  // Both parts must hold: r0 above u0, and this operation outlasting the previous one by either
  // comparison. Take t1 = 6, s1 = 1, u1 = 0.5 against t0 = 8, s0 = 1, u0 = 0.4. With r0 = 2,
  // neither 5 > 7 nor 4.5 > 5 holds, so it is refused; with r0 = 3 the second becomes 4.5 > 4 and
  // it passes. If the times stay at zero, r0 > u0 fails. A refusal here writes no note.
  return r0 > u0 && ((t1 - s1) > (t0 - s0) || (t1 - s1 - u1) > (t0 - s0 - r0));
}

// Counts the unfinished processes of the sub-order up to and including the given one, by SEQ, so
// an earlier one left open also blocks. A null FINALIZADO counts as unfinished. An empty code
// means nothing comes before; a code not found makes the SEQ comparison null, which counts no rows
// and also yields true.
bool DBThreadDdo::ProcessosAnterioresFinalizados(int empresa, int os, int osAux, const std::string& processo) {
  if (processo.empty()) return true;
  return SQLConnection()
             .QueryValue("select count(*) from TPRO_PRO P where P.COD_EMPRESA = :E and P.COD_OS = :OS and "
                         "P.COD_OS_AUX = :X and coalesce(P.FINALIZADO, 0) = 0 and P.SEQ <= (select Q.SEQ from "
                         "TPRO_PRO Q where Q.COD_EMPRESA = :E and Q.COD_OS = :OS and Q.COD_OS_AUX = :X and Q.CODIGO "
                         "= :P)",
                         {{"E", empresa}, {"OS", os}, {"X", osAux}, {"P", processo}})
             .AsInteger(0) == 0;
}

// Empties the list for the listed companies except for pinned rows. A pinned row survives only if
// its process still exists, is not finished and has no open entry.
void DBThreadDdo::LimparListaTarefas() {
  data::Connection& c = SQLConnection();
  const std::string chaves =
      ".COD_EMPRESA = TLISTA_TAREFA.COD_EMPRESA and %.COD_OS = TLISTA_TAREFA.COD_OS and %.COD_OS_AUX = "
      "TLISTA_TAREFA.COD_OS_AUX";
  // Builds the key comparison for one table alias by putting it in front and in place of each %.
  // For T it gives T.COD_EMPRESA = TLISTA_TAREFA.COD_EMPRESA and T.COD_OS = ..., and so on. The
  // alias itself must not contain %, or the loop would not end.
  const auto de = [&](const std::string& a) {
    std::string s = a + chaves;
    for (size_t k; (k = s.find('%')) != std::string::npos;) s.replace(k, 1, a);
    return s;
  };
  c.Execute("delete from TLISTA_TAREFA where COD_EMPRESA in " + GetListaEmpresas(c) +
            " and (not exists (select 1 from TLISTA_TAREFA_TRAVA T join TPRO_PRO P on P.COD_EMPRESA = T.COD_EMPRESA "
            "and P.COD_OS = T.COD_OS and P.COD_OS_AUX = T.COD_OS_AUX and P.CODIGO = T.COD_OPERACAO where " +
            de("T") +
            " and T.COD_MAQUINA = TLISTA_TAREFA.COD_MAQUINA and T.COD_OPERACAO = TLISTA_TAREFA.COD_OPERACAO) or "
            "exists (select 1 from TPRO_PRO P where " +
            de("P") +
            " and P.CODIGO = TLISTA_TAREFA.COD_OPERACAO and coalesce(P.FINALIZADO, 0) = 1) or exists (select 1 from "
            "TAPONTA_ABERTO AB where " +
            de("AB") + " and AB.COD_BARR = TLISTA_TAREFA.COD_OPERACAO))");
  // Removes pins whose list row is gone. It must follow the first delete, which both reads the
  // pins and creates the orphans.
  c.Execute("delete from TLISTA_TAREFA_TRAVA where not exists (select 1 from TLISTA_TAREFA L where L.COD_EMPRESA = "
            "TLISTA_TAREFA_TRAVA.COD_EMPRESA and L.COD_OS = TLISTA_TAREFA_TRAVA.COD_OS and L.COD_OS_AUX = "
            "TLISTA_TAREFA_TRAVA.COD_OS_AUX and L.COD_MAQUINA = TLISTA_TAREFA_TRAVA.COD_MAQUINA and L.COD_OPERACAO = "
            "TLISTA_TAREFA_TRAVA.COD_OPERACAO)");
}

// Joins the surviving pinned rows with the new list. Compacting and cleaning come first, so that
// only the rows to be kept are renumbered and compared with the new ones.
void DBThreadDdo::Mesclar(Walk& w) {
  const auto inicio = std::chrono::steady_clock::now();
  data::Connection& c = SQLConnection();
  if (w.travarIniciais) CompactarTarefasIniciais();
  LimparListaTarefas();
  // Moves the kept rows out of the positive range, 7 becoming -7, so that new positive codes
  // cannot collide with old ones still in the table.
  c.Execute("UPDATE TLISTA_TAREFA SET Codigo = (Codigo * -1);");
  c.Execute(sql_ddo::Renumerar(c.Kind(), w.ultimoCodigo + 1));
  // A kept row wins over a new one for the same operation and machine. Because of select *, the
  // temporary table must have the same columns in the same order as TLISTA_TAREFA.
  c.Execute("insert into TLISTA_TAREFA select * from " + w.tabela +
            " AS TLTT WHERE NOT EXISTS ( SELECT CODIGO FROM TLISTA_TAREFA AS TD WHERE TD.COD_OPERACAO = "
            "TLTT.COD_OPERACAO AND TD.COD_MAQUINA = TLTT.COD_MAQUINA ) ;");
  // Assigned rather than added, so a restarted transaction reports only its last merge.
  w.blocos[9] = std::chrono::steady_clock::now() - inicio;
  // The total adds only the walk and the merge. The timers of blocks 1 to 8 in the evaluation lie
  // inside block 0, and block 7 partly inside block 6, so adding them up would count time twice.
  std::string resumo = "\t\tProcessamentos:\r\n\r\nTotal: " + FormatarDuracao(w.blocos[0] + w.blocos[9]);
  for (int n = 1; n <= 9; ++n) resumo += "\r\nBloco " + std::to_string(n) + ": " + FormatarDuracao(w.blocos[n]);
  LogMessage(resumo);
  LogMessage("\t\t" + std::to_string(w.candidatos) + " operação(ões) processada(s) com êxito!");
  LogMessage("");
}

}  // namespace vyn::dbthreads
