// The HTML mail editor offscreen: its formatting codes, lists, rule and
// background, the "Enviar" checks and the close questions (boxes recorded),
// and the mail routines through the desktop's hook, up to a mail edited and
// sent to a private SMTP server.
#include "framework/ui/screens/editor_html.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QMenuBar>
#include <QPushButton>
#include <QTest>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>
#include <QTextList>
#include <QToolBar>
#include <QToolButton>
#include <QWidgetAction>
#include <chrono>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "core/base64.h"
#include "framework/ui/na_janela.h"
#include "framework/ui/vinculo_test_dados.h"
#include "framework/util/email.h"
#include "framework/util/notifier.h"
#include "framework/util/notifier_spy.h"
#include "framework/util/texto_pastas.h"
#include "support/janela.h"
#include "support/smtp_server.h"

namespace vyn::ui {
namespace {

namespace fs = std::filesystem;
using Caixas = std::vector<std::string>;
using NoEditorHtml = test::NaJanela<TFMEditorHTML>;

// Button numbers handed to spy_->Responde as the answer to a Yes/No question.
constexpr int kSim = 1, kNao = 2;

// A file dialog that answers these in turn, then "" (cancelled).
std::function<QString()> Respostas(std::vector<QString> respostas) {
  // std::function copies its callable, so the queue sits behind a shared_ptr: copies of the
  // returned function draw from one sequence instead of each starting over.
  auto fila = std::make_shared<std::deque<QString>>(respostas.begin(), respostas.end());
  return [fila] {
    if (fila->empty()) return QString();
    const QString r = fila->front();
    fila->pop_front();
    return r;
  };
}

// Puts a recording notifier in place of the current one and remembers the editor hook, which some
// tests install or clear. Both are reached through util and outlive the test, so TearDown hands
// them back before the next one runs.
class EditorHtml : public test::ComLog {
 protected:
  void SetUp() override {
    ComLog::SetUp();
    anterior_ = util::GetNotifier();
    util::SetNotifier(spy_);
    editorAnterior_ = util::GetEditorEmail();
    // The process id keeps test processes running side by side out of each other's folder. A
    // folder left by an earlier process with the same id is cleared below.
    pasta_ = fs::temp_directory_path() / ("vyn_editor_html_" + std::to_string(getpid()));
    fs::remove_all(pasta_);
    fs::create_directories(pasta_);
  }
  void TearDown() override {
    // The hook is put back even for tests that did not touch it, which costs nothing and spares
    // each test its own cleanup.
    util::SetEditorEmail(editorAnterior_);
    util::SetNotifier(anterior_);
    fs::remove_all(pasta_);
    ComLog::TearDown();
  }
  // The texts of the boxes shown since the last call.
  Caixas Mostradas() {
    // Reading also clears the record, so two calls in a row give the boxes first and an empty list
    // next. Tests with several steps rely on this to check each step by itself.
    Caixas r;
    for (const util::Caixa& c : spy_->Caixas()) r.push_back(c.texto);
    spy_->Limpar();
    return r;
  }
  std::string Arquivo(const std::string& nome, const std::string& bytes) const {
    // The unnamed stream closes at the end of the statement, so the file is complete when its path
    // is returned. Binary mode keeps line ends as given.
    std::ofstream(pasta_ / nome, std::ios::binary) << bytes;
    return (pasta_ / nome).string();
  }
  // "Olá mundo" with "mundo" selected.
  static void Seleciona(TFMEditorHTML& f, const QString& texto = "Olá mundo", int de = 4, int ate = 9) {
    // Positions lie between characters: in "Olá mundo" the word "mundo" runs from 4 to 9. Setting
    // `de` first fixes the anchor and KeepAnchor stretches the selection to `ate`; equal values
    // only place the cursor.
    f.rchEditor->setPlainText(texto);
    QTextCursor c(f.rchEditor->document());
    c.setPosition(de);
    c.setPosition(ate, QTextCursor::KeepAnchor);
    f.rchEditor->setTextCursor(c);
  }
  // The format of the character at `pos`.
  static QTextCharFormat FormatoEm(const TFMEditorHTML& f, int pos) {
    QTextCursor c(f.rchEditor->document());
    // QTextCursor::charFormat describes the character before the cursor, hence the + 1: for pos 5
    // the cursor stands at 6 and the format is that of the "u" in "mundo".
    c.setPosition(pos + 1);
    return c.charFormat();
  }

