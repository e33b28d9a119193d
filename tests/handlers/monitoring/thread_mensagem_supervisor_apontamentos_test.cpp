// The "supervisor.apontamentos" handler against a plant database: which
// records each period holds by the database's own clock (at the 12-hour
// edge too), their display lines, the minutes per kind counted as minute
// boundaries crossed, and the requests that get no statement at all.
#include "handlers/monitoring/thread_mensagem_supervisor_apontamentos.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "core/codepage.h"
#include "core/regional.h"
#include "handlers/monitoring/supervisor_plant.h"

namespace vyn {
namespace {

using H = ThreadMensagemSupervisorEstatistica;
constexpr const char* kTipo = "supervisor.apontamentos";
// Fractions of a day, the unit of TDateTime, so they can be added to and subtracted from instants
// directly.
constexpr double kHora = 1.0 / 24;
constexpr double kMinuto = kHora / 60;
constexpr double kSegundo = kMinuto / 60;

// Fixture that stores work records at distances back from the database's clock and reads them back
// in two ways: Codigos gives the records a period lists, Minutos the minutes per kind.
class SupervisorEstatistica : public test::SupervisorPlant {
 protected:
  SupervisorEstatistica() : SupervisorPlant("supapont") {}

  void SetUp() override {
    SupervisorPlant::SetUp();
    // Read once, so all records of a test share one reference. The handler's statements run a
    // little later, which is why records near an edge keep a minute's distance from it.
    agoraBanco_ = conn_.QueryValue("select localtimestamp").AsDateTime();
  }

  // The tests fill this by position: code, start, end, stop reason, machine type, machine,
  // company. Start and end count backwards, so the start is the larger number: 3 hours and 2 hours
  // describe one hour of work that ended two hours ago.
  struct Registro {
    int codigo;
    TDateTime inicio, fim;  // days back from the database's clock
    Value motivo = 0;
    Value tipo = 3;
    int maquina = 12;
    int empresa = 1;
  };
  // Stored split, as the reports are: the day at 00:00 and the time of day.
  void Gravar(const Registro& r) {
    // Turns the distances into instants. The whole part of an instant is its day and the fraction
    // its time: 45356.625 is stored as day 45356 in DATA and 0.625, or 15:00, in INICIO.
    const TDateTime inicio = agoraBanco_ - r.inicio, fim = agoraBanco_ - r.fim;
    Sql("insert into TCTRL_PH (COD_EMPRESA, CODIGO, COD_MAQUINA, COD_TP_MAQUINA, TP_MAQUINA, COD_BARR, COD_OS, "
        "COD_OS_AUX, COD_OS_COMPLETO, SUBTITULO, COD_FUNCIONARIO, FUNCIONARIO, MOTIVO_PARADA, DATA, INICIO, DATA_FIM, "
        "FIM) values (:E, :C, :M, :T, 'Torno CNC', :B, 500, 2, '500/2', 'Eixo', 8, 'Ana', :MP, :D, :I, :DF, :F)",
        {{"E", r.empresa},
         {"C", r.codigo},
         {"M", r.maquina},
         {"T", r.tipo},
         {"B", "P" + std::to_string(r.codigo)},
         {"MP", r.motivo},
         {"D", Value::FromDateTime(std::floor(inicio))},
         {"I", Value::FromDateTime(inicio - std::floor(inicio))},
         {"DF", Value::FromDateTime(std::floor(fim))},
         {"F", Value::FromDateTime(fim - std::floor(fim))}});
  }
  // Recovers the codes from the bar codes Gravar wrote, "P4" giving 4, and sorts them, so the
  // order of the list is not checked here.
  std::vector<int64_t> Codigos(const std::string& acao, const std::string& maquina = "12") {
    const MemTable t = Lista<H>(kTipo, {acao, maquina});
    std::vector<int64_t> out;
    for (size_t r = 0; r < t.RowCount(); ++r) out.push_back(std::stoi(t.Get(r, "COD_BARR").AsString().substr(1)));
    return Ordenados(out);
  }
  // Here the action is "apont.estatisticas" and the period moves to the second parameter, after
  // the machine. A kind without a row is missing from the map instead of being 0.
  std::map<int64_t, double> Minutos(const std::string& periodo, const std::string& maquina = "12") {
    const MemTable t = Lista<H>(kTipo, {"apont.estatisticas", maquina, periodo});
    std::map<int64_t, double> out;
    for (size_t r = 0; r < t.RowCount(); ++r) out[t.Get(r, "TIPO").AsInteger()] = t.Get(r, "QTDE_MINUTOS").AsFloat();
    return out;
  }

