/*
 * Presents a dataset's records as a Qt table without keeping a copy: cells, flags and headers are
 * worked out from the dataset on request, and fields are looked up by name each time. Only the row
 * count, the column list and the last announced cursor position are cached. Dataset notifications
 * compare those with the present state and end in a full reset, a one-cell repaint or a repaint of
 * all rows. Edits run the other way: setData makes the row current, puts the dataset into editing
 * and sets the field, emitting no signal itself.
 */
#include "framework/ui/grid/modelo_dataset.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <exception>

#include "core/regional.h"
#include "core/register_log.h"
#include "framework/ui/controls/controles_comum.h"
#include "framework/ui/controls/controles_edit.h"
#include "framework/util/notifier.h"

namespace vyn::ui {

namespace {
// One shared NULL that lives as long as the program, so Valor can return a reference even when
// there is no cell to refer to.
const Value& Nulo() {
  static const Value v;
  return v;
}
}  // namespace

ModeloDataSet::ModeloDataSet(QObject* pai) : QAbstractTableModel(pai) {}

ModeloDataSet::~ModeloDataSet() {
  if (dados_) dados_->RemoveObserver(this);
}

// The one place that swaps datasets, keeping the model registered with exactly the dataset in
// dados_. It resets nothing, so callers follow it with Recarrega.
void ModeloDataSet::Liga(DataSet* dados) {
  if (dados == dados_) return;
  if (dados_) dados_->RemoveObserver(this);
  dados_ = dados;
  if (dados_) dados_->AddObserver(this);
}

void ModeloDataSet::SetDataSet(DataSet* dados) {
  if (dados == dados_) return;
  Liga(dados);
  Recarrega();
}

// Unlike SetDataSet, this reloads even when the dataset is the same one. A null source leaves the
// model with no dataset and no rows.
void ModeloDataSet::SetDataSource(data::TDS* fonte) {
  fonte_ = fonte;
  Liga(fonte ? fonte->DataSet : nullptr);
  Recarrega();
}

// The flag is taken before the move, which would leave the argument's content unspecified. Once
// columns are given, new data no longer rebuild the list; an empty list returns to following the
// dataset's fields.
void ModeloDataSet::SetColunas(std::vector<Coluna> colunas) {
  colunasPadrao_ = colunas.empty();
  colunas_ = std::move(colunas);
  Recarrega();
}

std::vector<std::string> ModeloDataSet::CamposDados() const {
  std::vector<std::string> campos;
  if (!dados_) return campos;
  for (size_t i = 0; i < dados_->FieldCount(); ++i)
    if (dados_->FieldAt(i).Kind() == FieldKind::fkData) campos.push_back(dados_->FieldAt(i).Name());
  return campos;
}

// Compares names in order and also the lengths, so a field added, dropped, renamed or moved counts
// as a change. Given columns never do.
bool ModeloDataSet::ColunasMudaram() const {
  if (!colunasPadrao_) return false;
  const std::vector<std::string> campos = CamposDados();
  return !std::equal(campos.begin(), campos.end(), colunas_.begin(), colunas_.end(),
                     [](const std::string& campo, const Coluna& c) { return campo == c.campo; });
}

void ModeloDataSet::SetOculto(bool oculto) {
  if (oculto == oculto_) return;
  oculto_ = oculto;
  Recarrega();
}

// The single rule for how many rows are listed. Reload and both notifications use it, so a hidden
// model keeps comparing 0 with 0 and is not reset by every change.
int ModeloDataSet::LinhasDe(const DataSet& dataSet) const {
  return !oculto_ && dataSet.Active() ? static_cast<int>(dataSet.RecordCount()) : 0;
}

void ModeloDataSet::Recarrega() {
  beginResetModel();
  if (colunasPadrao_) {
    colunas_.clear();
    for (std::string& campo : CamposDados()) colunas_.push_back(Coluna::DoCampo(std::move(campo)));
  }
  linhas_ = dados_ ? LinhasDe(*dados_) : 0;
  // The position is forgotten because a reset makes views drop their current row. The cursor is
  // then announced again, but only after endResetModel, when the rows can be indexed. posicao_ is
  // set before the callback, so a notification arriving during it doesn't announce the same row
  // twice.
  posicao_ = -1;
  endResetModel();
  if (linhas_ > 0 && aoRolar) {
    posicao_ = static_cast<int>(dados_->RecNo());
    aoRolar(posicao_);
  }
}

void ModeloDataSet::ColunaMudou(int coluna) {
  if (coluna < 0 || coluna >= columnCount()) return;
  emit headerDataChanged(Qt::Horizontal, coluna, coluna);
  if (linhas_ > 0) emit dataChanged(index(0, coluna), index(linhas_ - 1, coluna));
}

std::string ModeloDataSet::NomeDaColuna(int coluna) const {
  return coluna >= 0 && coluna < columnCount() ? colunas_[static_cast<size_t>(coluna)].campo : std::string();
}

Field* ModeloDataSet::CampoDaColuna(int coluna) const {
  if (!dados_ || coluna < 0 || coluna >= columnCount()) return nullptr;
  return dados_->FindField(colunas_[static_cast<size_t>(coluna)].campo);
}

// As the dataset finds a field: PostgreSQL gives lower-case names to the
// upper-case ones forms, layouts and the dictionary use.
int ModeloDataSet::ColunaDoCampo(std::string_view nome) const {
  // The exact name is tried over all columns first, so with columns "nome" and "NOME" a search for
  // "NOME" gives the second, not the first match in any case.
  for (size_t i = 0; i < colunas_.size(); ++i)
    if (colunas_[i].campo == nome) return static_cast<int>(i);
  const auto igual = [](unsigned char a, unsigned char b) { return std::tolower(a) == std::tolower(b); };
  for (size_t i = 0; i < colunas_.size(); ++i)
    if (std::equal(colunas_[i].campo.begin(), colunas_[i].campo.end(), nome.begin(), nome.end(), igual))
      return static_cast<int>(i);
  return -1;
}

void ModeloDataSet::SetCabecalho(const std::string& campo, const QString& caption, const QString& hint) {
  cabecalhos_[campo] = {caption, hint};
  const int coluna = ColunaDoCampo(campo);
  if (coluna >= 0) emit headerDataChanged(Qt::Horizontal, coluna, coluna);
}

// The reference points to the dataset's value or to the shared NULL; use it before anything
// changes the dataset.
const Value& ModeloDataSet::Valor(int linha, int coluna) const {
  Field* campo = CampoDaColuna(coluna);
  if (!campo || linha < 0 || !dados_->Active() || static_cast<size_t>(linha) >= dados_->RecordCount()) return Nulo();
  return dados_->RecordValue(static_cast<size_t>(linha), *campo);
}

QString ModeloDataSet::Texto(int linha, int coluna) const {
  const Value& v = Valor(linha, coluna);
  const std::string texto = v.IsNull() ? std::string() : v.AsString();
  if (coluna >= 0 && coluna < columnCount()) {
    const Coluna& c = colunas_[static_cast<size_t>(coluna)];
    // The first item with the stored value gives the text; a value not in the list shows as it is.
    // NULL is compared as empty text, so an item with an empty value describes it.
    if (c.tipo == TipoColuna::Lista)
      for (const auto& [descricao, valor] : c.itens)
        if (valor == texto) return QString::fromStdString(descricao);
  }
  return QString::fromStdString(texto);
}

bool ModeloDataSet::MoveParaLinha(int linha) {
  if (oculto_ || !dados_ || !dados_->Active() || linha < 0 || linha >= static_cast<int>(dados_->RecordCount())) return false;
  // Already being there saves a move, except during an insert, when the dataset's MoveTo has to
  // run even for the same row number.
  if (static_cast<int>(dados_->RecNo()) == linha && dados_->State() != DataSetState::dsInsert) return true;
  try {
    dados_->MoveTo(static_cast<size_t>(linha));
  } catch (const std::exception& e) {
    RegisterLog::Log(std::string("grade: não moveu para a linha ") + std::to_string(linha + 1) + ": " + e.what());
    return false;
  }
  // Success is judged by where the cursor ended, not by MoveTo having returned.
  return LinhaAtual() == linha;
}

int ModeloDataSet::LinhaAtual() const {
  if (!dados_ || !dados_->Active() || dados_->IsEmpty()) return -1;
  return static_cast<int>(dados_->RecNo());
}

int ModeloDataSet::rowCount(const QModelIndex& pai) const { return pai.isValid() ? 0 : linhas_; }

int ModeloDataSet::columnCount(const QModelIndex& pai) const {
  return pai.isValid() ? 0 : static_cast<int>(colunas_.size());
}

// NULL displays as empty text but is an invalid variant for other roles. Qt::UserRole keeps
// numbers numeric, so 9 sorts before 10, which text would reverse.
QVariant ModeloDataSet::ParaVariant(const Value& valor, FieldType tipo, int papel) {
  if (valor.IsNull()) return papel == Qt::DisplayRole ? QVariant(QString()) : QVariant();
  if (papel == Qt::UserRole) {
    if (IsIntegerType(tipo)) return QVariant::fromValue<qlonglong>(valor.AsInteger());
    if (IsDecimalType(tipo) || IsDateType(tipo) || tipo == FieldType::dtDouble || tipo == FieldType::dtSingle)
      return valor.AsFloat();
  }
  return QString::fromStdString(valor.AsString());
}

QVariant ModeloDataSet::data(const QModelIndex& indice, int papel) const {
  // Both the cached count and the dataset's own are checked, since records may go before the
  // notification updates linhas_.
  if (!indice.isValid() || !dados_ || !dados_->Active() || indice.row() >= linhas_) return {};
  Field* campo = CampoDaColuna(indice.column());
  if (!campo || static_cast<size_t>(indice.row()) >= dados_->RecordCount()) return {};
  const Coluna& c = colunas_[static_cast<size_t>(indice.column())];
  const Value& valor = dados_->RecordValue(static_cast<size_t>(indice.row()), *campo);
  if (c.tipo == TipoColuna::CheckBox) {
    if (papel == Qt::CheckStateRole)
      return (!valor.IsNull() && valor.AsString() == c.valorMarcado) ? Qt::Checked : Qt::Unchecked;
    // No text beside the box; the edit and sort roles still get the stored value.
    if (papel == Qt::DisplayRole) return {};
  }
  if (papel != Qt::DisplayRole && papel != Qt::EditRole && papel != Qt::UserRole) return {};
  if (c.tipo == TipoColuna::Lista && papel != Qt::UserRole) return Texto(indice.row(), indice.column());
  return ParaVariant(valor, campo->DataType(), papel);
}

QVariant ModeloDataSet::headerData(int secao, Qt::Orientation orientacao, int papel) const {
  const bool nosso = orientacao == Qt::Horizontal && (papel == Qt::DisplayRole || papel == Qt::ToolTipRole);
  if (!nosso) return QAbstractTableModel::headerData(secao, orientacao, papel);
  if (secao < 0 || secao >= columnCount()) return {};
  const Coluna& coluna = colunas_[static_cast<size_t>(secao)];
  Field* campo = CampoDaColuna(secao);
  // Looked up under the field's own name when it exists, else the column's. The caption wins, then
  // the column's title, then the field's label, then the bare name.
  const auto c = cabecalhos_.find(campo ? campo->Name() : coluna.campo);
  if (papel == Qt::ToolTipRole)
    return c == cabecalhos_.end() || c->second.second.isEmpty() ? QVariant() : c->second.second;
  if (c != cabecalhos_.end() && !c->second.first.isEmpty()) return c->second.first;
  if (!coluna.titulo.empty()) return QString::fromStdString(coluna.titulo);
  return QString::fromStdString(campo ? campo->DisplayLabel() : coluna.campo);
}

Qt::ItemFlags ModeloDataSet::flags(const QModelIndex& indice) const {
  Qt::ItemFlags f = QAbstractTableModel::flags(indice);
  if (!Editavel || oculto_ || !indice.isValid() || indice.column() >= columnCount()) return f;
  const Coluna& c = colunas_[static_cast<size_t>(indice.column())];
  const Field* campo = CampoDaColuna(indice.column());
  if (c.somenteLeitura || !campo || campo->readOnly) return f;
  // A check box is toggled in place and so never gets the editable flag that would open an editor.
  return f | (c.tipo == TipoColuna::CheckBox ? Qt::ItemIsUserCheckable : Qt::ItemIsEditable);
}

bool ModeloDataSet::setData(const QModelIndex& indice, const QVariant& valor, int papel) {
  // Passing this also proves that the column has a field, hence that dados_ is not null below.
  if (!(flags(indice) & (Qt::ItemIsEditable | Qt::ItemIsUserCheckable))) return false;
  // As the field controls: a browsing dataset is put into editing only with AutoEdit.
  if (dados_->State() == DataSetState::dsBrowse && !(fonte_ && fonte_->AutoEdit)) return false;
  const Coluna& c = colunas_[static_cast<size_t>(indice.column())];
  Value novo;
  if (papel == Qt::CheckStateRole && c.tipo == TipoColuna::CheckBox)
    novo = Value(valor.toInt() == Qt::Checked ? c.valorMarcado : c.valorDesmarcado);
  else if (papel == Qt::EditRole && c.tipo == TipoColuna::Texto && CampoDaColuna(indice.column())) {
    // Text the field can't take is reported under the column's caption, before the cursor or the
    // dataset's state is touched.
    const std::optional<Value> v = ValorDigitado(*CampoDaColuna(indice.column()), valor.toString());
    if (!v) {
      AvisaNumeroInvalido(headerData(indice.column(), Qt::Horizontal).toString().toStdString(), valor.toString());
      return false;
    }
    novo = *v;
  } else if (papel == Qt::EditRole)
    novo = Value(valor.toString().toStdString());
  else
    return false;
  // The user picks a description but the field stores its value; text matching no description is
  // kept as typed.
  if (c.tipo == TipoColuna::Lista)
    for (const auto& [descricao, v] : c.itens)
      if (descricao == novo.AsString()) novo = Value(v);
  Field* campo = CampoDaColuna(indice.column());
  try {
    // The move comes first because Edit and SetValue act on the current record; without it the
    // value would land in another row.
    if (!MoveParaLinha(indice.row())) return false;
    dados_->Edit();
    campo->SetValue(novo);
  } catch (const std::exception& e) {
    RegisterLog::Log("grade: " + c.campo + " não aceitou o valor: " + TextoParaLog(e.what()));
    return false;
  }
  return true;
}

void ModeloDataSet::DataChanged(DataSet& dataSet, Field* field) {
  const int linhas = LinhasDe(dataSet);
  // Checked before any index is built, as the old row and column numbers no longer hold when the
  // shape changed.
  if (linhas != linhas_ || ColunasMudaram()) {
    Recarrega();
    return;
  }
  if (linhas_ == 0 || colunas_.empty()) return;
  const int atual = static_cast<int>(dataSet.RecNo());
  // A change to one field repaints its cell in the current row only, in each column showing that
  // field, and leaves the cursor position alone.
  if (field) {
    for (size_t c = 0; c < colunas_.size(); ++c)
      if (CampoDaColuna(static_cast<int>(c)) == field)
        emit dataChanged(index(atual, static_cast<int>(c)), index(atual, static_cast<int>(c)));
    return;
  }
  // A post, a cancel or new data may have changed any row: the view asks
  // again only for what it shows.
  emit dataChanged(index(0, 0), index(linhas_ - 1, columnCount() - 1));
  // Announced only on a real move: going from row 2 to 3 calls aoRolar(3) once, and later posts on
  // row 3 stay quiet.
  if (atual != posicao_) {
    posicao_ = atual;
    if (aoRolar) aoRolar(atual);
  }
}

// An open on no rows brings its columns all the same.
void ModeloDataSet::StateChanged(DataSet& dataSet) {
  const int linhas = LinhasDe(dataSet);
  if (linhas != linhas_ || ColunasMudaram()) Recarrega();
}

void ModeloDataSet::DataSetGone(DataSet&) {
  // Cleared before the reload, so neither it nor the destructor touches the departing dataset. The
  // rows and default columns vanish; given columns stay.
  dados_ = nullptr;
  Recarrega();
}

}  // namespace vyn::ui