  std::shared_ptr<test::NotifierSpy> spy_ = std::make_shared<test::NotifierSpy>();
  std::shared_ptr<util::Notifier> anterior_;
  util::EditorEmail editorAnterior_;
  fs::path pasta_;
};

TEST_F(EditorHtml, FormHasTheMailHeaderToolBarsAndMenus) {
  TFMEditorHTML f;
  EXPECT_EQ("Editor HTML", f.windowTitle());
  EXPECT_FALSE(f.xOk);
  EXPECT_EQ("Enviar", f.BitBtn1->text());
  QStringList dicas;
  // Actions that wrap a widget and those without a tooltip are skipped. The loop below tests that
  // the expected tips are contained in the list, so an additional button does not fail it.
  for (QToolBar* barra : {f.ToolBar1, f.ToolBar2})
    for (const QAction* a : barra->actions())
      if (!a->toolTip().isEmpty() && !qobject_cast<const QWidgetAction*>(a)) dicas << a->toolTip();
  for (const char* d : {"Cut  (Ctrl+X)", "Copy  (Ctrl+C)", "Paste  (Ctrl+V)", "Undo  (Ctrl+Z)", "Redo  (Ctrl+Y)",
                        "Bold  (Ctrl+B)", "Italic  (Ctrl+I)", "Underline  (Ctrl+U)", "Formatting Numbers",
                        "Formatting Bullets", "Decrease Indentation", "Increase Indentation", "Align Left", "Center",
                        "Align Right", "Justify", "Inserir linha horizontal", "Backcolor", "Cor do texto"})
    EXPECT_TRUE(dicas.contains(d)) << d;
  QStringList tamanhos;
  for (int i = 0; i < f.cmbFontSize->count(); ++i) tamanhos << f.cmbFontSize->itemText(i);
  // Compared as a whole list, so order and count matter as well as the values.
  EXPECT_EQ((QStringList{"8", "9", "10", "11", "12", "14", "16", "18", "20", "22", "24", "26", "28", "36", "48", "72"}),
            tamanhos);
  QStringList menus;
  for (const QAction* a : f.MainMenu1->actions()) menus << a->text();
  // Other tests reach the menus by position, [1] for "&Inserir" and [2] for "Formatar", so a
  // change of order here breaks them too.
  EXPECT_EQ((QStringList{"Editar", "&Inserir", "Formatar"}), menus);
  // The fonts of the system, sorted.
  ASSERT_GT(f.cmbFont->count(), 0);
  // Neighbours are compared without regard to case, and equal names are accepted.
  for (int i = 1; i < f.cmbFont->count(); ++i)
    EXPECT_LE(f.cmbFont->itemText(i - 1).compare(f.cmbFont->itemText(i), Qt::CaseInsensitive), 0);
  // A new document: Times New Roman 12, margins 5.
  EXPECT_EQ("Times New Roman", f.rchEditor->document()->defaultFont().family());
  EXPECT_EQ(12, f.rchEditor->document()->defaultFont().pointSize());
  EXPECT_EQ(5, f.rchEditor->document()->documentMargin());
}

// At its opening size the second tool bar shows every button (no "»"
// hiding "Cor"), and the font box names the document's font, never blank.
TEST_F(EditorHtml, OpensWithEveryButtonInViewAndTheFontNamed) {
  TFMEditorHTML f;
  f.show();
  ASSERT_TRUE(test::Ate([&] { return f.isVisible(); }));
  for (QToolBar* barra : {f.ToolBar1, f.ToolBar2})
    for (QAction* a : barra->actions()) {
      // widgetForAction gives the button the bar made for an action, or the widget a widget action
      // carries. A bar that is too narrow hides those that do not fit, which isVisible reveals.
      QWidget* w = barra->widgetForAction(a);
      ASSERT_NE(w, nullptr) << a->toolTip().toStdString();
      EXPECT_TRUE(w->isVisible()) << a->toolTip().toStdString();
    }
  EXPECT_FALSE(f.cmbFont->currentText().isEmpty());
  f.rchEditor->setFocus();
  f.rchEditor->selectAll();
  QTextCharFormat semFamilia;
  semFamilia.setFontFamilies({QStringLiteral("Sans Serif")});  // a desktop alias
  // Changing the current format makes the font box follow it, here to a family that may not be in
  // its list. The box must still show some name.
  f.rchEditor->mergeCurrentCharFormat(semFamilia);
  EXPECT_FALSE(f.cmbFont->currentText().isEmpty());
}

// Each code through the control a user works, on "mundo" of "Olá mundo".
TEST_F(EditorHtml, TextStyleCodesChangeTheSelectionOnly) {
  // `faz` works a control and `confere` judges the character format. The loop wants `confere` true
  // inside the selection and false before it, so it must reject the format of untouched text.
  struct Caso {
    const char* nome;
    std::function<void(TFMEditorHTML&)> faz;
    std::function<bool(const QTextCharFormat&)> confere;
  };
  // The installed fonts differ between machines, so the name is read from a throwaway form. The
  // font case picks the same last index, which makes name and index agree.
  const QString familia = [] {
    TFMEditorHTML f;
    return f.cmbFont->itemText(f.cmbFont->count() - 1);
  }();
  // Returns an action that types over the current size and presses Enter, as a user would.
  // selectAll matters: without it the digits would be added to the size already shown.
  const auto tamanho = [](const char* digitado) {
    return [digitado](TFMEditorHTML& f) {
      f.cmbFontSize->setFocus();
      f.cmbFontSize->lineEdit()->selectAll();
      QTest::keyClicks(f.cmbFontSize->lineEdit(), digitado);
      QTest::keyClick(f.cmbFontSize->lineEdit(), Qt::Key_Return);
    };
  };
  // Takes a pointer to member so that one helper serves both colour buttons. The replaced
  // dialogos.cor answers at once, so no colour dialog opens and blocks the test.
  const auto cor = [](QAction* TFMEditorHTML::*botao, QColor c) {
    return [botao, c](TFMEditorHTML& f) {
      f.dialogos.cor = [c](const QColor&) { return std::optional<QColor>(c); };
      (f.*botao)->trigger();
    };
  };
  // The number that starts a name is the style code, as in rchEditorStyleConversion(5, ...). For
  // input that is no usable size, "abc" or "-4", the expected result is 10; untouched text has no
  // size of its own and reports 0, so the check before the selection still holds.
  const Caso casos[] = {
      {"1 bold", [](TFMEditorHTML& f) { f.btnBold->trigger(); },
       [](const QTextCharFormat& c) { return c.fontWeight() == QFont::Bold; }},
      {"2 italic", [](TFMEditorHTML& f) { f.btnItalic->trigger(); },
       [](const QTextCharFormat& c) { return c.fontItalic(); }},
      {"3 underline", [](TFMEditorHTML& f) { f.btnUnderline->trigger(); },
       [](const QTextCharFormat& c) { return c.fontUnderline(); }},
      {"4 font name",
       [familia](TFMEditorHTML& f) {
         // setCurrentIndex does not emit activated, which Qt keeps for a choice made by the user,
         // so the signal is emitted by hand below.
         f.cmbFont->setCurrentIndex(f.cmbFont->count() - 1);
         emit f.cmbFont->activated(f.cmbFont->currentIndex());
       },
       [familia](const QTextCharFormat& c) { return c.fontFamilies().toStringList() == QStringList{familia}; }},
      {"5 whole font", [](TFMEditorHTML& f) { f.rchEditorStyleConversion(5, QFont("Courier New", 20, QFont::Bold)); },
       [](const QTextCharFormat& c) {
         return c.fontFamilies().toStringList() == QStringList{"Courier New"} && c.fontPointSize() == 20 &&
                c.fontWeight() == QFont::Bold;
       }},
      {"6 size typed, Enter", tamanho("13"), [](const QTextCharFormat& c) { return c.fontPointSize() == 13; }},
      {"6 not a number", tamanho("abc"), [](const QTextCharFormat& c) { return c.fontPointSize() == 10; }},
      {"6 not a size", tamanho("-4"), [](const QTextCharFormat& c) { return c.fontPointSize() == 10; }},
      {"7 colour", cor(&TFMEditorHTML::ToolButtonCorTexto, Qt::red),
       [](const QTextCharFormat& c) { return c.foreground().color() == QColor(Qt::red); }},
      {"8 background", cor(&TFMEditorHTML::ToolButtonBackColor, Qt::yellow),
       [](const QTextCharFormat& c) { return c.background().color() == QColor(Qt::yellow); }},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    // A new form for each case, so that one format cannot make a later check pass. It is shown and
    // exposed first because the size cases need focus and key events.
    TFMEditorHTML f;
    f.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&f));
    Seleciona(f);
    c.faz(f);
    // Character 5 is the "u" of "mundo", inside the selection; character 1 is the "l" of "Olá",
    // outside it.
    EXPECT_TRUE(c.confere(FormatoEm(f, 5))) << "on the selection";
    EXPECT_FALSE(c.confere(FormatoEm(f, 1))) << "before it";
    EXPECT_TRUE(f.isVisible()) << "Enter in the size box is not the dialog's";
  }
  // Refused sizes are replaced quietly: no case, "abc" and "-4" included, shows a box.
  EXPECT_TRUE(Mostradas().empty());
}

