// The relevant-event pass on a real plant database, on a clock the test
// holds: pruning, the rules of each event type, the gates, the defaults of
// missing configuration rows, the rows and alerts written, and inserts from
// other threads while a pass runs.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/regional.h"
#include "dbthreads/db_thread_fatos.h"
#include "dbthreads_plant.h"

namespace vyn::dbthreads {
namespace {

using test::Data;
using test::Dia;
using test::Hora;

// Keeps the alerts instead of sending them.
class FatosCaptura : public DBThreadFatosRelevantes {
 public:
  using DBThreadFatosRelevantes::DBThreadFatosRelevantes;
  // The lock lets a pass and other threads deliver alerts at the same time; without it two
  // push_back calls could corrupt the vector.
  void EnviarProtMsg(const ProtMsg& m) override {
    std::lock_guard l(m_);
    alertas.push_back(m);
  }
  // Returns a copy made under the lock, so the caller can go through it while more alerts arrive.
  std::vector<ProtMsg> Alertas() {
    std::lock_guard l(m_);
    return alertas;
  }

 private:
  std::mutex m_;
  std::vector<ProtMsg> alertas;
};

// TDateTime counts in days, and a day has 1440 minutes.
const TDateTime kMinuto = 1.0 / 1440.0;

class FatosTest : public test::DBThreadsPlant {
 protected:
  FatosTest() : DBThreadsPlant("fatos") {}
  void SetUp() override { CriarPlanta(); }
  // Builds the object without starting its loop, so a test calls the pass itself and on its own
  // thread. Each object begins with no remembered checks, which the gate test relies on. "PLANTA"
  // is the name the alerts are addressed with, giving PLANTA_serverjuv.
  std::unique_ptr<FatosCaptura> Thread() {
    return std::make_unique<FatosCaptura>(alias_, "00:20:00", log_, nullptr, true, "PLANTA", relogio_.Funcao());
  }
  // The machine is active and belongs to company 1. A sensor code other than 0 also marks it as
  // sensor-equipped, and gerar = 0 takes it out of the pass.
  void Maquina(int codigo, const std::string& nome, int gerar = 1, int sensor = 0, int turno = 0) {
    conn_.Execute("insert into TMAQUINA (COD_EMPRESA, CODIGO, NOME, INATIVO, SENSORIZADA, COD_SENSOR, COD_TURNO_MAQ, "
                  "DDO_GERAR_FATO_RELEVANTE) values (1, :C, :N, 0, :S, :SC, :T, :G)",
                  {{"C", codigo}, {"N", nome}, {"S", sensor ? 1 : 0}, {"SC", sensor}, {"T", turno}, {"G", gerar}});
  }
  // A flag left out is stored as null and raises no event, so Flags(1, 1) yields the bottleneck
  // event alone.
  void Flags(int maquina, Value gargalo, Value ociosidade = Value(), Value formador = Value()) {
    conn_.Execute("insert into TKPI_MAQUINA (COD_EMPRESA, COD_MAQUINA, GARGALO, PREVISAO_OCIOSIDADE, FORMADOR_GARGALO)"
                  " values (1, :M, :G, :O, :F)",
                  {{"M", maquina}, {"G", gargalo}, {"O", ociosidade}, {"F", formador}});
  }
  // The filter goes into the SQL as it stands. Without one, the rows of all companies are counted.
  int64_t Fatos(const std::string& filtro = "1 = 1") {
    return Valor("select count(*) from TFATOS_RELEVANTES where " + filtro).AsInteger();
  }
  // Each entry ends in a newline, so a search can anchor on the end of one line and the start of
  // what follows.
  std::string Log() const {
    std::string out;
    for (const std::string& l : log_->Linhas()) out += l + "\n";
    return out;
  }

