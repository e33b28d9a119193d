// The tests' one way of running a program: what reaches the child, what
// comes back from it, and that it never outlives its deadline or its test.
#include "support/child_process.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/mqtt_spy.h"

namespace vyn::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Ended, and no zombie either (whoever inherited it may be slow to reap it).
bool Gone(pid_t pid) {
  // The state letter follows the program name, which stands in parentheses and may itself hold a
  // ')', so the search is for the last one. For "77 (a) b) Z 1" that finds ") Z", a zombie, which
  // counts as gone. A process without a stat file gives empty text, no ')' at all, and counts as
  // gone too.
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text(std::istreambuf_iterator<char>(stat), {});
  const size_t close = text.rfind(')');
  return close == std::string::npos || text.compare(close, 3, ") Z") == 0;
}

// A file that cannot be opened reads as empty text, so a missing file and an empty one look the
// same to the caller.
std::string FileText(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class ChildProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "child_process_test.XXXXXX").string();
    // mkdtemp writes the final name over the X's in place, so it needs the string's own buffer;
    // dir_ is set only once the folder exists.
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override {
    // With an error code, a failed removal does not throw out of the teardown.
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  fs::path dir_;
};

TEST_F(ChildProcessTest, EndsWithItsExitCodeOrSignal) {
  struct Case {
    std::vector<std::string> args;
    // A program ended by a signal has code -1, and its status is 128 plus the signal, as a shell
    // reports it: SIGTERM is 15 on Linux, so 143.
    int code, signal, status;
    std::string err;  // what standard error holds
  };
  const Case cases[] = {
      {{"true"}, 0, 0, 0, ""},
      {{"sh", "-c", "exit 3"}, 3, 0, 3, ""},
      {{"sh", "-c", "kill -TERM $$"}, -1, SIGTERM, 128 + SIGTERM, ""},
      {{"sh", "-c", "kill -KILL $$"}, -1, SIGKILL, 128 + SIGKILL, ""},
      // A program that cannot be run ends as a shell's would, saying why.
      {{"/nonexistent/program"}, 127, 0, 127, "cannot run /nonexistent/program: ENOENT\n"},
      {{"vyn-no-such-program"}, 127, 0, 127, "cannot run vyn-no-such-program: ENOENT\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    const ChildRun run = RunChild({c.args});
    EXPECT_EQ(run.code, c.code);
    EXPECT_EQ(run.signal, c.signal);
    EXPECT_FALSE(run.late);
    EXPECT_EQ(run.Status(), c.status) << run.Describe();
    EXPECT_EQ(run.err, c.err);
    EXPECT_GT(run.pid, 0);
  }
  // "true" itself would end with 0, so 127 can come only from the folder that does not exist.
  ChildOptions lost;
  lost.args = {"true"};
  lost.dir = (dir_ / "none").string();
  const ChildRun run = RunChild(lost);
  EXPECT_EQ(run.code, 127);
  EXPECT_EQ(run.err, "cannot enter " + lost.dir + ": ENOENT\n");
}

TEST_F(ChildProcessTest, GetsItsArgumentsInputEnvironmentAndFolderAsGiven) {
  ::setenv("VYN_CHILD_KEPT", "herdado", 1);
  ::setenv("VYN_CHILD_REPLACED", "antigo", 1);
  ChildOptions o;
  // Each argument arrives whole: no shell splits or expands them.
  o.args = {"sh", "-c",
            "printf '%s|' \"$@\"; echo; cat; echo \"$VYN_CHILD_KEPT $VYN_CHILD_REPLACED $VYN_CHILD_NEW\"; pwd",
            "sh", "a b", "'q'", "$HOME", "*"};
  // The first entry must win over the inherited value, and the second is split at its first '='
  // only, leaving the value "x=y". VYN_CHILD_KEPT is not listed and must still be inherited.
  o.env = {"VYN_CHILD_REPLACED=novo", "VYN_CHILD_NEW=x=y"};
  o.dir = dir_.string();
  // cat returns only at the end of its input, so the run also needs the child's input closed after
  // this text. With no final newline, the next echo continues on the same line.
  o.input = "primeira\nsegunda sem fim";
  const ChildRun run = RunChild(o);
  ::unsetenv("VYN_CHILD_KEPT");
  ::unsetenv("VYN_CHILD_REPLACED");
  EXPECT_EQ(run.Status(), 0) << run.err;
  EXPECT_EQ(run.out, "a b|'q'|$HOME|*|\nprimeira\nsegunda sem fimherdado novo x=y\n" + dir_.string() + "\n");
  EXPECT_EQ(run.err, "");
  // A malformed environment entry is the caller's mistake: it throws here instead of becoming an
  // exit code of the child.
  EXPECT_THROW(RunChild({{"true"}, {"NO_VALUE"}}), std::invalid_argument);
}

TEST_F(ChildProcessTest, HoldsNoneOfOurDescriptors) {
  int pipe[2];
  ASSERT_EQ(::pipe(pipe), 0);  // without close-on-exec, as a test's socket may be
  // $$ is left for the child's shell to expand to its own pid. An inherited descriptor would keep
  // its number there, so the path would exist and "held" would be printed.
  const std::string held = "/proc/$$/fd/" + std::to_string(pipe[1]);
  const ChildRun run = RunChild({{"sh", "-c", "if [ -e " + held + " ]; then echo held; fi"}});
  ::close(pipe[0]);
  ::close(pipe[1]);
  EXPECT_EQ(run.Status(), 0) << run.err;
  EXPECT_EQ(run.out, "");
}

TEST_F(ChildProcessTest, KeepsOutputAndErrorApartOrInOneFileInOrder) {
  // The lines alternate between the two streams, so a shared file shows whether their order was
  // kept.
  const std::string script = "echo um; echo dois >&2; echo tres; echo quatro >&2";
  const ChildRun memory = RunChild({{"sh", "-c", script}});
  EXPECT_EQ(memory.out, "um\ntres\n");
  EXPECT_EQ(memory.err, "dois\nquatro\n");

  ChildOptions files;
  files.args = {"sh", "-c", script};
  files.outFile = (dir_ / "out").string();
  files.errFile = (dir_ / "err").string();
  const ChildRun apart = RunChild(files);
  EXPECT_EQ(FileText(dir_ / "out"), "um\ntres\n");
  EXPECT_EQ(FileText(dir_ / "err"), "dois\nquatro\n");
  EXPECT_EQ(apart.out, "um\ntres\n");  // read back from the files
  EXPECT_EQ(apart.err, "dois\nquatro\n");

  // One path for both streams must mean one shared write position; two positions, each starting at
  // zero, would overwrite each other's lines.
  files.errFile = files.outFile;
  RunChild(files);
  EXPECT_EQ(FileText(dir_ / "out"), "um\ndois\ntres\nquatro\n") << "started anew, both streams in order";
  files.append = true;
  RunChild(files);
  EXPECT_EQ(FileText(dir_ / "out"), "um\ndois\ntres\nquatro\num\ndois\ntres\nquatro\n");
}

TEST_F(ChildProcessTest, WhileItRunsItsOutputCanBeReadAndSignalsReachIt) {
  // exec puts sleep in the shell's place under the same pid, so the signal reaches the sleeping
  // program and no process is left behind it.
  ChildProcess child({{"sh", "-c", "echo pronto; exec sleep 60"}});
  EXPECT_TRUE(Eventually([&] { return child.Out() == "pronto\n"; })) << child.Out();
  EXPECT_TRUE(child.Running());
  EXPECT_TRUE(child.Signal(SIGTERM));
  const ChildExit end = child.Wait();
  EXPECT_EQ(end.signal, SIGTERM) << end.Describe();
  EXPECT_FALSE(child.Running());
  EXPECT_FALSE(child.Signal(SIGTERM)) << "it had ended";
  EXPECT_EQ(child.Wait().signal, SIGTERM) << "the same end again";
}

TEST_F(ChildProcessTest, WaitReturnsWhenItEndsAndKillsItAtTheDeadline) {
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(RunChild({{"sh", "-c", "sleep 0.2; exit 5"}}, 60s).Status(), 5);
  // The child needs about 0.2 s; the wide limit tolerates a slow machine but stays well below the
  // 60 s deadline.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 30s) << "waited for the deadline";

  // What the child started dies with it when it has a group of its own.
  ChildOptions o;
  // The shell prints the pid of its background sleep, then stays in wait, so both processes are
  // alive when the deadline comes.
  o.args = {"sh", "-c", "sleep 60 & echo $!; wait"};
  o.ownGroup = true;
  ChildProcess child(o);
  // The newline shows that the whole number has arrived; part of it would parse as some other pid.
  ASSERT_TRUE(Eventually([&] { return child.Out().ends_with("\n"); }));
  const pid_t sleeper = std::stoi(child.Out());
  const ChildExit end = child.Wait(200ms);
  EXPECT_TRUE(end.late);
  // A late end has status -1, not 128 + SIGKILL, so a run cut off at its deadline differs from one
  // killed by somebody else.
  EXPECT_EQ(end.Status(), -1);
  EXPECT_EQ(end.signal, SIGKILL);
  EXPECT_EQ(end.Describe(), "still running at the deadline, killed");
  // The sleeper is the shell's child, not ours, so it cannot be waited for here and its end is
  // polled through /proc.
  EXPECT_TRUE(Eventually([&] { return Gone(sleeper); })) << "the group's other process still runs";
}

TEST_F(ChildProcessTest, DiesWithTheThreadThatStartedIt) {
  std::optional<ChildProcess> child;
  // The optional lets the child be started inside the thread and outlive it. The kill comes when
  // that thread ends, although the process goes on, so a child must be started from a thread that
  // lives as long as the child is needed.
  std::thread([&] { child.emplace(ChildOptions{{"sleep", "60"}}); }).join();
  const ChildExit end = child->Wait();
  EXPECT_FALSE(end.late);
  EXPECT_EQ(end.signal, SIGKILL) << end.Describe();
}

TEST_F(ChildProcessTest, ACheckedRunThatFailsSaysWhatItWrote) {
  EXPECT_EQ(RunChecked({{"sh", "-c", "echo feito"}}, "eco").out, "feito\n");
  try {
    RunChecked({{"sh", "-c", "echo parcial; echo 'sem acesso' >&2; exit 4"}}, "a ferramenta");
    ADD_FAILURE() << "no exception";
  } catch (const std::runtime_error& e) {
    // The message gives the caller's label, how the run ended, then standard output before
    // standard error, whatever order they were written in.
    EXPECT_STREQ(e.what(), "a ferramenta failed (exit code 4):\nparcial\nsem acesso\n");
  }
}

}  // namespace
}  // namespace vyn::test
