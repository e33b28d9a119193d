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
#include <optional>
#include <string>
#include <vector>

#include "core/dataset/dataset.h"
#include "framework/data/facade/juv_connection.h"
#include "framework/data/tb/resolver.h"
#include "framework/data/tb/tb_campos.h"
#include "framework/data/tb/tb_gravacao.h"
#include "framework/data/tb/tb_sql.h"
#include "framework/data/facade/vyn_query.h"

namespace vyn::data {

class TTB;

// The question before a record is deleted, for every data set a screen deletes from.
inline constexpr char kPerguntaApagar[] = "Deseja apagar o registro agora?";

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
  // The search to run, then the run: the chosen record's key values
  // (";"-separated), blank when nothing was chosen.
  virtual void SetNomePesquisa(const std::string& nome) = 0;
  virtual std::string Execute() = 0;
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
  // ";"-list (up to 29) of lookup fields still filled while _IgnoraCalcFields is set.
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

  // Nested binding: the parent table and its dataset field ("cst_" + child
  // table); bound, the table shows the child rows of the parent's row.
  DataSet* DataSetFieldVYN() const { return dataSetFieldVYN_; }
  // A parent TTB clears this when it goes; a plain dataset must outlive it.
  void SetDataSetFieldVYN(DataSet* parent);
  const std::string& DataSetFieldVYNCampoDataSet() const { return campoDataSet_; }
  // Blank unbinds; a parent TTB that has the field binds at once, else the
  // open binds (DataSetError when the parent has no such field then).
  void SetDataSetFieldVYNCampoDataSet(std::string campo);
  // Handlers of the search form's user buttons: (the button, nil).
  std::function<void(const void* sender, DataSet* lookupTable)> UserButtom1, UserButtom2;
  void UserButton1Click(const void*, DataSet*) {}
  void RefreshLinks() {}
  void setxcampos() {}
  bool rlock() { return false; }  // no record locks; the result means nothing
  enum class TDataAction { daFail, daAbort, daRetry };
  using TDataSetErrorEvent = std::function<void(DataSet&, const DataSetError&, TDataAction&)>;
  void SetOnEditError(TDataSetErrorEvent) {}  // ignored
  bool SyncSqlByRange() const { return false; }
  void SetSyncSqlByRange(bool) {}

 private:
  void VinculaAoAbrir();
  // An open nested table filters its rows here: `filter` as the client
  // filter text, on or off (std::invalid_argument for an unreadable one).
  void FiltraAninhada(std::string filter, bool on);
  void Vincula(DataSet& pai);
  void Desvincula();
  void EsqueceFilhosVYN();
  DataSet* dataSetFieldVYN_ = nullptr;
  std::vector<TTB*> filhosVYN_;  // tables whose DataSetFieldVYN is this one
  std::string campoDataSet_;

 public:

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
  // Sends the change log with the details', the related tables' deletes, the
  // operation log and history in one transaction: all or nothing. The
  // number of changes left pending (0: all sent).
  int ApplyUpdates();

  // ---- record numbering and company column (tb_incremento.cpp) ----
  // A number the delete of the current record may give back.
  struct TDevolucaoIncremento {
    int empresa = 1;
    std::string tabela;
    int64_t numero = 0;
  };
  std::function<void(int)> DepoisIncremento;
  std::string NomeCampoCodEmpresa() const;
  // -1 without the numbered field, 0 for a table without a company column
  // (or a "TPRO_PRO" counter missing under another company than 1).
  // Failures: DataSetError "Error Message: " + the database's message.
  int IncrementoGenerico(bool pAutoInc);
  int Incremento() { return IncrementoGenerico(false); }
  int AutoInc() { return IncrementoGenerico(true); }
  // The table counter of the current record's company, raised to the
  // table's maximum.
  void ArrumaIncrementos();
  // Of the current record, taken before it is deleted; sent with
  // data::DevolveNumero in the transaction that sends the delete.
  std::optional<TDevolucaoIncremento> DevolucaoIncremento() const;
  std::string IndicePrimario() const;
  std::string RetornaValoresIndicePrimario(const std::string& Indice = {}) const;
  // The company of the current record (1 when 0 or empty).
  int EmpresaIncremento() const;
  // The counter key of the numbered field (table counter or per master).
  std::string ChaveIncremento() const;
  // The connection the counters are drawn on.
  data::Connection& ConexaoIncremento();

