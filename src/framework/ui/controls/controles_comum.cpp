/*
 * Helpers shared by the data-aware controls: names for logs and messages, focus colours, the wheel
 * filter, skins, dictionary lookups, picture masks and date conversion. For masks, Compila has
 * Leitor turn the text into a tree of No nodes, Casador walks that tree over the typed text with
 * backtracking, and ValidadorPicture reports the outcome to a QLineEdit, filling in literals the
 * user skipped. Colours and skins read util::Globais() at each call, so a changed setting shows at
 * the next focus move or skin call.
 */
#include "framework/ui/controls/controles_comum.h"

#include <QApplication>
#include <QEvent>
#include <QLineEdit>
#include <QPalette>
#include <QThread>
#include <QVariant>

#include <cxxabi.h>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <typeinfo>
#include <utility>

#include "core/regional.h"
#include "core/register_log.h"
#include "framework/data/tb/tb.h"
#include "framework/ui/estilos_qt.h"
#include "framework/util/globais.h"

namespace vyn::ui {

// typeid on a reference gives the object's real class, not QObject. The demangled text is cut
// after its last "::", so "vyn::ui::TTBComboBox" gives "TTBComboBox"; if demangling fails, the raw
// name is used.
std::string NomeDaClasse(const QObject& objeto) {
  int estado = 0;
  char* nome = abi::__cxa_demangle(typeid(objeto).name(), nullptr, nullptr, &estado);
  std::string texto = estado == 0 && nome ? nome : typeid(objeto).name();
  // __cxa_demangle allocates with malloc, so the buffer needs free and not delete; free accepts
  // the null of a failure.
  std::free(nome);
  const size_t fim = texto.rfind("::");
  return fim == std::string::npos ? texto : texto.substr(fim + 2);
}

bool NaThreadDaInterface() {
  // The cast gives null with no application object or a console one, and the answer is then false.
  const auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
  return app && QThread::currentThread() == app->thread();
}

std::string NomeDoControle(const QObject& objeto) {
  return objeto.objectName().isEmpty() ? NomeDaClasse(objeto) : objeto.objectName().toStdString();
}

std::string TextoParaLog(std::string_view texto) {
  size_t caracteres = 0;
  for (size_t i = 0; i < texto.size(); ++i) {
    // A character starts at every byte that is no UTF-8 continuation.
    if ((static_cast<unsigned char>(texto[i]) & 0xC0) == 0x80) continue;
    // The cut falls on the first byte of the character past the limit, so a multi-byte character
    // is never split. A text of exactly kMaxTextoLog characters comes back whole, without the
    // dots.
    if (caracteres++ == kMaxTextoLog) return std::string(texto.substr(0, i)) + "...";
  }
  return std::string(texto);
}

// ---- focus colours ------------------------------------------------------------

namespace {

bool CoresAtivas(const VinculoCampo& vinculo) {
  // Colours need the global setting, a dataset behind the link and a dataset that is not being
  // navigated.
  return util::Globais().MudaCor && vinculo.Dados() && !vinculo.Navegando();
}

void PintaCores(QWidget& controle, const QColor& fundo, const QColor& fonte) {
  QPalette p = controle.palette();
  // Both background roles and both text roles are set, because widgets differ in which pair they
  // draw with.
  p.setColor(QPalette::Base, fundo);
  p.setColor(QPalette::Window, fundo);
  p.setColor(QPalette::Text, fonte);
  p.setColor(QPalette::WindowText, fonte);
  controle.setPalette(p);
}

}  // namespace

void CorAoEntrar(QWidget& controle, const VinculoCampo& vinculo) {
  if (CoresAtivas(vinculo)) PintaCores(controle, clCorHint(), clCorFonteHint());
}

void CorAoSair(QWidget& controle, const VinculoCampo& vinculo, bool somenteLeitura) {
  if (!CoresAtivas(vinculo)) return;
  PintaCores(controle, somenteLeitura ? CorQt(util::clCorFundo) : clCorDigitacao(),
             QApplication::palette().color(QPalette::WindowText));
}

// ---- the mouse wheel ---------------------------------------------------------------

namespace {

class FiltroRoda final : public QObject {
 public:
  bool eventFilter(QObject* objeto, QEvent* evento) override {
    if (evento->type() != QEvent::Wheel) return false;
    auto* controle = qobject_cast<QWidget*>(objeto);
    const QWidget* foco = QApplication::focusWidget();
    // An ancestor of the focused widget counts as focused: in an editable combo the focus may sit
    // on the inner line edit. With no focused widget at all, the wheel is kept from the control.
    if (!controle || (foco && (foco == controle || controle->isAncestorOf(foco)))) return false;
    // Not taken here: the application hands it on to the parents.
    evento->ignore();
    // True stops the control from seeing the event; being ignored, it still reaches the parent, so
    // a scroll area goes on scrolling.
    return true;
  }
};

}  // namespace

void RodaSoComFoco(QWidget& controle) {
  static FiltroRoda* filtro = new FiltroRoda;  // one for every control, for the process
  // Under WheelFocus Qt would focus the control on the wheel turn itself, and the filter would
  // then let the event through. StrongFocus keeps Tab and click.
  if ((controle.focusPolicy() & Qt::WheelFocus) == Qt::WheelFocus)
    controle.setFocusPolicy(Qt::StrongFocus);
  // Removed first so that a repeated call leaves the filter installed once.
  controle.removeEventFilter(filtro);
  controle.installEventFilter(filtro);
}

// ---- skins ------------------------------------------------------------------

bool AplicaFolha(QWidget& controle, const std::string& nome) {
  const QString qnome = QString::fromStdString(nome);
  for (const FolhaEstilo& f : FolhasEstilo()) {
    // Names match in any letter case and the first match wins; the property gets the sheet's own
    // spelling. With no match the control is left untouched.
    if (f.nome.compare(qnome, Qt::CaseInsensitive) != 0) continue;
    controle.setPalette(f.paleta);
    controle.setStyleSheet(f.regras);
    controle.setProperty("vynSkin", f.nome);
    return true;
  }
  return false;
}

void AplicaSkinEdit(QWidget* controle) {
  const std::string& skin = util::Globais().XNomeSkin;
  auto* comSkin = dynamic_cast<ComLookAndFeel*>(controle);
  // A null control ends here too, since dynamic_cast of null gives null.
  if (skin.empty() || !comSkin) return;
  comSkin->LookAndFeelControle().SkinName = skin;
  comSkin->LookAndFeelControle().NativeStyle = false;
  AplicaFolha(*controle, skin);
}

void AplicaSkinEstiloEdit(QWidget* controle) {
  const std::string& skin = util::Globais().XNomeSkin;
  if (skin.empty() || !dynamic_cast<ComLookAndFeel*>(controle)) return;
  // This comes first because it replaces the whole style sheet; the thicker focus border is then
  // appended to the new one.
  AplicaSkinEdit(controle);
  controle->setProperty("bordaFoco", QStringLiteral("grossa"));
  controle->setStyleSheet(controle->styleSheet() + QStringLiteral("\n*:focus { border-width: 2px; }"));
}

// ---- dictionary ---------------------------------------------------------------

std::optional<data::TSatrib> AtributoDoCampo(std::string_view tabela, std::string_view campo) {
  // The shared pointer keeps this dictionary alive during the lookup, and the attribute is
  // returned by value, so the caller holds nothing that points into it.
  const std::shared_ptr<const data::Dicionario> dic = data::XTabelasSistema();
  const int t = dic->PosTabela(tabela);
  if (t < 0) return std::nullopt;
  const int c = dic->PosCampo(t, UpperCase(campo));
  if (c < 0) return std::nullopt;
  return dic->Tabelas()[static_cast<size_t>(t)].Campos[static_cast<size_t>(c)];
}

std::optional<data::TSatrib> AtributoDoVinculo(const VinculoCampo& vinculo) {
  // Only a TTB knows its dictionary table; a link to another dataset, or to none, has no
  // attribute.
  const auto* tb = dynamic_cast<const data::TTB*>(vinculo.Dados());
  if (!tb || vinculo.DataField().empty()) return std::nullopt;
  return AtributoDoCampo(tb->TabelaSemDB(), vinculo.DataField());
}

int TamanhoDoTexto(const Field& campo, const DataSet* dados) {
  if (!IsTextType(campo.DataType()) || campo.Kind() != FieldKind::fkData) return 0;
  // A TTB works out the length itself; for other datasets the field's own size serves, with a
  // negative one taken as 0.
  if (const auto* tb = dynamic_cast<const data::TTB*>(dados)) return tb->TamanhoDoTexto(campo);
  return std::max(campo.Size(), 0);
}

void VoltaOFoco(QWidget& controle) {
  // AvisaAoSair calls this from a zero timer, and the control may have been hidden or disabled in
  // between.
  if (!controle.isVisible() || !controle.isEnabled()) return;
  if (!controle.isActiveWindow()) controle.activateWindow();
  controle.setFocus(Qt::OtherFocusReason);
}

std::string NomeDoCampoParaUsuario(const VinculoCampo& vinculo) {
  const std::optional<data::TSatrib> atributo = AtributoDoVinculo(vinculo);
  // The dictionary's description comes first unless blank, then the field's display label, and the
  // bare field name when the link has no field.
  if (atributo && !Trim(atributo->Descricao).empty()) return atributo->Descricao;
  if (const Field* campo = vinculo.Campo()) return campo->DisplayLabel();
  return vinculo.DataField();
}

// ---- picture masks -------------------------------------------------------------

struct MascaraPicture::No {
  // Literal to QualquerMaiuscula take exactly one character each; the last three are groups that
  // work through their children.
  enum class Tipo {
    Literal,
    Digito,
    Letra,
    LetraMaiuscula,
    Qualquer,
    QualquerMaiuscula,
    Opcional,
    Alternativas,
    Repete
  };
  Tipo tipo = Tipo::Literal;
  QChar c;
  int vezes = -1;  // Repete: -1 any number
  // Opcional holds one sequence, Alternativas one per branch, and Repete one sequence with a
  // single element.
  std::vector<std::vector<No>> filhos;
};

// Defined here, where No is complete, because building and destroying the node tree needs its full
// type.
MascaraPicture::MascaraPicture() = default;
MascaraPicture::~MascaraPicture() = default;

namespace {

using No = MascaraPicture::No;

// A recursive descent parser: Sequencia reads elements up to a closing mark and Elemento reads
// one, calling Sequencia again for groups. "#[#]" gives a Digito and an Opcional holding a Digito.
// It keeps a reference to the text, which must outlive it.
class Leitor {
 public:
  explicit Leitor(const QString& texto) : t_(texto) {}

