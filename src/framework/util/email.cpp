/*
 * Turns an HTML body and signature into a mail and hands it to the SMTP sender or to an external
 * mail program. EnviarEMail picks the way from ConfigEmail; the SMTP way goes through
 * MontaMailTela, which lets EnviaMailTela join body and signature and run the installed editor,
 * checks the attachments, and has MontaPartesDoHtml build the parts. The plain text part comes
 * from TextoDoHtml and then QuebraLinhas, whose widths count code points and not bytes. The
 * settings and the editor are process-wide; a mutex guards the editor alone.
 */
#include "framework/util/email.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <optional>
#include <thread>

#include "core/codepage.h"
#include "core/regional.h"  // Trim
#include "core/register_log.h"
#include "framework/util/funcoes_base.h"
#include "framework/util/notifier.h"

// POSIX leaves the declaration of this variable to the program; it is passed on so that the mail
// program inherits our environment.
extern char** environ;

namespace vyn::util {
namespace {

namespace fs = std::filesystem;

// The names HTML 4 gives U+00A0 to U+00FF, in code point order.
constexpr std::array<std::string_view, 96> kLatin1 = {
    "nbsp",   "iexcl",  "cent",   "pound",  "curren", "yen",    "brvbar", "sect",   "uml",    "copy",   "ordf",
    "laquo",  "not",    "shy",    "reg",    "macr",   "deg",    "plusmn", "sup2",   "sup3",   "acute",  "micro",
    "para",   "middot", "cedil",  "sup1",   "ordm",   "raquo",  "frac14", "frac12", "frac34", "iquest", "Agrave",
    "Aacute", "Acirc",  "Atilde", "Auml",   "Aring",  "AElig",  "Ccedil", "Egrave", "Eacute", "Ecirc",  "Euml",
    "Igrave", "Iacute", "Icirc",  "Iuml",   "ETH",    "Ntilde", "Ograve", "Oacute", "Ocirc",  "Otilde", "Ouml",
    "times",  "Oslash", "Ugrave", "Uacute", "Ucirc",  "Uuml",   "Yacute", "THORN",  "szlig",  "agrave", "aacute",
    "acirc",  "atilde", "auml",   "aring",  "aelig",  "ccedil", "egrave", "eacute", "ecirc",  "euml",   "igrave",
    "iacute", "icirc",  "iuml",   "eth",    "ntilde", "ograve", "oacute", "ocirc",  "otilde", "ouml",   "divide",
    "oslash", "ugrave", "uacute", "ucirc",  "uuml",   "yacute", "thorn",  "yuml"};

// The function of the same name below hides this type from then on, so later code reaches the
// entries through auto.
struct Entidade {
  std::string_view nome;
  char32_t cp;
};
constexpr std::array<Entidade, 15> kEntidades = {{{"amp", U'&'},
                                                 {"lt", U'<'},
                                                 {"gt", U'>'},
                                                 {"quot", U'"'},
                                                 {"apos", U'\''},
                                                 {"euro", 0x20AC},
                                                 {"ndash", 0x2013},
                                                 {"mdash", 0x2014},
                                                 {"lsquo", 0x2018},
                                                 {"rsquo", 0x2019},
                                                 {"ldquo", 0x201C},
                                                 {"rdquo", 0x201D},
                                                 {"bull", 0x2022},
                                                 {"hellip", 0x2026},
                                                 {"trade", 0x2122}}};

// Tags after which a reader sees a new line.
constexpr std::array<std::string_view, 14> kQuebras = {"br", "p",  "div", "tr", "li", "h1",    "h2",
                                                       "h3", "h4", "h5",  "h6", "table", "ul", "ol"};
// Tags whose contents are no text.
constexpr std::array<std::string_view, 4> kSemTexto = {"head", "style", "script", "title"};

// Lowers byte by byte, so the result has the same length and a position found in it is valid in
// the original text; PulaTag and SemTagsHtml depend on that. The cast to unsigned char is needed
// because tolower is undefined for negative values.
std::string Minusculas(std::string_view s) {
  std::string r(s);
  for (char& c : r) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return r;
}

// Takes what stands between '&' and ';'. Both "#233" and "#xE9" give 233; an unknown name or a
// malformed number gives nullopt, and the caller then keeps the '&' as text. Names are compared
// with their case, since "Agrave" and "agrave" are different letters.
std::optional<char32_t> Entidade(std::string_view nome) {
  if (nome.size() > 1 && nome[0] == '#') {
    const bool hex = nome[1] == 'x' || nome[1] == 'X';
    const std::string_view digitos = nome.substr(hex ? 2 : 1);
    // Seven digits are enough for the highest code point in either base (1114111 or 10FFFF) and
    // cannot overflow 32 bits: the largest value reached is 0xFFFFFFF.
    if (digitos.empty() || digitos.size() > 7) return std::nullopt;
    char32_t v = 0;
    for (const char c : digitos) {
      const int d = std::isdigit(static_cast<unsigned char>(c)) ? c - '0'
                    : hex && std::isxdigit(static_cast<unsigned char>(c))
                        ? std::tolower(static_cast<unsigned char>(c)) - 'a' + 10
                        : -1;
      // A letter in a decimal number ends up here too, as `hex` is false for it.
      if (d < 0) return std::nullopt;
      v = v * (hex ? 16 : 10) + static_cast<char32_t>(d);
    }
    // Zero, surrogates and values above 10FFFF are no characters; the replacement character stands
    // in for them, so the reference is still consumed and does not show up as text.
    if (v == 0 || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) return char32_t{0xFFFD};
    return v;
  }
  // The position in the table is the offset from U+00A0: "copy" is at index 9 and gives U+00A9. An
  // entry added or moved would shift the ones behind it.
  for (size_t i = 0; i < kLatin1.size(); ++i)
    if (kLatin1[i] == nome) return static_cast<char32_t>(0xA0 + i);
  for (const auto& e : kEntidades)
    if (e.nome == nome) return e.cp;
  return std::nullopt;
}

// Skips a tag starting at `i` ('<'); a head, style or script element goes
// whole. Returns the position behind it and whether it breaks the line.
size_t PulaTag(std::string_view html, size_t i, bool& quebra, bool& bloco) {
  const size_t fim = html.find('>', i);
  // A '<' that is never closed swallows the rest of the text; `quebra` and `bloco` keep the values
  // the caller gave them.
  if (fim == std::string_view::npos) return html.size();
  std::string_view dentro = html.substr(i + 1, fim - i - 1);
  const bool fecha = !dentro.empty() && dentro[0] == '/';
  if (fecha) dentro.remove_prefix(1);
  // The name ends at the first character that is no letter or digit, so "br/" and "br class=x"
  // both give "br".
  size_t n = 0;
  while (n < dentro.size() && std::isalnum(static_cast<unsigned char>(dentro[n]))) ++n;
  const std::string nome = Minusculas(dentro.substr(0, n));
  quebra = std::find(kQuebras.begin(), kQuebras.end(), nome) != kQuebras.end();
  // True for inline tags such as "b" as well; it has a meaning only together with `quebra`.
  bloco = nome != "br";
  // Only an opening tag starts a skip; a stray closing one is dropped like an ordinary tag.
  if (!fecha && std::find(kSemTexto.begin(), kSemTexto.end(), nome) != kSemTexto.end()) {
    // The search runs on a lowered copy so that "</STYLE>" is found too, and the position is then
    // used on the original. Without a closing tag the rest of the input counts as contents.
    const size_t fechamento = Minusculas(html).find("</" + nome, fim);
    if (fechamento == std::string::npos) return html.size();
    const size_t depois = html.find('>', fechamento);
    return depois == std::string_view::npos ? html.size() : depois + 1;
  }
  return fim + 1;
}

// Blanks around line breaks dropped, at most one empty line in a row.
std::string ArrumaLinhas(const std::string& bruto) {
  std::vector<std::string> linhas;
  size_t inicio = 0;
  // With `<=` the piece behind the last line break is taken too, even when it is empty; `inicio`
  // passes the size after that piece and ends the loop.
  while (inicio <= bruto.size()) {
    size_t fim = bruto.find('\n', inicio);
    if (fim == std::string::npos) fim = bruto.size();
    std::string l = bruto.substr(inicio, fim - inicio);
    while (!l.empty() && l.front() == ' ') l.erase(0, 1);
    while (!l.empty() && l.back() == ' ') l.pop_back();
    // An empty line is kept only behind a line with text, so "a\n\n\n\nb" becomes "a\n\nb" and
    // empty lines at the start vanish.
    if (!(l.empty() && (linhas.empty() || linhas.back().empty()))) linhas.push_back(std::move(l));
    inicio = fim + 1;
  }
  while (!linhas.empty() && linhas.back().empty()) linhas.pop_back();
  std::string r;
  for (size_t i = 0; i < linhas.size(); ++i) r += (i ? "\n" : "") + linhas[i];
  return r;
}

// The text is cleaned first because the length of a character is read from its lead byte alone.
// For "é" (C3 A9) n is 2: C3 & 1F is 3, and 3 << 6 | 29 gives E9.
std::u32string Decodifica(std::string_view utf8) {
  std::u32string r;
  const std::string limpo = SanitizeUtf8(utf8);
  for (size_t i = 0; i < limpo.size();) {
    const auto c = static_cast<unsigned char>(limpo[i]);
    const size_t n = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    char32_t cp = n == 1 ? c : n == 2 ? c & 0x1F : n == 3 ? c & 0x0F : c & 0x07;
    for (size_t k = 1; k < n && i + k < limpo.size(); ++k) cp = (cp << 6) | (limpo[i + k] & 0x3F);
    r.push_back(cp);
    i += n;
  }
  return r;
}

std::string Codifica(std::u32string_view texto) {
  std::string r;
  for (const char32_t c : texto) AppendUtf8(r, c);
  return r;
}

bool ContemAspaSimples(const std::string& s) { return s.find('\'') != std::string::npos; }

}  // namespace

ConfiguracaoEmail& ConfigEmail() {
  static ConfiguracaoEmail config;
  return config;
}

// Values other than 0, 2 and 3 become sslvSSLv2, whose number is 1. So 0 to 3 survive a round trip
// through SSLVersionToInt, while 7 comes back as 1.
TSSLVersion IntToSSLVersion(int valor) {
  switch (valor) {
    case 0: return TSSLVersion::sslvTLSv1;
    case 2: return TSSLVersion::sslvSSLv23;
    case 3: return TSSLVersion::sslvSSLv3;
    default: return TSSLVersion::sslvSSLv2;
  }
}

int SSLVersionToInt(TSSLVersion versao) {
  switch (versao) {
    case TSSLVersion::sslvSSLv23: return 2;
    case TSSLVersion::sslvSSLv3: return 3;
    case TSSLVersion::sslvTLSv1: return 0;
    default: return 1;
  }
}

// One pass writes the raw text, with blanks merged and breaks as '\n'; ArrumaLinhas then trims the
// lines. Bytes that are not '<', '&' or a blank are copied as they are, which keeps multi-byte
// UTF-8 characters whole.
std::string TextoDoHtml(std::string_view html) {
  std::string bruto;
  bool blanco = false;
  for (size_t i = 0; i < html.size();) {
    const char c = html[i];
    if (c == '<') {
      bool quebra = false, bloco = false;
      i = PulaTag(html, i, quebra, bloco);
      // Block edges that meet make one line break; every <br> makes its own.
      const size_t ultimo = bruto.find_last_not_of(' ');
      // Trailing blanks are ignored here, so "</p> <p>" gives one break, while "<br><br>" gives
      // two. Text not yet begun counts as broken, so a leading block adds no empty line.
      const bool jaQuebrou = ultimo == std::string::npos || bruto[ultimo] == '\n';
      if (quebra && !(bloco && jaQuebrou)) bruto += '\n', blanco = false;
    } else if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
      if (!blanco) bruto += ' ';
      blanco = true;
      ++i;
    } else if (c == '&') {
      const size_t fim = html.find(';', i);
      // The limit of 10 allows names of up to 9 characters, enough for "#x" with seven digits. It
      // also keeps a lone '&' from pairing with a ';' much further on.
      const auto cp = fim != std::string_view::npos && fim - i <= 10 ? Entidade(html.substr(i + 1, fim - i - 1))
                                                                      : std::nullopt;
      if (cp) {
        AppendUtf8(bruto, *cp);
        i = fim + 1;
      } else {
        bruto += '&';
        ++i;
      }
      // A decoded "&nbsp;" is U+00A0 and not ' ', so it is neither merged with blanks around it
      // nor trimmed by ArrumaLinhas.
      blanco = false;
    } else {
      bruto += c;
      blanco = false;
      ++i;
    }
  }
  return ArrumaLinhas(bruto);
}