  // The clock stands still until a test advances it, which makes durations and stored times exact.
  test::RelogioTeste relogio_{Dia(2024, 3, 4) + Hora(10, 0)};  // a Monday
  std::shared_ptr<ListaLogMemoria> log_ = std::make_shared<ListaLogMemoria>();
};

// Tries the count just below the limit and at it. The plant has no machines, so no new event adds
// to the count.
TEST_F(FatosTest, PruningKeepsTheNewestFourThousandOnceFifteenThousandAreReached) {
  struct Caso {
    int linhas;
    int64_t ficam;
    const char* linha;
  };
  for (const Caso& c : {Caso{14999, 14999, "\t\tNão foi necessário apagar os fatos relevantes antigos"},
                        Caso{15000, 4000, "\t\t4000 fatos relevantes antigos apagados com sucesso!"}}) {
    SCOPED_TRACE(c.linhas);
    conn_.Execute("delete from TFATOS_RELEVANTES");
    // Two companies: the count and the cut cover both.
    conn_.Execute("insert into TFATOS_RELEVANTES (CODIGO, COD_EMPRESA, DATA_HORA) select 'F' || g, 1 + g % 2, "
                  "timestamp '2024-01-01' + g * interval '1 second' from generate_series(1, " +
                  std::to_string(c.linhas) + ") g");
    // Cleared so that the second case can't be satisfied by a line of the first.
    log_->Clear();
    Thread()->GerarFatosRelevantes();
    EXPECT_EQ(Fatos(), c.ficam);
    EXPECT_NE(Log().find(c.linha), std::string::npos) << Log();
  }
  // After the second case the newest 4000 of 15000 remain, numbers 11001 to 15000. The oldest left
  // is 15000 - 3999 = 11001 seconds after the start.
  EXPECT_EQ(Valor("select min(DATA_HORA) from TFATOS_RELEVANTES").AsDateTime(),
            Dia(2024, 1, 1) + (15000 - 3999) / 86400.0);
}

// Three machines separate the cases: all flags set, no flag row, and a set flag on a machine that
// has events turned off. The first alone gives events, one for each flag.
TEST_F(FatosTest, FlaggedMachineRaisesItsEventsWithRowAndAlert) {
  Maquina(1, "Torno CNC");
  Flags(1, 1, 1, 1);
  Maquina(2, "Sem indicador");  // no TKPI_MAQUINA row: no flags
  Maquina(3, "Desligada", 0);
  Flags(3, 1);
  auto t = Thread();
  t->GerarFatosRelevantes();
  EXPECT_EQ(Fatos(), 3) << Log();
  // CONTROLE1 holds the event type: 6 is a machine in bottleneck, 7 predicted idleness and 8 a
  // machine that causes a bottleneck.
  const MemTable f = conn_.Query("select * from TFATOS_RELEVANTES where CONTROLE1 = 6");
  ASSERT_EQ(f.RowCount(), 1u);
  EXPECT_EQ(f.Get(0, "DESCRICAO").AsString(), "Máq: Torno CNC em gargalo de produção.");
  EXPECT_EQ(f.Get(0, "AREA").AsString(), "Produção");
  EXPECT_EQ(f.Get(0, "GRAVIDADE").AsInteger(), 5);
  EXPECT_EQ(f.Get(0, "COD_MAQUINA").AsInteger(), 1);
  EXPECT_EQ(f.Get(0, "NOME_MAQUINA").AsString(), "Torno CNC");
  EXPECT_EQ(f.Get(0, "COD_EMPRESA").AsInteger(), 1);
  EXPECT_EQ(f.Get(0, "DATA_HORA").AsDateTime(), relogio_());
  EXPECT_EQ(f.Get(0, "CODIGO").AsString().size(), 15u);
  EXPECT_EQ(Fatos("DESCRICAO = 'Máq: Torno CNC com previsão de ociosidade.' and CONTROLE1 = 7"), 1);
  EXPECT_EQ(Fatos("DESCRICAO = 'Máq: Torno CNC geradora de gargalo.' and CONTROLE1 = 8"), 1);
  // Missing configuration rows came from the defaults.
  EXPECT_EQ(Valor("select count(*) from TCFG_FATOS_RELEVANTES where COD_EMPRESA = 1 and CODIGO in (6, 7, 8)")
                .AsInteger(),
            3);
  const auto alertas = t->Alertas();
  ASSERT_EQ(alertas.size(), 3u);
  // The alert at index 0 is the bottleneck one, so that flag is tested first. Its message is just
  // the code of the stored row, and with no operation involved the employee is "0" and order and
  // process are empty.
  EXPECT_EQ(alertas[0].Tipo, "fatos.relevantes");
  EXPECT_EQ(alertas[0].Acao, "alerta");
  EXPECT_EQ(alertas[0].IDDestino, "PLANTA_serverjuv");
  EXPECT_EQ(alertas[0].Parametro1, "0");
  EXPECT_EQ(alertas[0].Parametro2, "");
  EXPECT_EQ(alertas[0].Parametro3, "");
  EXPECT_EQ(alertas[0].Mensagem, f.Get(0, "CODIGO").AsString());
  EXPECT_NE(Log().find("\tFato relevante gerado: \"Máq: Torno CNC em gargalo de produção.\""), std::string::npos);
  // The total is 2 because the machine with events turned off is not counted, while the one
  // without flags is.
  EXPECT_NE(Log().find("\tAnalisando fatos relevantes da máquina \"Torno CNC\" (1/2)..."), std::string::npos);
}

// The service types have event codes of their own, 9 and 11 here. Type 7 has its idleness flag at
// 0, so it gives two events and not three; type 8 has all flags set but events turned off.
// COD_MAQUINA and NOME_MAQUINA then hold the type's code and text.
TEST_F(FatosTest, ServiceTypeFlagsUseTheTypeCodeAndText) {
  conn_.Execute("insert into TTP_MAQU (COD_EMPRESA, CODIGO, TIPO, INATIVO, DDO_GERAR_FATO_RELEVANTE) values "
                "(1, 7, 'Fresamento', 0, 1), (1, 8, 'Solda', 0, 0)");
  conn_.Execute("insert into TKPI_TP_MAQU (COD_EMPRESA, COD_TP_MAQU, GARGALO, PREVISAO_OCIOSIDADE, FORMADOR_GARGALO) "
                "values (1, 7, 1, 0, 1), (1, 8, 1, 1, 1)");
  Thread()->GerarFatosRelevantes();
  EXPECT_EQ(Fatos(), 2);
  EXPECT_EQ(Fatos("COD_MAQUINA = 7 and NOME_MAQUINA = 'Fresamento' and CONTROLE1 = 9 and "
                  "DESCRICAO = 'Tipo de serviço Fresamento em gargalo de produção.'"),
            1);
  EXPECT_EQ(Fatos("COD_MAQUINA = 7 and CONTROLE1 = 11"), 1);
}

// Check interval 01:00 and repeat interval 01:00 of the bottleneck type by
// default; the first test of a pair always passes.
TEST_F(FatosTest, GatesOfCheckAndRepeatIntervals) {
  Maquina(1, "Torno");
  Flags(1, 1);
  auto t = Thread();
  struct Passo {
    TDateTime avanco;
    int64_t fatos;
  };
  // The advances add up: passes run at 10:00, 10:10, 11:01 and 11:31. The third is 61 minutes
  // after the first event and passes both gates; the last is 30 minutes after the second event and
  // is refused.
  for (const Passo& p : {Passo{0, 1}, Passo{10 * kMinuto, 1}, Passo{51 * kMinuto, 2}, Passo{30 * kMinuto, 2}}) {
    relogio_.Avancar(p.avanco);
    t->GerarFatosRelevantes();
    EXPECT_EQ(Fatos(), p.fatos) << "at " << FormatDateTime("hh:nn", relogio_());
  }
  // A repeat refused after the check gate passed still consumed the interval.
  conn_.Execute("update TCFG_FATOS_RELEVANTES set INTERVALO_REENVIO = 3.0 / 24 where CODIGO = 6");
  // A new object remembers no check, so its check gate passes. The clock is at 13:31, 2.5 hours
  // after the event of 11:01 and under the 3 hours set above, so the repeat is refused. As this
  // object raised no event itself, the refusal must come from the stored rows.
  auto u = Thread();
  relogio_.Avancar(2 * 60 * kMinuto);
  u->GerarFatosRelevantes();
  EXPECT_EQ(Fatos(), 2);
  // The one entry belongs to the bottleneck type; the null flags never asked for a check.
  ASSERT_EQ(u->UltimasVerificacoes().size(), 1u);
  EXPECT_EQ(u->UltimasVerificacoes()[0].data, relogio_());
}

// The default row is inserted first so that it can be switched off; if it were absent, the pass
// would create it from the defaults.
TEST_F(FatosTest, InactiveTypeNeverReachesTheGates) {
  InserirCfgPadrao(conn_, 1, 6);
  conn_.Execute("update TCFG_FATOS_RELEVANTES set ATIVO = 0 where CODIGO = 6");
  // Rows of codes no rule asks for are loaded and left alone.
  conn_.Execute("insert into TCFG_FATOS_RELEVANTES (COD_EMPRESA, CODIGO, ATIVO) values (1, 0, 1), (1, 12, 1)");
  Maquina(1, "Torno");
  Flags(1, 1);
  auto t = Thread();
  t->GerarFatosRelevantes();
  EXPECT_EQ(Fatos(), 0);
  // An inactive type leaves no check time, so its interval does not start to run.
  EXPECT_TRUE(t->UltimasVerificacoes().empty());
  // Still one row: an inactive row counts as present and is not added again from the defaults.
  EXPECT_EQ(Valor("select count(*) from TCFG_FATOS_RELEVANTES where CODIGO = 6").AsInteger(), 1);
}

// Whole durations: 25 hours stopped is 25 hours, above a threshold of 20 minutes.
TEST_F(FatosTest, StoppedMachineWithoutReportUsesWholeDurationsAndShifts) {
  // The last report ended 25 hours before the clock's 10:00, and nothing is open since.
  Maquina(1, "Prensa");
  Fechado(0, 0, "", relogio_() - 26.0 / 24, relogio_() - 25.0 / 24, 1);
  // A sensor-equipped machine out of shift now (its shift is 14:00-18:00).
  conn_.Execute("insert into TSENSOR (CODIGO, IDVYN) values (30, ' Sen-30 ')");
  conn_.Execute("insert into TTURNOMQ (CODIGO, COD_EMPRESA, DESCRICAO) values (1, 1, 'Tarde')");
  // Day 2 is Monday when Sunday is 1, which is the clock's day. 1899-12-30 is day zero of
  // TDateTime, so the two values are pure times.
  conn_.Execute("insert into TTURNOMQDET (COD_EMPRESA, COD_TURNOMQ, DIA_SEMANA, INICIO, FIM) values "
                "(1, 1, 2, '1899-12-30 14:00', '1899-12-30 18:00')");
  // Stopped just as long as the first machine, so the shift is the one reason it gives no event:
  // 10:00 is before 14:00.
  Maquina(2, "Fora do turno", 1, 30, 1);
  Fechado(0, 0, "", relogio_() - 26.0 / 24, relogio_() - 25.0 / 24, 2);
  Thread()->GerarFatosRelevantes();
  EXPECT_EQ(Fatos(), 1) << Log();
  // The hours run past 24; a time of day would show 01:00:00 here.
  EXPECT_EQ(Fatos("CONTROLE1 = 4 and COD_MAQUINA = 1 and DESCRICAO = 'Máq: Prensa parada a mais de 25:00:00 hrs.'"), 1)
      << Log();
}

// Process 1001 has been open for 25 hours against an estimate of 2, so it is 23 hours over. The
// other two open rows must give no event and must not stop the pass.
TEST_F(FatosTest, OpenOperationOverItsEstimateAndNullTimes) {
  Maquina(1, "Torno");
  conn_.Execute("insert into TFUNCION (COD_EMPRESA, CODIGO, NOME, APELIDO) values (1, 9, 'Ana Souza', 'Ana')");
  conn_.Execute("insert into TTP_MAQU (COD_EMPRESA, CODIGO, TIPO, MOTIVO_PARADA) values (1, 2, 'Torneamento', 0)");
  Ordem(500);
  SubOrdem(500, 1);
  Processo(500, 1, "1001", 10, 2.0);
  Processo(500, 1, "1002", 20, 0.0);
  Aberto(500, 1, "1001", relogio_() - 25.0 / 24);
  Aberto(500, 1, "1002", relogio_());  // just started: no duration over 0
  conn_.Execute("insert into TAPONTA_ABERTO (COD_EMPRESA, CODIGO, COD_OS, COD_OS_AUX, COD_BARR) "
                "values (1, 99, 500, 1, '1002')");  // no day: skipped
  // Has no where clause, so the three open rows get the same machine, employee and service type.
  conn_.Execute("update TAPONTA_ABERTO set COD_MAQUINA = 1, COD_FUNCIONARIO = 9, COD_TP_MAQUINA = 2");
  auto t = Thread();
  t->GerarFatosRelevantes();
  ASSERT_EQ(Fatos(), 1) << Log();
  EXPECT_EQ(Fatos("CONTROLE1 = 3 and DESCRICAO = 'Máq: Torno-Func: Ana-PP: 1001-OS: 500-1. Operação está durando "
                  "mais tempo do que o estimado em mais que 23:00:00 hrs.'"),
            1);
  ASSERT_EQ(t->Alertas().size(), 1u);
  // Unlike a flag event, this one comes from an operation, so the alert carries the employee, the
  // order with its sub-order, and the process.
  EXPECT_EQ(t->Alertas()[0].Parametro1, "9");
  EXPECT_EQ(t->Alertas()[0].Parametro2, "500-1");
  EXPECT_EQ(t->Alertas()[0].Parametro3, "1001");
}

// The open interval began 3 hours ago, after 2 hours of another kind. The event gives 3 hours and
// not the 5 since the first interval. Machine 2 has a working sensor but no intervals, so there is
// no start to count from.
TEST_F(FatosTest, WorkingSensorWithoutReportCountsFromTheCurrentKind) {
  conn_.Execute("insert into TSENSOR (CODIGO, IDVYN, ULTIMO_REG_OPERACAO) values (30, 'S30', 'Trabalhando'), "
                "(31, 'S31', 'Trabalhando')");
  Maquina(1, "Centro", 1, 30);
  Maquina(2, "Sem intervalos", 1, 31);
  conn_.Execute("insert into TSEN_APONT (COD_SENSOR, INICIO, FIM, TIPO) values (:S, :I1, :F1, 0), (:S, :I2, null, 1)",
                {{"S", 30},
                 {"I1", Data(relogio_() - 5.0 / 24)},
                 {"F1", Data(relogio_() - 3.0 / 24)},
                 {"I2", Data(relogio_() - 3.0 / 24)}});
  Thread()->GerarFatosRelevantes();
  EXPECT_EQ(Fatos(), 1) << Log();
  EXPECT_EQ(Fatos("CONTROLE1 = 5 and DESCRICAO = 'Máq: Centro trabalhando sem apontamento a mais que 03:00:00 hrs.'"),
            1);
}

TEST_F(FatosTest, WithoutClientRowsAreWritten) {
  Maquina(1, "Torno");
  Flags(1, 1);
  // Uses the class itself and not the capturing one, so its own sending code runs with a null
  // client. The row must be written all the same.
  DBThreadFatosRelevantes t(alias_, "00:20:00", log_, nullptr, true, "PLANTA", relogio_.Funcao());
  t.GerarFatosRelevantes();
  EXPECT_EQ(Fatos(), 1);
}

// Dropping a column makes the insert fail. Within a pass the error is logged and the alert held
// back, so no alert names a row that isn't there; a direct caller gets the exception.
TEST_F(FatosTest, FailingInsertSendsNoAlertAndRaisesToOtherCallers) {
  Maquina(1, "Torno");
  Flags(1, 1);
  conn_.Execute("alter table TFATOS_RELEVANTES drop column CONTROLE5");
  auto t = Thread();
  t->GerarFatosRelevantes();
  EXPECT_TRUE(t->Alertas().empty());
  EXPECT_NE(Log().find("\t\tErro ao inserir fato relevante \"Máq: Torno em gargalo de produção.\"!"),
            std::string::npos)
      << Log();
  TFatoRelevante fato;
  fato.DESCRICAO = "terminal";
  EXPECT_ANY_THROW(t->InserirFatoRelevante(fato));
}

TEST_F(FatosTest, AFailingTestLogsItsLineAndTheNextRuns) {
  Maquina(1, "Torno");
  Flags(1, 1);
  // The open-operation test reads this column, so its query fails. The bottleneck event below
  // shows that the pass goes on with the machine's other tests.
  conn_.Execute("alter table TFUNCION drop column APELIDO");
  Thread()->GerarFatosRelevantes();
  EXPECT_NE(Log().find("\tErro ao verificar tempo de operações da máquina (Máquina: 1)\n\t"), std::string::npos)
      << Log();
  EXPECT_EQ(Fatos("CONTROLE1 = 6"), 1);
}

// Here the real loop runs on its own thread. The clock doesn't move, so a second pass would be
// stopped by the interval gates and the count stays at one.
TEST_F(FatosTest, TheLoopRunsAPassWhenAskedAndStops) {
  Maquina(1, "Torno");
  Flags(1, 1);
  auto t = Iniciar<FatosCaptura>(alias_, "00:20:00", log_, nullptr, true, "PLANTA", relogio_.Funcao());
  t->ForceExecute = true;
  ASSERT_TRUE(t->AguardarExecucoes(1, std::chrono::seconds(60))) << Log();
  // Read before stopping: the run is due at once, so the request may give a
  // second one, which the stop cancels.
  const std::string erro = t->UltimoErro();
  t->Terminate();
  t->WaitFor();
  EXPECT_EQ(erro, "");
  EXPECT_EQ(Fatos(), 1);
  EXPECT_NE(Log().find("Iniciando geração de fatos relevantes em \"04/03/2024 10:00:00\""), std::string::npos)
      << Log();
  EXPECT_NE(Log().find("Aguardando 00:20:00hrs. para próxima geração de fatos relevantes..."), std::string::npos);
  EXPECT_EQ(t->NomeArquivo(), alias_ + ".TDBThreadFatosRelevantes");
}

// The pass runs on the test's thread while eight others insert through the same object. Nothing
// may be lost: 8 threads * 10 inserts = 80 rows, and 20 machines * 3 flags = 60 from the pass.
TEST_F(FatosTest, EightThreadsInsertWhileAPassRuns) {
  for (int m = 1; m <= 20; ++m) {
    Maquina(m, "M" + std::to_string(m));
    Flags(m, 1, 1, 1);
  }
  auto t = Thread();
  std::vector<std::thread> outros;
  // Sized before the threads start and written at one index per thread, so it needs no lock.
  std::vector<std::string> erros(8);
  for (int i = 0; i < 8; ++i)
    outros.emplace_back([&, i] {
      // An exception that leaves a thread function ends the whole process, so its text is kept and
      // checked after the join.
      try {
        for (int k = 0; k < 10; ++k) {
          TFatoRelevante fato;
          fato.COD_EMPRESA = 1;
          // An area the pass doesn't use, so the two sources can be counted apart.
          fato.AREA = "M44";
          fato.DESCRICAO = "terminal " + std::to_string(i);
          fato.CONTROLE1 = "0";
          fato.DATA_HORA = Dia(2024, 3, 4);
          EXPECT_FALSE(t->InserirFatoRelevante(fato).empty());
        }
      } catch (const std::exception& e) {
        erros[static_cast<size_t>(i)] = e.what();
      }
    });
  t->GerarFatosRelevantes();
  for (auto& o : outros) o.join();
  for (const std::string& e : erros) EXPECT_EQ(e, "");
  EXPECT_EQ(Fatos("AREA = 'M44'"), 80);
  EXPECT_EQ(Fatos("AREA = 'Produção'"), 60);
}

}  // namespace
}  // namespace vyn::dbthreads
