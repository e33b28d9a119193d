// The FTP store's settings for scripts: company 1's row through the
// framework's default connection.
#include <gtest/gtest.h>

#include "attachments/vyn_ftp.h"
#include "framework/data/framework_fixture.h"
#include "framework/data/facade/juv_connection.h"

namespace vyn::attachments {
namespace {

// Checks that VYN_Ftp reads its settings through the default connection when no company table is
// assigned to it. The test writes rows for two companies through a direct connection, opens a
// second connection to the same database by its alias, registers it and loads the settings. The
// registered object dies with the test body, so TearDown must clear the pointer.
class FtpConexaoPadrao : public test::FrameworkFolder {
 protected:
  void TearDown() override {
    data::SetXConexaoPadrao(nullptr);
    FrameworkFolder::TearDown();
  }
};

TEST_F(FtpConexaoPadrao, SettingsOfCompanyOneThroughTheDefaultConnection) {
  const std::string db = test::FreshDatabase(test::SharedCluster(), "ftpfw");
  data::Connection direct_ = data::Connection::Direct(test::PgParams(test::SharedCluster(), db));
  // The alias has to be in the ini file before the connection below is opened by that name.
  EscreveAlias(programa_ + "/VYN.ini", "PG", db);
  direct_.Execute(
      "insert into TCFG_ANEXOS (COD_EMPRESA, USAR_FTP, HOST, HOST_USER, PASS, PORTA, PASSIVO, PROXYHOST, PORXYUSER,"
      " PROXYPASS, PROXYPORTA) values (1, 1, 'um', 'u1', 'p1', 2121, 1, null, null, null, null),"
      " (2, 1, 'dois', 'u2', 'p2', 21, 0, 'proxy', 'pu', 'pp', 8080)");
  VYN_Ftp f;
  EXPECT_THROW(f.CarregaConfiguracoes(), std::runtime_error);  // nothing assigned it
  auto conexao = std::make_unique<data::TJUVConnection>("dmPrincipal");
  conexao->SetAlias("PG");
  conexao->SetCarregarTabelasSistema(false);
  conexao->Open();
  ASSERT_TRUE(conexao->Connected());
  data::SetXConexaoPadrao(conexao.get());
  f.CarregaConfiguracoes();
  EXPECT_EQ(f.Host, "um");
  EXPECT_EQ(f.Username, "u1");
  EXPECT_EQ(f.Password, "p1");
  EXPECT_EQ(f.Port, 2121);
  EXPECT_TRUE(f.Passive);
  // PROXYPORTA is null in this row and reads as 0.
  EXPECT_EQ(f.ProxySettings.Port, 0);
  // No row for company 1: every setting empty.
  direct_.Execute("delete from TCFG_ANEXOS where COD_EMPRESA = 1");
  f.CarregaConfiguracoes();
  EXPECT_EQ(f.Host, "");
  EXPECT_EQ(f.Port, 0);
}

}  // namespace
}  // namespace vyn::attachments
