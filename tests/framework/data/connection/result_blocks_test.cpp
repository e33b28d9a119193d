// PostgreSQL results arrive many rows per fetch, every column bound to a
// buffer of its own width: rows across block boundaries, NULLs, and cells
// just under, at and past the width they are bound with (those are read
// again whole) must come back as they went in.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/datetime.h"
#include "framework/data/connection/connection.h"
#include "support/database_helpers.h"
#include "support/fixtures.h"

namespace vyn::data {
namespace {

using test::PgParams;
using test::SharedCluster;

// Windows-1252 letters past ASCII, two and three bytes each in UTF-8.
const std::string kLetters = "çãéüÇÕ€—“”‰ŒžŸ";

std::string Text(size_t bytes, int seed) {
  std::string s;
  while (s.size() < bytes) s += seed % 2 ? kLetters : "Observação do turno " + std::to_string(seed) + "; ";
  // Cut at a character's start so the text stays UTF-8.
  size_t cut = bytes;
  while (cut > 0 && (static_cast<unsigned char>(s[cut]) & 0xC0) == 0x80) --cut;
  return s.substr(0, cut);
}

std::string Bytes(size_t size, int seed) {
  std::string b(size, '\0');
  for (size_t i = 0; i < size; ++i) b[i] = static_cast<char>((i * 31 + static_cast<size_t>(seed)) % 256);
  return b;
}

std::string Digits(size_t count, int seed) {
  std::string d;
  for (size_t i = 0; i < count; ++i) d += static_cast<char>('1' + (i + static_cast<size_t>(seed)) % 9);
  return d;
}

struct Row {
  int64_t k;
  Value text, shortText, number, bytes, moment, day, time, flag, counter;
};

// Lengths around the widths cells are bound with (512 bytes for text and
// bytes of no declared size, 64 for decimals), then far past them.
std::vector<Row> Rows() {
  const std::vector<size_t> textSizes = {0, 1, 510, 511, 512, 513, 1023, 1024, 1025, 20000};
  const std::vector<size_t> byteSizes = {0, 1, 511, 512, 513, 5000};
  const std::vector<std::string> numbers = {"0", "-0.5", "12.345", "-" + Digits(30, 1) + "." + Digits(33, 2),
                                            Digits(62, 3), Digits(63, 4), Digits(64, 5), Digits(90, 6) + ".5"};
  std::vector<Row> rows;
  for (int i = 0; i < 150; ++i) {
    Row r;
    r.k = i;
    if (i % 7 == 3) {  // NULL in every column, in all of the blocks
      r.text = r.shortText = r.number = r.bytes = r.moment = r.day = r.time = r.flag = r.counter = Value::Null();
    } else {
      r.text = Value(Text(textSizes[static_cast<size_t>(i) % textSizes.size()], i));
      r.shortText = Value(std::string(i % 3 ? "€€€€€" : "Peça"));
      r.number = Value::FromDecimalText(numbers[static_cast<size_t>(i) % numbers.size()]);
      r.bytes = Value::FromBytes(Bytes(byteSizes[static_cast<size_t>(i) % byteSizes.size()], i));
      r.moment = Value::FromDateTime(EncodeDateTime(2024, 1 + i % 12, 1 + i % 28, i % 24, i % 60, (i * 7) % 60, i % 1000));
      r.day = Value::FromDateTime(EncodeDate(1899 + i, 12, 30));
      r.time = Value::FromDateTime(EncodeTime(i % 24, (i * 3) % 60, (i * 11) % 60, (i * 37) % 1000));
      r.flag = Value(i % 2 == 0);
      r.counter = Value(int64_t{9000000000} * (i % 2 ? -1 : 1) + i);
    }
    rows.push_back(std::move(r));
  }
  return rows;
}

class ResultBlocks : public ::testing::Test {
 protected:
  void SetUp() override {
    conn_ = Connection::Direct(PgParams(SharedCluster(), test::FreshDatabase(SharedCluster(), "blocks")));
    conn_.Execute(
        "create table B (K integer, T text, V varchar(5), N numeric, Y bytea, TS timestamp(3), D date, "
        "TM time(3), L boolean, C bigint)");
  }
  Connection conn_;
};

TEST_F(ResultBlocks, EveryCellComesBackAsItWentInAcrossBlocks) {
  const std::vector<Row> rows = Rows();
  for (const Row& r : rows)
    conn_.Execute("insert into B values (:K, :T, :V, :N, :Y, :TS, :D, :TM, :L, :C)",
                  {{"K", r.k}, {"T", r.text}, {"V", r.shortText}, {"N", r.number}, {"Y", r.bytes},
                   {"TS", r.moment}, {"D", r.day}, {"TM", r.time}, {"L", r.flag}, {"C", r.counter}});
  const MemTable t = conn_.Query("select K, T, V, N, Y, TS, D, TM, L, C from B order by K");
  ASSERT_EQ(t.RowCount(), rows.size());
  for (size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE("row " + std::to_string(i));
    const Row& r = rows[i];
    EXPECT_EQ(t.Get(i, "K"), Value(r.k));
    EXPECT_TRUE(t.Get(i, "T") == r.text) << t.Get(i, "T").AsString().size() << " bytes against "
                                         << r.text.AsString().size();
    EXPECT_EQ(t.Get(i, "V"), r.shortText);
    EXPECT_EQ(t.Get(i, "N"), r.number) << t.Get(i, "N").AsString();
    EXPECT_TRUE(t.Get(i, "Y") == r.bytes);
    EXPECT_EQ(t.Get(i, "TS"), r.moment);
    EXPECT_EQ(t.Get(i, "D"), r.day);
    EXPECT_EQ(t.Get(i, "TM").IsNull(), r.time.IsNull());
    if (!r.time.IsNull()) EXPECT_EQ(t.Get(i, "TM").AsDateTime(), r.time.AsDateTime());
    EXPECT_EQ(t.Get(i, "L"), r.flag);
    EXPECT_EQ(t.Get(i, "C"), r.counter);
  }
}

TEST_F(ResultBlocks, ResultsOfEveryLengthAroundABlock) {
  conn_.Execute("insert into B (K, T) select g, 'linha ' || g from generate_series(1, 200) g");
  for (const int rows : {0, 1, 63, 64, 65, 128, 129, 200}) {
    SCOPED_TRACE(rows);
    const MemTable t = conn_.Query("select K, T from B where K <= :N order by K", {{"N", int64_t{rows}}});
    ASSERT_EQ(t.RowCount(), static_cast<size_t>(rows));
    for (size_t r = 0; r < t.RowCount(); ++r) {
      ASSERT_EQ(t.Get(r, "K"), Value(static_cast<int64_t>(r + 1)));
      ASSERT_EQ(t.Get(r, "T"), Value("linha " + std::to_string(r + 1)));
    }
  }
  // The statement after a block fetch starts clean on the same link.
  EXPECT_EQ(conn_.QueryValue("select count(*) from B"), Value(int64_t{200}));
}

TEST_F(ResultBlocks, AWideResultComesWholeInSmallerBlocks) {
  // 120 columns of 300 characters: more than one block's bytes in a row.
  std::string columns, values;
  for (int c = 0; c < 120; ++c) {
    columns += ", C" + std::to_string(c) + " varchar(300)";
    values += ", repeat('ç', 299 - " + std::to_string(c) + ") || g";
  }
  conn_.Execute("create table W (K integer" + columns + ")");
  conn_.Execute("insert into W select g" + values + " from generate_series(1, 5) g");
  const MemTable t = conn_.Query("select * from W order by K");
  ASSERT_EQ(t.RowCount(), 5u);
  ASSERT_EQ(t.ColumnCount(), 121u);
  for (size_t r = 0; r < t.RowCount(); ++r)
    for (int c = 0; c < 120; ++c) {
      std::string want;
      for (int i = 0; i < 299 - c; ++i) want += "ç";
      ASSERT_EQ(t.Get(r, static_cast<size_t>(c + 1)), Value(want + std::to_string(r + 1))) << r << " " << c;
    }
}

}  // namespace
}  // namespace vyn::data
