/*
 * Keeps the program-wide state of the status window and passes what should be shown to the
 * installed observer. Each routine copies what it needs from the shared state under the mutex,
 * releases it and then calls the observer. That order matters because the mutex is not recursive:
 * an observer that calls StatusAberto from inside a callback would otherwise deadlock.
 */
#include "framework/util/mensagens.h"

#include <algorithm>
#include <utility>

#include "core/register_log.h"

namespace vyn::util {
namespace {

struct Estado {
  std::mutex mutex;
  std::shared_ptr<JanelasObserver> janelas;
  bool statusAberto = false;  // the framework's FMsg
  bool suprimeMensagem = false;
  int32_t preservaJanelas = 0;
};

// Built on the first call, so it is ready even for code that runs during static initialisation. It
// takes no lock itself; callers lock the mutex before touching the other fields.
Estado& Global() {
  static Estado estado;
  return estado;
}

}  // namespace

void SetJanelas(std::shared_ptr<JanelasObserver> janelas) {
  std::lock_guard lock(Global().mutex);
  Global().janelas = std::move(janelas);
}

// Returns a shared copy, so an observer replaced in the middle of a call lives until that call
// ends.
std::shared_ptr<JanelasObserver> Janelas() {
  std::lock_guard lock(Global().mutex);
  return Global().janelas;
}

void SetSuprimeMensagem(bool value) {
  std::lock_guard lock(Global().mutex);
  Global().suprimeMensagem = value;
}

bool SuprimeMensagem() {
  std::lock_guard lock(Global().mutex);
  return Global().suprimeMensagem;
}

void SetPreservaJanelas(int32_t value) {
  std::lock_guard lock(Global().mutex);
  Global().preservaJanelas = value;
}

int32_t PreservaJanelas() {
  std::lock_guard lock(Global().mutex);
  return Global().preservaJanelas;
}

bool StatusAberto() {
  std::lock_guard lock(Global().mutex);
  return Global().statusAberto;
}

void Mensagem(const std::string& texto, int64_t posicao, int64_t maximo) {
  std::shared_ptr<JanelasObserver> janelas;
  bool noTopo = false;
  {
    std::lock_guard lock(Global().mutex);
    if (Global().suprimeMensagem) return;
    Global().statusAberto = true;
    noTopo = Global().preservaJanelas == 0;
    janelas = Global().janelas;
  }
  // The gauge keeps its progress within its range.
  const int64_t teto = std::max<int64_t>(maximo, 0);
  // A negative `maximo` gives an upper bound of 0, because std::clamp needs its low bound not to
  // exceed its high one. With a maximum of 100, position 150 is sent as 100; `maximo` itself is
  // passed on unchanged.
  if (janelas) janelas->StatusMostrado(texto, std::clamp<int64_t>(posicao, 0, teto), maximo, noTopo);
}

void FechaMensagem() {
  std::shared_ptr<JanelasObserver> janelas;
  {
    std::lock_guard lock(Global().mutex);
    if (Global().suprimeMensagem || Global().preservaJanelas != 0 || !Global().statusAberto) return;
    // Cleared under the lock, so of two simultaneous calls only one reports the closing.
    Global().statusAberto = false;
    janelas = Global().janelas;
  }
  try {
    if (janelas) janelas->StatusFechado();
  } catch (...) {
    // Freeing the window never fails the caller.
  }
}

std::string MsgInfo(const std::string& texto, int altura, int largura, bool html) {
  const std::shared_ptr<JanelasObserver> janelas = Janelas();
  if (!janelas) return {};
  const bool aberto = StatusAberto();
  if (aberto) janelas->StatusOculto();
  try {
    janelas->Caixa("Informação", texto, altura, largura, html);
  } catch (...) {
    // The state is read again because the window may have been closed while the box was up; a
    // closed window must not reappear.
    if (aberto && StatusAberto()) janelas->StatusReexibido();
    throw;
  }
  if (aberto && StatusAberto()) janelas->StatusReexibido();
  return {};
}

void ShowMessage(const std::string& texto) {
  if (const std::shared_ptr<JanelasObserver> janelas = Janelas()) janelas->MensagemSimples(texto);
}

void JanelasNoLog::StatusMostrado(const std::string& texto, int64_t /*posicao*/, int64_t maximo, bool /*noTopo*/) {
  // A nonzero maximum marks a gauge refresh, which is dropped.
  if (maximo == 0) RegisterLog::Log(texto);
}

void JanelasNoLog::Caixa(const std::string& titulo, const std::string& texto, int /*altura*/, int /*largura*/,
                         bool /*html*/) {
  RegisterLog::Log(titulo + ": " + texto, LogColor::clYellow);
}

void JanelasNoLog::MensagemSimples(const std::string& texto) { RegisterLog::Log(texto, LogColor::clRed); }

}  // namespace vyn::util
