/*
 * Brings database tables and indexes in line with the description held in the dictionary tables,
 * and carries a few table-related file tasks. Most methods read the dictionary with Le, build the
 * statement text through the helpers of tb_ddl_textos.h and run it through Executa, which
 * remembers the last statement. Rebuilding or updating a table goes through EmUmaTransacao, which
 * uses that memory to log the statement that failed. Lookups that take no connection go to the one
 * of the wrapped table, so it must be set for them. The backup and file-deleting methods work
 * under XPathAlias, which AchaPathAlias fills.
 */
#include "framework/data/tb/tb_ddl.h"

#include <fnmatch.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <stdexcept>

#include "core/register_log.h"
#include "framework/data/tb/tb.h"
#include "framework/data/tb/tb_ddl_textos.h"
#include "framework/data/connection/transacao.h"
#include "framework/util/globais.h"
#include "framework/util/notifier.h"
#include "framework/util/texto_pastas.h"

namespace vyn::data {

namespace fs = std::filesystem;

namespace {

// The cast to unsigned char is required, since std::toupper is undefined for negative values and
// accented bytes can be negative in a char.
std::string Maiusculas(std::string_view s) {
  std::string r(s);
  for (char& c : r) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return r;
}

bool Iguais(std::string_view a, std::string_view b) { return Maiusculas(a) == Maiusculas(b); }

MemTable Le(TJUVConnection& c, const ConsultaDDL& q) { return c.Link().Query(q.sql, q.params); }

std::string Texto(const MemTable& t, const MemTable::Row& row, std::string_view coluna) {
  return row[t.ColumnIndex(coluna)].AsString();
}

// Takes the first cell of the first row as a count; an empty result counts as zero.
int64_t PrimeiroTotal(const MemTable& t) { return t.IsEmpty() ? 0 : t.Rows()[0][0].AsInteger(); }

// The table's kind, refused unless this system can connect to it.
TTipoBanco Tipo(TJUVConnection& c) {
  const TTipoBanco tipo = c.TipoBanco();
  RecusaTipoDDL(tipo);
  return tipo;
}

// Written to the working folder and truncated each time, so the file holds only the latest script.
void GravaScript(const std::string& script) {
  std::ofstream out("erroCria.sql", std::ios::binary | std::ios::trunc);
  if (out) out << script;  // a folder we cannot write to is no reason to stop
}

// A bare file name or pattern: nothing that leaves the folder.
bool ArquivoSoNome(std::string_view nome) {
  return !nome.empty() && nome.find('/') == std::string_view::npos && nome.find('\\') == std::string_view::npos &&
         nome.find("..") == std::string_view::npos;
}

// "vendas.exe" gives "VENDAS" and "vendas" gives the same. If the link cannot be read the result
// is empty, not an exception.
std::string NomeDoExecutavel() {
  std::error_code ec;
  std::string nome = fs::read_symlink("/proc/self/exe", ec).filename().string();
  nome = Maiusculas(nome);
  if (nome.size() > 4 && nome.substr(nome.size() - 4) == ".EXE") nome.resize(nome.size() - 4);
  return nome;
}

}  // namespace

// The wrapped table's own connection wins over the alternative, and having neither is a
// logic_error. Called without an argument, it therefore requires the table to be connected.
TJUVConnection& TTBDDL::Propria(TJUVConnection* alternativa) const {
  if (tb_.Connection() != nullptr) return *tb_.Connection();
  if (alternativa != nullptr) return *alternativa;
  throw std::logic_error("TTB " + tb_.TableName() + " sem conexão");
}

// Without a connection on the table the database kind comes from the global setting, so the clause
// can be built before connecting.
std::string TTBDDL::Campo(std::string_view campo, int obrigatorio, std::string_view tamanho, std::string_view padrao,
                          std::string_view calculo) const {
  const TTipoBanco tipo = tb_.Connection() ? tb_.Connection()->TipoBanco() : util::Globais().XTipoBanco;
  return CampoDDL(tipo, campo, obrigatorio, tamanho, padrao, calculo);
}

// The statement is stored before it runs, so when it throws, ultimo_ names the failing one.
void TTBDDL::Executa(TJUVConnection& conexcao, const std::string& sql) {
  ultimo_ = sql;
  conexcao.ExecuteDirect(sql);
}

// Runs the steps and commits, or undoes and logs them. Inside a transaction of the caller it works
// on a savepoint, so a failure here does not end the caller's work. The connection's message flag
// is forced on for the steps and put back on both paths; its earlier value decides how a failure
// is reported: thrown again when it was on, a false result when it was off. Callers that pass over
// the result notice a failure only in the first case.
bool TTBDDL::EmUmaTransacao(TJUVConnection& c, const std::function<void()>& passos) {
  Transacao transacao(c.Link(), Transacao::Modo::kSavepointSeAberta);
  const bool exibe = c.GetExibeMsgErroExecuteDirect();
  c.SetExibeMsgErroExecuteDirect(true);  // a failing step must stop the rest
  ultimo_.clear();
  try {
    passos();
    c.SetExibeMsgErroExecuteDirect(exibe);
    transacao.Commit();
    return true;
  } catch (const std::exception& e) {
    c.SetExibeMsgErroExecuteDirect(exibe);
    transacao.Desfaz();
    RegisterLog::Log("DDL (" + c.Name() + "): " + ultimo_ + " : " + e.what() + " (desfeito)", LogColor::clRed);
    if (exibe) throw;
    return false;
  }
}

// Compares without regard to letter case, because databases differ in how they return table names.
bool TTBDDL::ExisteTabela(TJUVConnection& conexcao, std::string_view tabela) {
  std::vector<std::string> lista;
  conexcao.GetTableNames(lista, true);
  return std::any_of(lista.begin(), lista.end(), [&](const std::string& n) { return Iguais(n, tabela); });
}

// Builds the whole create statement from the dictionary columns. For "CLIENTE" it starts with
// "Create Table CLIENTE (", or "Create Table BCLIENTE(" for the backup. A table the dictionary
// does not describe throws, so callers build the script before they drop anything.
std::string TTBDDL::Script(TJUVConnection& c, const std::string& nome, bool backup) {
  const TTipoBanco tipo = Tipo(c);
  const MemTable t = Le(c, ColunasSatribSql(nome));
  if (t.IsEmpty()) throw std::runtime_error("SAtrib da tabela " + nome + " não existe!");
  std::string script = backup ? "Create Table B" + nome + "(" : "Create Table " + nome + " (";
  bool primeira = true;
  for (const MemTable::Row& row : t.Rows()) {
    script += (primeira ? "" : ",") + NomeDDL(Texto(t, row, "NOME")) +
              CampoDDL(tipo, Texto(t, row, "TIPO"), static_cast<int>(row[t.ColumnIndex("CHAVE_DE_PESQUISA")].AsInteger()),
                       Texto(t, row, "TAMANHO"), Maiusculas(Texto(t, row, "VALOR_PADRAO")),
                       Maiusculas(Texto(t, row, "CALCULO")));
    primeira = false;
  }
  return script + " )";
}

// An existing table is left alone unless a backup is asked for, in which case the old "B" table is
// dropped first. A failing create is shown to the user and not passed on; a failure while building
// the script or dropping the old backup does reach the caller.
bool TTBDDL::CriaTabela(TJUVConnection& c, std::string_view nomeTabela, bool backup) {
  const std::string nome = NomeDDL(Maiusculas(nomeTabela));
  if (!backup && ExisteTabela(c, nome)) return false;
  const std::string script = Script(c, nome, backup);
  if (backup && ExisteTabela(c, "B" + nome)) Executa(c, ApagaTabelaSql("B" + nome));
  GravaScript(script);
  try {
    Executa(c, script);
  } catch (const std::exception& e) {
    GravaScript(script);
    util::MsgInfo(e.what(), 396, 860);
    util::MsgInfo("Erro ao criar tabela " + nome, 396, 860);
  }
  return false;
}

// Drops and creates the table anew; its rows are not carried over. The drop and the create share
// one transaction block, so a failed create makes EmUmaTransacao undo both.
void TTBDDL::ReCriaTabela(TJUVConnection& c, std::string_view nomeTabela) {
  const std::string nome = NomeDDL(Maiusculas(nomeTabela));
  const std::string script = Script(c, nome, false);  // no dictionary, nothing dropped
  GravaScript(script);
  try {
    EmUmaTransacao(c, [&] {
      if (ExisteTabela(c, nome)) Executa(c, ApagaTabelaSql(nome));
      Executa(c, script);
    });
  } catch (const std::exception& e) {
    util::MsgInfo(e.what(), 396, 860);
    util::MsgInfo("Erro ao criar tabela " + nome, 396, 860);
  }
}

// Drops the columns the dictionary no longer has and adds those it has gained. A column present on
// both sides is not altered, even if its type or size differs. The dictionary is read through the
// wrapped table's connection when there is one, while the changes run on c.
bool TTBDDL::AtualizaTabela(TJUVConnection& c, std::string_view tabela) {
  const std::string t = NomeDDL(Maiusculas(tabela));
  const TTipoBanco tipo = Tipo(c);
  TJUVConnection& propria = Propria(&c);
  const MemTable linhas = Le(propria, LinhasSatribSql(t));
  // Without a description every column but the "U_" ones would go.
  if (linhas.IsEmpty()) throw std::runtime_error("SAtrib da tabela " + t + " não existe!");
  std::vector<std::string> colunas;
  // The column list is read once, before any change; the adding loop below compares against this
  // list too.
  c.GetFieldNames({}, {}, t, {}, colunas);
  EmUmaTransacao(c, [&] {
    for (const std::string& coluna : colunas) {
      // Columns starting with "U_", in any letter case, are kept even though the dictionary does
      // not know them.
      if (Maiusculas(coluna).rfind("U_", 0) == 0) continue;
      if (PrimeiroTotal(Le(propria, ContaColunaSatribSql(t, coluna))) != 0) continue;
      // The default constraint and the index go before the column, because a database such as SQL
      // Server refuses to drop a column that something still depends on.
      if (const std::string s = SQLApagaConstraint(t, coluna); !s.empty()) Executa(c, s);
      if (const std::string s = SQLApagaIndice(t, coluna); !s.empty()) Executa(c, s);
      Executa(c, ApagaColunaSql(t, coluna));
    }
    for (const MemTable::Row& row : linhas.Rows()) {
      const std::string nome = Texto(linhas, row, "NOME");
      if (std::any_of(colunas.begin(), colunas.end(), [&](const std::string& n) { return Iguais(n, nome); })) continue;
      const std::string clausula =
          CampoDDL(tipo, Texto(linhas, row, "TIPO"), static_cast<int>(row[linhas.ColumnIndex("CHAVE_DE_PESQUISA")].AsInteger()),
                   Texto(linhas, row, "TAMANHO"), Maiusculas(Texto(linhas, row, "VALOR_PADRAO")),
                   Maiusculas(Texto(linhas, row, "CALCULO")));
      // Aggregates and words without a column type are not stored columns.
      if (!clausula.empty()) Executa(c, AdicionaColunaSql(t, nome, clausula));
    }
  });
  return false;
}

bool TTBDDL::ExisteIndicePrimario(TJUVConnection& xConnection, std::string_view tabela) {
  // ODBC is answered here, before Tipo gets the chance to refuse the connection.
  if (xConnection.TipoBanco() == TTipoBanco::tbODBC) return false;
  return PrimeiroTotal(Le(Propria(&xConnection), ExisteIndicePrimarioSql(Tipo(xConnection), tabela))) > 0;
}

// True means there is nothing left to do: the key exists, the dictionary names no key fields, or
// the index was just created. False means duplicate rows stand in the way, and pMsgErro lists
// them. A failure of the create statement itself is thrown.
bool TTBDDL::CriaIndicePrimario(TJUVConnection& c, std::string_view tabela, std::string& pMsgErro) {
  pMsgErro.clear();
  const std::string t = NomeDDL(Maiusculas(tabela));
  if (ExisteIndicePrimario(c, t)) return true;
  std::vector<std::string> chaves;
  const MemTable k = Le(c, ChavesSatribSql(t));
  for (const MemTable::Row& row : k.Rows()) chaves.push_back(Texto(k, row, "nome"));
  if (chaves.empty()) return true;
  const std::string lista = ListaDDL(chaves);
  if (PrimeiroTotal(c.Link().Query(DuplicadosContaSql(t, lista, false))) != 0) {
    const MemTable d = c.Link().Query(DuplicadosListaSql(t, lista));
    pMsgErro = "Registros encontrados abaixo estão duplicados, impossibilitando a criação da chave primária: ";
    for (const MemTable::Row& row : d.Rows()) {
      std::string linha;
      // Each duplicate becomes one line such as "COD_EMPRESA:1 CODIGO:25". The values are taken by
      // position, so the listing query must return the key columns first and in the order of
      // chaves.
      for (size_t i = 0; i < chaves.size(); ++i) linha += (i ? " " : "") + chaves[i] + ":" + row[i].AsString();
      pMsgErro += "\r\n" + linha;
    }
    return false;
  }
  Executa(c, CriaIndicePrimarioSql(t, lista));
  return true;
}

// Asks the wrapped table's connection, not one given by the caller, and throws when there is none.
// On ODBC the index is reported as absent.
bool TTBDDL::verificaIndice(std::string_view tabela, std::string_view nomeIndice) {
  TJUVConnection& c = Propria();
  if (c.TipoBanco() == TTipoBanco::tbODBC) return false;
  return PrimeiroTotal(Le(c, VerificaIndiceSql(Tipo(c), tabela, nomeIndice))) > 0;
}

std::string TTBDDL::DropIndexInstrucao(std::string_view tabela, std::string_view indice) const {
  const TTipoBanco tipo = tb_.Connection() ? tb_.Connection()->TipoBanco() : util::Globais().XTipoBanco;
  return DropIndexInstrucaoSql(tipo, tabela, indice);
}

// Returns the statement without running it. Empty text means there is nothing to drop, either
// because this database kind has no such query or because the column has no default constraint;
// AtualizaTabela tests for that.
std::string TTBDDL::SQLApagaConstraint(std::string_view pTabela, std::string_view pCampo) {
  TJUVConnection& c = Propria();
  const ConsultaDDL q = ConstraintPadraoSql(Tipo(c), pTabela, pCampo);
  if (q.sql.empty()) return {};
  const MemTable t = Le(c, q);
  if (t.IsEmpty()) return {};
  const std::string nome = Texto(t, t.Rows()[0], "DEFAULT_CONSTRAINT_NAME");
  return nome.empty() ? std::string() : ApagaConstraintSql(pTabela, nome);
}

// Like SQLApagaConstraint, only builds the statement and returns empty text when the column has no
// index.
std::string TTBDDL::SQLApagaIndice(std::string_view pTabela, std::string_view pCampo) {
  TJUVConnection& c = Propria();
  const TTipoBanco tipo = Tipo(c);
  const MemTable t = Le(c, IndiceDoCampoSql(tipo, pTabela, pCampo));
  if (t.IsEmpty()) return {};
  return ApagaIndiceDoCampoSql(tipo, pTabela, Texto(t, t.Rows()[0], "INDICE"));
}

// Recreates every index the dictionary lists for the table. A problem with one index does not stop
// the others: its text is added to the result, one per line, and the loop goes on. An empty result
// means no such problem was found.
std::string TTBDDL::CriaIndiceSecundarios(TJUVConnection& c, std::string_view tabela) {
  const std::string t = NomeDDL(Maiusculas(tabela));
  const TTipoBanco tipo = Tipo(c);
  std::string erros;
  const auto erro = [&](const std::string& texto) { erros += (erros.empty() ? "" : "\r\n") + texto; };
  const MemTable indices = Le(c, IndicesSindsecSql(t));
  for (const MemTable::Row& row : indices.Rows()) {
    const std::string indice = Texto(indices, row, "NOME");
    const bool unico = row[indices.ColumnIndex("TIPO")].AsInteger() == 1;
    std::vector<std::string> campos;
    const MemTable a = Le(c, ColunasSindsecaSql(t, indice));
    for (const MemTable::Row& r : a.Rows()) campos.push_back(Texto(a, r, "CAMPO"));
    // A name that cannot be placed in DDL refuses this index only.
    try {
      // Both calls are made only for their checks, and the results are dropped. They come before
      // the old index is removed, so a bad name leaves it in place.
      NomeDDL(indice);
      ListaDDL(campos);
    } catch (const DatabaseError& e) {
      erro("Erro criando indice secundario " + indice + " do arquivo:" + t + " (" + e.what() + ")");
      continue;
    }
    // Index names are per schema on PostgreSQL: another table's would clash.
    if (const ConsultaDDL q = IndiceEmOutraTabelaSql(tipo, t, indice); !q.sql.empty()) {
      const MemTable outra = Le(c, q);
      if (!outra.IsEmpty()) {
        erro("Erro criando indice secundario " + indice + " do arquivo:" + t + " (nome já usado na tabela " +
             outra.Rows()[0][0].AsString() + ")");
        continue;
      }
    }
    if (verificaIndice(t, indice)) Executa(c, DropIndexInstrucaoSql(tipo, t, indice));
    // An index without columns in the dictionary ends here, after its existing copy has been
    // dropped.
    if (campos.empty()) continue;
    const std::string colunas = ListaDDL(campos);
    const std::string sql = CriaIndiceSql(t, indice, colunas, unico);
    // Duplicates are counted first, so a unique index that cannot be built is reported by name and
    // not left to fail in the database.
    if (unico && PrimeiroTotal(c.Link().Query(DuplicadosContaSql(t, colunas, true))) != 0) {
      erro("Erro criando indice secundario UNIQUE " + indice + " do arquivo:" + t);
      continue;
    }
    try {
      // A failing create is shown together with its SQL but does not enter the returned text.
      Executa(c, sql);
    } catch (const std::exception& e) {
      util::MsgInfo(std::string(e.what()) + "\r" + sql, 396, 860);
    }
  }
  return erros;
}

// Secondary indexes are found through the dictionary, so one that exists only in the database
// stays. Each is looked up first, because dropping an absent index would fail.
void TTBDDL::ApagaInidices(TJUVConnection& c, std::string_view tabela, bool apagarIndicePrimario) {
  const std::string t = NomeDDL(Maiusculas(tabela));
  const TTipoBanco tipo = Tipo(c);
  if (apagarIndicePrimario) Executa(c, ApagaIndicePrimarioSql(t));
  const MemTable indices = Le(c, IndicesSindsecSql(t));
  for (const MemTable::Row& row : indices.Rows()) {
    const std::string indice = Texto(indices, row, "NOME");
    if (verificaIndice(t, indice)) Executa(c, DropIndexInstrucaoSql(tipo, t, indice));
  }
}

// Builds the condition that picks the current row by its primary key, and puts the values into
// params. With the key "COD_EMPRESA;CODIGO" on PEDIDO it gives "PEDIDO.COD_EMPRESA=:pChave0 and
// PEDIDO.CODIGO=:pChave1"; with xSincronizado the company is left out and CODIGO becomes pChave0.
// A table missing from the dictionary throws.
std::string TTBDDL::CondicaoChave(bool xSincronizado, Params& params) const {
  const std::string t = NomeDDL(tb_.TabelaSemDB());
  const auto dic = XTabelasSistema();
  const int pos = dic->PosTabela(t);
  if (pos < 0) throw std::runtime_error("Tabela " + t + " não está no dicionário");
  std::string condicao, resto = dic->Tabelas()[pos].IndicePrimario;
  int n = 0;
  while (!resto.empty()) {
    const size_t p = resto.find(';');
    const std::string campo = resto.substr(0, p);
    resto = p == std::string::npos ? std::string() : resto.substr(p + 1);
    if (xSincronizado && Iguais(campo, "COD_EMPRESA")) continue;
    // The names run from pChave0 to pChave99, so the hundred-and-first field is refused.
    if (n == 100) throw std::runtime_error("mais de 100 campos na chave de " + t);
    const std::string param = "pChave" + std::to_string(n++);
    condicao += (condicao.empty() ? "" : " and ") + t + "." + NomeDDL(campo) + "=:" + param;
    params.Set(param, tb_.FieldByName(campo).AsValue());
  }
  return condicao;
}

// Tells whether rows of other tables refer to the current row. For each reference in the
// dictionary it joins the two tables on their field pairs, narrows this one to the current key and
// counts. xMensagem receives the referring tables, each named once, even when a table refers
// through several fields.
bool TTBDDL::TemRestricaoIntegridade(std::string& xMensagem, bool xSincronizado) {
  TJUVConnection& c = Propria();
  const std::string t = NomeDDL(tb_.TabelaSemDB());
  Params params;
  const std::string chave = CondicaoChave(xSincronizado, params);
  const MemTable refs = Le(c, ReferenciasSatribSql(t));
  std::vector<std::string> tabelas;
  bool result = false;
  for (const MemTable::Row& row : refs.Rows()) {
    const std::string a = util::RemoverAcentosAnsi(Texto(refs, row, "ARQUIVO"));
    std::string sql;
    try {
      // In each pair CAMPOFILHO is a column of this table and CAMPOPAI one of the referring table.
      // A pair CODIGO and COD_CLIENTE between CLIENTE and PEDIDO gives "CLIENTE.CODIGO =
      // PEDIDO.COD_CLIENTE".
      const MemTable pares = Le(c, ParesSlookupSql(a, Texto(refs, row, "NOME")));
      std::string condicao;
      for (const MemTable::Row& p : pares.Rows())
        condicao += (condicao.empty() ? "" : " and ") + t + "." + NomeDDL(Texto(pares, p, "CAMPOFILHO")) + " = " +
                    NomeDDL(a) + "." + NomeDDL(Texto(pares, p, "CAMPOPAI"));
      sql = "Select count(*) as total from " + t + "," + NomeDDL(a) + " where " + condicao + " and " + chave;
      if (c.Link().QueryValue(sql, params).AsInteger() > 0) {
        result = true;
        if (std::none_of(tabelas.begin(), tabelas.end(), [&](const std::string& x) { return x == a; }))
          tabelas.push_back(a);
      }
    } catch (const std::exception& e) {
      // A reference whose query fails is shown to the user and adds nothing to the result; the
      // remaining ones are still checked.
      util::MsgInfo("Erro na função Tb.TemRestricaoIntegridade \r" + sql + "\r" + e.what(), 396, 860);
    }
  }
  xMensagem.clear();
  for (const std::string& a : tabelas) xMensagem += (xMensagem.empty() ? "" : "\r\n") + a;
  return result;
}

// Copies the rows of banco into the wrapped table one at a time, matching plain data fields by
// name and passing over the rest. Each row is posted and applied before the next is read, so a bad
// row is skipped or logged without losing the others.
void TTBDDL::AtualizaBanco(DataSet& banco) {
  tb_._VerificaSeCamposObrigatorios = false;
  int enviados = 0;
  for (banco.First(); !banco.Eof(); banco.Next()) {
    try {
      tb_.Append();
      for (size_t i = 0; i < banco.FieldCount(); ++i) {
        const Field& origem = banco.FieldAt(i);
        Field* destino = origem.Kind() == FieldKind::fkData ? tb_.FindField(origem.Name()) : nullptr;
        if (destino == nullptr || destino->Kind() != FieldKind::fkData) continue;
        try {
          destino->SetValue(origem.AsValue());
        } catch (const std::exception&) {
          // a value this field cannot take: the rest of the row still goes
        }
      }
      tb_.Post();
      if (tb_.ApplyUpdates() > 0) tb_.CancelUpdates();  // the row is skipped, not resent
    } catch (const std::exception& e) {
      // A failure can leave the table in the middle of an insert; cancelling returns it to
      // browsing so the next Append starts clean.
      if (tb_.State() != DataSetState::dsBrowse) tb_.Cancel();
      RegisterLog::Log("AtualizaBanco (" + tb_.TableName() + "): " + e.what(), LogColor::clRed);
    }
    // Counts rows tried, failed ones included, and reopens the connection after the 10000th, the
    // 20000th and so on.
    if (++enviados % 10000 == 0 && tb_.Connection() != nullptr) {
      tb_.Connection()->Close();
      tb_.Connection()->Open();
    }
  }
}

// ---- file utilities -----------------------------------------------------

void TTBDDL::AchaPathAlias() {
  TRegistro r;
  std::string valor = r.Ler("VYN", NomeDoExecutavel(), "RELATORIO");
  if (!valor.empty() && (valor.back() == '/' || valor.back() == '\\')) valor.pop_back();
  XPathAlias = valor;
}

void TTBDDL::CriaBackupTabela() {
  AchaPathAlias();
  const std::string nome = tb_.TableName();
  // The table name is used as a file name here, so one that contains a path separator or ".." is
  // refused before any folder is created.
  if (XPathAlias.empty() || !ArquivoSoNome(nome)) throw std::runtime_error("tabela sem arquivo: " + nome);
  const fs::path pasta = fs::path(XPathAlias) / "BACKUP";
  fs::create_directories(pasta);
  const auto copia = [&](const std::string& arquivo) {
    const fs::path origem = fs::path(XPathAlias) / arquivo;
    if (fs::exists(origem))
      fs::copy_file(origem, pasta / ("B" + arquivo.substr(1, 20)), fs::copy_options::overwrite_existing);
  };
  copia(nome);
  // Derives the name of the memo file that goes with the table: "CLIENTE.DB" loses three
  // characters and "CLIENTE.DBF" loses three and then the dot, so both lead to "CLIENTE.MB". A
  // file that does not exist is passed over by copia.
  std::string memo = nome.size() > 3 ? Maiusculas(nome.substr(0, nome.size() - 3)) : Maiusculas(nome);
  if (!memo.empty() && memo.back() == '.') memo.pop_back();
  copia(memo + ".MB");
  TJUVConnection* padrao = XConexaoPadrao();
  if (padrao != nullptr && ExisteTabela(*padrao, "CUSERCFG")) Executa(*padrao, "update CUSERCFG set DADOS = '-1'");
}

// Deletes the regular files of XPathAlias that match the pattern, ignoring letter case: "*.tmp"
// also takes "A.TMP". Subfolders are neither entered nor removed. Nothing happens while the folder
// is unset, so AchaPathAlias has to run first.
void TTBDDL::ApagaArquivos(std::string_view masc) {
  if (!ArquivoSoNome(masc)) throw std::invalid_argument("máscara inválida: '" + std::string(masc) + "'");
  if (XPathAlias.empty() || !fs::is_directory(XPathAlias)) return;
  const std::string padrao(masc);
  std::vector<fs::path> apagar;
  for (const fs::directory_entry& e : fs::directory_iterator(XPathAlias))
    if (e.is_regular_file() && ::fnmatch(padrao.c_str(), e.path().filename().c_str(), FNM_CASEFOLD) == 0)
      apagar.push_back(e.path());
  // The matches are collected before anything is deleted, because removing entries during the
  // iteration leaves it unspecified which ones the iterator still returns.
  for (const fs::path& p : apagar) fs::remove(p);
}

// False as long as XPathAlias is empty, whether or not the file exists.
bool TTBDDL::verificatmp() const { return !XPathAlias.empty() && fs::exists(fs::path(XPathAlias) / "atual.tmp"); }

std::string TTBDDL::PegaSysDir() {
  util::MsgInfo("implementar PegaSysDir", 396, 860);
  return {};
}

namespace {

// The mutex and the function it guards are local statics, created on first use, so a host may
// register its search even during static initialisation.
std::mutex& ProcuraMutex() {
  static std::mutex m;
  return m;
}
ProcuraJanela& Procura() {
  static ProcuraJanela procura;
  return procura;
}

}  // namespace

// Replaces the search used by ExisteJanela in the whole process. Passing an empty function removes
// it, and ExisteJanela then throws.
void SetProcuraJanela(ProcuraJanela procura) {
  std::lock_guard lock(ProcuraMutex());
  Procura() = std::move(procura);
}

// Keeps "no answer" apart from "no window": without a registered search, or when it returns
// nullopt, this throws, and false means the search ran and found none. The function is copied
// under the lock, so replacing it meanwhile does not disturb a call in progress.
bool TTBDDL::ExisteJanela(std::string_view classe, std::string_view janela) {
  ProcuraJanela procura;
  {
    std::lock_guard lock(ProcuraMutex());
    procura = Procura();
  }
  // Called outside the lock: the host may take its time.
  const std::optional<bool> achou = procura ? procura(classe, janela) : std::nullopt;
  if (!achou) throw std::runtime_error("not available on this platform");
  return *achou;
}

}  // namespace vyn::data
