/*
 * Answers HTTP GETs on the loopback interface, one request per connection, with one accepting
 * thread and a further thread for each connection. Start opens the listener and a pipe; Aceita
 * hands each accepted socket to Atende, which reads up to the blank line, has Resposta build the
 * whole reply and sends it. Every wait for input also watches the pipe, so Stop can wake the
 * threads and join them. The fault setting and the counters are atomics, while mutex_ guards the
 * clock.
 */
#include "factory_standin.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <filesystem>
#include <map>

#include "core/factory_funcoes.h"
#include "core/regional.h"
#include "core/vyn_json.h"

namespace vyn::tools {
namespace {

namespace fs = std::filesystem;

constexpr const char* kCaminho = "/datasnap/rest/TSMSistema/DownloadAnexoServico/";
constexpr size_t kMaxPedido = 64 * 1024;

std::string Decodifica(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    // A '%' counts as an escape only with two hex digits after it: "%7B" becomes "{", while "100%"
    // and "%zz" pass unchanged.
    if (s[i] == '%' && i + 2 < s.size() && std::isxdigit(static_cast<unsigned char>(s[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(s[i + 2]))) {
      out.push_back(static_cast<char>(std::stoi(std::string(s.substr(i + 1, 2)), nullptr, 16)));
      i += 2;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

std::vector<std::string> Partes(std::string_view caminho) {
  std::vector<std::string> partes;
  size_t inicio = 0;
  // The <= gives a trailing slash its empty last part: "a/b/" yields "a", "b" and "". Decoding
  // follows the split, so an encoded "%2F" stays inside its part.
  while (inicio <= caminho.size()) {
    const size_t fim = std::min(caminho.find('/', inicio), caminho.size());
    partes.push_back(Decodifica(caminho.substr(inicio, fim - inicio)));
    inicio = fim + 1;
  }
  return partes;
}

// Header names in lower case.
std::map<std::string, std::string> Cabecalhos(const std::string& pedido) {
  std::map<std::string, std::string> out;
  size_t inicio = pedido.find("\r\n");
  while (inicio != std::string::npos && inicio + 2 < pedido.size()) {
    const size_t fim = pedido.find("\r\n", inicio + 2);
    // When no line end follows, fim is npos: substr clamps the length and the loop then ends.
    const std::string linha = pedido.substr(inicio + 2, fim - inicio - 2);
    const size_t dois = linha.find(':');
    if (dois != std::string::npos) out[LowerCase(Trim(linha.substr(0, dois)))] = Trim(linha.substr(dois + 1));
    inicio = fim;
  }
  return out;
}

// Checks length and alphabet only, not where the dashes stand: 32 bare digits, 36 with dashes, 38
// with braces too. As '/' and '.' are rejected, an accepted reference names an entry directly in
// pasta_.
bool EhGuid(const std::string& s) {
  if (s.size() < 32 || s.size() > 38) return false;
  for (const unsigned char c : s)
    if (!std::isxdigit(c) && c != '-' && c != '{' && c != '}') return false;
  return true;
}

std::string Http(int status, const std::string& corpo) {
  const char* texto = status == 200 ? "OK" : status == 404 ? "Not Found" : "Internal Server Error";
  return "HTTP/1.1 " + std::to_string(status) + " " + texto +
         "\r\nContent-Type: application/json\r\nConnection: close\r\nContent-Length: " + std::to_string(corpo.size()) +
         "\r\n\r\n" + corpo;
}

void EnviaTudo(int fd, std::string_view dados) {
  while (!dados.empty()) {
    // send may take only part of the data, hence the loop. MSG_NOSIGNAL makes a vanished peer an
    // error return instead of a SIGPIPE.
    const ssize_t n = ::send(fd, dados.data(), dados.size(), MSG_NOSIGNAL);
    if (n <= 0) return;
    dados.remove_prefix(static_cast<size_t>(n));
  }
}

}  // namespace

FactoryStandIn::FactoryStandIn(std::string pasta, std::string login, int porta)
    : pasta_(std::move(pasta)), login_(std::move(login)), porta_(porta) {}

FactoryStandIn::~FactoryStandIn() { Stop(); }

void FactoryStandIn::SetRelogio(std::function<TDateTime()> relogio) {
  std::lock_guard l(mutex_);
  relogio_ = std::move(relogio);
}

TDateTime FactoryStandIn::Agora() {
  // The lock is held while the clock runs, so a clock that calls SetRelogio would deadlock.
  std::lock_guard l(mutex_);
  return relogio_ ? relogio_() : Now();
}

bool FactoryStandIn::Start() {
  if (ouvinte_ >= 0) return true;
  if (::pipe(parar_) != 0) return false;
  ouvinte_ = ::socket(AF_INET, SOCK_STREAM, 0);
  const int um = 1;
  ::setsockopt(ouvinte_, SOL_SOCKET, SO_REUSEADDR, &um, sizeof um);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(porta_));
  socklen_t len = sizeof a;
  if (::bind(ouvinte_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(ouvinte_, 64) != 0 ||
      ::getsockname(ouvinte_, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    Stop();
    return false;
  }
  // For port 0 the system has picked one; storing it lets Port() report it, and a later Start asks
  // for the same.
  porta_ = ntohs(a.sin_port);
  aceitador_ = std::thread([this] { Aceita(); });
  return true;
}

void FactoryStandIn::Stop() {
  // The byte is never read, so the pipe stays readable and wakes every waiting thread, not just
  // one.
  if (parar_[1] >= 0) (void)!::write(parar_[1], "x", 1);
  // Once the acceptor is joined nothing adds to atendentes_, so the loop below needs no lock. The
  // descriptors close after the threads that poll them have ended.
  if (aceitador_.joinable()) aceitador_.join();
  for (std::thread& t : atendentes_)
    if (t.joinable()) t.join();
  atendentes_.clear();
  for (int* fd : {&ouvinte_, &parar_[0], &parar_[1]}) {
    if (*fd >= 0) ::close(*fd);
    *fd = -1;
  }
}

void FactoryStandIn::Aceita() {
  for (;;) {
    pollfd p[2] = {{ouvinte_, POLLIN, 0}, {parar_[0], POLLIN, 0}};
    if (::poll(p, 2, -1) < 0) continue;
    if (p[1].revents != 0) return;
    const int fd = ::accept(ouvinte_, nullptr, nullptr);
    if (fd >= 0) atendentes_.emplace_back([this, fd] { Atende(fd); });
  }
}

void FactoryStandIn::Atende(int fd) {
  std::string pedido;
  char buffer[4096];
  while (pedido.find("\r\n\r\n") == std::string::npos && pedido.size() < kMaxPedido) {
    pollfd p[2] = {{fd, POLLIN, 0}, {parar_[0], POLLIN, 0}};
    if (::poll(p, 2, -1) < 0 || p[1].revents != 0) break;
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    pedido.append(buffer, static_cast<size_t>(n));
  }
  ++recebidos_;
  const Falha falha = falha_;
  if (falha == Falha::kSilencio) {
    pollfd p{parar_[0], POLLIN, 0};
    ::poll(&p, 1, -1);  // holds the connection, answers nothing, until stopped
  } else {
    const std::string resposta = Resposta(pedido);
    // The cut keeps the first half of all bytes, headers included, so a short reply breaks off
    // before its body.
    EnviaTudo(fd, falha == Falha::kCorte ? std::string_view(resposta).substr(0, resposta.size() / 2) : resposta);
  }
  ::close(fd);
}

std::string FactoryStandIn::Resposta(const std::string& pedido) {
  const size_t espaco = pedido.find(' ');
  const size_t fim = pedido.find(' ', espaco + 1);
  if (pedido.rfind("GET ", 0) != 0 || fim == std::string::npos) return Http(404, R"({"error":"pedido inválido"})");
  const std::string caminho = pedido.substr(espaco + 1, fim - espaco - 1);
  if (caminho.rfind(kCaminho, 0) != 0) return Http(404, R"({"error":"método desconhecido"})");
  const std::vector<std::string> p = Partes(std::string_view(caminho).substr(std::string_view(kCaminho).size()));
  if (p.size() != 3) return Http(500, R"({"error":"parâmetros inválidos"})");
  std::map<std::string, std::string> h = Cabecalhos(pedido);
  const bool loginOk = login_.empty() || h["usuariologin"] == login_;
  // A header that was not sent reads as an empty string here.
  const std::string senha = DeriveServicePassword(h["usuariochave"] + h["usuariologin"], Agora());
  if (falha_ == Falha::kRecusa || !loginOk || h["usuariochave"] != p[0] || h["usuariosenha"] != senha)
    return Http(500, R"({"error":"Usuário não autorizado"})");
  if (falha_ == Falha::kArrayRuim) return Http(200, R"({"result":[["1, 2, x", 3, "ruim.bin"]]})");
  const fs::path arquivo = fs::path(pasta_) / p[2];
  std::error_code ec;
  if (!EhGuid(p[2]) || !fs::is_regular_file(arquivo, ec)) return Http(200, R"({"result":[null]})");
  VYNJSon::Json resultado = VYNJSon::Json::object();
  resultado["result"] = VYNJSon::Json::array({VYNJSon::FileToJSonFile(arquivo)});
  // Counted before sending, so a reply that is then cut still counts.
  ++entregues_;
  return Http(200, resultado.dump());
}

}  // namespace vyn::tools
