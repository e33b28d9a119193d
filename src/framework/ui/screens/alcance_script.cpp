/*
 * Decides what a script can build, see and receive, from one registry of class names. An entry
 * pairs a type test with an optional factory: CriarComponente's classes have both, classes met on
 * existing screens just the test. Lookups go through Classes, which fills the registry first. An
 * object property is let through by its type, so its value must still pass ValorVisivelScript,
 * which asks ObjetoVisivelScript about the object itself.
 */
#include "framework/ui/screens/alcance_script.h"

#include <QFont>
#include <QPoint>
#include <QRect>
#include <QSize>

#include <cstring>
#include <map>
#include <vector>

#include "framework/ui/controls/controles_combo.h"
#include "framework/ui/controls/controles_data.h"
#include "framework/ui/controls/controles_edit.h"
#include "framework/ui/controls/controles_tela.h"
#include "framework/ui/controls/juv_controle.h"
#include "framework/ui/controls/tb_custom.h"
#include "framework/ui/grid/juv_cxgrid.h"
#include "framework/ui/screens/marca_script.h"
#include "framework/ui/screens/modulos_dados.h"
#include "framework/ui/screens/tela.h"
#include "framework/ui/search/pesquisa_script.h"

namespace vyn::ui {

namespace {

// An empty fabrica marks a class scripts can reach but not build.
struct Classe {
  EhDaClasse eh = nullptr;
  FabricaComponente fabrica;
};

// The bare registry. RegistraClasseScript writes through it and not through Classes, which would
// start the framework's registration from inside a registration.
std::map<QString, Classe>& Registro() {
  static std::map<QString, Classe> classes;
  return classes;
}

const std::map<QString, Classe>& Classes() {
  RegistraClassesScript();
  return Registro();
}

bool TipoSimples(QMetaType tipo) {
  // Covers enumerations of whatever type; their ids are not in the list below.
  if (tipo.flags() & QMetaType::IsEnumeration) return true;
  switch (tipo.id()) {
    case QMetaType::Bool:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Double:
    case QMetaType::Float:
    case QMetaType::QString:
    case QMetaType::QChar:
    case QMetaType::QStringList:
    case QMetaType::QDate:
    case QMetaType::QTime:
    case QMetaType::QDateTime:
      return true;
    default:
      return false;
  }
}

// Values made of plain members only (Font.Size, Geometry.Width).
bool TipoComposto(QMetaType tipo) {
  switch (tipo.id()) {
    case QMetaType::QFont:
    case QMetaType::QSize:
    case QMetaType::QPoint:
    case QMetaType::QRect:
      return true;
    default:
      return false;
  }
}

}  // namespace

void RegistraClasseScript(const QString& nome, EhDaClasse eh, FabricaComponente fabrica) {
  // Names are trimmed and upper-cased, so " tttela" and "TTTela" share the key "TTTELA".
  // Registering a name again replaces its earlier entry.
  Registro()[nome.trimmed().toUpper()] = Classe{eh, std::move(fabrica)};
}

void RegistraClassesScript() {
  static bool feito = false;
  if (feito) return;
  // Set before the registrations, so a call made from within them returns at once.
  feito = true;
  // Built by CriarComponente.
  RegistraClasseScript<TTTela>("TTTela");
  RegistraClasseScript<TDataSource>("TDataSource");
  RegistraClasseScript<TJUVControle>("TJUVControle");
  RegistraClasseScript<TJUVcxPageControl>("TJUVcxPageControl");
  RegistraClasseScript<TJUVcxLabel>("TJUVcxLabel");
  RegistraClasseScript<TJUVcxButton>("TJUVcxButton");
  RegistraClasseScript<TJUVcxTextEdit>("TJUVcxTextEdit");
  RegistraClasseScript<TJUVcxDBTextEdit>("TJUVcxDBTextEdit");
  RegistraClasseScript<TTBEdit>("TTBEdit");
  RegistraClasseScript<TTBCheckBox>("TTBCheckBox");
  RegistraClasseScript<TJUVcxDBCheckBox>("TJUVcxDBCheckBox");
  RegistraClasseScript<TTBComboBox>("TTBComboBox");
  RegistraClasseScript<TJUVcxDBComboBox>("TJUVcxDBComboBox");
  RegistraClasseScript<TJUVcxDBMemo>("TJUVcxDBMemo");
  RegistraClasseScript("TPesquisaJUV", &EhDaClasseScript<TPesquisaScript>, [] { return new TPesquisaScript; });
  // Both search names give scripts a TPesquisaScript; this one wraps the base component, whose
  // Executa opens the chart of accounts alone.
  RegistraClasseScript("TPesquisaGeral", &EhDaClasseScript<TPesquisaScript>,
                       [] { return new TPesquisaScript(std::make_unique<TPesquisaGeral>()); });
  // Reached on the screens that hold them.
  RegistraClasseVisivelScript<TJUVcxGrid>("TJUVcxGrid");
  RegistraClasseVisivelScript<TJUVcxDBButtonEdit>("TJUVcxDBButtonEdit");
  RegistraClasseVisivelScript<TJUVcxDBCalcEdit>("TJUVcxDBCalcEdit");
  RegistraClasseVisivelScript<TTBSpinEdit>("TTBSpinEdit");
  RegistraClasseVisivelScript<TJUVcxDBSpinEdit>("TJUVcxDBSpinEdit");
  RegistraClasseVisivelScript<TTBRichEdit>("TTBRichEdit");
  RegistraClasseVisivelScript<TJUVcxDBRichEdit>("TJUVcxDBRichEdit");
  RegistraClasseVisivelScript<TTBData>("TTBData");
  RegistraClasseVisivelScript<TJUVcxDBDateEdit>("TJUVcxDBDateEdit");
  RegistraClasseVisivelScript<TJUVcxDBTimeEdit>("TJUVcxDBTimeEdit");
  RegistraClasseVisivelScript<TJUVcxDBImageComboBox>("TJUVcxDBImageComboBox");
  RegistraClasseVisivelScript<TTBLookupCombo>("TTBLookupCombo");
  RegistraClasseVisivelScript<TTBImage>("TTBImage");
  RegistraClasseVisivelScript<TJUVcxDBImage>("TJUVcxDBImage");
  RegistraClasseVisivelScript<TTBNavigator>("TTBNavigator");
  RegistraClasseVisivelScript<TTBCustom>("TTBCustom");
  RegistraClasseVisivelScript<TdxLayoutItem>("TdxLayoutItem");
  RegistraClasseVisivelScript<TdxLayoutGroup>("TdxLayoutGroup");
  RegistraClasseVisivelScript<TJUVdxLayoutControl>("TJUVdxLayoutControl");
}

bool ClasseScriptRegistrada(const QString& nome) {
  const auto it = Classes().find(nome.trimmed().toUpper());
  // False for a class registered without a factory, such as TJUVcxGrid, as well as for an unknown
  // name.
  return it != Classes().end() && it->second.fabrica;
}

QObject* NovoDaClasseScript(const QString& nome) {
  const auto it = Classes().find(nome.trimmed().toUpper());
  // Nothing here keeps or deletes the new object: it belongs to the caller.
  return it != Classes().end() && it->second.fabrica ? it->second.fabrica() : nullptr;
}

// The tests are dynamic casts, so an object of a class derived from a registered one is visible
// too, whatever name its own class has. Null is not visible.
bool ObjetoVisivelScript(const QObject* objeto) {
  if (!objeto) return false;
  for (const auto& [nome, classe] : Classes())
    if (classe.eh(objeto)) return true;
  return false;
}

bool PropriedadeVisivelScript(const QMetaProperty& propriedade) {
  // A property that can be written but not read stays hidden.
  if (!propriedade.isValid() || !propriedade.isReadable()) return false;
  const QMetaType tipo = propriedade.metaType();
  // An object property: its value is checked when it is read.
  return propriedade.isEnumType() || TipoSimples(tipo) || TipoComposto(tipo) ||
         (tipo.flags() & QMetaType::PointerToQObject);
}

bool MetodoVisivelScript(const QMetaMethod& metodo) {
  // The mark alone is not enough: signals and constructors are refused even when they carry it.
  return metodo.isValid() && std::strcmp(metodo.tag(), kMarcaScript) == 0 &&
         (metodo.methodType() == QMetaMethod::Method || metodo.methodType() == QMetaMethod::Slot);
}

QVariant ValorVisivelScript(const QVariant& valor) {
  if (!valor.isValid()) return {};
  const QMetaType tipo = valor.metaType();
  // A variant inside a variant is unwrapped first, so the inner value meets the same checks.
  if (tipo.id() == QMetaType::QVariant) return ValorVisivelScript(*static_cast<const QVariant*>(valor.constData()));
  if (tipo.flags() & QMetaType::PointerToQObject) {
    QObject* objeto = valor.value<QObject*>();
    // A null object is a valid answer and comes back as a valid variant holding null; a refused
    // object comes back as an invalid variant. Callers can tell the two apart.
    if (!objeto) return QVariant::fromValue<QObject*>(nullptr);
    // The pointer is passed on as a plain QObject*, whatever class the property or method
    // declared.
    return ObjetoVisivelScript(objeto) ? QVariant::fromValue(objeto) : QVariant();
  }
  if (tipo.id() == QMetaType::Nullptr) return QVariant::fromValue<QObject*>(nullptr);
  if (TipoSimples(tipo) || TipoComposto(tipo)) return valor;
  return {};
}

}  // namespace vyn::ui
