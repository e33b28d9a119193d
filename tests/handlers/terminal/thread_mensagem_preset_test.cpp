// The preset station handler run against a plant database: its service
// types, the operations first in line for them, and marking a preset done.
#include "handlers/terminal/thread_mensagem_preset.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "handlers/terminal/servicos_plant.h"

namespace vyn {
namespace {

// Each test sends requests to the preset handler through Pedir, which runs one, expects exactly
// one answer and returns its dataset. Conclusions answer with a count instead of a table, so Pedir
// keeps that message in ultima_ for the test to inspect. A request that should stay unanswered has
// to go through Executar directly, because Pedir would report a failure. Coluna turns one column
// into a list in row order, so a comparison covers content, order and number of rows together.
std::vector<std::string> Coluna(const MemTable& t, const char* coluna) {
  std::vector<std::string> out;
  for (size_t r = 0; r < t.RowCount(); ++r) out.push_back(t.Get(r, coluna).AsString());
  return out;
}

class PresetHandler : public test::ServicosPlant {
 protected:
  PresetHandler() : ServicosPlant("preset") {}
  // The base SetUp must run first, since it provides the tables and the process rows that the
  // statements here add to and update.
  void SetUp() override {
    ServicosPlant::SetUp();
    // First in line: 100 (type 3) on the lathe, 201 (type 4) on the press,
    // 202 (type 4) second; 101 (type 7) first on machine 11.
    Run("insert into TLISTA_TAREFA (COD_EMPRESA, CODIGO, COD_MAQUINA, COD_OPERACAO, SEQUENCIA, SEQ_OPERACAO,"
        " NOME_OPERACAO, NOME_MAQUINA, COD_OS, COD_OS_AUX, COD_OS_COMPLETO, SUBTITULO, QTDE_PECAS, COD_TP_SERVICO,"
        " TIPO_SERVICO, N_DESENHO, REVISAO_DESENHO, POSICAO_DESENHO, DT_PREV_CON_OP_ABERTO) values"
        " (1, 1, 7, '100', 1, 10, 'Tornear', 'Torno CNC 7', 100, 2, '100-2', 'Eixo principal', 12, 3, 'Usinagem',"
        " ' D-100', 'B ', '3', '2024-03-05 14:30:00'),"
        " (1, 2, 8, '201', 1, 10, 'Prensar', 'Prensa 8', 200, 1, '200-1', 'Flange cega', 40, 4, 'Prensagem',"
        " 'D-200', 'A', '1', '2024-03-05 09:00:00'),"
        " (1, 3, 8, '202', 2, 20, 'Prensar', 'Prensa 8', 200, 1, '200-1', 'Flange cega', 40, 4, 'Prensagem',"
        " 'D-200', 'A', '1', '2024-03-05 10:00:00'),"
        " (1, 4, 11, '101', 1, 20, 'Acabar', 'Prensa Reserva 11', 100, 2, '100-2', 'Eixo principal', 12, 7,"
        " 'Acabamento', null, null, null, null)");
    // Operation 201 starts with its preset done. It is therefore offered just for the filter "1",
    // and it is one of the two rows counted after operation 100 is concluded.
    Run("update TKPI_PRO_PRO set REALIZADO_PRESET = 1 where COD_PROCESSO = '201'");
  }
  // The third parameter is fixed at "c" so that the test of the conclusion can see it returned.
  MemTable Pedir(const std::string& acao, const std::string& p1 = "", const std::string& p2 = "") {
    Executar<ThreadMensagemPreSet>("preset", acao, p1, p2, "c");
    const std::vector<ProtMsg> r = Respostas();
    EXPECT_EQ(r.size(), 1u);
    // A fatal assertion cannot be used in a function that returns a value, so an empty table is
    // returned here before r[0] is touched.
    if (r.size() != 1) return {};
    EXPECT_EQ(r[0].Acao, acao + ".result");
    if (acao != "concluir") return test::Tabela(r[0].Mensagem);
    ultima_ = r[0];
    return {};
  }
  // Set by "concluir" requests and left as it was by the others, so it holds the latest
  // conclusion's answer.
  ProtMsg ultima_;
};

TEST_F(PresetHandler, TheServiceTypesTheStationServes) {
  const MemTable t = Pedir("lista");
  // Not stop reasons, outsourced, inactive or of another company.
  EXPECT_EQ(Coluna(t, "TIPO"), (std::vector<std::string>{"Dobra", "Prensagem", "Usinagem"}));
  EXPECT_EQ(Coluna(t, "CODIGO"), (std::vector<std::string>{"5", "4", "3"}));
}

TEST_F(PresetHandler, OperationsFirstInLineForTheTypes) {
  struct Caso {
    const char* nome;
    std::string tipos, feito;
    std::vector<std::string> processos;
  };
  // For type 4 with filter "0", 201 leads machine 8 but is already done, and 202 is not moved up
  // in its place, so the list is empty. For "3;4" with filter "x", the filter becomes 0, 201 drops
  // out again and 100 remains.
  const Caso casos[] = {
      {"types 3 and 7, preset not done", "3;7", "0", {"100", "101"}},
      {"type 4 with the preset done", "4", "1", {"201"}},
      {"type 4 not done: the second in line is not offered", "4", "0", {}},
      {"a filter that is no integer is 0", "3;4", "x", {"100"}},
      {"a part that is no integer counts as type 0", "abc;3", "0", {"100"}},
      {"a quoted part and blanks", "\"3\" 7", "0", {"100", "101"}},
      {"an empty list answers an empty list", "", "0", {}},
      {"a type given twice", "3;3;", "0", {"100"}},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    EXPECT_EQ(Coluna(Pedir("tarefas", c.tipos, c.feito), "CODIGO"), c.processos);
  }
}

TEST_F(PresetHandler, TheOperationsLines) {
  const MemTable t = Pedir("tarefas", "3", "0");
  ASSERT_EQ(t.RowCount(), 1u);
  EXPECT_EQ(t.Get(0, "LINHA_01").AsString(), "OS: 100-2-Eixo principal-Qtde.: 12,00");
  // The drawing number and revision are stored with blanks around them, ' D-100' and 'B ', and
  // appear trimmed inside the brackets.
  EXPECT_EQ(t.Get(0, "LINHA_02").AsString(), "OP:10-[D-100(B)(3)]-Usinagem-Nº Proc.:100");
  EXPECT_EQ(t.Get(0, "LINHA_03").AsString(), "Torno CNC 7-Prev. Liberação: 05/03/2024 14:30:00");
  EXPECT_EQ(t.Get(0, "LINHA_04").AsString(), "");
  EXPECT_EQ(t.Get(0, "TAREFA_CODIGO").AsInteger(), 1);
  EXPECT_TRUE(t.Get(0, "TAREFA_TRAVADA").IsNull());
  EXPECT_EQ(t.Get(0, "TP_MAQUINA_NOME").AsString(), "Usinagem");
  EXPECT_EQ(t.Get(0, "MAQUINA_TRAVADA_CODIGO").AsInteger(), 7);

  // A long machine name: the line is cut to its column's 350 characters.
  Run("alter table TLISTA_TAREFA alter column NOME_MAQUINA type varchar(1000)");
  // The repeated name has 600 characters but 800 bytes, because "á" takes two bytes in UTF-8.
  Run("update TLISTA_TAREFA set NOME_MAQUINA = repeat('Máq', 200) where CODIGO = 1");
  const MemTable longa = Pedir("tarefas", "3", "0");
  std::string esperada;
  // The cut counts characters: 116 times 3 is 348, and the two left make the final "Má". A cut by
  // bytes would end earlier.
  for (int i = 0; i < 116; ++i) esperada += "Máq";
  EXPECT_EQ(longa.Get(0, "LINHA_03").AsString(), esperada + "Má");
  EXPECT_EQ(longa.Get(0, "MAQUINA_NOME").AsString().size(), 800u);  // the value itself is kept whole
}

TEST_F(PresetHandler, TooManyTypesAreRefusedWithoutAnswer) {
  std::string tipos;
  // Types 0 up to and including kMaximoTipos are one more than the limit allows.
  for (size_t i = 0; i <= ThreadMensagemPreSet::kMaximoTipos; ++i) tipos += std::to_string(i) + ";";
  Executar<ThreadMensagemPreSet>("preset", "tarefas", tipos, "0");
  EXPECT_TRUE(Respostas().empty());
  EXPECT_NE(Erros("TThreadMensagemPreSet").find("limite"), std::string::npos);
  // Removing the last semicolon first lets rfind land on the one before the last type, so the
  // substring drops exactly that type.
  tipos.pop_back();
  tipos = tipos.substr(0, tipos.rfind(';'));  // 0 to 1999: the limit itself is served
  // The list now contains 3, 4 and 7; type 4 adds nothing because the preset of 201 is done.
  EXPECT_EQ(Coluna(Pedir("tarefas", tipos, "0"), "CODIGO"), (std::vector<std::string>{"100", "101"}));
}

TEST_F(PresetHandler, ConcludingAPresetCountsTheRowsUpdated) {
  Pedir("concluir", "100", "b");
  // The three parameters return unchanged, while the body carries the number of rows updated.
  EXPECT_EQ(ultima_.Parametro1 + ultima_.Parametro2 + ultima_.Parametro3, "100bc");
  EXPECT_EQ(ultima_.Mensagem, "1");
  // Operation 100 joins 201, which SetUp had already marked.
  EXPECT_EQ(Count("select count(*) from TKPI_PRO_PRO where REALIZADO_PRESET = 1"), 2);
  Pedir("concluir", "999");
  EXPECT_EQ(ultima_.Mensagem, "0");
  // The text is compared as a plain process code, matches no row and updates none; the five rows
  // counted below show that the table still stands.
  Pedir("concluir", "'; drop table TKPI_PRO_PRO; --");
  EXPECT_EQ(ultima_.Mensagem, "0");
  EXPECT_EQ(Count("select count(*) from TKPI_PRO_PRO"), 5);
}

}  // namespace
}  // namespace vyn
