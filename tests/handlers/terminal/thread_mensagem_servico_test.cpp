// The service request handler run against a plant database, with what it
// sends seen on a real broker: materials, outsourced services, a new
// process and the process lists of a sub-order.
#include "handlers/terminal/thread_mensagem_servico.h"

#include <gtest/gtest.h>
#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <atomic>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "handlers/terminal/servicos_plant.h"
#include "messaging/dataset_transport.h"
#include "support/dataset_bomb.h"

#if defined(__SANITIZE_ADDRESS__)
// Under AddressSanitizer the memory figures must come from its own allocator. This branch covers
// compilers that announce it with a macro.
#define VYN_TEST_ASAN_ALLOCATOR 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
// The feature check sits in its own nested condition because a compiler without __has_feature
// could not parse the call, even after a defined test on the same line.
#define VYN_TEST_ASAN_ALLOCATOR 1
#endif
#endif
#ifdef VYN_TEST_ASAN_ALLOCATOR
#include <sanitizer/allocator_interface.h>
#endif

namespace vyn {
namespace {

// Requests go to the service handler against a seeded plant, and the tests read the answers to the
// terminal and, for a new process, the notice to the processing server. Pedir runs a request
// without reading anything; the caller then takes the result with Respostas, or with Publicadas
// when other destinations matter. Most requests carry a sub-order key like this one in the body:
// company, order and sub-order between bars. The test of simultaneous bombs builds its own threads
// and changes process-wide inflate limits, which it restores when it ends.
constexpr const char* kChave = "|1|100|2|";

// Builds the dataset text of a request for a new process: one row of service type 3 with 30
// minutes of setup. Unit time and quantity are left to the caller because their product decides
// whether the process is accepted.
std::string Entrada(TDateTime unitario, int qtde, int os = 100, int osAux = 2) {
  MemTable t;
  for (const char* c : {"COD_EMPRESA", "COD_OS", "COD_OS_AUX", "COD_TP_SERVICO"})
    t.AddColumn(Column{c, FieldType::dtInt32});
  t.AddColumn(Column{"TIPOSERVICO", FieldType::dtWideString, 60});
  t.AddColumn(Column{"TEMPO_SETUP", FieldType::dtTime});
  t.AddColumn(Column{"TEMPO_UNITARIO", FieldType::dtTime});
  t.AddColumn(Column{"QTDE", FieldType::dtInt32});
  t.AppendRow({1, os, osAux, 3, "Usinagem", Value::FromDateTime(EncodeTime(0, 30, 0)), Value::FromDateTime(unitario),
               qtde});
  return VYNFDTransport::ConvertToString(t);
}

// The bytes this process holds from the allocator now: what it asked for and
// has not freed, whatever the system counts beside (shadow memory, freed
// blocks the allocator keeps).
size_t BytesHeld() {
#ifdef VYN_TEST_ASAN_ALLOCATOR
  // The sanitizer replaces malloc, so the C library's own statistics would not describe these
  // allocations.
  return __sanitizer_get_current_allocated_bytes();
#else
  const struct mallinfo2 info = mallinfo2();
  // Large blocks are mapped separately and counted in hblkhd. The inflate buffers are of that
  // size, so uordblks alone could miss them.
  return info.uordblks + info.hblkhd;
#endif
}

// Gathers the four text columns of a row, so one comparison covers them all, blank ones included.
std::vector<std::string> Linhas(const MemTable& t, size_t r) {
  std::vector<std::string> out;
  for (const char* c : {"LINHA_01", "LINHA_02", "LINHA_03", "LINHA_04"}) out.push_back(t.Get(r, c).AsString());
  return out;
}

class ServicoHandler : public test::ServicosPlant {
 protected:
  ServicoHandler() : ServicosPlant("serv") {}
  // The body comes before the parameters, unlike in Executar, since most calls here pass just a
  // key.
  void Pedir(const std::string& acao, const std::string& mensagem, const std::string& p1 = "",
             const std::string& p2 = "", const std::string& p3 = "") {
    Executar<ThreadMensagemServico>("apontamento.servico", acao, p1, p2, p3, mensagem);
  }
};

TEST_F(ServicoHandler, MaterialsAnswerTwoTablesFalseOrTheError) {
  Run("insert into TLIS_MAT (COD_EMPRESA, COD_OS, COD_OS_AUX, COD_PRODUTO, COD_INTERNO, PRODUTO, QTDE) values"
      " (1, 100, 2, 7, 'A', 'Chapa', 2)");
  Run("insert into TSOL_MAT values (1, 12)");
  Run("insert into TSOL_MAX (GUID_LINHA, COD_EMPRESA, COD_SOLICITACAO, COD_PRODUTO, SOLICITANTE) values"
      " ('S1', 1, 12, 7, 'Ana')");
  // GUID_PAI 'S1' ties the requested line in TSOL_MAX to sub-order 100/2, which is how the
  // tracking table finds the requester Ana.
  Run("insert into TSOL_MAX_OS (COD_EMPRESA, CODIGO, COD_OS, COD_OS_AUX, GUID_PAI, QTDE) values (1, 1, 100, 2, 'S1', 2)");
  struct Caso {
    const char* nome;
    std::string chave;
    std::vector<std::string> acoes;
    std::string p1;  // of the first answer when it is no table
  };
  // With materials, two messages follow in a fixed order; without them, or with a key that cannot
  // be read, a single one says "False". Quotes around the numbers make no difference.
  const Caso casos[] = {
      {"a sub-order with materials", kChave, {"material.result", "rastreio.result"}, ""},
      {"each number in double quotes", "|\"1\"|\"100\"|\"2\"|", {"material.result", "rastreio.result"}, ""},
      {"a sub-order without materials", "|1|100|3|", {"material.result"}, "False"},
      {"a key that is none", "chave?", {"material.result"}, "False"},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    Pedir("material.request", c.chave);
    const std::vector<ProtMsg> r = Respostas();
    ASSERT_EQ(r.size(), c.acoes.size());
    for (size_t i = 0; i < r.size(); ++i) {
      EXPECT_EQ(r[i].Acao, c.acoes[i]);
      EXPECT_EQ(r[i].Tipo, "apontamento.servico");
      EXPECT_EQ(r[i].Parametro2, "");
      EXPECT_EQ(r[i].Parametro3, "");
      // The key returns exactly as sent, quotes included, so the terminal can match the answer to
      // its request.
      EXPECT_EQ(r[i].Mensagem, c.chave);
    }
    if (!c.p1.empty()) {
      EXPECT_EQ(r[0].Parametro1, c.p1);
      // A "False" answer holds no dataset, so the table checks below would fail on it.
      continue;
    }
    const MemTable materiais = test::Tabela(r[0].Parametro1);
    ASSERT_EQ(materiais.RowCount(), 1u);
    EXPECT_EQ(materiais.Get(0, "LINHA_01").AsString(), "Chapa");
    const MemTable rastreio = test::Tabela(r[1].Parametro1);
    ASSERT_EQ(rastreio.RowCount(), 1u);
    EXPECT_EQ(rastreio.Get(0, "LINHA_02").AsString(), "Usuário : Ana");
  }
  // With this table gone the tracking query fails. The materials alone could still be read, yet
  // the one answer sent is the error.
  Run("alter table TSOL_MAX rename to TSOL_MAX_FORA");
  Pedir("material.request", kChave);
  const std::vector<ProtMsg> r = Respostas();
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].Parametro1, "Erro");
  // The name is searched in lower case because the database folds unquoted names that way in its
  // messages.
  EXPECT_NE(r[0].Mensagem.find("tsol_max"), std::string::npos) << r[0].Mensagem;
}

