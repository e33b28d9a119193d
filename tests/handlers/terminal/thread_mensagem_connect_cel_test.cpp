// The mobile terminal handler run against a plant database: the one search
// field, the machines an employee worked on lately and the machine list.
#include "handlers/terminal/thread_mensagem_connect_cel.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "handlers/terminal/servicos_plant.h"

namespace vyn {
namespace {

// Returns the column as text in row order, so comparisons with it also check the order of the
// answer.
std::vector<std::string> Coluna(const MemTable& t, const char* coluna) {
  std::vector<std::string> out;
  for (size_t r = 0; r < t.RowCount(); ++r) out.push_back(t.Get(r, coluna).AsString());
  return out;
}

class ConnectCelHandler : public test::ServicosPlant {
 protected:
  ConnectCelHandler() : ServicosPlant("cel") {}
  // An empty result means that the handler sent no reply, which is how the employee code tests
  // recognise a request that was ended.
  std::vector<ProtMsg> Pedir(const std::string& acao, const std::string& p1, const std::string& p2 = "",
                             const std::string& p3 = "") {
    Executar<ThreadMensagemConnectCel>("connectcel", acao, p1, p2, p3);
    return Respostas();
  }
};

// With Parametro2 empty the field is tried as a machine and then as a process, and the reply's
// Parametro2 tells which kind it holds. When neither matches, the reply is an empty PP table: 555
// gives PP with no rows.
TEST_F(ConnectCelHandler, TheSearchFieldFindsAMachineOrAProcess) {
  struct Caso {
    const char* nome;
    std::string p1, p2, p3;
    std::string achado;  // "MAQ" or "PP"
    std::vector<std::string> codigos;
  };
  const Caso casos[] = {
      {"a machine's code", "7", "", "", "MAQ", {"7"}},
      {"an open process's code", "100", "", "", "PP", {"100"}},
      {"a code of neither: an empty process answer", "555", "", "", "PP", {}},
      {"a machine by code, mode fmCodigo", "8", "MAQ", " fmCodigo ", "MAQ", {"8"}},
      {"a machine code matching nothing", "555", "MAQ", "fmCodigo", "MAQ", {}},
      {"a machine by name, any letter case", "pRENSA", "MAQ", "fmNome", "MAQ", {"8"}},
      {"a machine without indicators is not found", "11", "MAQ", "", "MAQ", {}},
      {"closing per process: never offered", "9", "MAQ", "", "MAQ", {}},
      {"a process by code", "201", "PP", "", "PP", {"201"}},
      {"a finished process", "203", "PP", "", "PP", {}},
      {"a process of an order not approved", "301", "PP", "", "PP", {}},
      {"a process of a concluded order", "401", "PP", "", "PP", {}},
      {"a process of an order done to 100 %", "100", "PP", "", "PP", {}},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    // The order's percentage is set again before each case, because process 100 must be found at
    // 50 and not at 100. The case is picked by the text "100 %" in its name, so renaming that case
    // changes its data.
    Run(std::string("update TKPI_OS set PCP_SERV_PERCENTUAL = ") +
        (std::string(c.nome).find("100 %") != std::string::npos ? "100" : "50") + " where COD_OS = 100");
    const std::vector<ProtMsg> r = Pedir("pesquisa", c.p1, c.p2, c.p3);
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].Acao, "pesquisa.result");
    EXPECT_EQ(r[0].Parametro1, c.p1);
    EXPECT_EQ(r[0].Parametro2, c.achado);
    EXPECT_EQ(r[0].Parametro3, "");
    // A search without a match still sends a table with its CODIGO column, just without rows.
    EXPECT_EQ(Coluna(test::Tabela(r[0].Mensagem), "CODIGO"), c.codigos);
  }
}

TEST_F(ConnectCelHandler, TheFoundRowsCarryTheirColumns) {
  MemTable t = test::Tabela(Pedir("pesquisa", "7").at(0).Mensagem);
  ASSERT_EQ(t.RowCount(), 1u);
  EXPECT_EQ(t.Get(0, "NOME").AsString(), "Torno CNC 7");
  EXPECT_EQ(t.Get(0, "SENSORIZADA").AsInteger(), 1);
  EXPECT_EQ(t.Get(0, "QTDE_OP_FILA").AsInteger(), 4);
  EXPECT_DOUBLE_EQ(t.Get(0, "QTDE_HRS_MEDIA_FILA").AsFloat(), 6.5);
  EXPECT_DOUBLE_EQ(t.Get(0, "TEMPO_ESPERA_MEDIO").AsFloat(), 1.5);
  EXPECT_EQ(t.Get(0, "GARGALO").AsInteger(), 1);
  t = test::Tabela(Pedir("pesquisa", "8", "MAQ").at(0).Mensagem);
  EXPECT_EQ(t.Get(0, "QTDE_HRS_MEDIA_FILA").AsFloat(), 0);  // null as 0

  t = test::Tabela(Pedir("pesquisa", "201", "PP").at(0).Mensagem);
  ASSERT_EQ(t.RowCount(), 1u);
  EXPECT_EQ(t.Get(0, "TITULO_SERVICO").AsString(), "Flanges");
  EXPECT_EQ(t.Get(0, "TITULO_OS").AsString(), "Flange cega");
  EXPECT_EQ(t.Get(0, "TITULO_PP").AsString(), "Prensagem");
  EXPECT_EQ(t.Get(0, "CLIENTE_NOME").AsString(), "Beta Peças");
  EXPECT_EQ(t.Get(0, "OBS_PP").AsString(), "Primeira prensagem");
  EXPECT_DOUBLE_EQ(t.Get(0, "QTDE").AsFloat(), 40);
  EXPECT_EQ(t.Get(0, "DT_ENTREGA").AsDateTime(), EncodeDate(2024, 3, 25));
  // Only the presence of the column is checked, as its content is not compared here.
  EXPECT_TRUE(t.FindColumn("CROQUI").has_value());
}