TEST_F(EditorHtml, StyleButtonsTurnOffAgainAndCancelledOrUnknownChangeNothing) {
  TFMEditorHTML f;
  Seleciona(f);
  f.btnBold->trigger();
  EXPECT_EQ(QFont::Bold, FormatoEm(f, 5).fontWeight());
  // The same button clears what it set: the second trigger finds the selection bold and takes it
  // back to normal weight.
  f.btnBold->trigger();
  EXPECT_EQ(QFont::Normal, FormatoEm(f, 5).fontWeight());

  // Records the colour the form proposes to the dialog. The empty optional returned below stands
  // for a cancelled dialog.
  QColor oferecida;
  f.dialogos.cor = [&oferecida](const QColor& atual) {
    oferecida = atual;
    return std::optional<QColor>();
  };
  f.ToolButtonBackColor->trigger();  // transparent: offered white
  EXPECT_EQ(QColor(Qt::white), oferecida);
  f.ToolButtonCorTexto->trigger();
  EXPECT_EQ(QColor(Qt::black), oferecida);
  // The property is tested rather than the colour, because writing the offered black into the text
  // would look the same and still be a change.
  EXPECT_FALSE(FormatoEm(f, 5).hasProperty(QTextFormat::ForegroundBrush));

  // The whole HTML is compared around three calls that must do nothing: an unknown text code, the
  // colour code without a colour and an unknown paragraph code.
  const QString antes = f.HTML();
  f.rchEditorStyleConversion(9);
  f.rchEditorStyleConversion(7, QVariant());
  f.rchEditorParaStyleConversion(0);
  EXPECT_EQ(antes, f.HTML());
  // Three log lines, matching the three refused calls above.
  EXPECT_EQ(3u, Linhas().size());
}

TEST_F(EditorHtml, FollowingTheCursorShowsItsStyleWithoutApplyingIt) {
  TFMEditorHTML f;
  f.CarregarHTML(
      "<p>normal <b><span style=\"font-size:18pt\">forte</span></b></p><p "
      "align=\"center\">meio</p>");
  QTextCursor c(f.rchEditor->document());
  // "normal " fills positions 0 to 6 and "forte" starts at 7, so position 9 stands after its
  // second letter.
  c.setPosition(9);  // inside "forte"
  f.rchEditor->setTextCursor(c);
  EXPECT_TRUE(f.btnBold->isChecked());
  EXPECT_EQ("18", f.cmbFontSize->currentText());
  EXPECT_TRUE(f.ToolButtonAlignLeft->isChecked());
  // One past the start of "meio", so that the cursor has a character of that paragraph before it.
  c.setPosition(f.rchEditor->document()->lastBlock().position() + 1);
  f.rchEditor->setTextCursor(c);
  EXPECT_FALSE(f.btnBold->isChecked());
  // This text has no size of its own, so the box shows the document's default of 12.
  EXPECT_EQ("12", f.cmbFontSize->currentText());
  EXPECT_TRUE(f.ToolButtonAlignCenter->isChecked());
  // Updating the buttons and boxes must not feed back into the document as if the user had worked
  // them; an unmodified document shows that it did not.
  EXPECT_FALSE(f.rchEditor->document()->isModified());
}

TEST_F(EditorHtml, ParagraphCodesReachEverySelectedParagraph) {
  struct Caso {
    const char* nome;
    std::function<void(TFMEditorHTML&)> faz;
    std::function<bool(const QTextBlockFormat&)> confere;
  };
  // Builds a complete case. The mask removes the vertical alignment bits, leaving the horizontal
  // part to compare.
  const auto alinha = [](QAction* TFMEditorHTML::*botao, Qt::Alignment a) {
    return Caso{"1 alignment", [botao](TFMEditorHTML& f) { (f.*botao)->trigger(); },
                [a](const QTextBlockFormat& b) { return (b.alignment() & Qt::AlignHorizontal_Mask) == a; }};
  };
  // Repeats a button, to reach the limits of the indentation.
  const auto vezes = [](QAction* TFMEditorHTML::*botao, int n) {
    return [botao, n](TFMEditorHTML& f) {
      for (int i = 0; i < n; ++i) (f.*botao)->trigger();
    };
  };
  // Each indentation step is worth 20 in the left margin, and the range is 0 to 200. Eleven steps
  // would give 220 and must stop at 200; one step back from 0 must stay at 0.
  const auto recuo = [](qreal r) { return [r](const QTextBlockFormat& b) { return b.leftMargin() == r; }; };
  const Caso casos[] = {
      alinha(&TFMEditorHTML::ToolButtonAlignCenter, Qt::AlignHCenter),
      alinha(&TFMEditorHTML::ToolButtonAlignRight, Qt::AlignRight),
      alinha(&TFMEditorHTML::ToolButtonJustify, Qt::AlignJustify),
      {"2 once", vezes(&TFMEditorHTML::ToolButtonIndentInc, 1), recuo(20)},
      {"2 eleven times stops at 200", vezes(&TFMEditorHTML::ToolButtonIndentInc, 11), recuo(200)},
      {"3 from 0 stays 0", vezes(&TFMEditorHTML::ToolButtonIndentDec, 1), recuo(0)},
      {"3 after 2",
       [](TFMEditorHTML& f) {
         // 20, then 40, then back to 20.
         for (QAction* a : {f.ToolButtonIndentInc, f.ToolButtonIndentInc, f.ToolButtonIndentDec}) a->trigger();
       },
       recuo(20)},
      {"4 background", [](TFMEditorHTML& f) { f.rchEditorParaStyleConversion(4, QColor(Qt::green)); },
       [](const QTextBlockFormat& b) { return b.background().color() == QColor(Qt::green); }},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    TFMEditorHTML f;
    // "um" covers 0 to 2 and "dois" starts at 3, so a selection from 1 to 5 touches the first two
    // paragraphs and ends before "tres" at 8.
    Seleciona(f, "um\ndois\ntres", 1, 5);  // from "um" into "dois"
    const QTextDocument* d = f.rchEditor->document();
    // Kept as a copy before the action, to show afterwards that the paragraph outside the
    // selection did not change.
    const QTextBlockFormat terceiro = d->findBlockByNumber(2).blockFormat();
    c.faz(f);
    EXPECT_TRUE(c.confere(d->findBlockByNumber(0).blockFormat()));
    EXPECT_TRUE(c.confere(d->findBlockByNumber(1).blockFormat()));
    EXPECT_EQ(terceiro, d->findBlockByNumber(2).blockFormat());
  }
  // The alignment button follows a left-aligned paragraph again.
  TFMEditorHTML f;
  Seleciona(f, "um\ndois", 0, 0);
  // A new paragraph is already left-aligned, so it goes right first; otherwise the left button
  // could do nothing and still pass.
  f.ToolButtonAlignRight->trigger();
  EXPECT_EQ(Qt::AlignRight, f.rchEditor->textCursor().blockFormat().alignment() & Qt::AlignHorizontal_Mask);
  f.ToolButtonAlignLeft->trigger();
  EXPECT_EQ(Qt::AlignLeft, f.rchEditor->textCursor().blockFormat().alignment() & Qt::AlignHorizontal_Mask);
}

