/*
 * Keeps attachments as zip files on an FTP server through libcurl, in one folder per table
 * directly below the root, each zip named after the record's key and the file. The store
 * operations at the end connect with retries, choose the folder and then call the small library
 * operations in the middle. Each library operation rebuilds its options and URL from the object's
 * fields and runs them on one kept connection. The current folder exists only in this object and
 * shapes the next URL or command. Lower layers report failure by throwing, while many store
 * operations turn that into false. The host and login must be filled in before connecting.
 */
#include "attachments/vyn_ftp.h"

#include <curl/curl.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <stdexcept>

#include "attachments/configuracao_anexos.h"
#include "core/regional.h"
#include "framework/data/facade/juv_connection.h"
#include "framework/data/facade/vyn_query.h"
#include "framework/util/arquivos_zip.h"
#include "framework/util/notifier.h"
#include "framework/util/texto_pastas.h"

namespace vyn::attachments {
namespace {

namespace fs = std::filesystem;

// Bounds each retry loop separately, and the loops nest: a download that can never connect makes 5
// rounds of 5 connection attempts, 25 in all, with no pause between them.
constexpr int kTentativas = 5;
// 16 << 20 is 16,777,216 bytes. Listagem::Escreve refuses the block that would pass it, which ends
// the listing with an error instead of a cut text.
constexpr size_t kMaxListagem = size_t{16} << 20;
constexpr int kAlturaInfo = 396;
constexpr int kLarguraInfo = 860;

// AplicaConfiguracao reads these columns back by name, PORXYUSER included, so a name changed here
// must change there too.
constexpr const char* kSqlConfiguracao =
    "select HOST, HOST_USER, PASS, PORTA, PASSIVO, PROXYHOST, PORXYUSER, PROXYPASS, PROXYPORTA"
    " from TCFG_ANEXOS where COD_EMPRESA = :COD_EMPRESA";

// A failure of the server or the transfer, as the FTP library reports it.
struct ErroFtp : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The class name is chosen by the exception's dynamic type, giving for example "EIdFTPException
// error raised, with message : Listagem: ...". Anything that is neither an ErroFtp nor a database
// error falls to "Exception".
std::string TextoDeErro(const std::exception& e) {
  const char* classe = dynamic_cast<const ErroFtp*>(&e)               ? "EIdFTPException"
                       : dynamic_cast<const data::DatabaseError*>(&e) ? "EDatabaseError"
                                                                      : "Exception";
  return std::string(classe) + " error raised, with message : " + e.what();
}

void Informa(const std::string& texto) { util::MsgInfo(texto, kAlturaInfo, kLarguraInfo, false); }

// libcurl's global setup has to happen before its handles are used. The once_flag makes objects
// built at the same time on different threads share a single call.
void IniciaCurl() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// A name that can travel in an FTP command line.
void ConfereNome(const std::string& nome) {
  // A line break would end the FTP command early and the rest would be read as another command; a
  // zero byte would cut the C string handed to libcurl.
  for (const unsigned char c : nome)
    if (c == '\r' || c == '\n' || c == '\0') throw ErroFtp("Nome inválido para o FTP");
}

// Url pastes the host in without escaping, so only characters that cannot act as URL delimiters
// pass. The colon is accepted for IPv6 addresses, which are given without brackets because Url
// adds them.
void ConfereHost(const std::string& host) {
  if (host.empty()) throw ErroFtp("Servidor FTP não informado");
  for (const unsigned char c : host)
    if (!std::isalnum(c) && c != '.' && c != '-' && c != '_' && c != ':') throw ErroFtp("Servidor FTP inválido");
}

std::string Escapa(CURL* curl, const std::string& parte) {
  char* e = curl_easy_escape(curl, parte.data(), static_cast<int>(parte.size()));
  std::string out = e ? e : "";
  curl_free(e);
  return out;
}

// Rounds up to whole seconds with a minimum of 1: 1500 ms gives 2 and 0 ms gives 1. A zero would
// switch off libcurl's low-speed check instead of making it strict.
long Segundos(std::chrono::milliseconds ms) { return std::max<long>(1, static_cast<long>((ms.count() + 999) / 1000)); }

struct Listagem {
  std::string texto;
  static size_t Escreve(char* dados, size_t, size_t n, void* eu) {
    auto* l = static_cast<Listagem*>(eu);
    // Returning a count other than n tells libcurl to abort the transfer.
    if (l->texto.size() + n > kMaxListagem) return 0;
    l->texto.append(dados, n);
    return n;
  }
};

// libcurl keeps only the pointer to a quote list, so the list must live until Executa returns. The
// destructor frees it on the throwing path as well.
struct SlistGuard {
  curl_slist* lista = nullptr;
  ~SlistGuard() { curl_slist_free_all(lista); }
};

// Accepts both "\r\n" and "\n" endings and drops empty lines: "a\r\n\r\nb" gives "a" and "b". A
// last line without an ending is kept.
std::vector<std::string> Linhas(const std::string& texto) {
  std::vector<std::string> linhas;
  size_t inicio = 0;
  while (inicio < texto.size()) {
    size_t fim = texto.find('\n', inicio);
    if (fim == std::string::npos) fim = texto.size();
    std::string linha = texto.substr(inicio, fim - inicio);
    if (!linha.empty() && linha.back() == '\r') linha.pop_back();
    if (!linha.empty()) linhas.push_back(std::move(linha));
    inicio = fim + 1;
  }
  return linhas;
}

std::string NomeDoArquivo(const std::string& caminho) { return fs::path(caminho).filename().string(); }

}  // namespace

// One transfer's bytes between libcurl and a local file, with the progress
// events around it.
struct VYN_Ftp::Transferencia {
  VYN_Ftp& ftp;
  bool download;
  std::FILE* arquivo;
  // Counts received bytes, including the block that broke the limit, which is how Get recognises
  // that case afterwards. Uploads leave it at 0.
  uint64_t bytes = 0;

