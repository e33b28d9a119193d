/*
 * Replaces the running process with the configuration window program found beside the server's
 * executable, handing over the command-line arguments; it returns, with 2, only when that fails.
 */
#include "server/janela_configuracao.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace vyn {

int ExecutarJanelaConfiguracao(const CommandLine& cmd, int argc, char** argv) {
  const std::filesystem::path janela = std::filesystem::path(cmd.executablePath).parent_path() / kJanelaConfiguracao;
  if (::access(janela.c_str(), X_OK) != 0) {
    std::fprintf(stderr,
                 "VYNConnectServer: a janela de configuração não está instalada (%s); edite %s e inicie o "
                 "serviço.\n",
                 janela.c_str(), cmd.configPath.c_str());
    return 2;
  }
  std::vector<std::string> argumentos{janela.string()};
  for (int i = 1; i < argc; ++i) argumentos.emplace_back(argv[i]);
  // execv wants a null-terminated array of mutable pointers; these point into argumentos, which
  // must not change from here on.
  std::vector<char*> c;
  for (std::string& a : argumentos) c.push_back(a.data());
  c.push_back(nullptr);
  ::execv(janela.c_str(), c.data());
  // Reached only when execv failed, since on success this program no longer exists.
  std::fprintf(stderr, "VYNConnectServer: a janela de configuração %s não pôde ser iniciada: %s\n", janela.c_str(),
               std::strerror(errno));
  return 2;
}

}  // namespace vyn
