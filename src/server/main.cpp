// VYNConnectServer: the plant-floor integration server. In the foreground
// (as systemd runs it) it starts the working part, serves until SIGTERM or
// SIGINT, and stops it. "/install" and "/uninstall" manage the systemd unit.
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "core/memory_release.h"
#include "core/register_log.h"
#include "framework/data/connection/connection_pool.h"
#include "framework/util/globais.h"
#include "runtime/alert_message_control.h"
#include "runtime/handler_pool.h"
#include "runtime/verificacoes_senha.h"
#include "server/command_line.h"
#include "server/data_module.h"
#include "server/janela_configuracao.h"
#include "server/manutencao.h"
#include "server/server_setup.h"
#include "server/service_host.h"
#include "server/settings.h"
#include "server/settings_lock.h"

namespace {

std::atomic<bool> restartRequested{false};
constexpr time_t kManutencaoSegundos = 5;

// A fault the server cannot carry on from: stop, and exit so that systemd
// starts the service again.
void RequestRestart() {
  restartRequested = true;
  kill(getpid(), SIGUSR1);
}

// The start's care of the settings file, which never stops the start: what
// an interrupted start left of a key file goes, and passwords in the clear
// are protected where the file and its folder allow it, else used as read.
void ProtectSettings(const std::string& path) {
  try {
    for (const std::string& stale : vyn::RemoveStaleKeyFiles(path))
      vyn::RegisterLog::Log("Arquivo temporário de chave de um início interrompido removido: " + stale);
  } catch (const std::exception& e) {
    vyn::RegisterLog::Log(e.what(), vyn::LogColor::clYellow);
  }
  try {
    if (vyn::SettingsNeedProtection(path) && vyn::ProtectSettingsFile(path))
      vyn::RegisterLog::Log("Senhas do arquivo de configuração protegidas");
  } catch (const std::exception& e) {
    // Once a process: the start reads the file again at every retry.
    static std::atomic<bool> told{false};
    // The messages of the settings code never carry a password.
    if (!told.exchange(true))
      vyn::RegisterLog::Log("Senhas em texto claro em " + path + " não puderam ser protegidas (" + e.what() +
                                "); o serviço segue com elas como estão",
                            vyn::LogColor::clYellow);
  }
}

// Ends the process without its exit handlers, which would free what a
// connection attempt left running still uses.
[[noreturn]] void QuickExit(int code) {
  std::fflush(nullptr);
  std::_Exit(code);
}

// What a stop leaves running, for the log; empty when nothing.
std::string Abandonados() {
  std::string out;
  const auto add = [&out](const std::string& what) { out += (out.empty() ? "" : "; ") + what; };
  for (const auto& [banco, logins] : vyn::data::ConnectionManager::Instance().LoginsUnderWay())
    add(std::to_string(logins) + " login(s) em andamento no banco " + banco);
  if (const int tentativas = vyn::DataModule::TentativasDeConexaoEmCurso(); tentativas > 0)
    add(std::to_string(tentativas) + " tentativa(s) de conexão do início");
  if (const size_t handlers = vyn::HandlerPool::Instance().Running(); handlers > 0)
    add(std::to_string(handlers) + " handler(s) em execução");
  return out;
}

// Once what still runs is told, the process ends without waiting for it.
[[noreturn]] void EncerrarSemEsperar(const std::string& abandonados, int code) {
  vyn::RegisterLog::Log("Parada abandona o que não terminou: " + abandonados, vyn::LogColor::clRed);
  vyn::RegisterLog::Log(code == 0 ? "Serviço parado" : "Serviço parado para reiniciar", vyn::LogColor::clRed);
  QuickExit(code);
}

// The handlers' share of the stop: they get `limit`, the password checks
// what the handlers leave of it; the messages still waiting are kept in
// the day's pending file. Once: the stop's bound calls it too, should the
// stop not have got that far.
void PararHandlers(std::chrono::steady_clock::duration limit) {
  static std::mutex umDeCadaVez;
  static bool parados = false;
  const std::lock_guard vez(umDeCadaVez);
  if (std::exchange(parados, true)) return;
  limit = std::max(limit, std::chrono::steady_clock::duration::zero());
  const auto limite = std::chrono::steady_clock::now() + limit;
  const bool handlers =
      vyn::HandlerPool::Instance().Stop(std::chrono::ceil<std::chrono::milliseconds>(limit));
  const auto resto = std::max(limite - std::chrono::steady_clock::now(), std::chrono::steady_clock::duration::zero());
  const bool senhas = vyn::PoolVerificacoesSenha().Stop(std::chrono::duration_cast<std::chrono::milliseconds>(resto));
  if (!handlers || !senhas) vyn::RegisterLog::Log("Handlers ainda em execução ao parar", vyn::LogColor::clRed);
}

// The whole stop waits no longer than its bound: a plant's set-up, first
// or retried, that is logging in to a database that does not answer ends
// only when the driver gives up (a minute), and so does a statement or a
// broker session on a link that hangs.
class StopBound {
 public:
  explicit StopBound(std::chrono::steady_clock::time_point end, std::chrono::seconds limit)
      : watch_([this, end, limit] {
          std::unique_lock lock(mutex_);
          if (done_.wait_until(lock, end, [this] { return over_; })) return;
          vyn::RegisterLog::Log("A parada ainda espera um banco de dados após " + std::to_string(limit.count()) +
                                    " segundos; o serviço para sem esperar mais",
                                vyn::LogColor::clRed);
          // The messages still waiting are kept in the day's pending file.
          PararHandlers(std::chrono::steady_clock::duration::zero());
          const std::string abandonados = Abandonados();
          EncerrarSemEsperar(abandonados.empty() ? "a parada dos serviços" : abandonados, restartRequested ? 1 : 0);
        }) {}
  ~StopBound() {
    {
      std::lock_guard lock(mutex_);
      over_ = true;
    }
    done_.notify_all();
    watch_.join();
  }
  StopBound(const StopBound&) = delete;
  StopBound& operator=(const StopBound&) = delete;

