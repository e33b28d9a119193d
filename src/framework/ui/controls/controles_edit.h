#pragma once
// The framework's edits: line edits (plain, masked, with a button, regional
// numbers), spin edits, check boxes, memos, rich-text edits, the label and
// the button. The TTB ones are the plain framework look, the TJUV ones take
// the framework skin in Loaded. A host calls Loaded once it has set the
// properties.
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTextEdit>

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "framework/ui/controls/controle_dados.h"

namespace vyn::ui {

// "Flat" (bottom border when not focused) or "etched" (four borders): the
// style sheets read the property "moldura".
void MolduraPlana(QWidget& controle);
void MolduraEntalhada(QWidget& controle);

// ---- line edits ------------------------------------------------------------------

// Shows the field as text and writes each change as typed; a text the
// field cannot take is logged when the edit is left, and the field shown
// again.
class EditDados : public ControleDados<QLineEdit> {
 public:
  explicit EditDados(QWidget* pai = nullptr);
  // The edit text.
  std::string _Text() const { return text().toStdString(); }

 protected:
  void MostraCampo() override;
  void AplicaSomenteLeitura(bool valor) override { QLineEdit::setReadOnly(valor); }
  virtual QString TextoDoValor(const Value& valor) const;
  // Nothing when the text is no value of the kind.
  virtual std::optional<Value> ValorDoTexto(const QString& texto) const;
  QString TextoInvalido() const override;
  std::string TextoDoAviso(const std::string& campo, const QString& texto) const override;

 private:
  void AoDigitar(const QString& texto);
  void AoTerminar();
  bool pendente_ = false;
};

class TTBEdit : public EditDados {
 public:
  explicit TTBEdit(QWidget* pai = nullptr);
  void Loaded();
  // The leave step (colours), as on leaving.
  void Exit() { SaiDoControle(); }
  // The dictionary's settings of the bound field of a TTB: read-only (and
  // out of the tab order), the picture mask of a text field, the caption.
  // `PTabela` is not used: the TTB's table is.
  void Ajusta(const std::string& PTabela = {});

  std::string Arquivo;
  const std::string& _displayMask() const { return XDisplayMask; }
  void Set_displayMask(const std::string&) {}
  bool _FixaCor() const { return XFixaCor; }
  void Set_FixaCor(bool valor);
  const std::string& _Descricao() const { return FDescricao; }
  void Set_Descricao(std::string valor) { FDescricao = std::move(valor); }

 private:
  std::string XDisplayMask;
  bool XFixaCor = false;
  std::string FDescricao;
};

// Unbound, with the skin.
class TJUVcxTextEdit : public QLineEdit, public ComLookAndFeel {
 public:
  explicit TJUVcxTextEdit(QWidget* pai = nullptr) : QLineEdit(pai) {}
  void Loaded() { AplicaSkinEdit(this); }
};

class TJUVcxDBTextEdit : public EditDados, public ComLookAndFeel {
 public:
  explicit TJUVcxDBTextEdit(QWidget* pai = nullptr) : EditDados(pai) {}
  void Loaded() { AplicaSkinEdit(this); }
};

// A text edit with a button at its end; `aoClicar` runs on a click.
class TJUVcxDBButtonEdit : public EditDados, public ComLookAndFeel {
 public:
  explicit TJUVcxDBButtonEdit(QWidget* pai = nullptr);
  void Loaded() { AplicaSkinEdit(this); }
  QAction* Botao() const { return botao_; }
  std::function<void()> aoClicar;

 private:
  QAction* botao_;
};

// Numbers in the regional form: decimal comma, "." between thousands.
// Only digits, the separators and a leading "-" can be typed.
std::optional<double> LeNumeroRegional(std::string_view texto);
// The field's display format when it has one, else up to ten decimals.
std::string NumeroRegional(double valor, std::string_view formato = {});
// An integer, float or decimal field.
bool CampoNumerico(const Field& campo);
// The one rule for a number typed into an edit or a grid's cell: what the
// text is for its field, in the Brazilian form whatever the process's
// locale ("16,5", "1.234,5"), blank as NULL, any other field's text as
// typed; nullopt for a text that is no number of the field (logged).
std::optional<Value> ValorDigitado(const Field& campo, const QString& texto);
// The box of a typed text that is no number, naming the field as the user
// knows it (its caption).
std::string TextoNumeroInvalido(const std::string& nome, const QString& texto);
void AvisaNumeroInvalido(const std::string& nome, const QString& texto);

class TJUVcxDBCalcEdit : public EditDados, public ComLookAndFeel {
 public:
  explicit TJUVcxDBCalcEdit(QWidget* pai = nullptr);
  void Loaded() { AplicaSkinEdit(this); }

 protected:
  QString TextoDoValor(const Value& valor) const override;
  std::optional<Value> ValorDoTexto(const QString& texto) const override;
  std::string TipoInvalido() const override { return "Número inválido"; }
};

// ---- spin edits ------------------------------------------------------------------

// Every key stays as typed (the spin box's own check would drop one that
// makes no number, "12,5" becoming "125"); the text is read by the rule of
// every number edit, and one that is no whole number in range is told on
// leaving (or Enter), kept for the correction, and stops the post.
class SpinDados : public ControleDados<QSpinBox> {
 public:
  explicit SpinDados(QWidget* pai = nullptr);

