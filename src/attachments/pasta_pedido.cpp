/*
 * Creates and removes a request's private folder and checks stored file names before they become
 * part of a path.
 */
#include "attachments/pasta_pedido.h"

#include <stdlib.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <vector>

#include "framework/util/texto_pastas.h"

namespace vyn::attachments {

PastaPedido::PastaPedido() {
  std::string modelo = util::GetTempDir() + kPrefixo + "XXXXXX";
  // mkdtemp writes the final name over the X's, so it needs a writable, NUL-terminated copy.
  std::vector<char> buffer(modelo.begin(), modelo.end());
  buffer.push_back('\0');
  if (::mkdtemp(buffer.data()) == nullptr)
    throw std::runtime_error("Não foi possível criar a pasta temporária do pedido: " + std::string(std::strerror(errno)));
  caminho_ = std::string(buffer.data()) + "/";
}

PastaPedido::~PastaPedido() {
  // With an error_code a failed removal cannot throw out of the destructor.
  std::error_code ec;
  std::filesystem::remove_all(caminho_, ec);
}

bool NomeDeArquivoSimples(const std::string& nome) {
  if (nome.empty() || nome == "." || nome == "..") return false;
  for (const unsigned char c : nome)
    if (c < 0x20 || c == 0x7f || c == '/' || c == '\\' || c == ':') return false;
  return true;
}

}  // namespace vyn::attachments
