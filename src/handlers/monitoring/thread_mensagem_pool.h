#pragma once
// Handler of "pool": the open sub-orders the planning has not yet put into
// production, and the produce-now action.
//
//   "normal", "atrasados", "problemas", "emproducao": at most the pool size
//       (TCFG_SER.DDO_QTDE_EXIBICAO_POOL of company 1, else 10) of the
//       group's sub-orders of every company, by earliest start; "atrasados"
//       and "problemas" filter on Parametro1 ("normal" without a problem,
//       "problema" with one);
//   "estatisticas": count and hours of each group in company 1;
//   "produzir": sub-order Parametro3 of order Parametro2 of company
//       Parametro1 is due now, with a log entry that opens with Mensagem,
//       and loses its earliest start; "True" after both changes are
//       committed, "False" when there is no such sub-order (nothing changes).
// Each answers Acao + ".result" to the requester: the lists and statistics
// with the dataset text and empty parameters, "produzir" repeating
// Parametro1..3. Another Tipo or Acao gets no answer; a database error ends
// the request in the handler's error file without an answer.
#include <string>

#include "handlers/monitoring/thread_mensagem_supervisor_lista.h"

namespace vyn {

class ThreadMensagemPool : public ThreadMensagemLista {
 public:
  explicit ThreadMensagemPool(const HandlerContext& context);
  std::string ClassName() const override { return "TThreadMensagemPool"; }

  // The base select of the four lists with at most `linhas` rows; each list
  // appends its conditions, the ordering and the dialect's Limit.
  static std::string GetSQLPool(const data::SqlDialect& d, int linhas);
  // The text appended to the log of a sub-order produced now.
  static std::string EntradaLog(const std::string& mensagem, TDateTime agora);

 protected:
  void JobExecute() override;

 private:
  void Normal();
  void Atrasados();
  void Problemas();
  void EmProducao();
  void Produzir();
  void Estatisticas();

  // Rows a list shows; 10 when it cannot be read.
  int TamanhoPool();
  void ResponderPool(const std::string& condicoes, void (*linhas)(lista::Linhas&, size_t));
  // The Parametro1 filter of the late lists.
  std::string FiltroProblema() const;
};

}  // namespace vyn
