#pragma once
// The part every data-aware control of the framework has: its field link
// (named after the control in log lines), the focus colours (for those
// that use them) after the widget's own focus step, and the read-only
// state in effect: the
// control's own, or a bound field the dataset does not let it write.
#include <QFocusEvent>
#include <QKeyEvent>
#include <QTimer>
#include <QWidget>

#include <string>
#include <utility>

#include "framework/ui/controls/controles_comum.h"
#include "framework/ui/controls/vinculo_campo.h"
#include "framework/util/notifier.h"

namespace vyn::ui {

template <class Base>
class ControleDados : public Base {
 public:
  explicit ControleDados(QWidget* pai = nullptr) : Base(pai), vinculo_("") {
    vinculo_.aoMudarDados = [this] {
      carregando_ = true;
      MostraCampo();
      carregando_ = false;
      avisado_.clear();
      digitou_ = false;
      valorAoEntrar_ = vinculo_.Valor();
      AtualizaEdicao();
    };
    vinculo_.aoMudarEstado = [this] { AtualizaEdicao(); };
    vinculo_.aoGravarRegistro = [this] { AntesDoPost(); };
    RodaSoComFoco(*this);
  }

  data::TDS* DataSource() const { return vinculo_.DataSource(); }
  void SetDataSource(data::TDS* fonte) { vinculo_.SetDataSource(fonte); }
  const std::string& DataField() const { return vinculo_.DataField(); }
  void SetDataField(std::string campo) { vinculo_.SetDataField(std::move(campo)); }
  VinculoCampo& Vinculo() { return vinculo_; }
  const VinculoCampo& Vinculo() const { return vinculo_; }

  // The control's own read-only setting (the dictionary's, the screen's).
  bool ReadOnly() const { return somenteLeitura_; }
  void SetReadOnly(bool valor) {
    somenteLeitura_ = valor;
    AtualizaEdicao();
  }
  // The user cannot change the value now.
  bool SomenteLeituraEfetivo() const { return somenteLeitura_ || (vinculo_.Campo() && !vinculo_.PodeEditar()); }

 protected:
  // Shows the field's value; changes it makes are not the user's.
  virtual void MostraCampo() = 0;
  virtual void AplicaSomenteLeitura(bool) {}
  // Writes what the user changed; a refusal shows the field again.
  bool GravaDoUsuario(const Value& valor, bool registra = true) {
    if (carregando_ || !vinculo_.Campo()) return true;
    vinculo_.SetNome(NomeControle());
    if (vinculo_.Grava(valor, registra)) return true;
    if (registra) vinculo_.aoMudarDados();
    return false;
  }
  // For a control that cannot refuse a change itself: a change the field
  // does not take now is undone (true then).
  bool DesfazSeSomenteLeitura() {
    if (!SomenteLeituraEfetivo()) return false;
    vinculo_.aoMudarDados();
    return true;
  }
  std::string NomeControle() const { return NomeDoControle(*this); }

  void focusInEvent(QFocusEvent* e) override {
    // Back for a correction, the value it had when the typing began stays.
    if (!digitou_) valorAoEntrar_ = vinculo_.Valor();
    Base::focusInEvent(e);
    EntraNoControle();
  }
  // Escape undoes what was typed in the control since it took the focus.
  void keyPressEvent(QKeyEvent* e) override {
    if (e->key() == Qt::Key_Escape && e->modifiers() == Qt::NoModifier && DesfazDigitacao()) return;
    const bool apaga = e->key() == Qt::Key_Backspace || e->key() == Qt::Key_Delete;
    if (apaga || (!e->text().isEmpty() && e->text().at(0).isPrint())) digitou_ = true;
    Base::keyPressEvent(e);
    // Enter gave the field what was typed: an Escape after it keeps that.
    if ((e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) && TextoInvalido().isEmpty()) {
      digitou_ = false;
      valorAoEntrar_ = vinculo_.Valor();
    }
  }
  // The field back as it was before the typing, shown again; false when
  // nothing was typed (the Escape goes on).
  bool DesfazDigitacao() {
    if (!digitou_ || !vinculo_.Campo()) return false;
    if (!vinculo_.MesmoValor(valorAoEntrar_)) {
      vinculo_.SetNome(NomeControle());
      vinculo_.Grava(valorAoEntrar_);
    }
    vinculo_.aoMudarDados();
    return true;
  }
  void EntraNoControle() {
    if (coresAoEntrar_ && !(somenteLeitura_ && !coresAoEntrarSomenteLeitura_)) CorAoEntrar(*this, vinculo_);
  }
  void focusOutEvent(QFocusEvent* e) override {
    avisouAgora_ = false;
    Base::focusOutEvent(e);
    SaiDoControle();
    AvisaAoSair(e);
    if (TextoInvalido().isEmpty()) digitou_ = false;
  }

  // A text the control holds that its field cannot take (empty: none).
  // Such a text is told once, kept for correction, and stops the post.
  virtual QString TextoInvalido() const { return {}; }
  // What the box calls such a text ("Data inválida").
  virtual std::string TipoInvalido() const { return "Valor inválido"; }
  // The box's text for such a text of the field (named as its user knows it).
  virtual std::string TextoDoAviso(const std::string& campo, const QString& texto) const {
    return TipoInvalido() + " em " + campo + ": " + texto.toStdString();
  }
  // Tells an invalid text once (again with `deNovo`); true while the
  // control holds one.
  bool AvisaSeInvalido(bool deNovo = false) {
    const QString texto = TextoInvalido();
    if (texto.isEmpty()) {
      avisado_.clear();
      return false;
    }
    if (texto == avisado_ && !deNovo) return true;
    avisado_ = texto;
    avisouAgora_ = true;
    util::MsgInfo(TextoDoAviso(NomeDoCampoParaUsuario(vinculo_), texto), 396, 860);
    return true;
  }
  // After the user moved on: an invalid text is told and the focus comes
  // back for the correction (a box or a popup taking it is no move).
  void AvisaAoSair(QFocusEvent* e) {
    if (e->reason() == Qt::ActiveWindowFocusReason || e->reason() == Qt::PopupFocusReason) return;
    AvisaSeInvalido();
    if (!avisouAgora_) return;  // told before: the user may move on
    avisouAgora_ = false;
    QTimer::singleShot(0, this, [this] { VoltaOFoco(*this); });
  }
  // Before the record is posted: an invalid text stops it, told each time
  // (a save that says nothing would look like one that did nothing).
  virtual void AntesDoPost() {
    if (!AvisaSeInvalido(true)) return;
    this->setFocus(Qt::OtherFocusReason);
    throw DataSetAbort();
  }
  void SaiDoControle() {
    if (coresAoSair_) CorAoSair(*this, vinculo_, somenteLeitura_);
  }
  void AtualizaEdicao() { AplicaSomenteLeitura(SomenteLeituraEfetivo()); }

  // The focus colours, for the controls that have them.
  void UsaCoresFoco(bool aoEntrar = true) {
    coresAoEntrar_ = aoEntrar;
    coresAoSair_ = true;
  }

  bool carregando_ = false;
  bool avisouAgora_ = false;  // an invalid text was told while this leave runs
  bool coresAoEntrar_ = false;
  bool coresAoEntrarSomenteLeitura_ = true;
  bool coresAoSair_ = false;

 private:
  VinculoCampo vinculo_;
  bool somenteLeitura_ = false;
  QString avisado_;  // the invalid text told last
  bool digitou_ = false;  // keys typed since the control took the focus
  Value valorAoEntrar_;   // the field's value then
};

}  // namespace vyn::ui
