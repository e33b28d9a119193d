// For whom and from where an order's production is requested: each
// requisition need of the order, from a customer budget, another order or
// stock, with its quantities and the dates that matter.
#include <stdexcept>
#include <string>

#include "framework/data/connection.h"
#include "handlers/production/bl_servico.h"
#include "handlers/production/linha_exibicao.h"
#include "messaging/dataset_transport.h"

namespace vyn {
namespace {

// One column of the tracking table. The size is 0 for columns that are not text, and an empty
// label marks a column without a caption.
struct Campo {
  const char* nome;
  FieldType tipo;
  int32_t tamanho;
  const char* rotulo;
};

constexpr FieldType kTexto = FieldType::dtAnsiString, kNumero = FieldType::dtDouble,
                    kData = FieldType::dtDateTime, kInteiro = FieldType::dtInt32;

// The order here is the column order of the table. The loaders address columns by name, so a
// renamed entry must be renamed there and, where it is copied under its own name, in the SQL
// aliases too. A row fills only the columns its source knows.
const Campo kCampos[] = {
    {"produzido_para", kTexto, 100, "Produzido Para"},
    {"qtde_solicitada", kNumero, 0, "Qtde. Solicitada"},
    {"pedido", kTexto, 20, "Pedido"},
    {"pedido_item", kTexto, 20, "Pedido Item"},
    {"prev_entrega", kData, 0, "Previsão de Entrega do Serviço"},
    {"prev_entrega_orc", kData, 0, "Previsão de Entrega do Orçamento"},
    {"dt_necessidade", kData, 0, "Data da Necessidade do Item da Solicitação"},
    {"data_aprovacao_orc", kData, 0, "Data Aprovação do Orçamento"},
    {"cod_solicitacao", kInteiro, 0, "Cód. Solicitação"},
    {"situacao", kTexto, 20, "Situação"},
    {"cliente", kTexto, 100, "Cliente"},
    {"origem", kTexto, 20, "Origem"},
    {"numero_versao_orc", kTexto, 10, "Número/Versão do Orçamento"},
    {"numero_serv_solicitante", kTexto, 10, "Número do Serviço Solicitante"},
    {"responsavel", kTexto, 100, "Responsável"},
    {"cliente_entrega_orc", kTexto, 100, "Cliente de Entrega do Orçamento"},
    {"cod_produto", kInteiro, 0, ""},
    {"n_servico", kTexto, 10, "Nº do serviço"},
    {"cod_ordem_servico", kTexto, 10, ""},
    {"cod_os_completo", kTexto, 15, ""},
    {"descricao_ordem_servico", kTexto, 100, ""},
    {"guid_lm", kTexto, 50, ""},
    {"guid_solicitacao", kTexto, 50, ""},
    {"qtde_entregue", kNumero, 0, "Qtde. Entregue"},
    {"detalhe", kTexto, 100, ""},
    {"obs", kTexto, 1998, ""},
    {"qtde_solicitada_comprometida", kNumero, 0, ""},
    {"cod_orcamento", kInteiro, 0, ""},
    {"n_orcamento", kTexto, 20, ""},
    {"descricao_item_orcamento", kTexto, 500, ""},
    {"versao_orcamento", kTexto, 500, ""},
    {"cod_servico", kInteiro, 0, "Código do serviço"},
    {"titulo_servico", kTexto, 100, "Título do serviço"},
    {"qtde_solicitada_disponivel", kNumero, 0, ""},
    {"qtde_prod_total", kNumero, 0, "Qtde. Produzida"},
};

// The query's value in the target column's type; NULL stays NULL and a
// date of day 0 is no date.
Value NoTipo(const Column& c, const Value& v) {
  if (v.IsNull()) return v;
  // The target column decides, not the query: a cod_servico of 1520 becomes the text "1520" in
  // numero_serv_solicitante and stays the integer 1520 in cod_servico. Doubles match none of the
  // three tests and reach the last line.
  if (IsTextType(c.type)) return Value(v.AsString());
  if (IsIntegerType(c.type)) return Value(v.AsInteger());
  if (IsDateType(c.type)) return v.AsDateTime() == 0 ? Value() : Value::FromDateTime(v.AsDateTime());
  return Value(v.AsFloat());
}

// Writes one target row from one query row. Constructing it already appends the row, so it must be
// created once per result row. It holds references to both tables, which have to outlive it, and
// its setters return the object so that calls can be chained.
class Linha {
 public:
  Linha(const MemTable& q, size_t qr, MemTable& t) : q_(q), qr_(qr), t_(t), r_(t.AppendRow()) {}
  // Target field from the query column of the same or another name.
  Linha& Copiar(const char* campo, const char* coluna = nullptr) {
    // The column is looked up first because its type drives the conversion in NoTipo. Without
    // `coluna` the query must return a column named like the target.
    const size_t c = t_.ColumnIndex(campo);
    t_.Set(r_, c, NoTipo(t_.Columns()[c], q_.Get(qr_, coluna ? coluna : campo)));
    return *this;
  }
  Linha& Texto(const char* campo, const std::string& texto) {
    // The qualified name is needed: inside this class, plain Linha means the class itself. The
    // function cuts the text to the column's size, so a long customer name cannot overfill the 100
    // characters of produzido_para.
    exibicao::Linha(t_, r_, campo, texto);
    return *this;
  }
  std::string De(const char* coluna) const { return q_.Get(qr_, coluna).AsString(); }
  // The seven fields that each of the three queries returns under the target's own name. An alias
  // changed in DistribuidasSql or in SQLRastreioEstoque would break this shared list.
  Linha& Comuns() {
    for (const char* c : {"qtde_solicitada", "cod_solicitacao", "situacao", "dt_necessidade", "guid_solicitacao",
                          "qtde_entregue", "qtde_prod_total"})
      Copiar(c);
    return *this;
  }