TEST_F(EditorHtml, ListsHaveNineLevelsAndTheButtonsDoWhatTheySay) {
  const QTextListFormat::Style marcas[] = {QTextListFormat::ListDisc, QTextListFormat::ListCircle,
                                           QTextListFormat::ListSquare};
  // Bullet marks repeat every three levels: 0, 3 and 6 are discs, 1, 4 and 7 circles, 2, 5 and 8
  // squares. The indent is one more than the level, so it runs from 1 to 9.
  for (int nivel = 0; nivel < 9; ++nivel) {
    SCOPED_TRACE(nivel);
    EXPECT_EQ(QTextListFormat::ListDecimal, TFMEditorHTML::FormatoLista(true, nivel).style());
    EXPECT_EQ(".", TFMEditorHTML::FormatoLista(true, nivel).numberSuffix());
    EXPECT_EQ(marcas[nivel % 3], TFMEditorHTML::FormatoLista(false, nivel).style());
    EXPECT_EQ(nivel + 1, TFMEditorHTML::FormatoLista(false, nivel).indent());
  }
  // Level 40 is held to the last one, whose indent is 9.
  EXPECT_EQ(9, TFMEditorHTML::FormatoLista(true, 40).indent()) << "no tenth level";

  TFMEditorHTML f;
  EXPECT_EQ(24, f.rchEditor->document()->indentWidth());
  Seleciona(f, "um\ndois\ntres", 1, 5);
  const QTextDocument* d = f.rchEditor->document();
  // Looks the list up again at each call, since changing lists can replace or delete the QTextList
  // objects. It gives null for a paragraph in no list.
  const auto lista = [d](int bloco) { return d->findBlockByNumber(bloco).textList(); };
  f.ToolButtonNumbering->trigger();
  ASSERT_NE(nullptr, lista(0));
  EXPECT_EQ(QTextListFormat::ListDecimal, lista(0)->format().style());
  // The same object, not merely the same style: the paragraphs share one numbering.
  EXPECT_EQ(lista(0), lista(1));
  EXPECT_EQ(nullptr, lista(2));
  EXPECT_TRUE(f.ToolButtonNumbering->isChecked());
  EXPECT_FALSE(f.ToolButtonBullets->isChecked());

  // The next paragraph continues the numbered list next to it.
  QTextCursor c(d->findBlockByNumber(2));
  f.rchEditor->setTextCursor(c);
  // The button follows the cursor, now in a paragraph outside the list, so the trigger below adds
  // the paragraph instead of releasing it.
  EXPECT_FALSE(f.ToolButtonNumbering->isChecked());
  f.ToolButtonNumbering->trigger();
  EXPECT_EQ(lista(0), lista(2));
  EXPECT_EQ(3, lista(0)->count());

  // Tab at the start of an item: one level down, numbered on its own; Shift+Tab
  // back.
  QTest::keyClick(f.rchEditor, Qt::Key_Tab);
  ASSERT_NE(nullptr, lista(2));
  EXPECT_NE(lista(0), lista(2));
  EXPECT_EQ(2, lista(2)->format().indent());
  // The count falls from 3 to 2 because the indented item has left the outer list for one of its
  // own.
  EXPECT_EQ(2, lista(0)->count());
  QTest::keyClick(f.rchEditor, Qt::Key_Backtab);
  // Going back must rejoin the original list; a new one at the same level would start its
  // numbering over.
  EXPECT_EQ(lista(0), lista(2));

  // Bullets over the list: discs, the levels kept.
  f.rchEditor->selectAll();
  f.ToolButtonBullets->trigger();
  // The style changes for the paragraphs already listed, and they remain in one list.
  EXPECT_EQ(QTextListFormat::ListDisc, lista(0)->format().style());
  EXPECT_EQ(lista(0), lista(2));
  EXPECT_TRUE(f.ToolButtonBullets->isChecked());
  // Released: no list left in the selection.
  f.ToolButtonBullets->trigger();
  for (int i = 0; i < 3; ++i) EXPECT_EQ(nullptr, lista(i)) << i;
  // Releasing the list removes the marks and leaves the three paragraphs of text as they were.
  EXPECT_EQ("um\ndois\ntres", f.rchEditor->toPlainText());

  // Tab elsewhere is a tab.
  QTest::keyClick(f.rchEditor, Qt::Key_Tab);
  // The selection made by selectAll was still in force, so the tab replaced the whole text and is
  // what remains.
  EXPECT_EQ("\t", f.rchEditor->toPlainText());

  // One undo step per list change.
  Seleciona(f, "um\ndois", 0, 4);
  f.ToolButtonNumbering->trigger();
  // One undo has to release both paragraphs. A list change recorded paragraph by paragraph would
  // leave one of them numbered.
  f.rchEditor->undo();
  EXPECT_EQ(nullptr, lista(0));
  EXPECT_EQ(nullptr, lista(1));
}

