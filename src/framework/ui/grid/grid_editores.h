#pragma once
// The grid's cell editors from the data dictionary: captions, hints and
// focusing of the columns, each column's editor by the field's
// `TipoControle`, the lookup-combo and search columns (the field
// control's routines, juv_controle.h) and rich-text cells. The grid holds
// these as properties (a base of the grid). GUI thread only.
#include <QComboBox>
#include <QKeyEvent>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/dataset/dataset.h"
#include "framework/data/dictionary/dicionario.h"
#include "framework/data/tb/tb_campos.h"
#include "framework/data/facade/vyn_query.h"
#include "framework/ui/grid/grid_formatacao.h"

namespace vyn::ui {

class TJUVcxGrid;
class TcxGridDBTableView;

// A cell editor's property: the model column it edits.
inline constexpr const char* kPropriedadeColuna = "vynColunaDoEditor";

// A column's editor, as the dictionary set it up.
struct TPropriedadesEditor {
  std::string classe;  // "TcxCheckBoxProperties", "TcxCalcEditProperties", ...
  bool ReadOnly = false;
  bool ImmediatePost = false;
  std::string ValueChecked, ValueUnchecked, DisplayChecked, DisplayUnchecked;
  Qt::Alignment Alinhamento;
  std::vector<std::pair<std::string, std::string>> Itens;  // a list's (description, value), in order
  std::string DisplayFormat;                               // a number's mask
  bool DataHora = false;                                   // a date editor with its time
  int FitMode = 0;
  std::string GraphicClass;
  int Botoes = 0;  // the editor's buttons (search, rich text)
  bool IncrementalFiltering = false, DropDownSizeable = false, PostPopupValueOnTab = false;
};

// The editor a dictionary field gives a column of type `tipo`; nullopt
// for a kind that leaves the column as it is. Kinds compare exactly as
// written, "LOOKUPCOMBOBOX" upper-cased.
std::optional<TPropriedadesEditor> EditorDoAtributo(const data::TSatrib& atrib, FieldType tipo,
                                                    const data::MascarasFloat& mascaras);

// "#,##0." and the count's zeros (2 to 15).
std::string MascaraCasasDecimais(int casas);
// The dataset's float masks: a wrapper's `Mascaras` (its empty entries
// filled from the company's decimal counts), else those counts' masks.
data::MascarasFloat MascarasDe(DataSet* dados);

// Paints and edits a view's cells by their columns' editors (keeping the
// conditional formatting).
class TDelegateEditores final : public TDelegateFormatacao {
 public:
  TDelegateEditores(TJUVcxGrid& grid, TcxGridDBTableView& view);
  // By upper-cased field name.
  std::map<std::string, TPropriedadesEditor> Propriedades;
  // Columns the cursor passes over (read-only fields), upper-cased.
  std::set<std::string> SemFoco;
  const TPropriedadesEditor* DoCampo(const std::string& campo) const;
  // The text a cell shows for `valor` of `campo` (Sim/Não, a list's
  // description, a mask).
  QString Texto(const std::string& campo, const Value& valor, FieldType tipo) const;

  // The editor of the model column `coluna` (nullptr: shown, not typed),
  // initialised as the view's are; also the new-item row's editors.
  QWidget* CriaEditor(QWidget* pai, int coluna) const;
  // The editor shows `valor` of the field.
  void MostraNoEditor(QWidget* editor, const Field& campo, const Value& valor) const;
  // What the editor holds for the field; nullopt when it writes nothing
  // (rich text, read-only).
  std::optional<Value> ValorDoEditor(QWidget* editor, const Field& campo) const;
  // Whether a cell of the model's row may write into the current record.
  bool RecebeDaLinha(int linha) const;
  // The editor's value written to the current record (edited first when
  // the source allows); errors are shown.
  void GravaDoEditor(QWidget* editor, Field& campo, DataSet& dados) const;
  // The editor holds a text its number field does not take: told (once
  // per text, or again with `deNovo`: a save, a close), the editor kept
  // open, and true.
  bool RecusaTexto(QWidget* editor, bool deNovo = false) const;
  bool Avisando() const { return avisando_; }

