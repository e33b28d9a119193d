// The dataset text of a query-sized table against zlib alone on the same
// table stream. zlib is the one layer of the text that has to do real work;
// the stream, Base64 and JSON layers around it should cost no more than it
// does, so the ratios printed at the end are what counts. Google Benchmark
// runs one benchmark after the other; here each pair takes turns instead,
// one run of each per round, the order swapped every round, so a busy
// machine's drift weighs on both alike.
//
//   dataset_text_bench [--rounds=N] [Google Benchmark flags]
#include <benchmark/benchmark.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/ratio.h"
#include "core/datetime.h"
#include "core/dataset/mem_table.h"
#include "core/zlib_codec.h"
#include "messaging/dataset_transport.h"
#include "messaging/table_stream.h"

namespace {

using vyn::Column;
using vyn::FieldType;
using vyn::MemTable;
using vyn::Value;

constexpr size_t kRows = 10000;
constexpr uint32_t kSeed = 20240311;

// Deterministic on every platform: the standard distributions are not.
class Rng {
 public:
  explicit Rng(uint32_t seed) : gen_(seed) {}
  // In [lo, hi].
  int64_t Int(int64_t lo, int64_t hi) {
    return lo + static_cast<int64_t>(gen_() % static_cast<uint64_t>(hi - lo + 1));
  }
  bool Chance(int percent) { return Int(0, 99) < percent; }
  template <class T>
  const T& Pick(const std::vector<T>& from) {
    return from[static_cast<size_t>(Int(0, static_cast<int64_t>(from.size()) - 1))];
  }

