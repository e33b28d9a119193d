#pragma once
// The message record and the client descriptor, with the text forms every
// program of the suite reads and writes. The field order, separators and value
// forms are the wire contract: change nothing here without the peers.
#include <cstdint>
#include <string>
#include <string_view>

#include "core/datetime.h"

namespace vyn {

enum class ComunicationType { ctApenasPontoAPonto, ctParaTodos, ctMaiorDisponibilidade };
enum class LogType { ltInfo, ltError, ltStatus, ltWarning };

std::string_view ComunicationTypeName(ComunicationType type);

struct ProtMsg {
  std::string Versao;
  std::string ID;
  std::string IDOrigem;
  std::string IDDestino;
  std::string Controle;
  bool ConfirmacaoEntrega = false;
  std::string Tipo;
  std::string Acao;
  std::string Parametro1;
  std::string Parametro2;
  std::string Parametro3;
  std::string Parametro4;
  std::string Parametro5;
  std::string Mensagem;
  // Not on the wire: the sender segment of the topic the message arrived on
  // ("/MSG/<sender>/<target>"), empty for other topics and for messages
  // made here. Only the broker's topic rights make it trustworthy.
  std::string RemetenteTopico;

  // Version "1", a fresh message ID, everything else empty.
  static ProtMsg Create();
  // The fourteen fields joined by "|", the body last and free to hold "|".
  std::string ToText() const;
  // Resets the record, then reads the fields from the text.
  void FromText(std::string_view text);
  static ProtMsg Parse(std::string_view text);
};

struct ProClienteDescricao {
  std::string Grupo;
  std::string SubGrupo;
  std::string Nome;
  std::string NomeInstancia;
  std::string ID;
  std::string Versao;
  std::string Descricao;
  std::string Propriedades;
  std::string Dominio;
  std::string Metodos;
  std::string Eventos;
  std::string RouterID;
  int32_t Disponibilidade = 0;
  TDateTime DtUltimaMsg = 0;
  ComunicationType TipoComunicacao = ComunicationType::ctApenasPontoAPonto;
  bool ConhecerRotaAoReceberMensagem = false;
  bool NomeDeInstanciaUnica = false;

  static ProClienteDescricao Create();
  std::string ToText() const;
  void FromText(std::string_view text);
  static ProClienteDescricao Parse(std::string_view text);
};

}  // namespace vyn

namespace vyn {

// The router "del" text for a client ID and its descriptor text: the last
// will every client leaves with the broker.
std::string MensagemRouterDel(const std::string& clientId, const std::string& descricao);

}  // namespace vyn
