// The dataset wrapper's client index, positioning by key (the table is
// reopened with a bound key condition, one record per packet), next,
// previous and last by key on the server, and the key-based bookmarks.
#include <algorithm>
#include <cmath>

#include "core/md5.h"
#include "core/regional.h"
#include "framework/data/tb/tb.h"
#include "framework/util/notifier.h"

namespace vyn::data {

namespace {

// Moves the table to a record by reopening it with a condition or by searching the rows already
// loaded. Posiciona carries a primary key in _Filtro2, while PosicionaTB carries a free condition
// in FFiltro3; both set the filter, open, and clear it again. Vizinho and Ultimo first ask the
// server for a key value and then hand it to PosicionaTB. The client index, LocateTB, GotoKey and
// the bookmarks work on the open rows. SeparaIndices, SeparaValores and SeparaValorString fill
// lists counted from 1 and leave their counts in members that other methods read.
std::vector<std::string> Separa(const std::string& lista) {
  std::vector<std::string> partes;
  size_t inicio = 0;
  while (inicio <= lista.size()) {
    const size_t fim = std::min(lista.find(';', inicio), lista.size());
    partes.push_back(lista.substr(inicio, fim - inicio));
    inicio = fim + 1;
  }
  // One empty part at the end is dropped, so "A;B;" gives two parts and an empty text gives none.
  // Empty parts in the middle stay, because values are matched to fields by position.
  if (!partes.empty() && partes.back().empty()) partes.pop_back();
  return partes;
}

bool Contem(const std::string& s, std::string_view p) { return s.find(p) != std::string::npos; }

// The text's parts, refused beyond `maximo`.
std::vector<std::string> Limitado(const std::string& lista, int maximo, const char* rotina) {
  std::vector<std::string> partes = Separa(lista);
  if (static_cast<int>(partes.size()) > maximo)
    throw DataSetError(std::string(rotina) + ": a lista tem " + std::to_string(partes.size()) +
                       " partes, o máximo é " + std::to_string(maximo));
  return partes;
}

// Turns one part of an order list into an index field: "NOME DESC" adds NOME to fields and to
// descFields, and "NOME ASC" to fields alone. The direction is recognised in upper case, so
// callers convert the text first. Blank parts add nothing.
void ParteDoIndice(IndexDef& def, std::string parte) {
  const size_t b = parte.find_first_not_of(' ');
  if (b == std::string::npos) return;
  parte = parte.substr(b);
  bool desc = false;
  if (const size_t p = parte.find(" DESC"); p != std::string::npos) {
    parte.resize(p);
    desc = true;
  } else if (const size_t a = parte.find(" ASC"); a != std::string::npos) {
    parte.resize(a);
  }
  parte = Trim(parte);
  if (parte.empty()) return;
  def.fields.push_back(parte);
  if (desc) def.descFields.push_back(parte);
}

}  // namespace

// ---- client index ---------------------------------------------------------

std::string TTB::NomeIndiceCliente(const std::string& names) {
  std::string semPontoVirgula = names;
  std::erase(semPontoVirgula, ';');
  return ("I" + Md5ParaHex(Md5DoTexto(semPontoVirgula))).substr(0, 20);
}

void TTB::DefineIndiceCliente() {
  // Without an order list, an index still active on the open table is switched off.
  if (Trim(indexFieldNames_).empty()) {
    if (Active() && !IndexName().empty()) SetIndexName("");
    return;
  }
  if (FTipoInsert != TTipoSql::TSSql || !Active()) return;  // the open orders and indexes the rows
  const std::string nome = NomeIndiceCliente(indexFieldNames_);
  const bool existe = std::any_of(IndexDefs().begin(), IndexDefs().end(),
                                  [&](const IndexDef& d) { return d.name == nome; });
  if (!existe) {
    IndexDef def;
    def.name = nome;
    std::string u = UpperCase(indexFieldNames_);
    // Commas are accepted as separators too, so "A,B DESC" and "A;B DESC" define the same fields.
    std::replace(u.begin(), u.end(), ',', ';');
    for (const std::string& parte : Separa(u)) ParteDoIndice(def, parte);
    try {
      AddIndex(std::move(def));
    } catch (const std::exception&) {
      return;  // a field the result lacks: the server order stands
    }
  }
  SetIndexName(nome);
}

// ---- lists ----------------------------------------------------------------

int TTB::SeparaIndices(const std::string& Index) {
  // The limit is checked before anything is stored, so a refused list leaves the earlier indices
  // and count as they were.
  const std::vector<std::string> partes = Limitado(Index, kMaxIndices, "SeparaIndices");
  TotalIndices = 0;
  for (const std::string& p : partes) {
    ++TotalIndices;
    // The count is raised first, so slot 0 stays unused: "A;B" fills slots 1 and 2 and returns 2.
    XIndices[TotalIndices] = {Trim(p), {}};
  }
  return TotalIndices;
}

int TTB::SeparaValores(const std::string& index) {
  const std::vector<std::string> partes = Limitado(index, kMaxIndices, "SeparaValores");
  TotalValores = 0;
  // Values are stored untrimmed, unlike the names in SeparaIndices, as spaces may belong to a key.
  for (const std::string& p : partes) XValores[++TotalValores] = p;
  return TotalValores;
}

int TTB::SeparaValorString(const std::string& Index, std::vector<std::string>& x) {
  // One slot is deducted because filling starts at 1: a vector of 5 takes at most 4 parts. An
  // empty vector gives -1, raised to 0 below, so it accepts just an empty list.
  const int maximo = std::min<int>(kMaxValorString, static_cast<int>(x.size()) - 1);
  const std::vector<std::string> partes = Limitado(Index, std::max(maximo, 0), "SeparaValorString");
  // This count is shared with SeparaIndices. A call between MarcaRegistro and
  // VaiParaRegistroMarcado changes how many index fields the latter reads.
  TotalIndices = 0;
  for (const std::string& p : partes) x[++TotalIndices] = p;
  return TotalIndices;
}

// ---- positioning ----------------------------------------------------------

void TTB::RecusaAninhado(const std::string& operacao) const {
  if (DataSetAninhado) throw DataSetError("Operação inválida para DataSetAninhado. " + operacao);
}

namespace {

// A number in the regional form ("2,5") or as SQL writes it ("2.5"), the
// whole text and nothing else.
std::optional<double> LerReal(const std::string& t) {
  if (const auto v = TryStrToFloat(t)) return v;
  // A text with a comma was already refused in the regional form and gets no second try. "2.5"
  // goes on and is read as "2,5".
  if (t.find(',') != std::string::npos) return std::nullopt;
  std::string regional = t;
  std::replace(regional.begin(), regional.end(), '.', ',');
  return TryStrToFloat(regional);
}

}  // namespace

// Numbers and dates are bound typed. The suite compares the key as a text
// literal, which the database reads whole: "2abc" or "2' or '1'='1" names no
// record of a numeric key, so they must not be cut to 2 either, and
// "01/02/2024x" none of a date key.
std::optional<Value> TTB::ValorDaChave(const std::string& campo, const std::string& texto) const {
  std::string tipo;
  const auto dic = XTabelasSistema();
  if (const int pos = dic->PosTabela(TabelaSemDB()); pos >= 0)
    for (const TSatrib& a : dic->Tabelas()[pos].Campos)
      if (SameText(a.Campo, campo)) tipo = a.Tipo;
  const std::string t = Trim(texto);
  if (tipo == "ftInteger" || tipo == "ftSmallint" || tipo == "ftWord" || tipo == "ftAutoInc" || tipo == "ftLargeint") {
    const auto n = TryStrToInt64(t);
    return n ? std::optional<Value>(Value(*n)) : std::nullopt;
  }
  if (tipo == "ftFloat" || tipo == "ftCurrency" || tipo == "ftBCD" || tipo == "ftFMTBcd") {
    const auto r = LerReal(t);
    // Infinite and not-a-number values are refused, since no key can equal them.
    return r && std::isfinite(*r) ? std::optional<Value>(Value(*r)) : std::nullopt;
  }
  if (tipo == "ftDate" || tipo == "ftDateTime" || tipo == "ftTime") {
    // A date, a date and time or a time, the whole text; else nothing, as a
    // text the database cannot read as a date would fail the statement.
    const auto d = TryStrToDateTime(t);
    return d ? std::optional<Value>(Value::FromDateTime(*d)) : std::nullopt;
  }
  // Other types, and fields the dictionary doesn't know, are compared with the original text,
  // spaces included.
  return Value(texto);
}

std::string TTB::ComparacaoDaChave(const std::string& campo, const std::string& param, const std::string& texto,
                                   Params& params) const {
  const std::optional<Value> v = ValorDaChave(campo, texto);
  // A text that can't be a value of the field's type becomes a condition that is never true. The
  // statement stays valid, finds no record, and no parameter is bound.
  if (!v) return "1 = 0";
  params.Set(param, *v);
  return campo + " = :" + param;
}

// Builds one comparison per primary key field from the ";"-list of values, so "1;25" for
// COD_EMPRESA;CODIGO gives "COD_EMPRESA = :XPOS0 and CODIGO = :XPOS1". The table is left open on
// the result with PacketRecords still 1. The returned text is always empty; whether a record was
// found shows in the dataset.
std::string TTB::Posiciona(const std::string& XcamposPesquisa) {
  PacketRecords = 1;
  if (XcamposPesquisa.empty() || XcamposPesquisa == ";" || XcamposPesquisa == "null") {
    const bool semEmpresa = master_ == nullptr || master_->FindField("cod_empresa") == nullptr ||
                            master_->FieldByName("cod_empresa").IsNull();
    if (Active() && !IsEmpty() && (XcamposPesquisa == "null" || semEmpresa)) TabelaVazia();
  }
  Close();
  const std::vector<std::string> campos = Separa(IndicePrimario());
  const std::vector<std::string> valores = Limitado(XcamposPesquisa, kMaxIndices, "Posiciona");
  std::string condicao;
  Params params;
  for (size_t i = 0; i < campos.size(); ++i) {
    const std::string campo = Trim(campos[i]);
    const std::string valor = i < valores.size() ? valores[i] : std::string();
    condicao += condicao.empty() ? "" : " and ";
    // A value that is missing, empty or contains "null" in any case asks for a null field, as an
    // equality with null would match nothing.
    if (valor.empty() || Contem(UpperCase(valor), "NULL")) {
      condicao += campo + " is null ";
      continue;
    }
    condicao += ComparacaoDaChave(campo, "XPOS" + std::to_string(i), valor, params);
  }
  const bool ignora = _IgnoraQueryOnBeforeOpen;
  // Switched off so that this open builds its statement anew with the condition below. The
  // caller's setting comes back on success and on failure.
  _IgnoraQueryOnBeforeOpen = false;
  // The key condition occupies _Filtro2 for this one open and is cleared afterwards, so a filter
  // the caller had there is not kept.
  _Filtro2 = condicao, _Filtro2Params = params;
  filtered_ = true, filter_.clear();
  try {
    Open();
  } catch (...) {
    _Filtro2.clear(), _Filtro2Params = {}, _IgnoraQueryOnBeforeOpen = ignora;
    throw;
  }
  _Filtro2.clear(), _Filtro2Params = {}, _IgnoraQueryOnBeforeOpen = ignora;
  return {};
}

bool TTB::PosicionaTB(const std::string& Filtro, bool Usar_Filtro2) { return PosicionaTB(Filtro, {}, Usar_Filtro2); }

// Returns whether the reopened table has a row. FFiltro3 holds the condition for this open alone,
// while packet size and first-run flag are put back by restaura on both exits. With Usar_Filtro2
// the existing _Filtro2 also applies; without it, that filter is cleared for good.
bool TTB::PosicionaTB(const std::string& Filtro, const Params& params, bool Usar_Filtro2) {
  RecusaAninhado("PosicionaTB. Utilize locate");
  Close();
  const bool vazia = _TabelaVaziaPrimeiraExecucao;
  const int pacote = PacketRecords;
  _TabelaVaziaPrimeiraExecucao = false;
  filter_.clear();
  PacketRecords = 1;
  if (!Usar_Filtro2) _Filtro2.clear(), _Filtro2Params = {};
  FFiltro3 = Filtro, FFiltro3Params = params, filtered_ = true;
  bool achou = false;
  const auto restaura = [&] {
    FFiltro3.clear(), FFiltro3Params = {};
    PacketRecords = pacote, _TabelaVaziaPrimeiraExecucao = vazia;
  };
  try {
    try {
      Open();
      achou = !IsEmpty();
    } catch (const std::exception&) {
      // If the open fails, the table is opened once more without the condition. The caller then
      // gets false with an open table, and an exception just when this second open fails too.
      FFiltro3.clear(), FFiltro3Params = {};
      Close();
      Open();
    }
  } catch (...) {
    restaura();
    throw;
  }
  restaura();
  return achou;
}

void TTB::RefreshTB() {
  const bool desabilita = _DesabilitaRelacionamento;
  _DesabilitaRelacionamento = true;
  try {
    // The key is read as the argument, before Posiciona closes the table and the field values are
    // lost. The relationship to the master stays disabled during the reopening, so the record is
    // found by its own key.
    Posiciona(RetornaValoresIndicePrimario());
  } catch (...) {
    _DesabilitaRelacionamento = desabilita;
    throw;
  }
  _DesabilitaRelacionamento = desabilita;
}

void TTB::ReleConjunto() {
  RecusaAninhado("ReleConjunto. Utilize Refresh do pai");
  if (!Active()) return;
  // Reopened, the details would throw their edit away: posted first, and a
  // post they refuse stops the reading.
  GravaDetalhesEmEdicao();
  std::string chave;
  std::vector<Value> valores;
  if (!IsEmpty())
    for (const std::string& campo : Separa(IndicePrimario()))
      if (const Field* f = FindField(Trim(campo))) {
        chave += (chave.empty() ? "" : ";") + f->Name();
        valores.push_back(f->AsValue());
      }
  const bool ignora = _IgnoraQueryOnBeforeOpen;
  _IgnoraQueryOnBeforeOpen = true;  // the statement built for that open, as it is
  try {
    Close();
    Open();
  } catch (...) {
    _IgnoraQueryOnBeforeOpen = ignora;
    throw;
  }
  _IgnoraQueryOnBeforeOpen = ignora;
  // The result is ignored: if the record no longer exists, the table simply stays open.
  if (!valores.empty()) Locate(chave, valores);
}

void TTB::TabelaVazia() {
  RecusaAninhado("PosicionaTB. Utilize filter om 1=2");
  // An open table without rows isn't read again; its details are just brought up to date.
  if (Active() && IsEmpty()) {
    AtualizaDetalhes();
    return;
  }
  Close();
  const std::string filtro3 = FFiltro3;
  const Params params = FFiltro3Params;
  // "1=2" is never true, so the open gives the columns without rows. The caller's FFiltro3 and its
  // parameters return on both exits.
  FFiltro3 = "1=2", FFiltro3Params = {};
  try {
    Open();
  } catch (...) {
    FFiltro3 = filtro3, FFiltro3Params = params;
    throw;
  }
  FFiltro3 = filtro3, FFiltro3Params = params;
  // Set last, once the open has succeeded, so a failed open doesn't mark the table as emptied.
  emTabelaVazia_ = true;
}

// ---- scanning, keys and bookmarks -----------------------------------------

namespace {

// Null, negative numbers and empty texts leave the field out.
bool Conta(const Value& v) {
  if (v.IsNull()) return false;
  if (const auto* i = std::get_if<int64_t>(&v.Raw())) return *i >= 0;
  if (const auto* d = std::get_if<double>(&v.Raw())) return *d >= 0;
  if (const auto* s = std::get_if<std::string>(&v.Raw())) return !s->empty();
  return true;
}

std::string SemSentido(const std::string& parte) {
  IndexDef def;
  // Upper case first, as ParteDoIndice expects: "nome desc" comes back as "NOME".
  ParteDoIndice(def, UpperCase(parte));
  return def.fields.empty() ? std::string() : def.fields[0];
}

}  // namespace

// Walks the loaded rows from the first and stops on a match, leaving the table there; without one
// it ends at Eof. Controls are disabled for the scan and enabled again even if it throws.
bool TTB::LocateTB(const std::string& pString, const std::vector<Value>& pVariant) {
  std::vector<std::string> campos;
  for (const std::string& p : Separa(pString)) campos.push_back(UpperCase(Trim(p)));
  std::vector<Field*> fields;
  // Resolved before the controls are disabled, so an unknown name throws with nothing to undo.
  for (const std::string& c : campos) fields.push_back(&FieldByName(c));
  DisableControlsTB();
  bool achou = false;
  try {
    First();
    while (!Eof()) {
      // Each row starts as a match and is ruled out by the first field that differs. When no
      // criterion counts, the first row is therefore the result.
      achou = true;
      for (size_t i = 0; i < fields.size() && achou; ++i) {
        // A single value is compared with all the fields: "A;B" with 5 looks for A = 5 and B = 5.
        // With more values, a field beyond the list gets a null and is left out.
        const Value criterio = pVariant.size() == 1 ? pVariant[0] : i < pVariant.size() ? pVariant[i] : Value();
        achou = !Conta(criterio) || CompareValues(criterio, fields[i]->AsValue()) == 0;
      }
      if (achou) break;
      Next();
    }
  } catch (...) {
    EnableControlsTB();
    throw;
  }
  EnableControlsTB();
  return achou;
}

bool TTB::GotoKey() {
  // In key-setting state the base class searches with the values entered. Otherwise the current
  // record's values of up to ten index fields are used.
  if (State() == DataSetState::dsSetKey) return DataSet::GotoKey();
  std::vector<std::string> campos = Separa(IndexFieldNames());
  if (campos.size() > 10) campos.resize(10);
  std::string lista;
  std::vector<Value> valores;
  for (const std::string& c : campos) {
    lista += (lista.empty() ? "" : ";") + c;
    valores.push_back(FieldByName(c).AsValue());
  }
  return !campos.empty() && Locate(lista, valores);
}

// The key values are kept in XRegTbookmar and the returned bytes are empty. The table thus has one
// bookmark at a time, and GotoBookMark ignores its argument and returns to the latest one.
std::vector<uint8_t> TTB::GetBookmarkTB() {
  XRegTbookmar.clear();
  for (const std::string& c : Separa(IndicePrimario())) XRegTbookmar.push_back(FieldByName(Trim(c)).AsValue());
  return {};
}

void TTB::GotoBookMark(const std::vector<uint8_t>&) {
  if (!XRegTbookmar.empty()) Locate(IndicePrimario(), XRegTbookmar);
}

// Remembers the order of the moment, not the record's values. These are read in
// VaiParaRegistroMarcado from the row the table stands on then.
void TTB::MarcaRegistro() {
  XIndiceMarcaRegistro = indexFieldNames_;
  SeparaIndices(XIndiceMarcaRegistro);
}

void TTB::VaiParaRegistroMarcado() {
  std::vector<std::pair<std::string, Value>> chave;
  for (int i = 1; i <= TotalIndices; ++i)
    if (const std::string c = SemSentido(XIndices[i].first); !c.empty()) chave.emplace_back(c, FieldByName(c).AsValue());
  SetIndexFieldNamesTB(XIndiceMarcaRegistro);
  if (IndexFieldNames().empty()) return;
  SetKey();
  // After SetKey these writes go to the search key and not to the record, and GotoKey then takes
  // its first branch.
  for (auto& [campo, valor] : chave) FieldByName(campo).SetValue(valor);
  GotoKey();
}

// ---- next, previous and last by key ---------------------------------------

void TTB::TB_Proximo(bool Usar_Filtro2, const std::string& IndiceAdicional) {
  Vizinho(true, Usar_Filtro2, IndiceAdicional);
}

void TTB::TB_Anterior(bool Usar_Filtro2, const std::string& IndiceAdicional) {
  Vizinho(false, Usar_Filtro2, IndiceAdicional);
}

// Moves by the last field of the key: with COD_EMPRESA;CODIGO it is CODIGO that rises or falls.
// The neighbour's value is queried on the server first, then PosicionaTB opens the table on it.
// RecusaAninhado stops this for nested datasets.
void TTB::Vizinho(bool proximo, bool usarFiltro2, const std::string& indiceAdicional) {
  RecusaAninhado("PosicionaTB. Utilize comandos básicos Next,Prior,First");
  const std::string k = Trim(indiceAdicional).empty() ? IndicePrimario() : indiceAdicional;
  const std::vector<std::string> chave = Separa(k);
  if (chave.empty()) return;
  const std::string l = Trim(chave.back());
  const bool temLinha = Active() && !IsEmpty();
  const Value atual = temLinha ? FieldByName(l).AsValue() : Value();
  if (proximo) {
    try {
      // Next without a current row goes to the smallest value of the field.
      if (!temLinha) {
        PosicionaTB(l + " = :XVIZINHO", Params{{"XVIZINHO", Minimo(l)}}, true);
        return;
      }
      // At the highest value, next leaves the table as it is. Text fields skip this test and go on
      // to the query.
      if (!IsTextType(FieldByName(l).DataType()) && CompareValues(atual, Maximo(l)) == 0) return;
    } catch (const std::exception&) {
      throw DataSetError("Ver volta codigo no tb");
    }
  }
  EscolheConexao();
  if (connection_ == nullptr) throw DataSetError("Connection não definido para " + Name());
  const TTBSql r = SentencaVizinho(proximo, usarFiltro2, k, atual, query_.XTpBanco, connection_->Dialect());
  const MemTable achado = connection_->Link().Query(r.commandText, r.params);
  const Value valor = achado.RowCount() > 0 ? achado.Get(0, 0) : Value();
  // Without a neighbour the value is null, and an equality with null matches no row.
  PosicionaTB(l + " = :XVIZINHO", Params{{"XVIZINHO", valor}}, true);
}

// Builds the query for the nearest value beyond the current one. MontaSQLTabela supplies the
// select with the table's usual conditions, to which FFiltro3's place adds "> :XVIZINHO" or "<
// :XVIZINHO". From CODIGO 10, next asks for CODIGO > 10 in rising order and previous for CODIGO <
// 10 in falling order, and the first row is the answer.
TTBSql TTB::SentencaVizinho(bool proximo, bool usarFiltro2, const std::string& k, const Value& atual,
                            util::TTipoBanco banco, const SqlDialect& dialect) {
  const std::vector<std::string> chave = Separa(k);
  const std::string l = chave.empty() ? std::string() : Trim(chave.back());
  if (l.empty()) throw DataSetError("Chave não definida para " + Name());
  TTBSqlEntrada e;
  e.tableName = tableName_;
  e.camposSlq = l;
  e.filtered = usarFiltro2;
  if (usarFiltro2) e.filtro2 = _Filtro2, e.filtro2Params = _Filtro2Params;
  e.filtro3 = l + (proximo ? " > " : " < ") + ":XVIZINHO";
  e.filtro3Params.Set("XVIZINHO", atual);
  e.indexFieldNames = UpperCase(indexFieldNames_);
  e.mestre = master_;
  e.masterFields = MasterFields;
  e.agruparEmpresa = _AgruparEmpresa;
  e.empresaAgrupar[0] = _EmpresaAgrupar[0], e.empresaAgrupar[1] = _EmpresaAgrupar[1];
  const auto dic = XTabelasSistema();
  if (const int pos = dic->PosTabela(TabelaSemDB()); pos >= 0) e.tabela = &dic->Tabelas()[pos];
  e.anteriores = query_.Parameters();
  TTBSql r = data::MontaSQLTabela(e, banco, dialect);
  std::string sql = r.commandText;
  // The usual order is cut off at its last occurrence, because the single row kept must be the
  // nearest by key.
  if (const size_t o = sql.rfind(" order by "); o != std::string::npos) sql.resize(o);
  std::string ordem = k;
  std::replace(ordem.begin(), ordem.end(), ';', ',');
  sql += " order by " + ordem + (proximo ? "" : " desc");
  if (banco == util::TTipoBanco::tbSQLServer)
    sql = "select top 1 " + sql.substr(std::string_view("Select ").size());
  else
    sql += " limit 1";
  r.commandText = r.sql = sql;
  return r;
}

void TTB::Ultimo(bool Usar_Filtro2) {
  const std::string f = Trim(AutoIncremento);
  if (f.empty()) return;
  int64_t empresa = 1;
  try {
    if (master_ != nullptr)
      empresa = (master_->FindField("cod_empresa") ? master_->FieldByName("cod_empresa")
                                                   : master_->FieldByName("codigo")).AsInteger();
  } catch (const std::exception&) {
    empresa = 1;
  }
  EscolheConexao();
  if (connection_ == nullptr) throw DataSetError("Connection não definido para " + Name());
  data::Connection& link = connection_->Link();
  const MemTable contador =
      link.Query("select * from TGENERAT where cod_empresa = :cod_Empresa and tabela = :tabela",
                 Params{{"cod_Empresa", Value(empresa)}, {"tabela", Value(TabelaSemDB() + f)}});
  const std::string condicao = f + " = :XULTIMO";
  if (contador.RowCount() > 0) {
    const Value valor = contador.Get(0, contador.ColumnIndex("VALOR"));
    // The counter is tried first but may name a number with no record, and then the stored maximum
    // decides. Passing true keeps _Filtro2 in place, which the fallback below still reads.
    if (PosicionaTB(condicao, Params{{"XULTIMO", valor}}, true)) return;
  }
  std::string sql = contador.RowCount() > 0
                        ? "select max(" + f + ") as ultimo from " + TabelaSemDB() + "  where cod_empresa = :cod_Empresa"
                        : "select coalesce(max(" + f + "),0) as ultimo from " + TabelaSemDB() +
                              " where cod_empresa = :cod_Empresa ";
  Params params{{"cod_Empresa", Value(empresa)}};
  if (Usar_Filtro2 && !Trim(_Filtro2).empty()) {
    sql += " and (" + _Filtro2 + ")";
    // The filter's text refers to its own parameters, so they are bound along with it.
    for (const Params::Entry& p : _Filtro2Params.Entries()) params.Set(p.name, p.value);
  }
  const MemTable maximo = link.Query(sql, params);
  PosicionaTB(condicao, Params{{"XULTIMO", maximo.RowCount() ? maximo.Get(0, 0) : Value()}}, true);
}

bool TTB::Procura(const std::string&) {
  util::MsgInfo("Ver rotina procura", 396, 860);
  return false;
}

}  // namespace vyn::data
