// The generic search window driven offscreen over the private PostgreSQL:
// the definitions and input it sets up, searches on Enter, the choices it
// keeps per company and user, and a table's search request through it.
#include <gtest/gtest.h>
#include <QApplication>
#include <QHeaderView>
#include <QTest>

#include "core/regional.h"

#include <memory>
#include <string>
#include <vector>

#include "framework/data/pesquisa_banco.h"
#include "framework/data/facade/tini_rotinas.h"
#include "framework/ui/grid/grid_linha_nova.h"
#include "framework/ui/grid/juv_cxgrid.h"
#include "framework/ui/na_janela.h"
#include "framework/ui/search/fm_pesquisa.h"
#include "framework/util/db/orcamento_colunas.h"
#include "framework/util/globais.h"
#include "support/janela.h"

namespace vyn::ui {
namespace {

using data::TTB;

// Fixture that owns one window at a time in form_. The reference returned by Novo, Abre or Mostra
// is good only until the next Novo or Abre, because assigning form_ destroys the window it held.
// Tests that open several windows therefore take a fresh reference each time.
class FMPesquisaTest : public test::PesquisaBanco {
 protected:
  // The application has to exist before any widget is made. The globals are copied before
  // XCodUsuario becomes 12, so TearDown can put the old values back; the 12 also ends up in the
  // preference sections that Preferencia reads.
  void SetUp() override {
    test::Aplicacao();
    PesquisaBanco::SetUp();
    globais_ = util::Globais();
    util::Globais().XCodUsuario = 12;
  }
  // Undoes SetUp in reverse. The window goes first because it was handed raw pointers from conn_,
  // then the installed search window and the globals, and the base fixture last.
  void TearDown() override {
    form_.reset();
    TTB::SetJanelaPesquisa(nullptr);
    util::Globais() = globais_;
    PesquisaBanco::TearDown();
  }
  // A window over `tabela`, not shown yet.
  TFMPesquisa& Novo(const std::string& tabela = "TPRODUTO", int empresa = 1) {
    // Only sets up the window, so a test can still change what is read on showing, such as
    // XNomePesquisa or xFiltrado, before it calls Mostra or show(). The new window is built before
    // the previous one is destroyed.
    form_ = std::make_unique<TFMPesquisa>();
    form_->SetConexaoConsulta(conn_.get());
    form_->SetConexaoResultado(conn_.get());
    form_->Xtabela = tabela;
    form_->XCodEmpresa = empresa;
    return *form_;
  }
  // The same, shown and activated.
  TFMPesquisa& Abre(const std::string& tabela = "TPRODUTO", int empresa = 1) {
    Novo(tabela, empresa);
    return Mostra();
  }
  // Waits for the text box or the date box to take the focus, since the current definition decides
  // which of the two is in use. A timeout marks the test as failed but lets it go on.
  TFMPesquisa& Mostra() {
    form_->show();
    form_->activateWindow();
    EXPECT_TRUE(test::Ate([&] { return form_->EPesquisa->hasFocus() || form_->TBData1->hasFocus(); }));
    return *form_;
  }
  // Replaces the whole text and presses Return in the box, so nothing is left over from an earlier
  // search. It works on the text box only; a date definition needs TBData1 instead.
  void Procura(const QString& texto) {
    form_->EPesquisa->setFocus();
    form_->EPesquisa->setText(texto);
    QTest::keyClick(form_->EPesquisa, Qt::Key_Return);
  }
  // The codes the result table holds, in its order.
  std::vector<int64_t> Codigos() const {
    // A closed table gives the same empty list as a search without rows, so a test that must tell
    // them apart also checks Active(). The table has to carry a CODIGO column.
    std::vector<int64_t> c;
    TTB& tb = form_->Resultado();
    if (!tb.Active()) return c;
    for (size_t i = 0; i < tb.RecordCount(); ++i)
      c.push_back(tb.RowAt(i).at(*tb.Table().FindColumn("CODIGO")).AsInteger());
    return c;
  }
  // The definitions list as the user changes it.
  void Escolhe(int linha) {
    // Rows count from 0 in the order of the definitions list, so for TPRODUTO row 1 is the code
    // and row 3 the date. A failed ASSERT here leaves only this helper, not the test that called
    // it.
    form_->JUVcxGrid1->setFocus();
    ASSERT_TRUE(test::Ate([&] { return form_->JUVcxGrid1->hasFocus(); }));
    form_->SelecionaDefinicao(linha);
  }
  // Builds the section name from the prefix, company 1, user 12 and the table: "INDEX" under
  // "ATIVO_PESQ_PADRAO" is read from "ATIVO_PESQ_PADRAO_1;12TPRODUTO". It matches only windows
  // opened with the default arguments of Abre.
  std::string Preferencia(const std::string& prefixo, const std::string& chave) {
    return data::LeTINI(prefixo + "_1;12TPRODUTO", chave, "(none)", conn_.get());
  }
  using V = std::vector<int64_t>;
  std::unique_ptr<TFMPesquisa> form_;
  // Copy of the process-wide globals as they stood before the test, written back in TearDown so
  // that one test's user or hidden buttons don't reach the next.
  util::GlobaisFramework globais_;
};

// Walks one window from its first state to OK. The steps build on each other: the arrow keys need
// the rows of the first search, and OK needs the row of the last one.
TEST_F(FMPesquisaTest, ListsDefinitionsAndSearchesOnEnterOnly) {
  TFMPesquisa& f = Abre();
  ASSERT_EQ(f.JUVcxGrid1->rowCount(), 4);
  EXPECT_EQ(f.JUVcxGrid1->horizontalHeaderItem(0)->text(), "Pesquisar por");
  EXPECT_EQ(f.JUVcxGrid1->item(1, 0)->text(), "Código");
  // No saved choice: TPRODUTO_P_NOME, "Iniciando com", "Ativo".
  EXPECT_EQ(f.DefinicaoAtual()->NomePesquisa, "TPRODUTO_P_NOME");
  EXPECT_EQ(f.RGOpcao->ItemIndex(), data::opIniciandoCom);
  EXPECT_EQ(f.RGAtivos->ItemIndex(), 0);
  EXPECT_TRUE(f.RGAtivos->isVisible());
  EXPECT_FALSE(f.BtnPesqAvancada->isVisible());
  EXPECT_FALSE(f.BtnUserButton1->isVisible());
  EXPECT_EQ(f.cbBuscaFonetica->toolTip().toStdString(),
            "Executa a pesquisa pela fonética da palavra. Exemplos \"Luiz\"e \"Luis\", \"Brasil\" e \"Brazil\". OBS: "
            "Ao ativar essa pesquisa a performance poderá ser prejudicada.");
  EXPECT_EQ(f.XCamposSelect, "COD_EMPRESA, CODIGO, NOME, DT_CADASTRO, CODIGO_NA_FABRICA, REFERENCIA");
  EXPECT_EQ(f.EPesquisa->maxLength(), 200);
  EXPECT_TRUE(f.Resultado().Active());
  EXPECT_TRUE(f.Resultado().IsEmpty());  // opened empty until the first search
  // PacketRecords goes from 0 to 10 with the first search, so both values are checked, one on each
  // side of it.
  EXPECT_EQ(f.Resultado().PacketRecords, 0);
  EXPECT_EQ(f.TBGridPesq->_NomeFormINI, "PESQ_PADRAO_TPRODUTO");

  QTest::keyClicks(f.EPesquisa, "cha");  // typing alone runs nothing
  EXPECT_TRUE(f.UltimaSentenca().sql.empty());
  QTest::keyClick(f.EPesquisa, Qt::Key_Return);
  EXPECT_EQ(Codigos(), (V{3, 8}));
  EXPECT_EQ(f.Resultado().PacketRecords, 10);
  // "Iniciando com" binds the typed text plus a trailing "%" as a parameter; the text itself is
  // not written into the statement.
  EXPECT_EQ(f.UltimaSentenca().params.Find("pesquisa")->value.AsString(), "cha%");
  // A search that finds rows hands the focus to the grid, while one that finds none leaves it in
  // the box, as the next test checks. The box must therefore be focused again before the arrow
  // keys are tried.
  EXPECT_TRUE(f.TBGridPesqDBTableView1->hasFocus());
  // Up and Down in the box move through the rows.
  f.EPesquisa->setFocus();
  // The table stands on the first row, 3, after the search, so one Down reaches 8 and one Up
  // returns to 3, with the focus still in the box.
  QTest::keyClick(f.EPesquisa, Qt::Key_Down);
  EXPECT_EQ(f.Resultado().FieldByName("CODIGO").AsInteger(), 8);
  EXPECT_TRUE(f.EPesquisa->hasFocus());
  QTest::keyClick(f.EPesquisa, Qt::Key_Up);
  EXPECT_EQ(f.Resultado().FieldByName("CODIGO").AsInteger(), 3);

  Procura("parab");
  EXPECT_EQ(Codigos(), V{2});
  f.BtnPesq->click();  // "Pesq." runs it as Enter does
  EXPECT_EQ(Codigos(), V{2});
  // OK hides the window but leaves the result table open on the chosen row, which is how a caller
  // reads the record afterwards.
  f.BtnOk->click();
  EXPECT_TRUE(f.XOK);
  EXPECT_FALSE(f.isVisible());
  EXPECT_EQ(f.Resultado().FieldByName("NOME").AsString(), "Parábola de aço");
}

// Runs several searches in one window, so each part sets or resets the options the next one
// depends on.
TEST_F(FMPesquisaTest, NothingFoundSoundAlikesAndHostileValues) {
  TFMPesquisa& f = Abre();
  Procura("Luis");
  EXPECT_EQ(Codigos(), V{});
  const auto eventos = spy_->Eventos();
  EXPECT_NE(std::find(eventos.begin(), eventos.end(), "mensagem Pesquisa não encontrada"), eventos.end());
  EXPECT_TRUE(f.EPesquisa->hasFocus());

  // The database function for sound-alikes is created by the first phonetic search. The count is
  // therefore 0 after the plain search and 1 after the phonetic one, which matches "Luis" to
  // product 1.
  EXPECT_EQ(Conta("select count(*) from pg_proc where proname = 'funfonetica'"), 0);  // not for a plain search
  f.cbBuscaFonetica->setChecked(true);
  Procura("Luis");
  EXPECT_EQ(Codigos(), V{1});
  EXPECT_EQ(Conta("select count(*) from pg_proc where proname = 'funfonetica'"), 1);
  // Switched off again so that the exact searches below compare the text itself and not its sound.
  f.cbBuscaFonetica->setChecked(false);

  f.RGOpcao->SetItemIndex(data::opExato);
  // With "Exato" each value counts as plain text: the word NULL finds the product of that name,
  // the underscores match only product 4, and the text with quotes finds no row instead of
  // changing the condition.
  for (const auto& [texto, codigos] : {std::pair{"NULL", V{5}}, std::pair{"Tubo 3)", V{6}}, std::pair{"Eixo__A", V{4}},
                                       std::pair{"x' or '1'='1", V{}}}) {
    Procura(texto);
    EXPECT_EQ(Codigos(), codigos) << texto;
  }
  // Changes both groups at once: product 7 is found by a piece of its name, and only with the
  // second choice of RGAtivos in place of the first.
  f.RGAtivos->SetItemIndex(1);
  f.RGOpcao->SetItemIndex(data::opContendo);
  Procura("paraf");
  EXPECT_EQ(Codigos(), V{7});
  // Cancelling leaves XOK false even though a row was found and is current.
  f.BtnCancelar->click();
  EXPECT_FALSE(f.XOK);
}

// Fields with no main mark at all (NULL, not 0) still come after the main
// one: PostgreSQL sorts NULLs first in a descending order unless told. The
// grid hides the key the dictionary keeps out of the search and fits the
// rest, the main field taking the width left.
TEST_F(FMPesquisaTest, FieldsWithoutAMainMarkComeAfterTheMainOneAndTheGridIsReadable) {
  // Has to run before Abre, since the field order is already fixed when XCamposSelect is checked
  // right after the window shows.
  direct_.Execute("update SATRIB set PRINCIPAL = null where arquivo = 'TPRODUTO' and PRINCIPAL = 0");
  TFMPesquisa& f = Abre();
  EXPECT_EQ(f.XCamposSelect, "COD_EMPRESA, CODIGO, NOME, DT_CADASTRO, CODIGO_NA_FABRICA, REFERENCIA");
  // A wide window leaves spare room once the columns fit their captions; without it the check on
  // the main field's extra width would prove little.
  f.resize(1200, 700);
  Procura("");
  ASSERT_FALSE(f.Resultado().IsEmpty());
  TcxGridDBTableView& v = *f.TBGridPesqDBTableView1;
  // Looks a column up by field name and gives a negative number when the field is missing, hence
  // the ASSERT_GE before the index is used.
  const auto coluna = [&](const char* campo) { return v.Modelo().ColunaDoCampo(campo); };
  EXPECT_TRUE(v.isColumnHidden(coluna("COD_EMPRESA")));  // a key, not shown in searches
  int largura = 0;
  for (const char* campo : {"CODIGO", "NOME", "DT_CADASTRO", "CODIGO_NA_FABRICA", "REFERENCIA"}) {
    SCOPED_TRACE(campo);
    const int c = coluna(campo);
    ASSERT_GE(c, 0);
    EXPECT_FALSE(v.isColumnHidden(c));
    EXPECT_GE(v.columnWidth(c), v.horizontalHeader()->sectionSizeHint(c));  // no caption cut
    largura += v.columnWidth(c);
  }
  EXPECT_GE(v.columnWidth(coluna("NOME")), v.columnWidth(coluna("CODIGO_NA_FABRICA")));
  // Only the visible columns are added up, and together they must fill the viewport; one pixel of
  // slack is allowed.
  EXPECT_GE(largura, v.viewport()->width() - 1);  // the main field took the rest
}

// The result table is open but empty until a search runs, so OK has no record to give and must not
// report a choice.
TEST_F(FMPesquisaTest, OkWithoutRowsLeavesTheFlagCleared) {
  TFMPesquisa& f = Abre();
  f.BtnOk->click();
  EXPECT_FALSE(f.XOK);
}

// Changing the definition swaps the input box, its maximum length and the search option, but
// doesn't touch the rows already found.
TEST_F(FMPesquisaTest, DefinitionsDecideTheInput) {
  TFMPesquisa& f = Abre();
  Escolhe(2);  // Referência: 10 characters in the dictionary
  EXPECT_EQ(f.EPesquisa->maxLength(), 10);
  // The apostrophe is part of the value looked for; product 6 must be found by it.
  f.EPesquisa->setText("O'B");
  f.RGOpcao->SetItemIndex(data::opExato);
  QTest::keyClick(f.EPesquisa, Qt::Key_Return);
  EXPECT_EQ(Codigos(), V{6});

  Escolhe(3);  // a date field: the date box, "Exato", " = "
  EXPECT_TRUE(f.TBData1->isVisible());
  EXPECT_FALSE(f.EPesquisa->isVisible());
  // Chosen on purpose although it makes no sense for a date: the search itself must put the option
  // back to "Exato", which is checked after Return.
  f.RGOpcao->SetItemIndex(data::opContendo);
  f.TBData1->setDate(QDate(2024, 3, 5));
  f.TBData1->setFocus();
  QTest::keyClick(f.TBData1, Qt::Key_Return);
  EXPECT_EQ(f.RGOpcao->ItemIndex(), data::opExato);
  EXPECT_EQ(Codigos(), (V{1, 3}));
  // The date is bound as text with the month first, so 5 March 2024 becomes "03/05/2024".
  EXPECT_EQ(f.UltimaSentenca().params.Find("pesquisa")->value.AsString(), "03/05/2024");

  Escolhe(0);
  EXPECT_TRUE(f.EPesquisa->isVisible());
  EXPECT_EQ(Codigos(), (V{1, 3})) << "another definition keeps the rows found";
  // 150 characters fit the name's maximum of 200, so they stay whole until row 2 brings its limit
  // of 10.
  f.EPesquisa->setText(QString(150, 'a'));
  Escolhe(2);
  EXPECT_EQ(f.EPesquisa->text().size(), 10);  // cut to the new maximum
}

// Opens window after window for the same company and user, each reading what the one before it
// wrote on closing. Their order matters.
TEST_F(FMPesquisaTest, ChoicesAreKeptPerCompanyAndUser) {
  TFMPesquisa& f = Abre();
  Escolhe(1);
  f.RGOpcao->SetItemIndex(data::opContendo);
  f.RGAtivos->SetItemIndex(2);
  f.cbBuscaFonetica->setChecked(true);
  // Cancel saves the choices as well; keeping them does not depend on a record being chosen.
  f.BtnCancelar->click();
  EXPECT_EQ(Preferencia("NOME_PESQ_PADRAO", "NOME_PESQUISA"), "TPRODUTO_P_CODI");
  EXPECT_EQ(Preferencia("OPCAO_PESQ_PADRAO", "INDEX"), "2");
  EXPECT_EQ(Preferencia("ATIVO_PESQ_PADRAO", "INDEX"), "2");
  EXPECT_EQ(Preferencia("BUSFONETICA_PESQ_PADRAO", "BUSCA_FONETICA"), "1");

  // Destroys the first window and builds another, so the values below can only have come from the
  // saved preferences.
  TFMPesquisa& g = Abre();
  EXPECT_EQ(g.DefinicaoAtual()->NomePesquisa, "TPRODUTO_P_CODI");
  EXPECT_EQ(g.RGOpcao->ItemIndex(), data::opContendo);
  EXPECT_EQ(g.RGAtivos->ItemIndex(), 2);
  EXPECT_TRUE(g.cbBuscaFonetica->isChecked());
  g.close();

  // A name given by the caller is not saved; one no longer there leaves the first.
  data::GravaTINI("NOME_PESQ_PADRAO_1;12TPRODUTO", "NOME_PESQUISA", "TPRODUTO_P_GONE", conn_.get());
  // Text that is not a number counts as index 0, which is why "dois" ends up as the first option
  // below.
  data::GravaTINI("OPCAO_PESQ_PADRAO_1;12TPRODUTO", "INDEX", "dois", conn_.get());
  TFMPesquisa& h = Abre();
  EXPECT_EQ(h.DefinicaoAtual()->NomePesquisa, "TPRODUTO_P_NOME");
  EXPECT_EQ(h.RGOpcao->ItemIndex(), 0);
  // Closing also writes the fallback, so the name that no longer exists is replaced by
  // TPRODUTO_P_NOME in the preferences.
  h.reject();
  EXPECT_EQ(Preferencia("NOME_PESQ_PADRAO", "NOME_PESQUISA"), "TPRODUTO_P_NOME");

  // The short name "REFE" is enough to select TPRODUTO_P_REFE. It has to be set before the window
  // shows, hence Novo and Mostra in place of Abre.
  Novo().XNomePesquisa = "REFE";
  Mostra();
  EXPECT_EQ(form_->DefinicaoAtual()->NomePesquisa, "TPRODUTO_P_REFE");
  form_->reject();
  EXPECT_EQ(Preferencia("NOME_PESQ_PADRAO", "NOME_PESQUISA"), "TPRODUTO_P_NOME");
}

// Without the choice of active records RGAtivos is hidden and RGOpcao is 250 wide.
TEST_F(FMPesquisaTest, TablesWithoutCompanyOrInactive) {
  TFMPesquisa& f = Abre("TMUNICIPIOS");
  EXPECT_FALSE(f.RGAtivos->isVisible());
  EXPECT_EQ(f.RGOpcao->width(), 250);
  Procura("São");
  EXPECT_EQ(Codigos(), V{1});
  // The window was given company 1 like the others, yet no company parameter is bound for this
  // table.
  EXPECT_EQ(f.UltimaSentenca().params.Find("cod_empresa"), nullptr);

  // Opening the second window destroys the first, so f must not be used from here on.
  EXPECT_FALSE(Abre("TEMPRESA").RGAtivos->isVisible());
  Procura("1");
  EXPECT_EQ(Codigos(), (V{10, 1}));  // by name
}

// The window asks the connection's owner whether the user is a technician. The same quotations
// must come back for both answers; only the VALOR_TOTAL column is hidden for one of them.
TEST_F(FMPesquisaTest, QuotationTechniciansSeeNoMoneyColumns) {
  auto dono = std::make_shared<util::DonoConexao>();
  util::SetDonoConexao(*conn_, dono);
  bool tecnico = false;
  // Captures tecnico by reference, so the loop changes the answer without registering the handler
  // again.
  dono->Registra("VerificaSeOrcamentistaTecnico", [&] { return tecnico; });
  for (const bool t : {false, true}) {
    tecnico = t;
    TFMPesquisa& f = Abre("TORCAMENTO");
    Procura("ORC");
    EXPECT_EQ(Codigos(), (V{1, 2}));
    TcxGridDBTableView& v = *f.TBGridPesqDBTableView1;
    // Compares the names without regard to letter case and gives -1 for a column that isn't there.
    const auto coluna = [&](const char* campo) {
      for (int c = 0; c < v.Modelo().columnCount(); ++c)
        if (SameText(v.Modelo().NomeDaColuna(c), campo)) return c;
      return -1;
    };
    ASSERT_GE(coluna("VALOR_TOTAL"), 0);
    EXPECT_EQ(v.isColumnHidden(coluna("VALOR_TOTAL")), t) << t;
    EXPECT_FALSE(v.isColumnHidden(coluna("N_ORCAMENTO"))) << t;
  }
  // The handler refers to the local variable tecnico, so the owner is taken off the connection
  // before that variable goes away.
  util::SetDonoConexao(*conn_, nullptr);
}

// Xfiltro2 goes into the statement as written, so a column that doesn't exist makes PostgreSQL
// refuse it. The failure must end in an error box, and the same window must be able to search
// again.
TEST_F(FMPesquisaTest, AFailingStatementIsShownNotThrown) {
  TFMPesquisa& f = Abre();
  f.Xfiltro2 = "NAO_EXISTE = 1";
  Procura("a");
  const auto caixas = spy_->Caixas();
  ASSERT_FALSE(caixas.empty());
  EXPECT_EQ(caixas.back().tipo, util::TipoCaixa::Erro);
  // PostgreSQL folds unquoted names to lower case, so its message names the column as nao_existe.
  EXPECT_NE(caixas.back().texto.find("nao_existe"), std::string::npos) << caixas.back().texto;
  f.Xfiltro2 = "CODIGO > 2";
  Procura("Chapa");
  EXPECT_EQ(Codigos(), (V{3, 8}));
}

TEST_F(FMPesquisaTest, ExtraButtonsFilteredOpeningAndPlacement) {
  Novo().xFiltrado = true;  // searched as soon as it shows
  form_->BtnUserButton1->setText("Novo produto");
  std::vector<const void*> cliques;
  // Keeps the address of the button that was clicked, so the test can tell which one called. No
  // lookup table is tied to this window, so the second argument is null.
  form_->UserButtom1 = [&](const void* botao, DataSet* tabela) {
    cliques.push_back(botao);
    EXPECT_EQ(tabela, nullptr);
  };
  // Shown without Mostra: the search starts by itself here, so the test waits for its statement
  // and not for the focus.
  form_->show();
  ASSERT_TRUE(test::Ate([&] { return !form_->UltimaSentenca().sql.empty(); }));
  TFMPesquisa& f = *form_;
  EXPECT_EQ(Codigos().size(), 8u);  // every active product of company 1: "" + "%"
  EXPECT_TRUE(f.BtnUserButton1->isVisible());
  EXPECT_FALSE(f.BtnUserButton2->isVisible());
  f.BtnUserButton1->click();
  EXPECT_EQ(cliques, (std::vector<const void*>{f.BtnUserButton1}));
  // The window leaves 20 pixels free on either side of the screen, so its width is the screen's
  // less 40.
  const QRect tela = f.screen()->geometry();
  EXPECT_EQ(f.geometry().width(), tela.width() - 40);
  EXPECT_EQ(f.geometry().x(), tela.x() + 20);
  f.reject();

  // The global flag wins over both the caption and ForcarUserButton1. TearDown puts the globals
  // back.
  util::Globais().XOcultaBotoesUsuario = true;
  Novo().XTB->ForcarUserButton1 = true;
  form_->BtnUserButton1->setText("Novo produto");
  EXPECT_FALSE(Mostra().BtnUserButton1->isVisible());
}

TEST_F(FMPesquisaTest, AdvancedSearchAndATableWithoutDefinitions) {
  // The button needs both rows: the module must allow the advanced search and the table must be
  // marked and belong to that module.
  direct_.Execute("insert into SADMMOD (CODIGO, PESQUISA_AVANCADA) values ('EST', 1)");
  direct_.Execute("update SARQUIVO set pesquisa_avancada = 1, cod_modulo = 'EST' where nome_arquivo = 'TPRODUTO'");
  TFMPesquisa& f = Abre();
  EXPECT_TRUE(f.BtnPesqAvancada->isVisible());
  f.BtnPesqAvancada->click();  // no advanced window installed: nothing returned
  EXPECT_FALSE(f.XOK);
  EXPECT_FALSE(f.isVisible());

  TFMPesquisa& g = Abre("TNADA");
  EXPECT_EQ(g.JUVcxGrid1->rowCount(), 0);
  // With no definition there is no field to search by, so Return builds no statement and the OK
  // below has no row to take.
  Procura("x");
  EXPECT_TRUE(g.UltimaSentenca().sql.empty());
  g.BtnOk->click();
  EXPECT_FALSE(g.XOK);
}

// What TTB::Pesquisa gets through the window: the chosen record's key.
class JanelaGenerica : public TTB::TJanelaPesquisa {
 public:
  // Passes the request on to the function under test, so TTB::Pesquisa runs the real generic
  // window. The other two entries answer with an empty reply because this test doesn't reach them.
  TTB::TRespostaPesquisa Pesquisa(TTB& tb, const TTB::TPedidoPesquisa& pedido) override {
    return ExecutaPesquisaGenerica(tb, pedido);
  }
  TTB::TRespostaPesquisa PesquisaAvancada(TTB&, const std::string&) override { return {}; }
  TTB::TRespostaPesquisa Pesquisa3(TTB&, const std::string&, const std::string&, const std::string&) override {
    return {};
  }
};

TEST_F(FMPesquisaTest, ATablesSearchPositionsOnTheChosenRecord) {
  TTB::SetJanelaPesquisa(std::make_shared<JanelaGenerica>());
  TTB tb("tbProduto");
  tb.SetConnection(conn_.get());
  tb.SetTableName("TPRODUTO");
  tb.SetIndexFieldNamesTB("COD_EMPRESA;CODIGO");
  tb.Loaded();
  // Registered before tb.Pesquisa, because that call returns only after the window is closed; the
  // handler drives the window meanwhile. Rodou() then proves that it ran.
  test::NaJanela<TFMPesquisa> janela([](TFMPesquisa& f) {
    ASSERT_TRUE(test::Ate([&] { return f.EPesquisa->hasFocus(); }));
    f.EPesquisa->setText("chapa");
    QTest::keyClick(f.EPesquisa, Qt::Key_Return);
    // A list to choose from: no new-item row over it.
    const TLinhaNovoItem* linha = LinhaNovoItemDaView(*f.TBGridPesqDBTableView1);
    EXPECT_TRUE(linha == nullptr || linha->isHidden());
    // "chapa" lists 3 and 8 with 3 current, so one Down makes 8 the record that Return chooses.
    QTest::keyClick(f.TBGridPesqDBTableView1, Qt::Key_Down);
    QTest::keyClick(f.TBGridPesqDBTableView1, Qt::Key_Return);  // Enter in the grid is OK
  });
  EXPECT_TRUE(tb.Pesquisa("", 1));
  EXPECT_TRUE(janela.Rodou());
  ASSERT_TRUE(tb.Active());
  // The table ends up holding just the chosen record, not the list shown in the window.
  ASSERT_EQ(tb.RecordCount(), 1u);
  EXPECT_EQ(tb.FieldByName("CODIGO").AsInteger(), 8);
}

}  // namespace
}  // namespace vyn::ui
