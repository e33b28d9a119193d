/*
 * Finds VYN.ini, reads and writes its alias sections, and turns the chosen section into the
 * settings the data layer connects with. SetAlias starts the path: it forgets the cached database
 * kind and has ConfiguraDriver fill the driver name, the text settings, the map rules and camada_.
 * AbreLink later registers camada_ with the connection manager under a name made of file and
 * alias, and opens link_ by that name. AplicaMapeamento applies the map rules to a result table.
 * The folders to search are shared by the whole process and guarded by a mutex.
 */
#include "framework/data/facade/juv_connection.h"

#include <unistd.h>

#include <filesystem>
#include <mutex>
#include <stdexcept>

#include "core/bl_funcoes.h"
#include "core/inifile.h"
#include "core/protected_value.h"
#include "core/regional.h"
#include "framework/data/connection/connection_pool.h"
#include "framework/util/embaralha.h"
#include "framework/util/notifier.h"

namespace vyn::data {
namespace {

namespace fs = std::filesystem;

// A static inside a function is built on first use, so the mutex and the folders below are ready
// even for a caller that runs during static initialisation.
std::mutex& LocaisMutex() {
  static std::mutex m;
  return m;
}
LocaisFramework& Locais() {
  static LocaisFramework l;
  return l;
}

// Borrowed pointers: they are stored and handed back here but not deleted, so whoever sets them
// must keep the objects alive while they are in use.
TJUVConnection* conexaoPadrao = nullptr;
TTB* tbEmpresa = nullptr;

// `nome` inside `pasta`, in whatever letter case the folder has it; the
// name as given when there is none.
fs::path NaPasta(const fs::path& pasta, std::string_view nome) {
  const fs::path exato = pasta / std::string(nome);
  std::error_code ec;
  // The exact spelling wins over any other in the folder; the scan below runs only when it is not
  // there.
  if (fs::exists(exato, ec)) return exato;
  // Errors go to `ec` instead of being thrown, so a missing or unreadable folder just ends the
  // scan and the exact path is returned.
  for (fs::directory_iterator it(pasta, ec), end; !ec && it != end; it.increment(ec))
    if (SameText(it->path().filename().string(), nome)) return it->path();
  return exato;
}

bool Existe(const fs::path& p) {
  // A folder of that name does not count, and a path that cannot be examined reads as absent.
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

// "//" becomes "/", except the two that begin a network path.
std::string Normaliza(const std::string& caminho) {
  std::string r = UBLFuncoes::BuscaTroca(caminho, "//", "/");
  // Puts back the slash that the replacement took from a network path: "//srv//dados/VYN.ini"
  // shrinks to "/srv/dados/VYN.ini" and ends as "//srv/dados/VYN.ini".
  if (caminho.starts_with("//") && !r.starts_with("//")) r = "/" + r;
  return r;
}

// A missing key reads as empty text, so callers get no error for an incomplete section.
std::string Chave(const IniFile& ini, std::string_view secao, std::string_view chave) {
  return ini.ReadString(secao, chave, "");
}

// ANSI text read as wide text, currency as double; dates as they are.
std::vector<TRegraMapeamento> RegrasPadrao() {
  return {{FieldType::dtAnsiString, FieldType::dtWideString, 0, 0, 0, 0},
          {FieldType::dtDateTime, FieldType::dtDateTime, 38, 38, 10, 10},
          {FieldType::dtDateTimeStamp, FieldType::dtDateTimeStamp, 38, 38, 10, 10},
          {FieldType::dtCurrency, FieldType::dtDouble, 38, 38, 10, 10}};
}

// What the data layer takes of the settings: the engine, where, who, the
// login's time-out; read committed is both engines' own level.
ConnectionParams Camada(const std::string& driver, const std::vector<std::string>& params) {
  ConnectionParams c;
  c.driverName = driver;
  for (const std::string& p : params) {
    // Only the first "=" splits, so a value may contain more of them: "Password=a=b" gives the key
    // Password and the value "a=b". Keys not named below, such as CharacterSet or BlobSize, stay
    // in the text list and do not reach the data layer.
    const size_t eq = p.find('=');
    const std::string k = p.substr(0, eq), v = p.substr(eq + 1);
    if (k == "User_Name") c.user = v;
    if (k == "Password") c.password = v;
    if (k == "Database") c.database = v;
    if (k == "Server") c.server = v;
  }
  c.loginTimeoutSeconds = 60;
  return c;
}

// AbreLink replaces a registered definition when this returns false. A new field of
// ConnectionParams that affects how a link opens must be compared here too, or a change to it
// would leave the old definition in use.
bool Iguais(const ConnectionParams& a, const ConnectionParams& b) {
  return a.driverName == b.driverName && a.server == b.server && a.database == b.database && a.user == b.user &&
         a.password == b.password && a.loginTimeoutSeconds == b.loginTimeoutSeconds &&
         a.odbcDriver == b.odbcDriver && a.sessionSql == b.sessionSql;
}

}  // namespace

void SetLocaisFramework(LocaisFramework locais) {
  std::lock_guard lock(LocaisMutex());
  Locais() = std::move(locais);
}

// Hands out a copy made under the lock, so the caller can go on reading it while another thread
// sets new folders.
LocaisFramework GetLocaisFramework() {
  std::lock_guard lock(LocaisMutex());
  return Locais();
}

std::string PastaPrograma() {
  std::string pasta = GetLocaisFramework().pastaPrograma;
  if (pasta.empty()) {
    std::error_code ec;
    // On Linux this link points to the running executable. When it cannot be read, the current
    // folder takes its place.
    pasta = fs::read_symlink("/proc/self/exe", ec).parent_path().string();
    if (ec || pasta.empty()) pasta = fs::current_path(ec).string();
  }
  while (pasta.size() > 1 && pasta.back() == '/') pasta.pop_back();
  // Without the trimming above, the parent_path() of "/opt/vyn/" would be "/opt/vyn" itself, and
  // GetCaminhoDoIni would search the same folder twice instead of moving up. A lone "/" is kept.
  return pasta;
}

TJUVConnection* XConexaoPadrao() { return conexaoPadrao; }
void SetXConexaoPadrao(TJUVConnection* connection) { conexaoPadrao = connection; }
TTB* XTBEmpresa() { return tbEmpresa; }
void SetXTBEmpresa(TTB* tabela) { tbEmpresa = tabela; }

TJUVConnection::TJUVConnection(std::string name) : name_(std::move(name)) {}

TJUVConnection::~TJUVConnection() = default;

// ---- the ini file -----------------------------------------------------------

std::string TJUVConnection::GetCaminhoDoIni() {
  // Once found, the path stays for the life of the object; a later SetLocaisFramework does not
  // move it.
  if (!caminhoDoIni_.empty()) return caminhoDoIni_;
  const fs::path programa = PastaPrograma();
  const fs::path sistema = GetLocaisFramework().pastaSistema;
  fs::path achado;
  for (const fs::path& pasta : {programa, programa.parent_path()}) {
    if (Existe(NaPasta(pasta, "VYN.ini"))) {
      achado = NaPasta(pasta, "VYN.ini");
      break;
    }
  }
  if (achado.empty()) {
    achado = NaPasta(sistema, "VYN.ini");
    // The folder name is resolved before the file name, since either may be on disk in another
    // letter case.
    if (!Existe(achado)) achado = NaPasta(NaPasta(sistema, "JUV"), "VYN.ini");
    if (!Existe(achado)) throw std::runtime_error("Nao encontrou o arquivo" + achado.string());
  }
  caminhoDoIni_ = Normaliza(achado.string());
  return caminhoDoIni_;
}

std::string TJUVConnection::Arquivo(std::string_view arquivo) {
  // A path of blanks only counts as not given; any other path is used exactly as passed, without
  // trimming.
  return Trim(arquivo).empty() ? GetCaminhoDoIni() : std::string(arquivo);
}

std::string TJUVConnection::INILeString(std::string_view sessao, std::string_view ident, std::string_view padrao,
                                        std::string_view arquivo) {
  const IniFile ini(Arquivo(arquivo));
  if (!ini.ValueExists(sessao, ident)) return std::string(padrao);
  return ini.ReadString(sessao, ident, padrao);
}

void TJUVConnection::INIGravaString(std::string_view sessao, std::string_view ident, std::string_view valor,
                                    std::string_view arquivo) {
  // The change is made in memory and reaches the file only with Save.
  IniFile ini(Arquivo(arquivo));
  ini.WriteString(sessao, ident, valor);
  ini.Save();
}

std::string TJUVConnection::TipoBancoToStr(TTipoBanco tipo) { return util::TipoBancoNome(tipo); }

TTipoBanco TJUVConnection::StrToTipoBanco(std::string_view texto) {
  for (const TTipoBanco t : {TTipoBanco::tbInterbase, TTipoBanco::tbMySQL, TTipoBanco::tbOracle,
                             TTipoBanco::tbSQLServer, TTipoBanco::tbODBC, TTipoBanco::tbPostgreSQL})
    if (texto == util::TipoBancoNome(t)) return t;
  return TTipoBanco::tbInterbase;
}

TTipoBanco TJUVConnection::TipoBanco(std::string_view arquivo) {
  // The first non-empty answer is kept and serves later calls whatever `arquivo` they pass, until
  // SetAlias clears it. A file given by the caller is read in its section "JUV", the object's own
  // ini file in the section of the current alias.
  if (tipoBancoString_.empty()) {
    if (!Trim(arquivo).empty())
      tipoBancoString_ = Chave(IniFile(std::string(arquivo)), "JUV", "TipoBanco");
    else
      tipoBancoString_ = Chave(IniFile(GetCaminhoDoIni()), alias_, "TipoBanco");
  }
  return StrToTipoBanco(tipoBancoString_);
}

int TJUVConnection::TipoAutenticacaoToInt(TTipoBanco tipo, TTipoAutenticacaoSQLServer autenticacao) {
  // -1 marks a database kind that has no such choice; StrToTipoAutenticacao reads the stored "-1"
  // back as taNone.
  if (tipo != TTipoBanco::tbSQLServer) return -1;
  return autenticacao == TTipoAutenticacaoSQLServer::taSQLServerAuthentication ? 0 : 1;
}

std::string TJUVConnection::TipoAutenticacaoToStr(TTipoBanco tipo, TTipoAutenticacaoSQLServer autenticacao) {
  return std::to_string(TipoAutenticacaoToInt(tipo, autenticacao));
}

TTipoAutenticacaoSQLServer TJUVConnection::IntToTipoAutenticacao(TTipoBanco, int valor) {
  if (valor == 0) return TTipoAutenticacaoSQLServer::taSQLServerAuthentication;
  if (valor == 1) return TTipoAutenticacaoSQLServer::taWindowsAuthentication;
  return TTipoAutenticacaoSQLServer::taNone;
}

TTipoAutenticacaoSQLServer TJUVConnection::StrToTipoAutenticacao(TTipoBanco tipo, std::string_view valor) {
  const std::string t = Trim(valor);
  if (t == "0") return IntToTipoAutenticacao(tipo, 0);
  if (t == "1") return IntToTipoAutenticacao(tipo, 1);
  return TTipoAutenticacaoSQLServer::taNone;
}

std::vector<std::string> TJUVConnection::ListaAlias(bool ignoraAliasMenu) { return ListaAlias({}, ignoraAliasMenu); }

std::vector<std::string> TJUVConnection::ListaAlias(std::string_view arquivo, bool ignoraAliasMenu) {
  std::vector<std::string> lista = IniFile(Arquivo(arquivo)).Sections();
  // MENU is the section AdicionaAlias fills as a copy of another alias, so a caller can leave it
  // out of the list.
  if (ignoraAliasMenu) std::erase_if(lista, [](const std::string& s) { return SameText(s, "MENU"); });
  return lista;
}

void TJUVConnection::RemoveAlias(std::string_view alias, std::string_view arquivo) {
  IniFile ini(Arquivo(arquivo));
  ini.EraseSection(alias);
  // Erasing a section that is not there leaves nothing to save, so the file is not rewritten.
  if (ini.Modified()) ini.Save();
}

std::string TJUVConnection::ProtegeSenha(const std::string& arquivo, std::string_view secao, std::string_view senha) {
  // An empty password is stored as empty text, not as a protected value. For the others, LeSenha
  // must pass Read the same file, section and key name that are used here.
  if (senha.empty()) return {};
  return SecretStore(arquivo).Protect(secao, "Password", senha);
}

std::string TJUVConnection::LeSenha(const std::string& arquivo, std::string_view secao, std::string_view valor) {
  if (IsProtectedValue(valor)) return SecretStore(arquivo).Read(secao, "Password", valor);
  return util::DescriptografaSenhaConnection(valor);
}

void TJUVConnection::AdicionaAlias(const TAlias& alias, bool configuraMenu, std::string_view caminhoCompleto) {
  // Returns before the file is opened, so a blank name writes nothing.
  if (Trim(alias.Alias).empty()) {
    util::MsgErro("Insira corretamento o nome do Alias!", "Erro!", 385, 860);
    return;
  }
  const std::string arquivo = Arquivo(caminhoCompleto);
  IniFile ini(arquivo);
  const std::string& s = alias.Alias;
  ini.WriteString(s, "Alias", alias.Alias);
  ini.WriteString(s, "TipoBanco", TipoBancoToStr(alias.TipoBanco));
  ini.WriteString(s, "Hostname", alias.HostName);
  ini.WriteString(s, "Path", alias.Path);
  ini.WriteString(s, "CharSet", alias.CharSet);
  ini.WriteString(s, "DataBase", alias.DataBase);
  ini.WriteString(s, "User_Name", alias.UserName);
  ini.WriteString(s, "Password", ProtegeSenha(arquivo, s, alias.Password));
  ini.WriteString(s, "TipoAutenticacao", TipoAutenticacaoToStr(alias.TipoBanco, alias.TipoAutenticacao));
  // Saving an existing alias also sets its Versao back to "0"; the MENU section is not given this
  // key here.
  if (!SameText(s, "MENU")) ini.WriteString(s, "Versao", "0");
  ini.Save();
  if (configuraMenu) {
    // The copy holds the plain password, so the nested call protects it for the section MENU on
    // its own. Passing false for configuraMenu ends the recursion after this one level.
    TAlias menu = alias;
    menu.Alias = "MENU";
    AdicionaAlias(menu, false, arquivo);
  }
}

TAlias TJUVConnection::CarregaAlias(std::string_view nomeAlias, std::string_view caminhoCompleto) {
  const bool padrao = Trim(caminhoCompleto).empty();
  const std::string arquivo = padrao ? GetCaminhoDoIni() : std::string(caminhoCompleto);
  // With a path of its own, the section read is "JUV" and nomeAlias plays no part; the returned
  // Alias is then "JUV" too.
  const std::string secao = padrao ? std::string(nomeAlias) : "JUV";
  const IniFile ini(arquivo);
  TAlias a;
  a.Alias = secao;
  a.TipoBanco = StrToTipoBanco(Chave(ini, secao, "TipoBanco"));
  a.HostName = Chave(ini, secao, "Hostname");
  a.Path = Chave(ini, secao, "Path");
  a.CharSet = Chave(ini, secao, "CharSet");
  a.DataBase = Chave(ini, secao, "DataBase");
  a.UserName = Chave(ini, secao, "User_Name");
  // A missing key counts as "0", which is taSQLServerAuthentication; a value other than "0" or "1"
  // gives taNone.
  a.TipoAutenticacao = StrToTipoAutenticacao(a.TipoBanco, ini.ReadString(secao, "TipoAutenticacao", "0"));
  a.Password = LeSenha(arquivo, secao, Chave(ini, secao, "Password"));
  return a;
}

// The results come back through the parameters. The return value is false in every case and tells
// nothing about what was found.
bool TJUVConnection::RetornaDadosConexao(std::string& hostName, std::string& path, std::string& dataBase) {
  const IniFile ini(GetCaminhoDoIni());
  hostName = Chave(ini, alias_, "Hostname");
  path = Chave(ini, alias_, "Path");
  dataBase = Chave(ini, alias_, "DataBase");
  return false;
}

bool TJUVConnection::RetornaDadosConexao(std::string& caminhoCompleto) {
  std::string host, path, banco;
  RetornaDadosConexao(host, path, banco);
  // The colon appears only with a host: "srv", "/dados/" and "x.fdb" give "srv:/dados/x.fdb", and
  // without the host just "/dados/x.fdb".
  caminhoCompleto = host + (host.empty() ? "" : ":") + path + banco;
  if (TipoBanco() != TTipoBanco::tbOracle && caminhoCompleto.size() >= 3 &&
      caminhoCompleto[caminhoCompleto.size() - 3] == ':')
    caminhoCompleto.resize(caminhoCompleto.size() - 2);
  return false;
}

// Interleaves the two texts one character at a time, user first, and pads the shorter one with
// spaces. "ana" and "12345" give "a1n2a3 4 5", always twice the longer length.
std::string TJUVConnection::MontaSenha(std::string_view usuario, std::string_view senha) {
  std::string out;
  const size_t n = std::max(usuario.size(), senha.size());
  out.reserve(2 * n);
  for (size_t i = 0; i < n; ++i) {
    out += i < usuario.size() ? usuario[i] : ' ';
    out += i < senha.size() ? senha[i] : ' ';
  }
  return out;
}

std::string TJUVConnection::DesmontaSenha(std::string_view texto) {
  std::string senha;
  // The password sits at the odd positions, counted from 0: "a1n2a3 4 5" gives back "12345".
  for (size_t i = 1; i < texto.size(); i += 2) senha += texto[i];
  // A user name longer than the password leaves padding after it: "maabr i a " yields "ab" and
  // three spaces, which are cut here. Nothing but spaces means an empty password.
  const size_t ini = senha.find_first_not_of(' ');
  if (ini == std::string::npos) return {};
  return senha.substr(ini, senha.find_last_not_of(' ') - ini + 1);
}

// ---- driver set-up ----------------------------------------------------------

void TJUVConnection::SetAlias(std::string alias) {
  // The cached kind belongs to the previous alias. If it stayed, TipoBanco would answer with it
  // and ConfiguraDriver would set up the wrong engine.
  tipoBancoString_.clear();
  alias_ = std::move(alias);
  if (Trim(alias_).empty()) return;
  ConfiguraDriver();
}

void TJUVConnection::ConfiguraDriver() {
  ownMapRules_ = true;
  const TTipoBanco tipo = TipoBanco();
  const std::string arquivo = GetCaminhoDoIni();
  const IniFile ini(arquivo);
  const std::string usuario = Chave(ini, alias_, "User_Name");
  const std::string host = Chave(ini, alias_, "Hostname");
  const std::string banco = Chave(ini, alias_, "DataBase");
  // Wrapped in a lambda so that the password is read and decoded only by the cases below that use
  // it.
  auto senha = [&] { return LeSenha(arquivo, alias_, Chave(ini, alias_, "Password")); };
  switch (tipo) {
    case TTipoBanco::tbInterbase:
      driverName_ = "FB";
      params_ = {"CharacterSet=UTF8", "User_Name=" + usuario, "Password=" + senha(),
                 "Database=" + host + ":" + Chave(ini, alias_, "Path") + banco};
      break;
    case TTipoBanco::tbSQLServer:
    case TTipoBanco::tbPostgreSQL:
      driverName_ = tipo == TTipoBanco::tbSQLServer ? "MSSQL" : "PG";
      params_ = {"User_Name=" + usuario, "Password=" + senha(), "Database=" + banco, "Server=" + host};
      if (tipo == TTipoBanco::tbSQLServer)
        params_.insert(params_.end(), {"SchemaOverride=sa.dbo", "Prepare SQL=False", "ConnectTimeout=60",
                                       "Mars_Connection=True", "HostName=" + host, "BlobSize=-1",
                                       "ErrorResourceFile=", "LocaleCode=0000", "IsolationLevel=ReadCommitted"});
      else
        params_.insert(params_.end(), {"ConnectTimeout=60", "IsolationLevel=ReadCommitted"});
      break;
    case TTipoBanco::tbODBC:
      driverName_ = "ODBC";
      params_ = {"User_Name=" + usuario, "Password=" + senha(), "Database=" + banco, "DataSource=" + host};
      // From here on TipoBanco answers tbSQLServer for this alias, although driverName_ stays
      // "ODBC". The switch works on `tipo`, read earlier, so it is not affected.
      tipoBancoString_ = "tbSQLServer";
      break;
    case TTipoBanco::tbMySQL:
    case TTipoBanco::tbOracle:
      break;
  }
  mapRules_ = RegrasPadrao();
  // Must come after the switch, because it picks its values out of the finished list. AbreLink
  // connects with camada_, not with params_, so a later change to the list alone would have no
  // effect on the connection.
  camada_ = Camada(driverName_, params_);
}

// Objects that use the same file and alias get the same name and so share one definition. The
// alias is put in capitals, so "prod" and "Prod" both end in "|PROD".
std::string TJUVConnection::NomeDefinicao() { return "VYN.ini|" + GetCaminhoDoIni() + "|" + UpperCase(alias_); }

void TJUVConnection::AbreLink() {
  // A link that is already open is left as it is; settings from a newer alias are used only after
  // it has been closed.
  if (link_.Connected()) return;
  // Works on a copy, so the session SQL added below does not become part of camada_.
  ConnectionParams p = camada_;
  // Refuses, with the layer's error, the kinds it does not speak.
  p.sessionSql = DialectFor(DriverKindFromName(p.driverName)).FrameworkSessionSql();
  ConnectionManager& manager = ConnectionManager::Instance();
  const std::string nome = NomeDefinicao();
  const std::optional<ConnectionParams> atual = manager.Definition(nome);
  // Registers the definition the first time, and again when a setting such as the host or the
  // password differs from the registered one. Equal settings keep the definition that is there.
  if (!atual || !Iguais(*atual, p)) {
    // The alias changed in the file: its links are not this alias's now.
    if (atual) manager.RemoveDefinition(nome);
    manager.AddDefinition(nome, p);
  }
  if (link_.ConnectionDefName() != nome) link_.SetConnectionDefName(nome);
  link_.Open();
}

void TJUVConnection::AplicaMapeamento(MemTable& table) const {
  // The first rule for a type decides; a type without a rule keeps its own.
  auto destino = [this](FieldType t) {
    for (const TRegraMapeamento& r : mapRules_)
      if (r.origem == t) return r.destino;
    return t;
  };
  bool muda = false;
  for (const Column& c : table.Columns()) muda = muda || destino(c.type) != c.type;
  // When no column changes type, the table is left untouched and the copying of its rows is saved.
  if (!muda) return;
  // The result is built apart and moved into `table` at the very end, so an exception during a
  // conversion leaves the caller's table as it was.
  MemTable nova(table.Name());
  for (Column c : table.Columns()) {
    c.type = destino(c.type);
    nova.AddColumn(std::move(c));
  }
  for (const MemTable::Row& row : table.Rows()) {
    MemTable::Row r = row;
    // Values are converted only in columns that end as dtDouble, and NULL stays NULL. For text
    // columns the new type is set on the column alone and the values are copied unchanged.
    for (size_t k = 0; k < r.size(); ++k)
      if (nova.Columns()[k].type == FieldType::dtDouble && !r[k].IsNull()) r[k] = Value(r[k].AsFloat());
    nova.AppendRow(std::move(r));
  }
  table = std::move(nova);
}

}  // namespace vyn::data
