/*
 * Packs and unpacks real files in a temporary folder to pin down what CompactaArquivos and
 * DescompactaArquivo do with names, sizes and bad input. Archives to unpack are mostly written by
 * test::WriteZip, and packed ones are read back by test::ReadZip, so each direction is checked
 * apart from the other. An entry that fails gives a false result, while an archive that cannot be
 * used as a whole throws. Messages go to the notifier spy that the fixture installs.
 */
#include "framework/util/arquivos_zip.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>

#include "framework/util/notifier_spy.h"
#include "framework/util/notifier.h"
#include "framework/util/zip_builder.h"

namespace vyn::util {
namespace {

namespace fs = std::filesystem;
using test::ZipEntry;

std::string Ler(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}
// The temporary stream is closed at the end of the statement, so the bytes are on disk before the
// caller goes on. An existing file is truncated.
void Gravar(const fs::path& p, const std::string& bytes) { std::ofstream(p, std::ios::binary) << bytes; }

// Every file under the folder, as paths relative to it.
std::set<std::string> Conteudo(const fs::path& pasta) {
  std::set<std::string> out;
  // Folders are listed as well as files, which is why extracting "sub/nota.pdf" is expected to
  // give both "sub" and "sub/nota.pdf".
  for (const auto& e : fs::recursive_directory_iterator(pasta)) out.insert(fs::relative(e.path(), pasta).string());
  return out;
}

// Each test gets its own empty root with a "destino" folder inside it. Sources and archives stay
// beside "destino", so its listing holds nothing but what was extracted.
class ZipArchives : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes running at the same time out of each other's folder; a
    // leftover from an earlier process with the same id is removed next.
    raiz_ = fs::temp_directory_path() / ("vyn_zip_" + std::to_string(getpid()));
    fs::remove_all(raiz_);
    fs::create_directories(raiz_ / "destino");
    SetNotifier(spy_);
  }
  void TearDown() override {
    // The notifier is shared by the process, so the spy is taken out before the next test installs
    // its own.
    SetNotifier(nullptr);
    fs::remove_all(raiz_);
  }
  std::string Zip(const std::string& nome) const { return (raiz_ / nome).string(); }
  fs::path Destino() const { return raiz_ / "destino"; }

  fs::path raiz_;
  std::shared_ptr<test::NotifierSpy> spy_ = std::make_shared<test::NotifierSpy>();
};

TEST_F(ZipArchives, EachExistingFileIsPackedUnderItsBareNameWithDeflate) {
  fs::create_directories(raiz_ / "src");
  Gravar(raiz_ / "src" / "b.txt", std::string(10000, 'b'));
  Gravar(raiz_ / "src" / "ação.pdf", "pdf");
  Gravar(Zip("saida.zip"), "not a zip at all");  // replaced, not added to
  // The missing file in the middle is skipped without failing the call, and the other two keep the
  // order in which they were given.
  ASSERT_TRUE(CompactaArquivos({(raiz_ / "src" / "b.txt").string(), (raiz_ / "falta.txt").string(),
                                (raiz_ / "src" / "ação.pdf").string()},
                               Zip("saida.zip")));
  std::vector<int> metodos;
  const std::vector<ZipEntry> lidas = test::ReadZip(Zip("saida.zip"), &metodos);
  ASSERT_EQ(lidas.size(), 2u);
  EXPECT_EQ(lidas[0].name, "b.txt");
  EXPECT_EQ(lidas[0].bytes, std::string(10000, 'b'));
  EXPECT_EQ(lidas[1].name, "ação.pdf");
  EXPECT_EQ(metodos, (std::vector<int>{ZIP_CM_DEFLATE, ZIP_CM_DEFLATE}));
}

TEST_F(ZipArchives, OnlyMissingFilesGiveAnEmptyArchive) {
  ASSERT_TRUE(CompactaArquivo((raiz_ / "falta.txt").string(), Zip("vazio.zip")));
  ASSERT_TRUE(fs::exists(Zip("vazio.zip")));
  EXPECT_TRUE(test::ReadZip(Zip("vazio.zip")).empty());
  // An archive without entries is valid input: extraction succeeds and writes nothing.
  EXPECT_TRUE(DescompactaArquivo(Zip("vazio.zip"), Destino().string()));
  EXPECT_TRUE(Conteudo(Destino()).empty());
}