std::string QuebraLinhas(std::string_view texto, size_t largura) {
  // A width of 0 would cut nothing off and the inner loop would never end.
  if (largura == 0) largura = 1;
  std::u32string todo = Decodifica(texto);
  std::u32string r;
  size_t inicio = 0;
  while (inicio <= todo.size()) {
    size_t fim = todo.find(U'\n', inicio);
    if (fim == std::u32string::npos) fim = todo.size();
    std::u32string_view linha(todo.data() + inicio, fim - inicio);
    // Input with CR LF would otherwise get a second CR when the line is written back.
    if (!linha.empty() && linha.back() == U'\r') linha.remove_suffix(1);
    while (linha.size() > largura) {
      // The search includes position `largura` itself: a blank right behind a full line is a valid
      // break. With width 5, "abcde fgh" becomes "abcde" and "fgh", and "abcdefgh" is cut into
      // "abcde" and "fgh".
      size_t corte = linha.rfind(U' ', largura);
      // A blank at position 0 does not count, since breaking there would produce an empty line.
      const bool noBranco = corte != std::u32string_view::npos && corte > 0;
      if (!noBranco) corte = largura;
      r.append(linha.substr(0, corte)).append(U"\r\n");
      // The blank broken at is dropped; a cut inside a word loses no character.
      linha.remove_prefix(noBranco ? corte + 1 : corte);
    }
    r.append(linha);
    if (fim < todo.size()) r.append(U"\r\n");
    inicio = fim + 1;
  }
  return Codifica(r);
}

