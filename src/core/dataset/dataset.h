#pragma once
// The in-memory dataset: a MemTable seen through field objects, a current
// record and the dataset states, with a change log, client indexes, a client
// filter, aggregates, nested datasets and observers.
//
// The table holds the current rows: posted edits are in it, deleted rows are
// not (the change log keeps their original values), so the table alone is
// what a dataset text carries and a query result becomes a dataset by being
// moved in. Positions (RecNo) count the rows the dataset shows, in the order
// of the current index, after the filter; 0-based as on MemTableCursor.
//
// Every operation runs its steps in the order of a client dataset: the
// before-step (an overridable Do... member that calls the matching event),
// the work, the notices to observers, the after-step. A before-step that
// throws stops the operation with nothing changed; DataSetAbort is the
// silent way to do so, and reaches the caller like any exception.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "core/dataset/dataset_filter.h"
#include "core/dataset/dataset_index.h"
#include "core/dataset/mem_table.h"
#include "core/dataset/mem_table_cursor.h"

namespace vyn {

class DataSet;

// A dataset failure: an operation not possible in the state, a missing
// required value, a read-only field, a record not found.
class DataSetError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Thrown by a before-step to stop an operation without a message.
class DataSetAbort : public std::exception {
 public:
  const char* what() const noexcept override { return "Operation aborted"; }
};

enum class FieldKind { fkData, fkAggregate, fkNested };

// A row's place in the change log.
enum class RowState { rsUnchanged, rsInserted, rsModified, rsDeleted };

enum class DataEventKind { deFieldChange, deRecordChange, deDataSetChange, deDataSetScroll, deUpdateState };

// Identifies a row for as long as the dataset holds it (also while it is
// deleted and pending); 0 is no row. Bookmarks are row ids.
using RowId = uint64_t;

class Field {
 public:
  using ChangeHandler = std::function<void(Field&)>;
  // Runs before a value is stored, with the value; throwing refuses it.
  using ValidateHandler = std::function<void(Field&, const Value&)>;

  // Attributes. Label and size of a data field are its column's.
  std::string displayFormat;
  bool required = false;  // Post refuses the record while the value is NULL
  bool readOnly = false;  // writes refused outside set-key state
  bool visible = true;
  int tag = 0;
  bool inKey = false;    // locates the row when its changes are sent
  bool inUpdate = true;  // its changes are sent
  ChangeHandler onChange;
  ValidateHandler onValidate;

  Field(DataSet& owner, FieldKind kind, std::string name, size_t column);
  Field(const Field&) = delete;
  Field& operator=(const Field&) = delete;

  const std::string& Name() const { return name_; }
  FieldKind Kind() const { return kind_; }
  DataSet& Owner() const { return owner_; }
  // The column of a data field in the dataset's table.
  size_t ColumnIndex() const { return column_; }
  FieldType DataType() const;
  int32_t Size() const;
  const std::string& Label() const;
  void SetLabel(std::string label);
  // The label, or the name when the label is blank.
  std::string DisplayLabel() const;

  // The value the field shows now: the edit buffer's while editing or
  // inserting, the key buffer's in set-key state, the current row's
  // otherwise (NULL without one); an aggregate's result; NULL for a nested
  // field.
  const Value& AsValue() const;
  bool IsNull() const { return AsValue().IsNull(); }
  std::string AsString() const { return AsValue().AsString(); }
  int64_t AsInteger() const { return AsValue().AsInteger(); }
  double AsFloat() const { return AsValue().AsFloat(); }
  bool AsBoolean() const { return AsValue().AsBoolean(); }
  TDateTime AsDateTime() const { return AsValue().AsDateTime(); }
  // The value the row had when read (or last merged): NULL for a row
  // inserted since; the stored value of an unchanged row.
  Value OldValue() const;
  // The value to be sent: the current value when it differs from OldValue,
  // nullopt when the field is unchanged.
  std::optional<Value> NewValue() const;

