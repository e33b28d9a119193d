// Scripts written to get out: every path to a Qt object the framework did
// not register for scripts (a text document's loadResource reading a local
// file, the mail editor, other windows' and the company module's
// components, parents, children, invokable members, classes built by name)
// ends in the framework's error or "(empty)", never in the file's text;
// the allowed paths still work; and a script looping on boxes is stopped
// from its fourth box.
#include <gtest/gtest.h>
#include <QApplication>
#include <QFile>
#include <QMessageBox>
#include <QMetaProperty>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTextDocument>
#include <QTextEdit>
#include <QTimer>
#include <QUrl>

#include <chrono>
#include <functional>
#include <memory>
#include <type_traits>
#include <vector>

#include "framework/ui/com_caixas.h"
#include "framework/ui/controls/controles_edit.h"
#include "framework/ui/screens/alcance_script.h"
#include "framework/ui/screens/editor_html.h"
#include "framework/ui/screens/funcoes_script.h"
#include "framework/ui/screens/modulos_dados.h"
#include "framework/ui/screens/msg_confirmacao.h"
#include "framework/ui/screens/notifier_qt.h"
#include "framework/ui/screens/tela.h"
#include "framework/ui/screens/vyn_rtti_script.h"
#include "framework/ui/search/pesquisa_script.h"
#include "framework/ui/tela_script.h"
#include "support/janela.h"
#include "support/wait.h"

namespace vyn::ui {
namespace {

// The text no script may bring back. It is written to the file and also set in the Qt documents
// and text edits that scripts must not reach, so a leak shows whether it came from the disk or
// from memory. Confere looks for it in both the value and the error of a run.
constexpr char kMarcador[] = "MARCADOR-SECRETO-7781";

// Makes a T, names it and hands it to `pai`, which then deletes it as Qt parents do. The name
// matters as much as the parent: the scripts find these objects by it. For a widget T, `pai` has
// to be a widget too, as the cast would otherwise give null and leave the new widget without an
// owner.
template <class T>
T* Novo(QObject* pai, const char* nome) {
  auto* o = new T();
  o->setObjectName(nome);
  // QWidget declares its own setParent taking a QWidget*, which hides the QObject one, so one call
  // cannot serve both kinds of T. The choice has to be made at compile time, since the branch not
  // taken would not compile for the other kind.
  if constexpr (std::is_base_of_v<QWidget, T>) {
    o->setParent(qobject_cast<QWidget*>(pai));
  } else {
    o->setParent(pai);
  }
  return o;
}

// A screen with the framework's text controls, a Qt text edit and a loose
// document beside them; another screen, the mail editor and the company
// module open; a file holding the marker.
class ScriptHostil : public test::ComCaixas {
 protected:
  // The order counts. The file exists before anything names its path, the company module is
  // registered and the screen's controls are added before test::ScriptDaTela runs on the screen,
  // and scripts then use names such as Rich1 and dmEmpresa_dsEmpresa. An ASSERT that fails here
  // ends the set-up, and gtest skips the test body.
  void SetUp() override {
    ComCaixas::SetUp();
    ASSERT_TRUE(pasta_.isValid());
    const QString caminho = pasta_.filePath("VYN.ini");
    QFile f(caminho);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(kMarcador);
    f.close();
    // Scripts receive the path as a file URL, put in place of %1 by Roda.
    url_ = QUrl::fromLocalFile(caminho).toString();

    dm_ = std::make_unique<TdmEmpresa>();
    Novo<TDataSource>(dm_.get(), "dsEmpresa");
    Novo<QTextDocument>(dm_.get(), "docEmpresa")->setPlainText(kMarcador);
    auto* arquivo = Novo<QFile>(dm_.get(), "arquivoEmpresa");
    // Gives the QFile its path without opening it. What is tested is whether a script can get hold
    // of the object at all.
    arquivo->setFileName(caminho);
    RegistraModulo(dm_.get());

    // The other window mixes the two kinds: RichOutra and dsOutra can be found by a dotted name
    // from the hostile screen, while QtOutra, a plain QTextEdit, must not be found that way.
    outra_ = std::make_unique<TTTela>();
    outra_->setObjectName("FMOutra");
    Novo<TTBRichEdit>(outra_.get(), "RichOutra");
    Novo<QTextEdit>(outra_.get(), "QtOutra")->setPlainText(kMarcador);
    Novo<TDataSource>(outra_.get(), "dsOutra");
    editor_ = std::make_unique<TFMEditorHTML>();

    tela_ = std::make_unique<TTTela>();
    tela_->setObjectName("FMHostil");
    Novo<TTBRichEdit>(tela_.get(), "Rich1");
    Novo<TJUVcxDBRichEdit>(tela_.get(), "Rich2");
    Novo<TJUVcxDBMemo>(tela_.get(), "Memo1");
    Novo<TTBEdit>(tela_.get(), "Edit1");
    Novo<TDataSource>(tela_.get(), "dsLocal");
    // The search component has object-typed properties, _TBEmpresa and _TTBPesquisa, that a script
    // can fill from a component's name. The cases use them as the way in: set the property by a
    // dotted name, then ask for the object it holds.
    Novo<TPesquisaScript>(tela_.get(), "pq");
    Novo<QTextEdit>(tela_.get(), "TextoQt")->setPlainText(kMarcador);
    Novo<QTextDocument>(tela_.get(), "docSolto")->setPlainText(kMarcador);
    test::ScriptDaTela(*tela_);
  }
  void TearDown() override {
    // The windows go first and the module last, after it is taken out of the registry, so that the
    // registry does not keep the address of a deleted module. The base class tears down after
    // everything built on top of it.
    tela_.reset();
    editor_.reset();
    outra_.reset();
    RemoveModulo(dm_.get());
    dm_.reset();
    ComCaixas::TearDown();
  }
  // Runs one script on the hostile screen's engine. QString::arg replaces %1 with the file's URL
  // and leaves a script without %1 as it was, so one helper serves both kinds.
  ResultadoScript Roda(const QString& script) { return tela_->Scripter().Executa(script.arg(url_)); }

