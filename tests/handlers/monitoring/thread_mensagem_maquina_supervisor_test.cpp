// The supervisor machine handler run against a plant database, with what it
// sends seen on a real broker: the task actions with the list before the
// result, the machine lists, locks, finishing and reopening processes with
// the recalculation request, the finished-process list and new process
// sequences.
#include "handlers/monitoring/thread_mensagem_maquina_supervisor.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/datetime.h"
#include "framework/data/connection/sql_dialect.h"
#include "production/bl_apontamento.h"
#include "messaging/dataset_transport.h"
#include "runtime/bl_funcoes_db.h"
#include "runtime/db_threads.h"
#include "support/handler_plant.h"

namespace vyn {
namespace {

using test::Tabela;

constexpr const char* kSupervisor = "VYNCONNECT_SUP1";
constexpr const char* kTipo = "supervisor.maquina";
// Answer for a process code that cannot be found. When several processes fail, this line is
// repeated once for each.
constexpr const char* kPP = "Erro : PP não encontrado.";
// The breaks in this text are bare carriage returns, unlike the "\r\n" that joins the error lines
// of a finishing request.
constexpr const char* kInvalida =
    "Erro ao reordenar tarefas!\r\rTarefa informada inválida ou a lista de tarefas atual mudou!\r\rRecarregue a "
    "lista de tarefas e tente novamente.";

// A fixed clock keeps the results repeatable. The error file's name depends on it too: 5 March
// 2024 gives the "_20240305.txt" that Erros() opens.
TDateTime Agora() { return EncodeDateTime(2024, 3, 5, 17, 0, 0, 0); }

Column Inteiro(const char* name) { return Column{name, FieldType::dtInt32}; }
Column Texto(const char* name) { return Column{name, FieldType::dtAnsiString, 20}; }

// Builds a request body in the transport text that the handler reads. Columns are added before
// rows, and the values of a row are matched to the columns by position.
std::string Corpo(std::vector<Column> colunas, std::vector<MemTable::Row> linhas) {
  MemTable t;
  for (Column& c : colunas) t.AddColumn(std::move(c));
  for (MemTable::Row& r : linhas) t.AppendRow(std::move(r));
  return VYNFDTransport::ConvertToString(t);
}
// The pin and release dataset: company 1, order 100/1, machine 5.
std::string Tarefa(int sequencia, const std::string& processo) {
  // The values in the row have to stay in the order of the columns listed here. Only the sequence
  // and the process vary between the cases.
  return Corpo({Inteiro("COD_EMPRESA"), Inteiro("COD_OS"), Inteiro("COD_OS_AUX"), Inteiro("COD_MAQUINA"),
                Inteiro("SEQUENCIA"), Texto("COD_PROCESSO")},
               {{1, 100, 1, 5, sequencia, processo}});
}
// `tarefa` is the CODIGO of the task to move, and `destino` is the sequence it should end up at,
// so Posicao(105, 2) moves the last task to second place.
std::string Posicao(int tarefa, int destino) {
  return Corpo(
      {Inteiro("COD_EMPRESA"), Inteiro("COD_MAQUINA"), Inteiro("COD_TAREFA_ORIGEM"), Inteiro("SEQ_TAREFA_DESTINO")},
      {{1, 5, tarefa, destino}});
}

// The overridden call does nothing, because the test using this thread only looks at its
// ForceExecute flag.
class EscalonadorDeTeste : public DBThreadDdo {
 public:
  void ExecultarAposThreadIndicadores() override {}
};

// Each test starts from the same small plant: order 100/1 with processes P1 to P5 and their tasks
// on machine 5. Executar() sends a request and remembers it in pedido_, and the Esperar helpers
// compare each reply with that stored request.
class SupervisorHandler : public test::HandlerPlant {
 protected:
  SupervisorHandler() : HandlerPlant("supmaq") {}
  void SetUp() override {
    UBLFuncoes::EsquecerIncrementos();
    CriarPlanta();
    // The generated rows are tied together by i: process P3 has SEQ 30 and belongs to task 103 at
    // sequence 3. The other rows are near misses: machine 9 is inactive, machine 12 and process Q1
    // belong to company 2, and several flags are null to show how a missing value is read.
    for (const char* sql : {
             "insert into TMAQUINA (COD_EMPRESA, CODIGO, NOME, COD_TP_MAQUINA, EXECUTA_VARIOS_SERVICOS, SENSORIZADA, "
             "NAO_FECHAR_TODOS_APONTAME, INFORMAR_TP_SERVICO, MAQ_DESASSISTIDA, INATIVO) values "
             "(1, 5, 'Torno 5', 3, 0, 1, 0, null, null, 0), (1, 6, 'Fresa 6', 4, 1, null, 0, 1, 1, 0), "
             "(1, 7, 'Aplainadora 7', 3, null, null, 0, null, null, null), (1, 8, 'Broca 8', 4, 0, 0, 0, 0, 0, null), "
             "(1, 9, 'Serra 9', 3, 0, 0, 0, 0, 0, 1), (1, 11, 'Centro 11', 3, 0, 0, 0, 0, 0, 0), "
             "(2, 12, 'Torno 12', 3, 0, 0, 0, 0, 0, 0)",
             // 6 and 8 stand in for type 3; 11 is of the type itself too.
             "insert into TMAQUINA_TS_ALTERNATIVO (COD_EMPRESA, COD_MAQUINA, COD_TP_SERVICO) values "
             "(1, 6, 3), (1, 8, 3), (1, 11, 3), (2, 12, 3)",
             "insert into TFUNCION (COD_EMPRESA, CODIGO, INDENTIFICACAO, APELIDO, NOME) values "
             "(1, 25, 'F025', 'Zé', 'José da Silva')",
             "insert into TTP_MAQU (COD_EMPRESA, CODIGO, TIPO, MOTIVO_PARADA) values (1, 3, 'Usinagem', 0)",
             "insert into TCFG_SER (COD_EMPRESA) values (1)",
             "insert into TOS (COD_EMPRESA, CODIGO, TITULO, RECALC_INDICADORES_DDO, APROVADO, CONCLUIDO, CANCELADO) "
             "values (1, 100, 'Eixo', 0, 1, 0, 0)",
             "insert into TOS_AUX (COD_EMPRESA, COD_OS, CODIGO, COD_OS_COMPLETO, SUBTITULO, N_DESENHO, "
             "REVISAO_DESENHO, POSICAO_DESENHO, QTDE_PECAS) values (1, 100, 1, '100-1', 'Eixo', 'D-9', 'A', '2', 12)",
             "insert into TKPI_OS (COD_EMPRESA, COD_OS, PCP_SERV_PERCENTUAL) values (1, 100, 50)",
             "insert into TPRO_PRO (COD_EMPRESA, CODIGO, TOTAL_HRS, COD_OS, COD_OS_AUX, SEQ, HS_REALIZADAS, "
             "COD_TP_SERVICO, TIPOSERVICO, COD_MAQUINA, COD_FUNCIONARIO, TEMPO_SETUP_TIME, ESTIMATIVA_TIME_UNI, "
             "ESTIMATIVA_TIME) select 1, 'P' || i, 1, 100, 1, 10 * i, 0, 3, 'Usinagem', 5, 25, "
             "timestamp '1899-12-30 00:20:00', '00:12:00', '01:00:00' from generate_series(1, 5) i",
             "insert into TPRO_PRO (COD_EMPRESA, CODIGO, COD_OS, COD_OS_AUX, SEQ) values (2, 'Q1', 100, 1, 7)",
             "insert into TLISTA_TAREFA (COD_EMPRESA, CODIGO, COD_MAQUINA, COD_OPERACAO, SEQUENCIA, COD_OS, "
             "COD_OS_AUX, COD_TP_SERVICO, TIPO_SERVICO) select 1, 100 + i, 5, 'P' || i, i, 100, 1, 3, 'Usinagem' "
             "from generate_series(1, 5) i",
         })
      conn_.Execute(sql);
    Definir(alias_);
    PastaDeErros(Agora());
    // The clock is shared by all users of BLApontamento, not held by this fixture, so TearDown()
    // has to take it back or later tests would go on using it.
    BLApontamento::SetClock(Agora);
    // The processing server is connected as well, so that recalculation requests sent to it can be
    // observed beside the replies.
    Conectar({kSupervisor, Processamento()});
    // What the client sent to register leaves the count.
    Enviadas(kSupervisor);
    spy_.Clear();
  }
  // Runs after each test and sets the shared clock back to none.
  void TearDown() override {
    Encerrar();
    BLApontamento::SetClock(nullptr);
  }

