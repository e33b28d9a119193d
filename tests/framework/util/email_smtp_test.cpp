// The SMTP sender against private aiosmtpd servers: what arrives, parsed
// back; logins, TLS modes and certificates; servers down or stalled.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "core/base64.h"
#include "framework/util/email.h"
#include "framework/util/notifier_spy.h"
#include "support/child_process.h"
#include "support/mosquitto_broker.h"
#include "support/smtp_server.h"
#include "support/wait.h"

namespace vyn::util {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test::SmtpServer;

// The server reports each body in base64 so that arbitrary bytes fit into its JSON; decoding here
// lets tests compare exact bytes.
std::string Payload(const json& parte) { return DecodificaBase64(parte["payload_base64"].get<std::string>()); }

// Answers the first confirmation "yes", every later one "no".
class SimUmaVez : public test::NotifierSpy {
 public:
  int MostraCaixa(const Caixa& c) override {
    // The base class records the box first, so the questions are listed in `Caixas()` together
    // with the errors.
    test::NotifierSpy::MostraCaixa(c);
    if (c.tipo != TipoCaixa::Confirmacao) return c.padrao;
    // 1 is yes and 2 is no. The second answer has to be no: with a password that stays wrong, a
    // constant yes would retry without end.
    return confirmacoes_++ == 0 ? 1 : 2;
  }

 private:
  int confirmacoes_ = 0;
};

// The notifier, the mail settings and the response time are global, so SetUp replaces them and
// TearDown puts them back; otherwise one test's server or spy would leak into the next.
class Smtp : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test programs running side by side out of each other's folder, and the
    // removal clears what a broken run with the same id left behind.
    pasta_ = fs::temp_directory_path() / ("vyn_smtp_" + std::to_string(getpid()));
    fs::remove_all(pasta_);
    fs::create_directories(pasta_);
    SetNotifier(spy_);
    salvo_ = ConfigEmail();
    // The private server may answer slowly on a busy machine.
    SetTempoRespostaSmtp(test::kWaitLimit);
  }
  void TearDown() override {
    SetTempoRespostaSmtp(std::chrono::seconds(10));
    ConfigEmail() = salvo_;
    SetNotifier(nullptr);
    fs::remove_all(pasta_);
  }
  // The server starts on first use, so tests that need none pay nothing. `tls` counts on that
  // first call alone; later calls return the same server whatever they pass.
  SmtpServer& Servidor(SmtpServer::Tls tls = SmtpServer::Tls::StartTls) {
    if (!servidor_) servidor_ = std::make_unique<SmtpServer>(tls);
    return *servidor_;
  }
  // Builds a request that would succeed as it stands, so a test changes one field and knows that
  // field caused the failure.
  EnvioSmtp Envio(const SmtpServer& s, bool implicito = false) const {
    EnvioSmtp e;
    e.servidorSmtp = "localhost";
    e.portaSmtp = std::to_string(s.Port());
    e.tipoAutenticacao = "S";
    // "N" does not mean an unencrypted session: it selects STARTTLS on a plain connection, while
    // "S" starts TLS at once.
    e.sslSmtp = implicito ? "S" : "N";
    e.contaSmtp = s.User();
    e.senhaSmtp = s.Password();
    // The server's certificate is signed by a private authority, so without this file the
    // connection is refused as untrusted.
    e.arquivoCa = s.CaFile();
    e.nomeRemetente = "Produção VYN";
    e.emailRemetente = "vyn@empresa.test";
    e.destinatarios = "gerente@cliente.test";
    e.assunto = "Teste";
    e.corpo = "corpo";
    return e;
  }
  std::string Arquivo(const std::string& nome, const std::string& bytes) const {
    // The stream is a temporary that closes at the end of the statement, so the file is complete
    // when its path is returned. Binary mode keeps line ends as given.
    std::ofstream(pasta_ / nome, std::ios::binary) << bytes;
    return (pasta_ / nome).string();
  }
  fs::path pasta_;
  ConfiguracaoEmail salvo_;
  std::shared_ptr<test::NotifierSpy> spy_ = std::make_shared<test::NotifierSpy>();
  std::unique_ptr<SmtpServer> servidor_;
};