  std::vector<No> Le(std::string& erro) {
    std::vector<No> seq = Sequencia(erro, 0);
    // Sequencia also stops at a stray closing bracket, so text left over at the top level means a
    // bracket nobody opened.
    if (erro.empty() && i_ < t_.size()) erro = std::string("'") + QString(t_[i_]).toStdString() + "' sem abertura";
    return seq;
  }
  std::vector<QChar> literais;

 private:
  // `fecho`: the bracket that ends this sequence (0 at the top).
  std::vector<No> Sequencia(std::string& erro, char fecho) {
    std::vector<No> seq;
    while (erro.empty() && i_ < t_.size()) {
      const QChar c = t_[i_];
      // A comma separates only directly inside braces. In "{a[b,c]}" the sequence within the
      // square brackets reads it as a literal.
      if (c == ']' || c == '}' || (c == ',' && fecho == '}')) break;
      seq.push_back(Elemento(erro));
    }
    return seq;
  }

  No Elemento(std::string& erro) {
    No no;
    const QChar c = t_[i_++];
    switch (c.unicode()) {
      case '#':
        no.tipo = No::Tipo::Digito;
        break;
      case '?':
        no.tipo = No::Tipo::Letra;
        break;
      case '&':
        no.tipo = No::Tipo::LetraMaiuscula;
        break;
      case '@':
        no.tipo = No::Tipo::Qualquer;
        break;
      case '!':
        no.tipo = No::Tipo::QualquerMaiuscula;
        break;
      case ';':
        if (i_ >= t_.size()) {
          erro = "';' no fim";
          break;
        }
        // The escaped character skips the switch, so ";#" wants a real "#" and not a digit.
        Literal(no, t_[i_++]);
        break;
      case '*': {
        no.tipo = No::Tipo::Repete;
        // Stays -1 when no digits follow, meaning any number of times. For "*12#" it goes from -1
        // to 1 and then to 12.
        int n = -1;
        while (i_ < t_.size() && t_[i_].isDigit()) n = (n < 0 ? 0 : n * 10) + t_[i_++].digitValue();
        if (n > 1000) {
          erro = "repetição grande demais";
          break;
        }
        // A comma is refused here even outside braces, where it would otherwise be a literal;
        // "*;," repeats one.
        if (i_ >= t_.size() || t_[i_] == ']' || t_[i_] == '}' || t_[i_] == ',') {
          erro = "'*' sem elemento";
          break;
        }
        no.vezes = n;
        // The repeated element may be a whole group, as in "*2{a,b}".
        no.filhos.push_back({Elemento(erro)});
        break;
      }
      case '[':
        no.tipo = No::Tipo::Opcional;
        no.filhos.push_back(Sequencia(erro, ']'));
        if (erro.empty() && !Fecha(']')) erro = "'[' sem ']'";
        break;
      case '{':
        no.tipo = No::Tipo::Alternativas;
        for (;;) {
          no.filhos.push_back(Sequencia(erro, '}'));
          if (!erro.empty()) break;
          // A comma was consumed, so another branch follows; it may be empty, as in "{a,}".
          if (Fecha(',')) continue;
          if (!Fecha('}')) erro = "'{' sem '}'";
          break;
        }
        break;
      default:
        Literal(no, c);
    }
    return no;
  }

