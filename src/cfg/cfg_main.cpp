// VYNConnectServerCfg: the server's configuration window, which
// "VYNConnectServer cfg" runs in its place with the same arguments. The
// working part it starts by hand is the server's own.
#include <QApplication>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "cfg/fm_main.h"
#include "core/process_locale.h"
#include "runtime/alert_message_control.h"
#include "server/command_line.h"
#include "server/server_setup.h"
#include "server/settings.h"

namespace {

// Qt ends the process with a fatal message (and a core) when its platform
// cannot start, a display it cannot reach among the causes. While the
// application is made, its messages wait here; a fatal one becomes the
// program's own line and exit status 2.
std::vector<std::string> mensagensQt;

void AoIniciarQt(QtMsgType tipo, const QMessageLogContext&, const QString& texto) {
  if (tipo == QtFatalMsg) {
    std::fputs("VYNConnectServer cfg: nenhuma tela gráfica disponível (DISPLAY)\n", stderr);
    for (const std::string& m : mensagensQt) std::fprintf(stderr, "  %s\n", m.c_str());
    std::fflush(stderr);
    std::_Exit(2);
  }
  mensagensQt.push_back(texto.toStdString());
}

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
    const QtMessageHandler anterior = qInstallMessageHandler(AoIniciarQt);
    QApplication app(argc, argv);
    vyn::KeepCNumericLocale();
    qInstallMessageHandler(anterior);
    for (const std::string& m : mensagensQt) std::fprintf(stderr, "%s\n", m.c_str());
    vyn::CommandLine cmd = vyn::ParseCommandLine(argc, argv);
    // Without --config, the file the service uses.
    bool config = false;
    for (int i = 1; i < argc; ++i)
      config = config || std::string_view(argv[i]) == "--config" || std::string_view(argv[i]).starts_with("--config=");
    if (!config) cmd.configPath = vyn::ArquivoPadraoDaJanela(cmd.executablePath);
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
