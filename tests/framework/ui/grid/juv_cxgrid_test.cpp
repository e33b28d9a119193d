// The data grid: the model over a dataset, the find panel, the view key,
// and the saved views in TINI on PostgreSQL (users 7 and 71, a row the
// suite's programs wrote, two views of one grid).
#include <gtest/gtest.h>
#include <QDialog>
#include <QHeaderView>
#include <QTest>

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/dataset/dataset.h"
#include "framework/data/framework_fixture.h"
#include "framework/data/facade/juv_connection.h"
#include "framework/data/facade/tini_visoes.h"
#include "framework/ui/grid/grid_menu_cabecalho.h"
#include "framework/ui/grid/juv_cxgrid.h"
#include "framework/util/globais.h"
#include "framework/util/processos_arquivos.h"
#include "support/janela.h"

#include "framework/ui/grid_test_dados.h"

namespace vyn::ui {
namespace {

class GridModelo : public GridSemCaixas {};

TEST_F(GridModelo, ShowsTheDatasetsRowsInItsOrderAndFollowsIt) {
  Tela t;
  TcxGridDBTableView& v = *t.view;
  ASSERT_EQ(v.model()->rowCount(), 4);
  ASSERT_EQ(v.model()->columnCount(), 3);
  EXPECT_EQ(Celula(v, 0, 1), "ANA SILVA");
  // The dataset's index orders the grid: rows read where they are.
  t.dados.SetIndexFieldNames("CODIGO");
  // The codes in stored order are 3, 1, 2, 4. Once ordered by CODIGO, BETO with code 1 comes first
  // and ANA SILVA with code 3 moves to row 2, which is the row edited below.
  EXPECT_EQ(Celula(v, 0, 1), "BETO");
  // An edit shows its buffer, the post the stored value; the cursor moves the row.
  t.dados.MoveTo(2);
  EXPECT_EQ(v.currentIndex().row(), 2);
  t.dados.Edit();
  t.dados.FieldByName("CLIENTE").SetValue(Value("ANA MARIA"));
  // The record is still being edited here: the grid shows the value from the edit buffer before
  // anything is posted.
  EXPECT_EQ(Celula(v, 2, 1), "ANA MARIA");
  t.dados.Post();
  EXPECT_EQ(Celula(v, 2, 1), "ANA MARIA");
  // Appending and deleting change the row count; closing empties the grid.
  t.dados.Append();
  t.dados.FieldByName("CODIGO").SetValue(Value(9));
  t.dados.Post();
  EXPECT_EQ(v.model()->rowCount(), 5);
  // After the post the new record is the current one, so the deletion removes it and the count
  // goes back from 5 to 4.
  t.dados.Delete();
  EXPECT_EQ(v.model()->rowCount(), 4);
  // Picking a row in the grid moves the dataset.
  v.setCurrentIndex(v.model()->index(3, 0));
  // RecNo() counts from zero, like the rows of the model.
  EXPECT_EQ(t.dados.RecNo(), 3u);
  t.dados.Close();
  EXPECT_EQ(v.model()->rowCount(), 0);
}

// New data without a column free that column's field: the grid keeps no
// pointer to it (under the sanitizers a stale one is a read after free).
// A click on another row whose move fails: an error the move's steps did
// not tell shows in a box, one they told (an abort) shows nothing more;
// the record stays either way.
TEST_F(GridModelo, AMoveThatFailsIsToldOnceAndTheRecordStays) {
  struct Caso {
    bool aborta;
    std::vector<std::string> caixas;
  };
  // The same failed move in two forms: an ordinary exception, whose text has to appear in one box,
  // and DataSetAbort, which must end without a box.
  for (const Caso& c : {Caso{false, {"o item não foi gravado"}}, Caso{true, {}}}) {
    SCOPED_TRACE(c.aborta);
    Tela t;
    t.form.show();
    TcxGridDBTableView& v = *t.view;
    t.dados.MoveTo(0);
    // Set after MoveTo(0), so that the starting position can still be reached. The handler runs
    // before the record changes, so throwing from it stops the move.
    t.dados.events.beforeScroll = [&](DataSet&) {
      if (c.aborta) throw DataSetAbort();
      throw std::runtime_error("o item não foi gravado");
    };
    spy_->Limpar();
    // A real click needs a laid-out view, which is why the form is shown first. The row clicked is
    // 2 while the dataset stands at 0, so a move is attempted.
    const QRect r = v.visualRect(v.model()->index(2, 1));
    QTest::mouseClick(v.viewport(), Qt::LeftButton, {}, r.center());
    // Lets queued events run before the boxes are counted, so a message shown late or twice would
    // be seen.
    test::RodaFila();
    EXPECT_EQ(Caixas(), c.caixas);
    EXPECT_EQ(t.dados.RecNo(), 0u);
    // Removed while t still exists, so that nothing done during its destruction can run a handler
    // that throws.
    t.dados.events.beforeScroll = nullptr;
  }
}

TEST_F(GridModelo, NewDataWithoutAColumnLeaveNoFieldBehind) {
  Tela t;
  ASSERT_EQ(t.view->model()->columnCount(), 3);
  // The new table lacks CLIENTE, so the grid has to go from three columns to two and let go of the
  // field behind the dropped one.
  MemTable menor("TPEDIDO");
  menor.AddColumn({"CODIGO", FieldType::dtInt32});
  menor.AddColumn({"VALOR", FieldType::dtDouble});
  menor.AppendRow({Value(7), Value(1.5)});
  t.dados.SetData(std::move(menor));
  EXPECT_EQ(t.view->model()->columnCount(), 2);
  // VALOR has moved up from column 2 to column 1; the number is shown with a decimal comma.
  EXPECT_EQ(Celula(*t.view, 0, 1), "1,5");
  // Reading each header makes the model use what it keeps about its columns, so one left over from
  // the old data would be touched here.
  for (int c = 0; c < 2; ++c) EXPECT_FALSE(t.view->model()->headerData(c, Qt::Horizontal).toString().isEmpty());
}

TEST_F(GridModelo, ReopenedDataKeepTheUsersColumns) {
  Tela t;
  t.view->setColumnWidth(1, 150);
  t.view->setColumnHidden(2, true);
  t.dados.Close();  // the rows go with the closing
  // New rows with the same columns. The width and the hidden state were set by the user and have
  // to outlast the closing, the replacement and the reopening.
  t.dados.SetData(Pedidos());
  t.dados.Open();
  EXPECT_EQ(t.view->model()->rowCount(), 4);
  EXPECT_EQ(t.view->columnWidth(1), 150);
  EXPECT_TRUE(t.view->isColumnHidden(2));
}

TEST_F(GridModelo, ADetailLevelShowsTheFocusedMastersRows) {
  // The dataset starts closed because the nested field is added to its structure before it is
  // opened.
  Tela t(false);
  MemTable estrutura("TPEDIDO_ITEM");
  estrutura.AddColumn({"PRODUTO", FieldType::dtAnsiString, 20});
  t.dados.AddNestedField("ITENS", estrutura);
  t.dados.Open();
  for (const auto& [pedido, produtos] :
       std::vector<std::pair<size_t, std::vector<std::string>>>{{0, {"PARAFUSO", "PORCA"}}, {2, {"ARRUELA"}}}) {
    t.dados.MoveTo(pedido);
    // The nested dataset belongs to the current master record, so it is fetched after each MoveTo.
    // Master 0 gets two items, master 2 gets one, and master 1 stays without any.
    DataSet& itens = t.dados.Nested("ITENS");
    for (const std::string& p : produtos) {
      itens.Append();
      itens.FieldByName("PRODUTO").SetValue(Value(p));
      itens.Post();
    }
  }
  // Filling the items left the master on row 2; it returns to the first, whose two items the
  // detail view must show at once.
  t.dados.First();
  DataSet detalhe;
  detalhe.BindNested(t.dados, "ITENS");
  detalhe.Open();
  data::TDS fonte{&detalhe, false};
  EXPECT_FALSE(t.grid->PossuiNiveis());
  TcxGridDBTableView* itens = t.grid->AdicionaNivel(*t.view, "tvItens");
  itens->SetDataSource(&fonte);
  EXPECT_TRUE(t.grid->PossuiNiveis());
  EXPECT_EQ(itens->Mestre(), t.view);
  EXPECT_EQ(itens->model()->rowCount(), 2);
  EXPECT_EQ(Celula(*itens, 1, 0), "PORCA");
  // The move is made in the master's view, not in the dataset, so the change has to travel from
  // the grid to the master's record and on to the detail's rows.
  t.view->setCurrentIndex(t.view->model()->index(2, 0));
  EXPECT_EQ(itens->model()->rowCount(), 1);
  EXPECT_EQ(Celula(*itens, 0, 0), "ARRUELA");
  t.view->setCurrentIndex(t.view->model()->index(1, 0));
  // A master without items gives an empty detail, not the rows of the master shown before.
  EXPECT_EQ(itens->model()->rowCount(), 0);
  // The source goes before the detail and the grid: unbind first.
  itens->SetDataSource(nullptr);
  detalhe.UnbindNested();
}

TEST_F(GridModelo, GroupByPutsRowsUnderTheirGroupsHeader) {
  Tela t;
  // Adds a second order for two of the clients, at the end of the data, so grouping has to bring
  // together rows that lie apart.
  for (const auto& [c, n] : std::vector<std::pair<int, std::string>>{{5, "BETO"}, {6, "ANA SILVA"}}) {
    t.dados.Append();
    t.dados.FieldByName("CODIGO").SetValue(Value(c));
    t.dados.FieldByName("CLIENTE").SetValue(Value(n));
    t.dados.FieldByName("VALOR").SetValue(Value(1.0));
    t.dados.Post();
  }
  TcxGridDBTableView& v = *t.view;
  // SUMIU is no column of the data and is left out of the grouping without an error.
  v.SetAgrupamento({"CLIENTE", "SUMIU"});
  EXPECT_EQ(v.Agrupamento(), std::vector<std::string>{"CLIENTE"});
  // Each group starts with a row holding the client and its number of records. Groups follow the
  // client's name, and inside one the dataset's order stays: 3 comes before 6.
  const std::vector<std::string> esperado = {
      "CLIENTE: ANA SILVA (2)",  "3", "6", "CLIENTE: BETO (2)", "1", "5", "CLIENTE: CARLA SOUZA (1)", "2",
      "CLIENTE: DANI SILVA (1)", "4"};
  std::vector<std::string> visto;
  for (int r = 0; r < v.model()->rowCount(); ++r) visto.push_back(Celula(v, r, 0));
  EXPECT_EQ(visto, esperado);
  // The header text sits in column 0 and is stretched over all three columns.
  EXPECT_EQ(v.columnSpan(0, 0), 3);
  // A header row is no record: picking a record row moves the dataset.
  v.setCurrentIndex(v.model()->index(5, 0));
  // Row 5 counts the two header rows above it: header, 3, 6, header, 1, 5. The view's row must
  // therefore be translated into a record, and row 5 stays current afterwards.
  EXPECT_EQ(t.dados.FieldByName("CODIGO").AsInteger(), 5);
  EXPECT_EQ(v.currentIndex().row(), 5);
  // The find panel filters inside the groups; the layout keeps the grouping.
  v.FindPanel().setText("silva");
  // ANA SILVA keeps her header and two rows, DANI SILVA a header and one row: 3 + 2 = 5. Groups
  // without a match lose their header too, so DANI's is now row 3.
  EXPECT_EQ(v.model()->rowCount(), 5);
  EXPECT_EQ(Celula(v, 3, 0), "CLIENTE: DANI SILVA (1)");
  Tela outra;
  ASSERT_TRUE(outra.view->RestauraLayout(v.ArmazenaLayout()));
  EXPECT_EQ(outra.view->Agrupamento(), std::vector<std::string>{"CLIENTE"});
  v.SetAgrupamento({});
  // The find text is still there: without the two headers the three matching records remain.
  EXPECT_EQ(v.model()->rowCount(), 3);
}

TEST_F(GridModelo, BandedViewKeepsEachBandsColumnsTogetherUnderItsCaption) {
  Tela t;
  TcxGridDBTableView& v = *t.view;
  t.form.resize(600, 300);
  t.form.show();
  v.setColumnWidth(0, 60);
  v.setColumnWidth(1, 150);
  v.setColumnWidth(2, 80);
  // VALOR is column 2 but belongs to the first band, so it has to move in front of CLIENTE. The
  // last band names a field the data lack.
  v.SetBandas({{"Pedido", {"CODIGO", "VALOR"}}, {"Cliente", {"CLIENTE"}}, {"Nada", {"SUMIU"}}});
  EXPECT_TRUE(v.Banded());
  QHeaderView* h = v.horizontalHeader();
  EXPECT_EQ(h->visualIndex(0), 0);
  EXPECT_EQ(h->visualIndex(2), 1);
  EXPECT_EQ(h->visualIndex(1), 2);
  EXPECT_EQ(v.RetanguloBanda(0).x(), 0);
  // The widths of CODIGO and VALOR together, 60 + 80; the next band begins where this one ends.
  EXPECT_EQ(v.RetanguloBanda(0).width(), 140);
  EXPECT_EQ(v.RetanguloBanda(1).x(), 140);
  EXPECT_EQ(v.RetanguloBanda(1).width(), 150);
  // A band without a column on screen and an index past the last band both give an empty
  // rectangle.
  EXPECT_TRUE(v.RetanguloBanda(2).isEmpty());
  EXPECT_TRUE(v.RetanguloBanda(9).isEmpty());
  v.setColumnHidden(2, true);
  // Hiding VALOR takes its 80 pixels from the band, 140 to 60, and the following band moves left
  // by as much.
  EXPECT_EQ(v.RetanguloBanda(0).width(), 60);
  EXPECT_EQ(v.RetanguloBanda(1).x(), 60);
  // The column header sits under the band header.
  EXPECT_TRUE(test::Ate([&] { return h->y() >= h->height(); }));
  v.SetBandas({});
  EXPECT_FALSE(v.Banded());
}

TEST_F(GridModelo, SortsNumbersAsNumbers) {
  Tela t;
  t.view->sortByColumn(2, Qt::AscendingOrder);
  // Compared as text, "200" would come before "3" and "10,5" would be first; compared as numbers 3
  // is the lowest and 200 the highest.
  EXPECT_EQ(Celula(*t.view, 0, 2), "3");
  EXPECT_EQ(Celula(*t.view, 3, 2), "200");
}

TEST_F(GridModelo, FindPanelSyntax) {
  struct Caso {
    const char* texto;
    std::vector<std::string> clientes;
  };
  // Plain words are alternatives, "-" excludes, "+" makes a word required, and quotes keep a
  // phrase whole, spaces included: "i silva" fits DANI SILVA but not ANA SILVA. A column name and
  // a colon limit the search to that column.
  const std::vector<Caso> casos = {
      {"", {"ANA SILVA", "BETO", "CARLA SOUZA", "DANI SILVA"}},
      {"silva", {"ANA SILVA", "DANI SILVA"}},
      {"beto carla", {"BETO", "CARLA SOUZA"}},  // any of the words
      {"silva -dani", {"ANA SILVA"}},
      {"+silva +ana", {"ANA SILVA"}},
      {"\"i silva\"", {"DANI SILVA"}},
      {"\"na s\"", {"ANA SILVA"}},
      {"cliente:souza", {"CARLA SOUZA"}},
      {"codigo:4", {"DANI SILVA"}},
      {"nada:4", {}},  // not a column: the text as typed
      {"zzz", {}},
  };
  Tela t;
  for (const Caso& c : casos) {
    t.view->FindPanel().setText(c.texto);
    std::vector<std::string> vistos;
    for (int i = 0; i < t.view->model()->rowCount(); ++i) vistos.push_back(Celula(*t.view, i, 1));
    EXPECT_EQ(vistos, c.clientes) << c.texto;
  }
}

TEST_F(GridModelo, LayoutRoundTripAndBadStreams) {
  Tela t;
  TcxGridDBTableView& v = *t.view;
  v.setColumnHidden(2, true);
  v.setColumnWidth(1, 231);
  // Moves CLIENTE to the front on screen. Its logical index stays 1, so the other calls keep
  // addressing it by the same number.
  v.horizontalHeader()->moveSection(1, 0);
  v.sortByColumn(0, Qt::DescendingOrder);
  v.FindPanel().setText("silva");
  v.SetFindPanelModo(TFindPanelModo::fpdmManual);
  // Taken once and used for the second grid: storing also changes this view's find-panel mode, as
  // checked below.
  const std::string stream = v.ArmazenaLayout();
  EXPECT_EQ(stream.rfind("VYNGRID/1\n", 0), 0u);
  // Storing switches a manual find panel to always.
  EXPECT_EQ(v.FindPanelModo(), TFindPanelModo::fpdmAlways);

  Tela outra;
  TcxGridDBTableView& w = *outra.view;
  ASSERT_TRUE(w.RestauraLayout(stream));
  EXPECT_TRUE(w.isColumnHidden(2));
  EXPECT_EQ(w.columnWidth(1), 231);
  EXPECT_EQ(w.horizontalHeader()->visualIndex(1), 0);
  EXPECT_EQ(w.horizontalHeader()->sortIndicatorSection(), 0);
  // The find text travels with the layout, so two rows are left, and the restored descending order
  // by CODIGO puts DANI SILVA (4) ahead of ANA SILVA (3).
  EXPECT_EQ(w.model()->rowCount(), 2);
  EXPECT_EQ(Celula(w, 0, 1), "DANI SILVA");
  // The find panel's mode arrives once the restore is over.
  EXPECT_TRUE(test::Ate([&] { return w.FindPanelModo() == TFindPanelModo::fpdmAlways; }));

  std::string erro;
  // Without the grid's own header line the stream is called another format. In the next case the
  // header is right but the content breaks off, and that is reported as damage.
  EXPECT_FALSE(w.RestauraLayout("<?xml version=\"1.0\"?><cxGrid/>", &erro));
  EXPECT_EQ(erro, "layout de outro formato");
  EXPECT_FALSE(w.RestauraLayout("VYNGRID/1\n{\"colunas\":[", &erro));
  EXPECT_EQ(erro, "layout danificado");
  // A stream naming a field the dataset lacks applies the rest.
  EXPECT_TRUE(
      w.RestauraLayout("VYNGRID/1\n{\"colunas\":[{\"campo\":\"SUMIU\",\"posicao\":0,\"visivel\":false},"
                       "{\"campo\":\"CLIENTE\",\"posicao\":1,\"visivel\":false}]}"));
  // The unknown SUMIU is passed over and CLIENTE is still hidden; the restore counts as a success.
  EXPECT_TRUE(w.isColumnHidden(1));
}

TEST_F(GridModelo, FooterSummariesFollowTheFindPanelAndTheLayout) {
  Tela t;
  TcxGridDBTableView& v = *t.view;
  // The order matters: the results are compared by position with the values listed in the cases.
  // The last summary names a field the data lack.
  v.SetResumos({{"VALOR", TTipoResumo::skSum},
                {"VALOR", TTipoResumo::skMin},
                {"VALOR", TTipoResumo::skMax},
                {"CODIGO", TTipoResumo::skCount},
                {"VALOR", TTipoResumo::skAverage},
                {"SUMIU", TTipoResumo::skSum}});
  struct Caso {
    const char* filtro;
    std::vector<std::optional<double>> valores;  // sum, min, max, count, average, unknown
  };
  const std::nullopt_t nada = std::nullopt;
  // Without a filter: 10.5 + 3 + 200 + 42 = 255.5, and over 4 rows 63.875. With "silva" 10.5 + 42
  // = 52.5, over 2 rows 26.25. With no row left the count is 0 and the others are null, not zero.
  const std::vector<Caso> casos = {{"", {255.5, 3, 200, 4, 63.875, nada}},
                                   {"silva", {52.5, 10.5, 42, 2, 26.25, nada}},
                                   {"zzz", {nada, nada, nada, 0, nada, nada}}};
  for (const Caso& c : casos) {
    v.FindPanel().setText(c.filtro);
    std::vector<std::optional<double>> vistos;
    for (size_t i = 0; i < v.Resumos().size(); ++i) {
      const Value x = v.ValorResumo(i);
      // Nulls are kept apart from numbers, so an empty sum cannot pass for a sum of zero.
      vistos.push_back(x.IsNull() ? std::nullopt : std::optional<double>(x.AsFloat()));
    }
    EXPECT_EQ(vistos, c.valores) << c.filtro;
  }
  v.FindPanel().clear();
  EXPECT_NE(v.Rodape().text().indexOf("Contagem: 4"), -1) << v.Rodape().text().toStdString();
  // A posted change is summed again.
  t.dados.First();
  t.dados.Edit();
  t.dados.FieldByName("VALOR").SetValue(Value(0.5));
  t.dados.Post();
  // The first record went from 10.5 to 0.5, so the total drops by 10, from 255.5 to 245.5.
  EXPECT_EQ(v.ValorResumo(0).AsFloat(), 245.5);
  Tela outra;
  ASSERT_TRUE(outra.view->RestauraLayout(v.ArmazenaLayout()));
  // All six are stored, including the one whose field is missing, so the summaries keep their
  // positions after a restore.
  ASSERT_EQ(outra.view->Resumos().size(), 6u);
  EXPECT_EQ(outra.view->Resumos()[4].tipo, TTipoResumo::skAverage);
}

TEST_F(GridModelo, FooterGoesOverTheRowsOnceForABatchOfChanges) {
  Tela t;
  TcxGridDBTableView& v = *t.view;
  v.SetResumos({{"VALOR", TTipoResumo::skSum}});
  v.sortByColumn(v.Coluna("VALOR"), Qt::AscendingOrder);  // changed values move rows too
  // Lets a calculation still waiting in the event queue finish, so that the count taken next is a
  // settled starting point.
  QCoreApplication::processEvents();
  const int antes = v.CalculosRodape();
  for (size_t i = 0; i < t.dados.RecordCount(); ++i) {
    t.dados.MoveTo(i);
    t.dados.Edit();
    t.dados.FieldByName("VALOR").SetValue(Value(1.0));
    t.dados.FieldByName("CLIENTE").SetValue(Value("X"));
    t.dados.Post();
  }
  // The posts have marked the footer for a new calculation without running one; it waits for the
  // event loop.
  EXPECT_EQ(v.CalculosRodape(), antes);
  ASSERT_TRUE(test::Ate([&] { return v.CalculosRodape() > antes; })) << v.Rodape().text().toStdString();
  QCoreApplication::processEvents();
  // The queue is emptied once more before this check, so a second calculation for the same batch
  // would show up as antes + 2.
  EXPECT_EQ(v.CalculosRodape(), antes + 1);
  // Four records, each now 1.0.
  EXPECT_NE(v.Rodape().text().indexOf("Soma: 4"), -1) << v.Rodape().text().toStdString();
  // A find-panel change is one batch of its own, summed at once.
  v.FindPanel().setText("zzz");
  // No event loop runs between the new text and this check, so the footer does not wait here as it
  // does after posts.
  EXPECT_EQ(v.CalculosRodape(), antes + 2);
  EXPECT_EQ(v.Rodape().text().indexOf("Soma: 4"), -1) << v.Rodape().text().toStdString();
}

TEST_F(GridModelo, RemoverCampoTakesAColumnOutOfTheChooserUntilCriaCampo) {
  Tela t;
  TcxGridDBTableView& v = *t.view;
  // The indexes are taken first and used throughout: a removed field is hidden but keeps its place
  // among the columns.
  const int cliente = v.Coluna("CLIENTE"), valor = v.Coluna("VALOR");
  v.setColumnHidden(valor, true);  // hidden by the user: still offered
  t.grid->RemoverCampo("CLIENTE");
  t.grid->RemoverCampo("SUMIU");
  EXPECT_TRUE(v.isColumnHidden(cliente));
  // Both columns are hidden by now, yet they are treated differently: the one the user hid is
  // still offered, the one taken out by RemoverCampo is not.
  EXPECT_EQ(ColunasDoSeletorDeCampos(v), (std::vector<int>{v.Coluna("CODIGO"), valor}));
  // Kept while new data come.
  t.dados.Close();
  t.dados.Open();
  // Being removed must survive closing and reopening; otherwise CLIENTE would be back among the
  // choices.
  EXPECT_EQ(ColunasDoSeletorDeCampos(v).size(), 2u);
  t.grid->CriaCampo("SUMIU");
  t.grid->CriaCampo("CLIENTE");
  EXPECT_FALSE(v.isColumnHidden(cliente));
  EXPECT_EQ(ColunasDoSeletorDeCampos(v).size(), 3u);
  // Removing and creating the unknown SUMIU both passed without a message.
  EXPECT_TRUE(spy_->Caixas().empty());
}

TEST_F(GridModelo, ManualFindPanelOpensWithCtrlF) {
  Tela t;
  t.form.show();
  t.view->SetFindPanelModo(TFindPanelModo::fpdmManual);
  EXPECT_FALSE(t.view->FindPanel().isVisible());
  // The shortcut is sent to the view, so the view gets the focus first.
  t.view->setFocus();
  QTest::keyClick(t.view, Qt::Key_F, Qt::ControlModifier);
  EXPECT_TRUE(t.view->FindPanel().isVisible());
  QTest::keyClicks(&t.view->FindPanel(), "beto");
  EXPECT_EQ(t.view->model()->rowCount(), 1);
  QTest::keyClick(&t.view->FindPanel(), Qt::Key_Escape);
  EXPECT_FALSE(t.view->FindPanel().isVisible());
  // Escape does more than hide the panel: the text goes too, and the four rows come back. A hidden
  // filter would leave rows missing with no visible reason.
  EXPECT_EQ(t.view->model()->rowCount(), 4);
  t.view->SetFindPanelModo(TFindPanelModo::fpdmNever);
  // In this mode the shortcut that opened the panel before has no effect.
  QTest::keyClick(t.view, Qt::Key_F, Qt::ControlModifier);
  EXPECT_FALSE(t.view->FindPanel().isVisible());
}

TEST_F(GridModelo, SelectionAndRecordValues) {
  Tela t;
  t.grid->Loaded();
  // The current record is highlighted from the start.
  EXPECT_EQ(t.grid->SelectedRecordCount(), 1);
  // The number is a position among the selected records, not a row of the grid. Here one record is
  // selected, so position 1 is already past the end and gives -1 instead of null.
  EXPECT_EQ(t.grid->GetValueField(0, "CLIENTE").AsString(), "ANA SILVA");
  EXPECT_EQ(t.grid->GetValueField(1, "CLIENTE").AsInteger(), -1);
  // A key an earlier case pressed may still count as held (Ctrl toggles).
  t.view->clearSelection();
  t.view->selectRow(1);
  // Adds row 3 to the selection through the selection model and not by a Ctrl click, so keyboard
  // state plays no part. Positions 0 and 1 then mean rows 1 and 3.
  t.view->selectionModel()->select(t.view->model()->index(3, 0),
                                   QItemSelectionModel::Select | QItemSelectionModel::Rows);
  EXPECT_EQ(t.grid->SelectedRecordCount(), 2);
  EXPECT_EQ(t.grid->GetValueField(0, "CLIENTE").AsString(), "BETO");
  EXPECT_EQ(t.grid->GetValueField(1, "VALOR").AsFloat(), 42);
  EXPECT_EQ(t.grid->GetValueField(2, "CLIENTE").AsInteger(), -1);
  // A name that matches no field gives null, which differs from the -1 for a position past the
  // selection.
  EXPECT_TRUE(t.grid->GetValueField(0, "cliente").IsNull());  // field names are exact
  TJUVcxGrid vazio;
  // With no view in the grid there is nothing to count, and the answer is -1 rather than 0.
  EXPECT_EQ(vazio.SelectedRecordCount(), -1);
  // RemoverCampo hides the column, CriaCampo shows it again.
  t.grid->RemoverCampo("VALOR");
  EXPECT_TRUE(t.view->isColumnHidden(2));
  t.grid->CriaCampo("VALOR");
  EXPECT_FALSE(t.view->isColumnHidden(2));
  t.grid->RemoverCampo("NAO_HA");
}

TEST_F(GridModelo, SetUpWaitsForClosedDataAndRunsAtOnceWhenOpen) {
  Tela aberta;
  aberta.grid->Loaded();
  EXPECT_FALSE(aberta.grid->ConfiguracaoPendente());
  EXPECT_EQ(aberta.view->FindPanel().placeholderText().toStdString(), "Digite um texto para filtrar...");
  // The dataset stays closed, so Loaded() has to put the set-up off and show the waiting text. The
  // empty placeholder below is the sign that the find panel has not been configured yet.
  Tela fechada(false);
  fechada.form.show();
  fechada.grid->Loaded();
  EXPECT_TRUE(fechada.grid->ConfiguracaoPendente());
  EXPECT_TRUE(fechada.grid->Aguarde().isVisible());
  EXPECT_EQ(fechada.grid->Aguarde().text().toStdString(), "Por favor aguarde...");
  EXPECT_TRUE(fechada.view->FindPanel().placeholderText().isEmpty());
  fechada.dados.Open();
  // Opening does not finish the set-up on the spot; the check waits for it while events are
  // processed.
  EXPECT_TRUE(test::Ate([&] { return !fechada.grid->ConfiguracaoPendente(); }));
  EXPECT_EQ(fechada.view->model()->rowCount(), 4);
  EXPECT_FALSE(fechada.grid->Aguarde().isVisible());
  EXPECT_EQ(fechada.view->FindPanel().placeholderText().toStdString(), "Digite um texto para filtrar...");
}

// ---- the view key -------------------------------------------------------------

class GridChave : public GridSemCaixas {
 protected:
  void SetUp() override {
    GridSemCaixas::SetUp();
    // The global settings are shared by the whole process, so they are copied here and put back in
    // TearDown; a changed user would otherwise reach the tests that follow.
    globaisAntes_ = util::Globais();
    util::Globais().XCodEmpresa = 1;
    util::Globais().XCodUsuario = 7;
  }
  void TearDown() override {
    util::Globais() = globaisAntes_;
    GridSemCaixas::TearDown();
  }
  util::GlobaisFramework globaisAntes_;
};

TEST_F(GridChave, Steps) {
  Tela t;
  // The key is put together from "LG_", the form's class, the view's name, and then "_" with
  // company and user.
  EXPECT_EQ(t.grid->ChaveVisao(*t.view), "LG_QDialogtvPedidos_1;7");
  // Each view keeps its own key; a second view of the grid has its own.
  auto* itens = t.grid->AdicionaView("tvItens");
  EXPECT_EQ(t.grid->ChaveVisao(*itens), "LG_QDialogtvItens_1;7");
  EXPECT_EQ(t.grid->ChaveVisao(*t.view), "LG_QDialogtvPedidos_1;7");
  util::Globais().XCodUsuario = 71;
  EXPECT_EQ(t.grid->ChaveVisao(*t.view), "LG_QDialogtvPedidos_1;7");  // cached
  t.grid->_NomeFormINI = "  PEDIDOS ";
  // The given name is trimmed and replaces both the form's class and the view's name. User 71,
  // ignored by the cached key just before, now comes in.
  EXPECT_EQ(t.grid->ChaveVisao(*t.view), "LG_PEDIDOS_1;71");  // named: computed again
  util::Globais().XPreferenciasPorUsuario = true;
  // Per-user preferences leave the company out of this key. The name applies to both views of the
  // grid, so the second view shares it too.
  EXPECT_EQ(t.grid->ChaveVisao(*itens), "LG_PEDIDOS_71");

  TJUVcxGrid solto;
  QWidget pai;
  auto* g = new TJUVcxGrid(&pai);
  auto* v = g->AdicionaView("tvSolta");
  // Compares the beginning alone. A plain QWidget as parent gives its class name, just as a dialog
  // does.
  EXPECT_EQ(g->ChaveVisao(*v).rfind("LG_QWidgettvSolta", 0), 0u);
}

// Forms of their own classes keep apart, though Qt knows each as a QDialog.
class TFMCadPedido : public QDialog {};
class TFMConsultaPedido : public QDialog {};

TEST_F(GridChave, TheFormsOwnClassNamesTheKey) {
  TFMCadPedido cadastro;
  TFMConsultaPedido consulta;
  // Neither class declares Q_OBJECT, so Qt's meta-object would answer "QDialog" for both. The
  // expected keys hold the C++ class names, without which the two screens would share their
  // layouts.
  auto* g1 = new TJUVcxGrid(&cadastro);
  auto* g2 = new TJUVcxGrid(&consulta);
  EXPECT_EQ(g1->ChaveVisao(*g1->AdicionaView("tvPedidos")), "LG_TFMCadPedidotvPedidos_1;7");
  EXPECT_EQ(g2->ChaveVisao(*g2->AdicionaView("tvPedidos")), "LG_TFMConsultaPedidotvPedidos_1;7");
}

TEST_F(GridChave, LongKeysBecomeTheirMd5) {
  const std::string sufixo = "_1;7";
  struct Caso {
    size_t tamanho;
    bool md5;
  };
  // The limit applies to name and suffix together, without "LG_": 215 characters are used as they
  // are, 216 are already hashed.
  for (const Caso c : {Caso{215, false}, Caso{216, true}, Caso{300, true}}) {
    Tela t;
    // The suffix takes 4 characters, so a total of 215 needs a name of 211. Company and user are
    // inside the hashed text, which keeps the layouts of different users apart.
    const std::string nome(c.tamanho - sufixo.size(), 'N');
    t.grid->_NomeFormINI = nome;
    const std::string chave = t.grid->ChaveVisao(*t.view);
    const std::string esperada = c.md5 ? util::md5Texto(nome + sufixo) : nome + sufixo;
    EXPECT_EQ(chave, "LG_" + esperada) << c.tamanho;
    // "LG_" and the 32 hexadecimal digits of an MD5.
    if (c.md5) EXPECT_EQ(chave.size(), 35u);
  }
}

TEST_F(GridChave, AdvancedSearchKeepsOneLayoutPerTableCompanyAndUser) {
  Tela t;
  t.form.setObjectName("FMPesqPadraoAvancada");
  // This form's object name leads to a fixed key in which neither its class nor the view's name
  // appears; company and user are still appended.
  EXPECT_EQ(t.grid->ChaveVisao(*t.view), "{D9904051-0243-4668-A19F-BB6FAE146EDC}_1;7");
  util::Globais().XCodUsuario = 71;
  EXPECT_EQ(t.grid->ChaveVisao(*t.view), "{D9904051-0243-4668-A19F-BB6FAE146EDC}_1;71");  // not cached
}

// ---- the store ------------------------------------------------------------------

class GridVisoes : public GridNoBanco {
 protected:
  // Gives the SESSAO that holds a view, or an empty text if there is none; the PESQPADRAO ending
  // then shows whether it is the default. The match is by prefix, so user 7's base also covers
  // user 71: use it where 71 has no view of that name.
  std::string Sessao(const std::string& chave, const std::string& sessaoBase) {
    return direct_
        .QueryValue("select coalesce(max(SESSAO), '') from TINI where CHAVE = :pC and SESSAO like :pS",
                    {{"pC", chave}, {"pS", sessaoBase + "%"}})
        .AsString();
  }
  // Compares the whole section, so the rows of user 7, of user 71 and of each one's default are
  // counted apart.
  int64_t Linhas(const std::string& sessao) {
    return direct_.QueryValue("select count(*) from TINI where SESSAO = :pS", {{"pS", sessao}}).AsInteger();
  }
  const std::string k7_ = "LG_QDialogtvPedidos_1;7";
  const std::string k71_ = "LG_QDialogtvPedidos_1;71";
};

TEST_F(GridVisoes, UsersSevenAndSeventyOneNeverTouchEachOthersRows) {
  {
    // The scope closes user 71's screen before user 7 opens one, so whatever the closing writes is
    // already in the table.
    auto t71 = Abre(71);
    t71->view->setColumnHidden(2, true);
    t71->grid->VisaoViewSalvar(*t71->view, "Dele");
    t71->grid->VisaoViewSalvar(*t71->view, "Comum");
    t71->grid->VisaoViewDefinirPadrao(*t71->view, "Dele");
  }
  auto t7 = Abre(7);
  EXPECT_FALSE(t7->view->isColumnHidden(2));  // 71's default not loaded
  EXPECT_TRUE(Lista(*t7).empty());
  EXPECT_FALSE(t7->grid->VisaoViewExitePadrao(*t7->view));
  EXPECT_FALSE(t7->grid->VisaoViewCarregar(*t7->view, "Dele"));
  // "Comum" exists at this point, but for user 71. Deleting it as user 7 must find nothing and
  // return false.
  EXPECT_FALSE(t7->grid->VisaoViewExcluir(*t7->view, "Comum"));
  t7->grid->VisaoViewSalvar(*t7->view, "Comum");
  t7->grid->VisaoViewDefinirPadrao(*t7->view, "Comum");
  // 71's rows are as they were: "Dele" still the default, "Comum" not.
  EXPECT_EQ(Linhas(k71_ + "PESQPADRAO"), 1);
  EXPECT_EQ(Sessao("Dele", k71_), k71_ + "PESQPADRAO");
  EXPECT_EQ(Sessao("Comum", k71_), k71_);
  EXPECT_EQ(Linhas(k7_ + "PESQPADRAO"), 1);
  // Closes user 7's screen before the user changes, so its closing still runs as user 7.
  t7.reset();
  util::Globais().XCodUsuario = 71;
  auto de71 = Abre(71);
  EXPECT_EQ(Lista(*de71), (std::vector<std::string>{"Comum", "Dele"}));
  // Column 2 is hidden in the default "Dele", so the opening loaded it.
  EXPECT_TRUE(de71->view->isColumnHidden(2));
}

TEST_F(GridVisoes, DefaultWinsAtOpeningAndDropsTheLastLayoutAtClosing) {
  {
    auto t = Abre(7);
    t->view->setColumnWidth(1, 77);
    t->grid->VisaoViewSalvar(*t->view, "Larga");
    t->grid->VisaoViewDefinirPadrao(*t->view, "Larga");
    t->view->setColumnWidth(1, 55);
    // Stores a last layout with width 55 next to the default with 77, so that the two can be told
    // apart when the screen opens again.
    t->grid->VisaoViewSalvar(*t->view, cstUltimaVisao);
    EXPECT_EQ(Lista(*t), std::vector<std::string>{"Larga"});
  }
  // Closing with a default dropped the last layout.
  EXPECT_EQ(Conta("select count(*) from TINI where CHAVE = 'LG_ULTIMA_VISAO'"), 0);
  int antes = 0, depois = 0;
  util::Globais().XCodUsuario = 7;
  Tela t;
  // The handlers have to be there before Loaded(), which loads the default; for that reason this
  // part builds the screen itself.
  t.grid->OnAntesCarregarVisao = [&](TJUVcxGrid&, const std::string&) { ++antes; };
  t.grid->OnDepoisCarregarVisao = [&](TJUVcxGrid&, const std::string& nome) {
    ++depois;
    EXPECT_EQ(nome, "Larga");
  };
  t.grid->Loaded();
  EXPECT_EQ(t.view->columnWidth(1), 77);
  // One pair of events for the opening: the last layout was not loaded ahead of the default.
  EXPECT_EQ(antes, 1);
  EXPECT_EQ(depois, 1);
  // A menu caption's accelerator is not part of the name.
  t.view->setColumnWidth(1, 30);
  EXPECT_TRUE(t.grid->VisaoViewCarregar(*t.view, "&Lar&ga"));
  EXPECT_EQ(t.view->columnWidth(1), 77);
  // Saving the default again removes its mark.
  t.grid->VisaoViewSalvar(*t.view, "Larga");
  EXPECT_FALSE(t.grid->VisaoViewExitePadrao(*t.view));
  EXPECT_TRUE(t.grid->VisaoViewExcluir(*t.view, "Larga"));
  // The row went with the first call, so the second has nothing to delete.
  EXPECT_FALSE(t.grid->VisaoViewExcluir(*t.view, "Larga"));
}

TEST_F(GridVisoes, ClosingWithoutDefaultSavesTheLastLayoutAndOpeningLoadsIt) {
  {
    auto t = Abre(7);  // nothing changed: saved all the same
  }
  EXPECT_EQ(Conta("select count(*) from TINI where CHAVE = 'LG_ULTIMA_VISAO'"), 1);
  {
    auto t = Abre(7);
    // Changed and left: the closing at the end of the scope is what stores the 99.
    t->view->setColumnWidth(0, 99);
  }
  {
    auto t = Abre(7);
    EXPECT_EQ(t->view->columnWidth(0), 99);
    EXPECT_TRUE(Lista(*t).empty());  // the last layout is no named view
    // Switched off before the width changes to 120, so this closing must leave the stored 99
    // alone.
    t->grid->_SalvarAutomaticamenteUltimoLayout = false;
    t->view->setColumnWidth(0, 120);
  }
  {
    // Set before the opening, because that is when the last layout would be read.
    util::Globais().XIgnoraUltimaVisao = true;
    auto t = Abre(7);
    EXPECT_NE(t->view->columnWidth(0), 99);
    t->grid->_CarregarMenuVisoesLayout = false;  // nothing saved at closing
  }
  util::Globais().XIgnoraUltimaVisao = false;
  auto t = Abre(7);
  // Still 99, so neither of the two closings in between wrote its own layout.
  EXPECT_EQ(t->view->columnWidth(0), 99);
}

TEST_F(GridVisoes, DefaultOfAMissingViewIsRefusedAndLeavesAllUnmarked) {
  auto t = Abre(7);
  t->grid->VisaoViewSalvar(*t->view, "A");
  t->grid->VisaoViewDefinirPadrao(*t->view, "A");
  // "B" was never saved. The old mark is taken off before the missing name is noticed, so A is no
  // longer the default either.
  t->grid->VisaoViewDefinirPadrao(*t->view, "B");
  EXPECT_EQ(spy_->Caixas().back().texto, "erro ao definir padrao");
  EXPECT_FALSE(t->grid->VisaoViewExitePadrao(*t->view));
  // A's row is back in the plain section; the view itself was not lost.
  EXPECT_EQ(Sessao("A", k7_), k7_);
}

TEST_F(GridVisoes, TwoViewsOfOneGridKeepTheirOwnLayouts) {
  util::Globais().XCodUsuario = 7;
  // The second view's data and source are declared outside the inner scope because both screens of
  // this test use them, and they must outlive the grids bound to them.
  DataSet itens(Pedidos());
  itens.Open();
  data::TDS fonteItens{&itens, false};
  {
    Tela t;
    auto* tvItens = t.grid->AdicionaView("tvItens");
    tvItens->SetDataSource(&fonteItens);
    t.grid->Loaded();
    // Two different widths, 61 and 162, so a layout loaded into the wrong view would be noticed.
    t.view->setColumnWidth(1, 61);
    tvItens->setColumnWidth(1, 162);
  }
  Tela t;
  auto* tvItens = t.grid->AdicionaView("tvItens");
  tvItens->SetDataSource(&fonteItens);
  t.grid->Loaded();
  EXPECT_EQ(t.view->columnWidth(1), 61);
  EXPECT_EQ(tvItens->columnWidth(1), 162);
  // One row for each view's key: the second view did not overwrite the first one's last layout.
  EXPECT_EQ(Linhas(k7_), 1);
  EXPECT_EQ(Linhas("LG_QDialogtvItens_1;7"), 1);
}

TEST_F(GridVisoes, ForeignRowsAreNeitherLoadedNorOverwrittenWithoutConfirmation) {
  const std::string estrangeira = "<?xml version=\"1.0\"?><BINARY>cxGridStorage</BINARY>";
  data::TiniVisaoGravar(*conexao_, k7_, cstUltimaVisao, estrangeira);
  // The foreign view is placed in the default's section, so the opening tries to load it as well
  // as list it.
  data::TiniVisaoGravar(*conexao_, k7_ + "PESQPADRAO", "Antiga", estrangeira);
  // Reads the table afresh at each call, past the grid, and gives an empty text for a missing row.
  const auto valor = [&](const std::string& chave) { return data::TiniVisaoLer(*conexao_, k7_, chave).value_or(""); };
  {
    auto t = Abre(7);
    EXPECT_EQ(Lista(*t), std::vector<std::string>{"Antiga"});  // listed, not loaded
    EXPECT_FALSE(t->grid->VisaoViewCarregar(*t->view, "Antiga"));
    spy_->Responde(2);  // "Não"
    t->grid->VisaoViewSalvar(*t->view, "Antiga");
    EXPECT_EQ(valor("Antiga"), estrangeira);
  }
  // The closing kept the suite's last layout, default or not.
  EXPECT_EQ(valor(cstUltimaVisao), estrangeira);
  // Takes away the default mark. The next closing then follows the path on which the last layout
  // is saved, and the foreign row must be kept there too.
  direct_.Execute("update TINI set SESSAO = :pS where CHAVE = 'Antiga'", {{"pS", k7_}});
  { auto t = Abre(7); }
  EXPECT_EQ(valor(cstUltimaVisao), estrangeira);
  auto t = Abre(7);
  spy_->Responde(1);  // "Sim"
  t->grid->VisaoViewSalvar(*t->view, "Antiga");
  // After "Sim" the row starts with the grid's own header, so from now on it loads like any other
  // view.
  EXPECT_EQ(valor("Antiga").rfind("VYNGRID/1\n", 0), 0u);
  EXPECT_TRUE(t->grid->VisaoViewCarregar(*t->view, "Antiga"));
  // A damaged stream of ours is an error box, and nothing applied.
  data::TiniVisaoGravar(*conexao_, k7_, "Quebrada", "VYNGRID/1\n{");
  // The header is right, so the row is taken as one of the grid's own; its broken content is
  // therefore an error to be told, unlike a foreign row, which is passed over without a box.
  EXPECT_FALSE(t->grid->VisaoViewCarregar(*t->view, "Quebrada"));
  EXPECT_EQ(spy_->Caixas().back().texto.rfind("Erro:", 0), 0u);
}

TEST_F(GridVisoes, RowsAsTheSuiteKeepsThemMatchTheirOwnUserOnly) {
  // The rows are loaded before the first screen opens, since the opening already reads the list
  // and the default.
  test::LoadFixture(direct_, "grid_visoes.sql");
  {
    auto t = Abre(7);
    EXPECT_EQ(Lista(*t), (std::vector<std::string>{"Da Suite", "Estreita"}));
    // The default is the suite's stream: not loaded, and it still stands in
    // for the last layout.
    EXPECT_EQ(t->view->columnWidth(1), 100);
    EXPECT_TRUE(t->grid->VisaoViewExitePadrao(*t->view));
    // A layout in the grid's own format loads normally although the default next to it cannot be
    // read.
    EXPECT_TRUE(t->grid->VisaoViewCarregar(*t->view, "Estreita"));
    EXPECT_EQ(t->view->columnWidth(1), 44);
  }
  // User 71's key begins with user 7's, so a deletion by prefix at 7's closing would have taken
  // this row too.
  EXPECT_EQ(Linhas(k71_), 1);  // 71's last layout untouched by 7's closing
  {
    auto t = Abre(71);
    EXPECT_EQ(Lista(*t), std::vector<std::string>{"Larga"});
    // Both a default and a last layout are stored for user 71, and the width shows which one was
    // applied.
    EXPECT_EQ(t->view->columnWidth(1), 210);  // the default, not the last layout
    EXPECT_FALSE(t->view->isColumnHidden(2));
  }
  EXPECT_EQ(Linhas(k71_), 0);  // a default exists: the last layout dropped
  EXPECT_EQ(Linhas(k71_ + "PESQPADRAO"), 1);
  // A key of exactly 215 characters is used as it is.
  util::Globais().XCodUsuario = 7;
  Tela longa;
  // 12 + 199 characters and the 4 of "_1;7" make 215, the longest key that is not hashed.
  longa.grid->_NomeFormINI = "TFMRelatorio" + std::string(199, 'X');
  // With the views menu off, nothing is stored under this long key when the screen closes.
  longa.grid->_CarregarMenuVisoesLayout = false;
  EXPECT_EQ(Lista(longa), std::vector<std::string>{"Longa"});
  EXPECT_TRUE(longa.grid->VisaoViewCarregar(*longa.view, "Longa"));
  EXPECT_TRUE(longa.view->isColumnHidden(2));
}

TEST_F(GridVisoes, WithoutADefaultConnectionNothingIsListed) {
  data::SetXConexaoPadrao(nullptr);
  auto t = Abre(7);
  std::vector<std::string> nomes{"x"};
  t->grid->VisaoViewListar(*t->view, &nomes, true);
  // The list is left exactly as it was passed, not emptied, so a caller has to start with an empty
  // one.
  EXPECT_EQ(nomes, std::vector<std::string>{"x"});
  // A save that cannot be stored raises an error, since the user would lose the layout; a load
  // just returns false, as it does for a missing view.
  EXPECT_THROW(t->grid->VisaoViewSalvar(*t->view, "A"), std::runtime_error);
  EXPECT_FALSE(t->grid->VisaoViewCarregar(*t->view, "A"));
}

}  // namespace
}  // namespace vyn::ui
