#pragma once
// The desktop's notifier: the framework's boxes as TFMsgConfirmacao2, its
// status window as TFMsg, top-most handling and the SQL-wait cursor on the
// application's windows. On the GUI thread each call acts at once (a box
// returns once closed), after the calls other threads queued before it.
// From another thread nothing waits for the user:
// boxes and status calls are queued to the GUI thread in their order and
// return at once, and a confirmation takes the caller's default, with the
// headless notifier's log line.
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "framework/ui/screens/msg_confirmacao.h"
#include "framework/ui/screens/msg_status.h"
#include "framework/util/notifier.h"

namespace vyn::ui {

// The box a routine asks for, as the form is built.
ConfiguracaoCaixa ConfiguracaoDe(const util::Caixa& caixa);

class NotifierQt : public util::Notifier {
 public:
  NotifierQt();
  ~NotifierQt() override;

  int MostraCaixa(const util::Caixa& caixa) override;
  void StatusMostrado(const std::string& texto, int64_t posicao, int64_t maximo, bool noTopo) override;
  void StatusOculto() override;
  void StatusReexibido() override;
  void StatusFechado() override;
  void TrazParaFrente() override;
  void NormalizaTopMost() override;
  void RestauraTopMost() override;
  void MensagemSimples(const std::string& texto) override;
  bool PedeTexto(const std::string& titulo, const std::string& prompt, std::string& texto) override;
  void CursorEsperaSql(bool esperando) override;

  // The status window while one is open (GUI thread).
  TFMsg* FMsg() const;

  struct Estado;

 private:
  std::shared_ptr<Estado> estado_;
  util::HeadlessNotifier headless_;
};

// How long another thread waits for the GUI thread's answer to the window
// check: far above the time it takes, so only a GUI thread that is itself
// waiting on the caller runs it out.
inline constexpr std::chrono::milliseconds kEsperaVerificacaoJanelas{5000};

// True when one of the program's own top-level windows has that class (Qt's
// class name or the object name) and that title; an empty text matches any.
// From another thread the GUI thread answers; nothing (and a log line) when
// it has not within `limite`. Without a QApplication: throws
// std::logic_error.
std::optional<bool> ExisteJanelaPrograma(std::string_view classe, std::string_view janela,
                                         std::chrono::milliseconds limite = kEsperaVerificacaoJanelas);
// Makes the data layer's window check (TTBDDL::ExisteJanela) ask the above;
// an answer not given in time leaves the check unavailable for that call.
void InstalaVerificacaoJanelas();

}  // namespace vyn::ui
