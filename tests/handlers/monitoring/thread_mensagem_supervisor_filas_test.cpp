// The "supervisor.operacao" handler against a plant database, with what it
// sends seen on a real broker: sub-orders not started, the queues and their
// status, the machines, the tasks in execution and scheduled, and the
// urgent operations that start or end late.
#include "handlers/monitoring/thread_mensagem_supervisor_filas.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "handlers/monitoring/supervisor_plant.h"

namespace vyn {
namespace {

using H = ThreadMensagemServicoSupervisorFilas;
// The handler looks at this type as well as at the action: the last test sends the action "filas"
// under another type and gets nothing back.
constexpr const char* kTipo = "supervisor.operacao";

// The rows are tied together by plain codes. TipoServico adds a type, its figures and its machines
// under one type code; Tarefa adds a task whose COD_OPERACAO is the code of the process it also
// inserts; Aberto puts that same process code in COD_BARR, which is what turns a task into one
// with an open report. Cases these helpers don't cover are set up by SQL in the test, often as an
// update after the helper has run.
class Filas : public test::SupervisorPlant {
 protected:
  Filas() : SupervisorPlant("supfilas") {}

  // The first element of `p` is the action and the rest are the parameters in order. This name
  // hides the base class's template, so the call has to be qualified.
  MemTable Lista(const Pedir& p) { return SupervisorPlant::Lista<H>(kTipo, p); }

