// The batch report handler run against a plant database: the machine and
// group searches, starting, closing and finishing a group of processes, the
// group's log byte for byte, and two starts racing on one machine.
#include "handlers/terminal/thread_mensagem_apontamento_lote.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "core/codepage.h"
#include "handlers/terminal/servicos_plant.h"

namespace vyn {
namespace {

// Employee 25 on machine 8, which runs several services at once.
constexpr const char* kRelato = "1;25;8;4;False;1:201:20#1:202:20";
// The log is compared as whole strings, so the handler's clock has to stand at exactly this time.
constexpr const char* kHora = "--- 05/03/24 11:00:00";

// Keeps the row order of the answer, so comparing with a literal list also checks the sorting, and
// a repeated row shows up as a repeated entry.
std::vector<std::string> Coluna(const MemTable& t, const char* coluna) {
  std::vector<std::string> out;
  for (size_t r = 0; r < t.RowCount(); ++r) out.push_back(t.Get(r, coluna).AsString());
  return out;
}

// Requests go through the real handler with Pedir, while Abrir, Abertos and LogBytes bypass it, so
// a test can set up and inspect a state without relying on the handler.
class LoteHandler : public test::ServicosPlant {
 protected:
  LoteHandler() : ServicosPlant("lote") {}
  // The default for p3 forces mensagem in front of it here, whereas Executar takes p3 first: the
  // two swap places in the call.
  void Pedir(const std::string& acao, const std::string& p1, const std::string& p2 = "",
             const std::string& mensagem = "", const std::string& p3 = "2.5.0") {
    Executar<ThreadMensagemApontamentoLote>("apontamento.lote", acao, p1, p2, p3, mensagem);
  }
  // The report starts at 08:00, three hours before kHora. A failed ASSERT returns from this
  // function alone, so the calling test runs on, though marked as failed.
  void Abrir(const std::string& processo, int maquina) {
    ASSERT_EQ(BLApontamento::Iniciar(conn_, nullptr, EOrigemApontamento::oaNormal, processo, 25, maquina, 4, 20,
                                     EncodeDateTime(2024, 3, 5, 8, 0, 0, 0), {}, "", ""),
              1);
  }
  std::vector<std::string> Abertos() {
    const MemTable t = conn_.Query("select COD_BARR, COD_MAQUINA, COD_TP_MAQUINA, CONNECT_ORIGEM from TAPONTA_ABERTO"
                                   " order by COD_BARR");
    std::vector<std::string> out;
    for (size_t r = 0; r < t.RowCount(); ++r)
      out.push_back(t.Get(r, 0).AsString() + "/" + t.Get(r, 1).AsString() + "/" + t.Get(r, 2).AsString() + "/" +
                    t.Get(r, 3).AsString());
    return out;
  }
  // Takes the raw bytes out of the value, because a log may hold bytes that are no valid text. A
  // null log reads as empty.
  std::string LogBytes(int grupo) {
    const Value v = conn_.QueryValue("select LOG from TAPONT_GRP where CODIGO = :C", {{"C", grupo}});
    return v.IsNull() ? std::string() : std::get<Value::Bytes>(v.Raw()).data;
  }
  // ASSERT cannot be used in a function that returns a value, hence the EXPECTs and the early
  // return that guards r[0]. Pedir sends "2.5.0" as p3 by default, yet Parametro3 must come back
  // empty.
  MemTable Grupos(const std::string& maquina) {
    Pedir("pesquisa.grupo", maquina, "x");
    const std::vector<ProtMsg> r = Respostas();
    EXPECT_EQ(r.size(), 1u);
    if (r.empty()) return {};
    EXPECT_EQ(r[0].Acao, "pesquisa.grupo.result");
    EXPECT_EQ(r[0].Parametro1, maquina);
    EXPECT_EQ(r[0].Parametro2, "x");
    EXPECT_EQ(r[0].Parametro3, "");
    return test::Tabela(r[0].Mensagem);
  }
};

TEST_F(LoteHandler, MachinesOfferedForGroups) {
  struct Caso {
    const char* nome;
    std::string p1, p2;
    std::vector<std::string> codigos;
  };
  // 4294967304 is 2^32 + 8: cut to 32 bits it would be machine 8 and give one row, so two rows
  // show it was refused as a code. The mode is trimmed but the code is not, as " codigo " and "
  // 11" show. Text that is no code falls back to the full offer, while 9, a valid code that does
  // not qualify, gives an empty table.
  const Caso casos[] = {
      {"a name pattern, ignoring case", "prensa%", "", {"8", "11"}},
      {"a code", "11", "codigo", {"11"}},
      {"a code, the mode trimmed", "8", " codigo ", {"8"}},
      {"a code that is none: every machine offered", "abc", "codigo", {"8", "11"}},
      {"a code beyond 32 bits is none", "4294967304", "codigo", {"8", "11"}},
      {"a code between blanks is none", " 11", "codigo", {"8", "11"}},
      {"closing per process, inactive or of one service: never", "9", "codigo", {}},
      {"the lathe runs one service", "Torno%", "", {}},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    Pedir("pesquisa.maquina", c.p1, c.p2, "", "p3");
    const std::vector<ProtMsg> r = Respostas();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].Acao, "pesquisa.maquina.result");
    EXPECT_EQ(r[0].Parametro1 + "|" + r[0].Parametro2 + "|" + r[0].Parametro3, c.p1 + "|" + c.p2 + "|p3");
    const MemTable t = test::Tabela(r[0].Mensagem);
    EXPECT_EQ(Coluna(t, "CODIGO"), c.codigos);
    if (!c.codigos.empty() && c.codigos[0] == "8") {
      EXPECT_EQ(t.Get(0, "LINHA_01").AsString(), "8 - Prensa 8");
      EXPECT_EQ(t.Get(0, "APONT_SIMULT").AsInteger(), 1);
      EXPECT_EQ(t.Get(0, "INFORMAR_TP_SERVICO").AsInteger(), 1);
    }
  }
}

