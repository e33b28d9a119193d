#pragma once
// For the tests that run handlers (they link the runtime): the handlers'
// error files in a folder of the test's own, stamped by a fixed clock, and a
// plant alias defined on the shared cluster; all undone at the end.
#include <filesystem>
#include <string>
#include <utility>

#include "core/datetime.h"
#include "framework/data/connection/connection_pool.h"
#include "runtime/thread_mensagem_base.h"
#include "support/database_helpers.h"

namespace vyn::test {

class HandlerFiles {
 public:
  // Error files under `folder`/Log, `folder` emptied first; every line
  // stamped 13/02/24 10:11:12.345.
  HandlerFiles(std::filesystem::path folder, std::string alias)
      : folder_(std::move(folder)), alias_(std::move(alias)) {
    std::filesystem::remove_all(folder_);
    ThreadMensagemBase::SetErrorFolder((folder_ / "Log").string());
    ThreadMensagemBase::SetClock([] { return EncodeDateTime(2024, 2, 13, 10, 11, 12, 345); });
    data::ConnectionManager::Instance().AddDefinition(alias_, PgParams(SharedCluster()));
  }
  ~HandlerFiles() {
    data::ConnectionManager::Instance().RemoveDefinition(alias_);
    ThreadMensagemBase::SetErrorFolder("");
    ThreadMensagemBase::SetClock(nullptr);
    std::filesystem::remove_all(folder_);
  }
  HandlerFiles(const HandlerFiles&) = delete;
  HandlerFiles& operator=(const HandlerFiles&) = delete;

 private:
  const std::filesystem::path folder_;
  const std::string alias_;
};

}  // namespace vyn::test
