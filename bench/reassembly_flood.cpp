// The server under a flood of chunked messages, as a hostile or broken peer
// on the broker could send them. The server runs as its own process, with a
// settings file against a private PostgreSQL and the router stand-in, as a
// local run starts it.
//
//   latency: "versao"/"get" -> "get.result" round trips, one at a time,
//            before and after 80,000 chunked messages left unfinished (the
//            server then holds as many as its bound lets it); median ratio.
//   memory:  VmRSS at the start, before a flood of 256 MB of chunked
//            messages (128 messages of two chunks, all first chunks before
//            any last one), at its peak, and a minute after it.
//
// Prints the figures with their goals; only a wrong or missing answer fails.
//
//   reassembly_flood [--count N] [--unfinished N] [--settle SECONDS]
//
// --settle shortens the minute after the flood for local runs.
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/event_loop.h"
#include "core/regional.h"
#include "framework/data/connection.h"
#include "messaging/chunk_reassembly.h"
#include "messaging/client_protocol.h"
#include "messaging/protmsg.h"
#include "router_standin.h"
#include "support/database_helpers.h"
#include "support/fixtures.h"
#include "support/mosquitto_broker.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr const char* kHost = "127.0.0.1";
constexpr auto kRoundTripLimit = 10s;
constexpr auto kServerStartLimit = 90s;
constexpr int kWarmup = 200;
constexpr int kLargeMessages = 128;     // 128 x 2,048,001 bytes: 256 MB
constexpr int kUnfinishedPerStep = 1000;  // between two round trips
constexpr int kLargePerStep = 8;
constexpr double kLatencyGoal = 1.2;
constexpr double kMemoryGoalMb = 32;

struct Failure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// ---------------------------------------------------------------------------
// The server executable as a child process.

class ServerProcess {
 public:
  ServerProcess(const std::string& ini, std::string out) : out_(std::move(out)) {
    pid_ = fork();
    if (pid_ < 0) throw Failure("fork failed");
    if (pid_ == 0) {
      prctl(PR_SET_PDEATHSIG, SIGKILL);  // gone with the benchmark
      const int fd = open(out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (fd >= 0) {
        dup2(fd, STDOUT_FILENO);
        dup2(fd, STDERR_FILENO);
        close(fd);
      }
      execl(VYN_SERVER_EXE, VYN_SERVER_EXE, "--config", ini.c_str(), "logtela", static_cast<char*>(nullptr));
      _exit(127);
    }
  }
  ~ServerProcess() {
    if (Exited()) return;
    kill(pid_, SIGTERM);
    const Clock::time_point end = Clock::now() + 30s;
    while (!Exited()) {
      if (Clock::now() > end) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        break;
      }
      std::this_thread::sleep_for(20ms);
    }
  }
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;

  pid_t Pid() const { return pid_; }
  bool Exited() {
    if (pid_ > 0 && waitpid(pid_, nullptr, WNOHANG) == pid_) pid_ = -1;
    return pid_ <= 0;
  }

  std::string Output() const {
    std::ifstream in(out_);
    return std::string((std::istreambuf_iterator<char>(in)), {});
  }
  size_t CountOutput(const std::string& text) const {
    const std::string all = Output();
    size_t n = 0;
    for (size_t at = all.find(text); at != std::string::npos; at = all.find(text, at + 1)) ++n;
    return n;
  }

 private:
  std::string out_;
  pid_t pid_ = -1;
};

// Resident memory of a process in MB, from /proc/<pid>/status.
double ResidentMb(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::strtod(line.c_str() + 6, nullptr) / 1024.0;
  throw Failure("VmRSS of the server cannot be read");
}

// Samples the resident memory of a process until stopped; the largest seen.
class PeakSampler {
 public:
  explicit PeakSampler(pid_t pid) : thread_([this, pid] {
      while (!stop_) {
        const double mb = ResidentMb(pid);
        double seen = peak_.load();
        while (mb > seen && !peak_.compare_exchange_weak(seen, mb)) {
        }
        std::this_thread::sleep_for(10ms);
      }
    }) {}
  ~PeakSampler() { Stop(); }
  double Stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    return peak_;
  }

 private:
  std::atomic<bool> stop_{false};
  std::atomic<double> peak_{0};
  std::thread thread_;
};

