#pragma once
// "cfg": the configuration window is a program of its own, so that the
// server never links a desktop toolkit.
#include "server/command_line.h"

namespace vyn {

inline constexpr const char* kJanelaConfiguracao = "VYNConnectServerCfg";

// Runs the window's executable, beside this one, in this process's place
// with the same arguments; without --config it reads the settings file
// beside it under this server's name, as the server does. Returns only when
// that cannot be done: 2, after saying why on stderr.
int ExecutarJanelaConfiguracao(const CommandLine& cmd, int argc, char** argv);

}  // namespace vyn
