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
#include "framework/data/connection.h"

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

}  // namespace vyn
