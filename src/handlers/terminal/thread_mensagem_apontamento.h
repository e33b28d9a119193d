#pragma once
// Handler of "apontamento": operator terminals start and end operations and
// count pieces. Mensagem carries the report text, P1 the origin (or the end
// time), P2 the five additional fields ("a;b;c;d;e"), P3 the terminal version.
//
//   "operacao.begin", "maquina.assistida", "maquina.desassistida"
//       closes what runs on the machine, opens the report's processes, pushes
//       the machine's status and task list: "operacao.processada".
//   "operacao.end", "setup.end", "mparada.end"
//       closes with the piece counts at P1 (ISO 8601) or now, closes the
//       machine's open sensor interval and tells the device server:
//       "operacao.processada" with the service type in P1 (none for machine -1).
//   "apont.peca"
//       closes with the counted pieces and reopens at once.
//
//   "operacao.terminate"
//       closes with the pieces and finishes the report's processes:
//       "concluir.result", "operacao.processada"; the scheduling thread, when
//       given, runs at once, else the planning side is asked to recalculate
//       ("ddo.recalcular").
//   "setup.begin", "mparada.begin"
//       open setup or stop reports for the processes ("mparada.begin" first
//       closes what runs and starts a relevant event): "operacao.processada".
//   "mparada.lista"
//       the active stop reasons: "mparada.lista.result".
//   "erro.integracao.sap"
//       the integration service's error, passed on to the terminal in P4.
//   "mparada.registrar", "mparada.registrar.maquina"
//       justify stops afterwards: reasons on the records still without one,
//       or a stop cut out of the report that kept running.
//
// "operacao.processada" carries "OK" only when every close and opening
// succeeded; otherwise the failure texts, one a line. After a failed close
// nothing is opened. Requests of one machine take turns. After every request
// (but a justification that succeeded) the integration service gets a
// message with an empty action.
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "production/bl_apontamento.h"
#include "runtime/db_threads.h"
#include "runtime/juv_objects.h"
#include "runtime/thread_mensagem_base.h"

namespace vyn {

class ThreadMensagemApontamento : public ThreadMensagemBase {
 public:
  explicit ThreadMensagemApontamento(const HandlerContext& context, DBThreadDdo* threadDdo = nullptr);
  std::string ClassName() const override { return "TThreadMensagemApontamento"; }

  // The folder of the handler's two day files; empty: the error folder.
  static void SetPastaLog(std::string folder);

 protected:
  void JobExecute() override;

 private:
  void Executar();
  void Preparar();
  void Iniciar();
  void IniciarOperacao();
  void Encerrar();
  void EncerrarOperacao();
  void ApontarPeca();
  void ApontarPecaOperacao();
  // thread_mensagem_apontamento_paradas.cpp
  void Terminar();
  void TerminarProcessos();
  void RegistrarFinalizado(const std::string& codigo);
  void IniciarSetup();
  void IniciarParada();
  bool FecharParaParada();
  void ListarParadas();
  void RepassarErroIntegracao();
  std::string ConteudoParada(const std::string& tipoServico, bool emEquipe) const;
  // thread_mensagem_apontamento_justificativa.cpp
  void RegistrarParada();
  void RegistrarParadaMaquina();
  void JustificarRegistro(const MemTable& paradas, size_t linha);
  // One stop cut out of what runs on the machine, in one transaction.
  void CortarParada(int maquina, const MemTable& abertos, const MemTable& paradas, size_t linha);
  void CortarParadaGrupo(int maquina, const MemTable& abertos, const MemTable& paradas, size_t linha);
  void InformarCorte(int maquina, const std::string& p1Inicio);
  // The report object for the open reports, each process listed once.
  void MontarApontamento(int maquina, const MemTable& abertos);
  void PushStatusMaquina(int maquina);

  // Closes what runs on the machine; false (and the text kept) on a failure.
  bool Fechar(TDateTime fim, bool comPecas, bool comProcessos, const std::string& sufixo);
  void Abrir(int funcionario);
  void PushStatus();
  void PushTarefas();
  // The machine's open sensor interval, read before the closes.
  struct IntervaloSensor {
    bool existe = false;
    int codSensor = 0;
    TDateTime inicio = 0;
  };
  IntervaloSensor BuscarIntervaloSensor();
  void FecharSensor(const IntervaloSensor& intervalo, const std::string& destino);

  std::string BuscarOSSequencia(const std::string& codigo);
  std::string BuscarTipoServicoAberto(const std::string& codigo);
  std::string BuscarTipoServicoMaquina(int maquina);
  void ResponderProcessada(const std::string& texto, const std::string& p1, const std::string& p3);
  void EnviarIntegracao(const std::string& acao);
  void TratarErro(const std::string& mensagem);
  void GravarOperacaoEnd();
  std::string BlocoApontamento() const;
  std::string Log(const std::string& sufixo) const;
  BLApontamento::CamposAdc Campos() const;

  HandlerContext FContexto;  // handed on to the relevant-event handler
  std::string FChaveEmpresa;
  DBThreadDdo* FThreadDDO;  // none in this server
  JUVObjects::Apontamento FApontamento;
  JUVObjects::Maquina FMaquina;
  std::string FIntegracaoP1, FIntegracaoP3, FIntegracaoConteudo;
  std::vector<std::string> FFalhas;  // failed closes and openings
  std::string FLogId;                // thread, process count and identifier of the end actions
  bool FSemIntegracaoFinal = false;  // a justification that succeeded sends no closing message
};

namespace apontamento {
// Start, end and piece count of one machine take turns.
std::shared_ptr<std::mutex> TravaMaquina(const std::string& planta, int maquina);
// The texts, one a line (CR LF).
std::string Juntar(const std::vector<std::string>& partes);
}  // namespace apontamento

}  // namespace vyn
