// The production-process search on PostgreSQL: the company's processes
// filtered by the start of their code as typed (bound), the service orders
// following the current process, OK and Cancel, and the component's kind
// on a screen smaller than the window needs.
#include <gtest/gtest.h>
#include <QTest>

#include <algorithm>
#include <memory>

#include "framework/ui/pesquisa_documentos_banco.h"
#include "framework/ui/search/fm_pesquisa_processo.h"

namespace vyn::ui {
namespace {

class FMPesquisaPROPROTest : public test::PesquisaDocumentos {
 protected:
  void SetUp() override {
    PesquisaDocumentos::SetUp();
    form_ = std::make_unique<TFMPesquisaPRO_PRO>();
    form_->SetConexao(conn_.get());
    form_->Abre(1);
  }
  void TearDown() override {
    form_.reset();
    PesquisaDocumentos::TearDown();
  }
  S Processos() const {
    S v = Valores(*form_->Tabela, "CODIGO");
    std::sort(v.begin(), v.end());
    return v;
  }
  std::unique_ptr<TFMPesquisaPRO_PRO> form_;
};

TEST_F(FMPesquisaPROPROTest, EnterListsTheProcessesStartingWithTheText) {
  EXPECT_EQ(form_->windowTitle(), "Pesquisa por Processo Produtivo");
  EXPECT_EQ(Processos(), (S{"O'B)%", "OS1/10", "OS1/20", "OS2/10"}));  // company 1's
  struct Caso {
    const char* texto;
    S processos;
  } casos[] = {
      {"OS1", {"OS1/10", "OS1/20"}},
      {"O'B)", {"O'B)%"}},
      {"x' or '1'='1", {}},
      {"OS1/10", {"OS1/10"}},
      {"", {"O'B)%", "OS1/10", "OS1/20", "OS2/10"}},
  };
  for (const Caso& c : casos) {
    form_->EProcesso->setText(c.texto);
    QTest::keyClick(form_->EProcesso, Qt::Key_Return);
    EXPECT_EQ(Processos(), c.processos) << c.texto;
  }
}

TEST_F(FMPesquisaPROPROTest, ServiceOrdersFollowTheProcess) {
  form_->EProcesso->setText("OS2");
  QTest::keyClick(form_->EProcesso, Qt::Key_Return);
  EXPECT_EQ(Valores(*form_->TBOS, "N_OS"), S{"N-2"});
  form_->EProcesso->setText("O'B");
  QTest::keyClick(form_->EProcesso, Qt::Key_Return);
  EXPECT_EQ(Valores(*form_->TBOS, "N_OS"), S{"N-3"});
  form_->BtnCancelar->click();
  EXPECT_FALSE(form_->xOk);
  form_->BtnOk->click();
  EXPECT_TRUE(form_->xOk);
  EXPECT_EQ(form_->Tabela->RetornaValoresIndicePrimario(), "1;O'B)%");
}

TEST_F(FMPesquisaPROPROTest, TheComponentsKindNeedsALargeScreen) {
  auto empresa = Empresa(1);
  TPesquisa c;
  c._Connection = conn_.get();
  c._TBEmpresa = empresa.get();
  EXPECT_EQ(ExecutaPesquisaProcessoProdutivo(c), "");  // offscreen is smaller than 1024x768
  const auto caixas = spy_->Caixas();
  ASSERT_FALSE(caixas.empty());
  EXPECT_EQ(caixas.back().texto, kResolucaoMinima);
}

}  // namespace
}  // namespace vyn::ui
