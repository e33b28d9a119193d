#pragma once
// Sends a dataset's change log to its table: inserts, updates of the
// changed fields, updates and deletes located by the key fields' old
// values, every value bound. One transaction per send, committed only when
// it was started here; each record runs under a savepoint of its own, so a
// failing record undoes only its own statements, stays pending and goes to
// the reconcile handler while the others are sent.
//
// Key fields are the dataset's fields marked inKey; fields with inUpdate
// off are never written. A table without key fields gets no update and no
// delete (never a statement without WHERE).
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/dataset/dataset.h"
#include "framework/data/connection/connection.h"

namespace vyn::data {

// What becomes of a record whose statement failed.
enum class ReconcileAction {
  raSkip,     // stays pending (the default)
  raCancel,   // its changes are undone in the dataset
  raCorrect,  // the handler changed the record; it is sent once more
  raRefresh,  // it takes the row as the database holds it now
};

struct ReconcileError {
  RowId row = 0;
  RowState state = RowState::rsUnchanged;
  std::string message;
  std::string sqlState;
  long nativeCode = 0;
};

class Resolver {
 public:
  // Called with the dataset on the failing record (not for a deleted one).
  using ReconcileHandler = std::function<ReconcileAction(DataSet&, const ReconcileError&)>;

  Resolver(Connection& link, std::string table);

  // A dataset field stored under another column name (e.g. "aut_" for "auto").
  void SetColuna(std::string field, std::string column) { colunas_[std::move(field)] = std::move(column); }
  ReconcileHandler onReconcileError;

  // Sends the pending changes; the number of records that failed. Errors
  // of the transaction itself (begin, commit) are thrown, and then nothing
  // sent is merged.
  int ApplyUpdates(DataSet& dataSet);

  // The statement a change would run, as text (for traces and tests).
  struct Comando {
    std::string sql;
    Params params;
  };
  // Empty sql: nothing to send for it. Throws DatabaseError for an update
  // or delete without key fields.
  Comando Monta(const DataSet& dataSet, const RowChange& change) const;

 private:
  std::string Coluna(const Field& field, const MemTable& table) const;
  std::string Where(const DataSet& dataSet, const MemTable::Row& original, Params& params) const;
  Comando MontaInsert(const DataSet& dataSet, const RowChange& change) const;
  Comando MontaUpdate(const DataSet& dataSet, const RowChange& change) const;
  Comando MontaDelete(const DataSet& dataSet, const RowChange& change) const;
  void Envia(const Comando& comando);
  bool EnviaTodos(DataSet& dataSet, const std::vector<RowChange>& changes);
  bool EnviaRegistro(DataSet& dataSet, const RowChange& change, int tentativa, int& erros);
  void Reconcilia(DataSet& dataSet, const RowChange& change, const ReconcileError& erro, int tentativa,
                  int& erros);
  void Refresca(DataSet& dataSet, const RowChange& change);

  Connection& link_;
  std::string table_;
  std::map<std::string, std::string> colunas_;
  std::vector<RowId> enviados_;
};

}  // namespace vyn::data
