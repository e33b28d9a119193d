#pragma once
// A table of the notes fixture (framework_tb_gravacao.sql), opened; with
// `mestre`, an items table bound to that note.
#include <memory>
#include <string>

#include "framework/data/facade/juv_connection.h"
#include "framework/data/tb/tb.h"

namespace vyn::test {

inline std::unique_ptr<data::TTB> TabelaDaNota(data::TJUVConnection& conn, const std::string& tabela,
                                               data::TTB* mestre = nullptr) {
  auto tb = std::make_unique<data::TTB>("tb" + tabela);
  tb->SetConnection(&conn);
  tb->SetTableName(tabela);
  tb->_TabelaVaziaPrimeiraExecucao = false;
  if (mestre) {
    tb->SetMasterSource(mestre);
    tb->MasterFields = "COD_EMPRESA;CODIGO";
    tb->SetIndexFieldNamesTB("COD_EMPRESA;COD_NOTA");
  }
  tb->Loaded();
  tb->Open();
  return tb;
}

}  // namespace vyn::test
