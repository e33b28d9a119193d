// md5Arquivo of a 256 MB file against OpenSSL's MD5 of the same file read
// in 1 MiB blocks, alternating in the same run; the digests must agree. The
// file lives in a private temporary folder that is removed at the end.
//
//   md5_file_bench [rounds]
#include <openssl/evp.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/ratio.h"
#include "framework/util/processos_arquivos.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// 256 << 20 is 268,435,456 bytes, exactly 256 blocks of kBloco. Grava writes whole blocks only, so
// a size that is no multiple of kBloco would be rounded up to the next block.
constexpr size_t kTamanho = size_t{256} << 20;
constexpr size_t kBloco = size_t{1} << 20;

// The folder and its file, gone when it goes.
struct Temporario {
  Temporario() {
    std::string modelo = (fs::temp_directory_path() / "vyn_md5_bench_XXXXXX").string();
    // mkdtemp overwrites the six X's in place, hence the writable string. The final path is read
    // from modelo only after the call.
    if (!mkdtemp(modelo.data())) throw std::runtime_error("mkdtemp failed");
    pasta = modelo;
    arquivo = (pasta / "dados.bin").string();
  }
  ~Temporario() {
    std::error_code ec;
    // The error_code overload reports failure without throwing, which matters when this runs while
    // an exception is unwinding.
    fs::remove_all(pasta, ec);
  }
  fs::path pasta;
  std::string arquivo;
};

void Grava(const std::string& nome) {
  std::FILE* f = std::fopen(nome.c_str(), "wb");
  if (!f) throw std::runtime_error("cannot create " + nome);
  std::vector<unsigned char> bloco(kBloco);
  unsigned seed = 2718281;
  for (size_t feito = 0; feito < kTamanho; feito += kBloco) {
    // Unsigned arithmetic wraps modulo 2^32, and the fixed seed yields the same bytes on each run.
    // The top byte is kept because the low bits of such a generator repeat after short periods.
    for (unsigned char& b : bloco) b = static_cast<unsigned char>((seed = seed * 1103515245u + 12345u) >> 24);
    if (std::fwrite(bloco.data(), 1, bloco.size(), f) != bloco.size()) throw std::runtime_error("write failed");
  }
  std::fclose(f);
}

// Returns lower-case hex, 32 characters for MD5. Run compares it as text with md5Arquivo's result,
// so the letter case counts.
std::string OpenSsl(const std::string& nome) {
  const int fd = ::open(nome.c_str(), O_RDONLY);
  if (fd < 0) throw std::runtime_error("cannot open " + nome);
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  EVP_DigestInit_ex(ctx.get(), EVP_md5(), nullptr);
  std::vector<char> buffer(kBloco);
  // Hashes just the n bytes that were read, so a short read adds nothing left over from the
  // previous block.
  for (ssize_t n; (n = ::read(fd, buffer.data(), buffer.size())) > 0;) EVP_DigestUpdate(ctx.get(), buffer.data(), n);
  ::close(fd);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_DigestFinal_ex(ctx.get(), digest, &length);
  std::string hex;
  for (unsigned i = 0; i < length; ++i) {
    // Two digits and the terminating zero; a byte of 10 becomes "0a", keeping its leading zero.
    char d[3];
    std::snprintf(d, sizeof d, "%02x", digest[i]);
    hex += d;
  }
  return hex;
}

double Ms(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double, std::milli>(b - a).count(); }

int Run(int rounds) {
  // Declared first so that it is destroyed last, and the folder also goes when a digest mismatch
  // throws.
  const Temporario tmp;
  Grava(tmp.arquivo);
  const std::string esperado = OpenSsl(tmp.arquivo);  // also warms the page cache
  std::vector<double> nosso, direto;
  auto timed = [&](auto digest) {
    const auto t0 = Clock::now();
    const std::string d = digest();
    const auto t1 = Clock::now();
    // Compared after t1 is taken, so the check stays out of the measured time.
    if (d != esperado) throw std::runtime_error("digests differ: " + d + " " + esperado);
    return Ms(t0, t1);
  };
  vyn::bench::Alternate(
      rounds, [&] { return timed([&] { return vyn::util::md5Arquivo(tmp.arquivo); }); },
      [&] { return timed([&] { return OpenSsl(tmp.arquivo); }); }, nosso, direto);
  vyn::bench::PrintRatio("MD5 of a 256 MB file", "OpenSSL 1 MiB", direto, "md5Arquivo", nosso, 1.1);
  return 0;
}

}  // namespace

int main(int argc, char** argv) { return vyn::bench::RatioMain("md5_file_bench", argc, argv, Run); }
