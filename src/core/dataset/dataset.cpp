// The dataset's states, fields, navigation, editing steps and notices; the
// change log, indexes, keys, filter, aggregates and nested rows are in
// dataset_log.cpp and dataset_keys.cpp.
#include "core/dataset/dataset.h"

#include <algorithm>
#include <exception>
#include <utility>

#include "core/dataset/dataset_rows.h"
#include "core/regional.h"

namespace vyn {
namespace {

// The accessors that return a const reference need an object that outlives the call when there is
// no value to show; this one lives as long as the program.
const Value& NullValue() {
  static const Value null;
  return null;
}

}  // namespace

// ---- Field --------------------------------------------------------------------

Field::Field(DataSet& owner, FieldKind kind, std::string name, size_t column)
    : owner_(owner), kind_(kind), name_(std::move(name)), column_(column) {}

FieldType Field::DataType() const {
  return kind_ == FieldKind::fkData ? owner_.table_.Columns()[column_].type : FieldType::dtUnknown;
}

int32_t Field::Size() const { return kind_ == FieldKind::fkData ? owner_.table_.Columns()[column_].size : 0; }

const std::string& Field::Label() const {
  return kind_ == FieldKind::fkData ? owner_.table_.Columns()[column_].label : label_;
}

void Field::SetLabel(std::string label) {
  if (kind_ == FieldKind::fkData)
    owner_.table_.SetColumnLabel(column_, std::move(label));
  else
    label_ = std::move(label);
}

std::string Field::DisplayLabel() const { return Label().empty() ? name_ : Label(); }

const Value& Field::AsValue() const { return owner_.FieldValue(*this); }

Value Field::OldValue() const { return owner_.OldFieldValue(*this); }

// Compares the current value with OldValue, so a field set from 5 to 7 and back to 5 gives
// nullopt. A change to null gives a null Value, which is not the same as nullopt.
std::optional<Value> Field::NewValue() const {
  if (kind_ != FieldKind::fkData) return std::nullopt;
  const Value& now = AsValue();
  if (now == OldValue()) return std::nullopt;
  return now;
}

void Field::SetValue(Value value) { owner_.SetFieldValue(*this, std::move(value)); }

// ---- construction and data ---------------------------------------------------

DataSet::DataSet() = default;

DataSet::DataSet(MemTable table) { SetData(std::move(table)); }

void DataSet::SetData(MemTable table) {
  const bool wasEditing = state_ == DataSetState::dsEdit || state_ == DataSetState::dsInsert;
  // Assigned without SetState: observers must not be called while table, rows and view disagree.
  // When an edit was cut short, the state notice follows below, once the view is rebuilt.
  if (wasEditing || state_ == DataSetState::dsSetKey) state_ = DataSetState::dsBrowse;
  buffer_.clear();
  insertInfo_.reset();
  const std::string name = table_.Name();
  table_ = std::move(table);
  if (table_.Name().empty()) table_.SetName(name);
  rows_.clear();
  deleted_.clear();
  rows_.resize(table_.RowCount());
  // The counter is not restarted, so the new rows get other ids than the ones they replace.
  for (RowInfo& info : rows_) info.id = nextId_++;
  SyncFields();
  std::exception_ptr misfit;
  try {
    RecompileOrder();
  } catch (const std::invalid_argument&) {
    // An index or filter that does not match the new columns must not leave the dataset half
    // loaded. Order and filter are dropped, the view is built and the notices go out, and only
    // then is the error rethrown; a caller that catches it has the new rows, unordered and
    // unfiltered. The definitions in indexDefs_ stay.
    misfit = std::current_exception();  // shown without them, then reported
    key_ = IndexKey();
    indexName_.clear();
    fieldNamesIndex_ = IndexDef{};
    filter_.reset();
    filterText_.clear();
  }
  if (Active()) {
    RebuildView(0);
    Notify(DataEventKind::deDataSetChange);
    if (wasEditing) Notify(DataEventKind::deUpdateState);
    RecordBecameCurrent();
  }
  if (misfit) std::rethrow_exception(misfit);
}

void DataSet::RecompileOrder() {
  filter_.reset();
  if (!indexName_.empty() || !fieldNamesIndex_.fields.empty()) {
    const auto def = std::find_if(indexDefs_.begin(), indexDefs_.end(),
                                  [&](const IndexDef& d) { return SameText(d.name, indexName_); });
    // A name that matches no definition falls back to fieldNamesIndex_, as does an empty name.
    SetCurrentIndex(def != indexDefs_.end() && !indexName_.empty() ? &*def : &fieldNamesIndex_);
  }
  // Without columns there is nothing to compile against. The text is kept, and the next SetData or
  // Open tries again.
  if (!filterText_.empty() && table_.ColumnCount() > 0) filter_.emplace(filterText_, table_, filterCaseInsensitive_);
}

// Moves the table out and puts an empty one with the same name and columns in its place. Going
// through SetData drops a pending edit and rebuilds the view, while the Field objects survive
// because their column names are found again.
MemTable DataSet::TakeData() {
  MemTable rows = std::move(table_);
  MemTable columns(rows.Name());
  for (const Column& c : rows.Columns()) columns.AddColumn(c);
  SetData(std::move(columns));
  return rows;
}

// Matches fields to columns by name, so a Field keeps its address, handlers and flags when the
// table is replaced. With columns A, B replaced by B, C, the object of B stays and moves to column
// 0, C gets a new one, and A's is destroyed at the end; pointers to A are then invalid.
void DataSet::SyncFields() {
  std::vector<std::unique_ptr<Field>> kept;
  for (size_t c = 0; c < table_.ColumnCount(); ++c) {
    const std::string& name = table_.Columns()[c].name;
    // Fields already moved to `kept` leave null pointers behind, hence the test of f before it is
    // used.
    auto old = std::find_if(fields_.begin(), fields_.end(), [&](const std::unique_ptr<Field>& f) {
      return f && f->kind_ == FieldKind::fkData && SameText(f->name_, name);
    });
    if (old != fields_.end()) {
      (*old)->column_ = c;
      (*old)->name_ = name;
      kept.push_back(std::move(*old));
    } else {
      kept.push_back(std::make_unique<Field>(*this, FieldKind::fkData, name, c));
    }
  }
  for (auto& f : fields_)
    if (f && f->kind_ != FieldKind::fkData) kept.push_back(std::move(f));
  fields_ = std::move(kept);
}

// ---- open and close ----------------------------------------------------------

void DataSet::Open() {
  if (Active()) return;
  // The dataset is still inactive here, so a handler may call SetData: that only stores rows and
  // fields, and the view is built further down.
  DoBeforeOpen();
  FollowParent();    // a bound dataset takes its parent row's nested rows
  RecompileOrder();  // index and filter set before there were columns
  // Set directly, because a notice through SetState would reach observers before the view exists.
  state_ = DataSetState::dsBrowse;
  RebuildView(0);
  Notify(DataEventKind::deUpdateState);
  RecordBecameCurrent();
  DoAfterOpen();
  if (!IsEmpty()) DoAfterScroll();
}

void DataSet::Close() {
  if (!Active()) return;
  DoBeforeClose();
  // A pending edit or insert is discarded, not posted; a caller that wants it kept must call Post
  // first.
  buffer_.clear();
  insertInfo_.reset();
  ReturnBorrowed();  // a parent's nested rows stay with the parent
  table_.EmptyRows();
  rows_.clear();
  deleted_.clear();
  view_.clear();
  pos_ = 0;
  SetState(DataSetState::dsInactive);
  DoAfterClose();
}

void DataSet::CheckActive() const {
  if (!Active()) throw DataSetError("Cannot perform this operation on a closed dataset");
}

void DataSet::SetState(DataSetState state) {
  if (state_ == state) return;
  state_ = state;
  Notify(DataEventKind::deUpdateState);
}

// Called before the cursor moves or an insert starts, so pending changes are stored first. If Post
// throws, for example over a required field, the exception ends the caller too and the cursor
// stays where it was.
void DataSet::CheckBrowseMode() {
  CheckActive();
  if (state_ == DataSetState::dsEdit || state_ == DataSetState::dsInsert || state_ == DataSetState::dsSetKey) Post();
}

// ---- fields -------------------------------------------------------------------

Field* DataSet::FindField(std::string_view name) const {
  for (const auto& f : fields_)
    if (SameText(f->Name(), name)) return f.get();
  return nullptr;
}

Field& DataSet::FieldByName(std::string_view name) const {
  if (Field* f = FindField(name)) return *f;
  throw DataSetError("Field '" + std::string(name) + "' not found");
}

// The state decides where a value is read: the edit buffer, the key buffer, or the table row under
// the cursor. The result refers into that storage, so copy it before posting, scrolling or
// replacing data.
const Value& DataSet::FieldValue(const Field& field) const {
  if (field.kind_ == FieldKind::fkAggregate) return AggregateValue(field);
  if (field.kind_ != FieldKind::fkData) return NullValue();
  switch (state_) {
    case DataSetState::dsEdit:
    case DataSetState::dsInsert:
      return buffer_[field.column_];
    case DataSetState::dsSetKey:
      return keyBuffer_[field.column_];
    case DataSetState::dsInactive:
      return NullValue();
    default:
      return view_.empty() ? NullValue() : table_.Rows()[Physical()][field.column_];
  }
}

const Value& DataSet::RecordValue(size_t recNo, const Field& field) const {
  if (&field.owner_ != this || field.kind_ != FieldKind::fkData || !Active() || recNo >= view_.size())
    return NullValue();
  // The row being edited shows its unposted values. During an insert no row is replaced, since the
  // new one lives only in buffer_ and the row at pos_ is still a stored one.
  if (recNo == pos_ && state_ == DataSetState::dsEdit) return buffer_[field.column_];
  return table_.Rows()[view_[recNo]][field.column_];
}

// Edits stay in buffer_ until Post, so for a row not yet modified the table itself still holds the
// old value. A modified row answers from its saved original, and an inserted row has no old value
// even after it was posted.
Value DataSet::OldFieldValue(const Field& field) const {
  if (field.kind_ != FieldKind::fkData || !Active()) return Value();
  if (state_ == DataSetState::dsInsert || view_.empty()) return Value();
  const RowInfo& info = rows_[Physical()];
  if (info.state == RowState::rsInserted) return Value();
  if (info.state == RowState::rsModified) return info.original[field.column_];
  return table_.Rows()[Physical()][field.column_];
}

void DataSet::SetFieldValue(Field& field, Value value) {
  if (field.kind_ != FieldKind::fkData) throw DataSetError("Field '" + field.Name() + "' cannot be modified");
  const bool editing = state_ == DataSetState::dsEdit || state_ == DataSetState::dsInsert;
  // While calculated values are filled in, writes go straight to the table row, with no change
  // notice and no onChange. Read-only fields accept them, as they accept search keys.
  const bool calc = state_ == DataSetState::dsCalcFields;
  if (!editing && !calc && state_ != DataSetState::dsSetKey) throw DataSetError("Dataset not in edit or insert mode");
  if (field.readOnly && editing) throw DataSetError("Field '" + field.Name() + "' cannot be modified");
  const Column& column = table_.Columns()[field.column_];
  auto converted = ValueForColumn(column, value);
  if (!converted)
    throw DataSetError("'" + value.AsString() + "' is not a valid value for field '" + field.Name() + "'");
  // Runs after the conversion, so the handler sees the value as it would be stored, and before the
  // store, so an exception leaves the old value in place.
  if (field.onValidate && state_ != DataSetState::dsSetKey) field.onValidate(field, *converted);
  if (state_ == DataSetState::dsSetKey) {
    keyBuffer_[field.column_] = std::move(*converted);
  } else if (calc) {
    if (view_.empty()) return;
    table_.Set(Physical(), field.column_, std::move(*converted));
    // This write bypasses Post, so totals computed from the row have to be marked here.
    MarkAggregatesStale();
    return;
  } else {
    buffer_[field.column_] = std::move(*converted);
  }
  DataEvent(DataEventKind::deFieldChange, &field);
  if (field.onChange) field.onChange(field);
}

// Reads buffer_ and so is meant for edit and insert only. It stops at the first required field
// that is null.
void DataSet::CheckRequired() const {
  for (const auto& f : fields_)
    if (f->kind_ == FieldKind::fkData && f->required && buffer_[f->column_].IsNull())
      throw DataSetError("Field '" + f->DisplayLabel() + "' must have a value");
}

// ---- navigation -----------------------------------------------------------------

RowId DataSet::CurrentRow() const {
  if (!Active() || view_.empty()) return 0;
  return rows_[Physical()].id;
}

void DataSet::Scroll(size_t recNo) {
  DoBeforeScroll();
  // A record number past the end lands on the last row: 10 in a view of 4 rows gives 3.
  pos_ = view_.empty() ? 0 : std::min(recNo, view_.size() - 1);
  Notify(DataEventKind::deDataSetScroll);
  RecordBecameCurrent();
  DoAfterScroll();
}

// The flags are set before the scroll, so that the after-scroll step sees them.
void DataSet::First() {
  CheckBrowseMode();
  bof_ = true;
  eof_ = false;
  Scroll(0);
}

void DataSet::Last() {
  CheckBrowseMode();
  bof_ = false;
  eof_ = true;
  Scroll(view_.empty() ? 0 : view_.size() - 1);
}

void DataSet::Next() {
  CheckBrowseMode();
  // Written as a sum because size() - 1 would wrap on an empty view. On the last row only eof_ is
  // set, without scroll steps, so a loop that runs until eof_ handles that row once.
  if (pos_ + 1 >= view_.size()) {
    eof_ = true;
    return;
  }
  bof_ = eof_ = false;
  Scroll(pos_ + 1);
}

void DataSet::Prior() {
  CheckBrowseMode();
  if (pos_ == 0) {
    bof_ = true;
    return;
  }
  bof_ = eof_ = false;
  Scroll(pos_ - 1);
}

void DataSet::MoveTo(size_t recNo) {
  CheckBrowseMode();
  bof_ = eof_ = false;
  Scroll(recNo);
}

// Lets onCalcFields write to the current row by switching to dsCalcFields for the length of the
// call. A scroll made inside the handler does not calculate again, because the state is then not
// dsBrowse. The state is restored even when the handler throws.
void DataSet::RecordBecameCurrent() {
  if (view_.empty() || state_ != DataSetState::dsBrowse) return;
  state_ = DataSetState::dsCalcFields;
  try {
    DoOnCalcFields();
  } catch (...) {
    state_ = DataSetState::dsBrowse;
    throw;
  }
  state_ = DataSetState::dsBrowse;
}

// ---- editing ------------------------------------------------------------------------

void DataSet::Edit() {
  CheckActive();
  // A second Edit must not copy the row again, or the values typed so far would be lost.
  if (state_ == DataSetState::dsEdit || state_ == DataSetState::dsInsert) return;
  if (state_ == DataSetState::dsSetKey) Post();
  if (view_.empty()) throw DataSetError("Cannot perform this operation on an empty dataset");
  DoBeforeEdit();
  // Filled before the state changes, since FieldValue reads buffer_ from the moment the state is
  // dsEdit.
  buffer_ = table_.Rows()[Physical()];
  SetState(DataSetState::dsEdit);
  Notify(DataEventKind::deRecordChange);
  DoAfterEdit();
}

void DataSet::Insert() {
  CheckBrowseMode();
  DoBeforeInsert();
  DoBeforeScroll();
  buffer_.assign(table_.ColumnCount(), Value());
  insertInfo_ = std::make_unique<RowInfo>();
  SetState(DataSetState::dsInsert);
  try {
    // Runs in dsInsert so that the handler can set default values through the fields. If it
    // throws, the insert is called off and the dataset is back in dsBrowse.
    DoOnNewRecord();
  } catch (...) {
    buffer_.clear();
    SetState(DataSetState::dsBrowse);
    throw;
  }
  Notify(DataEventKind::deDataSetChange);
  DoAfterInsert();
  DoAfterScroll();
}

void DataSet::Post() {
  CheckActive();
  if (state_ == DataSetState::dsSetKey) {
    SetState(DataSetState::dsBrowse);
    return;
  }
  if (state_ != DataSetState::dsEdit && state_ != DataSetState::dsInsert) return;
  // Also while controls are disabled: what a control holds is the user's.
  for (DataSetObserver* o : std::vector<DataSetObserver*>(observers_)) o->UpdateRecord(*this);
  // Tested again because an observer may have posted or cancelled the record itself in
  // UpdateRecord.
  if (state_ != DataSetState::dsEdit && state_ != DataSetState::dsInsert) return;
  // Comes before CheckRequired so that the handler can still fill required fields. An exception
  // from either leaves the edit open with its buffer intact, so the values can be corrected and
  // posted again.
  DoBeforePost();
  CheckRequired();
  StoreBuffer();
  SetState(DataSetState::dsBrowse);
  Notify(DataEventKind::deDataSetChange);
  RecordBecameCurrent();
  DoAfterPost();
}

void DataSet::Cancel() {
  CheckActive();
  if (state_ == DataSetState::dsSetKey) {
    SetState(DataSetState::dsBrowse);
    return;
  }
  if (state_ != DataSetState::dsEdit && state_ != DataSetState::dsInsert) return;
  DoBeforeCancel();
  // Field writes went to the buffer and not to the table, so dropping it is enough to restore the
  // old values.
  buffer_.clear();
  insertInfo_.reset();
  SetState(DataSetState::dsBrowse);
  Notify(DataEventKind::deDataSetChange);
  RecordBecameCurrent();
  DoAfterCancel();
}

// ---- notices ------------------------------------------------------------------------

void DataSet::AddObserver(DataSetObserver* observer) {
  if (observer && std::find(observers_.begin(), observers_.end(), observer) == observers_.end())
    observers_.push_back(observer);
}

void DataSet::RemoveObserver(DataSetObserver* observer) {
  observers_.erase(std::remove(observers_.begin(), observers_.end(), observer), observers_.end());
}

void DataSet::DisableControls() { ++disableCount_; }

// Calls nest: after two DisableControls the first EnableControls only counts down. The last one
// replaces all data notices held back by a single DataChanged without a field, preceded by
// StateChanged if the state was notified meanwhile. A surplus call does nothing.
void DataSet::EnableControls() {
  if (disableCount_ == 0) return;
  if (--disableCount_ > 0) return;
  const auto observers = observers_;
  if (stateChangedWhileDisabled_)
    for (DataSetObserver* o : observers) o->StateChanged(*this);
  stateChangedWhileDisabled_ = false;
  for (DataSetObserver* o : observers) o->DataChanged(*this, nullptr);
}

void DataSet::Notify(DataEventKind kind, Field* field) { DataEvent(kind, field); }

void DataSet::DataEvent(DataEventKind kind, Field* field) {
  // Nested datasets follow the parent's row even while controls are disabled, so this comes before
  // that test. A field change does not move the row and is left out.
  if (kind != DataEventKind::deFieldChange)
    for (DataSet* d : std::vector<DataSet*>(nestedDetails_)) d->FollowParent();
  if (ControlsDisabled()) {
    // Only state notices need remembering, as EnableControls sends DataChanged in any case.
    if (kind == DataEventKind::deUpdateState) stateChangedWhileDisabled_ = true;
    return;
  }
  const auto observers = observers_;  // an observer may remove itself
  for (DataSetObserver* o : observers) {
    if (kind == DataEventKind::deUpdateState)
      o->StateChanged(*this);
    else
      o->DataChanged(*this, kind == DataEventKind::deFieldChange ? field : nullptr);
  }
}

// ---- steps ----------------------------------------------------------------------------

namespace {
void Call(const DataSetEvents::Handler& handler, DataSet& dataSet) {
  if (handler) handler(dataSet);
}
}  // namespace

// The steps only forward to the handlers. An exception from a handler passes through to the
// operation, so a before step can stop it: one thrown in beforeEdit leaves the dataset browsing.
void DataSet::DoBeforeOpen() { Call(events.beforeOpen, *this); }
void DataSet::DoAfterOpen() { Call(events.afterOpen, *this); }
void DataSet::DoBeforeClose() { Call(events.beforeClose, *this); }
void DataSet::DoAfterClose() { Call(events.afterClose, *this); }
void DataSet::DoBeforeInsert() { Call(events.beforeInsert, *this); }
void DataSet::DoAfterInsert() { Call(events.afterInsert, *this); }
void DataSet::DoBeforeEdit() { Call(events.beforeEdit, *this); }
void DataSet::DoAfterEdit() { Call(events.afterEdit, *this); }
void DataSet::DoBeforePost() { Call(events.beforePost, *this); }
void DataSet::DoAfterPost() { Call(events.afterPost, *this); }
void DataSet::DoBeforeCancel() { Call(events.beforeCancel, *this); }
void DataSet::DoAfterCancel() { Call(events.afterCancel, *this); }
void DataSet::DoBeforeDelete() { Call(events.beforeDelete, *this); }
void DataSet::DoAfterDelete() { Call(events.afterDelete, *this); }
void DataSet::DoBeforeScroll() { Call(events.beforeScroll, *this); }
void DataSet::DoAfterScroll() { Call(events.afterScroll, *this); }
void DataSet::DoOnNewRecord() { Call(events.onNewRecord, *this); }
void DataSet::DoOnCalcFields() { Call(events.onCalcFields, *this); }

}  // namespace vyn