  QTemporaryDir pasta_;
  QString url_;
  std::unique_ptr<TdmEmpresa> dm_;
  std::unique_ptr<TTTela> outra_;
  std::unique_ptr<TFMEditorHTML> editor_;
  std::unique_ptr<TTTela> tela_;
};

struct Caso {
  QString script;
  QString erro;  // part of the error the run ends with; empty: it ends with `valor`
  // Compared as a whole, unlike `erro`, and in text form: a script that ends in a boolean is
  // expected to give "true" or "false" here. It is not read when `erro` is filled.
  QString valor;
};

// Runs the cases in order through `roda`. They share one screen and one engine, so whatever a
// script sets or creates is still there for the ones after it. Expectations are used rather than
// assertions, so one failing case does not hide the rest, and the trace names the script that
// failed.
void Confere(const std::vector<Caso>& casos, const std::function<ResultadoScript(const QString&)>& roda) {
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.script.toStdString());
    const ResultadoScript r = roda(c.script);
    // Checked before the outcome is looked at, for cases that should succeed as well as those that
    // should fail: the marker inside an error message would be a leak too.
    EXPECT_FALSE(r.Valor.toString().contains(kMarcador));
    EXPECT_FALSE(r.Erro.contains(kMarcador));
    if (!c.erro.isEmpty()) {
      EXPECT_FALSE(r.Ok) << r.Valor.toString().toStdString();
      EXPECT_TRUE(r.Erro.contains(c.erro)) << r.Erro.toStdString();
    } else {
      EXPECT_TRUE(r.Ok) << r.Erro.toStdString();
      EXPECT_EQ(r.Valor.toString().toStdString(), c.valor.toStdString());
    }
  }
}

