// The framework's combo boxes over the product table in memory.
#include "framework/ui/controls/controles_combo.h"

#include <gtest/gtest.h>
#include <QAbstractItemView>
#include <QCompleter>
#include <QLineEdit>
#include <QTest>

#include <string>

#include "framework/ui/vinculo_test_dados.h"

namespace vyn::ui {
namespace {

class Combos : public test::ComProdutos {};

TEST_F(Combos, ItemsStoreTheirValueAndFollowTheRecord) {
  auto* combo = Novo<TTBComboBox>("ATIVO");
  combo->AdicionaItem("Ativo", "1");
  combo->AdicionaItem("Inativo", "0");
  combo->Vinculo().Religa();
  EXPECT_EQ(combo->_Text(), "Ativo");
  dados_->Next();
  EXPECT_EQ(combo->_Text(), "Inativo");
  dados_->Next();  // NULL: no item
  EXPECT_EQ(combo->currentIndex(), -1);
  // Browsing without AutoEdit: a choice is undone.
  dados_->First();
  combo->setFocus();
  QTest::keyClick(combo, Qt::Key_Down);
  EXPECT_EQ(combo->_Text(), "Ativo");
  EXPECT_EQ(dados_->FieldByName("ATIVO").AsString(), "1");
  // Editing: the chosen item's value is stored.
  dados_->Edit();
  QTest::keyClick(combo, Qt::Key_Down);
  EXPECT_EQ(combo->_Text(), "Inativo");
  EXPECT_EQ(dados_->FieldByName("ATIVO").AsString(), "0");
  dados_->Cancel();
}

TEST_F(Combos, ItemsAddedAfterBindingShowTheFieldAndWriteNothing) {
  auto* combo = Novo<TTBComboBox>("ATIVO");
  dados_->Next();
  dados_->Edit();
  ASSERT_EQ(dados_->FieldByName("ATIVO").AsString(), "0");
  combo->AdicionaItem("Ativo", "1");
  combo->AdicionaItem("Inativo", "0");
  EXPECT_EQ(dados_->FieldByName("ATIVO").AsString(), "0") << "adding an item is no choice";
  EXPECT_EQ(combo->_Text(), "Inativo");
  dados_->Cancel();
  // Unbound, the first item shows as in any list.
  TTBComboBox solto;
  solto.AdicionaItem("Ativo", "1");
  EXPECT_EQ(solto._Text(), "Ativo");
}

TEST_F(Combos, EditableComboStoresWhatIsTyped) {
  fonte_.AutoEdit = true;
  auto* combo = Novo<TJUVcxDBComboBox>("NOME");
  combo->AdicionaItem("Prego");
  combo->Vinculo().Religa();
  EXPECT_EQ(combo->_Text(), "Parafuso");  // no item: the value as text
  combo->setFocus();
  combo->lineEdit()->selectAll();
  QTest::keyClicks(combo->lineEdit(), "Rebite");
  EXPECT_EQ(dados_->FieldByName("NOME").AsString(), "Rebite");
  dados_->Cancel();
}

TEST_F(Combos, ImageComboTakesTheFrameworkImages) {
  ListaImagens lista;
  QPixmap verde(8, 8);
  verde.fill(Qt::green);
  lista.Adiciona(QIcon());
  lista.Adiciona(QIcon(verde));
  GlobaisUi().XListaImagens = &lista;
  auto* combo = Novo<TJUVcxDBImageComboBox>("ATIVO");
  combo->AdicionaItemImagem(1, "Sim", "1");
  combo->AdicionaItemImagem(9, "Não", "0");  // past the list: no image
  GlobaisUi().XListaImagens = nullptr;
  EXPECT_FALSE(combo->itemIcon(0).isNull());
  EXPECT_TRUE(combo->itemIcon(1).isNull());
  combo->Vinculo().Religa();
  EXPECT_EQ(combo->_Text(), "Sim");
}

TEST_F(Combos, LookupComboListsRowsCompletesAndRefusesUnknownText) {
  MemTable m("TUNIDADE");
  m.AddColumn(Column{"CODIGO", FieldType::dtInt32});
  m.AddColumn(Column{"DESCRICAO", FieldType::dtWideString, 20});
  m.AppendRow({10, "Peça"});
  m.AppendRow({20, "Caixa"});
  m.AppendRow({30, "Caixote"});
  DataSet unidades(std::move(m));
  unidades.Open();
  fonte_.AutoEdit = true;
  auto* combo = Novo<TTBLookupCombo>("QTDE");
  combo->setObjectName("cbUnidade");
  combo->SetLookup(&unidades, "CODIGO", "DESCRICAO");
  ASSERT_EQ(combo->count(), 3);
  EXPECT_EQ(combo->_Text(), "Peça");  // QTDE 10
  // Typing completes from any part of a caption.
  combo->setFocus();
  combo->lineEdit()->selectAll();
  QTest::keyClicks(combo->lineEdit(), "aix");
  QCompleter* completa = combo->completer();
  ASSERT_TRUE(test::Ate([&] { return completa->completionCount() == 2; }));
  // A caption in any case is taken on leaving; its key is stored.
  combo->lineEdit()->selectAll();
  QTest::keyClicks(combo, "caixote");
  QTest::keyClick(combo, Qt::Key_Return);
  combo->lineEdit()->editingFinished();
  EXPECT_EQ(dados_->FieldByName("QTDE").AsInteger(), 30);
  // A text that names no row: refused with a log line and one box, kept
  // for the correction; Escape gives the value back.
  combo->lineEdit()->selectAll();
  QTest::keyClicks(combo, "Saco");
  combo->lineEdit()->editingFinished();
  combo->lineEdit()->editingFinished();
  EXPECT_EQ(dados_->FieldByName("QTDE").AsInteger(), 30);
  EXPECT_EQ(combo->_Text(), "Saco");
  ASSERT_FALSE(Linhas().empty());
  EXPECT_NE(Linhas().back().find("cbUnidade: campo QTDE: 'Saco' não está na lista"), std::string::npos)
      << Linhas().back();
  ASSERT_EQ(caixas_->Caixas().size(), 1u);
  EXPECT_EQ(caixas_->Caixas()[0].texto, "Valor fora da lista em QTDE: Saco");
  QTest::keyClick(combo, Qt::Key_Escape);
  EXPECT_EQ(combo->_Text(), "Caixote");
  EXPECT_EQ(dados_->FieldByName("QTDE").AsInteger(), 30);
  // Wrong list fields: a log line, no items.
  combo->SetLookup(&unidades, "CODIGO", "NAO_HA");
  EXPECT_EQ(combo->count(), 0);
  EXPECT_NE(Linhas().back().find("lista sem CODIGO ou NAO_HA"), std::string::npos);
  dados_->Cancel();
}

}  // namespace
}  // namespace vyn::ui
