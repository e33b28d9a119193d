/*
 * Gives scripts text-based access to a dataset's current record and keeps the process-wide list of
 * data modules. Script calls on a data source, except Active, run inside NoScript, which passes a
 * std::exception to LancaErroScript; Dados supplies the dataset or throws into that same path. The
 * module list holds guarded pointers, so lookups return just the modules still alive, and
 * DmEmpresa searches it on each call instead of keeping a result.
 */
#include "framework/ui/screens/modulos_dados.h"

#include <QPointer>

#include <algorithm>

#include "core/dataset/dataset.h"
#include "core/regional.h"
#include "framework/data/tb/tb.h"
#include "framework/ui/screens/vyn_rtti_script.h"

namespace vyn::ui {

namespace {

// A function-local static is built on first use, so modules can be registered even during static
// initialisation.
std::vector<QPointer<TDataModule>>& Modulos() {
  static std::vector<QPointer<TDataModule>> modulos;
  return modulos;
}

Value ValorDoTexto(const Field& campo, const std::string& texto) {
  if (texto.empty()) return Value();
  switch (campo.DataType()) {
    case FieldType::dtBoolean:
      // Text other than "true" or "1", such as "yes", becomes false instead of an error; the
      // numeric and date cases reject what they can't convert.
      return Value(SameText(texto, "true") || texto == "1");
    case FieldType::dtInt16:
    case FieldType::dtInt32:
    case FieldType::dtInt64: {
      const auto n = TryStrToInt64(texto);
      if (!n) throw ErroScript("'" + texto + "' is not a valid integer value");
      return Value(*n);
    }
    case FieldType::dtSingle:
    case FieldType::dtDouble:
    case FieldType::dtCurrency:
    case FieldType::dtBCD:
    case FieldType::dtFmtBCD: {
      const auto n = TryStrToFloat(texto);
      if (!n) throw ErroScript("'" + texto + "' is not a valid floating point value");
      return Value(*n);
    }
    case FieldType::dtDateTime:
    case FieldType::dtDate:
    case FieldType::dtTime:
    case FieldType::dtDateTimeStamp: {
      const auto d = TryStrToDateTime(texto);
      if (!d) throw ErroScript("'" + texto + "' is not a valid date and time");
      return Value::FromDateTime(*d);
    }
    default:
      return Value(texto);
  }
}

}  // namespace

::vyn::DataSet& TDataSource::Dados() const {
  if (!fonte_.DataSet) throw ErroScript("Data source " + objectName().toStdString() + " has no dataset");
  return *fonte_.DataSet;
}

// Each marked method turns a dataset error into a script error.
template <typename F>
static auto NoScript(const QObject* fonte, F&& f) -> decltype(f()) {
  try {
    return f();
  } catch (const std::exception& e) {
    LancaErroScript(fonte, QString::fromStdString(e.what()));
    // Reached if LancaErroScript returns: the script gets 0, false or an empty string. For a void
    // f this is void(), so one template serves both kinds.
    return decltype(f())();
  }
}

// With no dataset this answers false rather than raising an error, so a script can test it before
// calling the others.
bool TDataSource::Active() const { return fonte_.DataSet && fonte_.DataSet->Active(); }
int TDataSource::RecordCount() const {
  return NoScript(this, [&] { return static_cast<int>(Dados().RecordCount()); });
}
bool TDataSource::Eof() const {
  return NoScript(this, [&] { return Dados().Eof(); });
}
void TDataSource::First() {
  NoScript(this, [&] { Dados().First(); });
}
void TDataSource::Next() {
  NoScript(this, [&] { Dados().Next(); });
}
void TDataSource::Edit() {
  NoScript(this, [&] { Dados().Edit(); });
}
void TDataSource::Post() {
  NoScript(this, [&] { Dados().Post(); });
}
void TDataSource::Cancel() {
  NoScript(this, [&] { Dados().Cancel(); });
}

QString TDataSource::Campo(const QString& nome) const {
  return NoScript(this, [&] {
    const Field& campo = Dados().FieldByName(nome.toStdString());
    return campo.IsNull() ? QString() : QString::fromStdString(campo.AsString());
  });
}

void TDataSource::SetCampo(const QString& nome, const QString& valor) {
  NoScript(this, [&] {
    Field& campo = Dados().FieldByName(nome.toStdString());
    // The conversion comes first, so text that doesn't fit the type leaves the field unchanged.
    campo.SetValue(ValorDoTexto(campo, valor.toStdString()));
  });
}

TdmEmpresa::TdmEmpresa(QObject* dono) : TDataModule(dono) { setObjectName("dmEmpresa"); }

void RegistraModulo(TDataModule* modulo) {
  if (!modulo) return;
  auto& lista = Modulos();
  if (std::find(lista.begin(), lista.end(), modulo) == lista.end()) lista.emplace_back(modulo);
}

void RemoveModulo(TDataModule* modulo) {
  auto& lista = Modulos();
  lista.erase(std::remove(lista.begin(), lista.end(), modulo), lista.end());
}

std::vector<TDataModule*> ModulosRegistrados() {
  std::vector<TDataModule*> vivos;
  // A destroyed module's entry turns null and is skipped here. The caller gets a copy, so
  // registering during its loop is harmless to the iteration.
  for (const auto& m : Modulos())
    if (m) vivos.push_back(m.data());
  return vivos;
}

TdmEmpresa* DmEmpresa() {
  // The type must match as well as the name; a module of another class named "dmEmpresa" is passed
  // over.
  for (TDataModule* m : ModulosRegistrados())
    if (m->objectName().compare("dmEmpresa", Qt::CaseInsensitive) == 0)
      if (auto* e = qobject_cast<TdmEmpresa*>(m)) return e;
  return nullptr;
}

}  // namespace vyn::ui
