// The task lists as each kind of client reads them, and the display lines of
// one task.
#include "production/view_lista_tarefa.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "core/datetime.h"
#include "support/database_helpers.h"
#include "support/fixtures.h"

namespace vyn {
namespace {

using Fields = std::vector<std::pair<std::string, Value>>;

// A date value to the minute, with the seconds at 0; without h and n it is midnight.
Value Data(int y, int m, int d, int h = 0, int n = 0) { return Value::FromDateTime(EncodeDateTime(y, m, d, h, n, 0)); }

// A task row of the operator list with every field the lines read.
Fields Tarefa() {
  // Drawing number and position carry blanks on purpose: the lines must show [D-100(B)(3)]. The
  // setup time is a date value while the other two times are text, so they are formatted
  // differently. CODIGO and OPERACAO_CODIGO differ, which shows which of them each placeholder
  // takes.
  Fields f = {{"COD_EMPRESA", 1},
              {"TAREFA_CODIGO", 7},
              {"TAREFA_SEQUENCIA", 2},
              {"CODIGO", "P100"},
              {"OPERACAO_CODIGO", 10},
              {"COD_OS_COMPLETO", "100/1"},
              {"SUBTITULO", "Eixo"},
              {"QTDE_PECAS", 12.5},
              {"TITULO", "Eixo de transmissão"},
              {"TIPOSERVICO", "Torneamento"},
              {"MAQUINA_TRAVADA", Value()},
              {"MAQUINA_NOME", "Torno 2"},
              {"NOME_MAQUINA_PP_ANTERIOR", "Serra"},
              {"TAPONTAMENTO_INI_DATA", Data(2024, 3, 1, 7, 0)},
              {"TAPONTAMENTO_FIM_DATA", Data(2000, 1, 1, 8, 5)},
              {"N_DESENHO", " D-100 "},
              {"POSICAO_DESENHO", "3 "},
              {"REVISAO_DESENHO", "B"},
              {"TEMPO_SETUP_TIME", Value::FromDateTime(EncodeTime(1, 30, 0))},
              {"ESTIMATIVA_TIME_UNI", "00:05:00"},
              {"TOTAL_HRS_TIME", "02:30:00"}};
  // The letters A and S tell the two groups apart, and number 10 shows that the placeholder ending
  // in _1 does not also catch the one ending in _10.
  for (int k = 1; k <= 10; ++k) {
    f.emplace_back("OS_CAMPO_ADICIONAL_" + std::to_string(k), "A" + std::to_string(k));
    f.emplace_back("SERVICO_CAMPO_ADICIONAL_" + std::to_string(k), "S" + std::to_string(k));
  }
  return f;
}

// A row of the dashboard lists as the dashboard dataset holds it.
Fields Painel() {
  // There is no quantity column here, so a mask asking for [OS_QTDE] meets a field the row does
  // not have.
  return {{"COD_EMPRESA", 1},
          {"COD_OS_COMPLETO", "100/1"},
          {"ITEM_NOME", "Eixo de transmissão"},
          {"SUBTITULO", "Eixo"},
          {"N_DESENHO", " 123 "},
          {"REVISAO_DESENHO", "B"},
          {"POSICAO_DESENHO", "4"},
          {"COD_OPERACAO", "P100"},
          {"TIPO_SERVICO", "Tornear"},
          {"CLIENTE_NOME", "Metalúrgica Sul"},
          {"ORCAMENTO_NUMERO", "ORC-42"}};
}

// Picks the column type from the position of the alternative the Value holds, so the numbers must
// follow the order of those alternatives. Whatever is not listed becomes a text column.
FieldType TipoDe(const Value& v) {
  switch (v.Raw().index()) {
    case 2: return FieldType::dtInt32;
    case 3: return FieldType::dtDouble;
    case 5: return FieldType::dtDateTime;
    default: return FieldType::dtAnsiString;
  }
}

// One row: the base fields with `mudar` applied and `sem` left out.
MemTable Linha(Fields base, const Fields& mudar = {}, const std::vector<std::string>& sem = {}) {
  // A change to a field already in the base replaces its value in place; an unknown name is added
  // at the end as a new column.
  for (const auto& [nome, valor] : mudar) {
    bool achou = false;
    for (auto& f : base)
      if (f.first == nome) f.second = valor, achou = true;
    if (!achou) base.emplace_back(nome, valor);
  }
  MemTable t;
  MemTable::Row row;
  for (const auto& [nome, valor] : base) {
    // Leaving out comes after the changes, so a name given in both lists ends up absent. An absent
    // column is not the same as a null value: the terminal lines throw on the first and accept the
    // second.
    if (std::find(sem.begin(), sem.end(), nome) != sem.end()) continue;
    // Column and value are added in the same step, which keeps the row aligned with the columns.
    // The size of 400 holds the longest text in the cases.
    t.AddColumn({nome, TipoDe(valor), 400});
    row.push_back(valor);
  }
  t.AppendRow(row);
  return t;
}

const double kNaN = std::numeric_limits<double>::quiet_NaN();
// One millisecond in days, the unit of TDateTime.
const double kUmMs = 1.0 / kMSecsPerDay;

// Each case lists only what differs from Tarefa(), so an empty list means the base row itself. The
// expected text is the whole line, not a part of it.
struct Caso {
  const char* nome;
  Fields mudar;
  std::string esperado;
};

TEST(TaskLines, OrderAndOperationLines) {
  const std::string longo(400, 'x');
  // Quantities get two decimals, a decimal comma and no thousands separator: 1234.567 becomes
  // 1234,57. Text is read with the comma too. Null counts as 0,00, but NaN and unreadable text
  // leave the place empty, so an unknown quantity does not look like zero.
  const std::vector<Caso> linha1 = {
      {"plain", {}, "1 - OS: 100/1 - Eixo - Qtde.: 12,50"},
      {"rounded", {{"QTDE_PECAS", 1234.567}}, "1 - OS: 100/1 - Eixo - Qtde.: 1234,57"},
      {"null quantity", {{"QTDE_PECAS", Value()}, {"SUBTITULO", Value()}}, "1 - OS: 100/1 -  - Qtde.: 0,00"},
      {"no number", {{"QTDE_PECAS", kNaN}}, "1 - OS: 100/1 - Eixo - Qtde.: "},
      {"text quantity", {{"QTDE_PECAS", "2,5"}}, "1 - OS: 100/1 - Eixo - Qtde.: 2,50"},
      {"unreadable text", {{"QTDE_PECAS", "abc"}}, "1 - OS: 100/1 - Eixo - Qtde.: "},
      // The caller cuts lines to their column; the line is built whole.
      {"400 characters", {{"SUBTITULO", longo}}, "1 - OS: 100/1 - " + longo + " - Qtde.: 12,50"},
  };
  for (const Caso& c : linha1) {
    SCOPED_TRACE(c.nome);
    EXPECT_EQ(ViewListaTarefa::GetConnectLinha01(Linha(Tarefa(), c.mudar), 0), c.esperado);
  }
  // Number, revision and position are trimmed and joined as [number(revision)(position)], and the
  // brackets stay when all three are null. The operation number follows the quantity's rule: null
  // shows as 0, text that is no integer shows as nothing.
  const std::vector<Caso> linha2 = {
      {"plain", {}, "OP:10 - [D-100(B)(3)] - Torneamento - Nº Proc.:P100"},
      {"number as text", {{"OPERACAO_CODIGO", "20"}}, "OP:20 - [D-100(B)(3)] - Torneamento - Nº Proc.:P100"},
      {"nulls",
       {{"OPERACAO_CODIGO", Value()}, {"N_DESENHO", Value()}, {"REVISAO_DESENHO", Value()},
        {"POSICAO_DESENHO", Value()}, {"TIPOSERVICO", Value()}},
       "OP:0 - [()()] -  - Nº Proc.:P100"},
      {"no integer", {{"OPERACAO_CODIGO", "x"}}, "OP: - [D-100(B)(3)] - Torneamento - Nº Proc.:P100"},
  };
  for (const Caso& c : linha2) {
    SCOPED_TRACE(c.nome);
    EXPECT_EQ(ViewListaTarefa::GetConnectLinha02(Linha(Tarefa(), c.mudar), 0), c.esperado);
  }
}

TEST(TaskLines, TheLastReportLineStartsIn2000) {
  const std::string ultimo = "Ultimo Apontamento: 01/01/00 08:05 Maquina: Serra";
  // The date decides whether there is a report at all: from 1 January 2000 on it is shown, while
  // anything earlier, null, unreadable or outside the calendar gives "Sem Apontamento" and no
  // exception. The year has two digits, so 9999 shows as 99. A null machine name leaves the end of
  // the line empty.
  const std::vector<Caso> casos = {
      {"last day of 1999", {{"TAPONTAMENTO_FIM_DATA", Data(1999, 12, 31, 23, 59)}}, "Sem Apontamento"},
      {"first morning of 2000", {}, ultimo},
      {"null", {{"TAPONTAMENTO_FIM_DATA", Value()}}, "Sem Apontamento"},
      {"as text", {{"TAPONTAMENTO_FIM_DATA", "01/01/2000 08:05"}}, ultimo},
      {"text of no date", {{"TAPONTAMENTO_FIM_DATA", "ontem"}}, "Sem Apontamento"},
      {"empty text", {{"TAPONTAMENTO_FIM_DATA", ""}}, "Sem Apontamento"},
      {"beyond the calendar", {{"TAPONTAMENTO_FIM_DATA", Value::FromDateTime(1e12)}}, "Sem Apontamento"},
      {"no number", {{"TAPONTAMENTO_FIM_DATA", Value::FromDateTime(kNaN)}}, "Sem Apontamento"},
      {"year 9999",
       {{"TAPONTAMENTO_FIM_DATA", Data(9999, 12, 31, 23, 59)}, {"NOME_MAQUINA_PP_ANTERIOR", Value()}},
       "Ultimo Apontamento: 31/12/99 23:59 Maquina: "},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    EXPECT_EQ(ViewListaTarefa::GetConnectLinha03(Linha(Tarefa(), c.mudar), 0), c.esperado);
  }
}

TEST(TaskLines, TheFourthLineShowsTheLockAndTheTimes) {
  // tempo is the flag that asks for the times; the lock part does not depend on it.
  struct Caso4 {
    const char* nome;
    Fields mudar;
    bool tempo;
    std::string esperado;
  };
  // The leading blank belongs to the times and stays even when no lock comes before them.
  const std::string tempos = " Setup : 01:30:00 Unit.: 00:05:00 Total Op.: 02:30:00";
  // Only a flag of 1 counts as locked, as number or as text; 2 does not. A null setup time is
  // formatted as day 0 and gives 00:00:00, while the two text times are copied and a null leaves
  // them empty. A setup of -1e9 days cannot be formatted and is left blank.
  const std::vector<Caso4> casos = {
      {"nothing to show", {}, false, ""},
      {"locked", {{"MAQUINA_TRAVADA", 1}}, false, "Travada na Máquina: Torno 2"},
      {"locked flag as text", {{"MAQUINA_TRAVADA", "1"}}, false, "Travada na Máquina: Torno 2"},
      {"other flag", {{"MAQUINA_TRAVADA", 2}}, false, ""},
      {"times", {}, true, tempos},
      {"lock and times", {{"MAQUINA_TRAVADA", 1}}, true, "Travada na Máquina: Torno 2" + tempos},
      {"null times",
       {{"TEMPO_SETUP_TIME", Value()}, {"ESTIMATIVA_TIME_UNI", Value()}, {"TOTAL_HRS_TIME", Value()}},
       true,
       " Setup : 00:00:00 Unit.:  Total Op.: "},
      {"unformattable setup", {{"TEMPO_SETUP_TIME", Value::FromDateTime(-1e9)}}, true,
       " Setup :  Unit.: 00:05:00 Total Op.: 02:30:00"},
  };
  for (const Caso4& c : casos) {
    SCOPED_TRACE(c.nome);
    // A mask of blanks only counts as none.
    EXPECT_EQ(ViewListaTarefa::GetConnectLinha04(Linha(Tarefa(), c.mudar), 0, c.tempo, " \t "), c.esperado);
  }
  // Without a mask only the lock is read.
  const MemTable minima = Linha({{"MAQUINA_TRAVADA", Value()}});
  // The row has a single column, and reading any other would throw, so an empty result also proves
  // that the times are not touched when they are not asked for.
  EXPECT_EQ(ViewListaTarefa::GetConnectLinha04(minima, 0, false, ""), "");
}

TEST(TaskLines, TheTerminalMaskFillsEveryPlaceholder) {
  struct CasoMascara {
    const char* nome;
    std::string mascara;
    Fields mudar;
    std::string esperado;
  };
  const std::string longa(400, 'm');
  // Names match in any case, and text that is not a known placeholder stays as it is. [OP_NUMERO]
  // takes CODIGO and [OP_CODIGO] takes OPERACAO_CODIGO. [MAQUINA_TRAVADA] gives the machine's name
  // even though the lock flag is null here. The setup time is shown as date and time, and since it
  // has no day part it reads 30/12/99, day 0 of TDateTime. Semicolons turn into blanks after the
  // values are in, so "a;b" followed by ";fim" gives "a b fim".
  const std::vector<CasoMascara> casos = {
      {"order", "[OS_COD_EMPRESA]-[OS_CODIGO] [OS_TITULO]/[OS_SUBTITULO] [OS_QTDE]", {},
       "1-100/1 Eixo de transmissão/Eixo 12,5"},
      {"operation", "[OP_NUMERO] [OP_CODIGO] [OP_DESCRICAO] [OS_DESENHO]", {}, "P100 10 Torneamento [D-100(B)(3)]"},
      {"times", "[OP_TEMPO_SETUP] [OP_TEMPO_UNITARIO] [OP_TEMPO_TOTAL]", {}, "30/12/99 01:30 00:05:00 02:30:00"},
      {"reports", "[APT_PRI_DATA] [APT_ANT_DATA] [APT_ANT_MAQUINA]", {}, "01/03/24 07:00 01/01/00 08:05 Serra"},
      {"task", "[MAQUINA_TRAVADA] [TAREFA_CODIGO] [TAREFA_SEQUENCIA]", {}, "Torno 2 7 2"},
      {"extra fields", "[OS_CAMPO_ADICIONAL_1] [OS_CAMPO_ADICIONAL_10] [SERVICO_CAMPO_ADICIONAL_10]", {},
       "A1 A10 S10"},
      {"lower case", "[os_codigo] [Op_Numero]", {}, "100/1 P100"},
      {"every occurrence", "[OS_CODIGO][OS_CODIGO]", {}, "100/1100/1"},
      {"semicolons of mask and value", "[OS_SUBTITULO];fim", {{"SUBTITULO", "a;b"}}, "a b fim"},
      {"dashboard placeholders stay", "[CLIENTE] [ORCAMENTO] [OP_TIPO_SERVICO]", {},
       "[CLIENTE] [ORCAMENTO] [OP_TIPO_SERVICO]"},
      {"null date is day 0", "[APT_PRI_DATA]", {{"TAPONTAMENTO_INI_DATA", Value()}}, "30/12/99 00:00"},
      {"unformattable date", "<[APT_ANT_DATA]>", {{"TAPONTAMENTO_FIM_DATA", Value::FromDateTime(kNaN)}}, "<>"},
      {"text of no date", "<[APT_ANT_DATA]>", {{"TAPONTAMENTO_FIM_DATA", "nunca"}}, "<>"},
      {"unterminated", "[OS_CODIGO [OS_CODIGO]] []", {}, "[OS_CODIGO 100/1] []"},
      // Each placeholder works on the text the ones before it left.
      {"a value holding a later placeholder", "[OS_TITULO]", {{"TITULO", "[OP_NUMERO]"}}, "P100"},
      {"a value holding an earlier placeholder", "[OP_NUMERO]", {{"CODIGO", "[OS_CODIGO]"}}, "[OS_CODIGO]"},
      {"blanks kept", "  [OS_CODIGO]  ", {}, "  100/1  "},
      {"400 characters", longa + "[OS_CODIGO]", {}, longa + "100/1"},
  };
  for (const CasoMascara& c : casos) {
    SCOPED_TRACE(c.nome);
    // The flag for the times is on in every case and yet no times are appended: a mask replaces
    // the whole line, lock text included.
    EXPECT_EQ(ViewListaTarefa::GetConnectLinha04(Linha(Tarefa(), c.mudar), 0, true, c.mascara), c.esperado);
  }
}

TEST(TaskLines, AFieldTheLineNeedsMustBeInTheRow) {
  // The terminal mask needs all its fields, also those it does not show.
  EXPECT_THROW(ViewListaTarefa::GetConnectLinha04(Linha(Tarefa(), {}, {"SERVICO_CAMPO_ADICIONAL_7"}), 0, false,
                                                  "[OS_CODIGO]"),
               std::out_of_range);
  // A column that is absent throws, while the same column holding null gave 0,00 above. A query
  // that stops selecting a field therefore fails at once and does not show a wrong line.
  EXPECT_THROW(ViewListaTarefa::GetConnectLinha01(Linha(Tarefa(), {}, {"QTDE_PECAS"}), 0), std::out_of_range);
  EXPECT_THROW(ViewListaTarefa::GetConnectLinha03(Linha(Tarefa(), {}, {"TAPONTAMENTO_FIM_DATA"}), 0),
               std::out_of_range);
}

TEST(TaskLines, TheDashboardMaskSkipsWhatTheRowLacks) {
  struct CasoPainel {
    const char* nome;
    std::string mascara;
    // Columns to take out of the row, as opposed to columns set to null.
    std::vector<std::string> sem;
    std::string esperado;
  };
  // In contrast to the terminal mask, a placeholder whose column is absent stays in the text and
  // nothing is thrown. The drawing needs only N_DESENHO; without revision and position it becomes
  // [123()()]. A mask that is empty or blank stands for the drawing alone.
  const std::vector<CasoPainel> casos = {
      {"empty mask is the drawing", "", {}, "[123(B)(4)]"},
      {"blank mask is the drawing", "   ", {}, "[123(B)(4)]"},
      {"every placeholder",
       "[OS_COD_EMPRESA] [OS_CODIGO] [OS_TITULO] [OS_SUBTITULO] [OP_CODIGO] [OP_TIPO_SERVICO] [CLIENTE] [ORCAMENTO]",
       {},
       "1 100/1 Eixo de transmissão Eixo P100 Tornear Metalúrgica Sul ORC-42"},
      {"no customer", "[CLIENTE] - [orcamento]", {"CLIENTE_NOME"}, "[CLIENTE] - ORC-42"},
      {"no quantity", "[OS_QTDE];[OS_CODIGO]", {}, "[OS_QTDE] 100/1"},
      {"no drawing", "[OS_DESENHO]", {"N_DESENHO"}, "[OS_DESENHO]"},
      {"drawing number alone", "[os_desenho]", {"REVISAO_DESENHO", "POSICAO_DESENHO"}, "[123()()]"},
      {"terminal placeholders stay", "[OP_NUMERO] [OP_DESCRICAO]", {}, "[OP_NUMERO] [OP_DESCRICAO]"},
  };
  for (const CasoPainel& c : casos) {
    SCOPED_TRACE(c.nome);
    EXPECT_EQ(ViewListaTarefa::GetVisionLinha03(Linha(Painel(), {}, c.sem), 0, c.mascara), c.esperado);
  }
  // Here the columns exist but are blank or null. The drawing is still built, with an empty place
  // for each: the blanks are trimmed to nothing and the null revision gives ().
  EXPECT_EQ(ViewListaTarefa::GetVisionLinha03(Linha(Painel(), {{"N_DESENHO", "  "}, {"REVISAO_DESENHO", Value()}}), 0,
                                              ""),
            "[()(4)]");
}

// ---- the queries ------------------------------------------------------------------

const data::SqlDialect& SqlServer() { return data::DialectFor(data::DriverKind::kMSSQL); }

// Plain search that respects case, so the SQL keywords must be written here exactly as the queries
// write them.
bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// No SQL Server is contacted: its statements are checked as text, while the TaskLists tests below
// run the PostgreSQL forms.
TEST(TaskListText, SqlServerFormsUseItsOwnSyntax) {
  const data::SqlDialect& d = SqlServer();
  // rfind with position 0 can only match at the start, so a result of 0 means the statement begins
  // with this text.
  EXPECT_EQ(ViewListaTarefa::GetSQLListaTarefaOperador(d, 5).rfind("select top 5 TLISTA_TAREFA.COD_EMPRESA", 0), 0u);
  // Zero and negative limits both mean the whole list, and the sort must still be there without
  // the top clause.
  for (int semLimite : {0, -3}) {
    const std::string sql = ViewListaTarefa::GetSQLListaTarefaOperador(d, semLimite);
    EXPECT_FALSE(Has(sql, "top ")) << semLimite;
    EXPECT_TRUE(Has(sql, "\norder by TLISTA_TAREFA.SEQUENCIA asc")) << sql;
  }
  const std::string anterior = ViewListaTarefa::GetSQLListaTarefaVisionAnterior(d);
  EXPECT_EQ(anterior.rfind("select top 10 ", 0), 0u);
  // Day and time of day are kept in two columns. The expression counts the milliseconds of FIM
  // since its own midnight and adds them to DATA_FIM: 09:30:15.250 is 34215250 ms. A full day is
  // 86400000, which fits the int that dateadd takes.
  EXPECT_TRUE(Has(anterior,
                  "dateadd(ms, datediff(ms, cast(cast(TCTRL_PH.FIM as date) as datetime), TCTRL_PH.FIM), "
                  "TCTRL_PH.DATA_FIM) < :AGORA"));
  // Both columns are needed in the sort; by the day alone, the reports of one day would come in no
  // fixed order.
  EXPECT_TRUE(Has(anterior, "order by TCTRL_PH.DATA_FIM desc, TCTRL_PH.FIM desc"));
  EXPECT_EQ(ViewListaTarefa::GetSQLListaTarefaVisionFuturas(d).rfind("select top 15 ", 0), 0u);
  const std::string atual = ViewListaTarefa::GetSQLListaTarefaVisionAtual(d);
  EXPECT_TRUE(Has(atual, "case when TAPONTA_ABERTO.DATA is null then getdate() else dateadd(ms, "));
  // The end is now plus the hours left, in seconds: 3 planned and 1 done give 7200. Once the hours
  // are used up the difference would be negative, so 0.04166 of a day, just under an hour, is used
  // instead.
  EXPECT_TRUE(Has(atual, "dateadd(second, case when (TPRO_PRO.HS_REALIZADAS > TPRO_PRO.TOTAL_HRS) then 0.04166 * "
                         "86400 else (TPRO_PRO.TOTAL_HRS - TPRO_PRO.HS_REALIZADAS) * 3600 end, getdate()) as "
                         "DT_TERMINO"));
  EXPECT_TRUE(Has(ViewListaTarefa::GetSQLListaTarefaSupervisor(d),
                  "coalesce(TLISTA_TAREFA.DT_CONCLU_PP_ANTERIOR, cast('19000101' as datetime)) as "
                  "DT_CONCLU_PP_ANTERIOR"));
  // The order matters below: index 0 is the JUV list and index 1 the operator's.
  const std::vector<std::string> todas = {
      ViewListaTarefa::GetSQLListaTarefaJUV(d),     ViewListaTarefa::GetSQLListaTarefaOperador(d, 5),
      ViewListaTarefa::GetSQLListaTarefaSupervisor(d), anterior, atual,
      ViewListaTarefa::GetSQLListaTarefaVisionFuturas(d)};
  for (const std::string& sql : todas) {
    SCOPED_TRACE(sql);
    // These are PostgreSQL words; one of them in any of the six statements means that a part was
    // written without going through the dialect.
    for (const char* alheio : {"limit ", "nulls ", "interval", "localtimestamp", "timestamp '"})
      EXPECT_FALSE(Has(sql, alheio)) << alheio;
    EXPECT_TRUE(Has(sql, "= :COD_MAQUINA)"));
  }
  // The cast gives the empty column a text type and a length, which a bare null would not have.
  EXPECT_TRUE(Has(todas[1], "cast(null as varchar(350)) as LINHA_04"));
  EXPECT_TRUE(Has(todas[0], "cast(null as varchar(350)) as DESCRITIVO"));
}

class TaskLists : public ::testing::Test {
 protected:
  void SetUp() override {
    db_ = test::FreshDatabase(test::SharedCluster(), "tarefa");
    conn_ = data::Connection::Direct(test::PgParams(test::SharedCluster(), db_));
    // The cases are loaded after the connection is open, and the codes, positions and times
    // expected below come from that script.
    test::LoadFixture(conn_, "task_list_cases.sql");
  }

