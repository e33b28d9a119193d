// The utility routines that read the plant database, against a real
// PostgreSQL loaded with their fixture.
#include "framework/util/db/rotinas_banco.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "support/database_helpers.h"
#include "support/fixtures.h"

namespace vyn::util {
namespace {

using data::Connection;

// Opens one connection for the whole suite, since the tests here read company data that stays the
// same. A suite derived from this class runs the set-up again and gets its own fresh database and
// connection.
class UtilDb : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    db_ = new Connection(Connection::Direct(
        test::PgParams(test::SharedCluster(), test::FreshDatabase(test::SharedCluster(), "utildb"))));
    // Company 1 has daylight saving off, company 2 has it on, and company 3 leaves the flag null.
    db_->Execute("insert into TEMPRESA (CODIGO, HORARIO_VERAO) values (1, 0), (2, 1), (3, null)");
  }
  static void TearDownTestSuite() {
    delete db_;
    // The pointer is shared with derived suites, so it is cleared here and set again by the next
    // set-up.
    db_ = nullptr;
  }
  static Connection* db_;
};
Connection* UtilDb::db_ = nullptr;

TEST_F(UtilDb, EveryStateGetsItsOffsetWithAndWithoutDaylightSaving) {
  // The first offset is expected for company 1 and the second, one hour further east, for company
  // 2. The last rows show that blanks and letter case do not matter, and that an unknown or empty
  // state falls back to -04:00.
  struct Case {
    const char* uf;
    const char *normal, *verao;
  } cases[] = {
      {"PA", "-03:00", "-02:00"}, {"AP", "-03:00", "-02:00"}, {"MA", "-03:00", "-02:00"},
      {"TO", "-03:00", "-02:00"}, {"GO", "-03:00", "-02:00"}, {"PI", "-03:00", "-02:00"},
      {"CE", "-03:00", "-02:00"}, {"RN", "-03:00", "-02:00"}, {"PB", "-03:00", "-02:00"},
      {"PE", "-03:00", "-02:00"}, {"AL", "-03:00", "-02:00"}, {"SE", "-03:00", "-02:00"},
      {"BA", "-03:00", "-02:00"}, {"MG", "-03:00", "-02:00"}, {"ES", "-03:00", "-02:00"},
      {"RJ", "-03:00", "-02:00"}, {"SP", "-03:00", "-02:00"}, {"PR", "-03:00", "-02:00"},
      {"SC", "-03:00", "-02:00"}, {"RS", "-03:00", "-02:00"}, {"DF", "-03:00", "-02:00"},
      {"AM", "-04:00", "-03:00"}, {"RR", "-04:00", "-03:00"}, {"RO", "-04:00", "-03:00"},
      {"MT", "-04:00", "-03:00"}, {"MS", "-04:00", "-03:00"}, {"AC", "-05:00", "-04:00"},
      {" sp ", "-03:00", "-02:00"}, {"ac", "-05:00", "-04:00"},
      {"EX", "-04:00", "-03:00"},  {"", "-04:00", "-03:00"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RetornaFusoHorario(*db_, c.uf, 1), c.normal) << c.uf;
    EXPECT_EQ(RetornaFusoHorario(*db_, c.uf, 2), c.verao) << c.uf;
  }
}

TEST_F(UtilDb, AnUnknownCompanyOrAnUnsetFlagMeansNoDaylightSaving) {
  EXPECT_EQ(RetornaFusoHorario(*db_, "SP", 3), "-03:00");
  // No company 99 exists. The answer is the state's normal offset, the same as for the null flag
  // of company 3, and not an error.
  EXPECT_EQ(RetornaFusoHorario(*db_, "SP", 99), "-03:00");
  EXPECT_EQ(RetornaFusoHorario(*db_, "AM", 99), "-04:00");
}

class ArquivoPublicado : public UtilDb {
 protected:
  void SetUp() override {
    // The process number in the folder name keeps test processes that run at the same time out of
    // each other's files.
    pasta_ = std::filesystem::temp_directory_path() / ("vyn_arq_ver_" + std::to_string(::getpid()));
    std::filesystem::create_directories(pasta_);
    std::ofstream(pasta_ / "Programa.exe", std::ios::binary) << "abc";
    // The database lives as long as the suite while this runs before each test, so the rows of the
    // previous test have to go first.
    db_->Execute("delete from TARQ_VER");
    // md5("abc")
    db_->Execute("insert into TARQ_VER (ARQUIVO, MD5) values ('PROGRAMA.EXE', '900150983cd24fb0d6963f7d28e17f72'),"
                 " ('Outro.dll', '00000000000000000000000000000000'), ('Sumiu.exe', '900150983CD24FB0D6963F7D28E17F72'),"
                 " ('Maiusculo.exe', '900150983CD24FB0D6963F7D28E17F72'), ('SemDigest.exe', null)");
    // The files on disk have the same three bytes, so the outcomes differ by what is recorded for
    // them. Sumiu.exe is recorded but deliberately not written.
    std::ofstream(pasta_ / "Outro.dll", std::ios::binary) << "abc";
    std::ofstream(pasta_ / "Maiusculo.exe", std::ios::binary) << "abc";
    std::ofstream(pasta_ / "SemDigest.exe", std::ios::binary) << "abc";
  }
  void TearDown() override { std::filesystem::remove_all(pasta_); }
  std::filesystem::path pasta_;
};

TEST_F(ArquivoPublicado, TheFileMatchesItsRecordedDigest) {
  const std::string pasta = pasta_.string();
  // The record is named PROGRAMA.EXE, so this also shows that the look-up of the name ignores
  // letter case.
  EXPECT_TRUE(VerificaArquivoAtualizado(*db_, pasta, "Programa.exe"));        // "/" put between
  EXPECT_TRUE(VerificaArquivoAtualizado(*db_, pasta + "/", "Programa.exe"));  // not doubled
  EXPECT_TRUE(VerificaArquivoAtualizado(*db_, pasta + "/", "Maiusculo.exe"));  // digest in upper case
}

TEST_F(ArquivoPublicado, AnythingElseIsNotUpToDate) {
  const std::string pasta = pasta_.string();
  // The content is again abc, but the recorded digest is not the one of abc, so the file counts as
  // outdated.
  EXPECT_FALSE(VerificaArquivoAtualizado(*db_, pasta, "Outro.dll"));      // another digest
  EXPECT_FALSE(VerificaArquivoAtualizado(*db_, pasta, "Sumiu.exe"));      // the file is missing
  // This name is neither recorded nor on disk, and the answer is a plain false rather than an
  // exception.
  EXPECT_FALSE(VerificaArquivoAtualizado(*db_, pasta, "Novo.exe"));       // nothing recorded
  EXPECT_FALSE(VerificaArquivoAtualizado(*db_, pasta, "SemDigest.exe"));  // recorded without digest
  // The name is looked up ignoring case, but the file itself is opened by
  // its name on a case-sensitive file system.
  EXPECT_FALSE(VerificaArquivoAtualizado(*db_, pasta, "PROGRAMA.EXE"));
  // A quote in the name is a parameter value, not SQL.
  EXPECT_FALSE(VerificaArquivoAtualizado(*db_, pasta, "x' or '1'='1"));
}

}  // namespace
}  // namespace vyn::util
