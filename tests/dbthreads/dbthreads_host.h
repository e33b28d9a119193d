#pragma once
// vyn-dbthreads as the end-to-end tests run it: on the server's settings
// file, with its output kept in a file of the test's folder.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/wait.h"

namespace vyn::test {

// Starts it for one plant and thread kind, `extra` after those arguments;
// standard output and error go to `out`, in the order written.
inline std::unique_ptr<ChildProcess> StartDbThreadsHost(const std::string& ini, const std::string& alias,
                                                        const std::string& thread,
                                                        const std::vector<std::string>& extra,
                                                        const std::filesystem::path& out) {
  ChildOptions o;
  o.args = {VYN_DBTHREADS_EXE, "--config", ini, "--alias", alias, "--thread", thread};
  o.args.insert(o.args.end(), extra.begin(), extra.end());
  o.outFile = o.errFile = out.string();
  return std::make_unique<ChildProcess>(o);
}

// Its exit status (128 + the signal that ended it), or -1 (and killed) when
// it did not end within `limit`.
inline int WaitDbThreadsHost(ChildProcess& host, std::chrono::milliseconds limit = kWaitLimit) {
  return host.Wait(limit).Status();
}

inline std::string FileText(const std::filesystem::path& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace vyn::test
