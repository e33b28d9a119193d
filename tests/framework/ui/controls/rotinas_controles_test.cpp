// The framework's routines that change controls.
#include "framework/ui/controls/rotinas_controles.h"

#include <gtest/gtest.h>
#include <QDialog>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QTabWidget>

#include <string>

#include "framework/ui/controls/controles_tela.h"
#include "framework/ui/grid/juv_cxgrid.h"
#include "framework/ui/vinculo_test_dados.h"

namespace vyn::ui {
namespace {

class Rotinas : public test::ComLog {};

TEST_F(Rotinas, FormDoControleWalksUpToTheForm) {
  EXPECT_EQ(FormDoControle(nullptr), nullptr);
  QDialog form;
  auto* painel = new QWidget(&form);
  auto* edit = new QLineEdit(painel);
  EXPECT_EQ(FormDoControle(edit), &form);
  EXPECT_EQ(FormDoControle(painel), &form);
  EXPECT_EQ(FormDoControle(&form), &form);  // no parent: itself
  // A form docked in a form's panel holds its controls; itself, it is on
  // the outer form.
  QMainWindow fora;
  auto* doca = new QWidget(&fora);
  auto* dentro = new QDialog(doca, Qt::Widget);
  auto* campo = new QLineEdit(dentro);
  EXPECT_EQ(FormDoControle(campo), dentro);
  EXPECT_EQ(FormDoControle(dentro), &fora);
  // Docked straight into a form: itself.
  auto* direto = new QDialog(&fora, Qt::Widget);
  EXPECT_EQ(FormDoControle(direto), direto);
  // A control without a parent is a window in Qt, but no form: none. A
  // bare widget standing as a window is one, so is a marked class over it.
  QLineEdit solto;
  EXPECT_EQ(FormDoControle(&solto), nullptr);
  TJUVcxGrid gradeSolta;
  EXPECT_EQ(FormDoControle(&gradeSolta), nullptr);
  QWidget janela;
  auto* dentro2 = new QLineEdit(&janela);
  EXPECT_EQ(FormDoControle(&janela), &janela);
  EXPECT_EQ(FormDoControle(dentro2), &janela);
  struct TelaPropria : QWidget {};  // a screen of its own over a bare widget, marked
  TelaPropria tela;
  auto* dentro3 = new QLineEdit(&tela);
  EXPECT_EQ(FormDoControle(dentro3), nullptr);  // unmarked: a control like the loose grid
  tela.setProperty(kPropriedadeForm, true);
  EXPECT_EQ(FormDoControle(dentro3), &tela);
}

TEST_F(Rotinas, AtivaPrimeiraAbaLeavesSubclassesAlone) {
  struct AbasProprias : QTabWidget {};
  QWidget tela;
  auto* abas = new QTabWidget(&tela);
  abas->addTab(new QWidget, "a");
  abas->addTab(new QWidget, "b");
  abas->setCurrentIndex(1);
  auto* proprias = new AbasProprias;
  proprias->setParent(&tela);
  proprias->addTab(new QWidget, "a");
  proprias->addTab(new QWidget, "b");
  proprias->setCurrentIndex(1);
  auto* layout = new TJUVdxLayoutControl(&tela);
  TdxLayoutGroup* grupo = layout->Root()->AddGroup("Abas", true);
  grupo->AddGroup("1");
  grupo->AddGroup("2");
  grupo->SetItemIndex(1);
  AtivaPrimeiraAba(tela);
  EXPECT_EQ(abas->currentIndex(), 0);
  EXPECT_EQ(proprias->currentIndex(), 1);
  EXPECT_EQ(grupo->ItemIndex(), 0);
}

TEST_F(Rotinas, PasswordMenuAndEditStyle) {
  QLineEdit senha;
  PasswordCharEdit(senha);
  EXPECT_EQ(senha.echoMode(), QLineEdit::Password);
  EXPECT_TRUE(senha.styleSheet().contains("lineedit-password-character: 42"));
  QMenuBar barra;
  QAction item("Arquivo");
  AdicionaMenu(barra, &item);
  AdicionaMenu(barra, nullptr);
  ASSERT_EQ(barra.actions().size(), 1);
  EXPECT_EQ(barra.actions()[0], &item);
  QLineEdit edit;
  EstiloEdit(edit);
  EXPECT_EQ(edit.property("moldura").toString().toStdString(), "entalhada");
}

TEST_F(Rotinas, LimpaFormatacaoRichEditOfASourceAndField) {
  MemTable t("T");
  t.AddColumn(Column{"TEXTO", FieldType::dtMemo});
  t.AppendRow({"{\\rtf1\\ansi Linha {\\b um}\\par Linha dois\\u8364?\\u20013?\\par}"});
  t.AppendRow({"sem formatação"});
  t.AppendRow({Value()});
  DataSet ds(std::move(t));
  ds.Open();
  data::TDS fonte{&ds, false};
  EXPECT_EQ(LimpaFormatacaoRichEdit(&fonte, "TEXTO"), "Linha um\r\nLinha dois€?\r\n");
  ds.Next();
  EXPECT_EQ(LimpaFormatacaoRichEdit(&fonte, "TEXTO"), "sem formatação");
  ds.Next();
  EXPECT_EQ(LimpaFormatacaoRichEdit(&fonte, "TEXTO"), "");
  EXPECT_EQ(LimpaFormatacaoRichEdit(&fonte, "NAO_HA"), "");
  EXPECT_EQ(LimpaFormatacaoRichEdit(nullptr, "TEXTO"), "");
  ds.First();
  ds.Close();
  EXPECT_EQ(LimpaFormatacaoRichEdit(&fonte, "TEXTO"), "");
}

}  // namespace
}  // namespace vyn::ui
