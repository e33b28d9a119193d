// The order dependency map: the tree from the installed table functions,
// its values and labels, material lines bought or made, orders reached
// through requisitions (cycles and long chains included), the one-time
// installation and its failures.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "framework/data/connection/connection.h"
#include "production/bl_servico.h"
#include "support/database_helpers.h"
#include "support/fixtures.h"

namespace vyn {
namespace {

// Checks BLServico::MapeamentoDeOS, which returns the orders depending on one order as a flat
// table of nodes linked by guid_linha and guid_pai. A test fills order, sub-order, material and
// requisition rows through conn_, then calls Mapear, which hands over connection text instead of
// conn_; the first such call also installs database objects and marks that in TINI. Arestas turns
// the returned rows into sorted text edges, so the tree is compared without its guids. The
// installation tests change the mark or drop objects between calls, and the last two tests compare
// the SQL text for SQL Server and PostgreSQL without a database.
class Mapeamento : public ::testing::Test {
 protected:
  void SetUp() override {
    db_ = test::FreshDatabase(test::SharedCluster(), "servmp");
    conn_ = data::Connection::Direct(test::PgParams(test::SharedCluster(), db_));
  }
  // The server setting has the form host,port and is cut at the first comma, since the connection
  // text takes the two as separate entries. An empty senha stands for the real password; another
  // value builds a login that must fail.
  std::string Parametros(const std::string& senha = "") const {
    const data::ConnectionParams p = test::PgParams(test::SharedCluster(), db_);
    const std::string servidor = p.server.substr(0, p.server.find(','));
    const std::string porta = p.server.substr(p.server.find(',') + 1);
    return "DriverID=PG\r\nServer=" + servidor + "\r\nPort=" + porta + "\r\nDatabase=" + p.database +
           "\r\nUser_Name=" + p.user + "\r\nPassword=" + (senha.empty() ? p.password : senha) + "\r\nPooled=False";
  }
  struct Resultado {
    bool sucesso = false;
    std::string mensagem;
    MemTable dados;
  };
  // Works for company 1, as do the insert helpers below. The call gets text and not conn_, so
  // several threads can run it at once without sharing a connection.
  Resultado Mapear(int64_t os, bool compras = true, const std::string& parametros = "") {
    Resultado r;
    r.dados.SetName("cdsMapa");
    BLServico::MapeamentoDeOS(parametros.empty() ? Parametros() : parametros, 1, os, r.dados, compras, r.sucesso,
                              r.mensagem);
    return r;
  }
  // N_OS becomes the node's CODIGO, as in OS-100. A date left out is stored as null.
  void Ordem(int os, const char* inicio = nullptr, const char* fim = nullptr) {
    conn_.Execute("insert into TOS (COD_EMPRESA, CODIGO, N_OS, TITULO, DT_INICIO_PREVISTO, DT_PREV_CON_SERVICO)"
                  " values (1, :O, :N, 'Ordem', :I, :F)",
                  {{"O", os},
                   {"N", "OS-" + std::to_string(os)},
                   {"I", inicio ? Value(inicio) : Value()},
                   {"F", fim ? Value(fim) : Value()}});
  }
  // A pai of 0 puts the sub-order directly below its order; another number nests it below the
  // sub-order with that code. The full code, such as 100/2, is what the node shows as CODIGO.
  void SubOrdem(int os, int aux, int pai = 0) {
    conn_.Execute("insert into TOS_AUX (COD_EMPRESA, COD_OS, CODIGO, COD_OS_COMPLETO, SUBTITULO, OS_PAI) values"
                  " (1, :O, :A, :C, 'Sub', :P)",
                  {{"O", os}, {"A", aux}, {"C", std::to_string(os) + "/" + std::to_string(aux)}, {"P", pai}});
  }
  // The guid is used as COD_INTERNO too, so that a line's node can be recognised by it. A feito of
  // 1 is a line that is made and 0 one that is bought.
  void Material(int os, int aux, const std::string& guid, int feito = 1) {
    conn_.Execute("insert into TLIS_MAT (COD_EMPRESA, COD_OS, COD_OS_AUX, GUID_LINHA, COD_INTERNO, PRODUTO, QTDE,"
                  " QTDE_ENTREGUE, METODO_REPO_PRODUCAO) values (1, :O, :A, :G, :G, :P, 5, 2, :M)",
                  {{"O", os}, {"A", aux}, {"G", guid}, {"P", "Material " + guid}, {"M", feito}});
  }
  // Order `os` needs the material line `guid` (made by another order).
  void Requisita(int os, const std::string& guid) {
    // Counts on through all tests of the run, which is fine because each test has its own
    // database; it keeps the request code and guid unique within one.
    static int n = 0;
    ++n;
    const std::string necessidade = "N" + std::to_string(n);
    conn_.Execute("insert into tos_solicitacao_necessidade (cod_empresa, cod_os, cod_solicitacao, guid_solicitacao)"
                  " values (1, :O, :S, :G)",
                  {{"O", os}, {"S", n}, {"G", necessidade}});
    conn_.Execute("insert into tsol_max_os (cod_empresa, codigo, guid_pai, guid_lm, modulo_origem) values"
                  " (1, :S, :G, :L, 'M14')",
                  {{"S", n}, {"G", necessidade}, {"L", guid}});
  }
  // Each node as "TIPO key" with its parent's, e.g. "OS 100/2 <- OS 100/1".
  static std::vector<std::string> Arestas(const MemTable& t) {
    // Names go by guid and are collected in a first pass, so that the second can name a parent
    // wherever its row stands.
    std::map<std::string, std::string> nomes;
    auto nome = [&](size_t r) {
      const std::string tipo = t.Get(r, "TIPO").AsString();
      return tipo + " " + (tipo == "LM" ? t.Get(r, "COD_INTERNO").AsString() : t.Get(r, "CODIGO").AsString());
    };
    for (size_t r = 0; r < t.RowCount(); ++r) nomes[t.Get(r, "guid_linha").AsString()] = nome(r);
    std::vector<std::string> out;
    for (size_t r = 0; r < t.RowCount(); ++r) {
      const Value& pai = t.Get(r, "guid_pai");
      // A dash means a null parent, a question mark a parent whose row is not in the table, so a
      // broken link shows up in the comparison.
      out.push_back(nome(r) + " <- " + (pai.IsNull() ? "-" : nomes.count(pai.AsString()) ? nomes[pai.AsString()] : "?"));
    }
    std::sort(out.begin(), out.end());
    return out;
  }
  std::string db_;
  data::Connection conn_;
};

// Order 100: sub-order 1 with sub-order 2 nested below it; line L1 of 1 is
// made and needed by order 200, line L2 of 2 is bought.
class MapeamentoArvore : public Mapeamento {
 protected:
  void SetUp() override {
    Mapeamento::SetUp();
    Ordem(100, "2026-01-01", "2026-01-11");
    Ordem(200, "2025-12-20", "2026-02-01");
    SubOrdem(100, 1);
    SubOrdem(100, 2, 1);
    SubOrdem(200, 1);
    Material(100, 1, "L1");
    Material(100, 2, "L2", 0);
    Material(200, 1, "L3");
    Requisita(200, "L1");
  }
};

TEST_F(MapeamentoArvore, TheTreeThroughSubOrdersLinesAndTheOrdersMakingThem) {
  const Resultado r = Mapear(100);
  ASSERT_TRUE(r.sucesso) << r.mensagem;
  EXPECT_EQ(r.mensagem, "");
  EXPECT_EQ(r.dados.Name(), "cdsMapa");
  EXPECT_EQ(Arestas(r.dados), (std::vector<std::string>{
                                  "LM L1 <- OS 100/1",
                                  "LM L2 <- OS 100/2",
                                  "LM L3 <- OS 200/1",
                                  "OS 100/1 <- Serviço OS-100",
                                  "OS 100/2 <- OS 100/1",
                                  "OS 200/1 <- Serviço OS-200",
                                  "Serviço OS-100 <- -",
                                  "Serviço OS-200 <- LM L1",
                              }));
}

// A caller building the tree row by row finds each parent already there.
TEST_F(MapeamentoArvore, EveryNodeComesAfterItsParent) {
  const Resultado r = Mapear(100);
  ASSERT_TRUE(r.sucesso) << r.mensagem;
  ASSERT_EQ(r.dados.RowCount(), 8u);
  std::set<std::string> vistos;
  for (size_t i = 0; i < r.dados.RowCount(); ++i) {
    const Value& pai = r.dados.Get(i, "guid_pai");
    // The root must be the first row and the sole one with a null parent.
    EXPECT_TRUE(pai.IsNull() == (i == 0)) << "row " << i;
    if (!pai.IsNull()) {
      EXPECT_TRUE(vistos.count(pai.AsString())) << "row " << i << " before its parent";
    }
    vistos.insert(r.dados.Get(i, "guid_linha").AsString());
  }
}

TEST_F(MapeamentoArvore, BoughtLinesOnlyWhenAskedFor) {
  const Resultado r = Mapear(100, false);
  ASSERT_TRUE(r.sucesso) << r.mensagem;
  const std::vector<std::string> a = Arestas(r.dados);
  // The eight nodes less L2, which is bought. L1 stays, and with it order 200 below.
  EXPECT_EQ(a.size(), 7u);
  EXPECT_EQ(std::count(a.begin(), a.end(), "LM L2 <- OS 100/2"), 0);
  EXPECT_EQ(std::count(a.begin(), a.end(), "LM L1 <- OS 100/1"), 1);
}

TEST_F(MapeamentoArvore, EachKindTakesItsOwnValuesAndTheSetsSpans) {
  conn_.Execute("update TOS set COD_PECAS = 'EX-1', TITULO = 'Eixo', QTDE = 4, QTDE_PROD_TOTAL = 1,"
                " DT_PREVISTA = '2026-01-20' where CODIGO = 100");
  conn_.Execute("insert into TKPI_OS (COD_EMPRESA, COD_OS, PCP_SERV_PERCENTUAL, PCP_OS_DT_PRIMEIRO_APONT,"
                " PCP_OS_DT_ULTIMO_APONT) values (1, 100, 45.9, '2026-01-02 08:00', '2026-01-05 17:00'),"
                " (1, 200, null, '2025-12-25 08:00', '2026-01-04 10:00')");
  conn_.Execute("update TOS_AUX set SUBTITULO = 'Corpo', QTDE_PECAS = 8, DT_INICIO_PRESVISTO = '2026-01-02',"
                " DT_PREV_CON_OS = '2026-01-06' where COD_OS = 100 and CODIGO = 1");
  conn_.Execute("insert into TKPI_OS_AUX (COD_EMPRESA, COD_OS, COD_OS_AUX, PCP_OS_PERCENTUAL) values (1, 100, 1, 99.99)");
  const Resultado r = Mapear(100);
  ASSERT_TRUE(r.sucesso) << r.mensagem;
  const MemTable& t = r.dados;
  // Finds a row by the key its kind shows: COD_INTERNO for lines, CODIGO for the rest. A miss is
  // recorded as a failure and gives row 0, so the checks after it go on and may fail too.
  auto linha = [&](const std::string& tipo, const std::string& chave) -> size_t {
    for (size_t i = 0; i < t.RowCount(); ++i) {
      const std::string k = tipo == "LM" ? t.Get(i, "COD_INTERNO").AsString() : t.Get(i, "CODIGO").AsString();
      if (t.Get(i, "TIPO").AsString() == tipo && k == chave) return i;
    }
    ADD_FAILURE() << tipo << " " << chave << " missing";
    return 0;
  };
  const size_t s = linha("Serviço", "OS-100");
  EXPECT_EQ(t.Get(s, "COD_INTERNO").AsString(), "EX-1");
  EXPECT_EQ(t.Get(s, "DESCRICAO").AsString(), "Eixo");
  EXPECT_DOUBLE_EQ(t.Get(s, "DT_ENTREGA").AsDateTime(), EncodeDate(2026, 1, 20));
  EXPECT_EQ(t.Get(s, "QTDE").AsFloat(), 4);
  EXPECT_EQ(t.Get(s, "QTDE_PRODUZIDA_ENTREGUE").AsFloat(), 1);
  // The percentage is cut, not rounded: 45.9 gives 45%, and 99.99 further down gives 99%, so
  // unfinished work isn't shown as 100%.
  EXPECT_EQ(t.Get(s, "PERCENTUAL_CONCLUSAO").AsString(), "45%");
  // TEMPO_PROD_PROGRAMADO is the order's own span, 01/01 to 11/01/2026 = 10 days. Its _CJ partner
  // runs from the earliest start to the latest end in the tree, here both of order 200.
  EXPECT_EQ(t.Get(s, "TEMPO_PROD_PROGRAMADO").AsInteger(), 10);
  EXPECT_EQ(t.Get(s, "TEMPO_PROD_PROGRAMADO_CJ").AsInteger(), 43);  // 20/12/2025 to 01/02/2026
  // From 02/01 08:00 to 05/01 17:00 is 3 days, the nine extra hours not counting. For the set, the
  // first report comes from order 200 and the last from order 100.
  EXPECT_EQ(t.Get(s, "TEMPO_PROD_REAL").AsInteger(), 3);
  EXPECT_EQ(t.Get(s, "TEMPO_PROD_REAL_CJ").AsInteger(), 11);  // 25/12/2025 to 05/01/2026
  EXPECT_EQ(t.Get(s, "cod_os").AsInteger(), 100);
  // Order 200 has a null percentage and sub-order 100/2, checked below, no indicator row at all;
  // both read 0%.
  EXPECT_EQ(t.Get(linha("Serviço", "OS-200"), "PERCENTUAL_CONCLUSAO").AsString(), "0%");

  const size_t os = linha("OS", "100/1");
  EXPECT_EQ(t.Get(os, "DESCRICAO").AsString(), "Corpo");
  EXPECT_EQ(t.Get(os, "QTDE").AsFloat(), 8);
  EXPECT_EQ(t.Get(os, "PERCENTUAL_CONCLUSAO").AsString(), "99%");
  EXPECT_EQ(t.Get(os, "TEMPO_PROD_PROGRAMADO").AsInteger(), 4);
  EXPECT_TRUE(t.Get(os, "COD_INTERNO").IsNull());
  EXPECT_TRUE(t.Get(os, "TEMPO_PROD_PROGRAMADO_CJ").IsNull());
  EXPECT_EQ(t.Get(linha("OS", "100/2"), "PERCENTUAL_CONCLUSAO").AsString(), "0%");

  const size_t lm = linha("LM", "L1");
  EXPECT_TRUE(t.Get(lm, "CODIGO").IsNull());
  EXPECT_EQ(t.Get(lm, "DESCRICAO").AsString(), "Material L1");
  EXPECT_EQ(t.Get(lm, "QTDE").AsFloat(), 5);
  EXPECT_EQ(t.Get(lm, "QTDE_PRODUZIDA_ENTREGUE").AsFloat(), 2);
  EXPECT_TRUE(t.Get(lm, "PERCENTUAL_CONCLUSAO").IsNull());

  const std::map<std::string, std::string> rotulos = {
      {"TIPO", "Tipo"}, {"CODIGO", "Código"}, {"PERCENTUAL_CONCLUSAO", "% Conclusão"},
      {"TEMPO_PROD_REAL_CJ", "Tempo de Prod. Real do Cj."}, {"guid_linha", ""}};
  for (const auto& [coluna, rotulo] : rotulos) EXPECT_EQ(t.Columns()[t.ColumnIndex(coluna)].label, rotulo) << coluna;
}

TEST_F(Mapeamento, ACycleOfRequisitionsEnds) {
  for (int os : {300, 400}) {
    Ordem(os);
    SubOrdem(os, 1);
    Material(os, 1, "C" + std::to_string(os));
  }
  // Line C300 leads to order 400, and its line C400 back to order 300. Order 300 must not appear
  // again below C400, so the tree ends at six nodes.
  Requisita(400, "C300");
  Requisita(300, "C400");
  const Resultado r = Mapear(300);
  ASSERT_TRUE(r.sucesso) << r.mensagem;
  EXPECT_EQ(Arestas(r.dados), (std::vector<std::string>{
                                  "LM C300 <- OS 300/1",
                                  "LM C400 <- OS 400/1",
                                  "OS 300/1 <- Serviço OS-300",
                                  "OS 400/1 <- Serviço OS-400",
                                  "Serviço OS-300 <- -",
                                  "Serviço OS-400 <- LM C300",
                              }));
}

TEST_F(Mapeamento, AChainStopsAtThirtyTwoOrdersBelow) {
  // Each order from the second on needs the line of the one before, giving 39 orders below the
  // first. The chain must stay longer than kProfundidadeMapeamento, or the cut isn't reached.
  for (int i = 0; i < 40; ++i) {
    Ordem(1000 + i);
    SubOrdem(1000 + i, 1);
    Material(1000 + i, 1, "K" + std::to_string(i));
    if (i > 0) Requisita(1000 + i, "K" + std::to_string(i - 1));
  }
  const Resultado r = Mapear(1000);
  ASSERT_TRUE(r.sucesso) << r.mensagem;
  size_t ordens = 0;
  for (size_t i = 0; i < r.dados.RowCount(); ++i) ordens += r.dados.Get(i, "TIPO").AsString() == "Serviço";
  EXPECT_EQ(ordens, 1u + BLServico::kProfundidadeMapeamento);
  // Each order reached brings its sub-order and its line, the last one included, so the cut falls
  // between a line and the next order.
  EXPECT_EQ(r.dados.RowCount(), 3 * ordens);
}

TEST_F(Mapeamento, InstalledOnceThenMarked) {
  Ordem(100);
  ASSERT_TRUE(Mapear(100).sucesso);
  // The mark is the row of TINI under this SESSAO, with CHAVE 1 once the objects are installed.
  const char* marca = "select CHAVE from TINI where SESSAO = 'FuncaoMapeamentoDeOS'";
  MemTable t = conn_.Query(marca);
  ASSERT_EQ(t.RowCount(), 1u);
  EXPECT_EQ(t.Get(0, 0).AsString(), "1");

  // Not installed again: with the view gone the call fails.
  conn_.Execute("drop view View_Servico_Completo");
  Resultado r = Mapear(100);
  EXPECT_FALSE(r.sucesso);
  EXPECT_EQ(r.mensagem.rfind("Não foi possível buscar as dependências do serviço.\r\n\r\n", 0), 0u) << r.mensagem;
  // PostgreSQL folds unquoted names to lower case, hence this spelling in its error.
  EXPECT_NE(r.mensagem.find("view_servico_completo"), std::string::npos) << r.mensagem;

  // A mark other than "1" installs again and is set to "1".
  conn_.Execute("update TINI set CHAVE = '0' where SESSAO = 'FuncaoMapeamentoDeOS'");
  r = Mapear(100);
  EXPECT_TRUE(r.sucesso) << r.mensagem;
  t = conn_.Query(marca);
  ASSERT_EQ(t.RowCount(), 1u);
  EXPECT_EQ(t.Get(0, 0).AsString(), "1");
}

// A database installed by an earlier release has the mark "1" but an older
// set of objects: it is installed again once, then left alone.
TEST_F(Mapeamento, AnOlderInstallationIsReplacedOnce) {
  Ordem(100);
  SubOrdem(100, 1);
  struct Caso {
    const char* nome;
    const char* antes;
  };
  // VALOR holds the version as bytes beside CHAVE. A null, another version, or a second row under
  // the same SESSAO must not pass as current, though a row with CHAVE 1 is there.
  const Caso casos[] = {
      {"mark without a version", "update TINI set VALOR = null where SESSAO = 'FuncaoMapeamentoDeOS'"},
      {"mark of another version",
       "update TINI set VALOR = convert_to('1', 'UTF8') where SESSAO = 'FuncaoMapeamentoDeOS'"},
      {"another row next to the mark",
       "update TINI set VALOR = null where SESSAO = 'FuncaoMapeamentoDeOS';"
       " insert into TINI (SESSAO, CHAVE) values ('FuncaoMapeamentoDeOS', '0')"},
  };
  ASSERT_TRUE(Mapear(100).sucesso);
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    // Removes the extra row a previous case may have left, so each case starts from the one mark.
    conn_.Execute("delete from TINI where SESSAO = 'FuncaoMapeamentoDeOS' and CHAVE <> '1'");
    conn_.Execute(c.antes);
    // Takes away one installed object, so the database really differs from the current set and not
    // just in its mark.
    conn_.Execute("drop function MAPEAMENTO_OS_VALORES(integer, integer, boolean)");
    Resultado r = Mapear(100);
    ASSERT_TRUE(r.sucesso) << r.mensagem;
    EXPECT_EQ(Arestas(r.dados), (std::vector<std::string>{"OS 100/1 <- Serviço OS-100", "Serviço OS-100 <- -"}));
    EXPECT_EQ(conn_.QueryValue("select count(*) from TINI where SESSAO = 'FuncaoMapeamentoDeOS' and CHAVE = '1'")
                  .AsInteger(),
              1);

    // Marked as current now: with the view gone the next call fails.
    conn_.Execute("drop view View_Servico_Completo");
    r = Mapear(100);
    EXPECT_FALSE(r.sucesso);
    EXPECT_NE(r.mensagem.find("view_servico_completo"), std::string::npos) << r.mensagem;
    // The view is gone while the mark says current, a state the call just made did not repair;
    // changing CHAVE forces the installation.
    conn_.Execute("update TINI set CHAVE = '9' where SESSAO = 'FuncaoMapeamentoDeOS' and CHAVE = '1'");
    ASSERT_TRUE(Mapear(100).sucesso);  // installs again for the next case
  }
}

TEST_F(Mapeamento, FirstCallsAtOnceTakeTurns) {
  Ordem(100);
  SubOrdem(100, 1);
  constexpr int kChamadas = 8;
  for (int rodada = 0; rodada < 3; ++rodada) {
    SCOPED_TRACE("round " + std::to_string(rodada));
    // Without the mark, the calls of this round compete to install. The objects themselves stay
    // from the round before, so later rounds also install over existing ones.
    conn_.Execute("delete from TINI where SESSAO = 'FuncaoMapeamentoDeOS'");
    // Sized before the threads start and not resized after, so a thread can write its own element
    // without a lock; the elements are read after the joins.
    std::vector<Resultado> r(kChamadas);
    std::vector<std::thread> threads;
    for (int i = 0; i < kChamadas; ++i) threads.emplace_back([&, i] { r[i] = Mapear(100); });
    for (std::thread& th : threads) th.join();
    for (const Resultado& x : r) {
      EXPECT_TRUE(x.sucesso) << x.mensagem;
      EXPECT_EQ(x.dados.RowCount(), 2u);
    }
    EXPECT_EQ(conn_.QueryValue("select count(*) from TINI where SESSAO = 'FuncaoMapeamentoDeOS'").AsInteger(), 1);
  }
}

TEST_F(Mapeamento, AnUnknownOrderGivesAnEmptyTree) {
  // An order that doesn't exist is no error: the call succeeds with the columns in place and no
  // rows.
  const Resultado r = Mapear(777);
  EXPECT_TRUE(r.sucesso) << r.mensagem;
  EXPECT_TRUE(r.dados.IsEmpty());
  EXPECT_EQ(r.dados.ColumnIndex("TIPO"), 0u);
}

TEST_F(Mapeamento, AnUnusableConnectionIsReportedWithoutItsPassword) {
  const std::string senha = "SenhaSecreta42";
  struct Caso {
    const char* nome;
    std::string texto;
  };
  // Two texts carry a password that must not show up in the message: one is turned down by the
  // server, the other names a port that isn't a number.
  const Caso casos[] = {
      {"empty", "\r\n"},
      {"unknown driver", "DriverID=XX\r\nServer=127.0.0.1"},
      {"wrong password", Parametros(senha)},
      {"bad port", "DriverID=PG\r\nServer=127.0.0.1\r\nPort=abc\r\nPassword=" + senha},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    MemTable dados("antes");
    dados.AddColumn(Column{"X", FieldType::dtInt32});
    // The flag and the message start with the wrong values, so an output the call doesn't set
    // can't pass.
    bool sucesso = true;
    std::string mensagem = "velha";
    BLServico::MapeamentoDeOS(c.texto, 1, 100, dados, true, sucesso, mensagem);
    EXPECT_FALSE(sucesso);
    EXPECT_EQ(mensagem.rfind("Não foi possível buscar as dependências do serviço.\r\n\r\n", 0), 0u) << mensagem;
    EXPECT_GT(mensagem.size(), std::string("Não foi possível buscar as dependências do serviço.\r\n\r\n").size());
    EXPECT_EQ(mensagem.find(senha), std::string::npos);
    EXPECT_EQ(dados.ColumnCount(), 1u) << "the caller's table is left alone";
  }
}

TEST(MapeamentoSqlServer, TheInstallationInSqlServerForm) {
  const std::vector<std::string> s = BLServico::SQLInstalacaoMapeamentoDeOS(data::DialectFor(data::DriverKind::kMSSQL));
  ASSERT_EQ(s.size(), 8u);
  EXPECT_EQ(s[0].rfind("if object_id(N'dbo.View_NewIdVyn', N'V') is null", 0), 0u);
  // In SQL Server, create function must be the first statement of its batch, so after the if it
  // runs through exec. The same rule keeps the drop and the create of the next view in separate
  // statements.
  EXPECT_EQ(s[1].rfind("if object_id(N'dbo.newidvyn') is null exec('create function dbo.newidvyn()", 0), 0u);
  EXPECT_EQ(s[2], "if object_id(N'dbo.View_Servico_Completo', N'V') is not null drop view dbo.View_Servico_Completo");
  EXPECT_EQ(s[3].rfind("create view dbo.View_Servico_Completo as\n", 0), 0u);
  EXPECT_EQ(s[5].rfind("create function dbo.SERVICO_COMPLETO(@COD_EMPRESA INT, @COD_OS INT)\nreturns table as return\n"
                       "with ordens",
                       0),
            0u);
  EXPECT_EQ(s[7].rfind("create function dbo.MAPEAMENTO_OS(@COD_EMPRESA INT, @COD_OS INT)", 0), 0u);
  for (const std::string& sql : s) {
    // These three words mark the PostgreSQL form; finding one here means the dialects were mixed.
    EXPECT_EQ(sql.find("recursive"), std::string::npos);
    EXPECT_EQ(sql.find("gen_random_uuid"), std::string::npos);
    EXPECT_EQ(sql.find("||"), std::string::npos);
    EXPECT_EQ(sql.find(':'), std::string::npos) << "no parameters of this layer";
  }
  EXPECT_NE(s[5].find("charindex("), std::string::npos);
  EXPECT_NE(s[5].find("as varchar(max))"), std::string::npos);
  EXPECT_NE(s[7].find("cast(dbo.newidvyn() as varchar(50))"), std::string::npos);
  EXPECT_NE(s[7].find("N'Serviço'"), std::string::npos);
  EXPECT_NE(s[7].find("dbo.SERVICO_COMPLETO(@COD_EMPRESA, @COD_OS)"), std::string::npos);

  const std::string q = BLServico::SQLMapeamentoDeOS(data::DialectFor(data::DriverKind::kMSSQL), false);
  EXPECT_NE(q.find("from dbo.MAPEAMENTO_OS(:COD_EMPRESA, :COD_OS)"), std::string::npos);
  EXPECT_NE(q.find("datediff(day, "), std::string::npos);
  EXPECT_NE(q.find("L.metodo_repo_producao = 1"), std::string::npos);
  // SQL Server stops a recursion at 100 levels by default; 0 lifts that limit. The option has to
  // close the outer statement, hence the check on the last 23 characters.
  EXPECT_EQ(q.substr(q.size() - 23), "option (maxrecursion 0)");
  EXPECT_EQ(BLServico::SQLMapeamentoDeOS(data::DialectFor(data::DriverKind::kMSSQL), true).find("metodo_repo"),
            std::string::npos);
}

TEST(MapeamentoPostgres, TheInstallationInPostgresForm) {
  const std::vector<std::string> s = BLServico::SQLInstalacaoMapeamentoDeOS(data::DialectFor(data::DriverKind::kPG));
  std::string tudo;
  for (const std::string& sql : s) tudo += sql + "\n";
  EXPECT_NE(tudo.find("create or replace view View_Servico_Completo"), std::string::npos);
  EXPECT_NE(tudo.find("create or replace function SERVICO_COMPLETO(p_cod_empresa integer, p_cod_os integer)"),
            std::string::npos);
  EXPECT_NE(tudo.find("with recursive"), std::string::npos);
  EXPECT_NE(tudo.find("gen_random_uuid()"), std::string::npos);
  // gen_random_uuid() can be called inside a PostgreSQL function, so the helper of the SQL Server
  // form is left out.
  EXPECT_EQ(tudo.find("newidvyn"), std::string::npos);
}

}  // namespace
}  // namespace vyn