 private:
  std::mt19937 gen_;
};

Column Col(std::string name, FieldType type, int32_t size = 0, int32_t precision = 0, int32_t scale = 0) {
  Column c;
  c.name = std::move(name);
  c.type = type;
  c.size = size;
  c.precision = precision;
  c.scale = scale;
  return c;
}

std::string Digits(Rng& rng, int64_t whole, int places) {
  std::string text = std::to_string(whole);
  if (places > 0) {
    std::string fraction = std::to_string(rng.Int(0, [&] {
      int64_t p = 1;
      for (int i = 0; i < places; ++i) p *= 10;
      return p - 1;
    }()));
    fraction.insert(0, static_cast<size_t>(places) - fraction.size(), '0');
    text += "." + fraction;
  }
  return text;
}

// A production-report-like query result: counters, measures, money, dates,
// codes, descriptions and names in Portuguese (accents, the euro sign) and
// names from other scripts in the wide columns; some cells NULL.
MemTable BuildTable() {
  const std::vector<std::string> words = {
      "Peça",     "injeção",  "tampa",    "ação",      "usinagem", "rosca",    "válvula",  "eixo",
      "montagem", "conexão",  "inspeção", "embalagem", "lote",     "refugo",   "máquina",  "ferramenta",
      "molde",    "troca",    "parada",   "manutenção", "ajuste",  "temperatura", "pressão", "40°C",
      "€",        "nº",       "calibração", "operação", "setup",   "qualidade"};
  const std::vector<std::string> names = {
      "José da Conceição", "Maria Antônia",  "João Gonçalves", "Ana Lúcia Brandão", "Thiago Müller",
      "Łukasz Wiśniewski", "田中 太郎",       "Zoë Ångström",   "Ñuño Peña",         "Ольга Петрова",
      "Carlos Eduardo",    "Fátima Araújo"};
  const std::vector<std::string> notes = {
      "Sem ocorrências no turno.",
      "Parada para troca de molde; setup concluído às 14h.",
      "Refugo acima da meta — verificar temperatura do cilindro (≥ 230 °C).",
      "Material do lote anterior; reinspeção solicitada pela qualidade.",
      "Operador em treinamento: acompanhar primeira hora de produção.",
      "Falha no sensor de presença ✓ corrigida pela manutenção.",
      "生产正常, 无异常.",
  };

  MemTable t("qryApontamentos");
  t.AddColumn(Col("ID_APONTAMENTO", FieldType::dtInt32));
  t.AddColumn(Col("ID_MAQUINA", FieldType::dtInt16));
  t.AddColumn(Col("PESO_KG", FieldType::dtDouble));
  t.AddColumn(Col("VALOR_UNIT", FieldType::dtCurrency, 0, 19, 4));
  t.AddColumn(Col("QUANTIDADE", FieldType::dtBCD, 0, 18, 2));
  t.AddColumn(Col("DATA_PRODUCAO", FieldType::dtDate));
  t.AddColumn(Col("INICIO", FieldType::dtDateTimeStamp));
  t.AddColumn(Col("FIM", FieldType::dtDateTime));
  t.AddColumn(Col("COD_PRODUTO", FieldType::dtAnsiString, 20));
  t.AddColumn(Col("DESCRICAO", FieldType::dtAnsiString, 200));
  t.AddColumn(Col("OPERADOR", FieldType::dtWideString, 60));
  t.AddColumn(Col("OBSERVACAO", FieldType::dtWideString, 500));

  Rng rng(kSeed);
  const vyn::TDateTime firstDay = vyn::EncodeDateTime(2024, 1, 1, 0, 0, 0, 0);
  for (size_t i = 0; i < kRows; ++i) {
    const vyn::TDateTime day = firstDay + static_cast<double>(rng.Int(0, 365));
    const vyn::TDateTime start =
        day + static_cast<double>(rng.Int(0, 86399999)) / vyn::kMSecsPerDay;
    const vyn::TDateTime end = start + static_cast<double>(rng.Int(60000, 8 * 3600000)) / vyn::kMSecsPerDay;

    std::string description;
    for (int64_t w = rng.Int(3, 14); w > 0; --w) {
      if (!description.empty()) description += ' ';
      description += rng.Pick(words);
    }
    std::string note;
    for (int64_t n = rng.Int(1, 4); n > 0; --n) {
      if (!note.empty()) note += ' ';
      note += rng.Pick(notes);
    }
    char code[16];
    std::snprintf(code, sizeof code, "PRD-%06d", static_cast<int>(rng.Int(1, 4000)));

    MemTable::Row row;
    row.reserve(12);
    row.emplace_back(static_cast<int64_t>(100000 + i));
    row.emplace_back(rng.Int(1, 250));
    row.push_back(rng.Chance(5) ? Value::Null() : Value(static_cast<double>(rng.Int(1, 2000000)) / 1000.0));
    row.push_back(Value::FromDecimalText(Digits(rng, rng.Int(0, 99999), 4)));
    row.push_back(rng.Chance(3) ? Value::Null() : Value::FromDecimalText(Digits(rng, rng.Int(0, 500000), 2)));
    row.push_back(Value::FromDateTime(day));
    row.push_back(Value::FromDateTime(start));
    row.push_back(rng.Chance(10) ? Value::Null() : Value::FromDateTime(end));
    row.emplace_back(std::string(code));
    row.emplace_back(std::move(description));
    row.emplace_back(rng.Pick(names));
    row.push_back(rng.Chance(35) ? Value::Null() : Value(std::move(note)));
    t.AppendRow(std::move(row));
  }
  return t;
}

// Built once and shared by every benchmark, outside the timed parts.
struct Fixture {
  MemTable table = BuildTable();
  std::string stream = vyn::TableToBinaryStream(table);
  std::string compressed = vyn::ZlibCompress(stream);
  std::string text = vyn::VYNFDTransport::ConvertToString(table);
};

const Fixture& Data() {
  static const Fixture f = [] {
    Fixture x;
    // The read benchmark must read back what was written.
    MemTable back;
    vyn::VYNFDTransport::ConvertFromString(back, x.text);
    bool same = back.RowCount() == x.table.RowCount() && back.ColumnCount() == x.table.ColumnCount();
    for (size_t r = 0; same && r < back.RowCount(); r += 997)
      for (size_t c = 0; same && c < back.ColumnCount(); ++c)
        // Decimals come back without trailing zeros: compare their values.
        if (vyn::IsDecimalType(x.table.Columns()[c].type)
                ? back.Get(r, c).AsFloat() != x.table.Get(r, c).AsFloat()
                : back.Get(r, c).AsString() != x.table.Get(r, c).AsString()) {
          std::fprintf(stderr, "row %zu column %s: '%s' read back as '%s'\n", r, x.table.Columns()[c].name.c_str(),
                       x.table.Get(r, c).AsString().c_str(), back.Get(r, c).AsString().c_str());
          same = false;
        }
    if (!same) throw std::runtime_error("the dataset text does not read back as the table written");
    return x;
  }();
  return f;
}

void Describe(benchmark::State& state) {
  const Fixture& d = Data();
  state.counters["stream_bytes"] = static_cast<double>(d.stream.size());
  state.counters["zlib_bytes"] = static_cast<double>(d.compressed.size());
  state.counters["text_bytes"] = static_cast<double>(d.text.size());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * d.stream.size()));
}

void BM_DatasetTextWrite(benchmark::State& state) {
  const Fixture& d = Data();
  for (auto _ : state) {
    std::string text = vyn::VYNFDTransport::ConvertToString(d.table);
    benchmark::DoNotOptimize(text);
  }
  Describe(state);
}

void BM_DatasetTextRead(benchmark::State& state) {
  const Fixture& d = Data();
  for (auto _ : state) {
    MemTable target;
    vyn::VYNFDTransport::ConvertFromString(target, d.text);
    benchmark::DoNotOptimize(target);
  }
  Describe(state);
}

void BM_ZlibCompressStream(benchmark::State& state) {
  const Fixture& d = Data();
  for (auto _ : state) {
    std::string out = vyn::ZlibCompress(d.stream);
    benchmark::DoNotOptimize(out);
  }
  Describe(state);
}

