// The "pool" handler against a plant database, with what it sends seen on
// a real broker: which sub-orders each list and count takes, the pool size,
// the lists' columns and lines, and producing a sub-order now, twice, at
// once, and when its second change fails.
#include "handlers/monitoring/thread_mensagem_pool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "core/codepage.h"
#include "handlers/monitoring/supervisor_plant.h"

namespace vyn {
namespace {

using H = ThreadMensagemPool;
constexpr const char* kTipo = "pool";

// Fixture for the requests of type kTipo. A test inserts an order, then its sub-orders through
// SubOrdem, sends a request and reads back either the list table or the changed rows. Times are
// taken from agora_, which stands at 05/03/2024 15:00:00 here, as the log entry expected further
// down shows, so fixed dates such as 05/03/2024 16:00 count as future.
class Pool : public test::SupervisorPlant {
 protected:
  Pool() : SupervisorPlant("suppool") {}

  // Hides the base's template of the same name, hence the qualified call; without the
  // qualification the name would resolve to this one-argument overload.
  MemTable Lista(const Pedir& p) { return SupervisorPlant::Lista<H>(kTipo, p); }
  // Keeps the order of the rows, so a test comparing with {3, 2} checks the sorting as well as the
  // membership.
  std::vector<int64_t> SubOrdens(const Pedir& p) { return Inteiros(Lista(p), "COD_OS_AUX"); }

