#include "support/fixtures.h"

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <unistd.h>

namespace vyn::test {

const std::vector<std::string>& SamplePlantFixtures() {
  static const std::vector<std::string> kFixtures = {
      "manufacturing.sql", "domain.sql", "monitoring.sql", "production.sql", "sensors.sql", "task_list.sql",
      "dashboard.sql", "pushes.sql", "machine_handler.sql", "monitor.sql", "decimal_precision.sql", "terminal.sql",
      "apontamento.sql", "fatos_relevantes.sql", "paradas.sql", "dashboard_handlers.sql", "supervisor_views.sql",
      "supervisor_tarefas.sql", "sample_plant.sql", "sample_plant_dashboards.sql", "supervisor_views_sample.sql",
      "servicos_terminais.sql", "servicos_terminais_amostra.sql", "anexos.sql", "sample_plant_anexos.sql",
      "followup_stats.sql", "dbthreads_indicadores.sql", "dbthreads_indicadores_amostra.sql",
      "servico_status_rastreio.sql", "servico_totais.sql", "dbthreads_estatisticas.sql",
      "dbthreads_estatisticas_amostra.sql", "dbthreads_ddo.sql", "dbthreads_ddo_filas.sql",
      "dbthreads_ddo_amostra.sql",
      "dbthreads_fatos.sql", "dbthreads_fatos_amostra.sql"};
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
    if (start == std::string::npos || line.compare(start, 2, "--") == 0) continue;
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
    statement += line + "\n";
    if (!line.empty() && line.back() == ';') {
      statement.erase(statement.rfind(';'));
      connection.Execute(statement);
      statement.clear();
    }
  }
  if (statement.find_first_not_of(" \t\r\n") != std::string::npos) connection.Execute(statement);
}

std::string FreshDatabase(PostgresCluster& cluster, const std::string& prefix) {
  static std::atomic<int> counter{0};
  const std::string name = prefix + "_" + std::to_string(getpid()) + "_" + std::to_string(++counter);
  cluster.CreateDatabase(name);
  return name;
}

}  // namespace vyn::test
