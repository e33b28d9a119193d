// The standard dialogs in Portuguese after the desktop start: Qt's buttons
// and our titles, through the translator and nothing else.
#include "framework/ui/screens/traducao.h"

#include <gtest/gtest.h>
#include <QAbstractButton>
#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QMessageBox>
#include <QPushButton>

#include <string>
#include <utility>
#include <vector>

#include "framework/ui/inicio_desktop.h"
#include "support/janela.h"

namespace vyn::ui {
namespace {

// Fixture that runs the desktop start before each test, so the tests read Qt's real buttons with
// whatever that start installed. IniciaFrameworkDesktop therefore runs once per test in the same
// process and has to bear being repeated. Texts are compared as UTF-8 std::string.
class Traducao : public ::testing::Test {
 protected:
  void SetUp() override {
    test::Aplicacao();
    IniciaFrameworkDesktop();
  }
  static std::string Texto(QMessageBox& caixa, QMessageBox::StandardButton botao) {
    QAbstractButton* b = caixa.button(botao);
    return b ? b->text().toStdString() : std::string("(sem botão)");
  }
};

TEST_F(Traducao, AllSeventeenTextsInOurContext) {
  const std::vector<std::pair<const char*, const char*>> esperado = {
      {"&Yes", "&Sim"},
      {"OK", "Ok"},
      {"Cancel", "Cancelar"},
      {"&No", "&Não"},
      {"Warning", "Aviso"},
      {"Error", "Erro"},
      {"Information", "Informação"},
      {"Confirm", "Confirme"},
      {"&Help", "&Ajuda"},
      {"No help available", "Não há arquivo de ajuda"},
      {"Help", "Ajuda"},
      {"&Abort", "&Abortar"},
      {"&Retry", "&Repetir"},
      {"&Ignore", "&Ignorar"},
      {"&All", "&Todos"},
      {"N&o to All", "N&ão para Todos"},
      {"Yes to &All", "Sim para &Todos"},
  };
  // Ties the list above to the real table: an entry added to or dropped from kTraducoesDialogos
  // stops the test here until the list follows.
  ASSERT_EQ(esperado.size(), kTraducoesDialogos.size());
  for (const auto& [original, traducao] : esperado) EXPECT_EQ(traducao, TextoDialogo(original).toStdString());
  // Anything else stays as written.
  EXPECT_EQ("Salvar", TextoDialogo("Salvar").toStdString());
  // Goes through the application's translators with a context of Qt's own file dialog, where the
  // source text has to come back in English.
  EXPECT_EQ("Cancel", QCoreApplication::translate("QFileDialog", "Cancel").toStdString());
}

// The box is built but never executed, since its title and button texts can be read right after
// construction.
TEST_F(Traducao, ConfirmationBoxShowsSimNaoAndConfirme) {
  QMessageBox caixa(QMessageBox::Question, TextoDialogo("Confirm"), QStringLiteral("Deseja continuar?"),
                    QMessageBox::Yes | QMessageBox::No);
  EXPECT_EQ("Confirme", caixa.windowTitle().toStdString());
  EXPECT_EQ("&Sim", Texto(caixa, QMessageBox::Yes));
  EXPECT_EQ("&Não", Texto(caixa, QMessageBox::No));
}

TEST_F(Traducao, EveryStandardButtonOfTheTable) {
  QMessageBox caixa(QMessageBox::Warning, TextoDialogo("Warning"), QStringLiteral("?"),
                    QMessageBox::Yes | QMessageBox::No | QMessageBox::YesToAll | QMessageBox::NoToAll |
                        QMessageBox::Ok | QMessageBox::Cancel | QMessageBox::Abort | QMessageBox::Retry |
                        QMessageBox::Ignore | QMessageBox::Help);
  const std::vector<std::pair<QMessageBox::StandardButton, std::string>> botoes = {
      {QMessageBox::Yes, "&Sim"},
      {QMessageBox::No, "&Não"},
      {QMessageBox::YesToAll, "Sim para &Todos"},
      {QMessageBox::NoToAll, "N&ão para Todos"},
      {QMessageBox::Ok, "Ok"},
      {QMessageBox::Cancel, "Cancelar"},
      {QMessageBox::Abort, "&Abortar"},
      {QMessageBox::Retry, "&Repetir"},
      {QMessageBox::Ignore, "&Ignorar"},
      {QMessageBox::Help, "Ajuda"},
  };
  // The expected text is added to the failure message, so it names the button that differs. Help
  // is expected as "Ajuda", without the accelerator that "&Help" has in the table.
  for (const auto& [botao, texto] : botoes) EXPECT_EQ(texto, Texto(caixa, botao)) << texto;
  EXPECT_EQ("Aviso", caixa.windowTitle().toStdString());

  QDialogButtonBox barra(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
  EXPECT_EQ("Ok", barra.button(QDialogButtonBox::Ok)->text().toStdString());
  EXPECT_EQ("Cancelar", barra.button(QDialogButtonBox::Cancel)->text().toStdString());
}

TEST_F(Traducao, QtsOwnSpellingsOfTheSameButtons) {
  // A translator used directly, without being installed, so no other translator can supply an
  // answer.
  TraducaoDialogos t;
  const std::vector<std::pair<const char*, const char*>> casos = {
      {"Abort", "&Abortar"}, {"Retry", "&Repetir"}, {"Ignore", "&Ignorar"}, {"&OK", "Ok"}, {"&Cancel", "Cancelar"}};
  // The sources differ from the table's in their accelerators: "Abort" for "&Abort", "&OK" for
  // "OK". Under these two theme contexts they must still give the table's Portuguese.
  for (const char* contexto : {"QPlatformTheme", "QGnomeTheme"})
    for (const auto& [qt, traducao] : casos) EXPECT_EQ(traducao, t.translate(contexto, qt).toStdString()) << qt;
  // Outside the dialogs nothing is translated, not even the same words.
  EXPECT_TRUE(t.translate("QMenuBar", "Help").isNull());
  // A null string, unlike an empty one, tells Qt that this translator has no answer, so the lookup
  // goes on and ends at the source text.
  EXPECT_TRUE(t.translate("MinhaTela", "OK").isNull());
  // The unmarked spelling counts just for the theme contexts; in our own context the key is
  // "&Abort", so "Abort" finds nothing.
  EXPECT_TRUE(t.translate(kContextoDialogos, "Abort").isNull());
}

}  // namespace
}  // namespace vyn::ui
