// Sensor intervals: closing and writing TSEN_APONT rows, and the list of
// open intervals shared by handler threads.
#include "production/serverjuv_utils.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/database_helpers.h"
#include "support/fixtures.h"

namespace vyn {
namespace {

// TDateTime counts days, so a second is 1/86400 of one. The tests shift a start with it: 30 * 60 *
// kSecond is half an hour.
constexpr double kSecond = 1.0 / 86400.0;
// The unit is days: 1e-8 * 86400 s is 0.864 ms, so a date that is off by a whole second, as in the
// repaired intervals below, still fails.
constexpr double kMoment = 1e-8;  // under a millisecond, as the columns keep it

TDateTime At(int y, int mo, int d, int h, int mi, int s = 0) { return EncodeDateTime(y, mo, d, h, mi, s); }

TEST(ServerJuvUtilsHours, HoursFromTheSecondArgumentToTheFirst) {
  // The end comes first and the start second, and the sign is kept: 10:30 against 10:00 gives 0.5,
  // the same pair swapped gives -0.5. The 22:00 to 02:00 case shows that the date part counts too.
  const struct {
    TDateTime a, b;
    double want;
  } cases[] = {
      {At(2024, 5, 10, 10, 30), At(2024, 5, 10, 10, 0), 0.5},
      {At(2024, 5, 10, 10, 0), At(2024, 5, 10, 10, 30), -0.5},
      {At(2024, 5, 11, 2, 0), At(2024, 5, 10, 22, 0), 4.0},
      {At(2024, 5, 10, 10, 0, 1), At(2024, 5, 10, 10, 0), 1.0 / 3600},
  };
  // Doubles near 45000 days are about 7e-12 days apart, or 1.7e-10 hours, so the difference of two
  // dates is not exact. 1e-9 hours leaves room for that and still tells one second (2.8e-4 hours)
  // from none.
  for (const auto& c : cases) EXPECT_NEAR(HorasEntre(c.a, c.b), c.want, 1e-9) << c.want;
}

TEST(ServerJuvUtilsList, SetsTheStartOfAKnownSensorAndAddsAnUnknownOne) {
  ApontamentosAbertos lista;
  EXPECT_FALSE(LocalizarApontamentoAberto(lista, 5).has_value());
  RegistrarApontamentoAberto(lista, 5, 100.25);
  RegistrarApontamentoAberto(lista, 7, 200.5);
  // A second registration of sensor 5 replaces 100.25 with 300.75 and adds no entry, so the count
  // below stays at 2.
  RegistrarApontamentoAberto(lista, 5, 300.75);
  ASSERT_EQ(lista.Count(), 2u);
  ASSERT_TRUE(LocalizarApontamentoAberto(lista, 5).has_value());
  // Exact comparison works here because multiples of a quarter have an exact binary form and the
  // list does no arithmetic on them.
  EXPECT_EQ(LocalizarApontamentoAberto(lista, 5)->Inicio, 300.75);
  EXPECT_EQ(LocalizarApontamentoAberto(lista, 7)->Inicio, 200.5);
  EXPECT_FALSE(LocalizarApontamentoAberto(lista, 6).has_value());
}

TEST(ServerJuvUtilsList, ManyThreadsAddingAndReadingKeepOneEntryPerSensor) {
  // Every thread registers the same shared sensors (racing to add each one
  // first) and sensors of its own, and reads between the writes.
  constexpr int kThreads = 16, kShared = 40, kOwn = 25;
  ApontamentosAbertos lista;
  std::vector<std::thread> threads;
  // One counter per thread, so no two threads write the same element and the counting itself needs
  // no lock.
  std::vector<int> misses(kThreads, 0);
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < kShared; ++i) {
        // The start encodes who wrote it: the thread is the whole part and the sensor the
        // fraction, so thread 3 on sensor 25 writes 3.25. This needs kShared to stay below 100.
        RegistrarApontamentoAberto(lista, i, t + i / 100.0);
        // Thread 0 owns 1000 to 1024 and thread 15 owns 16000 to 16024, clear of each other and of
        // the shared 0 to 39. With i reaching 39 and kOwn at 25, the first 15 of them are
        // registered twice, which covers replacing as well as adding.
        const int own = 1000 * (t + 1) + i % kOwn;
        RegistrarApontamentoAberto(lista, own, own);
        // No other thread writes this sensor, so the value read must be exactly the one just
        // written. For a shared sensor only its presence can be checked, since another thread may
        // have replaced the start meanwhile.
        const auto found = LocalizarApontamentoAberto(lista, own);
        if (!found || found->Inicio != own) ++misses[t];
        if (!LocalizarApontamentoAberto(lista, i)) ++misses[t];
      }
    });
  // All threads must be joined before the counters and the list are read, and destroying a
  // std::thread that is still joinable would end the program.
  for (std::thread& t : threads) t.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(misses[t], 0) << "thread " << t;

  const std::vector<ApontamentoAberto> entries = lista.Entries();
  std::set<int> sensors;
  // insert reports false in second when the sensor is already in the set, so two entries for one
  // sensor fail here even if the total happened to fit.
  for (const ApontamentoAberto& a : entries) EXPECT_TRUE(sensors.insert(a.CodigoSensor).second) << a.CodigoSensor;
  // 40 shared sensors plus 16 * 25 own ones make 440 entries.
  EXPECT_EQ(entries.size(), static_cast<size_t>(kShared + kThreads * kOwn));
  for (int i = 0; i < kShared; ++i) {
    const auto found = LocalizarApontamentoAberto(lista, i);
    ASSERT_TRUE(found.has_value()) << i;
    // Whichever thread wrote last, the start is one some thread gave.
    const double thread = found->Inicio - i / 100.0;
    // Taking the sensor's fraction away must leave a whole thread number: 3.25 on sensor 25 gives
    // 3. A start mixed from two writes, or stored under the wrong sensor, would leave a fraction.
    EXPECT_NEAR(thread, std::round(thread), 1e-9) << i;
  }
}

