// What the handler pool does with work the stop leaves unrun: every message
// still queued is written, as its text, to the day's pending file in the Log
// folder, and the process log gives the count.
#include "runtime/handler_pool.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/codepage.h"
#include "core/register_log.h"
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

}  // namespace
}  // namespace vyn
