// The search components offscreen over the private PostgreSQL: every kind
// opens its own window on its table with the kind's condition and answers
// the chosen key; the bases serve only their kinds; the extra buttons, a
// caller's result table, the product registration's search name; the
// tables' search windows the desktop start installs; the enumeration's
// name tables.
#include <gtest/gtest.h>
#include <QApplication>
#include <QTest>

#include <memory>
#include <string>
#include <vector>

#include "framework/ui/componentes_banco.h"
#include "framework/ui/controls/tb_custom.h"
#include "framework/ui/grid/juv_cxgrid.h"
#include "framework/ui/na_janela.h"
#include "framework/ui/screens/tela.h"
#include "framework/ui/search/fm_pesq_padrao_avancada.h"
#include "framework/ui/search/fm_pesquisa_fornecedor.h"
#include "framework/ui/search/fm_pesquisa_nota_fiscal.h"
#include "framework/ui/search/fm_pesquisa_plano_contas.h"
#include "framework/ui/search/fm_pesquisa_produto.h"
#include "framework/ui/search/janela_pesquisa.h"
#include "framework/ui/search/pesquisa_juv.h"

namespace vyn::ui {
namespace {

using data::TTB;
using S = std::vector<std::string>;

// ---- the enumeration's names ----------------------------------------------

enum class Cor : uint8_t { Vermelho, Azul, Amarelo };
}  // namespace
}  // namespace vyn::ui

namespace vyn::util {
// A specialization has to be declared in the namespace of its template and before its first use,
// so the unnamed namespace is closed above and opened again below.
template <>
struct TEnumNomes<ui::Cor> {
  // The blanks around the last name are deliberate: they show which lookups trim and which give
  // the name as stored.
  static constexpr std::array<std::string_view, 3> kNomes = {"cVermelho", "cAzul", " cAmarelo "};
  // One description fewer than there are names, so that Amarelo covers the case of a value without
  // a description.
  static constexpr std::array<std::string_view, 2> kDescricoes = {"Vermelho", "Azul Céu"};
};
}  // namespace vyn::util

