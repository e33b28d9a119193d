// The desktop's boxes and status window, offscreen: the message's HTML, the
// box's buttons and check box, the routines through the installed notifier
// (each box answered by a timer as a user would), the status window around
// a box, a worker thread's calls, the text entry, the wait cursor and the
// window check.
#include "framework/ui/screens/notifier_qt.h"

#include <gtest/gtest.h>
#include <QApplication>
#include <QCursor>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollBar>
#include <QTimer>

#include <algorithm>
#include <array>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "framework/data/tb/tb_ddl.h"
#include "framework/ui/inicio_desktop.h"
#include "framework/util/notifier.h"
#include "framework/util/processos_arquivos.h"
#include "support/janela.h"
#include "support/log_lines.h"
#include "support/wait.h"

namespace vyn::ui {
namespace {

using std::chrono::milliseconds;

// A "\r\n" pair counts as one break while "\r\r" gives two, so CR, LF and CRLF texts come out the
// same. Accented letters become named entities unless the text is passed as pure HTML, where "é"
// stays as written. The expected strings are compared byte for byte.
TEST(PreparaTextoMensagem, HtmlLineBreaksAndEntities) {
  struct Caso {
    std::string texto;
    bool htmlPuro;
    std::string esperado;
  };
  const std::vector<Caso> casos = {
      {"linha 1\r\nlinha 2", false, "<HTML>linha 1<br />linha 2</HTML>"},
      {"linha 1\rlinha 2", false, "<HTML>linha 1<br />linha 2</HTML>"},
      {"linha 1\nlinha 2", false, "<HTML>linha 1<br />linha 2</HTML>"},
      {"Erro!\r\rArquivo", false, "<HTML>Erro!<br /><br />Arquivo</HTML>"},
      {"Atenção: ação \"já\"", false, "<HTML>Aten&ccedil;&atilde;o: a&ccedil;&atilde;o &quot;j&aacute;&quot;</HTML>"},
      // "<" and ">" stay markup.
      {"a <b>negrito</b> & b", false, "<HTML>a <b>negrito</b> &amp; b</HTML>"},
      // Already HTML, in any case: no wrap, no breaks, only entities.
      {"<html><b>Olá</b>\r\n</html>", false, "<html><b>Ol&aacute;</b>\r\n</html>"},
      {"<HtMl>é\r</HtMl>", false, "<HtMl>&eacute;\r</HtMl>"},
      // Pure HTML: wrapped when it needs it, otherwise untouched.
      {"<p>Olá</p>\r\nfim", true, "<HTML><p>Olá</p>\r\nfim</HTML>"},
      {"<Html>é</Html>", true, "<Html>é</Html>"},
      {"", false, "<HTML></HTML>"},
  };
  for (const Caso& c : casos) EXPECT_EQ(c.esperado, PreparaTextoMensagem(c.texto, c.htmlPuro)) << c.texto;
}

// Fixture for the tests that go through the installed notifier. The status window, the preserve
// flag and the log target outlive a single test, so SetUp sets them up afresh and TearDown undoes
// them.
class Caixas : public ::testing::Test {
 protected:
  void SetUp() override {
    test::Aplicacao();
    IniciaFrameworkDesktop();
    // The status window's title label and the simple message's window title are both compared with
    // this name.
    QGuiApplication::setApplicationDisplayName("VYN Teste");
    // The tests need the concrete type to reach FMsg() and CursorEsperaSql(). The cast gives null
    // when another kind of notifier is installed.
    notifier_ = std::dynamic_pointer_cast<NotifierQt>(util::GetNotifier());
    // The start installs it once a process; a test before may have put
    // another in its place.
    if (!notifier_) {
      notifier_ = std::make_shared<NotifierQt>();
      util::SetNotifier(notifier_);
    }
    // A new sink for each test, so that NoLog() cannot match a line written by an earlier one.
    linhas_ = std::make_shared<test::LinhasDoLog>();
    RegisterLog::SetProperties(linhas_, "", "", 0);
  }
  // The preserve flag is cleared first because FechaMensagem() leaves the window open while it is
  // set. The log is detached last, after the wait for the window to go.
  void TearDown() override {
    util::SetPreservaJanelas(0);
    util::FechaMensagem();
    test::Ate([&] { return notifier_->FMsg() == nullptr; });
    RegisterLog::SetProperties(nullptr, "", "", 0);
  }

