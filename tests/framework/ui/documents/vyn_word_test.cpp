// The rich-text field editor on a record in memory, driven from inside its
// modal loop by a timer.
#include <gtest/gtest.h>
#include <QAction>
#include <QTabWidget>
#include <QTest>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextEdit>
#include <QTextTable>
#include <QTimer>
#include <QToolBar>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <variant>

#include "core/dataset/dataset.h"
#include "framework/ui/documents/rtf_documento.h"
#include "framework/ui/documents/vyn_word.h"
#include "framework/ui/na_janela.h"
#include "framework/util/notifier.h"
#include "framework/util/notifier_spy.h"
#include "framework/util/rtf_tokens.h"
#include "support/janela.h"

namespace vyn::ui {
namespace {

// Edits a rich-text field of a one-record table in memory and checks what reaches the field, as
// bytes in a blob or as a string in a text column. The tests put the record in browse, edit or
// insert state, arm a NoEditor callback and call Execute, which blocks until the callback leaves
// the editor. Execute writes the field but does not post, so a test can still cancel the record or
// post it itself. Contents are compared by converting the RTF back to a document, which keeps the
// checks free of its exact markup. A few tests build the editor form alone to look at its ribbon
// and commands.
MemTable Notas() {
  MemTable t("TNOTA");
  t.AddColumn(Column{"CODIGO", FieldType::dtInt32});
  t.AddColumn(Column{"TEXTO", FieldType::dtBlob});
  t.AddColumn(Column{"MEMO", FieldType::dtWideString, 4000});
  t.AppendRow({1, Value(), Value()});
  return t;
}

// Makes RTF for the tests from HTML, through the same converter the last test checks.
std::string RtfDe(const QString& html) {
  QTextDocument d;
  d.setHtml(html);
  return DocumentoParaRtf(d);
}

class VYNWordTest : public test::ComDialogos {
 protected:
  void SetUp() override {
    ComDialogos::SetUp();
    Abre(Notas());
    word_.DataSource = &fonte_;
    word_.DataField = "TEXTO";
  }
  // The stored field, as the record holds it after Post.
  void Guarda(const std::string& campo, const Value& valor) {
    dados_->Edit();
    dados_->FieldByName(campo).SetValue(valor);
    dados_->Post();
  }
  // Reads the field back as plain text. The RTF is held as bytes in the blob and as a string in
  // the text column, so both forms are accepted.
  std::string TextoDoCampo(const std::string& campo) {
    const Value& v = dados_->FieldByName(campo).AsValue();
    QTextDocument d;
    const auto* bytes = std::get_if<Value::Bytes>(&v.Raw());
    RtfParaDocumento(bytes ? bytes->data : v.AsString(), d);
    return d.toPlainText().toStdString();
  }