  // Writes a data field in edit, insert, set-key or calculate state. Text
  // given to a number, date or boolean field is read as that kind.
  void SetValue(Value value);
  void Clear() { SetValue(Value()); }

 private:
  friend class DataSet;
  DataSet& owner_;
  FieldKind kind_;
  std::string name_;
  size_t column_;
  std::string label_;  // of aggregate and nested fields
};

// A control or detail bound to a dataset (a data source). The dataset does
// not own its observers; remove one before it goes.
class DataSetObserver {
 public:
  virtual ~DataSetObserver() = default;
  // The current record changed (scroll, post, cancel, new data): field is
  // nullptr; or one field of it changed.
  virtual void DataChanged(DataSet& dataSet, Field* field) = 0;
  virtual void StateChanged(DataSet& dataSet) {}
  // A record of edit or insert state is about to be posted: an observer
  // that holds a change not written yet (a control) writes it now.
  virtual void UpdateRecord(DataSet& dataSet) {}
  // The dataset is being destroyed (its derived parts already are): the
  // observer forgets it and touches nothing of it. It is removed already.
  virtual void DataSetGone(DataSet& dataSet) {}
};

// The events, each called by the Do... step of the same name.
struct DataSetEvents {
  using Handler = std::function<void(DataSet&)>;
  Handler beforeOpen, afterOpen, beforeClose, afterClose;
  Handler beforeInsert, afterInsert, beforeEdit, afterEdit;
  Handler beforePost, afterPost, beforeCancel, afterCancel;
  Handler beforeDelete, afterDelete, beforeScroll, afterScroll;
  Handler onNewRecord, onCalcFields;
};

struct LocateOptions {
  bool caseInsensitive = false;
  bool partialKey = false;  // a text value matches the start of the field
};

// One entry of the change log, as the sending needs it.
struct RowChange {
  RowId id = 0;
  RowState state = RowState::rsUnchanged;  // unchanged: only nested rows changed
  MemTable::Row original;                  // values as read; empty for an inserted row
  MemTable::Row current;                   // values now; empty for a deleted row
};

class DataSet {
 public:
  DataSet();
  // Takes the table's columns and rows (moved, not copied) as read: nothing
  // pending. The dataset is closed until Open.
  explicit DataSet(MemTable table);
  virtual ~DataSet();
  DataSet(const DataSet&) = delete;
  DataSet& operator=(const DataSet&) = delete;

  DataSetEvents events;

  // ---- data ------------------------------------------------------------------
  // The current rows in the order they were read or appended.
  const MemTable& Table() const { return table_; }
  const std::string& Name() const { return table_.Name(); }
  void SetName(std::string name) { table_.SetName(std::move(name)); }
  // Replaces columns and rows (moved in) as read: the change log is emptied.
  // Data fields follow the columns by name: a field whose name stays keeps
  // its attributes and events, others are made or dropped. An open dataset
  // goes to its first row. The current index and the filter are compiled
  // against the new columns; when they no longer fit, both are dropped, the
  // rows shown in table order, and std::invalid_argument thrown.
  void SetData(MemTable table);
  // Moves the rows out (the dataset keeps its columns, empty).
  MemTable TakeData();

  // ---- open and close -------------------------------------------------------
  // Open: DoBeforeOpen (which may fill the table through SetData), the
  // first row current, DoAfterOpen, DoAfterScroll when there are rows.
  void Open();
  // Close: DoBeforeClose, rows and change log dropped (columns and fields
  // stay), DoAfterClose. A pending edit is cancelled.
  void Close();
  bool Active() const { return state_ != DataSetState::dsInactive; }
  DataSetState State() const { return state_; }

