// The FTP file store against a private pure-ftpd.
#include "attachments/vyn_ftp.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>

#include "framework/util/notifier_spy.h"
#include "framework/util/notifier.h"
#include "framework/util/zip_builder.h"
#include "support/database_helpers.h"
#include "support/fixtures.h"
#include "support/pure_ftpd_server.h"

namespace vyn::attachments {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Drives VYN_Ftp against a running FTP server on the local machine and checks what a call returns
// or throws, what lies on the server's disk and what the user was shown. The store keeps each file
// as a zip named by key prefix and file name, so the helpers write such archives straight into the
// server's folder or read them back from it. FtpStore supplies the server, the local folders and a
// spy that records the notices.
std::string Ler(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}
// The temporary stream is closed at the end of the statement, so the bytes are written before the
// next line uses the file.
void Gravar(const fs::path& p, const std::string& bytes) { std::ofstream(p, std::ios::binary) << bytes; }

// Repeatable content with zero bytes and values above 127: the first three are 0, 131 and 6. The i
// / 7 term keeps the pattern from repeating every 256 bytes.
std::string Bytes(size_t n) {
  std::string b(n, '\0');
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<char>((i * 131u + i / 7u) % 256u);
  return b;
}

// Bytes that do not compress.
std::string Aleatorios(size_t n) {
  // The fixed seed gives the same bytes on each run, so the archive's size against the cap does
  // not vary.
  std::mt19937 gen(42);
  std::string b(n, '\0');
  for (char& c : b) c = static_cast<char>(gen());
  return b;
}

// WriteZip writes to a path, so the archive takes the way through a temporary file. The process id
// in its name keeps test processes that run side by side apart.
std::string Zipado(const std::string& nome, const std::string& bytes) {
  const std::string tmp = fs::temp_directory_path() / ("vyn_ftp_zip_" + std::to_string(getpid()) + ".zip");
  test::WriteZip(tmp, {{nome, bytes}});
  std::string out = Ler(tmp);
  fs::remove(tmp);
  return out;
}

// The members are built before SetUp runs, so servidor_ exists when Configura asks for its port.
// Each test has its own server and store, so files, passwords and limits do not carry over.
class FtpStore : public ::testing::Test {
 protected:
  void SetUp() override {
    pasta_ = fs::temp_directory_path() / ("vyn_ftp_" + std::to_string(getpid()));
    // Clears what an earlier run with the same process id may have left, since some tests expect
    // these folders to be empty.
    fs::remove_all(pasta_);
    fs::create_directories(pasta_ / "tmp");
    fs::create_directories(pasta_ / "destino");
    util::SetNotifier(spy_);
    Configura(ftp_);
  }
  void TearDown() override {
    // The notifier is global and would otherwise go on reporting to this test's spy after the
    // test.
    util::SetNotifier(nullptr);
    fs::remove_all(pasta_);
  }
  void Configura(VYN_Ftp& f) {
    f.Host = "127.0.0.1";
    f.Port = servidor_.Port();
    f.Username = servidor_.User();
    f.Password = servidor_.Password();
    f.Passive = true;
    f.PastaTemporaria = (pasta_ / "tmp").string() + "/";
    f.TempoConexao = test::kWaitLimit;
    f.TempoParado = 5s;
  }
  std::string Destino() const { return (pasta_ / "destino").string(); }
  // Searches for a part of an event, because the recorded lines also hold things such as the size
  // of the box.
  bool Informou(const std::string& parte) {
    for (const std::string& e : spy_->Eventos())
      if (e.find(parte) != std::string::npos) return true;
    return false;
  }