  QWidget* createEditor(QWidget* pai, const QStyleOptionViewItem& opcao, const QModelIndex& indice) const override;
  void setEditorData(QWidget* editor, const QModelIndex& indice) const override;
  void setModelData(QWidget* editor, QAbstractItemModel* modelo, const QModelIndex& indice) const override;

 protected:
  void initStyleOption(QStyleOptionViewItem* opcao, const QModelIndex& indice) const override;
  // The grid's keys reach an open editor before the delegate's own.
  bool eventFilter(QObject* objeto, QEvent* evento) override;

 private:
  // The caption of the editor's column, as a box names it.
  std::string NomeDaColuna(const QWidget* editor, const Field& f) const;
  TJUVcxGrid& grid_;
  TcxGridDBTableView& view_;

  void AvisaRecusado(QWidget* editor, const Field& campo, const QString& texto, bool deNovo = false) const;
  mutable bool avisando_ = false;  // our box is up: the editor losing the focus to it stays
};

// A key that leaves a cell's editor (and writes what it holds).
bool SaiDaCelula(const QKeyEvent& tecla);

class TEditoresGrid {
 public:
  using TColEnter =
      std::function<void(TcxGridDBTableView&, int coluna, QWidget* editor, const std::string& campo, bool& readOnly)>;
  using TAntesPesquisa = std::function<void(int coluna, const std::string& campo, std::string& filtroAdicional)>;
  using TDepoisPesquisa = std::function<void(int coluna, const std::string& campo, const std::string& valor)>;

  virtual ~TEditoresGrid();

  bool _CarregarPropriedadeCamposCases = true;
  const std::string& _CamposDisplayAbreviado() const { return displayAbreviado_; }
  // Adds the ";"-separated names to the list (which only grows) and loads
  // every view's columns again, their captions forced.
  void Set_CamposDisplayAbreviado(const std::string& texto);
  const std::string& _TabelasControleCases() const { return tabelasCases_; }
  void Set_TabelasControleCases(const std::string& texto);

  TColEnter OnColEnter;
  TAntesPesquisa OnAntesInicarPesquisa;
  TDepoisPesquisa OnDepoisPesquisa;

  // Captions, hints, focusing and editors of the view's columns.
  void CarregarPropriedadeCases(TcxGridDBTableView& view, bool pForcarDisplay);
  // Message 1123: the lookup column's items from its query.
  void CarregarLookupCombo(QComboBox* editor);
  // The combo's text checked against the query's rows.
  void ValidaLookupCombo(QComboBox* editor);
  // The search of a column of the active view (-1: its focused column).
  void PesquisaColuna(int coluna = -1);
  // The rich-text editor on a column's field of the active view's current
  // record (-1: the focused column).
  void RichTextColuna(int coluna = -1);
  // The lookup query (made once per grid), nullptr before the first.
  data::VYNQuery* QueryLookup() const { return queryLookup_.get(); }
  // The cell editor was made: the init-edit step.
  void IniciaEditor(TcxGridDBTableView& view, int coluna, QWidget* editor, const TPropriedadesEditor& p);

 protected:
  TEditoresGrid() = default;
  // The set-up of a view: its delegate, and its columns once its data came.
  void ConfiguraEditores(TcxGridDBTableView& view);

 private:
  TJUVcxGrid& Grid();
  // The lookup column's dictionary field, nullptr when none.
  const data::TSatrib* AtributoDaColuna(TcxGridDBTableView& view, int coluna) const;

  std::string displayAbreviado_, tabelasCases_;
  std::set<std::string> camposAbreviados_;
  std::unique_ptr<data::VYNQuery> queryLookup_;
  std::string campoPesquisaLookup_, retornoLookup_;
  int colunaLookup_ = -1;
};

}  // namespace vyn::ui
