#pragma once
// A dataset's view of a MemTable: a current row, and the browse, edit and
// insert states in which routines change rows field by field. Values are
// written to a row buffer and reach the table only on Post; writing a field
// while browsing is an error, as on a dataset.
#include <cstddef>
#include <functional>
#include <string_view>

#include "core/dataset/mem_table.h"

namespace vyn {

// dsInactive, dsSetKey and dsCalcFields are the dataset's (core/dataset.h);
// a cursor is only ever in the first three.
enum class DataSetState { dsBrowse, dsEdit, dsInsert, dsInactive, dsSetKey, dsCalcFields };

// A number as a field of `column` keeps it: a whole number for an integer
// column (rounded half to even), a float for a float column, an exact
// decimal for a decimal one; other values unchanged. Throws
// std::invalid_argument for a number the column cannot hold.
Value AsColumnKind(const Column& column, Value value);

class MemTableCursor {
 public:
  // Runs on Post while the cursor is still in edit or insert state, so it
  // reads the new values through the cursor; when it throws, nothing is
  // stored and the state stays (the row's owner writes it elsewhere here).
  using PostHook = std::function<void(const MemTableCursor&)>;

  // On the first row of `table`, which must outlive the cursor.
  explicit MemTableCursor(MemTable& table);

  MemTable& Table() { return table_; }
  const MemTable& Table() const { return table_; }
  DataSetState State() const { return state_; }
  bool IsEmpty() const { return table_.IsEmpty(); }
  // The current row's position. Next on the last row sets Eof and stays on
  // it, so the row a walk ended on can still be read; an empty table is
  // always at Eof.
  size_t RecNo() const { return row_; }
  bool Eof() const { return eof_ || table_.IsEmpty(); }

  // Moving posts a pending edit or insert first, as a dataset does.
  void First();
  void Next();
  void Last();
  void MoveTo(size_t row);

  // Throws std::logic_error "Cannot perform this operation on an empty
  // dataset" without a current row; in edit or insert state nothing happens.
  void Edit();
  // A new row of NULLs, placed at the end of the table on Post (the table
  // keeps no order of its own); Append is the same. A pending edit is
  // posted first.
  void Insert();
  void Append() { Insert(); }
  // Stores the buffer (a new row is placed now) and returns to browse.
  // In browse state nothing happens.
  void Post();
  // Drops the buffer and returns to browse.
  void Cancel();

  void SetPostHook(PostHook hook) { hook_ = std::move(hook); }

  // The current row's value (the buffer's while editing), by name ignoring
  // letter case; std::out_of_range for an unknown field. Without a current
  // row in browse state: NULL.
  const Value& Field(std::string_view name) const;
  // Writes the buffer; std::logic_error "Dataset not in edit or insert mode"
  // while browsing. Numbers take the column's kind: a whole number for an
  // integer column (rounded half to even), a float for a float column, an
  // exact decimal for a decimal one.
  void SetField(std::string_view name, Value value);

 private:
  void CheckRow() const;

  MemTable& table_;
  DataSetState state_ = DataSetState::dsBrowse;
  size_t row_ = 0;
  bool eof_ = false;
  MemTable::Row buffer_;
  PostHook hook_;
};

}  // namespace vyn
