/*
 * Runs the modal searches: the kind picks a table, a definition name, a condition and a title, and
 * the answer is the chosen record's key. Executa branches by kind; apart from products, a kind
 * with a table goes through MostraGenerica, which checks company and connection and opens a window
 * on the stack. The product branch makes the same checks but keeps its window in a member while it
 * is shown. Both end in MostraJanela, which finishes the set-up before exec blocks.
 * InstalaPesquisaJUV has to run before CriaPesquisaJUV can answer this component.
 */
#include "framework/ui/pesquisa_juv.h"

#include <QApplication>

#include <optional>

#include "core/regional.h"
#include "core/register_log.h"
#include "framework/data/juv_connection.h"
#include "framework/ui/controles_comum.h"
#include "framework/ui/fm_pesquisa_produto.h"

namespace vyn::ui {

namespace {

void Registra(const std::string& texto) { RegisterLog::Log("PesquisaJUV: " + texto, LogColor::clRed); }

// What a kind's window is opened on.
struct TJanelaDoTipo {
  std::string tabela, nomePesquisa, condicao, titulo;
};

// The brackets keep an "or" inside one part from reaching into the other: "a = 1 or b = 2" with "c
// = 3" gives "(a = 1 or b = 2) and (c = 3)". A blank part drops out and the other comes back
// without brackets.
std::string Junta(const std::string& a, const std::string& b) {
  if (Trim(a).empty()) return b;
  if (Trim(b).empty()) return a;
  return "(" + a + ") and (" + b + ")";
}

// The company code, read from the component's company table; none without one.
std::optional<int> Empresa(const TPesquisa& c) {
  const Field* f = c._TBEmpresa && c._TBEmpresa->Active() ? c._TBEmpresa->FindField("codigo") : nullptr;
  // No table, a closed table and a table without the column all end here.
  if (f == nullptr) {
    Registra("sem _TBEmpresa aberta com \"codigo\": nada escolhido");
    return std::nullopt;
  }
  return static_cast<int>(f->AsInteger());
}

// Without one of its own the component searches on the caller's result
// table's connection, else the default one.
data::TJUVConnection* Conexao(const TPesquisa& c) {
  if (c._Connection) return c._Connection;
  if (c._TTBPesquisa && c._TTBPesquisa->Connection()) return c._TTBPesquisa->Connection();
  return data::XConexaoPadrao();
}

// Shows `f` set up for the component and the kind; the chosen key, empty
// when the user cancelled.
std::string MostraJanela(TPesquisa& c, TFMPesquisa& f, int empresa, const TJanelaDoTipo& j) {
  data::TJUVConnection* conexao = Conexao(c);
  f.SetConexaoConsulta(conexao);
  f.SetConexaoResultado(conexao);
  f.Xtabela = j.tabela;
  f.XNomePesquisa = j.nomePesquisa;
  f.XCodEmpresa = empresa;
  f.xFiltrado = c._TrazerFiltrado;
  // Without a title of the kind's own the window keeps the one it was built with.
  if (!j.titulo.empty()) f.setWindowTitle(QString::fromStdString(j.titulo));
  f.BtnUserButton1->setText(QString::fromStdString(c.UserCaption1));
  f.BtnUserButton2->setText(QString::fromStdString(c.UserCaption2));
  // The component's handlers take the buttons' clicks.
  for (const auto& par : {std::pair{f.BtnUserButton1, &c.UserButtom1}, std::pair{f.BtnUserButton2, &c.UserButtom2}}) {
    QPushButton* botao = par.first;
    const TPesquisa::TUserButtom* acao = par.second;
    // Removes the click handlers the window connected itself, leaving the component's as the one
    // that runs.
    QObject::disconnect(botao, &QPushButton::clicked, nullptr, nullptr);
    // The handler is looked up at the click through a pointer into the component, which must
    // therefore outlive the window.
    QObject::connect(botao, &QPushButton::clicked, &f, [botao, acao] {
      if (*acao) (*acao)(botao, nullptr);
    });
  }
  std::string condicao = j.condicao;
  if (data::TTB* resultado = c._TTBPesquisa) {
    resultado->PacketRecords = 0;
    resultado->SetSqlFiltered(false);
    f.SetTabelaResultado(resultado);
    // The caller's filter counts only together with a result table; without one the kind's
    // condition stands alone.
    condicao = Junta(condicao, c.xFiltro2);
  }
  f.Xfiltro2 = condicao;
  f.exec();
  if (!f.XOK) return {};
  const data::TTB& tb = f.Resultado();
  // Confirming on a closed or empty result answers the same "" as cancelling.
  return tb.Active() && !tb.IsEmpty() ? tb.RetornaValoresIndicePrimario() : std::string();
}

// Opens the generic window for a kind whose own window is not built.
std::string MostraGenerica(TPesquisa& c, const TJanelaDoTipo& j) {
  const std::optional<int> empresa = Empresa(c);
  if (!empresa) return {};
  if (!Conexao(c)) {
    Registra("sem conexão: nada escolhido");
    return {};
  }
  // Lives on the stack: the window is gone when the search returns, and nothing carries over to
  // the next one.
  TFMPesquisa f(QApplication::activeWindow());
  return MostraJanela(c, f, *empresa, j);
}

// The kinds that search TFORNECE. tpFornecedorGeral is among them although it has no condition, so
// it lists the table whatever "tipo" holds.
bool Fornecedor(TTTelaPesquisa t) {
  using enum TTTelaPesquisa;
  return t == tpFornecedor || t == tpVendedor || t == tpTransportadora || t == tpFornecedorGeral ||
         t == tpFornecedorTransportadora;
}

}  // namespace

std::string CondicaoTipoFornecedor(TTTelaPesquisa tipo) {
  switch (tipo) {
    case TTTelaPesquisa::tpVendedor: return "((tipo = 2) or (tipo = 3))";
    case TTTelaPesquisa::tpTransportadora: return "(tipo = 1)";
    // A null "tipo" counts as 0: such a record is listed for tpFornecedor and
    // tpFornecedorTransportadora, but not for tpVendedor or tpTransportadora.
    case TTTelaPesquisa::tpFornecedor: return "((tipo = 0) or (tipo is null))";
    case TTTelaPesquisa::tpFornecedorTransportadora: return "((tipo = 1) or (tipo = 0) or (tipo is null))";
    default: return {};
  }
}

// The base component knows the chart of accounts alone; for another kind it answers "" without
// opening a window.
std::string TPesquisaGeral::Executa() { return ExecutaPlanoContas(); }

std::string TPesquisaGeral::ExecutaPlanoContas() {
  TJanelaDoTipo j{"TTP_MOVI", {}, {}, {}};
  switch (TipoTelaPesquisa) {
    // Groups of accounts cannot be chosen here: they are not listed.
    case TTTelaPesquisa::tpPlanoContasPagar:
      j.condicao = "TIPO = 'S' and lancavel <> 0", j.titulo = "Plano de Contas - Pagar";
      break;
    case TTTelaPesquisa::tpPlanoContasReceber:
      j.condicao = "TIPO = 'E' and lancavel <> 0", j.titulo = "Plano de Contas - Receber";
      break;
    case TTTelaPesquisa::tpPlanoContasTodos: j.titulo = "Plano de Contas - Geral"; break;
    default: return {};
  }
  // With "nivel = 3" as the addition, the payable search runs on "(TIPO = 'S' and lancavel <> 0)
  // and (nivel = 3)"; MostraJanela may join xFiltro2 to that in the same way.
  j.condicao = Junta(j.condicao, _WhereAdicional);
  return MostraGenerica(*this, j);
}

// Constructor and destructor are defined here because the unique_ptr member needs the complete
// TFMPesquisa_, which the header only declares.
TPesquisaJUV::TPesquisaJUV() = default;
TPesquisaJUV::~TPesquisaJUV() = default;

std::string TPesquisaJUV::ExecutaProduto() {
  const std::optional<int> empresa = Empresa(*this);
  if (!empresa) return {};
  if (!Conexao(*this)) {
    Registra("sem conexão: nada escolhido");
    return {};
  }
  if (!formPesquisa_) {
    formPesquisa_ = std::make_unique<TFMPesquisa_>(QApplication::activeWindow());
    formPesquisa_->SetConexao(Conexao(*this));
  }
  // Asked before the search window is shown, since that window would then be the active one.
  const QWidget* ativa = QApplication::activeWindow();
  const bool cadastro = ativa && NomeDaClasse(*ativa) == "TFMProduto";
  std::string chave;
  try {
    chave = MostraJanela(*this, *formPesquisa_, *empresa, {"TPRODUTO", cadastro ? _NomePesquisa : std::string(), {}, {}});
  } catch (...) {
    // The window must also go when the search throws, or xFormPesquisa would go on answering it
    // and the next search would reuse it.
    formPesquisa_.reset();
    throw;
  }
  formPesquisa_.reset();
  return chave;
}

std::string TPesquisaJUV::Executa() {
  const TTTelaPesquisa t = TipoTelaPesquisa;
  using enum TTTelaPesquisa;
  if (t == tpProduto) return ExecutaProduto();
  if (t == tpProcessoProdutivo) return MostraGenerica(*this, {"TPRO_PRO", {}, {}, "Pesquisa por Processo Produtivo"});
  if (Fornecedor(t)) return MostraGenerica(*this, {"TFORNECE", _NomePesquisa, CondicaoTipoFornecedor(t), {}});
  if (t == tpNotaFiscal) return MostraGenerica(*this, {"TNOTA_FISCAL", _NomePesquisa, {}, {}});
  // What is left are the account kinds; ExecutaPlanoContas answers "" for a value it does not
  // know.
  return ExecutaPlanoContas();
}

void InstalaPesquisaJUV() {
  // The factory passes on the kind and ignores the table argument.
  SetFabricaPesquisaJUV([](TTTelaPesquisa tipo, data::TTB*) -> std::unique_ptr<TPesquisaGeral> {
    auto p = std::make_unique<TPesquisaJUV>();
    p->TipoTelaPesquisa = tipo;
    return p;
  });
}

}  // namespace vyn::ui
