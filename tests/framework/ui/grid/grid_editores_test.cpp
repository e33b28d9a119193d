// The grid's columns from the data dictionary on PostgreSQL: the editor of
// each control kind and the float masks, captions and hints, the check box
// texts, the init-edit step, the lookup combo's query and its check of the
// typed text, the search column and the rich-text cell.
#include <gtest/gtest.h>
#include <QCheckBox>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QTimer>
#include <QWheelEvent>
#include <QtTest/qtestspontaneevent.h>

#include <memory>
#include <string>
#include <vector>

#include "core/regional.h"
#include "framework/data/framework_fixture.h"
#include "framework/data/facade/juv_connection.h"
#include "framework/data/dictionary/precisao_sistema.h"
#include "framework/data/tb/tb.h"
#include "framework/ui/controls/juv_controle.h"
#include "framework/ui/grid/grid_editores.h"
#include "framework/ui/grid/juv_cxgrid.h"
#include "framework/ui/grid_campos_dados.h"
#include "framework/ui/search/pesquisa.h"
#include "framework/util/globais.h"
#include "support/janela.h"

namespace vyn::ui {
namespace {

// Runs EditorDoAtributo on hand-made dictionary attributes, with no grid and no database. The
// masks come first, because the float rows of the table expect the strings in m.
TEST(GridEditoresTipos, EachControlKindGivesItsEditorAndFloatsTheirMasks) {
  // The registered function serves every later mask lookup until it is replaced. It answers 3 for
  // quantities, 4 for Decimal4 and 0 for the rest, which gives "#,##0.000" and "#,##0.0000", while
  // a 0 for the percentage still ends in two decimals.
  data::RegistraCasasDecimaisSistema([](data::TipoFloatSistema t) {
    return t == data::TipoFloatSistema::Quantidade ? 3 : t == data::TipoFloatSistema::Decimal4 ? 4 : 0;
  });
  // Only the unit value is set here, so the other masks in m have to be filled from the registered
  // decimals. A mask of the wrapper's own goes before the system's.
  data::MascarasFloat proprias;
  proprias.valorUnitario = "#,##0.000000";
  // The lambda returns by value, so m is a copy that outlives tb, which is gone when the lambda
  // ends.
  const data::MascarasFloat m = [&] {
    data::TTB tb("tb");
    tb.Mascaras = proprias;
    return MascarasDe(&tb);
  }();
  EXPECT_EQ(m.valorUnitario, "#,##0.000000");  // the wrapper's own
  EXPECT_EQ(m.quantidade, "#,##0.000");
  EXPECT_EQ(m.percentual, "#,##0.00");  // no decimals: at least two
  // Without a wrapper the masks still come from the registered decimals, so this check has to run
  // before the function is taken away.
  EXPECT_EQ(MascarasDe(nullptr).decimal4, "#,##0.0000");
  // Undone so that other tests in the same process do not get these decimals. The strings already
  // in m stay as they are for the table below.
  data::RegistraCasasDecimaisSistema(nullptr);

  // One row for each rule. The control kind and the dictionary type are separate inputs: with an
  // empty kind the float types choose the calculator editor, and an integer gives no editor. The
  // type is found in upper case too, unlike the CHECKBOX kind.
  struct Caso {
    const char* tipoControle;
    const char* tipo;
    FieldType campo;
    const char* classe;  // nullptr: the column is left as it is
    std::string mascara = {};
  } casos[] = {
      {"CheckBox", "ftString", FieldType::dtAnsiString, "TcxCheckBoxProperties"},
      {"CHECKBOX", "ftString", FieldType::dtAnsiString, nullptr},                        // kinds compare as written
      {"LookupComboBox", "ftString", FieldType::dtAnsiString, "TcxComboBoxProperties"},  // but this one upper-cased
      {"Pesquisa", "ftInteger", FieldType::dtInt32, "TcxButtonEditProperties"},
      {"Memo", "ftMemo", FieldType::dtMemo, "TcxBlobEditProperties"},
      {"Data", "ftDate", FieldType::dtDateTime, "TcxDateEditProperties"},
      {"DataHora", "ftDateTime", FieldType::dtDateTime, "TcxDateEditProperties"},
      {"Hora", "ftTime", FieldType::dtTime, "TcxTimeEditProperties"},
      {"RTF", "ftBlob", FieldType::dtBlob, "TcxRichEditProperties"},
      {"Lista", "ftString", FieldType::dtAnsiString, "TcxImageComboBoxProperties"},
      {"Imagem", "ftBlob", FieldType::dtBlob, "TcxImageProperties"},
      {"", "ftSistemaFloatQuantidade", FieldType::dtDouble, "TcxCalcEditProperties", m.quantidade},
      {"", "FTSISTEMAFLOATVLUNITARIO", FieldType::dtDouble, "TcxCalcEditProperties", m.valorUnitario},
      {"", "ftSistemaFloatPercentual", FieldType::dtDouble, "TcxCalcEditProperties", m.percentual},
      {"", "ftSistemaFatorConversao", FieldType::dtDouble, "TcxCalcEditProperties", m.fatorConversao},
      {"", "ftSistemaFloatDecimal4", FieldType::dtDouble, "TcxCalcEditProperties", m.decimal4},
      {"", "ftCurrency", FieldType::dtCurrency, "TcxCalcEditProperties", ",0.00;-,0.00"},
      {"", "ftFloat", FieldType::dtDouble, "TcxCalcEditProperties", ""},  // the pack's format
      {"", "ftInteger", FieldType::dtInt32, nullptr},
      {"GRADE", "ftString", FieldType::dtAnsiString, nullptr},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(std::string(c.tipoControle) + " " + c.tipo);
    data::TSatrib a;
    a.TipoControle = c.tipoControle;
    a.Tipo = c.tipo;
    // Set on every row, so that the kinds which carry the read-only mark can be told from those
    // which drop it.
    a.SomenteLeitura = true;
    // One attribute read in two ways: the check box splits "S;N" into its checked and unchecked
    // values, while the image takes "ifmFit" as its fit mode, expected below as 3.
    a.PropriedadeControle = std::string(c.tipoControle) == "Imagem" ? "ifmFit" : "S;N";
    a.ValoresLista = {{"Ativa", "A"}, {"Inativa", "I"}};
    const auto p = EditorDoAtributo(a, c.campo, m);
    // The presence has to match before p is read. Rows with no class end at the continue below,
    // since there is nothing more to compare.
    ASSERT_EQ(p.has_value(), c.classe != nullptr);
    if (!p) continue;
    EXPECT_EQ(p->classe, c.classe);
    EXPECT_EQ(p->DisplayFormat, c.mascara);
    const std::string k = c.tipoControle;
    // Read-only from the dictionary, except where the kind has none.
    const bool semLeitura = k == "Data" || k == "DataHora" || k == "Hora" || k == "Imagem" || k == "LookupComboBox";
    EXPECT_EQ(p->ReadOnly, !semLeitura);
    if (k == "CheckBox") {
      EXPECT_EQ(p->ValueChecked, "S");
      EXPECT_EQ(p->ValueUnchecked, "N");
      EXPECT_TRUE(p->ImmediatePost);
    }
    if (k == "Lista")
      EXPECT_EQ(p->Itens, (std::vector<std::pair<std::string, std::string>>{{"Ativa", "A"}, {"Inativa", "I"}}));
    if (k == "Imagem") EXPECT_EQ(p->FitMode, 3);
    if (k == "DataHora") EXPECT_TRUE(p->DataHora);
    if (k == "RTF") EXPECT_EQ(p->Botoes, 2);
  }
}

// The kinds as the grid compares them.
class GridEditores : public GridCamposBanco {
 protected:
  // Changes the dictionary's attributes by field name. The fixtures derived from this one call it
  // first and then add their own changes, so these kinds hold for them too.
  void AjustaCampo(data::TSatrib& f) override {
    if (f.Campo == "ATIVO") f.TipoControle = "CheckBox";
    if (f.Campo == "SITUACAO") f.TipoControle = "Lista";
    if (f.Campo == "COD_GRUPO") f.TipoControle = "Pesquisa";
    if (f.Campo == "TEXTO_RTF") f.TipoControle = "RTF";
  }
  QModelIndex Celula(int linha, const std::string& campo) { return view_->model()->index(linha, Coluna(campo)); }
  // The cast is not checked: the view's item delegate has to be a TDelegateEditores, or the
  // dereference fails.
  TDelegateEditores& Delegado() { return *dynamic_cast<TDelegateEditores*>(view_->itemDelegate()); }
  // Makes the cell current first, so that the dataset stands on its record, then asks the delegate
  // for the editor directly. The view does not know this editor: it neither fills, places nor
  // closes it, so the tests call setEditorData and setModelData themselves and delete the widget.
  QWidget* Editor(int linha, const std::string& campo) {
    view_->setCurrentIndex(Celula(linha, campo));
    QStyleOptionViewItem opcao;
    return Delegado().createEditor(view_->viewport(), opcao, Celula(linha, campo));
  }
  // With the default role this is the caption; with Qt::ToolTipRole the same call gives the
  // column's hint.
  std::string Cabecalho(const std::string& campo, int papel = Qt::DisplayRole) {
    return view_->model()->headerData(Coluna(campo), Qt::Horizontal, papel).toString().toStdString();
  }
};

TEST_F(GridEditores, ColumnsTakeEditorsCaptionsAndHintsOnceTheDataCame) {
  // Read before the set-up, as the check after Loaded compares the caption with this one.
  const std::string antes = Cabecalho("NOME");
  grid_->Loaded();
  // The wrapper's own table: captions kept, hints and editors set.
  EXPECT_EQ(Cabecalho("NOME"), antes);
  EXPECT_EQ(Cabecalho("NOME", Qt::ToolTipRole), "O nome");
  struct Caso {
    const char* campo;
    const char* classe;
  } casos[] = {{"ATIVO", "TcxCheckBoxProperties"},         {"ATIVO2", "TcxTextEditProperties"},
               {"SITUACAO", "TcxImageComboBoxProperties"}, {"COD_GRUPO", "TcxButtonEditProperties"},
               {"NOME_GRUPO", "TcxComboBoxProperties"},    {"VALOR", "TcxCalcEditProperties"},
               {"NUMERO", "TcxTextEditProperties"},        {"TEXTO_RTF", "TcxRichEditProperties"}};
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.campo);
    ASSERT_NE(Delegado().DoCampo(c.campo), nullptr);
    EXPECT_EQ(Delegado().DoCampo(c.campo)->classe, c.classe);
  }
  // S;N shows Sim and Não; a list its description; a currency its mask.
  EXPECT_EQ(Delegado().Texto("ATIVO", Value("S"), FieldType::dtAnsiString), "Sim");
  EXPECT_EQ(Delegado().Texto("ATIVO", Value("N"), FieldType::dtAnsiString), "Não");
  // A value that is neither the checked nor the unchecked one is shown as it is stored.
  EXPECT_EQ(Delegado().Texto("ATIVO", Value("X"), FieldType::dtAnsiString), "X");
  EXPECT_EQ(Delegado().Texto("SITUACAO", Value("I"), FieldType::dtAnsiString), "Inativa");
  EXPECT_EQ(Delegado().Texto("VALOR", Value(1234.5), FieldType::dtCurrency), "1.234,50");
  // Abbreviated names, then forced captions.
  grid_->Set_CamposDisplayAbreviado("NOME;CODIGO");
  EXPECT_EQ(Cabecalho("NOME"), "Nome");
  EXPECT_EQ(Cabecalho("CODIGO"), "Cód");
  EXPECT_EQ(Cabecalho("QTDE"), "Quantidade");  // forced: the description
  grid_->Set_CamposDisplayAbreviado("ATIVO");  // the list only grows
  EXPECT_EQ(Cabecalho("NOME"), "Nome");
  EXPECT_EQ(Cabecalho("ATIVO"), "At");
}

