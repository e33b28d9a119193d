// The record dialog over the product table in memory, driven from inside
// its modal loop.
#include <gtest/gtest.h>
#include <QAction>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <memory>
#include <string>

#include "core/dataset/dataset.h"
#include "framework/ui/controls/controles_edit.h"
#include "framework/ui/controls/controles_tela.h"
#include "framework/ui/documents/vyn_record_view.h"
#include "framework/ui/na_janela.h"
#include "framework/ui/vinculo_test_dados.h"
#include "framework/util/notifier.h"
#include "framework/util/notifier_spy.h"

namespace vyn::ui {
namespace {

using Dialogo = TVYNRecordViewDialog;

// Drives the record dialog over a three-row product table in memory and checks the dataset it
// leaves behind. Some tests build the dialog directly to look at its widgets or call Localiza. The
// others arm a NaJanela callback and then call Execute, which blocks until the callback clicks OK
// or Cancel. Dialog and test share dados_ through fonte_, so the cursor, state and values can be
// read straight from the dataset once the dialog is closed.
class VYNRecordViewTest : public test::ComDialogos {
 protected:
  void SetUp() override {
    ComDialogos::SetUp();
    Abre(test::Produtos());
    view_.DataSource = &fonte_;
  }
  // Finds a navigator action by its visible text. A missing one records a failure and returns
  // null, so callers check the pointer before they trigger it.
  static QAction* Botao(Dialogo& d, const QString& texto) {
    for (QAction* a : d.Navegador()->actions())
      if (a->text() == texto) return a;
    ADD_FAILURE() << texto.toStdString();
    return nullptr;
  }
  // Asks the button box for its standard button, so the lookup does not depend on the caption.
  static QPushButton* Ok(Dialogo& d) { return d.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok); }
  static QPushButton* Cancelar(Dialogo& d) {
    return d.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Cancel);
  }

  TVYNRecordView view_;
};

TEST_F(VYNRecordViewTest, NavigatorHasTheFixedButtonSetAndAnEditPerField) {
  Dialogo d(fonte_, "Produto");
  EXPECT_EQ(d.windowTitle(), "Produto");
  QStringList visiveis;
  // Hidden actions are passed over; the list compared is what the user sees, in navigator order.
  for (QAction* a : d.Navegador()->actions())
    if (a->isVisible()) visiveis << a->text();
  EXPECT_EQ(visiveis, (QStringList{"Anterior", "Próximo", "Incluir", "Excluir", "Alterar", "Gravar", "Cancelar",
                                   "Localizar..."}));
  QStringList campos;
  // Each edit carries the name of its field as object name, which is how the other tests find them
  // too.
  for (auto* e : d.findChildren<TJUVcxDBTextEdit*>()) campos << e->objectName();
  EXPECT_EQ(campos, (QStringList{"CODIGO", "NOME", "QTDE", "PRECO", "ATIVO", "DATA"}));
  EXPECT_EQ(d.findChild<TJUVcxDBTextEdit*>("NOME")->text(), "Parafuso");
}

TEST_F(VYNRecordViewTest, OkPostsTheEditAndCancelUndoesIt) {
  struct Caso {
    const char* nome;
    bool ok;
    const char* esperado;
  };
  // The cancelled case runs first because the OK case changes the stored name. In the reverse
  // order the cancel would find "Porca nova" already there and prove nothing.
  for (const Caso c : {Caso{"cancelar", false, "Porca"}, Caso{"ok", true, "Porca nova"}}) {
    SCOPED_TRACE(c.nome);
    // Back to record 1, so that one step of "Próximo" lands on record 2, "Porca", in both cases.
    dados_->First();
    test::NaJanela<Dialogo> na([&](Dialogo& d) {
      QAction* proximo = Botao(d, "Próximo");
      QAction* alterar = Botao(d, "Alterar");
      ASSERT_NE(proximo, nullptr);
      ASSERT_NE(alterar, nullptr);
      proximo->trigger();
      alterar->trigger();
      auto* nome = d.findChild<TJUVcxDBTextEdit*>("NOME");
      // With the old name selected, typing replaces it; otherwise the new text would be added to
      // the old.
      nome->selectAll();
      QTest::keyClicks(nome, "Porca nova");
      (c.ok ? Ok(d) : Cancelar(d))->click();
    });
    EXPECT_EQ(view_.Execute(), c.ok);
    ASSERT_TRUE(na.Rodou());
    EXPECT_EQ(dados_->State(), DataSetState::dsBrowse);
    // The cursor stays on the record the user moved to, even when the edit is cancelled.
    EXPECT_EQ(dados_->FieldByName("CODIGO").AsInteger(), 2);
    EXPECT_EQ(dados_->FieldByName("NOME").AsString(), c.esperado);
  }
}

