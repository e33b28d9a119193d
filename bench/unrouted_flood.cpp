// The server under requests whose origin no router knows, as a hostile or
// broken peer on the broker could send them: each answer waits for a route
// that never comes. The server runs as its own process, with a settings file
// against a private PostgreSQL and the router stand-in, as a local run
// starts it.
//
//   cpu:     the server's CPU time (user + system, from /proc) for 5,000 and
//            for 50,000 such requests, each from an origin of its own; the
//            work must grow with the count, not with its square.
//   latency: a known terminal's "versao" round trip in the middle of the
//            50,000.
//
// The flood keeps at most --window requests ahead of the router's searches
// (one per request), so the broker never drops any for a slow reader and
// both counts are what the server handled. Prints the figures with their
// goals; only a wrong or missing answer fails.
//
//   unrouted_flood [--small N] [--large N] [--window N] [--bound N] [--warmup N]
//
// --bound sets the server's bound on messages waiting for a route; the
// warm-up (12,000 by default) fills a queue of the default bound first.
#include <fcntl.h>
#include <mosquitto.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>

#include "core/event_loop.h"
#include "core/regional.h"
#include "framework/data/connection.h"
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
constexpr auto kRoundTripLimit = 30s;
constexpr auto kServerStartLimit = 90s;
constexpr auto kFloodLimit = 600s;
constexpr double kRatioGoal = 12.0;  // for ten times the requests
constexpr double kLatencyGoalMs = 1000;

struct Failure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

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

  bool Exited() {
    if (pid_ > 0 && waitpid(pid_, nullptr, WNOHANG) == pid_) pid_ = -1;
    return pid_ <= 0;
  }
  std::string Output() const {
    std::ifstream in(out_);
    return std::string((std::istreambuf_iterator<char>(in)), {});
  }

  // User plus system CPU time so far, in seconds.
  double CpuSeconds() const {
    std::ifstream in("/proc/" + std::to_string(pid_) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), {});
    const size_t close = stat.rfind(')');
    if (close == std::string::npos) throw Failure("the server's CPU time cannot be read");
    std::istringstream fields(stat.substr(close + 2));
    std::string skip;
    for (int i = 3; i < 14; ++i) fields >> skip;  // state .. cmajflt
    long utime = 0, stime = 0;
    fields >> utime >> stime;
    return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
  }

 private:
  std::string out_;
  pid_t pid_ = -1;
};

// ---------------------------------------------------------------------------
// A known terminal: "versao" round trips through routing like any peer's.

