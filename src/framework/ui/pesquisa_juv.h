#pragma once
// The framework's search component: each kind opens its window modally and
// answers the chosen record's key values joined by ";" in key order
// ("1;42"), empty when the user cancelled.
//
// The product kind opens the product search (fm_pesquisa_produto.h). The
// kinds whose own windows are not built yet open the generic search window
// on their table with the kind's condition: suppliers, sellers and carriers
// on TFORNECE by "tipo", invoices on TNOTA_FISCAL, production processes on
// TPRO_PRO, the chart of accounts on TTP_MOVI by TIPO (the payable and
// receivable searches list postable accounts only).
//
// InstalaPesquisaJUV makes CriaPesquisaJUV answer this component; the
// desktop start runs it. GUI thread only.
#include <memory>
#include <string>

#include "framework/ui/pesquisa.h"

namespace vyn::ui {

class TFMPesquisa;
class TFMPesquisa_;

class TPesquisaJUV : public TPesquisaGeral {
 public:
  TPesquisaJUV();
  ~TPesquisaJUV() override;
  std::string Executa() override;

  // The product window while it is shown (the component owns it).
  TFMPesquisa_* xFormPesquisa() const { return formPesquisa_.get(); }

 private:
  std::string ExecutaProduto();
  std::unique_ptr<TFMPesquisa_> formPesquisa_;
};

// The condition of TFORNECE's "tipo" a supplier kind searches by; empty for
// tpFornecedorGeral and the kinds that are no supplier kind.
std::string CondicaoTipoFornecedor(TTTelaPesquisa tipo);

void InstalaPesquisaJUV();

}  // namespace vyn::ui
