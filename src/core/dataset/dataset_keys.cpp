// The rows a dataset shows and their order: the view, client indexes, keys,
// locate, bookmarks, the client filter; aggregates and nested datasets.
#include <algorithm>
#include <cctype>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>
#include <utility>

#include "core/dataset/dataset.h"
#include "core/dataset/dataset_rows.h"
#include "core/regional.h"

namespace vyn {

// ---- the view ---------------------------------------------------------------------

bool DataSet::Shows(const MemTable::Row& row) const { return !filtered_ || !filter_ || filter_->Matches(row); }

// Two different rows never tie, as their table positions differ. Without an index Compare gives 0
// and the table's order is left.
bool DataSet::ViewLess(size_t a, size_t b) const {
  const int c = key_.Compare(table_.Rows()[a], table_.Rows()[b]);
  return c != 0 ? c < 0 : a < b;  // equal keys keep the table's order
}

// Only flags the cached results; AggregateValue recomputes each one when it is next asked for.
void DataSet::MarkAggregatesStale() {
  for (auto& a : aggregates_) a->dirty = true;
}

namespace {

// Sorts `entries` by their first key (`primeira`: -1, 0 or 1, ascending),
// reversed when that field is descending; a tie goes to the other key
// fields and then to the table's order.
template <typename Entry, typename Primeira, typename Desempate>
void OrdenaEntradas(std::vector<Entry>& entries, bool desc, const Primeira& primeira, const Desempate& desempate) {
  // std::sort does not keep equal entries in order, so the tie is settled explicitly down to the
  // table position. Only the first key is reversed here; the tie-break applies the directions of
  // the other fields itself.
  std::sort(entries.begin(), entries.end(), [&](const Entry& a, const Entry& b) {
    const int c = primeira(a, b);
    if (c != 0) return desc ? c > 0 : c < 0;
    return desempate(a.physical, b.physical);
  });
}

int Nulos(bool a, bool b) { return a == b ? 0 : (a ? -1 : 1); }  // NULL first

// A text's first eight bytes as a number that orders as they do: most
// pairs of texts are told apart by it, without reaching their bytes.
uint64_t Prefixo(std::string_view t) {
  // The first character lands in the highest byte and short texts are filled with zeros: "AB"
  // gives 0x4142000000000000. Equal prefixes prove nothing about the rest, so the caller must then
  // compare the full texts.
  uint64_t p = 0;
  for (size_t i = 0; i < 8; ++i) p = (p << 8) | (i < t.size() ? static_cast<unsigned char>(t[i]) : 0u);
  return p;
}

}  // namespace

// The order of ViewLess. Each row's first key cell is taken out beforehand
// in the form it compares in (the text itself, upper-cased once when letter
// case is ignored; the integer), so a pair of rows costs one comparison of
// it, with no conversion or copy; the other key fields only on a tie.
void DataSet::SortView() {
  // Needs an index with at least one field, since the first key column is read without a check;
  // RebuildView tests for that.
  const auto& rows = table_.Rows();
  const size_t column = key_.Column(0);
  const bool desc = key_.Descending(0), nocase = key_.CaseInsensitive();
  // CompareFrom starts at key field 1 because field 0 has already tied.
  const auto desempate = [&](size_t a, size_t b) {
    if (key_.Size() > 1)
      if (const int c = key_.CompareFrom(rows[a], rows[b], 1); c != 0) return c < 0;
    return a < b;
  };
  // Finds out whether all values of the first key column are of one kind, passing over NULLs. If
  // the column holds nothing but NULLs both flags stay true and the text branch runs, leaving the
  // order to the tie-break.
  bool texto = true, inteiro = true;
  for (size_t p : view_) {
    const Value::Storage& raw = rows[p][column].Raw();
    if (std::holds_alternative<std::monostate>(raw)) continue;
    texto = texto && std::holds_alternative<std::string>(raw);
    inteiro = inteiro && std::holds_alternative<int64_t>(raw);
  }
  // Writes the sorted table positions back over view_. Each branch makes exactly one entry for
  // each row of the view, so the sizes agree.
  const auto guarda = [&](const auto& entries) {
    for (size_t i = 0; i < entries.size(); ++i) view_[i] = entries[i].physical;
  };
  if (texto) {
    struct Entry {
      uint64_t prefix;
      std::string_view key;
      size_t physical;
      bool null;
    };
    std::vector<std::string> maiusculas;
    // The reserve is required for correctness, not just speed: the entries hold views into these
    // strings, and a reallocation would move short strings along with their characters and leave
    // the views dangling.
    if (nocase) maiusculas.reserve(view_.size());
    std::vector<Entry> entries;
    entries.reserve(view_.size());
    for (size_t p : view_) {
      const auto* t = std::get_if<std::string>(&rows[p][column].Raw());
      if (t && nocase) maiusculas.push_back(UpperCase(*t));
      const std::string_view key = t ? (nocase ? std::string_view(maiusculas.back()) : std::string_view(*t)) : "";
      // A NULL gets an empty key, the same as an empty text; the flag keeps the two apart.
      entries.push_back({Prefixo(key), key, p, t == nullptr});
    }
    OrdenaEntradas(entries, desc, [](const Entry& a, const Entry& b) {
      if (a.null || b.null) return Nulos(a.null, b.null);
      // Unequal prefixes settle the order without touching the texts, and agree with the byte
      // order that compare uses.
      if (a.prefix != b.prefix) return a.prefix < b.prefix ? -1 : 1;
      const int c = a.key.compare(b.key);
      return c < 0 ? -1 : (c > 0 ? 1 : 0);
    }, desempate);
    guarda(entries);
  } else if (inteiro) {
    struct Entry {
      int64_t key;
      size_t physical;
      bool null;
    };
    std::vector<Entry> entries;
    entries.reserve(view_.size());
    for (size_t p : view_) {
      const auto* n = std::get_if<int64_t>(&rows[p][column].Raw());
      // The 0 for a NULL is never compared, because the null flags are looked at first.
      entries.push_back({n ? *n : 0, p, n == nullptr});
    }
    OrdenaEntradas(entries, desc, [](const Entry& a, const Entry& b) {
      if (a.null || b.null) return Nulos(a.null, b.null);
      return a.key < b.key ? -1 : (a.key > b.key ? 1 : 0);
    }, desempate);
    guarda(entries);
  } else {
    struct Entry {
      // Points at the cell in the table, which must not change while the sort runs.
      const Value* key;
      size_t physical;
    };
    std::vector<Entry> entries;
    entries.reserve(view_.size());
    for (size_t p : view_) entries.push_back({&rows[p][column], p});
    // Mixed or other kinds, such as doubles and dates, take the general comparison, which also
    // handles NULL.
    OrdenaEntradas(entries, desc, [&](const Entry& a, const Entry& b) { return CompareValues(*a.key, *b.key, nocase); },
                   desempate);
    guarda(entries);
  }
}

// Filters first and sorts after, so only shown rows cost sorting. A keep of 0 means there is no
// row to return to, and the position is then the first row.
void DataSet::RebuildView(RowId keep) {
  view_.clear();
  for (size_t p = 0; p < table_.RowCount(); ++p)
    if (Shows(table_.Rows()[p])) view_.push_back(p);
  if (!key_.Empty()) SortView();
  pos_ = 0;
  // If the kept row exists but is no longer shown, ViewIndexOf gives the size of the view and the
  // minimum brings that back to the last row: with 5 rows shown, 5 becomes 4.
  if (const auto physical = keep != 0 ? PhysicalOf(keep) : std::nullopt)
    pos_ = std::min(ViewIndexOf(*physical), view_.empty() ? 0 : view_.size() - 1);
  bof_ = true;
  eof_ = false;
  MarkAggregatesStale();
}

// Inserts one row into a view that is already in order, sparing a full rebuild. The row must not
// be in the view yet, or it would appear twice, so a changed row has to be taken out with
// DropFromView first.
void DataSet::PlaceInView(size_t physical) {
  MarkAggregatesStale();
  if (Shows(table_.Rows()[physical])) {
    // Since ViewLess leaves no ties, this is the one place where the row belongs, also among equal
    // keys.
    const auto at =
        std::lower_bound(view_.begin(), view_.end(), physical, [this](size_t a, size_t b) { return ViewLess(a, b); });
    const auto placed = view_.insert(at, physical);  // may reallocate: begin() only after
    pos_ = static_cast<size_t>(placed - view_.begin());
  } else {
    // The filter hides the row, so the position stays where it was, limited to the last row of the
    // view.
    pos_ = view_.empty() ? 0 : std::min(pos_, view_.size() - 1);
  }
}

// Takes out the entry and keeps the order of the others. Their table positions are not renumbered
// and pos_ is not adjusted, so both remain the caller's concern.
void DataSet::DropFromView(size_t physical) {
  view_.erase(std::remove(view_.begin(), view_.end(), physical), view_.end());
  MarkAggregatesStale();
}

// Searches all rows one by one. The index in rows_ is also the row's position in the table, which
// is why the result can be looked up in view_.
std::optional<size_t> DataSet::PhysicalOf(RowId row) const {
  for (size_t p = 0; p < rows_.size(); ++p)
    if (rows_[p].id == row) return p;
  return std::nullopt;
}

// Gives view_.size() for a row that is not shown; callers have to test or limit the result before
// using it as a position.
size_t DataSet::ViewIndexOf(size_t physical) const {
  return static_cast<size_t>(std::find(view_.begin(), view_.end(), physical) - view_.begin());
}

// ---- indexes ------------------------------------------------------------------------

// Without columns yet, the index is compiled when they come (SetData, Open).
void DataSet::SetCurrentIndex(const IndexDef* def) {
  // An empty key stands for no index, and the view then follows the table.
  key_ = def && table_.ColumnCount() > 0 ? IndexKey(*def, table_) : IndexKey();
}

void DataSet::AddIndex(IndexDef index) {
  for (const IndexDef& d : indexDefs_)
    if (SameText(d.name, index.name)) throw DataSetError("Index '" + index.name + "' already exists");
  if (table_.ColumnCount() > 0) IndexKey(index, table_);  // refuses unknown fields
  indexDefs_.push_back(std::move(index));
}

void DataSet::DeleteIndex(std::string_view name) {
  // The active index is deselected before its definition goes, so that indexName_ does not name an
  // index that is gone. A name that is not in the list has no effect on it.
  if (SameText(name, indexName_)) SetIndexName("");
  indexDefs_.erase(
      std::remove_if(indexDefs_.begin(), indexDefs_.end(), [&](const IndexDef& d) { return SameText(d.name, name); }),
      indexDefs_.end());
}

void DataSet::SetIndexName(std::string_view name) {
  if (Active()) CheckBrowseMode();
  const IndexDef* def = nullptr;
  if (!name.empty()) {
    const auto it =
        std::find_if(indexDefs_.begin(), indexDefs_.end(), [&](const IndexDef& d) { return SameText(d.name, name); });
    // Thrown before anything is assigned, so an unknown name leaves the current index in force.
    if (it == indexDefs_.end()) throw DataSetError("Index '" + std::string(name) + "' not found");
    def = &*it;
  }
  SetCurrentIndex(def);
  indexName_ = def ? def->name : std::string();
  // An index chosen by name and one given as a list of fields exclude each other; setting either
  // clears the other.
  fieldNamesIndex_ = IndexDef{};
  if (Active()) AfterLogChange(CurrentRow());
}

void DataSet::SetIndexFieldNames(std::string_view fieldNames) {
  IndexDef def = IndexDef::FromFieldNames("", fieldNames);
  // A list without any name, such as " ; ", means no index.
  if (def.fields.empty()) return SetIndexName("");
  if (Active()) CheckBrowseMode();
  // The key is built before the definition is moved away and the name cleared; an unknown field
  // throws here and the earlier index remains.
  SetCurrentIndex(&def);
  fieldNamesIndex_ = std::move(def);
  indexName_.clear();
  if (Active()) AfterLogChange(CurrentRow());
}

std::string DataSet::IndexFieldNames() const {
  // The field list is the default and a selected named index replaces it. Descending fields are
  // not marked in the result.
  const IndexDef* def = &fieldNamesIndex_;
  for (const IndexDef& d : indexDefs_)
    if (!indexName_.empty() && SameText(d.name, indexName_)) def = &d;
  std::string out;
  for (const std::string& f : def->fields) out += (out.empty() ? "" : ";") + f;
  return out;
}

// ---- keys ---------------------------------------------------------------------------

void DataSet::SetKey() {
  CheckBrowseMode();
  // Each column starts as NULL, so a key field that is not filled in afterwards is searched for as
  // NULL.
  keyBuffer_.assign(table_.ColumnCount(), Value());
  SetState(DataSetState::dsSetKey);
}

void DataSet::EditKey() {
  CheckBrowseMode();
  // Unlike SetKey this keeps the values entered before; only columns that were not there yet come
  // in as NULL.
  keyBuffer_.resize(table_.ColumnCount());
  SetState(DataSetState::dsSetKey);
}

// Picks one value for each index field, in key order, out of a buffer laid out by table column.
// The buffer must cover those columns, which GotoKey and GotoNearest make sure of.
std::vector<Value> DataSet::KeyFromBuffer() const {
  std::vector<Value> key;
  for (size_t i = 0; i < key_.Size(); ++i) key.push_back(keyBuffer_.at(key_.Column(i)));
  return key;
}

// Binary search, valid because view_ is kept in the order of key_. With keys 10, 20, 30 the value
// 20 gives index 1; 25 gives 2 as the nearest and nothing when exact; 40 gives 2, the last row, as
// the nearest. A partial key finds the first row of its group.
std::optional<size_t> DataSet::SeekKey(const std::vector<Value>& key, bool exact) const {
  if (key_.Empty()) throw DataSetError("No index currently active");
  const auto at = std::lower_bound(view_.begin(), view_.end(), key, [this](size_t p, const std::vector<Value>& k) {
    return key_.CompareKey(table_.Rows()[p], k) < 0;
  });
  if (at == view_.end()) return exact ? std::nullopt : std::optional<size_t>(view_.empty() ? 0 : view_.size() - 1);
  if (exact && key_.CompareKey(table_.Rows()[*at], key) != 0) return std::nullopt;
  return static_cast<size_t>(at - view_.begin());
}

bool DataSet::GotoKey() {
  CheckActive();
  if (key_.Empty()) throw DataSetError("No index currently active");
  // A buffer of another size was never set or belongs to other columns, so it is replaced by
  // NULLs.
  if (keyBuffer_.size() != table_.ColumnCount()) keyBuffer_.assign(table_.ColumnCount(), Value());
  // Key entry ends here whether or not a row is then found.
  if (state_ == DataSetState::dsSetKey) SetState(DataSetState::dsBrowse);
  CheckBrowseMode();
  const auto found = SeekKey(KeyFromBuffer(), true);
  // Without a match the current row stays where it is.
  if (found) MoveTo(*found);
  return found.has_value();
}

void DataSet::GotoNearest() {
  CheckActive();
  if (keyBuffer_.size() != table_.ColumnCount()) keyBuffer_.assign(table_.ColumnCount(), Value());
  if (state_ == DataSetState::dsSetKey) SetState(DataSetState::dsBrowse);
  // Asked for the nearest row, SeekKey returns a position or throws when there is no index, so
  // unlike GotoKey there is no "not found" to report.
  if (const auto at = SeekKey(KeyFromBuffer(), false)) MoveTo(*at);
}

bool DataSet::FindKey(const std::vector<Value>& key) {
  CheckBrowseMode();
  if (key_.Empty()) throw DataSetError("No index currently active");
  std::vector<Value> converted;
  // Values beyond the number of index fields are ignored; fewer values search by the leading
  // fields only.
  for (size_t i = 0; i < key.size() && i < key_.Size(); ++i) {
    // Key values take the column's kind first, so the text '10' finds the number 10.
    const Column& column = table_.Columns()[key_.Column(i)];
    auto v = ValueForColumn(column, key[i]);
    if (!v) throw DataSetError("'" + key[i].AsString() + "' is not a valid value for field '" + column.name + "'");
    converted.push_back(std::move(*v));
  }
  const auto found = SeekKey(converted, true);
  if (found) MoveTo(*found);
  return found.has_value();
}

namespace {
bool LocateMatch(const Value& cell, const Value& wanted, const LocateOptions& options) {
  // NULL matches only NULL, unlike in the client filter, where a comparison with NULL is false.
  if (wanted.IsNull() || cell.IsNull()) return wanted.IsNull() && cell.IsNull();
  if (options.partialKey && std::holds_alternative<std::string>(cell.Raw())) {
    std::string a = cell.AsString(), b = wanted.AsString();
    if (options.caseInsensitive) a = UpperCase(a), b = UpperCase(b);
    // Compares just as many characters as were asked for: "MAR" matches "MARIA". A cell shorter
    // than the wanted text does not match, and an empty wanted text matches every text cell that
    // is not NULL.
    return a.compare(0, b.size(), b) == 0;
  }
  return CompareValues(cell, wanted, options.caseInsensitive) == 0;
}
}  // namespace

bool DataSet::Locate(std::string_view fieldNames, const std::vector<Value>& values, LocateOptions options) {
  CheckBrowseMode();
  const IndexDef names = IndexDef::FromFieldNames("", fieldNames);
  if (names.fields.size() != values.size())
    throw std::invalid_argument("locate: " + std::to_string(names.fields.size()) + " fields and " +
                                std::to_string(values.size()) + " values");
  // Columns and converted values are worked out once, before the rows are walked.
  std::vector<std::pair<size_t, Value>> wanted;
  for (size_t i = 0; i < values.size(); ++i) {
    const Field& f = FieldByName(names.fields[i]);
    if (f.Kind() != FieldKind::fkData) throw DataSetError("Field '" + f.Name() + "' cannot be located");
    auto v = ValueForColumn(table_.Columns()[f.ColumnIndex()], values[i]);
    if (!v) return false;  // no row can hold it
    wanted.emplace_back(f.ColumnIndex(), std::move(*v));
  }
  // Walks the view from its first row, not from the current one, and needs no index. Rows hidden
  // by the filter are not found, and among several matches the first in view order wins.
  for (size_t i = 0; i < view_.size(); ++i) {
    const MemTable::Row& row = table_.Rows()[view_[i]];
    if (std::all_of(wanted.begin(), wanted.end(),
                    [&](const auto& w) { return LocateMatch(row[w.first], w.second, options); })) {
      MoveTo(i);
      return true;
    }
  }
  return false;
}

// ---- bookmarks ------------------------------------------------------------------------

bool DataSet::BookmarkValid(RowId bookmark) const {
  // 0 is no bookmark. A row that exists but is hidden by the filter is not valid either, as there
  // is no position in the view to go to.
  const auto physical = bookmark != 0 ? PhysicalOf(bookmark) : std::nullopt;
  return physical && ViewIndexOf(*physical) < view_.size();
}

void DataSet::GotoBookmark(RowId bookmark) {
  CheckBrowseMode();
  if (!BookmarkValid(bookmark)) throw DataSetError("Record not found");
  // PhysicalOf can be dereferenced without a test because BookmarkValid has just found the row.
  MoveTo(ViewIndexOf(*PhysicalOf(bookmark)));
}

// ---- client filter ----------------------------------------------------------------------

void DataSet::SetFilter(std::string_view text) {
  // Compiled into a local first: if the text is refused, the previous filter and its text are left
  // untouched.
  std::optional<DataSetFilter> compiled;
  const bool blank = text.find_first_not_of(" \t\r\n") == std::string_view::npos;
  // Without columns there is nothing to compile against, and only the text is remembered.
  if (!blank && table_.ColumnCount() > 0) compiled.emplace(text, table_, filterCaseInsensitive_);
  if (Active() && filtered_) CheckBrowseMode();
  filterText_ = blank ? std::string() : std::string(text);
  filter_ = std::move(compiled);
  if (Active() && filtered_) AfterLogChange(0);
}

void DataSet::SetFiltered(bool on) {
  if (on == filtered_) return;
  if (Active()) CheckBrowseMode();
  filtered_ = on;
  if (Active()) AfterLogChange(0);
}

void DataSet::SetFilterCaseInsensitive(bool on) {
  filterCaseInsensitive_ = on;
  // A compiled filter has letter case fixed into it, so the text is compiled again. The copy keeps
  // the argument independent of filterText_, which SetFilter assigns.
  SetFilter(std::string(filterText_));
}

// ---- aggregates -------------------------------------------------------------------------

namespace {
std::string TrimBlanks(std::string_view s) {
  const size_t b = s.find_first_not_of(" \t");
  if (b == std::string_view::npos) return {};
  return std::string(s.substr(b, s.find_last_not_of(" \t") - b + 1));
}

bool IsPlainName(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(),
                                   [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; });
}
}  // namespace