  std::string Processamento() const { return alias_ + "_ProcessamentoServer"; }

  // Runs one request and gives what it published, in order.
  std::vector<Enviada> Executar(const std::string& acao, const std::string& mensagem, const std::string& p1 = "",
                                const std::string& p2 = "", const std::string& p3 = "", DBThreadDdo* ddo = nullptr,
                                const std::string& tipo = kTipo) {
    ProtMsg m = Pedido(kSupervisor, tipo, acao);
    m.Mensagem = mensagem;
    m.Parametro1 = p1;
    m.Parametro2 = p2;
    m.Parametro3 = p3;
    // Must be stored before the checks run, since EsperarResultado(), EsperarLista() and
    // EsperarRecalculo() read the expected echo from it.
    pedido_ = m;
    ThreadMensagemMaquinaSupervisor(Contexto(m), ddo).Execute();
    std::vector<Enviada> out = Enviadas(kSupervisor);
    // Emptied after each request, so the next call returns only its own messages and a test can
    // send several in a row.
    spy_.Clear();
    return out;
  }
  // The result reply: to the requester, its parameters echoed.
  void EsperarResultado(const Enviada& e, const std::string& texto) {
    EXPECT_EQ(e.destino, kSupervisor);
    EXPECT_EQ(e.msg.Tipo, kTipo);
    // The reply's action is the request's action with ".result" added.
    EXPECT_EQ(e.msg.Acao, pedido_.Acao + ".result");
    EXPECT_EQ(e.msg.IDOrigem, alias_ + "_serverjuv");
    EXPECT_EQ(e.msg.Parametro1, pedido_.Parametro1);
    EXPECT_EQ(e.msg.Parametro2, pedido_.Parametro2);
    EXPECT_EQ(e.msg.Parametro3, pedido_.Parametro3);
    EXPECT_EQ(e.msg.Mensagem, texto);
  }
  // The supervisor list of machine `maquina`, answering this request.
  MemTable EsperarLista(const Enviada& e, const std::string& maquina) {
    // The list goes out under the type "apontamento.maquina", not the supervisor's own type, and
    // Parametro2 names the request that caused it. The decoded table is returned so the caller can
    // check its rows.
    EXPECT_EQ(e.destino, kSupervisor);
    EXPECT_EQ(e.msg.Tipo, "apontamento.maquina");
    EXPECT_EQ(e.msg.Acao, "tarefa.result");
    EXPECT_EQ(e.msg.Parametro1, maquina);
    EXPECT_EQ(e.msg.Parametro2, pedido_.Acao);
    return Tabela(e.msg.Mensagem);
  }
  // The recalculation message carries the request's three parameters and its body unchanged. Only
  // the action is replaced.
  void EsperarRecalculo(const Enviada& e) {
    EXPECT_EQ(e.destino, Processamento());
    EXPECT_EQ(e.msg.Tipo, kTipo);
    EXPECT_EQ(e.msg.Acao, "ddo.recalcular");
    EXPECT_EQ(e.msg.Parametro1, pedido_.Parametro1);
    EXPECT_EQ(e.msg.Parametro2, pedido_.Parametro2);
    EXPECT_EQ(e.msg.Parametro3, pedido_.Parametro3);
    EXPECT_EQ(e.msg.Mensagem, pedido_.Mensagem);
  }
  // Returns the first value of any query as a number. Besides counts it is also used to read
  // single fields such as FINALIZADO.
  int64_t Count(const std::string& sql) { return conn_.QueryValue(sql).AsInteger(); }
  // Gives the task codes of machine 5 by sequence, separated by blanks, for example "101 102 103
  // 104 105".
  std::string Ordem() {
    const MemTable t = conn_.Query("select CODIGO from TLISTA_TAREFA where COD_MAQUINA = 5 order by SEQUENCIA");
    std::string out;
    for (size_t r = 0; r < t.RowCount(); ++r) out += (r ? " " : "") + t.Get(r, "CODIGO").AsString();
    return out;
  }
  // The history text starts out unset, which reads as an empty string here.
  std::string Historico() {
    return conn_.QueryValue("select HISTORICO_PP from TOS_AUX where COD_OS = 100 and CODIGO = 1").AsString();
  }
  std::string Erros() const { return Arquivo("TThreadMensagemMaquinaSupervisor" + alias_ + "_20240305.txt"); }