// ---------------------------------------------------------------------------
// A terminal: "versao" round trips, and the flood published raw on its own
// connection, so a round trip after the flood is answered only once the
// server has read the whole flood.

class Peer {
 public:
  Peer(int port, std::string name) : name_(std::move(name)) {
    loop_.Start();
    vyn::ClientProtocol::Options o;
    o.port = port;
    o.timing.connectInterval = 100ms;
    client_ = std::make_unique<vyn::ClientProtocol>(loop_, o);
    client_->SetGrupo("TERMINAL");
    client_->SetSubGrupo("CONNECT");
    client_->SetNome(name_);
    client_->SetNomeInstancia(name_);
    client_->SetConexaoExterna(false);
    client_->SetListaConexao({std::string(kHost) + "::"});
    client_->OnReciveMsg = [this](const vyn::ProtMsg& m) { Received(m); };
  }
  ~Peer() {
    client_.reset();
    loop_.Stop();
  }

  void Connect(const vyn::tools::RouterStandIn& router) {
    client_->Connect();
    const Clock::time_point end = Clock::now() + 60s;
    while (!client_->Connected()) {
      if (Clock::now() > end) throw Failure(name_ + ": not connected");
      std::this_thread::sleep_for(5ms);
    }
    if (!router.WaitForClient(name_, 60s)) throw Failure(name_ + ": not registered");
  }

  // One round trip; its time, or nothing when no answer came in time.
  std::optional<double> RoundTrip(const std::string& destino) {
    vyn::ProtMsg m = vyn::ProtMsg::Create();
    m.IDOrigem = name_;
    m.IDDestino = destino;
    m.Tipo = "versao";
    m.Acao = "get";
    {
      std::lock_guard l(mu_);
      wantId_ = m.ID;
      got_ = false;
    }
    const Clock::time_point start = Clock::now();
    client_->SendMessage(m);
    std::unique_lock l(mu_);
    const bool ok = cv_.wait_for(l, kRoundTripLimit, [&] { return got_; });
    wantId_.clear();
    if (!ok) return std::nullopt;
    if (answer_.Mensagem.empty()) throw Failure("the server's answer to \"versao\" is empty");
    return std::chrono::duration<double, std::micro>(arrival_ - start).count();
  }

  std::vector<double> Series(const std::string& destino, int count) {
    std::vector<double> out;
    for (int i = 0; i < count; ++i) {
      const auto took = RoundTrip(destino);
      if (!took) throw Failure("no answer to \"versao\" within 10 s");
      out.push_back(*took);
    }
    return out;
  }

  // One chunk straight to the server's session, past routing and chunking.
  void Chunk(const std::string& serverId, const std::string& id, const std::string& controle,
             std::string body) {
    vyn::ProtMsg m;
    m.Versao = "1";
    m.ID = id;
    m.IDOrigem = name_;
    m.IDDestino = serverId;
    m.Controle = controle;
    m.Tipo = "teste";
    m.Acao = "inundacao";
    m.Mensagem = std::move(body);
    client_->Publicar("/MSG/" + client_->SessionID() + "/" + serverId, m.ToText());
  }

 private:
  void Received(const vyn::ProtMsg& m) {
    const Clock::time_point now = Clock::now();
    {
      std::lock_guard l(mu_);
      if (got_ || wantId_.empty() || m.ID != wantId_ || m.Tipo != "versao" || m.Acao != "get.result") return;
      arrival_ = now;
      answer_ = m;
      got_ = true;
    }
    cv_.notify_all();
  }

  const std::string name_;
  vyn::EventLoop loop_;
  std::unique_ptr<vyn::ClientProtocol> client_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::string wantId_;
  bool got_ = false;
  Clock::time_point arrival_;
  vyn::ProtMsg answer_;
};

