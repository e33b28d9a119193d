#pragma once
// Small helpers the indicator calculations share for their statements and
// their log lines.
#include <string>

#include "core/datetime.h"
#include "core/dataset/mem_table.h"
#include "framework/data/connection/params.h"

namespace vyn::dbthreads {

// A date parameter: NULL for 0 or below (no date).
inline void DefinirData(data::Params& p, const std::string& nome, TDateTime valor) {
  if (valor <= 0)
    p.SetNull(nome, FieldType::dtDateTime);
  else
    p.Set(nome, Value::FromDateTime(valor));
}

// A date read from the database; -1.0 for NULL.
inline TDateTime DataOuSem(const Value& v) { return v.IsNull() ? -1.0 : v.AsDateTime(); }

// The keys of a lookup's error line.
inline std::string TextoChaves(int empresa, int os) {
  return "Cód. Empresa: " + std::to_string(empresa) + ", Cód. Serviço: " + std::to_string(os);
}
inline std::string TextoChaves(int empresa, int os, int osAux) {
  return TextoChaves(empresa, os) + ", Cód. Ordem de Serviço: " + std::to_string(osAux);
}
inline std::string TextoChaves(int empresa, int os, int osAux, const std::string& processo) {
  return TextoChaves(empresa, os, osAux) + ", Cód. Processo Produtivo: " + processo;
}

}  // namespace vyn::dbthreads
