#pragma once
// The service-order logic the handlers use: class-wide routines without
// state, each on the caller's open connection.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/datetime.h"
#include "core/dataset/mem_table.h"
#include "core/dataset/mem_table_cursor.h"

namespace vyn::data {
class Connection;
class SqlDialect;
}

namespace vyn {

class BLServico {
 public:
  // Creates one production process in a sub-order from row `row` of
  // `pClient` (COD_EMPRESA, COD_OS, COD_OS_AUX, COD_TP_SERVICO, TIPOSERVICO,
  // TEMPO_SETUP and TEMPO_UNITARIO as times of day, QTDE) and registers it
  // for the indicators: its TPRO_PRO and TKPI_PRO_PRO rows commit together.
  // The code comes from the generator row "TPRO_PRO" (as text), AUT_ from
  // "TPRO_PROAUT_"; a creation that fails leaves a gap in the codes, never
  // a code given twice. Creations in one sub-order take turns (its TOS_AUX
  // row is locked first), so no two get the same sequence. A total of 24
  // hours or more, a missing field or a table without rows is refused and
  // nothing is written; errors reach the caller.
  static void CriarProcessoProdutivo(data::Connection& pConnection, const MemTable& pClient, size_t row,
                                     std::string& pCodProcesso, int& pSequencia);

  // ---- plant-floor status, service tracking and the order dependency map ----
  // A library: no message of the server reaches these routines.

  // Every active machine of the company that closes reports with the rest
  // and is no subcontracted service, sorted by SEQUENCIA, with its sensor
  // and process status and the picture index (0-8); as dataset text.
  // pCodMaquinas: codes separated by ";" (blank: all); an item that is no
  // integer, or more than 2,000 items, throws std::invalid_argument.
  static std::string CarregarStatusFabricaListaMaquinas(data::Connection& pConnection, int64_t pCodEmpresa,
                                                        const std::string& pCodMaquinas);
  // The machine's business-system task list as compact rows whose
  // DESCRITIVO holds display lines 1-4 joined by CR; as dataset text.
  static std::string CarregarStatusFabricaListaTarefas(data::Connection& pConnection, int64_t pCodEmpresa,
                                                       int64_t pCodMaquina);
  // The 30 unfinished processes that have waited longest since their
  // predecessor finished, longest first.
  static MemTable CarregarMaioresEsperas(data::Connection& pConnection, int64_t pCodEmpresa);
  static void CarregarMaioresEsperas(data::Connection& pConnection, int64_t pCodEmpresa, MemTable& pQuery);
  static std::string SQLMaioresEsperas(const data::SqlDialect& dialect);

  // Lays the tracking table out, empty (fields and display labels); a null
  // table throws "CriarClientRastreioServico: O clientdataset não está criado".
  static void CriarClientRastreioServico(MemTable* pClient);
  // Lays out and fills the order's tracking rows: budget, service, stock.
  static void CarregarRastreioServico(data::Connection& pConnection, int64_t pCodEmpresa, int64_t pCodServico,
                                      MemTable& pClientServicoRastreio);
  static void CarregarRastreioServico(data::Connection& pConnection, int64_t pCodEmpresa, int64_t pCodServico,
                                      std::string& pMemTableJSonString);
  // Append one tracking row per query row of their origin.
  static void CarregarClientRastreioServicoOrc(const MemTable& pQueryOrc, MemTable& pClientRastreioServico);
  static void CarregarClientRastreioServicoServ(const MemTable& pQueryServ, MemTable& pClientRastreioServico);
  static void CarregarClientRastreioServicoEst(const MemTable& pQueryEst, MemTable& pClientRastreioServico);
  // The queries behind them (:COD_EMPRESA, :COD_OS).
  static std::string SQLRastreioOrcamento();
  static std::string SQLRastreioServico();
  static std::string SQLRastreioEstoque();

