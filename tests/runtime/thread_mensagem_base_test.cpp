// The handler base: its connection, its error file, its answers, and the
// pool that runs handlers.
#include "runtime/thread_mensagem_base.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include "core/event_loop.h"
#include "runtime/handler_pool.h"
#include "framework/data/connection/connection_pool.h"
#include "messaging/client_protocol.h"
#include "support/client_helpers.h"
#include "support/database_helpers.h"
#include "support/handler_files.h"
#include "support/mosquitto_broker.h"
#include "support/mqtt_spy.h"

namespace vyn {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// A handler whose job is given by the test.
class TestHandler : public ThreadMensagemBase {
 public:
  // The handler carries the fixed message from Request. The class name can be chosen because it
  // becomes part of the error file's name.
  TestHandler(std::string alias, std::function<void(TestHandler&)> job, std::shared_ptr<ClientProtocol> client = nullptr,
              std::string className = "TThreadMensagemTeste")
      : ThreadMensagemBase(nullptr, std::move(alias), std::move(client), Request()),
        job_(std::move(job)),
        className_(std::move(className)) {}
  std::string ClassName() const override { return className_; }

  // The ID and the origin are fixed so that an answer can be checked against them: one kind
  // repeats this ID, the other must not.
  static ProtMsg Request() {
    ProtMsg m = ProtMsg::Create();
    m.ID = "REQ000000000042";
    m.IDOrigem = "VYNCONNECT_T1";
    m.Tipo = "pool";
    m.Acao = "lista";
    return m;
  }
  // The text set here appears after "Bloco:" in the error line and tells how far the job had come.
  void SetBloco(const std::string& b) { FBlocoErro = b; }
  data::Connection& Db() { return FConnection; }
  using ThreadMensagemBase::Responder;
  using ThreadMensagemBase::ResponderComID;

 protected:
  // Execute calls this with the connection already open, so a job given by a test may query at
  // once.
  void JobExecute() override { job_(*this); }

 private:
  std::function<void(TestHandler&)> job_;
  std::string className_;
};

// The folder carries the process id and the test's name, and the alias the process id, so test
// processes running at the same time do not write into each other's files.
class HandlerBase : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = fs::temp_directory_path() / ("vyn_handler_" + std::to_string(::getpid()) + "_" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    alias_ = "PLANTA1_" + std::to_string(::getpid());
    // Held in an optional so that the set-up can pass the folder and alias, and TearDown can end
    // it at a known point.
    files_.emplace(folder_, alias_);
  }
  void TearDown() override { files_.reset(); }
  // Binary mode keeps the '\r' that ends each line, which the expected texts include, since
  // getline removes only the '\n'. A file that does not exist gives an empty list. The date in the
  // name is the same fixed day as the stamp in the lines.
  std::vector<std::string> Lines(const std::string& className, const std::string& alias) {
    std::ifstream in(folder_ / "Log" / (className + alias + "_20240213.txt"), std::ios::binary);
    std::vector<std::string> lines;
    std::string line;
    while (std::getline(in, line)) lines.push_back(line);
    return lines;
  }
  fs::path folder_;
  std::string alias_;
  std::optional<test::HandlerFiles> files_;
};

TEST_F(HandlerBase, AFailingJobWritesOneLineInItsClassAndAliasFile) {
  bool ran = false;
  TestHandler h(alias_, [&](TestHandler& self) {
    ran = true;
    EXPECT_EQ(self.Db().QueryValue("select 5"), Value(int64_t{5}));  // the connection is open
    self.SetBloco("3");
    throw std::runtime_error("operação inválida");
  });
  // Execute runs the job on the calling thread and does not let its exception out, so the checks
  // below can follow directly.
  h.Execute();
  EXPECT_TRUE(ran);
  const auto lines = Lines("TThreadMensagemTeste", alias_);
  ASSERT_EQ(lines.size(), 1u);
  // Windows-1252 and CR LF, as the plant's tools read it.
  EXPECT_EQ(lines[0], "[13/02/24 10:11:12.345] Bloco: 3 Execute Error : opera\xE7\xE3o inv\xE1lida\r");
  // The connection went back to the pool.
  EXPECT_EQ(data::ConnectionManager::Instance().Stats(alias_).inUse, 0u);

  // Anything thrown at all ends as a line; a good job writes nothing.
  TestHandler(alias_, [](TestHandler&) { throw 42; }).Execute();
  TestHandler(alias_, [](TestHandler&) {}).Execute();
  const auto after = Lines("TThreadMensagemTeste", alias_);
  // One line is from the first handler and one from the thrown 42; the handler that ended well
  // added none. The second line has nothing after "Bloco:" because the text belongs to one handler
  // and is not carried over.
  ASSERT_EQ(after.size(), 2u);
  EXPECT_EQ(after[1], "[13/02/24 10:11:12.345] Bloco:  Execute Error : erro desconhecido\r");
}

