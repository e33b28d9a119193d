// The [Anexos] section of the settings file: limits of the attachment routes
// and the factory-server login, protected at rest like the passwords.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "server/settings.h"

namespace vyn {
namespace {

namespace fs = std::filesystem;

class AnexosSettings : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "anexos_settings.XXXXXX").string();
    // mkdtemp writes the final name over the X's in place, so tmpl is copied to dir_ only
    // afterwards.
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
    ini_ = (dir_ / "VYNConnectServer.ini").string();
  }
  void TearDown() override { fs::remove_all(dir_); }
  // The temporary stream closes at the end of the statement, so the text is on disk before the
  // caller loads it.
  void Put(const std::string& text) { std::ofstream(ini_, std::ios::trunc) << text; }
  std::string Get() const {
    std::ifstream in(ini_);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  fs::path dir_;
  std::string ini_;
};

TEST_F(AnexosSettings, AbsentKeysAndNumbersOutOfRangeTakeTheDefaults) {
  // The second row holds accepted limits (4096 MiB, 1 and 3600 seconds) and shows that section and
  // key names match in either case. The rows after it step just outside, with 0, 4097 and 3601, or
  // give no number at all; each such key falls back to its own default of 100, 15 or 60.
  struct Case {
    const char* text;
    int miB, connect, stall;
  } cases[] = {
      {"[Mensageria]\n", 100, 15, 60},
      {"[anexos]\nmaxarquivomib=4096\nconnecttimeoutseconds=1\nSTALLTIMEOUTSECONDS=3600\n", 4096, 1, 3600},
      {"[Anexos]\nMaxArquivoMiB=0\nConnectTimeoutSeconds=3601\nStallTimeoutSeconds=-1\n", 100, 15, 60},
      {"[Anexos]\nMaxArquivoMiB=4097\nConnectTimeoutSeconds=x\nStallTimeoutSeconds=\n", 100, 15, 60},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Put(c.text);
    const ServerSettings s = LoadSettings(ini_);
    EXPECT_EQ(s.anexosMaxArquivoMiB, c.miB);
    EXPECT_EQ(s.anexosConnectTimeoutSeconds, c.connect);
    EXPECT_EQ(s.anexosStallTimeoutSeconds, c.stall);
    EXPECT_EQ(s.anexosFactoryLogin, "");
  }
}

TEST_F(AnexosSettings, TheFactoryLoginIsProtectedAtRest) {
  Put("[Anexos]\nFactoryLogin=FABRICAVYN01\n");
  EXPECT_TRUE(SettingsNeedProtection(ini_));
  EXPECT_EQ(LoadSettings(ini_).anexosFactoryLogin, "FABRICAVYN01");
  EXPECT_TRUE(ProtectSettingsFile(ini_));
  EXPECT_EQ(Get().find("FABRICAVYN01"), std::string::npos);
  EXPECT_NE(Get().find("FactoryLogin=protegido:"), std::string::npos);
  EXPECT_FALSE(SettingsNeedProtection(ini_));
  // Loading gives the clear login from either form, so callers need not know whether the file has
  // been protected.
  EXPECT_EQ(LoadSettings(ini_).anexosFactoryLogin, "FABRICAVYN01");

  ServerSettings s = LoadSettings(ini_);
  s.anexosFactoryLogin = "OUTROLOGIN99";
  s.anexosMaxArquivoMiB = 20;
  // SaveSettings protects the login by itself, with no call to ProtectSettingsFile. The comparison
  // below covers the whole structure after a round trip.
  SaveSettings(ini_, s);
  EXPECT_EQ(Get().find("OUTROLOGIN99"), std::string::npos);
  EXPECT_EQ(LoadSettings(ini_), s);
}

}  // namespace
}  // namespace vyn