  static size_t Escreve(char* dados, size_t, size_t n, void* eu) {
    auto* t = static_cast<Transferencia*>(eu);
    t->bytes += n;
    // Enforces the limit while data arrives, for servers that do not announce the size beforehand.
    // The block that passes it is not written.
    if (t->bytes > t->ftp.MaxArquivoBytes) return 0;
    return std::fwrite(dados, 1, n, t->arquivo);
  }
  static size_t Le(char* dados, size_t tamanho, size_t n, void* eu) {
    auto* t = static_cast<Transferencia*>(eu);
    // A return of 0 means end of file to libcurl, so a read error has to be told apart or a
    // truncated upload would look complete.
    const size_t lidos = std::fread(dados, 1, tamanho * n, t->arquivo);
    return std::ferror(t->arquivo) ? CURL_READFUNC_ABORT : lidos;
  }
  static int Progresso(void* eu, curl_off_t dlTotal, curl_off_t dlAgora, curl_off_t ulTotal, curl_off_t ulAgora) {
    auto* t = static_cast<Transferencia*>(eu);
    return t->download ? t->ftp.Progresso(true, dlTotal, dlAgora) : t->ftp.Progresso(false, ulTotal, ulAgora);
  }
};

VYN_Ftp::VYN_Ftp() {
  // Global setup comes first, so that any later Connect finds libcurl ready. The size and time
  // limits are taken from the configuration once per object.
  IniciaCurl();
  const ConfiguracaoAnexos c = Configuracao();
  MaxArquivoBytes = c.maxArquivoBytes;
  TempoConexao = c.tempoConexao;
  TempoParado = c.tempoParado;
}

VYN_Ftp::~VYN_Ftp() { Disconnect(); }

// Callers append file names directly to this text, so PastaTemporaria must end with a path
// separator.
std::string VYN_Ftp::Pasta() const { return PastaTemporaria.empty() ? util::GetTempDir() : PastaTemporaria; }

// Turns key separators into underscores and adds a dash: "10;25" becomes "10_25-". Upload,
// download, deletion and copy all build names with it, so changing the format would make the
// stored files unreachable.
std::string VYN_Ftp::PrefixoChave(const std::string& chave) {
  try {
    return util::BuscaTroca(util::BuscaTroca(chave, ";", "_"), ",", "_") + "-";
  } catch (...) {
    return {};
  }
}

// ---- settings ----------------------------------------------------------------

void VYN_Ftp::CarregaConfiguracoes() {
  // With a company table, its own connection and code are used; otherwise the default connection
  // and company 1.
  if (FTabelaEmpresa) {
    AplicaConfiguracao(FTabelaEmpresa->Conexao().Query(kSqlConfiguracao, {{"COD_EMPRESA", FTabelaEmpresa->Codigo()}}));
    return;
  }
  data::TJUVConnection* conexao = data::XConexaoPadrao();
  if (!conexao) throw std::runtime_error("Conexão padrão não definida");
  data::VYNQuery q(conexao, "qConfiguracaoFtp");
  q.SetSQL(kSqlConfiguracao);
  q.ParamByName("COD_EMPRESA", 1);
  AplicaConfiguracao(q.Open());
}

// Without a row, texts become empty and numbers 0. The empty Host then makes Connect throw, a Port
// of 0 becomes 21 in Url, and any PASSIVO other than 1 means active mode.
void VYN_Ftp::AplicaConfiguracao(const MemTable& linha) {
  auto texto = [&](const char* coluna) { return linha.IsEmpty() ? std::string() : linha.Get(0, coluna).AsString(); };
  auto numero = [&](const char* coluna) { return linha.IsEmpty() ? 0 : static_cast<int>(linha.Get(0, coluna).AsInteger()); };
  Host = texto("HOST");
  Username = texto("HOST_USER");
  Password = texto("PASS");
  Port = numero("PORTA");
  Passive = numero("PASSIVO") == 1;
  ProxySettings = {texto("PROXYHOST"), texto("PORXYUSER"), texto("PROXYPASS"), numero("PROXYPORTA")};
}

// ---- the library's operations -------------------------------------------------

std::string VYN_Ftp::Url(const std::string& nome) const {
  CURL* curl = static_cast<CURL*>(curl_);
  const std::string host = Host.find(':') != std::string::npos ? "[" + Host + "]" : Host;
  // "%2F" makes the path absolute: the server's root, not the login folder.
  std::string url = "ftp://" + host + ":" + std::to_string(Port > 0 ? Port : 21) + "/%2F";
  for (size_t inicio = 1; inicio < pastaAtual_.size();) {
    const size_t fim = pastaAtual_.find('/', inicio);
    url += Escapa(curl, pastaAtual_.substr(inicio, fim - inicio)) + "/";
    inicio = fim + 1;
  }
  // At the root the loop adds nothing, so the slash that separates the encoded root from the name
  // is added here: "/%2F/a.zip".
  if (pastaAtual_ == "/") url += "/";
  return url + Escapa(curl, nome);
}

// Must be the first step of each operation, because options set before it are lost.
void VYN_Ftp::Prepara(const std::string& url) {
  CURL* curl = static_cast<CURL*>(curl_);
  // Also drops pointers the previous operation left behind, such as its local buffer, open file or
  // quote list, which no longer exist by now.
  curl_easy_reset(curl);  // the connection stays; only the options go
  // Emptied so that Executa can tell whether libcurl wrote a message for this operation.
  erro_[0] = '\0';
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, erro_);
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "ftp");
  curl_easy_setopt(curl, CURLOPT_USERNAME, Username.c_str());
  curl_easy_setopt(curl, CURLOPT_PASSWORD, Password.c_str());
  // Keeps libcurl from using signals for its timeouts, which would not suit a process with several
  // threads.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_FTP_FILEMETHOD, static_cast<long>(CURLFTPMETHOD_SINGLECWD));
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(TempoConexao.count()));
  curl_easy_setopt(curl, CURLOPT_ACCEPTTIMEOUT_MS, static_cast<long>(TempoConexao.count()));
  curl_easy_setopt(curl, CURLOPT_SERVER_RESPONSE_TIMEOUT, Segundos(TempoParado));
  // A transfer that stays under 1 byte per second for TempoParado is dropped. No total time limit
  // is set, so a large file may take as long as it keeps moving.
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, Segundos(TempoParado));
  if (Passive) {
    curl_easy_setopt(curl, CURLOPT_FTP_USE_EPSV, epsv_ ? 1L : 0L);
  } else {
    // Active mode: "-" lets libcurl pick the local address the server connects back to, and EPRT
    // is tried before PORT.
    curl_easy_setopt(curl, CURLOPT_FTPPORT, "-");
    curl_easy_setopt(curl, CURLOPT_FTP_USE_EPRT, 1L);
  }
}

