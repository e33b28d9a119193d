// The dataset's states and steps: the order of the before/after steps and
// events, steps overridden by a subclass, a before-step that refuses, field
// objects (current/old/new value, validation, read-only, required), the
// calculate state, and the notices to observers with DisableControls.
#include "core/dataset/dataset.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace vyn {
namespace {

// The values are picked so that orders differ: by CODIGO the names run um, dois, tres, but sorted
// by NOME they run dois, tres, um. Tests that set an index or count rows depend on exactly these
// three rows.
MemTable Clientes() {
  MemTable t("TB");
  t.AddColumn(Column{"CODIGO", FieldType::dtInt32});
  t.AddColumn(Column{"NOME", FieldType::dtWideString, 30});
  t.AddColumn(Column{"VALOR", FieldType::dtDouble});
  t.AppendRow({1, "um", 1.5});
  t.AppendRow({2, "dois", 2.5});
  t.AppendRow({3, "tres", 3.5});
  return t;
}

// Records every step in order, as a subclass that overrides them would.
class Gravador : public DataSet {
 public:
  using DataSet::DataSet;
  // Tests clear this list between operations, so each expected list covers one operation or one
  // short group of them.
  std::vector<std::string> passos;

 protected:
  // These overrides only note the step and do not call the base. DoBeforePost is the one that
  // forwards, so a new override that must keep the base behaviour has to forward too.
  void DoBeforeOpen() override { Anota("BeforeOpen"); }
  void DoAfterOpen() override { Anota("AfterOpen"); }
  void DoBeforeClose() override { Anota("BeforeClose"); }
  void DoAfterClose() override { Anota("AfterClose"); }
  void DoBeforeInsert() override { Anota("BeforeInsert"); }
  void DoAfterInsert() override { Anota("AfterInsert"); }
  void DoBeforeEdit() override { Anota("BeforeEdit"); }
  void DoAfterEdit() override { Anota("AfterEdit"); }
  void DoBeforePost() override {
    Anota("BeforePost");
    DataSet::DoBeforePost();  // the event still runs
  }
  void DoAfterPost() override { Anota("AfterPost"); }
  void DoBeforeCancel() override { Anota("BeforeCancel"); }
  void DoAfterCancel() override { Anota("AfterCancel"); }
  void DoBeforeDelete() override { Anota("BeforeDelete"); }
  void DoAfterDelete() override { Anota("AfterDelete"); }
  void DoBeforeScroll() override { Anota("BeforeScroll"); }
  void DoAfterScroll() override { Anota("AfterScroll"); }
  void DoOnNewRecord() override { Anota("NewRecord"); }
  void DoOnCalcFields() override { Anota("CalcFields"); }