// Takes the expression apart by hand: "Sum( [VALOR] )" gives the operation sum and the field
// VALOR. The table must already have the column, and all checks come before either list grows.
Field& DataSet::AddAggregate(std::string name, std::string_view expression) {
  const std::string text = TrimBlanks(expression);
  const size_t open = text.find('(');
  const auto refuse = [&]() -> std::invalid_argument {
    return std::invalid_argument("aggregate '" + std::string(expression) +
                                 "': only sum, min, max, count or avg of one field");
  };
  // An empty text has no parenthesis, so the first test ends the condition before back() would be
  // called on it.
  if (open == std::string::npos || text.back() != ')') throw refuse();
  const std::string op = LowerCase(TrimBlanks(text.substr(0, open)));
  // The length leaves out the operation and both parentheses: in "sum(AB)" open is 3 and the size
  // 7, which gives 2 characters from position 4.
  std::string arg = TrimBlanks(text.substr(open + 1, text.size() - open - 2));
  if (arg.size() > 2 && arg.front() == '[' && arg.back() == ']') arg = arg.substr(1, arg.size() - 2);
  auto a = std::make_unique<Aggregate>();
  static const std::pair<const char*, Aggregate::Op> kOps[] = {{"sum", Aggregate::Op::kSum},
                                                               {"min", Aggregate::Op::kMin},
                                                               {"max", Aggregate::Op::kMax},
                                                               {"count", Aggregate::Op::kCount},
                                                               {"avg", Aggregate::Op::kAvg}};
  const auto known = std::find_if(std::begin(kOps), std::end(kOps), [&](const auto& k) { return op == k.first; });
  if (known == std::end(kOps)) throw refuse();
  a->op = known->second;
  // For count(*) the field stays empty, and AggregateValue takes that as the sign to count rows
  // instead of values.
  if (!(arg == "*" && a->op == Aggregate::Op::kCount)) {
    if (!IsPlainName(arg) || !table_.FindColumn(arg)) throw refuse();
    a->field = arg;
  }
  if (FindField(name)) throw DataSetError("Field '" + name + "' already exists");
  aggregates_.push_back(std::move(a));
  // The field carries the aggregate's index in aggregates_, so the entries there must keep their
  // places.
  fields_.push_back(std::make_unique<Field>(*this, FieldKind::fkAggregate, std::move(name), aggregates_.size() - 1));
  return *fields_.back();
}

