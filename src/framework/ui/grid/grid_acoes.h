#pragma once
// What the data grid does with its records: each table view's navigator
// (the standard buttons, the button sets, the grid's own buttons added once
// per grid), the dispatch of its clicks by hint, the keys inside the grid,
// record duplication, full screen and the column import from the older
// grid. The grid (juv_cxgrid.h) holds these as properties. GUI thread only.
#include <QAbstractItemView>
#include <QLabel>
#include <QToolButton>
#include <QUrl>
#include <QWidget>

#include <functional>
#include <map>
#include <string>
#include <vector>

class QDialog;

namespace vyn::ui {

class TJUVcxGrid;
class TcxGridDBTableView;
class TTBGrid;
class TMenuVisoes;
class ListaImagens;
enum class TNavegadorBotoes;

// Messages the grid posts to itself (run once the current key or editor
// event is over).
inline constexpr int WM_BOTAOINSERT = 1026;
inline constexpr int WM_CARREGARLOOKUPCOMBO = 1123;

// The standard buttons' fixed indexes.
enum TBotaoPadrao : int {
  nbiFirst,
  nbiPriorPage,
  nbiPrior,
  nbiNext,
  nbiNextPage,
  nbiLast,
  nbiInsert,
  nbiAppend,
  nbiDelete,
  nbiEdit,
  nbiPost,
  nbiCancel,
  nbiRefresh,
  nbiSaveBookmark,
  nbiGotoBookmark,
  nbiFilter
};
inline constexpr int kBotoesPadrao = 16;
inline constexpr const char* kHintApagar = "Apagar registro";

// The grid's own buttons: hints (also what a click is dispatched by).
inline constexpr const char* kHintPainelAgrupar = "Painel de agrupar";
inline constexpr const char* kHintPainelFiltro = "Painel de filtro";
inline constexpr const char* kHintTelaCheia = "Tela cheia";
inline constexpr const char* kHintExportar = "Exportar (Ctrl+Shift+E)";
inline constexpr const char* kHintImprimir = "Imprimir (Ctrl+Shift+P)";
inline constexpr const char* kHintSelecionarTodos = "Selecionar todos";
inline constexpr const char* kHintDuplicar = "Duplicar registro (Ctrl+D)";
inline constexpr const char* kHintTreinamento = "Treinamento: Grade de Dados – Recursos Úteis";

// A table view's navigator: the 16 standard buttons, then the added ones,
// and an info panel ("record n of m").
class TNavegadorGrid final : public QWidget {
 public:
  using TClique = std::function<void(TNavegadorGrid&, int indice, bool& aDone)>;
  TNavegadorGrid(TcxGridDBTableView& view, QWidget* pai);

  TcxGridDBTableView& View() const { return view_; }
  int ButtonCount() const { return static_cast<int>(botoes_.size()); }
  QToolButton* Botao(int indice) const;
  std::string Hint(int indice) const;
  // The button's index in the image list (-1: none).
  int Imagem(int indice) const;
  // An added button at the end; its index.
  int AdicionaBotao(const std::string& hint, int imagem);
  // As a click of the button (a hidden or disabled one too).
  void Clica(int indice);
  QLabel& InfoPanel() const { return *info_; }
  void AtualizaInfo();
  // The buttons' image list (nullptr: none yet).
  ListaImagens* Imagens() const { return imagens_; }
  void SetImagens(ListaImagens* lista);

  // The view's own click handler (kept when the grid takes the event).
  TClique OnButtonClick;
  // What the grid does with a click before the standard action.
  TClique aoClicar;

  // The view's data options.
  bool Appending = true, Inserting = true, Deleting = true, Editing = true;
  bool NewItemRowVisible = false;

