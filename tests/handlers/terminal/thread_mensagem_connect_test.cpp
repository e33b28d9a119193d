// The terminal login handler run against a plant database, with what it
// sends seen on a real broker: the login tests in their order, the
// configuration row, the session it leaves, the password hash and the
// employee and department lists.
#include "handlers/terminal/thread_mensagem_connect.h"

#include <crypt.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <fstream>
#include <string>
#include <vector>

#include "core/event_loop.h"
#include "core/thread_pool.h"
#include "framework/data/connection/connection_pool.h"
#include "handlers/terminal/senha_hash.h"
#include "messaging/client_protocol.h"
#include "messaging/dataset_transport.h"
#include "runtime/controle.h"
#include "support/client_helpers.h"
#include "support/database_helpers.h"
#include "support/fixtures.h"
#include "support/handler_plant.h"
#include "support/mosquitto_broker.h"
#include "support/mqtt_spy.h"

namespace vyn {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Serves as client id, as the sender of the requests and as the user name expected in the session
// list.
constexpr const char* kTerminal = "VYNCONNECT_TERM1";

using test::Tabela;

// The given column of every row, as text.
std::vector<std::string> Coluna(const MemTable& t, const char* coluna) {
  std::vector<std::string> out;
  for (size_t r = 0; r < t.RowCount(); ++r) out.push_back(t.Get(r, coluna).AsString());
  return out;
}

// Requests of one test share controle_, so a session left by a login is seen by the next request.
// What the handler sends is read back with Publicadas, what it stores through conn_.
class ConnectHandler : public test::HandlerPlant {
 protected:
  ConnectHandler() : HandlerPlant("terminal") {}
  void SetUp() override {
    CriarPlanta({"terminal_cases.sql"});
    Definir(alias_);
    // The date set here is the one ErrorLog puts in its file name, so the two have to change
    // together.
    PastaDeErros(EncodeDateTime(2024, 2, 13, 10, 0, 0, 0));
    fs::create_directories(folder_ / "exe");
    // Points the handler at a folder of this test for its marker file, so that LoginCases can
    // create and remove it freely. The setting is static, which is why TearDown empties it again.
    ThreadMensagemConnect::SetPastaMarcador((folder_ / "exe").string());
    Conectar({kTerminal});
  }
  void TearDown() override {
    Encerrar();
    ThreadMensagemConnect::SetPastaMarcador("");
  }

  void Run(const std::string& sql) { conn_.Execute(sql); }

  ProtMsg Pedido(const std::string& acao) { return HandlerPlant::Pedido(kTerminal, "apontamento.funcionario", acao); }
  void Executar(const ProtMsg& m, bool factory = false) {
    HandlerContext c = Contexto(m);
    c.versao = Versao{"", 1, 0, 0, 0, ""};
    c.controle = controle_;
    c.isFactory = factory;
    ThreadMensagemConnect(c).Execute();
  }
  // Mensagem carries the terminal's version, Parametro1 the badge, Parametro3 the server version
  // and Parametro4 the key. An empty chave is replaced by the plant's own alias, so a table row
  // that leaves it empty uses the right key.
  ProtMsg Login(const std::string& versao, const std::string& cracha, const std::string& p3 = "0.9.3",
                std::string chave = "") {
    ProtMsg m = Pedido("autenticacao");
    m.Mensagem = versao;
    m.Parametro1 = cracha;
    m.Parametro3 = p3;
    m.Parametro4 = chave.empty() ? alias_ : chave;
    return m;
  }

  // What the client published to the terminal.
  std::vector<ProtMsg> Publicadas() {
    // Keeps just the messages addressed to the terminal, then clears the spy so that the next call
    // starts from nothing.
    std::vector<ProtMsg> out = Para(Enviadas(kTerminal), kTerminal);
    spy_.Clear();
    return out;
  }
  std::string ErrorLog() const { return Arquivo("TThreadMensagemConnect" + alias_ + "_20240213.txt"); }

