/*
 * Runs a partner search on TFORNECE by adding a group of optional filter boxes to the generic
 * search window. The entry function sets connection, partner kind and company, opens the lookup
 * lists and shows the window. The lists are refiltered through callbacks that read the company and
 * the parent choice at the moment they run. When a search is run, the boxes are gathered into one
 * filter structure, which becomes extra conditions with bound values. The product table's current
 * record is shared state: the product box, the product window and the filter all rely on it.
 */
#include "framework/ui/search/fm_pesquisa_fornecedor.h"

#include <QApplication>
#include <QGridLayout>
#include <QKeyEvent>
#include <QLabel>

#include "core/regional.h"
#include "core/register_log.h"
#include "framework/ui/search/combo_tabela.h"
#include "framework/ui/search/pesquisa_gemeos.h"

namespace vyn::ui {

namespace {

void Registra(const std::string& texto) { RegisterLog::Log("Pesquisa de fornecedores: " + texto, LogColor::clRed); }

std::unique_ptr<data::TTB> Tabela(const char* nome, const char* tabela) {
  auto tb = std::make_unique<data::TTB>(nome);
  tb->SetTableName(tabela);
  tb->_TabelaVaziaPrimeiraExecucao = false;  // a list is read whole at once
  return tb;
}

// A null code becomes nullopt, so the matching filter field stays unset instead of carrying a null
// value.
std::optional<Value> Codigo(const TComboTabela& caixa) {
  const Value v = caixa.Valor("codigo");
  return v.IsNull() ? std::nullopt : std::optional<Value>(v);
}

}  // namespace

TFMPesqFornecedor::TFMPesqFornecedor(QWidget* parent) : TFMPesquisa(parent) {
  setObjectName("FMPesqFornecedor");
  variante_.secaoNome = "NOME_PESQ_PAD_FORN";
  variante_.secaoOpcao = "OPCAO_PESQ_PAD_FUNC";
  variante_.secaoAtivo = "ATIVO_PESQ_PAD_FUNC";
  variante_.secaoFonetica = "BUSFONETICA_PESQ_ITEM";
  variante_.prefixoVisoes = "PESQ_PADRAO_FORNECE";
  variante_.alturaTela = 0.8;
  variante_.indicePadrao = "cod_empresa";
  variante_.caixaData = false;
  TBFamilia = Tabela("TBFamilia", "TFAMILIA");
  TBGrupo = Tabela("TBGrupo", "TFAMGRP");
  TBGrupoServTerc = Tabela("TBGrupoServTerc", "TGRUPO_SERV_TERCEIRO");
  TBSubGrupoServTerc = Tabela("TBSubGrupoServTerc", "TSUB_GRUPO_SERV_TER");
  TBTipoME = Tabela("TBTipoME", "TTIPO_ME");
  TBFormatoME = Tabela("TBFormatoME", "TFORMATO_ME");
  TBProduto = Tabela("TBProduto", "TPRODUTO");

  RGFornecedor = new QGroupBox("Filtrar Fornecedores que forneçam:", this);
  RGFornecedor->setObjectName("RGFornecedor");
  const auto combo = [this](const char* nome, data::TTB* tb, const char* campo) {
    auto* c = new TComboTabela(tb, campo, RGFornecedor);
    c->setObjectName(nome);
    return c;
  };
  edFamilia = combo("edFamilia", TBFamilia.get(), "nome");
  edGrupo = combo("edGrupo", TBGrupo.get(), "nome");
  edGrupoServTerc = combo("edGrupoServTerc", TBGrupoServTerc.get(), "descricao");
  edSubGrupoServTerc = combo("edSubGrupoServTerc", TBSubGrupoServTerc.get(), "descricao");
  edTipoME = combo("edTipoME", TBTipoME.get(), "descricao");
  edFormatoME = combo("edFormatoME", TBFormatoME.get(), "descricao");
  TBCCodProduto = new QLineEdit(RGFornecedor);
  TBCCodProduto->setObjectName("TBCCodProduto");
  Edit1 = new QLineEdit(RGFornecedor);
  Edit1->setObjectName("Edit1");
  Edit1->setReadOnly(true);
  BtnPesqProduto = new QPushButton("...", RGFornecedor);
  // In a QDialog, Enter can trigger an auto-default button; turning that off keeps Enter for the
  // search itself.
  BtnPesqProduto->setAutoDefault(false);
  auto* grade = new QGridLayout(RGFornecedor);
  const auto linha = [grade, this](int l, int c, const char* rotulo, QWidget* w) {
    grade->addWidget(new QLabel(rotulo, RGFornecedor), l, c);
    grade->addWidget(w, l, c + 1);
  };
  linha(0, 0, "Família", edFamilia);
  linha(0, 2, "Grupo", edGrupo);
  linha(1, 0, "Produto", TBCCodProduto);
  grade->addWidget(BtnPesqProduto, 1, 2);
  grade->addWidget(Edit1, 1, 3);
  linha(2, 0, "Grupo de Serviços de Terceiro", edGrupoServTerc);
  linha(2, 2, "Sub Grupo de Serviços de Terceiro", edSubGrupoServTerc);
  linha(3, 0, "Tipo de Material Especifico", edTipoME);
  linha(3, 2, "Formato de Material Especifico", edFormatoME);
  layoutPrincipal_->insertWidget(0, RGFornecedor);

  // The returned callback keeps a reference to the table, so the table object must not be replaced
  // once this is wired. The company is read when the callback runs, which lets XCodEmpresa be set
  // after construction.
  const auto daEmpresa = [this](data::TTB& tb) {
    return [this, &tb] { Filtra(tb, "cod_empresa = :forn_empresa", {}); };
  };
  edFamilia->AntesDeAbrir = daEmpresa(*TBFamilia);
  edGrupoServTerc->AntesDeAbrir = daEmpresa(*TBGrupoServTerc);
  edTipoME->AntesDeAbrir = daEmpresa(*TBTipoME);
  edFormatoME->AntesDeAbrir = daEmpresa(*TBFormatoME);
  // The family's code is bound each time the list is opened, so the groups follow the family
  // chosen at that moment: with family 7 chosen, only groups with COD_FAMILIA = 7 of the company
  // are listed.
  edGrupo->AntesDeAbrir = [this] {
    Filtra(*TBGrupo, "cod_empresa = :forn_empresa and COD_FAMILIA = :forn_familia",
           data::Params{{"forn_familia", edFamilia->Valor("codigo")}});
  };
  edSubGrupoServTerc->AntesDeAbrir = [this] {
    Filtra(*TBSubGrupoServTerc, "cod_empresa = :forn_empresa and cod_grupo_serv_ter = :forn_grupo_serv",
           data::Params{{"forn_grupo_serv", edGrupoServTerc->Valor("codigo")}});
  };
  // A group belongs to its family, a service subgroup to its service group.
  for (const auto& [pai, filho] : {std::pair{edFamilia, edGrupo}, std::pair{edGrupoServTerc, edSubGrupoServTerc}}) {
    // Plain pointer copies for the lambdas, which capture them by value and outlive this loop.
    TComboTabela* f = filho;
    TComboTabela* p = pai;
    f->setEnabled(false);
    connect(p, &QComboBox::editTextChanged, this, [p, f] { f->setEnabled(!p->Vazio()); });
    // A changed parent empties the child's text, so a group of the previous family is not left
    // selected under the new one.
    p->AoMudar = [f] { f->setEditText({}); };
  }
  TBCCodProduto->installEventFilter(this);
  connect(BtnPesqProduto, &QPushButton::clicked, this, [this] { PesquisaProduto(); });
}

TFMPesqFornecedor::~TFMPesqFornecedor() = default;

void TFMPesqFornecedor::SetConexao(data::TJUVConnection* conexao) {
  SetConexaoConsulta(conexao);
  SetConexaoResultado(conexao);
  for (data::TTB* tb : {TBFamilia.get(), TBGrupo.get(), TBGrupoServTerc.get(), TBSubGrupoServTerc.get(), TBTipoME.get(),
                        TBFormatoME.get(), TBProduto.get()})
    tb->SetConnection(conexao);
}

// The table is closed before its filter changes and reopened so the new rows are read.
// forn_empresa is set here for every caller, so conditions may name it without passing it; with
// XCodEmpresa 0 it is bound as 1.
void TFMPesqFornecedor::Filtra(data::TTB& tb, const std::string& condicao, data::Params params) {
  params.Set("forn_empresa", Value(static_cast<int64_t>(Empresa())));
  tb.Close();
  tb.FFiltro3 = condicao;
  tb.FFiltro3Params = std::move(params);
  tb.SetSqlFiltered(true);
  tb.Open();
}

// Opens only the four lists that depend on the company alone; groups and service subgroups also
// need a parent code and are filtered by their own callbacks. Connection and XCodEmpresa must be
// set first. Each list has its own try, so one failure is logged and the others still open.
void TFMPesqFornecedor::AbreTabelas() {
  for (TComboTabela* c : {edFamilia, edGrupoServTerc, edTipoME, edFormatoME}) {
    try {
      c->AntesDeAbrir();
    } catch (const std::exception& e) {
      Registra(e.what());
    }
  }
}

// Afterwards either the typed code matches TBProduto's current record and its name is shown, or
// both boxes are empty. A blank code skips the query, and a failed query is logged and treated as
// not found.
void TFMPesqFornecedor::SaiProduto() {
  const std::string codigo = TBCCodProduto->text().toStdString();
  bool achou = false;
  if (!Trim(codigo).empty()) {
    try {
      achou = TBProduto->PosicionaTB("cod_empresa = :forn_empresa and CODIGO_INTERNO = :forn_codigo_interno",
                                     data::Params{{"forn_empresa", Value(static_cast<int64_t>(Empresa()))},
                                                  {"forn_codigo_interno", Value(codigo)}},
                                     false);
    } catch (const std::exception& e) {
      Registra(e.what());
    }
  }
  if (achou) {
    Edit1->setText(QString::fromStdString(TBProduto->FieldByName("nome").AsString()));
  } else {
    TBCCodProduto->clear();
    Edit1->clear();
  }
}

void TFMPesqFornecedor::PesquisaProduto() {
  std::unique_ptr<TPesquisaGeral> pesquisa = CriaPesquisaJUV(TTTelaPesquisa::tpProduto, TBProduto.get());
  if (!pesquisa) {
    Registra("nenhuma pesquisa de produtos instalada");
    return;
  }
  pesquisa->_Connection = TBProduto->Connection();
  const std::string chave = pesquisa->Executa();  // "empresa;codigo"
  if (chave.empty()) return;
  // Keeps what follows the last separator: "1;250" gives "250". Without a separator rfind gives
  // npos, and npos + 1 wraps to 0, so the whole text is kept. Text that is not a number is then
  // looked up as -1.
  const std::string codigo = chave.substr(chave.rfind(';') + 1);
  if (TBProduto->PosicionaTB("cod_empresa = :forn_empresa and codigo = :forn_codigo",
                             data::Params{{"forn_empresa", Value(static_cast<int64_t>(Empresa()))},
                                          {"forn_codigo", Value(static_cast<int64_t>(StrToIntDef(codigo, -1)))}},
                             false)) {
    TBCCodProduto->setText(QString::fromStdString(TBProduto->FieldByName("CODIGO_INTERNO").AsString()));
    Edit1->setText(QString::fromStdString(TBProduto->FieldByName("nome").AsString()));
  }
}

data::TFiltroFornecedores TFMPesqFornecedor::Filtros() {
  data::TFiltroFornecedores f;
  using data::TTipoParceiro;
  // The first flag set wins, in this order; with none set the search covers all partners.
  f.tipo = XVendedor                   ? TTipoParceiro::tpVendedor
           : XTransportadora           ? TTipoParceiro::tpTransportadora
           : XFornecedor               ? TTipoParceiro::tpFornecedor
           : xFornecedorTransportadora ? TTipoParceiro::tpFornecedorTransportadora
                                       : TTipoParceiro::tpTodos;
  // Enter can start a search while the cursor is still in the product box, before any focus-out,
  // so the code is checked again here. An unknown code clears the box, hence the second test: the
  // product is read only when TBProduto stands on the matching record.
  if (!Trim(TBCCodProduto->text().toStdString()).empty()) {
    SaiProduto();
    if (!Trim(TBCCodProduto->text().toStdString()).empty()) f.produto = TBProduto->FieldByName("codigo").AsValue();
  }
  f.familia = Codigo(*edFamilia);
  // A group counts only together with its family; the same holds for service subgroup and material
  // format below.
  if (f.familia) f.grupo = Codigo(*edGrupo);
  f.grupoServico = Codigo(*edGrupoServTerc);
  if (f.grupoServico) f.subGrupoServico = Codigo(*edSubGrupoServTerc);
  f.tipoMe = Codigo(*edTipoME);
  if (f.tipoMe) f.formatoMe = Codigo(*edFormatoME);
  return f;
}

std::string TFMPesqFornecedor::FiltroDepois(data::Params& params) {
  return data::FiltroFornecedores(Filtros(), params);
}

// Runs as the window is shown, so the partner flags must be set before that.
void TFMPesqFornecedor::AntesDeListar() { RGFornecedor->setVisible(XFornecedor || xFornecedorTransportadora); }

void TFMPesqFornecedor::showEvent(QShowEvent* evento) {
  TFMPesquisa::showEvent(evento);
  EPesquisa->setFocus();
}

bool TFMPesqFornecedor::eventFilter(QObject* objeto, QEvent* evento) {
  if (objeto == TBCCodProduto) {
    if (evento->type() == QEvent::FocusOut) SaiProduto();
    // Returning false lets the line edit still handle its own event, including the focus-out just
    // used.
    return false;
  }
  return TFMPesquisa::eventFilter(objeto, evento);
}

// tpFornecedorGeral is accepted but sets no flag, so it lists all partners and hides the supplier
// group. An empty string is returned for another kind or when the component yields no context.
std::string ExecutaPesquisaFornecedor(TPesquisaGeral& c) {
  using enum TTTelaPesquisa;
  const TTTelaPesquisa t = c.TipoTelaPesquisa;
  if (t != tpFornecedor && t != tpVendedor && t != tpTransportadora && t != tpFornecedorGeral &&
      t != tpFornecedorTransportadora) {
    Registra("tipo de pesquisa que não é de fornecedores");
    return {};
  }
  const std::optional<TContextoPesquisa> x = ContextoDoComponente(c);
  if (!x) return {};
  TFMPesqFornecedor f(QApplication::activeWindow());
  f.SetConexao(x->conexao);
  f.XVendedor = t == tpVendedor;
  f.XTransportadora = t == tpTransportadora;
  f.XFornecedor = t == tpFornecedor;
  f.xFornecedorTransportadora = t == tpFornecedorTransportadora;
  f.XCodEmpresa = x->empresa;
  // Must follow SetConexao and XCodEmpresa, since opening the lists uses both.
  f.AbreTabelas();
  return MostraGemeo(c, f, x->empresa, "TFORNECE");
}

}  // namespace vyn::ui