TEST_F(LoteHandler, GroupsAMachineMayStart) {
  struct Caso {
    const char* nome;
    std::string maquina;
    std::vector<std::string> abertos;  // "process/machine" opened first
    std::vector<std::string> grupos;
    // QTDE_APONT per expected group. Left empty, the column is not compared, unlike grupos, where
    // empty means that no group may be offered.
    std::vector<std::string> emExecucao;
  };
  // " 7 " must behave like "abc": trimmed, it would be the lathe and the list would be empty, as
  // in the row for "7". For an open 201, the group stays listed when it runs on the asking machine
  // and disappears when it runs on another; with no machine given, a report on 8 is enough to hide
  // it.
  const Caso casos[] = {
      {"the press runs the group's service type", "8", {}, {"1"}, {"0"}},
      {"the lathe does not", "7", {}, {}, {}},
      {"an alternative service type counts", "11", {}, {"1"}, {}},
      {"no machine: no service-type filter", "abc", {}, {"1"}, {"0"}},
      {"the lathe's code between blanks is no machine either", " 7 ", {}, {"1"}, {"0"}},
      {"running on the press itself", "8", {"201/8"}, {"1"}, {"1"}},
      {"running on another machine", "8", {"201/7"}, {}, {}},
      {"running anywhere, for no machine", "0", {"201/8"}, {}, {}},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    Run("delete from TAPONTA_ABERTO");
    // Splits "201/8" into process 201 and machine 8 by position, so process codes in these tables
    // need exactly three characters.
    for (const std::string& a : c.abertos) Abrir(a.substr(0, 3), std::stoi(a.substr(4)));
    const MemTable t = Grupos(c.maquina);
    EXPECT_EQ(Coluna(t, "CODIGO"), c.grupos);
    if (!c.emExecucao.empty()) {
      EXPECT_EQ(Coluna(t, "QTDE_APONT"), c.emExecucao);
    }
    if (!c.grupos.empty()) {
      EXPECT_EQ(t.Get(0, "LINHA_01").AsString(), "1 - Flanges lote A");
    }
  }
}

