#pragma once
// The framework's dataset wrapper: a dataset over one dictionary table of
// a framework connection. The open builds the statement from the
// properties (tb_sql.h), reads the result whole into the dataset, and on
// the first open gives the fields their dictionary attributes
// (tb_campos.h); ApplyUpdates sends the change log (resolver.h).
//
// Screens and scripts use it; the server only where a host hands it one.
// Filter, _Filtro2 and FFiltro3 are the caller's SQL, never text a user
// typed. One thread per object.
#include <array>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/dataset.h"
#include "framework/data/juv_connection.h"
#include "framework/data/resolver.h"
#include "framework/data/tb_campos.h"
#include "framework/data/tb_sql.h"
#include "framework/data/vyn_query.h"

namespace vyn::data {

class TTB;

// One registered detail table.
struct TTabelaRelaciona {
  TTB* Tabela = nullptr;
  std::string XMasterFields;
  bool XAplicaUpdates = false;
};

// Declared for lookups (filled by the lookup code).
struct TLookupList {
  std::string nomeCampo, sql;
  Value valor_pesquisado, valor_retorno;
  std::string Nome_arquivo, Indice, Relacionamento, CamposRetorno;
  std::array<std::string, 101> XCamposRetorno;
  int XNumeroCampos = 0;
  std::string xwhere;
};

// The search component a table may keep (the search windows implement it).
class TPesquisaGeral {
 public:
  virtual ~TPesquisaGeral() = default;
  virtual void SetConnection(TJUVConnection* connection) = 0;
};

// The internal query: keeps the command text and runs it with the row
// limit written for the database kind.
class TVYNQueryInternal : public VYNQuery {
 public:
  using VYNQuery::VYNQuery;
  util::TTipoBanco XTpBanco = util::TTipoBanco::tbSQLServer;
  int MaxBlobSize = 0;
  void SetCommandText(std::string text);
};

class TTB : public DataSet {
 public:
  using TFieldChangeEvent = std::function<void(TTB&, Field&)>;

  explicit TTB(std::string name = {});
  ~TTB() override;

  // The host calls it once the properties are set.
  void Loaded();

  // ---- properties ----
  const std::string& TableName() const { return tableName_; }
  void SetTableName(std::string name);
  std::string TabelaSemDB() const { return data::TabelaSemDB(tableName_); }
  TJUVConnection* Connection() const { return connection_; }
  // Also the internal query's connection and database kind.
  void SetConnection(TJUVConnection* connection);
  const std::string& SqlFilter() const { return filter_; }
  void SetSqlFilter(std::string filter);
  bool SqlFiltered() const { return filtered_; }
  void SetSqlFiltered(bool on);
  std::string _Filtro2;
  Params _Filtro2Params;
  const std::string& IndexFieldNamesTB() const { return indexFieldNames_; }
  void SetIndexFieldNamesTB(std::string names);
  TTB* MasterSource() const { return master_; }
  void SetMasterSource(TTB* master);
  std::string MasterFields;
  const std::string& _CamposSlq() const { return camposSlq_; }
  void Set_CamposSlq(std::string campos);
  std::string _CamposSQLIgnorados;
  bool _TabelaVaziaPrimeiraExecucao = true;
  bool _IgnoraDoBeforeOpen = false;
  bool _IgnoraQueryOnBeforeOpen = false;
  bool _CarregarTabelasFilhos = false;
  bool _AgruparEmpresa = false;
  std::array<int, 15> _EmpresaAgrupar{};
  std::string DataBaseName = "sistema";
  std::string ProviderName() const { return "InternalProvider"; }
  void SetProviderName(const std::string&) {}
  int PacketRecords = 1;
  TTipoSql FTipoInsert = TTipoSql::TSSql;
  std::string FFiltro3;
  Params FFiltro3Params;
  // Numbering, posting and lookup options (used by the code that fills them).
  std::string AutoIncremento, _AutoInc;
  bool _IgnoraEmpresaIncremento = false, _AutoIncrementoRelacionado = false,
       _IngoraRelacionamentoIncremento = false, _Thread = false;
  bool _AplicaUpdates = true, _VerificaSeCamposObrigatorios = true, _IgnoraCalcFields = false;
  std::string _CamposExcessaoIgnoraLookup;
  bool _IgnoraAtualizacaoLookupFisico = false, _DesabilitaRelacionamento = false, _JustificaExclusao = false;
  std::array<TTB*, 6> _XTabelaRelacionada{};
  bool _FazerLogVYN = false, _Log = false;
  std::string _MODULO, _Observacao1, _Observacao2, Version;
  int _usuario = 0;
  bool StoreActive = false, StoreDefs = false, _NaoAbrirAutomaticamente = false;
  std::string _CampoAnexo() const { return campoAnexo_; }
  void Set_CampoAnexo(std::string campo);
  TPesquisaGeral* _Pesquisa() const { return pesquisa_; }
  void Set_Pesquisa(TPesquisaGeral* pesquisa);
  TTB* _TTBPesquisa = nullptr;
  bool _TrazerPesquisaFiltrada = false;
  TJUVConnection* _ConnectionLocal = nullptr;
  std::string _CamposAdicionaisParaPesquisa;
  std::string UserCaption1, UserCaption2;
  bool ForcarUserButton1 = false, ForcarUserButton2 = false;
  TFieldChangeEvent OnFieldChange;
  bool _EnableFieldChange = true;
  void EnableFieldChange() { _EnableFieldChange = true; }
  void DisableFieldChange() { _EnableFieldChange = false; }
  // Run after every scroll; the owner clears it when the action goes.
  std::function<void()> _AfterScrollAction;
  Resolver::ReconcileHandler OnReconcileError;
  MascarasFloat Mascaras;