TEST_F(Smtp, AMailOverStartTlsArrivesWithItsHeadersPartsAndAttachments) {
  SmtpServer& s = Servidor();
  std::string binario;
  // All 256 byte values, so zero bytes, line ends and bytes above 0x7F must come through the
  // attachment unchanged.
  for (int i = 0; i < 256; ++i) binario += static_cast<char>(i);
  EnvioSmtp e = Envio(s);
  // Both separators appear, and the list ends in a comma: the empty entry after it is skipped and
  // not refused.
  e.destinatarios = "gerente@cliente.test; Compras <compras@cliente.test>,";
  e.assunto = "Relatório de produção — março, semana 12 de 2026 (longo o bastante para várias palavras)";
  e.corpo = "Linha 1\rLinha 2: ação ≥ 5 €";
  // The empty path in the middle is skipped as well; it must not become a missing file or an empty
  // part.
  e.anexos = {Arquivo("tabela.bin", binario), "", Arquivo("notas ç.txt", "ç\r\n")};
  // Starts with old text to show that a good send clears it.
  std::string erro = "antigo";
  ASSERT_TRUE(EnviaMailSistema(nullptr, e, false, erro, true)) << erro;
  EXPECT_EQ("", erro);

  const json m = s.WaitMessages(1)[0];
  EXPECT_EQ(s.User(), m["login"]);
  EXPECT_EQ("vyn@empresa.test", m["mail_from"]);
  // The envelope has the bare addresses, while the To header below keeps the name and joins the
  // entries with a comma.
  EXPECT_EQ((json{"gerente@cliente.test", "compras@cliente.test"}), m["rcpt_tos"]);
  const json& h = m["headers"];
  EXPECT_EQ(e.assunto, h["Subject"]);
  EXPECT_EQ("Produção VYN <vyn@empresa.test>", h["From"]);
  EXPECT_EQ("gerente@cliente.test, Compras <compras@cliente.test>", h["To"]);
  // The id is 15 digits or capitals followed by the domain of the sender's address.
  EXPECT_TRUE(std::regex_match(h["Message-Id"].get<std::string>(), std::regex("<[0-9A-Z]{15}@empresa\\.test>")))
      << h["Message-Id"];
  EXPECT_EQ("1", h["X-Priority"]);
  EXPECT_TRUE(h.contains("Date"));

  const json& p = m["parts"];
  // Four parts: the container, the HTML body and two attachments. The skipped empty path adds
  // none.
  ASSERT_EQ(4u, p.size()) << p.dump();
  EXPECT_EQ("multipart/mixed", p[0]["content_type"]);
  EXPECT_EQ("text/html", p[1]["content_type"]);
  EXPECT_EQ("utf-8", p[1]["charset"]);
  EXPECT_EQ("quoted-printable", p[1]["transfer_encoding"]);
  EXPECT_EQ("<Mensagem.html>", p[1]["content_id"]);
  // The lone carriage return of the body has become a `<br />`.
  EXPECT_EQ("Linha 1<br />Linha 2: ação ≥ 5 €", Payload(p[1]));
  EXPECT_EQ("base64", p[2]["transfer_encoding"]);
  EXPECT_EQ("attachment", p[2]["disposition"]);
  EXPECT_EQ("tabela.bin", p[2]["filename"]);
  EXPECT_EQ("<tabela.bin>", p[2]["content_id"]);
  EXPECT_EQ(binario, Payload(p[2]));
  EXPECT_EQ("notas ç.txt", p[3]["filename"]);
  // The content id percent-encodes what the file name may hold but an id may not: the space is %20
  // and ç, two bytes in UTF-8, is %C3%A7.
  EXPECT_EQ("<notas%20%C3%A7.txt>", p[3]["content_id"]);
  EXPECT_EQ("ç\r\n", Payload(p[3]));
  // The message travels as 7-bit text: no 8-bit body, no "16bit".
  const std::string bruto = s.RawMessage(1);
  EXPECT_EQ(std::string::npos, bruto.find("16bit"));
  for (const char c : bruto) ASSERT_LT(static_cast<unsigned char>(c), 0x80);
}

