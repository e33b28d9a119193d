// The configuration window offscreen: its captions and fields, loading and
// saving the settings file (passwords protected), what marks the settings
// changed, the enable and visibility rules by the working part's status, the
// 2-second status for a first parameter "CFG" only, the connection test
// against the private PostgreSQL, install and uninstall through the server,
// a start that retries off the window's thread until "PARAR", and closing.
#include "cfg/fm_main.h"

#include <QApplication>
#include <QBoxLayout>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTextEdit>
#include <QTimer>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "core/versao.h"
#include "framework/data/connection/connection.h"
#include "support/database_helpers.h"
#include "support/fixtures.h"
#include "support/invalid_settings.h"
#include "support/janela.h"
#include "support/mosquitto_broker.h"

namespace vyn {
namespace {

namespace fs = std::filesystem;
using test::Ate;

// Fixture for the window's tests. Abrir gives the window callbacks that record its boxes,
// questions and server runs here, so a test drives it with key and mouse events and then reads the
// recorded texts, the file on disk and the log. One window lives at a time, in a folder of the
// test's own.
class Janela : public ::testing::Test {
 protected:
  // The process id and the test's name make the folder unique, so test processes running side by
  // side do not share a settings file, a key or a log. The remove_all clears what an earlier
  // process with the same id may have left.
  void SetUp() override {
    // Qt ends the process when a widget is built before the application object exists, so this
    // must come before any Abrir.
    test::Aplicacao();
    pasta_ = fs::temp_directory_path() / ("vyn_cfg_" + std::to_string(getpid()) + "_" +
                                          ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(pasta_);
    fs::create_directories(pasta_);
    ini_ = (pasta_ / "VYNConnectServer.ini").string();
  }
  // The window goes first: it works on files in this folder, and its callbacks write into this
  // fixture.
  void TearDown() override {
    janela_.reset();
    fs::remove_all(pasta_);
  }

  // Opens a new window on ini_, read as it stands at that moment, so Ini() comes first when the
  // test needs a file. The reference returned dies at the next Abrir or in TearDown: a test that
  // opens twice must go on with the second one. The default arguments have "cfg" first, which also
  // starts the status timer.
  TFMMain& Abrir(std::vector<std::string> argumentos = {"cfg", "logtela"}) {
    TFMMain::Opcoes o;
    o.argumentos = std::move(argumentos);
    o.configPath = ini_;
    o.logFolder = (pasta_ / "Log").string();
    // Exits with a failure and does nothing else, so a run that went round executarServidor below
    // could not install a unit on the machine.
    o.executavelServidor = "/bin/false";
    o.unitDir = (pasta_ / "systemd").string();
    // Title and text are joined with "|", so an expected "|Conexão efetuada com sucesso!" means a
    // box with an empty title.
    o.informar = [this](const QString& titulo, const QString& texto) {
      caixas_.push_back(titulo.toStdString() + "|" + texto.toStdString());
    };
    // resposta_ is read when the question is asked, not when the window opens, so a test can
    // change the answer between two clicks.
    o.perguntar = [this](const QString& titulo, const QString& texto) {
      perguntas_.push_back(titulo.toStdString() + "|" + texto.toStdString());
      return resposta_;
    };
    // No process is started: the arguments are kept as one line joined by spaces, and the output
    // and exit code are what the test has set by then.
    o.executarServidor = [this](const QStringList& args, QString& saida) {
      execucoes_.push_back(args.join(' ').toStdString());
      saida = QString::fromUtf8(saidaServidor_.c_str());
      return codigoServidor_;
    };
    // Short, so that a test can wait for the message to vanish. The checks of "Configuração
    // salva." have to read it within these 200 ms of the save.
    o.mensagemSalva = std::chrono::milliseconds(200);
    // Only the wait is shortened: the log line still says "3 segundos", and the tests look for it
    // in those words.
    o.retryInterval = std::chrono::milliseconds(50);
    // The one before first: its end leaves the process log without a mirror.
    janela_.reset();
    janela_ = std::make_unique<TFMMain>(std::move(o));
    // QWidget::isVisible is true only when every ancestor is shown as well, so the visibility
    // checks on buttons depend on this.
    janela_->show();
    return *janela_;
  }
  // Finds a widget at any depth by its objectName, which is thus part of what the window must
  // keep. The type has to match too: asking for "editSenha" as a QLabel gives null, and the
  // failure names the widget.
  template <class W>
  W* Achar(const char* nome) {
    W* w = janela_->findChild<W*>(nome);
    EXPECT_NE(w, nullptr) << nome;
    return w;
  }
  QLineEdit* Campo(const char* nome) { return Achar<QLineEdit>(nome); }
  QPushButton* Botao(const char* nome) { return Achar<QPushButton>(nome); }
  // The text of the log tab, not of the log files, which LogDoDia reads. Lines can reach it from
  // another thread, so most checks poll it with Ate.
  std::string Log() { return Achar<QTextEdit>("logTela")->toPlainText().toStdString(); }
  // Raw bytes, so that line ends and the encoding can be compared exactly. A missing file reads as
  // an empty string.
  std::string Arquivo() const {
    std::ifstream in(ini_, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // The colour is taken from the shape's "cor" property instead of its pixels. QColor::name gives
  // "#rrggbb" in lower case, hence the toUpper before comparing with "#CC0000" and the like.
  std::string Cor() { return Achar<QWidget>("shapeStatus")->property("cor").value<QColor>().name().toUpper().toStdString(); }
  // Types as a user would: QLineEdit emits textEdited for keys but not for setText. With
  // everything selected, the first key replaces the old text. The events go straight to the field,
  // so its tab need not be the current one.
  void Escrever(const char* campo, const QString& texto) {
    QLineEdit* e = Campo(campo);
    e->selectAll();
    // An empty text sends no key in the loop below, and a selection alone changes nothing;
    // Backspace deletes it.
    if (texto.isEmpty()) QTest::keyClick(e, Qt::Key_Backspace);
    // Qt's key table knows ASCII only: other letters go as typed text.
    for (const QChar ch : texto) {
      // For "João" the J and both o's go through keyClick, while ã (U+00E3, above 0x7F) is sent as
      // text with an unknown key.
      if (ch.unicode() < 0x80) QTest::keyClick(e, ch.toLatin1());
      else QTest::sendKeyEvent(QTest::Click, e, Qt::Key_unknown, QString(ch), Qt::NoModifier);
    }
  }
  // Replaces the whole file, byte for byte. The temporary stream closes at the end of the
  // statement, so the next line already finds everything on disk.
  void Ini(const std::string& texto) { std::ofstream(ini_, std::ios::binary) << texto; }
  // What the service's log files hold.
  std::string LogDoDia() const {
    // Joins all files of the folder, in no set order. directory_iterator throws when the folder
    // does not exist, so this is for tests in which something has been logged.
    std::string dia;
    for (const auto& f : fs::directory_iterator(pasta_ / "Log")) {
      std::ifstream in(f.path());
      dia += std::string(std::istreambuf_iterator<char>(in), {});
    }
    return dia;
  }
  // Short-lived: a save's message is gone after mensagemSalva, so read it right after the action.
  std::string Status() { return Achar<QLabel>("statusMensagem")->text().toStdString(); }

  fs::path pasta_;
  std::string ini_;
  // Members are destroyed in reverse order, so left to the destructor the window would outlive the
  // vectors below, into which its callbacks write. The reset in TearDown prevents that.
  std::unique_ptr<TFMMain> janela_;
  // In order of arrival, and kept across Abrir calls: a test that counts the boxes of a second
  // window clears them first or counts on.
  std::vector<std::string> caixas_, execucoes_, perguntas_;
  // Yes by default; a test sets it to false to see that a refused question leaves everything as it
  // was.
  bool resposta_ = true;
  std::string saidaServidor_;
  int codigoServidor_ = 0;
};

// No Ini() here, so the window starts without a file: it must show the default values, count them
// as unchanged and create nothing until the first save.
TEST_F(Janela, TheCaptionsFieldsAndDefaultsOfAMissingFile) {
  TFMMain& j = Abrir();
  // The caption names the file the window edits, and says it is not there yet.
  EXPECT_EQ(j.windowTitle().toStdString(), GetNomeVersao() + " - " + ini_ + " (ainda não existe)");
  EXPECT_EQ(Achar<QLabel>("arquivoConfig")->text().toStdString(), ini_ + " (ainda não existe)");
  EXPECT_EQ(Achar<QLabel>("logo")->text().toStdString(), "VYN Connect Server");
  EXPECT_EQ(Achar<QWidget>("shapeStatus")->toolTip().toStdString(), "status conexão mensageria");
  // The band closes with its second image, after "PARAR".
  QLabel* imagem = Achar<QLabel>("imagem");
  EXPECT_FALSE(imagem->pixmap().isNull());
  QBoxLayout* topo = nullptr;
  // indexOf is -1 for a layout that does not hold the image directly, so this picks the one layout
  // that does, whatever its name or depth.
  for (QBoxLayout* l : janela_->findChildren<QBoxLayout*>())
    if (l->indexOf(imagem) >= 0) topo = l;
  ASSERT_NE(topo, nullptr);
  // Positions count from 0: the image has the last one, count() - 1, and "PARAR" the one just
  // before it.
  EXPECT_EQ(topo->indexOf(imagem), topo->count() - 1);
  EXPECT_EQ(topo->indexOf(Botao("acnStop")), topo->count() - 2);
  const std::pair<const char*, const char*> botoes[] = {
      {"acnStart", "INICIAR"},        {"acnStop", "PARAR"},
      {"acnTestConnection", "Testar conexão"}, {"actSair", "Sair"},
      {"acnInstallService", "Instalar Serviço"}, {"acnUninstallService", "Desinstalar Serviço"},
      {"actSaveConfig", "Gravar configurações"}};
  for (const auto& [nome, texto] : botoes) EXPECT_EQ(Botao(nome)->text().toStdString(), texto) << nome;
  QTabWidget* paginas = Achar<QTabWidget>("pageControl");
  ASSERT_EQ(paginas->count(), 2);
  EXPECT_EQ(paginas->tabText(0).toStdString(), "Log de execução");
  EXPECT_EQ(paginas->tabText(1).toStdString(), "Configurações");
  EXPECT_EQ(paginas->currentIndex(), 0);
  EXPECT_EQ(Achar<QGroupBox>("groupConfig1")->title().toStdString(), "Configurações do banco de dados");
  EXPECT_EQ(Achar<QGroupBox>("groupConfig2")->title().toStdString(), "Mensageria");
  std::vector<std::string> rotulos;
  // Captions are looked up by their text alone, so a label may move or change its objectName
  // without failing here.
  for (QLabel* l : janela_->findChildren<QLabel*>()) rotulos.push_back(l->text().toStdString());
  for (const char* r : {"Nome do Driver", "Servidor", "Usuário", "Senha", "Banco", "Endereço", "Porta", "Status atual:"})
    EXPECT_NE(std::find(rotulos.begin(), rotulos.end(), r), rotulos.end()) << r;
  EXPECT_EQ(Campo("editSenha")->echoMode(), QLineEdit::Password);
  EXPECT_EQ(Campo("editSenhaMensageria")->echoMode(), QLineEdit::Password);
  QComboBox* driver = Achar<QComboBox>("editDriver");
  ASSERT_EQ(driver->count(), 2);
  EXPECT_EQ(driver->itemText(0).toStdString(), "MSSQL");
  EXPECT_EQ(driver->itemText(1).toStdString(), "PG");
  EXPECT_EQ(driver->currentText().toStdString(), "MSSQL");
  EXPECT_EQ(Campo("editBanco")->text().toStdString(), "JUV");
  EXPECT_EQ(Campo("editServidor")->text().toStdString(), "LOCALHOST\\SQLEXPRESS");
  EXPECT_EQ(Campo("editUsuario")->text().toStdString(), "sa");
  EXPECT_EQ(Campo("editSenha")->text().toStdString(), "");
  EXPECT_EQ(Campo("editEndereco")->text().toStdString(), "");
  EXPECT_EQ(Campo("editPorta")->text().toStdString(), "1883");
  EXPECT_FALSE(j.ConfigHasChanged());
  EXPECT_FALSE(Botao("actSaveConfig")->isVisible());
  // Opening alone must not write the defaults to disk.
  EXPECT_FALSE(fs::exists(ini_));
  // The part after << is evaluated only when the check fails, so caixas_[0] is not read while the
  // vector is empty.
  EXPECT_TRUE(caixas_.empty()) << caixas_[0];
  Escrever("editServidor", "db.planta");
  // The first save creates the file, and "(ainda não existe)" leaves both captions at once. The
  // blank Endereço does not stop it: a blank is refused when the user empties a field that was
  // filled.
  EXPECT_TRUE(j.SaveConfig());
  EXPECT_EQ(j.windowTitle().toStdString(), GetNomeVersao() + " - " + ini_);
  EXPECT_EQ(Achar<QLabel>("arquivoConfig")->text().toStdString(), ini_);
}

TEST_F(Janela, EditsAndADriverChoiceMarkTheSettingsChangedAndSavingProtectsThePasswords) {
  // The comment line and RouterIDs have no field in the window. They are here to show that saving
  // edits the file rather than writing it anew.
  Ini("; comentário do administrador\n[BancoSql]\nDriverName=MSSQL\n[Mensageria]\nRouterIDs=ROUTER1\n");
  TFMMain& j = Abrir();
  struct Caso {
    const char* campo;
    const char* texto;
  };
  for (const Caso& c : {Caso{"editServidor", "db.planta,1433"}, Caso{"editUsuario", "vyn"}, Caso{"editSenha", "s3nh@"},
                        Caso{"editBanco", "JUV_PLANTA"}, Caso{"editEndereco", "broker.planta"}, Caso{"editPorta", "8883"},
                        Caso{"editUsuarioMensageria", "mq"}, Caso{"editSenhaMensageria", "mq-s3nh@"}}) {
    SCOPED_TRACE(c.campo);
    // Saving at the start of each round brings ConfigHasChanged back to false, so each field has
    // to prove on its own that typing in it sets the mark.
    j.SaveConfig();
    EXPECT_FALSE(j.ConfigHasChanged());
    Escrever(c.campo, QString::fromUtf8(c.texto));
    EXPECT_TRUE(j.ConfigHasChanged());
  }
  // Called by hand, so that the buttons follow the present state at once and the check does not
  // depend on when the event loop would run it.
  j.ActionList1Update();
  EXPECT_TRUE(Botao("actSaveConfig")->isVisible());
  // The loop saves before typing, so the last edit, the password of the Mensageria, is still
  // pending: this click is what writes it.
  QTest::mouseClick(Botao("actSaveConfig"), Qt::LeftButton);
  EXPECT_FALSE(j.ConfigHasChanged());
  j.ActionList1Update();
  EXPECT_FALSE(Botao("actSaveConfig")->isVisible());
  EXPECT_EQ(Achar<QLabel>("statusMensagem")->text().toStdString(), "Configuração salva.");
  // The message has to go by itself, after the 200 ms set in Abrir.
  EXPECT_TRUE(Ate([&] { return Achar<QLabel>("statusMensagem")->text().isEmpty(); }));
  // LoadSettings gives the passwords back in clear, although the file holds them protected.
  const ServerSettings s = LoadSettings(ini_);
  EXPECT_EQ(s.server, "db.planta,1433");
  EXPECT_EQ(s.user, "vyn");
  EXPECT_EQ(s.password, "s3nh@");
  EXPECT_EQ(s.dataBase, "JUV_PLANTA");
  EXPECT_EQ(s.endereco, "broker.planta");
  EXPECT_EQ(s.porta, 8883);
  EXPECT_EQ(s.usuario, "mq");
  EXPECT_EQ(s.senha, "mq-s3nh@");
  // Protected at rest; the rest of the file kept.
  const std::string texto = Arquivo();
  // "mq-s3nh@" contains "s3nh@", so one search covers both passwords.
  EXPECT_EQ(texto.find("s3nh@"), std::string::npos) << texto;
  EXPECT_NE(texto.find("Password=protegido:"), std::string::npos) << texto;
  EXPECT_NE(texto.find("; comentário do administrador"), std::string::npos);
  EXPECT_EQ(s.routerIds, std::vector<std::string>{"ROUTER1"});
  // Choosing a driver is a change too.
  QComboBox* driver = Achar<QComboBox>("editDriver");
  // Down moves from entry 0, MSSQL, to entry 1, PG: a choice made by key, as a user makes it.
  driver->setFocus();
  QTest::keyClick(driver, Qt::Key_Down);
  EXPECT_EQ(driver->currentText().toStdString(), "PG");
  EXPECT_TRUE(j.ConfigHasChanged());
  j.SaveConfig();
  EXPECT_EQ(LoadSettings(ini_).driverName, "PG");
}

// Saving must not spread the defaults into the file. A default written there would stay fixed even
// if the program's own default changed later.
TEST_F(Janela, SavingWritesTheKeysTheFileHeldAndThoseTheUserChangedOnly) {
  Ini("; comentário\n[BancoSql]\nDriverName=MSSQL\nUser=sa\n");
  TFMMain& j = Abrir();
  Escrever("editServidor", "db.planta");
  j.SaveConfig();
  const std::string texto = Arquivo();
  // Of these four only Server is new; the other three have to come through the save as they were.
  for (const char* linha : {"; comentário", "DriverName=MSSQL", "User=sa", "Server=db.planta"})
    EXPECT_NE(texto.find(linha), std::string::npos) << linha << "\n" << texto;
  for (const char* ausente : {"DataBase", "Password", "[Mensageria]", "Porta", "[Servidor]", "[Anexos]",
                              "[SuporteRemoto]", "[Framework]"})
    EXPECT_EQ(texto.find(ausente), std::string::npos) << ausente << "\n" << texto;
  // DataBase is absent from the file, yet it reads as "JUV": the default is filled in at reading.
  EXPECT_EQ(LoadSettings(ini_).dataBase, "JUV");
}

TEST_F(Janela, ADriverNameTheWindowDoesNotOfferIsShownAndKept) {
  // A driver outside the two offered. Falling back to the first entry would replace it unasked at
  // the next save.
  Ini("[BancoSql]\nDriverName=FB\nDataBase=X\n");
  TFMMain& j = Abrir();
  QComboBox* driver = Achar<QComboBox>("editDriver");
  EXPECT_EQ(driver->currentText().toStdString(), "FB");
  // The two drivers offered plus the file's own.
  EXPECT_EQ(driver->count(), 3);
  // The service has no dialect for it and refuses the file, as the box at
  // opening says.
  const std::string recusa = "[BancoSql] DriverName: \"FB\" não é MSSQL nem PG";
  ASSERT_EQ(caixas_.size(), 1u);
  EXPECT_NE(caixas_[0].find(recusa), std::string::npos) << caixas_[0];
  Escrever("editBanco", "Y");
  j.SaveConfig();
  // Read this way, the settings come together with a list of their problems, so the values can be
  // checked even though the driver is refused.
  const SettingsRead s = ReadSettingsForEditing(ini_);
  EXPECT_EQ(s.settings.driverName, "FB");
  EXPECT_EQ(s.settings.dataBase, "Y");
  // at() throws on an empty list, which fails the test instead of reading past the end.
  EXPECT_NE(s.problems.at(0).find(recusa), std::string::npos);
}

// Nothing is started: the status is set directly on the working part, so each case shows only how
// the window reflects it.
TEST_F(Janela, TheActionsAndTheShapeFollowTheWorkingPartsStatus) {
  TFMMain& j = Abrir();
  struct Caso {
    StatusServico status;
    bool conectado;
  };
  // ssConectado comes twice, so the controls are seen to lock, open, lock and open again, and a
  // rule that worked in one direction only would fail.
  for (const Caso& c : {Caso{StatusServico::ssConectado, true}, Caso{StatusServico::ssServicoParado, false},
                        Caso{StatusServico::ssConectando, false}, Caso{StatusServico::ssConectado, true},
                        Caso{StatusServico::ssIndefinido, false}}) {
    SCOPED_TRACE(NomeStatus(c.status));
    j.dm().SetStatusService(c.status);
    j.ActionList1Update();
    // Running without a plant on the broker: neither green nor red.
    EXPECT_EQ(Cor(), c.conectado ? "#E0A800" : "#CC0000");
    EXPECT_EQ(Achar<QWidget>("shapeStatus")->toolTip().toStdString(),
              c.conectado ? "status conexão mensageria\nnenhuma base com mensageria" : "status conexão mensageria");
    // While connected only "PARAR" is open: starting, leaving and both groups of settings are shut
    // until the service stops.
    EXPECT_EQ(Botao("acnStart")->isEnabled(), !c.conectado);
    EXPECT_EQ(Botao("acnStop")->isEnabled(), c.conectado);
    EXPECT_EQ(Botao("actSair")->isEnabled(), !c.conectado);
    EXPECT_EQ(Achar<QGroupBox>("groupConfig1")->isEnabled(), !c.conectado);
    EXPECT_EQ(Achar<QGroupBox>("groupConfig2")->isEnabled(), !c.conectado);
  }
  // The working part is left marked as stopped before TearDown destroys the window.
  j.dm().SetStatusService(StatusServico::ssServicoParado);
}

// Green only while every plant is on the broker: one that refuses the
// login shows red, and its hint says why.
TEST_F(Janela, TheShapeShowsABrokerThatRefusesTheLogin) {
  test::PostgresCluster& pg = test::SharedCluster();
  const std::string db = test::FreshDatabase(pg, "cfgdot");
  // The settings write a server as "host,port", with a comma.
  const std::string servidor = "127.0.0.1," + std::to_string(pg.Port());
  // The process id in the name keeps this plant apart from those of other test runs.
  const std::string alias = "PLANTA_CFG" + std::to_string(getpid());
  data::Connection juv = data::Connection::Direct(test::PgParams(pg, db));
  // Registers one plant whose row points back to this same database, so a single database serves
  // both as the main one and as the plant.
  juv.Execute("insert into TDATABASE values (:ID, :DB, :U, :P, :S, :D, 0)",
              {{"ID", alias}, {"DB", db}, {"U", pg.Superuser()}, {"P", pg.Password()}, {"S", servidor}, {"D", "PG"}});
  // The broker knows one account. The file written below gives only a Senha, so the green at the
  // end also needs the default user to be this one.
  test::MosquittoBroker broker({{"vyn_mensageria", "certa"}});
  // senha is the broker's password; the database's own is right in both rounds, so only the broker
  // can refuse.
  auto ini = [&](const std::string& senha) {
    Ini("[BancoSql]\nDriverName=PG\nDataBase=" + db + "\nServer=" + servidor + "\nUser=" + pg.Superuser() +
        "\nPassword=" + pg.Password() + "\n[Mensageria]\nEndereco=127.0.0.1\nPorta=" +
        std::to_string(broker.Port()) + "\nSenha=" + senha + "\n");
  };
  auto dica = [&] { return Achar<QWidget>("shapeStatus")->toolTip().toStdString(); };
  ini("errada");
  TFMMain& j = Abrir();
  j.IniciarServicoWindows();
  // The connection is made off this thread. Each poll calls ActionList1Update, so that the hint
  // and the colour are those of the moment.
  EXPECT_TRUE(Ate([&] {
    j.ActionList1Update();
    return j.dm().Status() == StatusServico::ssConectado && dica().find("Conexão rejeitada") != std::string::npos;
  })) << dica() << "\n" << Log();
  EXPECT_EQ(Cor(), "#CC0000");
  // rfind(x, 0) == 0 means "starts with x": the search may match at position 0 only. The text
  // after the prefix is the broker's reason and is left open.
  EXPECT_EQ(dica().rfind("status conexão mensageria\n" + alias + ": Conexão rejeitada: ", 0), 0u) << dica();
  // Through the retries that follow, it stays red.
  for (int k = 0; k < 20; ++k) {
    QTest::qWait(50);
    j.ActionList1Update();
    EXPECT_EQ(Cor(), "#CC0000") << dica();
  }
  j.PararServicoWindows();
  // The stop ends in the background, and the file is changed for the second start only after it is
  // over.
  EXPECT_TRUE(Ate([&] { return !j.Ocupado(); }));
  j.ActionList1Update();
  EXPECT_EQ(Cor(), "#CC0000");
  // Once stopped, the hint no longer lists the plant, so an old refusal does not linger.
  EXPECT_EQ(dica(), "status conexão mensageria");
  // The file changes under the open window, which has no edits pending. The next start must use
  // the password now in the file and not put back the one read at opening.
  ini("certa");
  j.IniciarServicoWindows();
  EXPECT_TRUE(Ate([&] {
    j.ActionList1Update();
    return Cor() == "#009B00";
  })) << dica() << "\n" << Log();
  EXPECT_EQ(dica(), "status conexão mensageria\n" + alias + ": Conectado.");
  // Stopped and waited for, so no connection to the broker or the database is still in use when
  // they go away.
  j.PararServicoWindows();
  EXPECT_TRUE(Ate([&] { return !j.Ocupado(); }));
}

// Only the position decides: "cfg" as a later argument does not count. Case and surrounding blanks
// are ignored, as "CFG" and " cfg " show.
TEST_F(Janela, TheLiveStatusRunsOnlyForAFirstParameterCFG) {
  struct Caso {
    std::vector<std::string> argumentos;
    bool ativo;
  };
  const Caso casos[] = {{{"CFG"}, true},  {{" cfg "}, true},       {{"cfg", "logtela"}, true},
                        {{"logtela", "cfg"}, false}, {{"--config", "x", "cfg"}, false}, {{}, false}};
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.argumentos.empty() ? "none" : c.argumentos[0]);
    Abrir(c.argumentos);
    QTimer* timer = Achar<QTimer>("timerStatus");
    EXPECT_EQ(timer->isActive(), c.ativo);
    // The interval is set even when the timer does not run.
    EXPECT_EQ(timer->interval(), 2000);
  }
  Abrir({"cfg"});
  // ActionList1Update is left out on purpose here: the new text has to arrive through the timer
  // itself, so this can take up to its 2 seconds.
  janela_->dm().SetStatusService(StatusServico::ssConectando);
  EXPECT_TRUE(Ate([&] { return Achar<QLabel>("statusServico")->text() == "ssConectando"; }));
}

TEST_F(Janela, TheConnectionTestAgainstTheDatabaseTellsItsOutcome) {
  const test::PostgresCluster& pg = test::SharedCluster();
  const std::string db = test::FreshDatabase(test::SharedCluster(), "cfgtest");
  // Rewrites the whole file with the given database password, so right and wrong logins differ in
  // that value alone.
  auto ini = [&](const std::string& senha) {
    Ini("[BancoSql]\nDriverName=PG\nDataBase=" + db + "\nServer=127.0.0.1," + std::to_string(pg.Port()) +
        "\nUser=" + pg.Superuser() + "\nPassword=" + senha + "\n[Mensageria]\n");
  };
  ini(pg.Password());
  TFMMain& j = Abrir();
  // The test runs within the click: its box is already there when mouseClick returns.
  QTest::mouseClick(Botao("acnTestConnection"), Qt::LeftButton);
  ASSERT_EQ(caixas_.size(), 1u);
  EXPECT_EQ(caixas_[0], "|Conexão efetuada com sucesso!");
  // A wrong password typed in the window is saved first, then tried.
  Escrever("editSenha", "errada");
  // true shows the outcome in a box, false writes it to the log only. The return value is the same
  // in both.
  EXPECT_FALSE(j.TestConnection(true));
  ASSERT_EQ(caixas_.size(), 2u);
  EXPECT_EQ(caixas_[1].rfind("|Não conectou: ", 0), 0u) << caixas_[1];
  // The wrong password is saved even though it does not connect: a save checks the form of the
  // values, not whether they work.
  EXPECT_FALSE(j.ConfigHasChanged());
  // Silent: in the log instead of a box.
  EXPECT_FALSE(j.TestConnection(false));
  EXPECT_EQ(caixas_.size(), 2u);
  EXPECT_TRUE(Ate([&] { return Log().find("Não conectou ao banco de dados. ") != std::string::npos; })) << Log();
  // Blank data is not tried at all, and what is blank is named.
  Escrever("editSenha", "");
  EXPECT_FALSE(j.TestConnection(true));
  ASSERT_EQ(caixas_.size(), 3u);
  EXPECT_EQ(caixas_[2], "|É necessário informar os dados para a conexão com o banco de dados: Senha.");
  // The box names the field by its caption, "Senha"; the log names the key in the file,
  // "Password".
  EXPECT_TRUE(Ate([&] {
    return Log().find("É necessário informar os dados para a conexão com o banco de dados. Em branco em [BancoSql]: "
                      "Password") != std::string::npos;
  })) << Log();
  // Blank in the file, where the window refuses to blank them itself.
  Ini("[BancoSql]\nDriverName=PG\nDataBase=\nServer=127.0.0.1\nUser=\nPassword=\n[Mensageria]\n");
  // Cleared before opening, and one box is expected after the test: blank values in the file bring
  // none at opening.
  caixas_.clear();
  TFMMain& k = Abrir();
  EXPECT_FALSE(k.TestConnection(true));
  ASSERT_EQ(caixas_.size(), 1u);
  EXPECT_EQ(caixas_[0], "|É necessário informar os dados para a conexão com o banco de dados: Banco, Usuário, Senha.");
}

// Goes from failures with output, through refused questions, to a success and a failure without
// output. The counts of boxes and runs build on each other, so the order of the steps matters.
TEST_F(Janela, InstallAndUninstallRunTheServerAndShowWhyTheyFailed) {
  TFMMain& j = Abrir();
  codigoServidor_ = 1;
  saidaServidor_ = "VYNConnectServer: cannot write /etc/systemd/system/VYNConnectServerSvc.service: Permission denied";
  QTest::mouseClick(Botao("acnInstallService"), Qt::LeftButton);
  QTest::mouseClick(Botao("acnUninstallService"), Qt::LeftButton);
  // The install passes the window's settings file on, so that the service reads the same one; the
  // uninstall needs none. No unit exists here, hence no --force.
  EXPECT_EQ(execucoes_, (std::vector<std::string>{"/install --config " + ini_, "/uninstall"}));
  ASSERT_EQ(perguntas_.size(), 2u);
  EXPECT_EQ(perguntas_[1].rfind("Desinstalar Serviço|Remover o serviço VYNConnectServerSvc do sistema?", 0), 0u)
      << perguntas_[1];
  // Answered no: nothing runs.
  resposta_ = false;
  QTest::mouseClick(Botao("acnUninstallService"), Qt::LeftButton);
  QTest::mouseClick(Botao("acnInstallService"), Qt::LeftButton);
  // Still the two runs from before, while the questions went from 2 to 4.
  EXPECT_EQ(execucoes_.size(), 2u);
  EXPECT_EQ(perguntas_.size(), 4u);
  resposta_ = true;
  ASSERT_EQ(caixas_.size(), 2u);
  EXPECT_EQ(caixas_[0], "erro|" + saidaServidor_);
  codigoServidor_ = 0;
  saidaServidor_ = "removido";
  j.DesinstalarServico();
  // A successful uninstall opens no box: the count stays at the two failures.
  EXPECT_EQ(caixas_.size(), 2u);
  codigoServidor_ = 3;
  saidaServidor_ = "";
  // With no output to show, the box falls back to the exit code, so a failure is not an empty
  // message.
  j.InstalarServico();
  ASSERT_EQ(caixas_.size(), 3u);
  EXPECT_EQ(caixas_[2], "erro|código de saída 3");
}

// Opened on another file, the window never points the plant's unit at it
// unasked: it names the file and the unit it replaces, and shows the outcome.
TEST_F(Janela, InstallAsksNamingTheFileAndTheUnitItReplaces) {
  const fs::path unidades = pasta_ / "systemd";
  const std::string unidade = (unidades / "VYNConnectServerSvc.service").string();
  fs::create_directories(unidades);
  struct Caso {
    const char* nome;
    std::string unidadeAntes;  // empty: none
    std::string pergunta, argumentos;
  };
  // --force goes along exactly when a unit file is already there, even one that runs nothing, and
  // the question has by then named what is replaced. "[Unit]\n" has no command to run, hence "que
  // não executa nada".
  const std::vector<Caso> casos = {
      {"no unit", "",
       "Não há unidade instalada; será criada " + unidade + ".", "/install --config " + ini_},
      {"the plant's unit", SystemdUnitText("/opt/vyn/VYNConnectServer", "/etc/vyn/VYNConnectServer.ini"),
       "Substitui a unidade " + unidade + ", que executa /opt/vyn/VYNConnectServer com /etc/vyn/VYNConnectServer.ini.",
       "/install --config " + ini_ + " --force"},
      {"a unit that runs nothing", "[Unit]\n", "Substitui a unidade " + unidade + ", que não executa nada.",
       "/install --config " + ini_ + " --force"},
  };
  TFMMain& j = Abrir();
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    // fs::remove on a missing file just returns false, so the first round needs no check.
    fs::remove(unidade);
    if (!c.unidadeAntes.empty()) std::ofstream(unidade) << c.unidadeAntes;
    perguntas_.clear();
    execucoes_.clear();
    caixas_.clear();
    // Each case is first answered no, which must run nothing and show nothing, and then yes.
    resposta_ = false;
    QTest::mouseClick(Botao("acnInstallService"), Qt::LeftButton);
    ASSERT_EQ(perguntas_.size(), 1u);
    EXPECT_EQ(perguntas_[0], "Instalar Serviço|Instalar o serviço VYNConnectServerSvc com o arquivo de configuração " +
                                 ini_ + "? Ele passa a iniciar com o sistema.\n\n" + c.pergunta);
    EXPECT_TRUE(execucoes_.empty());
    EXPECT_TRUE(caixas_.empty());
    resposta_ = true;
    saidaServidor_ = "Installed service VYNConnectServerSvc:";
    j.InstalarServico();
    EXPECT_EQ(execucoes_, std::vector<std::string>{c.argumentos});
    // Unlike the uninstall, a successful install shows the server's output, under the action's
    // title.
    EXPECT_EQ(caixas_, std::vector<std::string>{"Instalar Serviço|" + saidaServidor_});
  }
  resposta_ = true;
}

TEST_F(Janela, AStartRetriesOffTheWindowsThreadUntilStopped) {
  // A database nobody answers on.
  Ini("[BancoSql]\nDriverName=PG\nDataBase=juv\nServer=127.0.0.1,1\nUser=u\nPassword=p\n");
  TFMMain& j = Abrir();
  QTest::mouseClick(Botao("acnStart"), Qt::LeftButton);
  // Two lines are needed to prove that it goes on retrying; the second search starts one past the
  // first match. The retries come every 50 ms, whatever the line says.
  EXPECT_TRUE(Ate([&] {
    const std::string log = Log();
    const size_t primeira = log.find("Serviço tentará iniciar novamente em 3 segundos...");
    return primeira != std::string::npos &&
           log.find("Serviço tentará iniciar novamente em 3 segundos...", primeira + 1) != std::string::npos;
  })) << Log();
  // The window keeps working meanwhile, and only PARAR is offered.
  j.ActionList1Update();
  // Busy covers the whole start, the waits between attempts included.
  EXPECT_TRUE(j.Ocupado());
  EXPECT_FALSE(Botao("acnStart")->isEnabled());
  EXPECT_TRUE(Botao("acnStop")->isEnabled());
  // The update above has enabled "PARAR"; a click on a disabled button would do nothing.
  QTest::mouseClick(Botao("acnStop"), Qt::LeftButton);
  EXPECT_TRUE(Ate([&] { return !j.Ocupado(); }));
  EXPECT_TRUE(Ate([&] { return Log().find("Parando serviço...") != std::string::npos; })) << Log();
  j.ActionList1Update();
  EXPECT_TRUE(Botao("acnStart")->isEnabled());
  EXPECT_FALSE(Botao("acnStop")->isEnabled());
}

TEST_F(Janela, ClosingRunsTheStopAction) {
  Ini("[BancoSql]\nDriverName=PG\nDataBase=juv\nServer=127.0.0.1,1\nUser=u\nPassword=p\n");
  TFMMain& j = Abrir();
  // The window is closed while the start is still failing and retrying, so close() meets a running
  // thread.
  j.IniciarServicoWindows();
  EXPECT_TRUE(Ate([&] { return Log().find("Iniciando serviço...") != std::string::npos; })) << Log();
  EXPECT_TRUE(j.close());
  EXPECT_FALSE(j.isVisible());
  // No Ate here: close() itself has to stop the work and wait for its end, or the thread would
  // outlive the window.
  EXPECT_FALSE(j.Ocupado());
  // The day's log file has the stop.
  const std::string dia = LogDoDia();
  EXPECT_NE(dia.find("Parando servi"), std::string::npos) << dia;
}

// The service's log hears only of what the window did: opening it, editing,
// testing nothing and closing it leave no line there.
TEST_F(Janela, ClosingAWindowThatStartedNothingWritesNothingToTheLog) {
  Ini("[BancoSql]\nDriverName=PG\nDataBase=juv\nServer=127.0.0.1,1\nUser=u\nPassword=p\n[Mensageria]\n");
  TFMMain& j = Abrir();
  Escrever("editUsuario", "operador");
  // An edit and a save belong to the window, not to the service: they leave no line either.
  EXPECT_TRUE(j.SaveConfig());
  EXPECT_TRUE(j.close());
  // The folder itself is missing, so the log was not even opened. Creating it ahead of need would
  // fail this.
  EXPECT_FALSE(fs::exists(pasta_ / "Log")) << Log();
  // Started, then stopped with PARAR: the stop is told once, by PARAR.
  TFMMain& k = Abrir();
  k.IniciarServicoWindows();
  EXPECT_TRUE(Ate([&] { return Log().find("Serviço tentará iniciar novamente") != std::string::npos; })) << Log();
  k.PararServicoWindows();
  EXPECT_TRUE(Ate([&] { return !k.Ocupado(); }));
  // By now the service is already stopped, and closing must not log a second stop.
  EXPECT_TRUE(k.close());
  const std::string dia = LogDoDia();
  size_t vezes = 0;
  // The file is in the ANSI code page: the ASCII part of the line.
  for (size_t at = dia.find("Parando servi"); at != std::string::npos; at = dia.find("Parando servi", at + 1))
    ++vezes;
  EXPECT_EQ(vezes, 1u) << dia;
}

TEST_F(Janela, SairWithUnsavedEditsAsksFirst) {
  const std::string original = "[BancoSql]\nServer=db.planta\n[Mensageria]\n";
  Ini(original);
  TFMMain& j = Abrir();
  // Nothing changed: no question.
  Escrever("editServidor", "db.planta");
  j.SaveConfig();
  EXPECT_TRUE(j.close());
  EXPECT_TRUE(perguntas_.empty());
  TFMMain& k = Abrir();
  Escrever("editServidor", "outro");
  resposta_ = false;
  k.ActionList1Update();
  QTest::mouseClick(Botao("actSair"), Qt::LeftButton);
  // Answered no, the window stays open with the edit still in its field, so the user can save it.
  ASSERT_EQ(perguntas_.size(), 1u);
  EXPECT_EQ(perguntas_[0], "Sair|As alterações da configuração não foram gravadas. Sair sem gravá-las?");
  EXPECT_TRUE(k.isVisible());
  EXPECT_EQ(Campo("editServidor")->text().toStdString(), "outro");
  resposta_ = true;
  QTest::mouseClick(Botao("actSair"), Qt::LeftButton);
  EXPECT_EQ(perguntas_.size(), 2u);
  // Answered yes, it closes and drops the edit: "outro" never reaches the file.
  EXPECT_FALSE(k.isVisible());
  EXPECT_EQ(Arquivo(), original);
}

TEST_F(Janela, AValueAFieldCannotTakeIsRefusedNamingItAndNothingIsWritten) {
  const std::string original = "[BancoSql]\nServer=db.planta\n\n[Mensageria]\nEndereco=broker.planta\nPorta=1884\n";
  struct Caso {
    const char* campo;
    const char* texto;
    const char* caixa;
  };
  // A port must be a whole number from 1 to 65535, so 0 and 70000 fall just outside in kind. A
  // server may carry a port after a comma, and both halves are checked. Blanks alone count as
  // empty. The texts here are compared as prefixes.
  const Caso casos[] = {
      {"editPorta", "12ab", "Porta (Mensageria): \"12ab\" não é uma porta; informe um número de 1 a 65535."},
      {"editPorta", "0", "Porta (Mensageria): \"0\" não é uma porta"},
      {"editPorta", "70000", "Porta (Mensageria): \"70000\" não é uma porta"},
      {"editPorta", "", "Porta (Mensageria): \"\" não é uma porta"},
      {"editServidor", "", "Servidor (banco de dados): informe o servidor do banco de dados."},
      {"editServidor", "   ", "Servidor (banco de dados): informe"},
      {"editServidor", "db.planta,abc",
       "Servidor (banco de dados): \"db.planta,abc\" não tem uma porta de 1 a 65535 depois da vírgula."},
      {"editServidor", ",1433", "Servidor (banco de dados): \",1433\" não tem o nome do servidor."},
      {"editUsuario", "", "Usuário (banco de dados): informe o usuário do banco de dados."},
      {"editUsuario", " ", "Usuário (banco de dados): informe"},
      {"editBanco", "", "Banco (banco de dados): informe o nome do banco de dados."},
      {"editEndereco", "", "Endereço (Mensageria): informe o endereço da mensageria."},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(std::string(c.campo) + " \"" + c.texto + "\"");
    Ini(original);
    caixas_.clear();
    TFMMain& j = Abrir();
    // A good change beside: not written either.
    Escrever(std::string(c.campo) == "editBanco" ? "editUsuario" : "editBanco", "OUTRO");
    Escrever(c.campo, QString::fromUtf8(c.texto));
    // "Gravar configurações" is hidden until the update sees a change, so it has to run before the
    // click.
    j.ActionList1Update();
    QTest::mouseClick(Botao("actSaveConfig"), Qt::LeftButton);
    ASSERT_EQ(caixas_.size(), 1u);
    EXPECT_EQ(caixas_[0].rfind(std::string("Configuração não gravada|") + c.caixa, 0), 0u) << caixas_[0];
    EXPECT_EQ(Arquivo(), original);
    EXPECT_NE(Status(), "Configuração salva.");
    // The edits stay pending after the refusal, so nothing the user typed is lost.
    EXPECT_TRUE(j.ConfigHasChanged());
    // INICIAR and the connection test save first: they stop there too.
    j.IniciarServicoWindows();
    EXPECT_FALSE(j.Ocupado());
    EXPECT_FALSE(j.TestConnection(false));
    // One box for the save, one for the start and one for the connection test: a refused value
    // opens a box even when the test was asked to be silent.
    EXPECT_EQ(caixas_.size(), 3u);
    EXPECT_EQ(Arquivo(), original);
  }
  // A good port is saved, and only it.
  Ini(original);
  TFMMain& j = Abrir();
  Escrever("editPorta", "8883");
  EXPECT_TRUE(j.SaveConfig());
  EXPECT_EQ(Status(), "Configuração salva.");
  // Only 1884 has become 8883; the blank line and the order are as before.
  EXPECT_EQ(Arquivo(), "[BancoSql]\nServer=db.planta\n\n[Mensageria]\nEndereco=broker.planta\nPorta=8883\n");
}

// What cannot be read is said at opening. After a lost key a save waits
// until every protected value was typed again (a new key would leave the
// others unreadable for good); then the routing and the limits stay.
TEST_F(Janela, AfterALostKeyASaveWaitsUntilEveryPasswordIsTypedAgain) {
  // Two protected values, Password and Senha, plus a routing list and limits for which the window
  // has no fields. Those last must survive the mending.
  ServerSettings plant;
  plant.driverName = "PG";
  plant.server = "db.planta";
  plant.password = "db-senha-1";
  plant.endereco = "broker.planta";
  plant.senha = "mq-senha-2";
  plant.routerIds = {"ROUTER1"};
  plant.maxSemRota = 500;
  plant.maxHandlers = 16;
  plant.stopTimeoutSeconds = 7;
  // The key lies beside the settings file, so each test folder has a key of its own.
  const std::string key = (pasta_ / "VYNConnectServer.key").string();
  struct Caso {
    const char* nome;
    std::function<void()> estragar;
  };
  // Two ways to lose the passwords: the key is gone, or it is there but refused for its
  // permissions. They end differently, as a missing key can be made anew.
  const Caso casos[] = {
      {"key file missing", [&] { fs::remove(key); }},
      {"key file readable by others", [&] { fs::permissions(key, fs::perms(0644)); }},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    // File and key go together, so SaveSettings starts afresh and the permissions changed in one
    // round do not reach the next.
    fs::remove(ini_);
    fs::remove(key);
    SaveSettings(ini_, plant);
    const std::string antes = Arquivo();
    c.estragar();
    caixas_.clear();
    TFMMain& j = Abrir();
    ASSERT_EQ(caixas_.size(), 1u);
    EXPECT_EQ(caixas_[0].rfind("Configuração incompleta|Não foi possível ler toda a configuração de " + ini_ + ":", 0),
              0u)
        << caixas_[0];
    EXPECT_NE(caixas_[0].find("[BancoSql] Password"), std::string::npos) << caixas_[0];
    EXPECT_NE(caixas_[0].find("[Mensageria] Senha"), std::string::npos) << caixas_[0];
    // Both passwords contain "senha-" in small letters, which the captions do not, so one search
    // finds either.
    EXPECT_EQ(caixas_[0].find("senha-"), std::string::npos) << "a secret in the box";
    // What could be read is shown.
    EXPECT_EQ(Campo("editServidor")->text().toStdString(), "db.planta");
    EXPECT_EQ(Campo("editEndereco")->text().toStdString(), "broker.planta");
    EXPECT_EQ(Campo("editSenha")->text().toStdString(), "");
    // A save would leave a password under a key nobody has: refused until
    // both are typed again, as the box at opening said.
    const std::string digitar = "As senhas protegidas não podem ser lidas com a chave atual. Para gravar a "
                                "configuração, digite de novo: ";
    EXPECT_NE(caixas_[0].find(digitar + "Senha (banco de dados), Senha (Mensageria)."), std::string::npos)
        << caixas_[0];
    // An edit that has nothing to do with the passwords is held back as well: the whole save
    // waits.
    Escrever("editUsuario", "operador");
    EXPECT_FALSE(j.SaveConfig());
    ASSERT_EQ(caixas_.size(), 2u);
    EXPECT_EQ(caixas_[1], "Configuração não gravada|" + digitar + "Senha (banco de dados), Senha (Mensageria).");
    // The list in the message shrinks as the passwords are typed: two names before this, one after
    // it.
    Escrever("editSenha", "db-senha-3");
    EXPECT_FALSE(j.SaveConfig());
    ASSERT_EQ(caixas_.size(), 3u);
    EXPECT_EQ(caixas_[2], "Configuração não gravada|" + digitar + "Senha (Mensageria).");
    EXPECT_EQ(Arquivo(), antes);
    Escrever("editSenhaMensageria", "mq-senha-4");
    if (std::string(c.nome) == "key file readable by others") {
      // The key is there but refused, and never replaced.
      EXPECT_FALSE(j.SaveConfig());
      ASSERT_EQ(caixas_.size(), 4u);
      EXPECT_EQ(caixas_[3].rfind("erro|A configuração não foi gravada: ", 0), 0u) << caixas_[3];
      EXPECT_EQ(Arquivo(), antes);
      continue;
    }
    EXPECT_TRUE(j.SaveConfig());
    EXPECT_EQ(Status(), "Configuração salva.");
    // The service reads it whole again, the routing and limits kept.
    ServerSettings esperado = plant;
    esperado.user = "operador";
    esperado.password = "db-senha-3";
    esperado.senha = "mq-senha-4";
    EXPECT_EQ(LoadSettings(ini_), esperado);
  }
  // One the window has no field for: to be written in the file again.
  fs::remove(ini_);
  fs::remove(key);
  // This value is protected too, but has no field, so typing both passwords again is not enough.
  plant.anexosFactoryLogin = "fabrica-login-5";
  SaveSettings(ini_, plant);
  const std::string antes = Arquivo();
  fs::remove(key);
  caixas_.clear();
  TFMMain& j = Abrir();
  Escrever("editSenha", "db-senha-3");
  Escrever("editSenhaMensageria", "mq-senha-4");
  EXPECT_FALSE(j.SaveConfig());
  // One box from the opening and one from the refused save.
  ASSERT_EQ(caixas_.size(), 2u);
  EXPECT_EQ(caixas_[1], "Configuração não gravada|As senhas protegidas não podem ser lidas com a chave atual. Para "
                        "gravar a configuração, escreva de novo no arquivo, em texto claro (o serviço as protege ao "
                        "iniciar): [Anexos] FactoryLogin.");
  EXPECT_EQ(Arquivo(), antes);
}

// A value the service refuses is shown as the file holds it, named at
// opening, and a save waits for a good one.
TEST_F(Janela, APortTheServiceRefusesIsShownAsItStandsAndMustBeMended) {
  // Two values out of range, with different weight: the port stops a save, while MaxHandlers has a
  // fallback of 64 and no field here.
  const std::string original = "[BancoSql]\nServer=db.planta\n[Mensageria]\nEndereco=127.0.0.1\nPorta=abc\n"
                               "[Servidor]\nMaxHandlers=-5\n";
  Ini(original);
  TFMMain& j = Abrir();
  // Shown as written. Putting 1883 in its place would hide the mistake and could save a port
  // nobody chose.
  EXPECT_EQ(Campo("editPorta")->text().toStdString(), "abc");
  ASSERT_EQ(caixas_.size(), 1u);
  for (const std::string parte : {"Configuração incompleta|", "[Mensageria] Porta: \"abc\" não é uma porta de 1 a 65535",
                                  "[Servidor] MaxHandlers: \"-5\" não é um número de 1 a 1048576; usado 64"})
    EXPECT_NE(caixas_[0].find(parte), std::string::npos) << parte << "\n" << caixas_[0];
  // The edit is elsewhere, but the bad port still stops the save although it was not touched.
  Escrever("editServidor", "db2.planta");
  EXPECT_FALSE(j.SaveConfig());
  ASSERT_EQ(caixas_.size(), 2u);
  EXPECT_EQ(caixas_[1], "Configuração não gravada|Porta (Mensageria): \"abc\" não é uma porta; informe um número de 1 "
                        "a 65535.");
  EXPECT_EQ(Arquivo(), original);
  // Even the default port is written, over the text.
  Escrever("editPorta", "1883");
  EXPECT_TRUE(j.SaveConfig());
  // The window does not mend what it has no field for: MaxHandlers=-5 stays in the file.
  EXPECT_EQ(Arquivo(), "[BancoSql]\nServer=db2.planta\n[Mensageria]\nEndereco=127.0.0.1\nPorta=1883\n"
                       "[Servidor]\nMaxHandlers=-5\n");
  // Mistakes the service gets past are said too, in a box of their own.
  caixas_.clear();
  Abrir();
  // With the port mended, the title changes from "Configuração incompleta" to "Configuração com
  // erros": what is left does not stop the service.
  ASSERT_EQ(caixas_.size(), 1u);
  EXPECT_EQ(caixas_[0], "Configuração com erros|O arquivo de configuração " + ini_ +
                            " tem erros; o serviço usa o valor indicado no lugar de cada um:\n- [Servidor] MaxHandlers: "
                            "\"-5\" não é um número de 1 a 1048576; usado 64");
}

// Every mistake the opening finds in the file is in its box and, with or
// without "logtela", in the log tab (the day's log is the service's): unknown and doubled
// keys with the one meant, an unknown section, a line without its "=" by
// its first word only. One the service refuses is said as such.
TEST_F(Janela, AtOpeningEverySettingsMistakeIsInTheBoxAndInTheLogTab) {
  // The warnings name lines by number. Counting from 1, the Password line is the 3rd and the two
  // Porta lines are the 8th and 9th; adding or moving a line here changes the expected texts.
  Ini("[BancoSql]\nServer=db.planta\nPassword segredo-do-banco\n[Mensageria]\nEndereco=127.0.0.1\n"
      "Endereço=outro\nProta=21883\nPorta=1883\nPorta=1883\n[Servidores]\nMaxHandlers=3\n");
  const std::string arquivo = "arquivo de configuração " + ini_ + ": ";
  const std::vector<std::string> avisos = {
      "linha 3: \"Password ...\" não é chave, seção nem comentário; ignorada",
      "[Mensageria] Endereço: chave desconhecida, ignorada (Endereco?)",
      "[Mensageria] Prota: chave desconhecida, ignorada (Porta?)",
      "[Mensageria] Porta: repetida na linha 9; vale a da linha 8",
      "[Servidores]: seção desconhecida, ignorada (Servidor?)"};
  for (const std::vector<std::string>& argumentos : {std::vector<std::string>{"cfg"}, {"cfg", "logtela"}}) {
    SCOPED_TRACE(argumentos.size() == 1 ? "without logtela" : "with logtela");
    caixas_.clear();
    // Removed in each round, so the check at the end proves that this opening wrote no log file.
    fs::remove_all(pasta_ / "Log");
    Abrir(argumentos);
    ASSERT_EQ(caixas_.size(), 1u);
    EXPECT_EQ(caixas_[0].rfind("Configuração com erros|", 0), 0u) << caixas_[0];
    // The wait is for the last warning; the earlier ones are then checked without waiting, so the
    // order of the list matters.
    EXPECT_TRUE(Ate([&] { return Log().find(arquivo + avisos.back()) != std::string::npos; })) << Log();
    for (const std::string& a : avisos) {
      EXPECT_NE(caixas_[0].find("\n- " + a), std::string::npos) << a << "\n" << caixas_[0];
      EXPECT_NE(Log().find(arquivo + a), std::string::npos) << a << "\n" << Log();
    }
    // Each once, in the tab too.
    const std::string tab = Log();
    // The first and the last match are at the same place, so the warning is there exactly once.
    EXPECT_EQ(tab.find(arquivo + avisos[0]), tab.rfind(arquivo + avisos[0])) << tab;
    EXPECT_EQ(Campo("editPorta")->text().toStdString(), "1883");
    EXPECT_EQ(Campo("editEndereco")->text().toStdString(), "127.0.0.1");
    // The line without "=" holds a password after its first word. Only that word may be quoted, in
    // the box and in the tab alike.
    for (const std::string& texto : {caixas_[0], Log()}) EXPECT_EQ(texto.find("segredo"), std::string::npos) << texto;
    EXPECT_FALSE(fs::exists(pasta_ / "Log"));
  }
  // A misspelt key of the connection without the right one: the service
  // refuses the file, and the window says so.
  Ini("[BancoSql]\nServidor=127.0.0.1,29999\n[Mensageria]\n");
  caixas_.clear();
  Abrir({"cfg"});
  const std::string recusa = "arquivo de configuração inválido: " + ini_ +
                             ": [BancoSql] Servidor: chave desconhecida (Server?); sem Server valeria o padrão "
                             "\"LOCALHOST\\SQLEXPRESS\"";
  ASSERT_EQ(caixas_.size(), 1u);
  EXPECT_EQ(caixas_[0].rfind("Configuração incompleta|", 0), 0u) << caixas_[0];
  EXPECT_NE(caixas_[0].find(recusa), std::string::npos) << caixas_[0];
  EXPECT_TRUE(Ate([&] { return Log().find("Configuração inválida em " + ini_ + ": " + recusa) != std::string::npos; }))
      << Log();
}

// Beside a server that runs on the same file (the service), the status
// says so rather than this window's "ssIndefinido", and a save tells that
// the service keeps what it read until it is restarted.
TEST_F(Janela, BesideARunningServiceTheStatusSaysSoAndASaveTellsItKeepsTheOldValues) {
  Ini("[BancoSql]\nServer=db.planta\n[Mensageria]\n");
  // The lock below is taken by this same process, so the pid told is the test's own.
  const std::string servico =
      "Configuração salva|O VYNConnectServer que está em execução com este arquivo (pid " + std::to_string(getpid()) +
      ") segue com os valores anteriores até ser reiniciado (systemctl restart VYNConnectServerSvc).";
  {
    // Holding the lock is what makes a server count as running on this file; it ends with the
    // block.
    SettingsLock outro(ini_);
    TFMMain& j = Abrir({"cfg"});
    // Already there when the window opens, with no wait for the timer's first tick.
    EXPECT_EQ(Achar<QLabel>("statusServico")->text().toStdString(),
              "serviço em execução (pid " + std::to_string(getpid()) + ")");
    Escrever("editUsuario", "operador");
    EXPECT_TRUE(j.SaveConfig());
    EXPECT_EQ(caixas_, std::vector<std::string>{servico});
  }
  // Once it has stopped: the window's own status, and a save says nothing more.
  EXPECT_TRUE(Ate([&] { return Achar<QLabel>("statusServico")->text() == "ssIndefinido"; }));
  caixas_.clear();
  Escrever("editUsuario", "outro");
  // The reference from Abrir went out of scope with the block; the window itself is still open.
  EXPECT_TRUE(janela_->SaveConfig());
  EXPECT_TRUE(caixas_.empty()) << caixas_[0];
}

TEST_F(Janela, AFileThatIsNoSettingsFileIsSaidAndNeverWrittenInto) {
  // The same table of invalid files, with the message for each, comes from the shared test
  // support, so the window is held to the wording kept there.
  for (const test::InvalidSettings& c : test::InvalidSettingsFiles()) {
    SCOPED_TRACE(c.name);
    Ini(c.bytes);
    caixas_.clear();
    TFMMain& j = Abrir();
    const std::string mensagem = test::InvalidSettingsMessage(ini_, c);
    ASSERT_EQ(caixas_.size(), 1u);
    EXPECT_NE(caixas_[0].find(mensagem), std::string::npos) << caixas_[0];
    // Nothing usable was read, so the fields show the defaults.
    EXPECT_EQ(Campo("editServidor")->text().toStdString(), "LOCALHOST\\SQLEXPRESS");
    Escrever("editServidor", "db.planta");
    // The value typed is good; the file is the reason. Writing into it could destroy something
    // that is not a settings file at all.
    EXPECT_FALSE(j.SaveConfig());
    ASSERT_EQ(caixas_.size(), 2u);
    EXPECT_EQ(caixas_[1], "erro|A configuração não foi gravada: " + mensagem);
    EXPECT_NE(Status(), "Configuração salva.");
    EXPECT_EQ(Arquivo(), c.bytes);
  }
}

TEST_F(Janela, ASaveKeepsTheFilesEncodingAndLineEnds) {
  struct Caso {
    const char* nome;
    std::string antes, depois;
  };
  // The literals are split after \xE1 and \xA1 because a hex escape takes every hex digit that
  // follows, and the b of "brica" is one. The o after \xE3 and \xA3 is not, so those need no
  // split.
  const Caso casos[] = {
      {"Windows-1252 with CRLF", "; f\xE1" "brica\r\n[BancoSql]\r\nDataBase=F\xE1" "brica\r\nUser=sa\r\n",
       "; f\xE1" "brica\r\n[BancoSql]\r\nDataBase=F\xE1" "brica\r\nUser=Jo\xE3o\r\n"},
      {"UTF-8 with LF", "; f\xC3\xA1" "brica\n[BancoSql]\nDataBase=F\xC3\xA1" "brica\nUser=sa\n",
       "; f\xC3\xA1" "brica\n[BancoSql]\nDataBase=F\xC3\xA1" "brica\nUser=Jo\xC3\xA3o\n"},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    Ini(c.antes);
    TFMMain& j = Abrir();
    // Both files show the same text, whatever bytes they hold it in.
    EXPECT_EQ(Campo("editBanco")->text().toStdString(), "F\xC3\xA1" "brica");
    Escrever("editUsuario", QString::fromUtf8("Jo\xC3\xA3o"));
    EXPECT_TRUE(j.SaveConfig());
    // The new ã is one byte, E3, in the first file and two, C3 A3, in the second: the typed text
    // follows the encoding of the file, not the other way round.
    EXPECT_EQ(Arquivo(), c.depois);
  }
}

// A button that moved when another appeared could be clicked by mistake, so the place of "Gravar
// configurações" is kept while it is hidden.
TEST_F(Janela, TheButtonsKeepTheirPlacesWhenGravarAppears) {
  TFMMain& j = Abrir();
  j.ActionList1Update();
  // Qt lays widgets out when it handles events, so without this the positions read could be old
  // ones.
  QApplication::processEvents();
  auto lugares = [&] {
    std::vector<QRect> r;
    // The hidden button is measured too: it has its final place before it is shown.
    for (const char* b : {"actSair", "acnInstallService", "acnUninstallService", "actSaveConfig"})
      r.push_back(Botao(b)->geometry());
    return r;
  };
  const std::vector<QRect> antes = lugares();
  Escrever("editUsuario", "x");
  j.ActionList1Update();
  QApplication::processEvents();
  EXPECT_TRUE(Botao("actSaveConfig")->isVisible());
  EXPECT_EQ(lugares(), antes);
}

TEST_F(Janela, AtItsSmallestNothingIsCut) {
  TFMMain& j = Abrir();
  // Smaller than the window allows: Qt raises the size to the minimum, and that is the size under
  // test.
  j.resize(300, 200);
  // A page that is not current may not have been laid out yet, so the settings page is brought to
  // the front before its fields are measured.
  Achar<QTabWidget>("pageControl")->setCurrentIndex(1);
  QApplication::processEvents();
  EXPECT_GE(j.width(), j.minimumWidth());
  EXPECT_GE(j.height(), j.minimumHeight());
  std::vector<QWidget*> controles;
  for (QPushButton* b : j.findChildren<QPushButton*>()) controles.push_back(b);
  for (QLineEdit* e : j.findChildren<QLineEdit*>()) controles.push_back(e);
  for (QWidget* w : controles) {
    SCOPED_TRACE(w->objectName().toStdString());
    EXPECT_GE(w->width(), w->minimumSizeHint().width());
    EXPECT_GE(w->height(), w->minimumSizeHint().height());
    // Stricter for buttons: the full sizeHint, which has room for the whole caption.
    if (QPushButton* b = qobject_cast<QPushButton*>(w)) EXPECT_GE(b->width(), b->sizeHint().width());
    // Wholly inside the window.
    const QRect dentro(w->mapTo(&j, QPoint(0, 0)), w->size());
    EXPECT_TRUE(j.rect().contains(dentro)) << dentro.x() << "," << dentro.y() << " " << dentro.width() << "x"
                                           << dentro.height();
  }
}

// Without --config the window edits the file the service uses: the one the
// install put under /etc when it is there, else the server's own beside it.
TEST(JanelaArquivo, WithoutConfigTheInstalledFileWhenThereIsOne) {
  // A plain TEST without the fixture, so it makes its folder and removes it itself.
  const fs::path pasta = fs::temp_directory_path() / ("vyn_cfg_arquivo_" + std::to_string(getpid()));
  fs::remove_all(pasta);
  fs::create_directories(pasta / "etc");
  // "bin" is not created: the path is worked out from the program's own path, whether or not a
  // file is there.
  const std::string exe = (pasta / "bin" / "VYNConnectServerCfg").string();
  const std::string instalado = (pasta / "etc" / "VYNConnectServer.ini").string();
  EXPECT_EQ(ArquivoPadraoDaJanela(exe, instalado), (pasta / "bin" / "VYNConnectServer.ini").string());
  // Its existence alone changes the answer; the same call gave the other path two lines above.
  std::ofstream(instalado) << "[BancoSql]\n";
  EXPECT_EQ(ArquivoPadraoDaJanela(exe, instalado), instalado);
  EXPECT_EQ(std::string(kArquivoInstalado), "/etc/vyn/VYNConnectServer.ini");
  fs::remove_all(pasta);
}

// One server per settings file: the window's INICIAR is refused while
// another holds it, and holds it itself while its working part runs.
TEST_F(Janela, IniciarIsRefusedWhileAnotherServerUsesTheSettingsFile) {
  // Again a database that refuses at once, so the start stays in its retries and keeps the file in
  // use until it is stopped.
  Ini("[BancoSql]\nDriverName=PG\nDataBase=juv\nServer=127.0.0.1,1\nUser=u\nPassword=p\n[Mensageria]\n");
  const std::string antes = Arquivo();
  TFMMain& j = Abrir();
  {
    // Plays the other server, and is released at the end of the block so that the second click can
    // succeed.
    SettingsLock outro(ini_);
    QTest::mouseClick(Botao("acnStart"), Qt::LeftButton);
    ASSERT_EQ(caixas_.size(), 1u);
    EXPECT_EQ(caixas_[0], "erro|outra instância do VYNConnectServer já usa " + ini_ + " (pid " +
                              std::to_string(getpid()) + ")");
    EXPECT_FALSE(j.Ocupado());
    // The refusal comes before the working part starts, so there is no start line to take back.
    EXPECT_EQ(Log().find("Iniciando serviço..."), std::string::npos) << Log();
  }
  QTest::mouseClick(Botao("acnStart"), Qt::LeftButton);
  EXPECT_TRUE(Ate([&] { return Log().find("Iniciando serviço...") != std::string::npos; })) << Log();
  // The lock is the window's now, and a second one on the same file throws even within one
  // process.
  EXPECT_THROW({ SettingsLock outro(ini_); }, SettingsInUse);
  j.ActionList1Update();
  QTest::mouseClick(Botao("acnStop"), Qt::LeftButton);
  // The file is released only when the work has ended, so this polls by trying to take the lock. A
  // try that succeeds gives it back on return.
  EXPECT_TRUE(Ate([&] {
    j.ActionList1Update();
    try {
      SettingsLock depois(ini_);
      return true;
    } catch (const SettingsInUse&) {
      return false;
    }
  }));
  // A start saves first, but with nothing changed it leaves the file byte for byte as it was.
  EXPECT_EQ(Arquivo(), antes);
}

}  // namespace
}  // namespace vyn
