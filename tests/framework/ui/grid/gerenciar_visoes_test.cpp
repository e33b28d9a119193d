// The view manager over a list of TINI-like rows held in memory.
#include "framework/ui/grid/gerenciar_visoes.h"
#include "framework/ui/grid/tb_grid.h"

#include <gtest/gtest.h>
#include <QScrollBar>
#include <QTimer>

#include "support/janela.h"

namespace vyn::ui {
namespace {

// Exercises the view manager dialog on a two-column table held in memory. A test builds its rows
// with Linhas, opens the table, passes it to the dialog's constructor and then calls the button
// handlers directly or clicks the buttons. The dialog works on its own list, which Le flattens
// into names and default marks, while Padroes and Excluidas give what a caller would collect
// afterwards. Opening has to come before construction, since a closed table gives an empty list.
// Pairs are written key first, but AppendRow needs the session first, in the order of the columns.
DataSet Linhas(const std::vector<std::pair<std::string, std::string>>& chaveSessao) {
  MemTable t("TINI");
  t.AddColumn(Column{"SESSAO", FieldType::dtWideString, 255});
  t.AddColumn(Column{"CHAVE", FieldType::dtWideString, 255});
  for (const auto& [chave, sessao] : chaveSessao) t.AppendRow({sessao, chave});
  return DataSet(std::move(t));
}

struct Lista {
  std::vector<std::string> nomes;
  std::vector<int64_t> padroes;
};

// Reads the marks by row index, so padroes[i] belongs to nomes[i] and both follow the order of the
// dialog's list.
Lista Le(TFMGerenciarVisoes& f) {
  Lista l;
  l.nomes = f.Nomes();
  DataSet& d = f.memVisoes();
  for (size_t i = 0; i < d.RecordCount(); ++i)
    l.padroes.push_back(d.RecordValue(i, d.FieldByName("padrao")).AsInteger());
  return l;
}

class GerenciarVisoes : public ::testing::Test {
 protected:
  // Qt needs its application object before the first widget exists, and this constructor runs
  // ahead of each test body.
  GerenciarVisoes() { test::Aplicacao(); }
};

TEST_F(GerenciarVisoes, ListsNamesAfterTheFirstSemicolonAndMarksTheDefault) {
  // Four shapes of key: a prefix to cut, no semicolon at all (the whole key is the name), two
  // semicolons (cut at the first, so "TCLIENTE;a;b" gives "a;b") and an empty key, which still
  // gets a row. The third row's session ends in PESQPADRAO, and that row is the one marked 1.
  DataSet tini = Linhas(
      {{"TCLIENTE;Ativos", "GRID;K"}, {"Inteira", "GRID;K"}, {"TCLIENTE;a;b", "GRID;KPESQPADRAO"}, {"", "GRID;K"}});
  tini.Open();
  TFMGerenciarVisoes f(nullptr, tini);
  EXPECT_EQ(f.windowTitle().toStdString(), "Gerenciar Visões");
  EXPECT_EQ(f.Label1->text().toStdString(), "Gerenciamento de visões");
  EXPECT_EQ(f.BitBtn1->text().toStdString(), "&Definir como padrão");
  EXPECT_EQ(f.BitBtn3->text().toStdString(), "&Excluir");
  EXPECT_EQ(f.BtnOk->text().toStdString(), "&Ok");
  EXPECT_EQ(f.BitBtn2->text().toStdString(), "&Cancelar");
  const Lista l = Le(f);
  EXPECT_EQ(l.nomes, (std::vector<std::string>{"Ativos", "Inteira", "a;b", ""}));
  EXPECT_EQ(l.padroes, (std::vector<int64_t>{0, 0, 1, 0}));
  EXPECT_EQ(f.Padroes(), (std::vector<std::string>{"a;b"}));
  EXPECT_TRUE(f.Excluidas().empty());
  // The default shows as a check box the user cannot change there.
  QAbstractItemModel& m = *f.gridVisoes->model();
  ASSERT_EQ(m.columnCount(), 2);
  EXPECT_EQ(m.headerData(1, Qt::Horizontal).toString().toStdString(), "Padrão");
  EXPECT_EQ(m.index(2, 1).data(Qt::CheckStateRole).toInt(), Qt::Checked);
  EXPECT_EQ(m.index(0, 1).data(Qt::CheckStateRole).toInt(), Qt::Unchecked);
  EXPECT_FALSE(m.index(0, 1).flags() & (Qt::ItemIsUserCheckable | Qt::ItemIsEditable));
  // Clearing the flags stops the user's clicks; a direct setData call has to be refused as well.
  EXPECT_FALSE(m.setData(m.index(0, 1), Qt::Checked, Qt::CheckStateRole));
}

TEST_F(GerenciarVisoes, ClosedOrFieldlessTableListsNothing) {
  // Has a matching row but is left unopened on purpose.
  DataSet fechada = Linhas({{"T;x", "GRID;K"}});
  TFMGerenciarVisoes f(nullptr, fechada);
  EXPECT_EQ(f.memVisoes().RecordCount(), 0u);
  // Open and filled, but with neither SESSAO nor CHAVE: the dialog has to come up empty instead of
  // failing on the lookup.
  MemTable semCampos("X");
  semCampos.AddColumn(Column{"OUTRO", FieldType::dtInt32});
  semCampos.AppendRow({1});
  DataSet outra(std::move(semCampos));
  outra.Open();
  TFMGerenciarVisoes g(nullptr, outra);
  EXPECT_EQ(g.memVisoes().RecordCount(), 0u);
}

TEST_F(GerenciarVisoes, DefaultMarksEveryRowOfTheNameAndStaysOnIt) {
  // "T;B" and "U;B" both shorten to "B". Marking from index 3 therefore sets rows 1 and 3 and
  // clears the old default in row 0, and Padroes names "B" twice, once per row.
  DataSet tini = Linhas({{"T;A", "GRID;KPESQPADRAO"}, {"T;B", "GRID;K"}, {"T;C", "GRID;K"}, {"U;B", "GRID;K"}});
  tini.Open();
  TFMGerenciarVisoes f(nullptr, tini);
  f.memVisoes().MoveTo(3);
  f.BitBtn1Click();
  EXPECT_EQ(Le(f).padroes, (std::vector<int64_t>{0, 1, 0, 1}));
  EXPECT_EQ(f.Padroes(), (std::vector<std::string>{"B", "B"}));
  // Marking touches several rows, yet the current record must still be one named "B" afterwards.
  EXPECT_EQ(f.memVisoes().FieldByName("visao").AsString(), "B");
  EXPECT_TRUE(f.Excluidas().empty());  // edits are no deletions
}

TEST_F(GerenciarVisoes, DeleteOnEmptyListDoesNothingAndDeletingAllReturnsAll) {
  DataSet vazia = Linhas({});
  vazia.Open();
  TFMGerenciarVisoes e(nullptr, vazia);
  e.BitBtn3Click();
  e.BitBtn1Click();
  EXPECT_TRUE(e.Excluidas().empty());

  DataSet tini = Linhas({{"T;A", "GRID;K"}, {"T;B", "GRID;KPESQPADRAO"}, {"T;C", "GRID;K"}});
  tini.Open();
  TFMGerenciarVisoes f(nullptr, tini);
  f.memVisoes().MoveTo(1);
  f.BitBtn1Click();  // edited, then deleted: still reported by its name
  // Three rows, four clicks: the last one meets a list that has just become empty.
  for (int i = 0; i < 4; ++i) f.BitBtn3Click();
  EXPECT_EQ(f.memVisoes().RecordCount(), 0u);
  auto excluidas = f.Excluidas();
  // The order of deletion depends on where the cursor lands after each one, starting from "B", so
  // the names are compared sorted.
  std::sort(excluidas.begin(), excluidas.end());
  EXPECT_EQ(excluidas, (std::vector<std::string>{"A", "B", "C"}));
  // The marked row is gone too, so no default is left to report.
  EXPECT_TRUE(f.Padroes().empty());
}

TEST_F(GerenciarVisoes, ButtonsCloseTheDialogWithTheirResult) {
  struct Caso {
    bool ok;
    int esperado;
  };
  for (const Caso c : {Caso{true, QDialog::Accepted}, Caso{false, QDialog::Rejected}}) {
    DataSet tini = Linhas({{"T;A", "GRID;K"}});
    tini.Open();
    TFMGerenciarVisoes f(nullptr, tini);
    // exec() blocks in its own event loop, so the clicks are queued first and run once that loop
    // starts. A deletion is pending in both cases and must not alter the result code.
    QTimer::singleShot(0, &f, [&] {
      f.BitBtn3Click();
      (c.ok ? f.BtnOk : f.BitBtn2)->click();
    });
    EXPECT_EQ(f.exec(), c.esperado);
  }
}

// Both columns at their widths (58 and 10 characters) inside the grid, the
// default's check box not behind a scroll bar.
TEST_F(GerenciarVisoes, BothColumnsShowAtTheirWidths) {
  DataSet tini = Linhas({{"T;Uma visão de nome bem comprido", "GRID;K"}, {"T;B", "GRID;KPESQPADRAO"}});
  tini.Open();
  TFMGerenciarVisoes f(nullptr, tini);
  // Viewport width and scroll bar visibility mean something only after the form is laid out, hence
  // the show.
  f.show();
  TTBGrid& g = *f.gridVisoes;
  const int media = g.fontMetrics().averageCharWidth();
  // Characters times the average width, plus 8 pixels: at 7 pixels a character the columns take
  // 414 and 78.
  EXPECT_EQ(g.columnWidth(0), 58 * media + 8);
  EXPECT_EQ(g.columnWidth(1), 10 * media + 8);
  // The right edge of the second column, measured in the viewport, has to fall within it.
  EXPECT_LE(g.columnViewportPosition(1) + g.columnWidth(1), g.viewport()->width());
  EXPECT_FALSE(g.horizontalScrollBar()->isVisible());
}

}  // namespace
}  // namespace vyn::ui
