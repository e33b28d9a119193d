// vyn-router-standin --host H --port P [--id ID] [--user U --password P]:
// runs the router stand-in until SIGINT or SIGTERM.
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <string_view>

#include "router_standin.h"

namespace {

// Returns the exit code, so that main can end with "return Usage()".
int Usage() {
  std::cerr << "usage: vyn-router-standin --host H --port P [--id ID] [--user USER --password PASSWORD]\n"
               "  --id ID        the client ID it connects under (default ROUTERSTANDIN): the one the\n"
               "                 server's [Mensageria] RouterIDs names\n"
               "  --user USER    the broker account (default none: anonymous), with --password\n"
               "Exits 0 at SIGINT or SIGTERM, 1 when the broker cannot be reached or refuses the\n"
               "account, 2 for a wrong command line.\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string host = "127.0.0.1";
  std::string id = vyn::tools::RouterStandIn::kDefaultId;
  std::string user, password;
  bool passwordGiven = false;
  int port = 1883;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    // Each option takes a value, so a last argument standing alone is refused, whatever it is.
    if (i + 1 >= argc) return Usage();
    const char* value = argv[++i];
    if (arg == "--host") {
      host = value;
    } else if (arg == "--port") {
      char* end = nullptr;
      const long p = std::strtol(value, &end, 10);
      // "1883x" fails because parsing stops at the "x", and a number too big for long fails the
      // range test, since strtol then returns the largest long.
      if (*value == '\0' || *end != '\0' || p <= 0 || p > 65535) return Usage();
      port = static_cast<int>(p);
    } else if (arg == "--id") {
      id = value;
      if (id.empty()) return Usage();
    } else if (arg == "--user") {
      user = value;
      if (user.empty()) return Usage();
    } else if (arg == "--password") {
      password = value;
      // Remembered apart from the text, since an empty password is also a given one.
      passwordGiven = true;
    } else {
      return Usage();
    }
  }

  // Blocked before any thread starts, so only sigwait below sees them.
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);

  // Checked after the loop because the two options may come in either order.
  if (passwordGiven && user.empty()) return Usage();

  vyn::tools::RouterStandIn router(host, port, id);
  if (!user.empty()) router.SetCredentials(user, password);
  // Start has already printed the reason when it fails.
  if (!router.Start()) return 1;
  std::cerr << "vyn-router-standin: " << id << " on " << host << ":" << port
            << (user.empty() ? std::string() : " as " + user) << '\n';

  int sig = 0;
  // A signal that arrived during Start stayed pending and is taken here at once, so the stop still
  // runs in order.
  sigwait(&stop, &sig);
  router.Stop();
  return 0;
}
