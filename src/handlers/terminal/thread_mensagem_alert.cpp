/*
 * Serves the alert app's messages: JobExecute looks the action up in a table and runs the matching
 * method, which reads its arguments from FMensagem. A login passes four gates in order, cheapest
 * first: app version, company key, the shared LimiteLogin, and last the database query with the
 * hash check. The two event lists share the query built by Eventos and differ in row count, time
 * bound and output format. The plant's key, kept from the context, also separates users of the
 * same name in the limiter.
 */
#include "handlers/terminal/thread_mensagem_alert.h"

#include <cctype>
#include <optional>

#include "core/regional.h"
#include "core/register_log.h"
#include "core/text_utils.h"
#include "framework/data/connection/connection.h"
#include "handlers/terminal/limite_login.h"
#include "handlers/terminal/senha_hash.h"
#include "messaging/dataset_transport.h"
#include "runtime/alert_message_control.h"
#include "runtime/handler_pool.h"

namespace vyn {
namespace {

constexpr const char* kTipo = "alerta";
constexpr int kEmpresa = 1;
constexpr const char* kModulos = "M44;M81;M82;";
constexpr int kUltimos = 20;
constexpr int kProximas = 5;

// A self-describing salted hash ("$id$..."); clear text and the older
// unsalted forms are none.
bool HashReconhecido(const std::string& armazenado) {
  // The second '$' must exist and something must follow a minimal prefix: "$6$" alone has 3
  // characters and fails, "$6$x" passes this test and goes on to crypt.
  return armazenado.size() > 3 && armazenado[0] == '$' && armazenado.find('$', 1) != std::string::npos;
}

}  // namespace

ThreadMensagemAlert::ThreadMensagemAlert(const HandlerContext& context)
    : ThreadMensagemBase(nullptr, context.conDefName, context.client, context.message),
      FChaveEmpresa(context.conDefName) {}

// True for the login action alone, the one that spends time on a password hash; the other actions
// stay off that pool.
bool ThreadMensagemAlert::VerificaSenha() const { return FMensagem.Tipo == kTipo && FMensagem.Acao == "autenticacao"; }

void ThreadMensagemAlert::JobExecute() {
  if (FMensagem.Tipo != kTipo) return;
  static constexpr Acao<ThreadMensagemAlert> kAcoes[] = {
      {"autenticacao", "1", &ThreadMensagemAlert::Autenticacao},
      {"ultimos", "2", &ThreadMensagemAlert::Ultimos},
      {"proximas", "3", &ThreadMensagemAlert::Proximas},
      {"alertas.entrega", "4", &ThreadMensagemAlert::Entrega},
  };
  ExecutarAcoes(*this, kAcoes, "5");
}

bool ThreadMensagemAlert::VersaoCompativel(const std::string& pVersao) {
  size_t digitos = 0;
  // Stopping at 9 digits keeps the number within an int, so stoi cannot overflow. "119.2" reads as
  // 119 and passes, "118b" reads as 118 and fails, "v120" has no leading digit and fails.
  while (digitos < pVersao.size() && digitos < 9 && std::isdigit(static_cast<unsigned char>(pVersao[digitos])))
    ++digitos;
  if (digitos == 0) return false;
  return std::stoi(pVersao.substr(0, digitos)) >= kVersaoMinima;
}

void ThreadMensagemAlert::ResponderResultado(const std::string& p1, const std::string& p2,
                                             const std::string& mensagem) {
  Responder(FMensagem.IDOrigem, FMensagem.Tipo, FMensagem.Acao + ".result", p1, p2, "", mensagem);
}

// ---- login ------------------------------------------------------------------------

void ThreadMensagemAlert::Autenticacao() {
  // A wrong version or company key returns before the limiter, so neither counts as a failed
  // login.
  if (!VersaoCompativel(FMensagem.Mensagem))
    return ResponderResultado("False", FMensagem.Parametro2, "Versão incorreta!");
  if (FMensagem.Parametro1 != FChaveEmpresa) return ResponderResultado("False", FMensagem.Parametro2, "Chave inválida.");
  // A user or sender that failed too often is refused unchecked: no hash is
  // spent on it, and the answer is that of a wrong password.
  const auto recusar = [this] { ResponderResultado("False", FMensagem.Parametro1, "Usuário ou Senha inválidos."); };
  terminal::LimiteLogin& limite = terminal::LimiteLogin::Instance();
  // The sender as the handler pool counts it: the topic's client ID, or the
  // client behind the router whose topic it came on.
  const std::string remetente = HandlerPool::SenderOf(*this);
  // A refused attempt never reaches Falhou, so it does not lengthen the block: a fifth failure at
  // second 40 blocks until second 100, whatever is tried meanwhile. A successful login leaves
  // earlier failures counted.
  if (limite.Recusado(FChaveEmpresa, FMensagem.Parametro2, remetente)) return recusar();
  if (!SenhaValida()) {
    limite.Falhou(FChaveEmpresa, FMensagem.Parametro2, remetente);
    return recusar();
  }
  ResponderResultado("True", kModulos, "");
  // Runs after the answer, so the login's outcome does not wait for this write.
  FConnection.Execute(
      "update CSENHA set VYN_ALERT_DT_ATUALIZACAO = :AGORA where COD_EMPRESA = :COD_EMPRESA and NOME = :NOME",
      {{"AGORA", Value::FromDateTime(Agora())}, {"COD_EMPRESA", kEmpresa}, {"NOME", FMensagem.Parametro2}});
}

bool ThreadMensagemAlert::SenhaValida() {
  const MemTable usuarios =
      FConnection.Query("select SENHA from CSENHA where COD_EMPRESA = :COD_EMPRESA and NOME = :NOME",
                        {{"COD_EMPRESA", kEmpresa}, {"NOME", FMensagem.Parametro2}});
  // No row means an unknown user and ends in false, the same result as a wrong password. With
  // several rows one match is enough, and a row without a hash is only skipped.
  for (size_t r = 0; r < usuarios.RowCount(); ++r) {
    const std::string armazenado = usuarios.Get(r, "SENHA").AsString();
    if (!HashReconhecido(armazenado)) {
      RegisterLog::Log("Alerta: a senha do usuário '" + CutForLog(FMensagem.Parametro2) +
                           "' não está gravada como hash; o acesso foi recusado.",
                       LogColor::clYellow);
      continue;
    }
    if (terminal::SenhaConfere(FMensagem.Parametro3, armazenado)) return true;
  }
  return false;
}

// ---- events ---------------------------------------------------------------------------

MemTable ThreadMensagemAlert::Eventos(int quantos, std::optional<TDateTime> antesDe) {
  const data::SqlDialect& d = FConnection.Dialect();
  // The row limit is asked for both after "select" and at the end, so that the dialect can put it
  // where its syntax wants it. Top's text has to end in a blank, because AREA follows directly.
  std::string sql = "select " + d.Top(quantos) +
                    "AREA, DATA_HORA, IMAGEM, GRAVIDADE, DESCRICAO as MENSAGEM from TFATOS_RELEVANTES"
                    " where COD_EMPRESA = :COD_EMPRESA";
  data::Params p{{"COD_EMPRESA", kEmpresa}};
  if (!Trim(FMensagem.Parametro1).empty()) {
    sql += " and AREA = :AREA";
    p.Set("AREA", FMensagem.Parametro1);
  }
  if (antesDe) {
    // Strictly before: the app can send the time of its oldest event without getting that event
    // again.
    sql += " and DATA_HORA < :ANTES";
    p.Set("ANTES", Value::FromDateTime(*antesDe));
  }
  return FConnection.Query(sql + " order by " + d.SortDescending("DATA_HORA") + d.Limit(quantos), p);
}

void ThreadMensagemAlert::Ultimos() {
  ResponderResultado("", "", VYNFDTransport::ConvertToString(Eventos(kUltimos, std::nullopt)));
}

void ThreadMensagemAlert::Proximas() {
  const std::optional<TDateTime> quando = TryStrToDateTime(FMensagem.Parametro3);
  const MemTable t = Eventos(kProximas, quando ? *quando : Agora());
  ResponderResultado("", "", VYNFDTransport::FDDataSetToString(&t, false));
}

void ThreadMensagemAlert::Entrega() {
  AlertMessageControl::Entregue(FMensagem.Parametro1, FMensagem.IDOrigem, FChaveEmpresa);
}

}  // namespace vyn
