// The product classification frame and the product search offscreen over
// the private PostgreSQL: the lists each level shows (dependent and
// independent levels), clearing the levels below, bound use; the product
// search's classification and material filters, its definitions, its
// preferences, and typed values that could trip a statement.
#include <gtest/gtest.h>
#include <QApplication>
#include <QTest>

#include <memory>
#include <string>
#include <vector>

#include "framework/data/facade/tini_rotinas.h"
#include "framework/ui/componentes_banco.h"
#include "framework/ui/controls/controles_combo.h"
#include "framework/ui/controls/controles_edit.h"
#include "framework/ui/grid/juv_cxgrid.h"
#include "framework/ui/search/fm_pesquisa_produto.h"
#include "framework/ui/search/frame_subgrupos.h"

namespace vyn::ui {
namespace {

using S = std::vector<std::string>;

// The box's items, sorted.
S Itens(const QComboBox& box) {
  S v;
  for (int i = 0; i < box.count(); ++i) v.push_back(box.itemText(i).toStdString());
  // The sort compares bytes, so the expected lists must be written in that order, and the order
  // shown by the box itself is not tested.
  std::sort(v.begin(), v.end());
  return v;
}

// The user picks `texto` from the box's list.
void Escolhe(TTBLookupCombo& box, const std::string& texto) {
  const int i = box.findText(QString::fromStdString(texto));
  // A failed ASSERT leaves only this helper. The calling test carries on, with the box unchanged.
  ASSERT_GE(i, 0) << texto << " not listed in " << box.objectName().toStdString();
  box.setCurrentIndex(i);
  // setCurrentIndex alone does not emit activated, so the signal is sent by hand. It is what makes
  // the frame react to the choice and clear or list the levels below.
  emit box.activated(i);
}

// No activated signal is sent here, so the levels below keep their choices. This is how the tests
// get combinations such as a blank group with sub-group 1 still chosen.
void Esvazia(TTBLookupCombo& box) {
  box.setCurrentIndex(-1);
  box.clearEditText();
}

class FrameSubGruposTest : public test::ComponentesBanco {
 protected:
  void SetUp() override {
    ComponentesBanco::SetUp();
    dsEmpresa_.DataSet = &empresa_;
    janela_ = std::make_unique<QWidget>();
    // The window is the parent and owns the frame, so frame_ is a plain pointer that is never
    // deleted here and is no longer valid once janela_ is reset.
    frame_ = new TFrame_SubGrupos(janela_.get());
    janela_->resize(900, 200);
    janela_->show();
    janela_->activateWindow();
  }
  void TearDown() override {
    // Destroys the frame along with the window, while the connection and the company table it
    // works on still exist.
    janela_.reset();
    ComponentesBanco::TearDown();
  }
  // The connection, the company and the level mode must all be set before AtualizaCombos, which
  // fills the boxes from them.
  TFrame_SubGrupos& Abre(bool independentes = false) {
    frame_->Connection = conn_.get();
    frame_->DSEmpresa = &dsEmpresa_;
    frame_->SubNiveisIndependentes = independentes;
    frame_->AtualizaCombos();
    return *frame_;
  }
  data::TDS dsEmpresa_;
  std::unique_ptr<QWidget> janela_;
  TFrame_SubGrupos* frame_;
};

TEST_F(FrameSubGruposTest, DependentLevelsListByLevelAndParent) {
  TFrame_SubGrupos& f = Abre();
  EXPECT_EQ(Itens(*f.edFamilia), (S{"Chapas", "Eixos", "Tubos"}));  // the company's only
  f.FiltrarGrupo();
  EXPECT_EQ(f.edGrupo->count(), 0);  // no family: no group
  f.FiltrarSubGrupo(1);
  EXPECT_EQ(f.edSubGrupo[0]->count(), 0);

  Escolhe(*f.edFamilia, "Chapas");
  EXPECT_EQ(Itens(*f.edGrupo), (S{"Finas", "Grossas"}));
  Escolhe(*f.edGrupo, "Grossas");
  // The table and the box are emptied first, so the three items awaited below can only come from
  // entering the box.
  f.TBSubGrupo[0]->TabelaVazia();
  f.edSubGrupo[0]->clear();
  f.edSubGrupo[0]->setFocus();  // entering the box lists its level
  ASSERT_TRUE(test::Ate([&] { return f.edSubGrupo[0]->count() == 3; }));
  EXPECT_EQ(Itens(*f.edSubGrupo[0]), (S{"Aço", "Inox", "Solto"}));
  Escolhe(*f.edSubGrupo[0], "Aço");
  f.FiltrarSubGrupo(2);
  EXPECT_EQ(Itens(*f.edSubGrupo[1]), (S{"Laminado"}));  // level 2 below "Aço" only
  // Sub-group 3 while sub-group 2 is blank: an empty list.
  f.FiltrarSubGrupo(3);
  EXPECT_EQ(f.edSubGrupo[2]->count(), 0);
  Escolhe(*f.edSubGrupo[1], "Laminado");
  f.FiltrarSubGrupo(3);
  EXPECT_EQ(Itens(*f.edSubGrupo[2]), (S{"Bobina"}));
  Escolhe(*f.edSubGrupo[2], "Bobina");

  // Another sub-group 1 clears the levels below it, not the ones above.
  std::vector<QObject*> fechados;
  // Set only now, so the choices made above are not in the list checked further down.
  f.OnCloseUp = [&](TTBLookupCombo* box) { fechados.push_back(box); };
  // "Inox" replaces "Aço", which is a real change, so sub-groups 2 and 3 lose their text while the
  // group above keeps its own.
  Escolhe(*f.edSubGrupo[0], "Inox");
  EXPECT_EQ(f.edGrupo->currentText(), "Grossas");
  EXPECT_TRUE(f.edSubGrupo[1]->currentText().isEmpty());
  EXPECT_TRUE(f.edSubGrupo[2]->currentText().isEmpty());
  // The same choice again clears nothing; each close is told.
  Escolhe(*f.edSubGrupo[0], "Inox");
  // The list of sub-group 2 has to be loaded for "Inox" first, otherwise "Escovado" could not be
  // picked from it.
  f.FiltrarSubGrupo(2);
  Escolhe(*f.edSubGrupo[1], "Escovado");
  Escolhe(*f.edSubGrupo[0], "Inox");
  EXPECT_EQ(f.edSubGrupo[1]->currentText(), "Escovado");
  // The four closes in order: "Inox" as a change, "Inox" again, "Escovado" in sub-group 2, and
  // "Inox" a third time. A repeated choice is reported although it clears nothing.
  EXPECT_EQ(fechados, (std::vector<QObject*>{f.edSubGrupo[0], f.edSubGrupo[0], f.edSubGrupo[1], f.edSubGrupo[0]}));
  // Another family clears the group and every sub-group and lists its groups.
  Escolhe(*f.edFamilia, "Eixos");
  EXPECT_TRUE(f.edGrupo->currentText().isEmpty());
  for (TTBLookupCombo* box : f.edSubGrupo) EXPECT_TRUE(box->currentText().isEmpty());
  EXPECT_EQ(Itens(*f.edGrupo), (S{"Longos"}));
  EXPECT_EQ(fechados.size(), 4u);  // the family's list tells nobody
}

TEST_F(FrameSubGruposTest, IndependentLevelsFollowTheParentChildTable) {
  // The same family and group as in the dependent test, so the lists can be compared: "Escovado"
  // now appears at the first level, where the dependent mode showed three items without it.
  TFrame_SubGrupos& f = Abre(true);
  Escolhe(*f.edFamilia, "Chapas");
  Escolhe(*f.edGrupo, "Grossas");
  // Flagged first-level, or nobody's child.
  EXPECT_EQ(Itens(*f.edSubGrupo[0]), (S{"Aço", "Escovado", "Inox", "Solto"}));
  Escolhe(*f.edSubGrupo[0], "Aço");
  f.FiltrarSubGrupo(2);
  EXPECT_EQ(Itens(*f.edSubGrupo[1]), (S{"Laminado"}));
  Escolhe(*f.edSubGrupo[1], "Laminado");
  f.FiltrarSubGrupo(3);
  EXPECT_EQ(Itens(*f.edSubGrupo[2]), (S{"Bobina"}));  // by the table, whatever its level column says
}

TEST_F(FrameSubGruposTest, BoundUseShowsTheRecordAndChangingTheFamilyEmptiesItsLevels) {
  data::TTB produto("tbProduto");
  produto.SetConnection(conn_.get());
  produto.SetTableName("TPRODUTO");
  produto.SetIndexFieldNamesTB("COD_EMPRESA;CODIGO");
  produto._TabelaVaziaPrimeiraExecucao = false;
  // Restricts the table to one product, which becomes the current record that the frame shows and
  // edits.
  produto.SetSqlFilter("codigo = 1");
  produto.SetSqlFiltered(true);
  produto.Loaded();
  produto.Open();
  data::TDS ds{&produto, true};
  // The frame outlives this test body, while the table and the data source are local to it. That
  // is why DataSource is set back to null at the end.
  frame_->DataSource = &ds;
  frame_->DataFieldFamilia = "COD_FAMILIA";
  frame_->DataFieldGrupo = "COD_GRUPO";
  // The fields are numbered from 1 and the array from 0, so position 0 gets "COD_SUBGRUPO1".
  for (int n = 0; n < TFrame_SubGrupos::kNiveis; ++n)
    frame_->DataFieldSubGrupo[n] = "COD_SUBGRUPO" + std::to_string(n + 1);
  frame_->SetUnidadeVisible(false);
  TFrame_SubGrupos& f = Abre();
  EXPECT_EQ(f.edFamilia->currentText(), "Chapas");
  EXPECT_EQ(f.edGrupo->currentText(), "Grossas");
  EXPECT_EQ(f.edSubGrupo[0]->currentText(), "Aço");
  EXPECT_FALSE(f.edUnidade->isVisible());

  Escolhe(*f.edFamilia, "Eixos");
  // The choice is written to the bound record at once: the family becomes 2, and the group and
  // sub-group fields become null, since their old values belonged to the previous family.
  EXPECT_EQ(produto.FieldByName("COD_FAMILIA").AsInteger(), 2);
  for (const char* campo : {"COD_GRUPO", "COD_SUBGRUPO1", "COD_SUBGRUPO2"})
    EXPECT_TRUE(produto.FieldByName(campo).IsNull()) << campo;
  // Drops the pending edit, so the product keeps its stored classification.
  produto.Cancel();
  frame_->DataSource = nullptr;
}

TEST_F(FrameSubGruposTest, NothingWithoutAConnectionOrACompany) {
  // Abre() is not used here because it would set both things this test needs missing. The
  // connection comes first and the company is never set, so each early exit is reached in turn.
  frame_->AtualizaCombos();  // no connection: nothing
  EXPECT_EQ(frame_->edFamilia->count(), 0);
  frame_->Connection = conn_.get();
  frame_->AtualizaCombos();  // no company: boxes cleared, tables closed
  EXPECT_FALSE(frame_->TBFamilia->Active());
  for (int n = 0; n <= 8; ++n) frame_->FiltrarSubGrupo(n);  // out of range: nothing
  // Levels run from 1 to kNiveis, so 0 and 9 lie outside the array of boxes. There is no result to
  // compare: the calls only have to return.
  frame_->edSubGrupoCloseUp(0);
  frame_->edSubGrupoCloseUp(9);
}

// ---- the product search -----------------------------------------------------

class ProdutoTest : public test::ComponentesBanco {
 protected:
  void TearDown() override {
    form_.reset();
    ComponentesBanco::TearDown();
  }
  // The table, the company and the definition name are set before show(), because the window picks
  // its definition while opening. Each call destroys the previous form, so references to it or to
  // its frame end there.
  TFMPesquisa_& Abre(const std::string& nome = {}) {
    form_ = std::make_unique<TFMPesquisa_>();
    form_->SetConexao(conn_.get());
    form_->Xtabela = "TPRODUTO";
    form_->XCodEmpresa = 1;
    form_->XNomePesquisa = nome;
    form_->show();
    form_->activateWindow();
    EXPECT_TRUE(test::Ate([&] { return form_->EPesquisa->hasFocus(); }));
    return *form_;
  }
  // Runs the search directly, without a key press, and sets the option on every call, so a search
  // never inherits the option of the one before.
  S Busca(const QString& texto, int opcao = data::opIniciandoCom) {
    form_->RGOpcao->SetItemIndex(opcao);
    form_->EPesquisa->setText(texto);
    form_->ExecutaPesquisa();
    return Coluna(form_->Resultado(), "CODIGO");
  }
  std::unique_ptr<TFMPesquisa_> form_;
};

TEST_F(ProdutoTest, TheFramesChoicesRestrictTheSearch) {
  TFMPesquisa_& f = Abre();
  TFrame_SubGrupos& g = *f.Frame_SubGrupos1;
  EXPECT_FALSE(g.SubNiveisIndependentes);  // company 1's setting
  EXPECT_EQ(Itens(*g.edClassificacao), (S{"Metal", "Polímero", "Sem produtos"}));
  // The classification's list tells its close as sub-group 7's.
  TTBLookupCombo* avisado = nullptr;
  g.OnCloseUp = [&](TTBLookupCombo* box) { avisado = box; };
  Escolhe(*g.edClassificacao, "Metal");
  EXPECT_EQ(avisado, g.edSubGrupo[TFrame_SubGrupos::kNiveis - 1]);
  // Unhooked so that the choices in the cases below no longer write to avisado.
  g.OnCloseUp = nullptr;
  struct Caso {
    // A null filter text means that the wording is not compared. The filter is still looked for in
    // the statement, and the products found are checked in every case.
    const char* nome;
    std::vector<std::string> familia;  // family, group, sub-group 1, sub-group 2, chosen in turn
    std::vector<int> esvazia;          // boxes emptied after: 0 the group, N sub-group N
    const char* classificacao;
    S codigos;
    const char* filtro;
  };
  // A blank group does not stop the filter, so sub-group 1 still counts. A blank sub-group 1 does
  // stop it: "Laminado" stays chosen in sub-group 2, yet the filter ends at the group and gives 1,
  // 3, 5 and 8 instead of only 1.
  const Caso casos[] = {
      {"nothing", {}, {}, "", {"1", "10", "2", "3", "4", "5", "6", "8"}, ""},
      {"family", {"Chapas"}, {}, "", {"1", "2", "3", "5", "8"}, "cod_familia = :cla_familia and "},
      {"family, group, sub-group 1",
       {"Chapas", "Grossas", "Aço"},
       {},
       "",
       {"1", "8"},
       "cod_familia = :cla_familia and cod_grupo = :cla_grupo and cod_subGrupo1 = :cla_sub1 and "},
      {"group blank, sub-group 1 chosen",
       {"Chapas", "Grossas", "Aço"},
       {0},
       "",
       {"1", "8"},
       "cod_familia = :cla_familia and cod_subGrupo1 = :cla_sub1 and "},
      {"down to sub-group 2",
       {"Chapas", "Grossas", "Aço", "Laminado"},
       {},
       "",
       {"1"},
       "cod_familia = :cla_familia and cod_grupo = :cla_grupo and cod_subGrupo1 = :cla_sub1 and cod_subgrupo2 = "
       ":cla_sub2 and "},
      {"sub-group 2 without sub-group 1",
       {"Chapas", "Grossas", "Aço", "Laminado"},
       {1},
       "",
       {"1", "3", "5", "8"},
       "cod_familia = :cla_familia and cod_grupo = :cla_grupo and "},
      {"material alone", {}, {}, "Metal", {"1", "2", "3", "5", "6", "8"}, nullptr},
      {"family and material", {"Eixos"}, {}, "Polímero", {"10", "4"}, nullptr},
      {"family of another material", {"Chapas"}, {}, "Polímero", {}, nullptr},
      {"material of no product", {}, {}, "Sem produtos", {}, nullptr},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    // Every box is blanked first, so each case starts from no choice and does not depend on the
    // one before.
    for (TTBLookupCombo* box : {g.edFamilia, g.edGrupo, g.edClassificacao}) Esvazia(*box);
    for (TTBLookupCombo* box : g.edSubGrupo) Esvazia(*box);
    for (size_t i = 0; i < c.familia.size(); ++i) {
      if (i == 1) g.FiltrarGrupo();
      // Positions 0 and 1 are the family and the group, so position i is sub-group i - 1, kept at
      // index i - 2. For "Laminado" i is 3: level 2 is listed and box 1 is used. The list must be
      // loaded before the choice, or the text would not be found.
      if (i >= 2) g.FiltrarSubGrupo(static_cast<int>(i - 1));
      TTBLookupCombo* box = i == 0 ? g.edFamilia : i == 1 ? g.edGrupo : g.edSubGrupo[i - 2];
      Escolhe(*box, c.familia[i]);
    }
    // Done after all the choices and without a close signal, so a level in the middle can be blank
    // while those below it stay filled.
    for (int n : c.esvazia) Esvazia(n == 0 ? *g.edGrupo : *g.edSubGrupo[n - 1]);
    if (*c.classificacao) Escolhe(*g.edClassificacao, c.classificacao);
    data::Params params;
    const std::string filtro = f.FiltroClassificacao(params);
    if (c.filtro) EXPECT_EQ(filtro, c.filtro);
    // Forgets the messages of earlier cases, so a "not found" seen below belongs to this search.
    spy_->Limpar();
    EXPECT_EQ(Busca(""), c.codigos);
    // The filter stands right after "Where" and brings its own trailing " and ", so an empty one
    // leaves the company condition first and the statement still valid.
    EXPECT_NE(f.UltimaSentenca().sql.find(" Where " + filtro + "cod_empresa = :cod_empresa and "), std::string::npos)
        << f.UltimaSentenca().sql;
    const auto eventos = spy_->Eventos();
    // Both sides are true or false together: the message must appear when no product is expected
    // and must be absent otherwise.
    EXPECT_EQ(c.codigos.empty(),
              std::find(eventos.begin(), eventos.end(), "mensagem Pesquisa não encontrada") != eventos.end());
  }
}

TEST_F(ProdutoTest, TypedValuesAreFoundAsTypedWithTheFiltersBound) {
  TFMPesquisa_& f = Abre();
  TFrame_SubGrupos& g = *f.Frame_SubGrupos1;
  // The underscores are matched as typed. The same search is repeated further down with a family
  // chosen, to show that the added filter does not change this.
  EXPECT_EQ(Busca("Eixo__A", data::opExato), (S{"4"}));
  EXPECT_EQ(Busca("NULL", data::opExato), (S{"5"}));
  EXPECT_EQ(Busca("Tubo 3)", data::opExato), (S{"6"}));
  Escolhe(*g.edFamilia, "Chapas");
  EXPECT_EQ(Busca("50%", data::opContendo), (S{"3", "8"}));  // "%" is the user's own wildcard
  // A lone quote simply finds nothing. It reaches the database as a bound value, so it cannot end
  // a string in the statement.
  EXPECT_EQ(Busca("'", data::opContendo), S{});
  EXPECT_EQ(Busca("x' or '1'='1", data::opExato), S{});
  Escolhe(*g.edFamilia, "Eixos");
  EXPECT_EQ(Busca("Eixo__A", data::opExato), (S{"4"}));
  EXPECT_EQ(Busca("Eixo", data::opIniciandoCom), (S{"10", "4"}));
  EXPECT_EQ(f.UltimaSentenca().sql.find("Eixo"), std::string::npos);  // bound, never in the text
}

TEST_F(ProdutoTest, DefinitionsPreferencesAndTheTextBoxOfADateDefinition) {
  // A caller's name is used whole; "TPRODUTO_P_CODI" and an unknown name give "TPRODUTO_P_N_ES".
  for (const char* nome : {"TPRODUTO_P_CODI", "NAO_HA"}) {
    EXPECT_EQ(Abre(nome).DefinicaoAtual()->NomePesquisa, "TPRODUTO_P_N_ES") << nome;
  }
  // Unlike the two names above, this one is accepted and opens its own definition.
  EXPECT_EQ(Abre("TPRODUTO_P_REFE").DefinicaoAtual()->NomePesquisa, "TPRODUTO_P_REFE");
  TFMPesquisa_& f = Abre();
  EXPECT_EQ(f.DefinicaoAtual()->NomePesquisa, "TPRODUTO_P_NOME");
  EXPECT_EQ(f.TBGridPesq->_NomeFormINI, "PESQ_PADRAO_PRODUTOTPRODUTO");
  // The date definition hides the text box; there is no date box.
  f.JUVcxGrid1->setFocus();
  // The definition is changed only once the grid really has the focus, so the text box is not
  // hidden while the user is still in it.
  ASSERT_TRUE(test::Ate([&] { return f.JUVcxGrid1->hasFocus(); }));
  f.SelecionaDefinicao(3);
  EXPECT_EQ(f.DefinicaoAtual()->NomePesquisa, "TPRODUTO_P_DTCA");
  EXPECT_FALSE(f.EPesquisa->isVisible());
  EXPECT_FALSE(f.TBData1->isVisible());
  // Going back to a text definition brings the box back. This definition is also the one in use
  // when the window closes, so it is the name expected in the preferences.
  f.SelecionaDefinicao(1);
  EXPECT_TRUE(f.EPesquisa->isVisible());
  f.RGOpcao->SetItemIndex(data::opContendo);
  f.RGAtivos->SetItemIndex(2);
  f.cbBuscaFonetica->setChecked(true);
  // Closing by reject() saves the choices too, so no OK is needed before reading them.
  f.reject();
  const auto le = [&](const std::string& prefixo, const char* chave) {
    return data::LeTINI(prefixo + "_1;12TPRODUTO", chave, "(none)", conn_.get());
  };
  // The definition, the option and the sound-alike box are saved under names of this window. The
  // active choice was also changed above, yet nothing is stored for it.
  EXPECT_EQ(le("NOME_PESQ_ITEM", data::kChaveNomePesquisa), "TPRODUTO_P_CODI");
  EXPECT_EQ(le("OPCAO_PESQ_ITEM", data::kChaveIndicePesquisa), "2");
  EXPECT_EQ(le("BUSFONETICA_PESQ_ITEM", data::kChaveFoneticaPesquisa), "1");
  EXPECT_EQ(le("ATIVO_PESQ_ITEM", data::kChaveIndicePesquisa), "(none)");  // not saved by this window
  EXPECT_EQ(le("OPCAO_PESQ_PADRAO", data::kChaveIndicePesquisa), "(none)");
  // Opened again on the saved choices.
  TFMPesquisa_& g = Abre();
  // A saved name is restored as it is. The same "TPRODUTO_P_CODI" given by a caller opened
  // "TPRODUTO_P_N_ES" instead, so the two ways in are not interchangeable.
  EXPECT_EQ(g.DefinicaoAtual()->NomePesquisa, "TPRODUTO_P_CODI");
  EXPECT_EQ(g.RGOpcao->ItemIndex(), data::opContendo);
  EXPECT_TRUE(g.cbBuscaFonetica->isChecked());
}

TEST_F(ProdutoTest, AccentsAndSoundAlikeWithAFamily) {
  TFMPesquisa_& f = Abre();
  Escolhe(*f.Frame_SubGrupos1->edFamilia, "Chapas");
  // Case and accent are ignored even before the sound-alike box is checked.
  EXPECT_EQ(Busca("parab"), (S{"2"}));  // "Parábola"
  // From here the comparison is by sound, still within the chosen family, so "Luis" finds the
  // product spelled with a z.
  f.cbBuscaFonetica->setChecked(true);
  EXPECT_EQ(Busca("Luis"), (S{"1"}));  // "Luiz"
}

}  // namespace
}  // namespace vyn::ui