  // The open box, once one is shown.
  static TFMsgConfirmacao2* CaixaAberta() {
    return dynamic_cast<TFMsgConfirmacao2*>(QApplication::activeModalWidget());
  }

  // Answers the next box as a user would, once it is open and its text
  // loaded; a box that never opens fails the test rather than hanging it.
  static void Responde(std::function<void(TFMsgConfirmacao2&)> acao) {
    auto* timer = new QTimer(qApp);
    const auto limite = std::chrono::steady_clock::now() + test::kWaitLimit;
    timer->setInterval(5);
    // Everything is captured by value because Responde() has returned long before the first tick.
    QObject::connect(timer, &QTimer::timeout, timer, [timer, limite, acao] {
      TFMsgConfirmacao2* caixa = CaixaAberta();
      // An empty viewer counts as not loaded yet, so a box without text would run into the time
      // limit. Give each box answered this way some text.
      if (caixa && !caixa->dxRichEditControl1->toPlainText().isEmpty()) {
        // The timer is stopped before the action so that events processed during the action cannot
        // answer a second time. deleteLater() only schedules the deletion, which keeps this lambda
        // and its captured action alive until it returns.
        timer->deleteLater();
        timer->stop();
        acao(*caixa);
        return;
      }
      if (std::chrono::steady_clock::now() < limite) return;
      timer->stop();
      timer->deleteLater();
      ADD_FAILURE() << "no box was shown";
      // Closing whatever is modal lets the blocked exec() return, so the test ends with a failure.
      if (QWidget* w = QApplication::activeModalWidget()) w->close();
    });
    timer->start();
  }

  // Enter pressed on `botao`, where a tab would have left the focus (an
  // offscreen window is not always the active one, so the key goes to the
  // button itself). Whatever happens, the box closes: one left open would
  // hang the test.
  static void EnterEm(TFMsgConfirmacao2& caixa, QPushButton* botao) {
    botao->setFocus(Qt::TabFocusReason);
    QTest::keyClick(botao, Qt::Key_Return);
    // Reached with the box still visible only when Enter did not answer it; the caller's check on
    // the answer then decides the test.
    if (caixa.isVisible()) caixa.reject();
  }
  static void Clica(TFMsgConfirmacao2& caixa, int botao) {
    // Any number other than 1 or 2 means the third button.
    QPushButton* b = botao == 1 ? caixa.btn1 : botao == 2 ? caixa.btn2 : caixa.btn3;
    QTest::mouseClick(b, Qt::LeftButton);
  }

  // True when at least one captured line contains the fragment. Matching a part rather than the
  // whole line leaves room for whatever the log writes around it.
  bool NoLog(const std::string& parte) const {
    const std::vector<std::string> l = linhas_->Linhas();
    return std::any_of(l.begin(), l.end(), [&](const std::string& s) { return s.find(parte) != std::string::npos; });
  }