  // extra is taken by value, so adding the machine does not change the caller's parameters and the
  // same set can serve several queries.
  MemTable Abrir(const std::string& sql, int maquina, data::Params extra = {}) {
    extra.Set("COD_MAQUINA", maquina);
    return conn_.Query(sql, extra);
  }
  // Everything is read as text, so number columns are compared with "1" and "0" in the tests.
  static std::vector<std::string> Coluna(const MemTable& t, const char* nome) {
    std::vector<std::string> out;
    for (size_t r = 0; r < t.RowCount(); ++r) out.push_back(t.Get(r, nome).AsString());
    return out;
  }
  // Taking the dialect from the open connection makes the statement fit the server that runs it.
  const data::SqlDialect& D() const { return conn_.Dialect(); }
  using Lista = std::vector<std::string>;

  std::string db_;
  data::Connection conn_;
};

TEST_F(TaskLists, EachMachineListKeepsItsOwnTasks) {
  // The operator sees the task in progress and his own locked process, not
  // tasks finished by hand, locked elsewhere or open on another machine; a
  // task with no position yet sorts first, as on SQL Server.
  const MemTable operador = Abrir(ViewListaTarefa::GetSQLListaTarefaOperador(D(), 0), 1);
  // PostgreSQL puts nulls last in an ascending sort, so P700 comes first only because the query
  // asks for it.
  EXPECT_EQ(Coluna(operador, "CODIGO"), (Lista{"P700", "P100", "P300", "P800"}));
  // The limit applies after the sort and keeps the head of the same order.
  EXPECT_EQ(Coluna(Abrir(ViewListaTarefa::GetSQLListaTarefaOperador(D(), 2), 1), "CODIGO"), (Lista{"P700", "P100"}));
  EXPECT_EQ(Coluna(Abrir(ViewListaTarefa::GetSQLListaTarefaOperador(D(), -1), 1), "CODIGO").size(), 4u);

  const MemTable juv = Abrir(ViewListaTarefa::GetSQLListaTarefaJUV(D()), 1);
  // Compared with the operator's list, P700 and P100 are gone, while P200, locked on machine 2,
  // and P600 appear.
  EXPECT_EQ(Coluna(juv, "CODIGO"), (Lista{"P300", "P200", "P600", "P800"}));
  // TAREFA_TRAVADA is 1 only for P300. P200 has 0 here even though it is locked, and its lock
  // shows in the MAQUINA_TRAVADA fields checked next, with the code and name of machine 2.
  EXPECT_EQ(Coluna(juv, "TAREFA_TRAVADA"), (Lista{"1", "0", "0", "0"}));
  EXPECT_EQ(juv.Get(1, "MAQUINA_TRAVADA").AsInteger(), 1);
  EXPECT_EQ(juv.Get(1, "MAQUINA_TRAVADA_CODIGO").AsInteger(), 2);
  EXPECT_EQ(juv.Get(1, "MAQUINA_NOME"), Value("Torno 2"));
  EXPECT_EQ(juv.Get(1, "TIPOSERVICO"), Value("Torneamento"));
  EXPECT_EQ(juv.Get(0, "COD_MAQUINA").AsInteger(), 1);

  const MemTable supervisor = Abrir(ViewListaTarefa::GetSQLListaTarefaSupervisor(D()), 1);
  // The supervisor's list also leaves out P200, the process locked on the other machine.
  EXPECT_EQ(Coluna(supervisor, "CODIGO"), (Lista{"P300", "P600", "P800"}));
  EXPECT_EQ(Coluna(supervisor, "TAREFA_TRAVADA"), (Lista{"1", "0", "0"}));
  EXPECT_DOUBLE_EQ(supervisor.Get(0, "TEMPO_TAKT_CONFIANCA").AsFloat(), 0.85);
  // With no earlier process finished, the query supplies 1 January 1900 in place of null.
  EXPECT_EQ(supervisor.Get(0, "DT_CONCLU_PP_ANTERIOR"), Value::FromDateTime(EncodeDate(1900, 1, 1)));
  EXPECT_EQ(supervisor.Get(0, "TIPOSERVICO"), Value("Torneamento CNC"));

  // Machine 2's task in progress is open there: only the operator shows it.
  EXPECT_EQ(Coluna(Abrir(ViewListaTarefa::GetSQLListaTarefaOperador(D(), 0), 2), "CODIGO"), (Lista{"P500"}));
  EXPECT_TRUE(Abrir(ViewListaTarefa::GetSQLListaTarefaSupervisor(D()), 2).IsEmpty());
  EXPECT_TRUE(Abrir(ViewListaTarefa::GetSQLListaTarefaJUV(D()), 2).IsEmpty());
}

TEST_F(TaskLists, TheOperatorRowCarriesWhatItsLinesRead) {
  const MemTable t = Abrir(ViewListaTarefa::GetSQLListaTarefaOperador(D(), 0), 1);
  // The checks below address rows by number, so a different count has to stop the test here.
  ASSERT_EQ(t.RowCount(), 4u);
  const size_t emCurso = 1;  // P100
  EXPECT_EQ(t.Get(emCurso, "TIPOSERVICO"), Value("Torneamento CNC"));
  EXPECT_TRUE(t.Get(emCurso, "MAQUINA_TRAVADA").IsNull());
  EXPECT_TRUE(t.Get(emCurso, "TEMPO_TAKT_CONFIANCA").IsNull());
  EXPECT_EQ(t.Get(emCurso, "IMG_INDEX").AsInteger(), 2);
  EXPECT_EQ(t.Get(0, "IMG_INDEX").AsInteger(), 0);
  EXPECT_EQ(t.Get(emCurso, "SERVICO_CAMPO_ADICIONAL_10"), Value("S10"));
  EXPECT_EQ(t.Get(emCurso, "OS_CAMPO_ADICIONAL_1"), Value("A1"));
  // The line placeholders keep their size for the terminals' dataset.
  for (const char* linha : {"LINHA_01", "LINHA_02", "LINHA_03", "LINHA_04"}) {
    // The length comes from the cast in the query. Size and type are both checked because the
    // column itself is null in the result and says nothing about what it can hold.
    const Column& c = t.Columns()[t.ColumnIndex(linha)];
    EXPECT_TRUE(IsTextType(c.type)) << linha;
    EXPECT_EQ(c.size, 350) << linha;
  }

  EXPECT_EQ(ViewListaTarefa::GetConnectLinha01(t, emCurso), "1 - OS: 100/1 - Eixo - Qtde.: 4,00");
  EXPECT_EQ(ViewListaTarefa::GetConnectLinha02(t, emCurso), "OP:10 - [D-77(C)(2)] - Torneamento CNC - Nº Proc.:P100");
  EXPECT_EQ(ViewListaTarefa::GetConnectLinha03(t, emCurso), "Ultimo Apontamento: 04/03/24 16:20 Maquina: Serra");
  // P700, the first row, has no earlier report, so the line falls back to the fixed text.
  EXPECT_EQ(ViewListaTarefa::GetConnectLinha03(t, 0), "Sem Apontamento");
  // The operator list never shows a lock.
  EXPECT_EQ(ViewListaTarefa::GetConnectLinha04(t, emCurso, true, ""),
            " Setup : 00:45:00 Unit.: 00:10:00 Total Op.: 02:00:00");
  // This runs the mask on a row from the database: every field it requires must be in the
  // operator's select, not just the two shown.
  EXPECT_EQ(ViewListaTarefa::GetConnectLinha04(t, emCurso, false, "[tarefa_codigo];[OS_CAMPO_ADICIONAL_10]"), "1 A10");

  const MemTable s = Abrir(ViewListaTarefa::GetSQLListaTarefaSupervisor(D()), 1);
  const MemTable j = Abrir(ViewListaTarefa::GetSQLListaTarefaJUV(D()), 1);
  // The supervisor and planning lists read the same lines from their own rows.
  struct Linhas {
    const MemTable* lista;
    size_t linha;
    const char* linha02;
  };
  // For the same task the two lists differ in the service text: P300 is "Torneamento CNC" for the
  // supervisor and "Torneamento" in the JUV list. P200 occurs only in the latter.
  const Linhas linhas[] = {
      {&s, 0, "OP:30 - [D-77(C)(2)] - Torneamento CNC - Nº Proc.:P300"},
      {&s, 1, "OP:60 - [D-77(C)(2)] - Torneamento CNC - Nº Proc.:P600"},
      {&s, 2, "OP:80 - [D-77(C)(2)] - Torneamento CNC - Nº Proc.:P800"},
      {&j, 0, "OP:30 - [D-77(C)(2)] - Torneamento - Nº Proc.:P300"},
      {&j, 1, "OP:20 - [D-77(C)(2)] - Torneamento - Nº Proc.:P200"},
      {&j, 2, "OP:60 - [D-77(C)(2)] - Torneamento - Nº Proc.:P600"},
      {&j, 3, "OP:80 - [D-77(C)(2)] - Torneamento - Nº Proc.:P800"},
  };
  ASSERT_EQ(s.RowCount(), 3u);
  ASSERT_EQ(j.RowCount(), 4u);
  for (const Linhas& l : linhas) {
    SCOPED_TRACE(std::string(l.lista == &s ? "supervisor " : "JUV ") + std::to_string(l.linha));
    EXPECT_EQ(ViewListaTarefa::GetConnectLinha01(*l.lista, l.linha), "1 - OS: 100/1 - Eixo - Qtde.: 4,00");
    EXPECT_EQ(ViewListaTarefa::GetConnectLinha02(*l.lista, l.linha), l.linha02);
    EXPECT_EQ(ViewListaTarefa::GetConnectLinha03(*l.lista, l.linha), "Sem Apontamento");
    if (l.lista == &s) {
      EXPECT_EQ(ViewListaTarefa::GetConnectLinha04(s, l.linha, true, "[OS_CODIGO]"), "100/1");
    }
  }
  // Row 1 is P200. The list is machine 1's, but the line names Torno 2, the machine that holds the
  // lock.
  EXPECT_EQ(ViewListaTarefa::GetConnectLinha04(j, 1, false, ""), "Travada na Máquina: Torno 2");
}

TEST_F(TaskLists, PreviousTasksAreTodaysNewestReportsToTheMillisecond) {
  // The clock is passed in as parameters, noon and the midnight before it, so the result does not
  // depend on when the test runs.
  const data::Params quando{{"AGORA", Data(2024, 3, 5, 12, 0)}, {"HOJE", Data(2024, 3, 5)}};
  const MemTable t = Abrir(ViewListaTarefa::GetSQLListaTarefaVisionAnterior(D()), 1, quando);
  // The report ending at noon sharp is not before it.
  ASSERT_EQ(Coluna(t, "COD_OPERACAO"), (Lista{"P091", "P090"}));
  // A tenth of a millisecond is tight enough to fail on a lost or added millisecond. The values
  // show that the day of one column and the time of the other are joined without rounding to
  // seconds.
  EXPECT_NEAR(t.Get(1, "DT_INICIO").AsDateTime(), EncodeDateTime(2024, 3, 5, 8, 0, 0, 125), kUmMs / 10);
  EXPECT_NEAR(t.Get(1, "DT_TERMINO").AsDateTime(), EncodeDateTime(2024, 3, 5, 9, 30, 15, 250), kUmMs / 10);
  EXPECT_NEAR(t.Get(0, "DT_TERMINO").AsDateTime(), EncodeDateTime(2024, 3, 5, 11, 59, 59, 999), kUmMs / 10);
  EXPECT_EQ(t.Get(0, "TIPO_SERVICO"), Value("Fresa"));
  EXPECT_EQ(t.Get(0, "ITEM_NOME"), Value("Eixo de transmissão"));
  EXPECT_EQ(t.Get(0, "REVISAO_DESENHO"), Value("C"));
  EXPECT_EQ(t.Get(0, "TAREFA_RITIMO").AsInteger(), 0);
  EXPECT_EQ(ViewListaTarefa::GetVisionLinha03(t, 0, ""), "[D-77(C)(2)]");

  // Ten at most, the newest first.
  conn_.Execute(
      "insert into TCTRL_PH (COD_EMPRESA, CODIGO, COD_MAQUINA, COD_BARR, COD_OS, COD_OS_AUX, DATA, INICIO, DATA_FIM, "
      "FIM) select 1, 100 + n, 3, 'X' || n, 100, 1, timestamp '2024-03-05', timestamp '1899-12-30 06:00', "
      "timestamp '2024-03-05', timestamp '1899-12-30 06:00' + n * interval '1 minute' from generate_series(1, 12) n");
  // The twelve reports end from 06:01 to 06:12, so the ten newest run from X12 down to X3, and X1
  // and X2 are cut off.
  const MemTable dez = Abrir(ViewListaTarefa::GetSQLListaTarefaVisionAnterior(D()), 3, quando);
  ASSERT_EQ(dez.RowCount(), 10u);
  EXPECT_EQ(dez.Get(0, "COD_OPERACAO"), Value("X12"));
  EXPECT_EQ(dez.Get(9, "COD_OPERACAO"), Value("X3"));
}

TEST_F(TaskLists, CurrentTasksEndWhenTheirRemainingHoursRunOut) {
  // The query uses the server's clock, so the bounds are read from the same clock, before and
  // after. Two clocks that disagree cannot break the test, and a slow run only widens the range.
  const TDateTime antes = conn_.QueryValue("select localtimestamp").AsDateTime();
  const MemTable um = Abrir(ViewListaTarefa::GetSQLListaTarefaVisionAtual(D()), 1);
  const MemTable dois = Abrir(ViewListaTarefa::GetSQLListaTarefaVisionAtual(D()), 2);
  const TDateTime depois = conn_.QueryValue("select localtimestamp").AsDateTime();
  const double ms = kUmMs;

  ASSERT_EQ(um.RowCount(), 1u);
  EXPECT_EQ(um.Get(0, "FUNCIONARIO"), Value("João"));
  EXPECT_NEAR(um.Get(0, "DT_INICIO").AsDateTime(), EncodeDateTime(2024, 3, 5, 7, 15, 30, 250), kUmMs / 10);
  EXPECT_EQ(um.Get(0, "TAREFA_RITIMO").AsInteger(), 2);
  EXPECT_EQ(um.Get(0, "TIPO_SERVICO"), Value("Tornear"));
  // Two of three hours remain.
  const TDateTime fim = um.Get(0, "DT_TERMINO").AsDateTime();
  // Two hours are 2/24 of a day, added to the earliest and the latest moment the query can have
  // run; the extra millisecond covers rounding.
  EXPECT_GE(fim, antes + 2.0 / 24 - ms);
  EXPECT_LE(fim, depois + 2.0 / 24 + ms);

  // Hours used up: 0.04166 of a day; no start date: now.
  ASSERT_EQ(dois.RowCount(), 1u);
  EXPECT_EQ(dois.Get(0, "FUNCIONARIO"), Value("Maria"));
  const TDateTime inicio = dois.Get(0, "DT_INICIO").AsDateTime();
  // With no start date the query gives its own current time, which must lie between the two
  // readings.
  EXPECT_GE(inicio, antes - ms);
  EXPECT_LE(inicio, depois + ms);
  const TDateTime fim2 = dois.Get(0, "DT_TERMINO").AsDateTime();
  // 0.04166 of a day is 3599.424 seconds. If only whole seconds are added that becomes 3599, so
  // the lower bound gives way by one more second.
  EXPECT_GE(fim2, antes + 0.04166 - ms - 1.0 / 86400);
  EXPECT_LE(fim2, depois + 0.04166 + ms);
  // This drawing has neither revision nor position, and their brackets stay empty. The mask is
  // filled from a row of the real query, so the fields it names must be selected there.
  EXPECT_EQ(ViewListaTarefa::GetVisionLinha03(dois, 0, "[OS_DESENHO] [op_codigo] [OP_TIPO_SERVICO]"),
            "[D-78()()] P500 Chanfrar");
}

TEST_F(TaskLists, UpcomingTasksFollowTheQueue) {
  // This list shows P200 and P400, which the operator's list for the same machine does not.
  const MemTable t = Abrir(ViewListaTarefa::GetSQLListaTarefaVisionFuturas(D()), 1);
  // P500 is open on machine 2; P700 has no position.
  EXPECT_EQ(Coluna(t, "COD_OPERACAO"), (Lista{"P300", "P200", "P400", "P600", "P800"}));
  // The hour has no leading zero: the text is passed on as it stands, not formatted as a time.
  EXPECT_EQ(t.Get(0, "TOTAL_HRS_TIME"), Value("1:30:00"));
  EXPECT_EQ(t.Get(0, "ITEM_NOME"), Value("Eixo de transmissão"));
  EXPECT_EQ(t.Get(0, "TAREFA_RITIMO").AsInteger(), 1);
  EXPECT_EQ(t.Get(1, "TAREFA_RITIMO").AsInteger(), 0);

  conn_.Execute(
      "insert into TLISTA_TAREFA (COD_EMPRESA, CODIGO, COD_MAQUINA, COD_OPERACAO, SEQUENCIA) "
      "select 1, 100 + n, 3, 'F' || n, 17 - n from generate_series(1, 16) n");
  // Position is 17 - n, so F16 comes first with 1 and F1 last with 16. The rows are inserted in
  // the opposite order, so only a real sort gives this result, and the limit of 15 drops F1.
  const MemTable quinze = Abrir(ViewListaTarefa::GetSQLListaTarefaVisionFuturas(D()), 3);
  ASSERT_EQ(quinze.RowCount(), 15u);
  EXPECT_EQ(quinze.Get(0, "COD_OPERACAO"), Value("F16"));
  EXPECT_EQ(quinze.Get(14, "COD_OPERACAO"), Value("F2"));
}

}  // namespace
}  // namespace vyn