TEST_F(EditorHtml, RuleGoesBetweenTheTextAroundTheCursor) {
  TFMEditorHTML f;
  // Position 6 lies after the space of "antes ", so the rule has text on both sides and the
  // paragraph is split around it.
  Seleciona(f, "antes depois", 6, 6);
  f.ToolButtonLinha->trigger();
  const QTextDocument* d = f.rchEditor->document();
  ASSERT_EQ(3, d->blockCount());
  EXPECT_EQ("antes ", d->findBlockByNumber(0).text());
  EXPECT_TRUE(d->findBlockByNumber(1).blockFormat().hasProperty(QTextFormat::BlockTrailingHorizontalRulerWidth));
  EXPECT_EQ("depois", d->findBlockByNumber(2).text());
  // A new block can inherit the format of the one before it, so the text after the rule is checked
  // for not having become a rule as well.
  EXPECT_FALSE(d->findBlockByNumber(2).blockFormat().hasProperty(QTextFormat::BlockTrailingHorizontalRulerWidth));
  EXPECT_NE(-1, f.HTML().indexOf("<hr"));
  // The menu's item does the same.
  QMenu* inserir = f.MainMenu1->actions()[1]->menu();
  ASSERT_NE(nullptr, inserir);
  // Item 1 of this menu is the rule. Another one adds two blocks, the rule and the split around
  // it, which takes the count from 3 to 5.
  inserir->actions()[1]->trigger();
  EXPECT_EQ(5, d->blockCount());
}

TEST_F(EditorHtml, LoadsFromMemoryWithPicturesOfTheTemporaryFolder) {
  // The process id in the name avoids a clash with another test process, because this folder is
  // shared.
  const std::string nome = "vyn_editor_" + std::to_string(getpid()) + ".png";
  const fs::path figura = fs::path(util::GetTempDir()) / nome;
  QImage vermelha(4, 4, QImage::Format_RGB32);
  vermelha.fill(Qt::red);
  ASSERT_TRUE(vermelha.save(QString::fromStdString(figura.string())));
  // Loading must go through memory and not through this file. Another program may have left one
  // here, so its presence and write time are noted first and compared afterwards.
  const fs::path fixo = fs::path(util::GetTempDir()) / "textoEmail.html";
  const bool fixoExistia = fs::exists(fixo);
  const auto fixoAntes = fixoExistia ? fs::last_write_time(fixo) : fs::file_time_type();

  TFMEditorHTML f;
  f.CarregarHTML(QString::fromStdString("<html> Olá <img src=\"" + nome + "\"><br />Até</html>"));
  const QVariant r =
      f.rchEditor->document()->resource(QTextDocument::ImageResource, QUrl(QString::fromStdString(nome)));
  // Removed after the resource was fetched, which may read the file on demand, and before the
  // checks.
  fs::remove(figura);
  EXPECT_FALSE(r.isNull());
  // The three escaped bytes are U+FFFC in UTF-8, the character by which a text document represents
  // a picture. The <br /> comes out as a line break.
  EXPECT_EQ("Olá \xEF\xBF\xBC\nAté", f.rchEditor->toPlainText().toStdString());
  EXPECT_EQ(fixoExistia, fs::exists(fixo)) << "no file of the mail body";
  if (fixoExistia) EXPECT_EQ(fixoAntes, fs::last_write_time(fixo));
  // Loading is the starting point of the edit, so undo must not lead back to an empty document.
  EXPECT_FALSE(f.rchEditor->document()->isUndoAvailable());
  // HTML that is no HTML is text.
  f.CarregarHTML("<<b>x</i>&bogus; <p");
  EXPECT_FALSE(f.rchEditor->toPlainText().isEmpty());
}

TEST_F(EditorHtml, BackgroundColourTravelsWithTheMailThePictureStaysInTheEditor) {
  TFMEditorHTML f;
  f.CarregarHTML("<html><body bgcolor=\"#336699\"><p>Olá</p></body></html>");
  EXPECT_EQ(QColor("#336699"), f.CorFundo());
  EXPECT_NE(-1, f.HTML().indexOf("bgcolor=\"#336699\""));
  // The colour is written once, not added beside an attribute that is already there.
  EXPECT_EQ(1, f.HTML().count("bgcolor="));

  // Found by its text rather than by position, so other items can be added to the menu; the
  // assertion stops the test if it is missing.
  QMenu* fundo = nullptr;
  for (QAction* a : f.MainMenu1->actions()[2]->menu()->actions())
    if (a->text() == "Fundo do Email") fundo = a->menu();
  ASSERT_NE(nullptr, fundo);
  QMenu* imagem = fundo->actions()[0]->menu();
  // Guards the positions used below: the picture submenu comes first and the colour item second.
  ASSERT_EQ("&Cor...", fundo->actions()[1]->text());
  // Checks on the way that the dialog is offered the colour in use, then answers with another.
  f.dialogos.cor = [](const QColor& atual) {
    EXPECT_EQ(QColor("#336699"), atual);
    return std::optional<QColor>(QColor("#ffeecc"));
  };
  fundo->actions()[1]->trigger();
  EXPECT_NE(-1, f.HTML().indexOf("bgcolor=\"#ffeecc\""));

  QImage azul(8, 8, QImage::Format_RGB32);
  azul.fill(Qt::blue);
  const std::string bmp = (pasta_ / "fundo.bmp").string();
  ASSERT_TRUE(azul.save(QString::fromStdString(bmp)));
  f.dialogos.fundo = [&bmp] { return QString::fromStdString(bmp); };
  // Far larger than the 8 by 8 picture, so a blue pixel near the far corner shows that the picture
  // covers the view rather than being drawn once at its own size.
  f.resize(400, 300);
  f.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&f));
  imagem->actions()[0]->trigger();  // "&Escolher..."
  ASSERT_FALSE(f.ImagemFundo().isNull());
  const QImage tela = f.rchEditor->viewport()->grab().toImage();
  EXPECT_EQ(QColor(Qt::blue), tela.pixelColor(tela.width() - 3, tela.height() - 3)) << "stretched to the corner";
  // The picture is for display in the editor; the mail's HTML must not name the local file.
  EXPECT_EQ(-1, f.HTML().indexOf("fundo.bmp"));
  imagem->actions()[1]->trigger();  // "Limpar"
  EXPECT_TRUE(f.ImagemFundo().isNull());
  // With the picture gone the chosen colour shows through again, so setting a picture had not
  // discarded it.
  const QImage limpa = f.rchEditor->viewport()->grab().toImage();
  EXPECT_EQ(QColor("#ffeecc"), limpa.pixelColor(limpa.width() - 3, limpa.height() - 3));

  // Not a picture: a box, the background unchanged.
  const std::string falso = Arquivo("falso.bmp", "não é imagem");
  f.dialogos.fundo = [&falso] { return QString::fromStdString(falso); };
  imagem->actions()[0]->trigger();
  EXPECT_TRUE(f.ImagemFundo().isNull());
  // One box, naming the full path of the file.
  EXPECT_EQ((Caixas{"Não foi possível abrir a imagem \"" + falso + "\"."}), Mostradas());
}

