#pragma once
// The small data components screens hold beside the dataset wrapper: the
// data source controls bind to, and the table list the report designer
// asks of the default connection (no report designer exists here; the list
// is what it would be given).
#include <string>
#include <vector>

#include "core/dataset/mem_table.h"

namespace vyn {
class DataSet;
}

namespace vyn::data {

// What data-aware controls bind to: a dataset (a TTB, or a DataSet over a
// query's Result()) and whether typing into a control puts it into editing
// by itself. It outlives the controls bound to it.
struct TDS {
  ::vyn::DataSet* DataSet = nullptr;
  bool AutoEdit = false;
};

struct TabelaRelatorio {
  std::string owner;  // before the last "." of a dotted name; empty otherwise
  std::string tabela;
  int maxAlias = 0;   // the longest field alias the engine takes
};

// The tables of XConexaoPadrao as the report designer lists them. Throws
// std::runtime_error when no default connection is assigned.
std::vector<TabelaRelatorio> TabelasDoRelatorio();

}  // namespace vyn::data
