/*
 * Reads and writes properties, calls methods and creates components for scripts through Qt's
 * meta-object system, with names and values given as text. A component name is resolved below the
 * form, a dotted path is then walked through objects and value types, and the text is converted to
 * the type found at its end. Hidden components, properties and methods are treated as missing
 * ones. A missing property target gives false or "(empty)", while text that cannot be converted
 * and failed calls or creations throw ErroScript. Apart from constant tables, no state is kept
 * between calls.
 */
#include "framework/ui/screens/vyn_rtti_script.h"

#include <QApplication>
#include <QDateTime>
#include <QDialog>
#include <QFont>
#include <QJSEngine>
#include <QMetaEnum>
#include <QMetaMethod>
#include <QMetaProperty>
#include <QPoint>
#include <QRect>
#include <QRegularExpression>
#include <QSize>
#include <QWidget>

#include <cmath>
#include <memory>
#include <optional>

#include "core/regional.h"
#include "framework/ui/screens/modulos_dados.h"

namespace vyn::ui {

namespace {

// The two strings run in parallel, index by index: "ç" is at 12 in the first and "c" at 12 in the
// second. A letter added to one needs its partner at the same place in the other.
const QString kComAcento = QStringLiteral("àâêôûãõáéíóúçüÀÂÊÔÛÃÕÁÉÍÓÚÇÜ");
const QString kSemAcento = QStringLiteral("aaeouaoaeioucuAAEOUAOAEIOUCU");

[[noreturn]] void Falha(const QString& texto) { throw ErroScript(texto.toStdString()); }

QString InvalidoElemento(const QString& valor) { return QStringLiteral("Invalid property element: %1").arg(valor); }

// ---- names ----

// Of the properties scripts may touch.
int IndicePropriedade(const QMetaObject* mo, const QString& nome) {
  // The first name that matches decides, even when it is hidden: the search does not go on to a
  // later property that differs in case alone. Inherited properties have the lower indexes and so
  // come first.
  const QString alvo = nome.trimmed();
  for (int i = 0; i < mo->propertyCount(); ++i)
    if (alvo.compare(QString::fromUtf8(mo->property(i).name()), Qt::CaseInsensitive) == 0)
      return PropriedadeVisivelScript(mo->property(i)) ? i : -1;
  return -1;
}

// The form's component a script names, when scripts may reach it.
QObject* Alvo(const QObject* form, const QString& nome) {
  QObject* c = ComponentePorNome(form, nome.trimmed());
  return ObjetoVisivelScript(c) ? c : nullptr;
}

// ---- text to values ----

TDateTime ParaTDateTime(const QDateTime& d) {
  // A TDateTime counts days from 30 December 1899, with the time of day as the fraction. A moment
  // 36 hours after that is 129600000 ms / 86400000 = 1.5.
  const QDateTime zero(QDate(1899, 12, 30), QTime(0, 0));
  return static_cast<double>(zero.msecsTo(d)) / 86400000.0;
}
QDateTime DeTDateTime(TDateTime v) {
  // Rounded, not cut: most times of day have no exact binary fraction, and cutting could lose a
  // millisecond on the way back.
  return QDateTime(QDate(1899, 12, 30), QTime(0, 0)).addMSecs(static_cast<qint64>(std::llround(v * 86400000.0)));
}

// The value of an enumeration or flags by key names (any case); "[a,b]"
// and "a|b" for flags.
int ValorEnum(const QMetaEnum& e, const QString& texto) {
  // Falha does not return, so an unknown key ends the conversion and no part of a flags text is
  // applied.
  auto chave = [&](const QString& nome) {
    for (int k = 0; k < e.keyCount(); ++k)
      if (nome.compare(QLatin1String(e.key(k)), Qt::CaseInsensitive) == 0) return e.value(k);
    Falha(InvalidoElemento(nome));
  };
  QString t = texto.trimmed();
  if (!e.isFlag()) return chave(t);
  // Brackets are optional, and empty parts are skipped, so "[]" gives 0, the empty set. For Qt's
  // alignment flags "[AlignLeft,AlignTop]" gives 1 | 32 = 33.
  if (t.startsWith('[') && t.endsWith(']')) t = t.mid(1, t.size() - 2);
  int valor = 0;
  for (const QString& parte : t.split(QRegularExpression("[,|]"), Qt::SkipEmptyParts)) valor |= chave(parte.trimmed());
  return valor;
}

// Finds the enumeration behind a method parameter, whose type alone is known. The meta-object of
// an enumeration type is the one of the class or namespace that declares it.
std::optional<QMetaEnum> EnumDoTipo(QMetaType tipo) {
  if (!(tipo.flags() & QMetaType::IsEnumeration)) return std::nullopt;
  const QMetaObject* mo = tipo.metaObject();
  if (!mo) return std::nullopt;
  QByteArray nome = tipo.name();
  // Enumerators are registered without their scope: "Qt::Orientation" is looked up as
  // "Orientation". Without a colon, lastIndexOf gives -1 and the whole name is kept.
  nome = nome.mid(nome.lastIndexOf(':') + 1);
  const int i = mo->indexOfEnumerator(nome.constData());
  if (i < 0) return std::nullopt;
  return mo->enumerator(i);
}

// Flags come out joined by "|", which ValorEnum reads back. A plain value that has no key gives an
// empty text.
QString TextoEnum(const QMetaEnum& e, int valor) {
  return QString::fromLatin1(e.isFlag() ? e.valueToKeys(valor) : QByteArray(e.valueToKey(valor)));
}

// What a value text becomes for a property or parameter of `tipo`.
QVariant Converte(QMetaType tipo, const std::optional<QMetaEnum>& enumeracao, const QString& texto, QObject* form) {
  // Goes before the switch on the type, so that an enumeration is read by its key names even where
  // the property's type is a plain int.
  if (enumeracao) {
    QVariant v = ValorEnum(*enumeracao, texto);
    if (tipo.id() != QMetaType::Int) v.convert(tipo);
    return v;
  }
  switch (tipo.id()) {
    case QMetaType::Bool:
      // A text other than these two words is an error, unlike the numbers below, where text that
      // cannot be read counts as 0.
      if (texto.trimmed().compare("True", Qt::CaseInsensitive) == 0) return true;
      if (texto.trimmed().compare("False", Qt::CaseInsensitive) == 0) return false;
      Falha(InvalidoElemento(texto));
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::LongLong:
    case QMetaType::ULongLong: {
      // Every integer type is read as 64 bits first and then converted to the exact type, because
      // writing to a gadget or calling a method needs a value of the declared type.
      QVariant v = static_cast<qlonglong>(TryStrToInt64(texto.trimmed().toStdString()).value_or(0));
      v.convert(tipo);
      return v;
    }
    case QMetaType::Double:
    case QMetaType::Float: {
      QVariant v = TryStrToFloat(texto.trimmed().toStdString()).value_or(0.0);
      v.convert(tipo);
      return v;
    }
    case QMetaType::QString:
      return texto;
    case QMetaType::QChar:
      return texto.isEmpty() ? QChar() : texto.at(0);
    case QMetaType::QByteArray:
      return texto.toUtf8();
    case QMetaType::QDateTime:
    case QMetaType::QDate:
    case QMetaType::QTime: {
      const auto d = TryStrToDateTime(texto.trimmed().toStdString());
      if (!d) Falha(QStringLiteral("'%1' is not a valid date and time").arg(texto));
      // The full date and time is converted down: a QDate keeps the day and a QTime the time of
      // day.
      QVariant v = DeTDateTime(*d);
      v.convert(tipo);
      return v;
    }
    default:
      break;
  }
  // Here a component that is missing or of another class becomes a null pointer and not an error,
  // so a method may be called with null. Grava makes its own check first and refuses such a name
  // for a property.
  if (tipo.flags() & QMetaType::PointerToQObject) {
    QObject* c = LocalizarComponente(form, texto.trimmed());
    if (c && tipo.metaObject() && !c->metaObject()->inherits(tipo.metaObject())) c = nullptr;
    return QVariant::fromValue(c);
  }
  QVariant v = texto;
  if (!v.convert(tipo))
    Falha(QStringLiteral("Could not convert variant of type (String) into type (%1)").arg(QLatin1String(tipo.name())));
  return v;
}

// The counterpart of Converte for reading: booleans, numbers and dates are written in the form
// that scripts also pass in, and an object is given by its name.
QString Texto(const QVariant& valor, const std::optional<QMetaEnum>& enumeracao) {
  if (!valor.isValid()) return QStringLiteral("(empty)");
  if (enumeracao) return TextoEnum(*enumeracao, valor.toInt());
  switch (valor.metaType().id()) {
    case QMetaType::Bool:
      return valor.toBool() ? QStringLiteral("True") : QStringLiteral("False");
    case QMetaType::Double:
    case QMetaType::Float:
      return QString::fromStdString(FloatToStr(valor.toDouble()));
    case QMetaType::QDateTime:
    case QMetaType::QDate:
    case QMetaType::QTime:
      return QString::fromStdString(DateTimeToStr(ParaTDateTime(valor.toDateTime())));
    default:
      break;
  }
  if (valor.metaType().flags() & QMetaType::PointerToQObject) {
    // A null pointer gives an empty text, which differs from the "(empty)" of a property that was
    // not found.
    const QObject* o = valor.value<QObject*>();
    return o ? o->objectName() : QString();
  }
  return valor.toString();
}

// ---- members of value types (Font.Size and the like) ----

struct Membro {
  // The meta type id of the value that holds the member; with nome it forms the key MembroDe
  // searches by.
  int tipo;
  const char* nome;
  // The text is converted to this type before grava receives it, so each setter can read its
  // argument directly.
  QMetaType::Type tipoMembro;
  // Reading returns a copy of the member; grava changes the given value in place, and the caller
  // has to store that value again.
  QVariant (*le)(const QVariant&);
  void (*grava)(QVariant&, const QVariant&);
};

// The cast is unchecked: the variant must hold exactly a T, which MembroDe ensures by matching the
// type id first. data() detaches a shared variant, so other copies keep their value.
template <typename T>
T& Como(QVariant& v) {
  return *static_cast<T*>(v.data());
}

// Left and Top of a rectangle move it and keep its size: with Left 10 and Width 100, setting Left
// to 30 leaves Width at 100. Setting the edge itself would shrink the width to 80.
const Membro kMembros[] = {
    {QMetaType::QFont, "Size", QMetaType::Int,
     [](const QVariant& v) -> QVariant { return v.value<QFont>().pointSize(); },
     [](QVariant& v, const QVariant& m) { Como<QFont>(v).setPointSize(m.toInt()); }},
    {QMetaType::QFont, "Name", QMetaType::QString,
     [](const QVariant& v) -> QVariant { return v.value<QFont>().family(); },
     [](QVariant& v, const QVariant& m) { Como<QFont>(v).setFamily(m.toString()); }},
    {QMetaType::QFont, "Bold", QMetaType::Bool, [](const QVariant& v) -> QVariant { return v.value<QFont>().bold(); },
     [](QVariant& v, const QVariant& m) { Como<QFont>(v).setBold(m.toBool()); }},
    {QMetaType::QFont, "Italic", QMetaType::Bool,
     [](const QVariant& v) -> QVariant { return v.value<QFont>().italic(); },
     [](QVariant& v, const QVariant& m) { Como<QFont>(v).setItalic(m.toBool()); }},
    {QMetaType::QFont, "Underline", QMetaType::Bool,
     [](const QVariant& v) -> QVariant { return v.value<QFont>().underline(); },
     [](QVariant& v, const QVariant& m) { Como<QFont>(v).setUnderline(m.toBool()); }},
    {QMetaType::QFont, "StrikeOut", QMetaType::Bool,
     [](const QVariant& v) -> QVariant { return v.value<QFont>().strikeOut(); },
     [](QVariant& v, const QVariant& m) { Como<QFont>(v).setStrikeOut(m.toBool()); }},
    {QMetaType::QSize, "Width", QMetaType::Int, [](const QVariant& v) -> QVariant { return v.toSize().width(); },
     [](QVariant& v, const QVariant& m) { Como<QSize>(v).setWidth(m.toInt()); }},
    {QMetaType::QSize, "Height", QMetaType::Int, [](const QVariant& v) -> QVariant { return v.toSize().height(); },
     [](QVariant& v, const QVariant& m) { Como<QSize>(v).setHeight(m.toInt()); }},
    {QMetaType::QPoint, "X", QMetaType::Int, [](const QVariant& v) -> QVariant { return v.toPoint().x(); },
     [](QVariant& v, const QVariant& m) { Como<QPoint>(v).setX(m.toInt()); }},
    {QMetaType::QPoint, "Y", QMetaType::Int, [](const QVariant& v) -> QVariant { return v.toPoint().y(); },
     [](QVariant& v, const QVariant& m) { Como<QPoint>(v).setY(m.toInt()); }},
    {QMetaType::QRect, "Left", QMetaType::Int, [](const QVariant& v) -> QVariant { return v.toRect().left(); },
     [](QVariant& v, const QVariant& m) { Como<QRect>(v).moveLeft(m.toInt()); }},
    {QMetaType::QRect, "Top", QMetaType::Int, [](const QVariant& v) -> QVariant { return v.toRect().top(); },
     [](QVariant& v, const QVariant& m) { Como<QRect>(v).moveTop(m.toInt()); }},
    {QMetaType::QRect, "Width", QMetaType::Int, [](const QVariant& v) -> QVariant { return v.toRect().width(); },
     [](QVariant& v, const QVariant& m) { Como<QRect>(v).setWidth(m.toInt()); }},
    {QMetaType::QRect, "Height", QMetaType::Int, [](const QVariant& v) -> QVariant { return v.toRect().height(); },
     [](QVariant& v, const QVariant& m) { Como<QRect>(v).setHeight(m.toInt()); }},
};

const Membro* MembroDe(int tipo, const QString& nome) {
  for (const Membro& m : kMembros)
    if (m.tipo == tipo && nome.trimmed().compare(QLatin1String(m.nome), Qt::CaseInsensitive) == 0) return &m;
  return nullptr;
}

// Splits at the first dot: "A.B.C" gives "A" and "B.C". Callers check that there is a dot, since
// without one both halves would be the whole text.
QPair<QString, QString> Divide(const QString& caminho) {
  const int ponto = caminho.indexOf('.');
  return {caminho.left(ponto), caminho.mid(ponto + 1)};
}

// Sets the path inside a value: a member of the table, or a property of a
// gadget; false when there is none.
bool GravaNoValor(QVariant& valor, const QString& caminho, const QString& texto, QObject* form) {
  if (caminho.contains('.')) {
    const auto [cabeca, resto] = Divide(caminho);
    if (const Membro* m = MembroDe(valor.metaType().id(), cabeca)) {
      // The member is a copy, so the change is made in it and then stored in the outer value. When
      // the rest of the path fails, the outer value stays as it was.
      QVariant v = m->le(valor);
      if (!GravaNoValor(v, resto, texto, form)) return false;
      m->grava(valor, v);
      return true;
    }
    const QMetaObject* mo = valor.metaType().metaObject();
    if (!mo || !(valor.metaType().flags() & QMetaType::IsGadget)) return false;
    const int i = IndicePropriedade(mo, cabeca);
    if (i < 0) return false;
    const QMetaProperty p = mo->property(i);
    QVariant v = p.readOnGadget(valor.constData());
    // The order matters: the inner value is changed first, and the gadget is written only after
    // that has succeeded.
    return GravaNoValor(v, resto, texto, form) && p.writeOnGadget(valor.data(), v);
  }
  if (const Membro* m = MembroDe(valor.metaType().id(), caminho)) {
    m->grava(valor, Converte(QMetaType(m->tipoMembro), std::nullopt, texto, form));
    return true;
  }
  const QMetaObject* mo = valor.metaType().metaObject();
  if (!mo || !(valor.metaType().flags() & QMetaType::IsGadget)) return false;
  const int i = IndicePropriedade(mo, caminho);
  if (i < 0) return false;
  const QMetaProperty p = mo->property(i);
  // The enumerator comes from the property itself, which also knows flags; EnumDoTipo is for
  // parameters, which have no such description.
  std::optional<QMetaEnum> e;
  if (p.isEnumType()) e = p.enumerator();
  return p.writeOnGadget(valor.data(), Converte(p.metaType(), e, texto, form));
}

// Tries the whole path as one property name first, and splits it at the dot only when there is
// none. For "Font.Size" the head finds the property "font", its value is copied, Size is set in
// the copy and the copy is written to the object.
bool Grava(QObject* objeto, const QString& caminho, const QString& texto, QObject* form) {
  const QMetaObject* mo = objeto->metaObject();
  const int i = IndicePropriedade(mo, caminho);
  if (i >= 0) {
    const QMetaProperty p = mo->property(i);
    if (!p.isWritable()) return false;
    // Checked before Converte could turn an unknown name into null: a wrong name or class returns
    // false and the property keeps its old component.
    if (p.metaType().flags() & QMetaType::PointerToQObject) {
      QObject* c = LocalizarComponente(form, texto.trimmed());
      if (!c) return false;
      if (p.metaType().metaObject() && !c->metaObject()->inherits(p.metaType().metaObject())) return false;
      return p.write(objeto, QVariant::fromValue(c));
    }
    std::optional<QMetaEnum> e;
    if (p.isEnumType()) e = p.enumerator();
    return p.write(objeto, Converte(p.metaType(), e, texto, form));
  }
  if (!caminho.contains('.')) return false;
  const auto [cabeca, resto] = Divide(caminho);
  const int j = IndicePropriedade(mo, cabeca);
  if (j < 0) return false;
  const QMetaProperty p = mo->property(j);
  QVariant valor = p.read(objeto);
  if (p.metaType().flags() & QMetaType::PointerToQObject) {
    QObject* interno = valor.value<QObject*>();
    // The walk goes on inside the object pointed to. The pointer property must be writable as
    // well, although it is not written itself.
    return ObjetoVisivelScript(interno) && p.isWritable() && Grava(interno, resto, texto, form);
  }
  // A value type: changed as a copy, then written back.
  return p.isWritable() && GravaNoValor(valor, resto, texto, form) && p.write(objeto, valor);
}

// The value and enumeration at the end of a path; invalid when missing.
QPair<QVariant, std::optional<QMetaEnum>> Le(const QObject* objeto, const QString& caminho) {
  // Follows the same order as Grava, whole name first and then the split, so a path that can be
  // written is read from the same place.
  const QMetaObject* mo = objeto->metaObject();
  const int i = IndicePropriedade(mo, caminho);
  if (i >= 0) {
    const QMetaProperty p = mo->property(i);
    std::optional<QMetaEnum> e;
    if (p.isEnumType()) e = p.enumerator();
    return {ValorVisivelScript(p.read(objeto)), e};
  }
  if (!caminho.contains('.')) return {};
  const auto [cabeca, resto] = Divide(caminho);
  const int j = IndicePropriedade(mo, cabeca);
  if (j < 0) return {};
  QVariant valor = mo->property(j).read(objeto);
  if (valor.metaType().flags() & QMetaType::PointerToQObject) {
    const QObject* interno = valor.value<QObject*>();
    return ObjetoVisivelScript(interno) ? Le(interno, resto) : QPair<QVariant, std::optional<QMetaEnum>>{};
  }
  // The head was an ordinary value, so the loop takes one part of the path at a time, and each
  // pass replaces valor by the member just read. With nothing after the dot the value itself is
  // returned.
  QString falta = resto;
  while (!falta.isEmpty()) {
    const auto [c, r] = falta.contains('.') ? Divide(falta) : QPair<QString, QString>{falta, QString()};
    if (const Membro* m = MembroDe(valor.metaType().id(), c)) {
      valor = m->le(valor);
    } else {
      const QMetaObject* g = valor.metaType().metaObject();
      const int k = g && (valor.metaType().flags() & QMetaType::IsGadget) ? IndicePropriedade(g, c) : -1;
      if (k < 0) return {};
      const QMetaProperty p = g->property(k);
      valor = p.readOnGadget(valor.constData());
      // The enumeration matters at the last part alone; in the middle of a path the value is just
      // the holder of the next part.
      if (r.isEmpty() && p.isEnumType()) return {valor, p.enumerator()};
    }
    falta = r;
  }
  return {valor, std::nullopt};
}

}  // namespace

void LancaErroScript(const QObject* objeto, const QString& texto) {
  // An object known to a script engine leaves the error pending there, and this function then
  // returns normally, so the caller must return too. Without an engine the error is thrown as a
  // C++ exception.
  if (QJSEngine* motor = objeto ? qjsEngine(objeto) : nullptr) {
    motor->throwError(texto);
    return;
  }
  Falha(texto);
}

QString RemoverAcentos(const QString& texto) {
  QString saida = texto;
  for (QChar& c : saida) {
    // Replaces character for character, so length and positions stay the same; letters outside the
    // table are kept.
    const qsizetype i = kComAcento.indexOf(c);
    if (i >= 0) c = kSemAcento.at(i);
  }
  return saida;
}

bool MesmoNome(const QString& a, const QString& b) {
  // Accents go first and case after, so "Código" and " CODIGO " are the same name.
  return RemoverAcentos(a.trimmed()).toUpper() == RemoverAcentos(b.trimmed()).toUpper();
}

// Searches depth first and leaves out dono itself: everything below the first child is searched
// before the second child is looked at. With duplicate names the first in that order wins.
QObject* ComponentePorNome(const QObject* dono, const QString& nome) {
  if (!dono || nome.isEmpty()) return nullptr;
  for (QObject* filho : dono->children()) {
    if (filho->objectName().compare(nome, Qt::CaseInsensitive) == 0) return filho;
    if (QObject* neto = ComponentePorNome(filho, nome)) return neto;
  }
  return nullptr;
}

QObject* LocalizarComponente(const QObject* dono, const QString& nome) {
  const int ponto = nome.indexOf('.');
  // A plain name is searched below dono. In "Owner.Name" the part before the first dot picks a
  // data module or top-level window instead, and dono is not used.
  if (ponto < 0) return Alvo(dono, nome);
  const QString nomeDono = nome.left(ponto);
  const QString componente = nome.mid(ponto + 1);
  std::vector<QObject*> candidatos;
  // Modules come before windows, so a module wins over a window of the same name. The first owner
  // that matches decides, even if it lacks the component.
  for (TDataModule* m : ModulosRegistrados()) candidatos.push_back(m);
  for (QWidget* w : QApplication::topLevelWidgets()) candidatos.push_back(w);
  for (QObject* c : candidatos)
    if (MesmoNome(c->objectName(), nomeDono)) return Alvo(c, componente);
  return nullptr;
}

QObject* CriarComponente(QObject* dono, const QString& classe, const QString& nome, const QString& pai) {
  // Class, owner and parent are checked before anything is created. An empty pai is allowed and
  // means that no parent control was asked for.
  if (!ClasseScriptRegistrada(classe)) Falha(QStringLiteral("Class %1 not found").arg(classe));
  if (!dono) Falha(QStringLiteral("Component %1 has no owner").arg(nome));
  QWidget* janela = nullptr;
  if (!pai.trimmed().isEmpty()) {
    janela = qobject_cast<QWidget*>(Alvo(dono, pai));
    if (!janela) Falha(QStringLiteral("Control %1 not found").arg(pai));
  }
  QWidget* donoJanela = qobject_cast<QWidget*>(dono);
  // Held here until a parent has taken it, so the errors thrown below also delete the new object.
  std::unique_ptr<QObject> novo(NovoDaClasseScript(classe));
  if (!novo) Falha(QStringLiteral("Class %1 not found").arg(classe));
  novo->setObjectName(nome);
  if (auto* w = qobject_cast<QWidget*>(novo.get())) {
    if (!janela && !donoJanela) Falha(QStringLiteral("Control %1 needs a window as owner").arg(nome));
    // A form (the framework's screens are dialogs) stays a window of its own.
    const bool janelaPropria = qobject_cast<QDialog*>(w) != nullptr;
    // setParent with the parent alone clears the window flag and would embed the dialog in its
    // parent; passing its own flags keeps it a window.
    if (janelaPropria)
      w->setParent(janela ? janela : donoJanela, w->windowFlags());
    else
      w->setParent(janela ? janela : donoJanela);
    // setParent hides a widget, so a control with a named parent is shown again. One placed
    // directly on the owner, and a form, stay hidden until the script shows them.
    w->setVisible(janela != nullptr && !janelaPropria);
  } else {
    if (janela) Falha(QStringLiteral("Component %1 is not a control").arg(nome));
    novo->setParent(dono);
  }
  // The parent set above owns the object from here on.
  return novo.release();
}

// Returns false when the object or path is missing or cannot be written; a value text that does
// not fit the type throws instead.
bool SetarPropriedade(QObject* form, const QString& objeto, const QString& propriedade, const QString& valor) {
  QObject* alvo = Alvo(form, objeto);
  if (!alvo) return false;
  return Grava(alvo, propriedade.trimmed(), valor, form);
}

QVariant InvocaMetodoScript(QObject* alvo, const QMetaMethod& m, const QVariantList& valores) {
  // Ten is the number of arguments QMetaMethod::invoke takes in this form, and the arrays below
  // have that size.
  if (valores.size() != m.parameterCount() || valores.size() > 10)
    Falha(QStringLiteral("method %1 not found").arg(QString::fromUtf8(m.name())));
  // QGenericArgument keeps addresses, not values, so these arrays must outlive the invoke call.
  QVariant copias[10];
  void* ponteiros[10] = {};
  QGenericArgument argumentos[10];
  // invoke matches the argument type names against the declared ones.
  const QList<QByteArray> nomesTipos = m.parameterTypes();
  for (int j = 0; j < valores.size(); ++j) {
    copias[j] = valores[j];
    if (m.parameterMetaType(j).flags() & QMetaType::PointerToQObject) {
      // For a pointer parameter invoke expects the address of a pointer variable, so the object is
      // put in one of its own first.
      ponteiros[j] = copias[j].value<QObject*>();
      argumentos[j] = QGenericArgument(nomesTipos[j].constData(), &ponteiros[j]);
    } else {
      // The stored bytes are passed as they are, with no conversion: each value must already have
      // the parameter's type.
      argumentos[j] = QGenericArgument(nomesTipos[j].constData(), copias[j].constData());
    }
  }
  QVariant retorno;
  QGenericReturnArgument ret;
  if (m.returnMetaType().isValid() && m.returnMetaType().id() != QMetaType::Void) {
    // Creates an empty value of the return type, so that invoke has room to write the result. A
    // void method skips this and gives an invalid variant.
    retorno = QVariant(m.returnMetaType());
    ret = QGenericReturnArgument(m.typeName(), retorno.data());
  }
  // A direct call runs before invoke returns, which it must, as the arguments and the result live
  // in this function.
  if (!m.invoke(alvo, Qt::DirectConnection, ret, argumentos[0], argumentos[1], argumentos[2], argumentos[3],
                argumentos[4], argumentos[5], argumentos[6], argumentos[7], argumentos[8], argumentos[9]))
    Falha(QStringLiteral("method %1 not found").arg(QString::fromUtf8(m.name())));
  // A method that answers a QVariant filled the one held by `retorno`.
  if (retorno.metaType().id() == QMetaType::QVariant) return *static_cast<const QVariant*>(retorno.constData());
  return retorno;
}

QVariant ValorParaScript(const QVariant& bruto, const QString& nome) {
  const QVariant valor = ValorVisivelScript(bruto);
  // The filter emptied a value that was there. For an object this is an error naming the member,
  // so the script does not take it for null; other values come back invalid.
  if (!valor.isValid() && bruto.isValid()) {
    QVariant interno = bruto;
    if (interno.metaType().id() == QMetaType::QVariant) interno = *static_cast<const QVariant*>(bruto.constData());
    if (interno.metaType().flags() & QMetaType::PointerToQObject)
      Falha(QStringLiteral("%1: not available to scripts").arg(nome));
  }
  return valor;
}

QVariant ExecutarMetodo(QObject* form, const QString& metodo, const QString& componente, const QString& args) {
  QObject* alvo = Alvo(form, componente);
  if (!alvo) Falha(QStringLiteral("Component %1 not found").arg(componente));
  const QMetaObject* mo = alvo->metaObject();
  // A property of that name goes before methods and is just read; args is then ignored.
  if (const int p = IndicePropriedade(mo, metodo); p >= 0) return ValorParaScript(mo->property(p).read(alvo), metodo);
  QStringList partes;
  // Blank args means no arguments, where a split would give one empty part. Both "," and ";"
  // separate, so "1,5" is two arguments, and "a,,b" is three with an empty one in the middle.
  if (!args.trimmed().isEmpty())
    for (const QString& parte : args.split(QRegularExpression("[,;]"))) partes << parte.trimmed();
  for (int i = 0; i < mo->methodCount(); ++i) {
    const QMetaMethod m = mo->method(i);
    // The number of arguments alone selects among overloads, not their types: the first visible
    // method with that name and count is taken, and a text it cannot convert throws without trying
    // the next.
    if (!MetodoVisivelScript(m) || m.parameterCount() != partes.size() || partes.size() > 10) continue;
    if (!MesmoNome(QString::fromUtf8(m.name()), metodo)) continue;
    QVariantList valores;
    for (int j = 0; j < partes.size(); ++j) {
      const QMetaType tipo = m.parameterMetaType(j);
      valores << Converte(tipo, EnumDoTipo(tipo), partes[j], form);
    }
    return ValorParaScript(InvocaMetodoScript(alvo, m, valores), metodo);
  }
  Falha(QStringLiteral("method %1 not found").arg(metodo));
}

QString ValorPropriedade(QObject* form, const QString& objeto, const QString& propriedade) {
  const QObject* alvo = Alvo(form, objeto);
  // A missing object reads the same as a missing property, since Texto gives this text for an
  // invalid value too.
  if (!alvo) return QStringLiteral("(empty)");
  const auto [valor, enumeracao] = Le(alvo, propriedade.trimmed());
  return Texto(valor, enumeracao);
}

}  // namespace vyn::ui
