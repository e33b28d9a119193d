#include "framework/data/dictionary/incremento.h"

#include <algorithm>

#include "framework/data/connection/transacao.h"

namespace vyn::data {
namespace {

constexpr int kTentativas = 5;

std::string Condicao(const ChaveContador& chave) {
  std::string w = chave.ignoraCaixa ? " where upper(TABELA) = upper(:TABELA)" : " where TABELA = :TABELA";
  if (chave.empresa) w += " and COD_EMPRESA = :COD_EMPRESA";
  return w;
}

Params ParamsDe(const ChaveContador& chave, int64_t passo) {
  Params p{{"TABELA", chave.tabela}, {"PASSO", passo}};
  if (chave.empresa) p.Set("COD_EMPRESA", *chave.empresa);
  return p;
}

// The new VALOR of the rows moved on (the greatest when several companies
// share the key); empty when none was.
std::optional<int64_t> Sobe(Connection& db, const std::string& sql, const Params& p) {
  const MemTable t = db.Query(sql, p);
  std::optional<int64_t> valor;
  for (size_t r = 0; r < t.RowCount(); ++r)
    if (!t.Get(r, 0).IsNull()) valor = std::max(valor.value_or(t.Get(r, 0).AsInteger()), t.Get(r, 0).AsInteger());
  return valor;
}

// The row was missing: added (or found, when another writer was first)
// with every other writer of TGENERAT held off.
std::optional<int64_t> CriaLinha(Connection& db, const TextosContador& s, const Params& p, int64_t passo) {
  Transacao transacao(db);
  db.Execute(s.trava);
  std::optional<int64_t> valor = Sobe(db, s.sobe, p);
  if (!valor) {
    db.Execute(s.insere, p);
    valor = passo;
  }
  transacao.Commit();
  return valor;
}

}  // namespace

TextosContador TextosReserva(const SqlDialect& dialect, const ChaveContador& chave) {
  const std::string w = Condicao(chave);
  TextosContador s;
  if (dialect.Kind() == DriverKind::kMSSQL)
    s.sobe = "update TGENERAT set VALOR = VALOR + :PASSO output inserted.VALOR" + w;
  else
    s.sobe = "update TGENERAT set VALOR = VALOR + :PASSO" + w + " returning VALOR";
  s.trava = dialect.LockTableForWriting("TGENERAT");
  s.insere = "insert into TGENERAT (COD_EMPRESA, TABELA, VALOR) values (" +
             std::string(chave.empresa ? ":COD_EMPRESA" : "1") + ", :TABELA, :PASSO)";
  return s;
}

// The update locks the row for its own statement, so reading the value
// back from it is atomic without a transaction of its own.
std::optional<int64_t> ReservaNumeros(Connection& connection, const ChaveContador& chave, int64_t passo,
                                      bool criaSeFaltar) {
  if (connection.InTransaction()) {
    Connection propria = connection.Sibling();
    return ReservaNumeros(propria, chave, passo, criaSeFaltar);
  }
  const TextosContador s = TextosReserva(connection.Dialect(), chave);
  const Params p = ParamsDe(chave, passo);
  for (int tentativa = 1;; ++tentativa) {
    try {
      if (std::optional<int64_t> valor = Sobe(connection, s.sobe, p)) return valor;
      if (!criaSeFaltar) return std::nullopt;
      return CriaLinha(connection, s, p, passo);
    } catch (const DatabaseError& e) {
      if (!e.Retryable() || tentativa == kTentativas) throw;
    }
  }
}

// Inside a caller's transaction the row lock would last until the caller
// ends it, and every draw on another connection would wait for it.
void ElevaContador(Connection& connection, int empresa, const std::string& tabela, int64_t minimo) {
  if (connection.InTransaction()) {
    Connection propria = connection.Sibling();
    return ElevaContador(propria, empresa, tabela, minimo);
  }
  const Params p{{"COD_EMPRESA", empresa}, {"TABELA", tabela}, {"VALOR", minimo}};
  const std::string w = " where COD_EMPRESA = :COD_EMPRESA and TABELA = :TABELA";
  Transacao transacao(connection);
  if (connection.Execute("update TGENERAT set VALOR = :VALOR" + w + " and VALOR < :VALOR", p) == 0 &&
      connection.QueryValue("select count(*) from TGENERAT" + w, p).AsInteger() == 0) {
    connection.Execute(connection.Dialect().LockTableForWriting("TGENERAT"));
    if (connection.Execute("update TGENERAT set VALOR = :VALOR" + w + " and VALOR < :VALOR", p) == 0 &&
        connection.QueryValue("select count(*) from TGENERAT" + w, p).AsInteger() == 0)
      connection.Execute("insert into TGENERAT (COD_EMPRESA, TABELA, VALOR) values (:COD_EMPRESA, :TABELA, :VALOR)",
                         p);
  }
  transacao.Commit();
}

bool DevolveNumero(Connection& connection, int empresa, const std::string& tabela, int64_t numero) {
  return connection.Execute(
             "update TGENERAT set VALOR = :ANTERIOR where COD_EMPRESA = :COD_EMPRESA and TABELA = :TABELA and "
             "VALOR = :VALOR",
             {{"ANTERIOR", numero - 1}, {"COD_EMPRESA", empresa}, {"TABELA", tabela}, {"VALOR", numero}}) > 0;
}

}  // namespace vyn::data