 protected:
  void MostraCampo() override;
  void AplicaSomenteLeitura(bool valor) override { QSpinBox::setReadOnly(valor); }
  QValidator::State validate(QString& texto, int& pos) const override;
  int valueFromText(const QString& texto) const override;
  QString TextoInvalido() const override;
  std::string TextoDoAviso(const std::string& campo, const QString& texto) const override;
  void focusOutEvent(QFocusEvent* e) override;
  void keyPressEvent(QKeyEvent* e) override;

 private:
  std::optional<int> Inteiro(const QString& texto) const;
};

class TTBSpinEdit : public SpinDados {
 public:
  explicit TTBSpinEdit(QWidget* pai = nullptr);
};

class TJUVcxDBSpinEdit : public SpinDados, public ComLookAndFeel {
 public:
  explicit TJUVcxDBSpinEdit(QWidget* pai = nullptr) : SpinDados(pai) {}
  void Loaded() { AplicaSkinEdit(this); }
};

// ---- check boxes -------------------------------------------------------------------

// Checked when the field holds the checked value (a Boolean field: true);
// writes the checked or unchecked value.
class CheckDados : public ControleDados<QCheckBox> {
 public:
  CheckDados(std::string marcado, std::string desmarcado, QWidget* pai = nullptr);
  const std::string& ValueChecked() const { return marcado_; }
  const std::string& ValueUnchecked() const { return desmarcado_; }
  bool Checked() const { return isChecked(); }
  void SetChecked(bool valor) { setChecked(valor); }

 protected:
  void MostraCampo() override;

 private:
  std::string marcado_, desmarcado_;
};

class TTBCheckBox : public CheckDados {
 public:
  explicit TTBCheckBox(QWidget* pai = nullptr) : CheckDados("1", "0", pai) {}
  // Parent font, the style's label colour, and a black background made
  // light grey.
  void Loaded();
  bool AlwaysTransparent = false;
  bool DisableThemes = false;
};

class TJUVcxDBCheckBox : public CheckDados, public ComLookAndFeel {
 public:
  explicit TJUVcxDBCheckBox(QWidget* pai = nullptr) : CheckDados("True", "False", pai) {}
  TJUVcxDBCheckBox(std::string marcado, std::string desmarcado, QWidget* pai = nullptr)
      : CheckDados(std::move(marcado), std::move(desmarcado), pai) {}
  void Loaded() { AplicaSkinEdit(this); }
  // The states as grids and summaries show them.
  std::string DisplayChecked, DisplayUnchecked;
};

// ---- memo and rich text ----------------------------------------------------------

class TJUVcxDBMemo : public ControleDados<QPlainTextEdit>, public ComLookAndFeel {
 public:
  explicit TJUVcxDBMemo(QWidget* pai = nullptr);
  void Loaded() { AplicaSkinEdit(this); }

 protected:
  void MostraCampo() override;
  void AplicaSomenteLeitura(bool valor) override { QPlainTextEdit::setReadOnly(valor); }
};

// The field's RTF in a document (a value that is no RTF is plain text).
// The first change puts the dataset into editing; the RTF is written once,
// when the edit is left or the record posted (a whole document per
// keystroke would be serialised otherwise).
class RichDados : public ControleDados<QTextEdit> {
 public:
  explicit RichDados(QWidget* pai = nullptr);
  // Writes a change not written yet; nothing without one.
  void GravaPendente();

 protected:
  void MostraCampo() override;
  void AplicaSomenteLeitura(bool valor) override { QTextEdit::setReadOnly(valor); }
  void focusOutEvent(QFocusEvent* e) override;

 private:
  void AoMudar();
  bool pendente_ = false;
};

class TTBRichEdit : public RichDados {
 public:
  explicit TTBRichEdit(QWidget* pai = nullptr);
  // The dictionary entry of `pTabela`'s field: read-only, out of the tab
  // order.
  void Ajusta(const std::string& pTabela);
  // The full-window editor: the control is first made read-only exactly
  // when the dataset browses; true when the editor was confirmed.
  bool Execute();
  const QString& EditorCaption() const { return editorCaption_; }

 private:
  QString editorCaption_ = QStringLiteral("Editor de Texto do Sistema");
};

class TJUVcxDBRichEdit : public RichDados, public ComLookAndFeel {
 public:
  explicit TJUVcxDBRichEdit(QWidget* pai = nullptr) : RichDados(pai) {}
  void Loaded() { AplicaSkinEdit(this); }
};

// ---- label and button --------------------------------------------------------------

class TJUVcxLabel : public QLabel, public ComLookAndFeel {
 public:
  explicit TJUVcxLabel(QWidget* pai = nullptr) : QLabel(pai) {}
  void Loaded();
};

// The skin XNomeSkin ("Blue" is "Office2010Blue").
class TJUVcxButton : public QPushButton, public ComLookAndFeel {
 public:
  explicit TJUVcxButton(QWidget* pai = nullptr) : QPushButton(pai) {}
  void Loaded();
};

}  // namespace vyn::ui
