#pragma once
// The non-visual components screens and scripts share: a data source as a
// named component (what controls and user-defined fields bind to), the
// program-wide data modules a desktop host registers, and the company
// module among them. GUI thread only.
#include <QObject>
#include <QString>

#include <vector>

#include "framework/data/tb/componentes.h"
#include "framework/ui/screens/marca_script.h"

namespace vyn::data {
class TTB;
}

namespace vyn::ui {

// A data source owned by a form or a module, found by its object name.
// Scripts reach its record through the marked methods.
class TDataSource : public QObject {
  Q_OBJECT
 public:
  explicit TDataSource(QObject* dono = nullptr) : QObject(dono) {}
  data::TDS* Fonte() { return &fonte_; }
  void SetDataSet(::vyn::DataSet* dados) { fonte_.DataSet = dados; }

  VYN_SCRIPT Q_INVOKABLE bool Active() const;
  VYN_SCRIPT Q_INVOKABLE int RecordCount() const;
  VYN_SCRIPT Q_INVOKABLE bool Eof() const;
  VYN_SCRIPT Q_INVOKABLE void First();
  VYN_SCRIPT Q_INVOKABLE void Next();
  VYN_SCRIPT Q_INVOKABLE void Edit();
  VYN_SCRIPT Q_INVOKABLE void Post();
  VYN_SCRIPT Q_INVOKABLE void Cancel();
  // The field's value as text ("" for NULL); an unknown field or no
  // dataset is a script error.
  VYN_SCRIPT Q_INVOKABLE QString Campo(const QString& nome) const;
  // The text converted to the field's type ("" is NULL).
  VYN_SCRIPT Q_INVOKABLE void SetCampo(const QString& nome, const QString& valor);

 private:
  ::vyn::DataSet& Dados() const;
  data::TDS fonte_;
};

// A program-wide data module (a host's): its children are its components.
class TDataModule : public QObject {
  Q_OBJECT
 public:
  explicit TDataModule(QObject* dono = nullptr) : QObject(dono) {}
};

// The company module, registered under the name "dmEmpresa".
class TdmEmpresa : public TDataModule {
  Q_OBJECT
 public:
  explicit TdmEmpresa(QObject* dono = nullptr);
  // The company table (the host's); may be null.
  data::TTB* TBEmpresa = nullptr;
};

// The application's modules in registration order; a module leaves the
// list when it is destroyed. Registering one twice keeps one entry.
void RegistraModulo(TDataModule* modulo);
void RemoveModulo(TDataModule* modulo);
std::vector<TDataModule*> ModulosRegistrados();
// The registered module named "dmEmpresa" (any case), or null.
TdmEmpresa* DmEmpresa();

}  // namespace vyn::ui
