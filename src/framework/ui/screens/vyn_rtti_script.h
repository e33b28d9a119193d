#pragma once
// What scripts do to components by name, through Qt's meta-object data:
// create a registered framework class, set and read properties (dotted
// paths through object properties and value types such as Font.Size) and
// call the methods marked for scripts (marca_script.h). The script engine
// exposes them as the routines CriarComponente, SetarPropriedade,
// ExecutarMetodo and ValorPropriedade. Every path keeps to what
// alcance_script.h lets scripts touch. GUI thread only.
#include <QMetaMethod>
#include <QObject>
#include <QString>
#include <QVariant>

#include <stdexcept>
#include <string>

#include "framework/ui/screens/alcance_script.h"

namespace vyn::ui {

// An error a script routine raises to the script.
class ErroScript : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};
// Raises `texto` in the script engine that holds `objeto` (it ends the
// running script with that error); without an engine, throws ErroScript.
void LancaErroScript(const QObject* objeto, const QString& texto);

// Each of "àâêôûãõáéíóúçüÀÂÊÔÛÃÕÁÉÍÓÚÇÜ" becomes its letter without the
// accent; everything else stays.
QString RemoverAcentos(const QString& texto);
// Trimmed, without accents and upper-cased, both texts are equal.
bool MesmoNome(const QString& a, const QString& b);

// The first object below `dono` (depth first) whose name equals `nome` in
// any case; null for none.
QObject* ComponentePorNome(const QObject* dono, const QString& nome);
// Without a ".": ComponentePorNome(dono, nome). With one, "Owner.Name":
// the first of the registered modules, then of the top-level windows,
// whose name matches Owner by MesmoNome, and its component Name; null when
// no owner matches. Null too when the component is of a class scripts do
// not reach.
QObject* LocalizarComponente(const QObject* dono, const QString& nome);

// A new `classe` named `nome`, owned by `dono`; shown inside the widget
// `dono`'s component `pai` names when `pai` is not empty (else a widget is
// kept hidden). ErroScript: a class not registered ("Class %s not found"),
// a parent that is missing or no widget.
QObject* CriarComponente(QObject* dono, const QString& classe, const QString& nome, const QString& pai);

// `propriedade` (a name in any case, or a dotted path) of `form`'s
// component `objeto` set from the text `valor`: true when set. An object
// property takes the component `valor` names. ErroScript: a value that is
// no name of the property's enumeration or flags, or no Boolean.
bool SetarPropriedade(QObject* form, const QString& objeto, const QString& propriedade, const QString& valor);

// The value of `form`'s component `componente`'s property `metodo` when it
// has one; else the result of its first method marked for scripts whose
// name matches `metodo` by MesmoNome and which takes as many parameters as
// `args` has parts (split at "," and ";", blanks dropped). ErroScript:
// "method %s not found", a missing component, an argument that does not
// convert.
QVariant ExecutarMetodo(QObject* form, const QString& metodo, const QString& componente, const QString& args);

// The property's value as text; "(empty)" when the component or the
// property is missing, or out of scripts' reach.
QString ValorPropriedade(QObject* form, const QString& objeto, const QString& propriedade);

// `metodo` invoked on `alvo` with `valores` (each already of its
// parameter's type); the raw result, invalid for none. ErroScript when the
// call fails.
QVariant InvocaMetodoScript(QObject* alvo, const QMetaMethod& metodo, const QVariantList& valores);
// A value handed to a script: a plain value or a registered component;
// ErroScript for an object of any other class ("`nome`: not available to
// scripts"), invalid for other values.
QVariant ValorParaScript(const QVariant& bruto, const QString& nome);

}  // namespace vyn::ui
