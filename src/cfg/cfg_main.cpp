// VYNConnectServerCfg: the server's configuration window, which
// "VYNConnectServer cfg" runs in its place with the same arguments. The
// working part it starts by hand is the server's own.
#include <QApplication>

#include <cstdio>
#include <exception>
#include <filesystem>
#include <string_view>

#include "cfg/fm_main.h"
#include "runtime/alert_message_control.h"
#include "server/command_line.h"
#include "server/server_setup.h"
#include "server/settings.h"

namespace {

// What the service sets up before its start, from the same settings file.
void PrepararServidor(const vyn::CommandLine& cmd) {
  vyn::ServerSettings s;
  try {
    s = vyn::LoadSettings(cmd.configPath);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "VYNConnectServerCfg: %s: %s\n", cmd.configPath.c_str(), e.what());
  }
  vyn::PrepararServidor(s, cmd.logFolder);
}

}  // namespace

int main(int argc, char** argv) {
  try {
    // Qt takes its own arguments (-platform ...) out first.
    QApplication app(argc, argv);
    vyn::CommandLine cmd = vyn::ParseCommandLine(argc, argv);
    // Without --config, the server's own settings file beside it.
    bool config = false;
    for (int i = 1; i < argc; ++i)
      config = config || std::string_view(argv[i]) == "--config" || std::string_view(argv[i]).starts_with("--config=");
    if (!config)
      cmd.configPath = (std::filesystem::path(cmd.executablePath).parent_path() / "VYNConnectServer.ini").string();
    if (cmd.help || !cmd.error.empty()) {
      if (!cmd.error.empty()) std::fprintf(stderr, "VYNConnectServerCfg: %s\n", cmd.error.c_str());
      std::fputs(vyn::UsageText(cmd).c_str(), cmd.help ? stdout : stderr);
      return cmd.help ? 0 : 2;
    }
    PrepararServidor(cmd);
    vyn::AlertMessageMonitor alertas;
    vyn::TFMMain::Opcoes o;
    for (int i = 1; i < argc; ++i) o.argumentos.emplace_back(argv[i]);
    o.configPath = cmd.configPath;
    o.logFolder = cmd.logFolder;
    o.executavelServidor =
        (std::filesystem::path(cmd.executablePath).parent_path() / "VYNConnectServer").string();
    int code = 0;
    {
      vyn::TFMMain janela(std::move(o));
      janela.show();
      code = app.exec();
    }
    alertas.Parar();
    return code;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "VYNConnectServerCfg: %s\n", e.what());
    return 1;
  }
}
