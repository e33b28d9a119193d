// vyn-ui-demo [--ini FOLDER] [--alias NAME] [--company N] [--product CODE] [--tab CAPTION] [--box]
//             [--orders [--views-menu] [--view NAME]] [--product-search] [--search KIND] [--screen]
//             [--advanced-search [--table NAME] [--view NAME]] [--user N]:
// the desktop framework on a plant database, as a host application starts
// it: the product screen over the dataset wrapper with a navigator, the
// framework's data-aware controls bound to the product's fields, the lookup
// edit of its family with a return label, and the self-building field
// controls of the dictionary's control kinds; or (--orders) the order grid
// with its items as a detail level and the user's saved views; or
// (--product-search) the product search with every product listed; or
// (--search KIND) the search component of a kind; or (--screen) a screen on
// the framework's base form with the plant's user-defined field; or
// (--advanced-search) the advanced search window a table asks for. For trying
// the framework by hand (scripts/run-local.sh prints how) and for its
// screenshots.
#include <QApplication>
#include <QFont>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMenu>
#include <QLabel>
#include <QPushButton>
#include <QSizePolicy>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <exception>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "core/process_locale.h"
#include "core/regional.h"
#include "core/text_utils.h"
#include "framework/data/tb/componentes.h"
#include "framework/data/facade/juv_connection.h"
#include "framework/data/tb/tb.h"
#include "framework/ui/controls/controles_combo.h"
#include "framework/ui/controls/controles_comum.h"
#include "framework/ui/controls/controles_data.h"
#include "framework/ui/controls/controles_edit.h"
#include "framework/ui/controls/controles_tela.h"
#include "framework/ui/globais_ui.h"
#include "framework/ui/inicio_desktop.h"
#include "framework/ui/controls/juv_controle.h"
#include "framework/ui/controls/tb_custom.h"
#include "framework/ui/controls/vinculo_campo.h"
#include "framework/util/email.h"
#include "ini_pasta.h"
#include "framework/util/globais.h"
#include "framework/util/notifier.h"
#include "framework/ui/search/fm_pesq_padrao_avancada.h"
#include "framework/ui/search/fm_pesquisa.h"
#include "framework/ui/search/fm_pesquisa_plano_contas.h"
#include "framework/ui/search/fm_pesquisa_processo.h"
#include "framework/ui/grid/grid_menu_visoes.h"
#include "framework/ui/search/pesquisa.h"
#include "vyn_ui_demo_pedidos.h"
#include "vyn_ui_demo_produto.h"
#include "vyn_ui_demo_tela.h"

