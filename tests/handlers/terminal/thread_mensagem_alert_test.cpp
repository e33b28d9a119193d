// The alert-app handler run against a plant database: login with the app's
// version, the company key and a password hash, the latest events, and the
// receipt of an alert.
#include "handlers/terminal/thread_mensagem_alert.h"

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/regional.h"
#include "core/register_log.h"
#include "handlers/terminal/limite_login.h"
#include "handlers/terminal/senha_hash.h"
#include "handlers/terminal/servicos_plant.h"
#include "messaging/dataset_transport.h"
#include "runtime/alert_message_control.h"

namespace vyn {
namespace {

// The handler's log output ends up here so that a test can search it for text that must or must
// not be logged. Show and All take the same mutex, so a line logged from another thread cannot
// change the vector while it is being read.
class Lines final : public LogMirror {
 public:
  void Show(const std::string& line, LogColor) override {
    std::lock_guard l(m);
    lines.push_back(line);
  }
  // Ends each line with a newline, so a search for text without a newline cannot match across two
  // lines.
  std::string All() {
    std::lock_guard l(m);
    std::string out;
    for (const auto& s : lines) out += s + "\n";
    return out;
  }
  std::mutex m;
  std::vector<std::string> lines;
};

class AlertHandler : public test::ServicosPlant {
 protected:
  AlertHandler() : ServicosPlant("alert") {}
  void SetUp() override {
    ServicosPlant::SetUp();
    // One user for each form a stored password can take: ana has a hash from GerarHashSenha, beto
    // clear text, caio an unsalted hash and dora null. Eva has a good hash but belongs to company
    // 2, so a refusal of her login comes from the company and not from the password.
    conn_.Execute("insert into CSENHA (COD_EMPRESA, CODIGO, NOME, SENHA) values (1, 1, 'ana', :H1),"
                  " (1, 2, 'beto', 'segredo'), (1, 3, 'caio', '5ebe2294ecd0e0f08eab7690d2a6ee69'),"
                  " (1, 4, 'dora', null), (2, 5, 'eva', :H2)",
                  {{"H1", *terminal::GerarHashSenha("segredo")}, {"H2", *terminal::GerarHashSenha("segredo")}});
    RegisterLog::SetProperties(lines_, "", "", 0);
  }
  void TearDown() override {
    // RegisterLog is set through static calls and outlives the fixture, so the mirror is taken out
    // before the next test logs anything.
    RegisterLog::SetProperties(nullptr, "", "", 0);
    // The pending list is static too. The receipt test ends with F8 still on it, and that would be
    // counted by a later test.
    AlertMessageControl::Limpar();
    ServicosPlant::TearDown();
  }
  // The request carries the key, user and password in the three parameters and the version in the
  // message text. Respostas clears what it has read, so each call sees just its own answer. ASSERT
  // cannot be used in a function that returns a value, hence the empty message when no answer
  // came.
  ProtMsg Login(const std::string& versao, const std::string& chave, const std::string& usuario,
                const std::string& senha) {
    Executar<ThreadMensagemAlert>("alerta", "autenticacao", chave, usuario, senha, versao);
    const std::vector<ProtMsg> r = Respostas();
    EXPECT_EQ(r.size(), 1u);
    return r.empty() ? ProtMsg{} : r[0];
  }
  // Looks the user up by name alone, so names must stay unique across both companies. The unknown
  // user "zé" has no row and is expected to give null.
  Value Carimbo(const std::string& usuario) {
    return conn_.QueryValue("select VYN_ALERT_DT_ATUALIZACAO from CSENHA where NOME = :N", {{"N", usuario}});
  }
  // Events F0 to F24 lie one hour apart from 08:00 on 1 March, so F3 is at 11:00 and F24 at 08:00
  // on 2 March. The odd ones, 12 in number, are "Produção" and the 13 even ones "Qualidade".
  void Eventos() {
    for (int i = 0; i < 25; ++i)
      conn_.Execute("insert into TFATOS_RELEVANTES (CODIGO, COD_EMPRESA, AREA, DATA_HORA, GRAVIDADE, DESCRICAO)"
                    " values (:C, 1, :A, :D, 2, :T)",
                    {{"C", "F" + std::to_string(i)},
                     {"A", i % 2 ? "Produção" : "Qualidade"},
                     {"D", Value::FromDateTime(EncodeDateTime(2024, 3, 1, 8, 0, 0, 0) + i / 24.0)},
                     {"T", "Evento " + std::to_string(i)}});
    // G1 is newer than the other events, so it would come first if the company were not filtered.
    // N1 has no date and shows where such rows are sorted.
    Run("insert into TFATOS_RELEVANTES (CODIGO, COD_EMPRESA, AREA, DATA_HORA, DESCRICAO) values"
        " ('G1', 2, 'Produção', '2024-03-04 00:00', 'outra empresa'), ('N1', 1, 'Produção', null, 'sem data')");
  }
  std::vector<std::string> Mensagens(const MemTable& t) {
    std::vector<std::string> out;
    for (size_t r = 0; r < t.RowCount(); ++r) out.push_back(t.Get(r, "MENSAGEM").AsString());
    return out;
  }

