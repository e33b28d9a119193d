#pragma once
// The database kinds the framework knows, in their historical order (scripts
// and saved settings hold them by position); PostgreSQL came last.
#include <optional>
#include <string>
#include <string_view>

namespace vyn::util {

enum class TTipoBanco { tbInterbase, tbMySQL, tbOracle, tbSQLServer, tbODBC, tbPostgreSQL };

// The kind's name as scripts write it: "tbInterbase" ... "tbPostgreSQL".
std::string TipoBancoNome(TTipoBanco tipo);
// The kind of such a name (letter case ignored); nullopt for another text.
std::optional<TTipoBanco> TipoBancoDoNome(std::string_view nome);

}  // namespace vyn::util
