#pragma once
// The data layer's search windows on the desktop (TTB::SetJanelaPesquisa):
// a table's search opens the generic search window, Pesquisa3 a keyed
// browse of the table, and the advanced search chooses nothing until its
// window comes (a log line says so). The desktop start installs it with
// the search components' maker; headless nothing is installed and nothing
// is chosen. GUI thread only.
#include <QDialog>
#include <QPushButton>

#include <string>

#include "framework/data/tb/componentes.h"
#include "framework/data/tb/tb.h"

namespace vyn::ui {

class TJUVcxGrid;
class TcxGridDBTableView;

// Pesquisa3's window: the rows of `busca` under its index; OK (or Enter, or
// a double click) takes the current one.
class TFMPesquisa3 final : public QDialog {
 public:
  TFMPesquisa3(data::TTB& busca, const std::string& caption, QWidget* parent = nullptr);
  ~TFMPesquisa3() override;
  data::TDS DSBusca;
  TJUVcxGrid* Grid;
  TcxGridDBTableView* View;
  QPushButton *BtnOk, *BtnCancelar;

 protected:
  bool eventFilter(QObject* objeto, QEvent* evento) override;
};

class TJanelaPesquisaQt final : public data::TTB::TJanelaPesquisa {
 public:
  data::TTB::TRespostaPesquisa Pesquisa(data::TTB& tb, const data::TTB::TPedidoPesquisa& pedido) override;
  data::TTB::TRespostaPesquisa PesquisaAvancada(data::TTB& tb, const std::string& visao) override;
  data::TTB::TRespostaPesquisa Pesquisa3(data::TTB& busca, const std::string& caption, const std::string& chave1,
                                         const std::string& chave2) override;
};

// TTB::SetJanelaPesquisa(TJanelaPesquisaQt) and the search components' maker.
void InstalaJanelasPesquisa();

}  // namespace vyn::ui