// Follows the late path: the set-up runs over closed data and finds no columns, and opening the
// data afterwards has to bring the editors, unless the switch is off.
TEST_F(GridEditores, ColumnsLoadWhenTheDataArriveAfterTheSetUpUnlessTurnedOff) {
  for (const bool carregar : {true, false}) {
    SCOPED_TRACE(carregar);
    // Replacing the form destroys the old one with its child grid and view, so grid_ and view_
    // point to nothing valid until the next lines set them again.
    form_ = std::make_unique<QWidget>();
    grid_ = new TJUVcxGrid(form_.get());
    view_ = grid_->AdicionaView("tvCampos");
    view_->SetDataSource(&fonte_);
    grid_->_CarregarPropriedadeCamposCases = carregar;
    // Needed in the second round too, because the first one leaves the table open.
    tb_->Close();
    grid_->Loaded();
    // The posted step of the set-up has to be over before the data open. Otherwise it could load
    // the columns itself and hide whether the opening does.
    ASSERT_TRUE(test::Ate([&] { return !grid_->ConfiguracaoPendente(); }));
    EXPECT_EQ(Delegado().DoCampo("ATIVO"), nullptr);
    tb_->Open();
    EXPECT_EQ(Delegado().DoCampo("ATIVO") != nullptr, carregar);
  }
}

