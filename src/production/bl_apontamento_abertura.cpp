// Opening production reports: the open row of TAPONTA_ABERTO, the sub-order's
// status change, the debug publication and the machine-status refresh.
#include <cmath>
#include <cstdio>
#include <functional>

#include "core/codepage.h"
#include "core/log_file.h"
#include "core/factory_funcoes.h"
#include "core/regional.h"
#include "core/register_log.h"
#include "core/text_utils.h"
#include "framework/data/connection/transacao.h"
#include "runtime/bl_funcoes_db.h"
#include "runtime/envio_ordenado.h"
#include "runtime/thread_mensagem_base.h"
#include "production/bl_apontamento.h"
#include "messaging/client_protocol.h"

namespace vyn {
namespace {

// Guards `clock`, which SetClock may replace while other threads are reading it through ClockNow.
// Both names are private to this file, so Agora and SetClock are the only ways in from outside.
std::mutex clockMutex;
std::function<TDateTime()> clock;

// The lock stays held while the installed function runs. A clock must therefore not call Agora or
// SetClock itself: std::mutex is not recursive and the thread would block on its own lock.
TDateTime ClockNow() {
  std::lock_guard lock(clockMutex);
  return clock ? clock() : Now();
}

// One failed opening a line; several handler threads may fail at once.
void RecordFailedOpening(const std::string& message) {
  // One reading serves both the time printed in the line and the day that picks the file, so an
  // entry made around midnight cannot carry one date and land in the file of another.
  const TDateTime now = ClockNow();
  const DayFileWriter file(ThreadMensagemBase::ErrorFolder(), "TAPONTA_ABERTO_");
  // In this format `nn` is the minutes; `mm` is the month, as in the date part before it.
  const std::string line = FormatDateTime("yyyymmdd hh:nn:ss.zzz", now) +
                           " Erro ao inserir um registro na TAPONTA_ABERTO: " + FlattenLineBreaks(CutForLog(message));
  std::string error;
  // When the day file cannot be written the failure goes to the general log instead, together with
  // the path that was tried, so the reason for the lost opening is still on record.
  if (!file.AppendLine(now, line, error))
    RegisterLog::Log("Sem acesso a " + file.PathOf(now) + ": Erro ao inserir um registro na TAPONTA_ABERTO: " +
                         CutForLog(message),
                     LogColor::clRed);
}

// The open row: values from parameters, descriptive columns from
// sub-selects at insert time.
std::string InsertOpenRowSql() {
  // `columns` and `values` grow side by side and are matched by position alone: a column added to
  // one needs its expression at the same place in the other. The first twelve columns are plain
  // parameters, the next thirteen come from sub-selects.
  std::string columns =
      "COD_EMPRESA, CODIGO, CONNECT_ORIGEM, COD_MAQUINA, COD_TP_MAQUINA, COD_BARR, QTDE, COD_OS, COD_OS_AUX, "
      "COD_FUNCIONARIO, DATA, INICIO, ID_FUNCIONARIO, IDENTIFICAO_FUNC, FUNCIONARIO, MAQUINA, TP_MAQUINA, "
      "MOTIVO_PARADA, COD_OS_COMPLETO, POSICAO_DESENHO, SUBTITULO, N_DESENHO, SEQ_PROCESSO_PROD, HR_PREV_PROC, "
      "HR_REAL_PROC";
  std::string values =
      ":COD_EMPRESA, :CODIGO, :CONNECT_ORIGEM, :COD_MAQUINA, :COD_TP_MAQUINA, :COD_BARR, :QTDE, :COD_OS, "
      ":COD_OS_AUX, :COD_FUNCIONARIO, :DATA, :INICIO";
  // Each of these tails closes the parenthesis that its "(select ..." opens further down. A
  // sub-select that finds no row yields null, so an unknown employee, service type, sub-order or
  // process leaves its descriptive columns empty and does not stop the insert.
  const std::string funcionario = " from TFUNCION F where F.COD_EMPRESA = :COD_EMPRESA and F.CODIGO = :COD_FUNCIONARIO)";
  const std::string tipo = " from TTP_MAQU T where T.COD_EMPRESA = :COD_EMPRESA and T.CODIGO = :COD_TP_MAQUINA)";
  const std::string os =
      " from TOS_AUX A where A.COD_EMPRESA = :COD_EMPRESA and A.COD_OS = :COD_OS and A.CODIGO = :COD_OS_AUX)";
  const std::string processo = " from TPRO_PRO P where P.COD_EMPRESA = :COD_EMPRESA and P.CODIGO = :COD_BARR)";
  // Same order as the columns from ID_FUNCIONARIO to HR_REAL_PROC. INDENTIFICACAO appears twice
  // because it fills both ID_FUNCIONARIO and IDENTIFICAO_FUNC. These are copies taken at opening:
  // a later change of the employee's name does not reach the row through this statement.
  values += ", (select F.INDENTIFICACAO" + funcionario + ", (select F.INDENTIFICACAO" + funcionario +
            ", (select F.NOME" + funcionario +
            ", (select M.NOME from TMAQUINA M where M.COD_EMPRESA = :COD_EMPRESA and M.CODIGO = :COD_MAQUINA)" +
            ", (select T.TIPO" + tipo + ", (select T.MOTIVO_PARADA" + tipo + ", (select A.COD_OS_COMPLETO" + os +
            ", (select A.POSICAO_DESENHO" + os + ", (select A.SUBTITULO" + os + ", (select A.N_DESENHO" + os +
            ", (select P.SEQ" + processo + ", (select P.TOTAL_HRS" + processo + ", (select P.HS_REALIZADAS" +
            processo;
  // Thirty columns, CAMPOADICIONALST_1 to CAMPOADICIONALFT_10. The name doubles as the parameter
  // name, so IniciarCompleto has to set exactly the same names, counted from 1.
  for (const char* kind : {"ST", "DT", "FT"})
    for (int i = 1; i <= 10; ++i) {
      const std::string name = std::string("CAMPOADICIONAL") + kind + "_" + std::to_string(i);
      columns += ", " + name;
      values += ", :" + name;
    }
  for (int i = 1; i <= 5; ++i) {
    columns += ", CAMPO_ADICIONAL_" + std::to_string(i);
    values += ", :CAMPO_ADICIONAL_" + std::to_string(i);
  }
  columns += ", VERSAO_APONT_ABERTURA";
  values += ", :VERSAO_APONT_ABERTURA";
  return "insert into TAPONTA_ABERTO (" + columns + ")\nvalues (" + values + ")";
}

// The client's values for the open rows found by `where`: column names come
// from the open row, never from the client, so they are the table's own.
void CopyIntoOpenRows(data::Connection& conn, const std::string& where, const data::Params& keys,
                      const MemTable& client, size_t row) {
  // A row number past the end, which includes any number for an empty table, means nothing to
  // copy; the database is not touched.
  if (row >= client.RowCount()) return;
  // Read for its column names; the values in the rows found are not used.
  const MemTable open = conn.Query("select * from TAPONTA_ABERTO where " + where, keys);
  if (open.IsEmpty()) return;
  std::string sets;
  data::Params params = keys;
  size_t n = 0;
  // With open columns CODIGO, QTDE and DATA and client columns QTDE and OBS, the result is "QTDE =
  // :V0": OBS is ignored because the open row lacks it, and CODIGO and DATA keep their values
  // because the client does not send them.
  for (const Column& c : open.Columns()) {
    const auto from = client.FindColumn(c.name);
    if (!from) continue;
    // Numbered V names cannot clash with the K_ names of the keys. A column may thus be matched by
    // its old value and set to a new one in the same statement, such as COD_MAQUINA with :K_MAQ
    // and :V0.
    const std::string name = "V" + std::to_string(n++);
    sets += (sets.empty() ? "" : ", ") + c.name + " = :" + name;
    params.Set(name, client.Get(row, *from));
  }
  // One statement gives every matching row the same values. Without a shared column there is
  // nothing to set, and an update with an empty set list would be invalid SQL.
  if (!sets.empty()) conn.Execute("update TAPONTA_ABERTO set " + sets + " where " + where, params);
}

}  // namespace

// Matches on CODIGO alone, whatever the company of the row.
void BLApontamento::Atualizar(data::Connection& pConnection, int pCODIGO, const MemTable& client, size_t row) {
  CopyIntoOpenRows(pConnection, "CODIGO = :K_CODIGO", {{"K_CODIGO", int64_t{pCODIGO}}}, client, row);
}

// COD_BARR is where IniciarCompleto stores the process code, hence the comparison with
// pCOD_PROCESSO.
void BLApontamento::Atualizar(data::Connection& pConnection, const std::string& pCOD_PROCESSO, int pCOD_MAQUINA,
                              int pCOD_FUNCIONARIO, const MemTable& client, size_t row) {
  CopyIntoOpenRows(pConnection, "COD_BARR = :K_BARR and COD_MAQUINA = :K_MAQ and COD_FUNCIONARIO = :K_FUNC",
                   {{"K_BARR", pCOD_PROCESSO}, {"K_MAQ", int64_t{pCOD_MAQUINA}}, {"K_FUNC", int64_t{pCOD_FUNCIONARIO}}},
                   client, row);
}

// The mutex is built on the first call, which the language makes thread-safe, so it is usable even
// from the start-up code of another source file.
std::mutex& OpenReportCodeLock() {
  static std::mutex lock;
  return lock;
}

// Kept apart from the other lock so that drawing a TCTRL_PH number and opening a report do not
// wait for each other.
std::mutex& ProductionHourCodeLock() {
  static std::mutex lock;
  return lock;
}

TDateTime BLApontamento::Agora() { return ClockNow(); }

// The old clock is replaced under the lock that ClockNow holds while calling it. Once this returns
// the old one is no longer running, and what it refers to may be destroyed.
void BLApontamento::SetClock(std::function<TDateTime()> c) {
  std::lock_guard lock(clockMutex);
  clock = std::move(c);
}

// The start is read before the process is looked up, so the time that query takes does not shift
// it.
int BLApontamento::Iniciar(data::Connection& pConnection, ClientProtocol* pMsgServer, EOrigemApontamento pOrigem,
                           const std::string& pCOD_PROCESSO, int pCOD_FUNCIONARIO, int pCOD_MAQUINA,
                           int pCOD_TP_SERVICO, double pQTDE, const CamposAdc& campos, const std::string& pVersao,
                           const std::string& pDebug) {
  return Iniciar(pConnection, pMsgServer, pOrigem, pCOD_PROCESSO, pCOD_FUNCIONARIO, pCOD_MAQUINA, pCOD_TP_SERVICO,
                 pQTDE, Agora(), campos, pVersao, pDebug);
}

int BLApontamento::Iniciar(data::Connection& pConnection, ClientProtocol* pMsgServer, EOrigemApontamento pOrigem,
                           const std::string& pCOD_PROCESSO, int pCOD_FUNCIONARIO, int pCOD_MAQUINA,
                           int pCOD_TP_SERVICO, double pQTDE, TDateTime pINICIO, const CamposAdc& campos,
                           const std::string& pVersao, const std::string& pDebug) {
  // An unknown process still opens a report, with company, order and
  // sub-order 0.
  const MemTable p = pConnection.Query("select COD_EMPRESA, COD_OS, COD_OS_AUX from TPRO_PRO where CODIGO = :CODIGO",
                                       {{"CODIGO", pCOD_PROCESSO}});
  int empresa = 0, os = 0, osAux = 0;
  // The search is by process code only, and the first row found supplies all three values.
  if (!p.IsEmpty()) {
    empresa = static_cast<int>(p.Get(0, "COD_EMPRESA").AsInteger());
    os = static_cast<int>(p.Get(0, "COD_OS").AsInteger());
    osAux = static_cast<int>(p.Get(0, "COD_OS_AUX").AsInteger());
  }
  return Iniciar(pConnection, pMsgServer, pOrigem, pCOD_PROCESSO, pCOD_FUNCIONARIO, pCOD_MAQUINA, pCOD_TP_SERVICO,
                 pQTDE, empresa, os, osAux, pINICIO, campos, pVersao, pDebug);
}

// The caller's company, order and sub-order are used as given; TPRO_PRO is not consulted to
// confirm them.
int BLApontamento::Iniciar(data::Connection& pConnection, ClientProtocol* pMsgServer, EOrigemApontamento pOrigem,
                           const std::string& pCOD_PROCESSO, int pCOD_FUNCIONARIO, int pCOD_MAQUINA,
                           int pCOD_TP_SERVICO, double pQTDE, int pCOD_EMPRESA, int pCOD_OS, int pCOD_OS_AUX,
                           const CamposAdc& campos, const std::string& pVersao, const std::string& pDebug) {
  return Iniciar(pConnection, pMsgServer, pOrigem, pCOD_PROCESSO, pCOD_FUNCIONARIO, pCOD_MAQUINA, pCOD_TP_SERVICO,
                 pQTDE, pCOD_EMPRESA, pCOD_OS, pCOD_OS_AUX, Agora(), campos, pVersao, pDebug);
}

int BLApontamento::Iniciar(data::Connection& pConnection, ClientProtocol* pMsgServer, EOrigemApontamento pOrigem,
                           const std::string& pCOD_PROCESSO, int pCOD_FUNCIONARIO, int pCOD_MAQUINA,
                           int pCOD_TP_SERVICO, double pQTDE, int pCOD_EMPRESA, int pCOD_OS, int pCOD_OS_AUX,
                           TDateTime pINICIO, const CamposAdc& campos, const std::string& pVersao,
                           const std::string& pDebug) {
  // CODIGO and the thirty CAMPOADICIONAL values keep their defaults here. A caller that has values
  // for those fields fills an RApontamento and calls IniciarCompleto directly.
  RApontamento a;
  a.COD_EMPRESA = pCOD_EMPRESA;
  a.COD_OS = pCOD_OS;
  a.COD_OS_AUX = pCOD_OS_AUX;
  a.COD_PROCESSO = pCOD_PROCESSO;
  a.COD_FUNCIONARIO = pCOD_FUNCIONARIO;
  a.COD_MAQUINA = pCOD_MAQUINA;
  a.COD_TP_SERVICO = pCOD_TP_SERVICO;
  a.QTDE = pQTDE;
  a.INICIO = pINICIO;
  a.CAMPOADC = campos;
  a.VERSAO = pVersao;
  return IniciarCompleto(pConnection, pMsgServer, pOrigem, a, pDebug);
}

int BLApontamento::IniciarCompleto(data::Connection& pConnection, ClientProtocol* pMsgServer,
                                   EOrigemApontamento pOrigem, const RApontamento& pAPONTAMENTO,
                                   const std::string& pDebug) {
  const RApontamento& a = pAPONTAMENTO;
  // Published before anything is written, so the text goes out even when the opening then fails.
  if (pMsgServer) pMsgServer->Publicar("/DEBUGINICIAR", pDebug);
  int64_t codigo = 0;
  {
    // Threads draw numbers of this table one at a time. The block releases the lock before the
    // insert, so a slow insert does not hold up other openings.
    std::lock_guard lock(OpenReportCodeLock());
    codigo = UBLFuncoes::IncrementoTabela(pConnection, "TAPONTA_ABERTO");
  }
  // The row keeps date and time of day in separate columns: a start of 45000.75 gives DATA 45000
  // and INICIO 0.75, which is 18:00.
  const double day = std::floor(a.INICIO);
  data::Params params{{"COD_EMPRESA", int64_t{a.COD_EMPRESA}},
                      {"CODIGO", codigo},
                      {"CONNECT_ORIGEM", int64_t{static_cast<int>(pOrigem)}},
                      {"COD_MAQUINA", int64_t{a.COD_MAQUINA}},
                      {"COD_TP_MAQUINA", int64_t{a.COD_TP_SERVICO}},
                      {"COD_BARR", a.COD_PROCESSO},
                      {"QTDE", a.QTDE},
                      {"COD_OS", int64_t{a.COD_OS}},
                      {"COD_OS_AUX", int64_t{a.COD_OS_AUX}},
                      {"COD_FUNCIONARIO", int64_t{a.COD_FUNCIONARIO}},
                      {"DATA", Value::FromDateTime(day)},
                      {"INICIO", Value::FromDateTime(a.INICIO - day)},
                      {"VERSAO_APONT_ABERTURA", a.VERSAO}};
  // The arrays count from 0 and the columns from 1: element 0 goes to _1, element 9 to _10.
  for (int i = 0; i < 10; ++i) {
    const std::string n = std::to_string(i + 1);
    params.Set("CAMPOADICIONALST_" + n, a.CAMPOADICIONALST[static_cast<size_t>(i)]);
    params.Set("CAMPOADICIONALDT_" + n, Value::FromDateTime(a.CAMPOADICIONALDT[static_cast<size_t>(i)]));
    params.Set("CAMPOADICIONALFT_" + n, a.CAMPOADICIONALFT[static_cast<size_t>(i)]);
  }
  for (int i = 0; i < 5; ++i) params.Set("CAMPO_ADICIONAL_" + std::to_string(i + 1), a.CAMPOADC[static_cast<size_t>(i)]);
  int result = 1;
  try {
    // Inside the caller's transaction the statements below still run.
    data::Transacao insercao(pConnection, data::Transacao::Modo::kSoSavepoint);
    pConnection.Execute(InsertOpenRowSql(), params);
    insercao.Commit();
  } catch (const std::exception& e) {
    // One that took the caller's transaction with it is the caller's to
    // retry or undo: the status must not change without the open row.
    if (data::Transacao::LevaOChamador(pConnection, e)) throw;
    // Recorded and told to the caller; the refresh and the status change
    // still run, as they would have.
    RecordFailedOpening(e.what());
    result = 0;
  }
  // Asked for before the status change, so an error in that change does not suppress the refresh.
  if (pMsgServer) AtualizarStatusMaquina(pMsgServer, a.COD_MAQUINA);
  MudarStatusOS(pConnection, a.COD_EMPRESA, a.COD_PROCESSO, a.COD_OS, a.COD_OS_AUX, a.COD_TP_SERVICO);
  return result;
}

void BLApontamento::AtualizarStatusMaquina(ClientProtocol* pMsgServer, int pCodMaquina) {
  if (!pMsgServer) return;
  ProtMsg msg;  // no ID nor version of its own
  // The message is addressed to the session of the very client that sends it; the machine and the
  // client's name travel as the two parameters.
  msg.IDDestino = pMsgServer->SessionID();
  msg.Tipo = "apontamento.maquina";
  msg.Acao = "atualizar";
  msg.Parametro1 = std::to_string(pCodMaquina);
  msg.Parametro2 = pMsgServer->Nome();
  EnvioOrdenado::Enviar(*pMsgServer, msg);
}

// The status depends on the company and the service type. A report opened for an unknown process
// arrives with company 0, so the configuration is searched under company 0 too.
void BLApontamento::MudarStatusOS(data::Connection& pConnection, int pCodEmpresa, const std::string& /*pCodProcesso*/,
                                  int pCodOS, int pCodOSAux, int pCodTpServico) {
  const MemTable cfg = pConnection.Query(
      "select COD_STAT_OS, NOME_STAT_OS from TCFG_MUDA_STATUS_OS where COD_EMPRESA = :COD_EMPRESA and COD_TP_MAQU = "
      ":COD_TP_MAQU",
      {{"COD_EMPRESA", int64_t{pCodEmpresa}}, {"COD_TP_MAQU", int64_t{pCodTpServico}}});
  // A service type without a configuration row, or with a null status code, leaves the sub-order's
  // status as it is.
  if (cfg.IsEmpty() || cfg.Get(0, "COD_STAT_OS").IsNull()) return;
  // Code and name of the status are written together so the two columns stay in step; a null name
  // is stored as null, not as an empty text.
  pConnection.Execute(
      "update TOS_AUX set COD_STAUS = :COD_STAUS, STATUS = :STATUS where COD_EMPRESA = :COD_EMPRESA and COD_OS = "
      ":COD_OS and CODIGO = :CODIGO",
      {{"COD_STAUS", cfg.Get(0, "COD_STAT_OS").AsInteger()},
       {"STATUS", cfg.Get(0, "NOME_STAT_OS").IsNull() ? Value::Null() : Value(cfg.Get(0, "NOME_STAT_OS").AsString())},
       {"COD_EMPRESA", int64_t{pCodEmpresa}},
       {"COD_OS", int64_t{pCodOS}},
       {"CODIGO", int64_t{pCodOSAux}}});
}

}  // namespace vyn
