// A dataset bound to a parent's nested rows: it holds the rows of the
// parent's current row (swapped in, not copied) and gives them back when the
// parent moves, so that the parent's change log still sees them.
#include <algorithm>
#include <utility>

#include "core/dataset/dataset.h"
#include "core/dataset/dataset_rows.h"

namespace vyn {

void DataSet::SwapRows(DataSet& other) {
  std::swap(table_, other.table_);
  std::swap(rows_, other.rows_);
  std::swap(deleted_, other.deleted_);
  std::swap(nextId_, other.nextId_);
  std::swap(nextChange_, other.nextChange_);
  for (DataSet* d : {this, &other}) {
    d->SyncFields();
    if (d->Active())
      d->RebuildView(0);
    else
      d->view_.clear();
  }
}

void DataSet::ReturnBorrowed() {
  if (!link_.borrowed) return;
  SwapRows(*link_.borrowed);
  link_.borrowed->lentTo_ = nullptr;
  link_.borrowed.reset();
}

void DataSet::FollowParent() {
  if (!link_.parent) return;
  auto next = link_.parent->CurrentNested(link_.field);
  if (next == link_.borrowed) return;
  if (state_ == DataSetState::dsEdit || state_ == DataSetState::dsInsert) Post();
  ReturnBorrowed();
  if (next) {
    SwapRows(*next);
    next->lentTo_ = this;
    link_.borrowed = std::move(next);
  }
  if (Active()) {
    Notify(DataEventKind::deDataSetChange);
    RecordBecameCurrent();
  }
}

void DataSet::BindNested(DataSet& parent, std::string_view field) {
  const Field& f = parent.FieldByName(field);
  if (f.Kind() != FieldKind::fkNested) throw DataSetError("Field '" + f.Name() + "' is not a dataset field");
  if (&parent == this) throw DataSetError("A dataset cannot show its own nested rows");
  UnbindNested();
  SetData(parent.nestedDefs_[f.column_]->structure);
  link_.parent = &parent;
  link_.field = f.column_;
  parent.nestedDetails_.push_back(this);
  FollowParent();
}

void DataSet::UnbindNested() {
  if (!link_.parent) return;
  if (state_ == DataSetState::dsEdit || state_ == DataSetState::dsInsert) Cancel();
  ReturnBorrowed();
  auto& details = link_.parent->nestedDetails_;
  details.erase(std::remove(details.begin(), details.end(), this), details.end());
  link_.parent = nullptr;
  if (Active()) Notify(DataEventKind::deDataSetChange);
}

DataSet::~DataSet() {
  // Nothing but the going itself is told: the derived parts are gone.
  const auto observers = std::move(observers_);
  observers_.clear();
  for (DataSetObserver* o : observers) o->DataSetGone(*this);
  UnbindNested();
  for (DataSet* d : std::vector<DataSet*>(nestedDetails_)) d->UnbindNested();
}

}  // namespace vyn
