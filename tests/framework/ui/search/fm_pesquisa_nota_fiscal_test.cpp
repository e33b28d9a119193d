// The invoice search offscreen on PostgreSQL: the document filter typed or
// filled from a configuration, its own preferences and views, a select-list
// field the dictionary lacks, sound-alike dates, and the component's kind.
#include <gtest/gtest.h>
#include <QLineEdit>
#include <QTest>

#include <memory>

#include "framework/data/search/pesquisa_filtros.h"
#include "framework/data/facade/tini_rotinas.h"
#include "framework/ui/grid/juv_cxgrid.h"
#include "framework/ui/na_janela.h"
#include "framework/ui/pesquisa_documentos_banco.h"
#include "framework/ui/search/combo_tabela.h"
#include "framework/ui/search/fm_pesquisa_nota_fiscal.h"

namespace vyn::ui {
namespace {

// The builder is called directly, without a window. A filled box adds one "column = :name and "
// term, always in the order model, series, sub-series, and its value goes only into the
// parameters. The trailing " and " lets the caller put more conditions straight after it. In the
// last case the model " " counts as blank and adds no term, while the text with quotes is still
// one bound value.
TEST(FiltroDocumentoNotaFiscal, EachBoxTypedIsOneBoundEquality) {
  struct Caso {
    data::TFiltroDocumento caixas;
    const char* filtro;
  } casos[] = {
      {{"", "", ""}, ""},
      {{"", "1", ""}, "serie = :nf_serie and "},
      {{"55", "1", "0"}, "modelo = :nf_modelo and serie = :nf_serie and sub_serie = :nf_sub_serie and "},
      {{" ", "", "x' or '1'='1"}, "sub_serie = :nf_sub_serie and "},
  };
  for (const Caso& c : casos) {
    data::Params p;
    EXPECT_EQ(data::FiltroDocumentoNotaFiscal(c.caixas, p), c.filtro) << c.filtro;
    // A blank sub-series binds no parameter, so the lookup result may only be dereferenced when
    // the box was filled.
    if (!c.caixas.subSerie.empty()) EXPECT_EQ(p.Find("nf_sub_serie")->value.AsString(), c.caixas.subSerie);
  }
}

class FMPesquisaNotaFiscalTest : public test::PesquisaDocumentos {
 protected:
  // The form works on the connection of the base fixture, so it has to be destroyed before the
  // base closes down.
  void TearDown() override {
    form_.reset();
    PesquisaDocumentos::TearDown();
  }
  // Builds the form without showing it, so that a test can still change its properties before the
  // window opens and reads them.
  TFMPesquisaNotaFiscal& Novo() {
    form_ = std::make_unique<TFMPesquisaNotaFiscal>();
    form_->SetConexao(conn_.get());
    form_->Xtabela = "TNOTA_FISCAL";
    form_->XCodEmpresa = 1;
    return *form_;
  }
  // The search box receives focus through the event loop, so the wait is needed before keys are
  // sent. EXPECT is used because ASSERT needs a function returning void, and this one returns a
  // reference.
  TFMPesquisaNotaFiscal& Abre() {
    Novo().show();
    form_->activateWindow();
    EXPECT_TRUE(test::Ate([&] { return form_->EPesquisa->hasFocus(); }));
    return *form_;
  }
  void Procura(const QString& texto) {
    form_->EPesquisa->setText(texto);
    QTest::keyClick(form_->EPesquisa, Qt::Key_Return);
  }
  S Numeros() const { return Valores(form_->Resultado(), "NUMERO"); }
  // The "(none)" default makes a preference that was never saved distinguishable from one saved
  // with some value, which the tests rely on to show that nothing was written.
  std::string Preferencia(const std::string& prefixo, const std::string& chave) {
    return data::LeTINI(prefixo + "_1;12TNOTA_FISCAL", chave, "(none)", conn_.get());
  }
  std::unique_ptr<TFMPesquisaNotaFiscal> form_;
};

TEST_F(FMPesquisaNotaFiscalTest, DocumentBoxesRestrictTheSearch) {
  TFMPesquisaNotaFiscal& f = Abre();
  EXPECT_FALSE(f.RGAtivos->isVisible());
  // The two adjacent literals are one string, "PESQ_PADRAO_NFTNOTA_FISCAL": the window's own
  // prefix followed by the table name.
  EXPECT_EQ(f.TBGridPesq->_NomeFormINI,
            "PESQ_PADRAO_NF"
            "TNOTA_FISCAL");
  // "Luiz" alone gives 100 and 101, and series "1" narrows that to 100. Model and sub-series also
  // work with no text at all. The quoted model matches nothing because it is compared as a value,
  // and "NULL" is searched as ordinary text.
  struct Caso {
    const char *modelo, *serie, *subSerie, *texto;
    S numeros;
  } casos[] = {
      {"", "", "", "Luiz", {"100", "101"}},  // company 1 only
      {"", "1", "", "Luiz", {"100"}},       {"55", "", "1", "", {"103"}},  {"01", "", "", "O'B", {"102"}},
      {"55' or '1'='1", "", "", "", {}},    {"", "", "", "NULL", {"103"}},
  };
  for (const Caso& c : casos) {
    // All three boxes are written on every pass, blanks included, so no value carries over from
    // the previous case.
    f.edModelo->setText(c.modelo);
    f.edSerie->setText(c.serie);
    f.edSubSerie->setText(c.subSerie);
    Procura(c.texto);
    EXPECT_EQ(Numeros(), c.numeros) << c.modelo << "/" << c.serie << "/" << c.subSerie << " " << c.texto;
  }
  // Enter in a document box runs the search too.
  f.edModelo->clear();
  f.edSubSerie->clear();
  f.edSerie->setText("2");
  f.EPesquisa->clear();
  QTest::keyClick(f.edSerie, Qt::Key_Return);
  EXPECT_EQ(Numeros(), S{"101"});
  // The document term must come directly after "Where" and before the company condition, which
  // shows that the filter is put in front and that the company still restricts the result.
  EXPECT_NE(f.UltimaSentenca().sql.find(" Where serie = :nf_serie and cod_empresa = :cod_empresa and "),
            std::string::npos)
      << f.UltimaSentenca().sql;
}

TEST_F(FMPesquisaNotaFiscalTest, AConfigurationFillsTheBoxesThenSearches) {
  TFMPesquisaNotaFiscal& f = Abre();
  f.edConfig->setEditText("Venda");
  f.edConfig->setFocus();
  // One Enter does both steps: it fills the boxes with 55, 1 and 0, then runs the search with
  // them, so no second key is sent before the result is read.
  QTest::keyClick(f.edConfig, Qt::Key_Return);
  EXPECT_EQ(f.edModelo->text(), "55");
  EXPECT_EQ(f.edSerie->text(), "1");
  EXPECT_EQ(f.edSubSerie->text(), "0");
  EXPECT_EQ(Numeros(), S{"100"}) << "the search ran with the three boxes";

  // A configuration without parameters, or none of that name, clears them.
  for (const char* nome : {"Sem parâmetro", "Venda filial", "x') or 1=1 --"}) {
    // The series is given a value first, so that finding it empty afterwards proves it was cleared
    // and not merely left blank.
    f.edSerie->setText("7");
    f.edConfig->setEditText(nome);
    f.PreencheDaConfiguracao();
    EXPECT_TRUE(f.edModelo->text().isEmpty() && f.edSerie->text().isEmpty() && f.edSubSerie->text().isEmpty()) << nome;
  }
  // Picking from the list: only company 1's configurations are listed.
  f.edConfig->showPopup();
  // ASSERT, because the steps below pick index 0 and would mean nothing on an empty list.
  ASSERT_EQ(f.edConfig->count(), 2);
  f.edConfig->hidePopup();
  f.edConfig->setCurrentIndex(0);
  // Qt emits activated only for a user's choice, not for setCurrentIndex, so the signal is sent by
  // hand to run the handler.
  emit f.edConfig->activated(0);
  EXPECT_EQ(f.edSerie->text(), "1");
}

TEST_F(FMPesquisaNotaFiscalTest, SoundAlikeDatesAndItsOwnPreferences) {
  TFMPesquisaNotaFiscal& f = Abre();
  f.JUVcxGrid1->setFocus();
  ASSERT_TRUE(test::Ate([&] { return f.JUVcxGrid1->hasFocus(); }));
  f.SelecionaDefinicao(2);  // Emissão: the date box
  ASSERT_TRUE(f.TBData1->isVisible());
  f.cbBuscaFonetica->setChecked(true);
  f.TBData1->setDate(QDate(2024, 3, 5));
  QTest::keyClick(f.TBData1, Qt::Key_Return);
  const std::string& sql = f.UltimaSentenca().sql;
  EXPECT_NE(sql.find("funFonetica(cast(DT_EMISSAO as varchar)) =  funFonetica( :pesquisa  ) "), std::string::npos)
      << sql;
  // The date is bound as text with the month first: 5 March 2024 becomes "03/05/2024". The column
  // is cast to varchar in the statement, so both sides reach funFonetica as text.
  EXPECT_EQ(f.UltimaSentenca().params.Find("pesquisa")->value.AsString(), "03/05/2024");
  EXPECT_EQ(f.RGOpcao->ItemIndex(), data::opExato);
  // The preferences are read only after the window closes, since closing is what has to save them.
  f.reject();
  EXPECT_EQ(Preferencia("NOME_PESQ_PADRAO_NF", "NOME_PESQUISA"), "TNOTA_FISCAL_P_DTEM");
  EXPECT_EQ(Preferencia("OPCAO_PESQ_PADRAO_NF", "INDEX"), "1");
  EXPECT_EQ(Preferencia("BUSFONETICA_PESQ_NF", "BUSCA_FONETICA"), "1");
  EXPECT_EQ(Preferencia("ATIVO_PESQ_PADRAO", "INDEX"), "(none)");
  EXPECT_EQ(Preferencia("OPCAO_PESQ_PADRAO", "INDEX"), "(none)") << "the generic search's are untouched";
}

TEST_F(FMPesquisaNotaFiscalTest, ASelectFieldMissingFromTheDictionaryIsLeftOut) {
  // Set before show(), because the select list is checked while the window opens. One name is
  // unknown and the other is accepted.
  Novo().XTB->_CamposAdicionaisParaPesquisa = "NAO_EXISTE;RAZAO_SOCIAL";
  form_->show();
  ASSERT_TRUE(test::Ate([&] { return form_->EPesquisa->hasFocus(); }));
  const auto caixas = spy_->Caixas();
  // A single message shows that only the unknown name was complained about. The assertion also
  // guards the index used next.
  ASSERT_EQ(caixas.size(), 1u);
  EXPECT_EQ(caixas[0].texto,
            "Campo \"NAO_EXISTE\" da cláusula de seleção da tabela de Pesquisa (XTB) \"TNOTA_FISCAL\" não encontrado!\r"
            "Verificar propriedade _CamposSQL e/ou _CamposAdicionaisXTbPesquisa");
  // The unknown name must be gone from the select list, or the search below would ask the database
  // for a column it does not have.
  EXPECT_EQ(form_->XCamposSelect.find("NAO_EXISTE"), std::string::npos);
  Procura("Luiz C");
  EXPECT_EQ(Numeros(), S{"100"});
}

TEST_F(FMPesquisaNotaFiscalTest, TheComponentsInvoiceKindAnswersTheKey) {
  auto empresa = Empresa(1);
  TPesquisa c;
  c._Connection = conn_.get();
  c._TBEmpresa = empresa.get();
  // The helper is set up before the call because its steps run while ExecutaPesquisaNotaFiscal is
  // still waiting on the window. The key returned depends on the OK clicked in here, and Rodou()
  // confirms that the steps really ran.
  test::NaJanela<TFMPesquisaNotaFiscal> janela([](TFMPesquisaNotaFiscal& f) {
    ASSERT_TRUE(test::Ate([&] { return f.EPesquisa->hasFocus(); }));
    f.EPesquisa->setText("Luiz P");
    QTest::keyClick(f.EPesquisa, Qt::Key_Return);
    f.BtnOk->click();
  });
  EXPECT_EQ(ExecutaPesquisaNotaFiscal(c), "1;55;2;0;101");
  EXPECT_TRUE(janela.Rodou());
  test::NaJanela<TFMPesquisaNotaFiscal> cancela([](TFMPesquisaNotaFiscal& f) { f.BtnCancelar->click(); });
  EXPECT_EQ(ExecutaPesquisaNotaFiscal(c), "");
  c._TBEmpresa = nullptr;
  EXPECT_EQ(ExecutaPesquisaNotaFiscal(c), "") << "no company table: nothing shown";
}

}  // namespace
}  // namespace vyn::ui