  const std::vector<std::string>& Campos() const { return campos_; }
  const std::vector<std::string>& _CamposVisiveis() const { return camposVisiveis_; }
  const std::vector<std::string>& _CamposLog() const { return camposLog_; }
  const std::vector<std::string>& CamposClausulaSelect() const { return camposSelect_; }
  std::vector<TLookupList> XLookupList;
  int xPosTabela() const { return posTabela_; }
  bool EmTabelaVazia() const { return emTabelaVazia_; }
  bool CamposCriados() const { return camposCriados_; }

  // ---- operations ----
  // Builds the statement without opening.
  void Prepare();
  // The internal query; with _IgnoraQueryOnBeforeOpen the caller sets its text.
  TVYNQueryInternal& InternalQuery() { return query_; }
  const TVYNQueryInternal& InternalQuery() const { return query_; }
  int RegistraDataSet(TTB* dataset);
  void deRegistraDataSet(TTB* dataset);
  const std::vector<TTabelaRelaciona>& XDataSetRelacionadas() const { return relacionadas_; }
  void DisableControlsTB();
  void EnableControlsTB();
  bool IsEnabledControlsTB() const { return !controlsTB_; }
  void Refresh() {}
  // Sends the change log; the records that failed stay pending.
  int ApplyUpdates();

 protected:
  void DoBeforeOpen() override;
  void DoAfterOpen() override;
  void DoBeforeClose() override;
  void DoAfterClose() override;
  void DoAfterScroll() override;
  void DataEvent(DataEventKind kind, Field* field) override;

 private:
  void EscolheConexao();
  void MontaSQLTabela();
  std::string CondicaoTabelaVazia();
  bool AbreVazia() const;
  void Le();
  void CarregaFilhos();
  void PreencheFilhos(DataSet& pai, const std::string& tabela);
  void UsaIndiceCliente();
  void CriaCampos();
  void AtualizaDetalhes();
  void Trace();
  // The table's own data source: record notices refresh the details.
  class FonteInterna : public DataSetObserver {
   public:
    explicit FonteInterna(TTB& tb) : tb_(tb) {}
    void DataChanged(DataSet&, Field* field) override {
      if (field == nullptr) tb_.AtualizaDetalhes();
    }

   private:
    TTB& tb_;
  };
  FonteInterna internalDataSource_{*this};

  std::string tableName_, filter_, indexFieldNames_, camposSlq_ = "*", campoAnexo_;
  bool filtered_ = false;
  TJUVConnection* connection_ = nullptr;
  TTB* master_ = nullptr;
  bool registrado_ = false;
  TPesquisaGeral* pesquisa_ = nullptr;
  TVYNQueryInternal query_;
  std::vector<std::string> campos_, camposVisiveis_, camposLog_, camposSelect_;
  std::vector<CampoDicionario> dicionario_;
  std::vector<TTabelaRelaciona> relacionadas_;
  int posTabela_ = -1;
  bool carregandoFilhos_ = false;
  bool camposCriados_ = false, emTabelaVazia_ = false, controlsTB_ = false, abertaUmaVez_ = false;
  std::string ultimoTableName_;
  long posicaoDataChange_ = -1;
  RowId linhaDataChange_ = 0;
};

}  // namespace vyn::data
