// A sub-order's materials and where each came from: purchased material
// through request, quotation, purchase order and receipt; material a
// customer sent through its receipt and its return on an invoice.
#include "handlers/shared/thread_mensagem_compartilhado_material.h"

#include <map>
#include <string>

#include "core/regional.h"
#include "framework/data/connection/connection.h"
#include "handlers/shared/handler_table.h"
#include "handlers/shared/thread_mensagem_compartilhado.h"
#include "production/linha_exibicao.h"

namespace vyn {
namespace {

using F = TFieldType;
using exibicao::Data;
using exibicao::Numero;
using exibicao::Texto;

// Width handed to exibicao::Linha for the four display lines of both tables. It stays below the
// 500 characters their LINHA columns are declared with, so raise those columns first if this
// grows.
constexpr size_t kLargura = 490;
constexpr const char* kData = "dd/mm/yyyy";

// The union drops repeated rows; the order makes each material's ID the
// same from one request to the next.
constexpr const char* kMateriais =
    "select 'MAT' as TIPO, COD_EMPRESA, COD_OS, COD_OS_AUX, COD_PRODUTO, COD_INTERNO, PRODUTO, QTDE, QTDE_UN,"
    " QTDE_ENTREGUE, cast(DESCRICAO_FORMATO as varchar(300)) as DESCRICAO_FORMATO"
    " from TLIS_MAT where COD_EMPRESA = :COD_EMPRESA and COD_OS = :COD_OS and COD_OS_AUX = :COD_OS_AUX"
    " and coalesce(NAO_EXIBIR_P_OPERADOR, 0) = 0"
    " union"
    " select 'IND' as TIPO, COD_EMPRESA, COD_OS, COD_OS_AUX, COD_PRODUTO, COD_INTERNO, PRODUTO, QTDE,"
    " QTDE_UNITARIA as QTDE_UN, QTDE_UTILIZADA as QTDE_ENTREGUE, cast(null as varchar(300)) as DESCRICAO_FORMATO"
    " from TLIS_MAT_INDU where COD_EMPRESA = :COD_EMPRESA and COD_OS = :COD_OS and COD_OS_AUX = :COD_OS_AUX"
    " order by TIPO desc, COD_PRODUTO, COD_INTERNO, PRODUTO";

// QTDE comes from the tracking row, not from the request item, so it is the share recorded for
// this sub-order. A request item tracked to two sub-orders gives each of them its own quantity.
constexpr const char* kSolicitacoes =
    "select SOLICITACAO.CODIGO as COD_SOLICITACAO, SOLICITACAO_ITEM.DT_SOLICITACAO, SOLICITACAO_RASTREIO.QTDE,"
    " SOLICITACAO_ITEM.SOLICITANTE"
    " from TSOL_MAT SOLICITACAO"
    " join TSOL_MAX SOLICITACAO_ITEM on SOLICITACAO_ITEM.COD_EMPRESA = SOLICITACAO.COD_EMPRESA"
    " and SOLICITACAO.CODIGO = SOLICITACAO_ITEM.COD_SOLICITACAO"
    " join TSOL_MAX_OS SOLICITACAO_RASTREIO on SOLICITACAO_ITEM.GUID_LINHA = SOLICITACAO_RASTREIO.GUID_PAI"
    " where SOLICITACAO.COD_EMPRESA = :COD_EMPRESA and SOLICITACAO_ITEM.COD_PRODUTO = :COD_PRODUTO"
    " and SOLICITACAO_RASTREIO.COD_OS = :COD_OS and SOLICITACAO_RASTREIO.COD_OS_AUX = :COD_OS_AUX"
    " order by SOLICITACAO.CODIGO";

// The quotation is found through its tracking row, which must name the request as well as the
// sub-order. A quotation of the same product tracked to another request is therefore left out. The
// parameters are the same five that kOrdens takes, which lets AnexarCotacoes use one set for both
// queries.
constexpr const char* kCotacoes =
    "select COTACAO_ITEM.COD_COTACAO, COTACAO.DATA as DT_COTACAO, COTACAO_ITEM_RASTREIO.QTDE, COTACAO_ITEM.USUARIO"
    " from TCOT_AUX_OS COTACAO_ITEM_RASTREIO"
    " join TCOT_AUX COTACAO_ITEM on COTACAO_ITEM.GUID_LINHA = COTACAO_ITEM_RASTREIO.GUID_PAI"
    " join TCOTACAO COTACAO on COTACAO.COD_EMPRESA = COTACAO_ITEM.COD_EMPRESA"
    " and COTACAO_ITEM.COD_COTACAO = COTACAO.CODIGO"
    " where COTACAO_ITEM.COD_EMPRESA = :COD_EMPRESA and COTACAO_ITEM.COD_PRODUTO = :COD_PRODUTO"
    " and COTACAO_ITEM_RASTREIO.COD_SOLICITACAO = :COD_SOLICITACAO"
    " and COTACAO_ITEM_RASTREIO.COD_OS = :COD_OS and COTACAO_ITEM_RASTREIO.COD_OS_AUX = :COD_OS_AUX"
    " order by COTACAO_ITEM.COD_COTACAO";

constexpr const char* kOrdens =
    "select OC_ITEM.COD_ORD_COMPRA, OC.DATA as DT_ORDEM, OC_ITEM_RASTREIO.QTDE, OC_ITEM.USUARIO,"
    " OC.DT_PREVISTA_ENTREGA, OC.FORNECEDOR"
    " from TORD_AUX_OS OC_ITEM_RASTREIO"
    " join TORD_AUX OC_ITEM on OC_ITEM_RASTREIO.GUID_PAI = OC_ITEM.GUID_LINHA"
    " join TORD_COM OC on OC.COD_EMPRESA = OC_ITEM.COD_EMPRESA and OC_ITEM.COD_ORD_COMPRA = OC.CODIGO"
    " where OC_ITEM.COD_EMPRESA = :COD_EMPRESA and OC_ITEM.COD_PRODUTO = :COD_PRODUTO"
    " and OC_ITEM_RASTREIO.COD_SOLICITACAO = :COD_SOLICITACAO"
    " and OC_ITEM_RASTREIO.COD_OS = :COD_OS and OC_ITEM_RASTREIO.COD_OS_AUX = :COD_OS_AUX"
    " order by OC_ITEM.COD_ORD_COMPRA";

// REALCIONA_AUTO is the item's link to TCOMPRAS.CODIGO and leaves the query as COD_ENTRADA. The
// name shown is FORNECEDOR when CLI_FOR is 1 and CLIENTE for any other value, null included. The
// filter is the purchase order, so the request does not appear among the parameters.
constexpr const char* kEntradas =
    "select ENTRADA_ITEM.REALCIONA_AUTO as COD_ENTRADA, ENTRADA.DT_RECEBIMENTO as DT_ENTRADA,"
    " ENTRADA_ITEM_RASTREIO.QTDE, ENTRADA_ITEM.USUARIO,"
    " case when coalesce(ENTRADA.CLI_FOR, 0) = 1 then ENTRADA.FORNECEDOR else ENTRADA.CLIENTE end"
    " as FORNECEDOR_NOME"
    " from TCOM_AUX_OS ENTRADA_ITEM_RASTREIO"
    " join TCOM_AUX ENTRADA_ITEM on ENTRADA_ITEM_RASTREIO.GUID_PAI = ENTRADA_ITEM.GUID_LINHA"
    " join TCOMPRAS ENTRADA on ENTRADA.COD_EMPRESA = ENTRADA_ITEM.COD_EMPRESA"
    " and ENTRADA_ITEM.REALCIONA_AUTO = ENTRADA.CODIGO"
    " where ENTRADA_ITEM.COD_EMPRESA = :COD_EMPRESA and ENTRADA_ITEM.COD_PRODUTO = :COD_PRODUTO"
    " and ENTRADA_ITEM_RASTREIO.COD_ORD_COMPRA = :COD_ORD_COMPRA"
    " and ENTRADA_ITEM_RASTREIO.COD_OS = :COD_OS and ENTRADA_ITEM_RASTREIO.COD_OS_AUX = :COD_OS_AUX"
    " order by ENTRADA_ITEM.REALCIONA_AUTO";

// The name is fetched by a subquery with max instead of a join, so each used row comes out exactly
// once: with no matching TCOMPRAS row NOME is null, and with several the row is not multiplied.
// AUT_ is selected because kRetornosInd needs it to find the returns of this row.
constexpr const char* kRecebimentosInd =
    "select U.COD_EMPRESA, U.COD_OS, U.COD_OS_AUX, U.COD_PRODUTO, U.COD_ENTRADA, U.AUT_, U.QTDE_UTILIZADA, U.LOTE,"
    " U.N_NF, U.DATA_NF,"
    " (select max(case when coalesce(C.CLI_FOR, 0) = 1 then C.FORNECEDOR else C.CLIENTE end) from TCOMPRAS C"
    " where C.COD_EMPRESA = U.COD_EMPRESA and C.CODIGO = U.COD_ENTRADA) as NOME"
    " from TLIS_MAT_INDU_UTILIZADA U"
    " where U.COD_EMPRESA = :COD_EMPRESA and U.COD_OS = :COD_OS and U.COD_OS_AUX = :COD_OS_AUX"
    " and U.COD_PRODUTO = :COD_PRODUTO"
    " order by U.AUT_";

// COD_LIS_MAT_INDU_UTIL_AUT ties a return to one row of kRecebimentosInd. An invoice is matched by
// model, series, sub-series and number together. If one of these is null the comparison matches
// nothing, and the return is still listed, with null DATA and NOME_CLIENTE.
constexpr const char* kRetornosInd =
    "select F.COD_EMPRESA, F.COD_OS, F.COD_OS_AUX, F.COD_PRODUTO, F.COD_ENTRADA, F.QTDE, F.MODELO_NF, F.SERIE_NF,"
    " F.SUB_SERIE_NF, F.N_NF,"
    " (select max(U.LOTE) from TLIS_MAT_INDU_UTILIZADA U where U.COD_EMPRESA = F.COD_EMPRESA"
    " and U.COD_OS = F.COD_OS and U.COD_OS_AUX = F.COD_OS_AUX and U.COD_PRODUTO = F.COD_PRODUTO"
    " and U.COD_ENTRADA = F.COD_ENTRADA and U.AUT_ = F.COD_LIS_MAT_INDU_UTIL_AUT) as LOTE,"
    " (select max(N.DT_EMISSAO) from TNOTA_FISCAL N where N.COD_EMPRESA = F.COD_EMPRESA"
    " and N.MODELO = F.MODELO_NF and N.SERIE = F.SERIE_NF and N.SUB_SERIE = F.SUB_SERIE_NF"
    " and N.NUMERO = F.N_NF) as DATA,"
    " (select max(N.RAZAO_SOCIAL) from TNOTA_FISCAL N where N.COD_EMPRESA = F.COD_EMPRESA"
    " and N.MODELO = F.MODELO_NF and N.SERIE = F.SERIE_NF and N.SUB_SERIE = F.SUB_SERIE_NF"
    " and N.NUMERO = F.N_NF) as NOME_CLIENTE"
    " from TLIS_MAT_INDU_FATURADO F"
    " where F.COD_EMPRESA = :COD_EMPRESA and F.COD_OS = :COD_OS and F.COD_OS_AUX = :COD_OS_AUX"
    " and F.COD_PRODUTO = :COD_PRODUTO and F.COD_LIS_MAT_INDU_UTIL_AUT = :AUT_"
    " order by F.N_NF";

// The material row a tracking row belongs to, and the keys its queries take.
struct Material {
  // Held by reference, so a Material must not outlive the table it points into. The tracking
  // functions build one on the stack and only append to the other table while it is in use.
  const MemTable& tabela;
  size_t linha;