  std::shared_ptr<Lines> lines_ = std::make_shared<Lines>();
};

TEST_F(AlertHandler, LoginCases) {
  struct Caso {
    const char* nome;
    std::string versao, chave, usuario, senha;
    std::string p1, p2, mensagem;
  };
  const std::string k = "";  // replaced by the plant's key below
  const Caso casos[] = {
      {"version 119, right password", "119", k, "ana", "segredo", "True", "M44;M81;M82;", ""},
      {"version 125 with a suffix", "125.3", k, "ana", "segredo", "True", "M44;M81;M82;", ""},
      {"version 118", "118", k, "ana", "segredo", "False", "ana", "Versão incorreta!"},
      {"version 1.2", "1.2", k, "ana", "segredo", "False", "ana", "Versão incorreta!"},
      {"no version", "abc", k, "ana", "segredo", "False", "ana", "Versão incorreta!"},
      {"another company key", "125", "OUTRA", "ana", "segredo", "False", "ana", "Chave inválida."},
      {"the key in other letters", "125", "lower", "ana", "segredo", "False", "ana", "Chave inválida."},
      {"a wrong password", "125", k, "ana", "errada", "False", "KEY", "Usuário ou Senha inválidos."},
      {"a password stored in clear", "125", k, "beto", "segredo", "False", "KEY", "Usuário ou Senha inválidos."},
      {"an old unsalted hash", "125", k, "caio", "segredo", "False", "KEY", "Usuário ou Senha inválidos."},
      {"no password stored", "125", k, "dora", "", "False", "KEY", "Usuário ou Senha inválidos."},
      {"a user of another company", "125", k, "eva", "segredo", "False", "KEY", "Usuário ou Senha inválidos."},
      {"an unknown user", "125", k, "zé", "segredo", "False", "KEY", "Usuário ou Senha inválidos."},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    // Each case on its own: more than five failures of one sender would be
    // refused unchecked.
    terminal::LimiteLogin::Instance().Esquecer();
    // Ana's accepted logins set this stamp. Without the reset, her later refused cases would find
    // the old value and fail the null check.
    Run("update CSENHA set VYN_ALERT_DT_ATUALIZACAO = null");
    std::string chave = c.chave.empty() ? alias_ : c.chave;
    // The plant's own key in lower case must be refused, which shows that the key is compared by
    // case. The alias needs at least one upper-case letter for this case to mean anything.
    if (c.chave == "lower") chave = LowerCase(alias_);
    const ProtMsg r = Login(c.versao, chave, c.usuario, c.senha);
    EXPECT_EQ(r.Tipo, "alerta");
    EXPECT_EQ(r.Acao, "autenticacao.result");
    EXPECT_EQ(r.Parametro1, c.p1);
    EXPECT_EQ(r.Parametro2, c.p2 == "KEY" ? chave : c.p2);  // the refused login echoes the key
    EXPECT_EQ(r.Parametro3, "");
    EXPECT_EQ(r.Mensagem, c.mensagem);
    const Value carimbo = Carimbo(c.usuario);
    if (c.p1 == "True")
      EXPECT_EQ(carimbo.AsDateTime(), test::Agora());
    else
      EXPECT_TRUE(carimbo.IsNull());
    // A search for an empty text succeeds at position 0, so the case without a password has to
    // skip these two checks.
    if (!c.senha.empty()) {
      EXPECT_EQ(r.ToText().find(c.senha), std::string::npos);
      // The mirror is not emptied between cases, so this also covers the lines logged by the
      // earlier ones.
      EXPECT_EQ(lines_->All().find(c.senha), std::string::npos);
    }
  }
  // Values in no known form are logged by user, never by value.
  EXPECT_NE(lines_->All().find("'beto'"), std::string::npos) << lines_->All();
  EXPECT_NE(lines_->All().find("'caio'"), std::string::npos) << lines_->All();
  EXPECT_EQ(lines_->All().find("5ebe2294"), std::string::npos);
}

TEST_F(AlertHandler, VersionsAreReadByTheirLeadingDigits) {
  struct Caso {
    std::string versao;
    bool aceita;
  };
  // The lowest version accepted is 119. "1.2" counts as 1 and "200beta" as 200, while a leading
  // space or sign leaves no digits to read. The last value does not fit in 32 bits and must still
  // be accepted, not wrap round to a low number.
  const Caso casos[] = {{"119", true},  {"125", true},   {"1190", true}, {"200beta", true}, {"118", false},
                        {"1.2", false}, {"abc", false},  {"", false},    {" 125", false},   {"-125", false},
                        {"99999999999999", true}};
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.versao);
    EXPECT_EQ(ThreadMensagemAlert::VersaoCompativel(c.versao), c.aceita);
  }
}

