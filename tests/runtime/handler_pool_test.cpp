// What the handler pool does with work the stop leaves unrun: every message
// still queued is written, as its text, to the day's pending file in the Log
// folder, and the process log gives the count.
#include "runtime/handler_pool.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/codepage.h"
#include "core/register_log.h"
#include "messaging/output_holds.h"
#include "runtime/thread_mensagem_base.h"
#include "support/handler_files.h"
#include "support/mqtt_spy.h"

namespace vyn {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Holds the handlers that enter it until the test opens it.
struct Latch {
  std::mutex m;
  std::condition_variable cv;
  bool open = false;
  int entered = 0;
  void Enter() {
    std::unique_lock l(m);
    ++entered;
    cv.wait(l, [&] { return open; });
  }
  int Entered() {
    std::lock_guard l(m);
    return entered;
  }
  void Open() {
    std::lock_guard l(m);
    open = true;
    cv.notify_all();
  }
};

class Job : public ThreadMensagemBase {
 public:
  Job(const std::string& alias, const ProtMsg& m, Latch* latch = nullptr)
      : ThreadMensagemBase(nullptr, alias, nullptr, m), latch_(latch) {}
  std::string ClassName() const override { return "TThreadMensagemTeste"; }

 protected:
  void JobExecute() override {
    if (latch_) latch_->Enter();
  }

 private:
  Latch* latch_;
};

class Lines final : public LogMirror {
 public:
  void Show(const std::string& line, LogColor) override {
    std::lock_guard l(m_);
    lines_.push_back(line);
  }
  std::vector<std::string> With(const std::string& text) const {
    std::lock_guard l(m_);
    std::vector<std::string> out;
    for (const auto& line : lines_)
      if (line.find(text) != std::string::npos) out.push_back(line);
    return out;
  }

