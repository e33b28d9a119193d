/*
 * Turns the table names of the default connection into owner and table pairs for a report list,
 * each with the identifier length its engine allows.
 */
#include "framework/data/tb/componentes.h"

#include <stdexcept>

#include "framework/data/facade/juv_connection.h"

namespace vyn::data {

std::vector<TabelaRelatorio> TabelasDoRelatorio() {
  TJUVConnection* conexao = XConexaoPadrao();
  if (!conexao) throw std::runtime_error("a lista de tabelas do relatório precisa da conexão padrão (XConexaoPadrao)");
  std::vector<std::string> nomes;
  conexao->GetTableNames(nomes, false);
  // Identifiers: 128 characters on SQL Server, 63 bytes on PostgreSQL.
  const int maxAlias = conexao->Dialect().Kind() == DriverKind::kPG ? 63 : 128;
  std::vector<TabelaRelatorio> tabelas;
  tabelas.reserve(nomes.size());
  for (const std::string& nome : nomes) {
    // The last dot splits: "a.b.c" gives owner "a.b" and table "c", and a name without a dot gets
    // an empty owner.
    const size_t ponto = nome.rfind('.');
    if (ponto == std::string::npos)
      tabelas.push_back({"", nome, maxAlias});
    else
      tabelas.push_back({nome.substr(0, ponto), nome.substr(ponto + 1), maxAlias});
  }
  return tabelas;
}

}  // namespace vyn::data
