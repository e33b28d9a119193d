// The dataset's change log: posting and deleting rows, and what is pending.
#include <algorithm>
#include <stdexcept>
#include <string>
#include <utility>

#include "core/dataset/dataset.h"
#include "core/dataset/dataset_rows.h"

namespace vyn {

// Commits the edit buffer. An insert appends to the table and to rows_ alike, because both are
// indexed by the same physical number. An edit is logged only when the buffer differs from the
// stored row, so posting unchanged values leaves the row's state alone.
void DataSet::StoreBuffer() {
  if (state_ == DataSetState::dsInsert) {
    const size_t physical = table_.AppendRow(buffer_);  // a copy: a refused row keeps its buffer
    RowInfo info = insertInfo_ ? std::move(*insertInfo_) : RowInfo{};
    insertInfo_.reset();
    info.id = nextId_++;
    info.state = RowState::rsInserted;
    info.changeSeq = nextChange_++;
    rows_.push_back(std::move(info));
    PlaceInView(physical);
  } else {
    const size_t physical = Physical();
    if (buffer_ != table_.Rows()[physical]) {
      // LogChange() copies the stored row, so it must run before Set() overwrites it.
      LogChange(rows_[physical], table_.Rows()[physical]);
      for (size_t c = 0; c < buffer_.size(); ++c) table_.Set(physical, c, std::move(buffer_[c]));
    }
    DropFromView(physical);
    PlaceInView(physical);
  }
  buffer_.clear();
}

void DataSet::LogChange(RowInfo& info, const MemTable::Row& before) {
  if (info.state != RowState::rsUnchanged) return;  // inserted stays so; the first original stays
  info.state = RowState::rsModified;
  info.original = before;
  info.changeSeq = nextChange_++;
}

// view_ holds physical indices, so those above the removed row drop by one: with view {3, 1, 2},
// removing 1 leaves {2, 1}. rows_ loses the same index as the table to stay aligned with it.
MemTable::Row DataSet::RemovePhysical(size_t physical) {
  MemTable::Row values = table_.RemoveRow(physical);
  rows_.erase(rows_.begin() + static_cast<std::ptrdiff_t>(physical));
  view_.erase(std::remove(view_.begin(), view_.end(), physical), view_.end());
  for (size_t& p : view_)
    if (p > physical) --p;
  MarkAggregatesStale();
  return values;
}

// During an insert or key entry this just cancels. Otherwise the row leaves the table: a row still
// marked inserted leaves no trace in the log, while others go to deleted_ so that they can be
// restored.
void DataSet::Delete() {
  CheckActive();
  if (state_ == DataSetState::dsInsert || state_ == DataSetState::dsSetKey) {
    Cancel();
    return;
  }
  if (view_.empty()) throw DataSetError("Cannot perform this operation on an empty dataset");
  DoBeforeDelete();
  DoBeforeScroll();
  buffer_.clear();
  const size_t physical = Physical();
  RowInfo info = std::move(rows_[physical]);
  MemTable::Row values = RemovePhysical(physical);
  if (info.state != RowState::rsInserted) {
    DeletedRow deleted;
    // A modified row is kept with its original values, so restoring it also undoes the edit.
    deleted.values = info.state == RowState::rsModified ? std::move(info.original) : std::move(values);
    deleted.info = std::move(info);
    deleted.info.original.clear();
    deleted.info.state = RowState::rsDeleted;
    // A fresh number places the deletion at its own time in Changes(), not at that of an earlier
    // edit.
    deleted.info.changeSeq = nextChange_++;
    deleted.position = physical;
    deleted_.push_back(std::move(deleted));
  }
  pos_ = view_.empty() ? 0 : std::min(pos_, view_.size() - 1);
  SetState(DataSetState::dsBrowse);
  Notify(DataEventKind::deDataSetChange);
  RecordBecameCurrent();
  DoAfterDelete();
  DoAfterScroll();
}

// ---- what is pending ------------------------------------------------------------

namespace {
// Null entries are nested datasets not made yet. Holder() is asked because a bound dataset may
// have swapped the rows out of n.
bool NestedPending(const std::vector<std::shared_ptr<DataSet>>& nested) {
  return std::any_of(nested.begin(), nested.end(), [](const auto& n) { return n && n->Holder().ChangeCount() > 0; });
}
}  // namespace

// A modified row with two nested changes counts three. Nested datasets of deleted rows are not
// counted.
size_t DataSet::ChangeCount() const {
  size_t count = deleted_.size();
  for (const RowInfo& info : rows_) {
    if (info.state != RowState::rsUnchanged) ++count;
    for (const auto& n : info.nested)
      if (n) count += n->Holder().ChangeCount();
  }
  return count;
}

// A new row has no entry in rows_ until it is stored, so insert is tested first. An edit in
// progress reports the stored row's state.
RowState DataSet::UpdateStatus() const {
  if (state_ == DataSetState::dsInsert) return RowState::rsInserted;
  if (!Active() || view_.empty()) return RowState::rsUnchanged;
  return rows_[Physical()].state;
}

// Own changes come out in the order they were logged. Unchanged rows with pending nested changes
// follow in table order, their values given as both before and after. A deleted row has no after
// values.
std::vector<RowChange> DataSet::Changes() const {
  std::vector<std::pair<uint64_t, RowChange>> own;
  std::vector<RowChange> nestedOnly;
  for (size_t p = 0; p < rows_.size(); ++p) {
    const RowInfo& info = rows_[p];
    if (info.state == RowState::rsUnchanged) {
      if (NestedPending(info.nested)) nestedOnly.push_back({info.id, info.state, table_.Rows()[p], table_.Rows()[p]});
      continue;
    }
    own.push_back({info.changeSeq, {info.id, info.state, info.original, table_.Rows()[p]}});
  }
  for (const DeletedRow& d : deleted_)
    own.push_back({d.info.changeSeq, {d.info.id, RowState::rsDeleted, d.values, {}}});
  std::sort(own.begin(), own.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<RowChange> out;
  out.reserve(own.size() + nestedOnly.size());
  for (auto& [seq, change] : own) out.push_back(std::move(change));
  for (auto& change : nestedOnly) out.push_back(std::move(change));
  return out;
}

// ---- undoing and merging --------------------------------------------------------

void DataSet::RestoreDeleted(DeletedRow deleted) {
  // Rows may have gone since: position 5 in a table of three rows becomes 3. The view is not
  // updated here, so callers finish with AfterLogChange().
  const size_t at = std::min(deleted.position, table_.RowCount());
  table_.InsertRow(at, std::move(deleted.values));
  deleted.info.state = RowState::rsUnchanged;
  deleted.info.changeSeq = 0;
  for (auto& n : deleted.info.nested)
    if (n) n->Holder().CancelUpdates();
  rows_.insert(rows_.begin() + static_cast<std::ptrdiff_t>(at), std::move(deleted.info));
}

bool DataSet::RevertPhysical(size_t physical) {
  RowInfo& info = rows_[physical];
  // Read before CancelUpdates() clears the nested changes, as it decides the result for an
  // unchanged row.
  const bool nested = NestedPending(info.nested);
  for (auto& n : info.nested)
    if (n) n->Holder().CancelUpdates();
  if (info.state == RowState::rsInserted) {
    // Invalidates info, so nothing may use it afterwards.
    RemovePhysical(physical);
    return true;
  }
  if (info.state == RowState::rsModified) {
    for (size_t c = 0; c < info.original.size(); ++c) table_.Set(physical, c, std::move(info.original[c]));
    info.original.clear();
    info.state = RowState::rsUnchanged;
    info.changeSeq = 0;
    return true;
  }
  return nested;
}

void DataSet::AfterLogChange(RowId keep) {
  RebuildView(keep);
  Notify(DataEventKind::deDataSetChange);
  RecordBecameCurrent();
}

void DataSet::CancelUpdates() {
  if (!Active()) return;
  Cancel();
  // An id, not an index, because restoring and reverting shift the indices.
  const RowId keep = CurrentRow();
  // Undone in reverse, since each position was recorded after the earlier deletions: from A B C,
  // deleting A and then B records 0 twice, and restoring B, then A, gives A B C.
  while (!deleted_.empty()) {
    DeletedRow d = std::move(deleted_.back());
    deleted_.pop_back();
    RestoreDeleted(std::move(d));
  }
  // From the end, so that removing an inserted row does not shift rows still to be visited.
  for (size_t p = rows_.size(); p-- > 0;) RevertPhysical(p);
  AfterLogChange(keep);
}

void DataSet::RevertRecord() {
  CheckActive();
  Cancel();
  if (!view_.empty()) Revert(CurrentRow());
}

bool DataSet::Revert(RowId row) {
  CheckActive();
  Cancel();
  const RowId keep = CurrentRow();
  bool reverted = false;
  if (const auto physical = PhysicalOf(row)) {
    reverted = RevertPhysical(*physical);
  } else {
    const auto d =
        std::find_if(deleted_.begin(), deleted_.end(), [&](const DeletedRow& x) { return x.info.id == row; });
    if (d != deleted_.end()) {
      DeletedRow restored = std::move(*d);
      deleted_.erase(d);
      RestoreDeleted(std::move(restored));
      reverted = true;
    }
  }
  // The current row stays current unless reverting removed it or there was none.
  if (reverted) AfterLogChange(keep != 0 && PhysicalOf(keep) ? keep : row);
  return reverted;
}

namespace {
template <typename Info>
void MergeInfo(Info& info) {
  info.state = RowState::rsUnchanged;
  info.original.clear();
  info.changeSeq = 0;
  for (auto& n : info.nested)
    if (n) n->Holder().MergeChangeLog();
}
}  // namespace

// Makes the present values the new baseline; deleted rows can no longer be restored.
void DataSet::MergeChangeLog() {
  for (RowInfo& info : rows_) MergeInfo(info);
  deleted_.clear();
}

bool DataSet::MergeRecord(RowId row) {
  if (const auto physical = PhysicalOf(row)) {
    RowInfo& info = rows_[*physical];
    const bool had = info.state != RowState::rsUnchanged || NestedPending(info.nested);
    MergeInfo(info);
    return had;
  }
  const auto d = std::find_if(deleted_.begin(), deleted_.end(), [&](const DeletedRow& x) { return x.info.id == row; });
  if (d == deleted_.end()) return false;
  deleted_.erase(d);
  return true;
}

// Replaces a row's values and drops its pending change, so the given values become the baseline. A
// deleted row comes back with them. The width is checked before Cancel(), so a row of the wrong
// size discards no edit.
bool DataSet::RefreshRow(RowId row, MemTable::Row values) {
  CheckActive();
  if (values.size() != table_.ColumnCount())
    throw std::invalid_argument("row of " + std::to_string(values.size()) + " values for a dataset of " +
                                std::to_string(table_.ColumnCount()) + " columns");
  Cancel();
  const RowId keep = CurrentRow();
  if (const auto physical = PhysicalOf(row)) {
    for (size_t c = 0; c < values.size(); ++c) table_.Set(*physical, c, std::move(values[c]));
    MergeInfo(rows_[*physical]);
  } else {
    const auto d =
        std::find_if(deleted_.begin(), deleted_.end(), [&](const DeletedRow& x) { return x.info.id == row; });
    if (d == deleted_.end()) return false;
    DeletedRow restored = std::move(*d);
    deleted_.erase(d);
    restored.values = std::move(values);
    RestoreDeleted(std::move(restored));
    MergeInfo(rows_[*PhysicalOf(row)]);
  }
  AfterLogChange(keep != 0 ? keep : row);
  return true;
}

}  // namespace vyn
