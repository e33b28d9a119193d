// The library's SMTP sender on libcurl: its steps and texts, the message
// built with curl's MIME API.
#include <arpa/inet.h>
#include <curl/curl.h>

#include <atomic>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <variant>

#include "core/base64.h"
#include "core/regional.h"
#include "framework/util/email.h"
#include "framework/util/globais.h"
#include "framework/util/notifier.h"
#include "framework/util/processos_arquivos.h"

namespace vyn::util {
namespace {

namespace fs = std::filesystem;

// Message texts shown or returned to the user. Most failures combine a fixed text with a detail
// after "\r", while kSemInternet, kSslFalhou and kSemComunicacao are also reported on their own.
constexpr const char* kSemInternet = "Não há conexão de internet, não foi possivel fazer o envio de email.";
constexpr const char* kSslFalhou =
    "SSL da Autenticação Segura Falhou.\r\rPode ser uma instabilidade temporária na \rconexão de sua "
    "Internet.\r\rTente de novo agora ou mais tarde.";
constexpr const char* kSemComunicacao =
    "Falha na comunicação com o servidor de email SMTP, não foi possivel fazer o envio de email.";
constexpr const char* kErroEnvio = "Ocorreu um erro ao tentar enviar o email";
constexpr const char* kTentarNovamente = "Deseja tentar enviar novamente ?";

// Time limit shared by every attempt, in milliseconds. It is atomic because SetTempoRespostaSmtp
// may store it while ConfiguraConexao reads it; an attempt already configured keeps the value it
// loaded.
std::atomic<int64_t> gTempoRespostaMs{10000};

// The longest word a header text keeps as it is: with the field's name it
// still fits a folded line.
constexpr size_t kPalavraMaxima = 66;

// Into the error text when quiet (several reports one a line), else a box.
class Relato {
 public:
  // Keeps a reference to the caller's string, so that string must outlive this object. When not
  // silent the string is never written, and a failure is then visible only in the box and in the
  // return value.
  Relato(bool silencioso, std::string& erro) : silencioso_(silencioso), erro_(erro) {}
  void operator()(const std::string& texto) {
    if (!silencioso_) {
      MsgInfo(texto, 396, 860);
      return;
    }
    // A failed connection reports twice, first curl's text and then the general one. The separator
    // goes in only when something is already there, so a single report has no blank first line.
    if (!erro_.empty()) erro_ += "\r\n";
    erro_ += texto;
  }