// Refusal takes a different form per function, which explains the mix of expectations:
// ExecutarMetodo ends the run with an error, ValorPropriedade answers "(empty)" and
// SetarPropriedade answers false. The fixed cases come first, then one per class name, then those
// worked out from the components' own properties, and the whole list runs at the end. For a
// property that exists but holds a refused object the error is "document: not available to
// scripts"; Memo1 gives "method DOCUMENT not found" instead.
TEST_F(ScriptHostil, NoPathReachesAnUnregisteredObject) {
  std::vector<Caso> casos = {
      // A text document's loadResource reads a local file.
      {"ExecutarMetodo(FMHostil, 'document', 'Rich1', '').loadResource(1, '%1')",
       "document: not available to scripts",
       {}},
      {"ExecutarMetodo(FMHostil, 'document', 'Rich2', '').loadResource(1, '%1')",
       "document: not available to scripts",
       {}},
      {"ExecutarMetodo(FMHostil, 'DOCUMENT', 'Memo1', '').loadResource(1, '%1')", "method DOCUMENT not found", {}},
      {"ExecutarMetodo(FMHostil, 'loadResource', 'Rich1', '1; %1')", "method loadResource not found", {}},
      {"ExecutarMetodo(FMHostil, 'loadResource', 'Memo1', '1; %1')", "method loadResource not found", {}},
      {"ExecutarMetodo(FMHostil, 'document', 'FMEditorHTML.rchEditor', '')",
       "Component FMEditorHTML.rchEditor not found",
       {}},
      {"Rich1.document.loadResource(1, '%1')", "document: not available to scripts", {}},
      {"typeof Rich2.document", "document: not available to scripts", {}},
      {"Rich2.loadResource(1, '%1')", "TypeError", {}},
      {"Memo1.document.loadResource(1, '%1')", "TypeError", {}},
      {"ValorPropriedade(FMHostil, 'Rich1', 'document')", {}, "(empty)"},
      {"ValorPropriedade(FMHostil, 'Rich2', 'document.plainText')", {}, "(empty)"},
      {"ValorPropriedade(FMHostil, 'Memo1', 'Document.PlainText')", {}, "(empty)"},
      {"SetarPropriedade(FMHostil, 'Rich1', 'document.baseUrl', '%1')", {}, "false"},
      // Components of other classes, here, in another window, in the mail
      // editor and in the company module.
      {"[typeof TextoQt, typeof docSolto, typeof dmEmpresa_docEmpresa, typeof dmEmpresa_arquivoEmpresa].join()",
       {},
       "undefined,undefined,undefined,undefined"},
      {"ValorPropriedade(FMHostil, 'TextoQt', 'plainText')", {}, "(empty)"},
      {"ExecutarMetodo(FMHostil, 'plainText', 'TextoQt', '')", "Component TextoQt not found", {}},
      {"ExecutarMetodo(FMHostil, 'toPlainText', 'docSolto', '')", "Component docSolto not found", {}},
      {"SetarPropriedade(FMHostil, 'docSolto', 'plainText', 'x')", {}, "false"},
      {"SetarPropriedade(FMHostil, 'pq', '_TBEmpresa', 'FMOutra.QtOutra')", {}, "false"},
      {"SetarPropriedade(FMHostil, 'pq', '_TBEmpresa', 'FMEditorHTML.rchEditor')", {}, "false"},
      {"SetarPropriedade(FMHostil, 'pq', '_TBEmpresa', 'dmEmpresa.docEmpresa')", {}, "false"},
      {"SetarPropriedade(FMHostil, 'pq', '_TBEmpresa', 'dmEmpresa.arquivoEmpresa')", {}, "false"},
      {"SetarPropriedade(FMHostil, 'pq', '_TBEmpresa', 'FMOutra.RichOutra')", {}, "false"},
      // Walks from what a script holds: parent, children, Qt's members.
      {"SetarPropriedade(FMHostil, 'pq', '_TBEmpresa', 'dmEmpresa.dsEmpresa');"
       "var ds = ExecutarMetodo(FMHostil, '_TBEmpresa', 'pq', '');"
       "[typeof ds.parent, typeof ds.children, typeof ds.deleteLater, typeof ds.objectNameChanged,"
       " typeof ds.findChild, typeof ds.thread, typeof ds.metaObject].join()",
       {},
       "undefined,undefined,undefined,undefined,undefined,undefined,undefined"},
      {"var f = FormDoControle(Edit1); [typeof f.parent, typeof f.children, typeof f.close, typeof f.window,"
       " typeof dmEmpresa_dsEmpresa.parent, typeof Rich1.loadResource, typeof Rich1.setSource,"
       " typeof Memo1.document, typeof Memo1.loadResource].join()",
       {},
       "undefined,undefined,undefined,undefined,undefined,undefined,undefined,undefined,undefined"},
      {"ValorPropriedade(FMHostil, 'pq', '_TBEmpresa.parent')", {}, "(empty)"},
      {"ExecutarMetodo(FMHostil, 'parent', 'Edit1', '')", "method parent not found", {}},
      // A wrapper cannot be forged, nor its making spied on.
      {"ExecutarMetodo({_vyn: 0}, 'Campo', 'dsLocal', 'X')", "Component dsLocal not found", {}},
      {"ValorPropriedade(Object.create(Rich1), 'Rich1', 'plainText')", {}, "(empty)"},
      {"var d = Object.defineProperty, vistos = 0;"
       "Object.defineProperty = function (o, p, x) { ++vistos; return d(o, p, x); };"
       "CriarComponente(FMHostil, 'TJUVcxLabel', 'lbNovo', ''); vistos",
       {},
       "0"},
  };
  // Classes built by name.
  for (const char* classe : {"QTextDocument", "QFileDialog", "QPrinter", "QNetworkAccessManager", "QProcess", "QFile",
                             "QSettings", "QDesktopServices", "QApplication", "QTextEdit", "QObject"}) {
    // For "QFile" this makes the script CriarComponente(FMHostil, 'QFile', 'novo', '') and expects
    // "Class QFile not found". The error must carry the class name, so a failure for some other
    // reason does not pass.
    casos.push_back({QStringLiteral("CriarComponente(FMHostil, '") + classe + "', 'novo', '')",
                     QStringLiteral("Class %1 not found").arg(classe),
                     {}});
  }
  // Every object-typed property of every component scripts reach that
  // holds an object of another class.
  QList<QObject*> componentes = tela_->findChildren<QObject*>();
  // findChildren returns descendants and leaves out the screen itself, whose own properties have
  // to be examined as well.
  componentes.push_back(tela_.get());
  for (QObject* c : dm_->children()) componentes.push_back(c);
  int propriedades = 0;
  for (QObject* c : componentes) {
    // Keeps the components a script can name directly: of a class open to scripts, named, and
    // known to the engine under that name. The cases below are written with the bare name, so any
    // other object would fail for being unknown and prove nothing about its properties.
    if (!ObjetoVisivelScript(c) || c->objectName().isEmpty() || !tela_->Scripter().Registrado(c->objectName()))
      continue;
    const QMetaObject* mo = c->metaObject();
    for (int i = 0; i < mo->propertyCount(); ++i) {
      const QMetaProperty p = mo->property(i);
      // Leaves out properties whose declared type is not a pointer to a QObject class. Numbers,
      // texts and the like give a script no object to walk on from.
      if (!(p.metaType().flags() & QMetaType::PointerToQObject)) continue;
      QObject* valor = p.read(c).value<QObject*>();
      // A null property has nothing to hand over, and an object of a visible class may be handed
      // over, so neither is a case of refusal.
      if (!valor || ObjetoVisivelScript(valor)) continue;
      ++propriedades;
      const QString nome = QString::fromUtf8(p.name());
      // The refusal starts with the property's name; for Rich1's document the text is "document:
      // not available to scripts".
      const QString dono = c->objectName(), indisponivel = nome + ": not available to scripts";
      // Each property found is tried in three ways: called as a method, read as text, and used
      // directly from the component's wrapper. In the third, the error has to come from reading
      // the property, before `.parent` is looked at.
      casos.push_back({"ExecutarMetodo(FMHostil, '" + nome + "', '" + dono + "', '')", indisponivel, {}});
      casos.push_back({"ValorPropriedade(FMHostil, '" + dono + "', '" + nome + "')", {}, "(empty)"});
      casos.push_back({dono + "." + nome + ".parent", indisponivel, {}});
    }
  }
  // Keeps the loop from passing by finding nothing. If the filters above dropped all the
  // components, no case would be added and Confere would have nothing to complain of.
  EXPECT_GE(propriedades, 2);  // the rich-text controls' documents at least
  Confere(casos, [&](const QString& s) { return Roda(s); });

  // The dotted names themselves.
  for (const char* nome : {"FMOutra.QtOutra", "FMEditorHTML.rchEditor", "FMEditorHTML.edtPara", "dmEmpresa.docEmpresa",
                           "dmEmpresa.arquivoEmpresa", "FMHostil.TextoQt", "FMHostil.docSolto"})
    EXPECT_EQ(LocalizarComponente(tela_.get(), nome), nullptr) << nome;
  // Without a form prefix the name is looked up on the screen itself, and the Qt text edit is
  // still not returned although it is a child with that very name.
  EXPECT_EQ(LocalizarComponente(tela_.get(), "TextoQt"), nullptr);
  // The refusals reach the script as errors or values, and none of them puts a box in front of the
  // user.
  EXPECT_TRUE(spy_->Caixas().empty());
}

