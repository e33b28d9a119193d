// The desktop start: Fusion for the start-up's style, the other styles by
// name with their colours, the look-and-feel list, the globals' start
// values, and the active window's name in the audit line. The cases share a
// process: the framework starts once and each case begins on the start-up's
// style.
#include "framework/ui/inicio_desktop.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QStyleFactory>
#include <QWidget>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <vector>

#include "framework/data/framework_fixture.h"
#include "framework/data/facade/juv_connection.h"
#include "framework/data/facade/tini_rotinas.h"
#include "framework/ui/estilos_qt.h"
#include "framework/ui/globais_ui.h"
#include "framework/ui/screens/notifier_qt.h"
#include "framework/ui/search/pesquisa_juv.h"
#include "framework/util/globais.h"
#include "framework/util/notifier.h"
#include "support/janela.h"

namespace vyn::ui {
namespace {

namespace fs = std::filesystem;

// Style, palette and globals belong to the process, so SetUp selects "VYN" again before each case
// instead of relying on what the previous case left.
class Desktop : public ::testing::Test {
 protected:
  void SetUp() override {
    test::Aplicacao();
    IniciaFrameworkDesktop();
    // A NoSkin.vyn file in this directory would keep a style from being selected, so the case that
    // needs one makes a subdirectory for it.
    util::ConfiguraSkinEm("VYN", fs::temp_directory_path().string());
  }
  // The cases after these run headless searches.
  void TearDown() override {
    data::TTB::SetJanelaPesquisa(nullptr);
    SetFabricaPesquisaJUV(nullptr);
  }
  // Lower case keeps the comparison independent of how Qt capitalises the style's name.
  static std::string Estilo() { return QApplication::style()->name().toLower().toStdString(); }
  // Converted to TColor so that the live palette can be compared directly with the colours kept in
  // the globals.
  static util::TColor Janela() { return CorVyn(QApplication::palette().color(QPalette::Window)); }
  static util::TColor Fonte() { return CorVyn(QApplication::palette().color(QPalette::WindowText)); }
};

// This case stands first because googletest by default runs a suite in declaration order, and
// TearDown clears the search factory that is still expected here.
TEST_F(Desktop, StartsOnFusionWithTheDefaultColours) {
  EXPECT_EQ("fusion", Estilo());
  EXPECT_EQ("VYN", util::Globais().XEstilo);
  EXPECT_EQ(0xCFCFCF, util::Globais().XCorJanelaEstilo);  // "VYN" reads no colours
  EXPECT_EQ(0, util::Globais().XCorFonteEstilo);
  EXPECT_FALSE(util::Globais().XGuidInicio.empty());
  IniciaFrameworkDesktop();  // a second start changes nothing
  EXPECT_EQ("fusion", Estilo());
  EXPECT_NE(nullptr, std::dynamic_pointer_cast<NotifierQt>(util::GetNotifier())) << "boxes are shown";
  // The first start in the process installed the search components.
  EXPECT_NE(nullptr, dynamic_cast<TPesquisaJUV*>(CriaPesquisaJUV(TTTelaPesquisa::tpFornecedor).get()));

  // The host's globals are empty until it assigns them.
  EXPECT_EQ(nullptr, GlobaisUi().XListaImagens);
  EXPECT_EQ(nullptr, GlobaisUi().XListaImagensMenu);
  EXPECT_EQ(nullptr, GlobaisUi().XListaLookAndFeelLayout);
  EXPECT_EQ(nullptr, data::XTBEmpresa());
  EXPECT_EQ(nullptr, data::XConexaoPadrao());
}

// Qt's own dialogs in Portuguese beside the caption translator, which
// still answers first for the texts it knows.
TEST_F(Desktop, QtsOwnDialogsSpeakPortuguese) {
  QFileDialog d;
  // Without this option Qt may hand over to the platform's dialog, and the child labels looked up
  // below would not exist. The dialog is never shown.
  d.setOption(QFileDialog::DontUseNativeDialog);
  d.setAcceptMode(QFileDialog::AcceptSave);
  // A missing label gives a text such as "(sem lookInLabel)", so the comparison fails with the
  // label's name instead of dereferencing null.
  const auto rotulo = [&d](const char* nome) {
    const auto* l = d.findChild<QLabel*>(QString::fromLatin1(nome));
    return l ? l->text().toStdString() : std::string("(sem ") + nome + ")";
  };
  EXPECT_EQ(rotulo("lookInLabel"), "Procurar em:");
  EXPECT_EQ(rotulo("fileNameLabel"), "&Nome do arquivo:");
  EXPECT_EQ(rotulo("fileTypeLabel"), "Arquivos do tipo:");
  // Qt finds a translation by context and exact source text, line break included; a text that does
  // not match comes back untranslated.
  EXPECT_EQ(QCoreApplication::translate("QFileDialog", "%1 already exists.\nDo you want to replace it?").toStdString(),
            "%1 já existe.\nDeseja substituí-la?");
  const auto* caixa = d.findChild<QDialogButtonBox*>();
  ASSERT_NE(caixa, nullptr);
  EXPECT_EQ(caixa->button(QDialogButtonBox::Cancel)->text().toStdString(), "Cancelar");
  EXPECT_EQ(QCoreApplication::translate("QFileDialog", "&Save").toStdString(), "&Salvar");
}

TEST_F(Desktop, StylesByNameAndTheColoursOfTheirPalette) {
  const std::string pasta = fs::temp_directory_path().string();
  struct Caso {
    std::string nome;
    std::string estilo;  // Qt's style afterwards
    bool folha;          // one of our style sheets is on (over Fusion)
  };
  // Names with a sheet alternate with names without one, so "windows" after "Escuro" also proves
  // that the previous sheet was taken off. Both spellings of Windows end on Fusion, while XEstilo
  // keeps the name exactly as passed.
  const std::vector<Caso> casos = {
      {"Escuro", "fusion", true}, {"windows", "fusion", false}, {"claro", "fusion", true},
      {"Windows", "fusion", false}, {"Fusion", "fusion", false},
  };
  for (const Caso& c : casos) {
    util::ConfiguraSkinEm(c.nome, pasta);
    EXPECT_EQ(c.folha, !qApp->styleSheet().isEmpty()) << c.nome;
    if (!c.folha) EXPECT_EQ(c.estilo, Estilo()) << c.nome;  // a sheet wraps the style in its own
    EXPECT_EQ(Janela(), util::Globais().XCorJanelaEstilo) << c.nome;
    EXPECT_EQ(Fonte(), util::Globais().XCorFonteEstilo) << c.nome;
    EXPECT_EQ(c.nome, util::Globais().XEstilo);
  }
  // A style sheet's colours are its own.
  util::ConfiguraSkinEm("Escuro", pasta);
  // QColor reads 0x2D2D30 as red, green, blue; CorVyn turns it into 0x302D2D, the byte order the
  // globals use. The hint and typing colours below are QColor already and need no conversion.
  EXPECT_EQ(CorVyn(QColor(0x2D2D30)), util::Globais().XCorJanelaEstilo);
  EXPECT_EQ(CorVyn(QColor(0xE6E6E6)), util::Globais().XCorFonteEstilo);
  EXPECT_EQ(QColor(0x4A4A4F), clCorHint());
  EXPECT_EQ(QColor(0xF0F0F0), clCorFonteHint());
  EXPECT_EQ(QColor(0x1E1E1E), clCorDigitacao());

  // A name that is no style leaves the current one and reads no colours.
  const QStyle* antes = QApplication::style();
  // The sheet still on is that of "Escuro", selected last. The pointer and text comparisons show
  // that it stays, although the colours in the globals go back to the defaults.
  const QString folha = qApp->styleSheet();
  util::ConfiguraSkinEm("Nenhum Estilo", pasta);
  EXPECT_EQ(antes, QApplication::style());
  EXPECT_EQ(folha, qApp->styleSheet());
  EXPECT_EQ(0xCFCFCF, util::Globais().XCorJanelaEstilo);
  EXPECT_EQ(0, util::Globais().XCorFonteEstilo);
}

TEST_F(Desktop, NoSkinFileSelectsNothing) {
  // The process id keeps parallel runs apart, and the marker file stays out of the shared
  // temporary directory that the other cases pass.
  const fs::path pasta = fs::temp_directory_path() / ("vyn_noskin_" + std::to_string(getpid()));
  fs::create_directories(pasta);
  // The temporary stream is closed at the end of this statement, so the empty file exists before
  // the style is asked for.
  std::ofstream(pasta / "NoSkin.vyn") << "";
  util::ConfiguraSkinEm("Escuro", pasta.string());
  // SetUp left Fusion without a sheet, and that state must survive; in a directory without the
  // marker, "Escuro" would have put a sheet on.
  EXPECT_EQ("fusion", Estilo());
  EXPECT_TRUE(qApp->styleSheet().isEmpty());
  EXPECT_EQ(0xCFCFCF, util::Globais().XCorJanelaEstilo);
  EXPECT_EQ(0, util::Globais().XCorFonteEstilo);
  fs::remove_all(pasta);
}

TEST_F(Desktop, LookAndFeelListTakesTheSkinOnItsFirstTwoEntries) {
  // Three entries, one more than the skin reaches, so the last shows what an untouched entry looks
  // like.
  ListaLookAndFeel lista(3);
  GlobaisUi().XListaLookAndFeelLayout = &lista;
  util::Globais().XNomeSkin = "Escuro";
  util::ConfiguraSkin("VYN");
  // The global holds the address of a local list, so it is cleared before that list goes out of
  // scope. The checks read the list directly.
  GlobaisUi().XListaLookAndFeelLayout = nullptr;
  EXPECT_FALSE(lista[0].NativeStyle);
  EXPECT_EQ("Escuro", lista[0].SkinName);
  EXPECT_FALSE(lista[1].NativeStyle);
  EXPECT_EQ("Escuro", lista[1].SkinName);
  EXPECT_TRUE(lista[2].NativeStyle);
  EXPECT_EQ("", lista[2].SkinName);
}

TEST(ListaImagens, IndexesAndTheFrameworksNoImageRule) {
  QImage pixel(1, 1, QImage::Format_RGB32);
  // QPixmap needs a running GUI application, unlike the QImage above, so this comes before the
  // first pixmap is made.
  test::Aplicacao();
  ListaImagens lista;
  std::vector<int> indices;
  for (QRgb cor : {0xFF0000u, 0x00FF00u, 0x0000FFu}) {
    pixel.fill(cor);
    // The pixmap takes its own copy of the pixels, so refilling the one image for the next colour
    // leaves earlier icons unchanged.
    indices.push_back(lista.Adiciona(QIcon(QPixmap::fromImage(pixel))));
  }
  EXPECT_EQ((std::vector<int>{0, 1, 2}), indices);
  EXPECT_EQ(3, lista.Count());
  // With three images the valid indexes are 0 to 2; one step outside either end gives a null icon,
  // not an error.
  EXPECT_TRUE(lista.Imagem(-1).isNull());
  EXPECT_TRUE(lista.Imagem(3).isNull());
  EXPECT_EQ(QColor(0x00FF00), lista.Imagem(1).pixmap(1, 1).toImage().pixelColor(0, 0));

  EXPECT_TRUE(ImagemFramework(1).isNull());  // no list
  GlobaisUi().XListaImagens = &lista;
  // ImagemFramework treats 0 as no image even though the list holds the red icon there, so a
  // host's first usable index is 1.
  EXPECT_TRUE(ImagemFramework(0).isNull());
  EXPECT_TRUE(ImagemFramework(-2).isNull());
  EXPECT_FALSE(ImagemFramework(2).isNull());
  GlobaisUi().XListaImagens = nullptr;
}

TEST(Cores, VynColoursAreBlueGreenRed) {
  // Red sits in the lowest byte of a TColor: red D5, green DE, blue F2 make 0xF2DED5. Three
  // different bytes are needed to notice a swap, which a grey such as 0xCFCFCF cannot show.
  EXPECT_EQ(QColor(0xD5, 0xDE, 0xF2), CorQt(util::clCorFundo));
  EXPECT_EQ(util::clCorFundo, CorVyn(QColor(0xD5, 0xDE, 0xF2)));
  EXPECT_EQ(0xCFCFCF, CorVyn(CorQt(0xCFCFCF)));
}

TEST_F(Desktop, ActiveWindowNameFromAnyThread) {
  EXPECT_EQ("", NomeTelaAtiva());
  QWidget janela;
  janela.setObjectName("FMCadastroClientes");
  janela.show();
  janela.activateWindow();
  // Activation reaches Qt through window system events, so the case waits for it before asking for
  // the name.
  ASSERT_TRUE(test::Ate([&] { return QApplication::activeWindow() == &janela; }));
  EXPECT_EQ("FMCadastroClientes", NomeTelaAtiva());
  // Another thread sees the name the GUI thread last saw.
  EXPECT_EQ("FMCadastroClientes", std::async(std::launch::async, NomeTelaAtiva).get());
  janela.setObjectName("");
  // With no object name, the widget's class name is used instead.
  EXPECT_EQ("QWidget", NomeTelaAtiva());
  janela.hide();
  ASSERT_TRUE(test::Ate([] { return QApplication::activeWindow() == nullptr; }));
  EXPECT_EQ("", NomeTelaAtiva());
  // The name kept for other threads must be cleared too, or a worker would go on reporting a
  // window that is no longer active.
  EXPECT_EQ("", std::async(std::launch::async, NomeTelaAtiva).get());
}

// Built on the database fixture, not on Desktop, so the case starts the application and the
// framework itself.
class LinhaDeAuditoria : public test::FrameworkDatabase {};

TEST_F(LinhaDeAuditoria, NamesTheActiveWindow) {
  test::Aplicacao();
  IniciaFrameworkDesktop();
  auto conn = Nova();
  conn->SetCarregarTabelasSistema(false);
  conn->Open();
  QWidget janela;
  janela.setObjectName("FMPedidos");
  janela.show();
  janela.activateWindow();
  // The window's name goes into the line when it is written, so the window must be active before
  // the first entry and gone before the second.
  ASSERT_TRUE(test::Ate([&] { return QApplication::activeWindow() == &janela; }));
  data::GravaLogSistema(conn.get(), "abriu");
  janela.hide();
  ASSERT_TRUE(test::Ate([] { return QApplication::activeWindow() == nullptr; }));
  data::GravaLogSistema(conn.get(), "fechou");
  // DESCRICAO breaks a tie when both entries have the same DATA: "Tela: FMPedidos" sorts before
  // "Tela: Não", which matches the order they were written in.
  const MemTable t = direct_.Query("select DESCRICAO from TLOG_SISTEMA order by DATA, DESCRICAO");
  std::vector<std::string> linhas;
  for (const auto& row : t.Rows()) linhas.push_back(row[0].AsString());
  EXPECT_EQ((std::vector<std::string>{"usuario :  - Tela: FMPedidos - abriu",
                                      "usuario :  - Tela: Não foi possível identificar a tela - fechou"}),
            linhas);
  // The hook sits in the data layer and outlasts this case, so it is removed for whatever runs
  // next in the process.
  data::SetTelaAtiva(nullptr);
}

}  // namespace
}  // namespace vyn::ui
