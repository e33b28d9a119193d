/*
 * Checks text replacement, temporary-folder lookup, file size, time and attributes, and the
 * removal or encoding of accented and special characters. The pure text routines run through
 * tables of input and expected output. The folder tests change process-wide or disk state, so two
 * fixtures surround them: one puts TMPDIR back, the other builds and deletes a small folder tree.
 */
#include "framework/util/texto_pastas.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

namespace vyn::util {
namespace {

// The search goes on after the inserted text, so replacing "a" by "aa" in "aa" ends with four
// letters and does not loop. An empty search text leaves the input as it is.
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

// The environment belongs to the whole process, so a changed TMPDIR would redirect the temporary
// folder of later tests.
class TempFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    // The value is copied because a later setenv may invalidate the pointer from getenv. had_
    // tells an unset variable from an empty one, so that TearDown can remove it instead of setting
    // it to nothing.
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

// TMPDIR is changed between calls and each call must follow it. A slash is added only where it is
// missing, and a folder that does not exist gives way to /tmp/.
TEST_F(TempFolder, EndsWithASlashSoNamesAppendDirectly) {
  setenv("TMPDIR", "/var/tmp", 1);
  EXPECT_EQ(GetTempDir(), "/var/tmp/");
  setenv("TMPDIR", "/var/tmp/", 1);
  EXPECT_EQ(GetTempDir(), "/var/tmp/");
  setenv("TMPDIR", "/nao/existe/pasta", 1);
  EXPECT_EQ(GetTempDir(), "/tmp/");
}

TEST_F(TempFolder, HasNoLengthLimitAndTheWindowsFolderIsRefused) {
  // Must be built before setenv below, because temp_directory_path reads TMPDIR itself.
  const std::string longa = std::filesystem::temp_directory_path().string() + "/" + std::string(200, 'p');
  std::filesystem::create_directories(longa);
  setenv("TMPDIR", longa.c_str(), 1);
  EXPECT_EQ(GetTempDir(), longa + "/");
  EXPECT_EQ(GetWindowsTemp(), longa + "/");
  std::filesystem::remove_all(longa);
  try {
    GetWindowsDir();
    FAIL() << "no Windows folder here";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "não disponível nesta plataforma");
  }
}

// The three files have different sizes, 5, 3 and 1 bytes, so a returned size tells which file a
// wildcard picked.
class FolderEntries : public ::testing::Test {
 protected:
  void SetUp() override {
    pasta_ = std::filesystem::temp_directory_path() / ("vyn_pastas_" + std::to_string(getpid()));
    std::filesystem::remove_all(pasta_);
    std::filesystem::create_directories(pasta_ / "sub");
    Grava("b.txt", "12345");
    Grava("a.txt", "123");
    Grava("c.log", "1");
  }
  void TearDown() override {
    // Gives back the write permission that the attribute test takes away. a.txt must still exist
    // at this point: this overload throws for a missing file, and the folder would then stay
    // behind.
    std::filesystem::permissions(pasta_ / "a.txt", std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add);
    std::filesystem::remove_all(pasta_);
  }
  void Grava(const std::string& nome, const std::string& bytes) { std::ofstream(pasta_ / nome) << bytes; }
  std::string P(const std::string& nome) const { return (pasta_ / nome).string(); }
  std::filesystem::path pasta_;
};

// "*.txt" must give 3, the size of a.txt, although b.txt was written first. Folders, patterns
// without a match and an empty name all give 0.
TEST_F(FolderEntries, SizeAndTimeOfTheFirstMatchWithWildcardsInTheLastPart) {
  struct Case {
    const char* padrao;
    int64_t tamanho;
  } cases[] = {{"a.txt", 3}, {"*.txt", 3}, {"b.tx?", 5}, {"?.log", 1}, {"sub", 0}, {"*.pdf", 0}, {"", 0}};
  for (const Case& c : cases) EXPECT_EQ(TamanhoArquivo(P(c.padrao)), c.tamanho) << c.padrao;
  EXPECT_EQ(TamanhoArquivo("/nao/existe/*.txt"), 0);

  // 30 hours back is 6 hours earlier on the clock, so an answer taken from the current time would
  // not match.
  const auto quando = std::filesystem::file_time_type::clock::now() - std::chrono::hours(30);
  std::filesystem::last_write_time(pasta_ / "a.txt", quando);
  const std::time_t t = std::chrono::system_clock::to_time_t(std::chrono::file_clock::to_sys(quando));
  char esperado[16];
  std::strftime(esperado, sizeof esperado, "%H:%M:%S", std::localtime(&t));
  EXPECT_EQ(DirectoryTime(P("*.txt")), esperado);
  EXPECT_EQ(DirectoryTime(P("sub")).size(), 8u);
  EXPECT_EQ(DirectoryTime(P("*.pdf")), "");
}

// Setting read-only clears the write permission of owner, group and others; leaving it out gives
// the owner's back. The result is 0 on success and the system error code otherwise.
TEST_F(FolderEntries, ReadOnlyMapsToTheWritePermission) {
  namespace fs = std::filesystem;
  EXPECT_EQ(Attrib(P("a.txt"), faReadOnly | 0x20), 0);  // the archive bit is ignored
  EXPECT_EQ(fs::status(P("a.txt")).permissions() & fs::perms::all & (fs::perms::owner_write | fs::perms::group_write |
                                                                     fs::perms::others_write),
            fs::perms::none);
  EXPECT_EQ(Attrib(P("a.txt"), 0), 0);
  EXPECT_NE(fs::status(P("a.txt")).permissions() & fs::perms::owner_write, fs::perms::none);
  EXPECT_EQ(Attrib(P("falta.txt"), 0), ENOENT);
}

// The routines share one signature, so a single table can hold them as function pointers.
// TiraLetra drops the characters from A to z, including the signs [ ] ^ _ ` that lie between the
// two alphabets, and so keeps { and }; the word "isento" is the exception and comes back in upper
// case. TiraEnter turns each CR and each LF into a blank, so a CR LF pair leaves two.
TEST(AccentsAndCharacters, EachRoutineKeepsOrDropsWhatItShould) {
  struct Case {
    const char* nome;
    std::string (*f)(std::string_view);
    const char *entrada, *esperado;
  } cases[] = {
      {"TiraAcento", TiraAcento, "Ação Índio ÉÈÊ úùû Ü Î ñ", "Acao Indio EEE uuu Ü Î ñ"},
      {"RemoverAcentosAnsi", RemoverAcentosAnsi, "àâêôûãõáéíóúçü ÀÂÊÔÛÃÕÁÉÍÓÚÇÜ è ì €", "aaeouaoaeioucu AAEOUAOAEIOUCU è ì €"},
      {"RemoverAcentosAnsi", RemoverAcentosAnsi, "日本", "??"},  // outside the 8-bit code page
      {"TiraTudo", TiraTudo, "R$ 1.234,56-(x)/{y}_z%:*\\–ção", "R 123456xyzcao"},
      {"TiraAspasEPontoeVirgula", TiraAspasEPontoeVirgula, "a\"b;c'd", "abc'd"},
      {"TiraLetra", TiraLetra, "isento", "ISENTO"},
      {"TiraLetra", TiraLetra, "IsEnTo", "ISENTO"},
      {"TiraLetra", TiraLetra, "12.345-AB", "12.345-"},
      {"TiraLetra", TiraLetra, "a[b]^_`{z}é", "{}é"},
      {"TiraCaracterFloat", TiraCaracterFloat, "R$ 1,5 kg", "$1,5"},
      {"TiraEnter", TiraEnter, "ab\r\ncd\ré", "AB  CD é"},
      {"tira_espaco", tira_espaco, "a   b ", "a b "},
      {"tira_espaco", tira_espaco, "  x   ", " x "},
  };
  for (const Case& c : cases) EXPECT_EQ(c.f(c.entrada), c.esperado) << c.nome << ": " << c.entrada;
}

// The search starts again after each deletion: "abab" loses its first a and becomes "bab", then
// loses the next one and becomes "bb".
TEST(AccentsAndCharacters, DeletingACharacterWhileItOccurs) {
  EXPECT_EQ(TiraCaracter("a.b.c", "."), "abc");
  EXPECT_EQ(TiraCaracter("ção", "ç"), "ão");
  EXPECT_EQ(TiraCaracter("abab", "ab"), "bb");  // only the first character of each occurrence
  EXPECT_EQ(TiraCaracter("abc", ""), "abc");
}

// Letter case and outer blanks are ignored. Letters the comparison does not reduce, such as è and
// ñ, still make two texts different.
TEST(AccentsAndCharacters, ComparisonWithoutAccentsAndBlankText) {
  EXPECT_TRUE(ComparaSemAcento("  José ", "JOSE"));
  EXPECT_TRUE(ComparaSemAcento("coração", "CORACAO"));
  EXPECT_FALSE(ComparaSemAcento("è", "e"));
  EXPECT_TRUE(ComparaSemAcento("ção", "cao "));
  EXPECT_FALSE(ComparaSemAcento("ñ", "n"));
}

TEST(AccentsAndCharacters, BlankText) {
  EXPECT_TRUE(TextoEmBranco(""));
  EXPECT_TRUE(TextoEmBranco(" \t\r\n"));
  EXPECT_FALSE(TextoEmBranco(" a "));
}

// An ampersand between blanks is encoded, but one touching letters stays, as in a&b. Angle
// brackets are kept so that tags survive, while quotation marks are encoded even between tags. A
// character outside the 8-bit code page becomes a question mark.
TEST(HtmlEntities, LettersAndSignsBecomeEntitiesTagsStay) {
  struct Case {
    const char *entrada, *esperado;
  } cases[] = {
      {"ação", "a&ccedil;&atilde;o"},
      {"Tom & Jerry", "Tom &amp; Jerry"},
      {"a&b", "a&b"},
      {"<b>\"Ø\"</b>", "<b>&quot;&Oslash;&quot;</b>"},
      {"® © Ý ý Þ þ ß Ð ð Æ å", "&reg; &copy; &Yacute; &yacute; &THORN; &thorn; &szlig; &ETH; &eth; &AElig; &aring;"},
      {"× ÷ ÿ", "× ÷ ÿ"},
      {"日", "?"},
  };
  for (const Case& c : cases) EXPECT_EQ(CodificaEntidadesHtml(c.entrada), c.esperado) << c.entrada;
}

}  // namespace
}  // namespace vyn::util
