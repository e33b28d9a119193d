#pragma once
// The framework's message box: the message as formatted HTML, up to three
// buttons, an optional agreement check box and an optional one-line text
// entry. Built from its settings and shown by the caller (exec), which then
// reads the clicked button and the entry. GUI thread only.
#include <QCheckBox>
#include <QDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QTextBrowser>

#include <string>
#include <string_view>

namespace vyn::ui {

// The message as the viewer loads it: a text without "<HTML>" (any case) is
// wrapped in "<HTML>" ... "</HTML>" and, unless pure HTML, its line breaks
// become "<br />"; unless pure HTML the whole text is then entity-encoded.
std::string PreparaTextoMensagem(std::string_view texto, bool textoEmHtmlPuro);

struct ConfiguracaoCaixa {
  std::string texto;
  int altura = 396;
  int largura = 860;
  std::string tituloJanela;
  std::string captionConfirmacao;
  bool mostraCheckBoxConfirmacao = false;
  bool mostraBtn1 = true;
  std::string captionBtn1;
  bool mostraBtn2 = false;
  std::string captionBtn2;
  bool mostraBtn3 = false;
  std::string captionBtn3;
  bool textoEmHtmlPuro = false;
  bool mostraTextoConfirmacao = false;
  std::string textoConfirmacao;
};

class TFMsgConfirmacao2 : public QDialog {
 public:
  explicit TFMsgConfirmacao2(const ConfiguracaoCaixa& c, QWidget* owner = nullptr);

  // 1-3: the button that closed the box; -1 when it was closed another way.
  int GetBotaoClicado() const { return XBotaoClicado; }
  // The text as the viewer loads it.
  const std::string& TextoMensagem() const { return FTextoMensagem; }

  QTextBrowser* dxRichEditControl1;
  QPushButton* btn1;
  QPushButton* btn2;
  QPushButton* btn3;
  QCheckBox* cbConcordar;
  QLineEdit* eTexto;

 private:
  void Clicou(int botao);
  void cbConcordarClick();
  void CarregaTexto();

  int XBotaoClicado = -1;
  std::string FTextoMensagem;
};

}  // namespace vyn::ui