TEST_F(Smtp, MethodZeroSendsTheEditorPartsAndACopyToTheSender) {
  SmtpServer& s = Servidor();
  ConfiguracaoEmail& c = ConfigEmail();
  const EnvioSmtp e = Envio(s);
  // With 0 the account comes from the settings filled in below, so `EnviarEMail` is given no
  // server of its own; `e` only lends them the test server's data.
  c.Xemail_UsarConfiguracaoJUVParaEnvio = 0;
  c.xemail_SMTP_SERVIDOR = e.servidorSmtp;
  c.xemail_SMTP_PORTA = e.portaSmtp;
  c.xemail_SMTP_TIPO_AUTENTICACAO = "S";
  c.xemail_SMTP_AUTENTICACAO_SSL = "N";
  c.xemail_SMTP_CONTA = e.contaSmtp;
  c.xemail_SMTP_SENHA = e.senhaSmtp;
  c.xemail_SMTP_ARQUIVO_CA = e.arquivoCa;
  c.xemail_EMAIL = "vyn@empresa.test";
  c.xemail_remetente = "VYN";
  c.xemail_POP_CONTA = "copia@empresa.test";
  c.xemail_assinatura_email = "<html><b>Assinatura</b></html>";

  // This call also returns 0, like the real sends below, so the result does not tell whether a
  // mail went out; the server's message count does.
  EXPECT_EQ(0, EnviarEMail("", "dest@cliente.test", "Pedido", "Olá\rmundo", true, {}, ""));  // the dialog: not confirmed
  EXPECT_EQ(0u, s.MessageCount());
  const std::string anexo = Arquivo("pedido.pdf", "%PDF-1.4");
  EXPECT_EQ(0, EnviarEMail("", "dest@cliente.test", "Pedido", "Olá\rmundo", false, {"", anexo}, ""));

  const json m = s.WaitMessages(1)[0];
  // The address in the POP account is added to the envelope as a second recipient and gets the
  // copy.
  EXPECT_EQ((json{"dest@cliente.test", "copia@empresa.test"}), m["rcpt_tos"]);
  const json& p = m["parts"];
  // Five parts in reading order: the mixed container, the alternative inside it, its plain and
  // HTML versions, then the attachment.
  ASSERT_EQ(5u, p.size()) << p.dump();
  EXPECT_EQ("multipart/mixed", p[0]["content_type"]);
  EXPECT_EQ("multipart/alternative", p[1]["content_type"]);
  EXPECT_EQ("text/plain", p[2]["content_type"]);
  EXPECT_EQ("utf-8", p[2]["charset"]);
  EXPECT_EQ("quoted-printable", p[2]["transfer_encoding"]);
  // The plain version turns the carriage return into CR LF and adds the signature after a blank
  // line, with its tags removed.
  EXPECT_EQ("Olá\r\nmundo\r\n\r\nAssinatura", Payload(p[2]));
  EXPECT_EQ("text/html", p[3]["content_type"]);
  // The signature's own `<html>` wrapper is gone: body and signature share one pair, so the result
  // is a single document.
  EXPECT_EQ("<html> Olá<br />mundo<br /><br /><b>Assinatura</b></html>", Payload(p[3]));
  EXPECT_EQ("pedido.pdf", p[4]["filename"]);
  EXPECT_TRUE(spy_->Caixas().empty());

  // Without attachments the message itself is the alternative.
  EXPECT_EQ(0, EnviarEMail("", "dest@cliente.test", "Só texto", "", false, {}, ""));
  const json s2 = s.WaitMessages(2)[1];
  // With no attachment there is no mixed container, so the parts move up by one and the HTML
  // version is at index 2.
  EXPECT_EQ("multipart/alternative", s2["parts"][0]["content_type"]);
  EXPECT_EQ("<html> <br /><b>Assinatura</b></html>", Payload(s2["parts"][2]));  // a blank body: the signature

  // A POP account that is a login name, not an address, only loses the copy.
  c.xemail_POP_CONTA = "usuario.pop";
  EXPECT_EQ(0, EnviarEMail("", "dest@cliente.test", "Sem cópia", "", false, {}, ""));
  // The envelope is down to one recipient and the call still returns 0, without a box.
  EXPECT_EQ((json{"dest@cliente.test"}), s.WaitMessages(3)[2]["rcpt_tos"]);
  EXPECT_TRUE(spy_->Caixas().empty());
}