TEST_F(ServicoHandler, OutsourcedServicesWithTheirSendAndReturn) {
  // The three services cover the three states: sent and returned, sent but not returned, and not
  // sent yet.
  Run("insert into TSERV_TE (COD_EMPRESA, COD_OS, COD_OS_AUX, AUT_, FORNECEDOR, GRUPO_SERV_TER, SUB_GRUPO_SERV_TER,"
      " QTDE, UNIDADE, DESCRICAO, ENVIADO, NF_ENVIO, DT_ENVIO, DT_PREVISTA_ENTREGA, RECEBIDO, NF_RECEBIMENTO,"
      " DT_RECEBIMENTO, QTDE_RECEBIDA) values"
      " (1, 100, 2, 1, 'Galvano Sul', 'Tratamento', 'Zincagem', 12, 'PC', 'Zincar\r\nbranco', 1, 'NF-77',"
      " '2024-03-01', '2024-03-08', 1, 'NF-91', '2024-03-07', 11.5),"
      " (1, 100, 2, 2, 'Têmpera Sul', 'Tratamento', 'Têmpera', 3, 'KG', null, 1, '12', '2024-03-02', null, 0,"
      " null, null, null),"
      " (1, 100, 2, 3, 'Pintura Sul', 'Pintura', 'Epóxi', 1, 'PC', 'ainda não enviado', 0, null, null, null, null,"
      " null, null, null)");
  Pedir("servicoterceiro.request", kChave);
  std::vector<ProtMsg> r = Respostas();
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].Acao, "servicoterceiro.result");
  EXPECT_EQ(r[0].Mensagem, kChave);
  const MemTable servicos = test::Tabela(r[0].Parametro1);
  const MemTable eventos = test::Tabela(r[0].Parametro2);
  ASSERT_EQ(servicos.RowCount(), 3u);
  EXPECT_EQ(servicos.Get(0, "ID_ST").AsInteger(), 1);
  EXPECT_EQ(servicos.Get(0, "COD_OS").AsInteger(), 100);
  EXPECT_EQ(servicos.Get(0, "LINHA_01").AsString(), "Tratamento Zincagem Quant.: 12,00 PC");
  EXPECT_EQ(servicos.Get(0, "LINHA_02").AsString(), "Zincar\r\nbranco");
  EXPECT_TRUE(servicos.Get(0, "LINHA_03").IsNull());
  // Service 1 gives a send and a return, service 2 a send, and service 3 nothing, so three
  // services also give three events. ID_ST_PAI links each event to its service.
  ASSERT_EQ(eventos.RowCount(), 3u);
  EXPECT_EQ(eventos.Get(0, "ID_ST_PAI").AsInteger(), 1);
  EXPECT_EQ(eventos.Get(1, "ID_ST_PAI").AsInteger(), 1);
  EXPECT_EQ(eventos.Get(2, "ID_ST_PAI").AsInteger(), 2);
  EXPECT_EQ(Linhas(eventos, 0), (std::vector<std::string>{"Envio : Galvano Sul NF: NF-77",
                                                           "Data : 01/03/2024 Previsão Retorno : 08/03/2024", "", ""}));
  EXPECT_EQ(Linhas(eventos, 1),
            (std::vector<std::string>{"Retorno : Galvano Sul", "Data Retorno : 07/03/2024 NF: NF-91 Quant.: 11,50",
                                      "", ""}));
  // Service 2 has no expected return date, and the empty date prints as 30/12/1899, day zero of
  // TDateTime.
  EXPECT_EQ(eventos.Get(2, "LINHA_02").AsString(), "Data : 02/03/2024 Previsão Retorno : 30/12/1899");

  Pedir("servicoterceiro.request", "|1|100|3|");
  r = Respostas();
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].Parametro1, "False");
  EXPECT_EQ(r[0].Mensagem, "|1|100|3|");
}

