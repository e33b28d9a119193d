// Stop justifications of the production operation handler against a plant
// database, with what it sends seen on a real broker: reasons given to the
// records of detected stops, and stops cut out of the report that kept
// running, on one report and on a group, with failures injected at each
// step of the cut.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "core/regional.h"
#include "handlers/shared/thread_mensagem_compartilhado.h"
#include "production/bl_apontamento.h"
#include "handlers/terminal/thread_mensagem_apontamento.h"
#include "messaging/client_protocol.h"
#include "messaging/dataset_transport.h"
#include "runtime/bl_funcoes_db.h"
#include "runtime/controle.h"
#include "support/handler_plant.h"

namespace vyn {
namespace {

constexpr const char* kTerminal = "VYNCONNECT_TERM1";
constexpr const char* kDebug = "/DEBUGINICIAR";

// Times on the one day these tests use. The clocks stand at 11:00 of that day, so the stops in the
// tables lie before it.
TDateTime At(int hour, int minute = 0, int second = 0, int msec = 0) {
  return EncodeDateTime(2024, 3, 1, hour, minute, second, msec);
}

struct Parada {
  int codigo;  // -1: found by its times
  int maquina;
  int tipo;
  // Zero stands for "not given" and reaches the table as null.
  TDateTime inicio = 0, fim = 0;
};

// The stop table as the terminal sends it.
std::string Tabela(const std::vector<Parada>& paradas) {
  MemTable t("Paradas");
  for (const char* c : {"CODIGO", "COD_EMPRESA", "COD_MAQUINA", "COD_TP_SERVICO", "COD_FUNCIONARIO"})
    t.AddColumn({c, FieldType::dtInt32});
  t.AddColumn({"INICIO", FieldType::dtDateTime});
  t.AddColumn({"FIM", FieldType::dtDateTime});
  for (const Parada& p : paradas) {
    const size_t r = t.AppendRow();
    t.Set(r, "CODIGO", Value(p.codigo));
    t.Set(r, "COD_EMPRESA", Value(1));
    t.Set(r, "COD_MAQUINA", Value(p.maquina));
    t.Set(r, "COD_TP_SERVICO", Value(p.tipo));
    // Employee 26 sends the table while the reports are opened by 25. The expected rows thus show
    // whose code is used: 26 in the justification of a record, 25 in the reports made by a cut.
    t.Set(r, "COD_FUNCIONARIO", Value(26));
    t.Set(r, "INICIO", p.inicio ? Value::FromDateTime(p.inicio) : Value::Null());
    t.Set(r, "FIM", p.fim ? Value::FromDateTime(p.fim) : Value::Null());
  }
  return VYNFDTransport::ConvertToString(t);
}

class Justificativa : public test::HandlerPlant {
 protected:
  Justificativa() : HandlerPlant("justif") {}
  void SetUp() override {
    UBLFuncoes::EsquecerIncrementos();
    CriarPlanta();
    // Service type 3 is ordinary work (MOTIVO_PARADA 0), while 50, 51, 77 and 90 are stop reasons.
    // Both sensors start with INFORMAR_MP at 1 so that a test can see it cleared. Order 100,
    // sequence 10 and the pieces 40 and 2 of OP100 come back in the messages to the integration
    // service.
    for (const char* sql : {
             "insert into TFUNCION (COD_EMPRESA, CODIGO, INDENTIFICACAO, NOME) values "
             "(1, 25, 'F025', 'José da Silva'), (1, 26, 'F026', 'Ana Supervisora')",
             // 7 runs one report at a time; 8 runs a group.
             "insert into TMAQUINA (COD_EMPRESA, CODIGO, NOME, COD_TP_MAQUINA, EXECUTA_VARIOS_SERVICOS, "
             "NAO_FECHAR_TODOS_APONTAME, INATIVO, IDVYN_SENSOR, TEMPO_MINIMO_PERG_PARADA) values "
             "(1, 7, 'Torno CNC 7', 3, 0, 0, 0, 'SEN7', 0), (1, 8, 'Prensa 8', 3, 1, 0, 0, 'SEN8', 0)",
             "insert into TTP_MAQU (COD_EMPRESA, CODIGO, TIPO, MOTIVO_PARADA) values "
             "(1, 3, 'Usinagem', 0), (1, 50, 'Falta de material', 1), (1, 51, 'Manutenção', 1), "
             "(1, 77, 'Quebra', 1), (1, 90, 'Setup', 1)",
             "insert into TSENSOR (CODIGO, IDVYN, INFORMAR_MP) values (1, 'SEN7', 1), (2, 'SEN8', 1)",
             "insert into TOS_AUX (COD_EMPRESA, COD_OS, CODIGO, COD_OS_COMPLETO) values (1, 100, 2, '100-2')",
             "insert into TPRO_PRO (COD_EMPRESA, CODIGO, TOTAL_HRS, COD_OS, COD_OS_AUX, SEQ, HS_REALIZADAS, "
             "COD_TP_SERVICO, QTDE_PECA_CONFORME, QTDE_PECA_NAO_CONFORME) values "
             "(1, 'OP100', 2.5, 100, 2, 10, 0, 3, 40, 2), (1, 'OP101', 4, 100, 2, 20, 0, 3, 5, 0)",
             "insert into TCFG_SER (COD_EMPRESA, COD_FUN_MAQ_DESASSISTIDA, COD_MOT_PAR_SETUP) values (1, 99, 90)",
         })
      conn_.Execute(sql);
    Definir(alias_);
    PastaDeErros(At(11));
    ThreadMensagemApontamento::SetPastaLog((folder_ / "Log").string());
    // The fixed clock makes the justification time and the date in the error file's name
    // predictable.
    BLApontamento::SetClock([] { return At(11); });
    ThreadMensagemCompartilhado::SetClock([] { return At(11); });
    Conectar({kTerminal, Sap()});
    spy_.Subscribe(kDebug);
    // The terminal watches both machines, so each status push reaches it.
    for (const char* maquina : {"7", "8"}) {
      // The watchers are kept in a static register, which is why TearDown removes them by user
      // name.
      RMonitoramentoMaquina e;
      e.UserName = kTerminal;
      e.Codigo = 1;
      e.Holding = alias_;
      e.Dispositivo = "D0";
      e.Funcionario = "25";
      e.Maquina = maquina;
      ControleMonitoramentoMaquina::Update(e);
    }
    // Drops whatever was published while setting up, so the first call of Publicadas returns the
    // test's own messages.
    spy_.Clear();
  }
  void TearDown() override {
    ControleMonitoramentoMaquina::DeleteByUserName(kTerminal);
    Encerrar();
    ThreadMensagemApontamento::SetPastaLog("");
    BLApontamento::SetClock(nullptr);
    ThreadMensagemCompartilhado::SetClock(nullptr);
  }

