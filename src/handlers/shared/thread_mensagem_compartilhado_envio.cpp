// The common send of the pushes.
#include <utility>

#include "handlers/shared/thread_mensagem_compartilhado.h"
#include "handlers/shared/thread_mensagem_compartilhado_push.h"
#include "messaging/client_protocol.h"

namespace vyn {

void ThreadMensagemCompartilhado::SendMessage(ClientProtocol& AMensageria, const std::string& ADestinatario,
                                              const std::string& ATipo, const std::string& AAcao,
                                              const std::string& AReservado1, const std::string& AReservado2,
                                              const std::string& AReservado3, const std::string& AConteudo,
                                              const std::string& aParametro4) {
  ProtMsg msg = ProtMsg::Create();
  msg.IDOrigem = AMensageria.SessionID();
  msg.IDDestino = ADestinatario;
  msg.Tipo = ATipo;
  msg.Acao = AAcao;
  msg.Parametro1 = AReservado1;
  msg.Parametro2 = AReservado2;
  msg.Parametro3 = AReservado3;
  msg.Parametro4 = aParametro4;
  msg.Mensagem = AConteudo;
  // Sending through EnvioOrdenado rather than the client itself keeps the message in its place
  // among the others of an ordered send open on this thread.
  EnvioOrdenado::Enviar(AMensageria, msg);
}

namespace push {

namespace {

// Bytes of the valid UTF-8 sequence at `at`, 1 when none starts there.
size_t Sequencia(std::string_view s, size_t at) {
  // A plain char may be signed; without the cast, bytes from 0x80 up could compare as negative and
  // miss every range below.
  const auto c = static_cast<unsigned char>(s[at]);
  size_t len = 1;
  if (c >= 0xC2 && c <= 0xDF)
    len = 2;
  else if (c >= 0xE0 && c <= 0xEF)
    len = 3;
  else if (c >= 0xF0 && c <= 0xF4)
    len = 4;
  // This test must precede the loop, which would otherwise read past the end of a text cut inside
  // a character.
  if (at + len > s.size()) return 1;
  for (size_t k = 1; k < len; ++k)
    if ((static_cast<unsigned char>(s[at + k]) & 0xC0) != 0x80) return 1;
  return len;
}

}  // namespace

std::string PrimeirosCaracteres(std::string_view text, size_t n) {
  size_t at = 0;
  // Each step advances at least one byte, so the loop ends even on malformed text. For "ação" and
  // n = 2 it passes 1 and then 2 bytes, and the cut after byte 3 leaves "ç" whole.
  for (size_t chars = 0; at < text.size() && chars < n; ++chars) at += Sequencia(text, at);
  return std::string(text.substr(0, at));
}

}  // namespace push
}  // namespace vyn
