/*
 * Presents a dataset to Qt views as a table without copying its values: only the field names, the
 * row count and the last reported position are kept here, and data() reads the dataset on demand.
 * SetDataSet registers the model as observer, and the dataset's notices then arrive in
 * DataChanged, StateChanged and DataSetGone. Those compare the kept names and count with the
 * dataset's own: a difference goes through Recarrega, a full reset, while an equal shape is only
 * repainted. Cursor moves leave through aoRolar.
 */
#include "framework/ui/grid/grid_modelo.h"

#include <algorithm>
#include <cctype>

namespace vyn::ui {

TGridModelo::TGridModelo(QObject* parent) : QAbstractTableModel(parent) {}

// The dataset holds a pointer to this observer, so it must be withdrawn before the model dies.
TGridModelo::~TGridModelo() {
  if (dados_) dados_->RemoveObserver(this);
}

void TGridModelo::SetDataSet(DataSet* dados) {
  // Setting the same dataset again neither resets the views nor registers the observer twice.
  if (dados == dados_) return;
  if (dados_) dados_->RemoveObserver(this);
  dados_ = dados;
  if (dados_) dados_->AddObserver(this);
  Recarrega();
}

// Only fkData fields become columns, so a column number is not the field's index in the dataset.
std::vector<std::string> TGridModelo::Colunas() const {
  std::vector<std::string> campos;
  if (!dados_) return campos;
  for (size_t i = 0; i < dados_->FieldCount(); ++i)
    if (dados_->FieldAt(i).Kind() == FieldKind::fkData) campos.push_back(dados_->FieldAt(i).Name());
  return campos;
}

void TGridModelo::Recarrega() {
  beginResetModel();
  colunas_ = Colunas();
  // A closed dataset still gives its columns but counts zero rows.
  linhas_ = dados_ && dados_->Active() ? static_cast<int>(dados_->RecordCount()) : 0;
  posicao_ = -1;
  endResetModel();
  // Told after endResetModel, so the listener can already ask for indexes of the new rows.
  if (linhas_ > 0 && aoRolar) {
    posicao_ = static_cast<int>(dados_->RecNo());
    aoRolar(posicao_);
  }
}

std::string TGridModelo::NomeDaColuna(int coluna) const {
  return coluna >= 0 && coluna < static_cast<int>(colunas_.size()) ? colunas_[coluna] : std::string();
}

Field* TGridModelo::CampoDaColuna(int coluna) const {
  if (!dados_ || coluna < 0 || coluna >= static_cast<int>(colunas_.size())) return nullptr;
  return dados_->FindField(colunas_[coluna]);
}

// As the dataset finds a field: PostgreSQL gives lower-case names to the
// upper-case ones forms, layouts and the dictionary use.
int TGridModelo::ColunaDoCampo(std::string_view nome) const {
  for (size_t i = 0; i < colunas_.size(); ++i)
    if (colunas_[i] == nome) return static_cast<int>(i);
  const auto igual = [](unsigned char a, unsigned char b) { return std::tolower(a) == std::tolower(b); };
  for (size_t i = 0; i < colunas_.size(); ++i)
    if (std::equal(colunas_[i].begin(), colunas_[i].end(), nome.begin(), nome.end(), igual)) return static_cast<int>(i);
  return -1;
}

int TGridModelo::rowCount(const QModelIndex& pai) const { return pai.isValid() ? 0 : linhas_; }

int TGridModelo::columnCount(const QModelIndex& pai) const {
  return pai.isValid() ? 0 : static_cast<int>(colunas_.size());
}

QVariant TGridModelo::ParaVariant(const Value& valor, FieldType tipo, int papel) {
  // NULL displays as empty text; in the other roles it is an invalid QVariant, which callers can
  // tell from a real 0.
  if (valor.IsNull()) return papel == Qt::DisplayRole ? QVariant(QString()) : QVariant();
  if (papel == Qt::UserRole) {
    if (IsIntegerType(tipo)) return QVariant::fromValue<qlonglong>(valor.AsInteger());
    if (IsDecimalType(tipo) || IsDateType(tipo) || tipo == FieldType::dtDouble || tipo == FieldType::dtSingle)
      return valor.AsFloat();
  }
  return QString::fromStdString(valor.AsString());
}

QVariant TGridModelo::data(const QModelIndex& indice, int papel) const {
  if (!indice.isValid() || !dados_ || !dados_->Active() || indice.row() >= linhas_) return {};
  if (papel != Qt::DisplayRole && papel != Qt::EditRole && papel != Qt::UserRole) return {};
  Field* campo = CampoDaColuna(indice.column());
  if (!campo) return {};
  const size_t linha = static_cast<size_t>(indice.row());
  // linhas_ is the count of the last notice; the dataset may have fewer rows by now.
  if (linha >= dados_->RecordCount()) return {};
  return ParaVariant(dados_->RecordValue(linha, *campo), campo->DataType(), papel);
}

QVariant TGridModelo::headerData(int secao, Qt::Orientation orientacao, int papel) const {
  const bool nosso = orientacao == Qt::Horizontal && (papel == Qt::DisplayRole || papel == Qt::ToolTipRole);
  if (!nosso) return QAbstractTableModel::headerData(secao, orientacao, papel);
  Field* campo = CampoDaColuna(secao);
  if (!campo) return {};
  const auto c = cabecalhos_.find(campo->Name());
  if (papel == Qt::ToolTipRole)
    return c == cabecalhos_.end() || c->second.second.isEmpty() ? QVariant() : c->second.second;
  if (c != cabecalhos_.end() && !c->second.first.isEmpty()) return c->second.first;
  return QString::fromStdString(campo->DisplayLabel());
}

Qt::ItemFlags TGridModelo::flags(const QModelIndex& indice) const {
  Qt::ItemFlags f = QAbstractTableModel::flags(indice);
  if (Editavel && indice.isValid()) f |= Qt::ItemIsEditable;
  return f;
}

void TGridModelo::SetCabecalho(const std::string& campo, const QString& caption, const QString& hint) {
  // Kept by field name, so a caption may be set before its column exists.
  cabecalhos_[campo] = {caption, hint};
  const int coluna = ColunaDoCampo(campo);
  if (coluna >= 0) emit headerDataChanged(Qt::Horizontal, coluna, coluna);
}

void TGridModelo::DataChanged(DataSet& dataSet, Field* field) {
  const int linhas = dataSet.Active() ? static_cast<int>(dataSet.RecordCount()) : 0;
  // Views must not be asked to repaint indexes of an old shape, so a changed count or column list
  // resets first.
  if (linhas != linhas_ || Colunas() != colunas_) {
    Recarrega();
    return;
  }
  if (linhas_ == 0 || colunas_.empty()) return;
  const int atual = static_cast<int>(dataSet.RecNo());
  // A change of one field repaints a single cell of the current row and leaves the cursor position
  // unreported.
  if (field) {
    const int coluna = ColunaDoCampo(field->Name());
    if (coluna >= 0) emit dataChanged(index(atual, coluna), index(atual, coluna));
    return;
  }
  // A post, a cancel or new data may have changed any row: the view asks
  // again only for what it shows.
  emit dataChanged(index(0, 0), index(linhas_ - 1, static_cast<int>(colunas_.size()) - 1));
  if (atual != posicao_) {
    posicao_ = atual;
    if (aoRolar) aoRolar(atual);
  }
}

// An open on no rows brings its columns all the same.
void TGridModelo::StateChanged(DataSet& dataSet) {
  const int linhas = dataSet.Active() ? static_cast<int>(dataSet.RecordCount()) : 0;
  if (linhas != linhas_ || Colunas() != colunas_) Recarrega();
}

void TGridModelo::DataSetGone(DataSet&) {
  // Cleared first, so that Recarrega ends with no columns or rows and a later SetDataSet does not
  // touch the departed dataset.
  dados_ = nullptr;
  Recarrega();
}

}  // namespace vyn::ui
