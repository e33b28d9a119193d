// Tables handlers build: the stream type of each declared field, and the
// dashboards' machine-status table.
#include "handlers/shared/handler_table.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "handlers/shared/thread_mensagem_compartilhado.h"
#include "messaging/dataset_transport.h"
#include "messaging/table_stream.h"

namespace vyn {
namespace {

// ColumnOf turns a field declaration into a stream column. Each case checks that the type is
// mapped, the declared size is carried over unchanged (10 for the string, 0 for the rest) and the
// column accepts nulls. ftFloat and ftExtended both end as dtDouble, so the mapping can't be
// reversed from the column alone.
TEST(HandlerTables, EachFieldTypeHasItsStreamType) {
  const struct {
    TFieldType field;
    int32_t size;
    FieldType want;
  } cases[] = {
      {TFieldType::ftInteger, 0, FieldType::dtInt32},     {TFieldType::ftString, 10, FieldType::dtAnsiString},
      {TFieldType::ftDateTime, 0, FieldType::dtDateTime}, {TFieldType::ftFloat, 0, FieldType::dtDouble},
      {TFieldType::ftExtended, 0, FieldType::dtDouble},   {TFieldType::ftMemo, 0, FieldType::dtWideMemo},
      {TFieldType::ftBlob, 0, FieldType::dtBlob},
  };
  for (const auto& c : cases) {
    const Column col = ColumnOf({"X", c.field, c.size});
    EXPECT_EQ(col.type, c.want) << FieldTypeName(c.want);
    EXPECT_EQ(col.size, c.size);
    EXPECT_TRUE(col.allowNull);
  }
  // A string has to declare its length: size 0, which the other field types above pass with, is
  // refused for ftString with an exception.
  EXPECT_THROW(ColumnOf({"X", TFieldType::ftString, 0}), std::invalid_argument);
}

// The comparison goes by position, so reordering the columns in CriarDataSetMaquinas fails here
// just as a renamed or resized one does.
TEST(HandlerTables, TheMachineStatusTableHasTheDashboardsFields) {
  const MemTable t = ThreadMensagemCompartilhado::CriarDataSetMaquinas();
  const struct {
    const char* name;
    FieldType type;
    int32_t size;
  } want[] = {
      {"COD_MAQUINA", FieldType::dtInt32, 0},
      {"NOME_MAQUINA", FieldType::dtAnsiString, 100},
      {"STATUS_SENSOR", FieldType::dtAnsiString, 100},
      {"STATUS_SENSOR_DATA", FieldType::dtDateTime, 0},
      {"STATUS_PROCESSO", FieldType::dtAnsiString, 100},
      {"STATUS_PROCESSO_DATA", FieldType::dtDateTime, 0},
      {"STATUS_MAQUINA", FieldType::dtAnsiString, 100},
      {"DENTRO_PRAZO", FieldType::dtAnsiString, 50},
      {"TIPO_SERVICO_EXECUCAO", FieldType::dtInt32, 0},
      {"TIPO_SERVICO_EXECUCAO_NOME", FieldType::dtAnsiString, 50},
      {"QTDE_OPERACOES", FieldType::dtInt32, 0},
      {"QTDE_OPERACOES_HORAS", FieldType::dtDouble, 0},
      {"SENSORIZADA", FieldType::dtInt32, 0},
      {"APONT_SIMULT", FieldType::dtInt32, 0},
      {"OP_EXECUCAO", FieldType::dtWideMemo, 0},
      {"OEE", FieldType::dtDouble, 0},
  };
  // This has to stop the test on a mismatch, because the loop below indexes Columns() up to the
  // length of want and would read past the end of a shorter table.
  ASSERT_EQ(t.ColumnCount(), std::size(want));
  EXPECT_EQ(t.RowCount(), 0u);
  for (size_t k = 0; k < std::size(want); ++k) {
    SCOPED_TRACE(want[k].name);
    EXPECT_EQ(t.Columns()[k].name, want[k].name);
    EXPECT_EQ(t.Columns()[k].type, want[k].type);
    EXPECT_EQ(t.Columns()[k].size, want[k].size);
  }
}

// A dashboard row filled as the status push fills it survives the dataset
// text whole, an over-long name and a big memo included.
TEST(HandlerTables, AFilledStatusRowTravels) {
  MemTable t = ThreadMensagemCompartilhado::CriarDataSetMaquinas();
  const size_t r = t.AppendRow();
  // 130 characters against the 100 declared for NOME_MAQUINA, so a cut at the declared size, in
  // Set or in the stream, would show.
  const std::string longName(130, 'x');
  // 70000 is more than a 16-bit length can count (65535). The accented ending added below also
  // puts non-ASCII text at the very end, where a cut or a wrong conversion would be seen.
  const std::string memo(70000, 'm');
  t.Set(r, "COD_MAQUINA", Value(4));
  t.Set(r, "NOME_MAQUINA", Value(longName));
  t.Set(r, "STATUS_PROCESSO_DATA", Value::FromDateTime(EncodeDateTime(2024, 3, 5, 9, 30, 0, 250)));
  t.Set(r, "QTDE_OPERACOES_HORAS", Value(12.75));
  t.Set(r, "OP_EXECUCAO", Value(memo + "ção"));
  MemTable back;
  VYNFDTransport::ConvertFromString(back, VYNFDTransport::ConvertToString(t));
  ASSERT_EQ(back.RowCount(), 1u);
  EXPECT_EQ(back.Get(0, "NOME_MAQUINA"), Value(longName));
  EXPECT_EQ(back.Columns()[back.ColumnIndex("NOME_MAQUINA")].size, 130);  // the stream's size grew
  EXPECT_EQ(back.Get(0, "OP_EXECUCAO"), Value(memo + "ção"));
  // Dates are fractions of a day, so 1e-9 is under a tenth of a millisecond: rounding in the text
  // is tolerated, but losing the 250 ms would fail.
  EXPECT_NEAR(back.Get(0, "STATUS_PROCESSO_DATA").AsDateTime(), EncodeDateTime(2024, 3, 5, 9, 30, 0, 250), 1e-9);
  EXPECT_EQ(back.Get(0, "QTDE_OPERACOES_HORAS"), Value(12.75));
  // OEE was left unset: it has to come back as null, not as 0, and the column keeps its type even
  // with no value to show it.
  EXPECT_TRUE(back.Get(0, "OEE").IsNull());
  EXPECT_EQ(back.Columns()[back.ColumnIndex("OEE")].type, FieldType::dtDouble);
}

}  // namespace
}  // namespace vyn
