// TRegistro's values through its file: what Grava writes, Ler gives back.
#include "framework/data/registro.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

namespace vyn::data {
namespace {

namespace fs = std::filesystem;

// Each test points XDG_CONFIG_HOME at a folder named after the process id, so TRegistro's file is
// written there, and puts the variable back afterwards. Values go in through Grava and come back
// through Ler, while Arquivo() reads the raw bytes to check how they lie in the file.
class Registro : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* x = std::getenv("XDG_CONFIG_HOME")) anterior_ = x;
    pasta_ = fs::temp_directory_path() / ("vyn_registro_" + std::to_string(getpid()));
    fs::remove_all(pasta_);
    ::setenv("XDG_CONFIG_HOME", pasta_.c_str(), 1);
  }
  void TearDown() override {
    // An unset variable stays unset: the optional is filled only when getenv returned a value, so
    // an empty value is restored as empty.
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
  const std::string valores[] = {"a\rb",      "a\nb",          "a\r\nb",          "\r\n",  "fim\n",
                                 "\r\r\n\n", "\\:começa como a marca", "\\:a\\nb\r\nc\\", " x\n ", "\"entre\naspas\""};
  int n = 0;
  for (const std::string& v : valores) {
    const std::string chave = "K" + std::to_string(n++);
    TRegistro r;
    r.Grava("VYN", chave, "Sessao", v);
    // A second object reads the value back, so one kept only in the first object's memory would
    // fail.
    TRegistro outro;
    EXPECT_EQ(outro.Ler("VYN", chave, "Sessao"), v) << chave;
  }
  // One line a value: the header and a key=value line each.
  const std::string texto = Arquivo();
  // Ten values and one section header make 11 line ends.
  EXPECT_EQ(std::count(texto.begin(), texto.end(), '\n'), n + 1) << texto;
  EXPECT_EQ(texto.find('\r'), std::string::npos) << texto;
}

TEST_F(Registro, PlainValuesAreStoredAsTheyAre) {
  TRegistro r;
  // The path holds a backslash before an "n", which must not come back as a line break.
  r.Grava("VYN", "PASTA", "RELATORIO", "C:\\dados\\novo\\");
  EXPECT_NE(Arquivo().find("PASTA=C:\\dados\\novo\\\n"), std::string::npos) << Arquivo();
  EXPECT_EQ(r.Ler("VYN", "PASTA", "RELATORIO"), "C:\\dados\\novo\\");
  // A key that was never written reads as empty text.
  EXPECT_EQ(r.Ler("VYN", "NADA", "RELATORIO"), "");
}

}  // namespace
}  // namespace vyn::data