MensagemEmail MontaPartesDoHtml(const std::string& html, const std::vector<std::string>& anexos) {
  MensagemEmail m;
  // Index 0 is the multipart/alternative pushed first below, so nothing may be put in front of it.
  // Without attachments the message itself is the alternative and the texts hang directly on it
  // (-1).
  const int pai = anexos.empty() ? -1 : 0;
  if (anexos.empty()) {
    m.tipo = "multipart/alternative";
  } else {
    m.tipo = "multipart/mixed";
    m.partes.push_back({"multipart/alternative", "", "", "", -1});
  }
  // The order matters: in a multipart/alternative the last part a reader can show is the preferred
  // one, so the HTML follows the plain text.
  m.partes.push_back({"text/plain", QuebraLinhas(TextoDoHtml(html), 80), "", "", pai});
  m.partes.push_back({"text/html", html, "", "", pai});
  for (const std::string& a : anexos) m.partes.push_back({"", "", a, fs::path(a).filename().string(), -1});
  return m;
}

namespace {

// The signature is placed inside the body's own html element, so its outer tags must go. The
// search ignores case and repeats until none is left; each erase shortens the text, which ends the
// loop. A tag with attributes is not matched.
std::string SemTagsHtml(std::string assinatura) {
  for (const std::string_view tag : {"<html>", "</html>"}) {
    for (size_t p; (p = Minusculas(assinatura).find(tag)) != std::string::npos;) assinatura.erase(p, tag.size());
  }
  return assinatura;
}

// Drops names made of blanks alone; the ones kept are not trimmed.
std::vector<std::string> NaoVazios(const std::vector<std::string>& nomes) {
  std::vector<std::string> r;
  for (const std::string& n : nomes)
    if (!Trim(n).empty()) r.push_back(n);
  return r;
}

}  // namespace

