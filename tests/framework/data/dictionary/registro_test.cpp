// TRegistro's values through its file: what Grava writes, Ler gives back.
#include "framework/data/dictionary/registro.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vyn::data {
namespace {

namespace fs = std::filesystem;

// Checks that what one TRegistro writes another reads back unchanged, and that a folder which is
// not the user's own is refused. Both fixtures point environment variables at a scratch folder
// before a test and restore them afterwards, so the tests work on a file of their own. Values go
// in through Grava and come out through Ler, while the raw file found by TRegistro::Arquivo()
// shows the stored form.
class Registro : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* x = std::getenv("XDG_CONFIG_HOME")) anterior_ = x;
    // The process id in the name keeps two runs at the same time out of each other's folder.
    pasta_ = fs::temp_directory_path() / ("vyn_registro_" + std::to_string(getpid()));
    fs::remove_all(pasta_);
    ::setenv("XDG_CONFIG_HOME", pasta_.c_str(), 1);
  }
  void TearDown() override {
    // A variable that was not set must be unset again, since an empty value is not the same thing;
    // the optional tells the two apart.
    if (anterior_) ::setenv("XDG_CONFIG_HOME", anterior_->c_str(), 1);
    else ::unsetenv("XDG_CONFIG_HOME");
    fs::remove_all(pasta_);
  }
  static std::string Arquivo() {
    std::ifstream in(TRegistro::Arquivo(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  fs::path pasta_;
  std::optional<std::string> anterior_;
};

TEST_F(Registro, ValuesWithLineBreaksComeBackAsWritten) {
  // Lone and paired breaks, breaks at either end, outer spaces, quotes, and text that itself
  // begins like the escape mark, which must not be unescaped by mistake.
  const std::string valores[] = {"a\rb",      "a\nb",          "a\r\nb",          "\r\n",  "fim\n",
                                 "\r\r\n\n", "\\:começa como a marca", "\\:a\\nb\r\nc\\", " x\n ", "\"entre\naspas\""};
  int n = 0;
  for (const std::string& v : valores) {
    const std::string chave = "K" + std::to_string(n++);
    TRegistro r;
    r.Grava("VYN", chave, "Sessao", v);
    // A second object does the reading, so the answer cannot come from the writer's own members.
    TRegistro outro;
    EXPECT_EQ(outro.Ler("VYN", chave, "Sessao"), v) << chave;
  }
  // One line a value: the header and a key=value line each.
  const std::string texto = Arquivo();
  // With ten values n ends at 10, so 11 line breaks are expected; a break stored raw would raise
  // the count.
  EXPECT_EQ(std::count(texto.begin(), texto.end(), '\n'), n + 1) << texto;
  EXPECT_EQ(texto.find('\r'), std::string::npos) << texto;
}

TEST_F(Registro, PlainValuesAreStoredAsTheyAre) {
  TRegistro r;
  r.Grava("VYN", "PASTA", "RELATORIO", "C:\\dados\\novo\\");
  // The \n in \novo is a backslash and a letter, so it must be stored and read without becoming a
  // line break.
  EXPECT_NE(Arquivo().find("PASTA=C:\\dados\\novo\\\n"), std::string::npos) << Arquivo();
  EXPECT_EQ(r.Ler("VYN", "PASTA", "RELATORIO"), "C:\\dados\\novo\\");
  EXPECT_EQ(r.Ler("VYN", "NADA", "RELATORIO"), "");
}

// Without HOME and XDG_CONFIG_HOME the file goes to a folder of the user's
// own in the temporary folder, never to one that is a link or open to others.
class RegistroSemHome : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* nome : {"XDG_CONFIG_HOME", "HOME", "TMPDIR"}) {
      if (const char* v = std::getenv(nome)) antes_.emplace_back(nome, v);
      ::unsetenv(nome);
    }
    tmp_ = fs::temp_directory_path() / ("vyn_registro_tmp_" + std::to_string(getpid()));
    fs::remove_all(tmp_);
    fs::create_directories(tmp_);
    ::setenv("TMPDIR", tmp_.c_str(), 1);
    // The name ends in the effective user id: VYN-1000 for user 1000.
    pasta_ = tmp_ / ("VYN-" + std::to_string(::geteuid()));
  }
  void TearDown() override {
    ::unsetenv("TMPDIR");
    // Variables that were unset before have no entry here, so they stay unset.
    for (const auto& [nome, valor] : antes_) ::setenv(nome.c_str(), valor.c_str(), 1);
    fs::remove_all(tmp_);
  }
  fs::path tmp_, pasta_;
  std::vector<std::pair<std::string, std::string>> antes_;
};

TEST_F(RegistroSemHome, TheFileGoesToTheUsersOwnTemporaryFolder) {
  TRegistro r;
  r.Grava("VYN", "PASTA", "RELATORIO", "/dados");
  EXPECT_EQ(TRegistro::Arquivo(), (pasta_ / "registro.ini").string());
  // Folder 0700 and file 0600: the mask leaves just the permission bits to compare.
  EXPECT_EQ(fs::status(pasta_).permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_EQ(fs::status(pasta_ / "registro.ini").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(TRegistro().Ler("VYN", "PASTA", "RELATORIO"), "/dados");
}

TEST_F(RegistroSemHome, AFolderThatIsALinkOrOpenToOthersIsRefused) {
  const fs::path alheia = tmp_ / "alheia";
  fs::create_directories(alheia);
  // The same key with another value: if the link were followed, Ler would give /de/outro instead
  // of an empty text.
  std::ofstream(alheia / "registro.ini") << "[VYN\\RELATORIO]\nPASTA=/de/outro\n";
  struct Caso {
    const char* nome;
    std::function<void()> prepara;
  };
  const Caso casos[] = {
      {"a link", [&] { fs::create_directory_symlink(alheia, pasta_); }},
      {"open to others",
       [&] {
         fs::create_directory(pasta_);
         fs::copy_file(alheia / "registro.ini", pasta_ / "registro.ini");
         fs::permissions(pasta_, fs::perms::all, fs::perm_options::replace);
       }},
      {"a file", [&] { std::ofstream(pasta_) << "x"; }},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    // On a link this removes the link and not its target, so alheia survives from case to case.
    fs::remove_all(pasta_);
    c.prepara();
    EXPECT_EQ(TRegistro::Arquivo(), "");
    TRegistro r;
    // Writing to a refused folder throws, while reading from it acts as if the key were absent.
    EXPECT_THROW(r.Grava("VYN", "PASTA", "RELATORIO", "/meu"), std::runtime_error);
    EXPECT_EQ(r.Ler("VYN", "PASTA", "RELATORIO"), "");
  }
  // The foreign file must be byte for byte as it was, which shows that Grava did not write through
  // the link.
  std::ifstream in(alheia / "registro.ini");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "[VYN\\RELATORIO]\nPASTA=/de/outro\n");
}

}  // namespace
}  // namespace vyn::data
