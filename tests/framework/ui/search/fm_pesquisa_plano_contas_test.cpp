// The chart-of-accounts window offscreen on PostgreSQL: the tree from the
// account numbers, finding by the start of a number, name or code, the
// active/inactive choice, groups refused where only postable accounts may
// be chosen, "Pesq. Padrão" with the kind's filter, and the component's kinds.
#include <gtest/gtest.h>
#include <QTest>

#include <memory>

#include "framework/ui/controls/controles_combo.h"
#include "framework/ui/controls/controles_edit.h"
#include "framework/ui/na_janela.h"
#include "framework/ui/pesquisa_documentos_banco.h"
#include "framework/ui/search/fm_pesquisa.h"
#include "framework/ui/search/fm_pesquisa_plano_contas.h"

namespace vyn::ui {
namespace {

// The result holds, for each number, the position of its parent in the same list, or -1 for a
// root. In the first case "2.1.1" at position 5 gets 4, the place of "2.1", while "2.10" gets 3,
// the place of "2", because "2.1" with a dot added does not begin it. The leading space of " 1.5"
// is ignored, so it still hangs below "1".
TEST(PaisPlanoContas, ANumberAndADotBeginTheChildren) {
  struct Caso {
    std::vector<std::string> numeros;
    std::vector<int> pais;
  } casos[] = {
      {{"1", "1.1", "1.2", "2", "2.1", "2.1.1", "10", "2.10"}, {-1, 0, 0, -1, 3, 4, -1, 3}},
      {{"1.1", "1"}, {1, -1}},                     // whatever the order
      {{"", "1", ".1", " 1.5"}, {-1, -1, -1, 1}},  // a blank number parents nothing
      {{"3.1.2", "3"}, {1, -1}},                   // the nearest listed ancestor
  };
  for (const Caso& c : casos) EXPECT_EQ(PaisPlanoContas(c.numeros), c.pais) << c.numeros.size();
}

class FMPesquisaPlanoContasTest : public test::PesquisaDocumentos {
 protected:
  // The search window is registered on the TTB class and not on one table, so a fake left in place
  // would also answer later tests. The form goes first, while the connection it uses is still
  // there.
  void TearDown() override {
    form_.reset();
    TTB::SetJanelaPesquisa(nullptr);
    PesquisaDocumentos::TearDown();
  }
  using TTB = data::TTB;
  // The kind's filter and xPesquisa are set before Abre(1) loads the accounts. A second call
  // destroys the previous form, so a reference from an earlier call must not be used after it.
  TFMPesquisaPlanoContas& Abre(const std::string& tipo, bool qualquer = false) {
    form_ = std::make_unique<TFMPesquisaPlanoContas>();
    form_->SetConexao(conn_.get());
    form_->xPesquisa = qualquer;
    if (!tipo.empty()) form_->Tabela->SetSqlFilter("TIPO = '" + tipo + "'");
    form_->Tabela->SetSqlFiltered(true);
    form_->Abre(1);
    form_->show();
    EXPECT_TRUE(test::Ate([&] { return form_->dxDBTreeView1->hasFocus(); }));
    return *form_;
  }
  // The tree as "number - name" lines, children indented by two spaces.
  std::vector<std::string> Arvore() const {
    std::vector<std::string> linhas;
    // A std::function is used because the lambda calls itself by name. It writes a node before its
    // children, and an invalid index stands for the root, so top accounts have level 0 and "2.1.1"
    // at level 2 gets four spaces.
    std::function<void(const QModelIndex&, int)> desce = [&](const QModelIndex& pai, int nivel) {
      for (int r = 0; r < form_->arvore.rowCount(pai); ++r) {
        const QModelIndex i = form_->arvore.index(r, 0, pai);
        linhas.push_back(std::string(static_cast<size_t>(nivel * 2), ' ') + i.data().toString().toStdString());
        desce(i, nivel + 1);
      }
    };
    desce({}, 0);
    return linhas;
  }
  int64_t Codigo() const { return form_->Tabela->FieldByName("codigo").AsInteger(); }
  std::unique_ptr<TFMPesquisaPlanoContas> form_;
};

TEST_F(FMPesquisaPlanoContasTest, TheTreeFollowsTheNumbersAndTheActiveChoice) {
  Abre("S");
  // Siblings come in text order, which is why "10" stands before "2".
  EXPECT_EQ(Arvore(), (S{"10 - Outros movimentos", "2 - Despesas", "  2.1 - Aluguel", "    2.1.1 - Aluguel do galpão",
                         "  2.10 - Energia"}));
  Abre("E");
  EXPECT_EQ(Arvore(), (S{"1 - Receitas", "  1.1 - Vendas"}));  // the inactive one left out
  form_->RGAtivos->Item(2)->click();
  EXPECT_EQ(Arvore(), (S{"1 - Receitas", "  1.1 - Vendas", "  1.2 - Serviços prestados"}));
  // Only inactive accounts remain, so the parent "1" is not in the list and "1.2" moves up to be a
  // root, without indentation.
  form_->RGAtivos->Item(1)->click();
  EXPECT_EQ(Arvore(), S{"1.2 - Serviços prestados"});
}

TEST_F(FMPesquisaPlanoContasTest, BoxesFindByTheStartAndShowTheAccount) {
  TFMPesquisaPlanoContas& f = Abre("S");
  // The order of the cases matters. The last two find nothing and expect code 6, the account the
  // third case left current, so they only make sense after it.
  struct Caso {
    QLineEdit* caixa;
    const char* texto;
    int64_t codigo;
  } casos[] = {
      {f.edNumeroConta, "2.1", 5},    {f.edNomeConta, "Energ", 8},
      {f.edCodIntegracao, "D211", 6}, {f.edNumeroConta, "x') or 1=1", 6},  // not found: stays
      {f.edNomeConta, "aluguel", 6},                                       // the start as typed, letter case too
  };
  for (const Caso& c : casos) {
    c.caixa->setFocus();
    // No Enter is sent: the account is found while the letters are typed, one key at a time.
    QTest::keyClicks(c.caixa, c.texto);
    EXPECT_EQ(Codigo(), c.codigo) << c.texto;
    // Moving the tree to the account must not take the focus or the cursor from the box, or the
    // next letter typed would go astray.
    EXPECT_TRUE(c.caixa->hasFocus()) << c.texto;
    EXPECT_EQ(c.caixa->cursorPosition(), c.caixa->text().size());
    EXPECT_EQ(f.dxDBTreeView1->currentIndex().data().toString().toStdString().substr(0, 3),
              f.TBEdit2->text().toStdString().substr(0, 3));
    // Emptying the box leaves the current account alone, which the cases that find nothing depend
    // on.
    c.caixa->clear();
  }
  EXPECT_EQ(f.TBComboBox1->currentText(), "Despesa fixa");
  EXPECT_EQ(f.TBEdit1->text(), "Aluguel do galpão");
}

TEST_F(FMPesquisaPlanoContasTest, GroupsOnlyWhereAnyAccountMayBeChosen) {
  // With false the group is refused and the window stays open. With true the same click accepts it
  // and closes the window. The messages of both passes add up in the spy, so exactly one proves
  // that the second pass gave none.
  for (const bool qualquer : {false, true}) {
    TFMPesquisaPlanoContas& f = Abre("S", qualquer);
    QTest::keyClicks(f.edNumeroConta, "2");
    ASSERT_EQ(Codigo(), 4) << "the group of expenses";
    f.BtnOk->click();
    EXPECT_EQ(f.xOk, qualquer);
    EXPECT_EQ(f.isVisible(), !qualquer);
  }
  const auto caixas = spy_->Caixas();
  ASSERT_EQ(caixas.size(), 1u) << "only the refused group";
  EXPECT_EQ(caixas[0].texto, "Não é permitido selecionar grupos de contas");
  TFMPesquisaPlanoContas& g = Abre("S");
  // "2.10" has no children, so it can be chosen even though groups are refused.
  QTest::keyClicks(g.edNumeroConta, "2.10");
  g.BtnOk->click();
  EXPECT_TRUE(g.xOk);
}

// Answers the generic search's request with one account of the list.
class JanelaFalsa : public data::TTB::TJanelaPesquisa {
 public:
  explicit JanelaFalsa(std::vector<Value> escolha) : escolha_(std::move(escolha)) {}
  data::TTB::TRespostaPesquisa Pesquisa(data::TTB&, const data::TTB::TPedidoPesquisa& pedido) override {
    // The request is kept so that the test can look at it after the click, through the pointer it
    // still shares with the TTB class.
    filtro2 = pedido.filtro2, nome = pedido.NomePesquisa;
    data::TTB::TRespostaPesquisa r;
    // An empty choice plays the user who cancels the search.
    r.ok = !escolha_.empty();
    r.valores = escolha_;
    return r;
  }
  data::TTB::TRespostaPesquisa PesquisaAvancada(data::TTB&, const std::string&) override { return {}; }
  data::TTB::TRespostaPesquisa Pesquisa3(data::TTB&, const std::string&, const std::string&,
                                         const std::string&) override {
    return {};
  }
  std::string filtro2, nome;