namespace {

// Function-local statics exist from their first use, so an editor can be installed even while
// other globals are still being initialised.
std::mutex& EditorMutex() {
  static std::mutex m;
  return m;
}
EditorEmail& Editor() {
  static EditorEmail editor;
  return editor;
}

}  // namespace

void SetEditorEmail(EditorEmail editor) {
  std::lock_guard lock(EditorMutex());
  Editor() = std::move(editor);
}

// Hands out a copy, so callers run the editor without holding the lock; a modal editor may stay
// open for long and must not block SetEditorEmail.
EditorEmail GetEditorEmail() {
  std::lock_guard lock(EditorMutex());
  return Editor();
}

// Without the editor only `html` changes, to the body with the signature added. With it, the edit
// happens on a copy and the arguments are written only after the user confirms.
bool EnviaMailTela(std::string& destinatarios, std::string& assunto, std::string& html, bool mostraEditor,
                   std::vector<std::string>& anexos, const std::string& assinatura) {
  const std::string conteudo = "<html> " + html + "<br />" + SemTagsHtml(assinatura) + "</html>";
  if (!mostraEditor) {
    html = conteudo;
    return true;
  }
  const EditorEmail editor = GetEditorEmail();
  if (!editor) return false;  // the editor comes with the desktop framework
  EdicaoEmail edicao{true, destinatarios, assunto, conteudo, anexos};
  if (!editor(edicao)) return false;
  destinatarios = std::move(edicao.destinatarios);
  assunto = std::move(edicao.assunto);
  html = std::move(edicao.html);
  anexos = std::move(edicao.anexos);
  return true;
}