// SetUp runs before each test and gives it a database and a direct connection. The tests count on
// TSEN_APONT starting without rows; one of them counts the whole table.
class ServerJuvUtilsDb : public ::testing::Test {
 protected:
  void SetUp() override {
    database_ = test::FreshDatabase(test::SharedCluster(), "sensor");
    db_ = data::Connection::Direct(test::PgParams(test::SharedCluster(), database_));
  }

  // Inserts the row directly, so the starting state does not depend on the functions under test.
  // Without fim both FIM and QTDE_HORAS are null, which is what makes an interval open; with it
  // the hours are worked out from the two dates.
  void Interval(int sensor, TDateTime inicio, std::optional<TDateTime> fim = std::nullopt, int tipo = 1) {
    db_.Execute(
        "insert into TSEN_APONT (COD_SENSOR, INICIO, FIM, QTDE_HORAS, TIPO) values (:S, :I, :F, :H, :T)",
        {{"S", sensor},
         {"I", Value::FromDateTime(inicio)},
         {"F", fim ? Value::FromDateTime(*fim) : Value()},
         {"H", fim ? Value(HorasEntre(*fim, inicio)) : Value()},
         {"T", tipo}});
  }

  // The order by start fixes the row numbers: index 0 is the earliest interval, whatever order the
  // rows were inserted in.
  MemTable Rows(int sensor) {
    return db_.Query("select * from TSEN_APONT where COD_SENSOR = :S order by INICIO", {{"S", sensor}});
  }

  std::string database_;
  data::Connection db_;
};