  std::shared_ptr<ControleConnect> controle_ = std::make_shared<ControleConnect>();
};

// Parametro3 of the reply is the number of the test that failed, or 0 for success. Nearly all rows
// spoil a single input, so the number shows which test caught it.
TEST_F(ConnectHandler, LoginCases) {
  const std::string incompativel = "Versão incompatível do VYN Connect! \rVerifique se existem atualizações.";
  struct Caso {
    const char* nome;
    std::string versao, cracha, p3, chave;
    bool marcador;
    std::string cfg;  // an update of TCFG_SER before the login
    std::string passo, mensagem;  // passo "0": success
    bool sessao;
  };
  // The marker file lets versions older than the current one in: 120 is refused at step 1 without
  // it and accepted with it. By the last column, 120 with the marker leaves a session while 119
  // leaves none. For the server version, 0 and 0.9.3 pass, while 1.0 and an empty text stop at
  // step 2.
  const Caso casos[] = {
      {"a current terminal logs in", "125", "B001", "0.9.3", "", false, "", "0", "", true},
      {"120 without the marker is too old", "120", "B001", "0.9.3", "", false, "", "1", incompativel, false},
      {"120 with the marker goes on, without a session", "120", "B001", "0.9.3", "", true, "", "0", "", true},
      {"119 with the marker logs in without a session", "119", "B001", "0.9.3", "", true, "", "0", "", false},
      {"a version that is no number is too old", "v125", "B001", "0.9.3", "", false, "", "1", incompativel, false},
      {"a server version beginning with 1 is refused", "125", "B001", "1.0", "", false, "", "2",
       "Versão incorreta! ServerJUV 1.0.0.0", false},
      {"an empty server version is refused", "125", "B001", "", "", false, "", "2",
       "Versão incorreta! ServerJUV 1.0.0.0", false},
      {"a key differing in case is refused", "125", "B001", "0.9.3", "lower", false, "", "7", "Chave inválida!",
       false},
      {"an inactive employee is not found", "125", "B002", "0", "", false, "", "6", "Funcionário não encontrado!",
       false},
      {"an employee without a role is not found", "125", "B003", "0", "", false, "", "6",
       "Funcionário não encontrado!", false},
      {"a coordinator alone may log in", "125", "B004", "0", "", false, "", "0", "", true},
      {"an unknown badge is not found", "125", "X999", "0", "", false, "", "6", "Funcionário não encontrado!", false},
      {"no setup type", "125", "B001", "0", "", false, "update TCFG_SER set COD_MOT_PAR_SETUP = null", "3",
       "Código de Setup não está definido!", false},
      {"a missing configuration row fails at the setup test", "125", "B001", "0", "", false,
       "delete from TCFG_SER", "3", "Código de Setup não está definido!", false},
      {"long stops asked without a reason", "125", "B001", "0", "", false,
       "update TCFG_SER set CONNECT_PERG_PARADA_LONGA = 1", "4",
       "Motivo de Parada Sem Justificativa não está definido!", false},
      {"long stops not asked need no reason", "125", "B001", "0", "", false,
       "update TCFG_SER set CONNECT_PERG_PARADA_LONGA = 0", "0", "", true},
      {"long stops asked with a reason", "125", "B001", "0", "", false,
       "update TCFG_SER set CONNECT_PERG_PARADA_LONGA = 1, COD_MOT_PARADA_SEM_JUST = 7", "0", "", true},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    // A new session register for each case, so the count at the end cannot include a session from
    // an earlier login.
    controle_ = std::make_shared<ControleConnect>();
    // Undoes what an earlier case changed in the configuration. It changes nothing after the case
    // that deletes the row, so the row is counted and inserted again before the update of this
    // case is applied.
    Run("update TCFG_SER set COD_MOT_PAR_SETUP = 9, CONNECT_PERG_PARADA_LONGA = null, COD_MOT_PARADA_SEM_JUST = null");
    if (conn_.QueryValue("select count(*) from TCFG_SER").AsInteger() == 0)
      Run("insert into TCFG_SER (COD_EMPRESA, COD_MOT_PAR_SETUP) values (1, 9)");
    if (!c.cfg.empty()) Run(c.cfg);
    const fs::path marcador = folder_ / "exe" / "vyn.vyn";
    // The file is created empty: its existence is what counts. Without the removal in the other
    // branch, a marker from one case would let the old version of a later case in.
    if (c.marcador) std::ofstream(marcador) << "";
    else fs::remove(marcador);
    // The alias is known only at run time, so the word "lower" in the table stands for a key built
    // from the fixture's prefix in small letters and the process id.
    const std::string chave = c.chave == "lower" ? std::string("terminal") + std::to_string(getpid()) : c.chave;

    Executar(Login(c.versao, c.cracha, c.p3, chave));
    const std::vector<ProtMsg> got = Publicadas();
    ASSERT_GE(got.size(), 1u);
    EXPECT_EQ(got[0].Tipo, "apontamento.funcionario");
    EXPECT_EQ(got[0].Acao, "autenticacao");
    EXPECT_EQ(got[0].Parametro1, c.cracha);
    EXPECT_EQ(got[0].Parametro3, c.passo);
    if (c.passo == "0") {
      EXPECT_EQ(got[0].Parametro2, "True");
      // The login row is that of the badge sent, in a column spelled INDENTIFICACAO; the employee
      // lists further down name theirs IDENTIFICACAO.
      EXPECT_EQ(Coluna(Tabela(got[0].Mensagem), "INDENTIFICACAO"), std::vector<std::string>{c.cracha});
      // A success is followed by a second message with the configuration row; a refusal is the
      // only message sent.
      ASSERT_EQ(got.size(), 2u);
      EXPECT_EQ(got[1].Tipo, "connect");
      EXPECT_EQ(got[1].Acao, "configuracao");
    } else {
      EXPECT_EQ(got[0].Parametro2, "False");
      EXPECT_EQ(got[0].Mensagem, c.mensagem);
      EXPECT_EQ(got.size(), 1u);
    }
    const TArrayAplicativo sessoes = controle_->GetAplicativos(alias_);
    // A successful login does not always leave a session, so the number is checked apart from the
    // reply.
    EXPECT_EQ(sessoes.size(), c.sessao ? 1u : 0u);
    if (c.sessao && !sessoes.empty()) {
      EXPECT_EQ(sessoes[0].Usuario, kTerminal);
    }
  }
}

TEST_F(ConnectHandler, TheConfigurationCarriesTheDefaultsOfItsNullColumns) {
  Executar(Login("125", "B001"), true);
  std::vector<ProtMsg> got = Publicadas();
  ASSERT_EQ(got.size(), 2u);
  // The factory flag of the request context reaches the terminal as this text in Parametro1;
  // without the flag it is empty.
  EXPECT_EQ(got[1].Parametro1, "FACTORY");
  MemTable cfg = Tabela(got[1].Mensagem);
  ASSERT_EQ(cfg.RowCount(), 1u);
  // The defaults differ by column: -1 for the long stop and stopwatch settings, 5 for
  // DDO_LIMITE_OP_APONTAMENTO. Not every value is a default: 9 is the stored setup type, and
  // TP_CONTAGEM_PECA_EXIBIDA has none, since the second half sets it to null and gets null back.
  const std::pair<const char*, int64_t> esperado[] = {
      {"DDO_ATIVO", 0},  {"COD_MOT_PAR_SETUP", 9},        {"CONNECT_PERG_PARADA_LONGA", -1},
      {"COD_MOT_PARADA_SEM_JUST", -1}, {"CONNECT_EXIBIR_CRONOMETRO", -1}, {"DDO_LIMITE_OP_APONTAMENTO", 5},
      {"DDO_APONTAMENTO_POR_PECA", 0}, {"TP_CONTAGEM_PECA_EXIBIDA", 2}};
  for (const auto& [coluna, valor] : esperado) EXPECT_EQ(cfg.Get(0, coluna).AsInteger(), valor) << coluna;

  // Stored values reach the terminal as stored; not a factory: P1 empty.
  Run("update TCFG_SER set DDO_ATIVO = 1, DDO_LIMITE_OP_APONTAMENTO = 12, TP_CONTAGEM_PECA_EXIBIDA = null");
  Executar(Login("125", "B001"));
  got = Publicadas();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[1].Parametro1, "");
  cfg = Tabela(got[1].Mensagem);
  EXPECT_EQ(cfg.Get(0, "DDO_ATIVO").AsInteger(), 1);
  EXPECT_EQ(cfg.Get(0, "DDO_LIMITE_OP_APONTAMENTO").AsInteger(), 12);
  EXPECT_TRUE(cfg.Get(0, "TP_CONTAGEM_PECA_EXIBIDA").IsNull());
}

