#include "framework/ui/controls/controles_data.h"

#include <QCalendarWidget>
#include <QCoreApplication>
#include <QLineEdit>
#include <QEvent>
#include <QTimer>

#include "framework/ui/controls/controles_edit.h"
#include "framework/util/globais.h"

namespace vyn::ui {

template <class Base>
DataDados<Base>::DataDados(QWidget* pai) : ControleDados<Base>(pai) {
  this->setSpecialValueText(QStringLiteral(" "));
  this->connect(this, &QDateTimeEdit::dateTimeChanged, this, [this](const QDateTime& valor) {
    if (this->carregando_) return;
    if (nuloProprio_) {
      // A time typed over the blank: the minimum is midnight from now on.
      this->setSpecialValueText(QString());
      this->GravaDoUsuario(ValorEditado(valor));
      return;
    }
    const bool nulo = aceitaNulo_ && valor == this->minimumDateTime();
    this->GravaDoUsuario(nulo ? Value() : ValorEditado(valor));
  });
}

template <class Base>
void DataDados<Base>::MostraCampo() {
  livre_ = false;
  const Value valor = this->Vinculo().Valor();
  if (nuloProprio_) {
    this->setSpecialValueText(valor.IsNull() ? QStringLiteral(" ") : QString());
    this->setDateTime(valor.IsNull() ? this->minimumDateTime() : ParaQDateTime(valor.AsDateTime()));
    return;
  }
  this->setDateTime(valor.IsNull() && aceitaNulo_ ? this->minimumDateTime() : ParaQDateTime(valor.AsDateTime()));
}

template <class Base>
QValidator::State DataDados<Base>::validate(QString& texto, int& pos) const {
  // Typed freely, any text stays, to be read on leaving: the edit's own
  // rules would move a day the month lacks to its last. Section by
  // section, those rules.
  if (livre_) {
    const QString limpo = texto.trimmed();
    if (limpo.isEmpty() || !QDateTime::fromString(limpo, this->displayFormat()).isValid())
      return QValidator::Intermediate;
  }
  return Base::validate(texto, pos);
}

template <class Base>
void DataDados<Base>::fixup(QString& texto) const {
  // Left as typed, for the box and the correction.
  if (!livre_) Base::fixup(texto);
}

template <class Base>
QString DataDados<Base>::TextoInvalido() const {
  if (!this->Vinculo().Campo() || Vazio()) return {};
  const QString texto = this->lineEdit()->text();
  if (texto == this->specialValueText()) return {};
  const QString limpo = texto.trimmed();
  return QDateTime::fromString(limpo, this->displayFormat()).isValid() ? QString() : limpo;
}

template <class Base>
std::string DataDados<Base>::TipoInvalido() const {
  return this->displayedSections().testAnyFlags(QDateTimeEdit::DateSections_Mask) ? "Data inválida" : "Hora inválida";
}

template <class Base>
void DataDados<Base>::keyPressEvent(QKeyEvent* e) {
  QLineEdit* linha = this->lineEdit();
  if (e == QKeySequence::SelectAll) {
    // The whole text, not the section: what is typed next replaces it.
    linha->selectAll();
    return;
  }
  const bool comando = e->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
  const bool imprimivel = !comando && !e->text().isEmpty() && e->text().at(0).isPrint();
  const bool apaga = e->key() == Qt::Key_Backspace || e->key() == Qt::Key_Delete;
  if (!livre_ && !this->isReadOnly() && (imprimivel || apaga)) {
    const bool tudo = linha->hasSelectedText() && linha->selectedText() == linha->text();
    const bool especial = !this->specialValueText().isEmpty() && linha->text() == this->specialValueText();
    if (tudo || especial || Vazio()) {
      livre_ = true;
      linha->clear();
      if (apaga) return;
    }
  }
  const bool movimento = e->key() == Qt::Key_Left || e->key() == Qt::Key_Right || e->key() == Qt::Key_Home ||
                         e->key() == Qt::Key_End;
  if (livre_ && (imprimivel || apaga || movimento)) {
    QCoreApplication::sendEvent(linha, e);
    return;
  }
  // Not the next section: the next control, the text read on leaving.
  if (livre_ && (e->key() == Qt::Key_Tab || e->key() == Qt::Key_Backtab) && !comando) {
    this->focusNextPrevChild(e->key() == Qt::Key_Tab && !(e->modifiers() & Qt::ShiftModifier));
    return;
  }
  ControleDados<Base>::keyPressEvent(e);
}

template <class Base>
void DataDados<Base>::focusInEvent(QFocusEvent* e) {
  if (!livre_) return ControleDados<Base>::focusInEvent(e);
  // The edit's own step would show its value over the text being mended.
  QCoreApplication::sendEvent(this->lineEdit(), e);
  QWidget::focusInEvent(e);
  this->EntraNoControle();
}

template <class Base>
void DataDados<Base>::focusOutEvent(QFocusEvent* e) {
  if (livre_ && TextoInvalido().isEmpty() && !Vazio()) {
    // The text typed freely is a date: the edit takes it as its value.
    livre_ = false;
    const QDateTime lido = QDateTime::fromString(this->lineEdit()->text().trimmed(), this->displayFormat());
    if (this->displayedSections().testAnyFlags(QDateTimeEdit::DateSections_Mask))
      this->setDateTime(lido);
    else
      this->setTime(lido.time());
  }
  if (this->Vinculo().Campo() && Vazio()) {
    // Emptied: NULL, shown blank.
    if (!this->Vinculo().Valor().IsNull()) this->GravaDoUsuario(Value());
    this->Vinculo().aoMudarDados();
    ControleDados<Base>::focusOutEvent(e);
    return;
  }
  if (TextoInvalido().isEmpty()) {
    ControleDados<Base>::focusOutEvent(e);
    return;
  }
  // The edit's own leave step would put the last valid value back over the
  // text: only the line's and the widget's steps run.
  this->avisouAgora_ = false;
  QCoreApplication::sendEvent(this->lineEdit(), e);
  QWidget::focusOutEvent(e);
  this->SaiDoControle();
  this->AvisaAoSair(e);
}

template <class Base>
Value DataDados<Base>::ValorEditado(const QDateTime& valor) const {
  return Value::FromDateTime(DeQDateTime(valor));
}

template <class Base>
bool DataDados<Base>::eventFilter(QObject* objeto, QEvent* evento) {
  // The edit sets the calendar's range each time it pops up: the years
  // start at 2000 after that, unless the date shown is older.
  auto* calendario = this->calendarWidget();
  if (objeto == calendario && evento->type() == QEvent::Show) {
    const QDate inicio(kPrimeiroAno, 1, 1);
    if (this->date() >= inicio && calendario->minimumDate() < inicio) calendario->setMinimumDate(inicio);
  }
  return ControleDados<Base>::eventFilter(objeto, evento);
}

template class DataDados<QDateTimeEdit>;
template class DataDados<QDateEdit>;
template class DataDados<QTimeEdit>;

namespace {
template <class Edit>
void Calendario(Edit& edit) {
  edit.setCalendarPopup(true);
  edit.calendarWidget()->setVerticalHeaderFormat(QCalendarWidget::ISOWeekNumbers);
  edit.calendarWidget()->installEventFilter(&edit);
}
}  // namespace

TTBData::TTBData(QWidget* pai) : DataDados<QDateTimeEdit>(pai) {
  MolduraEntalhada(*this);
  UsaCoresFoco(false);  // only leaving sets the colours
  Calendario(*this);
  Set_DataEHora(false);
}

void TTBData::Set_DataEHora(bool valor) {
  dataEHora_ = valor;
  setDisplayFormat(valor ? QStringLiteral("dd/MM/yyyy HH:mm") : QStringLiteral("dd/MM/yyyy"));
}

TJUVcxDBDateEdit::TJUVcxDBDateEdit(QWidget* pai) : DataDados<QDateTimeEdit>(pai) {
  setDisplayFormat(QStringLiteral("dd/MM/yyyy"));
  Calendario(*this);
}

void TJUVcxDBDateEdit::Set_DataEHora(bool valor) {
  dataEHora_ = valor;
  setDisplayFormat(valor ? QStringLiteral("dd/MM/yyyy HH:mm") : QStringLiteral("dd/MM/yyyy"));
}

void TJUVcxDBDateEdit::Loaded() {
  QTimer::singleShot(0, this, [this] { AplicaSkinEstiloEdit(this); });
}

TJUVcxDBTimeEdit::TJUVcxDBTimeEdit(QWidget* pai) : DataDados<QTimeEdit>(pai) {
  setDisplayFormat(QStringLiteral("HH:mm"));
  // Midnight is a time like any other: a NULL shows blank by the flag.
  setSpecialValueText(QString());
  aceitaNulo_ = false;
  nuloProprio_ = true;
}

Value TJUVcxDBTimeEdit::ValorEditado(const QDateTime& valor) const {
  const Value atual = Vinculo().Valor();
  const TDateTime dia = atual.IsNull() ? 0 : DateOf(atual.AsDateTime());
  return Value::FromDateTime(dia + TimeOf(DeQDateTime(valor)));
}

}  // namespace vyn::ui