namespace {

using vyn::data::TJUVConnection;
using vyn::data::TTB;

constexpr const char* kProgram = "vyn-ui-demo";

struct Options {
  std::string pasta;  // where VYN.ini is; empty: the framework's own search
  std::string alias = "PLANTA1";
  int empresa = 1;
  std::optional<int> produto;
  std::string aba;  // the page shown first, by its caption
  bool caixa = false;
  bool pedidos = false;     // the order grid in place of the product screen
  std::optional<vyn::ui::TTTelaPesquisa> pesquisa;  // a search component's window in place of the product screen
  bool telaBase = false;  // the base-form screen in place of the product screen
  bool menuVisoes = false;  // opens the grid's views menu once it is shown
  bool pesquisaAvancada = false;  // a table's advanced search window in place of the product screen
  std::optional<std::string> tabela;  // its table (default TPEDIDO)
  int okApos = -1;          // ms after it is shown: searches and presses OK (for tests)
  int usuario = 1;
  std::string visao;        // a saved view of the order grid or the advanced search loaded at the start
  int sairApos = -1;  // ms after the screen (or its box) is shown; -1: stays until closed
};

void Uso(std::ostream& out) {
  out << "usage: " << kProgram
      << " [--ini FOLDER] [--alias NAME] [--company N] [--product CODE] [--tab CAPTION] [--box]\n"
         "       [--orders [--views-menu] [--view NAME]] [--product-search] [--search KIND] [--screen]\n"
         "       [--advanced-search [--table NAME] [--view NAME]] [--user N]\n"
         "  --ini FOLDER     the folder of VYN.ini, and no other (default: beside the program, its\n"
         "                   parent, then /etc/vyn; the one used is said)\n"
         "  --alias NAME     the VYN.ini alias of the plant database (default PLANTA1)\n"
         "  --company N      the company whose products are shown (default 1)\n"
         "  --product CODE   the product shown first (default the first one)\n"
         "  --tab CAPTION    the page of the details shown first (Datas, Textos, Foto, Dicionário)\n"
         "  --box            opens an information box over the screen once it is shown\n"
         "  --orders         the order grid (orders and their items) in place of the product screen\n"
         "  --views-menu     with --orders: opens the grid's views menu once it is shown\n"
         "  --product-search the product search (classification filters, every product listed)\n"
         "  --search KIND    the search component of a kind: tpProduto, tpProcessoProdutivo, tpFornecedor,\n"
         "                   tpVendedor, tpTransportadora, tpFornecedorGeral, tpFornecedorTransportadora,\n"
         "                   tpNotaFiscal, tpPlanoContasPagar, tpPlanoContasReceber, tpPlanoContasTodos\n"
         "  --screen         a screen on the framework's base form with the plant's user-defined field\n"
         "  --advanced-search  the advanced search window of a table (conditions over it and its linked\n"
         "                   tables); the key of the row chosen with OK is printed\n"
         "  --table NAME     with --advanced-search: the table searched (default TPEDIDO)\n"
         "  --user N         the user whose saved views are used (default 1)\n"
         "  --view NAME      with --orders or --advanced-search: loads that saved view\n"
         "  --quit-after-ms N  closes the screen N ms after it is shown, or its box (for tests)\n"
         "  --ok-after-ms N  with --advanced-search: searches and presses OK N ms after it is shown; with a\n"
         "                   search: presses OK N ms after it listed its rows, closes it if it lists none (for tests)\n"
         "  --help           this text\n";
}

int Inteiro(const std::string& opcao, const std::string& texto) {
  size_t usados = 0;
  int n = 0;
  try {
    n = std::stoi(texto, &usados);
  } catch (const std::exception&) {
    usados = 0;
  }
  if (usados == 0 || usados != texto.size())
    throw std::invalid_argument(opcao + " takes a whole number, not \"" + texto + "\"");
  return n;
}

// False for --help.
bool Le(int argc, char** argv, Options& o) {
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const auto valor = [&]() -> std::string {
      if (i + 1 >= argc) throw std::invalid_argument(a + " needs a value");
      return argv[++i];
    };
    if (a == "--ini") o.pasta = valor();
    else if (a == "--alias") o.alias = valor();
    else if (a == "--company") o.empresa = Inteiro(a, valor());
    else if (a == "--product") o.produto = Inteiro(a, valor());
    else if (a == "--tab") o.aba = valor();
    else if (a == "--box") o.caixa = true;
    else if (a == "--orders") o.pedidos = true;
    else if (a == "--views-menu") o.menuVisoes = true;
    else if (a == "--product-search") o.pesquisa = vyn::ui::TTTelaPesquisa::tpProduto;
    else if (a == "--search") {
      const std::string nome = valor();
      o.pesquisa = vyn::ui::TTTelaPesquisaDeNome(nome);
      if (!o.pesquisa) throw std::invalid_argument("no search kind " + nome + " (--help lists them)");
    } else if (a == "--screen") o.telaBase = true;
    else if (a == "--advanced-search") o.pesquisaAvancada = true;
    else if (a == "--table") o.tabela = valor();
    else if (a == "--ok-after-ms") o.okApos = Inteiro(a, valor());
    else if (a == "--user") o.usuario = Inteiro(a, valor());
    else if (a == "--view") o.visao = valor();
    else if (a == "--quit-after-ms") o.sairApos = Inteiro(a, valor());
    else if (a == "--help" || a == "-h") return false;
    else throw std::invalid_argument("unknown option " + a + " (--help lists them)");
  }
  if (o.alias.empty()) throw std::invalid_argument("--alias needs a name");
  if (o.menuVisoes && !o.pedidos) throw std::invalid_argument("--views-menu needs --orders");
  if (!o.visao.empty() && !o.pedidos && !o.pesquisaAvancada)
    throw std::invalid_argument("--view needs --orders or --advanced-search");
  if (o.tabela && !o.pesquisaAvancada) throw std::invalid_argument("--table needs --advanced-search");
  if (o.okApos >= 0 && !o.pesquisaAvancada && !o.pesquisa)
    throw std::invalid_argument("--ok-after-ms needs --advanced-search or a search");
  if (o.tabela && vyn::Trim(*o.tabela).empty()) throw std::invalid_argument("--table needs a name");
  return true;
}