 private:
  void Anota(const char* passo) { passos.push_back(passo); }
};

using Passos = std::vector<std::string>;

// The lists are compared whole, so a step that is added, dropped or moved in the dataset fails
// here. CalcFields comes before AfterOpen, and opening reports AfterScroll with no BeforeScroll
// because there is no record to leave.
TEST(DataSetSteps, RunInTheOrderOfAClientDataset) {
  Gravador ds(Clientes());
  ds.Open();
  EXPECT_EQ(ds.passos, (Passos{"BeforeOpen", "CalcFields", "AfterOpen", "AfterScroll"}));
  EXPECT_EQ(ds.State(), DataSetState::dsBrowse);

  ds.passos.clear();
  ds.Next();
  EXPECT_EQ(ds.passos, (Passos{"BeforeScroll", "CalcFields", "AfterScroll"}));

  ds.passos.clear();
  ds.Edit();
  // Writing the field adds no step of its own: the single CalcFields in the list falls after
  // BeforePost, so it belongs to Post. No scroll step appears, since the cursor stays on the same
  // record.
  ds.FieldByName("NOME").SetValue("DOIS");
  ds.Post();
  EXPECT_EQ(ds.passos, (Passos{"BeforeEdit", "AfterEdit", "BeforePost", "CalcFields", "AfterPost"}));

  ds.passos.clear();
  // An insert counts as leaving the current record, so it scrolls. NewRecord falls inside that
  // scroll and before AfterInsert, which therefore finds the defaults already set. Cancel reports
  // no scroll, but it calculates again for the record it returns to.
  ds.Insert();
  ds.Cancel();
  EXPECT_EQ(ds.passos, (Passos{"BeforeInsert", "BeforeScroll", "NewRecord", "AfterInsert", "AfterScroll",
                               "BeforeCancel", "CalcFields", "AfterCancel"}));

  ds.passos.clear();
  // A delete also scrolls, because another record becomes current. That record is calculated
  // before AfterDelete runs, and AfterScroll comes last.
  ds.Delete();
  EXPECT_EQ(ds.passos, (Passos{"BeforeDelete", "BeforeScroll", "CalcFields", "AfterDelete", "AfterScroll"}));

  ds.passos.clear();
  // Closing gives neither scroll nor calculate steps, even though there was a current record.
  ds.Close();
  EXPECT_EQ(ds.passos, (Passos{"BeforeClose", "AfterClose"}));
  EXPECT_EQ(ds.State(), DataSetState::dsInactive);
}

TEST(DataSetSteps, EventsRunWhenStepsAreNotOverridden) {
  DataSet ds(Clientes());
  Passos vistos;
  ds.events.beforePost = [&](DataSet&) { vistos.push_back("beforePost"); };
  ds.events.afterPost = [&](DataSet&) { vistos.push_back("afterPost"); };
  // The handler can write the field without calling Edit, because the new record already accepts
  // values when this event runs. It adds nothing to vistos, so the list expected below holds just
  // the two post events.
  ds.events.onNewRecord = [&](DataSet& d) { d.FieldByName("CODIGO").SetValue(99); };
  ds.Open();
  ds.Append();
  EXPECT_EQ(ds.FieldByName("CODIGO").AsInteger(), 99);  // default from OnNewRecord
  ds.Post();
  EXPECT_EQ(vistos, (Passos{"beforePost", "afterPost"}));
  EXPECT_EQ(ds.RecordCount(), 4u);
}

TEST(DataSetSteps, ARefusingBeforeStepChangesNothing) {
  DataSet ds(Clientes());
  ds.Open();
  // The exception leaves Post before anything reaches the table and is not swallowed, so the
  // caller sees the same DataSetAbort.
  ds.events.beforePost = [](DataSet&) { throw DataSetAbort(); };
  ds.Edit();
  ds.FieldByName("NOME").SetValue("x");
  EXPECT_THROW(ds.Post(), DataSetAbort);
  EXPECT_EQ(ds.State(), DataSetState::dsEdit);  // still editing, buffer kept
  EXPECT_EQ(ds.FieldByName("NOME").AsString(), "x");
  EXPECT_EQ(ds.Table().Get(0, "NOME").AsString(), "um");
  ds.Cancel();
  // The row never received "x", so cancelling leaves no entry in the change log.
  EXPECT_EQ(ds.ChangeCount(), 0u);

  // Deleting follows the same rule: the step runs before the row is removed, so all three rows are
  // still there after the throw.
  ds.events.beforeDelete = [](DataSet&) { throw DataSetAbort(); };
  EXPECT_THROW(ds.Delete(), DataSetAbort);
  EXPECT_EQ(ds.RecordCount(), 3u);
}

TEST(DataSetStates, RefuseWhatTheStateDoesNotAllow) {
  DataSet ds(Clientes());
  EXPECT_THROW(ds.Edit(), DataSetError);  // closed
  ds.Open();
  // The try block is used in place of EXPECT_THROW so that the message text can be compared as
  // well. FAIL() ends the test if no exception comes.
  try {
    ds.FieldByName("NOME").SetValue("x");
    FAIL();
  } catch (const DataSetError& e) {
    EXPECT_STREQ(e.what(), "Dataset not in edit or insert mode");
  }
  // An unknown name throws here, whereas FindField returns a null pointer for one.
  EXPECT_THROW(ds.FieldByName("NADA"), DataSetError);

  // A table with no columns and no rows can still be opened. It is the edit that is refused, as
  // there is no current record.
  DataSet vazio(MemTable{});
  vazio.Open();
  try {
    vazio.Edit();
    FAIL();
  } catch (const DataSetError& e) {
    EXPECT_STREQ(e.what(), "Cannot perform this operation on an empty dataset");
  }
}

TEST(DataSetStates, MovingPostsAPendingEdit) {
  DataSet ds(Clientes());
  ds.Open();
  ds.Edit();
  ds.FieldByName("VALOR").SetValue(9.0);
  // Next stores 9.0 in row 0 and then moves on, so the value is read from the table rather than
  // from the field, which now shows the second record.
  ds.Next();
  EXPECT_EQ(ds.State(), DataSetState::dsBrowse);
  EXPECT_DOUBLE_EQ(ds.Table().Get(0, "VALOR").AsFloat(), 9.0);
  // UpdateStatus speaks of the current record only: going back to the first one is what shows the
  // modified state.
  EXPECT_EQ(ds.UpdateStatus(), RowState::rsUnchanged);  // row 2
  ds.First();
  EXPECT_EQ(ds.UpdateStatus(), RowState::rsModified);
}

// Positions are zero-based and count the records as shown, after the index, not the rows of the
// table. A position or field that does not apply gives null instead of an exception.
TEST(DataSetFields, RecordValueReadsAnyShownRecordWithoutMoving) {
  DataSet ds(Clientes());
  // The field object exists before the dataset is opened and the same reference stays good
  // afterwards.
  Field& nome = ds.FieldByName("NOME");
  EXPECT_TRUE(ds.RecordValue(0, nome).IsNull());  // closed
  ds.Open();
  ds.SetIndexFieldNames("NOME");  // dois, tres, um
  // With the index on NOME, position 1 is "tres", which is row 2 of the table.
  ds.MoveTo(1);
  EXPECT_EQ(ds.RecordValue(0, nome).AsString(), "dois");
  EXPECT_EQ(ds.RecordValue(2, nome).AsString(), "um");
  // Three records take positions 0 to 2, so 3 is just past the end. RowAt throws std::out_of_range
  // in that case; RecordValue does not.
  EXPECT_TRUE(ds.RecordValue(3, nome).IsNull());
  EXPECT_EQ(ds.RecNo(), 1u);
  // The record being edited shows its buffer; the others their rows.
  ds.Edit();
  nome.SetValue(Value("x"));
  EXPECT_EQ(ds.RecordValue(1, nome).AsString(), "x");
  EXPECT_EQ(ds.RecordValue(0, nome).AsString(), "dois");
  ds.Cancel();
  EXPECT_EQ(ds.RecordValue(1, nome).AsString(), "tres");
  // Another dataset's field reads nothing here.
  DataSet outro(Clientes());
  outro.Open();
  EXPECT_TRUE(ds.RecordValue(0, outro.FieldByName("NOME")).IsNull());
}

TEST(DataSetFields, CurrentOldAndNewValues) {
  DataSet ds(Clientes());
  ds.Open();
  // The lookup ignores case, while Name() keeps the spelling of the column.
  Field& nome = ds.FieldByName("nome");
  EXPECT_EQ(nome.Name(), "NOME");
  EXPECT_EQ(nome.OldValue(), Value("um"));
  // While nothing has been changed, OldValue equals the current value and NewValue tests as false.
  EXPECT_FALSE(nome.NewValue());
  ds.Edit();
  nome.SetValue("UM");
  EXPECT_EQ(nome.AsString(), "UM");
  EXPECT_EQ(nome.OldValue(), Value("um"));
  EXPECT_EQ(nome.NewValue(), Value("UM"));
  ds.Post();
  ds.Edit();
  // The second edit starts from "UM", but OldValue must not become "UM": the original is taken at
  // the first change and kept until the changes are merged or cancelled.
  nome.SetValue("Um");
  ds.Post();
  EXPECT_EQ(nome.OldValue(), Value("um"));  // the value as read, through two posts
  EXPECT_EQ(nome.NewValue(), Value("Um"));
  // NewValue is decided field by field. The row is modified, yet CODIGO was not touched and so has
  // none.
  EXPECT_FALSE(ds.FieldByName("CODIGO").NewValue());

  ds.Append();
  // An inserted record has no values as read, so its old value is null even while the field holds
  // a new one.
  EXPECT_TRUE(nome.OldValue().IsNull());
  nome.SetValue("novo");
  EXPECT_EQ(nome.NewValue(), Value("novo"));
  ds.Cancel();
}

TEST(DataSetFields, TextIsReadAsTheFieldsKind) {
  DataSet ds(Clientes());
  ds.Open();
  ds.Edit();
  // Conversion happens in SetValue, before Post: "42" becomes the integer 42, and "1,25", with a
  // decimal comma, becomes the float 1.25.
  ds.FieldByName("CODIGO").SetValue("42");
  ds.FieldByName("VALOR").SetValue("1,25");
  EXPECT_EQ(ds.FieldByName("CODIGO").AsValue(), Value(int64_t{42}));
  EXPECT_EQ(ds.FieldByName("VALOR").AsValue(), Value(1.25));
  ds.FieldByName("VALOR").SetValue(3);  // an integer into a float field
  EXPECT_EQ(ds.FieldByName("VALOR").AsValue(), Value(3.0));
  // Text that is no number raises an error at the assignment instead of being stored as zero or
  // null.
  EXPECT_THROW(ds.FieldByName("CODIGO").SetValue("abc"), DataSetError);
}

TEST(DataSetFields, ValidateReadOnlyAndRequired) {
  DataSet ds(Clientes());
  ds.Open();
  Field& nome = ds.FieldByName("NOME");
  // The validator runs before the value enters the buffer. Its own exception type reaches the
  // caller without being turned into a DataSetError.
  nome.onValidate = [](Field&, const Value& v) {
    if (v.AsString().empty()) throw std::invalid_argument("vazio");
  };
  int mudancas = 0;
  // onChange runs for accepted values only: the refused empty text adds nothing and "ok" adds one,
  // so the count is 1.
  nome.onChange = [&](Field&) { ++mudancas; };
  ds.Edit();
  EXPECT_THROW(nome.SetValue(""), std::invalid_argument);
  EXPECT_EQ(nome.AsString(), "um");  // refused value not stored
  nome.SetValue("ok");
  EXPECT_EQ(mudancas, 1);

  // The dataset is still in edit state here, so it is the read-only flag and not the state that
  // causes the refusal.
  ds.FieldByName("CODIGO").readOnly = true;
  EXPECT_THROW(ds.FieldByName("CODIGO").SetValue(5), DataSetError);
  ds.Cancel();

  ds.FieldByName("VALOR").required = true;
  ds.FieldByName("VALOR").SetLabel("Valor total");
  // The appended record leaves VALOR null. The required check belongs to Post, so Append itself
  // succeeds, and the message names the field by its label.
  ds.Append();
  try {
    ds.Post();
    FAIL();
  } catch (const DataSetError& e) {
    EXPECT_STREQ(e.what(), "Field 'Valor total' must have a value");
  }
  // A failed check keeps the dataset in insert state, so the user can fill in the field and post
  // again.
  EXPECT_EQ(ds.State(), DataSetState::dsInsert);
  EXPECT_EQ(ds.Table().Columns()[2].label, "Valor total");  // the label is the column's
}

TEST(DataSetFields, CalculateStateWritesTheRowWithoutLogging) {
  DataSet ds(Clientes());
  std::vector<DataSetState> estados;
  // Writing NOME without Edit is allowed because the state is dsCalcFields while the handler runs.
  // The state goes back to dsBrowse afterwards.
  ds.events.onCalcFields = [&](DataSet& d) {
    estados.push_back(d.State());
    d.FieldByName("NOME").SetValue("calc " + d.FieldByName("CODIGO").AsString());
  };
  ds.Open();
  ds.Next();
  EXPECT_EQ(ds.FieldByName("NOME").AsString(), "calc 2");
  EXPECT_EQ(ds.State(), DataSetState::dsBrowse);
  // Two entries: Open calculated the first record and Next the second. A record is calculated when
  // it becomes current, not all of them at open.
  EXPECT_EQ(estados, (std::vector<DataSetState>{DataSetState::dsCalcFields, DataSetState::dsCalcFields}));
  EXPECT_EQ(ds.ChangeCount(), 0u);
}

TEST(DataSetFields, SetDataKeepsFieldsByName) {
  DataSet ds(Clientes());
  Field& nome = ds.FieldByName("NOME");
  nome.tag = 7;
  // Compared with the first table, NOME moves from column 1 to column 0, CODIGO and VALOR
  // disappear, and EXTRA is new.
  MemTable outra("TB");
  outra.AddColumn(Column{"NOME", FieldType::dtWideString, 10});
  outra.AddColumn(Column{"EXTRA", FieldType::dtInt32});
  outra.AppendRow({"a", 1});
  ds.SetData(std::move(outra));
  // The same Field object is kept, so references held by callers and settings such as tag survive
  // a change of data. Only its column index is updated.
  EXPECT_EQ(&ds.FieldByName("NOME"), &nome);
  EXPECT_EQ(nome.tag, 7);
  EXPECT_EQ(nome.ColumnIndex(), 0u);
  EXPECT_EQ(ds.FindField("CODIGO"), nullptr);
  EXPECT_EQ(ds.FieldCount(), 2u);
}

// A null field means that the whole record changed, noted as "registro"; otherwise the name of the
// changed field is noted.
struct Espiao : DataSetObserver {
  std::vector<std::string> avisos;
  void DataChanged(DataSet&, Field* field) override { avisos.push_back(field ? field->Name() : "registro"); }
  void StateChanged(DataSet& ds) override { avisos.push_back("estado"); }
};

TEST(DataSetObservers, RecordAndFieldNoticesAndCountedDisableControls) {
  DataSet ds(Clientes());
  Espiao espiao;
  ds.AddObserver(&espiao);
  ds.Open();
  EXPECT_EQ(espiao.avisos, (std::vector<std::string>{"estado"}));
  espiao.avisos.clear();
  ds.Next();
  ds.Edit();
  ds.FieldByName("NOME").SetValue("x");
  EXPECT_EQ(espiao.avisos, (std::vector<std::string>{"registro", "estado", "registro", "NOME"}));
  ds.Cancel();

  espiao.avisos.clear();
  ds.DisableControls();
  // Calls are counted, so nested users can each disable and enable. The first EnableControls takes
  // the count from 2 to 1 and still sends nothing.
  ds.DisableControls();
  EXPECT_EQ(ds.DisableCount(), 2);
  ds.Next();
  ds.Edit();
  ds.Cancel();
  ds.EnableControls();
  EXPECT_TRUE(ds.ControlsDisabled());
  EXPECT_TRUE(espiao.avisos.empty());
  ds.EnableControls();
  EXPECT_FALSE(ds.ControlsDisabled());
  // The move, the edit and the cancel made meanwhile are not replayed one by one; the observer
  // gets one state notice and one record notice.
  EXPECT_EQ(espiao.avisos, (std::vector<std::string>{"estado", "registro"}));  // one catch-up
  ds.EnableControls();                                                         // unbalanced: stays at zero
  EXPECT_EQ(ds.DisableCount(), 0);

  // The observer is declared after the dataset and so is destroyed first. Without this call the
  // dataset's destructor would notify an object that no longer exists.
  ds.RemoveObserver(&espiao);
  espiao.avisos.clear();
  ds.First();
  EXPECT_TRUE(espiao.avisos.empty());
}

// A control holding a change writes it when the record is posted, before
// the required fields are checked; also while controls are disabled.
TEST(DataSetObservers, PostAsksObserversForWhatTheyHoldFirst) {
  struct Controle : DataSetObserver {
    int pedidos = 0;
    void DataChanged(DataSet&, Field*) override {}
    void UpdateRecord(DataSet& ds) override {
      ++pedidos;
      // This write succeeds because the dataset is still in edit or insert state when it asks.
      // Asking any later would make SetValue throw.
      ds.FieldByName("NOME").SetValue("digitado");
    }
  } controle;
  DataSet ds(Clientes());
  ds.Open();
  // The test itself never writes NOME on the inserted record, so Post can pass the required check
  // only with the value the observer supplies.
  ds.FieldByName("NOME").required = true;
  ds.AddObserver(&controle);
  ds.Post();  // browsing: nothing to post
  EXPECT_EQ(controle.pedidos, 0);
  ds.Insert();
  ds.FieldByName("CODIGO").SetValue(4);
  ds.DisableControls();
  ds.Post();
  ds.EnableControls();
  EXPECT_EQ(controle.pedidos, 1);
  EXPECT_EQ(ds.FieldByName("NOME").AsString(), "digitado");
  ds.Edit();
  // No field was written in this edit, yet the post still asks, and the count goes from 1 to 2.
  // The Cancel below drops the edit without asking.
  ds.Next();  // leaving the record posts it
  EXPECT_EQ(controle.pedidos, 2);
  ds.Edit();
  ds.Cancel();
  EXPECT_EQ(controle.pedidos, 2);
  ds.RemoveObserver(&controle);
}

// An observer still bound when the dataset goes is told once, and nothing else.
TEST(DataSetObservers, GoingDatasetTellsItsObserversOnlyThat) {
  // Building on Espiao keeps its record and state notices in the same list, so one sent during
  // destruction would show up beside "foi".
  struct Lembra : Espiao {
    DataSet* visto = nullptr;
    void DataSetGone(DataSet& ds) override {
      avisos.push_back("foi");
      visto = &ds;
    }
  } espiao;
  DataSet* endereco = nullptr;
  {
    auto ds = std::make_unique<DataSet>(Clientes());
    ds->Open();
    ds->AddObserver(&espiao);
    // The address is kept only to be compared after the dataset is gone; it must not be
    // dereferenced then.
    endereco = ds.get();
    espiao.avisos.clear();
  }
  EXPECT_EQ(espiao.avisos, (std::vector<std::string>{"foi"}));
  EXPECT_EQ(espiao.visto, endereco);
}

// A subclass sees field notices even while controls are disabled, as the
// wrapper's field-change event needs.
class ComEventoDeCampo : public DataSet {
 public:
  using DataSet::DataSet;
  std::vector<std::string> campos;

