// vyn-dbthreads --config PATH --alias NAME --thread KIND... [--interval hh:nn:ss]
//               [--once [--verbose]] [--no-messaging] [--log-files]
//
// Runs the periodic database threads of one plant database, which the server
// never starts: reads the server's settings file and TDatabase (factory flag
// included), registers the plant's connection definition as the server does,
// connects a messaging client of its own as alias + "_dbthreads" and starts
// one thread per KIND (indicadores, estatisticas: its intervals come from
// the plant's settings; ddo: with indicadores too, a scheduling run asked
// for waits for an indicator run's end, so --once runs that pass first;
// fatos: relevant events, alerting the alias's server). Lines go to the terminal, or with
// --log-files to the daily files in "Log" beside this program. SIGINT or
// SIGTERM stops every thread within a second. --once runs each thread once at
// once, prints one summary line per thread (how the run ended, the rows it
// changed, what it sent; its lines too with --verbose) and exits 0 when every
// run completed, else 1. A missing settings file or an unknown kind exits 2
// before anything connects. One host per plant.
#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/event_loop.h"
#include "core/regional.h"
#include "core/text_utils.h"
#include "core/thread_pool.h"
#include "core/versao.h"
#include "dbthreads/db_thread_ddo.h"
#include "dbthreads/db_thread_estatisticas.h"
#include "dbthreads/db_thread_fatos.h"
#include "dbthreads/db_thread_indicadores.h"
#include "dbthreads/dbthread_utils.h"
#include "framework/data/connection/connection.h"
#include "framework/data/connection/connection_pool.h"
#include "messaging/client_protocol.h"
#include "runtime/factory_database.h"
#include "server/settings.h"

namespace {

using namespace std::chrono_literals;
using vyn::dbthreads::DBThread;

constexpr const char* kProgram = "vyn-dbthreads";
constexpr const char* kDefaultDefinition = "DBDatabases";
constexpr const char* kKinds[] = {"indicadores", "estatisticas", "ddo", "fatos"};

struct Options {
  std::string config;
  std::string alias;
  std::vector<std::string> kinds;
  std::string interval = "00:20:00";
  bool once = false;
  bool verbose = false;
  bool messaging = true;
  bool logFiles = false;
};

void Usage(std::FILE* out) {
  std::fprintf(out,
               "usage: %s --config PATH --alias NAME --thread KIND... [--interval hh:nn:ss]\n"
               "       [--once [--verbose]] [--no-messaging] [--log-files]\n"
               "  KIND: indicadores, estatisticas, ddo, fatos (repeat --thread or separate kinds with commas)\n",
               kProgram);
}

std::optional<Options> Parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const auto value = [&]() -> std::optional<std::string> {
      if (i + 1 >= argc) return std::nullopt;
      return std::string(argv[++i]);
    };
    std::optional<std::string> v;
    if (a == "--config" && (v = value())) o.config = *v;
    else if (a == "--alias" && (v = value())) o.alias = *v;
    else if (a == "--interval" && (v = value())) o.interval = *v;
    else if (a == "--thread" && (v = value())) {
      for (const std::string& k : vyn::SplitText(',', *v)) o.kinds.push_back(vyn::Trim(k));
    } else if (a == "--once") o.once = true;
    else if (a == "--verbose") o.verbose = true;
    else if (a == "--no-messaging") o.messaging = false;
    else if (a == "--log-files") o.logFiles = true;
    else if (a == "--help" || a == "-h") {
      Usage(stdout);
      std::exit(0);
    } else {
      std::fprintf(stderr, "%s: unknown or incomplete option '%s'\n", kProgram, vyn::EscapeTerminalControls(a).c_str());
      return std::nullopt;
    }
  }
  if (o.config.empty() || o.alias.empty() || o.kinds.empty()) return std::nullopt;
  return o;
}

void Say(const std::string& line) {
  static std::mutex m;
  std::lock_guard l(m);
  std::fprintf(stderr, "%s: %s\n", kProgram, vyn::EscapeTerminalControls(line).c_str());
}