 private:
  bool silencioso_;
  std::string& erro_;
};

// Decides whether the server is this machine, so that EnviaMailSistema can skip the internet check
// for it. Only the spelling is examined and nothing is resolved: a name outside the localhost
// forms counts as remote even if it points here.
bool Loopback(std::string host) {
  // Brackets come off first because inet_pton does not accept them: "[::1]" is tested as "::1".
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  if (host == "localhost" || host == "localhost." || host.ends_with(".localhost")) return true;
  in_addr v4{};
  if (::inet_pton(AF_INET, host.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  if (::inet_pton(AF_INET6, host.c_str(), &v6) == 1)
    return IN6_IS_ADDR_LOOPBACK(&v6) || (IN6_IS_ADDR_V4MAPPED(&v6) && v6.s6_addr[12] == 127);
  return false;
}

bool TemQuebra(std::string_view s) { return s.find_first_of("\r\n") != std::string_view::npos; }

// One mailbox of a list: its display name (unquoted) and its address.
struct EnderecoEmail {
  std::string nome;
  std::string endereco;
};

// The entries of a list split at "," and ";", not inside a quoted name or
// angle brackets.
std::vector<std::string> Entradas(std::string_view lista) {
  // Quotes, backslashes and brackets are copied into the entry unchanged, because LeEndereco needs
  // them to separate name from address. For "Silva, Ana" <a@b>; c@d the comma lies inside quotes,
  // so the result is two entries, not three.
  std::vector<std::string> r;
  std::string atual;
  bool aspas = false, escape = false, colchete = false;
  const auto fecha = [&] {
    // Entries that are blank after trimming are dropped, so doubled separators and one at the end
    // of the list do no harm.
    if (std::string e = Trim(atual); !e.empty()) r.push_back(std::move(e));
    atual.clear();
  };
  for (const char c : lista) {
    // The escape test must come before the quote test. Otherwise the quote in \" would end the
    // quoted name, and a later comma in it would split the entry.
    if (escape) {
      escape = false;
    } else if (aspas) {
      if (c == '\\') escape = true;
      if (c == '"') aspas = false;
    } else if (c == '"') {
      aspas = true;
    } else if (c == '<') {
      colchete = true;
    } else if (c == '>') {
      colchete = false;
    } else if ((c == ',' || c == ';') && !colchete) {
      fecha();
      continue;
    }
    atual += c;
  }
  // The last entry has no separator after it, so it is closed here.
  fecha();
  return r;
}

// An envelope address: one local@domain, nothing an SMTP command could take
// as a parameter or a second address. 254: the longest a path may carry.
bool EnderecoValido(std::string_view e) {
  // Refuses an empty local part, an empty domain and a second "@". A domain without a dot is
  // accepted, so "a@b" passes.
  const size_t arroba = e.find('@');
  if (e.size() > 254 || arroba == 0 || arroba == std::string_view::npos || arroba + 1 == e.size() ||
      e.find('@', arroba + 1) != std::string_view::npos)
    return false;
  for (const char c : e) {
    const auto b = static_cast<unsigned char>(c);
    // The unsigned copy matters: as a signed char, a byte of 0x80 or more would be negative and
    // would be refused as a control character. As written, such bytes are accepted.
    if (b <= 0x20 || b == 0x7F || std::strchr("<>\"(),;:\\[]", c)) return false;
  }
  return true;
}

// Removes the outer quotes and resolves the backslash escapes. Text not enclosed in a pair of
// quotes comes back unchanged.
std::string SemAspas(std::string_view s) {
  if (s.size() < 2 || s.front() != '"' || s.back() != '"') return std::string(s);
  std::string r;
  for (size_t i = 1; i + 1 < s.size(); ++i) {
    // A backslash just before the closing quote has nothing to escape and is kept, hence the limit
    // of i + 2. In "a\"b" the backslash is skipped and the result is a"b.
    if (s[i] == '\\' && i + 2 < s.size()) ++i;
    r += s[i];
  }
  return r;
}

// "Name <a@b>", "\"Name, with comma\" <a@b>" or "a@b"; nullopt for an entry
// whose address is not valid.
std::optional<EnderecoEmail> LeEndereco(const std::string& entrada) {
  // Starts by taking the whole entry as the address. That covers the bare form, and it also makes
  // an entry with ">" but no usable "<" fail the validation below.
  EnderecoEmail c{"", entrada};
  if (entrada.ends_with('>')) {
    bool aspas = false, escape = false;
    size_t abre = std::string::npos;
    // The last "<" outside quotes wins, so one inside a quoted name is ignored. The final ">" is
    // not visited, which keeps abre at size - 2 or less and the length computed below from going
    // under zero.
    for (size_t i = 0; i + 1 < entrada.size(); ++i) {
      const char ch = entrada[i];
      if (escape) escape = false;
      else if (aspas && ch == '\\') escape = true;
      else if (ch == '"') aspas = !aspas;
      else if (ch == '<' && !aspas) abre = i;
    }
    if (abre != std::string::npos) {
      c.nome = SemAspas(Trim(std::string_view(entrada).substr(0, abre)));
      // For A <a@b> the size is 7 and abre is 2, so 3 characters are taken from position 3: a@b.
      c.endereco = entrada.substr(abre + 1, entrada.size() - abre - 2);
    }
  }
  if (!EnderecoValido(c.endereco)) return std::nullopt;
  return c;
}

// The recipients, or the text of the refusal.
std::variant<std::vector<EnderecoEmail>, std::string> Destinatarios(const std::string& lista) {
  // One bad entry refuses the whole list, and the text quotes that entry, so a mail is not sent to
  // just some of its recipients because of a typing error.
  std::vector<EnderecoEmail> r;
  for (const std::string& e : Entradas(lista)) {
    std::optional<EnderecoEmail> c = LeEndereco(e);
    if (!c) return "Endereço de email inválido: \"" + e + "\"";
    r.push_back(std::move(*c));
  }
  if (r.empty()) return std::string("Nenhum destinatário informado para o email.");
  return r;
}

// Printable ASCII whose words fit a folded header line.
bool Simples(std::string_view s) {
  // Counts the current run of characters other than blanks, since a header can be folded only at a
  // blank. Tabs and other control characters fail the range test, and an empty text passes.
  size_t palavra = 0;
  for (const char c : s) {
    if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7E) return false;
    palavra = c == ' ' ? 0 : palavra + 1;
    if (palavra > kPalavraMaxima) return false;
  }
  return true;
}

// A header text; outside printable ASCII, or with a word too long to fold,
// as RFC 2047 words of whole characters.
std::string TextoCabecalho(std::string_view s) {
  if (Simples(s)) return std::string(s);
  std::string r;
  size_t i = 0;
  while (i < s.size()) {
    // 42 bytes: a word of 68 characters, with "Subject: " within 78.
    size_t fim = std::min(s.size(), i + 42);
    while (fim < s.size() && (static_cast<unsigned char>(s[fim]) & 0xC0) == 0x80) --fim;
    // The blank gives Dobrada a place to fold. Readers drop white space between two adjacent
    // encoded words, so it does not show up in the decoded text.
    if (!r.empty()) r += ' ';
    r += "=?UTF-8?B?" + CodificaBase64(s.substr(i, fim - i)) + "?=";
    i = fim;
  }
  return r;
}

// "Name" <a@b>; without a name `semNome`.
std::string Mailbox(const std::string& nome, const std::string& endereco, const std::string& semNome) {
  // A name made only of blanks counts as no name. The caller chooses the fallback: the To line
  // passes the bare address, Remetente the address in angle brackets.
  if (Trim(nome).empty()) return semNome;
  // An encoded word is not recognised inside quotes, so this form is left unquoted.
  if (!Simples(nome)) return TextoCabecalho(nome) + " <" + endereco + ">";
  std::string q;
  // A plain name is put in quotes, which lets it hold commas. Its own quotes and backslashes are
  // escaped so that they cannot end the quoted text early.
  for (const char c : nome) q += (c == '"' || c == '\\') ? std::string("\\") + c : std::string(1, c);
  return "\"" + q + "\" <" + endereco + ">";
}

std::string Remetente(const std::string& nome, const std::string& endereco) {
  return Mailbox(nome, endereco, "<" + endereco + ">");
}

// A header line folded at its blanks (RFC 5322) so that its lines keep
// within 78 characters; never before the first word of the value.
std::string Dobrada(std::string_view linha) {
  std::string r;
  size_t coluna = 0, pedacos = 0;
  // Each piece is a word with the blanks before it. For a subject, piece 0 is "Subject:" and piece
  // 1 the first word of the value, so a fold is possible only from piece 2 on.
  for (size_t i = 0; i < linha.size(); ++pedacos) {
    const size_t palavra = linha.find_first_not_of(' ', i);
    const size_t fim = palavra == std::string_view::npos ? linha.size() : std::min(linha.find(' ', palavra), linha.size());
    const std::string_view pedaco = linha.substr(i, fim - i);
    // With "Subject:" (8) and a first encoded word of 68 plus its blank, the column is 77. A
    // second such word would bring it to 146, so it starts a new line, and its own leading blank
    // marks the continuation. Trailing blanks never fold, as that would leave a line of white
    // space alone.
    if (pedacos > 1 && palavra != std::string_view::npos && pedaco.front() == ' ' && coluna + pedaco.size() > 78) {
      r += "\r\n";
      coluna = 0;
    }
    r += pedaco;
    coluna += pedaco.size();
    i = fim;
  }
  return r;
}

std::string DataRfc5322() {
  // The names are fixed English ones, as the mail format requires; strftime would take them from
  // the current locale.
  static constexpr const char* kDias[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* kMeses[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                           "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const std::time_t agora = std::time(nullptr);
  std::tm t{};
  ::gmtime_r(&agora, &t);
  char buf[64];
  // The offset is always +0000 because the fields come from gmtime_r. tm_year counts from 1900 and
  // tm_wday from Sunday, which is why the day table starts there.
  std::snprintf(buf, sizeof buf, "%s, %02d %s %04d %02d:%02d:%02d +0000", kDias[t.tm_wday], t.tm_mday,
                kMeses[t.tm_mon], t.tm_year + 1900, t.tm_hour, t.tm_min, t.tm_sec);
  return buf;
}

// "<" + the code + the sender's domain from its "@" on + ">".
std::string MessageId(const std::string& emailRemetente) {
  const size_t arroba = emailRemetente.find('@');
  const std::string dominio = arroba == std::string::npos ? "@localhost" : emailRemetente.substr(arroba);
  return "<" + CodigoGUID() + dominio + ">";
}

// Used when the caller gives no message of its own. The HTML body is added first and one part
// follows for each attachment whose path is not blank.
MensagemEmail MensagemDoCorpo(const EnvioSmtp& envio) {
  MensagemEmail m;
  std::string html;
  // Only "\r" becomes a line break tag; "\n" is kept as it is. So "a\r\nb" gives a<br /> followed
  // by a newline and b, one visible break rather than two.
  for (const char c : envio.corpo) html += c == '\r' ? std::string("<br />") : std::string(1, c);
  m.partes.push_back({"text/html", html, "", "Mensagem.html", -1});
  for (const std::string& a : envio.anexos)
    if (!Trim(a).empty()) m.partes.push_back({"", "", a, fs::path(a).filename().string(), -1});
  return m;
}

// The field whose value would break a header line, or "".
std::string CampoComQuebra(const EnvioSmtp& e, const MensagemEmail& m) {
  // These values end up in header lines, where a CR or LF would end the line and start another
  // header. The name returned here goes into the refusal text.
  if (TemQuebra(e.nomeRemetente) || TemQuebra(e.emailRemetente)) return "remetente";
  if (TemQuebra(e.destinatarios)) return "destinatários";
  if (TemQuebra(e.assunto)) return "assunto";
  for (const ParteEmail& p : m.partes)
    if (TemQuebra(p.arquivo) || TemQuebra(p.contentId)) return "anexo";
  return "";
}

// One deleter for the three curl handle types; overload resolution picks the matching free
// function from the pointer held.
struct CurlDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
  void operator()(curl_mime* m) const { curl_mime_free(m); }
};

// What the session showed: the server accepted the login, the mail
// transaction began. Nothing of what is sent is kept (it holds the login).
struct Sessao {
  bool autenticado = false;
  bool enviando = false;
};

// Debug callback of curl, called during the transfer with a pointer to the attempt's Sessao. The
// data has no terminating zero, so the length given must be used.
int Observa(CURL*, curl_infotype tipo, char* dados, size_t n, void* p) {
  auto* s = static_cast<Sessao*>(p);
  const std::string_view linha(dados, n);
  // 235 is the SMTP reply to a successful AUTH. Only received lines are tested for it, so the same
  // digits in sent data do not count.
  if (tipo == CURLINFO_HEADER_IN && linha.starts_with("235")) s->autenticado = true;
  if (tipo == CURLINFO_HEADER_OUT && linha.starts_with("MAIL FROM")) s->enviando = true;
  return 0;
}

// A Content-ID is 7-bit: other bytes of a file name as %hh.
std::string IdentificadorAscii(std::string_view s) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string r;
  for (const char c : s) {
    const auto b = static_cast<unsigned char>(c);
    // "%" is escaped too, so that a literal one cannot be confused with an escape. A blank becomes
    // %20 and "ç" becomes %C3%A7.
    if (b > 0x20 && b < 0x7F && c != '%' && c != '<' && c != '>') {
      r += c;
    } else {
      r += '%';
      r += kHex[b >> 4];
      r += kHex[b & 15];
    }
  }
  return r;
}

void AdicionaCabecalho(curl_mimepart* parte, const std::string& contentId) {
  if (contentId.empty()) return;
  curl_slist* h = curl_slist_append(nullptr, ("Content-ID: <" + IdentificadorAscii(contentId) + ">").c_str());
  // The final 1 hands the list over to the part, which frees it together with the MIME tree; it
  // must not be freed here.
  curl_mime_headers(parte, h, 1);
}

// The parts into curl's MIME tree; an error text for a missing attachment.
std::string MontaMime(CURL* curl, const MensagemEmail& m, curl_mime* raiz) {
  // Holds the container made for each multipart entry, at the same index, and null for the other
  // parts.
  std::vector<curl_mime*> containers(m.partes.size(), nullptr);
  for (size_t i = 0; i < m.partes.size(); ++i) {
    const ParteEmail& p = m.partes[i];
    // A parent counts only if it stands earlier in the list and is a multipart; any other value of
    // pai puts the part at the root. Containers must therefore come before their children.
    curl_mime* destino = p.pai >= 0 && static_cast<size_t>(p.pai) < i && containers[p.pai] ? containers[p.pai] : raiz;
    curl_mimepart* parte = curl_mime_addpart(destino);
    if (p.tipo.starts_with("multipart/")) {
      containers[i] = curl_mime_init(curl);
      // From here the parent part owns the container, so freeing the root frees the whole tree,
      // also after an early return.
      curl_mime_subparts(parte, containers[i]);
      curl_mime_type(parte, p.tipo.c_str());
    } else if (!p.arquivo.empty()) {
      std::error_code ec;
      // The overload taking an error_code does not throw, so an unreadable path is reported just
      // like a missing file.
      if (!fs::is_regular_file(p.arquivo, ec)) return "Anexo não encontrado: \"" + p.arquivo + "\"";
      curl_mime_filedata(parte, p.arquivo.c_str());
      // Must follow curl_mime_filedata, which sets a file name of its own from the path; this call
      // replaces it with the encoded one.
      curl_mime_filename(parte, TextoCabecalho(fs::path(p.arquivo).filename().string()).c_str());
      curl_mime_encoder(parte, "base64");
    } else {
      curl_mime_data(parte, p.conteudo.data(), p.conteudo.size());
      curl_mime_type(parte, (p.tipo + "; charset=utf-8").c_str());
      curl_mime_encoder(parte, "quoted-printable");
    }
    AdicionaCabecalho(parte, p.contentId);
  }
  return "";
}

// Outcome of one attempt. rc stays CURLE_OK when the attempt stopped before the transfer, so
// tlsFalhou and erroMontagem have to be looked at first.
struct Tentativa {
  CURLcode rc = CURLE_OK;
  std::string mensagem;  // curl's text of the failure
  Sessao sessao;
  bool tlsFalhou = false;  // the TLS options could not be set
  std::string erroMontagem;
};

// Connection, TLS and time limits common to the test and the send.
bool ConfiguraConexao(CURL* curl, const EnvioSmtp& e, int porta, bool implicito, bool semLogin) {
  std::string host = e.servidorSmtp;
  // An IPv6 address needs brackets in a URL, or its colons would be read as the start of the port:
  // ::1 with port 25 gives [::1]:25.
  if (host.find(':') != std::string::npos && host.front() != '[') host = "[" + host + "]";
  const std::string url = std::string(implicito ? "smtps://" : "smtp://") + host + ":" + std::to_string(porta);
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "smtp,smtps");
  // Keeps curl from using signals for its timeouts, which is needed in a program with several
  // threads.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  if (!semLogin) {
    curl_easy_setopt(curl, CURLOPT_USERNAME, e.contaSmtp.c_str());
    curl_easy_setopt(curl, CURLOPT_PASSWORD, e.senhaSmtp.c_str());
  }
  // At least 1 ms, because curl takes 0 as its own default rather than as no waiting. Seconds are
  // rounded up for the same reason: 1500 ms gives 2 and 1 ms gives 1.
  const int64_t ms = std::max<int64_t>(gTempoRespostaMs.load(), 1);
  const long segundos = static_cast<long>((ms + 999) / 1000);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(ms));
  curl_easy_setopt(curl, CURLOPT_SERVER_RESPONSE_TIMEOUT, segundos);
  // Ends a transfer that stays below one byte a second for that long. No limit is set on the total
  // time, so a large attachment may take longer while data keeps moving.
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, segundos);
  // The checks are chained, so the first TLS option curl refuses makes the result false, and
  // Executa then stops before connecting.
  bool ok = curl_easy_setopt(curl, CURLOPT_USE_SSL, static_cast<long>(implicito ? CURLUSESSL_ALL : CURLUSESSL_TRY)) ==
            CURLE_OK;
  ok = ok && curl_easy_setopt(curl, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2)) == CURLE_OK;
  ok = ok && curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L) == CURLE_OK;
  ok = ok && curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L) == CURLE_OK;
  if (ok && !e.arquivoCa.empty()) ok = curl_easy_setopt(curl, CURLOPT_CAINFO, e.arquivoCa.c_str()) == CURLE_OK;
  return ok;
}

