// A framework edit and navigator over the dataset wrapper on PostgreSQL:
// the dictionary's mask and caption, typing written through AutoEdit, the
// navigator's post, and the change sent to the table.
#include <gtest/gtest.h>
#include <QTest>

#include <memory>
#include <string>

#include "framework/ui/clientes_tb.h"
#include "framework/ui/controls/controles_edit.h"
#include "framework/ui/controls/controles_tela.h"

namespace vyn::ui {
namespace {

using VinculoTB = test::ClientesTB;

TEST_F(VinculoTB, EditAndNavigatorWriteThroughTheWrapper) {
  const std::unique_ptr<data::TJUVConnection> conexao = Aberta("DM");
  ASSERT_TRUE(conexao->Connected());
  const std::unique_ptr<data::TTB> clientes = AbreClientes(*conexao);
  data::TTB& tb = *clientes;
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
