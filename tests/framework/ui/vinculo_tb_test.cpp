// A framework edit and navigator over the dataset wrapper on PostgreSQL:
// the dictionary's mask and caption, typing written through AutoEdit, the
// navigator's post, and the change sent to the table.
#include <QTest>
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "framework/data/framework_fixture.h"
#include "framework/data/tb.h"
#include "framework/ui/controles_edit.h"
#include "framework/ui/controles_tela.h"
#include "support/janela.h"

namespace vyn::ui {
namespace {

class VinculoTB : public test::FrameworkDatabase {
 protected:
  void SetUp() override {
    test::Aplicacao();
    FrameworkDatabase::SetUp();
    test::LoadFixture(direct_, "framework_tb.sql");
    direct_.Execute("insert into TCLIENTE (COD_EMPRESA, CODIGO, NOME, VALOR) values (1, 1, 'ANA', 1.5), (1, 2, 'BETO', 2)");
  }
};

TEST_F(VinculoTB, EditAndNavigatorWriteThroughTheWrapper) {
  const std::unique_ptr<data::TJUVConnection> conexao = Aberta("DM");
  ASSERT_TRUE(conexao->Connected());
  data::TTB tb("tbCliente");
  tb.SetConnection(conexao.get());
  tb.SetTableName("TCLIENTE");
  tb._TabelaVaziaPrimeiraExecucao = false;
  tb.SetIndexFieldNamesTB("COD_EMPRESA;CODIGO");
  tb.Loaded();
  tb.Open();
  data::TDS fonte{&tb, true};
  QWidget janela;
  auto* nome = new TTBEdit(&janela);
  nome->SetDataField("NOME");
  nome->SetDataSource(&fonte);
  nome->Ajusta();
  auto* nav = new TTBNavigator(&janela);
  nav->SetDataSource(&fonte);
  nav->Loaded();
  janela.show();
  EXPECT_EQ(nome->_Descricao(), "Nome");
  ASSERT_NE(nome->validator(), nullptr);  // "*!": any text, upper-cased
  EXPECT_EQ(nome->_Text(), "ANA");
  nav->Acao(TNavButtonStyle::nbsNext)->trigger();
  EXPECT_EQ(nome->_Text(), "BETO");

  nome->setFocus();
  nome->end(false);
  QTest::keyClicks(nome, " silva");
  EXPECT_EQ(nome->_Text(), "BETO SILVA");
  EXPECT_EQ(tb.State(), DataSetState::dsEdit);
  nav->Acao(TNavButtonStyle::nbsPost)->trigger();
  EXPECT_EQ(tb.State(), DataSetState::dsBrowse);
  EXPECT_EQ(tb.ApplyUpdates(), 0);
  EXPECT_EQ(direct_.QueryValue("select NOME from TCLIENTE where COD_EMPRESA = 1 and CODIGO = 2").AsString(),
            "BETO SILVA");
  // The wrapper closed: the edit shows nothing and takes nothing.
  tb.Close();
  EXPECT_EQ(nome->_Text(), "");
  QTest::keyClicks(nome, "x");
  EXPECT_FALSE(tb.Active());
}

}  // namespace
}  // namespace vyn::ui