void BM_ZlibUncompressStream(benchmark::State& state) {
  const Fixture& d = Data();
  for (auto _ : state) {
    // zlib's own one-shot call into a buffer of the known size: the least
    // any reader of the stream has to pay.
    std::string out(d.stream.size(), '\0');
    uLongf length = static_cast<uLongf>(out.size());
    if (uncompress(reinterpret_cast<Bytef*>(out.data()), &length,
                   reinterpret_cast<const Bytef*>(d.compressed.data()),
                   static_cast<uLong>(d.compressed.size())) != Z_OK)
      state.SkipWithError("uncompress failed");
    benchmark::DoNotOptimize(out);
  }
  Describe(state);
}

BENCHMARK(BM_DatasetTextWrite)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DatasetTextRead)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ZlibCompressStream)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ZlibUncompressStream)->Unit(benchmark::kMillisecond);

// The console output as usual, and each benchmark's time per iteration kept
// (the median over repetitions) for the ratios.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  // No colour codes when the output goes to a file.
  RatioReporter() : ConsoleReporter(isatty(fileno(stdout)) ? OO_ColorTabular : OO_Tabular) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs) {
      failed_ = failed_ || r.error_occurred;  // a wrong answer, not noise
      if (r.run_type == Run::RT_Iteration && !r.error_occurred)
        times_[r.run_name.function_name].push_back(r.GetAdjustedRealTime() *
                                                   UnitSeconds(r.time_unit));
    }
  }
  // A benchmark stopped on an error: the run fails, whatever the times.
  bool Failed() const { return failed_; }

  void PrintRatios() const {
    std::printf("\n");
    PrintRatio("write / zlib compress", "BM_DatasetTextWrite", "BM_ZlibCompressStream");
    PrintRatio("read / zlib uncompress", "BM_DatasetTextRead", "BM_ZlibUncompressStream");
    std::fflush(stdout);
  }

 private:
  static double UnitSeconds(benchmark::TimeUnit unit) {
    switch (unit) {
      case benchmark::kNanosecond: return 1e-9;
      case benchmark::kMicrosecond: return 1e-6;
      case benchmark::kMillisecond: return 1e-3;
      case benchmark::kSecond: return 1;
    }
    return 1;
  }
  // Milliseconds per iteration of each run of `name`.
  std::vector<double> Ms(const std::string& name) const {
    auto it = times_.find(name);
    std::vector<double> v = it == times_.end() ? std::vector<double>{} : it->second;
    for (double& x : v) x *= 1e3;
    return v;
  }
  void PrintRatio(const char* label, const std::string& whole, const std::string& zlib) const {
    const std::vector<double> a = Ms(whole), b = Ms(zlib);
    if (a.empty() || b.empty() || vyn::bench::Median(b) <= 0) {
      std::printf("%s: n/a (run both %s and %s)\n", label, whole.c_str(), zlib.c_str());
      return;
    }
    // The goal: the whole conversion within 2x of zlib alone.
    vyn::bench::PrintRatio(label, zlib, b, whole, a, 2.0);
  }

  std::map<std::string, std::vector<double>> times_;
  bool failed_ = false;
};

}  // namespace

int main(int argc, char** argv) {
  // Ours, taken out before Google Benchmark reads the rest.
  int rounds = 5;
  for (int i = 1; i < argc; ++i)
    if (std::string(argv[i]).rfind("--rounds=", 0) == 0) {
      rounds = std::max(1, std::atoi(argv[i] + 9));
      for (int k = i; k + 1 < argc; ++k) argv[k] = argv[k + 1];
      --argc;
      --i;
    }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  try {
    const Fixture& d = Data();
    std::printf("table: %zu rows x %zu columns; stream %zu bytes, zlib %zu bytes, dataset text %zu bytes\n",
                d.table.RowCount(), d.table.ColumnCount(), d.stream.size(), d.compressed.size(),
                d.text.size());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "dataset_text_bench: %s\n", e.what());
    return 1;
  }
  RatioReporter reporter;
  // Each pair in turns, one run of each per round.
  const std::vector<std::function<double()>> sides = {
      [&] { return double(benchmark::RunSpecifiedBenchmarks(&reporter, "^BM_DatasetTextWrite$")); },
      [&] { return double(benchmark::RunSpecifiedBenchmarks(&reporter, "^BM_ZlibCompressStream$")); },
  };
  const std::vector<std::function<double()>> reads = {
      [&] { return double(benchmark::RunSpecifiedBenchmarks(&reporter, "^BM_DatasetTextRead$")); },
      [&] { return double(benchmark::RunSpecifiedBenchmarks(&reporter, "^BM_ZlibUncompressStream$")); },
  };
  vyn::bench::Rotate(rounds, sides);
  vyn::bench::Rotate(rounds, reads);
  reporter.PrintRatios();
  benchmark::Shutdown();
  if (reporter.Failed()) {
    std::fprintf(stderr, "dataset_text_bench: a benchmark stopped on an error\n");
    return 1;
  }
  return 0;
}
