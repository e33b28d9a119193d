// The dataset wrapper's record numbers: counters per company and key in
// TGENERAT, drawn one at a time, the give-back of a deleted last number
// and the repair of a counter.
#include <algorithm>
#include <stdexcept>

#include "core/regional.h"
#include "framework/data/dictionary/incremento.h"
#include "framework/data/tb/tb.h"

namespace vyn::data {

namespace {

// Finds the next number for a table's increment field, either as the stored maximum plus one or
// from a counter identified by company and a key text. IncrementoGenerico and DevolucaoIncremento
// build that pair with the same helpers, so a give-back names the counter the AutoIncremento draw
// uses for the record's company. ArrumaIncrementos raises the counter of the plain table name to
// the highest number stored. A missing, null or zero company counts as company 1 throughout.
std::vector<std::string> Partes(const std::string& lista) {
  std::vector<std::string> partes;
  size_t inicio = 0;
  while (inicio <= lista.size()) {
    const size_t fim = std::min(lista.find(';', inicio), lista.size());
    std::string nome = lista.substr(inicio, fim - inicio);
    // Blank parts are dropped but kept names are not trimmed: "A;;B" gives A and B.
    if (nome.find_first_not_of(' ') != std::string::npos) partes.push_back(std::move(nome));
    // At the last part fim equals the size, so this step passes it and ends the loop.
    inicio = fim + 1;
  }
  return partes;
}

}  // namespace

std::string TTB::NomeCampoCodEmpresa() const {
  return UpperCase(tableName_).rfind("U_", 0) == 0 ? "U_COD_EMPRESA" : "COD_EMPRESA";
}

bool TTB::TemCampoEmpresa() const {
  return TJUVConnection::PosCampo(TabelaSemDB(), "COD_EMPRESA") >= 0 ||
         TJUVConnection::PosCampo(TabelaSemDB(), "U_COD_EMPRESA") >= 0;
}

int TTB::EmpresaIncremento() const {
  const Field* f = FindField(NomeCampoCodEmpresa());
  if (f == nullptr || f->IsNull()) return 1;
  const int64_t empresa = f->AsInteger();
  return empresa == 0 ? 1 : static_cast<int>(empresa);
}

std::string TTB::ChaveIncremento() const {
  // The master's key values are appended without a separator, which gives each master record its
  // own counter: table ITENS under master key 15 counts as "ITENS15".
  if (master_ && !_IngoraRelacionamentoIncremento) return TabelaSemDB() + master_->RetornaValoresIndicePrimario();
  return TabelaSemDB();
}

// The default connection shares the counters only when it reaches the
// same database as the table.
data::Connection& TTB::ConexaoIncremento() {
  EscolheConexao();
  if (connection_ == nullptr) throw DataSetError("Connection não definido para " + Name());
  TJUVConnection* padrao = XConexaoPadrao();
  if (_Thread || padrao == nullptr || padrao == connection_ || !padrao->Connected()) return connection_->Link();
  if (padrao->Link().DatabaseKey() != connection_->Link().DatabaseKey()) return connection_->Link();
  return padrao->Link();
}

int TTB::IncrementoGenerico(bool pAutoInc) {
  const std::string campo = pAutoInc ? _AutoInc : AutoIncremento;
  // -1 tells the caller that no increment field is set, while 0 below means that no number was
  // drawn.
  if (campo.find_first_not_of(' ') == std::string::npos) return -1;
  if (_AutoIncrementoRelacionado) {
    const int numero = static_cast<int>(Maximo(AutoIncremento).AsInteger()) + 1;
    if (DepoisIncremento) DepoisIncremento(numero);
    return numero;
  }
  if (!TemCampoEmpresa()) return 0;
  ChaveContador chave;
  // The setting that ignores the company applies to the AutoIncremento draw; the _AutoInc draw
  // keeps the record's company.
  chave.empresa = (!pAutoInc && _IgnoraEmpresaIncremento) ? 1 : EmpresaIncremento();
  chave.tabela = pAutoInc ? TabelaSemDB() + _AutoInc : ChaveIncremento();
  // False just for the key TPRO_PRO with a company other than 1. If ReservaNumeros then returns
  // nothing, the result is 0 and DepoisIncremento is not called.
  const bool cria = !(chave.tabela == "TPRO_PRO" && *chave.empresa != 1);
  std::optional<int64_t> numero;
  try {
    numero = ReservaNumeros(ConexaoIncremento(), chave, 1, cria);
  } catch (const std::exception& e) {
    throw DataSetError(std::string("Error Message: ") + e.what());
  }
  if (!numero) return 0;
  if (DepoisIncremento) DepoisIncremento(static_cast<int>(*numero));
  return static_cast<int>(*numero);
}

void TTB::ArrumaIncrementos() {
  if (AutoIncremento.find_first_not_of(' ') == std::string::npos)
    throw DataSetError("Tabela " + TabelaSemDB() + " sem campo de incremento");
  EscolheConexao();
  if (connection_ == nullptr) throw DataSetError("Connection não definido para " + Name());
  const SqlDialect& d = connection_->Dialect();
  const int empresa = EmpresaIncremento();
  const Value maximo = connection_->Link().QueryValue(
      "select max(" + NomeSql(d, AutoIncremento) + ") as maximo from " + NomeSql(d, TabelaSemDB()) + " where " +
          NomeCampoCodEmpresa() + " = :cod_empresa",
      {{"cod_empresa", empresa}});
  // An empty table has a null maximum, which is passed on as 0.
  ElevaContador(ConexaoIncremento(), empresa, TabelaSemDB(), maximo.IsNull() ? 0 : maximo.AsInteger());
}

std::optional<TTB::TDevolucaoIncremento> TTB::DevolucaoIncremento() const {
  if (AutoIncremento.find_first_not_of(' ') == std::string::npos || !TemCampoEmpresa()) return std::nullopt;
  const Field* f = FindField(AutoIncremento);
  if (f == nullptr || f->IsNull()) return std::nullopt;
  return TDevolucaoIncremento{EmpresaIncremento(), ChaveIncremento(), f->AsInteger()};
}

std::string TTB::IndicePrimario() const {
  const auto dic = XTabelasSistema();
  const int pos = dic->PosTabela(TabelaSemDB());
  return pos < 0 ? std::string() : dic->Tabelas()[pos].IndicePrimario;
}

// The values are joined with ";" in the order of the index fields, such as "1;25". A blank Indice
// means the dictionary's primary index. A field that is missing or can't be read gives an empty
// text instead of an exception, and so does a table the dictionary lacks, so callers can't tell
// these cases apart.
std::string TTB::RetornaValoresIndicePrimario(const std::string& Indice) const {
  try {
    const std::string lista = Indice.find_first_not_of(' ') == std::string::npos ? IndicePrimario() : Indice;
    std::string valores;
    bool primeiro = true;
    for (const std::string& nome : Partes(lista)) {
      valores += (primeiro ? "" : ";") + FieldByName(nome).AsString();
      primeiro = false;
    }
    return valores;
  } catch (const std::exception&) {
    return {};
  }
}

}  // namespace vyn::data