// Through a multi handle of the store's own: it keeps the connection between
// operations, and its loop wakes at least every few milliseconds, where
// libcurl's own perform loop on this version may sleep a whole second
// before it sees that a passive data connection is up.
int VYN_Ftp::Roda() {
  CURL* curl = static_cast<CURL*>(curl_);
  CURLM* multi = static_cast<CURLM*>(multi_);
  if (curl_multi_add_handle(multi, curl) != CURLM_OK) return CURLE_FAILED_INIT;
  int rodando = 1;
  while (rodando > 0) {
    if (curl_multi_perform(multi, &rodando) != CURLM_OK) break;
    if (rodando > 0 && curl_multi_poll(multi, nullptr, 0, 10, nullptr) != CURLM_OK) break;
  }
  // Starts as a failure so that leaving the loop on a multi error, with no completion message, is
  // never taken for success.
  CURLcode resultado = CURLE_FAILED_INIT;
  int restantes = 0;
  while (CURLMsg* m = curl_multi_info_read(multi, &restantes))
    if (m->msg == CURLMSG_DONE && m->easy_handle == curl) resultado = m->data.result;
  // The result is read first, because messages do not survive the removal. Without the removal the
  // next operation could not add the handle again.
  curl_multi_remove_handle(multi, curl);
  return resultado;
}

