#pragma once
// The framework's data grid: table views (QTableView) over a dataset, each
// with a find panel over a filter proxy, and saved layouts per form, view,
// company and user in TINI. Without code on the form the grid loads the
// user's default view (or the layout left last time) once the views' data
// are open, and saves the last layout when it goes. GUI thread only.
//
// A layout stream is ours: the line "VYNGRID/1" then JSON (columns: order,
// visibility, width; sort; grouping; filter; summaries; "FindPanel";
// "DefaultRowHeight"). Rows without that marker (the suite's Windows
// programs wrote them) are never loaded nor overwritten by the last-layout
// save; a named save replaces one only after a confirmation.
#include <QJsonArray>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QSortFilterProxyModel>
#include <QTableView>
#include <QVBoxLayout>
#include <QVariant>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "framework/data/tb/componentes.h"
#include "framework/ui/grid/grid_acoes.h"
#include "framework/ui/grid/grid_agrupamento.h"
#include "framework/ui/grid/grid_editores.h"
#include "framework/ui/grid/grid_formatacao.h"
#include "framework/ui/grid/modelo_dataset.h"
#include "framework/ui/grid/grid_validacao.h"
#include "framework/ui/screens/marca_script.h"

namespace vyn::data {
class TTB;
}

namespace vyn::ui {

enum class TNavegadorBotoes { nbNavegacao, nbCRUD, nbCRUDComLinhaInsercao, nbDefinidoView, nbNenhum, nbSomenteEdicao };
enum class TFindPanelModo { fpdmNever, fpdmManual, fpdmAlways };

inline constexpr const char* cstUltimaVisao = "LG_ULTIMA_VISAO";
inline constexpr int WM_RESTOREFINDPANEL = 1025;
inline constexpr const char* kMarcaLayout = "VYNGRID/1";
// Whether a stored layout is one of ours (its first line the marker).
bool EhLayoutNosso(const std::string& stream);

// The find panel's rows: blank-separated words, "phrases" in double
// quotes, +required, -excluded, column:value (a field name or caption).
// Words without a sign: any of them; matching ignores case.
class TGridFiltro final : public QSortFilterProxyModel {
 public:
  explicit TGridFiltro(QObject* parent = nullptr);
  void SetTexto(const QString& texto);
  const QString& Texto() const { return texto_; }

 protected:
  bool filterAcceptsRow(int linha, const QModelIndex& pai) const override;

 private:
  struct Termo {
    QString texto;
    int coluna = -1;  // -1: any column
    char sinal = 0;   // '+', '-' or none
  };
  bool Contem(int linha, const Termo& termo) const;
  int ColunaPorNome(const QString& nome) const;
  QString texto_;
  std::vector<Termo> termos_;
};

class TJUVcxGrid;
class TCaixaGrupos;

struct TBanda {
  std::string caption;
  std::vector<std::string> campos;
};

// A footer summary of a column over the rows the find panel lets through.
enum class TTipoResumo { skSum, skMin, skMax, skCount, skAverage };
struct TResumo {
  std::string campo;
  TTipoResumo tipo = TTipoResumo::skCount;
};

class TcxGridDBTableView final : public QTableView {
 public:
  TcxGridDBTableView(TJUVcxGrid& grid, const QString& nome);

  data::TDS* DataSource() const { return fonte_; }
  void SetDataSource(data::TDS* fonte);
  ModeloDataSet& Modelo() { return modelo_; }
  TGridFiltro& Filtro() { return filtro_; }
  TGridAgrupamento& Agrupador() { return agrupa_; }
  // Group-by fields, outermost first (unknown names left out).
  void SetAgrupamento(const std::vector<std::string>& campos);
  std::vector<std::string> Agrupamento() const;
  // A row of the view as a row of the model (invalid for a group header).
  QModelIndex ParaModelo(const QModelIndex& daView) const;
  QModelIndex DaView(const QModelIndex& doModelo) const;
  // The group-by box above the view (hidden unless switched on; kept in
  // the layout).
  TCaixaGrupos& CaixaGrupos() { return *caixaGrupos_; }
  bool GroupByBox() const { return groupByBox_; }
  void SetGroupByBox(bool visivel);
  QLineEdit& FindPanel() { return *findPanel_; }
  TFindPanelModo FindPanelModo() const { return modoFindPanel_; }
  void SetFindPanelModo(TFindPanelModo modo);
  QString FindPanelInfoText = QStringLiteral("Enter text to search...");
  // A banded view: captions over groups of adjacent columns, in a band
  // header above the column header; each band's columns are moved next to
  // each other in the band's order.
  void SetBandas(std::vector<TBanda> bandas);
  const std::vector<TBanda>& Bandas() const { return bandas_; }
  bool Banded() const { return !bandas_.empty(); }
  // A band's place over the columns (viewport x and width); empty when none
  // of its columns is shown.
  QRect RetanguloBanda(size_t banda) const;

