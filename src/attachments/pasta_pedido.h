#pragma once
// The folder one request works in: new and private (mode 0700) under the
// temporary folder, removed with everything in it when the request ends, so
// two requests for the same name never share a path and nothing is left.
#include <string>

namespace vyn::attachments {

class PastaPedido {
 public:
  // Throws std::runtime_error when the folder cannot be made.
  PastaPedido();
  ~PastaPedido();
  PastaPedido(const PastaPedido&) = delete;
  PastaPedido& operator=(const PastaPedido&) = delete;

  // With a trailing "/": names are appended directly.
  const std::string& Caminho() const { return caminho_; }

  // The prefix of the folders' names, for tests that look for leftovers.
  static constexpr const char* kPrefixo = "vyn-anexo-";

 private:
  std::string caminho_;
};

// A stored file name that names nothing but a file: not empty, not "." or
// "..", no "/", "\", ":" or control character.
bool NomeDeArquivoSimples(const std::string& nome);

}  // namespace vyn::attachments