// Turns a libcurl failure into an ErroFtp prefixed with oQue and keeps the code, which Get
// examines. Clearing epsv_ does not repeat the failed operation; it only changes what the caller's
// next attempt uses.
void VYN_Ftp::Executa(const std::string& oQue) {
  const auto r = static_cast<CURLcode>(Roda());
  ultimoCodigo_ = r;
  if (r == CURLE_OK) return;
  // Some servers never answer EPSV: the next passive transfers go by PASV.
  if (Passive && r != CURLE_LOGIN_DENIED && r != CURLE_REMOTE_FILE_NOT_FOUND && r != CURLE_ABORTED_BY_CALLBACK)
    epsv_ = false;
  throw ErroFtp(oQue + ": " + (erro_[0] ? erro_ : curl_easy_strerror(r)));
}

// Call only while disconnected, since the handles are overwritten without being released. Conectar
// checks this first.
void VYN_Ftp::Connect() {
  ConfereHost(Host);
  curl_ = curl_easy_init();
  multi_ = curl_multi_init();
  if (!curl_ || !multi_) {
    Disconnect();
    throw ErroFtp("Não foi possível iniciar o cliente FTP");
  }
  pastaAtual_ = "/";
  try {
    Prepara(Url(""));
    // No listing is requested: the operation only logs in and reaches the root, so a wrong host or
    // password shows here and not in the first real transfer.
    curl_easy_setopt(static_cast<CURL*>(curl_), CURLOPT_NOBODY, 1L);
    Executa("Conexão");
  } catch (...) {
    Disconnect();
    throw;
  }
}

// Copes with either handle being null, so Connect can call it half-way through and a repeated call
// does no harm.
void VYN_Ftp::Disconnect() {
  if (multi_) curl_multi_cleanup(static_cast<CURLM*>(multi_));  // sends QUIT on the kept connection
  if (curl_) curl_easy_cleanup(static_cast<CURL*>(curl_));
  multi_ = nullptr;
  curl_ = nullptr;
  pastaAtual_ = "/";
}

// Sends nothing to the server, so a missing folder shows only in the next operation. Any name but
// "/" is appended to the current folder, one level per call: "/" then "ANEXOS" gives "/ANEXOS/".
void VYN_Ftp::ChangeDir(const std::string& pasta) {
  if (!curl_) throw ErroFtp("Não conectado");
  if (pasta == "/") {
    pastaAtual_ = "/";
    return;
  }
  ConfereNome(pasta);
  if (pasta.empty() || pasta.find('/') != std::string::npos) throw ErroFtp("Pasta inválida: " + pasta);
  pastaAtual_ += pasta + "/";
}

// With nomesApenas the server returns bare names; otherwise MLSD returns lines of facts followed
// by the name, the form ExistsDir takes apart.
std::string VYN_Ftp::List(bool nomesApenas) {
  if (!curl_) throw ErroFtp("Não conectado");
  CURL* curl = static_cast<CURL*>(curl_);
  Prepara(Url(""));
  Listagem l;
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &Listagem::Escreve);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &l);
  if (nomesApenas)
    curl_easy_setopt(curl, CURLOPT_DIRLISTONLY, 1L);
  else
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, "MLSD");
  Executa("Listagem");
  return l.texto;
}