  // ---- aggregates and small utilities (tb_agregados.cpp) ----
  Value Soma(const std::string& Campos, const std::string& WhereAdicional = {}, bool IgnoraFiltros = false);
  Value Maximo(const std::string& Campos, const std::string& WhereAdicional = {}, bool IgnoraFiltros = false);
  Value Minimo(const std::string& Campos, const std::string& WhereAdicional = {}, bool IgnoraFiltros = false);
  int Contar(const std::string& WhereAdicional = {}, bool IgnoraFiltro = false, bool ignoraFiltro2 = false);
  void Update(const std::string& Campos, const std::string& WhereAdicional = {});
  Value DeleteTB(const std::string& WhereAdicional = {});
  double SomaCampo(const std::string&) { return 0; }
  void Optimiza(bool Sim);
  bool RetornarStatusOptimiza() const { return optimiza_; }
  std::string DescritivoResgistro(bool pComQuebraLinha, bool PComDescricaoDaTabela, bool pComCodEmpresa) const;
  void ResetTabela();

  // ---- client index, positioning and navigation by key (tb_navegacao.cpp) ----
  // The most pairs of the key and value tables; the most parts SeparaValorString writes.
  static constexpr int kMaxIndices = 100;
  static constexpr int kMaxValorString = 15;
  // SetIndexFieldNamesTB's client index: "I" + 19 hex digits of the list's
  // MD5, made (or reused) and made current on an open TSSql table.
  static std::string NomeIndiceCliente(const std::string& names);
  void DefineIndiceCliente();
  // DataSetError beyond kMaxIndices entries.
  int SeparaIndices(const std::string& Index);
  int SeparaValores(const std::string& index);
  // Writes x[1], x[2]...; DataSetError when x cannot take the parts.
  int SeparaValorString(const std::string& Index, std::vector<std::string>& x);
  int TotalIndices = 0, TotalValores = 0;
  // Set while the table is bound to a nested field of its master.
  bool DataSetAninhado = false;
  std::array<std::pair<std::string, std::string>, kMaxIndices + 1> XIndices{};  // 1-based
  std::array<std::string, kMaxIndices + 1> XValores{};
  std::string Posiciona(const std::string& XcamposPesquisa);
  bool PosicionaTB(const std::string& Filtro, bool Usar_Filtro2 = false);
  bool PosicionaTB(const std::string& Filtro, const Params& params, bool Usar_Filtro2);
  void RefreshTB();
  // The statement of the last open run again: every row it gave, read
  // anew, the cursor on the record it was on (the first when that is gone).
  void ReleConjunto();
  // The last post's or delete's send was refused by the database.
  bool EnvioRecusado() const { return falhasEnvio_ > 0; }
  // The characters a text field takes: its dictionary size or its
  // column's, the smaller; 0 when neither says.
  int TamanhoDoTexto(const Field& campo) const;
  void TabelaVazia();
  bool LocateTB(const std::string& pString, const std::vector<Value>& pVariant);
  bool LocateTB(const std::string& pString, const Value& pVariant) { return LocateTB(pString, std::vector<Value>{pVariant}); }
  bool GotoKey();
  std::vector<uint8_t> GetBookmarkTB();
  void GotoBookMark(const std::vector<uint8_t>& xreg);
  void MarcaRegistro();
  void VaiParaRegistroMarcado();
  void TB_Proximo(bool Usar_Filtro2 = false, const std::string& IndiceAdicional = {});
  void TB_Anterior(bool Usar_Filtro2 = false, const std::string& IndiceAdicional = {});
  void Ultimo(bool Usar_Filtro2 = false);
  // The statement that finds the key value after (or before) `atual`, worded
  // for the database kind.
  TTBSql SentencaVizinho(bool proximo, bool usarFiltro2, const std::string& chave, const Value& atual,
                         util::TTipoBanco banco, const SqlDialect& dialect);
  bool Anterior() { Prior(); return true; }
  bool Posterior() { Next(); return true; }
  bool Procura(const std::string& campo);
  // "campo = :param" with the text bound into `params` as the field's
  // dictionary type, or a comparison no record passes (a text that is no
  // value of that type). What a user typed reaches a condition this way.
  std::string ComparacaoDaChave(const std::string& campo, const std::string& param, const std::string& texto,
                                Params& params) const;
  bool XverificaPesquisa = false, FRecarregaVisao = false;