TEST_F(Smtp, TestOnlyLogsInAndSendsNothing) {
  SmtpServer& s = Servidor();
  std::string erro;
  EXPECT_TRUE(EnviaMailSistema(nullptr, Envio(s), true, erro, true)) << erro;
  EXPECT_EQ("", erro);
  EnvioSmtp e = Envio(s);
  // The wrong password contains the right one, so the search below would find it in the error text
  // if what was typed were repeated there.
  e.senhaSmtp = "errada-" + s.Password();
  EXPECT_FALSE(EnviaMailSistema(nullptr, e, true, erro, true));
  EXPECT_EQ(0u, erro.find("Erro: \r")) << erro;
  // The server was reached and refused the login, so the text about failed communication must not
  // appear; it belongs to the connection cases further down.
  EXPECT_EQ(std::string::npos, erro.find("Falha na comunicação"));
  EXPECT_EQ(std::string::npos, erro.find(e.senhaSmtp));
  EXPECT_TRUE(spy_->Caixas().empty());
  EXPECT_EQ(0u, s.MessageCount());

  // Not quiet: the same texts in boxes, the error text left empty.
  EXPECT_FALSE(EnviaMailSistema(nullptr, e, true, erro, false));
  // `erro` still held the text of the quiet call before, so this also shows that it is cleared
  // when the message goes to a box.
  EXPECT_EQ("", erro);
  ASSERT_EQ(1u, spy_->Caixas().size());
  EXPECT_EQ(0u, spy_->Caixas()[0].texto.find("Erro: \r"));
}

TEST_F(Smtp, AWrongPasswordFailsTheSendAndTheRetryIsAsked) {
  SmtpServer& s = Servidor();
  EnvioSmtp e = Envio(s);
  e.senhaSmtp = "errada";
  std::string erro;
  EXPECT_FALSE(EnviaMailSistema(nullptr, e, false, erro, true));
  EXPECT_EQ(0u, erro.find("Ocorreu um erro ao tentar enviar o email\r")) << erro;
  EXPECT_EQ(std::string::npos, erro.find("errada"));
  // The empty spy shows that a quiet call neither reports in a box nor offers the retry; the text
  // in `erro` is all the caller gets.
  EXPECT_TRUE(spy_->Caixas().empty());  // quiet: no question

  auto sim = std::make_shared<SimUmaVez>();
  SetNotifier(sim);
  EXPECT_FALSE(EnviaMailSistema(nullptr, e, false, erro, false));
  std::vector<std::string> textos;
  // The fixed sentence is exactly 40 bytes long, so the cut drops the detail after it, and the
  // shorter question stays whole.
  for (const Caixa& c : sim->Caixas()) textos.push_back(c.texto.substr(0, 40));
  const std::string falhou = std::string("Ocorreu um erro ao tentar enviar o email").substr(0, 40);
  // First try fails, the answer is yes, the second try fails, the answer is no: two errors and two
  // questions, then the call gives up.
  EXPECT_EQ((std::vector<std::string>{falhou, "Deseja tentar enviar novamente ?", falhou,
                                      "Deseja tentar enviar novamente ?"}),
            textos);
  EXPECT_EQ(0u, s.MessageCount());
}

TEST_F(Smtp, NoAuthenticationConnectsWithoutAnAccount) {
  SmtpServer& s = Servidor();
  EnvioSmtp e = Envio(s);
  e.tipoAutenticacao = "N";
  e.contaSmtp.clear();
  e.senhaSmtp.clear();
  std::string erro;
  EXPECT_TRUE(EnviaMailSistema(nullptr, e, true, erro, true)) << erro;
  ASSERT_TRUE(EnviaMailSistema(nullptr, e, false, erro, true)) << erro;
  // A null login means that the server saw no authentication, although the mail was accepted.
  EXPECT_TRUE(s.WaitMessages(1)[0]["login"].is_null());
  // With authentication an empty account does not even connect.
  e.tipoAutenticacao = "S";
  EXPECT_FALSE(EnviaMailSistema(nullptr, e, false, erro, true));
  // The text is bare, without the "Erro: \r" line that a tried and failed connection puts before
  // it.
  EXPECT_EQ("Falha na comunicação com o servidor de email SMTP, não foi possivel fazer o envio de email.", erro);
}