  // Footer summaries; set through SetResumos (also restored with a layout).
  const std::vector<TResumo>& Resumos() const { return resumos_; }
  void SetResumos(std::vector<TResumo> resumos);
  // A summary's value now: NULL for an unknown field or no rows (count: 0).
  Value ValorResumo(size_t i) const;
  QLabel& Rodape() { return *rodape_; }
  // How many times the footer went over the rows.
  int CalculosRodape() const { return calculosRodape_; }

  // Conditional formatting (also restored with a layout).
  const std::vector<TRegraFormatacao>& RegrasFormatacao() const { return regras_; }
  void SetRegrasFormatacao(std::vector<TRegraFormatacao> regras);
  TRegrasPreparadas& RegrasPreparadas() { return preparadas_; }

  // The columns' validate-draw-value handlers and error icons.
  TValidacaoColunas& Validacao() { return validacao_; }

  // The view this one details (a level under it), or nullptr.
  TcxGridDBTableView* Mestre() const { return mestre_; }

  // The data arrived: a data source with an open dataset.
  bool DadosAbertos() const;
  // The view's row of the current record (-1: not listed, or no record).
  int LinhaAtual() const;
  // Makes the record of a view's row current, highlighted and in sight;
  // a group header gives the nearest record in the direction `passo`
  // (+1 or -1). False when the view lists no record there.
  bool VaiParaLinha(int linha, int passo = 1);
  // The first and the last record the view lists.
  bool Primeira() { return VaiParaLinha(0, 1); }
  bool Ultima() { return VaiParaLinha(agrupa_.rowCount() - 1, -1); }
  // After a delete: the record that took the deleted one's row, or the
  // one above it when it was the last.
  void VaiParaVizinha(int linhaApagada);
  // The column of a field (visible or not), -1 when none.
  int Coluna(std::string_view campo) { return modelo_.ColunaDoCampo(campo); }
  // Whether the field chooser offers the column (RemoverCampo takes it out).
  bool NaCustomizacao(int coluna) const { return !foraDaCustomizacao_.contains(modelo_.NomeDaColuna(coluna)); }
  void SetNaCustomizacao(int coluna, bool oferece);

  // The layout as stored; storing a manual find panel makes it "always".
  std::string ArmazenaLayout();
  // Applies a stream of ours; false (and nothing applied) for a foreign or
  // damaged one, `erro` telling why.
  bool RestauraLayout(const std::string& stream, std::string* erro = nullptr);

 protected:
  void keyPressEvent(QKeyEvent* evento) override;
  // A group's header row folds and unfolds: a click on its mark, a double
  // click anywhere on it, and +/- or the arrow keys.
  void mousePressEvent(QMouseEvent* evento) override;
  void mouseDoubleClickEvent(QMouseEvent* evento) override;
  void updateGeometries() override;
  bool eventFilter(QObject* objeto, QEvent* evento) override;

 private:
  friend class TJUVcxGrid;
  QJsonObject Layout() const;
  void FocoNoQueSeVe();
  // The current record highlighted and in sight, whatever moved it.
  void MostraRegistro(int posicao);
  // A detail level lists nothing while its master lists no record.
  void AtualizaDetalhes();
  // The detail levels' pending edits posted (throws when one is not).
  void GravaNiveis();
  bool movendo_ = false;  // the view's own move of the current row
  // Folds (or unfolds) a header row, which stays the current row.
  void Recolhe(int linha, bool recolhido);
  void Aplica(const QJsonObject& layout);
  QJsonArray BandasParaJson() const;
  void AplicaBandas(const QJsonValue& bandas);