// Why the command line cannot run, before anything connects; empty when it can.
std::string Refusal(const Options& o) {
  for (const std::string& kind : o.kinds)
    if (std::find(std::begin(kKinds), std::end(kKinds), kind) == std::end(kKinds))
      return "unknown thread kind '" + kind + "' (indicadores, estatisticas, ddo, fatos)";
  // Read as the threads read it, before the database and the broker are asked.
  if (!vyn::dbthreads::LerHorario(o.interval))
    return "--interval '" + o.interval + "' is not a time of the form hh:nn:ss";
  std::error_code ec;
  if (!std::filesystem::is_regular_file(o.config, ec)) return "settings file '" + o.config + "' not found";
  return {};
}

// A thread's lines on the terminal, each behind the thread's kind, blank
// ones left out. A single run keeps only its elapsed time, its own lines
// only with --verbose (without the next run's time and the wait).
class TerminalLog final : public vyn::dbthreads::ListaLog {
 public:
  TerminalLog(std::string prefix, bool once, bool verbose)
      : prefix_(std::move(prefix)), once_(once), print_(!once || verbose) {}
  size_t Count() const override { return 0; }  // nothing to empty
  void Clear() override {}
  void Add(const std::string& line) override {
    if (vyn::Trim(line).empty()) return;
    std::lock_guard l(Mutex());
    if (once_) {
      constexpr std::string_view kTempo = "\tTempo decorrido: ";  // hh:nn:ss hrs.
      if (line.starts_with(kTempo)) elapsed_ = line.substr(kTempo.size(), line.find(' ', kTempo.size()) - kTempo.size());
      if (line.starts_with("\tPróxima execução") || line.starts_with("Aguardando ") || line == "---") return;
    }
    if (!print_) return;
    std::fprintf(stdout, "%s| %s\n", prefix_.c_str(), vyn::EscapeTerminalControls(line).c_str());
    std::fflush(stdout);
  }
  std::string Elapsed() const {
    std::lock_guard l(Mutex());
    return elapsed_;
  }

 private:
  static std::mutex& Mutex() {
    static std::mutex m;
    return m;
  }
  std::string prefix_;
  bool once_, print_;
  std::string elapsed_;
};

// The line of a single run: how it ended, the rows it changed, what it sent.
std::string Summary(const std::string& kind, DBThread& t, const TerminalLog* log) {
  std::string line = kind + ": ";
  if (t.ExecucoesConcluidas() == 0) return line + "did not run";
  line += t.UltimoErro().empty() ? "ran" : "failed (" + t.UltimoErro() + ")";
  if (log && !log->Elapsed().empty()) line += " in " + log->Elapsed();
  line += "; " + std::to_string(t.UltimasLinhasAlteradas()) + " row(s) changed; ";
  std::vector<std::string> sent;
  if (auto* m = dynamic_cast<vyn::dbthreads::DBMsgThread*>(&t)) sent = m->Enviadas();
  if (sent.empty()) return line + "nothing sent";
  line += "sent ";
  for (size_t i = 0; i < sent.size(); ++i) line += (i ? ", " : "") + sent[i];
  return line;
}

