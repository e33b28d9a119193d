// Finishing processes, setups, stops and stop reasons of the production
// operation handler.
#include <mutex>

#include "core/regional.h"
#include "core/register_log.h"
#include "core/status_types.h"
#include "core/text_utils.h"
#include "framework/data/connection/sql_dialect.h"
#include "framework/data/connection/transacao.h"
#include "handlers/shared/thread_mensagem_compartilhado.h"
#include "handlers/terminal/thread_mensagem_apontamento.h"
#include "handlers/terminal/thread_mensagem_fatos_relevantes.h"
#include "messaging/client_protocol.h"
#include "messaging/dataset_transport.h"

namespace vyn {
namespace {

using TMC = ThreadMensagemCompartilhado;
using apontamento::Juntar;
using apontamento::TravaMaquina;

// Text that isn't an integer, and a code outside 0 to 2, fall back to origin 0, so the cast never
// yields a value out of that range: "2" gives 2, while "7", "-1" and "abc" give 0.
EOrigemApontamento Origem(const std::string& texto) {
  const int codigo = StrToIntDef(texto, 0);
  return static_cast<EOrigemApontamento>(codigo >= 0 && codigo <= 2 ? codigo : 0);
}

// The text kept in FFalhas for each process whose BLApontamento::Iniciar returned 0; setups and
// stops share it.
std::string FalhaAbertura(const std::string& processo) {
  return "Erro ao inserir um registro na TAPONTA_ABERTO: processo " + processo;
}

}  // namespace

// ---- finishing processes ----------------------------------------------------------

void ThreadMensagemApontamento::Terminar() {
  // Runs outside the try, so an exception from it goes to the caller and isn't answered here.
  Preparar();
  // The key joins company and machine, so work on other machines isn't held up. The handle is
  // declared before the guard and so is destroyed after it: the mutex still exists when the guard
  // unlocks it.
  const auto trava = TravaMaquina(FChaveEmpresa, FApontamento.MaquinaCodigo);
  std::lock_guard lock(*trava);
  try {
    TerminarProcessos();
  } catch (const std::exception& e) {
    // Any failure in TerminarProcessos still gets an answer, with the exception's text in the
    // message, so the terminal isn't left waiting for one.
    Responder(FMensagem.IDOrigem, FMensagem.Tipo, "operacao.processada", FMensagem.Tipo,
              std::to_string(FApontamento.MaquinaCodigo), FMensagem.Acao, std::string("Falha ao finalizar: ") + e.what());
  }
}

void ThreadMensagemApontamento::TerminarProcessos() {
  // FBlocoErro is set just before each step, so after an exception it still holds the mark of the
  // step that threw. A new step needs its mark set ahead of it.
  FBlocoErro = "3";
  // A process whose report could not be closed is not finished: its hours
  // would run on past the end of the work.
  BLApontamento::FecharPorMaquinaProcesso(FConnection, FMensageria.get(), FApontamento.MaquinaCodigo, "",
                                          FApontamento.QtdeConforme, FApontamento.QtdeNaoConforme,
                                          FApontamento.CodNaoConforme, Campos(), FMensagem.Parametro3, Log("|ot"),
                                          BLApontamento::Agora(), FApontamento.Processos());
  FBlocoErro = "4";
  // Reached only when the close above didn't throw. Each process is finished and then registered
  // in a transaction of its own, so a throw at the third process leaves the rows of the first two
  // committed.
  for (const JUVObjects::ProcessoProdutivo& p : FApontamento.Processos()) {
    BLApontamento::Finaliza(FConnection, p.Codigo);
    RegistrarFinalizado(p.Codigo);
  }
  const std::string maquina = std::to_string(FApontamento.MaquinaCodigo);
  FBlocoErro = "5";
  // Sent only once every process is finished and registered; a throw before this point leads to
  // the failure reply in Terminar instead.
  Responder(FMensagem.IDOrigem, FMensagem.Tipo, "concluir.result", "", maquina,
            std::to_string(FApontamento.FuncionarioCodigo), "OK");
  // Without messaging the other listeners can't be told, but the finishing itself is already done
  // and the final reply below still goes out.
  if (FMensageria) {
    FBlocoErro = "6";
    TMC::SendMessageParaTodosMaquinaStatus(FConnection, *FMensageria, FApontamento.MaquinaCodigo, FMensagem.IDOrigem,
                                           FChaveEmpresa);
    FBlocoErro = "7";
    // Loaded after the closes, so FMaquina reflects the machine as they left it and not as it was
    // when the message came in.
    JUVObjects::MaquinaDB::Load(FConnection, FMaquina, FApontamento.MaquinaCodigo);
    FBlocoErro = "8";
    PushTarefas();
    FBlocoErro = "9";
    PushStatus();
  }
  FBlocoErro = "10";
  ResponderProcessada("", std::to_string(FApontamento.MaquinaTipo), FMensagem.Acao);
  // Without a scheduling thread here the processing server recalculates.
  FBlocoErro = "11.2";
  // A local scheduling thread only gets its flag raised and the message isn't sent. Otherwise the
  // request goes to the company's own queue: with the key "ABC" that is "ABC_ProcessamentoServer".
  // With neither a thread nor messaging, no recalculation is requested.
  if (FThreadDDO)
    FThreadDDO->ForceExecute = true;
  else if (FMensageria)
    TMC::SendMessage(*FMensageria, FChaveEmpresa + "_ProcessamentoServer", FMensagem.Tipo, "ddo.recalcular",
                     FMensagem.Parametro1, FMensagem.Parametro2, FMensagem.Parametro3, FMensagem.Mensagem);
  FBlocoErro = "12";
}

// One row per finished process; the process row is locked first, so two
// terminals finishing it at once write one.
void ThreadMensagemApontamento::RegistrarFinalizado(const std::string& codigo) {
  const data::SqlDialect& d = FConnection.Dialect();
  data::Transacao transacao(FConnection);
  // Must come before the check for an existing row. A second terminal waits here until the first
  // commits, and its check then finds the row; without the lock both checks could come back empty
  // and both would insert.
  FConnection.Query(d.LockRowsSql("TPRO_PRO", "CODIGO = :CODIGO"), {{"CODIGO", codigo}});
  const MemTable t = FConnection.Query(
      "select COD_EMPRESA, COD_OS, COD_OS_AUX from TPRO_PRO where CODIGO = :CODIGO", {{"CODIGO", codigo}});
  // An unknown process or a null column counts as 0, so the key below is complete in either case
  // and the row is written with zeros.
  const int64_t empresa = t.IsEmpty() ? 0 : t.Get(0, "COD_EMPRESA").AsInteger(0);
  const int64_t os = t.IsEmpty() ? 0 : t.Get(0, "COD_OS").AsInteger(0);
  const int64_t osAux = t.IsEmpty() ? 0 : t.Get(0, "COD_OS_AUX").AsInteger(0);
  // The check and the insert take the same parameters, so what is tested is exactly the row that
  // would be written.
  const data::Params chave{{"COD_EMPRESA", empresa}, {"COD_OS", os}, {"COD_OS_AUX", osAux}, {"COD_PROCESSO", codigo}};
  const MemTable existe = FConnection.Query(
      "select 1 from TLISTA_TAREFA_FINALIZADOS where COD_EMPRESA = :COD_EMPRESA and COD_OS = :COD_OS and "
      "COD_OS_AUX = :COD_OS_AUX and COD_PROCESSO = :COD_PROCESSO",
      chave);
  if (existe.IsEmpty())
    FConnection.Execute(
        "insert into TLISTA_TAREFA_FINALIZADOS (COD_EMPRESA, COD_OS, COD_OS_AUX, COD_PROCESSO) values "
        "(:COD_EMPRESA, :COD_OS, :COD_OS_AUX, :COD_PROCESSO)",
        chave);
  // Also reached when the row already existed: the commit then only ends the transaction and
  // releases the process row.
  transacao.Commit();
}

// ---- setups ---------------------------------------------------------------------------

void ThreadMensagemApontamento::IniciarSetup() {
  Preparar();
  FBlocoErro = "3";
  // The setup reason configured for the company; -1 means there is none, and then no report can be
  // opened as a setup.
  const int setup = TMC::GetCodSetup(FConnection);
  FBlocoErro = "4";
  const std::string maquina = std::to_string(FApontamento.MaquinaCodigo);
  const std::string funcionario = std::to_string(FApontamento.FuncionarioCodigo);
  if (setup == -1) {
    FBlocoErro = "4.1";
    // Without a setup reason each process is refused on its own with "False". The pushes and the
    // final reply below still follow.
    for (const JUVObjects::ProcessoProdutivo& p : FApontamento.Processos())
      Responder(FMensagem.IDOrigem, FMensagem.Tipo, "setup.result", p.Codigo, maquina, funcionario, "False");
  } else {
    FBlocoErro = "4.2";
    // The lock covers only the opening of the reports and is released at the end of this block,
    // before the pushes and the reply.
    const auto trava = TravaMaquina(FChaveEmpresa, FApontamento.MaquinaCodigo);
    std::lock_guard lock(*trava);
    // A return of 0 is noted and the loop goes on: if the second of three processes fails, the
    // first and third have open reports and the final reply carries one failure text. An
    // exception, by contrast, ends the loop.
    for (const JUVObjects::ProcessoProdutivo& p : FApontamento.Processos())
      if (BLApontamento::Iniciar(FConnection, FMensageria.get(), Origem(FMensagem.Parametro1), p.Codigo,
                                 FApontamento.FuncionarioCodigo, FApontamento.MaquinaCodigo, setup, p.Qtde, Campos(),
                                 FMensagem.Parametro3, "setup.begin") == 0)
        FFalhas.push_back(FalhaAbertura(p.Codigo));
  }
  FBlocoErro = "5";
  PushStatus();
  FBlocoErro = "6";
  PushTarefas();
  FBlocoErro = "7";
  ResponderProcessada(Juntar(FFalhas), "", "");
  FBlocoErro = "8";
}

// ---- stops ------------------------------------------------------------------------------

std::string ThreadMensagemApontamento::ConteudoParada(const std::string& tipoServico, bool emEquipe) const {
  // Fields are split by semicolons and keep their position even when empty. Channel 2, employee
  // 15, machine 7, service type "3" in a team give "2;15;7;3;True;" followed by the item list; an
  // empty service type gives "2;15;7;;True;".
  return std::to_string(FApontamento.Canal) + ";" + std::to_string(FApontamento.FuncionarioCodigo) + ";" +
         std::to_string(FApontamento.MaquinaCodigo) + ";" + tipoServico + ";" + (emEquipe ? "True;" : "False;") +
         FApontamento.ListaItem();
}

// A stop takes two steps under one machine lock: FecharParaParada closes what is running, then a
// stop report is opened for each process. Only if the closes succeed does the second step run.
void ThreadMensagemApontamento::IniciarParada() {
  FBlocoErro = "1";
  FApontamento.LoadFromString(FMensagem.Mensagem);
  JUVObjects::MaquinaDB::Load(FConnection, FMaquina, FApontamento.MaquinaCodigo);
  FBlocoErro = "2";
  // Stays as the answer only when the machine code is -1; otherwise the collected failures replace
  // it.
  std::string texto = "Máquina inválida.";
  bool iniciou = false;
  FBlocoErro = "3";
  if (FApontamento.MaquinaCodigo != -1) {
    const auto trava = TravaMaquina(FChaveEmpresa, FApontamento.MaquinaCodigo);
    std::lock_guard lock(*trava);
    FBlocoErro = "3.1";
    // After a failed close the stop would count the same hours twice.
    if (FecharParaParada()) {
      FBlocoErro = "3.3";
      // The type from the terminal's report goes where IniciarSetup passes the setup reason, and
      // no extra fields are sent. As there, a return of 0 is noted and the next process is still
      // tried.
      for (const JUVObjects::ProcessoProdutivo& p : FApontamento.Processos())
        if (BLApontamento::Iniciar(FConnection, FMensageria.get(), Origem(FMensagem.Parametro1), p.Codigo,
                                   FApontamento.FuncionarioCodigo, FApontamento.MaquinaCodigo,
                                   FApontamento.MaquinaTipo, p.Qtde, {}, FMensagem.Parametro3,
                                   "mparada.begin") == 0)
          FFalhas.push_back(FalhaAbertura(p.Codigo));
      // Means that the closes went through and the stops were tried, not that each one opened;
      // single failures are in FFalhas.
      iniciou = true;
    }
    // Placed outside the inner condition so that the texts of failed closes reach the terminal
    // too.
    texto = Juntar(FFalhas);
  }
  FBlocoErro = "4";
  PushStatus();
  FBlocoErro = "5";
  ResponderProcessada(texto, "", "");
  // Runs after the machine lock is released. The message is copied so that only the copy gets the
  // new type and FMensagem stays as it was received.
  if (iniciou) {
    ProtMsg copia = FMensagem;
    copia.Tipo = "fatos.relevantes";
    ThreadMensagemFatosRelevantes::Iniciar(FContexto, copia);
  }
  FBlocoErro = "6";
}

// Closes what runs on the machine, and tells the integration service of
// each report that closed; false when a close failed.
bool ThreadMensagemApontamento::FecharParaParada() {
  // Reads the status anew at each call, so it has to be called before the close: afterwards the
  // machine may no longer show the setup that was ended.
  const auto emSetup = [&] {
    return TMC::InfoMaquinaStatusProcesso(FConnection, FApontamento.MaquinaCodigo).Status == "wsSetup";
  };
  bool ok = true;
  if (FApontamento.EmEquipe) {
    FBlocoErro = "3.2.1";
    // Taken once before the loop, because closing the first process may already change the
    // machine's status and the others would then be announced with the wrong action.
    const std::string acao = emSetup() ? "setup.end" : "operacao.end";
    FBlocoErro = "3.2.2";
    // Each process has its own try, so one failure doesn't keep the others from being closed. It
    // does make the result false, and then no stop is opened, not even for those that closed.
    for (const JUVObjects::ProcessoProdutivo& p : FApontamento.Processos()) {
      try {
        // Both integration fields are filled while the report is still open, and the message goes
        // out only after the close returned. A throw from the sending counts as a failure as well.
        FIntegracaoP3 = BuscarOSSequencia(p.Codigo);
        FIntegracaoConteudo = ConteudoParada(BuscarTipoServicoAberto(p.Codigo), true);
        BLApontamento::FecharTodos(FConnection, FMensageria.get(), p.Codigo, FApontamento.FuncionarioCodigo,
                                   FApontamento.MaquinaCodigo, BLApontamento::Agora(), static_cast<int>(p.Qtde), "",
                                   -1, -1, -1, {}, FMensagem.Parametro3, "");
        EnviarIntegracao(acao);
      } catch (const std::exception& e) {
        FFalhas.push_back(e.what());
        ok = false;
      }
    }
    return ok;
  }
  FBlocoErro = "3.1.1";
  // An idle machine has nothing to close, which counts as success, so the stop can open at once.
  if (TMC::InfoMaquinaStatusProcesso(FConnection, FApontamento.MaquinaCodigo).Status == "wsIdle") return true;
  FBlocoErro = "3.1.1.1";
  try {
    // Outside a team there is one close and one integration message for the whole machine, so the
    // first process supplies the order; an empty list gives an empty code.
    const std::string primeiro = FApontamento.Processos().empty() ? "" : FApontamento.Processos().front().Codigo;
    FIntegracaoP3 = BuscarOSSequencia(primeiro);
    FIntegracaoConteudo = ConteudoParada(BuscarTipoServicoMaquina(FApontamento.MaquinaCodigo), false);
    const std::string acao = emSetup() ? "setup.end" : "operacao.end";
    // A stop reports no pieces, so -1 stands where TerminarProcessos passes the quantities and the
    // nonconformity code.
    BLApontamento::FecharPorMaquinaProcesso(FConnection, FMensageria.get(), FApontamento.MaquinaCodigo, "", -1, -1,
                                            -1, {}, FMensagem.Parametro3, Log("|mb0"), BLApontamento::Agora(),
                                            FApontamento.Processos());
    EnviarIntegracao(acao);
  } catch (const std::exception& e) {
    FFalhas.push_back(e.what());
    ok = false;
  }
  return ok;
}

// ---- stop reasons -------------------------------------------------------------------

void ThreadMensagemApontamento::ListarParadas() {
  FBlocoErro = "1";
  FApontamento.LoadFromString(FMensagem.Mensagem);
  JUVObjects::MaquinaDB::Load(FConnection, FMaquina, FApontamento.MaquinaCodigo);
  FBlocoErro = "2";
  // The dialect builds the label because databases join strings differently; a reason "Limpeza"
  // with code 12 reads "Limpeza - (12)". Null flags count as 0, so a reason must be marked as a
  // stop explicitly. The -1 matters: comparing with a null setup reason would drop every row.
  const data::SqlDialect& d = FConnection.Dialect();
  // Without a configuration row no reason is the setup one.
  const MemTable motivos = FConnection.Query(
      "select TTP_MAQU.CODIGO, " +
          d.Concat({"TTP_MAQU.TIPO", "' - ('", "cast(TTP_MAQU.CODIGO as varchar(8))", "')'"}) +
          " as TIPO from TTP_MAQU where TTP_MAQU.COD_EMPRESA = :COD_EMPRESA and TTP_MAQU.CODIGO <> "
          "coalesce((select COD_MOT_PAR_SETUP from TCFG_SER where COD_EMPRESA = 1), -1) and "
          "coalesce(TTP_MAQU.INATIVO, 0) = 0 and coalesce(TTP_MAQU.MOTIVO_PARADA, 0) = 1 and "
          "coalesce(TTP_MAQU.SERVICO_TERCEIRO, 0) = 0 order by TTP_MAQU.TIPO",
      {{"COD_EMPRESA", int64_t{1}}});
  FBlocoErro = "3";
  FBlocoErro = motivos.IsEmpty() ? "3.1" : "3.2";
  // The terminal gets either a serialized table or the plain word "False" when there is no reason
  // to offer, so it must test for that word before reading a table.
  Responder(FMensagem.IDOrigem, FMensagem.Tipo, "mparada.lista.result", "",
            std::to_string(FApontamento.MaquinaCodigo), std::to_string(FApontamento.FuncionarioCodigo),
            motivos.IsEmpty() ? std::string("False") : VYNFDTransport::ConvertToString(motivos));
  FBlocoErro = "5";
  ResponderProcessada("", "", "");
  FBlocoErro = "6";
}

// ---- integration errors -------------------------------------------------------------

// Passed on only from outside the terminals and only to a terminal: the
// server must not carry one terminal's text to another in its own name.
void ThreadMensagemApontamento::RepassarErroIntegracao() {
  const std::string& destino = FMensagem.Parametro4;
  // Compared in upper case, so "vynconnect_12" counts as a terminal just like "VYNCONNECT_12".
  const auto terminal = [](const std::string& id) { return UpperCase(id).starts_with("VYNCONNECT_"); };
  // Both ends are checked: a destination that isn't a terminal or a sender that is one gets the
  // message logged and dropped, with no answer to the sender.
  if (!terminal(destino) || terminal(FMensagem.IDOrigem)) {
    RegisterLog::Log(FChaveEmpresa + " erro.integracao.sap de " + CutForLog(FMensagem.IDOrigem) + " para " +
                         CutForLog(destino) +
                         " não repassado: só do serviço de integração a um terminal",
                     LogColor::clRed);
    return;
  }
  // Type, action, the first three parameters and the text pass unchanged; Parametro4 served as the
  // address and isn't sent on.
  Responder(destino, FMensagem.Tipo, FMensagem.Acao, FMensagem.Parametro1, FMensagem.Parametro2,
            FMensagem.Parametro3, FMensagem.Mensagem);
}

}  // namespace vyn