  // A service type of company 1 with its figures; `maquinas` machines of it
  // with indicators.
  void TipoServico(int codigo, const std::string& nome, int ociosidade, int gargalo, int formador, int maquinas = 1) {
    // The flags for inactive, stop reason and outsourced are left out of the insert; a test that
    // needs one sets it with an update afterwards.
    Sql("insert into TTP_MAQU (COD_EMPRESA, CODIGO, TIPO, TEMPO_ESPERA_MEDIO) values (1, :C, :N, 1.5)",
        {{"C", codigo}, {"N", nome}});
    Sql("insert into TKPI_TP_MAQU (COD_EMPRESA, COD_TP_MAQU, QTDE_HRS_MEDIA_FILA, PREVISAO_OCIOSIDADE, GARGALO, "
        "FORMADOR_GARGALO) values (1, :C, 2.5, :O, :G, :F)",
        {{"C", codigo}, {"O", ociosidade}, {"G", gargalo}, {"F", formador}});
    // With `maquinas` 0 the type gets its figures but no machine, which keeps it out of the queue
    // list.
    for (int m = 0; m < maquinas; ++m) {
      // Codes run from 100 times the type, so type 2 with one machine gets 200. They stay distinct
      // while a type has at most 100 machines; a machine added by hand needs a code outside the
      // ones made here, as 699 is.
      const int maquina = codigo * 100 + m;
      Sql("insert into TMAQUINA (COD_EMPRESA, CODIGO, NOME, COD_TP_MAQUINA, INATIVO) values (1, :M, :N, :C, 0)",
          {{"M", maquina}, {"N", nome + " " + std::to_string(m)}, {"C", codigo}});
      Sql("insert into TKPI_MAQUINA (COD_EMPRESA, COD_MAQUINA, QTDE_OP_FILA) values (1, :M, 2)", {{"M", maquina}});
    }
  }
  // A task of service type `tipo` at `posicao` on a machine's list, with its
  // process.
  void Tarefa(int codigo, int tipo, int posicao, const std::string& processo, int empresa = 1) {
    // Each call inserts a process too. A second task for a process that already exists therefore
    // has to be inserted directly, as the late-list test does.
    Sql("insert into TPRO_PRO (COD_EMPRESA, CODIGO, TOTAL_HRS, FINALIZADO) values (:E, :P, 1.25, 0)",
        {{"E", empresa}, {"P", processo}});
    // `posicao` goes to SEQUENCIA, the place on the machine's list, while SEQ_OPERACAO is 30 for
    // each task made here; the composed lines show the latter. The drawing number is stored with a
    // trailing blank on purpose: the expected lines have it trimmed.
    Sql("insert into TLISTA_TAREFA (COD_EMPRESA, CODIGO, COD_MAQUINA, COD_OPERACAO, SEQUENCIA, SEQ_OPERACAO, "
        "NOME_OPERACAO, NOME_MAQUINA, COD_OS, COD_OS_AUX, COD_OS_COMPLETO, SUBTITULO, QTDE_PECAS, TITULO, "
        "COD_TP_SERVICO, TIPO_SERVICO, NOME_MAQ_PP_ANTERIOR, DT_CONCLU_PP_ANTERIOR, N_DESENHO, POSICAO_DESENHO, "
        "REVISAO_DESENHO) values (:E, :T, 1, :P, :S, 30, 'Tornear', 'Torno CNC', 500, 1, '500/1', 'Eixo', 12.5, "
        "'Eixo de transmissão', :TP, 'Torneamento', 'Serra', '2024-03-01 08:05', 'DES-1020 ', '2', 'B')",
        {{"E", empresa}, {"T", codigo}, {"P", processo}, {"S", posicao}, {"TP", tipo}});
  }
  // `processo` must be the code given to Tarefa, since the open report finds its task through it.
  void Aberto(const std::string& processo) {
    // Static, so the codes go on rising from one test to the next in the same run and no two
    // reports share one.
    static int codigo = 0;
    Sql("insert into TAPONTA_ABERTO (COD_EMPRESA, CODIGO, CONNECT_ORIGEM, COD_BARR, COD_MAQUINA) values (1, :C, 0, :P, "
        "1)",
        {{"C", ++codigo}, {"P", processo}});
  }
};

// ---- sub-orders not started ----------------------------------------------------------

TEST_F(Filas, SubOrdersWithoutAReportSinceTwoThousandAreNotStarted) {
  // The order supplies the title, the client and the expected date used in the lines. Its 17:00
  // must not appear, as LINHA_03 shows the day alone.
  Ordem(500, EncodeDateTime(2024, 4, 2, 17, 0, 0, 0));
  struct Caso {
    int codigo;
    Value ultimo;
  };
  // The limit is the first instant of 2000: case 1, one second earlier, is still listed and case
  // 2, exactly on it, is not. Case 3 has no report at all. The expected order 3, 4, 1 differs from
  // the order of insertion, so it has to come from the query.
  const Caso casos[] = {
      {1, test::Quando(1999, 12, 31, 23, 59, 59)},
      {2, test::Quando(2000, 1, 1, 0, 0)},
      {3, Value()},
      {4, test::Quando(1999, 6, 1, 8, 0)},
  };
  for (const Caso& c : casos) {
    // The subtitle holds a line break to show that LINHA_01 passes it through unchanged.
    Sql("insert into TOS_AUX (COD_EMPRESA, COD_OS, CODIGO, COD_OS_COMPLETO, SUBTITULO) values (1, 500, :C, :O, :S)",
        {{"C", c.codigo}, {"O", "500/" + std::to_string(c.codigo)}, {"S", "Eixo\r\nusinado"}});
    Sql("insert into TKPI_OS_AUX (COD_EMPRESA, COD_OS, COD_OS_AUX, PCP_OS_DT_ULTIMO_APONT) values (1, 500, :C, :U)",
        {{"C", c.codigo}, {"U", c.ultimo}});
  }
  const MemTable t = Lista({"naoiniciada"});
  EXPECT_EQ(Colunas(t), (std::vector<std::string>{"COD_EMPRESA", "COD_OS", "COD_OS_AUX", "PCP_OS_DT_ULTIMO_APONT",
                                                  "TITULO", "CLIENTE", "DT_APROVACAO", "DT_PREVISTA", "TITULO_1",
                                                  "COD_OS_COMPLETO", "SUBTITULO", "CAMPO_01", "CAMPO_02", "CAMPO_03",
                                                  "CAMPO_04", "LINHA_01", "LINHA_02", "LINHA_03", "LINHA_04"}));
  EXPECT_EQ(Tipo(t, "CAMPO_01"), FieldType::dtInt32);
  // The width is a count of characters; the test on composed lines fills such a column up to it.
  EXPECT_EQ(t.Columns()[t.ColumnIndex("LINHA_01")].size, 350);
  // Never reported first, then the oldest report.
  EXPECT_EQ(Inteiros(t, "COD_OS_AUX"), (std::vector<int64_t>{3, 4, 1}));
  EXPECT_EQ(t.Get(0, "TITULO_1").AsString(), "Ordem 500");
  EXPECT_EQ(t.Get(0, "LINHA_01").AsString(), "OS: 500/3 - Eixo\r\nusinado");
  EXPECT_EQ(t.Get(0, "LINHA_02").AsString(), "Cliente: Metalúrgica Vale do Aço");
  EXPECT_EQ(t.Get(0, "LINHA_03").AsString(), "Dt. Entrega Prev.: 02/04/2024");
  EXPECT_EQ(t.Get(0, "LINHA_04").AsString(), "");
  // The unused CAMPO columns are null, whereas the unused LINHA_04 above is an empty text.
  EXPECT_TRUE(t.Get(0, "CAMPO_01").IsNull());

  // A list answer carries no parameters.
  const ProtMsg r = UmaResposta(Executar<H>(kTipo, {"naoiniciada", "1", "2", "3"}), "naoiniciada.result");
  // The request did carry three parameters, so an empty sum means that none of them was copied
  // into the answer.
  EXPECT_EQ(r.Parametro1 + r.Parametro2 + r.Parametro3, "");
}

// ---- queues ---------------------------------------------------------------------------

TEST_F(Filas, AQueuesStatusIsItsLastFlagThatHolds) {
  // The flags are read in the order idle (1), bottleneck (2), bottleneck former (3), and a later
  // one replaces an earlier one. So {1, 1, 0} gives 2 and {1, 1, 1} gives 3, while no flag at all
  // gives 0.
  struct Caso {
    int ociosidade, gargalo, formador;
    int64_t status;
  };
  const Caso casos[] = {{0, 0, 0, 0}, {1, 0, 0, 1}, {1, 1, 0, 2}, {0, 1, 0, 2}, {1, 1, 1, 3}, {0, 0, 1, 3}};
  int codigo = 0;
  for (const Caso& c : casos) {
    // Type codes are the case's position plus one. The check below relies on it to get from a row
    // back to its case: code 6 is casos[5].
    ++codigo;
    TipoServico(codigo, "Tipo " + std::to_string(codigo), c.ociosidade, c.gargalo, c.formador);
    // The sequence falls as the code rises: codes 1 to 6 get 9 down to 4. Sorting by code or by
    // insertion would give the opposite of the expected order.
    Sql("insert into TCFG_FILA_DDO (COD_EMPRESA, COD_TP_MAQU, SEQUENCIA) values (1, :C, :S)",
        {{"C", codigo}, {"S", 10 - codigo}});
  }
  const MemTable t = Lista({"filas"});
  // Ordered by the settings' sequence.
  EXPECT_EQ(Inteiros(t, "COD_TP_MAQU"), (std::vector<int64_t>{6, 5, 4, 3, 2, 1}));
  for (size_t r = 0; r < t.RowCount(); ++r) {
    const Caso& c = casos[t.Get(r, "COD_TP_MAQU").AsInteger() - 1];
    SCOPED_TRACE(r);
    EXPECT_EQ(t.Get(r, "CAMPO_04").AsInteger(), c.status);
    EXPECT_EQ(t.Get(r, "CAMPO_01").AsInteger(), t.Get(r, "COD_TP_MAQU").AsInteger());
  }
}

TEST_F(Filas, TheQueuesListTypesWithMachinesTheirTasksAndTheirSettings) {
  TipoServico(1, "Torneamento", 0, 0, 0);
  TipoServico(2, "Fresamento", 0, 1, 0);
  // Only type 2 gets settings, so the two rows show the list with and without them. The times have
  // three decimals to exercise the rounding to two: 0.756 shows as 0,76 and 0.125 as 0,13.
  // TEMPO_TAKT is the value shown as "Tempo de Ciclo".
  Sql("insert into TCFG_FILA_DDO (COD_EMPRESA, COD_TP_MAQU, QTDE_MAXIMA_OP_FILA, QTDE_MINIMA_OP_FILA, "
      "QTDE_MAXIMA_HRS_FILA, TEMPO_TAKT, TEMPO_DESPERDICIO, SEQUENCIA) values (1, 2, 8, 2, 40, 0.756, 0.125, 1)");
  // Types that are not listed: inactive, a stop reason, outsourced, without
  // a machine with indicators, of another company.
  TipoServico(3, "Inativo", 0, 0, 0);
  Sql("update TTP_MAQU set INATIVO = 1 where CODIGO = 3");
  TipoServico(4, "Parada", 0, 0, 0);
  Sql("update TTP_MAQU set MOTIVO_PARADA = 1 where CODIGO = 4");
  TipoServico(5, "Terceiros", 0, 0, 0);
  Sql("update TTP_MAQU set SERVICO_TERCEIRO = 1 where CODIGO = 5");
  TipoServico(6, "Sem máquina", 0, 0, 0, 0);
  // This machine has no TKPI_MAQUINA row, and having a machine without one is not enough for type
  // 6 to be listed.
  Sql("insert into TMAQUINA (COD_EMPRESA, CODIGO, NOME, COD_TP_MAQUINA) values (1, 699, 'Sem indicadores', 6)");
  Sql("insert into TTP_MAQU (COD_EMPRESA, CODIGO, TIPO) values (2, 1, 'Outra empresa')");
  Sql("insert into TKPI_TP_MAQU (COD_EMPRESA, COD_TP_MAQU) values (2, 1)");
  // The queue counts every company's tasks of the type.
  Tarefa(1, 2, 1, "1001");
  // This task belongs to company 3 and still counts: type 2 is expected to show two operations in
  // its queue, not one.
  Tarefa(2, 2, 2, "1002", 3);
  Tarefa(3, 1, 1, "1003");

  const MemTable t = Lista({"filas"});
  EXPECT_EQ(Colunas(t), (std::vector<std::string>{"COD_TP_MAQU",
                                                  "NOME_TP_MAQU",
                                                  "QTDE_MAXIMA_OP_FILA",
                                                  "QTDE_MINIMA_OP_FILA",
                                                  "QTDE_MAXIMA_HRS_FILA",
                                                  "QTDE_OP_FILA",
                                                  "QTDE_OP_FILA_HORAS",
                                                  "TEMPO_CICLO",
                                                  "TEMPO_DESPERDICIO",
                                                  "TEMPO_ESPERA_MEDIO",
                                                  "QTDE_HRS_MEDIA_FILA",
                                                  "PREVISAO_OCIOSIDADE",
                                                  "GARGALO",
                                                  "FORMADOR_GARGALO",
                                                  "CAMPO_01",
                                                  "CAMPO_02",
                                                  "CAMPO_03",
                                                  "CAMPO_04",
                                                  "LINHA_01",
                                                  "LINHA_02",
                                                  "LINHA_03",
                                                  "LINHA_04"}));
  // PostgreSQL puts nulls last in an ascending sort unless told otherwise, so the null-first order
  // expected next must be asked for explicitly or come from replacing the null.
  EXPECT_EQ(Tipo(t, "QTDE_OP_FILA"), FieldType::dtInt32);
  // The type without settings has no sequence and comes first.
  ASSERT_EQ(Inteiros(t, "COD_TP_MAQU"), (std::vector<int64_t>{1, 2}));
  EXPECT_TRUE(t.Get(0, "QTDE_MAXIMA_OP_FILA").IsNull());
  // CAMPO_02 and CAMPO_03 carry the settings' minimum and maximum, 2 and 8 for type 2. Without
  // settings they are 0, although the maximum's own column stays null.
  EXPECT_EQ(Inteiros(t, "CAMPO_02"), (std::vector<int64_t>{0, 2}));
  EXPECT_EQ(Inteiros(t, "CAMPO_03"), (std::vector<int64_t>{0, 8}));
  EXPECT_EQ(Inteiros(t, "CAMPO_04"), (std::vector<int64_t>{0, 2}));
  // A missing maximum leaves a gap in the text rather than a zero, while the missing times below
  // read 0,00. The average of 1,00 fits the one task on the type's one machine, not the 2 stored
  // as QTDE_OP_FILA for that machine.
  EXPECT_EQ(t.Get(0, "LINHA_02").AsString(),
            "Nº Operações Máximas por Recurso :  - Nº Operações Médias por Recurso : 1,00");
  EXPECT_EQ(t.Get(0, "LINHA_04").AsString(), "Tempo de Ciclo : 0,00 - Tempo de Desperdicio : 0,00");
  EXPECT_EQ(t.Get(1, "LINHA_01").AsString(), "Fresamento");
  EXPECT_EQ(t.Get(1, "LINHA_02").AsString(),
            "Nº Operações Máximas por Recurso : 8 - Nº Operações Médias por Recurso : 2,00");
  EXPECT_EQ(t.Get(1, "LINHA_03").AsString(), "Qtde.Operações na Fila: 2 - Qtde. Horas na Fila: 2,50");
  EXPECT_EQ(t.Get(1, "LINHA_04").AsString(), "Tempo de Ciclo : 0,76 - Tempo de Desperdicio : 0,13");
}

TEST_F(Filas, TheMachinesAreTheFirstHundredActiveOnesByNameWithTheRequestsParameters) {
  // Of 102 machines, number 1 is inactive, which leaves 101, one more than the list holds. Codes 2
  // to 101 are expected and 102 is cut off.
  for (int m = 1; m <= 102; ++m) {
    char nome[16];
    // The zero padding makes the order by name agree with the order by code; without it "Máquina
    // 10" would sort before "Máquina 2". The accented letter takes two bytes in UTF-8, so the
    // longest name needs 13 bytes with its terminator and fits.
    std::snprintf(nome, sizeof nome, "Máquina %03d", m);
    // The other machines get a null flag, which this list takes as active. The machine count
    // behind the scheduled list treats null the other way and leaves such a machine out.
    Sql("insert into TMAQUINA (COD_EMPRESA, CODIGO, NOME, INATIVO) values (1, :M, :N, :I)",
        {{"M", m}, {"N", std::string(nome)}, {"I", m == 1 ? Value(1) : Value()}});
    Sql("insert into TKPI_MAQUINA (COD_EMPRESA, COD_MAQUINA) values (1, :M)", {{"M", m}});
  }
  const ProtMsg r = UmaResposta(Executar<H>(kTipo, {"filas.recurso", "a", "b", "c"}), "filas.recurso.result");
  EXPECT_EQ(r.Parametro1, "a");
  EXPECT_EQ(r.Parametro2, "b");
  EXPECT_EQ(r.Parametro3, "c");
  const MemTable t = test::Tabela(r.Mensagem);
  EXPECT_EQ(Colunas(t),
            (std::vector<std::string>{"CODIGO", "NOME", "SENSORIZADA", "INFORMAR_TP_SERVICO", "MAQ_DESASSISTIDA",
                                      "APONT_SIMULT", "QTDE_OP_FILA", "QTDE_HRS_MEDIA_FILA", "TEMPO_ESPERA_MEDIO",
                                      "GARGALO", "PREVISAO_OCIOSIDADE", "FORMADOR_GARGALO", "SEQUENCIA"}));
  ASSERT_EQ(t.RowCount(), 100u);
  EXPECT_EQ(t.Get(0, "CODIGO").AsInteger(), 2);
  EXPECT_EQ(t.Get(99, "CODIGO").AsInteger(), 101);
  EXPECT_EQ(t.Get(0, "QTDE_OP_FILA").AsInteger(), 0);
  // A null could also read as 0 through AsInteger, so this check is what proves that the answer
  // holds a real zero.
  EXPECT_FALSE(t.Get(0, "QTDE_OP_FILA").IsNull());
}

// ---- tasks in execution and scheduled -------------------------------------------------

TEST_F(Filas, TheTypesTasksInExecutionHaveAnOpenReportAndTheScheduledOnesNot) {
  Tarefa(1, 7, 0, "2001");  // in execution
  Aberto("2001");
  Tarefa(2, 7, 0, "2002");  // position 0 without a report: in neither
  Tarefa(3, 7, 2, "2003");
  Tarefa(4, 7, 1, "2004");
  Tarefa(5, 7, 3, "2005");  // a report open: not scheduled
  Aberto("2005");
  Tarefa(6, 8, 1, "2006");  // another type
  Tarefa(7, 7, 4, "OP-7");
  // A date in 1999 is shown as no report, just like the null given to task 7. The null operation
  // sequence of task 7 comes out as "OP:0".
  Sql("update TLISTA_TAREFA set DT_CONCLU_PP_ANTERIOR = '1999-12-31 23:00' where CODIGO = 3");
  Sql("update TLISTA_TAREFA set DT_CONCLU_PP_ANTERIOR = null, SEQ_OPERACAO = null where CODIGO = 7");

  // The type is the second parameter, so the first is sent empty to keep it in its place.
  const MemTable e = Lista({"operacao.execucao", "", "7"});
  std::vector<std::string> colunas = {"COD_EMPRESA",
                                      "TAREFA_CODIGO",
                                      "TAREFA_SEQUENCIA",
                                      "TAREFA_TRAVADA",
                                      "CODIGO",
                                      "OPERACAO_CODIGO",
                                      "OPERACAO_NOME",
                                      "COD_OS",
                                      "COD_OS_AUX",
                                      "COD_OS_COMPLETO",
                                      "SUBTITULO",
                                      "QTDE_PECAS",
                                      "TITULO",
                                      "OBS",
                                      "COD_TP_SERVICO",
                                      "TIPOSERVICO",
                                      "TP_MAQUINA_ID",
                                      "TP_MAQUINA_NOME",
                                      "MAQUINA_TRAVADA",
                                      "MAQUINA_TRAVADA_CODIGO",
                                      "NOME_MAQUINA",
                                      "COD_MAQUINA_PP_ANTERIOR",
                                      "NOME_MAQ_PP_ANTERIOR",
                                      "TAPONTAMENTO_INI_DATA",
                                      "TAPONTAMENTO_FIM_DATA",
                                      "N_DESENHO",
                                      "POSICAO_DESENHO",
                                      "REVISAO_DESENHO",
                                      "LINHA_01",
                                      "LINHA_02",
                                      "LINHA_03",
                                      "LINHA_04"};
  EXPECT_EQ(Colunas(e), colunas);
  EXPECT_EQ(Tipo(e, "TAREFA_TRAVADA"), FieldType::dtInt32);
  // Task 5 also has an open report but stands at position 3, so it is in neither list: being in
  // execution takes both position 0 and an open report.
  ASSERT_EQ(Inteiros(e, "TAREFA_CODIGO"), std::vector<int64_t>{1});
  EXPECT_EQ(e.Get(0, "LINHA_01").AsString(), "OS: 500/1-Eixo-Qtde.: 12,50");
  // The drawing's revision comes before its position, "(B)(2)", and the 30 is SEQ_OPERACAO.
  EXPECT_EQ(e.Get(0, "LINHA_02").AsString(), "OP:30-[DES-1020(B)(2)]-Torneamento-Nº Proc.:2001");
  EXPECT_EQ(e.Get(0, "LINHA_03").AsString(), "Ultimo Apontamento: 01/03/24 08:05 Maquina: Serra");
  EXPECT_EQ(e.Get(0, "LINHA_04").AsString(), "Máquina: Torno CNC");

  const MemTable p = Lista({"operacao.programado", "", "7"});
  // Both lists have 32 columns and differ in these three places: the start date moves ahead of the
  // previous machine's code and name, and the name column is spelled differently.
  colunas[21] = "TAPONTAMENTO_INI_DATA";
  colunas[22] = "COD_MAQUINA_PP_ANTERIOR";
  colunas[23] = "NOME_MAQUINA_PP_ANTERIOR";
  EXPECT_EQ(Colunas(p), colunas);
  // The order follows the position on the list: task 4 is at 1, task 3 at 2 and task 7 at 4.
  ASSERT_EQ(Inteiros(p, "TAREFA_CODIGO"), (std::vector<int64_t>{4, 3, 7}));
  EXPECT_EQ(p.Get(0, "LINHA_03").AsString(), "Ultimo Apontamento: 01/03/24 08:05 Maquina: Serra");
  EXPECT_EQ(p.Get(1, "LINHA_03").AsString(), "Sem Apontamento ");
  EXPECT_EQ(p.Get(2, "LINHA_03").AsString(), "Sem Apontamento ");
  // A process code that is no integer is shown as stored.
  EXPECT_EQ(p.Get(2, "LINHA_02").AsString(), "OP:0-[DES-1020(B)(2)]-Torneamento-Nº Proc.:OP-7");

  // A type that is no integer lists nothing.
  EXPECT_EQ(Lista({"operacao.programado", "", "sete"}).RowCount(), 0u);
  // A missing type parameter gives an empty list too, not the tasks of every type.
  EXPECT_EQ(Lista({"operacao.execucao"}).RowCount(), 0u);
}

TEST_F(Filas, TheScheduledListShowsThreeTasksPerActiveMachineAndAtLeastThirty) {
  // Forty tasks are more than the largest limit tried, so the row count shows the limit and not
  // the supply.
  for (int k = 1; k <= 40; ++k) Tarefa(k, 7, k, std::to_string(3000 + k));
  struct Caso {
    int maquinas;
    size_t linhas;
  };
  // The limit is three times the active machines but never below 30: 9 machines would give 27 and
  // are raised to 30, 12 give 36.
  for (const Caso& c : {Caso{0, 30}, Caso{9, 30}, Caso{12, 36}}) {
    SCOPED_TRACE(c.maquinas);
    // The rows of the case before have to go, since the same codes, 90 to 92 included, are
    // inserted again.
    Sql("delete from TMAQUINA");
    for (int m = 1; m <= c.maquinas; ++m)
      Sql("insert into TMAQUINA (COD_EMPRESA, CODIGO, NOME, COD_TP_MAQUINA, INATIVO) values (1, :M, 'M', 7, 0)",
          {{"M", m}});
    // Neither an inactive machine nor one whose flag is unknown counts.
    Sql("insert into TMAQUINA (COD_EMPRESA, CODIGO, NOME, COD_TP_MAQUINA, INATIVO) values (1, 90, 'M', 7, 1), "
        "(1, 91, 'M', 7, null), (2, 92, 'M', 7, 0)");
    // If one of the three extra machines were counted, the last case would have 13 machines and
    // return 39 rows instead of 36.
    EXPECT_EQ(Lista({"operacao.programado", "", "7"}).RowCount(), c.linhas);
  }
}

// ---- late operations -----------------------------------------------------------------

TEST_F(Filas, UrgentUnfinishedOperationsAreLateToStartUntilAStartIsRecorded) {
  struct Caso {
    int codigo;
    int urgencia;
    int finalizado;
    Value inicio;
  };
  // Urgency 1 and 2 qualify, 0 and 3 do not, and case 5 drops out because its process is finished.
  // A recorded start moves case 6 to the list of late ends. The start of case 7, in 1902, counts
  // as none, so it stays among the late starts.
  const Caso casos[] = {
      {1, 1, 0, Value()},
      {2, 2, 0, Value()},
      {3, 3, 0, Value()},
      {4, 0, 0, Value()},
      {5, 2, 1, Value()},
      {6, 1, 0, test::Quando(2024, 3, 4, 7, 0)},
      {7, 2, 0, test::Quando(1902, 9, 27, 0, 0)},  // before day 1000
      {8, 3, 0, test::Quando(2024, 3, 4, 7, 0)},
  };
  for (const Caso& c : casos) {
    Tarefa(c.codigo, 7, c.codigo, std::to_string(4000 + c.codigo));
    Sql("update TLISTA_TAREFA set NIVEL_URGENCIA = :U, APONTAMENTO_DATA_INI = :I where CODIGO = :C",
        {{"U", c.urgencia}, {"I", c.inicio}, {"C", c.codigo}});
    // Both expected dates get the case's code as their hour, which fixes the order within one
    // urgency: case 2 at 02:00 comes before case 7 at 07:00, and case 1 follows despite its
    // earlier hour because its urgency is lower.
    Sql("update TPRO_PRO set FINALIZADO = :F, DT_INCIO_PREVISTO = :D, DT_TERMINO_PREVISTO = :D where CODIGO = :P",
        {{"F", c.finalizado},
         {"D", Value::FromDateTime(EncodeDateTime(2024, 3, 1, c.codigo, 0, 0, 0))},
         {"P", std::to_string(4000 + c.codigo)}});
  }
  // The most urgent first, then by the expected date.
  const std::pair<const char*, std::vector<int64_t>> listas[] = {{"inicio.atrasado", {2, 7, 1}},
                                                                 {"termino.atrasado", {6}}};
  for (const auto& [lista, esperados] : listas) {
    SCOPED_TRACE(lista);
    const MemTable t = Lista({lista});
    std::vector<int64_t> codigos;
    // CODIGO is the process code as text; taking off 4000 gives back the case's number.
    for (size_t r = 0; r < t.RowCount(); ++r) codigos.push_back(std::stoi(t.Get(r, "CODIGO").AsString()) - 4000);
    EXPECT_EQ(codigos, esperados);
  }
}

TEST_F(Filas, TheLateListsCarryTheirColumnsOneRowPerProcessAndTheirLines) {
  Tarefa(1, 7, 1, "5001");
  // A second task on machine 2 for the same process, copied from the first one. Joining tasks to
  // processes would yield two rows, and the list must return one.
  Sql("insert into TLISTA_TAREFA (COD_EMPRESA, CODIGO, COD_MAQUINA, COD_OPERACAO, SEQUENCIA, SEQ_OPERACAO, COD_OS, "
      "COD_OS_AUX, COD_OS_COMPLETO, SUBTITULO, TIPO_SERVICO, TITULO, NOME_MAQ_PP_ANTERIOR, DT_CONCLU_PP_ANTERIOR) "
      "select COD_EMPRESA, 2, 2, COD_OPERACAO, 5, SEQ_OPERACAO, COD_OS, COD_OS_AUX, COD_OS_COMPLETO, SUBTITULO, "
      "TIPO_SERVICO, TITULO, NOME_MAQ_PP_ANTERIOR, DT_CONCLU_PP_ANTERIOR from TLISTA_TAREFA where CODIGO = 1");
  Sql("update TLISTA_TAREFA set NIVEL_URGENCIA = 1");
  Sql("update TPRO_PRO set DT_INCIO_PREVISTO = '2024-03-02 06:30:15' where CODIGO = '5001'");
  const MemTable t = Lista({"inicio.atrasado"});
  EXPECT_EQ(Colunas(t), (std::vector<std::string>{"COD_EMPRESA",
                                                  "CODIGO",
                                                  "SEQ",
                                                  "COD_OS",
                                                  "COD_OS_AUX",
                                                  "COD_OS_COMPLETO",
                                                  "TIPOSERVICO",
                                                  "TITULO",
                                                  "SUBTITULO",
                                                  "NIVEL_URGENCIA",
                                                  "DT_CONCLU_PP_ANTERIOR",
                                                  "NOME_MAQ_PP_ANTERIOR",
                                                  "DT_INCIO_PREVISTO",
                                                  "CAMPO_01",
                                                  "CAMPO_02",
                                                  "CAMPO_03",
                                                  "CAMPO_04",
                                                  "LINHA_01",
                                                  "LINHA_02",
                                                  "LINHA_03",
                                                  "LINHA_04"}));
  ASSERT_EQ(t.RowCount(), 1u);  // two machines, one process
  EXPECT_EQ(t.Get(0, "LINHA_01").AsString(), "OS : 500/1 - Eixo");
  // The sequence shown is SEQ_OPERACAO, 30 for both tasks. Their positions, 1 and 5, do not
  // appear.
  EXPECT_EQ(t.Get(0, "LINHA_02").AsString(), "Nº Proc.: 5001 - Seq.: 30 - Torneamento");
  EXPECT_EQ(t.Get(0, "LINHA_03").AsString(), "Dt. Inicio Previsto : 02/03/2024 06:30:15");
  EXPECT_EQ(t.Get(0, "LINHA_04").AsString(), "Último Apontamento : 01/03/2024 08:05:00 - Serra");

  // With a start recorded the process leaves the first list and enters the second.
  // DT_TERMINO_PREVISTO was not set in this test, so both dates in the lines are now missing.
  Sql("update TLISTA_TAREFA set APONTAMENTO_DATA_INI = '2024-03-04 07:00', DT_CONCLU_PP_ANTERIOR = null");
  const MemTable fim = Lista({"termino.atrasado"});
  // This is the column that sets the two lists apart; at the same place the other one has
  // DT_INCIO_PREVISTO.
  EXPECT_EQ(UpperCase(fim.Columns()[12].name), "DT_TERMINO_PREVISTO");
  ASSERT_EQ(fim.RowCount(), 1u);
  // Null dates show as the date type's zero.
  EXPECT_EQ(fim.Get(0, "LINHA_03").AsString(), "Dt. Término Previsto : 30/12/1899 00:00:00");
  // Unlike the lists by type, which say "Sem Apontamento", this line keeps its form and still
  // names the machine.
  EXPECT_EQ(fim.Get(0, "LINHA_04").AsString(), "Último Apontamento : 30/12/1899 00:00:00 - Serra");

  // At most 20, the most urgent first.
  for (int k = 10; k < 40; ++k) Tarefa(k, 7, k, std::to_string(6000 + k));
  // Codes 10 to 39 make thirty late starts, ten more than the list shows.
  Sql("update TLISTA_TAREFA set NIVEL_URGENCIA = 2, APONTAMENTO_DATA_INI = null where CODIGO >= 10");
  const MemTable muitos = Lista({"inicio.atrasado"});
  EXPECT_EQ(muitos.RowCount(), 20u);
  EXPECT_EQ(muitos.Get(0, "NIVEL_URGENCIA").AsInteger(), 2);
}

TEST_F(Filas, ComposedLinesStopAtTheirColumnsWidthWithoutSplittingACharacter) {
  Tarefa(1, 7, 1, "5001");
  // The text stored below has 500 characters, so both source columns are widened first to take it
  // whole; the cut then has to happen when the line is composed.
  Sql("alter table TLISTA_TAREFA alter column SUBTITULO type varchar(600)");
  Sql("alter table TLISTA_TAREFA alter column NOME_MAQUINA type varchar(600)");
  // 250 one-byte letters are followed by 250 two-byte ones. In the scheduled LINHA_01 the prefix
  // "OS: 500/1-" takes 10 characters and the x's 250, so the cut at 350 falls after the 90th "ã".
  // Counting bytes instead would stop at 305 characters.
  std::string longo(250, 'x');
  for (int k = 0; k < 250; ++k) longo += "ã";
  Sql("update TLISTA_TAREFA set SUBTITULO = :S, NOME_MAQUINA = :S, NIVEL_URGENCIA = 1", {{"S", longo}});
  // Counts characters in UTF-8 by skipping the continuation bytes, whose top two bits are 10.
  const auto caracteres = [](const std::string& s) {
    size_t n = 0;
    for (unsigned char c : s) n += (c & 0xC0) != 0x80;
    return n;
  };
  struct Caso {
    const char* acao;
    const char* linha;
  };
  for (const Caso& c : {Caso{"operacao.programado", "LINHA_01"}, Caso{"operacao.programado", "LINHA_04"},
                        Caso{"inicio.atrasado", "LINHA_01"}}) {
    SCOPED_TRACE(std::string(c.acao) + " " + c.linha);
    // The task must qualify for both actions: position 1 without an open report makes it
    // scheduled, urgency 1 without a start makes it late. The type parameter matters to the
    // scheduled list; the late one returns its row with it all the same.
    const MemTable t = Lista({c.acao, "", "7"});
    ASSERT_EQ(t.RowCount(), 1u);
    const std::string texto = t.Get(0, c.linha).AsString();
    EXPECT_EQ(caracteres(texto), 350u);
    // The last two bytes form a whole "ã", so the cut did not leave half a character.
    EXPECT_EQ(texto.substr(texto.size() - 2), "ã");
  }
}

TEST_F(Filas, OtherRequestsGetNoAnswerAndADatabaseErrorOneLineInTheErrorFile) {
  // An unknown action and a foreign message type both end in no answer at all, not in an error
  // message to the sender.
  EXPECT_TRUE(Executar<H>(kTipo, {"filas.todas"}).empty());
  EXPECT_TRUE(Executar<H>("supervisor.servicos", {"filas"}).empty());
  // Without this table the queue query fails. The sender again gets nothing, and the error file is
  // the one place where the failure shows.
  Sql("drop table TKPI_TP_MAQU");
  EXPECT_TRUE(Executar<H>(kTipo, {"filas"}).empty());
  // The file goes by the handler's name with an extra T in front.
  const std::string erros = Erros("TThreadMensagemServicoSupervisorFilas");
  EXPECT_NE(erros.find("Bloco: filas Execute Error : "), std::string::npos) << erros;
  // One line break in the text read means one entry: the two ignored requests above logged
  // nothing, and the database's message was not spread over several lines.
  EXPECT_EQ(std::count(erros.begin(), erros.end(), '\n'), 1) << erros;
}

}  // namespace
}  // namespace vyn