TEST_F(ServerJuvUtilsDb, ClosingWritesTheEndAndHoursAndGivesTheNextStart) {
  // Three rules are covered. An end on the start's day is kept and is also the next start. An end
  // on a later day is kept, but the next start is the midnight after the start's day. An end
  // before the start is replaced by the start plus one second, and the next start is one second
  // after that: 10:30:00 gives 10:30:01 and 10:30:02. The last case shows that this repair goes
  // before the midnight rule when the days differ.
  const struct {
    const char* name;
    TDateTime inicio, fim;
    TDateTime wantFim;
    double wantHoras;
    TDateTime wantResult;
  } cases[] = {
      {"same day", At(2024, 5, 10, 10, 0), At(2024, 5, 10, 10, 30), At(2024, 5, 10, 10, 30), 0.5,
       At(2024, 5, 10, 10, 30)},
      {"start after the end, same day", At(2024, 5, 10, 10, 30), At(2024, 5, 10, 10, 0),
       At(2024, 5, 10, 10, 30, 1), 1.0 / 3600, At(2024, 5, 10, 10, 30, 2)},
      // Across midnight the real end and every hour are kept; the next
      // start is the midnight after the start's day.
      {"across midnight", At(2024, 5, 10, 22, 0), At(2024, 5, 11, 2, 0), At(2024, 5, 11, 2, 0), 4.0,
       At(2024, 5, 11, 0, 0)},
      // The same day of the month a month later is another day.
      {"a month apart", At(2024, 4, 10, 10, 0), At(2024, 5, 10, 10, 30), At(2024, 5, 10, 10, 30), 30 * 24 + 0.5,
       At(2024, 4, 11, 0, 0)},
      {"start after the end, day before", At(2024, 5, 11, 0, 10), At(2024, 5, 10, 23, 50),
       At(2024, 5, 11, 0, 10, 1), 1.0 / 3600, At(2024, 5, 11, 0, 10, 2)},
  };
  int sensor = 100;
  for (const auto& c : cases) {
    // A new sensor per case keeps Rows down to one row, as rows of the earlier cases stay in the
    // table. Sensors 101 to 105 and their neighbours 151 to 155 do not overlap.
    ++sensor;
    Interval(sensor, c.inicio);
    Interval(sensor + 50, c.inicio);  // another sensor stays open
    const TDateTime result = FecharIntervaloSensor(db_, sensor, c.inicio, c.fim);
    EXPECT_NEAR(result, c.wantResult, kMoment) << c.name;
    const MemTable rows = Rows(sensor);
    ASSERT_EQ(rows.RowCount(), 1u) << c.name;
    EXPECT_NEAR(rows.Get(0, "FIM").AsDateTime(), c.wantFim, kMoment) << c.name;
    EXPECT_NEAR(rows.Get(0, "QTDE_HORAS").AsFloat(), c.wantHoras, 1e-9) << c.name;
    EXPECT_TRUE(Rows(sensor + 50).Get(0, "FIM").IsNull()) << c.name;
  }
}

// FecharIntervaloSensor picks rows by sensor and null FIM, not by the start it is given, so
// several open rows are all closed in one call.
TEST_F(ServerJuvUtilsDb, EveryOpenRowOfTheSensorIsClosedAlikeAndClosedRowsStay) {
  const TDateTime closedStart = At(2024, 5, 10, 6, 0), closedEnd = At(2024, 5, 10, 7, 0);
  Interval(7, closedStart, closedEnd);
  for (int h : {8, 9, 10}) Interval(7, At(2024, 5, 10, h, 0));
  // The start passed is that of the newest row. Hours taken from each row's own start would be
  // 2.5, 1.5 and 0.5 instead of 0.5 three times.
  FecharIntervaloSensor(db_, 7, At(2024, 5, 10, 10, 0), At(2024, 5, 10, 10, 30));

  const MemTable rows = Rows(7);
  ASSERT_EQ(rows.RowCount(), 4u);
  EXPECT_NEAR(rows.Get(0, "FIM").AsDateTime(), closedEnd, kMoment);
  EXPECT_NEAR(rows.Get(0, "QTDE_HORAS").AsFloat(), 1.0, 1e-9);
  for (size_t r = 1; r < 4; ++r) {
    EXPECT_NEAR(rows.Get(r, "FIM").AsDateTime(), At(2024, 5, 10, 10, 30), kMoment) << r;
    // From the start given, not each row's own.
    EXPECT_NEAR(rows.Get(r, "QTDE_HORAS").AsFloat(), 0.5, 1e-9) << r;
  }
}

