// The dataset wrapper's aggregates and set statements, run by a temporary
// table that copies the table's link and conditions without loading a row,
// and the small utilities: the optimised mode, the record description and
// the field reset.
#include <utility>

#include "core/regional.h"
#include "framework/data/tb/tb.h"
#include "framework/data/connection/transacao.h"
#include "framework/util/notifier.h"

namespace vyn::data {

namespace {

std::string Apara(const std::string& s) {
  const auto b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return {};
  return s.substr(b, s.find_last_not_of(" \t\r\n") - b + 1);
}

// The SQL-wait cursor while a statement runs.
class CursorEspera {
 public:
  // The notifier is kept in a shared_ptr so that the destructor switches the cursor off on the
  // same object that switched it on, even when the statement throws. Copying is deleted because a
  // second copy would send the off call twice.
  CursorEspera() : notifier_(util::GetNotifier()) {
    if (notifier_) notifier_->CursorEsperaSql(true);
  }
  ~CursorEspera() {
    if (notifier_) notifier_->CursorEsperaSql(false);
  }
  CursorEspera(const CursorEspera&) = delete;
  CursorEspera& operator=(const CursorEspera&) = delete;

 private:
  std::shared_ptr<util::Notifier> notifier_;
};

}  // namespace

// The caller owns the returned table, which is not opened here. EscolheConexao runs before the
// null check so that connection_ is settled by then, and the copy gets that same connection.
std::unique_ptr<TTB> TTB::TabelaTemporaria(const std::string& whereAdicional, bool comFilter, bool comFiltro2) {
  EscolheConexao();
  if (connection_ == nullptr) throw DataSetError("Connection não definido para " + Name());
  auto t = std::make_unique<TTB>(Name() + "_tmp");
  t->SetConnection(connection_);
  t->indexFieldNames_ = indexFieldNames_;
  t->SetMasterSource(master_);
  t->MasterFields = MasterFields;
  t->tableName_ = tableName_;
  t->PacketRecords = -1;
  t->_IgnoraDoBeforeOpen = true;
  t->_TabelaVaziaPrimeiraExecucao = false;
  // With comFilter false the copy has an empty filter_ but still takes over filtered_; Agregado
  // switches that flag off itself.
  t->filter_ = comFilter ? filter_ : std::string();
  t->filtered_ = filtered_;
  if (comFiltro2) {
    t->_Filtro2 = _Filtro2;
    t->_Filtro2Params = _Filtro2Params;
  }
  t->FFiltro3 = Apara(whereAdicional);
  return t;
}

// The alias inside campos must match coluna, since the result is found by that field name:
// "sum(VALOR) as Soma " goes with "Soma". A missing field or an empty result gives a null Value,
// which the callers turn into zero.
Value TTB::Agregado(const std::string& campos, const std::string& whereAdicional, bool ignoraFiltros,
                    const std::string& coluna) {
  const CursorEspera cursor;
  std::unique_ptr<TTB> t = TabelaTemporaria(whereAdicional, !ignoraFiltros, !ignoraFiltros);
  if (ignoraFiltros) t->filtered_ = false;
  // Only the sum carries the company grouping over; maximum and minimum run without it, under
  // another table name.
  if (coluna == "Soma") {
    t->_AgruparEmpresa = _AgruparEmpresa;
    t->_EmpresaAgrupar = _EmpresaAgrupar;
  } else {
    t->SetName(Name() + "_maximo");
  }
  t->Set_CamposSlq(campos);
  t->Open();
  const Field* f = t->FindField(coluna);
  const Value v = f == nullptr || t->IsEmpty() ? Value() : f->AsValue();
  t->Close();
  return v;
}

// A sum over no rows is null in SQL and comes back as 0.0, so the caller gets a float either way.
Value TTB::Soma(const std::string& Campos, const std::string& WhereAdicional, bool IgnoraFiltros) {
  const Value v = Agregado("sum(" + Campos + ") as Soma ", WhereAdicional, IgnoraFiltros, "Soma");
  return Value(v.IsNull() ? 0.0 : v.AsFloat());
}

// XverificaPesquisa is cleared on the first call, so only that call runs with filtered_ off; the
// next one uses the filters again. TabelaTemporaria copies filtered_, which is why it is changed
// on this table and restored on both the normal and the failing path.
Value TTB::Maximo(const std::string& Campos, const std::string& WhereAdicional, bool IgnoraFiltros) {
  // The first maximum after a search reads past the filters the search set.
  const bool aposPesquisa = std::exchange(XverificaPesquisa, false);
  const bool filtrada = filtered_;
  if (aposPesquisa) filtered_ = false;
  Value v;
  try {
    v = Agregado("max(" + Campos + ") as maximo", WhereAdicional, IgnoraFiltros, "maximo");
  } catch (...) {
    filtered_ = filtrada;
    throw;
  }
  filtered_ = filtrada;
  return v.IsNull() ? Value(0) : v;
}

// The alias is "maximo" here too, because Agregado is asked for that column.
Value TTB::Minimo(const std::string& Campos, const std::string& WhereAdicional, bool IgnoraFiltros) {
  const Value v = Agregado("min(" + Campos + ") as maximo ", WhereAdicional, IgnoraFiltros, "maximo");
  return v.IsNull() ? Value(0) : v;
}

// Unlike in Agregado, the two filters can be left out independently of each other.
int TTB::Contar(const std::string& WhereAdicional, bool IgnoraFiltro, bool ignoraFiltro2) {
  const CursorEspera cursor;
  std::unique_ptr<TTB> t = TabelaTemporaria(WhereAdicional, !IgnoraFiltro, !ignoraFiltro2);
  t->Set_CamposSlq("count(*) as Soma ");
  t->Open();
  const Field* f = t->FindField("Soma");
  const int n = f == nullptr || t->IsEmpty() || f->IsNull() ? 0 : static_cast<int>(f->AsInteger());
  t->Close();
  return n;
}

// A transaction of the caller stays the caller's: a failure undoes only
// this statement there, and only one started here is committed here.
void TTB::ExecutaConjunto(TTipoSql tipo, const std::string& campos, const std::string& whereAdicional) {
  const CursorEspera cursor;
  std::unique_ptr<TTB> t = TabelaTemporaria(whereAdicional, true, true);
  t->FTipoInsert = tipo;
  if (tipo == TTipoSql::TSUpdate) {
    t->PacketRecords = 0;
    t->camposSlq_ = Apara(campos);
  }
  // The statement kind and the update's set list must be in place before Prepare, because the SQL
  // and parameters executed below are taken from the internal query after it.
  t->Prepare();
  data::Connection& link = connection_->Link();
  Transacao transacao(link, Transacao::Modo::kSavepointSeAberta);
  link.Execute(t->InternalQuery().SQL(), t->InternalQuery().Parameters());
  transacao.Commit();
}

void TTB::Update(const std::string& Campos, const std::string& WhereAdicional) {
  ExecutaConjunto(TTipoSql::TSUpdate, Campos, WhereAdicional);
}

// Closing and reopening reads the rows again, so the deleted ones leave the table. If the delete
// throws, the table stays open as it was. The returned Value is empty.
Value TTB::DeleteTB(const std::string& WhereAdicional) {
  ExecutaConjunto(TTipoSql::TSDelete, {}, WhereAdicional);
  Close();
  Open();
  return Value();
}

// Switching the mode on turns three things off together: applying updates, calculated fields and
// relationships. Switching it off runs DoAfterScroll once for the current row.
void TTB::Optimiza(bool Sim) {
  optimiza_ = Sim;
  _AplicaUpdates = !Sim;
  _IgnoraCalcFields = Sim;
  _DesabilitaRelacionamento = Sim;
  if (!Sim) DoAfterScroll();
}

std::string TTB::DescritivoResgistro(bool pComQuebraLinha, bool PComDescricaoDaTabela, bool pComCodEmpresa) const {
  const auto dic = XTabelasSistema();
  const int pos = dic->PosTabela(TabelaSemDB());
  if (pos < 0) return {};
  const TSTabela& tabela = dic->Tabelas()[pos];
  std::string texto = PComDescricaoDaTabela ? tabela.Descricao_Tabela : std::string();
  // The separator goes in only when there is text already, so two parts "A: 1" and "B: 2" give "A:
  // 1 B: 2", or a "\r" between them with pComQuebraLinha.
  const auto junta = [&](const std::string& parte) {
    texto += (texto.empty() ? "" : (pComQuebraLinha ? "\r" : " ")) + parte;
  };
  for (const TSatrib& a : tabela.Campos) {
    // On a closed table no field is found, so the text is at most the table's description.
    const Field* f = Active() ? FindField(a.Campo) : nullptr;
    if (f == nullptr) continue;
    const std::string valor = f->IsNull() ? std::string() : f->AsString();
    if (pComCodEmpresa && SameText(a.Campo, "COD_EMPRESA")) junta("Cód. Empresa: " + valor);
    if (a.CampoDescritivo && !valor.empty()) junta(a.Descricao + ": " + valor);
  }
  return texto;
}

// The name is read before SetData and set again after it, and camposCriados_ is cleared before
// Open so that the fields count as not yet created.
void TTB::ResetTabela() {
  if (tableName_.empty()) return;
  camposCriados_ = false;
  Close();
  campos_.clear();
  dicionario_.clear();
  const std::string nome = Name();
  SetData(MemTable());  // drops the fields
  SetName(nome);
  Open();
}

}  // namespace vyn::data