TEST_F(LoteHandler, AGroupsProcessesWithTheirLines) {
  // These are real control characters inside the SQL text. LINHA_04 below shows both treatments:
  // the CR LF pair becomes one blank, while the lone LF vanishes and leaves "prensagemleve".
  Run("update TPRO_PRO set OBS = 'Primeira\r\nprensagem\nleve' where CODIGO = '201'");
  Abrir("202", 8);
  Pedir("pesquisa.grupo.pp", "1", "y");
  const std::vector<ProtMsg> r = Respostas();
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].Acao, "pesquisa.grupo.pp.result");
  const MemTable t = test::Tabela(r[0].Mensagem);
  EXPECT_EQ(Coluna(t, "COD_PP"), (std::vector<std::string>{"201", "202"}));  // 203 is finished
  EXPECT_EQ(Coluna(t, "EM_EXECUCAO"), (std::vector<std::string>{"0", "1"}));
  EXPECT_EQ(t.Get(0, "LINHA_01").AsString(), "OS: 200-1-Flange cega-Qtde.: 20,00");
  EXPECT_EQ(t.Get(0, "LINHA_02").AsString(), "OP:10-[D-200(A)(1)]-Prensagem-Nº Proc.:201");
  EXPECT_EQ(t.Get(0, "LINHA_03").AsString(), "200-1 - FL-2 Flange DN50");
  EXPECT_EQ(t.Get(0, "LINHA_04").AsString(), "Primeira prensagemleve");
  EXPECT_EQ(t.Get(0, "PRODUTO_NOME").AsString(), "Flange DN50");

  // Group 2: the order not approved is left out, the concluded one is
  // listed; group 3 is closed.
  Pedir("pesquisa.grupo.pp", "2");
  EXPECT_EQ(Coluna(test::Tabela(Respostas().at(0).Mensagem), "COD_PP"), std::vector<std::string>{"401"});
  // Group 1 does have processes, so an empty table for " 1" proves that the blank is not trimmed
  // away.
  for (const std::string grupo : {"3", "abc", " 1"}) {
    SCOPED_TRACE(grupo);
    Pedir("pesquisa.grupo.pp", grupo);
    EXPECT_TRUE(test::Tabela(Respostas().at(0).Mensagem).IsEmpty());
  }
}

TEST_F(LoteHandler, TheLogGetsEachLineInFrontOfTheOldBytes) {
  // The length is needed because of the zero byte: without it the string would stop after 14 of
  // its 16 bytes. 0x81 is unassigned in code page 1252, so a log taken through text and back could
  // lose it.
  const std::string antigos("linha antiga\r\x81\x00\xE9", 16);
  conn_.Execute("update TAPONT_GRP set LOG = :L where CODIGO = 1", {{"L", Value::FromBytes(antigos)}});
  ThreadMensagemApontamentoLote::GravarLogGrupo(conn_, 1, "Início \"já\" ©");
  // The literal is split after \xED because the c of "cio" is a hex digit and would be read as
  // part of the escape.
  EXPECT_EQ(LogBytes(1), "In\xED" "cio \"j\xE1\" \xA9\r" + antigos);
  ThreadMensagemApontamentoLote::GravarLogGrupo(conn_, 2, "primeira");  // a group without log
  EXPECT_EQ(LogBytes(2), "primeira\r");
  EXPECT_EQ(ThreadMensagemApontamentoLote::LerLogGrupo(conn_, 2), "primeira\r");
  ThreadMensagemApontamentoLote::GravarLogGrupo(conn_, 77, "grupo que não existe");
  EXPECT_EQ(ThreadMensagemApontamentoLote::LerLogGrupo(conn_, 77), "");
}