// A step onto a read-only column goes on in the direction it came from. From ATIVO2 to SITUACAO
// the step is +1, so the cursor lands on SITUACAO2; from SITUACAO2 back to SITUACAO it is -1 and
// lands on ATIVO2. A jump straight to a column that can be written stays there.
TEST_F(GridEditores, TheCursorPassesOverReadOnlyColumns) {
  grid_->Loaded();
  const int ativo2 = Coluna("ATIVO2"), situacao = Coluna("SITUACAO"), situacao2 = Coluna("SITUACAO2");
  // The three columns have to be neighbours, or the expected landing columns below would not
  // follow from the direction.
  ASSERT_EQ(situacao, ativo2 + 1);  // SITUACAO is read-only
  ASSERT_EQ(situacao2, situacao + 1);
  struct Caso {
    int de, para, chega;
  } casos[] = {{ativo2, situacao, situacao2}, {situacao2, situacao, ativo2}, {ativo2, situacao2, situacao2}};
  for (const Caso& c : casos) {
    view_->setCurrentIndex(view_->model()->index(0, c.de));
    view_->setCurrentIndex(view_->model()->index(0, c.para));
    // Polled, so the check holds whether the cursor is moved on at once or from the event queue.
    ASSERT_TRUE(test::Ate([&] { return view_->currentIndex().column() == c.chega; }));
  }
}

