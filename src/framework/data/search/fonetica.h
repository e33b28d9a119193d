#pragma once
// The replacements of the sound-alike function funFonetica that the search
// forms call, in the order they apply (each over the result of the one
// before), after the text is trimmed and lower-cased.
#include <string>
#include <utility>
#include <vector>

namespace vyn::data {

const std::vector<std::pair<std::string, std::string>>& RegrasFoneticas();

// The statement that creates funFonetica on SQL Server, and on PostgreSQL
// (an immutable SQL function of the same replacements).
std::string CriaFuncaoFoneticaSqlServer();
std::string CriaFuncaoFoneticaPostgreSql();

}  // namespace vyn::data