  // ---- fields ---------------------------------------------------------------
  size_t FieldCount() const { return fields_.size(); }
  Field& FieldAt(size_t i) const { return *fields_.at(i); }
  Field* FindField(std::string_view name) const;
  // DataSetError "Field 'X' not found".
  Field& FieldByName(std::string_view name) const;
  // "sum(F)", "min(F)", "max(F)", "count(F)", "count(*)", "avg(F)": kept
  // current over the rows shown. Any other expression, or an unknown field:
  // std::invalid_argument. Sum and avg of an empty set are NULL, count 0.
  Field& AddAggregate(std::string name, std::string_view expression);
  // A field whose value is, per row, a dataset of `structure`'s columns.
  Field& AddNestedField(std::string name, const MemTable& structure);
  // The current row's dataset of a nested field (also while inserting),
  // open; made empty on first use. DataSetError without a current row.
  DataSet& Nested(std::string_view field);
  // A row's nested dataset, or nullptr when none was made.
  DataSet* NestedOf(RowId row, std::string_view field) const;
  // Shows the nested rows of the parent's current row for `field` and
  // follows the parent as it moves (a pending edit here is posted first):
  // rows read and changed here are that row's nested rows, counted, undone
  // and merged with the parent's (SetData here fills them, as a provider
  // delivering them would). This dataset's fields, index, filter and
  // events stay its own; its columns become the field's. UnbindNested (also
  // run when either dataset goes) gives the rows back. DataSetError for a
  // field that is not a nested one.
  void BindNested(DataSet& parent, std::string_view field);
  void UnbindNested();
  DataSet* NestedParent() const { return link_.parent; }
  // The dataset that holds this one's rows now: itself, or the dataset
  // bound to them. Nested and NestedOf give the holder.
  DataSet& Holder() { return lentTo_ ? *lentTo_ : *this; }
  const DataSet& Holder() const { return lentTo_ ? *lentTo_ : *this; }

  // ---- navigation -----------------------------------------------------------
  size_t RecordCount() const { return view_.size(); }
  bool IsEmpty() const { return view_.empty(); }
  size_t RecNo() const { return pos_; }
  bool Bof() const { return bof_ || view_.empty(); }
  bool Eof() const { return eof_ || view_.empty(); }
  // Each posts a pending edit first, then runs DoBeforeScroll, moves and
  // runs DoAfterScroll. Next on the last row sets Eof and stays there.
  void First();
  void Last();
  void Next();
  void Prior();
  void MoveTo(size_t recNo);
  // A data field's value in the record shown at `recNo` (0-based), the
  // cursor left where it is: the edit buffer for the record being edited,
  // NULL past the end, for a closed dataset or a field that is no data field.
  // Grids read every visible cell this way.
  const Value& RecordValue(size_t recNo, const Field& field) const;
  // The current row's id (0 without one).
  RowId CurrentRow() const;
  // The row shown at a position, as stored (a pending edit is in the
  // fields, not here); std::out_of_range past the end. Reads without moving
  // the cursor, for views that show many rows.
  const MemTable::Row& RowAt(size_t recNo) const { return table_.Rows().at(view_.at(recNo)); }

  // ---- editing --------------------------------------------------------------
  // DataSetError "Cannot perform this operation on an empty dataset"
  // without a row; in edit or insert state nothing happens.
  void Edit();
  // A new record buffer (DoOnNewRecord fills defaults); on Post the row is
  // placed at the end of the table and shown where the index puts it.
  void Insert();
  void Append() { Insert(); }
  // Observers' UpdateRecord, DoBeforePost, required fields checked ("Field
  // 'X' must have a value"), stored and logged, DoAfterPost. In browse
  // state nothing happens; in set-key state the key is kept and the state
  // returns to browse.
  void Post();
  void Cancel();
  // Deletes the current row (cancels an insert); its original values stay
  // in the change log unless it was inserted since the last merge.
  void Delete();

