// Copying catalogue records between the companies of one database, and
// the company pick list.
#include "framework/util/db/sincronismo.h"

#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/regional.h"
#include "framework/data/facade/juv_connection.h"
#include "framework/data/connection/sql_dialect.h"
#include "framework/data/tb/tb.h"
#include "framework/data/facade/vyn_query.h"
#include "framework/util/globais.h"
#include "framework/util/notifier.h"
#include "framework/util/texto_basico.h"

namespace vyn::util {
namespace {

using data::Params;
using data::TJUVConnection;
using data::TTB;

// A table or column name as the statements take it (quoted where needed);
// one that no quoting makes a name throws std::invalid_argument.
std::string Nome(const TJUVConnection& conexao, const std::string& nome) {
  // Names cannot be bound as parameters, so each one that goes into a statement's text passes
  // through here first.
  return data::NomeSql(conexao.Dialect(), nome);
}

TJUVConnection& Conexao(const TTB& tb) {
  if (tb.Connection() == nullptr) throw DataSetError("Connection não definido para " + tb.Name());
  return *tb.Connection();
}

// Fields of another kind, such as calculated ones, and read-only fields are not copied.
bool Modificavel(const Field& f) { return f.Kind() == FieldKind::fkData && !f.readOnly; }

bool NaoSincroniza(const std::string& nome) {
  const auto& lista = Globais().XCamposNaoSincronizar;
  if (!lista) return false;
  // Only the field's name is upper-cased; the list's entries are compared as they stand, so an
  // entry has to be in upper case to match. Without a list no field is held back.
  const std::string u = UpperCase(nome);
  for (const std::string& s : *lista)
    if (s == u) return true;
  return false;
}

// Companies above 1, in the order the database gives them.
std::vector<int64_t> EmpresasDestino(TJUVConnection& conexao, const std::string& nome) {
  // The properties are set before Loaded and Open. The filter leaves out company 1, the one whose
  // record holds the synchronisation settings. The codes are copied into a vector, so the table
  // can be closed before the copying starts.
  TTB empresas(nome);
  empresas.SetConnection(&conexao);
  empresas.SetTableName("TEMPRESA");
  empresas.Set_CamposSlq("codigo");
  empresas.PacketRecords = -1;
  empresas.SetSqlFilter("codigo > 1");
  empresas.SetSqlFiltered(true);
  empresas._TabelaVaziaPrimeiraExecucao = false;
  empresas.Loaded();
  empresas.Open();
  std::vector<int64_t> codigos;
  for (empresas.First(); !empresas.Eof(); empresas.Next()) codigos.push_back(empresas.FieldByName("codigo").AsInteger());
  empresas.Close();
  return codigos;
}

// Positions `alvo` on the company's record (inserting it where missing),
// copies the source's fields into it and sends it.
void GravaNaEmpresa(TTB& alvo, const TTB& origem, int64_t empresa, const std::string& condicao, const Params& params,
                    bool comExclusoes) {
  // Editing the record when it is found makes a repeated synchronisation update the copy instead
  // of adding another. The condition therefore has to single out one record of the target company.
  if (alvo.PosicionaTB(condicao, params, false))
    alvo.Edit();
  else
    alvo.Insert();
  for (size_t i = 0; i < origem.FieldCount(); ++i) {
    const Field& f = origem.FieldAt(i);
    if (!Modificavel(f) || (comExclusoes && NaoSincroniza(f.Name()))) continue;
    try {
      // The company's code is the one field not taken from the source: with the source's value the
      // record would be written back under the source's company.
      if (UpperCase(f.Name()) == "COD_EMPRESA")
        alvo.FieldByName(f.Name()).SetValue(Value(empresa));
      else
        alvo.FieldByName(f.Name()).SetValue(f.AsValue());
    } catch (const std::exception&) {
      // a field the target lacks, or a value it cannot take, stays behind
    }
  }
  // Each company's record is posted and sent before the next one starts, so when a later company
  // fails, the earlier ones have already been sent.
  alvo.Post();
  alvo.ApplyUpdates();
}

// The copy kept for the whole process, ready for the table it copies last.
struct Sincronismo {
  // Covers all the fields below. SincronizaCadastro holds it from Prepara to the end of the
  // copying, so calls on different threads run one after the other on the shared table.
  std::mutex mutex;
  std::unique_ptr<TTB> tb;
  TJUVConnection* conexao = nullptr;
  std::vector<std::string> parametros;  // of that connection: another one may take its place
  std::string tabela;
  std::vector<std::string> chaves;
};

Sincronismo& Cache() {
  static Sincronismo s;
  return s;
}

// A call for another table, or from another connection, rebuilds the copy:
// its fields are those of the table there. Nothing is kept of a rebuild
// that fails.
void Prepara(Sincronismo& s, const std::string& tabela, TTB& origem) {
  TJUVConnection& conexao = Conexao(origem);
  // Reused only when table, connection address and connection parameters are all the same as at
  // the last rebuild.
  if (s.tb && s.tabela == tabela && s.conexao == &conexao && s.parametros == conexao.Params()) return;
  // Without its key every company's first row would be overwritten.
  std::vector<std::string> chaves;
  SeparaValorStringTStrings(origem.IndicePrimario(), chaves, true);
  if (chaves.empty()) throw DataSetError(origem.TableName() + " não tem índice primário no dicionário");
  // Called only for its check: a key name that cannot be used throws here, before the kept copy is
  // touched.
  for (const std::string& c : chaves) Nome(conexao, c);
  auto tb = std::make_unique<TTB>("TBSincronismo");
  tb->_AplicaUpdates = false;
  tb->SetConnection(&conexao);
  tb->SetTableName(tabela);
  tb->Loaded();
  // The shared state is changed only after the new table has loaded; an exception before this
  // point leaves the former copy with its own table name and keys.
  s.parametros = conexao.Params();
  s.tb = std::move(tb);
  s.conexao = &conexao;
  s.tabela = tabela;
  s.chaves = std::move(chaves);
}

// A key the scripts give as a number may stand for a code kept as text:
// sent as text, it matches either kind of column.
Value ValorDaChave(const Value& v) {
  return std::holds_alternative<int64_t>(v.Raw()) ? Value(v.AsString()) : v;
}

}  // namespace

bool ConfiguradoSincronizacao(TJUVConnection& conexao, const std::string& coluna) {
  data::VYNQuery q(&conexao);
  q.SetSQL("select " + Nome(conexao, coluna) + " from tempresa where codigo = 1");
  const MemTable& r = q.Open();
  // Answers false when company 1 has no record, or when the setting is NULL or anything other than
  // 1. The answer is worked out before Close because `r` refers to the query's rows.
  const bool sim = r.RowCount() > 0 && !r.Get(0, size_t{0}).IsNull() && r.Get(0, size_t{0}).AsInteger() == 1;
  q.Close();
  return sim;
}

bool ValidaSincronizacao(const TTB& tb, const std::string& coluna) {
  // The source's code is read only when the setting is on; only a record whose codigo is 1 passes.
  return ConfiguradoSincronizacao(Conexao(tb), coluna) && tb.FieldByName("codigo").AsInteger() == 1;
}

// The table name is checked first, so a bad one throws even when synchronisation is off. A source
// without a company code, or a setting that is off, ends the call without effect. `extra` is
// appended as it stands to the end of the condition, so it has to bring its own leading " and ";
// the unnamed number is not used.
void SincronizaCadastro(const std::string& tabela, int, const std::string& coluna, TTB& origem,
                        const std::string& extra) {
  Nome(Conexao(origem), tabela);
  if (origem.FieldByName("cod_empresa").AsInteger() == 0) return;
  if (!ConfiguradoSincronizacao(Conexao(origem), coluna)) return;
  const std::vector<int64_t> empresas = EmpresasDestino(Conexao(origem), "TBEmpresaSinc");
  Sincronismo& s = Cache();
  std::lock_guard lock(s.mutex);
  Prepara(s, tabela, origem);
  try {
    std::string chave;
    Params params;
    // Starts at 1 because the first key field is taken to be the company, which the condition
    // already names. Keys COD_EMPRESA and CODIGO give "cod_empresa = :XSINC_EMPRESA and CODIGO =
    // :XSINC_CHAVE1", before any quoting.
    for (size_t i = 1; i < s.chaves.size(); ++i) {
      const std::string nome = "XSINC_CHAVE" + std::to_string(i);
      chave += " and " + Nome(*s.conexao, s.chaves[i]) + " = :" + nome;
      params.Set(nome, origem.FieldByName(s.chaves[i]).AsValue());
    }
    for (const int64_t empresa : empresas) {
      // Only the company changes from one round to the next; the key values set above serve all of
      // them.
      params.Set("XSINC_EMPRESA", Value(empresa));
      GravaNaEmpresa(*s.tb, origem, empresa, "cod_empresa = :XSINC_EMPRESA" + chave + extra, params, true);
    }
  } catch (...) {
    // The table outlives the call, so it is closed on the failing path too, still under the lock.
    s.tb->Close();
    throw;
  }
  s.tb->Close();
}

// Finds the record by one of three conditions: `condicaoA`, with `condicaoC` added when given;
// otherwise the code together with `campoB` = `condicaoC`; otherwise the code alone. So
// `condicaoC` is a whole condition in the first form but the right side of a comparison in the
// second, and `campoB` counts only there. These texts go into the SQL as they stand.
void SincronizaCadastroComCodigoString(const std::string& tabela, const std::string& codigo,
                                       const std::string& coluna, TTB& origem, const std::string& condicaoA,
                                       const std::string& campoB, const std::string& condicaoC) {
  Nome(Conexao(origem), tabela);
  if (origem.FieldByName("cod_empresa").AsInteger() == 0) return;
  if (!ConfiguradoSincronizacao(Conexao(origem), coluna)) return;
  const std::vector<int64_t> empresas = EmpresasDestino(Conexao(origem), "");
  const bool comA = !condicaoA.empty(), comC = !condicaoC.empty();
  std::string k;
  if (!comA) {
    // The code field is needed only without `condicaoA`, so a source that lacks one is refused
    // only in that case.
    k = Trim(origem.AutoIncremento);
    if (k.empty()) throw DataSetError(origem.Name() + " não tem campo de código para o sincronismo");
    k = Nome(Conexao(origem), k);
  }
  // A table of its own for each call, so neither the lock nor the kept copy of SincronizaCadastro
  // is involved.
  TTB alvo;
  alvo._AplicaUpdates = false;
  alvo.SetConnection(&Conexao(origem));
  alvo.SetTableName(tabela);
  alvo.Loaded();
  alvo.Open();
  for (const int64_t empresa : empresas) {
    Params params{{"XSINC_EMPRESA", Value(empresa)}};
    std::string condicao;
    if (comA) {
      condicao = "(cod_empresa = :XSINC_EMPRESA) and " + condicaoA + (comC ? " and " + condicaoC : "");
    } else if (comC) {
      condicao = "cod_empresa = :XSINC_EMPRESA and " + k + " = :XSINC_CODIGO and " + campoB + " = " + condicaoC;
      params.Set("XSINC_CODIGO", Value(codigo));
    } else {
      condicao = "(cod_empresa = :XSINC_EMPRESA) and (" + k + " = :XSINC_CODIGO)";
      params.Set("XSINC_CODIGO", Value(Trim(codigo)));
    }
    // The false lets the fields of the do-not-synchronise list be copied as well, unlike in
    // SincronizaCadastro.
    GravaNaEmpresa(alvo, origem, empresa, condicao, params, false);
  }
}

namespace {

// Deletes pass their errors on whatever the connection's setting for
// direct statements: a delete missed in one company must not pass unseen.
void ExcluiDireto(TJUVConnection& conexao, const std::string& sql, const Params& params) {
  data::VYNQuery q(&conexao);
  q.SetSQL(sql);
  q.Parameters() = params;
  // The setting belongs to the connection, which others use too, so the former value is put back
  // on both the normal and the failing path.
  const bool exibe = conexao.GetExibeMsgErroExecuteDirect();
  conexao.SetExibeMsgErroExecuteDirect(true);
  try {
    conexao.ExecuteDirect(q);
  } catch (...) {
    conexao.SetExibeMsgErroExecuteDirect(exibe);
    throw;
  }
  conexao.SetExibeMsgErroExecuteDirect(exibe);
}

}  // namespace

// Removes the copies in the companies other than `empresa`. With `valida` the source must also be
// the record with codigo 1; without it only the setting decides. A null key is refused before
// anything else, and the names are checked even when synchronisation is off.
void SincronizaExcluir(TTB& origem, const std::string& tabela, const std::string& campoChave,
                       const Value& valorChave, const std::string& coluna, const std::string& extra, int empresa,
                       bool valida) {
  if (valorChave.IsNull()) throw std::runtime_error("Erro na chamada da função de sincronismo" + tabela);
  const std::string nomeTabela = Nome(Conexao(origem), tabela), nomeChave = Nome(Conexao(origem), campoChave);
  if (!ConfiguradoSincronizacao(Conexao(origem), coluna)) return;
  if (valida && !ValidaSincronizacao(origem, coluna)) return;
  // Key 12 and company 1 delete the rows whose key is "12" in every company but 1.
  std::string sql = "Delete from " + nomeTabela + " where " + nomeChave +
                    " = :XSINC_CHAVE and not(cod_empresa = :XSINC_EMPRESA) ";
  // The " and " is added here, so this `extra` comes without one, unlike that of
  // SincronizaCadastro.
  if (!extra.empty()) sql += " and " + extra;
  ExcluiDireto(Conexao(origem), sql,
               Params{{"XSINC_CHAVE", ValorDaChave(valorChave)}, {"XSINC_EMPRESA", Value(int64_t{empresa})}});
}

void SincronizaExcluirComCodigoString(TTB& origem, const std::string& tabela, const std::string&,
                                      const std::string& codigo, const std::string& coluna) {
  const std::string nomeTabela = Nome(Conexao(origem), tabela);
  if (!ValidaSincronizacao(origem, coluna)) return;
  // There is no company in this condition: the rows with the code are deleted whatever company
  // they belong to.
  ExcluiDireto(Conexao(origem), "Delete from " + nomeTabela + " Where Codigo = :XSINC_CODIGO",
               Params{{"XSINC_CODIGO", Value(codigo)}});
}

void MsgErroSincronizacao(const TTB& tb) {
  TTB empresa;
  empresa.SetConnection(&Conexao(tb));
  empresa.SetTableName("TEMPRESA");
  empresa.Set_CamposSlq("NOME");
  empresa.SetSqlFilter("codigo = 1");
  empresa.SetSqlFiltered(true);
  empresa._TabelaVaziaPrimeiraExecucao = false;
  empresa.Loaded();
  empresa.Open();
  // Read before Close; without a record for company 1 the message simply ends without a name.
  const std::string nome = empresa.IsEmpty() ? std::string() : empresa.FieldByName("NOME").AsString();
  empresa.Close();
  MsgInfo("Para inclusão, alteração ou exclusão desse cadastro favor alterar para empresa " + nome, 396, 860);
}

void CarregaEmpresas(TJUVConnection& conexao, DataSet& lista, const DataSet& atual) {
  data::VYNQuery q(&conexao);
  q.SetSQL("select tempresa.codigo, tempresa.nome from tempresa");
  // `r` refers to the query's rows, so the query is closed only after the list has been filled.
  const MemTable& r = q.Open();
  lista.Close();
  lista.Open();
  const int64_t corrente = atual.FieldByName("codigo").AsInteger();
  for (size_t i = 0; i < r.RowCount(); ++i) {
    const Value& codigo = r.Get(i, size_t{0});
    lista.Append();
    // 1 for the company the user is in, 0 for the others; a NULL code is never taken for the
    // current one.
    lista.FieldByName("selecao").SetValue(Value(int64_t{!codigo.IsNull() && codigo.AsInteger() == corrente}));
    lista.FieldByName("codigo").SetValue(codigo);
    lista.FieldByName("nome").SetValue(r.Get(i, size_t{1}));
    lista.Post();
  }
  lista.First();
  q.Close();
}

void SelecionaEmpresa(DataSet& lista, const DataSet& atual) {
  lista.Edit();
  Field& selecao = lista.FieldByName("SELECAO");
  const bool corrente = lista.FieldByName("codigo").AsInteger() == atual.FieldByName("codigo").AsInteger();
  // Switches the mark between 0 and 1, except that the current company always ends up at 1 and so
  // cannot be deselected.
  selecao.SetValue(Value(int64_t{selecao.AsInteger() == 0 || corrente}));
  lista.Post();
}

std::string EmpresasAgrupadas(DataSet& lista) {
  // The loop moves the list's cursor, so the row is remembered and restored; 0 stands for no row
  // to go back to.
  const RowId marca = lista.GetBookmark();
  std::string codigos;
  lista.DisableControls();
  try {
    // With companies 1 and 3 marked the result is "1,3"; with none marked it is empty.
    for (lista.First(); !lista.Eof(); lista.Next())
      if (lista.FieldByName("selecao").AsInteger() == 1)
        codigos += (codigos.empty() ? "" : ",") + lista.FieldByName("CODIGO").AsString();
    if (marca != 0) lista.GotoBookmark(marca);
  } catch (...) {
    lista.EnableControls();
    throw;
  }
  lista.EnableControls();
  return codigos;
}

}  // namespace vyn::util
