#pragma once
// How the framework talks to the user: modal boxes (information, error,
// confirmation), the one status window with its text and gauge, and the
// top-most state of the application's windows. A desktop host shows them;
// the server has none, so its notifier writes what would be shown to the
// process log and takes each box's default answer without waiting.
//
// The status window is one for the whole program: a later Mensagem
// refreshes the window an earlier one opened, from any thread. The state is
// locked; the notifier is called outside the lock.
#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

namespace vyn::util {

enum class TipoCaixa { Informacao, Erro, Confirmacao, Concordar };

// No button was clicked (the box was closed, or Escape pressed).
inline constexpr int kSemBotao = -1;

// One modal box, as the framework's message box form is built.
struct Caixa {
  TipoCaixa tipo = TipoCaixa::Informacao;
  std::string titulo;
  std::string texto;
  bool html = false;                 // the text is pure HTML
  std::array<std::string, 3> botoes;  // captions of buttons 1-3; empty: hidden
  std::string checkBox;              // caption; empty: no check box. Button 1
                                     // is enabled only while it is ticked.
  int altura = 0;
  int largura = 0;
  int padrao = kSemBotao;  // the answer taken when nobody can click
};

class Notifier {
 public:
  virtual ~Notifier() = default;
  // Shows the box modally; returns the clicked button (1-3) or kSemBotao.
  virtual int MostraCaixa(const Caixa& caixa) = 0;
  // The status window opened or refreshed: its text and gauge (no gauge when
  // `maximo` is 0; `posicao` already within 0..maximo), and whether it is
  // kept on top of other windows.
  virtual void StatusMostrado(const std::string& texto, int64_t posicao, int64_t maximo, bool noTopo) = 0;
  virtual void StatusOculto() {}     // hidden while a box is shown
  virtual void StatusReexibido() {}  // shown again after the box
  virtual void StatusFechado() {}
  // Brings the active form (or the application) to the foreground.
  virtual void TrazParaFrente() {}
  // The application's top-most windows made normal for a modal box, and back.
  virtual void NormalizaTopMost() {}
  virtual void RestauraTopMost() {}
  // The platform's simple message dialog.
  virtual void MensagemSimples(const std::string& texto) = 0;
  // A text entry box; false when nothing was given (cancelled, or nobody
  // there to type).
  virtual bool PedeTexto(const std::string& /*titulo*/, const std::string& /*prompt*/, std::string& /*texto*/) {
    return false;
  }
  // The application's mouse cursor: the SQL-wait cursor while a statement
  // runs (true), the default again afterwards (false).
  virtual void CursorEsperaSql(bool esperando) { (void)esperando; }
};

// The process's notifier from now on; null: nothing is shown and every box
// takes its default answer.
void SetNotifier(std::shared_ptr<Notifier> notifier);
std::shared_ptr<Notifier> GetNotifier();

// The framework's two flags, false after start and set by nothing in the
// server: while `XSuprimeMensagem` is set, Mensagem and FechaMensagem do
// nothing; while `XPreservaJanelas` is nonzero the status window is not kept
// on top, FechaMensagem leaves it open and MsgInfo leaves the top-most state
// alone.
void SetSuprimeMensagem(bool value);
bool SuprimeMensagem();
void SetPreservaJanelas(int32_t value);
int32_t PreservaJanelas();

// Opens the status window on first use, else refreshes it.
void Mensagem(const std::string& texto, int64_t posicao, int64_t maximo);
// Closes the status window when one is open.
void FechaMensagem();
// Whether the status window is open.
bool StatusAberto();

// The box routines. Each hides the status window while it is shown where the
// framework did; a confirmation answers `padrao` when nobody can click.
// Errors raised by the notifier reach the caller, the status window shown
// again on the way out.
std::string MsgInfo(const std::string& texto, int altura, int largura, bool html = false);  // always ""
void MsgInfo2(const std::string& texto, const std::string& titulo, int altura, int largura, bool html = false);
void MsgErro(const std::string& texto, const std::string& titulo, int altura, int largura);
bool MsgConfirmacao(const std::string& texto, int altura, int largura, bool html = false, bool padrao = false);
bool MsgConfirmacao2(const std::string& texto, int altura, int largura, bool html = false, bool padrao = false);
// "Sim", "Não" and "Cancelar": 1, 2 or 3; Cancelar when nobody can click.
int MsgSimNaoCancelar(const std::string& texto, int altura, int largura);
bool MsgConfirmacaoConcordar(const std::string& texto, const std::string& caption, int altura, int largura,
                             bool html = false, bool padrao = false);

// A script's boxes: while one lives, each box this thread shows carries
// one more button, kInterromperScript (Escape on the box means the same),
// and the platform's simple message is such a box too. When it is chosen
// the box routine answers its default and Escolhido says so.
inline constexpr const char kInterromperScript[] = "Interromper script";
class BotaoInterromperScript {
 public:
  BotaoInterromperScript();
  ~BotaoInterromperScript();
  BotaoInterromperScript(const BotaoInterromperScript&) = delete;
  BotaoInterromperScript& operator=(const BotaoInterromperScript&) = delete;
  bool Escolhido() const { return escolhido_; }

 private:
  friend int MostraComInterromper(const Caixa& caixa, Notifier& n);
  BotaoInterromperScript* anterior_;
  bool escolhido_ = false;
};

void NormalizaTopMost();
void RestauraTopMost();
// The platform's simple message dialog.
void ShowMessage(const std::string& texto);
// The text entry box; false when no text was given.
bool InputQuery(const std::string& titulo, const std::string& prompt, std::string& texto);

// The server's and the tests' notifier: one process-log line per box (title,
// text on one line, the answer taken) and per change of the status text;
// gauge refreshes (many a second during a transfer) and the window's hiding
// and closing are not logged. Never blocks.
class HeadlessNotifier : public Notifier {
 public:
  int MostraCaixa(const Caixa& caixa) override;
  void StatusMostrado(const std::string& texto, int64_t posicao, int64_t maximo, bool noTopo) override;
  void StatusFechado() override;
  void MensagemSimples(const std::string& texto) override;

 private:
  std::mutex mutex_;
  std::string ultimoStatus_;
};

}  // namespace vyn::util