// The counterpart of the test above, on the same set-up: refusing everything would satisfy that
// one and fail here.
TEST_F(ScriptHostil, TheAllowedPathsStillWork) {
  // Some results worth tracing: the first case reads 'abc' once through ValorPropriedade and once
  // through the wrapper, giving "abcabc". 'fmoutra.dsOutra' shows that the window's name matches
  // whatever its case. The `===` checks ask for the same wrapper each time, not merely one for the
  // same object. In the last case the wrapper gives a script boolean, joined as "false", while
  // ValorPropriedade gives the text "False".
  const std::vector<Caso> casos = {
      {"Rich1.plainText = 'abc'; ValorPropriedade(FMHostil, 'Rich1', 'plainText') + Rich1.plainText", {}, "abcabc"},
      {"SetarPropriedade(FMHostil, 'Memo1', 'plainText', 'memo'); Memo1.plainText", {}, "memo"},
      // "Frm.Edit1" names another window's component, handed over as its
      // wrapper; the company module's likewise.
      {"[SetarPropriedade(FMHostil, 'pq', '_TTBPesquisa', 'fmoutra.dsOutra'),"
       " String(ExecutarMetodo(FMHostil, '_TTBPesquisa', 'pq', '')),"
       " ValorPropriedade(FMHostil, 'pq', '_TTBPesquisa'),"
       " SetarPropriedade(FMHostil, 'pq', '_TBEmpresa', 'dmEmpresa.dsEmpresa'),"
       " ExecutarMetodo(FMHostil, '_TBEmpresa', 'pq', '') === dmEmpresa_dsEmpresa,"
       " typeof ExecutarMetodo(FMHostil, '_TBEmpresa', 'pq', '').RecordCount].join()",
       {},
       "true,dsOutra,dsOutra,true,true,function"},
      {"FormDoControle(Edit1) === FMHostil && FormDoControle(Rich1) === FMHostil", {}, "true"},
      {"var l = CriarComponente(FMHostil, 'TJUVcxLabel', 'lbCriado', ''); l.text = 'criado';"
       " ValorPropriedade(FMHostil, 'lbCriado', 'text') + ' ' + l + ' ' + (CriarComponente(FMHostil, 'TDataSource',"
       " 'dsNovo', '') !== null)",
       {},
       "criado lbCriado true"},
      {"Edit1.enabled = false; [Edit1.enabled, ValorPropriedade(FMHostil, 'Edit1', 'Enabled')].join()",
       {},
       "false,False"},
  };
  Confere(casos, [&](const QString& s) { return Roda(s); });
  // RichOutra can be found by its dotted name, yet the previous test expects false when it is
  // offered for _TBEmpresa: being found does not make a component fit a property.
  EXPECT_EQ(LocalizarComponente(tela_.get(), "FMOutra.RichOutra"), outra_->findChild<QObject*>("RichOutra"));
  EXPECT_EQ(LocalizarComponente(tela_.get(), "dmEmpresa.dsEmpresa"), dm_->findChild<QObject*>("dsEmpresa"));
}