  std::string Sap() const { return "Service.Dynamic." + alias_ + "_INTEGRACAOSAP"; }

  // Opens with version 2.4.1, whereas requests carry 2.5.0. A report reopened by the handler can
  // therefore be told from the one opened here, which the injected failure of the reopening relies
  // on. A failed ASSERT leaves this method but does not stop the test that called it.
  void Abrir(const std::string& processo, int maquina, int tipo, TDateTime inicio) {
    ASSERT_EQ(BLApontamento::Iniciar(conn_, nullptr, EOrigemApontamento::oaListaTarefa, processo, 25, maquina, tipo,
                                     12, inicio, {}, "2.4.1", ""),
              1);
  }
  // The two actions read the machine from different places: "mparada.registrar" from Parametro2,
  // the other from Parametro1. The request is returned so that a test can compare its ID with the
  // one in the answer.
  ProtMsg Executar(const std::string& acao, const std::string& maquina, const std::string& tabela) {
    ProtMsg m = Pedido(kTerminal, "apontamento", acao);
    (acao == "mparada.registrar" ? m.Parametro2 : m.Parametro1) = maquina;
    m.Parametro3 = "2.5.0";
    m.Mensagem = tabela;
    ThreadMensagemApontamento(Contexto(m)).Execute();
    return m;
  }

