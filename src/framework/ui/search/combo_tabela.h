#pragma once
// An unbound lookup combo over a table: lists one field of its rows and,
// when the user picks one, makes that row the table's current record (the
// searches read the chosen row's "codigo" from there). The table is read
// again just before the list drops down. GUI thread only.
#include <QComboBox>

#include <functional>
#include <string>

#include "core/dataset/mem_table.h"

namespace vyn::data {
class TTB;
}

namespace vyn::ui {

class TComboTabela : public QComboBox {
 public:
  TComboTabela(data::TTB* tabela, std::string campoLista, QWidget* parent = nullptr);

  data::TTB* Tabela() const { return tabela_; }
  // Blank when nothing is typed or chosen.
  bool Vazio() const;
  // `campo` of the row the box names: the current record when its listed
  // text is the box's, else the first row listed so; null for a blank box
  // or a text no row has.
  Value Valor(const std::string& campo = "codigo") const;
  // The list again from the table's rows (the text typed is kept).
  void Recarrega();

  std::function<void()> AntesDeAbrir;  // e.g. filter and reopen the table
  // The list closed on a row other than the one before.
  std::function<void()> AoMudar;

  void showPopup() override;

 private:
  void Escolhido(int indice);
  data::TTB* tabela_;
  std::string campoLista_;
  int escolhido_ = -1;
};

}  // namespace vyn::ui
