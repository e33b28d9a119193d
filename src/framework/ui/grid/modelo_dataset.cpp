#include "framework/ui/grid/modelo_dataset.h"

#include <exception>

#include "core/register_log.h"
#include "framework/ui/controls/controles_comum.h"

namespace vyn::ui {

namespace {
const Value& Nulo() {
  static const Value v;
  return v;
}
}  // namespace

ModeloDataSet::ModeloDataSet(QObject* pai) : QAbstractTableModel(pai) {}

ModeloDataSet::~ModeloDataSet() {
  if (dados_) dados_->RemoveObserver(this);
}

void ModeloDataSet::SetDataSource(data::TDS* fonte) {
  fonte_ = fonte;
  DataSet* novo = fonte ? fonte->DataSet : nullptr;
  if (novo != dados_) {
    if (dados_) dados_->RemoveObserver(this);
    dados_ = novo;
    if (dados_) dados_->AddObserver(this);
  }
  Refaz();
}

void ModeloDataSet::SetColunas(std::vector<Coluna> colunas) {
  colunasPadrao_ = colunas.empty();
  colunas_ = std::move(colunas);
  Refaz();
}

int ModeloDataSet::ColunaDoCampo(std::string_view campo) const {
  for (size_t i = 0; i < colunas_.size(); ++i)
    if (QString::fromStdString(colunas_[i].campo)
            .compare(QString::fromUtf8(campo.data(), static_cast<qsizetype>(campo.size())), Qt::CaseInsensitive) == 0)
      return static_cast<int>(i);
  return -1;
}

void ModeloDataSet::ColunaMudou(int coluna) {
  if (coluna < 0 || coluna >= columnCount()) return;
  emit headerDataChanged(Qt::Horizontal, coluna, coluna);
  if (linhas_ > 0) emit dataChanged(index(0, coluna), index(linhas_ - 1, coluna));
}

Field* ModeloDataSet::CampoDaColuna(int coluna) const {
  if (!dados_ || coluna < 0 || coluna >= columnCount()) return nullptr;
  return dados_->FindField(colunas_[static_cast<size_t>(coluna)].campo);
}

const Value& ModeloDataSet::Valor(int linha, int coluna) const {
  Field* campo = CampoDaColuna(coluna);
  if (!campo || linha < 0) return Nulo();
  return dados_->RecordValue(static_cast<size_t>(linha), *campo);
}

QString ModeloDataSet::Texto(int linha, int coluna) const {
  const Value& v = Valor(linha, coluna);
  const std::string texto = v.IsNull() ? std::string() : v.AsString();
  if (coluna >= 0 && coluna < columnCount()) {
    const Coluna& c = colunas_[static_cast<size_t>(coluna)];
    if (c.tipo == TipoColuna::Lista)
      for (const auto& [descricao, valor] : c.itens)
        if (valor == texto) return QString::fromStdString(descricao);
  }
  return QString::fromStdString(texto);
}

bool ModeloDataSet::MoveParaLinha(int linha) {
  if (!dados_ || !dados_->Active() || linha < 0 || linha >= static_cast<int>(dados_->RecordCount())) return false;
  if (static_cast<int>(dados_->RecNo()) == linha && dados_->State() != DataSetState::dsInsert) return true;
  try {
    dados_->MoveTo(static_cast<size_t>(linha));
  } catch (const std::exception& e) {
    RegisterLog::Log(std::string("grade: não moveu para a linha ") + std::to_string(linha + 1) + ": " + e.what());
    return false;
  }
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

QVariant ModeloDataSet::data(const QModelIndex& indice, int papel) const {
  if (!indice.isValid() || indice.column() >= columnCount()) return {};
  const Coluna& c = colunas_[static_cast<size_t>(indice.column())];
  if (c.tipo == TipoColuna::CheckBox) {
    if (papel == Qt::CheckStateRole) {
      const Value& v = Valor(indice.row(), indice.column());
      return (!v.IsNull() && v.AsString() == c.valorMarcado) ? Qt::Checked : Qt::Unchecked;
    }
    if (papel == Qt::DisplayRole) return {};
  }
  if (papel == Qt::DisplayRole || papel == Qt::EditRole || papel == Qt::ToolTipRole)
    return Texto(indice.row(), indice.column());
  return {};
}

QVariant ModeloDataSet::headerData(int secao, Qt::Orientation orientacao, int papel) const {
  if (papel != Qt::DisplayRole) return {};
  if (orientacao == Qt::Vertical) return secao + 1;
  if (secao < 0 || secao >= columnCount()) return {};
  const Coluna& c = colunas_[static_cast<size_t>(secao)];
  return QString::fromStdString(c.titulo.empty() ? c.campo : c.titulo);
}

Qt::ItemFlags ModeloDataSet::flags(const QModelIndex& indice) const {
  if (!indice.isValid()) return Qt::NoItemFlags;
  Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
  const Coluna& c = colunas_[static_cast<size_t>(indice.column())];
  if (c.somenteLeitura || !CampoDaColuna(indice.column()) || CampoDaColuna(indice.column())->readOnly) return f;
  return f | (c.tipo == TipoColuna::CheckBox ? Qt::ItemIsUserCheckable : Qt::ItemIsEditable);
}

bool ModeloDataSet::setData(const QModelIndex& indice, const QVariant& valor, int papel) {
  if (!(flags(indice) & (Qt::ItemIsEditable | Qt::ItemIsUserCheckable))) return false;
  // As the field controls: a browsing dataset is put into editing only with AutoEdit.
  if (dados_->State() == DataSetState::dsBrowse && !(fonte_ && fonte_->AutoEdit)) return false;
  const Coluna& c = colunas_[static_cast<size_t>(indice.column())];
  Value novo;
  if (papel == Qt::CheckStateRole && c.tipo == TipoColuna::CheckBox)
    novo = Value(valor.toInt() == Qt::Checked ? c.valorMarcado : c.valorDesmarcado);
  else if (papel == Qt::EditRole)
    novo = Value(valor.toString().toStdString());
  else
    return false;
  if (c.tipo == TipoColuna::Lista)
    for (const auto& [descricao, v] : c.itens)
      if (descricao == novo.AsString()) novo = Value(v);
  Field* campo = CampoDaColuna(indice.column());
  try {
    if (!MoveParaLinha(indice.row())) return false;
    dados_->Edit();
    campo->SetValue(novo);
  } catch (const std::exception& e) {
    RegisterLog::Log("grade: " + c.campo + " não aceitou o valor: " + TextoParaLog(e.what()));
    return false;
  }
  return true;
}

void ModeloDataSet::Refaz() {
  beginResetModel();
  if (colunasPadrao_) {
    colunas_.clear();
    if (dados_)
      for (size_t i = 0; i < dados_->FieldCount(); ++i)
        if (dados_->FieldAt(i).Kind() == FieldKind::fkData)
          colunas_.push_back(Coluna::DoCampo(dados_->FieldAt(i).Name()));
  }
  linhas_ = (dados_ && dados_->Active()) ? static_cast<int>(dados_->RecordCount()) : 0;
  endResetModel();
  if (RegistroAtualMudou) RegistroAtualMudou(LinhaAtual());
}

void ModeloDataSet::DataChanged(DataSet& dataSet, Field* field) {
  const int linhas = dataSet.Active() ? static_cast<int>(dataSet.RecordCount()) : 0;
  if (linhas != linhas_ || (colunasPadrao_ && colunas_.size() != dataSet.FieldCount())) {
    Refaz();
    return;
  }
  if (linhas_ > 0) {
    // A field or the record: the current row; anything else (a new order,
    // new data of as many rows) may have touched every row shown.
    const int atual = LinhaAtual();
    if (field && atual >= 0)
      emit dataChanged(index(atual, 0), index(atual, columnCount() - 1));
    else
      emit dataChanged(index(0, 0), index(linhas_ - 1, columnCount() - 1));
  }
  if (!field && RegistroAtualMudou) RegistroAtualMudou(LinhaAtual());
}

void ModeloDataSet::StateChanged(DataSet& dataSet) { DataChanged(dataSet, nullptr); }

void ModeloDataSet::DataSetGone(DataSet&) {
  dados_ = nullptr;
  Refaz();
}

}  // namespace vyn::ui