  TJUVcxGrid& grid_;
  data::TDS* fonte_ = nullptr;
  ModeloDataSet modelo_;
  TGridFiltro filtro_;
  TGridAgrupamento agrupa_;
  QLineEdit* findPanel_;                 // the grid's child, above the view
  QLabel* rodape_;                       // the grid's child, below the view: the summaries
  TCaixaGrupos* caixaGrupos_ = nullptr;  // the grid's child, above the find panel
  bool groupByBox_ = false;
  std::vector<TResumo> resumos_;
  std::vector<TRegraFormatacao> regras_;
  std::set<std::string> foraDaCustomizacao_;  // field names
  TRegrasPreparadas preparadas_;
  TValidacaoColunas validacao_;
  TcxGridDBTableView* mestre_ = nullptr;
  std::vector<TBanda> bandas_;
  QWidget* cabecalhoBandas_;
  void AtualizaRodape();
  void AgendaRodape();
  bool rodapeAgendado_ = false;
  int calculosRodape_ = 0;
  TFindPanelModo modoFindPanel_ = TFindPanelModo::fpdmManual;
  std::string chave_;         // the view key, cached per view
  std::string layoutPadrao_;  // the design layout, then the one after set-up
  QJsonObject colunasAntes_;  // the layout while the dataset has no columns
  bool configurada_ = false;
};

class TJUVcxGrid final : public QWidget, public TAcoesGrid, public TEditoresGrid {
  Q_OBJECT
 public:
  using TDepoisCarregarVisao = std::function<void(TJUVcxGrid&, const std::string&)>;

  explicit TJUVcxGrid(QWidget* parent = nullptr);
  ~TJUVcxGrid() override;

  // A new view at the end (as the form designer adds them).
  TcxGridDBTableView* AdicionaView(const QString& nome);
  // A detail level under `mestre`: its view shows a dataset that follows
  // the master's record (a nested or linked dataset), so it shows the rows
  // of the master's focused row.
  TcxGridDBTableView* AdicionaNivel(TcxGridDBTableView& mestre, const QString& nome);
  int ViewCount() const { return static_cast<int>(views_.size()); }
  TcxGridDBTableView* View(int i) const;

  // ---- properties ----
  bool _CarregarMenuVisoesLayout = true;
  bool _SalvarAutomaticamenteUltimoLayout = true;
  TNavegadorBotoes _NavegadorBotoes = TNavegadorBotoes::nbCRUDComLinhaInsercao;
  bool _FuncaoDuplicarRegistro = false;
  bool _PermitirExclusaoMultiplasLinhas = false;
  std::string _NomeFormINI;
  std::string _NomeArquivoExportacao;
  std::string _TituloImpressao;
  int _CellTextMaxLineCount = 3;
  TDepoisCarregarVisao OnAntesCarregarVisao;
  TDepoisCarregarVisao OnDepoisCarregarVisao;

  // ---- export and print (grid_exportacao.cpp) ----
  bool _NaoAbreSaveDialog = false;
  std::function<void(TJUVcxGrid&, const std::string&)> OnAntesExportar;
  std::function<void(TJUVcxGrid&, const std::string& arquivo, bool sucesso)> OnDepoisExportar;
  std::function<void(TJUVcxGrid&)> OnAntesImprimir;
  std::function<void(TJUVcxGrid&)> OnDepoisImprimir;
  // The save dialog (its choice kept per view 0's key), then the export.
  VYN_SCRIPT Q_INVOKABLE void ExportGridData();
  // Throws std::runtime_error when the file cannot be written.
  void ExportGridToPDF(const std::string& pFileName, bool pExpandir);
  void ImprimirGrid();
  // Whether the last export or print took the detail levels.
  bool ExpandirNiveis() const { return expandirNiveis_; }

  data::TTB* TabelaPrincipal() const { return tabelaPrincipal_; }
  // Also fixes the older view list's section: company and user, or the
  // user alone.
  void SetTabelaPrincipal(data::TTB* tabela);

  // ---- the older view list: view 0, per main table and user ----
  // Rows of SESSAO "GRID;" + section exactly, CHAVE table + ";" + name.
  const std::string& SessaoGrid() const { return sessaoGrid_; }
  // The main table's saved views (SESSAO, CHAVE), ordered by CHAVE; the caller owns it.
  std::unique_ptr<DataSet> ListaVisoes();
  void SalvaVisao(const std::string& pNomeVisao);
  bool CarregaVisao(const std::string& pNomeVisao);
  void ExcluirVisao(const std::string& pNomeVisao);
  // The view manager over ListaVisoes; OK deletes the rows deleted there
  // (the default chosen there is not applied).
  void GerenciarVisoes();
  void DefinirVisaoPadrao(const std::string&) {}
  // The manager is shown modally; tests drive it from here.
  std::function<int(class TFMGerenciarVisoes&)> aoMostrarGerenciador;

