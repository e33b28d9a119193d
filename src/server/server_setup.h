#pragma once
// What the service and the configuration window both set up from one
// settings file before the working part starts.
#include <string>
#include <vector>

#include "server/data_module.h"
#include "server/settings.h"

namespace vyn {

// The working part's settings: databases, broker, router IDs, status folder.
DataModuleSettings ParaDataModule(const ServerSettings& s, const std::string& logFolder);

// The handler pools' bounds (both take the waiting bounds) and the
// router IDs their senders are told by, the dataset-text cap, the attachment routes'
// limits and login (their boxes become log lines), the handlers' error
// folder, the handlers themselves and the remote-support policy.
void PrepararServidor(const ServerSettings& s, const std::string& logFolder);

// The settings file's warnings (LoadSettings) into the log, each once per
// process: the start reads the file again at every attempt.
void AvisarConfiguracao(const std::vector<std::string>& avisos);

}  // namespace vyn