TEST_F(GridEditores, TablesOfTheCasesPropertyServeAPlainDatasetFirstTableWinning) {
  MemTable t("X");
  t.AddColumn({"NOME", FieldType::dtAnsiString, 20});
  t.AddColumn({"TIPO", FieldType::dtAnsiString, 20});
  t.AddColumn({"OUTRA", FieldType::dtAnsiString, 20});
  DataSet dados(std::move(t));
  dados.Open();
  data::TDS fonte{&dados, true};
  view_->SetDataSource(&fonte);
  // The list mixes commas, semicolons, blanks, lower case, a repeated name and a separator at the
  // end. The property gives it back in upper case and otherwise as written, so the splitting has
  // to cope with all of these.
  grid_->Set_TabelasControleCases(" tjuv_grupo , TJUV_CAMPOS;tjuv_grupo;");
  EXPECT_EQ(grid_->_TabelasControleCases(), " TJUV_GRUPO , TJUV_CAMPOS;TJUV_GRUPO;");
  grid_->Loaded();
  EXPECT_EQ(Cabecalho("NOME"), "Nome");  // TJUV_GRUPO's, before TJUV_CAMPOS's "Nome do registro"
  EXPECT_EQ(Cabecalho("TIPO"), "Tipo");
  EXPECT_EQ(Cabecalho("OUTRA"), "OUTRA");  // in neither
  // Back to the fixture's source, because fonte and dados are locals that end with this test while
  // the view lives on.
  view_->SetDataSource(&fonte_);
  grid_->Set_TabelasControleCases("");
}

TEST_F(GridEditores, InitEditLetsTheEventDecideReadOnlyAndEditorsWriteTheRecord) {
  grid_->Loaded();
  std::vector<std::string> entradas;
  // The flag arrives holding what the dictionary says and the handler may change it. The entry is
  // recorded before the change, which is why NOME appears below without " ro" although its editor
  // ends up read-only.
  grid_->OnColEnter = [&](TcxGridDBTableView&, int, QWidget* editor, const std::string& campo, bool& readOnly) {
    entradas.push_back(campo + (readOnly ? " ro" : ""));
    if (campo == "nome") readOnly = true;
  };
  // A check box writes its checked value.
  auto* check = qobject_cast<QCheckBox*>(Editor(1, "ATIVO"));
  ASSERT_NE(check, nullptr);
  Delegado().setEditorData(check, Celula(1, "ATIVO"));
  EXPECT_FALSE(check->isChecked());  // SEGUNDO is N
  check->setChecked(true);
  // Writing the value puts the dataset in edit but does not post. The Cancel below drops the
  // change, so the later steps start from a browsing record.
  Delegado().setModelData(check, view_->model(), Celula(1, "ATIVO"));
  EXPECT_EQ(tb_->State(), DataSetState::dsEdit);
  EXPECT_EQ(tb_->FieldByName("ATIVO").AsString(), "S");
  tb_->Cancel();
  // A list read-only in the dictionary: shown, not written.
  auto* lista = qobject_cast<QComboBox*>(Editor(0, "SITUACAO"));
  ASSERT_NE(lista, nullptr);
  EXPECT_EQ(lista->count(), 2);
  EXPECT_FALSE(lista->isEnabled());
  // Code can change the index of a disabled combo, so the refusal tested here is that of
  // setModelData and not of the widget.
  lista->setCurrentIndex(lista->findText("Inativa"));
  Delegado().setModelData(lista, view_->model(), Celula(0, "SITUACAO"));
  EXPECT_EQ(tb_->FieldByName("SITUACAO").AsString(), "A");
  // Made read-only by the event: nothing written.
  auto* nome = qobject_cast<QLineEdit*>(Editor(0, "NOME"));
  ASSERT_NE(nome, nullptr);
  EXPECT_TRUE(nome->isReadOnly());
  // setText ignores a line edit's read-only state, so the new text does reach the editor and only
  // setModelData can keep it out of the record.
  nome->setText("OUTRO");
  Delegado().setModelData(nome, view_->model(), Celula(0, "NOME"));
  EXPECT_EQ(tb_->FieldByName("NOME").AsString(), "PRIMEIRO");
  EXPECT_EQ(entradas, (std::vector<std::string>{"ativo", "situacao ro", "nome"}));
  // A browsing source without AutoEdit: the search button is off.
  fonte_.AutoEdit = false;
  auto* grupo = qobject_cast<QLineEdit*>(Editor(0, "COD_GRUPO"));
  ASSERT_NE(grupo, nullptr);
  // The button is an action of the line edit, found by its object name. It is off because the
  // dataset is browsing and the source may not start an edit by itself.
  QAction* botao = grupo->findChild<QAction*>("BotaoEditor");
  ASSERT_NE(botao, nullptr);
  EXPECT_FALSE(botao->isEnabled());
  // The editors and their parts leave the Tab order (Tab moves the cell).
  for (QWidget* e : {static_cast<QWidget*>(check), static_cast<QWidget*>(lista), static_cast<QWidget*>(nome),
                     static_cast<QWidget*>(grupo)}) {
    // findChildren leaves out the widget it is called on, so the editor itself is put in front of
    // its parts.
    QList<QWidget*> partes = e->findChildren<QWidget*>();
    partes.prepend(e);
    // The TabFocus bit is also part of StrongFocus and WheelFocus, so those policies fail here as
    // well.
    for (const QWidget* w : partes) EXPECT_FALSE(w->focusPolicy() & Qt::TabFocus) << w->metaObject()->className();
  }
  for (QWidget* w : {static_cast<QWidget*>(check), static_cast<QWidget*>(lista), static_cast<QWidget*>(nome),
                     static_cast<QWidget*>(grupo)})
    delete w;
}