  // ---- change log -----------------------------------------------------------
  // Rows inserted, modified or deleted, here and in nested datasets.
  size_t ChangeCount() const;
  RowState UpdateStatus() const;  // of the current row
  // Own changes in the order they were first made; then the rows whose
  // only changes are in their nested datasets (state rsUnchanged).
  std::vector<RowChange> Changes() const;
  // Undoes every pending change (nested ones too).
  void CancelUpdates();
  // Undoes the current row's changes.
  void RevertRecord();
  // Undoes one row's changes (also a deleted row's: it comes back); false
  // when the row has none.
  bool Revert(RowId row);
  // After a send: the current rows become the rows as read, deletions are
  // forgotten (nested datasets too).
  void MergeChangeLog();
  // The same for one row (and its nested rows); false when it has no entry.
  bool MergeRecord(RowId row);
  // A row takes the values read again from the database (as many as
  // columns) and loses its entry; a deleted row comes back with them. False
  // for an unknown row.
  bool RefreshRow(RowId row, MemTable::Row values);

  // ---- indexes and keys -----------------------------------------------------
  // DataSetError for a name already used; std::invalid_argument for an
  // unknown field.
  void AddIndex(IndexDef index);
  void DeleteIndex(std::string_view name);
  const std::vector<IndexDef>& IndexDefs() const { return indexDefs_; }
  // Makes a defined index current ("" = the order of the table).
  void SetIndexName(std::string_view name);
  const std::string& IndexName() const { return indexName_; }
  // Orders by ";"-listed fields, ascending, through an unnamed index.
  void SetIndexFieldNames(std::string_view fieldNames);
  // The current index's fields (";"-joined).
  std::string IndexFieldNames() const;

  // Set-key state: Field::SetValue writes the key buffer (emptied by SetKey,
  // kept by EditKey).
  void SetKey();
  void EditKey();
  // The row whose current-index fields equal the key buffer's values (as
  // many leading fields as were given); true when found and made current.
  // DataSetError without a current index.
  bool GotoKey();
  // The first row at or after the key.
  void GotoNearest();
  bool FindKey(const std::vector<Value>& key);
  // The first row, from the top in the current order, whose ";"-listed
  // fields equal the values; made current when found.
  bool Locate(std::string_view fieldNames, const std::vector<Value>& values, LocateOptions options = {});

  RowId GetBookmark() const { return CurrentRow(); }
  bool BookmarkValid(RowId bookmark) const;
  // DataSetError "Record not found" when the row is not shown.
  void GotoBookmark(RowId bookmark);

  // ---- client filter --------------------------------------------------------
  // An unreadable text is refused (std::invalid_argument) and the filter in
  // force stays.
  void SetFilter(std::string_view text);
  const std::string& Filter() const { return filterText_; }
  void SetFiltered(bool on);
  bool Filtered() const { return filtered_; }
  void SetFilterCaseInsensitive(bool on);

  // ---- observers --------------------------------------------------------------
  void AddObserver(DataSetObserver* observer);
  void RemoveObserver(DataSetObserver* observer);
  // Counted: notices stop until as many EnableControls; the last one sends
  // one whole-record notice (and a state notice when the state changed).
  void DisableControls();
  void EnableControls();
  bool ControlsDisabled() const { return disableCount_ > 0; }
  int DisableCount() const { return disableCount_; }

 protected:
  // The steps; each base version calls its event when set.
  virtual void DoBeforeOpen();
  virtual void DoAfterOpen();
  virtual void DoBeforeClose();
  virtual void DoAfterClose();
  virtual void DoBeforeInsert();
  virtual void DoAfterInsert();
  virtual void DoBeforeEdit();
  virtual void DoAfterEdit();
  virtual void DoBeforePost();
  virtual void DoAfterPost();
  virtual void DoBeforeCancel();
  virtual void DoAfterCancel();
  virtual void DoBeforeDelete();
  virtual void DoAfterDelete();
  virtual void DoBeforeScroll();
  virtual void DoAfterScroll();
  virtual void DoOnNewRecord();
  // Runs in calculate state each time a row becomes current; writes then go
  // to the row itself and are not logged.
  virtual void DoOnCalcFields();
  // Every notice passes here, also while controls are disabled (field
  // notices come from edit, insert and set-key state); the base
  // version forwards to observers unless controls are disabled.
  virtual void DataEvent(DataEventKind kind, Field* field);