// The default database, then the plant's row of its TDatabase as the
// server registers it. Returns the factory flag.
bool RegisterPlant(const vyn::ServerSettings& s, const std::string& alias) {
  vyn::data::ConnectionManager& manager = vyn::data::ConnectionManager::Instance();
  vyn::data::ConnectionParams p;
  p.driverName = s.driverName;
  p.server = s.server;
  p.database = s.dataBase;
  p.user = s.user;
  p.password = s.password;
  manager.AddDefinition(kDefaultDefinition, p);
  vyn::data::Connection juv(kDefaultDefinition);
  const vyn::MemTable bases = juv.Query("select * from TDatabase where TDatabase_Id = :ID", {{"ID", alias}});
  if (bases.IsEmpty()) throw std::runtime_error("the plant '" + alias + "' is not in TDatabase");
  vyn::data::ConnectionParams plant;
  plant.driverName = bases.Get(0, "TDatabase_DriverID").AsString();
  plant.server = bases.Get(0, "TDatabase_Server").AsString();
  plant.database = bases.Get(0, "TDatabase_Database").AsString();
  plant.user = bases.Get(0, "TDatabase_UserName").AsString();
  plant.password = bases.Get(0, "TDatabase_Password").AsString();
  vyn::data::PoolOptions pool;
  pool.maxConnections = 10000;
  pool.expireTimeout = 10000ms;
  manager.AddDefinition(alias, plant, pool);
  return vyn::IsFactoryDatabase(kDefaultDefinition, alias);
}

std::shared_ptr<vyn::ClientProtocol> Connect(vyn::EventLoop& loop, vyn::ThreadPool& sends,
                                             const vyn::ServerSettings& s, const std::string& alias) {
  vyn::ClientProtocol::Options o;
  o.port = s.porta;
  o.routerIds = s.routerIds;
  o.maxSemRota = static_cast<size_t>(s.maxSemRota);
  o.sendPool = &sends;
  o.timing.connectInterval = 1000ms;
  auto c = std::make_shared<vyn::ClientProtocol>(loop, o);
  c->SetListaConexao({vyn::Trim(s.endereco) + ":" + s.usuario + ":" + s.senha});
  c->SetNome(alias);
  c->SetNomeInstancia(alias + "_dbthreads");
  c->SetGrupo("SERVER");
  c->SetSubGrupo("CONNECT");
  c->SetVersao(vyn::GetNomeVersao());
  c->SetConexaoExterna(false);
  c->SetNomeDeInstanciaUnica(true);
  // Without a receiver the client drops what reaches it, the router's
  // answers included; what peers send this host is of no use to it.
  c->OnReciveMsg = [](const vyn::ProtMsg&) {};
  c->OnLog = [](vyn::LogType type, const std::string& line) {
    if (type == vyn::LogType::ltError || type == vyn::LogType::ltWarning) Say("messaging: " + line);
  };
  c->Connect();
  return c;
}

