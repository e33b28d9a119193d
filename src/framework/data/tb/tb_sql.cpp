/*
 * Builds the SQL text and the bound parameters for a table dataset's select, update or delete.
 * MontaSQLTabela calls Monta, which writes the statement and then appends the filter, the master
 * links, the second and third filters and the ordering. The list of master links is worked out
 * once and used twice, for the conditions and for their parameter values, so the names agree on
 * both sides. MontaCamposSelect supplies the field list and records the names it selected. An
 * exception raised while building leaves as ErroMontaSQL.
 */
#include "framework/data/tb/tb_sql.h"

#include <algorithm>

#include "core/datetime.h"
#include "core/regional.h"
#include "framework/data/connection/sql_dialect.h"
#include "framework/data/tb/tb_campos.h"
#include "framework/util/texto_basico.h"

namespace vyn::data {

namespace {

std::string Trim(std::string_view s) {
  const auto b = s.find_first_not_of(" \t\r\n");
  if (b == std::string_view::npos) return {};
  return std::string(s.substr(b, s.find_last_not_of(" \t\r\n") - b + 1));
}

bool Contem(std::string_view texto, std::string_view parte) { return texto.find(parte) != std::string_view::npos; }

// Empty pieces are kept, so "A;;B" gives "A", "" and "B", and empty text gives one empty piece.
// ElosMestre pairs two such lists by position and would mismatch them if blanks were dropped.
std::vector<std::string> Separa(std::string_view texto, char sep) {
  std::vector<std::string> partes;
  size_t inicio = 0;
  while (inicio <= texto.size()) {
    const size_t fim = std::min(texto.find(sep, inicio), texto.size());
    partes.push_back(std::string(texto.substr(inicio, fim - inicio)));
    inicio = fim + 1;
  }
  return partes;
}

void AdicionaUnico(std::vector<std::string>& lista, const std::string& nome) {
  if (std::find(lista.begin(), lista.end(), nome) == lista.end()) lista.push_back(nome);
}

// "NOME", "NOME DESC" or "NOME ASC" written with the name made safe.
std::string NomeIndice(const SqlDialect& d, std::string_view item) {
  std::string nome = Trim(item);
  std::string sentido;
  // Only a last word of ASC or DESC is split off, so that NomeSql receives the bare name. For
  // "nome desc" the name is "nome" and the direction " DESC".
  if (const auto sp = nome.find_last_of(' '); sp != std::string::npos) {
    const std::string fim = UpperCase(nome.substr(sp + 1));
    if (fim == "ASC" || fim == "DESC") {
      sentido = " " + fim;
      nome = Trim(nome.substr(0, sp));
    }
  }
  return NomeSql(d, nome) + sentido;
}

std::string NomeSemSentido(std::string_view item) {
  std::string nome = Trim(item);
  if (const auto sp = nome.find_last_of(' '); sp != std::string::npos) {
    const std::string fim = UpperCase(nome.substr(sp + 1));
    if (fim == "ASC" || fim == "DESC") nome = Trim(nome.substr(0, sp));
  }
  return nome;
}

// Adds a condition, in parentheses when it is the caller's SQL.
void Condicao(std::string& sql, bool& temWhere, const std::string& condicao) {
  sql += temWhere ? " and " : " where ";
  sql += condicao;
  temWhere = true;
}

bool ListaAgregada(const std::string& camposSlq) {
  const std::string u = UpperCase(camposSlq);
  for (const char* f : {"COUNT", "SUM(", "SUM (", "MIN(", "MIN (", "MAX (", "MAX(", "AVG(", "AVG ("})
    if (Contem(u, f)) return true;
  return false;
}

std::string ListaSelect(TTBSqlEntrada& e, const SqlDialect& d, std::vector<std::string>& select) {
  // An aggregate list goes through as written, because splitting it at commas could cut a
  // function's arguments apart. The selected names are not recorded in this case.
  if (ListaAgregada(e.camposSlq)) return e.camposSlq;
  std::string texto = MontaCamposSelect(e, d, select);
  // Commas and semicolons both separate fields from here on: "codigo, nome;CODIGO" ends as
  // "CODIGO, NOME".
  std::replace(texto.begin(), texto.end(), ',', ';');
  std::vector<std::string> itens;
  for (const std::string& p : Separa(texto, ';'))
    if (const std::string item = UpperCase(Trim(p)); !item.empty()) AdicionaUnico(itens, item);
  std::string lista;
  for (const std::string& item : itens) lista += (lista.empty() ? "" : ", ") + item;
  return lista;
}

// Only COD_EMPRESA can match more than the master's value. With grouping on and companies 0, 3, 0,
// the first becomes 1, also in the caller's entry, and the condition accepts the master's company,
// 1 or 3. The outer parentheses keep the "or" parts together among the other "and" conditions.
std::string CondicaoMestre(TTBSqlEntrada& e, const std::string& campo, const std::string& param) {
  if (UpperCase(campo) != "COD_EMPRESA") return campo + " = :" + param;
  if (!e.agruparEmpresa) return "(" + campo + " = :" + param + ")";
  if (e.empresaAgrupar[0] == 0) e.empresaAgrupar[0] = 1;
  std::string c = "((" + campo + " = :" + param + ") or (cod_empresa = " + std::to_string(e.empresaAgrupar[0]) + ") ";
  for (size_t i = 1; i < e.empresaAgrupar.size(); ++i)
    if (e.empresaAgrupar[i] != 0) c += " or (cod_empresa = " + std::to_string(e.empresaAgrupar[i]) + ") ";
  return c + ") ";
}

struct Elo {
  std::string indice;  // this table's field
  std::string param;
  std::string mestre;  // the master's field
};

// Pairs the master's fields with this table's index fields by position; the longer list's extra
// names are ignored. No master, or either list blank, means no links.
std::vector<Elo> ElosMestre(const TTBSqlEntrada& e) {
  if (e.mestre == nullptr || Trim(e.masterFields).empty() || Trim(e.indexFieldNames).empty()) return {};
  const std::vector<std::string> mestres = Separa(e.masterFields, ';');
  const std::vector<std::string> indices = Separa(e.indexFieldNames, ';');
  if (mestres.size() > kMaxCamposRelacionamento || indices.size() > kMaxCamposRelacionamento)
    throw std::runtime_error("o relacionamento aceita no máximo " + std::to_string(kMaxCamposRelacionamento) +
                             " campos em MasterFields e IndexFieldNames");
  std::vector<Elo> elos;
  for (size_t i = 0; i < mestres.size() && i < indices.size(); ++i) {
    const std::string indice = NomeSemSentido(indices[i]);
    if (indice.empty()) continue;
    // A simple name serves as its own parameter. Any other gets one from its position, such as
    // MESTRE1 for the second pair.
    elos.push_back({indice, NomeSimples(indice) ? indice : "MESTRE" + std::to_string(i), Trim(mestres[i])});
  }
  return elos;
}

// The dictionary type word of this table's field, or "".
std::string TipoDicionario(const TTBSqlEntrada& e, std::string_view campo) {
  if (e.tabela == nullptr) return {};
  for (const TSatrib& a : e.tabela->Campos)
    if (SameText(a.Campo, campo)) return a.Tipo;
  return {};
}

bool TipoData(std::string_view tipo) {
  const std::string t = PalavraDoTipo(tipo);
  return t == "ftDate" || t == "ftDateTime" || t == "ftTime";
}
bool TipoTexto(std::string_view tipo) {
  const std::string t = PalavraDoTipo(tipo);
  return t == "ftString" || t == "ftGUID" || t == "ftMemo" || t == "ftFmtMemo" || t == "ftBlob";
}

// Nulls in the master become values that can be compared: 1 January 1890 for dates and zero for
// numbers. Other nulls stay null and are replaced in ParametrosMestre.
Value ValorDoMestre(const Field& f) {
  if (IsDateType(f.DataType()))
    return f.IsNull() ? Value::FromDateTime(EncodeDate(1890, 1, 1)) : Value::FromDateTime(f.AsDateTime());
  if (f.IsNull()) {
    if (IsIntegerType(f.DataType())) return Value(int64_t{0});
    if (f.DataType() == FieldType::dtDouble || f.DataType() == FieldType::dtSingle || IsDecimalType(f.DataType()))
      return Value(0.0);
    return Value();
  }
  if (IsTextType(f.DataType()) || f.DataType() == FieldType::dtGUID) return Value(f.AsString());
  return f.AsValue();
}

// Zero is not empty; only null and zero-length text are.
bool Vazio(const Value& v) {
  if (v.IsNull()) return true;
  const auto* s = std::get_if<std::string>(&v.Raw());
  return s != nullptr && s->empty();
}

// Takes each value from the master's current record or, with the master closed, from the
// parameters of the previous run.
void ParametrosMestre(TTBSqlEntrada& e, const std::vector<Elo>& elos, Params& params) {
  for (const Elo& elo : elos) {
    Value v;
    if (e.mestre->Active()) {
      v = ValorDoMestre(e.mestre->FieldByName(elo.mestre));
    } else if (const Params::Entry* antes = e.anteriores.Find(elo.param)) {
      v = antes->value;
    }
    if (Vazio(v)) {
      const std::string tipo = TipoDicionario(e, elo.indice);
      if (TipoData(tipo))
        v = Value::FromDateTime(EncodeDate(1, 1, 1));
      else
        v = TipoTexto(tipo) ? Value("0") : Value(int64_t{0});
    }
    params.Set(elo.param, std::move(v));
  }
}

void Acrescenta(Params& destino, const Params& origem) {
  for (const Params::Entry& p : origem.Entries()) {
    // Nulls take their own route so that the declared type travels with them.
    if (p.value.IsNull())
      destino.SetNull(p.name, p.nullType);
    else
      destino.Set(p.name, p.value);
  }
}

std::string Monta(TTBSqlEntrada& e, const SqlDialect& d, TTBSql& r) {
  const std::string tabela = NomeSql(d, TabelaSemDB(e.tableName));
  std::string ordem;
  if (!Trim(e.indexFieldNames).empty())
    for (const std::string& item : Separa(e.indexFieldNames, ';'))
      if (!Trim(item).empty()) ordem += (ordem.empty() ? "" : ",") + NomeIndice(d, item);
  std::string sql;
  if (e.tipo == TTipoSql::TSSql) sql = "Select " + ListaSelect(e, d, r.camposSelect) + " from " + tabela;
  if (e.tipo == TTipoSql::TSUpdate) sql = "Update " + tabela + " set " + e.camposSlq;
  if (e.tipo == TTipoSql::TSDelete) sql = "Delete from " + tabela;
  bool temWhere = false;
  // The parentheses stop an "or" inside the caller's filter from escaping the conditions joined
  // after it.
  if (!e.filter.empty() && e.filtered) Condicao(sql, temWhere, "(" + e.filter + ")");
  const std::vector<Elo> elos = ElosMestre(e);
  for (const Elo& elo : elos) Condicao(sql, temWhere, CondicaoMestre(e, NomeSql(d, elo.indice), elo.param));
  if (!Trim(e.filtro2).empty() && e.filtered) {
    Condicao(sql, temWhere, "(" + e.filtro2 + ")");
    Acrescenta(r.params, e.filtro2Params);
  }
  // Unlike the other two filters, this one applies even when filtered is off.
  if (!Trim(e.filtro3).empty()) {
    Condicao(sql, temWhere, "(" + e.filtro3 + ")");
    Acrescenta(r.params, e.filtro3Params);
  }
  // The words are looked for in the whole upper-cased statement, and one hit is enough to drop the
  // ordering, which updates, deletes and single-row totals have no use for.
  const std::string u = UpperCase(sql);
  bool semOrdem = false;
  for (const char* p : {"SUM", "MAX", "COUNT", "INSERT", "UPDATE", "DELETE"}) semOrdem = semOrdem || Contem(u, p);
  if (!ordem.empty() && !semOrdem) sql += " order by " + ordem;
  if (!elos.empty()) ParametrosMestre(e, elos, r.params);
  // The search runs on upper-cased text, so :DataAgora is found in any case. It is bound to the
  // moment the statement is built.
  if (Contem(u, ":DATAAGORA")) r.params.Set("DATAAGORA", Value::FromDateTime(Now()));
  return sql;
}

}  // namespace

ErroMontaSQL::ErroMontaSQL(const std::string& motivo)
    : std::runtime_error("Erro ao Montar SQL Table. Erro: " + motivo) {}

// "Clientes.db" becomes "Clientes": the suffix is matched in any case and the rest keeps its own.
std::string TabelaSemDB(std::string_view tableName) {
  std::string t(tableName);
  if (Contem(UpperCase(t), ".DB") && t.size() >= 3) t.resize(t.size() - 3);
  return t;
}

// Without ignored fields the caller's list is used as written, in upper case. With them the list
// is filtered from the dictionary, in dictionary order. If no field results, the answer is "*".
std::string MontaCamposSelect(const TTBSqlEntrada& e, const SqlDialect& d, std::vector<std::string>& select) {
  std::string resultado;
  const auto anexa = [&](const std::string& nome) {
    resultado += (resultado.empty() ? "" : ",") + nome;
    AdicionaUnico(select, UpperCase(Trim(nome)));
  };
  if (Trim(e.camposSQLIgnorados).empty()) {
    const std::string campos = Trim(e.camposSlq);
    // Returns before the clear below, so the recorded names stay as they were.
    if (campos.empty() || campos == "*") return "*";
    select.clear();
    for (const std::string& parte : util::SeparaValorPorDelimitador(",", e.camposSlq + ","))
      if (!Trim(parte).empty()) anexa(UpperCase(parte));
  } else if (e.tabela != nullptr) {
    const std::string quer = UpperCase(Trim(e.camposSlq).empty() ? "*" : e.camposSlq) + ",";
    const std::string ignora = UpperCase(e.camposSQLIgnorados) + ",";
    for (const TSatrib& a : e.tabela->Campos) {
      const std::string n = UpperCase(a.Campo);
      // The comma after the name marks where it ends in the list. Fields starting with U_ come in
      // even when ignored: with "*" wanted and OBS ignored, CODIGO, OBS and U_COR give CODIGO and
      // U_COR.
      const bool toma = (Contem(quer, n + ",") || Contem(quer, "*")) && !Contem(ignora, n + ",");
      if (toma || n.rfind("U_", 0) == 0) anexa(NomeSql(d, n));
    }
  }
  return Trim(resultado).empty() ? "*" : resultado;
}

// The entry is not const because Monta may change its company list. The result keeps both the text
// as built and the one adjusted to the database type.
TTBSql MontaSQLTabela(TTBSqlEntrada& entrada, util::TTipoBanco tipoBanco, const SqlDialect& dialect) {
  TTBSql r;
  try {
    r.commandText = Monta(entrada, dialect, r);
  } catch (const std::exception& e) {
    throw ErroMontaSQL(e.what());
  }
  // This check stands outside the try, so its message is not wrapped a second time.
  if (Trim(r.commandText).empty()) throw ErroMontaSQL("Error Message");
  r.sql = util::AjustaSelectFrist(tipoBanco, r.commandText);
  return r;
}

}  // namespace vyn::data
