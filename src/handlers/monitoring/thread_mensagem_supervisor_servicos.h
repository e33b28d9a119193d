#pragma once
// Handler of "supervisor.servicos": the planning screens' open orders by due
// date, their sub-orders and counts, and the order's priority.
//
//   "ddo.recalcular": the request (Parametro1..3, Mensagem) to the company's
//       "_ProcessamentoServer", nothing to the requester;
//   "prioridade.menos", "prioridade.mais": one step of the order's priority
//       (company Parametro1, order Mensagem or else Parametro2), then the
//       request goes on as the action named by Parametro3;
//   "clientes": the clients with open orders;
//   "atrasados", "7dias", "14dias", "28dias", "Posterior28dias", "EmRisco":
//       at most 20 open orders of the bucket, client Parametro2 (-1 all);
//   "lista.os": the sub-orders of order Parametro1 of company Parametro2;
//   "lista.os.estatisticas": their count and hours per completion band;
//   "estatisticas": count and hours per due-date bucket, client Parametro1.
// Each list answers Acao + ".result" to the requester with the dataset text
// and empty parameters. Another Tipo or Acao gets no answer; a text that is
// no integer takes the default; a database error ends the request in the
// handler's error file without an answer.
#include <string>

#include "core/dataset/mem_table.h"
#include "handlers/monitoring/thread_mensagem_supervisor_lista.h"
#include "runtime/db_threads.h"

namespace vyn {

class ThreadMensagemServicoSupervisor : public ThreadMensagemLista {
 public:
  explicit ThreadMensagemServicoSupervisor(const HandlerContext& context, DBThreadDdo* threadDdo = nullptr);
  std::string ClassName() const override { return "TThreadMensagemServicoSupervisor"; }

  // The due-date buckets, by action.
  static bool EhListaPrazo(const std::string& acao);
  static std::string SqlListaPrazo(const data::SqlDialect& d, const std::string& acao, bool filtrarCliente);
  static std::string SqlListaOS(const data::SqlDialect& d);
  // The sub-orders of one order with their display lines.
  static MemTable ListaOS(data::Connection& con, int codOs, int codEmpresa);

 protected:
  void JobExecute() override;

 private:
  void DdoRecalcular();
  void PrioridadeMenos();
  void PrioridadeMais();
  void Clientes();
  void ListaPrazo();
  void ListaOSAcao();
  void ListaOSEstatisticas();
  void Estatisticas();

  void MudarPrioridade(const char* novoValor);

  DBThreadDdo* FThreadDDO;
  std::string FChaveEmpresa;
};

}  // namespace vyn
