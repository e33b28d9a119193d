/*
 * Fills a view's context menu with its navigator functions, a submenu of saved layouts and the
 * conditional formatting item, and moves layouts to and from ini files. CriaMenuPopup makes the
 * menu once per view; VisaoCriaMenuPopup then fills it, and runs again after a layout is saved or
 * deleted so the submenu lists the current names. Items are recognised on a rebuild by their
 * object names, so those names must stay in step between the code that sets them and the code that
 * looks for them. Actions run through Item, which turns exceptions into messages, so the helpers
 * simply throw when they fail.
 */
#include "framework/ui/grid/grid_menu_visoes.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QSettings>

#include <exception>
#include <stdexcept>

#include "core/regional.h"
#include "framework/data/facade/juv_connection.h"
#include "framework/data/facade/tini_visoes.h"
#include "framework/ui/globais_ui.h"
#include "framework/ui/grid/gerenciar_visoes.h"
#include "framework/ui/grid/grid_formatacao.h"
#include "framework/ui/grid/grid_linha_nova.h"
#include "framework/ui/grid/juv_cxgrid.h"
#include "framework/util/notifier.h"

namespace vyn::ui {

namespace {

// Serves as menu caption, prompt title and in the import message that tells the user which item to
// pick, so the three stay the same.
constexpr const char* kSalvarVisao = "Salvar visão";
// Shared by export and import; with another key, files exported earlier would be reported as
// holding no layout.
constexpr const char* kChaveIni = "Layout";

void Info(const std::string& texto) { util::MsgInfo(texto, 396, 860); }

// The first stream of a system default (it holds the design layout, then
// the one after set-up).
std::string PrimeiroLayout(const std::string& padrao) {
  // The search starts after the leading marker, so it finds the second stream's. With that one at
  // position 500, characters 0 to 499 are returned; with no second marker the whole text is.
  const std::string marca = std::string(kMarcaLayout) + "\n";
  const size_t proximo = padrao.find(marca, marca.size());
  return proximo == std::string::npos ? padrao : padrao.substr(0, proximo);
}

// Returns false on cancel and leaves arquivo as it was. Saving accepts a name that does not exist
// yet, opening does not; a name typed as "x" becomes "x.ini".
bool DialogoIni(bool salvar, std::string& arquivo) {
  const QString filtro = QStringLiteral("Configuração (*.ini)");
  QFileDialog d(nullptr, QString(), QString(), filtro);
  d.setDefaultSuffix(QStringLiteral("ini"));
  d.setAcceptMode(salvar ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
  d.setFileMode(salvar ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
  d.setOption(QFileDialog::ReadOnly, false);
  if (d.exec() != QDialog::Accepted || d.selectedFiles().isEmpty()) return false;
  arquivo = d.selectedFiles().first().toStdString();
  return true;
}

// Appends an action tagged with its view. The tag matters later: IndiceDoBotao ignores actions
// without data, so entries added by other means are not taken for navigator items.
QAction* Item(QMenu& menu, TcxGridDBTableView& view, const QString& caption, std::function<void()> acao) {
  QAction* a = menu.addAction(caption);
  a->setData(QVariant::fromValue(static_cast<void*>(&view)));
  // Exceptions are caught here because they must not travel through Qt's signal delivery. The
  // action is the context, so the connection ends with it.
  QObject::connect(a, &QAction::triggered, a, [acao = std::move(acao)] {
    try {
      acao();
    } catch (const std::exception& e) {
      Info(std::string("Erro: ") + e.what());
    }
  });
  return a;
}

// The navigator button a menu item stands for, -1 when none.
int IndiceDoBotao(const QAction& a, const TcxGridDBTableView& view) {
  // For a view named "V", "VButton3" gives 3, while "VButton" and "VButtonX" give -1 because the
  // rest is not a number.
  if (!a.data().isValid()) return -1;
  QString resto = a.objectName();
  const QString prefixo = view.objectName() + QStringLiteral("Button");
  if (!resto.startsWith(prefixo, Qt::CaseInsensitive)) return -1;
  bool ok = false;
  const int i = resto.mid(prefixo.size()).toInt(&ok);
  return ok && i >= 0 ? i : -1;
}

void PadraoDoSistema(TJUVcxGrid& grid, TcxGridDBTableView& view) {
  if (grid.OnAntesCarregarVisao) grid.OnAntesCarregarVisao(grid, "PADRAO");
  std::string erro;
  // The new-item row option is read before the restore and put back after it, so going back to the
  // default layout does not change the user's choice.
  const bool linhaNova = LinhaNovoItemVisivel(view);
  view.setUpdatesEnabled(false);
  const bool ok = view.RestauraLayout(PrimeiroLayout(grid.LayoutPadraoSistema(view)), &erro);
  // Painting is turned on again before the result is checked, so a refused layout does not leave
  // the view frozen when the throw below leaves the function.
  view.setUpdatesEnabled(true);
  if (!ok) throw std::runtime_error(erro);
  grid.LimparCamposInexistentes(view);
  SetLinhaNovoItemVisivel(view, linhaNova);
  if (grid.OnDepoisCarregarVisao) grid.OnDepoisCarregarVisao(grid, "PADRAO");
}

void SalvarVisao(TJUVcxGrid& grid, TcxGridDBTableView& view) {
  std::string nome;
  // A blank name, or one of spaces alone, asks again; cancelling the prompt is the way out.
  while (Trim(nome).empty())
    if (!util::InputQuery(kSalvarVisao, "Digite o nome da visão (visão salva por usuário):", nome)) return;
  grid.VisaoViewSalvar(view, Trim(nome));
  VisaoCriaMenuPopup(grid, view, false);
}

void GerenciarVisoes(TJUVcxGrid& grid, TcxGridDBTableView& view, TMenuVisoes& menu) {
  data::TJUVConnection* conexao = data::XConexaoPadrao();
  if (!conexao) throw std::runtime_error("sem conexão padrão");
  // Only this view's rows: SESSAO the key, or the key marked default.
  const std::string sessao = grid.ChaveVisao(view);
  // The dialog works on an in-memory table, so nothing it does there reaches the stored layouts.
  // Its choices are applied below through the grid, and only after it is accepted.
  MemTable t("TINI");
  t.AddColumn(Column{"SESSAO", FieldType::dtWideString, 255});
  t.AddColumn(Column{"CHAVE", FieldType::dtWideString, 255});
  // The entry named cstUltimaVisao is kept off the list. A default layout is told apart by the
  // suffix on SESSAO, not by a column of its own.
  for (const data::TiniVisao& v : data::TiniVisoesListar(*conexao, sessao))
    if (v.chave != cstUltimaVisao) t.AppendRow({v.padrao ? sessao + data::kSufixoVisaoPadrao : sessao, v.chave});
  DataSet tini(std::move(t));
  tini.Open();
  TFMGerenciarVisoes form(&view, tini);
  // A set mostraGerenciador replaces the modal run and must return a QDialog result code.
  const int resultado = menu.mostraGerenciador ? menu.mostraGerenciador(form) : form.exec();
  if (resultado != QDialog::Accepted) return;
  // Only the first marked default is used. It is set before the deletions below.
  if (const auto padroes = form.Padroes(); !padroes.empty()) grid.VisaoViewDefinirPadrao(view, padroes.front());
  const std::vector<std::string> excluidas = form.Excluidas();
  for (const std::string& nome : excluidas) grid.VisaoViewExcluir(view, nome);
  // The menu is rebuilt only after a deletion, since a new default leaves the listed names as they
  // are.
  if (!excluidas.empty()) VisaoCriaMenuPopup(grid, view, false);
}

void ImportarVisao(TJUVcxGrid& grid, TcxGridDBTableView& view, TMenuVisoes& menu) {
  std::string arquivo;
  if (!(menu.dialogoImportar ? menu.dialogoImportar(arquivo) : DialogoIni(false, arquivo))) return;
  if (grid.OnAntesCarregarVisao) grid.OnAntesCarregarVisao(grid, "");
  // The import changes the view alone and stores nothing, hence the closing message asking the
  // user to save.
  if (const std::string erro = ImportaVisaoIni(view, arquivo); !erro.empty()) {
    Info("Erro: " + erro);
    return;
  }
  grid.LimparCamposInexistentes(view);
  if (grid.OnDepoisCarregarVisao) grid.OnDepoisCarregarVisao(grid, "");
  Info(
      std::string("A visão foi importada porém não foi salva. Caso queira manter a visão no sistema salve utilizando") +
      " \"" + kSalvarVisao + "\"");
}

}  // namespace

TMenuVisoes::TMenuVisoes(TcxGridDBTableView& view) : QMenu(&view), view_(view) {
  setObjectName(view.objectName() + QStringLiteral("PopupMenu"));
  // Each navigator item follows its button's state.
  connect(this, &QMenu::aboutToShow, this, [this] {
    // Button states are copied each time the menu opens, so a change to BotoesNavegador[i].enabled
    // needs no rebuild. The bound check covers a list that has become shorter than the items built
    // from it.
    for (QAction* a : actions()) {
      const int i = IndiceDoBotao(*a, view_);
      if (i >= 0 && static_cast<size_t>(i) < BotoesNavegador.size()) a->setEnabled(BotoesNavegador[i].enabled);
    }
  });
}

TMenuVisoes* MenuPopupDaView(TcxGridDBTableView& view) {
  // Direct children only, as the constructor makes the view the menu's parent; CriaMenuPopup
  // relies on this to find an earlier menu.
  return view.findChild<TMenuVisoes*>(QString(), Qt::FindDirectChildrenOnly);
}

TMenuVisoes& CriaMenuPopup(TcxGridDBTableView& view) {
  // Returning the existing menu also keeps the right-click signal from being connected twice,
  // which would pop the menu up twice.
  if (TMenuVisoes* menu = MenuPopupDaView(view)) return *menu;
  auto* menu = new TMenuVisoes(view);
  view.setContextMenuPolicy(Qt::CustomContextMenu);
  QObject::connect(&view, &QWidget::customContextMenuRequested, menu,
                   [&view, menu](const QPoint& p) { menu->popup(view.viewport()->mapToGlobal(p)); });
  return *menu;
}

void VisaoCriaMenuPopup(TJUVcxGrid& grid, TcxGridDBTableView& view, bool carregarLayoutPadrao) {
  std::vector<std::string> visoes;
  // Comes before the menu check, so a view without a menu still gets the call, with its
  // carregarLayoutPadrao request.
  grid.VisaoViewListar(view, &visoes, carregarLayoutPadrao);
  TMenuVisoes* menu = MenuPopupDaView(view);
  if (!menu) return;
  const QString nomeView = view.objectName();
  // An earlier build goes first, so no item is doubled.
  for (QAction* a : menu->actions()) {
    const QString n = a->objectName();
    if (n == QLatin1String(kMenuVisoes) || n == QLatin1String(kMenuFormatacao) ||
        n == nomeView + QStringLiteral("SeparadorVisoes") || IndiceDoBotao(*a, view) >= 0) {
      // The rebuild can be started by an item of this very submenu, such as the save one. The
      // items leave the menu now, but deleteLater keeps the running action alive until control is
      // back in the event loop.
      menu->removeAction(a);
      if (QMenu* sub = a->menu())
        sub->deleteLater();
      else
        a->deleteLater();
    }
  }

  auto* sub = new QMenu(QStringLiteral("Visões"), menu);
  sub->menuAction()->setObjectName(kMenuVisoes);
  sub->menuAction()->setData(QVariant::fromValue(static_cast<void*>(&view)));
  menu->addMenu(sub);
  Item(*sub, view, QStringLiteral("Padrão do Sistema"), [&grid, &view] { PadraoDoSistema(grid, view); });
  // The caption escapes a name's "&"; the item loads by the name itself.
  for (const std::string& nome : visoes)
    Item(*sub, view, QString::fromStdString(nome).replace('&', QStringLiteral("&&")),
         [&grid, &view, nome] { grid.VisaoViewCarregar(view, nome); });
  sub->addSeparator();
  Item(*sub, view, QString::fromUtf8(kSalvarVisao), [&grid, &view] { SalvarVisao(grid, view); });
  Item(*sub, view, QStringLiteral("Gerenciar visões"), [&grid, &view, menu] { GerenciarVisoes(grid, view, *menu); });
  sub->addSeparator();
  Item(*sub, view, QStringLiteral("Exportar visão"), [&view, menu] {
    std::string arquivo;
    if (!(menu->dialogoExportar ? menu->dialogoExportar(arquivo) : DialogoIni(true, arquivo))) return;
    if (const std::string erro = ExportaVisaoIni(view, arquivo); !erro.empty()) Info("Erro: " + erro);
  });
  Item(*sub, view, QStringLiteral("Importar visão"), [&grid, &view, menu] { ImportarVisao(grid, view, *menu); });

  // Without an aoFormatacaoCondicional handler, checked at click time, the built-in manager opens.
  QAction* formatacao = Item(*menu, view, QStringLiteral("Formatação Condicional"), [&view, menu] {
    if (menu->aoFormatacaoCondicional)
      menu->aoFormatacaoCondicional(view);
    else
      GerenciaFormatacaoCondicional(view);
  });
  formatacao->setObjectName(kMenuFormatacao);

  // The navigator's functions on top, in the buttons' order.
  bool algum = false;
  // Each item is inserted at the top, so going backwards leaves them in ascending order: 2, then
  // 1, then 0 reads 0, 1, 2. Buttons with a blank hint have no caption and are skipped, but the
  // others keep their index.
  for (int i = static_cast<int>(menu->BotoesNavegador.size()) - 1; i >= 0; --i) {
    const TBotaoNavegador& b = menu->BotoesNavegador[static_cast<size_t>(i)];
    if (Trim(b.hint).empty()) continue;
    // Captures the index, not the button, so the click uses the state and handler of that moment.
    // If the list has shrunk, at() throws and Item shows the error.
    QAction* a = Item(*menu, view, QString::fromStdString(b.hint), [menu, i] {
      const TBotaoNavegador& botao = menu->BotoesNavegador.at(static_cast<size_t>(i));
      if (!botao.enabled) {
        Info("Essa Função está desabilitada");
        return;
      }
      bool aDone = true;
      if (botao.click) botao.click(aDone);
    });
    // Item appends at the end, so the action is taken out and put back before the current first
    // one. On an empty menu the null position just appends it.
    menu->removeAction(a);
    menu->insertAction(menu->actions().value(0, nullptr), a);
    // Must keep the form IndiceDoBotao parses: the enabling on show, the removal on rebuild and
    // the separator's place depend on it.
    a->setObjectName(nomeView + QStringLiteral("Button") + QString::number(i));
    if (const ListaImagens* lista = GlobaisUi().XListaImagensMenu; lista && b.imagem >= 0)
      a->setIcon(lista->Imagem(b.imagem));
    algum = true;
  }
  if (algum) {
    const auto acoes = menu->actions();
    // Counts the navigator items at the top; with two of them the separator goes before position
    // 2. Its own object name lets the next rebuild remove it.
    int depois = 0;
    while (depois < acoes.size() && IndiceDoBotao(*acoes[depois], view) >= 0) ++depois;
    auto* separador = new QAction(menu);
    separador->setSeparator(true);
    separador->setObjectName(nomeView + QStringLiteral("SeparadorVisoes"));
    separador->setData(QVariant::fromValue(static_cast<void*>(&view)));
    menu->insertAction(acoes.value(depois, nullptr), separador);
  }
}

// Returns an empty string on success, else the message to show.
std::string ExportaVisaoIni(TcxGridDBTableView& view, const std::string& arquivo) {
  if (!QFileInfo(QString::fromStdString(arquivo)).absoluteDir().exists()) return "pasta inexistente: " + arquivo;
  QSettings ini(QString::fromStdString(arquivo), QSettings::IniFormat);
  // Drops what an existing file held, so it ends up with this view's layout alone.
  ini.clear();
  ini.beginGroup(view.objectName());
  ini.setValue(kChaveIni, QString::fromStdString(view.ArmazenaLayout()));
  ini.endGroup();
  // setValue may only cache the value; sync writes it out, so that the status below tells whether
  // the write worked.
  ini.sync();
  return ini.status() == QSettings::NoError ? std::string() : "não foi possível gravar " + arquivo;
}

std::string ImportaVisaoIni(TcxGridDBTableView& view, const std::string& arquivo) {
  // Checked first because QSettings opens a missing file as an empty one without an error.
  if (!QFileInfo::exists(QString::fromStdString(arquivo))) return "arquivo não encontrado: " + arquivo;
  QSettings ini(QString::fromStdString(arquivo), QSettings::IniFormat);
  if (ini.status() != QSettings::NoError) return "arquivo ilegível: " + arquivo;
  // The view's own section, else the first one holding a layout.
  QString grupo = view.objectName();
  // The fallback lets a layout exported from a view with another name be loaded here. An empty
  // grupo afterwards means that no section has the key.
  if (!ini.contains(grupo + "/" + kChaveIni)) {
    grupo.clear();
    for (const QString& g : ini.childGroups())
      if (ini.contains(g + "/" + kChaveIni)) {
        grupo = g;
        break;
      }
  }
  if (grupo.isEmpty()) return "o arquivo não tem uma visão: " + arquivo;
  std::string erro;
  view.setUpdatesEnabled(false);
  // RestauraLayout gives its reason through erro, which is returned after painting is back on; as
  // in the export, an empty result means success.
  const bool ok = view.RestauraLayout(ini.value(grupo + "/" + kChaveIni).toString().toStdString(), &erro);
  view.setUpdatesEnabled(true);
  return ok ? std::string() : erro;
}

}  // namespace vyn::ui
