// What a screen's script reaches beyond its controls: the grid's routines
// (through ExecutarMetodo and on the grid itself) and constants, the search
// components' class, properties and Executa; and what it still cannot reach.
#include <gtest/gtest.h>
#include <QFile>
#include <QMetaEnum>
#include <QTemporaryDir>

#include <chrono>
#include <memory>
#include <thread>

#include "framework/ui/grid/grid_exportacao.h"
#include "framework/ui/grid_test_dados.h"
#include "framework/ui/na_janela.h"
#include "framework/ui/screens/funcoes_script.h"
#include "framework/ui/screens/tela.h"
#include "framework/ui/screens/vyn_rtti_script.h"
#include "framework/ui/search/pesquisa_juv.h"
#include "framework/ui/search/pesquisa_script.h"
#include "framework/ui/tela_script.h"

namespace vyn::ui {
namespace {

// A screen holding a grid over the orders, with its engine set up as a
// screen sets it up.
class ScriptAlcance : public GridSemCaixas {
 protected:
  // The screen and the grid get their names before the script engine is set up, because the
  // scripts below address them as FMPedido and grdPedidos. The view is created and given its data
  // before Loaded() is called.
  void SetUp() override {
    GridSemCaixas::SetUp();
    dados_.Open();
    tela_ = std::make_unique<TTTela>();
    tela_->setObjectName("FMPedido");
    grid_ = new TJUVcxGrid(tela_.get());
    grid_->setObjectName("grdPedidos");
    view_ = grid_->AdicionaView("tvPedidos");
    view_->SetDataSource(&fonte_);
    grid_->Loaded();
    test::ScriptDaTela(*tela_);
  }
  // The screen goes first, while the data its grid is linked to still exists. The time limit is
  // put back because one test lowers it to 200 ms, which would otherwise carry over to later
  // scripts.
  void TearDown() override {
    tela_.reset();
    SetLimiteTempoScript(std::chrono::seconds(10));
    GridSemCaixas::TearDown();
  }
  // Results are compared as text, so a script that returns several values joins them into one
  // string. A script error fails the test but still returns, since EXPECT does not stop it.
  std::string Roda(const QString& script) {
    const ResultadoScript r = tela_->Scripter().Executa(script);
    EXPECT_TRUE(r.Ok) << script.toStdString() << ": " << r.Erro.toStdString();
    return r.Valor.toString().toStdString();
  }
  // The counterpart of Roda(): a script that succeeds is the failure here.
  QString ErroDe(const QString& script) {
    const ResultadoScript r = tela_->Scripter().Executa(script);
    EXPECT_FALSE(r.Ok) << script.toStdString();
    return r.Erro;
  }
  // Declared before the screen so that they are destroyed after it, since members go in reverse
  // order.
  DataSet dados_{Pedidos()};
  data::TDS fonte_{&dados_, false};
  std::unique_ptr<TTTela> tela_;
  // Owned by the screen as its Qt parent, so the pointer is dead once TearDown() resets `tela_`.
  TJUVcxGrid* grid_;
  TcxGridDBTableView* view_;
};

TEST_F(ScriptAlcance, TheGridsConstantsHaveTheirValues) {
  EXPECT_EQ(Roda("[nbNavegacao, nbCRUD, nbDefinidoView, nbNenhum, nbSomenteEdicao, cstUltimaVisao,"
                 " WM_RESTOREFINDPANEL].join('|')"),
            "0|1|3|4|5|LG_ULTIMA_VISAO|1025");
  // The joined text above would look the same for the string "1" and the number 1; typeof tells
  // them apart.
  EXPECT_EQ(Roda("typeof nbCRUD + typeof WM_RESTOREFINDPANEL"), "numbernumber");
}

TEST_F(ScriptAlcance, AScriptCallsTheGridRoutinesOnTheScreensGrid) {
  const int cliente = view_->Coluna("CLIENTE"), valor = view_->Coluna("VALOR");
  // By name through ExecutarMetodo, the defaults filling what is left out.
  Roda(
      "ExecutarMetodo(FMPedido, 'RemoverCampo', 'grdPedidos', 'CLIENTE');"
      "ExecutarMetodo(FMPedido, 'removercampo', 'grdPedidos', 'VALOR; 0')");
  // The two calls also show that the method name ignores case and that "; " separates the
  // arguments: CLIENTE relies on the defaults, while VALOR passes the 0 itself.
  EXPECT_TRUE(view_->isColumnHidden(cliente));
  EXPECT_TRUE(view_->isColumnHidden(valor));
  EXPECT_FALSE(view_->NaCustomizacao(cliente));
  Roda("ExecutarMetodo(FMPedido, 'CriaCampo', 'grdPedidos', 'CLIENTE')");
  EXPECT_FALSE(view_->isColumnHidden(cliente));
  // RemoverCampo with its defaults also takes the field out of the customisation list, and
  // CriaCampo brings back both the column and its entry there.
  EXPECT_TRUE(view_->NaCustomizacao(cliente));
  // On the grid object the screen registered.
  Roda("grdPedidos.CriaCampo('VALOR', false, 0)");
  EXPECT_FALSE(view_->isColumnHidden(valor));
  Roda("grdPedidos.RemoverCampo('VALOR')");
  EXPECT_TRUE(view_->isColumnHidden(valor));
  // An unknown field or view changes nothing and is no error.
  Roda("grdPedidos.CriaCampo('SUMIU'); grdPedidos.RemoverCampo('CLIENTE', 7)");
  // CLIENTE was made visible by the earlier CriaCampo and stays so, because the view number 7 does
  // not exist.
  EXPECT_FALSE(view_->isColumnHidden(cliente));

  // The current record is the highlighted one.
  EXPECT_EQ(Roda("ExecutarMetodo(FMPedido, 'SelectedRecordCount', 'grdPedidos', '')"), "1");
  // A key an earlier case pressed may still count as held (Ctrl toggles).
  view_->clearSelection();
  // Selects rows 1 and 3. The second goes through the selection model with an explicit Select
  // flag, so it is added whatever the keyboard state.
  view_->selectRow(1);
  view_->selectionModel()->select(view_->model()->index(3, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
  // The index counts selected rows, not grid rows: 0 is row 1 (BETO) and 1 is row 3. The
  // arithmetic proves that numbers arrive as numbers: 42 * 2 is 84, and 1 + 1 is 2 where text
  // would give 11. Index 2 is past the selection and gives -1; an unknown field, or one in the
  // wrong case, gives undefined.
  EXPECT_EQ(Roda("[ExecutarMetodo(FMPedido, 'SelectedRecordCount', 'grdPedidos', ''),"
                 " ExecutarMetodo(FMPedido, 'GetValueField', 'grdPedidos', '0; CLIENTE'),"
                 " grdPedidos.GetValueField(1, 'VALOR') * 2, grdPedidos.GetValueField(0, 'CODIGO') + 1,"
                 " grdPedidos.GetValueField(2, 'CLIENTE'), typeof grdPedidos.GetValueField(0, 'NADA'),"
                 " typeof grdPedidos.GetValueField(0, 'cliente')].join('|')"),
            "2|BETO|84|2|-1|undefined|undefined");
  EXPECT_TRUE(spy_->Caixas().empty());
}

TEST_F(ScriptAlcance, TheExportDialogDoesNotCountAgainstTheTimeLimit) {
  QTemporaryDir pasta;
  const std::string arquivo = pasta.filePath("grade.html").toStdString();
  SetLimiteTempoScript(std::chrono::milliseconds(200));
  // The dialog takes 600 ms, three times the limit, so the script can only finish if that time is
  // not counted. The setter returns the previous dialog, which is put back below because this one
  // refers to locals of the test.
  const DialogoExportacao dialogoAntes = SetDialogoExportacao([&](const PedidoExportacao&) {
    std::this_thread::sleep_for(std::chrono::milliseconds(600));  // the user picks a file
    return std::optional<ArquivoExportacao>(ArquivoExportacao{arquivo, 5});
  });
  std::vector<QUrl> abertos;
  const AbridorEndereco abridorAntes = SetAbridorEndereco([&](const QUrl& u) { abertos.push_back(u); });
  // The trailing 'exportado' is the script's value, so getting it back shows that the script went
  // on after the dialog.
  EXPECT_EQ(Roda("ExecutarMetodo(FMPedido, 'ExportGridData', 'grdPedidos', ''); 'exportado'"), "exportado");
  SetDialogoExportacao(dialogoAntes);
  SetAbridorEndereco(abridorAntes);
  QFile f(QString::fromStdString(arquivo));
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  EXPECT_TRUE(f.readAll().contains("CARLA SOUZA"));
  // The exported file is handed to the opener exactly once.
  ASSERT_EQ(abertos.size(), 1u);
  // The clock runs again after the dialog.
  EXPECT_TRUE(ErroDe("while (true) {}").contains("tempo limite"));
}

TEST_F(ScriptAlcance, NothingUnmarkedOfTheGridOrTheSearchComponentIsReachable) {
  // `erro` is only part of the message. Methods that are not offered to scripts, and CriaCampo
  // with one argument too many, give the same "not found" error; classes that scripts may not
  // create have their own.
  struct Caso {
    const char* script;
    const char* erro;
  } casos[] = {
      {"ExecutarMetodo(FMPedido, 'PossuiNiveis', 'grdPedidos', '')", "method PossuiNiveis not found"},
      {"ExecutarMetodo(FMPedido, 'Loaded', 'grdPedidos', '')", "method Loaded not found"},
      {"ExecutarMetodo(FMPedido, 'ImprimirGrid', 'grdPedidos', '')", "method ImprimirGrid not found"},
      {"ExecutarMetodo(FMPedido, 'GerenciarVisoes', 'grdPedidos', '')", "method GerenciarVisoes not found"},
      {"ExecutarMetodo(FMPedido, 'close', 'grdPedidos', '')", "method close not found"},
      {"ExecutarMetodo(FMPedido, 'CriaCampo', 'grdPedidos', 'A; true; 0; 1')", "method CriaCampo not found"},
      {"CriarComponente(FMPedido, 'TPesquisaJUV', 'pq', ''); ExecutarMetodo(FMPedido, 'Componente', 'pq', '')",
       "method Componente not found"},
      {"ExecutarMetodo(FMPedido, 'deleteLater', 'pq', '')", "method deleteLater not found"},
      {"ExecutarMetodo(FMPedido, 'SetTipoTelaPesquisa', 'pq', 'tpNotaFiscal')", "method SetTipoTelaPesquisa not found"},
      {"CriarComponente(FMPedido, 'TJUVcxGrid', 'g', '')", "Class TJUVcxGrid not found"},
      {"CriarComponente(FMPedido, 'TPesquisa', 'p0', '')", "Class TPesquisa not found"},
  };
  // The order of the rows matters: the first one that uses 'pq' also creates it, and the following
  // ones look for methods on that component.
  for (const auto& c : casos) EXPECT_TRUE(ErroDe(c.script).contains(c.erro)) << c.script;
  // Nine members read as undefined and the last, Executa, as a function. That last one shows that
  // `p` is a working component, so the others are missing because they are not offered.
  EXPECT_EQ(Roda("var p = CriarComponente(FMPedido, 'TPesquisaJUV', 'pq2', '');"
                 "[typeof grdPedidos.PossuiNiveis, typeof grdPedidos.Loaded, typeof grdPedidos.VisaoViewCarregar,"
                 " typeof grdPedidos.ExportGridToPDF, typeof grdPedidos.BeforeDestruction, typeof p.Componente,"
                 " typeof p.SetTipoTelaPesquisa, typeof p.deleteLater, typeof p.parent,"
                 " typeof p.Executa].join(',')"),
            QString("undefined,").repeated(9).toStdString() + "function");
}

TEST_F(ScriptAlcance, ASearchComponentsPropertiesAreSetAndReadByName) {
  Roda(
      "CriarComponente(FMPedido, 'TPesquisaJUV', 'pqProduto', '');"
      "CriarComponente(FMPedido, 'tpesquisageral', 'pqContas', '')");
  // Finding both by name shows that they became children of the screen; the second was created
  // with its class name in lower case.
  auto* produto = tela_->findChild<TPesquisaScript*>("pqProduto");
  auto* contas = tela_->findChild<TPesquisaScript*>("pqContas");
  ASSERT_NE(produto, nullptr);
  ASSERT_NE(contas, nullptr);
  // The script object wraps the real search component. The class named in the script decides which
  // one: TPesquisaJUV for the first, and something that is not a TPesquisaJUV for the second.
  EXPECT_NE(dynamic_cast<TPesquisaJUV*>(&produto->Componente()), nullptr);
  EXPECT_EQ(dynamic_cast<TPesquisaJUV*>(&contas->Componente()), nullptr);
  // The only false is _TBEmpresa, which was given the name of a grid. Property names ignore case:
  // '_trazerfiltrado' is set and '_TrazerFiltrado' reads True. 'pqContas' was given no kind, so
  // its tpProduto is the default.
  EXPECT_EQ(Roda("[SetarPropriedade(FMPedido, 'pqProduto', 'TipoTelaPesquisa', 'tpNotaFiscal'),"
                 " SetarPropriedade(FMPedido, 'pqProduto', '_trazerfiltrado', 'True'),"
                 " SetarPropriedade(FMPedido, 'pqProduto', '_NomePesquisa', 'Por nome'),"
                 " SetarPropriedade(FMPedido, 'pqProduto', '_WhereAdicional', 'codigo > 1'),"
                 " SetarPropriedade(FMPedido, 'pqProduto', 'UserCaption1', 'Novo'),"
                 " SetarPropriedade(FMPedido, 'pqProduto', 'UserCaption2', 'Outro'),"
                 " SetarPropriedade(FMPedido, 'pqContas', '_SelecionaGrupoPlanoContas', 'True'),"
                 " SetarPropriedade(FMPedido, 'pqProduto', '_TBEmpresa', 'grdPedidos'),"
                 " ValorPropriedade(FMPedido, 'pqProduto', 'TipoTelaPesquisa'),"
                 " ValorPropriedade(FMPedido, 'pqContas', 'TipoTelaPesquisa'),"
                 " ValorPropriedade(FMPedido, 'pqProduto', '_TrazerFiltrado')].join('|')"),
            "true|true|true|true|true|true|true|false|tpNotaFiscal|tpProduto|True");
  // Read on the C++ object itself, so the values are known to have reached the component and not
  // just the script's wrapper.
  const TPesquisaGeral& c = produto->Componente();
  EXPECT_EQ(c.TipoTelaPesquisa, TTTelaPesquisa::tpNotaFiscal);
  EXPECT_TRUE(c._TrazerFiltrado);
  EXPECT_EQ(c._NomePesquisa, "Por nome");
  EXPECT_EQ(c._WhereAdicional, "codigo > 1");
  EXPECT_EQ(c.UserCaption1 + c.UserCaption2, "NovoOutro");
  EXPECT_TRUE(contas->Componente()._SelecionaGrupoPlanoContas);
  // A name outside the enumeration raises a script error, unlike the refused _TBEmpresa, which
  // merely returned false.
  EXPECT_TRUE(ErroDe("SetarPropriedade(FMPedido, 'pqProduto', 'TipoTelaPesquisa', 'tpNada')")
                  .contains("Invalid property element: tpNada"));
  // The property's names are the kinds' stored names, in their order.
  const QMetaEnum e = QMetaEnum::fromType<TPesquisaScript::Tipo>();
  const auto& nomes = util::TEnumNomes<TTTelaPesquisa>::kNomes;
  // Stops the test when the counts differ, since the loop uses the same index for both lists.
  ASSERT_EQ(static_cast<size_t>(e.keyCount()), nomes.size());
  for (int i = 0; i < e.keyCount(); ++i) {
    // Values must run from 0 without gaps and carry the same name at the same position, or a name
    // would stand for one kind in scripts and another in stored data.
    EXPECT_EQ(e.value(i), i);
    EXPECT_EQ(std::string(e.key(i)), nomes[static_cast<size_t>(i)]);
  }
}

TEST_F(ScriptAlcance, ASearchOverTablesThatAreNoTableWrappersIsAScriptError) {
  auto* fonte = new TDataSource(tela_.get());
  fonte->setObjectName("dsPedidos");
  fonte->SetDataSet(&dados_);  // a plain dataset, no TTB
  // The data source joined the screen after SetUp() had prepared the engine, so the components are
  // registered again for the script to find 'dsPedidos'.
  tela_->RegistraComponenteScript(tela_->Scripter());
  EXPECT_TRUE(ErroDe("CriarComponente(FMPedido, 'TPesquisaJUV', 'pq', '');"
                     "SetarPropriedade(FMPedido, 'pq', '_TTBPesquisa', 'dsPedidos');"
                     "ExecutarMetodo(FMPedido, 'Executa', 'pq', '')")
                  .contains("_TTBPesquisa: the data source has no table wrapper"));
  // Without a company table nothing is chosen, and no window shows (one
  // that did is closed, and the test fails).
  test::NaJanela<QDialog> nenhuma([](QDialog& d) { d.reject(); });
  // The brackets make the empty result visible: an undefined value would read "[undefined]"
  // instead.
  EXPECT_EQ(Roda("CriarComponente(FMPedido, 'TPesquisaJUV', 'pqVazia', '');"
                 "'[' + ExecutarMetodo(FMPedido, 'Executa', 'pqVazia', '') + ']'"),
            "[]");
  // Rodou() is true if the watcher met a dialog, so a window that opened and was closed again is
  // still noticed.
  EXPECT_FALSE(nenhuma.Rodou());
}

}  // namespace
}  // namespace vyn::ui