// Returns the cached result until a change to the view marks it stale. The reference leads into
// the aggregate itself, so its value changes when the aggregate is next computed.
const Value& DataSet::AggregateValue(const Field& field) const {
  const Aggregate& a = *aggregates_[field.column_];
  if (!a.dirty) return a.value;
  const std::optional<size_t> found = a.field.empty() ? std::nullopt : table_.FindColumn(a.field);
  if (!a.field.empty() && !found) {  // the column went with new data
    a.value = Value();
    a.dirty = false;
    return a.value;
  }
  const size_t column = found.value_or(table_.ColumnCount());  // past the end: count(*)
  const bool all = column >= table_.ColumnCount();
  // Integer columns are summed in int64, which keeps the sum free of floating-point rounding.
  const bool integers = !all && IsIntegerType(table_.Columns()[column].type);
  int64_t count = 0, isum = 0;
  double fsum = 0;
  const Value* best = nullptr;
  for (size_t p : view_) {
    if (all) {
      ++count;
      continue;
    }
    const Value& v = table_.Rows()[p][column];
    // NULL cells do not count: for 10, NULL, 20 the count is 2 and the average 15.
    if (v.IsNull()) continue;
    ++count;
    if (integers)
      isum += v.AsInteger();
    else
      fsum += v.AsFloat();
    const int c = best ? CompareValues(v, *best) : 0;
    // Only a strictly better value replaces best, so the first of several equal ones is kept. For
    // operations other than min and max it stays at the first value and is not read.
    if (!best || (a.op == Aggregate::Op::kMin && c < 0) || (a.op == Aggregate::Op::kMax && c > 0)) best = &v;
  }
  const double sum = integers ? static_cast<double>(isum) : fsum;
  switch (a.op) {
    case Aggregate::Op::kCount:
      a.value = Value(count);
      break;
    case Aggregate::Op::kSum:
      // With no values the sum is NULL, as are the average, min and max, while count gives 0.
      a.value = count == 0 ? Value() : (integers ? Value(isum) : Value(fsum));
      break;
    case Aggregate::Op::kAvg:
      a.value = count == 0 ? Value() : Value(sum / static_cast<double>(count));
      break;
    default:
      a.value = best ? *best : Value();
      break;
  }
  a.dirty = false;
  return a.value;
}