  // The same object the util routines go through, kept here so that a test can look at the status
  // window behind them.
  std::shared_ptr<NotifierQt> notifier_;
  std::shared_ptr<test::LinhasDoLog> linhas_;
};

TEST_F(Caixas, ViewerShowsTheLettersAndTheStartOfTheText) {
  std::string texto = "Atenção: a operação é irreversível";
  // With the first line this makes 201 lines, far more than the viewer can show, so the scroll bar
  // has a range and its position means something.
  for (int i = 0; i < 200; ++i) texto += "\rlinha " + std::to_string(i);
  ConfiguracaoCaixa c;
  c.texto = texto;
  c.captionBtn1 = "OK";
  TFMsgConfirmacao2 caixa(c);
  // Shown with show() rather than exec(), so control stays with the test and Ate() runs the events
  // that load the text.
  caixa.show();
  ASSERT_TRUE(test::Ate([&] { return !caixa.dxRichEditControl1->toPlainText().isEmpty(); }));
  const QString mostrado = caixa.dxRichEditControl1->toPlainText();
  // Covers the round trip: the accents come back as letters and each "\r" comes back as one line
  // end, which toPlainText() reports as "\n".
  EXPECT_TRUE(mostrado.startsWith(QString::fromUtf8("Atenção: a operação é irreversível\nlinha 0\n")))
      << mostrado.left(80).toStdString();
  // Loading must leave both the cursor and the scroll bar at the top. Otherwise a long message
  // would open at its end, with its first lines out of sight.
  EXPECT_EQ(0, caixa.dxRichEditControl1->textCursor().position());
  EXPECT_GT(caixa.dxRichEditControl1->verticalScrollBar()->maximum(), 0);
  EXPECT_EQ(0, caixa.dxRichEditControl1->verticalScrollBar()->value());
}

TEST_F(Caixas, ButtonsCheckBoxAndCentring) {
  struct Caso {
    const char* nome;
    bool btn2, btn3, checkBox;
    bool centrado;
    // Enabled buttons 1-3: at first, ticked, unticked again.
    std::array<bool, 3> antes, marcado, desmarcado;
  };
  // With the agreement box, the last visible button stays enabled as the way out and the ones
  // before it wait for the tick. Two buttons start as {false, true, true}, three as {false, false,
  // true}. Unticking locks them again.
  const std::vector<Caso> casos = {
      {"only button 1", false, false, false, true, {true, true, true}, {true, true, true}, {true, true, true}},
      {"two buttons", true, false, false, false, {true, true, true}, {true, true, true}, {true, true, true}},
      {"agreement, two buttons",
       true,
       false,
       true,
       false,
       {false, true, true},
       {true, true, true},
       {false, true, true}},
      {"agreement, three buttons",
       true,
       true,
       true,
       false,
       {false, false, true},
       {true, true, true},
       {false, false, true}},
      {"three buttons", true, true, false, false, {true, true, true}, {true, true, true}, {true, true, true}},
  };
  for (const Caso& c : casos) {
    ConfiguracaoCaixa cfg;
    cfg.texto = "texto";
    cfg.captionBtn1 = "um";
    cfg.mostraBtn2 = c.btn2;
    cfg.captionBtn2 = "dois";
    cfg.mostraBtn3 = c.btn3;
    cfg.captionBtn3 = "três";
    cfg.mostraCheckBoxConfirmacao = c.checkBox;
    cfg.captionConfirmacao = "Concordo";
    cfg.tituloJanela = "Título";
    TFMsgConfirmacao2 caixa(cfg);
    caixa.show();
    ASSERT_TRUE(test::Ate([&] { return caixa.isVisible(); })) << c.nome;
    EXPECT_EQ("Título", caixa.windowTitle().toStdString());
    // The configuration sets no size, so this is the default. QSize takes the width first, while
    // the util routines below are called with 396 before 860.
    EXPECT_EQ(QSize(860, 396), caixa.size()) << c.nome;
    EXPECT_EQ(c.btn2, caixa.btn2->isVisible()) << c.nome;
    EXPECT_EQ(c.btn3, caixa.btn3->isVisible()) << c.nome;
    EXPECT_EQ(c.checkBox, caixa.cbConcordar->isVisible()) << c.nome;
    EXPECT_FALSE(caixa.eTexto->isVisible()) << c.nome;
    const int centro = caixa.btn1->geometry().center().x();
    // The two pixels absorb integer rounding: in a box 860 wide, a centre from 428 to 432 counts
    // as centred. Only a button standing alone is expected there.
    EXPECT_EQ(c.centrado, std::abs(centro - caixa.width() / 2) <= 2) << c.nome << ": " << centro;
    auto habilitados = [&] {
      return std::array<bool, 3>{caixa.btn1->isEnabled(), caixa.btn2->isEnabled(), caixa.btn3->isEnabled()};
    };
    EXPECT_EQ(c.antes, habilitados()) << c.nome;
    // Without the check box there is nothing to tick, so the last two arrays of those rows are not
    // read.
    if (!c.checkBox) continue;
    QTest::mouseClick(caixa.cbConcordar, Qt::LeftButton);
    EXPECT_EQ(c.marcado, habilitados()) << c.nome;
    QTest::mouseClick(caixa.cbConcordar, Qt::LeftButton);
    EXPECT_EQ(c.desmarcado, habilitados()) << c.nome;
  }
}

TEST_F(Caixas, AnswersThroughTheRoutines) {
  // Escape leaves no button clicked.
  {
    ConfiguracaoCaixa c;
    c.texto = "Escape";
    c.captionBtn1 = "OK";
    TFMsgConfirmacao2 caixa(c);
    Responde([](TFMsgConfirmacao2& cx) { QTest::keyClick(&cx, Qt::Key_Escape); });
    caixa.exec();
    // -1 is the value for a box closed without a button, which keeps it apart from any real
    // answer.
    EXPECT_EQ(-1, caixa.GetBotaoClicado());
  }
  // `usuario` runs while `rotina` is still blocked in its box, so its checks see the box as the
  // user would; `esperado` is what the routine returns afterwards.
  struct Caso {
    const char* nome;
    std::function<bool()> rotina;
    std::function<void(TFMsgConfirmacao2&)> usuario;
    bool esperado;
  };
  // The rows that pass "false, true" ask a question whose default answer is yes, the answer a
  // worker thread gets further down. All of them expect false here, which shows that a click on
  // No, Enter on No and Escape each win over the default.
  const std::vector<Caso> casos = {
      {"yes", [] { return util::MsgConfirmacao("Apagar?", 396, 860); },
       [](TFMsgConfirmacao2& cx) {
         EXPECT_EQ("Confirmação", cx.windowTitle().toStdString());
         EXPECT_EQ("Sim", cx.btn1->text().toStdString());
         EXPECT_EQ("Não", cx.btn2->text().toStdString());
         Clica(cx, 1);
       },
       true},
      {"no", [] { return util::MsgConfirmacao("Apagar?", 396, 860, false, true); },
       [](TFMsgConfirmacao2& cx) { Clica(cx, 2); }, false},
      // Enter answers with the button the user moved to, not the first one.
      {"enter on a focused no", [] { return util::MsgConfirmacao("Apagar?", 396, 860, false, true); },
       [](TFMsgConfirmacao2& cx) { EnterEm(cx, cx.btn2); }, false},
      {"enter on a focused yes", [] { return util::MsgConfirmacao("Apagar?", 396, 860); },
       [](TFMsgConfirmacao2& cx) { EnterEm(cx, cx.btn1); }, true},
      {"escape on a question whose default is yes",
       [] { return util::MsgConfirmacao("Apagar?", 396, 860, false, true); },
       [](TFMsgConfirmacao2& cx) { QTest::keyClick(&cx, Qt::Key_Escape); }, false},
      {"agreed", [] { return util::MsgConfirmacao2("Executar?", 396, 860); },
       [](TFMsgConfirmacao2& cx) {
         EXPECT_EQ("Deseja realmente executar esta função?", cx.cbConcordar->text().toStdString());
         EXPECT_FALSE(cx.btn1->isEnabled());
         Clica(cx, 1);  // disabled: nothing happens
         // The click on the disabled button must leave the box open. Only after the tick does the
         // same click answer it.
         EXPECT_TRUE(cx.isVisible());
         QTest::mouseClick(cx.cbConcordar, Qt::LeftButton);
         Clica(cx, 1);
       },
       true},
      {"not agreed", [] { return util::MsgConfirmacaoConcordar("Executar?", "Concordo", 396, 860); },
       [](TFMsgConfirmacao2& cx) {
         EXPECT_TRUE(cx.btn2->isEnabled());
         Clica(cx, 2);
       },
       false},
      {"information",
       [] {
         util::MsgInfo("Pronto.", 396, 860);
         return true;
       },
       [](TFMsgConfirmacao2& cx) {
         EXPECT_EQ("Informação", cx.windowTitle().toStdString());
         EXPECT_EQ("Pronto.", cx.dxRichEditControl1->toPlainText().toStdString());
         Clica(cx, 1);
       },
       true},
  };
  for (const Caso& c : casos) {
    // Armed first, because the routine on the next line does not return until the box is answered.
    Responde(c.usuario);
    EXPECT_EQ(c.esperado, c.rotina()) << c.nome;
    // The box must be gone before the next row arms its timer, or that row would answer this one's
    // box.
    EXPECT_EQ(nullptr, CaixaAberta()) << c.nome;
  }
  EXPECT_FALSE(NoLog("Apagar?"));  // answered by the user, not logged
}

TEST_F(Caixas, PegaSysDirShowsItsBox) {
  std::string visto;
  Responde([&](TFMsgConfirmacao2& cx) {
    visto = cx.dxRichEditControl1->toPlainText().toStdString();
    Clica(cx, 1);
  });
  // `visto` is filled during this call, so the check of the box's text has to come after it.
  EXPECT_EQ("", util::PegaSysDir());
  EXPECT_EQ("implementar pegaSysDir", visto);
}

TEST_F(Caixas, StatusWindowShowsTheTitleAndTheGauge) {
  // A total of 0 means that there is no progress to show, so the gauge stays hidden. On the GUI
  // thread the call takes effect at once, and the checks need no wait.
  util::Mensagem("Baixando Arquivo do FTP...Aguarde!", 0, 0);
  TFMsg* janela = notifier_->FMsg();
  ASSERT_NE(nullptr, janela);
  EXPECT_TRUE(janela->isVisible());
  EXPECT_EQ("VYN Teste", janela->LMensagem->text().toStdString());
  EXPECT_EQ("Baixando Arquivo do FTP...Aguarde!", janela->msg->text().toStdString());
  EXPECT_FALSE(janela->Gauge1->isVisible());
  EXPECT_TRUE(janela->windowFlags().testFlag(Qt::WindowStaysOnTopHint));

  util::Mensagem("Baixando", 250, 1000);
  EXPECT_EQ(janela, notifier_->FMsg());  // the same window
  EXPECT_TRUE(janela->Gauge1->isVisible());
  EXPECT_EQ(1000, janela->Gauge1->maximum());
  EXPECT_EQ(250, janela->Gauge1->value());
  // Past 2 GiB the gauge keeps the proportion.
  util::Mensagem("Baixando", 3'000'000'000LL, 6'000'000'000LL);
  // Both numbers are beyond the largest 32-bit int, 2,147,483,647, so the gauge cannot be expected
  // to hold them as they are. Only the ratio is checked: 3 of 6 thousand million must read as 0.5,
  // within 0.001.
  EXPECT_NEAR(0.5, static_cast<double>(janela->Gauge1->value()) / janela->Gauge1->maximum(), 0.001);

  util::SetPreservaJanelas(1);
  util::Mensagem("Preservando", 0, 0);
  EXPECT_FALSE(janela->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
  // Qt hides a widget when its window flags change, so the window has to be shown again after
  // losing the stay-on-top flag.
  EXPECT_TRUE(janela->isVisible());
  util::FechaMensagem();  // left open while windows are preserved
  EXPECT_EQ(janela, notifier_->FMsg());
  // Must be off again before the last FechaMensagem() calls, which would otherwise leave the
  // window open.
  util::SetPreservaJanelas(0);

  // The title follows the application whenever the window is shown.
  QGuiApplication::setApplicationDisplayName("Outro Título");
  // Hidden on purpose: the next Mensagem() then has to show the window again, and with that take
  // the new title.
  janela->hide();
  util::Mensagem("De novo", 0, 0);
  EXPECT_EQ("Outro Título", janela->LMensagem->text().toStdString());
  QGuiApplication::setApplicationDisplayName("VYN Teste");

  util::FechaMensagem();
  EXPECT_EQ(nullptr, notifier_->FMsg());
  util::FechaMensagem();  // none open: nothing
}

TEST_F(Caixas, StatusWindowHiddenAroundABox) {
  util::Mensagem("Processando", 0, 0);
  ASSERT_NE(nullptr, notifier_->FMsg());
  for (const bool confirmacao : {false, true}) {
    // Starts as true so that the test also fails if the callback never runs.
    bool visivelDurante = true;
    Responde([&](TFMsgConfirmacao2& cx) {
      visivelDurante = notifier_->FMsg() && notifier_->FMsg()->isVisible();
      Clica(cx, 1);
    });
    if (confirmacao) {
      EXPECT_TRUE(util::MsgConfirmacao("Continuar?", 396, 860));
    } else {
      util::MsgInfo("Atenção", 396, 860);
    }
    EXPECT_FALSE(visivelDurante) << confirmacao;
    ASSERT_NE(nullptr, notifier_->FMsg());
    // By the time the routine returns the window is already back; no events have to be processed
    // first.
    EXPECT_TRUE(notifier_->FMsg()->isVisible()) << confirmacao;
  }
}

TEST_F(Caixas, TopMostWindowsAreNormalForABox) {
  // A window the notifier knows nothing about, to show that its handling is not limited to its own
  // status window.
  QWidget topo(nullptr, Qt::Window | Qt::WindowStaysOnTopHint);
  topo.show();
  ASSERT_TRUE(test::Ate([&] { return topo.isVisible(); }));
  bool noTopoDurante = true;
  Responde([&](TFMsgConfirmacao2& cx) {
    noTopoDurante = topo.windowFlags().testFlag(Qt::WindowStaysOnTopHint);
    Clica(cx, 1);
  });
  util::MsgInfo("Atenção", 396, 860);
  EXPECT_FALSE(noTopoDurante);
  EXPECT_TRUE(topo.windowFlags().testFlag(Qt::WindowStaysOnTopHint));
  // Putting the flag back hides the widget in Qt, so restoring the flag alone would make the
  // window vanish; it has to be shown again as well.
  EXPECT_TRUE(topo.isVisible());
}

TEST_F(Caixas, WorkerThreadNeverWaitsForTheUser) {
  struct Resultado {
    bool sim, nao;
  };
  auto trabalho = std::async(std::launch::async, [] {
    util::Mensagem("Trabalhando", 0, 0);
    util::Mensagem("Trabalhando", 1, 10);
    util::MsgInfo("Aviso do trabalho", 396, 860);
    // A question asked from a worker is answered with its default and logged: this one returns
    // true as "[Sim]", the agreement question after it returns false as "[Cancelar]".
    const bool sim = util::MsgConfirmacao("Apagar do trabalho?", 396, 860, false, true);
    const bool nao = util::MsgConfirmacao2("Executar do trabalho?", 396, 860);
    util::Mensagem("Trabalhando", 7, 10);
    return Resultado{sim, nao};
  });
  // The GUI thread runs no event here: the worker must finish by itself.
  ASSERT_EQ(std::future_status::ready, trabalho.wait_for(test::kWaitLimit));
  const Resultado r = trabalho.get();
  EXPECT_TRUE(r.sim);
  EXPECT_FALSE(r.nao);
  EXPECT_TRUE(NoLog("Confirmação: Apagar do trabalho? [Sim]"));
  EXPECT_TRUE(NoLog("Confirmação: Executar do trabalho? [Cancelar]"));
  EXPECT_EQ(nullptr, notifier_->FMsg());  // not yet: queued

  // The GUI thread shows them in their order: the status window, hidden for
  // the information box, then shown again with the last refresh.
  bool statusDurante = true;
  std::string texto;
  // One answer is enough, since only the information box was queued. A confirmation shown as well
  // would be left open and fail the CaixaAberta() check below.
  Responde([&](TFMsgConfirmacao2& cx) {
    texto = cx.dxRichEditControl1->toPlainText().toStdString();
    statusDurante = notifier_->FMsg() && notifier_->FMsg()->isVisible();
    Clica(cx, 1);
  });
  // Ate() runs the queue. The value 7 singles out the last refresh, because the earlier one set 1
  // and the window may be visible before the box opens.
  ASSERT_TRUE(test::Ate([&] {
    return !texto.empty() && notifier_->FMsg() && notifier_->FMsg()->isVisible() &&
           notifier_->FMsg()->Gauge1->value() == 7;
  }));
  EXPECT_EQ("Aviso do trabalho", texto);
  EXPECT_FALSE(statusDurante);
  EXPECT_EQ("Trabalhando", notifier_->FMsg()->msg->text().toStdString());
  EXPECT_EQ(nullptr, CaixaAberta());  // the confirmations were not shown

  // get() only waits until the worker has made its request. The window closes once the GUI thread
  // runs its events, hence the wait that follows.
  std::async(std::launch::async, [] { util::FechaMensagem(); }).get();
  EXPECT_TRUE(test::Ate([&] { return notifier_->FMsg() == nullptr; }));
}

// A status call on the GUI thread comes after what a worker queued before it.
TEST_F(Caixas, StatusCallsKeepTheirOrderAcrossThreads) {
  // `noTrabalho` runs on a worker first, then `naInterface` on the GUI thread. `texto` is read
  // only when the window is expected to be open.
  struct Caso {
    const char* nome;
    std::function<void()> noTrabalho, naInterface;
    bool aberta;
    const char* texto;
  };
  const std::vector<Caso> casos = {
      {"closed after a worker's refresh", [] { util::Mensagem("Do trabalho", 1, 10); }, [] { util::FechaMensagem(); },
       false, ""},
      {"the GUI thread's text last", [] { util::Mensagem("Do trabalho", 1, 10); },
       [] { util::Mensagem("Da interface", 0, 0); }, true, "Da interface"},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    std::async(std::launch::async, c.noTrabalho).get();  // queued, not shown yet
    c.naInterface();
    // By now the worker's refresh must already have been taken in order by the GUI call. If it
    // were applied only here, it would reopen the closed window or replace "Da interface" with the
    // older text.
    QCoreApplication::sendPostedEvents();  // the drain the worker posted
    ASSERT_EQ(c.aberta, notifier_->FMsg() != nullptr);
    if (c.aberta) EXPECT_EQ(c.texto, notifier_->FMsg()->msg->text().toStdString());
    // Closes the window of the second row; after the first there is none and the call does
    // nothing.
    util::FechaMensagem();
  }
}

TEST_F(Caixas, SimpleMessageFromAnyThread) {
  auto caixaSimples = [] { return dynamic_cast<QMessageBox*>(QApplication::activeModalWidget()); };
  std::vector<std::string> vistos;
  QTimer timer;
  // The timer keeps running for the whole test, so it answers both the box opened here and the one
  // the worker asks for.
  QObject::connect(&timer, &QTimer::timeout, [&] {
    if (QMessageBox* m = caixaSimples()) {
      EXPECT_EQ("VYN Teste", m->windowTitle().toStdString());
      vistos.push_back(m->text().toStdString());
      m->button(QMessageBox::Ok)->click();
    }
  });
  timer.start(5);
  // On the GUI thread the call returns only after the click, so `vistos` can be checked directly
  // on the next line.
  util::ShowMessage("Sem conexão");
  EXPECT_EQ((std::vector<std::string>{"Sem conexão"}), vistos);
  std::async(std::launch::async, [] { util::ShowMessage("Do trabalho"); }).get();  // returns at once
  ASSERT_TRUE(test::Ate([&] { return vistos.size() == 2; }));
  EXPECT_EQ("Do trabalho", vistos[1]);
}

TEST_F(Caixas, TextEntryThroughETexto) {
  std::string texto = "inicial";
  bool visivel = false;
  Responde([&](TFMsgConfirmacao2& cx) {
    visivel = cx.eTexto->isVisible();
    EXPECT_EQ("Nome do filtro:", cx.dxRichEditControl1->toPlainText().toStdString());
    EXPECT_EQ("inicial", cx.eTexto->text().toStdString());
    // The field opens with the caller's text, so it is emptied first; otherwise the typing would
    // be added to "inicial".
    cx.eTexto->clear();
    QTest::keyClicks(cx.eTexto, "Lote ");
    cx.eTexto->insert(QString::fromUtf8("Produção"));
    Clica(cx, 1);
  });
  EXPECT_TRUE(util::InputQuery("Filtro", "Nome do filtro:", texto));
  EXPECT_TRUE(visivel);
  EXPECT_EQ("Lote Produção", texto);

  // Types into the field and then cancels: the change must not reach the caller's string, which
  // keeps the value from the first entry.
  Responde([](TFMsgConfirmacao2& cx) {
    QTest::keyClicks(cx.eTexto, "xyz");
    Clica(cx, 2);
  });
  EXPECT_FALSE(util::InputQuery("Filtro", "Nome do filtro:", texto));
  EXPECT_EQ("Lote Produção", texto);

  // Nobody types on another thread.
  EXPECT_FALSE(std::async(std::launch::async, [&] { return util::InputQuery("Filtro", "Nome:", texto); }).get());
  // The worker's call came back with false while the GUI thread was blocked in get(), so it cannot
  // have waited for a box.
  EXPECT_EQ("Lote Produção", texto);
}

TEST_F(Caixas, WaitCursorWhileSqlRuns) {
  // -1 stands for no override cursor at all, which keeps that state apart from any cursor shape.
  auto cursor = [] { return QApplication::overrideCursor() ? QApplication::overrideCursor()->shape() : -1; };
  ASSERT_EQ(-1, cursor());
  notifier_->CursorEsperaSql(true);
  EXPECT_EQ(Qt::WaitCursor, cursor());
  notifier_->CursorEsperaSql(true);  // one setting, not a stack
  // Qt's override cursors form a stack, so two pushes would need two pops. Here on, on, off must
  // end with no override, and the extra off further down must change nothing.
  notifier_->CursorEsperaSql(false);
  EXPECT_EQ(-1, cursor());
  notifier_->CursorEsperaSql(false);
  EXPECT_EQ(-1, cursor());

  // get() proves only that the call returned. The cursor itself changes when the GUI thread runs
  // its events, so the result is waited for.
  std::async(std::launch::async, [this] { notifier_->CursorEsperaSql(true); }).get();
  EXPECT_TRUE(test::Ate([&] { return cursor() == Qt::WaitCursor; }));
  std::async(std::launch::async, [this] { notifier_->CursorEsperaSql(false); }).get();
  EXPECT_TRUE(test::Ate([&] { return cursor() == -1; }));
}

// A form of the program's own class, which Qt knows only as a QWidget.
class TFMCadastroClientes : public QWidget {};

TEST_F(Caixas, WindowCheckLooksAtTheProgramsWindows) {
  auto janela = std::make_unique<TFMCadastroClientes>();
  janela->setObjectName("FMCadastroClientes");
  janela->setWindowTitle("Cadastro de Clientes");
  janela->show();
  ASSERT_TRUE(test::Ate([&] { return janela->isVisible(); }));
  // The widget exists and has a name but was not shown, and the table expects it not to be found.
  QWidget nuncaMostrada;
  nuncaMostrada.setObjectName("FMNuncaMostrada");

  struct Caso {
    const char* classe;
    const char* titulo;
    bool existe;
  };
  // The same window is found by its object name, by QWidget, which is the class Qt reports because
  // the form has no Q_OBJECT, and by its C++ class name. Class and title must both fit: the right
  // class with "Outro Título" is not a match.
  const std::vector<Caso> casos = {
      {"FMCadastroClientes", "Cadastro de Clientes", true},
      {"FMCadastroClientes", "", true},
      {"QWidget", "Cadastro de Clientes", true},
      {"TFMCadastroClientes", "Cadastro de Clientes", true},
      {"", "Cadastro de Clientes", true},
      {"FMCadastroClientes", "Outro Título", false},
      {"QMainWindow", "Cadastro de Clientes", false},
      {"", "Janela Inexistente", false},
      {"FMNuncaMostrada", "", false},
  };
  for (const Caso& c : casos)
    EXPECT_EQ(c.existe, data::TTBDDL::ExisteJanela(c.classe, c.titulo)) << c.classe << " / " << c.titulo;

  // Another thread's check is answered by the GUI thread.
  auto outra = std::async(std::launch::async, [] { return data::TTBDDL::ExisteJanela("", "Cadastro de Clientes"); });
  // Polling inside Ate() keeps the GUI thread's events running, so it can answer the check.
  // Calling get() straight away would block the very thread that has to answer.
  ASSERT_TRUE(test::Ate([&] { return outra.wait_for(milliseconds(0)) == std::future_status::ready; }));
  EXPECT_TRUE(outra.get());

  // A GUI thread that waits on that thread answers nothing: the check gives
  // up at its limit instead of both waiting for ever; the late answer finds
  // nobody and harms nothing.
  auto presa = std::async(std::launch::async,
                          [] { return ExisteJanelaPrograma("", "Cadastro de Clientes", milliseconds(100)); });
  ASSERT_EQ(std::future_status::ready, presa.wait_for(test::kWaitLimit));
  // No value means that nobody answered, which is kept apart from false, the answer that no such
  // window exists.
  EXPECT_EQ(std::nullopt, presa.get());
  EXPECT_TRUE(NoLog("Verificação de janelas: a interface não respondeu em 100 ms"));
  // Delivers the request that is still queued, after its asker has given up and finished.
  QCoreApplication::sendPostedEvents();

  janela.reset();
  EXPECT_FALSE(data::TTBDDL::ExisteJanela("FMCadastroClientes", ""));

  // Without the desktop's check, as in the server and scripts.
  data::SetProcuraJanela(nullptr);
  try {
    data::TTBDDL::ExisteJanela("", "");
    // Reached only when ExisteJanela() did not throw.
    ADD_FAILURE() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ("not available on this platform", e.what());
  }
  // The check was removed for the whole process, so it is put back for later tests; finding a new
  // window proves that it works again.
  InstalaVerificacaoJanelas();
  QWidget volta;
  volta.setObjectName("FMVolta");
  volta.show();
  EXPECT_TRUE(data::TTBDDL::ExisteJanela("FMVolta", ""));
}

}  // namespace
}  // namespace vyn::ui
