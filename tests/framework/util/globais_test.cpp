/*
 * Checks how the process-wide settings behind Globais() are filled: skin colours, generated codes,
 * and the values set by framework start-up. The skin cases install a fake style source through
 * SetEstilosVisuais, call ConfiguraSkinEm with a private folder, then read the resulting colours
 * and the list of style names asked for. All cases share the same globals, so the fixture and the
 * start-up case put back what they changed. Compile-time checks ahead of them compare function
 * addresses across namespaces.
 */
#include "framework/util/globais.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "core/vyn_guid.h"
#include "framework/util/funcoes_base.h"
#include "framework/util/notifier.h"

namespace vyn::util {
namespace {

namespace fs = std::filesystem;

// The library offers the core's routines themselves, not copies.
constexpr bool Mesma(auto a, auto b) { return a == b; }
// A forwarding wrapper would behave the same but have its own address, so these comparisons break
// the build if a name stops being an alias.
static_assert(Mesma(&util::BuscaTroca, &UBLFuncoes::BuscaTroca));
static_assert(Mesma(&util::ArrumaHrString, &UBLFuncoes::ArrumaHrString));
static_assert(Mesma(&util::CodificaBase64, &vyn::CodificaBase64));
static_assert(Mesma(&util::DecodificaBase64, &vyn::DecodificaBase64));

// Scriptable style source: a case empties a colour to mimic a style without it, or sets falha to
// make reading the window colour throw.
class Estilos : public EstilosVisuais {
 public:
  bool Seleciona(const std::string& nome) override {
    // Recorded before the answer is given, so a refused name is listed as well.
    selecionados.push_back(nome);
    return nome != "Inexistente";
  }
  std::optional<TColor> CorJanela() override {
    if (falha) throw std::runtime_error("cor");
    return janela;
  }
  std::optional<TColor> CorFonte() override { return fonte; }
  std::vector<std::string> selecionados;
  std::optional<TColor> janela = 0x112233;
  std::optional<TColor> fonte = 0x445566;
  bool falha = false;
};

class Skin : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes that run at the same time out of each other's folder.
    pasta_ = fs::temp_directory_path() / ("vyn_skin_" + std::to_string(getpid()));
    fs::create_directories(pasta_);
    SetEstilosVisuais(estilos_);
  }
  void TearDown() override {
    // The fake goes first, so the reset to "VYN" below runs without it; that call in turn needs
    // the folder, which is deleted last.
    SetEstilosVisuais(nullptr);
    ConfiguraSkinEm("VYN", pasta_.string());
    fs::remove_all(pasta_);
  }
  std::string Pasta() const { return pasta_.string(); }
  fs::path pasta_;
  std::shared_ptr<Estilos> estilos_ = std::make_shared<Estilos>();
};

TEST_F(Skin, ANamedStyleGivesItsColoursAndVynThePlatformStyle) {
  ConfiguraSkinEm("Office", Pasta());
  EXPECT_EQ(Globais().XCorJanelaEstilo, 0x112233);
  EXPECT_EQ(Globais().XCorFonteEstilo, 0x445566);
  EXPECT_EQ(Globais().XEstilo, "Office");
  ConfiguraSkinEm("VYN", Pasta());
  EXPECT_EQ(Globais().XCorJanelaEstilo, 0xCFCFCF);
  EXPECT_EQ(Globais().XCorFonteEstilo, 0);
  // "VYN" is not passed on as it stands: the style source is asked for "Windows".
  EXPECT_EQ(estilos_->selecionados, (std::vector<std::string>{"Office", "Windows"}));
}

