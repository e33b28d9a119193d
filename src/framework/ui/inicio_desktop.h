#pragma once
// The desktop framework's start, which a desktop program runs once its
// QApplication exists and before it shows a window: the utility library's
// start-up (IniciaFramework), then the visual styles of Qt with the
// start-up's style applied, the Portuguese dialog texts, the active
// window's name for the audit line, the Qt notifier (the framework's boxes
// and status window), the rich-text field editor of the field controls, the
// mail routines' HTML editor, the data layer's window check, and the
// tables' search windows with the search components (janela_pesquisa.h).
// Later calls do nothing.
#include <string>

namespace vyn::ui {

// Throws std::logic_error without a QApplication.
void IniciaFrameworkDesktop();

// The active window's object name (its class name when it has none); empty
// when no window of the program is active. From any thread: off the GUI
// thread, the name as the GUI thread last saw it.
std::string NomeTelaAtiva();

}  // namespace vyn::ui
