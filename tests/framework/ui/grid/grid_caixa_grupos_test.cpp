// The group-by box, bands kept in a view's layout and cleared of fields the
// data lack, fields found in any case, and the cells' validation icons.
#include "framework/ui/grid/grid_caixa_grupos.h"

#include <gtest/gtest.h>
#include <QApplication>
#include <QDropEvent>
#include <QHeaderView>
#include <QMimeData>
#include <QStyleOptionViewItem>
#include <QTest>
#include <QToolButton>

#include <stdexcept>

#include "framework/ui/grid/grid_acoes.h"
#include "framework/ui/grid/grid_menu_cabecalho.h"
#include "framework/ui/grid/grid_validacao.h"
#include "framework/ui/grid_test_dados.h"

namespace vyn::ui {
namespace {

class GridCaixaGrupos : public GridSemCaixas {};

// The box's buttons shown, left to right.
std::vector<QToolButton*> Visiveis(TCaixaGrupos& caixa) {
  std::vector<QToolButton*> b;
  for (QToolButton* t : caixa.findChildren<QToolButton*>(Qt::FindDirectChildrenOnly))
    if (!t->isHidden()) b.push_back(t);
  caixa.layout()->activate();
  std::sort(b.begin(), b.end(), [](QToolButton* x, QToolButton* y) { return x->x() < y->x(); });
  return b;
}

// What the box shows: the captions of the grouped columns, in order.
std::vector<std::string> Botoes(TCaixaGrupos& caixa) {
  std::vector<std::string> r;
  for (QToolButton* t : Visiveis(caixa)) r.push_back(t->text().toStdString());
  return r;
}

// A drop on the box, as a header dragged there delivers it.
bool Solta(TCaixaGrupos& caixa, const char* formato, const std::string& campo) {
  QMimeData dados;
  dados.setData(formato, QByteArray::fromStdString(campo));
  // Qt delivers a drop only to the widget that took the drag's entry.
  QDragEnterEvent entra(QPoint(5, 5), Qt::MoveAction, &dados, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(&caixa, &entra);
  if (!entra.isAccepted()) return false;
  QDropEvent e(QPointF(5, 5), Qt::MoveAction, &dados, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(&caixa, &e);
  return e.isAccepted();
}

TEST_F(GridCaixaGrupos, DroppedColumnsGroupAndAClickUngroups) {
  Tela t;
  TcxGridDBTableView& v = *t.view;
  TCaixaGrupos& caixa = v.CaixaGrupos();
  t.form.show();
  EXPECT_FALSE(caixa.isVisible());
  struct Caso {
    const char* formato;
    std::string campo;
    std::vector<std::string> agrupado;
  };
  const std::vector<Caso> casos = {
      {kMimeColunaGrid, "CLIENTE", {"CLIENTE"}},
      {kMimeColunaGrid, "CLIENTE", {"CLIENTE"}},         // not twice
      {kMimeColunaGrid, "SUMIU", {"CLIENTE"}},           // no such column
      {"text/plain", "VALOR", {"CLIENTE"}},              // not a column's drag
      {kMimeColunaGrid, "VALOR", {"CLIENTE", "VALOR"}},  // inner group after
  };
  for (const Caso& c : casos) {
    Solta(caixa, c.formato, c.campo);
    EXPECT_EQ(v.Agrupamento(), c.agrupado) << c.formato << " " << c.campo;
  }
  EXPECT_EQ(Botoes(caixa), (std::vector<std::string>{"CLIENTE", "VALOR"}));
  EXPECT_EQ(Celula(v, 0, 0), "CLIENTE: ANA SILVA (1)");
  EXPECT_EQ(Celula(v, 1, 0).rfind("VALOR: ", 0), 0u);
  // The header menu's grouping shows in the box too.
  v.SetAgrupamento({"CODIGO"});
  EXPECT_EQ(Botoes(caixa), std::vector<std::string>{"CODIGO"});
  v.SetAgrupamento({"CODIGO", "CLIENTE"});
  Visiveis(caixa).at(0)->click();
  EXPECT_EQ(v.Agrupamento(), std::vector<std::string>{"CLIENTE"});
  EXPECT_EQ(Botoes(caixa), std::vector<std::string>{"CLIENTE"});
  Visiveis(caixa).at(0)->click();
  EXPECT_TRUE(v.Agrupamento().empty());
  EXPECT_TRUE(Botoes(caixa).empty());
  EXPECT_EQ(v.model()->rowCount(), 4);
}

TEST_F(GridCaixaGrupos, HeaderMenuSwitchesTheBoxAndTheLayoutKeepsIt) {
  Tela t;
  TcxGridDBTableView& v = *t.view;
  t.form.show();
  {
    TcxGridFindPanelHeaderMenu m(v, 0);
    EXPECT_FALSE(m.GroupByBox->isChecked());
    m.GroupByBox->trigger();
  }
  EXPECT_TRUE(v.GroupByBox());
  EXPECT_TRUE(v.CaixaGrupos().isVisible());
  EXPECT_TRUE(TcxGridFindPanelHeaderMenu(v, 0).GroupByBox->isChecked());
  v.SetAgrupamento({"CLIENTE"});
  const std::string stream = v.ArmazenaLayout();

  Tela outra;
  outra.form.show();
  ASSERT_TRUE(outra.view->RestauraLayout(stream));
  EXPECT_TRUE(outra.view->CaixaGrupos().isVisible());
  EXPECT_EQ(Botoes(outra.view->CaixaGrupos()), std::vector<std::string>{"CLIENTE"});
  TcxGridFindPanelHeaderMenu(v, 0).GroupByBox->trigger();
  EXPECT_FALSE(v.CaixaGrupos().isVisible());
  ASSERT_TRUE(outra.view->RestauraLayout(v.ArmazenaLayout()));
  EXPECT_FALSE(outra.view->GroupByBox());
  // A layout stored before the box existed leaves it as it is.
  outra.view->SetGroupByBox(true);
  ASSERT_TRUE(outra.view->RestauraLayout("VYNGRID/1\n{\"colunas\":[]}"));
  EXPECT_TRUE(outra.view->GroupByBox());
}

TEST_F(GridCaixaGrupos, BandsAreKeptInTheLayoutAndClearedOfGoneFields) {
  Tela t;
  TcxGridDBTableView& v = *t.view;
  v.SetBandas({{"Pedido", {"CODIGO", "VALOR"}}, {"Cliente", {"CLIENTE"}}});
  v.horizontalHeader()->moveSection(v.horizontalHeader()->visualIndex(2), 0);  // the user's order wins
  Tela outra;
  TcxGridDBTableView& w = *outra.view;
  ASSERT_TRUE(w.RestauraLayout(v.ArmazenaLayout()));
  ASSERT_EQ(w.Bandas().size(), 2u);
  EXPECT_EQ(w.Bandas()[0].caption, "Pedido");
  EXPECT_EQ(w.Bandas()[0].campos, (std::vector<std::string>{"CODIGO", "VALOR"}));
  EXPECT_EQ(w.Bandas()[1].campos, std::vector<std::string>{"CLIENTE"});
  for (int c = 0; c < 3; ++c)
    EXPECT_EQ(w.horizontalHeader()->visualIndex(c), v.horizontalHeader()->visualIndex(c)) << c;

  // A layout of data that had other fields: its bands keep what is there.
  const std::string antigo =
      "VYNGRID/1\n{\"bandas\":[{\"caption\":\"Pedido\",\"campos\":[\"CODIGO\",\"PRAZO\"]},"
      "{\"caption\":\"Entrega\",\"campos\":[\"PRAZO\",\"TRANSPORTE\"]},{\"caption\":\"Sem campos\",\"campos\":[]},"
      "{\"caption\":\"Cliente\",\"campos\":[\"CLIENTE\", 7]}]}";
  ASSERT_TRUE(w.RestauraLayout(antigo));
  EXPECT_EQ(w.Bandas().size(), 4u) << "as stored until cleared";
  outra.grid->LimparCamposInexistentes(w);
  ASSERT_EQ(w.Bandas().size(), 2u);
  EXPECT_EQ(w.Bandas()[0].campos, std::vector<std::string>{"CODIGO"});
  EXPECT_EQ(w.Bandas()[1].caption, "Cliente");
  EXPECT_TRUE(spy_->Caixas().empty());
  // A plain view's layout makes the view plain.
  Tela plana;
  ASSERT_TRUE(w.RestauraLayout(plana.view->ArmazenaLayout()));
  EXPECT_FALSE(w.Banded());

  // Closed data show no columns: nothing is taken for gone.
  Tela fechada(false);
  ASSERT_TRUE(fechada.view->RestauraLayout(antigo));
  fechada.grid->LimparCamposInexistentes(*fechada.view);
  EXPECT_EQ(fechada.view->Bandas().size(), 4u);
}

// PostgreSQL names the fields in lower case; forms, layouts and the
// dictionary name them in upper case.
TEST_F(GridCaixaGrupos, FieldsAreFoundInAnyCase) {
  Tela t;
  TcxGridDBTableView& v = *t.view;
  EXPECT_EQ(v.Coluna("cliente"), 1);
  EXPECT_EQ(v.Coluna("Valor"), 2);
  EXPECT_EQ(v.Coluna("CLIENTES"), -1);
  ASSERT_TRUE(v.RestauraLayout(
      "VYNGRID/1\n{\"agrupamento\":[\"cliente\"],\"colunas\":[{\"campo\":\"valor\",\"visivel\":false}]}"));
  EXPECT_EQ(v.Agrupamento(), std::vector<std::string>{"CLIENTE"});
  EXPECT_TRUE(v.isColumnHidden(2));
}

// A column's handler judges the values shown; the error icon comes with the
// set-up, and once more after it for handlers set with the data.
TEST_F(GridCaixaGrupos, ValidationShowsTheErrorIconOfWrongValues) {
  Tela t;
  TcxGridDBTableView& v = *t.view;
  TValidacaoColunas& val = v.Validacao();
  val.OnValidateDrawValue["VALOR"] = [](const Value& x, std::string& erro) {
    if (x.AsFloat() < 100) return true;
    erro = "valor alto";
    return false;
  };
  val.OnValidateDrawValue["CLIENTE"] = [](const Value& x, std::string&) -> bool {
    if (x.AsString() == "BETO") throw std::runtime_error("cliente bloqueado");
    return true;
  };
  const auto erro = [&](int linha, int coluna) {
    return ErroDaCelula(v, v.model()->index(linha, coluna)).value_or("-");
  };
  EXPECT_EQ(erro(1, 2), "-") << "no icon before the set-up";
  t.grid->Loaded();
  val.OnValidateDrawValue["CODIGO"] = [](const Value& x, std::string& e) {
    e = "ímpar";
    return x.AsInteger() % 2 == 0;
  };
  struct Caso {
    int linha, coluna;
    std::string antes, depois;  // before and after the posted step
  };
  // Rows: 3 ANA SILVA 10.5, 1 BETO 200, 2 CARLA SOUZA 3, 4 DANI SILVA 42.
  const std::vector<Caso> casos = {{1, 2, "valor alto", "valor alto"},
                                   {0, 2, "-", "-"},
                                   {1, 1, "cliente bloqueado", "cliente bloqueado"},
                                   {0, 1, "-", "-"},
                                   {0, 0, "-", "ímpar"},
                                   {2, 0, "-", "-"}};
  for (const Caso& c : casos) EXPECT_EQ(erro(c.linha, c.coluna), c.antes) << c.linha << "," << c.coluna;
  EXPECT_TRUE(test::Ate([&] { return erro(0, 0) == "ímpar"; }));
  for (const Caso& c : casos) EXPECT_EQ(erro(c.linha, c.coluna), c.depois) << c.linha << "," << c.coluna;

  QStyleOptionViewItem opcao;
  AplicaIconeErro(v, v.model()->index(1, 2), opcao);
  EXPECT_TRUE(opcao.features & QStyleOptionViewItem::HasDecoration);
  EXPECT_FALSE(opcao.icon.isNull());
  QStyleOptionViewItem certa;
  AplicaIconeErro(v, v.model()->index(0, 2), certa);
  EXPECT_FALSE(certa.features & QStyleOptionViewItem::HasDecoration);
  // A group's header row is no value.
  v.SetAgrupamento({"CLIENTE"});
  ASSERT_TRUE(v.Agrupador().EhCabecalho(0));
  EXPECT_EQ(erro(0, 0), "-");
  EXPECT_EQ(erro(0, 2), "-");
}

// Two levels: each client's rows under it, each value's under the client.
TEST_F(GridCaixaGrupos, GroupsNestFoldAndFollowTheSortDirection) {
  Tela t;
  for (const auto& [c, v] : std::vector<std::pair<int, double>>{{5, 200}, {6, 7}}) {
    t.dados.Append();
    t.dados.FieldByName("CODIGO").SetValue(Value(c));
    t.dados.FieldByName("CLIENTE").SetValue(Value("BETO"));
    t.dados.FieldByName("VALOR").SetValue(Value(v));
    t.dados.Post();
  }
  TcxGridDBTableView& v = *t.view;
  TGridAgrupamento& a = v.Agrupador();
  t.form.resize(600, 500);
  t.form.show();
  v.SetAgrupamento({"CLIENTE", "VALOR"});
  const auto linhas = [&] {
    std::vector<std::string> r;
    for (int i = 0; i < v.model()->rowCount(); ++i)
      r.push_back(a.Nivel(i) == 1 ? "H1" + Celula(v, i, 0).substr(Celula(v, i, 0).rfind(' ')) : Celula(v, i, 0));
    return r;
  };
  EXPECT_EQ(linhas(), (std::vector<std::string>{"CLIENTE: ANA SILVA (1)", "H1 (1)", "3", "CLIENTE: BETO (3)", "H1 (1)",
                                                "6", "H1 (2)", "1", "5", "CLIENTE: CARLA SOUZA (1)", "H1 (1)", "2",
                                                "CLIENTE: DANI SILVA (1)", "H1 (1)", "4"}));
  EXPECT_EQ(a.Nivel(0), 0);
  EXPECT_EQ(a.Nivel(2), -1);
  // Folding BETO hides its rows and inner groups; each way of doing it.
  const int beto = 3;
  const auto dobrado = [&] { return v.model()->rowCount() == 10 && a.Recolhido(beto); };
  const auto aberto = [&] { return v.model()->rowCount() == 15 && !a.Recolhido(beto); };
  EXPECT_EQ(a.SetRecolhido(beto, true), beto);
  EXPECT_TRUE(dobrado());
  EXPECT_EQ(Celula(v, beto + 1, 0), "CLIENTE: CARLA SOUZA (1)");
  EXPECT_EQ(a.Alterna(beto), beto);
  EXPECT_TRUE(aberto());
  struct Tecla {
    Qt::Key tecla;
    bool dobra;
  };
  v.setFocus();
  for (const Tecla& k : {Tecla{Qt::Key_Minus, true}, Tecla{Qt::Key_Plus, false}, Tecla{Qt::Key_Left, true},
                         Tecla{Qt::Key_Right, false}}) {
    v.setCurrentIndex(a.index(beto, 0));
    QTest::keyClick(&v, k.tecla);
    EXPECT_TRUE(k.dobra ? dobrado() : aberto()) << k.tecla;
    EXPECT_EQ(v.currentIndex().row(), beto);
  }
  // A click on the mark folds; a double click on the caption unfolds.
  const QRect r = v.visualRect(a.index(beto, 0));
  QTest::mouseClick(v.viewport(), Qt::LeftButton, {}, QPoint(r.left() + 6, r.center().y()));
  EXPECT_TRUE(dobrado());
  QTest::mouseDClick(v.viewport(), Qt::LeftButton, {}, QPoint(r.left() + 150, r.center().y()));
  EXPECT_TRUE(aberto());
  // An inner group folds alone, and stays folded when the data change.
  EXPECT_EQ(a.SetRecolhido(6, true), 6);
  EXPECT_EQ(v.model()->rowCount(), 13);
  t.dados.Last();
  t.dados.Edit();
  t.dados.FieldByName("CODIGO").SetValue(Value(60));
  t.dados.Post();
  EXPECT_TRUE(a.Recolhido(6));
  EXPECT_EQ(v.model()->rowCount(), 13);
  EXPECT_EQ(a.SetRecolhido(6, false), 6);
  // The groups follow their column's sort, descending too.
  v.SetAgrupamento({"CLIENTE"});
  v.sortByColumn(1, Qt::DescendingOrder);
  EXPECT_EQ(Celula(v, 0, 0), "CLIENTE: DANI SILVA (1)");
  v.sortByColumn(1, Qt::AscendingOrder);
  EXPECT_EQ(Celula(v, 0, 0), "CLIENTE: ANA SILVA (1)");
  // Another column's sort orders the rows inside the groups.
  v.sortByColumn(0, Qt::DescendingOrder);
  EXPECT_EQ(Celula(v, 0, 0), "CLIENTE: ANA SILVA (1)");
  EXPECT_EQ(Celula(v, 3, 0), "60");
  EXPECT_TRUE(spy_->Caixas().empty());
}

// Up onto the box as well as down; along the header it stays a move.
TEST_F(GridCaixaGrupos, AHeaderPulledStraightUpOrDownLeavesTheHeader) {
  struct Caso {
    QPoint agora;
    bool puxa;
  };
  const QPoint inicio(40, 10);
  const int altura = 22;
  for (const Caso& c : {Caso{{41, -15}, true}, Caso{{38, 40}, true}, Caso{{90, -2}, false}, Caso{{41, 18}, false},
                        Caso{{120, 12}, false}})
    EXPECT_EQ(PuxaColunaDoCabecalho(inicio, c.agora, altura), c.puxa) << c.agora.x() << "," << c.agora.y();
}

// The find panel hides the focused order: the first one shown takes the
// focus, the dataset (and a detail with it) follows, the navigator counts
// what is shown.
TEST_F(GridCaixaGrupos, AFilterThatHidesTheFocusedRowMovesTheFocusAndTheCount) {
  Tela t;
  TcxGridDBTableView& v = *t.view;
  t.form.show();
  t.grid->Loaded();
  TNavegadorGrid* n = NavegadorDaView(v);
  ASSERT_NE(n, nullptr);
  v.setCurrentIndex(v.model()->index(1, 0));  // BETO
  EXPECT_EQ(n->InfoPanel().text().toStdString(), "2 de 4");
  v.FindPanel().setText("silva");
  EXPECT_EQ(t.dados.FieldByName("CLIENTE").AsString(), "ANA SILVA");
  EXPECT_EQ(v.currentIndex().row(), 0);
  EXPECT_EQ(n->InfoPanel().text().toStdString(), "1 de 2");
  v.setCurrentIndex(v.model()->index(1, 0));
  EXPECT_EQ(t.dados.FieldByName("CLIENTE").AsString(), "DANI SILVA");
  v.FindPanel().setText("dani");  // still shown: it keeps the focus
  EXPECT_EQ(t.dados.FieldByName("CLIENTE").AsString(), "DANI SILVA");
  EXPECT_EQ(n->InfoPanel().text().toStdString(), "1 de 1");
  v.FindPanel().setText("zzz");
  EXPECT_EQ(n->InfoPanel().text().toStdString(), "0 de 0");
  v.FindPanel().clear();
  EXPECT_EQ(n->InfoPanel().text().toStdString(), "4 de 4");
}

// New data bring new fields without their labels: the footer keeps the
// columns' captions.
TEST_F(GridCaixaGrupos, TheFooterKeepsTheCaptionsWhenTheDataOpenAgain) {
  Tela t;
  TcxGridDBTableView& v = *t.view;
  v.Modelo().SetCabecalho("CODIGO", QStringLiteral("Pedido"), {});
  v.SetResumos({{"CODIGO", TTipoResumo::skCount}});
  EXPECT_EQ(v.Rodape().text().toStdString(), "Pedido Contagem: 4");
  t.dados.Close();
  t.dados.SetData(Pedidos());
  t.dados.Open();
  ASSERT_EQ(v.model()->rowCount(), 4);
  EXPECT_EQ(v.Rodape().text().toStdString(), "Pedido Contagem: 4");
}

}  // namespace
}  // namespace vyn::ui
