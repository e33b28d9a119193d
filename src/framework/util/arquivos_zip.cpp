/*
 * Packs files into zip archives and extracts them through libzip. Packing queues the files and
 * writes them all when the archive is closed. Extraction opens the target folder once and takes
 * each entry through a check of its type, a check of its name, a walk down its folders by
 * descriptor and a copy bounded by the limits. One Extracao serves the whole run, so the byte
 * total carries over from entry to entry. An entry's failure is caught in the loop and shown,
 * while a failure of the archive itself reaches the caller as std::runtime_error.
 */
#include "framework/util/arquivos_zip.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>

#include "core/regional.h"
#include "framework/util/notifier.h"

namespace vyn::util {
namespace {

namespace fs = std::filesystem;

// What the entry guard reports as the error's class, in the framework's
// manner.
struct ErroZip : std::runtime_error {
  using std::runtime_error::runtime_error;
};
struct ErroEntradaSaida : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The two classes above are thrown only here, so anything else, such as std::bad_alloc, is shown
// as "Exception".
const char* NomeDaClasse(const std::exception& e) {
  if (dynamic_cast<const ErroZip*>(&e)) return "EZipException";
  if (dynamic_cast<const ErroEntradaSaida*>(&e)) return "EInOutError";
  return "Exception";
}

// Owns a descriptor and closes it on every way out, exceptions included. Copying is deleted
// because two owners would close the same number twice; a negative value owns nothing.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

using ZipPtr = std::unique_ptr<zip_t, decltype(&zip_discard)>;
using ZipFilePtr = std::unique_ptr<zip_file_t, decltype(&zip_fclose)>;

// A failed zip_open yields no archive to ask, only a code. The text is copied out before
// zip_error_fini releases the memory behind it.
std::string ErroDeAbertura(int codigo) {
  zip_error_t erro;
  zip_error_init_with_code(&erro, codigo);
  std::string texto = zip_error_strerror(&erro);
  zip_error_fini(&erro);
  return texto;
}

// A zip file with no entries: the end-of-central-directory record alone
// (libzip writes no file for an empty archive).
void GravaArquivoVazio(const std::string& arquivoZip) {
  static constexpr char kVazio[22] = {'P', 'K', 5, 6};
  std::ofstream out(arquivoZip, std::ios::binary | std::ios::trunc);
  out.write(kVazio, sizeof kVazio);
  // Closed before the test, so that an error in flushing the last bytes is noticed too.
  out.close();
  if (!out) throw std::runtime_error("Não foi possível gravar o arquivo " + arquivoZip);
}

// The entry's parts when the name is a plain relative path; throws otherwise.
std::vector<std::string> PartesDoNome(const std::string& nome) {
  if (nome.empty()) throw ErroZip("Entrada sem nome");
  if (nome.front() == '/') throw ErroZip("Caminho absoluto recusado: " + nome);
  for (const unsigned char c : nome)
    if (c < 0x20 || c == 0x7f || c == '\\') throw ErroZip("Nome de entrada recusado: " + nome);
  std::vector<std::string> partes;
  size_t inicio = 0;
  // Empty and "." parts are dropped: "a//./b/" gives {"a", "b"} and "./" gives no parts at all. At
  // the last part find returns npos, which the min turns into the name's length, and inicio then
  // passes the end.
  while (inicio <= nome.size()) {
    const size_t fim = std::min(nome.find('/', inicio), nome.size());
    const std::string parte = nome.substr(inicio, fim - inicio);
    if (parte == "..") throw ErroZip("Caminho para fora da pasta recusado: " + nome);
    if (!parte.empty() && parte != ".") partes.push_back(parte);
    inicio = fim + 1;
  }
  return partes;
}

// The folder of the entry inside `raiz`, its missing parts created; never
// through a link.
int AbreSubpasta(int raiz, const std::vector<std::string>& partes, size_t quantas) {
  // The loop closes each folder as it steps down, so it starts from a duplicate and the caller's
  // `raiz` stays open. The caller owns the descriptor returned.
  int atual = ::dup(raiz);
  for (size_t i = 0; i < quantas && atual >= 0; ++i) {
    if (::mkdirat(atual, partes[i].c_str(), 0700) != 0 && errno != EEXIST) break;
    // Each step opens relative to the folder already held, not by a full path. A link or a plain
    // file under that name makes the open fail, and the -1 ends the loop and throws below.
    const int proxima = ::openat(atual, partes[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    ::close(atual);
    atual = proxima;
  }
  if (atual < 0) throw ErroEntradaSaida(std::string("Não foi possível criar a pasta: ") + std::strerror(errno));
  return atual;
}

// True for more than links: any Unix type that is neither regular file nor folder, such as a FIFO
// or a device. The mode sits in the upper 16 bits: 0xA1FF0000 gives 0120777, whose type 0120000 is
// a link. Entries made on another system, or with no type recorded, count as ordinary.
bool EhLink(zip_t* zip, zip_uint64_t indice) {
  zip_uint8_t sistema = 0;
  zip_uint32_t atributos = 0;
  if (zip_file_get_external_attributes(zip, indice, 0, &sistema, &atributos) != 0) return false;
  if (sistema != ZIP_OPSYS_UNIX) return false;
  const mode_t tipo = (atributos >> 16) & S_IFMT;
  return tipo != 0 && tipo != S_IFREG && tipo != S_IFDIR;
}

// Copies the entry's bytes into the open file, within both limits.
void CopiaEntrada(zip_t* zip, zip_uint64_t indice, int destino, const LimitesExtracao& limites,
                  uint64_t& totalGravado) {
  ZipFilePtr entrada(zip_fopen_index(zip, indice, 0), &zip_fclose);
  if (!entrada) throw ErroZip(zip_strerror(zip));
  char buffer[65536];
  uint64_t gravados = 0;
  for (;;) {
    const zip_int64_t lidos = zip_fread(entrada.get(), buffer, sizeof buffer);
    // Damaged data may show only here, after earlier blocks were written; the caller then removes
    // the file.
    if (lidos < 0) throw ErroZip(zip_file_strerror(entrada.get()));
    if (lidos == 0) break;
    gravados += static_cast<uint64_t>(lidos);
    totalGravado += static_cast<uint64_t>(lidos);
    // Tested before the block is written, so the file never grows past a limit; reaching it
    // exactly is allowed. Bytes of failed entries stay in totalGravado, so once the total is
    // exceeded every later entry with content fails as well.
    if (gravados > limites.maxBytesEntrada || totalGravado > limites.maxBytesTotal)
      throw ErroZip("Entrada acima do limite de tamanho da extração");
    // write may take fewer bytes than asked, so the rest is offered again.
    for (zip_int64_t feito = 0; feito < lidos;) {
      const ssize_t n = ::write(destino, buffer + feito, static_cast<size_t>(lidos - feito));
      if (n < 0) throw ErroEntradaSaida(std::string("Erro ao gravar: ") + std::strerror(errno));
      feito += n;
    }
  }
}

// Borrows the archive, the folder's descriptor and the limits, which must all outlive it.
struct Extracao {
  zip_t* zip;
  int raiz;
  const LimitesExtracao& limites;
  uint64_t totalGravado = 0;
};

// Needs at least one part, which ExtraiEntrada ensures: the last is the file's name, those before
// it are folders.
void ExtraiArquivo(Extracao& x, zip_uint64_t indice, const std::vector<std::string>& partes) {
  const Fd pasta(AbreSubpasta(x.raiz, partes, partes.size() - 1));
  const char* nome = partes.back().c_str();
  // Non-blocking, so a FIFO left in the way cannot hold the thread.
  const Fd destino(::openat(pasta.get(), nome, O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600));
  // The check is made on the open descriptor, so what is tested is what gets written. Truncation
  // waits for it, which is why O_TRUNC is not among the flags above.
  struct stat st {};
  if (destino.get() < 0 || ::fstat(destino.get(), &st) != 0 || !S_ISREG(st.st_mode))
    throw ErroEntradaSaida(std::string("Não foi possível criar o arquivo ") + partes.back());
  if (::ftruncate(destino.get(), 0) != 0) throw ErroEntradaSaida(std::strerror(errno));
  try {
    CopiaEntrada(x.zip, indice, destino.get(), x.limites, x.totalGravado);
  } catch (...) {
    ::unlinkat(pasta.get(), nome, 0);
    // The unlink also applies when the entry was overwriting an older file, whose content is
    // already gone by then.
    throw;
  }
}

void ExtraiEntrada(Extracao& x, zip_uint64_t indice, const std::string& nome) {
  if (EhLink(x.zip, indice)) throw ErroZip("Entrada que não é arquivo comum recusada: " + nome);
  const std::vector<std::string> partes = PartesDoNome(nome);
  // A name such as "./" stands for the target folder itself: nothing to create, and no error.
  if (partes.empty()) return;
  if (nome.back() == '/') {
    ::close(AbreSubpasta(x.raiz, partes, partes.size()));
    return;
  }
  ExtraiArquivo(x, indice, partes);
}

// Moves without replacing what is there; a failure is the caller's to ignore.
void MoveSemSobrescrever(const std::string& pasta, const std::string& origem, const std::string& destino) {
  // The target must be a bare name; one with a folder in it leaves the file where it was
  // extracted. An origin in an inner folder is moved up into `pasta`.
  if (destino.empty() || destino == "." || destino == ".." || destino.find('/') != std::string::npos) return;
  const std::string de = pasta + "/" + origem;
  const std::string para = pasta + "/" + destino;
  ::renameat2(AT_FDCWD, de.c_str(), AT_FDCWD, para.c_str(), RENAME_NOREPLACE);
}

// With a blank novoNome, base "10-nota.xml" gives "nota.xml"; a base without "-" is returned
// whole.
std::string NomeNovo(const std::string& base, const std::string& novoNome) {
  if (!Trim(novoNome).empty()) return novoNome;
  const size_t hifen = base.find('-');
  return hifen == std::string::npos ? base : base.substr(hifen + 1);
}

}  // namespace

bool CompactaArquivos(const std::vector<std::string>& arquivos, const std::string& arquivoZip) {
  std::error_code ec;
  fs::remove(arquivoZip, ec);
  int erro = 0;
  ZipPtr zip(zip_open(arquivoZip.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &erro), &zip_discard);
  if (!zip) throw std::runtime_error("Não foi possível criar " + arquivoZip + ": " + ErroDeAbertura(erro));
  zip_int64_t incluidos = 0;
  for (const std::string& arquivo : arquivos) {
    // Folders are left out as well as missing files.
    if (!fs::is_regular_file(arquivo, ec)) continue;
    zip_source_t* fonte = zip_source_file(zip.get(), arquivo.c_str(), 0, 0);
    if (!fonte) throw std::runtime_error(zip_strerror(zip.get()));
    const std::string nome = fs::path(arquivo).filename().string();
    // Entries carry bare names, so of two files with the same name from different folders the
    // later one replaces the earlier.
    const zip_int64_t indice = zip_file_add(zip.get(), nome.c_str(), fonte, ZIP_FL_OVERWRITE | ZIP_FL_ENC_UTF_8);
    if (indice < 0) {
      // libzip takes over the source only when the add succeeds; after a failure it is still ours
      // to free.
      zip_source_free(fonte);
      throw std::runtime_error(zip_strerror(zip.get()));
    }
    if (zip_set_file_compression(zip.get(), static_cast<zip_uint64_t>(indice), ZIP_CM_DEFLATE, 0) != 0)
      throw std::runtime_error(zip_strerror(zip.get()));
    ++incluidos;
  }
  // The listed files are read only now, so they must still exist at this point. Success frees the
  // archive, hence the release, without which zip_discard would run on freed memory; after a
  // failure ZipPtr still discards it.
  if (zip_close(zip.get()) != 0) throw std::runtime_error("Erro ao gravar " + arquivoZip + ": " + zip_strerror(zip.get()));
  zip.release();
  if (incluidos == 0) GravaArquivoVazio(arquivoZip);
  return true;
}

bool CompactaArquivo(const std::string& arquivo, const std::string& arquivoZip) {
  return CompactaArquivos({arquivo}, arquivoZip);
}

bool DescompactaArquivo(const std::string& arquivoZip, const std::string& pasta, bool renomear,
                        const std::string& novoNome, const LimitesExtracao& limites) {
  int erro = 0;
  ZipPtr zip(zip_open(arquivoZip.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &erro), &zip_discard);
  if (!zip) throw std::runtime_error("Não foi possível abrir " + arquivoZip + ": " + ErroDeAbertura(erro));
  const zip_int64_t entradas = zip_get_num_entries(zip.get(), 0);
  if (entradas < 0 || static_cast<uint64_t>(entradas) > limites.maxEntradas)
    throw std::runtime_error("O arquivo " + arquivoZip + " tem entradas demais");
  const Fd raiz(::open(pasta.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (raiz.get() < 0) throw std::runtime_error("A pasta " + pasta + " não existe");
  const std::string proprio = fs::path(arquivoZip).filename().string();
  // Four characters are cut whatever they are: "10-nota.xml.zip" gives "10-nota.xml". A shorter
  // name gives an empty base.
  const std::string base = proprio.size() >= 4 ? proprio.substr(0, proprio.size() - 4) : std::string();
  const std::string destino = NomeNovo(base, novoNome);
  Extracao x{zip.get(), raiz.get(), limites};
  bool resultado = true;
  for (zip_int64_t i = 0; i < entradas; ++i) {
    const auto indice = static_cast<zip_uint64_t>(i);
    try {
      const char* lido = zip_get_name(zip.get(), indice, 0);
      if (!lido) throw ErroZip(zip_strerror(zip.get()));
      const std::string nome = lido;
      if (nome == proprio) continue;
      ExtraiEntrada(x, indice, nome);
      // All entries share one target name, so after the first move the later ones find it taken
      // and keep their own names.
      if (renomear && nome != base && nome.back() != '/') MoveSemSobrescrever(pasta, nome, destino);
    } catch (const std::exception& e) {
      ShowMessage(std::string(NomeDaClasse(e)) + " error raised, with message : " + e.what());
      resultado = false;
    }
  }
  return resultado;
}

}  // namespace vyn::util
