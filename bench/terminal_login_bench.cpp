// 50 operator terminals logging in at once, through the server's own
// executable, a private broker, the router stand-in and PostgreSQL, against
// the same 50 terminals asking "versao"/"get" at once plus the login's
// statements run alone on the same database, in the same run. A login is
// one round trip and a few small queries; it should cost little more than
// the two measured apart.
//
//   login:     the time until all 50 terminals have both answers
//              ("autenticacao" and "connect"/"configuracao").
//   reference: the time until all 50 have their "get.result", plus the time
//              of 50 runs of the login's statements on one connection.
//
// The three take turns round by round; prints min/median/max of each over
// --rounds rounds, every login burst in order, and the ratio of the medians
// with the goal (1.3x); only a wrong or missing answer fails. The rounds
// begin once the logins the first burst set off have ended (the server's
// connections to the plant stay the same for a second) and a second burst
// has used them, so that they weigh logins, not a pool still growing.
//
//   after quiet: 50 logins at once after 12 s without a request (the
//              connections past their expiry), against 50 right after the
//              last, in turns (goal within 2x).
//   memory:    the server's VmRSS before the first login and every 10 s for
//              a minute after the last burst (goal within 1.5x of the first).
//
//   terminal_login_bench [--rounds N] [--ociosas N]
//
// --ociosas sets [BancoSql] ConexoesOciosas (the server's default otherwise).
#include <mosquitto.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/ratio.h"
#include "common/server_process.h"
#include "core/event_loop.h"
#include "core/regional.h"
#include "core/thread_pool.h"
#include "framework/data/connection/connection.h"
#include "messaging/client_protocol.h"
#include "router_standin.h"
#include "support/client_helpers.h"
#include "support/database_helpers.h"
#include "support/fixtures.h"
#include "support/mosquitto_broker.h"

namespace {

using vyn::bench::Clock;
using vyn::bench::Failure;
using namespace std::chrono_literals;

constexpr const char* kHost = "127.0.0.1";
constexpr int kTerminals = 50;
constexpr double kGoal = 1.3;
constexpr auto kAnswerLimit = 60s;
constexpr auto kUpkeep = 6s;  // one pass of the server's upkeep (every 5 s)
constexpr auto kQuiet = 12s;  // the connections' expiry is 10 s
constexpr int kQuietRounds = 3;
constexpr double kQuietGoal = 2.0;
constexpr double kRssGoal = 1.5;
constexpr const char* kRelogin = "Pedir login novamente por perda de conexão...";

// A terminal that counts the answers it gets by action.
class Terminal {
 public:
  Terminal(vyn::EventLoop& loop, int port, const std::string& name) {
    vyn::ClientProtocol::Options o;
    o.port = port;
    o.timing.connectInterval = 100ms;
    o.sendPool = &sends_;
    client_ = std::make_unique<vyn::ClientProtocol>(loop, o);
    client_->SetGrupo("TERMINAL");
    client_->SetSubGrupo("CONNECT");
    client_->SetNome(name);
    client_->SetNomeInstancia(name);
    client_->SetConexaoExterna(false);
    client_->SetListaConexao({std::string(kHost) + "::"});
    client_->OnReciveMsg = [this](const vyn::ProtMsg& m) {
      if (m.Acao == "get.result") ++versoes;
      if (m.Acao == "autenticacao" && m.Parametro2 == "True") ++logins;
      // The dispatcher asks a terminal without a session to log in; that is
      // no answer to a login.
      if (m.Acao == "autenticacao" && m.Parametro2 == "False" && m.Mensagem != kRelogin) {
        std::fprintf(stderr, "refused: step %s, %s\n", m.Parametro3.c_str(), m.Mensagem.c_str());
        ++recusas;
      }
      if (m.Acao == "configuracao") ++configuracoes;
    };
  }
  ~Terminal() { client_.reset(); }
  vyn::ClientProtocol& Client() { return *client_; }

  std::atomic<int> versoes{0}, logins{0}, recusas{0}, configuracoes{0};