// ---------------------------------------------------------------------------

struct Args {
  int count = 2000;
  int unfinished = 80000;
  int settleSeconds = 60;
};

bool ParseArgs(int argc, char** argv, Args* a) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (i + 1 >= argc) return false;
    char* end = nullptr;
    const long n = std::strtol(argv[++i], &end, 10);
    if (end == argv[i] || *end != '\0' || n < 0 || n > 10'000'000) return false;
    if (arg == "--count" && n >= 1)
      a->count = static_cast<int>(n);
    else if (arg == "--unfinished")
      a->unfinished = static_cast<int>(n);
    else if (arg == "--settle" && n <= 3600)
      a->settleSeconds = static_cast<int>(n);
    else
      return false;
  }
  return true;
}

struct Setup {
  fs::path folder;
  std::string ini, alias;
};

// The default database with one plant, and the settings file pointing at it.
Setup Prepare(vyn::test::PostgresCluster& pg, int brokerPort, const std::string& routerId) {
  Setup s;
  s.folder = fs::temp_directory_path() / ("vyn_bench_flood_" + std::to_string(getpid()));
  fs::create_directories(s.folder);
  const std::string juvName = vyn::test::FreshDatabase(pg, "juv");
  vyn::data::Connection juv = vyn::data::Connection::Direct(vyn::test::PgParams(pg, juvName));
  vyn::test::LoadFixture(juv, "manufacturing.sql");
  s.alias = "FLOOD" + std::to_string(getpid());
  juv.Execute("delete from TDATABASE");
  juv.Execute("insert into TDATABASE values (:ID, :DB, :U, :P, :S, 'PG', 0)",
              {{"ID", s.alias},
               {"DB", vyn::LowerCase(s.alias)},
               {"U", pg.Superuser()},
               {"P", pg.Password()},
               {"S", "127.0.0.1," + std::to_string(pg.Port())}});
  s.ini = (s.folder / "VYNConnectServer.ini").string();
  std::ofstream(s.ini, std::ios::trunc) << "[BancoSql]\nDriverName=PG\nDataBase=" << juvName << "\nServer=127.0.0.1,"
                                        << pg.Port() << "\nUser=" << pg.Superuser() << "\nPassword=" << pg.Password()
                                        << "\n\n[Mensageria]\nEndereco=127.0.0.1\nPorta=" << brokerPort
                                        << "\nUsuario=\nSenha=\nRouterIDs=" << routerId << "\n";
  return s;
}

std::string SessionOf(const vyn::tools::RouterStandIn& router, const std::string& instance) {
  for (const auto& c : router.Clients())
    if (c.NomeInstancia == instance) return c.ID;
  throw Failure(instance + " is not known to the router");
}

// Unfinished messages: a first chunk each and nothing more.
void FloodUnfinished(Peer& peer, const std::string& serverId, const std::string& instance, int count) {
  char id[16];
  for (int i = 0; i < count; ++i) {
    std::snprintf(id, sizeof id, "UNF%012d", i);
    peer.Chunk(serverId, id, "S1:" + std::to_string(vyn::kChunkBytes), "parte " + std::to_string(i));
    if ((i + 1) % kUnfinishedPerStep == 0 && !peer.RoundTrip(instance))
      throw Failure("the server stopped answering during the flood of unfinished messages");
  }
}

// 128 messages of 2,048,001 + 1 bytes: every first chunk, then every last one.
void FloodLarge(Peer& peer, const std::string& serverId, const std::string& instance) {
  const std::string first(vyn::kChunkBytes + 1, 'x');
  char id[16];
  for (int pass = 0; pass < 2; ++pass) {
    for (int i = 0; i < kLargeMessages; ++i) {
      std::snprintf(id, sizeof id, "BIG%012d", i);
      if (pass == 0)
        peer.Chunk(serverId, id, "S1:" + std::to_string(vyn::kChunkBytes), first);
      else
        peer.Chunk(serverId, id, "SFIM:" + std::to_string(vyn::kChunkBytes + 1), "y");
      if ((i + 1) % kLargePerStep == 0 && !peer.RoundTrip(instance))
        throw Failure("the server stopped answering during the 256 MB flood");
    }
  }
}

