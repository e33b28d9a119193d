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
  const QValidator::State estado = Base::validate(texto, pos);
  return estado == QValidator::Invalid ? QValidator::Intermediate : estado;
}

template <class Base>
QString DataDados<Base>::TextoInvalido() const {
  if (!this->Vinculo().Campo() || Vazio()) return {};
  const QString texto = this->lineEdit()->text();
  if (texto == this->specialValueText()) return {};
  return QDateTime::fromString(texto, this->displayFormat()).isValid() ? QString() : texto.trimmed();
}

template <class Base>
std::string DataDados<Base>::TipoInvalido() const {
  return this->displayedSections().testAnyFlags(QDateTimeEdit::DateSections_Mask) ? "Data inválida" : "Hora inválida";
}

template <class Base>
void DataDados<Base>::focusOutEvent(QFocusEvent* e) {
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
