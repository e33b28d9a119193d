#pragma once
// What both "anexo" handlers share: the request's private folder, the
// progress event of drawings, reading request numbers, and loading a file
// that arrived within the size cap.
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "attachments/pasta_pedido.h"
#include "core/dataset/mem_table.h"
#include "runtime/thread_mensagem_base.h"

namespace vyn::attachments {

class AnexoBase : public ThreadMensagemBase {
 public:
  using ThreadMensagemBase::ThreadMensagemBase;

 protected:
  // Hands a message holding only the text to the client's event send, with
  // the event named after the own instance + "_DESENHO" (that send publishes
  // nothing; observers of a desktop host would show it).
  virtual void Progresso(const std::string& texto);

  // The request's private folder, made on first use (with a trailing "/").
  const std::string& Pasta();

  // A decimal integer after trimming, −1 when the text is not one.
  static int Numero(std::string_view texto);
  // The file's bytes when it is there and within the size cap; nullopt (with
  // a log line for a file above the cap) otherwise.
  std::optional<std::string> Carregar(const std::string& caminho);
  // The same, its log line beginning with `quem`.
  static std::optional<std::string> LerArquivo(const std::string& caminho, const std::string& quem);
  // A log line for a file that did not arrive because its row names it badly.
  void NaoChegou(const std::string& tabela, const std::string& chave, const std::string& motivo);

  // The row's ANEXO with the file's bytes (a text column becomes a binary
  // one; the other columns and rows stay as they are).
  static void PoeArquivo(MemTable& tabela, size_t linha, std::string bytes);

 private:
  std::unique_ptr<PastaPedido> pasta_;
};

}  // namespace vyn::attachments