void VYN_Ftp::Get(const std::string& remoto, const std::string& local) {
  if (!curl_) throw ErroFtp("Não conectado");
  ConfereNome(remoto);
  std::FILE* arquivo = std::fopen(local.c_str(), "wb");
  if (!arquivo) throw std::runtime_error("Não foi possível criar " + local);
  CURL* curl = static_cast<CURL*>(curl_);
  Transferencia t{*this, true, arquivo};
  Prepara(Url(remoto));
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &Transferencia::Escreve);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &t);
  // Stops before the transfer when the server announces a size above the limit;
  // Transferencia::Escreve covers the rest.
  curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(MaxArquivoBytes));
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &Transferencia::Progresso);
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &t);
  FtpWorkBegin(true, 0);
  try {
    Executa("Download de " + remoto);
  } catch (...) {
    FtpWorkEnd();
    std::fclose(arquivo);
    // A partial file is never left behind on a failed transfer.
    std::remove(local.c_str());
    // Either check may have fired: the byte count during the transfer or libcurl's test of the
    // announced size. The separate type lets BaixarArquivo give up without retrying.
    if (t.bytes > MaxArquivoBytes || ultimoCodigo_ == CURLE_FILESIZE_EXCEEDED)
      throw ArquivoAcimaDoLimite("O arquivo " + remoto + " passa do limite de " + std::to_string(MaxArquivoBytes) + " bytes");
    throw;
  }
  FtpWorkEnd();
  // The last buffered bytes are written by fclose, so a full disk may show only here.
  if (std::fclose(arquivo) != 0) throw std::runtime_error("Erro ao gravar " + local);
}

void VYN_Ftp::Put(const std::string& local, const std::string& remoto) {
  if (!curl_) throw ErroFtp("Não conectado");
  ConfereNome(remoto);
  std::error_code ec;
  // Size and file are obtained before anything is sent, so a missing local file throws without
  // touching the server.
  const uintmax_t tamanho = fs::file_size(local, ec);
  std::FILE* arquivo = ec ? nullptr : std::fopen(local.c_str(), "rb");
  if (!arquivo) throw std::runtime_error("Não foi possível abrir " + local);
  CURL* curl = static_cast<CURL*>(curl_);
  Transferencia t{*this, false, arquivo};
  Prepara(Url(remoto));
  curl_easy_setopt(curl, CURLOPT_UPLOAD, 1L);
  curl_easy_setopt(curl, CURLOPT_READFUNCTION, &Transferencia::Le);
  curl_easy_setopt(curl, CURLOPT_READDATA, &t);
  curl_easy_setopt(curl, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(tamanho));
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &Transferencia::Progresso);
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &t);
  FtpWorkBegin(false, static_cast<int64_t>(tamanho));
  try {
    Executa("Upload de " + remoto);
  } catch (...) {
    FtpWorkEnd();
    std::fclose(arquivo);
    throw;
  }
  FtpWorkEnd();
  std::fclose(arquivo);
}

void VYN_Ftp::MakeDir(const std::string& nome) {
  if (!curl_) throw ErroFtp("Não conectado");
  ConfereNome(nome);
  SlistGuard comandos;
  // Quote commands run before libcurl changes folder, and a kept connection may still be in an
  // earlier one, so the path is absolute: "MKD /ANEXOS".
  comandos.lista = curl_slist_append(nullptr, ("MKD " + pastaAtual_ + nome).c_str());
  Prepara(Url(""));
  curl_easy_setopt(static_cast<CURL*>(curl_), CURLOPT_NOBODY, 1L);
  curl_easy_setopt(static_cast<CURL*>(curl_), CURLOPT_QUOTE, comandos.lista);
  Executa("Criação da pasta");
}

void VYN_Ftp::Delete(const std::string& nome) {
  if (!curl_) throw ErroFtp("Não conectado");
  ConfereNome(nome);
  SlistGuard comandos;
  comandos.lista = curl_slist_append(nullptr, ("DELE " + pastaAtual_ + nome).c_str());
  Prepara(Url(""));
  // Without this libcurl would go on to list the folder after the command.
  curl_easy_setopt(static_cast<CURL*>(curl_), CURLOPT_NOBODY, 1L);
  curl_easy_setopt(static_cast<CURL*>(curl_), CURLOPT_QUOTE, comandos.lista);
  Executa("Exclusão");
}

// ---- progress ----------------------------------------------------------------

