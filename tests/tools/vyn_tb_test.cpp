// vyn-tb as a user runs it: a framework-ini alias to a private PostgreSQL
// database holding a small dictionary, the statement and rows it prints,
// and a change sent with --set ... --post.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tools/vyn_tb_fixture.h"

namespace vyn {
namespace {

class VynTbTest : public test::VynTbRun {
 protected:
  void SetUp() override {
    VynTbRun::SetUp();
    test::LoadFixture(direct_, "framework_tb.sql");
  }
  // The fixture's VYN.ini under that name in the folder, with its key beside it.
  void CopiaIni(const std::string& pasta, const std::string& nome) const {
    namespace fs = std::filesystem;
    fs::copy_file(programa_ + "/VYN.ini", pasta + "/" + nome);
    const std::string chave = pasta + "/" + fs::path(nome).stem().string() + ".key";
    fs::copy_file(programa_ + "/VYN.key", chave);
    fs::permissions(chave, fs::perms::owner_read | fs::perms::owner_write);
  }
};

TEST_F(VynTbTest, PrintsTheStatementAndTheRows) {
  const Saida s = Roda({"--index", "COD_EMPRESA;CODIGO", "PG", "tpedido"});
  EXPECT_EQ(s.rc, 0) << s.erros;
  EXPECT_EQ(s.texto,
            "Select * from TPEDIDO order by COD_EMPRESA,CODIGO\n"
            "cod_empresa\tcodigo\tcliente\n"
            "1\t10\tANA\n"
            "1\t20\tBETO\n");
  EXPECT_EQ(s.erros, "");
}

TEST_F(VynTbTest, FieldsAndFilter) {
  const Saida s = Roda({"--fields", "codigo,cliente", "--filter", "CODIGO = 20", "PG", "TPEDIDO"});
  EXPECT_EQ(s.rc, 0) << s.erros;
  EXPECT_EQ(s.texto, "Select CODIGO, CLIENTE from TPEDIDO where (CODIGO = 20)\ncodigo\tcliente\n20\tBETO\n");
  EXPECT_EQ(s.erros, "");
}

TEST_F(VynTbTest, SetAndPostSendTheChange) {
  const Saida s = Roda({"--index", "COD_EMPRESA;CODIGO", "--position", "1;20", "--set", "CLIENTE=Carla", "--post",
                        "PG", "TPEDIDO"});
  EXPECT_EQ(s.rc, 0) << s.erros;
  EXPECT_EQ(direct_.QueryValue("select CLIENTE from TPEDIDO where CODIGO = 20").AsString(), "Carla");
  const Saida novo = Roda({"--set", "COD_EMPRESA=1", "--set", "CODIGO=10", "--post", "PG", "TPEDIDO"});
  EXPECT_EQ(novo.rc, 1);  // the key is taken
  EXPECT_NE(novo.erros.find("vyn-tb: not sent: "), std::string::npos) << novo.erros;
}

TEST_F(VynTbTest, Errors) {
  EXPECT_EQ(Roda({"PG"}).rc, 2);
  const Saida semTabela = Roda({"PG", "NAO_EXISTE"});
  EXPECT_EQ(semTabela.rc, 1);
  EXPECT_EQ(semTabela.erros.rfind("vyn-tb: ", 0), 0u) << semTabela.erros;
  EXPECT_EQ(Roda({"--position", "1", "PG", "TPEDIDO"}).rc, 2);
}

// A wrong command line exits 2 with its reason, as the other tools do; an
// alias VYN.ini does not have is named as such, not as a failed connection.
TEST_F(VynTbTest, AWrongCommandLineOrAliasIsToldAsSuch) {
  struct Caso {
    std::vector<std::string> args;
    std::string erros;
  };
  const std::vector<Caso> casos = {
      {{"--bogus", "PG", "TPEDIDO"}, "vyn-tb: unknown option --bogus\n"},
      {{"PG", "TPEDIDO", "--index"}, "vyn-tb: --index needs a value\n"},
      {{"--set", "CLIENTE", "PG", "TPEDIDO"}, "vyn-tb: --set takes FIELD=VALUE\n"},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.args.front());
    const Saida s = Roda(c.args);
    EXPECT_EQ(s.rc, 2);
    EXPECT_EQ(s.erros, c.erros);
    EXPECT_EQ(s.texto, "");
  }
  for (const std::string alias : {"NADA", "MENU"}) {
    const Saida s = Roda({alias, "TPEDIDO"});
    EXPECT_EQ(s.rc, 2);
    EXPECT_EQ(s.erros.rfind("vyn-tb: " + programa_ + "/VYN.ini has no alias " + alias + " (its aliases: ", 0), 0u)
        << s.erros;
    EXPECT_NE(s.erros.find("PG"), std::string::npos) << s.erros;
    EXPECT_EQ(s.erros.find("could not connect"), std::string::npos) << s.erros;
  }
  // Any letter case names the alias.
  EXPECT_EQ(Roda({"pg", "TPEDIDO"}).rc, 0);
}

// A change to a table the dictionary lacks says so, and sends nothing.
TEST_F(VynTbTest, AChangeToATableTheDictionaryLacksNamesIt) {
  direct_.Execute("create table TFORA_DICIONARIO (CODIGO integer primary key, NOME varchar(20))");
  for (const std::vector<std::string>& args : {
           std::vector<std::string>{"--set", "CODIGO=1", "--set", "NOME=x", "--post", "PG", "TFORA_DICIONARIO"},
           std::vector<std::string>{"--post", "PG", "TFORA_DICIONARIO"},
       }) {
    const Saida s = Roda(args);
    EXPECT_EQ(s.rc, 1);
    EXPECT_EQ(s.erros,
              "vyn-tb: the data dictionary of alias PG has no table TFORA_DICIONARIO (SARQUIVO and SATRIB): nothing is "
              "sent\n");
  }
  EXPECT_EQ(direct_.QueryValue("select count(*) from TFORA_DICIONARIO").AsInteger(), 0);
}

// The program itself in a folder of its own, as an installed tool is: a
// hard link where the file system allows one, else a copy.
std::string ProgramaEm(const std::string& pasta) {
  std::filesystem::create_directories(pasta);
  const std::string programa = pasta + "/vyn-tb";
  std::error_code ec;
  std::filesystem::create_hard_link(VYN_TB_EXE, programa, ec);
  if (ec) std::filesystem::copy_file(VYN_TB_EXE, programa);
  return programa;
}

// A --ini folder is used or the tool stops: the system's VYN.ini never takes
// its place, also where a change would be made.
TEST_F(VynTbTest, AnIniFolderWithoutVynIniStopsTheTool) {
  const std::string vazia = root_ + "/vazia";
  std::filesystem::create_directories(vazia);
  const std::string arquivo = root_ + "/arquivo";
  std::ofstream(arquivo) << "[PG]\n";
  for (const std::string& pasta : {vazia, root_ + "/nao_existe", arquivo}) {
    for (const std::vector<std::string>& resto : std::vector<std::vector<std::string>>{
             {"PG", "TPEDIDO"},
             {"--index", "COD_EMPRESA;CODIGO", "--position", "1;20", "--set", "CLIENTE=Outro", "--post", "PG", "TPEDIDO"},
             {"--delete-where", "1 = 1", "PG", "TPEDIDO"},
             {"--ddl", "create-table", "PG", "TPEDIDO"}}) {
      SCOPED_TRACE(pasta + " " + resto.front());
      test::ChildOptions o;
      o.args = {VYN_TB_EXE, "--ini", pasta};
      o.args.insert(o.args.end(), resto.begin(), resto.end());
      o.dir = root_;
      const test::ChildRun run = test::RunChild(o);
      EXPECT_EQ(run.Status(), 2);
      EXPECT_EQ(run.out, "");
      EXPECT_EQ(run.err, "vyn-tb: não há VYN.ini em " + pasta + "\n");
    }
  }
  EXPECT_EQ(direct_.QueryValue("select count(*) from TPEDIDO where CLIENTE = 'BETO'").AsInteger(), 1);
  // A VYN.ini in other letters is that folder's.
  CopiaIni(vazia, "vyn.INI");
  test::ChildOptions o;
  o.args = {VYN_TB_EXE, "--ini", vazia, "PG", "TPEDIDO"};
  const test::ChildRun run = test::RunChild(o);
  EXPECT_EQ(run.Status(), 0) << run.err;
  EXPECT_EQ(run.err, "");
}

// Without --ini the tool says which VYN.ini it found; without any, the
// library's own line is followed by every place it looked, one a line.
TEST_F(VynTbTest, WithoutIniTheVynIniUsedIsSaid) {
  const std::string pasta = root_ + "/com_ini/bin";
  const std::string programa = ProgramaEm(pasta);
  CopiaIni(root_ + "/com_ini", "VYN.ini");
  test::ChildOptions o;
  o.args = {programa, "PG", "TPEDIDO"};
  o.dir = root_;
  test::ChildRun run = test::RunChild(o);
  EXPECT_EQ(run.Status(), 0) << run.err;
  EXPECT_EQ(run.err, "vyn-tb: using " + root_ + "/com_ini/VYN.ini (no --ini given)\n");
  EXPECT_NE(run.out.find("1\t20\tBETO\n"), std::string::npos) << run.out;

  if (std::filesystem::exists("/etc/vyn/VYN.ini") || std::filesystem::exists("/etc/vyn/JUV/VYN.ini"))
    GTEST_SKIP() << "this machine has a VYN.ini of its own under /etc/vyn";
  const std::string sem = root_ + "/sem_ini/programa";
  o.args = {ProgramaEm(sem), "PG", "TPEDIDO"};
  run = test::RunChild(o);
  EXPECT_EQ(run.Status(), 1);
  EXPECT_EQ(run.err,
            "vyn-tb: Não encontrou o arquivo /etc/vyn/JUV/VYN.ini\n"
            "vyn-tb: VYN.ini was looked for, in this order, at:\n"
            "  " + sem + "/VYN.ini\n"
            "  " + root_ + "/sem_ini/VYN.ini\n"
            "  /etc/vyn/VYN.ini\n"
            "  /etc/vyn/JUV/VYN.ini\n");
}

}  // namespace
}  // namespace vyn