class Terminal {
 public:
  Terminal(int port, std::string name) : name_(std::move(name)) {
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
  ~Terminal() {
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

  // Milliseconds to the answer, or nothing when none came in time.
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
    return std::chrono::duration<double, std::milli>(arrival_ - start).count();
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
// The flooding peer: a bare libmosquitto client publishing under its own ID.

class Flooder {
 public:
  explicit Flooder(int port) {
    mosq_ = mosquitto_new("BENCHSEMROTA", true, nullptr);
    if (mosq_ == nullptr || mosquitto_connect(mosq_, kHost, port, 60) != MOSQ_ERR_SUCCESS ||
        mosquitto_loop_start(mosq_) != MOSQ_ERR_SUCCESS)
      throw Failure("the flooding client cannot connect");
  }
  ~Flooder() {
    mosquitto_disconnect(mosq_);
    mosquitto_loop_stop(mosq_, true);
    mosquitto_destroy(mosq_);
  }
  Flooder(const Flooder&) = delete;
  Flooder& operator=(const Flooder&) = delete;

  void Ask(const std::string& serverId, const std::string& origem) {
    vyn::ProtMsg m = vyn::ProtMsg::Create();
    m.IDOrigem = origem;
    m.IDDestino = serverId;
    m.Controle = "SFIM:0";
    m.Tipo = "versao";
    m.Acao = "get";
    const std::string text = m.ToText();
    const std::string topic = "/MSG/BENCHSEMROTA/" + serverId;
    if (mosquitto_publish(mosq_, nullptr, topic.c_str(), static_cast<int>(text.size()), text.data(), 0, false) !=
        MOSQ_ERR_SUCCESS)
      throw Failure("the flooding client cannot publish");
  }

 private:
  mosquitto* mosq_ = nullptr;
};

struct Args {
  int small = 5000;
  int large = 50000;
  int window = 2000;
  int bound = 0;  // [Mensageria] MaxSemRota; 0: the server's default
  int warmup = 12000;
};

bool ParseArgs(int argc, char** argv, Args* a) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (i + 1 >= argc) return false;
    char* end = nullptr;
    const long n = std::strtol(argv[++i], &end, 10);
    if (end == argv[i] || *end != '\0' || n < 1 || n > 10'000'000) return false;
    if (arg == "--small")
      a->small = static_cast<int>(n);
    else if (arg == "--large")
      a->large = static_cast<int>(n);
    else if (arg == "--window")
      a->window = static_cast<int>(n);
    else if (arg == "--bound")
      a->bound = static_cast<int>(n);
    else if (arg == "--warmup")
      a->warmup = static_cast<int>(n);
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
Setup Prepare(vyn::test::PostgresCluster& pg, int brokerPort, const std::string& routerId, int bound) {
  Setup s;
  s.folder = fs::temp_directory_path() / ("vyn_bench_unrouted_" + std::to_string(getpid()));
  fs::create_directories(s.folder);
  const std::string juvName = vyn::test::FreshDatabase(pg, "juv");
  vyn::data::Connection juv = vyn::data::Connection::Direct(vyn::test::PgParams(pg, juvName));
  vyn::test::LoadFixture(juv, "manufacturing.sql");
  s.alias = "SEMROTA" + std::to_string(getpid());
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
  if (bound > 0) std::ofstream(s.ini, std::ios::app) << "MaxSemRota=" << bound << "\n";
  return s;
}

std::string SessionOf(const vyn::tools::RouterStandIn& router, const std::string& instance) {
  for (const auto& c : router.Clients())
    if (c.NomeInstancia == instance) return c.ID;
  throw Failure(instance + " is not known to the router");
}

struct Run {
  double cpuSeconds = 0;
  double wallSeconds = 0;
  std::optional<double> knownMs;  // the round trip in the middle, when asked
};

// `count` requests from origins of their own; every answer asks the router
// once for a route. Ends once the router has had all those searches.
Run Flood(ServerProcess& server, const vyn::tools::RouterStandIn& router, Flooder& flooder, Terminal* known,
          const std::string& serverId, const std::string& instance, const std::string& tag, int count,
          int window) {
  Run r;
  const long base = router.PesqTotal();
  const double cpu0 = server.CpuSeconds();
  const Clock::time_point start = Clock::now();
  const Clock::time_point end = start + kFloodLimit;
  const auto searched = [&] { return router.PesqTotal() - base; };
  for (int i = 0; i < count; ++i) {
    while (i - searched() >= window) {
      if (Clock::now() > end || server.Exited()) throw Failure("the server stopped searching during the flood");
      std::this_thread::sleep_for(1ms);
    }
    flooder.Ask(serverId, "SEMROTA_" + tag + "_" + std::to_string(i));
    if (known != nullptr && i == count / 2) {
      r.knownMs = known->RoundTrip(instance);
      if (!r.knownMs) throw Failure("a known terminal got no answer during the flood");
    }
  }
  while (searched() < count) {
    if (Clock::now() > end || server.Exited())
      throw Failure("the router had " + std::to_string(searched()) + " of " + std::to_string(count) +
                    " searches; the server's output:\n" + server.Output().substr(0, 4000));
    std::this_thread::sleep_for(1ms);
  }
  if (searched() != count)
    throw Failure("the router had " + std::to_string(searched()) + " searches for " + std::to_string(count) +
                  " requests: not one each");
  r.wallSeconds = std::chrono::duration<double>(Clock::now() - start).count();
  r.cpuSeconds = server.CpuSeconds() - cpu0;
  return r;
}

int Main(const Args& args) {
  mosquitto_lib_init();
  setenv("VYN_TEST_FIXTURES", VYN_FIXTURES_DIR, 0);
  vyn::test::PostgresCluster& pg = vyn::test::SharedCluster();
  vyn::test::MosquittoBroker broker;
  vyn::tools::RouterStandIn router(kHost, broker.Port());
  if (!router.Start()) throw Failure("the router stand-in did not start");
  const Setup s = Prepare(pg, broker.Port(), router.ID(), args.bound);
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
  Terminal terminal(broker.Port(), "BENCH_SEMROTA");
  terminal.Connect(router);
  for (int i = 0; !terminal.RoundTrip(instance); ++i)
    if (i == 20) throw Failure("the server never answered \"versao\"");
  Flooder flooder(broker.Port());

  // Warm-up: past the bound, so both measures start with the queue full.
  Flood(server, router, flooder, nullptr, serverId, instance, "w", args.warmup, args.window);
  const Run small = Flood(server, router, flooder, nullptr, serverId, instance, "p", args.small, args.window);
  const Run large = Flood(server, router, flooder, &terminal, serverId, instance, "g", args.large, args.window);
  const auto after = terminal.RoundTrip(instance);
  if (!after) throw Failure("the server does not answer a known terminal after the floods");

  const double ratio = small.cpuSeconds > 0 ? large.cpuSeconds / small.cpuSeconds : 0;
  const double times = static_cast<double>(args.large) / args.small;
  std::printf("server on 127.0.0.1:%d; requests from origins no router knows, at most %d ahead of the searches, "
              "after %d of them as warm-up\n",
              broker.Port(), args.window, args.warmup);
  std::printf("%6d requests: server CPU %.2f s (%.1f us each), %.2f s of wall time\n", args.small, small.cpuSeconds,
              1e6 * small.cpuSeconds / args.small, small.wallSeconds);
  std::printf("%6d requests: server CPU %.2f s (%.1f us each), %.2f s of wall time\n", args.large, large.cpuSeconds,
              1e6 * large.cpuSeconds / args.large, large.wallSeconds);
  std::printf("CPU ratio for %.0fx the requests: %.2fx (goal within %.0fx: linear)\n", times, ratio,
              kRatioGoal * times / 10.0);
  std::printf("known terminal during the %d: answered in %.1f ms (goal under %.0f ms); after: %.1f ms\n", args.large,
              *large.knownMs, kLatencyGoalMs, *after);
  std::fflush(stdout);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  Args args;
  if (!ParseArgs(argc, argv, &args)) {
    std::fprintf(stderr, "usage: %s [--small N] [--large N] [--window N] [--bound N] [--warmup N]\n", argv[0]);
    return 2;
  }
  try {
    return Main(args);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "unrouted_flood: %s\n", e.what());
    return 1;
  }
}
