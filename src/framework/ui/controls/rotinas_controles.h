#pragma once
// The small routines of the desktop framework that change controls (the
// windowless ones are in framework/util/interface_rotinas.h). GUI thread
// only. AplicaSkinEdit and AplicaSkinEstiloEdit are in controles_comum.h.
#include <QAction>
#include <QLineEdit>
#include <QWidget>

#include <string>
#include <string_view>

#include "framework/data/tb/componentes.h"

namespace vyn::ui {

// An edit's frame: four borders, etched, the window colour when not focused.
void EstiloEdit(QWidget& edit);
// Typing shows "*".
void PasswordCharEdit(QLineEdit& edit);
// `item` joins the top-level items of the menu (a menu bar or a menu).
void AdicionaMenu(QWidget& menu, QAction* item);
// The property that makes a window of a class of its own over QWidget a
// form (a screen not built on TTTela sets it true).
inline constexpr char kPropriedadeForm[] = "vynForm";
// A dialog, a main window, a bare QWidget standing as a window, or a window
// with kPropriedadeForm set; a control without a parent is a window in Qt,
// not a form.
bool EhForm(const QWidget* controle);
// The form that holds the control: walking up, the first control whose
// parent is a form (or that has no parent) answers itself if it is a form,
// else its parent. Nothing for no control.
QWidget* FormDoControle(QWidget* controle);
// Every tab control (exactly QTabWidget), framework page control (exactly
// TJUVcxPageControl) and tabbed layout group (exactly TdxLayoutGroup) on
// the screen shows its first page; other subclasses are left alone.
void AtivaPrimeiraAba(QWidget& tela);
class TJUVControle;
class TdxLayoutGroup;
// A field control owned by `dono` and named by its class and the owner's
// child count, bound to `campo` of `fonte` and placed on `pai`: in a layout
// control as an item of `grupo` (the root without one) at `indice`,
// elsewhere at `left`, `top`; then loaded so that it builds its editor.
TJUVControle* CriaJUVControle(QWidget* dono, data::TDS* fonte, const std::string& campo, QWidget* pai, int top,
                              int left, int indice = 0, TdxLayoutGroup* grupo = nullptr);
// The plain text of a rich-text field of the source's current record, as
// a framework rich edit shows it (util::LimpaFormatacaoTextoRTF), reduced to
// Windows-1252 ("?" for what it lacks) and given back in UTF-8. "" without a
// record, field or source; a text too large to read is "" and a log line.
std::string LimpaFormatacaoRichEdit(data::TDS* fonte, std::string_view campo);

}  // namespace vyn::ui
