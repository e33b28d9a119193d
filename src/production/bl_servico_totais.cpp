// Material-list quantities, subcontracted services and the sub-order's grand
// total, on the caller's rows.
#include <map>
#include <stdexcept>
#include <string>

#include "core/bl_funcoes.h"
#include "core/regional.h"
#include "framework/data/connection/connection.h"
#include "production/bl_servico.h"
#include "production/bl_servico_linhas.h"
#include "runtime/bl_funcoes_db.h"
#include "runtime/precisao_decimal.h"

namespace vyn {
using servico::Int;
using servico::Num;

namespace {

// A dimension text read as a number of the regional form; `def` when it
// is none (a NULL among them).
double NumeroDoTexto(const Value& v, double def) {
  if (v.IsNull()) return def;
  // Only text goes through the regional parser, which settles what counts as the decimal mark; a
  // value of another type is converted by AsFloat with the same fallback.
  if (const auto* text = std::get_if<std::string>(&v.Raw())) return TryStrToFloat(*text).value_or(def);
  return v.AsFloat(def);
}

// The outer coalesce turns the sum of no rows into 0 instead of NULL. Rows whose CUSTO_MAT_SERV
// holds anything but 0 or NULL stay out of the total. The sum reads TLIS_MAT itself, so changes
// that exist only in a cursor do not count.
constexpr const char* kTotalListaMateriais =
    "(select coalesce(sum(coalesce(m.VL_CUSTO_TOTAL, 0)), 0) from TLIS_MAT m"
    " where m.COD_EMPRESA = :COD_EMPRESA and m.COD_OS = :COD_OS and m.COD_OS_AUX = :COD_OS_AUX"
    " and (m.CUSTO_MAT_SERV = 0 or m.CUSTO_MAT_SERV is null))";

// The sub-order's pieces as the statement reads them for each row.
constexpr const char* kPecasDaSubOrdem =
    "(select a.QTDE_PECAS from TOS_AUX a where a.COD_EMPRESA = TSERV_TE.COD_EMPRESA"
    " and a.COD_OS = TSERV_TE.COD_OS and a.CODIGO = TSERV_TE.COD_OS_AUX)";

}  // namespace

// Recomputes qtde on each row that follows the number of pieces, then has LM_Total_Geral store the
// totals of the sub-order. With qtde_un 2.5 and pQtdeTotalOSAux 4 a row gets 10. The cursor is
// moved by the walk and is not put back where it was.
void BLServico::LM_AcertaQtdeOS(data::Connection& pConnection, MemTableCursor& pLmDataSet, double pQtdeTotalOSAux) {
  try {
    std::map<int64_t, int> precisao;  // by company, read once per call
    for (pLmDataSet.First(); !pLmDataSet.Eof(); pLmDataSet.Next()) {
      // These rows keep the quantity they have. The first flag excludes a row at any non-zero
      // value, the second only at exactly 1.
      if (Int(pLmDataSet, "qtde_total_igual_unitaria") != 0 || Int(pLmDataSet, "REMOVIDO_RESERVA_MANUAL") == 1)
        continue;
      const int64_t empresa = Int(pLmDataSet, "COD_EMPRESA");
      // The test is contains, not the stored value, so a precision of 0 also counts as already
      // read.
      if (!precisao.contains(empresa)) precisao[empresa] = servico::PrecisaoQuantidade(pConnection, empresa);
      pLmDataSet.Edit();
      pLmDataSet.SetField("qtde", UBLFuncoes::ArredondaCurr(precisao[empresa],
                                                             pQtdeTotalOSAux * Num(pLmDataSet, "qtde_un")));
      pLmDataSet.Post();
    }
  } catch (const std::exception& e) {
    // Drops the row under edit; rows posted before the failure keep their new quantity in the
    // cursor.
    pLmDataSet.Cancel();
    throw std::runtime_error(std::string("Erro ao acertar quantidade da lista de materiais. Erro: ") + e.what());
  }
  // Stands outside the try so that a failure here carries only LM_Total_Geral's own message. The
  // key is taken from one row, so the list is expected to hold a single sub-order.
  LM_Total_Geral(pConnection, Int(pLmDataSet, "COD_EMPRESA"), Int(pLmDataSet, "COD_OS"),
                 Int(pLmDataSet, "COD_OS_AUX"));
}

// Stores the material total and its value per piece in one statement: a sum of 300 over 12 pieces
// gives 300 and 25. In standard SQL the right-hand sides of an update see the row as it was, so
// the second column repeats the sum instead of using the first.
void BLServico::LM_Total_Geral(data::Connection& pConnection, int64_t pCodEmpresa, int64_t pCodOS,
                               int64_t pCodOSAux) {
  try {
    pConnection.Execute(std::string("update TOS_AUX set VL_TOTAL_LISTA_MATERIAIS = ") + kTotalListaMateriais +
                            ", VL_UNI_LISTA_MATERIAIS = " + kTotalListaMateriais +
                            " / QTDE_PECAS"
                            " where COD_EMPRESA = :COD_EMPRESA and COD_OS = :COD_OS and CODIGO = :COD_OS_AUX",
                        {{"COD_EMPRESA", pCodEmpresa}, {"COD_OS", pCodOS}, {"COD_OS_AUX", pCodOSAux}});
  } catch (const std::exception& e) {
    throw std::runtime_error(std::string("Erro ao atualizar total geral da OS's. Erro: ") + e.what());
  }
}

// Recalculates a row that is being edited or inserted; a row at rest is left alone. The order
// matters: the first call may set QTDE_UN, which the second multiplies by the pieces.
void BLServico::CalculaDimensoes(data::Connection& pConnection, MemTableCursor& pLmDataSet, double pQtdeTotalOSAux) {
  if (pLmDataSet.State() == DataSetState::dsBrowse) return;
  QtdeTotalMaterialEspecifico(pConnection, pLmDataSet);
  LM_Total_Itens(pConnection, pLmDataSet, pQtdeTotalOSAux);
}

void BLServico::QtdeTotalMaterialEspecifico(data::Connection& pConnection, MemTableCursor& pLmDataSet) {
  const std::string formula = pLmDataSet.Field("FORMULA_FORMATO").AsString();
  // Without a positive d1 and a formula, the unit quantity and the description stay as they were.
  if (Num(pLmDataSet, "d1") <= 0 || formula.empty()) return;
  const double d[5] = {Num(pLmDataSet, "d1"), Num(pLmDataSet, "d2"), Num(pLmDataSet, "d3"), Num(pLmDataSet, "d4"),
                       Num(pLmDataSet, "d5")};
  const int64_t empresa = Int(pLmDataSet, "cod_empresa");
  const int precisao = servico::PrecisaoQuantidade(pConnection, empresa);
  const double qtde = UBLFuncoes::CalculaFormulaFormato(formula, d[0], d[1], d[2], d[3], d[4],
                                                        Num(pLmDataSet, "PESO_ESPECIFICO"),
                                                        Num(pLmDataSet, "qtde_formato"));
  // The same precision rounds the quantity and builds the mask of the description, so both show
  // the same number of decimals.
  pLmDataSet.SetField("QTDE_UN", UBLFuncoes::ArredondaCurr(precisao, qtde));
  pLmDataSet.SetField("DESCRICAO_FORMATO",
                      UBLFuncoes::DescricaoFormatoME(empresa, Int(pLmDataSet, "COD_FORMATO_MAT"),
                                                     PrecisaoDecimal::RetornaMascaraCasasDecimais(precisao), d[0],
                                                     d[1], d[2], d[3], d[4], Num(pLmDataSet, "QTDE_FORMATO_TOTAL"),
                                                     &pConnection));
}

// Works in two steps: a row under change first gets its quantities, then the money totals are
// derived from them. With qtde_un 2, 5 pieces, vl_unitario 3 and vl_custo 2, qtde is 10, vl_total
// 30 and vl_custo_total 20.
void BLServico::LM_Total_Itens(data::Connection& pConnection, MemTableCursor& c, double pQtdeTotalOSAux) {
  if (c.State() != DataSetState::dsBrowse) {
    const std::string formula = c.Field("Formula").AsString();
    // When the row has this formula too, its result replaces the QTDE_UN set by
    // QtdeTotalMaterialEspecifico. A dimension that is no number counts as 0, but the format
    // quantity counts as 1.
    if (!formula.empty())
      c.SetField("QTDE_UN", UBLFuncoes::PesoEspecifico(formula, NumeroDoTexto(c.Field("dimensao_1"), 0),
                                                       NumeroDoTexto(c.Field("dimensao_2"), 0),
                                                       NumeroDoTexto(c.Field("dimensao_3"), 0),
                                                       NumeroDoTexto(c.Field("dimensao_4"), 0),
                                                       NumeroDoTexto(c.Field("QTDE_FORMATO"), 1),
                                                       Num(c, "peso_especifico")));
    // A value of 1 keeps the three quantities as they are; the totals below still follow from
    // them.
    if (Int(c, "control_qtdeos") != 1) {
      const int precisao = servico::PrecisaoQuantidade(pConnection, Int(c, "COD_EMPRESA"));
      // A factor of 1 makes the total equal the unit quantity, however many pieces there are.
      const double fator = Int(c, "QTDE_TOTAL_IGUAL_UNITARIA") == 1 ? 1 : pQtdeTotalOSAux;
      c.SetField("qtde", UBLFuncoes::ArredondaCurr(precisao, Num(c, "qtde_un") * fator));
      c.SetField("qtde_tot_compra", UBLFuncoes::ArredondaCurr(precisao, Num(c, "qtde_compra") * fator));
      c.SetField("QTDE_FORMATO_TOTAL", UBLFuncoes::ArredondaCurr(precisao, Num(c, "QTDE_FORMATO") * fator));
    }
  }
  // Has to follow the block above, which may have just changed qtde. The products are not rounded
  // here.
  c.SetField("vl_total", Num(c, "qtde") * Num(c, "vl_unitario"));
  c.SetField("vl_custo_total", Num(c, "qtde") * Num(c, "vl_custo"));
  c.SetField("VL_VENDA_TOTAL_REALIZADO", Num(c, "VL_UNITARIO") * Num(c, "QTDE_UTILIZADA"));
  c.SetField("VL_CUSTO_TOTAL_REALIZADO", Num(c, "VL_CUSTO_UN_REALIZADO") * Num(c, "QTDE_UTILIZADA"));
  // What is still to be processed: 10 less 4 requested and 3 reserved leaves 3. Nothing holds the
  // result at 0, so it is negative when those two exceed the quantity.
  c.SetField("QTDE_PROCESSAR", Num(c, "QTDE") - Num(c, "QTDE_SOLICITADA") - Num(c, "QTDE_RESERVADA"));
}

// Uses the cursor's row only for the flag and the key; the update reaches every service of that
// sub-order in the database, and the cursor's own fields are not changed.
void BLServico::ST_AcertaQtdeOS(data::Connection& pConnection, MemTableCursor& pStDataSet) {
  if (Int(pStDataSet, "qtde_total_igual_un") != 0) return;
  const std::string qtde = std::string("(QTDE_UN * ") + kPecasDaSubOrdem + ")";
  try {
    // With QTDE_UN 2, 5 pieces, VL_UNITARIO 10 and 20 percent profit, QTDE is 10, VL_CUSTO 100 and
    // TOTAL 120. A NULL profit must become 0 or TOTAL would be NULL. The exists condition spares
    // services whose sub-order is not found, which would otherwise get NULL quantities.
    pConnection.Execute("update TSERV_TE set QTDE = " + qtde + ", TOTAL = VL_UNITARIO * " + qtde +
                            " + VL_UNITARIO * " + qtde +
                            " * coalesce(PERCENTUAL_LUCRO, 0) / 100.0"
                            ", VL_CUSTO = VL_UNITARIO * " +
                            qtde +
                            ", VL_TOTAL_CUSTO_REALIZADO = VL_UNITARIO_CUSTO * QTDE_RECEBIDA"
                            " where COD_EMPRESA = :COD_EMPRESA and COD_OS = :COD_OS and COD_OS_AUX = :COD_OS_AUX"
                            " and coalesce(QTDE_TOTAL_IGUAL_UN, 0) <> 1 and exists " +
                            kPecasDaSubOrdem,
                        servico::ChaveSubOrdem(pStDataSet));
  } catch (const std::exception& e) {
    throw std::runtime_error(std::string("Erro ao acertar quantidade do serviço de terceiro. Erro: ") + e.what());
  }
}

// The single-row counterpart of ST_AcertaQtdeOS: it takes qtde as it stands and sets fields
// without posting. The cost is stored before the profit is added, so 100 at 20 percent leaves
// vl_custo 100 and total 120.
void BLServico::ST_Total(data::Connection& /*pConnection*/, MemTableCursor& c) {
  double total = Num(c, "Vl_unitario") * Num(c, "qtde");
  c.SetField("vl_custo", total);
  c.SetField("VL_TOTAL_CUSTO_REALIZADO", Num(c, "VL_UNITARIO_CUSTO") * Num(c, "QTDE_RECEBIDA"));
  const double lucro = Num(c, "Percentual_lucro");
  if (lucro != 0) total += total * lucro / 100;
  c.SetField("total", total);
}

// Adds the three partial totals already on the row, so they must be current before the call: 100,
// 50 and 30 over 4 pieces give 180 and 45 per piece.
void BLServico::TotalGeralOSAuxAtual(MemTableCursor& c) {
  c.Edit();
  const double total =
      Num(c, "vl_total_horas_prevista") + Num(c, "vl_total_lista_materiais") + Num(c, "vl_total_servico_terceiro");
  const double pecas = Num(c, "qtde_pecas");
  // Checked before the first SetField, so neither total is changed when there are no pieces to
  // divide by.
  if (pecas == 0) throw std::runtime_error(kPecasZero);
  c.SetField("vl_total_geral_subos", total);
  c.SetField("vl_uni_geral_subos", total / pecas);
  c.Post();
}

}  // namespace vyn
