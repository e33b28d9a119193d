// What the framework's connection does on connect, its data dictionary and
// its database routines.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <future>
#include <mutex>
#include <set>
#include <stdexcept>

#include "core/register_log.h"
#include "core/thread_pool.h"
#include "core/regional.h"
#include "framework/data/connection/connection_pool.h"
#include "framework/data/facade/juv_connection.h"
#include "framework/data/dictionary/registro.h"
#include "framework/data/facade/tini_rotinas.h"
#include "framework/data/connection/transacao.h"
#include "framework/data/facade/vyn_query.h"
#include "framework/util/notifier.h"

namespace vyn::data {
namespace {

namespace fs = std::filesystem;

constexpr const char* kFalhaConexao =
    "Não foi possível abrir o sistema pois ocorreu um problema com a conexão com banco de dados.\r\r"
    "Possíveis falhas: \r - Servidor SQL não iniciado\r - Problema com a rede\r - Bloqueio de Firewall\r\rErro: ";

// Dictionary loads take turns: the first loads, the others find it loaded.
std::mutex& CargaMutex() {
  // A local static is built on first use, under the language's own guard, so code running during
  // another file's static initialisation cannot reach it unbuilt.
  static std::mutex m;
  return m;
}

// The databases whose audit table this process has seen: a table once
// there is not looked for again on every connect.
std::mutex& AuditoriaMutex() {
  static std::mutex m;
  return m;
}
// Touched only while AuditoriaMutex is held. Keys are the link's DatabaseKey, so different
// databases are remembered apart.
std::set<std::string>& ComAuditoria() {
  static std::set<std::string> s;
  return s;
}

// Reads and indexes cache files while the connect's query runs; one
// long-lived thread, so its memory stays warm from one load to the next.
ThreadPool& LeitorDeCache() {
  // One thread is enough: the load that uses it runs while CarregarTabelasSistema holds
  // CargaMutex, so loads come one at a time.
  static ThreadPool pool(1, "dicionario");
  return pool;
}

// True for "412", false for "", "4.1", "-3" or " 12". CarregarTabelasSistema relies on it to keep
// separators and dots out of the cache file's name.
bool SoDigitos(std::string_view s) {
  return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos;
}

// Creating a file in a folder needs both write and search permission on it, hence W_OK together
// with X_OK.
bool Gravavel(const std::string& pasta) { return ::access(pasta.c_str(), W_OK | X_OK) == 0; }

// Without a home the cache goes to the shared temporary folder, in a folder
// of our own. "" when it is refused.
std::string PastaTemporariaDoCache() {
  const std::string pasta = PastaTemporariaPropria();
  if (pasta.empty())
    RegisterLog::Log("Cache do dicionário não usado: a pasta " + PastaTemporariaDoUsuario() + " não é só deste usuário",
                     LogColor::clRed);
  return pasta;
}

// The program's folder when we may write there, else the user's cache
// folder (made 0700), else one of our own in the temporary folder.
std::string PastaCache() {
  const std::string programa = PastaPrograma();
  if (Gravavel(programa)) return programa;
  // An empty variable counts as unset. With XDG_CACHE_HOME "/c" the folder is "/c/VYN"; with only
  // HOME "/home/u" it is "/home/u/.cache/VYN".
  const char* xdg = std::getenv("XDG_CACHE_HOME");
  const char* home = std::getenv("HOME");
  if (!(xdg && *xdg) && !(home && *home)) return PastaTemporariaDoCache();
  const std::string pasta = (xdg && *xdg ? std::string(xdg) : std::string(home) + "/.cache") + "/VYN";
  // Failures land in ec and are not examined: the path is returned all the same. If the folder
  // could not be made, CarregaDoCache finds no file there and the load goes to the database.
  std::error_code ec;
  fs::create_directories(pasta, ec);
  fs::permissions(pasta, fs::perms::owner_all, fs::perm_options::replace, ec);
  return pasta;
}

// Keeps one version's cache per folder: with atual "/c/VYN/412.tsg", "/c/VYN/411.tsg" goes and
// "/c/VYN/notas.txt" stays. The error-code overloads report a failed listing or removal without
// throwing; a listing error just ends the loop.
void ApagaOutrosCaches(const std::string& atual) {
  const fs::path pasta = fs::path(atual).parent_path();
  std::error_code ec;
  for (fs::directory_iterator it(pasta, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code e2;
    // symlink_status looks at the entry itself, so a symbolic link named like a cache is passed
    // over, not removed.
    if (it->path().extension() != ".tsg" || !fs::is_regular_file(it->symlink_status(e2))) continue;
    if (it->path() == fs::path(atual)) continue;
    fs::remove(it->path(), e2);
  }
}

// Columns of a result read by name (any letter case), found once.
class Colunas {
 public:
  // Keeps a reference, not a copy: the table must outlive this object.
  explicit Colunas(const MemTable& t) : t_(t) {}
  size_t operator()(std::string_view nome) const { return t_.ColumnIndex(nome); }
  std::string S(size_t row, size_t col) const { return t_.Get(row, col).AsString(); }
  int32_t I(size_t row, size_t col) const { return static_cast<int32_t>(t_.Get(row, col).AsInteger(0)); }
  // Flags are true for exactly 1; a stored 2 or -1 reads as false.
  bool B(size_t row, size_t col) const { return t_.Get(row, col).AsInteger(0) == 1; }

 private:
  const MemTable& t_;
};

// Turns two named columns into a vector of T, one element per row in the result's order. The
// member pointers say which fields receive them, so parent relations, lookups and list values
// share this code: a row with texto "Ativo" and valor "A" becomes a TSListaLookup with Texto
// "Ativo" and Valor "A".
template <class T>
std::vector<T> Pares(const MemTable& t, std::string_view a, std::string_view b, std::string T::*pa, std::string T::*pb) {
  Colunas c(t);
  const size_t ia = c(a), ib = c(b);
  std::vector<T> v(t.RowCount());
  for (size_t r = 0; r < v.size(); ++r) {
    v[r].*pa = c.S(r, ia);
    v[r].*pb = c.S(r, ib);
  }
  return v;
}

}  // namespace

// ---- connect ----------------------------------------------------------------

void TJUVConnection::Open() {
  if (Connected()) return;
  DoConnect();
}

// Drops the link only. The table list and the other values tied to the database stay until
// DoConnect resets them.
void TJUVConnection::Close() { link_.Close(); }

// Forgets what belonged to the previous database, opens the link, prepares the audit table on SQL
// Server and PostgreSQL, then loads the dictionary if asked. AbreLink has to come before the last
// two, as both run statements over the link.
void TJUVConnection::DoConnect() {
  funcaoFoneticaPronta_ = false;  // the new link may reach another database
  tipoBancoString_.clear();
  listaTabelas_.reset();
  try {
    AbreLink();
    const TTipoBanco tipo = TipoBanco();
    if (tipo == TTipoBanco::tbSQLServer || tipo == TTipoBanco::tbPostgreSQL) {
      try {
        // A transaction already open on the link is committed first, so the audit table is not
        // created inside it.
        if (link_.InTransaction()) link_.Commit();
      } catch (...) {
        util::FechaMensagem();
        throw;
      }
      util::FechaMensagem();
      CriaAuditoria();
    } else if (tipo == TTipoBanco::tbODBC) {
      tipoBancoString_ = "tbSQLServer";
    }
    if (carregarTabelasSistema_) CarregarTabelasSistema();
  } catch (const std::exception& e) {
    // Failures end here as a message and are not rethrown, so Open returns normally even when
    // connecting failed; its return is no proof of a connection.
    util::MsgInfo(kFalhaConexao + std::string(e.what()), 396, 860, false);
  }
}

// The mutex guards the set alone and is released during the database work, so a slow server does
// not hold up other connects. Two connects may therefore both find the database unlisted;
// inserting the same key twice still leaves one entry.
void TJUVConnection::CriaAuditoria() {
  const std::string banco = link_.DatabaseKey();
  {
    std::lock_guard lock(AuditoriaMutex());
    if (ComAuditoria().count(banco)) return;
  }
  if (!ExisteTabela("TLOG_SISTEMA")) {
    using Kind = FieldDefinition::Kind;
    ExecuteDirect(Dialect().CreateTableSql(
        {"TLOG_SISTEMA", {{"DATA", Kind::kDateTime, 0, false}, {"DESCRICAO", Kind::kString, 1000, false}}, "", {}}));
    // ExecuteDirect can log an error instead of throwing it, so the table is looked for again. A
    // database where the creation failed is not remembered, and the next connect tries anew.
    if (!ExisteTabela("TLOG_SISTEMA")) return;
  }
  std::lock_guard lock(AuditoriaMutex());
  ComAuditoria().insert(banco);
}

// ---- the dictionary ---------------------------------------------------------

void TJUVConnection::CarregarTabelasSistema() {
  // Tested before and after taking the mutex: the first test spares the lock once a dictionary is
  // there, the second catches a load that finished while this thread waited. Without the second,
  // the waiting thread would load everything again.
  if (!XTabelasSistema()->Vazio()) return;
  std::lock_guard turn(CargaMutex());
  if (!XTabelasSistema()->Vazio()) return;
  const std::string versao = Trim(link_.QueryValue("select versao from SISTEMA").AsString());
  // A version that is not a number does not name a file.
  const std::string pasta = SoDigitos(versao) ? PastaCache() : std::string();
  // Version "412" in "/c/VYN" gives "/c/VYN/412.tsg", so a new version does not pick up the old
  // file. An empty path means no cache, both for the read below and for the write in
  // CarregaDoBanco.
  arquivoCache_ = pasta.empty() ? std::string() : pasta + "/" + versao + ".tsg";
  if (!arquivoCache_.empty() && CarregaDoCache(arquivoCache_)) return;
  CarregaDoBanco(versao);
}

void TJUVConnection::AtualizaSAtrib() {
  // Emptying comes first because CarregarTabelasSistema returns at once while a dictionary is
  // present.
  EsvaziaTabelasSistema();
  CarregarTabelasSistema();
}

// Gives false when the file is missing or cannot be read as a dictionary, before touching the
// lookup pairs or what is published; CarregarTabelasSistema then falls back to CarregaDoBanco.
bool TJUVConnection::CarregaDoCache(const std::string& caminho) {
  std::error_code ec;
  if (!fs::is_regular_file(caminho, ec)) return false;
  // The file is read and indexed while the database answers the query.
  auto tarefa = std::make_shared<std::packaged_task<std::shared_ptr<const Dicionario>()>>(
      [caminho]() -> std::shared_ptr<const Dicionario> {
        TArrayOfTabela tabelas;
        if (!LerCacheDicionario(caminho, tabelas)) return nullptr;
        return std::make_shared<const Dicionario>(std::move(tabelas));
      });
  std::future<std::shared_ptr<const Dicionario>> leitura = tarefa->get_future();
  // The task holds its own copy of the path and lives through a shared pointer, so the reader can
  // still finish if the query below throws and this function is gone. A packaged_task can only be
  // moved; the pointer makes the lambda copyable.
  LeitorDeCache().Run([tarefa] { (*tarefa)(); });
  const MemTable r = link_.Query(
      "select lookup_arquivo, lookup_cp_retorno, atualiza_lookup from  satrib where (atualiza_lookup = 1) and "
      "(coalesce(LOOKUP_ARQUIVO, '') <> '') and (coalesce(LOOKUP_cp_retorno, '') <> '')");
  // Waits for the reader thread; an exception raised there comes out here.
  std::shared_ptr<const Dicionario> dicionario = leitura.get();
  if (!dicionario) return false;
  if (!r.IsEmpty()) {
    CamposLookupGeral.clear();
    CamposLookupGeral.reserve(r.RowCount());
    // Blanks count as empty, as SQL Server compares them and the full load
    // tests them.
    for (const MemTable::Row& row : r.Rows())
      if (!Trim(row[0].AsString()).empty() && !Trim(row[1].AsString()).empty())
        CamposLookupGeral.emplace_back(row[0].AsString(), row[1].AsString());
  }
  PublicaTabelasSistema(std::move(dicionario));
  return true;
}

namespace {

// Copies one satrib row into f. The four columns under comReferencia are read only when
// CarregaDoBanco found referencia1 in the result; otherwise those fields keep what f already held.
// Lookup pairs and list values need further queries and are left to CarregaDoBanco.
void PreencheCampo(const MemTable& t, size_t r, bool comReferencia, TSatrib& f) {
  Colunas c(t);
  f.Campo = c.S(r, c("nome"));
  f.Descricao = c.S(r, c("discriminacao"));
  f.Tipo = c.S(r, c("Tipo"));
  f.Tamanho = c.I(r, c("tamanho"));
  f.Chave = c.B(r, c("chave_de_pesquisa"));
  f.Mascara = c.S(r, c("Mascara"));
  f.VisivelNaPesquisa = c.B(r, c("pesquisa_visivel"));
  f.TipoControle = c.S(r, c("tipo_controle"));
  f.PropriedadeControle = c.S(r, c("propriedade_controle"));
  f.Incremento = c.I(r, c("incremento"));
  f.ValorPadrao = c.S(r, c("valor_padrao"));
  f.SomenteLeitura = c.B(r, c("somente_leitura"));
  f.Obrigatorio = c.B(r, c("preenchimento_obrigatorio"));
  f.Visivel = c.B(r, c("visivel"));
  f.TabelaLookup = c.S(r, c("lookup_arquivo"));
  f.RetornoCampoLookup = c.S(r, c("LOOKUP_CP_RETORNO"));
  f.SequenciaPesquisa = c.I(r, c("sequencia_pesquisa"));
  f.LookupRecebeAtualizacao = c.B(r, c("atualiza_lookup"));
  if (comReferencia) {
    f.referencia1 = c.S(r, c("referencia1"));
    f.referencia2 = c.S(r, c("referencia2"));
    f.hint = c.S(r, c("hint"));
    f.Precisao_decimal = c.I(r, c("PREC_DECIMAL_ARREDONDAMENTO"));
  }
  f.NaoSincronizar = c.B(r, c("nao_sincronizar"));
  f.CampoDescritivo = c.B(r, c("campo_descritivo"));
  f.BloquearDuplicacao = c.B(r, c("bloquear_duplicacao"));
  f.DisplayAbreviado = c.S(r, c("display_abreviado"));
}

// Fills only what the sarquivo row holds; CarregaDoBanco adds the parent relation, the fields and
// the primary index.
void PreencheTabela(const MemTable& t, size_t r, TSTabela& tab) {
  Colunas c(t);
  tab.NomeTabela = c.S(r, c("nome_arquivo"));
  tab.Versao = c.I(r, c("versao"));
  tab.PesquisaAvancada = c.B(r, c("pesquisa_avancada"));
  tab.TabelaPai = c.S(r, c("arquivo_pai"));
  tab.Sincronizar = c.B(r, c("sincronizar"));
  tab.CampoConfigSincronismo = c.S(r, c("campo_config_sincronismo"));
  tab.PermiteAgendamento = c.B(r, c("Permite_Agendamento"));
  tab.COD_MODULO = c.S(r, c("COD_MODULO"));
  tab.Descricao_Tabela = c.S(r, c("Descricao_Tabela"));
}

}  // namespace

// Builds the whole dictionary in local variables: one query for the tables, then for each table
// its fields and, where they apply, the parent relation, lookups and list values. Nothing is
// published until all are read, so a failing query leaves the published dictionary and
// CamposLookupGeral as they were.
void TJUVConnection::CarregaDoBanco(const std::string& versao) {
  std::vector<std::pair<std::string, std::string>> lookups;
  const MemTable arquivos = link_.Query("select * from sarquivo");
  TArrayOfTabela tabelas(arquivos.RowCount());
  for (size_t i = 0; i < tabelas.size(); ++i) {
    TSTabela& tab = tabelas[i];
    PreencheTabela(arquivos, i, tab);
    if (!Trim(tab.TabelaPai).empty())
      tab.RelacionamentoTabelaPai = Pares(
          link_.Query("select * from SARQ_RELACIONA_PAI where arquivo_pai = :arquivo_pai and ARQUIVO_FILHO = :ARQUIVO_FILHO ",
                      {{"arquivo_pai", tab.TabelaPai}, {"ARQUIVO_FILHO", tab.NomeTabela}}),
          "CAMPO_PAI", "CAMPO_FILHO", &TSRelacionaTabelaPai::CampoPai, &TSRelacionaTabelaPai::CampoFilho);
    // The order by sequencia fixes both the positions in Campos and the order of the key fields in
    // IndicePrimario.
    const MemTable atributos =
        link_.Query("select * from satrib where arquivo = :arquivo order by sequencia", {{"arquivo", tab.NomeTabela}});
    const bool comReferencia = atributos.FindColumn("referencia1").has_value();
    tab.Campos.resize(atributos.RowCount());
    for (size_t k = 0; k < tab.Campos.size(); ++k) {
      TSatrib& f = tab.Campos[k];
      PreencheCampo(atributos, k, comReferencia, f);
      // Key fields are joined with ";": EMPRESA followed by CODIGO gives "EMPRESA;CODIGO", with no
      // separator in front of the first.
      if (f.Chave) tab.IndicePrimario += (tab.IndicePrimario.empty() ? "" : ";") + f.Campo;
      const bool temLookup = !Trim(f.TabelaLookup).empty();
      if (f.LookupRecebeAtualizacao && temLookup) lookups.emplace_back(f.TabelaLookup, f.RetornoCampoLookup);
      const data::Params chave{{"arquivo", tab.NomeTabela}, {"campo", f.Campo}};
      if (temLookup)
        f.CamposLookup = Pares(link_.Query("select * from SLOOKUP where arquivo = :arquivo and campo = :campo", chave),
                               "campopai", "campoFilho", &TSLookupSAtrib::CampoPai, &TSLookupSAtrib::CampoFilho);
      // The match is exact, letter case included; other control types get no list values.
      if (f.TipoControle == "Lista")
        f.ValoresLista = Pares(
            link_.Query("select * from SLISTA_CONTROLE where arquivo = :arquivo and campo = :campo order by TEXTO, VALOR", chave),
            "texto", "valor", &TSListaLookup::Texto, &TSListaLookup::Valor);
    }
  }
  CamposLookupGeral = std::move(lookups);
  auto dicionario = std::make_shared<const Dicionario>(std::move(tabelas));
  // Published before the cache is written, so a disk problem costs the cache file and not the
  // loaded dictionary.
  PublicaTabelasSistema(dicionario);
  if (arquivoCache_.empty()) return;
  try {
    // The new file is written before the others are removed: if writing throws, the older caches
    // stay.
    GravarCacheDicionario(arquivoCache_, dicionario->Tabelas());
    ApagaOutrosCaches(arquivoCache_);
  } catch (const std::exception& e) {
    RegisterLog::Log("Dicionário versão " + versao + ": " + e.what(), LogColor::clRed);
  }
}

int TJUVConnection::PosTabela(std::string_view nome) { return XTabelasSistema()->PosTabela(nome); }

int TJUVConnection::PosCampo(std::string_view tabela, std::string_view campo) {
  int indice = -1;
  return PosCampo(tabela, campo, indice);
}

int TJUVConnection::PosCampo(std::string_view tabela, std::string_view campo, int& indexTabela) {
  // d serves both searches, so the table and field positions come from the same dictionary even if
  // another one is published in between. indexTabela is -1 whenever the field is not found, even
  // when the table was.
  const auto d = XTabelasSistema();
  const int t = d->PosTabela(tabela);
  const int f = d->PosCampo(t, campo);
  indexTabela = f < 0 ? -1 : t;
  return f;
}

// ---- statements -------------------------------------------------------------

namespace {

// A delete from TSOL_MAX_OS; not a trigger's or a table's definition that
// names the table and holds the word.
bool AuditavelDireto(std::string_view sql) {
  if (!VYNQuery::Auditavel(sql)) return false;
  const std::string upper = UpperCase(sql);
  return upper.find("CREATE TRIGGER") == std::string::npos && upper.find("CREATE TABLE") == std::string::npos;
}

}  // namespace

void TJUVConnection::ExecuteDirect(std::string_view sql) {
  // In the statement's transaction: an audit line that cannot be written
  // stops the statement.
  ExecutaDireto(sql, [&] {
    if (AuditavelDireto(sql)) GravaLogSistema(this, "Conn (" + name_ + ")Execute Direct : " + std::string(sql));
    link_.Execute(sql);
  });
}

// The query audits what it runs itself: one line, not two.
void TJUVConnection::ExecuteDirect(VYNQuery& query) {
  // SQL() is passed for the Interbase test and the error log; the statement itself runs through
  // ExecSQL, so its parameters and BeforeExecute apply.
  ExecutaDireto(query.SQL(), [&] { query.ExecSQL(); });
}

void TJUVConnection::ExecutaDireto(std::string_view sql, const std::function<void()>& executa) {
  // On Interbase a text holding "commit", in any letter case, is not run and the call returns
  // without an error.
  if (TipoBanco() == TTipoBanco::tbInterbase && LowerCase(sql).find("commit") != std::string::npos) return;
  // Only a transaction begun here is ended here; inside the caller's the
  // statement's own work is undone through a savepoint.
  try {
    // An exception destroys this object before the catch block starts, so the log line below is
    // written after the transaction object is gone.
    Transacao transacao(link_, Transacao::Modo::kSavepointSeAberta);
    executa();
    transacao.Commit();
  } catch (const std::exception& e) {
    // Unless one of these conditions holds, the error ends in the log and the caller gets no sign
    // of it. Code that depends on the statement's effect has to check for it, as CriaAuditoria
    // does.
    if (exibeMsgErroExecuteDirect_ || Transacao::LevaOChamador(link_, e)) throw;
    RegisterLog::Log("ExecuteDirect (" + name_ + "): " + std::string(sql) + " : " + e.what(), LogColor::clRed);
  }
}

bool TJUVConnection::ExisteTabela(std::string_view tabela) {
  return link_.QueryValue(Dialect().TableExistsSql(), {{"TABLE_NAME", std::string(tabela)}}).AsInteger() > 0;
}

bool TJUVConnection::ExisteCampo(std::string_view tabela, std::string_view campo) {
  const std::string sql =
      Dialect().Kind() == DriverKind::kMSSQL
          ? "select colunas.name from sys.columns colunas inner join sys.tables tabela on tabela.object_id = "
            "colunas.object_id where (tabela.name = :pTabela) and (colunas.name = :pCampo)"
          : "select column_name from information_schema.columns where (lower(table_name) = lower(:pTabela)) and "
            "(lower(column_name) = lower(:pCampo)) and (table_schema = current_schema())";
  const Value v = link_.QueryValue(sql, {{"pTabela", std::string(tabela)}, {"pCampo", std::string(campo)}});
  // The name that comes back is compared once more, ignoring case; a NULL answer means there is no
  // such column.
  return !v.IsNull() && SameText(v.AsString(), campo);
}

// Answers from the list kept by an earlier call. A table created since then appears only after
// forceRefresh or a new DoConnect, which drops the list.
void TJUVConnection::GetTableNames(std::vector<std::string>& lista, bool forceRefresh) {
  if (!listaTabelas_ || forceRefresh) {
    VYNQuery q(this);
    q.SetSQL(Dialect().Kind() == DriverKind::kMSSQL
                 ? "SELECT C.name as NomeTabela FROM sys.tables AS C WHERE (c.type_desc = 'USER_TABLE')order by c.name "
                 : "select table_name as NomeTabela from information_schema.tables where (table_schema = "
                   "current_schema()) and (table_type = 'BASE TABLE') order by table_name");
    const MemTable& t = q.Open();
    // Filled aside and moved in when complete, so a failed query keeps the earlier list.
    std::vector<std::string> nomes;
    nomes.reserve(t.RowCount());
    for (const MemTable::Row& row : t.Rows()) nomes.push_back(row[0].AsString());
    listaTabelas_ = std::move(nomes);
  }
  lista = *listaTabelas_;
}

void TJUVConnection::GetFieldNames(std::string_view, std::string_view esquema, std::string_view tabela,
                                   std::string_view padrao, std::vector<std::string>& campos) {
  const bool pg = Dialect().Kind() == DriverKind::kPG;
  std::string sql = pg ? "select column_name as NOME from information_schema.columns where (lower(table_name) = lower(:pTabela))"
                       : "select COLUMN_NAME as NOME from INFORMATION_SCHEMA.COLUMNS where (TABLE_NAME = :pTabela)";
  data::Params p{{"pTabela", std::string(tabela)}};
  // Each condition is added together with its parameter, so the text and the bound values stay in
  // step. Without esquema, PostgreSQL is held to the current schema, while the other form matches
  // the table name in any schema.
  if (!esquema.empty()) sql += " and (table_schema = :pEsquema)", p.Set("pEsquema", std::string(esquema));
  else if (pg) sql += " and (table_schema = current_schema())";
  // padrao is a LIKE pattern: "COD%" finds COD_MODULO, and an underscore stands for any one
  // character.
  if (!padrao.empty()) sql += " and (column_name like :pPadrao)", p.Set("pPadrao", std::string(padrao));
  const MemTable t = link_.Query(sql + " order by ordinal_position", p);
  // Emptied only after the query has succeeded, so an error leaves the caller's list as it was.
  campos.clear();
  for (const MemTable::Row& row : t.Rows()) campos.push_back(row[0].AsString());
}

void TJUVConnection::Execute() { util::MsgInfo("nao usar", 396, 860); }

}  // namespace vyn::data