// Two rows for machine 7 must give one entry. Machine 9 is left out although employee 25 worked on
// it today, as it is in the search above.
TEST_F(ConnectCelHandler, TheMachinesAnEmployeeWorkedOnLately) {
  // 25 worked on 7 yesterday, on 8 thirty-one days ago and on the inactive
  // 10 today; employee 26 on 11.
  Run("insert into TCTRL_PH (COD_EMPRESA, CODIGO, COD_MAQUINA, COD_FUNCIONARIO, DATA) values"
      " (1, 1, 7, 25, '2024-03-04'), (1, 2, 7, 25, '2024-03-03'), (1, 3, 8, 25, '2024-02-03'),"
      " (1, 4, 10, 25, '2024-03-05'), (1, 5, 11, 26, '2024-03-05'), (1, 6, 9, 25, '2024-03-05')");
  std::vector<ProtMsg> r = Pedir("ultimas.maquinas", "25", "b", "c");
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].Acao, "ultimas.maquinas.result");
  EXPECT_EQ(r[0].Parametro1 + r[0].Parametro2 + r[0].Parametro3, "25bc");
  EXPECT_EQ(Coluna(test::Tabela(r[0].Mensagem), "CODIGO"), std::vector<std::string>{"7"});
  Run("update TCTRL_PH set DATA = '2024-02-04' where CODIGO = 3");  // midnight 30 days ago: not later
  EXPECT_EQ(Coluna(test::Tabela(Pedir("ultimas.maquinas", "25").at(0).Mensagem), "CODIGO"),
            std::vector<std::string>{"7"});
  // Counting back 30 days from 5 March 2024 gives 4 February, which is excluded, so 5 February is
  // the first day that counts. Machine 8 is then listed before 7, although 7 has the lower code
  // and the later work.
  Run("update TCTRL_PH set DATA = '2024-02-05' where CODIGO = 3");
  EXPECT_EQ(Coluna(test::Tabela(Pedir("ultimas.maquinas", "25").at(0).Mensagem), "CODIGO"),
            (std::vector<std::string>{"8", "7"}));

  // An employee code that is no integer ends the request, one beyond 32 bits too.
  for (const std::string codigo : {"vinte e cinco", "2147483648", " 25"}) {
    // 2147483648 is one above the largest signed 32-bit integer, and the leading space shows that
    // the text is not trimmed before it is converted.
    SCOPED_TRACE(codigo);
    EXPECT_TRUE(Pedir("ultimas.maquinas", codigo).empty());
    EXPECT_NE(Erros("TThreadMensagemConnectCel").find("'" + codigo + "' is not a valid integer value"),
              std::string::npos);
  }
}

TEST_F(ConnectCelHandler, TheMachineList) {
  // Adds codes 100 to 111, named Prensa Extra A to L. Together with Prensa 8 more than ten names
  // match "Prensa", so the limit of 10 rows takes effect.
  for (int i = 0; i < 12; ++i)
    conn_.Execute("insert into TMAQUINA (COD_EMPRESA, CODIGO, NOME) values (1, :C, :N)",
                  {{"C", 100 + i}, {"N", "Prensa Extra " + std::string(1, static_cast<char>('A' + i))}});
  struct Caso {
    const char* nome;
    std::string p1, p3;
    size_t quantas;
    std::string primeira;
  };
  // An empty mode searches by code, and both fmNome and porNome search by name. A code that is no
  // integer gives an empty table here, unlike the employee request, which then sends no reply.
  const Caso casos[] = {
      {"by name: the first 10 by name", "Prensa", "fmNome", 10, "Prensa 8"},
      {"by name in other letters", "prensa extra l", "porNome", 1, "Prensa Extra L"},
      {"by code", "8", "", 1, "Prensa 8"},
      {"a code that is no integer", "oito", "fmCodigo", 0, ""},
      {"a pattern's own wildcard", "%8", "fmNome", 1, "Prensa 8"},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    const std::vector<ProtMsg> r = Pedir("pesquisa.maquinas", c.p1, "x", c.p3);
    ASSERT_EQ(r.size(), 1u);
    // Parametro2 comes back as it was sent, while the single search field overwrites it with the
    // kind found.
    EXPECT_EQ(r[0].Parametro2, "x");
    const MemTable t = test::Tabela(r[0].Mensagem);
    EXPECT_EQ(t.RowCount(), c.quantas);
    if (c.quantas) {
      EXPECT_EQ(t.Get(0, "NOME").AsString(), c.primeira);
    }
  }
}

}  // namespace
}  // namespace vyn
