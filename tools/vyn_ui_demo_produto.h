#pragma once
// The demo's product screen: the plant's products over the dataset wrapper
// with a navigator, the framework's data-aware controls bound to the
// product's fields, the lookup edit of its family with a return label, and
// the self-building field controls of the dictionary's control kinds.
#include <QSizePolicy>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "framework/data/tb/componentes.h"
#include "framework/data/facade/juv_connection.h"
#include "framework/data/tb/tb.h"
#include "framework/ui/controls/controles_comum.h"
#include "framework/ui/controls/controles_edit.h"
#include "framework/ui/controls/controles_tela.h"
#include "framework/ui/controls/juv_controle.h"
#include "framework/ui/controls/tb_custom.h"
#include "framework/ui/controls/vinculo_campo.h"

namespace vyn::demo {

// One company's rows of a plant table, open, by company and code.
std::unique_ptr<data::TTB> TabelaDaEmpresa(const std::string& nome, data::TJUVConnection& conexao,
                                           const std::string& tabela, int empresa);

// The product screen. Every data-aware control is registered, so that the
// count of bound controls printed is the screen's own.
class TelaProduto : public QWidget {
 public:
  TelaProduto(data::TJUVConnection& conexao, int empresa);
  ~TelaProduto() override { data::SetXTBEmpresa(nullptr); }

  data::TTB& Produtos() { return *produtos_; }
  int ControlesLigados() const { return static_cast<int>(ligados_.size()); }
  // The field controls that built their editor.
  int CamposConstruidos() const {
    int n = 0;
    for (const ui::TJUVControle* c : campos_) n += c->XJaFoiCriadoComponentes && c->_Controle() ? 1 : 0;
    return n;
  }
  void Loaded() {
    for (auto& passo : aoCarregar_) passo();
  }
  bool MostraAba(const std::string& caption) { return detalhes_->FindTabByCaption(QString::fromStdString(caption)); }

 protected:
  // An edit not saved is asked about first.
  void closeEvent(QCloseEvent* e) override;

 private:
  template <class Controle>
  Controle* Liga(Controle* controle, const std::string& campo) {
    controle->setObjectName(QString::fromStdString("c" + campo));
    controle->SetDataField(campo);
    controle->SetDataSource(&fonte_);
    ligados_.push_back(controle);
    return controle;
  }
  ui::TTBEdit* Edit(const std::string& campo) {
    auto* edit = Liga(new ui::TTBEdit, campo);
    aoCarregar_.push_back([edit] {
      edit->Loaded();
      edit->Ajusta();
    });
    return edit;
  }
  // The dictionary's caption of a product field.
  static QString Titulo(const std::string& campo) {
    const auto atrib = ui::AtributoDoCampo("TPRODUTO", campo);
    return QString::fromStdString(atrib ? atrib->Descricao : campo);
  }
  template <class Controle>
  void Item(ui::TdxLayoutGroup& grupo, Controle* controle) {
    grupo.AddItem(Titulo(controle->DataField()), controle);
  }

  // Keeps a page's rows together at its top.
  static void Sobra(ui::TdxLayoutGroup& grupo) {
    auto* resto = new QWidget;
    resto->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
    grupo.AddItem(QString(), resto);
  }

  void Monta();
  QWidget* CamposDoDicionario();
  ui::TJUVControle* CampoDoDicionario(const std::string& campo);
  QWidget* Familia();
  void AoMudarProduto();
  std::string Resumo();
  void Email();

  data::TJUVConnection& conexao_;
  std::unique_ptr<data::TTB> empresa_, familias_, produtos_;
  data::TDS fonte_;
  std::vector<QWidget*> ligados_;
  std::vector<ui::TJUVControle*> campos_;
  std::vector<std::function<void()>> aoCarregar_;
  ui::TJUVcxLabel* titulo_ = nullptr;
  ui::TJUVdxLayoutControl* detalhes_ = nullptr;
  ui::TTBCustom* familia_ = nullptr;
  ui::TJUVcxLabel* nomeFamilia_ = nullptr;
  std::unique_ptr<ui::VinculoCampo> vinculoTitulo_;
  ui::VinculoCampo familiaMostrada_;
};



}  // namespace vyn::demo