 private:
  friend class Field;
  struct RowInfo;
  struct DeletedRow;
  struct Aggregate;
  struct NestedDef;

  // state and view
  void CheckActive() const;
  void SetState(DataSetState state);
  void CheckBrowseMode();
  void SyncFields();
  void RecompileOrder();
  void RebuildView(RowId keep);
  void MarkAggregatesStale();
  MemTable::Row RemovePhysical(size_t physical);
  bool Shows(const MemTable::Row& row) const;
  bool ViewLess(size_t a, size_t b) const;
  void SortView();
  void PlaceInView(size_t physical);
  void DropFromView(size_t physical);
  void Scroll(size_t recNo);
  void RecordBecameCurrent();
  void Notify(DataEventKind kind, Field* field = nullptr);
  size_t Physical() const { return view_[pos_]; }
  std::optional<size_t> PhysicalOf(RowId row) const;
  size_t ViewIndexOf(size_t physical) const;
  // field access
  const Value& FieldValue(const Field& field) const;
  void SetFieldValue(Field& field, Value value);
  Value OldFieldValue(const Field& field) const;
  void CheckRequired() const;
  // change log
  void StoreBuffer();
  void LogChange(RowInfo& info, const MemTable::Row& before);
  void RestoreDeleted(DeletedRow deleted);
  bool RevertPhysical(size_t physical);
  void AfterLogChange(RowId keep);
  // indexes and aggregates
  void SetCurrentIndex(const IndexDef* def);
  std::optional<size_t> SeekKey(const std::vector<Value>& key, bool exact) const;
  std::vector<Value> KeyFromBuffer() const;
  const Value& AggregateValue(const Field& field) const;
  std::shared_ptr<DataSet> NestedFor(RowInfo& info, size_t nestedIndex);
  std::shared_ptr<DataSet> CurrentNested(size_t nestedIndex);
  // binding to a parent's nested rows
  void FollowParent();
  void ReturnBorrowed();
  void SwapRows(DataSet& other);

  MemTable table_;
  std::vector<RowInfo> rows_;  // parallel to table_'s rows
  std::vector<DeletedRow> deleted_;
  RowId nextId_ = 1;
  uint64_t nextChange_ = 1;
  std::vector<std::unique_ptr<Field>> fields_;
  std::vector<std::unique_ptr<Aggregate>> aggregates_;
  std::vector<std::unique_ptr<NestedDef>> nestedDefs_;

  DataSetState state_ = DataSetState::dsInactive;
  std::vector<size_t> view_;  // physical rows shown, in index order
  size_t pos_ = 0;
  bool bof_ = true;
  bool eof_ = false;
  MemTable::Row buffer_;
  MemTable::Row keyBuffer_;
  std::unique_ptr<RowInfo> insertInfo_;  // nested rows of a record being inserted

  std::vector<IndexDef> indexDefs_;
  std::string indexName_;
  IndexDef fieldNamesIndex_;
  IndexKey key_;

  std::string filterText_;
  std::optional<DataSetFilter> filter_;
  bool filtered_ = false;
  bool filterCaseInsensitive_ = false;

  struct NestedLink {
    DataSet* parent = nullptr;
    size_t field = 0;                   // among the parent's nested fields
    std::shared_ptr<DataSet> borrowed;  // whose rows this dataset holds now
  };
  NestedLink link_;
  std::vector<DataSet*> nestedDetails_;  // datasets bound to this one's nested rows
  DataSet* lentTo_ = nullptr;            // the dataset holding this one's rows

  std::vector<DataSetObserver*> observers_;
  int disableCount_ = 0;
  bool stateChangedWhileDisabled_ = false;
};

}  // namespace vyn
