#pragma once
// vyn-tb run as a user runs it, against the framework test database: a
// framework-ini alias to a private PostgreSQL database with a small
// dictionary.
#include <sys/wait.h>

#include <cstdio>
#include <string>
#include <vector>

#include "framework/data/framework_fixture.h"

namespace vyn::test {

class VynTbRun : public FrameworkDatabase {
 protected:
  struct Saida {
    int rc = -1;
    std::string texto;
  };
  // Runs the program with the arguments (each single-quoted), VYN.ini beside
  // it, in the test's own folder (a create script goes to the current one).
  Saida Roda(const std::vector<std::string>& args) {
    std::string cmd = "cd '" + root_ + "' && '" + std::string(VYN_TB_EXE) + "' --ini '" + programa_ + "'";
    for (const std::string& a : args) cmd += " '" + a + "'";
    cmd += " 2>&1";
    Saida s;
    FILE* p = ::popen(cmd.c_str(), "r");
    if (p == nullptr) return s;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) s.texto.append(buf, n);
    const int status = ::pclose(p);
    s.rc = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return s;
  }
};

}  // namespace vyn::test
