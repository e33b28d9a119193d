/*
 * Puts the server's settings file on screen for editing, tests its database connection, runs the
 * server's working part inside this process and installs or removes the system service. The
 * constructor builds the DataModule on the event loop, then the widgets, and LoadConfig fills the
 * fields and keeps what it read in mostrado_, the baseline that SaveConfig compares with and
 * replaces. Starting and stopping run on two worker threads, counted by iniciando_ and parando_,
 * while ActionList1Update polls state on a timer and sets the buttons and the status dot. The
 * settings lock in trava_ is taken before a start and dropped once the working part is down. Parar
 * must join both threads before the DataModule goes away, which both closeEvent and the destructor
 * see to.
 */
#include "cfg/fm_main.h"

#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPainter>
#include <QPixmap>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QStatusBar>
#include <QTabWidget>
#include <QTextEdit>
#include <QTimer>
#include <QVBoxLayout>

#include <atomic>
#include <exception>
#include <filesystem>

#include "core/regional.h"
#include "core/register_log.h"
#include "core/text_utils.h"
#include "core/versao.h"
#include "framework/data/connection/connection.h"
#include "server/server_setup.h"
#include "server/service_host.h"

namespace vyn {
namespace {

constexpr const char* kVerde = "#009B00";
constexpr const char* kVermelho = "#CC0000";
constexpr const char* kAmarelo = "#E0A800";  // started, a plant's broker connection not up (yet)
// The engines offered in the list. LoadConfig adds the file's own driver name when it is not one
// of these.
constexpr const char* kDrivers[] = {"MSSQL", "PG"};

QString Q(const std::string& s) { return QString::fromStdString(s); }

// The band's closing image: the product's mark drawn here, since the
// suite's own picture is not ours to ship.
QPixmap Marca() {
  QPixmap p(40, 40);
  // A new pixmap has undefined contents, so it is cleared before the circle and the V are drawn
  // over it.
  p.fill(Qt::transparent);
  QPainter g(&p);
  g.setRenderHint(QPainter::Antialiasing);
  g.setBrush(QColor(kVerde));
  g.setPen(Qt::NoPen);
  g.drawEllipse(2, 2, 36, 36);
  g.setPen(QPen(Qt::white, 4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  g.drawPolyline(QPolygon({QPoint(11, 12), QPoint(20, 29), QPoint(29, 12)}));
  return p;
}
std::string S(const QString& s) { return s.toStdString(); }

// The log lines in the window's log view, in their colours; lines of other
// threads reach it on the window's own.
class EspelhoLog : public LogMirror, public std::enable_shared_from_this<EspelhoLog> {
 public:
  // Instances must be owned by a shared_ptr, because Show calls shared_from_this.
  explicit EspelhoLog(QTextEdit* view) : view_(view) {}
  void Show(const std::string& line, LogColor color) override {
    // The queued call holds a shared reference, so the mirror outlives its removal from the log
    // until the last pending line has been handled. The line is escaped, so "<" in a log text
    // appears as itself and is not read as markup.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [self = shared_from_this(), texto = Q(line), color] {
          if (self->view_) self->view_->append("<span style=\"color:" + Cor(color) + "\">" + texto.toHtmlEscaped() +
                                              "</span>");
        },
        Qt::QueuedConnection);
  }

 private:
  static QString Cor(LogColor c) {
    switch (c) {
      case LogColor::clRed: return "#CC0000";
      case LogColor::clBlue: return "#0000CC";
      case LogColor::clYellow: return "#B8860B";
      case LogColor::clGreen: return "#009B00";
      case LogColor::clBlack: break;
    }
    return "#000000";
  }
  // Becomes null by itself when the view is destroyed; lines still queued at that moment are then
  // dropped.
  QPointer<QTextEdit> view_;  // read on the window's thread only
};

// What could be read of the settings; the reasons for the rest in the log.
SettingsRead LerArquivo(const std::string& path) {
  SettingsRead r = ReadSettingsForEditing(path);
  for (const std::string& p : r.problems)
    RegisterLog::Log("Configuração inválida em " + path + ": " + p, LogColor::clRed);
  return r;
}

// With the error_code overload a path that cannot be examined counts as absent and throws nothing,
// which matters in the timer's update.
bool Existe(const std::string& path) {
  std::error_code ec;
  return std::filesystem::exists(path, ec);
}

// How the window names a [BancoSql] key of the connection test.
QString NomeDoCampo(const std::string& chave) {
  if (chave == "DataBase") return "Banco";
  if (chave == "Server") return "Servidor";
  if (chave == "User") return QString::fromUtf8("Usuário");
  return "Senha";
}

// True for the broker's five refusals. PintarStatusMensageria turns the dot red on them and keeps
// them in sight during later retries.
bool Recusado(MqttConnectionStatus s) {
  switch (s) {
    case MqttConnectionStatus::csConnectionRejected_InvalidProtocolVersion:
    case MqttConnectionStatus::csConnectionRejected_InvalidIdentifier:
    case MqttConnectionStatus::csConnectionRejected_ServerUnavailable:
    case MqttConnectionStatus::csConnectionRejected_InvalidCredentials:
    case MqttConnectionStatus::csConnectionRejected_ClientNotAuthorized:
      return true;
    default:
      return false;
  }
}

// Runs a program on the calling thread, so the window stands still meanwhile. Standard output and
// error arrive together in saida, in the order written. The result is the exit code, or -1 when
// the program did not start, with Qt's error text in saida.
int ExecutarProcesso(const std::string& programa, const QStringList& argumentos, QString& saida) {
  QProcess p;
  p.setProcessChannelMode(QProcess::MergedChannels);
  p.start(Q(programa), argumentos);
  if (!p.waitForStarted(10000)) {
    saida = p.errorString();
    return -1;
  }
  p.waitForFinished(120000);
  saida = QString::fromUtf8(p.readAll()).trimmed();
  // An exit code means something only after a normal exit, so a crash is reported as -1, which
  // ExecutarServico treats like any other non-zero result.
  if (p.exitStatus() != QProcess::NormalExit) return -1;
  return p.exitCode();
}

QPushButton* Botao(const char* texto, const char* nome, QWidget* pai) {
  auto* b = new QPushButton(QString::fromUtf8(texto), pai);
  b->setObjectName(nome);
  return b;
}

QLineEdit* Campo(const char* nome, QWidget* pai, bool senha = false) {
  auto* e = new QLineEdit(pai);
  e->setObjectName(nome);
  if (senha) e->setEchoMode(QLineEdit::Password);
  return e;
}

// Records the colour in the "cor" property as well as in the style sheet, so
// PintarStatusMensageria can tell whether a repaint is needed. The radius of 9 makes a full circle
// of the 18 by 18 widget.
void Pintar(QWidget* shape, const char* cor) {
  shape->setProperty("cor", QColor(cor));
  // Its own rule only: the hint would take the colour too.
  shape->setStyleSheet(QString("#shapeStatus { background-color: %1; border-radius: 9px; }").arg(cor));
}

}  // namespace

// The installed file wins when it exists. Otherwise the result is the ini file beside the program,
// whether or not it is there: /opt/vyn/VYNConnectServerCfg gives /opt/vyn/VYNConnectServer.ini.
std::string ArquivoPadraoDaJanela(const std::string& executavel, const std::string& instalado) {
  if (Existe(instalado)) return instalado;
  return (std::filesystem::path(executavel).parent_path() / "VYNConnectServer.ini").string();
}

const char* NomeStatus(StatusServico status) {
  switch (status) {
    case StatusServico::ssIndefinido: return "ssIndefinido";
    case StatusServico::ssServicoParado: return "ssServicoParado";
    case StatusServico::ssConectando: return "ssConectando";
    case StatusServico::ssConectado: return "ssConectado";
  }
  return "";
}

// The order matters: the loop runs before the DataModule is built on it, the widgets exist before
// LoadConfig fills them, and the log view exists before the mirror points at it.
TFMMain::TFMMain(Opcoes opcoes) : opcoes_(std::move(opcoes)) {
  // The three callbacks may come from the caller; only an empty one gets its default here. They
  // must be in place before LoadConfig, which may already call informar.
  if (!opcoes_.informar)
    opcoes_.informar = [this](const QString& titulo, const QString& texto) {
      QMessageBox::information(this, titulo, texto);
    };
  if (!opcoes_.perguntar)
    opcoes_.perguntar = [this](const QString& titulo, const QString& texto) {
      QMessageBox caixa(QMessageBox::Question, titulo, texto, QMessageBox::NoButton, this);
      QPushButton* sim = caixa.addButton(QString::fromUtf8("Sim"), QMessageBox::YesRole);
      // "Não" is the default button, and only a click on "Sim" counts as consent: closing the box
      // in another way answers no.
      caixa.setDefaultButton(caixa.addButton(QString::fromUtf8("Não"), QMessageBox::NoRole));
      caixa.exec();
      return caixa.clickedButton() == sim;
    };
  if (!opcoes_.executarServidor)
    opcoes_.executarServidor = [this](const QStringList& argumentos, QString& saida) {
      return ExecutarProcesso(opcoes_.executavelServidor, argumentos, saida);
    };
  loop_.Start();
  // The tolerant read lets the window open on a file with errors. LoadConfig tells the user about
  // them further down.
  DataModuleSettings d = ParaDataModule(ReadSettingsForEditing(opcoes_.configPath).settings, opcoes_.logFolder);
  d.retryInterval = opcoes_.retryInterval;
  // Read again at every start attempt, as the service does.
  d.reread = [path = opcoes_.configPath, folder = opcoes_.logFolder, retry = opcoes_.retryInterval] {
    // Path, folder and interval were captured by value, so this uses nothing of the window,
    // whichever thread calls it.
    std::vector<std::string> avisos;
    DataModuleSettings r = ParaDataModule(LoadSettings(path, {}, &avisos), folder);
    AvisarConfiguracao(avisos);
    r.retryInterval = retry;
    return r;
  };
  dm_ = std::make_unique<DataModule>(loop_, std::move(d));
  CriarJanela();
  LoadConfig();
  // The fields now show the file's values, so there is nothing to save and the save button starts
  // hidden.
  FConfigHasChanged = false;
  paginas_->setCurrentIndex(0);
  logTela_->clear();
  CriarTimers();
  bool logtela = false;
  // The word counts in any position and in any letter case.
  for (const std::string& a : opcoes_.argumentos) logtela = logtela || LowerCase(a) == "logtela";
  espelho_ = std::make_shared<EspelhoLog>(logTela_);
  // What the opening found in the settings file is in the log tab, with or
  // without "logtela"; the day's log is the service's, which tells it at
  // its own start.
  for (const auto& [linha, cor] : avisosAbertura_)
    espelho_->Show(FormatDateTime("dd/mm hh:nn:ss", Now()) + "  " + EscapeControls(linha), cor);
  avisosAbertura_.clear();
  // The mirror is attached to the log only with "logtela"; without it the log tab keeps just the
  // opening's lines.
  RegisterLog::SetProperties(logtela ? espelho_ : nullptr, opcoes_.logFolder, "VYNConnectServer", 30);
  // Sets buttons and dot at once, ahead of the timer's first tick.
  ActionList1Update();
}

// Runs at every tick of timerUpdate_, so caption and label are written only when their text
// differs. The label is tested because CriarJanela calls this before CriarBarraDeStatus has made
// it.
void TFMMain::AtualizarTitulo() {
  QString arquivo = Q(opcoes_.configPath);
  if (!Existe(opcoes_.configPath)) arquivo += QString::fromUtf8(" (ainda não existe)");
  const QString titulo = Q(GetNomeVersao()) + " - " + arquivo;
  if (windowTitle() != titulo) setWindowTitle(titulo);
  // Also where a window manager cuts a long caption.
  if (arquivoConfig_ && arquivoConfig_->text() != arquivo) {
    arquivoConfig_->setText(arquivo);
    arquivoConfig_->setToolTip(arquivo);
  }
}

void TFMMain::CriarJanela() {
  AtualizarTitulo();
  auto* central = new QWidget(this);
  auto* layout = new QVBoxLayout(central);
  CriarTopo(layout);
  paginas_ = new QTabWidget(central);
  paginas_->setObjectName("pageControl");
  logTela_ = new QTextEdit(paginas_);
  logTela_->setObjectName("logTela");
  logTela_->setReadOnly(true);
  paginas_->addTab(logTela_, QString::fromUtf8("Log de execução"));
  paginas_->addTab(CriarConfiguracoes(), QString::fromUtf8("Configurações"));
  layout->addWidget(paginas_, 1);
  CriarBotoes(layout);
  setCentralWidget(central);
  // Comes before the minimum size is taken, so that the size hint covers the status bar too.
  CriarBarraDeStatus();
  // Below this the fields and buttons would be cut.
  setMinimumSize(minimumSizeHint().expandedTo(QSize(560, 420)));
  resize(720, 520);
}

void TFMMain::CriarTimers() {
  timerStatus_ = new QTimer(this);
  timerStatus_->setObjectName("timerStatus");
  timerStatus_->setInterval(2000);
  connect(timerStatus_, &QTimer::timeout, this, [this] { statusServico_->setText(TextoStatus()); });
  // Only the first argument counts, trimmed and in any letter case: "cfg" starts the status text,
  // "logtela cfg" does not, and the label then stays empty.
  const std::string primeiro = opcoes_.argumentos.empty() ? std::string() : UpperCase(Trim(opcoes_.argumentos[0]));
  if (primeiro == "CFG") {
    timerStatus_->start();
    statusServico_->setText(TextoStatus());
  }

  // Single shot: it clears the "saved" message once. Saving again before then restarts the wait,
  // so the newer message gets its full time.
  timerMensagem_ = new QTimer(this);
  timerMensagem_->setSingleShot(true);
  connect(timerMensagem_, &QTimer::timeout, this, [this] { statusMensagem_->clear(); });
  // The platform's idle update, as often as the eye needs it.
  timerUpdate_ = new QTimer(this);
  timerUpdate_->setInterval(100);
  connect(timerUpdate_, &QTimer::timeout, this, &TFMMain::ActionList1Update);
  timerUpdate_->start();
}

// Parar joins the worker threads, which use dm_ and this window. Then the log lets go of the
// mirror, the DataModule is destroyed, and the loop it was built on stops last.
TFMMain::~TFMMain() {
  Parar();
  RegisterLog::SetProperties(nullptr, opcoes_.logFolder, "VYNConnectServer", 30);
  dm_.reset();
  loop_.Stop();
}

void TFMMain::CriarTopo(QVBoxLayout* layout) {
  auto* topo = new QHBoxLayout();
  // The product's name stands for its logo; it opens nothing.
  auto* logo = new QLabel("VYN Connect Server", this);
  logo->setObjectName("logo");
  QFont fonte = logo->font();
  fonte.setPointSize(fonte.pointSize() + 8);
  fonte.setBold(true);
  logo->setFont(fonte);
  logo->setStyleSheet(QString("color: %1;").arg(kVerde));
  topo->addWidget(logo);
  topo->addStretch(1);
  shape_ = new QWidget(this);
  shape_->setObjectName("shapeStatus");
  shape_->setFixedSize(18, 18);
  // Makes the plain widget paint the background that its style sheet gives it.
  shape_->setAttribute(Qt::WA_StyledBackground, true);
  shape_->setToolTip(QString::fromUtf8("status conexão mensageria"));
  // Red until the first ActionList1Update looks at the real state.
  Pintar(shape_, kVermelho);
  topo->addWidget(shape_);
  acnStart_ = Botao("INICIAR", "acnStart", this);
  acnStop_ = Botao("PARAR", "acnStop", this);
  connect(acnStart_, &QPushButton::clicked, this, &TFMMain::IniciarServicoWindows);
  connect(acnStop_, &QPushButton::clicked, this, &TFMMain::PararServicoWindows);
  topo->addWidget(acnStart_);
  topo->addWidget(acnStop_);
  auto* imagem = new QLabel(this);
  imagem->setObjectName("imagem");
  imagem->setPixmap(Marca());
  topo->addWidget(imagem);
  layout->addLayout(topo);
}

QWidget* TFMMain::CriarConfiguracoes() {
  auto* pagina = new QWidget(this);
  auto* layout = new QVBoxLayout(pagina);
  groupConfig1_ = new QGroupBox(QString::fromUtf8("Configurações do banco de dados"), pagina);
  groupConfig1_->setObjectName("groupConfig1");
  auto* banco = new QFormLayout(groupConfig1_);
  driver_ = new QComboBox(groupConfig1_);
  driver_->setObjectName("editDriver");
  for (const char* d : kDrivers) driver_->addItem(d);
  servidor_ = Campo("editServidor", groupConfig1_);
  usuario_ = Campo("editUsuario", groupConfig1_);
  senha_ = Campo("editSenha", groupConfig1_, true);
  banco_ = Campo("editBanco", groupConfig1_);
  banco->addRow(QString::fromUtf8("Nome do Driver"), driver_);
  banco->addRow(QString::fromUtf8("Servidor"), servidor_);
  banco->addRow(QString::fromUtf8("Usuário"), usuario_);
  banco->addRow(QString::fromUtf8("Senha"), senha_);
  banco->addRow(QString::fromUtf8("Banco"), banco_);
  // Being a child of the group, the button is disabled together with the fields while the working
  // part is connected.
  acnTestConnection_ = Botao("Testar conexão", "acnTestConnection", groupConfig1_);
  connect(acnTestConnection_, &QPushButton::clicked, this, [this] { TestConnection(true); });
  banco->addRow(acnTestConnection_);
  groupConfig2_ = new QGroupBox(QString::fromUtf8("Mensageria"), pagina);
  groupConfig2_->setObjectName("groupConfig2");
  auto* mensageria = new QFormLayout(groupConfig2_);
  endereco_ = Campo("editEndereco", groupConfig2_);
  porta_ = Campo("editPorta", groupConfig2_);
  usuarioMensageria_ = Campo("editUsuarioMensageria", groupConfig2_);
  senhaMensageria_ = Campo("editSenhaMensageria", groupConfig2_, true);
  mensageria->addRow(QString::fromUtf8("Endereço"), endereco_);
  mensageria->addRow(QString::fromUtf8("Porta"), porta_);
  mensageria->addRow(QString::fromUtf8("Usuário"), usuarioMensageria_);
  mensageria->addRow(QString::fromUtf8("Senha"), senhaMensageria_);
  layout->addWidget(groupConfig1_);
  layout->addWidget(groupConfig2_);
  layout->addStretch(1);
  // Only what the operator types or chooses counts as a change.
  for (QLineEdit* e : {servidor_, usuario_, senha_, banco_, endereco_, porta_, usuarioMensageria_, senhaMensageria_})
    connect(e, &QLineEdit::textEdited, this, [this] { Alterou(); });
  // activated and textEdited are emitted for the user's actions only, not for setCurrentText or
  // setText, so LoadConfig can fill the fields without marking the settings as changed.
  connect(driver_, &QComboBox::activated, this, [this] { Alterou(); });
  return pagina;
}

void TFMMain::CriarBotoes(QVBoxLayout* layout) {
  auto* linha = new QHBoxLayout();
  actSair_ = Botao("Sair", "actSair", this);
  acnInstallService_ = Botao("Instalar Serviço", "acnInstallService", this);
  acnUninstallService_ = Botao("Desinstalar Serviço", "acnUninstallService", this);
  actSaveConfig_ = Botao("Gravar configurações", "actSaveConfig", this);
  // Hidden, it keeps its place: the other buttons never move under a click.
  QSizePolicy politica = actSaveConfig_->sizePolicy();
  politica.setRetainSizeWhenHidden(true);
  actSaveConfig_->setSizePolicy(politica);
  // Goes through closeEvent, so leaving by this button asks about unsaved changes and stops the
  // working part as closing the window does.
  connect(actSair_, &QPushButton::clicked, this, &QWidget::close);
  connect(acnInstallService_, &QPushButton::clicked, this, &TFMMain::InstalarServico);
  connect(acnUninstallService_, &QPushButton::clicked, this, &TFMMain::DesinstalarServico);
  connect(actSaveConfig_, &QPushButton::clicked, this, &TFMMain::SaveConfig);
  linha->addWidget(actSair_);
  linha->addStretch(1);
  linha->addWidget(acnInstallService_);
  linha->addWidget(acnUninstallService_);
  linha->addWidget(actSaveConfig_);
  layout->addLayout(linha);
}

void TFMMain::CriarBarraDeStatus() {
  auto* rotulo = new QLabel("Status atual:", this);
  rotulo->setObjectName("statusRotulo");
  statusServico_ = new QLabel(this);
  statusServico_->setObjectName("statusServico");
  statusMensagem_ = new QLabel(this);
  statusMensagem_->setObjectName("statusMensagem");
  statusBar()->addWidget(rotulo);
  statusBar()->addWidget(statusServico_);
  statusBar()->addWidget(statusMensagem_, 1);
  arquivoConfig_ = new QLabel(this);
  arquivoConfig_->setObjectName("arquivoConfig");
  // A long path never widens the window; the caption has it whole.
  arquivoConfig_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  arquivoConfig_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  statusBar()->addPermanentWidget(arquivoConfig_, 1);
  // The label exists only now; the call made at the beginning of CriarJanela could set the caption
  // alone.
  AtualizarTitulo();
}

// Fills the fields, sets the baseline for saving and tells the user of errors. Problems are what
// could not be read; warnings are values the service replaces with one of its own. Problems make
// the reading incomplete, warnings alone do not.
void TFMMain::LoadConfig() {
  // Logged by the opening, once the log is set up.
  const SettingsRead lido = ReadSettingsForEditing(opcoes_.configPath);
  avisosAbertura_.clear();
  for (const std::string& p : lido.problems)
    avisosAbertura_.emplace_back("Configuração inválida em " + opcoes_.configPath + ": " + p, LogColor::clRed);
  for (const std::string& w : lido.warnings) avisosAbertura_.emplace_back(w, LogColor::clYellow);
  const ServerSettings& s = lido.settings;
  // A driver name the window does not offer is shown and kept.
  if (driver_->findText(Q(s.driverName)) < 0) driver_->addItem(Q(s.driverName));
  // A list that is not editable can only select an item it has, hence the addition above for an
  // unknown name.
  driver_->setCurrentText(Q(s.driverName));
  banco_->setText(Q(s.dataBase));
  servidor_->setText(Q(s.server));
  usuario_->setText(Q(s.user));
  senha_->setText(Q(s.password));
  endereco_->setText(Q(s.endereco));
  porta_->setText(QString::number(s.porta));
  usuarioMensageria_->setText(Q(s.usuario));
  senhaMensageria_->setText(Q(s.senha));
  // The baseline: CampoInvalido, LerCampos and SaveConfig all compare the fields with it to find
  // what the user changed.
  mostrado_ = s;
  portaInvalida_ = false;
  for (const SettingsKeyText& b : lido.badValues)
    if (b.section == "Mensageria" && b.key == "Porta") {
      // Shown as the file has it; no port the user types can equal 0, so
      // the save writes it.
      porta_->setText(Q(b.text));
      mostrado_.porta = 0;
      // Makes CampoInvalido check the port even when its text equals the baseline. A field holding
      // "0" would match the 0 set above and, without this flag, pass as untouched.
      portaInvalida_ = true;
    }
  senhasPerdidas_ = lido.lostSecrets;
  // False also keeps SaveConfig from protecting passwords in the file.
  lidoInteiro_ = lido.problems.empty();
  AtualizarTitulo();
  if (lido.problems.empty() && lido.warnings.empty()) return;
  // The warnings name the file, which the box says once.
  const std::string arquivo = "arquivo de configuração " + opcoes_.configPath + ": ";
  QString avisos;
  // rfind with position 0 matches at the very start only, so a warning loses the file's name when
  // it begins with it and stays whole otherwise.
  for (const std::string& w : lido.warnings)
    avisos += "\n- " + Q(w.rfind(arquivo, 0) == 0 ? w.substr(arquivo.size()) : w);
  // Warnings only: everything was read, so one notice with the replaced values is enough.
  if (lidoInteiro_) {
    opcoes_.informar(QString::fromUtf8("Configuração com erros"),
                     QString::fromUtf8("O arquivo de configuração ") + Q(opcoes_.configPath) +
                         QString::fromUtf8(" tem erros; o serviço usa o valor indicado no lugar de cada um:") +
                         avisos);
    return;
  }
  QString texto = QString::fromUtf8("Não foi possível ler toda a configuração de ") + Q(opcoes_.configPath) + ":";
  for (const std::string& p : lido.problems) texto += "\n- " + Q(p);
  if (!avisos.isEmpty()) texto += QString::fromUtf8("\n\nOutros erros, que o serviço contorna:") + avisos;
  texto += QString::fromUtf8(
      "\n\nOs campos mostram o que pôde ser lido. \"Gravar configurações\" grava só os campos que você alterar, "
      "e nunca num arquivo que não é de configuração.");
  if (const QString senhas = SenhasPorDigitar(); !senhas.isEmpty()) texto += "\n\n" + senhas;
  opcoes_.informar(QString::fromUtf8("Configuração incompleta"), texto);
}

// Builds the request for passwords that the current key cannot read, or an empty text when none is
// outstanding. LoadConfig shows it as a notice; CampoInvalido returns it to refuse a save.
QString TFMMain::SenhasPorDigitar() const {
  QStringList digitar, noArquivo;
  for (const SettingsKeyText& k : senhasPerdidas_) {
    if (k.section == "BancoSql" && k.key == "Password") {
      // A lost password is settled as soon as its field holds text, so the request shrinks while
      // the user types.
      if (senha_->text().isEmpty()) digitar << "Senha (banco de dados)";
    } else if (k.section == "Mensageria" && k.key == "Senha") {
      if (senhaMensageria_->text().isEmpty()) digitar << "Senha (Mensageria)";
    } else {
      // A secret without a field in this window can only be written into the file by hand, so it
      // is named by section and key.
      noArquivo << Q("[" + k.section + "] " + k.key);
    }
  }
  if (digitar.isEmpty() && noArquivo.isEmpty()) return {};
  // A save would make a new key, and a value left under the lost one could
  // never be read again: the service would not start.
  QString texto = QString::fromUtf8("As senhas protegidas não podem ser lidas com a chave atual. Para gravar a "
                                    "configuração,");
  if (!digitar.isEmpty()) texto += QString::fromUtf8(" digite de novo: ") + digitar.join(", ");
  if (!digitar.isEmpty() && !noArquivo.isEmpty()) texto += ";";
  if (!noArquivo.isEmpty())
    texto += QString::fromUtf8(" escreva de novo no arquivo, em texto claro (o serviço as protege ao iniciar): ") +
             noArquivo.join(", ");
  return texto + ".";
}

// Lays the fields over a copy of the settings passed in; whatever has no field here keeps its
// value from there.
ServerSettings TFMMain::LerCampos(ServerSettings s) const {
  s.driverName = S(driver_->currentText());
  s.dataBase = S(banco_->text());
  s.server = S(servidor_->text());
  s.user = S(usuario_->text());
  s.password = S(senha_->text());
  s.endereco = S(endereco_->text());
  // An untouched port is not converted at all, and text that is no number keeps the old value:
  // with 1883 loaded, " 8883 " gives 8883 and "abc" gives 1883. SaveConfig calls CampoInvalido
  // first, so a bad port is refused before it gets here.
  if (porta_->text() != QString::number(s.porta)) s.porta = StrToIntDef(Trim(S(porta_->text())), s.porta);
  s.usuario = S(usuarioMensageria_->text());
  s.senha = S(senhaMensageria_->text());
  return s;
}

// Returns the message for the first field that stands in the way of a save, or an empty text when
// the save may go on.
QString TFMMain::CampoInvalido() const {
  // An untouched port that was read properly is not checked again.
  if (portaInvalida_ || porta_->text() != QString::number(mostrado_.porta)) {
    if (!PortaProblem(Trim(S(porta_->text()))).empty())
      return QString::fromUtf8("Porta (Mensageria): \"%1\" não é uma porta; informe um número de 1 a 65535.")
          .arg(porta_->text());
  }
  // Blank only when the user made it so, as the file may hold it blank.
  auto apagado = [](const QLineEdit* campo, const std::string& lido) {
    // With "db1" loaded, a field of blanks is refused; a field that was empty in the file and
    // still is passes.
    return campo->text() != Q(lido) && Trim(S(campo->text())).empty();
  };
  if (apagado(servidor_, mostrado_.server))
    return QString::fromUtf8("Servidor (banco de dados): informe o servidor do banco de dados.");
  // Unlike the blank checks, this one also applies to a server name the user has not touched.
  if (const std::string por = ServerProblem(S(servidor_->text())); !por.empty())
    return QString::fromUtf8("Servidor (banco de dados): \"%1\" ").arg(servidor_->text()) + Q(por) + ".";
  if (apagado(usuario_, mostrado_.user))
    return QString::fromUtf8("Usuário (banco de dados): informe o usuário do banco de dados.");
  if (apagado(banco_, mostrado_.dataBase))
    return QString::fromUtf8("Banco (banco de dados): informe o nome do banco de dados.");
  if (apagado(endereco_, mostrado_.endereco))
    return QString::fromUtf8("Endereço (Mensageria): informe o endereço da mensageria.");
  // Last of all, passwords lost with the key must have been typed again.
  return SenhasPorDigitar();
}

// Returns true once the file is written. On false the change flag and the baseline stay as they
// were, so the button remains visible, and the callers that save first give up their own action.
bool TFMMain::SaveConfig() {
  const QString invalido = CampoInvalido();
  if (!invalido.isEmpty()) {
    opcoes_.informar(QString::fromUtf8("Configuração não gravada"), invalido);
    return false;
  }
  const ServerSettings novo = LerCampos(mostrado_);
  try {
    // Only what changed since the load: the keys the window does not show,
    // and what it could not read, stay as they are in the file.
    SaveSettingsChanges(opcoes_.configPath, mostrado_, novo);
  } catch (const std::exception& e) {
    opcoes_.informar("erro", QString::fromUtf8("A configuração não foi gravada: ") + Q(e.what()));
    return false;
  }
  // What was just written becomes the baseline, so the next save writes only later changes.
  mostrado_ = novo;
  FConfigHasChanged = false;
  portaInvalida_ = false;
  senhasPerdidas_.clear();  // all typed again, or the save was refused
  AtualizarTitulo();
  // Passwords still in the clear are taken over, as at the service's start;
  // not where the key could not be read.
  if (lidoInteiro_) {
    // The settings are already saved here, so a failure to protect the passwords is only logged
    // and the save still counts as done.
    try {
      if (SettingsNeedProtection(opcoes_.configPath)) ProtectSettingsFile(opcoes_.configPath);
    } catch (const std::exception& e) {
      RegisterLog::Log(std::string("Senhas em texto claro não puderam ser protegidas: ") + e.what(),
                       LogColor::clYellow);
    }
  }
  statusMensagem_->setText(QString::fromUtf8("Configuração salva."));
  timerMensagem_->start(static_cast<int>(opcoes_.mensagemSalva.count()));
  // A server that runs on this file read it at its start.
  if (const pid_t outro = OutroServidor(); outro > 0)
    opcoes_.informar(QString::fromUtf8("Configuração salva"),
                     QString::fromUtf8("O VYNConnectServer que está em execução com este arquivo (pid %1) segue com "
                                       "os valores anteriores até ser reiniciado (systemctl restart %2).")
                         .arg(outro)
                         .arg(kServiceName));
  return true;
}

// The process holding the lock on the settings file. While this window holds the lock itself the
// answer is 0, so it does not take its own working part for another server.
pid_t TFMMain::OutroServidor() const { return trava_ ? 0 : SettingsLockHolder(opcoes_.configPath); }

QString TFMMain::TextoStatus() const {
  const StatusServico s = dm_->Status();
  // This window's working part is not running; the service's may be.
  if (s == StatusServico::ssIndefinido || s == StatusServico::ssServicoParado)
    if (const pid_t outro = OutroServidor(); outro > 0)
      return QString::fromUtf8("serviço em execução (pid %1)").arg(outro);
  return NomeStatus(s);
}

// Pending changes are saved first because the test reads the file, not the fields. With
// interactive the outcome appears in boxes; without it failures go to the log and success is told
// by the result alone.
bool TFMMain::TestConnection(bool interactive) {
  if (FConfigHasChanged && !SaveConfig()) return false;
  const ServerSettings s = LerArquivo(opcoes_.configPath).settings;
  const DataModuleSettings d = ParaDataModule(s, opcoes_.logFolder);
  if (const std::string falta = FaltamDadosDeConexao(d); !falta.empty()) {
    RegisterLog::Log(falta, LogColor::clRed);
    if (interactive) {
      QStringList campos;
      for (const std::string& chave : DadosDeConexaoEmBranco(d)) campos << NomeDoCampo(chave);
      opcoes_.informar("", QString::fromUtf8("É necessário informar os dados para a conexão com o banco de dados: ") +
                               campos.join(", ") + ".");
    }
    return false;
  }
  try {
    // The engine of the settings: the default database may be PostgreSQL.
    data::ConnectionParams p;
    p.driverName = s.driverName;
    p.server = s.server;
    p.database = s.dataBase;
    p.user = s.user;
    p.password = s.password;
    // Opening is the whole test: failure arrives as an exception, and getting past this line means
    // success.
    data::Connection::Direct(p).Open();
  } catch (const std::exception& e) {
    if (interactive) opcoes_.informar("", QString::fromUtf8("Não conectou: ") + Q(e.what()));
    else RegisterLog::Log(std::string("Não conectou ao banco de dados. ") + e.what(), LogColor::clRed);
    return false;
  }
  if (interactive) opcoes_.informar("", QString::fromUtf8("Conexão efetuada com sucesso!"));
  return true;
}

// Both counters are raised on the window's thread and lowered by the worker as its last step, so
// they also cover a thread that has been created but has not run yet.
bool TFMMain::Ocupado() const { return iniciando_ > 0 || parando_ > 0; }

void TFMMain::IniciarServicoWindows() {
  if (Ocupado()) return;
  if (FConfigHasChanged && !SaveConfig()) return;
  // A lock kept from an earlier attempt is used again. Without the lock nothing is started, so two
  // servers do not run on the same settings file.
  if (!trava_) {
    try {
      trava_ = std::make_unique<SettingsLock>(opcoes_.configPath);
    } catch (const std::exception& e) {
      RegisterLog::Log(e.what(), LogColor::clRed);
      opcoes_.informar("erro", Q(e.what()));
      return;
    }
  }
  // The last start has finished its work, but its thread must still be joined: assigning to a
  // joinable std::thread ends the process.
  if (inicio_.joinable()) inicio_.join();
  // Raised before the thread exists. Otherwise a timer tick could find the window idle, enable the
  // start button again and release the lock.
  ++iniciando_;
  parado_ = false;
  // Tells Parar that there is a working part to stop, even if the start fails or is still waiting.
  iniciado_ = true;
  inicio_ = std::thread([this] {
    try {
      dm_->IniciarServico();
    } catch (const std::exception& e) {
      const std::string texto = std::string("Erro ao iniciar o serviço: ") + e.what();
      RegisterLog::Log(texto, LogColor::clRed);
      // Message boxes belong to the window's thread, so the text is queued to it. With the window
      // as context, a call still pending when the window is destroyed is discarded.
      QMetaObject::invokeMethod(this, [this, texto] { opcoes_.informar("erro", Q(texto)); }, Qt::QueuedConnection);
    }
    // Reached after a failed start too, since the exception was caught above; the next tick can
    // then release the lock.
    --iniciando_;
  });
}

void TFMMain::PararServicoWindows() {
  // Comes before the test below, so each click interrupts a waiting start even while a stop is
  // already running.
  dm_->InterromperInicio();
  if (parando_ > 0) return;
  if (parada_.joinable()) parada_.join();
  ++parando_;
  // This stop now takes care of the working part; Parar then only waits for the thread and does
  // not stop it a second time.
  iniciado_ = false;
  // Stopping may take a while, so it has its own thread and the window goes on responding.
  parada_ = std::thread([this] {
    dm_->PararServico();
    --parando_;
  });
}

// The blocking stop used on leaving. parado_ makes a second call return at once, as when the
// destructor follows closeEvent; a new start clears it.
void TFMMain::Parar() {
  if (!dm_ || parado_) return;
  parado_ = true;
  dm_->InterromperInicio();
  if (parada_.joinable()) parada_.join();
  // Only when no stop was asked for since the last start. After a click on PARAR iniciado_ is
  // already false, and the join above has waited for that stop.
  if (iniciado_) dm_->PararServico();
  iniciado_ = false;
  // The start thread uses this object, and destroying a joinable std::thread ends the process, so
  // it is joined before anything is torn down.
  if (inicio_.joinable()) inicio_.join();
}

// Runs the server program with the given arguments. Any code but 0 shows its output, or the code
// itself when there was no output. Success goes to the log, and to a box only when a title is
// given, which DesinstalarServico does not do.
void TFMMain::ExecutarServico(const QStringList& argumentos, const QString& titulo) {
  QString saida;
  const int codigo = opcoes_.executarServidor(argumentos, saida);
  if (codigo != 0) {
    opcoes_.informar("erro", saida.isEmpty() ? QString("código de saída %1").arg(codigo) : saida);
    return;
  }
  RegisterLog::Log(S(saida));
  if (!titulo.isEmpty()) opcoes_.informar(titulo, saida);
}

void TFMMain::InstalarServico() {
  // Read before asking, so the question can tell which program and settings file an existing unit
  // would lose.
  const InstalledUnit antes = ReadInstalledUnit(opcoes_.unitDir);
  const std::string unidade = SystemdUnitPath(opcoes_.unitDir);
  std::string texto = "Instalar o serviço VYNConnectServerSvc com o arquivo de configuração " + opcoes_.configPath +
                      "? Ele passa a iniciar com o sistema.\n\n";
  if (!antes.exists)
    texto += "Não há unidade instalada; será criada " + unidade + ".";
  else if (antes.execStart.empty())
    texto += "Substitui a unidade " + unidade + ", que não executa nada.";
  else
    texto += "Substitui a unidade " + unidade + ", que executa " + antes.executable +
             (antes.configPath.empty() ? " sem arquivo de configuração" : " com " + antes.configPath) + ".";
  const QString titulo = QString::fromUtf8("Instalar Serviço");
  if (!opcoes_.perguntar(titulo, Q(texto))) return;
  // Names the window's own file, so the service is installed for the settings being edited here.
  QStringList argumentos{"/install", "--config", Q(opcoes_.configPath)};
  // The unit it replaces was named in the question.
  if (antes.exists) argumentos << "--force";
  ExecutarServico(argumentos, titulo);
}

void TFMMain::DesinstalarServico() {
  if (!opcoes_.perguntar(QString::fromUtf8("Desinstalar Serviço"),
                         QString::fromUtf8("Remover o serviço VYNConnectServerSvc do sistema? Ele deixa de iniciar "
                                           "com o sistema; um serviço em execução segue até ser parado.")))
    return;
  ExecutarServico({"/uninstall"});
}

// Derives the whole button state from the DataModule and the counters at each tick, so no other
// method has to enable or disable anything.
void TFMMain::ActionList1Update() {
  if (!dm_) return;
  const bool conectado = dm_->Status() == StatusServico::ssConectado;
  // The working part is down: another server may take the settings file.
  if (trava_ && !conectado && !Ocupado()) trava_.reset();
  PintarStatusMensageria(conectado);
  // The service may have made the file meanwhile.
  AtualizarTitulo();
  // A start that still waits for the database can be stopped too.
  acnStart_->setEnabled(!conectado && !Ocupado());
  // During a start INICIAR is off and PARAR on. During a stop PARAR may stay on until the status
  // changes; a further click does not begin a second stop, as PararServicoWindows returns while
  // parando_ is above 0.
  acnStop_->setEnabled(conectado || iniciando_ > 0);
  // Fields and exit button are locked while connected; PARAR has to come first.
  actSair_->setEnabled(!conectado);
  actSaveConfig_->setVisible(FConfigHasChanged);
  groupConfig1_->setEnabled(!conectado);
  groupConfig2_->setEnabled(!conectado);
}

void TFMMain::PintarStatusMensageria(bool conectado) {
  const char* cor = conectado ? kVerde : kVermelho;
  QString dica = QString::fromUtf8("status conexão mensageria");
  if (!conectado) {
    // Forgets the last states, so a refusal from an earlier run does not colour the next one.
    statusMensageria_.clear();
  } else {
    // Green only when every plant's client is on the broker; a refusal
    // turns it red, anything else on the way yellow.
    QStringList linhas;
    bool todas = true, recusada = false;
    const std::vector<std::string> bases = dm_->ConnectionDefs();
    for (const std::string& base : bases) {
      const std::shared_ptr<ClientProtocol> cliente = dm_->GetMensageria(base);
      MqttConnectionStatus st = cliente ? cliente->RetornarStatus() : MqttConnectionStatus::csNotConnected;
      // The state shown at the previous tick, kept for each plant and updated through this
      // reference.
      MqttConnectionStatus& visto = statusMensageria_[base];
      const bool tentando = st == MqttConnectionStatus::csConnecting || st == MqttConnectionStatus::csReconnecting;
      // A client turned down for its credentials goes back to csReconnecting, but the refusal
      // stays on display until a state other than connecting or reconnecting arrives. Otherwise
      // the dot would switch between red and yellow at each retry.
      if (tentando && Recusado(visto)) st = visto;
      visto = st;
      todas = todas && st == MqttConnectionStatus::csConnected;
      recusada = recusada || Recusado(st);
      linhas << Q(base + ": " + (cliente ? ClientProtocol::GetStatusMessage(st) : std::string("base não iniciada")));
    }
    if (bases.empty()) linhas << QString::fromUtf8("nenhuma base com mensageria");
    // One refusal outweighs everything else. Without any plant todas is still true, so the test
    // for an empty list is what gives yellow there and not green.
    cor = recusada ? kVermelho : todas && !bases.empty() ? kVerde : kAmarelo;
    dica += "\n" + linhas.join("\n");
  }
  // Setting a style sheet makes Qt restyle the widget, so at ten ticks a second it is done only
  // when the colour changes.
  if (shape_->property("cor").value<QColor>() != QColor(cor)) Pintar(shape_, cor);
  if (shape_->toolTip() != dica) shape_->setToolTip(dica);
}

// The correction runs after this event has been handled, not inside it, and enlarges only the side
// that is too short: with a minimum of 560 by 420, a window of 400 by 600 becomes 560 by 600.
void TFMMain::resizeEvent(QResizeEvent* event) {
  QMainWindow::resizeEvent(event);
  // Without a window manager nothing holds the minimum size but this.
  if (width() < minimumWidth() || height() < minimumHeight())
    QTimer::singleShot(0, this, [this] { resize(size().expandedTo(minimumSize())); });
}

// Refusing the question keeps the window open with the edits intact; accepting it closes without
// writing them.
void TFMMain::closeEvent(QCloseEvent* event) {
  if (FConfigHasChanged &&
      !opcoes_.perguntar("Sair", QString::fromUtf8("As alterações da configuração não foram gravadas. Sair sem "
                                                   "gravá-las?"))) {
    event->ignore();
    return;
  }
  // The working part stops first.
  Parar();
  // The log lets go of the window's mirror before it is closed down.
  RegisterLog::SetProperties(nullptr, opcoes_.logFolder, "VYNConnectServer", 30);
  RegisterLog::myFree();
  event->accept();
}

}  // namespace vyn
