#pragma once
// Handler of "indicadores": the machine panel of a plant dashboard, the
// request to recalculate the planning indicators and the KPI and OEE charts.
//
//   "vision.maquinas"   P3 the dashboard's device number: the machines of the
//       device's configuration (else every active machine of company 1)
//       become the requester's only watch entries; it gets
//       "vision.maquinas.result" (P1 today's OEE of every machine, Mensagem
//       one status row per machine), then each machine's dashboard task lists
//       a moment apart, then "vision.maquinas.fim", in that order;
//   "indicadores.recalcular"   the request, field by field, to the plant's
//       processing server (key + "_ProcessamentoServer"), unless all three
//       periodic threads were given;
//   "tkpi"   the week's KPI rows ("tkpi.atualizar") to the dashboards
//       registered under the request's ID, the month, week and day chart rows
//       ("grafico.result") to those under P1; each only when it has rows;
//   "toee"   first "toee.result" (P1 machine, Mensagem today's OEE) to every
//       supervisor or dashboard watching a machine in holding ID, then as
//       "tkpi" with "toee.atualizar".
// Nothing is answered to the requester of "tkpi"/"toee" as such. Another
// Tipo or Acao does nothing; a database error ends the request in the
// handler's error file.
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/dataset/mem_table.h"
#include "runtime/db_threads.h"
#include "runtime/thread_mensagem_base.h"

namespace vyn {

class ControleVision;

// The periodic database threads a dashboard or indicator handler may be
// given. This server starts none, so the dispatcher always gives none.
struct ThreadsPeriodicas {
  DBThreadIndicadores* indicadores = nullptr;
  DBThreadDdo* ddo = nullptr;
  DBThreadEstatisticas* estatisticas = nullptr;
};

class ThreadMensagemIndicadores : public ThreadMensagemBase {
 public:
  explicit ThreadMensagemIndicadores(const HandlerContext& context, ThreadsPeriodicas threads = {});
  std::string ClassName() const override { return "TThreadMensagemIndicadores"; }

  // The pause before each machine's task lists in "vision.maquinas" (a real
  // sleep unless set; tests put their own in). An empty function restores it.
  static void SetEspera(std::function<void(std::chrono::milliseconds)> espera);

 protected:
  void JobExecute() override;

 private:
  void VisionMaquinas();
  void Recalcular();
  void Tkpi();
  void Toee();

  // The machines the device shows, in its order.
  MemTable MaquinasDoDispositivo();
  // The configuration of the device numbered `pDispositivo`, if it has one.
  std::optional<int> ConfiguracaoDoDispositivo(const std::string& pDispositivo);
  // Registers the watch entry and appends the machine's status row.
  void AdicionarMaquina(MemTable& status, const MemTable& maquinas, size_t linha);
  // "toee.result" to every watcher of a machine in the request's holding.
  void EnviarOeeHoje();
  // The week rows and the chart rows, each to its dashboards.
  void EnviarIndicadores();
  // Sent like Responder, in the ordered send open on this thread.
  void ResponderOrdenado(const std::string& IDDestino, const std::string& Acao, const std::string& Parametro1,
                         const std::string& Mensagem);

  ThreadsPeriodicas FThreads;
  std::string FChaveEmpresa;
  std::shared_ptr<ControleVision> FControleVision;
};

}  // namespace vyn
