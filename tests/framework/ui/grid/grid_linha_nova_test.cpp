// The grid views' new-item row: typing starts the record, Enter moves and
// then posts, Escape cancels, a refused post keeps the record, leaving the
// strip posts; the strip follows the button sets, the view's columns and a
// layout restore; on PostgreSQL a row added through its check-box and
// look-up editors and a post the dictionary refuses.
#include <gtest/gtest.h>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QHeaderView>
#include <QLineEdit>
#include <QMenu>
#include <QScrollBar>
#include <QTest>
#include <QTimer>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "framework/data/tb/tb.h"
#include "framework/ui/grid/grid_editores.h"
#include "framework/ui/grid/grid_linha_nova.h"
#include "framework/ui/grid/grid_menu_visoes.h"
#include "framework/ui/grid/juv_cxgrid.h"
#include "framework/ui/grid_campos_dados.h"
#include "framework/ui/grid_test_dados.h"
#include "support/janela.h"

namespace vyn::ui {
namespace {

// The strip's editor on a column, opened as a click would.
template <class E = QLineEdit>
E* Abre(TLinhaNovoItem& linha, int coluna) {
  const QModelIndex i = linha.model()->index(0, coluna);
  linha.setCurrentIndex(i);
  linha.edit(i);
  for (QWidget* w : linha.viewport()->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
    if (auto* e = qobject_cast<E*>(w); e && e->isVisibleTo(linha.viewport())) return e;
  return nullptr;
}

// Types into a cell and presses Enter there.
void Digita(TLinhaNovoItem& linha, int coluna, const QString& texto) {
  QLineEdit* e = Abre(linha, coluna);
  ASSERT_NE(e, nullptr) << coluna;
  e->selectAll();
  QTest::keyClicks(e, texto);
  QTest::keyClick(e, Qt::Key_Return);
}

std::string Mostra(TLinhaNovoItem& linha, int coluna) {
  return linha.model()->index(0, coluna).data().toString().toStdString();
}

QAction* AcaoDoMenu(QMenu& menu, const QString& texto) {
  for (QAction* a : menu.actions()) {
    if (a->text() == texto) return a;
    if (a->menu())
      if (QAction* dentro = AcaoDoMenu(*a->menu(), texto)) return dentro;
  }
  return nullptr;
}

class GridLinhaNova : public GridSemCaixas {
 protected:
  // Shown and active: focus moves as a user's would.
  static bool Ativa(Tela& t) {
    t.form.resize(600, 300);
    t.form.show();
    t.form.activateWindow();
    return test::Ate([&] { return t.form.isActiveWindow(); });
  }
  TLinhaNovoItem& Linha(Tela& t) {
    TLinhaNovoItem* l = LinhaNovoItemDaView(*t.view);
    if (!l) throw std::runtime_error("sem linha de inclusão");
    return *l;
  }
};

TEST_F(GridLinhaNova, TypingStartsTheRecordEnterMovesThenPostsAndTheStripWaitsForTheNext) {
  Tela t;
  t.form.show();
  t.grid->Loaded();
  TLinhaNovoItem& l = Linha(t);
  EXPECT_TRUE(l.isVisibleTo(t.grid));  // the grid's default set
  EXPECT_EQ(std::string(kDicaLinhaNova), "Clique aqui para incluir um novo registro");
  // A cell opened and left as it was starts nothing; Enter goes on.
  QLineEdit* e = Abre(l, 0);
  ASSERT_NE(e, nullptr);
  QTest::keyClick(e, Qt::Key_Return);
  EXPECT_EQ(t.dados.State(), DataSetState::dsBrowse);
  EXPECT_EQ(l.currentIndex().column(), 1);
  // Typing: the Append, the value in the record and shown in the strip;
  // the view's rows are as they were.
  Digita(l, 0, "9");
  EXPECT_EQ(t.dados.State(), DataSetState::dsInsert);
  EXPECT_EQ(t.dados.FieldByName("CODIGO").AsInteger(), 9);
  EXPECT_EQ(Mostra(l, 0), "9");
  EXPECT_EQ(t.view->model()->rowCount(), 4);
  EXPECT_EQ(l.currentIndex().column(), 1);
  Digita(l, 1, "NOVO");
  EXPECT_EQ(t.dados.State(), DataSetState::dsInsert);
  // Enter on the last column posts; the strip is empty at its first cell.
  Digita(l, 2, "7");
  EXPECT_EQ(t.dados.State(), DataSetState::dsBrowse);
  ASSERT_EQ(t.dados.RecordCount(), 5u);
  EXPECT_EQ(t.dados.RecordValue(4, t.dados.FieldByName("CLIENTE")).AsString(), "NOVO");
  EXPECT_EQ(t.dados.RecordValue(4, t.dados.FieldByName("VALOR")).AsFloat(), 7.0);
  EXPECT_EQ(t.view->model()->rowCount(), 5);
  EXPECT_EQ(Mostra(l, 0), "");
  EXPECT_EQ(l.currentIndex().column(), 0);
  EXPECT_TRUE(Caixas().empty());
}

TEST_F(GridLinhaNova, EscapeCancelsTheRecordFromAnEditorOrTheStrip) {
  Tela t;
  t.grid->Loaded();
  TLinhaNovoItem& l = Linha(t);
  for (const bool doEditor : {true, false}) {
    SCOPED_TRACE(doEditor);
    Digita(l, 0, "9");
    ASSERT_EQ(t.dados.State(), DataSetState::dsInsert);
    if (doEditor) {
      QLineEdit* e = Abre(l, 1);
      ASSERT_NE(e, nullptr);
      QTest::keyClicks(e, "DESCARTADO");
      QTest::keyClick(e, Qt::Key_Escape);
    } else {
      QTest::keyClick(&l, Qt::Key_Escape);
    }
    EXPECT_EQ(t.dados.State(), DataSetState::dsBrowse);
    EXPECT_EQ(t.dados.RecordCount(), 4u);
    EXPECT_EQ(Mostra(l, 0), "");
    EXPECT_EQ(Mostra(l, 1), "");
  }
}

TEST_F(GridLinhaNova, ARefusedPostIsShownAndKeepsTheRecordForCorrection) {
  Tela t;
  t.grid->Loaded();
  t.dados.events.beforePost = [](DataSet& d) {
    if (d.FieldByName("CLIENTE").IsNull()) throw std::runtime_error("Informe o cliente");
  };
  TLinhaNovoItem& l = Linha(t);
  Digita(l, 0, "9");
  // Ctrl+S in an open editor posts what it holds.
  QLineEdit* e = Abre(l, 2);
  ASSERT_NE(e, nullptr);
  QTest::keyClicks(e, "3");
  QTest::keyClick(e, Qt::Key_S, Qt::ControlModifier);
  EXPECT_EQ(Caixas(), std::vector<std::string>{"Informe o cliente"});
  EXPECT_EQ(t.dados.State(), DataSetState::dsInsert);
  EXPECT_EQ(Mostra(l, 0), "9");
  EXPECT_EQ(t.dados.FieldByName("VALOR").AsFloat(), 3.0);
  // Corrected, Enter on the last column posts it.
  Digita(l, 1, "CORRIGIDO");
  Digita(l, 2, "4");
  EXPECT_EQ(t.dados.State(), DataSetState::dsBrowse);
  ASSERT_EQ(t.dados.RecordCount(), 5u);
  EXPECT_EQ(t.dados.RecordValue(4, t.dados.FieldByName("CODIGO")).AsInteger(), 9);
  EXPECT_EQ(Caixas().size(), 1u);
}

TEST_F(GridLinhaNova, LeavingTheStripPostsTheRecord) {
  Tela t;
  ASSERT_TRUE(Ativa(t));
  t.grid->Loaded();
  TLinhaNovoItem& l = Linha(t);
  l.setFocus();
  QLineEdit* e = Abre(l, 1);
  ASSERT_NE(e, nullptr);
  ASSERT_TRUE(test::Ate([&] { return QApplication::focusWidget() == e; }));
  QTest::keyClicks(e, "SAINDO");
  t.view->setFocus();
  ASSERT_TRUE(test::Ate([&] { return t.dados.RecordCount() == 5u; }));
  EXPECT_EQ(t.dados.State(), DataSetState::dsBrowse);
  EXPECT_EQ(t.dados.RecordValue(4, t.dados.FieldByName("CLIENTE")).AsString(), "SAINDO");
  // Only a leaving to this window: focus in and out with nothing typed posts nothing.
  l.setFocus();
  t.view->setFocus();
  test::RodaFila();
  EXPECT_EQ(t.dados.RecordCount(), 5u);
  EXPECT_TRUE(Caixas().empty());
}

// A save from outside the strip (the navigator's, the window's) takes the
// open cell's text only when it is a number: one that is not stops it, told
// with the one box, and stays to be corrected.
TEST_F(GridLinhaNova, ASaveWithANonNumberInTheOpenCellIsStoppedAndTold) {
  Tela t;
  ASSERT_TRUE(Ativa(t));
  t.grid->Loaded();
  TLinhaNovoItem& l = Linha(t);
  Digita(l, 0, "9");
  Digita(l, 1, "NOVO");
  ASSERT_EQ(t.dados.State(), DataSetState::dsInsert);
  l.setFocus();
  QLineEdit* e = Abre(l, 2);
  ASSERT_NE(e, nullptr);
  ASSERT_TRUE(test::Ate([&] { return QApplication::focusWidget() == e; }));
  QTest::keyClicks(e, "1,2,3");
  EXPECT_THROW(t.dados.Post(), DataSetAbort);
  ASSERT_EQ(Caixas().size(), 1u);
  EXPECT_NE(Caixas()[0].find("1,2,3"), std::string::npos) << Caixas()[0];
  EXPECT_EQ(t.dados.State(), DataSetState::dsInsert);
  EXPECT_EQ(t.dados.RecordCount(), 4u);
  EXPECT_EQ(e->text().toStdString(), "1,2,3");
  // Corrected, the same save stores the number typed.
  e->selectAll();
  QTest::keyClicks(e, "1,25");
  t.dados.Post();
  EXPECT_EQ(t.dados.State(), DataSetState::dsBrowse);
  ASSERT_EQ(t.dados.RecordCount(), 5u);
  EXPECT_EQ(t.dados.RecordValue(4, t.dados.FieldByName("VALOR")).AsFloat(), 1.25);
  EXPECT_EQ(Caixas().size(), 1u);
}

TEST_F(GridLinhaNova, VisibilityFollowsTheButtonSetsAndTypingNeedsAViewThatMayAppend) {
  Tela t;
  t.grid->Loaded();
  struct Caso {
    TNavegadorBotoes set;
    bool visivel;
  } casos[] = {{TNavegadorBotoes::nbNavegacao, false},
               {TNavegadorBotoes::nbCRUD, false},
               {TNavegadorBotoes::nbCRUDComLinhaInsercao, true},
               {TNavegadorBotoes::nbDefinidoView, true},  // unchanged
               {TNavegadorBotoes::nbSomenteEdicao, false},
               {TNavegadorBotoes::nbDefinidoView, false},
               {TNavegadorBotoes::nbNenhum, false}};
  for (const Caso& c : casos) {
    SCOPED_TRACE(static_cast<int>(c.set));
    t.grid->Set_NavegadorBotoes(c.set);
    EXPECT_EQ(LinhaNovoItemVisivel(*t.view), c.visivel);
    EXPECT_EQ(!Linha(t).isHidden(), c.visivel);
  }
  // A view that defines its own: shown, but not allowed to append.
  TNavegadorGrid* n = NavegadorDaView(*t.view);
  ASSERT_NE(n, nullptr);
  n->Appending = false;
  SetLinhaNovoItemVisivel(*t.view, true);
  TLinhaNovoItem& l = Linha(t);
  EXPECT_FALSE(l.isHidden());
  EXPECT_FALSE(l.model()->index(0, 1).flags() & Qt::ItemIsEditable);
  EXPECT_EQ(Abre(l, 1), nullptr);
  l.setCurrentIndex(l.model()->index(0, 1));
  QTest::keyClicks(&l, "X");
  EXPECT_EQ(t.dados.State(), DataSetState::dsBrowse);
}

TEST_F(GridLinhaNova, CellsFollowTheViewsColumnsOrderWidthsAndScrolling) {
  Tela t;
  t.form.resize(220, 300);
  t.form.show();
  t.grid->Loaded();
  TLinhaNovoItem& l = Linha(t);
  const auto confere = [&] {
    const QHeaderView* v = t.view->horizontalHeader();
    const QHeaderView* s = l.horizontalHeader();
    ASSERT_EQ(s->count(), v->count());
    for (int c = 0; c < v->count(); ++c) {
      SCOPED_TRACE(c);
      EXPECT_EQ(s->visualIndex(c), v->visualIndex(c));
      EXPECT_EQ(s->isSectionHidden(c), v->isSectionHidden(c));
      if (!v->isSectionHidden(c)) EXPECT_EQ(s->sectionSize(c), v->sectionSize(c));
    }
  };
  confere();
  t.view->horizontalHeader()->moveSection(2, 0);  // VALOR first
  t.view->setColumnWidth(1, 333);
  confere();
  t.view->setColumnHidden(0, true);
  confere();
  t.view->setColumnHidden(0, false);
  t.view->setColumnWidth(0, 150);
  confere();
  // New data keep the user's columns; the strip still follows them.
  t.dados.Close();
  t.dados.Open();
  confere();
  t.view->horizontalHeader()->moveSection(0, 2);
  confere();
  // Scrolled together, both ways.
  ASSERT_GT(t.view->horizontalScrollBar()->maximum(), 0);
  t.view->horizontalScrollBar()->setValue(t.view->horizontalScrollBar()->maximum());
  EXPECT_EQ(l.horizontalScrollBar()->value(), t.view->horizontalScrollBar()->value());
  l.horizontalScrollBar()->setValue(0);
  EXPECT_EQ(t.view->horizontalScrollBar()->value(), 0);
  // Enter goes by the shown order: CODIGO, CLIENTE, then VALOR (now last).
  Digita(l, 0, "9");
  EXPECT_EQ(l.currentIndex().column(), 1);
}

TEST_F(GridLinhaNova, SystemDefaultPutsTheVisibilityBackAndTheStripFollowsItsColumns) {
  Tela t;
  t.grid->Loaded();
  TMenuVisoes* menu = MenuPopupDaView(*t.view);
  ASSERT_NE(menu, nullptr);
  QAction* padrao = AcaoDoMenu(*menu, QStringLiteral("Padrão do Sistema"));
  ASSERT_NE(padrao, nullptr);
  const int largura = t.view->columnWidth(1);
  for (const TNavegadorBotoes set : {TNavegadorBotoes::nbCRUD, TNavegadorBotoes::nbCRUDComLinhaInsercao}) {
    SCOPED_TRACE(static_cast<int>(set));
    t.grid->Set_NavegadorBotoes(set);
    const bool antes = LinhaNovoItemVisivel(*t.view);
    t.view->setColumnWidth(1, largura + 40);
    t.view->horizontalHeader()->moveSection(2, 0);
    padrao->trigger();
    EXPECT_EQ(LinhaNovoItemVisivel(*t.view), antes);
    EXPECT_EQ(!Linha(t).isHidden(), antes);
    EXPECT_EQ(Linha(t).columnWidth(1), largura);
    EXPECT_EQ(Linha(t).horizontalHeader()->visualIndex(2), 2);
  }
  EXPECT_TRUE(Caixas().empty());
}

// ---- on PostgreSQL ---------------------------------------------------------------------

// A saved view loaded puts the row's visibility back too.
class GridLinhaNovaVisoes : public GridNoBanco {};

TEST_F(GridLinhaNovaVisoes, LoadingAViewPutsTheVisibilityBackAndTheStripTakesItsColumns) {
  auto spy = std::make_shared<test::NotifierSpy>();
  const auto anterior = util::GetNotifier();
  util::SetNotifier(spy);
  auto t = Abre(7);
  TcxGridDBTableView& v = *t->view;
  v.horizontalHeader()->moveSection(2, 0);
  v.setColumnWidth(1, 260);
  t->grid->VisaoViewSalvar(v, "Larga");
  for (const TNavegadorBotoes set : {TNavegadorBotoes::nbNavegacao, TNavegadorBotoes::nbCRUDComLinhaInsercao}) {
    SCOPED_TRACE(static_cast<int>(set));
    v.horizontalHeader()->moveSection(v.horizontalHeader()->visualIndex(2), 2);
    v.setColumnWidth(1, 90);
    t->grid->Set_NavegadorBotoes(set);
    const bool antes = LinhaNovoItemVisivel(v);
    ASSERT_TRUE(t->grid->VisaoViewCarregar(v, "Larga"));
    EXPECT_EQ(LinhaNovoItemVisivel(v), antes);
    TLinhaNovoItem* l = LinhaNovoItemDaView(v);
    ASSERT_NE(l, nullptr);
    EXPECT_EQ(!l->isHidden(), antes);
    EXPECT_EQ(l->horizontalHeader()->visualIndex(2), 0);
    EXPECT_EQ(l->columnWidth(1), 260);
  }
  EXPECT_TRUE(spy->Caixas().empty());
  util::SetNotifier(anterior);
}

// The dictionary's editors in the strip, rows posted to the table.
class GridLinhaNovaBanco : public GridCamposBanco {
 protected:
  void AjustaCampo(data::TSatrib& f) override {
    if (f.Campo == "ATIVO") f.TipoControle = "CheckBox";
    if (f.Campo == "NOME") f.Obrigatorio = true;
    if (f.Campo == "COD_EMPRESA") f.ValorPadrao = "1";
  }
  void SetUp() override {
    GridCamposBanco::SetUp();
    grid_->_CarregarMenuVisoesLayout = false;
    grid_->Loaded();
    linha_ = LinhaNovoItemDaView(*view_);
  }
  TLinhaNovoItem* linha_ = nullptr;
};

TEST_F(GridLinhaNovaBanco, ARowAddedThroughTheCheckBoxAndLookupEditorsReachesTheTable) {
  ASSERT_NE(linha_, nullptr);
  TLinhaNovoItem& l = *linha_;
  Digita(l, Coluna("CODIGO"), "30");
  ASSERT_EQ(tb_->State(), DataSetState::dsInsert);
  EXPECT_EQ(Mostra(l, Coluna("COD_EMPRESA")), "1");  // the dictionary's default, shown
  Digita(l, Coluna("NOME"), "PELA LINHA");
  Digita(l, Coluna("TIPO_GRUPO"), "A");
  // The check box writes its checked value and shows "Sim".
  auto* check = Abre<QCheckBox>(l, Coluna("ATIVO"));
  ASSERT_NE(check, nullptr);
  EXPECT_FALSE(check->isChecked());
  QTest::keyClick(check, Qt::Key_Space);
  QTest::keyClick(check, Qt::Key_Return);
  EXPECT_EQ(tb_->FieldByName("ATIVO").AsString(), "S");
  EXPECT_EQ(Mostra(l, Coluna("ATIVO")), "Sim");
  // The look-up lists the groups of the new record's type and fills its targets.
  auto* combo = Abre<QComboBox>(l, Coluna("NOME_GRUPO"));
  ASSERT_NE(combo, nullptr);
  test::RodaFila();
  ASSERT_EQ(combo->count(), 2);
  EXPECT_EQ(combo->itemText(1), "PINTURA");
  combo->setEditText("PINTURA");
  QTest::keyClick(combo, Qt::Key_Return);
  EXPECT_EQ(tb_->FieldByName("COD_GRUPO").AsInteger(), 2);
  EXPECT_EQ(tb_->FieldByName("NOME_GRUPO").AsString(), "PINTURA");
  QTest::keyClick(&l, Qt::Key_S, Qt::ControlModifier);
  EXPECT_EQ(tb_->State(), DataSetState::dsBrowse);
  EXPECT_TRUE(Caixas().empty());
  EXPECT_EQ(Conta("select count(*) from TJUV_CAMPOS where COD_EMPRESA = 1 and CODIGO = 30 and NOME = 'PELA LINHA' "
                  "and ATIVO = 'S' and COD_GRUPO = 2 and NOME_GRUPO = 'PINTURA'"),
            1);
}

TEST_F(GridLinhaNovaBanco, APostTheDictionaryRefusesKeepsTheRecordUntilCorrected) {
  ASSERT_NE(linha_, nullptr);
  TLinhaNovoItem& l = *linha_;
  Digita(l, Coluna("CODIGO"), "31");
  QTest::keyClick(&l, Qt::Key_S, Qt::ControlModifier);
  EXPECT_EQ(Caixas(), std::vector<std::string>{" O campo \"Nome do registro\" não pode estar vazio"});
  EXPECT_EQ(tb_->State(), DataSetState::dsInsert);
  EXPECT_EQ(Mostra(l, Coluna("CODIGO")), "31");
  Digita(l, Coluna("NOME"), "CORRIGIDO");
  QTest::keyClick(&l, Qt::Key_S, Qt::ControlModifier);
  EXPECT_EQ(tb_->State(), DataSetState::dsBrowse);
  EXPECT_EQ(Caixas().size(), 1u);
  EXPECT_EQ(Conta("select count(*) from TJUV_CAMPOS where CODIGO = 31 and NOME = 'CORRIGIDO'"), 1);
}

}  // namespace
}  // namespace vyn::ui
