/*
 * Drives the status window and the message boxes through a recording observer and compares the
 * exact sequence of events. Window state and flags belong to the process, so the fixture installs
 * a new spy before each case and clears everything after it.
 */
#include "framework/util/mensagens.h"

#include <gtest/gtest.h>

#include <memory>

#include "framework/util/janelas_spy.h"

namespace vyn::util {
namespace {

using Eventos = std::vector<std::string>;

class StatusWindow : public ::testing::Test {
 protected:
  void SetUp() override { SetJanelas(spy_); }
  void TearDown() override {
    // The flags are cleared first because FechaMensagem leaves the window open while windows are
    // preserved; the observer goes last so that it still sees the closing.
    SetSuprimeMensagem(false);
    SetPreservaJanelas(0);
    FechaMensagem();
    SetJanelas(nullptr);
  }
  std::shared_ptr<test::JanelasSpy> spy_ = std::make_shared<test::JanelasSpy>();
};

TEST_F(StatusWindow, OneWindowIsOpenedRefreshedAndClosed) {
  Mensagem("Baixando", 0, 0);
  EXPECT_TRUE(StatusAberto());
  // Position 250 of 100 is shown as 100, and -5 in the next call as 0.
  Mensagem("Velocidade", 250, 100);  // the gauge keeps its progress within range
  Mensagem("Velocidade", -5, 100);
  FechaMensagem();
  FechaMensagem();  // nothing open: nothing happens
  EXPECT_FALSE(StatusAberto());
  EXPECT_EQ(spy_->Eventos(), (Eventos{"status Baixando 0/0 topo", "status Velocidade 100/100 topo",
                                      "status Velocidade 0/100 topo", "fechado"}));
}

TEST_F(StatusWindow, TheFrameworkFlagsHoldTheWindowBack) {
  SetSuprimeMensagem(true);
  Mensagem("calado", 0, 0);
  EXPECT_FALSE(StatusAberto());
  SetSuprimeMensagem(false);
  SetPreservaJanelas(7);
  // While windows are preserved the status still opens but not on top, so its event has no "topo".
  Mensagem("preservada", 0, 0);
  FechaMensagem();  // left open while the windows are preserved
  EXPECT_TRUE(StatusAberto());
  SetPreservaJanelas(0);
  FechaMensagem();
  EXPECT_EQ(spy_->Eventos(), (Eventos{"status preservada 0/0", "fechado"}));
}

TEST_F(StatusWindow, AnInformationBoxHidesTheStatusWindowWhileItIsShown) {
  // No status window is open yet, so this box is recorded without "oculto" and "reexibido" around
  // it.
  EXPECT_EQ(MsgInfo("sem janela", 396, 860), "");
  Mensagem("Baixando", 0, 0);
  MsgInfo("A pastaX não existe no FTP", 396, 860);
  EXPECT_EQ(spy_->Eventos(), (Eventos{"caixa Informação 396x860: sem janela", "status Baixando 0/0 topo", "oculto",
                                      "caixa Informação 396x860: A pastaX não existe no FTP", "reexibido"}));
}

TEST_F(StatusWindow, NoObserverShowsNothingAndFailsNothing) {
  SetJanelas(nullptr);
  Mensagem("x", 1, 2);
  ShowMessage("y");
  EXPECT_EQ(MsgInfo("z", 396, 860), "");
  FechaMensagem();
  EXPECT_FALSE(StatusAberto());
}

}  // namespace
}  // namespace vyn::util
