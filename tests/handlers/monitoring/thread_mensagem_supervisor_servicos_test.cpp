// The "supervisor.servicos" handler against a plant database, with what it
// sends seen on a real broker: the due-date buckets and their counts, what
// keeps an order out, the client filter, priority steps, an order's
// sub-orders and completion bands, and the answers read back as peers do.
#include "handlers/monitoring/thread_mensagem_supervisor_servicos.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/codepage.h"
#include "handlers/monitoring/supervisor_plant.h"

namespace vyn {
namespace {

using test::Ms;
using H = ThreadMensagemServicoSupervisor;
// Seeds orders, clients and sub-orders straight into the plant's tables, runs one request of this
// type through the handler, and checks either the decoded table of its answer or the messages as
// they left. A request is written as action, Parametro1 to Parametro3 and Mensagem, and the
// actions read those places differently: the due-date lists take the client from Parametro2, the
// counts from Parametro1. Dates near a bucket's edge are offsets from the fixture's clock agora_,
// so a millisecond either way is exact. The derived fixtures run the parent's SetUp first and then
// add the rows their tests share.
constexpr const char* kTipo = "supervisor.servicos";

// Binds the shared plant fixture to this handler and message type, so a test names just the action
// and its parameters.
class ServicoSupervisor : public test::SupervisorPlant {
 protected:
  ServicoSupervisor() : SupervisorPlant("supserv") {}

