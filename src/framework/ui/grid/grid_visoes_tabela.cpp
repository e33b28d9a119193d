// The grid's older view list: named layouts of view 0 per main table and
// user. SESSAO is "GRID;" + the section, compared whole: matching its end
// also caught the advanced search's rows and other users' ones.
#include <stdexcept>

#include "core/regional.h"
#include "framework/data/facade/juv_connection.h"
#include "framework/data/tb/tb.h"
#include "framework/data/facade/tini_visoes.h"
#include "framework/ui/grid/gerenciar_visoes.h"
#include "framework/ui/grid/juv_cxgrid.h"
#include "framework/util/globais.h"
#include "framework/util/notifier.h"

namespace vyn::ui {

namespace {

// Gives the list's operations their connection, or an exception that says which part is missing,
// before they touch tabelaPrincipal_.
data::TJUVConnection& ConexaoDaTabela(const data::TTB* tabela) {
  if (!tabela) throw std::runtime_error("a grade não tem tabela principal");
  if (!tabela->Connection()) throw std::runtime_error("a tabela principal não tem conexão");
  return *tabela->Connection();
}

std::string SessaoDaLista(const std::string& sessaoGrid) { return "GRID;" + sessaoGrid; }

}  // namespace

void TJUVcxGrid::SetTabelaPrincipal(data::TTB* tabela) {
  tabelaPrincipal_ = tabela;
  // The section is computed once, here; a company or user changed later does not reach it until
  // the table is set again. With company 3, user 7 and XPreferenciasPorUsuario on it is "3;7",
  // otherwise "7".
  const util::GlobaisFramework& g = util::Globais();
  sessaoGrid_ = g.XCodEmpresa > 0 && g.XPreferenciasPorUsuario
                    ? std::to_string(g.XCodEmpresa) + ";" + std::to_string(g.XCodUsuario)
                    : std::to_string(g.XCodUsuario);
}

std::unique_ptr<DataSet> TJUVcxGrid::ListaVisoes() {
  data::TJUVConnection& conexao = ConexaoDaTabela(tabelaPrincipal_);
  // The semicolon belongs to the prefix: for a table CLI, "CLI;Resumo" is listed and
  // "CLIENTES;Resumo" is not.
  const std::string prefixo = tabelaPrincipal_->TabelaSemDB() + ";";
  MemTable t("TINI");
  t.AddColumn(Column{"SESSAO", FieldType::dtWideString, 255});
  t.AddColumn(Column{"CHAVE", FieldType::dtWideString, 255});
  // Only the main table's views: the manager deletes by this table's name.
  for (const data::TiniVisao& v : data::TiniVisoesListar(conexao, SessaoDaLista(sessaoGrid_)))
    if (v.chave.compare(0, prefixo.size(), prefixo) == 0) t.AppendRow({SessaoDaLista(sessaoGrid_), v.chave});
  // The rows live in a memory table owned by the returned dataset, so changing the list does not
  // by itself change what is stored.
  auto lista = std::make_unique<DataSet>(std::move(t));
  lista->Open();
  return lista;
}

void TJUVcxGrid::SalvaVisao(const std::string& pNomeVisao) {
  data::TJUVConnection& conexao = ConexaoDaTabela(tabelaPrincipal_);
  // This list knows view 0 only; detail levels are not stored through it.
  TcxGridDBTableView* view = View(0);
  if (!view) throw std::runtime_error("a grade não tem visão");
  data::TiniVisaoGravar(conexao, SessaoDaLista(sessaoGrid_), tabelaPrincipal_->TabelaSemDB() + ";" + pNomeVisao,
                        view->ArmazenaLayout());
}

bool TJUVcxGrid::CarregaVisao(const std::string& pNomeVisao) {
  if (Trim(pNomeVisao).empty()) return false;
  data::TJUVConnection& conexao = ConexaoDaTabela(tabelaPrincipal_);
  TcxGridDBTableView* view = View(0);
  if (!view) return false;
  const std::optional<std::string> stream =
      data::TiniVisaoLer(conexao, SessaoDaLista(sessaoGrid_), tabelaPrincipal_->TabelaSemDB() + ";" + pNomeVisao);
  // A missing view ends here, before either event has fired.
  if (!stream) return false;
  // Only logs; RestauraLayout below refuses the foreign text and its reason is shown to the user.
  if (!EhLayoutNosso(*stream)) RegistraEstrangeira(SessaoDaLista(sessaoGrid_), pNomeVisao, "não carregada");
  if (OnAntesCarregarVisao) OnAntesCarregarVisao(*this, pNomeVisao);
  std::string erro;
  if (!view->RestauraLayout(*stream, &erro)) {
    util::MsgInfo("Erro: " + erro + " (" + pNomeVisao + ")", 396, 860);
    return false;
  }
  // Runs after the restore, as the bands are taken in as stored, and before the event, so that a
  // handler sees the cleaned bands.
  LimparCamposInexistentes(*view);
  if (OnDepoisCarregarVisao) OnDepoisCarregarVisao(*this, pNomeVisao);
  return true;
}

void TJUVcxGrid::ExcluirVisao(const std::string& pNomeVisao) {
  data::TJUVConnection& conexao = ConexaoDaTabela(tabelaPrincipal_);
  data::TiniVisaoExcluir(conexao, SessaoDaLista(sessaoGrid_), tabelaPrincipal_->TabelaSemDB() + ";" + pNomeVisao);
}

void TJUVcxGrid::GerenciarVisoes() {
  // Declared before the form, which works on this dataset, so it outlives it.
  const std::unique_ptr<DataSet> lista = ListaVisoes();
  TFMGerenciarVisoes form(this, *lista);
  const int resultado = aoMostrarGerenciador ? aoMostrarGerenciador(form) : form.exec();
  // The form only collects the names to delete; unless it is accepted, nothing is removed from the
  // store.
  if (resultado != QDialog::Accepted) return;
  for (const std::string& nome : form.Excluidas()) ExcluirVisao(nome);
}

}  // namespace vyn::ui
