#pragma once
// The framework's search component: each kind opens its window modally and
// answers the chosen record's key values joined by ";" in key order
// ("1;42"), empty when the user cancelled.
//
// Each kind opens its own window: the product search
// (fm_pesquisa_produto.h), the production-process search
// (fm_pesquisa_processo.h), the supplier, seller and carrier search
// (fm_pesquisa_fornecedor.h), the invoice search (fm_pesquisa_nota_fiscal.h)
// and the chart of accounts (fm_pesquisa_plano_contas.h). A kind of no
// window chooses nothing (a log line says so).
//
// InstalaPesquisaJUV makes CriaPesquisaJUV answer this component; the
// desktop start runs it. GUI thread only.
#include <memory>
#include <string>

#include "framework/ui/search/pesquisa.h"

namespace vyn::ui {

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

void InstalaPesquisaJUV();

}  // namespace vyn::ui
