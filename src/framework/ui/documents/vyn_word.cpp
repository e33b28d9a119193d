/*
 * Runs a modal rich-text form over the RTF held in a field and writes the result back.
 * VYNWord::Execute finds the field, loads its RTF into the form's document, runs the form, and
 * stores the document again once it was accepted, changed and is still writable. The form's
 * constructor fills a row of tabs with tool bars whose commands act on one shared QTextEdit
 * through its text cursor. A file-level pointer names the form for as long as Execute holds it,
 * and InstalaVYNWord registers the component with the field controls' factory.
 */
#include "framework/ui/documents/vyn_word.h"

#include <QAction>
#include <QColorDialog>
#include <QFileDialog>
#include <QFontComboBox>
#include <QImage>
#include <QSpinBox>
#include <QTabWidget>
#include <QTextCursor>
#include <QTextEdit>
#include <QTextList>
#include <QTextTable>
#include <QToolBar>
#include <QVBoxLayout>

#include <memory>
#include <variant>

#include "core/dataset/dataset.h"
#include "core/regional.h"
#include "core/register_log.h"
#include "framework/ui/documents/rtf_documento.h"
#include "framework/util/notifier.h"

namespace vyn::ui {

namespace {

// Not an owner: Execute holds the form, and EditorAberto sets and clears this pointer around it.
TFMVYNWordEditor* aberto = nullptr;

// Clears the open editor on every way out.
struct EditorAberto {
  explicit EditorAberto(TFMVYNWordEditor* f) { aberto = f; }
  ~EditorAberto() { aberto = nullptr; }
  // A copy's destructor would clear the pointer while the form is still open.
  EditorAberto(const EditorAberto&) = delete;
  EditorAberto& operator=(const EditorAberto&) = delete;
};

// `muda` sets just the properties to change on an empty format, so the merge leaves the rest
// alone: bold laid over text in two fonts keeps both fonts. Without a selection the word under the
// cursor is formatted.
void MesclaFormato(QTextEdit& editor, const std::function<void(QTextCharFormat&)>& muda) {
  QTextCharFormat f;
  muda(f);
  // textCursor() returns a copy, so selecting the word below doesn't show as a selection in the
  // editor.
  QTextCursor c = editor.textCursor();
  if (!c.hasSelection()) c.select(QTextCursor::WordUnderCursor);
  c.mergeCharFormat(f);
  // Carries the format over to the text typed next, which matters when there is no word under the
  // cursor.
  editor.mergeCurrentCharFormat(f);
}

void Alinha(QTextEdit& editor, Qt::Alignment a) { editor.setAlignment(a); }

void Lista(QTextEdit& editor, QTextListFormat::Style estilo) {
  QTextCursor c = editor.textCursor();
  if (QTextList* l = c.currentList(); l && l->format().style() == estilo) {
    QTextBlockFormat b = c.blockFormat();
    l->remove(c.block());
    b.setIndent(0);
    c.setBlockFormat(b);
    return;
  }
  QTextListFormat f;
  f.setStyle(estilo);
  // The blocks the selection touches go into one new list. A block already in a list of another
  // style moves over, so numbering a bulleted paragraph replaces its bullet.
  c.createList(f);
}

// Null when the cursor is outside a table; the callers then do nothing.
QTextTable* TabelaAtual(QTextEdit& editor) { return editor.textCursor().currentTable(); }

}  // namespace

TFMVYNWordEditor* FMVYNWordEditor() { return aberto; }

TFMVYNWordEditor::TFMVYNWordEditor(QWidget* pai) : QDialog(pai) {
  setObjectName(QStringLiteral("FMVYNWordEditor"));
  setWindowTitle(QStringLiteral("Editor"));
  resize(900, 640);
  // Made before the Monta methods run, as is faixa_: they connect their commands to this editor
  // and add their tabs in the order of the calls below.
  editor_ = new QTextEdit(this);
  editor_->setObjectName(QStringLiteral("Editor"));
  editor_->setAcceptRichText(true);
  faixa_ = new QTabWidget(this);
  faixa_->setObjectName(QStringLiteral("Faixa"));
  MontaPrincipal();
  MontaInserir();
  MontaTabela();
  MontaDesenhoTabela();
  MontaFormatacao();

  auto* sair = new QToolBar(QStringLiteral("Sair"), this);
  sair->setObjectName(QStringLiteral("Sair"));
  acSair = sair->addAction(QStringLiteral("Gravar e Sair"));
  acSair->setObjectName(QStringLiteral("acSair"));
  acCancelar = sair->addAction(QStringLiteral("Cancelar"));
  acCancelar->setObjectName(QStringLiteral("acCancelar"));
  connect(acSair, &QAction::triggered, this, [this] {
    // Execute tests XOK, not the result of exec(), so it has to be set by the time the form
    // closes.
    XOK = true;
    accept();
  });
  connect(acCancelar, &QAction::triggered, this, [this] { reject(); });

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(faixa_);
  layout->addWidget(sair);
  layout->addWidget(editor_, 1);
}

// The bar starts without a parent; addTab hands it to the tab widget, which then owns it.
QToolBar* TFMVYNWordEditor::Aba(const QString& nome) {
  auto* barra = new QToolBar(nome);
  barra->setObjectName(nome);
  faixa_->addTab(barra, nome);
  return barra;
}

void TFMVYNWordEditor::MontaPrincipal() {
  QToolBar* b = Aba(QStringLiteral("Principal"));
  QTextEdit* e = editor_;
  connect(b->addAction(QStringLiteral("Desfazer")), &QAction::triggered, e, &QTextEdit::undo);
  connect(b->addAction(QStringLiteral("Refazer")), &QAction::triggered, e, &QTextEdit::redo);
  b->addSeparator();
  connect(b->addAction(QStringLiteral("Recortar")), &QAction::triggered, e, &QTextEdit::cut);
  connect(b->addAction(QStringLiteral("Copiar")), &QAction::triggered, e, &QTextEdit::copy);
  connect(b->addAction(QStringLiteral("Colar")), &QAction::triggered, e, &QTextEdit::paste);
  b->addSeparator();
  auto* fonte = new QFontComboBox(b);
  fonte->setObjectName(QStringLiteral("Fonte"));
  b->addWidget(fonte);
  connect(fonte, &QFontComboBox::currentFontChanged, e,
          [e](const QFont& f) { MesclaFormato(*e, [&](QTextCharFormat& c) { c.setFontFamilies({f.family()}); }); });
  auto* tamanho = new QSpinBox(b);
  tamanho->setObjectName(QStringLiteral("Tamanho"));
  tamanho->setRange(6, 96);
  // Set before the connection below, so the starting size doesn't format any text.
  tamanho->setValue(10);
  b->addWidget(tamanho);
  connect(tamanho, &QSpinBox::valueChanged, e,
          [e](int pt) { MesclaFormato(*e, [&](QTextCharFormat& c) { c.setFontPointSize(pt); }); });
  QAction* negrito = b->addAction(QStringLiteral("Negrito"));
  negrito->setCheckable(true);
  negrito->setShortcut(QKeySequence::Bold);
  // Connected to triggered, not toggled: the setChecked calls further down emit toggled as the
  // cursor moves, and would then format text the user merely passed through.
  connect(negrito, &QAction::triggered, e, [e](bool v) {
    MesclaFormato(*e, [&](QTextCharFormat& c) { c.setFontWeight(v ? QFont::Bold : QFont::Normal); });
  });
  QAction* italico = b->addAction(QStringLiteral("Itálico"));
  italico->setCheckable(true);
  italico->setShortcut(QKeySequence::Italic);
  connect(italico, &QAction::triggered, e,
          [e](bool v) { MesclaFormato(*e, [&](QTextCharFormat& c) { c.setFontItalic(v); }); });
  QAction* sublinhado = b->addAction(QStringLiteral("Sublinhado"));
  sublinhado->setCheckable(true);
  sublinhado->setShortcut(QKeySequence::Underline);
  connect(sublinhado, &QAction::triggered, e,
          [e](bool v) { MesclaFormato(*e, [&](QTextCharFormat& c) { c.setFontUnderline(v); }); });
  // Keeps the three buttons in step with the cursor. Weights above bold, such as ExtraBold, also
  // check "Negrito".
  connect(e, &QTextEdit::currentCharFormatChanged, b, [negrito, italico, sublinhado](const QTextCharFormat& f) {
    negrito->setChecked(f.fontWeight() >= QFont::Bold);
    italico->setChecked(f.fontItalic());
    sublinhado->setChecked(f.fontUnderline());
  });
  b->addSeparator();
  // AlignAbsolute makes left mean the left edge in right-to-left paragraphs too, where a plain
  // AlignLeft would be mirrored.
  connect(b->addAction(QStringLiteral("Alinhar à esquerda")), &QAction::triggered, e,
          [e] { Alinha(*e, Qt::AlignLeft | Qt::AlignAbsolute); });
  connect(b->addAction(QStringLiteral("Centralizar")), &QAction::triggered, e, [e] { Alinha(*e, Qt::AlignHCenter); });
  connect(b->addAction(QStringLiteral("Alinhar à direita")), &QAction::triggered, e,
          [e] { Alinha(*e, Qt::AlignRight | Qt::AlignAbsolute); });
  connect(b->addAction(QStringLiteral("Justificar")), &QAction::triggered, e, [e] { Alinha(*e, Qt::AlignJustify); });
  b->addSeparator();
  connect(b->addAction(QStringLiteral("Marcadores")), &QAction::triggered, e,
          [e] { Lista(*e, QTextListFormat::ListDisc); });
  connect(b->addAction(QStringLiteral("Numeração")), &QAction::triggered, e,
          [e] { Lista(*e, QTextListFormat::ListDecimal); });
}

void TFMVYNWordEditor::MontaInserir() {
  QToolBar* b = Aba(QStringLiteral("Inserir"));
  QTextEdit* e = editor_;
  connect(b->addAction(QStringLiteral("Imagem...")), &QAction::triggered, this, [this, e] {
    const QString arquivo = QFileDialog::getOpenFileName(this, QStringLiteral("Imagem"), {},
                                                         QStringLiteral("Imagens (*.png *.jpg *.jpeg)"));
    // Empty when the user cancelled the file dialog.
    if (arquivo.isEmpty()) return;
    const QImage imagem(arquivo);
    if (imagem.isNull()) {
      util::MsgErro("Imagem inválida: " + arquivo.toStdString(), "Erro", 385, 860);
      return;
    }
    // Inserted as a QImage, so the pixels become a resource of the document and it doesn't depend
    // on the file's path.
    e->textCursor().insertImage(imagem);
  });
  connect(b->addAction(QStringLiteral("Tabela")), &QAction::triggered, e, [e] {
    QTextTableFormat f;
    f.setBorder(1);
    f.setCellPadding(2);
    f.setCellSpacing(0);
    QTextCursor c = e->textCursor();
    // Selected text is kept: the table goes in at the cursor's position instead of replacing it.
    c.clearSelection();
    QTextTable* t = c.insertTable(3, 3, f);
    // `c` is a copy, so the editor's own cursor is moved into the first cell explicitly; typing
    // then starts there and the table commands find a current table.
    e->setTextCursor(t->cellAt(0, 0).firstCursorPosition());
  });
  // A line separator breaks the line inside the same paragraph, so the alignment and the list item
  // carry on.
  connect(b->addAction(QStringLiteral("Quebra de linha")), &QAction::triggered, e,
          [e] { e->textCursor().insertText(QString(QChar::LineSeparator)); });
}

void TFMVYNWordEditor::MontaTabela() {
  QToolBar* b = Aba(QStringLiteral("Tabela"));
  QTextEdit* e = editor_;
  // Wraps an operation on a table and a cell into a slot. The table and cell are looked up at each
  // click, and outside a table nothing happens. The inner lambda holds its own copy of `faz`,
  // because the parameter is gone by the time the action fires.
  auto naTabela = [e](const std::function<void(QTextTable&, const QTextTableCell&)>& faz) {
    return [e, faz] {
      QTextTable* t = TabelaAtual(*e);
      if (t) faz(*t, t->cellAt(e->textCursor()));
    };
  };
  // Rows go in before the given index: from the last row of three, index 2, insertRows(3, 1)
  // appends one.
  connect(b->addAction(QStringLiteral("Inserir linha abaixo")), &QAction::triggered, e,
          naTabela([](QTextTable& t, const QTextTableCell& c) { t.insertRows(c.row() + 1, 1); }));
  connect(b->addAction(QStringLiteral("Inserir coluna à direita")), &QAction::triggered, e,
          naTabela([](QTextTable& t, const QTextTableCell& c) { t.insertColumns(c.column() + 1, 1); }));
  connect(b->addAction(QStringLiteral("Excluir linha")), &QAction::triggered, e,
          naTabela([](QTextTable& t, const QTextTableCell& c) { t.removeRows(c.row(), 1); }));
  connect(b->addAction(QStringLiteral("Excluir coluna")), &QAction::triggered, e,
          naTabela([](QTextTable& t, const QTextTableCell& c) { t.removeColumns(c.column(), 1); }));
  connect(b->addAction(QStringLiteral("Mesclar células")), &QAction::triggered, e, [e] {
    // Needs a selection that spans cells; with the cursor in a single cell mergeCells changes
    // nothing.
    if (QTextTable* t = TabelaAtual(*e)) t->mergeCells(e->textCursor());
  });
}

void TFMVYNWordEditor::MontaDesenhoTabela() {
  QToolBar* b = Aba(QStringLiteral("Desenho da tabela"));
  QTextEdit* e = editor_;
  // Makes a slot that sets the border width. It edits a copy of the table's current format, so
  // padding and spacing stay as they were.
  auto borda = [e](qreal largura) {
    return [e, largura] {
      if (QTextTable* t = TabelaAtual(*e)) {
        QTextTableFormat f = t->format();
        f.setBorder(largura);
        t->setFormat(f);
      }
    };
  };
  connect(b->addAction(QStringLiteral("Sem bordas")), &QAction::triggered, e, borda(0));
  connect(b->addAction(QStringLiteral("Bordas")), &QAction::triggered, e, borda(1));
  connect(b->addAction(QStringLiteral("Sombreamento...")), &QAction::triggered, this, [this, e] {
    QTextTable* t = TabelaAtual(*e);
    // Tested before the colour dialog opens, so the user isn't asked for a colour that has no cell
    // to go to.
    if (!t) return;
    const QColor cor = QColorDialog::getColor(Qt::white, this);
    if (!cor.isValid()) return;
    QTextTableCell celula = t->cellAt(e->textCursor());
    // Starts from the cell's own format, which also holds the spans of a merged cell; a blank
    // format would lose them.
    QTextCharFormat f = celula.format();
    f.setBackground(cor);
    celula.setFormat(f);
  });
}

void TFMVYNWordEditor::MontaFormatacao() {
  QToolBar* b = Aba(QStringLiteral("Formatação"));
  QTextEdit* e = editor_;
  // Makes the slot for both colour commands: `fundo` picks background or foreground. An invalid
  // colour means the dialog was cancelled, and the text stays as it is.
  auto cor = [this, e](bool fundo) {
    return [this, e, fundo] {
      const QColor c = QColorDialog::getColor(fundo ? Qt::yellow : Qt::black, this);
      if (!c.isValid()) return;
      MesclaFormato(*e, [&](QTextCharFormat& f) { fundo ? f.setBackground(c) : f.setForeground(c); });
    };
  };
  connect(b->addAction(QStringLiteral("Cor da fonte...")), &QAction::triggered, this, cor(false));
  connect(b->addAction(QStringLiteral("Realce...")), &QAction::triggered, this, cor(true));
  // Makes a toggle: superscript chosen on superscript text goes back to normal. Both commands set
  // the same property, so choosing subscript there replaces the superscript.
  auto alinhamento = [e](QTextCharFormat::VerticalAlignment a) {
    return [e, a] {
      const bool ja = e->currentCharFormat().verticalAlignment() == a;
      MesclaFormato(*e, [&](QTextCharFormat& f) { f.setVerticalAlignment(ja ? QTextCharFormat::AlignNormal : a); });
    };
  };
  connect(b->addAction(QStringLiteral("Sobrescrito")), &QAction::triggered, e,
          alinhamento(QTextCharFormat::AlignSuperScript));
  connect(b->addAction(QStringLiteral("Subscrito")), &QAction::triggered, e,
          alinhamento(QTextCharFormat::AlignSubScript));
  connect(b->addAction(QStringLiteral("Tachado")), &QAction::triggered, e, [e] {
    const bool ja = e->currentCharFormat().fontStrikeOut();
    MesclaFormato(*e, [&](QTextCharFormat& f) { f.setFontStrikeOut(!ja); });
  });
  connect(b->addAction(QStringLiteral("Limpar formatação")), &QAction::triggered, e, [e] {
    QTextCursor c = e->textCursor();
    // Set, not merged, since merging an empty format would change nothing. Alignment and lists
    // stay, being part of the block format; the next line resets what is typed next.
    c.setCharFormat(QTextCharFormat());
    e->setCurrentCharFormat(QTextCharFormat());
  });
}

// Walks the actions of the tabs' bars, so a command added in a Monta method is covered without
// further work; one that should stay available has to be exempted by its caption, as "Copiar" is.
// acSair and acCancelar lie outside the tabs and stay enabled, which is why Execute checks for a
// read-only editor before it writes.
void TFMVYNWordEditor::SetSomenteLeitura(bool valor) {
  editor_->setReadOnly(valor);
  // Copying stays possible on a read-only document.
  for (int i = 0; i < faixa_->count(); ++i)
    for (QAction* a : faixa_->widget(i)->actions())
      if (a->text() != QStringLiteral("Copiar")) a->setEnabled(!valor);
  for (QWidget* w : faixa_->findChildren<QWidget*>(QString(), Qt::FindChildrenRecursively))
    if (qobject_cast<QFontComboBox*>(w) || qobject_cast<QSpinBox*>(w)) w->setEnabled(!valor);
}

// Asks only when changes would be lost. Execute clears the modified flag after loading, so opening
// a document and cancelling closes without a question.
bool TFMVYNWordEditor::PodeFechar() {
  if (XOK || !editor_->document()->isModified()) return true;
  return util::MsgConfirmacao("Sair sem salvar?", 396, 860);
}

// Cancel, Escape and the window's close button all come here.
void TFMVYNWordEditor::reject() {
  // Without the base call the dialog stays open with its text untouched.
  if (PodeFechar()) QDialog::reject();
}

// False covers a cancelled or unchanged document as well as a failure, so the result alone doesn't
// tell a caller which it was; failures around the field itself are logged.
bool VYNWord::Execute() {
  const std::string campoNome = Trim(DataField);
  if (!DataSource || campoNome.empty()) return false;
  DataSet* ds = DataSource->DataSet;
  // A closed dataset and an unknown field name end the same way, in the log entry below.
  Field* campo = ds && ds->Active() ? ds->FindField(campoNome) : nullptr;
  if (!campo) {
    RegisterLog::Log("Editor: campo " + campoNome + " não disponível", LogColor::clRed);
    return false;
  }
  auto form = std::make_unique<TFMVYNWordEditor>();
  // Declared after `form`, so it is destroyed first: FMVYNWordEditor() can't return a deleted
  // form, whichever return is taken.
  const EditorAberto guarda(form.get());
  QTextDocument& doc = *form->Editor()->document();
  // A null field opens as an empty document.
  if (!campo->IsNull()) {
    try {
      RtfParaDocumento(campo->AsValue().AsString(), doc);  // a blob's bytes
    } catch (const std::exception&) {
      doc.clear();  // an unreadable document opens empty
    }
  }
  // A dataset that is just browsing still opens the document, for reading and copying.
  const bool editando = ds->State() == DataSetState::dsEdit || ds->State() == DataSetState::dsInsert;
  form->SetSomenteLeitura(!editando || campo->readOnly);
  // Loading counts as a modification; from here on the flag stands for the user's changes.
  doc.setModified(false);
  // exec() runs its own event loop, so other events can change the dataset before it returns. The
  // state and the field are therefore checked again below.
  form->exec();
  // The dataset may have left editing while the form was open.
  const bool gravavel = ds->State() == DataSetState::dsEdit || ds->State() == DataSetState::dsInsert;
  // The read-only test matters when the dataset began editing only after the form opened: the
  // state would now allow a write, but the user had a locked editor.
  if (!form->XOK || !doc.isModified() || !gravavel || form->Editor()->isReadOnly()) return false;
  // Looked up again: new data while the form was open may have replaced it.
  campo = ds->FindField(campoNome);
  if (!campo) return false;
  std::string rtf = DocumentoParaRtf(doc);
  try {
    // Blob and byte-string fields take the RTF as raw bytes, other types as text. One branch of
    // the conditional runs, so `rtf` is moved from once.
    const bool binario = campo->DataType() == FieldType::dtBlob || campo->DataType() == FieldType::dtByteString;
    campo->SetValue(binario ? Value::FromBytes(std::move(rtf)) : Value(std::move(rtf)));
  } catch (const std::exception& e) {
    RegisterLog::Log("Editor: " + campoNome + ": " + e.what(), LogColor::clRed);
    return false;
  }
  return true;
}

// Leaves DataSource and DataField set afterwards and drops Execute's result.
void VYNWord::Executa(data::TDS* fonte, const std::string& campo) {
  DataSource = fonte;
  DataField = campo;
  Execute();
}

void InstalaVYNWord() {
  // Registers a factory, not an instance: each call of it makes a VYNWord whose DataSource and
  // DataField are still unset.
  SetFabricaVYNWord([] { return std::make_unique<VYNWord>(); });
}

}  // namespace vyn::ui