 private:
  std::vector<Value> escolha_;
};

TEST_F(FMPesquisaPlanoContasTest, StandardSearchGetsTheKindsFilter) {
  auto janela = std::make_shared<JanelaFalsa>(std::vector<Value>{Value(int64_t{1}), Value(std::string("2.1"))});
  TTB::SetJanelaPesquisa(janela);
  TFMPesquisaPlanoContas& f = Abre("S");
  // A second filter is put there beforehand to show that it does not reach the request: the search
  // receives the kind's filter in its place, and the field is empty afterwards.
  f.Tabela->_Filtro2 = "CODIGO > 0";
  f.BtnPesqPadrao->click();
  EXPECT_EQ(janela->filtro2, "TIPO = 'S'");
  EXPECT_EQ(janela->nome, "NOME");
  EXPECT_TRUE(f.Tabela->_Filtro2.empty());
  EXPECT_EQ(f.Tabela->SqlFilter(), "TIPO = 'S'");
  EXPECT_TRUE(f.xOk);
  EXPECT_EQ(Codigo(), 5);
  // These are the five accounts of kind S, so finding one account did not leave the table narrowed
  // to it.
  EXPECT_EQ(f.Tabela->RecordCount(), 5u) << "the list restored";

  // The new fake replaces the first one. A cancelled search must leave the window open,
  // unconfirmed and with its list as it was.
  TTB::SetJanelaPesquisa(std::make_shared<JanelaFalsa>(std::vector<Value>{}));
  TFMPesquisaPlanoContas& g = Abre("E");
  g.BtnPesqPadrao->click();
  EXPECT_FALSE(g.xOk);
  EXPECT_TRUE(g.isVisible());
  EXPECT_EQ(Arvore(), (S{"1 - Receitas", "  1.1 - Vendas"}));
}

TEST_F(FMPesquisaPlanoContasTest, TheComponentsKinds) {
  auto empresa = Empresa(1);
  TPesquisaGeral c;
  c._Connection = conn_.get();
  c._TBEmpresa = empresa.get();
  // The same number "1" is refused for the receivable kind and accepted for the general one, where
  // groups may be chosen. The key is the company and the account code, so "2.1" with code 5 gives
  // "1;5".
  struct Caso {
    TTTelaPesquisa tipo;
    const char* numero;
    const char* titulo;
    std::string chave;
  } casos[] = {
      {TTTelaPesquisa::tpPlanoContasPagar, "2.1", "Plano de Contas - Pagar", "1;5"},
      {TTTelaPesquisa::tpPlanoContasReceber, "1", "Plano de Contas - Receber", ""},  // a group: refused
      {TTTelaPesquisa::tpPlanoContasTodos, "1", "Plano de Contas - Geral", "1;1"},
  };
  for (const Caso& caso : casos) {
    c.TipoTelaPesquisa = caso.tipo;
    test::NaJanela<TFMPesquisaPlanoContas> janela([&](TFMPesquisaPlanoContas& f) {
      EXPECT_EQ(f.windowTitle().toStdString(), caso.titulo);
      QTest::keyClicks(f.edNumeroConta, caso.numero);
      f.BtnOk->click();
      // A refused group leaves the window open. Without this click the call below would go on
      // waiting for it to close.
      if (f.isVisible()) f.BtnCancelar->click();
    });
    EXPECT_EQ(ExecutaPesquisaPlanoContas(c), caso.chave) << caso.titulo;
    EXPECT_TRUE(janela.Rodou());
  }
  // A kind that is not a chart of accounts gives an empty key, and no window steps are set up for
  // it.
  c.TipoTelaPesquisa = TTTelaPesquisa::tpProduto;
  EXPECT_EQ(ExecutaPesquisaPlanoContas(c), "");
}

}  // namespace
}  // namespace vyn::ui
