/*
 * Opens a dataset over one dictionary table and keeps its detail datasets in step with it.
 * DoBeforeOpen picks the connection, builds the statement, describes the fields from the
 * dictionary and reads the rows; DoAfterOpen then loads the child tables if asked and refreshes
 * the details. A scroll posts the details' edits before the move, and the internal observer
 * refreshes them after it. camposCriados_ tells a first open from later ones, and linhaDataChange_
 * holds the record the details were last refreshed for.
 */
#include "framework/data/tb/tb.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <random>

#include "core/regional.h"
#include "framework/data/facade/vyn_query.h"
#include "framework/util/globais.h"
#include "framework/util/notifier.h"
#include "framework/util/texto_basico.h"

namespace vyn::data {

namespace {

// AbreVazia looks the capitalised table name up in this list; a table found here is not opened
// empty merely because it is the first open without a filter.
const char* const kTabelasConfiguracao =
    "TAP_CFG;TBOL_CFG;TCFGCNAB;TCFG_ANEXOS;TCFG_APONTA;TCFG_AP_SERV;TCFG_CERTIFICADO_QUALIDADE;TCFG_COMPRAS;"
    "TCFG_COT_MAT;TCFG_FIN;TCFG_FIN_TAXA_CAPTACAO;TCFG_IMPORTACAO;TCFG_INSPECAO;TCFG_INSTRUMENTO;TCFG_ITEM_FIXO;"
    "TCFG_MARKUP_VENDA;TCFG_NF;TCFG_NF_PARAMETROS;TCFG_NF_PARAMETROS_ACESSO;TCFG_NF_PARAMETROS_LAYOUT;"
    "TCFG_NF_PAR_LAYOUT_MATRI;TCFG_N_CONFORMIDADE;TCFG_ORCAMENTO;TCFG_ORD_COM;TCFG_PERMISSAO_COMPRA;"
    "TCFG_PERMISSAO_COMPRA_AUX;TCFG_PLU;TCFG_RELATORIOS;TCFG_RETORNO;TCFG_RM2;TCFG_SAIDA;TCFG_SER;TCFG_SOL_MAT;"
    "TFAM_CFG;TMENSAGERIA_CFG;";

// The key fields of one table in sequence order; CondicaoTabelaVazia reads only NOME from the
// result.
const char* const kChaveSatrib =
    " select DISTINCT ARQUIVO, SEQUENCIA, NOME, TIPO, TAMANHO, CHAVE_DE_PESQUISA,MASCARA,DISCRIMINACAO,"
    "VALOR_PADRAO, SOMENTE_LEITURA,  VISIVEL, PREENCHIMENTO_OBRIGATORIO,INCREMENTO, LOOKUP_ARQUIVO, "
    "LOOKUP_CP_PESQUISA,LOOKUP_INDICE, LOOKUP_CP_CHAVE, LOOKUP_CP_RETORNO,  LOG,CALCULO  from satrib where "
    "chave_de_pesquisa = :chave and arquivo = :arquivo order by sequencia";

// Section and key of VYN.ini naming the trace file (none: no trace).
const char* const kSecaoTrace = "TB";
const char* const kChaveTrace = "ArquivoTrace";

std::string Trim(std::string s) {
  const auto b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return {};
  return s.substr(b, s.find_last_not_of(" \t\r\n") - b + 1);
}

// A nameless dataset is refused by RegistraDataSet, so an open makes a name up: TCLI at
// 14:05:09.042 gives "TBTCLI140509042" followed by a random number from 1 to 100000. The generator
// is per thread, so it needs no lock.
std::string NomeAutomatico(const std::string& tabela) {
  const auto agora = std::chrono::system_clock::now();
  const std::time_t t = std::chrono::system_clock::to_time_t(agora);
  std::tm tm{};
  localtime_r(&t, &tm);
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(agora.time_since_epoch()).count() % 1000;
  char hora[16];
  std::snprintf(hora, sizeof hora, "%02d%02d%02d%03d", tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(ms));
  static thread_local std::mt19937 gerador{std::random_device{}()};
  return "TB" + tabela + hora + std::to_string(std::uniform_int_distribution<int>(1, 100000)(gerador));
}

TTipoBanco TipoDoLink(const TJUVConnection& c) {
  return c.Dialect().Kind() == DriverKind::kPG ? TTipoBanco::tbPostgreSQL : TTipoBanco::tbSQLServer;
}

// A column renamed, rows moved (the field "auto" is known as "aut_").
MemTable Renomeia(MemTable t, size_t coluna, const std::string& nome) {
  MemTable novo(t.Name());
  for (size_t i = 0; i < t.ColumnCount(); ++i) {
    Column c = t.Columns()[i];
    if (i == coluna) c.name = nome;
    novo.AddColumn(std::move(c));
  }
  // Rows leave from the end and are appended in reverse, which keeps their order: 1, 2, 3 come out
  // as 3, 2, 1 and go back as 1, 2, 3.
  std::vector<MemTable::Row> linhas;
  linhas.reserve(t.RowCount());
  while (!t.IsEmpty()) linhas.push_back(t.RemoveRow(t.RowCount() - 1));
  for (auto it = linhas.rbegin(); it != linhas.rend(); ++it) novo.AppendRow(std::move(*it));
  return novo;
}

// The columns without the rows, with which AtualizaDetalhes empties a detail without asking the
// database.
MemTable Estrutura(const MemTable& t) {
  MemTable vazia(t.Name());
  for (const Column& c : t.Columns()) vazia.AddColumn(c);
  return vazia;
}

}  // namespace

// CommandText keeps the text as given, while SQL gets the adjusted one that is run. The adjustment
// depends on XTpBanco, so that must be set before this call.
void TVYNQueryInternal::SetCommandText(std::string text) {
  std::string sql = util::AjustaSelectFrist(XTpBanco, text);
  VYNQuery::SetCommandText(std::move(text));
  SetSQL(std::move(sql));
}

TTB::TTB(std::string name) {
  SetName(std::move(name));
  AddObserver(&internalDataSource_);
}

// Cuts the links on both sides: details lose their pointer to this table, and the master loses its
// entry for it. Otherwise either could later follow a pointer to a destroyed object.
TTB::~TTB() {
  RemoveObserver(&internalDataSource_);
  EsqueceFilhosVYN();
  for (TTabelaRelaciona& r : relacionadas_)
    if (r.Tabela) {
      // Only a detail nested in this very table loses its nested state; one nested elsewhere keeps
      // it.
      if (r.Tabela->dataSetFieldVYN_ == this) {
        r.Tabela->dataSetFieldVYN_ = nullptr;
        r.Tabela->DataSetAninhado = false;
      }
      r.Tabela->master_ = nullptr;
      r.Tabela->registrado_ = false;
    }
  Desvincula();
  if (master_ && registrado_) {
    // An exception leaving a destructor would end the program.
    try {
      master_->deRegistraDataSet(this);
    } catch (const std::exception&) {
      // The master's own trouble; this table is going anyway.
    }
  }
}

void TTB::Loaded() { _IgnoraDoBeforeOpen = false; }

void TTB::SetConnection(TJUVConnection* connection) {
  connection_ = connection;
  query_.SetConnection(connection);
  // Without a connection the database kind last known stays in place.
  if (connection) query_.XTpBanco = TipoDoLink(*connection);
}

void TTB::SetTableName(std::string name) { tableName_ = UpperCase(name); }

void TTB::SetSqlFilter(std::string filter) {
  if (filter == filter_) return;
  // A nested table's rows come from its parent's row, so there is no statement to run again and
  // the filter goes to FiltraAninhada.
  if (Active() && filtered_ && NestedParent()) return FiltraAninhada(std::move(filter), true);
  filter_ = std::move(filter);
  // With filtering off or the table closed the text is only stored; otherwise the rows are read
  // again under it.
  if (Active() && filtered_) {
    Close();
    Open();
  }
}

void TTB::SetSqlFiltered(bool on) {
  if (on == filtered_) return;
  if (Active() && NestedParent()) return FiltraAninhada(filter_, on);
  filtered_ = on;
  if (Active()) {
    Close();
    Open();
  }
}

void TTB::SetIndexFieldNamesTB(std::string names) {
  indexFieldNames_ = std::move(names);
  DefineIndiceCliente();
}

// The old master lets go first, so that it no longer refreshes this table. An open table registers
// with the new master at once; one not opened yet does so in DoBeforeOpen.
void TTB::SetMasterSource(TTB* master) {
  if (master_ && registrado_) master_->deRegistraDataSet(this);
  registrado_ = false;
  master_ = master;
  if (master_ && Active()) registrado_ = master_->RegistraDataSet(this) >= 0;
}

// Fields and dictionary data belong to the old list, so they are dropped and the next open counts
// as a first one, with CriaCampos running again. A blank list means "*". An open table is reopened
// at the end.
void TTB::Set_CamposSlq(std::string campos) {
  campos = Trim(std::move(campos));
  const bool aberta = Active();
  camposCriados_ = false;
  Close();
  camposSlq_ = campos.empty() ? "*" : campos;
  campos_.clear();
  dicionario_.clear();
  const std::string nome = Name();
  SetData(MemTable());  // drops the fields
  SetName(nome);
  if (aberta) Open();
}

void TTB::Set_CampoAnexo(std::string campo) { campoAnexo_ = UpperCase(Trim(std::move(campo))); }

void TTB::Set_Pesquisa(TPesquisaGeral* pesquisa) {
  pesquisa_ = pesquisa;
  if (pesquisa_ && connection_) pesquisa_->SetConnection(connection_);
}

// Returns the detail's slot, or -1 for null or a nameless dataset. Registering twice gives the
// same slot, and a freed one is used again: with A, empty, C a new detail gets slot 1.
int TTB::RegistraDataSet(TTB* dataset) {
  if (dataset == nullptr || dataset->Name().empty()) return -1;
  for (size_t i = 0; i < relacionadas_.size(); ++i)
    if (relacionadas_[i].Tabela == dataset) return static_cast<int>(i);
  const TTabelaRelaciona r{dataset, dataset->MasterFields, dataset->_AplicaUpdates};
  for (size_t i = 0; i < relacionadas_.size(); ++i)
    if (relacionadas_[i].Tabela == nullptr) {
      relacionadas_[i] = r;
      return static_cast<int>(i);
    }
  relacionadas_.push_back(r);
  return static_cast<int>(relacionadas_.size() - 1);
}

// The slot is emptied, not erased, so the other details keep their indexes; loops over
// relacionadas_ therefore have to skip null entries.
void TTB::deRegistraDataSet(TTB* dataset) {
  for (TTabelaRelaciona& r : relacionadas_)
    if (r.Tabela == dataset) r = {};
}

// The flag makes repeated calls count as one, so a single EnableControlsTB ends them. While it is
// set the details still follow the master, which a plain DisableControls stops.
void TTB::DisableControlsTB() {
  if (controlsTB_) return;
  controlsTB_ = true;
  DisableControls();
}

void TTB::EnableControlsTB() {
  if (!controlsTB_) return;
  controlsTB_ = false;
  EnableControls();
}

// An assigned connection wins, then that of the nested parent, then the default one. The choice is
// kept for later opens, and it may still be null, which the callers check.
void TTB::EscolheConexao() {
  if (connection_ != nullptr) return;
  const TTB* pai = dynamic_cast<const TTB*>(NestedParent());
  connection_ = pai ? pai->connection_ : XConexaoPadrao();
}

// A first open without an active filter brings no rows, unless the option is off or the table is
// listed above. A filter text with filtering off counts as no filter. PacketRecords 0 opens empty
// in every case.
bool TTB::AbreVazia() const {
  const bool configuracao =
      std::string_view(kTabelasConfiguracao).find(UpperCase(TabelaSemDB())) != std::string_view::npos;
  return ((filter_.empty() || !filtered_) && _TabelaVaziaPrimeiraExecucao && !configuracao && !camposCriados_) ||
         PacketRecords == 0;
}

// Asks for nulls in the key fields, which a stored key does not hold, so the open brings columns
// but no rows. Keys EMPRESA and CODIGO give "EMPRESA is null  and CODIGO is null ".
std::string TTB::CondicaoTabelaVazia() {
  VYNQuery q(connection_, "xSqlQueryTmp");
  q.SetSQL(kChaveSatrib);
  q.ParamByName("chave", 1).ParamByName("arquivo", UpperCase(TabelaSemDB()));
  const MemTable& chave = q.Open();
  std::string condicao;
  const size_t nome = chave.ColumnIndex("NOME");
  for (size_t r = 0; r < chave.RowCount(); ++r)
    condicao += (condicao.empty() ? "" : " and ") + chave.Get(r, nome).AsString() + " is null ";
  return condicao;
}

// Uses the filters as they stand: the condition for an empty first open is added only by
// DoBeforeOpen.
void TTB::Prepare() {
  EscolheConexao();
  if (connection_ == nullptr) throw DataSetError("Connection não definido para " + Name());
  posTabela_ = TJUVConnection::PosTabela(TabelaSemDB());
  MontaSQLTabela();
}

void TTB::MontaSQLTabela() {
  const auto dic = XTabelasSistema();
  TTBSqlEntrada e;
  e.tipo = FTipoInsert;
  e.tableName = tableName_;
  e.camposSlq = camposSlq_;
  e.camposSQLIgnorados = _CamposSQLIgnorados;
  e.filter = filter_;
  e.filtered = filtered_;
  e.filtro2 = _Filtro2;
  e.filtro2Params = _Filtro2Params;
  e.filtro3 = FFiltro3;
  e.filtro3Params = FFiltro3Params;
  e.indexFieldNames = indexFieldNames_;
  e.mestre = master_;
  e.masterFields = MasterFields;
  e.agruparEmpresa = _AgruparEmpresa;
  e.empresaAgrupar = _EmpresaAgrupar;
  // A table the dictionary does not know has position -1 and leaves e.tabela unset.
  if (posTabela_ >= 0 && posTabela_ < static_cast<int>(dic->Tabelas().size())) e.tabela = &dic->Tabelas()[posTabela_];
  e.anteriores = query_.Parameters();
  TTBSql r = data::MontaSQLTabela(e, TipoDoLink(*connection_), connection_->Dialect());
  // The build takes e by reference or value but the list is read back from it, so the property
  // follows what e holds afterwards.
  _EmpresaAgrupar = e.empresaAgrupar;
  // For an explicit field list an empty answer keeps the former names, which CriaCampos uses to
  // choose fields; for "*" it replaces them.
  if (!r.camposSelect.empty() || camposSlq_ == "*") camposSelect_ = std::move(r.camposSelect);
  query_.SetConnection(connection_);
  // Must come before SetCommandText, which adjusts the text for this database kind.
  query_.XTpBanco = TipoDoLink(*connection_);
  query_.SetCommandText(r.commandText);
  query_.Parameters() = std::move(r.params);
}

// The order matters: connection, statement, field descriptions, then the rows. If a first open
// throws, camposCriados_ stays false and the next attempt is again a first open.
void TTB::DoBeforeOpen() {
  VinculaAoAbrir();
  indexFieldNames_ = UpperCase(indexFieldNames_);
  EscolheConexao();
  if (TabelaSemDB() != ultimoTableName_) Refresh();
  posTabela_ = connection_ ? TJUVConnection::PosTabela(TabelaSemDB()) : -1;
  if (Name().empty()) SetName(NomeAutomatico(TabelaSemDB()));
  const std::string filtro3 = FFiltro3;
  const Params filtro3Params = FFiltro3Params;
  if (!camposCriados_) {
    if (connection_ == nullptr) throw DataSetError("Connection não definido para " + Name());
    if (master_) registrado_ = master_->RegistraDataSet(this) >= 0;
  }
  // The filter properties belong to the caller and are changed only while the statement is built,
  // so they are put back on success and on failure alike.
  const std::string filter = filter_;
  const bool filtered = filtered_;
  // The text of a switched-off filter is removed because filtered_ may be turned on below for the
  // empty-table condition, which would bring that filter into the statement.
  if (!filtered_) filter_.clear();
  try {
    if (!_IgnoraQueryOnBeforeOpen) {
      emTabelaVazia_ = AbreVazia();
      if (emTabelaVazia_) {
        FFiltro3 = FTipoInsert == TTipoSql::TSUpdate ? std::string() : CondicaoTabelaVazia();
        FFiltro3Params = {};
        filtered_ = true;
      }
      MontaSQLTabela();
    } else {
      query_.SetConnection(connection_);
    }
  } catch (...) {
    filter_ = filter, filtered_ = filtered, FFiltro3 = filtro3, FFiltro3Params = filtro3Params;
    throw;
  }
  filter_ = filter, filtered_ = filtered, FFiltro3 = filtro3, FFiltro3Params = filtro3Params;
  // A name ending in ".ADT" changes its extension: "CLIENTE.ADT" becomes "CLIENTE.DB".
  if (const std::string u = UpperCase(tableName_); u.find(".ADT") != std::string::npos)
    tableName_ = tableName_.substr(0, tableName_.size() - 3) + "DB";
  const bool cria = !camposCriados_ && !_IgnoraDoBeforeOpen && posTabela_ >= 0 && !tableName_.empty();
  if (cria) CriaCampos();  // checks the dictionary before anything is read
  Le();
  DataSet::DoBeforeOpen();
  // Set only after Le, because AplicaDicionario does its work while this is still false.
  camposCriados_ = true;
  Trace();
}

void TTB::CriaCampos() {
  const auto dic = XTabelasSistema();
  const TSTabela& t = dic->Tabelas()[posTabela_];
  // A caller's own statement builds no SELECT list: every dictionary field
  // in its result is made.
  const bool todos = ((camposSlq_ == "*" || camposSlq_.empty()) && Trim(_CamposSQLIgnorados).empty()) ||
                     (_IgnoraQueryOnBeforeOpen && camposSelect_.empty());
  // The descriptions are gathered in a local list first, so a field that cannot be described
  // throws before the member lists are touched.
  std::vector<CampoDicionario> campos;
  for (const TSatrib& a : t.Campos) {
    if (!todos && std::find(camposSelect_.begin(), camposSelect_.end(), UpperCase(a.Campo)) == camposSelect_.end())
      continue;
    try {
      campos.push_back(DescreveCampoDicionario(*dic, t.NomeTabela, a.Campo, TipoDoLink(*connection_), Mascaras));
    } catch (const std::exception& e) {
      throw DataSetError("Erro no cria campo Self.Name=" + Name() + " TabelaName = " + tableName_ + " campo = " +
                         a.Campo + " Tipo = " + a.Tipo + " Tamanho " + std::to_string(a.Tamanho));
    }
  }
  campos_.clear(), camposLog_.clear(), camposVisiveis_.clear();
  for (const CampoDicionario& c : campos) {
    campos_.push_back(c.nome);
    if (c.log) camposLog_.push_back(c.nome);
    if (c.visivel) camposVisiveis_.push_back(c.nome);
    if (c.autoInc) _AutoInc = c.coluna;
    if (c.autoIncremento) AutoIncremento = c.coluna;
  }
  dicionario_ = std::move(campos);
}

void TTB::Le() {
  if (NestedParent()) {  // the rows are the parent row's child rows
    UsaIndiceCliente();
    AplicaDicionario();
    return;
  }
  MemTable t = connection_->Link().Query(query_.SQL(), query_.Parameters());
  connection_->AplicaMapeamento(t);
  if (const auto aut = t.FindColumn("auto"); aut && t.Columns()[*aut].name.size() == 4)
    t = Renomeia(std::move(t), *aut, "aut_");
  const std::string nome = Name();
  SetData(std::move(t));
  SetName(nome);
  // Index and dictionary come after SetData, since both look up the fields of the result just
  // taken in.
  UsaIndiceCliente();
  AplicaDicionario();
}

// Runs for the first open of a field set only. A dictionary field missing from the result is
// passed over, while a missing aggregate with an expression is added.
void TTB::AplicaDicionario() {
  if (dicionario_.empty() || camposCriados_) return;
  for (const CampoDicionario& c : dicionario_) {
    if (c.kind == FieldKind::fkAggregate) {
      // One without an expression has nothing to keep current.
      if (!FindField(c.nome) && !Trim(c.expressao).empty()) AddAggregate(c.nome, c.expressao);
    } else if (Field* f = FindField(c.nome)) {
      AplicaCampoDicionario(*f, c);
    }
  }
  RegistraLookups();
}

// The index fields also order the rows kept here (inserts included), when
// they are plain ascending fields of the result.
void TTB::UsaIndiceCliente() {
  if (Trim(indexFieldNames_).empty() || IndexFieldNames() == indexFieldNames_) return;
  // "A;B" has size 3: the first piece ends at 1, the second runs from 2 to 3, and the next start,
  // 4, ends the loop. A piece such as "NOME DESC", an empty one or an unknown field leaves the
  // dataset's own index as it was.
  size_t inicio = 0;
  while (inicio <= indexFieldNames_.size()) {
    const size_t fim = std::min(indexFieldNames_.find(';', inicio), indexFieldNames_.size());
    const std::string nome = indexFieldNames_.substr(inicio, fim - inicio);
    if (nome.empty() || nome.find(' ') != std::string::npos || !FindField(nome)) return;
    inicio = fim + 1;
  }
  SetIndexFieldNames(indexFieldNames_);
}

void TTB::Trace() {
  std::string arquivo;
  try {
    arquivo = connection_->INILeString(kSecaoTrace, kChaveTrace, "");
  } catch (const std::exception&) {
    return;  // no framework ini: no trace
  }
  if (Trim(arquivo).empty()) return;
  // O_APPEND puts each write at the end of the file even when several processes share it, and a
  // file created here is readable by its owner only, as the text holds parameter values.
  const int fd = ::open(arquivo.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return;
  std::string texto = " \n" + query_.CommandText() + "\n";
  for (const Params::Entry& p : query_.Parameters().Entries()) texto += p.name + "=" + p.value.AsString() + "\n";
  const ssize_t escrito = ::write(fd, texto.data(), texto.size());
  (void)escrito;  // a trace that cannot be written is no error of the open
  ::close(fd);
}

// The dictionary's child tables of this one, each as a nested dataset
// field "cst_" + child holding, per row, the child rows that link to it
// (and so on below them). One query per parent row and child table.
void TTB::CarregaFilhos() {
  // While the flag is set, walking through the records neither posts the details' edits nor runs
  // the after-scroll work. The catch resets it too, or scrolling would stay silent after an error.
  carregandoFilhos_ = true;
  DisableControls();
  const RowId atual = CurrentRow();
  try {
    PreencheFilhos(*this, TabelaSemDB());
  } catch (...) {
    if (BookmarkValid(atual)) GotoBookmark(atual);
    EnableControls();
    carregandoFilhos_ = false;
    throw;
  }
  // The position is restored before the controls are enabled again, so they come back on the
  // record the user was on.
  if (BookmarkValid(atual)) GotoBookmark(atual);
  EnableControls();
  carregandoFilhos_ = false;
}

namespace {

// A parent value as the child's dictionary type takes it.
Value ValorFilho(const Field& pai, const std::string& tipo) {
  if (pai.IsNull()) return Value();
  if (tipo == "ftDate" || tipo == "ftDateTime") return Value::FromDateTime(pai.AsDateTime());
  const std::string u = UpperCase(tipo);
  if (u == "FTFLOAT" || u == "FTCURRENCY" || u == "FTSISTEMAFLOATVLUNITARIO" || u == "FTSISTEMAFLOATPERCENTUAL" ||
      u == "FTSISTEMAFLOATQUANTIDADE" || u == "FTSISTEMAFATORCONVERSAO" || u == "FTSISTEMAFLOATDECIMAL4")
    return Value(pai.AsFloat());
  if (tipo == "ftString") return Value(pai.AsString());
  // What is left goes as an integer, including the empty type PreencheFilhos passes for a child
  // field the dictionary lacks.
  return Value(pai.AsInteger());
}

}  // namespace

// Adds a nested field for each child table that names this one as parent and has link fields.
// Columns come from the dictionary, without a query, and a field already there is kept, so
// repeated calls add nothing.
void TTB::CriaCamposFilhos(DataSet& ds, const std::string& tabela, const TJUVConnection& conexao) const {
  const auto dic = XTabelasSistema();
  for (size_t i = 1; i < dic->Tabelas().size(); ++i) {
    const TSTabela& filho = dic->Tabelas()[i];
    if (!SameText(filho.TabelaPai, tabela) || filho.RelacionamentoTabelaPai.empty()) continue;
    const std::string campo = "cst_" + filho.NomeTabela;
    if (ds.FindField(campo)) continue;
    MemTable estrutura;
    // Fields whose type has no dataset counterpart are left out of the structure.
    for (const TSatrib& a : filho.Campos)
      if (const auto tipo = TipoDoDicionario(a.Tipo, TipoDoLink(conexao)); tipo && *tipo != FieldType::dtUnknown)
        estrutura.AddColumn({a.Campo, *tipo});
    ds.AddNestedField(campo, estrutura).tag = -1;
  }
}

// Calls itself for the rows of each child, down to tables without children. Ten parent rows with
// two child tables cost 20 queries, plus those of the levels below.
void TTB::PreencheFilhos(DataSet& pai, const std::string& tabela) {
  const auto dic = XTabelasSistema();
  const SqlDialect& d = connection_->Dialect();
  CriaCamposFilhos(pai, tabela, *connection_);
  for (size_t i = 1; i < dic->Tabelas().size(); ++i) {
    const TSTabela& filho = dic->Tabelas()[i];
    if (!SameText(filho.TabelaPai, tabela) || filho.RelacionamentoTabelaPai.empty()) continue;
    std::string sql = " select * from " + NomeSql(d, filho.NomeTabela) + " where ";
    for (size_t k = 0; k < filho.RelacionamentoTabelaPai.size(); ++k) {
      const TSRelacionaTabelaPai& r = filho.RelacionamentoTabelaPai[k];
      // The parameter bears the parent field's name, the same name under which its value is set
      // below.
      sql += (k ? " and " : "") + std::string(" ") + NomeSql(d, r.CampoFilho) + " =:" + r.CampoPai;
    }
    const std::string campo = "cst_" + filho.NomeTabela;
    for (pai.First(); !pai.Eof(); pai.Next()) {
      Params params;
      try {
        for (const TSRelacionaTabelaPai& r : filho.RelacionamentoTabelaPai) {
          const int pc = dic->PosCampo(static_cast<int>(i), r.CampoFilho);
          const std::string tipo = pc < 0 ? "" : PalavraDoTipo(filho.Campos[pc].Tipo);
          params.Set(r.CampoPai, ValorFilho(pai.FieldByName(r.CampoPai), tipo));
        }
      } catch (const std::exception&) {
        // The user is told and this child table is given up for the remaining parent rows; the
        // loop goes on with the next table.
        util::ShowMessage("Erro criando tabela relacionada " + filho.NomeTabela + " em " + Name());
        break;
      }
      // Nested gives the rows belonging to the parent's current record, so they must be filled
      // before pai.Next().
      DataSet& filhos = pai.Nested(campo);
      filhos.SetData(connection_->Link().Query(sql, params));
      PreencheFilhos(filhos, filho.NomeTabela);
    }
  }
}

void TTB::DoAfterOpen() {
  DataSet::DoAfterOpen();
  abertaUmaVez_ = true;
  if (_CarregarTabelasFilhos && FTipoInsert == TTipoSql::TSSql && !NestedParent()) CarregaFilhos();
  // What the table's own data source sees at open: the details follow.
  linhaDataChange_ = 0;
  // The zero just set makes the refresh run even if the current record has the same id as before.
  AtualizaDetalhes();
  // An empty table has no record to arrive at, so the after-scroll work is run for it here.
  if (IsEmpty()) DoAfterScroll();
}

// Kept so that the next open can tell whether the table name has changed in between.
void TTB::DoBeforeClose() {
  ultimoTableName_ = TabelaSemDB();
  DataSet::DoBeforeClose();
}

void TTB::DoAfterClose() {
  linhaDataChange_ = 0;
  posicaoDataChange_ = -1;
  extras_.clear();  // their changes went with the close
  devolucoes_.clear();
  DataSet::DoAfterClose();
}

// Moving the master posts its details' edit, as moving to another of their
// rows does: reopened on the new record they would throw it away. A post
// the detail refuses stops the move; a send it refuses leaves the change
// pending (told), kept for the master's send.
void TTB::DoBeforeScroll() {
  // The same test as in AtualizaDetalhes: when the details will not be refreshed after the move,
  // their edits are not at risk and stay open.
  if (!carregandoFilhos_ && (!(_DesabilitaRelacionamento || ControlsDisabled()) || controlsTB_))
    GravaDetalhesEmEdicao();
  DataSet::DoBeforeScroll();
}

void TTB::GravaDetalhesEmEdicao() {
  for (const TTabelaRelaciona& r : relacionadas_) {
    TTB* d = r.Tabela;
    // A detail without MasterFields does not follow the master, so its edit is left alone.
    if (d == nullptr || d == this || d->MasterFields.empty() || !d->Active()) continue;
    if (d->State() == DataSetState::dsEdit || d->State() == DataSetState::dsInsert) d->Post();
  }
}

void TTB::DoAfterScroll() {
  if (carregandoFilhos_) return;
  // Under DisableControlsTB the details are refreshed from here; otherwise the internal data
  // source does it on its record notice.
  if (controlsTB_) AtualizaDetalhes();
  DataSet::DoAfterScroll();
  if (_AfterScrollAction) _AfterScrollAction();
}

void TTB::DataEvent(DataEventKind kind, Field* field) {
  DataSet::DataEvent(kind, field);
  if (kind == DataEventKind::deFieldChange) {
    const DataSetState s = State();
    // The handler hears only of changes made while editing, inserting or setting a key, and not of
    // those during a field's validation or after DisableFieldChange.
    if (field && (s == DataSetState::dsEdit || s == DataSetState::dsInsert || s == DataSetState::dsSetKey) &&
        _EnableFieldChange && OnFieldChange && !PassandoPeloValidate(*field))
      OnFieldChange(*this, *field);
  }
}

void TTB::AtualizaDetalhes() {
  if (!Active()) return;
  const RowId atual = CurrentRow();
  const bool inserindo = State() == DataSetState::dsInsert;
  // The details already show this record. During an insert this shortcut is off, since the linking
  // values can change while the row stays the same; 0 means no refresh yet.
  if (atual == linhaDataChange_ && linhaDataChange_ != 0 && !inserindo) return;
  if ((_DesabilitaRelacionamento || ControlsDisabled()) && !controlsTB_) return;
  for (const TTabelaRelaciona& r : relacionadas_) {
    TTB* d = r.Tabela;
    if (d == nullptr || d->MasterFields.empty() || !d->abertaUmaVez_) continue;
    if (d->ChangeCount() > 0) continue;  // unsent changes go with the master's send
    // An open detail is emptied in memory, keeping its columns, when the master has no record or
    // the global option and its own ask for it. Otherwise closing and opening builds its statement
    // with the master's present values.
    const bool esvazia = IsEmpty() || (util::Globais().XRelacionadasVazias && d->_TabelaVaziaPrimeiraExecucao);
    if (esvazia && d->Active()) {
      const std::string nome = d->Name();
      d->SetData(Estrutura(d->Table()));
      d->SetName(nome);
    } else {
      d->Close();
      d->Open();
    }
    // With no record to scroll to, the detail's after-scroll action still has to run.
    if (d->IsEmpty()) d->DoAfterScroll();
  }
  // Stored last: if a detail throws, the old value remains and the next notice for this record
  // tries again.
  linhaDataChange_ = atual;
}

// ApplyUpdates: tb_gravacao.cpp (a record and what belongs to it in one send).

}  // namespace vyn::data