// The typed text is looked up among the rows of the query: an exact match writes the code and the
// name, anything else sets both to NULL. The cases alternate between found and not found, so that
// a clearing always has something to clear or a filling starts from NULL.
TEST_F(GridEditores, LookupComboFillsFromItsQueryAndATextNotInTheListClearsTheTargets) {
  grid_->Loaded();
  struct Caso {
    const char* texto;
    Value codGrupo, nomeGrupo;
  } casos[] = {
      {"PINTURA", Value(2), Value("PINTURA")},
      {"pintura", Value(), Value()},  // an item ignoring case, no row exactly
      {"XYZ", Value(), Value()},
      {"FERRAGENS", Value(1), Value("FERRAGENS")},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.texto);
    auto* combo = qobject_cast<QComboBox*>(Editor(0, "NOME_GRUPO"));
    ASSERT_NE(combo, nullptr);
    // The list is not filled while the editor is being created but from the event queue, so the
    // queue has to run before the items are counted.
    test::RodaFila();              // message 1123
    ASSERT_EQ(combo->count(), 2);  // type A of company 1, by name
    EXPECT_EQ(combo->itemText(0), "FERRAGENS");
    EXPECT_EQ(combo->itemText(1), "PINTURA");
    // Sets the text without choosing an item, as typing does, so the result depends on the text
    // alone.
    combo->setEditText(c.texto);
    Delegado().setModelData(combo, view_->model(), Celula(0, "NOME_GRUPO"));
    EXPECT_EQ(tb_->FieldByName("COD_GRUPO").AsValue(), c.codGrupo);
    EXPECT_EQ(tb_->FieldByName("NOME_GRUPO").AsValue(), c.nomeGrupo);
    // Posted so that the next case starts from this result: "pintura" has to clear the 2 and
    // PINTURA left by the case before it.
    tb_->Post();
    delete combo;
  }
  ASSERT_NE(grid_->QueryLookup(), nullptr);  // one query for every lookup column
}

// A search window that picks the key it is given.
class PesquisaEscolhe : public TPesquisaGeral {
 public:
  // Keeps a reference to the table and a pointer to the caller's string, and owns neither; both
  // have to live until Execute has run. The key is copied.
  PesquisaEscolhe(data::TTB& tabela, std::string chave, std::string* filtro)
      : tabela_(tabela), chave_(std::move(chave)), filtro_(filtro) {}
  void SetConnection(data::TJUVConnection*) override {}
  void SetNomePesquisa(const std::string&) override {}
  // Copies the filter the table carries at the moment the window would open, so the test can see
  // what the grid had set before the search, then answers with the fixed key without showing a
  // window.
  std::string Execute() override {
    *filtro_ = tabela_._Filtro2;
    return chave_;
  }

 private:
  data::TTB& tabela_;
  std::string chave_;
  std::string* filtro_;
};