// One row of the TLS table: the server's mode, the client's setting and host, whether the private
// authority is given, and whether the login test must succeed.
struct CasoTls {
  const char* nome;
  SmtpServer::Tls tls;
  const char* ssl;
  const char* host;
  bool comCa;
  bool conecta;
};

TEST_F(Smtp, BothTlsModesNeedATrustedCertificateForTheRightHost) {
  const std::vector<CasoTls> casos = {
      {"starttls trusted", SmtpServer::Tls::StartTls, "N", "localhost", true, true},
      {"starttls untrusted", SmtpServer::Tls::StartTls, "N", "localhost", false, false},
      {"starttls wrong host", SmtpServer::Tls::StartTls, "N", "127.0.0.1", true, false},
      {"implicit trusted", SmtpServer::Tls::Implicit, "S", "localhost", true, true},
      {"implicit as \"1\"", SmtpServer::Tls::Implicit, "1", "localhost", true, true},
      {"implicit untrusted", SmtpServer::Tls::Implicit, "S", "localhost", false, false},
      {"implicit wrong host", SmtpServer::Tls::Implicit, "S", "127.0.0.1", true, false},
      {"implicit server, plain client", SmtpServer::Tls::Implicit, "N", "localhost", true, false},
  };
  // Both modes are needed at once and `Servidor` keeps a single server, so the two are made here
  // and reused by all cases.
  SmtpServer starttls(SmtpServer::Tls::StartTls), implicito(SmtpServer::Tls::Implicit);
  for (const CasoTls& c : casos) {
    // A plain client never hears an implicit server's greeting: only the
    // response time ends that case, so the cases that fail wait less.
    SetTempoRespostaSmtp(c.conecta ? test::kWaitLimit : std::chrono::milliseconds(2000));
    const SmtpServer& s = c.tls == SmtpServer::Tls::Implicit ? implicito : starttls;
    EnvioSmtp e = Envio(s);
    e.sslSmtp = c.ssl;
    e.servidorSmtp = c.host;
    // Without the file the private authority is unknown to the client, which is what makes the
    // server untrusted.
    if (!c.comCa) e.arquivoCa.clear();
    std::string erro;
    EXPECT_EQ(c.conecta, EnviaMailSistema(nullptr, e, true, erro, true)) << c.nome << ": " << erro;
    if (!c.conecta) {
      EXPECT_EQ(0u, erro.find("Erro: \r")) << c.nome;
      // A failed connection gives two pieces: the detail after "Erro: \r", then the general
      // sentence on a new line.
      EXPECT_NE(std::string::npos, erro.find("\r\nFalha na comunicação com o servidor de email SMTP")) << c.nome;
    }
  }
  EXPECT_EQ(0u, starttls.MessageCount() + implicito.MessageCount());
}

TEST_F(Smtp, AServerDownOrStalledFailsWithinTheResponseTime) {
  // Short enough that a stalled server ends the call soon; the fixture's own limit would make the
  // time check below pointless.
  SetTempoRespostaSmtp(std::chrono::seconds(1));
  SmtpServer& s = Servidor();
  const EnvioSmtp e = Envio(s);
  // A paused server does not answer, so the calls can end by the response time alone. Both the
  // login test and the real send are tried.
  s.Pause();
  std::string erro;
  const auto inicio = std::chrono::steady_clock::now();
  EXPECT_FALSE(EnviaMailSistema(nullptr, e, true, erro, true));
  EXPECT_NE(std::string::npos, erro.find("Falha na comunicação")) << erro;
  EXPECT_FALSE(EnviaMailSistema(nullptr, e, false, erro, true));
  EXPECT_NE(std::string::npos, erro.find("Falha na comunicação")) << erro;
  // The two calls together must stay under the general waiting limit, which leaves room over their
  // one second for a slow machine.
  EXPECT_LT(std::chrono::steady_clock::now() - inicio, test::kWaitLimit);
  s.Resume();
  s.Stop();
  // `e` still names the port of the server now stopped, so this is the other failure, with nobody
  // listening; the text has the same two pieces.
  EXPECT_FALSE(EnviaMailSistema(nullptr, e, false, erro, true));
  EXPECT_EQ(0u, erro.find("Erro: \r")) << erro;
  EXPECT_NE(std::string::npos, erro.find("\r\nFalha na comunicação")) << erro;
}