  test::PureFtpdServer servidor_;
  fs::path pasta_;
  std::shared_ptr<test::NotifierSpy> spy_ = std::make_shared<test::NotifierSpy>();
  VYN_Ftp ftp_;
};

// Separators are replaced one for one, so ";;,," gives four underscores, and an empty key still
// gets its hyphen. An underscore already in the key stays, so "1;2,3" and "1_2_3" share one
// prefix.
TEST(FtpKeyPrefix, SeparatorsBecomeUnderscoresAndAHyphenIsAdded) {
  EXPECT_EQ(VYN_Ftp::PrefixoChave("1;2,3"), "1_2_3-");
  EXPECT_EQ(VYN_Ftp::PrefixoChave("1_20_3_7"), "1_20_3_7-");
  EXPECT_EQ(VYN_Ftp::PrefixoChave(";;,,"), "____-");
  EXPECT_EQ(VYN_Ftp::PrefixoChave(""), "-");
}

// The false from the second call means that nothing had to be done, not that connecting failed:
// Connected() holds right after it.
TEST_F(FtpStore, ConnectingTwiceKeepsTheOneConnection) {
  EXPECT_TRUE(ftp_.Conectar());
  EXPECT_FALSE(ftp_.Conectar());
  EXPECT_TRUE(ftp_.Connected());
  // A second login would now be refused: the operations use the first one.
  servidor_.ChangePassword("outra-senha-qualquer");
  servidor_.MakeDir("TOS_AUX_ANEXOS");
  EXPECT_TRUE(ftp_.ExistsDir("TOS_AUX_ANEXOS"));
  EXPECT_TRUE(ftp_.AlterarDiretorio("TOS_AUX_ANEXOS"));
  // The folder is empty, but its listing still names "..", which shows that a listing came back.
  EXPECT_TRUE(ftp_.List(true).find("..") != std::string::npos);
  EXPECT_TRUE(ftp_.Desconectar());
  EXPECT_FALSE(ftp_.Desconectar());
}

// pure-ftpd holds a refused login for seconds, so one attempt stands for
// the five here.
TEST_F(FtpStore, AWrongPasswordIsRefusedWithoutShowingIt) {
  ftp_.Password = "senha-errada-123";
  // A try block in place of EXPECT_THROW, because the message has to be searched for the password.
  try {
    ftp_.Connect();
    FAIL() << "connected with a wrong password";
  } catch (const std::exception& e) {
    EXPECT_NE(std::string(e.what()).find("Conexão: "), std::string::npos) << e.what();
    EXPECT_EQ(std::string(e.what()).find("senha-errada-123"), std::string::npos) << e.what();
  }
  EXPECT_FALSE(ftp_.Connected());
}

TEST_F(FtpStore, FiveFailedAttemptsEndInTheError) {
  servidor_.Stop();
  // The inner catch checks the text and throws again, so that EXPECT_THROW still sees the
  // exception and its type.
  EXPECT_THROW(
      try { ftp_.Conectar(); } catch (const std::exception& e) {
        EXPECT_EQ(std::string(e.what()).rfind("Erro ao tentar conectar ao FTP: ", 0), 0u) << e.what();
        throw;
      },
      std::runtime_error);
  try {
    ftp_.BaixarArquivo(Destino(), "TOS_AUX_ANEXOS", "1_1_1_1", "a.pdf", true, "");
    FAIL() << "downloaded from a stopped server";
  } catch (const std::exception& e) {
    // The download puts its own prefix before the one from connecting, so the message names both
    // steps.
    EXPECT_EQ(std::string(e.what()).rfind("Erro ao baixar arquivo do FTP: Erro ao tentar conectar ao FTP: ", 0), 0u)
        << e.what();
  }
  // The counter stands one past the last of the five attempts when the error leaves.
  EXPECT_EQ(ftp_.xTentativas, 6);
  // The status window must be closed on the error path too.
  EXPECT_FALSE(util::StatusAberto());
}

// Up and down again through the store's own naming, in both modes.
TEST_F(FtpStore, RoundTripsKeepEveryByte) {
  // Covers an empty file, one of 3 << 20 = 3145728 bytes, and a name with a space and letters
  // outside ASCII, each in passive and in active mode.
  struct Case {
    bool passivo;
    size_t tamanho;
    const char* nome;
  } cases[] = {
      {true, 0, "vazio.txt"},           {false, 0, "vazio.txt"},
      {true, 3 << 20, "peca.bin"},      {false, 3 << 20, "peca.bin"},
      {true, 1000, "instrução ç.pdf"}, {false, 1000, "instrução ç.pdf"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.passivo ? "passive " : "active ") + c.nome + " " + std::to_string(c.tamanho));
    ftp_.Passive = c.passivo;
    const std::string bytes = Bytes(c.tamanho);
    fs::create_directories(pasta_ / "origem");
    Gravar(pasta_ / "origem" / c.nome, bytes);
    // The key "1;20,3_7" becomes "1_20_3_7-", so peca.bin is stored as 1_20_3_7-peca.bin.zip. The
    // test does not make the remote folder, so the upload has to.
    ASSERT_TRUE(ftp_.SubirArquivo((pasta_ / "origem" / c.nome).string(), "TOS_AUX_ANEXOS", "1;20,3_7", true));
    const std::string remoto = std::string("TOS_AUX_ANEXOS/1_20_3_7-") + c.nome + ".zip";
    const std::vector<test::ZipEntry> dentro = test::ReadZip(servidor_.Root() + "/" + remoto);
    ASSERT_EQ(dentro.size(), 1u);
    EXPECT_EQ(dentro[0].name, c.nome);
    EXPECT_FALSE(fs::exists(pasta_ / "tmp" / (std::string("1_20_3_7-") + c.nome + ".zip")));  // upload archive gone

    // Emptied before each download, so the file of the case before, which has the same name,
    // cannot pass for this one.
    fs::remove_all(Destino());
    fs::create_directories(Destino());
    ASSERT_TRUE(ftp_.BaixarArquivo(Destino(), "TOS_AUX_ANEXOS", "1;20,3_7", c.nome, true, ""));
    EXPECT_EQ(Ler(fs::path(Destino()) / c.nome), bytes);
    // A download that opened the connection itself also closes it.
    EXPECT_FALSE(ftp_.Connected());
    EXPECT_FALSE(util::StatusAberto());
  }
}