  // The order's dependency tree (order, sub-orders, material lines and the
  // orders that make them, recursively) into pDadosRetorno, with display
  // labels. pParamConexao: the connection's parameters, one "Name=Value" a
  // line (DriverID, Server, Port, Database, User_Name, Password,
  // LoginTimeout, ODBCDriver). Installs the database objects on first use.
  // Never throws: a failure gives pSucesso false and the reason.
  static void MapeamentoDeOS(const std::string& pParamConexao, int64_t pCodEmpresa, int64_t pCodOS,
                             MemTable& pDadosRetorno, bool pExibirMateriaisCompra, bool& pSucesso,
                             std::string& pMsgRetorno);
  // The statements that install the view and the two table functions; on
  // PostgreSQL also a function giving the nodes with their values.
  static std::vector<std::string> SQLInstalacaoMapeamentoDeOS(const data::SqlDialect& dialect);
  // The routine's query: the tree's nodes with their values.
  static std::string SQLMapeamentoDeOS(const data::SqlDialect& dialect, bool pExibirMateriaisCompra);
  // Orders followed below the requested one, at most.
  static constexpr int kProfundidadeMapeamento = 32;

  // ---- material lists, hour estimates, subcontracted services, totals ----
  // They change the caller's rows through a cursor; Post stores a row in the
  // cursor's table and the caller's post hook, if any, in the database.
  // Quantities are rounded to the quantity precision of the row's company
  // (TCFG_SER.PRECISAO_DECI_QTDE; 0 without it). Errors reach the caller.

  // qtde := rounded pQtdeTotalOSAux x qtde_un on every row whose
  // qtde_total_igual_unitaria is 0 and REMOVIDO_RESERVA_MANUAL not 1, each
  // posted; then LM_Total_Geral for the keys of the row the walk ends on.
  // Errors carry "Erro ao acertar quantidade da lista de materiais. Erro: ".
  static void LM_AcertaQtdeOS(data::Connection& pConnection, MemTableCursor& pLmDataSet, double pQtdeTotalOSAux);
  // vl_total_lista_materiais := the VL_CUSTO_TOTAL of the sub-order's
  // TLIS_MAT rows not marked custo_mat_serv, vl_uni_lista_materiais := that
  // over qtde_pecas, in one update. Errors (0 pieces among them) carry
  // "Erro ao atualizar total geral da OS's. Erro: ".
  static void LM_Total_Geral(data::Connection& pConnection, int64_t pCodEmpresa, int64_t pCodOS, int64_t pCodOSAux);
  // In edit or insert state: QtdeTotalMaterialEspecifico, then
  // LM_Total_Itens; browsing, nothing. The row is not posted.
  static void CalculaDimensoes(data::Connection& pConnection, MemTableCursor& pLmDataSet, double pQtdeTotalOSAux);
  // With d1 above 0 and a FORMULA_FORMATO: QTDE_UN from the format formula
  // and DESCRICAO_FORMATO from the format. Invalid formulas throw.
  static void QtdeTotalMaterialEspecifico(data::Connection& pConnection, MemTableCursor& pLmDataSet);
  // Editing: QTDE_UN from Formula (the specific weight) when there is one;
  // the totals from the unit quantities unless control_qtdeos is 1. Always
  // the values and QTDE_PROCESSAR (so browsing it throws the dataset's error).
  static void LM_Total_Itens(data::Connection& pConnection, MemTableCursor& pLmDataSet, double pQtdeTotalOSAux);

