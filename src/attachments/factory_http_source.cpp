/*
 * Turns a server-method call into a single blocking GET and its JSON answer into a return value.
 * Call builds the URL and the headers from the connection's parameters, lets libcurl feed the body
 * into a capped Resposta, and passes status and body to Retorno, which throws or picks the first
 * result element. Each call has its own handle; only the process-wide libcurl set-up is shared.
 * Failures leave as std::runtime_error, and a refused parameter is reported by its name without
 * its value.
 */
#include "attachments/factory_http_source.h"

#include <curl/curl.h>

#include <cctype>
#include <memory>
#include <mutex>
#include <stdexcept>

#include "attachments/configuracao_anexos.h"

namespace vyn::attachments {
namespace {

// The three parameters the server authenticates the call by.
constexpr const char* kCabecalhos[] = {"UsuarioChave", "UsuarioLogin", "UsuarioSenha"};

void IniciaCurl() {
  // Handlers may make their first calls at the same time; the others wait here until one
  // initialisation is done.
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::string Parametro(const std::map<std::string, std::string>& conexao, const char* nome) {
  const auto it = conexao.find(nome);
  return it == conexao.end() ? std::string() : it->second;
}

// The host enters the URL unescaped, so a "/", "@", "?" or "#" would change what the URL means.
// ":" passes because IPv6 addresses need it.
void ConfereHost(const std::string& host) {
  if (host.empty()) throw std::runtime_error("Servidor de fábrica não informado");
  for (const unsigned char c : host)
    if (!std::isalnum(c) && c != '.' && c != '-' && c != '_' && c != ':')
      throw std::runtime_error("Endereço do servidor de fábrica inválido");
}

std::string Escapa(CURL* curl, const std::string& parte) {
  char* e = curl_easy_escape(curl, parte.data(), static_cast<int>(parte.size()));
  std::string out = e ? e : "";
  curl_free(e);
  return out;
}

std::string Url(CURL* curl, const std::map<std::string, std::string>& conexao, const std::string& metodo,
                const FcParams& parametros) {
  const std::string host = Parametro(conexao, "HostName");
  ConfereHost(host);
  // Only the first dot splits: "TSMSistema.DownloadAnexoServico" becomes
  // "TSMSistema/DownloadAnexoServico".
  const size_t ponto = metodo.find('.');
  if (ponto == std::string::npos) throw std::runtime_error("Método do servidor de fábrica inválido: " + metodo);
  std::string url = "http://" + (host.find(':') != std::string::npos ? "[" + host + "]" : host) + ":" +
                    Parametro(conexao, "Port") + "/datasnap/rest/" + Escapa(curl, metodo.substr(0, ponto)) + "/" +
                    Escapa(curl, metodo.substr(ponto + 1));
  // Only the values travel, by position; the names are dropped, so the caller's order must match
  // the server method's.
  for (const auto& [nome, valor] : parametros) url += "/" + Escapa(curl, valor);
  return url;
}

struct Curl {
  CURL* h = curl_easy_init();
  curl_slist* cabecalhos = nullptr;
  ~Curl() {
    // libcurl does not copy the header list, so it has to live until the transfer is over; freeing
    // it here also covers every throw.
    curl_slist_free_all(cabecalhos);
    if (h) curl_easy_cleanup(h);
  }
};

struct Resposta {
  std::string corpo;
  size_t limite;
  static size_t Escreve(char* dados, size_t, size_t n, void* eu) {
    auto* r = static_cast<Resposta*>(eu);
    // Returning less than n makes libcurl abort with CURLE_WRITE_ERROR, which Call reports as an
    // answer over the limit.
    if (r->corpo.size() + n > r->limite) return 0;
    r->corpo.append(dados, n);
    return n;
  }
};

void PoeCabecalhos(Curl& c, const std::map<std::string, std::string>& conexao) {
  for (const char* nome : kCabecalhos) {
    const std::string valor = Parametro(conexao, nome);
    // A line break inside a value would start a header of its own.
    for (const unsigned char ch : valor)
      if (ch < 0x20 || ch == 0x7f) throw std::runtime_error(std::string("Parâmetro ") + nome + " inválido");
    c.cabecalhos = curl_slist_append(c.cabecalhos, (std::string(nome) + ": " + valor).c_str());
  }
  curl_easy_setopt(c.h, CURLOPT_HTTPHEADER, c.cabecalhos);
}

// A file of n bytes travels as about four characters a byte.
size_t LimiteDaResposta() {
  // With a cap of 10 MiB this allows 10 * 4 + 1 = 41 MiB; the result never exceeds 1 TiB.
  const uint64_t arquivo = Configuracao().maxArquivoBytes;
  return static_cast<size_t>(std::min<uint64_t>(arquivo * 4 + (uint64_t{1} << 20), uint64_t{1} << 40));
}

std::optional<VYNJSon::Json> Retorno(long status, const std::string& corpo) {
  // A body that is not JSON does not throw yet, so that an error status with a plain text page is
  // still reported by its status.
  const std::optional<VYNJSon::Json> json = [&]() -> std::optional<VYNJSon::Json> {
    try {
      return VYNJSon::Json::parse(corpo);
    } catch (const std::exception&) {
      return std::nullopt;
    }
  }();
  if (status != 200) {
    std::string motivo;
    if (json && json->is_object() && json->contains("error") && (*json)["error"].is_string())
      motivo = ": " + (*json)["error"].get<std::string>().substr(0, 200);
    throw std::runtime_error("O servidor de fábrica recusou o pedido (HTTP " + std::to_string(status) + ")" + motivo);
  }
  if (!json || !json->is_object() || !json->contains("result") || !(*json)["result"].is_array())
    throw std::runtime_error("Resposta inválida do servidor de fábrica");
  const VYNJSon::Json& resultado = (*json)["result"];
  if (resultado.empty()) return std::nullopt;
  return resultado[0];
}

}  // namespace

std::optional<VYNJSon::Json> HttpFactoryFileSource::Call(const std::map<std::string, std::string>& conexao,
                                                         const std::string& metodo, const FcParams& parametros) {
  IniciaCurl();
  Curl c;
  if (!c.h) throw std::runtime_error("Não foi possível iniciar o cliente HTTP");
  const ConfiguracaoAnexos cfg = Configuracao();
  const std::string url = Url(c.h, conexao, metodo, parametros);
  char erro[CURL_ERROR_SIZE] = {};
  Resposta r{{}, LimiteDaResposta()};
  curl_easy_setopt(c.h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c.h, CURLOPT_PROTOCOLS_STR, "http");
  curl_easy_setopt(c.h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c.h, CURLOPT_ERRORBUFFER, erro);
  curl_easy_setopt(c.h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(cfg.tempoConexao.count()));
  curl_easy_setopt(c.h, CURLOPT_LOW_SPEED_LIMIT, 1L);
  // Rounded up to whole seconds: 1500 ms gives 2. At least 1, since 0 would turn the stall check
  // off. There is no limit on the total time.
  curl_easy_setopt(c.h, CURLOPT_LOW_SPEED_TIME, std::max<long>(1, static_cast<long>((cfg.tempoParado.count() + 999) / 1000)));
  curl_easy_setopt(c.h, CURLOPT_WRITEFUNCTION, &Resposta::Escreve);
  curl_easy_setopt(c.h, CURLOPT_WRITEDATA, &r);
  PoeCabecalhos(c, conexao);
  const CURLcode res = curl_easy_perform(c.h);
  if (res == CURLE_WRITE_ERROR) throw std::runtime_error("Resposta do servidor de fábrica acima do limite");
  if (res != CURLE_OK)
    throw std::runtime_error(std::string("Servidor de fábrica: ") + (erro[0] ? erro : curl_easy_strerror(res)));
  long status = 0;
  curl_easy_getinfo(c.h, CURLINFO_RESPONSE_CODE, &status);
  return Retorno(status, r.corpo);
}

}  // namespace vyn::attachments