TEST_F(ServicoHandler, ANewProcessIsAnsweredAndThePlanningSideTold) {
  // The parameters a, b and c are distinct so the checks can tell which are returned and which is
  // replaced.
  Pedir("procprod.incluir", Entrada(EncodeTime(0, 15, 30), 6), "a", "b", "c");
  auto got = Publicadas();
  ASSERT_EQ(got[kTerminal].size(), 1u);
  const ProtMsg& r = got[kTerminal][0];
  EXPECT_EQ(r.Acao, "procprod.incluir.result");
  EXPECT_EQ(r.Parametro1, "a");
  EXPECT_EQ(r.Parametro2, "b");
  EXPECT_EQ(r.Parametro3, "30");  // after 100 at 10 and 101 at 20
  EXPECT_EQ(r.Mensagem, "5001");
  // The total is 6 times 15 minutes, or 90 minutes. Neither the 30 seconds of the unit time nor
  // the 30 minutes of setup are part of it.
  EXPECT_EQ(Count("select count(*) from TPRO_PRO where CODIGO = '5001' and TOTAL_HRS_TIME = '01:30:00'"), 1);
  ASSERT_EQ(got[Processamento()].size(), 1u);
  const ProtMsg& p = got[Processamento()][0];
  EXPECT_EQ(p.Tipo, "apontamento.servico");
  EXPECT_EQ(p.Acao, "procprod.incluir");
  // The processing server receives the original third parameter, while the terminal's answer has
  // the new sequence number in its place.
  EXPECT_EQ(p.Parametro1 + p.Parametro2 + p.Parametro3, "abc");
  EXPECT_EQ(p.Mensagem, "5001");
}

