/*
 * Creates a production process in a sub-order from one row of client data, together with its
 * indicator row. The input is read and the totals computed first; then, inside one transaction,
 * the sub-order row is locked, the codes and the sequence number are obtained and both rows are
 * inserted. The sequence depends on that lock, because it is worked out from the rows already
 * present. The launch date comes from a replaceable clock, shared by the whole process and guarded
 * by a mutex.
 */
#include "production/bl_servico.h"

#include <mutex>
#include <stdexcept>

#include "core/bl_funcoes.h"
#include "core/register_log.h"
#include "framework/data/connection/connection.h"
#include "framework/data/connection/transacao.h"
#include "runtime/bl_funcoes_db.h"

namespace vyn {
namespace {

// Guards clock, which may be replaced on one thread while another reads the time.
std::mutex clockMutex;
std::function<TDateTime()> clock;

// Fits TPRO_PRO, where the sub-order is in COD_OS_AUX. In TOS_AUX the same value is in CODIGO,
// which is why the row lock spells out its own condition.
constexpr const char* kSubOrdem = "COD_EMPRESA = :COD_EMPRESA and COD_OS = :COD_OS and COD_OS_AUX = :COD_OS_AUX";

// Three parameters each fill two columns: TEMPO_SETUP, ESTIMATIVA_TIME and TOTAL_HRS. Changing one
// of those values changes both of its columns.
constexpr const char* kInserirProcesso =
    "insert into TPRO_PRO (COD_EMPRESA, CODIGO, AUT_, COD_OS, COD_OS_AUX, SEQ, COD_TP_SERVICO, TIPOSERVICO,"
    " DT_LANCAMENTO, TEMPO_SETUP, TEMPO_SETUP_TIME, ESTIMATIVA_TIME, ESTIMATIVA_TIME_UNI, HR_ESTIMADAS_UNI,"
    " TOTAL_HRS, HR_ESTIMADAS, TOTAL_HRS_TIME)"
    " values (:COD_EMPRESA, :CODIGO, :AUT_, :COD_OS, :COD_OS_AUX, :SEQ, :COD_TP_SERVICO, :TIPOSERVICO,"
    " :DT_LANCAMENTO, :TEMPO_SETUP, :TEMPO_SETUP, :ESTIMATIVA_TIME, :ESTIMATIVA_TIME, :HR_ESTIMADAS_UNI,"
    " :TOTAL_HRS, :TOTAL_HRS, :TOTAL_HRS_TIME)";

constexpr const char* kInserirIndicador =
    "insert into TKPI_PRO_PRO (COD_EMPRESA, COD_OS, COD_OS_AUX, COD_PROCESSO)"
    " values (:COD_EMPRESA, :COD_OS, :COD_OS_AUX, :COD_PROCESSO)";

// What the terminal sends, read by field name as the dataset would.
struct Entrada {
  // LerEntrada fills this by position, so the order of the fields must match the order of its
  // initialisers.
  int64_t empresa, os, osAux, tipoServico, qtde;
  std::string tipoServicoNome;
  TDateTime setup, unitario;
};

Entrada LerEntrada(const MemTable& t, size_t row) {
  if (row >= t.RowCount()) throw std::runtime_error("Nenhum processo informado.");
  auto campo = [&](const char* nome) -> const Value& { return t.Get(row, t.ColumnIndex(nome)); };
  return {campo("COD_EMPRESA").AsInteger(), campo("COD_OS").AsInteger(),
          campo("COD_OS_AUX").AsInteger(),  campo("COD_TP_SERVICO").AsInteger(),
          campo("QTDE").AsInteger(),        campo("TIPOSERVICO").AsString(),
          campo("TEMPO_SETUP").AsDateTime(), campo("TEMPO_UNITARIO").AsDateTime()};
}

}  // namespace

// An empty function restores the system time.
void BLServico::SetClock(std::function<TDateTime()> c) {
  std::lock_guard lock(clockMutex);
  clock = std::move(c);
}

TDateTime BLServico::Agora() {
  std::lock_guard lock(clockMutex);
  // The function runs with the mutex held, so it must not call Agora or SetClock itself.
  return clock ? clock() : Now();
}

// The totals are worked out before anything is drawn or written, so a
// refused total costs neither a code nor a row.
void BLServico::CriarProcessoProdutivo(data::Connection& pConnection, const MemTable& pClient, size_t row,
                                       std::string& pCodProcesso, int& pSequencia) {
  // Cleared first and set again after the commit, so the code is empty whenever an exception
  // leaves this method. pSequencia keeps its old value in that case.
  pCodProcesso.clear();
  const Entrada e = LerEntrada(pClient, row);
  const double horasUnitarias = UBLFuncoes::ConverteTimeFloat(e.unitario);
  // Setup time is stored separately and is not part of the total: 4 pieces at 1.5 hours give 6.0.
  const double totalHoras = static_cast<double>(e.qtde) * horasUnitarias;
  const std::string totalTexto = UBLFuncoes::ConverteTimeString(UBLFuncoes::ConverteFloatDateTime(totalHoras));
  const data::Params chave{{"COD_EMPRESA", e.empresa}, {"COD_OS", e.os}, {"COD_OS_AUX", e.osAux}};
  data::Transacao transacao(pConnection, "CriarProcessoProdutivo: rollback falhou: ", LogColor::clBlack);
  // Creations in one sub-order take turns from here to the commit.
  pConnection.Query(pConnection.Dialect().LockRowsSql(
                        "TOS_AUX", "COD_EMPRESA = :COD_EMPRESA and COD_OS = :COD_OS and CODIGO = :COD_OS_AUX"),
                    chave);
  const std::string codigo = std::to_string(UBLFuncoes::IncrementoTabela(pConnection, "TPRO_PRO"));
  // Must run after the row lock; otherwise two creations could see the same rows and choose the
  // same number.
  const int sequencia = ProximaSequencia(pConnection, e.empresa, e.os, e.osAux);
  data::Params p = chave;
  p.Set("CODIGO", codigo)
      .Set("AUT_", UBLFuncoes::IncrementoTabela(pConnection, "TPRO_PROAUT_"))
      .Set("SEQ", sequencia)
      .Set("COD_TP_SERVICO", e.tipoServico)
      .Set("TIPOSERVICO", e.tipoServicoNome)
      .Set("DT_LANCAMENTO", Value::FromDateTime(DateOf(Agora())))
      .Set("TEMPO_SETUP", Value::FromDateTime(e.setup))
      .Set("ESTIMATIVA_TIME", UBLFuncoes::ConverteTimeString(e.unitario))
      .Set("HR_ESTIMADAS_UNI", horasUnitarias)
      .Set("TOTAL_HRS", totalHoras)
      .Set("TOTAL_HRS_TIME", totalTexto);
  pConnection.Execute(kInserirProcesso, p);
  data::Params kpi = chave;
  kpi.Set("COD_PROCESSO", codigo);
  pConnection.Execute(kInserirIndicador, kpi);
  transacao.Commit();
  pCodProcesso = codigo;
  pSequencia = sequencia;
}

// Starts at ten times the number of processes and moves up in tens until a number is free. With
// 10, 20 and 30 present it tries 30, finds it taken and returns 40. With just 10 and 30 present it
// starts at 20 and fills the gap.
int BLServico::ProximaSequencia(data::Connection& pConnection, int64_t pCodEmpresa, int64_t pCodOS,
                                int64_t pCodOSAux) {
  const int64_t processos =
      pConnection
          .QueryValue(std::string("select count(*) from TPRO_PRO where ") + kSubOrdem,
                      {{"COD_EMPRESA", pCodEmpresa}, {"COD_OS", pCodOS}, {"COD_OS_AUX", pCodOSAux}})
          .AsInteger();
  if (processos == 0) return 10;
  int sequencia = static_cast<int>(processos * 10);
  while (!SequenciaLivre(pConnection, pCodEmpresa, pCodOS, pCodOSAux, sequencia)) sequencia += 10;
  return sequencia;
}

// Looks within the one sub-order, so the same number may be used in another.
bool BLServico::SequenciaLivre(data::Connection& pConnection, int64_t pCodEmpresa, int64_t pCodOS, int64_t pCodOSAux,
                               int pSequencia) {
  return pConnection
      .Query(std::string("select COD_EMPRESA from TPRO_PRO where ") + kSubOrdem + " and SEQ = :SEQ",
             {{"COD_EMPRESA", pCodEmpresa}, {"COD_OS", pCodOS}, {"COD_OS_AUX", pCodOSAux}, {"SEQ", pSequencia}})
      .IsEmpty();
}

}  // namespace vyn