  // The sub-order's qtde_pecas; 1 when there is no such sub-order or it is
  // NULL. Database errors reach the caller.
  static double QtdePecas(data::Connection& pConnection, int64_t pCodEmpresa, int64_t pCodOS, int64_t pCodOSAux);
  // TOS.n_os of the order as text; empty when there is none.
  static std::string NumeroServicoAtual(data::Connection& pConnection, int64_t pCodEmpresa, int64_t pCodOS);
  // Every hour row from pieces x hora_prevista_un, each posted; then, when
  // there are rows, CalculaFechamentoHoras.
  static void PH_AcertaQtdeOS(data::Connection& pConnection, MemTableCursor& pPHDataSet, MemTableCursor& pOsAuxDataSet,
                              const std::string& pUsuario = "");
  // The row being edited: its hour text normalised, hours per piece and
  // vl_total. 0 pieces throws (kPecasZero).
  static void PH_CalculaValorUnitario(data::Connection& pConnection, MemTableCursor& pPHDataSet);
  // Unless the sub-order's cod_tp_hora is 0 or NULL: the hour totals of its
  // TESTI_HS rows on the sub-order row, stamped, posted.
  static void CalculaFechamentoHoras(data::Connection& pConnection, MemTableCursor& pPHDataSet,
                                     MemTableCursor& pOsAuxDataSet, const std::string& pUsuario = "");
  // When the current row's qtde_total_igual_un is 0: the sub-order's
  // TSERV_TE rows (those with qtde_total_igual_un 1 left alone) from
  // QTDE_UN x the sub-order's pieces, in one update. Errors carry
  // "Erro ao acertar quantidade do serviço de terceiro. Erro: ".
  static void ST_AcertaQtdeOS(data::Connection& pConnection, MemTableCursor& pStDataSet);
  // The values of the row being edited; not posted.
  static void ST_Total(data::Connection& pConnection, MemTableCursor& pStDataSet);
  // The sub-order row's grand total (into edit when browsing), posted.
  // 0 pieces throws (kPecasZero).
  static void TotalGeralOSAuxAtual(MemTableCursor& pDataSet);
  // When the company's option (ELABORADO_PH_SISTEMA, _LM_, _ST_; 0 when NULL
  // or without a TCFG_SER row) is 1: pUsuario and today's date into the
  // row's stamp fields. The LM member puts a browsing row into edit first;
  // the others expect it in edit. Not posted.
  static void GravaElaboradoPor_PH(data::Connection& pConnection, MemTableCursor& pDataSet,
                                   const std::string& pUsuario = "");
  static void GravaElaboradoPor_LM(data::Connection& pConnection, MemTableCursor& pDataSet,
                                   const std::string& pUsuario = "");
  static void GravaElaboradoPor_ST(data::Connection& pConnection, MemTableCursor& pDataSet,
                                   const std::string& pUsuario = "");
  static constexpr const char* kPecasZero = "A sub-OS tem 0 peças: não há valor por peça.";

  // A new process number for the refused TPRO_PRO row of pDataSetPP:
  // sequential (TCFG_SER.n_processo_sequencial of company 1 is 1) the
  // greatest all-digit CODIGO + 1; else the code composed from the order,
  // the sub-order and the first free sequence, and 10 past that sequence.
  // The company's "TPRO_PRO" generator row is raised to it (never lowered),
  // on pConnection when pThread, else on a connection of its own; repairs
  // take turns on that row and the number cache of the table is dropped.
  // Then the row gets the number in pCampoAutoIncremento (and the code in
  // Codigo) and is posted. A blank field name does nothing. Generator
  // errors carry "Erro: ".
  static void ReconcileErrorPP(data::Connection& pConnection, MemTableCursor& pDataSetPP,
                               const std::string& pCampoAutoIncremento, bool pThread);

  // The local time the routines use (tests fix it); Now() when empty.
  static void SetClock(std::function<TDateTime()> clock);
  static TDateTime Agora();

 private:
  // Once per database: the view and the two table functions, and the mark
  // in TINI; installations take turns on the TINI lock.
  static void InstalarFuncaoMapeamentoDeOS(data::Connection& pConnection);
  // 10 for an empty sub-order; else from 10 times the number of its
  // processes, on by 10 while the number is taken.
  static int ProximaSequencia(data::Connection& pConnection, int64_t pCodEmpresa, int64_t pCodOS, int64_t pCodOSAux);
  static bool SequenciaLivre(data::Connection& pConnection, int64_t pCodEmpresa, int64_t pCodOS, int64_t pCodOSAux,
                             int pSequencia);
};

}  // namespace vyn
