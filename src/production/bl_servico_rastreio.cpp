// For whom and from where an order's production is requested: each
// requisition need of the order, from a customer budget, another order or
// stock, with its quantities and the dates that matter.
#include <stdexcept>
#include <string>

#include "framework/data/connection/connection.h"
#include "framework/util/db/rastreio_servico.h"
#include "production/bl_servico.h"
#include "production/linha_exibicao.h"
#include "messaging/dataset_transport.h"

namespace vyn {
namespace {

// The service-order logic's layout: the shared one without
// `obs_para_producao`.
constexpr size_t kCamposRastreio = 35;

// Writes one row of the tracking table. The setters return the object itself, so a loader can
// chain them. It holds references to both the query and the target, so it must not outlive either
// one.
class Linha {
 public:
  // The target row is appended as soon as the object exists. If a later copy throws, the partly
  // filled row stays in the table.
  Linha(const MemTable& q, size_t qr, MemTable& t) : q_(q), qr_(qr), t_(t), r_(t.AppendRow()) {}
  // Target field from the query column of the same or another name.
  Linha& Copiar(const char* campo, const char* coluna = nullptr) {
    // The target column's definition goes to the conversion together with the raw query value, so
    // the layout and not the query decides the stored form.
    const size_t c = t_.ColumnIndex(campo);
    t_.Set(r_, c, util::ValorRastreio(t_.Columns()[c], q_.Get(qr_, coluna ? coluna : campo)));
    return *this;
  }
  Linha& Texto(const char* campo, const std::string& texto) {
    exibicao::Linha(t_, r_, campo, texto);
    return *this;
  }
  // Reads the query row, not the target, so composed texts don't depend on which fields have
  // already been filled.
  std::string De(const char* coluna) const { return q_.Get(qr_, coluna).AsString(); }
  // Fields that all three origins share under the same name; each of the three queries has to
  // return them.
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

// Number "120" with version "2" gives "120/2"; with an empty version the slash is left out and the
// result is "120".
std::string NumeroVersao(const Linha& l) {
  const std::string versao = l.De("versao_orcamento");
  return l.De("n_orcamento") + (versao.empty() ? "" : "/") + versao;
}

// Adds one target row per query row after the rows already present, which lets the three loaders
// fill the same table in turn.
template <typename F>
void Carregar(const MemTable& q, MemTable& t, F linha) {
  for (size_t r = 0; r < q.RowCount(); ++r) {
    Linha l(q, r, t);
    linha(l);
  }
}

}  // namespace

std::string BLServico::SQLRastreioOrcamento() { return util::SQLRastreioOrcamento(); }
std::string BLServico::SQLRastreioServico() { return util::SQLRastreioServico(); }
std::string BLServico::SQLRastreioEstoque() { return util::SQLRastreioEstoque(); }

// Must run before the loaders, because they look up target fields by name and need the columns to
// exist.
void BLServico::CriarClientRastreioServico(MemTable* pClient) {
  if (!pClient) throw std::runtime_error("CriarClientRastreioServico: O clientdataset não está criado");
  pClient->Clear();
  const MemTable layout = util::LayoutRastreioServico(kCamposRastreio);
  for (const Column& col : layout.Columns()) pClient->AddColumn(col);
}

void BLServico::CarregarClientRastreioServicoOrc(const MemTable& pQueryOrc, MemTable& pClientRastreioServico) {
  Carregar(pQueryOrc, pClientRastreioServico, [](Linha& l) {
    l.Texto("origem", "Orçamento")
        .Texto("produzido_para", "Orçamento: " + NumeroVersao(l) + "-" + l.De("nome_cliente"))
        .Texto("numero_versao_orc", NumeroVersao(l))
        .Copiar("cliente", "nome_cliente")
        .Copiar("pedido", "n_pedido")
        .Copiar("pedido_item", "n_pedido_item");
    // These fields have the same name on both sides; the renamed ones are handled in the chain
    // above.
    for (const char* c : {"cod_orcamento", "n_orcamento", "versao_orcamento", "descricao_item_orcamento",
                          "responsavel", "cliente_entrega_orc", "prev_entrega_orc", "data_aprovacao_orc", "n_servico",
                          "cod_servico", "titulo_servico", "cod_produto", "guid_lm"})
      l.Copiar(c);
    l.Comuns();
  });
}

void BLServico::CarregarClientRastreioServicoServ(const MemTable& pQueryServ, MemTable& pClientRastreioServico) {
  Carregar(pQueryServ, pClientRastreioServico, [](Linha& l) {
    // The requesting service's code is stored twice, as numero_serv_solicitante here and under its
    // own name in the loop below.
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

void BLServico::CarregarClientRastreioServicoEst(const MemTable& pQueryEst, MemTable& pClientRastreioServico) {
  Carregar(pQueryEst, pClientRastreioServico, [](Linha& l) {
    // Stock has no customer or order behind it, so the origin and the produced-for text are fixed.
    l.Texto("origem", "Estoque").Texto("produzido_para", "Estoque");
    for (const char* c : {"detalhe", "obs", "qtde_solicitada_comprometida", "qtde_solicitada_disponivel"}) l.Copiar(c);
    l.Comuns();
  });
}

void BLServico::CarregarRastreioServico(data::Connection& pConnection, int64_t pCodEmpresa, int64_t pCodServico,
                                        MemTable& pClientServicoRastreio) {
  CriarClientRastreioServico(&pClientServicoRastreio);
  // A zero service leaves a table with its columns and no rows, and no query is run.
  if (pCodServico == 0) return;
  const data::Params p{{"COD_EMPRESA", pCodEmpresa}, {"COD_OS", pCodServico}};
  // The call order sets the row order: budgets, then services, then stock.
  CarregarClientRastreioServicoOrc(pConnection.Query(SQLRastreioOrcamento(), p), pClientServicoRastreio);
  CarregarClientRastreioServicoServ(pConnection.Query(SQLRastreioServico(), p), pClientServicoRastreio);
  CarregarClientRastreioServicoEst(pConnection.Query(SQLRastreioEstoque(), p), pClientServicoRastreio);
}

void BLServico::CarregarRastreioServico(data::Connection& pConnection, int64_t pCodEmpresa, int64_t pCodServico,
                                        std::string& pMemTableJSonString) {
  // Emptied first, so a query that throws doesn't leave the caller with text from an earlier call.
  pMemTableJSonString.clear();
  MemTable t;
  CarregarRastreioServico(pConnection, pCodEmpresa, pCodServico, t);
  pMemTableJSonString = VYNFDTransport::ConvertToString(t);
}

}  // namespace vyn