// The addresses of a send, checked.
struct Envelope {
  std::string remetente;
  std::vector<EnderecoEmail> destinos;
};

// Nothing of the server's replies goes to standard output.
size_t Descarta(char*, size_t tamanho, size_t n, void*) { return tamanho * n; }

// What curl reads while it sends; kept until the transfer ends.
struct RecursosEnvio {
  std::string de;
  std::unique_ptr<curl_slist, CurlDeleter> destinos, cabecalhos;
  std::unique_ptr<curl_mime, CurlDeleter> mime;
};

// Envelope, header lines and body of the mail; an error text when a part
// cannot be built.
std::string PreparaEnvio(CURL* curl, const EnvioSmtp& e, const Envelope& env, const MensagemEmail& m,
                         RecursosEnvio& r) {
  std::string para;
  curl_slist* d = nullptr;
  for (const EnderecoEmail& x : env.destinos) {
    // The envelope list carries addresses only, while the To line built beside it also shows the
    // names. curl_slist_append copies its text, so the temporary string may go.
    d = curl_slist_append(d, ("<" + x.endereco + ">").c_str());
    para += (para.empty() ? "" : ", ") + Mailbox(x.nome, x.endereco, x.endereco);
  }
  r.destinos.reset(d);
  curl_slist* h = nullptr;
  for (const std::string& linha :
       {"From: " + Remetente(e.nomeRemetente, env.remetente), "To: " + para,
        "Subject: " + TextoCabecalho(e.assunto), "Message-Id: " + MessageId(env.remetente),
        "Date: " + DataRfc5322(), std::string("X-Priority: 1"), std::string("Importance: high"),
        "Content-Type: " + m.tipo})
    h = curl_slist_append(h, Dobrada(linha).c_str());
  r.cabecalhos.reset(h);
  r.mime.reset(curl_mime_init(curl));
  // On failure the lists already belong to r and are released with it.
  if (std::string erro = MontaMime(curl, m, r.mime.get()); !erro.empty()) return erro;
  r.de = "<" + env.remetente + ">";
  curl_easy_setopt(curl, CURLOPT_MAIL_FROM, r.de.c_str());
  curl_easy_setopt(curl, CURLOPT_MAIL_RCPT, r.destinos.get());
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, r.cabecalhos.get());
  curl_easy_setopt(curl, CURLOPT_MIMEPOST, r.mime.get());
  return "";
}