TEST_F(FtpStore, AFolderNameMatchesOnlyAsAWholePartOfAListingLine) {
  servidor_.MakeDir("TOS_AUX");
  servidor_.WriteFile("arquivo.zip", "x");
  ASSERT_TRUE(ftp_.Conectar());
  // TOS is only the beginning of TOS_AUX and must not match it; tos_aux below shows that case
  // counts.
  EXPECT_FALSE(ftp_.ExistsDir("TOS"));
  EXPECT_TRUE(ftp_.ExistsDir("TOS_AUX"));
  EXPECT_TRUE(ftp_.ExistsDir("arquivo.zip"));  // a file of that name matches as well
  EXPECT_FALSE(ftp_.ExistsDir("tos_aux"));
  EXPECT_FALSE(ftp_.AlterarDiretorio("TOS"));
  // A missing folder is shown to the user in a box as well as returned as false.
  EXPECT_TRUE(Informou("caixa Informação 396x860: A pastaTOS não existe no FTP"));
  EXPECT_TRUE(ftp_.AlterarDiretorio("TOS_AUX"));
  EXPECT_EQ(ftp_.CurrentDir(), "/TOS_AUX/");
  EXPECT_TRUE(ftp_.CriarDiretorio("NOVA"));
  EXPECT_FALSE(ftp_.CriarDiretorio("NOVA"));
  EXPECT_TRUE(fs::is_directory(servidor_.Root() + "/NOVA"));
}

TEST_F(FtpStore, SearchingWantsMoreThanOneEntry) {
  servidor_.WriteFile("TPRO_PRO_ANEXOS/a.pdf.zip", "x");
  EXPECT_FALSE(ftp_.Procurar("a.pdf", "TPRO_PRO_ANEXOS"));  // the one file sought, alone
  // The second file turns the answer for a.pdf from false to true. c.pdf stays false, so the
  // number of entries alone is not enough.
  servidor_.WriteFile("TPRO_PRO_ANEXOS/b.pdf.zip", "y");
  EXPECT_TRUE(ftp_.Procurar("a.pdf", "TPRO_PRO_ANEXOS"));
  EXPECT_FALSE(ftp_.Procurar("c.pdf", "TPRO_PRO_ANEXOS"));
  EXPECT_FALSE(ftp_.Procurar("a.pdf", "FALTA"));
}

TEST_F(FtpStore, AMissingFolderOrArchiveFailsAfterFiveAttempts) {
  // One table has no folder on the server, the other has the folder but no archive. Only the
  // missing folder has a box to look for.
  struct Case {
    const char* tabela;
    const char* mostrado;
  } cases[] = {{"FALTA", "A pastaFALTA não existe no FTP"}, {"TOS_AUX_DESENHOS", nullptr}};
  servidor_.MakeDir("TOS_AUX_DESENHOS");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tabela);
    // Without this, events from the case before could satisfy the checks, and front() would not be
    // this download's first event.
    spy_->Limpar();
    try {
      ftp_.BaixarArquivo(Destino(), c.tabela, "1_1_1_1", "d.pdf", true, "");
      FAIL() << "a missing archive arrived";
    } catch (const std::exception& e) {
      EXPECT_EQ(std::string(e.what()).rfind("Erro ao baixar arquivo do FTP: ", 0), 0u) << e.what();
    }
    if (c.mostrado) {
      EXPECT_TRUE(Informou(c.mostrado));
    }
    EXPECT_EQ(spy_->Eventos().front(), "status Baixando Arquivo do FTP...Aguarde! 0/0 topo");
    EXPECT_TRUE(fs::is_empty(pasta_ / "tmp"));  // no partial archive
  }
}