  // Sub-order `aux` of an order with its planning figures: the first
  // report, the problem flag and the earliest start.
  void SubOrdem(int aux, Value primeiro, Value problema, Value minimo, int empresa = 1, int os = 500) {
    // The drawing number is stored with a blank on both sides on purpose: the late list must show
    // it trimmed, as "[DES-1(A)(2)]". DT_PREVISTA is left out, so a sub-order has no due date of
    // its own until a test sets one.
    Sql("insert into TOS_AUX (COD_EMPRESA, COD_OS, CODIGO, COD_OS_COMPLETO, SUBTITULO, N_DESENHO, REVISAO_DESENHO, "
        "POSICAO_DESENHO) values (:E, :OS, :C, :O, 'Eixo', ' DES-1 ', 'A', '2')",
        {{"E", empresa}, {"OS", os}, {"C", aux}, {"O", std::to_string(os) + "/" + std::to_string(aux)}});
    // Planned hours are ten times the code and done hours the code itself, so sub-order 4 has 40
    // planned, 4 done and 36 left. Sums over different sub-orders can then be told apart in the
    // counts.
    Sql("insert into TKPI_OS_AUX (COD_EMPRESA, COD_OS, COD_OS_AUX, PCP_OS_DT_PRIMEIRO_APONT, PCP_OS_COM_PROBLEMA, "
        "PCP_DT_INICIO_MINIMO, PCP_OS_HR_PREVISTA, PCP_OS_HR_REALIZADA) values (:E, :OS, :C, :P, :X, :M, :HP, :HR)",
        {{"E", empresa},
         {"OS", os},
         {"C", aux},
         {"P", primeiro},
         {"X", problema},
         {"M", minimo},
         {"HP", 10.0 * aux},
         {"HR", static_cast<double>(aux)}});
  }
  // An instant that many minutes from agora_, negative for the past. A day has 1440 minutes, so
  // Hora(-90) is agora_ - 0.0625, or 13:30.
  Value Hora(int minutos) const { return Value::FromDateTime(agora_ + minutos / 1440.0); }
  // The raw log of a sub-order of order 500 in company 1. The Value is returned unconverted so
  // that a test can tell a null log from an empty one and compare the stored bytes.
  Value Log(int aux) {
    return conn_.QueryValue("select LOG from TOS_AUX where COD_EMPRESA = 1 and COD_OS = 500 and CODIGO = :C",
                            {{"C", aux}});
  }
};

// Thirteen sub-orders that place one or more rows on each side of the conditions separating the
// groups. The list test and the count test share them, so changing a row here shifts the
// expectations of both.
class Grupos : public Pool {
 protected:
  void SetUp() override {
    // The base goes first because the inserts below need its database connection and clock.
    Pool::SetUp();
    Ordem(500, agora_ + 5);
    // The same order number in a second company, needed by sub-order 13.
    Ordem(500, agora_ + 5, 2);
    const Value iniciada = test::Quando(2024, 3, 1, 8, 0);
    SubOrdem(1, Value(), 0, Hora(60));                          // normal
    // A null problem flag has to count as no problem: the late list narrowed to "normal" expects
    // this row.
    SubOrdem(2, Value(), Value(), Hora(-60));                   // late, no problem
    // Starts before sub-order 2, though its code is higher, so ordering by code instead of by
    // earliest start would show.
    SubOrdem(3, Value(), 1, Hora(-90));                         // late with a problem
    SubOrdem(4, iniciada, 1, Hora(-120));                       // started late, problem
    // Belongs to two lists, "problemas" for its late start and "emproducao" because it has been
    // started and has no problem. Sub-order 4 differs by its problem flag, which keeps it out of
    // "emproducao".
    SubOrdem(5, iniciada, 0, Hora(-30));                        // started late, no problem
    SubOrdem(6, iniciada, 0, Hora(30));                         // in production
    // Pins both comparisons as strict: neither the normal nor the late list may take a start equal
    // to the clock.
    SubOrdem(7, Value(), 0, Hora(0));                           // earliest start now: neither
    SubOrdem(8, Value(), 0, Value());                           // no earliest start
    // Counting 1 January 1900 as day 0, this instant is day 999.5. It lies far in the past, so
    // without the lower limit it would turn up among the late ones.
    SubOrdem(9, Value(), 0, test::Quando(1902, 9, 27, 12, 0));  // before day 1000: none
    SubOrdem(10, iniciada, Value(), Value());                   // started without an earliest start
    Ordem(501, agora_ + 5);
    // Sub-order 11 has a future start and no problem, so this flag on its order is what keeps it
    // out of the normal list.
    Sql("update TOS set NAO_ENVIAR_PARA_PREACTOR = 1 where CODIGO = 501");
    SubOrdem(11, Value(), 0, Hora(45), 1, 501);  // kept from planning
    SubOrdem(12, Value(), 0, Hora(50));          // complete
    // Likewise, sub-order 12 would be normal if it were not at 100 percent.
    Sql("update TKPI_OS_AUX set PCP_OS_PERCENTUAL = 100 where COD_OS_AUX = 12");
    // Listed after sub-order 1, since 70 minutes lie beyond 60, yet left out of the counts, which
    // take company 1.
    SubOrdem(13, Value(), 0, Hora(70), 2);  // normal, of company 2
    // Sub-order 4 has two tasks, 5 none.
    Sql("insert into TLISTA_TAREFA (COD_EMPRESA, CODIGO, COD_MAQUINA, COD_OPERACAO, SEQUENCIA, NOME_MAQUINA, COD_OS, "
        "COD_OS_AUX) values (1, 1, 1, '1001', 3, 'Fresa', 500, 4), (1, 2, 2, '1002', 2, 'Torno', 500, 4)");
  }
};

TEST_F(Grupos, EachListTakesItsGroupByEarliestStart) {
  struct Caso {
    Pedir pedido;
    std::vector<int64_t> subOrdens;
  };
  // The first field is the action, the second an optional filter on the problem flag. A filter
  // that is neither "normal" nor "problema", such as "outra", narrows nothing and gives the same
  // rows as no filter. Sub-orders 7, 8, 9, 10, 11 and 12 are expected in none of the lists.
  const Caso casos[] = {
      {{"normal"}, {1, 13}},
      {{"atrasados"}, {3, 2}},
      {{"atrasados", "normal"}, {2}},
      {{"atrasados", "problema"}, {3}},
      {{"atrasados", "outra"}, {3, 2}},
      {{"problemas"}, {4, 5}},
      {{"problemas", "normal"}, {5}},
      {{"problemas", "problema"}, {4}},
      {{"emproducao"}, {5, 6}},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.pedido.acao + " " + c.pedido.p1);
    // Compares whole vectors, so a missing row, an extra one, a repeated one or a wrong order
    // fails. Sub-order 4 must come once although it has two tasks.
    EXPECT_EQ(SubOrdens(c.pedido), c.subOrdens);
  }
}

// Checks the single row of totals: for each of four groups, a count, the planned hours and the
// hours left.
TEST_F(Grupos, TheCountsAreOfCompanyOneAndCountAProblemOncePerTask) {
  const MemTable t = Lista({"estatisticas"});
  std::vector<std::string> colunas;
  // Builds the twelve names group by group, NORMAL_QTDE, NORMAL_TOTAL_HORAS,
  // NORMAL_TOTAL_HORAS_REST and so on, because the order of the columns is compared too.
  for (const char* g : {"NORMAL", "ATRASADOS", "PROBLEMA", "PRODUCAO"})
    for (const char* s : {"_QTDE", "_TOTAL_HORAS", "_TOTAL_HORAS_REST"}) colunas.push_back(g + std::string(s));
  EXPECT_EQ(Colunas(t), colunas);
  // An assertion rather than an expectation, since the reads of row 0 below need the row to exist.
  ASSERT_EQ(t.RowCount(), 1u);
  struct Caso {
    const char* grupo;
    std::vector<int> subOrdens;  // counted rows
  };
  // A code is repeated as often as it is counted. Sub-order 4 has two tasks and so stands twice
  // under PROBLEMA, giving a count of 2, 80 hours planned and 72 left; sub-order 5, without a
  // problem, is not in that group here although the "problemas" list shows it.
  const Caso casos[] = {{"NORMAL", {1}}, {"ATRASADOS", {2, 3}}, {"PROBLEMA", {4, 4}}, {"PRODUCAO", {5, 6}}};
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.grupo);
    const std::string g = c.grupo;
    double horas = 0, restantes = 0;
    // Hours left are planned less done, 10k - k = 9k. For ATRASADOS that makes 20 + 30 = 50
    // planned and 18 + 27 = 45 left.
    for (int k : c.subOrdens) horas += 10.0 * k, restantes += 9.0 * k;
    EXPECT_EQ(Tipo(t, g + "_QTDE"), FieldType::dtInt32);
    EXPECT_EQ(t.Get(0, g + "_QTDE").AsInteger(), static_cast<int64_t>(c.subOrdens.size()));
    EXPECT_DOUBLE_EQ(t.Get(0, g + "_TOTAL_HORAS").AsFloat(), horas);
    EXPECT_DOUBLE_EQ(t.Get(0, g + "_TOTAL_HORAS_REST").AsFloat(), restantes);
  }
}

