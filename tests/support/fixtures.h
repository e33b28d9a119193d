#pragma once
// The test schema (tests/fixtures/schema/), sample rows from tests/fixtures/,
// and fresh databases holding the schema to load rows into.
#include <string>
#include <vector>

#include "framework/data/connection/connection.h"
#include "support/postgres_cluster.h"

namespace vyn::test {

// Path of a file in tests/fixtures/ (the test registration passes the
// folder in VYN_TEST_FIXTURES).
std::string FixturePath(const std::string& name);

// Runs every statement of a fixture file (statements end with ";" at the end
// of a line; "--" lines are comments).
void LoadFixture(data::Connection& connection, const std::string& name);

// Declares every table of the test schema (each file of schema/, in name
// order), on a database without them.
void LoadSchema(data::Connection& connection);

// The database FreshDatabase copies: the test schema without rows.
inline constexpr char kSchemaTemplate[] = "vyn_schema";
// Makes kSchemaTemplate on the cluster (the run's keeper does, once).
void CreateSchemaTemplate(PostgresCluster& cluster);

// The local run's sample plant (vyn-local-services), in load order: the
// sample rows and the database threads' own, loaded after the schema. Tests
// of the sample plant load the same list.
const std::vector<std::string>& SamplePlantFixtures();

// A new database on the cluster with a name of its own, holding the test
// schema and no rows (a cluster of the program's own gets its template on
// first use).
std::string FreshDatabase(PostgresCluster& cluster, const std::string& prefix = "plant");

}  // namespace vyn::test
