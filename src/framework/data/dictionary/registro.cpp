/*
 * Stores and reads single text values in a per-user ini file, with TRegistro's fields naming the
 * section and key. Arquivo picks the path from the environment, or falls back to a private
 * temporary folder; an empty path makes Write throw and Ler log and return an empty text. Values
 * pass through Armazenado on the way in and Lido on the way out, which must stay inverses of each
 * other.
 */
#include "framework/data/dictionary/registro.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include "core/inifile.h"
#include "core/register_log.h"

namespace vyn::data {
namespace {

std::string Secao(const TRegistro& r) { return r.ChavePrimaria + "\\" + r.Sessao; }

// A line of the file cannot hold a line break: a value with one (or one that
// starts with the mark) is stored escaped after the mark.
constexpr std::string_view kMarca = "\\:";

// Ordinary values are stored as they are, backslashes included. A line feed between a and b gives
// \:a\nb, and a value \:x becomes \:\\:x, so that Lido does not take its start for the mark.
std::string Armazenado(const std::string& valor) {
  if (valor.find_first_of("\r\n") == std::string::npos && !valor.starts_with(kMarca)) return valor;
  std::string r(kMarca);
  for (const char c : valor) {
    if (c == '\r') r += "\\r";
    else if (c == '\n') r += "\\n";
    else if (c == '\\') r += "\\\\";
    else r += c;
  }
  return r;
}

std::string Lido(const std::string& armazenado) {
  if (!armazenado.starts_with(kMarca)) return armazenado;
  std::string r;
  for (size_t i = kMarca.size(); i < armazenado.size(); ++i) {
    const char c = armazenado[i];
    // A backslash at the very end has nothing to escape and is kept as it is.
    if (c != '\\' || i + 1 == armazenado.size()) {
      r += c;
      continue;
    }
    const char s = armazenado[++i];
    r += s == 'r' ? '\r' : s == 'n' ? '\n' : s;
  }
  return r;
}

}  // namespace

std::string PastaTemporariaDoUsuario() {
  std::error_code ec;
  std::filesystem::path base = std::filesystem::temp_directory_path(ec);
  if (ec) base = "/tmp";
  return (base / ("VYN-" + std::to_string(::geteuid()))).string();
}

std::string PastaTemporariaPropria() {
  const std::string pasta = PastaTemporariaDoUsuario();
  // An existing folder is accepted here and judged by the checks that follow.
  if (::mkdir(pasta.c_str(), 0700) != 0 && errno != EEXIST) return "";
  struct stat st {};
  // lstat does not follow a link, so a link with this name fails the directory test. Access for
  // group or others refuses the folder: 0750 & 077 leaves 050.
  if (::lstat(pasta.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() ||
      (st.st_mode & 077) != 0)
    return "";
  return pasta;
}

std::string TRegistro::Arquivo() {
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  // An empty variable counts as unset, otherwise the path would start at the root.
  if (xdg && *xdg) return std::string(xdg) + "/VYN/registro.ini";
  const char* home = std::getenv("HOME");
  if (home && *home) return std::string(home) + "/.config/VYN/registro.ini";
  const std::string pasta = PastaTemporariaPropria();
  return pasta.empty() ? "" : pasta + "/registro.ini";
}

namespace {

std::string Recusa() {
  return "TRegistro: sem HOME, e a pasta " + PastaTemporariaDoUsuario() + " não é só deste usuário";
}

}  // namespace

void TRegistro::Write() {
  namespace fs = std::filesystem;
  const std::string caminho = Arquivo();
  if (caminho.empty()) throw std::runtime_error(Recusa() + ": nada gravado");
  const fs::path arquivo = caminho;
  std::error_code ec;
  // Permissions are narrowed only on a folder created here; one that already exists keeps its own.
  if (!fs::exists(arquivo.parent_path(), ec)) {
    fs::create_directories(arquivo.parent_path(), ec);
    fs::permissions(arquivo.parent_path(), fs::perms::owner_all, fs::perm_options::replace, ec);
  }
  // A new file is made 0600 by IniFile.
  IniFile ini(arquivo.string());
  ini.WriteString(Secao(*this), Chave, Armazenado(Valor));
  ini.Save();
}

void TRegistro::Grava(const std::string& zChavePrimaria, const std::string& zChave, const std::string& zSessao,
                      const std::string& zValor) {
  ChavePrimaria = zChavePrimaria;
  Chave = zChave;
  Sessao = zSessao;
  Valor = zValor;
  Gravar();
}

std::string TRegistro::Ler() const {
  const std::string arquivo = Arquivo();
  if (arquivo.empty()) {
    RegisterLog::Log(Recusa() + ": " + Chave + " lido como vazio", LogColor::clRed);
    return "";
  }
  // A missing key gives an empty text, the same as a stored empty value.
  return Lido(IniFile(arquivo).ReadString(Secao(*this), Chave, ""));
}

// Leaves the given names in the object, but not the value read: Valor keeps what it had.
std::string TRegistro::Ler(const std::string& zChavePrimaria, const std::string& zChave, const std::string& zSessao) {
  ChavePrimaria = zChavePrimaria;
  Chave = zChave;
  Sessao = zSessao;
  return Ler();
}

}  // namespace vyn::data