TEST_F(Pool, TheListsShowThePoolSizeOfCompanyOne) {
  Ordem(500, agora_ + 5);
  // Twelve normal sub-orders, more than the default of 10 and the 11 set for another company, so
  // that the limit and not the supply decides the row count.
  for (int k = 1; k <= 12; ++k) SubOrdem(k, Value(), 0, Hora(k));
  struct Caso {
    const char* nome;
    const char* ajuste;
    size_t linhas;
  };
  // The steps run in order on the same settings row: the second inserts it and the later ones
  // change it, so they can't be reordered freely. The last moves the row to company 2 with a size
  // of 11, and getting 10 shows that another company's size is not used.
  const Caso casos[] = {
      {"no settings row", "delete from TCFG_SER", 10},
      {"no value", "insert into TCFG_SER (COD_EMPRESA) values (1)", 10},
      {"three", "update TCFG_SER set DDO_QTDE_EXIBICAO_POOL = 3", 3},
      {"zero", "update TCFG_SER set DDO_QTDE_EXIBICAO_POOL = 0", 0},
      {"negative", "update TCFG_SER set DDO_QTDE_EXIBICAO_POOL = -2", 0},
      {"another company's", "update TCFG_SER set COD_EMPRESA = 2, DDO_QTDE_EXIBICAO_POOL = 11", 10},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    Sql(c.ajuste);
    EXPECT_EQ(Lista({"normal"}).RowCount(), c.linhas);
  }
  // Unreadable settings give 10 as well.
  Sql("alter table TCFG_SER drop column DDO_QTDE_EXIBICAO_POOL");
  // With the column gone the size can't be read, but the list must still be answered with its
  // default length instead of failing.
  EXPECT_EQ(Lista({"normal"}).RowCount(), 10u);
}