TEST_F(ZipArchives, AnArchiveThatCannotBeWrittenThrows) {
  // The parent folders are not created for the caller, so the archive cannot be opened for
  // writing.
  EXPECT_THROW(CompactaArquivos({}, (raiz_ / "nao" / "existe" / "x.zip").string()), std::runtime_error);
}

// The store names archives key + "-" + file name + ".zip" and keeps the plain
// file name inside.
TEST_F(ZipArchives, TheRenameRuleFollowsTheArchiveName) {
  // The archive is 123-nota.pdf.zip in each case. An entry is renamed only when renomear is set,
  // novoNome is more than blanks and the entry is not already called 123-nota.pdf, the archive's
  // name without ".zip".
  struct Case {
    const char* entrada;
    bool renomear;
    const char* novoNome;
    std::set<std::string> esperado;
  } cases[] = {
      {"nota.pdf", true, "", {"nota.pdf"}},
      {"nota.pdf", true, "  ", {"nota.pdf"}},
      {"nota.pdf", true, "x.pdf", {"x.pdf"}},
      {"123-nota.pdf", true, "x.pdf", {"123-nota.pdf"}},  // the base name keeps its name
      {"nota.pdf", false, "x.pdf", {"nota.pdf"}},
      {"sub/nota.pdf", false, "", {"sub", "sub/nota.pdf"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.entrada) + (c.renomear ? " renamed to '" + std::string(c.novoNome) + "'" : ""));
    // Starting from an empty folder keeps one case's files from satisfying the next.
    fs::remove_all(Destino());
    fs::create_directories(Destino());
    test::WriteZip(Zip("123-nota.pdf.zip"), {{c.entrada, "conteudo"}});
    EXPECT_TRUE(DescompactaArquivo(Zip("123-nota.pdf.zip"), Destino().string(), c.renomear, c.novoNome));
    EXPECT_EQ(Conteudo(Destino()), c.esperado);
  }
  EXPECT_TRUE(spy_->Eventos().empty());
}

TEST_F(ZipArchives, AnEntryNamedLikeTheArchiveIsNotExtractedAndFilesAreOverwritten) {
  // The old text is longer than the new one, so a file overwritten without truncation would keep a
  // tail and fail the comparison.
  Gravar(Destino() / "a.txt", "velho e mais longo");
  test::WriteZip(Zip("pacote.zip"), {{"pacote.zip", "eu mesmo"}, {"a.txt", "novo"}});
  EXPECT_TRUE(DescompactaArquivo(Zip("pacote.zip"), Destino().string()));
  EXPECT_EQ(Conteudo(Destino()), (std::set<std::string>{"a.txt"}));
  EXPECT_EQ(Ler(Destino() / "a.txt"), "novo");
}

TEST_F(ZipArchives, AMoveOntoAnExistingFileIsIgnored) {
  test::WriteZip(Zip("1-a.txt.zip"), {{"a.txt", "primeiro"}, {"b.txt", "segundo"}});
  // Both entries are to become x.txt. The first one takes the name; the second finds it in use and
  // stays b.txt, and the call still reports success.
  EXPECT_TRUE(DescompactaArquivo(Zip("1-a.txt.zip"), Destino().string(), true, "x.txt"));
  EXPECT_EQ(Conteudo(Destino()), (std::set<std::string>{"x.txt", "b.txt"}));
  EXPECT_EQ(Ler(Destino() / "x.txt"), "primeiro");
}

