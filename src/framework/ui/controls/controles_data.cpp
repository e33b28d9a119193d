#include "framework/ui/controls/controles_data.h"

#include <QCalendarWidget>
#include <QCoreApplication>
#include <QLineEdit>
#include <QEvent>
#include <QRegularExpression>
#include <QTimer>

#include "framework/ui/controls/controles_edit.h"
#include "framework/util/globais.h"

namespace vyn::ui {

// ---- typing a date --------------------------------------------------------------

namespace {

int AnoDeDoisDigitos(int ano) {
  const int base = QDate::currentDate().year() - 50;
  ano += base / 100 * 100;
  return ano < base ? ano + 100 : ano;
}

QDate LeSoData(const QString& t) {
  static const QRegularExpression comBarras(QStringLiteral("^(\\d{1,2})[/.-](\\d{1,2})[/.-](\\d{2}|\\d{4})$"));
  static const QRegularExpression digitos(QStringLiteral("^(\\d{2})(\\d{2})(\\d{2}|\\d{4})$"));
  QRegularExpressionMatch m = comBarras.match(t);
  if (!m.hasMatch()) m = digitos.match(t);
  if (!m.hasMatch()) return {};
  int ano = m.captured(3).toInt();
  if (m.captured(3).size() == 2) ano = AnoDeDoisDigitos(ano);
  return QDate(ano, m.captured(2).toInt(), m.captured(1).toInt());
}

QTime LeSoHora(const QString& t, bool segundos) {
  static const QRegularExpression comDoisPontos(QStringLiteral("^(\\d{1,2})(?::(\\d{2}))?(?::(\\d{2}))?$"));
  static const QRegularExpression digitos(QStringLiteral("^(\\d{2})(\\d{2})(\\d{2})?$"));
  QRegularExpressionMatch m = digitos.match(t);
  if (!m.hasMatch()) m = comDoisPontos.match(t);
  if (!m.hasMatch() || (!segundos && !m.captured(3).isEmpty())) return {};
  return QTime(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt());
}

}  // namespace

std::optional<QDateTime> LeDataDigitada(const QString& texto, const QString& formato, QDate dia) {
  const QString t = texto.trimmed();
  if (t.isEmpty()) return std::nullopt;
  const bool temData = formato.contains('d') || formato.contains('y');
  const bool temHora = formato.contains('H') || formato.contains('h');
  const bool segundos = formato.contains('s');
  QString parteData = temData ? t : QString(), parteHora = temData ? QString() : t;
  if (temData && temHora) {
    const qsizetype espaco = t.indexOf(' ');
    static const QRegularExpression soDigitos(QStringLiteral("^\\d+$"));
    if (espaco >= 0) {
      parteData = t.left(espaco);
      parteHora = t.mid(espaco + 1).trimmed();
    } else if (soDigitos.match(t).hasMatch() && t.size() > 8) {
      // Digits only: the date's 6 or 8, then the time's 4 (6 with seconds).
      const qsizetype hora = t.size() == 14 && segundos ? 6 : t.size() == 10 || t.size() == 12 ? 4 : 0;
      if (hora == 0) return std::nullopt;
      parteData = t.left(t.size() - hora);
      parteHora = t.right(hora);
    }
  }
  QDate data = dia.isValid() ? dia : QDate(1899, 12, 30);
  if (temData) {
    data = LeSoData(parteData);
    if (!data.isValid()) return std::nullopt;
  }
  QTime hora(0, 0);
  if (!temData || !parteHora.isEmpty()) {
    hora = LeSoHora(parteHora, segundos);
    if (!hora.isValid()) return std::nullopt;
  }
  return QDateTime(data, hora);
}

template <class Base>
void DataDigitada<Base>::MudaLivre(bool livre) {
  livre_ = livre;
  // The edit's own handlers of its line would put the date back over the
  // text at the first move of the cursor between its sections.
  this->lineEdit()->blockSignals(livre);
}

template <class Base>
std::optional<QDateTime> DataDigitada<Base>::Lido() const {
  const QDate dia = this->dateTime() == this->minimumDateTime() ? QDate() : this->date();
  return LeDataDigitada(this->lineEdit()->text(), this->displayFormat(), dia);
}

template <class Base>
bool DataDigitada<Base>::AssumeLivre() {
  if (!livre_ || Vazio()) return true;
  const std::optional<QDateTime> lido = Lido();
  if (!lido) return false;
  MudaLivre(false);
  if (this->displayedSections().testAnyFlags(QDateTimeEdit::DateSections_Mask))
    this->setDateTime(*lido);
  else
    this->setTime(lido->time());
  return true;
}

template <class Base>
QValidator::State DataDigitada<Base>::validate(QString& texto, int& pos) const {
  // Typed freely, any text stays, to be read as a whole: the edit's own
  // rules would move a day the month lacks to its last, or keep parts of
  // the date it showed. Section by section, those rules.
  if (livre_) {
    const std::optional<QDateTime> lido = LeDataDigitada(texto, this->displayFormat());
    if (!lido || lido->toString(this->displayFormat()) != texto.trimmed()) return QValidator::Intermediate;
  }
  return Base::validate(texto, pos);
}

template <class Base>
void DataDigitada<Base>::fixup(QString& texto) const {
  // Left as typed, for the box and the correction.
  if (!livre_) Base::fixup(texto);
}

template <class Base>
void DataDigitada<Base>::keyPressEvent(QKeyEvent* e) {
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
    MudaLivre(true);
    // A character typed starts a new date wherever the cursor is; a
    // Backspace or Delete edits the one shown (all of it selected: empties).
    if (imprimivel || tudo || especial) {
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
  if (livre_ && !comando) {
    switch (e->key()) {
      case Qt::Key_Tab:
      case Qt::Key_Backtab:
        // Not the next section: the next control, the text read on leaving.
        // (the date edit's own step would go to its next section).
        this->QWidget::focusNextPrevChild(e->key() == Qt::Key_Tab && !(e->modifiers() & Qt::ShiftModifier));
        return;
      case Qt::Key_Up:
      case Qt::Key_Down:
      case Qt::Key_PageUp:
      case Qt::Key_PageDown:
        return;  // no step of the date the text replaced
      case Qt::Key_Return:
      case Qt::Key_Enter:
        if (!AssumeLivre()) {
          TextoRecusado();
          return;
        }
        if (livre_) return;  // emptied: taken on leaving
        break;
      default:
        break;
    }
  }
  Base::keyPressEvent(e);
}

template <class Base>
void DataDigitada<Base>::focusInEvent(QFocusEvent* e) {
  if (!livre_) return Base::focusInEvent(e);
  // The edit's own step would show its value over the text being mended.
  QCoreApplication::sendEvent(this->lineEdit(), e);
  QWidget::focusInEvent(e);
}

template <class Base>
void DataDigitada<Base>::SaiSemReverter(QFocusEvent* e) {
  QCoreApplication::sendEvent(this->lineEdit(), e);
  QWidget::focusOutEvent(e);
}

template class DataDigitada<QDateTimeEdit>;
template class DataDigitada<QDateEdit>;
template class DataDigitada<QTimeEdit>;

// ---- bound date edits --------------------------------------------------------------

template <class Base>
DataDados<Base>::DataDados(QWidget* pai) : ControleDados<Digitada>(pai) {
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
  this->SaiDoLivre();
  const Value valor = this->Vinculo().Valor();
  if (nuloProprio_) {
    this->setSpecialValueText(valor.IsNull() ? QStringLiteral(" ") : QString());
    this->setDateTime(valor.IsNull() ? this->minimumDateTime() : ParaQDateTime(valor.AsDateTime()));
    return;
  }
  this->setDateTime(valor.IsNull() && aceitaNulo_ ? this->minimumDateTime() : ParaQDateTime(valor.AsDateTime()));
}

template <class Base>
QString DataDados<Base>::TextoInvalido() const {
  if (!this->Vinculo().Campo() || this->Vazio()) return {};
  const QString texto = this->lineEdit()->text();
  if (texto == this->specialValueText()) return {};
  return this->Lido() ? QString() : texto.trimmed();
}

template <class Base>
std::string DataDados<Base>::TipoInvalido() const {
  return this->displayedSections().testAnyFlags(QDateTimeEdit::DateSections_Mask) ? "Data inválida" : "Hora inválida";
}

template <class Base>
void DataDados<Base>::focusOutEvent(QFocusEvent* e) {
  // The text typed freely, when it is a date, becomes the edit's value.
  if (this->Livre() && !this->Vazio()) this->AssumeLivre();
  if (this->Vinculo().Campo() && this->Vazio()) {
    // Emptied: NULL, shown blank.
    if (!this->Vinculo().Valor().IsNull()) this->GravaDoUsuario(Value());
    this->Vinculo().aoMudarDados();
    ControleDados<Digitada>::focusOutEvent(e);
    return;
  }
  if (TextoInvalido().isEmpty()) {
    ControleDados<Digitada>::focusOutEvent(e);
    return;
  }
  this->avisouAgora_ = false;
  this->SaiSemReverter(e);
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
  return ControleDados<Digitada>::eventFilter(objeto, evento);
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

TEditDataCelula::TEditDataCelula(const QString& formato, QWidget* pai) : DataDigitada<QDateTimeEdit>(pai) {
  setDisplayFormat(formato);
  setSpecialValueText(QStringLiteral(" "));
  if (displayedSections().testAnyFlags(QDateTimeEdit::DateSections_Mask)) setCalendarPopup(true);
}

void TEditDataCelula::MostraValor(const Value& valor) {
  SaiDoLivre();
  setDateTime(valor.IsNull() ? minimumDateTime() : ParaQDateTime(valor.AsDateTime()));
}

std::optional<Value> TEditDataCelula::Valor() const {
  if (Vazio() || (!Livre() && dateTime() == minimumDateTime())) return Value();
  const std::optional<QDateTime> lido = Livre() ? Lido() : std::optional<QDateTime>(dateTime());
  if (!lido) return std::nullopt;
  return Value::FromDateTime(DeQDateTime(*lido));
}

void TEditDataCelula::focusOutEvent(QFocusEvent* e) {
  if (Livre() && (Vazio() || !AssumeLivre())) return SaiSemReverter(e);
  DataDigitada<QDateTimeEdit>::focusOutEvent(e);
}

void TomaDataDigitada(QWidget* controle) {
  if (auto* d = dynamic_cast<DataDados<QDateTimeEdit>*>(controle)) return d->TomaDigitado();
  if (auto* d = dynamic_cast<DataDados<QDateEdit>*>(controle)) return d->TomaDigitado();
  if (auto* d = dynamic_cast<DataDados<QTimeEdit>*>(controle)) d->TomaDigitado();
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
