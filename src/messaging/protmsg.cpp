#include "messaging/protmsg.h"


#include "core/regional.h"
#include "messaging/ids.h"

namespace vyn {

namespace {

// The length of the UTF-8 sequence that starts `text`: a lead byte and the
// continuation bytes that follow it (at most three), so a stray byte counts
// as one character of its own.
size_t FirstCharacterLength(std::string_view text) {
  if (text.empty()) return 0;
  const auto lead = static_cast<unsigned char>(text[0]);
  const size_t wanted = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
  size_t n = 1;
  while (n < wanted && n < text.size() && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) ++n;
  return n;
}

// Takes the next field off the front of `rest`. Without a separator the field
// is empty and one character is still consumed: peers parse this way, so a
// text with missing separators loses one character per missing field (a
// whole character, never part of one).
std::string TakeField(std::string_view& rest) {
  const size_t bar = rest.find('|');
  if (bar == std::string_view::npos) {
    rest.remove_prefix(FirstCharacterLength(rest));
    return {};
  }
  std::string field(rest.substr(0, bar));
  rest.remove_prefix(bar + 1);
  return field;
}

std::string_view BoolText(bool value) { return value ? "True" : "False"; }

bool ReadBool(std::string_view text) {
  if (SameText(text, "True")) return true;
  if (SameText(text, "False")) return false;
  if (const auto number = TryStrToFloat(text)) return *number != 0;
  return false;
}

ComunicationType ReadComunicationType(std::string_view text) {
  for (auto type : {ComunicationType::ctApenasPontoAPonto, ComunicationType::ctParaTodos,
                    ComunicationType::ctMaiorDisponibilidade})
    if (text == ComunicationTypeName(type)) return type;
  // Nothing reads a peer's delivery mode; an unknown name keeps the default.
  return ComunicationType::ctApenasPontoAPonto;
}

}  // namespace

std::string_view ComunicationTypeName(ComunicationType type) {
  switch (type) {
    case ComunicationType::ctApenasPontoAPonto: return "ctApenasPontoAPonto";
    case ComunicationType::ctParaTodos: return "ctParaTodos";
    case ComunicationType::ctMaiorDisponibilidade: return "ctMaiorDisponibilidade";
  }
  return "ctApenasPontoAPonto";
}

ProtMsg ProtMsg::Create() {
  ProtMsg msg;
  msg.Versao.push_back('1');  // (assigning "1" trips a false GCC 12 -Wrestrict)
  msg.ID = NovoID();
  return msg;
}

std::string ProtMsg::ToText() const {
  std::string text;
  text.reserve(64 + Mensagem.size());
  for (const std::string* field : {&Versao, &ID, &IDOrigem, &IDDestino, &Controle}) {
    text += *field;
    text += '|';
  }
  text += ConfirmacaoEntrega ? "1|" : "0|";
  for (const std::string* field :
       {&Tipo, &Acao, &Parametro1, &Parametro2, &Parametro3, &Parametro4, &Parametro5}) {
    text += *field;
    text += '|';
  }
  text += Mensagem;
  return text;
}

void ProtMsg::FromText(std::string_view text) {
  // Every field but the body is overwritten below, so the fresh ID that
  // Create() would draw is never seen; skip drawing it.
  *this = ProtMsg{};
  std::string_view rest = text;
  Versao = TakeField(rest);
  ID = TakeField(rest);
  IDOrigem = TakeField(rest);
  IDDestino = TakeField(rest);
  Controle = TakeField(rest);
  ConfirmacaoEntrega = TakeField(rest) == "1";
  Tipo = TakeField(rest);
  Acao = TakeField(rest);
  Parametro1 = TakeField(rest);
  Parametro2 = TakeField(rest);
  Parametro3 = TakeField(rest);
  Parametro4 = TakeField(rest);
  Parametro5 = TakeField(rest);
  Mensagem = std::string(rest);
}

ProtMsg ProtMsg::Parse(std::string_view text) {
  ProtMsg msg;
  msg.FromText(text);
  return msg;
}

ProClienteDescricao ProClienteDescricao::Create() { return ProClienteDescricao{}; }

std::string ProClienteDescricao::ToText() const {
  std::string text;
  for (const std::string* field : {&Grupo, &SubGrupo, &Nome, &NomeInstancia, &ID, &Versao,
                                   &Descricao, &Propriedades, &Dominio, &Metodos, &Eventos,
                                   &RouterID}) {
    text += *field;
    text += '|';
  }
  text += std::to_string(Disponibilidade);
  text += '|';
  text += DateTimeToStr(DtUltimaMsg);
  text += '|';
  text += ComunicationTypeName(TipoComunicacao);
  text += '|';
  text += BoolText(ConhecerRotaAoReceberMensagem);
  text += '|';
  text += BoolText(NomeDeInstanciaUnica);
  return text;
}

void ProClienteDescricao::FromText(std::string_view text) {
  *this = Create();
  std::string_view rest = text;
  for (std::string* field : {&Grupo, &SubGrupo, &Nome, &NomeInstancia, &ID, &Versao,
                             &Descricao, &Propriedades, &Dominio, &Metodos, &Eventos,
                             &RouterID})
    *field = TakeField(rest);
  Disponibilidade = StrToIntDef(TakeField(rest), 0);
  DtUltimaMsg = TryStrToDateTime(TakeField(rest)).value_or(0.0);
  TipoComunicacao = ReadComunicationType(TakeField(rest));
  ConhecerRotaAoReceberMensagem = ReadBool(TakeField(rest));
  NomeDeInstanciaUnica = ReadBool(rest);
}

ProClienteDescricao ProClienteDescricao::Parse(std::string_view text) {
  ProClienteDescricao d;
  d.FromText(text);
  return d;
}

}  // namespace vyn

namespace vyn {

std::string MensagemRouterDel(const std::string& clientId, const std::string& descricao) {
  ProtMsg msg = ProtMsg::Create();
  msg.IDOrigem = clientId;
  msg.IDDestino = "ROUTER";
  msg.Tipo = "sys.router";
  msg.Acao = "del";
  msg.Mensagem = descricao;
  return msg.ToText();
}

}  // namespace vyn
