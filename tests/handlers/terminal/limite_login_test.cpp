/*
 * Checks how repeated login failures lead to a refusal, on a clock the tests move by hand, so
 * nothing sleeps. Falhou records a failure for the user of a plant and also for the sender, and
 * Recusado refuses when either has reached five within a minute. The tests vary one of the two
 * names while repeating the other, to show which count is responsible.
 */
#include "handlers/terminal/limite_login.h"

#include <gtest/gtest.h>

#include <string>

namespace vyn::terminal {
namespace {

using namespace std::chrono_literals;

class LimiteLoginTest : public ::testing::Test {
 protected:
  // The lambda reads `agora_` at every call, so adding to that field moves the limiter's time.
  LimiteLogin limite_{[this] { return agora_; }};
  LimiteLogin::Clock::time_point agora_ = LimiteLogin::Clock::time_point{} + 1000h;
};

TEST_F(LimiteLoginTest, FiveFailuresOfAUserWithinAMinuteRefuseThatUserForTheNextMinute) {
  // The failures fall at 0, 10, 20 and 30 seconds and the fifth at 40. The refusal lasts 60
  // seconds from that fifth one: it holds at 99 and is over at 100.
  for (int i = 0; i < 4; ++i) {
    EXPECT_FALSE(limite_.Recusado("P1", "ana", "app" + std::to_string(i)));
    limite_.Falhou("P1", "ana", "app" + std::to_string(i));
    agora_ += 10s;
  }
  EXPECT_FALSE(limite_.Recusado("P1", "ana", "app9"));
  limite_.Falhou("P1", "ana", "app9");
  EXPECT_TRUE(limite_.Recusado("P1", "ana", "outro"));  // from any sender
  EXPECT_FALSE(limite_.Recusado("P1", "bia", "outro"));
  agora_ += 59s;
  EXPECT_TRUE(limite_.Recusado("P1", "ana", "outro"));
  agora_ += 1s;
  EXPECT_FALSE(limite_.Recusado("P1", "ana", "outro"));
}

TEST_F(LimiteLoginTest, AUserIsAPlantsUserName) {
  for (int i = 0; i < 5; ++i) limite_.Falhou("P1", "ana", "app" + std::to_string(i));
  EXPECT_TRUE(limite_.Recusado("P1", "ana", "outro"));
  EXPECT_FALSE(limite_.Recusado("P2", "ana", "outro"));
  // Nor is another split of the same letters the same user.
  limite_.Esquecer();
  // Both pairs join to "P1ana", so plant and user must be kept apart in the key.
  for (int i = 0; i < 5; ++i) limite_.Falhou("P", "1ana", "app" + std::to_string(i));
  EXPECT_TRUE(limite_.Recusado("P", "1ana", "outro"));
  EXPECT_FALSE(limite_.Recusado("P1", "ana", "outro"));
}

// Spellings the plant's database takes for one user (case, trailing blanks)
// share that user's failures.
TEST_F(LimiteLoginTest, SpellingsOfOneUserShareItsFailures) {
  const char* grafias[] = {"admin", "Admin", "ADMIN ", "admin  ", "aDmIn"};
  for (int i = 0; i < 5; ++i) limite_.Falhou("P1", grafias[i], "app" + std::to_string(i));
  for (const char* g : grafias) EXPECT_TRUE(limite_.Recusado("P1", g, "outro")) << g;
  EXPECT_FALSE(limite_.Recusado("P1", " admin", "outro")) << "a leading blank is another name";
}

TEST_F(LimiteLoginTest, FiveFailuresFromASenderRefuseItForEveryUser) {
  for (const char* u : {"a", "b", "c", "d", "e"}) limite_.Falhou("P1", u, "intruso");
  EXPECT_TRUE(limite_.Recusado("P1", "ana", "intruso"));
  EXPECT_FALSE(limite_.Recusado("P1", "ana", "app"));
}

TEST_F(LimiteLoginTest, FailuresSpreadOverMoreThanAMinuteNeverRefuse) {
  // The fifth failure comes 64 seconds after the first, which no longer counts by then.
  for (int i = 0; i < 20; ++i) {
    limite_.Falhou("P1", "ana", "app");
    EXPECT_FALSE(limite_.Recusado("P1", "ana", "app")) << i;
    agora_ += 16s;  // four in any minute
  }
}

TEST_F(LimiteLoginTest, NamesWithNothingLeftToRememberAreForgotten) {
  for (int i = 0; i < 1000; ++i) limite_.Falhou("P1", "u" + std::to_string(i), "s" + std::to_string(i));
  // Each failure is remembered under two names, its user and its sender.
  EXPECT_EQ(limite_.Acompanhados(), 2000u);
  agora_ += 61s;
  limite_.Falhou("P1", "x", "y");
  EXPECT_EQ(limite_.Acompanhados(), 2u);
}

}  // namespace
}  // namespace vyn::terminal
