/*
 * Lists the open sub-orders in groups, sums the groups up, and can mark one sub-order to be
 * produced now. The groups are built from the SQL fragments in Condicoes, which say whether work
 * has begun and whether the earliest start is ahead or past. Each list action joins its fragments
 * with E and hands them to ResponderPool with the function that writes the display lines, while
 * Estatisticas puts similar fragments into one aggregate query. Fragments use :AGORA and
 * :DIA_1000, so whoever runs them has to bind both. Produzir is the one action that writes, in a
 * transaction.
 */
#include "handlers/monitoring/thread_mensagem_pool.h"

#include <algorithm>
#include <exception>
#include <limits>
#include <vector>

#include "core/codepage.h"
#include "core/regional.h"
#include "core/register_log.h"
#include "framework/data/connection/connection.h"
#include "framework/data/connection/transacao.h"
#include "runtime/utilitarios.h"

namespace vyn {
namespace {

constexpr const char* kTipo = "pool";
constexpr int kEmpresa = 1;
// The list size when the configured one is NULL or cannot be read.
constexpr int kPoolPadrao = 10;
constexpr size_t kCorteLinha = 490;
constexpr const char* kFormatoData = "dd/mm/yyyy hh:mm:ss";

// The sub-orders of the pool with their order and figures: not complete,
// of approved orders neither complete, concluded nor cancelled.
constexpr const char* kSubOrdensAbertas =
    " from TOS_AUX A"
    " join TOS on TOS.COD_EMPRESA = A.COD_EMPRESA and TOS.CODIGO = A.COD_OS"
    " join TKPI_OS K on K.COD_EMPRESA = A.COD_EMPRESA and K.COD_OS = A.COD_OS"
    " join TKPI_OS_AUX KA on KA.COD_EMPRESA = A.COD_EMPRESA and KA.COD_OS = A.COD_OS and KA.COD_OS_AUX = A.CODIGO";
// Relies on the aliases KA, K and TOS set by the joins above. The coalesce calls fix how NULL
// reads: a percentage as 0, so still open, and an approval as not given.
constexpr const char* kAbertas =
    "coalesce(KA.PCP_OS_PERCENTUAL, 0) < 100 and coalesce(TOS.APROVADO, 0) = 1"
    " and coalesce(K.PCP_SERV_PERCENTUAL, 0) < 100 and coalesce(TOS.CONCLUIDO, 0) = 0"
    " and coalesce(TOS.CANCELADO, 0) = 0";
// NULL counts as "to be planned". Kept apart from kAbertas because GetSQLPool leaves it out and
// ResponderPool adds it.
constexpr const char* kParaPlanejar = "coalesce(TOS.NAO_ENVIAR_PARA_PREACTOR, 0) <> 1";

// The groups' conditions. A date is set when it is above day 1000, NULL
// read as day 0.
struct Condicoes {
  std::string semInicio, iniciada, minimoDefinido;
  static constexpr const char* semProblema = "coalesce(KA.PCP_OS_COM_PROBLEMA, 0) = 0";
  // This and minimoPassado are both strict, so a start equal to :AGORA meets neither; a NULL start
  // fails both as well.
  static constexpr const char* minimoAdiante = "KA.PCP_DT_INICIO_MINIMO > :AGORA";
  static constexpr const char* minimoPassado = "KA.PCP_DT_INICIO_MINIMO < :AGORA";
  // A first report that is NULL becomes day 0, and 0 < 1000 makes the sub-order "not begun". Both
  // comparisons are strict, so a date of exactly day 1000 is neither begun nor not begun.
  explicit Condicoes(const data::SqlDialect& d)
      : semInicio(d.DateTimeOrZero("KA.PCP_OS_DT_PRIMEIRO_APONT") + " < :DIA_1000"),
        iniciada(d.DateTimeOrZero("KA.PCP_OS_DT_PRIMEIRO_APONT") + " > :DIA_1000"),
        minimoDefinido(d.DateTimeOrZero("KA.PCP_DT_INICIO_MINIMO") + " > :DIA_1000") {}
};

// Joins conditions with " and " and skips empty ones, so {"a", "", "b"} gives "a and b". This lets
// FiltroProblema return nothing when no filter is wanted.
std::string E(const std::vector<std::string>& partes) {
  std::string out;
  for (const std::string& p : partes)
    if (!p.empty()) out += (out.empty() ? "" : " and ") + p;
  return out;
}

std::string DataSeHouver(const Value& v) { return v.IsNull() ? std::string() : lista::Data(v, kFormatoData); }

// The earliest start when it is a real date (after day 1000 of the date
// type), else nothing.
std::string InicioMinimo(lista::Linhas& t, size_t r) {
  const Value& v = t(r, "PCP_DT_INICIO_MINIMO");
  // Uses the same limit as :DIA_1000 in the SQL, so a line shows a date exactly when the
  // conditions regard it as set. NULL is tested before the value is read as a date.
  return !v.IsNull() && v.AsDateTime() > 1000 ? lista::Data(v, kFormatoData) : std::string();
}

void Linha01e04(lista::Linhas& t, size_t r) {
  t.Linha(r, "LINHA_01",
          "OS: " + t(r, "COD_OS_COMPLETO").AsString() + " - " + t(r, "SUBTITULO").AsString() +
              " - Cliente: " + t(r, "CLIENTE").AsString(),
          kCorteLinha);
  t.Linha(r, "LINHA_04", lista::Texto(t(r, "PCP_INFORMACOES_DDO")), kCorteLinha);
}

void LinhasEmEspera(lista::Linhas& t, size_t r, bool normal) {
  Linha01e04(t, r);
  const std::string inicio = InicioMinimo(t, r);
  const char* rotulo = "Data Inicio Mínima de Produção : ";
  // With `normal` the label appears even without a date; otherwise a missing date leaves the whole
  // line empty.
  t.Linha(r, "LINHA_02", normal || !inicio.empty() ? rotulo + inicio : std::string());
  t.Linha(r, "LINHA_03",
          "Data Entrega Serviço : " + DataSeHouver(t(r, "DT_PREVISTA")) +
              " - Data Entrega OS : " + DataSeHouver(t(r, "DT_PREVISTA_OS")));
}

void LinhasAtrasadas(lista::Linhas& t, size_t r) {
  Linha01e04(t, r);
  const std::string inicio = InicioMinimo(t, r);
  const Value& entrega = t(r, "DT_PREVISTA");
  // Each part appears only if its date does, so the line is empty when both are missing.
  t.Linha(r, "LINHA_02",
          (inicio.empty() ? std::string() : "Data Mínima Para Inicio de Produção : " + inicio) +
              (entrega.IsNull() ? std::string() : " - Data Entrega: " + DataSeHouver(entrega)));
  t.Linha(r, "LINHA_03",
          Utilitarios::TextoDesenho(t(r, "N_DESENHO").AsString(), t(r, "REVISAO_DESENHO").AsString(),
                                    t(r, "POSICAO_DESENHO").AsString()) +
              " - Horas Previstas: " + lista::Numero(t(r, "PCP_OS_HR_PREVISTA")) +
              " Horas Realizadas: " + lista::Numero(t(r, "PCP_OS_HR_REALIZADA")));
}

// ResponderPool takes a plain function pointer with two arguments, so the flag is fixed by these
// two wrappers.
void LinhasNormal(lista::Linhas& t, size_t r) { LinhasEmEspera(t, r, true); }
void LinhasEmProducao(lista::Linhas& t, size_t r) { LinhasEmEspera(t, r, false); }

// Both engines send a Boolean column for it.
std::string CalculaInicioMinimo(const data::SqlDialect& d) {
  const char* condicao = "coalesce(TOS.PCP_CALCULA_INICIO_MINIMO, 0) = 1";
  // SQL Server has no true and false literals, so the value is cast to bit there.
  if (d.Kind() == data::DriverKind::kMSSQL)
    return std::string("cast(case when ") + condicao + " then 1 else 0 end as bit)";
  return std::string("(case when ") + condicao + " then true else false end)";
}

std::string SqlEstatisticas(const data::SqlDialect& d) {
  const Condicoes c(d);
  const std::string base =
      std::string(kSubOrdensAbertas) + " where A.COD_EMPRESA = :COD_EMPRESA and " + kAbertas + " and " + kParaPlanejar;
  // Has to stand between the other joins and the where, which is why PROBLEMA cannot start from
  // `base`. As an inner join it also leaves out sub-orders with no task-list row.
  const std::string tarefas =
      " join TLISTA_TAREFA L on L.COD_EMPRESA = A.COD_EMPRESA and L.COD_OS = A.COD_OS and L.COD_OS_AUX = A.CODIGO";
  // deOnde holds everything from " from" to the last condition.
  struct Grupo {
    const char* nome;
    std::string deOnde;
  };
  // These conditions are not quite those of the lists: NORMAL also demands semProblema, which
  // Normal does not, and ATRASADOS ignores the filter in Parametro1. A count can therefore differ
  // from the list of the same group, which is capped in size too.
  const Grupo grupos[] = {
      {"NORMAL", base + " and " + E({c.semInicio, Condicoes::semProblema, c.minimoDefinido, Condicoes::minimoAdiante})},
      {"ATRASADOS", base + " and " + E({c.semInicio, c.minimoDefinido, Condicoes::minimoPassado})},
      // Counted once per task-list row of the sub-order.
      {"PROBLEMA", std::string(kSubOrdensAbertas) + tarefas + " where A.COD_EMPRESA = :COD_EMPRESA and " + kAbertas +
                       " and " + kParaPlanejar + " and " + E({c.iniciada, c.minimoDefinido, Condicoes::minimoPassado})},
      {"PRODUCAO", base + " and " + E({c.iniciada, Condicoes::semProblema, c.minimoDefinido})},
  };
  std::vector<std::string> agregados;
  // The second sum is the hours left: 10 planned and 4 done give 6, while 12 done give -2, as
  // nothing stops it at zero.
  for (const Grupo& g : grupos)
    agregados.push_back(lista::Agregado(g.nome, "*", "coalesce(KA.PCP_OS_HR_PREVISTA, 0)",
                                        "coalesce(KA.PCP_OS_HR_PREVISTA, 0) - coalesce(KA.PCP_OS_HR_REALIZADA, 0)",
                                        g.deOnde));
  return lista::LinhaDeAgregados(agregados);
}

}  // namespace

ThreadMensagemPool::ThreadMensagemPool(const HandlerContext& context)
    : ThreadMensagemLista(nullptr, context.conDefName, context.client, context.message) {}

// Ends inside the where clause, so a caller can go on with " and ..." and must add the order and
// the closing Limit itself. It has no :COD_EMPRESA parameter, unlike the statistics.
std::string ThreadMensagemPool::GetSQLPool(const data::SqlDialect& d, int linhas) {
  return "select " + lista::Top(d, linhas) +
         "A.COD_EMPRESA, A.COD_OS, A.CODIGO as COD_OS_AUX, KA.PCP_OS_DT_ULTIMO_APONT, TOS.TITULO, TOS.CLIENTE,"
         " TOS.DT_APROVACAO, TOS.DT_PREVISTA, A.DT_PREVISTA as DT_PREVISTA_OS, TOS.TITULO, A.COD_OS_COMPLETO,"
         " A.SUBTITULO, KA.PCP_DT_INICIO_MINIMO, KA.PCP_OS_HR_PREVISTA, KA.PCP_OS_HR_REALIZADA, A.DT_PREVISTA, " +
         CalculaInicioMinimo(d) +
         " as CALCULA_INICIO_MINIMO, KA.PCP_INFORMACOES_DDO, A.N_DESENHO, A.POSICAO_DESENHO, A.REVISAO_DESENHO, " +
         lista::PrimeiraTarefa(d, "A.COD_OS", "A.CODIGO") + " as LINHA_05" + kSubOrdensAbertas + " where " + kAbertas;
}

// Takes the time as an argument so that the entry shows the same moment Produzir stores as the
// delivery date.
std::string ThreadMensagemPool::EntradaLog(const std::string& mensagem, TDateTime agora) {
  const std::string quando = FormatDateTime("dd:mm:yy hh:mm:ss", agora);
  return mensagem + " - " + quando +
         "\rData de entrega da OS alterada devido a utilização do recurso \"Produzir\" do aplicativo \"VYN "
         "Connect\"\rDt. Entrega atual    : " +
         quando;
}

void ThreadMensagemPool::JobExecute() {
  if (FMensagem.Tipo != kTipo) return;
  using S = ThreadMensagemPool;
  static constexpr Acao<S> kAcoes[] = {
      {"normal", "normal", &S::Normal},          {"atrasados", "atrasados", &S::Atrasados},
      {"problemas", "problemas", &S::Problemas}, {"emproducao", "emproducao", &S::EmProducao},
      {"produzir", "produzir", &S::Produzir},    {"estatisticas", "estatisticas", &S::Estatisticas},
  };
  ExecutarAcoes(*this, kAcoes, "fim");
}

int ThreadMensagemPool::TamanhoPool() {
  try {
    // A failure here must not cost the user the list: it is logged and the default size used.
    const Value v = FConnection.QueryValue(
        "select DDO_QTDE_EXIBICAO_POOL from TCFG_SER where COD_EMPRESA = :COD_EMPRESA", {{"COD_EMPRESA", kEmpresa}});
    if (v.IsNull()) return kPoolPadrao;
    // Limits the value before the cast to int: -5 becomes 0, and a number too large for int
    // becomes its maximum instead of wrapping.
    return static_cast<int>(std::clamp<int64_t>(v.AsInteger(kPoolPadrao), 0, std::numeric_limits<int>::max()));
  } catch (const std::exception& e) {
    RegisterLog::Log("Pool: tamanho do pool não lido, usando " + std::to_string(kPoolPadrao) + ": " + e.what());
    return kPoolPadrao;
  }
}

// Only the exact texts "normal" and "problema" filter. Anything else gives an empty condition,
// which E drops, so sub-orders with and without problems are listed.
std::string ThreadMensagemPool::FiltroProblema() const {
  if (FMensagem.Parametro1 == "normal") return "coalesce(KA.PCP_OS_COM_PROBLEMA, 0) = 0";
  if (FMensagem.Parametro1 == "problema") return "coalesce(KA.PCP_OS_COM_PROBLEMA, 0) = 1";
  return {};
}

void ThreadMensagemPool::ResponderPool(const std::string& condicoes, void (*linhas)(lista::Linhas&, size_t)) {
  const data::SqlDialect& d = FConnection.Dialect();
  // Read once, so that Top and Limit receive the same number.
  const int tamanho = TamanhoPool();
  // kParaPlanejar is never empty, so E always returns something to follow the " and ".
  const std::string sql = GetSQLPool(d, tamanho) + " and " + E({condicoes, kParaPlanejar}) + " order by " +
                          d.SortAscending("KA.PCP_DT_INICIO_MINIMO") + lista::Limit(d, tamanho);
  // Both names are bound for every list, although the conditions of EmProducao use :DIA_1000
  // alone.
  const data::Params params{{"AGORA", Value::FromDateTime(lista::Agora())},
                            {"DIA_1000", Value::FromDateTime(lista::Dia1000())}};
  ResponderLista(sql, params, {true, 350}, linhas);
}

void ThreadMensagemPool::Normal() {
  const Condicoes c(FConnection.Dialect());
  ResponderPool(E({c.semInicio, c.minimoDefinido, Condicoes::minimoAdiante}), LinhasNormal);
}

void ThreadMensagemPool::Atrasados() {
  const Condicoes c(FConnection.Dialect());
  ResponderPool(E({c.semInicio, FiltroProblema(), c.minimoDefinido, Condicoes::minimoPassado}), LinhasAtrasadas);
}

void ThreadMensagemPool::Problemas() {
  const Condicoes c(FConnection.Dialect());
  // Differs from Atrasados only in that work has begun. Without the "problema" filter, a sub-order
  // begun, free of problems and past its earliest start appears here and in EmProducao.
  ResponderPool(E({c.iniciada, FiltroProblema(), c.minimoDefinido, Condicoes::minimoPassado}), LinhasAtrasadas);
}

void ThreadMensagemPool::EmProducao() {
  const Condicoes c(FConnection.Dialect());
  ResponderPool(E({c.iniciada, Condicoes::semProblema, c.minimoDefinido}), LinhasEmProducao);
}

void ThreadMensagemPool::Estatisticas() {
  // COD_EMPRESA is needed here because each group of SqlEstatisticas filters by company.
  const data::Params params{{"COD_EMPRESA", kEmpresa},
                            {"AGORA", Value::FromDateTime(lista::Agora())},
                            {"DIA_1000", Value::FromDateTime(lista::Dia1000())}};
  ResponderTabela(FConnection.Query(SqlEstatisticas(FConnection.Dialect()), params));
}

void ThreadMensagemPool::Produzir() {
  // An order or sub-order that is no number becomes -1; when no such row exists, the answer is
  // "False".
  const data::Params chave{{"COD_EMPRESA", StrToIntDef(FMensagem.Parametro1, 1)},
                           {"COD_OS", StrToIntDef(FMensagem.Parametro2, -1)},
                           {"COD_OS_AUX", StrToIntDef(FMensagem.Parametro3, -1)}};
  const TDateTime agora = lista::Agora();
  // A copy, so that `chave` keeps just the three keys, the only parameters the second update
  // names.
  data::Params params = chave;
  params.Set("AGORA", Value::FromDateTime(agora));
  // Appended inside the statement, so two requests at once keep both entries.
  params.Set("ENTRADA", Value::FromBytes(Utf8ToCp1252(EntradaLog(FMensagem.Mensagem, agora))));
  // Stops before the last key because its column is CODIGO in TOS_AUX but COD_OS_AUX in
  // TKPI_OS_AUX.
  const std::string onde = " where COD_EMPRESA = :COD_EMPRESA and COD_OS = :COD_OS and ";
  data::Transacao transacao(FConnection, "Rollback do produzir falhou: ");
  // The case is there for an empty log: joining text to NULL can give NULL, which would lose the
  // entry.
  const int64_t alteradas = FConnection.Execute(
      "update TOS_AUX set DT_PREVISTA = :AGORA, LOG = case when LOG is null then :ENTRADA"
      " else " +
          FConnection.Dialect().Concat({"LOG", ":ENTRADA"}) + " end" + onde + "CODIGO = :COD_OS_AUX",
      params);
  // Runs only if the sub-order was found. All the groups require an earliest start that is set, so
  // clearing it takes the sub-order out of every list until a new one is stored.
  if (alteradas > 0)
    FConnection.Execute("update TKPI_OS_AUX set PCP_DT_INICIO_MINIMO = null" + onde + "COD_OS_AUX = :COD_OS_AUX",
                        chave);
  // Comes before the reply, so "True" is sent only for changes already committed; an exception in
  // either update leaves without an answer.
  transacao.Commit();
  ResponderTexto(alteradas > 0 ? "True" : "False", FMensagem.Parametro1, FMensagem.Parametro2, FMensagem.Parametro3);
}

}  // namespace vyn