// While connecting, the framework's boxes (a refused connection, a missing
// dictionary) become lines on standard error: there is no screen yet to
// show them over, and the program ends on them.
class NotifierDeErros : public vyn::util::Notifier {
 public:
  int MostraCaixa(const vyn::util::Caixa& caixa) override {
    std::cerr << kProgram << ": " << Linha(caixa.texto) << "\n";
    mostrou_ = true;
    return caixa.padrao;
  }
  void StatusMostrado(const std::string&, int64_t, int64_t, bool) override {}
  void MensagemSimples(const std::string& texto) override {
    vyn::util::Caixa caixa;
    caixa.texto = texto;
    MostraCaixa(caixa);
  }
  bool Mostrou() const { return mostrou_; }

 private:
  static std::string Linha(std::string texto) {
    for (char& c : texto)
      if (c == '\r' || c == '\n') c = ' ';
    return texto;
  }
  bool mostrou_ = false;
};

bool MesmoNome(std::string a, std::string b) {
  for (std::string* s : {&a, &b})
    for (char& c : *s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return a == b;
}

// The connection of the alias, open; throws with the reason otherwise.
std::unique_ptr<TJUVConnection> Conecta(const Options& o) {
  auto conexao = std::make_unique<TJUVConnection>("DM");
  const std::string ini = vyn::tools::EscolheIni(kProgram, o.pasta);
  std::string aliases;
  bool existe = false;
  for (const std::string& a : conexao->ListaAlias(ini, true)) {
    existe = existe || MesmoNome(a, o.alias);
    aliases += (aliases.empty() ? "" : ", ") + a;
  }
  if (!existe)
    throw std::runtime_error("no alias " + o.alias + " in " + ini +
                             (aliases.empty() ? " (it has none)" : " (it has " + aliases + ")"));
  auto erros = std::make_shared<NotifierDeErros>();
  const std::shared_ptr<vyn::util::Notifier> tela = vyn::util::GetNotifier();
  vyn::util::SetNotifier(erros);
  try {
    conexao->SetAlias(o.alias);
    conexao->Open();
  } catch (...) {
    vyn::util::SetNotifier(tela);
    throw;
  }
  vyn::util::SetNotifier(tela);
  if (!conexao->Connected()) throw std::runtime_error("could not connect through alias " + o.alias);
  if (erros->Mostrou()) throw std::runtime_error("the connection through alias " + o.alias + " is not usable");
  return conexao;
}

// Says once, a moment after the widget's first paint, that it is up, with
// its X window and place (the screenshot script takes it by its window).
class AvisaPintura : public QObject {
 public:
  AvisaPintura(QObject* pai, std::function<void()> depois, std::string oque = "box")
      : QObject(pai), depois_(std::move(depois)), oque_(std::move(oque)) {}
  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() == QEvent::Paint && !avisou_) {
      avisou_ = true;
      QTimer::singleShot(200, this, [this] {
        const auto* caixa = static_cast<QWidget*>(parent());
        const QRect g = caixa->frameGeometry();
        std::cout << kProgram << ": " << oque_ << " shown, window 0x" << std::hex << caixa->winId() << std::dec << " at "
                  << g.width() << "x" << g.height() << "+" << g.x() << "+" << g.y() << std::endl;
        if (depois_) depois_();
      });
    }
    return false;
  }

 private:
  std::function<void()> depois_;
  std::string oque_;
  bool avisou_ = false;
};

