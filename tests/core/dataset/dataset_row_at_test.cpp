// Reading the rows a dataset shows by position, without moving its cursor.
#include <gtest/gtest.h>

#include <stdexcept>

#include "core/dataset/dataset.h"

namespace vyn {
namespace {

TEST(DataSetRowAt, FollowsIndexAndFilterAndLeavesTheCursor) {
  MemTable t("T");
  t.AddColumn({"N", FieldType::dtInt32});
  for (int n : {3, 1, 2}) t.AppendRow({Value(n)});
  DataSet ds(std::move(t));
  ds.Open();
  ds.MoveTo(1);
  EXPECT_EQ(ds.RowAt(0)[0].AsInteger(), 3);
  ds.SetIndexFieldNames("N");
  ds.MoveTo(2);
  EXPECT_EQ(ds.RowAt(0)[0].AsInteger(), 1);
  EXPECT_EQ(ds.RowAt(2)[0].AsInteger(), 3);
  EXPECT_EQ(ds.RecNo(), 2u);
  ds.SetFilter("N > 1");
  ds.SetFiltered(true);
  ASSERT_EQ(ds.RecordCount(), 2u);
  EXPECT_EQ(ds.RowAt(0)[0].AsInteger(), 2);
  EXPECT_THROW(ds.RowAt(2), std::out_of_range);
  // A pending edit is in the field, not yet in the row.
  ds.First();
  ds.Edit();
  ds.FieldByName("N").SetValue(Value(9));
  EXPECT_EQ(ds.RowAt(0)[0].AsInteger(), 2);
}

}  // namespace
}  // namespace vyn
