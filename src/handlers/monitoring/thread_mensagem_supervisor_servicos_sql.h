#pragma once
// Inside of the "supervisor.servicos" handler, shared by its two files: the
// SQL pieces of an open order and of a client's orders. The follow-up
// handler reaches a client's orders through the same request chain.
#include <string>

namespace vyn::supervisor_servicos {

// Company 1: the client settings and the statistics are read there.
constexpr int kEmpresa = 1;

// An order still to plan (TOS joined to its TKPI_OS row as K): not complete,
// cancelled or concluded, approved, and sent to planning.
constexpr const char* kOrdemAberta =
    "coalesce(K.PCP_SERV_PERCENTUAL, 0) <> 100 and coalesce(TOS.CANCELADO, 0) = 0"
    " and coalesce(TOS.CONCLUIDO, 0) = 0 and coalesce(TOS.APROVADO, 0) = 1"
    " and coalesce(TOS.NAO_ENVIAR_PARA_PREACTOR, 0) <> 1";

// The modules whose quotations tie an order to a client.
constexpr const char* kModulosCadeia = "S.modulo_origem in ('P88', 'M14')";

// From an order's requests (N) through the request line (S) to the
// quotation (ORC).
inline std::string CadeiaDoPedido() {
  return " from tos_solicitacao_necessidade N"
         " join tsol_max_os S on S.guid_pai = N.guid_solicitacao"
         " join torcamento ORC on ORC.cod_empresa = S.cod_empresa and ORC.codigo = S.cod_os";
}

// The codes of the orders of client :COD_CLIENTE: its orders of exclusive
// products, the own-production orders when it is company :COD_EMPRESA's
// own-production client, and the orders of its quotations.
inline std::string OrdensDoCliente() {
  return "select O.CODIGO from TOS O"
         " join TPRODUTO P on P.COD_EMPRESA = O.COD_EMPRESA and P.CODIGO = O.COD_PRODUTO"
         " where O.COD_CLIENTE = :COD_CLIENTE and coalesce(P.CLIENTE_EXCLUSIVO, 0) = 1"
         " union "
         "select O.CODIGO from TOS O"
         " join TCFG_SER C on C.COD_EMPRESA = O.COD_EMPRESA"
         " where C.COD_EMPRESA = :COD_EMPRESA and C.COD_CLIENTE_PROD_PROPRIA = O.COD_CLIENTE"
         " and O.COD_CLIENTE = :COD_CLIENTE"
         " union "
         "select O.CODIGO" +
         CadeiaDoPedido() +
         " join tsol_max M on M.guid_linha = S.guid_pai"
         " join TCLIENTE CL on CL.COD_EMPRESA = ORC.cod_empresa and CL.CODIGO = ORC.cod_cliente"
         " left join torcamento_itens I on I.cod_empresa = S.cod_empresa and I.guid_linha = S.guid_lm"
         " join TOS O on O.COD_EMPRESA = N.cod_empresa and O.CODIGO = N.cod_os"
         " where " +
         kModulosCadeia + " and CL.COD_EMPRESA = :COD_EMPRESA and CL.CODIGO = :COD_CLIENTE";
}

// Every settings row's own-production client, and company :COD_EMPRESA's
// clients with an open order through a quotation.
inline std::string SqlClientes() {
  return "select C.CODIGO as COD_CLIENTE, C.NOME as CLIENTE from TCFG_SER S"
         " join TCLIENTE C on C.COD_EMPRESA = S.COD_EMPRESA and C.CODIGO = S.COD_CLIENTE_PROD_PROPRIA"
         " union "
         "select distinct CL.CODIGO as COD_CLIENTE, CL.NOME as CLIENTE" +
         CadeiaDoPedido() +
         " join TCLIENTE CL on CL.COD_EMPRESA = ORC.cod_empresa and CL.CODIGO = ORC.cod_cliente"
         " join TOS on TOS.COD_EMPRESA = N.cod_empresa and TOS.CODIGO = N.cod_os"
         " join TKPI_OS K on K.COD_EMPRESA = TOS.COD_EMPRESA and K.COD_OS = TOS.CODIGO"
         " where CL.COD_EMPRESA = :COD_EMPRESA and " +
         kModulosCadeia + " and " + kOrdemAberta;
}

}  // namespace vyn::supervisor_servicos