  ProtMsg pedido_;
};

// An accepted action is answered by the refreshed list followed by "OK", and a refused one by its
// text alone. Requests without any row are dropped silently. Each case also checks the stored
// order and pins, so a refusal that still changed something would be noticed.
TEST_F(SupervisorHandler, ATaskActionSendsTheListThenOKOrItsRefusalAlone) {
  struct Caso {
    const char* nome;
    const char* acao;
    std::string mensagem;
    const char* resultado;  // empty: nothing is sent at all
    bool lista;
    std::string ordem;
    int64_t fixadas;
  };
  const std::string inicial = "101 102 103 104 105";
  const Caso casos[] = {
      {"a pin", "tarefa.travar", Tarefa(1, "P1"), "OK", true, inicial, 1},
      {"a pin beyond 3", "tarefa.travar", Tarefa(4, "P4"), "Somente é possível fixar as 3 (três) primeiras tarefas!",
       false, inicial, 0},
      {"a release", "tarefa.liberar", Tarefa(1, "P1"), "OK", true, inicial, 0},
      {"a move", "tarefa.posicao", Posicao(105, 2), "OK", true, "101 105 102 103 104", 0},
      {"a move of an unknown task", "tarefa.posicao", Posicao(999, 2), kInvalida, false, inicial, 0},
      {"a blank text", "tarefa.travar", "  \r\n", "", false, inicial, 0},
      {"an empty table", "tarefa.travar",
       Corpo({Inteiro("COD_EMPRESA"), Inteiro("COD_MAQUINA"), Inteiro("SEQUENCIA")}, {}), "", false, inicial, 0},
      {"a machine code that is no number", "tarefa.posicao",
       Corpo({Texto("COD_MAQUINA"), Inteiro("COD_TAREFA_ORIGEM"), Inteiro("SEQ_TAREFA_DESTINO")},
             {{std::string("cinco"), 105, 2}}),
       "'cinco' is not a valid integer value", false, inicial, 0},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    // Pins and sequences are reset for each case, so the cases do not depend on their order.
    // Subtracting 100 from the code restores the start: task 103 returns to sequence 3.
    conn_.Execute("delete from TLISTA_TAREFA_TRAVA");
    conn_.Execute("update TLISTA_TAREFA set SEQUENCIA = CODIGO - 100");
    // A release needs a pin to remove, so one is planted for process P1.
    if (std::string(c.acao) == "tarefa.liberar")
      conn_.Execute("insert into TLISTA_TAREFA_TRAVA values (1, 100, 1, 5, 'P1')");
    const std::vector<Enviada> enviadas = Executar(c.acao, c.mensagem);
    // No expected text means no message, a listed case gives the list and the result, and a
    // refusal gives the result alone.
    const size_t n = std::string(c.resultado).empty() ? 0 : c.lista ? 2 : 1;
    ASSERT_EQ(enviadas.size(), n);
    if (c.lista) {
      const MemTable lista = EsperarLista(enviadas[0], "5");
      ASSERT_EQ(lista.RowCount(), 5u);
      // The list shows the action done.
      EXPECT_EQ(lista.Get(0, "TAREFA_TRAVADA").AsInteger(), c.fixadas);
      // The second row shows whether the list was read after the change: it is P2 in the initial
      // order, but P5 once task 105 has moved to position 2.
      EXPECT_EQ(lista.Get(1, "CODIGO").AsString(), c.ordem == inicial ? "P2" : "P5");
    }
    if (n > 0) EsperarResultado(enviadas.back(), c.resultado);
    EXPECT_EQ(Ordem(), c.ordem);
    EXPECT_EQ(Count("select count(*) from TLISTA_TAREFA_TRAVA"), c.fixadas);
  }
}

// The reader's wording for unreadable text is not pinned down. It is enough that the answer is
// neither "OK" nor empty.
TEST_F(SupervisorHandler, ABadDatasetTextIsAnsweredWithItsMessage) {
  const std::vector<Enviada> enviadas = Executar("tarefa.travar", "isto não é uma tabela");
  ASSERT_EQ(enviadas.size(), 1u);
  EXPECT_EQ(enviadas[0].msg.Acao, "tarefa.travar.result");
  EXPECT_NE(enviadas[0].msg.Mensagem, "OK");
  EXPECT_FALSE(enviadas[0].msg.Mensagem.empty());
  // A dataset without the machine's column names it.
  const std::vector<Enviada> semColuna = Executar("tarefa.travar", Corpo({Inteiro("SEQUENCIA")}, {{1}}));
  ASSERT_EQ(semColuna.size(), 1u);
  EXPECT_NE(semColuna[0].msg.Mensagem.find("COD_MAQUINA"), std::string::npos) << semColuna[0].msg.Mensagem;
}

// For type 3, machines 5, 7 and 11 match by their own type and machine 6 through its alternative.
// Machine 11 matches both ways but is listed once. Machine 9 is inactive and machine 12 belongs to
// company 2, so both stay out, and machine 8 is not listed either. The rows come sorted by name.
TEST_F(SupervisorHandler, TheMachinesOfAServiceTypeIncludeItsAlternatives) {
  const std::vector<Enviada> enviadas = Executar("maquina", "", "3", "x", "y");
  ASSERT_EQ(enviadas.size(), 1u);
  const ProtMsg& r = enviadas[0].msg;
  EXPECT_EQ(r.Acao, "maquina.result");
  // Unlike the task actions, this reply does not echo the request's parameters.
  EXPECT_EQ(r.Parametro1 + r.Parametro2 + r.Parametro3, "");
  const MemTable t = Tabela(r.Mensagem);
  ASSERT_EQ(t.RowCount(), 4u);
  const struct {
    int codigo;
    const char* nome;
    int sensorizada, informar, desassistida, simult;
  } linhas[] = {{7, "Aplainadora 7", 0, 0, 0, 0},
                {11, "Centro 11", 0, 0, 0, 0},
                {6, "Fresa 6", 0, 1, 1, 1},
                {5, "Torno 5", 1, 0, 0, 0}};
  for (size_t i = 0; i < t.RowCount(); ++i) {
    SCOPED_TRACE(linhas[i].nome);
    EXPECT_EQ(t.Get(i, "CODIGO").AsInteger(), linhas[i].codigo);
    EXPECT_EQ(t.Get(i, "NOME").AsString(), linhas[i].nome);
    EXPECT_EQ(t.Get(i, "SENSORIZADA").AsInteger(), linhas[i].sensorizada);
    EXPECT_EQ(t.Get(i, "INFORMAR_TP_SERVICO").AsInteger(), linhas[i].informar);
    EXPECT_EQ(t.Get(i, "MAQ_DESASSISTIDA").AsInteger(), linhas[i].desassistida);
    EXPECT_EQ(t.Get(i, "APONT_SIMULT").AsInteger(), linhas[i].simult);
  }
}

// A bad number in this action ends in the error file and the requester hears nothing, whereas the
// lock actions send the same kind of message back as their result.
TEST_F(SupervisorHandler, AServiceTypeThatIsNoNumberIsLoggedAndNotAnswered) {
  EXPECT_TRUE(Executar("maquina", "", "tres").empty());
  EXPECT_NE(Erros().find("Bloco: maquina"), std::string::npos) << Erros();
  EXPECT_NE(Erros().find("'tres' is not a valid integer value"), std::string::npos) << Erros();
}

TEST_F(SupervisorHandler, LockAndUnlockAnswerTheirResult) {
  // The cases run in order on the same process, and the lock state carries over. The refused
  // requests come after the unlock, so P2 must stay unlocked through them.
  const struct {
    const char* acao;
    std::string p1, p2;
    const char* resultado;
    int64_t travado;
  } casos[] = {
      {"maquina.travar", "P2", "6", "OK", 1},
      {"maquina.destravar", "P2", "", "OK", 0},
      {"maquina.travar", "PX", "6", "Não foi possível travar a máquina no processo informado!", 0},
      {"maquina.travar", "P2", "seis", "'seis' is not a valid integer value", 0},
      {"maquina.destravar", "PX", "", "Não foi possível destravar a máquina no processo informado!", 0},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(std::string(c.acao) + " " + c.p1 + " " + c.p2);
    const std::vector<Enviada> enviadas = Executar(c.acao, "", c.p1, c.p2, "z");
    ASSERT_EQ(enviadas.size(), 1u);
    EsperarResultado(enviadas[0], c.resultado);
    EXPECT_EQ(Count("select coalesce(TRAVAR_MAQUINA, 0) from TPRO_PRO where CODIGO = 'P2'"), c.travado);
  }
  // Unlocking clears the flag but leaves the machine name that the lock wrote.
  EXPECT_EQ(conn_.QueryValue("select MAQUINA from TPRO_PRO where CODIGO = 'P2'").AsString(), "Fresa 6");
}

TEST_F(SupervisorHandler, ATaskListRequestSendsTheListAlone) {
  std::vector<Enviada> enviadas = Executar("tarefa.request", "", "5");
  ASSERT_EQ(enviadas.size(), 1u);
  EXPECT_EQ(EsperarLista(enviadas[0], "5").RowCount(), 5u);
  // A machine text that is no number is still answered, with an empty list for machine -1.
  enviadas = Executar("tarefa.request", "", "cinco");
  ASSERT_EQ(enviadas.size(), 1u);
  EXPECT_EQ(EsperarLista(enviadas[0], "-1").RowCount(), 0u);
}

// Every case sends the recalculation first and then the result, even when no process could be
// finished. One failure does not stop the others in the same request: P1 and P2 are finished
// although PX beside them is unknown.
TEST_F(SupervisorHandler, FinishingAnswersOKOnlyWhenEveryProcessWasFinished) {
  const struct {
    const char* itens;
    const char* resultado;
  } casos[] = {
      {"1:PX:1#1:P1:1", kPP},
      {"1:P2:1#1:PX:1", kPP},
      {"1:PX:1#1:PY:1", "Erro : PP não encontrado.\r\nErro : PP não encontrado."},
      {"1:P3:1#1:P4:1", "OK"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.itens);
    const std::vector<Enviada> enviadas =
        Executar("finalizar.processo", std::string("1;25;5;3;False;") + c.itens, "Maria");
    ASSERT_EQ(enviadas.size(), 2u);
    EsperarRecalculo(enviadas[0]);
    EsperarResultado(enviadas[1], c.resultado);
  }
  // One process from each of the first and second cases plus two from the last makes four. P5 is
  // never named and stays open.
  EXPECT_EQ(Count("select count(*) from TPRO_PRO where FINALIZADO = 1"), 4);
  EXPECT_EQ(Count("select count(*) from TLISTA_TAREFA_FINALIZADOS"), 4);
  EXPECT_NE(Historico().find("Processo: P4 Seq.: 40\r\n"), std::string::npos);
  EXPECT_NE(Historico().find("Finalizado manualmente através do VYN Connect.\r\n"), std::string::npos);
}

TEST_F(SupervisorHandler, FinishingClosesTheMachinesReportOfTheProcess) {
  // Opens a report for P1 on machine 5 at 08:00. The employee, machine and type 25, 5 and 3 are
  // the same values the finishing request carries below. If opening failed, the later checks would
  // pass without proving anything, so the test stops here.
  ASSERT_EQ(BLApontamento::Iniciar(conn_, nullptr, EOrigemApontamento::oaNormal, "P1", 25, 5, 3, 12,
                                   EncodeDateTime(2024, 3, 5, 8, 0, 0, 0), {}, "2.4.1", ""),
            1);
  const std::vector<Enviada> enviadas = Executar("finalizar.processo", "1;25;5;3;False;1:P1:1", "Maria");
  ASSERT_EQ(enviadas.size(), 2u);
  EsperarResultado(enviadas[1], "OK");
  // The open report disappears and a closed one for the same process and machine takes its place.
  EXPECT_EQ(Count("select count(*) from TAPONTA_ABERTO"), 0);
  EXPECT_EQ(Count("select count(*) from TCTRL_PH where COD_BARR = 'P1' and COD_MAQUINA = 5"), 1);
}

// A tab survives the report's split but holds no item of the item list.
TEST_F(SupervisorHandler, AReportWithoutProcessesIsAnsweredFalse) {
  // The header can be read but yields no process, so nothing is finished. The recalculation is
  // requested all the same, and the answer is "False" instead of an error text.
  const std::vector<Enviada> enviadas = Executar("finalizar.processo", "1;25;5;3;False;\t", "Maria");
  ASSERT_EQ(enviadas.size(), 2u);
  EsperarRecalculo(enviadas[0]);
  EsperarResultado(enviadas[1], "False");
}

// With only three fields the read fails before any work is done, so there is neither a result nor
// a recalculation message.
TEST_F(SupervisorHandler, AReportThatDoesNotReadEndsTheRequestInTheErrorFile) {
  EXPECT_TRUE(Executar("finalizar.processo", "1;25;5", "Maria").empty());
  EXPECT_NE(Erros().find("List index out of bounds"), std::string::npos) << Erros();
}

// When the handler is given the scheduling thread it sets that thread's flag, and the message to
// the processing server is left out, which leaves the result as the only message.
TEST_F(SupervisorHandler, TheSchedulingThreadIsWokenInsteadOfMessaged) {
  EscalonadorDeTeste ddo;
  const std::vector<Enviada> enviadas = Executar("finalizar.processo", "1;25;5;3;False;1:P1:1", "Maria", "", "", &ddo);
  ASSERT_EQ(enviadas.size(), 1u);
  EsperarResultado(enviadas[0], "OK");
  EXPECT_TRUE(ddo.ForceExecute.load());
}

TEST_F(SupervisorHandler, ReopeningClearsTheMarksAndKeepsTheFinishedRow) {
  ASSERT_EQ(Executar("finalizar.processo", "1;25;5;3;False;1:P1:1", "Maria").size(), 2u);
  // Kept to show that reopening appends to the history and leaves the earlier text untouched.
  const std::string finalizado = Historico();

  std::vector<Enviada> enviadas = Executar("reabrir.processo", "", "Maria", "7", "P1");
  ASSERT_EQ(enviadas.size(), 2u);
  EsperarRecalculo(enviadas[0]);
  EsperarResultado(enviadas[1], "OK");
  // The flag goes back to 0, while the date and time become null rather than some zero date.
  const MemTable p = conn_.Query("select FINALIZADO, DT_FINALIZACAO, HR_FINALIZACAO from TPRO_PRO where CODIGO = 'P1'");
  EXPECT_EQ(p.Get(0, "FINALIZADO").AsInteger(), 0);
  EXPECT_TRUE(p.Get(0, "DT_FINALIZACAO").IsNull());
  EXPECT_TRUE(p.Get(0, "HR_FINALIZACAO").IsNull());
  EXPECT_EQ(Count("select count(*) from TLISTA_TAREFA_FINALIZADOS"), 1);
  const std::string reaberto = Historico();
  EXPECT_EQ(reaberto.substr(0, finalizado.size()), finalizado);
  // The block starts with a line break that separates it from the one before. Its details come
  // from the process and its lookups: the set-up time of 20 minutes, for instance, reads
  // "00:20:00".
  EXPECT_EQ(reaberto.substr(finalizado.size()),
            "\r\nProcesso: P1 Seq.: 10\r\nTp. Serviço.: 3 - Usinagem\r\nMáq.: 5 - Torno 5\r\nFunc.: 25 - Zé\r\n"
            "Setup: 00:20:00\r\nTempo: Unit.: 00:12:00  Total: 01:00:00\r\n"
            "Reaberto manualmente através do VYN Connect.\r\n");

  // Finished again: the row already there, no second block.
  ASSERT_EQ(Executar("finalizar.processo", "1;25;5;3;False;1:P1:1", "Maria").size(), 2u);
  // The finished-list row from the first time is still there, so finishing again sets the flag but
  // adds neither a second row nor another history block.
  EXPECT_EQ(Historico(), reaberto);
  EXPECT_EQ(Count("select FINALIZADO from TPRO_PRO where CODIGO = 'P1'"), 1);
}

// A failed reopen gives one message, the result, so the missing recalculation is checked by the
// count. Both an unknown process and a bad number get the "Erro : " prefix.
TEST_F(SupervisorHandler, AReopenThatFailsWritesNothingAndAsksNoRecalculation) {
  // The process is marked finished directly in the table, so the history is still empty and any
  // text written by the failed request would show.
  conn_.Execute("update TPRO_PRO set FINALIZADO = 1 where CODIGO = 'P1'");
  const struct {
    const char* p2;
    const char* p3;
    const char* resultado;
  } casos[] = {
      {"7", "PX", kPP},
      {"sete", "P1", "Erro : 'sete' is not a valid integer value"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.p3);
    const std::vector<Enviada> enviadas = Executar("reabrir.processo", "", "Maria", c.p2, c.p3);
    ASSERT_EQ(enviadas.size(), 1u);
    EsperarResultado(enviadas[0], c.resultado);
    EXPECT_EQ(Count("select FINALIZADO from TPRO_PRO where CODIGO = 'P1'"), 1);
    EXPECT_EQ(Historico(), "");
  }
}

// Adds enough finished processes to pass the list's limit of twenty, all of them reported on
// machine 5. Process 1022 has two reports there, to show that it is listed only once.
class FinalizadosHandler : public SupervisorHandler {
 protected:
  void SetUp() override {
    // The base set-up has to come first, because it creates the tables and order 100 that these
    // rows refer to.
    SupervisorHandler::SetUp();
    for (const char* sql : {
             // 22 processes finished on 1 March, one a minute from 08:01, and
             // one with a code that is no number on 2 March at 07:00.
             "insert into TPRO_PRO (COD_EMPRESA, CODIGO, COD_OS, COD_OS_AUX, SEQ, TIPOSERVICO, FINALIZADO, "
             "DT_FINALIZACAO, HR_FINALIZACAO) select 1, cast(1000 + i as varchar), 100, 1, i, 'Usinagem', 1, "
             "timestamp '2024-03-01', timestamp '1899-12-30 08:00' + i * interval '1 minute' "
             "from generate_series(1, 22) i",
             "insert into TPRO_PRO (COD_EMPRESA, CODIGO, COD_OS, COD_OS_AUX, SEQ, TIPOSERVICO, FINALIZADO, "
             "DT_FINALIZACAO, HR_FINALIZACAO) values (1, 'F-X', 100, 1, 3, 'Fresagem', 1, '2024-03-02', "
             "'1899-12-30 07:00')",
             "insert into TCTRL_PH (COD_EMPRESA, CODIGO, COD_MAQUINA, COD_BARR) select 1, i, 5, "
             "cast(1000 + i as varchar) from generate_series(1, 22) i",
             "insert into TCTRL_PH (COD_EMPRESA, CODIGO, COD_MAQUINA, COD_BARR) values (1, 50, 5, 'F-X'), "
             "(1, 51, 5, '1022')",
         })
      conn_.Execute(sql);
  }
  // Returns the process codes in the table's own order, so a comparison checks the sorting too.
  std::vector<std::string> Codigos(const MemTable& t) {
    std::vector<std::string> out;
    for (size_t r = 0; r < t.RowCount(); ++r) out.push_back(t.Get(r, "CODIGO").AsString());
    return out;
  }
};

TEST_F(FinalizadosHandler, TheTwentyNewestFinishedProcessesWithTheirLines) {
  const std::vector<Enviada> enviadas = Executar("processos.finalizados", "", "5", "b", "c");
  ASSERT_EQ(enviadas.size(), 1u);
  const ProtMsg& r = enviadas[0].msg;
  EXPECT_EQ(r.Acao, "processos.finalizados.result");
  EXPECT_EQ(r.Parametro1 + "|" + r.Parametro2 + "|" + r.Parametro3, "5|b|c");
  const MemTable t = Tabela(r.Mensagem);
  ASSERT_EQ(t.RowCount(), 20u);
  // Newest first: F-X from 2 March, then 1022 down to 1004 from 1 March. That makes 1 + 19 = 20,
  // so the three oldest, 1003 to 1001, are cut off.
  std::vector<std::string> esperados = {"F-X"};
  for (int i = 22; i >= 4; --i) esperados.push_back(std::to_string(1000 + i));
  EXPECT_EQ(Codigos(t), esperados);
  // The quantity 12 is written with two decimals and a comma.
  EXPECT_EQ(t.Get(0, "LINHA_01").AsString(), "OS: 100-1-Eixo-Qtde.: 12,00");
  // The second line joins the sequence 3, the drawing D-9 with revision A and position 2, the
  // service and the process code.
  EXPECT_EQ(t.Get(0, "LINHA_02").AsString(), "OP:3-[D-9(A)(2)]-Fresagem-Nº Proc.:F-X");
  EXPECT_EQ(t.Get(0, "LINHA_03").AsString(), "Finalizado em: 02/03/2024 07:00:00");
  EXPECT_EQ(t.Get(0, "LINHA_04").AsString(), "");
  EXPECT_EQ(t.Get(1, "LINHA_02").AsString(), "OP:22-[D-9(A)(2)]-Usinagem-Nº Proc.:1022");
  EXPECT_EQ(t.Get(1, "LINHA_03").AsString(), "Finalizado em: 01/03/2024 08:22:00");
  // The operation code is the process's SEQ, 22, and not its own code 1022.
  EXPECT_EQ(t.Get(1, "OPERACAO_CODIGO").AsInteger(), 22);
}

TEST_F(FinalizadosHandler, OnlyOpenApprovedOrdersWithAReportOnTheMachineCount) {
  // Each order but the last fails one condition: 200 is not approved, 300 is concluded, 400 is
  // cancelled and 500 is at 100 percent. Order 600 has nulls for concluded, cancelled and
  // percentage, and these must count as open. Process 1001 is finished in a valid order but
  // reported only on machine 6.
  for (const char* sql : {
           "delete from TCTRL_PH",
           "update TPRO_PRO set FINALIZADO = 0",
           "insert into TOS (COD_EMPRESA, CODIGO, APROVADO, CONCLUIDO, CANCELADO) values "
           "(1, 200, 0, 0, 0), (1, 300, 1, 1, 0), (1, 400, 1, 0, 1), (1, 500, 1, 0, 0), (1, 600, 1, null, null)",
           "insert into TOS_AUX (COD_EMPRESA, COD_OS, CODIGO, COD_OS_COMPLETO) select 1, o, 1, o || '-1' "
           "from unnest(array[200, 300, 400, 500, 600]) o",
           "insert into TKPI_OS (COD_EMPRESA, COD_OS, PCP_SERV_PERCENTUAL) values "
           "(1, 200, 0), (1, 300, 0), (1, 400, 0), (1, 500, 100), (1, 600, null)",
           "insert into TPRO_PRO (COD_EMPRESA, CODIGO, COD_OS, COD_OS_AUX, FINALIZADO, DT_FINALIZACAO) select 1, "
           "'O' || o, o, 1, 1, '2024-03-01' from unnest(array[200, 300, 400, 500, 600]) o",
           "insert into TCTRL_PH (COD_EMPRESA, CODIGO, COD_MAQUINA, COD_BARR) select 1, o, 5, 'O' || o "
           "from unnest(array[200, 300, 400, 500, 600]) o",
           // Finished, but reported only on machine 6.
           "insert into TCTRL_PH (COD_EMPRESA, CODIGO, COD_MAQUINA, COD_BARR) values (1, 1, 6, '1001')",
           "update TPRO_PRO set FINALIZADO = 1 where CODIGO = '1001'",
       })
    conn_.Execute(sql);
  std::vector<Enviada> enviadas = Executar("processos.finalizados", "", "5");
  ASSERT_EQ(enviadas.size(), 1u);
  EXPECT_EQ(Codigos(Tabela(enviadas[0].msg.Mensagem)), std::vector<std::string>{"O600"});
  // A machine that is no number is machine 0.
  enviadas = Executar("processos.finalizados", "", "cinco");
  ASSERT_EQ(enviadas.size(), 1u);
  EXPECT_EQ(Tabela(enviadas[0].msg.Mensagem).RowCount(), 0u);
}

// The cases build on each other: the first swaps P1 and P2, and after each later one the sequences
// must still read "20 10". An item is order, part, process, old and new sequence, joined by ":"
// and separated by ";".
TEST_F(SupervisorHandler, NewSequencesAreWrittenAllOrNone) {
  const struct {
    const char* acao;
    const char* linhas;
    const char* resultado;
    const char* seqs;  // of P1 and P2 after
    size_t blocos;
  } casos[] = {
      {"sobe.processo", "100:1:P1:10:20;100:1:P2:20:10;", "OK", "20 10", 2},
      {"desce.processo", "100:1:P1:20:10;100:1:PX:20:30", kPP, "20 10", 0},
      {"sobe.processo", "100:1:P2:10:20;100:1:Q1:7:8", kPP, "20 10", 0},
      {"desce.processo", "100:1:P2:10:20;100:1:P1:20", "List index out of bounds (4)", "20 10", 0},
      {"sobe.processo", "100:1:P2:10:vinte", "'vinte' is not a valid integer value", "20 10", 0},
      {"sobe.processo", "", "OK", "20 10", 0},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.linhas);
    // The history only grows, so its earlier length marks where this case's text begins.
    const std::string antes = Historico();
    const std::vector<Enviada> enviadas = Executar(c.acao, c.linhas, "7", "Maria");
    ASSERT_EQ(enviadas.size(), 1u);
    EsperarResultado(enviadas[0], c.resultado);
    const MemTable t = conn_.Query("select SEQ from TPRO_PRO where CODIGO in ('P1', 'P2') order by CODIGO");
    EXPECT_EQ(t.Get(0, "SEQ").AsString() + " " + t.Get(1, "SEQ").AsString(), c.seqs);
    const std::string novo = Historico().substr(antes.size());
    size_t blocos = 0;
    for (size_t at = novo.find("Alteração de Sequência: "); at != std::string::npos;
         at = novo.find("Alteração de Sequência: ", at + 1))
      ++blocos;
    // One block is written for each changed process. A failed request leaves none, even when its
    // first item was valid.
    EXPECT_EQ(blocos, c.blocos);
  }
  // The block names the process with its new sequence, 10 for P2, and the line checked next gives
  // the step from 20 to 10.
  EXPECT_NE(Historico().find("Processo: P2 Seq.: 10\r\n"), std::string::npos);
  EXPECT_NE(Historico().find("Alteração de Sequência: 20 para 10\r\n"), std::string::npos);
  EXPECT_EQ(Count("select SEQ from TPRO_PRO where CODIGO = 'Q1'"), 7);
}

// Needs no database, since it checks only the SQL text built for the two dialects.
TEST(SupervisorHandlerSql, TheFinishedListIsLimitedInEachEnginesWay) {
  for (const data::DriverKind kind : {data::DriverKind::kMSSQL, data::DriverKind::kPG}) {
    const data::SqlDialect& d = data::DialectFor(kind);
    const std::string sql = ThreadMensagemMaquinaSupervisor::SqlProcessosFinalizados(d);
    if (kind == data::DriverKind::kMSSQL) {
      // Searching backwards from position 0 finds a match only at the very start, so this is a
      // prefix check: the limit stands right after "select" on SQL Server, while PostgreSQL has it
      // at the end.
      EXPECT_EQ(sql.rfind("select top 20 T.COD_OS_COMPLETO,", 0), 0u) << sql;
      EXPECT_TRUE(sql.ends_with("P.DT_FINALIZACAO desc, P.HR_FINALIZACAO desc")) << sql;
    } else {
      EXPECT_EQ(sql.rfind("select T.COD_OS_COMPLETO,", 0), 0u) << sql;
      EXPECT_TRUE(sql.ends_with(" limit 20")) << sql;
    }
    // A plain union, without "all", removes duplicate rows. A machine found both by its own type
    // and by its alternative therefore appears once.
    EXPECT_NE(ThreadMensagemMaquinaSupervisor::SqlMaquinas(d).find(" union select "), std::string::npos);
  }
}

TEST_F(SupervisorHandler, AnotherTypeOrAnUnknownActionDoesNothing) {
  // The action and machine are valid here and only the type differs, so the type alone must make
  // the handler ignore the request.
  EXPECT_TRUE(Executar("tarefa.request", "", "5", "", "", nullptr, "apontamento.maquina").empty());
  // The body would be a valid pin request. The empty pin table below shows that an unknown action
  // does not fall through to another one.
  EXPECT_TRUE(Executar("tarefa.outra", Tarefa(1, "P1")).empty());
  EXPECT_EQ(Count("select count(*) from TLISTA_TAREFA_TRAVA"), 0);
  // An ignored request is not treated as an error, so nothing is logged.
  EXPECT_EQ(Erros(), "");
}

}  // namespace
}  // namespace vyn
