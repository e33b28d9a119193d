/*
 * Computes MD5 digests, runs other programs to their end, scans the kernel's /proc files for
 * processes and default routes, and derives a short code from a date and time. Both launchers go
 * the same way: SeparaLinhaComando cuts the text into arguments, Inicia spawns them without a
 * shell, and Espera blocks the calling thread until the program ends. Failures travel differently:
 * file digests throw, Executa folds them into -1, and the /proc scans treat what they cannot read
 * as absent.
 */
#include "framework/util/processos_arquivos.h"

#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "core/codepage.h"
#include "core/inifile.h"
#include "core/machine_identity.h"
#include "core/md5.h"
#include "core/memory_release.h"
#include "core/regional.h"
#include "framework/util/notifier.h"

extern char** environ;

namespace vyn::util {
namespace fs = std::filesystem;
namespace {

constexpr size_t kBloco = size_t{1} << 20;

// Owns one descriptor and closes it when the scope is left, also by an exception. Copying is
// deleted because two owners would close the same number twice. O_CLOEXEC keeps the descriptor out
// of programs started meanwhile.
class Arquivo {
 public:
  explicit Arquivo(const std::string& nome) : fd_(::open(nome.c_str(), O_RDONLY | O_CLOEXEC)) {}
  ~Arquivo() {
    if (fd_ >= 0) ::close(fd_);
  }
  Arquivo(const Arquivo&) = delete;
  Arquivo& operator=(const Arquivo&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};

// Reads errno, so call it directly after the failed system call, before another one can overwrite
// the value.
std::runtime_error ErroLeitura(const std::string& nome) {
  return std::runtime_error("Não foi possível ler o arquivo " + nome + ": " + std::strerror(errno));
}

}  // namespace

std::string md5Arquivo(const std::string& fileName) {
  const Arquivo arquivo(fileName);
  // A directory opens without error here and fails later in read, which is why both places throw.
  if (arquivo.fd() < 0) throw ErroLeitura(fileName);
  ::posix_fadvise(arquivo.fd(), 0, 0, POSIX_FADV_SEQUENTIAL);
  std::unique_ptr<char[]> buffer(new char[kBloco]);
  Md5 md5;
  for (;;) {
    const ssize_t n = ::read(arquivo.fd(), buffer.get(), kBloco);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      throw ErroLeitura(fileName);
    }
    md5.Update(buffer.get(), static_cast<size_t>(n));
  }
  return Md5ParaHex(md5.Final());
}

std::string md5Texto(std::string_view text) {
  // One "?" per UTF-16 unit the text had in the suite's programs.
  const std::string utf16 = Utf8ToUtf16Le(text);
  std::string ascii;
  ascii.reserve(utf16.size() / 2);
  for (size_t i = 0; i + 1 < utf16.size(); i += 2) {
    const unsigned unidade = static_cast<unsigned char>(utf16[i]) | (static_cast<unsigned char>(utf16[i + 1]) << 8);
    ascii.push_back(unidade < 0x80 ? static_cast<char>(unidade) : '?');
  }
  return Md5ParaHex(Md5DoTexto(ascii), true);
}

namespace {

bool Branco(char c) { return c == ' ' || c == '\t'; }

// The program name: up to the closing quote, or to the first blank.
size_t LeNomePrograma(std::string_view s, size_t i, std::string& out) {
  if (i < s.size() && s[i] == '"') {
    const size_t fim = s.find('"', i + 1);
    out.assign(s.substr(i + 1, fim == std::string_view::npos ? std::string_view::npos : fim - i - 1));
    return fim == std::string_view::npos ? s.size() : fim + 1;
  }
  while (i < s.size() && !Branco(s[i])) out.push_back(s[i++]);
  return i;
}

// One argument by the C runtime's rules; returns the position behind it.
size_t LeArgumento(std::string_view s, size_t i, std::string& out) {
  bool aspas = false;
  while (i < s.size() && (aspas || !Branco(s[i]))) {
    size_t barras = 0;
    while (i < s.size() && s[i] == '\\') ++barras, ++i;
    if (i < s.size() && s[i] == '"') {
      // Three backslashes and a quote give one backslash and a literal quote (3 / 2 = 1, remainder
      // 1); two give one backslash, and the quote switches quoting.
      out.append(barras / 2, '\\');
      if (barras % 2 == 1) {
        out.push_back('"');
      } else if (aspas && i + 1 < s.size() && s[i + 1] == '"') {
        out.push_back('"');
        // Skips the first quote of the pair; the increment below skips the second, and quoting
        // stays on.
        ++i;
      } else {
        aspas = !aspas;
      }
      ++i;
    } else {
      out.append(barras, '\\');
      // The backslash run may have ended at a blank, which outside quotes ends the argument, so
      // the test is repeated before copying.
      if (i < s.size() && (aspas || !Branco(s[i]))) out.push_back(s[i++]);
    }
  }
  return i;
}

// Spawns argv (searched on PATH) in `pasta` when given; -1 when it cannot.
int Inicia(const std::vector<std::string>& args, const std::string& pasta, pid_t& pid) {
  if (args.empty() || args[0].empty()) return -1;
  std::vector<char*> argv;
  // The pointers refer to the strings in args, which must stay unchanged until the spawn call
  // returns.
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t acoes;
  posix_spawn_file_actions_init(&acoes);
  if (!pasta.empty()) posix_spawn_file_actions_addchdir_np(&acoes, pasta.c_str());
  const int rc = posix_spawnp(&pid, argv[0], &acoes, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&acoes);
  return rc == 0 ? 0 : -1;
}

int Espera(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

}  // namespace

std::vector<std::string> SeparaLinhaComando(std::string_view s) {
  std::vector<std::string> args;
  size_t i = 0;
  while (i < s.size() && Branco(s[i])) ++i;
  if (i >= s.size()) return args;
  args.emplace_back();
  i = LeNomePrograma(s, i, args.back());
  for (;;) {
    while (i < s.size() && Branco(s[i])) ++i;
    if (i >= s.size()) break;
    // Added before parsing, so that an empty quoted argument still counts as one.
    args.emplace_back();
    i = LeArgumento(s, i, args.back());
  }
  return args;
}

int Executa(std::string_view commandLine, int /*showMode*/) {
  if (commandLine.size() > kMaxLinhaComando) return -1;
  pid_t pid = 0;
  if (Inicia(SeparaLinhaComando(commandLine), "", pid) != 0) return -1;
  return Espera(pid);
}

void ExecAndWait(const std::string& programa, std::string_view parametros) {
  // The leading "x" stands in for the program name, so the parameters are all read by the argument
  // rules; it is then replaced by the real path, which stays one argument even with blanks in it.
  std::vector<std::string> args = SeparaLinhaComando(std::string("x ") + std::string(parametros));
  args[0] = programa;
  // Empty for a bare name, which leaves the child in the current folder.
  std::string pasta = fs::path(programa).parent_path().string();
  pid_t pid = 0;
  if (Inicia(args, pasta, pid) == 0) Espera(pid);
}

namespace {

std::string SemExe(std::string_view nome) {
  // "Setup.exe" and "setup" both become "SETUP"; a name that is just ".exe" is kept, as cutting it
  // would leave nothing.
  std::string n = UpperCase(nome);
  if (n.size() > 4 && n.compare(n.size() - 4, 4, ".EXE") == 0) n.resize(n.size() - 4);
  return n;
}

std::string LePrimeiraLinha(const fs::path& p, char fim) {
  std::ifstream in(p, std::ios::binary);
  std::string s;
  std::getline(in, s, fim);
  return s;
}

// The names a process goes by: its executable, its argv[0], its comm.
std::vector<std::string> NomesDoProcesso(const fs::path& pasta) {
  // A process can end during the scan and its exe link may be unreadable to this user, so a source
  // that fails is left out instead of raising an error. The kernel cuts comm to 15 characters, so
  // long names rely on the other two.
  std::vector<std::string> nomes;
  std::error_code ec;
  const fs::path exe = fs::read_symlink(pasta / "exe", ec);
  if (!ec) nomes.push_back(exe.filename().string());
  const std::string argv0 = LePrimeiraLinha(pasta / "cmdline", '\0');
  if (!argv0.empty()) nomes.push_back(fs::path(argv0).filename().string());
  const std::string comm = LePrimeiraLinha(pasta / "comm", '\n');
  if (!comm.empty()) nomes.push_back(comm);
  return nomes;
}

}  // namespace

bool ProcessoEmExecucao(std::string_view executavel) {
  const std::string procurado = SemExe(Trim(executavel));
  if (procurado.empty()) return false;
  std::error_code ec;
  for (fs::directory_iterator it("/proc", ec), fim; !ec && it != fim; it.increment(ec)) {
    const std::string pid = it->path().filename().string();
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    for (const std::string& nome : NomesDoProcesso(it->path()))
      if (SemExe(nome) == procurado) return true;
  }
  return false;
}

void LiberarMemoriaAplicacao() { ReleaseFreeMemory(); }

std::string GetComputerName() { return GetComputerNameText(); }

std::string MacAddress() { return GetMacAddress(); }

bool IsConnectedInternetEm(const std::string& ipv4Routes, const std::string& ipv6Routes) {
  std::ifstream v4(ipv4Routes);
  std::string linha;
  std::getline(v4, linha);  // the header
  while (std::getline(v4, linha)) {
    std::istringstream campos(linha);
    std::string iface, destino, gateway;
    if (campos >> iface >> destino >> gateway && destino == "00000000" && iface != "lo") return true;
  }
  // Destination, its prefix length, source, its length, next hop, metric,
  // counts, flags, interface.
  std::ifstream v6(ipv6Routes);
  while (std::getline(v6, linha)) {
    std::istringstream campos(linha);
    std::vector<std::string> c;
    for (std::string x; campos >> x;) c.push_back(x);
    // The prefix length is checked too, because an all-zero address with a longer prefix is a
    // narrower route and not the default one.
    if (c.size() >= 10 && c[0] == std::string(32, '0') && c[1] == "00" && c[9] != "lo") return true;
  }
  return false;
}

bool IsConnectedInternet() { return IsConnectedInternetEm("/proc/net/route", "/proc/net/ipv6_route"); }

std::string CodigoUnicoEm(TDateTime momento) {
  static constexpr std::string_view kAlfabeto = "0123456789_ABCDEFGHIJKLMNOPQRSTUVXZW";
  static_assert(kAlfabeto.size() == 36);
  const DateTimeParts t = DecodeDateTime(momento);
  // For 15 March 2024, 10:20:30.500, this is 2024 + 10 + 30 * 500 = 17034, and 17034 % 36 = 6
  // picks "6". Day plus month is 18, which picks "H", and minute 20 picks "J", so the code is
  // "H6J".
  const int64_t segunda = static_cast<int64_t>(t.year) + t.hour + static_cast<int64_t>(t.second) * t.msec;
  return {kAlfabeto[static_cast<size_t>((t.day + t.month) % 36)], kAlfabeto[static_cast<size_t>(segunda % 36)],
          kAlfabeto[static_cast<size_t>(t.minute % 36)]};
}

std::string CodigoUnico() { return CodigoUnicoEm(Now()); }

std::vector<std::string> RetornaStringFormatBoolean(const std::string& secao, const std::string& iniFile) {
  return IniFile(iniFile).Keys(secao);
}

std::string PegaSysDir() {
  MsgInfo("implementar pegaSysDir", 396, 860);
  return {};
}

std::string GetSystem32Dir() { return PegaSysDir(); }

}  // namespace vyn::util
