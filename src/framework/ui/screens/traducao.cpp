/*
 * Answers requests for dialog texts from a fixed table of Portuguese ones. Texts in the
 * framework's own context are looked up as they are, while those in Qt's dialog contexts are first
 * brought to the table's spelling. Anything else gets a null string, with which Qt goes on to the
 * next translator or keeps the source text. The application object must exist before the
 * translator can be installed.
 */
#include "framework/ui/screens/traducao.h"

#include <QCoreApplication>
#include <QPointer>

#include <string_view>

namespace vyn::ui {
namespace {

// Qt's own spellings of the same buttons, by platform theme.
struct Sinonimo {
  std::string_view qt;
  std::string_view original;
};
constexpr std::array<Sinonimo, 6> kSinonimos = {{{"Abort", "&Abort"},
                                                 {"Retry", "&Retry"},
                                                 {"Ignore", "&Ignore"},
                                                 {"&OK", "OK"},
                                                 {"&Cancel", "Cancel"},
                                                 {"&Yes to All", "Yes to &All"}}};

constexpr std::array<std::string_view, 5> kContextosQt = {"QPlatformTheme", "QGnomeTheme", "QDialogButtonBox",
                                                          "QMessageBox", "QWizard"};

const TraducaoDialogo* Procura(std::string_view texto) {
  for (const TraducaoDialogo& t : kTraducoesDialogos)
    if (texto == t.original) return &t;
  return nullptr;
}

}  // namespace

QString TraducaoDialogos::translate(const char* context, const char* sourceText, const char*, int) const {
  if (!context || !sourceText) return {};
  const std::string_view contexto(context);
  std::string_view texto(sourceText);
  if (contexto != kContextoDialogos) {
    bool doQt = false;
    for (std::string_view c : kContextosQt) doQt = doQt || c == contexto;
    if (!doQt) return {};
    // No spelling on the right is also one on the left, so running through all rows maps a text at
    // most once: "&OK" becomes "OK" and stays so.
    for (const Sinonimo& s : kSinonimos)
      if (texto == s.qt) texto = s.original;
  }
  const TraducaoDialogo* t = Procura(texto);
  return t ? QString::fromUtf8(t->traducao) : QString();
}

void InstalaTraducaoDialogos() {
  QCoreApplication* app = QCoreApplication::instance();
  // Nothing is recorded as installed here, so a later call, once the application exists, still
  // installs it.
  if (!app) return;
  // Once per application: the translator goes with it.
  static QPointer<TraducaoDialogos> instalada;
  if (instalada) return;
  instalada = new TraducaoDialogos(app);
  QCoreApplication::installTranslator(instalada);
}

QString TextoDialogo(const char* original) { return QCoreApplication::translate(kContextoDialogos, original); }

}  // namespace vyn::ui
