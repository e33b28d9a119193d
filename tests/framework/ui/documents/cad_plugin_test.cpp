// The plug-in registry form over the customer table on PostgreSQL, driven
// from inside its modal loop, and the export wizard's placeholder box.
#include <gtest/gtest.h>
#include <QAction>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <memory>
#include <string>

#include "framework/ui/clientes_tb.h"
#include "framework/ui/controls/controles_edit.h"
#include "framework/ui/controls/controles_tela.h"
#include "framework/ui/documents/cad_plugin.h"
#include "framework/ui/documents/vyn_export3_dialog.h"
#include "framework/ui/grid/tb_grid.h"
#include "framework/ui/na_janela.h"

namespace vyn::ui {
namespace {

using Form = TFMCadPlugin;

// Only a visible action counts, so a button the form hides fails the test like a missing one. The
// failure is not fatal and null comes back, so callers check the pointer before they trigger it.
QAction* Botao(Form& f, const QString& texto) {
  for (QAction* a : f.TBNavigator1->actions())
    if (a->text() == texto && a->isVisible()) return a;
  ADD_FAILURE() << texto.toStdString();
  return nullptr;
}

// The grid's cell of the current record's field (PostgreSQL names fields in
// lower case).
QModelIndex Celula(Form& f, const std::string& campo) {
  ModeloDataSet& m = f.TBGrid1->Modelo();
  // Column names are compared ignoring case, so "NOME" finds the column "nome". The row is the
  // grid's current one, so the index must be asked for again after the cursor moves.
  for (int c = 0; c < m.columnCount(); ++c)
    if (QString::fromStdString(m.Colunas()[static_cast<size_t>(c)].campo)
            .compare(QString::fromStdString(campo), Qt::CaseInsensitive) == 0)
      return m.index(m.LinhaAtual(), c);
  ADD_FAILURE() << campo;
  return {};
}

class CadPlugin : public test::ClientesTB {
 protected:
  void SetUp() override {
    ClientesTB::SetUp();
    conexao_ = Aberta("DM");
    tb_ = AbreClientes(*conexao_);
    fonte_ = std::make_unique<data::TDS>(data::TDS{tb_.get(), true});
  }
  // Released in the reverse of SetUp: the source points at the table and the table was opened over
  // the connection, so each goes before what it uses, and all three before the base fixture's own
  // teardown.
  void TearDown() override {
    fonte_.reset();
    tb_.reset();
    conexao_.reset();
    ClientesTB::TearDown();
  }
  std::unique_ptr<data::TJUVConnection> conexao_;
  std::unique_ptr<data::TTB> tb_;
  std::unique_ptr<data::TDS> fonte_;
};

TEST_F(CadPlugin, FormHoldsNavigatorGridAndRichEditInAGroupBox) {
  Form f;
  EXPECT_EQ(f.windowTitle(), "FmCadastroPlugin");
  EXPECT_EQ(f.BitBtn1->text(), "Fechar");
  for (QWidget* w : std::initializer_list<QWidget*>{f.TBNavigator1, f.TBGrid1, f.TBRichEdit1})
    EXPECT_EQ(w->parentWidget(), f.GroupBox1) << w->objectName().toStdString();
  QStringList visiveis;
  for (QAction* a : f.TBNavigator1->actions())
    if (a->isVisible()) visiveis << a->text();
  // Compared as one ordered list, so an extra button, a missing one or a changed order fails. The
  // other tests find their buttons by these captions.
  EXPECT_EQ(visiveis, (QStringList{"Anterior", "Próximo", "Incluir", "Excluir", "Alterar", "Gravar", "Cancelar",
                                   "Localizar..."}));
}

TEST_F(CadPlugin, OpensBoundToTheSourceAndWritesThroughTheWrapper) {
  // Filled by the step that runs inside the form and checked after it has closed; -1 tells a step
  // that never counted from a grid of no rows.
  int linhas = -1;
  std::string segundo, localizado;
  test::NaJanela<Form> na([&](Form& f) {
    linhas = f.TBGrid1->Modelo().rowCount();
    QAction* proximo = Botao(f, "Próximo");
    QAction* alterar = Botao(f, "Alterar");
    QAction* gravar = Botao(f, "Gravar");
    ASSERT_NE(proximo, nullptr);
    ASSERT_NE(alterar, nullptr);
    ASSERT_NE(gravar, nullptr);
    proximo->trigger();
    segundo = tb_->FieldByName("NOME").AsString();
    alterar->trigger();
    EXPECT_TRUE(f.TBGrid1->Modelo().setData(Celula(f, "NOME"), QStringLiteral("BETO SILVA"), Qt::EditRole));
    gravar->trigger();
    // Set up before Localizar is triggered, because the trigger returns only when the dialog has
    // closed; the step inside is what closes it.
    test::NaJanela<QDialog> localizar(
        [](QDialog& l) {
          auto* campo = l.findChild<QComboBox*>("Campo");
          // MatchFixedString ignores case, so the field is found whether its data is "NOME" or
          // "nome".
          campo->setCurrentIndex(campo->findData("NOME", Qt::UserRole, Qt::MatchFixedString));
          QTest::keyClicks(l.findChild<QLineEdit*>("Valor"), "an");
          l.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
        },
        "Localizar");
    f.Localizar->trigger();
    EXPECT_TRUE(localizar.Rodou());
    if (localizar.Rodou()) localizado = tb_->FieldByName("NOME").AsString();
    f.BitBtn1->click();
  });
  CadatraPlugin(fonte_.get());
  ASSERT_TRUE(na.Rodou());
  EXPECT_EQ(linhas, 2);
  EXPECT_EQ(segundo, "BETO");
  EXPECT_EQ(localizado, "ANA");
  // After Gravar the record is back in browsing, but the table gets the change only with
  // ApplyUpdates; direct_ then reads the row without going through tb_.
  EXPECT_EQ(tb_->State(), DataSetState::dsBrowse);
  EXPECT_EQ(tb_->ApplyUpdates(), 0);
  EXPECT_EQ(direct_.QueryValue("select NOME from TCLIENTE where COD_EMPRESA = 1 and CODIGO = 2").AsString(),
            "BETO SILVA");
}

TEST_F(CadPlugin, WithoutASourceOrWithTheTableClosedTheFormStillOpensAndCloses) {
  tb_->Close();
  // The cast gives both entries one type; a bare nullptr beside a TDS* would leave the loop's list
  // without a type to deduce.
  for (data::TDS* fonte : {static_cast<data::TDS*>(nullptr), fonte_.get()}) {
    SCOPED_TRACE(fonte ? "closed" : "none");
    int linhas = -1;
    test::NaJanela<Form> na([&](Form& f) {
      linhas = f.TBGrid1->Modelo().rowCount();
      QAction* proximo = Botao(f, "Próximo");
      ASSERT_NE(proximo, nullptr);
      proximo->trigger();
      f.Localizar->trigger();  // nothing to locate in: no dialog
      f.BitBtn1->click();
    });
    CadatraPlugin(fonte);
    ASSERT_TRUE(na.Rodou());
    EXPECT_EQ(linhas, 0);
  }
  EXPECT_TRUE(spy_->Caixas().empty());
}

TEST_F(CadPlugin, ExportDialogOnlySaysItIsNotBuilt) {
  TVYNExport3Dialog().Execute();
  ASSERT_EQ(spy_->Caixas().size(), 1u);
  const util::Caixa c = spy_->Caixas()[0];
  EXPECT_EQ(c.tipo, util::TipoCaixa::Informacao);
  EXPECT_EQ(c.texto, "implementar");
  EXPECT_EQ(c.altura, 396);
  EXPECT_EQ(c.largura, 860);
}

}  // namespace
}  // namespace vyn::ui