// The profile needs the session that the login left under the same terminal and alias. Its
// Mensagem is the type, Parametro1 the employee code and Parametro5 the key.
TEST_F(ConnectHandler, AProfileRegistersTheEmployeeAndANegativeOneLogsOff) {
  Executar(Login("125", "B001"));
  // Drops the two login messages, so that the reply to the profile can be counted alone.
  Publicadas();
  ProtMsg perfil = Pedido("perfil");
  perfil.Mensagem = "2";
  perfil.Parametro1 = "6";
  perfil.Parametro2 = "77";
  perfil.Parametro3 = "x";
  perfil.Parametro5 = alias_;
  Executar(perfil);
  std::vector<ProtMsg> got = Publicadas();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].Acao, "perfil.result");
  EXPECT_EQ(got[0].Parametro1 + "|" + got[0].Parametro2 + "|" + got[0].Parametro3 + "|" + got[0].Mensagem,
            "6|77|x|2");
  // The login's session had no profile yet: it takes the employee's data.
  EXPECT_TRUE(controle_->EstaAutenticado(kTerminal, alias_, "77"));
  const MemTable lista = Tabela(controle_->GetLista(alias_));
  ASSERT_EQ(lista.RowCount(), 1u);
  // The name is that of employee 6 from the profile, not of the badge B001 that logged in, so the
  // profile and not the login fills the session's employee data.
  EXPECT_EQ(lista.Get(0, "FUNCIONARIO_NOME").AsString(), "mariana Rocha");
  EXPECT_EQ(lista.Get(0, "TIPO").AsInteger(), 2);

  // The same message with a negative type ends the session and gets no reply.
  perfil.Mensagem = "-1";
  Executar(perfil);
  EXPECT_TRUE(Publicadas().empty());
  EXPECT_TRUE(controle_->GetAplicativos(alias_).empty());
}

