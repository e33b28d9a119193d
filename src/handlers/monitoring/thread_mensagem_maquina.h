#pragma once
// Handler of "apontamento.maquina". Terminals find machines and ask for a
// machine's lists and status; the server asks itself to refresh a machine's
// watchers; the planning side asks for every watcher's lists again.
//
//   "pesquisa", "porcodigo", "habituais", "tiposervico": Acao + ".result"
//       to the requester with the machines found (dataset text, empty table
//       when none);
//   "status.monitor": "status.result" to every watcher of the machine,
//       nothing to the requester;
//   "atualizar": the machine's status to every watcher, nothing else;
//   "reload.ddo": every watcher of this plant its lists again, in one
//       ordered send;
//   "tarefa.request", "execucao.request": the operator list to the requester;
//   "status.pormaquina": the machine's status to the requester.
// Another Tipo or Acao does nothing. A holding other than this plant's
// ("atualizar", "status.monitor") sends nothing and logs a line, so one
// plant's data never reaches another plant's watchers. Bad numbers and
// database errors end the request in the handler's error file.
#include <string>

#include "runtime/thread_mensagem_base.h"

namespace vyn {

class ThreadMensagemMaquina : public ThreadMensagemBase {
 public:
  explicit ThreadMensagemMaquina(const HandlerContext& context);
  std::string ClassName() const override { return "TThreadMensagemMaquina"; }

  // The searches' SQL, for the tests of each engine's text.
  static std::string SqlPesquisa(const data::SqlDialect& d);
  static std::string SqlPorCodigo(const data::SqlDialect& d);
  static std::string SqlTipoServico(const data::SqlDialect& d);
  static std::string SqlHabituaisMonitorados(const data::SqlDialect& d);
  static std::string SqlHabituaisApontados(const data::SqlDialect& d);

 protected:
  void JobExecute() override;

 private:
  void Pesquisa();
  void PorCodigo();
  void Habituais();
  void TipoServico();
  void StatusMonitor();
  void Atualizar();
  void ReloadDdo();
  void ReloadOperador(ClientProtocol& client, const std::string& usuario, int maquina, int funcionario);
  void TarefaRequest();
  void StatusPorMaquina();

  // The search's rows as the reply's dataset text.
  void ResponderPesquisa(const std::string& sql, const data::Params& params, const std::string& p1,
                         const std::string& p2, const std::string& p3);
  // The holding under which this plant's watchers are registered.
  std::string Holding() const;
  // False, with a log line, when `holding` is not this plant's.
  bool DestaPlanta(const std::string& holding) const;
};

}  // namespace vyn
