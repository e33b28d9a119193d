#pragma once
// E-mail of the framework: the library's own SMTP sender (libcurl), the
// external mail program started with a compose line, and the settings the
// host gives them. Outlook automation and Simple MAPI do not exist here:
// those methods show a box and answer -1. The HTML mail editor belongs to
// the desktop framework, whose start installs it (SetEditorEmail); without
// it a mail that asks for the editor is not confirmed and nothing is sent.
//
// Every TLS connection is TLS 1.2 or later with the certificate and the host
// name checked (the settings' SSL versions name protocols that are broken).
// Passwords never reach a log line or an error text.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace vyn::util {

// The installation's mail settings, assigned by the host (empty in the
// server). Texts as the settings screens store them.
struct ConfiguracaoEmail {
  std::string xemail_POP_SERVIDOR, xemail_POP_PORTA, xemail_POP_SENHA, xemail_POP_CONTA;
  std::string xemail_POP_AUTENTICACAO_SSL;
  int32_t xemail_POP_VersaoSSL = 0;
  std::string xemail_EMAIL;       // sender address
  std::string xemail_remetente;   // sender name
  std::string xemail_SMTP_SERVIDOR, xemail_SMTP_PORTA;
  std::string xemail_SMTP_TIPO_AUTENTICACAO;  // first character "N": no login
  std::string xemail_SMTP_AUTENTICACAO_SSL;   // "S" or "1": TLS from the first byte
  std::string xemail_SMTP_CONTA, xemail_SMTP_SENHA;
  int32_t xemail_SMTP_VersaoSSL = 0;
  // PEM file of the CA that signed the server's certificate; empty: the
  // system's trusted CAs.
  std::string xemail_SMTP_ARQUIVO_CA;
  std::string xemail_assinatura_email;  // HTML
  // 0 SMTP, 1 Outlook, 2 external mail program, 3 Simple MAPI.
  int32_t Xemail_UsarConfiguracaoJUVParaEnvio = 0;
};
// The one instance; the host writes it before it starts threads.
ConfiguracaoEmail& ConfigEmail();

// The settings screens' SSL versions (kept for them; the sender always asks
// for TLS 1.2 or later).
enum class TSSLVersion { sslvSSLv2, sslvSSLv23, sslvSSLv3, sslvTLSv1 };
TSSLVersion IntToSSLVersion(int valor);
int SSLVersionToInt(TSSLVersion versao);

// One part of a message. A container (multipart type) holds the parts whose
// `pai` is its index; `pai` -1 is the message itself.
struct ParteEmail {
  std::string tipo;              // "text/html", "multipart/alternative", ...
  std::string conteudo;          // text parts: UTF-8, sent quoted-printable
  std::string arquivo;           // attachments: the file, sent base64
  std::string contentId;         // without the angle brackets
  int pai = -1;
};

// A message's body parts and its own type; the envelope (sender,
// recipients, subject, identity) is set when it is sent.
struct MensagemEmail {
  std::string tipo = "multipart/mixed";
  std::vector<ParteEmail> partes;
};

// EnviaMailSistema's arguments, named as the settings.
struct EnvioSmtp {
  std::string servidorPop, portaPop, contaPop, senhaPop, sslPop;  // accepted; no POP connection is made
  int32_t versaoSslPop = 0;
  std::string servidorSmtp, portaSmtp;
  std::string tipoAutenticacao, sslSmtp;
  std::string contaSmtp, senhaSmtp;
  int32_t versaoSslSmtp = 0;
  std::string arquivoCa;
  std::string nomeRemetente, emailRemetente;
  std::string destinatarios;  // separated by ";" or ","
  std::string assunto;
  std::string corpo;          // HTML
  std::vector<std::string> anexos;
};

// Sends over SMTP, or only logs in when `somenteTeste`. Failures are
// reported in the information box, or into `erro` when `silencioso`; a
// failed send asks whether to try again (unless quiet). Without `mensagem`
// the message is one HTML part with the body plus the attachments.
// One envelope address as a send accepts it: local@domain, no blanks,
// brackets, quotes or controls.
bool EnderecoEmailValido(std::string_view endereco);

bool EnviaMailSistema(const MensagemEmail* mensagem, const EnvioSmtp& envio, bool somenteTeste, std::string& erro,
                      bool silencioso);

// The server's wait for each answer (10 s); tests shorten it.
void SetTempoRespostaSmtp(std::chrono::milliseconds tempo);

// What the HTML mail editor is given and, when the user confirms, gives
// back. Without `email` only the text is edited (no mail fields).
struct EdicaoEmail {
  bool email = true;
  std::string destinatarios, assunto;
  std::string html;
  std::vector<std::string> anexos;
};
// Shows the editor modally over `edicao`; true when the user confirmed,
// and then `edicao` holds what was edited.
using EditorEmail = std::function<bool(EdicaoEmail& edicao)>;
// The desktop's editor from now on; empty: none (the server's state).
void SetEditorEmail(EditorEmail editor);
EditorEmail GetEditorEmail();

// The message parts built from the editor's content: the plain text
// (TextoDoHtml, wrapped at 80) and the HTML, both in a multipart/alternative
// that a multipart/mixed holds when there are attachments.
MensagemEmail MontaPartesDoHtml(const std::string& html, const std::vector<std::string>& anexos);

// Fills the message from the HTML body and the signature. With `mostraEditor`
// the editor is shown on them, the recipients, the subject and the
// attachments; without an editor, or when the user leaves it, the mail is
// not confirmed (false) and nothing changes. Then checks that every
// attachment exists (the box names a missing one) and builds the parts;
// the arguments give back what was edited, `html` the editor's HTML.
bool MontaMailTela(std::string& destinatarios, std::string& assunto, std::string& html, bool mostraEditor,
                   MensagemEmail& mensagem, std::vector<std::string>& anexos, const std::string& assinatura);
// The same without the attachment check and without a message.
bool EnviaMailTela(std::string& destinatarios, std::string& assunto, std::string& html, bool mostraEditor,
                   std::vector<std::string>& anexos, const std::string& assinatura);
// The editor alone, without the mail fields: true when confirmed, and `html`
// is then the edited one; without an editor never confirmed, the HTML stays.
bool EditorHtml(std::string& html);

// Sends by the method of the settings (Xemail_UsarConfiguracaoJUVParaEnvio):
// 0 SMTP (0), 2 the mail program (0; -1 when a value holds a single quote or
// the program cannot start), 1 and 3 not on this platform (a box, -1).
int EnviarEMail(const std::string& nomeRemetente, const std::string& destinatarios, const std::string& assunto,
                const std::string& corpo, bool mostraDialogo, const std::vector<std::string>& anexos,
                const std::string& programaEmail);

// The text a reader sees in the HTML: tags dropped (head, style and script
// with their contents), line breaks for <br> and the ends of paragraphs,
// blocks and rows, entities decoded, runs of blanks made one.
std::string TextoDoHtml(std::string_view html);
// Lines longer than `largura` broken at their last blank within it (a word
// longer than the line is broken at the width); CR LF between lines.
std::string QuebraLinhas(std::string_view texto, size_t largura);

}  // namespace vyn::util