TEST_F(EditorHtml, PictureActionInsertsTheChosenPictureAtTheCursor) {
  TFMEditorHTML f;
  // The cursor goes between "a" and "b", so the place of the insertion can be seen in the text.
  Seleciona(f, "ab", 1, 1);
  QImage verde(6, 3, QImage::Format_RGB32);
  verde.fill(Qt::green);
  const std::string png = (pasta_ / "figura.png").string();
  ASSERT_TRUE(verde.save(QString::fromStdString(png)));
  const std::string falso = Arquivo("falso.png", "texto");
  // One answer for each trigger below. The unreadable file must give a box and the cancelled
  // dialog none, so a single box is expected from the three.
  f.dialogos.imagem = Respostas({"", QString::fromStdString(falso), QString::fromStdString(png)});
  QMenu* inserir = f.MainMenu1->actions()[1]->menu();
  ASSERT_EQ("&Imagem", inserir->actions()[0]->text());
  for (int i = 0; i < 3; ++i) inserir->actions()[0]->trigger();  // cancelled, not a picture, the picture
  EXPECT_EQ((Caixas{"Não foi possível abrir a imagem \"" + falso + "\"."}), Mostradas());
  // The literal is split because "b" is also a hexadecimal digit: written together, \xBC and "b"
  // would be read as one escape.
  EXPECT_EQ(
      "a\xEF\xBF\xBC"
      "b",
      f.rchEditor->toPlainText().toStdString());
  // Character 1 is the picture, which carries an image format whose name is the key of its
  // resource in the document.
  const QTextCharFormat imagem = FormatoEm(f, 1);
  ASSERT_TRUE(imagem.isImageFormat());
  const QVariant r =
      f.rchEditor->document()->resource(QTextDocument::ImageResource, QUrl(imagem.toImageFormat().name()));
  // The resource keeps the original dimensions, which shows that it is the chosen file and that it
  // loaded.
  EXPECT_EQ(QSize(6, 3), r.value<QImage>().size());
}

TEST_F(EditorHtml, EnviarNeedsSubjectAndRecipients) {
  struct Caso {
    const char* para;
    const char* assunto;
    Caixas caixas;
    bool fecha;
  };
  // The subject is checked before the recipients and one box is shown at a time, so two blank
  // fields give just the subject's message. Spaces alone count as empty.
  const Caso casos[] = {
      {"a@x.test", "", {"Campo \"Assunto\" obrigatório"}, false},
      {"", "Pedido", {"Campo \"Para\" obrigatório"}, false},
      {"  ", "  ", {"Campo \"Assunto\" obrigatório"}, false},
      {"a@x.test", "Pedido", {}, true},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(std::string(c.para) + "|" + c.assunto);
    TFMEditorHTML f;
    // Set before show, since this flag decides whether the mail header panel appears.
    f.XEviarEmail = true;
    f.show();
    EXPECT_TRUE(f.pnEmail->isVisible());
    f.edtPara->setText(c.para);
    f.edAssunto->setText(c.assunto);
    f.BitBtn1->click();
    EXPECT_EQ(c.caixas, Mostradas());
    EXPECT_EQ(!c.fecha, f.isVisible());
    EXPECT_EQ(c.fecha, f.xOk);
    // A dialog that has not been finished reports Rejected, so this value also fits the cases that
    // stay open.
    EXPECT_EQ(c.fecha ? QDialog::Accepted : QDialog::Rejected, f.result());
  }
}

TEST_F(EditorHtml, ClosingAsksTheQuestionOfItsMode) {
  struct Caso {
    const char* nome;
    bool email;
    int resposta;
    Caixas caixas;
    bool fecha, ok;
  };
  // In mail mode the question is whether to leave, so anything but Yes keeps the window open. In
  // text mode both answers close it and the answer goes into xOk.
  const Caso casos[] = {
      {"mail, No", true, kNao, {"Deseja sair sem enviar email?"}, false, false},
      {"mail, Escape", true, util::kSemBotao, {"Deseja sair sem enviar email?"}, false, false},
      {"mail, Yes", true, kSim, {"Deseja sair sem enviar email?"}, true, false},
      {"text, Yes", false, kSim, {"Deseja aplicar as alterações?"}, true, true},
      {"text, No", false, kNao, {"Deseja aplicar as alterações?"}, true, false},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    TFMEditorHTML f;
    f.XEviarEmail = c.email;
    f.show();
    EXPECT_EQ(c.email, f.pnEmail->isVisible());
    // The answer is given beforehand because close() asks within the call, and there is no later
    // moment to supply it.
    spy_->Responde(c.resposta);
    f.close();
    EXPECT_EQ(c.caixas, Mostradas());
    EXPECT_EQ(!c.fecha, f.isVisible());
    EXPECT_EQ(c.ok, f.xOk);
    // The two mail cases not answered with Yes reach this block.
    if (f.isVisible()) {
      // Escape asks the same.
      QTest::keyClick(&f, Qt::Key_Escape);
      EXPECT_EQ(c.caixas, Mostradas());
      EXPECT_TRUE(f.isVisible());
    }
  }
  // A sent mail closes without a question.
  TFMEditorHTML f;
  f.XEviarEmail = true;
  f.show();
  f.edtPara->setText("a@x.test");
  f.edAssunto->setText("s");
  f.BitBtn1->click();
  // A box here would mean that accepting the dialog had gone through the close question.
  EXPECT_TRUE(Mostradas().empty());
}

