#pragma once
// vyn-tb run as a user runs it, against the framework test database: a
// framework-ini alias to a private PostgreSQL database with a small
// dictionary.
#include <string>
#include <vector>

#include "framework/data/framework_fixture.h"
#include "support/child_process.h"

namespace vyn::test {

class VynTbRun : public FrameworkDatabase {
 protected:
  struct Saida {
    int rc = -1;
    std::string texto;  // standard output
    std::string erros;  // standard error
  };
  // Runs the program with the arguments, VYN.ini beside it, in the test's
  // own folder (a create script goes to the current one).
  Saida Roda(const std::vector<std::string>& args) {
    ChildOptions o;
    o.args = {VYN_TB_EXE, "--ini", programa_};
    o.args.insert(o.args.end(), args.begin(), args.end());
    o.dir = root_;
    const ChildRun run = RunChild(o);
    return {run.Status(), run.out, run.err};
  }
};

}  // namespace vyn::test