TEST_F(ConnectHandler, APasswordIsStoredAsAHashThatVerifiesAndIsNeverSent) {
  const std::string senha = "s3nh@-Secreta";
  ProtMsg m = Pedido("senha");
  m.Parametro1 = "1";
  m.Parametro2 = senha;
  m.Parametro3 = "eco";
  Executar(m);
  std::vector<ProtMsg> got = Publicadas();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].Acao, "senha.result");
  EXPECT_EQ(got[0].Mensagem, "True");
  EXPECT_EQ(got[0].Parametro1, "1");
  // The password arrived in this parameter and must come back empty, while the two around it are
  // echoed.
  EXPECT_EQ(got[0].Parametro2, "");
  EXPECT_EQ(got[0].Parametro3, "eco");
  const std::string armazenado = conn_.QueryValue("select SENHA from TFUNCION where CODIGO = 1").AsString();
  EXPECT_EQ(armazenado.rfind("$y$", 0), 0u) << "a yescrypt hash";
  EXPECT_EQ(armazenado.find(senha), std::string::npos);
  EXPECT_TRUE(terminal::SenhaConfere(senha, armazenado));
  // Differs from the password in the case of one letter.
  EXPECT_FALSE(terminal::SenhaConfere("s3nh@-secreta", armazenado));

  // The same password again: a fresh salt.
  Executar(m);
  Publicadas();
  // Equal passwords must not give equal stored texts, so this compares with the first hash;
  // verifying has to go through SenhaConfere and never through comparing two hashes.
  EXPECT_NE(conn_.QueryValue("select SENHA from TFUNCION where CODIGO = 1").AsString(), armazenado);

  // The login rows carry the hash, never the text.
  Executar(Login("125", "B001"));
  for (const ProtMsg& r : Publicadas()) {
    // The message is searched both as sent and cell by cell after decoding, because the encoding
    // of the table could hide the text from a plain search.
    EXPECT_EQ(r.Mensagem.find(senha), std::string::npos);
    const MemTable t = Tabela(r.Mensagem);
    for (size_t row = 0; row < t.RowCount(); ++row)
      for (size_t col = 0; col < t.Columns().size(); ++col)
        EXPECT_EQ(t.Get(row, col).AsString().find(senha), std::string::npos);
  }
  EXPECT_EQ(ErrorLog().find(senha), std::string::npos);
}

