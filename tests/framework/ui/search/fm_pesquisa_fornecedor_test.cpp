// The supplier, seller and carrier search offscreen on PostgreSQL: the
// statement's kind and "forneçam" conditions, the boxes that make them
// (lookup rows and a typed product code, bound), its own preferences, and
// the component's supplier kinds.
#include <gtest/gtest.h>
#include <QTest>

#include <memory>

#include "framework/data/search/pesquisa_filtros.h"
#include "framework/data/facade/tini_rotinas.h"
#include "framework/ui/grid/juv_cxgrid.h"
#include "framework/ui/na_janela.h"
#include "framework/ui/pesquisa_documentos_banco.h"
#include "framework/ui/search/combo_tabela.h"
#include "framework/ui/search/fm_pesquisa_fornecedor.h"

namespace vyn::ui {
namespace {

using data::TTipoParceiro;

// Compares the generated condition text for each kind and box combination without touching the
// database; the bound values themselves are not compared here.
TEST(FiltroFornecedores, KindsAndSupplyConditions) {
  const Value um(int64_t{1}), dois(int64_t{2});
  const std::string materiais =
      "codigo in(select cod_fornecedor from tfornece_materiais where cod_empresa = tfornece.cod_empresa and "
      "cod_produto = :forn_produto)";
  // Left without its closing parenthesis, because the cases go on inside the subquery: one closes
  // it at once, another first adds the group condition.
  const std::string familia =
      "codigo in(select cod_fornecedor from tfornece_familia_grp where cod_empresa = tfornece.cod_empresa and "
      "cod_familia = :forn_familia";
  // The values after the kind are positional: product, family, group, service group, service
  // subgroup, ME type, ME format. A second-level value without its parent, such as a subgroup with
  // an empty service group, must give an empty text.
  struct Caso {
    data::TFiltroFornecedores f;
    std::string texto;
  } casos[] = {
      {{TTipoParceiro::tpTodos}, ""},
      {{TTipoParceiro::tpVendedor}, " and ((tipo = 2) or (tipo = 3))"},
      {{TTipoParceiro::tpTransportadora}, " and (tipo = 1) "},
      {{TTipoParceiro::tpFornecedor}, " and ((tipo = 0) or (tipo is null)) "},
      {{TTipoParceiro::tpFornecedorTransportadora}, " and ((tipo = 1) or (tipo = 0) or (tipo is null)) "},
      {{TTipoParceiro::tpTodos, um}, " and (" + materiais + ")"},
      {{TTipoParceiro::tpTodos, um, dois}, " and (" + materiais + " or " + familia + "))"},
      {{TTipoParceiro::tpTodos, std::nullopt, dois, um}, " and " + familia + " and cod_familia_grp = :forn_grupo)"},
      {{TTipoParceiro::tpTodos, std::nullopt, std::nullopt, um}, ""},  // a group without its family
      {{TTipoParceiro::tpTodos, {}, {}, {}, um, dois},
       " and codigo in(select cod_fornecedor from tfornece_serv_te where tfornece_serv_te.cod_empresa = "
       "tfornece.cod_empresa and tfornece_serv_te.cod_grupo_serv_ter = :forn_grupo_serv and "
       "tfornece_serv_te.cod_sub_grupo_serv_ter = :forn_sub_grupo_serv)"},
      {{TTipoParceiro::tpTodos, {}, {}, {}, {}, um}, ""},
      {{TTipoParceiro::tpTodos, {}, {}, {}, {}, {}, um, dois},
       " and codigo in(select cod_fornecedor from tfornece_me where tfornece_me.cod_empresa = tfornece.cod_empresa and "
       "tfornece_me.cod_produto = :forn_tipo_me and tfornece_me.cod_tipo_me = :forn_formato_me)"},
      {{TTipoParceiro::tpTodos, {}, {}, {}, {}, {}, {}, dois}, ""},
  };
  for (const Caso& c : casos) {
    // Fresh parameters for each case, so bindings from one filter cannot reach the next.
    data::Params p;
    EXPECT_EQ(data::FiltroFornecedores(c.f, p), c.texto);
  }
}

class FMPesqFornecedorTest : public test::PesquisaDocumentos {
 protected:
  // The form holds a raw pointer to the fixture's connection, so it is destroyed before the base
  // class tears down.
  void TearDown() override {
    form_.reset();
    PesquisaDocumentos::TearDown();
  }
  // Opens a form on company 1, a supplier search unless the caller sets another kind. Connection,
  // table, company and kind are all set before AbreTabelas. Each call replaces form_, so a
  // reference returned by an earlier call dangles.
  TFMPesqFornecedor& Abre(void (*tipo)(TFMPesqFornecedor&) = [](TFMPesqFornecedor& f) { f.XFornecedor = true; }) {
    form_ = std::make_unique<TFMPesqFornecedor>();
    form_->SetConexao(conn_.get());
    form_->Xtabela = "TFORNECE";
    form_->XCodEmpresa = 1;
    tipo(*form_);
    form_->AbreTabelas();
    form_->show();
    form_->activateWindow();
    // An ASSERT cannot be used in a function that returns a value, so a focus failure is recorded
    // and the test goes on.
    EXPECT_TRUE(test::Ate([&] { return form_->EPesquisa->hasFocus(); }));
    return *form_;
  }
  // Searches through the Return key as a user would and gives the CODIGO column in result order,
  // so expectations check sorting too. Empty text leaves only the kind and the boxes to restrict
  // the rows.
  S Procura(const QString& texto = {}) {
    form_->EPesquisa->setFocus();
    form_->EPesquisa->setText(texto);
    QTest::keyClick(form_->EPesquisa, Qt::Key_Return);
    return Valores(form_->Resultado(), "CODIGO");
  }
  // Picks `texto` from the box's list, as the user does.
  static void Escolhe(TComboTabela* caixa, const QString& texto) {
    caixa->showPopup();
    caixa->hidePopup();
    const int i = caixa->findText(texto);
    // A missing row ends only this helper; the calling test carries on with the box unchanged.
    ASSERT_GE(i, 0) << texto.toStdString();
    caixa->setCurrentIndex(i);
    // Qt sends activated only for user interaction, not for setCurrentIndex, so it is emitted by
    // hand.
    emit caixa->activated(i);
  }
  std::unique_ptr<TFMPesqFornecedor> form_;
};

TEST_F(FMPesqFornecedorTest, EachKindListsItsPartners) {
  struct Caso {
    void (*tipo)(TFMPesqFornecedor&);
    bool grupoVisivel;
    S codigos;
  } casos[] = {
      {[](TFMPesqFornecedor& f) { f.XVendedor = true; }, false, {"4", "3"}},  // by name
      {[](TFMPesqFornecedor& f) { f.XTransportadora = true; }, false, {"2"}},
      {[](TFMPesqFornecedor& f) { f.XFornecedor = true; }, true, {"1", "5", "7"}},
      {[](TFMPesqFornecedor& f) { f.xFornecedorTransportadora = true; }, true, {"1", "5", "7", "2"}},
      {[](TFMPesqFornecedor&) {}, false, {"1", "5", "7", "4", "2", "3"}},
  };
  // The last case sets no kind and so lists suppliers, sellers and carriers together; its form
  // stays open for the checks after the loop.
  for (const Caso& c : casos) {
    TFMPesqFornecedor& f = Abre(c.tipo);
    EXPECT_EQ(f.RGFornecedor->isVisible(), c.grupoVisivel);
    EXPECT_TRUE(f.RGAtivos->isVisible());
    EXPECT_EQ(Procura(), c.codigos);
  }
  EXPECT_EQ(form_->TBGridPesq->_NomeFormINI,
            "PESQ_PADRAO_FORNECE"
            "TFORNECE");
  EXPECT_EQ(Procura("O'Hara Metais (3"), S{"7"});  // typed values found as typed
  // Spliced into the statement, the quote would end the literal and the "or" would match other
  // rows; an empty result shows the whole text was taken as a name.
  EXPECT_EQ(Procura("x' or '1'='1"), S{});
  form_->cbBuscaFonetica->setChecked(true);
  EXPECT_EQ(Procura("Fundiçao Luiz"), S{"5"});
}

// The boxes build on one another through the test, so each expected list depends on what earlier
// steps left set.
TEST_F(FMPesqFornecedorTest, TheBoxesRestrictToWhatIsSupplied) {
  TFMPesqFornecedor& f = Abre();
  f.TBCCodProduto->setText("PAR-2");
  EXPECT_EQ(Procura(), S{"1"});
  EXPECT_EQ(f.Edit1->text(), "Parábola de aço");
  Escolhe(f.edFamilia, "Chapas");
  // Product and family are joined with "or": PAR-2 brings 1, Chapas brings 5 and 7.
  EXPECT_EQ(Procura(), (S{"1", "5", "7"})) << "the product's or the family's";
  Escolhe(f.edGrupo, "Finas");
  // The group narrows only the family side: 7 drops out, while 1 stays through its product.
  EXPECT_EQ(Procura(), (S{"1", "5"}));
  f.TBCCodProduto->setText("O'B");
  // The new product brings 7 and no longer 1; 5 still comes from Chapas with Finas.
  EXPECT_EQ(Procura(), (S{"5", "7"}));
  // A code of no product is cleared once left, so it restricts nothing.
  for (const char* codigo : {"NADA", "x' or '1'='1"}) {
    f.TBCCodProduto->setText(codigo);
    // Focus must enter the code box and leave it again, since setText alone does not make the box
    // check its code.
    f.TBCCodProduto->setFocus();
    f.EPesquisa->setFocus();
    EXPECT_TRUE(f.TBCCodProduto->text().isEmpty()) << codigo;
    EXPECT_TRUE(f.Edit1->text().isEmpty()) << codigo;
  }
  EXPECT_EQ(Procura(), S{"5"});
  // Another family clears the group; a typed family names its row.
  Escolhe(f.edFamilia, "Tubos");
  EXPECT_TRUE(f.edGrupo->Vazio());
  f.edFamilia->setEditText("chapas");
  EXPECT_EQ(Procura(), (S{"5", "7"}));
  f.edFamilia->setEditText("Família que não há");
  // Text that names no family adds no condition, so all three suppliers return.
  EXPECT_EQ(Procura(), (S{"1", "5", "7"}));
  f.edFamilia->setEditText("");

  Escolhe(f.edGrupoServTerc, "Usinagem");
  EXPECT_EQ(Procura(), (S{"1", "7"}));
  Escolhe(f.edSubGrupoServTerc, "Fresa");
  EXPECT_EQ(f.edSubGrupoServTerc->count(), 2) << "the service group's subgroups only";
  EXPECT_EQ(Procura(), S{"7"});
  Escolhe(f.edGrupoServTerc, "Pintura");
  EXPECT_TRUE(f.edSubGrupoServTerc->Vazio());
  // Pintura is a known group that nobody supplies, so the list is empty, unlike the unknown family
  // above, which restricts nothing.
  EXPECT_EQ(Procura(), S{});
  f.edGrupoServTerc->setEditText("");

  Escolhe(f.edTipoME, "Barra");
  EXPECT_EQ(Procura(), (S{"1", "5"}));
  Escolhe(f.edFormatoME, "Redonda");
  EXPECT_EQ(Procura(), S{"5"});
  // The two spaces before "and codigo" are expected: the kind's condition ends with one and the
  // supply condition starts with another.
  EXPECT_NE(f.UltimaSentenca().sql.find(" and ((tipo = 0) or (tipo is null))  and codigo in(select cod_fornecedor from "
                                        "tfornece_me "),
            std::string::npos)
      << f.UltimaSentenca().sql;
}

TEST_F(FMPesqFornecedorTest, SubBoxesWaitForTheirParent) {
  TFMPesqFornecedor& f = Abre();
  EXPECT_FALSE(f.edGrupo->isEnabled());
  EXPECT_FALSE(f.edSubGrupoServTerc->isEnabled());
  // Partly typed text is enough to enable the sub-box; no row has to be chosen.
  QTest::keyClicks(f.edGrupoServTerc, "Us");
  EXPECT_TRUE(f.edSubGrupoServTerc->isEnabled());
  // Blanks alone count as empty.
  f.edGrupoServTerc->setEditText("  ");
  EXPECT_FALSE(f.edSubGrupoServTerc->isEnabled());
  Escolhe(f.edFamilia, "Chapas");
  EXPECT_TRUE(f.edGrupo->isEnabled());
  f.edGrupo->showPopup();
  f.edGrupo->hidePopup();
  EXPECT_EQ(f.edGrupo->count(), 2);
}

// The product kind's component: answers one product's key.
class ProdutoEscolhido : public TPesquisaGeral {
 public:
  // Company and code joined by a semicolon; the form must turn product 6 into its typed code, O'B.
  std::string Executa() override { return "1;6"; }
};

TEST_F(FMPesqFornecedorTest, TheProductButtonTakesTheChosenProduct) {
  TFMPesqFornecedor& f = Abre();
  f.BtnPesqProduto->click();  // no product search installed: nothing changes
  EXPECT_TRUE(f.TBCCodProduto->text().isEmpty());
  SetFabricaPesquisaJUV([](TTTelaPesquisa tipo, data::TTB*) -> std::unique_ptr<TPesquisaGeral> {
    EXPECT_EQ(tipo, TTTelaPesquisa::tpProduto);
    return std::make_unique<ProdutoEscolhido>();
  });
  f.BtnPesqProduto->click();
  SetFabricaPesquisaJUV(nullptr);
  EXPECT_EQ(f.TBCCodProduto->text(), "O'B");
  EXPECT_EQ(f.Edit1->text(), "Tubo 3)");
  EXPECT_EQ(Procura(), S{"7"});
}

TEST_F(FMPesqFornecedorTest, ItsOwnPreferences) {
  TFMPesqFornecedor& f = Abre();
  f.JUVcxGrid1->setFocus();
  ASSERT_TRUE(test::Ate([&] { return f.JUVcxGrid1->hasFocus(); }));
  f.SelecionaDefinicao(2);  // a date field: no date box, the text box hides
  EXPECT_FALSE(f.EPesquisa->isVisible());
  EXPECT_FALSE(f.TBData1->isVisible());
  f.RGOpcao->SetItemIndex(data::opContendo);
  f.RGAtivos->SetItemIndex(2);
  f.cbBuscaFonetica->setChecked(true);
  // The preferences are read after a cancel, so they must be kept even when no row is picked.
  f.reject();
  const auto pref = [&](const std::string& prefixo, const std::string& chave) {
    // The "(none)" default tells a missing entry from a stored one.
    return data::LeTINI(prefixo + "_1;12TFORNECE", chave, "(none)", conn_.get());
  };
  // The search field is kept by its definition name, not by the index 2 selected above.
  EXPECT_EQ(pref("NOME_PESQ_PAD_FORN", "NOME_PESQUISA"), "TFORNECE_P_DTCA");
  EXPECT_EQ(pref("OPCAO_PESQ_PAD_FUNC", "INDEX"), "2");
  EXPECT_EQ(pref("ATIVO_PESQ_PAD_FUNC", "INDEX"), "2");
  EXPECT_EQ(pref("BUSFONETICA_PESQ_ITEM", "BUSCA_FONETICA"), "1");
}

TEST_F(FMPesqFornecedorTest, TheComponentsSupplierKinds) {
  auto empresa = Empresa(1);
  TPesquisaGeral c;
  c._Connection = conn_.get();
  c._TBEmpresa = empresa.get();
  c.TipoTelaPesquisa = TTTelaPesquisa::tpTransportadora;
  // Set up before the call, because the search runs its own window and returns only once the
  // callback has pressed OK.
  test::NaJanela<TFMPesqFornecedor> janela([](TFMPesqFornecedor& f) {
    ASSERT_TRUE(test::Ate([&] { return f.EPesquisa->hasFocus(); }));
    EXPECT_FALSE(f.RGFornecedor->isVisible());
    QTest::keyClick(f.EPesquisa, Qt::Key_Return);
    f.BtnOk->click();
  });
  // Company 1 and partner 2, the one carrier the kinds test also lists.
  EXPECT_EQ(ExecutaPesquisaFornecedor(c), "1;2");
  EXPECT_TRUE(janela.Rodou());
  c.TipoTelaPesquisa = TTTelaPesquisa::tpNotaFiscal;
  EXPECT_EQ(ExecutaPesquisaFornecedor(c), "") << "no supplier kind: nothing shown";
}

}  // namespace
}  // namespace vyn::ui
