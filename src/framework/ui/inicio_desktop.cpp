#include "framework/ui/inicio_desktop.h"

#include <QApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>
#include <QWidget>
#include <QWindow>

#include <memory>
#include <mutex>
#include <stdexcept>

#include "core/process_locale.h"
#include "framework/data/facade/tini_rotinas.h"
#include "framework/ui/controls/controles_comum.h"
#include "framework/ui/screens/editor_html.h"
#include "framework/ui/estilos_qt.h"
#include "framework/ui/search/janela_pesquisa.h"
#include "framework/ui/screens/notifier_qt.h"
#include "framework/ui/screens/traducao.h"
#include "framework/ui/documents/vyn_word.h"
#include "framework/util/globais.h"

namespace vyn::ui {
namespace {

std::mutex& NomeMutex() {
  static std::mutex m;
  return m;
}
std::string& UltimoNome() {
  static std::string nome;
  return nome;
}

std::string NomeDe(const QWidget* janela) {
  if (!janela) return {};
  const QString nome = janela->objectName();
  return nome.isEmpty() ? NomeDaClasse(*janela) : nome.toStdString();
}

// Kept for the threads that write audit lines while the GUI thread works.
void Guarda(const std::string& nome) {
  std::lock_guard lock(NomeMutex());
  UltimoNome() = nome;
}

// Qt's own texts (file dialogs, message boxes, context menus) in Portuguese;
// without the translations installed they stay as Qt has them.
void InstalaTraducaoQt(QApplication& app) {
  auto* qt = new QTranslator(&app);
  if (qt->load(QLocale(QLocale::Portuguese, QLocale::Brazil), "qtbase", "_",
               QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
    QCoreApplication::installTranslator(qt);
  else
    delete qt;
}

}  // namespace

std::string NomeTelaAtiva() {
  if (NaThreadDaInterface()) {
    std::string nome = NomeDe(QApplication::activeWindow());
    Guarda(nome);
    return nome;
  }
  std::lock_guard lock(NomeMutex());
  return UltimoNome();
}

void IniciaFrameworkDesktop() {
  auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
  if (!app) throw std::logic_error("o framework de interface precisa de uma QApplication");
  static std::once_flag inicio;
  std::call_once(inicio, [app] {
    // The host's QApplication took the desktop's locale for the C library too.
    KeepCNumericLocale();
    util::IniciaFramework();
    util::SetEstilosVisuais(std::make_shared<EstilosVisuaisQt>());
    // The start-up chose its style before anyone could show it.
    const std::string estilo = util::Globais().XEstilo;
    util::ConfiguraSkin(estilo.empty() ? "VYN" : estilo);
    // The caption translator last: it is asked first, Qt's own after it.
    InstalaTraducaoQt(*app);
    InstalaTraducaoDialogos();
    data::SetTelaAtiva(&NomeTelaAtiva);
    QObject::connect(app, &QGuiApplication::focusWindowChanged, app, [](QWindow* focada) {
      const QWidget* janela = nullptr;
      for (const QWidget* w : QApplication::topLevelWidgets())
        if (focada && w->windowHandle() == focada) janela = w;
      Guarda(NomeDe(janela));
    });
    util::SetNotifier(std::make_shared<NotifierQt>());
    InstalaVYNWord();
    InstalaEditorHtml();
    InstalaVerificacaoJanelas();
    InstalaJanelasPesquisa();
  });
}

}  // namespace vyn::ui
