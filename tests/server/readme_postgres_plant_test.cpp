// The PostgreSQL plant of README.md set up as its steps say, on the private
// cluster and broker: the role and databases, the plant list, the settings
// file; the server then serves the plant.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "server/server_process_fixture.h"
#include "support/database_helpers.h"

namespace vyn {
namespace {

constexpr const char* kPassword = "senha-do-readme-7";

// The blocks (8 spaces in, within the numbered steps) of the README's section
// `heading`, without their indent.
std::vector<std::string> SectionBlocks(const std::string& heading) {
  std::ifstream in(std::string(VYN_SOURCE_DIR) + "/README.md");
  std::string line;
  while (std::getline(in, line) && line != heading) {
  }
  std::vector<std::string> blocks;
  bool inBlock = false;
  while (std::getline(in, line) && !line.starts_with("### ")) {
    if (line.starts_with("        ")) {
      if (!inBlock) blocks.emplace_back();
      inBlock = true;
      blocks.back() += line.substr(8) + "\n";
    } else if (!line.empty()) {
      inBlock = false;
    }
  }
  return blocks;
}

std::string Replaced(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

class ReadmePostgresPlant : public test::ServerProcessTest {
 protected:
  void SetUp() override {
    Drop();
    Prepare("vyn_readme_pg_" + std::to_string(getpid()), "PLANTA1", "planta1");
  }
  void TearDown() override {
    Finish();
    Drop();
  }
  // What the steps make is cluster-wide: gone before and after.
  static void Drop() {
    data::Connection admin = data::Connection::Direct(test::PgParams(test::SharedCluster()));
    for (const char* db : {"juv", "planta1"}) {
      admin.Query("select pg_terminate_backend(pid) from pg_stat_activity where datname = :N", {{"N", db}});
      admin.Execute(std::string("drop database if exists ") + db);
    }
    admin.Execute("drop role if exists vyn_servidor");
  }
  // The statements of a block, one per ";" at a line's end, as psql runs
  // them: "\c DB" moves to that database, "set role" holds for what follows.
  static void Run(const std::string& block) {
    std::string database = "postgres", role, statement;
    size_t at = 0;
    while (at < block.size()) {
      const size_t end = block.find('\n', at);
      const std::string line = block.substr(at, end - at);
      at = end + 1;
      if (line.starts_with("\\c ")) {
        database = line.substr(3);
        role.clear();
        continue;
      }
      statement += line + "\n";
      if (!line.ends_with(";")) continue;
      if (statement.starts_with("set role")) {
        role = statement;
      } else {
        data::Connection c = data::Connection::Direct(test::PgParams(test::SharedCluster(), database));
        if (!role.empty()) c.Execute(role);
        c.Execute(statement);
      }
      statement.clear();
    }
  }
};

TEST_F(ReadmePostgresPlant, TheStepsGiveAServedPlant) {
  const std::vector<std::string> blocks = SectionBlocks("### A PostgreSQL plant, step by step");
  ASSERT_EQ(blocks.size(), 3u) << "the role, the plant list and the settings file";
  const std::string server = "127.0.0.1," + std::to_string(test::SharedCluster().Port());
  Run(Replaced(blocks[0], "'...'", std::string("'") + kPassword + "'"));
  Run(Replaced(Replaced(blocks[1], "'...'", std::string("'") + kPassword + "'"), "pgplanta.local,5432", server));
  // The settings file, on this machine's cluster and broker (which has no accounts).
  std::string settings = Replaced(blocks[2], "<the role's password>", kPassword);
  settings = Replaced(settings, "pgplanta.local,5432", server);
  settings = Replaced(settings, "Endereco=broker.planta.local", "Endereco=127.0.0.1");
  settings = Replaced(settings, "Porta=1883", "Porta=" + std::to_string(broker_.Port()));
  settings = Replaced(settings, "Usuario=vyn_mensageria", "Usuario=");
  settings = Replaced(settings, "Senha=<the broker account's password>", "Senha=");
  settings = Replaced(settings, "RouterIDs=ROUTER_PLANTA", "RouterIDs=" + routerIds_);
  std::ofstream(ini_, std::ios::trunc) << settings;

  Launch();
  ASSERT_TRUE(WaitServing("PLANTA1_serverjuv")) << Output();
  const std::string out = Output();
  EXPECT_NE(out.find("Base PLANTA1: conectando ao servidor " + server +
                     " (banco planta1, driver PG; até 60 s sem resposta)..."),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("Iniciou mensagerias"), std::string::npos) << out;
  ASSERT_TRUE(server_->Signal(SIGTERM)) << "the server ended";
  EXPECT_EQ(WaitExit(), 0) << Output();
  EXPECT_EQ(Output().find(kPassword), std::string::npos) << "a secret reached the log";
}

}  // namespace
}  // namespace vyn