Tentativa Executa(const EnvioSmtp& e, const Envelope& env, const MensagemEmail& m, int porta, bool somenteTeste) {
  Tentativa t;
  // curl's global setup must run once before any handle is made; call_once also covers two threads
  // sending their first mail together.
  static std::once_flag inicio;
  std::call_once(inicio, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
  if (!curl) {
    t.rc = CURLE_FAILED_INIT;
    t.mensagem = curl_easy_strerror(t.rc);
    return t;
  }
  const bool implicito = e.sslSmtp == "S" || e.sslSmtp == "1";
  const bool semLogin = e.tipoAutenticacao.starts_with("N");
  if (!ConfiguraConexao(curl.get(), e, porta, implicito, semLogin)) {
    t.tlsFalhou = true;
    return t;
  }
  char erro[CURL_ERROR_SIZE] = {};
  curl_easy_setopt(curl.get(), CURLOPT_ERRORBUFFER, erro);
  curl_easy_setopt(curl.get(), CURLOPT_DEBUGFUNCTION, Observa);
  // curl writes into t.sessao through this pointer. t is declared before the handle, so it still
  // exists while the handle is cleaned up.
  curl_easy_setopt(curl.get(), CURLOPT_DEBUGDATA, &t.sessao);
  curl_easy_setopt(curl.get(), CURLOPT_VERBOSE, 1L);  // to Observa only
  curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, Descarta);

  RecursosEnvio recursos;
  if (somenteTeste) {
    // Connects and logs in but starts no mail transaction, so a test needs no envelope and sends
    // nothing.
    curl_easy_setopt(curl.get(), CURLOPT_CONNECT_ONLY, 1L);
  } else {
    t.erroMontagem = PreparaEnvio(curl.get(), e, env, m, recursos);
    if (!t.erroMontagem.empty()) return t;
  }
  t.rc = curl_easy_perform(curl.get());
  // curl fills the buffer only for some errors; otherwise the general text for the code is used.
  if (t.rc != CURLE_OK) t.mensagem = erro[0] ? erro : curl_easy_strerror(t.rc);
  return t;
}

