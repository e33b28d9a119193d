// What many hostile messages can do together, end to end: the server started
// as the README starts it, a private broker, PostgreSQL and the router
// stand-in. Failed logins are limited by user and by sender, password hashes
// keep to their own pool, compressed bombs share one inflate budget, and a
// peer's megabyte reaches no log line or Log file whole nor with raw control
// bytes.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/datetime.h"
#include "core/regional.h"
#include "messaging/dataset_transport.h"
#include "handlers/terminal/senha_hash.h"
#include "server/server_process_fixture.h"
#include "support/dataset_bomb.h"
#include "support/database_helpers.h"
#include "support/fixtures.h"

namespace vyn {
namespace {

namespace fs = std::filesystem;
using test::Eventually;
using test::Peer;

constexpr size_t kTabelaMiB = 32;
constexpr size_t kMiB = size_t{1} << 20;

// A field of /proc/<pid>/status in bytes ("VmRSS", "VmHWM"); 0 when unread.
size_t StatusBytes(pid_t pid, const std::string& field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(field + ":", 0) == 0) return std::stoull(line.substr(field.size() + 1)) * 1024;
  return 0;
}

std::string FileText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The lines of a text (CR LF or LF) that hold `marker`.
std::vector<std::string> LinesWith(const std::string& text, const std::string& marker) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(start, end - start);
    if (line.find(marker) != std::string::npos) out.push_back(line);
    start = end + 1;
  }
  return out;
}

// The C0 control bytes other than TAB, LF and CR, and DEL, the text holds.
size_t RawControls(const std::string& text) {
  size_t n = 0;
  for (const unsigned char c : text) n += (c < 0x20 && c != '\t' && c != '\n' && c != '\r') || c == 0x7F;
  return n;
}

class LimitsThroughTheServer : public test::ServerProcessTest {
 protected:
  void SetUp() override {
    const std::string plantDb = test::FreshDatabase(test::SharedCluster(), "limites");
    plant_ = data::Connection::Direct(test::PgParams(test::SharedCluster(), plantDb));
    test::LoadFixture(plant_, "servicos_terminais_casos.sql");
    plant_.Execute("insert into CSENHA (COD_EMPRESA, CODIGO, NOME, SENHA) values (1, 1, 'ana', :A), (1, 2, 'bia', :B)",
                   {{"A", *terminal::GerarHashSenha("segredo")}, {"B", *terminal::GerarHashSenha("outra")}});
    pid_ = std::to_string(getpid());
    // MaxTabelaMiB belongs to [Mensageria], the section the fixture leaves open.
    Prepare("vyn_limites_srv_" + pid_, "LIMITES" + pid_, plantDb,
            "MaxTabelaMiB=" + std::to_string(kTabelaMiB) + "\n\n[Servidor]\nMaxHandlers=16\nMaxVerificacoesSenha=1\n");
    if (HasFatalFailure()) return;
    Launch(ServerEnv());
    ASSERT_TRUE(WaitServing(alias_ + "_serverjuv")) << Output();
  }
  void TearDown() override {
    if (HasFailure()) std::cerr << "server output (cut):\n" << Output().substr(0, 20000);
    peers_.clear();
    Finish();
  }
  Peer& Conectar(const std::string& nome, const std::string& grupo) {
    auto p = std::make_unique<Peer>(loop_, broker_.Port(), nome, grupo);
    EXPECT_TRUE(test::ConnectAndRegister(p->Client(), broker_.Port()));
    EXPECT_TRUE(router_.WaitForClient(nome));
    peers_.push_back(std::move(p));
    return *peers_.back();
  }
  // An alert-app login and its answer as "P1|P2|Mensagem".
  std::string Login(Peer& app, const std::string& usuario, const std::string& senha) {
    SCOPED_TRACE("login " + usuario + " from " + app.Client().NomeInstancia());
    SendToServer(app, "alerta", "autenticacao", alias_, usuario, senha, "125");
    const ProtMsg r = app.Until("alerta", "autenticacao.result");
    return r.Parametro1 + "|" + r.Parametro2 + "|" + r.Mensagem;
  }
  // The server's environment beyond the fixture's own.
  virtual std::vector<std::string> ServerEnv() const { return {}; }
  // Under AddressSanitizer freed blocks wait in its quarantine (256 MB) and
  // still count in RSS: without it the server's RSS is what it holds. No
  // effect on a build without the sanitizer.
  static std::vector<std::string> ServerEnvForMemoryReadings() {
    const char* inherited = std::getenv("ASAN_OPTIONS");
    return {"ASAN_OPTIONS=" + std::string(inherited ? inherited : "") +
            ":quarantine_size_mb=0:thread_local_quarantine_size_kb=0"};
  }
  static fs::path LogFolder() { return fs::path(VYN_SERVER_EXE).parent_path() / "Log"; }
  static std::string Today() { return FormatDateTime("yyyymmdd", Now()); }

