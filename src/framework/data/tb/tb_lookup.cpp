// Lookup fields of the dataset wrapper: the descriptive fields filled from
// other tables when the fields that identify the other row change, and the
// pushes that keep the stored copies of a record's values in line.
#include <algorithm>
#include <stdexcept>

#include "core/factory_funcoes.h"
#include "core/regional.h"
#include "core/register_log.h"
#include "framework/data/connection/sql_dialect.h"
#include "framework/data/tb/tb.h"
#include "framework/data/connection/transacao.h"
#include "framework/util/notifier.h"
#include "framework/util/processos_arquivos.h"
#include "framework/util/texto_basico.h"

namespace vyn::data {

namespace {

// Keeps copied descriptive values in step in two directions. While a record is edited, a change to
// an identifying field runs the statements registered for it and writes the results into the
// record; RegistraLookups must have run first, as it builds the statements, the tags that number
// them and the change handlers. For stored rows, AtualizaLookupFisico recomputes the copies inside
// one record, and AtualizaLookupFisicoRegistroPosicionado pushes the current record's values out
// to the tables that copy them. Both of these read their field pairs from SLOOKUP through
// ParesLookup.
std::vector<std::string> Separa(const std::string& lista, size_t maximo) {
  std::vector<std::string> partes;
  size_t inicio = 0;
  // Parts beyond maximo are dropped. Empty parts are kept, so that lists paired by position stay
  // aligned: "A;;B" gives three parts and an empty text gives one empty part.
  while (inicio <= lista.size() && partes.size() < maximo) {
    const size_t fim = std::min(lista.find(';', inicio), lista.size());
    partes.push_back(lista.substr(inicio, fim - inicio));
    inicio = fim + 1;
  }
  return partes;
}

std::string Coluna(const std::string& tabelaColuna) {
  const size_t ponto = tabelaColuna.find('.');
  return ponto == std::string::npos ? tabelaColuna : tabelaColuna.substr(ponto + 1);
}

bool EhTexto(FieldType t) { return IsTextType(t) || t == FieldType::dtGUID; }
bool EhInteiro(FieldType t) { return IsIntegerType(t); }
bool EhNumero(FieldType t) {
  return IsIntegerType(t) || IsDecimalType(t) || t == FieldType::dtSingle || t == FieldType::dtDouble;
}

// The lookup result's value as the receiving field takes it.
Value ValorRecebido(const Field& alvo, const Value& v) {
  const FieldType t = alvo.DataType();
  if (EhTexto(t)) return Value(v.IsNull() ? std::string() : v.AsString());
  // Integers are tested before EhNumero because that test accepts them too. A null becomes an
  // empty text, 0 or 0.0 according to the field, and stays null for the remaining types.
  if (EhInteiro(t)) return Value(v.IsNull() ? int64_t{0} : v.AsInteger());
  if (EhNumero(t)) return Value(v.IsNull() ? 0.0 : v.AsFloat());
  return v;
}

// A parameter's name has no quoted form: it must be a plain name.
const std::string& NomeDeParametro(const std::string& nome) {
  if (!NomeSimples(nome)) throw std::invalid_argument("Nome inválido: " + nome);
  return nome;
}

}  // namespace

std::string SqlLookup(const TLookupTabela& l, const SqlDialect& d) {
  std::string colunas;
  for (const std::string& c : Separa(l.XCamposRetorno, 101)) colunas += (colunas.empty() ? "" : ",") + NomeSql(d, c);
  // XWhere goes in as it stands, since RegistraLookup has already put its names through NomeSql
  // and NomeDeParametro.
  return "select " + colunas + " from  " + NomeSql(d, l.XLookup_arquivo) + " where " + l.XWhere;
}

std::string SqlPushLookup(std::string_view tabela, std::string_view campo, const std::vector<std::string>& camposPai,
                          const SqlDialect& d) {
  std::string sql = "update " + NomeSql(d, tabela) + " set " + NomeSql(d, campo) + " = :pValor where ";
  // The parameter number is the position in camposPai, so the caller must bind pK0, pK1 and so on
  // in the same order. Fields A and B give "(A = :pK0) and (B = :pK1)", before any quoting by the
  // dialect.
  for (size_t i = 0; i < camposPai.size(); ++i)
    sql += (i ? " and " : "") + std::string("(") + NomeSql(d, camposPai[i]) + " = :pK" + std::to_string(i) + ")";
  return sql;
}

// At the first open: one lookup row per lookup table and condition.
void TTB::RegistraLookups() {
  // Both lists are emptied together because the tags in lookupAux_ are positions in xcdLookup_.
  xcdLookup_.clear();
  lookupAux_.clear();
  const auto dic = XTabelasSistema();
  for (const CampoDicionario& c : dicionario_) {
    if (!c.lookup || c.posTabela < 0 || c.posCampo < 0) continue;
    const TSatrib& a = dic->Tabelas()[c.posTabela].Campos[c.posCampo];
    if (a.TabelaLookup.find_first_not_of(' ') != std::string::npos) RegistraLookup(c, a);
  }
  // The statements wait for this second pass because a lookup row can gain return columns until
  // the last field is registered.
  for (TLookupTabela& l : xcdLookup_) {
    l.xsql = SqlLookup(l, connection_->Dialect());
    l.colunas.clear();
    for (const std::string& r : Separa(l.XCamposRetorno, 101)) l.colunas.push_back(Coluna(r));
    // The same limit as for the columns above, so colunas[i] and alvos[i] remain a pair.
    l.alvos = Separa(l.XCamposPreencher, 101);
  }
}

void TTB::RegistraLookup(const CampoDicionario& campo, const TSatrib& a) {
  const SqlDialect& d = connection_->Dialect();
  const std::string retorno = a.TabelaLookup + "." + a.RetornoCampoLookup;
  std::string condicao;
  std::vector<std::string> parametros;
  for (size_t i = 0; i < a.CamposLookup.size(); ++i) {
    const TSLookupSAtrib& p = a.CamposLookup[i];
    // The value comes from this table's CampoPai and is compared with CampoFilho of the lookup
    // table. The parameter carries the field's own name, which PreencheLookup relies on when it
    // binds by name.
    condicao += (i ? " and " : "") + NomeSql(d, a.TabelaLookup) + "." + NomeSql(d, p.CampoFilho) + " = :" +
                NomeDeParametro(p.CampoPai);
    parametros.push_back(p.CampoPai);
  }
  size_t linha = 0;
  // Table and condition must match as exact text. Two fields that read NOME and CIDADE from the
  // same table by the same code therefore share one row, and one query fills both.
  while (linha < xcdLookup_.size() &&
         !(xcdLookup_[linha].XLookup_arquivo == a.TabelaLookup && xcdLookup_[linha].XWhere == condicao))
    ++linha;
  if (linha == xcdLookup_.size()) {
    // The values follow the declaration order of TLookupTabela. The three empty ones at the end
    // are filled by RegistraLookups.
    xcdLookup_.push_back({a.TabelaLookup, condicao, retorno, campo.nome, retorno, parametros, {}, {}, {}});
  } else {
    xcdLookup_[linha].XCamposRetorno += ";" + retorno;
    xcdLookup_[linha].XCamposPreencher += ";" + campo.nome;
    xcdLookup_[linha].XRetorno = retorno;
  }
  // Tags start at 1 because DoOnCalcFields_validate takes 0 as a request for all lookups.
  const int tag = static_cast<int>(linha) + 1;
  for (const TSLookupSAtrib& p : a.CamposLookup) {
    // Stored in upper case, as LookupMudou searches with the upper-cased field name.
    const std::string chave = UpperCase(p.CampoPai);
    auto aux = std::find_if(lookupAux_.begin(), lookupAux_.end(), [&](const auto& e) { return e.first == chave; });
    if (aux == lookupAux_.end()) aux = lookupAux_.insert(lookupAux_.end(), {chave, {}});
    // A tag is added once per descriptive field, so it can repeat when fields share a lookup row.
    // LookupMudou skips the repeats.
    aux->second.push_back(tag);
    Field* f = FindField(p.CampoPai);
    if (f == nullptr || f->Kind() != FieldKind::fkData) continue;
    f->tag = tag;
    // With more than one tag the field got its handler on the first. Installing it again would
    // chain it to itself and run the lookups twice per change.
    if (aux->second.size() > 1) continue;  // handler already installed
    Field::ChangeHandler anterior = f->onChange;
    // The earlier handler is captured by value and runs first, so a handler set before the open
    // keeps working. The new one holds this table by pointer.
    f->onChange = [this, anterior](Field& campo) {
      if (anterior) anterior(campo);
      if (!PassandoPeloValidate(campo)) LookupMudou(campo);
    };
  }
}

void TTB::LookupMudou(Field& field) {
  const std::string nome = UpperCase(field.Name());
  // A company set during an insert starts no lookups, even when it is part of a lookup condition.
  if (nome == "COD_EMPRESA" && State() == DataSetState::dsInsert) return;
  const auto aux = std::find_if(lookupAux_.begin(), lookupAux_.end(), [&](const auto& e) { return e.first == nome; });
  if (aux == lookupAux_.end()) return;
  // Tags already run for this change: the list 1, 1, 2 runs lookup 1 once and then lookup 2.
  std::vector<int> feitos;
  for (const int tag : aux->second) {
    if (std::find(feitos.begin(), feitos.end(), tag) != feitos.end()) continue;
    feitos.push_back(tag);
    DoOnCalcFields_validate(tag);
  }
}

void TTB::DoOnCalcFields_validate(int Xtag) {
  if (_IgnoraCalcFields && Trim(_CamposExcessaoIgnoraLookup).empty()) return;
  // A tag other than 0 means a single lookup, and one outside the list is ignored. This path skips
  // the state test below, so PreencheLookup has to check the state itself.
  if (Xtag != 0) {
    if (Xtag > 0 && Xtag <= static_cast<int>(xcdLookup_.size())) PreencheLookup(xcdLookup_[Xtag - 1]);
    return;
  }
  if (State() == DataSetState::dsBrowse || State() == DataSetState::dsInactive) return;
  for (const TLookupTabela& l : xcdLookup_) PreencheLookup(l);
}

void TTB::PreencheLookup(const TLookupTabela& l) {
  if (l.parametros.empty() || connection_ == nullptr) return;
  // Suspended, only the fields named as exceptions are still filled.
  const std::vector<std::string> excecoes = Separa(_CamposExcessaoIgnoraLookup, 29);
  const auto preenche = [&](const std::string& alvo) {
    return !_IgnoraCalcFields ||
           std::any_of(excecoes.begin(), excecoes.end(), [&](const auto& e) { return SameText(Trim(e), alvo); });
  };
  // The query is saved when the suspension leaves no target to fill.
  if (std::none_of(l.alvos.begin(), l.alvos.end(), preenche)) return;
  const DataSetState s = State();
  // In these three states the field's present value is the key and the record can be written. In
  // other states a pending new value takes precedence as the key.
  const bool atual = s == DataSetState::dsEdit || s == DataSetState::dsInsert || s == DataSetState::dsCalcFields;
  Params params;
  for (const std::string& nome : l.parametros) {
    const Field& f = FieldByName(nome);
    Value v = f.AsValue();
    if (!atual)
      if (const auto novo = f.NewValue()) v = *novo;
    // An empty text key is sent as a typed null. An equality with null matches no row, so the
    // targets end up with their empty defaults.
    if (EhTexto(f.DataType()) && (v.IsNull() || v.AsString().empty()))
      params.SetNull(nome, FieldType::dtAnsiString);
    else if (EhNumero(f.DataType()) && !v.IsNull())
      params.Set(nome, Value(v.AsFloat()));
    else if (v.IsNull())
      params.SetNull(nome, f.DataType());
    else
      params.Set(nome, v);
  }
  const MemTable r = connection_->Link().Query(l.xsql, params);
  if (!atual) return;  // nothing to write to outside edit, insert and calculate
  for (size_t i = 0; i < l.colunas.size() && i < l.alvos.size(); ++i) {
    // The exception list is applied again per target, since a lookup may have some fields that are
    // filled and others that are suspended.
    Field* alvo = preenche(l.alvos[i]) ? FindField(l.alvos[i]) : nullptr;
    if (alvo == nullptr) continue;
    // The columns in the order selected; the name only when the result says otherwise.
    const std::optional<size_t> col =
        i < r.ColumnCount() && SameText(r.Columns()[i].name, l.colunas[i]) ? std::optional<size_t>(i)
                                                                             : r.FindColumn(l.colunas[i]);
    // Without a row or the column, a null goes through ValorRecebido. A code that doesn't exist
    // thus clears the old description instead of leaving it beside the new code.
    alvo->SetValue(ValorRecebido(*alvo, r.RowCount() > 0 && col ? r.Get(0, *col) : Value()));
  }
}

void TTB::DoOnCalcFields() {
  // The lookups are filled before the base class does its part, which can then read the new
  // values.
  DoOnCalcFields_validate(0);
  DataSet::DoOnCalcFields();
}

namespace {

// The lookup pairs of one stored copy (CAMPOPAI of the copying table,
// CAMPOFILHO of the table copied from).
std::vector<std::pair<std::string, std::string>> ParesLookup(Connection& link, const std::string& arquivo,
                                                             const std::string& campo) {
  const MemTable t = link.Query("select CAMPOPAI, CAMPOFILHO from SLOOKUP where ARQUIVO = :arquivo and CAMPO = :campo",
                                {{"arquivo", Value(arquivo)}, {"campo", Value(campo)}});
  std::vector<std::pair<std::string, std::string>> pares;
  for (size_t r = 0; r < t.RowCount(); ++r) pares.emplace_back(t.Get(r, 0).AsString(), t.Get(r, 1).AsString());
  return pares;
}

Value ValorTipado(const Field& f, const std::string& tipo) {
  if (f.IsNull()) return Value();
  // The type name comes from the dictionary, not from the field. Names not listed here are sent as
  // text, and a null field stays null whatever the name.
  if (tipo == "ftInteger") return Value(f.AsInteger());
  if (tipo == "ftDate" || tipo == "ftDateTime") return Value::FromDateTime(f.AsDateTime());
  if (tipo == "ftFloat") return Value(f.AsFloat());
  return Value(f.AsString());
}

}  // namespace

// Key names and values are paired by position, up to the shorter list: "COD_EMPRESA;CODIGO" with
// "1;25" gives WHERE COD_EMPRESA = :pK0 AND CODIGO = :pK1. That condition selects the row to read
// and limits the update. Values are bound as text.
void TTB::AtualizaLookupFisico(const std::string& xTableNamePai, const std::string& xIndice,
                               const std::string& xIndiceValores) {
  EscolheConexao();
  data::Connection& link = connection_->Link();
  const SqlDialect& d = link.Dialect();
  const std::string pai = NomeSql(d, xTableNamePai);
  const std::vector<std::string> chaves = Separa(xIndice, 100), valores = Separa(xIndiceValores, 100);
  Params chave;
  std::string where;
  for (size_t i = 0; i < chaves.size() && i < valores.size(); ++i) {
    where += (i ? " AND " : " WHERE ") + NomeSql(d, chaves[i]) + " = :pK" + std::to_string(i);
    chave.Set("pK" + std::to_string(i), Value(valores[i]));
  }
  const MemTable campos = link.Query(
      "SELECT NOME, LOOKUP_ARQUIVO, LOOKUP_CP_RETORNO FROM SATRIB WHERE ARQUIVO = :arquivo AND LOOKUP_ARQUIVO <> '' "
      "ORDER BY SEQUENCIA",
      {{"arquivo", Value(xTableNamePai)}});
  // Joins a transaction the caller has open, so the copies are then kept or undone along with the
  // caller's work.
  Transacao transacao(link, Transacao::Modo::kJuntaSeAberta);
  for (size_t r = 0; r < campos.RowCount(); ++r) {
    const std::string nome = campos.Get(r, 0).AsString(), lookup = campos.Get(r, 1).AsString(),
                      retorno = campos.Get(r, 2).AsString();
    // Read again for each field because an earlier update in this loop may have changed a column
    // that identifies the next lookup. The SEQUENCIA order decides which copy is ready first.
    const MemTable linha = link.Query("SELECT * FROM " + pai + where, chave);
    if (linha.RowCount() == 0) continue;
    // The update needs the record's key as well as the lookup's, so it starts from a copy of
    // chave. The separate names pL and pK keep the two sets from colliding.
    Params p = chave;
    std::string sub = "SELECT " + NomeSql(d, retorno) + " FROM " + NomeSql(d, lookup);
    int n = 0;
    for (const auto& [campoPai, campoFilho] : ParesLookup(link, xTableNamePai, nome)) {
      const auto col = linha.FindColumn(campoPai);
      const std::string param = "pL" + std::to_string(n);
      sub += (n++ ? " AND (" : " WHERE (") + NomeSql(d, campoFilho) + " = :" + param + ")";
      // A column the row lacks is bound as null, which makes the subselect find nothing.
      p.Set(param, col ? linha.Get(0, *col) : Value());
    }
    // A subselect without a match stores null in the copy.
    link.Execute("UPDATE " + pai + " SET " + NomeSql(d, nome) + " = (" + sub + ")" + where, p);
  }
  transacao.Commit();
}

// Looks in SATRIB for the fields of other tables that copy from this one and have atualiza_lookup
// set, then sends one update per field. The new value and the keys come from the record the table
// stands on, so it must be positioned beforehand. A failed push is normally logged and the loop
// goes on.
void TTB::AtualizaLookupFisicoRegistroPosicionado() {
  EscolheConexao();
  data::Connection& link = connection_->Link();
  const MemTable copias = link.Query(
      "select arquivo, lookup_cp_retorno, nome,(select tipo from satrib as satrib_pai where satrib_pai.arquivo = "
      "satrib.lookup_arquivo and satrib_pai.nome = satrib.lookup_cp_retorno) as tipo_pai from satrib  where "
      "lookup_arquivo = :arquivo and atualiza_lookup = 1",
      {{"arquivo", Value(TabelaSemDB())}});
  for (size_t r = 0; r < copias.RowCount(); ++r) {
    const std::string retorno = Trim(copias.Get(r, 1).AsString());
    if (retorno.empty()) continue;
    const std::string tabela = copias.Get(r, 0).AsString(), nome = copias.Get(r, 2).AsString();
    try {
      // Inside the caller's transaction a failed push must not stop the others.
      Transacao bloco(link, Transacao::Modo::kSoSavepoint);
      std::vector<std::string> camposPai;
      Params p;
      p.Set("pValor", ValorTipado(FieldByName(retorno), copias.Get(r, 3).AsString()));
      for (const auto& [campoPai, campoFilho] : ParesLookup(link, tabela, nome)) {
        // The size before the push_back is the index that SqlPushLookup gives this pair, so the
        // binding must come before the append.
        p.Set("pK" + std::to_string(camposPai.size()), FieldByName(campoFilho).AsValue());
        camposPai.push_back(campoPai);
      }
      if (camposPai.empty()) continue;  // without pairs the update would reach every row
      link.Execute(SqlPushLookup(tabela, nome, camposPai, connection_->Dialect()), p);
      bloco.Commit();
    } catch (const std::exception& e) {
      if (Transacao::LevaOChamador(link, e)) throw;  // the next push would run outside it
      const std::string texto = "Erro ao atualizar o lookup \"" + nome + "\" da tabela \"" + tabela + "\"\r\n\r\n" +
                                e.what();
      // The text holds line breaks for the message box and is flattened for the log. The box
      // appears just when a process named in ProcessoDepuracao is running.
      RegisterLog::Log(FlattenLineBreaks(texto), LogColor::clRed);
      if (!ProcessoDepuracao.empty() && util::ProcessoEmExecucao(ProcessoDepuracao)) util::MsgInfo(texto, 396, 860);
    }
  }
}

}  // namespace vyn::data