TEST_F(Smtp, APortThatIsNoNumberIsPort25) {
  // The test needs the connection to port 25 to fail, because the port is read from the error
  // text; a listener there would change the result.
  if (test::LoopbackPortAccepts(25)) GTEST_SKIP() << "a mail server listens on port 25 here";
  EnvioSmtp e;
  e.servidorSmtp = "127.0.0.1";
  e.portaSmtp = "abc";
  e.tipoAutenticacao = "N";
  e.emailRemetente = "vyn@empresa.test";
  e.destinatarios = "gerente@cliente.test";
  std::string erro;
  EXPECT_FALSE(EnviaMailSistema(nullptr, e, false, erro, true));
  EXPECT_NE(std::string::npos, erro.find("port 25")) << erro;
  // "0" is a number, so it does not fall back to 25 as "abc" does, and the bare text shows that no
  // connection was tried.
  e.portaSmtp = "0";  // no connection is tried
  EXPECT_FALSE(EnviaMailSistema(nullptr, e, false, erro, true));
  EXPECT_EQ("Falha na comunicação com o servidor de email SMTP, não foi possivel fazer o envio de email.", erro);
}

TEST_F(Smtp, LineBreaksInHeaderFieldsAndMissingAttachmentsSendNothing) {
  SmtpServer& s = Servidor();
  std::string erro;
  EnvioSmtp e = Envio(s);
  // Copied as it is, the line break would end the subject and the rest would become a header of
  // its own, adding a recipient.
  e.assunto = "Oi\r\nBcc: todos@cliente.test";
  EXPECT_FALSE(EnviaMailSistema(nullptr, e, false, erro, true));
  EXPECT_EQ("Quebra de linha não permitida no campo assunto do email.", erro);
  e = Envio(s);
  // A lone line feed is refused too, and the next case does the same for a lone carriage return at
  // the very end of the name.
  e.destinatarios = "a@x.test\nb@y.test";
  EXPECT_FALSE(EnviaMailSistema(nullptr, e, false, erro, true));
  EXPECT_EQ("Quebra de linha não permitida no campo destinatários do email.", erro);
  e = Envio(s);
  e.nomeRemetente = "Eu\r";
  EXPECT_FALSE(EnviaMailSistema(nullptr, e, false, erro, true));
  EXPECT_EQ("Quebra de linha não permitida no campo remetente do email.", erro);
  e = Envio(s);
  e.anexos = {(pasta_ / "falta.pdf").string()};
  EXPECT_FALSE(EnviaMailSistema(nullptr, e, false, erro, true));
  // This text has the general sentence first, unlike the line-break refusals, and names the full
  // path that was not found.
  EXPECT_EQ("Ocorreu um erro ao tentar enviar o email\rAnexo não encontrado: \"" + e.anexos[0] + "\"", erro);
  EXPECT_EQ(0u, s.MessageCount());
}