// Follows a search from the current cell: the handler's condition joins the dictionary's filter,
// the window gives a key, the row found fills the target fields, and the after-search handler runs
// for each of them. The rich-text cell's buttons come last.
TEST_F(GridEditores, SearchColumnFillsTheTargetFieldsAndRichTextCellsOpenTheEditor) {
  data::TTB empresa("tbEmpresa");
  data::SetXTBEmpresa(&empresa);
  std::string filtro;
  // A key in two parts: the 2 ends up in COD_GRUPO. The factory reads this variable each time a
  // window is made, so clearing it later makes the next search return nothing.
  std::string chave = "1;2";
  SetFabricaPesquisaJUV([&](TTTelaPesquisa, data::TTB* tabela) -> std::unique_ptr<TPesquisaGeral> {
    return tabela ? std::make_unique<PesquisaEscolhe>(*tabela, chave, &filtro) : nullptr;
  });
  grid_->Loaded();
  std::vector<std::string> depois;
  // Adds a condition of its own. The grid puts it before the dictionary's condition on TIPO and
  // joins the two with "and".
  grid_->OnAntesInicarPesquisa = [](int, const std::string& campo, std::string& adicional) {
    EXPECT_EQ(campo, "cod_grupo");
    adicional = "COD_EMPRESA = 1";
  };
  grid_->OnDepoisPesquisa = [&](int, const std::string& campo, const std::string& valor) {
    depois.push_back(campo + "=" + valor);
  };
  // PesquisaColuna takes no argument and works on the current cell, so the cell has to be chosen
  // first.
  view_->setCurrentIndex(Celula(0, "COD_GRUPO"));
  grid_->PesquisaColuna();
  EXPECT_EQ(filtro, "COD_EMPRESA = 1 and TIPO = :pJuvFiltro1");  // the record's value bound
  EXPECT_EQ(tb_->State(), DataSetState::dsEdit);
  EXPECT_EQ(tb_->FieldByName("COD_GRUPO").AsInteger(), 2);
  EXPECT_EQ(tb_->FieldByName("NOME_GRUPO").AsString(), "PINTURA");
  // One call for each field filled, both naming the search column: the second carries the value of
  // NOME_GRUPO but still says cod_grupo.
  EXPECT_EQ(depois, (std::vector<std::string>{"cod_grupo=2", "cod_grupo=PINTURA"}));
  // The search wrote without posting, so cancelling brings back the group 1 that the empty search
  // below must leave alone.
  tb_->Cancel();
  // Nothing chosen: nothing changes.
  chave.clear();
  grid_->PesquisaColuna();
  EXPECT_EQ(tb_->FieldByName("COD_GRUPO").AsInteger(), 1);

  // Stands in for the rich-text window and notes whether it was given a data source, and for which
  // field.
  struct WordFalso : TVYNWord {
    std::vector<std::string>* r;
    void Executa(data::TDS* fonte, const std::string& campo) override {
      r->push_back((fonte ? "fonte " : "sem fonte ") + campo);
    }
  };
  std::vector<std::string> abertos;
  SetFabricaVYNWord([&] {
    auto w = std::make_unique<WordFalso>();
    w->r = &abertos;
    return w;
  });
  auto* rtf = qobject_cast<QLineEdit*>(Editor(0, "TEXTO_RTF"));
  ASSERT_NE(rtf, nullptr);
  // Both actions carry the same object name, so they are counted in a loop; findChild would give
  // only the first.
  int botoes = 0;
  for (QAction* a : rtf->actions())
    if (a->objectName() == "BotaoEditor") {
      ++botoes;
      a->trigger();
    }
  EXPECT_EQ(botoes, 2);
  EXPECT_EQ(abertos, (std::vector<std::string>{"fonte texto_rtf", "fonte texto_rtf"}));
  delete rtf;
}

// The date, date-and-time and time cells with the dictionary's kinds.
class GridEditoresDatas : public GridEditores {
 protected:
  void AjustaCampo(data::TSatrib& f) override {
    // The base kinds first, so this fixture adds the three date kinds to them and replaces none.
    GridEditores::AjustaCampo(f);
    if (f.Campo == "DATA") f.TipoControle = "Data";
    if (f.Campo == "DATA_HORA") f.TipoControle = "DataHora";
    if (f.Campo == "HORA") f.TipoControle = "Hora";
  }
  // The cell's editor shown and focused, as a click on the cell opens it.
  QDateTimeEdit* EditorFocado(int linha, const std::string& campo) {
    auto* editor = dynamic_cast<QDateTimeEdit*>(Editor(linha, campo));
    if (!editor) return nullptr;
    Delegado().setEditorData(editor, Celula(linha, campo));
    // The view did not open this editor and so does not place it; it is laid over its cell by
    // hand.
    editor->setGeometry(view_->visualRect(Celula(linha, campo)));
    editor->show();
    editor->setFocus();
    EXPECT_TRUE(test::Ate([&] { return editor->hasFocus(); }));
    return editor;
  }
};

