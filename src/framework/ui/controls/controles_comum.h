#pragma once
// What the framework's data-aware controls share: focus colours, the skin
// (a style sheet of ours chosen by name), the dictionary entry of a bound
// field, the picture masks of the dictionary as validators, and dates
// between the dataset's scale and Qt's. GUI thread only.
#include <QDateTime>
#include <QLineEdit>
#include <QString>
#include <QValidator>
#include <QWidget>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/datetime.h"
#include "framework/data/dictionary/dicionario.h"
#include "framework/ui/controls/vinculo_campo.h"
#include "framework/ui/globais_ui.h"

namespace vyn::ui {

// On the thread of the application's widgets (false without a QApplication).
bool NaThreadDaInterface();

// The control's class without its namespace, for log lines.
std::string NomeDaClasse(const QObject& objeto);
// Its object name, or that.
std::string NomeDoControle(const QObject& objeto);
// What the user typed (or a message quoting it), as a log line takes it:
// past kMaxTextoLog characters cut, and "..." after.
inline constexpr size_t kMaxTextoLog = 300;
std::string TextoParaLog(std::string_view texto);

// ---- focus colours ------------------------------------------------------------

// Only with MudaCor on and a bound dataset that is not browsing: entering
// gives the hint colours, leaving the read-only or typing background and
// the window-text colour.
void CorAoEntrar(QWidget& controle, const VinculoCampo& vinculo);
void CorAoSair(QWidget& controle, const VinculoCampo& vinculo, bool somenteLeitura);

// ---- the mouse wheel ---------------------------------------------------------------

// A control that changes its value by the wheel (a combo, a spin or date
// edit) takes it only once the user has focused it; until then the wheel
// goes on to what holds the control (a page scrolls), and the wheel never
// gives it the focus. For the framework's controls and the grid's editors.
void RodaSoComFoco(QWidget& controle);

// ---- skins ------------------------------------------------------------------

// The look-and-feel a skinned control carries (the framework's own
// controls that take a skin implement it).
class ComLookAndFeel {
 public:
  virtual ~ComLookAndFeel() = default;
  LookAndFeel& LookAndFeelControle() { return lookAndFeel_; }

 private:
  LookAndFeel lookAndFeel_;
};

// A skin name selects one of our style sheets for one control (its rules
// and palette); an unknown name changes nothing. False then.
bool AplicaFolha(QWidget& controle, const std::string& nome);
// With XNomeSkin set and a control that carries a look-and-feel: the skin
// XNomeSkin, native style off.
void AplicaSkinEdit(QWidget* controle);
// The same for an edit's style, whose focused border becomes thick.
void AplicaSkinEstiloEdit(QWidget* controle);

// ---- dictionary ---------------------------------------------------------------

// The dictionary entry of a field of a table (names compare ignoring
// case), copied; nothing when either is missing.
std::optional<data::TSatrib> AtributoDoCampo(std::string_view tabela, std::string_view campo);
// The same for the table of a TTB bound to the link (TabelaSemDB).
std::optional<data::TSatrib> AtributoDoVinculo(const VinculoCampo& vinculo);
// The characters an edit of a text field takes: a wrapper's TamanhoDoTexto,
// else the column's size; 0 for no limit (and for other types).
int TamanhoDoTexto(const Field& campo, const DataSet* dados);
// The focus back in a control after a box, its window active again (a box
// closed on a desktop without a window manager leaves none active).
void VoltaOFoco(QWidget& controle);
// The field's name as its user reads it: the dictionary's caption, else
// the field's label.
std::string NomeDoCampoParaUsuario(const VinculoCampo& vinculo);

// ---- picture masks -------------------------------------------------------------

// A picture mask of the dictionary: # digit, ? letter, & letter made upper
// case, @ any character, ! any character made upper case, ; the next
// character literally, *n repeats the next element n times (* alone: any
// number of times), [ ] optional, { , } alternatives; anything else
// (also "," outside braces) is itself. Literals a mask expects next are
// filled in while typing.
class MascaraPicture {
 public:
  MascaraPicture();
  ~MascaraPicture();
  // Nothing for a mask it cannot read (unbalanced brackets, a dangling ;
  // or *); `erro` gets why.
  static std::shared_ptr<const MascaraPicture> Compila(std::string_view mascara, std::string* erro = nullptr);
  const QString& Texto() const { return texto_; }
  // Acceptable for a whole match, Intermediate for the start of one,
  // Invalid otherwise; letters taken by & and ! become upper case in
  // `texto`.
  QValidator::State Valida(QString& texto) const;
  // `texto` with up to `quantos` literals of the mask put in at `em` so
  // that it stays the start of a match; nothing when none does.
  std::optional<QString> ComLiterais(const QString& texto, qsizetype em, int quantos) const;

  struct No;

 private:
  QString texto_;
  std::vector<No> raiz_;
  std::vector<QChar> literais_;
};

class ValidadorPicture : public QValidator {
 public:
  ValidadorPicture(std::shared_ptr<const MascaraPicture> mascara, QObject* pai);
  State validate(QString& texto, int& pos) const override;
  const MascaraPicture& Mascara() const { return *mascara_; }

 private:
  std::shared_ptr<const MascaraPicture> mascara_;
};

// The validator of a mask on a line edit; an unreadable mask is ignored
// with a log line (and removes a former validator). False then.
bool AplicaMascara(QLineEdit& edit, const std::string& mascara);

// ---- dates -------------------------------------------------------------------

QDateTime ParaQDateTime(TDateTime valor);
TDateTime DeQDateTime(const QDateTime& valor);

}  // namespace vyn::ui
