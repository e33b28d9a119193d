#pragma once
// The framework's status window (a text with a progress gauge) and its
// information box. A desktop host shows them; the server has no desktop, so
// what they would show goes to an observer (the server's writes log lines).
// None of them blocks or waits for a click unless the observer does.
//
// The status window is one for the whole program, as in the framework: a
// later Mensagem refreshes the window an earlier one opened, from any
// thread. The state is locked; the observer is called outside the lock.
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

namespace vyn::util {

class JanelasObserver {
 public:
  virtual ~JanelasObserver() = default;
  // The status window opened or refreshed: its text and gauge (no gauge when
  // `maximo` is 0; `posicao` already within 0..maximo), and whether it is
  // kept on top of other windows.
  virtual void StatusMostrado(const std::string& texto, int64_t posicao, int64_t maximo, bool noTopo) = 0;
  virtual void StatusOculto() {}     // hidden while a box is shown
  virtual void StatusReexibido() {}  // shown again after the box
  virtual void StatusFechado() {}
  // A modal box with one "OK" button; returns once it is closed.
  virtual void Caixa(const std::string& titulo, const std::string& texto, int altura, int largura, bool html) = 0;
  // The platform's simple message dialog.
  virtual void MensagemSimples(const std::string& texto) = 0;
};

// The observer of every window from now on; null: nothing is shown.
void SetJanelas(std::shared_ptr<JanelasObserver> janelas);
std::shared_ptr<JanelasObserver> Janelas();

// The framework's two flags, false after start and set by nothing in the
// server: while `XSuprimeMensagem` is set, Mensagem and FechaMensagem do
// nothing; while `XPreservaJanelas` is nonzero the status window is not kept
// on top and FechaMensagem leaves it open.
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
// The information box (title "Informação"); hides the status window while
// it is shown. Always returns an empty text.
std::string MsgInfo(const std::string& texto, int altura, int largura, bool html = false);
// The platform's simple message dialog.
void ShowMessage(const std::string& texto);

// What the server shows: each status text that has no gauge, each box and
// each simple message becomes a process-log line; gauge refreshes (many a
// second during a transfer) and the window's hiding and closing do not.
class JanelasNoLog : public JanelasObserver {
 public:
  void StatusMostrado(const std::string& texto, int64_t posicao, int64_t maximo, bool noTopo) override;
  void Caixa(const std::string& titulo, const std::string& texto, int altura, int largura, bool html) override;
  void MensagemSimples(const std::string& texto) override;
};

}  // namespace vyn::util