TEST_F(ServicoHandler, ARefusedProcessIsAnsweredWithTheErrorAndNothingElse) {
  struct Caso {
    const char* nome;
    std::string mensagem;
    std::string erro;
  };
  // The first row is the boundary of a time of day: 24 pieces of one hour make exactly 24:00. The
  // other two fail earlier, while the body is being read as a dataset.
  const Caso casos[] = {
      {"24 hours in all", Entrada(EncodeTime(1, 0, 0), 24), "ERRO:ConverteFloatDateTime"},
      {"no dataset text", "isto não é um dataset", "ERRO:"},
      {"an empty body", "", "ERRO:"},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    Pedir("procprod.incluir", c.mensagem, "a", "b", "c");
    auto got = Publicadas();
    ASSERT_EQ(got[kTerminal].size(), 1u);
    EXPECT_EQ(got[kTerminal][0].Acao, "procprod.incluir.result");
    // On failure the third parameter stays as sent, since there is no sequence number to put
    // there.
    EXPECT_EQ(got[kTerminal][0].Parametro3, "c");
    // rfind with position 0 can match just at the start, so this tests for a prefix; the rest of
    // the message may vary.
    EXPECT_EQ(got[kTerminal][0].Mensagem.rfind(c.erro, 0), 0u) << got[kTerminal][0].Mensagem;
    EXPECT_TRUE(got[Processamento()].empty());
    // The order still has its two original processes, so a refused request leaves no row behind.
    EXPECT_EQ(Count("select count(*) from TPRO_PRO where COD_OS = 100"), 2);
  }
}