void VYN_Ftp::FtpWorkBegin(bool /*download*/, int64_t total) {
  TransferrignData = true;
  AbortTransfer = false;
  STime = Now();
  inicio_ = std::chrono::steady_clock::now();
  // No real count is -1, so the first progress call is reported even at 0 bytes.
  ultimoBytes_ = -1;
  // Uploads know their size. Downloads pass 0 and fall back to BytesToTransfer; if that is 0 too,
  // Progresso takes the size libcurl announces.
  if (total > 0) {
    XTotalTranferencia = total;
  } else {
    XTotalTranferencia = BytesToTransfer;
    velocidade_ = 0;
  }
}

void VYN_Ftp::FtpWork(bool download, int64_t bytes) {
  const double decorrido = std::chrono::duration<double>(std::chrono::steady_clock::now() - inicio_).count();
  if (decorrido > 0) velocidade_ = static_cast<double>(bytes) / 1024 / decorrido;
  std::string restante;
  if (velocidade_ > 0) {
    // Remaining KB divided by KB per second. With 2,048,000 of 10,240,000 bytes done in 4 s the
    // speed is 500 KB/s, 8000 KB remain, and 16 s prints as " 0: 0:16". The test above avoids
    // dividing by zero before any byte has moved.
    const auto s = static_cast<long long>(std::llround(static_cast<double>(XTotalTranferencia - bytes) / 1024 / velocidade_));
    char texto[64];
    std::snprintf(texto, sizeof texto, "%2lld:%2lld:%2lld", s / 3600, s / 60 % 60, s % 60);
    restante = std::string("Tempo Restante : ") + texto;
  }
  const std::string texto = FormatFloat("0.00", velocidade_) + " KB/s\r" + restante;
  if (bytes % 10 == 0)
    util::Mensagem((download ? "Velocidade de Download " : "Velocidade de Upload ") + texto, bytes, XTotalTranferencia);
}

// Has to follow FtpWorkBegin on success and failure alike. Zeroing BytesToTransfer keeps one
// transfer's expected size from leaking into the next.
void VYN_Ftp::FtpWorkEnd() {
  BytesToTransfer = 0;
  TransferrignData = false;
  velocidade_ = 0;
  util::FechaMensagem();
}

int VYN_Ftp::Progresso(bool download, int64_t total, int64_t agora) {
  if (XTotalTranferencia <= 0 && total > 0) XTotalTranferencia = total;  // announced once the transfer starts
  // libcurl calls back even when nothing has moved, so unchanged counts are skipped.
  if (agora != ultimoBytes_) {
    ultimoBytes_ = agora;
    FtpWork(download, agora);
  }
  // Reading the request also clears it, so one request stops one transfer. The 1 makes libcurl end
  // with the aborted-by-callback code, which Executa does not hold against EPSV.
  return AbortTransfer.exchange(false) ? 1 : 0;
}

// ---- the store ---------------------------------------------------------------

bool VYN_Ftp::Conectar() {
  if (Connected()) return false;
  for (int tentativa = 1; tentativa <= kTentativas; ++tentativa) {
    try {
      Connect();
      return true;
    } catch (const std::exception& e) {
      xMsgErro = e.what();
    }
  }
  throw std::runtime_error("Erro ao tentar conectar ao FTP: " + xMsgErro);
}

bool VYN_Ftp::Desconectar() {
  try {
    if (!Connected()) return false;
    Disconnect();
    return true;
  } catch (const std::exception& e) {
    Informa(TextoDeErro(e));
    return false;
  }
}

// Compares the name with every piece of each line between semicolons and spaces: "type=dir;
// ANEXOS" yields "type=dir", "" and "ANEXOS". The name must therefore contain neither character.
// False may also mean that the listing itself failed, which is shown to the user.
bool VYN_Ftp::ExistsDir(const std::string& pNomeDiretorio) {
  try {
    for (const std::string& linha : Linhas(List(false))) {
      size_t inicio = 0;
      while (inicio <= linha.size()) {
        const size_t fim = std::min(linha.find_first_of("; ", inicio), linha.size());
        if (linha.compare(inicio, fim - inicio, pNomeDiretorio) == 0) return true;
        inicio = fim + 1;
      }
    }
    return false;
  } catch (const std::exception& e) {
    Informa(TextoDeErro(e));
    return false;
  }
}