TEST_F(FtpStore, AFileAboveTheCapIsNotDownloaded) {
  // Random bytes keep the archive near 300000 bytes, well above the cap of 100000; content that
  // compresses could slip under it.
  servidor_.WriteFile("TOS_AUX_ANEXOS/1-grande.bin.zip", Zipado("grande.bin", Aleatorios(300000)));
  ftp_.MaxArquivoBytes = 100000;
  try {
    ftp_.BaixarArquivo(Destino(), "TOS_AUX_ANEXOS", "1", "grande.bin", true, "");
    FAIL() << "an archive above the cap arrived";
  } catch (const std::exception& e) {
    EXPECT_NE(std::string(e.what()).find("limite de 100000 bytes"), std::string::npos) << e.what();
  }
  EXPECT_TRUE(fs::is_empty(Destino()));
  EXPECT_TRUE(fs::is_empty(pasta_ / "tmp"));
}

// Compresses to a few kilobytes: only the bytes written count.
TEST_F(FtpStore, AnArchiveThatUnpacksAboveTheCapLeavesNoFile) {
  servidor_.WriteFile("TOS_AUX_ANEXOS/1-bomba.bin.zip", Zipado("bomba.bin", std::string(8 << 20, '\0')));
  ftp_.MaxArquivoBytes = 1 << 20;
  // The small archive passes the cap of 1 MB during the transfer, so the call returns true. The
  // cap takes effect while the 8 MB are unpacked, and that shows only as a message and a missing
  // file.
  EXPECT_TRUE(ftp_.BaixarArquivo(Destino(), "TOS_AUX_ANEXOS", "1", "bomba.bin", true, ""));
  EXPECT_TRUE(fs::is_empty(Destino()));
  EXPECT_TRUE(Informou("mensagem EZipException error raised, with message : "));
}

// The observer sets the flag when the first progress text appears, as a user
// of the component would.
class AbortaNoProgresso : public test::NotifierSpy {
 public:
  // Only a reference is kept, so the store must outlive this observer's use; TearDown removes the
  // notifier before ftp_ is destroyed.
  explicit AbortaNoProgresso(VYN_Ftp& ftp) : ftp_(ftp) {}
  void StatusMostrado(const std::string& texto, int64_t posicao, int64_t maximo, bool noTopo) override {
    // Only a text that begins this way sets the flag, so the abort falls into a running download
    // and not into connecting.
    if (texto.rfind("Velocidade de Download ", 0) == 0) ftp_.AbortTransfer = true;
    NotifierSpy::StatusMostrado(texto, posicao, maximo, noTopo);
  }

 private:
  VYN_Ftp& ftp_;
};

TEST_F(FtpStore, AnAbortedTransferFailsItsAttempt) {
  servidor_.WriteFile("TOS_AUX_ANEXOS/1-a.bin.zip", Zipado("a.bin", Bytes(3 << 20)));
  // Takes the place of the fixture's spy_, which records nothing from here on.
  util::SetNotifier(std::make_shared<AbortaNoProgresso>(ftp_));
  try {
    ftp_.BaixarArquivo(Destino(), "TOS_AUX_ANEXOS", "1", "a.bin", true, "");
    FAIL() << "the transfer was not aborted";
  } catch (const std::exception& e) {
    EXPECT_EQ(std::string(e.what()).rfind("Erro ao baixar arquivo do FTP: ", 0), 0u) << e.what();
  }
  EXPECT_FALSE(ftp_.AbortTransfer);  // cleared when it took effect
  EXPECT_FALSE(ftp_.TransferrignData);
  EXPECT_TRUE(fs::is_empty(Destino()));
}

