#pragma once
// The server's configuration window: it edits the settings file, installs
// and removes the systemd unit (through the server's "/install" and
// "/uninstall"), tests the default database, starts and stops the server's
// working part by hand, and shows the process log and the live status.
//
// The start retries on a thread of its own until the database answers;
// "PARAR" ends it. Closing the window stops the working part.
#include <QMainWindow>
#include <QString>
#include <QStringList>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/event_loop.h"
#include "core/register_log.h"
#include "server/data_module.h"
#include "server/service_host.h"
#include "server/settings.h"
#include "server/settings_lock.h"

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTabWidget;
class QTextEdit;
class QTimer;
class QVBoxLayout;

namespace vyn {

class LogMirror;

class TFMMain : public QMainWindow {
 public:
  struct Opcoes {
    std::vector<std::string> argumentos;  // the command line after the program's path
    std::string configPath;               // the server's settings file
    std::string logFolder;
    std::string executavelServidor;       // for "/install" and "/uninstall"
    std::string unitDir = kSystemdUnitDir;  // where the unit that "/install" replaces is read
    // The window's information boxes (tests look instead of clicking).
    std::function<void(const QString& titulo, const QString& texto)> informar;
    // A yes-or-no question; true for yes.
    std::function<bool(const QString& titulo, const QString& texto)> perguntar;
    // Runs the server with the arguments; its exit status, its output in `saida`.
    std::function<int(const QStringList& argumentos, QString& saida)> executarServidor;
    std::chrono::milliseconds mensagemSalva{3000};  // how long "Configuração salva." stays
    std::chrono::milliseconds retryInterval{3000};  // between start attempts
  };

  explicit TFMMain(Opcoes opcoes);
  ~TFMMain() override;

  // The start and stop actions ("INICIAR", "PARAR"); both return at once.
  void IniciarServicoWindows();
  void PararServicoWindows();
  // The settings file into the fields, and back (passwords protected). What
  // cannot be read is said in a box and never written over: a save writes
  // the fields changed since the load, after checking them, or says in a
  // box why it wrote nothing. True when it saved.
  void LoadConfig();
  bool SaveConfig();
  // Saves first when the settings changed (false when that save failed).
  // Interactive: the result in a box; otherwise in the log.
  bool TestConnection(bool interactive);
  // Asks first, naming the settings file and the unit it replaces; the
  // outcome in a box.
  void InstalarServico();
  // Asks first.
  void DesinstalarServico();
  // Enables and shows the actions by the working part's status (run while
  // the window is idle).
  void ActionList1Update();

  bool ConfigHasChanged() const { return FConfigHasChanged; }
  DataModule& dm() { return *dm_; }
  // True while a start or stop runs on its thread.
  bool Ocupado() const;

 protected:
  void closeEvent(QCloseEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void CriarJanela();
  void CriarTimers();
  void CriarTopo(QVBoxLayout* layout);
  QWidget* CriarConfiguracoes();
  void CriarBotoes(QVBoxLayout* layout);
  void CriarBarraDeStatus();
  void Alterou() { FConfigHasChanged = true; }
  // The caption: the program, the settings file, and whether it exists yet.
  void AtualizarTitulo();
  // The shape's colour and hint by the plants' broker connections.
  void PintarStatusMensageria(bool conectado);
  // The protected values that must be typed again before a save, as the
  // window names them; empty when none.
  QString SenhasPorDigitar() const;
  ServerSettings LerCampos(ServerSettings base) const;
  // Why a changed field cannot be saved, naming it; empty when all can.
  QString CampoInvalido() const;
  // The outcome in a box titled `titulo` also when it succeeded, when given.
  void ExecutarServico(const QStringList& argumentos, const QString& titulo = {});
  // Another process's server on this settings file (the service), or 0.
  pid_t OutroServidor() const;
  // The status bar's middle panel: the working part's status, or the
  // service's when this window runs none.
  QString TextoStatus() const;
  void Parar();
  void Aguardar();

  Opcoes opcoes_;
  bool FConfigHasChanged = false;
  ServerSettings mostrado_;  // what the fields showed when loaded or last saved
  bool lidoInteiro_ = true;  // and the settings were read whole
  // The file's Porta is no port: the field shows its text, and a save
  // needs a port typed.
  bool portaInvalida_ = false;
  // Protected values of the file its key could not decrypt (a lost key):
  // a save waits until every one was typed again.
  std::vector<SettingsKeyText> senhasPerdidas_;
  // What the load at opening found in the file, for the log once it is set up.
  std::vector<std::pair<std::string, LogColor>> avisosAbertura_;
  // The broker status last seen of each plant, a refusal kept through the
  // retries that follow it.
  std::map<std::string, MqttConnectionStatus> statusMensageria_;
  // Held while this window's working part runs: one server per settings file.
  std::unique_ptr<SettingsLock> trava_;
  EventLoop loop_;
  std::unique_ptr<DataModule> dm_;
  std::shared_ptr<LogMirror> espelho_;
  std::thread inicio_, parada_;
  std::atomic<int> iniciando_{0}, parando_{0};
  bool parado_ = false;  // the stop action ran at closing
  // This window started the working part and has not stopped it: closing
  // stops it (and says so in the log) only then.
  bool iniciado_ = false;

  QPushButton *acnStart_ = nullptr, *acnStop_ = nullptr, *acnTestConnection_ = nullptr, *actSaveConfig_ = nullptr,
              *acnInstallService_ = nullptr, *acnUninstallService_ = nullptr, *actSair_ = nullptr;
  QWidget* shape_ = nullptr;
  QTabWidget* paginas_ = nullptr;
  QTextEdit* logTela_ = nullptr;
  QGroupBox *groupConfig1_ = nullptr, *groupConfig2_ = nullptr;
  QComboBox* driver_ = nullptr;
  QLineEdit *servidor_ = nullptr, *usuario_ = nullptr, *senha_ = nullptr, *banco_ = nullptr, *endereco_ = nullptr,
            *porta_ = nullptr, *usuarioMensageria_ = nullptr, *senhaMensageria_ = nullptr;
  QLabel *statusServico_ = nullptr, *statusMensagem_ = nullptr, *arquivoConfig_ = nullptr;
  QTimer *timerStatus_ = nullptr, *timerUpdate_ = nullptr, *timerMensagem_ = nullptr;
};

// Where the README's install puts the service's settings.
inline constexpr const char* kArquivoInstalado = "/etc/vyn/VYNConnectServer.ini";
// The settings file the window edits without --config, the one the service
// uses: `instalado` when it exists, else VYNConnectServer.ini beside the
// server's executable.
std::string ArquivoPadraoDaJanela(const std::string& executavel, const std::string& instalado = kArquivoInstalado);

// The status's name: "ssIndefinido", "ssServicoParado", "ssConectando", "ssConectado".
const char* NomeStatus(StatusServico status);

}  // namespace vyn