 private:
  mutable std::mutex m_;
  std::vector<std::string> lines_;
};

ProtMsg Message(const std::string& id, const std::string& body) {
  ProtMsg m = ProtMsg::Create();
  m.ID = id;
  m.IDOrigem = "VYNCONNECT_T1";
  m.IDDestino = "PLANTA1_serverjuv";
  m.Controle = "SFIM:0";
  m.Tipo = "apontamento";
  m.Acao = "operacao.iniciar";
  m.Mensagem = body;
  return m;
}

class PendingAtStop : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = fs::temp_directory_path() / ("vyn_pending_" + std::to_string(::getpid()) + "_" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    alias_ = "PLANTAPEND_" + std::to_string(::getpid());
    files_.emplace(folder_, alias_);
    fs::create_directories(folder_);
    RegisterLog::SetProperties(log_, "", "VYNConnectServer", 30);
  }
  void TearDown() override {
    RegisterLog::SetProperties(nullptr, "", "", 0);
    files_.reset();
  }
  fs::path PendingFile() const { return folder_ / "Log" / "VYNConnectServer_Pendentes_20240213.txt"; }
  std::vector<std::string> FileLines() const {
    std::ifstream in(PendingFile(), std::ios::binary);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  // A pool whose one worker is held by a first handler, with `bodies`
  // queued behind it.
  void Fill(HandlerPool& pool, Latch& latch, const std::vector<std::string>& bodies) {
    pool.Start(std::make_unique<Job>(alias_, Message("RODANDO00000000", "em curso"), &latch));
    ASSERT_TRUE(test::Eventually([&] { return latch.Entered() == 1; }));
    for (size_t i = 0; i < bodies.size(); ++i)
      pool.Start(std::make_unique<Job>(alias_, Message("FILA0000000000" + std::to_string(i), bodies[i])));
    ASSERT_EQ(pool.Waiting(), bodies.size());
  }

  fs::path folder_;
  std::string alias_;
  std::shared_ptr<Lines> log_ = std::make_shared<Lines>();
  std::optional<test::HandlerFiles> files_;
};

TEST_F(PendingAtStop, EveryMessageStillQueuedAtTheLimitGoesToTheFileAsItsText) {
  Latch latch;  // outlives the pool, whose worker may still be leaving it
  HandlerPool pool(1);
  // A body with the separator, a line break, an ESC sequence and an accent.
  const std::vector<std::string> bodies = {"1;25;7;3;False;1:OP100:12;", "a|b\r\nlinha 2 \x1b[2J fim", "operação"};
  Fill(pool, latch, bodies);
  EXPECT_FALSE(pool.Stop(50ms));
  latch.Open();

  const auto lines = FileLines();
  ASSERT_EQ(lines.size(), 3u) << "the running one is not pending";
  const std::string stamp = "[13/02/24 10:11:12.345] " + alias_ + ": ";
  EXPECT_EQ(lines[0], stamp + Message("FILA00000000000", bodies[0]).ToText() + "\r");
  // One message a line: its line breaks and controls are written as \xNN.
  EXPECT_EQ(lines[1],
            stamp + "1|FILA00000000001|VYNCONNECT_T1|PLANTA1_serverjuv|SFIM:0|0|apontamento|operacao.iniciar||||||"
                    "a|b\\x0D\\x0Alinha 2 \\x1B[2J fim\r");
  // Windows-1252, as the other files of the folder.
  EXPECT_EQ(lines[2], Utf8ToCp1252(stamp + Message("FILA00000000002", bodies[2]).ToText()) + "\r");

  struct stat st {};
  ASSERT_EQ(::stat(PendingFile().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u) << "business data: as the other files of the folder";
  const auto counted = log_->With("Servidor parando: 3 mensagens não tratadas gravadas em ");
  ASSERT_EQ(counted.size(), 1u);
  EXPECT_NE(counted[0].find(PendingFile().string()), std::string::npos) << counted[0];
}

TEST_F(PendingAtStop, AMessageOfferedAfterTheStopIsAddedToTheSameFile) {
  Latch latch;  // outlives the pool, whose worker may still be leaving it
  HandlerPool pool(1);
  Fill(pool, latch, {"primeira"});
  EXPECT_FALSE(pool.Stop(50ms));
  EXPECT_FALSE(pool.Start(std::make_unique<Job>(alias_, Message("DEPOIS000000000", "tardia"))));
  latch.Open();
  const auto lines = FileLines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find("|primeira"), std::string::npos);
  EXPECT_NE(lines[1].find("|DEPOIS000000000|"), std::string::npos);
  EXPECT_NE(lines[1].find("|tardia"), std::string::npos);
  EXPECT_EQ(log_->With("Servidor parando: 1 mensagem não tratada gravada em ").size(), 2u);
}

TEST_F(PendingAtStop, AStopInTimeWritesNothing) {
  HandlerPool pool(2);
  for (int i = 0; i < 4; ++i) pool.Start(std::make_unique<Job>(alias_, Message("OK0000000000000", "x")));
  EXPECT_TRUE(pool.Stop(60s));
  EXPECT_FALSE(fs::exists(PendingFile()));
  EXPECT_TRUE(log_->With("Servidor parando").empty());
}

TEST_F(PendingAtStop, WithoutTheFileTheMessagesGoToTheProcessLog) {
  // The Log folder cannot be made: a file stands where it should be.
  std::ofstream(folder_ / "Log") << "";
  Latch latch;  // outlives the pool, whose worker may still be leaving it
  HandlerPool pool(1);
  Fill(pool, latch, {"um", "dois\r\n"});
  EXPECT_FALSE(pool.Stop(50ms));
  latch.Open();
  EXPECT_EQ(log_->With("Servidor parando: 2 mensagens não tratadas; erro gravando o arquivo de pendentes: ").size(),
            1u);
  const auto kept = log_->With("Mensagem não tratada: [13/02/24 10:11:12.345] " + alias_ + ": 1|FILA0000000000");
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_NE(kept[0].find("|um"), std::string::npos);
  EXPECT_NE(kept[1].find("|dois\\x0D\\x0A"), std::string::npos) << kept[1];
}


// Waiting work is kept per sender and the senders take turns; past a bound
// the oldest of the sender in excess goes, counted in the process log.
class FairShare : public ::testing::Test {
 protected:
  // Records the order the handlers ran in.
  class Tagged : public ThreadMensagemBase {
   public:
    Tagged(FairShare& t, const ProtMsg& m) : ThreadMensagemBase(nullptr, t.alias_, nullptr, m), t_(t) {}
    std::string ClassName() const override { return "TThreadMensagemTeste"; }

   protected:
    void JobExecute() override {
      std::lock_guard l(t_.m_);
      t_.ran_.push_back(Mensagem().ID);
      t_.senders_.push_back(OutputHolds::Current());
    }

