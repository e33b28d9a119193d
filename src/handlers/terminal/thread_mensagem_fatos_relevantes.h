#pragma once
// Handler of "fatos.relevantes": terminal calls and machine stops become
// relevant events, forwarded to the plant's processing server
// (key + "_ProcessamentoServer"), sent to the supervisors watching the
// machine or employee and queued as alerts for the entitled alert-app users.
//
//   "chamar.supervisor", "chamar.manutencao", "chamar.inspecao",
//   "chamar.preset", "chamar.engenharia"   P1 machine, P2 employee
//   "mparada.begin"   Mensagem a production report: one event per process
//   "alerta"          Mensagem an event's CODIGO, P1 employee: re-sends it
//   "ultimas"         Mensagem machine codes "3,7": "ultimas.result" with
//                     the 20 newest events of those machines
//
// None but "ultimas" answers the requester. An unknown employee produces
// nothing; codes that are not integers end the job with an error line.
// Given a relevant-event thread, calls and stops are written through it
// instead of forwarded (its error ends the job with an error line).
#include <string>

#include "runtime/fato_relevante.h"
#include "core/dataset/mem_table.h"
#include "runtime/db_threads.h"
#include "runtime/thread_mensagem_base.h"

namespace vyn {

class ThreadMensagemFatosRelevantes : public ThreadMensagemBase {
 public:
  explicit ThreadMensagemFatosRelevantes(const HandlerContext& context,
                                         DBThreadFatosRelevantes* threadFatos = nullptr);
  std::string ClassName() const override { return "TThreadMensagemFatosRelevantes"; }

  // Starts one on the handler pool for another handler, with a copy of its
  // request retyped "fatos.relevantes". False when the pool is stopped.
  static bool Iniciar(const HandlerContext& context, const ProtMsg& mensagem);

  // Most machine codes one "ultimas" may list (statement parameter limit).
  static constexpr size_t kMaximoMaquinas = 2000;

 protected:
  void JobExecute() override;

 private:
  void Chamar(const std::string& sufixo, int codFato);
  void ParadaMaquina();
  void Alerta();
  void Ultimas();

  static MemTable CriarDataSetFatos();
  void CriarFatoRelevante(int pCodEmpresa, const std::string& pArea, const std::string& pCodigo,
                          int pCodFuncionario, int pCodMaquina, const std::string& pDescricao, TDateTime pDataHora);
  static void AdicionarFato(MemTable& fatos, int codMaquina, const std::string& texto, TDateTime dataHora,
                            const std::string& foto, const std::string& codigo);
  void EnviarAlertas(const std::string& pHolding, const std::string& pTipo, const std::string& pAcao,
                     const MemTable& fatos, int pCodFatoRelevante, int pCodMaquina, int pCodFuncionario,
                     const std::string& pArea);
  std::string Holding() const;

  std::string FChaveEmpresa;
  DBThreadFatosRelevantes* FThreadFatos;  // none in this server
};

}  // namespace vyn
