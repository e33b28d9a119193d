#pragma once
// Sensor intervals (unit VYN.ServerJUV.Utils): machines with a sensor record
// their working and standing states as rows of TSEN_APONT, open while FIM is
// NULL. The operation handler closes a machine's open interval when an
// operation, setup or stop ends; the routines that open a new interval and
// the in-memory list of open intervals serve a handler that is given one.
#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/datetime.h"
#include "core/types.h"
#include "framework/data/connection/connection.h"

namespace vyn {

// The open interval of each sensor (at most one entry per sensor), shared by
// every handler thread it is given to.
//
// Every member takes the lock, lookups and start updates included: an
// unlocked lookup could walk the vector while an addition reallocates it,
// and an unlocked start update races every reader of that entry. The lock
// is held for a scan of a few entries, so it costs nothing worth saving.
class ApontamentosAbertos {
 public:
  ApontamentosAbertos() = default;
  ApontamentosAbertos(const ApontamentosAbertos&) = delete;
  ApontamentosAbertos& operator=(const ApontamentosAbertos&) = delete;

  // Sets the start of the sensor's entry, or adds one. Finding and adding
  // happen under one lock, so two threads never add the same sensor twice.
  void Registrar(int codSensor, TDateTime inicio);
  // A copy of the sensor's entry: a reference would outlive the lock.
  std::optional<ApontamentoAberto> Localizar(int codSensor) const;

  size_t Count() const;
  std::vector<ApontamentoAberto> Entries() const;

 private:
  mutable std::mutex mutex_;
  std::vector<ApontamentoAberto> itens_;
};

// (a - b) x 24: the hours from b to a, not rounded.
double HorasEntre(TDateTime a, TDateTime b);

// The unit's locks for the database threads' shared routines: numbering,
// the collector's stored dates and the machine-shift reload take one each.
inline std::mutex& TravaProximoCodigo() {
  static std::mutex trava;
  return trava;
}
inline std::mutex& TravaDataColetor() {
  static std::mutex trava;
  return trava;
}
inline std::mutex& TravaTurnosMaquinas() {
  static std::mutex trava;
  return trava;
}

// Closes every open interval of the sensor (FIM NULL) with the same end and
// QTDE_HORAS = hours from `inicio` to that end, and returns the moment from
// which a following interval would start:
// - `inicio` after `fim`: the end is `inicio` + 1 s, the result the end + 1 s
//   (never negative hours, whatever the dates);
// - otherwise the end is `fim`; the result is `fim` when both lie on the
//   same date, else the midnight that follows `inicio`'s date.
// Database errors reach the caller.
TDateTime FecharIntervaloSensor(data::Connection& connection, int codSensor, TDateTime inicio, TDateTime fim);

// Writes the interval of the sensor that starts at `inicio`: updates the row
// with that start when the sensor already has one at or after it, else
// inserts an open one; then records the start in `lista`. TURNO and
// MOTIVO_TURNO come from the latest active exception day of the machine's
// shift that covers `inicio`, or from `turno` and the shift when there is
// none. A failed write throws std::runtime_error with "Não foi possível
// inserir um registro na tsen_apont", CR LF, "Erro: " and the database's
// message; other database errors reach the caller as they are.
void GravarIntervaloSensor(data::Connection& connection, int codSensor, int tipo, TDateTime inicio, int turno,
                           ApontamentosAbertos& lista, const std::string& aplicacao, const std::string& titulo);

void RegistrarApontamentoAberto(ApontamentosAbertos& lista, int codSensor, TDateTime inicio);
std::optional<ApontamentoAberto> LocalizarApontamentoAberto(const ApontamentosAbertos& lista, int codSensor);

// ---- supervisors' actions on a machine's task list (serverjuv_utils_tarefas.cpp) ----
// A task list is the machine's TLISTA_TAREFA rows with SEQUENCIA above 0; a
// task is pinned while TLISTA_TAREFA_TRAVA holds its five key values. Pins
// occupy a prefix of positions 1 to 3. A refusal throws std::runtime_error
// whose message is the text the supervisor sees; database errors reach the
// caller as they are.

// The task at that position of the machine's list is pinned (any company).
bool TarefaFixadaNaSequencia(data::Connection& connection, int maquina, int posicao);
// Pins the task; one already pinned stays as it is. Pin, release and
// reorder of one machine take turns: each locks the machine's TMAQUINA rows
// in a transaction of its own (or runs in the caller's).
void FixarTarefa(data::Connection& connection, int empresa, int os, int osAux, int maquina, int posicao,
                 const std::string& processo);
// Releases the pin; releasing a task not pinned is no error.
void LiberarTarefa(data::Connection& connection, int empresa, int os, int osAux, int maquina, int posicao,
                   const std::string& processo);
// Moves task `tarefa` (TLISTA_TAREFA.CODIGO) to position `destino`, shifting
// the tasks between. Nothing is written unless every check passes; each
// changed position is written only if the row still holds the position
// read, else nothing of the move stays and the "list changed" text is
// raised.
void ReordenarTarefa(data::Connection& connection, int maquina, int tarefa, int destino);

// The lists the move works on (COD_EMPRESA, CODIGO, SEQUENCIA by
// position) and the lookups on the changed local copy.
MemTable AbrirListaTarefaMaquina(data::Connection& connection, int maquina);
MemTable AbrirTarefasFixadasMaquina(data::Connection& connection, int maquina);
int SequenciaDaTarefa(const MemTable& lista, int tarefa);  // 0 when absent
int TarefaNaSequencia(const MemTable& lista, int posicao);  // 0 when none
bool LocalizarTarefa(const MemTable& lista, int tarefa);
bool TarefaDaSequenciaFixada(const MemTable& lista, const MemTable& fixadas, int posicao);
void AlterarSequenciaTarefa(MemTable& lista, int tarefa, int posicao);
// Throws the refusal when pins at positions 1 to 3 would not be a prefix.
void ValidarTarefasFixadas(const MemTable& lista, const MemTable& fixadas);

// Locks the process (any company) on the machine; no such process throws.
void TravarMaquinaProcesso(data::Connection& connection, const std::string& processo, int maquina);
void DestravarMaquinaProcesso(data::Connection& connection, const std::string& processo);

// Closes the machine's open reports of the process, then marks the process
// of the company finished, records it as finished by hand with a history
// block the first time, and flags its order for recalculation. The marks
// commit together, after the closes: an unknown process ("Erro : PP não
// encontrado.") or a failure leaves it unfinished, the closes done. Two
// finishes at once write one finished row and one block.
void FinalizarProcesso(data::Connection& connection, int empresa, int funcionario, int maquina,
                       const std::string& usuario, const std::string& processo, const std::string& aplicacao);
// Closes each open report of the machine (of the process only, when its
// code is not blank), each as its own close.
void FecharApontamentosMaquina(data::Connection& connection, int maquina, const std::string& processo);
// Appends the process's history block to its sub-order's HISTORICO_PP in
// one update (a NULL history reads as empty), so appends at once keep every
// block. Nothing unless order and sub-order are above 0 and the sub-order
// exists.
void RegistrarHistoricoProcesso(data::Connection& connection, const std::string& usuario, int codUsuario, int os,
                                int osAux, const std::string& processo, const std::string& texto, bool cabecalho);
// The block itself, lines ended by CR LF, from the process row's values.
std::string BlocoHistoricoProcesso(const MemTable& processo, const std::string& usuario, int codUsuario,
                                   const std::string& texto, bool cabecalho, TDateTime agora);
void SolicitarRecalculoDDO(data::Connection& connection, int empresa, int os);

}  // namespace vyn