TEST_F(EditorHtml, AttachmentButtonsAddAndRemoveAndADoubleClickOpens) {
  TFMEditorHTML f;
  f.XEviarEmail = true;
  f.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&f));
  // The empty answer in the middle is a cancelled dialog and must not add a blank row, so three
  // clicks give two attachments.
  f.dialogos.anexo = Respostas({"/tmp/a.pdf", "", "/tmp/b.txt"});
  for (int i = 0; i < 3; ++i) f.btnAnexAdd->click();  // the second is cancelled
  ASSERT_EQ(2, f.lbxAnexos->count());
  EXPECT_EQ("/tmp/b.txt", f.lbxAnexos->item(1)->text());

  f.lbxAnexos->clearSelection();
  // Clearing the selection leaves the current row set, so both are cleared to make sure the delete
  // button has no row to act on.
  f.lbxAnexos->setCurrentRow(-1);
  f.btnAnexDel->click();  // nothing selected
  EXPECT_EQ(2, f.lbxAnexos->count());

  QStringList abertos;
  // Replaces the opening of the file, so that no outside program starts and the path asked for can
  // be checked.
  f.dialogos.abreArquivo = [&abertos](const QString& a) { abertos << a; };
  QListWidgetItem* a = f.lbxAnexos->item(0);
  // The rectangle of an item is empty until the view has laid out its rows, and clicking before
  // that would miss it.
  ASSERT_TRUE(test::Ate([&] { return !f.lbxAnexos->visualItemRect(a).isEmpty(); }));
  const QRect r = f.lbxAnexos->visualItemRect(a);
  QTest::mouseClick(f.lbxAnexos->viewport(), Qt::LeftButton, {},
                    r.center());  // an item view's double click follows a press
  QTest::mouseDClick(f.lbxAnexos->viewport(), Qt::LeftButton, {}, r.center());
  EXPECT_EQ(QStringList{"/tmp/a.pdf"}, abertos);

  f.lbxAnexos->setCurrentRow(0);
  f.btnAnexDel->click();
  ASSERT_EQ(1, f.lbxAnexos->count());
  // The second file moved up to row 0, so the row removed was the selected one.
  EXPECT_EQ("/tmp/b.txt", f.lbxAnexos->item(0)->text());
}

TEST_F(EditorHtml, TimeoutShowsThePlatformText) {
  TFMEditorHTML f;
  f.EditorTimeout();
  EXPECT_EQ((Caixas{"The operation timed out."}), Mostradas());
}

// ---- the mail routines
// ----------------------------------------------------------------------

TEST_F(EditorHtml, MailRoutinesShowTheEditorAndTakeBackWhatWasEdited) {
  // Installs the hook through which the mail routines in util reach this dialog. TearDown puts the
  // earlier one back.
  InstalaEditorHtml();
  const std::string anexo = Arquivo("pedido.pdf", "%PDF");
  std::string para = "a@x.test", assunto = "Pedido", html = "Olá";
  // The blank entry must be dropped: the dialog is expected to list one attachment.
  std::vector<std::string> anexos = {anexo, ""};
  util::MensagemEmail m;
  bool viu = false;
  // Created before the call under test, which blocks in the dialog's modal loop; the helper's
  // timer fires inside that loop and runs this function there.
  NoEditorHtml no([&](TFMEditorHTML& f) {
    viu = true;
    EXPECT_TRUE(f.pnEmail->isVisible());
    EXPECT_EQ("a@x.test", f.edtPara->text());
    EXPECT_EQ("Pedido", f.edAssunto->text());
    EXPECT_EQ(1, f.lbxAnexos->count());
    EXPECT_EQ("Olá\nAssinatura", f.rchEditor->toPlainText().trimmed());
    // A new cursor stands at position 0, so the typed text lands before the loaded body.
    QTextCursor c(f.rchEditor->document());
    f.rchEditor->setTextCursor(c);
    f.rchEditor->insertPlainText("Caro cliente, ");
    f.edtPara->setText("b@y.test");
    f.edAssunto->setText("Pedido 12");
    f.lbxAnexos->setCurrentRow(0);
    f.btnAnexDel->click();
    f.BitBtn1->click();
  });
  // Returns once the dialog is closed. The recipients, subject, body and attachments are passed by
  // reference and hold the edited values afterwards.
  ASSERT_TRUE(util::MontaMailTela(para, assunto, html, true, m, anexos, "<html><b>Assinatura</b></html>"));
  EXPECT_TRUE(no.Rodou());
  EXPECT_EQ("b@y.test", para);
  EXPECT_EQ("Pedido 12", assunto);
  // The only attachment was deleted in the dialog and the blank entry did not come back.
  EXPECT_TRUE(anexos.empty());
  EXPECT_NE(std::string::npos, html.find("Caro cliente, Olá")) << html;
  EXPECT_EQ("multipart/alternative", m.tipo);
  ASSERT_EQ(2u, m.partes.size());
  // The first part is the plain text of the edited body, with line ends as CRLF and the signature
  // on its own line.
  EXPECT_EQ("Caro cliente, Olá\r\nAssinatura", m.partes[0].conteudo);

  // Left without sending: nothing changes.
  html = "Olá";
  // Yes to the question about leaving without sending, so the dialog closes unconfirmed and the
  // call returns false.
  spy_->Responde(kSim);
  NoEditorHtml sai([](TFMEditorHTML& f) { f.close(); });
  EXPECT_FALSE(util::EnviaMailTela(para, assunto, html, true, anexos, ""));
  EXPECT_TRUE(sai.Rodou());
  EXPECT_EQ("Olá", html);
  // Still the address from the first round: an abandoned edit does not touch the caller's
  // variables.
  EXPECT_EQ("b@y.test", para);
  EXPECT_EQ((Caixas{"Deseja sair sem enviar email?"}), Mostradas());

  // An attachment added in the editor that is not there.
  NoEditorHtml falta([](TFMEditorHTML& f) {
    // The dialog accepts the path as it is. The missing file is reported after sending is
    // confirmed, when the mail is put together, and the routine then returns false.
    f.dialogos.anexo = [] { return QString("/nao/existe.pdf"); };
    f.btnAnexAdd->click();
    f.BitBtn1->click();
  });
  EXPECT_FALSE(util::MontaMailTela(para, assunto, html, true, m, anexos, ""));
  EXPECT_EQ((Caixas{"\"/nao/existe.pdf\" não encontrado!"}), Mostradas());
}

TEST_F(EditorHtml, EditorAloneHasNoMailFieldsAndAsksToApply) {
  InstalaEditorHtml();
  // The italic edit is made in both rounds, so the answer alone decides whether it reaches `html`.
  for (const int resposta : {kSim, kNao}) {
    SCOPED_TRACE(resposta);
    std::string html = "<p>Texto</p>";
    spy_->Responde(resposta);
    NoEditorHtml no([](TFMEditorHTML& f) {
      EXPECT_FALSE(f.pnEmail->isVisible());
      f.rchEditor->selectAll();
      f.btnItalic->trigger();
      f.close();
    });
    // The return value repeats the answer, and after No the caller's text is the one it passed in,
    // not the editor's rendering of it.
    EXPECT_EQ(resposta == kSim, util::EditorHtml(html));
    EXPECT_TRUE(no.Rodou());
    EXPECT_EQ((Caixas{"Deseja aplicar as alterações?"}), Mostradas());
    if (resposta == kSim)
      EXPECT_NE(std::string::npos, html.find("font-style:italic")) << html;
    else
      EXPECT_EQ("<p>Texto</p>", html);
  }
}

