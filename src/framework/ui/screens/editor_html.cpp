/*
 * A modal rich-text window that edits a mail, or just a piece of HTML, and gives the result back
 * to the mail routines. EditaNaTela fills the window, runs it and copies the answers back when xOk
 * is set. Toolbar and menu commands change the document through the style conversions, while the
 * editor's signals bring the buttons and combos back in line with the cursor; seguindo_ tells the
 * handlers that such an update is running. The background colour and picture live outside the
 * document, in the editor's palette, and HTML() writes the colour back into the body tag.
 */
#include "framework/ui/screens/editor_html.h"

#include <QActionGroup>
#include <QApplication>
#include <QCheckBox>
#include <QColorDialog>
#include <QComboBox>
#include <QFileDialog>
#include <QFontDatabase>
#include <QFontInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QPixmap>
#include <QProcess>
#include <QPushButton>
#include <QStatusBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>
#include <QTextList>
#include <QThread>
#include <QToolBar>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>
#include <algorithm>
#include <map>
#include <string>

#include "core/register_log.h"
#include "framework/util/email.h"
#include "framework/util/notifier.h"
#include "framework/util/texto_pastas.h"

namespace vyn::ui {
namespace {

constexpr int kAltura = 396, kLargura = 860;
// Paragraph margins move in steps of 20 and stop at 200, ten steps from the edge.
constexpr int kPassoRecuo = 20, kRecuoMaximo = 200;
// Levels run from 0 to 8 and are stored in the list format as indents 1 to 9.
constexpr int kNiveisLista = 9;
// Width of one list indent: a level 2 list has indent 3 and so stands 3 x 24 = 72 in.
constexpr int kRecuoLista = 24;

void Registra(const std::string& texto) { RegisterLog::Log("Editor HTML: " + texto, LogColor::clRed); }

QString PastaTemporaria() { return QString::fromStdString(util::GetTempDir()); }

// Runs `faz` on every block the cursor's selection touches (on the
// cursor's block without one).
template <class F>
void CadaBloco(const QTextCursor& c, F faz) {
  const QTextDocument* doc = c.document();
  // A selection that ends at the very start of a paragraph touches that paragraph too, since its
  // end position lies in it.
  QTextBlock b = doc->findBlock(c.selectionStart());
  const QTextBlock fim = doc->findBlock(c.selectionEnd());
  for (; b.isValid(); b = b.next()) {
    faz(b);
    // Compared after the call, so the last paragraph is handled as well; `faz` may reformat a
    // block but must not add or remove one.
    if (b == fim) break;
  }
}

int NivelDe(const QTextList* lista) {
  // Indent 1 is level 0. A format from loaded HTML may hold other values, so they are clamped:
  // indent 0 gives level 0 and indent 12 gives level 8. Without a list the level is 0.
  return lista ? std::clamp(lista->format().indent() - 1, 0, kNiveisLista - 1) : 0;
}

bool Numerada(const QTextList* lista) { return lista && lista->format().style() == QTextListFormat::ListDecimal; }

// Sizes typed that are no size count as 10.
double TamanhoDe(const QString& texto) {
  bool ok = false;
  const int n = texto.trimmed().toInt(&ok);
  // Whole numbers are taken: " 14 " gives 14, while "abc", "0", "-3" and "12.5" give 10.
  return ok && n > 0 ? n : 10;
}

// The picture in the file the dialog chose; null when cancelled, or when
// the file holds no picture (a box says so).
QImage ImagemEscolhida(const std::function<QString()>& dialogo, QString& arquivo) {
  // `arquivo` is filled even when the picture cannot be read, because the message names it. An
  // empty name means cancelled and shows no box.
  arquivo = dialogo ? dialogo() : QString();
  if (arquivo.isEmpty()) return {};
  QImage imagem(arquivo);
  if (imagem.isNull())
    util::MsgInfo("Não foi possível abrir a imagem \"" + arquivo.toStdString() + "\".", kAltura, kLargura);
  return imagem;
}

}  // namespace

TFMEditorHTML::TFMEditorHTML(QWidget* pai) : QDialog(pai) {
  setObjectName("FMEditorHTML");
  setWindowTitle("Editor HTML");
  resize(800, 600);
  // The commands reach their pickers through these functions, so replacing one changes the dialog
  // without touching the command. An empty file name or a nullopt colour means the user cancelled.
  dialogos.anexo = [this] { return QFileDialog::getOpenFileName(this); };
  dialogos.cor = [this](const QColor& atual) -> std::optional<QColor> {
    const QColor c = QColorDialog::getColor(atual, this);
    // A cancelled colour dialog answers an invalid colour.
    if (!c.isValid()) return std::nullopt;
    return c;
  };
  dialogos.imagem = [this] {
    return QFileDialog::getOpenFileName(this, "Imagem", {}, "Imagens (*.bmp *.png *.jpg *.jpeg *.gif);;*.*");
  };
  dialogos.fundo = [this] { return QFileDialog::getOpenFileName(this, "Fundo do Email", {}, "*.bmp (*.bmp)"); };
  dialogos.abreArquivo = [](const QString& arquivo) {
    // The desktop's default program; whether it starts is not our concern.
    QProcess::startDetached("xdg-open", {arquivo}, PastaTemporaria());
  };

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  MainMenu1 = new QMenuBar(this);
  layout->setMenuBar(MainMenu1);
  // Must exist before MontaBarras: that call puts this window's event filter on the size field,
  // and eventFilter asks for the editor's viewport on each event it gets.
  rchEditor = new QTextEdit(this);
  rchEditor->setObjectName("rchEditor");
  rchEditor->setAcceptRichText(true);
  // The bars and the header are built before the layout takes them, since these calls create the
  // widgets added below.
  MontaBarras();
  MontaCabecalho();
  layout->addWidget(ToolBar1);
  layout->addWidget(ToolBar2);
  layout->addWidget(pnEmail);
  layout->addWidget(rchEditor, 1);
  StatusBar = new QStatusBar(this);
  for (const int largura : {75, 75, 100, 100}) {
    auto* painel = new QLabel(StatusBar);
    painel->setMinimumWidth(largura);
    StatusBar->addWidget(painel);
  }
  layout->addWidget(StatusBar);
  MontaMenu();

  // Watched after the bars exist, because eventFilter also looks at the size combo.
  rchEditor->installEventFilter(this);
  rchEditor->viewport()->installEventFilter(this);
  connect(rchEditor, &QTextEdit::currentCharFormatChanged, this, [this] { rchEditorCurTextStyleChanged(); });
  connect(rchEditor, &QTextEdit::cursorPositionChanged, this, [this] { rchEditorCurParaStyleChanged(); });

  // FormCreate
  QStringList fontes = QFontDatabase::families();
  fontes.sort(Qt::CaseInsensitive);
  fontes.removeDuplicates();
  cmbFont->addItems(fontes);
  xOk = false;
  // Runs last: it shows the new document's font in the combos, and the family list has to be
  // filled for the name to be found there.
  dbrveNewDocument();
}

QAction* TFMEditorHTML::Acao(QToolBar* barra, const QString& dica, std::function<void()> faz, bool marcavel) {
  QAction* a = barra->addAction(dica);
  a->setToolTip(dica);
  a->setCheckable(marcavel);
  // The triggered signal comes from a user's click or shortcut and not from setChecked, so
  // updating a button to match the cursor does not run its command.
  connect(a, &QAction::triggered, this, [faz = std::move(faz)] { faz(); });
  return a;
}

void TFMEditorHTML::MontaBarras() {
  ToolBar1 = new QToolBar("ToolBar1", this);
  ToolBar1->setObjectName("ToolBar1");
  ToolButtonCut = Acao(ToolBar1, "Cut  (Ctrl+X)", [this] { rchEditor->cut(); });
  ToolButtonCopy = Acao(ToolBar1, "Copy  (Ctrl+C)", [this] { rchEditor->copy(); });
  ToolButtonPaste = Acao(ToolBar1, "Paste  (Ctrl+V)", [this] { rchEditor->paste(); });
  ToolButtonUndo = Acao(ToolBar1, "Undo  (Ctrl+Z)", [this] { rchEditor->undo(); });
  ToolButtonRedo = Acao(ToolBar1, "Redo  (Ctrl+Y)", [this] { rchEditor->redo(); });

  ToolBar2 = new QToolBar("ToolBar2", this);
  ToolBar2->setObjectName("ToolBar2");
  cmbFont = new QComboBox(ToolBar2);
  cmbFont->setObjectName("cmbFont");
  cmbFont->setToolTip("Font");
  cmbFont->setEditable(false);
  // As wide as a usual family name, not the longest installed: the bar's
  // last buttons stay in view at the window's first size.
  cmbFont->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
  cmbFont->setMinimumContentsLength(14);
  ToolBar2->addWidget(cmbFont);
  connect(cmbFont, &QComboBox::activated, this, [this] { cmbFontChange(); });
  cmbFontSize = new QComboBox(ToolBar2);
  cmbFontSize->setObjectName("cmbFontSize");
  cmbFontSize->setToolTip("Font Size");
  cmbFontSize->setEditable(true);
  // A size typed by hand is applied without joining the list.
  cmbFontSize->setInsertPolicy(QComboBox::NoInsert);
  cmbFontSize->addItems({"8", "9", "10", "11", "12", "14", "16", "18", "20", "22", "24", "26", "28", "36", "48", "72"});
  // The filter catches Enter and the loss of focus, so a typed size takes effect without a choice
  // from the list.
  cmbFontSize->lineEdit()->installEventFilter(this);
  ToolBar2->addWidget(cmbFontSize);
  connect(cmbFontSize, &QComboBox::activated, this, [this] { AplicaTamanho(); });

  // A checkable action changes its state before it signals, so the conversion finds the new state
  // in isChecked.
  btnBold = Acao(
      ToolBar2, "Bold  (Ctrl+B)", [this] { rchEditorStyleConversion(1); }, true);
  // QTextEdit has no keys of its own for bold, italic and underline; the shortcuts come from these
  // actions.
  btnBold->setShortcut(QKeySequence::Bold);
  btnItalic = Acao(
      ToolBar2, "Italic  (Ctrl+I)", [this] { rchEditorStyleConversion(2); }, true);
  btnItalic->setShortcut(QKeySequence::Italic);
  btnUnderline = Acao(
      ToolBar2, "Underline  (Ctrl+U)", [this] { rchEditorStyleConversion(3); }, true);
  btnUnderline->setShortcut(QKeySequence::Underline);
  ToolButtonNumbering = Acao(
      ToolBar2, "Formatting Numbers", [this] { btnListaClick(true); }, true);
  ToolButtonBullets = Acao(
      ToolBar2, "Formatting Bullets", [this] { btnListaClick(false); }, true);
  ToolButtonIndentDec = Acao(ToolBar2, "Decrease Indentation", [this] { rchEditorParaStyleConversion(3); });
  ToolButtonIndentInc = Acao(ToolBar2, "Increase Indentation", [this] { rchEditorParaStyleConversion(2); });
  // The group keeps one alignment checked at a time. The four buttons can therefore send the same
  // code 1, and the conversion looks up which of them is checked.
  auto* alinhamento = new QActionGroup(this);
  ToolButtonAlignLeft = Acao(
      ToolBar2, "Align Left", [this] { rchEditorParaStyleConversion(1); }, true);
  ToolButtonAlignCenter = Acao(
      ToolBar2, "Center", [this] { rchEditorParaStyleConversion(1); }, true);
  ToolButtonAlignRight = Acao(
      ToolBar2, "Align Right", [this] { rchEditorParaStyleConversion(1); }, true);
  ToolButtonJustify = Acao(
      ToolBar2, "Justify", [this] { rchEditorParaStyleConversion(1); }, true);
  for (QAction* a : {ToolButtonAlignLeft, ToolButtonAlignCenter, ToolButtonAlignRight, ToolButtonJustify})
    alinhamento->addAction(a);
  ToolButtonAlignLeft->setChecked(true);
  ToolButtonLinha = Acao(ToolBar2, "Inserir linha horizontal", [this] { InsereLinha(); });
  ToolButtonImagem = Acao(ToolBar2, "&Imagem", [this] { InserePicture(); });
  ToolButtonBackColor = Acao(ToolBar2, "Backcolor", [this] { EscolheCor(8); });
  ToolButtonCorTexto = Acao(ToolBar2, "Cor do texto", [this] { EscolheCor(7); });
  ToolButtonImagem->setToolTip("Imagem");
  // The desktop theme's icon where it has one, else a short text.
  const struct {
    QAction* acao;
    const char* icone;
    QString texto;
  } glifos[] = {{ToolButtonCut, "edit-cut", "Recortar"},
                {ToolButtonCopy, "edit-copy", "Copiar"},
                {ToolButtonPaste, "edit-paste", "Colar"},
                {ToolButtonUndo, "edit-undo", "Desfazer"},
                {ToolButtonRedo, "edit-redo", "Refazer"},
                {btnBold, "format-text-bold", "N"},
                {btnItalic, "format-text-italic", "I"},
                {btnUnderline, "format-text-underline", "S"},
                {ToolButtonNumbering, "format-list-ordered", "1."},
                {ToolButtonBullets, "format-list-unordered", "\u2022"},
                {ToolButtonIndentDec, "format-indent-less", "\u00AB"},
                {ToolButtonIndentInc, "format-indent-more", "\u00BB"},
                {ToolButtonAlignLeft, "format-justify-left", "Esq."},
                {ToolButtonAlignCenter, "format-justify-center", "Centro"},
                {ToolButtonAlignRight, "format-justify-right", "Dir."},
                {ToolButtonJustify, "format-justify-fill", "Just."},
                {ToolButtonLinha, "insert-horizontal-rule", "\u2014"},
                {ToolButtonImagem, "insert-image", "&Imagem"},
                {ToolButtonBackColor, "format-fill-color", "Fundo"},
                {ToolButtonCorTexto, "format-text-color", "Cor"}};
  for (const auto& g : glifos) {
    // The tip is put back after the text changes, so the short caption does not take its place.
    const QString dica = g.acao->toolTip();
    g.acao->setText(g.texto);
    g.acao->setToolTip(dica);
    g.acao->setIcon(QIcon::fromTheme(g.icone));
  }
}

void TFMEditorHTML::MontaCabecalho() {
  pnEmail = new QWidget(this);
  pnEmail->setObjectName("pnEmail");
  auto* grade = new QGridLayout(pnEmail);
  grade->addWidget(new QLabel("Para:", pnEmail), 0, 0);
  edtPara = new QLineEdit(pnEmail);
  edtPara->setObjectName("edtPara");
  grade->addWidget(edtPara, 0, 1);
  grade->addWidget(new QLabel("Assunto", pnEmail), 1, 0);
  edAssunto = new QLineEdit(pnEmail);
  edAssunto->setObjectName("edAssunto");
  grade->addWidget(edAssunto, 1, 1);
  grade->addWidget(new QLabel("Anexos", pnEmail), 2, 0, Qt::AlignTop);
  lbxAnexos = new QListWidget(pnEmail);
  lbxAnexos->setObjectName("lbxAnexos");
  lbxAnexos->setMaximumHeight(70);
  grade->addWidget(lbxAnexos, 2, 1);
  auto* botoes = new QVBoxLayout;
  btnAnexAdd = new QToolButton(pnEmail);
  btnAnexAdd->setObjectName("btnAnexAdd");
  btnAnexAdd->setText("+");
  btnAnexAdd->setToolTip("Adicionar anexo");
  btnAnexDel = new QToolButton(pnEmail);
  btnAnexDel->setObjectName("btnAnexDel");
  btnAnexDel->setText("-");
  btnAnexDel->setToolTip("Remover anexo");
  botoes->addWidget(btnAnexAdd);
  botoes->addWidget(btnAnexDel);
  botoes->addStretch();
  grade->addLayout(botoes, 2, 2);
  BitBtn1 = new QPushButton("Enviar", pnEmail);
  BitBtn1->setObjectName("BitBtn1");
  // Push buttons in a dialog react to Enter by default; without this, Enter in the address or
  // subject field would press Enviar.
  BitBtn1->setAutoDefault(false);
  // Fills two rows of the last column, beside the address and the subject.
  grade->addWidget(BitBtn1, 0, 2, 2, 1);
  connect(btnAnexAdd, &QToolButton::clicked, this, [this] { btnAnexAddClick(); });
  connect(btnAnexDel, &QToolButton::clicked, this, [this] { btnAnexDelClick(); });
  connect(lbxAnexos, &QListWidget::itemDoubleClicked, this, [this] { lbxAnexosDblClick(); });
  connect(BitBtn1, &QPushButton::clicked, this, [this] { BitBtn1Click(); });
}

void TFMEditorHTML::MontaMenu() {
  const auto item = [this](QMenu* menu, const QString& texto, std::function<void()> faz) {
    QAction* a = menu->addAction(texto);
    connect(a, &QAction::triggered, this, [faz = std::move(faz)] { faz(); });
    return a;
  };
  QMenu* editar = MainMenu1->addMenu("Editar");
  item(editar, "&Desfazer", [this] { rchEditor->undo(); });
  item(editar, "&Refazer", [this] { rchEditor->redo(); });
  editar->addSeparator();
  item(editar, "Recortar", [this] { rchEditor->cut(); });
  item(editar, "Copiar", [this] { rchEditor->copy(); });
  item(editar, "Colar", [this] { rchEditor->paste(); });
  // Removes the selected text and does nothing without a selection; it does not empty the
  // document.
  item(editar, "Limpar", [this] { rchEditor->textCursor().removeSelectedText(); });
  editar->addSeparator();
  item(editar, "Selecionar tudo", [this] {
    rchEditor->selectAll();
    FocaEditor();
    rchEditor->viewport()->update();
  });
  item(editar, "Procurar", [this] { Procura(); });
  QMenu* inserir = MainMenu1->addMenu("&Inserir");
  // Goes through the toolbar's action, so menu and button share one path.
  item(inserir, "&Imagem", [this] { ToolButtonImagem->trigger(); });
  item(inserir, "Linha Horizontal", [this] { InsereLinha(); });
  QMenu* formatar = MainMenu1->addMenu("Formatar");
  QMenu* fundo = formatar->addMenu("Fundo do Email");
  QMenu* imagem = fundo->addMenu("Imagem");
  item(imagem, "&Escolher...", [this] { EscolheFundo(); });
  item(imagem, "Limpar", [this] { SetImagemFundo({}); });
  item(fundo, "&Cor...", [this] {
    // Without a colour of its own the dialog starts at white. Cancelling leaves the background as
    // it was.
    if (const auto c = dialogos.cor(corFundo_.isValid() ? corFundo_ : QColor(Qt::white))) SetCorFundo(*c);
  });
}

// ---- the document
// -------------------------------------------------------------------------

void TFMEditorHTML::dbrveNewDocument() {
  QTextDocument* doc = rchEditor->document();
  doc->clear();
  doc->setDefaultFont(QFont("Times New Roman", 12));
  doc->setDocumentMargin(5);
  doc->setIndentWidth(kRecuoLista);
  rchEditor->setCurrentCharFormat(QTextCharFormat());
  // Colour and picture are cleared before SetImagemFundo, which then falls back to the
  // application's base colour.
  corFundo_ = QColor();
  fundo_ = QImage();
  doc->clearUndoRedoStacks();
  SetImagemFundo({});
  rchEditorCurTextStyleChanged();
  rchEditorCurParaStyleChanged();
}

void TFMEditorHTML::CarregarHTML(const QString& textoHTML) {
  QTextDocument* doc = rchEditor->document();
  doc->setBaseUrl(QUrl::fromLocalFile(PastaTemporaria()));
  rchEditor->setHtml(textoHTML);
  doc->setDocumentMargin(5);
  // The body's colour is the editor's background, kept out of the
  // document so that a picture can show over it.
  QTextFrameFormat raiz = doc->rootFrame()->frameFormat();
  // A body without a colour is told apart from a black one here; an invalid colour makes the
  // editor use the application's base.
  const bool comCor = raiz.hasProperty(QTextFormat::BackgroundBrush);
  const QColor cor = comCor ? raiz.background().color() : QColor();
  if (comCor) {
    raiz.clearBackground();
    doc->rootFrame()->setFrameFormat(raiz);
  }
  // Done after the root frame was changed, so an undo cannot bring the body's colour back into the
  // document.
  doc->clearUndoRedoStacks();
  doc->setModified(false);
  SetCorFundo(cor);
  rchEditorCurTextStyleChanged();
  rchEditorCurParaStyleChanged();
}

QString TFMEditorHTML::HTML() const {
  QString html = rchEditor->toHtml();
  if (corFundo_.isValid()) {
    const qsizetype corpo = html.indexOf("<body");
    // The 5 is the length of "<body": with red, "<body style=..." becomes "<body bgcolor="#ff0000"
    // style=...". Typed text cannot be matched by mistake, as toHtml escapes its "<". CarregarHTML
    // took the colour out of the root frame, so the attribute is not written twice.
    if (corpo >= 0) html.insert(corpo + 5, " bgcolor=\"" + corFundo_.name() + "\"");
  }
  return html;
}

void TFMEditorHTML::SetCorFundo(const QColor& cor) {
  corFundo_ = cor;
  // Paints again with the picture in place, as the colour fills the area behind it.
  SetImagemFundo(fundo_);
}

// Builds the editor's background from colour and picture and sets it as the palette's base brush.
// SetCorFundo and the resize handling pass fundo_ itself, and the assignment then leaves it
// unchanged.
void TFMEditorHTML::SetImagemFundo(const QImage& imagem) {
  fundo_ = imagem;
  QWidget* vista = rchEditor->viewport();
  QPalette p = rchEditor->palette();
  const QColor base = corFundo_.isValid() ? corFundo_ : QApplication::palette().color(QPalette::Base);
  // A viewport without a size cannot hold a picture yet; the plain colour is used, and the resize
  // event paints the picture later.
  if (fundo_.isNull() || vista->size().isEmpty()) {
    p.setBrush(QPalette::Base, base);
  } else {
    QPixmap esticada(vista->size());
    // Filled first, so the colour shows through the transparent parts of a picture.
    esticada.fill(base);
    QPainter pintor(&esticada);
    // Stretched to the full viewport without keeping the proportions: a 100 x 100 picture on 800 x
    // 400 grows 8 times across and 4 times down.
    pintor.drawImage(esticada.rect(), fundo_);
    // The painter has to let go of the pixmap before the brush takes it.
    pintor.end();
    p.setBrush(QPalette::Base, QBrush(esticada));
  }
  rchEditor->setPalette(p);
}

// ---- start and close
// ----------------------------------------------------------------------

void TFMEditorHTML::showEvent(QShowEvent* e) {
  // Read at show time, so XEviarEmail must be set before exec. Without it the window edits plain
  // HTML and hides address, subject and attachments.
  pnEmail->setVisible(XEviarEmail);
  util::FechaMensagem();
  QDialog::showEvent(e);
  // After the base class, which gives the focus to a field of its own choice; the text takes it
  // here.
  FocaEditor();
}

void TFMEditorHTML::BitBtn1Click() {
  const auto obrigatorio = [](const char* campo) {
    util::MsgInfo(std::string("Campo \"") + campo + "\" obrigatório", kAltura, kLargura);
  };
  // The first missing field stops the sending with a box, and the window stays open. Blanks alone
  // count as missing.
  if (edAssunto->text().trimmed().isEmpty()) return obrigatorio("Assunto");
  if (edtPara->text().trimmed().isEmpty()) return obrigatorio("Para");
  xOk = true;
  // QDialog turns the close into reject, where FormCloseQuery lets it pass without a question
  // because xOk is already set.
  close();
}

// Answers whether the window may close and settles xOk on the way. For a mail, a "no" keeps the
// window open. For plain HTML both answers close it, and the question only decides whether the
// changes count.
bool TFMEditorHTML::FormCloseQuery() {
  if (XEviarEmail) return xOk || util::MsgConfirmacao("Deseja sair sem enviar email?", kAltura, kLargura);
  if (util::MsgConfirmacao("Deseja aplicar as alterações?", kAltura, kLargura)) xOk = true;
  return true;
}

// Esc and the window's close button arrive here too, so the question cannot be skipped. The
// dialog's result follows xOk, not the way it was closed.
void TFMEditorHTML::reject() {
  if (FormCloseQuery()) done(xOk ? Accepted : Rejected);
}

void TFMEditorHTML::done(int resultado) {
  // Taken on the way out whatever the result; xOk tells the caller whether to use it.
  xHTML = HTML();
  QDialog::done(resultado);
}

// ---- attachments
// --------------------------------------------------------------------------

void TFMEditorHTML::btnAnexAddClick() {
  const QString arquivo = dialogos.anexo ? dialogos.anexo() : QString();
  if (!arquivo.isEmpty()) lbxAnexos->addItem(arquivo);
}

void TFMEditorHTML::btnAnexDelClick() {
  const int linha = lbxAnexos->currentRow();
  // A list can have a current row that is not selected, so both are checked. takeItem hands the
  // item over, and it must be deleted here.
  if (linha >= 0 && lbxAnexos->currentItem()->isSelected()) delete lbxAnexos->takeItem(linha);
}

void TFMEditorHTML::lbxAnexosDblClick() {
  const QListWidgetItem* item = lbxAnexos->currentItem();
  if (item && dialogos.abreArquivo) dialogos.abreArquivo(item->text());
}

// ---- text styles
// --------------------------------------------------------------------------

void TFMEditorHTML::FocaEditor() {
  // A hidden window is left alone, so calls made while it is still being set up do not move the
  // focus.
  if (isVisible()) rchEditor->setFocus();
}

void TFMEditorHTML::cmbFontChange() {
  // Ignored while the combo is merely following the cursor; otherwise moving through the text
  // would restyle it.
  if (seguindo_ || cmbFont->currentIndex() < 0) return;
  rchEditorStyleConversion(4, cmbFont->currentText());
  FocaEditor();
}

// Reached from the list, from Enter and from the loss of focus. An empty field changes nothing,
// while text that is no number becomes size 10.
void TFMEditorHTML::AplicaTamanho() {
  if (seguindo_ || cmbFontSize->currentText().isEmpty()) return;
  rchEditorStyleConversion(6, TamanhoDe(cmbFontSize->currentText()));
  FocaEditor();
}

// Code 7 is the text colour and 8 the colour behind the text. The dialog opens on the current
// colour: black for text without one, white for a background that is absent or fully transparent.
void TFMEditorHTML::EscolheCor(int codigo) {
  const QTextCharFormat f = rchEditor->currentCharFormat();
  QColor atual;
  if (codigo == 7) {
    atual = f.hasProperty(QTextFormat::ForegroundBrush) ? f.foreground().color() : QColor(Qt::black);
  } else {
    const bool transparente = !f.hasProperty(QTextFormat::BackgroundBrush) || f.background().style() == Qt::NoBrush ||
                              f.background().color().alpha() == 0;
    atual = transparente ? QColor(Qt::white) : f.background().color();
  }
  if (!dialogos.cor) return;
  if (const auto cor = dialogos.cor(atual)) rchEditorStyleConversion(codigo, *cor);
}

// Codes 1 to 3 take bold, italic and underline from their buttons and ignore `valor`. Code 4 needs
// a family name, 5 a QFont, 6 a size above 0, and 7 and 8 a valid colour. A missing value or an
// unknown code is logged and changes nothing.
void TFMEditorHTML::rchEditorStyleConversion(int codigo, const QVariant& valor) {
  // Starts empty and receives just the chosen property, so the merge below leaves the text's other
  // properties as they are. Setting bold on words of mixed sizes keeps those sizes.
  QTextCharFormat f;
  const auto cor = [&]() -> std::optional<QColor> {
    const QColor c = valor.value<QColor>();
    if (!c.isValid()) return std::nullopt;
    return c;
  };
  switch (codigo) {
    case 1:
      f.setFontWeight(btnBold->isChecked() ? QFont::Bold : QFont::Normal);
      break;
    case 2:
      f.setFontItalic(btnItalic->isChecked());
      break;
    case 3:
      f.setFontUnderline(btnUnderline->isChecked());
      break;
    case 4:
      if (valor.toString().isEmpty()) return Registra("estilo 4 sem nome de fonte");
      f.setFontFamilies({valor.toString()});
      break;
    case 5:
      if (valor.typeId() != QMetaType::QFont) return Registra("estilo 5 sem fonte");
      f.setFont(valor.value<QFont>(), QTextCharFormat::FontPropertiesAll);
      break;
    case 6:
      if (valor.toDouble() <= 0) return Registra("estilo 6 sem tamanho");
      f.setFontPointSize(valor.toDouble());
      break;
    case 7:
    case 8:
      if (!cor()) return Registra("estilo " + std::to_string(codigo) + " sem cor");
      if (codigo == 7)
        f.setForeground(*cor());
      else
        f.setBackground(*cor());
      break;
    default:
      return Registra("estilo de texto desconhecido " + std::to_string(codigo));
  }
  // Applies to the selection; without one it sets the style of what is typed next.
  rchEditor->mergeCurrentCharFormat(f);
}

// Brings the font controls in line with the text at the cursor. The flag stays up throughout, so
// the combo handlers do not take the update for a choice of the user.
void TFMEditorHTML::rchEditorCurTextStyleChanged() {
  seguindo_ = true;
  const QTextCharFormat f = rchEditor->currentCharFormat();
  // What the text does not set itself comes from the document's font: in a new document the
  // controls show Times New Roman and 12.
  const QFont fonte = f.font().resolve(rchEditor->document()->defaultFont());
  // A family the font database lists under another name (a desktop alias
  // such as "Sans Serif") is shown by the family it resolves to.
  int indice = cmbFont->findText(fonte.family());
  if (indice < 0) indice = cmbFont->findText(QFontInfo(fonte).family());
  if (indice < 0) {
    // A family the list does not hold under either name is added at the top, so the combo can
    // still show what the text uses.
    cmbFont->insertItem(0, fonte.family());
    indice = 0;
  }
  cmbFont->setCurrentIndex(indice);
  cmbFontSize->setEditText(QString::number(fonte.pointSizeF()));
  btnBold->setChecked(fonte.bold());
  btnItalic->setChecked(fonte.italic());
  btnUnderline->setChecked(fonte.underline());
  seguindo_ = false;
}

// ---- paragraph styles
// ---------------------------------------------------------------------

void TFMEditorHTML::rchEditorParaStyleConversion(int codigo, const QVariant& valor) {
  if (codigo < 1 || codigo > 4) return Registra("estilo de parágrafo desconhecido " + std::to_string(codigo));
  const QColor cor = valor.value<QColor>();
  if (codigo == 4 && !cor.isValid()) return Registra("estilo de parágrafo 4 sem cor");
  const Qt::Alignment alinhamento = ToolButtonAlignLeft->isChecked()     ? Qt::AlignLeft
                                    : ToolButtonAlignRight->isChecked()  ? Qt::AlignRight
                                    : ToolButtonAlignCenter->isChecked() ? Qt::AlignHCenter
                                                                         : Qt::AlignJustify;
  QTextCursor c = rchEditor->textCursor();
  // A cursor of its own walks the paragraphs, so the user's cursor and selection stay where they
  // are.
  QTextCursor bloco(rchEditor->document());
  // The paragraphs change inside one edit block, so a single undo takes the whole command back.
  c.beginEditBlock();
  CadaBloco(c, [&](const QTextBlock& b) {
    QTextBlockFormat f = b.blockFormat();
    const int recuo = static_cast<int>(f.leftMargin());
    switch (codigo) {
      case 1:
        f.setAlignment(alinhamento);
        break;
      case 2:
        // From 190 a step of 20 would give 210 and stops at 200; on the way back, 10 stops at 0.
        f.setLeftMargin(std::min(recuo + kPassoRecuo, kRecuoMaximo));
        break;
      case 3:
        f.setLeftMargin(std::max(recuo - kPassoRecuo, 0));
        break;
      default:
        f.setBackground(cor);
        break;
    }
    bloco.setPosition(b.position());
    bloco.setBlockFormat(f);
  });
  c.endEditBlock();
}

void TFMEditorHTML::rchEditorCurParaStyleChanged() {
  seguindo_ = true;
  const QTextCursor c = rchEditor->textCursor();
  const Qt::Alignment a = c.blockFormat().alignment() & Qt::AlignHorizontal_Mask;
  // Left is the fallback, so a paragraph without an explicit alignment shows as left aligned.
  QAction* botao = a & Qt::AlignHCenter                                               ? ToolButtonAlignCenter
                   : a & Qt::AlignJustify                                             ? ToolButtonJustify
                   : a & (Qt::AlignRight | Qt::AlignTrailing) && !(a & Qt::AlignLeft) ? ToolButtonAlignRight
                                                                                      : ToolButtonAlignLeft;
  // Checking one button clears the others through the action group.
  botao->setChecked(true);
  const QTextList* lista = c.currentList();
  // Outside a list both buttons are cleared; inside one exactly one of them is checked.
  ToolButtonNumbering->setChecked(lista && Numerada(lista));
  ToolButtonBullets->setChecked(lista && !Numerada(lista));
  seguindo_ = false;
}

// ---- lists
// --------------------------------------------------------------------------------

QTextListFormat TFMEditorHTML::FormatoLista(bool numerada, int nivel) {
  nivel = std::clamp(nivel, 0, kNiveisLista - 1);
  static constexpr QTextListFormat::Style kMarcas[] = {QTextListFormat::ListDisc, QTextListFormat::ListCircle,
                                                       QTextListFormat::ListSquare};
  QTextListFormat f;
  // Bullets repeat after three levels: level 4 gives 4 % 3 = 1, the circle. Numbered lists use
  // decimals on each level.
  f.setStyle(numerada ? QTextListFormat::ListDecimal : kMarcas[nivel % 3]);
  // AplicaListaEm compares whole formats, so a property set here also decides which neighbouring
  // lists are continued.
  if (numerada) f.setNumberSuffix(".");
  f.setIndent(nivel + 1);
  return f;
}

void TFMEditorHTML::btnListaClick(bool numerada) {
  QAction* botao = numerada ? ToolButtonNumbering : ToolButtonBullets;
  if (seguindo_) return;
  // The click has already switched the button. Checked therefore means make the list, or turn
  // bullets into numbers and the reverse; unchecked means take the paragraphs out of their lists.
  if (botao->isChecked())
    AplicaLista(numerada);
  else
    RemoveListas();
  // Clicking one list button does not clear the other, as they share no group; reading the
  // paragraph again settles both.
  rchEditorCurParaStyleChanged();
}

// With no level change, list paragraphs keep their level and plain ones enter at level 0.
void TFMEditorHTML::AplicaLista(bool numerada) { AplicaListaEm(numerada, 0); }

// Puts the selected paragraphs into lists of the wanted kind, each at its own level moved by
// `delta` and held between 0 and 8. Three plain paragraphs right below a numbered list that ends
// at 2 join that list and become 3, 4 and 5.
void TFMEditorHTML::AplicaListaEm(bool numerada, int delta) {
  QTextCursor c = rchEditor->textCursor();
  QTextDocument* doc = rchEditor->document();
  const QTextBlock primeiro = doc->findBlock(c.selectionStart());
  const QTextBlock ultimo = doc->findBlock(c.selectionEnd());
  // The list of each level the paragraphs join: an equal one next to the
  // selection is continued, else a new one is made for the first of them.
  std::map<int, QTextList*> listas;
  for (const QTextBlock& vizinho : {primeiro.previous(), ultimo.next()}) {
    QTextList* l = vizinho.isValid() ? vizinho.textList() : nullptr;
    // The paragraph above is looked at first and emplace keeps the first entry, so its list wins
    // over an equal one below.
    if (l && l->format() == FormatoLista(numerada, NivelDe(l))) listas.emplace(NivelDe(l), l);
  }
  QTextCursor bloco(doc);
  c.beginEditBlock();
  CadaBloco(c, [&](const QTextBlock& b) {
    QTextList* atual = b.textList();
    const int nivel = std::clamp((atual ? NivelDe(atual) : 0) + delta, 0, kNiveisLista - 1);
    // A reference into the map: a list created for this level below is stored there and found by
    // the following paragraphs.
    QTextList*& destino = listas[nivel];
    // Already in the right list; taking it out and adding it again would gain nothing.
    if (atual && atual == destino) return;
    if (atual) atual->remove(b);
    if (destino) {
      destino->add(b);
    } else {
      bloco.setPosition(b.position());
      // createList makes the block its first item, so no add is needed.
      destino = bloco.createList(FormatoLista(numerada, nivel));
    }
  });
  c.endEditBlock();
}

void TFMEditorHTML::RemoveListas() {
  QTextCursor c = rchEditor->textCursor();
  c.beginEditBlock();
  CadaBloco(c, [](const QTextBlock& b) {
    if (QTextList* l = b.textList()) l->remove(b);
  });
  c.endEditBlock();
}

bool TFMEditorHTML::MudaNivel(int delta) {
  const QTextCursor c = rchEditor->textCursor();
  const QTextList* lista = c.currentList();
  // Tab changes the level for a selection or at the start of a list paragraph. Elsewhere the
  // answer is false and the key keeps its usual effect.
  if (!lista || (!c.hasSelection() && !c.atBlockStart())) return false;
  // The cursor's list decides between numbers and bullets for the whole selection. At level 0 a
  // step of -1 stays at 0, and the key still counts as used.
  AplicaListaEm(Numerada(lista), delta);
  return true;
}

// ---- other commands
// -----------------------------------------------------------------------

void TFMEditorHTML::InsereLinha() {
  QTextCursor c = rchEditor->textCursor();
  // Kept before the line goes in and given to the paragraph after it; a block inserted without a
  // format would copy the ruler's.
  const QTextBlockFormat atual = c.blockFormat();
  QTextBlockFormat linha;
  linha.setProperty(QTextFormat::BlockTrailingHorizontalRulerWidth, QTextLength(QTextLength::PercentageLength, 100));
  c.beginEditBlock();
  c.insertBlock(linha);  // the text behind the cursor goes below the line
  c.insertBlock(atual);
  c.endEditBlock();
  // textCursor answers a copy, so the editor's own cursor has to be told to stand below the line.
  rchEditor->setTextCursor(c);
}

void TFMEditorHTML::InserePicture() {
  QString arquivo;
  const QImage imagem = ImagemEscolhida(dialogos.imagem, arquivo);
  // The file's URL names the picture, and the HTML refers to it by that name; the picture's data
  // is not part of the text.
  if (!imagem.isNull()) rchEditor->textCursor().insertImage(imagem, QUrl::fromLocalFile(arquivo).toString());
}

void TFMEditorHTML::EscolheFundo() {
  QString arquivo;
  const QImage imagem = ImagemEscolhida(dialogos.fundo, arquivo);
  if (!imagem.isNull()) SetImagemFundo(imagem);
}

void TFMEditorHTML::Procura() {
  // Built at the first use and kept as a child of this window, so the searched text and the option
  // are still there next time. It is shown without blocking, and the editor can be used beside it.
  if (!FindDialog1) {
    FindDialog1 = new QDialog(this);
    FindDialog1->setObjectName("FindDialog1");
    FindDialog1->setWindowTitle("Procurar");
    auto* layout = new QGridLayout(FindDialog1);
    auto* texto = new QLineEdit(FindDialog1);
    auto* maiusculas = new QCheckBox("Diferenciar maiúsculas e minúsculas", FindDialog1);
    auto* proxima = new QPushButton("Localizar próxima", FindDialog1);
    proxima->setDefault(true);
    layout->addWidget(new QLabel("Localizar:", FindDialog1), 0, 0);
    layout->addWidget(texto, 0, 1);
    layout->addWidget(proxima, 0, 2);
    layout->addWidget(maiusculas, 1, 1);
    connect(proxima, &QPushButton::clicked, this, [this, texto, maiusculas] {
      if (texto->text().isEmpty()) return;
      const QTextDocument::FindFlags opcoes =
          maiusculas->isChecked() ? QTextDocument::FindCaseSensitively : QTextDocument::FindFlags();
      // A hit is selected in the editor, so the next click goes on from behind it.
      if (rchEditor->find(texto->text(), opcoes)) return;
      // From the top once more before saying it is not there.
      QTextCursor inicio = rchEditor->textCursor();
      inicio.movePosition(QTextCursor::Start);
      // The second pass starts at the top and so covers the text before the old cursor. When it
      // fails too, the cursor stays at the top.
      rchEditor->setTextCursor(inicio);
      if (!rchEditor->find(texto->text(), opcoes))
        util::MsgInfo("\"" + texto->text().toStdString() + "\" não encontrado!", kAltura, kLargura);
    });
  }
  FindDialog1->show();
  FindDialog1->raise();
}

void TFMEditorHTML::EditorTimeout() { util::MsgInfo("The operation timed out.", kAltura, kLargura); }

// Serves three watched objects: the viewport for the background, the size field for typed sizes,
// and the editor for the list keys. An event that is not used up goes on to the base class.
bool TFMEditorHTML::eventFilter(QObject* objeto, QEvent* e) {
  if (objeto == rchEditor->viewport() && e->type() == QEvent::Resize && !fundo_.isNull()) {
    SetImagemFundo(fundo_);  // stretched to the new size
  } else if (objeto == cmbFontSize->lineEdit()) {
    if (e->type() == QEvent::FocusOut) {
      // Applied without using up the event, as the field still has to handle its loss of focus.
      AplicaTamanho();
    } else if (e->type() == QEvent::KeyPress) {
      const int tecla = static_cast<QKeyEvent*>(e)->key();
      if (tecla == Qt::Key_Return || tecla == Qt::Key_Enter) {
        AplicaTamanho();
        return true;  // neither the combo nor the dialog sees it
      }
    }
  } else if (objeto == rchEditor && e->type() == QEvent::KeyPress) {
    const auto* tecla = static_cast<QKeyEvent*>(e);
    // Shift+Tab arrives as Key_Backtab. MudaNivel changes the document, so it stands last in each
    // condition and runs once the key has matched; when it answers false, the editor gets the key.
    if ((tecla->key() == Qt::Key_Tab && tecla->modifiers() == Qt::NoModifier && MudaNivel(1)) ||
        (tecla->key() == Qt::Key_Backtab && MudaNivel(-1)))
      return true;
  }
  return QDialog::eventFilter(objeto, e);
}

// ---- the mail routines' editor
// --------------------------------------------------------------

namespace {

// Edits `edicao` in place and answers whether the user confirmed. On false it is left exactly as
// it came.
bool EditaNaTela(util::EdicaoEmail& edicao) {
  const QCoreApplication* app = QCoreApplication::instance();
  // Widgets belong to the GUI thread; a call from another thread, or without an application, is
  // logged and counts as not confirmed.
  if (!app || QThread::currentThread() != app->thread()) {
    Registra("só abre na thread da interface; o email não foi confirmado");
    return false;
  }
  TFMEditorHTML f(QApplication::activeWindow());
  // Set before exec, since showEvent reads it to decide on the mail fields.
  f.XEviarEmail = edicao.email;
  f.CarregarHTML(QString::fromStdString(edicao.html));
  f.edtPara->setText(QString::fromStdString(edicao.destinatarios));
  f.edAssunto->setText(QString::fromStdString(edicao.assunto));
  for (const std::string& a : edicao.anexos)
    if (!QString::fromStdString(a).trimmed().isEmpty()) f.lbxAnexos->addItem(QString::fromStdString(a));
  f.exec();
  if (!f.xOk) return false;
  // The window's text was saved when it closed, so the member is read and not the editor.
  edicao.html = f.xHTML.toStdString();
  // Address, subject and attachments are taken back for a mail alone; for plain HTML those fields
  // were hidden.
  if (edicao.email) {
    edicao.destinatarios = f.edtPara->text().toStdString();
    edicao.assunto = f.edAssunto->text().toStdString();
    // Rebuilt from the list, so attachments the user removed disappear and new ones follow in the
    // list's order.
    edicao.anexos.clear();
    for (int i = 0; i < f.lbxAnexos->count(); ++i) edicao.anexos.push_back(f.lbxAnexos->item(i)->text().toStdString());
  }
  return true;
}

}  // namespace

// Registers the function without creating a window; one is built for each edit, after the thread
// check.
void InstalaEditorHtml() { util::SetEditorEmail(&EditaNaTela); }

}  // namespace vyn::ui