  VYNWord word_;
};

TEST_F(VYNWordTest, EditorFormHasTheRibbonTabsAndTheExitBar) {
  TFMVYNWordEditor f;
  EXPECT_EQ(f.windowTitle(), "Editor");
  QStringList abas;
  // Compares the captions in tab order, so moving a tab fails as well as renaming one.
  for (int i = 0; i < f.Faixa()->count(); ++i) abas << f.Faixa()->tabText(i);
  EXPECT_EQ(abas, (QStringList{"Principal", "Inserir", "Tabela", "Desenho da tabela", "Formatação"}));
  auto* sair = f.findChild<QToolBar*>("Sair");
  ASSERT_NE(sair, nullptr);
  ASSERT_EQ(sair->actions().size(), 2);
  EXPECT_EQ(sair->actions()[0], f.acSair);
  EXPECT_EQ(f.acSair->text(), "Gravar e Sair");
  EXPECT_EQ(f.acCancelar->text(), "Cancelar");
  // Nothing counts as accepted before the user leaves the form.
  EXPECT_FALSE(f.XOK);
}

// What the editor shows and what reaches the field, by the record's state,
// the field's value, what is typed and how the editor is left.
TEST_F(VYNWordTest, ExecuteWritesOnlyAModifiedDocumentSavedWhileEditing) {
  enum class Estado { navega, edita, insere };
  struct Caso {
    const char* nome;
    Estado estado;
    bool comTexto;       // the field holds "Antigo" as RTF; else null
    const char* digita;  // typed by the user
    bool gravaESai;      // else Cancelar, answered Yes
    bool somenteLeitura;
    bool grava;
  };
  // A write needs three things together: typed text, a record in edit or insert, and leaving by
  // acSair. The cases that must not write each lack one of them. In "text, typed" the field goes
  // from "Antigo" to "Mais Antigo".
  const Caso casos[] = {
      {"null, nothing typed", Estado::edita, false, "", true, false, false},
      {"null, typed", Estado::edita, false, "Novo", true, false, true},
      {"text, typed", Estado::edita, true, "Mais ", true, false, true},
      {"inserting, typed", Estado::insere, false, "Novo", true, false, true},
      {"browse, typed", Estado::navega, true, "Mais ", true, true, false},
      {"editing, cancelled", Estado::edita, true, "Mais ", false, false, false},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    // Guarda posts, so the record is in browse when the case's own state is set below. In the
    // insert case the value goes to the existing record and the editor works on a new one.
    Guarda("TEXTO", c.comTexto ? Value::FromBytes(RtfDe("<p>Antigo</p>")) : Value());
    if (c.estado == Estado::edita) dados_->Edit();
    if (c.estado == Estado::insere) dados_->Insert();
    // Taken after the state change, so in the insert case it is the value of the new record.
    const Value antes = dados_->FieldByName("TEXTO").AsValue();
    // Answer 1 is Yes, for the case that cancels a changed document.
    spy_->Responde(1);
    spy_->Limpar();
    bool somenteLeitura = false;
    std::string mostrado;
    test::NoEditor no([&](TFMVYNWordEditor& f) {
      mostrado = f.Editor()->toPlainText().toStdString();
      somenteLeitura = f.Editor()->isReadOnly();
      // Puts the typed text before what is already there, which is the order the comparison below
      // builds.
      f.Editor()->moveCursor(QTextCursor::Start);
      QTest::keyClicks(f.Editor(), c.digita);
      (c.gravaESai ? f.acSair : f.acCancelar)->trigger();
    });
    const bool gravou = word_.Execute();
    ASSERT_TRUE(no.Rodou());
    // The global pointer to the form is cleared once Execute returns.
    EXPECT_EQ(FMVYNWordEditor(), nullptr);
    EXPECT_EQ(mostrado, c.comTexto ? "Antigo" : "");
    EXPECT_EQ(somenteLeitura, c.somenteLeitura);
    EXPECT_EQ(gravou, c.grava);
    const Value depois = dados_->FieldByName("TEXTO").AsValue();
    if (c.grava) {
      EXPECT_TRUE(std::holds_alternative<Value::Bytes>(depois.Raw()));
      EXPECT_EQ(TextoDoCampo("TEXTO"), std::string(c.digita) + (c.comTexto ? "Antigo" : ""));
    } else {
      // A null field must stay null: leaving with "Gravar e Sair" and nothing typed does not store
      // an empty document.
      EXPECT_EQ(depois.IsNull(), antes.IsNull());
      if (!antes.IsNull()) EXPECT_EQ(TextoDoCampo("TEXTO"), "Antigo");
    }
    // Cancelling a changed document asks first; nothing else does.
    const bool perguntou = !spy_->Caixas().empty();
    // *c.digita is zero for an empty string, so the formula reads: cancelled, editable and
    // something typed.
    EXPECT_EQ(perguntou, !c.gravaESai && !c.somenteLeitura && *c.digita);
    if (perguntou) EXPECT_EQ(spy_->Caixas()[0].texto, "Sair sem salvar?");
    // Returns the record to browse for the next Guarda, and drops the inserted record along with
    // its text.
    if (c.estado != Estado::navega) dados_->Cancel();
  }
}

TEST_F(VYNWordTest, AnsweringNoToLeaveUnsavedKeepsTheEditorOpen) {
  dados_->Edit();
  // Answer 2 is No. It serves both questions asked before the answer is changed to Yes.
  spy_->Responde(2);
  bool continuaAberto = false;
  bool perguntouDeNovo = false;
  test::NoEditor no([&](TFMVYNWordEditor& f) {
    QTest::keyClicks(f.Editor(), "abc");
    f.acCancelar->trigger();
    // Read right after the No; at the end the editor is closed in any case.
    continuaAberto = f.isVisible();
    f.reject();  // Escape asks as well
    perguntouDeNovo = spy_->Caixas().size() == 2;
    spy_->Responde(1);
    f.reject();
  });
  EXPECT_FALSE(word_.Execute());
  ASSERT_TRUE(no.Rodou());
  EXPECT_TRUE(continuaAberto);
  EXPECT_TRUE(perguntouDeNovo);
  // Three attempts to leave, three questions: the No given before is not remembered.
  EXPECT_EQ(spy_->Caixas().size(), 3u);
  EXPECT_TRUE(dados_->FieldByName("TEXTO").IsNull());
}

TEST_F(VYNWordTest, FormattedTextSurvivesARoundTripThroughTheField) {
  Guarda("TEXTO", Value::FromBytes(RtfDe("<p><b>Negrito</b> e <i>itálico</i></p>"
                                         "<p align=\"center\"><span style=\"color:#ff0000\">Vermelho</span></p>")));
  dados_->Edit();
  test::NoEditor no([&](TFMVYNWordEditor& f) {
    f.Editor()->moveCursor(QTextCursor::End);
    // textCursor returns a copy, but inserting through it changes the document itself, so "Fim" is
    // typed in a third paragraph.
    f.Editor()->textCursor().insertBlock();
    QTest::keyClicks(f.Editor(), "Fim");
    f.acSair->trigger();
  });
  ASSERT_TRUE(word_.Execute());
  // Execute left the record in edit; this post stores the new text.
  dados_->Post();
  const auto& bytes = std::get<Value::Bytes>(dados_->FieldByName("TEXTO").AsValue().Raw());
  QTextDocument d;
  RtfParaDocumento(bytes.data, d);
  EXPECT_EQ(d.toPlainText(), "Negrito e itálico\nVermelho\nFim");
  EXPECT_EQ(d.blockCount(), 3);
  // A cursor's charFormat describes the character before it, hence the + 1. In the first
  // paragraph, position 0 is the "N" of "Negrito", 8 is the plain "e" and 11 is the "t" of
  // "itálico".
  auto formatoEm = [&](int bloco, int posicao) {
    QTextCursor cur(d.findBlockByNumber(bloco));
    cur.setPosition(d.findBlockByNumber(bloco).position() + posicao + 1);
    return cur.charFormat();
  };
  EXPECT_EQ(formatoEm(0, 0).fontWeight(), QFont::Bold);
  EXPECT_TRUE(formatoEm(0, 11).fontItalic());
  // The plain word between the two is checked as well, because bold spreading over the whole line
  // would pass the other checks.
  EXPECT_NE(formatoEm(0, 8).fontWeight(), QFont::Bold);
  EXPECT_EQ(formatoEm(1, 0).foreground().color(), QColor(255, 0, 0));
  EXPECT_TRUE(d.findBlockByNumber(1).blockFormat().alignment() & Qt::AlignHCenter);
}

TEST_F(VYNWordTest, ATextFieldIsWrittenAsText) {
  word_.DataField = " MEMO ";  // trimmed
  dados_->Edit();
  test::NoEditor no([&](TFMVYNWordEditor& f) {
    QTest::keyClicks(f.Editor(), "Memo");
    f.acSair->trigger();
  });
  ASSERT_TRUE(word_.Execute());
  const Value v = dados_->FieldByName("MEMO").AsValue();
  // The text column gets a string and not bytes, though the content is RTF in both kinds of field.
  ASSERT_TRUE(std::holds_alternative<std::string>(v.Raw()));
  EXPECT_EQ(v.AsString().rfind("{\\rtf1", 0), 0u);
  EXPECT_EQ(TextoDoCampo("MEMO"), "Memo");
}

TEST_F(VYNWordTest, AnUnreadableDocumentOpensEmptyWithoutAnError) {
  // The opening takes 7 characters and the closing brace 1, so the document is kMaxRtf + 8 long,
  // just over the limit.
  Guarda("TEXTO", Value::FromBytes("{\\rtf1 " + std::string(util::kMaxRtf, 'x') + "}"));
  dados_->Edit();
  std::string mostrado = "?";
  test::NoEditor no([&](TFMVYNWordEditor& f) {
    mostrado = f.Editor()->toPlainText().toStdString();
    f.acSair->trigger();
  });
  // Leaving by "Gravar e Sair" writes nothing because nothing was typed. The content that could
  // not be shown is thus not replaced by an empty document, which the size check below confirms.
  EXPECT_FALSE(word_.Execute());
  ASSERT_TRUE(no.Rodou());
  EXPECT_EQ(mostrado, "");
  EXPECT_TRUE(spy_->Caixas().empty());
  EXPECT_EQ(std::get<Value::Bytes>(dados_->FieldByName("TEXTO").AsValue().Raw()).data.size(), util::kMaxRtf + 8);
}

TEST_F(VYNWordTest, WithoutSourceFieldOrOpenDatasetNothingOpens) {
  struct Caso {
    const char* nome;
    bool fonte;
    const char* campo;
    bool aberto;
  };
  const Caso casos[] = {
      {"no source", false, "TEXTO", true},
      {"blank field", true, "  ", true},
      {"unknown field", true, "NADA", true},
      {"closed dataset", true, "TEXTO", false},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    // Opens the dataset again where a case needs it, so the cases do not depend on their order.
    c.aberto ? dados_->Open() : dados_->Close();
    VYNWord w;
    w.DataSource = c.fonte ? &fonte_ : nullptr;
    w.DataField = c.campo;
    // There to end an editor that opens by mistake, which would otherwise block the test. It calls
    // done because reject may stop to ask about unsaved text.
    test::NoEditor no([](TFMVYNWordEditor& f) { f.done(QDialog::Rejected); });
    EXPECT_FALSE(w.Execute());
    EXPECT_FALSE(no.Rodou());
  }
}

TEST_F(VYNWordTest, ReadOnlyEditorDisablesTheEditingCommandsButCopy) {
  TFMVYNWordEditor f;
  f.SetSomenteLeitura(true);
  // Goes through the actions of each tab: in read-only mode an action is enabled exactly when it
  // is "Copiar". Separators have no command and are skipped.
  for (int i = 0; i < f.Faixa()->count(); ++i)
    for (QAction* a : f.Faixa()->widget(i)->actions())
      if (!a->isSeparator()) EXPECT_EQ(a->isEnabled(), a->text() == "Copiar") << a->text().toStdString();
  // The user must still be able to leave a read-only editor.
  EXPECT_TRUE(f.acSair->isEnabled());
  f.SetSomenteLeitura(false);
  for (QAction* a : f.Faixa()->widget(0)->actions()) EXPECT_TRUE(a->isEnabled());
}

TEST_F(VYNWordTest, TheRibbonsCommandsFormatTheSelection) {
  TFMVYNWordEditor f;
  f.Editor()->setPlainText("palavra");
  f.Editor()->selectAll();
  // Looks an action up by toolbar name and caption. If it is missing, the failure is recorded and
  // an idle action is returned, so the trigger calls below need no null check.
  auto acao = [&](const char* aba, const char* texto) -> QAction* {
    for (QAction* a : f.findChild<QToolBar*>(aba)->actions())
      if (a->text() == texto) return a;
    ADD_FAILURE() << texto;
    static QAction nada;
    return &nada;
  };
  acao("Principal", "Negrito")->trigger();
  acao("Formatação", "Tachado")->trigger();
  acao("Principal", "Centralizar")->trigger();
  // Comes last because it puts the cursor inside the new table; the formatting before it needs the
  // word still selected.
  acao("Inserir", "Tabela")->trigger();
  QTextDocument d;
  // The formats are read from a document rebuilt from RTF, so they must survive the conversion and
  // not just show in the editor.
  RtfParaDocumento(DocumentoParaRtf(*f.Editor()->document()), d);
  QTextCursor c(d.firstBlock());
  // One step forward, so that the format read is that of the first letter.
  c.movePosition(QTextCursor::NextCharacter);
  EXPECT_EQ(c.charFormat().fontWeight(), QFont::Bold);
  EXPECT_TRUE(c.charFormat().fontStrikeOut());
  EXPECT_TRUE(d.firstBlock().blockFormat().alignment() & Qt::AlignHCenter);
  ASSERT_NE(f.Editor()->textCursor().currentTable(), nullptr);
  acao("Tabela", "Inserir linha abaixo")->trigger();
  // One row more than the three the table was created with.
  EXPECT_EQ(f.Editor()->textCursor().currentTable()->rows(), 4);
}

}  // namespace
}  // namespace vyn::ui
