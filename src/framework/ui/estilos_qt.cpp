/*
 * Switches the application's look by style name and reports the window and font colours that
 * result. Seleciona tries the built-in sheets, then "Windows", then the style keys Qt offers, and
 * the first match replaces style, palette and style sheet together. It records success in
 * selecionado_, which both colour getters check before reading the palette.
 */
#include "framework/ui/estilos_qt.h"

#include <QApplication>
#include <QStyle>
#include <QStyleFactory>

#include "framework/ui/globais_ui.h"

namespace vyn::ui {
namespace {

// Filled by position in FolhasEstilo, so the order of the members matters. The values are
// 0xRRGGBB; QColor ignores their empty alpha byte and makes them opaque.
struct Cores {
  QRgb janela, texto, base, alternada, botao, destaque, textoDestaque, dica, textoDica, desabilitado;
};

QPalette Paleta(const Cores& c) {
  QPalette p;
  p.setColor(QPalette::Window, QColor(c.janela));
  p.setColor(QPalette::WindowText, QColor(c.texto));
  p.setColor(QPalette::Base, QColor(c.base));
  p.setColor(QPalette::AlternateBase, QColor(c.alternada));
  p.setColor(QPalette::Text, QColor(c.texto));
  p.setColor(QPalette::Button, QColor(c.botao));
  p.setColor(QPalette::ButtonText, QColor(c.texto));
  p.setColor(QPalette::Highlight, QColor(c.destaque));
  p.setColor(QPalette::HighlightedText, QColor(c.textoDestaque));
  p.setColor(QPalette::ToolTipBase, QColor(c.dica));
  p.setColor(QPalette::ToolTipText, QColor(c.textoDica));
  // Has to come after the calls above: setColor without a group sets the disabled group too and
  // would overwrite these.
  for (QPalette::ColorRole papel : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
    p.setColor(QPalette::Disabled, papel, QColor(c.desabilitado));
  return p;
}

QString Regras(const Cores& c) {
  // Gives the form style sheets read: 0x3E7BC4 becomes "#3e7bc4".
  const auto cor = [](QRgb rgb) { return QColor(rgb).name(); };
  return QStringLiteral(
             "QLineEdit, QTextEdit, QPlainTextEdit, QComboBox, QSpinBox, QDateTimeEdit { border: 1px solid %1; "
             "border-radius: 2px; padding: 1px 3px; }\n"
             "QLineEdit:focus, QTextEdit:focus, QPlainTextEdit:focus, QComboBox:focus { border-color: %2; }\n"
             "QToolTip { color: %3; background-color: %4; border: 1px solid %1; }\n"
             // The framework's edit frames: flat shows only its bottom border unfocused.
             "*[moldura=\"plana\"]:!focus { border-width: 0px 0px 1px 0px; }\n")
      .arg(cor(c.desabilitado), cor(c.destaque), cor(c.textoDica), cor(c.dica));
}

FolhaEstilo Folha(const char* nome, const Cores& c) { return {QString::fromUtf8(nome), Paleta(c), Regras(c)}; }

// A new object per call, because QApplication takes ownership of the style it is given and deletes
// the one before.
QStyle* Fusion() { return QStyleFactory::create(QStringLiteral("Fusion")); }

// Clears what a style sheet of ours left.
void AplicaEstilo(QApplication& app, QStyle* estilo) {
  app.setStyleSheet(QString());
  app.setStyle(estilo);
  // Replaces a palette left by one of our sheets, which setStyle alone would keep. `estilo` is
  // still valid here, now owned by the application.
  app.setPalette(estilo->standardPalette());
}

}  // namespace

const std::vector<FolhaEstilo>& FolhasEstilo() {
  // Built at the first call and kept until the program ends, so the returned reference stays
  // valid.
  static const std::vector<FolhaEstilo> folhas = {
      Folha("Escuro", {0x2D2D30, 0xE6E6E6, 0x1E1E1E, 0x333337, 0x3C3C3F, 0x3E7BC4, 0xFFFFFF, 0x4A4A4F, 0xF0F0F0,
                       0x7A7A7A}),
      Folha("Claro", {0xF3F3F3, 0x1E1E1E, 0xFFFFFF, 0xF7F7F7, 0xE9E9E9, 0x2F6FB5, 0xFFFFFF, 0xFFFFE1, 0x000000,
                      0xA0A0A0}),
      // The framework's default skin, a neutral blue.
      Folha("Office2010Blue", {0xDFE9F5, 0x1E395B, 0xFFFFFF, 0xEEF3FA, 0xD5E3F5, 0x3D6FB0, 0xFFFFFF, 0xFFFFE1,
                               0x000000, 0x8D9CB0}),
  };
  return folhas;
}

bool EstilosVisuaisQt::Seleciona(const std::string& nome) {
  auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
  const QString qnome = QString::fromStdString(nome);
  // Cleared first: after an unknown name the old style still shows, but the colour getters return
  // nothing.
  selecionado_ = false;
  if (!app) return false;
  for (const FolhaEstilo& f : FolhasEstilo()) {
    if (f.nome.compare(qnome, Qt::CaseInsensitive) != 0) continue;
    app->setStyle(Fusion());
    app->setPalette(f.paleta);
    app->setStyleSheet(f.regras);
    return selecionado_ = true;
  }
  // Tested ahead of Qt's keys, which include a "Windows" style of their own; the name gives Fusion
  // here.
  if (qnome.compare(QStringLiteral("Windows"), Qt::CaseInsensitive) == 0) {
    AplicaEstilo(*app, Fusion());
    return selecionado_ = true;
  }
  for (const QString& chave : QStyleFactory::keys()) {
    if (chave.compare(qnome, Qt::CaseInsensitive) != 0) continue;
    // A key whose style can't be created is passed over, and the search ends in false.
    if (QStyle* estilo = QStyleFactory::create(chave)) {
      AplicaEstilo(*app, estilo);
      return selecionado_ = true;
    }
  }
  return false;
}

std::optional<util::TColor> EstilosVisuaisQt::CorJanela() {
  if (!selecionado_) return std::nullopt;
  return CorVyn(QApplication::palette().color(QPalette::Window));
}

std::optional<util::TColor> EstilosVisuaisQt::CorFonte() {
  if (!selecionado_) return std::nullopt;
  return CorVyn(QApplication::palette().color(QPalette::WindowText));
}

// Ignores its argument and takes the skin name from the globals. At most the first two entries
// change; a shorter list is handled by the size test.
void EstilosVisuaisQt::EstiloConfigurado(const std::string&) {
  ListaLookAndFeel* lista = GlobaisUi().XListaLookAndFeelLayout;
  if (!lista) return;
  for (size_t i = 0; i < lista->size() && i < 2; ++i) {
    (*lista)[i].NativeStyle = false;
    (*lista)[i].SkinName = util::Globais().XNomeSkin;
  }
}

}  // namespace vyn::ui