  const Value& Campo(const char* nome) const { return tabela.Get(linha, nome); }
  // The material table calls the product code PRODUTO_CODIGO while the queries expect COD_PRODUTO,
  // and the renaming happens here. A new set is built on each call, so a caller can add its own
  // key, such as COD_SOLICITACAO, without affecting the next query.
  data::Params Chave() const {
    return {{"COD_EMPRESA", Campo("COD_EMPRESA").AsInteger()},
            {"COD_OS", Campo("COD_OS").AsInteger()},
            {"COD_OS_AUX", Campo("COD_OS_AUX").AsInteger()},
            {"COD_PRODUTO", Campo("PRODUTO_CODIGO").AsInteger()}};
  }
};

// The texts of LINHA_01 to LINHA_04, filled by position. Callers pass "" for a line they do not
// use.
struct Linhas {
  std::string l1, l2, l3, l4;
};

void AnexarRastreio(MemTable& rastreio, const Material& m, const char* tipo, const Value& numero, const Value& data,
                    const Value& qtde, const Linhas& linhas) {
  // Both origins, purchased and customer-sent, write their tracking rows through here. A row
  // carries the material's ID but no reference to the step above it, so only the order of
  // appending tells which order a receipt belongs to. Callers must append a step before the steps
  // that follow from it.
  const size_t r = rastreio.AppendRow();
  rastreio.Set(r, "ID_MATERIAL", m.Campo("ID"));
  rastreio.Set(r, "COD_EMPRESA", m.Campo("COD_EMPRESA"));
  rastreio.Set(r, "COD_OS", m.Campo("COD_OS"));
  rastreio.Set(r, "COD_OS_AUX", m.Campo("COD_OS_AUX"));
  rastreio.Set(r, "TIPO", Value(tipo));
  // NUMERO is a text column, so numeric codes are converted. A null stays null in NUMERO, DATA and
  // QTDE instead of turning into an empty text, a zero date or a zero quantity.
  rastreio.Set(r, "NUMERO", numero.IsNull() ? Value() : Value(Texto(numero)));
  // DateOf cuts the time of day, so a receipt at 14:30 is stored with the date alone.
  rastreio.Set(r, "DATA", data.IsNull() ? Value() : Value::FromDateTime(DateOf(data.AsDateTime())));
  rastreio.Set(r, "QTDE", qtde.IsNull() ? Value() : Value(qtde.AsFloat()));
  exibicao::Linha(rastreio, r, "LINHA_01", linhas.l1, kLargura);
  exibicao::Linha(rastreio, r, "LINHA_02", linhas.l2, kLargura);
  exibicao::Linha(rastreio, r, "LINHA_03", linhas.l3, kLargura);
  exibicao::Linha(rastreio, r, "LINHA_04", linhas.l4, kLargura);
}

std::string Quant(const Value& v) { return "Quant.: " + Numero(v); }

void AnexarEntradas(data::Connection& con, const Material& m, const Value& ordem, MemTable& rastreio) {
  data::Params p = m.Chave();
  // The order is the only key added. The sub-order and product from Chave still apply, so an order
  // that serves several sub-orders lists just the receipts tracked to this one.
  p.Set("COD_ORD_COMPRA", ordem.AsInteger());
  const MemTable t = con.Query(kEntradas, p);
  for (size_t r = 0; r < t.RowCount(); ++r) {
    const Value& codigo = t.Get(r, "COD_ENTRADA");
    AnexarRastreio(rastreio, m, "ENT", codigo, t.Get(r, "DT_ENTRADA"), t.Get(r, "QTDE"),
                   {Texto(t.Get(r, "FORNECEDOR_NOME")),
                    "Entrada : " + Texto(codigo) + " Data da Entrada: " + Data(t.Get(r, "DT_ENTRADA"), kData),
                    "Usuário : " + Texto(t.Get(r, "USUARIO")), Quant(t.Get(r, "QTDE"))});
  }
}

// The orders are those of the request, whatever the quotation: a request
// with two quotations lists them under each.
void AnexarOrdens(data::Connection& con, const Material& m, const MemTable& ordens, MemTable& rastreio) {
  for (size_t r = 0; r < ordens.RowCount(); ++r) {
    const Value& codigo = ordens.Get(r, "COD_ORD_COMPRA");
    AnexarRastreio(rastreio, m, "ORD", codigo, ordens.Get(r, "DT_ORDEM"), ordens.Get(r, "QTDE"),
                   {Texto(ordens.Get(r, "FORNECEDOR")),
                    "Ordem Compra : " + Texto(codigo) + " Usuário : " + Texto(ordens.Get(r, "USUARIO")),
                    "Data da Compra: " + Data(ordens.Get(r, "DT_ORDEM"), kData) +
                        " Previsão Entrega: " + Data(ordens.Get(r, "DT_PREVISTA_ENTREGA"), kData),
                    Quant(ordens.Get(r, "QTDE"))});
    // Receipts go in directly after their order. As the orders repeat under each quotation, their
    // receipts are queried and listed again too: two quotations over one order with three receipts
    // give 2 * (1 + 1 + 3) = 10 rows.
    AnexarEntradas(con, m, codigo, rastreio);
  }
}

void AnexarCotacoes(data::Connection& con, const Material& m, const Value& solicitacao, MemTable& rastreio) {
  data::Params p = m.Chave();
  p.Set("COD_SOLICITACAO", solicitacao.AsInteger());
  const MemTable cotacoes = con.Query(kCotacoes, p);
  // Orders are listed under quotations, so a request without any ends here and its orders are not
  // read.
  if (cotacoes.IsEmpty()) return;
  // kOrdens does not filter by quotation, so one read before the loop serves every quotation of
  // the request.
  const MemTable ordens = con.Query(kOrdens, p);
  for (size_t r = 0; r < cotacoes.RowCount(); ++r) {
    const Value& codigo = cotacoes.Get(r, "COD_COTACAO");
    AnexarRastreio(rastreio, m, "COT", codigo, cotacoes.Get(r, "DT_COTACAO"), cotacoes.Get(r, "QTDE"),
                   {"Cotação : " + Texto(codigo) + " Data: " + Data(cotacoes.Get(r, "DT_COTACAO"), kData),
                    "Usuário : " + Texto(cotacoes.Get(r, "USUARIO")), Quant(cotacoes.Get(r, "QTDE")), ""});
    AnexarOrdens(con, m, ordens, rastreio);
  }
}

std::string LinhaTipoMaterial(const MemTable& t, size_t r, bool comprado) {
  // These three quantities are formatted with four decimals, while the tracking rows use the
  // default form of Numero through Quant.
  auto quant = [&](const char* coluna) { return Numero(t.Get(r, coluna), "0.0000"); };
  // Both kinds of material share the columns, because kMateriais renames QTDE_UNITARIA and
  // QTDE_UTILIZADA to QTDE_UN and QTDE_ENTREGUE. Only the wording differs: for industrialisation
  // the last figure is a used quantity, not a delivered one.
  return std::string("Tipo : ") + (comprado ? "Material " : "Material Industrialização ") +
         " Código: " + Trim(Texto(t.Get(r, "COD_INTERNO"))) + " Quant. Unit: " + quant("QTDE_UN") +
         " Quant. Total: " + quant("QTDE") + (comprado ? " Quant. Entregue: " : " Quant. Utilizada: ") +
         quant("QTDE_ENTREGUE");
}

// Here r is the row in the query result and m the new row in the material table. The caller needs
// m afterwards to read the keys for the tracking.
size_t AnexarMaterial(MemTable& material, const MemTable& t, size_t r) {
  const bool comprado = t.Get(r, "TIPO").AsString() == "MAT";
  const size_t m = material.AppendRow();
  // The ID is the position in the query result counted from 1, which is why kMateriais fixes its
  // order. It takes no account of rows already in the table, so IDs are unique only if the caller
  // passes an empty one.
  material.Set(m, "ID", Value(static_cast<int64_t>(r + 1)));
  material.Set(m, "TIPO", t.Get(r, "TIPO"));
  material.Set(m, "COD_EMPRESA", t.Get(r, "COD_EMPRESA"));
  material.Set(m, "COD_OS", t.Get(r, "COD_OS"));
  material.Set(m, "COD_OS_AUX", t.Get(r, "COD_OS_AUX"));
  material.Set(m, "PRODUTO_CODIGO", t.Get(r, "COD_PRODUTO"));
  material.Set(m, "PRODUTO_INTERNO", Value(Texto(t.Get(r, "COD_INTERNO"))));
  material.Set(m, "PRODUTO_NOME", Value(Texto(t.Get(r, "PRODUTO"))));
  material.Set(m, "QTDE", t.Get(r, "QTDE").IsNull() ? Value() : Value(t.Get(r, "QTDE").AsFloat()));
  exibicao::Linha(material, m, "LINHA_01", Trim(Texto(t.Get(r, "PRODUTO"))), kLargura);
  exibicao::Linha(material, m, "LINHA_02", LinhaTipoMaterial(t, r, comprado), kLargura);
  exibicao::Linha(material, m, "LINHA_03", Texto(t.Get(r, "DESCRICAO_FORMATO")), kLargura);
  exibicao::Linha(material, m, "LINHA_04", "", kLargura);
  return m;
}

}  // namespace

namespace material {

// Columns are addressed by name as text, so renaming one here means renaming it in AnexarMaterial,
// in Material::Chave and in AnexarRastreio, which copies ID and the sub-order keys from this
// table.
MemTable CriarTabelaMaterial() {
  return CreateMemTable({{"ID", F::ftInteger},
                         {"TIPO", F::ftString, 20},
                         {"COD_EMPRESA", F::ftInteger},
                         {"COD_OS", F::ftInteger},
                         {"COD_OS_AUX", F::ftInteger},
                         {"PRODUTO_CODIGO", F::ftInteger},
                         {"PRODUTO_INTERNO", F::ftString, 60},
                         {"PRODUTO_NOME", F::ftString, 500},
                         {"QTDE", F::ftExtended},
                         {"LINHA_01", F::ftString, 500},
                         {"LINHA_02", F::ftString, 500},
                         {"LINHA_03", F::ftString, 500},
                         {"LINHA_04", F::ftString, 500}});
}

// ID_MATERIAL repeats the ID of the material row and is what joins the two tables. TIPO says which
// step a row is, and with it what NUMERO counts: a request, quotation, order, entry or invoice.
MemTable CriarTabelaRastreio() {
  return CreateMemTable({{"ID_MATERIAL", F::ftInteger},
                         {"COD_EMPRESA", F::ftInteger},
                         {"COD_OS", F::ftInteger},
                         {"COD_OS_AUX", F::ftInteger},
                         {"TIPO", F::ftString, 20},
                         {"NUMERO", F::ftString, 50},
                         {"DATA", F::ftDateTime},
                         {"QTDE", F::ftExtended},
                         {"LINHA_01", F::ftString, 500},
                         {"LINHA_02", F::ftString, 500},
                         {"LINHA_03", F::ftString, 500},
                         {"LINHA_04", F::ftString, 500}});
}

}  // namespace material

std::string ThreadMensagemCompartilhado::GetListaMaterialJUV5(data::Connection& pConnection, MemTable& pMemMaterial,
                                                              MemTable& pMemRastreio, int pCodEmpresa, int pCodOs,
                                                              int pCodOsAux) {
  // Both tables belong to the caller and must already have the columns of CriarTabelaMaterial and
  // CriarTabelaRastreio. Rows are appended and nothing is cleared.
  const MemTable t =
      pConnection.Query(kMateriais, {{"COD_EMPRESA", pCodEmpresa}, {"COD_OS", pCodOs}, {"COD_OS_AUX", pCodOsAux}});
  for (size_t r = 0; r < t.RowCount(); ++r) {
    // The material row has to exist before its tracking is read, since the tracking takes both its
    // query keys and its ID_MATERIAL from that row.
    const size_t m = AnexarMaterial(pMemMaterial, t, r);
    if (t.Get(r, "TIPO").AsString() == "MAT")
      GetRastreioMaterialJUV5(pConnection, pMemMaterial, m, pMemRastreio);
    else
      GetRastreioIndJUV5(pConnection, pMemMaterial, m, pMemRastreio);
  }
  // Reaching the end always gives an empty text. Exceptions are not caught here, so a failing
  // query leaves through the caller, with the rows appended so far still in both tables.
  return "";
}

void ThreadMensagemCompartilhado::GetRastreioMaterialJUV5(data::Connection& pConnection, const MemTable& pMemMaterial,
                                                          size_t pLinha, MemTable& pMemRastreio) {
  const Material m{pMemMaterial, pLinha};
  // The purchase chain is walked depth first: request, its quotations, the orders under each, the
  // receipts under each order. The queries nest the same way: one request with two quotations and
  // three orders costs 1 + 1 + 1 + 2 * 3 = 9 queries.
  const MemTable t = pConnection.Query(kSolicitacoes, m.Chave());
  for (size_t r = 0; r < t.RowCount(); ++r) {
    const Value& codigo = t.Get(r, "COD_SOLICITACAO");
    AnexarRastreio(pMemRastreio, m, "SOL", codigo, t.Get(r, "DT_SOLICITACAO"), t.Get(r, "QTDE"),
                   {"Solicitação : " + Texto(codigo) + " Data: " + Data(t.Get(r, "DT_SOLICITACAO"), kData),
                    "Usuário : " + Texto(t.Get(r, "SOLICITANTE")), Quant(t.Get(r, "QTDE")), ""});
    AnexarCotacoes(pConnection, m, codigo, pMemRastreio);
  }
}

void ThreadMensagemCompartilhado::GetRastreioIndJUV5(data::Connection& pConnection, const MemTable& pMemMaterial,
                                                     size_t pLinha, MemTable& pMemRastreio) {
  const Material m{pMemMaterial, pLinha};
  const MemTable entradas = pConnection.Query(kRecebimentosInd, m.Chave());
  for (size_t r = 0; r < entradas.RowCount(); ++r) {
    const Value& nf = entradas.Get(r, "N_NF");
    // "ENT" is also used for purchased material, but the figures differ: here DATA is the invoice
    // date and QTDE the quantity used, whereas AnexarEntradas stores the receipt date and the
    // tracked quantity.
    AnexarRastreio(pMemRastreio, m, "ENT", entradas.Get(r, "COD_ENTRADA"), entradas.Get(r, "DATA_NF"),
                   entradas.Get(r, "QTDE_UTILIZADA"),
                   {"Entrada : " + Texto(entradas.Get(r, "NOME")),
                    Quant(entradas.Get(r, "QTDE_UTILIZADA")) + " Lote: " + Texto(entradas.Get(r, "LOTE")),
                    "NF: " + Texto(nf) + " Data: " + Data(entradas.Get(r, "DATA_NF"), kData), ""});
    data::Params p = m.Chave();
    // AUT_ narrows the returns to this one received row. Without it, two rows of the same product
    // would each list the returns of both.
    p.Set("AUT_", entradas.Get(r, "AUT_").AsInteger());
    const MemTable saidas = pConnection.Query(kRetornosInd, p);
    for (size_t s = 0; s < saidas.RowCount(); ++s)
      AnexarRastreio(pMemRastreio, m, "SAI", saidas.Get(s, "N_NF"), saidas.Get(s, "DATA"), saidas.Get(s, "QTDE"),
                     {"Saída: " + Texto(saidas.Get(s, "NOME_CLIENTE")),
                      Quant(saidas.Get(s, "QTDE")) + " Lote: " + Texto(saidas.Get(s, "LOTE")),
                      "NF: " + Texto(saidas.Get(s, "N_NF")) + " Data: " + Data(saidas.Get(s, "DATA"), kData), ""});
  }
}

}  // namespace vyn