bool MontaMailTela(std::string& destinatarios, std::string& assunto, std::string& html, bool mostraEditor,
                   MensagemEmail& mensagem, std::vector<std::string>& anexos, const std::string& assinatura) {
  // Working copies: leaving the editor must not alter the caller's values.
  std::string conteudo = html, para = destinatarios, titulo = assunto;
  std::vector<std::string> lista = anexos;
  if (!EnviaMailTela(para, titulo, conteudo, mostraEditor, lista, assinatura)) return false;
  // Recipients and subject are given back before the files are checked, so a missing attachment
  // returns false with these two updated and the other arguments as they were.
  destinatarios = para;
  assunto = titulo;
  for (const std::string& a : lista) {
    if (Trim(a).empty()) continue;
    std::error_code ec;
    // The error_code form does not throw; a path that cannot be examined gives false and is
    // reported as missing too.
    if (!fs::exists(a, ec)) {
      MsgInfo("\"" + a + "\" não encontrado!", 396, 860);
      return false;
    }
  }
  // Blank names stay in the list returned to the caller but do not become parts.
  mensagem = MontaPartesDoHtml(conteudo, NaoVazios(lista));
  anexos = lista;
  html = conteudo;
  return true;
}

bool EditorHtml(std::string& html) {
  const EditorEmail editor = GetEditorEmail();
  if (!editor) return false;
  EdicaoEmail edicao;
  // Tells the editor to work on the text alone; recipients, subject and attachments stay empty and
  // are not read back.
  edicao.email = false;
  edicao.html = html;
  if (!editor(edicao)) return false;
  html = std::move(edicao.html);
  return true;
}

