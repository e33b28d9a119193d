#pragma once
// The chart of accounts as a tree: each account under the one whose number
// followed by "." begins its own ("2.1" under "2", "2.10" under "2" as
// well, "10" under none). Boxes find an account by the start of its
// number, name or integration code; "Ativo/Inativo" restricts the list;
// "Pesq. Padrão" opens the generic search on the same rows. Only postable
// accounts may be chosen unless xPesquisa is set. The caller reads the
// chosen account from Tabela after the window closed with xOk. GUI thread
// only.
#include <QDialog>
#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>
#include <QStandardItemModel>
#include <QTreeView>

#include <memory>
#include <string>
#include <vector>

#include "framework/data/tb/componentes.h"
#include "framework/data/tb/tb.h"
#include "framework/ui/search/pesquisa.h"

namespace vyn::ui {

class TRadioGroup;
class TTBComboBox;
class TTBEdit;

// The parent of each account number among `numeros` (its index, -1 for a
// root): the longest other number that, followed by ".", begins it.
std::vector<int> PaisPlanoContas(const std::vector<std::string>& numeros);

class TFMPesquisaPlanoContas : public QDialog {
 public:
  explicit TFMPesquisaPlanoContas(QWidget* parent = nullptr);
  ~TFMPesquisaPlanoContas() override;

  void SetConexao(data::TJUVConnection* conexao);
  // Opens the company table on `empresa` and the accounts of that company.
  void Abre(int empresa);

  std::unique_ptr<data::TTB> TBEmpresa;  // TEMPRESA
  data::TDS DSEmpresa;
  std::unique_ptr<data::TTB> Tabela;  // TTP_MOVI, detail of TBEmpresa
  data::TDS dsTabela;
  QTreeView* dxDBTreeView1;
  QStandardItemModel arvore;
  QLineEdit *edNumeroConta, *edNomeConta, *edCodIntegracao;
  QGroupBox* GBItemSelecionado;
  TTBComboBox* TBComboBox1;              // TIPO_CONTA
  TTBEdit *TBEdit2, *TBEdit1, *TBEdit3;  // NUMERO_CONTA, NOME, CODIGO_INTEGRACAO
  TRadioGroup* RGAtivos;
  QPushButton *BtnOk, *BtnCancelar, *BtnPesqPadrao;

  bool xOk = false;
  bool xPesquisa = false;                   // groups of accounts may be chosen too
  bool XSelecionaGrupoPlanoContas = false;  // kept for the caller; not read

  // "&Ok": a postable account (or any, with xPesquisa) closes with xOk;
  // a group shows "Não é permitido selecionar grupos de contas".
  void BtnOkClick();
  void BtnPesqPadraoClick();
  void RGAtivosClick();
  // The tree again from Tabela's rows, on its current record.
  void MontaArvore();

 protected:
  void showEvent(QShowEvent* evento) override;

 private:
  void Localiza(QLineEdit* caixa, const char* campo);
  void SelecionaAtual();
  bool mostrada_ = false;
};

// The component's chart-of-accounts kinds: payable ("TIPO = 'S'", only
// postable accounts), receivable ("TIPO = 'E'", likewise) and all (any
// account); _WhereAdicional restricts as Tabela's _Filtro2. The chosen
// account's key values joined by ";", "" when nothing was chosen or the
// kind is none of those.
std::string ExecutaPesquisaPlanoContas(TPesquisaGeral& componente);

}  // namespace vyn::ui