  TDateTime agoraBanco_ = 0;
};

TEST_F(SupervisorEstatistica, EachPeriodHoldsTheRecordsThatEndedInItByTheDatabasesClock) {
  struct Caso {
    Registro r;
    std::vector<const char*> periodos;
  };
  // Membership goes by the end alone: record 2 began and ended before the 12-hour mark, record 1
  // only began before it. Records 3 and 4 end one minute on either side of that mark, and record 3
  // leaves the period if the test takes a minute or more to get there.
  const Caso casos[] = {
      {{1, 20 * kHora, 11 * kHora}, {"12horas", "24horas", "48horas", "168horas"}},
      // Whenever it started.
      {{2, 14 * kHora, 13 * kHora}, {"24horas", "48horas", "168horas"}},
      {{3, 12 * kHora, 12 * kHora - kMinuto}, {"12horas", "24horas", "48horas", "168horas"}},
      {{4, 13 * kHora, 12 * kHora + kMinuto}, {"24horas", "48horas", "168horas"}},
      {{5, 2, 1 + kMinuto}, {"48horas", "168horas"}},
      {{6, 7, 2 + kMinuto}, {"168horas"}},
      {{7, 8, 7 + kMinuto}, {}},
      // Another company's record of the same machine is listed; another machine not.
      {{8, 1 * kHora, 0, 1, 3, 12, 2}, {"12horas", "24horas", "48horas", "168horas"}},
      {{9, 1 * kHora, 0, 0, 3, 13}, {}},
  };
  // Filled in ascending order of code, which matches the sorted result of Codigos.
  std::map<std::string, std::vector<int64_t>> esperados;
  for (const Caso& c : casos) {
    Gravar(c.r);
    for (const char* p : c.periodos) esperados[p].push_back(c.r.codigo);
  }
  for (const char* periodo : {"12horas", "24horas", "48horas", "168horas"}) {
    SCOPED_TRACE(periodo);
    EXPECT_EQ(Codigos(periodo), esperados[periodo]);
  }
}

TEST_F(SupervisorEstatistica, EachRecordCarriesItsInstantsAndDisplayLines) {
  // Reason 9 is the setup reason. The records below carry it in the machine type column,
  // COD_TP_MAQUINA, while MOTIVO_PARADA only tells whether the record is a stop.
  Sql("insert into TCFG_SER (COD_EMPRESA, COD_MOT_PAR_SETUP) values (1, 9)");
  Gravar({1, 3 * kHora, 2 * kHora, 1, 9});
  Gravar({2, 3 * kHora, 2 * kHora, 1, 4});
  // Type 9 alone does not make a setup: with a stop flag of 0 or null the record is shown as
  // "Normal".
  Gravar({3, 3 * kHora, 2 * kHora, 0, 9});
  Gravar({4, 3 * kHora, 2 * kHora, Value(), 9});
  // The parameters after the machine play no part in the list, but must come back unchanged in the
  // answer.
  const ProtMsg r = UmaResposta(Executar<H>(kTipo, {"12horas", "12", "a", "b"}), "12horas.result");
  EXPECT_EQ(r.Parametro1 + "|" + r.Parametro2 + "|" + r.Parametro3, "12|a|b");
  const MemTable t = test::Tabela(r.Mensagem);
  EXPECT_EQ(Colunas(t), (std::vector<std::string>{"COD_BARR", "MOTIVO_PARADA", "COD_TP_MAQUINA", "TP_MAQUINA", "COD_OS",
                                                  "COD_OS_AUX", "COD_OS_COMPLETO", "SUBTITULO", "COD_FUNCIONARIO",
                                                  "FUNCIONARIO", "DT_INICIO", "DT_TERMINO", "LINHA_01", "LINHA_02",
                                                  "LINHA_03", "LINHA_04"}));
  // Keyed by bar code because the four records have the same instants, so their order in the table
  // can't be relied on. Row 0 can stand for any of them below.
  std::map<std::string, std::string> tipos;
  for (size_t k = 0; k < t.RowCount(); ++k) tipos[t.Get(k, "COD_BARR").AsString()] = t.Get(k, "LINHA_04").AsString();
  EXPECT_EQ(tipos, (std::map<std::string, std::string>{
                       {"P1", "Setup"}, {"P2", "Motivo de Parada"}, {"P3", "Normal"}, {"P4", "Normal"}}));
  const TDateTime inicio = t.Get(0, "DT_INICIO").AsDateTime(), fim = t.Get(0, "DT_TERMINO").AsDateTime();
  // The stored instants to the millisecond, date and time of day joined.
  EXPECT_NEAR(inicio, agoraBanco_ - 3 * kHora, 2 * kSegundo / 1000);
  EXPECT_NEAR(fim, agoraBanco_ - 2 * kHora, 2 * kSegundo / 1000);
  EXPECT_EQ(t.Get(0, "LINHA_01").AsString(), "OS : 500/2 - Eixo");
  EXPECT_EQ(t.Get(0, "LINHA_02").AsString(), "Proc.: " + t.Get(0, "COD_BARR").AsString() + " - Torno CNC");
  EXPECT_EQ(t.Get(0, "LINHA_03").AsString(), "Dt. Inicio : " + FormatDateTime("dd/mm/yy hh:nn:ss", inicio) +
                                                 " - Dt. Fim : " + FormatDateTime("dd/mm/yy hh:nn:ss", fim));
  // Without a setup reason no record is a setup.
  Sql("update TCFG_SER set COD_MOT_PAR_SETUP = null");
  const MemTable sem = Lista<H>(kTipo, {"12horas", "12"});
  // A null setting matches nothing, so record 1 loses its "Setup" even though its data has not
  // changed.
  for (size_t k = 0; k < sem.RowCount(); ++k) EXPECT_NE(sem.Get(k, "LINHA_04").AsString(), "Setup");
}

TEST_F(SupervisorEstatistica, MinutesPerKindCountTheMinuteBoundariesCrossedInCompanyOne) {
  Sql("insert into TCFG_SER (COD_EMPRESA, COD_MOT_PAR_SETUP) values (1, 9)");
  // A whole minute two hours back, so the seconds below are exact.
  const TDateTime base = agoraBanco_ - 2 * kHora;
  // Rounds down to a whole minute. Without it the seconds of the clock would decide how many
  // boundaries a record of 59 seconds crosses.
  const double minuto = (std::floor(base / kMinuto) * kMinuto);
  const double atras = agoraBanco_ - minuto;  // days back of that minute
  // Records 2 and 3 separate boundaries from duration: one second over the turn of the minute
  // counts 1, 59 seconds inside a minute count 0. Records 7 and 8 end about 20 minutes ago, well
  // within the period, so company and machine are what exclude them.
  const Registro registros[] = {
      {1, atras, atras - 30 * kMinuto, 0},                           // work: 30
      {2, atras - 59 * kSegundo, atras - 60 * kSegundo, 0},          // 10:00:59 to 10:01:00: 1
      {3, atras, atras - 59 * kSegundo, 0},                          // within one minute: 0
      {4, atras, atras - 10 * kMinuto - 59 * kSegundo, 1, 9},        // setup: 10
      {5, atras, atras - 5 * kMinuto, 1, 4},                         // stop: 5
      {6, atras, atras - 2 * kMinuto, Value(), 4},                   // a null reason is a stop: 2
      {7, atras, atras - 100 * kMinuto, 0, 3, 12, 2},                // another company
      {8, atras, atras - 100 * kMinuto, 0, 3, 13},                   // another machine
      {9, 14 * kHora, 13 * kHora, 0},                                // before the period
  };
  for (const Registro& r : registros) Gravar(r);
  // Work is 30 + 1 + 0 = 31, setup is 10 from 10 minutes 59 seconds, and other stops are 5 + 2 =
  // 7. The null reason of record 6 counts as a stop here, although the list shows such a record as
  // "Normal".
  EXPECT_EQ(Minutos("12horas"), (std::map<int64_t, double>{{0, 31}, {1, 10}, {2, 7}}));
  // Record 9 ended 13 hours ago and now joins; exactly one hour crosses 60 boundaries at whatever
  // second it starts.
  EXPECT_EQ(Minutos("24horas"), (std::map<int64_t, double>{{0, 31 + 60}, {1, 10}, {2, 7}}));
  // The setup reason compared with a null counts every stop as kind 2.
  Sql("update TCFG_SER set COD_MOT_PAR_SETUP = null");
  // The 10 setup minutes move over to kind 2, 10 + 5 + 2 = 17, and kind 1 has no row at all.
  EXPECT_EQ(Minutos("12horas"), (std::map<int64_t, double>{{0, 31}, {2, 17}}));
  const MemTable t = Lista<H>(kTipo, {"apont.estatisticas", "12", "12horas"});
  EXPECT_EQ(Colunas(t), (std::vector<std::string>{"TIPO", "QTDE_MINUTOS"}));
  EXPECT_EQ(Tipo(t, "QTDE_MINUTOS"), FieldType::dtDouble);
}

TEST_F(SupervisorEstatistica, AMachineCodeThatIsNoIntegerGivesEmptyTablesAndAnUnknownPeriodNoStatement) {
  // A record well inside the period, so the empty results below are due to the machine code and
  // not to a lack of data.
  Gravar({1, 2 * kHora, 1 * kHora});
  for (const char* maquina : {"", "12a", "doze"}) {
    SCOPED_TRACE(maquina);
    EXPECT_TRUE(Codigos("12horas", maquina).empty());
    EXPECT_TRUE(Minutos("12horas", maquina).empty());
  }
  // The empty list still carries its full set of columns, so the answer is a table without rows
  // and not a missing one.
  EXPECT_EQ(Lista<H>(kTipo, {"12horas", "x"}).ColumnCount(), 16u);
  // Besides an unknown period and a blank one, "12Horas" shows that the names are matched with
  // regard to case.
  for (const char* periodo : {"36horas", "", "12Horas"}) {
    SCOPED_TRACE(periodo);
    // Unlike a bad machine code, a bad period gets no answer, and its value goes to the error
    // file. The line end in the search makes sure that nothing follows the value, which matters
    // for the blank period.
    EXPECT_TRUE(Executar<H>(kTipo, {"apont.estatisticas", "12", periodo}).empty());
    // The error file is in the ANSI code page.
    EXPECT_NE(Cp1252ToUtf8(Erros("TThreadMensagemSupervisorEstatistica"))
                  .find(std::string("Período inválido: ") + periodo + "\r\n"),
              std::string::npos);
  }
  // As an action of its own an unknown period goes unanswered too, and so does a valid one under
  // another message type.
  EXPECT_TRUE(Executar<H>(kTipo, {"36horas", "12"}).empty());
  EXPECT_TRUE(Executar<H>("supervisor.carga", {"12horas", "12"}).empty());
}

}  // namespace
}  // namespace vyn