// Each of these errors is answered with its own text in Mensagem, where a success has True. None
// may change the stored value, which stays "antiga" from the seed data, and none is written to the
// error log.
TEST_F(ConnectHandler, PasswordRequestsWithBadInput) {
  struct Caso {
    const char* nome;
    std::string p1, p2, resposta;
  };
  // The last password has 100000 characters, far more than the 512 bytes that libxcrypt takes, so
  // hashing fails and the handler must answer instead of storing a failure text.
  const Caso casos[] = {
      {"a code that is no number", "um", "x", "Código de funcionario inválido."},
      {"an employee without a row", "404", "x", "Funcionario não encontrado."},
      {"a password too long for the scheme", "1", std::string(100000, 'a'), "Senha inválida."},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    ProtMsg m = Pedido("senha");
    m.Parametro1 = c.p1;
    m.Parametro2 = c.p2;
    Executar(m);
    const std::vector<ProtMsg> got = Publicadas();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].Mensagem, c.resposta);
    EXPECT_EQ(got[0].Parametro2, "");
  }
  EXPECT_EQ(conn_.QueryValue("select SENHA from TFUNCION where CODIGO = 1").AsString(), "antiga");
  EXPECT_EQ(ErrorLog(), "");
}

TEST(PasswordHash, StoredValuesInNoKnownFormNeverMatch) {
  for (const std::string stored : {"", "*", "*0", "antiga", "$y$", "$unknown$salt$hash"}) {
    SCOPED_TRACE(stored);
    // Using the stored text itself as the password would succeed under a plain comparison, so this
    // shows that an old unhashed value such as "antiga" does not let anyone in. The texts "*" and
    // "*0" resemble what crypt returns on failure.
    EXPECT_FALSE(terminal::SenhaConfere(stored, stored));
    EXPECT_FALSE(terminal::SenhaConfere("antiga", stored));
  }
  // Other schemes crypt knows still verify (SHA-512 here).
  auto dados = std::make_unique<crypt_data>();
  const std::string sha512 = crypt_r("outra", "$6$saltsalt$", dados.get());
  // Makes sure that the library really produced a SHA-512 hash; a failure text here would make the
  // checks below say nothing about the scheme.
  ASSERT_EQ(sha512.rfind("$6$saltsalt$", 0), 0u);
  EXPECT_TRUE(terminal::SenhaConfere("outra", sha512));
  EXPECT_FALSE(terminal::SenhaConfere("Outra", sha512));
}

