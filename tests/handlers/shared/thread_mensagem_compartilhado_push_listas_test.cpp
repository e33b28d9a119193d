// The task lists the pushes send: the services in execution with their
// display lines, the operator list within the machine's limit, the
// supervisor list, the settings of line 4 and the cut of every line.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/codepage.h"
#include "handlers/shared/push_plant.h"
#include "handlers/shared/thread_mensagem_compartilhado.h"
#include "handlers/shared/thread_mensagem_compartilhado_push.h"

namespace vyn {
namespace {

using TMC = ThreadMensagemCompartilhado;

TEST(PushLineCut, KeepsWholeCharacters) {
  const std::string c = "\xC3\xA7";         // ç
  const std::string euro = "\xE2\x82\xAC";  // €
  const std::string face = "\xF0\x9F\x98\x80";
  const struct {
    std::string text;
    size_t n;
    std::string expected;
  } cases[] = {
      {"abc", 5, "abc"},
      {"abcdef", 3, "abc"},
      {"ab" + c + "d", 3, "ab" + c},
      {euro + euro + euro, 2, euro + euro},
      {"a" + face + "b", 2, "a" + face},
      {"", 3, ""},
      {"abc", 0, ""},
      // Bytes that start no sequence count one each and are kept as they are.
      {"\xC3z\xE2\x82", 3, "\xC3z\xE2"},
      {"\x80\x80" + c, 3, "\x80\x80" + c},
  };
  for (const auto& k : cases) EXPECT_EQ(push::PrimeirosCaracteres(k.text, k.n), k.expected) << k.text;
}

class PushLists : public test::PushPlant {
 protected:
  std::vector<std::string> Column(const MemTable& t, const char* name) {
    std::vector<std::string> out;
    for (size_t r = 0; r < t.RowCount(); ++r) out.push_back(t.Get(r, name).AsString());
    return out;
  }
};

TEST_F(PushLists, TheServicesInExecutionShowEveryOpenReportOfTheMachine) {
  const MemTable t = Decode(TMC::GetCacheListaExecucao(conn_, kSolda));
  ASSERT_EQ(t.RowCount(), 2u);
  EXPECT_EQ(Column(t, "CODIGO"), (std::vector<std::string>{"S1", "S2"}));
  EXPECT_EQ(Column(t, "COD_APONTAMENTO"), (std::vector<std::string>{"1", "2"}));
  // The task's service type against the setup type 9.
  EXPECT_EQ(Column(t, "TIPO_APONTAMENTO"), (std::vector<std::string>{"wsWorking", "wsSetup"}));
  EXPECT_EQ(Column(t, "LINHA_01"),
            (std::vector<std::string>{"1 - OS: 100-1-Eixo-Qtde.: 5,00", "1 - OS: 200-1-Flange-Qtde.: 2,00"}));
  EXPECT_EQ(Column(t, "LINHA_02"),
            (std::vector<std::string>{"OP:7-[D-9(A)(1)]-Soldagem-Nº Proc.:S1", "OP:8-[()()]-Setup-Nº Proc.:S2"}));
  EXPECT_EQ(Column(t, "LINHA_03"),
            (std::vector<std::string>{"Sem Apontamento ", "Ultimo Apontamento: 04/03/24 10:30 Maquina: Torno CNC"}));
  // S1 is locked to the bench.
  EXPECT_EQ(Column(t, "LINHA_04"), (std::vector<std::string>{"Travada na Máquina: Solda MIG", ""}));
  // The second stop column keeps a name of its own.
  EXPECT_EQ(Column(t, "MOTIVO_PARADA_1"), (std::vector<std::string>{"0", "1"}));
  EXPECT_TRUE(t.FindColumn("CONNECT_TAREFA_LINHA4"));
}

TEST_F(PushLists, AFinishedProcessOrAnotherMachinesReportIsNoServiceInExecution) {
  Run("update TPRO_PRO set FINALIZADO = 1 where CODIGO = 'S2'");
  Run("update TAPONTA_ABERTO set COD_MAQUINA = 1 where CODIGO = 1");
  EXPECT_EQ(Decode(TMC::GetCacheListaExecucao(conn_, kSolda)).RowCount(), 0u);
}

TEST_F(PushLists, TheMaskOfLineFourTakesThePlaceOfTheLockText) {
  Run("update TCFG_SER set CONNECT_TAREFA_LINHA4 = '[OP_NUMERO] em [MAQUINA_TRAVADA]'");
  const MemTable t = Decode(TMC::GetCacheListaExecucao(conn_, kSolda));
  EXPECT_EQ(Column(t, "LINHA_04"), (std::vector<std::string>{"S1 em Solda MIG", "S2 em Solda MIG"}));
}

TEST_F(PushLists, TheOperatorListStopsAtTheMachinesLimitAndShowsTimesWhenSet) {
  MemTable t = Decode(TMC::GetCacheTarefaOperador(conn_, kTorno));
  EXPECT_EQ(Column(t, "CODIGO"), (std::vector<std::string>{"P0", "P1"}));  // limit 2
  EXPECT_EQ(Column(t, "LINHA_04"), (std::vector<std::string>{"", ""}));
  EXPECT_EQ(t.Get(0, "LINHA_01").AsString(), "1 - OS: 100-1 - Eixo - Qtde.: 1,00");

  Run("insert into TCFG_RELATORIOS (COD_EMPRESA, RA4_10_EXIBE_TEMPO) values (1, 1)");
  t = Decode(TMC::GetCacheTarefaOperador(conn_, kTorno));
  EXPECT_EQ(t.Get(0, "LINHA_04").AsString(), " Setup : 00:30:00 Unit.: 0:10:00 Total Op.: 1:00:00");

  // Without the settings table the list still comes, without times.
  Run("drop table TCFG_RELATORIOS");
  t = Decode(TMC::GetCacheTarefaOperador(conn_, kTorno));
  EXPECT_EQ(Column(t, "LINHA_04"), (std::vector<std::string>{"", ""}));
}

TEST_F(PushLists, TheSupervisorListHoldsTheQueueWithItsLines) {
  Run("alter table TCFG_SER drop column CONNECT_TAREFA_LINHA4");  // no mask: no error
  const MemTable t = Decode(TMC::GetCacheTarefaSupervisor(conn_, kTorno));
  EXPECT_EQ(Column(t, "CODIGO"), (std::vector<std::string>{"P1", "P2", "P3"}));
  EXPECT_EQ(Column(t, "LINHA_03"), (std::vector<std::string>(3, "Sem Apontamento")));
  EXPECT_EQ(t.Get(1, "LINHA_02").AsString(), "OP:3 - [()()] - Torneamento - Nº Proc.:P2");
}

TEST_F(PushLists, EveryLineIsCutTo350CharactersWithoutSplittingOne) {
  // Character 350 of the mask is a two-byte one.
  const std::string mask = std::string(349, 'x') + "ção" + std::string(50, 'y');
  Run("update TCFG_SER set CONNECT_TAREFA_LINHA4 = :M", {{"M", mask}});
  for (const MemTable& t :
       {Decode(TMC::GetCacheTarefaOperador(conn_, kTorno)), Decode(TMC::GetCacheTarefaSupervisor(conn_, kTorno)),
        Decode(TMC::GetCacheListaExecucao(conn_, kSolda))}) {
    ASSERT_FALSE(t.IsEmpty());
    const std::string linha = t.Get(0, "LINHA_04").AsString();
    EXPECT_EQ(linha, std::string(349, 'x') + "ç");
    EXPECT_TRUE(IsValidUtf8(linha));
  }
}

}  // namespace
}  // namespace vyn
