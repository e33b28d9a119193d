/*
 * Combos tied to a dataset field: the field's value becomes the selected item or the edit text,
 * and what the user picks or types goes back through GravaDoUsuario. Each item keeps its stored
 * value as item data, which MostraCampo searches and Escolhido reads. carregando_ is raised while
 * code fills the list, so that filling it writes nothing to the field. The lookup combo checks
 * typed text when editing ends, and keeps one that matches no row as invalid instead of writing
 * it.
 */
#include "framework/ui/controls/controles_combo.h"

#include <QCompleter>
#include <QLineEdit>

#include "core/register_log.h"
#include "framework/ui/controls/controles_edit.h"

namespace vyn::ui {

ComboDados::ComboDados(QWidget* pai) : ControleDados<QComboBox>(pai) {
  // activated is emitted for the user's choices and not for setCurrentIndex, so MostraCampo can
  // select an item without writing it back.
  connect(this, &QComboBox::activated, this, [this](int indice) { Escolhido(indice); });
}

void ComboDados::AdicionaItem(const std::string& texto, const std::string& valor, const QIcon& imagem) {
  const QString q = QString::fromStdString(texto);
  // The first item of an empty list becomes current by itself: that is no
  // choice of the user's, and a bound field may hold another item's value.
  carregando_ = true;
  addItem(imagem, q, valor.empty() ? q : QString::fromStdString(valor));
  // Repeated per item, since the one just added may be the one that the field's value was waiting
  // for.
  if (Vinculo().Campo()) MostraCampo();
  carregando_ = false;
}

namespace {
std::string ValorDoItem(const QComboBox& combo, int indice) {
  return indice < 0 ? std::string() : combo.itemData(indice).toString().toStdString();
}
}  // namespace

std::string ComboDados::ValorItem() const { return ValorDoItem(*this, currentIndex()); }

void ComboDados::MostraCampo() {
  const Value valor = Vinculo().Valor();
  const QString texto = valor.IsNull() ? QString() : QString::fromStdString(valor.AsString());
  // Null selects nothing, without a search. A value the list lacks also gives -1; an editable
  // combo then shows the value itself.
  const int indice = valor.IsNull() ? -1 : findData(texto);
  setCurrentIndex(indice);
  if (isEditable() && indice < 0) setEditText(texto);
}

void ComboDados::Escolhido(int indice) {
  // Qt has already changed the selection by now, so a read-only control has to show the field
  // again, not just return.
  if (carregando_ || !Vinculo().Campo() || DesfazSeSomenteLeitura()) return;
  GravaDoUsuario(indice < 0 ? Value() : Value(ValorDoItem(*this, indice)));
}

void ComboDados::Digitado(const QString& texto) {
  if (carregando_ || !Vinculo().Campo() || DesfazSeSomenteLeitura()) return;
  GravaDoUsuario(texto.isEmpty() ? Value() : Value(texto.toStdString()));
}

TTBComboBox::TTBComboBox(QWidget* pai) : ComboDados(pai) {
  MolduraEntalhada(*this);
  UsaCoresFoco();
}

TJUVcxDBComboBox::TJUVcxDBComboBox(QWidget* pai) : ComboDados(pai) {
  setEditable(true);
  setInsertPolicy(QComboBox::NoInsert);
  // textEdited reports typing but not setEditText, so showing a value does not come back here as a
  // write.
  connect(lineEdit(), &QLineEdit::textEdited, this, [this](const QString& texto) { Digitado(texto); });
}

void TJUVcxDBComboBox::showPopup() {
  if (AntesDeAbrir) AntesDeAbrir();
  ComboDados::showPopup();
}

void TJUVcxDBImageComboBox::AdicionaItemImagem(int imagem, const std::string& texto, const std::string& valor) {
  const ListaImagens* lista = GlobaisUi().XListaImagens;
  AdicionaItem(texto, valor, lista ? lista->Imagem(imagem) : QIcon());
}

TTBLookupCombo::TTBLookupCombo(QWidget* pai) : ComboDados(pai) {
  MolduraEntalhada(*this);
  UsaCoresFoco();
  // Has to precede setCompleter and lineEdit() below: a combo that is not editable has no line
  // edit.
  setEditable(true);
  setInsertPolicy(QComboBox::NoInsert);
  // Built on the combo's own model, so rows reloaded by SetLookup are offered without a new
  // completer.
  auto* completa = new QCompleter(model(), this);
  completa->setCaseSensitivity(Qt::CaseInsensitive);
  completa->setFilterMode(Qt::MatchContains);
  completa->setCompletionMode(QCompleter::PopupCompletion);
  setCompleter(completa);
  connect(lineEdit(), &QLineEdit::editingFinished, this, [this] { AoTerminar(); });
}

void TTBLookupCombo::SetLookup(DataSet* lista, const std::string& campoChave, const std::string& campoLista) {
  carregando_ = true;
  clear();
  carregando_ = false;
  const Field* chave = lista ? lista->FindField(campoChave) : nullptr;
  const Field* texto = lista ? lista->FindField(campoLista) : nullptr;
  if (!chave || !texto) {
    if (lista) RegisterLog::Log(NomeControle() + ": lista sem " + campoChave + " ou " + campoLista, LogColor::clRed);
    return;
  }
  // Added as a whole, the field shown once at the end (not once a row).
  carregando_ = true;
  for (const MemTable::Row& linha : lista->Table().Rows()) {
    const QString t = QString::fromStdString(linha[texto->ColumnIndex()].AsString());
    const std::string v = linha[chave->ColumnIndex()].AsString();
    addItem(t, v.empty() ? t : QString::fromStdString(v));
  }
  carregando_ = false;
  // Going through the callback, not MostraCampo alone, also resets the typing state and the value
  // Escape restores.
  if (Vinculo().aoMudarDados) Vinculo().aoMudarDados();
}

void TTBLookupCombo::AoTerminar() {
  if (!Vinculo().Campo()) return;
  const QString texto = currentText();
  const int indice = findText(texto, Qt::MatchFixedString);  // any case
  if (texto.isEmpty() || indice >= 0) {
    // Equal values are not written again, as when Enter is followed by leaving. Otherwise a typed
    // "abc" is first replaced by the row's own "ABC".
    if (indice >= 0 && ValorDoItem(*this, indice) != Vinculo().Valor().AsString()) {
      setCurrentIndex(indice);
      Escolhido(indice);
    } else if (texto.isEmpty() && !Vinculo().Valor().IsNull()) {
      Escolhido(-1);
    }
    return;
  }
  Vinculo().SetNome(NomeControle());
  Vinculo().Registra("'" + TextoParaLog(texto.toStdString()) + "' não está na lista");
  // Told while the focus is being lost, this sets avisouAgora_, so AvisaAoSair still brings the
  // focus back.
  AvisaSeInvalido();
}

void TTBLookupCombo::MostraCampo() {
  ComboDados::MostraCampo();
  mostrado_ = currentText();
}

QString TTBLookupCombo::TextoInvalido() const {
  if (!Vinculo().Campo()) return {};
  const QString texto = currentText();
  // With a field value "77" that the list lacks, "77" is accepted because it equals mostrado_;
  // typing "778" makes it invalid.
  return texto.isEmpty() || texto == mostrado_ || findText(texto, Qt::MatchFixedString) >= 0 ? QString() : texto;
}

}  // namespace vyn::ui
