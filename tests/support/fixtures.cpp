/*
 * Gives tests a PostgreSQL cluster and databases that already hold the test schema. SharedCluster
 * picks the cluster; FreshDatabase makes sure a template database exists there and has the cluster
 * copy it, so the schema's SQL runs once for the template and not again for each copy. The SQL
 * files are found through VYN_TEST_FIXTURES and run statement by statement on the caller's
 * connection. On an attached cluster the copies are noted and dropped when the program ends.
 */
#include "support/fixtures.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <stdexcept>
#include <unistd.h>
#include <utility>
#include <vector>

#include "support/database_helpers.h"

namespace vyn::test {

PostgresCluster& SharedCluster() {
  static const std::unique_ptr<PostgresCluster> cluster = [] {
    const char* file = std::getenv("VYN_TEST_PG");
#ifdef VYN_TEST_PG_FILE
    if (file == nullptr || *file == '\0') file = VYN_TEST_PG_FILE;
#endif
    // An empty name counts as none, and a null from Attach also leads to a cluster of the
    // program's own.
    std::unique_ptr<PostgresCluster> run = file && *file ? PostgresCluster::Attach(file) : nullptr;
    return run ? std::move(run) : std::make_unique<PostgresCluster>();
  }();
  return *cluster;
}

namespace {

// The databases a program made in the run's cluster go when it ends (a
// cluster of its own goes whole).
class Made {
 public:
  // Each drop has its own try, so a failed one does not keep the rest from being dropped, and no
  // exception leaves the destructor, which would end the program.
  ~Made() {
    for (const auto& [cluster, name] : names_) {
      try {
        cluster->DropDatabase(name);
      } catch (...) {
        // Left for the cluster's own end.
      }
    }
  }
  void Add(PostgresCluster& cluster, const std::string& name) {
    std::lock_guard l(m_);
    names_.emplace_back(&cluster, name);
  }

 private:
  std::mutex m_;
  // Plain pointers: a cluster added here must outlive this object.
  std::vector<std::pair<PostgresCluster*, std::string>> names_;
};

}  // namespace

const std::vector<std::string>& SamplePlantFixtures() {
  static const std::vector<std::string> kFixtures = {
      "sample_plant.sql", "sample_plant_dashboards.sql", "supervisor_views_sample.sql",
      "servicos_terminais_amostra.sql", "sample_plant_anexos.sql", "dbthreads_indicadores_amostra.sql",
      "dbthreads_estatisticas_amostra.sql", "dbthreads_ddo_amostra.sql", "dbthreads_fatos_amostra.sql",
      "sample_plant_produtos.sql", "sample_plant_pedidos.sql", "sample_plant_pesquisa.sql",
      "sample_plant_tela.sql", "sample_plant_pesquisa_avancada.sql", "sample_plant_dicionario.sql"};
  return kFixtures;
}

std::string FixturePath(const std::string& name) {
  const char* dir = std::getenv("VYN_TEST_FIXTURES");
  if (dir == nullptr || *dir == '\0') throw std::runtime_error("VYN_TEST_FIXTURES is not set");
  return std::string(dir) + "/" + name;
}

void LoadFixture(data::Connection& connection, const std::string& name) {
  std::ifstream in(FixturePath(name));
  if (!in) throw std::runtime_error("fixture " + name + " cannot be read");
  std::string line, statement;
  while (std::getline(in, line)) {
    const size_t start = line.find_first_not_of(" \t\r");
    // Blank lines and whole-line comments are skipped even in the middle of a statement.
    if (start == std::string::npos || line.compare(start, 2, "--") == 0) continue;
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
    statement += line + "\n";
    if (!line.empty() && line.back() == ';') {
      // Cuts the ";" and the newline after it: "select 1;\n" is sent as "select 1".
      statement.erase(statement.rfind(';'));
      connection.Execute(statement);
      statement.clear();
    }
  }
  // A last statement without a closing ";" still runs.
  if (statement.find_first_not_of(" \t\r\n") != std::string::npos) connection.Execute(statement);
}

void LoadSchema(data::Connection& connection) {
  const std::filesystem::path dir = FixturePath("schema");
  std::vector<std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(dir))
    if (entry.path().extension() == ".sql") files.push_back(entry.path().filename().string());
  if (files.empty()) throw std::runtime_error("no schema in " + dir.string());
  // A directory is listed in no set order; sorting makes the load order depend on the file names
  // alone.
  std::sort(files.begin(), files.end());
  for (const auto& f : files) LoadFixture(connection, "schema/" + f);
}

void CreateSchemaTemplate(PostgresCluster& cluster) {
  cluster.CreateDatabase(kSchemaTemplate);
  auto c = data::Connection::Direct(PgParams(cluster, kSchemaTemplate));
  LoadSchema(c);
  // Copies need it without sessions (createdb waits a few seconds for them).
  c.Close();
  // This session is on "postgres", so setting the flag opens none on the template.
  auto admin = data::Connection::Direct(PgParams(cluster));
  admin.Execute(std::string("alter database ") + kSchemaTemplate + " is_template true");
  admin.Close();
}

namespace {

// A cluster of the program's own has no template until its first fresh
// database; the run's cluster has it from its keeper.
void EnsureSchemaTemplate(PostgresCluster& cluster) {
  if (cluster.Attached()) return;
  static std::mutex m;
  static std::set<std::string> made;  // by socket folder, unique per cluster
  // Held while the template is made, so a second thread waits for it to be complete before
  // copying.
  std::lock_guard l(m);
  if (made.count(cluster.SocketDir()) != 0) return;
  CreateSchemaTemplate(cluster);
  made.insert(cluster.SocketDir());
}

}  // namespace

std::string FreshDatabase(PostgresCluster& cluster, const std::string& prefix) {
  static std::atomic<int> counter{0};
  EnsureSchemaTemplate(cluster);
  // For example plant_4242_1: the process id separates programs that share a cluster, the counter
  // the databases of one program.
  const std::string name = prefix + "_" + std::to_string(getpid()) + "_" + std::to_string(++counter);
  cluster.CreateDatabase(name, kSchemaTemplate);
  if (cluster.Attached()) {
    // Built after SharedCluster's static, so destroyed before it: the drops still find the
    // cluster.
    static Made made;
    made.Add(cluster, name);
  }
  return name;
}

}  // namespace vyn::test