namespace vyn::ui {
namespace {

// Checks both directions, name to value and value to name, including the names that match nothing.
TEST(TEnum, NamesOrdinalsAndTheFirstValueForAnUnknownName) {
  using E = util::TEnum<TTTelaPesquisa>;
  std::vector<std::string> nomes{"antes"};
  E::GetEnumList(nomes);
  // The list is appended to, not replaced: "antes" stays at index 0 and the 11 kinds follow, so
  // ordinal 0 is found at index 1 and ordinal 10 at index 11.
  ASSERT_EQ(nomes.size(), 12u);
  EXPECT_EQ(nomes[1], "tpProduto");
  EXPECT_EQ(nomes[11], "tpFornecedorTransportadora");
  struct Caso {
    const char* nome;
    TTTelaPesquisa valor;
    // Ordinal expected for the name, or -1 when no name matches.
    int indice;
  };
  const Caso casos[] = {
      {"tpFornecedor", TTTelaPesquisa::tpFornecedor, 5},
      {"TPNOTAFISCAL", TTTelaPesquisa::tpNotaFiscal, 6},  // letter case ignored
      {"tpFornecedorTransportadora", TTTelaPesquisa::tpFornecedorTransportadora, 10},
      {"tpInexistente", TTTelaPesquisa::tpProduto, -1},
      {"", TTTelaPesquisa::tpProduto, -1},
      {" tpVendedor", TTTelaPesquisa::tpProduto, -1},  // names match whole
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    // An unknown name gives tpProduto, the same answer as its real name would. Only the index of
    // -1 or the empty optional checked below tells the two apart.
    EXPECT_EQ(E::GetEnum(c.nome), c.valor);
    EXPECT_EQ(E::GetEnumIndex(c.nome), c.indice);
    EXPECT_EQ(TTTelaPesquisaDeNome(c.nome).has_value(), c.indice >= 0);
  }
  EXPECT_EQ(E::GetEnum(7), TTTelaPesquisa::tpVendedor);
  EXPECT_EQ(E::GetEnumString(TTTelaPesquisa::tpTransportadora), "tpTransportadora");
  EXPECT_EQ(E::GetEnumString(3), "tpPlanoContasTodos");
  EXPECT_EQ(E::GetEnumIndex(TTTelaPesquisa::tpNotaFiscal), 6);
  EXPECT_EQ(E::GetEnumDesc(2), "");  // the kinds carry no descriptions
}

// The message starts with the label of the overload that failed, so the ordinal and the enum
// version of GetEnumString are checked separately.
TEST(TEnum, FailuresComeBackUnderTheMethodsLabel) {
  using E = util::TEnum<TTTelaPesquisa>;
  // Turns the expected exception into its text so that each case is one comparison. An exception
  // of another type is not caught here and fails the test.
  const auto mensagem = [](auto&& f) {
    try {
      f();
    } catch (const std::runtime_error& e) {
      return std::string(e.what());
    }
    return std::string("(no exception)");
  };
  // The ordinals run from 0 to 10, so 11 is the first one outside.
  EXPECT_EQ(mensagem([] { E::GetEnum(11); }),
            "VYN.Dados.TEnum<T>.GetEnum(const pIndex: integer): T\r\rordinal 11 fora do tipo");
  EXPECT_EQ(mensagem([] { E::GetEnumString(-1); }),
            "VYN.Dados.TEnumHelper<T>.GetEnumString(const pIndex: integer)\r\rordinal -1 fora do tipo");
  // A cast can produce a value that no enumerator names; the lookup has to refuse it just as it
  // refuses a bad ordinal.
  EXPECT_EQ(mensagem([] { E::GetEnumString(static_cast<TTTelaPesquisa>(40)); }),
            "VYN.Dados.TEnumHelper<T>.GetEnumString(const pEnum: T)\r\rordinal 40 fora do tipo");
  EXPECT_EQ(mensagem([] { E::GetEnumIndex(static_cast<TTTelaPesquisa>(40)); }),
            "VYN.Dados.TEnumHelper<T>.GetIndex(const pEnum: T)\r\rordinal 40 fora do tipo");
  EXPECT_EQ(E::GetEnumDesc(99), "");  // no description there is no failure
}

TEST(TEnum, DescriptionsMatchTrimmedWithoutAccentsInAnyCase) {
  using E = util::TEnum<Cor>;
  std::vector<std::string> d;
  // The second argument asks for descriptions instead of names; the value without one still takes
  // its place in the list as an empty text.
  E::GetEnumList(d, true);
  EXPECT_EQ(d, (S{"Vermelho", "Azul Céu", ""}));
  EXPECT_EQ(E::GetEnumString(2), "cAmarelo");  // by ordinal: trimmed
  // By value the name keeps its blanks, unlike the lookup by ordinal above.
  EXPECT_EQ(E::GetEnumString(Cor::Amarelo), " cAmarelo ");
  EXPECT_EQ(E::GetEnumDesc(Cor::Azul), "Azul Céu");
  bool invalido = false;
  // "  azul ceu " finds "Azul Céu" once blanks, accent and letter case are set aside. Amarelo is
  // only the answer for a failed match, so getting Azul proves the match.
  EXPECT_EQ(E::GetEnumByDesc("  azul ceu ", Cor::Amarelo, invalido), Cor::Azul);
  EXPECT_FALSE(invalido);
  // Nothing matches, so the fallback passed in comes back and the flag is set. The flag matters
  // because the fallback may also be a proper answer.
  EXPECT_EQ(E::GetEnumByDesc("Verde", Cor::Amarelo, invalido), Cor::Amarelo);
  EXPECT_TRUE(invalido);
  EXPECT_EQ(E::GetEnumByDesc("VERMELHO", Cor::Azul), Cor::Vermelho);
}

// ---- the components ---------------------------------------------------------

class PesquisaJUVTest : public test::ComponentesBanco {
 protected:
  // Builds a component of the given kind on the test's connection and company table. Both are
  // passed as plain pointers to fixture members, so they outlive the component; the current
  // company gives the keys their leading "1;".
  std::unique_ptr<TPesquisaJUV> Componente(TTTelaPesquisa tipo) {
    auto c = std::make_unique<TPesquisaJUV>();
    c->TipoTelaPesquisa = tipo;
    c->_Connection = conn_.get();
    c->_TBEmpresa = &empresa_;
    return c;
  }
  // What the window showed, and the key the component answered.
  struct Visto {
    // Filled by the window handler while Executa waits, and read by the test once the window is
    // gone.
    bool mostrada = false;
    std::string janela;  // the window's class
    std::string tabela, titulo, filtro2, definicao;
    S listados;
  };
  // Shows the component's window: lists everything, then searches `busca`
  // and takes its row (cancels with an empty `busca`).
  std::string Executa(TPesquisa& c, Visto& v, const QString& busca, const std::string& coluna = "CODIGO") {
    // Cleared so that a window that never shows can't pass for the one seen in an earlier run.
    v.janela.clear();
    test::NaJanela<TFMPesquisa> janela([&](TFMPesquisa& f) {
      v.mostrada = true;
      // The specific window classes are tried first; the plain TFMPesquisa is what remains when
      // none of them fits.
      v.janela = dynamic_cast<TFMPesquisa_*>(&f)            ? "TFMPesquisa_"
                 : dynamic_cast<TFMPesqFornecedor*>(&f)     ? "TFMPesqFornecedor"
                 : dynamic_cast<TFMPesquisaNotaFiscal*>(&f) ? "TFMPesquisaNotaFiscal"
                                                            : "TFMPesquisa";
      // Copied before any search and while the window still exists, because it is freed by the
      // time Executa returns.
      v.tabela = f.Xtabela, v.titulo = f.windowTitle().toStdString(), v.filtro2 = f.Xfiltro2;
      v.definicao = f.DefinicaoAtual() ? f.DefinicaoAtual()->NomePesquisa : "";
      // An empty search lists everything the kind's condition lets through. The codes are compared
      // as sorted text, which is why "10" stands before "2" in the expected lists.
      Procura(f, "");
      v.listados = Coluna(f.Resultado(), coluna);
      if (busca.isEmpty()) return f.BtnCancelar->click();
      // The first search may have moved the focus to the grid, so the box takes it back before the
      // second one.
      f.EPesquisa->setFocus();
      Procura(f, busca);
      f.BtnOk->click();
    });
    // Blocks until the handler above closes the window, so the handler has to be registered first.
    std::string chave = c.Executa();
    EXPECT_TRUE(janela.Rodou());
    return chave;
  }
  // The chart of accounts' tree: the accounts listed (by code, sorted), the
  // number typed chosen with OK.
  struct VistoPlano {
    std::string titulo;
    S listados;
  };
  // Counterpart of Executa for the tree window, which is of another class and takes an account
  // number instead of a search text.
  std::string EscolheConta(TPesquisa& c, VistoPlano& v, const char* numero) {
    test::NaJanela<TFMPesquisaPlanoContas> janela([&](TFMPesquisaPlanoContas& f) {
      v.titulo = f.windowTitle().toStdString();
      v.listados = Coluna(*f.Tabela, "CODIGO");
      QTest::keyClicks(f.edNumeroConta, numero);
      f.BtnOk->click();
      // OK refuses some accounts and leaves the window open. Cancelling then lets Executa return,
      // with an empty key.
      if (f.isVisible()) f.BtnCancelar->click();
    });
    std::string chave = c.Executa();
    EXPECT_TRUE(janela.Rodou());
    return chave;
  }
};

// Five kinds search the same table, TFORNECE, and differ only in their condition: suppliers give 1
// and 4, carriers 2, sellers 3 and 5, the combined kind 1, 2 and 4, and the general one all five.
TEST_F(PesquisaJUVTest, EachKindOpensItsWindowWithItsConditionAndAnswersTheKey) {
  using enum TTTelaPesquisa;
  struct Caso {
    TTTelaPesquisa tipo;
    const char* janela;
    const char* tabela;
    const char* titulo;
    S listados;
    const char* busca;
    // Key parts joined by ";", in a number that depends on the table: "1;4" for a supplier, but
    // five parts for an invoice, with its number last.
    const char* chave;
    // Column used for listing; the invoices are told apart by NUMERO instead of CODIGO.
    const char* coluna = "CODIGO";
  };
  const Caso casos[] = {
      {tpProduto, "TFMPesquisa_", "TPRODUTO", "Pesquisa", {"1", "10", "2", "3", "4", "5", "6", "8"}, "Luiz", "1;1"},
      {tpFornecedor, "TFMPesqFornecedor", "TFORNECE", "Pesquisa", {"1", "4"}, "Sem", "1;4"},
      {tpNotaFiscal,
       "TFMPesquisaNotaFiscal",
       "TNOTA_FISCAL",
       "Pesquisa",
       {"100", "101"},
       "Cliente B",
       "1;55;1;0;101",
       "NUMERO"},
      {tpVendedor, "TFMPesqFornecedor", "TFORNECE", "Pesquisa", {"3", "5"}, "Vend", "1;3"},
      {tpTransportadora, "TFMPesqFornecedor", "TFORNECE", "Pesquisa", {"2"}, "Trans", "1;2"},
      {tpFornecedorGeral, "TFMPesqFornecedor", "TFORNECE", "Pesquisa", {"1", "2", "3", "4", "5"}, "Repr", "1;5"},
      {tpFornecedorTransportadora, "TFMPesqFornecedor", "TFORNECE", "Pesquisa", {"1", "2", "4"}, "Trans", "1;2"},
  };
  for (const Caso& caso : casos) {
    SCOPED_TRACE(util::TEnum<TTTelaPesquisa>::GetEnumString(caso.tipo));
    auto c = Componente(caso.tipo);
    Visto v;
    EXPECT_EQ(Executa(*c, v, caso.busca, caso.coluna), caso.chave);
    EXPECT_EQ(v.tabela, caso.tabela);
    EXPECT_EQ(v.titulo, caso.titulo);
    EXPECT_EQ(v.listados, caso.listados);
    EXPECT_EQ(v.janela, caso.janela);
    EXPECT_EQ(c->xFormPesquisa(), nullptr);  // the window is freed before Executa returns
    // Cancelling answers nothing.
    Visto cancelado;
    // Runs the same component a second time, which also shows that it can open a new window after
    // the first was freed.
    EXPECT_EQ(Executa(*c, cancelado, ""), "");
  }
}

TEST_F(PesquisaJUVTest, AccountsOpenTheTreeAndProcessesTheirLargeScreen) {
  using enum TTTelaPesquisa;
  struct Caso {
    TTTelaPesquisa tipo;
    const char* titulo;
    S listados;
    const char* numero;
    const char* chave;
  };
  // Number 1 is refused in the receivable tree because it is a group, while the general tree
  // accepts 2 although 2.1 lies below it.
  const Caso casos[] = {
      {tpPlanoContasPagar, "Plano de Contas - Pagar", {"3", "4", "5"}, "2.1", "1;4"},
      {tpPlanoContasReceber, "Plano de Contas - Receber", {"1", "2"}, "1.1", "1;2"},
      {tpPlanoContasReceber, "Plano de Contas - Receber", {"1", "2"}, "1", ""},  // a group: refused
      {tpPlanoContasTodos, "Plano de Contas - Geral", {"1", "2", "3", "4", "5"}, "2", "1;3"},
  };
  for (const Caso& caso : casos) {
    SCOPED_TRACE(caso.titulo);
    auto c = Componente(caso.tipo);
    VistoPlano v;
    EXPECT_EQ(EscolheConta(*c, v, caso.numero), caso.chave);
    EXPECT_EQ(v.titulo, caso.titulo);
    EXPECT_EQ(v.listados, caso.listados);
  }
  // Offscreen is smaller than the process search's 1024 by 768.
  auto processo = Componente(tpProcessoProdutivo);
  // No window handler is needed: the screen is too small, so the component shows a message box and
  // answers an empty key without opening its search.
  EXPECT_EQ(processo->Executa(), "");
  const auto caixas = spy_->Caixas();
  ASSERT_FALSE(caixas.empty());
  EXPECT_EQ(caixas.back().texto, kResolucaoMinima);
}

// First the cases where no window may open, then the one kind that TPesquisaGeral does serve. The
// block in between ends the watch for stray windows before the real one is opened.
TEST_F(PesquisaJUVTest, BasesServeTheirKindsAndNothingIsChosenWithoutACompany) {
  // TPesquisaGeral serves the chart of accounts only.
  TPesquisaGeral geral;
  geral._Connection = conn_.get();
  geral._TBEmpresa = &empresa_;
  {
    // Any window shown here is a fault: closed, and the case fails.
    test::NaJanela<QDialog> nenhuma([](QDialog& d) { d.reject(); });
    for (TTTelaPesquisa t : {TTTelaPesquisa::tpProduto, TTTelaPesquisa::tpFornecedor, TTTelaPesquisa::tpNotaFiscal,
                             TTTelaPesquisa::tpProcessoProdutivo}) {
      geral.TipoTelaPesquisa = t;
      EXPECT_EQ(geral.Executa(), "");
    }
    TPesquisa base;
    EXPECT_EQ(base.Executa(), "");
    // A kind of no window.
    auto fora = Componente(static_cast<TTTelaPesquisa>(42));
    EXPECT_EQ(fora->Executa(), "");
    // No company table, or one that is closed: a log line.
    for (data::TTB* empresa : {static_cast<data::TTB*>(nullptr), &empresa_}) {
      if (empresa) empresa_.Close();
      auto c = Componente(TTTelaPesquisa::tpFornecedor);
      c->_TBEmpresa = empresa;
      EXPECT_EQ(c->Executa(), "");
    }
    EXPECT_TRUE(LogTem("sem _TBEmpresa aberta"));
    EXPECT_TRUE(LogTem("tipo de pesquisa 42 desconhecido: nada escolhido"));
    EXPECT_FALSE(nenhuma.Rodou());
  }

  // Closed in the loop above, so it is opened again and placed on company 1, which the key "1;2"
  // below begins with.
  empresa_.Open();
  ASSERT_TRUE(empresa_.LocateTB("CODIGO", Value(int64_t{1})));
  geral.TipoTelaPesquisa = TTTelaPesquisa::tpPlanoContasReceber;
  // Added to the condition of the kind: of the receivable accounts 1 and 2 only 2 is left.
  geral._WhereAdicional = "codigo > 1";
  VistoPlano v;
  EXPECT_EQ(EscolheConta(geral, v, "1.1"), "1;2");
  EXPECT_EQ(v.listados, (S{"2"}));
}

TEST_F(PesquisaJUVTest, ExtraButtonsCallTheComponentsOwnHandlers) {
  auto c = Componente(TTTelaPesquisa::tpFornecedor);
  std::vector<std::pair<int, const void*>> cliques;
  // Starts as a made-up address that isn't null and is never followed, so the null checked at the
  // end can only have come from the handler.
  DataSet* lookup = reinterpret_cast<DataSet*>(1);
  c->UserButtom1 = [&](const void* s, DataSet* l) { cliques.emplace_back(1, s), lookup = l; };
  c->UserButtom2 = [&](const void* s, DataSet*) { cliques.emplace_back(2, s); };
  // One pass for each button, both on the same component: its captions are changed between runs,
  // and an empty caption must hide its button.
  for (const auto& par : {std::pair{"Novo fornecedor", ""}, std::pair{"", "Outro"}}) {
    const char* caption1 = par.first;
    const char* caption2 = par.second;
    SCOPED_TRACE(caption1);
    c->UserCaption1 = caption1, c->UserCaption2 = caption2;
    cliques.clear();
    // Only the address is kept. The window and its button are gone when it is compared with the
    // sender, so it must not be used for anything else.
    const void* botao = nullptr;
    test::NaJanela<TFMPesquisa> janela([&](TFMPesquisa& f) {
      ASSERT_TRUE(test::Ate([&] { return f.EPesquisa->hasFocus(); }));
      EXPECT_EQ(f.BtnUserButton1->isVisible(), *caption1 != '\0');
      EXPECT_EQ(f.BtnUserButton2->isVisible(), *caption2 != '\0');
      QPushButton* b = *caption1 ? f.BtnUserButton1 : f.BtnUserButton2;
      botao = b;
      b->click();
      f.BtnCancelar->click();
    });
    EXPECT_EQ(c->Executa(), "");
    ASSERT_TRUE(janela.Rodou());
    // Both handlers are set in both passes, so a single entry shows that the other one stayed
    // silent.
    ASSERT_EQ(cliques.size(), 1u);
    EXPECT_EQ(cliques[0].first, *caption1 ? 1 : 2);
    EXPECT_EQ(cliques[0].second, botao);
  }
  EXPECT_EQ(lookup, nullptr);
}

TEST_F(PesquisaJUVTest, ACallersResultTableGetsTheRowsAndTheExtraCondition) {
  TTB resultado("tbFornecedores");
  resultado.SetConnection(conn_.get());
  resultado.SetTableName("TFORNECE");
  resultado.SetIndexFieldNamesTB("COD_EMPRESA;NOME");
  // This filter alone would leave out supplier 4, the one chosen below. The search therefore has
  // to switch it off, as SqlFiltered() shows afterwards.
  resultado.SetSqlFilter("codigo = 3");
  resultado.SetSqlFiltered(true);
  resultado.Loaded();
  auto c = Componente(TTTelaPesquisa::tpFornecedor);
  // The window fills this table instead of one of its own, so the rows are still there after the
  // window is freed.
  c->_TTBPesquisa = &resultado;
  c->xFiltro2 = "codigo <> 1";
  Visto v;
  // The supplier kind allows 1 and 4, and the caller's condition takes away 1.
  EXPECT_EQ(Executa(*c, v, "Sem"), "1;4");
  EXPECT_EQ(v.listados, (S{"4"}));      // the supplier kind and the caller's condition
  EXPECT_EQ(v.filtro2, "codigo <> 1");  // the kind's condition is the window's own
  EXPECT_FALSE(resultado.SqlFiltered());
  ASSERT_TRUE(resultado.Active());
  EXPECT_EQ(resultado.FieldByName("CODIGO").AsInteger(), 4);  // left on the chosen record
}

// A product registration screen, by its class name.
class TFMProduto final : public QWidget {};

// Runs the same component twice with the same search name; only the active window differs between
// the two runs.
TEST_F(PesquisaJUVTest, TheProductSearchTakesTheSearchNameOnlyFromTheProductRegistration) {
  auto c = Componente(TTTelaPesquisa::tpProduto);
  c->_NomePesquisa = "TPRODUTO_P_CODI";
  Visto v;
  EXPECT_EQ(Executa(*c, v, "Luiz"), "1;1");
  EXPECT_EQ(v.definicao, "TPRODUTO_P_NOME");  // another screen: the saved search (none: by name)

  TFMProduto cadastro;
  cadastro.show();
  cadastro.activateWindow();
  // The registration screen has to be the active window before Executa is called, since that is
  // what makes the search name count.
  ASSERT_TRUE(test::Ate([&] { return QApplication::activeWindow() == &cadastro; }));
  Visto doCadastro;
  EXPECT_EQ(Executa(*c, doCadastro, "8"), "1;8");
  EXPECT_EQ(doCadastro.definicao, "TPRODUTO_P_N_ES");  // "TPRODUTO_P_CODI" asks for it
}

// Goes the whole way from the edit's button to its text: DropDown opens the window, the handler
// picks product 2, and the code comes back into the edit.
TEST_F(PesquisaJUVTest, TheLookupEditsButtonOpensTheProductSearchOnItsTable) {
  // Has to come before DropDown, which reaches the product window through what is installed here.
  InstalaPesquisaJUV();
  TTBCustom e;
  e.setObjectName("eProduto");
  e.SetConnection(conn_.get());
  e.Set_CampoRetorno("codigo");
  e.Set_NomeTabela("TPRODUTO");
  e.Set_TBEmpresa(&empresa_);
  bool produto = false;
  test::NaJanela<TFMPesquisa> janela([&](TFMPesquisa& f) {
    produto = dynamic_cast<TFMPesquisa_*>(&f) != nullptr;
    EXPECT_EQ(&f.Resultado(), e.XTb());  // the edit's own table receives the rows
    Procura(f, "Parab");
    f.BtnOk->click();
  });
  e.DropDown();
  ASSERT_TRUE(janela.Rodou());
  EXPECT_TRUE(produto);
  EXPECT_TRUE(e.PesquisaOK);
  // The code shown in the edit and the value it returns must both be that of the chosen record.
  EXPECT_EQ(e.text().toStdString(), "2");
  EXPECT_EQ(e._Retorno(), "2");
}

// ---- the tables' search windows ---------------------------------------------

class JanelaPesquisaTest : public test::ComponentesBanco {
 protected:
  // The base comes first because it provides conn_, which is then also set as the default
  // connection.
  void SetUp() override {
    ComponentesBanco::SetUp();
    InstalaJanelasPesquisa();
    data::SetXConexaoPadrao(conn_.get());
  }
  // The default connection is cleared before the base fixture takes down its own state, so it
  // isn't left pointing at this test's connection.
  void TearDown() override {
    data::SetXConexaoPadrao(nullptr);
    ComponentesBanco::TearDown();
  }
  // Builds a supplier table with the company and the code as its index fields, the same pair that
  // the keyed browse below gets as its key.
  std::unique_ptr<TTB> Fornecedores() {
    auto tb = std::make_unique<TTB>("tbFornece");
    tb->SetConnection(conn_.get());
    tb->SetTableName("TFORNECE");
    tb->SetIndexFieldNamesTB("COD_EMPRESA;CODIGO");
    tb->Loaded();
    return tb;
  }
};

// The same table is searched twice, first with nothing attached and then with a component, to show
// that the component decides the window and the condition.
TEST_F(JanelaPesquisaTest, ATablesSearchReachesTheInstalledWindowAndItsComponent) {
  // Without a component: the generic window.
  auto tb = Fornecedores();
  test::NaJanela<TFMPesquisa> generica([&](TFMPesquisa& f) {
    EXPECT_EQ(dynamic_cast<TFMPesquisa_*>(&f), nullptr);
    Procura(f, "Repr");
    f.BtnOk->click();
  });
  EXPECT_TRUE(tb->Pesquisa("", 1));
  EXPECT_TRUE(generica.Rodou());
  EXPECT_EQ(tb->FieldByName("CODIGO").AsInteger(), 5);

  // With the framework's component of a kind: its window, its condition.
  std::unique_ptr<TPesquisaGeral> c = CriaPesquisaJUV(TTTelaPesquisa::tpVendedor, tb.get());
  // The factory returns the base type, so the cast checks that the object behind it is the full
  // component that knows the supplier kinds.
  ASSERT_NE(dynamic_cast<TPesquisaJUV*>(c.get()), nullptr);
  c->SetConnection(conn_.get());
  c->_TBEmpresa = &empresa_;
  tb->Set_Pesquisa(c.get());
  S listados;
  test::NaJanela<TFMPesquisa> componente([&](TFMPesquisa& f) {
    Procura(f, "");
    listados = Coluna(f.Resultado(), "CODIGO");
    f.EPesquisa->setFocus();
    Procura(f, "Vend");
    f.BtnOk->click();
  });
  EXPECT_TRUE(tb->Pesquisa("NOME"));
  EXPECT_TRUE(componente.Rodou());
  // Only the sellers are listed, so the component's own condition was applied.
  EXPECT_EQ(listados, (S{"3", "5"}));
  EXPECT_EQ(tb->FieldByName("CODIGO").AsInteger(), 3);
  // The table holds a plain pointer to the component, and c, declared later, is destroyed before
  // tb. Detaching it keeps the table from pointing at a freed object.
  tb->Set_Pesquisa(nullptr);
}

TEST_F(JanelaPesquisaTest, KeyedBrowseAndTheAdvancedSearch) {
  auto tb = Fornecedores();
  tb->_TabelaVaziaPrimeiraExecucao = false;
  tb->Open();
  std::string titulo;
  test::NaJanela<TFMPesquisa3> browse([&](TFMPesquisa3& f) {
    titulo = f.windowTitle().toStdString();
    // The cast relies on the browse window using a TTB as its data set; the test needs LocateTB to
    // move to supplier 3 before Return chooses it.
    data::TTB& busca = *static_cast<data::TTB*>(f.DSBusca.DataSet);
    ASSERT_TRUE(busca.LocateTB("CODIGO", Value(int64_t{3})));
    QTest::keyClick(f.View, Qt::Key_Return);
  });
  EXPECT_TRUE(tb->Pesquisa3("Nome", "COD_EMPRESA", "CODIGO", "COD_EMPRESA;CODIGO"));
  EXPECT_TRUE(browse.Rodou());
  // The first argument of Pesquisa3 supplies the last word of the title.
  EXPECT_EQ(titulo, "Pesquisa por Nome");
  EXPECT_EQ(tb->FieldByName("CODIGO").AsInteger(), 3);
  test::NaJanela<TFMPesquisa3> cancela([](TFMPesquisa3& f) { f.BtnCancelar->click(); });
  // The same call with the window cancelled must answer false.
  EXPECT_FALSE(tb->Pesquisa3("Nome", "COD_EMPRESA", "CODIGO", "COD_EMPRESA;CODIGO"));
  EXPECT_TRUE(cancela.Rodou());

  // Module and table are both marked before the call, as for the advanced search button of the
  // generic window.
  direct_.Execute("insert into SADMMOD (CODIGO, PESQUISA_AVANCADA) values ('EST', 1)");
  direct_.Execute("update SARQUIVO set pesquisa_avancada = 1, cod_modulo = 'EST' where nome_arquivo = 'TFORNECE'");
  // The advanced search window; Escape chooses nothing.
  test::NaJanela<TFMPesqPadraoAvancada> avancada(
      [](TFMPesqPadraoAvancada& f) { QTest::keyClick(f.BtnOk, Qt::Key_Escape); });
  EXPECT_FALSE(tb->PesquisaAvancada(""));
  EXPECT_TRUE(avancada.Rodou());
}

}  // namespace
}  // namespace vyn::ui
