/*
 * Routes a search component's Executa to the window of its kind, and registers this component as
 * the one the search factory creates. The product search is run here, on a window the component
 * owns only for the duration of the call; the other kinds go to functions that receive the
 * component itself.
 */
#include "framework/ui/search/pesquisa_juv.h"

#include <QApplication>

#include <optional>

#include "core/register_log.h"
#include "framework/ui/controls/controles_comum.h"
#include "framework/ui/search/fm_pesquisa_fornecedor.h"
#include "framework/ui/search/fm_pesquisa_nota_fiscal.h"
#include "framework/ui/search/fm_pesquisa_plano_contas.h"
#include "framework/ui/search/fm_pesquisa_processo.h"
#include "framework/ui/search/fm_pesquisa_produto.h"
#include "framework/ui/search/pesquisa_gemeos.h"

namespace vyn::ui {

std::string TPesquisaGeral::Executa() { return ExecutaPlanoContas(); }

std::string TPesquisaGeral::ExecutaPlanoContas() { return ExecutaPesquisaPlanoContas(*this); }

TPesquisaJUV::TPesquisaJUV() = default;
TPesquisaJUV::~TPesquisaJUV() = default;

std::string TPesquisaJUV::ExecutaProduto() {
  const std::optional<TContextoPesquisa> x = ContextoDoComponente(*this);
  if (!x) return {};
  if (!formPesquisa_) {
    formPesquisa_ = std::make_unique<TFMPesquisa_>(QApplication::activeWindow());
    formPesquisa_->SetConexao(x->conexao);
  }
  // Only the product registration preselects the caller's saved search.
  const QWidget* ativa = QApplication::activeWindow();
  // The choice depends on the window active at this moment, so it is read before the modal search
  // is shown.
  const bool cadastro = ativa && NomeDaClasse(*ativa) == "TFMProduto";
  std::string chave;
  try {
    // Both branches pass a given optional: outside the product registration the empty text
    // replaces _NomePesquisa, where std::nullopt would have fallen back to it.
    chave = MostraGemeo(*this, *formPesquisa_, x->empresa, "TPRODUTO", cadastro ? _NomePesquisa : std::string());
  } catch (...) {
    // Drops the window before rethrowing, so xFormPesquisa() answers null and the next search
    // builds a new one with its own connection.
    formPesquisa_.reset();
    throw;
  }
  formPesquisa_.reset();
  return chave;
}

std::string TPesquisaJUV::Executa() {
  using enum TTTelaPesquisa;
  switch (TipoTelaPesquisa) {
    case tpProduto:
      return ExecutaProduto();
    case tpProcessoProdutivo:
      return ExecutaPesquisaProcessoProdutivo(*this);
    case tpFornecedor:
    case tpVendedor:
    case tpTransportadora:
    case tpFornecedorGeral:
    case tpFornecedorTransportadora:
      return ExecutaPesquisaFornecedor(*this);
    case tpNotaFiscal:
      return ExecutaPesquisaNotaFiscal(*this);
    case tpPlanoContasPagar:
    case tpPlanoContasReceber:
    case tpPlanoContasTodos:
      return ExecutaPlanoContas();
  }
  // Reached when the enum holds a number with no case, possible because scripts set the kind
  // through a cast.
  RegisterLog::Log("PesquisaJUV: tipo de pesquisa " + std::to_string(static_cast<int>(TipoTelaPesquisa)) +
                       " desconhecido: nada escolhido",
                   LogColor::clRed);
  return {};
}

void InstalaPesquisaJUV() {
  SetFabricaPesquisaJUV([](TTTelaPesquisa tipo, data::TTB*) -> std::unique_ptr<TPesquisaGeral> {
    auto p = std::make_unique<TPesquisaJUV>();
    p->TipoTelaPesquisa = tipo;
    return p;
  });
}

}  // namespace vyn::ui
