#pragma once
// The single place that knows how a machine's task list is read from the
// manufacturing database and how one task is shown as text. Class-wide
// routines without state: every handler thread may call every one at once.
//
// The SQL routines only build text in the connection's dialect; the caller
// opens it with its own connection and binds the named parameters
// (:COD_MAQUINA, integer; the previous-task list also :AGORA and :HOJE,
// date-times). The line routines read fields by name from one row of a task
// list; they neither move nor change the table.
#include <cstddef>
#include <string>

#include "core/dataset/mem_table.h"
#include "framework/data/connection/sql_dialect.h"

namespace vyn {

class ViewListaTarefa {
 public:
  // ---- machine task lists (parameter :COD_MAQUINA) ----

  // The business system's list: queued tasks (position not 0) of unfinished
  // processes not open on another machine, with their pin; no row limit.
  static std::string GetSQLListaTarefaJUV(const data::SqlDialect& dialect);
  // The operator's list: the task in progress first, then the queue, without
  // tasks finished by hand or locked to another machine; at most
  // pQtdeRegistros rows when it is above 0, else all.
  static std::string GetSQLListaTarefaOperador(const data::SqlDialect& dialect, int pQtdeRegistros);
  // The supervisor's list: as the business system's, without processes
  // locked to another machine, with the queue's takt confidence time.
  static std::string GetSQLListaTarefaSupervisor(const data::SqlDialect& dialect);

  // ---- dashboard lists (parameter :COD_MAQUINA) ----

  // The machine's 10 newest reports closed on :HOJE before :AGORA.
  static std::string GetSQLListaTarefaVisionAnterior(const data::SqlDialect& dialect);
  // The tasks in progress with their open reports and a forecast end.
  static std::string GetSQLListaTarefaVisionAtual(const data::SqlDialect& dialect);
  // The next 15 queued tasks not open on another machine.
  static std::string GetSQLListaTarefaVisionFuturas(const data::SqlDialect& dialect);

  // ---- display lines of row `row` ----
  // A value that cannot be formatted (a date outside years 1 to 9999, a
  // number that is no number) shows as empty text. A field the line needs
  // but the table lacks throws std::out_of_range naming it, as a dataset
  // does; the dashboard line never throws.

  // Order: company, order number, subtitle and quantity ("0,00").
  static std::string GetConnectLinha01(const MemTable& ADataSet, size_t row);
  // Operation number, drawing, service type and process code.
  static std::string GetConnectLinha02(const MemTable& ADataSet, size_t row);
  // The previous process's completion and machine, or "Sem Apontamento"
  // when its year is 1999 or earlier (no date counts as 1899).
  static std::string GetConnectLinha03(const MemTable& ADataSet, size_t row);
  // With a mask that is not blank, the filled mask; otherwise the machine
  // lock, then the times when pExibirTempo.
  static std::string GetConnectLinha04(const MemTable& ADataSet, size_t row, bool pExibirTempo,
                                       const std::string& AMascara);
  // The filled dashboard mask, "[OS_DESENHO]" when AMascara is blank.
  // Placeholders whose field the row lacks stay in the text.
  static std::string GetVisionLinha03(const MemTable& ADataSet, size_t row, const std::string& AMascara);

 private:
  static std::string PreencherMascaraConnect(const MemTable& ADataSet, size_t row, const std::string& AMascara);
  static std::string PreencherMascaraVision(const MemTable& ADataSet, size_t row, const std::string& AMascara);
};

}  // namespace vyn