TEST_F(LoteHandler, StartingAGroupOpensItsProcessesAndLogsIt) {
  Pedir("iniciar", "1", "b", kRelato, "c");
  auto got = Publicadas();
  EXPECT_EQ(Abertos(), (std::vector<std::string>{"201/8/4/1", "202/8/4/1"}));
  // Lines are put in front, so the end of the run stands at the top and its beginning at the
  // bottom.
  const std::string log = std::string(kHora) + " Termino de \"iniciar apontamentos\"\r" +
                          "Func.: F025-José da Silva\r" + "Maq. : 8-Prensa 8\r" + kHora +
                          " Inicio de \"iniciar apontamentos\"\r";
  // The table holds code page 1252 and the message below the same text in UTF-8: the é of José
  // takes one byte here and two there.
  EXPECT_EQ(LogBytes(1), Utf8ToCp1252(log));
  const std::vector<ProtMsg>& r = got[kTerminal];
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[0].Acao, "log.result");
  EXPECT_EQ(r[0].Parametro1 + r[0].Parametro2 + r[0].Parametro3, "1bc");
  EXPECT_EQ(r[0].Mensagem, log);
  EXPECT_EQ(r[1].Acao, "iniciar.result");
  EXPECT_EQ(r[1].Mensagem, "2");
  // One refresh of the machine's watchers.
  const std::vector<ProtMsg>& proprio = got[client_->SessionID()];
  ASSERT_EQ(proprio.size(), 1u);
  EXPECT_EQ(proprio[0].Acao, "atualizar");
  EXPECT_EQ(proprio[0].Parametro1, "8");
}

TEST_F(LoteHandler, StartCases) {
  struct Caso {
    const char* nome;
    std::string grupo;
    std::vector<std::string> antes;   // "process/machine" open before
    std::vector<std::string> depois;  // open processes after
    std::string linhaDoMeio;          // a line the log must hold
    std::string resultado;
  };
  // The result stays "2" in the first case although 201 alone is opened, so it is no count of
  // opened reports. In the second, 301 belongs to group 4 and blocks group 1 on machine 8, even
  // though the processes of group 1 are free.
  const Caso casos[] = {
      {"a process running elsewhere is logged and the others open", "1", {"202/7"}, {"201/8", "202/7"},
       " - PP 202 já está em execução.", "2"},
      {"another group of the machine runs: nothing opens", "1", {"301/8"}, {"301/8"},
       " Já existe um apontamento agrupado iniciado, finalize para poder abrir outro", ""},
      {"a group of nothing to do opens nothing", "2", {}, {}, " Termino de \"iniciar apontamentos\"", ""},
      {"an unknown group", "abc", {}, {}, "", ""},
  };
  // Group 4 holds the approved 202... and 301 is made approved for it.
  Run("insert into TAPONT_GRP (CODIGO, DESCRICAO, COD_STATUS) values (4, 'Outro', 1)");
  Run("insert into TAPONT_GRP_PP (GUID_LINHA, COD_TAPONT_GRP, COD_PP, QTDE) values ('G4', 4, '301', 1)");
  Run("update TOS set APROVADO = 1 where CODIGO = 300");
  Run("delete from TAPONT_GRP_PP where COD_TAPONT_GRP = 2 and COD_PP = '301'");
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    Run("delete from TAPONTA_ABERTO");
    // The answer carries the group's stored log, so lines left by an earlier case could satisfy
    // the find below.
    Run("update TAPONT_GRP set LOG = null");
    for (const std::string& a : c.antes) Abrir(a.substr(0, 3), std::stoi(a.substr(4)));
    Pedir("iniciar", c.grupo, "", kRelato);
    const std::vector<ProtMsg> r = Respostas();
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[0].Acao, "log.result");
    if (!c.linhaDoMeio.empty()) {
      EXPECT_NE(r[0].Mensagem.find(c.linhaDoMeio), std::string::npos) << r[0].Mensagem;
    }
    EXPECT_EQ(r[1].Mensagem, c.resultado);
    std::vector<std::string> abertos;
    for (const std::string& a : Abertos()) abertos.push_back(a.substr(0, 5));
    EXPECT_EQ(abertos, c.depois);
  }
}

TEST_F(LoteHandler, StartsAtOnceOpenEachProcessOnce) {
  std::vector<std::thread> threads;
  // Ten equal requests compete for one group. A process opened twice would appear twice in
  // Abertos, which the comparison with exactly two entries catches.
  for (int i = 0; i < 10; ++i) threads.emplace_back([this] { Pedir("iniciar", "1", "", kRelato); });
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(Abertos(), (std::vector<std::string>{"201/8/4/1", "202/8/4/1"}));
}

