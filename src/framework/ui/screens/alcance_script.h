#pragma once
// What screen scripts may touch, in one place. Scripts come from the
// database, so they get the framework's classes registered here and
// nothing else: an object of any other class (a text document, a file
// dialog, the application...) is never handed to a script, whatever the
// path (a property, a return value, a dotted name). Of a registered
// object, scripts see its properties of plain types (text, numbers,
// Boolean, dates, enumerations) or holding a registered object, and its
// methods marked for scripts (marca_script.h). GUI thread only.
#include <QMetaMethod>
#include <QMetaProperty>
#include <QObject>
#include <QString>
#include <QVariant>

#include <functional>

namespace vyn::ui {

using FabricaComponente = std::function<QObject*()>;
using EhDaClasse = bool (*)(const QObject*);

template <typename T>
bool EhDaClasseScript(const QObject* o) {
  return dynamic_cast<const T*>(o) != nullptr;
}

// The class `nome` (any case) for scripts: the objects `eh` accepts are
// theirs; with a factory CriarComponente builds it.
void RegistraClasseScript(const QString& nome, EhDaClasse eh, FabricaComponente fabrica = {});
template <typename T>
void RegistraClasseScript(const QString& nome) {
  RegistraClasseScript(nome, &EhDaClasseScript<T>, [] { return new T; });
}
// Reached by scripts, not built by them.
template <typename T>
void RegistraClasseVisivelScript(const QString& nome) {
  RegistraClasseScript(nome, &EhDaClasseScript<T>);
}

// The framework's classes, once (every check below makes sure of it).
void RegistraClassesScript();
// CriarComponente builds the class.
bool ClasseScriptRegistrada(const QString& nome);
// A new object of a class CriarComponente builds; null for any other.
QObject* NovoDaClasseScript(const QString& nome);

bool ObjetoVisivelScript(const QObject* objeto);
bool PropriedadeVisivelScript(const QMetaProperty& propriedade);
bool MetodoVisivelScript(const QMetaMethod& metodo);
// A value as scripts may get it: a plain value as it is, a registered
// object (or null) as itself; anything else invalid.
QVariant ValorVisivelScript(const QVariant& valor);

}  // namespace vyn::ui
