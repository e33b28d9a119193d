/*
 * Holds the process-wide decimal counts and masks behind one mutex. AjustaCasasDecimais reads the
 * company's row, builds a complete new set, swaps it in and registers CasasDoTipo, through which
 * the data layer's rounding asks for counts. Getters copy their value out under the same lock.
 */
#include "runtime/precisao_decimal.h"

#include <algorithm>
#include <climits>
#include <mutex>
#include <string>
#include <utility>

#include "framework/data/dictionary/precisao_sistema.h"

namespace vyn {
namespace {

// A local static is created on first use, in a thread-safe way, so the mutex exists even for
// callers that run during static initialization.
std::mutex& Guard() {
  static std::mutex mutex;
  return mutex;
}

// Guarded by Guard().
PrecisaoDecimal::Configuracao& Current() {
  static PrecisaoDecimal::Configuracao configuracao;
  return configuracao;
}

// A null column reads 0, as a dataset field does; so does a value beyond
// the integer range.
int CountOf(const MemTable& t, std::string_view column) {
  if (t.IsEmpty()) return 0;
  const int64_t v = t.Get(0, column).AsInteger(0);
  return v < INT_MIN || v > INT_MAX ? 0 : static_cast<int>(v);
}

// Each getter takes the lock itself, so this must not be called with Guard() held: the mutex is
// not recursive.
int CasasDoTipo(data::TipoFloatSistema tipo) {
  switch (tipo) {
    case data::TipoFloatSistema::VlUnitario: return PrecisaoDecimal::CasasDecimaisValor();
    case data::TipoFloatSistema::Percentual: return PrecisaoDecimal::CasasDecimaisPercentual();
    case data::TipoFloatSistema::Quantidade: return PrecisaoDecimal::CasasDecimaisQuantidade();
    case data::TipoFloatSistema::FatorConversao: return PrecisaoDecimal::CasasDecimaisFatorConversao();
    case data::TipoFloatSistema::Decimal4: return PrecisaoDecimal::CasasDecimaisQuatro();
  }
  return 0;
}

// Returns by value, so the copy, strings included, is finished before the lock is released. The
// member pointer lets one function serve both counts and masks.
template <typename T>
T Read(T PrecisaoDecimal::Configuracao::*member) {
  const std::lock_guard lock(Guard());
  return Current().*member;
}

}  // namespace

std::string PrecisaoDecimal::RetornaMascaraCasasDecimais(int numCasasDecimais) {
  return data::MascaraCasasDecimais(numCasasDecimais);
}

void PrecisaoDecimal::AjustaCasasDecimais(data::Connection& connection, int codEmpresa) {
  // The query runs before the lock is taken, so readers do not wait for the database and a failure
  // leaves the current set in place.
  const MemTable t = connection.Query(
      "select PRECISAO_DECI_VALO, PRECISAO_DECI_PERC, PRECISAO_DECI_QTDE, PRECISAO_DECI_FATOR_CONV "
      "from TCFG_SER where COD_EMPRESA = :COD_EMPRESA",
      {{"COD_EMPRESA", codEmpresa}});

  Configuracao c;
  const int valor = CountOf(t, "PRECISAO_DECI_VALO");
  // Four is the minimum here: 0, 2 and 3 all become 4, while 5 stays 5.
  c.CasasDecimaisValor = valor > 3 ? valor : 4;
  c.CasasDecimaisPercentual = CountOf(t, "PRECISAO_DECI_PERC");
  c.CasasDecimaisQuantidade = CountOf(t, "PRECISAO_DECI_QTDE");
  c.CasasDecimaisFatorConversao = CountOf(t, "PRECISAO_DECI_FATOR_CONV");
  c.CasasDecimaisQuatro = 4;
  // The masks derive from the counts above and must follow them. A count of 0 still shows two
  // decimals, as the mask has at least two.
  c.MascaraValor = RetornaMascaraCasasDecimais(c.CasasDecimaisValor);
  c.MascaraPercentual = RetornaMascaraCasasDecimais(c.CasasDecimaisPercentual);
  c.MascaraQuantidade = RetornaMascaraCasasDecimais(c.CasasDecimaisQuantidade);
  c.MascaraFatorConversao = RetornaMascaraCasasDecimais(c.CasasDecimaisFatorConversao);
  c.MascaraQuatro = RetornaMascaraCasasDecimais(c.CasasDecimaisQuatro);

  {
    // Readers get either the old set or the whole new one, since only the finished set is moved in
    // under the lock.
    const std::lock_guard lock(Guard());
    Current() = std::move(c);
  }
  data::RegistraCasasDecimaisSistema(&CasasDoTipo);  // the posts' rounding reads the set from now on
}

PrecisaoDecimal::Configuracao PrecisaoDecimal::Atual() {
  // Use this when a count and its mask must match; two separate getters can fall on either side of
  // a replacement.
  const std::lock_guard lock(Guard());
  return Current();
}

int PrecisaoDecimal::CasasDecimaisValor() { return Read(&Configuracao::CasasDecimaisValor); }
int PrecisaoDecimal::CasasDecimaisPercentual() { return Read(&Configuracao::CasasDecimaisPercentual); }
int PrecisaoDecimal::CasasDecimaisQuantidade() { return Read(&Configuracao::CasasDecimaisQuantidade); }
int PrecisaoDecimal::CasasDecimaisFatorConversao() { return Read(&Configuracao::CasasDecimaisFatorConversao); }
int PrecisaoDecimal::CasasDecimaisQuatro() { return Read(&Configuracao::CasasDecimaisQuatro); }
std::string PrecisaoDecimal::MascaraValor() { return Read(&Configuracao::MascaraValor); }
std::string PrecisaoDecimal::MascaraPercentual() { return Read(&Configuracao::MascaraPercentual); }
std::string PrecisaoDecimal::MascaraQuantidade() { return Read(&Configuracao::MascaraQuantidade); }
std::string PrecisaoDecimal::MascaraFatorConversao() { return Read(&Configuracao::MascaraFatorConversao); }
std::string PrecisaoDecimal::MascaraQuatro() { return Read(&Configuracao::MascaraQuatro); }

// Only the values are reset; the registration of CasasDoTipo is not undone here, and it answers 0
// until the set is loaded again.
void PrecisaoDecimal::Reinicia() {
  const std::lock_guard lock(Guard());
  Current() = Configuracao{};
}

}  // namespace vyn