   private:
    FairShare& t_;
  };

  void SetUp() override {
    files_.emplace(fs::temp_directory_path() / ("vyn_fila_" + std::to_string(::getpid())), alias_);
    RegisterLog::SetProperties(log_, "", "VYNConnectServer", 30);
  }
  void TearDown() override {
    RegisterLog::SetProperties(nullptr, "", "", 0);
    files_.reset();
  }

  // The pool's one worker held by a first handler of `sender`.
  void Hold(HandlerPool& pool, Latch& latch, const std::string& sender) {
    ProtMsg m = Message("SEGURA", "x");
    m.RemetenteTopico = sender;
    pool.Start(std::make_unique<Job>(alias_, m, &latch));
    ASSERT_TRUE(test::Eventually([&] { return latch.Entered() == 1; }));
  }
  void Offer(HandlerPool& pool, const std::string& sender, int count) {
    for (int i = 0; i < count; ++i) {
      ProtMsg m = Message(sender + "-" + std::to_string(i), "x");
      m.RemetenteTopico = sender;
      pool.Start(std::make_unique<Tagged>(*this, m));
    }
  }
  std::vector<std::string> Ran() {
    std::lock_guard l(m_);
    return ran_;
  }
  // Whom each run's sends counted to.
  std::vector<std::string> Senders() {
    std::lock_guard l(m_);
    return senders_;
  }
  // The counts of the drop lines for a sender, in order.
  std::vector<int> DropCounts(const std::string& sender) {
    std::vector<int> counts;
    const std::string head = "Mensagens descartadas por excesso na fila: ";
    for (const std::string& line : log_->With(head)) {
      const size_t at = line.find(head) + head.size();
      const size_t de = line.find(" de ", at);
      if (line.substr(de + 4) == sender) counts.push_back(std::stoi(line.substr(at, de - at)));
    }
    return counts;
  }
  static int Sum(const std::vector<int>& v) {
    int n = 0;
    for (int x : v) n += x;
    return n;
  }

