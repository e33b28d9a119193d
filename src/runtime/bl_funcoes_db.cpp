/*
 * Hands out record numbers and builds the text that describes a format. Numbers are reserved from
 * the database counter in blocks and then served from memory, with one cached block per database
 * and table. The description routine shares nothing with that cache.
 */
#include "runtime/bl_funcoes_db.h"

#include <map>
#include <memory>
#include <mutex>

#include "core/regional.h"
#include "framework/data/dictionary/incremento.h"

namespace vyn::UBLFuncoes {
namespace {

constexpr int64_t kBlock = 501;

struct Reserved {
  std::mutex mutex;  // one visit to the database at a time per table
  int64_t current = 0;
  int64_t last = 0;  // last number of the block; current == last: used up
};

std::mutex cacheMutex;
std::map<std::string, std::shared_ptr<Reserved>>& Cache() {
  static std::map<std::string, std::shared_ptr<Reserved>> cache;
  return cache;
}

// The map lock covers just the lookup, so a slow reservation for one table does not hold up the
// others. Shared ownership keeps an entry valid for its caller even if it is forgotten meanwhile.
std::shared_ptr<Reserved> EntryFor(const std::string& key) {
  std::lock_guard lock(cacheMutex);
  auto& slot = Cache()[key];
  if (!slot) slot = std::make_shared<Reserved>();
  return slot;
}

}  // namespace

int64_t ReservarNumeros(data::Connection& connection, std::string_view table, int64_t step,
                        std::optional<int> company) {
  const data::ChaveContador chave{company, std::string(table), true};
  const std::optional<int64_t> last = data::ReservaNumeros(connection, chave, step);
  if (!last) throw data::DatabaseError("TGENERAT has no row for table '" + std::string(table) + "'");
  return *last;
}

int64_t IncrementoTabela(data::Connection& connection, std::string_view table) {
  const std::shared_ptr<Reserved> entry = EntryFor(connection.DatabaseKey() + "\n" + std::string(table));
  std::lock_guard lock(entry->mutex);
  if (entry->current < entry->last) return ++entry->current;
  // A throw here leaves the entry unchanged, so the next call tries again. With last = 1002 this
  // call returns 1002 - 501 + 1 = 502, and the next 500 calls return 503 to 1002 from memory.
  const int64_t last = ReservarNumeros(connection, table, kBlock);
  entry->current = last - kBlock + 1;
  entry->last = last;
  return entry->current;
}

// The rest of a dropped block is not returned to the counter, so the numbering can have gaps.
void EsquecerIncrementos() {
  std::lock_guard lock(cacheMutex);
  Cache().clear();
}

void EsquecerIncremento(const data::Connection& connection, std::string_view table) {
  std::lock_guard lock(cacheMutex);
  Cache().erase(connection.DatabaseKey() + "\n" + std::string(table));
}

std::string DescricaoFormatoME(int64_t company, int64_t formatCode, std::string_view numberFormat, double d1,
                               double d2, double d3, double d4, double d5, double quantity,
                               data::Connection* connection) {
  if (connection == nullptr) return {};
  const MemTable t = connection->Query(
      "select descricao, descricao_d1, descricao_d2, descricao_d3, descricao_d4, descricao_d5\n"
      "from   tformato_me" +
          connection->Dialect().NoLock() +
          "\n"
          "where  (cod_empresa = :COD_EMPRESA) and (codigo = :CODIGO)",
      {{"COD_EMPRESA", company}, {"CODIGO", formatCode}});
  std::string description;
  // Without a row, or with a null description, just the quantity prefix can remain. "Chapa" with
  // caption "mm" for sizes 10 and 20, and quantity 5 in format "0", gives "5 PÇ(S) DE CHAPA - 10
  // MM  X  20 MM".
  if (!t.IsEmpty() && !t.Get(0, 0).IsNull()) {
    description = t.Get(0, 0).AsString() + " - ";
    const double values[] = {d1, d2, d3, d4, d5};
    for (size_t n = 0; n < 5; ++n) {
      const Value& caption = t.Get(0, n + 1);
      if (caption.IsNull() || caption.AsString().empty()) continue;
      if (n > 0) description += "  x  ";
      description += FloatToStr(values[n]) + " " + caption.AsString();
    }
  }
  std::string result;
  if (quantity > 0) result = FormatFloat(numberFormat, quantity) + " PÇ(S) de ";
  return AnsiUpperCase(result + description);
}

}  // namespace vyn::UBLFuncoes