  // After the form set the views up: the views are set up at once when
  // every view's data are open, else once the events queued now have run.
  void Loaded();
  bool ConfiguracaoPendente() const { return pendente_; }
  const QLabel& Aguarde() const { return *aguarde_; }
  // The closing step (also run by the destructor, once): the last layout
  // dropped when a default view exists, else saved when saving is on.
  void BeforeDestruction();

  // ---- views ----
  std::string ChaveVisao(TcxGridDBTableView& view);
  void VisaoViewListar(TcxGridDBTableView& view, std::vector<std::string>* visoes, bool carregarLayoutPadrao);
  bool VisaoViewCarregar(TcxGridDBTableView& view, const std::string& nome);
  void VisaoViewSalvar(TcxGridDBTableView& view, const std::string& nome);
  void VisaoViewDefinirPadrao(TcxGridDBTableView& view, const std::string& nome);
  bool VisaoViewExcluir(TcxGridDBTableView& view, const std::string& nome);
  bool VisaoViewExitePadrao(TcxGridDBTableView& view);
  // Drops what a restored layout names but the data lack: a band's fields
  // that are gone, and a band left without any. Reports its own errors.
  void LimparCamposInexistentes(TcxGridDBTableView& view);
  // The layout the view had before any saved one was loaded.
  const std::string& LayoutPadraoSistema(const TcxGridDBTableView& view) const { return view.layoutPadrao_; }

  // ---- columns and records ----
  // Every field has its column: CriaCampo shows it (offered in the field
  // chooser again), RemoverCampo hides it and takes it out of the chooser.
  void CriaCampo(const std::string& campo, bool carregarPropriedades = true, int view = 0);
  void RemoverCampo(const std::string& campo, int view = 0);
  // True when a level has a detail level under it.
  bool PossuiNiveis() const;
  VYN_SCRIPT Q_INVOKABLE int SelectedRecordCount() const;
  // The field's value in the n-th selected record; -1 beyond the selection;
  // NULL when no column shows the field.
  Value GetValueField(int posicao, const std::string& campo) const;

  // What scripts call (the same routines, in Qt's types); a text literal
  // takes the std::string ones.
  VYN_SCRIPT Q_INVOKABLE void CriaCampo(const QString& pNomeCampo, bool pCarregarPropriedades = true, int pView = 0);
  VYN_SCRIPT Q_INVOKABLE void RemoverCampo(const QString& pNomeCampo, int pView = 0);
  // NULL is undefined; numbers (decimals too) are numbers, dates and the
  // rest text.
  VYN_SCRIPT Q_INVOKABLE QVariant GetValueField(int pPosicaoRegistro, const QString& pNomeColuna) const;
  void CriaCampo(const char* campo, bool carregarPropriedades = true, int view = 0) {
    CriaCampo(std::string(campo), carregarPropriedades, view);
  }
  void RemoverCampo(const char* campo, int view = 0) { RemoverCampo(std::string(campo), view); }
  Value GetValueField(int posicao, const char* campo) const { return GetValueField(posicao, std::string(campo)); }

 private:
  void Configura();
  void ConfiguraView(TcxGridDBTableView& view);
  // After the set-up (posted): the error icons once more, as handlers may
  // come with the data.
  void AtivarValidate();
  std::string CalculaChave(TcxGridDBTableView& view) const;
  // Logs a row another program wrote, once per grid, section and name.
  void RegistraEstrangeira(const std::string& sessao, const std::string& nome, const char* destino);

  std::vector<TcxGridDBTableView*> views_;
  QVBoxLayout* layout_;
  data::TTB* tabelaPrincipal_ = nullptr;
  std::string sessaoGrid_;
  bool pendente_ = false;
  bool fechado_ = false;
  bool expandirNiveis_ = false;
  std::set<std::string> estrangeiras_;  // section + "/" + name, logged
  QLabel* aguarde_;  // over the grid while the set-up waits for the data
};

}  // namespace vyn::ui
