#pragma once
// The view manager: the saved views of a grid listed in memory (name and
// default mark); the user marks one as default and deletes others, and the
// caller, on OK, applies the marks and the deleted rows the change log holds.
#include <QDialog>
#include <QLabel>
#include <QPushButton>

#include <memory>
#include <string>
#include <vector>

#include "core/dataset/dataset.h"
#include "framework/data/tb/componentes.h"

namespace vyn::ui {

class TTBGrid;

class TFMGerenciarVisoes final : public QDialog {
 public:
  // Lists `tabela`'s rows (CHAVE and SESSAO) from first to last.
  TFMGerenciarVisoes(QWidget* owner, DataSet& tabela);
  ~TFMGerenciarVisoes() override;

  // The list as the user left it: visao (text) and padrao (0 or 1).
  DataSet& memVisoes() { return *memVisoes_; }
  // Every listed name, in list order.
  std::vector<std::string> Nomes() const;
  // The names marked default ("padrao = 1"), in list order.
  std::vector<std::string> Padroes() const;
  // The names of the rows the user deleted (the change log's deletions).
  std::vector<std::string> Excluidas() const;

  void BitBtn1Click();  // "&Definir como padrão"
  void BitBtn3Click();  // "&Excluir"

  QLabel* Label1;
  TTBGrid* gridVisoes;
  QPushButton *BitBtn1, *BitBtn3, *BtnOk, *BitBtn2;

 private:
  std::unique_ptr<DataSet> memVisoes_;
  data::TDS DSVisoes;
};

// A saved view's name in the list: CHAVE after its first ";" (all of it
// without one).
std::string NomeVisaoDaChave(const std::string& chave);

}  // namespace vyn::ui