// Goes back to the root first because ChangeDir appends to the current folder. When the table's
// folder is not found, the root remains current.
bool VYN_Ftp::AlterarDiretorio(const std::string& pNomeDaPasta) {
  try {
    ChangeDir("/");
    if (ExistsDir(pNomeDaPasta)) {
      ChangeDir(pNomeDaPasta);
      return true;
    }
    Informa("A pasta" + pNomeDaPasta + " não existe no FTP");
    return false;
  } catch (...) {
    return false;
  }
}

// False covers both an existing folder and a failure, so SubirArquivo ignores it and lets
// AlterarDiretorio decide. The new folder is not entered.
bool VYN_Ftp::CriarDiretorio(const std::string& pNomeTabela) {
  try {
    ChangeDir("/");
    if (ExistsDir(pNomeTabela)) return false;
    MakeDir(pNomeTabela);
    return true;
  } catch (...) {
    return false;
  }
}

bool VYN_Ftp::DescompactarArquivoBaixado(const std::string& arquivo, const std::string& pasta,
                                         const std::string& novoNome) {
  try {
    util::LimitesExtracao limites;
    // The download limit also bounds the extracted total, so a small zip cannot expand past it.
    limites.maxBytesEntrada = MaxArquivoBytes;
    limites.maxBytesTotal = MaxArquivoBytes;
    const bool renomear = !Trim(novoNome).empty();
    util::DescompactaArquivo(arquivo, pasta, renomear, renomear ? novoNome : std::string(), limites);
    return true;
  } catch (const std::exception& e) {
    Informa(TextoDeErro(e));
    return false;
  }
}

bool VYN_Ftp::TentaBaixar(const std::string& local, const std::string& tabela, const std::string& indice,
                          const std::string& origem, bool descompactar, const std::string& destino) {
  const std::string prefixo = PrefixoChave(indice);
  Conectar();
  AlterarDiretorio(tabela);
  // For key "10;25" and origin "a.pdf" both the remote and the local name are "10_25-a.pdf.zip".
  // The local zip stays in Pasta() after the download, and CopiarArquivo depends on that.
  const std::string arquivo = Pasta() + prefixo + origem + ".zip";
  Get(prefixo + origem + ".zip", arquivo);
  if (descompactar) DescompactarArquivoBaixado(arquivo, local, destino);
  return true;
}

bool VYN_Ftp::BaixarArquivo(const std::string& pLocalParaSalvarArquivo, const std::string& pNomeTabela,
                            const std::string& pIndicePrimario, const std::string& pArquivoOrigem,
                            bool pDescompactar, const std::string& pArquivoDestino) {
  util::Mensagem("Baixando Arquivo do FTP...Aguarde!", 0, 0);
  bool baixou = false;
  // The counter advances only in the handler for retryable errors; success ends the loop through
  // baixou.
  for (xTentativas = 1; !baixou && xTentativas <= kTentativas;) {
    try {
      baixou = TentaBaixar(pLocalParaSalvarArquivo, pNomeTabela, pIndicePrimario, pArquivoOrigem, pDescompactar,
                           pArquivoDestino);
    } catch (const ArquivoAcimaDoLimite& e) {
      // Not retried, since the file would be just as large next time. This handler must stay ahead
      // of the general one, which would otherwise catch it.
      xMsgErro = e.what();
      Desconectar();
      util::FechaMensagem();
      throw ArquivoAcimaDoLimite("Erro ao baixar arquivo do FTP: " + xMsgErro);
    } catch (const std::exception& e) {
      xMsgErro = e.what();
      // Closing here makes the next attempt open a fresh connection, with PASV if Executa has
      // given up on EPSV.
      Desconectar();
      ++xTentativas;
    }
  }
  Desconectar();
  util::FechaMensagem();
  if (!baixou) throw std::runtime_error("Erro ao baixar arquivo do FTP: " + xMsgErro);
  return true;
}

void VYN_Ftp::CompactarParaEnvio(const std::string& arquivo, const std::string& arquivoZip) {
  for (int tentativa = 1; tentativa <= kTentativas; ++tentativa) {
    try {
      util::CompactaArquivo(arquivo, arquivoZip);
      return;
    } catch (const std::exception& e) {
      xMsgErro = e.what();
    }
  }
  throw std::runtime_error("Erro ao compactar arquivo: " + xMsgErro);
}