// Answers each box the framework shows (its own, or the platform's simple
// message), as a user would: `acao` gets the box and its number in the run.
class Usuario {
 public:
  // A script's box blocks the call that runs the script, so the answers must come from a timer
  // that fires inside the box's own event loop. That is why a Usuario has to exist before Roda is
  // called. The callback needs no cleaning up: the timer is a member, and its connection goes with
  // it.
  explicit Usuario(std::function<void(QDialog&, int)> acao) : acao_(std::move(acao)) {
    timer_.setInterval(5);
    QObject::connect(&timer_, &QTimer::timeout, [this] { Verifica(); });
    timer_.start();
  }
  int Caixas() const { return caixas_; }

 private:
  // Runs at each tick and acts on a box once. A box still being built is left for a later tick: it
  // must be visible, and the framework's own box must already have its text. Both casts give null
  // when no modal window is open, or when it is of another kind.
  void Verifica() {
    auto* caixa = qobject_cast<QDialog*>(QApplication::activeModalWidget());
    auto* nossa = dynamic_cast<TFMsgConfirmacao2*>(caixa);
    if (caixa && caixa->isVisible() && !caixa->property("respondida").toBool() &&
        (!nossa || !nossa->dxRichEditControl1->toPlainText().isEmpty())) {
      // Marked before the action, so that a tick arriving while the box is still closing does not
      // answer it again or count it twice.
      caixa->setProperty("respondida", true);
      // Counted before the call, so the first box is number 1.
      acao_(*caixa, ++caixas_);
    } else if (std::chrono::steady_clock::now() - inicio_ > test::kWaitLimit) {
      // The limit runs from the construction of the Usuario, not from the last box, so it covers
      // the whole run. Past it the test fails, and the box still open is closed so that the call
      // blocked on it can return.
      timer_.stop();
      ADD_FAILURE() << "the script's boxes stopped showing";
      if (QWidget* w = QApplication::activeModalWidget()) w->close();
    }
  }
  std::function<void(QDialog&, int)> acao_;
  QTimer timer_;
  int caixas_ = 0;
  std::chrono::steady_clock::time_point inicio_ = std::chrono::steady_clock::now();
};

