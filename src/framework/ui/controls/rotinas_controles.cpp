/*
 * Helper routines that style edits, add menu actions, find the form a control belongs to, put tab
 * controls on their first page, build data-bound field controls and read rich-text fields as plain
 * text. They are free functions that keep no state of their own and work on what the caller passes
 * in. FormDoControle depends on EhForm to decide where its walk up the parents ends.
 */
#include "framework/ui/controls/rotinas_controles.h"

#include <QApplication>
#include <QDialog>
#include <QMainWindow>
#include <QTabWidget>

#include <exception>
#include <typeinfo>

#include "core/codepage.h"
#include "core/register_log.h"
#include "framework/ui/controls/controles_edit.h"
#include "framework/ui/controls/controles_tela.h"
#include "framework/ui/controls/juv_controle.h"
#include "framework/util/interface_rotinas.h"

namespace vyn::ui {

void EstiloEdit(QWidget& edit) {
  MolduraEntalhada(edit);
  QPalette p = edit.palette();
  // Just the Inactive colour group is changed, so the active and disabled groups keep what
  // MolduraEntalhada left in the palette.
  p.setColor(QPalette::Inactive, QPalette::Base, QApplication::palette().color(QPalette::Base));
  edit.setPalette(p);
}

void PasswordCharEdit(QLineEdit& edit) {
  edit.setEchoMode(QLineEdit::Password);
  // The rule is appended, so a style sheet set on the edit before this call stays in force.
  edit.setStyleSheet(edit.styleSheet() + QStringLiteral("\nQLineEdit { lineedit-password-character: 42; }"));
}

void AdicionaMenu(QWidget& menu, QAction* item) {
  if (item) menu.addAction(item);
}

bool EhForm(const QWidget* controle) {
  if (!controle) return false;
  if (qobject_cast<const QDialog*>(controle) || qobject_cast<const QMainWindow*>(controle)) return true;
  if (!controle->isWindow()) return false;
  return typeid(*controle) == typeid(QWidget) || controle->property(kPropriedadeForm).toBool();
}

QWidget* FormDoControle(QWidget* controle) {
  while (controle) {
    QWidget* pai = controle->parentWidget();
    // For an edit on a panel in a dialog, the first pass sees the panel, which is no form, and
    // moves up; the second sees the dialog and returns it. A parentless control that is no form
    // gives null, because pai is null there.
    if (!pai || EhForm(pai)) return EhForm(controle) ? controle : pai;
    controle = pai;
  }
  return nullptr;
}

void AtivaPrimeiraAba(QWidget& tela) {
  for (QWidget* filho : tela.findChildren<QWidget*>()) {
    // The exact type test also makes the static_cast below valid without a further check.
    if (typeid(*filho) == typeid(QTabWidget)) {
      static_cast<QTabWidget*>(filho)->setCurrentIndex(0);
    } else if (typeid(*filho) == typeid(TJUVcxPageControl)) {
      static_cast<QTabWidget*>(filho)->setCurrentIndex(0);
    } else if (typeid(*filho) == typeid(TdxLayoutGroup)) {
      auto* grupo = static_cast<TdxLayoutGroup*>(filho);
      if (grupo->Tabbed()) grupo->SetItemIndex(0);
    }
  }
}

TJUVControle* CriaJUVControle(QWidget* dono, data::TDS* fonte, const std::string& campo, QWidget* pai, int top,
                              int left, int indice, TdxLayoutGroup* grupo) {
  // No window until it is placed: a control placed on a page not shown yet
  // builds nothing before the page is shown.
  auto* controle = new TJUVControle(nullptr);
  // The new control has no parent yet and is not counted: an owner with 3 children gives
  // "TJUVControle4".
  if (dono) controle->setObjectName(QStringLiteral("TJUVControle") + QString::number(dono->children().size() + 1));
  controle->SetDataField(campo);
  controle->SetDataSource(fonte);
  if (auto* layout = dynamic_cast<TJUVdxLayoutControl*>(pai)) {
    (grupo ? grupo : layout->Root())->InsertItem(indice, QString(), controle);
  } else {
    controle->setParent(pai ? pai : dono);
    controle->move(left, top);
    if (controle->parentWidget()) controle->show();
  }
  controle->Loaded();
  // Made without a parent it has a top-level window's default size, not
  // its editor's.
  if (!dynamic_cast<TJUVdxLayoutControl*>(pai)) controle->resize(controle->sizeHint());
  return controle;
}

std::string LimpaFormatacaoRichEdit(data::TDS* fonte, std::string_view campo) {
  DataSet* dados = fonte ? fonte->DataSet : nullptr;
  // A closed dataset is treated like a missing field, so FindField runs on open data only.
  const Field* f = dados && dados->Active() ? dados->FindField(campo) : nullptr;
  if (!f) return {};
  try {
    // The text a rich edit shows is the one the utility routine reads.
    return Cp1252ToUtf8(Utf8ToCp1252(util::LimpaFormatacaoTextoRTF(f->AsValue().AsString())));
  } catch (const std::exception& e) {
    RegisterLog::Log("LimpaFormatacaoRichEdit: campo " + std::string(campo) + ": " + e.what(), LogColor::clRed);
    return {};
  }
}

}  // namespace vyn::ui
