#pragma once
// The framework's connection: set up from a named alias of the framework
// ini file VYN.ini, it connects through the data layer's pool, prepares the
// session, makes sure the audit table exists and loads the data dictionary
// (from its cache file when there is one). It also manages VYN.ini itself.
//
// VYN.ini is looked for beside the executable, then in its parent folder,
// then /etc/vyn/VYN.ini, else /etc/vyn/JUV/VYN.ini; file and folder names
// match in any letter case. The "Password" key is written protected
// ("protegido:", AES-256-GCM, key file beside VYN.ini with the extension
// ".key"); a value without that prefix is read as the framework's scrambled
// form. No password reaches a log line or an error text.
//
// Of the database kinds only tbSQLServer and tbPostgreSQL connect; the
// others are set up and refused when the connection opens.
//
// One thread at a time per object, as with any connection.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/dataset/mem_table.h"
#include "framework/data/connection/connection.h"
#include "framework/data/dictionary/dicionario.h"
#include "framework/data/dictionary/registro.h"
#include "framework/util/tipo_banco.h"

namespace vyn::data {

class VYNQuery;

using util::TTipoBanco;

enum class TTipoAutenticacaoSQLServer { taNone, taSQLServerAuthentication, taWindowsAuthentication };

// One alias section in memory; Password is the plain password.
struct TAlias {
  std::string Alias;
  TTipoBanco TipoBanco = TTipoBanco::tbInterbase;
  std::string HostName, Path, CharSet, DataBase;
  TTipoAutenticacaoSQLServer TipoAutenticacao = TTipoAutenticacaoSQLServer::taNone;
  std::string UserName, Password;
};

// A result column of type `origem` is read as `destino`.
struct TRegraMapeamento {
  FieldType origem = FieldType::dtUnknown;
  FieldType destino = FieldType::dtUnknown;
  int precisaoMin = 0, precisaoMax = 0, escalaMin = 0, escalaMax = 0;
};

// Where the ini search and the dictionary cache look: the program's folder
// (empty: the executable's) and the system folder. Tests point them elsewhere.
struct LocaisFramework {
  std::string pastaPrograma;
  std::string pastaSistema = "/etc/vyn";
};
void SetLocaisFramework(LocaisFramework locais);
LocaisFramework GetLocaisFramework();
// The program's folder, without a trailing "/".
std::string PastaPrograma();

class TJUVConnection {
 public:
  explicit TJUVConnection(std::string name = {});
  ~TJUVConnection();
  TJUVConnection(const TJUVConnection&) = delete;
  TJUVConnection& operator=(const TJUVConnection&) = delete;

  // The component name, as audit lines show it.
  const std::string& Name() const { return name_; }
  void SetName(std::string name) { name_ = std::move(name); }

  // ---- published properties ----
  bool GetAliasPeloEXE() const { return aliasPeloExe_; }
  void SetAliasPeloEXE(bool) { aliasPeloExe_ = true; }  // stores true whatever it is given
  const std::string& GetAlias() const { return alias_; }
  // Configures the driver from the alias's section (nothing for a blank name).
  void SetAlias(std::string alias);
  bool GetLogAtivo() const { return false; }
  void SetLogAtivo(bool) {}
  bool GetExibeMsgErroExecuteDirect() const { return exibeMsgErroExecuteDirect_; }
  void SetExibeMsgErroExecuteDirect(bool v) { exibeMsgErroExecuteDirect_ = v; }
  // The ini file's path, found once and kept. Throws std::runtime_error
  // "Nao encontrou o arquivo" + the last path tried.
  std::string GetCaminhoDoIni();
  bool GetCarregarTabelasSistema() const { return carregarTabelasSistema_; }
  void SetCarregarTabelasSistema(bool v) { carregarTabelasSistema_ = v; }

  // ---- driver set-up, as the alias configured it ----
  const std::string& DriverName() const { return driverName_; }
  // The settings as the framework writes them ("User_Name=...", ...).
  const std::vector<std::string>& Params() const { return params_; }
  const std::vector<TRegraMapeamento>& MapRules() const { return mapRules_; }
  bool OwnMapRules() const { return ownMapRules_; }
  bool LoginPrompt() const { return false; }
  // Retypes result columns by the map rules (ANSI text to wide text,
  // currency to double).
  void AplicaMapeamento(MemTable& table) const;