 private:
  vyn::ThreadPool sends_{1, "login-bench"};
  std::unique_ptr<vyn::ClientProtocol> client_;
};

vyn::ProtMsg Pedido(Terminal& t, const std::string& destino, const std::string& tipo, const std::string& acao) {
  vyn::ProtMsg m = vyn::ProtMsg::Create();
  m.IDOrigem = t.Client().NomeInstancia();
  m.IDDestino = destino;
  m.Tipo = tipo;
  m.Acao = acao;
  return m;
}

// Sends one request from every terminal and waits until `done` holds for
// all; the seconds it took.
template <typename Make, typename Done>
double AllAtOnce(std::vector<std::unique_ptr<Terminal>>& ts, const Make& make, const Done& done) {
  const Clock::time_point start = Clock::now();
  for (auto& t : ts) t->Client().SendMessage(make(*t));
  const Clock::time_point end = start + kAnswerLimit;
  while (!std::all_of(ts.begin(), ts.end(), [&](const auto& t) { return done(*t); })) {
    if (Clock::now() > end) throw Failure("not every terminal was answered in time");
    std::this_thread::sleep_for(1ms);
  }
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// The statements of one login, as the handler sends them.
void LoginStatements(vyn::data::Connection& c) {
  c.Query("select * from TFUNCION where COD_EMPRESA = :E and COALESCE(INATIVO, 0) = 0"
          " and (COALESCE(FUNCIONARIO_PRODUCAO, 0) = 1 or COALESCE(FUNCIONARIO_INSPECAO, 0) = 1"
          " or COALESCE(FUNCIONARIO_PRESET, 0) = 1 or COALESCE(EQUIPE_APONTAMENTO, 0) = 1"
          " or COALESCE(FUNCIONARIO_APONT_GRUPO, 0) = 1 or COALESCE(FUNCIONARIO_COORDENADOR, 0) = 1"
          " or COALESCE(SUPERVISOR, 0) = 1) and INDENTIFICACAO = :I",
          {{"E", 1}, {"I", "0001"}});
  c.Query("select coalesce(COD_MOT_PAR_SETUP, -1) from TCFG_SER where COD_EMPRESA = :E", {{"E", 1}});
  c.Query("select coalesce(CONNECT_PERG_PARADA_LONGA, 0), coalesce(COD_MOT_PARADA_SEM_JUST, -1)"
          " from TCFG_SER where COD_EMPRESA = :E",
          {{"E", 1}});
  c.Query("select COALESCE(DDO_ATIVO, 0), COALESCE(COD_MOT_PAR_SETUP, -1), COALESCE(CONNECT_PERG_PARADA_LONGA, -1),"
          " COALESCE(COD_MOT_PARADA_SEM_JUST, -1), COALESCE(CONNECT_EXIBIR_CRONOMETRO, -1),"
          " COALESCE(DDO_LIMITE_OP_APONTAMENTO, 5), COALESCE(DDO_APONTAMENTO_POR_PECA, 0), TP_CONTAGEM_PECA_EXIBIDA"
          " from TCFG_SER where COD_EMPRESA = :E",
          {{"E", 1}});
}

using vyn::bench::Median;

// Waits until the connections to the plant's database have stayed the same
// for a second (30 s at most): the logins a burst set off have ended.
void SettleConnections(vyn::data::Connection& plant, const std::string& db) {
  const auto count = [&] {
    return plant.QueryValue("select count(*) from pg_stat_activity where datname = :D", {{"D", db}}).AsInteger();
  };
  const Clock::time_point end = Clock::now() + 30s;
  int64_t last = count();
  Clock::time_point since = Clock::now();
  while (Clock::now() - since < 1s && Clock::now() < end) {
    std::this_thread::sleep_for(100ms);
    const int64_t now = count();
    if (now != last) last = now, since = Clock::now();
  }
}

// A series as it came, to show whether it has more than one mode.
void PrintEach(const std::string& label, const std::vector<double>& v) {
  std::printf("  %-22s", (label + ":").c_str());
  for (double x : v) std::printf(" %.1f", x);
  std::printf(" ms\n");
}

// The settings file with [BancoSql] ConexoesOciosas set.
void SetIdleConnections(const std::string& ini, int n) {
  std::ifstream in(ini);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::string section = "[BancoSql]\n";
  const size_t at = text.find(section);
  if (at == std::string::npos) throw Failure("no [BancoSql] section in " + ini);
  text.insert(at + section.size(), "ConexoesOciosas=" + std::to_string(n) + "\n");
  std::ofstream(ini, std::ios::trunc) << text;
}

int Main(int rounds, int ociosas) {
  mosquitto_lib_init();
  vyn::test::PostgresCluster& pg = vyn::test::SharedCluster();
  vyn::test::MosquittoBroker broker;
  const int port = broker.Port();
  vyn::tools::RouterStandIn router(kHost, port);
  if (!router.Start()) throw Failure("the router stand-in did not start");

  const vyn::bench::ServerSetup s(pg, "vyn_bench_login_");
  s.WriteSettings(port);
  if (ociosas >= 0) SetIdleConnections(s.Ini(), ociosas);
  // The plant's database is named after the alias in lower case.
  const std::string db = vyn::test::FreshDatabase(pg, "loginbench");
  vyn::data::Connection plant = vyn::data::Connection::Direct(vyn::test::PgParams(pg, db));
  vyn::test::LoadFixture(plant, "sample_plant.sql");
  const std::string alias = vyn::UpperCase(db);
  s.SetPlants({alias});
  std::unique_ptr<vyn::bench::ServerProcess> server = vyn::bench::Launch(s, router, {alias}, "server.out");
  const std::string destino = alias + "_serverjuv";

  vyn::EventLoop loop;
  loop.Start();
  std::vector<std::unique_ptr<Terminal>> ts;
  for (int i = 1; i <= kTerminals; ++i)
    ts.push_back(std::make_unique<Terminal>(loop, port, "VYNCONNECT_LB" + std::to_string(i)));
  for (auto& t : ts)
    if (!vyn::test::ConnectAndRegister(t->Client(), port) || !router.WaitForClient(t->Client().NomeInstancia()))
      throw Failure("a terminal did not register");

  // Idle: registered, before any request, after a pass of the server's upkeep.
  std::this_thread::sleep_for(kUpkeep);
  const long rssIdle = vyn::bench::ProcStatus(server->Pid(), "VmRSS");
  const auto loginAll = [&](int n) {
    return AllAtOnce(
        ts,
        [&](Terminal& t) {
          vyn::ProtMsg m = Pedido(t, destino, "apontamento.funcionario", "autenticacao");
          m.Mensagem = "125";
          m.Parametro1 = "0001";
          m.Parametro3 = "0.9.3";
          m.Parametro4 = alias;
          return m;
        },
        [&](const Terminal& t) {
          if (t.recusas > 0) throw Failure("a login was refused");
          return t.logins >= n && t.configuracoes >= n;
        });
  };

  int versoes = 0, logins = 0;
  const std::vector<std::function<double()>> sides = {
      [&] {
        const int n = ++versoes;
        return AllAtOnce(
            ts, [&](Terminal& t) { return Pedido(t, destino, "versao", "get"); },
            [&](const Terminal& t) { return t.versoes >= n; });
      },
      [&] {
        const Clock::time_point start = Clock::now();
        for (int i = 0; i < kTerminals; ++i) LoginStatements(plant);
        return std::chrono::duration<double>(Clock::now() - start).count();
      },
      [&] { return loginAll(++logins); }};
  // Warms up: the logins the first burst sets off end, and a second burst
  // runs its statements on the connections they brought (a new session's
  // first statements cost the database more).
  vyn::bench::Rotate(1, sides);
  SettleConnections(plant, db);
  vyn::bench::Rotate(1, sides);
  auto got = vyn::bench::Rotate(rounds, sides);
  for (auto& v : got)
    for (double& x : v) x *= 1000;
  const std::vector<double>&versao = got[0], &sql = got[1], &login = got[2];
  const double ref = Median(versao) + Median(sql);
  const double ratio = Median(login) / ref;
  std::printf("%d rounds, sides in turns\n", rounds);
  vyn::bench::PrintSpread("50 logins at once", login);
  vyn::bench::PrintSpread("50 versao at once", versao);
  vyn::bench::PrintSpread("login statements x 50", sql);
  PrintEach("each login burst", login);
  std::printf("50 versao at once %.1f ms + the login statements 50 times alone %.1f ms = %.1f ms\n", Median(versao),
              Median(sql), ref);
  vyn::bench::PrintGoal("ratio", ratio, kGoal);

  // After quiet against right away, in turns.
  auto turns = vyn::bench::Rotate(kQuietRounds, {[&] {
                                                   std::this_thread::sleep_for(kQuiet);
                                                   return loginAll(++logins) * 1000;
                                                 },
                                                 [&] { return loginAll(++logins) * 1000; }});
  std::printf("50 logins at once after %lld s of quiet against right after the last, %d rounds in turns\n",
              static_cast<long long>(kQuiet.count()), kQuietRounds);
  vyn::bench::PrintSpread("after quiet", turns[0]);
  vyn::bench::PrintSpread("right after", turns[1]);
  PrintEach("each after quiet", turns[0]);
  PrintEach("each right after", turns[1]);
  const double quietRatio = Median(turns[0]) / Median(turns[1]);
  std::printf("  after quiet / right after, medians: %.2fx, goal within %.1fx: %s\n", quietRatio, kQuietGoal,
              quietRatio <= kQuietGoal ? "met" : "NOT met");

  std::printf("VmRSS before the first login %.1f MB, peak %.1f MB; after the last burst:",
              rssIdle / 1024.0, vyn::bench::ProcStatus(server->Pid(), "VmHWM") / 1024.0);
  long rss = -1;
  for (int t = 10; t <= 60; t += 10) {
    std::this_thread::sleep_for(10s);
    rss = vyn::bench::ProcStatus(server->Pid(), "VmRSS");
    std::printf(" %ds %.1f", t, rss / 1024.0);
  }
  const double rssRatio = rssIdle > 0 ? static_cast<double>(rss) / static_cast<double>(rssIdle) : 0.0;
  std::printf(" MB\nVmRSS a minute after: %.2fx the idle one, goal within %.1fx: %s\n", rssRatio, kRssGoal,
              rssRatio <= kRssGoal ? "met" : "NOT met");
  ts.clear();
  loop.Stop();
  server->Stop(30s);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 5, ociosas = -1;
  for (int i = 1; i < argc; i += 2) {
    const std::string arg = argv[i];
    if (i + 1 < argc && arg == "--rounds") {
      rounds = std::max(1, std::atoi(argv[i + 1]));
    } else if (i + 1 < argc && arg == "--ociosas") {
      ociosas = std::max(0, std::atoi(argv[i + 1]));
    } else {
      std::fprintf(stderr, "usage: %s [--rounds N] [--ociosas N]\n", argv[0]);
      return 2;
    }
  }
  try {
    return Main(rounds, ociosas);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "terminal_login_bench: %s\n", e.what());
    return 1;
  }
}