TEST_F(Skin, MissingStylesUnreadableColoursAndNoSkinGiveTheDefaults) {
  // Each colour falls back by itself: the window colour is absent and gives 0xCFCFCF, while the
  // font colour is still read although Seleciona refused the name.
  estilos_->janela.reset();
  ConfiguraSkinEm("Inexistente", Pasta());
  EXPECT_EQ(Globais().XCorJanelaEstilo, 0xCFCFCF);
  EXPECT_EQ(Globais().XCorFonteEstilo, 0x445566);
  // The exception from CorJanela must stay inside ConfiguraSkinEm and end in the default colour.
  estilos_->falha = true;
  ConfiguraSkinEm("Office", Pasta());
  EXPECT_EQ(Globais().XCorJanelaEstilo, 0xCFCFCF);
  estilos_->falha = false;
  // An empty file is enough, since its presence alone turns skins off: no style is selected and
  // both colours are the defaults.
  std::ofstream(pasta_ / "NoSkin.vyn") << "";
  estilos_->selecionados.clear();
  ConfiguraSkinEm("Office", Pasta());
  EXPECT_TRUE(estilos_->selecionados.empty());
  EXPECT_EQ(Globais().XCorJanelaEstilo, 0xCFCFCF);
  EXPECT_EQ(Globais().XCorFonteEstilo, 0);
}

TEST(Headless, WithoutStylesTheColoursAreTheDefaults) {
  ConfiguraSkin("Office");
  EXPECT_EQ(Globais().XCorJanelaEstilo, 0xCFCFCF);
  EXPECT_EQ(Globais().XCorFonteEstilo, 0);
}

TEST(CodigoGuid, FifteenCharactersOfTheAlphabetTimeFirst) {
  // A set drops duplicates, so its final size equals the number of rounds only if no code came
  // twice.
  std::set<std::string> codigos;
  for (int i = 0; i < 200; ++i) {
    const std::string c = CodigoGUID();
    ASSERT_EQ(c.size(), 15u);
    EXPECT_EQ(c.find_first_not_of(kIdAlphabet), std::string::npos) << c;
    codigos.insert(c);
  }
  EXPECT_EQ(codigos.size(), 200u);  // the random tail tells codes of one instant apart
  // The time digits: the code of now and one of a moment later share a prefix
  // and sort in time order.
  const std::string a = CodigoGUID();
  const std::string b = VYNGuid::NewAt(Now() + 1.0);
  // Only the first nine characters are compared; the other six would bring the random tail into
  // the order.
  EXPECT_LT(a.substr(0, 9), b.substr(0, 9));
}

// The start-up runs once per process, so this case holds only for the first.
TEST(StartUp, RunsOnceAndSetsTheStartValues) {
  // Both values start away from what the start-up sets, so the checks below fail if it leaves them
  // alone.
  SetPreservaJanelas(3);
  Globais().XIgnoraUltimaVisao = true;
  IniciaFramework();
  // Copied before the reset on the next line, which would otherwise hide what the start-up left.
  const int32_t preserva = PreservaJanelas();
  SetPreservaJanelas(0);  // never left to later cases
  EXPECT_EQ(preserva, 0);
  EXPECT_FALSE(SuprimeMensagem());
  EXPECT_FALSE(Globais().XIgnoraUltimaVisao);
  EXPECT_EQ(Globais().XGuidInicio.size(), 15u);
  // Fatal on purpose: the lines below dereference the optional, which is undefined when it is
  // empty.
  ASSERT_TRUE(Globais().XServidoresPadrao.has_value());
  EXPECT_EQ(Globais().XServidoresPadrao->size(), 4u);
  for (const std::string& ip : *Globais().XServidoresPadrao) EXPECT_EQ(ip.rfind("192.0.2.", 0), 0u);
  EXPECT_TRUE(Globais().XCamposNaoSincronizar.has_value());
  EXPECT_EQ(Globais().XTipoBanco, TTipoBanco::tbInterbase);
  EXPECT_STREQ(xVersaoJUV, "5.4.5.M");
  // The saved code and the flag turned back to true would both show a start-up that ran again.
  const std::string guid = Globais().XGuidInicio;
  Globais().XIgnoraUltimaVisao = true;
  IniciaFramework();  // a second run does nothing
  EXPECT_TRUE(Globais().XIgnoraUltimaVisao);
  EXPECT_EQ(Globais().XGuidInicio, guid);
  Globais().XIgnoraUltimaVisao = false;
  FinalizaFramework();
  EXPECT_FALSE(Globais().XServidoresPadrao.has_value());
}

}  // namespace
}  // namespace vyn::util
