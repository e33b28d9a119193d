/*
 * Lets the user edit a tree of filter conditions and runs it as a parameterised query on a bound
 * dataset, with the trees stored as named views in TINI. SetDataSet comes first: it walks the
 * dictionary for the searchable fields, builds the select lists and joins, and opens the dataset
 * without rows. The criteria live in raiz_; the tree's widgets are built from it and write back
 * into it. AplicaFiltro turns raiz_ into SQL, while SalvaVisao and CarregaVisao convert it to and
 * from text.
 */
#include "framework/ui/search/vyn_filter_control.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <stdexcept>

#include "core/regional.h"
#include "core/register_log.h"
#include "framework/data/facade/juv_connection.h"
#include "framework/data/tb/tb.h"
#include "framework/data/dictionary/tini.h"
#include "framework/data/facade/vyn_query.h"
#include "framework/ui/grid/grid_editores.h"
#include "framework/ui/grid/juv_cxgrid.h"
#include "framework/util/globais.h"
#include "framework/util/notifier.h"
#include "framework/ui/controls/controles_comum.h"

namespace vyn::ui {
namespace {

// Searched for inside the exception's text, so whatever a driver puts around it does not matter,
// but the wording itself must match the server's byte for byte.
constexpr const char* kDataOutOfRange =
    "conversão de um tipo de dados varchar em um tipo de dados datetime resultou em um valor fora do intervalo";

void Registra(const std::string& texto) { RegisterLog::Log("Filtro avançado: " + texto, LogColor::clRed); }

// Splits at ";" and keeps empty parts: "1;0" gives "1" and "0", "1;" gives "1" and an empty text.
// An empty list still gives one empty part, which is why callers may read element 0 unchecked but
// test the size before element 1.
std::vector<std::string> Partes(const std::string& lista) {
  std::vector<std::string> partes;
  size_t inicio = 0;
  while (true) {
    const size_t fim = lista.find(';', inicio);
    partes.push_back(lista.substr(inicio, fim == std::string::npos ? std::string::npos : fim - inicio));
    if (fim == std::string::npos) return partes;
    inicio = fim + 1;
  }
}

void Junta(std::string& lista, const std::string& item) { lista += (lista.empty() ? "" : ", ") + item; }

// Null and empty text become the same here, so the dictionary walks need a single test for a
// missing name.
std::string Texto(const MemTable& t, size_t linha, const char* coluna) {
  const Value& v = t.Get(linha, coluna);
  return v.IsNull() ? std::string() : v.AsString();
}

// Makes an SQL text literal by doubling inner quotes: O'Neil becomes 'O''Neil'. Needed where a
// condition is handed out as plain text and cannot carry parameters.
std::string Aspas(const std::string& valor) {
  std::string s = "'";
  for (char c : valor) s += c == '\'' ? std::string("''") : std::string(1, c);
  return s + "'";
}

// The reference comes from the query's own Open, so it is to be used while `q` lives and before it
// runs again. Callers that recurse take a copy.
const MemTable& Consulta(data::VYNQuery& q, std::string sql, data::Params params) {
  q.SetSQL(std::move(sql));
  q.Parameters() = std::move(params);
  return q.Open();
}

// Answers what ExecSQL returns; SalvaVisao takes 0 to mean that no row was updated.
int64_t Executa(data::TJUVConnection& conexao, std::string sql, data::Params params) {
  data::VYNQuery q(&conexao);
  q.SetSQL(std::move(sql));
  q.Parameters() = std::move(params);
  return q.ExecSQL();
}

// A date the server could not read: SQL Server's conversion message, or
// PostgreSQL's bad-date states.
bool ErroDeData(const std::exception& e) {
  // SQLSTATE 22007 is an invalid date format and 22008 a date or time field out of range. Errors
  // of other types fall through to the text comparison.
  if (const auto* db = dynamic_cast<const data::DatabaseError*>(&e))
    if (db->SqlState() == "22007" || db->SqlState() == "22008") return true;
  return std::string(e.what()).find(kDataOutOfRange) != std::string::npos;
}

}  // namespace

TVYNcxFilterControl::TVYNcxFilterControl(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("VYNcxFilterControl"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  arvore_ = new QTreeWidget(this);
  arvore_->setColumnCount(3);
  arvore_->setHeaderLabels({QStringLiteral("Campo"), QStringLiteral("Operador"), QStringLiteral("Valor")});
  arvore_->header()->setSectionResizeMode(QHeaderView::Stretch);
  layout->addWidget(arvore_);
  auto* botoes = new QHBoxLayout;
  botaoCondicao_ = new QPushButton(QStringLiteral("Adicionar condição"), this);
  botaoGrupo_ = new QPushButton(QStringLiteral("Adicionar grupo"), this);
  botaoRemover_ = new QPushButton(QStringLiteral("Remover"), this);
  for (QPushButton* b : {botaoCondicao_, botaoGrupo_, botaoRemover_}) botoes->addWidget(b);
  botoes->addStretch();
  layout->addLayout(botoes);

  connect(botaoCondicao_, &QPushButton::clicked, this, [this] {
    // A condition needs a field to start on, so nothing is added before a dataset with searchable
    // fields is bound.
    if (FCamposVisiveis.empty()) return;
    TNoFiltro* grupo = GrupoSelecionado(nullptr);
    TNoFiltro c = TNoFiltro::Condicao(FCamposVisiveis.front().Nome, TOperadorFiltro::foIgual, std::nullopt);
    // A check box with no value looks unchecked. Storing the unchecked value at once keeps the
    // condition equal to what is shown: with "1;0" the new condition holds "0", not null.
    if (FCamposVisiveis.front().TipoControle == "CheckBox") {
      const std::vector<std::string> p = Partes(FCamposVisiveis.front().PropControle);
      c.valor = p.size() > 1 ? p[1] : std::string();
    }
    grupo->itens.push_back(std::move(c));
    // Rebuilding moves the selection to the main group, so the next click adds there unless the
    // user selects another group first.
    Reconstroi();
    Mudou();
  });
  connect(botaoGrupo_, &QPushButton::clicked, this, [this] {
    GrupoSelecionado(nullptr)->itens.push_back(TNoFiltro::Grupo());
    Reconstroi();
    Mudou();
  });
  connect(botaoRemover_, &QPushButton::clicked, this, [this] {
    QTreeWidgetItem* item = arvore_->currentItem();
    if (!item || !item->parent()) return;  // the main group stays
    TNoFiltro* pai = NoDoItem(item->parent());
    if (!pai) return;
    // A child's position in the tree is also its position in `itens`, because AdicionaItens
    // creates the items in that order. Erasing a group takes its whole subtree along.
    pai->itens.erase(pai->itens.begin() + item->parent()->indexOfChild(item));
    Reconstroi();
    Mudou();
  });
  Reconstroi();
}

TVYNcxFilterControl::~TVYNcxFilterControl() = default;

// Guards the database work: without a bound table or a connection it throws, and AplicaFiltro
// shows the message to the user. The table is tested first, so an unbound control reports the
// missing table.
data::TJUVConnection& TVYNcxFilterControl::Conexao() const {
  if (FTabela.empty()) throw std::runtime_error("Tabela principal não encontrada.");
  if (!FDataSet || !FDataSet->Connection()) throw std::runtime_error("O filtro não tem conexão.");
  return *FDataSet->Connection();
}

// ---- binding -------------------------------------------------------------------------

void TVYNcxFilterControl::SetDataSet(data::TTB* dataset) {
  FDataSet = dataset;
  // Unbound: nothing of an earlier binding may reach the new dataset.
  FTabela.clear(), FRelacionamento.clear(), FListaSelect.clear(), FListaSelectTabelaPrincipal.clear();
  FCamposVisiveis.clear();
  // Returning here leaves FTabela empty, so later calls that need the database stop in Conexao()
  // and do not run half-built SQL.
  if (!dataset || Trim(UpperCase(dataset->TableName())).empty()) {
    util::MsgInfo("Tabela principal não encontrada.", 396, 860);
    return;
  }
  FTabela = dataset->TabelaSemDB();
  // For a key "cod_empresa;codigo" of TPRODUTO the select list starts as "TPRODUTO.cod_empresa,
  // TPRODUTO.codigo". The key columns get no alias, because RegistroPosicionado looks them up by
  // their plain names.
  FCamposChave = dataset->IndicePrimario();
  for (const std::string& campo : Partes(FCamposChave))
    if (!Trim(campo).empty()) Junta(FListaSelect, FTabela + "." + Trim(campo));
  FListaSelectTabelaPrincipal = FListaSelect;
  const int usuario = util::Globais().XCodUsuario;
  // Names the session under which this user's views are stored. User 17 in company 3 gets "3;17"
  // when users are synchronised, otherwise "17". The setting is queried only for a positive
  // company code, and needs FTabela already set because Conexao() checks it.
  FSessaoVisao = FCodEmpresa > 0 && UsuarioSincronizado() ? std::to_string(FCodEmpresa) + ";" + std::to_string(usuario)
                                                          : std::to_string(usuario);

  // The table's name and key were read above, before the name is emptied. From here on the dataset
  // runs the command text set by this class.
  dataset->Close();
  dataset->SetTableName({});
  dataset->_IgnoraDoBeforeOpen = true;
  dataset->_IgnoraQueryOnBeforeOpen = true;
  // The main table counts as visited from the start, so a descendant that points back to it is
  // skipped and the recursion ends.
  std::set<std::string> vistas{UpperCase(FTabela)};
  PercorreDicionario("where sarquivo.nome_arquivo = :pTabela", FTabela, vistas, true);

  // Without a view supplied from outside, a hidden grid provides one for the column setup. It is
  // created once and kept; a later binding only gives it a new data source.
  if (!linkComponent_) {
    if (!gradePropria_) {
      gradePropria_ = new TJUVcxGrid(this);
      gradePropria_->hide();
      gradePropria_->_CarregarMenuVisoesLayout = false;
      xLinkComponent = gradePropria_->AdicionaView(QStringLiteral("xLinkComponent"));
    }
    xLinkDataSource = std::make_unique<data::TDS>(data::TDS{dataset, false});
    xLinkComponent->SetDataSource(xLinkDataSource.get());
    gradePropria_->Loaded();
  }

  // The joins must exist before the select below, whose list names columns of the child tables as
  // well.
  FRelacionamento.clear();
  std::set<std::string> unidas{UpperCase(FTabela)};
  MontaRelacionamento(FTabela, unidas);
  // "1=2" brings no rows but does bring the columns, which ConfiguraColunas needs for its headers
  // and editors. The parameters are emptied because this text has none and an earlier filter may
  // have left some.
  dataset->InternalQuery().SetCommandText("select " + FListaSelect + " from " + FTabela + " " + FRelacionamento +
                                          " where 1=2");
  dataset->InternalQuery().Parameters() = {};
  dataset->Open();
  ConfiguraColunas();
  LimpaCriterios();
}

void TVYNcxFilterControl::PercorreDicionario(const std::string& condicao, const std::string& tabela,
                                             std::set<std::string>& vistas, bool principal) {
  // Walks the dictionary depth first: a table's own fields are added, then those of its children,
  // then the next table's. `condicao` picks the tables by :pTabela, either the main one by name or
  // the children of a parent. `vistas` is shared by the whole recursion, so a table reached by two
  // paths adds its fields once.
  data::TJUVConnection& conexao = Conexao();
  const data::SqlDialect& d = conexao.Dialect();
  data::VYNQuery q(&conexao);
  const MemTable& t = Consulta(
      q,
      "select satrib.arquivo, sarquivo.descricao_tabela, satrib.nome, satrib.discriminacao, satrib.tipo, "
      "satrib.tipo_controle, satrib.propriedade_controle from sarquivo left outer join satrib on satrib.arquivo = "
      "sarquivo.nome_arquivo and satrib.pesquisa_visivel = 1 " +
          condicao + " and sarquivo.pesquisa_avancada = 1 order by sarquivo.descricao_tabela, " +
          d.SortDescending("satrib.principal") + ", " + d.SortAscending("satrib.sequencia_pesquisa"),
      {{"pTabela", tabela}});
  // A copy, since the recursion happens in the middle of this loop and the rows must stay
  // unchanged until the last one.
  const MemTable linhas = t;  // the walk below reuses the query
  std::string atual;
  bool pula = false;
  // The outer join gives a table without searchable fields one row with a null name. Its `arquivo`
  // is null too, so it adds no field and its children are not walked.
  const auto filhos = [&](const std::string& pai) {
    if (!pai.empty() && !pula) PercorreDicionario("where sarquivo.arquivo_pai = :pTabela", pai, vistas, false);
  };
  for (size_t i = 0; i < linhas.RowCount(); ++i) {
    const std::string arquivo = Trim(Texto(linhas, i, "arquivo"));
    if (i == 0 || arquivo != atual) {
      // Must run before `atual` and `pula` change, because it tests whether the table just
      // finished was skipped. With the new table's flag, the children of a repeated table could be
      // walked again.
      filhos(atual);
      atual = arquivo;
      // The main table was marked before its own query.
      pula = !arquivo.empty() && !principal && !vistas.insert(UpperCase(arquivo)).second;
      if (pula) Registra("o dicionário volta à tabela " + arquivo + " (ciclo em arquivo_pai): percorrida uma vez");
    }
    const std::string nome = Trim(Texto(linhas, i, "nome"));
    if (pula || nome.empty() || Trim(Texto(linhas, i, "tipo")) == "ftBlob") continue;
    // The name joins table and field with two underscores, as in TPRODUTO__descricao. It serves as
    // the column's alias in the select and as the key of the conditions, keeps equal field names
    // of different tables apart, and is split again by ItensLista.
    TInfoCampos c{Texto(linhas, i, "descricao_tabela") + ":" + Texto(linhas, i, "discriminacao"), arquivo + "__" + nome,
                  Texto(linhas, i, "tipo"), Texto(linhas, i, "tipo_controle"),
                  Texto(linhas, i, "propriedade_controle")};
    const std::string item = arquivo + "." + nome + " as " + c.Nome;
    Junta(FListaSelect, item);
    // The shorter list, for results limited to the main table, takes only fields whose table name
    // equals FTabela exactly.
    if (arquivo == FTabela) Junta(FListaSelectTabelaPrincipal, item);
    FCamposVisiveis.push_back(std::move(c));
  }
  // The last table has no following row to announce its end, so its children are walked here.
  filhos(atual);
}

void TVYNcxFilterControl::MontaRelacionamento(const std::string& pai, std::set<std::string>& vistas) {
  // Appends one left outer join for each child table, then recurses into that child, so a table is
  // joined before its own children refer to it. Two rows for the child F of P, on fields a and b,
  // give " left outer join F on F.a = P.a and F.b = P.b".
  data::TJUVConnection& conexao = Conexao();
  data::VYNQuery q(&conexao);
  const MemTable linhas =
      Consulta(q, "select * from sarq_relaciona_pai where arquivo_pai = :pTabela order by arquivo_filho, campo_pai",
               {{"pTabela", pai}});
  std::string anterior;
  bool pula = false;
  for (size_t i = 0; i < linhas.RowCount(); ++i) {
    const std::string filho = Trim(Texto(linhas, i, "arquivo_filho"));
    if (i == 0 || filho != anterior) {
      // The recursion waits for the child to change: started earlier, it would put the
      // grandchildren's joins in the middle of this child's "on" clause.
      if (i > 0 && !pula) MontaRelacionamento(anterior, vistas);
      anterior = filho;
      // The joins use no aliases, so a table joined twice would make its column names ambiguous.
      // Skipping it also ends a cycle; the flag stays set for the rest of that child's rows.
      pula = !vistas.insert(UpperCase(filho)).second;
      if (pula) {
        Registra("a tabela " + filho + " já está unida (ciclo em SARQ_RELACIONA_PAI): unida uma vez");
        continue;
      }
      FRelacionamento += " left outer join " + filho + " on ";
    } else {
      if (pula) continue;
      FRelacionamento += " and ";
    }
    FRelacionamento += filho + "." + Trim(Texto(linhas, i, "campo_filho")) + " = " +
                       Trim(Texto(linhas, i, "arquivo_pai")) + "." + Trim(Texto(linhas, i, "campo_pai"));
  }
  if (!linhas.IsEmpty() && !pula) MontaRelacionamento(anterior, vistas);
}

std::vector<std::pair<std::string, std::string>> TVYNcxFilterControl::ItensLista(const TInfoCampos& campo) {
  // Takes the name apart at the first "__": TPRODUTO__status asks for table TPRODUTO and field
  // status. Answers pairs of shown text and stored value, and queries the database at each call.
  const size_t corte = campo.Nome.find("__");
  data::VYNQuery q(&Conexao());
  const MemTable& t = Consulta(q,
                               "Select * from slista_controle  where arquivo = :pArquivo and campo = :pCampo order by "
                               "texto,valor",
                               {{"pArquivo", campo.Nome.substr(0, corte)},
                                {"pCampo", corte == std::string::npos ? std::string() : campo.Nome.substr(corte + 2)}});
  std::vector<std::pair<std::string, std::string>> itens;
  for (size_t i = 0; i < t.RowCount(); ++i) itens.emplace_back(Texto(t, i, "texto"), Texto(t, i, "valor"));
  return itens;
}

// The result view shows the searchable fields under their descriptions
// (the key columns only serve RegistroPosicionado).
void TVYNcxFilterControl::ConfiguraColunas() {
  // A view supplied from outside takes precedence over the hidden one. Run after each Open,
  // because the columns are read from the model as it then stands.
  TcxGridDBTableView* view = linkComponent_ ? linkComponent_ : xLinkComponent;
  if (!view) return;
  auto* delegado = dynamic_cast<TDelegateEditores*>(view->itemDelegate());
  ModeloDataSet& modelo = view->Modelo();
  for (int c = 0; c < modelo.columnCount(); ++c) {
    const std::string nome = modelo.NomeDaColuna(c);
    const TInfoCampos* campo = Campo(nome);
    view->setColumnHidden(c, campo == nullptr);
    if (!campo) continue;
    modelo.SetCabecalho(nome, QString::fromStdString(campo->Descricao), {});
    // Without the editors' delegate the columns still get their headers and visibility; only check
    // boxes and list texts are left out.
    if (!delegado) continue;
    TPropriedadesEditor p;
    if (campo->TipoControle == "CheckBox") {
      const std::vector<std::string> partes = Partes(campo->PropControle);
      p.classe = "TcxCheckBoxProperties";
      // Element 0 exists even when the property is empty, as Partes answers at least one part.
      p.ValueChecked = partes[0];
      p.ValueUnchecked = partes.size() > 1 ? partes[1] : std::string();
      p.DisplayChecked = "Sim", p.DisplayUnchecked = "Não";
    } else if (campo->TipoControle == "Lista") {
      p.classe = "TcxImageComboBoxProperties";
      p.Itens = ItensLista(*campo);
    } else {
      // Other kinds keep the grid's default display, so no properties are stored for them.
      continue;
    }
    p.ReadOnly = true;
    delegado->Propriedades[UpperCase(nome)] = std::move(p);
  }
}

const TInfoCampos* TVYNcxFilterControl::Campo(const std::string& nome) const {
  // The search ignores case. The pointer leads into FCamposVisiveis and is good until the next
  // SetDataSet; null means that the dictionary does not offer the field, which a stored view may
  // still name.
  for (const TInfoCampos& c : FCamposVisiveis)
    if (SameText(c.Nome, nome)) return &c;
  return nullptr;
}

// ---- searching -----------------------------------------------------------------------

std::string TVYNcxFilterControl::CommandText(data::Params* params) {
  // Built only when empty, so a table without relations asks the dictionary again at each call,
  // while the others reuse the text from SetDataSet.
  if (Trim(FRelacionamento).empty()) {
    std::set<std::string> unidas{UpperCase(FTabela)};
    MontaRelacionamento(FTabela, unidas);
  }
  TWhereFiltro w = MontaWhereFiltro(raiz_, FCamposVisiveis, Conexao().Dialect().Kind());
  std::string where = w.texto;
  // A table with a COD_EMPRESA column is limited to the current company, whatever the user's
  // conditions: for company 3 the text starts "TPRODUTO.cod_empresa = 3 and ". The user's text
  // follows a plain "and", so an "or" between the main group's conditions has to arrive in
  // parentheses from MontaWhereFiltro.
  if (FCodEmpresa > 0 && data::TJUVConnection::PosCampo(UpperCase(FTabela), "COD_EMPRESA") != -1)
    where = FTabela + ".cod_empresa = " + std::to_string(FCodEmpresa) + (Trim(where).empty() ? "" : " and " + where);
  if (!Trim(where).empty()) where = " where " + where;
  // The where text refers to these parameters, so a caller that means to run the command must pass
  // `params`; null suits only one that wants the text.
  if (params) *params = std::move(w.params);
  const std::string origem = " from " + FTabela + " " + FRelacionamento + where;
  // The joins repeat a main row for each matching child row. With only the main table's fields
  // selected, "distinct" brings a product with three matching children back to one row.
  switch (FCamposRetorno) {
    case TCampoRetorno::crTodosCamposTodasTabelas:
      return "select distinct " + FListaSelect + origem;
    case TCampoRetorno::crCamposTabelaPrincipal:
      return "select distinct " + FListaSelectTabelaPrincipal + origem;
    default:
      return "select count(*) as total" + origem;
  }
}

void TVYNcxFilterControl::AplicaFiltro() {
  // Errors do not leave this method: they end in a message to the user. The SQL is complete before
  // the dataset is touched, then text and parameters are set while it is closed.
  try {
    if (!FDataSet) throw std::runtime_error("Tabela principal não encontrada.");
    data::Params params;
    const std::string sql = CommandText(&params);
    FDataSet->Close();
    FDataSet->InternalQuery().SetCommandText(sql);
    FDataSet->InternalQuery().Parameters() = std::move(params);
    FDataSet->Open();
    ConfiguraColunas();
  } catch (const std::exception& e) {
    // Closing it leaves no rows of an earlier filter on show that could be taken for the result of
    // the failed one.
    if (FDataSet) FDataSet->Close();
    if (ErroDeData(e))
      util::MsgInfo("Verifique as datas informadas no filtro.", 396, 860);
    else
      util::MsgInfo(std::string("Erro ao executar o filtro: \r") + e.what(), 396, 860);
  }
}

std::string TVYNcxFilterControl::RegistroPosicionado() const {
  std::string condicao;
  const bool temRegistro = FDataSet && FDataSet->Active() && !FDataSet->IsEmpty();
  // Builds a condition that finds the current record again. For the key "cod_empresa;codigo" with
  // values 1 and 42 it gives "TPRODUTO.cod_empresa = '1' and TPRODUTO.codigo = '42'"; values are
  // quoted whatever their type. A blank or missing key value is left out of the condition.
  for (const std::string& parte : Partes(FCamposChave)) {
    const std::string campo = Trim(parte);
    const Field* f = temRegistro && !campo.empty() ? FDataSet->FindField(campo) : nullptr;
    const std::string valor = f && !f->IsNull() ? f->AsString() : std::string();
    if (Trim(valor).empty()) continue;
    condicao += (condicao.empty() ? "" : " and ") + FTabela + "." + campo + " = " + Aspas(valor);
  }
  // With no current record the answer is still a valid condition, one that matches nothing, so it
  // can be placed after a "where" unchecked.
  return condicao.empty() ? "1=2" : condicao;
}

// ---- saved views ---------------------------------------------------------------------

bool TVYNcxFilterControl::UsuarioSincronizado() {
  data::VYNQuery q(&Conexao());
  // The setting is read from company 1's row whatever the current company is. A missing row or a
  // null counts as not synchronised.
  const MemTable& t = Consulta(q, "select manter_sinc_usuario from tempresa where codigo = 1", {});
  return !t.IsEmpty() && !t.Get(0, size_t{0}).IsNull() && t.Get(0, size_t{0}).AsInteger() == 1;
}

std::unique_ptr<vyn::DataSet> TVYNcxFilterControl::ListaVisoes() {
  data::VYNQuery q(&Conexao());
  const MemTable& t = Consulta(q, "select SESSAO, CHAVE from TINI where (SESSAO = :pS or SESSAO = :pP) order by CHAVE",
                               {{"pS", Sessao(false)}, {"pP", Sessao(true)}});
  // The names are copied into a table of their own, because the dataset handed back outlives the
  // query. Callers can therefore also update TINI while they walk the list.
  MemTable lista("TINI");
  lista.AddColumn(Column{"SESSAO", FieldType::dtWideString, 1000});
  lista.AddColumn(Column{"CHAVE", FieldType::dtWideString, 1000});
  // Both sessions may hold keys that are not views of this filter; only those starting with the
  // empty name's key are kept.
  const std::string prefixo = Chave("");
  for (size_t i = 0; i < t.RowCount(); ++i) {
    const std::string chave = Texto(t, i, "CHAVE");
    if (chave.compare(0, prefixo.size(), prefixo) == 0) lista.AppendRow({Texto(t, i, "SESSAO"), chave});
  }
  auto ds = std::make_unique<vyn::DataSet>(std::move(lista));
  ds->Open();
  return ds;
}

std::string TVYNcxFilterControl::VisaoPadrao() {
  const std::unique_ptr<vyn::DataSet> lista = ListaVisoes();
  // The default view is marked by its session alone, not by a flag. Its key is cut after the
  // common prefix to give the name the user knows; an empty answer means that there is no default.
  for (lista->First(); !lista->Eof(); lista->Next())
    if (lista->FieldByName("SESSAO").AsString() == Sessao(true))
      return lista->FieldByName("CHAVE").AsString().substr(Chave("").size());
  return {};
}

namespace {

std::optional<std::string> LeVisao(data::TJUVConnection& conexao, const std::string& sessao, const std::string& padrao,
                                   const std::string& chave) {
  data::VYNQuery q(&conexao);
  // As bytes: another program's filter need not be text of the code page.
  const MemTable& t = Consulta(q, "select VALOR from TINI where (SESSAO = :pS or SESSAO = :pP) and CHAVE = :pC",
                               {{"pS", sessao}, {"pP", padrao}, {"pC", chave}});
  // Keeps "no such view" apart from a view stored empty: CarregaVisao fails on the first, and
  // SalvaVisao overwrites either without asking.
  if (t.IsEmpty()) return std::nullopt;
  return data::TiniTexto(t.Get(0, "VALOR"));
}

}  // namespace

bool TVYNcxFilterControl::SalvaVisao(const std::string& pNomeVisao) {
  data::TJUVConnection& conexao = Conexao();
  const std::string chave = Chave(pNomeVisao);
  // The user is asked only when non-empty content is not in this class's format, since saving
  // would destroy a filter that cannot be shown here. Refusing answers false and writes nothing.
  const std::optional<std::string> atual = LeVisao(conexao, Sessao(false), Sessao(true), chave);
  if (atual && !atual->empty() && !EhFiltroNosso(*atual) &&
      !util::MsgConfirmacao(
          "A visão \"" + pNomeVisao + "\" foi gravada por outro programa e não pode ser lida aqui. Substituí-la?", 396,
          860))
    return false;
  // The dialect wraps the parameter in its own conversion to binary, so the same expression serves
  // the update and the insert on either server.
  const std::string binario = conexao.Dialect().TextToBinary(":pVALOR");
  data::Params p{{"pS", Sessao(false)}, {"pP", Sessao(true)}, {"pC", chave}};
  p.Set("pVALOR", data::TiniValor(FiltroParaTexto(raiz_)));
  // Saving the default again makes it an ordinary view.
  if (Executa(
          conexao,
          "update TINI set SESSAO = :pS, VALOR = " + binario + " where (SESSAO = :pS or SESSAO = :pP) and CHAVE = :pC",
          p) == 0)
    Executa(conexao, "insert into TINI (SESSAO, CHAVE, VALOR) values (:pS, :pC, " + binario + ")", std::move(p));
  return true;
}

bool TVYNcxFilterControl::CarregaVisao(const std::string& pNomeVisao) {
  // A blank name means "no view": it clears the criteria and counts as success.
  if (Trim(pNomeVisao).empty()) {
    LimpaCriterios();
    return true;
  }
  const std::optional<std::string> valor = LeVisao(Conexao(), Sessao(false), Sessao(true), Chave(pNomeVisao));
  if (!valor) return false;
  if (!EhFiltroNosso(*valor)) {
    Registra("visão " + Chave(pNomeVisao) + " gravada por outro programa: não carregada");
    return false;
  }
  // Parsed into a separate tree, so a damaged text leaves the criteria on screen as they were.
  TNoFiltro lido;
  std::string erro;
  if (!FiltroDeTexto(*valor, lido, &erro)) {
    util::MsgInfo("Erro: " + erro + " (" + pNomeVisao + ")", 396, 860);
    return false;
  }
  SetCriterios(std::move(lido));
  return true;
}

void TVYNcxFilterControl::ExcluirVisao(const std::string& pNomeVisao) {
  // Looks in both sessions, so a default view is deleted as well; a name that does not exist is
  // passed over silently.
  Executa(Conexao(), "delete from TINI where (SESSAO = :pS or SESSAO = :pP) and CHAVE = :pC",
          {{"pS", Sessao(false)}, {"pP", Sessao(true)}, {"pC", Chave(pNomeVisao)}});
}

void TVYNcxFilterControl::DefinirPadrao(const std::string& pNomeVisao) {
  data::TJUVConnection& conexao = Conexao();
  // There must be one default at most. Current defaults of this list first go back to the user's
  // session, then the named view moves to the default one. The order also suits a view that is
  // already the default: it leaves and returns.
  const std::unique_ptr<vyn::DataSet> lista = ListaVisoes();
  for (lista->First(); !lista->Eof(); lista->Next())
    if (lista->FieldByName("SESSAO").AsString() == Sessao(true))
      Executa(conexao, "update TINI set SESSAO = :pS where SESSAO = :pP and CHAVE = :pC",
              {{"pS", Sessao(false)}, {"pP", Sessao(true)}, {"pC", lista->FieldByName("CHAVE").AsString()}});
  Executa(conexao, "update TINI set SESSAO = :pP where SESSAO = :pS and CHAVE = :pC",
          {{"pS", Sessao(false)}, {"pP", Sessao(true)}, {"pC", Chave(pNomeVisao)}});
}

// ---- the editor ----------------------------------------------------------------------

void TVYNcxFilterControl::SetCriterios(TNoFiltro raiz) {
  // The root has to be a group, because the tree and the add buttons put conditions inside it. A
  // lone condition is replaced by an empty group.
  raiz_ = raiz.grupo ? std::move(raiz) : TNoFiltro::Grupo();
  Reconstroi();
  Mudou();
}

void TVYNcxFilterControl::Mudou() {
  if (aoMudarCriterios) aoMudarCriterios();
}

void TVYNcxFilterControl::Reconstroi() {
  // Destroys the items together with their editors, so it must not be called from a signal of an
  // editor inside the tree. It does not report a change; callers follow it with Mudou().
  arvore_->clear();
  auto* raiz = new QTreeWidgetItem(arvore_);
  AdicionaEditores(raiz, raiz_);
  AdicionaItens(raiz, raiz_);
  arvore_->expandAll();
  arvore_->setCurrentItem(raiz);
}

void TVYNcxFilterControl::AdicionaItens(QTreeWidgetItem* pai, const TNoFiltro& grupo) {
  // Items are created in the order of `itens`, with none left out. NoDoItem depends on this, as it
  // finds a node by its position alone.
  for (const TNoFiltro& no : grupo.itens) {
    auto* item = new QTreeWidgetItem(pai);
    AdicionaEditores(item, no);
    if (no.grupo) AdicionaItens(item, no);
  }
}

TNoFiltro* TVYNcxFilterControl::NoDoItem(QTreeWidgetItem* item) {
  // Climbs from the item to the root noting positions, then follows them down raiz_: the second
  // child of the first group has the path 0, 1 and gives raiz_.itens[0].itens[1]. Adding or
  // erasing can move nodes in memory, so handlers keep the item and ask again each time. The root
  // item gives raiz_ itself; a position that no longer exists gives null.
  std::vector<int> caminho;
  for (QTreeWidgetItem* i = item; i && i->parent(); i = i->parent())
    caminho.insert(caminho.begin(), i->parent()->indexOfChild(i));
  TNoFiltro* no = &raiz_;
  for (int i : caminho) {
    if (i < 0 || static_cast<size_t>(i) >= no->itens.size()) return nullptr;
    no = &no->itens[static_cast<size_t>(i)];
  }
  return no;
}

TNoFiltro* TVYNcxFilterControl::GrupoSelecionado(QTreeWidgetItem** itemGrupo) {
  QTreeWidgetItem* item = arvore_->currentItem();
  TNoFiltro* no = item ? NoDoItem(item) : nullptr;
  // A selected condition stands for the group that holds it, so new entries become its siblings.
  // With no usable selection the main group is taken, hence the result is not null and the buttons
  // use it unchecked.
  if (no && !no->grupo) item = item->parent(), no = NoDoItem(item);
  if (!no) item = arvore_->topLevelItem(0), no = &raiz_;
  if (itemGrupo) *itemGrupo = item;
  return no;
}

void TVYNcxFilterControl::AdicionaEditores(QTreeWidgetItem* item, const TNoFiltro& no) {
  if (no.grupo) {
    auto* ligacao = new QComboBox;
    RodaSoComFoco(*ligacao);
    ligacao->addItems({QStringLiteral("E (todas as condições)"), QStringLiteral("OU (qualquer condição)")});
    // The index is set before the signal is connected, here and in the other editors, so building
    // the tree does not report changes the user did not make.
    ligacao->setCurrentIndex(no.ou ? 1 : 0);
    arvore_->setItemWidget(item, 0, ligacao);
    connect(ligacao, &QComboBox::currentIndexChanged, this, [this, item](int i) {
      if (TNoFiltro* g = NoDoItem(item)) g->ou = i == 1, Mudou();
    });
    return;
  }
  auto* campo = new QComboBox;
  RodaSoComFoco(*campo);
  for (const TInfoCampos& c : FCamposVisiveis)
    campo->addItem(QString::fromStdString(c.Descricao), QString::fromStdString(c.Nome));
  // A stored field that the dictionary no longer offers gets an entry under its raw name. Without
  // it the combo would show another field than the one the condition really uses.
  int atual = campo->findData(QString::fromStdString(no.campo));
  if (atual < 0)
    campo->addItem(QString::fromStdString(no.campo), QString::fromStdString(no.campo)), atual = campo->count() - 1;
  campo->setCurrentIndex(atual);
  arvore_->setItemWidget(item, 0, campo);
  connect(campo, &QComboBox::currentIndexChanged, this, [this, item, campo](int) {
    TNoFiltro* c = NoDoItem(item);
    if (!c) return;
    c->campo = campo->currentData().toString().toStdString();
    // The old value belonged to the old field, so it is dropped; a check box field gets its
    // unchecked value, as a new condition does.
    c->valor.reset();
    if (const TInfoCampos* info = Campo(c->campo); info && info->TipoControle == "CheckBox") {
      const std::vector<std::string> p = Partes(info->PropControle);
      c->valor = p.size() > 1 ? p[1] : std::string();
    }
    // Relies on the enum's order: foContem and the operators after it work on parts of a text. On
    // a number or a date they fall back to equality.
    if (!CampoDeTexto(*c) && c->operador >= TOperadorFiltro::foContem)  // parts of a text only on texts
      c->operador = TOperadorFiltro::foIgual;
    // Operators and value editor depend on the field, so columns 1 and 2 get new widgets. The
    // combo now signalling sits in column 0 and stays alive.
    EditorOperador(item, *c);
    EditorValor(item, *c);
    Mudou();
  });
  EditorOperador(item, no);
  EditorValor(item, no);
}

bool TVYNcxFilterControl::CampoDeTexto(const TNoFiltro& no) const {
  // A field unknown to the dictionary counts as no text, so it is not offered the text operators.
  const TInfoCampos* info = Campo(no.campo);
  return info && TipoTexto(info->Tipo);
}

void TVYNcxFilterControl::EditorOperador(QTreeWidgetItem* item, const TNoFiltro& no) {
  auto* operador = new QComboBox;
  RodaSoComFoco(*operador);
  const bool texto = CampoDeTexto(no);
  for (const TNomeOperador& o : OperadoresFiltro()) {
    // The like operators close the list; a stored one stays shown.
    if (!texto && o.operador >= TOperadorFiltro::foContem && o.operador != no.operador) continue;
    // The operator travels as the entry's data, because skipped operators make an entry's position
    // differ from its enum value.
    operador->addItem(QString::fromUtf8(o.legenda), static_cast<int>(o.operador));
    if (o.operador == no.operador) operador->setCurrentIndex(operador->count() - 1);
  }
  arvore_->setItemWidget(item, 1, operador);
  connect(operador, &QComboBox::currentIndexChanged, this, [this, item, operador](int) {
    if (TNoFiltro* c = NoDoItem(item))
      c->operador = static_cast<TOperadorFiltro>(operador->currentData().toInt()), Mudou();
  });
}

QWidget* TVYNcxFilterControl::EditorValor(QTreeWidgetItem* item) const { return arvore_->itemWidget(item, 2); }

void TVYNcxFilterControl::EditorValor(QTreeWidgetItem* item, const TNoFiltro& no) {
  const TInfoCampos* info = Campo(no.campo);
  // Shared by the three kinds of value editor: finds the node at the moment of the change and
  // reports it. No value means null, which is not the same as an empty text.
  const auto escreve = [this, item](std::optional<std::string> valor) {
    if (TNoFiltro* c = NoDoItem(item)) c->valor = std::move(valor), Mudou();
  };
  if (info && info->TipoControle == "CheckBox") {
    const std::vector<std::string> p = Partes(info->PropControle);
    const std::string marcado = p[0], desmarcado = p.size() > 1 ? p[1] : std::string();
    auto* caixa = new QCheckBox(QStringLiteral("Sim"));
    // A null or unknown value shows as unchecked and stays in the condition as it is until the
    // user toggles the box.
    caixa->setChecked(no.valor && *no.valor == marcado);
    arvore_->setItemWidget(item, 2, caixa);
    connect(caixa, &QCheckBox::toggled, this,
            [escreve, marcado, desmarcado](bool sim) { escreve(sim ? marcado : desmarcado); });
    return;
  }
  if (info && info->TipoControle == "Lista") {
    auto* lista = new QComboBox;
    RodaSoComFoco(*lista);
    lista->addItem(QString(), QVariant());  // no value: NULL
    // A stored value missing from the list leaves the blank entry selected, while the condition
    // keeps the value until another entry is chosen.
    for (const auto& [texto, valor] : ItensLista(*info)) {
      lista->addItem(QString::fromStdString(texto), QString::fromStdString(valor));
      if (no.valor && *no.valor == valor) lista->setCurrentIndex(lista->count() - 1);
    }
    arvore_->setItemWidget(item, 2, lista);
    connect(lista, &QComboBox::currentIndexChanged, this, [escreve, lista](int) {
      const QVariant v = lista->currentData();
      // Only the blank entry carries an invalid variant, so a listed value that is itself empty is
      // still stored as a text, not as null.
      escreve(v.isValid() ? std::optional<std::string>(v.toString().toStdString()) : std::nullopt);
    });
    return;
  }
  auto* texto = new QLineEdit(QString::fromStdString(no.valor.value_or("")));
  // The format is only a hint: the text is stored as typed, and a date the server rejects comes to
  // light in AplicaFiltro.
  texto->setPlaceholderText(info && TipoData(info->Tipo) ? QStringLiteral("mm/dd/aaaa") : QString());
  arvore_->setItemWidget(item, 2, texto);
  // Fires for the user's typing only, not for text set by code. Emptying the box stores no value,
  // so the condition returns to null.
  connect(texto, &QLineEdit::textEdited, this, [escreve](const QString& t) {
    escreve(t.isEmpty() ? std::nullopt : std::optional<std::string>(t.toStdString()));
  });
}

}  // namespace vyn::ui
