/*
 * Answers the employee messages of the terminals: login, profile and logoff, password change, and
 * the lists of employees and departments. JobExecute drops other message types and picks the
 * method from a table of actions. A login runs ValidarLogin, then LerFuncionario, then the
 * registration, the "True" reply and the configuration, in that order. A refusal along the way is
 * thrown, and Autenticacao turns it into one "False" reply with the step left in FPasso. The lists
 * each run one query and send the result as a serialized table.
 */
#include "handlers/terminal/thread_mensagem_connect.h"

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <stdexcept>

#include "core/regional.h"
#include "handlers/shared/thread_mensagem_compartilhado.h"
#include "handlers/terminal/senha_hash.h"
#include "messaging/client_protocol.h"
#include "messaging/dataset_transport.h"
#include "runtime/objetos.h"

namespace vyn {
namespace {

constexpr const char* kTipo = "apontamento.funcionario";
constexpr int kEmpresa = 1;
// Terminals below 121 are refused unless the marker file exists.
constexpr int kVersaoMinima = 121;
constexpr const char* kVersaoProtocolo = "0";
// Compared with "greater than", so 120 is the first version registered at login. Where the minimum
// of 121 applies, every accepted terminal passes this; it makes a difference only when the marker
// file lets older ones in.
constexpr int kVersaoComSessao = 119;
constexpr int kDiasRecentes = 30;

// Guards pastaMarcador, which is shared by all handlers of the process; read it through
// PastaMarcador and not directly.
std::mutex pastaMutex;
std::string pastaMarcador;  // empty: the executable's folder

// Returns a copy, so the caller holds no reference to the shared string after the lock is gone. If
// the link to the executable can't be read, the current directory is used.
std::string PastaMarcador() {
  std::lock_guard lock(pastaMutex);
  if (!pastaMarcador.empty()) return pastaMarcador;
  std::error_code ec;
  const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::string(".") : exe.parent_path().string();
}

// The error_code form doesn't throw: a folder that can't be examined counts as having no marker,
// and the version check then applies.
bool TemMarcador() {
  std::error_code ec;
  return std::filesystem::exists(std::filesystem::path(PastaMarcador()) / "vyn.vyn", ec);
}

// A refused login: its text is what the terminal shows.
struct LoginRecusado : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The seven roles an employee may log in with.
constexpr const char* kComAlgumPapel =
    " and (COALESCE(FUNCIONARIO_PRODUCAO, 0) = 1 or COALESCE(FUNCIONARIO_INSPECAO, 0) = 1"
    " or COALESCE(FUNCIONARIO_PRESET, 0) = 1 or COALESCE(EQUIPE_APONTAMENTO, 0) = 1"
    " or COALESCE(FUNCIONARIO_APONT_GRUPO, 0) = 1 or COALESCE(FUNCIONARIO_COORDENADOR, 0) = 1"
    " or COALESCE(SUPERVISOR, 0) = 1)";

// Ends inside the where clause, so callers add further conditions with " and ..."; an order by or
// group by here would break them. Null flags count as 0: an employee with a null SUPERVISOR is
// listed, one with a null FUNCIONARIO_PRODUCAO isn't.
constexpr const char* kColunasLista =
    "select CODIGO, NOME, APELIDO, CARGO, SETOR, INDENTIFICACAO as IDENTIFICACAO, SUPERVISOR,"
    " FUNCIONARIO_INSPECAO, FUNCIONARIO_PRESET, FUNCIONARIO_PRODUCAO, FUNCIONARIO_COORDENADOR"
    " from TFUNCION where COD_EMPRESA = :COD_EMPRESA and COALESCE(INATIVO, 0) = 0"
    " and COALESCE(SUPERVISOR, 0) = 0 and COALESCE(FUNCIONARIO_PRODUCAO, 0) = 1";

// The employee asking is matched on FUNCIONARIO_CODIGO and the ones listed come from
// MONITOR_CODIGO. The distinct is needed because the same pair can have many monitoring rows
// within the period.
constexpr const char* kListaLastSql =
    "select distinct F.CODIGO, F.NOME, F.APELIDO, COALESCE(F.SUPERVISOR, 0) as SUPERVISOR, F.SETOR, F.CARGO,"
    " F.INDENTIFICACAO as IDENTIFICACAO, COALESCE(F.FUNCIONARIO_PRODUCAO, 0) as FUNCIONARIO_PRODUCAO,"
    " COALESCE(F.FUNCIONARIO_INSPECAO, 0) as FUNCIONARIO_INSPECAO,"
    " COALESCE(F.FUNCIONARIO_PRESET, 0) as FUNCIONARIO_PRESET,"
    " COALESCE(F.FUNCIONARIO_COORDENADOR, 0) as FUNCIONARIO_COORDENADOR"
    " from TMONITORAMENTO M"
    " join TFUNCION F on F.COD_EMPRESA = :COD_EMPRESA and F.CODIGO = M.MONITOR_CODIGO"
    " where M.FUNCIONARIO_CODIGO = :FUNCIONARIO and M.MONITOR_TIPO = 'F' and M.DATA_HORA > :DESDE"
    " and COALESCE(F.FUNCIONARIO_PRODUCAO, 0) = 1 and COALESCE(F.INATIVO, 0) = 0"
    " order by F.NOME";

// The exists keeps only departments with at least one production employee who isn't a supervisor,
// and lists each once however many it has.
constexpr const char* kDepartamentosSql =
    "select distinct S.CODIGO, S.DESCRICAO from TSETOR S"
    " where S.COD_EMPRESA = :COD_EMPRESA and exists (select 1 from TFUNCION F"
    " where F.COD_EMPRESA = S.COD_EMPRESA and F.COD_SETOR = S.CODIGO"
    " and COALESCE(F.SUPERVISOR, 0) = 0 and COALESCE(F.FUNCIONARIO_PRODUCAO, 0) = 1)"
    " order by S.DESCRICAO";

// For most columns null becomes a default the terminal can read, -1 standing for "not set" and 5
// for the operation limit; TP_CONTAGEM_PECA_EXIBIDA is sent as stored, null included.
constexpr const char* kConfiguracaoSql =
    "select COALESCE(DDO_ATIVO, 0) as DDO_ATIVO, COALESCE(COD_MOT_PAR_SETUP, -1) as COD_MOT_PAR_SETUP,"
    " COALESCE(CONNECT_PERG_PARADA_LONGA, -1) as CONNECT_PERG_PARADA_LONGA,"
    " COALESCE(COD_MOT_PARADA_SEM_JUST, -1) as COD_MOT_PARADA_SEM_JUST,"
    " COALESCE(CONNECT_EXIBIR_CRONOMETRO, -1) as CONNECT_EXIBIR_CRONOMETRO,"
    " COALESCE(DDO_LIMITE_OP_APONTAMENTO, 5) as DDO_LIMITE_OP_APONTAMENTO,"
    " COALESCE(DDO_APONTAMENTO_POR_PECA, 0) as DDO_APONTAMENTO_POR_PECA, TP_CONTAGEM_PECA_EXIBIDA"
    " from TCFG_SER where COD_EMPRESA = :COD_EMPRESA";

}  // namespace

ThreadMensagemConnect::ThreadMensagemConnect(const HandlerContext& context)
    : ThreadMensagemBase(nullptr, context.conDefName, context.client, context.message),
      FChaveEmpresa(context.conDefName),
      FVersaoServer(context.versao),
      FControle(context.controle),
      FIsFactory(context.isFactory) {}

// An empty folder brings back the default, the executable's own folder.
void ThreadMensagemConnect::SetPastaMarcador(std::string folder) {
  std::lock_guard lock(pastaMutex);
  pastaMarcador = std::move(folder);
}

// True for just the message that JobExecute hands to Senha; the two must change together if the
// action is renamed.
bool ThreadMensagemConnect::VerificaSenha() const { return FMensagem.Tipo == kTipo && FMensagem.Acao == "senha"; }

void ThreadMensagemConnect::JobExecute() {
  if (FMensagem.Tipo != kTipo) return;
  static constexpr Acao<ThreadMensagemConnect> kAcoes[] = {
      {"perfil", "1", &ThreadMensagemConnect::Perfil},
      {"autenticacao", "2", &ThreadMensagemConnect::Autenticacao},
      {"senha", "3", &ThreadMensagemConnect::Senha},
      {"list.get", "4", &ThreadMensagemConnect::ListaGet},
      {"list.last", "5", &ThreadMensagemConnect::ListaLast},
      {"departamentos", "6", &ThreadMensagemConnect::Departamentos},
      {"departamento.pesq", "7", &ThreadMensagemConnect::DepartamentoPesq},
  };
  ExecutarAcoes(*this, kAcoes, "8");
}

void ThreadMensagemConnect::Evento(const std::string& texto) {
  // Events are only informative: without messaging they are dropped and the calling action goes
  // on.
  if (!FMensageria) return;
  ProtMsg m;
  m.Mensagem = texto;
  FMensageria->SendMessage(m, FMensageria->NomeInstancia() + "_EVENTO_ENTRADA");
}

void ThreadMensagemConnect::ResponderLista(const std::string& acao, const MemTable& lista) {
  Responder(FMensagem.IDOrigem, kTipo, acao, "", "", "", VYNFDTransport::ConvertToString(lista));
}

// ---- "perfil" ---------------------------------------------------------------

void ThreadMensagemConnect::Perfil() {
  // Text that isn't a number reads as 0 and therefore takes the login path; only a negative
  // profile means logoff.
  const int perfil = StrToIntDef(FMensagem.Mensagem, 0);
  const int sessao = StrToIntDef(FMensagem.Parametro2, 0);
  if (perfil < 0) {
    Evento("Logoff: " + FMensagem.IDOrigem + " , " + FMensagem.Parametro5);
    // Without a controller nothing can be removed and the event reports 0. A logoff gets no reply.
    const int removidos = FControle ? FControle->DeleteUsuario(FMensagem.IDOrigem, FMensagem.Parametro5) : 0;
    Evento("Deslogado(s): " + std::to_string(removidos));
    return;
  }
  const std::optional<int> codigo = TryStrToInt(FMensagem.Parametro1);
  // A code that isn't a number ends the action without registering or answering.
  if (!codigo) return;
  Objetos::Funcionario f;
  Objetos::FuncionarioDB::Load(FConnection, f, *codigo);
  // The controller is optional, so the reply below, which echoes the request, goes out whether or
  // not the session was registered.
  if (FControle)
    FControle->Registrar(FMensagem.IDOrigem, FMensagem.Parametro5, f.IDENTIFICACAO, f.NOME, f.APELIDO, f.SETOR,
                         f.CARGO, perfil, sessao);
  Responder(FMensagem.IDOrigem, FMensagem.Tipo, "perfil.result", FMensagem.Parametro1, FMensagem.Parametro2,
            FMensagem.Parametro3, FMensagem.Mensagem);
}

// ---- "autenticacao" ---------------------------------------------------------

void ThreadMensagemConnect::ResponderFalha(const std::string& passo, const std::string& texto) {
  // Has the same shape as the success reply, with "False" and the step code where that one has
  // "True" and "0", so the terminal can tell them apart by Parametro2.
  Responder(FMensagem.IDOrigem, kTipo, "autenticacao", FMensagem.Parametro1, "False", passo, texto);
}

void ThreadMensagemConnect::Autenticacao() {
  // Each refusal sets FPasso just before it throws. An exception that sets none, such as a
  // database error, is therefore answered with an empty step.
  FPasso.clear();
  try {
    ValidarLogin();
    const MemTable funcionario = LerFuncionario();
    // Only the identification is known to the controller at this point; the name, department and
    // profile are registered when the terminal sends "perfil".
    if (StrToIntDef(FMensagem.Mensagem, 0) > kVersaoComSessao && FControle)
      FControle->Registrar(FMensagem.IDOrigem, FMensagem.Parametro4, FMensagem.Parametro1, "", "", "", "", 0, 0);
    Responder(FMensagem.IDOrigem, kTipo, "autenticacao", FMensagem.Parametro1, "True", "0",
              VYNFDTransport::ConvertToString(funcionario));
    FPasso.clear();
    // Comes after the "True" reply, so a failure here sends a further "autenticacao" reply with
    // "False" and an empty step.
    EnviarConfiguracao();
  } catch (const std::exception& e) {
    ResponderFalha(FPasso, e.what());
  }
}

void ThreadMensagemConnect::ValidarLogin() {
  // The checks that need no database come first. A version that isn't a number counts as 0 and is
  // refused unless the marker exists.
  const int versao = StrToIntDef(FMensagem.Mensagem, 0);
  if (!TemMarcador() && versao < kVersaoMinima) {
    FPasso = "1";
    throw LoginRecusado("Versão incompatível do VYN Connect! \rVerifique se existem atualizações.");
  }
  // Only the first character is compared: "0" and "0.9" pass, "1" and "10" don't.
  if (FMensagem.Parametro3.compare(0, 1, kVersaoProtocolo) != 0) {  // empty fails too
    FPasso = "2";
    throw LoginRecusado("Versão incorreta! ServerJUV " + FVersaoServer.ToString());
  }
  // The comparison is exact, upper and lower case included.
  if (FMensagem.Parametro4 != FChaveEmpresa) {
    FPasso = "7";
    throw LoginRecusado("Chave inválida!");
  }
}

MemTable ThreadMensagemConnect::LerFuncionario() {
  const std::string sql = std::string("select * from TFUNCION where COD_EMPRESA = :COD_EMPRESA"
                                      " and COALESCE(INATIVO, 0) = 0") +
                          kComAlgumPapel + " and INDENTIFICACAO = :IDENTIFICACAO";
  // The event shows the SQL with its placeholders, not the identification that was typed.
  Evento("Conexão: " + FConDefName);
  Evento("Query: " + sql);
  MemTable t = FConnection.Query(sql, {{"COD_EMPRESA", kEmpresa}, {"IDENTIFICACAO", FMensagem.Parametro1}});
  Evento("Query: " + std::to_string(t.RowCount()));
  // An unknown identification, an inactive employee and one without any of the roles all end here
  // with the same text.
  if (t.IsEmpty()) {
    FPasso = "6";
    throw LoginRecusado("Funcionário não encontrado!");
  }
  // Both settings are tested before the login is accepted, since -1 means that the reason the
  // terminal would need isn't configured.
  if (ThreadMensagemCompartilhado::GetCodSetup(FConnection) == -1) {
    FPasso = "3";
    throw LoginRecusado("Código de Setup não está definido!");
  }
  if (GetCodMotivoParadaSemJustificativa() == -1) {
    FPasso = "4";
    throw LoginRecusado("Motivo de Parada Sem Justificativa não está definido!");
  }
  return t;
}

int ThreadMensagemConnect::GetCodMotivoParadaSemJustificativa() {
  const MemTable t = FConnection.Query(
      "select coalesce(CONNECT_PERG_PARADA_LONGA, 0) as CONNECT_PERG_PARADA_LONGA,"
      " coalesce(COD_MOT_PARADA_SEM_JUST, -1) as COD_MOT_PARADA_SEM_JUST"
      " from TCFG_SER where COD_EMPRESA = :COD_EMPRESA",
      {{"COD_EMPRESA", kEmpresa}});
  // Three outcomes: with the long stop question off, 0, meaning no reason is needed; with it on
  // and reason 14, 14; with it on and no reason, -1, which refuses the login at step "4".
  if (t.IsEmpty() || t.Get(0, "CONNECT_PERG_PARADA_LONGA").AsInteger(0) != 1) return 0;
  return static_cast<int>(t.Get(0, "COD_MOT_PARADA_SEM_JUST").AsInteger(-1));
}

void ThreadMensagemConnect::EnviarConfiguracao() {
  const MemTable cfg = FConnection.Query(kConfiguracaoSql, {{"COD_EMPRESA", kEmpresa}});
  // A plain runtime_error, which Autenticacao catches like the refusals.
  if (cfg.IsEmpty()) throw std::runtime_error("TCFG_SER: sem configuração da empresa " + std::to_string(kEmpresa));
  Responder(FMensagem.IDOrigem, "connect", "configuracao", FIsFactory ? "FACTORY" : "", "", "",
            VYNFDTransport::ConvertToString(cfg));
}

// ---- "senha" ----------------------------------------------------------------

void ThreadMensagemConnect::Senha() {
  auto responder = [this](const std::string& texto) {
    Responder(FMensagem.IDOrigem, FMensagem.Tipo, "senha.result", FMensagem.Parametro1, "", FMensagem.Parametro3,
              texto);
  };
  const std::optional<int> codigo = TryStrToInt(FMensagem.Parametro1);
  // The terminal always gets "senha.result": either the word "True" or the text of what went
  // wrong. Nothing is written before both the code and the hash are valid.
  if (!codigo) return responder("Código de funcionario inválido.");
  const std::optional<std::string> hash = terminal::GerarHashSenha(FMensagem.Parametro2);
  if (!hash) return responder("Senha inválida.");
  const int64_t linhas =
      FConnection.Execute("update TFUNCION set SENHA = :SENHA where COD_EMPRESA = :COD_EMPRESA and CODIGO = :CODIGO",
                          {{"SENHA", *hash}, {"COD_EMPRESA", kEmpresa}, {"CODIGO", *codigo}});
  // The update matches on company and code, so zero changed rows means there is no such employee.
  responder(linhas == 0 ? "Funcionario não encontrado." : "True");
}

// ---- the lists ----------------------------------------------------------------

void ThreadMensagemConnect::ListaGet() {
  // The dialect supplies the comparison that ignores case. Parametro1 is bound as it came; no
  // wildcards are added here.
  const std::string sql =
      std::string(kColunasLista) + " and " + FConnection.Dialect().LikeIgnoringCase("NOME", ":NOME");
  ResponderLista("list.result", FConnection.Query(sql, {{"COD_EMPRESA", kEmpresa}, {"NOME", FMensagem.Parametro1}}));
}

void ThreadMensagemConnect::ListaLast() {
  // Read without a default, unlike the numbers in Perfil: a 0 in place of a bad code would look
  // like a valid search with no results.
  const int funcionario = StrToInt(FMensagem.Parametro1);
  const MemTable lista = FConnection.Query(
      kListaLastSql, {{"COD_EMPRESA", kEmpresa},
                      {"FUNCIONARIO", funcionario},
                      {"DESDE", Value::FromDateTime(Agora() - kDiasRecentes)}});
  ResponderLista("list.last.result", lista);
}

void ThreadMensagemConnect::Departamentos() {
  ResponderLista("departamentos.result", FConnection.Query(kDepartamentosSql, {{"COD_EMPRESA", kEmpresa}}));
}

void ThreadMensagemConnect::DepartamentoPesq() {
  const int setor = StrToInt(FMensagem.Parametro1);
  // Adds to the same base query as ListaGet, so both lists have the same columns and leave out the
  // same employees.
  const std::string sql = std::string(kColunasLista) + " and COD_SETOR = :COD_SETOR";
  ResponderLista("departamento.pesq.result",
                 FConnection.Query(sql, {{"COD_EMPRESA", kEmpresa}, {"COD_SETOR", setor}}));
}

}  // namespace vyn
