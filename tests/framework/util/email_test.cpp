// The mail routines that need no server: the plain text of the editor's
// HTML, the parts built from it, the mail program and the methods this
// platform lacks.
#include "framework/util/email.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "framework/util/notifier_spy.h"
#include "support/wait.h"

namespace vyn::util {
namespace {

namespace fs = std::filesystem;

// The text leaves out what a reader of the page would not see: the contents of head, style and
// script go, even when the script holds a "<" of its own. Two br tags give an empty line, while
// two paragraphs are parted by a single newline and none is left at the end. A no-break blank
// stays beside the ordinary one instead of merging with it. "&#0;" becomes U+FFFD, and an unknown
// entity or a lone "&" is kept as typed.
TEST(TextoDoHtml, TagsEntitiesBreaksAndBlanks) {
  const std::vector<std::pair<std::string, std::string>> casos = {
      {"<html> Olá<br />mundo<br /><br /><b>Assinatura</b></html>", "Olá\nmundo\n\nAssinatura"},
      {"<p>um</p><p>dois</p>", "um\ndois"},
      {"a&amp;b &lt;c&gt; &quot;d&quot; &nbsp;e", "a&b <c> \"d\" \u00A0e"},
      {"&ccedil;&atilde;o &Eacute; &euro;5 &#231;&#xE7; &#0; &bogus; & solto", "ção É €5 çç \uFFFD &bogus; & solto"},
      {"<head><title>t</title><style>p{}</style></head><body>x<script>if(a<b)y()</script>z</body>", "xz"},
      {"  muitos \r\n\t brancos  ", "muitos brancos"},
      {"<table><tr><td>a</td><td>b</td></tr><tr><td>c</td></tr></table>", "ab\nc"},
      {"sem fim <b", "sem fim"},
      {"<STYLE>x</STYLE>ok", "ok"},
  };
  for (const auto& [html, texto] : casos) EXPECT_EQ(texto, TextoDoHtml(html)) << html;
}

// The blank at which a line breaks is replaced by the CRLF, not kept, and a lone "\n" in the input
// comes out as "\r\n" too.
TEST(QuebraLinhas, BreaksAtTheLastBlankWithinTheWidth) {
  EXPECT_EQ("abc def\r\nghi", QuebraLinhas("abc def ghi", 8));
  EXPECT_EQ("abcdefgh\r\nij", QuebraLinhas("abcdefghij", 8));  // no blank: cut at the width
  EXPECT_EQ("curta\r\n\r\noutra", QuebraLinhas("curta\n\noutra", 80));
  // "ação ação" is 9 characters but 13 bytes, so counting bytes would already break after the
  // first word.
  EXPECT_EQ("ação ação\r\nação", QuebraLinhas("ação ação ação", 9));  // characters, not bytes
  const std::string longa = std::string(79, 'a') + " " + std::string(10, 'b');
  // The blank is the 80th character: the first line keeps the 79 letters before it. A text of
  // exactly 80 characters is not broken.
  EXPECT_EQ(std::string(79, 'a') + "\r\n" + std::string(10, 'b'), QuebraLinhas(longa, 80));
  EXPECT_EQ(std::string(80, 'a'), QuebraLinhas(std::string(80, 'a'), 80));
  EXPECT_EQ("", QuebraLinhas("", 80));
}

// The plain text comes before the HTML because readers of multipart/alternative prefer the last
// part they can show. The field pai holds the index of the enclosing part in partes, and -1 means
// directly under the message itself.
TEST(PartesDoHtml, AlternativeAloneOrInsideMixedWithAttachments) {
  const MensagemEmail sem = MontaPartesDoHtml("<p>Olá</p>", {});
  EXPECT_EQ("multipart/alternative", sem.tipo);
  ASSERT_EQ(2u, sem.partes.size());
  EXPECT_EQ("text/plain", sem.partes[0].tipo);
  EXPECT_EQ("Olá", sem.partes[0].conteudo);
  EXPECT_EQ("text/html", sem.partes[1].tipo);
  EXPECT_EQ("<p>Olá</p>", sem.partes[1].conteudo);
  EXPECT_EQ(-1, sem.partes[1].pai);

  const MensagemEmail com = MontaPartesDoHtml("x", {"/tmp/a.pdf", "/tmp/b.txt"});
  EXPECT_EQ("multipart/mixed", com.tipo);
  // Five parts: the alternative container at 0, its two texts pointing back to it with pai 0, then
  // one part for each of the two files at the top level.
  ASSERT_EQ(5u, com.partes.size());
  EXPECT_EQ("multipart/alternative", com.partes[0].tipo);
  EXPECT_EQ(0, com.partes[1].pai);
  EXPECT_EQ(0, com.partes[2].pai);
  EXPECT_EQ("/tmp/a.pdf", com.partes[3].arquivo);
  // The content id is the file name alone, while arquivo keeps the whole path.
  EXPECT_EQ("a.pdf", com.partes[3].contentId);
  EXPECT_EQ(-1, com.partes[4].pai);
}

TEST(VersoesSsl, SettingsNumbersBothWays) {
  EXPECT_EQ(TSSLVersion::sslvTLSv1, IntToSSLVersion(0));
  EXPECT_EQ(TSSLVersion::sslvSSLv2, IntToSSLVersion(1));
  EXPECT_EQ(TSSLVersion::sslvSSLv23, IntToSSLVersion(2));
  EXPECT_EQ(TSSLVersion::sslvSSLv3, IntToSSLVersion(3));
  // A number outside 0 to 3 gives the same version as 1, so 9 does not survive the way there and
  // back.
  EXPECT_EQ(TSSLVersion::sslvSSLv2, IntToSSLVersion(9));
  EXPECT_EQ(0, SSLVersionToInt(TSSLVersion::sslvTLSv1));
  EXPECT_EQ(1, SSLVersionToInt(TSSLVersion::sslvSSLv2));
  EXPECT_EQ(2, SSLVersionToInt(TSSLVersion::sslvSSLv23));
  EXPECT_EQ(3, SSLVersionToInt(TSSLVersion::sslvSSLv3));
}

// These tests change settings and a notifier that outlive a single test, so the fixture saves and
// restores them around each one. The spy collects the message boxes, and the directory holds the
// fake mail program and its output.
class MetodosDeEnvio : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes running at the same time apart. Removing the directory
    // first clears what an earlier process with the same id may have left.
    pasta_ = fs::temp_directory_path() / ("vyn_mail_" + std::to_string(getpid()));
    fs::remove_all(pasta_);
    fs::create_directories(pasta_);
    SetNotifier(spy_);
    // ConfigEmail() hands out the live settings by reference, so this copy must be taken before a
    // test writes to them.
    salvo_ = ConfigEmail();
  }
  void TearDown() override {
    ConfigEmail() = salvo_;
    SetNotifier(nullptr);
    fs::remove_all(pasta_);
  }
  // A mail program that writes the arguments it got, one a line.
  std::string ProgramaFalso() const {
    const fs::path p = pasta_ / "mailer";
    // The stream is a temporary, closed at the end of this statement. Linux refuses to execute a
    // file still open for writing. The script writes to args.tmp and then renames it, so args
    // appears only once it is complete.
    std::ofstream(p) << "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" << (pasta_ / "args.tmp").string() << "'\nmv '"
                     << (pasta_ / "args.tmp").string() << "' '" << (pasta_ / "args").string() << "'\n";
    // Without the execute bit the script could not be started.
    fs::permissions(p, fs::perms::owner_all);
    return p.string();
  }
  // Polls every 10 ms, because the program may still be running when EnviarEMail returns. Past the
  // limit it returns a text that matches no expected arguments, so the test fails with a readable
  // reason instead of hanging.
  std::string EsperaArgumentos() const {
    const auto limite = std::chrono::steady_clock::now() + test::kWaitLimit;
    while (!fs::exists(pasta_ / "args")) {
      if (std::chrono::steady_clock::now() > limite) return "(the program never ran)";
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::ifstream in(pasta_ / "args");
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  fs::path pasta_;
  ConfiguracaoEmail salvo_;
  std::shared_ptr<test::NotifierSpy> spy_ = std::make_shared<test::NotifierSpy>();
};

TEST_F(MetodosDeEnvio, MailProgramGetsTheComposeLineWithoutAShell) {
  // The value 2 selects sending through the mail program whose path is the last argument.
  ConfigEmail().Xemail_UsarConfiguracaoJUVParaEnvio = 2;
  // Blanks, a double quote, "$(...)" and ";" reach the program as they are.
  EXPECT_EQ(0, EnviarEMail("Eu", "a@x.test,b@y.test", "Pedido \"12\" $(id); ok", "corpo", false,
                           {"/tmp/um arquivo.pdf", "", "/tmp/dois.txt"}, ProgramaFalso()));
  // The program gets two arguments: the option, and the whole compose line as one. The empty
  // attachment name is skipped, and neither the sender nor the body appears in the line.
  EXPECT_EQ("-compose\nto='a@x.test,b@y.test',subject='Pedido \"12\" $(id); ok',"
            "attachment='/tmp/um arquivo.pdf,/tmp/dois.txt'\n",
            EsperaArgumentos());
  EXPECT_TRUE(spy_->Caixas().empty());
}

TEST_F(MetodosDeEnvio, MailProgramRefusesSingleQuotesAndReportsAMissingProgram) {
  ConfigEmail().Xemail_UsarConfiguracaoJUVParaEnvio = 2;
  const std::string programa = ProgramaFalso();
  // Single quotes delimit the values in the compose line, so one inside a recipient, subject or
  // attachment would end its value early. Each of the three places is tried alone.
  EXPECT_EQ(-1, EnviarEMail("", "a@x.test", "D'Ávila", "", false, {}, programa));
  EXPECT_EQ(-1, EnviarEMail("", "a'@x.test", "ok", "", false, {}, programa));
  EXPECT_EQ(-1, EnviarEMail("", "a@x.test", "ok", "", false, {"/tmp/o'brien.pdf"}, programa));
  EXPECT_FALSE(fs::exists(pasta_ / "args"));
  EXPECT_EQ(-1, EnviarEMail("", "a@x.test", "ok", "", false, {}, (pasta_ / "nao-existe").string()));
  const auto caixas = spy_->Caixas();
  // One box for each failed call: three refusals, then the program that does not exist, whose box
  // names its path.
  ASSERT_EQ(4u, caixas.size());
  EXPECT_EQ("Aspas simples não são permitidas nos destinatários, no assunto nem nos anexos do email.",
            caixas[0].texto);
  EXPECT_NE(std::string::npos, caixas[3].texto.find("nao-existe"));
}

TEST_F(MetodosDeEnvio, OutlookAndMapiAreNotOnThisPlatform) {
  // 1 selects Outlook and 3 selects MAPI. Both return -1 and show one box, whatever the flag
  // before the attachments says.
  ConfigEmail().Xemail_UsarConfiguracaoJUVParaEnvio = 1;
  EXPECT_EQ(-1, EnviarEMail("Eu", "a@x.test", "s", "c", true, {}, ""));
  ConfigEmail().Xemail_UsarConfiguracaoJUVParaEnvio = 3;
  EXPECT_EQ(-1, EnviarEMail("Eu", "a@x.test", "s", "c", false, {}, ""));
  const auto caixas = spy_->Caixas();
  ASSERT_EQ(2u, caixas.size());
  EXPECT_EQ("Envio pelo Outlook não disponível nesta plataforma", caixas[0].texto);
  EXPECT_EQ("Envio por MAPI não disponível nesta plataforma", caixas[1].texto);
}

TEST_F(MetodosDeEnvio, WithoutTheEditorTheDialogIsNotConfirmed) {
  std::string dest = "a@x.test", assunto = "s", html = "<b>x</b>";
  std::vector<std::string> anexos;
  MensagemEmail m;
  // The true asks for the dialog. The result is then false, as if the user had cancelled, and the
  // HTML stays untouched.
  EXPECT_FALSE(MontaMailTela(dest, assunto, html, true, m, anexos, ""));
  EXPECT_FALSE(EnviaMailTela(dest, assunto, html, true, anexos, ""));
  EXPECT_EQ("<b>x</b>", html);
  EXPECT_FALSE(EditorHtml(html));
  EXPECT_EQ("<b>x</b>", html);

  // Without the dialog the message is built at once. The signature loses its own html tags,
  // whatever their case, and is joined to the body after a br inside a single html element, which
  // is written back to the caller's string.
  EXPECT_TRUE(MontaMailTela(dest, assunto, html, false, m, anexos, "<HTML><i>Eu</i></html>"));
  EXPECT_EQ("<html> <b>x</b><br /><i>Eu</i></html>", html);
  EXPECT_EQ("multipart/alternative", m.tipo);

  std::vector<std::string> falta = {"", (pasta_ / "falta.pdf").string()};
  // The call above rewrote html, so it starts afresh here.
  html = "x";
  EXPECT_FALSE(MontaMailTela(dest, assunto, html, false, m, falta, ""));
  // A single box: the empty attachment name is skipped without complaint, and the unconfirmed
  // calls above showed nothing.
  ASSERT_EQ(1u, spy_->Caixas().size());
  EXPECT_EQ("\"" + (pasta_ / "falta.pdf").string() + "\" não encontrado!", spy_->Caixas()[0].texto);
}

}  // namespace
}  // namespace vyn::util
