// Routines single handlers share: opening the reports of a whole record,
// testing for an open report, the alert-app users of an event, the
// temporary folder and an employee's badge.
#include <filesystem>
#include <system_error>

#include "framework/data/connection/connection.h"
#include "framework/util/texto_pastas.h"
#include "handlers/shared/thread_mensagem_compartilhado.h"
#include "messaging/client_protocol.h"
#include "runtime/controle.h"
#include "runtime/juv_objects.h"

namespace vyn {
namespace {

// Rights, machines and employees are read from company 1.
constexpr int kEmpresa = 1;
// How long an alert app stays a target after it last reported.
constexpr int kDiasAlertaAtivo = 40;

// The service type a report of this machine opens with.
int TipoServicoDoApontamento(const JUVObjects::Maquina& maquina, const JUVObjects::Apontamento& apontamento) {
  return maquina.INFORMAR_TP_SERVICO ? apontamento.MaquinaTipo : maquina.TIPO_CODIGO;
}

}  // namespace

std::string ThreadMensagemCompartilhado::ApontamentoGrupoAbrir(data::Connection& ACon, ClientProtocol* AMensageria,
                                                               const JUVObjects::Apontamento& pApontamento,
                                                               EOrigemApontamento pORIGEM,
                                                               const BLApontamento::CamposAdc& campos,
                                                               const std::string& pVersao, TDateTime pINICIO) {
  // The start is fixed once before the loop, so all reports of the group carry the same time.
  const TDateTime inicio = pINICIO > 0 ? pINICIO : Agora();
  JUVObjects::Maquina maquina;
  // The machine is loaded once for the whole group; its CODIGO, not the record's MaquinaCodigo, is
  // what the reports are opened with.
  JUVObjects::MaquinaDB::Load(ACon, maquina, pApontamento.MaquinaCodigo);
  const int tipoServico = TipoServicoDoApontamento(maquina, pApontamento);
  // Iniciar has already recorded a failed insert in its day file; the
  // caller must not tell the terminal the report is open.
  std::string falhas;
  for (const JUVObjects::ProcessoProdutivo& processo : pApontamento.Processos()) {
    // A result of 0 marks a failed insert. The loop then goes on to the next process, so one
    // failure does not keep the rest of the record from being opened.
    const int aberto =
        BLApontamento::Iniciar(ACon, AMensageria, pORIGEM, processo.Codigo, pApontamento.FuncionarioCodigo,
                               maquina.CODIGO, tipoServico, processo.Qtde, inicio, campos, pVersao, "");
    if (aberto != 0) continue;
    // The break goes in front of every line but the first: failures of processes A and B give two
    // lines joined by one CR LF, with none at the end. The text stays empty only when nothing
    // failed, which is how the caller recognises full success.
    if (!falhas.empty()) falhas += "\r\n";
    falhas += "Erro ao inserir um registro na TAPONTA_ABERTO: processo " + processo.Codigo;
  }
  return falhas;
}

bool ThreadMensagemCompartilhado::ApontamentoAberto(data::Connection& ACon, const std::string& pCodPP) {
  // The count gives one row even when nothing matches, so the result is a plain 0 then. The
  // condition has no company, which makes an open report in any of them count.
  const Value n =
      ACon.QueryValue("select count(*) from TAPONTA_ABERTO where COD_BARR = :COD_BARR", {{"COD_BARR", pCodPP}});
  return n.AsInteger() > 0;
}

int ThreadMensagemCompartilhado::AcaoDoFatoRelevante(int pCodFatoRelevante) {
  // Event 1 gives 110, event 4 gives 140 and event 10 gives 200. Event 11 continues the same step
  // with 210, while 12 to 59 fall through to 0.
  if (pCodFatoRelevante >= 1 && pCodFatoRelevante <= 10) return 100 + 10 * pCodFatoRelevante;
  if (pCodFatoRelevante == 11) return 210;
  switch (pCodFatoRelevante) {
    case 60:
    case 70:
    case 80:
    case 90:
    case 100:
      return pCodFatoRelevante;
    default:
      return 0;
  }
}

// The join yields one row per matching right, and distinct reduces them to one per name. A user
// whose VYN_ALERT_DT_ATUALIZACAO is NULL fails the comparison and is left out. An event without a
// right searches for ACAO 0.
TArrayAlertUserInfo ThreadMensagemCompartilhado::GetUsuariosAlert(data::Connection& ACon, const std::string& pCodModulo,
                                                                  int pCodFatoRelevante,
                                                                  const std::string& AChaveEmpresa) {
  // The window's bound comes from the server's clock, not the database's.
  const MemTable t = ACon.Query(
      "select distinct S.NOME from CSENHA S"
      " join CNIVEIS_MODULOS N on N.COD_EMPRESA = S.COD_EMPRESA and N.COD_USUARIO = S.CODIGO"
      " where N.COD_EMPRESA = :COD_EMPRESA and S.VYN_ALERT_DT_ATUALIZACAO > :DESDE"
      " and N.COD_MODULO = :COD_MODULO and N.ACAO = :ACAO order by S.NOME",
      {{"COD_EMPRESA", kEmpresa},
       {"DESDE", Value::FromDateTime(Agora() - kDiasAlertaAtivo)},
       {"COD_MODULO", pCodModulo},
       {"ACAO", AcaoDoFatoRelevante(pCodFatoRelevante)}});
  TArrayAlertUserInfo usuarios;
  for (size_t r = 0; r < t.RowCount(); ++r) {
    const std::string nome = t.Get(r, "NOME").AsString();
    // The messaging name is built from the company key and the user's name: key "K1" and name
    // "ANA" give "vynalert_K1_ANA". The values are matched to the struct's fields by position, so
    // their order must follow its declaration.
    usuarios.push_back({"vynalert_" + AChaveEmpresa + "_" + nome, AChaveEmpresa, "", nome});
  }
  return usuarios;
}

std::string ThreadMensagemCompartilhado::GetTempDir() { return util::GetTempDir(); }

bool ThreadMensagemCompartilhado::AtualizarMaquinaMonitorada(data::Connection& /*ACon*/, ClientProtocol& AMensageria,
                                                             const std::string& pUsuarioMensageria,
                                                             const std::string& /*pChaveEmpresa*/,
                                                             const std::string& pDispositivo, int pCodFuncionario,
                                                             int pCodMaquina) {
  RMonitoramentoMaquina e;
  e.UserName = pUsuarioMensageria;
  e.Codigo = pCodFuncionario;
  // The holding comes from the client's own session name; the company key passed in is ignored.
  e.Holding = AMensageria.Nome();
  e.Dispositivo = pDispositivo;
  e.Maquina = std::to_string(pCodMaquina);
  // Whether the watcher counts as a dashboard is derived from its messaging name alone, not from
  // pDispositivo.
  e.Vision = IsDashboardUser(pUsuarioMensageria);
  // Update answers false for a watcher that was not yet registered, and only then is the list
  // message sent; a repeated call for the same entry stays silent.
  if (!ControleMonitoramentoMaquina::Update(e))
    SendMessage(AMensageria, pUsuarioMensageria, "apontamento.monitor", "lista", "", "", "", "");
  return false;
}

std::string ThreadMensagemCompartilhado::GetFuncionarioIdentificacao(data::Connection& ACon, int pCodigo) {
  const Value v =
      ACon.QueryValue("select INDENTIFICACAO from TFUNCION where COD_EMPRESA = :COD_EMPRESA and CODIGO = :CODIGO",
                      {{"COD_EMPRESA", kEmpresa}, {"CODIGO", pCodigo}});
  // A NULL badge is turned into the empty text, so callers need no NULL test of their own.
  return v.IsNull() ? std::string() : v.AsString();
}

}  // namespace vyn