 private:
  const MemTable& q_;
  size_t qr_;
  MemTable& t_;
  size_t r_;
};

// Number "1234" with version "2" gives "1234/2"; without a version the slash is dropped as well,
// leaving "1234".
std::string NumeroVersao(const Linha& l) {
  const std::string versao = l.De("versao_orcamento");
  return l.De("n_orcamento") + (versao.empty() ? "" : "/") + versao;
}

// The needs of the order joined with their requisition line and its
// distribution to a document of `modulo`.
std::string DistribuidasSql(const std::string& colunas, const std::string& juncoes, const char* modulo) {
  // The inner joins drop a need that has no distribution to this module, and a need distributed to
  // three documents gives three rows. `colunas` goes between two commas, so it must not be empty
  // or bring commas at its ends. `juncoes` must define the alias CLI, which the select list reads,
  // and may refer to OS and AUX because they are joined before it. `modulo` becomes part of the
  // SQL text, so it has to be a constant, as in both callers.
  return "select N.cod_os, N.cod_solicitacao, N.guid_solicitacao, SM.cod_produto, SM.situacao, SM.dt_necessidade,"
         " coalesce(SO.qtde, 0) as qtde_solicitada, SO.qtde_entregue, SO.guid_lm, " +
         colunas +
         ", CLI.codigo as cod_cliente, CLI.nome as nome_cliente, OS.codigo as cod_servico, OS.n_os as n_servico,"
         " OS.titulo as titulo_servico, OS.qtde_prod_total, AUX.codigo as cod_ordem_servico, AUX.cod_os_completo,"
         " AUX.subtitulo as descricao_ordem_servico"
         " from tos_solicitacao_necessidade N"
         " inner join tsol_max_os SO on SO.guid_pai = N.guid_solicitacao"
         " inner join tsol_max SM on SM.guid_linha = N.guid_solicitacao"
         " left join tos OS on OS.cod_empresa = SO.cod_empresa and OS.codigo = SO.cod_os"
         " left join tos_aux AUX on AUX.cod_empresa = SO.cod_empresa and AUX.cod_os = SO.cod_os and"
         " AUX.codigo = SO.cod_os_aux " +
         juncoes + " where N.cod_empresa = :COD_EMPRESA and N.cod_os = :COD_OS and SO.modulo_origem = '" + modulo +
         "' order by N.cod_solicitacao, SO.codigo";
}

// Appends one target row per query row and never clears the target, which lets the three sources
// collect in one table.
template <typename F>
void Carregar(const MemTable& q, MemTable& t, F linha) {
  for (size_t r = 0; r < q.RowCount(); ++r) {
    Linha l(q, r, t);
    linha(l);
  }
}

}  // namespace

// For this module SO.cod_os holds a budget code, and SO.guid_lm points to the budget item. The
// customer is found through the budget. All three are left joins, so a need whose budget or item
// is gone still appears, with those columns NULL.
std::string BLServico::SQLRastreioOrcamento() {
  return DistribuidasSql(
      "ORC.codigo as cod_orcamento, ORC.n_orcamento, ORC.versao_orcamento, ORC.responsavel,"
      " ORC.dt_previsao_entrega as prev_entrega_orc, ORC.dt_aprovacao as data_aprovacao_orc,"
      " ORC.cliente_entrega as cliente_entrega_orc, IT.descricao_item_orcamento, IT.n_pedido, IT.n_pedido_item",
      "left join torcamento ORC on ORC.cod_empresa = SO.cod_empresa and ORC.codigo = SO.cod_os"
      " left join tcliente CLI on CLI.cod_empresa = SO.cod_empresa and CLI.codigo = ORC.cod_cliente"
      " left join torcamento_itens IT on IT.cod_empresa = SO.cod_empresa and IT.guid_linha = SO.guid_lm",
      "P88");
}

// The requesting order's own customer: the distribution row names an order,
// not a budget.
std::string BLServico::SQLRastreioServico() {
  // OS is already joined by DistribuidasSql as the requesting order, so its planned date and
  // customer can be read without another join to tos.
  return DistribuidasSql("OS.dt_prevista as prev_entrega",
                         "left join tcliente CLI on CLI.cod_empresa = OS.cod_empresa and CLI.codigo = OS.cod_cliente",
                         "M14");
}

// Shows what is left for stock once the committed part is taken off. With qtde 10, 4 of them
// committed, and 5 delivered, 3 of those committed, the row has 6 requested, 4 committed and 2
// delivered. A fully committed line gives no row, and NULL quantities count as 0. OS is here the
// producing order itself, through N.cod_os, not a requesting one, so qtde_prod_total is that
// order's figure.
std::string BLServico::SQLRastreioEstoque() {
  return "select N.cod_os, N.cod_solicitacao, N.guid_solicitacao, SM.detalhe, SM.situacao, SM.obs, SM.dt_necessidade,"
         " coalesce(SM.qtde, 0) - coalesce(SM.qtde_comprometida, 0) as qtde_solicitada,"
         " coalesce(SM.qtde_comprometida, 0) as qtde_solicitada_comprometida,"
         " coalesce(SM.qtde_entregue, 0) - coalesce(SM.qtde_entregue_compromet, 0) as qtde_entregue,"
         " OS.dt_prevista as prev_entrega,"
         " coalesce(SM.qtde, 0) - coalesce(SM.qtde_comprometida, 0) as qtde_solicitada_disponivel,"
         " OS.qtde_prod_total"
         " from tos_solicitacao_necessidade N"
         " inner join tsol_max SM on SM.guid_linha = N.guid_solicitacao"
         " inner join tos OS on OS.cod_empresa = N.cod_empresa and OS.codigo = N.cod_os"
         " where N.cod_empresa = :COD_EMPRESA and N.cod_os = :COD_OS and"
         " coalesce(SM.qtde, 0) > coalesce(SM.qtde_comprometida, 0)"
         " order by N.cod_solicitacao";
}

// Defines the columns that the three loaders write to, so it has to run before any of them.
void BLServico::CriarClientRastreioServico(MemTable* pClient) {
  if (!pClient) throw std::runtime_error("CriarClientRastreioServico: O clientdataset não está criado");
  pClient->Clear();
  for (const Campo& c : kCampos) {
    Column col{c.nome, c.tipo, c.tamanho};
    col.label = c.rotulo;
    pClient->AddColumn(std::move(col));
  }
}

// A budget row reads, for example, "Orçamento: 1234/2-" followed by the customer's name. The
// fields set singly are either composed or have another name in the query; the list below holds
// those whose names agree.
void BLServico::CarregarClientRastreioServicoOrc(const MemTable& pQueryOrc, MemTable& pClientRastreioServico) {
  Carregar(pQueryOrc, pClientRastreioServico, [](Linha& l) {
    l.Texto("origem", "Orçamento")
        .Texto("produzido_para", "Orçamento: " + NumeroVersao(l) + "-" + l.De("nome_cliente"))
        .Texto("numero_versao_orc", NumeroVersao(l))
        .Copiar("cliente", "nome_cliente")
        .Copiar("pedido", "n_pedido")
        .Copiar("pedido_item", "n_pedido_item");
    for (const char* c : {"cod_orcamento", "n_orcamento", "versao_orcamento", "descricao_item_orcamento",
                          "responsavel", "cliente_entrega_orc", "prev_entrega_orc", "data_aprovacao_orc", "n_servico",
                          "cod_servico", "titulo_servico", "cod_produto", "guid_lm"})
      l.Copiar(c);
    l.Comuns();
  });
}

// Here the customer and the order fields belong to the order that asked for the production. Its
// code goes both into the text column numero_serv_solicitante and, through the list, into
// cod_servico.
void BLServico::CarregarClientRastreioServicoServ(const MemTable& pQueryServ, MemTable& pClientRastreioServico) {
  Carregar(pQueryServ, pClientRastreioServico, [](Linha& l) {
    l.Texto("origem", "Serviço")
        .Texto("produzido_para", "Serviço: " + l.De("cod_servico") + " " + l.De("titulo_servico"))
        .Copiar("numero_serv_solicitante", "cod_servico")
        .Copiar("cliente", "nome_cliente");
    for (const char* c : {"prev_entrega", "n_servico", "cod_ordem_servico", "cod_os_completo",
                          "descricao_ordem_servico", "cod_servico", "titulo_servico", "cod_produto", "guid_lm"})
      l.Copiar(c);
    l.Comuns();
  });
}

// Stock has no customer, budget or requesting order, so those columns are not filled and
// produzido_para is just the word.
void BLServico::CarregarClientRastreioServicoEst(const MemTable& pQueryEst, MemTable& pClientRastreioServico) {
  Carregar(pQueryEst, pClientRastreioServico, [](Linha& l) {
    l.Texto("origem", "Estoque").Texto("produzido_para", "Estoque");
    for (const char* c : {"detalhe", "obs", "qtde_solicitada_comprometida", "qtde_solicitada_disponivel"}) l.Copiar(c);
    l.Comuns();
  });
}

// Rows come grouped by source: budgets, then orders, then stock. If a later query fails, the
// exception leaves the rows of the earlier sources in the caller's table.
void BLServico::CarregarRastreioServico(data::Connection& pConnection, int64_t pCodEmpresa, int64_t pCodServico,
                                        MemTable& pClientServicoRastreio) {
  CriarClientRastreioServico(&pClientServicoRastreio);
  // Tested after the columns are created, so order code 0 still gives a table with its full
  // structure, without rows and without a query.
  if (pCodServico == 0) return;
  const data::Params p{{"COD_EMPRESA", pCodEmpresa}, {"COD_OS", pCodServico}};
  CarregarClientRastreioServicoOrc(pConnection.Query(SQLRastreioOrcamento(), p), pClientServicoRastreio);
  CarregarClientRastreioServicoServ(pConnection.Query(SQLRastreioServico(), p), pClientServicoRastreio);
  CarregarClientRastreioServicoEst(pConnection.Query(SQLRastreioEstoque(), p), pClientServicoRastreio);
}

void BLServico::CarregarRastreioServico(data::Connection& pConnection, int64_t pCodEmpresa, int64_t pCodServico,
                                        std::string& pMemTableJSonString) {
  // Emptied first, so a failed load does not leave the caller with the text of an earlier one. The
  // rows gather in a local table, and no partial result reaches the string.
  pMemTableJSonString.clear();
  MemTable t;
  CarregarRastreioServico(pConnection, pCodEmpresa, pCodServico, t);
  pMemTableJSonString = VYNFDTransport::ConvertToString(t);
}

}  // namespace vyn
