#pragma once
// vyn-dbthreads as the end-to-end tests run it: on the server's settings
// file, with its output kept in a file of the test's folder.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "support/child_process.h"
#include "support/wait.h"

namespace vyn::test {

// Starts it for one plant and thread kind, `extra` after those arguments.
inline pid_t StartDbThreadsHost(const std::string& ini, const std::string& alias, const std::string& thread,
                                const std::vector<std::string>& extra, const std::filesystem::path& out) {
  std::vector<std::string> args = {VYN_DBTHREADS_EXE, "--config", ini, "--alias", alias, "--thread", thread};
  args.insert(args.end(), extra.begin(), extra.end());
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const std::string file = out.string();
  const pid_t pid = fork();
  if (pid == 0) {
    const int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(fd, 1);
    dup2(fd, 2);
    execv(VYN_DBTHREADS_EXE, argv.data());
    _exit(127);
  }
  return pid;
}

// Its exit status (128 + the signal that ended it), or -1 (and killed) when
// it did not end within `limit`.
inline int WaitDbThreadsHost(pid_t pid, std::chrono::milliseconds limit = kWaitLimit) {
  return WaitChildExit(pid, limit, true).value_or(-1);
}

inline std::string FileText(const std::filesystem::path& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace vyn::test