TEST_F(EditorHtml, WithoutTheHookOrOffTheGuiThreadNothingIsConfirmed) {
  std::string para = "a@x.test", assunto = "s", html = "Olá";
  std::vector<std::string> anexos;
  util::MensagemEmail m;
  // An empty function stands for a program in which no editor was installed.
  util::SetEditorEmail({});
  EXPECT_FALSE(util::MontaMailTela(para, assunto, html, true, m, anexos, ""));
  EXPECT_FALSE(util::EnviaMailTela(para, assunto, html, true, anexos, ""));
  EXPECT_FALSE(util::EditorHtml(html));
  EXPECT_EQ("Olá", html);
  // Not shown: confirmed at once, with or without the hook.
  EXPECT_TRUE(util::EnviaMailTela(para, assunto, html, false, anexos, ""));
  // Even without showing the editor, the routine wraps the body: "Olá" comes back inside <html>
  // with a line break added.
  EXPECT_EQ("<html> Olá<br /></html>", html);

  InstalaEditorHtml();
  html = "Olá";
  // Widgets may be used on the GUI thread alone, so a call from another thread has to return false
  // instead of opening the dialog.
  auto outra = std::async(std::launch::async, [&] { return util::EditorHtml(html); });
  // A bounded wait, so a call that blocked would be seen as a failed check here.
  ASSERT_EQ(std::future_status::ready, outra.wait_for(std::chrono::seconds(30)));
  EXPECT_FALSE(outra.get());
  EXPECT_EQ("Olá", html);
  const std::vector<std::string> linhas = Linhas();
  // One line in all, from the call off the GUI thread; the earlier calls without a hook logged
  // nothing. The ending alone is compared, which leaves the start of the line free.
  ASSERT_EQ(1u, linhas.size());
  EXPECT_TRUE(
      linhas[0].ends_with("Editor HTML: só abre na thread da "
                          "interface; o email não foi confirmado"))
      << linhas[0];
}

TEST_F(EditorHtml, AMailEditedThenSentArrivesAsEdited) {
  InstalaEditorHtml();
  test::SmtpServer s(test::SmtpServer::Tls::StartTls);
  const util::ConfiguracaoEmail salvo = util::ConfigEmail();
  // Puts the shared mail settings back in its destructor, so they are restored even when an ASSERT
  // leaves the test early.
  struct Restaura {
    util::ConfiguracaoEmail salvo;
    ~Restaura() { util::ConfigEmail() = salvo; }
  } restaura{salvo};
  util::ConfiguracaoEmail& c = util::ConfigEmail();
  c.Xemail_UsarConfiguracaoJUVParaEnvio = 0;
  c.xemail_SMTP_SERVIDOR = "localhost";
  // The port is known once the server runs, so it is read from the server object created above.
  c.xemail_SMTP_PORTA = std::to_string(s.Port());
  c.xemail_SMTP_TIPO_AUTENTICACAO = "S";
  c.xemail_SMTP_AUTENTICACAO_SSL = "N";
  c.xemail_SMTP_CONTA = s.User();
  c.xemail_SMTP_SENHA = s.Password();
  c.xemail_SMTP_ARQUIVO_CA = s.CaFile();
  c.xemail_EMAIL = "vyn@empresa.test";
  c.xemail_remetente = "VYN";
  // This address is not among the recipients given below, yet it is expected as the last one in
  // rcpt_tos.
  c.xemail_POP_CONTA = "copia@empresa.test";
  c.xemail_assinatura_email = "<html><i>Assinatura</i></html>";
  const std::string anexo = Arquivo("relatorio.csv", "a;b\r\n1;2\r\n");

  NoEditorHtml no([&](TFMEditorHTML& f) {
    // "Importante: " in bold before the body, a new recipient and an
    // attachment.
    QTextCursor cursor(f.rchEditor->document());
    f.rchEditor->setTextCursor(cursor);
    // Bold is turned on for the word and off before the space, so the bold span ends right after
    // the colon, which the check on the HTML part depends on.
    f.btnBold->trigger();
    QTest::keyClicks(f.rchEditor, "Importante:");
    f.btnBold->trigger();
    QTest::keyClicks(f.rchEditor, " ");
    // Recipients share one field separated by semicolons, and each must become a recipient of its
    // own on the server.
    f.edtPara->setText(f.edtPara->text() + "; compras@cliente.test");
    f.dialogos.anexo = [&anexo] { return QString::fromStdString(anexo); };
    f.btnAnexAdd->click();
    f.BitBtn1->click();
  });
  // The bare \r is deliberate: it must arrive as a line break, "Linha 1\r\nLinha 2". A result of 0
  // means the mail was sent.
  EXPECT_EQ(0, util::EnviarEMail("", "gerente@cliente.test", "Produção", "Linha 1\rLinha 2", true, {}, ""));
  ASSERT_TRUE(no.Rodou());

  // Waits until the server holds one message, so the checks do not race with delivery.
  const nlohmann::json m = s.WaitMessages(1)[0];
  EXPECT_EQ((nlohmann::json{"gerente@cliente.test", "compras@cliente.test", "copia@empresa.test"}), m["rcpt_tos"]);
  EXPECT_EQ("Produção", m["headers"]["Subject"]);
  const nlohmann::json& p = m["parts"];
  // Asserted because the checks below index up to 4: the plain text is at 2, the HTML at 3 and the
  // attachment at 4.
  ASSERT_EQ(5u, p.size()) << p.dump();
  EXPECT_EQ("text/plain", p[2]["content_type"]);
  // The typed words, the original two lines and the configured signature, with a blank line before
  // the signature.
  EXPECT_EQ("Importante: Linha 1\r\nLinha 2\r\n\r\nAssinatura",
            DecodificaBase64(p[2]["payload_base64"].get<std::string>()));
  EXPECT_EQ("text/html", p[3]["content_type"]);
  const std::string corpo = DecodificaBase64(p[3]["payload_base64"].get<std::string>());
  // The closing tag straight after the colon shows that the text typed after the second trigger is
  // not bold.
  EXPECT_NE(std::string::npos, corpo.find("font-weight:700;\">Importante:</span>")) << corpo;
  EXPECT_NE(std::string::npos, corpo.find("font-style:italic;\">Assinatura</span>")) << corpo;
  EXPECT_EQ("relatorio.csv", p[4]["filename"]);
  // The attachment arrives byte for byte, its CRLF line ends included.
  EXPECT_EQ("a;b\r\n1;2\r\n", DecodificaBase64(p[4]["payload_base64"].get<std::string>()));
  EXPECT_TRUE(Mostradas().empty());
}

}  // namespace
}  // namespace vyn::ui