TEST_F(ServerJuvUtilsDb, ASensorWithoutAnOpenRowIsLeftAsItWas) {
  Interval(8, At(2024, 5, 10, 6, 0), At(2024, 5, 10, 7, 0));
  // The result comes from the two dates alone, so it is the same when there is no row to close.
  EXPECT_NEAR(FecharIntervaloSensor(db_, 8, At(2024, 5, 10, 10, 0), At(2024, 5, 10, 10, 30)),
              At(2024, 5, 10, 10, 30), kMoment);
  // Sensor 9 has no row at all. The count of 1 at the end shows that closing does not insert one.
  FecharIntervaloSensor(db_, 9, At(2024, 5, 10, 10, 0), At(2024, 5, 10, 10, 30));
  const MemTable rows = Rows(8);
  ASSERT_EQ(rows.RowCount(), 1u);
  EXPECT_NEAR(rows.Get(0, "FIM").AsDateTime(), At(2024, 5, 10, 7, 0), kMoment);
  EXPECT_NEAR(rows.Get(0, "QTDE_HORAS").AsFloat(), 1.0, 1e-9);
  EXPECT_EQ(db_.QueryValue("select count(*) from TSEN_APONT").AsInteger(), 1);
}

class ServerJuvUtilsShift : public ServerJuvUtilsDb {
 protected:
  void SetUp() override {
    // The base SetUp has to run first, as it opens the connection the inserts below use.
    ServerJuvUtilsDb::SetUp();
    db_.Execute("insert into TTURNOMQ values (3, 'Turno A'), (4, 'Turno B')");
    // Sensor 5 is on a machine with shift 3, which exists. Sensor 6 is on one with shift 99, which
    // has no row in TTURNOMQ.
    db_.Execute(
        "insert into TMAQUINA (COD_EMPRESA, CODIGO, NOME, COD_SENSOR, COD_TURNO_MAQ) values "
        "(1, 10, 'Torno', 5, 3), (1, 11, 'Fresa', 6, 99)");
    // The values go in by column position. As the cases below show, the second one is the TURNO
    // that the exception forces (1 for 20, 0 for 21), the fourth is the shift it applies to, and a
    // last value of 1 takes 22 out of use.
    db_.Execute(
        "insert into TDIAS_EXCECAO values (20, 1, 'Feriado', 3, 0), (21, 0, 'Parada coletiva', 3, 0), "
        "(22, 1, 'Inativa', 3, 1), (23, 1, 'Outro turno', 4, 0)");
    // These three details cover the same day and differ in their change date: April, March and
    // none. Only 200, changed last, may be chosen.
    Detail(200, 20, "Expediente especial", At(2024, 5, 1, 0, 0), At(2024, 5, 1, 23, 59, 59), At(2024, 4, 1, 0, 0));
    Detail(201, 20, "Versão antiga", At(2024, 5, 1, 0, 0), At(2024, 5, 1, 23, 59, 59), At(2024, 3, 1, 0, 0));
    Detail(202, 20, "Nunca alterada", At(2024, 5, 1, 0, 0), At(2024, 5, 1, 23, 59, 59), std::nullopt);
    Detail(210, 21, "Natal", At(2024, 12, 24, 0, 0), At(2024, 12, 26, 23, 59, 59), At(2024, 11, 1, 0, 0));
    // This detail and the next cover 10 June, the day of the first two cases, so either would show
    // in the result if its exception were counted.
    Detail(220, 22, "Não vale", At(2024, 6, 10, 0, 0), At(2024, 6, 10, 23, 59, 59), At(2024, 5, 1, 0, 0));
    Detail(230, 23, "Não vale", At(2024, 6, 10, 0, 0), At(2024, 6, 10, 23, 59, 59), At(2024, 5, 1, 0, 0));
  }

  void Detail(int code, int exception, const std::string& text, TDateTime from, TDateTime to,
              std::optional<TDateTime> changed) {
    db_.Execute("insert into TDIAS_EXCECAODET values (:C, :E, :D, :I, :F, :A)",
                {{"C", code},
                 {"E", exception},
                 {"D", text},
                 {"I", Value::FromDateTime(from)},
                 {"F", Value::FromDateTime(to)},
                 {"A", changed ? Value::FromDateTime(*changed) : Value()}});
  }