  std::string alias_ = "PLANTAFILA_" + std::to_string(::getpid());
  std::optional<test::HandlerFiles> files_;
  std::shared_ptr<Lines> log_ = std::make_shared<Lines>();
  std::mutex m_;
  std::vector<std::string> ran_;
  std::vector<std::string> senders_;
};

TEST_F(FairShare, AQuietSendersMessageRunsBetweenTheFloodersOnes) {
  Latch latch;  // outlives the pool
  HandlerPool pool(1);
  Hold(pool, latch, "TERMINAL_A");
  Offer(pool, "TERMINAL_A", 200);
  Offer(pool, "TERMINAL_B", 1);
  Offer(pool, "TERMINAL_C", 2);
  ASSERT_EQ(pool.Waiting(), 203u);
  latch.Open();
  ASSERT_TRUE(test::Eventually([&] { return Ran().size() == 203; }));
  const auto ran = Ran();
  // One worker, so the turns are exact: A, B, C, A, C, then A alone.
  const std::vector<std::string> head(ran.begin(), ran.begin() + 6);
  EXPECT_EQ(head, (std::vector<std::string>{"TERMINAL_A-0", "TERMINAL_B-0", "TERMINAL_C-0", "TERMINAL_A-1",
                                            "TERMINAL_C-1", "TERMINAL_A-2"}));
  for (size_t i = 6; i < ran.size(); ++i) EXPECT_EQ(ran[i], "TERMINAL_A-" + std::to_string(i - 3));
  EXPECT_EQ(pool.Dropped(), 0u);
  EXPECT_TRUE(log_->With("descartadas").empty());
}

TEST_F(FairShare, PastTheBoundsTheOldestOfTheSenderInExcessGoes) {
  Latch latch;
  HandlerPool pool(1);
  pool.SetMaxWaiting(10, 4);
  pool.SetDropLogInterval(std::chrono::hours(1));
  Hold(pool, latch, "TERMINAL_A");
  Offer(pool, "TERMINAL_A", 10);  // 6 over its own bound
  Offer(pool, "TERMINAL_B", 4);
  Offer(pool, "TERMINAL_C", 3);   // the third passes the total: A, the largest, pays
  EXPECT_EQ(pool.Waiting(), 10u);
  EXPECT_EQ(pool.Dropped(), 7u);
  // The first drop at once, the rest held for the next round.
  EXPECT_EQ(DropCounts("TERMINAL_A"), std::vector<int>{1});
  latch.Open();
  ASSERT_TRUE(test::Eventually([&] { return Ran().size() == 10; }));
  auto ran = Ran();
  std::sort(ran.begin(), ran.end());
  EXPECT_EQ(ran, (std::vector<std::string>{"TERMINAL_A-7", "TERMINAL_A-8", "TERMINAL_A-9", "TERMINAL_B-0",
                                           "TERMINAL_B-1", "TERMINAL_B-2", "TERMINAL_B-3", "TERMINAL_C-0",
                                           "TERMINAL_C-1", "TERMINAL_C-2"}));
  // What is still counted goes out at the stop.
  EXPECT_TRUE(pool.Stop(60s));
  EXPECT_EQ(DropCounts("TERMINAL_A"), (std::vector<int>{1, 6}));
  EXPECT_TRUE(DropCounts("TERMINAL_B").empty());
  EXPECT_TRUE(DropCounts("TERMINAL_C").empty());
}

TEST_F(FairShare, HeldDropCountsAreLoggedWhenTheirRoundIsDueWithoutFurtherDrops) {
  Latch latch;
  HandlerPool pool(2);
  pool.SetMaxWaiting(100, 3);
  pool.SetDropLogInterval(300ms);
  Hold(pool, latch, "TERMINAL_A");
  Offer(pool, "TERMINAL_A", 3);  // to the second worker or waiting
  latch.Open();
  ASSERT_TRUE(test::Eventually([&] { return Ran().size() == 3; }));
  Latch again;
  Hold(pool, again, "TERMINAL_A");
  // Both workers held, so the offers below wait.
  Latch second;
  {
    ProtMsg m = Message("SEGURA2", "x");
    m.RemetenteTopico = "TERMINAL_A";
    pool.Start(std::make_unique<Job>(alias_, m, &second));
  }
  ASSERT_TRUE(test::Eventually([&] { return second.Entered() == 1; }));
  Offer(pool, "TERMINAL_A", 20);  // 17 dropped: 1 logged at once, 16 held
  EXPECT_EQ(pool.Dropped(), 17u);
  again.Open();
  second.Open();
  // Nothing else happens: a lingering worker writes the held count.
  ASSERT_TRUE(test::Eventually([&] { return Sum(DropCounts("TERMINAL_A")) == 17; }))
      << ::testing::PrintToString(DropCounts("TERMINAL_A"));
  const auto counts = DropCounts("TERMINAL_A");
  EXPECT_EQ(counts.front(), 1) << "the first at once";
  EXPECT_GE(counts.size(), 2u);
}

// Whom a message counts to: a router passes on the messages of every client
// behind it, so on a router's topic the client the message names is the
// sender, kept apart from any client of that name on the broker itself.
TEST(SenderOf, OnARoutersTopicTheClientBehindItIsTheSender) {
  HandlerPool::SetRouterIds({"ROUTER1", "ROUTER2"});
  struct Case {
    const char* topico;
    std::string origem;
    std::string remetente;
  };
  const Case cases[] = {
      {"TERMINAL_A", "VYNCONNECT_P1", "TERMINAL_A"},
      {"ROUTER1", "VYNCONNECT_P1", "VYNCONNECT_P1 via ROUTER1"},
      {"ROUTER2", "VYNCONNECT_P1", "VYNCONNECT_P1 via ROUTER2"},
      {"ROUTER1", "", "ROUTER1"},               // nobody named: the router itself
      {"router1", "VYNCONNECT_P1", "router1"},  // client IDs are exact
      {"", "VYNCONNECT_P1", "VYNCONNECT_P1"},   // not from the broker
      {"ROUTER1", std::string(1000, 'x'), std::string(256, 'x') + " via ROUTER1"},
  };
  for (const Case& c : cases) {
    ProtMsg m = Message("ID", "x");
    m.RemetenteTopico = c.topico;
    m.IDOrigem = c.origem;
    const Job job("PLANTA", m);
    EXPECT_EQ(HandlerPool::SenderOf(job), c.remetente) << c.topico << " / " << c.origem.substr(0, 20);
  }
  HandlerPool::SetRouterIds({});
  ProtMsg m = Message("ID", "x");
  m.RemetenteTopico = "ROUTER1";
  m.IDOrigem = "VYNCONNECT_P1";
  EXPECT_EQ(HandlerPool::SenderOf(Job("PLANTA", m)), "ROUTER1") << "no longer a router";
}

// A sender runs at most its share of the handlers: the others find a free
// one at once however many of the first wait.
TEST_F(FairShare, ASendersShareOfTheHandlersLeavesTheRestToTheOthers) {
  Latch latch;
  HandlerPool pool(4);
  pool.SetMaxRunningPerSender(2);
  for (int i = 0; i < 6; ++i) {
    ProtMsg m = Message("SEGURA" + std::to_string(i), "x");
    m.RemetenteTopico = "TERMINAL_A";
    pool.Start(std::make_unique<Job>(alias_, m, &latch));
  }
  ASSERT_TRUE(test::Eventually([&] { return latch.Entered() == 2; }));
  Offer(pool, "TERMINAL_B", 3);
  Offer(pool, "TERMINAL_C", 1);
  ASSERT_TRUE(test::Eventually([&] { return Ran().size() == 4; })) << ::testing::PrintToString(Ran());
  EXPECT_EQ(latch.Entered(), 2) << "a third of A's ran";
  EXPECT_TRUE(test::Eventually([&] { return pool.Running() == 2; })) << pool.Running();
  EXPECT_EQ(pool.Waiting(), 4u);
  latch.Open();
  ASSERT_TRUE(test::Eventually([&] { return latch.Entered() == 6 && pool.Waiting() == 0; }));
  EXPECT_TRUE(pool.Stop(60s));
}

// A divided share is split among the senders running: alone a sender runs
// the whole share, with a second half of it each, with a third a third.
TEST_F(FairShare, ADividedShareIsSplitAmongTheSendersRunning) {
  Latch latch;
  HandlerPool pool(12);
  pool.SetMaxRunningPerSender(6, true);
  const auto offer = [&](const std::string& sender, int count) {
    for (int i = 0; i < count; ++i) {
      ProtMsg m = Message(sender + std::to_string(i), "x");
      m.RemetenteTopico = sender;
      pool.Start(std::make_unique<Job>(alias_, m, &latch));
    }
  };
  offer("TERMINAL_A", 10);
  ASSERT_TRUE(test::Eventually([&] { return latch.Entered() == 6; }));
  offer("TERMINAL_B", 5);
  ASSERT_TRUE(test::Eventually([&] { return latch.Entered() == 9; }));
  offer("TERMINAL_C", 5);
  ASSERT_TRUE(test::Eventually([&] { return latch.Entered() == 11; }));
  EXPECT_EQ(pool.Waiting(), 9u) << "A 4, B 2, C 3 wait";
  latch.Open();
  ASSERT_TRUE(test::Eventually([&] { return latch.Entered() == 20 && pool.Waiting() == 0; }));
  EXPECT_TRUE(pool.Stop(60s));
}

// A sender held for its answers (a destination's outgoing queue past its
// bound) gets no turn until it is let go; the others run meanwhile, and a
// handler's sends count to its sender.
TEST_F(FairShare, AHeldSenderWaitsWhileTheOthersRun) {
  HandlerPool pool(1);
  struct Holder {
    Holder() { OutputHolds::Instance().Hold("TERMINAL_A"); }
    ~Holder() { OutputHolds::Instance().Release("TERMINAL_A"); }
  };
  std::optional<Holder> held(std::in_place);
  Offer(pool, "TERMINAL_A", 3);
  Offer(pool, "TERMINAL_B", 2);
  ASSERT_TRUE(test::Eventually([&] { return Ran().size() == 2; }));
  EXPECT_EQ(Ran(), (std::vector<std::string>{"TERMINAL_B-0", "TERMINAL_B-1"}));
  EXPECT_EQ(pool.Waiting(), 3u);
  held.reset();
  ASSERT_TRUE(test::Eventually([&] { return Ran().size() == 5; }));
  EXPECT_EQ(Ran()[2], "TERMINAL_A-0");
  EXPECT_EQ(Senders(), (std::vector<std::string>{"TERMINAL_B", "TERMINAL_B", "TERMINAL_A", "TERMINAL_A",
                                                 "TERMINAL_A"}));
  EXPECT_EQ(OutputHolds::Current(), "");
}

}  // namespace
}  // namespace vyn
