// The framework's edits: picture masks, regional numbers, check box
// values, binding through typing, focus colours, the dictionary's settings,
// the rich-text editor, and the skinned button.
#include "framework/ui/controls/controles_edit.h"

#include <gtest/gtest.h>
#include <QApplication>
#include <QDialog>
#include <QTest>
#include <QTextEdit>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "framework/data/dictionary/dicionario.h"
#include "framework/data/tb/tb.h"
#include "framework/ui/na_janela.h"
#include "framework/ui/vinculo_test_dados.h"
#include "framework/util/globais.h"
#include "framework/util/rtf_texto.h"

namespace vyn::ui {
namespace {

// One row of the mask table. The mask is compiled, the text is handed to Valida, and both the
// state returned and the text left behind are compared.
struct CasoMascara {
  const char* mascara;
  const char* texto;
  QValidator::State esperado;
  const char* depois;  // the text after validation (case changes)
};

// Each state has its own meaning here: Acceptable is a finished text, Intermediate one that more
// typing could finish, and Invalid one that no further key can mend. "12" under "###" is
// Intermediate, while "12a" is already Invalid.
TEST(Mascara, PictureMasksValidateAsTyped) {
  test::Aplicacao();
  const auto A = QValidator::Acceptable, I = QValidator::Intermediate, N = QValidator::Invalid;
  // In "[#]#" the bracketed digit is optional: "7" is complete, "78" fills both places and "789"
  // has one digit too many. "*3#" wants three digits, while a bare "*#" takes a run of them. In
  // "*#-#" the run has to stop so that the dash and the last digit still match. "&" turns its
  // letter to upper case, so "&*?" changes "abc" to "Abc", and ";" makes the sign after it a
  // literal.
  const std::vector<CasoMascara> casos = {
      {"###", "123", A, "123"},
      {"###", "12", I, "12"},
      {"###", "12a", N, "12a"},
      {"###", "1234", N, "1234"},
      {"???", "abc", A, "abc"},
      {"???", "ab1", N, "ab1"},
      {"&&", "ab", A, "AB"},
      {"&&", "a1", N, "a1"},
      {"@@", "a1", A, "a1"},
      {"!!", "a1", A, "A1"},
      {";#;*#", "#*5", A, "#*5"},
      {"[#]#", "7", A, "7"},
      {"[#]#", "78", A, "78"},
      {"[#]#", "789", N, "789"},
      {"{S,N}", "S", A, "S"},
      {"{S,N}", "X", N, "X"},
      {"{Sim,Nao}", "Si", I, "Si"},
      {"*3#", "123", A, "123"},
      {"*3#", "12", I, "12"},
      {"*#", "98765", A, "98765"},
      {"*#-#", "1234-5", A, "1234-5"},
      {"(##)####-####", "(11)3456-7890", A, "(11)3456-7890"},
      {"(##)####-####", "(11)34", I, "(11)34"},
      {"#,##", "1,23", A, "1,23"},  // a comma outside braces is itself
      {"&*?", "abc", A, "Abc"},
      {"###", "", A, ""},  // a blank field
  };
  for (const CasoMascara& c : casos) {
    auto m = MascaraPicture::Compila(c.mascara);
    // An ASSERT, since m is dereferenced on the next lines and a mask that failed to compile would
    // have nothing to point at.
    ASSERT_TRUE(m) << c.mascara;
    // A variable of its own and not a temporary, because Valida changes the text in place; the
    // second check reads what it left.
    QString texto = QString::fromUtf8(c.texto);
    EXPECT_EQ(m->Valida(texto), c.esperado) << c.mascara << " / " << c.texto;
    EXPECT_EQ(texto.toStdString(), c.depois) << c.mascara << " / " << c.texto;
  }
}

// The masks break off or close wrongly: a bracket or brace left open, a "]" with no opening, a ";"
// with no sign to escape, and a "*" with nothing to repeat, alone or inside a group. The result
// tests as false and the reason comes back through the second argument.
TEST(Mascara, UnreadableMasksAreRefusedWithTheReason) {
  for (const char* mascara : {"[##", "##]", "{S,N", "#;", "*", "[*]", "{a,*}"}) {
    std::string erro;
    EXPECT_FALSE(MascaraPicture::Compila(mascara, &erro)) << mascara;
    EXPECT_FALSE(erro.empty()) << mascara;
  }
}

// Fixture for the edits, on top of the shared product dataset, source and window. MudaCor and
// XNomeSkin are global, so they are reset on both sides of a test; a skin or focus colour left on
// would change what the next test sees.
class Edits : public test::ComProdutos {
 protected:
  void SetUp() override {
    test::ComProdutos::SetUp();
    util::Globais().MudaCor = false;
    util::Globais().XNomeSkin.clear();
  }
  void TearDown() override {
    util::Globais().MudaCor = false;
    util::Globais().XNomeSkin.clear();
    // AjustaTakesTheDictionaryOfTheBoundTable publishes a dictionary for the whole process;
    // emptying it here keeps later tests from finding its masks and read-only flags.
    data::EsvaziaTabelasSistema();
    test::ComProdutos::TearDown();
  }
  // An open table TEXTO of one blob field holding those documents.
  static std::unique_ptr<DataSet> Textos(std::initializer_list<const char*> documentos) {
    MemTable t("TEXTO");
    t.AddColumn(Column{"TEXTO", FieldType::dtBlob});
    for (const char* d : documentos) t.AppendRow({Value::FromBytes(d)});
    // The table is moved into the dataset, which is opened before it is returned, so callers can
    // read its fields at once.
    auto dados = std::make_unique<DataSet>(std::move(t));
    dados->Open();
    return dados;
  }
  // Binds a rich edit to the blob of Textos. The window is its parent, but the tests pass a source
  // that is local to them, so they delete the edit themselves before that source goes out of
  // scope.
  TTBRichEdit* RichDe(data::TDS& fonte) {
    auto* rich = new TTBRichEdit(&janela_);
    rich->SetDataField("TEXTO");
    rich->SetDataSource(&fonte);
    return rich;
  }
};

TEST_F(Edits, MaskTypingFillsLiteralsAndUnreadableMaskIsALogLine) {
  TTBEdit edit(&janela_);
  // The object name is what the log line below uses to say which edit had the bad mask.
  edit.setObjectName("eFone");
  ASSERT_TRUE(AplicaMascara(edit, "(##)####-####"));
  edit.setFocus();
  // Ten digits are typed and thirteen characters result: the parentheses and the dash come from
  // the mask.
  QTest::keyClicks(&edit, "1134567890");
  EXPECT_EQ(edit.text().toStdString(), "(11)3456-7890");
  QTest::keyClicks(&edit, "1");  // full: refused
  EXPECT_EQ(edit.text().toStdString(), "(11)3456-7890");

  EXPECT_FALSE(AplicaMascara(edit, "[##"));
  // A refused mask also takes away the validator of the earlier good one, so the edit is left
  // unmasked and not under a stale mask.
  EXPECT_EQ(edit.validator(), nullptr);
  ASSERT_EQ(Linhas().size(), 1u);
  EXPECT_NE(Linhas()[0].find("eFone: máscara '[##' ignorada"), std::string::npos) << Linhas()[0];
}

TEST_F(Edits, TypingWritesThroughAnEditingDatasetAndIsRefusedWhileBrowsing) {
  TTBEdit* edit = Novo<TTBEdit>("NOME");
  EXPECT_EQ(edit->_Text(), "Parafuso");
  dados_->Next();
  EXPECT_EQ(edit->_Text(), "Porca");
  // Browsing without AutoEdit: the edit takes no typing.
  edit->setFocus();
  // The source does not start editing by itself here, so the key has to be dropped: neither the
  // text nor the dataset's state may change.
  QTest::keyClicks(edit, "x");
  EXPECT_EQ(edit->_Text(), "Porca");
  EXPECT_EQ(dados_->State(), DataSetState::dsBrowse);
  // AutoEdit: the first key puts the dataset into editing.
  fonte_.AutoEdit = true;
  // AutoEdit was switched on after the edit had been bound, so the binding is made again before
  // the next key is typed.
  edit->Vinculo().Religa();
  // Position 5 is the end of "Porca", so the "s" makes "Porcas".
  edit->setCursorPosition(5);
  QTest::keyClicks(edit, "s");
  EXPECT_EQ(dados_->State(), DataSetState::dsEdit);
  EXPECT_EQ(dados_->FieldByName("NOME").AsString(), "Porcas");
  dados_->Post();
  dados_->First();
  EXPECT_EQ(edit->_Text(), "Parafuso");
  // Read from the table itself, since the dataset already stands on the first record: row 1 is the
  // second product and column 1 its NOME, so the post went to the record that was edited.
  EXPECT_EQ(dados_->Table().Rows()[1][1].AsString(), "Porcas");
}

// A value stored longer than the field takes now (the column narrowed
// since) is shown whole and a key typed does not save it cut.
TEST_F(Edits, AStoredValueLongerThanTheFieldIsNotCut) {
  MemTable t = test::Produtos();
  // 45 characters, meant to be more than the NOME column takes. The row goes straight into the
  // table, so the long value is in place before an edit sees it.
  const std::string longo(45, 'x');
  t.AppendRow({4, longo, 40, 1.0, "1", Value()});
  // The source lets go of the old dataset first, because the assignment to dados_ destroys it; the
  // new one is attached once it is open and on the long row.
  fonte_.DataSet = nullptr;
  dados_ = std::make_unique<DataSet>(t);
  dados_->Open();
  dados_->Last();
  fonte_.DataSet = dados_.get();
  fonte_.AutoEdit = true;
  TTBEdit* edit = Novo<TTBEdit>("NOME");
  EXPECT_EQ(edit->_Text(), longo);
  edit->setFocus();
  // Focus arrives through the event loop, so the test waits for it; keys and the leaving by Tab
  // depend on it.
  ASSERT_TRUE(test::Ate([&] { return edit->hasFocus(); }));
  QTest::keyClick(edit, Qt::Key_End);
  QTest::keyClick(edit, Qt::Key_Backspace);
  QTest::keyClick(edit, Qt::Key_Tab);
  // One Backspace at the end takes 45 characters to 44. A smaller count would mean that the value
  // had been cut to the column's width on the way.
  EXPECT_EQ(dados_->FieldByName("NOME").AsString(), std::string(44, 'x'));
  dados_->Cancel();
}

TEST_F(Edits, UnboundEditIsAPlainEdit) {
  TTBEdit edit(&janela_);
  edit.setText("livre");
  // A field name without a source binds nothing, so the text set before it stays.
  edit.SetDataField("NOME");  // no source
  EXPECT_EQ(edit._Text(), "livre");
  edit.show();
  edit.setFocus();
  // Moves the cursor to the end without selecting, so that the "!" is added and does not replace
  // the text.
  edit.end(false);
  QTest::keyClicks(&edit, "!");
  EXPECT_EQ(edit._Text(), "livre!");
  // A source without a dataset: the same.
  data::TDS vazia;
  // The source has no dataset, so there is no field to read: the edit must keep its text and log
  // nothing.
  edit.SetDataSource(&vazia);
  EXPECT_EQ(edit._Text(), "livre!");
  EXPECT_TRUE(Linhas().empty());
}

// A plain edit on a number field takes numbers as the number edit and the
// grid's cells do: the text that is none is kept as typed (no key of it
// dropped), told on leaving (and logged), and stops the post.
TEST_F(Edits, NonNumberTypedIntoANumberFieldIsLoggedOnLeaving) {
  fonte_.AutoEdit = true;
  TTBEdit* edit = Novo<TTBEdit>("QTDE");
  edit->setObjectName("eQtde");
  edit->setFocus();
  // With the stored number selected, the first key replaces it; otherwise the digits would be
  // added to it.
  edit->selectAll();
  QTest::keyClicks(edit, "12a");
  EXPECT_TRUE(Linhas().empty());  // still typing
  // Return checks the text just as leaving the edit does, so the log line and the box appear now
  // and not during the typing.
  QTest::keyClick(edit, Qt::Key_Return);
  ASSERT_EQ(Linhas().size(), 1u);
  EXPECT_NE(Linhas()[0].find("eQtde: campo QTDE: '12a' não é um valor válido"), std::string::npos) << Linhas()[0];
  ASSERT_EQ(caixas_->Caixas().size(), 1u);
  EXPECT_EQ(caixas_->Caixas()[0].texto, "Número inválido em QTDE: 12a");
  EXPECT_EQ(edit->_Text(), "12a");
  // While the edit holds a text that is no number, the post is aborted; otherwise the record would
  // be saved without what the user sees on the screen.
  EXPECT_THROW(dados_->Post(), DataSetAbort);
  // A decimal is no integer: refused the same way.
  caixas_->Limpar();
  edit->selectAll();
  QTest::keyClicks(edit, "1,5");
  QTest::keyClick(edit, Qt::Key_Return);
  ASSERT_EQ(caixas_->Caixas().size(), 1u);
  EXPECT_EQ(caixas_->Caixas()[0].texto, "Número inválido em QTDE: 1,5");
  edit->selectAll();
  // The dot is read as a thousands separator, so this is the integer 1200 and the field takes it,
  // which also ends the refusal of the texts before it.
  QTest::keyClicks(edit, "1.200");
  QTest::keyClick(edit, Qt::Key_Return);
  EXPECT_EQ(dados_->FieldByName("QTDE").AsInteger(), 1200);
  dados_->Cancel();
}

// The limit counts characters and not bytes. "€" takes three bytes in UTF-8, so kMaxTextoLog of
// them are three times that many bytes and still stay whole; one character over the limit brings
// the cut and the "...".
TEST(TextoParaLog, CutsPastTheLimitByCharacters) {
  const auto repete = [](std::string_view parte, size_t vezes) {
    std::string r;
    for (size_t i = 0; i < vezes; ++i) r += parte;
    return r;
  };
  struct Caso {
    std::string texto, esperado;
  };
  const std::vector<Caso> casos = {
      {"", ""},
      {repete("a", kMaxTextoLog), repete("a", kMaxTextoLog)},
      {repete("a", kMaxTextoLog + 1), repete("a", kMaxTextoLog) + "..."},
      {repete("ç", kMaxTextoLog + 5), repete("ç", kMaxTextoLog) + "..."},  // never inside a character
      {repete("€", kMaxTextoLog), repete("€", kMaxTextoLog)},
  };
  for (const Caso& c : casos) EXPECT_EQ(TextoParaLog(c.texto), c.esperado) << c.texto.size();
}

// What the user typed reaches the log cut, the reason still said.
TEST_F(Edits, LongTypedTextIsCutInTheLogLine) {
  fonte_.AutoEdit = true;
  // One over-long text typed into one field. motivo is the piece of the log line that must survive
  // the cut: its start for QTDE and the reason at its end for PRECO.
  struct Caso {
    const char* campo;
    std::string digitado;
    const char* motivo;
  };
  const std::vector<Caso> casos = {
      {"QTDE", std::string(600, 'a'), "eCaso: campo QTDE: 'aaaa"},
      {"PRECO", "1." + std::string(600, '1'), "' não é um valor válido"},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.campo);
    // The lines of the earlier case are still in the log, so the count is taken now and exactly
    // one more is expected.
    const size_t antes = Linhas().size();
    // The two edit classes meet in EditDados; the cast gives both branches of the conditional the
    // same pointer type.
    EditDados* edit = std::string(c.campo) == "PRECO" ? static_cast<EditDados*>(Novo<TJUVcxDBCalcEdit>(c.campo))
                                                      : Novo<TTBEdit>(c.campo);
    edit->setObjectName("eCaso");
    edit->setFocus();
    edit->selectAll();
    QTest::keyClicks(edit, QString::fromStdString(c.digitado));
    QTest::keyClick(edit, Qt::Key_Return);
    ASSERT_EQ(Linhas().size(), antes + 1);
    const std::string linha = Linhas().back();
    EXPECT_NE(linha.find(c.motivo), std::string::npos) << linha;
    EXPECT_NE(linha.find("..."), std::string::npos) << linha;
    // The slack of 200 leaves room for the edit's name, the field and the reason. The uncut text
    // of about 600 characters is what this bound is there to catch.
    EXPECT_LT(linha.size(), kMaxTextoLog + 200) << linha;
    // The refused text is dropped with the record's changes and the edit is deleted, so the next
    // case starts with one edit and a browsing dataset.
    dados_->Cancel();
    delete edit;
  }
}

// Follows one edit through the states that decide its background: browsing, editing, read-only and
// fixed colour. The second edit is there to give the focus somewhere to go.
TEST_F(Edits, FocusColoursFollowMudaCorFixaCorAndReadOnly) {
  util::Globais().MudaCor = true;
  TTBEdit* edit = Novo<TTBEdit>("NOME");
  TTBEdit* outro = Novo<TTBEdit>("QTDE");
  // Reads the Base role of the palette, the background an edit is painted with.
  const auto fundo = [](QWidget* w) { return w->palette().color(QPalette::Base); };
  const QColor antes = fundo(edit);
  // Browsing: no colours.
  edit->setFocus();
  EXPECT_EQ(fundo(edit), antes);
  outro->setFocus();
  // Editing: hint colours on entering, typing colour on leaving.
  dados_->Edit();
  edit->setFocus();
  // The colours are set when the focus really arrives or leaves, so each move is waited for before
  // they are compared.
  ASSERT_TRUE(test::Ate([&] { return edit->hasFocus(); }));
  EXPECT_EQ(fundo(edit), clCorHint());
  EXPECT_EQ(edit->palette().color(QPalette::Text), clCorFonteHint());
  outro->setFocus();
  ASSERT_TRUE(test::Ate([&] { return outro->hasFocus(); }));
  EXPECT_EQ(fundo(edit), clCorDigitacao());
  // Read-only: none on entering, the read-only background on leaving.
  edit->SetReadOnly(true);
  // The typing colour is still on from the last leaving. The palette is cleared first, so that
  // neutro is the plain background and the next check can tell whether entering changed it.
  edit->setPalette(QPalette());
  const QColor neutro = fundo(edit);
  edit->setFocus();
  ASSERT_TRUE(test::Ate([&] { return edit->hasFocus(); }));
  EXPECT_EQ(fundo(edit), neutro);
  // Calls the leaving step directly, without moving the focus, and expects the read-only
  // background.
  edit->Exit();
  EXPECT_EQ(fundo(edit), CorQt(util::clCorFundo));
  // _FixaCor: none at all.
  TTBEdit* fixo = Novo<TTBEdit>("NOME");
  fixo->Set_FixaCor(true);
  // Taken before the focus comes, then compared after entering and again after leaving.
  const QColor proprio = fundo(fixo);
  fixo->setFocus();
  ASSERT_TRUE(test::Ate([&] { return fixo->hasFocus(); }));
  EXPECT_EQ(fundo(fixo), proprio);
  outro->setFocus();
  ASSERT_TRUE(test::Ate([&] { return outro->hasFocus(); }));
  EXPECT_EQ(fundo(fixo), proprio);
  dados_->Cancel();
}

// Ajusta looks up the bound field in the published dictionary and applies its description, mask
// and read-only flag. Which table it looks in depends on the control: the edits take it from the
// TTB they are bound to, the rich edit from its argument.
TEST_F(Edits, AjustaTakesTheDictionaryOfTheBoundTable) {
  data::TSatrib nome;
  nome.Campo = "NOME";
  nome.Descricao = "Nome do produto";
  nome.Tipo = "ftString";
  nome.Mascara = "&*?";
  data::TSatrib qtde;
  qtde.Campo = "QTDE";
  qtde.Tipo = "FTINTEGER";
  qtde.Mascara = "###";
  qtde.SomenteLeitura = true;
  data::TSTabela tabela;
  tabela.NomeTabela = "TPRODUTO";
  tabela.Campos = {nome, qtde};
  // Replaces the dictionary of the whole process; the fixture's TearDown empties it again.
  data::PublicaTabelasSistema(std::make_shared<data::Dicionario>(data::TArrayOfTabela{tabela}));

  data::TTB tb("tbProduto");
  tb.SetTableName("TPRODUTO");
  tb.SetData(test::Produtos());  // its fields; opening wants a connection
  fonte_.DataSet = &tb;
  TTBEdit* eNome = Novo<TTBEdit>("nome");
  // The name passed is no table of the dictionary, yet the settings arrive, since the table comes
  // from the bound TTB. The field is found as "nome" although the dictionary spells it "NOME".
  eNome->Ajusta("ignorada");
  EXPECT_EQ(eNome->_Descricao(), "Nome do produto");
  ASSERT_NE(eNome->validator(), nullptr);
  EXPECT_FALSE(eNome->ReadOnly());
  TTBEdit* eQtde = Novo<TTBEdit>("QTDE");
  eQtde->Ajusta();
  EXPECT_TRUE(eQtde->ReadOnly());
  // A read-only edit can still be clicked, to copy from it for instance, but Tab passes it by.
  EXPECT_EQ(eQtde->focusPolicy(), Qt::ClickFocus);
  EXPECT_EQ(eQtde->validator(), nullptr);  // not a text field
  // A field the dictionary does not know: nothing changes.
  TTBEdit* ePreco = Novo<TTBEdit>("PRECO");
  ePreco->Ajusta();
  EXPECT_TRUE(ePreco->_Descricao().empty());
  // Not a TTB: nothing either.
  fonte_.DataSet = dados_.get();
  // dados_ is a plain DataSet with no table name to look up, so the description stays empty even
  // though the dictionary knows NOME.
  TTBEdit* solto = Novo<TTBEdit>("NOME");
  solto->Ajusta();
  EXPECT_TRUE(solto->_Descricao().empty());
  // The rich edit takes the table it is given.
  TTBRichEdit* rich = Novo<TTBRichEdit>("QTDE");
  // The source still points at the plain dataset, so the table can come from nowhere but the
  // argument, which is matched in lower case too.
  rich->Ajusta("tproduto");
  EXPECT_TRUE(rich->ReadOnly());
  EXPECT_EQ(rich->focusPolicy(), Qt::ClickFocus);
  // tb is local to the test while the source and the edits belong to the fixture, so the test ends
  // with the source pointing at no dataset.
  fonte_.DataSet = nullptr;
}

TEST(NumeroRegional, ReadAndWrittenWithDecimalCommaAndThousandsDots) {
  // A text and the number it reads as; nullopt stands for a text that is refused, so that it
  // cannot be mistaken for zero.
  struct Caso {
    const char* texto;
    std::optional<double> valor;
  };
  // Dots are accepted as thousands separators when they stand in the right places: "1.234.567" is
  // read, "12.34" is not, as two digits follow its dot. Grouping may be left out, blanks around
  // the number are dropped, and an empty text is no number.
  for (const Caso& c : std::vector<Caso>{{"1.234,5", 1234.5},
                                         {"1234,5", 1234.5},
                                         {"-0,25", -0.25},
                                         {"1.234.567", 1234567.0},
                                         {" 7 ", 7.0},
                                         {"12.34", std::nullopt},
                                         {"1,2,3", std::nullopt},
                                         {"abc", std::nullopt},
                                         {"", std::nullopt}})
    EXPECT_EQ(LeNumeroRegional(c.texto), c.valor) << c.texto;
  // Without a format the decimals are those the value needs, one for 1234.5 and three for the
  // next. The format is written with a comma for thousands and a dot for decimals, but the result
  // comes out the regional way, so 2 gives "2,00".
  EXPECT_EQ(NumeroRegional(1234.5), "1.234,5");
  EXPECT_EQ(NumeroRegional(-1234567.125), "-1.234.567,125");
  EXPECT_EQ(NumeroRegional(2, "#,##0.00"), "2,00");
}

// Runs one regional edit through a good number, two refused texts and a blank, all in the same
// editing record.
TEST_F(Edits, RegionalEditShowsAndWritesNumbersAndTellsWhatIsNone) {
  fonte_.AutoEdit = true;
  TJUVcxDBCalcEdit* preco = Novo<TJUVcxDBCalcEdit>("PRECO");
  EXPECT_EQ(preco->text().toStdString(), "1.234,5");
  preco->setFocus();
  preco->selectAll();
  QTest::keyClicks(preco, "2.500,75");
  QTest::keyClick(preco, Qt::Key_Return);
  EXPECT_DOUBLE_EQ(dados_->FieldByName("PRECO").AsFloat(), 2500.75);
  // Letters or a wrong grouping are no number: told once in a box (and
  // logged), the text kept for the correction, the field as it was
  // while the text was a number.
  for (const char* texto : {"abc", "12.34"}) {
    SCOPED_TRACE(texto);
    // Cleared for each text, so the single box expected below belongs to this text and not to the
    // one before.
    caixas_->Limpar();
    preco->selectAll();
    QTest::keyClicks(preco, texto);
    QTest::keyClick(preco, Qt::Key_Return);
    // The second Return meets the same text again; it must not bring a second box.
    QTest::keyClick(preco, Qt::Key_Return);
    EXPECT_EQ(preco->text().toStdString(), texto);
    ASSERT_EQ(caixas_->Caixas().size(), 1u);
    EXPECT_EQ(caixas_->Caixas()[0].texto, std::string("Número inválido em PRECO: ") + texto);
  }
  // The post waits for the correction.
  EXPECT_THROW(dados_->Post(), DataSetAbort);
  EXPECT_EQ(dados_->State(), DataSetState::dsEdit);
  ASSERT_FALSE(Linhas().empty());
  EXPECT_NE(Linhas().back().find("'12.34' não é um valor válido"), std::string::npos) << Linhas().back();
  // Blank is NULL.
  preco->selectAll();
  // Clearing the text reaches the field at once, with no Return, and counts as NULL and not as a
  // refused text.
  QTest::keyClick(preco, Qt::Key_Delete);
  EXPECT_TRUE(dados_->FieldByName("PRECO").IsNull());
  dados_->Cancel();
}

TEST_F(Edits, CheckBoxStoresOneAndZero) {
  struct Caso {
    Value armazenado;
    bool marcado;
  };
  // Of the stored values just "1" checks the box; NULL and a foreign "S" show as unchecked, the
  // same as "0".
  TTBCheckBox* check = Novo<TTBCheckBox>("ATIVO");
  dados_->Edit();
  for (const Caso& c :
       std::vector<Caso>{{Value("1"), true}, {Value("0"), false}, {Value(), false}, {Value("S"), false}}) {
    dados_->FieldByName("ATIVO").SetValue(c.armazenado);
    EXPECT_EQ(check->Checked(), c.marcado) << c.armazenado.AsString();
  }
  // The last case left the box unchecked, so the first click stores "1" and the second "0".
  check->click();
  EXPECT_EQ(dados_->FieldByName("ATIVO").AsString(), "1");
  check->click();
  EXPECT_EQ(dados_->FieldByName("ATIVO").AsString(), "0");
  dados_->Post();
  // Browsing: a click is undone.
  check->click();
  EXPECT_FALSE(check->Checked());
  EXPECT_EQ(dados_->FieldByName("ATIVO").AsString(), "0");
}

// Here the stored form follows the field's type: a boolean field gets a boolean, a text field the
// word "True" or "False".
TEST_F(Edits, SkinnedCheckBoxStoresBooleansOrTrueFalse) {
  MemTable t("T");
  t.AddColumn(Column{"LIGADO", FieldType::dtBoolean});
  t.AddColumn(Column{"TEXTO", FieldType::dtWideString, 5});
  t.AppendRow({true, "False"});
  DataSet ds(std::move(t));
  ds.Open();
  // The second member turns AutoEdit on, so the click itself starts the editing and no Edit() is
  // called.
  data::TDS fonte{&ds, true};
  TJUVcxDBCheckBox ligado(&janela_), texto(&janela_);
  ligado.SetDataField("LIGADO");
  ligado.SetDataSource(&fonte);
  texto.SetDataField("TEXTO");
  texto.SetDataSource(&fonte);
  EXPECT_TRUE(ligado.Checked());
  EXPECT_FALSE(texto.Checked());
  ligado.click();
  texto.click();
  EXPECT_EQ(ds.FieldByName("LIGADO").AsValue(), Value(false));
  EXPECT_EQ(ds.FieldByName("TEXTO").AsString(), "True");
  ds.Cancel();
}

TEST_F(Edits, ButtonEditRunsItsButton) {
  TJUVcxDBButtonEdit* edit = Novo<TJUVcxDBButtonEdit>("NOME");
  int cliques = 0;
  edit->Botao()->trigger();  // nothing set: nothing happens
  // aoClicar starts out empty, which the trigger above has to survive; once it is set, each
  // trigger runs it once and leaves the edit's text alone.
  edit->aoClicar = [&] { ++cliques; };
  edit->Botao()->trigger();
  EXPECT_EQ(cliques, 1);
  EXPECT_EQ(edit->_Text(), "Parafuso");
}

TEST_F(Edits, SpinAndMemoFollowAndWrite) {
  TTBSpinEdit* spin = Novo<TTBSpinEdit>("QTDE");
  TJUVcxDBMemo* memo = Novo<TJUVcxDBMemo>("NOME");
  EXPECT_EQ(spin->value(), 10);
  EXPECT_EQ(memo->toPlainText().toStdString(), "Parafuso");
  EXPECT_TRUE(spin->isReadOnly());  // browsing, no AutoEdit
  EXPECT_TRUE(memo->isReadOnly());
  dados_->Edit();
  EXPECT_FALSE(spin->isReadOnly());
  // Values set from code are written to the field just as typed ones are, provided the dataset is
  // editing.
  spin->setValue(42);
  memo->setPlainText("Parafuso sextavado");
  EXPECT_EQ(dados_->FieldByName("QTDE").AsInteger(), 42);
  EXPECT_EQ(dados_->FieldByName("NOME").AsString(), "Parafuso sextavado");
  dados_->Cancel();
  // Cancel gives the record its old values back, and both controls read them again without being
  // told.
  EXPECT_EQ(spin->value(), 10);
  EXPECT_EQ(memo->toPlainText().toStdString(), "Parafuso");
}

TEST_F(Edits, RichEditKeepsRtfAndItsEditorFollowsTheState) {
  const auto dados = Textos({"{\\rtf1\\ansi {\\b Negrito} e normal\\par}"});
  DataSet& textos = *dados;
  data::TDS fonte{&textos, false};
  TTBRichEdit* rich = RichDe(fonte);
  // The final \par leaves a line break at the end of the plain text, hence the trimming.
  EXPECT_EQ(rich->toPlainText().trimmed().toStdString(), "Negrito e normal");
  EXPECT_EQ(rich->EditorCaption().toStdString(), "Editor de Texto do Sistema");
  EXPECT_EQ(rich->font().family().toStdString(), "Arial");
  EXPECT_EQ(rich->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);

  // The editor of a browsing dataset is read-only; confirmed, it changes nothing.
  bool somenteLeitura = false;
  std::string titulo;
  // Prepares the answer to the editor's dialog before Execute opens it: the handler notes the
  // title and the read-only state, may replace the text, and accepts. escreve is captured by value
  // because the handler runs after this call has returned.
  const auto responde = [&](bool escreve) {
    return std::make_unique<test::NaJanela<QDialog>>(
        [&, escreve](QDialog& janela) {
          titulo = janela.windowTitle().toStdString();
          auto* editor = janela.findChild<QTextEdit*>();
          ASSERT_NE(editor, nullptr);
          somenteLeitura = editor->isReadOnly();
          if (escreve) editor->setPlainText("Novo texto");
          janela.accept();
        },
        QStringLiteral("EditorTextoSistema"));
  };
  {
    const auto na = responde(false);
    EXPECT_TRUE(rich->Execute());
    // Proves that the handler ran; otherwise the title and the read-only flag below would still be
    // the values they started with.
    ASSERT_TRUE(na->Rodou());
  }
  EXPECT_EQ(titulo, "Editor de Texto do Sistema");
  EXPECT_TRUE(somenteLeitura);
  EXPECT_TRUE(rich->ReadOnly());

  // Editing: the editor's text comes back and is written as RTF.
  textos.Edit();
  {
    const auto na = responde(true);
    EXPECT_TRUE(rich->Execute());
    ASSERT_TRUE(na->Rodou());
  }
  EXPECT_FALSE(somenteLeitura);
  EXPECT_EQ(rich->toPlainText().trimmed().toStdString(), "Novo texto");
  const std::string gravado = std::get<Value::Bytes>(textos.FieldByName("TEXTO").AsValue().Raw()).data;
  // rfind with position 0 looks at the start alone, so this checks that the blob begins as RTF and
  // not merely contains it.
  EXPECT_EQ(gravado.rfind("{\\rtf1", 0), 0u) << gravado;
  EXPECT_NE(gravado.find("Novo texto"), std::string::npos);
  textos.Post();

  // A text that is no RTF shows as it is.
  textos.Edit();
  textos.FieldByName("TEXTO").SetValue(Value::FromBytes("só texto"));
  EXPECT_EQ(rich->toPlainText().toStdString(), "só texto");
  textos.Cancel();
  // The edit belongs to the window and would outlive the local source and dataset it is bound to,
  // so it goes first.
  delete rich;
}

// Typing is kept in the document and written once: when the edit is left,
// or when the record is posted, scrolled away from or cancelled.
TEST_F(Edits, RichEditWritesItsRtfWhenLeftOrPostedNotPerKeystroke) {
  const auto dados = Textos({"{\\rtf1\\ansi Primeiro\\par}", "{\\rtf1\\ansi Segundo\\par}"});
  DataSet& textos = *dados;
  data::TDS fonte{&textos, true};
  TTBRichEdit* rich = RichDe(fonte);
  auto* outro = new QLineEdit(&janela_);
  rich->show();
  outro->show();
  janela_.activateWindow();
  // Focus moves between two widgets of the window below, which needs the window to be the active
  // one.
  ASSERT_TRUE(QTest::qWaitForWindowActive(&janela_));
  Field& campo = textos.FieldByName("TEXTO");
  int escritas = 0;
  // Counts the writes to the field; the whole test rests on when this number moves.
  campo.onChange = [&](Field&) { ++escritas; };
  // The stored value is RTF, so it is turned into plain text before a typed word is looked for in
  // it.
  const auto texto = [&] { return util::RtfParaTexto(campo.AsString()); };
  // Types at the end of the document with the real focus in the edit, and leaves the focus there.
  const auto digita = [&](const char* letras) {
    rich->setFocus();
    ASSERT_TRUE(test::Ate([&] { return rich->hasFocus(); }));
    rich->moveCursor(QTextCursor::End);
    QTest::keyClicks(rich, letras);
  };

  digita("abcdefghij");
  EXPECT_EQ(textos.State(), DataSetState::dsEdit);  // the first key starts editing
  EXPECT_EQ(escritas, 0);
  outro->setFocus();
  ASSERT_TRUE(test::Ate([&] { return outro->hasFocus(); }));
  // Ten keys were typed and the field changed once, when the focus left.
  EXPECT_EQ(escritas, 1);
  EXPECT_NE(texto().find("abcdefghij"), std::string::npos) << texto();

  struct Caso {
    const char* nome;
    const char* letras;
    std::function<void()> depois;
    bool fica;  // the typing is in the first record afterwards
  };
  const std::vector<Caso> casos = {
      {"post", "pqr", [&] { textos.Post(); }, true},
      {"scroll", "stu", [&] { textos.Next(); }, true},
      {"cancel", "vwx", [&] { textos.Cancel(); }, false},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    // Going to the first record also settles the edit still open from before, which may write; the
    // counter is therefore reset after it and not before.
    textos.First();
    escritas = 0;
    const std::string antes = texto();
    digita(c.letras);  // the edit keeps the focus
    EXPECT_EQ(escritas, 0);
    c.depois();
    EXPECT_EQ(escritas, c.fica ? 1 : 0);
    // The scroll case ended on the second record, so the test returns to the first, where the
    // typing was done, before it looks at the text.
    textos.First();
    EXPECT_EQ(textos.State(), DataSetState::dsBrowse);
    EXPECT_EQ(texto().find(c.letras) != std::string::npos, c.fica) << texto();
    EXPECT_EQ(rich->toPlainText().contains(QString::fromUtf8(c.letras)), c.fica);
    // After a cancel the record must read exactly as before, and the edit must have dropped its
    // pending text rather than write it later.
    if (!c.fica) EXPECT_EQ(texto(), antes);
  }
  // Nothing pending: leaving writes nothing.
  escritas = 0;
  // The focus leaves an edit whose typing was cancelled, so there is nothing to save and the
  // counter stays at zero.
  outro->setFocus();
  ASSERT_TRUE(test::Ate([&] { return outro->hasFocus(); }));
  EXPECT_EQ(escritas, 0);
  delete rich;
}

TEST_F(Edits, ButtonAndEditsTakeTheSkin) {
  TJUVcxButton botao(&janela_);
  botao.Loaded();  // no skin name: nothing
  EXPECT_TRUE(botao.LookAndFeelControle().NativeStyle);
  // The short name is mapped: "Blue" becomes the sheet "Office2010Blue". "Escuro", further down,
  // is used as it is.
  util::Globais().XNomeSkin = "Blue";
  botao.Loaded();
  EXPECT_EQ(botao.LookAndFeelControle().SkinName, "Office2010Blue");
  EXPECT_FALSE(botao.LookAndFeelControle().NativeStyle);
  EXPECT_EQ(botao.property("vynSkin").toString().toStdString(), "Office2010Blue");
  EXPECT_FALSE(botao.styleSheet().isEmpty());

  util::Globais().XNomeSkin = "Escuro";
  TJUVcxDBTextEdit edit(&janela_);
  edit.Loaded();
  EXPECT_EQ(edit.LookAndFeelControle().SkinName, "Escuro");
  EXPECT_EQ(edit.property("vynSkin").toString().toStdString(), "Escuro");
  // A name that is no sheet of ours: the name is kept, the look unchanged.
  util::Globais().XNomeSkin = "Caramel";
  TJUVcxLabel rotulo(&janela_);
  rotulo.Loaded();
  EXPECT_EQ(rotulo.LookAndFeelControle().SkinName, "Caramel");
  EXPECT_TRUE(rotulo.styleSheet().isEmpty());
  EXPECT_TRUE(rotulo.testAttribute(Qt::WA_TranslucentBackground));
  // A plain Qt edit carries no look-and-feel: left alone.
  QLineEdit simples(&janela_);
  // Must do nothing with a widget that has no look-and-feel, even though a skin name is set at
  // this point.
  AplicaSkinEdit(&simples);
  EXPECT_TRUE(simples.styleSheet().isEmpty());
}

}  // namespace
}  // namespace vyn::ui