  void Literal(No& no, QChar c) {
    no.tipo = No::Tipo::Literal;
    no.c = c;
    // Each literal is kept once, in order of first appearance; ComLiterais later tries them in
    // that order.
    if (std::find(literais.begin(), literais.end(), c) == literais.end()) literais.push_back(c);
  }

  // Moves past the character only when it matches, so a failed test leaves the position for the
  // next one.
  bool Fecha(char c) {
    if (i_ < t_.size() && t_[i_] == QChar(c)) {
      ++i_;
      return true;
    }
    return false;
  }

  const QString& t_;
  qsizetype i_ = 0;
};

// Backtracking over the mask; a text that ends while the mask still wants
// more is the start of a match.
class Casador {
 public:
  explicit Casador(const QString& texto) : t_(texto) {}
  using Cont = std::function<bool(qsizetype)>;

  bool Seq(const std::vector<No>& seq, size_t i, qsizetype pos, const Cont& k) {
    // Bounds the backtracking of masks with many choices. Once the budget is spent every further
    // call fails, so the match unwinds as failed.
    if (++passos_ > kMaxPassos) return false;
    if (i == seq.size()) return k(pos);
    // The lambda may hold references to this frame, since it is called before Seq returns.
    return Um(seq[i], pos, [&](qsizetype p) { return Seq(seq, i + 1, p, k); });
  }
  bool parcial = false;
  std::vector<qsizetype> maiusculas;