  struct Recebido {
    std::map<std::string, std::vector<ProtMsg>> porDestino;
    std::vector<std::string> debug;  // the texts on the debug topic, in order
  };
  // Reads both the messages and the debug texts before clearing the spy, since both come from the
  // same store. A second call returns just what was published after the first.
  Recebido Publicadas() {
    Recebido r;
    for (Enviada& e : Enviadas(kTerminal)) r.porDestino[e.destino].push_back(std::move(e.msg));
    for (const test::SpyMessage& m : spy_.Messages())
      if (m.topic == kDebug) r.debug.push_back(m.payload);
    spy_.Clear();
    return r;
  }
  static std::vector<ProtMsg> DaAcao(const std::vector<ProtMsg>& msgs, const std::string& acao) {
    std::vector<ProtMsg> out;
    for (const ProtMsg& m : msgs)
      if (m.Acao == acao) out.push_back(m);
    return out;
  }
  // Gives one entry per message, so comparing the list checks number and order together.
  static std::vector<std::string> Acoes(const std::vector<ProtMsg>& msgs) {
    std::vector<std::string> out;
    for (const ProtMsg& m : msgs) out.push_back(m.Acao);
    return out;
  }
  // The status pushes to the terminal, by machine.
  static std::vector<std::string> Pushes(Recebido& r) {
    std::vector<std::string> out;
    // Indexing the map adds an empty entry for the terminal when there was none. A test that
    // expects no destination at all must check porDestino before calling this.
    for (const ProtMsg& m : DaAcao(r.porDestino[kTerminal], "status.info.result")) out.push_back(m.Parametro1);
    return out;
  }

  static std::string Hora(const Value& data, const Value& hora) {
    // Date and time of day are stored in separate columns. Taking DateOf of one and TimeOf of the
    // other ignores any stray part in either.
    return FormatDateTime("dd/mm hh:nn:ss", DateOf(data.AsDateTime()) + TimeOf(hora.AsDateTime()));
  }
  // process/service type/machine/start[-end]/employee/origin, in order of start.
  std::vector<std::string> Linhas(const std::string& tabela) {
    // Closed records have an end, open reports do not. "OP100/3/7/01/03 08:00:00-01/03
    // 10:00:00/25/1" reads as process OP100, service type 3, machine 7, from 08:00 to 10:00 on 1
    // March, employee 25, origin 1.
    const bool fechado = tabela == "TCTRL_PH";
    // Reports of a group share their start, so the process code decides the order between them and
    // keeps the expected lists stable.
    const MemTable t = conn_.Query("select * from " + tabela + " order by DATA, INICIO, COD_BARR");
    std::vector<std::string> out;
    for (size_t r = 0; r < t.RowCount(); ++r) {
      std::string s = t.Get(r, "COD_BARR").AsString() + "/" + t.Get(r, "COD_TP_MAQUINA").AsString() + "/" +
                      t.Get(r, "COD_MAQUINA").AsString() + "/" + Hora(t.Get(r, "DATA"), t.Get(r, "INICIO"));
      if (fechado) s += "-" + Hora(t.Get(r, "DATA_FIM"), t.Get(r, "FIM"));
      s += "/" + t.Get(r, "COD_FUNCIONARIO").AsString() + "/" + t.Get(r, "CONNECT_ORIGEM").AsString();
      out.push_back(s);
    }
    return out;
  }
  std::vector<std::string> Abertos() { return Linhas("TAPONTA_ABERTO"); }
  std::vector<std::string> Registros() { return Linhas("TCTRL_PH"); }
  int64_t Count(const std::string& sql) { return conn_.QueryValue(sql).AsInteger(); }