TEST_F(HandlerBase, ADatabaseThatIsDownGetsALineAndNoJob) {
  data::ConnectionParams down = test::PgParams(test::SharedCluster());
  // Nothing is expected to listen on port 1, so the connection is refused at once and the test
  // need not wait for a timeout.
  down.server = "127.0.0.1,1";
  // A separate alias gives this broken definition its own error file and leaves the working one of
  // the fixture as it is.
  const std::string alias = "PLANTADOWN_" + std::to_string(::getpid());
  data::ConnectionManager::Instance().AddDefinition(alias, down);
  bool ran = false;
  TestHandler(alias, [&](TestHandler&) { ran = true; }).Execute();
  EXPECT_FALSE(ran);
  const auto lines = Lines("TThreadMensagemTeste", alias);
  ASSERT_EQ(lines.size(), 1u);
  // rfind with position 0 matches only at the start, so this checks a prefix. What follows is the
  // driver's own text and is checked just for its reason.
  EXPECT_EQ(lines[0].rfind("[13/02/24 10:11:12.345] Bloco:  Execute Error : cannot connect to PG 127.0.0.1,1", 0), 0u)
      << lines[0];
  EXPECT_NE(lines[0].find("Connection refused"), std::string::npos) << "one line, the driver's text in it";
  // The manager is shared by the process, so the definition has to be taken out again.
  data::ConnectionManager::Instance().RemoveDefinition(alias);
}

TEST_F(HandlerBase, ManyFailuresAtOnceKeepEveryLine) {
  // Sixteen workers share 40 handlers that all fail into one file, so lines are appended from
  // several threads at once.
  HandlerPool pool(16);
  for (int i = 0; i < 40; ++i)
    pool.Start(std::make_unique<TestHandler>(alias_, [i](TestHandler& self) {
      self.SetBloco(std::to_string(i));
      throw std::runtime_error("falha " + std::to_string(i));
    }));
  // A true result means the queued handlers have finished too, so the file is complete before it
  // is read.
  ASSERT_TRUE(pool.Stop(test::kWaitLimit));
  const auto lines = Lines("TThreadMensagemTeste", alias_);
  ASSERT_EQ(lines.size(), 40u);
  std::vector<bool> seen(40);
  for (const std::string& l : lines) {
    // Finds the number after "falha ", which is 6 characters long. Together with the line count,
    // 40 different numbers prove that no line was lost, doubled or mixed with another.
    const size_t at = l.find("falha ");
    ASSERT_NE(at, std::string::npos) << l;
    seen[static_cast<size_t>(std::stoi(l.substr(at + 6)))] = true;
  }
  EXPECT_EQ(std::count(seen.begin(), seen.end(), true), 40);
}