 private:
  static constexpr int kMaxPassos = 200000;

  bool Um(const No& no, qsizetype pos, const Cont& k) {
    switch (no.tipo) {
      case No::Tipo::Opcional:
        // The optional part is tried first and skipped only if the rest of the mask then fails.
        return Seq(no.filhos[0], 0, pos, k) || k(pos);
      case No::Tipo::Alternativas:
        for (const auto& alt : no.filhos)
          if (Seq(alt, 0, pos, k)) return true;
        return false;
      case No::Tipo::Repete:
        return Repete(no, no.vezes, pos, k);
      default:
        break;
    }
    if (pos >= t_.size()) {
      // All the text has fitted so far and the mask wants another character. The flag stays set
      // even if other branches fail later.
      parcial = true;
      return false;
    }
    const QChar c = t_[pos];
    bool ok = false;
    bool maiuscula = false;
    switch (no.tipo) {
      case No::Tipo::Literal:
        ok = c == no.c;
        break;
      case No::Tipo::Digito:
        ok = c.isDigit();
        break;
      case No::Tipo::Letra:
        ok = c.isLetter();
        break;
      case No::Tipo::LetraMaiuscula:
        // A lower-case letter is accepted here, and Valida raises it once the whole text matches.
        ok = maiuscula = c.isLetter();
        break;
      case No::Tipo::Qualquer:
        ok = true;
        break;
      case No::Tipo::QualquerMaiuscula:
        ok = maiuscula = true;
        break;
      default:
        break;
    }
    if (!ok) return false;
    if (maiuscula) maiusculas.push_back(pos);
    if (k(pos + 1)) return true;
    // Drops the position when the rest fails. With "{&#,?-}" and "a-", the first branch records 0,
    // fails on "-" and removes it, so the second branch leaves the "a" in lower case.
    if (maiuscula) maiusculas.pop_back();
    return false;
  }

  // `resta` times more (-1: as many as match, at least one character each).
  bool Repete(const No& no, int resta, qsizetype pos, const Cont& k) {
    if (resta == 0) return k(pos);
    if (Seq(no.filhos[0], 0, pos, [&](qsizetype p) {
          // A pass that consumed nothing is refused; otherwise "*[#]" would repeat its empty match
          // without advancing.
          if (resta < 0 && p == pos) return false;
          return Repete(no, resta < 0 ? -1 : resta - 1, p, k);
        }))
      return true;
    // An open repetition takes as many as it can, then gives them back one by one, down to none. A
    // counted one has to be complete: "*3#" over "12" fails but sets parcial.
    return resta < 0 && k(pos);
  }