// Sixteen bombs at once on sixteen handler runs, with the server's bound and
// budget for MaxTabelaMiB=32: each reserves its whole bound, so no more than
// four inflate at once; every one is refused, and once they are done every
// share and every buffer is given back.
TEST_F(ServicoHandler, SixteenBombsAtOnceStayWithinTheInflateBudgetAndGiveTheMemoryBack) {
  constexpr size_t kMiB = size_t{1} << 20;
  constexpr size_t kBound = 32 * kMiB;
  constexpr size_t kTextos = 16;
  ByteBudget& budget = VYNFDTransport::InflateBudget();
  // The limits are static and would affect later tests. A destructor puts them back even when an
  // ASSERT leaves the test early.
  struct Restore {
    ~Restore() {
      VYNFDTransport::SetMaxStreamBytes(VYNFDTransport::kDefaultMaxStreamBytes);
      VYNFDTransport::InflateBudget().SetCapacity(VYNFDTransport::kDefaultInflateBudgetBytes);
    }
  } restore;
  VYNFDTransport::SetMaxStreamBytes(kBound);
  // Four bounds of 32 MiB make 128 MiB, so a fifth reader has to wait for a share.
  budget.SetCapacity(4 * kBound);
  // 64 MiB of zeros, about 64 KB compressed: each would inflate to the whole
  // bound before it is refused.
  const std::string bomb = test::DatasetBomb(64 * kMiB);
  std::vector<ProtMsg> pedidos;
  for (size_t i = 0; i < kTextos; ++i) {
    ProtMsg m = Pedido(kTerminal, "apontamento.servico", "procprod.incluir");
    m.Parametro1 = std::to_string(i);
    m.Mensagem = bomb;
    pedidos.push_back(std::move(m));
  }
  // Measured after the sixteen requests exist, so their copies of the bomb belong to the baseline
  // and not to the growth.
  const size_t before = BytesHeld();

  std::atomic<bool> done{false};
  size_t peakInUse = 0, peakHeld = 0;
  // The peaks are plain variables: the watcher alone writes them, and the test reads them after
  // joining it. They are samples taken about every millisecond, so a shorter spike may go unseen.
  std::thread watcher([&] {
    while (!done) {
      peakInUse = std::max(peakInUse, budget.InUse());
      peakHeld = std::max(peakHeld, BytesHeld());
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  std::vector<std::thread> runs;
  // Each thread captures its own copy of the request and does not depend on the loop variable
  // after the iteration ends.
  for (const ProtMsg& m : pedidos) runs.emplace_back([&, m] { ThreadMensagemServico(Contexto(m)).Execute(); });
  for (std::thread& t : runs) t.join();
  // The flag is set once all runs have joined, so the watcher covers their whole duration.
  done = true;
  watcher.join();

  const std::vector<ProtMsg> r = Respostas();
  ASSERT_EQ(r.size(), kTextos);
  // The runs finish in any order, so the answers are matched by the number in Parametro1. Sixteen
  // answers with sixteen different numbers mean that none was lost or doubled.
  std::set<std::string> answered;
  for (const ProtMsg& m : r) {
    EXPECT_EQ(m.Acao, "procprod.incluir.result");
    EXPECT_EQ(m.Mensagem, "ERRO:dataset text: table stream beyond the size limit") << m.Parametro1;
    answered.insert(m.Parametro1);
  }
  EXPECT_EQ(answered.size(), kTextos);
  // The texts went through the budget, four bounds at the most.
  EXPECT_GT(peakInUse, 0u);
  EXPECT_LE(peakInUse, 4 * kBound);
  // Four readers hold up to half their bound again while a buffer grows, and
  // on a busy machine a finished reader's buffer may outlive its turn: a
  // sanity bound at half of what sixteen would hold without the budget
  // (16 x 48 MiB), which the budget's own count above makes exact.
  EXPECT_LT(peakHeld, before + kTextos * kBound * 3 / 2 / 2)
      << "before " << before / kMiB << " MiB, peak " << peakHeld / kMiB << " MiB";
  EXPECT_EQ(budget.InUse(), 0u);
  EXPECT_EQ(budget.Waiting(), 0u);
  // The slack of 16 MiB is half a bound, so even one full inflate buffer left behind would exceed
  // it.
  EXPECT_LT(BytesHeld(), before + 16 * kMiB) << "before " << before / kMiB << " MiB, now " << BytesHeld() / kMiB;
}

TEST_F(ServicoHandler, TheSupervisorLayoutCarriesTheLockTheLastReportAndTheRemarks) {
  std::string obs;
  // A repeating alphabet makes a shifted or wrongly cut piece visible, which a single repeated
  // letter would hide.
  for (int i = 0; i < 600; ++i) obs += static_cast<char>('a' + i % 26);
  Run("update TPRO_PRO set TRAVAR_MAQUINA = 1, MAQUINA = 'Torno CNC 7' where CODIGO = '100'");
  // The remarks are bound as a parameter so that the line break after the 300th letter reaches the
  // column as real characters.
  conn_.Execute("update TPRO_PRO set OBS = :O where CODIGO = '100'", {{"O", obs.substr(0, 300) + "\r\n" + obs.substr(300)}});
  Run("update TKPI_PRO_PRO set PCP_COD_MAQ_ULTIMO_APONT = 8, PCP_DT_ULTIMO_APONT = '2024-03-04 16:20:05'"
      " where COD_PROCESSO in ('100', '101')");
  Pedir("procprod.supervisor", kChave);
  const std::vector<ProtMsg> r = Respostas();
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].Acao, "procprod.result");
  EXPECT_EQ(r[0].Mensagem, kChave);
  const MemTable t = test::Tabela(r[0].Parametro1);
  ASSERT_EQ(t.RowCount(), 2u);
  EXPECT_EQ(t.Get(0, "LINHA_01").AsString(), "10 - 100 - Usinagem");
  EXPECT_EQ(t.Get(0, "LINHA_02").AsString(),
            "Travado na Máquina: Torno CNC 7-Dt. Ultimo Apont.: 04/03/24 16:20:05-Prensa 8");
  // Process 101 has no lock, so its line begins directly with the dash that would follow the lock.
  EXPECT_EQ(t.Get(1, "LINHA_02").AsString(), "-Dt. Ultimo Apont.: 04/03/24 16:20:05-Prensa 8");
  // The flattened remarks: 490 characters, then the rest; each cut to its
  // column of 350.
  const std::string plano = obs.substr(0, 300) + " " + obs.substr(300);
  EXPECT_EQ(t.Get(0, "LINHA_03").AsString(), plano.substr(0, 350));
  EXPECT_EQ(t.Get(0, "LINHA_04").AsString(), plano.substr(490));
  EXPECT_EQ(t.Get(1, "LINHA_03").AsString(), "");
  EXPECT_EQ(t.Get(0, "MAQUINA_NOME_TRAVADA").AsString(), "Torno CNC 7");
}

TEST_F(ServicoHandler, TheOperatorLayoutShowsWhereTheSubOrderRuns) {
  Run("update TPRO_PRO set TEMPO_SETUP = '1899-12-30 00:45:00', ESTIMATIVA_TIME_UNI = '00:10:00',"
      " ESTIMATIVA_TIME = '00:10:00', TOTAL_HRS_TIME = '02:00:00', HS_REALIZADAS_TIME = '00:30:00',"
      " DT_INCIO_PREVISTO = '2024-03-05 08:00', DT_TERMINO_PREVISTO = '2024-03-05 14:00' where CODIGO = '100'");
  // Process 101 is locked to one machine, and the statement after this gives it a last report on
  // another, so the two parts of its line can be told apart.
  Run("update TPRO_PRO set TRAVAR_MAQUINA = 1, MAQUINA = 'Prensa 8', DT_TERMINO_PREVISTO = '2024-03-05 09:00'"
      " where CODIGO = '101'");
  Run("update TKPI_PRO_PRO set PCP_COD_MAQ_ULTIMO_APONT = 7, PCP_DT_ULTIMO_APONT = '2024-03-04 10:00:00'"
      " where COD_PROCESSO = '101'");

  // Nothing runs: the lock and the last report.
  Pedir("procprod.request", kChave);
  // at(0) throws when no answer came, which fails the test instead of reading past the end.
  MemTable t = test::Tabela(Respostas().at(0).Parametro1);
  ASSERT_EQ(t.RowCount(), 2u);
  EXPECT_EQ(Linhas(t, 0)[0],
            "10 - 100 - Usinagem - Dt. Inicio Prev.: 05/03/24 08:00:00 - Dt. Termino Prev.: 05/03/24 14:00:00");
  EXPECT_EQ(Linhas(t, 0)[1],
            "Setup: 00:45:00 - Unitário: 00:10:00 - Total: 00:10:00 - Total Op.: 02:00:00 - Total Horas Realizadas: "
            "00:30:00");
  // Process 100 has neither a lock nor a last report at this point, so the line is blank.
  EXPECT_EQ(Linhas(t, 0)[2], "");
  EXPECT_EQ(Linhas(t, 0)[3], "Tornear");
  EXPECT_EQ(Linhas(t, 1)[2], "Travado na Máquina: Prensa 8-Dt. Ultimo Apont.: 04/03/24 10:00:00-Torno CNC 7");

  // 100 runs on the lathe since 08:30; 101 has no report of its own.
  ASSERT_EQ(BLApontamento::Iniciar(conn_, nullptr, EOrigemApontamento::oaNormal, "100", 25, 7, 3, 12,
                                   EncodeDateTime(2024, 3, 5, 8, 30, 0, 0), {}, "", ""),
            1);
  Pedir("procprod.request", kChave);
  t = test::Tabela(Respostas().at(0).Parametro1);
  EXPECT_EQ(Linhas(t, 0)[2],
            "Em Execução na Máquina : Torno CNC 7 - Dt. Início Apont.: 05/03/24 08:30:00"
            " - Prev. Conclusão PP : 05/03/24 14:00:00");
  // Now that the sub-order is running, process 101 shows its lock alone; the last report it showed
  // before is gone.
  EXPECT_EQ(Linhas(t, 1)[2], "Travado na Máquina : Prensa 8");
}

TEST_F(ServicoHandler, FailuresOfTheListsEndInTheErrorFile) {
  // Renaming the two tables makes all three list queries fail, and the fourth request names an
  // unknown action.
  Run("alter table TSERV_TE rename to TSERV_TE_FORA");
  Run("alter table TKPI_PRO_PRO rename to TKPI_PRO_PRO_FORA");
  Pedir("servicoterceiro.request", kChave);
  Pedir("procprod.request", kChave);
  Pedir("procprod.supervisor", kChave);
  Pedir("procprod.desconhecida", kChave);
  // Unlike the materials request, which answers with the error, these leave the terminal without
  // any answer and write to the error file.
  EXPECT_TRUE(Respostas().empty());
  const std::string erros = Erros("TThreadMensagemServico");
  EXPECT_NE(erros.find("tserv_te"), std::string::npos) << erros;
  EXPECT_NE(erros.find("tkpi_pro_pro"), std::string::npos) << erros;
}

}  // namespace
}  // namespace vyn