  MemTable Lista(const Pedir& p) { return SupervisorPlant::Lista<H>(kTipo, p); }
  std::vector<Enviada> Executar(const Pedir& p) { return SupervisorPlant::Executar<H>(kTipo, p); }
  // Sorting makes the comparison independent of the answer's row order: the late list puts the
  // oldest first, order 107 ahead of 101, yet the client tests compare with an ascending list. A
  // test about the sequence of rows must read Lista itself.
  std::vector<int64_t> Ordens(const std::string& acao, const std::string& cliente = "") {
    return Ordenados(Inteiros(Lista({acao, "", cliente}), "COD_OS"));
  }
  // The answer of a priority step: the list its Parametro3 names.
  MemTable Depois(const Pedir& p) {
    // One answer is expected, and it carries the action of the list named in Parametro3: a step
    // with "7dias" there comes back as "7dias.result".
    const ProtMsg r = UmaResposta(Executar(p), p.p3 + ".result");
    EXPECT_EQ(r.Parametro1 + r.Parametro2 + r.Parametro3, "");
    return r.Mensagem.empty() ? MemTable() : test::Tabela(r.Mensagem);
  }
  // Reads the stored value past the handler, so a test can tell a null priority from 0; the lists
  // show null as 9 and cannot serve for that.
  Value Prioridade(int ordem) {
    return conn_.QueryValue("select PRIORIDADE from TOS where COD_EMPRESA = 1 and CODIGO = :C", {{"C", ordem}});
  }
};

// ---- due dates ------------------------------------------------------------

TEST_F(ServicoSupervisor, EachDueDateFallsInOneListAndTheCountsBoundTheirBucketsApart) {
  struct Caso {
    const char* nome;
    TDateTime prevista;
    const char* lista;
    const char* balde;  // of "estatisticas"; null: counted nowhere
  };
  const TDateTime n = agora_;
  // Dates count in days, so n + 7 is a week on. Each edge is tried one millisecond below, on it
  // and one above. At exactly 7 and 14 days an order is listed but in no count, while at exactly
  // 28 days it is in both.
  const Caso casos[] = {
      {"now - 1 ms", n - Ms(1), "atrasados", "ATRASADOS"},
      {"now", n, "atrasados", "ATRASADOS"},
      {"now + 1 ms", n + Ms(1), "7dias", "TAB_7DIAS"},
      {"7 days - 1 ms", n + 7 - Ms(1), "7dias", "TAB_7DIAS"},
      // The lists' lower bounds are inclusive, the counts' exclusive.
      {"7 days", n + 7, "14dias", nullptr},
      {"7 days + 1 ms", n + 7 + Ms(1), "14dias", "TAB_14DIAS"},
      {"14 days - 1 ms", n + 14 - Ms(1), "14dias", "TAB_14DIAS"},
      {"14 days", n + 14, "28dias", nullptr},
      {"14 days + 1 ms", n + 14 + Ms(1), "28dias", "TAB_28DIAS"},
      {"28 days - 1 ms", n + 28 - Ms(1), "28dias", "TAB_28DIAS"},
      {"28 days", n + 28, "Posterior28dias", "TAB_POS28DIAS"},
      {"28 days + 1 ms", n + 28 + Ms(1), "Posterior28dias", "TAB_POS28DIAS"},
  };
  std::map<std::string, std::vector<int64_t>> listas;
  std::map<std::string, std::pair<int64_t, double>> baldes;  // count, planned hours
  int codigo = 0;
  for (const Caso& c : casos) {
    Ordem(++codigo, c.prevista);
    listas[c.lista].push_back(codigo);
    // Order k is planned with k hours, so a sum tells which orders went into it: codes 3 and 4
    // give TAB_7DIAS two orders and 7 hours. Code 5, due in exactly 7 days, would spoil the 13
    // hours of codes 6 and 7 if TAB_14DIAS counted it.
    if (c.balde) baldes[c.balde].first++, baldes[c.balde].second += codigo;
  }
  for (const char* acao : {"atrasados", "7dias", "14dias", "28dias", "Posterior28dias"}) {
    SCOPED_TRACE(acao);
    EXPECT_EQ(Ordens(acao), listas[acao]);
  }
  const MemTable e = Lista({"estatisticas"});
  ASSERT_EQ(e.RowCount(), 1u);
  const std::vector<std::string> nomes = {"ATRASADOS", "TAB_7DIAS", "TAB_14DIAS", "TAB_28DIAS", "TAB_POS28DIAS"};
  std::vector<std::string> colunas;
  for (const std::string& b : nomes)
    for (const char* s : {"_QTDE", "_TOTAL_HORAS", "_TOTAL_HORAS_REST"}) colunas.push_back(b + s);
  EXPECT_EQ(Colunas(e), colunas);
  for (const std::string& b : nomes) {
    SCOPED_TRACE(b);
    EXPECT_EQ(Tipo(e, b + "_QTDE"), FieldType::dtInt32);
    EXPECT_EQ(e.Get(0, b + "_QTDE").AsInteger(), baldes[b].first);
    EXPECT_DOUBLE_EQ(e.Get(0, b + "_TOTAL_HORAS").AsFloat(), baldes[b].second);
    // Each seeded order has 6 hours left, so the two late ones give 12.
    EXPECT_DOUBLE_EQ(e.Get(0, b + "_TOTAL_HORAS_REST").AsFloat(), 6.0 * baldes[b].first);
  }
}

TEST_F(ServicoSupervisor, OrdersThatAreDoneOrKeptFromPlanningAreInNoListAndNotCounted) {
  struct Caso {
    const char* nome;
    const char* mudanca;
  };
  // Each change alone must be enough to drop the order, so order 2 is created afresh for every
  // case and altered in one place.
  const Caso casos[] = {
      {"complete", "update TKPI_OS set PCP_SERV_PERCENTUAL = 100 where COD_OS = :C"},
      {"cancelled", "update TOS set CANCELADO = 1 where CODIGO = :C"},
      {"concluded", "update TOS set CONCLUIDO = 1 where CODIGO = :C"},
      {"not approved", "update TOS set APROVADO = 0 where CODIGO = :C"},
      {"approval unknown", "update TOS set APROVADO = null where CODIGO = :C"},
      {"kept from planning", "update TOS set NAO_ENVIAR_PARA_PREACTOR = 1 where CODIGO = :C"},
      {"without figures", "delete from TKPI_OS where COD_OS = :C"},
  };
  // Order 1 is the control: it stays listed and counted throughout, so an answer that came back
  // empty by accident cannot pass as an exclusion.
  Ordem(1, agora_ - 1);
  Sql("update TKPI_OS set PCP_SERV_PERCENTUAL = null where COD_OS = 1");  // null reads as 0
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    Ordem(2, agora_ - 2);
    Sql(c.mudanca, {{"C", 2}});
    EXPECT_EQ(Ordens("atrasados"), std::vector<int64_t>{1});
    EXPECT_EQ(Lista({"estatisticas"}).Get(0, "ATRASADOS_QTDE").AsInteger(), 1);
    // Both rows go, because the next turn creates order 2 again and must not meet what the last
    // change left.
    Sql("delete from TOS where CODIGO = 2");
    Sql("delete from TKPI_OS where COD_OS = 2");
  }
}

TEST_F(ServicoSupervisor, TheLateListShowsTheTwentyOldestAndTheRiskListTheLongestDelaysFirst) {
  for (int k = 1; k <= 25; ++k) Ordem(k, agora_ - k);
  // Read without Ordens, whose sorting would hide the sequence. Order k is k days late, so 25 is
  // the oldest and the cut at twenty drops orders 1 to 5.
  const std::vector<int64_t> atrasados = Inteiros(Lista({"atrasados"}), "COD_OS");
  std::vector<int64_t> esperados;
  for (int k = 25; k >= 6; --k) esperados.push_back(k);
  EXPECT_EQ(atrasados, esperados);

  // The forecast end after the due date, in days crossed; a late order is
  // at risk as well.
  Sql("update TKPI_OS set PCP_DT_PREVIS_ENT_PP_REST = TOS.DT_PREVISTA + interval '3 days' from TOS "
      "where TOS.CODIGO = TKPI_OS.COD_OS and TOS.CODIGO = 1");
  Sql("update TKPI_OS set PCP_DT_PREVIS_ENT_PP_REST = TOS.DT_PREVISTA + interval '10 days' from TOS "
      "where TOS.CODIGO = TKPI_OS.COD_OS and TOS.CODIGO = 2");
  // A forecast one day ahead of the due date keeps order 3 out of the risk list, late as it is.
  Sql("update TKPI_OS set PCP_DT_PREVIS_ENT_PP_REST = TOS.DT_PREVISTA - interval '1 day' from TOS "
      "where TOS.CODIGO = TKPI_OS.COD_OS and TOS.CODIGO = 3");
  // Due on 08/03 at 15:00 and not yet late, so it enters the risk list by its forecast alone. That
  // forecast lies 9 hours 10 minutes past the due date, less than a full day, and still counts as
  // one.
  Ordem(30, agora_ + 3);
  Sql("update TKPI_OS set PCP_DT_PREVIS_ENT_PP_REST = :D where COD_OS = 30", {{"D", test::Quando(2024, 3, 9, 0, 10)}});
  const MemTable risco = Lista({"EmRisco"});
  EXPECT_EQ(Inteiros(risco, "COD_OS"), (std::vector<int64_t>{2, 1, 30}));
  // 08/03 15:00 to 09/03 00:10 crosses one date boundary.
  EXPECT_EQ(Inteiros(risco, "DIASPREVISAOATRASO"), (std::vector<int64_t>{10, 3, 1}));
}

// ---- the client filter --------------------------------------------------------

class ClienteSupervisor : public ServicoSupervisor {
 protected:
  // Builds one late order for each way to belong to a client or not: 101 and 102 share client 10
  // but differ in the product's exclusive mark, 103 is own production, 104 to 106 and 108 reach a
  // client through a quotation, and 107 has no client at all.
  void SetUp() override {
    ServicoSupervisor::SetUp();
    Sql("insert into TCFG_SER (COD_EMPRESA, COD_CLIENTE_PROD_PROPRIA) values (1, 50)");
    Sql("insert into TCLIENTE (COD_EMPRESA, CODIGO, NOME) values (1, 10, 'Exclusivo Ltda.'), "
        "(1, 20, 'Agroindustrial Cerrado S.A.'), (1, 21, 'Usina Tietê'), (1, 22, 'Encerrada ME'), "
        "(1, 50, 'Produção própria')");
    Sql("insert into TPRODUTO (COD_EMPRESA, CODIGO, CLIENTE_EXCLUSIVO) values (1, 900, 1), (1, 901, 0)");
    // Eight orders stay under the late list's cut of twenty, so one missing from an answer was
    // kept out by the filter or by its state.
    for (int k = 101; k <= 108; ++k) Ordem(k, agora_ - Ms(k));
    Sql("update TOS set COD_CLIENTE = 10, COD_PRODUTO = 900 where CODIGO = 101");
    Sql("update TOS set COD_CLIENTE = 10, COD_PRODUTO = 901 where CODIGO = 102");
    Sql("update TOS set COD_CLIENTE = 50 where CODIGO = 103");
    Cadeia(104, 'A', "P88", 20);
    // The same client as 104, but through a third module: the filter on client 20 must return 104
    // alone.
    Cadeia(105, 'B', "C10", 20);
    Cadeia(106, 'C', "M14", 21);
    Cadeia(108, 'D', "P88", 22);
    // Client 22 has no other order, so closing this one must take the client out of the client
    // list as well.
    Sql("update TOS set CONCLUIDO = 1 where CODIGO = 108");
  }
  // Order `os` came from a quotation of `cliente` through module `modulo`.
  void Cadeia(int os, char guid, const char* modulo, int cliente) {
    const std::string g = std::string("{GUID-") + guid + "}";
    // The path runs from the order by its GUID to TSOL_MAX_OS, whose cod_os holds the quotation
    // number, and by that number to TORCAMENTO, which has the client. The number is 700 plus the
    // order, so 804 for order 104. The GUID joins the rows of one chain, so each order needs a
    // letter of its own.
    const data::Params p{{"OS", os}, {"G", g}, {"M", modulo}, {"Q", 700 + os}, {"CL", cliente}, {"LM", g + "LM"}};
    Sql("insert into tos_solicitacao_necessidade (cod_empresa, cod_os, cod_solicitacao, guid_solicitacao) "
        "values (1, :OS, 1, :G)",
        p);
    Sql("insert into TSOL_MAX_OS (cod_empresa, codigo, cod_os, guid_pai, modulo_origem, guid_lm) "
        "values (1, :OS, :Q, :G, :M, :LM)",
        p);
    Sql("insert into tsol_max (guid_linha, cod_empresa) values (:G, 1)", p);
    Sql("insert into TORCAMENTO (cod_empresa, codigo, cod_cliente) values (1, :Q, :CL)", p);
  }
};

TEST_F(ClienteSupervisor, TheClientFilterTakesExclusiveProductsOwnProductionAndQuotationsOfTwoModules) {
  struct Caso {
    const char* nome;
    std::string cliente;
    std::vector<int64_t> ordens;
  };
  const std::vector<int64_t> todas = {101, 102, 103, 104, 105, 106, 107};
  // Text that is no number turns the filter off, as "-1" and an empty client do, but an unknown
  // number is a real filter and finds nothing. Client 10 gets only 101: order 102 has the same
  // client, but its product is not exclusive.
  const Caso casos[] = {
      {"all clients", "-1", todas},
      {"empty", "", todas},
      {"not a number", "dez", todas},
      {"only the exclusive product's order", "10", {101}},
      {"own production", "50", {103}},
      {"quotation of the quotation module", "20", {104}},
      {"quotation of the service module", "21", {106}},
      {"a client of no order", "99", {}},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    EXPECT_EQ(Ordens("atrasados", c.cliente), c.ordens);
  }
}

TEST_F(ClienteSupervisor, TheClientsAreTheOwnProductionOneAndThoseWithOpenOrdersFromQuotations) {
  const MemTable t = Lista({"clientes"});
  EXPECT_EQ(Colunas(t), (std::vector<std::string>{"COD_CLIENTE", "CLIENTE"}));
  // A set, because the sequence of the clients is not part of the check. Client 10 is absent
  // although 101 and 102 are open, since neither came from a quotation; client 22 is absent
  // because its order is concluded.
  std::set<std::string> clientes;
  for (size_t r = 0; r < t.RowCount(); ++r)
    clientes.insert(t.Get(r, "COD_CLIENTE").AsString() + " " + t.Get(r, "CLIENTE").AsString());
  EXPECT_EQ(clientes,
            (std::set<std::string>{"20 Agroindustrial Cerrado S.A.", "21 Usina Tietê", "50 Produção própria"}));
}

// The counts do not share the lists' client rules. Client 10 counts both 101 and 102 where the
// list has 101 alone, and client 20 counts none although the list finds 104 through its quotation.
TEST_F(ClienteSupervisor, TheCountsFilterOnTheOrdersClientAlone) {
  struct Caso {
    std::string cliente;
    int64_t atrasados;
  };
  // 104 to 108 have no client: 0 matches them; 108 is concluded.
  for (const Caso& c : std::vector<Caso>{{"-1", 7}, {"", 7}, {"x", 7}, {"10", 2}, {"20", 0}, {"0", 4}}) {
    SCOPED_TRACE(c.cliente);
    EXPECT_EQ(Lista({"estatisticas", c.cliente}).Get(0, "ATRASADOS_QTDE").AsInteger(), c.atrasados);
  }
}

// ---- priority -------------------------------------------------------------------

TEST_F(ServicoSupervisor, APriorityStepStaysWithinZeroAndNineAndReadsNullAsZero) {
  struct Caso {
    Value antes;
    const char* acao;
    int64_t depois;
  };
  // prioridade.menos raises the number and prioridade.mais lowers it, so 4 becomes 5 or 3. Null is
  // taken as 0 before the step: menos then gives 1, while mais is already at the floor and writes
  // 0.
  const Caso casos[] = {
      {9, "prioridade.menos", 9},      {0, "prioridade.mais", 0},  {Value(), "prioridade.menos", 1},
      {Value(), "prioridade.mais", 0}, {4, "prioridade.menos", 5}, {4, "prioridade.mais", 3},
  };
  Ordem(7, agora_ - 1);
  for (const Caso& c : casos) {
    SCOPED_TRACE(std::string(c.acao) + " from " + c.antes.AsString());
    Sql("update TOS set PRIORIDADE = :P where CODIGO = 7", {{"P", c.antes}});
    // No next action: nothing is answered.
    EXPECT_TRUE(Executar({c.acao, "1", "", "", "7"}).empty());
    // The default of -1 makes a priority left null fail where 0 is expected, instead of reading as
    // 0.
    EXPECT_EQ(Prioridade(7).AsInteger(-1), c.depois);
  }
}

TEST_F(ServicoSupervisor, APriorityStepAnswersWithTheListNamedNext) {
  // Only order 7 is stepped at first. Order 8 keeps its null, so one answer shows both a stored 0
  // and a null displayed as 9.
  Ordem(7, agora_ + 3);
  Ordem(8, agora_ + 4);
  // The list shows a null priority as 9.
  const MemTable t = Depois({"prioridade.mais", "1", "", "7dias", "7"});
  ASSERT_EQ(t.RowCount(), 2u);
  EXPECT_EQ(t.Get(0, "PRIORIDADE").AsInteger(), 0);
  EXPECT_EQ(t.Get(0, "LINHA_01").AsString(), "Serviço: OS-7 - Ordem 7 - Prioridade: 0");
  EXPECT_EQ(t.Get(1, "PRIORIDADE").AsInteger(), 9);
  EXPECT_TRUE(Prioridade(8).IsNull());
  // An order that does not exist changes nothing and still answers.
  EXPECT_EQ(Depois({"prioridade.menos", "1", "", "7dias", "999"}).RowCount(), 2u);
  // Another company's order of the same code is not touched.
  EXPECT_EQ(Depois({"prioridade.menos", "2", "", "7dias", "7"}).Get(0, "PRIORIDADE").AsInteger(), 0);
  // The order from Parametro2 when Mensagem is empty; the list then reads
  // that number as its client.
  EXPECT_EQ(Depois({"prioridade.menos", "1", "8", "7dias", ""}).RowCount(), 0u);
  // Null counted as 0 and went up to 1, so the step was done although the list came back empty.
  EXPECT_EQ(Prioridade(8).AsInteger(), 1);
}

// Six steps from 0 must end at 6, which stays below the ceiling of 9 where a wrong total could
// hide. A step that read the number and wrote it back separately could overwrite another's and end
// lower.
TEST_F(ServicoSupervisor, StepsOnOneOrderAtTheSameTimeAllCount) {
  Ordem(7, agora_);
  Sql("update TOS set PRIORIDADE = 0 where CODIGO = 7");
  std::vector<std::thread> threads;
  for (int k = 0; k < 6; ++k)
    threads.emplace_back([&] {
      // Each thread has its own message and handler, so the order's row is what they contend for.
      // Parametro3 stays empty, so no list follows.
      ProtMsg m = Pedido(test::kSupervisor, kTipo, "prioridade.menos");
      m.Parametro1 = "1";
      m.Mensagem = "7";
      H(Contexto(m)).Execute();
    });
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(Prioridade(7).AsInteger(), 6);
}

// ---- the answers as peers read them -------------------------------------------

TEST_F(ServicoSupervisor, TheDueDateListCarriesItsColumnsAndDisplayLines) {
  Ordem(7, EncodeDateTime(2024, 3, 1, 10, 0, 0, 0));
  // Both columns are widened so that texts longer than the display lines allow can be stored and
  // the cuts be seen.
  Sql("alter table TOS alter column TITULO type varchar(200)");
  Sql("alter table TOS alter column CLIENTE type varchar(500)");
  Sql("update TOS set TITULO = :T, CLIENTE = :C, PRIORIDADE = 2 where CODIGO = 7",
      {{"T", std::string(120, 'T')}, {"C", std::string(400, 'c')}});
  Sql("update TKPI_OS set PCP_SERV_PERCENTUAL = 37.5, PCP_SERV_HR_RESTANTES = 12.346, "
      "PCP_DT_PREVIS_ENT_PP_REST = '2024-03-08 17:30:05' where COD_OS = 7");
  const MemTable t = Lista({"atrasados"});
  EXPECT_EQ(Colunas(t),
            (std::vector<std::string>{"COD_EMPRESA", "N_OS", "COD_OS", "TITULO", "PRIORIDADE", "CLIENTE", "DT_PREVISTA",
                                      "PCP_SERV_PERCENTUAL", "PCP_SERV_HR_RESTANTES", "PCP_DT_PREVIS_ENT_PP_REST",
                                      "DIASPREVISAOATRASO", "LINHA_01", "LINHA_02", "LINHA_03", "LINHA_04"}));
  EXPECT_EQ(Tipo(t, "DIASPREVISAOATRASO"), FieldType::dtInt32);
  for (const char* linha : {"LINHA_01", "LINHA_02", "LINHA_03", "LINHA_04"}) {
    EXPECT_EQ(Tipo(t, linha), FieldType::dtAnsiString);
    EXPECT_EQ(t.Columns()[t.ColumnIndex(linha)].size, 500);
  }
  ASSERT_EQ(t.RowCount(), 1u);
  EXPECT_EQ(t.Get(0, "DIASPREVISAOATRASO").AsInteger(), 7);
  // The title is cut to 100 of its 120 characters.
  EXPECT_EQ(t.Get(0, "LINHA_01").AsString(), "Serviço: OS-7 - " + std::string(100, 'T') + " - Prioridade: 2");
  // The name is cut so that it makes 350 characters with its label: 9 for "Cliente: " and 341 of
  // the 400 given. The dates after it stay whole.
  EXPECT_EQ(
      t.Get(0, "LINHA_02").AsString(),
      "Cliente: " + std::string(341, 'c') + " - Dt. Entrega: 01/03/24 - Dt. Prev. Conclusão DDO: 08/03/24 17:30:05");
  // Two decimals with a comma: 12.346 rounds to 12,35 and 37.5 is filled up to 37,50.
  EXPECT_EQ(t.Get(0, "LINHA_03").AsString(), "Horas Restantes: 12,35 - Conclusão: 37,50 %");
  EXPECT_EQ(t.Get(0, "LINHA_04").AsString(), "");

  // Without a forecast end the line stops at the due date; no figures read 0.
  Sql("update TKPI_OS set PCP_DT_PREVIS_ENT_PP_REST = null, PCP_SERV_PERCENTUAL = null, "
      "PCP_SERV_HR_RESTANTES = null where COD_OS = 7");
  Sql("update TOS set CLIENTE = 'Usina' where CODIGO = 7");
  const MemTable sem = Lista({"atrasados"});
  // Null and not 0, which would mean a forecast on the due date itself.
  EXPECT_TRUE(sem.Get(0, "DIASPREVISAOATRASO").IsNull());
  EXPECT_EQ(sem.Get(0, "LINHA_02").AsString(), "Cliente: Usina - Dt. Entrega: 01/03/24");
  EXPECT_EQ(sem.Get(0, "LINHA_03").AsString(), "Horas Restantes: 0,00 - Conclusão: 0,00 %");
}

// Sub-order 1 has full data, 2 has a figures row holding only nulls, and 3 has no figures row at
// all; the last two must be told apart. Company 2 repeats the code of sub-order 1, so a query that
// forgets the company shows an extra row.
class SubOrdens : public ServicoSupervisor {
 protected:
  void SetUp() override {
    ServicoSupervisor::SetUp();
    Ordem(500, agora_ + 10);
    Sql("insert into TOS_AUX (COD_EMPRESA, COD_OS, CODIGO, COD_OS_COMPLETO, SUBTITULO, N_DESENHO, REVISAO_DESENHO, "
        "POSICAO_DESENHO, QTDE_PECAS, DT_INICIO_PRESVISTO, DT_PREV_CON_OS) values "
        "(1, 500, 1, '500/1', :S, ' DES-1020 ', 'B', '2', 12, '2024-03-06 07:00', '2024-03-07 16:30'), "
        "(1, 500, 2, '500/2', 'Tampa', 'DES-1021', 'A', '1', 4, null, null), "
        "(1, 500, 3, '500/3', 'Sem figuras', 'DES-1022', 'A', '1', 1, null, null), "
        "(2, 500, 1, '500/1-E2', 'Outra empresa', 'X', 'A', '1', 1, null, null)",
        {{"S", "Eixo\r\nprincipal\nusinado"}});
    // The DDO note is stored as bytes in code page 1252 and must come back as UTF-8, accents
    // included.
    Sql("insert into TKPI_OS_AUX (COD_EMPRESA, COD_OS, COD_OS_AUX, PCP_OS_HR_RESTANTES, PCP_OS_HR_PREVISTA, "
        "PCP_DT_INICIO_MINIMO, PCP_DT_PREVIS_ENT_PP_REST, PCP_INFORMACOES_DDO, PCP_OS_PERCENTUAL) values "
        "(1, 500, 1, 3.5, 8, '2024-03-06 06:45:10', '2024-03-07 18:00', :DDO, 37.5), "
        "(1, 500, 2, null, null, null, null, null, null), (2, 500, 1, 1, 1, null, null, null, 10)",
        {{"DDO", Value::FromBytes(Utf8ToCp1252("Aguardando matéria-prima"))}});
    // Sub-order 1 gets position 4 before position 2, so taking the first row inserted would give
    // the wrong task. The only task of sub-order 2 belongs to company 3.
    Sql("insert into TLISTA_TAREFA (COD_EMPRESA, CODIGO, COD_MAQUINA, COD_OPERACAO, SEQUENCIA, NOME_MAQUINA, COD_OS, "
        "COD_OS_AUX) values (1, 1, 1, '1001', 4, 'Fresa', 500, 1), (1, 2, 2, '1002', 2, 'Torno CNC', 500, 1), "
        "(3, 3, 3, '1003', 1, 'Outra planta', 500, 2)");
  }
};

TEST_F(SubOrdens, TheSubOrdersOfAnOrderCarryTheirFirstTaskNotesAndDisplayLines) {
  MemTable t = Lista({"lista.os", "500", "1"});
  EXPECT_EQ(Colunas(t), (std::vector<std::string>{"COD_EMPRESA",
                                                  "COD_OS",
                                                  "COD_OS_AUX",
                                                  "COD_OS_COMPLETO",
                                                  "N_DESENHO",
                                                  "POSICAO_DESENHO",
                                                  "REVISAO_DESENHO",
                                                  "SUBTITULO",
                                                  "DT_PREV_CON_OS",
                                                  "DT_INICIO_PRESVISTO",
                                                  "QTDE_PECAS",
                                                  "PCP_OS_HR_RESTANTES",
                                                  "PCP_DT_INICIO_MINIMO",
                                                  "PCP_DT_PREVIS_ENT_PP_REST",
                                                  "PCP_INFORMACOES_DDO",
                                                  "PCP_OS_PERCENTUAL",
                                                  "SEQUENCIA",
                                                  "LINHA_01",
                                                  "LINHA_02",
                                                  "LINHA_03",
                                                  "LINHA_04"}));
  // A sub-order without figures is not listed.
  ASSERT_EQ(t.RowCount(), 2u);
  // The sequence of the rows is left open, so they are found by code; 1 - a is the other row
  // because exactly two were asserted.
  const size_t a = t.Get(0, "COD_OS_AUX").AsInteger() == 1 ? 0 : 1, b = 1 - a;
  EXPECT_EQ(t.Get(a, "PCP_INFORMACOES_DDO").AsString(), "Aguardando matéria-prima");
  // The lowest position; the task of another company counts too.
  EXPECT_EQ(t.Get(a, "SEQUENCIA").AsString(), "2 - Torno CNC");
  EXPECT_EQ(t.Get(b, "SEQUENCIA").AsString(), "1 - Outra planta");
  // A CR LF pair becomes one space and a lone LF disappears, which joins the last two words.
  EXPECT_EQ(t.Get(a, "LINHA_01").AsString(), "500/1 - Eixo principalusinado");
  EXPECT_EQ(t.Get(a, "LINHA_02").AsString(),
            "[DES-1020(B)(2)] - Dt. Prev. Inicio Produção: 06/03/24 06:45:10 - Dt. Prev. Conclusão DDO: 07/03/24 "
            "18:00:00");
  // Hours keep two decimals, but completion shows only those it has: 37,5 here against 37,50 in
  // the list of orders.
  EXPECT_EQ(t.Get(a, "LINHA_03").AsString(), "Horas Restantes: 3,50 - Perc. Conclusão : 37,5 %");
  EXPECT_EQ(t.Get(a, "LINHA_04").AsString(),
            "Dt. Inicio Previsto : 06/03/24 07:00:00 - Dt. Término Previsto : 07/03/24 16:30:00");
  // Null dates show as the date type's zero; null completion as 0.
  EXPECT_EQ(t.Get(b, "LINHA_02").AsString(), "[DES-1021(A)(1)] - Dt. Prev. Inicio Produção: 30/12/99 00:00:00");
  EXPECT_EQ(t.Get(b, "LINHA_03").AsString(), "Horas Restantes: 0,00 - Perc. Conclusão : 0 %");
  // This line prints both dates even when they are null, whereas LINHA_02 leaves out a null
  // forecast end.
  EXPECT_EQ(t.Get(b, "LINHA_04").AsString(),
            "Dt. Inicio Previsto : 30/12/99 00:00:00 - Dt. Término Previsto : 30/12/99 00:00:00");

  // Company 2's sub-order; an order of nothing gives an empty list.
  EXPECT_EQ(Lista({"lista.os", "500", "2"}).RowCount(), 1u);
  EXPECT_EQ(Lista({"lista.os", "x"}).RowCount(), 0u);
}

TEST_F(SubOrdens, CompletionBandsIncludeTheirUpperBound) {
  // The sub-orders from SetUp belong to the same order and would be counted in the bands too.
  Sql("delete from TKPI_OS_AUX");
  Sql("delete from TOS_AUX");
  struct Caso {
    Value percentual;
    const char* banda;
  };
  // No value falls outside the bands: negative and null go to the lowest, above 100 to the
  // highest. Hours equal the code again, so codes 1 to 3 give ATE_25 three sub-orders and 6 hours,
  // and codes 7 to 9 give ATE_100 three and 24.
  const Caso casos[] = {{-5, "ATE_25"}, {Value(), "ATE_25"}, {25, "ATE_25"},   {25.01, "ATE_50"}, {50, "ATE_50"},
                        {75, "ATE_75"}, {75.5, "ATE_100"},   {100, "ATE_100"}, {120, "ATE_100"}};
  std::map<std::string, std::pair<int64_t, double>> bandas;
  int codigo = 0;
  for (const Caso& c : casos) {
    ++codigo;
    Sql("insert into TOS_AUX (COD_EMPRESA, COD_OS, CODIGO) values (1, 500, :C)", {{"C", codigo}});
    Sql("insert into TKPI_OS_AUX (COD_EMPRESA, COD_OS, COD_OS_AUX, PCP_OS_PERCENTUAL, PCP_OS_HR_PREVISTA, "
        "PCP_OS_HR_RESTANTES) values (1, 500, :C, :P, :H, 1)",
        {{"C", codigo}, {"P", c.percentual}, {"H", static_cast<double>(codigo)}});
    bandas[c.banda].first++, bandas[c.banda].second += codigo;
  }
  const MemTable t = Lista({"lista.os.estatisticas", "500", "1"});
  ASSERT_EQ(t.RowCount(), 1u);
  EXPECT_EQ(t.ColumnCount(), 12u);
  for (const char* banda : {"ATE_25", "ATE_50", "ATE_75", "ATE_100"}) {
    SCOPED_TRACE(banda);
    const std::string b = banda;
    EXPECT_EQ(t.Get(0, b + "_QTDE").AsInteger(), bandas[b].first);
    EXPECT_DOUBLE_EQ(t.Get(0, b + "_TOTAL_HORAS").AsFloat(), bandas[b].second);
    EXPECT_DOUBLE_EQ(t.Get(0, b + "_TOTAL_HORAS_REST").AsFloat(), static_cast<double>(bandas[b].first));
  }
  // No sub-order: counts 0, sums null.
  const MemTable vazio = Lista({"lista.os.estatisticas", "501"});
  // The totals come as one row even when nothing matches, so row 0 can be read here.
  EXPECT_EQ(vazio.Get(0, "ATE_25_QTDE").AsInteger(), 0);
  EXPECT_TRUE(vazio.Get(0, "ATE_25_TOTAL_HORAS").IsNull());
}

// ---- the planning run, other requests and faults ---------------------------------

TEST_F(ServicoSupervisor, ANewPlanningRunIsAskedOfTheProcessingServerAlone) {
  // The body holds a bar to show that it is passed on whole, like the three parameters.
  const std::vector<Enviada> enviadas = Executar({"ddo.recalcular", "1", "2", "3", "corpo|com barra"});
  // One message in all: the requester gets no answer of its own.
  ASSERT_EQ(enviadas.size(), 1u);
  EXPECT_EQ(enviadas[0].destino, Processamento());
  const ProtMsg& m = enviadas[0].msg;
  EXPECT_EQ(m.Tipo, kTipo);
  EXPECT_EQ(m.Acao, "ddo.recalcular");
  EXPECT_EQ(m.IDDestino, Processamento());
  EXPECT_EQ(m.Parametro1, "1");
  EXPECT_EQ(m.Parametro2, "2");
  EXPECT_EQ(m.Parametro3, "3");
  EXPECT_EQ(m.Mensagem, "corpo|com barra");
}

}  // namespace
}  // namespace vyn