// The framework's button images, as a host assigns them before its first
// screen: index 0 is no image, the search button's comes next.
void PoeImagens(vyn::ui::ListaImagens& lista) {
  lista.Adiciona(QIcon());
  const QIcon pesquisa = QApplication::style()->standardIcon(QStyle::SP_FileDialogContentsView);
  vyn::util::Globais().XImgPesquisa = lista.Adiciona(pesquisa);
  vyn::ui::GlobaisUi().XListaImagens = &lista;
}

// The quit of tests, counted from the call.
void SaiApos(const Options& o, QApplication& app) {
  if (o.sairApos >= 0) QTimer::singleShot(o.sairApos, &app, [] { QApplication::exit(0); });
}

// The order grid; with --views-menu its views menu opens over it and says
// where it is, as the box does.
int Pedidos(const Options& o, QApplication& app, TJUVConnection& conexao) {
  vyn::demo::TFMPedidos tela(conexao, o.empresa);
  tela.Loaded();
  if (tela.TabelaPedidos().IsEmpty()) throw std::runtime_error("company " + std::to_string(o.empresa) + " has no orders");
  tela.resize(900, 620);
  tela.show();
  std::vector<std::string> salvas;
  tela.Grid().VisaoViewListar(tela.Pedidos(), &salvas, false);
  std::cout << kProgram << ": " << tela.TabelaPedidos().RecordCount() << " orders, " << tela.TabelaItens().RecordCount()
            << " items of order " << tela.TabelaPedidos().FieldByName("CODIGO").AsString()  << ", " << salvas.size()
            << " saved views" << std::endl;
  if (!o.visao.empty()) {
    if (!tela.Grid().VisaoViewCarregar(tela.Pedidos(), o.visao))
      throw std::runtime_error("no saved view " + o.visao + " of user " + std::to_string(o.usuario));
    std::cout << kProgram << ": view " << o.visao << ", " << tela.Pedidos().model()->rowCount() << " rows shown"
              << std::endl;
  }
  if (!o.menuVisoes) {
    SaiApos(o, app);
    return app.exec();
  }
  vyn::ui::TMenuVisoes* menu = vyn::ui::MenuPopupDaView(tela.Pedidos());
  QMenu* visoes = nullptr;
  for (QAction* a : menu ? menu->actions() : QList<QAction*>())
    if (a->objectName() == QLatin1String(vyn::ui::kMenuVisoes)) visoes = a->menu();
  if (!visoes) throw std::runtime_error("the grid has no views menu");
  // The menu, then its views submenu opened as the Right key opens it.
  visoes->installEventFilter(new AvisaPintura(visoes, [&o, &app] { SaiApos(o, app); }, "submenu"));
  menu->installEventFilter(new AvisaPintura(menu, [menu, visoes] {
    menu->setActiveAction(visoes->menuAction());
    QKeyEvent direita(QEvent::KeyPress, Qt::Key_Right, Qt::NoModifier);
    QApplication::sendEvent(menu, &direita);
  }, "menu"));
  QTimer::singleShot(300, &tela, [&tela, menu] {
    vyn::ui::TcxGridDBTableView& v = tela.Pedidos();
    menu->popup(v.viewport()->mapToGlobal(QPoint(v.viewport()->width() * 2 / 3, 30)));
  });
  return app.exec();
}

// The table a search window lists in; null for another window.
const TTB* TabelaDaPesquisa(QWidget* janela) {
  if (auto* f = dynamic_cast<vyn::ui::TFMPesquisa*>(janela)) return &f->Resultado();
  if (auto* f = dynamic_cast<vyn::ui::TFMPesquisaPlanoContas*>(janela)) return f->Tabela.get();
  if (auto* f = dynamic_cast<vyn::ui::TFMPesquisaPRO_PRO*>(janela)) return f->Tabela.get();
  return nullptr;
}

