// vyn-factory-standin --folder DIR [--login LOGIN] [--port P] [--fault F]:
// serves the files of DIR (named by their references) as the factory server
// does its attachments, on 127.0.0.1, until SIGINT or SIGTERM. F: none,
// refuse, stall, cut or badarray.
#include <signal.h>

#include <cstdlib>
#include <iostream>
#include <map>
#include <string>
#include <string_view>

#include "factory_standin.h"

namespace {

using Falha = vyn::tools::FactoryStandIn::Falha;

int Usage() {
  std::cerr << "usage: vyn-factory-standin --folder DIR [--login LOGIN] [--port P]"
               " [--fault none|refuse|stall|cut|badarray]\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  const std::map<std::string_view, Falha> falhas = {{"none", Falha::kNenhuma},   {"refuse", Falha::kRecusa},
                                                    {"stall", Falha::kSilencio}, {"cut", Falha::kCorte},
                                                    {"badarray", Falha::kArrayRuim}};
  std::string folder, login;
  int port = 0;
  Falha falha = Falha::kNenhuma;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (i + 1 >= argc) return Usage();
    const char* value = argv[++i];
    if (arg == "--folder") {
      folder = value;
    } else if (arg == "--login") {
      login = value;
    } else if (arg == "--port") {
      char* end = nullptr;
      const long p = std::strtol(value, &end, 10);
      if (*value == '\0' || *end != '\0' || p <= 0 || p > 65535) return Usage();
      port = static_cast<int>(p);
    } else if (arg == "--fault" && falhas.count(value) != 0) {
      falha = falhas.at(value);
    } else {
      return Usage();
    }
  }
  if (folder.empty()) return Usage();

  // Blocked before any thread starts, so only sigwait below sees them.
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);

  vyn::tools::FactoryStandIn standin(folder, login, port);
  standin.SetFalha(falha);
  if (!standin.Start()) {
    std::cerr << "vyn-factory-standin: cannot listen on port " << port << '\n';
    return 1;
  }
  std::cout << "vyn-factory-standin: 127.0.0.1:" << standin.Port() << std::endl;

  int sig = 0;
  sigwait(&stop, &sig);
  standin.Stop();
  return 0;
}