// Parametro1 means something else for each action: a name pattern, the code of the watcher or a
// department. The replies leave all three parameters empty instead of echoing them.
TEST_F(ConnectHandler, EmployeeAndDepartmentLists) {
  struct Caso {
    const char* nome;
    std::string acao, p1, resposta;
    const char* coluna;
    std::vector<std::string> valores;
  };
  // "%ANA%" finds employee 1, Ana Lima, and employee 6, whose name mariana Rocha holds the letters
  // in small case. The percent signs belong to the request: without them the pattern has to fit
  // the whole name.
  const Caso casos[] = {
      {"names match regardless of case", "list.get", "%ANA%", "list.result", "CODIGO", {"1", "6"}},
      {"an exact pattern", "list.get", "Ana Lima", "list.result", "IDENTIFICACAO", {"B001"}},
      {"no match", "list.get", "%zzz%", "list.result", "CODIGO", {}},
      {"the last 30 days, by name", "list.last", "99", "list.last.result", "NOME", {"Ana Lima"}},
      {"another watcher", "list.last", "98", "list.last.result", "CODIGO", {"6"}},
      {"departments with production employees", "departamentos", "", "departamentos.result", "DESCRICAO",
       {"Montagem", "Usinagem"}},
      {"a department's active production employees", "departamento.pesq", "10", "departamento.pesq.result",
       "CODIGO", {"1", "6"}},
      {"a department of inactive ones only", "departamento.pesq", "20", "departamento.pesq.result", "CODIGO", {}},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    ProtMsg m = Pedido(c.acao);
    m.Parametro1 = c.p1;
    Executar(m);
    const std::vector<ProtMsg> got = Publicadas();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].Tipo, "apontamento.funcionario");
    EXPECT_EQ(got[0].Acao, c.resposta);
    EXPECT_EQ(got[0].Parametro1 + got[0].Parametro2 + got[0].Parametro3, "");
    // The values of the other actions are compared in the order received, so for list.last and the
    // departments the table also fixes the order.
    std::vector<std::string> valores = Coluna(Tabela(got[0].Mensagem), c.coluna);
    // These lists have no order of their own.
    if (c.acao == "list.get" || c.acao == "departamento.pesq") std::sort(valores.begin(), valores.end());
    EXPECT_EQ(valores, c.valores);
  }
}

TEST_F(ConnectHandler, ANonNumericCodeEndsAListWithoutAnswerAndOneErrorLine) {
  for (const char* acao : {"list.last", "departamento.pesq"}) {
    ProtMsg m = Pedido(acao);
    m.Parametro1 = "dez";
    Executar(m);
  }
  EXPECT_TRUE(Publicadas().empty());
  const std::string log = ErrorLog();
  // Two requests and two line ends: each failed conversion writes exactly one line, and none is
  // repeated or split.
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 2) << log;
}

TEST_F(ConnectHandler, OtherTypesAndActionsDoNothing) {
  ProtMsg m = Pedido("desconhecida");
  Executar(m);
  m = Login("125", "B001");
  // The login itself is valid, so the missing reply and session show that the handler looks at the
  // type before the action.
  m.Tipo = "apontamento.maquina";
  Executar(m);
  EXPECT_TRUE(Publicadas().empty());
  EXPECT_TRUE(controle_->GetAplicativos(alias_).empty());
}

// A database error has no test number, so Parametro3 stays empty and Mensagem holds the error
// text. That sets it apart from a refusal, which carries a number.
TEST_F(ConnectHandler, ADatabaseErrorDuringLoginAnswersAFailureWithoutStep) {
  // Before the success: the failure alone.
  Run("alter table TFUNCION rename column INATIVO to INATIVO_ANTIGO");
  Executar(Login("125", "B001"));
  std::vector<ProtMsg> antes = Publicadas();
  ASSERT_EQ(antes.size(), 1u);
  EXPECT_EQ(antes[0].Parametro2 + "|" + antes[0].Parametro3, "False|");
  EXPECT_NE(antes[0].Mensagem, "");
  EXPECT_TRUE(controle_->GetAplicativos(alias_).empty());
  // The column gets its name back so that the second login passes the employee query and fails
  // only at the configuration.
  Run("alter table TFUNCION rename column INATIVO_ANTIGO to INATIVO");

  // After it: the success, then the failure.
  Run("alter table TCFG_SER drop column DDO_LIMITE_OP_APONTAMENTO");
  Executar(Login("125", "B001"));
  const std::vector<ProtMsg> got = Publicadas();
  // The success is sent before the configuration is read, so it cannot be taken back: the terminal
  // gets True first and then a second autenticacao message with False in place of the
  // configuration.
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].Parametro2, "True");
  EXPECT_EQ(got[1].Acao, "autenticacao");
  EXPECT_EQ(got[1].Parametro2, "False");
  EXPECT_EQ(got[1].Parametro3, "");
  EXPECT_NE(got[1].Mensagem, "");
}

}  // namespace
}  // namespace vyn