// Company 1 has 26 events and the answer stops at 20, newest first, which gives Evento 24 down to
// Evento 5.
TEST_F(AlertHandler, TheNewestEvents) {
  Eventos();
  Executar<ThreadMensagemAlert>("alerta", "ultimos");
  std::vector<ProtMsg> r = Respostas();
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].Acao, "ultimos.result");
  MemTable t = test::Tabela(r[0].Mensagem);
  ASSERT_EQ(t.RowCount(), 20u);
  EXPECT_EQ(t.Columns()[0].name, "area");
  EXPECT_EQ(Mensagens(t).front(), "Evento 24");
  EXPECT_EQ(Mensagens(t).back(), "Evento 5");

  Executar<ThreadMensagemAlert>("alerta", "ultimos", "Produção");
  t = test::Tabela(Respostas().at(0).Mensagem);
  // PostgreSQL puts nulls first in a descending order unless told otherwise, so the undated event
  // coming last is something the query has to ask for.
  ASSERT_EQ(t.RowCount(), 13u);  // 12 with a date and the one without, last
  EXPECT_EQ(Mensagens(t).front(), "Evento 23");
  EXPECT_EQ(Mensagens(t).back(), "sem data");
}

TEST_F(AlertHandler, TheEventsBeforeAMoment) {
  Eventos();
  struct Caso {
    const char* nome;
    std::string area, antes;
    std::vector<std::string> mensagens;
  };
  // The limit is exclusive: Evento 4 at 12:00 is left out of the first case, and Evento 0 at 08:00
  // out of the last. The third case falls back to the clock, 5 March 11:00, which is after all the
  // dated events, and so shows the page size of five.
  const Caso casos[] = {
      {"before a moment", "", "01/03/2024 12:00:00", {"Evento 3", "Evento 2", "Evento 1", "Evento 0"}},
      {"of an area", "Produção", "01/03/2024 14:30:00", {"Evento 5", "Evento 3", "Evento 1"}},
      {"an unreadable moment: before now", "", "amanhã", {"Evento 24", "Evento 23", "Evento 22", "Evento 21",
                                                          "Evento 20"}},
      {"nothing before", "", "01/03/2024 08:00:00", {}},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    Executar<ThreadMensagemAlert>("alerta", "proximas", c.area, "", c.antes);
    const std::vector<ProtMsg> r = Respostas();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].Acao, "proximas.result");
    // With no events the message text is empty rather than a table without rows, so it must not be
    // handed to the transport to be read.
    if (c.mensagens.empty()) {
      EXPECT_EQ(r[0].Mensagem, "");
      continue;
    }
    MemTable t;
    VYNFDTransport::OpenDataSetFromString(t, r[0].Mensagem);
    EXPECT_EQ(Mensagens(t), c.mensagens);
  }
}

TEST_F(AlertHandler, AReceiptTakesTheAlertOffThePendingList) {
  AlertMessageControl::RegistrarCliente(alias_, client_);
  const std::string app = "vynalert_" + alias_ + "_ana";
  // The app's own address needs a route before the alerts are sent, because the last check counts
  // them as delivered there.
  client_->AdicionarRota(test::DirectRoute(app));
  AlertMessageControl::SendMessage("F7", app, alias_, "alerta", "alertas.novo", "dados", "texto");
  AlertMessageControl::SendMessage("F8", app, alias_, "alerta", "alertas.novo", "dados", "texto");
  // The receipt is sent from the address the alerts went to, and Parametro1 names the event that
  // was received.
  ProtMsg m = Pedido(app, "alerta", "alertas.entrega");
  m.Parametro1 = "F7";
  ThreadMensagemAlert(Contexto(m)).Execute();
  ASSERT_EQ(AlertMessageControl::QuantidadePendentes(), 1u);
  EXPECT_EQ(AlertMessageControl::Pendentes()[0].FatoID, "F8");
  m.Parametro1 = "F99";  // not pending: nothing changes
  ThreadMensagemAlert(Contexto(m)).Execute();
  EXPECT_EQ(AlertMessageControl::QuantidadePendentes(), 1u);
  EXPECT_TRUE(Para(Enviadas(app), app).size() == 2u);  // the two alerts, no answer to the receipts
}

}  // namespace
}  // namespace vyn
