#pragma once
// The search components: a screen that needs the user to pick one record of
// a well-known business table holds one, gives it the connection and the
// company table, and calls Executa for the chosen record's key values. A
// component is also what a TTB keeps as its own search (TTB::Set_Pesquisa):
// the table's search then runs Executa.
//
// The framework's component is TPesquisaJUV (pesquisa_juv.h), which the
// desktop start installs as CriaPesquisaJUV's maker; headless none is made.
// A component without a company table (_TBEmpresa) chooses nothing. GUI
// thread only.
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "framework/data/tb/tb.h"
#include "framework/util/tenum.h"

namespace vyn::ui {

// The kinds of search window, in their stored order.
enum class TTTelaPesquisa : uint8_t {
  tpProduto,
  tpPlanoContasPagar,
  tpPlanoContasReceber,
  tpPlanoContasTodos,
  tpProcessoProdutivo,
  tpFornecedor,
  tpNotaFiscal,
  tpVendedor,
  tpTransportadora,
  tpFornecedorGeral,
  tpFornecedorTransportadora,
};

}  // namespace vyn::ui

namespace vyn::util {
template <>
struct TEnumNomes<ui::TTTelaPesquisa> {
  static constexpr std::array<std::string_view, 11> kNomes = {"tpProduto",
                                                              "tpPlanoContasPagar",
                                                              "tpPlanoContasReceber",
                                                              "tpPlanoContasTodos",
                                                              "tpProcessoProdutivo",
                                                              "tpFornecedor",
                                                              "tpNotaFiscal",
                                                              "tpVendedor",
                                                              "tpTransportadora",
                                                              "tpFornecedorGeral",
                                                              "tpFornecedorTransportadora"};
};
}  // namespace vyn::util

namespace vyn::ui {

class TPesquisa : public data::TPesquisaGeral {
 public:
  // A click on one of the window's two extra buttons: (the button, nil).
  using TUserButtom = std::function<void(const void* sender, DataSet* lookupTable)>;

  data::TConnection* _Connection = nullptr;
  // Open and positioned on the current company; its "codigo" is the code.
  data::TTB* _TBEmpresa = nullptr;
  bool _TrazerFiltrado = false;  // search as soon as the window shows
  std::string _NomePesquisa;     // the saved search to preselect
  TUserButtom UserButtom1, UserButtom2;
  // When set, the window shows its results in this table and the key is
  // read from it; it is left on the chosen record.
  data::TTB* _TTBPesquisa = nullptr;
  std::string _WhereAdicional;
  std::string UserCaption1, UserCaption2;  // an empty caption hides its button
  std::string xFiltro2;                    // handed to the window with a result table

  // The chosen record's key values joined by ";" in key order; empty when
  // nothing was chosen or the kind is not served.
  virtual std::string Executa() { return {}; }

  void SetConnection(data::TJUVConnection* connection) override { _Connection = connection; }
  void SetNomePesquisa(const std::string& nome) override { _NomePesquisa = nome; }
  std::string Execute() override { return Executa(); }
};

// Serves the chart-of-accounts kinds only; empty for the others.
class TPesquisaGeral : public TPesquisa {
 public:
  TTTelaPesquisa TipoTelaPesquisa = TTTelaPesquisa::tpProduto;
  bool _SelecionaGrupoPlanoContas = false;
  std::string Executa() override;

 protected:
  std::string ExecutaPlanoContas();
};

// The kind a stored name stands for ("tpProduto", in any letter case, as
// the dictionary writes it); nullopt for a name of no kind (where
// TEnum<TTTelaPesquisa>::GetEnum answers tpProduto).
std::optional<TTTelaPesquisa> TTTelaPesquisaDeNome(std::string_view nome);

// Makes the framework's component of a kind (TPesquisaJUV), owned by the
// caller; `tabela` is the table it will search for, when there is one. The
// search forms install it.
using FabricaPesquisa = std::function<std::unique_ptr<TPesquisaGeral>(TTTelaPesquisa tipo, data::TTB* tabela)>;
void SetFabricaPesquisaJUV(FabricaPesquisa fabrica);
// nullptr while no maker is installed.
std::unique_ptr<TPesquisaGeral> CriaPesquisaJUV(TTTelaPesquisa tipo, data::TTB* tabela = nullptr);

}  // namespace vyn::ui
