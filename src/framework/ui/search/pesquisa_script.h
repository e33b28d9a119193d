#pragma once
// The search components as scripts create them (CriarComponente
// "TPesquisaJUV", or "TPesquisaGeral" for the chart of accounts only): the
// component's published properties and Executa, marked for scripts. The
// company and result tables are data sources the script names (their
// datasets TTB wrappers); the connection is the result table's, else the
// default one. The extra buttons' handlers are not offered: a script gets
// no signal connections. GUI thread only.
#include <QObject>
#include <QPointer>
#include <QString>

#include <memory>

#include "framework/ui/screens/marca_script.h"
#include "framework/ui/screens/modulos_dados.h"
#include "framework/ui/search/pesquisa.h"

namespace vyn::ui {

class TPesquisaScript : public QObject {
  Q_OBJECT
  Q_PROPERTY(Tipo TipoTelaPesquisa READ TipoTelaPesquisa WRITE SetTipoTelaPesquisa)
  Q_PROPERTY(vyn::ui::TDataSource* _TBEmpresa READ TBEmpresa WRITE SetTBEmpresa)
  Q_PROPERTY(vyn::ui::TDataSource* _TTBPesquisa READ TTBPesquisa WRITE SetTTBPesquisa)
  Q_PROPERTY(bool _TrazerFiltrado READ TrazerFiltrado WRITE SetTrazerFiltrado)
  Q_PROPERTY(QString _NomePesquisa READ NomePesquisa WRITE SetNomePesquisa)
  Q_PROPERTY(QString _WhereAdicional READ WhereAdicional WRITE SetWhereAdicional)
  Q_PROPERTY(QString UserCaption1 READ UserCaption1 WRITE SetUserCaption1)
  Q_PROPERTY(QString UserCaption2 READ UserCaption2 WRITE SetUserCaption2)
  Q_PROPERTY(bool _SelecionaGrupoPlanoContas READ SelecionaGrupoPlanoContas WRITE SetSelecionaGrupoPlanoContas)

 public:
  // TTTelaPesquisa's values under their names, for the property.
  enum Tipo {
    tpProduto,
    tpPlanoContasPagar,
    tpPlanoContasReceber,
    tpPlanoContasTodos,
    tpProcessoProdutivo,
    tpFornecedor,
    tpNotaFiscal,
    tpVendedor,
    tpTransportadora,
    tpFornecedorGeral,
    tpFornecedorTransportadora,
  };
  Q_ENUM(Tipo)

  // Holds `componente` (a TPesquisaJUV when none is given).
  explicit TPesquisaScript(std::unique_ptr<TPesquisaGeral> componente = nullptr, QObject* dono = nullptr);
  ~TPesquisaScript() override;

  TPesquisaGeral& Componente() { return *componente_; }

  // The chosen record's key values joined by ";"; empty when nothing was
  // chosen. A table that is no TTB wrapper is a script error. The script's
  // clock stops while the window is shown.
  VYN_SCRIPT Q_INVOKABLE QString Executa();

  Tipo TipoTelaPesquisa() const { return static_cast<Tipo>(componente_->TipoTelaPesquisa); }
  void SetTipoTelaPesquisa(Tipo t) { componente_->TipoTelaPesquisa = static_cast<TTTelaPesquisa>(t); }
  TDataSource* TBEmpresa() const { return tbEmpresa_; }
  void SetTBEmpresa(TDataSource* fonte) { tbEmpresa_ = fonte; }
  TDataSource* TTBPesquisa() const { return ttbPesquisa_; }
  void SetTTBPesquisa(TDataSource* fonte) { ttbPesquisa_ = fonte; }
  bool TrazerFiltrado() const { return componente_->_TrazerFiltrado; }
  void SetTrazerFiltrado(bool b) { componente_->_TrazerFiltrado = b; }
  QString NomePesquisa() const { return QString::fromStdString(componente_->_NomePesquisa); }
  void SetNomePesquisa(const QString& t) { componente_->_NomePesquisa = t.toStdString(); }
  QString WhereAdicional() const { return QString::fromStdString(componente_->_WhereAdicional); }
  void SetWhereAdicional(const QString& t) { componente_->_WhereAdicional = t.toStdString(); }
  QString UserCaption1() const { return QString::fromStdString(componente_->UserCaption1); }
  void SetUserCaption1(const QString& t) { componente_->UserCaption1 = t.toStdString(); }
  QString UserCaption2() const { return QString::fromStdString(componente_->UserCaption2); }
  void SetUserCaption2(const QString& t) { componente_->UserCaption2 = t.toStdString(); }
  bool SelecionaGrupoPlanoContas() const { return componente_->_SelecionaGrupoPlanoContas; }
  void SetSelecionaGrupoPlanoContas(bool b) { componente_->_SelecionaGrupoPlanoContas = b; }

 private:
  std::unique_ptr<TPesquisaGeral> componente_;
  QPointer<TDataSource> tbEmpresa_, ttbPesquisa_;
};

}  // namespace vyn::ui