// A kind's search window through the framework's search component, as a
// screen opens it: everything listed at once; says where it is once drawn.
// Headless of a choice: the key chosen (or nothing) is printed; OK on a
// table the dictionary gives no key says so.
int Pesquisa(const Options& o, QApplication& app, TJUVConnection& conexao) {
  TTB empresa("tbEmpresa");
  empresa.SetConnection(&conexao);
  empresa.SetTableName("TEMPRESA");
  empresa._TabelaVaziaPrimeiraExecucao = false;
  empresa.SetIndexFieldNamesTB("CODIGO");
  empresa.Loaded();
  empresa.Open();
  if (!empresa.LocateTB("CODIGO", vyn::Value(int64_t{o.empresa})))
    throw std::runtime_error("no company " + std::to_string(o.empresa));
  vyn::data::SetXTBEmpresa(&empresa);
  struct Esquece {
    ~Esquece() { vyn::data::SetXTBEmpresa(nullptr); }
  } esquece;
  const vyn::ui::TTTelaPesquisa tipo = *o.pesquisa;
  std::unique_ptr<vyn::ui::TPesquisaGeral> pesquisa = vyn::ui::CriaPesquisaJUV(tipo);
  if (!pesquisa) throw std::runtime_error("the search components are not installed");
  pesquisa->_Connection = &conexao;
  pesquisa->_TBEmpresa = &empresa;
  pesquisa->_TrazerFiltrado = true;
  const std::string nome(vyn::util::TEnum<vyn::ui::TTTelaPesquisa>::GetEnumString(tipo));
  auto* aberta = new QTimer(&app);
  // A window with nothing to list is said to be up after a while all the
  // same; so is a box in its place (a screen too small for the window).
  auto esperas = std::make_shared<int>(0);
  // The table listed, and whether the dictionary gives it a key to return.
  auto semChave = std::make_shared<std::string>();
  auto okPressionado = std::make_shared<bool>(false);
  QObject::connect(aberta, &QTimer::timeout, aberta, [aberta, esperas, semChave, okPressionado, tipo, nome, &o, &app] {
    QWidget* janela = QApplication::activeModalWidget();
    if (!janela || !janela->isVisible()) return;
    const TTB* tabela = TabelaDaPesquisa(janela);
    const bool listou = tabela && tabela->Active() && !tabela->IsEmpty();
    if (!listou && ++*esperas <= 60) return;
    aberta->stop();
    if (tabela && vyn::Trim(tabela->IndicePrimario()).empty()) *semChave = tabela->TabelaSemDB();
    for (QPushButton* b : janela->findChildren<QPushButton*>())
      if (b->text().remove('&').compare("OK", Qt::CaseInsensitive) == 0)
        QObject::connect(b, &QPushButton::clicked, b, [okPressionado] { *okPressionado = true; });
    if (listou && o.okApos >= 0)
      QTimer::singleShot(o.okApos, janela, [janela] {
        for (QPushButton* b : janela->findChildren<QPushButton*>())
          if (b->isVisible() && b->text().remove('&').compare("OK", Qt::CaseInsensitive) == 0) {
            b->click();
            return;
          }
      });
    else if (o.okApos >= 0)  // nothing to press OK on: the window (or box) is closed
      QTimer::singleShot(o.okApos, janela, [janela] { janela->close(); });
    const size_t listados = listou ? tabela->RecordCount() : 0;
    // A box says only where it is.
    if (tabela && tipo == vyn::ui::TTTelaPesquisa::tpProduto)
      std::cout << kProgram << ": " << listados << " products listed" << std::endl;
    else if (tabela)
      std::cout << kProgram << ": " << nome << ", " << listados << " rows listed" << std::endl;
    janela->installEventFilter(new AvisaPintura(janela, [&o, &app] { SaiApos(o, app); }, tabela ? "search" : "box"));
    janela->update();
  });
  aberta->start(50);
  const std::string chave = pesquisa->Executa();
  if (chave.empty() && *okPressionado && !semChave->empty())
    std::cout << kProgram << ": sem chave no dicionário para " << *semChave << std::endl;
  else
    std::cout << kProgram << ": chosen " << (chave.empty() ? std::string("nothing") : chave) << std::endl;
  return 0;
}