  // The start is part of the key because one test writes several intervals for sensor 5, and the
  // sensor alone would return them all.
  MemTable RowAt(int sensor, TDateTime inicio) {
    return db_.Query("select * from TSEN_APONT where COD_SENSOR = :S and INICIO = :I",
                     {{"S", sensor}, {"I", Value::FromDateTime(inicio)}});
  }

  // GoogleTest builds a fixture object for each test, so the list starts empty every time.
  ApontamentosAbertos lista_;
};

TEST_F(ServerJuvUtilsShift, TheExceptionDayOrTheShiftDecidesTurnoAndItsReason) {
  // Without a matching exception the caller's turno is kept and the reason names the shift. Detail
  // periods include their first instant (24 December 00:00) and are over by 27 December 00:00.
  // Sensor 77 has no machine and so no shift, which is why the exception of 1 May does not reach
  // it and the reason ends in "0 - ".
  const struct {
    int sensor;
    TDateTime inicio;
    int turno;
    int wantTurno;
    std::string wantMotivo;
    int wantExcecao, wantDetalhe;
  } cases[] = {
      // An inactive exception and one of another shift do not count.
      {5, At(2024, 6, 10, 8, 0), 1, 1, "Dentro do turno, 3 - Turno A", 0, 0},
      {5, At(2024, 6, 10, 9, 0), 0, 0, "Fora do turno, 3 - Turno A", 0, 0},
      // The latest changed detail wins; the exception overrides the caller.
      {5, At(2024, 5, 1, 8, 0), 0, 1, "Dentro do turno, 20 - Feriado - Expediente especial", 20, 200},
      {5, At(2024, 12, 25, 10, 0), 1, 0, "Fora do turno, 21 - Parada coletiva - Natal", 21, 210},
      {5, At(2024, 12, 24, 0, 0), 1, 0, "Fora do turno, 21 - Parada coletiva - Natal", 21, 210},
      {5, At(2024, 12, 27, 0, 0), 1, 1, "Dentro do turno, 3 - Turno A", 0, 0},
      // No machine with the sensor, and a machine whose shift is missing.
      {77, At(2024, 5, 1, 8, 0), 1, 1, "Dentro do turno, 0 - ", 0, 0},
      {6, At(2024, 5, 1, 8, 0), 0, 0, "Fora do turno, 0 - ", 0, 0},
  };
  for (const auto& c : cases) {
    GravarIntervaloSensor(db_, c.sensor, 4, c.inicio, c.turno, lista_, "VYNConnect", "Produzindo");
    const MemTable row = RowAt(c.sensor, c.inicio);
    ASSERT_EQ(row.RowCount(), 1u) << c.wantMotivo;
    EXPECT_EQ(row.Get(0, "TURNO").AsInteger(), c.wantTurno) << c.wantMotivo;
    EXPECT_EQ(row.Get(0, "MOTIVO_TURNO").AsString(), c.wantMotivo);
    EXPECT_EQ(row.Get(0, "COD_EXCECAO").AsInteger(), c.wantExcecao) << c.wantMotivo;
    EXPECT_EQ(row.Get(0, "COD_EXCECAODET").AsInteger(), c.wantDetalhe) << c.wantMotivo;
    EXPECT_EQ(row.Get(0, "TIPO").AsInteger(), 4);
    EXPECT_EQ(row.Get(0, "APLICACAO").AsString(), "VYNConnect");
    EXPECT_EQ(row.Get(0, "TITULO").AsString(), "Produzindo");
    EXPECT_TRUE(row.Get(0, "FIM").IsNull());
    // The list follows the last write, not the latest date: sensor 5 goes from 10 June back to 1
    // May, and the entry must go back with it.
    const auto entry = LocalizarApontamentoAberto(lista_, c.sensor);
    ASSERT_TRUE(entry.has_value());
    EXPECT_EQ(entry->Inicio, c.inicio);
  }
}