namespace {

// The body arrives as text with CR line ends, which HTML would show as mere blanks, hence the
// replacement. The result is 0 on every path, also when the user leaves the editor or the send
// fails, so a caller cannot tell these apart by it.
int EnviaPorSmtp(const std::string& destinatarios, const std::string& assunto, const std::string& corpo,
                 bool mostraDialogo, const std::vector<std::string>& anexos) {
  const ConfiguracaoEmail& cfg = ConfigEmail();
  std::string html = BuscaTroca(corpo, "\r", "<br />");
  if (!Trim(corpo).empty()) html += "<br />";
  std::vector<std::string> lista = NaoVazios(anexos);
  std::string dest = destinatarios, titulo = assunto;
  MensagemEmail mensagem;
  if (!MontaMailTela(dest, titulo, html, mostraDialogo, mensagem, lista, cfg.xemail_assinatura_email)) return 0;
  EnvioSmtp e;
  e.servidorPop = cfg.xemail_POP_SERVIDOR;
  e.portaPop = cfg.xemail_POP_PORTA;
  e.contaPop = cfg.xemail_POP_CONTA;
  e.senhaPop = cfg.xemail_POP_SENHA;
  e.sslPop = cfg.xemail_POP_AUTENTICACAO_SSL;
  e.versaoSslPop = cfg.xemail_POP_VersaoSSL;
  e.servidorSmtp = cfg.xemail_SMTP_SERVIDOR;
  e.portaSmtp = cfg.xemail_SMTP_PORTA;
  e.tipoAutenticacao = cfg.xemail_SMTP_TIPO_AUTENTICACAO;
  e.sslSmtp = cfg.xemail_SMTP_AUTENTICACAO_SSL;
  e.contaSmtp = cfg.xemail_SMTP_CONTA;
  e.senhaSmtp = cfg.xemail_SMTP_SENHA;
  e.versaoSslSmtp = cfg.xemail_SMTP_VersaoSSL;
  e.arquivoCa = cfg.xemail_SMTP_ARQUIVO_CA;
  e.nomeRemetente = cfg.xemail_remetente;
  e.emailRemetente = cfg.xemail_EMAIL;
  // The sender's own copy, when the POP account is an address: an account
  // that is a login name must not fail the whole send.
  e.destinatarios = dest;
  const std::string contaPop = Trim(cfg.xemail_POP_CONTA);
  if (EnderecoEmailValido(contaPop)) {
    e.destinatarios += ";" + contaPop;
  } else if (!contaPop.empty()) {
    RegisterLog::Log("Email: a conta POP \"" + contaPop.substr(0, 100) +
                         "\" não é um endereço de email; a cópia ao remetente não foi enviada",
                     LogColor::clRed);
  }
  e.assunto = titulo;
  e.corpo = html;
  e.anexos = lista;
  std::string erro;
  // Not a login test and not quiet: failures are shown to the user, who may try again, so `erro`
  // is not read here.
  EnviaMailSistema(&mensagem, e, false, erro, false);
  return 0;
}

// Started and left running, as a mail composer is; a thread reaps it.
int IniciaPrograma(const std::vector<std::string>& args) {
  // The pointers refer to the strings in `args`, which must outlive the spawn call. The list has
  // to end with a null pointer, and `args` needs at least the program's name.
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  // The program is looked up in PATH and started without a shell, so each argument arrives as one
  // piece, blanks included. The result is an error number, not -1 with errno, which is why the
  // caller can pass it to strerror.
  const int rc = ::posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ);
  if (rc != 0) return rc;
  std::thread([pid] {
    int status = 0;
    // An interrupted wait is repeated; a child nobody waits for would remain as a zombie until
    // this process ends. The thread holds its own copy of `pid` because it outlives this function.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return 0;
}

// The message body is not handed over; the compose line carries recipients, subject and
// attachments only.
int EnviaPeloPrograma(const std::string& destinatarios, const std::string& assunto,
                      const std::vector<std::string>& anexos, const std::string& programa) {
  const std::vector<std::string> lista = NaoVazios(anexos);
  bool aspas = ContemAspaSimples(destinatarios) || ContemAspaSimples(assunto);
  std::string juntos;
  for (const std::string& a : lista) {
    aspas = aspas || ContemAspaSimples(a);
    juntos += (juntos.empty() ? "" : ",") + a;
  }
  // Single quotes delimit the values in the compose line, so the one in "Caixa d'água" would end
  // the subject early. Such a mail is refused before anything starts.
  if (aspas) {
    MsgInfo("Aspas simples não são permitidas nos destinatários, no assunto nem nos anexos do email.", 396, 860);
    return -1;
  }
  // Two files give attachment='/tmp/a.pdf,/tmp/b.pdf', one quoted value with commas between the
  // names.
  const std::string campos = "to='" + destinatarios + "',subject='" + assunto + "',attachment='" + juntos + "'";
  const int rc = IniciaPrograma({programa, "-compose", campos});
  if (rc != 0) {
    MsgInfo("Não foi possível iniciar o programa de email \"" + programa + "\": " + std::strerror(rc), 396, 860);
    return -1;
  }
  return 0;
}

}  // namespace

// The sender's name is not taken from the argument; the SMTP way uses the one in the settings.
// `mostraDialogo` matters only for SMTP and `programaEmail` only for the external program.
int EnviarEMail(const std::string& /*nomeRemetente*/, const std::string& destinatarios, const std::string& assunto,
                const std::string& corpo, bool mostraDialogo, const std::vector<std::string>& anexos,
                const std::string& programaEmail) {
  switch (ConfigEmail().Xemail_UsarConfiguracaoJUVParaEnvio) {
    case 0: return EnviaPorSmtp(destinatarios, assunto, corpo, mostraDialogo, anexos);
    case 1: MsgInfo("Envio pelo Outlook não disponível nesta plataforma", 396, 860); return -1;
    case 2: return EnviaPeloPrograma(destinatarios, assunto, anexos, programaEmail);
    case 3: MsgInfo("Envio por MAPI não disponível nesta plataforma", 396, 860); return -1;
    // A setting outside 0 to 3 sends nothing, shows nothing and still answers 0.
    default: return 0;
  }
}

}  // namespace vyn::util
