#pragma once
// Schemas and sample data from tests/fixtures/, and fresh databases to load
// them into.
#include <string>
#include <vector>

#include "framework/data/connection.h"
#include "support/postgres_cluster.h"

namespace vyn::test {

// Path of a file in tests/fixtures/ (the test registration passes the
// folder in VYN_TEST_FIXTURES).
std::string FixturePath(const std::string& name);

// Runs every statement of a fixture file (statements end with ";" at the end
// of a line; "--" lines are comments).
void LoadFixture(data::Connection& connection, const std::string& name);

// The local run's sample plant (vyn-local-services), in load order: the
// schemas, the sample rows and the database threads' own. Tests of the
// sample plant load the same list.
const std::vector<std::string>& SamplePlantFixtures();

// A new, empty database on the cluster with a name of its own.
std::string FreshDatabase(PostgresCluster& cluster, const std::string& prefix = "plant");

}  // namespace vyn::test
