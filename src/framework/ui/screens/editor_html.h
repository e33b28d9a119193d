#pragma once
// The framework's HTML mail editor: a rich-text editor over the mail body
// with the mail header (recipients, subject, attachments) in e-mail mode.
// The body is loaded from memory, relative pictures resolved in the
// temporary folder. The utility library's mail routines reach it through
// the hook InstalaEditorHtml sets (the desktop start does). GUI thread only.
#include <QColor>
#include <QDialog>
#include <QImage>
#include <QString>
#include <QTextListFormat>
#include <QVariant>
#include <functional>
#include <optional>

class QAction;
class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QMenuBar;
class QPushButton;
class QStatusBar;
class QTextEdit;
class QToolBar;
class QToolButton;

namespace vyn::ui {

class TFMEditorHTML : public QDialog {
 public:
  explicit TFMEditorHTML(QWidget* pai = nullptr);

  // The user accepted ("Enviar", or "apply" outside e-mail mode).
  bool xOk = false;
  // E-mail mode: the header is shown and closing asks before leaving.
  bool XEviarEmail = false;
  // The document's HTML as the form closed.
  QString xHTML;

  // Replaces the document; pictures with relative paths come from the
  // temporary folder.
  void CarregarHTML(const QString& textoHTML);
  // The document as HTML, its background colour on the body.
  QString HTML() const;

  // Text styles by code: 1 bold, 2 italic, 3 underline (each as its button
  // is), 4 font name, 5 whole font (QFont), 6 size, 7 colour, 8 background
  // colour; `valor` gives 4-8. On the selection, else on what is typed next.
  void rchEditorStyleConversion(int codigo, const QVariant& valor = {});
  // Paragraph styles by code over the selected paragraphs: 1 alignment from
  // the buttons, 2 left indent +20 (at most 200), 3 -20 (at least 0), 4
  // background colour (`valor`).
  void rchEditorParaStyleConversion(int codigo, const QVariant& valor = {});
  // The list of each level 0-8: numbered, or bullets cycling disc, circle,
  // square; the text of level n indented 24 × (n + 1).
  static QTextListFormat FormatoLista(bool numerada, int nivel);
  // The selected paragraphs become items of that kind, each keeping its
  // level; an equal list just before or after is continued.
  void AplicaLista(bool numerada);
  void RemoveListas();
  // A horizontal line at the cursor.
  void InsereLinha();
  // An empty document: margins 5, "Times New Roman" 12, no background.
  void dbrveNewDocument();
  void EditorTimeout();

  // The choices the form asks the user for; tests replace them. An empty
  // answer (or none) is a cancelled dialog.
  struct Dialogos {
    std::function<QString()> anexo;                           // odAnexos
    std::function<std::optional<QColor>(const QColor&)> cor;  // ColorDialog1, on the current colour
    std::function<QString()> imagem;                          // a picture to insert
    std::function<QString()> fundo;                           // OpenDialogBackground
    std::function<void(const QString&)> abreArquivo;          // an attachment, by the desktop
  } dialogos;

  QWidget* pnEmail = nullptr;
  QLineEdit* edtPara = nullptr;
  QLineEdit* edAssunto = nullptr;
  QListWidget* lbxAnexos = nullptr;
  QToolButton* btnAnexDel = nullptr;
  QToolButton* btnAnexAdd = nullptr;
  QPushButton* BitBtn1 = nullptr;
  QTextEdit* rchEditor = nullptr;
  QToolBar* ToolBar1 = nullptr;
  QToolBar* ToolBar2 = nullptr;
  QComboBox* cmbFont = nullptr;
  QComboBox* cmbFontSize = nullptr;
  QAction* ToolButtonCut = nullptr;
  QAction* ToolButtonCopy = nullptr;
  QAction* ToolButtonPaste = nullptr;
  QAction* ToolButtonUndo = nullptr;
  QAction* ToolButtonRedo = nullptr;
  QAction* btnBold = nullptr;
  QAction* btnItalic = nullptr;
  QAction* btnUnderline = nullptr;
  QAction* ToolButtonNumbering = nullptr;
  QAction* ToolButtonBullets = nullptr;
  QAction* ToolButtonIndentDec = nullptr;
  QAction* ToolButtonIndentInc = nullptr;
  QAction* ToolButtonAlignLeft = nullptr;
  QAction* ToolButtonAlignCenter = nullptr;
  QAction* ToolButtonAlignRight = nullptr;
  QAction* ToolButtonJustify = nullptr;
  QAction* ToolButtonLinha = nullptr;
  QAction* ToolButtonImagem = nullptr;
  QAction* ToolButtonBackColor = nullptr;
  QAction* ToolButtonCorTexto = nullptr;
  QMenuBar* MainMenu1 = nullptr;
  QStatusBar* StatusBar = nullptr;

  // The editor's background: colour (sent with the mail) and picture
  // (stretched behind the text, in the editor only).
  QColor CorFundo() const { return corFundo_; }
  const QImage& ImagemFundo() const { return fundo_; }
  void SetCorFundo(const QColor& cor);
  void SetImagemFundo(const QImage& imagem);

  // Closing: in e-mail mode an unsent mail is left only when the user
  // agrees; otherwise the user says whether to apply the changes.
  void reject() override;
  void done(int resultado) override;

 protected:
  void showEvent(QShowEvent* e) override;
  bool eventFilter(QObject* objeto, QEvent* e) override;

 private:
  void MontaCabecalho();
  void MontaBarras();
  void MontaMenu();
  QAction* Acao(QToolBar* barra, const QString& dica, std::function<void()> faz, bool marcavel = false);

  bool FormCloseQuery();
  void BitBtn1Click();
  void btnAnexAddClick();
  void btnAnexDelClick();
  void lbxAnexosDblClick();
  void cmbFontChange();
  void AplicaTamanho();  // cmbFontSize's click, exit and Enter
  void rchEditorCurTextStyleChanged();
  void rchEditorCurParaStyleChanged();
  void btnListaClick(bool numerada);
  void EscolheCor(int codigo);
  void InserePicture();
  void EscolheFundo();
  void Procura();
  void FocaEditor();
  // The list level of the paragraph at the cursor one up or down (Tab,
  // Shift+Tab at the start of a list item).
  bool MudaNivel(int delta);
  void AplicaListaEm(bool numerada, int delta);

  bool seguindo_ = false;  // the tool bar is following the cursor
  QColor corFundo_;
  QImage fundo_;
  QDialog* FindDialog1 = nullptr;
};

// Makes the utility library's MontaMailTela, EnviaMailTela and EditorHtml
// show TFMEditorHTML (off the GUI thread they are not confirmed, with a log
// line).
void InstalaEditorHtml();

}  // namespace vyn::ui