TEST_F(Pool, TheListsCarryTheirColumnsAndDisplayLines) {
  // The order's due date, which the lines show as the service's delivery date or simply as the
  // delivery date.
  Ordem(500, EncodeDateTime(2024, 3, 10, 18, 0, 0, 0));
  Sql("update TOS set PCP_CALCULA_INICIO_MINIMO = 1 where CODIGO = 500");
  // One hour after the clock, which makes sub-order 1 normal; sub-order 2, one hour before it, is
  // late. Each list below therefore holds exactly one of them.
  SubOrdem(1, Value(), 0, test::Quando(2024, 3, 5, 16, 0));
  SubOrdem(2, Value(), 0, test::Quando(2024, 3, 5, 14, 0));
  // Stored as bytes of the ANSI code page, while LINHA_04 is expected in UTF-8, so the accented
  // letter checks the conversion on the way out.
  Sql("update TKPI_OS_AUX set PCP_INFORMACOES_DDO = :D where COD_OS_AUX = 1",
      {{"D", Value::FromBytes(Utf8ToCp1252("Aguardando matéria-prima"))}});
  // Gives sub-order 2 a due date of its own. Sub-order 1 stays without one, so both the filled and
  // the blank form of the delivery line get covered.
  Sql("update TOS_AUX set DT_PREVISTA = '2024-03-09 12:30' where CODIGO = 2");
  // The task with sequence 3 is inserted before the one with sequence 2, so taking the first one
  // inserted for LINHA_05 would give Fresa instead of the expected Torno.
  Sql("insert into TLISTA_TAREFA (COD_EMPRESA, CODIGO, COD_MAQUINA, COD_OPERACAO, SEQUENCIA, NOME_MAQUINA, COD_OS, "
      "COD_OS_AUX) values (1, 1, 1, '1001', 3, 'Fresa', 500, 1), (1, 2, 2, '1002', 2, 'Torno', 500, 1)");

  const MemTable n = Lista({"normal"});
  EXPECT_EQ(Colunas(n), (std::vector<std::string>{"COD_EMPRESA",
                                                  "COD_OS",
                                                  "COD_OS_AUX",
                                                  "PCP_OS_DT_ULTIMO_APONT",
                                                  "TITULO",
                                                  "CLIENTE",
                                                  "DT_APROVACAO",
                                                  "DT_PREVISTA",
                                                  "DT_PREVISTA_OS",
                                                  "TITULO_1",
                                                  "COD_OS_COMPLETO",
                                                  "SUBTITULO",
                                                  "PCP_DT_INICIO_MINIMO",
                                                  "PCP_OS_HR_PREVISTA",
                                                  "PCP_OS_HR_REALIZADA",
                                                  "DT_PREVISTA_1",
                                                  "CALCULA_INICIO_MINIMO",
                                                  "PCP_INFORMACOES_DDO",
                                                  "N_DESENHO",
                                                  "POSICAO_DESENHO",
                                                  "REVISAO_DESENHO",
                                                  "LINHA_05",
                                                  "CAMPO_01",
                                                  "CAMPO_02",
                                                  "CAMPO_03",
                                                  "CAMPO_04",
                                                  "LINHA_01",
                                                  "LINHA_02",
                                                  "LINHA_03",
                                                  "LINHA_04"}));
  EXPECT_EQ(Tipo(n, "CALCULA_INICIO_MINIMO"), FieldType::dtBoolean);
  EXPECT_EQ(Tipo(n, "PCP_INFORMACOES_DDO"), FieldType::dtBlob);
  EXPECT_EQ(n.Columns()[n.ColumnIndex("LINHA_01")].size, 350);
  ASSERT_EQ(n.RowCount(), 1u);
  EXPECT_TRUE(n.Get(0, "CALCULA_INICIO_MINIMO").AsBoolean());
  EXPECT_EQ(n.Get(0, "LINHA_05").AsString(), "2 - Torno");
  EXPECT_EQ(n.Get(0, "LINHA_01").AsString(), "OS: 500/1 - Eixo - Cliente: Metalúrgica Vale do Aço");
  EXPECT_EQ(n.Get(0, "LINHA_02").AsString(), "Data Inicio Mínima de Produção : 05/03/2024 16:00:00");
  // The label for the sub-order's own due date stays even when that date is null, with nothing
  // after the colon.
  EXPECT_EQ(n.Get(0, "LINHA_03").AsString(), "Data Entrega Serviço : 10/03/2024 18:00:00 - Data Entrega OS : ");
  EXPECT_EQ(n.Get(0, "LINHA_04").AsString(), "Aguardando matéria-prima");
  EXPECT_TRUE(n.Get(0, "CAMPO_01").IsNull());

  const MemTable a = Lista({"atrasados"});
  ASSERT_EQ(a.RowCount(), 1u);
  // Sub-order 2 has no task, so there is no machine line to show.
  EXPECT_TRUE(a.Get(0, "LINHA_05").IsNull());
  EXPECT_EQ(a.Get(0, "LINHA_02").AsString(),
            "Data Mínima Para Inicio de Produção : 05/03/2024 14:00:00 - Data Entrega: 10/03/2024 18:00:00");
  // Hours are written with a decimal comma and two places; 20 and 2 are what SubOrdem stored for
  // code 2.
  EXPECT_EQ(a.Get(0, "LINHA_03").AsString(), "[DES-1(A)(2)] - Horas Previstas: 20,00 Horas Realizadas: 2,00");
  EXPECT_EQ(a.Get(0, "LINHA_04").AsString(), "");

  // Clears the order's date and marks both sub-orders as started, which moves sub-order 2 from the
  // late list to "problemas" and puts both into "emproducao".
  Sql("update TOS set DT_PREVISTA = null");
  Sql("update TKPI_OS_AUX set PCP_OS_DT_PRIMEIRO_APONT = '2024-03-01 08:00'");
  // Here the delivery part disappears together with its separator when the date is null, unlike
  // LINHA_03 of the production list below, which keeps the empty label.
  EXPECT_EQ(Lista({"problemas"}).Get(0, "LINHA_02").AsString(),
            "Data Mínima Para Inicio de Produção : 05/03/2024 14:00:00");
  const MemTable e = Lista({"emproducao"});
  // Sub-order 2 comes first, at 14:00 against 16:00, so row 0 below is the one with its own due
  // date.
  ASSERT_EQ(e.RowCount(), 2u);
  EXPECT_EQ(e.Get(0, "LINHA_02").AsString(), "Data Inicio Mínima de Produção : 05/03/2024 14:00:00");
  EXPECT_EQ(e.Get(0, "LINHA_03").AsString(), "Data Entrega Serviço :  - Data Entrega OS : 09/03/2024 12:30:00");
}