// Each hostile entry fails alone: a message, a false result, nothing written
// outside the folder, and the good entry beside it still arrives.
TEST_F(ZipArchives, HostileEntriesAreRefusedOneByOne) {
  // The relative cases aim at this path: from "destino", both "../fora.txt" and
  // "sub/../../fora.txt" lead to the root folder. The link case uses it as its target.
  const fs::path fora = raiz_ / "fora.txt";
  const std::string absoluto = (raiz_ / "absoluto.txt").string();
  struct Case {
    const char* como;
    ZipEntry entrada;
  } cases[] = {
      {"traversal", {"../fora.txt", "x"}},
      {"deep traversal", {"sub/../../fora.txt", "x"}},
      {"absolute", {absoluto, "x"}},
      {"backslash", {"..\\fora.txt", "x"}},
      {"link", {"link", fora.string(), S_IFLNK | 0777}},
      {"device", {"fifo", "", S_IFIFO | 0644}},
      {"control character", {"a\nb", "x"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.como);
    fs::remove_all(Destino());
    fs::create_directories(Destino());
    // The spy outlives the loop, so it is emptied for the count of one message to belong to this
    // case alone.
    spy_->Limpar();
    test::WriteZip(Zip("hostil.zip"), {c.entrada, {"bom.txt", "bom"}});
    EXPECT_FALSE(DescompactaArquivo(Zip("hostil.zip"), Destino().string()));
    EXPECT_EQ(Conteudo(Destino()), (std::set<std::string>{"bom.txt"}));
    // symlink_status does not follow links, so even a dangling link left at this path would count
    // as existing.
    EXPECT_FALSE(fs::exists(fs::symlink_status(fora)));
    EXPECT_FALSE(fs::exists(absoluto));
    const auto eventos = spy_->Eventos();
    ASSERT_EQ(eventos.size(), 1u);
    EXPECT_EQ(eventos[0].rfind("mensagem EZipException error raised, with message : ", 0), 0u) << eventos[0];
  }
}

TEST_F(ZipArchives, SizesAreCappedAsWrittenAndPartialFilesRemoved) {
  const std::string bomba(8 << 20, '\0');  // deflates to a few kilobytes
  test::WriteZip(Zip("bomba.zip"), {{"pequeno.txt", std::string(1000, 'p')}, {"bomba.bin", bomba},
                                    {"outro.txt", std::string(1000, 'o')}});
  LimitesExtracao porArquivo;
  // The limit is 1 MiB against 8 MiB of zeros. The entry is dropped with no partial file left, and
  // outro.txt after it is still extracted.
  porArquivo.maxBytesEntrada = 1 << 20;
  EXPECT_FALSE(DescompactaArquivo(Zip("bomba.zip"), Destino().string(), false, "", porArquivo));
  EXPECT_EQ(Conteudo(Destino()), (std::set<std::string>{"pequeno.txt", "outro.txt"}));

  fs::remove_all(Destino());
  fs::create_directories(Destino());
  LimitesExtracao total;
  total.maxBytesTotal = 1500;  // the second small file passes the total
  test::WriteZip(Zip("dois.zip"), {{"a.txt", std::string(1000, 'a')}, {"b.txt", std::string(1000, 'b')}});
  EXPECT_FALSE(DescompactaArquivo(Zip("dois.zip"), Destino().string(), false, "", total));
  EXPECT_EQ(Conteudo(Destino()), (std::set<std::string>{"a.txt"}));
}

TEST_F(ZipArchives, MissingDamagedOrCrowdedArchivesThrow) {
  EXPECT_THROW(DescompactaArquivo(Zip("falta.zip"), Destino().string()), std::runtime_error);
  // The file begins with a ZIP signature but has no directory behind it, so recognising the first
  // bytes is not enough.
  Gravar(Zip("ruim.zip"), "PK\x03\x04 not really");
  EXPECT_THROW(DescompactaArquivo(Zip("ruim.zip"), Destino().string()), std::runtime_error);
  test::WriteZip(Zip("muitos.zip"), {{"1", "1"}, {"2", "2"}, {"3", "3"}});
  LimitesExtracao duas;
  // Three entries against a limit of two refuse the whole archive before anything is written,
  // unlike the size limits, which let earlier entries through.
  duas.maxEntradas = 2;
  EXPECT_THROW(DescompactaArquivo(Zip("muitos.zip"), Destino().string(), false, "", duas), std::runtime_error);
  EXPECT_TRUE(Conteudo(Destino()).empty());
}

TEST_F(ZipArchives, ARoundTripKeepsTheBytes) {
  std::string bytes;
  // The product reaches 299999 x 7919 = 2375692081, which fits in 32 unsigned bits but not in a
  // signed int, hence the u suffixes. The bytes run from 0 to 250, including zeros and line ends
  // that a text-mode copy could damage.
  for (uint32_t i = 0; i < 300000; ++i) bytes.push_back(static_cast<char>((i * 7919u) % 251u));
  fs::create_directories(raiz_ / "src");
  Gravar(raiz_ / "src" / "dados.bin", bytes);
  ASSERT_TRUE(CompactaArquivo((raiz_ / "src" / "dados.bin").string(), Zip("9-dados.bin.zip")));
  EXPECT_TRUE(DescompactaArquivo(Zip("9-dados.bin.zip"), Destino().string(), true, ""));
  EXPECT_EQ(Ler(Destino() / "dados.bin"), bytes);
}

}  // namespace
}  // namespace vyn::util
