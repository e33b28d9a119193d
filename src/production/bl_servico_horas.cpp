// Hour estimates of a sub-order, the two small look-ups and the stamps of
// who prepared an estimate.
#include <cmath>
#include <stdexcept>
#include <string>

#include "core/bl_funcoes.h"
#include "framework/data/connection/connection.h"
#include "production/bl_servico.h"
#include "production/bl_servico_linhas.h"

namespace vyn {
using servico::Int;
using servico::Num;

namespace {

// Turns the hour rows of a sub-order estimate into totals and stamps who prepared it.
// PH_AcertaQtdeOS scales each row to the sub-order's pieces, lets PH_CalculaValorUnitario derive
// the other fields, posts the row and ends in CalculaFechamentoHoras, which puts the sum on the
// sub-order row. That sum is read from TESTI_HS by SQL, not from the cursor, so it counts only
// what the posts have already brought to the database. The three stamp methods share one helper,
// told its option and fields by a Carimbo.
struct Carimbo {
  const char* opcao;  // TCFG_SER column
  const char* nome;
  const char* data;
};

void GravaElaboradoPor(data::Connection& connection, MemTableCursor& c, const Carimbo& carimbo,
                       const std::string& usuario) {
  // A column name cannot be a bound parameter, so it is joined into the text; it comes from the
  // fixed literals of the three callers.
  const Value opcao = connection.QueryValue(std::string("select ") + carimbo.opcao +
                                                " from TCFG_SER where COD_EMPRESA = :COD_EMPRESA",
                                            {{"COD_EMPRESA", Int(c, "COD_EMPRESA")}});
  if (opcao.AsInteger() != 1) return;
  c.SetField(carimbo.nome, usuario);
  c.SetField(carimbo.data, Value::FromDateTime(DateOf(BLServico::Agora())));
}

// Hours as the estimate texts show them: "HH:MM:SS" with carried parts.
std::string TextoHoras(double horas) { return UBLFuncoes::ArrumaHrString(UBLFuncoes::ConverteFloatTime(horas)); }

// To 15 decimals, half away from zero. The shared rounding's nudge of 1E-15
// would itself move the 15th decimal (0.5 would come back 0.500000000000001).
double Arredonda15(double v) {
  // v = 1/3 becomes 333333333333333 / 1e15 = 0.333333333333333. For a huge v the product overflows
  // to infinity, and v is then returned as it came.
  const double scaled = std::round(v * 1e15) / 1e15;
  return std::isfinite(scaled) ? scaled : v;
}

double Pecas(data::Connection& connection, const MemTableCursor& c) {
  return BLServico::QtdePecas(connection, Int(c, "COD_EMPRESA"), Int(c, "COD_OS"), Int(c, "COD_OS_AUX"));
}

}  // namespace

double BLServico::QtdePecas(data::Connection& pConnection, int64_t pCodEmpresa, int64_t pCodOS, int64_t pCodOSAux) {
  const Value pecas = pConnection.QueryValue(
      "select QTDE_PECAS from TOS_AUX where COD_EMPRESA = :COD_EMPRESA and COD_OS = :COD_OS and CODIGO = :CODIGO",
      {{"COD_EMPRESA", pCodEmpresa}, {"COD_OS", pCodOS}, {"CODIGO", pCodOSAux}});
  // A stored 0 comes back as 0, not 1, which is why the methods here that divide test for it
  // first.
  return pecas.IsNull() ? 1 : pecas.AsFloat();
}

std::string BLServico::NumeroServicoAtual(data::Connection& pConnection, int64_t pCodEmpresa, int64_t pCodOS) {
  return pConnection
      .QueryValue("select N_OS from TOS where COD_EMPRESA = :COD_EMPRESA and CODIGO = :CODIGO",
                  {{"COD_EMPRESA", pCodEmpresa}, {"CODIGO", pCodOS}})
      .AsString();
}

void BLServico::PH_AcertaQtdeOS(data::Connection& pConnection, MemTableCursor& pPHDataSet,
                                MemTableCursor& pOsAuxDataSet, const std::string& pUsuario) {
  const double pecas = Pecas(pConnection, pPHDataSet);
  for (pPHDataSet.First(); !pPHDataSet.Eof(); pPHDataSet.Next()) {
    pPHDataSet.Edit();
    const double horas = pecas * Num(pPHDataSet, "hora_prevista_un");
    pPHDataSet.SetField("Horas_previstas", horas);
    // The text has to be set before the call below, which takes the hours from it and not from
    // Horas_previstas: 3 pieces x 0.5 h give 1.5, shown as 01:30:00, read back as 1.5 and divided
    // to 0.5 per piece again.
    pPHDataSet.SetField("hr_prevista_time", TextoHoras(horas));
    PH_CalculaValorUnitario(pConnection, pPHDataSet);
    pPHDataSet.Post();
  }
  // The sub-order keys are read from the cursor's row, so an empty table has nothing to total.
  if (!pPHDataSet.IsEmpty()) CalculaFechamentoHoras(pConnection, pPHDataSet, pOsAuxDataSet, pUsuario);
}

void BLServico::PH_CalculaValorUnitario(data::Connection& pConnection, MemTableCursor& c) {
  const double pecas = Pecas(pConnection, c);
  const std::string texto = UBLFuncoes::ArrumaHrString(c.Field("hr_prevista_time").AsString());
  c.SetField("hr_prevista_time", texto);
  const double horas = UBLFuncoes::ConverteHoraFloat(texto);
  c.SetField("horas_previstas", horas);
  double porPeca = 0;
  // Without hours there is no division, so a row of 0 hours passes even when the sub-order has 0
  // pieces.
  if (horas != 0) {
    if (pecas == 0) throw std::runtime_error(kPecasZero);
    porPeca = Arredonda15(horas / pecas);
  }
  c.SetField("hora_prevista_un", porPeca);
  c.SetField("hr_prevista_time_un", TextoHoras(porPeca));
  c.SetField("vl_total", Num(c, "vl_unitario") * horas);
}

void BLServico::CalculaFechamentoHoras(data::Connection& pConnection, MemTableCursor& pPHDataSet,
                                       MemTableCursor& pOsAuxDataSet, const std::string& pUsuario) {
  const data::Params chave = servico::ChaveSubOrdem(pPHDataSet);
  const Value tipoHora = pConnection.QueryValue(
      "select COD_TP_HORA from TOS_AUX where COD_EMPRESA = :COD_EMPRESA and COD_OS = :COD_OS"
      " and CODIGO = :COD_OS_AUX",
      chave);
  // Leaves before the sub-order row is touched, so it is neither totalled nor stamped; a missing
  // sub-order ends here too.
  if (tipoHora.IsNull() || tipoHora.AsString() == "0") return;
  const double pecas = Pecas(pConnection, pPHDataSet);
  const double total =
      pConnection
          .QueryValue("select coalesce(sum(coalesce(VL_TOTAL, 0)), 0) from TESTI_HS where COD_EMPRESA = :COD_EMPRESA"
                      " and COD_OS = :COD_OS and COD_OS_AUX = :COD_OS_AUX",
                      chave)
          .AsFloat();
  // Tested before Edit, so this failure leaves the sub-order row as it was.
  if (pecas == 0) throw std::runtime_error(kPecasZero);
  pOsAuxDataSet.Edit();
  pOsAuxDataSet.SetField("vl_total_horas_prevista", total);
  pOsAuxDataSet.SetField("vl_uni_horas_prevista", total / pecas);
  // Stands between Edit and Post: the stamp sets fields of the row and is stored by the same post
  // as the totals.
  GravaElaboradoPor_PH(pConnection, pOsAuxDataSet, pUsuario);
  pOsAuxDataSet.Post();
}

void BLServico::GravaElaboradoPor_PH(data::Connection& pConnection, MemTableCursor& pDataSet,
                                     const std::string& pUsuario) {
  GravaElaboradoPor(pConnection, pDataSet, {"ELABORADO_PH_SISTEMA", "elaborado_por_prev_hs", "dt_elaborado_prev_hs"},
                    pUsuario);
}

void BLServico::GravaElaboradoPor_LM(data::Connection& pConnection, MemTableCursor& pDataSet,
                                     const std::string& pUsuario) {
  pDataSet.Edit();
  GravaElaboradoPor(pConnection, pDataSet,
                    {"ELABORADO_LM_SISTEMA", "elaborado_por_list_mat", "dt_elaborado_por_list_mat"}, pUsuario);
}

void BLServico::GravaElaboradoPor_ST(data::Connection& pConnection, MemTableCursor& pDataSet,
                                     const std::string& pUsuario) {
  GravaElaboradoPor(pConnection, pDataSet, {"ELABORADO_ST_SISTEMA", "Elaborado_por", "data"}, pUsuario);
}

}  // namespace vyn