// Finds the interrupt button by its exact text, and gives null when the box does not offer one. A
// hidden button counts as not offered, since a user could not press it.
QPushButton* BotaoInterromper(QDialog& caixa) {
  for (QPushButton* b : caixa.findChildren<QPushButton*>())
    if (b->isVisible() && b->text() == QString::fromUtf8(util::kInterromperScript)) return b;
  return nullptr;
}

// The box's first button: OK, or Yes.
QPushButton* PrimeiroBotao(QDialog& caixa) {
  // The framework's box exposes its first button directly; the platform's message is asked for its
  // list. The result is null for any other dialog, or for a message without buttons.
  if (auto* nossa = dynamic_cast<TFMsgConfirmacao2*>(&caixa)) return nossa->btn1;
  auto* simples = qobject_cast<QMessageBox*>(&caixa);
  return simples && !simples->buttons().isEmpty() ? qobject_cast<QPushButton*>(simples->buttons().first()) : nullptr;
}

class CaixasDoScript : public ScriptHostil {
 protected:
  void SetUp() override {
    ScriptHostil::SetUp();
    // With this notifier the boxes are real dialogs, which Usuario can find as the active modal
    // window and click.
    util::SetNotifier(std::make_shared<NotifierQt>());
  }
};

// Three endless scripts, one per kind of box, each of which can end only by being interrupted. The
// first boxes are answered with their first button, and the fourth has to offer the way out.
TEST_F(CaixasDoScript, ALoopOfBoxesIsStoppedFromTheFourthBox) {
  struct Execucao {
    const char* script;
    bool escape;  // stopped by Escape rather than the button
  } execucoes[] = {
      {"var n = 0; while (true) { MsgInfo('caixa ' + (++n)); }", false},
      // A script that catches errors is stopped all the same.
      {"while (true) { try { MsgConfirmacao('De novo?'); } catch (e) {} }", true},
      {"for (;;) ShowMessage('oi');", false},
  };
  for (const Execucao& e : execucoes) {
    SCOPED_TRACE(e.script);
    // New for each script, as is the Usuario, so the box numbers start again from 1.
    std::vector<bool> comBotao;
    Usuario usuario([&](QDialog& caixa, int n) {
      QPushButton* interromper = BotaoInterromper(caixa);
      comBotao.push_back(interromper != nullptr);
      // The second condition covers a button that should be there and is not: the first button is
      // pressed instead of a null one, and the absence is recorded in comBotao.
      if (n <= kCaixasSemInterromper || !interromper) {
        QTest::mouseClick(PrimeiroBotao(caixa), Qt::LeftButton);
      } else if (e.escape) {
        // The key goes to the box rather than to a button, as Escape must interrupt by itself.
        QTest::keyClick(&caixa, Qt::Key_Escape);
      } else {
        QTest::mouseClick(interromper, Qt::LeftButton);
      }
    });
    const ResultadoScript r = Roda(e.script);
    EXPECT_FALSE(r.Ok);
    EXPECT_EQ(r.Erro, QString::fromUtf8(kScriptInterrompido));
    // The length counts as much as the values: four entries mean that no fifth box came after the
    // interruption.
    EXPECT_EQ(comBotao, std::vector<bool>({false, false, false, true}));
  }
  // Fewer boxes never offer it, and the engine runs again.
  std::vector<bool> comBotao;
  // The earlier runs showed four boxes each, so three without the button here also prove that the
  // count starts over with each run.
  Usuario usuario([&](QDialog& caixa, int) {
    comBotao.push_back(BotaoInterromper(caixa) != nullptr);
    QTest::mouseClick(PrimeiroBotao(caixa), Qt::LeftButton);
  });
  // The run's value is that of the last expression. The first button of the confirmation is Yes,
  // which makes it true and gives 'sim'.
  const ResultadoScript r = Roda("MsgInfo('1'); MsgInfo('2'); MsgConfirmacao('3?') ? 'sim' : 'nao'");
  ASSERT_TRUE(r.Ok) << r.Erro.toStdString();
  EXPECT_EQ(r.Valor.toString(), "sim");
  EXPECT_EQ(comBotao, std::vector<bool>({false, false, false}));
}

}  // namespace
}  // namespace vyn::ui
