#pragma once
// Handler of "vision" and "plantafabrica": plant dashboards log in, register
// their device and get its configuration and the plant layout; a supervisor
// asks every dashboard of a plant to reload.
//
//   "vision" "recarregar.configuracao"   P4 a plant key: every dashboard
//       registered under it gets "programacao.fabrica" with P1 "recarregar";
//       nothing to the requester;
//   "vision" "autenticacao"   "autenticacao.result" with P1 passed back and
//       P2 "True", whatever the device sends (dashboards carry no
//       credential); then the "tkpi" indicator work on the handler pool, but
//       only when P5 names this plant's own database (any letter case):
//       another name starts nothing and ends in the error file;
//   "vision" "registrar"   P1 the device number, P2 its identification: a
//       new device gets the next number ("registrar.result", number in
//       Mensagem), then every device "configuracao" with its configuration
//       row (empty Mensagem when it has none); P1 to P3 passed back;
//   "plantafabrica" "planta"   "planta.result" with the machine layout in P1,
//       P2 and P3 passed back and the sectors in Mensagem; then the requester
//       watches each machine (holding P5, device P4) and gets its dashboard
//       row, task lists and end mark.
// Another Tipo or Acao does nothing; a database error ends the request in
// the handler's error file.
#include <memory>
#include <string>

#include "handlers/monitoring/thread_mensagem_indicadores.h"
#include "runtime/thread_mensagem_base.h"

namespace vyn {

class ControleVision;

class ThreadMensagemVision : public ThreadMensagemBase {
 public:
  explicit ThreadMensagemVision(const HandlerContext& context, ThreadsPeriodicas threads = {});
  std::string ClassName() const override { return "TThreadMensagemVision"; }

 protected:
  void JobExecute() override;

 private:
  void RecarregarConfiguracao();
  void Autenticacao();
  void Registrar();
  void Planta();

  // The device's number: the one it was given, or a new one (announced).
  int NumeroDoDispositivo();
  // "configuracao" with the device's configuration row.
  void EnviarConfiguracao(int numero);
  // Watches the machine of the layout's row and sends its dashboard row.
  void EnviarMaquinaDaPlanta(const MemTable& maquinas, size_t linha);
  // Sent like Responder, in the ordered send open on this thread.
  void ResponderOrdenado(const std::string& Acao, const std::string& Parametro1, const std::string& Parametro2,
                         const std::string& Parametro3, const std::string& Mensagem);

  HandlerContext FContexto;  // handed on to the indicator work
  ThreadsPeriodicas FThreads;
  std::shared_ptr<ControleVision> FControleVision;
};

}  // namespace vyn