TEST_F(FtpStore, AStalledServerEndsTheTransferAtTheStallTimeOut) {
  servidor_.WriteFile("TOS_AUX_ANEXOS/1-a.bin.zip", Zipado("a.bin", Bytes(1000)));
  ftp_.TempoParado = 1s;
  // Login and folder change come before the pause, since a paused server would not answer them and
  // the test would measure another wait.
  ASSERT_TRUE(ftp_.Conectar());
  ASSERT_TRUE(ftp_.AlterarDiretorio("TOS_AUX_ANEXOS"));
  servidor_.Pause();
  const auto inicio = std::chrono::steady_clock::now();
  EXPECT_ANY_THROW(ftp_.Get("1-a.bin.zip", (pasta_ / "tmp" / "a.zip").string()));
  // EXPECT_ANY_THROW does not end the test, so this is reached either way and the server is not
  // left paused.
  servidor_.Resume();
  // A wide bound against the stall time of 1 second, so a slow machine does not fail the test.
  EXPECT_LT(std::chrono::steady_clock::now() - inicio, 30s);
  EXPECT_FALSE(fs::exists(pasta_ / "tmp" / "a.zip"));
}

TEST_F(FtpStore, CopyingAndDeletingWorkOnTheRowsArchives) {
  Gravar(pasta_ / "nota.pdf", "nota fiscal");
  ASSERT_TRUE(ftp_.SubirArquivo((pasta_ / "nota.pdf").string(), "TOS_AUX_ANEXOS", "1_1", true));
  // The copy changes both folder and key: 1_1-nota.pdf.zip in the first table becomes
  // 2_2-nota.pdf.zip in the second.
  EXPECT_TRUE(ftp_.CopiarArquivo("nota.pdf", "TOS_AUX_ANEXOS", "1_1", "TOS_AUX_DESENHOS", "2_2"));
  EXPECT_EQ(test::ReadZip(servidor_.Root() + "/TOS_AUX_DESENHOS/2_2-nota.pdf.zip").at(0).bytes, "nota fiscal");
  // Only the last part of the path counts, so this deletes 1_1-nota.pdf.zip.
  EXPECT_TRUE(ftp_.ApagarArquivo("TOS_AUX_ANEXOS", "1_1", "/qualquer/nota.pdf"));
  EXPECT_FALSE(fs::exists(servidor_.Root() + "/TOS_AUX_ANEXOS/1_1-nota.pdf.zip"));
  EXPECT_FALSE(ftp_.ApagarArquivo("TOS_AUX_ANEXOS", "1_1", "nota.pdf"));  // gone already
  EXPECT_FALSE(ftp_.Connected());
}

TEST_F(FtpStore, TheSettingsComeFromTheCompanysRow) {
  const std::string db = test::FreshDatabase(test::SharedCluster(), "ftpcfg");
  data::Connection conn = data::Connection::Direct(test::PgParams(test::SharedCluster(), db));
  conn.Execute(
      "insert into TCFG_ANEXOS (COD_EMPRESA, USAR_FTP, HOST, HOST_USER, PASS, PORTA, PASSIVO, PROXYHOST, PORXYUSER,"
      " PROXYPASS, PROXYPORTA) values (1, 1, 'um', 'u1', 'p1', 2121, 1, null, null, null, null),"
      " (2, 1, 'dois', 'u2', 'p2', 21, 0, 'proxy', 'pu', 'pp', 8080)");
  VYN_Ftp f;
  ConexaoEmpresa empresa2(conn, 2);
  // The store gets the address of a local object, which must live until the settings are loaded.
  f.FTabelaEmpresa = &empresa2;
  f.CarregaConfiguracoes();
  EXPECT_EQ(f.Host, "dois");
  EXPECT_EQ(f.Username, "u2");
  EXPECT_EQ(f.Password, "p2");
  EXPECT_EQ(f.Port, 21);
  EXPECT_FALSE(f.Passive);
  EXPECT_EQ(f.ProxySettings.Host, "proxy");
  EXPECT_EQ(f.ProxySettings.UserName, "pu");
  EXPECT_EQ(f.ProxySettings.Password, "pp");
  EXPECT_EQ(f.ProxySettings.Port, 8080);
  ConexaoEmpresa empresa1(conn, 1);
  f.FTabelaEmpresa = &empresa1;
  f.CarregaConfiguracoes();
  EXPECT_EQ(f.Host, "um");
  EXPECT_EQ(f.Port, 2121);
  EXPECT_TRUE(f.Passive);
  // Loaded over company 2's values: the null port becomes 0 and does not keep the 8080 from
  // before.
  EXPECT_EQ(f.ProxySettings.Port, 0);
  f.FTabelaEmpresa = nullptr;  // and nothing assigns the default connection
  EXPECT_THROW(f.CarregaConfiguracoes(), std::runtime_error);
}

}  // namespace
}  // namespace vyn::attachments
