/*
 * Follows each message routine down to the Notifier it calls, checking the order of window steps,
 * the contents of the boxes and how an answer becomes a result. A spy stands in for the windows
 * and returns either a scripted button or the default of the box. The later cases swap in a
 * notifier that throws, none at all, or the headless one, whose output is read from the log. The
 * notifier, the flags and the status window are shared by the process, so each case must leave
 * them reset.
 */
#include "framework/util/notifier.h"

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/register_log.h"
#include "framework/util/notifier_spy.h"

namespace vyn::util {
namespace {

using Eventos = std::vector<std::string>;

class StatusAndBoxes : public ::testing::Test {
 protected:
  void SetUp() override { SetNotifier(spy_); }
  void TearDown() override {
    // The preserve flag must be 0 before FechaMensagem, or the status window would stay open into
    // the next case; the notifier is removed once the closing has reached it.
    SetSuprimeMensagem(false);
    SetPreservaJanelas(0);
    FechaMensagem();
    SetNotifier(nullptr);
  }
  std::shared_ptr<test::NotifierSpy> spy_ = std::make_shared<test::NotifierSpy>();
};

TEST_F(StatusAndBoxes, TheStatusWindowIsReusedUntilClosedAndItsGaugeStaysInRange) {
  Mensagem("Baixando", 0, 0);
  EXPECT_TRUE(StatusAberto());
  // The gauge is clamped to 0..100 here: 250 is reported as 100, and -5 in the next call as 0.
  Mensagem("Velocidade", 250, 100);
  Mensagem("Velocidade", -5, 100);
  FechaMensagem();
  FechaMensagem();  // nothing open: nothing happens
  EXPECT_FALSE(StatusAberto());
  EXPECT_EQ(spy_->Eventos(), (Eventos{"status Baixando 0/0 topo", "status Velocidade 100/100 topo",
                                      "status Velocidade 0/100 topo", "fechado"}));
}

TEST_F(StatusAndBoxes, TheFlagsSilenceOrPreserveTheStatusWindow) {
  SetSuprimeMensagem(true);
  Mensagem("x", 0, 0);
  EXPECT_FALSE(StatusAberto());
  SetSuprimeMensagem(false);
  SetPreservaJanelas(7);
  Mensagem("y", 0, 0);
  FechaMensagem();  // left open
  EXPECT_TRUE(StatusAberto());
  SetPreservaJanelas(0);
  FechaMensagem();
  EXPECT_EQ(spy_->Eventos(), (Eventos{"status y 0/0", "fechado"}));
}

// Each routine's steps around its box, with the status window open.
TEST_F(StatusAndBoxes, EachBoxRoutineRunsItsStepsInOrder) {
  // The sequences differ on purpose: MsgInfo and MsgConfirmacao also bring the window to the front
  // and suspend the topmost state, and MsgConfirmacao2 shows the status window again without
  // having hidden it.
  struct Case {
    const char* name;
    std::function<void()> call;
    Eventos expected;
  } cases[] = {
      {"MsgInfo", [] { MsgInfo("i", 396, 860); },
       {"oculto", "frente", "normaliza", "caixa Informação 396x860: i", "reexibido", "restaura"}},
      {"MsgInfo2", [] { MsgInfo2("j", "Aviso", 385, 860, true); },
       {"oculto", "caixa Aviso 385x860 html: j", "reexibido"}},
      {"MsgErro", [] { MsgErro("e", "Erro", 385, 484); }, {"oculto", "caixa Erro 385x484: e", "reexibido"}},
      {"MsgConfirmacao", [] { MsgConfirmacao("c", 396, 860); },
       {"oculto", "frente", "normaliza", "caixa Confirmação 396x860: c", "reexibido", "restaura"}},
      {"MsgConfirmacao2", [] { MsgConfirmacao2("d", 396, 860); }, {"caixa Confirmação 396x860: d", "reexibido"}},
  };
  for (const Case& c : cases) {
    // Opened anew in each round so that the hiding steps have a window to act on; its own event is
    // then cleared from the record.
    Mensagem("s", 0, 0);
    spy_->Limpar();
    c.call();
    EXPECT_EQ(spy_->Eventos(), c.expected) << c.name;
  }
}

TEST_F(StatusAndBoxes, PreservedWindowsKeepTheirTopMostStateOnlyForInformation) {
  // No status window is open, so neither box records "oculto" or "reexibido". With the flag set
  // MsgInfo leaves out "normaliza" and "restaura", while MsgConfirmacao still runs both.
  SetPreservaJanelas(1);
  MsgInfo("i", 396, 860);
  MsgConfirmacao("c", 396, 860);  // the flag is not consulted
  EXPECT_EQ(spy_->Eventos(), (Eventos{"frente", "caixa Informação 396x860: i", "frente", "normaliza",
                                      "caixa Confirmação 396x860: c", "restaura"}));
}

TEST_F(StatusAndBoxes, TheBoxesAreBuiltWithTheirButtonsAndCheckBox) {
  MsgConfirmacao2("d", 396, 860);
  // The final true makes button 1 the default; without it, as in the call above, the default is
  // button 2.
  MsgConfirmacaoConcordar("t", "Concordo", 396, 860, false, true);
  MsgInfo("i", 396, 860);
  const std::vector<Caixa> caixas = spy_->Caixas();
  ASSERT_EQ(caixas.size(), 3u);
  EXPECT_EQ(caixas[0].checkBox, "Deseja realmente executar esta função?");
  EXPECT_EQ(caixas[0].botoes, (std::array<std::string, 3>{"Ok", "Cancelar", ""}));
  EXPECT_EQ(caixas[0].padrao, 2);
  EXPECT_EQ(caixas[1].checkBox, "Concordo");
  EXPECT_EQ(caixas[1].padrao, 1);
  EXPECT_EQ(caixas[2].botoes, (std::array<std::string, 3>{"Ok", "", ""}));
  EXPECT_TRUE(caixas[2].checkBox.empty());
}

TEST_F(StatusAndBoxes, OnlyTheFirstButtonConfirms) {
  struct Case {
    int botao;
    bool expected;
  } cases[] = {{1, true}, {2, false}, {kSemBotao, false}};  // kSemBotao: Escape
  for (const Case& c : cases) {
    spy_->Responde(c.botao);
    // The default is the confirming button here, so a false result can only come from the scripted
    // answer.
    EXPECT_EQ(MsgConfirmacao("c", 396, 860, false, true), c.expected) << c.botao;
    EXPECT_EQ(MsgConfirmacao2("c", 396, 860, false, true), c.expected) << c.botao;
  }
}

// Records the box like its base class and then throws, which leaves the event list complete up to
// the failure.
class Falha : public test::NotifierSpy {
 public:
  int MostraCaixa(const Caixa& c) override {
    NotifierSpy::MostraCaixa(c);
    throw std::runtime_error("caixa");
  }
};

TEST_F(StatusAndBoxes, ABoxThatRaisesStillShowsTheStatusWindowAgain) {
  auto falha = std::make_shared<Falha>();
  SetNotifier(falha);
  Mensagem("s", 0, 0);
  // The exception reaches the caller, but only after the status window is back and the topmost
  // state restored.
  EXPECT_THROW(MsgInfo("i", 396, 860), std::runtime_error);
  EXPECT_EQ(falha->Eventos(), (Eventos{"status s 0/0 topo", "oculto", "frente", "normaliza",
                                       "caixa Informação 396x860: i", "reexibido", "restaura"}));
}

TEST_F(StatusAndBoxes, WithoutANotifierEveryRoutineReturnsAtOnceWithItsDefault) {
  SetNotifier(nullptr);
  Mensagem("x", 0, 0);
  ShowMessage("y");
  EXPECT_EQ(MsgInfo("z", 396, 860), "");
  EXPECT_FALSE(MsgConfirmacao("c", 396, 860));
  // With nobody to ask, a confirmation answers with its default: false as called above, true when
  // the last argument selects the first button.
  EXPECT_TRUE(MsgConfirmacao("c", 396, 860, false, true));
  NormalizaTopMost();
  RestauraTopMost();
  FechaMensagem();
  EXPECT_FALSE(StatusAberto());
}

// Collects log lines without their time, which changes from run to run. The lock covers lines
// written by another thread.
class Linhas final : public LogMirror {
 public:
  void Show(const std::string& line, LogColor) override {
    std::lock_guard l(m_);
    // The stamp ends at the first double space, so the text kept starts two characters after it.
    linhas_.push_back(line.substr(line.find("  ") + 2));  // without the time stamp
  }
  Eventos Todas() {
    std::lock_guard l(m_);
    return linhas_;
  }

