// Finishing a production process, and with the last one its sub-order.
#include <cmath>
#include <stdexcept>

#include "framework/data/connection/connection.h"
#include "production/bl_apontamento.h"

namespace vyn {
namespace {

struct ProPro {
  int64_t CodEmpresa = 0;
  int64_t CodOS = 0;
  int64_t CodOsAux = 0;
  std::string Codigo;
};

// As configured: either may be NULL, and the sub-order then gets NULL.
struct OrdemServicoStatus {
  Value Codigo;  // integer
  Value Nome;    // text
};

// These three names are bound by the process update, the open count and the status update alike,
// so renaming a key here means renaming it in each of those statements.
data::Params Keys(const ProPro& p) {
  return {{"COD_EMPRESA", p.CodEmpresa}, {"COD_OS", p.CodOS}, {"COD_OS_AUX", p.CodOsAux}};
}

// The not-found error is thrown inside the try and so gets the prefix too: code 12 ends as "Erro
// ao localizar o PP : PP 12 não encontrado!". The original exception type is lost; callers see a
// runtime_error.
ProPro LocalizarProcesso(data::Connection& conn, const std::string& codigo) {
  try {
    const MemTable t = conn.Query("select COD_EMPRESA, COD_OS, COD_OS_AUX from TPRO_PRO where CODIGO = :CODIGO",
                                  {{"CODIGO", codigo}});
    if (t.IsEmpty()) throw std::runtime_error("PP " + codigo + " não encontrado!");
    return ProPro{t.Get(0, "COD_EMPRESA").AsInteger(), t.Get(0, "COD_OS").AsInteger(),
                  t.Get(0, "COD_OS_AUX").AsInteger(), codigo};
  } catch (const std::exception& e) {
    throw std::runtime_error(std::string("Erro ao localizar o PP : ") + e.what());
  }
}

void MarcarProcessoFinalizado(data::Connection& conn, const ProPro& p, TDateTime now) {
  // A TDateTime counts days, with the time as the fraction: 45000.75 is stored as date 45000 and
  // time 0.75, which is 18:00.
  const double day = std::floor(now);
  data::Params params = Keys(p);
  params.Set("CODIGO", p.Codigo);
  params.Set("DT_FINALIZACAO", Value::FromDateTime(day));
  params.Set("HR_FINALIZACAO", Value::FromDateTime(now - day));
  conn.Execute(
      "update TPRO_PRO set FINALIZADO = 1, DT_FINALIZACAO = :DT_FINALIZACAO, HR_FINALIZACAO = :HR_FINALIZACAO "
      "where COD_EMPRESA = :COD_EMPRESA and COD_OS = :COD_OS and COD_OS_AUX = :COD_OS_AUX and CODIGO = :CODIGO",
      params);
}

OrdemServicoStatus StatusConcluido(data::Connection& conn, int64_t empresa) {
  const MemTable t = conn.Query(
      "select COD_STAUTS_OS_CONCLUIDO, STATUS_OS_CONCLUIDO from TCFG_SER where COD_EMPRESA = :COD_EMPRESA",
      {{"COD_EMPRESA", empresa}});
  // Reached just when the last open process is finished, so a company without this row can finish
  // the earlier ones without an error.
  if (t.IsEmpty())
    throw std::runtime_error("Configuração de \"Status de Ordem de Serviço Concluída\" não encontrada!");
  // Read by position: the order of the columns in the select must stay code first, then name.
  return OrdemServicoStatus{t.Get(0, 0), t.Get(0, 1)};
}

void AtualizarStatusOS(data::Connection& conn, const ProPro& p, const OrdemServicoStatus& status) {
  data::Params params = Keys(p);
  // A NULL has no value to take a type from, so the parameter's type is named explicitly.
  if (status.Codigo.IsNull())
    params.SetNull("COD_STAUS", FieldType::dtInt32);
  else
    params.Set("COD_STAUS", status.Codigo.AsInteger());
  if (status.Nome.IsNull())
    params.SetNull("STATUS", FieldType::dtWideString);
  else
    params.Set("STATUS", status.Nome.AsString());
  conn.Execute(
      "update TOS_AUX set COD_STAUS = :COD_STAUS, STATUS = :STATUS "
      "where COD_EMPRESA = :COD_EMPRESA and COD_OS = :COD_OS and CODIGO = :COD_OS_AUX",
      params);
}

// Counts what is still open after the current process was marked; a NULL in FINALIZADO counts as
// open. With three processes and two finished the count is 1 and the sub-order stays as it is.
void ConcluirOS(data::Connection& conn, const ProPro& p) {
  const int64_t abertos =
      conn.QueryValue(
              "select count(*) from TPRO_PRO where COD_EMPRESA = :COD_EMPRESA and COD_OS = :COD_OS and "
              "COD_OS_AUX = :COD_OS_AUX and (FINALIZADO = 0 or FINALIZADO is null)",
              Keys(p))
          .AsInteger();
  if (abertos == 0) AtualizarStatusOS(conn, p, StatusConcluido(conn, p.CodEmpresa));
}

}  // namespace

// Marking must come before the count in ConcluirOS, or the process being finished would count as
// open and the sub-order would not be concluded. No transaction is opened here, so a caller that
// needs all the updates or none must provide one. Finishing the same process again overwrites its
// date and time.
void BLApontamento::Finaliza(data::Connection& pConnection, const std::string& pCOD_PROCESSO) {
  const ProPro p = LocalizarProcesso(pConnection, pCOD_PROCESSO);
  MarcarProcessoFinalizado(pConnection, p, Agora());
  ConcluirOS(pConnection, p);
  LimparIndicadorOS(pConnection, static_cast<int>(p.CodEmpresa), static_cast<int>(p.CodOS));
}

// Works on the whole order, not one sub-order, and Finaliza calls it even while other processes
// are still open.
void BLApontamento::LimparIndicadorOS(data::Connection& pConnection, int pCodEmpresa, int pCodOS) {
  pConnection.Execute(
      "update TKPI_OS set PCP_DT_ULT_ATU_INDICADOR = null where COD_EMPRESA = :COD_EMPRESA and COD_OS = :COD_OS",
      {{"COD_EMPRESA", int64_t{pCodEmpresa}}, {"COD_OS", int64_t{pCodOS}}});
}

}  // namespace vyn
