#pragma once
// The invoice search: the generic search window on TNOTA_FISCAL with a
// group that restricts it to an invoice model, series and sub-series,
// filled by hand or from an invoice configuration. No "Ativo/Inativo"; its
// own preferences ("..._PESQ_PADRAO_NF", "BUSFONETICA_PESQ_NF") and saved
// views ("PESQ_PADRAO_NF" + table); "Busca Fonética" also wraps the date.
// A select-list field missing from the dictionary is reported and left
// out. The typed document values travel bound. GUI thread only.
#include <QGroupBox>
#include <QLineEdit>

#include <memory>
#include <string>
#include <vector>

#include "framework/ui/search/fm_pesquisa.h"
#include "framework/ui/search/pesquisa.h"

namespace vyn::ui {

class TComboTabela;

class TFMPesquisaNotaFiscal : public TFMPesquisa {
 public:
  explicit TFMPesquisaNotaFiscal(QWidget* parent = nullptr);
  ~TFMPesquisaNotaFiscal() override;

  // The queries, XTB and the configuration tables on one connection.
  void SetConexao(data::TJUVConnection* conexao);

  std::unique_ptr<data::TTB> TBCFG_NF;            // TCFG_NF
  std::unique_ptr<data::TTB> TbCFG_NF_Parametro;  // TCFG_NF_PARAMETROS
  QGroupBox* GBDocumento;
  TComboTabela* edConfig;  // "Configuração da NF"
  QLineEdit *edModelo, *edSerie, *edSubSerie;
  bool xCriadoServico = false;
  int xCodOS = 0;

  // The configuration named in edConfig fills model, series and
  // sub-series; a configuration or parameter row not found clears them.
  void PreencheDaConfiguracao();

 protected:
  std::string FiltroAntes(data::Params& params) override;
  std::vector<std::string> CamposDoSelect(const std::string& tabela, std::vector<std::string> campos) override;
  void showEvent(QShowEvent* evento) override;
  bool eventFilter(QObject* objeto, QEvent* evento) override;

 private:
  int Empresa() const { return XCodEmpresa == 0 ? 1 : XCodEmpresa; }
  data::TJUVConnection* conexao_ = nullptr;
  bool preparada_ = false;
};

// The search component's invoice kind: the window on TNOTA_FISCAL for the
// component's company, connection, definition name, extra buttons and
// result table; the chosen invoice's key values joined by ";", "" when
// nothing was chosen (or the component has no company table).
std::string ExecutaPesquisaNotaFiscal(TPesquisa& componente);

}  // namespace vyn::ui