TEST_F(ServerJuvUtilsShift, ARowAtTheStartIsUpdatedOtherwiseOneIsInserted) {
  const TDateTime t = At(2024, 6, 10, 8, 0);
  // The row starts out closed at 09:00 and with type 1, so the checks can tell a changed field
  // from one left alone.
  Interval(5, t, At(2024, 6, 10, 9, 0), 1);
  GravarIntervaloSensor(db_, 5, 2, t, 0, lista_, "App", "Parado");
  MemTable rows = Rows(5);
  ASSERT_EQ(rows.RowCount(), 1u);
  EXPECT_EQ(rows.Get(0, "TIPO").AsInteger(), 2);
  EXPECT_EQ(rows.Get(0, "MOTIVO_TURNO").AsString(), "Fora do turno, 3 - Turno A");
  EXPECT_EQ(rows.Get(0, "TITULO").AsString(), "Parado");
  // The update leaves the end as it was.
  EXPECT_NEAR(rows.Get(0, "FIM").AsDateTime(), At(2024, 6, 10, 9, 0), kMoment);

  // Only an earlier row, or only a later one: a new open row.
  GravarIntervaloSensor(db_, 5, 3, t + 30 * 60 * kSecond, 1, lista_, "App", "Produzindo");
  // Ordered by start, the rows are now 07:30 with type 4, 08:00 with type 2 and 08:30 with type 3.
  GravarIntervaloSensor(db_, 5, 4, t - 30 * 60 * kSecond, 1, lista_, "App", "Setup");
  rows = Rows(5);
  ASSERT_EQ(rows.RowCount(), 3u);
  EXPECT_EQ(rows.Get(0, "TIPO").AsInteger(), 4);
  EXPECT_EQ(rows.Get(1, "TIPO").AsInteger(), 2);
  EXPECT_EQ(rows.Get(2, "TIPO").AsInteger(), 3);
  EXPECT_TRUE(rows.Get(2, "FIM").IsNull());
  // Three rows but one entry, since the list is keyed by sensor. It holds 07:30, the start written
  // last, though 08:30 is later.
  EXPECT_EQ(lista_.Count(), 1u);
  EXPECT_EQ(LocalizarApontamentoAberto(lista_, 5)->Inicio, t - 30 * 60 * kSecond);
}

TEST_F(ServerJuvUtilsShift, AFailedWriteNamesTheTableAndCarriesTheDatabaseMessage) {
  db_.Execute(
      "create function recusa_tipo() returns trigger language plpgsql as $$ begin "
      "if new.TIPO = 13 then raise exception 'tipo 13 recusado'; end if; return new; end $$");
  // Firing on both insert and update lets one trigger refuse either way of writing the interval.
  db_.Execute(
      "create trigger recusa_tipo before insert or update on TSEN_APONT for each row execute function recusa_tipo()");
  const TDateTime existing = At(2024, 6, 10, 8, 0);
  Interval(5, existing);

  // The database's own message for the same refusal.
  std::string databaseMessage;
  // The table holds one row of type 1, so this update fires the trigger once and fails, leaving
  // the row as it was.
  try {
    db_.Execute("update TSEN_APONT set TIPO = 13");
  } catch (const data::DatabaseError& e) {
    databaseMessage = e.what();
  }
  // Without this check an update that did not fail would leave the text empty, and the expected
  // message would be built from nothing.
  ASSERT_NE(databaseMessage.find("tipo 13 recusado"), std::string::npos) << databaseMessage;
  const std::string want = "Não foi possível inserir um registro na tsen_apont\r\nErro: " + databaseMessage;

  // The first start has a row and takes the update path; the second has none and takes the insert
  // path. The message speaks of inserting in both cases.
  for (const TDateTime inicio : {existing, At(2024, 6, 11, 8, 0)}) {  // update, then insert
    try {
      GravarIntervaloSensor(db_, 5, 13, inicio, 1, lista_, "App", "Parado");
      ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(e.what(), want);
    }
  }
  // Nothing was recorded as open.
  EXPECT_EQ(lista_.Count(), 0u);
  // Only the row inserted by the test remains, so the refused insert left nothing behind.
  EXPECT_EQ(Rows(5).RowCount(), 1u);
}

}  // namespace
}  // namespace vyn
