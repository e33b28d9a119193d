#pragma once
// Factory-database helpers on a pooled connection definition.
#include <string_view>

namespace vyn {

// True when TDatabase marks the database id as a factory-server database
// (TDatabase_Factory = 1); false when the definition cannot connect.
bool IsFactoryDatabase(std::string_view connDefName, std::string_view databaseId);

// Every open production report of the plant database loses its
// closing-version mark. Nothing when the definition cannot connect.
void ResetOpenReportCloseVersion(std::string_view connDefName);

}  // namespace vyn