 private:
  std::mutex mutex_;
  std::condition_variable done_;
  bool over_ = false;
  std::thread watch_;  // last: starts once the rest is there
};

int Serve(const vyn::CommandLine& cmd) {
  vyn::ConfigureAllocatorForServer();
  const std::string& logFolder = cmd.logFolder;
  vyn::RegisterLog::SetProperties(cmd.logtela ? std::make_shared<vyn::TerminalLogMirror>() : nullptr, logFolder,
                                  "VYNConnectServer", 30);
  // Held until the process ends, however it ends.
  std::unique_ptr<vyn::SettingsLock> lock;
  try {
    lock = std::make_unique<vyn::SettingsLock>(cmd.configPath);
  } catch (const std::exception& e) {
    vyn::RegisterLog::Log(e.what(), vyn::LogColor::clRed);
    std::fprintf(stderr, "VYNConnectServer: %s\n", e.what());
    return dynamic_cast<const vyn::SettingsInUse*>(&e) ? 2 : 1;
  }
  vyn::ServerSettings settings;
  try {
    std::vector<std::string> avisos;
    settings = vyn::LoadSettings(cmd.configPath, {}, &avisos);
    vyn::AvisarConfiguracao(avisos);
  } catch (const vyn::InvalidSettingsFile& e) {
    vyn::RegisterLog::Log(e.what(), vyn::LogColor::clRed);
    std::fprintf(stderr, "VYNConnectServer: %s\n", e.what());
    return 2;
  } catch (const std::exception& e) {
    vyn::RegisterLog::Log(std::string("Configuração inválida em ") + cmd.configPath + ": " + e.what(),
                          vyn::LogColor::clRed);
    std::fprintf(stderr, "VYNConnectServer: %s: %s\n", cmd.configPath.c_str(), e.what());
    return 1;
  }
  ProtectSettings(cmd.configPath);
  vyn::util::IniciaFramework();
  vyn::PrepararServidor(settings, logFolder);

  // Signals are taken by this thread alone, with sigwait, before any other
  // thread exists.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGUSR1);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  vyn::EventLoop loop;
  loop.Start();
  int code = 0;
  {
    vyn::DataModuleSettings dmSettings = vyn::ParaDataModule(settings, logFolder);
    // Read again at every start attempt: a corrected file needs no restart.
    dmSettings.reread = [&cmd, &logFolder] {
      std::vector<std::string> avisos;
      vyn::DataModuleSettings reread = vyn::ParaDataModule(vyn::LoadSettings(cmd.configPath, {}, &avisos), logFolder);
      vyn::AvisarConfiguracao(avisos);
      ProtectSettings(cmd.configPath);
      return reread;
    };
    // Alerts the apps do not confirm go to the fallback server from here on.
    vyn::AlertMessageMonitor alertas;
    vyn::DataModule dm(loop, dmSettings);
    dm.OnRestartRequested = RequestRestart;
    std::thread start([&] {
      try {
        dm.IniciarServico();
      } catch (const std::exception& e) {
        vyn::RegisterLog::Log(std::string("Erro ao iniciar o serviço: ") + e.what(), vyn::LogColor::clRed);
        RequestRestart();
      }
    });
    // While it waits for the signal, this thread keeps the process lean.
    vyn::Manutencao manutencao;
    for (;;) {
      const timespec ciclo{kManutencaoSegundos, 0};
      if (sigtimedwait(&signals, nullptr, &ciclo) > 0) break;
      if (errno != EAGAIN) continue;  // interrupted
      try {
        manutencao.Ciclo();
      } catch (const std::exception& e) {
        vyn::RegisterLog::Log(std::string("Erro na manutenção: ") + e.what(), vyn::LogColor::clRed);
      }
    }
    // One bound for the whole stop, from the signal on.
    const std::chrono::seconds limit(settings.stopTimeoutSeconds);
    const auto end = std::chrono::steady_clock::now() + limit;
    // The stop's own waits end a little before the bound's: one that ends
    // in time is not cut as one that hangs.
    const auto ownEnd = end - std::chrono::milliseconds(500);
    {
      const StopBound bound(end, limit);
      alertas.Parar();
      dm.InterromperInicio();
      start.join();
      dm.PararServico();
      PararHandlers(ownEnd - std::chrono::steady_clock::now());
    }
    code = restartRequested ? 1 : 0;
  }
  // Logins to a database that does not answer end at the driver's limit:
  // the process does not wait for them, nor runs the exit handlers that
  // would free what they still use.
  if (const std::string abandonados = Abandonados(); !abandonados.empty()) EncerrarSemEsperar(abandonados, code);
  loop.Stop();
  vyn::util::FinalizaFramework();
  vyn::RegisterLog::Log(code == 0 ? "Serviço parado" : "Serviço parado para reiniciar", vyn::LogColor::clRed);
  return code;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    const vyn::CommandLine cmd = vyn::ParseCommandLine(argc, argv);
    if (cmd.help) {
      std::fputs(vyn::UsageText(cmd).c_str(), stdout);
      return 0;
    }
    if (!cmd.error.empty()) {
      std::fprintf(stderr, "VYNConnectServer: %s\n", cmd.error.c_str());
      if (cmd.showUsage) std::fprintf(stderr, "\n%s", vyn::UsageText(cmd).c_str());
      return 2;
    }
    if (cmd.install)
      return vyn::InstallService(cmd.executablePath, cmd.configPath, {}, {cmd.configGiven, cmd.force});
    if (cmd.uninstall) return vyn::UninstallService();
    if (cmd.cfg) return vyn::ExecutarJanelaConfiguracao(cmd, argc, argv);
    const int code = Serve(cmd);
    if (vyn::DataModule::TentativasDeConexaoEmCurso() > 0) QuickExit(code);
    return code;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "VYNConnectServer: %s\n", e.what());
    return 1;
  }
}
