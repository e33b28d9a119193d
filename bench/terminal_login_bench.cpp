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
// --rounds rounds and the ratio of the medians with the goal (1.3x); only a
// wrong or missing answer fails.
//
//   terminal_login_bench [--rounds N]
#include <mosquitto.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/ratio.h"
#include "common/server_process.h"
#include "core/event_loop.h"
#include "core/regional.h"
#include "core/thread_pool.h"
#include "framework/data/connection.h"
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

int Main(int rounds) {
  mosquitto_lib_init();
  vyn::test::PostgresCluster& pg = vyn::test::SharedCluster();
  vyn::test::MosquittoBroker broker;
  const int port = broker.Port();
  vyn::tools::RouterStandIn router(kHost, port);
  if (!router.Start()) throw Failure("the router stand-in did not start");

  const vyn::bench::ServerSetup s(pg, "vyn_bench_login_");
  s.WriteSettings(port);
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
      [&] {
        const int n = ++logins;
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
      }};
  vyn::bench::Rotate(1, sides);  // warms up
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
  std::printf("50 versao at once %.1f ms + the login statements 50 times alone %.1f ms = %.1f ms\n", Median(versao),
              Median(sql), ref);
  vyn::bench::PrintGoal("ratio", ratio, kGoal);
  ts.clear();
  loop.Stop();
  server->Stop(30s);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 5;
  if (argc == 3 && std::string(argv[1]) == "--rounds") rounds = std::max(1, std::atoi(argv[2]));
  else if (argc != 1) {
    std::fprintf(stderr, "usage: %s [--rounds N]\n", argv[0]);
    return 2;
  }
  try {
    return Main(rounds);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "terminal_login_bench: %s\n", e.what());
    return 1;
  }
}
