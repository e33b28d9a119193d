// A 20 MB attachment over the FTP route of the attachment handler (connect,
// download, unzip, read, dataset text) against the same work done bare in
// the same run: one libcurl download of the archive, its extraction with
// libzip and the dataset text of the same bytes. Both from a private
// pure-ftpd on the loopback, taking turns, so they share the noise; the
// ratio is what counts (goal: within 1.3x). The two dataset texts must be
// equal, else the run fails.
//
//   attachment_bench [rounds]
#include <curl/curl.h>
#include <zip.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "attachments/pasta_pedido.h"
#include "attachments/thread_mensagem_anexo.h"
#include "attachments/vyn_ftp.h"
#include "common/ratio.h"
#include "core/dataset/mem_table.h"
#include "messaging/dataset_transport.h"
#include "support/pure_ftpd_server.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr size_t kBytes = 20'000'000;
constexpr const char* kNome = "desenho.bin";
constexpr const char* kChave = "1_500_1_7";
constexpr const char* kPasta = "TOS_AUX_ANEXOS";

// A drawing's worth of bytes: half random, half repeating, so Deflate works.
std::string Anexo() {
  std::mt19937 gen(20240311);
  std::string b(kBytes, '\0');
  for (size_t i = 0; i < kBytes; ++i) b[i] = i % 2 == 0 ? static_cast<char>(gen()) : static_cast<char>(i / 512);
  return b;
}

std::string Zip(const std::string& bytes, const fs::path& pasta) {
  const std::string arquivo = (pasta / "src.zip").string();
  int erro = 0;
  zip_t* z = zip_open(arquivo.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &erro);
  zip_source_t* s = zip_source_buffer(z, bytes.data(), bytes.size(), 0);
  zip_file_add(z, kNome, s, 0);
  if (zip_close(z) != 0) throw std::runtime_error("zip failed");
  std::ifstream in(arquivo, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

size_t Escreve(char* dados, size_t, size_t n, void* arquivo) {
  return std::fwrite(dados, 1, n, static_cast<std::FILE*>(arquivo));
}

// The transfer driven as the store drives it: libcurl's own perform loop on
// this version may sleep a second before it sees a passive data connection
// up, which would flatter the route.
CURLcode Perform(CURL* c) {
  CURLM* m = curl_multi_init();
  curl_multi_add_handle(m, c);
  int rodando = 1;
  while (rodando > 0 && curl_multi_perform(m, &rodando) == CURLM_OK)
    if (rodando > 0) curl_multi_poll(m, nullptr, 0, 10, nullptr);
  CURLcode r = CURLE_FAILED_INIT;
  int restantes = 0;
  while (CURLMsg* msg = curl_multi_info_read(m, &restantes))
    if (msg->msg == CURLMSG_DONE) r = msg->data.result;
  curl_multi_remove_handle(m, c);
  curl_multi_cleanup(m);
  return r;
}

// The bare way: one libcurl download, one libzip extraction, the bytes read
// and their dataset text.
std::string Bare(const vyn::test::PureFtpdServer& ftp, const fs::path& pasta) {
  const std::string zip = (pasta / "bare.zip").string();
  std::FILE* f = std::fopen(zip.c_str(), "wb");
  CURL* c = curl_easy_init();
  const std::string url = "ftp://127.0.0.1:" + std::to_string(ftp.Port()) + "/" + kPasta + "/" + kChave + "-" +
                          kNome + ".zip";
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_USERNAME, ftp.User().c_str());
  curl_easy_setopt(c, CURLOPT_PASSWORD, ftp.Password().c_str());
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &Escreve);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, f);
  const CURLcode r = Perform(c);
  curl_easy_cleanup(c);
  std::fclose(f);
  if (r != CURLE_OK) throw std::runtime_error(std::string("bare download: ") + curl_easy_strerror(r));
  int erro = 0;
  zip_t* z = zip_open(zip.c_str(), ZIP_RDONLY, &erro);
  zip_file_t* e = z ? zip_fopen(z, kNome, 0) : nullptr;
  if (!e) throw std::runtime_error("bare unzip failed");
  const std::string saida = (pasta / kNome).string();
  std::FILE* out = std::fopen(saida.c_str(), "wb");
  std::vector<char> buffer(65536);
  for (zip_int64_t n; (n = zip_fread(e, buffer.data(), buffer.size())) > 0;) std::fwrite(buffer.data(), 1, n, out);
  std::fclose(out);
  zip_fclose(e);
  zip_discard(z);
  std::ifstream in(saida, std::ios::binary);
  vyn::MemTable t;
  t.AddColumn(vyn::Column{"ANEXO", vyn::FieldType::dtBlob});
  t.AppendRow({vyn::Value::FromBytes(std::string(std::istreambuf_iterator<char>(in), {}))});
  fs::remove(zip);
  fs::remove(saida);
  return vyn::VYNFDTransport::ConvertToString(t);
}

std::string Rota(const vyn::test::PureFtpdServer& ftp) {
  vyn::attachments::PastaPedido pedido;
  vyn::attachments::VYN_Ftp store;
  store.Host = "127.0.0.1";
  store.Port = ftp.Port();
  store.Username = ftp.User();
  store.Password = ftp.Password();
  store.Passive = true;
  store.PastaTemporaria = pedido.Caminho();
  return vyn::attachments::ThreadMensagemAnexo::BaixarAnexoFtp(store, kPasta, kNome, kChave);
}

double Ms(Clock::time_point desde) { return std::chrono::duration<double, std::milli>(Clock::now() - desde).count(); }

int Run(int rounds) {
  vyn::test::PureFtpdServer ftp;
  vyn::attachments::PastaPedido trabalho;
  const std::string bytes = Anexo();
  ftp.WriteFile(std::string(kPasta) + "/" + kChave + "-" + kNome + ".zip", Zip(bytes, trabalho.Caminho()));
  // Checked once, and both warm: the same dataset text from both.
  if (Bare(ftp, trabalho.Caminho()) != Rota(ftp))
    throw std::runtime_error("the FTP route's dataset text differs from the bare one");
  std::vector<double> bare, rota;
  vyn::bench::Alternate(
      rounds,
      [&] {
        const auto t0 = Clock::now();
        Bare(ftp, trabalho.Caminho());
        return Ms(t0);
      },
      [&] {
        const auto t0 = Clock::now();
        Rota(ftp);
        return Ms(t0);
      },
      bare, rota);
  vyn::bench::PrintRatio("20 MB attachment over FTP: download, unzip, dataset text", "bare", bare, "FTP route", rota,
                         1.3);
  return 0;
}

}  // namespace

int main(int argc, char** argv) { return vyn::bench::RatioMain("attachment_bench", argc, argv, &Run); }
