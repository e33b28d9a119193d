#pragma once
// Conditional formatting of a grid view: rules of ours (column, comparison,
// value, colours), the first rule a row meets colouring it. Kept in the
// view's layout.
#include <QColor>
#include <QDialog>
#include <QJsonArray>
#include <QStyledItemDelegate>

#include <cstdint>
#include <string>
#include <vector>

#include "core/dataset/dataset.h"

class QTableWidget;

namespace vyn::ui {

class TcxGridDBTableView;

struct TRegraFormatacao {
  std::string campo;
  std::string comparacao = "=";  // =, <>, >, >=, <, <=, contém
  std::string valor;
  QColor fundo, fonte;  // invalid: unchanged
};

// Numbers compare as numbers, anything else as text (ignoring case).
bool RegraAtende(const TRegraFormatacao& regra, const Value& valor);

// A view's rules made ready for painting: the value parsed and the field's
// place found once per rules or data change, not per cell.
class TRegrasPreparadas {
 public:
  void Invalida() { prontas_ = false; }
  const TRegraFormatacao* DaLinha(const std::vector<TRegraFormatacao>& regras, DataSet& dados, size_t registro);
  // How many times the rules were made ready.
  int Preparos() const { return preparos_; }

 private:
  struct Preparada {
    QString valor;
    bool numerica = false;
    double numero = 0;
    size_t campo = SIZE_MAX;  // the field's place, checked by name on use
    std::string nome;
  };
  void Prepara(const std::vector<TRegraFormatacao>& regras);
  std::vector<Preparada> preparadas_;
  bool prontas_ = false;
  int preparos_ = 0;
};
bool ComparacaoValida(const std::string& comparacao);
// The first of the view's rules the dataset's record `registro` meets, or nullptr.
const TRegraFormatacao* RegraDaLinha(TcxGridDBTableView& view, size_t registro);

QJsonArray RegrasParaJson(const std::vector<TRegraFormatacao>& regras);
std::vector<TRegraFormatacao> RegrasDeJson(const QJsonArray& json);

// Paints the view's cells with the colours of the first rule their row
// meets, and a wrong value's error icon (its text the cell's tip).
class TDelegateFormatacao : public QStyledItemDelegate {
 public:
  explicit TDelegateFormatacao(TcxGridDBTableView& view);
  bool helpEvent(QHelpEvent* evento, QAbstractItemView* view, const QStyleOptionViewItem& opcao,
                 const QModelIndex& indice) override;
  // A group's header row indented by its level.
  void paint(QPainter* pintor, const QStyleOptionViewItem& opcao, const QModelIndex& indice) const override;

 protected:
  void initStyleOption(QStyleOptionViewItem* opcao, const QModelIndex& indice) const override;

 private:
  TcxGridDBTableView& view_;
};

// The rules manager: one line per rule (column, comparison, value,
// background, font colour as #rrggbb).
class TFMFormatacaoCondicional final : public QDialog {
 public:
  explicit TFMFormatacaoCondicional(TcxGridDBTableView& view);
  QTableWidget* Regras;
  // The lines as rules; false and `erro` for a bad line.
  bool Le(std::vector<TRegraFormatacao>& regras, std::string& erro) const;
  void Adiciona(const TRegraFormatacao& regra);
};

// Opens the manager; OK applies its rules to the view.
void GerenciaFormatacaoCondicional(TcxGridDBTableView& view,
                                   const std::function<int(TFMFormatacaoCondicional&)>& mostra = {});

}  // namespace vyn::ui
