#pragma once
// What the server hands the attachment routes at start, from its settings
// file: the largest file delivered, the network time-outs of the FTP store
// and the factory server, and the factory-server login. Read by every
// request; the defaults hold until Configurar is called.
#include <chrono>
#include <cstdint>
#include <string>

namespace vyn::attachments {

struct ConfiguracaoAnexos {
  uint64_t maxArquivoBytes = uint64_t{100} << 20;  // a file above it is not delivered
  std::chrono::milliseconds tempoConexao = std::chrono::seconds(15);  // to connect and log in
  std::chrono::milliseconds tempoParado = std::chrono::seconds(60);   // without a byte or an answer
  std::string loginFabrica;  // the factory-server account; a secret: never logged
};

void Configurar(ConfiguracaoAnexos configuracao);
ConfiguracaoAnexos Configuracao();

}  // namespace vyn::attachments
