#pragma once
// The advanced search's filter builder: the user composes conditions
// (field, operator, value, in AND/OR groups) over the searchable fields of
// a main table and of its descendant tables as the dictionary lists them;
// the control builds the select over the tables joined, runs it on the
// bound dataset and keeps the conditions as named views in TINI.
//
// For the search form: CodEmpresa, then SetDataSet; then CarregaVisao,
// CamposRetorno and AplicaFiltro at will; after the user picked a result
// row, RegistroPosicionado. SetLinkComponent before SetDataSet names the
// result grid's view (else the control makes a hidden one of its own).
// Criteria()/SetCriterios give the tree to code; aoMudarCriterios tells of
// every edit in the control.
//
// Views: SESSAO is "PESQUISA;" or "PESQPADRAO;" (the default) + the
// section, compared whole; CHAVE is this table's name + ";" + the view
// name, also whole. Rows another program wrote are listed but not loaded,
// and replaced only when the user confirms. Values are bound.
#include <QWidget>

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "core/dataset/dataset.h"
#include "framework/data/tb/componentes.h"
#include "framework/ui/search/filtro_condicoes.h"

class QTreeWidget;
class QTreeWidgetItem;
class QPushButton;

namespace vyn::data {
class TTB;
class TJUVConnection;
}  // namespace vyn::data

namespace vyn::ui {

class TJUVcxGrid;
class TcxGridDBTableView;

class TVYNcxFilterControl final : public QWidget {
 public:
  explicit TVYNcxFilterControl(QWidget* parent = nullptr);
  ~TVYNcxFilterControl() override;

  int CodEmpresa() const { return FCodEmpresa; }
  void SetCodEmpresa(int codigo) { FCodEmpresa = codigo; }
  data::TTB* DataSet() const { return FDataSet; }
  // Binds the control to the dataset's table (see the class comment); the
  // dataset becomes statement-driven. Dictionary and view errors reach the
  // caller; a dataset without a table name gets a box and stays unbound.
  void SetDataSet(data::TTB* dataset);
  TCampoRetorno CamposRetorno() const { return FCamposRetorno; }
  void SetCamposRetorno(TCampoRetorno modo) { FCamposRetorno = modo; }
  TcxGridDBTableView* LinkComponent() const { return linkComponent_; }
  void SetLinkComponent(TcxGridDBTableView* view) { linkComponent_ = view; }

  // ---- the criteria ----
  const TNoFiltro& Criterios() const { return raiz_; }
  void SetCriterios(TNoFiltro raiz);
  void LimpaCriterios() { SetCriterios(TNoFiltro::Grupo()); }
  std::function<void()> aoMudarCriterios;

  // ---- searching ----
  // Reopens the dataset on CommandText; errors are shown, the dataset left closed.
  void AplicaFiltro();
  // The statement for the criteria and CamposRetorno; its values in `params`.
  std::string CommandText(data::Params* params = nullptr);
  // The main table's condition of the dataset's current record: the key
  // fields with a value, "1=2" when none has one.
  std::string RegistroPosicionado() const;

  // ---- saved views ----
  // False when the user kept another program's row.
  bool SalvaVisao(const std::string& pNomeVisao);
  // A blank name clears the criteria; false for an unknown, foreign or
  // damaged view (criteria unchanged).
  bool CarregaVisao(const std::string& pNomeVisao);
  void ExcluirVisao(const std::string& pNomeVisao);
  void DefinirPadrao(const std::string& pNomeVisao);
  // This table's views of the section (SESSAO, CHAVE, ordered by CHAVE);
  // the caller owns it. The name is CHAVE after table + ";"; a SESSAO
  // holding "PESQPADRAO" marks the default.
  std::unique_ptr<vyn::DataSet> ListaVisoes();
  // The name of this table's default view; empty when none.
  std::string VisaoPadrao();
  bool UsuarioSincronizado();

  // ---- what binding found ----
  const std::string& Tabela() const { return FTabela; }
  const std::string& Relacionamento() const { return FRelacionamento; }
  const std::string& CamposChave() const { return FCamposChave; }
  const std::string& SessaoVisao() const { return FSessaoVisao; }
  const std::vector<TInfoCampos>& CamposVisiveis() const { return FCamposVisiveis; }
  const std::string& ListaSelect() const { return FListaSelect; }
  const std::string& ListaSelectTabelaPrincipal() const { return FListaSelectTabelaPrincipal; }
  // A list field's items (texto, valor) ordered by texto, valor.
  std::vector<std::pair<std::string, std::string>> ItensLista(const TInfoCampos& campo);

  // ---- the editor (for tests and the form) ----
  QTreeWidget& Arvore() const { return *arvore_; }
  QPushButton& BotaoCondicao() const { return *botaoCondicao_; }
  QPushButton& BotaoGrupo() const { return *botaoGrupo_; }
  QPushButton& BotaoRemover() const { return *botaoRemover_; }
  // The value editor of a condition row (QLineEdit, QCheckBox or QComboBox).
  QWidget* EditorValor(QTreeWidgetItem* item) const;

 private:
  data::TJUVConnection& Conexao() const;
  void PercorreDicionario(const std::string& condicao, const std::string& tabela, std::set<std::string>& vistas,
                          bool principal);
  void MontaRelacionamento(const std::string& pai, std::set<std::string>& vistas);
  void ConfiguraColunas();
  std::string Sessao(bool padrao) const { return (padrao ? "PESQPADRAO;" : "PESQUISA;") + FSessaoVisao; }
  std::string Chave(const std::string& nome) const { return FTabela + ";" + nome; }

  // The editor follows the tree: rebuilt on every change of its shape.
  void Reconstroi();
  void AdicionaItens(QTreeWidgetItem* pai, const TNoFiltro& grupo);
  void AdicionaEditores(QTreeWidgetItem* item, const TNoFiltro& no);
  void EditorOperador(QTreeWidgetItem* item, const TNoFiltro& no);
  void EditorValor(QTreeWidgetItem* item, const TNoFiltro& no);
  // Whether the condition's field is a text (the only kind parts of it compare on).
  bool CampoDeTexto(const TNoFiltro& no) const;
  TNoFiltro* NoDoItem(QTreeWidgetItem* item);
  TNoFiltro* GrupoSelecionado(QTreeWidgetItem** itemGrupo);
  const TInfoCampos* Campo(const std::string& nome) const;
  void Mudou();

  TcxGridDBTableView* linkComponent_ = nullptr;
  TJUVcxGrid* gradePropria_ = nullptr;  // holds xLinkComponent
  TcxGridDBTableView* xLinkComponent = nullptr;
  std::unique_ptr<data::TDS> xLinkDataSource;
  data::TTB* FDataSet = nullptr;
  std::string FListaSelect, FListaSelectTabelaPrincipal, FTabela, FRelacionamento, FCamposChave, FSessaoVisao;
  std::vector<TInfoCampos> FCamposVisiveis;
  int FCodEmpresa = 0;
  TCampoRetorno FCamposRetorno = TCampoRetorno::crTodosCamposTodasTabelas;

  TNoFiltro raiz_ = TNoFiltro::Grupo();
  QTreeWidget* arvore_;
  QPushButton *botaoCondicao_, *botaoGrupo_, *botaoRemover_;
};

}  // namespace vyn::ui
