#pragma once
// Inside of the status and task-list pushes, shared by their two files: what
// one push reads of a machine once and hands to every watcher. Not for other
// code.
#include <optional>
#include <string>
#include <string_view>

#include "framework/data/connection/connection.h"
#include "handlers/shared/thread_mensagem_compartilhado.h"
#include "runtime/controle.h"
#include "runtime/juv_objects.h"

namespace vyn::push {

// The machine's task lists and their settings, each read the first time a
// watcher of the push needs it; every watcher then gets the same text.
class ListasDaMaquina {
 public:
  ListasDaMaquina(data::Connection& con, int codMaquina) : con_(con), codMaquina_(codMaquina) {}

  int CodMaquina() const { return codMaquina_; }
  // The machine of company 1; CODIGO stays -1 when there is none.
  const JUVObjects::Maquina& Maquina();
  // Whether line 4 shows the times; false on any error.
  bool ExibirTempo();
  // The mask of line 4; empty on any error.
  const std::string& Mascara();

  const std::string& Operador();
  const std::string& Execucao();
  const std::string& Supervisor();
  const std::string& Vision();

 private:
  data::Connection& con_;
  const int codMaquina_;
  std::optional<JUVObjects::Maquina> maquina_;
  std::optional<bool> exibirTempo_;
  std::optional<std::string> mascara_, operador_, execucao_, supervisor_, vision_;
};

// The operator's messages to one user: the services in execution first for
// a machine of several simultaneous services, then the operator list.
void EnviarListaOperador(ClientProtocol& m, const std::string& usuario, ListasDaMaquina& listas);

// Everything the dashboard row shows, read before the first watcher.
struct LinhaVision {
  int codMaquina = 0;
  std::string nomeMaquina;
  RStatusInfo statusSensor, statusProcesso;
  std::string statusMaquina;
  bool dentroPrazo = false;
  RTipoServico tipoServico;
  int qtdeOperacoes = 0;
  double qtdeOperacoesHoras = 0;
  bool sensorizada = false;
  double oee = 0;
  bool apontSimult = false;
  std::string opExecucao;  // the open reports, sent only with apontSimult
};

// The row, the dashboard task lists and the end mark to one dashboard.
void EnviarVisionMaquina(ClientProtocol& m, const std::string& usuario, const LinhaVision& linha,
                         ListasDaMaquina& listas);

// Serves the watcher named `requisitante` first (the last such entry), then
// every other from the last to the first.
template <class Servir>
void RequisitantePrimeiro(TArrayMonitoramentoMaquina watchers, const std::string& requisitante, Servir&& servir) {
  for (size_t i = watchers.size(); i-- > 0;) {
    if (watchers[i].UserName != requisitante) continue;
    const RMonitoramentoMaquina w = watchers[i];
    watchers.erase(watchers.begin() + static_cast<std::ptrdiff_t>(i));
    servir(w);
    break;
  }
  for (size_t i = watchers.size(); i-- > 0;) servir(watchers[i]);
}

// The first `n` characters of a UTF-8 text; a byte that starts no valid
// sequence counts as one character, so no sequence is ever split.
std::string PrimeirosCaracteres(std::string_view text, size_t n);

}  // namespace vyn::push