TEST_F(LoteHandler, ClosingAndFinishingAGroup) {
  Pedir("iniciar", "1", "", kRelato);
  // Takes the start's answers away; otherwise they would count among the two expected from the
  // close.
  Respostas();
  Run("update TAPONT_GRP set LOG = null");
  Pedir("fechar", "1", "", kRelato, "2.5.0");
  std::vector<ProtMsg> r = Respostas();
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[0].Acao, "log.result");
  EXPECT_EQ(r[0].Mensagem, std::string(kHora) + " Termino de \"fechar apontamentos\"\rFunc.: F025-José da Silva\r" +
                               "Maq. : 8-Prensa 8\r" + kHora + " Inicio de \"fechar apontamentos\"\r");
  EXPECT_EQ(r[1].Acao, "fechar.result");
  EXPECT_EQ(r[1].Mensagem, "0");
  EXPECT_TRUE(Abertos().empty());
  EXPECT_EQ(Count("select count(*) from TCTRL_PH where COD_MAQUINA = 8 and VERSAO_APONT_FECHAMENTO = '2.5.0'"), 2);
  // Closing ends the reports but leaves the processes unfinished, which is why the group can be
  // started again below.
  EXPECT_EQ(Count("select count(*) from TPRO_PRO where CODIGO in ('201', '202') and FINALIZADO = 1"), 0);

  Pedir("iniciar", "1", "", kRelato);
  Respostas();
  Pedir("finalizar", "1", "", kRelato);
  r = Respostas();
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[1].Acao, "finalizar.result");
  EXPECT_NE(r[0].Mensagem.find(" Termino de \"finalizar apontamentos\""), std::string::npos);
  EXPECT_TRUE(Abertos().empty());
  EXPECT_EQ(Count("select count(*) from TPRO_PRO where CODIGO in ('201', '202', '203') and FINALIZADO = 1"), 3);
}

TEST_F(LoteHandler, AProcessWhoseCloseFailedIsNotFinished) {
  Pedir("iniciar", "1", "", kRelato);
  Respostas();
  // The trigger rejects the row that a close writes to TCTRL_PH, so the failure arises in the
  // database while the handler runs unchanged.
  Run("create function recusa_ph() returns trigger as $$ begin raise exception 'registro recusado'; end $$ "
      "language plpgsql");
  Run("create trigger recusa before insert on TCTRL_PH for each row execute function recusa_ph()");
  Pedir("finalizar", "1", "", kRelato);
  const std::vector<ProtMsg> r = Respostas();
  ASSERT_EQ(r.size(), 2u);
  // A successful close answers "0" too, so the failure shows in the log and not here.
  EXPECT_EQ(r[1].Mensagem, "0");
  for (const std::string pp : {"201", "202"}) {
    const size_t linha = r[0].Mensagem.find(" - Fechar PP " + pp + " - FecharTodos Error Trace");
    ASSERT_NE(linha, std::string::npos) << r[0].Mensagem;
    // Log lines end in CR, so the note must stand right before the CR that ends this process's
    // line.
    const size_t fim = r[0].Mensagem.find('\r', linha);
    const std::string nota = " - PP não finalizado.";
    EXPECT_EQ(r[0].Mensagem.substr(fim - nota.size(), nota.size()), nota);
  }
  EXPECT_EQ(Abertos().size(), 2u);
  EXPECT_EQ(Count("select count(*) from TPRO_PRO where CODIGO in ('201', '202') and FINALIZADO = 1"), 0);
  // 203 had no report to close: it is finished.
  EXPECT_EQ(Count("select count(*) from TPRO_PRO where CODIGO = '203' and FINALIZADO = 1"), 1);
}

TEST_F(LoteHandler, ABadReportEndsInTheErrorFile) {
  // "1;25" stops before the machine field, the empty report has no fields at all and "outra" is an
  // unknown action; none of the three may be answered.
  Pedir("iniciar", "1", "", "1;25");
  Pedir("fechar", "1", "", "");
  Pedir("outra", "1");
  EXPECT_TRUE(Respostas().empty());
  EXPECT_NE(Erros("TThreadMensagemApontamentoLote").find("List index out of bounds"), std::string::npos);
  EXPECT_TRUE(Abertos().empty());
}

}  // namespace
}  // namespace vyn
