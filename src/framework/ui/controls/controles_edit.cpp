/*
 * Binds Qt editors to a dataset field, in both directions, through the binding that Vinculo()
 * returns. MostraCampo turns the field's value into what the control shows, and the change signals
 * turn user input back into a Value that GravaDoUsuario writes. In line and spin edits, text that
 * makes no value puts the record into editing without a write and is reported on leaving or on
 * Enter; TextoInvalido is how the control declares it. Number edits share one parser,
 * LeNumeroRegional, so they accept the same forms. Rich text is only marked as changed in
 * pendente_ and serialised later by GravaPendente.
 */
#include "framework/ui/controls/controles_edit.h"

#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QKeyEvent>
#include <QRegularExpression>
#include <QScrollBar>
#include <QStyle>
#include <QTextCursor>
#include <QTextDocumentFragment>
#include <QVBoxLayout>

#include <climits>
#include <cmath>
#include <exception>
#include <string>

#include "core/regional.h"
#include "core/register_log.h"
#include "framework/ui/controls/controles_comum.h"
#include "framework/ui/documents/rtf_documento.h"
#include "framework/util/globais.h"
#include "framework/util/notifier.h"

namespace vyn::ui {

namespace {
void Moldura(QWidget& controle, const QString& tipo) {
  controle.setProperty("moldura", tipo);
  controle.style()->unpolish(&controle);  // the sheet reads the property again
  controle.style()->polish(&controle);
}
}  // namespace

void MolduraPlana(QWidget& controle) { Moldura(controle, QStringLiteral("plana")); }
void MolduraEntalhada(QWidget& controle) { Moldura(controle, QStringLiteral("entalhada")); }

// ---- line edits ------------------------------------------------------------------

EditDados::EditDados(QWidget* pai) : ControleDados<QLineEdit>(pai) {
  // textEdited fires for the user's typing and not for setText, so showing a value in MostraCampo
  // does not come back as an edit.
  connect(this, &QLineEdit::textEdited, this, [this](const QString& texto) { AoDigitar(texto); });
  connect(this, &QLineEdit::editingFinished, this, [this] { AoTerminar(); });
}

void EditDados::MostraCampo() {
  // No more characters than the field takes.
  const Field* campo = Vinculo().Campo();
  const int tamanho = campo ? TamanhoDoTexto(*campo, Vinculo().Dados()) : 0;
  // A value stored longer than that is not cut by showing it.
  const QString texto = TextoDoValor(Vinculo().Valor());
  // The limit has to be set before the text, since QLineEdit cuts what it is given to its maximum
  // length. A field of 10 holding 14 characters gets a limit of 14; a field with no size gets
  // 32767, Qt's own default.
  setMaxLength(tamanho > 0 ? std::max(tamanho, static_cast<int>(texto.size())) : 32767);
  setText(texto);
  pendente_ = false;
}

QString EditDados::TextoDoValor(const Value& valor) const {
  return valor.IsNull() ? QString() : QString::fromStdString(valor.AsString());
}

// The two empty results differ: a null Value is a valid answer that clears the field, while
// nullopt means the text cannot be stored.
std::optional<Value> EditDados::ValorDoTexto(const QString& texto) const {
  // A number field takes what a number's edit and a grid's cell take.
  if (const Field* campo = Vinculo().Campo(); campo && CampoNumerico(*campo)) return ValorDigitado(*campo, texto);
  if (texto.isEmpty()) return Value();
  return Value(texto.toStdString());
}

std::string EditDados::TextoDoAviso(const std::string& nome, const QString& texto) const {
  // A number's: the box a grid's cell shows.
  const Field* campo = Vinculo().Campo();
  return campo && CampoNumerico(*campo) ? TextoNumeroInvalido(nome, texto)
                                        : ControleDados<QLineEdit>::TextoDoAviso(nome, texto);
}

// Tries to write at each keystroke. pendente_ ends up true when the text is no value yet or the
// write did not succeed, and that is what makes AoTerminar try again on leaving.
void EditDados::AoDigitar(const QString& texto) {
  if (carregando_ || !Vinculo().Campo()) return;
  // A text still being typed may be no value yet: told only on leaving.
  // It is a change all the same: the record goes into editing, so that
  // its save tells what stops it.
  const std::optional<Value> valor = ValorDoTexto(texto);
  if (!valor) Vinculo().Edita(false);
  pendente_ = !valor || !GravaDoUsuario(*valor, false);
}

void EditDados::AoTerminar() {
  if (!pendente_) return;
  // Cleared before the write, so an editingFinished that arrives while it runs returns at once.
  pendente_ = false;
  const std::optional<Value> valor = ValorDoTexto(text());
  if (valor) {
    GravaDoUsuario(*valor);
    return;
  }
  // Kept for the correction; leaving tells it (and brings the focus back),
  // Enter here.
  pendente_ = true;
  Vinculo().SetNome(NomeControle());
  Vinculo().Registra("'" + TextoParaLog(text().toStdString()) + "' não é um valor válido");
  AvisaSeInvalido();
}

// An empty result means there is nothing to complain about: the edit is unbound or its text
// converts. The text is parsed again here, so the answer does not depend on pendente_.
QString EditDados::TextoInvalido() const {
  return Vinculo().Campo() && !ValorDoTexto(text()) ? text() : QString();
}

TTBEdit::TTBEdit(QWidget* pai) : EditDados(pai) {
  MolduraPlana(*this);
  UsaCoresFoco();
  coresAoEntrarSomenteLeitura_ = false;
}

void TTBEdit::Loaded() {
  setFrame(true);
  MolduraPlana(*this);
}

// A fixed colour switches off both the change on entering and the one on leaving; passing false
// switches both on again.
void TTBEdit::Set_FixaCor(bool valor) {
  XFixaCor = valor;
  coresAoEntrar_ = coresAoSair_ = !valor;
}

// Without a dictionary entry for the bound field the edit keeps its current settings and
// description.
void TTBEdit::Ajusta(const std::string&) {
  MolduraPlana(*this);
  const std::optional<data::TSatrib> atributo = AtributoDoVinculo(Vinculo());
  if (!atributo) return;
  if (atributo->SomenteLeitura) {
    // ClickFocus takes the edit out of the tab order but still lets a click reach it, for instance
    // to select and copy its text.
    setFocusPolicy(Qt::ClickFocus);
    SetReadOnly(true);
  }
  if (!atributo->Mascara.empty() && UpperCase(atributo->Tipo) == "FTSTRING") AplicaMascara(*this, atributo->Mascara);
  FDescricao = atributo->Descricao;
}

TJUVcxDBButtonEdit::TJUVcxDBButtonEdit(QWidget* pai) : EditDados(pai) {
  botao_ = addAction(style()->standardIcon(QStyle::SP_FileDialogContentsView), QLineEdit::TrailingPosition);
  // aoClicar is looked up at the click, so it can be set or replaced after construction, and a
  // button without one does nothing.
  connect(botao_, &QAction::triggered, this, [this] {
    if (aoClicar) aoClicar();
  });
}

std::optional<double> LeNumeroRegional(std::string_view texto) {
  // Reads the Brazilian form: "1.234,5" passes the pattern, loses its dots and goes on as
  // "1234,5". "1.234" is therefore one thousand two hundred and thirty-four, while "1.23" is
  // refused because its last group has two digits. Blank text gives nullopt, so callers that take
  // blank as NULL must test for it first.
  const std::string t = Trim(texto);
  if (t.empty()) return std::nullopt;
  // Thousands separators only between groups of three digits; a long or
  // tiny number as the system writes it, with an exponent.
  static const QRegularExpression grupos(
      QStringLiteral("^-?(\\d{1,3}(\\.\\d{3})+|\\d*)(,\\d*)?([eE][-+]?\\d+)?$"));
  if (!grupos.match(QString::fromStdString(t)).hasMatch()) return std::nullopt;
  std::string semPontos;
  for (char c : t)
    if (c != '.') semPontos += c;
  // The pattern also lets through texts without a digit, such as "-" or ","; whether those are
  // numbers is settled by this conversion.
  return TryStrToFloat(semPontos);
}

bool CampoNumerico(const Field& campo) {
  const FieldType tipo = campo.DataType();
  return tipo == FieldType::dtSingle || tipo == FieldType::dtDouble || IsDecimalType(tipo) || IsIntegerType(tipo);
}

// In an integer field "12,0" gives 12 and "12,5" gives nullopt; in a decimal field both are
// values. Blank is NULL for a numeric field only: for other fields the text is returned untouched,
// even when empty, so EditDados turns empty text into NULL itself.
std::optional<Value> ValorDigitado(const Field& campo, const QString& texto) {
  if (!CampoNumerico(campo)) return Value(texto.toStdString());
  const std::string t = Trim(texto.toStdString());
  if (t.empty()) return Value();
  const std::optional<double> numero = LeNumeroRegional(t);
  if (numero && !IsIntegerType(campo.DataType())) return Value(*numero);
  // The bound stays just under the int64_t maximum of about 9.22e18, because converting a double
  // outside that range is undefined behaviour. It has to be tested before the cast.
  if (numero && *numero == std::trunc(*numero) && std::fabs(*numero) < 9.2e18)
    return Value(static_cast<int64_t>(*numero));
  return std::nullopt;
}

std::string TextoNumeroInvalido(const std::string& nome, const QString& texto) {
  return "Número inválido em " + nome + ": " + Trim(texto.toStdString());
}

void AvisaNumeroInvalido(const std::string& nome, const QString& texto) {
  RegisterLog::Log("'" + TextoParaLog(Trim(texto.toStdString())) + "' não é um número para " + nome);
  util::MsgInfo(TextoNumeroInvalido(nome, texto), 396, 860);
}

std::string NumeroRegional(double valor, std::string_view formato) {
  // The default pattern groups thousands, shows at least one integer digit and drops unused
  // decimals.
  return FormatFloat(formato.empty() ? std::string_view("#,##0.##########") : formato, valor);
}

TJUVcxDBCalcEdit::TJUVcxDBCalcEdit(QWidget* pai) : EditDados(pai) {
  // Any text is taken as typed: one that is no number is told on leaving.
  setAlignment(Qt::AlignRight);
}

QString TJUVcxDBCalcEdit::TextoDoValor(const Value& valor) const {
  if (valor.IsNull()) return {};
  const Field* campo = Vinculo().Campo();
  return QString::fromStdString(NumeroRegional(valor.AsFloat(), campo ? campo->displayFormat : std::string()));
}

// Differs from the base version when the edit is unbound or its field is not numeric: the text
// must still read as a number, instead of being taken as plain text.
std::optional<Value> TJUVcxDBCalcEdit::ValorDoTexto(const QString& texto) const {
  if (const Field* campo = Vinculo().Campo(); campo && CampoNumerico(*campo)) return ValorDigitado(*campo, texto);
  if (texto.trimmed().isEmpty()) return Value();
  const std::optional<double> numero = LeNumeroRegional(texto.toStdString());
  if (!numero) return std::nullopt;
  return Value(*numero);
}

// ---- spin edits ------------------------------------------------------------------

SpinDados::SpinDados(QWidget* pai) : ControleDados<QSpinBox>(pai) {
  // QSpinBox starts with a range of 0 to 99, which would clamp stored values outside it.
  setRange(INT_MIN, INT_MAX);
  connect(this, &QSpinBox::valueChanged, this, [this](int valor) { GravaDoUsuario(Value(valor)); });
  // A text that is no number is a change all the same: the save tells it.
  connect(lineEdit(), &QLineEdit::textEdited, this, [this](const QString& texto) {
    // Blank text is not treated as invalid, and text that reads as a whole number is left to
    // valueChanged, so just the unreadable rest has to start the edit here.
    if (!carregando_ && Vinculo().Campo() && !texto.trimmed().isEmpty() && !Inteiro(texto)) Vinculo().Edita(false);
  });
}

// "1.000" gives 1000 and "12,0" gives 12, while "12,5" and numbers outside the spin box's range
// give nullopt. The range test comes before the cast, which would be undefined for a double that
// does not fit an int.
std::optional<int> SpinDados::Inteiro(const QString& texto) const {
  const std::optional<double> numero = LeNumeroRegional(texto.toStdString());
  if (!numero || *numero != std::trunc(*numero) || *numero < minimum() || *numero > maximum()) return std::nullopt;
  return static_cast<int>(*numero);
}

// Intermediate rather than Invalid, since QSpinBox refuses a keystroke that leads to Invalid.
QValidator::State SpinDados::validate(QString& texto, int&) const {
  return Inteiro(texto) ? QValidator::Acceptable : QValidator::Intermediate;
}

// Text that cannot be read yields the current value, so interpreting it changes nothing and
// nothing is written to the field.
int SpinDados::valueFromText(const QString& texto) const { return Inteiro(texto).value_or(value()); }

QString SpinDados::TextoInvalido() const {
  const QString texto = lineEdit()->text();
  return Vinculo().Campo() && !texto.trimmed().isEmpty() && !Inteiro(texto) ? texto : QString();
}

std::string SpinDados::TextoDoAviso(const std::string& campo, const QString& texto) const {
  return TextoNumeroInvalido(campo, texto);
}

void SpinDados::focusOutEvent(QFocusEvent* e) {
  if (TextoInvalido().isEmpty()) return ControleDados<QSpinBox>::focusOutEvent(e);
  // Kept for the correction: the spin box would put the old value back.
  QWidget::focusOutEvent(e);
  // Calling QWidget's handler directly skips the one in ControleDados, so the leave step and the
  // notice are run by hand here.
  SaiDoControle();
  AvisaAoSair(e);
}

void SpinDados::keyPressEvent(QKeyEvent* e) {
  // When a notice was given the key stops here; passed on, Enter would make the spin box interpret
  // the text and replace it with the old value.
  if ((e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) && AvisaSeInvalido()) return;
  ControleDados<QSpinBox>::keyPressEvent(e);
}

void SpinDados::MostraCampo() {
  // The field may hold more than an int can. The value is clamped for display: 3000000000 shows as
  // 2147483647.
  const int64_t valor = Vinculo().Valor().AsInteger();
  setValue(valor < INT_MIN ? INT_MIN : valor > INT_MAX ? INT_MAX : static_cast<int>(valor));
}

TTBSpinEdit::TTBSpinEdit(QWidget* pai) : SpinDados(pai) {
  MolduraEntalhada(*this);
  UsaCoresFoco();
}

// ---- check boxes -------------------------------------------------------------------

namespace {
bool CampoLogico(const VinculoCampo& vinculo) {
  const Field* campo = vinculo.Campo();
  return campo && campo->DataType() == FieldType::dtBoolean;
}
}  // namespace

CheckDados::CheckDados(std::string marcado, std::string desmarcado, QWidget* pai)
    : ControleDados<QCheckBox>(pai), marcado_(std::move(marcado)), desmarcado_(std::move(desmarcado)) {
  connect(this, &QCheckBox::toggled, this, [this](bool marcado) {
    // A QCheckBox has no read-only mode, so the box has already toggled when this runs; a true
    // result from DesfazSeSomenteLeitura ends the handler before anything is written.
    if (carregando_ || !Vinculo().Campo() || DesfazSeSomenteLeitura()) return;
    GravaDoUsuario(CampoLogico(Vinculo()) ? Value(marcado) : Value(marcado ? marcado_ : desmarcado_));
  });
}

void CheckDados::MostraCampo() {
  const Value valor = Vinculo().Valor();
  // For a field that is not Boolean the comparison is exact: with "1" as the checked value, "1"
  // checks the box, while NULL or any other text leaves it unchecked.
  setChecked(CampoLogico(Vinculo()) ? valor.AsBoolean() : !valor.IsNull() && valor.AsString() == marcado_);
}

void TTBCheckBox::Loaded() {
  if (parentWidget()) setFont(parentWidget()->font());
  QPalette p = palette();
  p.setColor(QPalette::WindowText, CorQt(util::Globais().XCorFonteEstilo));
  if (p.color(QPalette::Window) == QColor(Qt::black)) p.setColor(QPalette::Window, CorQt(0xE9E9E9));
  setPalette(p);
}

// ---- memo and rich text ----------------------------------------------------------

TJUVcxDBMemo::TJUVcxDBMemo(QWidget* pai) : ControleDados<QPlainTextEdit>(pai) {
  // Tab moves on to the next control, as in every other editor of a screen.
  setTabChangesFocus(true);
  connect(this, &QPlainTextEdit::textChanged, this, [this] {
    const QString texto = toPlainText();
    // An emptied memo stores NULL, not an empty string.
    GravaDoUsuario(texto.isEmpty() ? Value() : Value(texto.toStdString()));
  });
}

void TJUVcxDBMemo::MostraCampo() {
  const Value valor = Vinculo().Valor();
  setPlainText(valor.IsNull() ? QString() : QString::fromStdString(valor.AsString()));
}

namespace {

bool CampoBinario(const VinculoCampo& vinculo) {
  const Field* campo = vinculo.Campo();
  return campo && (campo->DataType() == FieldType::dtBlob || campo->DataType() == FieldType::dtByteString);
}

}  // namespace

RichDados::RichDados(QWidget* pai) : ControleDados<QTextEdit>(pai) {
  setTabChangesFocus(true);  // as the memo
  connect(this, &QTextEdit::textChanged, this, [this] { AoMudar(); });
  // A record can be posted while the focus is still in the edit, so the binding needs this hook to
  // fetch text that focusOutEvent has not written.
  Vinculo().aoGravarRegistro = [this] { GravaPendente(); };
}

// Acts on the first change only; once pendente_ is set, later keystrokes return at once. If
// editing is refused the flag stays false, so the next change asks again.
void RichDados::AoMudar() {
  if (carregando_ || pendente_ || !Vinculo().Campo()) return;
  Vinculo().SetNome(NomeControle());
  if (!Vinculo().Edita()) {
    Vinculo().aoMudarDados();  // refused: the field again
    return;
  }
  pendente_ = true;
}

void RichDados::GravaPendente() {
  if (!pendente_) return;
  pendente_ = false;
  // An emptied document becomes NULL; serialised, it would leave RTF markup in a field that looks
  // blank.
  if (document()->isEmpty()) {
    GravaDoUsuario(Value());
    return;
  }
  std::string rtf = DocumentoParaRtf(*document());
  GravaDoUsuario(CampoBinario(Vinculo()) ? Value::FromBytes(std::move(rtf)) : Value(std::move(rtf)));
}

void RichDados::focusOutEvent(QFocusEvent* e) {
  // Written first, so the base class's leave handling already finds the new value in the field.
  GravaPendente();
  ControleDados<QTextEdit>::focusOutEvent(e);
}

void RichDados::MostraCampo() {
  // A change not written is given up (a cancel, a value set by code).
  pendente_ = false;
  try {
    RtfParaDocumento(Vinculo().Valor().AsString(), *document());  // a blob's bytes
  } catch (const std::exception& e) {
    document()->clear();
    Vinculo().SetNome(NomeControle());
    Vinculo().Registra(e.what());
  }
}

TTBRichEdit::TTBRichEdit(QWidget* pai) : RichDados(pai) {
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  MolduraEntalhada(*this);
  setFont(QFont(QStringLiteral("Arial"), 8));
  UsaCoresFoco();
}

// Here the dictionary is looked up by the table passed in, unlike TTBEdit::Ajusta, which goes by
// the binding.
void TTBRichEdit::Ajusta(const std::string& pTabela) {
  MolduraPlana(*this);
  const std::optional<data::TSatrib> atributo = AtributoDoCampo(pTabela, DataField());
  if (atributo && atributo->SomenteLeitura) {
    setFocusPolicy(Qt::ClickFocus);
    SetReadOnly(true);
  }
}

bool TTBRichEdit::Execute() {
  SetReadOnly(Vinculo().Navegando());
  QDialog janela(this);
  janela.setObjectName(QStringLiteral("EditorTextoSistema"));
  janela.setWindowTitle(editorCaption_);
  auto* editor = new QTextEdit(&janela);
  // The window edits a copy, so closing it with Cancel leaves the control and the field as they
  // were.
  editor->setDocument(document()->clone(editor));
  editor->setReadOnly(SomenteLeituraEfetivo());
  auto* botoes = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &janela);
  connect(botoes, &QDialogButtonBox::accepted, &janela, &QDialog::accept);
  connect(botoes, &QDialogButtonBox::rejected, &janela, &QDialog::reject);
  auto* layout = new QVBoxLayout(&janela);
  layout->addWidget(editor);
  layout->addWidget(botoes);
  janela.setWindowState(Qt::WindowMaximized);
  if (janela.exec() != QDialog::Accepted) return false;
  if (!SomenteLeituraEfetivo()) {
    // Replacing the content through a cursor keeps the control's own document and raises
    // textChanged, so AoMudar puts the record into editing and sets pendente_. If editing is
    // refused, pendente_ stays false and GravaPendente writes nothing.
    QTextCursor cursor(document());
    cursor.select(QTextCursor::Document);
    cursor.insertFragment(QTextDocumentFragment(editor->document()));
    GravaPendente();  // confirmed: the field takes it now
  }
  // Also reached when OK is pressed on a read-only text, so true does not prove that the field
  // changed.
  return true;
}

// ---- label and button --------------------------------------------------------------

void TJUVcxLabel::Loaded() {
  AplicaSkinEdit(this);
  setAutoFillBackground(false);
  setAttribute(Qt::WA_TranslucentBackground);
}

void TJUVcxButton::Loaded() {
  const std::string& skin = util::Globais().XNomeSkin;
  // With no skin named, the button keeps its current look.
  if (skin.empty()) return;
  LookAndFeelControle().SkinName = skin == "Blue" ? "Office2010Blue" : skin;
  LookAndFeelControle().NativeStyle = false;
  AplicaFolha(*this, LookAndFeelControle().SkinName);
}

}  // namespace vyn::ui
