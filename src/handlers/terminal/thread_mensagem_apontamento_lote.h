#pragma once
// Handler of "apontamento.lote": one employee on a machine that runs several
// services at once reports a whole group of processes (TAPONT_GRP with its
// TAPONT_GRP_PP rows) together. Codes that are not integers read as 0.
//
//   "pesquisa.maquina"   P1 a name pattern, or a code with P2 "codigo": the
//                        machines offered for groups.
//   "pesquisa.grupo"     P1 a machine: the open groups it may start.
//   "pesquisa.grupo.pp"  P1 a group: its processes still to do.
//   "iniciar"            P1 the group, Mensagem the report (employee,
//                        machine): opens a report per process unless a group
//                        of the machine already runs; "log.result" with the
//                        group's log, then "iniciar.result" with how many of
//                        its processes have open reports (empty for none).
//   "fechar"             the same report: closes the group's reports;
//   "finalizar"          closes and finishes its processes (one whose close
//                        failed stays unfinished); "log.result", then
//                        Acao + ".result" with "0".
//
// Every start and close is written to the group's log, newest line first.
// The starts and closes of one machine take turns with the terminals'.
#include <string>

#include "runtime/juv_objects.h"
#include "runtime/thread_mensagem_base.h"

namespace vyn {

class ThreadMensagemApontamentoLote : public ThreadMensagemBase {
 public:
  explicit ThreadMensagemApontamentoLote(const HandlerContext& context);
  std::string ClassName() const override { return "TThreadMensagemApontamentoLote"; }

  // Adds a line in front of the group's log in one update: the line and a
  // CR, then the old bytes, in Windows-1252 as the suite's programs write it.
  static void GravarLogGrupo(data::Connection& con, int grupo, const std::string& texto);
  // The whole log as text; empty for a group without log or unknown.
  static std::string LerLogGrupo(data::Connection& con, int grupo);

 protected:
  void JobExecute() override;

 private:
  void PesquisaMaquina();
  void PesquisaGrupo();
  void PesquisaGrupoPP();
  void IniciarGrupo();
  void FecharGrupo();

  // The groups machine `maquina` may start, with QTDE_APONT.
  MemTable GruposDisponiveis(int maquina, bool filtrarTipoServico);
  bool AbrirProcessos(int grupo);
  void FecharProcessos(int grupo, bool finalizar);
  void CarregarRelato();
  void Log(int grupo, const std::string& texto);
  std::string Carimbo() const;
  void LogMaquinaFuncionario(int grupo);
  void ResponderLog(int grupo, const std::string& resultado);

  JUVObjects::Apontamento FApontamento;
  JUVObjects::Maquina FMaquina;
  JUVObjects::Funcionario FFuncionario;
  std::string FChaveEmpresa;
};

}  // namespace vyn