TEST_F(Smtp, NoUsableRecipientFailsBeforeConnectingAndPrintsNothing) {
  SmtpServer& s = Servidor();
  // An empty list and lists made of separators and blanks alone: skipping empty entries leaves
  // nobody to send to.
  for (const char* lista : {"", " ; , ", ";", " ,, ;; "}) {
    EnvioSmtp e = Envio(s);
    e.destinatarios = lista;
    std::string erro;
    ::testing::internal::CaptureStdout();
    // Nothing but the call runs while output is captured. The checks come after, since a failed
    // check prints to standard output and would end up in the captured text.
    const bool enviou = EnviaMailSistema(nullptr, e, false, erro, true);
    const std::string saida = ::testing::internal::GetCapturedStdout();
    EXPECT_FALSE(enviou) << '"' << lista << '"';
    EXPECT_EQ("Ocorreu um erro ao tentar enviar o email\rNenhum destinatário informado para o email.", erro)
        << '"' << lista << '"';
    EXPECT_EQ("", saida) << '"' << lista << '"';
  }
  // A test only logs in: it needs no recipient.
  EnvioSmtp e = Envio(s);
  e.destinatarios = "";
  std::string erro;
  EXPECT_TRUE(EnviaMailSistema(nullptr, e, true, erro, true)) << erro;
  // Nothing of a good send reaches standard output either.
  ::testing::internal::CaptureStdout();
  EXPECT_TRUE(EnviaMailSistema(nullptr, Envio(s), false, erro, true)) << erro;
  EXPECT_EQ("", ::testing::internal::GetCapturedStdout());
  // Waits for the one good mail before counting, so the exact count also proves that none of the
  // refused lists sent anything.
  s.WaitMessages(1);
  EXPECT_EQ(1u, s.MessageCount());
}

struct CasoEndereco {
  const char* destinatarios;
  const char* recusado;  // the entry the error names; "" when the mail goes out
  std::vector<std::string> envelope;
  const char* para;  // the To header parsed back
};

TEST_F(Smtp, EveryEnvelopeAddressIsOneMailboxAndQuotedNamesKeepTheirCommas) {
  const std::vector<CasoEndereco> casos = {
      {"a@x.test> NOTIFY=SUCCESS,FAILURE", "a@x.test> NOTIFY=SUCCESS", {}, ""},
      {"<a@x.test> ORCPT=rfc822;b@y.test", "<a@x.test> ORCPT=rfc822", {}, ""},
      {"not an address", "not an address", {}, ""},
      {"ok@x.test; a b@x.test", "a b@x.test", {}, ""},
      {"a@b@x.test", "a@b@x.test", {}, ""},
      {"Nome <a@x.test", "Nome <a@x.test", {}, ""},
      {"Nome <>", "Nome <>", {}, ""},
      {"Nome <a@x.test >", "Nome <a@x.test >", {}, ""},
      {"a\x01@x.test", "a\x01@x.test", {}, ""},
      {"@x.test", "@x.test", {}, ""},
      {"a@", "a@", {}, ""},
      {"\"Silva, Joao\" <j@x.test>", "", {"j@x.test"}, "\"Silva, Joao\" <j@x.test>"},
      {"\"Silva; Joao\" <j@x.test>, m@y.test", "", {"j@x.test", "m@y.test"}, "\"Silva; Joao\" <j@x.test>, m@y.test"},
      {"\"Ana \\\"Chefe\\\", RH\" <a@x.test>;", "", {"a@x.test"}, "\"Ana \\\"Chefe\\\", RH\" <a@x.test>"},
      {"João da Silva <j@x.test>, \"Gonçalves, Zé\" <z@y.test>", "", {"j@x.test", "z@y.test"},
       "João da Silva <j@x.test>, \"Gonçalves, Zé\" <z@y.test>"},
  };
  SmtpServer& s = Servidor();
  size_t enviados = 0;
  for (const CasoEndereco& c : casos) {
    EnvioSmtp e = Envio(s);
    e.destinatarios = c.destinatarios;
    std::string erro;
    const bool enviou = EnviaMailSistema(nullptr, e, false, erro, true);
    if (*c.recusado) {
      EXPECT_FALSE(enviou) << c.destinatarios;
      EXPECT_EQ("Ocorreu um erro ao tentar enviar o email\rEndereço de email inválido: \"" + std::string(c.recusado) +
                    "\"",
                erro)
          << c.destinatarios;
      // The count has not moved, so the refusal came before any mail was handed over.
      EXPECT_EQ(enviados, s.MessageCount()) << c.destinatarios;
      continue;
    }
    ASSERT_TRUE(enviou) << c.destinatarios << ": " << erro;
    // `enviados` grows by one for each accepted case, and the newest message is the last in the
    // list.
    const json m = s.WaitMessages(++enviados).back();
    EXPECT_EQ(json(c.envelope), m["rcpt_tos"]) << c.destinatarios;
    EXPECT_EQ(c.para, m["headers"]["To"]) << c.destinatarios;
  }
  // Non-ASCII names travel encoded.
  const std::string bruto = s.RawMessage(enviados);
  EXPECT_NE(std::string::npos, bruto.find("To: =?UTF-8?B?")) << bruto.substr(0, 600);

  // The sender's address is checked the same way.
  EnvioSmtp e = Envio(s);
  // The sender goes into a command of the same form, so the text after ">" would be read as an
  // option there too.
  e.emailRemetente = "vyn@empresa.test> SIZE=1";
  std::string erro;
  EXPECT_FALSE(EnviaMailSistema(nullptr, e, false, erro, true));
  EXPECT_EQ("Ocorreu um erro ao tentar enviar o email\rEndereço de email do remetente inválido: \"" + e.emailRemetente +
                "\"",
            erro);
  EXPECT_EQ(enviados, s.MessageCount());
}

