#pragma once
// Field access on the cursors of the service-order totals: numbers as a
// dataset field gives them (NULL is 0) and the company's quantity precision.
#include <cstdint>
#include <string_view>

#include "core/dataset/mem_table_cursor.h"
#include "framework/data/connection/connection.h"

namespace vyn::servico {

inline double Num(const MemTableCursor& c, std::string_view field) { return c.Field(field).AsFloat(); }
inline int64_t Int(const MemTableCursor& c, std::string_view field) { return c.Field(field).AsInteger(); }

// Decimals of the company's quantities (TCFG_SER.PRECISAO_DECI_QTDE); 0
// when NULL or without a row.
inline int PrecisaoQuantidade(data::Connection& connection, int64_t codEmpresa) {
  return static_cast<int>(
      connection
          .QueryValue("select PRECISAO_DECI_QTDE from TCFG_SER where COD_EMPRESA = :COD_EMPRESA",
                      {{"COD_EMPRESA", codEmpresa}})
          .AsInteger());
}

// The sub-order keys of a row, bound as the statements name them.
inline data::Params ChaveSubOrdem(const MemTableCursor& c) {
  return {{"COD_EMPRESA", Int(c, "COD_EMPRESA")}, {"COD_OS", Int(c, "COD_OS")}, {"COD_OS_AUX", Int(c, "COD_OS_AUX")}};
}

}  // namespace vyn::servico