TEST_F(VYNRecordViewTest, ARefusedPostKeepsTheDialogOpen) {
  // Makes the post fail: the inserted record has no name and the field now demands one.
  dados_->FieldByName("NOME").required = true;
  bool abertoAposOk = false;
  test::NaJanela<Dialogo> na([&](Dialogo& d) {
    QAction* incluir = Botao(d, "Incluir");
    ASSERT_NE(incluir, nullptr);
    incluir->trigger();
    Ok(d)->click();
    // Read between the two clicks, since after Cancel the dialog is closed in either case.
    abertoAposOk = d.isVisible();
    Cancelar(d)->click();
  });
  EXPECT_FALSE(view_.Execute());
  ASSERT_TRUE(na.Rodou());
  EXPECT_TRUE(abertoAposOk);
  ASSERT_EQ(spy_->Caixas().size(), 1u);
  EXPECT_EQ(spy_->Caixas()[0].tipo, util::TipoCaixa::Erro);
  // Cancel dropped the inserted record, so the table is back to its three rows.
  EXPECT_EQ(dados_->RecordCount(), 3u);
  EXPECT_EQ(dados_->State(), DataSetState::dsBrowse);
}

TEST_F(VYNRecordViewTest, LocateFindsByStartOrExactValueIgnoringCase) {
  struct Caso {
    const char* campo;
    const char* texto;
    bool exato;
    int codigo;  // 0: not found, the cursor stays
  };
  // "ARR" finds "Arruela" by its start, but "Arr" with exato set does not, because the whole value
  // must match. An empty text is the start of any value, so it stops at the first record.
  const Caso casos[] = {
      {"NOME", "porca", false, 2},  {"NOME", "ARR", false, 3}, {"NOME", "Arr", true, 0},
      {"NOME", "arruela", true, 3}, {"CODIGO", "3", true, 3},  {"NOME", "", false, 1},
  };
  Dialogo d(fonte_, "Produto");
  for (const Caso& c : casos) {
    SCOPED_TRACE(std::string(c.campo) + "=" + c.texto);
    // Each search begins at record 1, so a miss is seen as the cursor still being there.
    dados_->First();
    spy_->Limpar();
    EXPECT_EQ(d.Localiza(c.campo, c.texto, c.exato), c.codigo != 0);
    EXPECT_EQ(dados_->FieldByName("CODIGO").AsInteger(), c.codigo ? c.codigo : 1);
    // A miss tells the user with one box; a hit shows none.
    EXPECT_EQ(spy_->Caixas().size(), c.codigo ? 0u : 1u);
  }
}

TEST_F(VYNRecordViewTest, LocateDialogMovesToTheRecordFound) {
  bool achou = false;
  test::NaJanela<Dialogo> na([&](Dialogo& d) {
    // Armed before the trigger below, which blocks in the locate dialog's own modal loop. The
    // title tells that window from the record dialog, which is open at the same time.
    test::NaJanela<QDialog> localizar(
        [](QDialog& l) {
          auto* campo = l.findChild<QComboBox*>("Campo");
          // Picks the field by the name stored with the entry, not by the caption shown.
          campo->setCurrentIndex(campo->findData("NOME"));
          QTest::keyClicks(l.findChild<QLineEdit*>("Valor"), "arr");
          l.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
        },
        "Localizar");
    d.AcaoLocalizar()->trigger();
    // True when the inner dialog was really driven and the record dialog already shows the row
    // found.
    achou = localizar.Rodou() && d.findChild<TJUVcxDBTextEdit*>("NOME")->text() == "Arruela";
    Ok(d)->click();
  });
  // OK counts as success even though nothing was edited, and the cursor stays on the record
  // located.
  EXPECT_TRUE(view_.Execute());
  ASSERT_TRUE(na.Rodou());
  EXPECT_TRUE(achou);
  EXPECT_EQ(dados_->FieldByName("CODIGO").AsInteger(), 3);
}

TEST_F(VYNRecordViewTest, WithoutAnOpenDatasetNothingShows) {
  TVYNRecordView semFonte;
  EXPECT_FALSE(semFonte.Execute());
  dados_->Close();
  // Expected not to run. If a dialog did open, it would be rejected here instead of blocking the
  // test, and Rodou would report it.
  test::NaJanela<Dialogo> na([](Dialogo& d) { d.reject(); });
  EXPECT_FALSE(view_.Execute());
  EXPECT_FALSE(na.Rodou());
}

}  // namespace
}  // namespace vyn::ui