  const QString& t_;
  int passos_ = 0;
};

}  // namespace

std::shared_ptr<const MascaraPicture> MascaraPicture::Compila(std::string_view mascara, std::string* erro) {
  auto m = std::make_shared<MascaraPicture>();
  // Stored before parsing because Leitor refers to this member.
  m->texto_ = QString::fromUtf8(mascara.data(), static_cast<qsizetype>(mascara.size()));
  Leitor leitor(m->texto_);
  std::string motivo;
  m->raiz_ = leitor.Le(motivo);
  if (!motivo.empty()) {
    // The caller's string is written only on failure, and may be null.
    if (erro) *erro = motivo;
    return nullptr;
  }
  m->literais_ = std::move(leitor.literais);
  return m;
}

// Depth-first search for up to `quantos` literals to insert before the character at `em`. For the
// mask "(##) ####" and the text "(119", one literal is not enough, but ")" followed by a space
// gives "(11) 9", which can still be completed.
std::optional<QString> MascaraPicture::ComLiterais(const QString& texto, qsizetype em, int quantos) const {
  for (QChar c : literais_) {
    QString com = texto;
    com.insert(em, c);
    if (Valida(com) != QValidator::Invalid) return com;
    if (quantos > 1)
      if (std::optional<QString> mais = ComLiterais(com, em + 1, quantos - 1)) return mais;
  }
  return std::nullopt;
}

QValidator::State MascaraPicture::Valida(QString& texto) const {
  if (texto.isEmpty()) return QValidator::Acceptable;  // a blank field
  Casador casador(texto);
  // Reaching the end of the mask is not enough: the match counts only if it also used up the text.
  const bool inteiro = casador.Seq(raiz_, 0, 0, [&](qsizetype p) { return p == texto.size(); });
  if (inteiro) {
    // Letters are raised only on a complete match; a partial text keeps its case until then.
    for (qsizetype p : casador.maiusculas) texto[p] = texto[p].toUpper();
    return QValidator::Acceptable;
  }
  // For the mask "##", "1" is Intermediate because more may follow, while "1a" is Invalid.
  return casador.parcial ? QValidator::Intermediate : QValidator::Invalid;
}

// The mask must not be null, as validate uses it directly; AplicaMascara returns earlier when
// Compila fails.
ValidadorPicture::ValidadorPicture(std::shared_ptr<const MascaraPicture> mascara, QObject* pai)
    : QValidator(pai), mascara_(std::move(mascara)) {}

QValidator::State ValidadorPicture::validate(QString& texto, int& pos) const {
  const State estado = mascara_->Valida(texto);
  if (estado != Invalid || pos <= 0 || pos > texto.size()) return estado;
  // The character just typed may follow literals the mask wants first.
  std::optional<QString> preenchido = mascara_->ComLiterais(texto, pos - 1, 2);
  if (!preenchido) return Invalid;
  // The cursor moves by the number of literals inserted and stays after the typed character: 4
  // becomes 6 when "(119" turns into "(11) 9".
  pos += static_cast<int>(preenchido->size() - texto.size());
  texto = *preenchido;
  return mascara_->Valida(texto);
}

bool AplicaMascara(QLineEdit& edit, const std::string& mascara) {
  std::string erro;
  std::shared_ptr<const MascaraPicture> m = MascaraPicture::Compila(mascara, &erro);
  if (!m) {
    RegisterLog::Log(NomeDoControle(edit) + ": máscara '" + mascara + "' ignorada: " + erro, LogColor::clRed);
    // A mask that does not compile also removes the previous validator, so the edit then takes
    // text unchecked.
    edit.setValidator(nullptr);
    return false;
  }
  // The edit is the validator's parent and deletes it; the validator in turn shares ownership of
  // the mask.
  edit.setValidator(new ValidadorPicture(std::move(m), &edit));
  return true;
}

// ---- dates -------------------------------------------------------------------

namespace {
// The Julian day of TDateTime's day 0, from which both conversions count.
const qint64 kDiaZero = QDate(1899, 12, 30).toJulianDay();
}

QDateTime ParaQDateTime(TDateTime valor) {
  // floor keeps the time part from going negative: 2.75 is 18:00 on 1900-01-01, and -0.25 is 18:00
  // on 1899-12-29.
  const double dia = std::floor(valor);
  const auto ms = static_cast<qint64>(std::llround((valor - dia) * 86400000.0));
  // Added as milliseconds, because rounding may give a full 86400000; that rolls over to the next
  // midnight, where a QTime could not hold it.
  return QDateTime(QDate::fromJulianDay(kDiaZero + static_cast<qint64>(dia)), QTime(0, 0)).addMSecs(ms);
}

TDateTime DeQDateTime(const QDateTime& valor) {
  const double dia = static_cast<double>(valor.date().toJulianDay() - kDiaZero);
  // The inverse: 18:00 on 1900-01-01 gives 2 + 64800000 / 86400000 = 2.75.
  return dia + valor.time().msecsSinceStartOfDay() / 86400000.0;
}

}  // namespace vyn::ui
