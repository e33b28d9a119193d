// A screen's script creates a search component, sets it up by name and
// runs it over the private PostgreSQL: the kind's window opens (answered
// here from inside its modal loop) and the script gets the chosen key; the
// time the user spends in the window is not counted against the limit.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "framework/data/facade/juv_connection.h"
#include "framework/ui/componentes_banco.h"
#include "framework/ui/na_janela.h"
#include "framework/ui/screens/funcoes_script.h"
#include "framework/ui/screens/modulos_dados.h"
#include "framework/ui/screens/tela.h"
#include "framework/ui/search/fm_pesquisa_plano_contas.h"
#include "framework/ui/search/pesquisa_juv.h"
#include "framework/ui/search/pesquisa_script.h"
#include "framework/ui/tela_script.h"

namespace vyn::ui {
namespace {

class PesquisaScriptTest : public test::ComponentesBanco {
 protected:
  void SetUp() override {
    ComponentesBanco::SetUp();
    conexaoAntes_ = data::XConexaoPadrao();
    data::SetXConexaoPadrao(conn_.get());
    tela_ = std::make_unique<TTTela>();
    tela_->setObjectName("FMCompras");
    auto* empresa = new TDataSource(tela_.get());
    empresa->setObjectName("dsEmpresa");
    empresa->SetDataSet(&empresa_);
    test::ScriptDaTela(*tela_);
  }
  void TearDown() override {
    tela_.reset();
    SetLimiteTempoScript(std::chrono::seconds(10));
    data::SetXConexaoPadrao(conexaoAntes_);
    ComponentesBanco::TearDown();
  }
  data::TJUVConnection* conexaoAntes_ = nullptr;
  std::unique_ptr<TTTela> tela_;
};

TEST_F(PesquisaScriptTest, AScriptCreatesASearchComponentAndGetsTheChosenKey) {
  SetLimiteTempoScript(std::chrono::milliseconds(300));
  struct Visto {
    std::string tabela, filtro2, botao1;
  } visto;
  test::NaJanela<TFMPesquisa> janela([&](TFMPesquisa& f) {
    visto = {f.Xtabela, f.Xfiltro2, f.BtnUserButton1->text().toStdString()};
    std::this_thread::sleep_for(std::chrono::milliseconds(600));  // the user reads the list
    Procura(f, "Trans");
    f.BtnOk->click();
  });
  const ResultadoScript r = tela_->Scripter().Executa(
      "CriarComponente(FMCompras, 'TPesquisaJUV', 'pqTransportadora', '');"
      "SetarPropriedade(FMCompras, 'pqTransportadora', 'TipoTelaPesquisa', 'tpTransportadora');"
      "SetarPropriedade(FMCompras, 'pqTransportadora', '_TBEmpresa', 'dsEmpresa');"
      "SetarPropriedade(FMCompras, 'pqTransportadora', 'UserCaption1', 'Nova transportadora');"
      "'[' + ExecutarMetodo(FMCompras, 'Executa', 'pqTransportadora', '') + ']'");
  ASSERT_TRUE(r.Ok) << r.Erro.toStdString();
  EXPECT_TRUE(janela.Rodou());
  EXPECT_EQ(r.Valor.toString(), "[1;2]");
  EXPECT_EQ(visto.tabela, "TFORNECE");
  EXPECT_EQ(visto.filtro2, "");  // the carrier window adds its kind's condition itself
  EXPECT_EQ(visto.botao1, "Nova transportadora");

  // Called on the component itself; cancelled, it answers nothing.
  test::NaJanela<TFMPesquisaPlanoContas> cancelada([](TFMPesquisaPlanoContas& f) { f.BtnCancelar->click(); });
  const ResultadoScript c = tela_->Scripter().Executa(
      "var p = CriarComponente(FMCompras, 'TPesquisaGeral', 'pqContas', '');"
      "SetarPropriedade(FMCompras, 'pqContas', 'TipoTelaPesquisa', 'tpPlanoContasReceber');"
      "SetarPropriedade(FMCompras, 'pqContas', '_TBEmpresa', 'dsEmpresa');"
      "'[' + p.Executa() + ']'");
  ASSERT_TRUE(c.Ok) << c.Erro.toStdString();
  EXPECT_TRUE(cancelada.Rodou());
  EXPECT_EQ(c.Valor.toString(), "[]");
}

}  // namespace
}  // namespace vyn::ui