// ---- producing now --------------------------------------------------------------

TEST_F(Pool, ProducingNowTwiceDuesTheSubOrderNowAndAppendsTwoEntries) {
  Ordem(500, agora_ + 5);
  SubOrdem(1, Value(), 0, Hora(60));
  // A twin of sub-order 1 that must stay as it is; an update missing the sub-order in its
  // condition would change it too.
  SubOrdem(2, Value(), 0, Hora(60));
  // Text already in the log, to show that entries are appended after it and do not replace it.
  Sql("update TOS_AUX set LOG = :L where CODIGO = 1", {{"L", Value::FromBytes("antes|")}});
  for (int vez = 0; vez < 2; ++vez) {
    SCOPED_TRACE(vez);
    // The parameters are company, order and sub-order, and the message text is the reason that
    // opens the log entry. The answer returns the three codes with "True" or "False" as its
    // message.
    const ProtMsg r = UmaResposta(Executar<H>(kTipo, {"produzir", "1", "500", "1", "Urgente ção"}), "produzir.result");
    EXPECT_EQ(r.Mensagem, "True");
    EXPECT_EQ(r.Parametro1 + "/" + r.Parametro2 + "/" + r.Parametro3, "1/500/1");
  }
  // Reason, time stamp, a fixed sentence and the new due date, joined by carriage returns. Nothing
  // ends the entry, so a second one follows directly on the last digit of the first.
  const std::string entrada =
      "Urgente ção - 05:03:24 15:00:00\rData de entrega da OS alterada devido a utilização do recurso \"Produzir\" do "
      "aplicativo \"VYN Connect\"\rDt. Entrega atual    : 05:03:24 15:00:00";
  EXPECT_EQ(ThreadMensagemPool::EntradaLog("Urgente ção", agora_), entrada);
  // Compared as bytes, so the code page, the order of the pieces and the absence of anything
  // between them are all covered.
  EXPECT_EQ(Log(1), Value::FromBytes("antes|" + Utf8ToCp1252(entrada) + Utf8ToCp1252(entrada)));
  // In the ANSI code page the c with cedilla is the single byte E7, where UTF-8 has C3 A7. Finding
  // E7 proves that the expected value above is really converted.
  EXPECT_NE(Utf8ToCp1252(entrada).find('\xE7'), std::string::npos);  // the code page's bytes
  EXPECT_EQ(conn_.QueryValue("select DT_PREVISTA from TOS_AUX where CODIGO = 1").AsDateTime(), agora_);
  // The earliest start is cleared, not set to now.
  EXPECT_TRUE(conn_.QueryValue("select PCP_DT_INICIO_MINIMO from TKPI_OS_AUX where COD_OS_AUX = 1").IsNull());
  // The other sub-order is untouched.
  EXPECT_TRUE(Log(2).IsNull());
  EXPECT_FALSE(conn_.QueryValue("select PCP_DT_INICIO_MINIMO from TKPI_OS_AUX where COD_OS_AUX = 2").IsNull());
}

