#pragma once
// The framework's older data grid and its grid search. The grid shows a
// data source's dataset through ModeloDataSet, in one of two looks, with
// the columns of its Selected list; the dictionary makes lookup and
// read-only fields' columns read-only when the dataset is exactly a TTB.
// Ctrl+F opens the search form over the same data source; Ctrl+Shift+E
// exports the shown rows to SYLK, HTML, text or XML.
#include <QDialog>
#include <QTableView>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/dataset/dataset.h"
#include "framework/data/tb/componentes.h"
#include "framework/ui/grid/modelo_dataset.h"
#include "framework/util/globais.h"

class QPushButton;

namespace vyn::ui {

enum class TAparencia { TAClassico, TAAzul };

// The grid's options that change what it does here.
enum TTBGridOpcao : unsigned {
  dgEnterToTab = 1u << 0,
  dgAllowInsert = 1u << 1,
  dgShowCellHint = 1u << 2,
  dgRowSelect = 1u << 3,
  dgAlwaysShowSelection = 1u << 4,
  dgAlwaysShowEditor = 1u << 5,
};

// Asks for the file to write: the filter ("description | pattern|..."), the
// chosen file and the chosen filter's 1-based index. False: cancelled.
using DialogoSalvar = std::function<bool(const std::string& filtro, std::string& arquivo, int& indiceFiltro)>;

class TTBGrid : public QTableView {
 public:
  static constexpr const char* kLinhaPesquisa = "CTRL+F para pesquisa de grade (Pesquisa/Filtros/etc)";
  static constexpr const char* kFiltroExportacao =
      "Planilha Eletrônica SYLK (*.slk) | *.slk|Documento da Web (*.htm) | *.htm|Documento de Texto (*.txt) | "
      "*.txt|Ficheiro de Dados (*.xml) | *.xml";

  explicit TTBGrid(QWidget* pai = nullptr);
  ~TTBGrid() override;

  data::TDS* DataSource() const { return modelo_->DataSource(); }
  void SetDataSource(data::TDS* fonte);
  ModeloDataSet& Modelo() { return *modelo_; }

  bool _AutoEdit() const { return XAutoEdit; }
  void Set_AutoEdit(bool valor);
  TAparencia _Aparencia() const { return FAparecia; }
  void Set_Aparencia(TAparencia valor);
  bool _Exporta_HTM_XLS() const { return FExporta_HTM_XLS; }
  void Set_Exporta_HTM_XLS(bool valor) { FExporta_HTM_XLS = valor; }

  // Columns: "field<TAB>width<TAB>title..." each; empty: every data field.
  const std::vector<std::string>& Selected() const { return selected_; }
  void SetSelected(std::vector<std::string> selected);
  // "field;kind;parameters..." each (the grid search reads them).
  const std::vector<std::string>& ControlType() const { return controlType_; }
  void SetControlType(std::vector<std::string> controlType) { controlType_ = std::move(controlType); }

  unsigned Options() const { return opcoes_; }
  void SetOptions(unsigned opcoes) { opcoes_ = opcoes; }
  const std::string& Hint() const { return hint_; }
  void SetHint(std::string hint);

  // The colours of the look ($00BBGGRR).
  util::TColor Color() const { return cor_; }
  util::TColor TitleColor() const { return corTitulo_; }
  util::TColor FooterColor() const { return corRodape_; }
  util::TColor AlternatingRowColor() const { return corAlternada_; }

  // After the properties are set: look, options and the hint line.
  void Loaded();
  // Builds the columns from Selected, then the dictionary's read-only ones.
  void SetColumnAttributes();
  void SetReadOnly();

  void FocoCelula(const std::string& pColuna, int pLinha);
  int TotalLinhas() const;
  void ExportGridData();
  void PesquisaGrid();

  // A cell's hint (rich text that wraps), empty for an empty cell.
  QString DicaDaCelula(const QModelIndex& indice) const;

  std::function<void()> OnDblClick;
  // Tests and screens choose the file; the default asks with a save dialog.
  DialogoSalvar dialogoSalvar;
  // Opens a written file with its program (QDesktopServices by default).
  std::function<void(const std::string& arquivo)> abreArquivo;
  // The search form is shown; tests drive it from here (it runs modally).
  std::function<void(class TFMTBGridPesquisa&)> aoMostrarPesquisa;

 protected:
  void keyPressEvent(QKeyEvent* e) override;
  void focusInEvent(QFocusEvent* e) override;
  void mouseDoubleClickEvent(QMouseEvent* e) override;
  bool viewportEvent(QEvent* e) override;

 private:
  void AplicaCores();

  TAparencia FAparecia = TAparencia::TAAzul;
  bool FExporta_HTM_XLS = true;
  bool XAutoEdit = false;
  bool XAntes_autoEdit = false;  // kept for the layout of the class; not used

  ModeloDataSet* modelo_;
  std::vector<std::string> selected_, controlType_;
  unsigned opcoes_ = 0;
  std::string hint_;
  util::TColor cor_ = 0xFFFFFF, corTitulo_ = 0xDBDBDB, corRodape_ = 0xC08000, corAlternada_ = 0xCFCFCF;
  bool seguindo_ = false;
};

class TJUVcxGrid;
class TcxGridDBTableView;

// The grid search: the grid's data source in a data grid of its own (find
// panel, filter, grouping, sorting), so the user finds a record; OK stays
// on it, anything else returns to the record marked when the form opened.
class TFMTBGridPesquisa : public QDialog {
 public:
  static constexpr const char* kFiltroExportacao =
      "Formato XML (*.xml)|*.xml|Documento de Texto (*.txt)|*.txt|Planilha do Excel 97-2003 (*.xls)|*.xls|"
      "Planilha do Excel (*.xlsx)|*.xlsx|Página da web (*.html)|*.html";

  explicit TFMTBGridPesquisa(QWidget* pai = nullptr);
  ~TFMTBGridPesquisa() override;

  // The columns and their kinds from the grid's Selected and ControlType.
  void CarregaDados(TTBGrid& pGrid);
  TJUVcxGrid& JUVcxGrid1() { return *grid_; }
  TcxGridDBTableView& JUVcxGrid1DBTableView1() { return *view_; }
  ModeloDataSet& Modelo() { return *modelo_; }
  QPushButton& BotaoOK() { return *ok_; }
  QPushButton& BotaoCancelar() { return *cancelar_; }
  QPushButton& BotaoExportar() { return *exportar_; }
  // Writes the rows the filter shows, in the order shown (XML, text, .xlsx,
  // HTML); the file asked through the grid's dialog hook.
  void ExportarDados();

  RowId MarcaRegistro = 0;  // the record the search returns to

 protected:
  void showEvent(QShowEvent* e) override;

 private:
  TTBGrid* grade_ = nullptr;
  TJUVcxGrid* grid_;
  TcxGridDBTableView* view_;
  ModeloDataSet* modelo_;
  QPushButton *ok_, *cancelar_, *exportar_;
};

// The form while it is shown (one at a time), else nullptr.
extern TFMTBGridPesquisa* FMTBGridPesquisa;

// The rows a model shows as an export takes them.
struct TabelaExportada;
TabelaExportada TabelaDoModelo(const ModeloDataSet& modelo, const std::string& titulo);
// The same over the given rows of the model, in that order.
TabelaExportada TabelaDoModelo(const ModeloDataSet& modelo, const std::string& titulo, const std::vector<int>& linhas);

}  // namespace vyn::ui