TEST_F(HandlerBase, AnswersGoOutThroughThePlantClient) {
  test::MosquittoBroker broker;
  test::MqttSpy spy{broker.Port(), "watcher"};
  EventLoop loop;
  loop.Start();
  ClientProtocol::Options options;
  options.port = broker.Port();
  options.timing.connectInterval = 100ms;
  auto client = std::make_shared<ClientProtocol>(loop, options);
  test::AsPlantServer(*client, "PLANTA1");
  // The spy subscribes before the handler runs, because a message published earlier would not
  // reach it.
  spy.Subscribe("/MSG/#");
  ASSERT_TRUE(test::ConnectAndRegister(*client, broker.Port()));
  // The route to the terminal is added before the handler answers; the answers are addressed to
  // this name.
  client->AdicionarRota(test::DirectRoute("VYNCONNECT_T1"));

  TestHandler(alias_, [](TestHandler& self) {
    self.ResponderComID(self.Mensagem().ID, self.Mensagem().IDOrigem, "pool", "lista.result", "a", "b", "c", "dados");
    self.Responder(self.Mensagem().IDOrigem, "pool", "aviso", "", "", "", "novo");
  }, client).Execute();

  std::vector<ProtMsg> out;
  // The spy keeps all messages so far, so the list is rebuilt on each try; without the clear the
  // same answer would be counted again.
  ASSERT_TRUE(test::Eventually([&] {
    out.clear();
    for (const auto& m : spy.Messages())
      if (m.topic == "/MSG/" + client->SessionID() + "/VYNCONNECT_T1") out.push_back(ProtMsg::Parse(m.payload));
    return out.size() == 2;
  }));
  // The two answers are told apart by Acao, so the check does not depend on the order they arrive
  // in.
  const ProtMsg& withId = out[0].Acao == "lista.result" ? out[0] : out[1];
  const ProtMsg& fresh = out[0].Acao == "lista.result" ? out[1] : out[0];
  EXPECT_EQ(withId.ID, "REQ000000000042");
  // The sender named in the answer is the plant's client, not the handler or its connection alias.
  EXPECT_EQ(withId.IDOrigem, "PLANTA1_serverjuv");
  EXPECT_EQ(withId.IDDestino, "VYNCONNECT_T1");
  EXPECT_EQ(withId.Parametro1 + withId.Parametro2 + withId.Parametro3, "abc");
  EXPECT_EQ(withId.Mensagem, "dados");
  EXPECT_TRUE(withId.Parametro4.empty() && withId.Parametro5.empty());
  EXPECT_NE(fresh.ID, "REQ000000000042");
  // A new ID has 15 characters, the same length as the ID of the request.
  EXPECT_EQ(fresh.ID.size(), 15u);
  EXPECT_EQ(fresh.Mensagem, "novo");
  // The client was built on the loop, so the test lets go of it before the loop stops.
  client.reset();
  loop.Stop();
}

// A latch the test opens when it wants the handlers to end.
struct Gate {
  std::mutex m;
  std::condition_variable cv;
  bool open = false;
  // The condition is checked before sleeping, so a handler that arrives after Open passes straight
  // through, and a spurious wake-up does not let one out early.
  void Wait() {
    std::unique_lock l(m);
    cv.wait(l, [&] { return open; });
  }
  // The flag changes under the mutex, so a handler between its check and its sleep cannot miss the
  // notification. All are woken because several may wait.
  void Open() {
    std::lock_guard l(m);
    open = true;
    cv.notify_all();
  }
};

TEST_F(HandlerBase, ThePoolBoundsRunningHandlersAndKeepsTheRestInOrder) {
  HandlerPool pool(2);
  Gate gate;
  std::mutex m;
  std::vector<int> order;
  for (int i = 0; i < 6; ++i)
    pool.Start(std::make_unique<TestHandler>(alias_, [&, i](TestHandler&) {
      {
        // The lock ends with the inner block, before the wait at the gate. Held any longer, it
        // would keep the other handler from recording its number and the test from reading the
        // list.
        std::lock_guard l(m);
        order.push_back(i);
      }
      gate.Wait();
    }));
  // Both workers must have recorded their handler before the counts are read. The gate holds them
  // there, so 2 run and 4 of the 6 wait.
  ASSERT_TRUE(test::Eventually([&] {
    std::lock_guard l(m);
    return order.size() == 2;
  }));
  EXPECT_EQ(pool.Running(), 2u);
  EXPECT_EQ(pool.Waiting(), 4u);
  {
    std::lock_guard l(m);
    // Compared as a set, because the two workers may record 0 and 1 in either order.
    EXPECT_EQ(std::set<int>(order.begin(), order.end()), (std::set<int>{0, 1}));  // the oldest first
  }
  // Opened before Stop, which would otherwise use up its limit on the two handlers held at the
  // gate.
  gate.Open();
  ASSERT_TRUE(pool.Stop(test::kWaitLimit));
  // Stop returned true, so no handler is running any more and the list can be read without the
  // lock.
  ASSERT_EQ(order.size(), 6u);
  EXPECT_EQ(std::set<int>(order.begin() + 2, order.end()), (std::set<int>{2, 3, 4, 5}));
  // Stopped: a new message is not taken.
  EXPECT_FALSE(pool.Start(std::make_unique<TestHandler>(alias_, [](TestHandler&) {})));
  // A stopped pool refuses work until this call, after which the same object can be used again.
  pool.Resume();
  EXPECT_TRUE(pool.Start(std::make_unique<TestHandler>(alias_, [](TestHandler&) {})));
  EXPECT_TRUE(pool.Stop(test::kWaitLimit));
}

