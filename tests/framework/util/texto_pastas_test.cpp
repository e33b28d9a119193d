#include "framework/util/texto_pastas.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

namespace vyn::util {
namespace {

TEST(TextReplacement, EveryOccurrenceIsReplacedOnceFromTheLeft) {
  struct Case {
    const char *text, *search, *replacement, *expected;
  } cases[] = {
      {"a.b.c", ".", ",", "a,b,c"},
      {"aa", "a", "aa", "aaaa"},  // the replacement is not searched again
      {"1;2,3", ";", "_", "1_2,3"},
      {"abc", "", "x", "abc"},
      {"", "a", "b", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(BuscaTroca(c.text, c.search, c.replacement), c.expected) << c.text;
}

class TempFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* v = std::getenv("TMPDIR")) saved_ = v, had_ = true;
  }
  void TearDown() override {
    if (had_)
      setenv("TMPDIR", saved_.c_str(), 1);
    else
      unsetenv("TMPDIR");
  }
  std::string saved_;
  bool had_ = false;
};

TEST_F(TempFolder, EndsWithASlashSoNamesAppendDirectly) {
  setenv("TMPDIR", "/var/tmp", 1);
  EXPECT_EQ(GetTempDir(), "/var/tmp/");
  setenv("TMPDIR", "/var/tmp/", 1);
  EXPECT_EQ(GetTempDir(), "/var/tmp/");
  setenv("TMPDIR", "/nao/existe/pasta", 1);
  EXPECT_EQ(GetTempDir(), "/tmp/");
}

}  // namespace
}  // namespace vyn::util