TEST_F(Pool, ProducingAnUnknownSubOrderAnswersFalseAndChangesNothing) {
  Ordem(500, agora_ + 5);
  SubOrdem(1, Value(), 0, Hora(60));
  // Company 1 unless given; order and sub-order -1 when no integer.
  for (const Pedir& p : {Pedir{"produzir", "1", "500", "9"}, Pedir{"produzir", "2", "500", "1"},
                         Pedir{"produzir", "", "x", "1"}, Pedir{"produzir", "", "500", ""}}) {
    SCOPED_TRACE(p.p1 + "/" + p.p2 + "/" + p.p3);
    const ProtMsg r = UmaResposta(Executar<H>(kTipo, p), "produzir.result");
    EXPECT_EQ(r.Mensagem, "False");
    // The order comes back as it was sent, even "x", not as the -1 used for the lookup.
    EXPECT_EQ(r.Parametro2, p.p2);
  }
  EXPECT_TRUE(Log(1).IsNull());
  EXPECT_FALSE(conn_.QueryValue("select PCP_DT_INICIO_MINIMO from TKPI_OS_AUX").IsNull());
  // The same blank company with valid codes succeeds, so the refusals above came from the order
  // and sub-order codes.
  EXPECT_EQ(UmaResposta(Executar<H>(kTipo, {"produzir", "", "500", "1"}), "produzir.result").Mensagem, "True");
}

