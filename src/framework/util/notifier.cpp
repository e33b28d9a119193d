/*
 * Builds each modal box as a Caixa and shows it through the installed notifier, and keeps the
 * program-wide status window state. The box routines choose captions, a default answer and the
 * steps around the box, then hand over to Mostra, which runs the steps, shows the box and undoes
 * them. While a BotaoInterromperScript lives on the calling thread, Mostra goes through
 * MostraComInterromper, which may add a button. Shared state is read under the mutex and the
 * notifier is called after its release, since a callback that asks for StatusAberto would deadlock
 * on the non-recursive mutex.
 */
#include "framework/util/notifier.h"

#include <algorithm>
#include <utility>

#include "core/factory_funcoes.h"
#include "core/register_log.h"

namespace vyn::util {

// Declared outside the unnamed namespace so that it is the same function the friend declaration in
// BotaoInterromperScript names; inside it, it would be another function with no access to
// `escolhido_`.
int MostraComInterromper(const Caixa& caixa, Notifier& n);

namespace {

struct Estado {
  std::mutex mutex;
  std::shared_ptr<Notifier> notifier;
  bool statusAberto = false;  // the framework's FMsg
  bool suprimeMensagem = false;
  int32_t preservaJanelas = 0;
};

// Built on first use and shared by all threads. It does not lock, so each caller takes the mutex
// before it touches the other fields.
Estado& Global() {
  static Estado estado;
  return estado;
}

constexpr const char* kConcordar = "Deseja realmente executar esta função?";

// Leaves the captions, the check box and `padrao` at their defaults. The caller sets them
// afterwards; without a `padrao` the unattended answer would be kSemBotao.
Caixa NovaCaixa(TipoCaixa tipo, std::string titulo, const std::string& texto, int altura, int largura, bool html) {
  Caixa c;
  c.tipo = tipo;
  c.titulo = std::move(titulo);
  c.texto = texto;
  c.html = html;
  c.altura = altura;
  c.largura = largura;
  return c;
}

// What a box routine does around the box itself, in the framework's order.
struct Passos {
  bool oculta = false;    // hide the status window first
  bool frente = false;    // bring the active form to the foreground
  bool topMost = false;   // normalise top-most windows for the box
};

// `aberto` is the state before the box. The second check catches a FechaMensagem that ran while
// the box was up, so a closed window is not shown again.
void Reexibe(Notifier& n, bool aberto) {
  if (aberto && StatusAberto()) n.StatusReexibido();
}

// The innermost living BotaoInterromperScript of this thread, or null. Being per thread, it leaves
// boxes shown by other threads unchanged.
thread_local BotaoInterromperScript* interromperAtivo = nullptr;

// Returns the button number, or `padrao` at once when there is no notifier. The local shared_ptr
// keeps the notifier alive even if SetNotifier replaces it while the box is open.
int Mostra(const Caixa& caixa, Passos passos) {
  const std::shared_ptr<Notifier> n = GetNotifier();
  if (!n) return caixa.padrao;
  const bool aberto = StatusAberto();
  if (passos.oculta && aberto) n->StatusOculto();
  if (passos.frente) n->TrazParaFrente();
  if (passos.topMost) n->NormalizaTopMost();
  int botao = kSemBotao;
  try {
    botao = interromperAtivo ? MostraComInterromper(caixa, *n) : n->MostraCaixa(caixa);
  } catch (...) {
    // The same undoing as on the normal path, so a failing box does not leave the top-most windows
    // in their normalised state.
    Reexibe(*n, aberto);
    if (passos.topMost) n->RestauraTopMost();
    throw;
  }
  Reexibe(*n, aberto);
  if (passos.topMost) n->RestauraTopMost();
  return botao;
}

}  // namespace

void SetNotifier(std::shared_ptr<Notifier> notifier) {
  std::lock_guard lock(Global().mutex);
  Global().notifier = std::move(notifier);
}

std::shared_ptr<Notifier> GetNotifier() {
  std::lock_guard lock(Global().mutex);
  return Global().notifier;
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
  std::shared_ptr<Notifier> n;
  bool noTopo = false;
  {
    std::lock_guard lock(Global().mutex);
    // A suppressed call leaves before `statusAberto` is set, so it neither opens the window nor
    // changes what StatusAberto answers.
    if (Global().suprimeMensagem) return;
    Global().statusAberto = true;
    noTopo = Global().preservaJanelas == 0;
    n = Global().notifier;
  }
  // The gauge keeps its progress within its range.
  const int64_t teto = std::max<int64_t>(maximo, 0);
  // The upper bound is at least 0, as std::clamp requires: with `maximo` 100, position 150 becomes
  // 100, and with `maximo` -5 any position becomes 0.
  if (n) n->StatusMostrado(texto, std::clamp<int64_t>(posicao, 0, teto), maximo, noTopo);
}

void FechaMensagem() {
  std::shared_ptr<Notifier> n;
  {
    std::lock_guard lock(Global().mutex);
    if (Global().suprimeMensagem || Global().preservaJanelas != 0 || !Global().statusAberto) return;
    // Changed under the lock before the notifier is told, so two threads closing at once cause one
    // StatusFechado. The window counts as closed even if that call throws.
    Global().statusAberto = false;
    n = Global().notifier;
  }
  try {
    if (n) n->StatusFechado();
  } catch (...) {
    // Freeing the window never fails the caller.
  }
}

std::string MsgInfo(const std::string& texto, int altura, int largura, bool html) {
  Caixa c = NovaCaixa(TipoCaixa::Informacao, "Informação", texto, altura, largura, html);
  c.botoes[0] = "Ok";
  c.padrao = 1;
  Mostra(c, {.oculta = true, .frente = true, .topMost = PreservaJanelas() == 0});
  return {};
}

void MsgInfo2(const std::string& texto, const std::string& titulo, int altura, int largura, bool html) {
  Caixa c = NovaCaixa(TipoCaixa::Informacao, titulo, texto, altura, largura, html);
  c.botoes[0] = "Ok";
  c.padrao = 1;
  Mostra(c, {.oculta = true});
}

void MsgErro(const std::string& texto, const std::string& titulo, int altura, int largura) {
  Caixa c = NovaCaixa(TipoCaixa::Erro, titulo, texto, altura, largura, false);
  c.botoes[0] = "Ok";
  c.padrao = 1;
  Mostra(c, {.oculta = true});
}

bool MsgConfirmacao(const std::string& texto, int altura, int largura, bool html, bool padrao) {
  Caixa c = NovaCaixa(TipoCaixa::Confirmacao, "Confirmação", texto, altura, largura, html);
  c.botoes = {"Sim", "Não", ""};
  c.padrao = padrao ? 1 : 2;
  // Only button 1 means yes. Closing the box gives kSemBotao and so false, even when `padrao` is
  // true; that argument decides just the unattended answer.
  return Mostra(c, {.oculta = true, .frente = true, .topMost = true}) == 1;
}

int MsgSimNaoCancelar(const std::string& texto, int altura, int largura) {
  Caixa c = NovaCaixa(TipoCaixa::Confirmacao, "Confirmação", texto, altura, largura, false);
  c.botoes = {"Sim", "Não", "Cancelar"};
  c.padrao = 3;
  const int resposta = Mostra(c, {.oculta = true, .frente = true, .topMost = true});
  // Anything but "Sim" or "Não" becomes 3, so closing the box (-1) counts as "Cancelar".
  return resposta == 1 || resposta == 2 ? resposta : 3;
}

bool MsgConfirmacao2(const std::string& texto, int altura, int largura, bool html, bool padrao) {
  return MsgConfirmacaoConcordar(texto, kConcordar, altura, largura, html, padrao);
}

bool MsgConfirmacaoConcordar(const std::string& texto, const std::string& caption, int altura, int largura,
                             bool html, bool padrao) {
  Caixa c = NovaCaixa(TipoCaixa::Concordar, "Confirmação", texto, altura, largura, html);
  c.botoes = {"Ok", "Cancelar", ""};
  c.checkBox = caption;
  c.padrao = padrao ? 1 : 2;
  // The empty Passos shows the box without hiding the status window first, raising the form or
  // changing the top-most windows.
  return Mostra(c, {}) == 1;
}

void NormalizaTopMost() {
  if (const std::shared_ptr<Notifier> n = GetNotifier()) n->NormalizaTopMost();
}

void RestauraTopMost() {
  if (const std::shared_ptr<Notifier> n = GetNotifier()) n->RestauraTopMost();
}

void ShowMessage(const std::string& texto) {
  // A simple message reports no button back, so during a script the text goes through a box that
  // can carry the interrupt button.
  if (interromperAtivo) {
    MsgInfo2(texto, "Informação", 0, 0);
    return;
  }
  if (const std::shared_ptr<Notifier> n = GetNotifier()) n->MensagemSimples(texto);
}

// Saves the previous object so that scripts can nest; the destructor puts it back. Objects must
// therefore end in reverse order of creation, on the thread that created them.
BotaoInterromperScript::BotaoInterromperScript() : anterior_(std::exchange(interromperAtivo, this)) {}
BotaoInterromperScript::~BotaoInterromperScript() { interromperAtivo = anterior_; }

// Puts the extra caption in the first empty slot of a copy: an "Ok" box gets it as button 2, a
// "Sim"/"Não" box as button 3. A box with three captions has no free slot and is shown as it is.
// Mostra calls this only while `interromperAtivo` is set, which the last step relies on.
int MostraComInterromper(const Caixa& caixa, Notifier& n) {
  Caixa comBotao = caixa;
  const auto livre = std::find(comBotao.botoes.begin(), comBotao.botoes.end(), std::string());
  if (livre == comBotao.botoes.end()) return n.MostraCaixa(caixa);
  *livre = kInterromperScript;
  const int botao = n.MostraCaixa(comBotao);
  if (botao != static_cast<int>(livre - comBotao.botoes.begin()) + 1 && botao != kSemBotao) return botao;
  // Set on the innermost object only, and not reset: once chosen, Escolhido stays true for that
  // object's life.
  interromperAtivo->escolhido_ = true;
  return caixa.padrao;
}

bool InputQuery(const std::string& titulo, const std::string& prompt, std::string& texto) {
  const std::shared_ptr<Notifier> n = GetNotifier();
  // Without a notifier the answer is false and `texto` keeps its value.
  return n && n->PedeTexto(titulo, prompt, texto);
}

namespace {

// The box's text on one line; tags dropped from an HTML text.
std::string Achatado(const Caixa& caixa) {
  std::string texto = FlattenLineBreaks(caixa.texto);
  if (!caixa.html) return texto;
  std::string out;
  // True between '<' and '>', where characters are dropped: "<b>Erro</b>" gives "Erro". A '<' that
  // is never closed drops the rest of the text.
  bool tag = false;
  for (const char ch : texto) {
    if (ch == '<') tag = true;
    else if (ch == '>') tag = false;
    else if (!tag) out.push_back(ch);
  }
  return out;
}

std::string Resposta(const Caixa& caixa) {
  // The range is tested before the index is used, since kSemBotao (-1) would fall outside the
  // array.
  if (caixa.padrao < 1 || caixa.padrao > 3 || caixa.botoes[caixa.padrao - 1].empty()) return "sem resposta";
  return caixa.botoes[caixa.padrao - 1];
}

}  // namespace

int HeadlessNotifier::MostraCaixa(const Caixa& caixa) {
  const LogColor cor = caixa.tipo == TipoCaixa::Erro ? LogColor::clRed : LogColor::clYellow;
  RegisterLog::Log(caixa.titulo + ": " + Achatado(caixa) + " [" + Resposta(caixa) + "]", cor);
  // The copy made by MostraComInterromper keeps the original `padrao`, so with the boxes built
  // above this answer is not the added interrupt button.
  return caixa.padrao;
}

void HeadlessNotifier::StatusMostrado(const std::string& texto, int64_t /*posicao*/, int64_t maximo,
                                      bool /*noTopo*/) {
  if (maximo != 0) return;  // a gauge step
  {
    // The notifier is called without the global lock and from any thread, so the last text needs
    // its own mutex.
    std::lock_guard lock(mutex_);
    if (texto == ultimoStatus_) return;
    ultimoStatus_ = texto;
  }
  RegisterLog::Log(texto);
}

void HeadlessNotifier::StatusFechado() {
  std::lock_guard lock(mutex_);
  // Forgetting the text lets the same status be logged again when the window is next opened.
  ultimoStatus_.clear();
}

void HeadlessNotifier::MensagemSimples(const std::string& texto) {
  RegisterLog::Log(FlattenLineBreaks(texto), LogColor::clRed);
}

}  // namespace vyn::util