 private:
  void Padrao(int indice);
  QIcon ImagemPadrao(const QString& hint) const;
  void PoeImagem(size_t botao);
  TcxGridDBTableView& view_;
  std::vector<QToolButton*> botoes_;
  std::vector<int> imagensBotoes_;
  QLabel* info_;
  ListaImagens* imagens_ = nullptr;
};

// Opens the address with `abre`; when that fails, a box gives the address.
void AbreOuMostraEndereco(const QUrl& endereco, const std::function<bool(const QUrl&)>& abre);

// The view's navigator; nullptr before the grid set it up.
TNavegadorGrid* NavegadorDaView(const TcxGridDBTableView& view);
// The view's cell editor that has the focus, nullptr when none.
QWidget* EditorComFoco(const QAbstractItemView& lista);
// The value of the view's open cell editor written to the dataset.
void GravaEdicaoPendente(TcxGridDBTableView& view);
// The text of the list's editor that has the focus written to its record;
// false, with the box, when it is a text its field does not take.
bool GravaEditorDaLista(QAbstractItemView& lista);
// The text of the cell editor that has the focus (of any grid's view or
// new-item row) written to its record, as leaving the cell would; false,
// with the box, when it is a text its field does not take (it stays).
bool GravaEditorAberto(const QWidget* janela = nullptr);  // janela: that window's focus
// A cell editor's property naming its view (a void*), so the grid's keys
// reach it.
inline constexpr const char* kPropriedadeView = "vynViewDoEditor";

// The grid's record-action properties and events (a base of the grid).
class TAcoesGrid {
 public:
  using TEventoGrid = std::function<void(TJUVcxGrid&)>;
  using TCliqueNavegador = std::function<void(TNavegadorGrid&, int indice, bool& aDone)>;

  virtual ~TAcoesGrid();

  bool _BotaoVisualizarGrupo = true;
  bool _BotaoVisualizarPainelPesquisa = true;
  bool _BotaoExpandirTelaCheia = true;
  bool _BotaoExportar = true;
  bool _BotaoImprimir = true;
  bool _BotaoSelecionarTodos = false;
  bool _BotaoRecursosUteis = true;

  // Stores and applies the button sets to every view (at run time).
  void Set_NavegadorBotoes(TNavegadorBotoes valor);
  // The trimmed text, split at "," when it has one, else at ";"; the list
  // starts with an empty entry.
  const std::string& _CamposIgnoradosAoDuplicar() const { return camposIgnorados_; }
  void Set_CamposIgnoradosAoDuplicar(const std::string& texto);
  const std::vector<std::string>& CamposIgnorados() const { return listaIgnorados_; }

  TCliqueNavegador DepoisCliqueNavegador;
  TEventoGrid OnAntesDuplicacao, OnDepoisDuplicacao;

  // The grid's export and print by default; a button, key or menu calls them.
  std::function<void()> aoExportGridData;
  std::function<void()> aoImprimirGrid;
  // Opens a file or page (the desktop's handler by default).
  std::function<void(const QUrl&)> AbreUrl;
  // The training page's address.
  QString EnderecoTreinamento = QStringLiteral("https://www.vyn.com.br/treinamento/grade-de-dados");
  // Shows the full-screen form (modally by default); tests drive it here.
  std::function<int(QDialog&)> aoMostrarTelaCheia;

  // The view keyboard focus was last in (view 0 before any).
  TcxGridDBTableView* ViewAtiva() const;
  // Sets up the view's navigator, button sets and keys (the set-up step).
  void ConfiguraAcoes(TcxGridDBTableView& view);
  // The grid's keys on a cell editor of the view.
  void InstalaTeclas(QWidget& editor, TcxGridDBTableView& view);
  // Applies the button sets to every view.
  void AplicaBotoes();
  // The dispatch of a navigator click.
  void CliqueNavegador(TNavegadorGrid& navegador, int indice, bool& aDone);
  // Record duplication on the active view's dataset.
  void DuplicarRegistro();
  // The grid lent to a maximised modal form, then given back.
  void TelaCheia(QToolButton* botao = nullptr);
  // Message 1026: the active view's dataset starts a new record.
  void BotaoInsert();
  void PostaBotaoInsert();
  // The columns of an older grid into view 0, and the script that puts its
  // display labels into the dictionary, written into the documents folder
  // as "update" + the older grid's name + ".txt" and opened. The file's
  // path, empty when nothing was written.
  std::string _ImportarGrid(TTBGrid& grid, const QString& pastaDocumentos = {});
  // A key on the view or one of its cell editors; true when the grid took it.
  bool TeclaNaView(TcxGridDBTableView& view, QKeyEvent& tecla);

 protected:
  TAcoesGrid();

 private:
  TJUVcxGrid& Grid();
  const TJUVcxGrid& Grid() const;
  void AdicionaBotoes(TNavegadorGrid& navegador);
  void PreencheMenu(TcxGridDBTableView& view, TMenuVisoes& menu);
  bool ViewPodeInserir(const TcxGridDBTableView& view) const;

  std::string camposIgnorados_;
  std::vector<std::string> listaIgnorados_{""};
  bool botoesAdicionados_ = false;
  bool emTecla_ = false;
  TcxGridDBTableView* viewAtiva_ = nullptr;
  QObject* filtroTeclas_ = nullptr;
};

}  // namespace vyn::ui