// ---- nested datasets --------------------------------------------------------------------

Field& DataSet::AddNestedField(std::string name, const MemTable& structure) {
  if (FindField(name)) throw DataSetError("Field '" + name + "' already exists");
  auto def = std::make_unique<NestedDef>();
  def->structure.SetName(name);
  // Only the columns are taken over, so rows held by the structure table do not reach the nested
  // datasets.
  for (const Column& c : structure.Columns()) def->structure.AddColumn(c);
  nestedDefs_.push_back(std::move(def));
  // The field carries its index in nestedDefs_; each row's nested list uses the same index.
  fields_.push_back(std::make_unique<Field>(*this, FieldKind::fkNested, std::move(name), nestedDefs_.size() - 1));
  return *fields_.back();
}

// Creates the child of a row on first access and returns the same one from then on, so rows whose
// nested data is never asked for cost nothing.
std::shared_ptr<DataSet> DataSet::NestedFor(RowInfo& info, size_t nestedIndex) {
  // The list of a row may be shorter than the definitions, for instance when a nested field was
  // added later; the new slots start empty.
  if (info.nested.size() <= nestedIndex) info.nested.resize(nestedDefs_.size());
  auto& slot = info.nested[nestedIndex];
  if (!slot) {
    slot = std::make_shared<DataSet>(nestedDefs_[nestedIndex]->structure);
    slot->Open();
  }
  return slot;
}