  // ---- the ini file ----
  std::string INILeString(std::string_view sessao, std::string_view ident, std::string_view padrao,
                          std::string_view arquivo = {});
  void INIGravaString(std::string_view sessao, std::string_view ident, std::string_view valor,
                      std::string_view arquivo = {});
  std::string GetIniPath() { return GetCaminhoDoIni(); }
  TTipoBanco TipoBanco(std::string_view arquivo = {});
  std::string TipoBancoString() { return TipoBancoToStr(TipoBanco()); }
  static std::string TipoBancoToStr(TTipoBanco tipo);
  static TTipoBanco StrToTipoBanco(std::string_view texto);  // exact; anything else tbInterbase
  static int TipoAutenticacaoToInt(TTipoBanco tipo, TTipoAutenticacaoSQLServer autenticacao);
  static std::string TipoAutenticacaoToStr(TTipoBanco tipo, TTipoAutenticacaoSQLServer autenticacao);
  static TTipoAutenticacaoSQLServer IntToTipoAutenticacao(TTipoBanco tipo, int valor);
  static TTipoAutenticacaoSQLServer StrToTipoAutenticacao(TTipoBanco tipo, std::string_view valor);
  std::vector<std::string> ListaAlias(bool ignoraAliasMenu);
  std::vector<std::string> ListaAlias(std::string_view arquivo, bool ignoraAliasMenu);
  void RemoveAlias(std::string_view alias, std::string_view arquivo = {});
  void AdicionaAlias(const TAlias& alias, bool configuraMenu, std::string_view caminhoCompleto = {});
  TAlias CarregaAlias(std::string_view nomeAlias, std::string_view caminhoCompleto);
  bool RetornaDadosConexao(std::string& hostName, std::string& path, std::string& dataBase);
  bool RetornaDadosConexao(std::string& caminhoCompleto);
  static std::string MontaSenha(std::string_view usuario, std::string_view senha);
  static std::string DesmontaSenha(std::string_view texto);

  // ---- connecting ----
  // Connects (DoConnect); failures are shown in an information box, not
  // raised: Connected() tells.
  void Open();
  void Close();
  void SetConnected(bool value) { value ? Open() : Close(); }
  bool Connected() const { return link_.Connected(); }
  // The data-layer link behind it (opens it when closed).
  Connection& Link() { return link_; }
  const SqlDialect& Dialect() const { return link_.Dialect(); }

  // ---- the data dictionary ----
  void CarregarTabelasSistema();
  void AtualizaSAtrib();
  static int PosTabela(std::string_view nome);
  static int PosCampo(std::string_view tabela, std::string_view campo);
  static int PosCampo(std::string_view tabela, std::string_view campo, int& indexTabela);
  // (lookup table, lookup return field) of each field whose lookup is refreshed.
  std::vector<std::pair<std::string, std::string>> CamposLookupGeral;
  // The cache file this connection's dictionary version uses (empty before
  // a load, or when the version is not digits).
  const std::string& ArquivoCache() const { return arquivoCache_; }

  // ---- statements ----
  // A delete from TSOL_MAX_OS given as text writes its audit line first, in
  // the statement's transaction; a query audits itself.
  void ExecuteDirect(std::string_view sql);
  void ExecuteDirect(VYNQuery& query);
  // Transactions go through Transacao on Link().
  bool InTransaction() const { return link_.InTransaction(); }
  bool ExisteTabela(std::string_view tabela);
  bool ExisteCampo(std::string_view tabela, std::string_view campo);
  void GetTableNames(std::vector<std::string>& lista, bool forceRefresh);
  void GetFieldNames(std::string_view catalogo, std::string_view esquema, std::string_view tabela,
                     std::string_view padrao, std::vector<std::string>& campos);
  void CriaFuncaoBuscaFonetica();
  // CriaFuncaoBuscaFonetica the first time a search asks after each connect.
  void GaranteFuncaoBuscaFonetica();
  // PostgreSQL has no recovery model: a std::runtime_error says so.
  static bool ModeloDeRecuperacaoSimples(TJUVConnection& connection, std::string_view nomeBanco);
  // PostgreSQL always reads committed data from a snapshot: true.
  static bool is_read_committed_snapshot_on(TJUVConnection& connection, std::string_view nomeBanco);
  void Execute();
  void CloseDataSets() {}

  TRegistro xRegistro;

 private:
  void DoConnect();
  void CriaAuditoria();
  void ConfiguraDriver();
  ConnectionParams ParametrosDaCamada() const;
  static std::string LeSenha(const std::string& arquivo, std::string_view secao, std::string_view valor);
  static std::string ProtegeSenha(const std::string& arquivo, std::string_view secao, std::string_view senha);
  std::string Arquivo(std::string_view arquivo);
  void ExecutaDireto(std::string_view sql, const std::function<void()>& executa);
  std::string NomeDefinicao();
  void AbreLink();
  void CarregaDoBanco(const std::string& versao);
  bool CarregaDoCache(const std::string& caminho);

  std::string name_;
  bool aliasPeloExe_ = false;
  std::string alias_;
  bool exibeMsgErroExecuteDirect_ = false;
  bool carregarTabelasSistema_ = true;
  std::string caminhoDoIni_;
  std::string tipoBancoString_;
  std::string driverName_;
  std::vector<std::string> params_;
  std::vector<TRegraMapeamento> mapRules_;
  bool ownMapRules_ = false;
  ConnectionParams camada_;
  Connection link_;
  std::optional<std::vector<std::string>> listaTabelas_;
  std::string arquivoCache_;
  bool funcaoFoneticaPronta_ = false;
};

// The component that data modules hold: the same class.
using TConnection = TJUVConnection;

// The program-wide default connection; a host application assigns it (the
// server never does).
TJUVConnection* XConexaoPadrao();
void SetXConexaoPadrao(TJUVConnection* connection);

class TTB;
// The company table that search components are handed; a host application
// assigns it (the server never does), and search set-up refuses to run
// without it.
TTB* XTBEmpresa();
void SetXTBEmpresa(TTB* tabela);

}  // namespace vyn::data