TEST_F(HandlerBase, AWorkerLeftIdleTakesTheNextMessage) {
  // The pool could start up to four workers, so finding one thread in all three runs means an idle
  // worker is preferred to a new one.
  HandlerPool pool(4);
  std::mutex m;
  std::vector<std::thread::id> threads;
  for (int i = 0; i < 3; ++i) {
    pool.Start(std::make_unique<TestHandler>(alias_, [&](TestHandler&) {
      std::lock_guard l(m);
      threads.push_back(std::this_thread::get_id());
    }));
    // Waiting for the recorded entry alone would not do: the handler might still be running, and
    // the next Start could then rightly take a second worker.
    ASSERT_TRUE(test::Eventually([&] {
      std::lock_guard l(m);
      return threads.size() == static_cast<size_t>(i + 1) && pool.Running() == 0;
    }));
  }
  EXPECT_EQ(threads[1], threads[0]);
  EXPECT_EQ(threads[2], threads[0]);
  EXPECT_TRUE(pool.Stop(test::kWaitLimit));
}

TEST_F(HandlerBase, StopWaitsOnlyUpToItsLimit) {
  // With one worker the first handler blocks at the gate and the other two have to wait.
  HandlerPool pool(1);
  Gate gate;
  std::atomic<int> ran{0};
  for (int i = 0; i < 3; ++i)
    pool.Start(std::make_unique<TestHandler>(alias_, [&](TestHandler&) {
      ++ran;
      gate.Wait();
    }));
  ASSERT_TRUE(test::Eventually([&] { return ran.load() == 1; }));
  const auto start = std::chrono::steady_clock::now();
  // The gate is still closed, so the running handler cannot end within 100 ms and the result must
  // be false.
  EXPECT_FALSE(pool.Stop(100ms));
  EXPECT_LT(std::chrono::steady_clock::now() - start, test::kWaitLimit);
  EXPECT_EQ(pool.Waiting(), 0u);  // the two waiting ones were let go
  // The job uses the gate and the counter by reference, so it must be let out and seen to finish
  // before these locals are destroyed.
  gate.Open();
  ASSERT_TRUE(test::Eventually([&] { return pool.Running() == 0; }));
  // Still 1 after the gate opened: the handlers dropped by Stop do not run later.
  EXPECT_EQ(ran.load(), 1);
}

TEST(HandlerRegistryTest, TypesFindTheirHandlers) {
  HandlerRegistry& registry = HandlerRegistry::Instance();
  // The factory gets the whole context and picks what its handler needs, here only the connection
  // name.
  registry.Register("teste.registro", [](const HandlerContext& c) -> std::unique_ptr<ThreadMensagemBase> {
    return std::make_unique<TestHandler>(c.conDefName, [](TestHandler&) {});
  });
  HandlerContext context;
  context.conDefName = "PLANTA9";
  context.message = TestHandler::Request();
  const auto h = registry.Create("teste.registro", context);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(h->ConDefName(), "PLANTA9");
  EXPECT_TRUE(registry.Has("teste.registro"));
  EXPECT_FALSE(registry.Has("Teste.Registro"));  // exact text
  // An unknown type gives null and does not throw, so a caller has to test the result before
  // running it.
  EXPECT_EQ(registry.Create("desconhecido", context), nullptr);
}

}  // namespace
}  // namespace vyn
