#pragma once
// The product search: the generic search window on TPRODUTO with the
// classification frame above it, so the user can restrict the search to a
// family, a group, the sub-groups below it and a material classification.
// Its own preferences ("..._PESQ_ITEM"; the active/inactive choice is read
// but not saved) and saved views ("PESQ_PADRAO_PRODUTO" + table). Only the
// search component's product kind opens it. GUI thread only.
#include <memory>
#include <string>

#include "framework/ui/search/fm_pesquisa.h"
#include "framework/ui/search/frame_subgrupos.h"

namespace vyn::ui {

class TFMPesquisa_ : public TFMPesquisa {
 public:
  explicit TFMPesquisa_(QWidget* parent = nullptr);
  ~TFMPesquisa_() override;

  // The queries, the company table, the frame, the material classifications
  // and XTB on one connection.
  void SetConexao(data::TJUVConnection* conexao);

  std::unique_ptr<data::TTB> TBEmpresa;  // TEMPRESA, on XCodEmpresa once shown
  data::TDS DSEmpresa;
  std::unique_ptr<data::TTB> TBClaMaterial;  // TCLASSIFICACAO_MATERIAL
  data::TDS DSClaMaterial;
  TFrame_SubGrupos* Frame_SubGrupos1;
  bool xCriadoServico = false;
  int xCodOS = 0;

  // The classification and material conditions the frame's choices make
  // (each ends with " and "; empty for none), their codes bound in `params`.
  std::string FiltroClassificacao(data::Params& params);

 protected:
  std::string NomeDado(const std::string& Tabela, const std::string& NomePesquisa) const override;
  void AntesDeListar() override;
  std::string FiltroAntes(data::Params& params) override { return FiltroClassificacao(params); }
};

}  // namespace vyn::ui