  data::Connection plant_;
  std::string pid_;
  std::vector<std::unique_ptr<Peer>> peers_;
};

TEST_F(LimitsThroughTheServer, FailedLoginsAreLimitedByUserAndBySender) {
  Peer& app1 = Conectar("vynalert_" + alias_ + "_1", "ALERT");
  Peer& app2 = Conectar("vynalert_" + alias_ + "_2", "ALERT");
  Peer& app3 = Conectar("vynalert_" + alias_ + "_3", "ALERT");
  const std::string recusado = "False|" + alias_ + "|Usuário ou Senha inválidos.";

  // Five failures of "bia" from two senders: neither sender is at five.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(Login(app1, "bia", "errada"), recusado);
  for (int i = 0; i < 2; ++i) EXPECT_EQ(Login(app2, "bia", "errada"), recusado);
  // Now even her right password is refused, from any sender; others log in.
  EXPECT_EQ(Login(app3, "bia", "outra"), recusado);
  EXPECT_EQ(Login(app3, "ana", "segredo"), "True|M44;M81;M82;|");

  // Two more failures make five from app1: it is refused for everyone.
  EXPECT_EQ(Login(app1, "ninguem", "x"), recusado);
  EXPECT_EQ(Login(app1, "outro", "x"), recusado);
  EXPECT_EQ(Login(app1, "ana", "segredo"), recusado);
  EXPECT_EQ(Login(app2, "ana", "segredo"), "True|M44;M81;M82;|");

  // Two refusals within the minute: one line, at the first.
  // The sender as the broker knows it (its topic's client ID), not the ID the
  // peer writes into its messages.
  const std::string linha = "Logins recusados por excesso de falhas: 1; último: usuário 'bia' de " + app3.Client().ID();
  EXPECT_TRUE(Eventually([&] { return Output().find(linha) != std::string::npos; }));
  EXPECT_EQ(LinesWith(Output(), "Logins recusados por excesso de falhas").size(), 1u);
  ASSERT_TRUE(ServerRunning());
}

TEST_F(LimitsThroughTheServer, AFloodOfPasswordHashesDelaysNoOtherRequest) {
  Peer& flood = Conectar("VYNCONNECT_FLOOD" + pid_, "TERMINAL");
  Peer& quiet = Conectar("VYNCONNECT_QUIET" + pid_, "TERMINAL");
  constexpr size_t kSenhas = 100;
  for (size_t i = 0; i < kSenhas; ++i)
    SendToServer(flood, "apontamento.funcionario", "senha", "25", "nova" + std::to_string(i), std::to_string(i));
  // Every handler slot stays free for the other terminal while the hashes
  // take their turns on their own pool.
  SendToServer(quiet, "apontamento.funcionario", "list.get", "%");
  const ProtMsg lista = quiet.Until("apontamento.funcionario", "list.result");
  EXPECT_FALSE(lista.Mensagem.empty());
  EXPECT_LT(flood.Count("senha.result"), kSenhas) << "the flood drained before the other terminal was answered";
  // One hash worker under the sanitizers on a busy machine may need minutes
  // for them all: waited out while the answers keep coming.
  EXPECT_TRUE(test::EventuallyReaches([&] { return flood.Count("senha.result"); }, kSenhas)) << flood.Dump();
  EXPECT_EQ(flood.Count("senha.result"), kSenhas);
  // Every change was whole: the stored password is one of those sent (which
  // one stands is not fixed, since the requests reach the pool in the order
  // their dispatches finish).
  const std::string guardada = plant_.QueryValue("select SENHA from TFUNCION where CODIGO = 25").AsString();
  bool umaDelas = false;
  for (size_t i = 0; i < kSenhas && !umaDelas; ++i) umaDelas = terminal::SenhaConfere("nova" + std::to_string(i), guardada);
  EXPECT_TRUE(umaDelas);
  ASSERT_TRUE(ServerRunning());
}

