// Conditional formatting: the rules, the colours they give, the layout
// that keeps them and the rules manager.
#include "framework/ui/grid/grid_formatacao.h"

#include <QHeaderView>
#include <QScrollBar>
#include <gtest/gtest.h>
#include <QTableWidget>

#include "framework/ui/grid_test_dados.h"

namespace vyn::ui {
namespace {

// Checks conditional formatting of grid rows, from single comparisons up to the dialog that edits
// the rules. The rules are set on the view, and a delegate asks which one each row meets while it
// fills the style of a cell. The tests read that style instead of painting, so the view, its rules
// and its data are the shared state. Rules are prepared lazily after a change, which is why the
// order of lookups and paint passes matters when preparations are counted.
class GridFormatacao : public GridSemCaixas {};

// Makes the delegate's protected initStyleOption callable, so a test can read the colours of a
// cell without drawing it.
struct Espia : TDelegateFormatacao {
  using TDelegateFormatacao::initStyleOption;
  using TDelegateFormatacao::TDelegateFormatacao;
};

TEST_F(GridFormatacao, RulesCompareNumbersAsNumbersAndTextIgnoringCase) {
  struct Caso {
    std::string comparacao, valorRegra;
    Value valor;
    bool atende;
  };
  // Several pairs come out differently as text: "10" sorts before "9", so 10 > 9 holds only when
  // compared as numbers. A null value equals an empty rule value but contains nothing, and an
  // unknown comparison is never met.
  const std::vector<Caso> casos = {{"=", "10", Value(10), true},
                                   {">", "9", Value(10), true},
                                   {">", "10", Value(9.5), false},
                                   {"<", "100", Value(20), true},
                                   {">=", "10", Value(10), true},
                                   {"<=", "9", Value(10), false},
                                   {"<>", "ana", Value("ANA"), false},
                                   {"=", "ana", Value("Ana"), true},
                                   {"contém", "silva", Value("ANA SILVA"), true},
                                   {"contém", "x", Value(), false},
                                   {"=", "", Value(), true},
                                   {"?", "1", Value(1), false}};
  for (const Caso& c : casos)
    EXPECT_EQ(RegraAtende({"C", c.comparacao, c.valorRegra}, c.valor), c.atende)
        << c.comparacao << " " << c.valorRegra << " " << c.valor.AsString();
}

TEST_F(GridFormatacao, FirstRuleARowMeetsColoursItAndTheLayoutKeepsThem) {
  Tela t;
  TcxGridDBTableView& v = *t.view;
  // SUMIU is no column of the data. Its rule asks for an empty value, so reading a missing field
  // as blank would colour the row that meets neither of the others.
  v.SetRegrasFormatacao({{"VALOR", ">", "100", QColor("#ff0000"), QColor()},
                         {"CLIENTE", "contém", "silva", QColor("#00ff00"), QColor("#0000ff")},
                         {"SUMIU", "=", "", QColor("#123456"), QColor()}});
  Espia d(v);
  // Asks for column 0, which no rule names, so a colour found here shows that the whole row is
  // painted.
  const auto fundo = [&](int linha) {
    QStyleOptionViewItem o;
    d.initStyleOption(&o, v.model()->index(linha, 0));
    return std::make_pair(o.backgroundBrush.color().name().toStdString(),
                          o.palette.color(QPalette::Text).name().toStdString());
  };
  EXPECT_EQ(fundo(0).first, "#00ff00");  // ANA SILVA, 10.5
  EXPECT_EQ(fundo(0).second, "#0000ff");
  EXPECT_EQ(fundo(1).first, "#ff0000");  // BETO, 200
  EXPECT_NE(fundo(2).first, "#123456");  // CARLA SOUZA, 3: no rule

  const std::string layout = v.ArmazenaLayout();
  // Emptied first, so the three rules found afterwards can only come from the layout.
  v.SetRegrasFormatacao({});
  ASSERT_TRUE(v.RestauraLayout(layout));
  ASSERT_EQ(v.RegrasFormatacao().size(), 3u);
  EXPECT_EQ(v.RegrasFormatacao()[1].campo, "CLIENTE");
  EXPECT_EQ(v.RegrasFormatacao()[1].fonte.name().toStdString(), "#0000ff");
  // A colour left unset must come back unset, not as a real colour such as black.
  EXPECT_FALSE(v.RegrasFormatacao()[0].fonte.isValid());
}

TEST_F(GridFormatacao, RulesAreMadeReadyOncePerChangeAndFindTheirFieldInNewData) {
  Tela t;
  TcxGridDBTableView& v = *t.view;
  // The limit is written with a decimal comma: 200 passes 100,0 and 10.5 does not.
  v.SetRegrasFormatacao({{"VALOR", ">", "100,0", QColor("#ff0000"), QColor()}});
  Espia d(v);
  const auto regra = [&](size_t registro) {
    const TRegraFormatacao* r = RegraDaLinha(v, registro);
    return r ? r->campo : std::string();
  };
  // Painting every cell makes the rules ready at most once.
  const auto pinta = [&] {
    const int antes = v.RegrasPreparadas().Preparos();
    for (int linha = 0; linha < v.model()->rowCount(); ++linha)
      for (int coluna = 0; coluna < v.model()->columnCount(); ++coluna) {
        QStyleOptionViewItem o;
        d.initStyleOption(&o, v.model()->index(linha, coluna));
      }
    return v.RegrasPreparadas().Preparos() - antes;
  };
  // Setting the rules prepares nothing by itself; the first cell painted does, and the others
  // reuse it.
  EXPECT_EQ(pinta(), 1);
  EXPECT_EQ(pinta(), 0);
  EXPECT_EQ(regra(1), "VALOR");  // BETO, 200
  EXPECT_EQ(regra(0), "");
  v.SetRegrasFormatacao({{"cliente", "contém", "silva", QColor("#00ff00"), QColor()}});
  EXPECT_EQ(regra(0), "cliente");
  EXPECT_EQ(regra(1), "");
  // The lookups just above already prepared the new rules, so painting adds nothing to the count.
  EXPECT_EQ(pinta(), 0);

  // New data, the columns in another order: the rule reads its own field.
  MemTable outra("TPEDIDO");
  // CLIENTE moves from second column to first. A rule still reading the second would see 5.0 and
  // 7.0 and match neither row.
  outra.AddColumn({"CLIENTE", FieldType::dtAnsiString, 40});
  outra.AddColumn({"VALOR", FieldType::dtDouble});
  outra.AppendRow({Value("BETO"), Value(5.0)});
  outra.AppendRow({Value("EVA SILVA"), Value(7.0)});
  t.dados.Close();
  t.dados.SetData(std::move(outra));
  t.dados.Open();
  EXPECT_EQ(regra(0), "");
  EXPECT_EQ(regra(1), "cliente");
  EXPECT_EQ(pinta(), 0);
}

TEST_F(GridFormatacao, ManagerAppliesItsLinesOnOkAndTellsABadOne) {
  Tela t;
  TcxGridDBTableView& v = *t.view;
  v.SetRegrasFormatacao({{"VALOR", ">", "1", QColor("#ff0000"), QColor()}});
  GerenciaFormatacaoCondicional(v, [](TFMFormatacaoCondicional& f) {
    // Every column in view: none cut at the window's size.
    f.show();
    // The width is only meaningful once the shown window has been laid out, so wait before
    // measuring.
    EXPECT_TRUE(test::Ate([&] { return f.Regras->viewport()->width() > 400; }));
    const QHeaderView* h = f.Regras->horizontalHeader();
    EXPECT_LE(h->sectionPosition(4) + h->sectionSize(4), f.Regras->viewport()->width());
    EXPECT_FALSE(f.Regras->horizontalScrollBar()->isVisible());
    EXPECT_EQ(f.Regras->rowCount(), 1);
    EXPECT_EQ(f.Regras->item(0, 3)->text().toStdString(), "#ff0000");
    f.Adiciona({"CLIENTE", "=", "BETO", QColor(), QColor("#00ff00")});
    return static_cast<int>(QDialog::Accepted);
  });
  ASSERT_EQ(v.RegrasFormatacao().size(), 2u);
  EXPECT_EQ(v.RegrasFormatacao()[1].valor, "BETO");

  struct Caso {
    TRegraFormatacao linha;
    std::string erro;
  };
  // Two valid rules are already listed, so the line added here is number 3, counted from 1.
  for (const Caso& c : {Caso{{"", "=", "1"}, "Erro: linha 3: coluna em branco"},
                        Caso{{"VALOR", "~", "1"}, "Erro: linha 3: comparação inválida ~"}}) {
    spy_->Limpar();
    GerenciaFormatacaoCondicional(v, [&](TFMFormatacaoCondicional& f) {
      f.Adiciona(c.linha);
      return static_cast<int>(QDialog::Accepted);
    });
    ASSERT_EQ(spy_->Caixas().size(), 1u);
    EXPECT_EQ(spy_->Caixas()[0].texto, c.erro);
    // One bad line refuses the whole list, so the earlier two rules stay.
    EXPECT_EQ(v.RegrasFormatacao().size(), 2u);  // kept
  }
  GerenciaFormatacaoCondicional(v, [](TFMFormatacaoCondicional& f) {
    // Clearing the table touches only the dialog; a rejected result leaves the view's rules alone.
    f.Regras->setRowCount(0);
    return static_cast<int>(QDialog::Rejected);
  });
  EXPECT_EQ(v.RegrasFormatacao().size(), 2u);
}

}  // namespace
}  // namespace vyn::ui