std::shared_ptr<DataSet> DataSet::CurrentNested(size_t nestedIndex) {
  // The row being inserted keeps its children in insertInfo_, so this is tested before the view,
  // which may still be empty.
  if (state_ == DataSetState::dsInsert) return NestedFor(*insertInfo_, nestedIndex);
  if (!Active() || view_.empty()) return nullptr;
  return NestedFor(rows_[Physical()], nestedIndex);
}

DataSet& DataSet::Nested(std::string_view field) {
  const Field& f = FieldByName(field);
  // The kind is checked first because column_ is an index into nestedDefs_ only for nested fields.
  if (f.Kind() != FieldKind::fkNested) throw DataSetError("Field '" + f.Name() + "' is not a dataset field");
  CheckActive();
  const auto child = CurrentNested(f.column_);
  if (!child) throw DataSetError("Cannot perform this operation on an empty dataset");
  return child->Holder();
}

// Only looks: unlike Nested it creates no child, and returns nullptr for an unknown field or row,
// or a child that was never accessed.
DataSet* DataSet::NestedOf(RowId row, std::string_view field) const {
  const Field* f = FindField(field);
  if (!f || f->Kind() != FieldKind::fkNested) return nullptr;
  const RowInfo* info = nullptr;
  if (const auto physical = PhysicalOf(row)) info = &rows_[*physical];
  // Deleted rows are searched as well, so their nested data can still be reached by row id.
  for (const DeletedRow& d : deleted_)
    if (d.info.id == row) info = &d.info;
  if (!info || info->nested.size() <= f->column_ || !info->nested[f->column_]) return nullptr;
  return &info->nested[f->column_]->Holder();
}

}  // namespace vyn