  // Search windows (tb_pesquisa.cpp): the desktop framework implements them;
  // headless there is none and nothing is chosen.
  struct TPedidoPesquisa {
    TJUVConnection* conexaoConsulta = nullptr;
    TJUVConnection* conexaoResultado = nullptr;
    std::string UserCaption1, UserCaption2;
    int XCodEmpresa = 0;
    std::string tabela, NomePesquisa, filtro2;
    Params filtro2Params;  // the values filtro2 names
    TTB* resultado = nullptr;  // _TTBPesquisa
    bool trazerFiltrada = false;
    std::vector<std::string> chave;  // the key fields (upper case)
  };
  struct TRespostaPesquisa {
    bool ignorar = false, ok = false, visaoMudou = false;
    std::vector<Value> valores;  // of the chosen record, in key order
  };
  class TJanelaPesquisa {
   public:
    virtual ~TJanelaPesquisa() = default;
    virtual TRespostaPesquisa Pesquisa(TTB& tb, const TPedidoPesquisa& pedido) = 0;
    virtual TRespostaPesquisa PesquisaAvancada(TTB& tb, const std::string& visao) = 0;
    // Browses `busca`; valores: its chave1 and chave2 values.
    virtual TRespostaPesquisa Pesquisa3(TTB& busca, const std::string& caption, const std::string& chave1,
                                        const std::string& chave2) = 0;
  };
  static void SetJanelaPesquisa(std::shared_ptr<TJanelaPesquisa> janela);
  bool Pesquisa(const std::string& NomePesquisa, int cod_empresa = 0);
  bool Pesquisa3(const std::string& campo, const std::string& chave1, const std::string& chave2,
                 const std::string& indice);
  bool PesquisaAvancada(const std::string& pNomeVisao);
  bool PossuiPesquisaAvancada(const std::string& pNomeTabela);

 private:
  void RecusaAninhado(const std::string& operacao) const;
  // The key text as the field's dictionary type; none when the whole text
  // is no value of that type (then no record has it).
  std::optional<Value> ValorDaChave(const std::string& campo, const std::string& texto) const;
  void Vizinho(bool proximo, bool usarFiltro2, const std::string& indiceAdicional);
  int EmpresaPesquisa(int cod_empresa) const;
  void CondicaoPesquisa(const std::vector<std::string>& chave, const std::vector<Value>& valores, bool escolhido);
  std::string XIndiceMarcaRegistro;
  std::vector<Value> XRegTbookmar;

 private:
  std::unique_ptr<TTB> TabelaTemporaria(const std::string& whereAdicional, bool comFilter, bool comFiltro2);
  Value Agregado(const std::string& campos, const std::string& whereAdicional, bool ignoraFiltros,
                 const std::string& coluna);
  void ExecutaConjunto(TTipoSql tipo, const std::string& campos, const std::string& whereAdicional);
  bool TemCampoEmpresa() const;
  bool optimiza_ = false;

 protected:
  void DoBeforeOpen() override;
  void DoAfterOpen() override;
  void DoBeforeClose() override;
  void DoAfterClose() override;
  void DoBeforeScroll() override;
  void DoAfterScroll() override;
  void DataEvent(DataEventKind kind, Field* field) override;

 private:
  void EscolheConexao();
  void MontaSQLTabela();
  std::string CondicaoTabelaVazia();
  bool AbreVazia() const;
  void Le();
  void AplicaDicionario();
  void CarregaFilhos();
  void PreencheFilhos(DataSet& pai, const std::string& tabela);
  // The "cst_" fields of the dictionary's child tables of `tabela`, made on
  // `ds` when missing, in dictionary order (the order of its rows' nested sets).
  void CriaCamposFilhos(DataSet& ds, const std::string& tabela, const TJUVConnection& conexao) const;
  void UsaIndiceCliente();
  void CriaCampos();
  void AtualizaDetalhes();
  // A registered detail's pending edit posted before this table moves (the
  // move reopens the detail on the new record).
  void GravaDetalhesEmEdicao();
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