// The cases that bound the server's RSS from /proc.
class LimitsThroughTheServerMemory : public LimitsThroughTheServer {
 protected:
  std::vector<std::string> ServerEnv() const override { return ServerEnvForMemoryReadings(); }
};

TEST_F(LimitsThroughTheServerMemory, SixteenBombsAtOnceStayWithinTheInflateBudgetAndGiveTheMemoryBack) {
  Peer& terminal = Conectar("VYNCONNECT_BOMB" + pid_, "TERMINAL");
  // 64 MiB of zeros, about 64 KB compressed: each would inflate to the whole
  // per-text bound before it is refused.
  const std::string bomb = test::DatasetBomb(64 * kMiB);
  constexpr size_t kTextos = 16;
  // Sixteen texts at once, then their sixteen answers.
  const auto flood = [&](const std::string& text) {
    std::vector<std::string> answers;
    for (size_t i = 0; i < kTextos; ++i)
      SendToServer(terminal, "apontamento.servico", "procprod.incluir", std::to_string(i), "", "", text);
    for (size_t i = 0; i < kTextos; ++i)
      answers.push_back(terminal.Until("apontamento.servico", "procprod.incluir.result").Mensagem);
    return answers;
  };
  // Tables that are read, each of many small values (a few MiB of them
  // held, yet each reserves the whole per-text bound, so they too take
  // turns): afterwards malloc keeps buffers of the bombs' sizes in its arenas
  // rather than mapping them apart, so only handing them back after the
  // flood returns the memory. Sized to read in well under a second even
  // under the sanitizers.
  MemTable t("t");
  t.AddColumn(Column{"COD_EMPRESA", FieldType::dtInt32});
  t.AddColumn(Column{"TEXTO", FieldType::dtAnsiString, 60});
  for (int i = 0; i < 20000; ++i) t.AppendRow({i, "linha de texto " + std::to_string(i * 7919)});
  const std::string tabelas = VYNFDTransport::ConvertToString(t);
  // Texts that wait their turn are served while the others finish, however
  // slow the machine.
  const auto readAll = [&] {
    for (const std::string& answer : flood(tabelas)) EXPECT_EQ(answer.find("size limit"), std::string::npos) << answer;
  };
  const pid_t pid = server_->Pid();
  // Idle after one bomb and sixteen tables read, so that what a first read
  // and sixteen handlers at once set up (threads, connections) is counted.
  SendToServer(terminal, "apontamento.servico", "procprod.incluir", "0", "", "", bomb);
  terminal.Until("apontamento.servico", "procprod.incluir.result");
  readAll();
  const size_t idle = StatusBytes(pid, "VmRSS");
  ASSERT_GT(idle, 0u);
  // The peak from here on: the tables' reads are no bombs.
  ASSERT_TRUE(std::ofstream("/proc/" + std::to_string(pid) + "/clear_refs") << "5" << std::flush);
  ASSERT_LT(StatusBytes(pid, "VmHWM"), idle + 16 * kMiB);
  size_t rss = 0;
  const auto back = [&] { return (rss = StatusBytes(pid, "VmRSS")) <= 2 * idle; };
  for (const std::string& answer : flood(bomb))
    EXPECT_EQ(answer, "ERRO:dataset text: table stream beyond the size limit");
  // What the budget holds the readers to is weighed in process (the
  // handler's own test) and the figures are the benchmark's: the process's
  // peak is only a sanity bound, twice the readers' own (4 x 32 MiB, half a
  // bound again while a buffer grows) for the sanitizers' shadow memory and
  // the allocator's keep. Without the budget 16 readers would hold 16 x 48 MiB.
  const size_t budget = 4 * kTabelaMiB * kMiB;
  const size_t peak = StatusBytes(pid, "VmHWM");
  EXPECT_LT(peak, idle + 2 * (budget * 3 / 2) + 64 * kMiB)
      << "idle " << idle / kMiB << " MiB, peak " << peak / kMiB << " MiB";

  readAll();
  ASSERT_TRUE(Eventually(back, std::chrono::seconds(90))) << "idle " << idle / kMiB << " MiB, now " << rss / kMiB;
  for (const std::string& answer : flood(bomb))
    EXPECT_EQ(answer, "ERRO:dataset text: table stream beyond the size limit");
  EXPECT_TRUE(Eventually(back, std::chrono::seconds(90))) << "idle " << idle / kMiB << " MiB, now " << rss / kMiB;
  ASSERT_TRUE(ServerRunning());
}

