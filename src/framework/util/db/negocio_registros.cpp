// Copying and duplicating records, the change log of financial entries and
// the archive of deleted ones.
#include <stdexcept>
#include <string>
#include <vector>

#include "core/regional.h"
#include "framework/data/dictionary/dicionario.h"
#include "framework/data/facade/juv_connection.h"
#include "framework/data/tb/tb.h"
#include "framework/util/db/negocio.h"
#include "framework/util/fiscal.h"
#include "framework/util/globais.h"

namespace vyn::util {
namespace {

// Calculated and other non-stored fields are excluded, as are read-only ones; the copy routines
// apply this to the source field and to its target.
bool Modificavel(const Field& f) { return f.Kind() == FieldKind::fkData && !f.readOnly; }

// The dictionary entry of a wrapper's field; nullptr for another dataset or
// a field the dictionary lacks.
const data::TSatrib* Atributos(const DataSet& d, const std::string& campo) {
  const auto* tb = dynamic_cast<const data::TTB*>(&d);
  if (!tb) return nullptr;
  const auto dic = data::XTabelasSistema();
  const int t = dic->PosTabela(tb->TabelaSemDB());
  // The dictionary reports an unknown table or field with a negative position, which must not be
  // used as an index.
  if (t < 0) return nullptr;
  const int c = dic->PosCampo(t, campo);
  return c < 0 ? nullptr : &dic->Tabelas()[t].Campos[c];
}

std::vector<std::string> Lista(const std::string& texto) {
  std::vector<std::string> l;
  size_t i = 0;
  // The `<=` lets the last pass see an empty tail, and blank parts are dropped: "A; b;;" gives "A"
  // and "b".
  while (i <= texto.size()) {
    const size_t f = texto.find(';', i);
    const std::string parte = Trim(texto.substr(i, f == std::string::npos ? std::string::npos : f - i));
    if (!parte.empty()) l.push_back(parte);
    if (f == std::string::npos) break;
    i = f + 1;
  }
  return l;
}

bool NaLista(const std::vector<std::string>& l, const std::string& nome) {
  for (const std::string& s : l)
    if (SameText(s, nome)) return true;
  return false;
}

// The new-record event runs only when asked.
void Acrescenta(DataSet& d, bool disparaNovoRegistro) {
  if (disparaNovoRegistro) return d.Append();
  // The handler is moved out for the duration of Append and put back on both paths, so an Append
  // that throws does not leave the dataset without its event.
  auto evento = std::move(d.events.onNewRecord);
  d.events.onNewRecord = nullptr;
  try {
    d.Append();
  } catch (...) {
    d.events.onNewRecord = std::move(evento);
    throw;
  }
  d.events.onNewRecord = std::move(evento);
}

void Atribui(Field& f, const Value& v) {
  // A failure here affects one field, so the caller's loop goes on with the remaining ones.
  try {
    f.SetValue(v);
  } catch (const std::exception&) {
    // a value the field cannot take stays behind
  }
}

// Posts with every required-field check off, restored afterwards.
void PostaSemObrigatorios(DataSet& d) {
  // The flags are saved by field position and restored the same way, so the fields must not be
  // added, removed or reordered in between.
  std::vector<bool> obrigatorios;
  for (size_t i = 0; i < d.FieldCount(); ++i) {
    obrigatorios.push_back(d.FieldAt(i).required);
    d.FieldAt(i).required = false;
  }
  auto* tb = dynamic_cast<data::TTB*>(&d);
  // The wrapper has a check of its own besides the fields' flags, so both are switched off.
  const bool verifica = tb && tb->_VerificaSeCamposObrigatorios;
  if (tb) tb->_VerificaSeCamposObrigatorios = false;
  try {
    // The exception is swallowed so that the restoring below still runs; the caller gets no sign
    // that the post failed.
    d.Post();
  } catch (const std::exception&) {
  }
  if (tb) tb->_VerificaSeCamposObrigatorios = verifica;
  for (size_t i = 0; i < d.FieldCount(); ++i) d.FieldAt(i).required = obrigatorios[i];
}

}  // namespace

void copiaTabela(DataSet& origem, DataSet& destino, bool disparaNovoRegistro, bool posta, bool copiaEmpresa,
                 bool aplicaUpdates) {
  Acrescenta(destino, disparaNovoRegistro);
  for (size_t i = 0; i < origem.FieldCount(); ++i) {
    const Field& f = origem.FieldAt(i);
    // Fields are paired by name, so the two datasets may have different layouts.
    Field* alvo = destino.FindField(f.Name());
    if (!Modificavel(f) || !alvo || !Modificavel(*alvo)) continue;
    if (!copiaEmpresa && SameText(f.Name(), "COD_EMPRESA")) continue;
    // The key marks come from the target's dictionary entry. For a plain dataset there is none,
    // and its key fields are copied like the others.
    const data::TSatrib* a = Atributos(destino, alvo->Name());
    if (a && a->Chave) continue;
    Atribui(*alvo, f.AsValue());
  }
  if (posta) PostaSemObrigatorios(destino);
  // This step does not depend on `posta`.
  if (auto* tb = dynamic_cast<data::TTB*>(&destino); tb && aplicaUpdates) {
    try {
      tb->ApplyUpdates();
    } catch (const std::exception&) {
    }
  }
}

void copiaClientDataSet(DataSet& origem, DataSet& destino) {
  // Unlike copiaTabela, this one lets the new-record event run, copies COD_EMPRESA and dictionary
  // keys too, and passes an error from Post on to the caller.
  destino.Append();
  for (size_t i = 0; i < origem.FieldCount(); ++i) {
    const Field& f = origem.FieldAt(i);
    Field* alvo = destino.FindField(f.Name());
    if (Modificavel(f) && alvo && Modificavel(*alvo)) Atribui(*alvo, f.AsValue());
  }
  destino.Post();
}

void DuplicaRegistro(DataSet& dataset, const std::string& naoCopiar) {
  const std::vector<std::string> lista = Lista(naoCopiar);
  dataset.DisableControls();
  try {
    if (dataset.State() == DataSetState::dsEdit || dataset.State() == DataSetState::dsInsert) {
      dataset.Post();
    }
    // The values must be collected before Append, because afterwards the same fields belong to the
    // new record and the old contents can no longer be read through them.
    std::vector<std::pair<Field*, Value>> valores;
    for (size_t i = 0; i < dataset.FieldCount(); ++i) {
      Field& f = dataset.FieldAt(i);
      if (!Modificavel(f) || f.inKey || NaLista(lista, f.Name())) continue;
      const data::TSatrib* a = Atributos(dataset, f.Name());
      if (a && (SameText(a->Tipo, "ftGUID") || a->BloquearDuplicacao || a->Chave)) continue;
      valores.emplace_back(&f, f.AsValue());
    }
    dataset.Append();
    for (auto& [f, v] : valores) Atribui(*f, v);
  } catch (...) {
    // Controls are enabled again on both the failing and the normal path, to balance
    // DisableControls.
    dataset.EnableControls();
    throw;
  }
  dataset.EnableControls();
}

}  // namespace vyn::util