 private:
  std::mutex m_;
  Eventos linhas_;
};

TEST(HeadlessNotifierLog, OneLinePerBoxAndPerNewStatusTextNeverWaiting) {
  auto linhas = std::make_shared<Linhas>();
  // Routes the log into the collector; both this and the notifier are process-wide and are taken
  // out again before the comparison.
  RegisterLog::SetProperties(linhas, "", "", 0);
  SetNotifier(std::make_shared<HeadlessNotifier>());
  Mensagem("Baixando Arquivo do FTP...Aguarde!", 0, 0);
  Mensagem("Baixando Arquivo do FTP...Aguarde!", 0, 0);  // unchanged: not logged again
  // The text is new, but a call with a maximum of 100 counts as progress and leaves no line.
  Mensagem("Velocidade de Download 1 KB/s", 10, 100);    // a gauge step
  // A line break, be it CR LF or a lone LF, becomes one space, so each box takes a single log
  // line.
  MsgInfo("A pasta\r\nX não existe", 396, 860);
  // The bracketed word in the log is the button taken by default: the second one here, "Não", and
  // the first one, "Ok", in the next call.
  EXPECT_FALSE(MsgConfirmacao("Excluir?", 396, 860));
  EXPECT_TRUE(MsgConfirmacaoConcordar("Gravar?", "Concordo", 396, 860, false, true));
  // For an HTML box the tags are removed before logging, leaving "negrito".
  MsgInfo2("<b>negrito</b>", "Aviso", 385, 860, true);
  FechaMensagem();
  Mensagem("Baixando Arquivo do FTP...Aguarde!", 0, 0);  // a new window: logged again
  FechaMensagem();
  ShowMessage("linha1\nlinha2");
  SetNotifier(nullptr);
  RegisterLog::SetProperties(nullptr, "", "", 0);
  EXPECT_EQ(linhas->Todas(),
            (Eventos{"Baixando Arquivo do FTP...Aguarde!", "Informação: A pasta X não existe [Ok]",
                     "Confirmação: Excluir? [Não]", "Confirmação: Gravar? [Ok]", "Aviso: negrito [Ok]",
                     "Baixando Arquivo do FTP...Aguarde!", "linha1 linha2"}));
}

}  // namespace
}  // namespace vyn::util