TEST_F(Smtp, LongHeadersAreFoldedAndArriveWhole) {
  std::string palavras, ascii, acentos;
  while (palavras.size() < 1200) palavras += "produção ";
  // The cut counts bytes and could land inside a two-byte ç or ã; the loop below then drops the
  // broken end, which would not be valid UTF-8.
  palavras.resize(1200);
  while (palavras.back() & 0x80) palavras.pop_back();  // whole characters
  for (int i = 0; ascii.size() < 1200; ++i) ascii += "palavra" + std::to_string(i) + " ";
  ascii.resize(1200);
  while (acentos.size() < 1200) acentos += "ç";
  // Each subject is hard to fold in its own way: 1200 letters with no blank to break at, plain
  // words, accented words, accents with no blank, and a last word of 80 letters that does not fit
  // on a 78-character line even alone.
  const std::vector<std::string> assuntos = {std::string(1200, 'x'), ascii, palavras, acentos,
                                              std::string(70, 'y') + " " + std::string(80, 'z')};
  std::string muitos;
  // Forty names with accents make a To header as long as the subjects. The list ends in a
  // separator, which adds no recipient.
  for (int i = 0; i < 40; ++i) muitos += "\"Destinatário número " + std::to_string(i) + "\" <d" + std::to_string(i) + "@cliente.test>, ";
  SmtpServer& s = Servidor();
  size_t n = 0;
  for (const std::string& assunto : assuntos) {
    EnvioSmtp e = Envio(s);
    e.assunto = assunto;
    e.destinatarios = muitos;
    std::string erro;
    ASSERT_TRUE(EnviaMailSistema(nullptr, e, false, erro, true)) << assunto.substr(0, 20) << ": " << erro;
    const json m = s.WaitMessages(++n).back();
    EXPECT_EQ(assunto, m["headers"]["Subject"]) << assunto.substr(0, 20);
    EXPECT_EQ(40u, m["rcpt_tos"].size());
    const std::string bruto = s.RawMessage(n);
    // The header block ends at the first empty line; the body has its own line lengths and is left
    // out of the check.
    const std::string cabecalho = bruto.substr(0, bruto.find("\r\n\r\n"));
    std::istringstream linhas(cabecalho);
    // 78 and the CR; curl's own Content-Type line with its boundary is longer.
    for (std::string linha; std::getline(linhas, linha);)
      if (!linha.starts_with("Content-Type:")) EXPECT_LE(linha.size(), 79u) << assunto.substr(0, 20) << ": " << linha;
  }
  const std::string para = s.WaitMessages(1)[0]["headers"]["To"];
  // The last recipient is looked for, since a header cut short while folding would lose its end
  // first.
  EXPECT_NE(std::string::npos, para.find("Destinatário número 39 <d39@cliente.test>")) << para;
}

}  // namespace
}  // namespace vyn::util
