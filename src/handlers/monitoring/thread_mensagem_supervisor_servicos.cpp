// The due-date lists, the clients, the priority steps and the request for a
// new planning run of "supervisor.servicos".
#include "handlers/monitoring/thread_mensagem_supervisor_servicos.h"

#include "core/regional.h"
#include "framework/data/connection/connection.h"
#include "handlers/monitoring/thread_mensagem_supervisor_servicos_sql.h"

namespace vyn {
namespace {

using namespace supervisor_servicos;

constexpr const char* kTipo = "supervisor.servicos";
constexpr int kLinhasPrazo = 20;
constexpr int kLarguraLinha = 500;
// Stays below the column's 500 characters, so the lines that pass it are cut here before the
// column's own limit applies.
constexpr size_t kCorteLinha = 490;

struct Prazo {
  const char* acao;
  const char* condicao;
  bool porAtraso;  // ordered by the forecast delay instead of the due date
};
// For one value of :AGORA the first five conditions meet without gap or overlap: an order due
// exactly 7 days ahead fails "7dias" and falls in "14dias". "EmRisco" compares the forecast with
// the due date instead, so its orders can also stand in another bucket. An order without a due
// date matches none of them.
constexpr Prazo kPrazos[] = {
    {"atrasados", "TOS.DT_PREVISTA <= :AGORA", false},
    {"7dias", "TOS.DT_PREVISTA > :AGORA and TOS.DT_PREVISTA < :DT_7DIAS", false},
    {"14dias", "TOS.DT_PREVISTA >= :DT_7DIAS and TOS.DT_PREVISTA < :DT_14DIAS", false},
    {"28dias", "TOS.DT_PREVISTA >= :DT_14DIAS and TOS.DT_PREVISTA < :DT_28DIAS", false},
    {"Posterior28dias", "TOS.DT_PREVISTA >= :DT_28DIAS", false},
    {"EmRisco", "K.PCP_DT_PREVIS_ENT_PP_REST > TOS.DT_PREVISTA", true},
};

// The match is exact, including case. The pointer leads into the constant table, so it stays valid
// and nobody frees it.
const Prazo* PrazoDe(const std::string& acao) {
  for (const Prazo& p : kPrazos)
    if (acao == p.acao) return &p;
  return nullptr;
}

void LinhasPrazo(lista::Linhas& t, size_t r) {
  // The title is cut on its own first, so a long one cannot push the priority out of the line.
  t.Linha(r, "LINHA_01",
          "Serviço: " + t(r, "N_OS").AsString() + " - " + lista::Cortar(t(r, "TITULO").AsString(), 100) +
              " - Prioridade: " + t(r, "PRIORIDADE").AsString(),
          kCorteLinha);
  // The cut covers the label and the client name together. At most 350 characters, 24 for the
  // delivery date and 45 for the forecast make 419, so both dates fit in the column of 500.
  std::string linha2 = lista::Cortar("Cliente: " + t(r, "CLIENTE").AsString(), 350) +
                       " - Dt. Entrega: " + lista::Data(t(r, "DT_PREVISTA"), "dd/mm/yy");
  const Value& previsao = t(r, "PCP_DT_PREVIS_ENT_PP_REST");
  // Without this test an order with no forecast would show the zero date, 30/12/1899.
  if (!previsao.IsNull()) linha2 += " - Dt. Prev. Conclusão DDO: " + lista::Data(previsao, "dd/mm/yy hh:mm:ss");
  t.Linha(r, "LINHA_02", linha2);
  // The percentage is parsed from its text, and one that is no number counts as 0.
  const double conclusao = StrToFloatDef(t(r, "PCP_SERV_PERCENTUAL").AsString(), 0);
  t.Linha(r, "LINHA_03",
          "Horas Restantes: " + lista::Numero(t(r, "PCP_SERV_HR_RESTANTES")) +
              " - Conclusão: " + FormatFloat("0.00", conclusao) + " %",
          kCorteLinha);
  t.Linha(r, "LINHA_04", "");
}

}  // namespace

ThreadMensagemServicoSupervisor::ThreadMensagemServicoSupervisor(const HandlerContext& context, DBThreadDdo* threadDdo)
    : ThreadMensagemLista(nullptr, context.conDefName, context.client, context.message),
      FThreadDDO(threadDdo),
      FChaveEmpresa(context.conDefName) {}

bool ThreadMensagemServicoSupervisor::EhListaPrazo(const std::string& acao) { return PrazoDe(acao) != nullptr; }

std::string ThreadMensagemServicoSupervisor::SqlListaPrazo(const data::SqlDialect& d, const std::string& acao,
                                                           bool filtrarCliente) {
  const Prazo* prazo = PrazoDe(acao);
  if (!prazo) return {};
  // Days from the due date to the forecast, positive when the forecast is later. The same
  // expression is selected and, for "EmRisco", sorted on, so the largest delay comes first.
  const std::string atraso = d.DiffDays("TOS.DT_PREVISTA", "K.PCP_DT_PREVIS_ENT_PP_REST");
  // The inner join leaves out orders without a TKPI_OS row. Top and Limit get the same count
  // because the dialect decides where a row limit is written.
  return "select " + lista::Top(d, kLinhasPrazo) +
         "TOS.COD_EMPRESA, TOS.N_OS, TOS.CODIGO as COD_OS, TOS.TITULO, coalesce(TOS.PRIORIDADE, 9) as PRIORIDADE,"
         " TOS.CLIENTE, TOS.DT_PREVISTA, K.PCP_SERV_PERCENTUAL, K.PCP_SERV_HR_RESTANTES,"
         " K.PCP_DT_PREVIS_ENT_PP_REST, " +
         atraso +
         " as DIASPREVISAOATRASO"
         " from TOS join TKPI_OS K on K.COD_EMPRESA = TOS.COD_EMPRESA and K.COD_OS = TOS.CODIGO"
         " where " +
         std::string(kOrdemAberta) + (filtrarCliente ? " and TOS.CODIGO in (" + OrdensDoCliente() + ")" : "") +
         " and " + prazo->condicao + " order by " +
         (prazo->porAtraso ? d.SortDescending(atraso) : d.SortAscending("TOS.DT_PREVISTA")) +
         lista::Limit(d, kLinhasPrazo);
}

void ThreadMensagemServicoSupervisor::JobExecute() {
  if (FMensagem.Tipo != kTipo) return;
  using S = ThreadMensagemServicoSupervisor;
  // Six actions share ListaPrazo, which reads the bucket back from FMensagem.Acao. Each of those
  // names must therefore also stand in kPrazos, or SqlListaPrazo returns an empty statement.
  static constexpr Acao<S> kAcoes[] = {
      {"ddo.recalcular", "ddo.recalcular", &S::DdoRecalcular},
      {"prioridade.menos", "prioridade.menos", &S::PrioridadeMenos},
      {"prioridade.mais", "prioridade.mais", &S::PrioridadeMais},
      {"clientes", "clientes", &S::Clientes},
      {"atrasados", "atrasados", &S::ListaPrazo},
      {"7dias", "7dias", &S::ListaPrazo},
      {"14dias", "14dias", &S::ListaPrazo},
      {"28dias", "28dias", &S::ListaPrazo},
      {"Posterior28dias", "Posterior28dias", &S::ListaPrazo},
      {"EmRisco", "EmRisco", &S::ListaPrazo},
      {"lista.os", "lista.os", &S::ListaOSAcao},
      {"lista.os.estatisticas", "lista.os.estatisticas", &S::ListaOSEstatisticas},
      {"estatisticas", "estatisticas", &S::Estatisticas},
  };
  ExecutarAcoes(*this, kAcoes, "fim");
}

void ThreadMensagemServicoSupervisor::DdoRecalcular() {
  // The scheduling thread would plan at once; this server never has one.
  if (FThreadDDO) {
    // Only the flag is set here; no message is sent on this path.
    FThreadDDO->ForceExecute = true;
    return;
  }
  // The request is passed on under its own action name, without ".result", to the recipient whose
  // name starts with this connection's definition name.
  Responder(FChaveEmpresa + "_ProcessamentoServer", kTipo, "ddo.recalcular", FMensagem.Parametro1, FMensagem.Parametro2,
            FMensagem.Parametro3, FMensagem.Mensagem);
}

// `novoValor` is placed in the statement as SQL, so it must be a fixed expression like those of
// the two callers; company and order are bound.
void ThreadMensagemServicoSupervisor::MudarPrioridade(const char* novoValor) {
  const int empresa = StrToIntDef(FMensagem.Parametro1, 0);
  // Parametro2 is used only when Mensagem is empty. A Mensagem that is filled but no integer gives
  // order 0, not Parametro2.
  const int ordem = StrToIntDef(FMensagem.Mensagem.empty() ? FMensagem.Parametro2 : FMensagem.Mensagem, 0);
  // One statement: two steps at once on one order both count.
  FConnection.Execute(std::string("update TOS set PRIORIDADE = ") + novoValor +
                          " where COD_EMPRESA = :COD_EMPRESA and CODIGO = :CODIGO",
                      {{"COD_EMPRESA", empresa}, {"CODIGO", ordem}});
  // Set after the update, so a list that follows already shows the new priority. With "atrasados"
  // in Parametro3, the bucket and the reply name both follow from that action.
  FMensagem.Acao = FMensagem.Parametro3;
}

void ThreadMensagemServicoSupervisor::PrioridadeMenos() {
  // A lower priority is a higher number, ending at 9: 3 becomes 4, 9 stays 9, and a missing
  // priority counts as 0 and becomes 1.
  MudarPrioridade("case when coalesce(PRIORIDADE, 0) < 9 then coalesce(PRIORIDADE, 0) + 1 else 9 end");
}

void ThreadMensagemServicoSupervisor::PrioridadeMais() {
  // The opposite step, ending at 0: 3 becomes 2, while 0 and a missing priority give 0.
  MudarPrioridade("case when coalesce(PRIORIDADE, 0) > 0 then coalesce(PRIORIDADE, 0) - 1 else 0 end");
}

void ThreadMensagemServicoSupervisor::Clientes() {
  ResponderTabela(FConnection.Query(SqlClientes(), {{"COD_EMPRESA", kEmpresa}}));
}

void ThreadMensagemServicoSupervisor::ListaPrazo() {
  const int cliente = StrToIntDef(FMensagem.Parametro2, -1);
  // Read once, so that all limits come from the same moment and the buckets meet exactly. The time
  // of day counts: an order due today at 00:00 is already in "atrasados".
  const TDateTime agora = lista::Agora();
  const data::Params params{{"AGORA", Value::FromDateTime(agora)},
                            {"DT_7DIAS", Value::FromDateTime(agora + 7)},
                            {"DT_14DIAS", Value::FromDateTime(agora + 14)},
                            {"DT_28DIAS", Value::FromDateTime(agora + 28)},
                            {"COD_CLIENTE", cliente},
                            {"COD_EMPRESA", kEmpresa}};
  // Only -1, also the default for a text that is no integer, turns the client filter off.
  // COD_CLIENTE is bound in both cases, though the statement names it only when filtering.
  ResponderLista(SqlListaPrazo(FConnection.Dialect(), FMensagem.Acao, cliente != -1), params, {false, kLarguraLinha},
                 LinhasPrazo);
}

}  // namespace vyn