TEST_F(Pool, AFailureOfTheSecondChangeLeavesNeitherAndAnswersNothing) {
  Ordem(500, agora_ + 5);
  SubOrdem(1, Value(), 0, Hora(60));
  // Breaks the change to TKPI_OS_AUX and leaves TOS_AUX intact, so the log and due date can be
  // written first and must then be rolled back.
  Sql("alter table TKPI_OS_AUX rename column PCP_DT_INICIO_MINIMO to PCP_DT_INICIO_MINIMO_X");
  EXPECT_TRUE(Executar<H>(kTipo, {"produzir", "1", "500", "1", "Urgente"}).empty());
  EXPECT_TRUE(Log(1).IsNull());
  EXPECT_TRUE(conn_.QueryValue("select DT_PREVISTA from TOS_AUX where CODIGO = 1").IsNull());
  const std::string erros = Erros("TThreadMensagemPool");
  EXPECT_NE(erros.find("Bloco: produzir Execute Error : "), std::string::npos) << erros;
}

// Simultaneous requests append to one log. If two of them read the same old text and each wrote
// back its own extension, one entry would be lost.
TEST_F(Pool, ProducingTheSameSubOrderAtOnceKeepsEveryEntry) {
  Ordem(500, agora_ + 5);
  SubOrdem(1, Value(), 0, Hora(60));
  // Keep this at 10 or less: the length check below relies on "pedido " being followed by a single
  // digit, which makes all entries equally long.
  constexpr int kVezes = 6;
  std::vector<std::thread> threads;
  for (int k = 0; k < kVezes; ++k)
    threads.emplace_back([this, k] {
      // Each thread builds its own message and handler; k is captured by value because the loop
      // goes on changing it while threads run.
      ProtMsg m = Pedido(test::kSupervisor, kTipo, "produzir");
      m.Parametro1 = "1";
      m.Parametro2 = "500";
      m.Parametro3 = "1";
      m.Mensagem = "pedido " + std::to_string(k);
      H(Contexto(m)).Execute();
    });
  // Both the log and the sent messages are read after the last thread has ended.
  for (std::thread& t : threads) t.join();
  const std::string log = Log(1).AsString();
  for (int k = 0; k < kVezes; ++k)
    EXPECT_NE(log.find(Utf8ToCp1252(ThreadMensagemPool::EntradaLog("pedido " + std::to_string(k), agora_))),
              std::string::npos)
        << k;
  // Together with the searches above, the exact length rules out a duplicated or partly
  // overwritten entry.
  EXPECT_EQ(log.size(), kVezes * Utf8ToCp1252(ThreadMensagemPool::EntradaLog("pedido 0", agora_)).size());
  size_t verdadeiros = 0;
  for (const ProtMsg& m : Para(Enviadas(test::kSupervisor), test::kSupervisor)) verdadeiros += m.Mensagem == "True";
  EXPECT_EQ(verdadeiros, static_cast<size_t>(kVezes));
}

TEST_F(Pool, OtherRequestsGetNoAnswerAndADatabaseErrorOneLineInTheErrorFile) {
  EXPECT_TRUE(Executar<H>(kTipo, {"produzir.todos"}).empty());
  // A valid action under another message type is ignored as well.
  EXPECT_TRUE(Executar<H>("supervisor.servicos", {"normal"}).empty());
  Sql("drop table TKPI_OS_AUX");
  EXPECT_TRUE(Executar<H>(kTipo, {"emproducao"}).empty());
  EXPECT_TRUE(Executar<H>(kTipo, {"estatisticas"}).empty());
  const std::string erros = Erros("TThreadMensagemPool");
  EXPECT_NE(erros.find("Bloco: emproducao Execute Error : "), std::string::npos) << erros;
  EXPECT_NE(erros.find("Bloco: estatisticas Execute Error : "), std::string::npos) << erros;
  // Two failed requests, two line ends: the ignored requests before them wrote nothing, and each
  // database error takes a single line.
  EXPECT_EQ(std::count(erros.begin(), erros.end(), '\n'), 2) << erros;
}

}  // namespace
}  // namespace vyn