// What is typed into a date cell replaces the date shown, with or without
// slashes; a text that is no date is told once and writes nothing; a
// blank cell left untouched writes nothing; the wheel turns only the
// editor the user focused.
TEST_F(GridEditoresDatas, DateCellsTakeWhatIsTypedOrTellIt) {
  grid_->Loaded();
  tb_->Edit();
  tb_->FieldByName("DATA").SetValue(Value::FromDateTime(*TryStrToDate("04/09/2023")));
  tb_->Post();
  struct Caso {
    const char* campo;
    QString digitado;
    std::string gravado;  // empty: refused
  };
  // Digits alone are read by their count. "25122023" has a four-digit year and "251223" a
  // two-digit one. "251220231430" is 25/12/2023 14:30, but the ten digits of "2512202314" are
  // 25/12/20 and then 23:14. A time alone is kept on day zero, 30/12/1899.
  for (const Caso& c : {Caso{"DATA", "25122023", "25/12/2023 00:00"}, Caso{"DATA", "251223", "25/12/2023 00:00"},
                        Caso{"DATA", "25/12/2023", "25/12/2023 00:00"}, Caso{"DATA", "31/02/2023", ""},
                        Caso{"DATA_HORA", "25/12/2023 14:30", "25/12/2023 14:30"},
                        Caso{"DATA_HORA", "251220231430", "25/12/2023 14:30"}, Caso{"DATA_HORA", "2512202314", "25/12/2020 23:14"}, Caso{"HORA", "1430", "30/12/1899 14:30"},
                        Caso{"HORA", "7:05", "30/12/1899 07:05"}}) {
    SCOPED_TRACE(std::string(c.campo) + " " + c.digitado.toStdString());
    // Emptied for each case, so the number of boxes below belongs to this text only.
    spy_->Limpar();
    const Value antes = tb_->FieldByName(c.campo).AsValue();
    QDateTimeEdit* editor = EditorFocado(0, c.campo);
    ASSERT_NE(editor, nullptr);
    QTest::keyClick(editor, Qt::Key_Right);  // the cursor inside the date shown
    QTest::keyClicks(editor, c.digitado);
    Delegado().setModelData(editor, view_->model(), Celula(0, c.campo));
    Delegado().setModelData(editor, view_->model(), Celula(0, c.campo));  // committed twice, told once
    const Field& f = tb_->FieldByName(c.campo);
    if (c.gravado.empty()) {
      EXPECT_EQ(Caixas().size(), 1u);
      EXPECT_EQ(f.AsValue(), antes);
    } else {
      EXPECT_EQ(Caixas(), std::vector<std::string>{});
      // Compared as text down to the minute; in this format "nn" is the minutes, as "mm" is the
      // month.
      EXPECT_EQ(FormatDateTime("dd/mm/yyyy hh:nn", f.AsDateTime()), c.gravado);
    }
    delete editor;
    // Every case starts from the stored record. This is also what leaves DATA_HORA NULL for the
    // blank cell below.
    if (tb_->State() != DataSetState::dsBrowse) tb_->Cancel();
  }
  // A blank cell opened and left: NULL stays.
  ASSERT_TRUE(tb_->FieldByName("DATA_HORA").IsNull());
  QDateTimeEdit* vazio = EditorFocado(0, "DATA_HORA");
  ASSERT_NE(vazio, nullptr);
  EXPECT_EQ(vazio->text().trimmed(), "");
  Delegado().setModelData(vazio, view_->model(), Celula(0, "DATA_HORA"));
  // Still browsing: the untouched editor did not even start an edit, so there is nothing to post
  // or cancel.
  EXPECT_EQ(tb_->State(), DataSetState::dsBrowse);
  delete vazio;
  // The wheel: an editor without the focus passes it on.
  auto* data = dynamic_cast<QDateTimeEdit*>(Editor(0, "DATA"));
  ASSERT_NE(data, nullptr);
  Delegado().setEditorData(data, Celula(0, "DATA"));
  data->setGeometry(view_->visualRect(Celula(0, "DATA")));
  data->show();
  view_->setFocus();
  ASSERT_TRUE(test::Ate([&] { return view_->hasFocus(); }));
  const QDateTime mostrada = data->dateTime();
  const auto roda = [&] {
    QWheelEvent e(QPointF(5, 5), data->mapToGlobal(QPointF(5, 5)), QPoint(), QPoint(0, 120), Qt::NoButton,
                  Qt::NoModifier, Qt::NoScrollPhase, false);
    // QApplication gives the focus by wheel only for events that come from the window system.
    // Without this mark the check that the editor stays unfocused would pass whatever its focus
    // policy.
    QSpontaneKeyEvent::setSpontaneous(&e);
    // Calls notify directly, because sendEvent would clear the mark just set.
    QApplication::instance()->notify(data, &e);
  };
  roda();
  EXPECT_EQ(data->dateTime(), mostrada);
  EXPECT_FALSE(data->hasFocus());
  data->setFocus();
  ASSERT_TRUE(test::Ate([&] { return data->hasFocus(); }));
  roda();
  // The same notch, now with the focus, has to change the date; this shows that the first one was
  // passed over and not merely lost.
  EXPECT_NE(data->dateTime(), mostrada);
  delete data;
}