TEST_F(LimitsThroughTheServer, APeersMegabyteLeavesA4KbCopyAndNoRawControlBytesInTheLogs) {
  Peer& terminal = Conectar("VYNCONNECT_LOG" + pid_, "TERMINAL");
  const std::string marca = "MARCA" + pid_;
  const std::string mega = marca + std::string(kMiB, 'x') + "\x01\x1b[2J\x7f";
  // Unreadable by the dispatcher: the main log and its mirror.
  SendToServer(terminal, "apontamento", "operacao.begin", "", "", "", mega);
  // Read by the dispatcher, refused by the handler: the error entry of the
  // operations, and its "ERRO:" answer.
  SendToServer(terminal, "apontamento", "apont.peca", "p1", "", "", mega);
  EXPECT_EQ(terminal.Until("apontamento", "apont.peca.result").Mensagem.rfind("ERRO:", 0), 0u);
  // A closing for no machine: only the OPERACAOEND entry, with the code.
  SendToServer(terminal, "apontamento", "operacao.end", "", "", "", "1;25;-1;4;False;1:" + mega + ":20");
  // A handler's error quoting the peer's text: its error file.
  SendToServer(terminal, "apontamento.funcionario", "list.last", mega);

  const fs::path folder = LogFolder();
  const std::vector<fs::path> files = {
      folder / ("VYNConnectServer_" + Today() + ".log"), folder / ("ApontamentoResultError" + Today() + ".txt"),
      folder / ("OPERACAOEND" + Today() + ".txt"), folder / ("TThreadMensagemConnect" + alias_ + "_" + Today() + ".txt")};
  for (const fs::path& file : files) {
    SCOPED_TRACE(file.string());
    std::vector<std::string> lines;
    EXPECT_TRUE(Eventually([&] { return !(lines = LinesWith(FileText(file), marca)).empty(); }));
    for (const std::string& line : lines) {
      EXPECT_LT(line.size(), 4096u + 300u);
      EXPECT_NE(line.find(" ... ("), std::string::npos) << line.substr(0, 200);
    }
    EXPECT_EQ(RawControls(FileText(file)), 0u);
  }
  // The mirror (this server's output) the same way.
  const std::vector<std::string> mirror = LinesWith(Output(), marca);
  ASSERT_FALSE(mirror.empty());
  for (const std::string& line : mirror) EXPECT_LT(line.size(), 4096u + 300u);
  EXPECT_EQ(RawControls(Output()), 0u);
  ASSERT_TRUE(ServerRunning());
}

}  // namespace
}  // namespace vyn
