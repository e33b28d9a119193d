#pragma once
// The process log's lines as a test sees them: a mirror that keeps them.
#include <mutex>
#include <string>
#include <vector>

#include "core/register_log.h"

namespace vyn::test {

class LinhasDoLog final : public LogMirror {
 public:
  void Show(const std::string& line, LogColor) override {
    std::lock_guard l(mu_);
    linhas_.push_back(line);
  }
  std::vector<std::string> Linhas() const {
    std::lock_guard l(mu_);
    return linhas_;
  }

 private:
  mutable std::mutex mu_;
  std::vector<std::string> linhas_;
};

}  // namespace vyn::test
