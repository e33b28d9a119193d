#pragma once
// The supplier, seller and carrier search: the generic search window on
// TFORNECE, restricted to the partner kind, and for suppliers a group
// "Filtrar Fornecedores que forneçam:" that lists only those that supply a
// product, belong to a product family (and group), a subcontracted-service
// group (and subgroup) or a specific-material type (and format). Its own
// preferences ("..._PESQ_PAD_FORN", "..._PESQ_PAD_FUNC",
// "BUSFONETICA_PESQ_ITEM") and saved views ("PESQ_PADRAO_FORNECE" + table);
// no date box. Codes from the lookup rows and the typed product code
// travel bound. GUI thread only.
#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>

#include <memory>
#include <string>

#include "framework/data/search/pesquisa_filtros.h"
#include "framework/ui/search/fm_pesquisa.h"
#include "framework/ui/search/pesquisa.h"

namespace vyn::ui {

class TComboTabela;

class TFMPesqFornecedor : public TFMPesquisa {
 public:
  explicit TFMPesqFornecedor(QWidget* parent = nullptr);
  ~TFMPesqFornecedor() override;

  // The queries, XTB, the lookup tables and the product table on one connection.
  void SetConexao(data::TJUVConnection* conexao);
  // Opens the lookup tables on XCodEmpresa's rows.
  void AbreTabelas();

  // The partner kind; none set lists every partner.
  bool XFornecedor = false, XTransportadora = false, XVendedor = false, xFornecedorTransportadora = false;
  bool xCriadoServico = false;

  std::unique_ptr<data::TTB> TBFamilia, TBGrupo, TBGrupoServTerc, TBSubGrupoServTerc, TBTipoME, TBFormatoME;
  std::unique_ptr<data::TTB> TBProduto;  // the product of TBCCodProduto
  QGroupBox* RGFornecedor;
  TComboTabela *edFamilia, *edGrupo, *edGrupoServTerc, *edSubGrupoServTerc, *edTipoME, *edFormatoME;
  QLineEdit* TBCCodProduto;     // the product's CODIGO_INTERNO
  QLineEdit* Edit1;             // the product's name
  QPushButton* BtnPesqProduto;  // the product search component's window

  // Leaving the product code: the product of that code, its name shown;
  // none: code and name cleared.
  void SaiProduto();
  // The filters the boxes make now (the product code is checked first).
  data::TFiltroFornecedores Filtros();

 protected:
  std::string FiltroDepois(data::Params& params) override;
  void AntesDeListar() override;
  void showEvent(QShowEvent* evento) override;
  bool eventFilter(QObject* objeto, QEvent* evento) override;

 private:
  int Empresa() const { return XCodEmpresa == 0 ? 1 : XCodEmpresa; }
  void Filtra(data::TTB& tb, const std::string& condicao, data::Params params);
  void PesquisaProduto();
};

// The component's supplier kinds (tpFornecedor, tpVendedor,
// tpTransportadora, tpFornecedorGeral, tpFornecedorTransportadora): the
// window on TFORNECE for the component's company, connection, definition
// name, extra buttons and result table; the chosen partner's key values
// joined by ";", "" when nothing was chosen or the kind is none of those.
std::string ExecutaPesquisaFornecedor(TPesquisaGeral& componente);

}  // namespace vyn::ui
