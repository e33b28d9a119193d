// Service-order tracing: the three statements, the layout and the
// framework's routine that fills a client dataset from them.
#include "framework/util/db/rastreio_servico.h"

#include <exception>
#include <functional>
#include <string>

#include "core/regional.h"
#include "framework/data/facade/juv_connection.h"
#include "framework/data/facade/vyn_query.h"
#include "framework/util/texto_basico.h"

namespace vyn::util {
namespace {

constexpr FieldType kTexto = FieldType::dtAnsiString, kNumero = FieldType::dtDouble,
                    kData = FieldType::dtDateTime, kInteiro = FieldType::dtInt32;

// The needs of the order joined with their requisition line and its
// distribution to a document of `modulo`.
std::string DistribuidasSql(const std::string& colunas, const std::string& juncoes, const char* modulo) {
  // `colunas` goes into the middle of the select list and must not end in a comma; `juncoes` has
  // to define the alias CLI, which the shared columns read. The inner joins drop a need without a
  // distribution, and a need with several distributions gives a row for each. The left joins keep
  // the row when the order is not found, its columns then being NULL. `modulo` is placed in the
  // text as a literal, so it has to stay a constant of the code, as with the two callers here.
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

data::Params ParametrosRastreio(int codEmpresa, int codOS) {
  data::Params p;
  // Order 0 means no order: both parameters go as typed NULLs, and since a comparison with NULL is
  // never true in SQL, the statements still run but select no row. The dataset then ends up laid
  // out and empty.
  if (codOS == 0) {
    p.SetNull("COD_EMPRESA", FieldType::dtInt32);
    p.SetNull("COD_OS", FieldType::dtInt32);
  } else {
    p.Set("COD_EMPRESA", Value(codEmpresa));
    p.Set("COD_OS", Value(codOS));
  }
  return p;
}

TTipoBanco TipoDoDialeto(const data::TJUVConnection& c) {
  // Only PostgreSQL is told apart; any other driver kind is treated as SQL Server.
  return c.Dialect().Kind() == data::DriverKind::kPG ? TTipoBanco::tbPostgreSQL : TTipoBanco::tbSQLServer;
}

// One appended row of the client dataset from the current query row.
class LinhaRastreio {
 public:
  // Keeps references to the query's table and the dataset, so it must not outlive the step for its
  // row. Preencher builds a new one for each row, after Append, because the writes go to the
  // dataset's current record.
  LinhaRastreio(const MemTable& q, size_t r, DataSet& d) : q_(q), r_(r), d_(d) {}
  // `campo` is the name in the layout and `coluna` the name in the query, given only where the two
  // differ. The value is converted to the type of the target column, not that of the query column.
  void Copiar(const char* campo, const char* coluna = nullptr) {
    Field& f = d_.FieldByName(campo);
    f.SetValue(ValorRastreio(d_.Table().Columns()[f.ColumnIndex()], q_.Get(r_, coluna ? coluna : campo)));
  }
  // Writes the text straight to the field, without the conversion of ValorRastreio.
  void Texto(const char* campo, std::string texto) { d_.FieldByName(campo).SetValue(Value(std::move(texto))); }
  std::string De(const char* coluna) const { return q_.Get(r_, coluna).AsString(); }
  const Value& Valor(const char* coluna) const { return q_.Get(r_, coluna); }

 private:
  const MemTable& q_;
  size_t r_;
  DataSet& d_;
};

// Appends one row per query row, controls disabled meanwhile (also when a
// row fails), and leaves the dataset on its first row.
void Preencher(const MemTable& q, DataSet& d, const std::function<void(LinhaRastreio&)>& linha) {
  d.DisableControls();
  try {
    for (size_t r = 0; r < q.RowCount(); ++r) {
      d.Append();
      LinhaRastreio l(q, r, d);
      linha(l);
      d.Post();
    }
    d.First();
  } catch (...) {
    // Only the row still being inserted is dropped; rows already posted stay, which is what lets a
    // failed step keep the earlier ones. Leaving it pending would hand the caller a dataset in the
    // middle of an insert.
    if (d.State() == DataSetState::dsInsert) d.Cancel();
    d.EnableControls();
    throw;
  }
  d.EnableControls();
}

std::string NumeroVersao(const LinhaRastreio& l) {
  const std::string versao = l.De("versao_orcamento");
  // Number "123" with version "2" gives "123/2"; with an empty version the slash is left out and
  // "123" remains.
  return l.De("n_orcamento") + (versao.empty() ? "" : "/") + versao;
}

void LinhaOrcamento(LinhaRastreio& l) {
  l.Texto("origem", "Orçamento");
  // For quotation 123, version 2 and customer "ACME" this gives "Orçamento: 123/2-ACME".
  l.Texto("produzido_para", "Orçamento: " + NumeroVersao(l) + "-" + l.De("nome_cliente"));
  l.Texto("numero_versao_orc", NumeroVersao(l));
  // These three fields have other names in the query than in the layout; the names in the list
  // below are the same in both, and each must exist in the statement and in the layout.
  l.Copiar("pedido", "n_pedido");
  l.Copiar("pedido_item", "n_pedido_item");
  l.Copiar("cliente", "nome_cliente");
  for (const char* c : {"cod_servico", "n_servico", "titulo_servico", "cod_orcamento", "n_orcamento",
                        "qtde_solicitada", "cod_solicitacao", "situacao", "responsavel", "cliente_entrega_orc",
                        "prev_entrega_orc", "data_aprovacao_orc", "dt_necessidade", "cod_produto",
                        "guid_solicitacao", "qtde_entregue", "guid_lm", "versao_orcamento",
                        "descricao_item_orcamento", "qtde_prod_total", "obs_para_producao"})
    l.Copiar(c);
}

void LinhaServico(LinhaRastreio& l) {
  l.Texto("origem", "Serviço");
  // Order code 45 titled "Base" gives "Serviço: 45 Base". The code is used here, while the order's
  // number goes to numero_serv_solicitante and n_servico.
  l.Texto("produzido_para", "Serviço: " + l.De("cod_servico") + " " + l.De("titulo_servico"));
  l.Copiar("cliente", "nome_cliente");
  l.Copiar("numero_serv_solicitante", "n_servico");
  for (const char* c : {"qtde_solicitada", "cod_solicitacao", "situacao", "prev_entrega", "dt_necessidade",
                        "n_servico", "cod_ordem_servico", "cod_produto", "guid_solicitacao", "cod_os_completo",
                        "descricao_ordem_servico", "guid_lm", "qtde_entregue", "cod_servico", "titulo_servico",
                        "qtde_prod_total"})
    l.Copiar(c);
}

void LinhaEstoque(LinhaRastreio& l) {
  l.Texto("origem", "Estoque");
  // Stock has no requester, so the text is fixed; the customer, quotation and service fields of
  // the row are not set.
  l.Texto("produzido_para", "Estoque");
  for (const char* c : {"qtde_solicitada", "cod_solicitacao", "situacao", "detalhe", "qtde_entregue", "obs",
                        "guid_solicitacao", "qtde_solicitada_disponivel", "dt_necessidade", "qtde_prod_total"})
    l.Copiar(c);
  // Through its text form, as the field was assigned: 15 significant digits.
  const Value& comprometida = l.Valor("qtde_solicitada_comprometida");
  l.Texto("qtde_solicitada_comprometida", comprometida.IsNull() ? std::string() : FloatToStr(comprometida.AsFloat()));
}

// Result turns true only once the new layout is open. A missing dataset is answered with a
// message, but an exception raised here leaves RastreioServico, unlike those of the later steps,
// which Etapa turns into a result.
TRetornoPadrao PreparaDataSet(DataSet* d) {
  TRetornoPadrao r;
  if (!d) {
    r.msg_retorno = "O clientdataset não está criado";
    return r;
  }
  d->DisableControls();
  try {
    // The dataset is closed before its data is exchanged for the empty layout and opened again
    // after it, so rows of an earlier trace are gone before the first step appends.
    d->Close();
    d->SetData(LayoutRastreioServico(CamposRastreioServico().size()));
    d->Open();
  } catch (...) {
    d->EnableControls();
    throw;
  }
  d->EnableControls();
  r.Result = true;
  return r;
}

// Runs one of the three statements and appends its rows through `linha`. The try covers the query
// as well as the filling, so a field name that is not found or a value that cannot be converted is
// also reported as a failed step. Only exceptions derived from std::exception are turned into a
// result.
TRetornoPadrao Etapa(data::TJUVConnection& c, const std::string& sql, const data::Params& p, DataSet& d,
                     void (*linha)(LinhaRastreio&)) {
  TRetornoPadrao r;
  r.Result = true;
  try {
    data::VYNQuery q(&c);
    q.SetSQL(AjustaSelectFrist(TipoDoDialeto(c), sql));
    q.Parameters() = p;
    // Open answers a table that Preencher reads by reference, so the query object has to live
    // until the filling is done.
    Preencher(q.Open(), d, linha);
  } catch (const std::exception& e) {
    r.Result = false;
    r.msg_retorno = std::string("Erro ao realizar rastreio de serviço. Mensagem: ") + e.what();
  }
  return r;
}

}  // namespace

const std::vector<CampoRastreio>& CamposRastreioServico() {
  // The order is part of the contract: LayoutRastreioServico cuts the list from the end, so
  // `obs_para_producao` has to stay last for a layout of 35 fields to leave out exactly that one.
  // A field inserted before it changes what such a layout holds. The size is 0 for the number,
  // date and integer fields.
  static const std::vector<CampoRastreio> campos = {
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
      {"obs_para_producao", kTexto, 100, "Obs Para Produção"},
  };
  return campos;
}

MemTable LayoutRastreioServico(size_t quantos) {
  MemTable t;
  const auto& campos = CamposRastreioServico();
  // A count above the length of the list yields all the fields, and 0 yields a table without
  // columns.
  for (size_t i = 0; i < quantos && i < campos.size(); ++i) {
    Column col{campos[i].nome, campos[i].tipo, campos[i].tamanho};
    col.label = campos[i].rotulo;
    t.AddColumn(std::move(col));
  }
  return t;
}

std::string SQLRastreioOrcamento() {
  // The aliases give the quotation's dates and delivery customer the names of the layout, so
  // LinhaOrcamento can copy them without a second name. In these joins SO.cod_os is matched with
  // the quotation's code and SO.guid_lm with the quotation item's line. Both are left joins: a
  // need whose quotation or item is not found still gives a row.
  return DistribuidasSql(
      "ORC.codigo as cod_orcamento, ORC.n_orcamento, ORC.versao_orcamento, ORC.responsavel,"
      " ORC.dt_previsao_entrega as prev_entrega_orc, ORC.dt_aprovacao as data_aprovacao_orc,"
      " ORC.cliente_entrega as cliente_entrega_orc, IT.descricao_item_orcamento, IT.obs_para_producao,"
      " IT.n_pedido, IT.n_pedido_item",
      "left join torcamento ORC on ORC.cod_empresa = SO.cod_empresa and ORC.codigo = SO.cod_os"
      " left join tcliente CLI on CLI.cod_empresa = SO.cod_empresa and CLI.codigo = ORC.cod_cliente"
      " left join torcamento_itens IT on IT.cod_empresa = SO.cod_empresa and IT.guid_linha = SO.guid_lm",
      "P88");
}

// The requesting order's own customer: the distribution row names an order,
// not a budget.
std::string SQLRastreioServico() {
  return DistribuidasSql("OS.dt_prevista as prev_entrega",
                         "left join tcliente CLI on CLI.cod_empresa = OS.cod_empresa and CLI.codigo = OS.cod_cliente",
                         "M14");
}

std::string SQLRastreioEstoque() {
  // Takes the part of each requisition line that is not committed. With 10 requested and 4
  // committed, 6 is shown as requested and 4 as committed; with 5 delivered, 1 of them for the
  // committed part, 4 is shown as delivered. A line with 10 of 10 committed fails the `>` in the
  // condition and gives no row. The distributions are not joined, so they do not multiply the
  // lines here.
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

Value ValorRastreio(const Column& c, const Value& v) {
  // Tested before the conversions, so that a missing quantity does not turn into a number. Types
  // that are neither text, integer nor date fall through to the floating-point conversion at the
  // end.
  if (v.IsNull()) return v;
  if (IsTextType(c.type)) return Value(v.AsString());
  if (IsIntegerType(c.type)) return Value(v.AsInteger());
  if (IsDateType(c.type)) return v.AsDateTime() == 0 ? Value() : Value::FromDateTime(v.AsDateTime());
  return Value(v.AsFloat());
}

TRetornoPadrao RastreioServico(data::TJUVConnection& pConnection, int pCodEmpresa, int pCodOS,
                               DataSet* pClientServicoRastreio) {
  // The layout has to be in place before any step, since the row functions look the fields up by
  // name.
  TRetornoPadrao r = PreparaDataSet(pClientServicoRastreio);
  if (!r.Result) return r;
  // The same two parameters serve all three statements, which use the same parameter names.
  const data::Params p = ParametrosRastreio(pCodEmpresa, pCodOS);
  DataSet& d = *pClientServicoRastreio;
  r = Etapa(pConnection, SQLRastreioOrcamento(), p, d, LinhaOrcamento);
  // Each step replaces `r`, so the caller gets the result of the last step that ran, with the
  // message of the failing one if there was a failure.
  if (r.Result) r = Etapa(pConnection, SQLRastreioServico(), p, d, LinhaServico);
  if (r.Result) r = Etapa(pConnection, SQLRastreioEstoque(), p, d, LinhaEstoque);
  return r;
}

}  // namespace vyn::util