// The base-form screen; says which user-defined fields it placed.
int TelaBase(const Options& o, QApplication& app, TJUVConnection& conexao) {
  vyn::demo::TFMDemoProduto tela(conexao, o.empresa);
  if (tela.Produtos().IsEmpty())
    throw std::runtime_error("company " + std::to_string(o.empresa) + " has no products");
  tela.show();
  std::string campos;
  for (const std::string& c : tela.CamposPersonalizados()) campos += (campos.empty() ? "" : ", ") + c;
  std::cout << kProgram << ": screen " << tela.objectName().toStdString() << ", product "
            << tela.Produtos().FieldByName("CODIGO").AsString() << ", user-defined fields: "
            << (campos.empty() ? std::string("none") : campos) << std::endl;
  SaiApos(o, app);
  return app.exec();
}

// The saved view checked in the advanced search's views menu; empty for none.
std::string VisaoCarregada(const vyn::ui::TFMPesqPadraoAvancada& f) {
  for (const QAction* a : f.mSelecionar->actions())
    if (a->isChecked()) return a->data().toString().toStdString();
  return {};
}

// A table's advanced search, asked for as a screen asks (the table's own
// request, answered by the window the desktop start installed): says what
// it loaded once drawn; with --ok-after-ms it then searches and presses
// OK. The key of the record the table was repositioned on is printed.
int PesquisaAvancada(const Options& o, QApplication& app, TJUVConnection& conexao) {
  const std::string nome = o.tabela.value_or("TPEDIDO");
  TTB tabela("tbPesquisaAvancada");
  tabela.SetConnection(&conexao);
  tabela.SetTableName(nome);
  tabela._TabelaVaziaPrimeiraExecucao = false;
  tabela.Loaded();
  // Asked before the open: a table that is not there fails here too.
  if (!tabela.PossuiPesquisaAvancada(""))
    throw std::runtime_error("table " + nome + " has no advanced search (SARQUIVO and SADMMOD mark it)");
  tabela.Open();
  auto* aberta = new QTimer(&app);
  bool semVisao = false;
  QObject::connect(aberta, &QTimer::timeout, aberta, [aberta, &o, &app, &semVisao, nome] {
    QWidget* janela = QApplication::activeModalWidget();
    if (!janela || !janela->isVisible()) return;
    aberta->stop();
    auto* f = dynamic_cast<vyn::ui::TFMPesqPadraoAvancada*>(janela);
    if (!f) {  // a box in its place says only where it is
      janela->installEventFilter(new AvisaPintura(janela, [&o, &app] { SaiApos(o, app); }));
      janela->update();
      return;
    }
    const std::string visao = VisaoCarregada(*f);
    if (!o.visao.empty() && visao != o.visao) {
      std::cerr << kProgram << ": no saved view " << o.visao << " of user " << o.usuario << "\n";
      semVisao = true;
      f->BitBtn2Click();
      return;
    }
    std::cout << kProgram << ": advanced search of " << nome << ", " << f->mSelecionar->actions().size()
              << " saved views" << (visao.empty() ? std::string() : ", view " + visao + " loaded") << std::endl;
    janela->installEventFilter(new AvisaPintura(janela, [f, &o, &app] {
      SaiApos(o, app);
      if (o.okApos < 0) return;
      QTimer::singleShot(o.okApos, f, [f] {
        f->acPesquisar->trigger();
        std::cout << kProgram << ": " << (f->TBPesquisa->Active() ? f->TBPesquisa->RecordCount() : 0)
                  << " rows found" << std::endl;
        f->BtnOk->click();
      });
    }, "search"));
    janela->update();
  });
  aberta->start(50);
  const bool escolheu = tabela.PesquisaAvancada(o.visao);
  if (semVisao) return 1;
  const std::string chave = escolheu ? tabela.RetornaValoresIndicePrimario() : "";
  std::cout << kProgram << ": chosen " << (escolheu && !chave.empty() ? chave : std::string("nothing")) << std::endl;
  return 0;
}

