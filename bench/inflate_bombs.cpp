// The server's resident memory under compressed bombs: sixteen texts at once
// that each inflate to the whole per-text bound before they are refused. The
// server runs as its own process, with a settings file against a private
// PostgreSQL and the router stand-in, as a local run starts it, with the
// shipped bound and budget (MaxTabelaMiB=64: 4 x 64 MiB inflating at once).
//
//   memory: VmRSS after a first bomb, the peak (VmHWM reset before the
//           flood) of sixteen at once, and the VmRSS once the memory went
//           back (or after --settle seconds); the peak's rise against the
//           budget. Repeated --rounds times.
//
// Prints the figures; only a wrong or missing answer fails. Under the
// sanitizers the figures include their shadow memory and the freed blocks
// they hold back.
//
//   inflate_bombs [--rounds N] [--settle SECONDS]
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/server_process.h"
#include "common/terminal.h"
#include "core/event_loop.h"
#include "core/thread_pool.h"
#include "messaging/protmsg.h"
#include "router_standin.h"
#include "support/dataset_bomb.h"
#include "support/database_helpers.h"
#include "support/mosquitto_broker.h"

namespace {

using vyn::bench::Clock;
using vyn::bench::Failure;
using namespace std::chrono_literals;

constexpr size_t kMiB = size_t{1} << 20;
constexpr size_t kTextos = 16;
constexpr size_t kBoundMiB = 64;  // the shipped MaxTabelaMiB
constexpr auto kAnswerLimit = 120s;
constexpr const char* kRefused = "ERRO:dataset text: table stream beyond the size limit";

double Mb(pid_t pid, const char* key) {
  const long kb = vyn::bench::ProcStatus(pid, key);
  if (kb < 0) throw Failure(std::string(key) + " of the server cannot be read");
  return static_cast<double>(kb) / 1024.0;
}

// A terminal that sends new processes and counts their answers.
class Terminal {
 public:
  Terminal(int port, std::string name) : name_(std::move(name)) {
    loop_.Start();
    client_ = vyn::bench::TerminalClient(loop_, port, name_, &sends_);
    client_->OnReciveMsg = [this](const vyn::ProtMsg& m) {
      if (m.Acao != "procprod.incluir.result") return;
      {
        std::lock_guard l(mu_);
        answers_.push_back(m.Mensagem);
      }
      cv_.notify_all();
    };
  }
  ~Terminal() {
    client_.reset();
    loop_.Stop();
  }
  vyn::ClientProtocol& Client() { return *client_; }
  const std::string& Name() const { return name_; }

  // Sends `count` copies of `text` at once and waits for their answers;
  // throws unless every one is the refusal.
  void Flood(const std::string& destino, const std::string& text, size_t count) {
    {
      std::lock_guard l(mu_);
      answers_.clear();
    }
    for (size_t i = 0; i < count; ++i) {
      vyn::ProtMsg m = vyn::ProtMsg::Create();
      m.IDOrigem = name_;
      m.IDDestino = destino;
      m.Tipo = "apontamento.servico";
      m.Acao = "procprod.incluir";
      m.Parametro1 = std::to_string(i);
      m.Mensagem = text;
      client_->SendMessage(m);
    }
    std::unique_lock l(mu_);
    if (!cv_.wait_for(l, kAnswerLimit, [&] { return answers_.size() >= count; }))
      throw Failure(std::to_string(answers_.size()) + " of " + std::to_string(count) + " bombs answered");
    for (const std::string& a : answers_)
      if (a != kRefused) throw Failure("a bomb was not refused: " + a.substr(0, 200));
  }

 private:
  const std::string name_;
  vyn::ThreadPool sends_{1, "bombs"};
  vyn::EventLoop loop_;
  std::unique_ptr<vyn::ClientProtocol> client_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> answers_;
};

struct Args {
  int rounds = 3;
  int settleSeconds = 60;
};

bool ParseArgs(int argc, char** argv, Args* a) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (i + 1 >= argc) return false;
    char* end = nullptr;
    const long n = std::strtol(argv[++i], &end, 10);
    if (end == argv[i] || *end != '\0' || n < 1 || n > 3600) return false;
    if (arg == "--rounds")
      a->rounds = static_cast<int>(n);
    else if (arg == "--settle")
      a->settleSeconds = static_cast<int>(n);
    else
      return false;
  }
  return true;
}

int Main(const Args& args) {
  vyn::test::PostgresCluster& pg = vyn::test::SharedCluster();
  vyn::test::MosquittoBroker broker;
  vyn::tools::RouterStandIn router("127.0.0.1", broker.Port());
  if (!router.Start()) throw Failure("the router stand-in did not start");
  const vyn::bench::ServerSetup s(pg, "vyn_bench_bombs_");
  const std::string alias = "BOMBS" + std::to_string(getpid());
  s.SetPlants({alias});
  s.WriteSettings(broker.Port(), router.ID());
  const auto server = vyn::bench::Launch(s, router, {alias}, "server.out");
  const std::string instance = alias + "_serverjuv";
  const pid_t pid = server->Pid();

  Terminal terminal(broker.Port(), "BENCH_BOMBS");
  terminal.Client().Connect();
  vyn::bench::WaitRegistered(terminal.Client(), router, terminal.Name(), 60s);
  // 64 MiB of zeros, about 64 KB compressed.
  const std::string bomb = vyn::test::DatasetBomb(64 * kMiB);
  // What a first bomb and sixteen handlers at once set up stays counted.
  terminal.Flood(instance, bomb, kTextos);
  const double budgetMb = 4.0 * kBoundMiB;
  std::printf("server on 127.0.0.1:%d; %zu bombs of 64 MiB of zeros at once, bound %zu MiB, budget %.0f MiB\n",
              broker.Port(), kTextos, kBoundMiB, budgetMb);
  for (int round = 1; round <= args.rounds; ++round) {
    const double idle = Mb(pid, "VmRSS");
    if (!(std::ofstream("/proc/" + std::to_string(pid) + "/clear_refs") << "5" << std::flush))
      throw Failure("the server's peak cannot be reset");
    const Clock::time_point start = Clock::now();
    terminal.Flood(instance, bomb, kTextos);
    const double took = std::chrono::duration<double>(Clock::now() - start).count();
    const double peak = Mb(pid, "VmHWM");
    double after = Mb(pid, "VmRSS");
    const Clock::time_point settle = Clock::now() + std::chrono::seconds(args.settleSeconds);
    while (after > idle + 16 && Clock::now() < settle) {  // back within 16 MB
      std::this_thread::sleep_for(100ms);
      after = Mb(pid, "VmRSS");
    }
    if (server->Exited()) throw Failure("the server ended during the bombs; its output:\n" + server->OutputTail());
    std::printf("round %d: %.1f s; VmRSS %.1f MB before, peak %.1f MB (+%.1f MB, %.2fx the budget), %.1f MB after "
                "(%+.1f MB)\n",
                round, took, idle, peak, peak - idle, (peak - idle) / budgetMb, after, after - idle);
  }
  std::fflush(stdout);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  Args args;
  if (!ParseArgs(argc, argv, &args)) {
    std::fprintf(stderr, "usage: %s [--rounds N] [--settle SECONDS]\n", argv[0]);
    return 2;
  }
  try {
    return Main(args);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "inflate_bombs: %s\n", e.what());
    return 1;
  }
}
