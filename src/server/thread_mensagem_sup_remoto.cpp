#include "server/thread_mensagem_sup_remoto.h"

#include <algorithm>
#include <exception>
#include <mutex>
#include <optional>
#include <thread>

#include "core/regional.h"
#include "core/register_log.h"
#include "framework/data/connection/bounded_query.h"
#include "framework/data/connection/connection_pool.h"
#include "framework/data/connection/physical_connection.h"
#include "framework/data/connection/sql_text.h"
#include "framework/data/connection/transacao.h"
#include "handlers/shared/thread_mensagem_compartilhado.h"
#include "messaging/client_protocol.h"
#include "messaging/dataset_transport.h"

namespace vyn {
namespace {

constexpr const char* kTipo = "sup.remoto";
constexpr int kLimiteImagem = 300;

std::mutex& PoliticaMutex() {
  static std::mutex m;
  return m;
}
PoliticaSuporteRemoto& PoliticaAtual() {
  static PoliticaSuporteRemoto p;
  return p;
}

// Peer text in a log line: bounded.
std::string Curto(const std::string& texto) { return texto.size() <= 200 ? texto : texto.substr(0, 200) + "..."; }

// The instance name of a client ID, asked of the router when the table does
// not hold it yet (the dispatcher may have asked already).
std::string NomeDaRota(ClientProtocol& client, const std::string& id, std::chrono::milliseconds espera) {
  std::string nome = client.NomeInstanciaDaRota(id);
  if (!nome.empty() || espera.count() <= 0) return nome;
  client.PesquisaRota(id);
  const auto fim = std::chrono::steady_clock::now() + espera;
  while (nome.empty() && std::chrono::steady_clock::now() < fim) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    nome = client.NomeInstanciaDaRota(id);
  }
  return nome;
}

// The plant's definition under the support login, made on first use and
// made again when the plant's or the login changed. A plant not defined
// gives a name that fails to open, never the plant's own login.
std::string DefinicaoPropria(const std::string& planta, const PoliticaSuporteRemoto& p) {
  static std::mutex m;
  std::lock_guard l(m);
  data::ConnectionManager& manager = data::ConnectionManager::Instance();
  const std::string nome = planta + "|sup.remoto";
  std::optional<data::ConnectionParams> params = manager.Definition(planta);
  if (!params) return nome;
  params->user = p.usuario;
  params->password = p.senha;
  if (const std::optional<data::ConnectionParams> atual = manager.Definition(nome)) {
    if (atual->user == params->user && atual->password == params->password && atual->server == params->server &&
        atual->database == params->database && atual->driverName == params->driverName)
      return nome;
    manager.RemoveDefinition(nome);
  }
  manager.AddDefinition(nome, *params);
  return nome;
}

// The texts were read as standard strings (a backslash is a character):
// PostgreSQL must read them so too.
void TextosPadrao(data::Connection& con) {
  if (con.Kind() == data::DriverKind::kPG) con.Execute("set standard_conforming_strings = on");
}

size_t Bytes(const MemTable& t) {
  size_t total = 0;
  for (const MemTable::Row& row : t.Rows())
    for (const Value& v : row) total += data::ResultCellBytes(v);
  return total;
}

// One row's picture shrunk in place; false when the cell holds none.
void ReduzirCelula(MemTable& t, size_t row, size_t column, int limite) {
  const Value& v = t.Get(row, column);
  const auto* bytes = std::get_if<Value::Bytes>(&v.Raw());
  const auto* texto = std::get_if<std::string>(&v.Raw());
  std::string conteudo = bytes ? bytes->data : texto ? *texto : std::string();
  if (conteudo.empty()) return;
  ThreadMensagemCompartilhado::ReduzirDimensaoImagem(conteudo, limite);
  t.Set(row, column, bytes ? Value::FromBytes(std::move(conteudo)) : Value(std::move(conteudo)));
}

}  // namespace

ThreadMensagemSupRemoto::ThreadMensagemSupRemoto(const HandlerContext& context)
    : ThreadMensagemBase(nullptr, context.conDefName, context.client, context.message) {
  const PoliticaSuporteRemoto p = Politica();
  if (!p.usuario.empty() && FMensagem.Tipo == kTipo) FConnection.SetConnectionDefName(DefinicaoPropria(FConDefName, p));
}

void ThreadMensagemSupRemoto::SetPolitica(PoliticaSuporteRemoto politica) {
  std::lock_guard l(PoliticaMutex());
  PoliticaAtual() = std::move(politica);
}

PoliticaSuporteRemoto ThreadMensagemSupRemoto::Politica() {
  std::lock_guard l(PoliticaMutex());
  return PoliticaAtual();
}