int Executa(const Options& o, QApplication& app) {
  vyn::ui::IniciaFrameworkDesktop();
  const std::unique_ptr<TJUVConnection> conexao = Conecta(o);
  // As a host application's start-up: the image list, the default
  // connection and company; the globals forget them before they go.
  vyn::ui::ListaImagens imagens;
  struct Limpa {
    ~Limpa() {
      vyn::data::SetXConexaoPadrao(nullptr);
      vyn::ui::GlobaisUi().XListaImagens = nullptr;
    }
  } limpa;
  PoeImagens(imagens);
  vyn::data::SetXConexaoPadrao(conexao.get());
  vyn::util::Globais().XCodEmpresa = o.empresa;

  vyn::util::Globais().XCodUsuario = o.usuario;
  if (o.pedidos) return Pedidos(o, app, *conexao);
  if (o.pesquisa) return Pesquisa(o, app, *conexao);
  if (o.telaBase) return TelaBase(o, app, *conexao);
  if (o.pesquisaAvancada) return PesquisaAvancada(o, app, *conexao);

  vyn::demo::TelaProduto tela(*conexao, o.empresa);
  TTB& produtos = tela.Produtos();
  if (produtos.IsEmpty()) throw std::runtime_error("company " + std::to_string(o.empresa) + " has no products");
  if (o.produto && !produtos.Locate("COD_EMPRESA;CODIGO", {vyn::Value(int64_t{o.empresa}),
                                                           vyn::Value(int64_t{*o.produto})}))
    throw std::runtime_error("no product " + std::to_string(*o.produto) + " of company " + std::to_string(o.empresa));
  tela.Loaded();
  if (!o.aba.empty() && !tela.MostraAba(o.aba)) throw std::runtime_error("no page " + o.aba + " on the screen");
  tela.resize(1000, 700);
  tela.show();
  std::cout << kProgram << ": product " << produtos.FieldByName("CODIGO").AsString() << " "
            << produtos.FieldByName("NOME").AsString() << ", " << tela.ControlesLigados() << " controls bound, "
            << tela.CamposConstruidos() << " field controls built" << std::endl;
  // The quit of tests counts from the screen, or from its box once it is up.
  const auto sai = [&o, &app] {
    if (o.sairApos >= 0) QTimer::singleShot(o.sairApos, &app, [] { QApplication::exit(0); });
  };
  if (!o.caixa) {
    sai();
  } else {
    // Said once the box is up, for whoever waits to take its picture.
    auto* aberta = new QTimer(&tela);
    QObject::connect(aberta, &QTimer::timeout, aberta, [aberta, sai] {
      QWidget* caixa = QApplication::activeModalWidget();
      if (!caixa || !caixa->isVisible()) return;
      aberta->stop();
      caixa->installEventFilter(new AvisaPintura(caixa, sai));
      caixa->update();
    });
    QTimer::singleShot(0, &tela, [aberta] {
      aberta->start(50);
      vyn::util::MsgInfo("Produto carregado pelo framework de interface.\rEsta caixa é a MsgInfo do framework.", 220,
                         460);
    });
  }
  return app.exec();
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  try {
    if (!Le(argc, argv, o)) {
      Uso(std::cout);
      return 0;
    }
  } catch (const std::exception& e) {
    std::cerr << kProgram << ": " << e.what() << "\n";
    Uso(std::cerr);
    return 2;
  }
  QApplication app(argc, argv);
  // Before the connection: its driver reads decimals in the C library's form.
  vyn::KeepCNumericLocale();
  try {
    return Executa(o, app);
  } catch (const vyn::tools::SemIniNaPasta& e) {
    std::cerr << kProgram << ": " << e.what() << "\n";
    return 2;
  } catch (const std::exception& e) {
    std::cerr << kProgram << ": " << e.what() << "\n";
    return 1;
  }
}
