// Named parameters: found by name whatever its letter case, one entry per
// name, the same with a few names as with a record's hundred.
#include "framework/data/connection/params.h"

#include <gtest/gtest.h>

#include <string>

namespace vyn::data {
namespace {

TEST(Params, NamesIgnoreLetterCaseAndAreKeptOnceWithFewOrMany) {
  for (const int count : {3, 11, 12, 13, 120}) {
    SCOPED_TRACE(count);
    Params p;
    for (int i = 0; i < count; ++i) p.Set("Campo_" + std::to_string(i), int64_t{i});
    p.SetNull("COD_EMPRESA", FieldType::dtInt32);
    // Replaced in place, under another spelling.
    p.Set("campo_0", std::string("novo"));
    p.Set("cod_empresa", int64_t{7});
    p.SetNull("CAMPO_" + std::to_string(count - 1), FieldType::dtDouble);
    ASSERT_EQ(p.Entries().size(), static_cast<size_t>(count) + 1);
    EXPECT_EQ(p.Entries()[0].name, "Campo_0");  // the first spelling stays
    EXPECT_EQ(p.Find("CAMPO_0")->value.AsString(), "novo");
    EXPECT_EQ(p.Find("Cod_Empresa")->value.AsInteger(), 7);
    EXPECT_EQ(p.Find("Cod_Empresa")->nullType, FieldType::dtUnknown);  // a value again
    const Params::Entry* last = p.Find("campo_" + std::to_string(count - 1));
    ASSERT_NE(last, nullptr);
    EXPECT_TRUE(last->value.IsNull());
    EXPECT_EQ(last->nullType, FieldType::dtDouble);
    for (int i = 1; i < count - 1; ++i) ASSERT_EQ(p.Find("CAMPO_" + std::to_string(i))->value.AsInteger(), i);
    EXPECT_EQ(p.Find("CAMPO_" + std::to_string(count)), nullptr);
    EXPECT_EQ(p.Find("CAMPO"), nullptr);
    EXPECT_EQ(p.Find(""), nullptr);
    // A copy finds its own entries.
    const Params copy = p;
    EXPECT_EQ(copy.Find("campo_0"), &copy.Entries()[0]);
  }
}

}  // namespace
}  // namespace vyn::data