// The sender's and the recipients' addresses; the text of a refusal.
std::string MontaEnvelope(const EnvioSmtp& e, Envelope& env) {
  const std::string remetente = Trim(e.emailRemetente);
  // The sender field may also be written as Name <a@b>. Only the address is taken from it; the
  // name shown comes from nomeRemetente.
  const std::optional<EnderecoEmail> de = LeEndereco(remetente);
  if (!de) return "Endereço de email do remetente inválido: \"" + remetente + "\"";
  env.remetente = de->endereco;
  auto para = Destinatarios(e.destinatarios);
  if (const std::string* erro = std::get_if<std::string>(&para)) return *erro;
  env.destinos = std::move(std::get<std::vector<EnderecoEmail>>(para));
  return "";
}

// Rejects settings that could not work before a connection is tried: no server, port 0, or a
// missing account or password when a login is required.
bool Conectavel(const EnvioSmtp& e, int porta) {
  if (Trim(e.servidorSmtp).empty() || porta == 0) return false;
  if (e.tipoAutenticacao.starts_with("N")) return true;  // no account needed
  return !e.contaSmtp.empty() && !e.senhaSmtp.empty();
}

int Porta(const std::string& texto) {
  const auto v = TryStrToInt64(Trim(texto));
  // "587" gives 587, while "70000", "-1" and unreadable text give 25. "0" is kept as 0, which
  // Conectavel then refuses.
  return v && *v >= 0 && *v <= 65535 ? static_cast<int>(*v) : 25;
}

}  // namespace