int Main(const Args& args) {
  setenv("VYN_TEST_FIXTURES", VYN_FIXTURES_DIR, 0);
  vyn::test::PostgresCluster& pg = vyn::test::SharedCluster();
  vyn::test::MosquittoBroker broker;
  vyn::tools::RouterStandIn router(kHost, broker.Port());
  if (!router.Start()) throw Failure("the router stand-in did not start");
  const Setup s = Prepare(pg, broker.Port(), router.ID());
  struct RemoveFolder {
    fs::path p;
    ~RemoveFolder() {
      std::error_code ec;
      fs::remove_all(p, ec);
    }
  } removeFolder{s.folder};

  ServerProcess server(s.ini, (s.folder / "server.out").string());
  const std::string instance = s.alias + "_serverjuv";
  if (!router.WaitForClient(instance, kServerStartLimit) || server.Exited())
    throw Failure("the server did not register " + instance + "; its output:\n" + server.Output());
  const std::string serverId = SessionOf(router, instance);
  Peer peer(broker.Port(), "BENCH_FLOOD");
  peer.Connect(router);
  for (int i = 0; !peer.RoundTrip(instance); ++i)
    if (i == 20) throw Failure("the server never answered \"versao\"");
  peer.Series(instance, kWarmup);
  const double startMb = ResidentMb(server.Pid());

  const double plainUs = Median(peer.Series(instance, args.count));
  const size_t linesBefore = server.CountOutput("descartad");
  FloodUnfinished(peer, serverId, instance, args.unfinished);
  const double heldUs = Median(peer.Series(instance, args.count));
  const size_t dropLines = server.CountOutput("descartad") - linesBefore;
  const double afterUnfinishedMb = ResidentMb(server.Pid());

  const double beforeMb = ResidentMb(server.Pid());
  PeakSampler sampler(server.Pid());
  FloodLarge(peer, serverId, instance);
  std::this_thread::sleep_for(500ms);  // the last messages leave the server's hands
  const double peakMb = sampler.Stop();
  std::this_thread::sleep_for(std::chrono::seconds(args.settleSeconds));
  if (server.Exited()) throw Failure("the server ended during the flood; its output:\n" + server.Output());
  const double afterMb = ResidentMb(server.Pid());
  if (!peer.RoundTrip(instance)) throw Failure("the server does not answer after the flood");

  std::printf("server on 127.0.0.1:%d; %d round trips per measure after %d warm-up\n", broker.Port(), args.count,
              kWarmup);
  std::printf("\"versao\" median: %.1f us alone, %.1f us with %d unfinished chunked messages sent: %.2fx "
              "(goal within %.1fx)\n",
              plainUs, heldUs, args.unfinished, plainUs > 0 ? heldUs / plainUs : 0.0, kLatencyGoal);
  std::printf("log lines on dropped messages during that flood: %zu (goal: a few, not one per message)\n", dropLines);
  std::printf("VmRSS: %.1f MB at the start, %.1f MB after the unfinished messages\n", startMb, afterUnfinishedMb);
  std::printf("256 MB flood (%d messages of 2 MB): VmRSS %.1f MB before, %.1f MB at the peak, %.1f MB %d s after\n",
              kLargeMessages, beforeMb, peakMb, afterMb, args.settleSeconds);
  std::printf("after the flood: %+.1f MB against the start (goal within %.0f MB)%s\n", afterMb - startMb,
              kMemoryGoalMb, args.settleSeconds < 60 ? " [settle shortened: not the goal's minute]" : "");
  std::fflush(stdout);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  Args args;
  if (!ParseArgs(argc, argv, &args)) {
    std::fprintf(stderr, "usage: %s [--count N] [--unfinished N] [--settle SECONDS]\n", argv[0]);
    return 2;
  }
  try {
    return Main(args);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "reassembly_flood: %s\n", e.what());
    return 1;
  }
}
