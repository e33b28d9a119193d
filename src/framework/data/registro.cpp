/*
 * Stores single text values in an INI file under the user's configuration directory and reads them
 * back. The section is ChavePrimaria and Sessao joined by a backslash, the key is Chave. Write
 * passes the value through Armazenado and Ler passes it through Lido, so the two must change
 * together.
 */
#include "framework/data/registro.h"

#include <cstdlib>
#include <filesystem>

#include "core/inifile.h"

namespace vyn::data {
namespace {

std::string Secao(const TRegistro& r) { return r.ChavePrimaria + "\\" + r.Sessao; }

// A line of the file cannot hold a line break: a value with one (or one that
// starts with the mark) is stored escaped after the mark.
constexpr std::string_view kMarca = "\\:";

// A value of a, line feed, b is stored as \:a\nb, while C:\temp stays as it is. Once the mark is
// there, backslashes are doubled so that Lido can tell them from escapes.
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
    // A backslash that ends the text has nothing to escape and is kept.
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

std::string TRegistro::Arquivo() {
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  const char* home = std::getenv("HOME");
  // A variable that is set but empty counts as unset.
  const std::string base = xdg && *xdg ? xdg : std::string(home && *home ? home : "/tmp") + "/.config";
  return base + "/VYN/registro.ini";
}

void TRegistro::Write() {
  namespace fs = std::filesystem;
  const fs::path arquivo = Arquivo();
  std::error_code ec;
  if (!fs::exists(arquivo.parent_path(), ec)) {
    fs::create_directories(arquivo.parent_path(), ec);
    // An existing directory keeps its permissions.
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

std::string TRegistro::Ler() const { return Lido(IniFile(Arquivo()).ReadString(Secao(*this), Chave, "")); }

// The arguments stay in the fields, so a later Ler() without arguments reads the same key.
std::string TRegistro::Ler(const std::string& zChavePrimaria, const std::string& zChave, const std::string& zSessao) {
  ChavePrimaria = zChavePrimaria;
  Chave = zChave;
  Sessao = zSessao;
  return Ler();
}

}  // namespace vyn::data
