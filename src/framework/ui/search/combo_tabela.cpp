/*
 * Keeps a combo's items in step with a table's rows: item i is record i. Opening the list runs
 * AntesDeAbrir, refills the items and then shows them; a pick moves the table to that row and may
 * call AoMudar. The table is not owned and must outlive the combo's use of it.
 */
#include "framework/ui/search/combo_tabela.h"

#include <QLineEdit>

#include "core/regional.h"
#include "core/register_log.h"
#include "framework/data/tb/tb.h"

namespace vyn::ui {

TComboTabela::TComboTabela(data::TTB* tabela, std::string campoLista, QWidget* parent)
    : QComboBox(parent), tabela_(tabela), campoLista_(std::move(campoLista)) {
  setEditable(true);
  // Typed text must not become an item, or item numbers would no longer match record numbers.
  setInsertPolicy(QComboBox::NoInsert);
  connect(this, QOverload<int>::of(&QComboBox::activated), this, [this](int i) { Escolhido(i); });
}

bool TComboTabela::Vazio() const { return Trim(currentText().toStdString()).empty(); }

Value TComboTabela::Valor(const std::string& campo) const {
  if (Vazio() || tabela_ == nullptr || !tabela_->Active() || tabela_->IsEmpty()) return Value();
  const Field* f = tabela_->FindField(campo);
  const Field* lista = tabela_->FindField(campoLista_);
  if (f == nullptr || lista == nullptr) return Value();
  // A text typed rather than picked names the row listed so.
  const std::string texto = Trim(currentText().toStdString());
  // The current record goes first, so that of two rows listed alike the picked one answers.
  if (SameText(Trim(lista->AsString()), texto)) return f->AsValue();
  for (size_t r = 0; r < tabela_->RecordCount(); ++r)
    if (SameText(Trim(tabela_->RecordValue(r, *lista).AsString()), texto)) return tabela_->RecordValue(r, *f);
  return Value();
}

void TComboTabela::Recarrega() {
  const QString texto = currentText();
  const QSignalBlocker bloqueio(this);
  clear();
  if (tabela_ && tabela_->Active()) {
    const Field* f = tabela_->FindField(campoLista_);
    if (f == nullptr) {
      RegisterLog::Log("Lookup " + objectName().toStdString() + ": sem o campo " + campoLista_, LogColor::clRed);
    } else {
      for (size_t r = 0; r < tabela_->RecordCount(); ++r)
        addItem(QString::fromStdString(tabela_->RecordValue(r, *f).AsString()));
    }
  }
  // Clearing the selection also clears the edit text, so the kept text is put back afterwards.
  setCurrentIndex(-1);
  setEditText(texto);
  // Row numbers may mean other rows after a refill, so the next pick counts as a change.
  escolhido_ = -1;
}

void TComboTabela::showPopup() {
  try {
    // A failure here is logged and goes no further; the list still opens with what the table
    // holds.
    if (AntesDeAbrir) AntesDeAbrir();
  } catch (const std::exception& e) {
    RegisterLog::Log("Lookup " + objectName().toStdString() + ": " + e.what(), LogColor::clRed);
  }
  Recarrega();
  QComboBox::showPopup();
}

void TComboTabela::Escolhido(int indice) {
  if (tabela_ == nullptr || !tabela_->Active() || indice < 0 || static_cast<size_t>(indice) >= tabela_->RecordCount())
    return;
  tabela_->MoveTo(static_cast<size_t>(indice));
  const bool mudou = indice != escolhido_;
  escolhido_ = indice;
  if (mudou && AoMudar) AoMudar();
}

}  // namespace vyn::ui
