#pragma once
// The demo's screen on the framework's base form: the plant's products with
// a navigator and three edits, and the fields users defined for it in
// TCAMPO_PERSONALIZADO (form "FMDemoProduto", data source
// "TFMDemoProduto.dsProduto") placed beside those edits at its first show.
#include <memory>
#include <string>
#include <vector>

#include "framework/data/facade/juv_connection.h"
#include "framework/data/tb/tb.h"
#include "framework/ui/screens/tela.h"

namespace vyn::ui {
class TDataSource;
class TJUVControle;
}  // namespace vyn::ui

namespace vyn::demo {

// Named as a designer names a form: the user-defined fields' rows name it.
class TFMDemoProduto final : public ui::TTTela {
 public:
  TFMDemoProduto(data::TJUVConnection& conexao, int empresa);
  ~TFMDemoProduto() override;

  data::TTB& Produtos() { return *produtos_; }
  // The user-defined fields placed so far, by field name.
  std::vector<std::string> CamposPersonalizados() const;

 private:
  std::unique_ptr<data::TTB> produtos_;
  ui::TDataSource* fonte_ = nullptr;
};

}  // namespace vyn::demo