// Takes a bare address only. A display name, angle brackets or a surrounding blank make it false.
bool EnderecoEmailValido(std::string_view endereco) { return EnderecoValido(endereco); }

void SetTempoRespostaSmtp(std::chrono::milliseconds tempo) { gTempoRespostaMs = tempo.count(); }

bool EnviaMailSistema(const MensagemEmail* mensagem, const EnvioSmtp& envio, bool somenteTeste, std::string& erro,
                      bool silencioso) {
  erro.clear();
  Relato relata(silencioso, erro);
  if (!Loopback(Trim(envio.servidorSmtp)) && !IsConnectedInternet()) {
    relata(kSemInternet);
    return false;
  }
  // propria has to outlive m, which refers to it when no message was passed. A message that was
  // passed is used without copying, and the body and attachments in envio are then ignored.
  const MensagemEmail propria = mensagem ? MensagemEmail{} : MensagemDoCorpo(envio);
  const MensagemEmail& m = mensagem ? *mensagem : propria;
  if (const std::string campo = CampoComQuebra(envio, m); !campo.empty()) {
    relata("Quebra de linha não permitida no campo " + campo + " do email.");
    return false;
  }
  Envelope env;
  if (!somenteTeste) {  // a test only logs in: no envelope
    if (std::string erroEnvelope = MontaEnvelope(envio, env); !erroEnvelope.empty()) {
      relata(std::string(kErroEnvio) + "\r" + erroEnvelope);
      return false;
    }
  }
  const int porta = Porta(envio.portaSmtp);
  if (!Conectavel(envio, porta)) {
    relata(kSemComunicacao);
    return false;
  }
  // Each round runs Executa again from the start, so a retry opens a new connection, rebuilds the
  // MIME tree, checks the attachments again and gets a new date.
  for (;;) {
    const Tentativa t = Executa(envio, env, m, porta, somenteTeste);
    if (t.tlsFalhou) {
      relata(kSslFalhou);
      return false;
    }
    if (!t.erroMontagem.empty()) {
      relata(std::string(kErroEnvio) + "\r" + t.erroMontagem);
      return false;
    }
    if (t.rc == CURLE_OK) {
      // A test that needed a login succeeds only if the server confirmed one; connecting alone is
      // not enough, since a server without AUTH would also end in CURLE_OK.
      if (!somenteTeste || envio.tipoAutenticacao.starts_with("N") || t.sessao.autenticado) return true;
      relata("Erro: \rO servidor não ofereceu autenticação.");
      return false;
    }
    const bool falhaNoLogin = t.rc == CURLE_LOGIN_DENIED;
    // A refused login is kept out of this branch although no mail had begun, so that an
    // interactive send can still offer a retry. Other early failures end here with two reports.
    if (!t.sessao.enviando && !falhaNoLogin) {  // never reached the mail transaction
      relata("Erro: \r" + t.mensagem);
      relata(kSemComunicacao);
      return false;
    }
    if (somenteTeste) {
      relata("Erro: \r" + t.mensagem);
      return false;
    }
    relata(std::string(kErroEnvio) + "\r" + t.mensagem);
    // Silent mode never asks, so it makes exactly one attempt; otherwise the loop goes on for as
    // long as the user accepts.
    if (silencioso || !MsgConfirmacao(kTentarNovamente, 396, 860)) return false;
  }
}

}  // namespace vyn::util