  // ---- lookups, posting, deleting and change history (tb_lookup.cpp, tb_gravacao.cpp, tb_historico.cpp) ----
 public:
  const std::vector<TLookupTabela>& XCDLookup() const { return xcdLookup_; }
  // Per feeding field (upper case): the lookup rows (1-based) it feeds.
  const std::vector<std::pair<std::string, std::vector<int>>>& XTBTempLookupAux() const { return lookupAux_; }
  // Fills lookup row Xtag, or every row with 0 (not in browse state).
  void DoOnCalcFields_validate(int Xtag);
  void AtualizaLookupFisico(const std::string& xTableNamePai, const std::string& xIndice,
                            const std::string& xIndiceValores);
  void AtualizaLookupFisicoRegistroPosicionado();
  bool XAtualizaLookupFisico = false;
  // The process image that shows push failures in a box (empty: only logged).
  std::string ProcessoDepuracao;
  void Novo();
  void Novo(const std::string& indice);
  bool Editar(bool MostrarMsg = true);
  // False when the post was aborted or its send failed.
  bool Grava();
  bool Cancela();
  bool Apaga(const std::string& pMsg, TTipoMensagem pTipoMensagem, bool pIgnoraMensagem);
  bool Apaga() { return Apaga("", TTipoMensagem::tmsgConfirmacao, false); }
  // The record the last delete took and the rows of its details it took
  // with it, back as they were read (for a delete whose send was refused,
  // which would otherwise stay pending).
  void DevolveApagados();
  std::string XJutifica;
  bool XEditandoFilhos() const { return editandoFilhos_; }
  bool EmTransacao() const { return emTransacao_; }
  void RegistraHistoricoAlteracao(const std::string& pAlteracao, const std::string& pCampoAlterado,
                                  const std::string& pInfoAnterior, const std::string& pInfoNova,
                                  const std::string& pObs);
  void ApagaHistoricoAlteracao();
  // Resends of one send after duplicate keys.
  static constexpr int kMaxRenumeracoes = 5;

 protected:
  void DoOnCalcFields() override;
  void DoOnNewRecord() override;
  void DoBeforeEdit() override;
  void DoBeforePost() override;
  void DoAfterPost() override;
  void DoBeforeDelete() override;
  void DoAfterDelete() override;
  void DoAfterCancel() override;

 private:
  // Something written in the send of a record's change.
  struct Extra {
    RowId row = 0;
    bool doPost = false;  // for the record being posted (its row is known after the post)
    bool doDelete = false;  // only with the row's delete (a delete undone leaves it unused)
    // Given the row's values at the send (the original ones for a delete).
    std::function<void(data::Connection&, const MemTable::Row&)> escreve;
  };
  struct Parte {
    TTB* tb;
    std::vector<RowChange> changes;
  };
  void RegistraLookups();
  void RegistraLookup(const CampoDicionario& campo, const TSatrib& atrib);
  void LookupMudou(Field& field);
  void PreencheLookup(const TLookupTabela& lookup);
  void ComecaEdicaoFilhos();
  void TerminaEdicaoFilhos();
  void VerificaObrigatorios();
  void ArredondaCampos();
  void NumeraNovo();
  void GravaFilhos();
  void LogVyn(const std::string& operacao);
  std::string ValoresChave(const MemTable::Row& row) const;
  void ColetaEnvio(std::vector<Parte>& partes, bool apagados);
  int Envia();
  bool EnviaPartes(std::vector<Parte>& partes, TTB*& falhou, RowId& linha, std::string& erro, bool& duplicada);
  void EnviaExtras(data::Connection& link, const Parte& parte, const RowChange& change);
  bool Renumera(RowId linha);
  int64_t NumeroLivre(const std::string& campo);
  void DevolveIncrementos(data::Connection& link, const std::vector<RowChange>& apagados);
  // The rows of a registered detail that belong to the current record,
  // deleted within its send.
  void ApagaLinhasDoDetalhe(TTB& detalhe);
  // A registered detail still holds rows of the record (its original
  // values given), in the send's transaction.
  bool DetalhesApontam(data::Connection& link, const MemTable::Row& original) const;
  std::vector<TLookupTabela> xcdLookup_;
  std::vector<std::pair<std::string, std::vector<int>>> lookupAux_;
  std::vector<Extra> extras_;
  std::vector<std::pair<RowId, TDevolucaoIncremento>> devolucoes_;  // given back when their delete commits
  // What the last delete took with it (this record, its details' rows).
  std::vector<std::pair<TTB*, RowId>> apagadosJuntos_;
  std::string ultimoGuid_;
  bool editandoFilhos_ = false, emTransacao_ = false, executandoReconcile_ = false, postAbortado_ = false;
  int falhasEnvio_ = 0;
  // The database's refusal of a row of this table, at the last send.
  struct Recusa {
    RowId linha = 0;
    std::string sqlState;
  };
  Recusa recusa_;
  // The refusal as its user reads it: the field it names, when it names one.
  std::string TextoDaRecusa(RowId linha, const std::string& erro, const std::string& sqlState) const;
  // The record the database refused at its post is in edit again, with the
  // values typed (a new one inserted again); false when it is not the
  // current one.
  bool VoltaAEditar();
};

}  // namespace vyn::data
