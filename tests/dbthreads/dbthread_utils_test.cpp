// The routines the database threads share, on a real plant database: the
// long-text probe, the companies of a calculation, the collector's settings
// and dates, numbering, the setup code, the default relevant-event rows and
// the machine-shift calendar.
#include "dbthreads/dbthread_utils.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "core/codepage.h"
#include "core/regional.h"
#include "dbthreads_plant.h"
#include "production/serverjuv_utils.h"
#include "runtime/tini.h"

namespace vyn::dbthreads {
namespace {

using test::Dia;
using test::Hora;

// Adds to the plant a way to register further definitions of the same database, which TearDown
// removes before the base removes its own.
class UtilsTest : public test::DBThreadsPlant {
 protected:
  UtilsTest() : DBThreadsPlant("utils") {}
  void SetUp() override { CriarPlanta(); }

  // A connection under a definition of its own: the company list is cached
  // per definition.
  data::Connection Definicao(const std::string& sufixo) {
    // alias_ is unique to the test, so a new suffix gives a name for which nothing is cached yet,
    // although each of them leads to the same database.
    const std::string nome = alias_ + "_" + sufixo;
    data::ConnectionManager::Instance().AddDefinition(nome, test::PgParams(test::SharedCluster(), db_));
    extras_.push_back(nome);
    return data::Connection(nome);
  }
  void TearDown() override {
    for (const std::string& n : extras_) data::ConnectionManager::Instance().RemoveDefinition(n);
    DBThreadsPlant::TearDown();
  }
  std::vector<std::string> extras_;
};

TEST_F(UtilsTest, TheLongTextProbeReadsTheTypeOfTosObs) {
  EXPECT_EQ(GetTipoCampoBlob(conn_), ETipoCampoBlob::tcVarbinary);  // bytea
  // The type name is matched without regard to case or surrounding blanks.
  EXPECT_EQ(TipoCampoBlobDoTipo(" IMAGE "), ETipoCampoBlob::tcImage);
  EXPECT_EQ(TipoCampoBlobDoTipo("varbinary"), ETipoCampoBlob::tcVarbinary);
  conn_.Execute("alter table TOS drop column OBS");
  // With the column gone the probe falls back to tcVarbinary instead of failing.
  EXPECT_EQ(GetTipoCampoBlob(conn_), ETipoCampoBlob::tcVarbinary);
}

TEST_F(UtilsTest, TheCompaniesOfACalculation) {
  // Company 3 shares nothing and company 7 shares everything, but the flags of company 1 decide.
  // With 0,0,0 or 1,1,0 the list is "(1)"; with 1,1,1 it holds every company, 3 included despite
  // its zeros.
  conn_.Execute("insert into TEMPRESA (CODIGO, MANTER_SINC_MAQUINA, MANTER_SINC_FUNCIONARIO, "
                "MANTER_SINC_CLIENTE_FORNE) values (3, 0, 0, 0), (7, 1, 1, 1)");
  data::Connection sozinha = Definicao("SOZINHA");
  EXPECT_EQ(GetListaEmpresas(sozinha), "(1)");
  conn_.Execute("update TEMPRESA set MANTER_SINC_MAQUINA = 1, MANTER_SINC_FUNCIONARIO = 1 where CODIGO = 1");
  // A new definition is needed after each change, because the one used before would answer from
  // its cache.
  data::Connection umaFalta = Definicao("UMA_FALTA");
  EXPECT_EQ(GetListaEmpresas(umaFalta), "(1)");
  conn_.Execute("update TEMPRESA set MANTER_SINC_CLIENTE_FORNE = 1 where CODIGO = 1");
  data::Connection todas = Definicao("TODAS");
  EXPECT_EQ(GetListaEmpresas(todas), "(1, 3, 7)");
  // Cached for the definition: later changes are not seen.
  conn_.Execute("delete from TEMPRESA where CODIGO = 3");
  EXPECT_EQ(GetListaEmpresas(todas), "(1, 3, 7)");
  // This definition still gives its first answer, although company 1 has shared everything since.
  EXPECT_EQ(GetListaEmpresas(sozinha), "(1)");
}

TEST_F(UtilsTest, NoCompanyOrNoCompanyOneIsAnError) {
  // The only company gets another number: the table has a row, but none for company 1, which is a
  // different error from an empty table.
  conn_.Execute("update TEMPRESA set CODIGO = 2");
  data::Connection c = Definicao("SEM_UM");
  try {
    GetListaEmpresas(c);
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Verifique o cadastro de empresas: empresa código \"1\" não encontrada na base de dados!");
  }
  conn_.Execute("delete from TEMPRESA");
  try {
    GetListaEmpresas(c);  // nothing was cached by the failure
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Verifique o cadastro de empresas: nenhuma empresa encontrada na base de dados!");
  }
}

TEST_F(UtilsTest, NumberingSetupCodeAndFirstRunTime) {
  // On an empty table numbering starts at 1. The two reports below take codes 1 and 2, so the next
  // is 3.
  EXPECT_EQ(ProximoCodigo(conn_, "TCTRL_PH", "CODIGO"), 1);
  Fechado(1, 1, "P", Dia(2024, 3, 1) + Hora(8, 0), Dia(2024, 3, 1) + Hora(9, 0));
  Fechado(1, 1, "P", Dia(2024, 3, 1) + Hora(9, 0), Dia(2024, 3, 1) + Hora(10, 0));
  EXPECT_EQ(ProximoCodigo(conn_, "TCTRL_PH", "CODIGO"), 3);

  // The settings row exists but its setup code was never filled in; further down the row itself is
  // gone, and both cases give 0.
  EXPECT_EQ(GetCodSetup(conn_), 0);  // null
  conn_.Execute("update TCFG_SER set COD_MOT_PAR_SETUP = 90");
  EXPECT_EQ(GetCodSetup(conn_), 90);
  conn_.Execute("delete from TCFG_SER");
  EXPECT_EQ(GetCodSetup(conn_), 0);

  const TDateTime agora = Dia(2024, 3, 4) + Hora(8, 0);
  // The result is the present moment less the interval plus the delay, so that the first run falls
  // one delay after the start. Equal values cancel out and leave the present moment.
  EXPECT_DOUBLE_EQ(DataUltimaExecucaoInicial("00:20:00", "00:20:00", agora), agora);
  // 08:00 less one hour plus twenty minutes is 07:20; an interval of one hour counted from there
  // ends at 08:20.
  EXPECT_NEAR(DataUltimaExecucaoInicial("01:00:00", "00:20:00", agora), Dia(2024, 3, 4) + Hora(7, 20), 1e-9);
}

TEST_F(UtilsTest, CollectorSettingsComeFromTiniThenFromTheIniFileWhichIsCopiedIntoTini) {
  const std::filesystem::path pasta = pasta_ / "coletor";
  std::filesystem::create_directories(pasta);
  std::ofstream(pasta / kArquivoColetor) << "[SERVIDOR_COLETOR]\nQTDE_SERV_INDICADORES=25\n";
  // TINI has no entry yet, so the file's 25 wins over the default 10.
  EXPECT_EQ(LerConfiguracaoColetor(kSecaoColetor, "QTDE_SERV_INDICADORES", "10", conn_, kArquivoColetor,
                                   pasta.string()),
            "25");
  EXPECT_EQ(VYNIni::GetValue(conn_, kSecaoColetor, "QTDE_SERV_INDICADORES", ""), "25");
  // From now on TINI answers.
  std::ofstream(pasta / kArquivoColetor) << "[SERVIDOR_COLETOR]\nQTDE_SERV_INDICADORES=99\n";
  // The file now says 99, but the 25 stored by the first read is found before the file is looked
  // at.
  EXPECT_EQ(LerConfiguracaoColetor(kSecaoColetor, "QTDE_SERV_INDICADORES", "10", conn_, kArquivoColetor,
                                   pasta.string()),
            "25");
  // No file: the default, stored too.
  EXPECT_EQ(LerConfiguracaoColetor(kSecaoColetor, "OUTRA", "7", conn_, kArquivoColetor, (pasta_ / "nada").string()),
            "7");
  // A default is stored like a value from the file, so a file that appears later would no longer
  // be consulted for this key.
  EXPECT_EQ(VYNIni::GetValue(conn_, kSecaoColetor, "OUTRA", ""), "7");
}

TEST_F(UtilsTest, CollectorDates) {
  // A TDateTime counts days, so 123 milliseconds are added as a fraction of a day.
  const TDateTime momento = Dia(2024, 5, 6) + Hora(7, 8, 9) + 123 / kMSecsPerDay;
  GravarDataColetor(conn_, "ULTIMA", momento);
  // The text ends in Z, yet the hour is written as it stands, with no time zone conversion.
  EXPECT_EQ(VYNIni::GetValue(conn_, kSecaoColetor, "ULTIMA", ""), "2024-05-06T07:08:09.123Z");
  // The tolerance of 1e-9 days is about 0.09 ms, so losing a single millisecond would fail the
  // test.
  EXPECT_NEAR(LerDataColetor(conn_, "ULTIMA"), momento, 1e-9);

  VYNIni::SetValue(conn_, kSecaoColetor, "RUIM", "não é data");
  // With no orders in the table, an unreadable text and a missing entry both give 11 January 2021.
  EXPECT_DOUBLE_EQ(LerDataColetor(conn_, "RUIM"), Dia(2021, 1, 11));
  EXPECT_DOUBLE_EQ(LerDataColetor(conn_, "NENHUMA"), Dia(2021, 1, 11));

  Ordem(1, "1", 0, Dia(2023, 2, 3));
  Ordem(2, "2", 0, Dia(2022, 9, 8));
  VYNIni::SetValue(conn_, kSecaoColetor, "MINIMA", "0100-01-01T00:00:00.000Z");
  // A date in the year 100 is not taken as it stands: the earliest approval date among the orders
  // replaces it, here 8 September 2022 rather than 3 February 2023.
  EXPECT_DOUBLE_EQ(LerDataColetor(conn_, "MINIMA"), Dia(2022, 9, 8));
}

TEST_F(UtilsTest, TheDefaultRelevantEventRowsAreWrittenAsTheSuiteHasThem) {
  InserirCfgTempoOperacaoUltrapassado(conn_, 1);
  InserirCfgTipoServicoFormadorGargalo(conn_, 1);
  const MemTable t = conn_.Query(
      "select CODIGO, DESCRICAO, ATIVO, INTERVALO_VERIFICACAO, INTERVALO_REENVIO, TEMPO, OBS from "
      "TCFG_FATOS_RELEVANTES order by CODIGO");
  ASSERT_EQ(t.RowCount(), 2u);
  // The codes are fixed by the kind of event, not numbered in sequence: the two rows get 3 and 11
  // in an empty table.
  EXPECT_EQ(t.Get(0, "CODIGO").AsInteger(), 3);
  EXPECT_EQ(t.Get(0, "DESCRICAO").AsString(), "Tempo de operação ultrapassado.");
  EXPECT_EQ(t.Get(0, "ATIVO").AsInteger(), 1);
  // Durations are stored as fractions of a day of 1440 minutes: 30 minutes here and 10 in TEMPO.
  EXPECT_NEAR(t.Get(0, "INTERVALO_VERIFICACAO").AsFloat(), 30.0 / 1440, 1e-12);
  EXPECT_NEAR(t.Get(0, "TEMPO").AsFloat(), 10.0 / 1440, 1e-12);
  // Windows-1252 bytes, the trailing blank kept.
  const auto* obs = std::get_if<Value::Bytes>(&t.Get(0, "OBS").Raw());
  // The pointer is null if the column came back as text instead of bytes, so this check has to
  // precede its use.
  ASSERT_NE(obs, nullptr);
  EXPECT_EQ(Cp1252ToUtf8(obs->data),
            "O fato relevante somente será gerado se o tempo do processo (ex 10 horas) for ultrapassado pelo tempo "
            "configurado (ex 30 minutos).Gerará o fato relevante quando a operação ultrapassar 10:30 conforme "
            "exemplo. ");
  EXPECT_EQ(t.Get(1, "CODIGO").AsInteger(), 11);
  EXPECT_STREQ(kFatosRelevantes[10].formato, "Tipo de serviço %s gera gargalo de produção.");
  EXPECT_STREQ(kFatosRelevantes[10].obs, kFatosRelevantes[9].obs);
  // Each code is its index plus one, which is why entry 10 above is the event with code 11.
  for (size_t k = 0; k < kFatosRelevantes.size(); ++k) EXPECT_EQ(kFatosRelevantes[k].codigo, static_cast<int>(k + 1));
}

// ---- machine shifts ---------------------------------------------------------------

TEST_F(UtilsTest, AShiftDayFillsTheGapsAndTheRestOfTheDayAsOutside) {
  using T = ETipoTurnoMaquina;
  const auto dia = IntervalosDoDia(2, {{Hora(8, 0), Hora(12, 0)}, {Hora(13, 0), Hora(17, 0)}});
  ASSERT_EQ(dia.size(), 5u);
  // The day ends at its last millisecond, because midnight would already be the start of the next
  // day.
  const TDateTime fim = EncodeTime(23, 59, 59, 999);
  const std::vector<std::tuple<TDateTime, TDateTime, T>> esperado = {
      {0, Hora(8, 0), T::wsForaDoTurno},           {Hora(8, 0), Hora(12, 0), T::wsDentroDoTurno},
      {Hora(12, 0), Hora(13, 0), T::wsForaDoTurno}, {Hora(13, 0), Hora(17, 0), T::wsDentroDoTurno},
      {Hora(17, 0), fim, T::wsForaDoTurno}};
  // The two shifts give five intervals: before 08:00, the morning, the lunch gap, the afternoon
  // and the rest after 17:00. Each begins where the one before it ends.
  for (size_t k = 0; k < dia.size(); ++k) {
    EXPECT_NEAR(dia[k].Inicio, std::get<0>(esperado[k]), 1e-9) << k;
    EXPECT_NEAR(dia[k].Fim, std::get<1>(esperado[k]), 1e-9) << k;
    EXPECT_EQ(dia[k].TipoTurnoMaquina, std::get<2>(esperado[k])) << k;
    EXPECT_EQ(dia[k].DiaSemana, 2);
  }
  // The shift reaches the end of the day, so there are just the outside part up to 22:00 and the
  // shift itself.
  EXPECT_EQ(IntervalosDoDia(3, {{Hora(22, 0), fim}}).size(), 2u);  // no trailing interval
  // A day without shifts is one interval, outside from start to end.
  ASSERT_EQ(IntervalosDoDia(4, {}).size(), 1u);
  EXPECT_EQ(IntervalosDoDia(4, {})[0].TipoTurnoMaquina, T::wsForaDoTurno);
}

TEST_F(UtilsTest, ShiftsLoadForActiveSensorMachinesAndAnIntervalIsFoundByMoment) {
  conn_.Execute("insert into TSENSOR (CODIGO, IDVYN) values (5, 'SENSOR-5'), (6, 'SENSOR-6')");
  conn_.Execute("insert into TTURNOMQ (COD_EMPRESA, CODIGO, DESCRICAO) values (1, 1, 'Comercial')");
  // Only the first machine qualifies: the second is inactive and the third is not marked as having
  // a sensor, although both have a sensor code and a shift.
  conn_.Execute("insert into TMAQUINA (COD_EMPRESA, CODIGO, NOME, INATIVO, SENSORIZADA, COD_TURNO_MAQ, COD_SENSOR) "
                "values (1, 1, 'Torno', 0, 1, 1, 5), (1, 2, 'Parada', 1, 1, 1, 6), (1, 3, 'Sem sensor', 0, 0, 1, 6)");
  // Monday (2) 08-12 and 13-17.
  conn_.Execute("insert into TTURNOMQDET (COD_EMPRESA, COD_TURNOMQ, DIA_SEMANA, INICIO, FIM) values "
                "(1, 1, 2, '1899-12-30 13:00', '1899-12-30 17:00'), (1, 1, 2, '1899-12-30 08:00', '1899-12-30 12:00')");
  // The list starts with an empty entry, which shows that loading replaces the contents rather
  // than adding to them.
  std::vector<TurnoMaquina> turnos{TurnoMaquina{}};
  ASSERT_TRUE(CarregarTurnosMaquinas(conn_, turnos));
  ASSERT_EQ(turnos.size(), 1u);
  EXPECT_EQ(turnos[0].Id, "SENSOR-5");
  EXPECT_EQ(turnos[0].Descricao, "Comercial");
  // The afternoon row was inserted before the morning one, so the load has to put the day's shifts
  // in order before it fills the gaps.
  EXPECT_EQ(turnos[0].Intervalos.size(), 5u + 6u);  // Monday's five, one for each other day

  const TDateTime segunda = Dia(2024, 3, 4);  // a Monday
  // The machine is found by its sensor's identifier, ignoring case and surrounding blanks.
  const TurnoMaquinaIntervalo* meioDia = LocalizarIntervaloTurno(&turnos, " sensor-5 ", segunda + Hora(12, 0));
  ASSERT_NE(meioDia, nullptr);
  // Noon is both the end of the morning shift and the start of the gap. Both ends of an interval
  // belong to it, so the earlier one is returned.
  EXPECT_NEAR(meioDia->Inicio, Hora(8, 0), 1e-9);  // the first that encloses it
  EXPECT_EQ(GetTipoTurnoMaquina(meioDia), ETipoTurnoMaquina::wsDentroDoTurno);
  EXPECT_EQ(GetTipoTurnoMaquina(LocalizarIntervaloTurno(&turnos, "SENSOR-5", segunda + Hora(12, 30))),
            ETipoTurnoMaquina::wsForaDoTurno);
  EXPECT_EQ(LocalizarIntervaloTurno(&turnos, "OUTRO", segunda), nullptr);
  EXPECT_EQ(LocalizarTurnoMaquina(nullptr, "SENSOR-5"), nullptr);
  // No interval counts as outside the shift, so the result of a failed search can be passed on
  // without a check.
  EXPECT_EQ(GetTipoTurnoMaquina(nullptr), ETipoTurnoMaquina::wsForaDoTurno);

  // Another thread reloading: the list stays as it is.
  std::lock_guard ocupada(TravaTurnosMaquinas());
  std::vector<TurnoMaquina> intocada{TurnoMaquina{}};
  // With the lock taken the load returns false and leaves the list alone, instead of emptying it
  // first.
  EXPECT_FALSE(CarregarTurnosMaquinas(conn_, intocada));
  EXPECT_EQ(intocada.size(), 1u);
}

}  // namespace
}  // namespace vyn::dbthreads
