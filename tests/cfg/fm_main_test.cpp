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
#include "support/database_helpers.h"
#include "support/fixtures.h"
#include "support/invalid_settings.h"
#include "support/janela.h"

namespace vyn {
namespace {

namespace fs = std::filesystem;
using test::Ate;

class Janela : public ::testing::Test {
 protected:
  void SetUp() override {
    test::Aplicacao();
    pasta_ = fs::temp_directory_path() / ("vyn_cfg_" + std::to_string(getpid()) + "_" +
                                          ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(pasta_);
    fs::create_directories(pasta_);
    ini_ = (pasta_ / "VYNConnectServer.ini").string();
  }
  void TearDown() override {
    janela_.reset();
    fs::remove_all(pasta_);
  }

  TFMMain& Abrir(std::vector<std::string> argumentos = {"cfg", "logtela"}) {
    TFMMain::Opcoes o;
    o.argumentos = std::move(argumentos);
    o.configPath = ini_;
    o.logFolder = (pasta_ / "Log").string();
    o.executavelServidor = "/bin/false";
    o.informar = [this](const QString& titulo, const QString& texto) {
      caixas_.push_back(titulo.toStdString() + "|" + texto.toStdString());
    };
    o.perguntar = [this](const QString& titulo, const QString& texto) {
      perguntas_.push_back(titulo.toStdString() + "|" + texto.toStdString());
      return resposta_;
    };
    o.executarServidor = [this](const QStringList& args, QString& saida) {
      execucoes_.push_back(args.join(' ').toStdString());
      saida = QString::fromUtf8(saidaServidor_.c_str());
      return codigoServidor_;
    };
    o.mensagemSalva = std::chrono::milliseconds(200);
    o.retryInterval = std::chrono::milliseconds(50);
    janela_ = std::make_unique<TFMMain>(std::move(o));
    janela_->show();
    return *janela_;
  }
  template <class W>
  W* Achar(const char* nome) {
    W* w = janela_->findChild<W*>(nome);
    EXPECT_NE(w, nullptr) << nome;
    return w;
  }
  QLineEdit* Campo(const char* nome) { return Achar<QLineEdit>(nome); }
  QPushButton* Botao(const char* nome) { return Achar<QPushButton>(nome); }
  std::string Log() { return Achar<QTextEdit>("logTela")->toPlainText().toStdString(); }
  std::string Arquivo() const {
    std::ifstream in(ini_, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  std::string Cor() { return Achar<QWidget>("shapeStatus")->property("cor").value<QColor>().name().toUpper().toStdString(); }
  void Escrever(const char* campo, const QString& texto) {
    QLineEdit* e = Campo(campo);
    e->selectAll();
    if (texto.isEmpty()) QTest::keyClick(e, Qt::Key_Backspace);
    // Qt's key table knows ASCII only: other letters go as typed text.
    for (const QChar ch : texto) {
      if (ch.unicode() < 0x80) QTest::keyClick(e, ch.toLatin1());
      else QTest::sendKeyEvent(QTest::Click, e, Qt::Key_unknown, QString(ch), Qt::NoModifier);
    }
  }
  void Ini(const std::string& texto) { std::ofstream(ini_, std::ios::binary) << texto; }
  std::string Status() { return Achar<QLabel>("statusMensagem")->text().toStdString(); }

  fs::path pasta_;
  std::string ini_;
  std::unique_ptr<TFMMain> janela_;
  std::vector<std::string> caixas_, execucoes_, perguntas_;
  bool resposta_ = true;
  std::string saidaServidor_;
  int codigoServidor_ = 0;
};

TEST_F(Janela, TheCaptionsFieldsAndDefaultsOfAMissingFile) {
  TFMMain& j = Abrir();
  EXPECT_EQ(j.windowTitle().toStdString(), GetNomeVersao());
  EXPECT_EQ(Achar<QLabel>("logo")->text().toStdString(), "VYN Connect Server");
  EXPECT_EQ(Achar<QWidget>("shapeStatus")->toolTip().toStdString(), "status conexão mensageria");
  // The band closes with its second image, after "PARAR".
  QLabel* imagem = Achar<QLabel>("imagem");
  EXPECT_FALSE(imagem->pixmap().isNull());
  QBoxLayout* topo = nullptr;
  for (QBoxLayout* l : janela_->findChildren<QBoxLayout*>())
    if (l->indexOf(imagem) >= 0) topo = l;
  ASSERT_NE(topo, nullptr);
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
  EXPECT_FALSE(fs::exists(ini_));
}

TEST_F(Janela, EditsAndADriverChoiceMarkTheSettingsChangedAndSavingProtectsThePasswords) {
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
    j.SaveConfig();
    EXPECT_FALSE(j.ConfigHasChanged());
    Escrever(c.campo, QString::fromUtf8(c.texto));
    EXPECT_TRUE(j.ConfigHasChanged());
  }
  j.ActionList1Update();
  EXPECT_TRUE(Botao("actSaveConfig")->isVisible());
  QTest::mouseClick(Botao("actSaveConfig"), Qt::LeftButton);
  EXPECT_FALSE(j.ConfigHasChanged());
  j.ActionList1Update();
  EXPECT_FALSE(Botao("actSaveConfig")->isVisible());
  EXPECT_EQ(Achar<QLabel>("statusMensagem")->text().toStdString(), "Configuração salva.");
  EXPECT_TRUE(Ate([&] { return Achar<QLabel>("statusMensagem")->text().isEmpty(); }));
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
  EXPECT_EQ(texto.find("s3nh@"), std::string::npos) << texto;
  EXPECT_NE(texto.find("Password=protegido:"), std::string::npos) << texto;
  EXPECT_NE(texto.find("; comentário do administrador"), std::string::npos);
  EXPECT_EQ(s.routerIds, std::vector<std::string>{"ROUTER1"});
  // Choosing a driver is a change too.
  QComboBox* driver = Achar<QComboBox>("editDriver");
  driver->setFocus();
  QTest::keyClick(driver, Qt::Key_Down);
  EXPECT_EQ(driver->currentText().toStdString(), "PG");
  EXPECT_TRUE(j.ConfigHasChanged());
  j.SaveConfig();
  EXPECT_EQ(LoadSettings(ini_).driverName, "PG");
}

TEST_F(Janela, SavingWritesTheKeysTheFileHeldAndThoseTheUserChangedOnly) {
  Ini("; comentário\n[BancoSql]\nDriverName=MSSQL\nUser=sa\n");
  TFMMain& j = Abrir();
  Escrever("editServidor", "db.planta");
  j.SaveConfig();
  const std::string texto = Arquivo();
  for (const char* linha : {"; comentário", "DriverName=MSSQL", "User=sa", "Server=db.planta"})
    EXPECT_NE(texto.find(linha), std::string::npos) << linha << "\n" << texto;
  for (const char* ausente : {"DataBase", "Password", "[Mensageria]", "Porta", "[Servidor]", "[Anexos]",
                              "[SuporteRemoto]", "[Framework]"})
    EXPECT_EQ(texto.find(ausente), std::string::npos) << ausente << "\n" << texto;
  EXPECT_EQ(LoadSettings(ini_).dataBase, "JUV");
}

TEST_F(Janela, ADriverNameTheWindowDoesNotOfferIsShownAndKept) {
  Ini("[BancoSql]\nDriverName=FB\nDataBase=X\n");
  TFMMain& j = Abrir();
  QComboBox* driver = Achar<QComboBox>("editDriver");
  EXPECT_EQ(driver->currentText().toStdString(), "FB");
  EXPECT_EQ(driver->count(), 3);
  Escrever("editBanco", "Y");
  j.SaveConfig();
  const ServerSettings s = LoadSettings(ini_);
  EXPECT_EQ(s.driverName, "FB");
  EXPECT_EQ(s.dataBase, "Y");
}

TEST_F(Janela, TheActionsAndTheShapeFollowTheWorkingPartsStatus) {
  TFMMain& j = Abrir();
  struct Caso {
    StatusServico status;
    bool conectado;
  };
  for (const Caso& c : {Caso{StatusServico::ssConectado, true}, Caso{StatusServico::ssServicoParado, false},
                        Caso{StatusServico::ssConectando, false}, Caso{StatusServico::ssConectado, true},
                        Caso{StatusServico::ssIndefinido, false}}) {
    SCOPED_TRACE(NomeStatus(c.status));
    j.dm().SetStatusService(c.status);
    j.ActionList1Update();
    EXPECT_EQ(Cor(), c.conectado ? "#009B00" : "#CC0000");
    EXPECT_EQ(Botao("acnStart")->isEnabled(), !c.conectado);
    EXPECT_EQ(Botao("acnStop")->isEnabled(), c.conectado);
    EXPECT_EQ(Botao("actSair")->isEnabled(), !c.conectado);
    EXPECT_EQ(Achar<QGroupBox>("groupConfig1")->isEnabled(), !c.conectado);
    EXPECT_EQ(Achar<QGroupBox>("groupConfig2")->isEnabled(), !c.conectado);
  }
  j.dm().SetStatusService(StatusServico::ssServicoParado);
}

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
    EXPECT_EQ(timer->interval(), 2000);
  }
  Abrir({"cfg"});
  janela_->dm().SetStatusService(StatusServico::ssConectando);
  EXPECT_TRUE(Ate([&] { return Achar<QLabel>("statusServico")->text() == "ssConectando"; }));
}

TEST_F(Janela, TheConnectionTestAgainstTheDatabaseTellsItsOutcome) {
  const test::PostgresCluster& pg = test::SharedCluster();
  const std::string db = test::FreshDatabase(test::SharedCluster(), "cfgtest");
  auto ini = [&](const std::string& senha) {
    Ini("[BancoSql]\nDriverName=PG\nDataBase=" + db + "\nServer=127.0.0.1," + std::to_string(pg.Port()) +
        "\nUser=" + pg.Superuser() + "\nPassword=" + senha + "\n");
  };
  ini(pg.Password());
  TFMMain& j = Abrir();
  QTest::mouseClick(Botao("acnTestConnection"), Qt::LeftButton);
  ASSERT_EQ(caixas_.size(), 1u);
  EXPECT_EQ(caixas_[0], "|Conexão efetuada com sucesso!");
  // A wrong password typed in the window is saved first, then tried.
  Escrever("editSenha", "errada");
  EXPECT_FALSE(j.TestConnection(true));
  ASSERT_EQ(caixas_.size(), 2u);
  EXPECT_EQ(caixas_[1].rfind("|Não conectou: ", 0), 0u) << caixas_[1];
  EXPECT_FALSE(j.ConfigHasChanged());
  // Silent: in the log instead of a box.
  EXPECT_FALSE(j.TestConnection(false));
  EXPECT_EQ(caixas_.size(), 2u);
  EXPECT_TRUE(Ate([&] { return Log().find("Não conectou ao banco de dados. ") != std::string::npos; })) << Log();
  // A blank password is not tried at all.
  Escrever("editSenha", "");
  EXPECT_FALSE(j.TestConnection(true));
  EXPECT_EQ(caixas_.size(), 2u);
  EXPECT_TRUE(Ate([&] {
    return Log().find("É necessário informar os dados para a conexão com o banco de dados.") != std::string::npos;
  })) << Log();
}

TEST_F(Janela, InstallAndUninstallRunTheServerAndShowWhyTheyFailed) {
  TFMMain& j = Abrir();
  codigoServidor_ = 1;
  saidaServidor_ = "VYNConnectServer: cannot write /etc/systemd/system/VYNConnectServerSvc.service: Permission denied";
  QTest::mouseClick(Botao("acnInstallService"), Qt::LeftButton);
  QTest::mouseClick(Botao("acnUninstallService"), Qt::LeftButton);
  EXPECT_EQ(execucoes_, (std::vector<std::string>{"/install --config " + ini_, "/uninstall"}));
  ASSERT_EQ(perguntas_.size(), 1u);
  EXPECT_EQ(perguntas_[0].rfind("Desinstalar Serviço|Remover o serviço VYNConnectServerSvc do sistema?", 0), 0u)
      << perguntas_[0];
  // Answered no: nothing runs.
  resposta_ = false;
  QTest::mouseClick(Botao("acnUninstallService"), Qt::LeftButton);
  EXPECT_EQ(execucoes_.size(), 2u);
  EXPECT_EQ(perguntas_.size(), 2u);
  resposta_ = true;
  ASSERT_EQ(caixas_.size(), 2u);
  EXPECT_EQ(caixas_[0], "erro|" + saidaServidor_);
  codigoServidor_ = 0;
  saidaServidor_ = "removido";
  j.DesinstalarServico();
  EXPECT_EQ(caixas_.size(), 2u);
  codigoServidor_ = 3;
  saidaServidor_ = "";
  j.InstalarServico();
  ASSERT_EQ(caixas_.size(), 3u);
  EXPECT_EQ(caixas_[2], "erro|código de saída 3");
}

TEST_F(Janela, AStartRetriesOffTheWindowsThreadUntilStopped) {
  // A database nobody answers on.
  Ini("[BancoSql]\nDriverName=PG\nDataBase=juv\nServer=127.0.0.1,1\nUser=u\nPassword=p\n");
  TFMMain& j = Abrir();
  QTest::mouseClick(Botao("acnStart"), Qt::LeftButton);
  EXPECT_TRUE(Ate([&] {
    const std::string log = Log();
    const size_t primeira = log.find("Serviço tentará iniciar novamente em 3 segundos...");
    return primeira != std::string::npos &&
           log.find("Serviço tentará iniciar novamente em 3 segundos...", primeira + 1) != std::string::npos;
  })) << Log();
  // The window keeps working meanwhile, and only PARAR is offered.
  j.ActionList1Update();
  EXPECT_TRUE(j.Ocupado());
  EXPECT_FALSE(Botao("acnStart")->isEnabled());
  EXPECT_TRUE(Botao("acnStop")->isEnabled());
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
  j.IniciarServicoWindows();
  EXPECT_TRUE(Ate([&] { return Log().find("Iniciando serviço...") != std::string::npos; })) << Log();
  EXPECT_TRUE(j.close());
  EXPECT_FALSE(j.isVisible());
  EXPECT_FALSE(j.Ocupado());
  // The day's log file has the stop.
  std::string dia;
  for (const auto& f : fs::directory_iterator(pasta_ / "Log")) {
    std::ifstream in(f.path());
    dia += std::string(std::istreambuf_iterator<char>(in), {});
  }
  EXPECT_NE(dia.find("Parando servi"), std::string::npos) << dia;
}

TEST_F(Janela, AValueAFieldCannotTakeIsRefusedNamingItAndNothingIsWritten) {
  const std::string original = "[BancoSql]\nServer=db.planta\n\n[Mensageria]\nEndereco=broker.planta\nPorta=1884\n";
  struct Caso {
    const char* campo;
    const char* texto;
    const char* caixa;
  };
  const Caso casos[] = {
      {"editPorta", "12ab", "Porta (Mensageria): \"12ab\" não é uma porta; informe um número de 1 a 65535."},
      {"editPorta", "0", "Porta (Mensageria): \"0\" não é uma porta"},
      {"editPorta", "70000", "Porta (Mensageria): \"70000\" não é uma porta"},
      {"editPorta", "", "Porta (Mensageria): \"\" não é uma porta"},
      {"editServidor", "", "Servidor (banco de dados): informe o servidor do banco de dados."},
      {"editServidor", "   ", "Servidor (banco de dados): informe"},
      {"editEndereco", "", "Endereço (Mensageria): informe o endereço da mensageria."},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(std::string(c.campo) + " \"" + c.texto + "\"");
    Ini(original);
    caixas_.clear();
    TFMMain& j = Abrir();
    Escrever("editBanco", "OUTRO");  // a good change beside: not written either
    Escrever(c.campo, QString::fromUtf8(c.texto));
    j.ActionList1Update();
    QTest::mouseClick(Botao("actSaveConfig"), Qt::LeftButton);
    ASSERT_EQ(caixas_.size(), 1u);
    EXPECT_EQ(caixas_[0].rfind(std::string("Configuração não gravada|") + c.caixa, 0), 0u) << caixas_[0];
    EXPECT_EQ(Arquivo(), original);
    EXPECT_NE(Status(), "Configuração salva.");
    EXPECT_TRUE(j.ConfigHasChanged());
    // INICIAR and the connection test save first: they stop there too.
    j.IniciarServicoWindows();
    EXPECT_FALSE(j.Ocupado());
    EXPECT_FALSE(j.TestConnection(false));
    EXPECT_EQ(caixas_.size(), 3u);
    EXPECT_EQ(Arquivo(), original);
  }
  // A good port is saved, and only it.
  Ini(original);
  TFMMain& j = Abrir();
  Escrever("editPorta", "8883");
  EXPECT_TRUE(j.SaveConfig());
  EXPECT_EQ(Status(), "Configuração salva.");
  EXPECT_EQ(Arquivo(), "[BancoSql]\nServer=db.planta\n\n[Mensageria]\nEndereco=broker.planta\nPorta=8883\n");
}

// What cannot be read is said at opening, and a save changes only the field
// the user changed: the routing, the limits and the passwords stay.
TEST_F(Janela, ASettingsFileReadInPartIsSaidAndASaveChangesOnlyTheFieldChanged) {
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
  const std::string key = (pasta_ / "VYNConnectServer.key").string();
  struct Caso {
    const char* nome;
    std::function<void()> estragar;
  };
  const Caso casos[] = {
      {"key file missing", [&] { fs::remove(key); }},
      {"key file readable by others", [&] { fs::permissions(key, fs::perms(0644)); }},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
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
    EXPECT_EQ(caixas_[0].find("senha-"), std::string::npos) << "a secret in the box";
    // What could be read is shown.
    EXPECT_EQ(Campo("editServidor")->text().toStdString(), "db.planta");
    EXPECT_EQ(Campo("editEndereco")->text().toStdString(), "broker.planta");
    EXPECT_EQ(Campo("editSenha")->text().toStdString(), "");
    Escrever("editUsuario", "operador");
    EXPECT_TRUE(j.SaveConfig());
    EXPECT_EQ(Status(), "Configuração salva.");
    std::string esperado = antes;
    // After the section's last key.
    esperado.insert(esperado.find("\n", esperado.find("Password=protegido:")) + 1, "User=operador\n");
    EXPECT_EQ(Arquivo(), esperado);
  }
}

TEST_F(Janela, AFileThatIsNoSettingsFileIsSaidAndNeverWrittenInto) {
  for (const test::InvalidSettings& c : test::InvalidSettingsFiles()) {
    SCOPED_TRACE(c.name);
    Ini(c.bytes);
    caixas_.clear();
    TFMMain& j = Abrir();
    const std::string mensagem = test::InvalidSettingsMessage(ini_, c);
    ASSERT_EQ(caixas_.size(), 1u);
    EXPECT_NE(caixas_[0].find(mensagem), std::string::npos) << caixas_[0];
    EXPECT_EQ(Campo("editServidor")->text().toStdString(), "LOCALHOST\\SQLEXPRESS");
    Escrever("editServidor", "db.planta");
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
    EXPECT_EQ(Campo("editBanco")->text().toStdString(), "F\xC3\xA1" "brica");
    Escrever("editUsuario", QString::fromUtf8("Jo\xC3\xA3o"));
    EXPECT_TRUE(j.SaveConfig());
    EXPECT_EQ(Arquivo(), c.depois);
  }
}

TEST_F(Janela, TheButtonsKeepTheirPlacesWhenGravarAppears) {
  TFMMain& j = Abrir();
  j.ActionList1Update();
  QApplication::processEvents();
  auto lugares = [&] {
    std::vector<QRect> r;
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
  j.resize(300, 200);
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
    if (QPushButton* b = qobject_cast<QPushButton*>(w)) EXPECT_GE(b->width(), b->sizeHint().width());
    // Wholly inside the window.
    const QRect dentro(w->mapTo(&j, QPoint(0, 0)), w->size());
    EXPECT_TRUE(j.rect().contains(dentro)) << dentro.x() << "," << dentro.y() << " " << dentro.width() << "x"
                                           << dentro.height();
  }
}

// One server per settings file: the window's INICIAR is refused while
// another holds it, and holds it itself while its working part runs.
TEST_F(Janela, IniciarIsRefusedWhileAnotherServerUsesTheSettingsFile) {
  Ini("[BancoSql]\nDriverName=PG\nDataBase=juv\nServer=127.0.0.1,1\nUser=u\nPassword=p\n");
  const std::string antes = Arquivo();
  TFMMain& j = Abrir();
  {
    SettingsLock outro(ini_);
    QTest::mouseClick(Botao("acnStart"), Qt::LeftButton);
    ASSERT_EQ(caixas_.size(), 1u);
    EXPECT_EQ(caixas_[0], "erro|outra instância do VYNConnectServer já usa " + ini_ + " (pid " +
                              std::to_string(getpid()) + ")");
    EXPECT_FALSE(j.Ocupado());
    EXPECT_EQ(Log().find("Iniciando serviço..."), std::string::npos) << Log();
  }
  QTest::mouseClick(Botao("acnStart"), Qt::LeftButton);
  EXPECT_TRUE(Ate([&] { return Log().find("Iniciando serviço...") != std::string::npos; })) << Log();
  EXPECT_THROW({ SettingsLock outro(ini_); }, SettingsInUse);
  j.ActionList1Update();
  QTest::mouseClick(Botao("acnStop"), Qt::LeftButton);
  EXPECT_TRUE(Ate([&] {
    j.ActionList1Update();
    try {
      SettingsLock depois(ini_);
      return true;
    } catch (const SettingsInUse&) {
      return false;
    }
  }));
  EXPECT_EQ(Arquivo(), antes);
}

}  // namespace
}  // namespace vyn