// Returns true or throws, never false. Its attempts share the current connection and folder,
// unlike BaixarArquivo, which reconnects each time.
bool VYN_Ftp::EnviarArquivo(const std::string& arquivoZip) {
  for (xTentativas = 1; xTentativas <= kTentativas; ++xTentativas) {
    try {
      Put(arquivoZip, NomeDoArquivo(arquivoZip));
      return true;
    } catch (const std::exception& e) {
      xMsgErro = e.what();
    }
  }
  throw std::runtime_error("Erro ao enviar arquivo ao FTP: " + xMsgErro);
}

// Reports every failure as false, with the last message in xMsgErro where a retry loop set it. The
// zip is built under the name it will have on the server, because EnviarArquivo uses the local
// file name as the remote one.
bool VYN_Ftp::SubirArquivo(const std::string& pLocalDoArquivo, const std::string& pNomeTabela,
                           const std::string& pIndicePrimario, bool pCompactar) {
  util::Mensagem("Subindo Arquivo no FTP...Aguarde!", 0, 0);
  bool resultado = false;
  std::string arquivoZip;
  try {
    Conectar();
    CriarDiretorio(pNomeTabela);
    if (AlterarDiretorio(pNomeTabela)) {
      arquivoZip = Pasta() + PrefixoChave(pIndicePrimario) + NomeDoArquivo(pLocalDoArquivo) + ".zip";
      // Without pCompactar the zip must already be in Pasta() under exactly this name.
      if (pCompactar) CompactarParaEnvio(pLocalDoArquivo, arquivoZip);
      resultado = EnviarArquivo(arquivoZip);
    }
  } catch (...) {
    resultado = false;
    Desconectar();
  }
  std::error_code ec;
  // The temporary zip goes whether or not the upload worked, even when the caller prepared it. The
  // error code overload keeps a missing file from throwing.
  if (!arquivoZip.empty()) fs::remove(arquivoZip, ec);
  util::FechaMensagem();
  Desconectar();
  return resultado;
}

// Any directory part of pArquivo is dropped, so a full local path finds the same zip that
// SubirArquivo stored.
bool VYN_Ftp::ApagarArquivo(const std::string& pNomeTabela, const std::string& pIndicePrimario,
                            const std::string& pArquivo) {
  bool resultado = false;
  try {
    Conectar();
    AlterarDiretorio(pNomeTabela);
    Delete(PrefixoChave(pIndicePrimario) + NomeDoArquivo(pArquivo) + ".zip");
    resultado = true;
  } catch (...) {
    resultado = false;
  }
  Desconectar();
  return resultado;
}

// Copies by way of Pasta(), without unpacking: downloads the zip, renames it to the target key and
// uploads it as it is. From key "10" to "20", "10-a.pdf.zip" becomes "20-a.pdf.zip". pArquivo must
// be a bare name, since SubirArquivo strips folders while the rename does not.
bool VYN_Ftp::CopiarArquivo(const std::string& pArquivo, const std::string& nomeTabelaOrigem,
                            const std::string& pIndicePrimarioOrigem, const std::string& nomeTabelaDestino,
                            const std::string& pIndicePrimarioDestino) {
  try {
    BaixarArquivo(Pasta(), nomeTabelaOrigem, pIndicePrimarioOrigem, pArquivo, false, "");
    fs::rename(Pasta() + PrefixoChave(pIndicePrimarioOrigem) + pArquivo + ".zip",
               Pasta() + PrefixoChave(pIndicePrimarioDestino) + pArquivo + ".zip");
    return SubirArquivo(pArquivo, nomeTabelaDestino, pIndicePrimarioDestino, false);
  } catch (...) {
    return false;
  }
}

// Adds ".zip" but no key prefix, so pArquivo must already carry it, as in "10_25-a.pdf". The
// connection stays open after a normal return, ready for another search, and is closed only on an
// error.
bool VYN_Ftp::Procurar(const std::string& pArquivo, const std::string& pNomeTabela) {
  try {
    Conectar();
    AlterarDiretorio(pNomeTabela);
    std::vector<std::string> nomes;
    for (std::string& nome : Linhas(List(true)))
      if (nome != "." && nome != "..") nomes.push_back(std::move(nome));
    if (nomes.size() <= 1) return false;
    for (const std::string& nome : nomes)
      if (nome == pArquivo + ".zip") return true;
    return false;
  } catch (...) {
    Desconectar();
    return false;
  }
}

}  // namespace vyn::attachments