  // A production-hour record of a detected stop (reason -1 unless given).
  void Registro(int codigo, int maquina, TDateTime inicio, TDateTime fim, int tipo = -1) {
    // The justification columns are not filled, so an untouched record shows them empty.
    data::Params p{{"CODIGO", codigo},
                   {"MAQUINA", maquina},
                   {"TIPO", tipo},
                   {"DATA", Value::FromDateTime(DateOf(inicio))},
                   {"INICIO", Value::FromDateTime(TimeOf(inicio))},
                   {"DATA_FIM", Value::FromDateTime(DateOf(fim))},
                   {"FIM", Value::FromDateTime(TimeOf(fim))}};
    conn_.Execute(
        "insert into TCTRL_PH (COD_EMPRESA, CODIGO, COD_MAQUINA, COD_TP_MAQUINA, DATA, INICIO, DATA_FIM, FIM) "
        "values (1, :CODIGO, :MAQUINA, :TIPO, :DATA, :INICIO, :DATA_FIM, :FIM)",
        p);
  }
  // code/reason/reason name/stop flag/justifying employee/name/when.
  std::vector<std::string> Justificativas() {
    const MemTable t = conn_.Query(
        "select CODIGO, COD_TP_MAQUINA, TP_MAQUINA, MOTIVO_PARADA, COD_FUNCIONARIO_JUS, FUNCIONARIO_JUS, "
        "DATA_HORA_JUS from TCTRL_PH order by CODIGO");
    std::vector<std::string> out;
    for (size_t r = 0; r < t.RowCount(); ++r) {
      // Null columns come out as empty text: "3/3/////" is record 3 with reason 3 and no name,
      // flag, employee or time.
      const Value& quando = t.Get(r, "DATA_HORA_JUS");
      out.push_back(t.Get(r, "CODIGO").AsString() + "/" + t.Get(r, "COD_TP_MAQUINA").AsString() + "/" +
                    t.Get(r, "TP_MAQUINA").AsString() + "/" + t.Get(r, "MOTIVO_PARADA").AsString() + "/" +
                    t.Get(r, "COD_FUNCIONARIO_JUS").AsString() + "/" + t.Get(r, "FUNCIONARIO_JUS").AsString() +
                    "/" + (quando.IsNull() ? "" : FormatDateTime("dd/mm hh:nn:ss", quando.AsDateTime())));
    }
    return out;
  }
  // A cleared flag shows as "SEN7=", one still set as "SEN7=1".
  std::vector<std::string> Sensores() {
    const MemTable t = conn_.Query("select IDVYN, INFORMAR_MP from TSENSOR order by IDVYN");
    std::vector<std::string> out;
    for (size_t r = 0; r < t.RowCount(); ++r)
      out.push_back(t.Get(r, "IDVYN").AsString() + "=" + t.Get(r, "INFORMAR_MP").AsString());
    return out;
  }
  // A trigger that fails the statements on `tabela` for which `condicao` holds.
  void Falhar(const std::string& tabela, const std::string& evento, const std::string& condicao) {
    // The condition is SQL over the new row. There is a single function, so a second call changes
    // the condition for triggers already in place as well.
    conn_.Execute("create or replace function falha() returns trigger as $$ begin if " + condicao +
                  " then raise exception 'falha injetada'; end if; return new; end $$ language plpgsql");
    // The trigger has a fixed name, and PostgreSQL refuses a second one of that name on the same
    // table. A test that injects several failures has to drop it in between.
    conn_.Execute("create trigger T_FALHA before " + evento + " on " + tabela +
                  " for each row execute function falha()");
  }
};

// ---- reasons for recorded stops ------------------------------------------------

TEST_F(Justificativa, RegistrarJustifiesByCodeAndByTimesToTheSecond) {
  // Record 1 is found by its code and record 2 by its times. Records 3 to 6 each differ from the
  // second stop in one respect and must stay as they are.
  Registro(1, 7, At(8), At(8, 30));
  Registro(2, 7, At(9, 0, 0, 400), At(9, 15, 0, 700));  // the same seconds as the stop
  Registro(3, 7, At(9), At(9, 15), 3);                  // already has a reason
  Registro(4, 8, At(9), At(9, 15));                     // another machine
  Registro(5, 7, At(9, 0, 1), At(9, 15));               // another second
  // The start matches but the end is one second later, so the end has to be compared as well.
  Registro(6, 7, At(9), At(9, 15, 1));
  // The last row names a record of machine 8 that does not exist: the push
  // is still for the request's machine.
  const ProtMsg pedido = Executar(
      "mparada.registrar", "7",
      Tabela({{1, 7, 50}, {-1, 7, 51, At(9, 0, 0, 999), At(9, 15)}, {999, 8, 50}}));
  Recebido got = Publicadas();
  EXPECT_EQ(Justificativas(), (std::vector<std::string>{
                                  "1/50/Falta de material/1/26/Ana Supervisora/01/03 11:00:00",
                                  "2/51/Manutenção/1/26/Ana Supervisora/01/03 11:00:00",
                                  "3/3/////",
                                  "4/-1/////",
                                  "5/-1/////",
                                  "6/-1/////",
                              }));
  // The row for machine 8 matched no record, and its sensor keeps the flag. Machine 7 had records
  // justified and its flag is cleared.
  EXPECT_EQ(Sensores(), (std::vector<std::string>{"SEN7=", "SEN8=1"}));
  const std::vector<ProtMsg> feito = DaAcao(got.porDestino[kTerminal], "mparada.registrar.result");
  ASSERT_EQ(feito.size(), 1u);
  // The answer carries the ID of the request, which is how the two can be paired.
  EXPECT_EQ(feito[0].ID, pedido.ID);
  EXPECT_EQ(feito[0].Tipo, "apontamento");
  EXPECT_EQ(feito[0].Parametro2, "7");
  EXPECT_EQ(feito[0].Parametro3, "2.5.0");
  EXPECT_EQ(feito[0].Mensagem, "Done");
  EXPECT_EQ(Pushes(got), std::vector<std::string>{"7"});
  EXPECT_TRUE(got.porDestino[Sap()].empty());  // a success sends no closing message
}

TEST_F(Justificativa, RegistrarWithAnEmptyTableUpdatesNothingButAnswers) {
  Registro(1, 7, At(8), At(8, 30));
  Executar("mparada.registrar", "7", Tabela({}));
  Recebido got = Publicadas();
  EXPECT_EQ(Justificativas(), std::vector<std::string>{"1/-1/////"});
  // With no stop to justify, the sensor of the request's machine keeps its flag, although the
  // answer and the push still go out.
  EXPECT_EQ(Sensores(), (std::vector<std::string>{"SEN7=1", "SEN8=1"}));
  EXPECT_EQ(Acoes(DaAcao(got.porDestino[kTerminal], "mparada.registrar.result")),
            std::vector<std::string>{"mparada.registrar.result"});
  EXPECT_EQ(Pushes(got), std::vector<std::string>{"7"});
  EXPECT_TRUE(got.porDestino[Sap()].empty());
}

TEST_F(Justificativa, AFailureMidTableRollsEveryRowBack) {
  Registro(1, 7, At(8), At(8, 30));
  Registro(2, 7, At(9), At(9, 15));
  // Fires for reason 77 alone, so the first row is updated before the second fails. Record 1 being
  // back at -1 then proves that both rows share one transaction.
  Falhar("TCTRL_PH", "update", "new.COD_TP_MAQUINA = 77");
  Executar("mparada.registrar", "7", Tabela({{1, 7, 50}, {2, 7, 77}}));
  Recebido got = Publicadas();
  EXPECT_EQ(Justificativas(), (std::vector<std::string>{"1/-1/////", "2/-1/////"}));
  EXPECT_EQ(Sensores(), (std::vector<std::string>{"SEN7=1", "SEN8=1"}));
  const std::vector<ProtMsg>& terminal = got.porDestino[kTerminal];
  const std::vector<ProtMsg> erro = DaAcao(terminal, "mparada.registrar.result");
  ASSERT_EQ(erro.size(), 1u);
  EXPECT_EQ(erro[0].Mensagem.rfind("ERRO:", 0), 0u) << erro[0].Mensagem;
  EXPECT_NE(erro[0].Mensagem.find("falha injetada"), std::string::npos) << erro[0].Mensagem;
  // The number names the step that failed: 2 for the updates here, while a table that cannot be
  // read gives 1.
  EXPECT_TRUE(erro[0].Mensagem.ends_with("\r\nBloco Erro: 2")) << erro[0].Mensagem;
  // A push would announce a change that was rolled back.
  EXPECT_TRUE(Pushes(got).empty());
  EXPECT_EQ(Acoes(got.porDestino[Sap()]), std::vector<std::string>{""});
}

TEST_F(Justificativa, AMachineCodeThatIsNoIntegerDoesNothing) {
  Registro(1, 7, At(8), At(8, 30));
  Abrir("OP100", 7, 3, At(8));
  for (const std::string acao : {"mparada.registrar", "mparada.registrar.maquina"})
    for (const std::string maquina : {"", "7a", " 7", "99999999999"}) {
      // The codes tried are an empty one, one with a trailing letter, one with a leading space and
      // one beyond the 32-bit range.
      SCOPED_TRACE(acao + " [" + maquina + "]");
      // The table itself is valid and would change something under either action, so the machine
      // code alone accounts for nothing happening.
      Executar(acao, maquina, Tabela({{1, 7, 50, At(10), At(10, 20)}}));
      Recebido got = Publicadas();
      // Neither an error reply nor a push is expected. This looks at the whole map and must come
      // before anything indexes it.
      EXPECT_TRUE(got.porDestino.empty());
      EXPECT_TRUE(got.debug.empty());
      EXPECT_EQ(Justificativas(), std::vector<std::string>{"1/-1/////"});
      EXPECT_EQ(Abertos(), std::vector<std::string>{"OP100/3/7/01/03 08:00:00/25/1"});
    }
}

TEST_F(Justificativa, ATableThatCannotBeReadIsAnError) {
  Abrir("OP100", 7, 3, At(8));
  // Reading the table belongs to step 1 for recorded stops and to step 4 for a cut. A stop without
  // an end, or one that ends before it starts, is refused in that same step 4.
  const struct {
    const char* acao;
    std::string tabela;
    const char* bloco;
  } casos[] = {
      {"mparada.registrar", "isto não é uma tabela", "1"},
      {"mparada.registrar.maquina", "isto não é uma tabela", "4"},
      {"mparada.registrar.maquina", Tabela({{0, 7, 50, At(10), 0}}), "4"},           // no end
      {"mparada.registrar.maquina", Tabela({{0, 7, 50, At(10), At(9, 50)}}), "4"},  // ends before it starts
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.acao);
    Executar(c.acao, "7", c.tabela);
    Recebido got = Publicadas();
    const std::vector<ProtMsg> erro = DaAcao(got.porDestino[kTerminal], std::string(c.acao) + ".result");
    ASSERT_EQ(erro.size(), 1u);
    EXPECT_EQ(erro[0].Mensagem.rfind("ERRO:", 0), 0u);
    EXPECT_TRUE(erro[0].Mensagem.ends_with(std::string("\r\nBloco Erro: ") + c.bloco)) << erro[0].Mensagem;
    EXPECT_EQ(Acoes(got.porDestino[Sap()]), std::vector<std::string>{""});
    // The one report opened above serves the four cases in turn, so each of them must leave it
    // untouched.
    EXPECT_EQ(Abertos(), std::vector<std::string>{"OP100/3/7/01/03 08:00:00/25/1"});
    EXPECT_TRUE(Registros().empty());
  }
}

// ---- a stop cut out of the running report ---------------------------------------

TEST_F(Justificativa, OneStopIsCutOutOfTheRunningReport) {
  Abrir("OP100", 7, 3, At(8));
  Executar("mparada.registrar.maquina", "7", Tabela({{0, 7, 50, At(10), At(10, 20)}}));
  Recebido got = Publicadas();
  // The cut closes the running report at the stop's start, records the stop from 10:00 to 10:20,
  // and reopens the work from the stop's end. The three pieces join without a gap.
  EXPECT_EQ(Registros(), (std::vector<std::string>{
                             "OP100/3/7/01/03 08:00:00-01/03 10:00:00/25/1",
                             "OP100/50/7/01/03 10:00:00-01/03 10:20:00/25/1",
                         }));
  EXPECT_EQ(Abertos(), std::vector<std::string>{"OP100/3/7/01/03 10:20:00/25/1"});
  // The reopened report must keep the order it belongs to and the quantity 12 it was first opened
  // with.
  EXPECT_EQ(Count("select count(*) from TAPONTA_ABERTO where COD_OS = 100 and COD_OS_AUX = 2 and QTDE = 12"), 1);

  const std::vector<ProtMsg>& sap = got.porDestino[Sap()];
  ASSERT_EQ(Acoes(sap), (std::vector<std::string>{"operacao.end", "operacao.begin"}));
  // The plant's local time is written with a Z but not shifted: 10:00 goes out as 10:00.
  EXPECT_EQ(sap[0].Parametro1, "2024-03-01T10:00:00.000Z");
  EXPECT_EQ(sap[1].Parametro1, "2024-03-01T10:20:00.000Z");
  for (const ProtMsg& m : sap) {
    EXPECT_EQ(m.Tipo, "");
    EXPECT_EQ(m.Parametro2, "");
    // Order and sequence of OP100, as stored in TPRO_PRO.
    EXPECT_EQ(m.Parametro3, "100;10");
    // The process once, with the pieces of the process.
    EXPECT_EQ(m.Mensagem, "0;25;7;3;False;1:OP100:12;40;2;0;");
  }
  EXPECT_EQ(got.debug, (std::vector<std::string>{"abrindo mp", "reabrindo apontamento"}));
  // No reply, only the push.
  EXPECT_TRUE(DaAcao(got.porDestino[kTerminal], "mparada.registrar.maquina.result").empty());
  EXPECT_TRUE(DaAcao(got.porDestino[kTerminal], "operacao.processada").empty());
  EXPECT_EQ(Pushes(got), std::vector<std::string>{"7"});
}

TEST_F(Justificativa, EveryStopOfTheTableIsCutInOrder) {
  Abrir("OP100", 7, 3, At(8));
  // The second stop is cut from the report that the first cut reopened, which is why a work record
  // from 09:10 to 10:00 lies between them.
  Executar("mparada.registrar.maquina", "7",
           Tabela({{0, 7, 50, At(9), At(9, 10)}, {0, 7, 51, At(10), At(10, 20)}}));
  Recebido got = Publicadas();
  EXPECT_EQ(Registros(), (std::vector<std::string>{
                             "OP100/3/7/01/03 08:00:00-01/03 09:00:00/25/1",
                             "OP100/50/7/01/03 09:00:00-01/03 09:10:00/25/1",
                             "OP100/3/7/01/03 09:10:00-01/03 10:00:00/25/1",
                             "OP100/51/7/01/03 10:00:00-01/03 10:20:00/25/1",
                         }));
  EXPECT_EQ(Abertos(), std::vector<std::string>{"OP100/3/7/01/03 10:20:00/25/1"});
  const std::vector<ProtMsg>& sap = got.porDestino[Sap()];
  // ASSERT is needed here because the loop below indexes a list of four limits by the number of
  // messages.
  ASSERT_EQ(Acoes(sap), (std::vector<std::string>{"operacao.end", "operacao.begin", "operacao.end", "operacao.begin"}));
  const char* const limites[] = {"2024-03-01T09:00:00.000Z", "2024-03-01T09:10:00.000Z", "2024-03-01T10:00:00.000Z",
                                 "2024-03-01T10:20:00.000Z"};
  for (size_t i = 0; i < sap.size(); ++i) {
    EXPECT_EQ(sap[i].Parametro1, limites[i]);
    EXPECT_EQ(sap[i].Mensagem, "0;25;7;3;False;1:OP100:12;40;2;0;") << i;
  }
  EXPECT_EQ(got.debug, (std::vector<std::string>{"abrindo mp", "reabrindo apontamento", "abrindo mp",
                                                 "reabrindo apontamento"}));
}

TEST_F(Justificativa, AMachineAlreadyInAJustifiedStopOnlyGetsThePush) {
  // Type 50 is a stop reason, so the machine is already in a justified stop and there is no
  // running work to cut.
  Abrir("OP100", 7, 50, At(8));
  Executar("mparada.registrar.maquina", "7", Tabela({{0, 7, 51, At(10), At(10, 20)}}));
  Recebido got = Publicadas();
  EXPECT_EQ(Abertos(), std::vector<std::string>{"OP100/50/7/01/03 08:00:00/25/1"});
  EXPECT_TRUE(Registros().empty());
  EXPECT_TRUE(got.porDestino[Sap()].empty());
  EXPECT_TRUE(got.debug.empty());
  EXPECT_EQ(Pushes(got), std::vector<std::string>{"7"});
}

TEST_F(Justificativa, AFailedCutLeavesTheReportRunningFromItsOldStart) {
  // Each condition picks one insert of the cut. Type 3 in TCTRL_PH is the work being closed, type
  // 50 the stop. For the reopening, version 2.5.0 is needed as well, since the report opened by
  // the test also has type 3 but version 2.4.1.
  const struct {
    const char* nome;
    const char* tabela;
    const char* condicao;
    const char* bloco;
    bool causa;  // the database's own text reaches the reply
  } casos[] = {
      {"the close at the stop's start", "TCTRL_PH", "new.COD_TP_MAQUINA = 3", "4.1.1 E: ", true},
      {"the close of the stop report", "TCTRL_PH", "new.COD_TP_MAQUINA = 50", "4.4", true},
      // The failed insert is recorded by the opening; PostgreSQL then refuses
      // the rest of the transaction.
      {"the reopening", "TAPONTA_ABERTO", "new.COD_TP_MAQUINA = 3 and new.VERSAO_APONT_ABERTURA = '2.5.0'", "4.5",
       false},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    // The trigger of the previous case has to go first: the second case uses the same table as the
    // first and could not create its own.
    conn_.Execute("drop trigger if exists T_FALHA on TCTRL_PH");
    conn_.Execute("drop trigger if exists T_FALHA on TAPONTA_ABERTO");
    // Starts each case from a single report opened at 08:00.
    conn_.Execute("delete from TAPONTA_ABERTO");
    Abrir("OP100", 7, 3, At(8));
    Falhar(c.tabela, "insert", c.condicao);
    Executar("mparada.registrar.maquina", "7", Tabela({{0, 7, 50, At(10), At(10, 20)}}));
    Recebido got = Publicadas();
    EXPECT_EQ(Abertos(), std::vector<std::string>{"OP100/3/7/01/03 08:00:00/25/1"});
    // The close also marks the open report with a version, and that mark must be rolled back with
    // the rest.
    EXPECT_EQ(Count("select count(*) from TAPONTA_ABERTO where VERSAO_APONT_FECHAMENTO is not null"), 0);
    EXPECT_TRUE(Registros().empty());
    // The second and third cases fail after the stop was opened, yet not even the text for that
    // step may have been published.
    EXPECT_TRUE(got.debug.empty());
    // Only the closing message of a failed request.
    const std::vector<ProtMsg>& sap = got.porDestino[Sap()];
    ASSERT_EQ(Acoes(sap), std::vector<std::string>{""});
    EXPECT_EQ(sap[0].Parametro3, "100;10");
    const std::vector<ProtMsg> erro = DaAcao(got.porDestino[kTerminal], "mparada.registrar.maquina.result");
    ASSERT_EQ(erro.size(), 1u);
    const std::string& texto = erro[0].Mensagem;
    ASSERT_EQ(texto.rfind("ERRO:", 0), 0u) << texto;
    const std::string marca = std::string("\r\nBloco Erro: ") + c.bloco;
    const size_t em = texto.find(marca);
    ASSERT_NE(em, std::string::npos) << texto;
    // Cuts out the error text between the prefix "ERRO:", which is five characters long, and the
    // step marker.
    const std::string falha = texto.substr(5, em - 5);
    if (c.causa) {
      EXPECT_NE(falha.find("falha injetada"), std::string::npos) << texto;
    }
    if (std::string(c.bloco) == "4.1.1 E: ") {
      // The step names the close's own text.
      EXPECT_EQ(falha.rfind("FecharTodos Error Trace: ", 0), 0u) << texto;
      // For this step the marker is followed by the same error text again, so the reply contains
      // it twice.
      EXPECT_EQ(texto.substr(em + marca.size()), falha);
    } else {
      // For the other steps nothing may follow the marker.
      EXPECT_EQ(em + marca.size(), texto.size()) << texto;
    }
    // The file gathers the errors of all the cases, but their markers differ, so a match belongs
    // to the current one.
    EXPECT_NE(Arquivo("ApontamentoResultError20240301.txt").find(marca), std::string::npos);
  }
}

TEST_F(Justificativa, AGroupHasEveryStopCutForAllItsReports) {
  Abrir("OP100", 8, 3, At(8));
  Abrir("OP101", 8, 3, At(8));
  Executar("mparada.registrar.maquina", "8",
           Tabela({{0, 8, 50, At(9), At(9, 10)}, {0, 8, 51, At(10), At(10, 20)}}));
  Recebido got = Publicadas();
  // Each stop is cut for both reports before the next one is handled. Two stops give four closed
  // records per process, eight in total.
  EXPECT_EQ(Registros(), (std::vector<std::string>{
                             "OP100/3/8/01/03 08:00:00-01/03 09:00:00/25/1",
                             "OP101/3/8/01/03 08:00:00-01/03 09:00:00/25/1",
                             "OP100/50/8/01/03 09:00:00-01/03 09:10:00/25/1",
                             "OP101/50/8/01/03 09:00:00-01/03 09:10:00/25/1",
                             "OP100/3/8/01/03 09:10:00-01/03 10:00:00/25/1",
                             "OP101/3/8/01/03 09:10:00-01/03 10:00:00/25/1",
                             "OP100/51/8/01/03 10:00:00-01/03 10:20:00/25/1",
                             "OP101/51/8/01/03 10:00:00-01/03 10:20:00/25/1",
                         }));
  EXPECT_EQ(Abertos(), (std::vector<std::string>{"OP100/3/8/01/03 10:20:00/25/1", "OP101/3/8/01/03 10:20:00/25/1"}));
  EXPECT_TRUE(got.porDestino[Sap()].empty());  // the group tells the integration service nothing
  // Each of the two stops starts the group twice, once for the stop and once for the reopened
  // work, with both processes in each start.
  EXPECT_EQ(std::count(got.debug.begin(), got.debug.end(), "Iniciando processos... (total 2)"), 4);
  // The machine gets a single push, however many reports and stops were involved.
  EXPECT_EQ(Pushes(got), std::vector<std::string>{"8"});
}

}  // namespace
}  // namespace vyn