// A text that is no value stays in its open cell for the correction, told
// once: Ctrl+S posts nothing, a click on another control does not leave
// the cell; Escape still drops it without a box.
TEST_F(GridEditoresDatas, ATextThatIsNoValueKeepsItsOpenCell) {
  grid_->Loaded();
  tb_->Edit();
  tb_->FieldByName("DATA").SetValue(Value::FromDateTime(*TryStrToDate("04/09/2023")));
  tb_->Post();
  // A line edit takes the focus on a click, so clicking it would normally commit and close the
  // cell's editor.
  auto* fora = new QLineEdit(form_.get());
  fora->setGeometry(0, 360, 100, 30);
  fora->show();
  struct Caso {
    const char* campo;
    QString digitado;
    bool clique;  // else Ctrl+S
    std::string caixa;  // the box's start
  };
  for (const Caso& c : {Caso{"DATA", "31/02/2024", false, "Data inválida em "},
                        Caso{"DATA", "31/02/2024", true, "Data inválida em "}, Caso{"QTDE", "12x", true, ""},
                        Caso{"QTDE", "12x", false, ""}}) {
    SCOPED_TRACE(std::string(c.campo) + (c.clique ? " clique" : " Ctrl+S"));
    spy_->Limpar();
    const QModelIndex celula = Celula(0, c.campo);
    view_->setCurrentIndex(celula);
    // Opened by the view this time, not by Editor(): leaving, saving and Escape have to go through
    // the view's own handling of its open editor.
    view_->edit(celula);
    // A guarded pointer, because the view may delete the editor at any of the steps below; it then
    // turns null instead of dangling.
    QPointer<QWidget> editor = view_->indexWidget(celula);
    ASSERT_NE(editor, nullptr);
    editor->setFocus();
    ASSERT_TRUE(test::Ate([&] { return editor && editor->hasFocus(); }));
    QTest::keyClicks(editor, c.digitado);
    if (c.clique)
      QTest::mouseClick(fora, Qt::LeftButton);
    else
      QTest::keyClick(editor, Qt::Key_S, Qt::ControlModifier);
    // Lets whatever the click or the shortcut queued run first, so that a second box or a late
    // closing would be seen by the checks.
    test::RodaFila();
    const std::vector<std::string> caixas = Caixas();
    ASSERT_EQ(caixas.size(), 1u);
    EXPECT_EQ(caixas[0].substr(0, c.caixa.size()), c.caixa);
    ASSERT_TRUE(editor);
    // The very same widget has to be open, not a new editor made for the cell, which would have
    // lost the typed text.
    EXPECT_EQ(view_->indexWidget(celula), editor.data());
    EXPECT_TRUE(test::Ate([&] { return editor && editor->hasFocus(); }));
    // Asks the database and not the dataset. "12x" must not be saved as 12, nor 31/02/2024 roll
    // over into a date in early March.
    EXPECT_EQ(Conta("select count(*) from TJUV_CAMPOS where QTDE = 12 or DATA >= '2024-02-01'"), 0);
    EXPECT_EQ(Conta("select count(*) from TJUV_CAMPOS where DATA = '2023-09-04'"), 1);
    QTest::keyClick(editor, Qt::Key_Escape);
    test::RodaFila();
    // The boxes were not emptied since the case began, so one still means that Escape added none.
    EXPECT_EQ(Caixas().size(), 1u);
    EXPECT_EQ(view_->indexWidget(celula), nullptr);
    if (tb_->State() != DataSetState::dsBrowse) tb_->Cancel();
  }
}

// The dictionary narrowed NOME below what is stored: the cell shows it
// whole, and a key typed does not save it cut to the new size.
class GridEditoresCurtos : public GridEditores {
 protected:
  // The comma joins both assignments into one statement, so the if governs the type and the size
  // alike.
  void AjustaCampo(data::TSatrib& f) override {
    GridEditores::AjustaCampo(f);
    if (f.Campo == "NOME") f.Tipo = "ftString", f.Tamanho = 5;
  }
};

TEST_F(GridEditoresCurtos, AStoredTextLongerThanTheFieldIsNotCut) {
  grid_->Loaded();
  tb_->Edit();
  // Fourteen letters against a field size of 5. Posted first, so the long text is what the editor
  // finds stored.
  tb_->FieldByName("NOME").SetValue(Value("Parafuso longo"));
  tb_->Post();
  auto* editor = qobject_cast<QLineEdit*>(Editor(0, "NOME"));
  ASSERT_NE(editor, nullptr);
  Delegado().setEditorData(editor, Celula(0, "NOME"));
  // A line edit limited to 5 letters would already cut the text here, when it is filled.
  EXPECT_EQ(editor->text().toStdString(), "Parafuso longo");
  editor->setGeometry(view_->visualRect(Celula(0, "NOME")));
  editor->show();
  editor->setFocus();
  ASSERT_TRUE(test::Ate([&] { return editor->hasFocus(); }));
  // End drops any selection made with the focus, so Backspace takes the last letter only and not
  // the whole text.
  QTest::keyClick(editor, Qt::Key_End);
  QTest::keyClick(editor, Qt::Key_Backspace);
  Delegado().setModelData(editor, view_->model(), Celula(0, "NOME"));
  if (tb_->State() != DataSetState::dsBrowse) tb_->Post();
  // Read back from the database: thirteen letters, the stored text less the one deleted, and not
  // "Paraf".
  EXPECT_EQ(Conta("select count(*) from TJUV_CAMPOS where NOME = 'Parafuso long'"), 1);
  delete editor;
}

}  // namespace
}  // namespace vyn::ui