 protected:
  // The base call comes first so that observers are still served. The field is read only for
  // deFieldChange, the kind that concerns a single field.
  void DataEvent(DataEventKind kind, Field* field) override {
    DataSet::DataEvent(kind, field);
    if (kind == DataEventKind::deFieldChange) campos.push_back(field->Name());
  }
};

TEST(DataSetObservers, DataEventSeesFieldNoticesWhileDisabled) {
  ComEventoDeCampo ds(Clientes());
  ds.Open();
  ds.DisableControls();
  ds.Edit();
  ds.FieldByName("VALOR").SetValue(1.0);
  ds.Post();
  // Edit and Post send no field notice, so the one write gives one entry.
  EXPECT_EQ(ds.campos, (std::vector<std::string>{"VALOR"}));
}

TEST(DataSetData, TakesAQueryResultWithoutCopyingAndCloseDropsRows) {
  MemTable resultado = Clientes();
  // Points at the cell holding "dois". Moving the table keeps its cells where they are, so an
  // equal address later proves that nothing was copied.
  const Value* celula = &resultado.Rows()[1][1];
  DataSet ds(std::move(resultado));
  EXPECT_EQ(&ds.Table().Rows()[1][1], celula);  // the same cells
  EXPECT_FALSE(ds.Active());
  ds.Open();
  EXPECT_EQ(ds.RecordCount(), 3u);
  ds.Close();
  // Closing drops the rows but keeps the column layout.
  EXPECT_EQ(ds.Table().RowCount(), 0u);
  EXPECT_EQ(ds.Table().ColumnCount(), 3u);

  DataSet leitor;
  // The dataset starts with no table at all. SetData has to work inside the before-open step,
  // since opening then uses the rows it brought.
  leitor.events.beforeOpen = [](DataSet& d) { d.SetData(Clientes()); };  // reads at open
  leitor.Open();
  EXPECT_EQ(leitor.RecordCount(), 3u);
  EXPECT_EQ(leitor.FieldByName("NOME").AsString(), "um");
  // The rows move out to the caller, and the dataset is left empty with its three columns.
  MemTable fora = leitor.TakeData();
  EXPECT_EQ(fora.RowCount(), 3u);
  EXPECT_TRUE(leitor.IsEmpty());
  EXPECT_EQ(leitor.Table().ColumnCount(), 3u);
}

}  // namespace
}  // namespace vyn