template <class F>
bool WaitUntil(F done, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

// Waits for a stop signal (true) or, with `done`, until it answers true.
bool WaitForSignal(const sigset_t& signals, const std::function<bool()>& done) {
  const timespec slice{0, 100 * 1000 * 1000};
  for (;;) {
    siginfo_t info;
    if (sigtimedwait(&signals, &info, &slice) > 0) return true;
    if (done && done()) return false;
  }
}

std::unique_ptr<DBThread> StartThread(const Options& o, const std::string& kind,
                                      const std::shared_ptr<vyn::ClientProtocol>& client, bool factory,
                                      std::shared_ptr<TerminalLog> log) {
  if (kind == "estatisticas")  // its three intervals come from the plant's settings, not --interval
    return vyn::dbthreads::Iniciar<vyn::dbthreads::DBThreadEstatisticas>(o.alias, log, client, o.messaging);
  if (kind == "fatos")  // its alerts go to the plant's server: the alias is the company key
    return vyn::dbthreads::Iniciar<vyn::dbthreads::DBThreadFatosRelevantes>(o.alias, o.interval, log, client,
                                                                            o.messaging, o.alias);
  if (kind == "ddo")
    return vyn::dbthreads::Iniciar<vyn::dbthreads::DBThreadDdo>(o.alias, o.interval, log, client, o.messaging,
                                                                factory);
  if (kind != "indicadores") throw std::invalid_argument("thread kind '" + kind + "' is not available");
  auto t = vyn::dbthreads::Iniciar<vyn::dbthreads::DBThreadIndicadores>(o.alias, o.interval, log, client,
                                                                        o.messaging, factory);
  t->SetInstanciaServidor(o.alias + "_serverjuv");
  return t;
}

int Run(const Options& o, const sigset_t& signals) {
  std::vector<std::string> warnings;
  const vyn::ServerSettings settings = vyn::LoadSettings(o.config, {}, &warnings);
  for (const std::string& w : warnings) Say(w);
  const bool factory = RegisterPlant(settings, o.alias);
  vyn::EventLoop loop;
  vyn::ThreadPool sends(1, "dbthreads-send");
  std::shared_ptr<vyn::ClientProtocol> client;
  if (o.messaging) {
    loop.Start();
    client = Connect(loop, sends, settings, o.alias);
    if (!WaitUntil([&] { return client->Connected(); }, 30s)) Say("not connected to the broker yet; going on");
  }
  std::vector<std::unique_ptr<DBThread>> threads;
  std::vector<std::shared_ptr<TerminalLog>> logs;
  for (const std::string& kind : o.kinds) {
    logs.push_back(o.logFiles ? nullptr : std::make_shared<TerminalLog>(kind, o.once, o.verbose));
    threads.push_back(StartThread(o, kind, client, factory, logs.back()));
  }
  // With both, a scheduling run asked for waits for the indicator run's end.
  vyn::dbthreads::DBThreadIndicadores* indicadores = nullptr;
  vyn::dbthreads::DBThreadDdo* ddo = nullptr;
  for (auto& t : threads) {
    if (auto* i = dynamic_cast<vyn::dbthreads::DBThreadIndicadores*>(t.get())) indicadores = i;
    if (auto* d = dynamic_cast<vyn::dbthreads::DBThreadDdo*>(t.get())) ddo = d;
  }
  if (indicadores && ddo) ddo->VincularIndicadores(*indicadores);
  Say("running " + std::to_string(threads.size()) + " thread(s) on " + o.alias);
  bool stopped = false;
  if (o.once) {
    if (indicadores && ddo) ddo->ExecultarAposThreadIndicadores();  // the indicator pass first
    for (auto& t : threads) t->ForceExecute = true;
    stopped = WaitForSignal(signals, [&] {
      for (auto& t : threads)
        if (t->ExecucoesConcluidas() == 0) return false;
      return true;
    });
  } else {
    stopped = WaitForSignal(signals, {});
  }
  int status = 0;
  for (auto& t : threads) t->Terminate();  // all at once: each ends within a second
  for (size_t i = 0; i < threads.size(); ++i) {
    DBThread& t = *threads[i];
    if (t.ExecucoesConcluidas() == 0 || !t.UltimoErro().empty()) status = 1;
    if (o.once) {
      t.WaitFor();
      std::printf("%s\n", vyn::EscapeTerminalControls(Summary(o.kinds[i], t, logs[i].get())).c_str());
    } else if (!t.UltimoErro().empty()) {
      Say(t.NomeArquivo() + ": " + t.UltimoErro());
    }
  }
  std::fflush(stdout);
  threads.clear();
  if (client) {
    // What the runs sent leaves before the client goes.
    // A message waiting for its route is sent by a pool task once the
    // route comes, so the pool is waited for again after the queue emptied.
    sends.WaitIdle();
    if (!stopped && WaitUntil([&] { return client->MensagensSemRota() == 0; }, 10s)) {
      sends.WaitIdle();
      WaitUntil([&] { return !client->MQTTClientSessionHasOutgoingPackets(); }, 10s);
    }
    client.reset();
    loop.Stop();
  }
  return o.once ? status : 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::optional<Options> o = Parse(argc, argv);
  if (!o) {
    Usage(stderr);
    return 2;
  }
  if (const std::string why = Refusal(*o); !why.empty()) {
    Say(why);
    return 2;
  }
  // Every thread leaves the stop signals to the main thread's wait.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  try {
    return Run(*o, signals);
  } catch (const vyn::InvalidSettingsFile& e) {
    Say(e.what());  // refused before anything connects
    return 2;
  } catch (const std::exception& e) {
    Say(e.what());
    return 1;
  }
}