std::string ThreadMensagemSupRemoto::RemetentePermitido(const PoliticaSuporteRemoto& p) {
  if (p.remetentes.empty()) {
    Recusar("nenhum remetente permitido");
    return {};
  }
  if (!p.rotasVerificadas) {
    Recusar("RouterIDs não configurado");
    return {};
  }
  // The topic names the sender, never the message; IDOrigem, where the
  // answer goes, must name the same client (by its ID or its name).
  const std::string& cliente = FMensagem.RemetenteTopico;
  const std::string nome = FMensageria && !cliente.empty() ? NomeDaRota(*FMensageria, cliente, p.esperaRota) : "";
  if (nome.empty() || std::find(p.remetentes.begin(), p.remetentes.end(), nome) == p.remetentes.end()) {
    Recusar("remetente não permitido");
    return {};
  }
  if (FMensagem.IDOrigem != cliente && FMensagem.IDOrigem != nome) {
    Recusar("IDOrigem não é o remetente");
    return {};
  }
  return nome;
}

void ThreadMensagemSupRemoto::Recusar(const std::string& motivo) {
  RegisterLog::Log("sup.remoto recusado: " + Curto(FMensagem.IDOrigem) + ": " + motivo + ": " + Curto(FMensagem.Mensagem),
                   LogColor::clYellow);
}

void ThreadMensagemSupRemoto::JobExecute() {
  if (FMensagem.Tipo != kTipo) return;
  const bool imagem = FMensagem.Acao == "imagem";
  if (!imagem && FMensagem.Acao != "query" && FMensagem.Acao != "sqlquery") return;
  const PoliticaSuporteRemoto p = Politica();
  FBlocoErro = "1";
  if (RemetentePermitido(p).empty()) return;
  const bool leitura = imagem || Trim(FMensagem.Parametro1) == "qtSelect";
  if (!leitura && !p.comandos) {
    Recusar("comandos não permitidos");
    return;
  }
  const data::DriverKind kind = FConnection.Kind();
  const std::string motivo =
      leitura ? data::RefusalOfRead(FMensagem.Mensagem, kind) : data::RefusalOfStatement(FMensagem.Mensagem, kind);
  if (!motivo.empty()) {
    Recusar(motivo);
    return;
  }
  FBlocoErro = "2";
  try {
    if (imagem) Imagem(p);
    else Query(p);
  } catch (const data::LimitExceeded& e) {
    RegisterLog::Log(std::string("sup.remoto de ") + Curto(FMensagem.IDOrigem) + " sem resposta: " + e.what(),
                     LogColor::clYellow);
  } catch (const std::exception& e) {
    // Remote support is the admin's own tool: what failed is shown where the
    // admin looks, the error file gets it too, and the requester no answer.
    RegisterLog::Log(std::string("sup.remoto de ") + Curto(FMensagem.IDOrigem) + " falhou: " + e.what() + ": " +
                         Curto(FMensagem.Mensagem),
                     LogColor::clRed);
    throw;
  }
}

MemTable ThreadMensagemSupRemoto::Ler(const PoliticaSuporteRemoto& p) {
  // Reads only: never committed, so whatever the statement did is undone. A
  // connection that cannot roll back does not go back to the pool.
  const data::Transacao leitura(FConnection);
  const std::string sql = FConnection.Dialect().ReadOnlyTransactionSql();
  if (!sql.empty()) FConnection.Execute(sql);
  TextosPadrao(FConnection);
  return data::QueryBounded(FConnection, FMensagem.Mensagem, {p.tempoLimiteSegundos, p.maxLinhas, p.maxBytes});
}

void ThreadMensagemSupRemoto::Imagem(const PoliticaSuporteRemoto& p) {
  int limite = StrToIntDef(FMensagem.Parametro3, kLimiteImagem);
  // The target side would be 0 or negative.
  if (limite < 1) limite = kLimiteImagem;
  MemTable t = Ler(p);
  const std::optional<size_t> coluna = t.FindColumn(FMensagem.Parametro1);
  for (size_t r = 0; coluna && r < t.RowCount(); ++r) {
    try {
      ReduzirCelula(t, r, *coluna, limite);
    } catch (const std::exception&) {
      // The row keeps the content it was read with.
    }
  }
  // Bitmaps are larger than what they came from.
  if (Bytes(t) > p.maxBytes)
    throw data::LimitExceeded("the pictures have more than " + std::to_string(p.maxBytes) + " bytes");
  Responder(DataSetsToString({&t}));
}

void ThreadMensagemSupRemoto::Query(const PoliticaSuporteRemoto& p) {
  if (Trim(FMensagem.Parametro1) == "qtSelect") {
    const MemTable t = Ler(p);
    Responder(VYNFDTransport::ConvertToString(t));
    return;
  }
  TextosPadrao(FConnection);
  Responder(std::to_string(data::ExecuteBounded(FConnection, FMensagem.Mensagem, p.tempoLimiteSegundos)));
}

void ThreadMensagemSupRemoto::Responder(const std::string& texto) {
  ResponderComID(FMensagem.ID, FMensagem.IDOrigem, FMensagem.Tipo, FMensagem.Acao + ".result", FMensagem.Parametro1,
                 FMensagem.Parametro2, FMensagem.Parametro3, texto);
}

}  // namespace vyn
