/*
 * Checks file and text digests, command-line splitting, program launching, machine queries,
 * date-based codes, INI key names and image resizing against fixed results. Tests that need files
 * share one fixture, which gives each of them an empty folder and installs a spy as the notifier;
 * the aliases only give that fixture another group name. A test writes its input into the folder,
 * passes the full path to the routine, then compares the return value, the file a started program
 * wrote, or the boxes the spy recorded.
 */
#include "framework/util/processos_arquivos.h"

#include <Magick++.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cctype>
#include <cmath>
#include <filesystem>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "core/machine_identity.h"
#include "core/md5.h"
#include "framework/util/notifier.h"
#include "framework/util/notifier_spy.h"

namespace vyn::util {
namespace {

namespace fs = std::filesystem;
using Args = std::vector<std::string>;

// GoogleTest builds a new fixture object for each test, so spy_ starts with nothing recorded. The
// process id in the folder name keeps test programs running side by side apart, but the tests of
// one process share the path and depend on running one after another.
class Pasta : public ::testing::Test {
 protected:
  void SetUp() override {
    pasta_ = fs::temp_directory_path() / ("vyn_proc_" + std::to_string(getpid()));
    // An interrupted run can leave a folder behind under a process id that is later reused; stale
    // files in it could make a test pass or fail wrongly.
    fs::remove_all(pasta_);
    fs::create_directories(pasta_);
    SetNotifier(spy_);
  }
  void TearDown() override {
    // Detaches this test's spy, so that tests without the fixture do not go on reporting to it.
    SetNotifier(nullptr);
    fs::remove_all(pasta_);
  }
  std::string P(const std::string& nome) const { return (pasta_ / nome).string(); }
  // Binary mode writes the bytes unaltered, which the digests depend on. The temporary stream is
  // closed at the end of the statement, so the file is complete before the next line reads it.
  void Grava(const std::string& nome, const std::string& bytes) const {
    std::ofstream(pasta_ / nome, std::ios::binary) << bytes;
  }
  fs::path pasta_;
  std::shared_ptr<test::NotifierSpy> spy_ = std::make_shared<test::NotifierSpy>();
};

using FileDigest = Pasta;

TEST_F(FileDigest, FilesAreHashedWholeInLowerCaseHex) {
  Grava("vazio", "");
  Grava("abc", "abc");
  std::string grande(3 * (1 << 20) + 17, '\0');  // several read blocks, zero bytes included
  // 31 is odd, so the low byte takes all 256 values before it repeats, with a zero at i = 0, 256,
  // 512 and so on. A reader that stopped at a zero byte would give a different digest.
  for (size_t i = 0; i < grande.size(); ++i) grande[i] = static_cast<char>(i * 31);
  Grava("grande", grande);
  EXPECT_EQ(md5Arquivo(P("vazio")), "d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_EQ(md5Arquivo(P("abc")), "900150983cd24fb0d6963f7d28e17f72");
  EXPECT_EQ(md5Arquivo(P("grande")), Md5ParaHex(Md5DoTexto(grande)));
  EXPECT_THROW(md5Arquivo(P("falta")), std::runtime_error);
  EXPECT_THROW(md5Arquivo(pasta_.string()), std::runtime_error);  // a folder
}

TEST(TextDigest, SevenBitAsciiWithQuestionMarksInUpperCase) {
  EXPECT_EQ(md5Texto(""), "D41D8CD98F00B204E9800998ECF8427E");
  EXPECT_EQ(md5Texto("abc"), "900150983CD24FB0D6963F7D28E17F72");
  EXPECT_EQ(md5Texto("ação"), md5Texto("a??o"));
  EXPECT_EQ(md5Texto("😀"), md5Texto("??"));  // two UTF-16 units
}

// Blanks outside quotes separate arguments however many there are, and leading ones create none,
// while a quoted empty string is an argument of its own. Quotes may open in the middle of an
// argument: in p a"b c"d the blank is inside them, so the second argument is ab cd.
TEST(CommandLineParts, SplitsAsAWindowsProgramDoes) {
  struct Case {
    const char* linha;
    Args esperado;
  } cases[] = {
      {"prog a b", {"prog", "a", "b"}},
      {"  prog   a\tb  ", {"prog", "a", "b"}},
      {"\"C:\\Program Files\\x.exe\" \"a b\" c", {"C:\\Program Files\\x.exe", "a b", "c"}},
      {"p a\"b c\"d", {"p", "ab cd"}},
      {"p \\\"x\\\"", {"p", "\"x\""}},           // \" is a literal quote
      {"p \\\\\"a b\"", {"p", "\\a b"}},         // \\" is a backslash and a quote that toggles
      {"p a\\\\b c\\d", {"p", "a\\\\b", "c\\d"}},  // backslashes before other characters stay
      {"p \"a\"\"b\"", {"p", "a\"b"}},           // "" inside quotes
      {"p \"\"", {"p", ""}},
      {"", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(SeparaLinhaComando(c.linha), c.esperado) << c.linha;
}

using Programs = Pasta;

// The program's own exit code comes back unchanged. -1 means that nothing was started, as for an
// unknown program or an empty line.
TEST_F(Programs, ExitCodesAndProgramsThatCannotStart) {
  EXPECT_EQ(Executa("true"), 0);
  EXPECT_EQ(Executa("false"), 1);
  EXPECT_EQ(Executa("sh -c \"exit 7\""), 7);
  EXPECT_EQ(Executa("programa-que-nao-existe-vyn"), -1);
  EXPECT_EQ(Executa(""), -1);
  // The shell sends signal 15 to itself, so there is no exit code; death by a signal is reported
  // as 128 plus its number, here 143.
  EXPECT_EQ(Executa("sh -c \"kill -TERM $$\""), 128 + 15);
}

TEST_F(Programs, QuotedArgumentsReachTheProgramWhole) {
  const std::string saida = P("args.txt");
  // After splitting, sh receives the script printf '%s|' "$@" > file, then sh as $0, then the
  // arguments a b and c"d. The script ends each argument with a bar, so a wrongly split one would
  // show as an extra bar. The path stands unquoted in the script and must therefore hold no
  // blanks.
  EXPECT_EQ(Executa("sh -c \"printf '%s|' \\\"$@\\\" > " + saida + "\" sh \"a b\" c\\\"d"), 0);
  std::ifstream in(saida);
  std::string lido((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(lido, "a b|c\"d|");
}

// The limit counts the whole line: "true " is 5 characters, so 507 more make 512 and still run,
// while 508 make 513 and give -1.
TEST_F(Programs, LongLinesAreRefusedAndExecAndWaitRunsInTheProgramsFolder) {
  EXPECT_EQ(Executa("true " + std::string(507, 'a')), 0);  // 512 characters
  EXPECT_EQ(Executa("true " + std::string(508, 'a')), -1);
  Grava("grava.sh", "#!/bin/sh\npwd > saida.txt\nprintf '%s|' \"$@\" >> saida.txt\n");
  // Replaces the file's mode with one that includes execute permission, without which the script
  // could not be started by its path.
  fs::permissions(pasta_ / "grava.sh", fs::perms::owner_all);
  ExecAndWait(P("grava.sh"), "\"um dois\" tres");
  // The script writes to a relative name, so finding the file here already shows that it ran in
  // its own folder. ExecAndWait must have waited for it, or the text could be incomplete.
  std::ifstream in(pasta_ / "saida.txt");
  std::string lido((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(lido, fs::canonical(pasta_).string() + "\num dois|tres|");
  ExecAndWait(P("falta.sh"), "x");  // nothing reported, nothing thrown
}

TEST(Machine, ProcessesNamesAndRoutes) {
  char nome[256] = {};
  // readlink adds no terminator; the zeroed buffer and the byte held back by sizeof nome - 1
  // supply it.
  ASSERT_GT(readlink("/proc/self/exe", nome, sizeof nome - 1), 0);
  const std::string proprio = fs::path(nome).filename().string();
  // The test program itself is certain to be running, so its own name must be found, whatever the
  // letter case and with an .EXE ending as well.
  EXPECT_TRUE(ProcessoEmExecucao(proprio));
  EXPECT_TRUE(ProcessoEmExecucao(proprio + ".EXE"));
  std::string maiusculo = proprio;
  for (char& c : maiusculo) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_TRUE(ProcessoEmExecucao(maiusculo));
  EXPECT_FALSE(ProcessoEmExecucao("nenhum-processo-vyn.exe"));
  EXPECT_FALSE(ProcessoEmExecucao(""));
  EXPECT_EQ(GetComputerName(), GetComputerNameText());
  EXPECT_EQ(MacAddress(), GetMacAddress());
  LiberarMemoriaAplicacao();
}

// One default route, in either the IPv4 or the IPv6 table, is enough, and a missing table counts
// as having none. In v4_com the destination and mask are all zeros; v4_sem has only a route to one
// network. v6_sem also has an all-zero destination, but it is on lo with no next hop and must not
// count.
TEST_F(Pasta, TheDefaultRouteTellsTheInternetIsReachable) {
  const std::string cabecalho = "Iface\tDestination\tGateway\tFlags\tRefCnt\tUse\tMetric\tMask\n";
  Grava("v4_com", cabecalho + "eth0\t00000000\t0101A8C0\t0003\t0\t0\t0\t00000000\n");
  Grava("v4_sem", cabecalho + "eth0\t0001A8C0\t00000000\t0001\t0\t0\t0\t00FFFFFF\n");
  Grava("v6_sem", std::string(32, '0') + " 00 " + std::string(32, '0') + " 00 " + std::string(32, '0') +
                      " ffffffff 00000001 00000000 00200200 lo\n");
  Grava("v6_com", std::string(32, '0') + " 00 " + std::string(32, '0') + " 00 fe800000000000000000000000000001" +
                      " 00000400 00000001 00000000 00000003 eth0\n");
  EXPECT_TRUE(IsConnectedInternetEm(P("v4_com"), P("v6_sem")));
  EXPECT_FALSE(IsConnectedInternetEm(P("v4_sem"), P("v6_sem")));
  EXPECT_TRUE(IsConnectedInternetEm(P("v4_sem"), P("v6_com")));
  EXPECT_FALSE(IsConnectedInternetEm(P("falta"), P("falta")));
}

// The first character comes from day plus month, the second from year plus hour plus seconds times
// milliseconds, the third from the minute, each modulo 36. Values up to 9 appear as digits; in
// these rows the letters run as if A were 11, since 15 gives E, 20 gives J and 23 gives M.
TEST(UniqueCode, ThreeCharactersFromTheDateAndTime) {
  struct Case {
    int ano, mes, dia, hora, minuto, segundo, ms;
    const char* esperado;
  } cases[] = {
      // (10 + 5) % 36 = 15 -> "E"; (2024 + 13 + 7 * 250) % 36 = 3787 % 36 = 7; 45 % 36 = 9.
      {2024, 5, 10, 13, 45, 7, 250, "E79"},
      // (31 + 12) % 36 = 7; (2025 + 23 + 59 * 999) % 36 = 60989 % 36 = 5 -> "5"; 59 % 36 = 23 -> "M".
      {2025, 12, 31, 23, 59, 59, 999, "75M"},
      // (1 + 1) % 36 = 2; 2000 % 36 = 20 -> "J"; 0.
      {2000, 1, 1, 0, 0, 0, 0, "2J0"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(CodigoUnicoEm(EncodeDateTime(c.ano, c.mes, c.dia, c.hora, c.minuto, c.segundo, c.ms)), c.esperado);
  EXPECT_EQ(CodigoUnico().size(), 3u);
}

using IniKeys = Pasta;

// A key name ends at the first equals sign, so Talvez=a=b yields Talvez. A missing section or file
// gives an empty list, not an error.
TEST_F(IniKeys, TheKeyNamesOfASectionInOrder) {
  Grava("a.ini", "[Outra]\nx=1\n[Formatos]\nSim=1\nNao=0\nTalvez=a=b\n");
  EXPECT_EQ(RetornaStringFormatBoolean("Formatos", P("a.ini")), (Args{"Sim", "Nao", "Talvez"}));
  EXPECT_TRUE(RetornaStringFormatBoolean("Falta", P("a.ini")).empty());
  EXPECT_TRUE(RetornaStringFormatBoolean("Formatos", P("falta.ini")).empty());
}

TEST_F(Pasta, SystemFolderShowsItsBox) {
  EXPECT_EQ(GetSystem32Dir(), "");
  EXPECT_EQ(spy_->Eventos(), (std::vector<std::string>{"frente", "normaliza",
                                                       "caixa Informação 396x860: implementar pegaSysDir",
                                                       "restaura"}));
}

using Images = Pasta;

// A picture in the given format: the left half red, the right half blue.
void GravaImagem(const std::string& caminho, const std::string& formato, int w, int h) {
  Magick::InitializeMagick(nullptr);
  Magick::Image img(Magick::Geometry(w, h), Magick::Color("blue"));
  img.fillColor("red");
  // Both corners belong to the rectangle, hence the -1: with w = 200 red covers columns 0 to 99
  // and blue starts at 100.
  img.draw(Magick::DrawableRectangle(0, 0, w / 2 - 1, h - 1));
  img.write(formato + ":" + caminho);  // the format, whatever the name says
}

Magick::Image Le(const std::string& jpeg) {
  Magick::Image img;
  img.read(Magick::Blob(jpeg.data(), jpeg.size()));
  return img;
}

// Channels run from 0 to 1. JPEG is lossy, so exact colours cannot be expected; the sampled points
// also keep clear of the edge between red and blue, where the colours blend.
bool Perto(const Magick::Color& c, double r, double g, double b) {
  const Magick::ColorRGB rgb(c);
  return std::abs(rgb.red() - r) < 0.15 && std::abs(rgb.green() - g) < 0.15 && std::abs(rgb.blue() - b) < 0.15;
}

// 200x100 fitted into 100x100 becomes 100x50, placed at the top. Row 25 is therefore the middle of
// the picture and row 80 lies below it.
TEST_F(Images, KeptProportionsDrawAtTheTopOnWhite) {
  GravaImagem(P("foto.JPG"), "JPEG", 200, 100);
  const std::optional<std::string> jpeg = ResizeImageFromFile(P("foto.JPG"), 100, 100, true);
  ASSERT_TRUE(jpeg.has_value());
  Magick::Image img = Le(*jpeg);
  EXPECT_EQ(img.magick(), "JPEG");
  EXPECT_EQ(img.columns(), 100u);
  EXPECT_EQ(img.rows(), 100u);
  EXPECT_TRUE(Perto(img.pixelColor(10, 25), 1, 0, 0));
  EXPECT_TRUE(Perto(img.pixelColor(90, 25), 0, 0, 1));
  EXPECT_TRUE(Perto(img.pixelColor(50, 80), 1, 1, 1));  // uncovered: white
}

// Stretched to 80x40, the colours meet at column 40, and row 35 shows that the height is filled
// too. With proportions kept, 100x200 becomes 20x40, so they meet at column 10 and column 50 is
// background.
TEST_F(Images, WithoutProportionsTheWholeAreaIsDrawnAndBitmapsAreRead) {
  GravaImagem(P("foto.bmp"), "BMP", 100, 200);
  const std::optional<std::string> jpeg = ResizeImageFromFile(P("foto.bmp"), 80, 40, false);
  ASSERT_TRUE(jpeg.has_value());
  Magick::Image img = Le(*jpeg);
  EXPECT_EQ(img.columns(), 80u);
  EXPECT_EQ(img.rows(), 40u);
  EXPECT_TRUE(Perto(img.pixelColor(10, 35), 1, 0, 0));
  EXPECT_TRUE(Perto(img.pixelColor(70, 35), 0, 0, 1));
  // Taller than wide with proportions: the height fills, 20 wide.
  Magick::Image alto = Le(*ResizeImageFromFile(P("foto.bmp"), 80, 40, true));
  EXPECT_TRUE(Perto(alto.pixelColor(5, 20), 1, 0, 0));
  EXPECT_TRUE(Perto(alto.pixelColor(15, 20), 0, 0, 1));
  EXPECT_TRUE(Perto(alto.pixelColor(50, 20), 1, 1, 1));
}

TEST_F(Images, MissingBrokenAndWronglyNamedFilesShowTheBoxAndGiveNothing) {
  Grava("quebrada.jpg", "\xFF\xD8\xFF\xE0 not really a jpeg");
  GravaImagem(P("png.bmp"), "PNG", 10, 10);  // only the bitmap decoder reads a .bmp
  EXPECT_FALSE(ResizeImageFromFile(P("falta.jpg"), 10, 10, true).has_value());
  EXPECT_FALSE(ResizeImageFromFile(P("quebrada.jpg"), 10, 10, true).has_value());
  EXPECT_FALSE(ResizeImageFromFile(P("png.bmp"), 10, 10, true).has_value());
  const std::vector<Caixa> caixas = spy_->Caixas();
  ASSERT_EQ(caixas.size(), 3u);
  EXPECT_EQ(caixas[0].texto, "Erro ao redimensionar imagem!\r\rArquivo \"" + P("falta.jpg") + "\" não encontrado!");
  EXPECT_EQ(caixas[1].texto, "Erro ao redimensionar imagem. Possível corrompimento do arquivo.");
  EXPECT_EQ(caixas[2].texto, caixas[1].texto);
  // The file does not exist either, yet no empty result comes back: an unusable width or height is
  // refused with an exception ahead of the missing-file answer.
  EXPECT_THROW(ResizeImageFromFile(P("falta.jpg"), 0, 10, true), std::invalid_argument);
  EXPECT_THROW(ResizeImageFromFile(P("falta.jpg"), 10, 20000, true), std::invalid_argument);
}

}  // namespace
}  // namespace vyn::util
